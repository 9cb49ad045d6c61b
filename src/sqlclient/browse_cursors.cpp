// The kept scroll cursors (document, version, list item) and the list tree.
// Each cursor is a keyset-driven statement named "C1" on the client's
// connection, kept open between calls. Fetch errors are reported as errors,
// never as the end of the rows, so an enumeration that loses its connection
// fails instead of looking complete.
#include "sqlclient/browse_cursors.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr wchar kItemConditions[] =
    u" AND tp_ContentType not like 'Folder' AND tp_dirName like ? escape '!' AND tp_DeleteTransactionId = 0x "
    u"order by tp_LeafName, tp_UIVersion DESC";

constexpr size_t kItemIdChars = 20;        // tp_ID: up to 19 characters
constexpr size_t kItemValueChars = 8192;   // a name column: 16,384-byte buffer
constexpr SQLLEN kThreadIndexBytes = 512;
constexpr SQLLEN kReplyThreadIndexBytes = 23;  // a thread's first message has 22
constexpr size_t kReplyOrderingChars = 14;     // SharePoint 2003: longer orderings are replies
constexpr uint32_t kDefaultUiVersion = 512;

SQLWCHAR* SqlW(const wchar* p) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(p)); }

// ---- reading columns of a kept cursor ----------------------------------------------

// A wide-text column into `field` of `chars` characters, read with a buffer of
// at most `bufferBytes`. NULL reads as empty text; a failed read leaves the
// field as it was.
void ReadText(ODBCClient& c, SQLHSTMT h, SQLUSMALLINT column, wchar* field, size_t chars, size_t bufferBytes) {
  size_t bytes = chars * sizeof(wchar);
  if (bufferBytes < bytes) bytes = bufferBytes;
  int32_t ind = 0;
  SQLRETURN rc = c.GetData(h, column, SQL_C_WCHAR, field, static_cast<SQLLEN>(bytes), &ind);
  if (!SQL_SUCCEEDED(rc)) return;
  if (ind == SQL_NULL_DATA) field[0] = 0;
  field[bytes / sizeof(wchar) - 1] = 0;
}

template <size_t N>
void ReadText(ODBCClient& c, SQLHSTMT h, SQLUSMALLINT column, wchar (&field)[N], size_t bufferBytes) {
  ReadText(c, h, column, field, N, bufferBytes);
}

wstr ReadString(ODBCClient& c, SQLHSTMT h, SQLUSMALLINT column, size_t chars) {
  wstr buffer(chars, u'\0');
  ReadText(c, h, column, buffer.data(), chars, chars * sizeof(wchar));
  buffer.resize(text::LengthBounded(buffer.c_str(), chars));
  return buffer;
}

// An integer column (32 or 16 bits); NULL reads as 0; false, the value as it
// was, when it cannot be read.
template <typename T>
bool ReadInt(ODBCClient& c, SQLHSTMT h, SQLUSMALLINT column, T& value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 2);
  constexpr SQLSMALLINT type = sizeof(T) == 4 ? SQL_C_SLONG : SQL_C_SSHORT;
  T v{};
  int32_t ind = 0;
  if (!SQL_SUCCEEDED(c.GetData(h, column, type, &v, sizeof v, &ind))) return false;
  value = ind == SQL_NULL_DATA ? T{} : v;
  return true;
}

void ReadTimestamp(ODBCClient& c, SQLHSTMT h, SQLUSMALLINT column, SQL_TIMESTAMP_STRUCT& value) {
  SQL_TIMESTAMP_STRUCT v{};
  int32_t ind = 0;
  if (!SQL_SUCCEEDED(c.GetData(h, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind))) return;
  if (ind != SQL_NULL_DATA) value = v;
}

// ---- opening, fetching and closing -----------------------------------------------------

// Allocates a keyset cursor named "C1", binds the texts to markers 1, 2, ...
// and executes `sql`. Once allocated the handle is the cursor's and the
// cursor counts as open, also when the execution fails.
int32_t OpenCursor(ODBCClient& c, SQLHSTMT& cursor, uint8_t& openFlag, const wchar* sql,
                   std::initializer_list<const wstr*> values) {
  Statement st(c);
  if (!st.ok()) return st.status();
  SQLHSTMT h = st.handle();
  openFlag = 1;
  SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
  SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
  // A second "C1" on the connection is refused (3C000); the cursor works
  // without the name.
  SQLSetCursorNameW(h, SqlW(kCursorName), SQL_NTS);
  int32_t result = 0;
  SQLUSMALLINT number = 0;
  for (const wstr* v : values) {
    result = st.BindText(++number, *v);
    if (result) break;
  }
  if (result == 0) result = st.Execute(sql);
  // The keyset is built at execution; the bound copies go with the statement
  // object, so the cursor keeps no parameter bindings.
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  cursor = st.Release();
  return result;
}

// One fetch by the positioning rule: orientations 5 and 6 re-position at the
// saved row (first, then absolute at that row); others use the cursor's row
// number as the offset.
int32_t FetchAt(ODBCClient& c, SQLHSTMT cursor, uint32_t& rowNumber, SQLSMALLINT orientation) {
  if (!cursor) return status::kSqlDiagUnreadable;
  SQLRETURN rc;
  if (orientation == SQL_FETCH_ABSOLUTE || orientation == SQL_FETCH_RELATIVE) {
    rowNumber = c.savedRow;
    rc = SQLFetchScroll(cursor, SQL_FETCH_FIRST, 0);
    if (rc != SQL_ERROR && rc != SQL_INVALID_HANDLE) {
      rc = SQLFetchScroll(cursor, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(static_cast<int32_t>(rowNumber)));
    }
  } else {
    rc = SQLFetchScroll(cursor, orientation, static_cast<SQLLEN>(static_cast<int32_t>(rowNumber)));
  }
  if (SQL_SUCCEEDED(rc)) return status::kOk;
  if (rc == SQL_NO_DATA) return kFetchNoMoreRows;
  return c.LogSqlDiagnostics(SQL_HANDLE_STMT, cursor);
}

int32_t CloseCursor(SQLHSTMT& cursor, uint8_t& openFlag) {
  if (cursor) {
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    cursor = nullptr;
  }
  openFlag = 0;
  return status::kOk;
}

bool IsRepositioning(SQLSMALLINT orientation) {
  return orientation == SQL_FETCH_ABSOLUTE || orientation == SQL_FETCH_RELATIVE;
}

}  // namespace

wstr EscapeLikePattern(wview folder) {
  wstr out;
  out.reserve(folder.size());
  for (wchar ch : folder) {
    if (ch == u'!' || ch == u'%' || ch == u'_' || ch == u'[') out.push_back(u'!');
    out.push_back(ch);
  }
  return out;
}

// ---- the document cursor ----------------------------------------------------------------

int32_t ODBCClient::OpenDocumentCursor() {
  if (documentCursor) return status::kOk;
  const wchar* versionColumn = (isSps2010 || isSps2013) ? u"ETagVersion" : u"version";
  const wchar* extra = u"";
  const wchar* table = u"AllDocs";
  const wchar* index = u"AllDocs_PK";
  if (isSps2013 || isSps2010) {
    extra = u", DocFlags, IsCurrentVersion, Level, ISNULL(DeleteTransactionId,0x00000000), ParentId";
    index = u"AllDocs_ParentId";
  } else if (isSps2003) {
    table = u"Docs";
    index = u"Docs_PK";
  } else {
    extra = u", DocFlags, IsCurrentVersion, Level, ISNULL(DeleteTransactionId,0x00000000)";
  }
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kDocumentCursor, versionColumn, extra,
                                       table, index)) {
    return s;
  }
  return OpenCursor(*this, documentCursor, documentCursorOpen, sql, {});
}

int32_t ODBCClient::FetchDocumentRow(DocumentCursorRow& row, SQLSMALLINT orientation) {
  if (!documentCursor) return status::kSqlDiagUnreadable;
  row.leafName[0] = 0;
  row.setupPath[0] = 0;
  row.parentId[0] = 0;
  if (int32_t s = FetchAt(*this, documentCursor, documentCursorRow, orientation)) return s;
  SQLHSTMT h = documentCursor;
  constexpr size_t kIdBytes = 128;
  constexpr size_t kTextBytes = 16384;
  ReadInt(*this, h, 1, row.size);
  ReadTimestamp(*this, h, 2, row.timeLastModified);
  ReadText(*this, h, 3, row.id, kIdBytes);
  ReadText(*this, h, 4, row.dirName, kTextBytes);
  ReadText(*this, h, 5, row.leafName, kTextBytes);
  ReadInt(*this, h, 6, row.rawSize);
  ReadText(*this, h, 7, row.setupPath, kTextBytes);
  ReadInt(*this, h, 8, row.zero1);
  ReadInt(*this, h, 9, row.zero2);
  ReadInt(*this, h, 10, row.docLibRowId);
  ReadText(*this, h, 11, row.webId, kIdBytes);
  ReadText(*this, h, 12, row.siteId, kIdBytes);
  ReadText(*this, h, 13, row.listId, kIdBytes);
  ReadText(*this, h, 14, row.emptyText, kTextBytes);
  ReadInt(*this, h, 15, row.zero3);
  ReadInt(*this, h, 16, row.zero4);
  ReadInt(*this, h, 17, row.type);
  ReadInt(*this, h, 18, row.version);
  ReadInt(*this, h, 19, row.uiVersion);
  row.deleteTransactionId[0] = 0;
  if (isSps2003) {
    row.isCurrentVersion = 1;
    return status::kOk;
  }
  ReadInt(*this, h, 20, row.docFlags);
  ReadInt(*this, h, 21, row.isCurrentVersion);
  ReadInt(*this, h, 22, row.level);
  {
    uint8_t binary[sizeof row.deleteTransactionId];
    int32_t ind = 0;
    SQLRETURN rc = GetData(h, 23, SQL_C_BINARY, binary, sizeof binary, &ind);
    if (SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA) {
      size_t n = ind < 0 ? 0 : static_cast<size_t>(ind);
      if (n > sizeof binary) n = sizeof binary;
      std::memcpy(row.deleteTransactionId, binary, n);
    }
  }
  if (isSps2010 || isSps2013) ReadText(*this, h, 24, row.parentId, kIdBytes);
  return status::kOk;
}

int32_t ODBCClient::CloseDocumentCursor() { return CloseCursor(documentCursor, documentCursorOpen); }

// ---- the version cursor -------------------------------------------------------------------

int32_t ODBCClient::OpenVersionCursor(const wstr& documentId) {
  if (versionCursor) return status::kOk;
  const bool sps2003 = SqlTemplates::ByVersion(*this, 1, 0, 0, 0) == 1;
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kVersionCursor,
                                       (isSps2010 || isSps2013) ? u"UIVersion" : u"Version",
                                       sps2003 ? u"DocVersions" : u"AllDocVersions",
                                       sps2003 ? u"DocVersions_PK" : u"AllDocVersions_PK")) {
    return s;
  }
  return OpenCursor(*this, versionCursor, versionCursorOpen, sql, {&documentId});
}

int32_t ODBCClient::FetchVersionRow(uint32_t& version, SQL_TIMESTAMP_STRUCT& timeCreated, uint32_t& size,
                                    SQLSMALLINT orientation) {
  if (!versionCursor) return status::kSqlDiagUnreadable;
  if (int32_t s = FetchAt(*this, versionCursor, versionCursorRow, orientation)) return s;
  ReadInt(*this, versionCursor, 1, version);
  ReadTimestamp(*this, versionCursor, 2, timeCreated);
  ReadInt(*this, versionCursor, 3, size);
  return status::kOk;
}

int32_t ODBCClient::CloseVersionCursor() { return CloseCursor(versionCursor, versionCursorOpen); }

// ---- the list-item cursor -------------------------------------------------------------------

int32_t ODBCClient::OpenItemCursor(const wstr& listId, const wstr& folderPattern, const wstr& /*parentId*/) {
  CloseCursor(itemCursor, itemCursorOpen);
  wchar sql[kStatementChars];
  int32_t formatted;
  wstr pattern;
  if (isSps2003) {
    formatted = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kItemCursor, u", tp_Ordering", u"UserData",
                                     u"UserData_PK", u"");
  } else {
    formatted = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kItemCursor,
                                     u", tp_LeafName, tp_iscurrentVersion, tp_uiversion, tp_ThreadIndex, nvarchar8",
                                     u"AllUserData", u"AllUserData_PK", kItemConditions);
    pattern = EscapeLikePattern(folderPattern);
  }
  if (formatted) return formatted;
  int32_t result = isSps2003 ? OpenCursor(*this, itemCursor, itemCursorOpen, sql, {&listId})
                             : OpenCursor(*this, itemCursor, itemCursorOpen, sql, {&listId, &pattern});
  itemCursorText.clear();
  return result;
}

int32_t ODBCClient::FetchItemRow(wstr& name, SQLSMALLINT orientation, uint16_t serverTemplate,
                                 uint8_t withVersions, wstr* title) {
  const bool repositioned = IsRepositioning(orientation);
  for (;;) {
    if (!itemCursor) return status::kSqlDiagUnreadable;
    int32_t fetched = FetchAt(*this, itemCursor, itemCursorRow, orientation);
    if (fetched == kFetchNoMoreRows) {
      CloseItemCursor();
      return fetched;
    }
    if (fetched) return fetched;
    SQLHSTMT h = itemCursor;

    wstr idColumn = ReadString(*this, h, 1, kItemIdChars);
    wstr idText =
        text::FormatW(u"-%04d", static_cast<int32_t>(text::ParseUL(idColumn.c_str(), nullptr, 10)));

    SQLUSMALLINT valueColumn = 2;
    bool idOnly = false;
    switch (serverTemplate) {
      case 103: case 1100: case 1301: valueColumn = 3; break;
      case 119: valueColumn = 5; break;
      case 140: valueColumn = 9; break;
      case 102: case 207: case 210: case 430: idOnly = true; break;
      case 200: valueColumn = 4; break;
      default: break;
    }
    wstr value = idOnly ? idText : ReadString(*this, h, valueColumn, kItemValueChars);
    if (serverTemplate == 430 && title) *title = ReadString(*this, h, 2, kItemValueChars);

    // Discussion replies are not listed on their own.
    if (serverTemplate == 108 && !repositioned) {
      bool reply = false;
      if (isSps2003) {
        reply = ReadString(*this, h, 5, kItemValueChars).size() > kReplyOrderingChars;
      } else {
        uint8_t threadIndex[kThreadIndexBytes];
        int32_t ind = 0;
        SQLRETURN rc = GetData(h, 8, SQL_C_BINARY, threadIndex, kThreadIndexBytes, &ind);
        reply = SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA && ind >= kReplyThreadIndexBytes;
      }
      if (reply) continue;
    }

    wstr itemName = std::move(value);
    if (serverTemplate != 102 && serverTemplate != 207 && serverTemplate != 119 && serverTemplate != 430) {
      itemName += idText;
    }
    const bool sameItem = text::EqualsI(itemName, itemCursorText);
    itemCursorText = itemName;
    if (isSps2003) {
      name = std::move(itemName);
      return status::kOk;
    }
    int32_t uiVersion = kDefaultUiVersion;
    int32_t ind = 0;
    if (!SQL_SUCCEEDED(GetData(h, 7, SQL_C_SLONG, &uiVersion, sizeof uiVersion, &ind)) || ind == SQL_NULL_DATA) {
      uiVersion = kDefaultUiVersion;
    }
    if (withVersions == 1) {
      uint32_t ui = static_cast<uint32_t>(uiVersion);
      name = itemName + text::FormatW(u":%i.%i", static_cast<int32_t>(UiMajor(ui)), static_cast<int32_t>(UiMinor(ui)));
      return status::kOk;
    }
    // Rows come by leaf name and newest version first: a repeated name is an
    // older version of the item just listed. A re-positioned row is listed as
    // it is, since fetching again would return the same row.
    if (!sameItem || repositioned) {
      name = std::move(itemName);
      return status::kOk;
    }
  }
}

int32_t ODBCClient::CloseItemCursor() { return CloseCursor(itemCursor, itemCursorOpen); }

// ---- the list tree -------------------------------------------------------------------------

namespace {

// Links `node` under the tree's root by its list id; false (not linked) when
// the id is already present.
bool InsertList(ListNode*& root, ListNode* node) {
  ListNode** slot = &root;
  while (*slot) {
    int order = text::CompareI(text::FromPtr(node->listId), text::FromPtr((*slot)->listId));
    if (order == 0) return false;
    slot = order > 0 ? &(*slot)->greater : &(*slot)->lesser;
  }
  *slot = node;
  return true;
}

const ListNode* FindList(const ListNode* node, const wstr& listId) {
  while (node) {
    int order = text::CompareI(listId, text::FromPtr(node->listId));
    if (order == 0) return node;
    node = order > 0 ? node->greater : node->lesser;
  }
  return nullptr;
}

}  // namespace

int32_t ODBCClient::LookupList(const wstr& listId, const wstr& rootFolder, uint32_t& serverTemplate,
                               uint32_t& baseType) {
  if (!listTree) {
    wchar sql[kStatementChars];
    if (SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kAllLists, u"Lists") == 0) {
      Statement st(*this);
      if (st.ok() && st.Execute(sql) == 0) {
        ListNode* tree = nullptr;
        FetchResult r;
        while ((r = st.Fetch()) == FetchResult::kRow) {
          ListNode* node = new (std::nothrow) ListNode();
          if (!node) {
            r = FetchResult::kError;
            break;
          }
          SQLHSTMT h = st.handle();
          ReadText(*this, h, 1, node->listId, 128);
          ReadText(*this, h, 2, node->rootFolder, 128);
          ReadInt(*this, h, 3, node->serverTemplate);
          ReadInt(*this, h, 4, node->baseType);
          if (!InsertList(tree, node)) delete node;
        }
        // A list table read only in part is not kept: the next call reads it again.
        if (r == FetchResult::kEnd) {
          listTree = tree;
        } else {
          FreeListTree(tree);
        }
      }
    }
  }
  serverTemplate = 0;
  const ListNode* node = FindList(listTree, listId);
  if (!node) return 0;
  serverTemplate = node->serverTemplate;
  baseType = node->baseType;
  return text::EqualsI(rootFolder, text::FromPtr(node->rootFolder)) ? 1 : 0;
}

}  // namespace sqlclient
