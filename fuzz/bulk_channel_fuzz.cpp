// The bulk-data channel's reading side against a helper whose status and
// length words come from the input: a length past the transfer block is an
// error, never a read, and no read hands out more than the block held or
// the caller asked for.
//
// Input: records of 10 bytes {u32 status, u32 length, u16 buffer size}; the
// helper answers each block request with the next record's words.
// fuzz-max-len: 640
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/status.h"
#include "farm/channel/data_channel.h"
#include "platform/mapping.h"
#include "platform/semaphore.h"

namespace sps = status::sps;

namespace {

struct Helper {
  SpsDataChannel channel;
  std::unique_ptr<platform::NamedSemaphore> full, empty;
  std::unique_ptr<platform::FileMapping> mapping;
  std::unique_ptr<platform::MappedView> status;
  Helper() {
    if (!channel.Create()) std::abort();
    full = platform::NamedSemaphore::Open(channel.Names().full_semaphore);
    empty = platform::NamedSemaphore::Open(channel.Names().empty_semaphore);
    mapping = platform::FileMapping::Open(channel.Names().status_block);
    if (!full || !empty || !mapping) std::abort();
    status = mapping->MapView();
    if (!status) std::abort();
    channel.SetWaitMs(5000);
  }
};

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Helper h;
  constexpr size_t kRecord = 10;
  std::vector<uint8_t> buffer;
  for (size_t at = 0; at + kRecord <= size; at += kRecord) {
    const uint32_t words[2] = {U32(data + at), U32(data + at + 4)};
    const uint32_t wanted = uint32_t{data[at + 8]} | uint32_t{data[at + 9]} << 8;
    buffer.assign(wanted + 16, 0xA5);
    // A status to send makes the read give up what is cached and ask at once.
    h.channel.SetStatus(3055);
    bool asked = false;
    std::thread helper([&] {
      if (h.empty->Wait(5000) != platform::WaitResult::kSignaled) return;
      asked = true;
      std::memcpy(h.status->Data(), words, sizeof words);
      h.full->Release();
    });
    uint32_t length = wanted;
    const uint32_t st = h.channel.Read(buffer.data(), &length);
    helper.join();
    if (!asked) std::abort();
    for (size_t i = wanted; i < buffer.size(); ++i)
      if (buffer[i] != 0xA5) std::abort();
    if (st == sps::kOk) {
      if (words[0] != 0 || words[1] > spsbulk::kTransferSize || length > wanted || length > words[1]) std::abort();
    } else {
      if (length != 0) std::abort();
      if (words[0] == 0 && words[1] <= spsbulk::kTransferSize) std::abort();
    }
    // The rest of the block comes from the channel in pieces, without asking
    // the helper again.
    uint32_t left = st == sps::kOk ? words[1] - length : 0;
    h.channel.SetStatus(0);
    for (int i = 0; i < 4 && left > 0 && wanted > 0; ++i) {
      uint32_t piece = wanted;
      if (h.channel.Read(buffer.data(), &piece) != sps::kOk || piece > wanted || piece > left) std::abort();
      left -= piece;
    }
  }
  return 0;
}
