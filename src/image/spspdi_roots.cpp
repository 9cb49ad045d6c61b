/*
 * Keeps a small UTF-16 text file of page redirections, each record pairing a key page with the
 * page found for it, in fixed-width hex. Lookup and append share one reader and one key format, so
 * a record is located by plain text search and its fields by fixed offsets. A lookup that can't
 * open the file, match the key or parse the value returns the key unchanged. Append writes a
 * record just for a key that isn't there yet.
 */
#include "image/spspdi_roots.h"

#include <vector>

#include "image/spspdi_mapping.h"
#include "image/staged_image_format.h"
#include "platform/file.h"

namespace image {
namespace {

// The text of the file: at most 8,192 bytes read, cut at 4,095 characters
// and at its first zero character.
wstr ReadText(platform::HANDLE h) {
  std::vector<uint8_t> buf(kRootsReadBytes, 0);
  uint32_t got = 0;
  platform::SetFilePointerEx(h, 0, nullptr, platform::FILE_BEGIN);
  // A failed read counts as zero bytes, so callers see empty text; the halving below drops an odd
  // last byte.
  if (!platform::ReadFile(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr)) got = 0;
  size_t chars = std::min<size_t>(got / 2, kRootsTextChars);
  wstr t;
  for (size_t i = 0; i < chars; ++i) {
    wchar c = static_cast<wchar>(buf[2 * i] | buf[2 * i + 1] << 8);
    if (c == 0) break;
    t.push_back(c);
  }
  return t;
}

// Up to `digits` hexadecimal digits at `at` (as %x reads them); false when
// there is none.
bool ParseHex(const wstr& t, size_t at, size_t digits, uint32_t* out) {
  uint32_t v = 0;
  size_t n = 0;
  // Stops at the first non-hex character or the end of the text, so an offset past the end yields
  // false and leaves *out alone. "1f" gives 1, then 1 << 4 | 15 = 31.
  for (; n < digits && at + n < t.size(); ++n) {
    wchar c = t[at + n];
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else break;
    v = v << 4 | d;
  }
  if (n == 0) return false;
  *out = v;
  return true;
}

wstr Key(PageRef k) { return text::FormatW(u"%04x:%08x=", static_cast<unsigned>(k.file), k.page); }

// 4 + 1 + 8 + 1 = 14 characters; the offsets hold just while Key pads to these widths.
constexpr size_t kFoundFileAt = 14;  // after "%04x:%08x="
constexpr size_t kFoundPageAt = 19;  // after "%04x:%08x=%04x:"
constexpr size_t kOldFoundPageAt = 9;  // after "%08x="

}  // namespace

PageRef LookupRootsTxt(wview dir, PageRef key) {
  wstr path = ImageFilePath(dir, kRootsName);
  platform::HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                             platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == platform::INVALID_HANDLE_VALUE) return key;
  wstr t = ReadText(h);
  platform::CloseHandle(h);
  PageRef out = key;
  // One colon anywhere selects the file:page form; without it, records hold pages alone and the
  // key's file is kept.
  if (t.find(u':') != wstr::npos) {
    size_t at = t.find(Key(key));
    uint32_t f = 0, p = 0;
    // Both numbers must parse before either is stored, so a cut-off record can't give a
    // half-changed result.
    if (at != wstr::npos && ParseHex(t, at + kFoundFileAt, 4, &f) && ParseHex(t, at + kFoundPageAt, 8, &p)) {
      out.file = static_cast<uint16_t>(f);
      out.page = p;
    }
  } else {
    size_t at = t.find(text::FormatW(u"%08x=", key.page));
    uint32_t p = 0;
    if (at != wstr::npos && ParseHex(t, at + kOldFoundPageAt, 8, &p)) out.page = p;
  }
  return out;
}

void AppendRootsTxt(wview dir, PageRef key, PageRef found) {
  wstr path = ImageFilePath(dir, kRootsName);
  // Written in place: a link named like the file is never followed.
  platform::HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                             platform::FILE_SHARE_READ, nullptr, platform::OPEN_ALWAYS,
                                             platform::FILE_ATTRIBUTE_NORMAL | platform::FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr);
  if (h == platform::INVALID_HANDLE_VALUE) return;
  wstr t = ReadText(h);
  // The limit is tested before the 28-character record is added, so the text can end up to 27
  // characters above it.
  if (t.find(Key(key)) == wstr::npos && t.size() < kRootsAppendBelow) {
    t += text::FormatW(u" %04x:%08x=%04x:%08x", static_cast<unsigned>(key.file), key.page,
                       static_cast<unsigned>(found.file), found.page);
    std::vector<uint8_t> bytes;
    bytes.reserve((t.size() + 1) * 2);
    for (wchar c : t) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The zero character ends the text for ReadText, whatever bytes follow it.
    bytes.push_back(0);
    bytes.push_back(0);
    uint32_t n = 0;
    // ReadText moved the file position, so without this rewind the whole text would land after the
    // old one.
    if (platform::SetFilePointerEx(h, 0, nullptr, platform::FILE_BEGIN))
      platform::WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &n, nullptr);
  }
  platform::CloseHandle(h);
}

}  // namespace image
