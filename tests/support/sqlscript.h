#pragma once
// Tests of the SQL client talk to the real unixODBC driver manager and the
// scripted driver of standins/odbcscript. SqlScript builds the driver's script
// (the format is in docs/ARCHITECTURE.md); ScriptedOdbc installs it for one
// test: it registers the driver with the driver manager under the names the
// client asks for, points the driver at the script and its log, and reads the
// log back.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/wtext.h"

namespace sqlclient {
class ODBCClient;
}

namespace testsupport {

// One value of a scripted row, or of a parameter condition.
struct Cell {
  std::string token;  // as it stands in the script
  Cell(const char* utf8);
  Cell(const std::string& utf8);
  Cell(const wstr& text);
  Cell(const char16_t* text);
  Cell(long long number);
  Cell(int number) : Cell(static_cast<long long>(number)) {}
  Cell(std::nullptr_t);
  // A word written as it is (binary 0x..., a date without quotes).
  static Cell Bare(const std::string& word);

 private:
  Cell() = default;
};

class SqlScript {
 public:
  class Rule {
   public:
    Rule& Match(const std::string& fragment);
    Rule& Absent(const std::string& fragment);
    Rule& Param(int number, const Cell& value);
    Rule& Times(int count);
    // A result set: columns "name:type" (int, smallint, tinyint, bigint, bit,
    // float, nvarchar, varchar, varbinary, datetime, uniqueidentifier).
    Rule& Result(std::initializer_list<std::string> columns);
    Rule& Row(std::initializer_list<Cell> values);
    Rule& FetchError(int row, const std::string& state, int32_t native, const std::string& message);
    Rule& RowCount(long long count);
    Rule& Error(const std::string& state, int32_t native, const std::string& message);
    Rule& Info(const std::string& state, int32_t native, const std::string& message);
    Rule& Fail();  // a failure that posts no diagnostic record
    Rule& PutError(int chunk, const std::string& state, int32_t native, const std::string& message);
    Rule& NoData();
    // The value the driver writes into output (or input-output) parameter
    // `number` when the statement has run; `type` is a column type.
    Rule& Output(int number, const std::string& type, const Cell& value);

   private:
    friend class SqlScript;
    explicit Rule(std::string kind) : kind_(std::move(kind)) {}
    std::string kind_;
    std::vector<std::string> lines_;
  };

  Rule& Statement();
  Rule& Connect();
  // The driver logs each streamed chunk as its length and hash only
  // (ChunkHash), for streams too large to log whole.
  SqlScript& HashChunks();
  // Makes the driver refuse an attribute: call is "setconnattr",
  // "getconnattr" or "stmtattr".
  SqlScript& Refuse(const std::string& call, int32_t attribute);
  std::string Text() const;

 private:
  std::vector<std::string> refusals_;
  bool hashChunks_ = false;
  std::deque<Rule> rules_;  // a deque: references to earlier rules stay valid
};

// "#" and the 64-bit FNV-1a hash of the bytes in 16 lower-case hexadecimal
// digits, as the driver logs a chunk of a script with hashed chunks.
std::string ChunkHash(const void* bytes, size_t count);

// A script text as the driver reads it: "quoted" with the driver's escapes.
std::string QuoteForScript(const wstr& text);

// One event of the driver's log, its fields unescaped.
struct DriverEvent {
  std::string name;
  std::vector<wstr> fields;
  std::string Field(size_t i) const;  // UTF-8, empty when absent
};

// One parameter as the driver saw it at execution.
struct LoggedParam {
  int number = 0;
  int io = 0;
  int cType = 0;
  int sqlType = 0;
  long long columnSize = 0;
  int digits = 0;
  long long bufferLength = 0;
  std::string indicator;  // "none" or the number
  std::string kind;       // text, int, binary, null, dae, ...
  wstr value;
};

struct LoggedStatement {
  std::string id;  // the driver's statement number
  wstr text;
  std::vector<LoggedParam> params;
  bool matched = false;
};

class ScriptedOdbc {
 public:
  ScriptedOdbc();
  ~ScriptedOdbc();
  ScriptedOdbc(const ScriptedOdbc&) = delete;
  ScriptedOdbc& operator=(const ScriptedOdbc&) = delete;

  void Use(const SqlScript& script);
  void UseText(const std::string& scriptText);

  // The path of the driver library and a connection string naming it.
  static std::string DriverPath();
  static wstr ConnectionString(const std::string& rest = "SERVER=sql1;DATABASE=WSS_Content;Trusted_Connection=yes;");

  // Gives `client` an environment and a connection made with `connection`
  // (the completed connection string lands in the client). Answers the
  // result of SQLDriverConnectW.
  SQLRETURN Connect(sqlclient::ODBCClient& client, const wstr& connection = ConnectionString());

  std::vector<DriverEvent> Events() const;
  std::vector<DriverEvent> Events(const std::string& name) const;
  std::vector<LoggedStatement> Statements() const;
  // The bytes sent with SQLPutData, chunk by chunk, in order (with hashed
  // chunks: "#" and each chunk's ChunkHash).
  std::vector<std::string> Chunks() const;
  void ClearLog();

  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_, scriptPath_, logPath_;
  // The script and log of a driver set up before this one (one made while
  // another is in use), given back when this one goes.
  std::optional<std::string> outerScript_, outerLog_;
};

}  // namespace testsupport
