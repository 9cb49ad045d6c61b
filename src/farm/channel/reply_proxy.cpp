/*
 * Turns the engine's slot calls into requests to helper processes and keeps the state between
 * them. Sessions share one session helper, a topology fetch has a helper that ends with it, and
 * each transfer gets its own. mutex_ covers session, list and queue state and stays held through
 * session exchanges; lock_mutex_, taken after it when both are needed, covers the registry lock,
 * and stop_mutex_ the stop flag. OpenSession starts the helper and the watchdog, CloseSession
 * merely lowers a count, and the watchdog later tears the session down. After Shutdown no topology
 * or session can be had.
 */
#include "farm/channel/reply_proxy.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_exchange.h"
#include "farm/channel/helper_process.h"
#include "farm/channel/product_root.h"
#include "farm/channel/restore_queue.h"
#include "platform/clock.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;

constexpr const char* kSource = "farm/channel/reply_proxy.cpp";
constexpr uint32_t kComputerNameChars = 260;
constexpr uint32_t kMaxRequestText = 4095;  // request 4's site text, without its NUL
constexpr uint32_t kCommitLockAge = 1;
constexpr uint32_t kPortalFlagBit = 0x10;   // attribute bit 4: the portal site's flag

// Buffers handed to callers: malloc'ed, released through FreeBuffer.
wchar* DupText(wview s) {
  // Copies by length and not up to a NUL, so a NUL inside the text survives; GetItemList needs
  // this for its double end. An empty text still gives a buffer with one NUL, so null means no
  // memory.
  auto* p = static_cast<wchar*>(std::malloc((s.size() + 1) * sizeof(wchar)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(wchar));
  p[s.size()] = 0;
  return p;
}

uint8_t* DupBytes(std::span<const uint8_t> b) {
  // malloc(0) may return null, so an empty span gets one byte. A null result then means no memory
  // and is not confused with empty data.
  auto* p = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
  if (p && !b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

// Lets a null argument travel as an empty text, since building a view from a null pointer is
// undefined.
wview ViewOf(const wchar* s) { return s ? wview(s) : wview(); }

// "server\name" at its first backslash; without one the whole text is the
// server and the value name "unknown db".
void SplitDatabase(const wstr& database, wstr* server, wstr* name) {
  // Only the first backslash divides: "SRV\INST\db" gives server "SRV" and name "INST\db".
  size_t cut = database.find(u'\\');
  if (cut == wstr::npos) {
    *server = database;
    *name = kUnknownDatabaseValue;
  } else {
    *server = database.substr(0, cut);
    *name = database.substr(cut + 1);
  }
}

// A u32 value of a key; absent, of another type or size, or unreadable: none.
std::optional<uint32_t> ReadU32(HKEY key, const wchar* name) {
  uint32_t value = 0;
  uint32_t type = 0;
  uint32_t size = sizeof value;
  // `size` goes in as the room and comes back as the length found, so a REG_DWORD value shorter
  // than four bytes fails the last test.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size) != 0 ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

// The product is formed in 64 bits and capped instead of wrapping. 71582 minutes times 60000 is
// 4294920000 and fits; 71583 minutes would pass 2^32 and give UINT32_MAX, where a wrapped result
// would be a time-out of a few seconds.
uint32_t Times(uint32_t a, uint32_t b) {
  const uint64_t v = uint64_t{a} * b;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// A text from registry bytes: UTF-16 up to the first NUL.
wstr TextOfBytes(const std::vector<uint8_t>& bytes, size_t max_bytes) {
  // Seven bytes give three characters and the odd byte is dropped. The bytes are copied into the
  // string because a byte buffer need not be aligned for a cast to characters.
  const size_t n = std::min(bytes.size(), max_bytes) / 2;
  wstr s(n, u'\0');
  if (n) std::memcpy(s.data(), bytes.data(), n * 2);
  size_t nul = s.find(u'\0');
  if (nul != wstr::npos) s.resize(nul);
  return s;
}

// Runs a slot body; an exception (no memory) answers 3048.
template <typename F>
uint32_t Guarded(F body) {
  // A Hold inside the body is destroyed before the handler runs, so the mutex is free again when
  // 3048 is answered. Out parameters keep what the body had already stored in them.
  try {
    return body();
  } catch (...) {
    return sps::kNoChannelObject;
  }
}

// Keeps the process-wide proxy's watchdog from outliving the library: at
// unload (or exit) the proxy is shut down when it still runs one.
std::atomic<SpsReplyProxy*> g_instance{nullptr};
struct InstanceGuard {
  ~InstanceGuard() {
    if (SpsReplyProxy* p = g_instance.load(); p && p->WatchdogRunning()) p->Shutdown();
  }
} g_instance_guard;

}  // namespace

// Holds the proxy's mutex for one slot.
class SpsReplyProxy::Hold {
 public:
  // Unlocking in the destructor means that an early return or an exception in a slot body cannot
  // leave the proxy locked. The watchdog loop locks by hand instead, because it carries the mutex
  // out of its loop into the teardown.
  explicit Hold(SpsReplyProxy& p) : p_(p) { p_.LockProxy(); }
  ~Hold() { p_.UnlockProxy(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SpsReplyProxy& p_;
};

// ---- the object ------------------------------------------------------------------------

SpsReplyProxy* SpsReplyProxy::Instance() {
  // The static is initialised once even when several threads make the first call. A failed
  // construction is remembered too: later calls then also get null. g_instance is set only after
  // the constructor has finished, so the guard at unload sees a whole object or none.
  static SpsReplyProxy* const instance = []() -> SpsReplyProxy* {
    try {
      auto* p = new SpsReplyProxy();
      g_instance.store(p);
      return p;
    } catch (...) {
      return nullptr;
    }
  }();
  return instance;
}

SpsReplyProxy::SpsReplyProxy() : list_(std::make_unique<FarmComponentList>()), generation_(list_->Generation()) {}

SpsReplyProxy::~SpsReplyProxy() {
  Shutdown();
  // Shutdown normally moves the thread out and joins it. The check repeats here because destroying
  // a std::thread that is still joinable ends the process.
  if (watchdog_.joinable()) watchdog_.join();
}

// Methods whose names end in Locked expect mutex_ to be held by the caller, except
// LockOnServerLocked and UnlockLocked, which work under lock_mutex_. Calling a slot that makes its
// own Hold from one of them would lock twice.
void SpsReplyProxy::LockProxy() { mutex_.lock(); }
void SpsReplyProxy::UnlockProxy() { mutex_.unlock(); }

uint32_t SpsReplyProxy::SessionCount() {
  Hold hold(*this);
  return session_count_;
}

bool SpsReplyProxy::WatchdogRunning() {
  Hold hold(*this);
  return watchdog_running_;
}

bool SpsReplyProxy::HasSessionHelper() {
  Hold hold(*this);
  return session_helper_ != nullptr;
}

bool SpsReplyProxy::HasTopologyHelper() {
  Hold hold(*this);
  return topology_helper_ != nullptr;
}

PendingRestoreQueue* SpsReplyProxy::Queue() {
  Hold hold(*this);
  return queue_.get();
}

void SpsReplyProxy::SetTopologyFetchTimeForTests(uint32_t tick) {
  Hold hold(*this);
  last_fetch_ = tick;
}

SpsHelperProcess* SpsReplyProxy::EnsureSessionHelperLocked(const wchar* account, const char* credential) {
  // The account and credential count only when the helper object is made; an existing helper keeps
  // those it has. Making the object starts no process, which waits for the first SendRequest. A
  // queue left from before is pointed at the new helper, as it holds a plain pointer.
  if (!session_helper_) {
    session_helper_ = std::make_unique<SpsHelperProcess>(account, credential);
    if (queue_) queue_->SetHelper(session_helper_.get());
  }
  return session_helper_.get();
}

void SpsReplyProxy::ReleaseSessionHelperLocked() {
  // The queue's pointer is cleared before the helper is destroyed, so the queue is not left
  // pointing at a dead object.
  if (queue_) queue_->SetHelper(nullptr);
  session_helper_.reset();  // stops the helper
}

// Each null argument is filled in separately from the running session, which is how QueueItemList
// and QueueItemB can pass null for both. When a queue exists already, the arguments are ignored.
PendingRestoreQueue* SpsReplyProxy::EnsureQueueLocked(const wchar* account, const char* credential) {
  if (!queue_) {
    // The queue sends through the session helper, made now when there is
    // none, so that queued work always has a helper to go to.
    if (!account && session_account_) account = session_account_->c_str();
    if (!credential && session_credential_) credential = session_credential_->c_str();
    SpsHelperProcess* helper = EnsureSessionHelperLocked(account, credential);
    queue_ = std::make_unique<PendingRestoreQueue>(helper);
  }
  return queue_.get();
}

uint32_t SpsReplyProxy::SendOnSessionLocked(int32_t code, std::span<const uint8_t> block, uint32_t success) {
  // Without a session helper the exchange answers kNotReady, so callers need no check of their
  // own.
  return ExchangeForStatus(session_helper_.get(), code, block, success);
}

// ---- slot 0 ----------------------------------------------------------------------------

uint32_t SpsReplyProxy::Shutdown() {
  return Guarded([&] {
    // The watchdog is stopped by its flag and waited for, without the mutex:
    // it may be waiting for it, or in the middle of a teardown.
    std::thread watchdog;
    {
      Hold hold(*this);
      // Set under the mutex, so a concurrent OpenSession cannot start another watchdog once the
      // old one has been taken for joining.
      stopping_ = true;
      // The thread object is moved to a local so that it can be joined after the mutex is
      // released. A second Shutdown finds nothing to join.
      watchdog = std::move(watchdog_);
    }
    {
      std::lock_guard<std::mutex> g(stop_mutex_);
      // Changed under stop_mutex_, the mutex the watchdog waits with; otherwise the notification
      // could fall between its test of the flag and its sleep and be lost.
      stop_ = true;
    }
    stop_cv_.notify_all();
    if (watchdog.joinable()) watchdog.join();

    Hold hold(*this);
    {
      std::lock_guard<std::mutex> g(lock_mutex_);
      if (volatile_key_) {
        RegCloseKey(volatile_key_);
        volatile_key_ = nullptr;
      }
    }
    // A watchdog that was stopped before its teardown leaves the farm
    // session to end here.
    if (session_helper_ && watchdog_running_) {
      if (option_flag_) {
        option_flag_ = false;
        SendOnSessionLocked(ch::kEndOption, {});
      }
      SendOnSessionLocked(ch::kEndSession, {});
    }
    watchdog_running_ = false;
    ReleaseSessionHelperLocked();
    // Without the list, GetFarmTopology and OpenSession answer kNoChannelObject from now on, since
    // it is not created again after the constructor.
    list_.reset();
    topology_helper_.reset();
    queue_.reset();
    cached_topology_.reset();
    return sps::kOk;
  });
}

// ---- slot 1: the topology -------------------------------------------------------------

uint32_t SpsReplyProxy::GetFarmTopology(const wchar* /*server*/, uint32_t refresh, const wchar* account,
                                        const char* credential, wchar** topology) {
  return Guarded([&] {
    if (topology) *topology = nullptr;
    Hold hold(*this);
    if (!list_) return sps::kNoChannelObject;
    return GetFarmTopologyLocked(refresh, account, credential, topology);
  });
}

uint32_t SpsReplyProxy::GetFarmTopologyLocked(uint32_t refresh, const wchar* account, const char* credential,
                                              wchar** topology) {
  // The account is cut to the length that is stored in topology_account_ after a fetch. Comparing
  // the full text instead would make a longer account look changed on each call and fetch again.
  const wview account_key = ViewOf(account).substr(0, kTopologyAccountChars);
  bool fetch;
  if (!text::EqualsI(account_key, topology_account_)) {
    // A topology helper was made with one account's token data, so a different account needs a new
    // one.
    topology_helper_.reset();
    fetch = true;
  } else {
    // With a last fetch at 0xFFFFFF00 and a count now of 0x100, the difference is 0x200, or 512
    // ms.
    const uint32_t age = platform::TickCount() - last_fetch_;  // modulo 2^32: a wrapped count still ages
    const bool recent = last_fetch_ != 0 && age < kTopologyCacheMs;
    // For the same account, restore mode keeps the list even when a refresh is asked for. In other
    // modes a nonzero `refresh` fetches, and so does a cache that has reached kTopologyCacheMs or
    // was never filled.
    fetch = !(session_mode_.load() == kSessionModeRestore || (refresh == 0 && recent));
  }
  uint32_t r = sps::kOk;
  // A missing cache overrides the decision above, so restore mode too fetches once when nothing
  // has been read yet.
  if (fetch || !cached_topology_) r = FetchTopologyLocked(account, credential, account_key);
  if (r == sps::kOk && topology) {
    // The answer is built from the list and not from the cached text, so it reflects what
    // UpdateComponent has put into the list since the fetch.
    if (list_->Serialize(topology) != kFarmListOk) r = sps::kNoChannelObject;
  }
  return r;
}

uint32_t SpsReplyProxy::FetchTopologyLocked(const wchar* account, const char* credential, wview account_key) {
  // generation_ is handed to Clear here and goes along with the later Parse and AddComponent
  // calls, so it must be kept in step with the list.
  if (list_->Clear(&generation_) != kFarmListOk) return sps::kNoChannelObject;
  // Dropped before the exchange: if the fetch fails, no older topology is taken for the present
  // one, and the next call tries again.
  cached_topology_.reset();
  if (!topology_helper_) topology_helper_ = std::make_unique<SpsHelperProcess>(account, credential);
  wstr text;
  uint32_t r = FetchTopologyText(*topology_helper_, &text);
  if (r == sps::kOk) {
    if (list_->Parse(generation_, text) != kFarmListOk) {
      // Half a farm is no farm: the list stays empty and nothing is cached.
      QD_Zprintf_2(kSource, 0, "SPS_REPLY the farm topology from the helper cannot be read");
      list_->Clear(&generation_);
      r = sps::kMissing;
    } else {
      cached_topology_ = std::move(text);
      last_fetch_ = platform::TickCount();
      if (last_fetch_ == 0) last_fetch_ = 1;  // 0 means never
      // The tick and the account are stored only after a successful parse. A failed fetch for a
      // new account leaves the old name here, which does no harm to the next decision because the
      // cache is empty and forces a fetch.
      topology_account_.assign(account_key);
    }
  }
  topology_helper_.reset();  // a topology helper serves one fetch
  return r;
}

void SpsReplyProxy::FreeBuffer(void* buffer) { std::free(buffer); }

// ---- slots 3 and 4: the farm lock -------------------------------------------------------

uint32_t SpsReplyProxy::LockDatabase(const wchar* value, const wchar* database, const wchar* owner,
                                     wchar** holder) {
  return Guarded([&] {
    if (holder) *holder = nullptr;
    wstr lock_value;
    if (value) {
      lock_value = value;
    } else {
      wchar machine[kComputerNameChars] = {};
      uint32_t size = kComputerNameChars;
      // The computer name identifies the lock when the caller gives no value of its own; if it
      // cannot be read, the text stays empty.
      if (QDGetComputerName(machine, &size) == 0) lock_value = text::FromPtr(machine);
    }
    Hold hold(*this);
    std::lock_guard<std::mutex> g(lock_mutex_);
    // Without a database text the lock taken before is renewed.
    if (database) {
      // wrote_lock_ speaks of one database only. Left true after a change of database, it would
      // let UnlockLocked delete a value under the new name that this proxy never wrote.
      if (locked_database_ && !text::EqualsI(*locked_database_, database)) wrote_lock_ = false;
      locked_database_ = wstr(database);
    } else if (!locked_database_) {
      locked_database_ = wstr();
    }
    uint32_t r = sps::kOk;
    bool refused = false;
    if (owner && *owner) {
      // The first named owner keeps the proxy until the lock is released. Another owner gets
      // kLockedByOther, and the registry is not touched for it, but the known holder is still
      // reported. The comparison ignores case, so "JOB1" and "job1" are the same owner.
      if (session_owner_ && !text::EqualsI(*session_owner_, owner)) {
        r = sps::kLockedByOther;
        refused = true;
      } else {
        session_owner_ = wstr(owner);
      }
    }
    if (!refused) LockOnServerLocked(lock_value);
    // A result of 0 does not mean that the caller has the lock: when another job's value was
    // found, the answer is also 0 and `holder` names that job. The caller has to compare `holder`
    // with its own value.
    if (lock_holder_) {
      if (holder && !(*holder = DupText(*lock_holder_))) return sps::kNoChannelObject;
    } else if (r == sps::kOk) {
      r = sps::kMissing;
    }
    return r;
  });
}

void SpsReplyProxy::LockOnServerLocked(const wstr& lock_value) {
  wstr server, name;
  SplitDatabase(*locked_database_, &server, &name);
  // The key of an earlier lock is closed first, since volatile_key_ holds one handle and would
  // otherwise leak it when a lock is renewed.
  if (volatile_key_) {
    RegCloseKey(volatile_key_);
    volatile_key_ = nullptr;
  }
  HKEY machine = nullptr;
  if (RegConnectRegistryW(server.c_str(), HKEY_LOCAL_MACHINE, &machine) != 0) return;

  // The product root stays an ordinary key; only "Volatile" below it
  // vanishes when that machine restarts.
  HKEY root = nullptr;
  if (RegCreateKeyExW(machine, sps2::ProductRoot(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE, nullptr, &root, nullptr) == 0) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, kVolatileKeyName, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr) == 0) {
      volatile_key_ = key;
      // One create-if-absent: of two jobs racing for the lock, one writes and
      // the other reads what the first wrote.
      std::vector<uint8_t> existing;
      uint32_t existing_type = 0;
      // The length counts the closing NUL in bytes: "HOST1" is written as (5 + 1) * 2 = 12.
      const uint32_t e = platform::registry::SetValueIfEmpty(
          key, name.c_str(), REG_SZ, reinterpret_cast<const uint8_t*>(lock_value.c_str()),
          static_cast<uint32_t>((lock_value.size() + 1) * sizeof(wchar)), &existing, &existing_type);
      if (e == 0) {
        lock_holder_ = lock_value;
        wrote_lock_ = true;
      } else if (e == status::win::kAlreadyExists) {
        const wstr found = TextOfBytes(existing, kLockValueBytes);
        // Finding the same text leaves wrote_lock_ alone. If this proxy wrote it earlier, renewing
        // the lock keeps the right to delete it; if it was there before, the flag stays false and
        // the value is left in place at unlock.
        if (!text::EqualsI(found, lock_value)) wrote_lock_ = false;
        lock_holder_ = found;
      }
    }
    const std::optional<uint32_t> age = ReadU32(root, kLockAgeValue);
    const std::optional<uint32_t> minutes = ReadU32(root, kLockTimeoutValue);
    // Both settings come from the database's machine. A missing age becomes 0, which makes
    // OpenSession use its argument, and a missing time-out becomes 0, which makes WatchdogPeriod
    // read the local registry. A value of 10 minutes is kept as 600000 ms.
    lock_age_ = age.value_or(0);
    lock_timeout_ms_ = Times(minutes.value_or(0), 60000);
    RegCloseKey(root);
  }
  RegCloseKey(machine);
}

void SpsReplyProxy::UnlockDatabase() {
  try {
    // Only lock_mutex_ is taken, so the lock can be released while a session exchange is holding
    // mutex_.
    std::lock_guard<std::mutex> g(lock_mutex_);
    UnlockLocked();
  } catch (...) {
  }
}

void SpsReplyProxy::UnlockLocked() {
  // locked_database_ survives the unlock, so a later LockDatabase without a database text takes
  // the same one again.
  if (locked_database_ && volatile_key_) {
    wstr server, name;
    SplitDatabase(*locked_database_, &server, &name);
    // Only the lock value this proxy wrote is removed: a value found there
    // belongs to the job that wrote it.
    if (wrote_lock_) RegDeleteValueW(volatile_key_, name.c_str());
    RegCloseKey(volatile_key_);
    volatile_key_ = nullptr;
  }
  wrote_lock_ = false;
  lock_holder_.reset();
  // Clearing the owner lets a different job name itself at the next LockDatabase.
  session_owner_.reset();
}

// ---- slots 5 to 8: sessions ----------------------------------------------------------------

uint32_t SpsReplyProxy::OpenSession(const wchar* account, const char* credential, uint32_t flags,
                                    uint32_t lock_age) {
  return Guarded([&]() -> uint32_t {
    Hold hold(*this);
    // An age read from the database's machine by LockDatabase goes before the one passed in.
    const uint32_t age = lock_age_ != 0 ? lock_age_ : lock_age;
    if (!list_) return sps::kNoChannelObject;
    // A session needs the farm's topology: fetched now when none is cached.
    if (!cached_topology_) {
      if (uint32_t r = GetFarmTopologyLocked(0, account, credential, nullptr)) return r;
    }
    // Flags of 0 make the call a sign of life: the topology is fetched if needed and the ping time
    // moves on, but no session is counted and none has to be closed.
    if (flags == 0) {
      Ping();
      return sps::kOk;
    }
    const uint32_t mode = flags & kSessionModeMask;
    // A running watchdog with a count of 0 means that the last session was closed but its helper
    // has not been torn down. Such a call joins the existing helper and sends no new begin
    // request.
    const bool first = !watchdog_running_ && session_count_ == 0;
    if (first) {
      if (!account || !credential) return sps::kMissing;
      session_account_ = wstr(account);
      session_credential_ = std::string(credential);
      EnsureSessionHelperLocked(account, credential);
      if ((flags & kSessionModeRestore) && !queue_) queue_ = std::make_unique<PendingRestoreQueue>(session_helper_.get());
      if (!(flags & kSessionNoFarmRequest)) {
        std::vector<uint8_t> block = ch::NewRequestBlock(ch::kBeginSession);
        ch::BlockWriter(block.data(), block.size()).U32(ch::req2::kLevel, age);
        // On failure neither the count nor the watchdog has changed, so the next call is again
        // treated as the first. The helper object stays and is reused by that call.
        if (uint32_t r = SendOnSessionLocked(ch::kBeginSession, block)) return r;
      }
      if (uint32_t r = StartWatchdogLocked()) return r;
    } else if (mode != 0 && mode != session_mode_.load()) {
      const uint32_t current = session_mode_.load();
      // An age of 1 lets a caller through where the running mode would refuse it. Otherwise
      // restore mode refuses a different mode even with no session open, while backup mode refuses
      // it only as long as one is. Backup without sessions may turn into restore, which then needs
      // a queue.
      if (current == kSessionModeRestore) {
        if (age != 1) return sps::kOtherModeActive4;
      } else if (current == kSessionModeBackup && session_count_ > 0) {
        if (age != 1) return sps::kOtherModeActive2;
      } else if (current == kSessionModeBackup) {
        if ((flags & kSessionModeRestore) && !queue_) queue_ = std::make_unique<PendingRestoreQueue>(session_helper_.get());
      }
    }
    // The option is begun once for the shared helper, however many sessions ask for it, and the
    // flag is set only after the helper has accepted it. It is ended in the teardown or in
    // Shutdown, not when a session closes.
    if ((flags & kSessionOption) && !option_flag_) {
      if (uint32_t r = SendOnSessionLocked(ch::kBeginOption, {})) return r;
      option_flag_ = true;
    }
    // Takes back an end that the watchdog had scheduled while no session was open.
    shutdown_pending_ = 0;
    // A session without mode bits joins the running mode and leaves it.
    if (first || mode != 0) session_mode_.store(mode);
    ++session_count_;
    return sps::kOk;
  });
}

uint32_t SpsReplyProxy::StartWatchdogLocked() {
  if (watchdog_running_ || stopping_) return sps::kOk;
  if (watchdog_.joinable()) watchdog_.join();  // one that ended its session has left the mutex for good
  // The new thread begins with WatchdogPeriod, which needs the mutex held here, so it cannot judge
  // the session before OpenSession has finished. The running flag is set after construction: if no
  // thread can be made, the exception leaves it false.
  watchdog_ = std::thread(&SpsReplyProxy::WatchdogThread, this);
  watchdog_running_ = true;
  return sps::kOk;
}

uint32_t SpsReplyProxy::CloseSession(uint32_t /*argument1*/, uint32_t /*argument2*/) {
  return Guarded([&] {
    Hold hold(*this);
    // The test keeps a surplus close from wrapping the count to its largest value, which would
    // look like open sessions to the watchdog. Such a close can come after a teardown has already
    // set the count to 0.
    if (session_count_ > 0) --session_count_;
    // The helper is not stopped here. The watchdog's next round marks the end as pending and the
    // round after that carries it out, so with a period of 5 minutes the helper lasts between 5
    // and 10 minutes more, unless missing pings end it sooner. A new session in that time reuses
    // it.
    shutdown_pending_ = 0;
    return sps::kOk;
  });
}

uint32_t SpsReplyProxy::GetSessionName(uint32_t* mode, wchar** owner) {
  return Guarded([&] {
    // The mode is atomic and the owner is under lock_mutex_, so the answer does not wait for a
    // session exchange that holds mutex_.
    if (mode) *mode = session_mode_.load();
    if (owner) {
      std::lock_guard<std::mutex> g(lock_mutex_);
      *owner = session_owner_ ? DupText(*session_owner_) : nullptr;
    }
    return sps::kOk;
  });
}

uint32_t SpsReplyProxy::UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                        const wchar* database, uint32_t type, uint32_t attributes) {
  return Guarded([&] {
    Hold hold(*this);
    // Configuration and team databases are kept out of the list; the list may also be gone after
    // Shutdown.
    if (list_ && type != kCompConfigDb && type != kCompTeamDb)
      list_->AddComponent(generation_, type, attributes, server, virtual_server, site, database, nullptr);
    if (queue_) {
      // Attributes of 0x12 give 1, and 0x02 gives 0.
      const uint8_t flag = (attributes & kPortalFlagBit) ? 1 : 0;
      // AddPortalSite takes three server and database pairs, and each type fills one of them: the
      // portal site the first, the user profile database the second, the services database the
      // third. The other pairs are passed as null.
      switch (type) {
        case kCompPortalSite:
          queue_->AddPortalSite(site, virtual_server, server, database, nullptr, nullptr, nullptr, nullptr, flag);
          break;
        case kCompUserProfileDb:
          queue_->AddPortalSite(site, virtual_server, nullptr, nullptr, server, database, nullptr, nullptr, flag);
          break;
        case kCompServicesDb:
          queue_->AddPortalSite(site, virtual_server, nullptr, nullptr, nullptr, nullptr, server, database, flag);
          break;
        default:
          break;
      }
    }
    // Remembered until CommitRestore or the teardown, which then sends the helper a begin request
    // followed by an end request.
    if (type == kCompConfigDb) config_changed_ = true;
    return sps::kOk;
  });
}

// ---- slots 9, 11, 12: site text, commit, database information ---------------------------------

uint32_t SpsReplyProxy::Request4(const wchar* site) {
  return Guarded([&] {
    Hold hold(*this);
    if (!session_helper_) return sps::kNotReady;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kSiteText);
    // A longer site text is cut so that it and its NUL take 4096 characters at most.
    ch::BlockWriter(block.data(), block.size()).Text(ch::req4::kSite, ViewOf(site).substr(0, kMaxRequestText));
    return SendOnSessionLocked(ch::kSiteText, block);
  });
}

uint32_t SpsReplyProxy::CommitRestore() {
  return Guarded([&] {
    Hold hold(*this);
    // The mark stays set after this call, so the teardown flushes the queue once more, with true
    // as the last argument.
    commit_requested_ = 1;
    uint32_t flushed = sps::kOk;
    if (queue_) {
      // The queue loses its helper when Request32 gets the stop key. A new one is made from the
      // session's stored account, and EnsureSessionHelperLocked gives it to the queue.
      if (!queue_->Helper())
        EnsureSessionHelperLocked(session_account_ ? session_account_->c_str() : nullptr,
                                  session_credential_ ? session_credential_->c_str() : nullptr);
      flushed = queue_->Flush(list_.get(), false);
    }
    if (!session_helper_ || !config_changed_) return flushed;
    // Cleared before sending, so the teardown does not repeat the same pair of requests.
    config_changed_ = false;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kBeginSession);
    ch::BlockWriter(block.data(), block.size()).U32(ch::req2::kLevel, kCommitLockAge);
    SendOnSessionLocked(ch::kBeginSession, block);
    ch::ReplyView reply;
    const uint32_t r = session_helper_->SendRequest(ch::kEndSession, {}, &reply);
    if (r == sps::kOk) session_helper_->ReleaseReply();
    return r;
  });
}

uint32_t SpsReplyProxy::GetDatabaseInfo(const wchar* /*server*/, const wchar* account, const char* credential,
                                        uint32_t* number1, uint32_t* number2, wchar** text1, wchar** text2,
                                        wchar** hex) {
  return Guarded([&] {
    for (wchar** out : {text1, text2, hex})
      if (out) *out = nullptr;
    Hold hold(*this);
    // The helper lives on the stack with the caller's account, apart from the session helper, so
    // the call works without an open session and leaves a running one as it is.
    SpsHelperProcess helper(account, credential);
    ch::ReplyView reply;
    uint32_t r = helper.SendRequest(ch::kDatabaseInfo, {}, &reply);
    if (r == sps::kOk) {
      r = reply.Status();
      ch::DatabaseInfo info;
      if (r == sps::kOk && !ch::DecodeDatabaseInfo(reply, &info)) r = sps::kMissing;
      helper.ReleaseReply();
      if (r == sps::kOk) {
        static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
        wstr digits;
        digits.reserve(info.bytes.size() * 2);
        for (uint8_t b : info.bytes) {
          // High half first: the byte 0x3F becomes "3F", so the text has twice as many digits as
          // there are bytes.
          digits.push_back(kDigits[b >> 4]);
          digits.push_back(kDigits[b & 15]);
        }
        if (number1) *number1 = info.number1;
        if (number2) *number2 = info.number2;
        const std::pair<wchar**, const wstr*> outs[] = {{text1, &info.text1}, {text2, &info.text2}, {hex, &digits}};
        for (const auto& [out, value] : outs) {
          if (out && !(*out = DupText(*value))) r = sps::kNoChannelObject;
        }
        // The caller gets all the texts it asked for or none. A copy that succeeded before another
        // failed is freed and set to null, and free accepts null for those that were never made.
        if (r != sps::kOk) {
          for (wchar** out : {text1, text2, hex}) {
            if (out) {
              std::free(*out);
              *out = nullptr;
            }
          }
        }
      }
    }
    helper.Stop();
    return r;
  });
}

// ---- slots 13 to 19: queued restore work and item lists ------------------------------------------

uint32_t SpsReplyProxy::QueueItemA(const wchar* account, const char* credential, uint32_t number1,
                                   uint32_t number2, const wchar* server, const wchar* target, const wchar* text1,
                                   const wchar* text2, const wchar* hex) {
  // Does without Guarded because an exception here has to answer kNotReady and not 3048; the other
  // queueing slots answer kAbort in the same way.
  try {
    Hold hold(*this);
    PendingRestoreQueue* q = EnsureQueueLocked(account, credential);
    return q->SetDatabaseInfo(account, credential, number1, number2, server, target, text1, text2, hex);
  } catch (...) {
    return sps::kNotReady;
  }
}

uint32_t SpsReplyProxy::QueueItemList(const wchar* server, const wchar* list) {
  try {
    Hold hold(*this);
    return EnsureQueueLocked(nullptr, nullptr)->SetItemList(server, list);
  } catch (...) {
    return sps::kAbort;
  }
}

uint32_t SpsReplyProxy::GetItemList(const wchar* /*server*/, wchar** list) {
  return Guarded([&] {
    if (list) *list = nullptr;
    Hold hold(*this);
    if (!session_helper_) return sps::kNotReady;
    ch::ReplyView reply;
    uint32_t r = session_helper_->SendRequest(ch::kItemList, {}, &reply);
    if (r != sps::kOk) return r;
    std::vector<wstr> items;
    const bool read = ch::DecodeItemList(reply, &items);
    session_helper_->ReleaseReply();
    if (!read) return sps::kMissing;
    // An empty list answers 0 and leaves `list` null, so the caller must test the pointer as well
    // as the result.
    if (items.empty() || !list) return sps::kOk;
    // Items "a" and "b" become a, tab, b, tab, NUL, and DupText adds the second NUL. Each item is
    // followed by a tab, the last one too.
    wstr joined;
    for (const wstr& item : items) {
      joined += item;
      joined += u'\t';
    }
    joined.push_back(0);  // the two NULs that end the list
    if (!(*list = DupText(joined))) return sps::kNoChannelObject;
    return sps::kOk;
  });
}

uint32_t SpsReplyProxy::QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) {
  try {
    Hold hold(*this);
    return EnsureQueueLocked(nullptr, nullptr)->AddItemData(site, length, data);
  } catch (...) {
    return sps::kAbort;
  }
}

uint32_t SpsReplyProxy::GetItemData(const wchar* site, uint32_t* length, uint8_t** data) {
  return Guarded([&] {
    if (length) *length = 0;
    if (data) *data = nullptr;
    Hold hold(*this);
    if (!session_helper_) return sps::kNotReady;
    // The site goes into the request, and the reply's bytes are read in place in the view.
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kItemData);
    ch::BlockWriter(block.data(), block.size()).Text(ch::req12::kSite, ViewOf(site));
    ch::ReplyView reply;
    uint32_t r = session_helper_->SendRequest(ch::kItemData, block, &reply);
    if (r != sps::kOk) return r;
    r = reply.Status();
    std::span<const uint8_t> bytes;
    if (r == sps::kOk && !ch::DecodeItemData(reply, &bytes)) r = sps::kMissing;
    if (r == sps::kOk && data) {
      // `bytes` points into the shared view, so it is copied before ReleaseReply hands the view
      // back. An item without data gives a buffer that is not null and a length of 0. When the
      // copy fails, the length also stays 0.
      if (!(*data = DupBytes(bytes))) r = sps::kNoChannelObject;
    }
    if (r == sps::kOk && length) *length = static_cast<uint32_t>(bytes.size());
    session_helper_->ReleaseReply();
    return r;
  });
}

uint32_t SpsReplyProxy::QueueItemEntry(const wchar* site, const wchar* database_server, const wchar* database_name,
                                       uint32_t number1, uint32_t number2) {
  try {
    Hold hold(*this);
    // Unlike the other queueing slots, this one does not create a queue: an entry without one is
    // refused.
    if (!queue_) return sps::kAbort;
    return queue_->AddItemEntry(site, database_server, database_name, number1, number2);
  } catch (...) {
    return sps::kAbort;
  }
}

uint32_t SpsReplyProxy::GetItemCounts(const wchar* site, const wchar* database_server, const wchar* database_name,
                                      uint32_t* count1, uint32_t* count2) {
  return Guarded([&] {
    Hold hold(*this);
    EnsureQueueLocked(nullptr, nullptr);
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kItemCounts);
    ch::BlockWriter w(block.data(), block.size());
    w.Text(ch::req14::kSite, ViewOf(site));
    w.Text(ch::req14::kDbServer, ViewOf(database_server));
    w.Text(ch::req14::kDbName, ViewOf(database_name));
    ch::ReplyView reply;
    uint32_t r = session_helper_->SendRequest(ch::kItemCounts, block, &reply);
    if (r != sps::kOk) return r;
    r = reply.Status();
    // The counts are written only for a status of 0; otherwise the caller's variables keep their
    // old values.
    if (r == sps::kOk) {
      if (count1) *count1 = reply.U32Or0(ch::reply14::kCount1);
      if (count2) *count2 = reply.U32Or0(ch::reply14::kCount2);
    }
    session_helper_->ReleaseReply();
    return r;
  });
}

// ---- slots 20 to 23: transfers and completion ----------------------------------------------------

uint32_t SpsReplyProxy::BeginTransfer(int32_t code, const wchar* account, const char* credential,
                                      const wchar* object1, const wchar* object2, const wchar* full_semaphore,
                                      const wchar* empty_semaphore, const wchar* transfer_buffer,
                                      const wchar* status_buffer, SpsTransferHandle* transfer) {
  // No Hold is taken: everything used here belongs to this transfer, so a slow start does not
  // block the session slots or the watchdog.
  return Guarded([&] {
    if (!transfer) return sps::kMissing;
    *transfer = nullptr;
    // Backup and restore share the field layout of ch::req7 and differ only in the request code.
    std::vector<uint8_t> block = ch::NewRequestBlock(code);
    ch::BlockWriter w(block.data(), block.size());
    w.Text(ch::req7::kObject1, ViewOf(object1));
    w.Text(ch::req7::kObject2, ViewOf(object2));
    w.Text(ch::req7::kFullSemaphore, ViewOf(full_semaphore));
    w.Text(ch::req7::kEmptySemaphore, ViewOf(empty_semaphore));
    w.Text(ch::req7::kTransferBuffer, ViewOf(transfer_buffer));
    w.Text(ch::req7::kStatusBuffer, ViewOf(status_buffer));
    // A helper of the transfer's own, until EndTransfer.
    auto* helper = new SpsHelperProcess(account, credential);
    *transfer = helper;
    // The handle is stored before the exchange and stays valid when the exchange fails. A caller
    // must therefore pass it to EndTransfer after a failure too, or the helper object is never
    // deleted.
    return ExchangeForStatus(helper, code, block);
  });
}

uint32_t SpsReplyProxy::BeginBackup(const wchar* account, const char* credential, const wchar* object1,
                                    const wchar* object2, const wchar* full_semaphore, const wchar* empty_semaphore,
                                    const wchar* transfer_buffer, const wchar* status_buffer,
                                    SpsTransferHandle* transfer) {
  return BeginTransfer(ch::kBeginBackup, account, credential, object1, object2, full_semaphore, empty_semaphore,
                       transfer_buffer, status_buffer, transfer);
}

uint32_t SpsReplyProxy::BeginRestore(const wchar* account, const char* credential, const wchar* object1,
                                     const wchar* object2, const wchar* full_semaphore,
                                     const wchar* empty_semaphore, const wchar* transfer_buffer,
                                     const wchar* status_buffer, SpsTransferHandle* transfer) {
  return BeginTransfer(ch::kBeginRestore, account, credential, object1, object2, full_semaphore, empty_semaphore,
                       transfer_buffer, status_buffer, transfer);
}

uint32_t SpsReplyProxy::EndTransfer(SpsTransferHandle transfer) {
  return Guarded([&] {
    auto* helper = static_cast<SpsHelperProcess*>(transfer);
    if (!helper) return sps::kMissing;
    // The quit goes out even to a helper that stopped: sending starts it again,
    // so the helper's side always sees the transfer end.
    ch::ReplyView reply;
    const uint32_t r = helper->SendRequest(ch::kQuit, {}, &reply);
    // Stopping can take some seconds when the helper does not exit by itself. After the delete the
    // handle must not be used again.
    helper->Stop();
    delete helper;
    return r;
  });
}

uint32_t SpsReplyProxy::WaitForCompletion(const wchar* /*text1*/, const wchar* /*text2*/, const wchar* /*text3*/) {
  return Guarded([&] {
    Hold hold(*this);
    // The mutex is held for the whole wait, so the watchdog cannot tear the session down
    // underneath it; other slots that need the mutex wait as well.
    return SendOnSessionLocked(ch::kWaitForCompletion, {});
  });
}

// ---- slots 29 to 35: the item-level restore calls --------------------------------------------------

uint32_t SpsReplyProxy::ItemRequestLocked(const wchar* account, const char* credential,
                                          std::span<const uint8_t> block) {
  if (block.empty()) return sps::kMissing;  // its data does not fit the channel
  EnsureSessionHelperLocked(account, credential);
  // The code is read back from the block that NewRequestBlock was given it for, so the block and
  // the request cannot disagree.
  return SendOnSessionLocked(ch::BlockReader(block.data(), block.size()).Code(), block);
}

uint32_t SpsReplyProxy::Request27(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  uint32_t number1, uint32_t number2, uint32_t number3, const wchar* text1,
                                  const wchar* text2, const wchar* text3, const wchar* text4, const wchar* text5,
                                  const wchar* text6, const wchar* text7, const wchar* text8, const wchar* text9) {
  return Guarded([&] {
    using namespace ch::req27;
    // The block is built from the arguments alone, so the mutex is taken only afterwards, for the
    // exchange. Null texts are written as empty ones.
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest27);
    ch::BlockWriter w(block.data(), block.size());
    const std::pair<ch::TextField, const wchar*> texts[] = {{kText1, text1}, {kText2, text2}, {kText3, text3},
                                                            {kText4, text4}, {kText5, text5}, {kText6, text6},
                                                            {kText7, text7}, {kText8, text8}, {kText9, text9}};
    for (const auto& [field, t] : texts) w.Text(field, ViewOf(t));
    w.U32(kNumber1, number1);
    w.U32(kNumber2, number2);
    w.U32(kNumber3, number3);
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Request28(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, const wchar* text1, const wchar* text2, const wchar* text3,
                                  const wchar* text4, const wchar* text5) {
  return Guarded([&] {
    using namespace ch::req28;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest28);
    ch::BlockWriter w(block.data(), block.size());
    const std::pair<ch::TextField, const wchar*> texts[] = {
        {kText1, text1}, {kText2, text2}, {kText3, text3}, {kText4, text4}, {kText5, text5}};
    for (const auto& [field, t] : texts) w.Text(field, ViewOf(t));
    // Each number is paired with its own field offset, so the order of the writes has no effect on
    // the block.
    const std::pair<size_t, uint32_t> numbers[] = {
        {kNumber1, number1}, {kNumber2, number2}, {kNumber3, number3}, {kNumber4, number4}, {kNumber5, number5}};
    for (const auto& [field, n] : numbers) w.U32(field, n);
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

namespace {

// The fields that requests 29 and 30 share.
void WriteRequest29Fields(ch::BlockWriter& w, const uint32_t (&numbers)[5], const wchar* const (&texts)[4]) {
  using namespace ch::req29;
  // Request 30 begins with the same fields at the same places, so both are written through here.
  // The parameters are references to arrays of 5 and 4, which makes the compiler refuse a longer
  // list.
  w.U32(kNumber1, numbers[0]);
  w.U32(kNumber2, numbers[1]);
  w.U32(kNumber3, numbers[2]);
  w.U32(kNumber4, numbers[3]);
  w.U32(kNumber5, numbers[4]);
  const ch::TextField fields[4] = {kText1, kText2, kText3, kText4};
  for (int k = 0; k < 4; ++k) w.Text(fields[k], ViewOf(texts[k]));
}

std::span<const uint8_t> DataOf(uint32_t length, const uint8_t* data) {
  // A null pointer gives an empty span whatever the length says, matching the 0 that callers pass
  // to NewRequestBlock in that case.
  return data ? std::span<const uint8_t>(data, length) : std::span<const uint8_t>();
}

}  // namespace

uint32_t SpsReplyProxy::Request29(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, const wchar* text1, const wchar* text2, const wchar* text3,
                                  const wchar* text4) {
  return Guarded([&] {
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest29);
    ch::BlockWriter w(block.data(), block.size());
    WriteRequest29Fields(w, {number1, number2, number3, number4, number5}, {text1, text2, text3, text4});
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Request30(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, uint32_t number6, const wchar* text1, const wchar* text2,
                                  const wchar* text3, const wchar* text4, const wchar* text5, const wchar* text6,
                                  const wchar* text7, const wchar* text8, const wchar* text9, const wchar* text10,
                                  uint32_t length, const uint8_t* data) {
  return Guarded([&] {
    // With a null pointer a length of 500 counts as 0, so the block is not sized for bytes that
    // cannot be copied.
    const uint32_t n = data ? length : 0;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest30, n);
    // An empty block means that the data was too large for the channel. Nothing is written then,
    // and ItemRequestLocked turns it into kMissing.
    if (!block.empty()) {
      ch::BlockWriter w(block.data(), block.size());
      WriteRequest29Fields(w, {number1, number2, number3, number4, number5}, {text1, text2, text3, text4});
      using namespace ch::req30;
      const std::pair<ch::TextField, const wchar*> more[] = {{kText5, text5}, {kText6, text6}, {kText7, text7},
                                                             {kText8, text8}, {kText9, text9}, {kText10, text10}};
      for (const auto& [field, t] : more) w.Text(field, ViewOf(t));
      w.U32(ch::req30::kNumber6, number6);
      w.Bytes(ch::req30::kData, DataOf(n, data));
    }
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Request32(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                                  const wchar* text5, const wchar* text6, uint32_t length, const uint8_t* data) {
  return Guarded([&] {
    Hold hold(*this);
    // The mutex is taken before this test because the branch below reads and ends both shared
    // helpers. The key is compared without regard to case.
    if (text2 && text::EqualsI(text2, SpsHelperStopKey())) {
      // The caller is done with the helpers: each one that runs is told to
      // quit, then both end; nothing else is sent.
      for (SpsHelperProcess* helper : {session_helper_.get(), topology_helper_.get()}) {
        // A helper that was never started is passed over, because SendRequest would launch it just
        // to tell it to quit.
        if (!helper || !helper->IsStarted()) continue;
        ch::ReplyView reply;
        helper->SendRequest(ch::kQuit, {}, &reply);
      }
      // The queue survives but loses its helper; the next item request or CommitRestore makes a
      // new one.
      ReleaseSessionHelperLocked();
      topology_helper_.reset();
      return sps::kOk;
    }
    using namespace ch::req32;
    const uint32_t n = data ? length : 0;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest32, n);
    if (!block.empty()) {
      ch::BlockWriter w(block.data(), block.size());
      const std::pair<ch::TextField, const wchar*> texts[] = {{kText1, text1}, {kText2, text2}, {kText3, text3},
                                                              {kText4, text4}, {kText5, text5}, {kText6, text6}};
      for (const auto& [field, t] : texts) w.Text(field, ViewOf(t));
      w.Bytes(kData, DataOf(n, data));
    }
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Request33(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  const wchar* text1, const wchar* text2, uint32_t number1, uint32_t length,
                                  uint32_t number2, const uint8_t* data) {
  return Guarded([&] {
    using namespace ch::req33;
    // The data length is settled first because the block's size depends on it; the two numbers
    // have fixed places before any data is copied.
    const uint32_t n = data ? length : 0;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest33, n);
    if (!block.empty()) {
      ch::BlockWriter w(block.data(), block.size());
      w.Text(kText1, ViewOf(text1));
      w.Text(kText2, ViewOf(text2));
      w.U32(kNumber1, number1);
      w.U32(kNumber2, number2);
      w.Bytes(kData, DataOf(n, data));
    }
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Request31(uint32_t, const wchar*, const wchar* account, const char* credential,
                                  uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, uint32_t number6, uint32_t number7, uint32_t number8,
                                  uint32_t number9, uint32_t number10, const wchar* text1, const wchar* text2,
                                  const wchar* text3, uint32_t length, const uint8_t* data) {
  return Guarded([&] {
    using namespace ch::req31;
    const uint32_t n = data ? length : 0;
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest31, n);
    if (!block.empty()) {
      ch::BlockWriter w(block.data(), block.size());
      // Number 1 stands apart from the other nine only in the order of writing; each field goes to
      // the place its constant names.
      w.U32(kNumber1, number1);
      w.Text(kText1, ViewOf(text1));
      w.Text(kText2, ViewOf(text2));
      w.Text(kText3, ViewOf(text3));
      const std::pair<size_t, uint32_t> numbers[] = {
          {kNumber2, number2}, {kNumber3, number3}, {kNumber4, number4}, {kNumber5, number5}, {kNumber6, number6},
          {kNumber7, number7}, {kNumber8, number8}, {kNumber9, number9}, {kNumber10, number10}};
      for (const auto& [field, n] : numbers) w.U32(field, n);
      w.Bytes(kData, DataOf(n, data));
    }
    Hold hold(*this);
    return ItemRequestLocked(account, credential, block);
  });
}

uint32_t SpsReplyProxy::Ping() {
  // The store is atomic and needs no mutex, so a ping gets through while a long exchange holds it.
  // The watchdog looks only at whether the value has changed.
  last_ping_.store(platform::TickCount());
  return sps::kOk;
}

// ---- the watchdog ---------------------------------------------------------------------------

uint32_t SpsReplyProxy::WatchdogThread(SpsReplyProxy* proxy) {
  // An exception that left a thread's function would end the whole process.
  try {
    proxy->WatchdogLoop();
  } catch (...) {
  }
  return 0;
}

uint32_t SpsReplyProxy::WatchdogPeriod() {
  uint32_t timeout_ms;
  {
    Hold hold(*this);
    timeout_ms = lock_timeout_ms_;
  }
  // Half the lock's time-out: 600000 ms gives a round each 300000 ms. The registry path below
  // reaches the same with 30000 ms per minute, so 10 minutes is again 300000.
  if (timeout_ms != 0) return timeout_ms / 2;
  HKEY root = nullptr;
  std::optional<uint32_t> minutes;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductRoot(), 0, KEY_QUERY_VALUE, &root) == 0) {
    minutes = ReadU32(root, kLockTimeoutValue);
    RegCloseKey(root);
  }
  // A time-out of 0 minutes would spin the watchdog: it counts as unset.
  return minutes && *minutes != 0 ? Times(*minutes, 30000) : kDefaultWatchdogMs;
}

bool SpsReplyProxy::WaitForStop(uint32_t ms) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // The predicate is tested under stop_mutex_, so a stop set before the wait began is seen at once
  // and a spurious wake-up does not end it.
  return platform::WaitFor(stop_cv_, lock, ms, [this] { return stop_; });
}

void SpsReplyProxy::WatchdogLoop() {
  // Read once for the life of the thread; a time-out found by a later LockDatabase applies from
  // the next session's watchdog.
  const uint32_t period = WatchdogPeriod();
  uint32_t idle = 0;
  for (;;) {
    // Sampled before the wait, so a ping during the period shows up as a different value at its
    // end.
    const uint32_t ping = last_ping_.load();
    // Leaves without a teardown and with watchdog_running_ still true, which tells Shutdown to end
    // the farm session itself.
    if (WaitForStop(period)) return;
    LockProxy();
    {
      std::lock_guard<std::mutex> g(stop_mutex_);
      // Shutdown may have set the flag while this thread was waiting for the mutex, so it is
      // tested again before anything is torn down.
      if (stop_) {
        UnlockProxy();
        return;
      }
    }
    if (last_ping_.load() == ping) {
      // Idle periods must follow one another, as one ping sets the count back to 0. Reaching the
      // limit ends the session even when sessions are still counted, which covers an engine that
      // went away without closing them.
      if (++idle >= kWatchdogIdlePeriods) break;
    } else {
      idle = 0;
    }
    if (shutdown_pending_) {
      // Ending takes two rounds with no session: the first sets the mark, the second acts on it.
      // An OpenSession or CloseSession in between clears the mark and the count of rounds starts
      // over.
      if (session_count_ == 0) break;
    } else if (session_count_ == 0) {
      shutdown_pending_ = 1;  // the next period ends the session
    }
    UnlockProxy();
  }
  try {
    // Both breaks arrive here with the mutex still held, so no session can open between the
    // decision and the teardown.
    TeardownLocked();
  } catch (...) {
    // Without this a failed teardown would look like a running watchdog, and the next OpenSession
    // would not start a new one.
    watchdog_running_ = false;
  }
  UnlockProxy();
}

void SpsReplyProxy::TeardownLocked() {
  // The flush comes first because the queue sends through the session helper, which must still
  // have its session open.
  if (commit_requested_ && queue_) {
    queue_->Flush(list_.get(), true);
    cached_topology_.reset();  // the restore changed the farm
  }
  commit_requested_ = 0;
  if (option_flag_) {
    option_flag_ = false;
    SendOnSessionLocked(ch::kEndOption, {});
  }
  if (session_helper_) {
    // A changed configuration database needs a fresh begin request ahead of the closing end
    // request, unless CommitRestore has already sent that pair.
    if (config_changed_) {
      config_changed_ = false;
      std::vector<uint8_t> block = ch::NewRequestBlock(ch::kBeginSession);
      ch::BlockWriter(block.data(), block.size()).U32(ch::req2::kLevel, kCommitLockAge);
      SendOnSessionLocked(ch::kBeginSession, block);
    }
    SendOnSessionLocked(ch::kEndSession, {});
  }
  {
    std::lock_guard<std::mutex> g(lock_mutex_);
    // The database lock is given up only after the helper has been told to end its session, so
    // another job does not get in while the farm is still in use.
    UnlockLocked();
  }
  // The queue goes before the helper it points at.
  queue_.reset();
  ReleaseSessionHelperLocked();
  session_account_.reset();
  session_credential_.reset();
  shutdown_pending_ = 0;
  // Sessions may still be counted when missing pings led here. They are dropped, and with the
  // running flag cleared the next OpenSession is a first one that begins a new farm session.
  session_count_ = 0;
  watchdog_running_ = false;
  session_mode_.store(0);
}

// ---- the helper stop key ----------------------------------------------------------------------

wstr SpsHelperStopKey() {
  static constexpr wchar kShippedKey[] = u"SPDHQG*IEDBWFN*UHUAIYX";
  HKEY root = nullptr;
  wstr key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductRoot(), 0, KEY_QUERY_VALUE, &root) == 0) {
    std::vector<uint8_t> data(kLockValueBytes);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(data.size());
    // A value that is absent, not a string or too long for the buffer leaves `key` empty, and the
    // built-in text is used, just as for an empty value.
    if (RegQueryValueExW(root, kHelperStopKeyValue, nullptr, &type, data.data(), &size) == 0 && type == REG_SZ) {
      // Cut to the length the query reported, so that only bytes of the value are turned into
      // text.
      data.resize(size);
      key = TextOfBytes(data, data.size());
    }
    RegCloseKey(root);
  }
  return key.empty() ? wstr(kShippedKey) : key;
}
