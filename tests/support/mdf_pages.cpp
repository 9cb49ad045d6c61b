/*
 * Serves 8,192-byte pages to the image reader from a file's bytes or from a map, refusing a page
 * it does not hold whole.
 */
#include "support/mdf_pages.h"

#include <fstream>
#include <iterator>

#include "common/status.h"

namespace testsupport {

MdfPages::MdfPages(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (f) bytes_.assign(std::istreambuf_iterator<char>(f), {});
}

int32_t MdfPages::ReadPage(uint16_t file, uint32_t page, const uint8_t** data) {
  // Widened before the sum so that the highest page number cannot wrap to 0; a partial last page
  // is refused.
  if (file != 1 || (size_t{page} + 1) * 8192 > bytes_.size()) return status::kImagePageFailure;
  *data = bytes_.data() + size_t{page} * 8192;
  return status::kOk;
}

int32_t PageMap::ReadPage(uint16_t file, uint32_t page, const uint8_t** data) {
  // Counted before the checks, so refused reads count too.
  ++reads;
  auto it = pages.find(page);
  if (file != 1 || it == pages.end() || it->second.size() != 8192) return status::kImagePageFailure;
  *data = it->second.data();
  return status::kOk;
}

}  // namespace testsupport
