// Statement texts in fixed buffers (statement_text.h).
#include "restoresql/statement_text.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/sql_templates.h"

namespace restoresql {

// Builds a statement text in a fixed buffer and keeps length_ below the capacity, so that a
// terminating zero has its place. The other append methods end in Append or AppendV, which write a
// piece whole or set refused_. Nothing clears refused_, so after one refusal later appends return
// false and status() reports the failure. A null buffer or zero capacity starts out refused, which
// keeps the appends from touching the buffer.
StatementText::StatementText(wchar* buffer, size_t capChars) : buffer_(buffer), cap_(buffer ? capChars : 0) {
  if (buffer_ && cap_) {
    std::memset(buffer_, 0, cap_ * sizeof(wchar));
  } else {
    refused_ = true;
  }
}

int32_t StatementText::status() const { return refused_ ? status::kSqlDiagUnreadable : status::kOk; }

bool StatementText::Refuse() {
  if (!refused_) QD_Zprintf_2(__FILE__, 0, "The statement does not fit its buffer of %u characters.", unsigned(cap_));
  refused_ = true;
  return false;
}

bool StatementText::Append(wview piece) {
  if (refused_) return false;
  // As length_ stays below cap_, the subtraction cannot wrap. With a capacity of 10 and 4
  // characters used, a piece of 5 fits and a piece of 6 is refused.
  if (piece.size() >= cap_ - length_) return Refuse();  // the terminator must fit as well
  std::memcpy(buffer_ + length_, piece.data(), piece.size() * sizeof(wchar));
  length_ += piece.size();
  buffer_[length_] = 0;
  return true;
}

bool StatementText::AppendV(const wchar* format, va_list ap) {
  if (refused_) return false;
  if (!format) return Refuse();
  wchar* at = buffer_ + length_;
  const size_t room = cap_ - length_;
  int n = text::FormatV(at, room, format, ap);
  if (n < 0 || size_t(n) >= room) {
    std::memset(at, 0, room * sizeof(wchar));  // nothing of the piece stays
    return Refuse();
  }
  length_ += size_t(n);
  return true;
}

bool StatementText::AppendFormat(const wchar* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool written = AppendV(format, ap);
  va_end(ap);
  return written;
}

bool StatementText::AppendRow(int row, ...) {
  if (refused_) return false;
  const wchar* format = sqlclient::SqlTemplates::Text(row);
  if (!format) {
    QD_Zprintf_2(__FILE__, 0, "SQL statement %d is not available.", row);
    refused_ = true;
    return false;
  }
  va_list ap;
  va_start(ap, row);
  bool written = AppendV(format, ap);
  va_end(ap);
  return written;
}

bool StatementText::AppendInt(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  wchar wide[24];
  size_t n = size_t(r.ptr - digits);
  for (size_t i = 0; i < n; ++i) wide[i] = wchar(digits[i]);
  return Append(wview(wide, n));
}

bool StatementText::AppendFixed(double value, int decimals) {
  if (refused_) return false;
  wstr literal = FixedLiteral(value, decimals);
  if (literal.empty()) {
    QD_Zprintf_2(__FILE__, 0, "A number that is not finite is not written into a statement.");
    refused_ = true;
    return false;
  }
  return Append(literal);
}

wstr FixedLiteral(double value, int decimals) {
  // The limit of 38 keeps the longest literal at 349 characters (sign, 309 integer digits, point,
  // 38 decimals), within the 400 of the array.
  if (!std::isfinite(value) || decimals < 0 || decimals > 38) return wstr();
  char digits[400];  // the largest double has 309 integer digits
  auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return wstr();
  return wstr(digits, r.ptr);
}

}  // namespace restoresql
