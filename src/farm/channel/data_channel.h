#pragma once
// The bulk-data channel: a search (index) database's bytes travel between the
// plug-in and a transfer helper through a second shared-memory channel, made
// for each transfer. The helper learns the four object names from the
// begin-transfer request (7 backup, 8 restore) of the request channel.
//
//   full semaphore   "QD_SPS_FULL_SEM"  + suffix  count 0..1, released by the
//                                                 side that filled the block
//   empty semaphore  "QD_SPS_EMPTY_SEM" + suffix  count 0..1, released by the
//                                                 side that emptied the block
//   transfer block   "QD_SPS_TRANS_BUF" + suffix  kTransferSize bytes of data;
//                                                 u32 kTransferSize at 0 when made
//   status block     "QD_SPS_STAT_BUF"  + suffix  8 bytes:
//     +--------+--------+
//     | status | length |   status: from the plug-in 0 or 3055 (abort); from
//     +--------+--------+   the helper 0 data follows, 3052 end, else error
//     0        4        8   length: bytes of data in the transfer block
//
// Both blocks are file mappings of that name over a file of that name in the
// temporary folder, created anew and deleted on close.
//
// Backup (the helper fills): the plug-in writes (status to send, 0) and
// releases the empty semaphore; the helper fills the block, writes (0, n) or
// (3052, 0) and releases the full semaphore. Restore (the plug-in fills): the
// helper writes its status and releases the empty semaphore when it can take a
// block; the plug-in copies up to kTransferSize bytes, writes (status to send,
// n) and releases the full semaphore. Each side touches the blocks only
// between the other side's release and its own.
//
// This header's layout section is shared by the plug-in and the helper
// stand-in.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/wtext.h"

namespace spsbulk {

static_assert(std::endian::native == std::endian::little, "the channel's integers are little-endian");

constexpr uint32_t kTransferSize = 0xA00000;  // 10 MiB
constexpr size_t kTransferSizeWord = 0;       // u32 written when the block is made
constexpr uint32_t kStatusSize = 8;
constexpr size_t kStatusWord = 0;
constexpr size_t kLengthWord = 4;
static_assert(kLengthWord + 4 == kStatusSize);

constexpr size_t kNameChars = 260;  // each name, with its NUL
constexpr uint32_t kSemaphoreMaximum = 1;
constexpr uint32_t kDefaultWaitMs = 60000;

inline constexpr wchar kFullSemaphorePrefix[] = u"QD_SPS_FULL_SEM";
inline constexpr wchar kEmptySemaphorePrefix[] = u"QD_SPS_EMPTY_SEM";
inline constexpr wchar kTransferBlockPrefix[] = u"QD_SPS_TRANS_BUF";
inline constexpr wchar kStatusBlockPrefix[] = u"QD_SPS_STAT_BUF";

// The suffix of a channel's names: the tick count as eight upper-case
// hexadecimal digits, the decimal process id, then "_" and the process's
// count of bulk channels made, so that two channels made in the same
// millisecond never share a name.
wstr MakeSuffix(uint32_t tick_count, uint32_t process_id, uint32_t serial);

}  // namespace spsbulk

namespace platform {
class NamedSemaphore;
class BackingFile;
class FileMapping;
class MappedView;
}  // namespace platform

// The names of one channel's objects (empty while there is no channel).
struct DataChannelNames {
  wstr full_semaphore;
  wstr empty_semaphore;
  wstr transfer_block;
  wstr status_block;
};

// The plug-in's side of one bulk-data channel. One engine thread drives a
// transfer; the object is not shared between threads.
class SpsDataChannel {
 public:
  SpsDataChannel();
  ~SpsDataChannel();
  SpsDataChannel(const SpsDataChannel&) = delete;
  SpsDataChannel& operator=(const SpsDataChannel&) = delete;

  // Makes the two semaphores and the two blocks under new names and clears
  // the status to send; a channel still open is released first. True when
  // both views exist; otherwise what was made stays until Close.
  bool Create();
  bool IsOpen() const;
  const DataChannelNames& Names() const { return names_; }

  // Backup. Delivers up to *length bytes into `buffer` and sets *length to
  // the bytes delivered. A block larger than the buffer is handed out from
  // the channel piece by piece before the helper is asked for the next one.
  // 0 (bytes delivered, possibly none); 3052 end of data; 3051 the helper's
  // error status, a length past the block, or no channel; 3040 no block
  // within the wait. Nothing is delivered unless the answer is 0.
  uint32_t Read(uint8_t* buffer, uint32_t* length);

  // Restore. Sends `length` bytes in blocks of up to kTransferSize. 0; 3040
  // when the helper takes no block within the wait (the rest is not sent),
  // when it reported an error status (the data is still sent), or when there
  // is no channel. With `more`, the caller has further bytes to send: a block
  // that is not full yet is kept and filled by the next call, so that the
  // helper is signalled once per full block; the last call (without `more`)
  // sends what is kept with its own bytes.
  uint32_t Write(const uint8_t* buffer, uint32_t length, bool more = false);

  // The status carried by the next announcement or block (0, or 3055 to
  // abort). A read with a status set skips what is cached and asks at once.
  void SetStatus(uint32_t status) { status_to_send_ = status; }
  uint32_t StatusToSend() const { return status_to_send_; }

  uint32_t WaitMs() const { return wait_ms_; }
  void SetWaitMs(uint32_t ms) { wait_ms_ = ms; }

  // Releases every object and clears the transfer state and the names. The
  // wait goes back to 60 s, so that a later channel of the same owner waits
  // as long as its first one.
  void Close();

 private:
  void WriteStatus(uint32_t status, uint32_t length);

  DataChannelNames names_;
  std::unique_ptr<platform::NamedSemaphore> full_;
  std::unique_ptr<platform::NamedSemaphore> empty_;
  std::unique_ptr<platform::BackingFile> transfer_file_;
  std::unique_ptr<platform::FileMapping> transfer_mapping_;
  std::unique_ptr<platform::BackingFile> status_file_;
  std::unique_ptr<platform::FileMapping> status_mapping_;
  std::unique_ptr<platform::MappedView> transfer_view_;
  std::unique_ptr<platform::MappedView> status_view_;
  uint32_t read_position_ = 0;
  uint32_t remainder_ = 0;
  uint32_t wait_ms_ = spsbulk::kDefaultWaitMs;
  uint32_t status_to_send_ = 0;
  // Restore: the transfer block is this side's (the helper's empty signal
  // taken, no full signal given yet) and holds `pending_` bytes to send.
  bool held_ = false;
  uint32_t pending_ = 0;
};
