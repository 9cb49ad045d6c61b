#pragma once
// CallBatch: a batch of declarations and one procedure call whose argument
// list is assembled value by value, the way the web-part and navigation
// statements differ between SharePoint versions.
//
//   CallBatch b;
//   b.Declare(u"@userid", u"int", userId ? std::optional<int32_t>(userId) : std::nullopt);
//   b.Call(u"proc_AddWebPart");
//   b.Text(siteId);                 // ?        bound as wide text
//   b.TextOrNull(solutionId);       // ? or NULL
//   b.Int(level);                   // a number in the text
//   b.Bytes(blob, n, SQL_C_BINARY, SQL_LONGVARBINARY);   // ? sent at execution, or NULL
//   b.Run(st, sql);
//
// Markers are bound in the order of their place in the text (numbers 1,
// 2, ...), and bytes at execution are sent in that order too. Every value
// from outside is a marker; only fixed words and numbers are written into
// the text.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/wtext.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"

namespace restoresql {

class CallBatch {
 public:
  // Fixed words (and numbers the caller wrote) as they stand.
  void Raw(wview words) { text_ += words; }
  // "declare <name> <type> set <name> = <value or NULL> ".
  void Declare(wview name, wview type, std::optional<int32_t> value);
  // "declare <name> <type> set <name> = ? " with a bound text (NULL when
  // empty and nullWhenEmpty).
  void DeclareText(wview name, wview type, const wstr& value, bool nullWhenEmpty);
  // "exec <procedure> "; the arguments follow, separated by ", ".
  void Call(wview procedure);

  // One argument each; `name` (may be empty) is written as "name = ".
  void Word(wview word, wview name = {});
  void Int(int32_t value, wview name = {});
  void IntOrNull(std::optional<int32_t> value, wview name = {});
  void Text(const wstr& value, wview name = {});
  void TextOrNull(const wstr& value, wview name = {});
  // Bytes sent at execution (copied when bound), or NULL when count is 0.
  void Bytes(const void* bytes, size_t count, SQLSMALLINT cType, SQLSMALLINT sqlType, wview name = {});

  const wstr& text() const { return text_; }
  // Writes the text into `sql` (cleared first by its owner), binds the
  // markers and executes: 0, or the status of the failing step.
  int32_t Run(RestoreStatement& st, StatementText& sql) const;

 private:
  void Argument(wview name);
  // "declare <name> <type> set <name> = ".
  void DeclareHead(wview name, wview type);
  struct Value {
    bool bytes = false;
    wstr text;
    const void* data = nullptr;
    size_t count = 0;
    SQLSMALLINT cType = 0, sqlType = 0;
  };
  wstr text_;
  std::vector<Value> values_;
  bool firstArgument_ = true;
};

// The value of a 32-bit field where -1 stands for none (sent as NULL).
inline std::optional<int32_t> UnlessMinusOne(uint32_t value) {
  return int32_t(value) == -1 ? std::nullopt : std::optional<int32_t>(int32_t(value));
}

}  // namespace restoresql
