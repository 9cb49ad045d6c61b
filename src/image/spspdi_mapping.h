#pragma once
// The page map and page flags of one database file of a staged image
// (formats in staged_image_format.h): the writer records extents as they are
// stored and writes both files when it leaves the file; the reader loads them
// and maps extents to where they lie in the page file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "image/staged_image_format.h"
#include "platform/file.h"

namespace image {

struct ExtentRun {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t target = 0;
  bool operator==(const ExtentRun&) const = default;
};

// One database file of one set.
struct PageFileMapping {
  FSYS_HAND_STRUCT* owner = nullptr;
  std::vector<uint8_t> bitmap;  // the page flags
  std::vector<uint8_t> runs;    // the page map, 12-byte runs
  uint64_t cursor = 0;          // the writer's current run; the reader's lookup cursor

  // Sets the bit of extent e, growing the bitmap in steps of 65,536 bytes.
  void MarkExtent(uint32_t e);
  // Records that extent e lies at extent `target` of the page file
  // (kIdentityTarget: at e). A run grows only when both the extent and its
  // target follow on from it; the table always keeps a zero run at its end.
  void AddExtent(uint32_t e, uint32_t target = kIdentityTarget);

  // Runs in the table (its byte size / 12) and one of them (zero past the end).
  size_t RunCapacity() const { return runs.size() / kRunSize; }
  ExtentRun Run(size_t i) const;
  // Whether the bitmap holds extent e and has its bit set.
  bool IsStored(uint32_t e) const;
};

// Where extent e of a database file lies in its page file (an extent number),
// by the mapping's run table and cursor (kept between calls): an empty table
// maps every extent to itself. Every read stays inside the table.
uint32_t FindRunTarget(PageFileMapping& m, uint32_t e);

// The path of a file of the image directory: the directory without trailing
// separators, then `name` (which begins with '\' or is joined with one), with
// the long-path prefix: "\\?\" when the directory does not begin with two
// backslashes, "\\?\UNC\" in place of the two when it begins with them but
// not with "\\?".
wstr ImageFilePath(wview dir, wview name);
wstr PageFileMapPath(wview dir, uint16_t file_id);
wstr PageFileFlagsPath(wview dir, uint16_t file_id);

// Write the flags file and the map file of `file_id` into `dir`. A file that
// exists already is left as it stands (the first writer of a file id wins)
// and answers 0. Any other failure to create it, or a write that does not
// take every byte, answers kPageMapIo (0xE00003D6). WriteMapFile writes the
// flags first and stops when they fail.
int32_t WriteFlagsFile(const PageFileMapping& m, wview dir, uint16_t file_id);
int32_t WriteMapFile(const PageFileMapping& m, wview dir, uint16_t file_id);

// Load them back (the old contents are dropped first). A missing or empty
// file leaves the table empty and answers kPageMapIo; ReadPageFileMap loads
// the flags first and stops when that fails.
int32_t ReadPageFileFlags(PageFileMapping* m, wview dir, uint16_t file_id);
int32_t ReadPageFileMap(PageFileMapping* m, wview dir, uint16_t file_id);

// The open database files of an image: sets x 1,024 file handles and
// mappings (index set x 1,024 + file id).
struct PageFileSet {
  FSYS_HAND_STRUCT* owner = nullptr;
  int32_t highest_file_id = 0;
  int32_t set_count = 1;
  int32_t last_set = 0;
  int32_t last_file = 0;
  std::vector<platform::HANDLE> handles;                   // empty entries are null
  std::vector<std::unique_ptr<PageFileMapping>> mappings;  // empty when the directory is unknown

  // The file that holds page p of file id f: the first set in which f has no
  // mapping, a mapping without bitmap, or a bitmap with the bit of extent
  // p / 8 set. The set and file are kept for MapExtent. INVALID_HANDLE_VALUE
  // when no set holds it or the set has no such file.
  platform::HANDLE FindFileForPage(uint32_t f, uint32_t p);
  // The extent where extent e of the last found file lies.
  uint32_t MapExtent(uint32_t e);
  // Closes every handle and drops every mapping.
  void Close();
};

}  // namespace image
