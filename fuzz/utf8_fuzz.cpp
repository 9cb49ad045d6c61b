// Wide-text conversion on arbitrary bytes, read both as UTF-8 and as UTF-16.
// fuzz-max-len: 4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/wtext.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As UTF-8: the lenient form always gives valid UTF-16; the strict form
  // agrees with it whenever it accepts, and then round-trips exactly.
  wstr lenient = text::FromUtf8(bytes);
  std::string again;
  Check(text::ToUtf8Strict(lenient, again));
  wstr strict;
  if (text::FromUtf8Strict(bytes, strict)) {
    Check(strict == lenient);
    Check(again == bytes);
  } else {
    Check(strict.empty());
  }

  // As UTF-16 code units: lone surrogates become U+FFFD, never bad UTF-8.
  wstr units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  std::string utf8 = text::ToUtf8(units);
  wstr back;
  Check(text::FromUtf8Strict(utf8, back));
  std::string strict8;
  if (text::ToUtf8Strict(units, strict8)) Check(back == units);

  // Case folding and the number parser on the same units.
  Check(text::CompareI(units, text::ToLower(units)) == 0);
  size_t used = 0;
  text::ParseUL(units, &used, 0);
  Check(used <= units.size());
  return 0;
}
