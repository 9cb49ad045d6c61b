// The memento methods with 32-bit sizes that the plug-in exports for callers
// outside it. Each widens its arguments, calls the engine's 64-bit method of
// the same name on the same object and narrows what comes back:
//   - a 32-bit start of 0xFFFFFFFF stands for all ones (FindNext only);
//   - an in/out value travels in a 64-bit variable of our own, starting as the
//     caller's value (0 without a pointer); its low 32 bits are stored back
//     whatever the engine answered;
//   - when the engine answers 0 but the value needs more than 32 bits, the
//     answer is kSizeNarrowing.
// The exports keep no state and test only the pointers they read or write
// themselves; everything else goes to the engine unchanged.
#include <cstdint>

#include "common/engine/memento.h"
#include "common/status.h"

namespace {

constexpr uint64_t kAllOnes = ~uint64_t(0);

// The long FindNext forms' start.
uint64_t WidenStart(uint32_t start) { return start == 0xFFFFFFFFu ? kAllOnes : uint64_t(start); }

// The short FindNext forms' start: only exactly 0x00000000FFFFFFFF changes.
uint64_t MapShortStart(uint64_t start) { return start == 0xFFFFFFFFull ? kAllOnes : start; }

// An in/out 32-bit value carried in 64 bits.
class Carried {
 public:
  explicit Carried(uint32_t* caller, bool readIn = true)
      : caller_(caller), value_(caller && readIn ? *caller : 0) {}
  uint64_t* Ptr() { return &value_; }
  // Stores the low 32 bits back and applies the narrowing check.
  int32_t Finish(int32_t engineStatus) {
    if (caller_) *caller_ = uint32_t(value_);
    if (engineStatus == status::kOk && (value_ >> 32) != 0) return status::kSizeNarrowing;
    return engineStatus;
  }

 private:
  uint32_t* caller_;
  uint64_t value_;
};

}  // namespace

memento::memento() : memento(static_cast<const wchar*>(nullptr)) {}

int32_t memento::GetStrmHandleForRead(uint32_t size, StrmHandle* handle) {
  return GetStrmHandleForRead(uint64_t(size), handle);
}

int32_t memento::GetStrmHandleForRead(int id, uint32_t size, StrmHandle* handle) {
  return GetStrmHandleForRead(id, uint64_t(size), handle);
}

int32_t memento::GetStrmHandleForWrite(StrmHandle* handle, uint32_t* size) {
  Carried v(size, false);
  return v.Finish(GetStrmHandleForWrite(handle, v.Ptr()));
}

int32_t memento::GetStrmHandleForWrite(int id, uint32_t* size, StrmHandle* handle) {
  Carried v(size, false);
  return v.Finish(GetStrmHandleForWrite(id, v.Ptr(), handle));
}

int32_t memento::FindNext(int id, uint32_t* value, uint32_t start, uint32_t* position, int last) {
  Carried pos(position);
  return pos.Finish(FindNext(id, value, WidenStart(start), pos.Ptr(), last));
}

int32_t memento::FindNext(int id, uint64_t* value, uint32_t start, uint32_t* position, int last) {
  Carried pos(position);
  return pos.Finish(FindNext(id, value, WidenStart(start), pos.Ptr(), last));
}

int32_t memento::FindNext(int id, wcstring* value, uint32_t start, uint32_t* position, int last) {
  Carried pos(position);
  return pos.Finish(FindNext(id, value, WidenStart(start), pos.Ptr(), last));
}

int32_t memento::FindNext(int id, _DATE_TIME* value, uint32_t start, uint32_t* position, int last) {
  Carried pos(position);
  return pos.Finish(FindNext(id, value, WidenStart(start), pos.Ptr(), last));
}

int32_t memento::FindNext(int id, unsigned char** buffer, int* size, uint32_t start,
                          uint32_t* position, int last) {
  Carried pos(position);
  return pos.Finish(FindNext(id, buffer, size, WidenStart(start), pos.Ptr(), last));
}

int32_t memento::FindNext(int id, uint32_t* value, uint64_t start) {
  return FindNext(id, value, MapShortStart(start), static_cast<uint64_t*>(nullptr), 0);
}

int32_t memento::FindNext(int id, uint64_t* value, uint64_t start) {
  return FindNext(id, value, MapShortStart(start), static_cast<uint64_t*>(nullptr), 0);
}

int32_t memento::FindNext(int id, wcstring* value, uint64_t start) {
  return FindNext(id, value, MapShortStart(start), static_cast<uint64_t*>(nullptr), 0);
}

int32_t memento::FindNext(int id, _DATE_TIME* value, uint64_t start) {
  return FindNext(id, value, MapShortStart(start), static_cast<uint64_t*>(nullptr), 0);
}

int32_t memento::FindNext(int id, unsigned char** buffer, int* size, uint64_t start) {
  return FindNext(id, buffer, size, MapShortStart(start), static_cast<uint64_t*>(nullptr), 0);
}

int32_t memento::PutStrmData(const unsigned char* data, uint32_t* length, uint32_t count,
                             uint32_t* done) {
  Carried len(length);
  return len.Finish(PutStrmData(data, len.Ptr(), count, done));
}
