#pragma once
// A table's physical layout as SQL Server's compatibility views give it
// (sysobjects, syscolumns, sysindexes, sysindexkeys), held by ODBCClient in
// its column, index and key lists (sqlrecords.h) for the staged-image reader.
// The list operations are declared with the client (odbcclient.h) and defined
// in table_layout.cpp.
//
// In-row offsets follow SQL Server's record format: fixed-length data starts
// after the 4-byte record header, bit columns share byte groups of eight,
// and variable-length columns are numbered -1, -2, ... in list order.
#include <cstdint>

#include "common/wtext.h"

namespace sqlclient {

constexpr uint32_t kRecordHeaderBytes = 4;  // fixed-length data starts here
constexpr uint32_t kBitsPerGroup = 8;

// Whether a column of this type id is stored in the variable-length part.
bool IsVariableLengthType(uint32_t typeId);

// Whether a table name is one the statements may carry in their text:
// letters, digits and '_', 1 to 128 characters.
bool IsPlainTableName(wview name);

// The kind text of an index id: "IAM Page" (0), "Clustered Index" (1),
// "Text/Image Data" (255), "Nonclustered Index" (any other).
const char* IndexKindText(uint32_t indexId);

// True when wide text a is longer than b: the order in which the restore
// statements take content-type ids, longest first.
bool CompareBySizeDescending(const wstr& a, const wstr& b);

}  // namespace sqlclient
