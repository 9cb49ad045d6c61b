#pragma once
// The item identity record: what a stored descriptor block of an item-level
// object carries in its OS-info buffer, read back when the engine re-creates
// the block. Little-endian, 22 bytes at least (longer records carry more
// behind these fields, which nothing here reads).
//
//    0 u16 DirCache kind (signed)   2 u16 UIVersion (major << 9 | minor)
//    4 16 bytes the object's GUID (on-disk order)   20 u16 old-image flag
#include <cstddef>
#include <cstdint>

#include "common/guid.h"

namespace itemfs {

constexpr size_t kIdentityKindAt = 0;
constexpr size_t kIdentityVersionAt = 2;
constexpr size_t kIdentityGuidAt = 4;
constexpr size_t kIdentityOldImageAt = 20;
constexpr size_t kIdentityRecordSize = 22;
static_assert(kIdentityGuidAt + sizeof(Guid) == kIdentityOldImageAt);
static_assert(kIdentityOldImageAt + 2 == kIdentityRecordSize);

struct ItemIdentity {
  int16_t kind = 0;
  uint16_t uiVersion = 0;
  Guid guid{};
  uint16_t oldImage = 0;
};

// Decodes the record from `size` bytes at `p`; false (out untouched) when
// fewer than kIdentityRecordSize bytes are given.
bool ReadItemIdentity(const uint8_t* p, size_t size, ItemIdentity* out);
// Encodes the record into kIdentityRecordSize bytes at `out`.
void WriteItemIdentity(const ItemIdentity& id, uint8_t* out);

// The major and minor parts of a UIVersion.
constexpr uint32_t UiVersionMajor(uint32_t v) { return v >> 9; }
constexpr uint32_t UiVersionMinor(uint32_t v) { return v & 0x1FF; }

}  // namespace itemfs
