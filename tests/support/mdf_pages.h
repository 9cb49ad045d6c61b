#pragma once
// Page sources for the image reader's tests.
//
// MdfPages: the pages of a database file read whole into memory, as a page source of
// the image reader: page p of file 1 at offset p x 8,192.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/large_value.h"

namespace testsupport {

class MdfPages : public image::PageSource {
 public:
  // Reads the file; empty when it cannot be read.
  explicit MdfPages(const std::string& path);
  int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override;
  bool empty() const { return bytes_.empty(); }
  size_t PageCount() const { return bytes_.size() / 8192; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Pages held by id (all of file 1), as the tests build them.
class PageMap : public image::PageSource {
 public:
  int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override;
  std::map<uint32_t, std::vector<uint8_t>> pages;
  int reads = 0;
};

}  // namespace testsupport
