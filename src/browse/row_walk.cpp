/*
 * Positions a cursor on a staged table, decodes rows one at a time or to the table's end, and
 * reads column values from the decoded row. StartAt or StartAtFirstDataPage must set the position
 * before WalkRows goes on from it; LoadRow does both steps for a single row. All of them share the
 * cursor's one decoder, so a visitor that loads another row on the same cursor moves the walk.
 */
#include "browse/row_walk.h"

#include <cstdlib>
#include <cstring>

#include "common/status.h"
#include "image/column_layout.h"
#include "image/large_value.h"
#include "image/open_table.h"

namespace browse {

namespace {

constexpr uint32_t kPieceBytes = 8192;

// The value is stored out of the row and names its root.
bool HasLargeRoot(const image::ColumnLayout& c) {
  const uint32_t kind = image::ValueKind(c);
  const bool outOfRow =
      kind == image::kValueTextPointer || kind == image::kValueRowOverflow || kind == image::kValueInRowRoot;
  // A root on page 0 names no stored value, so such a column is read as an in-row one.
  return outOfRow && image::GetLargeValueRoot(c).pageId != 0;
}

// Appends a piece to a calloc/realloc block.
bool Append(uint8_t** block, uint32_t* size, const uint8_t* piece, uint32_t n) {
  // Nothing is allocated for an empty piece, which is why an empty value ends with a null block.
  if (n == 0) return true;
  // Keeps the total within 32 bits: at a size of 4,294,967,000 a piece of 295 bytes still fits,
  // one of 296 is refused.
  if (n > UINT32_MAX - *size) return false;
  void* grown = *block ? std::realloc(*block, size_t(*size) + n) : std::calloc(1, n);
  // After a failed realloc the old block is still held by *block, and ReadWholeValue frees it.
  if (!grown) return false;
  *block = static_cast<uint8_t*>(grown);
  std::memcpy(*block + *size, piece, n);
  *size += n;
  return true;
}

}  // namespace

int32_t StartAt(FileOps& ops, const RowLocation& at) { return ops.StartWalkAt(at.file, at.page, at.slot); }

int32_t StartAtFirstDataPage(FileOps& ops) {
  image::DbPage* decoder = ops.RowDecoder();
  if (!decoder) return status::kImagePageFailure;
  if (ops.FirstDataPageId() == 0) return ops.NextDataPage();  // finds it and stands on its first row
  ops.SeekRow(FileOps::kBootFile, FileOps::kFirstDataPage, 0);
  // The seek's own result is not used; the page now in the decoder must match the known first page
  // in both page and file number.
  const bool there = decoder->Page() && decoder->Header().PageId() == ops.FirstDataPageId() &&
                     decoder->Header().FileId() == ops.FirstDataFile();
  return there ? status::kOk : status::kImagePageFailure;
}

int32_t WalkRows(FileOps& ops, const std::function<bool(const RowLocation&)>& visit) {
  image::DbPage* decoder = ops.RowDecoder();
  if (!decoder) return status::kImagePageFailure;
  for (;;) {
    // Any status but 0 from GetRow ends this page, and the walk moves on to the next one.
    while (decoder->GetRow(image::DbPage::kAllColumns) == status::kOk)
      if (visit(image::DecodedRowLocation(*decoder))) return status::kOk;
    const int32_t st = ops.NextDataPage();
    if (st != status::kOk) return st;
  }
}

int32_t LoadRow(FileOps& ops, const RowLocation& at) {
  if (!ops.RowDecoder()) return status::kImagePageFailure;
  const int32_t st = StartAt(ops, at);
  if (st != status::kOk) return st;
  return ops.RowDecoder()->GetRow(image::DbPage::kAllColumns);
}

int32_t ReadWholeValue(FileOps& ops, records::SqlData& row, wview column, uint8_t** buffer, uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  if (!row.FindColumn(column)) return status::kOk;
  // FindColumn made this the current column, so it has to run first.
  const image::ColumnLayout& c = *row.CurrentColumn();
  uint8_t piece[kPieceBytes];
  if (!HasLargeRoot(c)) {
    const uint64_t n = row.GetData(column, piece, sizeof piece);
    if (!Append(buffer, size, piece, uint32_t(n))) return status::kImagePageFailure;
    return status::kOk;
  }
  image::FileOpsPages pages(&ops);
  image::LargeValueReader lob(&pages);
  int32_t st = lob.OpenColumnValue(c);
  while (st == status::kOk) {
    // Goes in as the room in the buffer and comes back as the bytes read, so it is set anew each
    // round.
    uint32_t n = kPieceBytes;
    st = lob.ReadBlob(piece, &n, 0, 0);
    if (st == status::kOk && !Append(buffer, size, piece, n)) st = status::kImagePageFailure;
  }
  // Running out of pieces is the normal end. A value of 20,000 bytes takes at least three pieces
  // before it.
  if (st == status::kNoMoreObjects) return status::kOk;
  // A value read in part is thrown away, so the caller never gets a shortened one.
  std::free(*buffer);
  *buffer = nullptr;
  *size = 0;
  return status::kImagePageFailure;
}

wstr ColumnText(records::SqlData& row, wview column) {
  wstr s;
  row.GetColumnAsString(column, &s);
  return s;
}

int32_t ColumnInt(records::SqlData& row, wview column) {
  int32_t v = 0;
  row.GetColumnAsInt(column, &v);
  return v;
}

}  // namespace browse
