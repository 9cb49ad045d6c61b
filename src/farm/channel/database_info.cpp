/*
 * Turns the database information into one packed byte record and back. The encoder checks and adds
 * up the three texts first, so that one allocation of the exact size holds the fixed part and the
 * texts that are present. The decoder walks the same layout with a running offset and compares
 * each length with the bytes left before it reads the text.
 */
#include "farm/channel/database_info.h"

#include <cstdlib>
#include <cstring>

#include "common/status.h"

namespace {

namespace sps = status::sps;

// An absent text takes 0 bytes but a present empty one takes 2 for its NUL, which is how the
// decoder tells them apart. At the limit, 32766 units give 2 * 32767 = 65534, which still fits the
// 16-bit length.
size_t TextBytes(const std::optional<wstr>& t) { return t ? 2 * (t->size() + 1) : 0; }

}  // namespace

uint32_t EncodeDatabaseInfo(const DatabaseInfoFields& f, uint8_t** record, uint32_t* size) {
  *record = nullptr;
  *size = 0;
  const std::optional<wstr>* texts[dbinfo::kTexts] = {&f.text1, &f.text2, &f.hex};
  size_t total = dbinfo::kFixedBytes;
  for (const std::optional<wstr>* t : texts) {
    if (*t && (*t)->size() > dbinfo::kTextMaxChars) return sps::kNoChannelObject;
    total += TextBytes(*t);
  }
  auto* p = static_cast<uint8_t*>(std::malloc(total));
  if (!p) return sps::kNoChannelObject;
  std::memcpy(p + dbinfo::kNumber1, &f.number1, 4);
  std::memcpy(p + dbinfo::kNumber2, &f.number2, 4);
  size_t at = dbinfo::kLength1;
  for (const std::optional<wstr>* t : texts) {
    const uint16_t length = static_cast<uint16_t>(TextBytes(*t));
    std::memcpy(p + at, &length, dbinfo::kLengthBytes);
    at += dbinfo::kLengthBytes;
    if (*t) {
      std::memcpy(p + at, (*t)->data(), 2 * (*t)->size());
      std::memset(p + at + 2 * (*t)->size(), 0, 2);
      at += length;
    }
  }
  *record = p;
  *size = static_cast<uint32_t>(total);
  return sps::kOk;
}

uint32_t DecodeDatabaseInfo(const uint8_t* record, size_t size, DatabaseInfoFields* out) {
  *out = DatabaseInfoFields();
  if (!record || size < dbinfo::kFixedBytes) return sps::kMissing;
  // Filled apart from *out, so that a record refused halfway leaves the caller with default
  // fields.
  DatabaseInfoFields f;
  std::memcpy(&f.number1, record + dbinfo::kNumber1, 4);
  std::memcpy(&f.number2, record + dbinfo::kNumber2, 4);
  std::optional<wstr>* texts[dbinfo::kTexts] = {&f.text1, &f.text2, &f.hex};
  size_t at = dbinfo::kLength1;
  for (std::optional<wstr>* t : texts) {
    if (size - at < dbinfo::kLengthBytes) return sps::kMissing;
    uint16_t length = 0;
    std::memcpy(&length, record + at, dbinfo::kLengthBytes);
    at += dbinfo::kLengthBytes;
    if (length == 0) continue;
    if (length % 2 != 0 || size - at < length) return sps::kMissing;
    const size_t units = length / 2;
    wstr s(units, u'\0');
    std::memcpy(s.data(), record + at, length);
    if (s.back() != u'\0') return sps::kMissing;
    s.resize(s.find(u'\0'));
    *t = std::move(s);
    at += length;
  }
  *out = std::move(f);
  return sps::kOk;
}
