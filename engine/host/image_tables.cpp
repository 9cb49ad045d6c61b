#include "engine/host/image_tables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <fcntl.h>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORVADINE_HAVE_AVX2_PATH 1
#endif

#include "common/engine/fsobject.h"
#include "common/engine/records.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/file_header.h"
#include "image/page_format.h"
#include "image/staged_image_format.h"
#include "image/syscatalog.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"

namespace host {

namespace {

constexpr uint16_t kStagingFsCode = 47;
constexpr uint32_t kAttachCreate = 0x4;
// The engine buffer staging hands the page streams on in.
constexpr uint32_t kStageBuffer = 1u << 20;
// A backup's catalog memento kept beside a database file: "<file>.sps_table_info".
constexpr const char* kMementoBesideSuffix = ".sps_table_info";
// The one site of a staged plain database: the catalog memento needs one.
constexpr const char16_t* kStagedSiteId = u"00000000-0000-0000-0000-000000000001";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads n bytes at an offset; false when the file has fewer or fails.
bool ReadFully(int fd, uint8_t* to, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, to, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    to += r;
    n -= static_cast<size_t>(r);
    at += static_cast<uint64_t>(r);
  }
  return true;
}

// A database file being staged.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

Stream MakeStream(uint32_t id, std::vector<uint8_t> data) {
  Stream s;
  s.id = id;
  s.size = data.size();
  s.data = std::move(data);
  return s;
}

std::string Hex(const uint8_t* b, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  s.reserve(2 + 2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[b[i] >> 4]);
    s.push_back(d[b[i] & 15]);
  }
  return s;
}

template <typename T>
T Le(const uint8_t* b, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= sizeof(T)) {
      T whole;
      std::memcpy(&whole, b, sizeof whole);
      return whole;
    }
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n && i < sizeof(T); ++i) v |= uint64_t{b[i]} << (8 * i);
  return static_cast<T>(v);
}

// Days since 1900-01-01 to a civil date.
void CivilFromDays(int64_t days1900, int* y, unsigned* m, unsigned* d) {
  // Days since 1970-01-01, counted from 0000-03-01.
  int64_t z = days1900 - 25567 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (*m <= 2));
}

std::string DateTimeText(int64_t days, uint64_t ms) {
  int y;
  unsigned mo, d;
  days += static_cast<int64_t>(ms / 86400000);
  ms %= 86400000;
  CivilFromDays(days, &y, &mo, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", y, mo, d, unsigned(ms / 3600000),
                unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
  return buf;
}

// The date, time, datetime2 and datetimeoffset types count days from
// 0001-01-01 (3 bytes) and time in units of 10^-scale seconds since midnight
// (3, 4 or 5 bytes by scale).
constexpr int64_t kDaysFrom0001To1900 = 693595;
constexpr uint16_t kMaxTimeScale = 7;

uint64_t PowerOfTen(uint16_t n) {
  uint64_t p = 1;
  while (n--) p *= 10;
  return p;
}

// The scale a time of `bytes` bytes has when the catalogue gives none.
uint16_t ScaleOfTimeBytes(size_t bytes) { return bytes >= 5 ? 7 : bytes == 4 ? 4 : 2; }

std::string CivilDate(int64_t days0001) {
  int y;
  unsigned mo, d;
  CivilFromDays(days0001 - kDaysFrom0001To1900, &y, &mo, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, mo, d);
  return buf;
}

// hh:mm:ss with `scale` fraction digits, of a time in units of 10^-scale s.
std::string ClockText(uint64_t units, uint16_t scale) {
  const uint64_t perSecond = PowerOfTen(scale);
  const uint64_t seconds = units / perSecond;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(seconds / 3600 % 24), unsigned(seconds / 60 % 60),
                unsigned(seconds % 60));
  std::string out = buf;
  if (scale) {
    std::string digits = std::to_string(units % perSecond);
    out += "." + std::string(scale > digits.size() ? scale - digits.size() : 0, '0') + digits;
  }
  return out;
}

// date, time(n), datetime2(n) and datetimeoffset(n) from their stored bytes;
// `scale` is the declared n (0 when the catalogue gives none: taken from the
// size).
std::string TemporalText(uint32_t type, const uint8_t* v, size_t n, uint16_t scale, bool declared) {
  if (type == sqltype::kDate) return n >= 3 ? CivilDate(Le<uint32_t>(v, 3)) : Hex(v, n);
  const size_t tail = type == sqltype::kTime ? 0 : type == sqltype::kDateTime2 ? 3 : 5;
  if (n < tail + 3 || n > tail + 5) return Hex(v, n);
  const size_t timeBytes = n - tail;
  if (!declared) scale = ScaleOfTimeBytes(timeBytes);
  scale = std::min(scale, kMaxTimeScale);
  const uint64_t units = Le<uint64_t>(v, timeBytes);
  if (type == sqltype::kTime) return ClockText(units, scale);
  const uint64_t perDay = 86400 * PowerOfTen(scale);
  int64_t total = static_cast<int64_t>(Le<uint32_t>(v + timeBytes, 3)) * static_cast<int64_t>(perDay) +
                  static_cast<int64_t>(units);
  int16_t offset = 0;
  if (type == sqltype::kDateTimeOffset) {
    // Stored in UTC; shown in the value's own zone.
    offset = Le<int16_t>(v + timeBytes + 3, 2);
    total += int64_t{offset} * 60 * static_cast<int64_t>(PowerOfTen(scale));
    if (total < 0) total = 0;
  }
  const int64_t days = total / static_cast<int64_t>(perDay);
  std::string out = CivilDate(days) + " " + ClockText(static_cast<uint64_t>(total % static_cast<int64_t>(perDay)), scale);
  if (type == sqltype::kDateTimeOffset) {
    const unsigned mag = static_cast<unsigned>(offset < 0 ? -offset : offset);
    char buf[16];
    std::snprintf(buf, sizeof buf, " %c%02u:%02u", offset < 0 ? '-' : '+', mag / 60, mag % 60);
    out += buf;
  }
  return out;
}

// A scaled integer with `scale` decimals.
std::string Scaled(bool negative, std::string digits, uint16_t scale) {
  while (digits.size() <= scale) digits.insert(digits.begin(), '0');
  if (scale) digits.insert(digits.end() - scale, '.');
  return negative ? "-" + digits : digits;
}

std::string Unsigned128(const uint8_t* b, size_t n) {
  // Little-endian magnitude of up to 16 bytes, to decimal.
  std::vector<uint32_t> words((n + 3) / 4, 0);
  for (size_t i = 0; i < n; ++i) words[i / 4] |= uint32_t{b[i]} << (8 * (i % 4));
  std::string out;
  for (;;) {
    bool zero = std::all_of(words.begin(), words.end(), [](uint32_t w) { return w == 0; });
    if (zero) break;
    uint64_t rem = 0;
    for (size_t i = words.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | words[i];
      words[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    out.push_back(static_cast<char>('0' + rem));
  }
  if (out.empty()) out = "0";
  std::reverse(out.begin(), out.end());
  return out;
}

// Single-byte texts: code page 1252.
std::string FromCp1252(const uint8_t* b, size_t n) {
  static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  wstr w(n, u'\0');
  for (size_t i = 0; i < n; ++i) w[i] = b[i] >= 0x80 && b[i] < 0xA0 ? kHigh[b[i] - 0x80] : char16_t(b[i]);
  return text::ToUtf8(w);
}

std::string FromUtf16(const uint8_t* b, size_t n) {
  wstr w(n / 2, u'\0');
  for (size_t i = 0; i < n / 2; ++i) w[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return text::ToUtf8(w);
}

std::string Shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string Shortest(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool IsLargeType(uint32_t t) { return t == sqltype::kImage || t == sqltype::kText || t == sqltype::kNText; }

}  // namespace

int32_t CatalogMementoBytes(const std::vector<MementoTable>& tables, const char16_t* siteId,
                            const std::string& scratch, std::vector<uint8_t>* out) {
  using namespace sqlclient;
  const std::string path = scratch + "/catalog.mem";
  {
    memento m(nullptr);
    RegisterCatalogTokens(m);
    wstr p16 = text::FromUtf8(path);
    int32_t s = m.OpenWrite(p16.c_str(), 0, nullptr);
    if (s != status::kOk) return s;
    auto open = [&](int id, uint64_t n) {
      m.AddEntry(id, n);
      ++m.groupDepth;
    };
    auto close = [&](int id, uint64_t n) {
      --m.groupDepth;
      m.AddEntry(id, n);
    };
    uint64_t i = 0, j = 0;
    for (const MementoTable& t : tables) {
      open(kIdIndexStart, i);
      m.AddEntry(kIdIndexTableName, t.name.c_str(), static_cast<int>(t.name.size()));
      m.AddEntry(kIdFirstIamFile, uint64_t{t.firstIamFile});
      m.AddEntry(kIdFirstIamPage, uint64_t{t.firstIamPage});
      m.AddEntry(kIdFirstFile, uint64_t{t.firstFile});
      m.AddEntry(kIdFirstPage, uint64_t{t.firstPage});
      m.AddEntry(kIdRootFile, uint64_t{t.rootFile});
      m.AddEntry(kIdRootPage, uint64_t{t.rootPage});
      m.AddEntry(kIdIndexId, uint64_t{1});
      m.AddEntry(kIdDataPages, uint64_t{t.dataPages});
      m.AddEntry(kIdFileGroupId, uint64_t{1});
      close(kIdIndexEnd, i);
      ++i;
      uint64_t colid = 0;
      for (const MementoColumn& c : t.columns) {
        open(kIdColumnStart, j);
        m.AddEntry(kIdColumnTableName, t.name.c_str(), static_cast<int>(t.name.size()));
        m.AddEntry(kIdColumnId, ++colid);
        m.AddEntry(kIdColumnName, c.name.c_str(), static_cast<int>(c.name.size()));
        m.AddEntry(kIdColumnOrder, colid);
        m.AddEntry(kIdColumnInRowOffset, static_cast<uint64_t>(int64_t{c.offset}));
        m.AddEntry(kIdColumnStoredOffset, static_cast<uint64_t>(int64_t{c.offset}));
        m.AddEntry(kIdColumnStatus, uint64_t{0});
        m.AddEntry(kIdColumnType, uint64_t{c.type});
        m.AddEntry(kIdColumnTypeId, uint64_t{c.type});
        m.AddEntry(kIdColumnComputed, uint64_t{0});
        m.AddEntry(kIdColumnSparse, uint64_t{0});
        m.AddEntry(kIdColumnNullable, uint64_t{c.nullBit});
        m.AddEntry(kIdColumnLength, uint64_t{c.length});
        m.AddEntry(kIdColumnKeyIndex, uint64_t{colid == t.keyColumn ? 1u : 0u});
        close(kIdColumnEnd, j++);
      }
    }
    if (siteId) {
      open(kIdSiteStart, 0);
      m.AddEntry(kIdSiteApplicationId, u"", 0);
      m.AddEntry(kIdSiteDatabaseId, u"", 0);
      m.AddEntry(kIdSiteId, siteId, -1);
      m.AddEntry(kIdSiteUrlPath, u"/", -1);
      m.AddEntry(kIdSiteHostHeader, uint64_t{0});
      close(kIdSiteEnd, 0);
    }
  }
  *out = ReadBytes(path);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return out->empty() ? status::kGeneralFailure : status::kOk;
}

std::string EscapeText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// The bytes of a sql_variant after its base type and version: the base
// type's properties (decimal and numeric: precision and scale; time,
// datetime2 and datetimeoffset: scale; binary types: maximum length; text
// types: maximum length and collation), then the value.
size_t VariantPropertyBytes(uint32_t base) {
  switch (base) {
    case sqltype::kDecimal:
    case sqltype::kNumeric:
    case sqltype::kBinary:
    case sqltype::kVarBinary:
      return 2;
    case sqltype::kTime:
    case sqltype::kDateTime2:
    case sqltype::kDateTimeOffset:
      return 1;
    case sqltype::kChar:
    case sqltype::kVarChar:
    case sqltype::kNChar:
    case sqltype::kNVarChar:
      return 6;
    default:
      return 0;
  }
}

std::string FormatStored(uint32_t type, const uint8_t* v, size_t n, uint16_t scale, bool declared, int depth) {
  switch (type) {
    case sqltype::kTinyInt: return std::to_string(Le<uint8_t>(v, n));
    case sqltype::kSmallInt: return std::to_string(Le<int16_t>(v, n));
    case sqltype::kInt: return std::to_string(Le<int32_t>(v, n));
    case sqltype::kBigInt: return std::to_string(Le<int64_t>(v, n));
    case sqltype::kBit: return Le<uint16_t>(v, n) ? "1" : "0";
    case sqltype::kMoney: {  // ten-thousandths in 8 bytes
      int64_t x = Le<int64_t>(v, n);
      uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
      return Scaled(x < 0, std::to_string(mag), 4);
    }
    case sqltype::kSmallMoney: {
      int32_t x = Le<int32_t>(v, n);
      uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(x)) : static_cast<uint64_t>(x);
      return Scaled(x < 0, std::to_string(mag), 4);
    }
    case sqltype::kDecimal:
    case sqltype::kNumeric:
      if (n < 1) return "\\N";
      return Scaled(v[0] == 0, Unsigned128(v + 1, std::min<size_t>(n - 1, 16)), scale);
    case sqltype::kReal: {
      float f;
      uint32_t bits = Le<uint32_t>(v, n);
      std::memcpy(&f, &bits, 4);
      return Shortest(f);
    }
    case sqltype::kFloat: {
      double d;
      uint64_t bits = Le<uint64_t>(v, n);
      std::memcpy(&d, &bits, 8);
      return Shortest(d);
    }
    case sqltype::kDateTime: {  // u32 ticks of 1/300 s, then i32 days since 1900
      uint32_t ticks = Le<uint32_t>(v, n);
      int32_t days = n >= 8 ? Le<int32_t>(v + 4, 4) : 0;
      return DateTimeText(days, (uint64_t{ticks} * 10 + 1) / 3);
    }
    case sqltype::kSmallDateTime: {  // u16 minutes, then u16 days
      uint16_t minutes = Le<uint16_t>(v, n);
      uint16_t days = n >= 4 ? Le<uint16_t>(v + 2, 2) : 0;
      return DateTimeText(days, uint64_t{minutes} * 60000);
    }
    case sqltype::kDate:
    case sqltype::kTime:
    case sqltype::kDateTime2:
    case sqltype::kDateTimeOffset:
      return TemporalText(type, v, n, scale, declared);
    case sqltype::kUniqueIdentifier: {
      if (n < 16) return Hex(v, n);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le<uint32_t>(v, 4),
                    Le<uint16_t>(v + 4, 2), Le<uint16_t>(v + 6, 2), v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                    v[15]);
      return buf;
    }
    case sqltype::kText: case sqltype::kVarChar: case sqltype::kChar: return EscapeText(FromCp1252(v, n));
    case sqltype::kNText: case sqltype::kNVarChar: case sqltype::kNChar: return EscapeText(FromUtf16(v, n));
    case sqltype::kSqlVariant: {
      // Base type, format version, the base type's properties, the value.
      if (n < 2 || depth > 0) return Hex(v, n);
      const uint32_t base = v[0];
      const size_t props = VariantPropertyBytes(base);
      if (n < 2 + props || base == sqltype::kSqlVariant) return Hex(v, n);
      uint16_t baseScale = 0;
      bool baseDeclared = false;
      if (base == sqltype::kDecimal || base == sqltype::kNumeric) {
        baseScale = v[3];
        baseDeclared = true;
      } else if (base == sqltype::kTime || base == sqltype::kDateTime2 || base == sqltype::kDateTimeOffset) {
        baseScale = v[2];
        baseDeclared = true;
      }
      return FormatStored(base, v + 2 + props, n - 2 - props, baseScale, baseDeclared, depth + 1);
    }
    case sqltype::kXml:  // the server's binary XML form
    default:
      return Hex(v, n);
  }
}


// Whether a page holds, from `slot` on, a record that should have been a row:
// a primary record or a slot that points nowhere. Empty slots (offset 0) and
// ghost or forwarded records are not rows.
bool RowsLeftFrom(const image::DbPage& page, int32_t slot) {
  if (page.Header().TypeFlags() == pagefmt::kTypeFlagsNoRows) return false;
  for (int32_t i = std::max(slot, 0); i < page.SlotCount(); ++i) {
    const int32_t r = page.GetSlotOffset(i);
    if (r == 0) continue;
    if (r < static_cast<int32_t>(pagefmt::kHeaderSize) || r >= static_cast<int32_t>(pagefmt::kPageSize)) return true;
    if ((page.Page()[r] & pagefmt::kRecTypeMask) == 0) return true;
  }
  return false;
}

std::string Where(uint16_t file, uint32_t page) {
  return "file " + std::to_string(file) + ", page " + std::to_string(page);
}

// A stop that is not the end of a chain, as "file F, page P: reason".
std::string StopText(const image::WalkEnd& end, int32_t status) {
  if (end.stop == image::WalkStop::kNone) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "status 0x%08X", static_cast<unsigned>(status));
    return buf;
  }
  return Where(end.file, end.page) + ": " + image::WalkEndText(end);
}

}  // namespace

std::string FormatValue(const image::ColumnLayout& column, uint16_t scale, image::LargeValueReader* lob,
                        bool declared, std::string* problem) {
  const image::ColumnLayout& c = image::RowValue(column);
  if (c.isNull) return "\\N";
  std::vector<uint8_t> big;
  const uint8_t* v = c.value;
  size_t n = image::StoredLength(c);
  if (image::ValueKind(c) != image::kValueInRow) {
    // A large value: read it whole from its records.
    if (!lob || lob->OpenColumnValue(c) != status::kOk || lob->ReadAll(&big) != status::kOk) {
      // A value without a root is an absent one (a sparse column the row
      // does not carry); one whose root cannot be read is damage.
      const image::LargeValueRoot root = image::GetLargeValueRoot(c);
      if (problem && problem->empty() && root.pageId != 0) {
        *problem = Where(root.fileId, root.pageId) + ": the large value of column " +
                   text::ToUtf8(c.columnName.view()) +
                   " cannot be read";
      }
      return "\\N";
    }
    v = big.data();
    n = big.size();
  } else if (IsLargeType(c.typeId) && n == 0 && c.length == 0) {
    return "\\N";
  }
  return FormatStored(c.typeId, v, n, scale, declared, 0);
}

namespace {

// The text of a row line as it is written: room is made before each piece,
// which is then written in place (no string per value, no call per byte).
class RowText {
 public:
  RowText() = default;
  RowText(const RowText&) = delete;
  RowText& operator=(const RowText&) = delete;
  const char* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  void Clear() { size_ = 0; }
  // Drops what was written after the first n bytes.
  void Truncate(size_t n) { size_ = std::min(size_, n); }
  // At least n bytes to write at the end; Advance takes what was written.
  char* Room(size_t n) {
    if (cap_ - size_ < n) Grow(n);
    return buf_.get() + size_;
  }
  void Advance(size_t n) { size_ += n; }
  void Put(char c) { *Room(1) = c, ++size_; }
  void Append(const char* p, size_t n) {
    std::memcpy(Room(n), p, n);
    size_ += n;
  }
  void Append(std::string_view t) { Append(t.data(), t.size()); }

 private:
  void Grow(size_t n) {
    const size_t cap = std::max(2 * cap_, size_ + n + 1024);
    std::unique_ptr<char[]> grown(new char[cap]);
    if (size_) std::memcpy(grown.get(), buf_.get(), size_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, cap_ = 0;
};

// Escapes text as EscapeText does, appending.
void AppendEscaped(std::string_view s, RowText& out) {
  size_t plain = 0;  // the start of the run of characters kept as they are
  for (size_t i = 0; i < s.size(); ++i) {
    const char* escape;
    switch (s[i]) {
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\\': escape = "\\\\"; break;
      default: continue;
    }
    out.Append(s.data() + plain, i - plain);
    out.Append(escape, 2);
    plain = i + 1;
  }
  out.Append(s.data() + plain, s.size() - plain);
}

// "00" to "99".
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The eight decimal digits of v (below 10^8), leading zeros included, as
// the eight bytes of a word in memory order (built in a register: a word
// read back over smaller writes would wait for them).
inline uint64_t EightDigitWord(uint32_t v) {
  const uint32_t high = v / 10000, low = v % 10000;
  const uint32_t pairs[4] = {high / 100, high % 100, low / 100, low % 100};
  uint64_t word = 0;
  for (int i = 0; i < 4; ++i) {
    uint16_t pair;
    std::memcpy(&pair, &kDigitPairs[2 * pairs[i]], 2);
    const int shift = std::endian::native == std::endian::little ? 16 * i : 48 - 16 * i;
    word |= uint64_t{pair} << shift;
  }
  return word;
}
inline void EightDigits(uint32_t v, char* d) {
  const uint64_t word = EightDigitWord(v);
  std::memcpy(d, &word, 8);
}

// v in decimal as to_chars writes it, into at least 16 bytes at d; answers
// how many it wrote.
inline size_t UnsignedDigits(uint32_t v, char* d) {
  if (v < 10) {
    d[0] = static_cast<char>('0' + v);
    return 1;
  }
  size_t head = 0;
  if (v >= 100000000) {  // two digits at the most before the last eight
    const uint32_t top = v / 100000000;
    v %= 100000000;
    if (top >= 10) {
      std::memcpy(d, &kDigitPairs[2 * top], 2);
      head = 2;
    } else {
      d[0] = static_cast<char>('0' + top);
      head = 1;
    }
    EightDigits(v, d + head);
    return head + 8;
  }
  // Eight digits, then the leading zeros dropped.
  uint64_t word = EightDigitWord(v);
  const uint64_t notZero = word ^ 0x3030303030303030ull;  // v >= 10: one digit is not '0'
  if constexpr (std::endian::native == std::endian::little) {
    const int zeros = std::countr_zero(notZero) / 8;
    word >>= 8 * zeros;
    std::memcpy(d, &word, 8);
    return static_cast<size_t>(8 - zeros);
  } else {
    const int zeros = std::countl_zero(notZero) / 8;
    word <<= 8 * zeros;
    std::memcpy(d, &word, 8);
    return static_cast<size_t>(8 - zeros);
  }
}

// The same for 64 bits, into at least 24 bytes.
inline size_t UnsignedDigits64(uint64_t v, char* d) {
  constexpr uint64_t k8 = 100000000, k16 = k8 * k8;
  if (v <= UINT32_MAX) return UnsignedDigits(static_cast<uint32_t>(v), d);
  // The head has no leading zero: v is at least 2^32.
  if (v < k16) {
    const size_t n = UnsignedDigits(static_cast<uint32_t>(v / k8), d);
    EightDigits(static_cast<uint32_t>(v % k8), d + n);
    return n + 8;
  }
  const size_t n = UnsignedDigits(static_cast<uint32_t>(v / k16), d);
  const uint64_t rest = v % k16;
  EightDigits(static_cast<uint32_t>(rest / k8), d + n);
  EightDigits(static_cast<uint32_t>(rest % k8), d + n + 8);
  return n + 16;
}

template <typename T>
void AppendNumber(T v, RowText& out) {
  char* d = out.Room(24);
  size_t n = 0;
  uint64_t mag = static_cast<uint64_t>(v);
  if constexpr (std::is_signed_v<T>) {
    if (v < 0) {
      d[n++] = '-';
      mag = 0 - static_cast<uint64_t>(static_cast<int64_t>(v));
    }
  }
  out.Advance(n + (sizeof(T) <= 4 ? UnsignedDigits(static_cast<uint32_t>(mag), d + n) : UnsignedDigits64(mag, d + n)));
}

// A money value (ten-thousandths) as Scaled writes it: at least one digit
// before the point, four after it.
void AppendMoney(int64_t x, RowText& out) {
  constexpr size_t kScale = 4;
  const uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  char digits[24];
  const size_t n = UnsignedDigits64(mag, digits);
  const size_t shown = std::max(n, kScale + 1);  // leading zeros make up the rest
  char* d = out.Room(1 + shown + 1);
  out.Advance((x < 0) + shown + 1);
  if (x < 0) *d++ = '-';
  std::memset(d, '0', shown - n);
  std::memcpy(d + (shown - n), digits, n);
  // The point goes before the last four digits.
  std::memmove(d + shown - kScale + 1, d + shown - kScale, kScale);
  d[shown - kScale] = '.';
}

// Writes UTF-16 units as single bytes while they are ASCII that needs no
// escape; answers how many it wrote. From unit `i` on: the units before it
// are written already.
size_t CopyPlainAsciiFrom(const uint8_t* v, size_t chars, char* d, size_t i) {
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i tab = _mm_set1_epi8('\t'), nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                slash = _mm_set1_epi8('\\');
  for (; i + 16 <= chars; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * i + 16));
    // Every unit below 0x80: then the pack keeps each one as it is.
    const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF) break;
    const __m128i bytes = _mm_packus_epi16(a, b);
    const __m128i escaped = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, nl)),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, slash)));
    if (_mm_movemask_epi8(escaped) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), bytes);
  }
#endif
  for (; i < chars; ++i) {
    const uint8_t lo = v[2 * i], hi = v[2 * i + 1];
    if (hi != 0 || lo >= 0x80 || lo == '\t' || lo == '\n' || lo == '\r' || lo == '\\') break;
    d[i] = static_cast<char>(lo);
  }
  return i;
}

#if defined(MORVADINE_HAVE_AVX2_PATH)
// 32 units at `v` as bytes at `d`, when every one is plain ASCII that needs
// no escape; false (and nothing written) otherwise.
__attribute__((target("avx2"), always_inline)) inline bool CopyPlainStep(const uint8_t* v, char* d) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 32));
  if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<int16_t>(0xFF80)))) return false;
  // The pack works within each 128-bit half; the permute puts the halves'
  // quarters back in order.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  const __m256i escaped = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))),
      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
  if (!_mm256_testz_si256(escaped, escaped)) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), bytes);
  return true;
}

// CopyPlainAscii 32 units a step, on processors that have the wider
// registers.
__attribute__((target("avx2"))) size_t CopyPlainAsciiWide(const uint8_t* v, size_t chars, char* d) {
  size_t i = 0;
  while (i + 32 <= chars && CopyPlainStep(v + 2 * i, d + i)) i += 32;
  // Fewer than 32 units left: one more step over the last 32, which writes
  // again what is written already.
  if (i < chars && chars >= 32 && i + 32 > chars && CopyPlainStep(v + 2 * (chars - 32), d + chars - 32)) return chars;
  return CopyPlainAsciiFrom(v, chars, d, i);
}

// Asked while the program's constructors run: the processor's features are
// read first, whichever constructor runs before this one.
const bool kWideRegisters = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

size_t CopyPlainAscii(const uint8_t* v, size_t chars, char* d) {
#if defined(MORVADINE_HAVE_AVX2_PATH)
  if (kWideRegisters) return CopyPlainAsciiWide(v, chars, d);
#endif
  return CopyPlainAsciiFrom(v, chars, d, 0);
}

// UTF-16 text that is not all plain ASCII, as UTF-8 with escapes.
__attribute__((noinline)) void AppendWideText(const uint8_t* v, size_t n, RowText& out) {
  thread_local wstr wide;
  thread_local std::string utf8;
  wide.resize(n / 2);
  bool ascii = true;
  for (size_t i = 0; i < n / 2; ++i) {
    wide[i] = static_cast<char16_t>(v[2 * i] | v[2 * i + 1] << 8);
    ascii = ascii && wide[i] < 0x80;
  }
  if (ascii) {
    utf8.resize(n / 2);
    for (size_t i = 0; i < n / 2; ++i) utf8[i] = static_cast<char>(wide[i]);
  } else {
    utf8.clear();
    text::AppendUtf8(wide, utf8);
  }
  AppendEscaped(utf8, out);
}

// The types not formatted in place: FormatValue's text.
__attribute__((noinline)) void AppendFormatted(const image::ColumnLayout& c, uint16_t scale,
                                               image::LargeValueReader* lob, bool declared, RowText& out,
                                               std::string* problem) {
  out.Append(FormatValue(c, scale, lob, declared, problem));
}

// AppendValue into a row line: the common types in place, inside the row's
// walk over its columns.
inline __attribute__((always_inline)) void PutValue(const image::ColumnLayout& column, const image::DecodedRow* row,
                                                    uint16_t scale, image::LargeValueReader* lob, bool declared,
                                                    RowText& out, std::string* problem) {
  // A plain in-row value is read where the row holds it; any other fills
  // the column's record.
  bool isNull = false, plain = false;
  const uint8_t* v = nullptr;
  size_t n = 0;
  uint8_t bit[2];
  if (row && row->PlainValue(column, &isNull, &v, &n, bit)) {
    plain = true;
  } else {
    const image::ColumnLayout& c = image::RowValue(column);
    isNull = c.isNull;
    v = c.value;
    n = image::StoredLength(c);
    plain = image::ValueKind(c) == image::kValueInRow;
  }
  const image::ColumnLayout& c = column;
  if (isNull) {
    out.Append("\\N", 2);
    return;
  }
  if (plain && !IsLargeType(c.typeId)) {
    switch (c.typeId) {
      case sqltype::kTinyInt: return AppendNumber(Le<uint8_t>(v, n), out);
      case sqltype::kSmallInt: return AppendNumber(Le<int16_t>(v, n), out);
      case sqltype::kInt: return AppendNumber(Le<int32_t>(v, n), out);
      case sqltype::kBigInt: return AppendNumber(Le<int64_t>(v, n), out);
      case sqltype::kBit: return out.Put(Le<uint16_t>(v, n) ? '1' : '0');
      case sqltype::kMoney: return AppendMoney(Le<int64_t>(v, n), out);
      case sqltype::kSmallMoney: return AppendMoney(Le<int32_t>(v, n), out);
      case sqltype::kVarBinary:
      case sqltype::kBinary: {
        static const char* digits = "0123456789ABCDEF";
        char* d = out.Room(2 + 2 * n);
        out.Advance(2 + 2 * n);
        d[0] = '0';
        d[1] = 'x';
        for (size_t i = 0; i < n; ++i) {
          d[2 + 2 * i] = digits[v[i] >> 4];
          d[3 + 2 * i] = digits[v[i] & 15];
        }
        return;
      }
      case sqltype::kNVarChar:
      case sqltype::kNChar: {
        // Plain ASCII that needs no escape goes straight through.
        const size_t chars = n / 2;
        if (CopyPlainAscii(v, chars, out.Room(chars)) == chars) return out.Advance(chars);
        return AppendWideText(v, n, out);
      }
      default: break;
    }
  }
  AppendFormatted(c, scale, lob, declared, out, problem);
}

}  // namespace

void AppendValue(const image::ColumnLayout& c, uint16_t scale, image::LargeValueReader* lob, bool declared,
                 std::string& out, std::string* problem) {
  thread_local RowText line;
  line.Clear();
  PutValue(c, nullptr, scale, lob, declared, line, problem);
  out.append(line.data(), line.size());
}

// ---- staging ----------------------------------------------------------------------------

namespace {
int32_t StageCheckedFiles(const std::vector<std::string>& files, const std::vector<image::CatalogTable>& tables,
                          const std::string& dir, std::string* error);
}  // namespace

namespace {

// A database file checked for staging.
struct CheckedFile {
  std::string path;
  image::FileHeader header;
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

bool ReadPageAt(const std::string& path, uint32_t page, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(image::kPageSize, 0);
  in.seekg(static_cast<std::streamoff>(uint64_t{page} * image::kPageSize));
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size()));
  return in.gcount() == static_cast<std::streamsize>(out->size());
}

// What a file given to staging must be: a regular, whole database file
// whose header and (for the main file) boot page are where the format puts
// them. An empty string, or what is wrong with it.
std::string CheckDatabaseFile(const std::string& path, CheckedFile* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Quoted(path) + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return Quoted(path) + " is a folder, not a database file";
  if (!S_ISREG(st.st_mode)) return Quoted(path) + " is not a regular file";
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return Quoted(path) + " is empty";
  if (::access(path.c_str(), R_OK) != 0) return Quoted(path) + ": " + std::strerror(errno);
  std::vector<uint8_t> page;
  if (size < image::kPageSize || !ReadPageAt(path, 0, &page) ||
      !image::ReadFileHeader(page.data(), page.size(), &out->header)) {
    return Quoted(path) + " is not a database file (page 0 is not a file header page)";
  }
  const uint64_t pages = size / image::kPageSize;
  const uint64_t declared = out->header.sizePages;
  if (size % image::kPageSize != 0 || pages < declared) {
    return Quoted(path) + " is truncated: its file header declares " + std::to_string(declared) + " pages of 8 KiB (" +
           std::to_string(declared * image::kPageSize) + " bytes), the file holds " + std::to_string(size) + " bytes";
  }
  if (pages > declared) {
    return Quoted(path) + " holds " + std::to_string(pages) + " pages but its file header declares " +
           std::to_string(declared);
  }
  if (out->header.fileId == 1) {
    if (!ReadPageAt(path, pagefmt::kBootPageId, &page) || page[pagefmt::kOffType] != pagefmt::kTypeBoot) {
      return Quoted(path) + " is not a database file (page 9 of its main file is not a boot page)";
    }
  }
  out->path = path;
  return {};
}

// The files of one call: one database, one main file (put first), no file
// id twice.
std::string CheckDatabaseFiles(const std::vector<std::string>& paths, std::vector<CheckedFile>* out) {
  out->clear();
  for (const std::string& p : paths) {
    CheckedFile f;
    if (std::string e = CheckDatabaseFile(p, &f); !e.empty()) return e;
    for (const CheckedFile& o : *out) {
      if (o.header.bindingId != f.header.bindingId) {
        return Quoted(o.path) + " and " + Quoted(p) + " are files of two different databases";
      }
      if (o.header.fileId == f.header.fileId) {
        return o.header.fileId == 1 ? Quoted(o.path) + " and " + Quoted(p) + " are both main database files"
                                    : Quoted(o.path) + " and " + Quoted(p) + " both have file id " +
                                          std::to_string(f.header.fileId);
      }
    }
    out->push_back(std::move(f));
  }
  auto main = std::find_if(out->begin(), out->end(), [](const CheckedFile& f) { return f.header.fileId == 1; });
  if (main == out->end()) return "none of the files given is a main database file (file id 1)";
  std::rotate(out->begin(), main, main + 1);
  return {};
}

}  // namespace

// The target folder: its parent must exist, and it must be new or empty.
std::string CheckStagingTarget(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::absolute(dir, ec);
  if (ec) return Quoted(dir) + ": " + ec.message();
  const fs::path parent = target.parent_path();
  if (!fs::is_directory(parent, ec)) return Quoted(dir) + ": its parent folder " + Quoted(parent.string()) + " does not exist";
  const fs::file_status st = fs::status(target, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) return Quoted(dir) + " exists and is not a folder";
    if (fs::exists(target / image::kTableInfoName, ec) || fs::exists(target / "ROOTS.TXT", ec)) {
      return Quoted(dir) + " already holds an image";
    }
    if (!fs::is_empty(target, ec)) return Quoted(dir) + " is not empty";
  }
  return {};
}

int32_t StageDatabaseFiles(const std::vector<std::string>& paths, const std::string& dir, std::string* error) {
  if (paths.empty()) {
    *error = "no database file given";
    return status::kBadParameter;
  }
  std::vector<CheckedFile> checked;
  if ((*error = CheckDatabaseFiles(paths, &checked)).empty()) *error = CheckStagingTarget(dir);
  if (!error->empty()) return status::kBadParameter;
  std::vector<std::string> files;
  for (const CheckedFile& f : checked) files.push_back(f.path);
  // The catalogue of the main file names the tables.
  std::vector<image::CatalogTable> tables;
  {
    // The catalogue's pages are read as it asks for them.
    struct FilePages : image::PageSource {
      int fd = -1;
      uint64_t size = 0;
      std::vector<uint8_t> page = std::vector<uint8_t>(pagefmt::kPageSize);
      ~FilePages() {
        if (fd >= 0) ::close(fd);
      }
      int32_t ReadPage(uint16_t file, uint32_t id, const uint8_t** data) override {
        const uint64_t at = uint64_t{id} * pagefmt::kPageSize;
        if (file != 1 || fd < 0 || at + pagefmt::kPageSize > size ||
            !ReadFully(fd, page.data(), page.size(), at)) {
          return status::kImagePageFailure;
        }
        *data = page.data();
        return status::kOk;
      }
    } pages;
    pages.fd = ::open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (pages.fd < 0 || ::fstat(pages.fd, &st) != 0 || st.st_size <= 0) {
      *error = "cannot read " + Quoted(files[0]);
      return status::kGeneralFailure;
    }
    pages.size = static_cast<uint64_t>(st.st_size);
    image::SystemCatalog catalog(&pages);
    if (catalog.Open() == status::kOk) catalog.ListUserTables(&tables);
  }
  return StageIntoFolder(dir, error, [&] { return StageCheckedFiles(files, tables, dir, error); });
}

int32_t StageIntoFolder(const std::string& dir, std::string* error, const std::function<int32_t()>& stage) {
  std::error_code ec;
  const bool made = std::filesystem::create_directory(dir, ec);
  if (ec) {
    *error = "cannot create " + Quoted(dir) + ": " + ec.message();
    return status::kGeneralFailure;
  }
  const int32_t s = stage();
  if (s != status::kOk) {
    if (made) {
      std::filesystem::remove_all(dir, ec);
    } else {
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
    }
  }
  return s;
}

namespace {

int32_t StageCheckedFiles(const std::vector<std::string>& files, const std::vector<image::CatalogTable>& tables,
                          const std::string& dir, std::string* error) {

  std::error_code ec;
  std::vector<MementoTable> indexed;
  for (const image::CatalogTable& t : tables) {
    if (t.firstIamPage == 0) continue;  // an empty table has no pages
    indexed.push_back({t.name, t.firstIamFile, t.firstIamPage, t.firstFile, t.firstPage, t.rootFile, t.rootPage, 0, {}});
  }
  std::vector<uint8_t> spdt;
  int32_t s = status::kOk;
  // The catalog memento a backup of the database carries, when it lies
  // beside the main file; else one made from the file's own catalogue.
  const std::string beside = files[0] + kMementoBesideSuffix;
  if (std::filesystem::is_regular_file(beside, ec)) {
    spdt = ReadBytes(beside);
    if (spdt.empty()) {
      *error = "cannot read " + Quoted(beside);
      return status::kGeneralFailure;
    }
  } else if ((s = CatalogMementoBytes(indexed, kStagedSiteId, dir, &spdt)) != status::kOk) {
    *error = "cannot write the catalog memento";
    return s;
  }
  std::vector<Stream> streams;
  streams.push_back(MakeStream(image::kStreamSpdt, std::move(spdt)));
  // Each file's pages are read once, in large pieces, as the stream is
  // written.
  std::vector<std::unique_ptr<OpenFile>> open;
  for (const std::string& f : files) {
    auto file = std::make_unique<OpenFile>();
    file->fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) % pagefmt::kPageSize != 0) {
      *error = "cannot read " + Quoted(f);
      return status::kGeneralFailure;
    }
    ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Stream s;
    s.id = image::kStreamGmpd;
    s.size = static_cast<uint64_t>(st.st_size);
    OpenFile* from = file.get();
    s.source = [from](uint8_t* buffer, size_t n) -> int64_t {
      for (;;) {
        ssize_t r = ::read(from->fd, buffer, n);
        if (r >= 0 || errno != EINTR) return r;
      }
    };
    streams.push_back(std::move(s));
    open.push_back(std::move(file));
  }

  const std::string stem = std::filesystem::path(files[0]).stem().string();
  return StageStreams(streams, stem.empty() ? std::string("database") : stem, dir, error);
}

}  // namespace

int32_t StageStreams(const std::vector<Stream>& streams, const std::string& objectName, const std::string& dir,
                     std::string* error) {
  int32_t s = status::kOk;
  pellcore::RegisterFileSystem(kStagingFsCode, *frame::GetSpsPdiTable());
  Job job;
  DriveList drives(job.cfg());
  wstr staging = text::FromUtf8(std::filesystem::absolute(dir).string());
  wstr object = text::FromUtf8(objectName);
  GENERIC_DLE* dle = drives.Add(kStagingFsCode, 16, (u"\\\\SQLHOST\\" + object).c_str());
  dle->staging_location = staging.data();
  Block block = NewBlock();
  block->blkType = kBlkFile;
  FS_SetupOSPathOrNameInDBLK(nullptr, block.get(), object.c_str(), static_cast<uint16_t>((object.size() + 1) * 2), 0);
  Handle handle;
  AttachOptions o;
  o.flags = kAttachCreate;
  s = handle.Attach(dle, job, o);
  if (s < 0) {
    *error = "attach failed";
  } else {
    FSYS_HAND_STRUCT* h = handle.get();
    s = h->table->CreateObj(h, block.get(), nullptr, 0);
    if (s != status::kOk) *error = "create failed";
    else if ((s = handle.WriteObject(block.get(), streams, kStageBuffer)) != status::kOk) *error = "write failed";
  }
  handle.Detach();
  FS_ReleaseOSPathOrNameInDBLK(nullptr, block.get());
  return s < 0 ? s : status::kOk;
}

// ---- reading ------------------------------------------------------------------------------

struct ImageReader::State {
  GENERIC_DLE dle{};
  std::unique_ptr<QD_CFG> cfg = std::make_unique<QD_CFG>();
  QD_JOB_RECORD job{};
  FSYS_HAND_STRUCT hand{};
  wstr imageDir;
  image::PageFileSet set;
  std::unique_ptr<image::FileOps> master;
  std::unique_ptr<image::FileOps> catalogOps;
  std::unique_ptr<image::ImageCatalog> catalog;
  std::unique_ptr<memento> mem;
  uint32_t keyFirst = 0;
  uint8_t tableMissing = 0;
  ~State() {
    catalog.reset();
    catalogOps.reset();
    master.reset();
    set.Close();
  }
};

ImageReader::ImageReader() = default;
ImageReader::~ImageReader() = default;

int32_t ImageReader::Open(const std::string& dir) {
  s_ = std::make_unique<State>();
  s_->imageDir = text::FromUtf8(std::filesystem::absolute(dir).string());
  s_->dle.staging_location = s_->imageDir.data();
  s_->cfg->jobRecord = &s_->job;
  s_->hand.dle = &s_->dle;
  s_->hand.cfg = s_->cfg.get();
  s_->master = std::make_unique<image::FileOps>(&s_->hand, &s_->set);
  int32_t st = s_->master->LoadPageFileSet(&s_->set);
  if (st != status::kOk) return st;
  s_->mem = std::make_unique<memento>(s_->imageDir.c_str());
  s_->mem->OpenRead(image::kTableInfoName, 0);  // a missing memento opens no table
  s_->catalogOps = std::make_unique<image::FileOps>(&s_->hand, &s_->set);
  image::OpenTableArgs a;
  a.catalogMemento = s_->mem.get();
  a.tableName = image::kCatalogTableName;
  a.keyFirst = &s_->keyFirst;
  a.catalogOut = &s_->catalog;
  image::WalkEnd stopped;
  a.stopped = &stopped;
  problem_.clear();
  // Below version 611 there is no catalogue; a damaged one says where.
  if (image::OpenTable(*s_->catalogOps, a) != status::kOk && stopped.stop == image::WalkStop::kBadPage) {
    problem_ = "system catalogue: " + StopText(stopped, status::kImagePageFailure);
  }
  catalogProblem_ = problem_;
  return status::kOk;
}

int32_t ImageReader::Tables(std::vector<image::CatalogTable>* out) {
  if (!s_ || !s_->catalog) return status::kImagePageFailure;
  int32_t st = s_->catalog->Catalog().ListUserTables(out);
  if (st != status::kOk) problem_ = "system catalogue: " + StopText(s_->catalog->Catalog().LastScanEnd(), st);
  return st;
}

int32_t ImageReader::OpenTable(const std::u16string& name, std::unique_ptr<image::FileOps>* out) {
  if (!s_) return status::kImagePageFailure;
  auto ops = std::make_unique<image::FileOps>(&s_->hand, &s_->set);
  image::OpenTableArgs a;
  a.catalogMemento = s_->mem.get();
  a.tableName = name;
  a.keyFirst = &s_->keyFirst;
  a.catalog = s_->catalog.get();
  a.tableMissing = &s_->tableMissing;
  image::WalkEnd stopped;
  a.stopped = &stopped;
  int32_t st = image::OpenTable(*ops, a);
  problem_.clear();
  if (st == status::kOk) *out = std::move(ops);
  else if (stopped.stop == image::WalkStop::kNone && !s_->catalog && !catalogProblem_.empty()) problem_ = catalogProblem_;
  else if (stopped.stop != image::WalkStop::kEndOfChain) problem_ = StopText(stopped, st);
  return st;
}

namespace {

// The columns of a layout list in their declared order (dropped ones left
// out), each with its declared scale when the catalogue gives one.
struct PrintedColumn {
  const image::ColumnLayout* layout;
  uint16_t scale = 0;
  bool declared = false;
};

std::vector<PrintedColumn> PrintedColumns(const image::ColumnLayout* list,
                                          const std::vector<image::SystemCatalog::DeclaredColumn>& declared) {
  auto declaration = [&](const image::ColumnLayout* c) -> const image::SystemCatalog::DeclaredColumn* {
    for (const auto& d : declared) {
      if (d.name == c->columnName.view()) return &d;
    }
    return nullptr;
  };
  std::vector<PrintedColumn> cols;
  for (const image::ColumnLayout* c = list; c; c = c->next) {
    if (c->columnName.view().starts_with(u"DROPPED")) continue;
    PrintedColumn p{c};
    if (const auto* d = declaration(c)) {
      p.scale = d->scale;
      p.declared = true;
    }
    cols.push_back(p);
  }
  auto idOf = [&](const PrintedColumn& p) {
    const auto* d = declaration(p.layout);
    return d ? d->columnId : p.layout->columnId;
  };
  std::stable_sort(cols.begin(), cols.end(),
                   [&](const PrintedColumn& a, const PrintedColumn& b) { return idOf(a) < idOf(b); });
  return cols;
}

void WriteHeader(const std::vector<PrintedColumn>& cols, std::string* out) {
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out->push_back('\t');
    *out += EscapeText(text::ToUtf8(cols[i].layout->columnName.view()));
  }
  out->push_back('\n');
}

// A table name as a user writes it: brackets and a "dbo." schema dropped.
wstr BareTableName(wstr name) {
  auto unbracket = [](wstr& part) {
    if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') part = part.substr(1, part.size() - 2);
  };
  // "dbo.x", "[dbo].[x]", "[dbo].x", "dbo.[x]".
  for (const wview schema : {wview(u"dbo."), wview(u"[dbo].")}) {
    if (name.size() > schema.size() && text::EqualsI(wview(name).substr(0, schema.size()), schema)) {
      name = name.substr(schema.size());
      break;
    }
  }
  unbracket(name);
  return name;
}

}  // namespace

int32_t ImageReader::FindTable(const std::string& userName, image::CatalogTable* out) {
  std::vector<image::CatalogTable> tables;
  int32_t s = Tables(&tables);
  if (s != status::kOk) return s;
  const wstr typed = text::FromUtf8(userName);
  const wstr bare = BareTableName(typed);
  // The name as written first (a table may be named "dbo.x" or "[x]"),
  // then without schema and brackets; an exact match before one in
  // another case.
  for (const wstr& want : {typed, bare}) {
    for (const image::CatalogTable& t : tables) {
      if (t.name == want) {
        *out = t;
        return status::kOk;
      }
    }
    for (const image::CatalogTable& t : tables) {
      if (text::EqualsI(t.name, want)) {
        *out = t;
        return status::kOk;
      }
    }
  }
  return status::kImagePageFailure;
}

int32_t ImageReader::ReadTable(const image::CatalogTable& table, std::string* out, uint64_t* rows, FILE* sink) {
  *rows = 0;
  if (table.firstPage != 0 && table.firstIamPage != 0) {
    std::unique_ptr<image::FileOps> ops;
    int32_t s = OpenTable(table.name, &ops);
    if (s == status::kOk) return WriteRows(*ops, table.name, out, rows, sink);
    // Without a data page (the walk found the chain's end at once) the table
    // is empty; any other failure says where and why.
    if (!problem_.empty()) return s;
  }
  // A table without pages: its columns straight from the catalogue.
  if (!s_ || !s_->catalog) return status::kImagePageFailure;
  image::SystemCatalog& catalog = s_->catalog->Catalog();
  uint8_t variable = 0;
  catalog.LoadTableColumns(image::SystemCatalog::PageObjectId(table.unit), table.name, &variable);
  if (catalog.DerivedTable() != table.name || !catalog.DerivedColumns()) return status::kImagePageFailure;
  if (out) WriteHeader(PrintedColumns(catalog.DerivedColumns(), catalog.DerivedDeclarations(table.name)), out);
  return status::kOk;
}

namespace {

// Bytes for a stream: what its buffer already holds goes first, then the
// bytes straight to its descriptor, not copied through the stream's buffer
// (a line-buffered stream would look at every line). A stream without a
// descriptor takes them as it is.
void WriteToSink(FILE* sink, const char* p, size_t n) {
  if (n == 0) return;
  const int fd = ::fileno(sink);
  if (fd < 0 || std::fflush(sink) != 0) {
    std::fwrite(p, 1, n, sink);
    return;
  }
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::fwrite(p, 1, n, sink);  // the stream records the failure
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int32_t ImageReader::WriteRows(image::FileOps& ops, const std::u16string& table, std::string* out, uint64_t* rows,
                               FILE* sink) {
  *rows = 0;
  sqlclient::LayoutClient* client = image::TableClient(ops);
  if (!client || !ops.RowDecoder()) return status::kImagePageFailure;
  // Declared order and scales from the catalogue's syscolpars, by column name.
  std::vector<image::SystemCatalog::DeclaredColumn> declared;
  if (s_ && s_->catalog) declared = s_->catalog->Catalog().DerivedDeclarations(table);
  const std::vector<PrintedColumn> cols = PrintedColumns(client->columns, declared);
  if (out) WriteHeader(cols, out);
  image::FileOpsPages pages(&ops);
  image::LargeValueReader lob(&pages);
  problem_.clear();
  ops.SeekRow(1, image::FileOps::kFirstDataPage, 0);
  // The rows' text gathers in one buffer small enough to be reused from the
  // heap and to stay in cache. Whenever it fills it goes to `out`, or with a
  // sink straight there (after what `out` already holds); what is left at
  // the end goes to `out`.
  constexpr size_t kSinkChunk = size_t{64} << 10;
  RowText text;
  auto keep = [&]() {
    out->append(text.data(), text.size());
    text.Clear();
  };
  auto handOn = [&]() {
    if (!sink) return keep();
    WriteToSink(sink, out->data(), out->size());
    out->clear();
    WriteToSink(sink, text.data(), text.size());
    text.Clear();
  };
  const image::DecodedRow& current = ops.Reader()->CurrentRow();
  for (uint64_t guard = 0; guard < (uint64_t{1} << 32); ++guard) {
    image::DbPage& page = *ops.RowDecoder();
    for (;;) {
      const int32_t slot = page.CurrentSlot();
      if (page.GetRow(image::DbPage::kAllColumns) != status::kOk) {
        // A record the page has but that cannot be decoded is a damaged row,
        // not the page's end.
        if (problem_.empty() && RowsLeftFrom(page, slot)) {
          problem_ = Where(page.Header().FileId(), page.Header().PageId()) + ": the row in slot " +
                     std::to_string(slot) + " cannot be decoded";
        }
        break;
      }
      if (!out) {
        ++*rows;  // counting only
        continue;
      }
      const size_t rowStart = text.size();
      for (size_t i = 0; i < cols.size(); ++i) {
        if (i) text.Put('\t');
        PutValue(*cols[i].layout, &current, cols[i].scale, &lob, cols[i].declared, text, &problem_);
      }
      // A row with a large value that cannot be read is not a row that was
      // read: the output ends before it.
      if (!problem_.empty()) {
        text.Truncate(rowStart);
        keep();
        return status::kImagePageFailure;
      }
      text.Put('\n');
      ++*rows;
      if (text.size() >= kSinkChunk) handOn();
    }
    if (!problem_.empty()) break;  // a damaged row: the table is not read whole
    if (ops.NextDataPage() != status::kOk) break;
  }
  if (out) keep();
  const image::WalkEnd& end = ops.LastWalkEnd();
  if (end.stop != image::WalkStop::kEndOfChain && end.stop != image::WalkStop::kNone) {
    problem_ = StopText(end, status::kImagePageFailure);
  }
  return problem_.empty() ? status::kOk : status::kImagePageFailure;
}

}  // namespace host
