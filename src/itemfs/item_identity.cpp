/*
 * Converts the identity record between its stored bytes and ItemIdentity, each field at its header
 * offset; the 16-bit fields are built byte by byte, so the host's byte order and alignment do not
 * matter.
 */
#include "itemfs/item_identity.h"

namespace itemfs {
namespace {
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

bool ReadItemIdentity(const uint8_t* p, size_t size, ItemIdentity* out) {
  if (!p || !out || size < kIdentityRecordSize) return false;
  // The cast brings the sign back: -5 is stored as FB FF, read as 0xFFFB and becomes -5 again.
  out->kind = static_cast<int16_t>(GetU16(p + kIdentityKindAt));
  out->uiVersion = GetU16(p + kIdentityVersionAt);
  out->guid = guid::FromBytes(p + kIdentityGuidAt);
  out->oldImage = GetU16(p + kIdentityOldImageAt);
  return true;
}

void WriteItemIdentity(const ItemIdentity& id, uint8_t* out) {
  PutU16(out + kIdentityKindAt, static_cast<uint16_t>(id.kind));
  PutU16(out + kIdentityVersionAt, id.uiVersion);
  const auto bytes = guid::ToBytes(id.guid);
  for (size_t k = 0; k < bytes.size(); ++k) out[kIdentityGuidAt + k] = bytes[k];
  PutU16(out + kIdentityOldImageAt, id.oldImage);
}

}  // namespace itemfs
