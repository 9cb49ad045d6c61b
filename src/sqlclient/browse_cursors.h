#pragma once
// The three kept scroll cursors of an ODBCClient (document, version and
// list-item cursor) and the record a document row is read into. The item
// restore opens them between the engine's find-first and find-next calls and
// fetches them row by row; each is a keyset-driven statement named "C1" that
// can be re-positioned at a remembered row (ODBCClient::savedRow).
//
// Fetch results: 0 a row was read; kFetchNoMoreRows at the end of the rows;
// the diagnostics status (0xE00003D8, or -100) when the fetch itself fails;
// 0xE00003D8 when the cursor is not open.
#ifdef MORVADINE_WITHOUT_ODBC
#error "compiled without ODBC: use sqlclient/layout_client.h and sqlclient/sqlrecords.h"
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "common/wtext.h"
#include "sqlclient/sqlrecords.h"

namespace sqlclient {

constexpr int32_t kFetchNoMoreRows = 56321;  // 0xDC01
constexpr char16_t kCursorName[] = u"C1";

constexpr size_t kCursorIdChars = 64;        // read with 128-byte buffers
constexpr size_t kCursorTextChars = 16384;   // read with 16,384-byte buffers (8,192 characters)

// The zero GUID text that stands for a document outside any list.
constexpr char16_t kZeroGuidText[] = u"00000000-0000-0000-0000-000000000000";

// One row of the document cursor. Large (about 160 KB): allocate it on the
// heap. Fields are read in place; a column that cannot be read leaves its
// field as it was.
struct DocumentCursorRow {
  uint32_t size;                         // column 1: the size, 0 when null
  SQL_TIMESTAMP_STRUCT timeLastModified; // column 2
  wchar id[kCursorIdChars];              // column 3
  wchar dirName[kCursorTextChars];       // column 4
  wchar leafName[kCursorTextChars];      // column 5
  uint32_t rawSize;                      // column 6
  uint32_t level;                        // column 22
  wchar setupPath[kCursorTextChars];     // column 7
  uint32_t zero1;                        // column 8 (always 0)
  uint32_t zero2;                        // column 9 (always 0)
  int32_t docLibRowId;                   // column 10, -1 when null
  wchar webId[kCursorIdChars];           // column 11
  wchar siteId[kCursorIdChars];          // column 12
  wchar listId[kCursorIdChars];          // column 13, the zero GUID text when null
  wchar parentId[kCursorIdChars];        // column 24 (SharePoint 2010 and 2013)
  wchar emptyText[kCursorTextChars];     // column 14 (always empty)
  int16_t zero3;                         // column 15 (always 0)
  int16_t zero4;                         // column 16 (always 0)
  uint32_t type;                         // column 17: 0 file, 1 folder, 2 web
  uint32_t version;                      // column 18
  uint32_t uiVersion;                    // column 19
  uint32_t isCurrentVersion;             // column 21 (1 on SharePoint 2003)
  uint32_t docFlags;                     // column 20
  uint8_t deleteTransactionId[64];       // column 23
};
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "the ODBC timestamp record");

// UIVersion texts: major = UIVersion >> 9, minor = UIVersion & 0x1FF.
constexpr uint32_t UiMajor(uint32_t uiVersion) { return uiVersion >> 9; }
constexpr uint32_t UiMinor(uint32_t uiVersion) { return uiVersion & 0x1FF; }

// Escapes a folder name for `LIKE ? ESCAPE '!'`: '!', '%', '_' and '[' are
// preceded by '!', so that the pattern matches exactly that folder name.
wstr EscapeLikePattern(wview folder);

}  // namespace sqlclient
