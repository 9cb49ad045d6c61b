#pragma once
// The plug-in's own implementation of the request interface: one object per
// process that carries every operation to the helper process over its
// request channel. It keeps the farm topology cache, counts the sessions of
// the process, holds the farm's lock value in the database server's
// registry, queues item restores until commit (farm/channel/restore_queue.h) and
// runs a watchdog thread that ends the farm session when nobody uses it.
//
// Helpers: a long-lived session helper (sessions, queued work, item calls),
// a topology helper started for one topology fetch, one helper per bulk-data
// transfer, and private helpers for the database-information requests.
//
// Locking: the proxy's mutex (not re-entrant) serialises every state change
// and every exchange on the session helper; FreeBuffer and Ping take nothing.
// The lock fields (holder, owner, locked database, the open "Volatile" key)
// are guarded by a second, short lock that is never held during an exchange,
// so UnlockDatabase and GetSessionName never wait for a long request.
//
// Lock value: "<product root>\Volatile" (a volatile key on the database
// server), value "<database>" = the lock holder (REG_SZ). It is written with
// one create-if-absent, so two jobs can never both take it, and removed only
// by the proxy that wrote it.
//
// Watchdog period: half the database server's "sps lock timeout" (minutes)
// when LockDatabase found it; else this machine's "sps lock timeout" minutes
// times 30 s; 90 s when neither is set. Two periods after the last session
// closed, or after 100 periods without a ping, it ends the farm session.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "common/wtext.h"
#include "farm/channel/sps_request.h"
#include "platform/registry.h"

class FarmComponentList;
class PendingRestoreQueue;
class SpsHelperProcess;

// Session flags of OpenSession.
constexpr uint32_t kSessionModeMask = 0x6;
constexpr uint32_t kSessionModeBackup = 0x2;
constexpr uint32_t kSessionModeRestore = 0x4;
constexpr uint32_t kSessionOption = 0x8;
constexpr uint32_t kSessionNoFarmRequest = 0x10;

// Registry values under the product root.
inline constexpr wchar kLockAgeValue[] = u"sps lock age";          // u32
inline constexpr wchar kLockTimeoutValue[] = u"sps lock timeout";  // u32, minutes
inline constexpr wchar kVolatileKeyName[] = u"Volatile";
inline constexpr wchar kUnknownDatabaseValue[] = u"unknown db";

constexpr uint32_t kTopologyCacheMs = 3600000;    // a topology serves an hour
constexpr uint32_t kDefaultWatchdogMs = 90000;
constexpr uint32_t kWatchdogIdlePeriods = 100;    // periods without a ping
constexpr size_t kTopologyAccountChars = 259;     // compared, without the NUL
constexpr uint32_t kLockValueBytes = 512;         // the longest holder read

class SpsReplyProxy final : public SpsRequest {
 public:
  // The process-wide proxy, made on the first call (never destroyed while the
  // process runs); null when it cannot be made.
  static SpsReplyProxy* Instance();

  // A proxy of its own (the process-wide one is Instance()): everything
  // empty, an empty topology list. Destroying one runs Shutdown.
  SpsReplyProxy();
  ~SpsReplyProxy();
  SpsReplyProxy(const SpsReplyProxy&) = delete;
  SpsReplyProxy& operator=(const SpsReplyProxy&) = delete;

  uint32_t Shutdown() override;
  uint32_t GetFarmTopology(const wchar* server, uint32_t refresh, const wchar* account, const char* credential,
                           wchar** topology) override;
  void FreeBuffer(void* buffer) override;
  uint32_t LockDatabase(const wchar* value, const wchar* database, const wchar* owner, wchar** holder) override;
  void UnlockDatabase() override;
  uint32_t OpenSession(const wchar* account, const char* credential, uint32_t flags, uint32_t lock_age) override;
  uint32_t CloseSession(uint32_t argument1, uint32_t argument2) override;
  uint32_t GetSessionName(uint32_t* mode, wchar** owner) override;
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                           const wchar* database, uint32_t type, uint32_t attributes) override;
  uint32_t Request4(const wchar* site) override;
  uint32_t CommitRestore() override;
  uint32_t GetDatabaseInfo(const wchar* server, const wchar* account, const char* credential, uint32_t* number1,
                           uint32_t* number2, wchar** text1, wchar** text2, wchar** hex) override;
  uint32_t QueueItemA(const wchar* account, const char* credential, uint32_t number1, uint32_t number2,
                      const wchar* server, const wchar* target, const wchar* text1, const wchar* text2,
                      const wchar* hex) override;
  uint32_t QueueItemList(const wchar* server, const wchar* list) override;
  uint32_t GetItemList(const wchar* server, wchar** list) override;
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) override;
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) override;
  uint32_t QueueItemEntry(const wchar* site, const wchar* database_server, const wchar* database_name,
                          uint32_t number1, uint32_t number2) override;
  uint32_t GetItemCounts(const wchar* site, const wchar* database_server, const wchar* database_name,
                         uint32_t* count1, uint32_t* count2) override;
  uint32_t BeginBackup(const wchar* account, const char* credential, const wchar* object1, const wchar* object2,
                       const wchar* full_semaphore, const wchar* empty_semaphore, const wchar* transfer_buffer,
                       const wchar* status_buffer, SpsTransferHandle* transfer) override;
  uint32_t BeginRestore(const wchar* account, const char* credential, const wchar* object1, const wchar* object2,
                        const wchar* full_semaphore, const wchar* empty_semaphore, const wchar* transfer_buffer,
                        const wchar* status_buffer, SpsTransferHandle* transfer) override;
  uint32_t EndTransfer(SpsTransferHandle transfer) override;
  uint32_t WaitForCompletion(const wchar* text1, const wchar* text2, const wchar* text3) override;
  uint32_t Request27(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, const wchar* text1, const wchar* text2,
                     const wchar* text3, const wchar* text4, const wchar* text5, const wchar* text6,
                     const wchar* text7, const wchar* text8, const wchar* text9) override;
  uint32_t Request28(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                     const wchar* text5) override;
  uint32_t Request29(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4) override;
  uint32_t Request30(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     uint32_t number6, const wchar* text1, const wchar* text2, const wchar* text3,
                     const wchar* text4, const wchar* text5, const wchar* text6, const wchar* text7,
                     const wchar* text8, const wchar* text9, const wchar* text10, uint32_t length,
                     const uint8_t* data) override;
  uint32_t Request32(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                     const wchar* text5, const wchar* text6, uint32_t length, const uint8_t* data) override;
  uint32_t Request33(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* text1, const wchar* text2, uint32_t number1, uint32_t length, uint32_t number2,
                     const uint8_t* data) override;
  uint32_t Request31(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     uint32_t number6, uint32_t number7, uint32_t number8, uint32_t number9, uint32_t number10,
                     const wchar* text1, const wchar* text2, const wchar* text3, uint32_t length,
                     const uint8_t* data) override;
  uint32_t Ping() override;

  // The proxy's mutex, waited for without a time-out.
  void LockProxy();
  void UnlockProxy();

  // The watchdog thread's entry: runs WatchdogLoop and answers 0.
  static uint32_t WatchdogThread(SpsReplyProxy* proxy);
  // The watchdog's period in protocol milliseconds.
  uint32_t WatchdogPeriod();

  // State, for the farm file system and tests.
  uint32_t SessionCount();
  uint32_t SessionMode() const { return session_mode_.load(); }
  bool WatchdogRunning();
  bool HasSessionHelper();
  bool HasTopologyHelper();
  PendingRestoreQueue* Queue();  // valid while the caller serialises with the proxy
  FarmComponentList* TopologyList() { return list_.get(); }
  // For tests: the tick count of the last topology fetch (0 = never).
  void SetTopologyFetchTimeForTests(uint32_t tick);

 private:
  class Hold;

  void WatchdogLoop();
  void TeardownLocked();
  bool WaitForStop(uint32_t ms);
  uint32_t StartWatchdogLocked();

  uint32_t GetFarmTopologyLocked(uint32_t refresh, const wchar* account, const char* credential,
                                 wchar** topology);
  uint32_t FetchTopologyLocked(const wchar* account, const char* credential, wview account_key);
  void LockOnServerLocked(const wstr& lock_value);
  void UnlockLocked();
  SpsHelperProcess* EnsureSessionHelperLocked(const wchar* account, const char* credential);
  void ReleaseSessionHelperLocked();
  PendingRestoreQueue* EnsureQueueLocked(const wchar* account, const char* credential);
  uint32_t SendOnSessionLocked(int32_t code, std::span<const uint8_t> block, uint32_t success = 0);
  uint32_t BeginTransfer(int32_t code, const wchar* account, const char* credential, const wchar* object1,
                         const wchar* object2, const wchar* full_semaphore, const wchar* empty_semaphore,
                         const wchar* transfer_buffer, const wchar* status_buffer, SpsTransferHandle* transfer);
  uint32_t ItemRequestLocked(const wchar* account, const char* credential, std::span<const uint8_t> block);

  std::unique_ptr<SpsHelperProcess> session_helper_;
  std::unique_ptr<SpsHelperProcess> topology_helper_;
  std::unique_ptr<PendingRestoreQueue> queue_;
  bool option_flag_ = false;     // request 17 was sent in this session
  bool config_changed_ = false;  // a configuration database was updated in this session
  std::mutex mutex_;
  std::thread watchdog_;
  bool watchdog_running_ = false;
  bool stopping_ = false;  // Shutdown has begun: no watchdog is started any more
  uint32_t shutdown_pending_ = 0;
  uint32_t session_count_ = 0;
  std::optional<wstr> session_account_;
  std::optional<std::string> session_credential_;
  std::atomic<uint32_t> session_mode_{0};
  uint32_t commit_requested_ = 0;
  std::atomic<uint32_t> last_ping_{0};

  // The lock fields, under lock_mutex_.
  std::mutex lock_mutex_;
  std::optional<wstr> lock_holder_;
  std::optional<wstr> session_owner_;
  std::optional<wstr> locked_database_;
  HKEY volatile_key_ = nullptr;
  bool wrote_lock_ = false;  // the lock value is the one this proxy wrote

  uint32_t lock_age_ = 0;         // minutes, from the database server
  uint32_t lock_timeout_ms_ = 0;  // from the database server, 0 when absent
  uint32_t last_fetch_ = 0;
  wstr topology_account_;
  std::unique_ptr<FarmComponentList> list_;
  uint32_t generation_ = 0;
  std::optional<wstr> cached_topology_;

  // The watchdog's stop flag.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};
