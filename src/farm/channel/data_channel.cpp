#include "farm/channel/data_channel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "common/status.h"
#include "platform/clock.h"
#include "platform/mapping.h"
#include "platform/semaphore.h"

namespace {

namespace sps = status::sps;
using platform::WaitResult;

constexpr size_t kPathMax = 260;  // a block's file path, as the names' fields allow

std::atomic<uint32_t> g_bulk_serial{0};

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The other side usually answers within microseconds when blocks are small:
// look for its signal for a short while before sleeping on it, so that a
// small block does not pay two wake-ups of the scheduler.
constexpr auto kSpin = std::chrono::microseconds(50);
WaitResult WaitForSide(platform::NamedSemaphore& s, uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    if (s.Wait(0) == WaitResult::kSignaled) return WaitResult::kSignaled;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } while (std::chrono::steady_clock::now() < until);
  return s.Wait(ms);
}

// A block: a file of the name in the temporary folder and a mapping of the
// name over it, mapped whole.
bool MakeBlock(const wstr& name, uint32_t size, std::unique_ptr<platform::BackingFile>* file,
               std::unique_ptr<platform::FileMapping>* mapping, std::unique_ptr<platform::MappedView>* view) {
  const std::string path = platform::TempFolder() + text::ToUtf8(name);
  if (path.size() >= kPathMax) return false;
  *file = platform::BackingFile::CreateNew(path);
  if (*file) *mapping = platform::FileMapping::Create(**file, size, name);
  if (*mapping) *view = (*mapping)->MapView();
  return *view != nullptr && (*view)->Size() >= size;
}

}  // namespace

namespace spsbulk {

wstr MakeSuffix(uint32_t tick_count, uint32_t process_id, uint32_t serial) {
  return text::FormatW(u"%08X%u_%u", tick_count, process_id, serial);
}

}  // namespace spsbulk

SpsDataChannel::SpsDataChannel() = default;

SpsDataChannel::~SpsDataChannel() { Close(); }

bool SpsDataChannel::IsOpen() const { return transfer_view_ != nullptr && status_view_ != nullptr; }

bool SpsDataChannel::Create() {
  Close();
  try {
    const wstr suffix = spsbulk::MakeSuffix(platform::TickCount(), static_cast<uint32_t>(getpid()),
                                            g_bulk_serial.fetch_add(1) + 1);
    names_.full_semaphore = spsbulk::kFullSemaphorePrefix + suffix;
    names_.empty_semaphore = spsbulk::kEmptySemaphorePrefix + suffix;
    names_.transfer_block = spsbulk::kTransferBlockPrefix + suffix;
    names_.status_block = spsbulk::kStatusBlockPrefix + suffix;

    full_ = platform::NamedSemaphore::Create(names_.full_semaphore, 0, spsbulk::kSemaphoreMaximum);
    empty_ = platform::NamedSemaphore::Create(names_.empty_semaphore, 0, spsbulk::kSemaphoreMaximum);
    if (MakeBlock(names_.transfer_block, spsbulk::kTransferSize, &transfer_file_, &transfer_mapping_,
                  &transfer_view_))
      StoreU32(transfer_view_->Data() + spsbulk::kTransferSizeWord, spsbulk::kTransferSize);
    MakeBlock(names_.status_block, spsbulk::kStatusSize, &status_file_, &status_mapping_, &status_view_);
  } catch (...) {  // no memory for a name
  }
  status_to_send_ = 0;
  // Without both semaphores the channel cannot carry a block either.
  return full_ && empty_ && IsOpen();
}

void SpsDataChannel::WriteStatus(uint32_t status, uint32_t length) {
  uint8_t* s = status_view_->Data();
  StoreU32(s + spsbulk::kStatusWord, status);
  StoreU32(s + spsbulk::kLengthWord, length);
}

uint32_t SpsDataChannel::Read(uint8_t* buffer, uint32_t* length) {
  if (!length) return sps::kMissing;
  const uint32_t wanted = buffer ? *length : 0;
  *length = 0;
  if (!IsOpen() || !full_ || !empty_) return sps::kMissing;
  const uint8_t* block = transfer_view_->Data();

  if (status_to_send_ == 0 && remainder_ > 0) {
    const uint32_t n = std::min(wanted, remainder_);
    std::memcpy(buffer, block + read_position_, n);
    read_position_ += n;
    remainder_ -= n;
    *length = n;
    return sps::kOk;
  }

  // Whatever was cached is given up: the next block replaces it.
  read_position_ = 0;
  remainder_ = 0;
  WriteStatus(status_to_send_, 0);
  empty_->Release();  // refused only while the helper has not taken the last one
  if (WaitForSide(*full_, wait_ms_) != WaitResult::kSignaled) return sps::kNotReady;

  const uint8_t* s = status_view_->Data();
  const uint32_t status = LoadU32(s + spsbulk::kStatusWord);
  const uint32_t filled = LoadU32(s + spsbulk::kLengthWord);
  if (status != 0) return status == sps::kEndOfData ? sps::kEndOfData : sps::kMissing;
  // The length is the helper's word: one past the block is an error, never a read.
  if (filled > spsbulk::kTransferSize) return sps::kMissing;

  const uint32_t n = std::min(wanted, filled);
  std::memcpy(buffer, block, n);
  if (filled > n) {
    read_position_ = n;
    remainder_ = filled - n;
  }
  *length = n;
  return sps::kOk;
}

uint32_t SpsDataChannel::Write(const uint8_t* buffer, uint32_t length, bool more) {
  if (!IsOpen() || !full_ || !empty_) return sps::kNotReady;
  if (!buffer && length > 0) return sps::kNotReady;
  bool helper_error = false;
  uint8_t* block = transfer_view_->Data();
  uint32_t sent = 0;
  while (sent < length || (!more && held_)) {
    if (!held_) {
      if (WaitForSide(*empty_, wait_ms_) != WaitResult::kSignaled) return sps::kNotReady;
      if (LoadU32(status_view_->Data() + spsbulk::kStatusWord) != 0) helper_error = true;
      held_ = true;
      pending_ = 0;
    }
    const uint32_t n = std::min(length - sent, spsbulk::kTransferSize - pending_);
    if (n > 0) std::memcpy(block + pending_, buffer + sent, n);
    pending_ += n;
    sent += n;
    // A full block goes at once; the last call sends what it filled.
    if (pending_ == spsbulk::kTransferSize || (!more && sent == length)) {
      WriteStatus(status_to_send_, pending_);
      held_ = false;
      pending_ = 0;
      full_->Release();
    }
  }
  return helper_error ? sps::kNotReady : sps::kOk;
}

void SpsDataChannel::Close() {
  transfer_view_.reset();
  status_view_.reset();
  full_.reset();
  empty_.reset();
  transfer_mapping_.reset();
  status_mapping_.reset();
  transfer_file_.reset();
  status_file_.reset();
  read_position_ = 0;
  remainder_ = 0;
  held_ = false;  // a block never completed is not sent
  pending_ = 0;
  wait_ms_ = spsbulk::kDefaultWaitMs;
  status_to_send_ = 0;
  names_ = DataChannelNames();
}
