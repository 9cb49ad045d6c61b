#pragma once
// The debug log's own wide string: a UTF-16 buffer that grows in steps (32,
// 64, 128, 256, 512 characters, then exactly what is asked) and is always
// NUL-terminated. Positions and counts out of range are clamped, never
// followed past the buffer.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/wtext.h"

namespace debuglog {

// Where an mstring saves itself and loads itself from.
class MstringArchive {
 public:
  virtual ~MstringArchive() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  virtual bool Read(void* data, size_t size) = 0;
};

class mstring {
 public:
  mstring();
  mstring(const wchar* s);  // NOLINT: converts like the text it holds
  mstring(const wchar* s, size_t count);
  mstring(const mstring& other);
  mstring& operator=(const mstring& other);
  mstring& operator=(const wchar* s);
  virtual ~mstring();

  // Saved as a u32 length and the characters (little-endian); a load that
  // fails or claims more than kMaxLoad characters leaves the string as it was.
  static constexpr uint32_t kMaxLoad = 1u << 24;
  virtual bool Save(MstringArchive& ar) const;
  virtual bool Load(MstringArchive& ar);
  // (length + 1) x 2.
  virtual uint32_t ByteSize() const;
  // "<mstring>" + contents + "</mstring>".
  virtual wstr Persist() const;
  // The contents with & < > ' " as XML entities.
  virtual wstr XmlEscaped() const;

  const wchar* c_str() const { return buf_ ? buf_.get() : u""; }
  wview view() const { return wview(c_str(), len_); }
  uint32_t length() const { return len_; }
  uint32_t capacity() const { return cap_; }
  bool empty() const { return len_ == 0; }
  wchar operator[](uint32_t i) const { return i < len_ ? buf_[i] : 0; }

  void assign(wview s);
  void append(wview s);
  void append(wchar c);
  void append(const mstring& s) { append(s.view()); }
  void insert(uint32_t pos, wview s);
  void erase(uint32_t pos, uint32_t count);
  void truncate(uint32_t len);

  // Index of `s` at or after `from`, -1 when none.
  int32_t find(wview s, uint32_t from = 0) const;
  // Index of the last character that is one of `set`, -1 when none.
  int32_t rfind_any(wview set) const;
  // Replaces every occurrence of `from` by `to`, searching on after each
  // replacement; true when at least one was replaced.
  bool replace_all(wview from, wview to);
  // Without regard to case: <0, 0, >0.
  int compare_i(wview other) const;
  int compare_ni(wview other, uint32_t n) const;
  // The first n characters: empty for n < 1, the whole for n >= length.
  mstring left(int32_t n) const;

  // printf in the Windows manner on wide texts (%s wide, I64, '*' widths).
  void format(const wchar* fmt, ...);
  void vformat(const wchar* fmt, va_list ap);

 private:
  void reserve(uint32_t chars_with_nul);
  void set(const wchar* s, size_t n);

  std::unique_ptr<wchar[]> buf_;
  uint32_t len_ = 0;
  uint32_t cap_ = 0;
};

}  // namespace debuglog
