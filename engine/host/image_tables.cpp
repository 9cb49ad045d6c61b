#include "engine/host/image_tables.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/engine/fsobject.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/inspect.h"
#include "frame/registration.h"
#include "image/staged_image_format.h"
#include "image/syscatalog.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"

namespace host {

namespace {

constexpr uint16_t kStagingFsCode = 47;
constexpr uint32_t kAttachCreate = 0x4;
// The one site of a staged plain database: the catalog memento needs one.
constexpr const char16_t* kStagedSiteId = u"00000000-0000-0000-0000-000000000001";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Stream MakeStream(uint32_t id, std::vector<uint8_t> data) {
  Stream s;
  s.id = id;
  s.size = data.size();
  s.data = std::move(data);
  return s;
}

// The catalog memento of a plain database: one site group and one index
// group per user table, in the memento's file form.
int32_t CatalogMementoBytes(const std::vector<image::CatalogTable>& tables, const std::string& scratch,
                            std::vector<uint8_t>* out) {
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
    uint64_t i = 0;
    for (const image::CatalogTable& t : tables) {
      if (t.firstIamPage == 0) continue;  // an empty table has no pages
      open(kIdIndexStart, i);
      m.AddEntry(kIdIndexTableName, t.name.c_str(), static_cast<int>(t.name.size()));
      m.AddEntry(kIdFirstIamFile, uint64_t{t.firstIamFile});
      m.AddEntry(kIdFirstIamPage, uint64_t{t.firstIamPage});
      m.AddEntry(kIdFirstFile, uint64_t{t.firstFile});
      m.AddEntry(kIdFirstPage, uint64_t{t.firstPage});
      m.AddEntry(kIdRootFile, uint64_t{t.rootFile});
      m.AddEntry(kIdRootPage, uint64_t{t.rootPage});
      m.AddEntry(kIdIndexId, uint64_t{1});
      m.AddEntry(kIdDataPages, uint64_t{0});
      m.AddEntry(kIdFileGroupId, uint64_t{1});
      close(kIdIndexEnd, i);
      ++i;
    }
    open(kIdSiteStart, 0);
    m.AddEntry(kIdSiteApplicationId, u"", 0);
    m.AddEntry(kIdSiteDatabaseId, u"", 0);
    m.AddEntry(kIdSiteId, kStagedSiteId, -1);
    m.AddEntry(kIdSiteUrlPath, u"/", -1);
    m.AddEntry(kIdSiteHostHeader, uint64_t{0});
    close(kIdSiteEnd, 0);
  }
  *out = ReadBytes(path);
  return out->empty() ? status::kGeneralFailure : status::kOk;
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

bool IsLargeType(uint32_t t) { return t == 34 || t == 35 || t == 99; }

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

std::string FormatValue(const image::ColumnLayout& c, uint16_t scale, image::LargeValueReader* lob,
                        std::string* problem) {
  if (c.isNull) return "\\N";
  std::vector<uint8_t> big;
  const uint8_t* v = c.value;
  size_t n = image::StoredLength(c);
  if (image::ValueKind(c) != image::kValueInRow) {
    // A large value: read it whole from its records.
    if (!lob || lob->OpenColumnValue(c) != status::kOk || lob->ReadAll(&big) != status::kOk) {
      if (problem && problem->empty()) {
        const image::LargeValueRoot root = image::GetLargeValueRoot(c);
        *problem = Where(root.fileId, root.pageId) + ": the large value of column " +
                   text::ToUtf8(wstr(c.columnName, text::LengthBounded(c.columnName, sqlclient::kTextChars))) +
                   " cannot be read";
      }
      return "\\N";
    }
    v = big.data();
    n = big.size();
  } else if (IsLargeType(c.typeId) && n == 0 && c.length == 0) {
    return "\\N";
  }
  switch (c.typeId) {
    case 48: return std::to_string(Le<uint8_t>(v, n));
    case 52: return std::to_string(Le<int16_t>(v, n));
    case 56: return std::to_string(Le<int32_t>(v, n));
    case 127: return std::to_string(Le<int64_t>(v, n));
    case 104: return Le<uint16_t>(v, n) ? "1" : "0";
    case 60: {  // money: ten-thousandths in 8 bytes
      int64_t x = Le<int64_t>(v, n);
      uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
      return Scaled(x < 0, std::to_string(mag), 4);
    }
    case 122: {
      int32_t x = Le<int32_t>(v, n);
      uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(x)) : static_cast<uint64_t>(x);
      return Scaled(x < 0, std::to_string(mag), 4);
    }
    case 106:
    case 108:
      if (n < 1) return "\\N";
      return Scaled(v[0] == 0, Unsigned128(v + 1, std::min<size_t>(n - 1, 16)), scale);
    case 59: {
      float f;
      uint32_t bits = Le<uint32_t>(v, n);
      std::memcpy(&f, &bits, 4);
      return Shortest(f);
    }
    case 62: {
      double d;
      uint64_t bits = Le<uint64_t>(v, n);
      std::memcpy(&d, &bits, 8);
      return Shortest(d);
    }
    case 61: {  // u32 ticks of 1/300 s, then i32 days since 1900
      uint32_t ticks = Le<uint32_t>(v, n);
      int32_t days = n >= 8 ? Le<int32_t>(v + 4, 4) : 0;
      return DateTimeText(days, (uint64_t{ticks} * 10 + 1) / 3);
    }
    case 58: {  // u16 minutes, then u16 days
      uint16_t minutes = Le<uint16_t>(v, n);
      uint16_t days = n >= 4 ? Le<uint16_t>(v + 2, 2) : 0;
      return DateTimeText(days, uint64_t{minutes} * 60000);
    }
    case 36: {
      if (n < 16) return Hex(v, n);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le<uint32_t>(v, 4),
                    Le<uint16_t>(v + 4, 2), Le<uint16_t>(v + 6, 2), v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                    v[15]);
      return buf;
    }
    case 35: case 167: case 175: return EscapeText(FromCp1252(v, n));
    case 99: case 231: case 239: return EscapeText(FromUtf16(v, n));
    default: return Hex(v, n);
  }
}

// ---- staging ----------------------------------------------------------------------------

int32_t StageDatabaseFiles(const std::vector<std::string>& files, const std::string& dir, std::string* error) {
  if (files.empty()) {
    *error = "no database file given";
    return status::kBadParameter;
  }
  // The catalogue of the first (primary) file names the tables.
  std::vector<image::CatalogTable> tables;
  {
    struct FilePages : image::PageSource {
      std::vector<uint8_t> bytes;
      int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override {
        if (file != 1 || (size_t{page} + 1) * 8192 > bytes.size()) return status::kImagePageFailure;
        *data = bytes.data() + size_t{page} * 8192;
        return status::kOk;
      }
    } pages;
    pages.bytes = ReadBytes(files[0]);
    if (pages.bytes.empty()) {
      *error = "cannot read " + files[0];
      return status::kGeneralFailure;
    }
    image::SystemCatalog catalog(&pages);
    if (catalog.Open() == status::kOk) catalog.ListUserTables(&tables);
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<uint8_t> spdt;
  int32_t s = CatalogMementoBytes(tables, dir, &spdt);
  std::filesystem::remove(dir + "/catalog.mem", ec);
  if (s != status::kOk) {
    *error = "cannot write the catalog memento";
    return s;
  }
  std::vector<Stream> streams;
  streams.push_back(MakeStream(image::kStreamSpdt, std::move(spdt)));
  for (const std::string& f : files) {
    std::vector<uint8_t> bytes = ReadBytes(f);
    if (bytes.empty() || bytes.size() % 8192 != 0) {
      *error = "not a database file: " + f;
      return status::kBadParameter;
    }
    streams.push_back(MakeStream(image::kStreamGmpd, std::move(bytes)));
  }

  pellcore::RegisterFileSystem(kStagingFsCode, *frame::GetSpsPdiTable());
  Job job;
  DriveList drives(job.cfg());
  wstr staging = text::FromUtf8(std::filesystem::absolute(dir).string());
  std::string stem = std::filesystem::path(files[0]).stem().string();
  wstr object = text::FromUtf8(stem.empty() ? std::string("database") : stem);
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
    else if ((s = handle.WriteObject(block.get(), streams)) != status::kOk) *error = "write failed";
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

int32_t ImageReader::WriteRows(image::FileOps& ops, const std::u16string& table, std::string* out, uint64_t* rows) {
  *rows = 0;
  sqlclient::LayoutClient* client = image::TableClient(ops);
  if (!client || !ops.RowDecoder()) return status::kImagePageFailure;
  // Declared order and scales from the catalogue's syscolpars, by column name.
  std::vector<image::SystemCatalog::DeclaredColumn> declared;
  if (s_ && s_->catalog) declared = s_->catalog->Catalog().DerivedDeclarations(table);
  auto declaration = [&](const image::ColumnLayout* c) -> const image::SystemCatalog::DeclaredColumn* {
    for (const auto& d : declared) {
      if (d.name == wview(c->columnName)) return &d;
    }
    return nullptr;
  };
  // Columns in their declared order; dropped ones are left out.
  std::vector<const image::ColumnLayout*> cols;
  for (const image::ColumnLayout* c = client->columns; c; c = c->next) {
    if (wview(c->columnName).starts_with(u"DROPPED")) continue;
    cols.push_back(c);
  }
  auto idOf = [&](const image::ColumnLayout* c) {
    const auto* d = declaration(c);
    return d ? d->columnId : c->columnId;
  };
  std::stable_sort(cols.begin(), cols.end(),
                   [&](const image::ColumnLayout* a, const image::ColumnLayout* b) { return idOf(a) < idOf(b); });
  std::vector<uint16_t> colScale(cols.size(), 0);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (const auto* d = declaration(cols[i])) colScale[i] = d->scale;
  }
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out->push_back('\t');
    *out += EscapeText(text::ToUtf8(wstr(cols[i]->columnName)));
  }
  out->push_back('\n');
  image::FileOpsPages pages(&ops);
  image::LargeValueReader lob(&pages);
  problem_.clear();
  ops.SeekRow(1, image::FileOps::kFirstDataPage, 0);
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
      for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out->push_back('\t');
        *out += FormatValue(*cols[i], colScale[i], &lob, &problem_);
      }
      out->push_back('\n');
      ++*rows;
    }
    if (ops.NextDataPage() != status::kOk) break;
  }
  const image::WalkEnd& end = ops.LastWalkEnd();
  if (end.stop != image::WalkStop::kEndOfChain && end.stop != image::WalkStop::kNone) {
    problem_ = StopText(end, status::kImagePageFailure);
  }
  return problem_.empty() ? status::kOk : status::kImagePageFailure;
}

}  // namespace host
