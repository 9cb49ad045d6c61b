/*
 * Gives tests a concrete SpsRequest that does no work, so a double needs code just for the calls
 * it cares about. The status passed to the constructor is the one piece of state kept here; no
 * slot changes it, and slots that return a status hand it back whatever their arguments. Slots
 * with pointer or handle outputs go through the Empty helpers, which null the output and return
 * that status in one step. No call here depends on an earlier one.
 */
#pragma once
// A request object whose every slot answers one fixed status and leaves its
// output arguments empty. Test doubles derive from it and override only the
// slots they record or script.
#include <cstdint>

#include "common/wtext.h"
#include "farm/channel/sps_request.h"

namespace testsupport {

class AnsweringRequest : public SpsRequest {
 public:
  explicit AnsweringRequest(uint32_t answer = 0) : answer_(answer) {}
  virtual ~AnsweringRequest() = default;

  uint32_t Shutdown() override { return answer_; }
  uint32_t GetFarmTopology(const wchar*, uint32_t, const wchar*, const char*, wchar** topology) override {
    return Empty(topology);
  }
  // No slot here allocates, so there is nothing to release. A derived class that hands out real
  // buffers has to override this too, or keep ownership of them itself.
  void FreeBuffer(void*) override {}
  uint32_t LockDatabase(const wchar*, const wchar*, const wchar*, wchar** holder) override { return Empty(holder); }
  void UnlockDatabase() override {}
  uint32_t OpenSession(const wchar*, const char*, uint32_t, uint32_t) override { return answer_; }
  uint32_t CloseSession(uint32_t, uint32_t) override { return answer_; }
  uint32_t GetSessionName(uint32_t*, wchar** owner) override { return Empty(owner); }
  uint32_t UpdateComponent(const wchar*, const wchar*, const wchar*, const wchar*, uint32_t, uint32_t) override {
    return answer_;
  }
  uint32_t Request4(const wchar*) override { return answer_; }
  uint32_t CommitRestore() override { return answer_; }
  uint32_t GetDatabaseInfo(const wchar*, const wchar*, const char*, uint32_t*, uint32_t*, wchar** text1,
                           wchar** text2, wchar** hex) override {
    // The first two results are dropped because each Empty call returns the same answer_. The two
    // integer pointers are not written, so the caller's values stay.
    Empty(text1);
    Empty(text2);
    return Empty(hex);
  }
  uint32_t QueueItemA(const wchar*, const char*, uint32_t, uint32_t, const wchar*, const wchar*, const wchar*,
                      const wchar*, const wchar*) override {
    return answer_;
  }
  uint32_t QueueItemList(const wchar*, const wchar*) override { return answer_; }
  uint32_t GetItemList(const wchar*, wchar** list) override { return Empty(list); }
  uint32_t QueueItemB(const wchar*, uint32_t, const uint8_t*) override { return answer_; }
  uint32_t GetItemData(const wchar*, uint32_t* length, uint8_t** data) override {
    // Length 0 goes with the null data, so a caller looping over length bytes never touches the
    // null pointer.
    if (length) *length = 0;
    return Empty(data);
  }
  uint32_t QueueItemEntry(const wchar*, const wchar*, const wchar*, uint32_t, uint32_t) override { return answer_; }
  uint32_t GetItemCounts(const wchar*, const wchar*, const wchar*, uint32_t*, uint32_t*) override {
    return answer_;
  }
  uint32_t BeginBackup(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                       const wchar*, const wchar*, SpsTransferHandle* transfer) override {
    // The handle is null even when the answer is 0, so a test that needs a usable handle must
    // override this slot.
    return Empty(transfer);
  }
  uint32_t BeginRestore(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                        const wchar*, const wchar*, SpsTransferHandle* transfer) override {
    return Empty(transfer);
  }
  // Accepts any handle, including the null one from BeginBackup or BeginRestore, as transfers are
  // not tracked.
  uint32_t EndTransfer(SpsTransferHandle) override { return answer_; }
  uint32_t WaitForCompletion(const wchar*, const wchar*, const wchar*) override { return answer_; }
  uint32_t Request27(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, const wchar*,
                     const wchar*, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*) override {
    return answer_;
  }
  uint32_t Request28(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*) override {
    return answer_;
  }
  uint32_t Request29(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, const wchar*, const wchar*, const wchar*, const wchar*) override {
    return answer_;
  }
  uint32_t Request30(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*, const wchar*, const wchar*, const wchar*, uint32_t,
                     const uint8_t*) override {
    return answer_;
  }
  uint32_t Request32(uint32_t, const wchar*, const wchar*, const char*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*, const wchar*, uint32_t, const uint8_t*) override {
    return answer_;
  }
  uint32_t Request33(uint32_t, const wchar*, const wchar*, const char*, const wchar*, const wchar*, uint32_t,
                     uint32_t, uint32_t, const uint8_t*) override {
    return answer_;
  }
  uint32_t Request31(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const wchar*, const wchar*,
                     const wchar*, uint32_t, const uint8_t*) override {
    return answer_;
  }
  uint32_t Ping() override { return answer_; }

 protected:
  // Derived classes reach the private answer_ through this helper. With an answer of 5,
  // GetItemList called with the address of a list pointer sets that pointer to null and returns 5;
  // called with a null address it skips the write and still returns 5.
  template <typename T>
  uint32_t Empty(T** out) const {
    if (out) *out = nullptr;
    return answer_;
  }
  // If SpsTransferHandle is itself a pointer type, the template above matches equally well;
  // overload resolution then prefers this non-template function, so the call is not ambiguous.
  uint32_t Empty(SpsTransferHandle* out) const {
    if (out) *out = nullptr;
    return answer_;
  }

 private:
  uint32_t answer_;
};

}  // namespace testsupport
