// Large values of an object's current row (spsobject.h): text, ntext, image
// and max values stored out of the row, read through the image reader's
// large-value chain, and the sql_variant header.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/status.h"
#include "image/large_value.h"
#include "image/open_table.h"
#include "records/spsobject.h"
#include "common/sqltypes.h"
#include "records/sql_variant.h"
#include "records/sqldata.h"

namespace records {

namespace {

using image::ColumnLayout;

constexpr uint32_t kPieceBytes = 8192;
constexpr uint32_t kFirstTextPieceBytes = 8190;
constexpr size_t kFirstCapacity = 64 * 1024;

// The value is stored out of the row and its root is known.
bool HasLargeRoot(const ColumnLayout& c) {
  const uint32_t kind = image::ValueKind(c);
  const bool outOfRow =
      kind == image::kValueTextPointer || kind == image::kValueRowOverflow || kind == image::kValueInRowRoot;
  return outOfRow && image::GetLargeValueRoot(c).pageId != 0;
}

// The large value of a column opened on the image reader's pages.
struct OpenValue {
  image::FileOpsPages pages;
  image::LargeValueReader lob;
  explicit OpenValue(image::FileOps* ops) : pages(ops), lob(&pages) {}
};

std::unique_ptr<OpenValue> Open(image::FileOps* reader, const ColumnLayout& c) {
  if (!reader) return nullptr;
  std::unique_ptr<OpenValue> v(new (std::nothrow) OpenValue(reader));
  if (!v || v->lob.OpenColumnValue(c) != status::kOk) return nullptr;
  return v;
}

// A malloc block that grows geometrically and is cut to size at the end.
class Gathered {
 public:
  ~Gathered() { std::free(data_); }
  bool Append(const uint8_t* p, size_t n) {
    if (n > UINT32_MAX - size_) return false;  // the count is 32-bit
    if (size_ + n > capacity_) {
      size_t want = std::max({capacity_ * 2, size_ + n, kFirstCapacity});
      auto* grown = static_cast<uint8_t*>(std::realloc(data_, want));
      if (!grown) return false;
      data_ = grown;
      capacity_ = want;
    }
    std::memcpy(data_ + size_, p, n);
    size_ += n;
    return true;
  }
  // Hands the block over, exactly its size; null for no bytes.
  uint8_t* Release(uint32_t* count) {
    uint8_t* p = data_;
    if (size_ == 0) {
      std::free(p);
      p = nullptr;
    } else if (size_ < capacity_) {
      if (auto* cut = static_cast<uint8_t*>(std::realloc(p, size_))) p = cut;
    }
    *count = uint32_t(size_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return p;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The UTF-16 text of a piece, up to its first NUL.
void AppendPieceText(const uint8_t* p, uint32_t n, wstr* out) {
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    const wchar ch = wchar(p[i] | (p[i + 1] << 8));
    if (ch == 0) return;
    out->push_back(ch);
  }
}

}  // namespace

void SpsObject::ReadLongColumnBytes(image::FileOps* reader, wview name, uint8_t** buffer, uint32_t* count) {
  *buffer = nullptr;
  *count = 0;
  SqlData* row = LargeValueRow();
  if (!row || !row->FindColumn(name)) return;
  const ColumnLayout& c = *row->CurrentColumn();
  if (!HasLargeRoot(c)) {
    uint8_t piece[kPieceBytes] = {};
    const uint64_t n = row->GetData(name, piece, sizeof piece);
    if (n == 0) return;
    auto* copy = static_cast<uint8_t*>(std::calloc(1, size_t(n)));
    if (!copy) return;
    std::memcpy(copy, piece, size_t(n));
    *buffer = copy;
    *count = uint32_t(n);
    return;
  }
  std::unique_ptr<OpenValue> v = Open(reader, c);
  if (!v) return;
  Gathered out;
  uint8_t piece[kPieceBytes];
  for (;;) {
    uint32_t n = kPieceBytes;
    const int32_t st = v->lob.ReadBlob(piece, &n, 0, 0);
    if (st == status::kNoMoreObjects) break;
    if (st != status::kOk || !out.Append(piece, n)) return;  // a damaged chain or no memory: nothing
  }
  *buffer = out.Release(count);
}

void SpsObject::ReadLongColumnText(image::FileOps* reader, wview name, wstr* out) {
  out->clear();
  SqlData* row = LargeValueRow();
  if (!row || !row->FindColumn(name)) return;
  const ColumnLayout& c = *row->CurrentColumn();
  if (HasLargeRoot(c)) {
    std::unique_ptr<OpenValue> v = Open(reader, c);
    if (!v) return;
    uint8_t piece[kPieceBytes];
    for (uint32_t ask = kFirstTextPieceBytes;; ask = kPieceBytes) {
      uint32_t n = ask;
      if (v->lob.ReadBlob(piece, &n, 0, 0) != status::kOk) return;  // the end, or a failure
      AppendPieceText(piece, n, out);
    }
  }
  if (c.typeId == sqltype::kSqlVariant) {
    // Two upper-case digits a byte, the low nibble's first.
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    uint8_t bytes[kPieceBytes] = {};
    const uint64_t n = row->GetData(name, bytes, sizeof bytes);
    out->reserve(size_t(n) * 2);
    for (uint64_t i = 0; i < n; ++i) {
      out->push_back(kDigits[bytes[i] & 0xF]);
      out->push_back(kDigits[bytes[i] >> 4]);
    }
    return;
  }
  row->GetColumnAsString(name, out);
}

void SpsObject::DecodeSqlVariant(uint8_t* value, int32_t* count, int16_t* odbcType, int16_t* baseType,
                                 int16_t* scale) {
  DecodeSqlVariantValue(value, count, odbcType, baseType, scale);
}

}  // namespace records
