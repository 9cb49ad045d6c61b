#pragma once
// The records that an ODBCClient holds: its catalogs (sites, lists, table
// layouts), the principal it writes as, and the bookkeeping of an item
// restore. Tree and list records are plain structures allocated zeroed with
// `new (std::nothrow) T()` and released with `delete` by the client's free
// helpers; the item-restore records are value types held in standard
// containers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "common/wtext.h"

namespace sqlclient {

constexpr size_t kIdChars = 64;        // GUID texts and other short ids, terminator included
constexpr size_t kTextChars = 16384;   // long texts: names, paths, URLs

// ---- site catalog ------------------------------------------------------------

// One site collection of a content database. Kept in a binary tree keyed by
// site id (greater / lesser) and in load order (next); the client's site
// index (site_map.h) finds entries in it. The path is held as a string of at
// most kTextChars - 1 characters, so that a farm's worth of entries costs
// what their paths hold.
struct SiteMapEntry {
  wchar applicationId[kIdChars];
  wchar databaseId[kIdChars];
  wchar siteId[kIdChars];
  wstr urlPath;
  uint32_t hostHeaderIsSiteName;
  SiteMapEntry* greater;
  SiteMapEntry* lesser;
  SiteMapEntry* next;
};

// One list of the content database's list table, in the tree of list nodes.
struct ListNode {
  wchar listId[kIdChars];
  wchar rootFolder[kIdChars];
  uint32_t serverTemplate;
  uint32_t baseType;
  ListNode* greater;
  ListNode* lesser;
};

// ---- table layout -------------------------------------------------------------

// One piece of a large value: where a further part of it is stored in a page
// image. The staged-image reader builds and frees these chains.
struct ValuePiece {
  uint32_t size;
  uint32_t pageId;
  uint16_t fileId;
  uint16_t slot;
  ValuePiece* next;
};

// Frees a chain of value pieces in order; returns null for the caller's head.
inline ValuePiece* FreeValueChain(ValuePiece* first) {
  while (first) {
    ValuePiece* next = first->next;
    delete first;
    first = next;
  }
  return nullptr;
}

constexpr size_t kColumnValueBytes = 16384;
constexpr size_t kValueStateBytes = 20;

// A name of a layout record, held in as many characters as it has (at most
// kTextChars - 1, where a longer text is cut), always terminated. Reads as a
// terminated wide text; an empty or unset name reads as "".
class LayoutText {
 public:
  LayoutText() = default;
  LayoutText(const LayoutText& o) { Assign(o.view()); }
  LayoutText& operator=(const LayoutText& o) {
    if (this != &o) Assign(o.view());
    return *this;
  }
  LayoutText& operator=(wview s) {
    Assign(s);
    return *this;
  }
  ~LayoutText() { delete[] chars_; }
  // False when memory runs out (the name is then empty).
  bool Assign(wview s);
  const wchar* c_str() const { return chars_ ? chars_ : u""; }
  operator const wchar*() const { return c_str(); }
  wview view() const { return {c_str(), size_}; }
  size_t size() const { return size_; }
  bool operator==(wview s) const { return view() == s; }

 private:
  wchar* chars_ = nullptr;
  uint32_t size_ = 0;
};

// The current row's value bytes of one column, sized to what the column's
// values need. Until the row decoder sizes it, it reads as kColumnValueBytes
// zero bytes (a block shared by every unsized value, never written); small
// values live inside the record. Bytes past the current value read as zeros.
class ValueBytes {
 public:
  static constexpr size_t kInlineBytes = 16;
  ValueBytes() = default;
  ValueBytes(const ValueBytes& o) { CopyFrom(o); }
  ValueBytes& operator=(const ValueBytes& o) {
    if (this != &o) {
      Release();
      CopyFrom(o);
    }
    return *this;
  }
  ~ValueBytes() { Release(); }
  operator uint8_t*() const { return data_; }
  uint8_t* data() const { return data_; }
  // Bytes that may be written (0 while unsized).
  size_t capacity() const { return capacity_; }
  // At least n writable bytes (n at most kColumnValueBytes), zero past what
  // the value held; false when memory runs out (the bytes stay as they were).
  bool Reserve(size_t n) { return n <= capacity_ || Grow(n); }

 private:
  bool Grow(size_t n);
  void CopyFrom(const ValueBytes& o);
  void Release();
  uint8_t* data_ = SharedZeros();
  uint32_t capacity_ = 0;
  alignas(8) uint8_t inline_[kInlineBytes] = {};
  static uint8_t* SharedZeros();
};

struct ColumnLayout;

// A decoded row that fills the value fields of its columns' records when
// they are first read (image::RowValue). `row` counts the rows decoded; it
// is never 0.
class RowValueSource {
 public:
  virtual void FillColumn(ColumnLayout& c) = 0;
  uint32_t row = 1;

 protected:
  ~RowValueSource() = default;
};

// Which decoded row a column record's value fields hold: they are the
// current row's when `row` is the source's. A copy of a record holds its
// values as they are, linked to no source.
struct RowLink {
  RowValueSource* source = nullptr;
  uint32_t row = 0;   // 0: none
  uint32_t cell = 0;  // the column's place in the source's row
  RowLink() = default;
  RowLink(const RowLink&) {}
  RowLink& operator=(const RowLink&) {
    source = nullptr;
    return *this;
  }
};

// One column of a table's layout. The staged-image reader decodes the current
// row's value into it. The fields the row decoder reads for every row come
// first, so that a column's record takes a few cache lines.
struct ColumnLayout {
  ColumnLayout* next = nullptr;
  ValuePiece* pieces = nullptr;
  int32_t inRowOffset = 0;  // 4 or more for fixed columns; -1, -2, ... for variable ones
  int32_t storedOffset = 0;
  uint32_t typeId = 0;
  uint32_t nullable = 0;
  uint32_t length = 0;
  uint32_t isNull = 0;      // the current row's value is NULL
  uint32_t readerWords[2] = {};
  uint32_t columnId = 0;
  uint32_t order = 0;       // 1-based position in the list
  uint32_t keyIndex = 0;    // position in the clustered key, 0 when not a key column
  uint16_t leafBitPosition = 0;
  uint16_t internalBitPosition = 0;
  uint16_t leafNullBit = 0;
  uint16_t internalNullBit = 0;
  ValueBytes value;
  uint8_t valueState[kValueStateBytes] = {};
  uint32_t status = 0;
  uint32_t type = 0;
  uint32_t computed = 0;
  uint32_t sparse = 0;
  LayoutText tableName;
  LayoutText columnName;
  RowLink link;
};
static_assert(sizeof(ColumnLayout) <= 192, "a column's record stays a few cache lines");

// readerWords[0] is the current value's kind and readerWords[1] its stored
// length: how many leading bytes of value the current value uses. Whoever
// writes a value sets the stored length, so that clearing a value costs what
// it held and leaves the whole buffer zero.
inline void ClearColumnValue(ColumnLayout& c) {
  size_t used = c.readerWords[1] < c.value.capacity() ? c.readerWords[1] : c.value.capacity();
  if (used > ValueBytes::kInlineBytes) {
    std::memset(c.value.data(), 0, used);
  } else if (used > 0) {
    // A sized value holds at least the inline room.
    std::memset(c.value.data(), 0, ValueBytes::kInlineBytes);
  }
  std::memset(c.valueState, 0, sizeof c.valueState);
  c.readerWords[0] = 0;
  c.readerWords[1] = 0;
}

// One index of a table.
struct IndexLayout {
  wchar tableName[kTextChars];
  uint32_t firstIamFile, firstIamPage;
  uint32_t firstFile, firstPage;
  uint32_t rootFile, rootPage;
  uint32_t indexId;
  uint32_t dataPages;
  uint32_t fileGroupId;
  char kind[32];  // "IAM Page", "Clustered Index", "Text/Image Data", "Nonclustered Index"
  IndexLayout* next;
};

// One column of the clustered key, rebuilt from a catalog memento.
struct KeyColumn {
  uint32_t columnId;
  wchar name[kTextChars];
  uint32_t order;
  int32_t inRowOffset;
  uint32_t status;
  uint32_t type;
  uint32_t length;
  KeyColumn* next;
};

// ---- principals ------------------------------------------------------------------

// One row of the principal-by-login procedure (columns 1, 3, 4, 5, 7, 8).
struct PrincipalInfo {
  uint32_t principalId;
  wchar column3[kTextChars];
  wchar column4[kTextChars];
  wchar column5[kTextChars];
  uint32_t column7;
  uint32_t column8;
};

// One row of the site-group-by-title procedure (columns 1 and 2).
struct SiteGroupInfo {
  uint32_t groupId;
  wchar title[kTextChars];
};

// Kinds of the principals of the object-id cache.
constexpr int32_t kCachedSiteGroup = 1;
constexpr int32_t kCachedUser = 2;
constexpr int32_t kNotCached = -1;

// One principal of a backup, by its source id.
struct ObjectIdCacheEntry {
  wstr name;                 // login of a user, title of a site group
  int32_t kind = -1;         // 1 site group, 2 user, -1 not cached
  int32_t sourceId = 0;
  uint8_t systemId[128] = {};
  wstr title;
  wstr email;
  int16_t isDomainGroup = 0;
  int32_t siteAdmin = 0;
  wstr description;
  int32_t owner = 0;
};

// ---- item-restore bookkeeping ------------------------------------------------------

// A byte block that the copies of a record share. The block has one owner,
// the shared count: it is freed once, when its last holder lets it go.
class ByteBlock {
 public:
  ByteBlock() = default;
  // A private, zero-initialised block of `length` bytes filled from `bytes`
  // (left zero when `bytes` is null). Empty for a length of 0, and when
  // memory runs out (size() then differs from the length asked for).
  static ByteBlock CopyOf(const void* bytes, uint32_t length);

  uint8_t* data() const { return data_.get(); }
  uint32_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  // This holder's share goes; pointer and length read as empty.
  void reset() {
    data_.reset();
    size_ = 0;
  }
  long holders() const { return data_.use_count(); }

 private:
  std::shared_ptr<uint8_t[]> data_;
  uint32_t size_ = 0;
};

// One restored list and the web part that shows it on its view page. Copies
// share the three byte blocks; the last record that holds a block frees it.
struct ListRecord {
  wstr siteId;
  wstr webId;
  wstr pageFolder;
  wstr pageLeafName;
  wstr webPartId;
  uint32_t webPartFlags = 0;
  uint32_t partOrder = 0;
  uint32_t baseViewId = 0;
  wstr zoneId;
  wstr displayName;
  ByteBlock view;
  wstr webPartTypeId;
  uint32_t level = 0;
  ByteBlock allUsersProperties;
  ByteBlock perUserProperties;
  wstr listTitle;
  uint32_t webPartUserId = 0;
  wstr sourceListId;
  uint32_t webPartType = 0;
  uint16_t included = 0;
  wstr pageUrlId;
  wstr contentTypeId;
  wstr assembly;
  wstr webPartClass;
  wstr solutionId;
  wstr webPartIdProperty;
  uint32_t webPartVersion = 0;
};

// The field definitions of one list; `changed` once the restore has
// replaced an identifier in them.
struct ListFieldsPair {
  wstr listId;
  wstr fields;
  bool changed = false;
};

// One navigation node of a restored web.
struct NavNodeRecord {
  wstr siteId;
  wstr webId;
  int32_t elementId = 0;
  int32_t parentElementId = 0;
  int32_t elementType = 0;
  wstr url;
  wstr documentId;
  wstr name;
  wstr nameResource;
  wstr nodeMetaInfo;
  int32_t nonNavPage = 0;
  int32_t sequence = 0;
  int32_t childRank = 0;
};

// Six texts; the five-text form keeps as the sixth the other five joined in
// the order fourth, third, fifth, second, first (the item restore's key of
// an item's permission state).
struct SixStringRecord {
  wstr s1, s2, s3, s4, s5, s6;
  SixStringRecord() = default;
  SixStringRecord(wstr first, wstr second, wstr third, wstr fourth, wstr fifth)
      : s1(std::move(first)), s2(std::move(second)), s3(std::move(third)), s4(std::move(fourth)),
        s5(std::move(fifth)) {
    s6 = s4 + s3 + s5 + s2 + s1;
  }
};

// The value of the client's map of item permission states: the key's texts
// and the permission scope of the folder kept for that container.
struct ItemPermissionEntry {
  SixStringRecord key;
  wstr scope;
};

// One docs-to-streams row of a document that the item restore writes.
struct TwoStringRecord {
  wstr siteId;
  wstr documentId;
  uint32_t historyVersion = 0;
  uint32_t level = 0;
  uint32_t partition = 0;
  uint32_t bsn = 0;
  uint64_t streamId = 0;
};

}  // namespace sqlclient
