// The object record's readers on a memento of arbitrary entries: every
// reader runs, every repeated group is walked to its end. None may read
// outside what the memento hands out, leak what it hands out, or walk
// forever.
//
// Input: byte 0 the flags (bit 0 the 2003 forms, bit 1 a 2013 target, bit 2
// a data stream of the remaining input); then entries of 4 bytes and their
// values: the form (low two bits of the first byte: number, text, bytes,
// date), the token (next two bytes, modulo the list), the value's length
// (fourth byte) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/engine/memento.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"

namespace {

using records::SpsObject;
namespace tok = records::tok;

void Build(memento& m, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + 4 <= size) {
    const int form = data[at] & 3;
    const int id = tok::kBase + int((uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8) % tok::kCount);
    const size_t n = std::min<size_t>(data[at + 3], size - at - 4);
    const uint8_t* v = data + at + 4;
    at += 4 + n;
    switch (form) {
      case 0: {
        uint64_t x = 0;
        std::memcpy(&x, v, std::min<size_t>(n, sizeof x));
        m.AddEntry(id, x);
        break;
      }
      case 1: {
        std::vector<wchar> t(n / 2);
        if (!t.empty()) std::memcpy(t.data(), v, t.size() * 2);
        m.AddEntry(id, t.data(), int(t.size()));
        break;
      }
      case 2: m.AddEntry(id, v, int(n)); break;
      default: {
        _DATE_TIME d{};
        std::memcpy(&d, v, std::min<size_t>(n, sizeof d));
        m.AddEntry(id, d);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  memento m(nullptr);
  m.OpenWrite(nullptr, 0, nullptr);
  Build(m, data + 1, size - 1);
  if (flags & 4) {
    uint64_t offset = 0;
    uint32_t written = 0;
    m.PutStrmData(data + 1, &offset, uint32_t(size - 1), &written);
  }
  itemfs::V2BContext* ctx = itemfs::NewV2BContext();
  if (!ctx) return 0;
  ctx->targetIs2013 = (flags & 2) ? 1 : 0;
  FSYS_HAND_STRUCT owner{};
  owner.fsContext = ctx;
  {
    const bool sps2003 = flags & 1;
    SpsObject o(&owner, &m);
    o.LoadFromMemento(&m, sps2003);
    o.ReadDiscussionThreadPath(&m);
    o.ReadWebPartXml(&m);
    o.ReadSiteCollMetadataXml(&m);
    o.ReadCategory(&m);
    o.ReadListing(&m);
    o.ReadCatParentWeb(&m);
    using Walk = int32_t (SpsObject::*)(memento*, uint32_t*);
    const Walk walks[] = {&SpsObject::ReadDocsToStreams,     &SpsObject::ReadPortalPermission,
                          &SpsObject::ReadNameValuePair,     &SpsObject::ReadSiteGroup,
                          &SpsObject::ReadNavNode,           &SpsObject::ReadEventReceiver,
                          &SpsObject::ReadSiteGroupMembership, &SpsObject::ReadWebGroupMembership,
                          &SpsObject::ReadRole,              &SpsObject::ReadRoleAssignment,
                          &SpsObject::ReadPerm,              &SpsObject::ReadAudJunction,
                          &SpsObject::ReadFeature};
    // Each call moves past one lead entry, so no walk is longer than the
    // memento has entries.
    const size_t bound = size + 1;
    for (Walk w : walks) {
      uint32_t pos = 0;
      for (size_t i = 0; i < bound && (o.*w)(&m, &pos) == 0; ++i) {
      }
    }
    uint32_t pos = 0;
    for (size_t i = 0; i < bound && o.ReadListItem(&m, sps2003, &pos) == 0; ++i) {
    }
    for (bool user : {true, false}) {
      pos = 0;
      for (size_t i = 0; i < bound && o.ReadUserOrWebGroup(&m, 0, user, &pos) == 0; ++i) {
      }
    }
    pos = 0;
    for (size_t i = 0; i < bound && o.ReadWebPart(&m, 0, &pos) == 0; ++i) {
    }
  }
  itemfs::ReleaseV2BContext(ctx);
  return 0;
}
