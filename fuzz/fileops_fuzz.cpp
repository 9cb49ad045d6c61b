// Walks arbitrary images: the input is an index record (catalogue first page
// and first IAM page) and up to 64 pages of one database file, each page
// given by its first 224 and last 32 bytes (header, first records, slot
// array). The reader searches the first data page, walks the chain in both
// passes, decodes every row and seeks; every walk must end within a bound
// that only a missing cycle guard could exceed.
// fuzz-max-len: 16392
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "image/fileops.h"
#include "image/page_format.h"

namespace {

using namespace pagefmt;

constexpr size_t kControl = 8;
constexpr size_t kHead = 224;
constexpr size_t kTail = 32;
constexpr size_t kChunk = kHead + kTail;
constexpr size_t kMaxPages = 64;

class Reader : public image::ImageTableReader {
 public:
  Reader(uint32_t firstPage, uint32_t firstIam) {
    column_ = new image::ColumnLayout();
    column_->typeId = column_->type = sqltype::kInt;
    column_->inRowOffset = column_->storedOffset = 4;
    column_->length = 4;
    column_->nullable = 1;
    index_.firstFile = index_.firstIamFile = 1;
    index_.firstPage = firstPage;
    index_.firstIamPage = firstIam;
  }
  ~Reader() override {
    image::FreeValuePieces(column_);
    delete column_;
  }
  image::ColumnLayout* ColumnList() override { return column_; }
  bool HasVariableColumns() const override { return true; }
  bool IsSps2003() const override { return false; }
  void ClearColumnValues() override { image::ClearColumnValues(column_); }
  int32_t ReorderKeyColumnsFirst(bool) override { return 0; }
  int32_t KeepStoredColumns(bool) override { return 0; }
  bool AnySiteIsHostHeader() override { return false; }
  const sqlclient::IndexLayout* IndexRecord() const override { return &index_; }
  std::unique_ptr<image::ImageTableReader> Share() const override {
    return std::make_unique<Reader>(index_.firstPage, index_.firstIamPage);
  }

 private:
  image::ColumnLayout* column_ = nullptr;
  sqlclient::IndexLayout index_{};
};

struct File {
  std::string path;
  int fd = -1;
  image::PageFileSet set;
  File() {
    char templ[] = "/tmp/fileops-fuzz-XXXXXX";
    fd = ::mkstemp(templ);
    if (fd < 0) std::abort();
    path = templ;
    set.handles.assign(image::kFileIdSlots, nullptr);
    set.handles[1] = platform::CreateFileW(text::FromUtf8(path).c_str(), platform::GENERIC_READ,
                                           platform::FILE_SHARE_READ, nullptr, platform::OPEN_EXISTING, 0, nullptr);
    if (!platform::IsValidHandle(set.handles[1])) std::abort();
    set.highest_file_id = 1;
  }
};

void Rows(image::FileOps& ops) {
  for (int i = 0; i < 70000 && ops.RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static File file;
  if (size < kControl) return 0;
  const uint32_t firstPage = data[0] | data[1] << 8;
  const uint32_t firstIam = data[2] | data[3] << 8;
  const uint8_t flags = data[4];
  data += kControl;
  size -= kControl;
  const size_t pages = std::min(kMaxPages, size / kChunk + 1);
  std::vector<uint8_t> image(pages * kPageSize, 0);
  for (size_t i = 0; i < pages; ++i) {
    uint8_t* p = image.data() + i * kPageSize;
    size_t at = i * kChunk;
    if (at < size) std::memcpy(p, data + at, std::min(kHead, size - at));
    if (at + kHead < size) std::memcpy(p + kPageSize - kTail, data + at + kHead, std::min(kTail, size - at - kHead));
    // Most pages carry their own id, as a written page does.
    if (!(flags & 1) || i % 5 != 0) Store<uint32_t>(p, kPageSize, kOffPageId, static_cast<uint32_t>(i));
  }
  if (::ftruncate(file.fd, 0) != 0 ||
      ::pwrite(file.fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) {
    std::abort();
  }

  FSYS_HAND_STRUCT hand{};
  image::FileOps ops(&hand, &file.set);
  if (ops.SetTableReader(std::make_unique<Reader>(firstPage, firstIam), flags & 2) != 0) std::abort();
  ops.ReadBootPage(flags & 4);
  ops.LoadFirstPage();
  // Pass 1: every page a few times over at most (a loop is seen within
  // about twice its length; a seek on the last page wraps once).
  const size_t bound = 8 * pages + 16;
  size_t steps = 0;
  while (ops.NextDataPage() == 0) {
    Rows(ops);
    if (++steps > bound) std::abort();
  }
  // Pass 2 through StepPage.
  bool nonData = false;
  for (steps = 0; ops.StepPage(ops.PrevFile(), ops.PrevPage(), &nonData) == 0;) {
    if (++steps > bound) std::abort();
  }
  // Seek into the table and walk on from there, with a copy of the cursor.
  ops.SeekRow(1, image::FileOps::kFirstDataPage, flags >> 5);
  Rows(ops);
  image::FileOps copy(ops);
  copy.SeekRow(1, firstPage % pages, 1);
  for (steps = 0; copy.NextDataPage() == 0;) {
    Rows(copy);
    if (++steps > bound) std::abort();
  }
  return 0;
}
