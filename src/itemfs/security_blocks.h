#pragma once
// The fixed-layout records that the security restore hands to the request
// library (slot Request31, and Request33 for a portal area). Every record is
// zeroed before it is filled; numbers are little-endian u32; texts are UTF-16,
// NUL-terminated and cut to their field (a field of N characters holds at
// most N - 1 characters and the NUL).
//
// Principal block (a user or a site group to create at the top-level site):
//        0 u32 1 (the low byte is what the library reads)
//        4 top-level site URL            512 chars
//    1,028 login (users)               1,024 chars
//    3,076 e-mail (users)                255 chars
//    3,586 display title / group title 2,048 chars
//    7,682 "notes" / group description 2,048 chars
//   11,780 u32 owner id of a group (the backup's id)
//   11,784 u32 1 when the group's owner is a user
//   11,788
// Web-group record (SharePoint 2003 webs):
//        0 WebGroups_Description 400 chars | 800 WebGroups_Title 256 chars
//    1,312 u32 WebGroups_ID | 1,316
// Grant record (a web-group membership or a role assignment):
//        0 u32 cache kind | 4 u32 id at the target (-1: none) | 8 u32 WebGroup_ID or RoleId
//       12 the principal's name 1,024 chars | 2,060 a site group's second text 2,048 chars
//    6,156
// Role record:
//        0 u32 PermMask, low 32 bits | 4 RolesDescription 400 chars | 804 RolesTitle 258 chars
//    1,320 u32 RoleId | 1,324
// Group-member record:
//        0 top-level site URL 512 chars | 1,024 u32 group id at the target
//    1,028 u32 member id at the target | 1,032
// Portal permission entry:
//        0 u32 2 for a user, else 1 | 4 u32 UserGroupID | 8 u32 PortalMask | 12
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/wtext.h"

namespace itemfs::secblock {

struct TextField {
  size_t offset;
  size_t chars;  // the terminator included
  constexpr size_t End() const { return offset + 2 * chars; }
};

namespace principal {
constexpr size_t kMarker = 0;
constexpr TextField kSiteUrl{4, 512};
constexpr TextField kLogin{1028, 1024};
constexpr TextField kEmail{3076, 255};
constexpr TextField kTitle{3586, 2048};
constexpr TextField kNotes{7682, 2048};
constexpr size_t kOwnerId = 11780;
constexpr size_t kOwnerIsUser = 11784;
constexpr size_t kBytes = 11788;
static_assert(kSiteUrl.End() == kLogin.offset && kLogin.End() == kEmail.offset &&
              kEmail.End() == kTitle.offset && kTitle.End() == kNotes.offset && kNotes.End() <= kOwnerId &&
              kOwnerId + 4 == kOwnerIsUser && kOwnerIsUser + 4 == kBytes);
}  // namespace principal

namespace webgroup {
constexpr TextField kDescription{0, 400};
constexpr TextField kTitle{800, 256};
constexpr size_t kId = 1312;
constexpr size_t kBytes = 1316;
static_assert(kDescription.End() == kTitle.offset && kTitle.End() == kId && kId + 4 == kBytes);
}  // namespace webgroup

namespace grant {
constexpr size_t kKind = 0;
constexpr size_t kTargetId = 4;
constexpr size_t kRoleOrGroupId = 8;
constexpr TextField kName{12, 1024};
constexpr TextField kSecondText{2060, 2048};
constexpr size_t kBytes = 6156;
static_assert(kName.End() == kSecondText.offset && kSecondText.End() == kBytes);
}  // namespace grant

namespace role {
constexpr size_t kPermMask = 0;
constexpr TextField kDescription{4, 400};
constexpr TextField kTitle{804, 258};
constexpr size_t kRoleId = 1320;
constexpr size_t kBytes = 1324;
static_assert(kDescription.End() == kTitle.offset && kTitle.End() == kRoleId && kRoleId + 4 == kBytes);
}  // namespace role

namespace member {
constexpr TextField kSiteUrl{0, 512};
constexpr size_t kGroupId = 1024;
constexpr size_t kMemberId = 1028;
constexpr size_t kBytes = 1032;
static_assert(kSiteUrl.End() == kGroupId && kMemberId + 4 == kBytes);
}  // namespace member

namespace portal {
constexpr size_t kKind = 0;
constexpr size_t kUserGroupId = 4;
constexpr size_t kMask = 8;
constexpr size_t kBytes = 12;
}  // namespace portal

// The kind word of a portal entry.
constexpr uint32_t kPortalMemberUser = 2;
constexpr uint32_t kPortalMemberGroup = 1;

// The fixed size of the ACL that travels with 2003 webs and lists: a 12-byte
// head whose third u32 is the entry count, then 8-byte entries of principal
// id and mask.
constexpr size_t kAclBytes = 4096;
constexpr size_t kAclCountOffset = 8;
constexpr size_t kAclEntriesOffset = 12;
constexpr size_t kAclEntryBytes = 8;
constexpr uint32_t kAclMaxEntries = (kAclBytes - kAclEntriesOffset) / kAclEntryBytes;

// A record being filled: one zeroed run of bytes appended to a request block.
class RecordWriter {
 public:
  // Appends `bytes` zeroed bytes to `block`; the writer fills them.
  RecordWriter(std::vector<uint8_t>& block, size_t bytes) : block_(block), base_(block.size()), bytes_(bytes) {
    block.resize(base_ + bytes, 0);
  }
  void U32(size_t offset, uint32_t v) {
    if (offset + 4 <= bytes_) std::memcpy(block_.data() + base_ + offset, &v, 4);
  }
  void Text(TextField f, wview t) {
    if (f.End() > bytes_ || f.chars == 0) return;
    const size_t n = t.size() < f.chars - 1 ? t.size() : f.chars - 1;
    if (n) std::memcpy(block_.data() + base_ + f.offset, t.data(), 2 * n);
  }

 private:
  std::vector<uint8_t>& block_;
  size_t base_;
  size_t bytes_;
};

// Reading a record back (the tests and the helper's log); every read is
// bounded by the record's bytes.
inline uint32_t ReadU32(std::span<const uint8_t> r, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= r.size()) std::memcpy(&v, r.data() + offset, 4);
  return v;
}
inline wstr ReadText(std::span<const uint8_t> r, TextField f) {
  wstr out;
  for (size_t k = 0; k < f.chars && f.offset + 2 * k + 2 <= r.size(); ++k) {
    wchar c;
    std::memcpy(&c, r.data() + f.offset + 2 * k, 2);
    if (!c) break;
    out += c;
  }
  return out;
}

}  // namespace itemfs::secblock
