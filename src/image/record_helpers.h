#pragma once
// What a FileOps keeps for the browse between its row lookups: the row
// position convention, the saved position block, the found position of the
// version lookups, the stream remembered between multiple-stream lookups,
// and the four GUID link lists that the collectors fill and the browse pops.
//
// Row positions: a stored slot is always the row's own slot. The row decoder
// stands one slot behind a row it has just decoded, so the row's slot is the
// decoder's current slot less one; the version lookups hand their found row
// out as slot + 1 (what the enumeration gives back to LoadPage to stand
// behind it). The two conversions are written here and nowhere else.
#include <array>
#include <cstdint>
#include <cstddef>
#include <deque>

#include "common/wtext.h"
#include "image/dbpage.h"
#include "image/guid_index.h"
#include "image/page_format.h"

namespace image {

// The location of the row the decoder has just decoded: its page header's
// file id and page id, the decoder's current slot less one.
// Zeros when the decoder holds no page.
inline RowLocation DecodedRowLocation(const DbPage& page) {
  if (!page.Page()) return {};
  const pagefmt::PageView h = page.Header();
  return {h.FileId(), h.PageId(), uint16_t(page.CurrentSlot() - 1)};
}
// A found position's slot (slot + 1) and the row's slot back from it.
constexpr uint16_t FoundSlotOf(uint16_t rowSlot) { return uint16_t(rowSlot + 1); }
constexpr uint16_t RowSlotOfFound(uint16_t foundSlot) { return uint16_t(foundSlot - 1); }

// The saved position: eight 64-bit words, the saved row's location in the
// third (file id, then page id) and the fourth (slot); the others belong to
// the callers that fill them.
struct SavedPosition {
  uint64_t callerWords[2];
  uint16_t file;
  uint16_t reserved16;
  uint32_t page;
  uint16_t slot;
  uint8_t reserved8[6];
  uint64_t moreCallerWords[4];
};
constexpr size_t kSavedPositionBytes = 64;
static_assert(sizeof(SavedPosition) == kSavedPositionBytes);
static_assert(offsetof(SavedPosition, file) == 16 && offsetof(SavedPosition, page) == 20);
static_assert(offsetof(SavedPosition, slot) == 24);

// The browse's state of one cursor.
struct BrowseCursorState {
  SavedPosition saved{};
  uint8_t hasAttachment = 0;  // bit 0 of the saved item's tp_hasAttachment
  // The found position of the version lookups: file, page, slot + 1.
  uint16_t foundFile = 0;
  uint32_t foundPage = 0;
  uint16_t foundSlot = 0;
  // The stream GetMultipleStreamIds remembered for its next call; 0: none.
  uint64_t rememberedBsn = 0;
  uint64_t rememberedStreamId = 0;
  // The queues of lookup relationships, list side [0] and lookup side [1]:
  // the queued key and the next and end positions in its equal range.
  struct RelationshipQueue {
    wstr key;
    size_t next = 0, end = 0;
  };
  RelationshipQueue relationshipQueues[2];
};

// One link: a GUID (zero when the collector keeps none) and a row location.
struct GuidLink {
  GuidKey guid{};
  RowLocation at;
};

class GuidLinkList {
 public:
  void PushBack(const GuidLink& l) { links_.push_back(l); }
  void PushFront(const GuidLink& l) { links_.push_front(l); }
  bool Empty() const { return links_.empty(); }
  size_t Size() const { return links_.size(); }
  // Takes the first link out; false when the list is empty.
  bool Pop(GuidLink* out) {
    if (links_.empty()) return false;
    *out = links_.front();
    links_.pop_front();
    return true;
  }
  void Free() { std::deque<GuidLink>().swap(links_); }

 private:
  std::deque<GuidLink> links_;
};

// The four lists of a FileOps, each in the order its collector gives.
struct GuidLinkLists {
  GuidLinkList threadReplies;
  GuidLinkList folderDocuments;
  GuidLinkList listItems;
  GuidLinkList relationships;
  void FreeAll() {
    threadReplies.Free();
    folderDocuments.Free();
    listItems.Free();
    relationships.Free();
  }
};

}  // namespace image
