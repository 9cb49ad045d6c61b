// The restore statement (restore_statement.h).
#include "restoresql/restore_statement.h"

#include <algorithm>
#include <cstdint>

#include "common/status.h"

namespace restoresql {

namespace {

// ODBC declares its input text as non-const. The cast serves only text that the driver reads.
SQLWCHAR* SqlW(const wchar* p) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(p)); }

// The column size of a timestamp parameter: "yyyy-mm-dd hh:mm:ss.fff" and
// two more digits of the fraction.
constexpr SQLULEN kTimestampColumnSize = 22;

}  // namespace

// Cleans up only while this object is still responsible for the statement. After LeavePending
// succeeds the flag is off, and the handle is left open for the stream.
RestoreStatement::~RestoreStatement() {
  if (boundPieces_ && handle()) {
    SQLFreeStmt(handle(), SQL_UNBIND);
    SQLFreeStmt(handle(), SQL_CLOSE);
  }
}

int32_t RestoreStatement::Bound(SQLRETURN rc) {
  return SQL_SUCCEEDED(rc) ? status::kOk : Fail(SQL_HANDLE_STMT, handle());
}

// The driver reads a bound buffer at execution, not here, so the text is copied into a member and
// must keep its address as more are added. With no length pointer ODBC reads up to the terminating
// NUL.
int32_t RestoreStatement::BindTextAs(SQLUSMALLINT number, wview value, SQLSMALLINT sqlType, SQLULEN columnSize) {
  if (!ok()) return status();
  const wstr& kept = texts_.emplace_back(value);
  return Bound(client_.BindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, columnSize, 0,
                                     SqlW(kept.c_str()), SQLLEN((kept.size() + 1) * sizeof(wchar)), nullptr));
}

int32_t RestoreStatement::BindBytes(SQLUSMALLINT number, const uint8_t* bytes, size_t count, SQLSMALLINT sqlType) {
  if (!ok()) return status();
  // A null pointer gives an empty value whatever the count says.
  std::vector<uint8_t>& kept = bytes_.emplace_back(bytes, bytes + (bytes ? count : 0));
  SQLLEN& length = indicators_.emplace_back(SQLLEN(kept.size()));
  // A value of no bytes still needs a buffer: the driver reads none of it.
  if (kept.empty()) kept.reserve(1);
  // The length 0 in the indicator sends an empty value, not NULL. The column size is raised to 1
  // for it.
  return Bound(client_.BindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType,
                                     kept.empty() ? 1 : kept.size(), 0, kept.data(), length, &length));
}

// The structure has a fixed size, so no indicator is needed, but the copy must last until
// execution.
int32_t RestoreStatement::BindTimestamp(SQLUSMALLINT number, const SQL_TIMESTAMP_STRUCT& value) {
  if (!ok()) return status();
  SQL_TIMESTAMP_STRUCT& kept = timestamps_.emplace_back(value);
  return Bound(client_.BindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP,
                                     kTimestampColumnSize, 0, &kept, sizeof kept, nullptr));
}

// The driver writes to `target` when the statement runs, so the caller's variable must live until
// then. The indicator is recorded under its number for outputIndicator.
int32_t RestoreStatement::BindOutputInt32(SQLUSMALLINT number, int32_t* target) {
  if (!ok()) return status();
  if (!target) return status::kBadParameter;
  SQLLEN& indicator = indicators_.emplace_back(SQLLEN(sizeof *target));
  outputs_.emplace_back(number, &indicator);
  return Bound(client_.BindParameter(handle(), number, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, target,
                                     sizeof *target, &indicator));
}

// A number that was never bound as output reads the same as a NULL result.
SQLLEN RestoreStatement::outputIndicator(SQLUSMALLINT number) const {
  for (const auto& [n, indicator] : outputs_) {
    if (n == number) return *indicator;
  }
  return SQL_NULL_DATA;
}

// The terminating NUL is not sent. "abc" goes as 6 bytes with a column size of 3 characters; an
// empty text uses size 1.
int32_t RestoreStatement::BindTextAtExec(SQLUSMALLINT number, const wstr& value) {
  return BindBytesAtExec(number, value.data(), value.size() * sizeof(wchar), SQL_C_WCHAR, SQL_WVARCHAR,
                         value.empty() ? 1 : value.size());
}

int32_t RestoreStatement::BindBytesAtExec(SQLUSMALLINT number, const void* bytes, size_t count, SQLSMALLINT cType,
                                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLLEN indicatorValue) {
  if (!ok()) return status();
  const auto* first = static_cast<const uint8_t*>(bytes);
  // The bytes are copied, so the caller may release them as soon as this returns, although they
  // are sent only during Execute.
  AtExecPiece& kept = atExecPieces_.emplace_back(AtExecPiece{number, {first, first + (first ? count : 0)}});
  SQLLEN& indicator = indicators_.emplace_back(indicatorValue);
  // Set before binding, so the destructor cleans up even if the binding fails.
  boundPieces_ = true;
  // The driver hands the value pointer back from SQLParamData: the
  // parameter's number, or the client's token on SharePoint 2010 and 2013.
  SQLPOINTER token = (client_.isSps2010 || client_.isSps2013)
                         ? static_cast<SQLPOINTER>(&client_.paramToken)
                         : reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kept.number));
  return Bound(client_.BindParameter(handle(), number, SQL_PARAM_INPUT, cType, sqlType, columnSize, 0, token, 0,
                                     &indicator));
}

// No bytes are kept here, only a count that makes Execute stop and wait. Blobs need higher numbers
// than the pieces, because SendPiecesAtExec takes the driver's first requests to be for pieces.
int32_t RestoreStatement::BindBlobAtExec(SQLUSMALLINT number, uint64_t totalLength, SQLLEN* indicator) {
  if (!ok()) return status();
  if (!indicator) return status::kBadParameter;
  boundPieces_ = true;
  ++blobsAtExec_;
  return Bound(client_.BindStreamParameter(handle(), number, totalLength, indicator));
}

int32_t RestoreStatement::Execute(const StatementText& text) {
  if (!text.ok()) return text.status();
  if (!ok()) return status();
  // Clears what an earlier run of the same object left behind.
  waitingForBlobs_ = false;
  lastParamData_ = SQL_SUCCESS;
  SQLRETURN rc = SQLExecDirectW(handle(), SqlW(text.c_str()), SQL_NTS);
  lastExecute_ = rc;
  // Other codes count as success, among them SQL_NO_DATA, which ODBC gives for an update or delete
  // that touched no row. The raw code stays in `lastExecute_`.
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return Fail(SQL_HANDLE_STMT, handle());
  if (rc != SQL_NEED_DATA) return status::kOk;
  return SendPiecesAtExec();
}

SQLRETURN RestoreStatement::ParamData() {
  lastParamData_ = SQLParamData(handle(), &client_.paramToken);
  return lastParamData_;
}

// The pieces bound at execution go first, each in one SQLPutData, in the
// order of their parameter numbers (the order the driver asks for them in);
// with no blob left the statement then runs, else it waits for the write
// operation to supply them.
int32_t RestoreStatement::SendPiecesAtExec() {
  std::vector<const AtExecPiece*> order;
  for (const AtExecPiece& p : atExecPieces_) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(),
                   [](const AtExecPiece* a, const AtExecPiece* b) { return a->number < b->number; });
  for (size_t sent = 0; sent < order.size(); ++sent) {
    SQLRETURN rc = ParamData();
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return Fail(SQL_HANDLE_STMT, handle());
    // The driver asks for nothing more, so the statement has already run.
    if (rc != SQL_NEED_DATA) return status::kOk;
    const AtExecPiece* asked = order[sent];
    // Here the token is the parameter's number, so token 4 selects the piece bound as 4. On 2010
    // and 2013 all pieces share one token, and the sorted position alone tells which is meant.
    if (!(client_.isSps2010 || client_.isSps2013)) {
      for (const AtExecPiece* p : order) {
        if (reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(p->number)) == client_.paramToken) asked = p;
      }
    }
    static uint8_t none = 0;  // a piece of no bytes still needs a pointer
    SQLPOINTER data = asked->bytes.empty() ? &none : const_cast<uint8_t*>(asked->bytes.data());
    rc = SQLPutData(handle(), data, SQLLEN(asked->bytes.size()));
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return Fail(SQL_HANDLE_STMT, handle());
  }
  // The answer is kOk although the statement has not run yet; the caller goes on with
  // LeavePending.
  if (blobsAtExec_ > 0) {
    waitingForBlobs_ = true;
    return status::kOk;
  }
  // This last call tells the driver that all data is there and lets the statement run, so errors
  // from the procedure itself show up here.
  SQLRETURN rc = ParamData();
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return Fail(SQL_HANDLE_STMT, handle());
  return status::kOk;
}

// Binds the values to 1, 2 and so on in list order, so they must follow the order of the "?"
// marks. The pointers must not be null. A text that failed to build is refused before anything is
// bound.
int32_t RestoreStatement::Run(const StatementText& text, std::initializer_list<const wstr*> values) {
  if (!text.ok()) return text.status();
  SQLUSMALLINT number = 0;
  for (const wstr* v : values) {
    if (int32_t s = BindText(++number, *v)) return s;
  }
  return Execute(text);
}

// Valid only after an Execute that stopped to wait for blobs. If the stream cannot be opened, the
// flag stays set and the destructor still closes the statement.
int32_t RestoreStatement::LeavePending(int64_t totalLength) {
  if (!waitingForBlobs_) return status::kSqlDiagUnreadable;
  int32_t s = client_.OpenBlobStream(*this, totalLength);
  if (s == status::kOk) boundPieces_ = false;  // the stream frees the statement
  return s;
}

}  // namespace restoresql
