// Opens and reads a large value over pages made of arbitrary bytes: the input
// is cut into up to four pages (ids 1 to 4 of file 1, zero-padded), the root
// is slot 0 of page 1, and the value is read in pieces of a size the input's
// first byte chooses, with and without a row's own chain.
// fuzz-max-len: 32769
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/status.h"
#include "image/large_value.h"

namespace {

class FuzzPages : public image::PageSource {
 public:
  int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override {
    if (file != 1 || page < 1 || page > pages.size()) return status::kImagePageFailure;
    *data = pages[page - 1].data();
    return status::kOk;
  }
  std::vector<std::vector<uint8_t>> pages;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t piece = 1u + data[0] * 37u;
  ++data;
  --size;
  FuzzPages src;
  for (size_t at = 0; at < size && src.pages.size() < 4; at += 8192) {
    std::vector<uint8_t> page(8192, 0);
    std::memcpy(page.data(), data + at, std::min<size_t>(8192, size - at));
    src.pages.push_back(std::move(page));
  }
  if (src.pages.empty()) return 0;
  image::LargeValueReader reader(&src);
  image::ValuePiece second{0, 2, 1, 1, nullptr};
  image::ValuePiece first{0, 1, 1, 1, &second};
  const image::ValuePiece* chains[] = {nullptr, &first};
  for (const image::ValuePiece* chain : chains) {
    if (reader.OpenBlob(1, 1, 0, chain) != status::kOk) continue;
    std::vector<uint8_t> buf(piece);
    for (int i = 0; i < 100000; ++i) {
      uint32_t n = piece;
      if (reader.ReadBlob(buf.data(), &n, data[0] & 1, data[0] & 2) != status::kOk) break;
    }
  }
  return 0;
}
