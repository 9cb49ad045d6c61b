#pragma once
// RestoreStatement: one restore statement on the client's connection, the
// statement pattern of the SQL client (sqlclient::Statement: allocated at
// construction, freed on every path, failures kept as the client's
// diagnostics status) with the bindings the restore statements use.
//
//   LocalStatementText sql;
//   sql.AppendRow(SqlTemplates::kSomeRow, tables.listItems);   // names and numbers only
//   RestoreStatement st(client);
//   st.BindText(1, listId);                                    // every text value a ?
//   return st.Execute(sql);
//
// Bindings, numbered by the order of their `?` markers from 1:
//   - BindText (inherited): input wide text, SQL_WCHAR, column size its
//     length; an empty text is bound with column size 1 and the value "";
//   - BindTextAs: the same with another SQL type and column size (long texts,
//     sql_variant values);
//   - BindBytes, BindTimestamp: binary and timestamp inputs;
//   - BindOutputInt32: an output integer (the return value of a procedure
//     call "{?=call ...}");
//   - BindTextAtExec: a text sent in pieces at execution (SQL_WVARCHAR);
//   - BindBytesAtExec: bytes of any C and SQL type that the statement sends
//     itself at execution, like the texts in pieces (long field texts,
//     properties, views);
//   - BindBlobAtExec: binary content sent at execution (SQL_LONGVARBINARY),
//     whose bytes the write operation supplies later.
// Numbers are never bound: they are part of the text (StatementText).
//
// Execution: only SQL_ERROR (and SQL_INVALID_HANDLE) fails; success with
// information, need-data and no-data are accepted. A refused text (one that
// did not fit its buffer) is not executed. Texts at execution are sent right
// after the execution; a statement with blobs at execution then stays
// waiting for them, and LeavePending hands it to the client's blob stream
// (ODBCClient::TransferBlobData, NextParamData, EndBlobStream). Texts bound
// at execution take lower parameter numbers than the blobs, as the driver
// asks for the parameters in their order.
//
// Kept values: the statement keeps its own copy of every bound value until
// it is freed. A statement left pending keeps only the texts of BindText
// (they move to the blob stream with it): it binds its other texts with
// BindText.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "common/wtext.h"
#include "restoresql/statement_text.h"
#include "sqlclient/odbcclient.h"

namespace restoresql {

class RestoreStatement : public sqlclient::Statement {
 public:
  explicit RestoreStatement(sqlclient::ODBCClient& client) : Statement(client) {}
  ~RestoreStatement();

  int32_t BindTextAs(SQLUSMALLINT number, wview value, SQLSMALLINT sqlType, SQLULEN columnSize);
  // Bytes as `sqlType` (SQL_BINARY by default), column size and length
  // indicator their count.
  int32_t BindBytes(SQLUSMALLINT number, const uint8_t* bytes, size_t count, SQLSMALLINT sqlType = SQL_BINARY);
  // SQL_C_TIMESTAMP to SQL_TIMESTAMP, column size 22.
  int32_t BindTimestamp(SQLUSMALLINT number, const SQL_TIMESTAMP_STRUCT& value);
  // The statement writes the parameter's value into *target (which must
  // live until the statement has run); its indicator is outputIndicator().
  int32_t BindOutputInt32(SQLUSMALLINT number, int32_t* target);
  int32_t BindTextAtExec(SQLUSMALLINT number, const wstr& value);
  // `count` bytes (copied) sent in one piece at execution as `cType` to
  // `sqlType`; `indicator` is SQL_DATA_AT_EXEC, or SQL_LEN_DATA_AT_EXEC(n)
  // where the length is announced to the driver.
  int32_t BindBytesAtExec(SQLUSMALLINT number, const void* bytes, size_t count, SQLSMALLINT cType,
                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLLEN indicator = SQL_DATA_AT_EXEC);
  // totalLength bytes; *indicator (the client's, alive while the stream
  // is) is set to SQL_DATA_AT_EXEC.
  int32_t BindBlobAtExec(SQLUSMALLINT number, uint64_t totalLength, SQLLEN* indicator);

  // Executes the text: 0, the text's status when it was refused (nothing is
  // executed), or the diagnostics status of the execution or of a text sent
  // at execution.
  int32_t Execute(const StatementText& text);
  // Binds `values` as texts to markers 1, 2, ... and executes.
  int32_t Run(const StatementText& text, std::initializer_list<const wstr*> values = {});
  // Whether the executed statement still waits for its blobs.
  bool WaitingForBlobs() const { return waitingForBlobs_; }
  // Makes the waiting statement the client's blob stream of totalLength
  // bytes: 0, or 0xE00003D8 when the stream state cannot be had.
  int32_t LeavePending(int64_t totalLength);

  SQLLEN outputIndicator(SQLUSMALLINT number) const;
  // The result of the last SQLParamData of the execution (SQL_SUCCESS when
  // none was called).
  SQLRETURN lastParamData() const { return lastParamData_; }
  // The result of SQLExecDirectW (SQL_ERROR before any execution).
  SQLRETURN lastExecute() const { return lastExecute_; }

 private:
  int32_t Bound(SQLRETURN rc);
  int32_t SendPiecesAtExec();
  SQLRETURN ParamData();

  struct AtExecPiece {
    SQLUSMALLINT number;
    std::vector<uint8_t> bytes;
  };
  std::deque<wstr> texts_;  // deques: bound addresses stay put
  std::deque<std::vector<uint8_t>> bytes_;
  std::deque<SQL_TIMESTAMP_STRUCT> timestamps_;
  std::deque<SQLLEN> indicators_;
  std::deque<std::pair<SQLUSMALLINT, SQLLEN*>> outputs_;
  std::deque<AtExecPiece> atExecPieces_;
  size_t blobsAtExec_ = 0;
  bool waitingForBlobs_ = false;
  bool boundPieces_ = false;
  SQLRETURN lastParamData_ = SQL_SUCCESS;
  SQLRETURN lastExecute_ = SQL_ERROR;
};

}  // namespace restoresql
