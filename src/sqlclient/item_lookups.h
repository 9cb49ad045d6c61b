#pragma once
// The document and item lookups of a live target and the version checks of
// the item restore (ODBCClient, item_lookups*.cpp): the values of the
// client's item-restore state and the helpers the lookups share.
#ifdef MORVADINE_WITHOUT_ODBC
#error "compiled without ODBC: use sqlclient/layout_client.h and sqlclient/sqlrecords.h"
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>

#include "common/wtext.h"

namespace sqlclient {

class ODBCClient;
class Statement;

// The item-restore state (ODBCClient::itemRestoreState).
constexpr uint32_t kItemAbsent = 1;   // not in the target: add it
constexpr uint32_t kItemPresent = 2;  // in the target: update it, or add a further version
constexpr uint32_t kItemSkip = 3;     // leave the target as it is

// List flags (tp_Flags) that the version planning keeps.
constexpr uint64_t kListFlagVersioning = 0x80;
constexpr uint64_t kListFlagMinorVersions = 0x80000;

namespace lookups {

// One bound value of a lookup: a wide text (kept by the caller until the
// statement has executed) or a 32-bit integer.
struct Value {
  const wstr* text = nullptr;
  int32_t number = 0;
  Value(const wstr& t) : text(&t) {}
  Value(int32_t n) : number(n) {}
};

// Binds the values to markers 1, 2, ... and executes `sql`; then moves to
// the batch's first result that has columns. 0, or the failing step's status.
int32_t Run(Statement& st, const wchar* sql, std::initializer_list<Value> values);

// The table names by version: documents and list items, their index hints,
// and the live-row condition (empty on SharePoint 2003).
const wchar* DocsTable(const ODBCClient& c);
const wchar* DocsIndex(const ODBCClient& c);
const wchar* ItemsTable(const ODBCClient& c);
const wchar* LiveDocs(const ODBCClient& c);
const wchar* LiveItems(const ODBCClient& c);

}  // namespace lookups
}  // namespace sqlclient
