// The sized parts of a column layout record: its names and its value bytes.
#include <algorithm>
#include <cstring>
#include <new>

#include "sqlclient/sqlrecords.h"

namespace sqlclient {

bool LayoutText::Assign(wview s) {
  if (s.size() >= kTextChars) s = s.substr(0, kTextChars - 1);
  if (chars_ && s.data() >= chars_ && s.data() < chars_ + size_) {
    // A part of this text: move it down in place.
    std::memmove(chars_, s.data(), s.size() * sizeof(wchar));
    size_ = static_cast<uint32_t>(s.size());
    chars_[size_] = 0;
    return true;
  }
  delete[] chars_;
  chars_ = nullptr;
  size_ = 0;
  if (s.empty()) return true;
  chars_ = new (std::nothrow) wchar[s.size() + 1];
  if (!chars_) return false;
  std::memcpy(chars_, s.data(), s.size() * sizeof(wchar));
  size_ = static_cast<uint32_t>(s.size());
  chars_[size_] = 0;
  return true;
}

uint8_t* ValueBytes::SharedZeros() {
  // Read-only: a write that skipped Reserve faults at once instead of
  // changing what every unsized value reads.
  alignas(16) static const uint8_t zeros[kColumnValueBytes] = {};
  return const_cast<uint8_t*>(zeros);
}

bool ValueBytes::Grow(size_t n) {
  if (n > kColumnValueBytes) return false;
  if (n <= kInlineBytes) {
    // Only an unsized value is below the inline room.
    data_ = inline_;
    capacity_ = kInlineBytes;
    return true;
  }
  // Round up to whole cache lines; a growing value doubles.
  size_t room = std::max<size_t>(n, 2 * size_t{capacity_});
  room = std::min<size_t>((room + 63) & ~size_t{63}, kColumnValueBytes);
  auto* grown = new (std::nothrow) uint8_t[room];
  if (!grown) return false;
  std::memcpy(grown, data_, capacity_);
  std::memset(grown + capacity_, 0, room - capacity_);
  Release();
  data_ = grown;
  capacity_ = static_cast<uint32_t>(room);
  return true;
}

void ValueBytes::CopyFrom(const ValueBytes& o) {
  data_ = SharedZeros();
  capacity_ = 0;
  if (o.capacity_ == 0 || !Reserve(o.capacity_)) return;
  std::memcpy(data_, o.data_, o.capacity_);
}

void ValueBytes::Release() {
  if (capacity_ > kInlineBytes) delete[] data_;
  data_ = SharedZeros();
  capacity_ = 0;
}

}  // namespace sqlclient
