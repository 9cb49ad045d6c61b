/*
 * Turns the UTF-8 text of a script into a Script in a single pass over its lines. Tokenize cuts
 * each line into tokens, and ParseScript then chooses by the first token, accepting one set of
 * keywords outside a rule and another inside. Values and diagnostics go through small parsers that
 * return false on bad input, which ParseScript turns into a message with the line number, stopping
 * at the first error. What a line means can depend on those before it: rows join the latest
 * result, and warnings wait for the item that follows them. The remaining functions map column
 * types to ODBC codes and sizes, and search text without regard to ASCII case.
 */
#include "script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace odbcscript {

namespace {

// The quoted flag outlives the quotes because later steps need it: a bare NULL is the null value
// while "NULL" is four letters, and a quoted word can't serve as a keyword.
struct Token {
  wstr text;
  bool quoted = false;
};

// Gives 0 to 15, or -1 for any other character, so callers must test the sign before combining
// digits.
int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into words and "quoted texts"; # starts a comment.
bool Tokenize(const wstr& line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    char16_t c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Tested only where a token would start, so a # inside a word, as in a#b, or inside quotes is
    // an ordinary character.
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char16_t q = line[i++];
        if (q == '"') {
          closed = true;
          break;
        }
        if (q != '\\') {
          t.text.push_back(q);
          continue;
        }
        // A backslash as the last character leaves `closed` false, so the line is reported as
        // unterminated.
        if (i >= line.size()) break;
        char16_t e = line[i++];
        switch (e) {
          case 'n': t.text.push_back('\n'); break;
          case 'r': t.text.push_back('\r'); break;
          case 't': t.text.push_back('\t'); break;
          case '0': t.text.push_back(0); break;
          case '\\': t.text.push_back('\\'); break;
          case '"': t.text.push_back('"'); break;
          case 'u': {
            if (i + 4 > line.size()) {
              error = "short \\u escape";
              return false;
            }
            int v = 0;
            for (int k = 0; k < 4; ++k) {
              int h = HexDigit(line[i + k]);
              if (h < 0) {
                error = "bad \\u escape";
                return false;
              }
              v = v * 16 + h;
            }
            i += 4;
            t.text.push_back(static_cast<char16_t>(v));
            break;
          }
          default:
            error = "unknown escape";
            return false;
        }
      }
      if (!closed) {
        error = "unterminated quoted text";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text.push_back(line[i++]);
    }
    // An empty quoted text is pushed too, so "" counts as an argument.
    out.push_back(std::move(t));
  }
  return true;
}

// Base 0 lets the prefix choose the radix: 0x10 gives 16 and 010 gives 8. errno is cleared first
// because strtoll sets it on overflow but doesn't reset it on success. On failure v keeps its old
// value.
bool ParseInt(const wstr& w, int64_t& v) {
  std::string s = text::ToUtf8(w);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != 0) return false;
  v = r;
  return true;
}

// The number of fields sscanf filled tells the form: 3 is a date alone, 6 adds the time, 7 adds a
// fraction. A time without seconds gives 5 and is refused. With a date alone the time fields stay
// zero.
bool ParseTimestamp(const wstr& w, SQL_TIMESTAMP_STRUCT& ts) {
  std::string s = text::ToUtf8(w);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char frac[16] = {0};
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%9[0-9]", &y, &mo, &d, &h, &mi, &se, frac);
  if (n != 3 && n != 6 && n != 7) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  ts = SQL_TIMESTAMP_STRUCT{};
  ts.year = static_cast<SQLSMALLINT>(y);
  ts.month = static_cast<SQLUSMALLINT>(mo);
  ts.day = static_cast<SQLUSMALLINT>(d);
  ts.hour = static_cast<SQLUSMALLINT>(h);
  ts.minute = static_cast<SQLUSMALLINT>(mi);
  ts.second = static_cast<SQLUSMALLINT>(se);
  if (n == 7) {
    // The fraction is in nanoseconds.
    std::string f(frac);
    // Padding on the right scales the digits to nanoseconds: .25 becomes 250000000. The scan reads
    // at most nine digits, so resize doesn't cut any off.
    f.resize(9, '0');
    ts.fraction = static_cast<SQLUINTEGER>(std::strtoul(f.c_str(), nullptr, 10));
  }
  return true;
}

// Several SQL names fold into one ColType, so nchar and ntext can't be told from nvarchar
// afterwards. Case is ignored, and t is left alone when the name is unknown.
bool ParseType(const wstr& w, ColType& t) {
  std::string s = text::ToUtf8(text::ToLower(w));
  struct Name {
    const char* name;
    ColType type;
  } static const names[] = {
      {"int", ColType::Int},           {"integer", ColType::Int},         {"smallint", ColType::SmallInt},
      {"tinyint", ColType::TinyInt},   {"bigint", ColType::BigInt},       {"bit", ColType::Bit},
      {"float", ColType::Float},       {"real", ColType::Float},          {"nvarchar", ColType::NVarChar},
      {"nchar", ColType::NVarChar},    {"ntext", ColType::NVarChar},      {"wchar", ColType::NVarChar},
      {"varchar", ColType::VarChar},   {"char", ColType::VarChar},        {"text", ColType::VarChar},
      {"varbinary", ColType::VarBinary}, {"binary", ColType::VarBinary},  {"image", ColType::VarBinary},
      {"datetime", ColType::DateTime}, {"uniqueidentifier", ColType::Guid}, {"guid", ColType::Guid},
  };
  for (const auto& n : names) {
    if (s == n.name) {
      t = n.type;
      return true;
    }
  }
  return false;
}

// `first` is the index of the SQLSTATE token: 1 after error and info, 2 after fetcherror and
// puterror, where a row or chunk number comes before it. Exactly three tokens must remain from
// there, so a message with spaces needs quotes.
bool ParseDiag(const std::vector<Token>& tk, size_t first, Diag& d, std::string& error) {
  if (tk.size() != first + 3) {
    error = "expected: SQLSTATE native-error \"message\"";
    return false;
  }
  if (tk[first].text.size() != 5) {
    error = "a SQLSTATE has five characters";
    return false;
  }
  int64_t native = 0;
  if (!ParseInt(tk[first + 1].text, native)) {
    error = "bad native error";
    return false;
  }
  d.state = tk[first].text;
  d.native = static_cast<int32_t>(native);
  d.message = tk[first + 2].text;
  return true;
}

// The comparison is case-sensitive, and quoted text doesn't match even when its letters do.
bool IsWord(const Token& t, const char* w) { return !t.quoted && text::ToUtf8(t.text) == w; }

}  // namespace

// Tries each start position in turn; an empty needle is found in any text. The size test up front
// settles the case of a needle longer than the text.
bool ContainsI(const wstr& hay, const wstr& needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  // Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); other letters, such as accented ones,
  // must match exactly.
  auto fold = [](char16_t c) -> char16_t { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && fold(hay[i + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The switch names each ColType, so the return after it serves only a value outside the enum.
SQLSMALLINT SqlTypeOf(ColType t) {
  switch (t) {
    case ColType::Int: return SQL_INTEGER;
    case ColType::SmallInt: return SQL_SMALLINT;
    case ColType::TinyInt: return SQL_TINYINT;
    case ColType::BigInt: return SQL_BIGINT;
    case ColType::Bit: return SQL_BIT;
    case ColType::Float: return SQL_DOUBLE;
    case ColType::NVarChar: return SQL_WVARCHAR;
    case ColType::VarChar: return SQL_VARCHAR;
    case ColType::VarBinary: return SQL_VARBINARY;
    case ColType::DateTime: return SQL_TYPE_TIMESTAMP;
    case ColType::Guid: return SQL_GUID;
  }
  return SQL_INTEGER;
}

// TinyInt maps to the unsigned C type because ParseValue admits 0 to 255 for it, which a signed
// byte couldn't hold.
SQLSMALLINT DefaultCTypeOf(ColType t) {
  switch (t) {
    case ColType::Int: return SQL_C_SLONG;
    case ColType::SmallInt: return SQL_C_SSHORT;
    case ColType::TinyInt: return SQL_C_UTINYINT;
    case ColType::BigInt: return SQL_C_SBIGINT;
    case ColType::Bit: return SQL_C_BIT;
    case ColType::Float: return SQL_C_DOUBLE;
    case ColType::NVarChar: return SQL_C_WCHAR;
    case ColType::VarChar: return SQL_C_CHAR;
    case ColType::VarBinary: return SQL_C_BINARY;
    case ColType::DateTime: return SQL_C_TYPE_TIMESTAMP;
    case ColType::Guid: return SQL_C_GUID;
  }
  return SQL_C_SLONG;
}

// The unit depends on the type: decimal digits for numbers (10 for a 32-bit integer), characters
// for text, bytes for binary. DateTime's 23 is the length of a timestamp with three fraction
// digits, and Guid's 36 counts its hyphens.
SQLULEN ColumnSizeOf(ColType t) {
  switch (t) {
    case ColType::Int: return 10;
    case ColType::SmallInt: return 5;
    case ColType::TinyInt: return 3;
    case ColType::BigInt: return 19;
    case ColType::Bit: return 1;
    case ColType::Float: return 15;
    case ColType::NVarChar: return 4000;
    case ColType::VarChar: return 8000;
    case ColType::VarBinary: return 8000;
    case ColType::DateTime: return 23;
    case ColType::Guid: return 36;
  }
  return 0;
}

// `out` is reset first, so a null is simply the default Value. After a false return it may hold a
// kind or some bytes already stored, and callers must not use it.
bool ParseValue(ColType type, const wstr& word, bool quoted, Value& out) {
  out = Value{};
  // Only the bare, upper-case word is null; "NULL" in quotes goes on to be parsed by its type.
  if (!quoted && word == u"NULL") return true;
  switch (type) {
    case ColType::Int:
    case ColType::SmallInt:
    case ColType::TinyInt:
    case ColType::BigInt:
    case ColType::Bit: {
      int64_t v = 0;
      if (!ParseInt(word, v)) return false;
      // BigInt keeps these full limits, since ParseInt has already refused what overflows 64 bits.
      // The other types narrow them, so 300 is refused for a tinyint and 2 for a bit.
      int64_t lo = INT64_MIN, hi = INT64_MAX;
      if (type == ColType::Int) lo = INT32_MIN, hi = INT32_MAX;
      if (type == ColType::SmallInt) lo = INT16_MIN, hi = INT16_MAX;
      if (type == ColType::TinyInt) lo = 0, hi = 255;
      if (type == ColType::Bit) lo = 0, hi = 1;
      if (v < lo || v > hi) return false;
      out.kind = Value::Kind::Int;
      out.i = v;
      return true;
    }
    case ColType::Float: {
      std::string s = text::ToUtf8(word);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // An empty word needs its own test: strtod consumes nothing and leaves `end` on the
      // terminator, which would otherwise pass as a full match.
      if (s.empty() || *end != 0) return false;
      out.kind = Value::Kind::Float;
      out.d = d;
      return true;
    }
    case ColType::NVarChar:
    case ColType::VarChar:
    case ColType::Guid:
      out.kind = Value::Kind::Text;
      out.text = word;
      return true;
    case ColType::VarBinary: {
      // The two-character prefix keeps the total length even when the digits come in pairs. A bare
      // 0x is therefore valid and gives an empty byte string, while 0x1 is refused.
      if (word.size() < 2 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X') || word.size() % 2 != 0) return false;
      out.kind = Value::Kind::Bytes;
      for (size_t i = 2; i < word.size(); i += 2) {
        int hi = HexDigit(word[i]), lo = HexDigit(word[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      return true;
    }
    case ColType::DateTime:
      out.kind = Value::Kind::Timestamp;
      return ParseTimestamp(word, out.ts);
  }
  return false;
}

// `out` is emptied at the start and filled as lines are read, so after a failure it still holds
// what was parsed before the bad line.
bool ParseScript(const std::string& textUtf8, Script& out, std::string& error) {
  out = Script{};
  wstr all = text::FromUtf8(textUtf8);
  size_t pos = 0;
  int lineNo = 0;
  // Null outside a rule, otherwise the last element of out.rules. The pointer stays valid because
  // that vector grows only while no rule is open.
  Rule* rule = nullptr;
  std::vector<Diag> pendingInfo;  // warnings waiting for the result they belong to
  bool lastWasDiag = false;
  // Returns false so that callers can report and leave in one statement; it reads lineNo at the
  // time of the call.
  auto fail = [&](const std::string& why) {
    error = "script line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  // Hands the waiting warnings to the new item, ahead of any diagnostics added later. The returned
  // reference holds only until the next item is added, as the vector may then move its elements.
  auto newItem = [&](Item::Kind kind) -> Item& {
    Item it;
    it.kind = kind;
    it.diags = std::move(pendingInfo);
    pendingInfo.clear();
    rule->items.push_back(std::move(it));
    return rule->items.back();
  };
  // With <= a last line without a newline is still read, and pos then lands past the end and stops
  // the loop. Text that ends in a newline gets one more, empty line, which is skipped.
  while (pos <= all.size()) {
    size_t nl = all.find(u'\n', pos);
    if (nl == wstr::npos) nl = all.size();
    wstr line = all.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    std::vector<Token> tk;
    std::string why;
    if (!Tokenize(line, tk, why)) return fail(why);
    // Skipping here leaves lastWasDiag as it was, so blank lines and comments don't break up a run
    // of diagnostics.
    if (tk.empty()) continue;
    if (tk[0].quoted) return fail("a line starts with a keyword");
    std::string kw = text::ToUtf8(tk[0].text);
    if (!rule) {
      if (kw == "connect" || kw == "statement") {
        if (tk.size() != 1) return fail("'" + kw + "' stands alone on its line");
        out.rules.emplace_back();
        rule = &out.rules.back();
        rule->kind = kw == "connect" ? Rule::Kind::Connect : Rule::Kind::Statement;
        // Kept for the message about a rule that is never closed.
        rule->line = lineNo;
        pendingInfo.clear();
        lastWasDiag = false;
        continue;
      }
      if (kw == "chunks") {
        if (tk.size() != 2 || !IsWord(tk[1], "hashed")) return fail("expected: chunks hashed");
        out.hashChunks = true;
        continue;
      }
      if (kw == "refuse") {
        if (tk.size() != 3) return fail("expected: refuse setconnattr|getconnattr|stmtattr NUMBER");
        Refusal r;
        if (IsWord(tk[1], "setconnattr")) {
          r.call = Refusal::Call::SetConnAttr;
        } else if (IsWord(tk[1], "getconnattr")) {
          r.call = Refusal::Call::GetConnAttr;
        } else if (IsWord(tk[1], "stmtattr")) {
          r.call = Refusal::Call::SetStmtAttr;
        } else {
          return fail("unknown call to refuse");
        }
        int64_t a = 0;
        if (!ParseInt(tk[2].text, a)) return fail("bad attribute number");
        r.attribute = static_cast<int32_t>(a);
        out.refusals.push_back(r);
        continue;
      }
      return fail("unknown keyword '" + kw + "' outside a rule");
    }
    bool isDiag = false;
    if (kw == "end") {
      // Warnings with no result after them would be lost at the end of the rule, so they get an
      // Info item of their own.
      if (!pendingInfo.empty()) newItem(Item::Kind::Info);
      rule = nullptr;
      continue;
    } else if (kw == "match" || kw == "absent") {
      if (tk.size() != 2) return fail(kw + " takes one text");
      (kw == "match" ? rule->fragments : rule->absent).push_back(tk[1].text);
    } else if (kw == "param") {
      if (tk.size() != 3) return fail("expected: param NUMBER VALUE");
      int64_t n = 0;
      if (!ParseInt(tk[1].text, n) || n < 1 || n > 32767) return fail("bad parameter number");
      ParamCondition c;
      c.number = static_cast<int>(n);
      // A quoted "NULL" asks for the text of four letters, not for a null parameter.
      c.isNull = !tk[2].quoted && tk[2].text == u"NULL";
      c.value = tk[2].text;
      rule->params.push_back(std::move(c));
    } else if (kw == "times") {
      int64_t n = 0;
      if (tk.size() != 2 || !ParseInt(tk[1].text, n) || n < 1) return fail("expected: times COUNT (at least 1)");
      // Replaces the default of -1, which means no limit; if the line is repeated, the last count
      // holds.
      rule->times = n;
    } else if (rule->kind == Rule::Kind::Connect && kw != "error" && kw != "info" && kw != "fail" && kw != "nodata") {
      // The order of the branches matters: match, absent, param and times are handled above and so
      // are open to both kinds of rule, while the branches below can rely on this test.
      return fail("a connect rule answers only with error, info, fail and nodata");
    } else if (kw == "fail") {
      if (tk.size() != 1) return fail("fail stands alone");
      // Makes a failure without a diagnostic of its own. isDiag stays false, so an error line
      // right after it starts a separate item.
      newItem(Item::Kind::Failure);
    } else if (kw == "result") {
      if (tk.size() < 2) return fail("a result has at least one column");
      Item& it = newItem(Item::Kind::RowSet);
      for (size_t i = 1; i < tk.size(); ++i) {
        // The last colon separates the type, so a name may contain colons: a:b:int is column a:b
        // of type int.
        size_t colon = tk[i].text.rfind(u':');
        if (colon == wstr::npos) return fail("a column is NAME:TYPE");
        Column c;
        c.name = tk[i].text.substr(0, colon);
        if (!ParseType(tk[i].text.substr(colon + 1), c.type)) return fail("unknown column type");
        it.columns.push_back(std::move(c));
      }
    } else if (kw == "row") {
      // Only the latest item can take rows. An info line in between does no harm, because it adds
      // no item until a later one claims it.
      if (rule->items.empty() || rule->items.back().kind != Item::Kind::RowSet) return fail("row outside a result");
      Item& it = rule->items.back();
      // The keyword itself is token 0, so value i belongs to column i - 1.
      if (tk.size() - 1 != it.columns.size()) return fail("row has the wrong number of values");
      std::vector<Value> row;
      for (size_t i = 1; i < tk.size(); ++i) {
        Value v;
        if (!ParseValue(it.columns[i - 1].type, tk[i].text, tk[i].quoted, v)) {
          return fail("value " + std::to_string(i) + " does not fit its column type");
        }
        row.push_back(std::move(v));
      }
      it.rows.push_back(std::move(row));
    } else if (kw == "fetcherror") {
      if (rule->items.empty() || rule->items.back().kind != Item::Kind::RowSet) return fail("fetcherror outside a result");
      FetchError fe;
      int64_t n = 0;
      // The row number isn't compared with the rows read so far, so this line may come before the
      // row it names.
      if (tk.size() < 2 || !ParseInt(tk[1].text, n) || n < 1) return fail("expected: fetcherror ROW SQLSTATE NATIVE \"message\"");
      fe.row = n;
      if (!ParseDiag(tk, 2, fe.diag, why)) return fail(why);
      rule->items.back().fetchErrors.push_back(std::move(fe));
    } else if (kw == "rowcount") {
      int64_t n = 0;
      if (tk.size() != 2 || !ParseInt(tk[1].text, n)) return fail("expected: rowcount N");
      newItem(Item::Kind::RowCount).rowCount = n;
    } else if (kw == "nodata") {
      if (tk.size() != 1) return fail("nodata stands alone");
      newItem(Item::Kind::NoData);
    } else if (kw == "error" || kw == "info") {
      Diag d;
      if (!ParseDiag(tk, 1, d, why)) return fail(why);
      isDiag = true;
      // Diagnostics on successive lines after an error belong to the same failure: error, error,
      // info gives one item with three records. With another result in between, the next error
      // opens a new failure.
      bool failureOpen = lastWasDiag && !rule->items.empty() && rule->items.back().kind == Item::Kind::Failure;
      if (failureOpen) {
        rule->items.back().diags.push_back(std::move(d));
      } else if (kw == "error") {
        // Warnings waiting from earlier info lines come first in the item, followed by this error.
        newItem(Item::Kind::Failure).diags.push_back(std::move(d));
      } else {
        pendingInfo.push_back(std::move(d));
      }
    } else if (kw == "output") {
      OutputValue o;
      int64_t n = 0;
      if (tk.size() != 4 || !ParseInt(tk[1].text, n) || n < 1 || n > 32767) {
        return fail("expected: output NUMBER TYPE VALUE");
      }
      o.number = static_cast<int>(n);
      if (!ParseType(tk[2].text, o.type)) return fail("unknown output type");
      if (!ParseValue(o.type, tk[3].text, tk[3].quoted, o.value)) return fail("the output value does not fit its type");
      // Outputs belong to the rule as a whole, so their place among its results isn't recorded.
      rule->outputs.push_back(std::move(o));
    } else if (kw == "puterror") {
      PutError pe;
      int64_t n = 0;
      if (tk.size() < 2 || !ParseInt(tk[1].text, n) || n < 1) return fail("expected: puterror CHUNK SQLSTATE NATIVE \"message\"");
      pe.chunk = static_cast<int>(n);
      if (!ParseDiag(tk, 2, pe.diag, why)) return fail(why);
      rule->putErrors.push_back(std::move(pe));
    } else {
      return fail("unknown keyword '" + kw + "' in a rule");
    }
    // Reached only by lines handled inside an open rule; any keyword but error and info ends the
    // run of diagnostics.
    lastWasDiag = isDiag;
  }
  if (rule) return fail("the rule opened at line " + std::to_string(rule->line) + " has no end");
  return true;
}

}  // namespace odbcscript
