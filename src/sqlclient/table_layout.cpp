// Table layout from the system tables, and the list operations with which the
// staged-image reader fits a layout to the rows it decodes.
#include "sqlclient/table_layout.h"

#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr size_t kMaxTableNameChars = 128;
constexpr size_t kPagePointerBytes = 6;  // u32 page number, u16 file id, little-endian

// A null name becomes an empty view, which IsPlainTableName refuses, so LayoutQuery reports an
// error instead of formatting a null pointer.
wview TableView(const wchar* table) { return table ? wview(table) : wview(); }

// A statement text of one of the layout rows for a table; 0, or 0xE00003D8
// for a table name that may not be formatted into a statement.
int32_t LayoutQuery(wchar* query, int row, const wchar* table) {
  // The name becomes part of the statement text rather than a bound parameter, so this check has
  // to come before Format.
  if (!IsPlainTableName(TableView(table))) {
    QD_Zprintf_2(__FILE__, 0, "Table name refused for the layout statements.");
    return status::kSqlDiagUnreadable;
  }
  return SqlTemplates::Format(query, kStatementChars, row, table);
}

// A failed read and a NULL column both give 0, so callers cannot tell either from a stored 0.
int32_t ReadInt(Statement& st, SQLUSMALLINT column) {
  int32_t value = 0, indicator = 0;
  if (!SQL_SUCCEEDED(st.GetInt32(column, &value, &indicator)) || indicator == SQL_NULL_DATA) return 0;
  return value;
}

// The bytes are put together one by one, so the result does not depend on the machine's byte
// order. For example 50 00 00 00 01 00 (hex) gives page 80 in file 1.
void ReadPagePointer(ODBCClient& client, Statement& st, SQLUSMALLINT column, uint32_t* file, uint32_t* page) {
  uint8_t b[kPagePointerBytes] = {};
  int32_t indicator = 0;
  SQLRETURN rc = client.GetData(st.handle(), column, SQL_C_BINARY, b, sizeof b, &indicator);
  // A failed read may have filled part of the buffer; clearing it makes file and page both 0
  // rather than a mixed pointer.
  if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) std::memset(b, 0, sizeof b);
  *page = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  *file = uint32_t(b[4]) | uint32_t(b[5]) << 8;
}

// Returns the address of the link that holds the null, which for an empty list is the head itself.
// Storing through it appends without a special case for the first entry.
template <typename T>
T** TailOf(T** head) {
  while (*head) head = &(*head)->next;
  return head;
}

// Makes `list` the client's column list. A borrowed list stays with the
// client it belongs to; the new one is this client's own.
void ReplaceColumns(ODBCClient& c, ColumnLayout* list) {
  // The old list may be freed here, so `list` must be built from copies and be complete before the
  // call. Clearing the borrowed mark makes a later replacement free this list.
  if (c.layoutsBorrowed) {
    c.columns = nullptr;
    c.layoutsBorrowed = 0;
  } else {
    c.FreeColumnLayouts();
  }
  c.columns = list;
}

void CopyName(wchar* target, const wchar* source) { text::CopyTo(target, kTextChars, wview(source, text::LengthBounded(source, kTextChars))); }

}  // namespace

// An id that is not listed counts as fixed length, and AssignColumnOffsets then places it by its
// length in bytes.
bool IsVariableLengthType(uint32_t typeId) {
  switch (typeId) {
    case sqltype::kImage:
    case sqltype::kText:
    case sqltype::kNText:
    case sqltype::kVarBinary:
    case sqltype::kVarChar:
    case sqltype::kNVarChar:
    case sqltype::kSqlVariant:
      return true;
    default:
      return false;
  }
}

// Only ASCII letters and digits pass, so quotes, brackets, spaces and dots are refused; a
// qualified name such as "dbo.Docs" fails because of its dot.
bool IsPlainTableName(wview name) {
  if (name.empty() || name.size() > kMaxTableNameChars) return false;
  for (wchar c : name) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    if (!ok) return false;
  }
  return true;
}

// The comparison is strict: texts of equal length are equivalent, as the standard sort algorithms
// require of their predicate.
bool CompareBySizeDescending(const wstr& a, const wstr& b) { return a.size() > b.size(); }

const char* IndexKindText(uint32_t indexId) {
  switch (indexId) {
    case 0: return "IAM Page";
    case 1: return "Clustered Index";
    case 255: return "Text/Image Data";
    default: return "Nonclustered Index";
  }
}

// ---- reading the layout --------------------------------------------------------------

int32_t ODBCClient::LoadTableLayout(const wchar* server, const wchar* database, const wchar* table,
                                    const wchar* user, const wchar* password) {
  // The order of the steps matters: the detection sets the version flags tested below, and
  // ReadIndexKeys marks entries that ReadColumns must already have put in the list.
  if (Connect(server, database, user, password, 0) != status::kOk) return status::kSqlDiagUnreadable;
  if (DetectVersion() != status::kOk) return status::kSqlDiagUnreadable;
  wstr name = text::FromPtr(table);
  if (isSps2010 || isSps2013) {
    // Later versions keep these tables as AllWebs and AllSites, with views of
    // the old names.
    if (text::EqualsI(name, u"Webs") && CheckTableIndexes(name.c_str()) != status::kOk) name = u"AllWebs";
    // Any failure of CheckTableIndexes, not just a count of zero, switches the name. The chosen
    // name then goes to all three readers, so the table name stored with the columns is the one
    // ReadIndexKeys looks for.
    if (text::EqualsI(name, u"Sites") && CheckTableIndexes(name.c_str()) != status::kOk) name = u"AllSites";
  }
  if (ReadColumns(name.c_str()) != status::kOk) return status::kSqlDiagUnreadable;
  if (ReadIndexes(name.c_str()) != status::kOk) return status::kSqlDiagUnreadable;
  return ReadIndexKeys(name.c_str());
}

int32_t ODBCClient::CheckTableIndexes(const wchar* table) {
  wchar query[kStatementChars];
  int32_t s = LayoutQuery(query, SqlTemplates::kTableIndexCount, table);
  if (s != status::kOk) return s;
  Statement st(*this);
  s = st.Run(query);
  if (s != status::kOk) return s;
  // An empty result without an error leaves the status at 0, which would pass for success, so the
  // error code takes its place.
  if (st.Fetch() != FetchResult::kRow) return st.status() ? st.status() : status::kSqlDiagUnreadable;
  return ReadInt(st, 1) > 0 ? status::kOk : status::kSqlDiagUnreadable;
}

int32_t ODBCClient::ReadColumns(const wchar* table) {
  wchar query[kStatementChars];
  int32_t s = LayoutQuery(query, SqlTemplates::kTableColumnsSparse, table);
  if (s != status::kOk) return s;
  Statement st(*this);
  if (!st.ok()) return st.status();
  bool sparse = true;
  if (st.Execute(query) != status::kOk) {
    // A server without sys.columns.is_sparse.
    sparse = false;
    s = SqlTemplates::Format(query, kStatementChars, SqlTemplates::kTableColumns, table);
    if (s == status::kOk) s = st.Execute(query);
    if (s != status::kOk) return s;
  }
  hasVariableColumns = 0;
  // Rows go behind whatever the list already holds, and keeping the tail saves a walk through the
  // list for each row.
  ColumnLayout** tail = TailOf(&columns);
  uint32_t position = 0;
  FetchResult r;
  while ((r = st.Fetch()) == FetchResult::kRow) {
    ++position;
    auto* c = new (std::nothrow) ColumnLayout();
    if (!c) continue;
    c->columnId = ReadInt(st, 1);
    // The buffer starts out filled with NULs, so a read that writes nothing gives an empty name.
    wstr name(kTextChars, u'\0');
    st.GetText(2, name.data(), kTextChars);
    c->columnName = wview(name.data(), text::LengthBounded(name.data(), kTextChars));
    c->inRowOffset = ReadInt(st, 4);
    c->status = ReadInt(st, 5);
    c->type = ReadInt(st, 6);
    c->nullable = ReadInt(st, 7);
    c->length = ReadInt(st, 8);
    c->storedOffset = ReadInt(st, 9);
    c->typeId = ReadInt(st, 10);
    c->computed = ReadInt(st, 11);
    // Column 12 is read only when the first statement succeeded; after the fallback every column
    // counts as not sparse.
    c->sparse = sparse ? ReadInt(st, 12) : 0;
    c->tableName = wview(table, text::LengthBounded(table, kTextChars));
    // This is the row number within this table, from 1, and not the place in the list, which may
    // begin with other tables' columns.
    c->order = position;
    // A negative offset marks a variable-length column, the same convention AssignColumnOffsets
    // follows.
    if (c->inRowOffset < 0) hasVariableColumns = 1;
    *tail = c;
    tail = &c->next;
  }
  // The loop ends both at the last row and on an error, and `r` tells them apart. After an error
  // the columns read so far stay in the list.
  return r == FetchResult::kError ? st.status() : status::kOk;
}

int32_t ODBCClient::ReadIndexes(const wchar* table) {
  wchar query[kStatementChars];
  int32_t s = LayoutQuery(query, SqlTemplates::kTableIndexes, table);
  if (s != status::kOk) return s;
  Statement st(*this);
  s = st.Run(query);
  if (s != status::kOk) return s;
  IndexLayout** tail = TailOf(&indexes);
  FetchResult r;
  while ((r = st.Fetch()) == FetchResult::kRow) {
    auto* x = new (std::nothrow) IndexLayout();
    if (!x) continue;
    ReadPagePointer(*this, st, 1, &x->firstIamFile, &x->firstIamPage);
    ReadPagePointer(*this, st, 2, &x->firstFile, &x->firstPage);
    ReadPagePointer(*this, st, 3, &x->rootFile, &x->rootPage);
    x->indexId = ReadInt(st, 4);
    x->dataPages = ReadInt(st, 5);
    x->fileGroupId = ReadInt(st, 6);
    // The copy stops one byte short of the field, so the last byte keeps the value the new entry
    // was created with.
    std::strncpy(x->kind, IndexKindText(x->indexId), sizeof x->kind - 1);
    CopyName(x->tableName, table);
    *tail = x;
    tail = &x->next;
  }
  return r == FetchResult::kError ? st.status() : status::kOk;
}

int32_t ODBCClient::ReadIndexKeys(const wchar* table) {
  wchar query[kStatementChars];
  int32_t s = LayoutQuery(query, SqlTemplates::kTableKeyColumns, table);
  if (s != status::kOk) return s;
  Statement st(*this);
  s = st.Run(query);
  if (s != status::kOk) return s;
  wview name = TableView(table);
  FetchResult r;
  while ((r = st.Fetch()) == FetchResult::kRow) {
    uint32_t columnId = ReadInt(st, 3);
    uint32_t keyNumber = ReadInt(st, 4);
    // Only this table's columns: a client may hold the layouts of several.
    for (ColumnLayout* c = columns; c; c = c->next) {
      // The name comparison is exact, so `table` must be spelled as it was for ReadColumns. If
      // several rows name the same column, the last one decides its key number.
      if (c->columnId == columnId && name == c->tableName) c->keyIndex = keyNumber;
    }
  }
  return r == FetchResult::kError ? st.status() : status::kOk;
}

// ---- list operations -------------------------------------------------------------------

void LayoutClient::CopyColumnLayout(uint32_t newId, const ColumnLayout* source, ColumnLayout* target) {
  // The `next` link is not copied, so the target keeps its own place in its list.
  if (!source || !target) return;
  target->columnId = newId;
  target->order = source->order;
  target->inRowOffset = source->inRowOffset;
  target->storedOffset = source->storedOffset;
  target->status = source->status;
  target->typeId = source->typeId;
  target->type = source->type;
  target->nullable = source->nullable;
  target->length = source->length;
  target->keyIndex = source->keyIndex;
  target->leafBitPosition = source->leafBitPosition;
  target->internalBitPosition = source->internalBitPosition;
  target->leafNullBit = source->leafNullBit;
  target->internalNullBit = source->internalNullBit;
  target->computed = source->computed;
  target->sparse = source->sparse;
  target->columnName = source->columnName;
  target->tableName = source->tableName;
}

// The source stays with its own list, and on failure the target list is unchanged. Callers raise
// their id only after success, which keeps the new ids without gaps.
int32_t LayoutClient::AppendColumnLayoutCopy(uint32_t newId, const ColumnLayout* source, ColumnLayout** listHead) {
  if (!source || !listHead) return status::kSqlDiagUnreadable;
  auto* c = new (std::nothrow) ColumnLayout();
  if (!c) return status::kSqlDiagUnreadable;
  CopyColumnLayout(newId, source, c);
  *TailOf(listHead) = c;
  return status::kOk;
}

// Ordinals start at 1. A column outside the key has keyIndex 0, so an ordinal of 0 would match the
// first such column.
int32_t ODBCClient::AppendKeyColumn(uint32_t newId, uint32_t keyOrdinal, ColumnLayout** listHead) {
  for (const ColumnLayout* c = columns; c; c = c->next) {
    if (c->keyIndex == keyOrdinal) return AppendColumnLayoutCopy(newId, c, listHead);
  }
  return status::kSqlDiagUnreadable;
}

uint32_t ODBCClient::CountKeyColumns() const {
  uint32_t n = 0;
  for (const ColumnLayout* c = columns; c; c = c->next) n += c->keyIndex != 0;
  return n;
}

// Rebuilds the list as key columns in key order, then the other stored columns in their old order,
// numbered from 1. With A (no key), B (key 2), C (key 1) and D (no key, storedOffset 0), the
// result is C=1, B=2, A=3, and D is dropped. From then on columnId is the new number and not the
// server's, so ReadIndexKeys has to run earlier.
int32_t ODBCClient::ReorderKeyColumnsFirst(uint8_t enable) {
  if (!enable) return AssignColumnOffsets();
  ColumnLayout* list = nullptr;
  uint32_t id = 1;
  const uint32_t keys = CountKeyColumns();
  for (uint32_t k = 1; k <= keys; ++k) {
    if (AppendKeyColumn(id, k, &list) == status::kOk) ++id;
  }
  int32_t result = status::kOk;
  for (const ColumnLayout* c = columns; c; c = c->next) {
    // Key columns were copied by the loop above, whatever their storedOffset; taking them again
    // would duplicate them.
    if (c->keyIndex != 0 || c->storedOffset == 0) continue;
    result = AppendColumnLayoutCopy(id, c, &list);
    if (result == status::kOk) ++id;
  }
  ReplaceColumns(*this, list);
  // The copies still carry the offsets of the old order, so they are worked out again for the new
  // one.
  AssignColumnOffsets();
  return result;
}

// Works like ReorderKeyColumnsFirst but keeps the list order. Here a key column with storedOffset
// 0 is dropped too.
int32_t ODBCClient::KeepStoredColumns(uint8_t enable) {
  if (!enable) return AssignColumnOffsets();
  ColumnLayout* list = nullptr;
  uint32_t id = 1;
  int32_t result = status::kOk;
  for (const ColumnLayout* c = columns; c; c = c->next) {
    if (c->storedOffset == 0) continue;
    result = AppendColumnLayoutCopy(id, c, &list);
    if (result == status::kOk) ++id;
  }
  ReplaceColumns(*this, list);
  AssignColumnOffsets();
  return result;
}

// Walks the list once, so the offsets depend on its order. For int (4 bytes), bit, bit, nvarchar,
// datetime (8 bytes), all stored, the offsets are 4, 8, 8, -1 and 9: the bits share byte 8, and
// the nvarchar takes no fixed space.
int32_t ODBCClient::AssignColumnOffsets() {
  int32_t variableSlot = -1;
  uint32_t running = 0;
  bool firstFixed = true;
  uint32_t bitsInGroup = 0;
  uint32_t groupOffset = 0;
  for (ColumnLayout* c = columns; c; c = c->next) {
    if (IsVariableLengthType(c->typeId)) {
      c->inRowOffset = variableSlot--;
      hasVariableColumns = 1;
    } else if (firstFixed) {
      firstFixed = false;
      c->inRowOffset = kRecordHeaderBytes;
      running = kRecordHeaderBytes + c->length;
    } else if (c->storedOffset != 0) {
      // A later fixed-length column with storedOffset 0 does not get here: it keeps its old
      // inRowOffset and takes no space.
      if (c->typeId == sqltype::kBit) {
        // A group stays open across other columns, so a bit that follows a datetime can still fall
        // in an earlier byte. Only the bit that opens a group moves `running`.
        if (bitsInGroup == 0) {
          groupOffset = running;
          running += c->length;
        }
        c->inRowOffset = static_cast<int32_t>(groupOffset);
        // After the eighth bit the count returns to 0, so a ninth opens a new group at the current
        // end of the fixed data.
        if (++bitsInGroup == kBitsPerGroup) bitsInGroup = 0;
      } else {
        c->inRowOffset = static_cast<int32_t>(running);
        running += c->length;
      }
    }
  }
  return status::kOk;
}

int32_t ODBCClient::ClearColumnValues() {
  for (ColumnLayout* c = columns; c; c = c->next) ClearColumnValue(*c);
  return status::kOk;
}

}  // namespace sqlclient
