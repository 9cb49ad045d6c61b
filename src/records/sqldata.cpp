// The row cursor over the staged rows of one table (sqldata.h).
#include "records/sqldata.h"

#include <algorithm>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/sqltypes.h"
#include "sqlclient/sqldate.h"

namespace records {

namespace {

constexpr const char* kSource = "records\\sqldata";

using image::ColumnLayout;
using image::kColumnValueBytes;

// Bytes of the current value the record holds: its length, bounded by the
// value area.
size_t HeldLength(const ColumnLayout& c) { return std::min<size_t>(c.length, kColumnValueBytes); }

bool ServedAsRawData(uint32_t type) {
  using namespace sqltype;
  return type == kImage || type == kVarBinary || type == kSqlVariant || type == kNText;
}

// SQL Server's day 0 (1900-01-01) as an OLE Automation date (0 is 1899-12-30).
constexpr double kSqlDayZero = 2.0;
constexpr double kTicksPerDay = 25920000.0;  // 1/300 s
constexpr double kMinutesPerDay = 1440.0;

// An OLE date of a day count and a fraction of the day. Before the OLE
// date's day 0 the fraction counts backwards from the (negative) day.
double OleDate(int64_t days, double fraction) {
  const double day = double(days) + kSqlDayZero;
  return day < 0 ? day - fraction : day + fraction;
}

}  // namespace

bool SqlData::FindColumn(wview name) {
  found_ = 0;
  current_ = nullptr;
  for (ColumnLayout* c = reader_ ? reader_->ColumnList() : nullptr; c; c = c->next) {
    if (text::EqualsI(wview(c->columnName, text::LengthBounded(c->columnName, sqlclient::kTextChars)), name)) {
      current_ = c;
      found_ = 1;
      return true;
    }
  }
  return false;
}

int32_t SqlData::GetColumnAsInt64(wview name, int64_t* out) {
  *out = 0;
  if (!FindColumn(name)) return status::kColumnMissing;
  const ColumnLayout& c = image::RowValue(*current_);
  if (!c.isNull) std::memcpy(out, c.value, std::min(HeldLength(c), sizeof *out));
  return status::kOk;
}

int32_t SqlData::GetColumnAsInt(wview name, int32_t* out) {
  *out = 0;
  if (!FindColumn(name)) return status::kColumnMissing;
  const ColumnLayout& c = image::RowValue(*current_);
  if (!c.isNull) std::memcpy(out, c.value, sizeof *out);
  return status::kOk;
}

int32_t SqlData::GetColumnRaw(wview name, void* out, size_t size) {
  if (out) std::memset(out, 0, std::min<size_t>(size, sizeof(uint32_t)));
  if (!FindColumn(name)) return status::kColumnMissing;
  const ColumnLayout& c = image::RowValue(*current_);
  if (!out || c.isNull) return status::kOk;
  const size_t n = std::min<size_t>({size_t(image::StoredLength(c)), size, image::kColumnValueBytes});
  std::memcpy(out, c.value, n);
  return status::kOk;
}

int32_t SqlData::GetColumnAsShort(wview name, int16_t* out) {
  if (!FindColumn(name)) return status::kColumnMissing;
  *out = 0;
  const ColumnLayout& c = image::RowValue(*current_);
  // A NULL value of another type reads as 0: its bytes are cleared.
  if (c.typeId != sqltype::kBit || !c.isNull) std::memcpy(out, c.value, sizeof *out);
  return status::kOk;
}

int32_t SqlData::GetColumnAsDouble(wview name, double* out) {
  *out = 0.0;
  if (!FindColumn(name)) return status::kColumnMissing;
  const ColumnLayout& c = image::RowValue(*current_);
  if (c.isNull) return kNullDouble;
  if (c.typeId == sqltype::kReal) {  // four bytes: a float
    float f;
    std::memcpy(&f, c.value, sizeof f);
    *out = f;
    return status::kOk;
  }
  uint8_t bytes[sizeof(double)] = {};
  std::memcpy(bytes, c.value, std::min(HeldLength(c), sizeof bytes));
  std::memcpy(out, bytes, sizeof bytes);
  return status::kOk;
}

int32_t SqlData::GetColumnAsDateTime(wview name, SQL_TIMESTAMP_STRUCT* out) {
  if (!FindColumn(name)) return status::kColumnMissing;
  std::memset(out, 0, sizeof *out);
  const uint8_t* v = image::RowValue(*current_).value;
  double ole;
  if (current_->typeId == sqltype::kSmallDateTime) {  // u16 minutes, then u16 days
    uint16_t minutes, days;
    std::memcpy(&minutes, v, 2);
    std::memcpy(&days, v + 2, 2);
    ole = OleDate(days, minutes / kMinutesPerDay);
  } else {  // u32 ticks of 1/300 s, then the signed day count
    uint32_t ticks;
    int32_t days;
    std::memcpy(&ticks, v, 4);
    std::memcpy(&days, v + 4, 4);
    ole = OleDate(days, ticks / kTicksPerDay);
  }
  SYSTEMTIME utc{}, local{};
  if (!sqldate::VariantTimeToSystemTime(ole, &utc)) return status::kOk;
  if (!sqldate::UtcToZoneTime(nullptr, utc, &local)) local = utc;  // the unconverted time
  out->year = SQLSMALLINT(local.wYear);
  out->month = local.wMonth;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond;
  return status::kOk;
}

uint64_t SqlData::GetData(wview name, void* buffer, uint64_t size) {
  if (!FindColumn(name)) return 0;
  if (!ServedAsRawData(current_->typeId)) {
    QD_Zprintf_2(kSource, 0, "GetData failed: Image Data.");
    return 0;
  }
  if (!buffer) return 0;
  const ColumnLayout& c = image::RowValue(*current_);
  const uint64_t stored = std::min<uint64_t>(image::StoredLength(c), kColumnValueBytes);
  if (!c.isNull && stored <= size) {
    std::memset(buffer, 0, size_t(size));
    std::memcpy(buffer, c.value, size_t(stored));
    return stored;
  }
  // NULL, or longer than the buffer: what the record holds, cut to the
  // buffer. A large value's root is no data. (The stored length stays: the
  // decoder clears that many bytes before the next row.)
  const uint32_t kind = image::ValueKind(c);
  if (kind != image::kValueInRow && kind != image::kValueLargeRoot) return 0;
  const size_t n = size_t(std::min(stored, size));
  std::memcpy(buffer, c.value, n);
  return n;
}

int32_t SqlData::GetColumnAsString(wview name, wstr* out) {
  out->clear();
  if (!FindColumn(name)) return status::kColumnMissing;
  const ColumnLayout& c = image::RowValue(*current_);
  if (c.typeId == sqltype::kUniqueIdentifier || c.typeId == sqltype::kVarBinary) {
    uint8_t bytes[16] = {};
    if (!c.isNull) std::memcpy(bytes, c.value, std::min(HeldLength(c), sizeof bytes));
    *out = guid::ToText(guid::FromBytes(bytes));
    return status::kOk;
  }
  const size_t held = HeldLength(c);
  if (held < 1) return status::kOk;
  if (c.typeId == sqltype::kVarChar) {  // one character per byte
    const size_t n = std::min(held, kMaxColumnTextChars);
    for (size_t i = 0; i < n && c.value[i]; ++i) out->push_back(wchar(c.value[i]));
    return status::kOk;
  }
  const size_t units = std::min(held / 2, kMaxColumnTextChars);
  for (size_t i = 0; i < units; ++i) {
    const wchar ch = wchar(c.value[2 * i] | (c.value[2 * i + 1] << 8));
    if (ch == 0) break;
    out->push_back(ch);
  }
  return status::kOk;
}

wstr BytesToHexString(const uint8_t* bytes, int32_t count) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  wstr s = u"0x";
  if (!bytes || count < 1) return s;
  s.reserve(2 + size_t(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0xF]);
  }
  return s;
}

}  // namespace records
