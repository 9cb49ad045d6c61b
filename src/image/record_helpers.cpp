// FileOps: the saved position and the GUID link lists of the browse.
#include "image/record_helpers.h"

#include <cstring>

#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"

namespace image {

// Moves row positions into and out of the browse. The 64-byte saved block is copied whole both
// ways, a walk starts at a given row through LoadPage, and the four link lists are consumed from
// the front by one shared pop, so a link is handed out once.
void FileOps::SavePosition(uint8_t* out) const {
  if (out) std::memcpy(out, &browse_.saved, kSavedPositionBytes);
}

int32_t FileOps::RestorePosition(const uint8_t* in) {
  if (!in) return status::kImagePageFailure;
  std::memcpy(&browse_.saved, in, kSavedPositionBytes);
  return status::kOk;
}

int32_t FileOps::StartWalkAt(uint16_t f, uint32_t p, int32_t slot) {
  const int32_t st = LoadPage(f, p, slot);
  if (st != status::kOk) return st;
  // Set only after LoadPage succeeded; a failed load returns before these flags are touched.
  pageLoaded_ = true;  // pass 1: the next links
  backPassStarted_ = false;
  restart_ = false;  // a position of its own, not a restart of the table's walk
  return status::kOk;
}

int32_t FileOps::PopGuidLink(GuidLinkList& list, uint16_t* file, uint32_t* page, uint16_t* slot, wstr* guidText) {
  GuidLink l;
  // The link leaves its list before the outputs are looked at, so a field whose output is null is
  // lost. An empty list leaves the outputs unchanged.
  if (!list.Pop(&l)) return status::kNoMoreObjects;
  if (file) *file = l.at.file;
  if (page) *page = l.at.page;
  if (slot) *slot = l.at.slot;
  if (guidText) *guidText = guid::ToText(guid::FromBytes(l.guid.data()));
  return status::kOk;
}

int32_t FileOps::NextThreadReplyLink(wstr* guidText, uint16_t* file, uint32_t* page, uint16_t* slot) {
  return PopGuidLink(links_.threadReplies, file, page, slot, guidText);
}
int32_t FileOps::NextListItemLink(uint16_t* file, uint32_t* page, uint16_t* slot) {
  return PopGuidLink(links_.listItems, file, page, slot, nullptr);
}
int32_t FileOps::NextFolderDocumentLink(uint16_t* file, uint32_t* page, uint16_t* slot) {
  return PopGuidLink(links_.folderDocuments, file, page, slot, nullptr);
}
int32_t FileOps::NextRelationshipLink(uint16_t* file, uint32_t* page, uint16_t* slot, wstr* guidText) {
  return PopGuidLink(links_.relationships, file, page, slot, guidText);
}

wstr FileOps::ToUpper(wview s) { return text::ToUpper(s); }

}  // namespace image
