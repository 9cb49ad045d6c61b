#pragma once
// Compressed field blobs for the tests of the restore statements: one made
// from a UTF-8 text with the blob builder, and the text of one read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqlclient/zlib_blob.h"

namespace testsupport {

// A compressed field blob of a UTF-8 text; `version` stands at bytes 2 and 3
// of its header.
inline std::vector<uint8_t> FieldBlob(const std::string& utf8, const char* version = "01") {
  uint8_t keep[fieldblob::kHeaderSize] = {fieldblob::kMagic0, fieldblob::kMagic1, uint8_t(version[0]),
                                          uint8_t(version[1]), 12, 0, 0, 0};
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(fieldblob::Build(reinterpret_cast<const uint8_t*>(utf8.data()), uint32_t(utf8.size()), &blob, &size,
                             keep),
            0);
  std::vector<uint8_t> out(blob, blob + size);
  std::free(blob);
  return out;
}

// The payload of a blob as sent to the driver; a test failure when it does
// not expand.
inline std::string ExpandedFieldBlob(const std::string& blob) {
  uint8_t* payload = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(fieldblob::Expand(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &payload, &size), 0);
  std::string out(reinterpret_cast<const char*>(payload), size);
  std::free(payload);
  return out;
}

}  // namespace testsupport
