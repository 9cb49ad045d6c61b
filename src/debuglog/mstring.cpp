/*
 * Keeps UTF-16 text in one owned buffer with its length and capacity. Text enters through set or
 * insert, which copy the source, let reserve grow the buffer, then write and put the terminator
 * back. The shortening edits work in place and keep the capacity. Until the first text arrives
 * there is no buffer, and c_str answers with an empty literal.
 */
#include "debuglog/mstring.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace debuglog {
namespace {

// A request of 33 gives 64, while 513 gives exactly 513, so beyond 512 characters any further
// growth allocates again.
uint32_t StepCapacity(uint32_t request) {
  for (uint32_t step : {32u, 64u, 128u, 256u, 512u}) {
    if (request <= step) return step;
  }
  return request;
}

// The largest 32-bit value is refused as well, so adding one for the terminator to a checked
// length cannot wrap to 0.
uint32_t Checked(size_t n) {
  if (n >= std::numeric_limits<uint32_t>::max()) throw std::length_error("mstring too long");
  return static_cast<uint32_t>(n);
}

}  // namespace

mstring::mstring() = default;
mstring::mstring(const wchar* s) { set(s, text::Length(s)); }
mstring::mstring(const wchar* s, size_t count) { set(s, s ? text::LengthBounded(s, count) : 0); }
mstring::mstring(const mstring& other) { set(other.c_str(), other.len_); }
mstring& mstring::operator=(const mstring& other) {
  if (this != &other) set(other.c_str(), other.len_);
  return *this;
}
mstring& mstring::operator=(const wchar* s) {
  set(s, text::Length(s));
  return *this;
}
mstring::~mstring() = default;

// The new buffer is filled before it replaces the old one, so a failed allocation leaves the
// string as it was.
void mstring::reserve(uint32_t chars_with_nul) {
  if (chars_with_nul <= cap_) return;
  const uint32_t cap = StepCapacity(chars_with_nul);
  std::unique_ptr<wchar[]> grown(new wchar[cap]);
  if (len_) std::memcpy(grown.get(), buf_.get(), len_ * sizeof(wchar));
  grown[len_] = 0;
  buf_ = std::move(grown);
  cap_ = cap;
}

// An empty text still allocates: n = 0 requests one character and gets 32, which gives the
// terminator a place.
void mstring::set(const wchar* s, size_t n) {
  if (!s) n = 0;
  // The source may lie inside this string's buffer.
  wstr copy(s ? s : u"", n);
  reserve(Checked(n + 1));
  if (n) std::memcpy(buf_.get(), copy.data(), n * sizeof(wchar));
  len_ = static_cast<uint32_t>(n);
  buf_[len_] = 0;
}

void mstring::assign(wview s) { set(s.data(), s.size()); }

void mstring::append(wview s) { insert(len_, s); }

void mstring::append(wchar c) { insert(len_, wview(&c, 1)); }

// A position past the end appends. Inserting "bc" at 1 into "ad" moves the tail "d" from 1 to 3,
// then fills 1 and 2. The move must come first, or the tail would be overwritten.
void mstring::insert(uint32_t pos, wview s) {
  if (pos > len_) pos = len_;
  wstr add(s);  // may alias this string
  const uint32_t n = Checked(len_ + add.size());
  reserve(Checked(static_cast<size_t>(n) + 1));
  std::memmove(buf_.get() + pos + add.size(), buf_.get() + pos, (len_ - pos) * sizeof(wchar));
  if (!add.empty()) std::memcpy(buf_.get() + pos, add.data(), add.size() * sizeof(wchar));
  len_ = n;
  buf_[len_] = 0;
}

void mstring::erase(uint32_t pos, uint32_t count) {
  if (pos >= len_ || count == 0) return;
  // Compared by subtraction because pos + count could wrap. With length 5, pos 3 and count 10,
  // count becomes 2.
  if (count > len_ - pos) count = len_ - pos;
  std::memmove(buf_.get() + pos, buf_.get() + pos + count, (len_ - pos - count) * sizeof(wchar));
  len_ -= count;
  buf_[len_] = 0;
}

void mstring::truncate(uint32_t len) {
  if (len < len_) {
    len_ = len;
    buf_[len_] = 0;
  }
}

int32_t mstring::find(wview s, uint32_t from) const {
  // A start equal to the length is allowed, so an empty text is found at the end.
  if (from > len_) return -1;
  size_t at = view().find(s, from);
  return at == wview::npos ? -1 : static_cast<int32_t>(at);
}

int32_t mstring::rfind_any(wview set) const {
  if (set.empty()) return -1;
  size_t at = view().find_last_of(set);
  return at == wview::npos ? -1 : static_cast<int32_t>(at);
}

// The result is built apart and assigned last, so both arguments may be views into this string.
// Inserted text is not searched again, so replacing "a" by "aa" ends.
bool mstring::replace_all(wview from, wview to) {
  if (from.empty()) return false;
  wstr out;
  wview v = view();
  size_t pos = 0;
  bool any = false;
  while (true) {
    size_t at = v.find(from, pos);
    if (at == wview::npos) break;
    out.append(v.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
    any = true;
  }
  if (!any) return false;
  out.append(v.substr(pos));
  assign(out);
  return true;
}

int mstring::compare_i(wview other) const { return text::CompareI(view(), other); }

int mstring::compare_ni(wview other, uint32_t n) const { return text::CompareNI(view(), other, n); }

mstring mstring::left(int32_t n) const {
  // Tested before the cast, where a negative n would become a huge count and return the whole
  // string.
  if (n < 1) return mstring();
  if (static_cast<uint32_t>(n) >= len_) return *this;
  return mstring(c_str(), static_cast<size_t>(n));
}

void mstring::format(const wchar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vformat(fmt, ap);
  va_end(ap);
}

// The text is complete before assign touches the buffer, so an argument may point into this
// string.
void mstring::vformat(const wchar* fmt, va_list ap) { assign(text::FormatWV(fmt ? fmt : u"", ap)); }

uint32_t mstring::ByteSize() const { return (len_ + 1) * 2; }

wstr mstring::Persist() const { return u"<mstring>" + wstr(view()) + u"</mstring>"; }

// One pass over the source, so the & of an entity just written is not escaped again.
wstr mstring::XmlEscaped() const {
  wstr out;
  for (wchar c : view()) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'"': out += u"&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The length counts characters, not bytes: "AB" is saved as 02 00 00 00 41 00 42 00. An empty
// string writes the length alone.
bool mstring::Save(MstringArchive& ar) const {
  uint8_t head[4] = {static_cast<uint8_t>(len_), static_cast<uint8_t>(len_ >> 8), static_cast<uint8_t>(len_ >> 16),
                     static_cast<uint8_t>(len_ >> 24)};
  if (!ar.Write(head, 4)) return false;
  std::string bytes(len_ * 2u, '\0');
  for (uint32_t i = 0; i < len_; ++i) {
    bytes[2 * i] = static_cast<char>(buf_[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(buf_[i] >> 8);
  }
  return bytes.empty() || ar.Write(bytes.data(), bytes.size());
}

bool mstring::Load(MstringArchive& ar) {
  uint8_t head[4];
  if (!ar.Read(head, 4)) return false;
  const uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  // Checked before allocating, so a damaged length can request at most 32 MB and n * 2 cannot
  // overflow.
  if (n > kMaxLoad) return false;
  std::string bytes(n * 2u, '\0');
  if (n && !ar.Read(bytes.data(), bytes.size())) return false;
  wstr s(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    s[i] = static_cast<wchar>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  assign(s);
  return true;
}

}  // namespace debuglog
