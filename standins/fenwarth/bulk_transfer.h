#pragma once
// The helper's side of the bulk-data channel (src/farm/channel/data_channel.h).
// A begin-transfer request (7 backup, 8 restore) names the channel's objects;
// the helper opens them and serves the channel on a thread of its own until
// the plug-in ends the transfer with request -1.
//
// Backup data comes from the farm folder's indexdata.txt, one line per
// database:
//   object 1<TAB>object 2<TAB>source
// where source is a file relative to the folder or "pattern:N", N generated
// bytes (byte k is (k * 31 + 7) mod 256). Restored bytes are copied out of
// the channel, counted and hashed, and reported in the log.
//
// Log lines (one per event):
//   transfer begin backup|restore object1="..." object2="..." bytes=N
//   transfer empty status=S           backup: the plug-in announced an empty block
//   transfer fill status=S length=N   backup: what the helper answered
//   transfer block status=S length=N data=...   restore: a block received
//   transfer abort status=S           the plug-in's status word was not 0
//   transfer end blocks=N bytes=N fnv1a=XXXXXXXX   at request -1
//
// Switches, comma-separated, from MORVADINE_FENWARTH_TRANSFER:
//   block=N      backup: fill at most N bytes per block
//   endlength=N  backup: the end status (3052) carries the length N
//   error=S:K    after K blocks answer status S instead (backup: in place of
//                the next block; restore: before taking the next block)
//   stall        open the channel but never serve it
//   nohash       restore: neither hash nor log the data (benchmarks)
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "farm/channel/helper_channel.h"
#include "platform/mapping.h"
#include "platform/semaphore.h"

namespace fenwarth {

struct TransferSwitches {
  uint32_t block = 0;  // 0: the whole transfer block
  bool end_length_set = false;
  uint32_t end_length = 0;
  bool error_set = false;
  uint32_t error_status = 0;
  uint32_t error_after = 0;
  bool stall = false;
  bool no_hash = false;
};
bool ParseTransferSwitches(const std::string& list, TransferSwitches* out, std::string* error);

class Transfer {
 public:
  using Log = std::function<void(const std::string&)>;

  // Opens the objects that request 7 or 8 names and starts serving them.
  // Null, with the reason in *error, when an object cannot be opened or a
  // backup has no source; the helper then answers 3051.
  static std::unique_ptr<Transfer> Begin(int32_t code, const spschannel::BlockReader& request,
                                         const std::string& farm_folder, const TransferSwitches& switches, Log log,
                                         std::string* error);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Ends the serving thread and logs the summary line.
  void End();

 private:
  Transfer(bool backup, TransferSwitches switches, Log log);
  void Serve();
  void ServeBackup();
  void ServeRestore();
  bool WaitFor(platform::NamedSemaphore& s);
  void SetStatus(uint32_t status, uint32_t length);

  bool backup_;
  TransferSwitches sw_;
  Log log_;
  std::unique_ptr<platform::NamedSemaphore> full_, empty_;
  std::unique_ptr<platform::FileMapping> transfer_mapping_, status_mapping_;
  std::unique_ptr<platform::MappedView> transfer_, status_;
  // backup: the source; restore: where a block is copied to
  std::vector<uint8_t> data_;
  uint64_t pattern_size_ = 0;  // backup from a pattern: its length
  uint64_t blocks_ = 0;
  uint64_t bytes_ = 0;
  uint32_t hash_ = 2166136261u;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool ended_ = false;
};

}  // namespace fenwarth
