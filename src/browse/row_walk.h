#pragma once
// The one row walk of the browse's lookups over a staged table, and a
// column's whole value.
//
// A walk stands on a row position (StartAt, StartAtFirstDataPage) and then
// decodes row after row: at the end of a page it moves to the next data
// page, and when there is none the walk ends with that move's status. The
// visitor sees every decoded row with its location (the row's own slot) and
// answers true to stop there.
#include <cstdint>
#include <functional>

#include "common/wtext.h"
#include "image/fileops.h"
#include "records/sqldata.h"

namespace browse {

using image::FileOps;
using image::RowLocation;

// The decoder stands before the row at (file, page, slot), the walk going
// on from that page to the table's end: LoadPage's status.
int32_t StartAt(FileOps& ops, const RowLocation& at);
// The decoder stands before the table's first row: 0, or kImagePageFailure
// when the table has no data page that can be read.
int32_t StartAtFirstDataPage(FileOps& ops);
// Decodes the rows from the current position on (see above): 0 when the
// visitor stopped, else the status of the move that found no further page.
int32_t WalkRows(FileOps& ops, const std::function<bool(const RowLocation&)>& visit);
// Decodes the one row at `at` into the reader's columns: 0 or a status.
int32_t LoadRow(FileOps& ops, const RowLocation& at);

// The column's whole value in a new block (calloc, then realloc as pieces
// arrive; the caller frees it): a large value stored out of the row read
// through the image in pieces of up to 8,192 bytes, else the in-row bytes.
// 0 with *buffer null and *size 0 for a missing column or an empty value;
// kImagePageFailure, with no block, when the value cannot be read whole or
// memory runs short.
int32_t ReadWholeValue(FileOps& ops, records::SqlData& row, wview column, uint8_t** buffer, uint32_t* size);

// Texts and numbers of the current row; a missing column gives "" or 0.
wstr ColumnText(records::SqlData& row, wview column);
int32_t ColumnInt(records::SqlData& row, wview column);

}  // namespace browse
