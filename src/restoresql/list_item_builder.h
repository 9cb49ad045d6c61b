#pragma once
// The parameter block of a list-item statement (ODBCClient::
// BuildPropQueryString) and the forms the builder writes.
//
// The builder writes the whole batch: the date prologue, one call of
// proc_AddListItem or proc_UpdateListItem and the item's field values as
// named parameters. Every text value of the batch is a `?` marker; the
// builder lists the markers in their order in `bindings`, each either a
// text the builder took from the context (ids, tp_GUID, tp_Ordering, the
// document id) or a value the caller binds itself (the names, the content
// type, the field slots). Slots whose parameter was written are marked
// kSlotWritten in their marker array as well.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/wtext.h"
#include "itemfs/restore_context.h"

namespace restoresql {

constexpr size_t kItemTextAreaChars = 65536;
constexpr uint16_t kSlotWritten = 88;  // 'X'

// The forms (the statement row is 19 + form).
enum ListItemForm : int {
  kFormAddItem2003 = 24,
  kFormAddItem = 25,
  kFormUpdateItem2003 = 40,
  kFormUpdateItem = 41,
  kFormAddRecord2003 = 62,
  kFormAddRecord = 63,
  kFormUpdateRecord2003 = 64,
  kFormUpdateRecord = 65,
  kFormUpdateRecordVersion = 97,
};
constexpr int kFormRowOffset = 19;

// What a `?` marker of the statement carries.
enum class ItemValue : uint8_t {
  kText,           // `text` itself
  kItemName,       // the caller's names
  kDocFullUrl,
  kItemDirName,
  kItemLeafName,
  kContentType,    // the content type name (2007)
  kContentTypeId,  // the content type id's bytes
  kThreadIndex,    // tp_ThreadIndex's bytes
  kNvarchar,       // field slot `slot` (0-based)
  kNtext,
  kSqlVariant,
  kColumnSet,      // 2013
};

struct ItemBinding {
  ItemValue kind = ItemValue::kText;
  int slot = 0;
  wstr text;
};

struct ListItemParams {
  ListItemParams() : textArea(std::make_unique<wchar[]>(kItemTextAreaChars)) {}
  std::unique_ptr<wchar[]> textArea;  // the finished statement, NUL-terminated
  uint16_t nvarcharMarkers[itemfs::kUserNvarchars] = {};
  uint16_t ntextMarkers[itemfs::kUserNtexts] = {};
  uint16_t sqlVariantMarkers[itemfs::kUserSqlVariants] = {};
  std::vector<ItemBinding> bindings;  // the statement's markers in order
  // False when the statement did not fit (it is then empty and not run).
  bool complete = true;

  wview statement() const { return wview(textArea.get()); }
  // Clears the whole block.
  void Clear();
  // Appends a piece without markers to the finished statement; a piece that
  // does not fit leaves the statement incomplete.
  void Append(wview piece);
};

// Whether the open object's descriptor block is a directory (a folder item).
bool IsDirectoryObject(const _FILE_HAND_STRUCT* handle);

// List templates the list-item statements tell apart.
constexpr uint16_t kDiscussionBoardTemplate = 108;
constexpr uint16_t kWikiPageLibraryTemplate = 119;
constexpr uint16_t kMeetingSeriesTemplate = 200;
constexpr uint16_t kIssueListTemplate = 1100;

// The texts of the object's record that the list-item statements read.
enum ObjectText : size_t {
  kTextContentTypeId = 0,  // "0x..."
  kTextItemGuid = 1,
  kTextThreadIndex = 2,    // hexadecimal
  kTextOrdering = 3,
};
inline const wstr& ObjectString(const itemfs::RestoreObjectContext& ctx, ObjectText which) {
  static const wstr kEmpty;
  return ctx.strings ? ctx.strings->texts[which] : kEmpty;
}

// Whether a tp_ThreadIndex text (two digits a byte) starts a thread: the
// index of a thread's first message is 23 bytes long.
constexpr size_t kThreadStartIndexBytes = 23;
inline bool IsThreadStartIndex(wview threadIndex) { return threadIndex.size() / 2 == kThreadStartIndexBytes; }

}  // namespace restoresql
