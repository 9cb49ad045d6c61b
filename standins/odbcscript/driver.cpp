// The scripted ODBC 3 driver: the driver side of the ODBC calls that the SQL
// client makes through the unixODBC driver manager. It records what it is
// asked (tracelog.h) and answers from the script named by ODBCSCRIPT_SCRIPT
// (script.h). Every entry point takes one process-wide lock: the driver is a
// test instrument, not a server.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "convert.h"
#include "script.h"
#include "tracelog.h"

// C linkage keeps the names unmangled, so that the driver manager can look the entry points up by
// name, and default visibility exports them even when the library is built with hidden symbols.
// The helpers stay in the anonymous namespace below and are not exported.
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace odbcscript {
namespace {

// ---- handles -----------------------------------------------------------------

enum class HType { Env, Dbc, Stmt };

// Common base of the three handle kinds. Applications hold a pointer to the derived object as an
// opaque SQLHANDLE and As reads it back as Handle*, which relies on Handle staying the first and
// sole base of Env, Dbc and Stmt.
struct Handle {
  HType type;
  int id = 0;
  // Records of the last call on this handle, in posting order; SQLGetDiagRec numbers them from 1.
  // Entry empties the list at the start of a call, so a caller has to read them before it uses the
  // handle again.
  std::vector<Diag> diags;
  // Set by Entry and reported as SQL_DIAG_RETURNCODE. Calls that bypass Entry, such as the
  // diagnostic functions, leave it as it was.
  SQLRETURN lastReturn = SQL_SUCCESS;
  explicit Handle(HType t) : type(t) {}
  virtual ~Handle() = default;
};

struct Stmt;

struct Env : Handle {
  SQLINTEGER odbcVersion = SQL_OV_ODBC3;
  Env() : Handle(HType::Env) {}
};

// A connection. It owns its statements: SQLDisconnect and SQLFreeHandle delete the ones still in
// stmts before the connection is closed or goes away.
struct Dbc : Handle {
  Env* env = nullptr;
  bool connected = false;
  // Taken from the SERVER and DATABASE keys of the connection string by DoConnect and reported by
  // SQLGetInfo; the database also answers SQL_ATTR_CURRENT_CATALOG.
  wstr server, database;
  // Integer attributes as the application set them. GetConnectAttr prefers an entry here to its
  // built-in defaults.
  std::map<SQLINTEGER, SQLULEN> numericAttrs;
  std::set<Stmt*> stmts;
  Dbc() : Handle(HType::Dbc) {}
};

// Progress of SQLGetData through one column of the current row. The converted value is kept
// between calls so that a long value can be handed out in pieces; offset counts the bytes already
// delivered, terminators not included.
struct ReadState {
  CValue value;
  bool isNull = false;
  size_t offset = 0;
  // Set once the whole value, or its NULL, has been delivered; the next read of the column then
  // answers SQL_NO_DATA until a fetch clears the state.
  bool done = false;
};

// Steps of an execution with streamed parameters. None: nothing is pending. Start: DoExec has
// answered SQL_NEED_DATA but no parameter has been named yet. Put: DoParamData has named a
// parameter and DoPutData accepts chunks for it.
enum class Dae { None, Start, Put };

// A statement: its bindings and attributes, which outlive an execution, and the answer of the last
// execution, which CloseCursor wipes. DoExec fills the answer, BeginItem steps through its items,
// and DoFetch and DoGetData read the rows of the current one.
struct Stmt : Handle {
  Dbc* dbc = nullptr;
  // Keyed by the parameter number, counted from 1. The ordered map makes DoExec log the
  // parameters, and queue the streamed ones, in ascending order.
  std::map<SQLUSMALLINT, ParamBinding> params;
  SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
  wstr cursorName;
  // The answer of the last execution.
  std::vector<Item> items;
  std::vector<PutError> putErrors;
  // Filled by DoExec and emptied by WriteOutputs, so the values are written once per execution.
  std::vector<OutputValue> outputs;
  size_t item = 0;
  bool hasRows = false;  // the current item is a row set with an open cursor
  int64_t pos = 0;       // 0 before the first row, rows + 1 after the last
  // True when pos stands on a row whose values may be read. It is false before the first fetch,
  // past either end, and on a row for which the script prescribes a fetch error.
  bool rowReadable = false;
  // Keyed by column number and cleared whenever the cursor moves. Separate states per column let
  // an application read columns in a different order and go back to a half-read one.
  std::map<SQLUSMALLINT, ReadState> reads;
  // Stays -1 unless the current item is a row count.
  SQLLEN rowCount = -1;
  // Data at execution.
  Dae dae = Dae::None;
  // Parameters to be streamed, in ascending order; daeIndex points at the one being filled while
  // dae is Put.
  std::vector<SQLUSMALLINT> daeParams;
  std::map<SQLUSMALLINT, std::optional<wstr>> execValues;  // the other parameters as they were at SQLExecDirect
  size_t daeIndex = 0;
  // Chunks received during the whole execution, not per parameter; the script's put errors are
  // matched against it.
  int putCount = 0;
  Stmt() : Handle(HType::Stmt) {}
  // Null when item is past the end, as after an execution without items or after the last result.
  // Code that has checked hasRows may dereference it, because BeginItem sets hasRows only for an
  // existing item.
  const Item* Current() const { return item < items.size() ? &items[item] : nullptr; }
};

// State shared by the whole process and guarded by mu. An entry point takes the lock before it
// touches a handle, since even checking a handle reads live.
struct Global {
  std::recursive_mutex mu;
  // Handles that were allocated and not yet freed. A pointer from the application is looked up
  // here before it is dereferenced.
  std::set<Handle*> live;
  // Next id for environments, connections and statements, in that order. The kinds count
  // separately, so the trace can hold an env 1, a dbc 1 and a stmt 1.
  int nextId[3] = {1, 1, 1};
  // The path and text decide whether LoadScript has to parse again. A non-empty scriptError makes
  // connecting and executing fail with HY000.
  std::string scriptPath, scriptText, scriptError;
  bool scriptLoaded = false;
  Script script;
};

Global& G() {
  static Global* g = new Global;  // lives as long as the process: unload order is the manager's
  return *g;
}

// Turns an application's handle into its object, or null when it is null, freed, unknown or of
// another kind. The lookup in live has to come before the read of p->type, since a freed handle
// points to memory that must not be read.
template <typename T>
T* As(SQLHANDLE h, HType type) {
  auto* p = static_cast<Handle*>(h);
  if (!p || !G().live.count(p) || p->type != type) return nullptr;
  return static_cast<T*>(p);
}

std::string N(long long v) { return std::to_string(v); }
std::string Id(const Handle* h) { return N(h->id); }

// Appends a diagnostic record without changing the return code; the caller picks SQL_ERROR or
// SQL_SUCCESS_WITH_INFO itself. A SQLSTATE has five characters, which the callers pass as a
// literal.
void Post(Handle* h, const char* state, int32_t native, const std::string& message) {
  Diag d;
  d.state = text::FromUtf8(state);
  d.native = native;
  d.message = text::FromUtf8("[odbcscript] " + message);
  h->diags.push_back(std::move(d));
}

// Posts a record with native code 0 and yields SQL_ERROR, so that a caller can write return
// Fail(...) in one step.
SQLRETURN Fail(Handle* h, const char* state, const std::string& message) {
  Post(h, state, 0, message);
  return SQL_ERROR;
}

// ---- texts -----------------------------------------------------------------

wstr FromSql(const SQLWCHAR* s, SQLINTEGER len) {
  // A null pointer and a negative length other than SQL_NTS both give an empty text rather than an
  // error; callers that must reject null, such as SQLExecDirectW, test for it first. The length
  // counts UTF-16 units, not bytes.
  if (!s) return wstr();
  const auto* p = reinterpret_cast<const char16_t*>(s);
  if (len == SQL_NTS) return wstr(p, text::Length(p));
  if (len < 0) return wstr();
  return wstr(p, static_cast<size_t>(len));
}

// The narrow counterpart of FromSql: the same rules, with the length in bytes.
std::string FromSqlA(const SQLCHAR* s, SQLINTEGER len) {
  if (!s) return std::string();
  const char* p = reinterpret_cast<const char*>(s);
  if (len == SQL_NTS) return std::string(p);
  if (len < 0) return std::string();
  return std::string(p, static_cast<size_t>(len));
}

// Copies a text into a buffer of `capChars` UTF-16 units, terminated; true
// when it had to cut.
bool CopyOutW(const wstr& s, SQLWCHAR* buf, SQLLEN capChars) {
  // Without a buffer there is nothing to write, and a non-empty text counts as cut. Callers that
  // treat a null buffer as a pure length query therefore test the pointer before they call.
  if (!buf || capChars <= 0) return !s.empty();
  // One unit is kept back for the terminator: with room for 6 units, a text of 5 fits whole and a
  // text of 6 loses its last unit and is reported as cut.
  size_t n = std::min(s.size(), static_cast<size_t>(capChars - 1));
  std::memcpy(buf, s.data(), n * 2);
  buf[n] = 0;
  return n < s.size();
}

// The same contract as CopyOutW, with the capacity in bytes and the terminator included in it.
bool CopyOutA(const std::string& s, SQLCHAR* buf, SQLLEN cap) {
  if (!buf || cap <= 0) return !s.empty();
  size_t n = std::min(s.size(), static_cast<size_t>(cap - 1));
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return n < s.size();
}

// ---- the script -------------------------------------------------------------

// Reads the script again when its file changed; rule use counts live as long
// as the text stays the same.
void LoadScript() {
  // The text itself is compared, not a file time, so the file is read on each call. An unchanged
  // script must return early: parsing it again would restore the use counts that DoConnect and
  // DoExec have counted down.
  Global& g = G();
  const char* env = std::getenv("ODBCSCRIPT_SCRIPT");
  std::string path = env ? env : "";
  std::string content;
  bool readable = false;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      content = ss.str();
      readable = true;
    }
  }
  if (g.scriptLoaded && path == g.scriptPath && content == g.scriptText) return;
  g.scriptLoaded = true;
  g.scriptPath = path;
  g.scriptText = content;
  g.scriptError.clear();
  g.script = Script{};
  // Without a path the script stays empty and no error is set. Connections then succeed, because
  // they need no rule, while a statement fails for want of a matching one.
  if (path.empty()) return;
  if (!readable) {
    g.scriptError = "cannot read the script " + path;
  } else if (!ParseScript(content, g.script, g.scriptError)) {
    // Drops what was parsed before the error, so that no rule or refusal of a half-read script
    // takes effect.
    g.script = Script{};
  }
  if (!g.scriptError.empty()) {
    LogEvent({"scripterror", Esc(g.scriptError)});
    std::fprintf(stderr, "odbcscript: %s\n", g.scriptError.c_str());
  }
}

// Tells whether the script wants this attribute call rejected. The callers run LoadScript first,
// because attributes may be set before a connection has loaded the script.
bool Refused(Refusal::Call call, SQLINTEGER attribute) {
  for (const auto& r : G().script.refusals) {
    if (r.call == call && r.attribute == attribute) return true;
  }
  return false;
}

// True when the text contains all of the rule's fragments and none of its absent ones. A rule
// without either matches whatever text it is given.
bool FragmentsMatch(const Rule& r, const wstr& textToMatch) {
  for (const auto& f : r.fragments) {
    if (!ContainsI(textToMatch, f)) return false;
  }
  for (const auto& f : r.absent) {
    if (ContainsI(textToMatch, f)) return false;
  }
  return true;
}

// ---- connection strings -------------------------------------------------------

std::vector<std::pair<wstr, wstr>> ParseConnectionString(const wstr& s) {
  // Pairs in the order of the string, duplicates included. For A={x}};y};B=1 the result is A with
  // the value x};y and B with 1: the doubled brace stands for one, and the semicolon inside the
  // braces does not end the value.
  std::vector<std::pair<wstr, wstr>> out;
  size_t i = 0;
  auto trim = [](wstr t) {
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  while (i < s.size()) {
    size_t eq = s.find(u'=', i);
    size_t semi = s.find(u';', i);
    // A segment without an equals sign before its semicolon is kept as a key with an empty value.
    // Without this test the search would run on and take the next segment's equals sign. Blank
    // segments, as in a doubled semicolon, are dropped.
    if (eq == wstr::npos || (semi != wstr::npos && semi < eq)) {
      wstr rest = trim(s.substr(i, semi == wstr::npos ? wstr::npos : semi - i));
      if (!rest.empty()) out.emplace_back(rest, wstr());
      if (semi == wstr::npos) break;
      i = semi + 1;
      continue;
    }
    wstr key = trim(s.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    wstr value;
    // A braced value is taken literally, inner and outer blanks included, until a single closing
    // brace. What follows that brace up to the next semicolon is skipped.
    if (j < s.size() && s[j] == '{') {
      ++j;
      while (j < s.size()) {
        if (s[j] == '}') {
          if (j + 1 < s.size() && s[j + 1] == '}') {
            value.push_back('}');
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value.push_back(s[j++]);
      }
      while (j < s.size() && s[j] != ';') ++j;
    } else {
      size_t end = s.find(u';', j);
      if (end == wstr::npos) end = s.size();
      value = trim(s.substr(j, end - j));
      j = end;
    }
    out.emplace_back(key, value);
    // Steps over the semicolon, or stays at the end of the string, which ends the loop.
    i = j < s.size() ? j + 1 : j;
  }
  return out;
}

// Shared by SQLDriverConnectW and SQLConnectW. The first connect rule with uses left whose
// fragments match decides the outcome; when none matches, the connection succeeds. Keys are stored
// as they are met, so a repeated SERVER or DATABASE takes its last value.
SQLRETURN DoConnect(Dbc* dbc, const wstr& connection, SQLWCHAR* out, SQLSMALLINT outCap, SQLSMALLINT* outLen) {
  LoadScript();
  Global& g = G();
  LogEvent({"connect", Id(dbc), Esc(connection)});
  for (const auto& [k, v] : ParseConnectionString(connection)) {
    LogEvent({"connkey", Id(dbc), Esc(k), Esc(v)});
    if (text::EqualsI(k, u"SERVER")) dbc->server = v;
    if (text::EqualsI(k, u"DATABASE")) dbc->database = v;
  }
  if (!g.scriptError.empty()) {
    LogEvent({"connresult", Id(dbc), "-1"});
    return Fail(dbc, "HY000", g.scriptError);
  }
  SQLRETURN rc = SQL_SUCCESS;
  for (auto& r : g.script.rules) {
    // A count of 0 means the rule is used up and a negative one is never counted down, so it
    // matches without limit. A rule with a count of 2 goes to 1, then 0, and is passed over from
    // the third connection on.
    if (r.kind != Rule::Kind::Connect || r.times == 0 || !FragmentsMatch(r, connection)) continue;
    if (r.times > 0) --r.times;
    LogEvent({"rule", Id(dbc), N(r.line)});
    for (const auto& it : r.items) {
      for (const auto& d : it.diags) dbc->diags.push_back(d);
      // A failure wins over a no-data item in whichever order they stand: it overwrites rc here,
      // and the next line leaves SQL_ERROR alone.
      if (it.kind == Item::Kind::Failure) rc = SQL_ERROR;
      if (it.kind == Item::Kind::NoData && rc != SQL_ERROR) rc = SQL_NO_DATA;
    }
    // Leaves before connected is set, so the handle stays unconnected and a new attempt is
    // allowed.
    if (rc == SQL_NO_DATA) {
      LogEvent({"connresult", Id(dbc), N(rc)});
      return rc;
    }
    // The list was emptied by Entry, so a record found here comes from the rule just applied and
    // turns plain success into success with information.
    if (rc != SQL_ERROR && !dbc->diags.empty()) rc = SQL_SUCCESS_WITH_INFO;
    break;
  }
  if (rc != SQL_ERROR) {
    dbc->connected = true;
    // Gives the caller its own connection string back as the completed one. A cut copy still
    // leaves the connection open and merely adds a 01004 warning.
    if (out && outCap > 0 && CopyOutW(connection, out, outCap)) {
      Post(dbc, "01004", 0, "String data, right truncated");
      rc = SQL_SUCCESS_WITH_INFO;
    }
    // Reports the full length, not the copied one, so that a caller can tell how much room it
    // needs. It is capped at 32767, the largest value an SQLSMALLINT holds.
    if (outLen) *outLen = static_cast<SQLSMALLINT>(std::min<size_t>(connection.size(), 32767));
  }
  LogEvent({"connresult", Id(dbc), N(rc)});
  return rc;
}

// ---- statements -------------------------------------------------------------

void CloseCursor(Stmt* s) {
  s->items.clear();
  s->putErrors.clear();
  s->item = 0;
  s->hasRows = false;
  s->pos = 0;
  s->rowReadable = false;
  s->reads.clear();
  s->rowCount = -1;
  s->dae = Dae::None;
  s->daeParams.clear();
  s->execValues.clear();
  s->daeIndex = 0;
  s->putCount = 0;
}

// Makes item `index` the current result and answers for it.
SQLRETURN BeginItem(Stmt* s, size_t index) {
  // The position, row count and column reads belong to one item and are reset before the new one
  // is looked at; otherwise SQLRowCount or SQLGetData would answer for the previous result.
  s->item = index;
  s->hasRows = false;
  s->pos = 0;
  s->rowReadable = false;
  s->reads.clear();
  s->rowCount = -1;
  const Item* it = s->Current();
  // A rule without items is a statement that succeeds with no result, so index 0 gives success.
  // With a higher index there is no further result and SQLMoreResults passes SQL_NO_DATA on.
  if (!it) return index == 0 ? SQL_SUCCESS : SQL_NO_DATA;
  // Appended to the records already there, after which a row set or row count that carries
  // messages answers SQL_SUCCESS_WITH_INFO instead of SQL_SUCCESS.
  for (const auto& d : it->diags) s->diags.push_back(d);
  SQLRETURN info = it->diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  switch (it->kind) {
    case Item::Kind::RowSet:
      s->hasRows = true;
      return info;
    case Item::Kind::RowCount:
      s->rowCount = static_cast<SQLLEN>(it->rowCount);
      return info;
    case Item::Kind::Failure:
      return SQL_ERROR;
    case Item::Kind::NoData:
      return SQL_NO_DATA;
    case Item::Kind::Info:
      return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Writes the rule's output values into the output and input-output
// parameters, as a server does when the statement has run. A value for a
// parameter that is not bound for output is not written.
void WriteOutputs(Stmt* s) {
  // Runs just before BeginItem, either at once from DoExec or after the last streamed parameter
  // from DoParamData. A value that cannot be written is noted in the trace and does not fail the
  // execution.
  for (const OutputValue& o : s->outputs) {
    auto it = s->params.find(static_cast<SQLUSMALLINT>(o.number));
    if (it == s->params.end() || it->second.io == SQL_PARAM_INPUT) {
      LogEvent({"output", Id(s), N(o.number), "notoutput"});
      continue;
    }
    ParamBinding& b = it->second;
    if (o.value.kind == Value::Kind::Null) {
      if (b.indicator) *b.indicator = SQL_NULL_DATA;
      LogEvent({"output", Id(s), N(o.number), "null"});
      continue;
    }
    CValue cv;
    Diag err;
    if (!ConvertValue(o.value, o.type, b.ctype, cv, err) || !b.value) {
      LogEvent({"output", Id(s), N(o.number), "unconverted"});
      continue;
    }
    size_t n = cv.bytes.size();
    if (cv.unit >= 0) {  // a variable-length form: cut to the buffer, terminated
      // Room for data once the terminator is set aside, rounded down to whole characters. With an
      // 11-byte buffer for wide text, 11 - 2 = 9 is cut to 8, so four characters are copied and
      // the terminator takes bytes 8 and 9.
      size_t room = b.bufferLength > cv.unit ? static_cast<size_t>(b.bufferLength) - cv.unit : 0;
      if (cv.unit > 0) room -= room % cv.unit;
      size_t copy = std::min(n, room);
      std::memcpy(b.value, cv.bytes.data(), copy);
      // Skipped when the buffer cannot hold even the terminator. For binary the unit is 0 and
      // nothing is written.
      if (b.bufferLength >= cv.unit) std::memset(static_cast<uint8_t*>(b.value) + copy, 0, cv.unit);
    } else {
      // Fixed forms are written at their full size without looking at bufferLength, as ODBC
      // prescribes for fixed-length C types: the buffer has to match the bound C type.
      std::memcpy(b.value, cv.bytes.data(), n);
    }
    // The length before cutting, without a terminator, so the application can see that its buffer
    // was too small.
    if (b.indicator) *b.indicator = static_cast<SQLLEN>(n);
    LogEvent({"output", Id(s), N(o.number), Esc(TextOf(o.value, o.type))});
  }
  s->outputs.clear();
}

// Counts the parameter markers outside quoted texts, identifiers and comments.
int CountMarkers(const wstr& t) {
  // Scans the text once, jumping over stretches in which a question mark is plain text. For SELECT
  // '?', [a?] WHERE x = ? -- ? it returns 1.
  int n = 0;
  size_t i = 0;
  while (i < t.size()) {
    char16_t c = t[i];
    if (c == '\'' || c == '"' || c == '[') {
      char16_t close = c == '[' ? u']' : c;
      ++i;
      while (i < t.size()) {
        if (t[i] == close) {
          // A doubled closing character is an escaped one and the quoted stretch goes on, as in
          // 'it''s ?'. An unterminated quote runs to the end of the text and hides the markers
          // behind it.
          if (i + 1 < t.size() && t[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find(u"*/", i + 2);
      // An unterminated comment swallows the rest of the text.
      i = e == wstr::npos ? t.size() : e + 2;
      continue;
    }
    if (c == '?') ++n;
    ++i;
  }
  return n;
}

// Compares the rule's parameter conditions with the current content of the bound buffers. A
// condition on an unbound parameter fails, NULL matches only a condition for NULL, and values are
// compared as the exact text that RenderParam gives.
bool ParamsMatch(const Rule& r, const Stmt* s) {
  for (const auto& c : r.params) {
    auto it = s->params.find(static_cast<SQLUSMALLINT>(c.number));
    if (it == s->params.end()) return false;
    std::string kind;
    wstr value;
    bool isNull = false;
    RenderParam(it->second, kind, value, isNull);
    if (c.isNull != isNull) return false;
    if (!isNull && value != c.value) return false;
  }
  return true;
}

// Runs a statement against the script: log the parameters, check that the markers are bound, find
// a rule and take over its answer. With streamed parameters it stops at SQL_NEED_DATA and
// DoParamData finishes the work; otherwise the outputs are written and the first item begins.
SQLRETURN DoExec(Stmt* s, const wstr& statement) {
  if (s->dae != Dae::None) return Fail(s, "HY010", "Function sequence error: data at execution is pending");
  // Executing drops the results of the previous execution without an error, even when a cursor is
  // still open. It has to come before the loop below, which fills execValues anew.
  CloseCursor(s);
  LoadScript();
  Global& g = G();
  LogEvent({"exec", Id(s), Esc(statement)});
  std::vector<SQLUSMALLINT> dae;
  for (const auto& [n, b] : s->params) {
    std::string kind;
    wstr value;
    bool isNull = false;
    RenderParam(b, kind, value, isNull);
    LogEvent({"param", Id(s), N(n), N(b.io), N(b.ctype), N(b.sqltype), N(static_cast<long long>(b.columnSize)),
              N(b.digits), N(b.bufferLength), b.indicator ? N(*b.indicator) : std::string("none"), kind,
              isNull ? std::string() : Esc(value)});
    // A streamed parameter has no value yet and is queued. The others are remembered as they are
    // now, so that DoParamData can tell whether the application changed them in the meantime.
    if (IsDataAtExec(b)) {
      dae.push_back(n);
    } else {
      s->execValues[n] = isNull ? std::nullopt : std::optional<wstr>(value);
    }
  }
  // Tested after the logging, so the trace shows the statement and its parameters even when the
  // script could not be used.
  if (!g.scriptError.empty()) return Fail(s, "HY000", g.scriptError);
  int markers = CountMarkers(statement);
  // Markers are numbered from 1 in the order of the text. Bindings beyond the last marker are
  // allowed and do no harm here.
  for (int m = 1; m <= markers; ++m) {
    if (!s->params.count(static_cast<SQLUSMALLINT>(m))) {
      LogEvent({"unbound", Id(s), N(m)});
      return Fail(s, "07002", "COUNT field incorrect: parameter " + N(m) + " is not bound");
    }
  }
  Rule* match = nullptr;
  for (auto& r : g.script.rules) {
    // Rules are tried in script order and the first match wins, so a narrow rule has to stand
    // before a broader one. As with connect rules, 0 uses left skips the rule and a negative count
    // never runs out.
    if (r.kind == Rule::Kind::Statement && r.times != 0 && FragmentsMatch(r, statement) && ParamsMatch(r, s)) {
      match = &r;
      break;
    }
  }
  if (!match) {
    LogEvent({"unmatched", Id(s), Esc(statement)});
    std::fprintf(stderr, "odbcscript: no rule matches the statement: %s\n", Esc(statement).c_str());
    return Fail(s, "HY000", "no rule of the script matches the statement: " + text::ToUtf8(statement));
  }
  if (match->times > 0) --match->times;
  LogEvent({"rule", Id(s), N(match->line)});
  // Copies, not references: LoadScript may replace the script while this statement still has
  // results to read.
  s->items = match->items;
  s->putErrors = match->putErrors;
  s->outputs = match->outputs;
  // Nothing of the answer shows yet: output values, messages and the first result wait until the
  // last streamed parameter is complete. The rule's use is already counted.
  if (!dae.empty()) {
    s->dae = Dae::Start;
    s->daeParams = dae;
    return SQL_NEED_DATA;
  }
  WriteOutputs(s);
  return BeginItem(s, 0);
}

// Moves the cursor and decides whether the row can be read; the values themselves are fetched by
// DoGetData. The target is worked out first and then clamped to 0 before the rows or rows + 1
// after them.
SQLRETURN DoFetch(Stmt* s, SQLSMALLINT orientation, SQLLEN offset) {
  if (s->dae != Dae::None) return Fail(s, "HY010", "Function sequence error");
  if (!s->hasRows) return Fail(s, "24000", "Invalid cursor state");
  // A forward-only cursor, the default, can only step to the next row; the cursor attributes
  // reported by InfoOf say the same.
  if (s->cursorType == SQL_CURSOR_FORWARD_ONLY && orientation != SQL_FETCH_NEXT) {
    return Fail(s, "HY106", "Fetch type out of range");
  }
  const Item* it = s->Current();
  const int64_t rows = static_cast<int64_t>(it->rows.size());
  int64_t target = 0;
  switch (orientation) {
    case SQL_FETCH_NEXT: target = s->pos + 1; break;
    case SQL_FETCH_PRIOR: target = s->pos - 1; break;
    case SQL_FETCH_FIRST: target = 1; break;
    case SQL_FETCH_LAST: target = rows; break;
    // A negative offset counts from the end: with 5 rows, -1 gives 5 - 1 + 1 = 5, the last row,
    // and -6 gives 0, before the first. An offset of 0 also lands before the first row.
    case SQL_FETCH_ABSOLUTE: target = offset > 0 ? offset : offset < 0 ? rows + offset + 1 : 0; break;
    case SQL_FETCH_RELATIVE: target = s->pos + offset; break;
    default: return Fail(s, "HY106", "Fetch type out of range");
  }
  // The states belong to the row being left. Keeping them would make SQLGetData continue with old
  // values on the new row.
  s->reads.clear();
  s->rowReadable = false;
  SQLRETURN rc = SQL_SUCCESS;
  if (target < 1) {
    s->pos = 0;
    rc = SQL_NO_DATA;
  } else if (target > rows) {
    // Clamping keeps the position fixed however often the end is overrun, so with 3 rows a step
    // back from position 4 returns row 3. An empty row set ends up at position 1 after the first
    // fetch.
    s->pos = rows + 1;
    rc = SQL_NO_DATA;
  } else {
    s->pos = target;
    s->rowReadable = true;
    // The cursor still moves onto the failing row, so the next fetch goes on behind it; only
    // reading its columns is barred.
    for (const auto& fe : it->fetchErrors) {
      if (fe.row == target) {
        s->diags.push_back(fe.diag);
        s->rowReadable = false;
        rc = SQL_ERROR;
        break;
      }
    }
  }
  LogEvent({"fetch", Id(s), N(orientation), N(offset), N(rc), N(s->pos)});
  return rc;
}

// Delivers one column of the current row, in pieces when it does not fit. The first call converts
// the value and stores it; later calls for the same column continue those stored bytes, whichever
// C type they pass.
SQLRETURN DoGetData(Stmt* s, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind) {
  if (s->dae != Dae::None) return Fail(s, "HY010", "Function sequence error");
  if (!s->hasRows || !s->rowReadable) return Fail(s, "24000", "Invalid cursor state");
  const Item* it = s->Current();
  if (col < 1 || col > it->columns.size()) return Fail(s, "07009", "Invalid descriptor index");
  if (bufLen < 0) return Fail(s, "HY090", "Invalid string or buffer length");
  const Value& v = it->rows[static_cast<size_t>(s->pos - 1)][col - 1];
  auto found = s->reads.find(col);
  if (found == s->reads.end()) {
    ReadState rs;
    if (v.kind == Value::Kind::Null) {
      rs.isNull = true;
    } else {
      Diag err;
      // A failed conversion stores no state, so the application can ask for the same column again
      // with another C type.
      if (!ConvertValue(v, it->columns[col - 1].type, ctype, rs.value, err)) {
        s->diags.push_back(err);
        return SQL_ERROR;
      }
    }
    found = s->reads.emplace(col, std::move(rs)).first;
  }
  ReadState& rs = found->second;
  if (rs.done) return SQL_NO_DATA;
  if (rs.isNull) {
    // Without an indicator there is no way to report NULL. The state is not marked as done, so the
    // call can be repeated with one.
    if (!ind) return Fail(s, "22002", "Indicator variable required but not supplied");
    *ind = SQL_NULL_DATA;
    rs.done = true;
    return SQL_SUCCESS;
  }
  const auto& bytes = rs.value.bytes;
  // A fixed form goes out whole in one call. bufLen is not used for it, since the C type already
  // determines the size the buffer must have.
  if (rs.value.unit < 0) {
    if (buf) std::memcpy(buf, bytes.data(), bytes.size());
    if (ind) *ind = static_cast<SQLLEN>(bytes.size());
    rs.done = true;
    if (rs.value.fractionTruncated) {
      Post(s, "01S07", 0, "Fractional truncation");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  }
  // Ten bytes of wide text read through an 8-byte buffer: the first call has room for (8 / 2 - 1)
  // * 2 = 6 bytes, adds a terminator, reports 10 and warns; the second delivers the other 4 and
  // reports 4; the third gets SQL_NO_DATA.
  size_t remaining = bytes.size() - rs.offset;
  size_t unit = static_cast<size_t>(rs.value.unit);
  size_t room = 0;
  bool terminator = false;
  if (buf) {
    if (unit == 0) {
      room = static_cast<size_t>(bufLen);
    } else if (static_cast<size_t>(bufLen) >= unit) {
      // Dividing before multiplying rounds an odd buffer length down, so a wide character is never
      // split between two pieces.
      room = (static_cast<size_t>(bufLen) / unit - 1) * unit;
      terminator = true;
    }
  }
  size_t copy = std::min(remaining, room);
  if (copy) std::memcpy(buf, bytes.data() + rs.offset, copy);
  if (terminator) std::memset(static_cast<uint8_t*>(buf) + copy, 0, unit);
  // The length still to come before this piece is taken, so it shrinks from call to call. With no
  // buffer or a zero length the call works as a length query and consumes nothing.
  if (ind) *ind = static_cast<SQLLEN>(remaining);
  // A text also counts as incomplete when its terminator found no room. An empty string queried
  // with a zero length therefore stays readable for a following call with a real buffer.
  if (copy < remaining || (unit > 0 && !terminator)) {
    rs.offset += copy;
    Post(s, "01004", 0, "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  rs.offset = bytes.size();
  rs.done = true;
  return SQL_SUCCESS;
}

// Called once after SQL_NEED_DATA to learn the first streamed parameter, and again after the
// chunks of each one. When the queue is exhausted, the execution that DoExec put off is completed
// and its first result becomes the answer.
SQLRETURN DoParamData(Stmt* s, SQLPOINTER* value) {
  if (s->dae == Dae::None) return Fail(s, "HY010", "Function sequence error: no data at execution is pending");
  if (s->dae == Dae::Start) {
    s->dae = Dae::Put;
    s->daeIndex = 0;
  } else {
    ++s->daeIndex;
  }
  if (s->daeIndex < s->daeParams.size()) {
    SQLUSMALLINT n = s->daeParams[s->daeIndex];
    // Hands back the pointer given to SQLBindParameter, which ODBC applications use as a token to
    // recognise the parameter; it is not read as data here.
    if (value) *value = s->params[n].value;
    LogEvent({"paramdata", Id(s), N(n), N(SQL_NEED_DATA)});
    return SQL_NEED_DATA;
  }
  // The statement runs now: its other parameters are read again, as a server
  // driver sends them with the streamed data.
  for (const auto& [n, before] : s->execValues) {
    std::string kind;
    wstr value;
    bool isNull = false;
    RenderParam(s->params[n], kind, value, isNull);
    // A NULL is held as an empty optional, so a change between NULL and an empty text is noticed
    // too.
    if ((isNull ? std::nullopt : std::optional<wstr>(value)) != before) LogEvent({"paramchanged", Id(s), N(n), Esc(value)});
  }
  // Has to be reset before the result is offered, because DoFetch, DoGetData and SQLMoreResults
  // refuse to work while data is pending.
  s->dae = Dae::None;
  WriteOutputs(s);
  SQLRETURN rc = BeginItem(s, 0);
  LogEvent({"paramdata", Id(s), "-", N(rc)});
  return rc;
}

// Takes one chunk for the parameter that DoParamData named last. The data is logged and not kept,
// so streamed content has no influence on the answer.
SQLRETURN DoPutData(Stmt* s, SQLPOINTER data, SQLLEN len) {
  if (s->dae != Dae::Put) return Fail(s, "HY010", "Function sequence error: no parameter awaits data");
  SQLUSMALLINT n = s->daeParams[s->daeIndex];
  ++s->putCount;
  for (const auto& pe : s->putErrors) {
    // Chunks are counted from 1 across the parameters: with two chunks for the first parameter, an
    // error for chunk 3 strikes the first chunk of the second one. The sequence stays pending
    // afterwards, and SQLCancel can end it.
    if (pe.chunk == s->putCount) {
      s->diags.push_back(pe.diag);
      LogEvent({"put", Id(s), N(n), N(len), "", N(SQL_ERROR)});
      return SQL_ERROR;
    }
  }
  std::string hex;
  if (len == SQL_NULL_DATA) {
    hex = "NULL";
  } else {
    size_t bytes = 0;
    const ParamBinding& b = s->params[n];
    // A terminated text has to be measured by the bound C type: wide text counts UTF-16 units, two
    // bytes each, and other types are measured as a byte string.
    if (len == SQL_NTS) {
      if (b.ctype == SQL_C_WCHAR && data) bytes = text::Length(static_cast<const char16_t*>(data)) * 2;
      else if (data) bytes = std::strlen(static_cast<const char*>(data));
    } else if (len >= 0) {
      bytes = static_cast<size_t>(len);
    } else {
      return Fail(s, "HY090", "Invalid string or buffer length");
    }
    if (bytes && !data) return Fail(s, "HY009", "Invalid use of null pointer");
    if (G().script.hashChunks) {
      // The number sign tells a hash from the plain hexadecimal form in the trace.
      hex = "#" + ChunkHash(static_cast<const uint8_t*>(data), bytes);
    } else {
      hex = bytes ? Hex(static_cast<const uint8_t*>(data), bytes) : std::string();
    }
  }
  LogEvent({"put", Id(s), N(n), N(len), hex, N(SQL_SUCCESS)});
  return SQL_SUCCESS;
}

// ---- information -----------------------------------------------------------

struct InfoValue {
  enum class Kind { Text, U16, U32 } kind;
  std::string text;
  uint32_t number = 0;
};

// Fills v and returns true for a known information type. The capabilities claimed here describe
// the code in this file, so a change to DoFetch, DoGetData or SQLMoreResults may have to be
// reflected here.
bool InfoOf(Dbc* dbc, SQLUSMALLINT type, InfoValue& v) {
  using K = InfoValue::Kind;
  auto txt = [&](std::string s) { v = {K::Text, std::move(s), 0}; return true; };
  auto u16 = [&](uint32_t n) { v = {K::U16, {}, n}; return true; };
  auto u32 = [&](uint32_t n) { v = {K::U32, {}, n}; return true; };
  switch (type) {
    case SQL_DRIVER_ODBC_VER: return txt("03.52");
    case SQL_ODBC_VER: return txt("03.52.0000");
    case SQL_DRIVER_NAME: return txt("libodbcscript.so");
    case SQL_DRIVER_VER: return txt("01.00.0000");
    case SQL_DBMS_NAME: return txt("odbcscript");
    case SQL_DBMS_VER: return txt("01.00.0000");
    case SQL_SERVER_NAME: return txt(text::ToUtf8(dbc->server));
    case SQL_DATABASE_NAME: return txt(text::ToUtf8(dbc->database));
    case SQL_DATA_SOURCE_NAME: return txt("");
    case SQL_USER_NAME: return txt("");
    case SQL_IDENTIFIER_QUOTE_CHAR: return txt("\"");
    case SQL_SEARCH_PATTERN_ESCAPE: return txt("\\");
    case SQL_DATA_SOURCE_READ_ONLY: return txt("N");
    case SQL_NEED_LONG_DATA_LEN: return txt("N");
    case SQL_MAX_DRIVER_CONNECTIONS: return u16(0);
    // In ODBC, 0 for this and the previous limit means that there is none or that it is unknown.
    case SQL_MAX_CONCURRENT_ACTIVITIES: return u16(0);
    case SQL_CURSOR_COMMIT_BEHAVIOR: return u16(SQL_CB_PRESERVE);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return u16(SQL_CB_PRESERVE);
    case SQL_TXN_CAPABLE: return u16(SQL_TC_ALL);
    case SQL_GETDATA_EXTENSIONS: return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    case SQL_SCROLL_OPTIONS: return u32(SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_STATIC);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: return u32(SQL_CA1_NEXT);
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      return u32(SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE);
    case SQL_ODBC_INTERFACE_CONFORMANCE: return u32(SQL_OIC_CORE);
    case SQL_ASYNC_MODE: return u32(SQL_AM_NONE);
    case SQL_PARAM_ARRAY_ROW_COUNTS: return u32(SQL_PARC_NO_BATCH);
    case SQL_BATCH_SUPPORT: return u32(SQL_BS_SELECT_EXPLICIT | SQL_BS_ROW_COUNT_EXPLICIT);
    case SQL_MULT_RESULT_SETS: return txt("Y");
    default: return false;
  }
}

// Writes the answer in the width its kind demands; integers ignore bufLen. For texts both bufLen
// and the reported length are in bytes, so the wide form halves the first and doubles the second.
SQLRETURN DoGetInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen, bool wide) {
  InfoValue v;
  if (!InfoOf(dbc, type, v)) return Fail(dbc, "HY096", "Information type out of range: " + N(type));
  if (v.kind == InfoValue::Kind::U16) {
    if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v.number);
    if (outLen) *outLen = 2;
    return SQL_SUCCESS;
  }
  if (v.kind == InfoValue::Kind::U32) {
    if (value) *static_cast<SQLUINTEGER*>(value) = v.number;
    if (outLen) *outLen = 4;
    return SQL_SUCCESS;
  }
  bool cut = false;
  if (wide) {
    wstr w = text::FromUtf8(v.text);
    if (value) cut = CopyOutW(w, static_cast<SQLWCHAR*>(value), bufLen / 2);
    if (outLen) *outLen = static_cast<SQLSMALLINT>(w.size() * 2);
  } else {
    if (value) cut = CopyOutA(v.text, static_cast<SQLCHAR*>(value), bufLen);
    if (outLen) *outLen = static_cast<SQLSMALLINT>(v.text.size());
  }
  if (cut) {
    Post(dbc, "01004", 0, "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// The functions SQLGetFunctions reports as available. An entry point added below needs its id here
// as well, or applications that ask will be told that it is missing.
const SQLUSMALLINT kFunctions[] = {
    SQL_API_SQLALLOCHANDLE,   SQL_API_SQLFREEHANDLE,    SQL_API_SQLSETENVATTR,     SQL_API_SQLGETENVATTR,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLCONNECT,
    SQL_API_SQLDISCONNECT,    SQL_API_SQLGETINFO,       SQL_API_SQLGETFUNCTIONS,   SQL_API_SQLEXECDIRECT,
    SQL_API_SQLBINDPARAMETER, SQL_API_SQLPARAMDATA,     SQL_API_SQLPUTDATA,        SQL_API_SQLFETCH,
    SQL_API_SQLFETCHSCROLL,   SQL_API_SQLGETDATA,       SQL_API_SQLMORERESULTS,    SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLDESCRIBECOL,   SQL_API_SQLROWCOUNT,      SQL_API_SQLSETCURSORNAME,  SQL_API_SQLGETCURSORNAME,
    SQL_API_SQLSETSTMTATTR,   SQL_API_SQLGETSTMTATTR,   SQL_API_SQLFREESTMT,       SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLCANCEL,        SQL_API_SQLGETDIAGREC,    SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLENDTRAN,
};

// ---- diagnostics ----------------------------------------------------------------

Handle* AnyHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: return As<Env>(h, HType::Env);
    case SQL_HANDLE_DBC: return As<Dbc>(h, HType::Dbc);
    case SQL_HANDLE_STMT: return As<Stmt>(h, HType::Stmt);
    default: return nullptr;
  }
}

// Goes around Entry on purpose, since Entry would clear the very records that are asked for.
// Records count from 1, and running past the last one gives SQL_NO_DATA, which ends a caller's
// reading loop.
SQLRETURN DoGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, wstr* state, SQLINTEGER* native, wstr* message) {
  Handle* p = AnyHandle(type, h);
  if (!p) return SQL_INVALID_HANDLE;
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > p->diags.size()) return SQL_NO_DATA;
  const Diag& d = p->diags[static_cast<size_t>(rec - 1)];
  if (state) *state = d.state;
  if (native) *native = d.native;
  if (message) *message = d.message;
  return SQL_SUCCESS;
}

// One field of a diagnostic record: a number or a text.
SQLRETURN DiagField(Handle* p, SQLSMALLINT rec, SQLSMALLINT id, SQLLEN& number, wstr& textOut, bool& isText) {
  isText = false;
  // Record 0 is the header, with fields about the call as a whole; the numbered records follow
  // from 1.
  if (rec == 0) {
    switch (id) {
      case SQL_DIAG_NUMBER: number = static_cast<SQLLEN>(p->diags.size()); return SQL_SUCCESS;
      case SQL_DIAG_RETURNCODE: number = p->lastReturn; return SQL_SUCCESS;
      case SQL_DIAG_ROW_COUNT:
        number = p->type == HType::Stmt ? static_cast<Stmt*>(p)->rowCount : 0;
        return SQL_SUCCESS;
      case SQL_DIAG_CURSOR_ROW_COUNT: number = 0; return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION: isText = true; textOut.clear(); return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE: number = SQL_DIAG_UNKNOWN_STATEMENT; return SQL_SUCCESS;
      default: return SQL_ERROR;
    }
  }
  if (rec < 0) return SQL_ERROR;
  if (static_cast<size_t>(rec) > p->diags.size()) return SQL_NO_DATA;
  const Diag& d = p->diags[static_cast<size_t>(rec - 1)];
  switch (id) {
    case SQL_DIAG_SQLSTATE: isText = true; textOut = d.state; return SQL_SUCCESS;
    case SQL_DIAG_NATIVE: number = d.native; return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: isText = true; textOut = d.message; return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      isText = true;
      // rfind from position 0 is a prefix test: states beginning with IM, such as IM001, are
      // defined by ODBC itself and the others are attributed to the ISO standard.
      textOut = d.state.rfind(u"IM", 0) == 0 ? u"ODBC 3.0" : u"ISO 9075";
      return SQL_SUCCESS;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: isText = true; textOut.clear(); return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER: number = SQL_COLUMN_NUMBER_UNKNOWN; return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER: number = SQL_ROW_NUMBER_UNKNOWN; return SQL_SUCCESS;
    default: return SQL_ERROR;
  }
}

// Field ids whose value is an SQLLEN rather than an SQLINTEGER.
bool IsLenField(SQLSMALLINT id) {
  return id == SQL_DIAG_ROW_COUNT || id == SQL_DIAG_CURSOR_ROW_COUNT || id == SQL_DIAG_ROW_NUMBER;
}

SQLRETURN DoGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER info,
                         SQLSMALLINT bufLen, SQLSMALLINT* outLen, bool wide) {
  Handle* p = AnyHandle(type, h);
  if (!p) return SQL_INVALID_HANDLE;
  SQLLEN number = 0;
  wstr t;
  bool isText = false;
  SQLRETURN rc = DiagField(p, rec, id, number, t, isText);
  if (rc != SQL_SUCCESS) return rc;
  // The integer width matters: storing an SQLLEN where the caller supplied an SQLINTEGER would
  // write past its variable on a 64-bit platform.
  if (!isText) {
    if (info) {
      if (IsLenField(id)) {
        *static_cast<SQLLEN*>(info) = number;
      } else {
        *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(number);
      }
    }
    return SQL_SUCCESS;
  }
  bool cut = false;
  if (wide) {
    if (info) cut = CopyOutW(t, static_cast<SQLWCHAR*>(info), bufLen / 2);
    if (outLen) *outLen = static_cast<SQLSMALLINT>(t.size() * 2);
  } else {
    std::string a = text::ToUtf8(t);
    if (info) cut = CopyOutA(a, static_cast<SQLCHAR*>(info), bufLen);
    if (outLen) *outLen = static_cast<SQLSMALLINT>(a.size());
  }
  // The cut is reported by the return code alone. Posting a record would alter the list the caller
  // is reading.
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// ---- entry guard --------------------------------------------------------------

// Runs an entry point under the lock; clears the handle's diagnostics first
// and records the result for SQL_DIAG_RETURNCODE.
template <typename F>
SQLRETURN Entry(Handle* h, F&& f) {
  // For a bad handle f is not run, so the lambdas passed in may use their object without a null
  // test.
  if (!h) return SQL_INVALID_HANDLE;
  h->diags.clear();
  SQLRETURN rc;
  // Exceptions of the standard library, such as a failed allocation, become an HY001 record here
  // instead of leaving through the C interface.
  try {
    rc = f();
  } catch (const std::exception& e) {
    rc = Fail(h, "HY001", std::string("driver failure: ") + e.what());
  }
  // Written after f returns, so f must not delete the handle. Functions that free handles
  // therefore work outside Entry.
  h->lastReturn = rc;
  return rc;
}

// Holds the lock until the enclosing function ends. It has to stand before the first use of As,
// which reads the shared set of live handles.
#define LOCK std::lock_guard<std::recursive_mutex> lock(G().mu)

// Logs the attribute, applies the script's refusals and remembers integer values for
// GetConnectAttr. Text values are logged and not stored.
SQLRETURN SetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len, bool wide) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    LoadScript();
    bool isText = attr == SQL_ATTR_CURRENT_CATALOG || attr == SQL_ATTR_TRACEFILE || attr == SQL_ATTR_TRANSLATE_LIB;
    std::string shown;
    if (isText) {
      // The length arrives in bytes, while FromSql expects UTF-16 units. SQL_NTS is a negative
      // marker and must not be halved.
      shown = wide ? Esc(FromSql(static_cast<SQLWCHAR*>(value), len == SQL_NTS ? SQL_NTS : len / 2))
                   : Esc(FromSqlA(static_cast<SQLCHAR*>(value), len));
    } else {
      // For integer attributes the pointer argument carries the number itself and points to
      // nothing.
      shown = N(static_cast<long long>(reinterpret_cast<intptr_t>(value)));
    }
    bool refused = Refused(Refusal::Call::SetConnAttr, attr);
    LogEvent({"setconnattr", Id(d), N(attr), shown, refused ? "refused" : "ok"});
    if (refused) return Fail(d, "HY092", "Invalid attribute/option identifier: " + N(attr));
    if (!isText) d->numericAttrs[attr] = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
    return SQL_SUCCESS;
  });
}

SQLRETURN GetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen, bool wide) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    LoadScript();
    bool refused = Refused(Refusal::Call::GetConnAttr, attr);
    LogEvent({"getconnattr", Id(d), N(attr), refused ? "refused" : "ok"});
    if (refused) return Fail(d, "HY092", "Invalid attribute/option identifier: " + N(attr));
    if (attr == SQL_ATTR_CURRENT_CATALOG) {
      bool cut = false;
      if (wide) {
        if (value) cut = CopyOutW(d->database, static_cast<SQLWCHAR*>(value), bufLen / 2);
        if (outLen) *outLen = static_cast<SQLINTEGER>(d->database.size() * 2);
      } else {
        std::string a = text::ToUtf8(d->database);
        if (value) cut = CopyOutA(a, static_cast<SQLCHAR*>(value), bufLen);
        if (outLen) *outLen = static_cast<SQLINTEGER>(a.size());
      }
      return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    SQLULEN v = 0;
    auto it = d->numericAttrs.find(attr);
    // A value set by the application wins; then come the defaults for packet size, autocommit and
    // connection state, and attributes outside these answer 0.
    if (it != d->numericAttrs.end()) {
      v = it->second;
    } else if (attr == SQL_ATTR_PACKET_SIZE) {
      v = 4096;
    } else if (attr == SQL_ATTR_AUTOCOMMIT) {
      v = SQL_AUTOCOMMIT_ON;
    } else if (attr == SQL_ATTR_CONNECTION_DEAD) {
      // The attribute asks whether the connection is dead, hence the reversed sense: an open one
      // answers SQL_CD_FALSE.
      v = d->connected ? SQL_CD_FALSE : SQL_CD_TRUE;
    }
    if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v);
    if (outLen) *outLen = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  });
}

// Keeps the cursor type, which DoFetch obeys, and the concurrency, which GetStmtAttr reports back.
// Attributes without a case are accepted and have no further effect.
SQLRETURN SetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    LoadScript();
    SQLULEN v = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
    bool refused = Refused(Refusal::Call::SetStmtAttr, attr);
    LogEvent({"setstmtattr", Id(s), N(attr), N(static_cast<long long>(v)), refused ? "refused" : "ok"});
    if (refused) return Fail(s, "HY092", "Invalid attribute/option identifier: " + N(attr));
    switch (attr) {
      case SQL_ATTR_CURSOR_TYPE:
        if (v != SQL_CURSOR_FORWARD_ONLY && v != SQL_CURSOR_KEYSET_DRIVEN && v != SQL_CURSOR_STATIC &&
            v != SQL_CURSOR_DYNAMIC) {
          return Fail(s, "HY024", "Invalid attribute value");
        }
        s->cursorType = v;
        return SQL_SUCCESS;
      case SQL_ATTR_CONCURRENCY:
        if (v < SQL_CONCUR_READ_ONLY || v > SQL_CONCUR_VALUES) return Fail(s, "HY024", "Invalid attribute value");
        s->concurrency = v;
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_ARRAY_SIZE:
        // DoFetch and DoGetData work on a single current row, so a larger row array is refused
        // rather than silently ignored.
        if (v != 1) return Fail(s, "HYC00", "Only single-row fetches are supported");
        return SQL_SUCCESS;
      default:
        return SQL_SUCCESS;
    }
  });
}

SQLRETURN GetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER* outLen) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    SQLULEN v = 0;
    switch (attr) {
      case SQL_ATTR_CURSOR_TYPE: v = s->cursorType; break;
      case SQL_ATTR_CONCURRENCY: v = s->concurrency; break;
      case SQL_ATTR_ROW_ARRAY_SIZE: v = 1; break;
      // The row number counts from 1; 0 says that there is no current row that can be read.
      case SQL_ATTR_ROW_NUMBER: v = s->rowReadable ? static_cast<SQLULEN>(s->pos) : 0; break;
      case SQL_ATTR_APP_ROW_DESC:
      case SQL_ATTR_APP_PARAM_DESC:
      case SQL_ATTR_IMP_ROW_DESC:
      case SQL_ATTR_IMP_PARAM_DESC:
        return Fail(s, "HYC00", "Descriptors are not supported");
      default: break;
    }
    if (value) *static_cast<SQLULEN*>(value) = v;
    if (outLen) *outLen = sizeof(SQLULEN);
    return SQL_SUCCESS;
  });
}

// Takes the statement out of both sets before deleting it. The loops that free a connection's
// statements depend on this, as they repeat until the set is empty.
void FreeStmtObject(Stmt* s) {
  LogEvent({"free", "stmt", Id(s)});
  if (s->dbc) s->dbc->stmts.erase(s);
  G().live.erase(s);
  delete s;
}

}  // namespace
}  // namespace odbcscript

using namespace odbcscript;

// ---- exported entry points ----------------------------------------------------

DRIVER_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  LOCK;
  if (!output) return SQL_ERROR;
  Global& g = G();
  switch (type) {
    case SQL_HANDLE_ENV: {
      auto* e = new Env;
      e->id = g.nextId[0]++;
      g.live.insert(e);
      LogEvent({"alloc", "env", Id(e)});
      *output = e;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Env* e = As<Env>(input, HType::Env);
      if (!e) return SQL_INVALID_HANDLE;
      auto* d = new Dbc;
      d->env = e;
      d->id = g.nextId[1]++;
      g.live.insert(d);
      LogEvent({"alloc", "dbc", Id(d)});
      *output = d;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Dbc* d = As<Dbc>(input, HType::Dbc);
      if (!d) return SQL_INVALID_HANDLE;
      // Entry is not involved, so the old records are cleared by hand before a new one may be
      // posted on the connection.
      d->diags.clear();
      if (!d->connected) return Fail(d, "08003", "Connection does not exist");
      auto* s = new Stmt;
      s->dbc = d;
      s->id = g.nextId[2]++;
      g.live.insert(s);
      d->stmts.insert(s);
      LogEvent({"alloc", "stmt", Id(s)});
      *output = s;
      return SQL_SUCCESS;
    }
    default: {
      // Only the address is used until live confirms it; after that the error can be posted on the
      // parent handle.
      Handle* h = static_cast<Handle*>(input);
      if (h && g.live.count(h)) {
        h->diags.clear();
        return Fail(h, "HYC00", "Descriptor handles are not supported");
      }
      return SQL_ERROR;
    }
  }
}

// Works outside Entry, which would write lastReturn into the deleted object. The log line comes
// before the deletion because it reads the id.
DRIVER_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  LOCK;
  Global& g = G();
  switch (type) {
    case SQL_HANDLE_ENV: {
      Env* e = As<Env>(h, HType::Env);
      if (!e) return SQL_INVALID_HANDLE;
      LogEvent({"free", "env", Id(e)});
      g.live.erase(e);
      delete e;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Dbc* d = As<Dbc>(h, HType::Dbc);
      if (!d) return SQL_INVALID_HANDLE;
      while (!d->stmts.empty()) FreeStmtObject(*d->stmts.begin());
      LogEvent({"free", "dbc", Id(d)});
      g.live.erase(d);
      delete d;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Stmt* s = As<Stmt>(h, HType::Stmt);
      if (!s) return SQL_INVALID_HANDLE;
      FreeStmtObject(s);
      return SQL_SUCCESS;
    }
    default: return SQL_ERROR;
  }
}

DRIVER_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  LOCK;
  Env* e = As<Env>(h, HType::Env);
  // The version is kept and reported back by SQLGetEnvAttr; other attributes are merely logged.
  return Entry(e, [&]() -> SQLRETURN {
    auto v = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
    LogEvent({"setenvattr", Id(e), N(attr), N(v)});
    if (attr == SQL_ATTR_ODBC_VERSION) e->odbcVersion = v;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* outLen) {
  LOCK;
  Env* e = As<Env>(h, HType::Env);
  return Entry(e, [&]() -> SQLRETURN {
    SQLINTEGER v = 0;
    if (attr == SQL_ATTR_ODBC_VERSION) v = e->odbcVersion;
    // Always reports that texts are returned with a terminator, as the copy helpers write them.
    if (attr == SQL_ATTR_OUTPUT_NTS) v = SQL_TRUE;
    if (value) *static_cast<SQLINTEGER*>(value) = v;
    if (outLen) *outLen = sizeof v;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  return SetConnectAttr(h, attr, value, len, true);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  return SetConnectAttr(h, attr, value, len, false);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                                   SQLINTEGER* outLen) {
  return GetConnectAttr(h, attr, value, bufLen, outLen, true);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                                  SQLINTEGER* outLen) {
  return GetConnectAttr(h, attr, value, bufLen, outLen, false);
}

DRIVER_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out,
                                                  SQLSMALLINT outCap, SQLSMALLINT* outLen, SQLUSMALLINT) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    if (d->connected) return Fail(d, "08002", "Connection name in use");
    return DoConnect(d, FromSql(in, inLen), out, outCap, outLen);
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR* uid,
                                            SQLSMALLINT uidLen, SQLWCHAR* pwd, SQLSMALLINT pwdLen) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    if (d->connected) return Fail(d, "08002", "Connection name in use");
    // Puts the three arguments into connection-string form, so that the log, the key parser and
    // the script's connect rules work the same way for both connect functions. There is no buffer
    // for a completed string.
    wstr s = u"DSN=" + FromSql(dsn, dsnLen) + u";UID=" + FromSql(uid, uidLen) + u";PWD=" + FromSql(pwd, pwdLen);
    return DoConnect(d, s, nullptr, 0, nullptr);
  });
}

// Frees the statements, after which their handles are answered with SQL_INVALID_HANDLE. The
// connection object and its attributes stay, and it can be connected again.
DRIVER_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    LogEvent({"disconnect", Id(d)});
    while (!d->stmts.empty()) FreeStmtObject(*d->stmts.begin());
    d->connected = false;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                                            SQLSMALLINT* outLen) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&] { return DoGetInfo(d, type, value, bufLen, outLen, true); });
}
DRIVER_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                                           SQLSMALLINT* outLen) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&] { return DoGetInfo(d, type, value, bufLen, outLen, false); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  LOCK;
  Dbc* d = As<Dbc>(h, HType::Dbc);
  return Entry(d, [&]() -> SQLRETURN {
    if (!supported) return Fail(d, "HY009", "Invalid use of null pointer");
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
      std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
      // The ODBC 3 form is a bitmap of 16-bit words: the upper bits of the id select the word, the
      // low four the bit. SQLFetch has id 13 and sets bit 13 of word 0; SQLAllocHandle has 1001
      // and sets bit 9 of word 62.
      for (SQLUSMALLINT f : kFunctions) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1u << (f & 15));
      return SQL_SUCCESS;
    }
    if (id == SQL_API_ALL_FUNCTIONS) {
      std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
      for (SQLUSMALLINT f : kFunctions) {
        // The older form is an array of 100 flags, so ids from 100 on, such as those of the handle
        // functions, have no place in it.
        if (f < 100) supported[f] = SQL_TRUE;
      }
      return SQL_SUCCESS;
    }
    *supported = std::find(std::begin(kFunctions), std::end(kFunctions), id) != std::end(kFunctions) ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* textIn, SQLINTEGER len) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    if (!textIn) return Fail(s, "HY009", "Invalid use of null pointer");
    return DoExec(s, FromSql(textIn, len));
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT ctype,
                                                 SQLSMALLINT sqltype, SQLULEN columnSize, SQLSMALLINT digits,
                                                 SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    if (number < 1) return Fail(s, "07009", "Invalid descriptor index");
    if (io != SQL_PARAM_INPUT && io != SQL_PARAM_OUTPUT && io != SQL_PARAM_INPUT_OUTPUT) {
      return Fail(s, "HY105", "Invalid parameter type");
    }
    ParamBinding b;
    b.io = io;
    // The default C type is replaced by wide text whatever the SQL type is, while the log line
    // below shows the type as it was passed.
    b.ctype = ctype == SQL_C_DEFAULT ? SQL_C_WCHAR : ctype;
    b.sqltype = sqltype;
    b.columnSize = columnSize;
    b.digits = digits;
    // Only the addresses are stored. The buffers are read when the statement is executed, and
    // again once streaming ends, so they must stay valid until then. Binding the same number again
    // replaces the earlier binding.
    b.value = value;
    b.bufferLength = bufferLength;
    b.indicator = indicator;
    s->params[number] = b;
    LogEvent({"bind", Id(s), N(number), N(io), N(ctype), N(sqltype), N(static_cast<long long>(columnSize)), N(digits),
              N(bufferLength), indicator ? N(*indicator) : std::string("none")});
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* value) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&] { return DoParamData(s, value); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN len) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&] { return DoPutData(s, data, len); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&] { return DoFetch(s, SQL_FETCH_NEXT, 0); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&] { return DoFetch(s, orientation, offset); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf,
                                           SQLLEN bufLen, SQLLEN* ind) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&] { return DoGetData(s, col, ctype, buf, bufLen, ind); });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    if (s->dae != Dae::None) return Fail(s, "HY010", "Function sequence error");
    // Moves on from the current item whether or not its rows were read. A statement without items
    // has nothing to move to and is answered directly.
    SQLRETURN rc = s->items.empty() ? SQL_NO_DATA : BeginItem(s, s->item + 1);
    LogEvent({"moreresults", Id(s), N(rc)});
    return rc;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    // Without an open row set the count is 0, which is how an application tells a row count or a
    // plain success from a result with columns.
    if (count) *count = s->hasRows ? static_cast<SQLSMALLINT>(s->Current()->columns.size()) : 0;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT nameCap,
                                                SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                                                SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    if (!s->hasRows) return Fail(s, "07005", "The statement produced no result set");
    const Item* it = s->Current();
    if (col < 1 || col > it->columns.size()) return Fail(s, "07009", "Invalid descriptor index");
    const Column& c = it->columns[col - 1];
    bool cut = name ? CopyOutW(c.name, name, nameCap) : false;
    if (nameLen) *nameLen = static_cast<SQLSMALLINT>(c.name.size());
    if (type) *type = SqlTypeOf(c.type);
    if (size) *size = ColumnSizeOf(c.type);
    // A date-time column reports three fractional digits; the other types report 0.
    if (digits) *digits = c.type == ColType::DateTime ? 3 : 0;
    if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
    if (cut) {
      Post(s, "01004", 0, "String data, right truncated");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    if (count) *count = s->rowCount;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT len) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    wstr n = FromSql(name, len);
    LogEvent({"cursorname", Id(s), Esc(n)});
    if (n.empty()) return Fail(s, "34000", "Invalid cursor name");
    // Names have to be unique among the statements of one connection. The statement itself is left
    // out, so setting its own name again is allowed.
    for (Stmt* other : s->dbc->stmts) {
      if (other != s && text::EqualsI(other->cursorName, n)) return Fail(s, "3C000", "Duplicate cursor name");
    }
    s->cursorName = n;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT cap, SQLSMALLINT* len) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    // A statement that was never named gets a name derived from its id: statement 3 answers
    // SQL_CUR3. It is made up on each call and not stored.
    wstr n = s->cursorName.empty() ? u"SQL_CUR" + text::FromUtf8(Id(s)) : s->cursorName;
    bool cut = name ? CopyOutW(n, name, cap) : false;
    if (len) *len = static_cast<SQLSMALLINT>(n.size());
    if (cut) {
      Post(s, "01004", 0, "String data, right truncated");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  return SetStmtAttr(h, attr, value);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  return SetStmtAttr(h, attr, value);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                                                SQLINTEGER* outLen) {
  return GetStmtAttr(h, attr, value, outLen);
}
DRIVER_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                                               SQLINTEGER* outLen) {
  return GetStmtAttr(h, attr, value, outLen);
}

DRIVER_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  // Handled before Entry because the statement is deleted, and Entry would still write the return
  // code into it.
  if (option == SQL_DROP) {
    FreeStmtObject(s);
    return SQL_SUCCESS;
  }
  return Entry(s, [&]() -> SQLRETURN {
    LogEvent({"freestmt", Id(s), N(option)});
    switch (option) {
      // Closing this way succeeds even when no cursor is open, unlike SQLCloseCursor below.
      case SQL_CLOSE: CloseCursor(s); return SQL_SUCCESS;
      case SQL_UNBIND: return SQL_SUCCESS;  // columns are never bound: values are read with SQLGetData
      case SQL_RESET_PARAMS: s->params.clear(); return SQL_SUCCESS;
      default: return Fail(s, "HY092", "Invalid attribute/option identifier");
    }
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    LogEvent({"closecursor", Id(s)});
    if (!s->hasRows) return Fail(s, "24000", "Invalid cursor state");
    // Drops the results still waiting behind the current one as well, so a following
    // SQLMoreResults answers SQL_NO_DATA.
    CloseCursor(s);
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  LOCK;
  Stmt* s = As<Stmt>(h, HType::Stmt);
  return Entry(s, [&]() -> SQLRETURN {
    LogEvent({"cancel", Id(s)});
    // Acts only on an unfinished data-at-execution sequence: the execution is abandoned and its
    // output values are not written. An open cursor is left untouched otherwise.
    if (s->dae != Dae::None) CloseCursor(s);
    return SQL_SUCCESS;
  });
}

// Records the commit or rollback and succeeds; there is no transaction behind it, and open cursors
// keep their position, in line with the cursor behaviour InfoOf reports.
DRIVER_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  LOCK;
  Handle* p = AnyHandle(type, h);
  if (!p) return SQL_INVALID_HANDLE;
  LogEvent({"endtran", Id(p), N(completion)});
  return SQL_SUCCESS;
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLWCHAR* state,
                                               SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT cap,
                                               SQLSMALLINT* len) {
  LOCK;
  if (cap < 0) return SQL_ERROR;
  wstr st, msg;
  SQLRETURN rc = DoGetDiagRec(type, h, rec, &st, native, &msg);
  if (rc != SQL_SUCCESS) return rc;
  // Five characters of SQLSTATE and the terminator make 6.
  if (state) CopyOutW(st, state, 6);
  bool cut = message ? CopyOutW(msg, message, cap) : false;
  // The full length in UTF-16 units, even when the message was cut, so the caller can come back
  // with a larger buffer.
  if (len) *len = static_cast<SQLSMALLINT>(msg.size());
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state,
                                              SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT cap, SQLSMALLINT* len) {
  LOCK;
  if (cap < 0) return SQL_ERROR;
  wstr st, msg;
  SQLRETURN rc = DoGetDiagRec(type, h, rec, &st, native, &msg);
  if (rc != SQL_SUCCESS) return rc;
  // The narrow form converts to UTF-8 first, so the capacity and the reported length count bytes,
  // which may exceed the number of characters.
  if (state) CopyOutA(text::ToUtf8(st), state, 6);
  std::string a = text::ToUtf8(msg);
  bool cut = message ? CopyOutA(a, message, cap) : false;
  if (len) *len = static_cast<SQLSMALLINT>(a.size());
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                                                 SQLPOINTER info, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  LOCK;
  return DoGetDiagField(type, h, rec, id, info, bufLen, outLen, true);
}

DRIVER_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                                                SQLPOINTER info, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  LOCK;
  return DoGetDiagField(type, h, rec, id, info, bufLen, outLen, false);
}
