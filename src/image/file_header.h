#pragma once
// The file header of a database file: page 0 of every data file holds one
// record whose columns are all variable-length. The ones read here are the
// first five: the binding id (a GUID shared by every file of one database),
// an empty column, the file id (u16; 1 is the main file), the filegroup id
// (u16) and the file's size in pages (u32).
#include <array>
#include <cstddef>
#include <cstdint>

namespace image {

struct FileHeader {
  std::array<uint8_t, 16> bindingId{};
  uint16_t fileId = 0;
  uint16_t fileGroup = 0;
  uint32_t sizePages = 0;
};

// Reads the file header from a copy of page 0 (torn-page bits put back
// first): false when the page is not a file-header page or its record
// cannot be read.
bool ReadFileHeader(const uint8_t* page, size_t size, FileHeader* out);

}  // namespace image
