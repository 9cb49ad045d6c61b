#pragma once
// Wide text. Every wide text of the system is UTF-16 in char16_t, as the
// engine's records, streams, shared memory and SQL carry it; a text's size in
// bytes is twice its length. This module is the one place that converts
// between UTF-8 and UTF-16, folds case and formats.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using wchar = char16_t;
using wstr = std::u16string;
using wview = std::u16string_view;

// A literal in UTF-16: W("text").
#define W(s) u##s

namespace text {

// ---- conversion -------------------------------------------------------------
// Lenient forms replace each invalid sequence (bad UTF-8, lone surrogates) by
// U+FFFD. Strict forms refuse it and leave `out` empty.
wstr FromUtf8(std::string_view in);
std::string ToUtf8(wview in);
// ToUtf8 appended to `out`.
void AppendUtf8(wview in, std::string& out);
bool FromUtf8Strict(std::string_view in, wstr& out);
bool ToUtf8Strict(wview in, std::string& out);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t Length(const wchar* s);
// Length bounded by `max` code units (for fixed fields that may lack the NUL).
size_t LengthBounded(const wchar* s, size_t max);
// The text of a NUL-terminated buffer, or empty for null.
inline wstr FromPtr(const wchar* s) { return s ? wstr(s, Length(s)) : wstr(); }
// The same, as a view: empty for no text.
inline wview ViewOf(const wchar* s) { return s ? wview(s, Length(s)) : wview(); }

// Copies `src` into a fixed buffer of `cap` code units, always terminated
// when cap > 0. Returns false when it had to cut the text.
bool CopyTo(wchar* dst, size_t cap, wview src);

// ---- case -------------------------------------------------------------------
// Upper and lower case of single UTF-16 code units: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the full-width Latin letters. One table for
// the whole system: comparei and every case-insensitive comparison use it.
wchar ToUpper(wchar c);
wchar ToLower(wchar c);
wstr ToUpper(wview s);
wstr ToLower(wview s);
std::string ToUpperAscii(std::string_view s);

// Compares two code units without regard to case: <0, 0, >0.
int CompareCharI(wchar a, wchar b);
// Orders two texts without regard to case, code unit by code unit on the
// lower-case form (the _wcsicmp order): <0, 0, >0.
int CompareI(wview a, wview b);
int CompareNI(wview a, wview b, size_t n);
inline bool EqualsI(wview a, wview b) { return a.size() == b.size() && CompareI(a, b) == 0; }
// Case-insensitive search; npos when absent.
size_t FindI(wview hay, wview needle, size_t from = 0);

// ---- numbers ----------------------------------------------------------------
// Like wcstoul: skips leading white space, optional sign, base 0 (auto
// 0x / 0 prefixes), 2..36. `end` (may be null) receives where parsing
// stopped; overflow gives 0xFFFFFFFF.
uint32_t ParseUL(const wchar* s, const wchar** end, int base);
uint32_t ParseUL(wview s, size_t* used, int base);

// ---- formatting -------------------------------------------------------------
// printf-style formatting in the Windows manner, always in the C locale.
// In a wide format %s takes a wide text and %S a narrow one; in a narrow
// format the reverse. %ls / %ws are always wide, %hs always narrow. Integer
// lengths: h, hh, l (32 bits, as on Windows), ll, I64, I32, z, j, t.
// The buffer forms write at most cap-1 units and a NUL (when cap > 0) and
// return the length the whole result would have, so a result >= cap means
// the output was cut. %n is refused (nothing is written through it).
int FormatV(wchar* buf, size_t cap, const wchar* fmt, va_list ap);
int Format(wchar* buf, size_t cap, const wchar* fmt, ...);
int FormatV(char* buf, size_t cap, const char* fmt, va_list ap);
int Format(char* buf, size_t cap, const char* fmt, ...);
wstr FormatWV(const wchar* fmt, va_list ap);
wstr FormatW(const wchar* fmt, ...);
std::string FormatAV(const char* fmt, va_list ap);
std::string FormatA(const char* fmt, ...);

}  // namespace text
