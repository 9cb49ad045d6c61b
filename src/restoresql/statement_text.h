#pragma once
// The text of one restore statement, built piece by piece in a fixed buffer.
//
// A restore statement's text carries only fixed words, the table, column,
// index and procedure names its target version chooses, and numbers; every
// text value is a bound `?` marker (restore_statement.h). The buffer is the
// method's own (LocalStatementText, 16,384 characters) or the attached
// handle's long statement buffer (98,304 characters), cleared when a text
// starts in it.
//
// A piece that would not fit is refused whole and marks the text refused:
// the text is never cut, and a refused text is never executed
// (RestoreStatement::Execute answers 0xE00003D8 before any call of the
// driver). Numbers are written here in the C locale, whatever LC_NUMERIC
// says, and a float that is not finite is refused the same way.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/wtext.h"

namespace restoresql {

// The buffers of the statement texts.
constexpr size_t kShortStatementChars = 16384;
constexpr size_t kLongStatementChars = 98304;

class StatementText {
 public:
  // Starts an empty text in `buffer` of `capChars` characters, zeroing all
  // of it.
  StatementText(wchar* buffer, size_t capChars);
  StatementText(const StatementText&) = delete;
  StatementText& operator=(const StatementText&) = delete;

  // Each Append answers whether the piece was written; a piece that does not
  // fit leaves the text as it was and refuses it.
  bool Append(wview piece);
  // A format with %s (wide text), %i (32-bit integer) and %%; it must not
  // hold %f (use AppendFixed).
  bool AppendFormat(const wchar* format, ...);
  // A row of SqlTemplates formatted with its arguments; an unwritten row
  // refuses the text.
  bool AppendRow(int row, ...);
  // A decimal integer.
  bool AppendInt(int64_t value);
  // A fixed-point number with `decimals` digits after the '.', in the C
  // locale; a NaN or infinity refuses the text.
  bool AppendFixed(double value, int decimals);

  // Whether no piece was refused.
  bool ok() const { return !refused_; }
  // 0, or 0xE00003D8 for a refused text.
  int32_t status() const;
  const wchar* c_str() const { return buffer_; }
  size_t size() const { return length_; }
  wview view() const { return wview(buffer_, length_); }

 private:
  bool Refuse();
  bool AppendV(const wchar* format, va_list ap);
  wchar* buffer_;
  size_t cap_;
  size_t length_ = 0;
  bool refused_ = false;
};

// A statement text in a zero-filled buffer of 16,384 characters of its own.
class LocalStatementText : public StatementText {
 public:
  LocalStatementText() : LocalStatementText(std::make_unique<wchar[]>(kShortStatementChars)) {}

 private:
  explicit LocalStatementText(std::unique_ptr<wchar[]> storage)
      : StatementText(storage.get(), kShortStatementChars), storage_(std::move(storage)) {}
  std::unique_ptr<wchar[]> storage_;
};

// A fixed-point literal in the C locale ("1.500000" with 6 decimals); empty
// for a NaN or infinity.
wstr FixedLiteral(double value, int decimals);

}  // namespace restoresql
