// The statement pattern, the column and parameter wrappers, the diagnostics
// logger and the writing blob stream (data at execution).

#include <climits>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"

namespace sqlclient {

namespace {

// Native error number that LogSqlDiagnostics turns into status::kSqlDuplicateKey, so that callers
// can tell a key clash from other failures.
constexpr int32_t kDuplicateKeyNative = 2627;
// Five SQLSTATE characters and the terminator.
constexpr SQLSMALLINT kStateChars = 6;
// A message of more than 512 characters is cut; the driver then answers SQL_SUCCESS_WITH_INFO,
// which still counts as a record read.
constexpr SQLSMALLINT kMessageChars = 513;

SQLWCHAR* SqlW(wchar* p) { return reinterpret_cast<SQLWCHAR*>(p); }
// ODBC prototypes take non-const text pointers even for input, hence the const_cast.
SQLWCHAR* SqlW(const wchar* p) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(p)); }

// A 64-bit length as the caller's 32-bit indicator: lengths beyond 32 bits are
// held at INT32_MAX, so that no length ever reads as SQL_NULL_DATA.
int32_t NarrowIndicator(SQLLEN v) {
  // A plain cast would wrap: 4294967295 would become -1, which is SQL_NULL_DATA.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- wrappers -------------------------------------------------------------------

SQLRETURN ODBCClient::GetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT bufferType, SQLPOINTER buffer,
                              SQLLEN bufferLength, int32_t* indicator) {
  // SQLGetData writes a full SQLLEN, which can be wider than the caller's int32_t, so it gets a
  // local. Starting from the caller's value keeps that value when the driver writes none.
  SQLLEN wide = indicator ? *indicator : 0;
  SQLRETURN rc = SQLGetData(statement, column, bufferType, buffer, bufferLength, &wide);
  if (indicator) *indicator = NarrowIndicator(wide);
  return rc;
}

SQLRETURN ODBCClient::BindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT ioType,
                                    SQLSMALLINT bufferType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                    SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return SQLBindParameter(statement, number, ioType, bufferType, sqlType, columnSize, digits, value, bufferLength,
                          indicator);
}

// ---- diagnostics ----------------------------------------------------------------

int32_t ODBCClient::LogSqlDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  // Stays the answer when no record can be read, so a failed call is reported as a failure even
  // without diagnostics.
  int32_t result = status::kSqlDiagUnreadable;
  // ODBC numbers diagnostic records from 1 and takes the number as a SQLSMALLINT, hence the upper
  // bound; normally SQL_NO_DATA ends the loop after the last record.
  for (int record = 1; record <= SHRT_MAX; ++record) {
    wchar state[kStateChars] = {};
    wchar message[kMessageChars] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, static_cast<SQLSMALLINT>(record), SqlW(state), &native, SqlW(message), kMessageChars, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    QD_Zprintf_2(__FILE__, 0, "SQLSTATE(%ls) - Native Error(%ld)\nMessage: %ls\n", state, static_cast<int32_t>(native),
                 message);
    // Only the first record is kept for callers; later ones go to the log alone. With no record at
    // all, lastDiagnostic keeps its earlier text.
    if (record == 1) {
      lastDiagnostic = text::FormatW(u"SQLSTATE(%s) - Native Error(%d): %s", state, static_cast<int32_t>(native),
                                     message);
    }
    // One match in any record decides the result, since later records don't reset it.
    if (native == kDuplicateKeyNative) result = status::kSqlDuplicateKey;
  }
  return result;
}

// ---- the statement pattern --------------------------------------------------------

Statement::Statement(ODBCClient& client) : client_(client) {
  SQLHSTMT h = nullptr;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, client_.hdbc, &h);
  if (SQL_SUCCEEDED(rc) && h) {
    handle_ = h;
  } else {
    // No statement handle exists to ask, so the diagnostics come from the connection. The status
    // kept here is what the bind calls, Execute and Run then return.
    Fail(SQL_HANDLE_DBC, client_.hdbc);
  }
}

Statement::~Statement() {
  if (handle_) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

int32_t Statement::Fail(SQLSMALLINT handleType, SQLHANDLE handle) {
  int32_t s = client_.LogSqlDiagnostics(handleType, handle);
  // The first failure sticks in status_, while the caller gets the code of the current one.
  if (status_ == 0) status_ = s;
  return s;
}

int32_t Statement::BindText(SQLUSMALLINT number, const wstr& value) {
  if (!handle_) return status_;
  // ODBC stores the address and reads the text at execution, so a copy is kept in the statement
  // and the caller's string may change or go away after the bind.
  const wstr& kept = boundTexts_.emplace_back(value);
  // Drivers reject a column size of 0 for character types, so an empty text is declared with size
  // 1. "abc" gives size 3 and a buffer of 8 bytes, terminator included. The null indicator makes
  // the driver read up to the terminator.
  SQLULEN size = kept.empty() ? 1 : kept.size();
  SQLRETURN rc = client_.BindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WCHAR, size, 0,
                                       SqlW(kept.c_str()), static_cast<SQLLEN>((kept.size() + 1) * sizeof(wchar)),
                                       nullptr);
  return SQL_SUCCEEDED(rc) ? 0 : Fail(SQL_HANDLE_STMT, handle_);
}

int32_t Statement::BindInt32(SQLUSMALLINT number, int32_t value) {
  if (!handle_) return status_;
  // Bound by address like the texts, so the number must outlive this call.
  int32_t& kept = boundNumbers_.emplace_back(value);
  SQLRETURN rc = client_.BindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &kept, 0,
                                       nullptr);
  return SQL_SUCCEEDED(rc) ? 0 : Fail(SQL_HANDLE_STMT, handle_);
}

int32_t Statement::Execute(const wchar* statementText) {
  if (!handle_) return status_;
  SQLRETURN rc = SQLExecDirectW(handle_, SqlW(statementText), SQL_NTS);
  // Other codes pass as success: SQL_NO_DATA when an update or delete touched no row, and
  // SQL_NEED_DATA when a stream parameter still waits for its bytes through NextParamData.
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return Fail(SQL_HANDLE_STMT, handle_);
  return 0;
}

FetchResult Statement::Fetch() {
  if (!handle_) return FetchResult::kError;
  SQLRETURN rc = SQLFetch(handle_);
  if (SQL_SUCCEEDED(rc)) return FetchResult::kRow;
  if (rc == SQL_NO_DATA) return FetchResult::kEnd;
  Fail(SQL_HANDLE_STMT, handle_);
  return FetchResult::kError;
}

SQLRETURN Statement::GetText(SQLUSMALLINT column, wchar* buffer, size_t capChars, int32_t* indicator) {
  if (!buffer || capChars == 0) return SQL_ERROR;
  buffer[0] = 0;
  int32_t ind = 0;
  SQLLEN bytes = static_cast<SQLLEN>(capChars * sizeof(wchar));
  SQLRETURN rc = client_.GetData(handle_, column, SQL_C_WCHAR, buffer, bytes, &ind);
  // A NULL column or a failed read gives an empty text; the indicator and return code tell the two
  // apart. A text that is too long is cut: 64 characters of room hold 63 and the terminator.
  if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) buffer[0] = 0;
  buffer[capChars - 1] = 0;
  if (indicator) *indicator = ind;
  return rc;
}

SQLRETURN Statement::GetInt32(SQLUSMALLINT column, int32_t* value, int32_t* indicator) {
  if (!value) return SQL_ERROR;
  int32_t ind = 0;
  SQLRETURN rc = client_.GetData(handle_, column, SQL_C_SLONG, value, sizeof *value, &ind);
  // NULL shows only here, as SQL_NULL_DATA; the return code is a success.
  if (indicator) *indicator = ind;
  return rc;
}

int32_t Statement::Run(const wchar* statementText, std::initializer_list<const wstr*> values) {
  if (!handle_) return status_;
  SQLUSMALLINT number = 0;
  // Values bind to parameters 1, 2, ... in list order, and the first failed bind returns before
  // anything executes. The pointers must not be null.
  for (const wstr* v : values) {
    if (int32_t s = BindText(++number, *v)) return s;
  }
  return Execute(statementText);
}

wstr Statement::GetString(SQLUSMALLINT column, size_t capChars) {
  if (capChars == 0) return wstr();
  wstr buffer(capChars, u'\0');
  GetText(column, buffer.data(), capChars);
  // Cuts the buffer at the terminator, so at most capChars - 1 characters return. NULL, a failed
  // read and an empty column all give an empty string.
  buffer.resize(text::Length(buffer.c_str()));
  return buffer;
}

// ---- the writing blob stream --------------------------------------------------------

SQLRETURN ODBCClient::BindStreamParameter(SQLHSTMT statement, SQLUSMALLINT number, uint64_t totalLength,
                                          SQLLEN* indicator) {
  // The driver reads the indicator at execution, so the caller's variable must live until then.
  if (indicator) *indicator = kDataAtExec;
  // SQLParamData hands this pointer back to identify the parameter that wants data, and
  // NextParamData stores it in paramToken.
  SQLPOINTER token = (isSps2010 || isSps2013) ? static_cast<SQLPOINTER>(&paramToken) : nullptr;
  return BindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                       static_cast<SQLULEN>(totalLength), 0, token, 0, indicator);
}

int32_t ODBCClient::OpenBlobStream(Statement& statement, int64_t totalLength) {
  if (!blobStream) {
    blobStream = new (std::nothrow) BlobStreamState();
    if (!blobStream) return status::kSqlDiagUnreadable;
  }
  // The stream takes over the handle together with the bound texts, whose addresses the handle
  // still uses while data is sent.
  blobStream->statement = statement.Release(&blobStream->boundTexts);
  blobStream->direction = 0;
  blobStream->remaining = totalLength;
  writing = 1;
  return status::kOk;
}

int32_t ODBCClient::NextParamData() {
  if (!blobStream || !blobStream->statement) {
    QD_Zprintf_2(__FILE__, 0, "Unable to change parameter.");
    return status::kSqlDiagUnreadable;
  }
  // Called before the first chunk it selects the parameter to fill; called after the last chunk it
  // ends the data and lets the statement run. Hence both SQL_NEED_DATA and success are fine.
  SQLRETURN rc = SQLParamData(blobStream->statement, &paramToken);
  if (rc == SQL_NEED_DATA || SQL_SUCCEEDED(rc)) return status::kOk;
  return LogSqlDiagnostics(SQL_HANDLE_STMT, blobStream->statement);
}

int32_t ODBCClient::TransferBlobData(const void* buffer, uint32_t* length) {
  if (!length) {
    QD_Zprintf_2(__FILE__, 0, "Buffer lenght was null.");
    return status::kSqlDiagUnreadable;
  }
  if (!blobStream || !blobStream->statement || !writing) return status::kSqlDiagUnreadable;
  SQLRETURN rc = SQLPutData(blobStream->statement, const_cast<void*>(buffer), static_cast<SQLLEN>(*length));
  if (!SQL_SUCCEEDED(rc)) return LogSqlDiagnostics(SQL_HANDLE_STMT, blobStream->statement);
  // Counts down what is left: 1000 announced and 400 sent leaves 600.
  blobStream->remaining -= *length;
  return status::kOk;
}

int32_t ODBCClient::EndBlobStream() {
  if (!blobStream || !writing) return status::kSqlDiagUnreadable;
  SQLHSTMT s = blobStream->statement;
  // A stream already finished has no statement: NextParamData says so.
  int32_t result = NextParamData();
  if (!s) return status::kSqlDiagUnreadable;
  // Consume the results of the whole batch.
  while (SQLMoreResults(s) == SQL_SUCCESS) {
  }
  SQLFreeStmt(s, SQL_UNBIND);
  SQLFreeStmt(s, SQL_CLOSE);
  // A failed free is logged but does not change the result, which is that of the closing
  // NextParamData.
  if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, s))) LogSqlDiagnostics(SQL_HANDLE_STMT, s);
  // With no statement, further transfers are refused until OpenBlobStream supplies a new one.
  blobStream->statement = nullptr;
  blobStream->column = 0xFFFF;
  blobStream->bufferType = 0xFFFF;
  blobStream->direction = 0;
  blobStream->remaining = -1;
  // Cleared only after the handle is freed, because its parameters point into these texts.
  blobStream->boundTexts.clear();
  paramToken = nullptr;
  return result;
}

int32_t ODBCClient::FinishEmptyBlobStream() {
  static const uint8_t kNoBytes = 0;
  uint32_t none = 0;
  // Even an empty value needs the full sequence: select the parameter, put zero bytes, finish. A
  // failure in the first two steps returns with the stream still open.
  if (int32_t s = NextParamData()) return s;
  if (int32_t s = TransferBlobData(&kNoBytes, &none)) return s;
  return EndBlobStream();
}

void ODBCClient::AbandonBlobStream() {
  ReleaseBlobStream();
  // Makes TransferBlobData and EndBlobStream refuse until a stream is opened again.
  writing = 0;
  paramToken = nullptr;
}

}  // namespace sqlclient
