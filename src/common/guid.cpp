/*
 * Generates, prints and parses GUIDs. Text shows each numeric field with its most significant
 * digit first, while the byte form stores data1 to data3 little-endian, so conversions between the
 * two go through the Guid fields. New builds its value in byte form and hands it to FromBytes,
 * which decides where the version bits belong.
 */
#include "common/guid.h"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace guid {
namespace {

// getrandom may deliver fewer bytes than asked, so the loop continues behind what has arrived. A
// zero or negative result ends it, and std::random_device fills the rest.
void FillRandom(uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(p + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < n) {
    std::random_device rd;
    for (; got < n; ++got) p[got] = static_cast<uint8_t>(rd());
  }
}

int Hex(wchar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

Guid New() {
  uint8_t b[16];
  FillRandom(b, sizeof b);
  // FromBytes takes the high byte of data3 from b[7], so 0xA7 becomes 0x47 here and the text's
  // third group starts with 4.
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);  // version 4 (high nibble of data3)
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  return FromBytes(b);
}

wstr ToBareText(const Guid& g) {
  // "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", written directly: GUID
  // texts are made per row by the row cursor and per node by the index caches.
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // The string starts as 36 hyphens, so each ++at below steps over a separator already in place.
  wstr s(36, u'-');
  size_t at = 0;
  auto put = [&](uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s[at++] = kHex[(v >> (4 * i)) & 0xF];
  };
  put(g.data1, 8);
  ++at;
  put(g.data2, 4);
  ++at;
  put(g.data3, 4);
  ++at;
  put(g.data4[0], 2);
  put(g.data4[1], 2);
  ++at;
  for (size_t i = 2; i < 8; ++i) put(g.data4[i], 2);
  return s;
}

wstr ToText(const Guid& g) { return u"{" + ToBareText(g) + u"}"; }

std::optional<Guid> Parse(wview s) {
  // A length of 38 needs both braces; after they are cut, only 36 characters pass.
  if (s.size() == 38) {
    if (s.front() != u'{' || s.back() != u'}') return std::nullopt;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return std::nullopt;
  if (s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return std::nullopt;
  // The 36 characters less four hyphens fill this array exactly.
  uint8_t nib[32];
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int h = Hex(s[i]);
    if (h < 0) return std::nullopt;
    nib[k++] = static_cast<uint8_t>(h);
  }
  auto byte = [&](size_t i) { return static_cast<uint8_t>((nib[2 * i] << 4) | nib[2 * i + 1]); };
  Guid g;
  g.data1 = (uint32_t{byte(0)} << 24) | (uint32_t{byte(1)} << 16) | (uint32_t{byte(2)} << 8) | byte(3);
  g.data2 = static_cast<uint16_t>((byte(4) << 8) | byte(5));
  g.data3 = static_cast<uint16_t>((byte(6) << 8) | byte(7));
  for (size_t i = 0; i < 8; ++i) g.data4[i] = byte(8 + i);
  return g;
}

std::array<uint8_t, 16> ToBytes(const Guid& g) {
  std::array<uint8_t, 16> b{};
  // Least significant byte first: 0x00112233 is stored as 33 22 11 00.
  b[0] = static_cast<uint8_t>(g.data1);
  b[1] = static_cast<uint8_t>(g.data1 >> 8);
  b[2] = static_cast<uint8_t>(g.data1 >> 16);
  b[3] = static_cast<uint8_t>(g.data1 >> 24);
  b[4] = static_cast<uint8_t>(g.data2);
  b[5] = static_cast<uint8_t>(g.data2 >> 8);
  b[6] = static_cast<uint8_t>(g.data3);
  b[7] = static_cast<uint8_t>(g.data3 >> 8);
  std::memcpy(b.data() + 8, g.data4.data(), 8);
  return b;
}

Guid FromBytes(const uint8_t* b) {
  Guid g;
  g.data1 = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  g.data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  std::memcpy(g.data4.data(), b + 8, 8);
  return g;
}

}  // namespace guid
