#pragma once
// A heap block that a record owns, with its byte count beside it. The block
// is a malloc block (what the large-value readers hand out), freed exactly
// once: when it is replaced, dropped or the buffer ends. A dropped block can
// leave its byte count behind (DropBlock), as the list-item reader expects of
// some fields between two items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace records {

class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer() { std::free(data_); }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  RecordBuffer(RecordBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  RecordBuffer& operator=(RecordBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  uint8_t* data() const { return data_; }
  int32_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

  // Takes a malloc block of `size` bytes (null: none); the previous block is
  // freed.
  void Adopt(void* block, int32_t size) {
    std::free(data_);
    data_ = static_cast<uint8_t*>(block);
    size_ = block ? size : 0;
  }
  // A copy of `size` bytes; false when memory is short (the buffer is then
  // empty).
  bool Assign(const void* bytes, size_t size) {
    Reset();
    if (size > size_t(INT32_MAX)) return false;
    void* block = std::malloc(size ? size : 1);
    if (!block) return false;
    if (size) std::memcpy(block, bytes, size);
    Adopt(block, int32_t(size));
    return true;
  }
  // Hands the block to the caller (who frees it); the buffer is empty.
  uint8_t* Release() {
    uint8_t* p = data_;
    data_ = nullptr;
    size_ = 0;
    return p;
  }
  // Frees the block: null, size 0.
  void Reset() { Adopt(nullptr, 0); }
  // Frees the block and keeps its byte count.
  void DropBlock() {
    std::free(data_);
    data_ = nullptr;
  }

 private:
  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
};

}  // namespace records
