/*
 * Converts text between UTF-8 and UTF-16, compares it without regard to case, parses 32-bit
 * numbers and formats text in the printf style with Windows conventions. The public converters
 * wrap one core for each direction, and a strict flag chooses between failing on malformed input
 * and replacing it. Comparison and search rest on ToLower, which maps fixed character ranges and
 * does not ask the locale. Every formatting function ends in FormatCore, whose Sink counts the
 * full length even when nothing is stored; the functions that return a string use this to measure
 * first and write second.
 */
#include "common/wtext.h"

#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace text {

// ---- conversion -------------------------------------------------------------
namespace {

// Stands in for malformed input in the conversions that are not strict.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8; returns false for an invalid sequence
// and sets `len` to the number of bytes to skip.
bool DecodeUtf8(const unsigned char* p, size_t n, char32_t& cp, size_t& len) {
  // The caller guarantees n >= 1, since the first byte is read unchecked.
  unsigned char c = p[0];
  if (c < 0x80) { cp = c; len = 1; return true; }
  size_t need;
  char32_t min;
  // The lead byte gives the number of continuation bytes and the smallest value allowed for that
  // length. C0, C1 and F5 to FF start no valid sequence and are skipped singly.
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
  else { len = 1; return false; }
  size_t i = 1;
  for (; i <= need; ++i) {
    // On a missing or wrong continuation byte only the bytes before it are skipped, so it is
    // decoded again as a possible start: E2 82 41 gives one replacement and then 'A'.
    if (i >= n || (p[i] & 0xC0) != 0x80) { len = i; return false; }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  len = need + 1;
  // Overlong forms, values above U+10FFFF and encoded surrogates are complete in length but
  // invalid; len already covers the whole sequence, so ED A0 80 becomes a single replacement.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  return true;
}

void AppendUtf16(wstr& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar>(cp));
  } else {
    // Code points above U+FFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<wchar>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// With strict set, the first invalid sequence empties out and returns false. Otherwise each one
// becomes U+FFFD and the result is true.
bool Utf8To16(std::string_view in, wstr& out, bool strict) {
  out.clear();
  // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(in.size());
  auto p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    char32_t cp;
    size_t len;
    if (!DecodeUtf8(p + i, n - i, cp, len)) {
      if (strict) { out.clear(); return false; }
      cp = kReplacement;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return true;
}

bool Utf16Append8(wview in, std::string& out, bool strict);

bool Utf16To8(wview in, std::string& out, bool strict) {
  out.clear();
  // Three bytes per unit is the upper bound: a single unit takes at most three, and a surrogate
  // pair takes four for its two units.
  out.reserve(in.size() * 3);
  return Utf16Append8(in, out, strict);
}

// Appends behind what out already holds. A strict failure cuts out back to its length on entry, so
// the caller's earlier text survives and no partial conversion stays.
bool Utf16Append8(wview in, std::string& out, bool strict) {
  const size_t start = out.size();
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // A high surrogate counts only with a low one directly behind it, and both units are then
    // consumed. Either half alone falls to the next branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) { out.resize(start); return false; }
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return true;
}

}  // namespace

wstr FromUtf8(std::string_view in) { wstr out; Utf8To16(in, out, false); return out; }
std::string ToUtf8(wview in) { std::string out; Utf16To8(in, out, false); return out; }
void AppendUtf8(wview in, std::string& out) { Utf16Append8(in, out, false); }
bool FromUtf8Strict(std::string_view in, wstr& out) { return Utf8To16(in, out, true); }
bool ToUtf8Strict(wview in, std::string& out) { return Utf16To8(in, out, true); }

size_t Length(const wchar* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The bound is tested before the unit is read, so a buffer of max units needs no terminator.
size_t LengthBounded(const wchar* s, size_t max) {
  if (!s) return 0;
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// cap counts units including the terminator, which is written whenever there is room for one.
// Returns whether all of src fitted: five units into cap 4 store three and a zero, and give false.
bool CopyTo(wchar* dst, size_t cap, wview src) {
  if (!dst || cap == 0) return src.empty();
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  if (n) std::memcpy(dst, src.data(), n * sizeof(wchar));
  dst[n] = 0;
  return n == src.size();
}

// ---- case -------------------------------------------------------------------
wchar ToUpper(wchar c) {
  // Maps one unit to one unit, so a string keeps its length. Characters without a single-unit
  // capital in these ranges, such as U+00DF, come back unchanged; U+00F7 is the division sign and
  // not a letter.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<wchar>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return u'I';
    if (c == 0x17F) return u'S';
    // In this block capitals and small letters alternate, but the parity flips: small letters are
    // odd up to U+0137 and from U+014A to U+0177, even in the other two ranges. U+0101 gives
    // U+0100, while U+013A gives U+0139.
    bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && (c & 1)) return static_cast<wchar>(c - 1);
    if (even_lower && !(c & 1)) return static_cast<wchar>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar>(c - 0x20);
  // Final sigma shares its capital with the ordinary sigma; subtracting 0x20 would give the
  // unassigned U+03A2.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<wchar>(c - 0x20);
  return c;
}

wchar ToLower(wchar c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<wchar>(c + 0x20) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar>(c + 0x20);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return u'i';
    // The mirror of the parity ranges in ToUpper. U+0130 is taken out above, because adding 1
    // would turn it into the dotless U+0131.
    bool even_upper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (even_upper && !(c & 1)) return static_cast<wchar>(c + 1);
    if (odd_upper && (c & 1)) return static_cast<wchar>(c + 1);
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<wchar>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<wchar>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar>(c + 0x50);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<wchar>(c + 0x20);
  return c;
}

wstr ToUpper(wview s) {
  wstr r(s);
  for (auto& c : r) c = ToUpper(c);
  return r;
}

wstr ToLower(wview s) {
  wstr r(s);
  for (auto& c : r) c = ToLower(c);
  return r;
}

// Bytes from 0x80 up stay as they are, so multi-byte UTF-8 sequences are not damaged.
std::string ToUpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return r;
}

// Folding goes through ToLower, so characters that meet only in upper case remain different:
// U+017F does not equal 's', although ToUpper gives 'S' for both.
int CompareCharI(wchar a, wchar b) {
  return static_cast<int>(ToLower(a)) - static_cast<int>(ToLower(b));
}

// Compares at most n units of each side. When the common part is equal the shorter side sorts
// first: "ab" against "ABC" gives 0 for n = 2 and -1 for n = 3.
int CompareNI(wview a, wview b, size_t n) {
  size_t la = a.size() < n ? a.size() : n;
  size_t lb = b.size() < n ? b.size() : n;
  size_t m = la < lb ? la : lb;
  for (size_t i = 0; i < m; ++i) {
    int d = CompareCharI(a[i], b[i]);
    if (d) return d;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int CompareI(wview a, wview b) { return CompareNI(a, b, std::numeric_limits<size_t>::max()); }

size_t FindI(wview hay, wview needle, size_t from) {
  // An empty needle is found at from itself, up to and including the end of hay.
  if (needle.empty()) return from <= hay.size() ? from : wview::npos;
  if (needle.size() > hay.size()) return wview::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (CompareNI(hay.substr(i), needle, needle.size()) == 0) return i;
  }
  return wview::npos;
}

// ---- numbers ----------------------------------------------------------------
namespace {
// Makes the C locale the calling thread's while it lives (the process's
// locale and the other threads' stay as they are). Without a C locale
// object (out of memory) the thread's locale is left alone.
class CLocaleScope {
 public:
  CLocaleScope() {
    // Created once on first use and shared by all threads; it is never freed, since a scope in any
    // thread may have it installed.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) previous_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  // A copy would restore the previous locale a second time, possibly after another scope had set
  // its own.
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};
bool IsSpace(wchar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
int DigitValue(wchar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Above the largest base of 36, so the test against the base also ends a number at a character
  // that is no digit.
  return 99;
}
}  // namespace

// Skips white space, takes one optional sign and reads digits until the first that does not fit
// the base. used receives the units consumed, including space, sign and prefix, or 0 when there is
// no number, which tells a failure from a parsed zero.
uint32_t ParseUL(wview s, size_t* used, int base) {
  size_t i = 0;
  auto fail = [&]() { if (used) *used = 0; return 0u; };
  if (base != 0 && (base < 2 || base > 36)) return fail();
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) { neg = s[i] == u'-'; ++i; }
  // The prefix counts only if a hexadecimal digit follows. For "0xg" just the '0' is read, giving
  // 0 with one unit used.
  if ((base == 0 || base == 16) && i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      i + 2 < s.size() && DigitValue(s[i + 2]) < 16) {
    i += 2;
    base = 16;
  } else if (base == 0) {
    // Base 0 treats a leading zero as octal, so "010" gives 8 and "08" stops after the zero.
    base = (i < s.size() && s[i] == u'0') ? 8 : 10;
  }
  size_t start = i;
  uint64_t v = 0;
  bool overflow = false;
  while (i < s.size() && DigitValue(s[i]) < base) {
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(s[i]));
    // Clamping at each step keeps the 64-bit product from wrapping, while the loop still consumes
    // the remaining digits so that used points behind the whole number.
    if (v > 0xFFFFFFFFull) { overflow = true; v = 0xFFFFFFFFull; }
    ++i;
  }
  if (i == start) return fail();
  if (used) *used = i;
  // Overflow takes precedence over the sign; otherwise a minus wraps modulo 2^32, so "-1" also
  // gives 0xFFFFFFFF.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t r = static_cast<uint32_t>(v);
  return neg ? static_cast<uint32_t>(0u - r) : r;
}

// When no number is found, end is set to s itself, in front of any white space skipped.
uint32_t ParseUL(const wchar* s, const wchar** end, int base) {
  if (!s) { if (end) *end = s; return 0; }
  size_t used = 0;
  uint32_t v = ParseUL(wview(s, Length(s)), &used, base);
  if (end) *end = s + used;
  return v;
}

// ---- formatting -------------------------------------------------------------
namespace {

// Collects output up to the caller's capacity and counts the full length.
template <typename C>
struct Sink {
  C* buf;
  size_t cap;
  size_t len = 0;
  void Put(C c) {
    // Keeps the last place for the terminator but counts every character: "hello" with cap 4
    // leaves "hel" and len 5. A null buffer or a zero cap only counts.
    if (buf && cap && len + 1 < cap) buf[len] = c;
    ++len;
  }
  void Finish() {
    if (buf && cap) buf[len < cap ? len : cap - 1] = 0;
  }
};

// Narrow text is taken as UTF-8 when the output is wide, so one character may become fewer or more
// units than one per byte; PutWide does the reverse.
template <typename C>
void PutNarrow(Sink<C>& out, const char* s, size_t n) {
  if constexpr (sizeof(C) == 1) {
    for (size_t i = 0; i < n; ++i) out.Put(s[i]);
  } else {
    wstr w = FromUtf8(std::string_view(s, n));
    for (wchar c : w) out.Put(c);
  }
}

template <typename C>
void PutWide(Sink<C>& out, const wchar* s, size_t n) {
  if constexpr (sizeof(C) == 2) {
    for (size_t i = 0; i < n; ++i) out.Put(s[i]);
  } else {
    std::string u = ToUtf8(wview(s, n));
    for (char c : u) out.Put(c);
  }
}

template <typename C>
void Pad(Sink<C>& out, int count, C c) {
  // A zero or negative count writes nothing, so callers pass width minus length without testing
  // for an absent or smaller width.
  for (int i = 0; i < count; ++i) out.Put(c);
}

// Walks the format once, taking arguments in order, and returns the full length without the
// terminator, even if buf was too small. A null format gives an empty string and 0.
template <typename C>
int FormatCore(C* buf, size_t cap, const C* fmt, va_list ap) {
  Sink<C> out{buf, cap};
  if (!fmt) { out.Finish(); return 0; }
  for (const C* p = fmt; *p; ++p) {
    if (*p != '%') { out.Put(*p); continue; }
    const C* spec_start = p;
    ++p;
    if (*p == '%') { out.Put('%'); continue; }
    // flags
    std::string flags;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') flags.push_back(static_cast<char>(*p++));
    int width = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      ++p;
      // A negative '*' width means left alignment with its absolute value. The limit is applied
      // before negating, because the smallest int has no positive counterpart.
      if (width < 0) { flags.push_back('-'); width = width < -4096 ? 4096 : -width; }
      if (width > 4096) width = 4096;
    }
    else if (*p >= '0' && *p <= '9') { width = 0; while (*p >= '0' && *p <= '9') { width = width * 10 + (*p - '0'); if (width > 4096) width = 4096; ++p; } }
    int prec = -1;
    if (*p == '.') {
      ++p;
      prec = 0;
      // A negative '*' precision counts as none given, while a lone '.' means precision 0.
      if (*p == '*') { prec = va_arg(ap, int); ++p; if (prec < 0) prec = -1; if (prec > 4096) prec = 4096; }
      else while (*p >= '0' && *p <= '9') { prec = prec * 10 + (*p - '0'); if (prec > 4096) prec = 4096; ++p; }
    }
    // length
    enum { kNone, kH, kHH, kL, kLL, k64, kZ, kLD, kWideStr } len = kNone;
    // A single 'l' leaves integers at 32 bits but makes %c and %s wide, and I64 or ll is needed
    // for 64 bits. I32 adds nothing, as int already has that size.
    if (*p == 'h') { ++p; len = kH; if (*p == 'h') { ++p; len = kHH; } }
    else if (*p == 'l') { ++p; len = kL; if (*p == 'l') { ++p; len = kLL; } }
    else if (*p == 'I' && p[1] == '6' && p[2] == '4') { p += 3; len = k64; }
    else if (*p == 'I' && p[1] == '3' && p[2] == '2') { p += 3; len = kNone; }
    else if (*p == 'z' || *p == 'j' || *p == 't') { ++p; len = kZ; }
    else if (*p == 'L') { ++p; len = kLD; }
    else if (*p == 'w') { ++p; len = kWideStr; }
    C conv = *p;
    // The format ended inside a conversion. Leaving here keeps the loop's ++p from stepping past
    // the terminator; the unfinished conversion is not printed.
    if (!conv) break;
    bool left = flags.find('-') != std::string::npos;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        char conv_fmt[48];
        char numbuf[96];
        std::string f = "%" + flags;
        if (width >= 0) f += std::to_string(width);
        if (prec >= 0) f += "." + std::to_string(prec);
        bool is_signed = conv == 'd' || conv == 'i';
        unsigned long long uv = 0;
        long long sv = 0;
        switch (len) {
          case kLL: case k64: if (is_signed) sv = va_arg(ap, long long); else uv = va_arg(ap, unsigned long long); break;
          case kZ: if (is_signed) sv = static_cast<long long>(va_arg(ap, ptrdiff_t)); else uv = va_arg(ap, size_t); break;
          // The argument arrives promoted to int and is cut back to its stated size: %hd of 70000
          // prints 4464.
          case kH: if (is_signed) sv = static_cast<short>(va_arg(ap, int)); else uv = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          case kHH: if (is_signed) sv = static_cast<signed char>(va_arg(ap, int)); else uv = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          default:  // int, and 'l' which is 32 bits on Windows
            if (is_signed) sv = va_arg(ap, int); else uv = va_arg(ap, unsigned);
            break;
        }
        // The value now sits in a 64-bit variable, so snprintf is given ll whatever length the
        // caller wrote. Because 32-bit arguments were read as such, %lx of -1 still prints eight
        // digits.
        f += "ll";
        f.push_back(static_cast<char>(conv));
        std::snprintf(conv_fmt, sizeof conv_fmt, "%s", f.c_str());
        int n = is_signed ? std::snprintf(numbuf, sizeof numbuf, conv_fmt, sv) : std::snprintf(numbuf, sizeof numbuf, conv_fmt, uv);
        if (n < 0) n = 0;
        if (static_cast<size_t>(n) >= sizeof numbuf) {
          // Wider than the local buffer (the width is capped above).
          std::string wide_num(static_cast<size_t>(n) + 1, '\0');
          // The number is already held in sv or uv, so the second attempt takes no further
          // argument.
          if (is_signed) std::snprintf(wide_num.data(), wide_num.size(), conv_fmt, sv);
          else std::snprintf(wide_num.data(), wide_num.size(), conv_fmt, uv);
          PutNarrow(out, wide_num.data(), static_cast<size_t>(n));
        } else {
          PutNarrow(out, numbuf, static_cast<size_t>(n));
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        std::string f = "%" + flags;
        if (width >= 0) f += std::to_string(width);
        if (prec >= 0) f += "." + std::to_string(prec);
        f.push_back(static_cast<char>(conv));
        // A long double is still read at its own size, to keep the argument list in step, and then
        // narrowed, since the format built above carries no 'L'.
        double v = len == kLD ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
        // snprintf follows LC_NUMERIC: the C locale is made this thread's
        // for the call, so that the decimal point is always '.'.
        CLocaleScope c;
        int n = std::snprintf(nullptr, 0, f.c_str(), v);
        if (n > 0) {
          std::string s(static_cast<size_t>(n) + 1, '\0');
          std::snprintf(s.data(), s.size(), f.c_str(), v);
          PutNarrow(out, s.data(), static_cast<size_t>(n));
        }
        break;
      }
      case 'c': case 'C': {
        int v = va_arg(ap, int);
        int padn = width - 1;
        if (!left) Pad<C>(out, padn, ' ');
        // Lower-case %c follows the output type and %C means the opposite one; an h or an l/w
        // prefix then overrides either.
        bool wide_char = (conv == 'c') == (sizeof(C) == 2);
        if (len == kH) wide_char = false;
        if (len == kL || len == kWideStr) wide_char = true;
        if (wide_char) { wchar wc = static_cast<wchar>(v); PutWide(out, &wc, 1); }
        else { char nc = static_cast<char>(v); PutNarrow(out, &nc, 1); }
        if (left) Pad<C>(out, padn, ' ');
        break;
      }
      case 's': case 'S': case 'Z': {
        // The same rule as for characters, with Z acting like S: in a wide format %s takes wide
        // text and %S narrow, in a narrow format the other way round.
        bool wide = (conv == 's') == (sizeof(C) == 2);
        if (len == kH) wide = false;
        if (len == kL || len == kWideStr) wide = true;
        const void* arg = va_arg(ap, const void*);
        size_t n;
        static const char kNull[] = "(null)";
        static const wchar kNullW[] = u"(null)";
        if (wide) {
          const wchar* s = arg ? static_cast<const wchar*>(arg) : kNullW;
          // With a precision the source is read no further than that many units, so it may lack a
          // terminator. The substitute for null is cut as well: %.3s prints "(nu".
          n = prec >= 0 ? LengthBounded(s, static_cast<size_t>(prec)) : Length(s);
          int padn = width - static_cast<int>(n);
          if (!left) Pad<C>(out, padn, ' ');
          PutWide(out, s, n);
          if (left) Pad<C>(out, padn, ' ');
        } else {
          const char* s = arg ? static_cast<const char*>(arg) : kNull;
          n = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s);
          int padn = width - static_cast<int>(n);
          if (!left) Pad<C>(out, padn, ' ');
          PutNarrow(out, s, n);
          if (left) Pad<C>(out, padn, ' ');
        }
        break;
      }
      case 'p': {
        const void* v = va_arg(ap, const void*);
        char tmp[32];
        // Pointers print as 16 upper-case digits without a prefix; only the width and the '-' flag
        // have an effect.
        int n = std::snprintf(tmp, sizeof tmp, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
        int padn = width - n;
        if (!left) Pad<C>(out, padn, ' ');
        PutNarrow(out, tmp, static_cast<size_t>(n));
        if (left) Pad<C>(out, padn, ' ');
        break;
      }
      // The pointer is still taken from the list, so that later conversions read their own
      // arguments.
      case 'n':
        (void)va_arg(ap, void*);  // never written through
        break;
      default:
        // Unknown conversion: copy the conversion as it stands.
        for (const C* q = spec_start; q <= p; ++q) out.Put(*q);
        break;
    }
  }
  out.Finish();
  return static_cast<int>(out.len);
}

}  // namespace

int FormatV(wchar* buf, size_t cap, const wchar* fmt, va_list ap) { return FormatCore<wchar>(buf, cap, fmt, ap); }
int FormatV(char* buf, size_t cap, const char* fmt, va_list ap) { return FormatCore<char>(buf, cap, fmt, ap); }

// The result is the length the full text needs, so a value of cap or more tells the caller that
// the text was cut.
int Format(wchar* buf, size_t cap, const wchar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = FormatV(buf, cap, fmt, ap);
  va_end(ap);
  return n;
}

int Format(char* buf, size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = FormatV(buf, cap, fmt, ap);
  va_end(ap);
  return n;
}

// Formats twice, first to measure and then to write. The first pass works on a copy because
// reading consumes a va_list; ap itself is used up on return.
wstr FormatWV(const wchar* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = FormatCore<wchar>(nullptr, 0, fmt, ap2);
  va_end(ap2);
  // The extra unit holds the terminator, without which Sink would drop the last character; for
  // "ab" three units are written and the resize leaves two.
  wstr out(static_cast<size_t>(n) + 1, u'\0');
  FormatCore<wchar>(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

wstr FormatW(const wchar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  wstr s = FormatWV(fmt, ap);
  va_end(ap);
  return s;
}

// The narrow twin of FormatWV; n counts UTF-8 bytes, with wide arguments measured after
// conversion.
std::string FormatAV(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = FormatCore<char>(nullptr, 0, fmt, ap2);
  va_end(ap2);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  FormatCore<char>(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FormatA(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatAV(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace text
