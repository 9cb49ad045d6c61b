/*
 * Turns the rules a test states into the script text its ODBC driver reads, and parses the
 * driver's log back into events, statements and chunks. The two sides meet in a script file and a
 * log file, which a ScriptedOdbc keeps in its own folder and announces through environment
 * variables. A test constructs it, writes a script with Use, connects, runs its calls and then
 * reads the log. Each reading method parses the log file afresh.
 */
#include "support/sqlscript.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sqlclient/odbcclient.h"
#include "support/paths.h"

namespace testsupport {

namespace fs = std::filesystem;

// ---- script text -------------------------------------------------------------

std::string QuoteForScript(const wstr& t) {
  std::string out = "\"";
  size_t i = 0;
  while (i < t.size()) {
    char16_t c = t[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      out += text::ToUtf8(t.substr(i, 2));
      i += 2;
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c < 0x20) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += text::FormatA("\\u%04X", static_cast<unsigned>(c)); break;
      }
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out += text::ToUtf8(t.substr(i, 1));
    }
    ++i;
  }
  return out + "\"";
}

Cell::Cell(const char* utf8) : token(QuoteForScript(text::FromUtf8(utf8))) {}
Cell::Cell(const std::string& utf8) : token(QuoteForScript(text::FromUtf8(utf8))) {}
Cell::Cell(const wstr& t) : token(QuoteForScript(t)) {}
Cell::Cell(const char16_t* t) : token(QuoteForScript(t)) {}
// Numbers and NULL stay unquoted, which is what tells them from text: Cell(5) gives 5, Cell("5")
// gives the same digit in quotes.
Cell::Cell(long long number) : token(std::to_string(number)) {}
Cell::Cell(std::nullptr_t) : token("NULL") {}
Cell Cell::Bare(const std::string& word) {
  Cell c;
  c.token = word;
  return c;
}

namespace {
std::string Q(const std::string& utf8) { return QuoteForScript(text::FromUtf8(utf8)); }
std::string DiagLine(const std::string& kw, const std::string& state, int32_t native, const std::string& message) {
  return kw + " " + state + " " + std::to_string(native) + " " + Q(message);
}
}  // namespace

SqlScript::Rule& SqlScript::Rule::Match(const std::string& f) { lines_.push_back("match " + Q(f)); return *this; }
SqlScript::Rule& SqlScript::Rule::Absent(const std::string& f) { lines_.push_back("absent " + Q(f)); return *this; }
SqlScript::Rule& SqlScript::Rule::Param(int n, const Cell& v) {
  lines_.push_back("param " + std::to_string(n) + " " + v.token);
  return *this;
}
SqlScript::Rule& SqlScript::Rule::Times(int n) { lines_.push_back("times " + std::to_string(n)); return *this; }
SqlScript::Rule& SqlScript::Rule::Result(std::initializer_list<std::string> columns) {
  std::string l = "result";
  for (const auto& c : columns) l += " " + c;
  lines_.push_back(l);
  return *this;
}
SqlScript::Rule& SqlScript::Rule::Row(std::initializer_list<Cell> values) {
  std::string l = "row";
  for (const auto& v : values) l += " " + v.token;
  lines_.push_back(l);
  return *this;
}
SqlScript::Rule& SqlScript::Rule::FetchError(int row, const std::string& state, int32_t native, const std::string& m) {
  lines_.push_back("fetcherror " + std::to_string(row) + " " + state + " " + std::to_string(native) + " " + Q(m));
  return *this;
}
SqlScript::Rule& SqlScript::Rule::RowCount(long long n) { lines_.push_back("rowcount " + std::to_string(n)); return *this; }
SqlScript::Rule& SqlScript::Rule::Error(const std::string& s, int32_t n, const std::string& m) {
  lines_.push_back(DiagLine("error", s, n, m));
  return *this;
}
SqlScript::Rule& SqlScript::Rule::Info(const std::string& s, int32_t n, const std::string& m) {
  lines_.push_back(DiagLine("info", s, n, m));
  return *this;
}
SqlScript::Rule& SqlScript::Rule::Fail() { lines_.push_back("fail"); return *this; }
SqlScript::Rule& SqlScript::Rule::PutError(int chunk, const std::string& s, int32_t n, const std::string& m) {
  lines_.push_back("puterror " + std::to_string(chunk) + " " + s + " " + std::to_string(n) + " " + Q(m));
  return *this;
}
SqlScript::Rule& SqlScript::Rule::Output(int n, const std::string& type, const Cell& v) {
  lines_.push_back("output " + std::to_string(n) + " " + type + " " + v.token);
  return *this;
}
SqlScript::Rule& SqlScript::Rule::NoData() { lines_.push_back("nodata"); return *this; }

SqlScript::Rule& SqlScript::Statement() {
  rules_.push_back(Rule("statement"));
  return rules_.back();
}
SqlScript::Rule& SqlScript::Connect() {
  rules_.push_back(Rule("connect"));
  return rules_.back();
}
SqlScript& SqlScript::HashChunks() {
  hashChunks_ = true;
  return *this;
}
SqlScript& SqlScript::Refuse(const std::string& call, int32_t attribute) {
  refusals_.push_back("refuse " + call + " " + std::to_string(attribute));
  return *this;
}

// Script-wide settings come first, then the rules in the order they were added, each closed by
// end. Statement().Match("SELECT").RowCount(3) becomes the lines statement, match "SELECT",
// rowcount 3 and end, the middle two indented.
std::string SqlScript::Text() const {
  std::string out;
  if (hashChunks_) out += "chunks hashed\n";
  for (const auto& r : refusals_) out += r + "\n";
  for (const auto& rule : rules_) {
    out += rule.kind_ + "\n";
    for (const auto& l : rule.lines_) out += "  " + l + "\n";
    out += "end\n";
  }
  return out;
}

// ---- the driver's log ------------------------------------------------------------

namespace {

wstr Unescape(const std::string& field) {
  wstr out;
  std::string run;
  auto flush = [&] {
    out += text::FromUtf8(run);
    run.clear();
  };
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\' || i + 1 >= field.size()) {
      run.push_back(c);
      continue;
    }
    char e = field[++i];
    switch (e) {
      case '\\': run.push_back('\\'); break;
      case 't': run.push_back('\t'); break;
      case 'n': run.push_back('\n'); break;
      case 'r': run.push_back('\r'); break;
      case 'x':
        run.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        break;
      case 'u':
        flush();
        out.push_back(static_cast<char16_t>(std::stoi(field.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      default: run.push_back(e); break;
    }
  }
  flush();
  return out;
}

// Two digits make one byte, so 4142 gives AB; an odd digit at the end is dropped.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The driver-manager configuration: one folder per test program, naming the
// scripted driver under the driver names the client asks for.
const std::string& OdbcSysDir() {
  struct Dir {
    std::string path;
    Dir() {
      path = MakeTempDir("odbcinst");
      std::ofstream ini(path + "/odbcinst.ini");
      for (const char* name : {"SQL Server", "SQL Native Client", "SQL Server Native Client 11.0"}) {
        ini << "[" << name << "]\nDescription = scripted test driver\nDriver = " << ScriptedOdbc::DriverPath()
            << "\n\n";
      }
      std::ofstream(path + "/odbc.ini").flush();
    }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  // Built on the first call and kept until the program ends, so that every ScriptedOdbc shares one
  // folder and the returned reference stays valid between tests.
  static Dir dir;
  return dir.path;
}

}  // namespace

std::string DriverEvent::Field(size_t i) const { return i < fields.size() ? text::ToUtf8(fields[i]) : std::string(); }

ScriptedOdbc::ScriptedOdbc() {
  dir_ = MakeTempDir("odbcscript");
  scriptPath_ = dir_ + "/script.txt";
  logPath_ = dir_ + "/driver.log";
  std::ofstream(scriptPath_).flush();
  // The outer values are copied before the variables are overwritten below; an unset one leaves
  // its optional empty, which the destructor turns back into unset rather than into an empty
  // string.
  if (const char* v = std::getenv("ODBCSCRIPT_SCRIPT")) outerScript_ = v;
  if (const char* v = std::getenv("ODBCSCRIPT_LOG")) outerLog_ = v;
  ::setenv("ODBCSYSINI", OdbcSysDir().c_str(), 1);
  ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::setenv("ODBCSCRIPT_SCRIPT", scriptPath_.c_str(), 1);
  ::setenv("ODBCSCRIPT_LOG", logPath_.c_str(), 1);
}

// Puts back the script and log the constructor found, so nested instances have to go in the
// reverse order of their making.
ScriptedOdbc::~ScriptedOdbc() {
  if (outerScript_) ::setenv("ODBCSCRIPT_SCRIPT", outerScript_->c_str(), 1);
  else ::unsetenv("ODBCSCRIPT_SCRIPT");
  if (outerLog_) ::setenv("ODBCSCRIPT_LOG", outerLog_->c_str(), 1);
  else ::unsetenv("ODBCSCRIPT_LOG");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScriptedOdbc::Use(const SqlScript& script) { UseText(script.Text()); }

void ScriptedOdbc::UseText(const std::string& t) {
  std::ofstream out(scriptPath_, std::ios::binary | std::ios::trunc);
  out << t;
}

std::string ScriptedOdbc::DriverPath() { return LibDir() + "/libodbcscript.so"; }

wstr ScriptedOdbc::ConnectionString(const std::string& rest) {
  return text::FromUtf8("DRIVER=" + DriverPath() + ";" + rest);
}

// The handles go straight into the client, so those allocated before a failed step remain in it.
SQLRETURN ScriptedOdbc::Connect(sqlclient::ODBCClient& c, const wstr& connection) {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.henv) == SQL_ERROR) return SQL_ERROR;
  // The ODBC version has to be set before a connection handle is allocated from the environment,
  // or the driver manager refuses the allocation.
  SQLSetEnvAttr(c.henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, c.henv, &c.hdbc) == SQL_ERROR) return SQL_ERROR;
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLDriverConnectW(c.hdbc, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(connection.c_str())),
                                   SQL_NTS, reinterpret_cast<SQLWCHAR*>(c.connectionString),
                                   static_cast<SQLSMALLINT>(sqlclient::kConnectionChars), &len, SQL_DRIVER_NOPROMPT);
  c.connectionStringLength = len;
  return rc;
}

std::vector<DriverEvent> ScriptedOdbc::Events() const {
  std::vector<DriverEvent> out;
  std::ifstream in(logPath_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    DriverEvent e;
    std::string field;
    std::istringstream ls(line);
    bool first = true;
    // Splitting comes before unescaping, so a tab within a value, logged as \t, does not end its
    // field. The first piece is the event's name and the rest are fields, counted from 0.
    while (std::getline(ls, field, '\t')) {
      if (first) {
        e.name = field;
        first = false;
      } else {
        e.fields.push_back(Unescape(field));
      }
    }
    // std::getline yields nothing after a final tab, so the empty last field is added by hand: a
    // line of exec, tab, 1, tab would otherwise lose its empty second field.
    if (!line.empty() && line.back() == '\t') e.fields.emplace_back();
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<DriverEvent> ScriptedOdbc::Events(const std::string& name) const {
  std::vector<DriverEvent> out;
  for (auto& e : Events()) {
    if (e.name == name) out.push_back(std::move(e));
  }
  return out;
}

// An exec event opens a new statement, even when its id was seen before. The rule and param events
// after it are attached to the last statement only, and only when their id agrees with it.
std::vector<LoggedStatement> ScriptedOdbc::Statements() const {
  std::vector<LoggedStatement> out;
  for (const auto& e : Events()) {
    if (e.name == "exec") {
      LoggedStatement s;
      s.id = e.Field(0);
      s.text = e.fields.size() > 1 ? e.fields[1] : wstr();
      out.push_back(std::move(s));
    } else if (!out.empty() && e.Field(0) == out.back().id) {
      if (e.name == "rule") out.back().matched = true;
      if (e.name == "param") {
        LoggedParam p;
        p.number = std::stoi(e.Field(1));
        p.io = std::stoi(e.Field(2));
        p.cType = std::stoi(e.Field(3));
        p.sqlType = std::stoi(e.Field(4));
        p.columnSize = std::stoll(e.Field(5));
        p.digits = std::stoi(e.Field(6));
        p.bufferLength = std::stoll(e.Field(7));
        p.indicator = e.Field(8);
        p.kind = e.Field(9);
        // Taken from the wide field rather than through Field, which converts to UTF-8, where a
        // lone surrogate has no form.
        p.value = e.fields.size() > 10 ? e.fields[10] : wstr();
        out.back().params.push_back(std::move(p));
      }
    }
  }
  return out;
}

std::vector<std::string> ScriptedOdbc::Chunks() const {
  std::vector<std::string> out;
  for (const auto& e : Events("put")) {
    if (e.Field(4) != "0") continue;
    const std::string chunk = e.Field(3);
    // A hex dump cannot begin with #, so that sign marks a hashed chunk, passed on as logged. An
    // empty chunk stays in the list as an empty string.
    out.push_back(!chunk.empty() && chunk[0] == '#' ? chunk : HexToBytes(chunk));
  }
  return out;
}

void ScriptedOdbc::ClearLog() {
  std::ofstream(logPath_, std::ios::trunc).flush();
}

// Has to give the same digits as the driver, or comparisons with Chunks fail. The xor comes before
// the multiplication, as FNV-1a requires, and the product wraps modulo 2^64. With count 0 the
// result is the start value, #cbf29ce484222325.
std::string ChunkHash(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  // Room for the #, 16 digits and the terminating null.
  char out[18];
  std::snprintf(out, sizeof out, "#%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace testsupport
