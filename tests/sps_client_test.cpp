// The session client: its database-information record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "farm/database_info.h"

namespace {

namespace sps = status::sps;

std::vector<uint8_t> Encoded(const DatabaseInfoFields& f, uint32_t* rc = nullptr) {
  uint8_t* record = nullptr;
  uint32_t size = 0;
  const uint32_t r = EncodeDatabaseInfo(f, &record, &size);
  if (rc) *rc = r;
  std::vector<uint8_t> out(record, record + size);
  std::free(record);
  return out;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(DatabaseInfoRecord, PacksNumbersAndThreeLengthPrefixedTexts) {
  DatabaseInfoFields f;
  f.number1 = 0x04030201;
  f.number2 = 7;
  f.text1 = u"ab";
  f.hex = u"";
  const std::vector<uint8_t> expected = Bytes({1, 2, 3, 4, 7, 0, 0, 0,  // numbers
                                               6, 0, 'a', 0, 'b', 0, 0, 0,  // text 1 with its NUL
                                               0, 0,                        // text 2 absent
                                               2, 0, 0, 0});                // an empty hex text
  EXPECT_EQ(Encoded(f), expected);
  EXPECT_EQ(expected.size(), dbinfo::kFixedBytes + 6 + 0 + 2);

  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(expected.data(), expected.size(), &back), sps::kOk);
  EXPECT_EQ(back.number1, f.number1);
  EXPECT_EQ(back.number2, f.number2);
  EXPECT_EQ(back.text1, f.text1);
  EXPECT_EQ(back.text2, std::nullopt);
  EXPECT_EQ(back.hex, std::optional<wstr>(u""));
}

TEST(DatabaseInfoRecord, AFieldTooLongForItsLengthIsRefusedNotCut) {
  DatabaseInfoFields f;
  f.hex = wstr(dbinfo::kTextMaxChars, u'F');  // 65,534 bytes with the NUL: the most a length holds
  uint32_t rc = 0;
  std::vector<uint8_t> record = Encoded(f, &rc);
  ASSERT_EQ(rc, sps::kOk);
  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(record.data(), record.size(), &back), sps::kOk);
  EXPECT_EQ(back.hex, f.hex);

  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    DatabaseInfoFields g;
    (k == 0 ? g.text1 : k == 1 ? g.text2 : g.hex) = wstr(dbinfo::kTextMaxChars + 1, u'A');
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    EXPECT_EQ(EncodeDatabaseInfo(g, &out, &size), sps::kNoChannelObject);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
  }
}

TEST(DatabaseInfoRecord, AStoredRecordIsReadOnlyWithinItsSpan) {
  DatabaseInfoFields f;
  f.number1 = 1;
  f.text1 = u"SQL1";
  f.text2 = u"Index";
  f.hex = u"0A1B";
  const std::vector<uint8_t> good = Encoded(f);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  std::vector<uint8_t> odd = good;
  odd[8] = 9;  // text 1's length made odd
  std::vector<uint8_t> unterminated = good;
  unterminated[8 + 2 + 8] = 'x';  // text 1's NUL overwritten
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0xEE);
  std::vector<uint8_t> inner_nul = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"whole", good, sps::kOk},
      {"bytes after its end are ignored", trailing, sps::kOk},
      {"a text reads up to its first NUL", inner_nul, sps::kOk},
      {"shorter than the fixed part", std::vector<uint8_t>(good.begin(), good.begin() + 13), sps::kMissing},
      {"the last text cut", std::vector<uint8_t>(good.begin(), good.end() - 1), sps::kMissing},
      {"an odd length", odd, sps::kMissing},
      {"a text without its NUL", unterminated, sps::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so that a read past it is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    DatabaseInfoFields back;
    back.number1 = 42;
    EXPECT_EQ(DecodeDatabaseInfo(exact.get(), c.bytes.size(), &back), c.status);
    if (c.status != sps::kOk) {
      EXPECT_EQ(back.number1, 0u);
    }
  }
  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(inner_nul.data(), inner_nul.size(), &back), sps::kOk);
  EXPECT_EQ(back.text1, std::optional<wstr>(u"a"));
  EXPECT_EQ(DecodeDatabaseInfo(nullptr, 0, &back), sps::kMissing);
}

}  // namespace
