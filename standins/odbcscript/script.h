#pragma once
// The script of the scripted ODBC driver: rules that answer connections and
// statements. The format is described in docs/ARCHITECTURE.md ("Scripted ODBC
// driver"); this header is its model, script.cpp its one parser.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wtext.h"

namespace odbcscript {

// One diagnostic record as the driver posts it.
struct Diag {
  wstr state;        // five characters
  int32_t native = 0;
  wstr message;
};

// The SQL type of a scripted column.
enum class ColType { Int, SmallInt, TinyInt, BigInt, Bit, Float, NVarChar, VarChar, VarBinary, DateTime, Guid };

struct Value {
  enum class Kind { Null, Int, Float, Text, Bytes, Timestamp };
  Kind kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  wstr text;                   // NVarChar, VarChar (its UTF-16 form), Guid
  std::vector<uint8_t> bytes;  // VarBinary
  SQL_TIMESTAMP_STRUCT ts{};
};

struct Column {
  wstr name;
  ColType type = ColType::Int;
};

struct FetchError {
  int64_t row = 0;  // 1-based row whose fetch fails
  Diag diag;
};

// One result of a statement: a row set, a row count, a failure or "no data".
struct Item {
  enum class Kind { RowSet, RowCount, Failure, NoData, Info };
  Kind kind = Kind::RowSet;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<FetchError> fetchErrors;
  int64_t rowCount = -1;
  std::vector<Diag> diags;  // records posted with the item (warnings, or the failure)
};

// A condition on one bound parameter: its rendered value must equal `value`
// (a null value when `isNull`).
struct ParamCondition {
  int number = 0;
  bool isNull = false;
  wstr value;
};

// A value the driver writes into an output or input-output parameter when
// the statement has executed.
struct OutputValue {
  int number = 0;
  ColType type = ColType::Int;
  Value value;
};

struct PutError {
  int chunk = 0;  // 1-based SQLPutData call of the execution
  Diag diag;
};

struct Rule {
  enum class Kind { Connect, Statement };
  Kind kind = Kind::Statement;
  int line = 0;                      // where the rule starts in the script
  std::vector<wstr> fragments;       // every fragment must occur (ASCII case-insensitive)
  std::vector<wstr> absent;          // no such fragment may occur
  std::vector<ParamCondition> params;
  int64_t times = -1;                // uses left; -1 = any number
  std::vector<Item> items;
  std::vector<PutError> putErrors;
  std::vector<OutputValue> outputs;
};

// An attribute refused by the driver: SQLSetConnectAttr, SQLGetConnectAttr or
// SQLSetStmtAttr of that attribute fails with HY092.
struct Refusal {
  enum class Call { SetConnAttr, GetConnAttr, SetStmtAttr };
  Call call = Call::SetConnAttr;
  int32_t attribute = 0;
};

struct Script {
  std::vector<Rule> rules;
  std::vector<Refusal> refusals;
  bool hashChunks = false;  // "chunks hashed": put events carry length and hash, not the bytes
};

// Parses a script (UTF-8). On failure returns false and sets `error` to a
// message naming the line.
bool ParseScript(const std::string& textUtf8, Script& out, std::string& error);

// Parses one value of a column type from a script word; false when the word
// does not fit the type.
bool ParseValue(ColType type, const wstr& word, bool quoted, Value& out);

// SQL type code of a column type.
SQLSMALLINT SqlTypeOf(ColType t);
// Default C type of a column type (for SQL_C_DEFAULT).
SQLSMALLINT DefaultCTypeOf(ColType t);
// Column size reported by SQLDescribeCol.
SQLULEN ColumnSizeOf(ColType t);

// ASCII case-insensitive search.
bool ContainsI(const wstr& hay, const wstr& needle);

}  // namespace odbcscript
