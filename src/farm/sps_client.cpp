/*
 * Talks to a SharePoint farm through a request object from a library loaded at run time, and moves
 * bulk data over a channel shared with a helper. The usual path is Connect, which fills the
 * client's own component list from the farm's topology, then OpenDatabase, which finds or takes
 * the lock on the configuration database and may open a session. An open session is pinged by a
 * background thread that uses the same request object, so that thread has to end before the object
 * goes. Most other calls are thin wrappers that fold the request's failures into a few status
 * codes and copy its buffers into malloc memory. Transfers run separately through BeginTransfer,
 * the read and write calls and CloseDataChannel, with one open at a time.
 */
#include "farm/sps_client.h"

#include <cstdlib>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/status.h"
#include "farm/channel/database_info.h"
#include "farm/channel/helper_process.h"
#include "farm/channel/reply_proxy.h"
#include "farm/channel/sps_request.h"
#include "farm/sps2_init.h"
#include "platform/clock.h"
#include "platform/dynload.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

namespace sps = status::sps;

constexpr const char* kSource = "farm/sps_client.cpp";
constexpr char kRequestLibrary[] = "lorquin.dll";
constexpr size_t kHostPathMax = 260;
constexpr uint32_t kComputerNameChars = 257;
// 522 bytes are 261 UTF-16 units. A longer value makes the query fail, and QueryString then
// reports it as absent.
constexpr uint32_t kLockValueReadBytes = 522;
constexpr uint32_t kKeepAliveShortMs = 1000;
constexpr uint32_t kKeepAliveLongMs = 10000;
constexpr uint32_t kItemCountsBytes = 8;
// Live attributes under which a farm's shared services are not its own: bit
// 0, or bit 1 (it uses another farm's shared services).
constexpr uint32_t kNotOwnSharedServices = 0x1 | kCompAttrFederated;

// Guards g_library_dir, which applies to every client in the process.
std::mutex g_library_dir_mutex;
std::string g_library_dir;

wview View(const wchar* s) { return s ? wview(s) : wview(); }
std::optional<wstr> Copy(const wchar* s) { return s ? std::optional<wstr>(wstr(s)) : std::nullopt; }
// The pointer looks into the optional, so it holds only while that optional lives unchanged. An
// absent text becomes null, which keeps it distinct from an empty one.
const wchar* Ptr(const std::optional<wstr>& s) { return s ? s->c_str() : nullptr; }
const char* Ptr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

bool SameText(wview a, wview b) { return text::CompareI(a, b) == 0; }

wstr ComputerName() {
  wchar buffer[kComputerNameChars] = {};
  uint32_t size = kComputerNameChars;
  if (QDGetComputerName(buffer, &size) != 0) return wstr();
  buffer[kComputerNameChars - 1] = 0;
  return wstr(buffer);
}

// "server\rest" at its first backslash; "unknown db" names the value when
// there is none, the server being the whole text.
void SplitDatabase(wview name, wstr* server, wstr* value_name) {
  // Only the first backslash splits: "SQL1\INST\Config" gives server "SQL1" and value name
  // "INST\Config", while plain "SQL1" gives the server and the fixed unknown-database name.
  const size_t cut = name.find(u'\\');
  if (cut == wview::npos) {
    *server = wstr(name);
    *value_name = kUnknownDatabaseValue;
  } else {
    *server = wstr(name.substr(0, cut));
    *value_name = wstr(name.substr(cut + 1));
  }
}

// Reads a string value of at most kLockValueReadBytes bytes; empty when absent.
wstr QueryString(HKEY key, const wstr& name) {
  uint8_t buffer[kLockValueReadBytes + 2] = {};
  uint32_t size = kLockValueReadBytes;
  uint32_t type = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size) != 0) return wstr();
  if (type != REG_SZ && type != REG_EXPAND_SZ) return wstr();
  // An odd trailing byte is dropped by the division, so a size of 7 gives 3 units.
  wstr value(size / 2, u'\0');
  std::memcpy(value.data(), buffer, value.size() * 2);
  // Registry strings are usually stored with their terminator. Cutting at the first NUL keeps it
  // out of the value, which would otherwise compare unequal to a plain server name.
  const size_t nul = value.find(u'\0');
  if (nul != wstr::npos) value.resize(nul);
  return value;
}

// The attributes of the first component of `type` whose site is `site`.
uint32_t AttributesOf(FarmComponentList& list, const wchar* site, uint32_t type) {
  // 0 stands both for a component that was not found and for one without attributes;
  // CheckRestoreTopology treats the two alike.
  uint32_t attributes = 0;
  list.Visit([&](const FarmComponent& c) {
    if (c.type != type || !SameText(View(c.site), View(site))) return true;
    attributes = c.attributes;
    return false;
  });
  return attributes;
}

// The id of the first portal component of `site` that has one.
bool PortalIdOf(FarmComponentList& list, const wchar* site, wstr* id) {
  // Cleared first, so an empty id after the call means no match. The return value is the result of
  // Visit itself, which is why CheckRestoreTopology tests the id as well.
  id->clear();
  return list.Visit([&](const FarmComponent& c) {
    if (c.type != kCompPortalSite || !c.database_id || !*c.database_id || !SameText(View(c.site), View(site)))
      return true;
    *id = c.database_id;
    return false;
  });
}

}  // namespace

// Takes effect at the next load of the library; an empty directory brings back the folder of the
// host program.
void spsclient::testing::SetRequestLibraryDir(const std::string& directory) {
  std::lock_guard<std::mutex> g(g_library_dir_mutex);
  g_library_dir = directory;
}

// A false return can still leave a loaded module in `module`, when an entry point is missing. The
// caller owns it either way and has to free it.
bool LoadSpsRequestLibrary(void** module, GetSpsReqFn* get, DeleteSpsReqFn* del) {
  *module = nullptr;
  *get = nullptr;
  *del = nullptr;
  std::string folder;
  {
    // The folder is copied under the lock so that the load itself runs without holding it.
    std::lock_guard<std::mutex> g(g_library_dir_mutex);
    folder = g_library_dir;
  }
  if (folder.empty()) {
    const std::string host = platform::HostProgramPath();
    if (host.empty() || host.size() >= kHostPathMax) return false;
    const size_t cut = host.rfind('/');
    if (cut == std::string::npos) return false;
    // The root slash is kept: "/host" gives "/", where a plain cut would give an empty folder.
    folder = host.substr(0, cut == 0 ? 1 : cut);
  }
  *module = platform::LoadLibraryFrom(folder, kRequestLibrary);
  if (!*module) return false;
  *get = reinterpret_cast<GetSpsReqFn>(platform::GetProcAddress(*module, "GetSpsReq"));
  *del = reinterpret_cast<DeleteSpsReqFn>(platform::GetProcAddress(*module, "DeleteSpsReq"));
  return *get != nullptr && *del != nullptr;
}

// ---- life -------------------------------------------------------------------------

SpsClient::SpsClient(const wchar* servers, const wchar* owner, const wchar* account, const char* credential) {
  const wstr computer = ComputerName();
  wview list = View(servers);
  // Text from the closing parenthesis on is ignored, so "WEB1,WEB2)" reads as two names.
  if (const size_t end = list.find(u')'); end != wview::npos) list = list.substr(0, end);
  // The last name ends at the list's size, which moves `start` one past it and ends the loop. An
  // empty list makes one pass, whose empty name is skipped.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(u',', start);
    if (comma == wview::npos) comma = list.size();
    const wview name = list.substr(start, comma - start);
    if (!name.empty() && name.size() < kServerNameMax) {
      // This computer goes to the front, so it becomes server_ and is asked first: "WEB1,WEB2" on
      // WEB2 is kept as WEB2, WEB1. The match ignores case.
      if (!computer.empty() && SameText(name, computer))
        servers_.insert(servers_.begin(), wstr(name));
      else
        servers_.emplace_back(name);
    }
    start = comma + 1;
  }
  if (!servers_.empty()) server_ = servers_.front();
  account_ = Copy(account);
  if (credential) credential_ = std::string(credential);
  owner_ = Copy(owner);
}

// The order matters: the ping thread uses request_, so it is joined first, and the request's code
// lives in the library, so the request is deleted before the library is unloaded.
SpsClient::~SpsClient() {
  StopKeepAlive();
  CloseDataChannel();
  if (module_) {
    if (request_ && delete_request_) delete_request_(request_);
    request_ = nullptr;
    platform::FreeLibrary(module_);
    module_ = nullptr;
  }
}

uint32_t SpsClient::CreateRequest() {
  // Repeated calls keep the first request object.
  if (request_) return sps::kOk;
  void* module = nullptr;
  const bool loaded = LoadSpsRequestLibrary(&module, &get_request_, &delete_request_);
  // The module is kept even when the load counts as failed, so that the destructor can free it.
  // One left by an earlier failed try is released here.
  if (module) {
    if (module_) platform::FreeLibrary(module_);
    module_ = module;
  }
  if (!loaded) return sps::kNotReady;
  request_ = get_request_(Ptr(owner_));
  return request_ ? sps::kOk : sps::kNotReady;
}

// ---- topology, lock and session ------------------------------------------------------

uint32_t SpsClient::Connect(uint32_t refresh) {
  // Whatever kept the request from being made, the caller sees kNoServer, the code OpenDatabase
  // stops on.
  if (!request_ && CreateRequest() != sps::kOk) return sps::kNoServer;
  uint32_t answer = sps::kOk;
  wchar* topology = nullptr;
  for (const wstr& server : servers_) {
    if (!IsSharePointInstalled(server.c_str(), false)) {
      QD_Zprintf_2(kSource, 0, "ERROR: Could not connect to server %S", server.c_str());
      return sps::kNoServer;
    }
    answer = request_->GetFarmTopology(server.c_str(), refresh, Ptr(account_), Ptr(credential_), &topology);
    // The returned text ends the walk, not the answer code.
    if (topology) break;
  }
  // Without a topology the component list stays as it was, and the last server's answer is
  // returned.
  if (!topology) return answer;
  Parse(generation_, wview(topology));
  // The text was allocated by the request library, so it goes back through the request's
  // FreeBuffer and not through free.
  request_->FreeBuffer(topology);
  return answer;
}

std::optional<wstr> SpsClient::ReadLockValue(void* registry, const wstr& value_name) {
  HKEY machine = static_cast<HKEY>(registry);
  const wstr path = sps2::ProductKey(kVolatileKeyName);
  wstr value;
  HKEY key = nullptr;
  // The key is created when absent, and as volatile, so locks recorded in it do not outlive a
  // restart of that machine.
  if (RegCreateKeyExW(machine, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) == 0) {
    value = QueryString(key, value_name);
    RegCloseKey(key);
  }
  // The 32-bit view is read only when the native view has no value or an empty one.
  if (value.empty() && RegOpenKeyExW(machine, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) == 0) {
    value = QueryString(key, value_name);
    RegCloseKey(key);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

uint32_t SpsClient::OpenDatabase(uint32_t flags, uint32_t lock_age) {
  // The farm is contacted only while the configuration database is unknown. Connect's other
  // failures are not fatal here: they show below as a missing request or an empty name.
  if (ConfigDatabaseName().empty() && Connect(0) == sps::kNoServer) return sps::kNoServer;
  if (!request_) return sps::kNotReady;

  // Reopening locks through the server already chosen, with no database name, and opens the
  // session at once. It neither changes session_open_ nor starts the pings.
  if (flags & kOpenReopen) {
    wchar* holder = nullptr;
    uint32_t answer = request_->LockDatabase(Ptr(server_), nullptr, Ptr(owner_), &holder);
    if (answer == sps::kOk) answer = request_->OpenSession(Ptr(account_), Ptr(credential_), flags, lock_age);
    if (holder) request_->FreeBuffer(holder);
    return answer;
  }

  const wstr config = ConfigDatabaseName();
  // With no configuration database there is nothing to lock, so this is a success and no session
  // is opened.
  if (config.empty()) return sps::kOk;

  uint32_t answer = sps::kOk;
  // This branch leaves server_ as it is, while the other one finds the lock's holder anew.
  if (flags & kOpenSessionOnly) {
    Connect(0);
    wchar* holder = nullptr;
    answer = request_->LockDatabase(Ptr(server_), nullptr, Ptr(owner_), &holder);
    if (holder) request_->FreeBuffer(holder);
  } else {
    wstr db_server, value_name;
    SplitDatabase(config, &db_server, &value_name);
    // Cleared until the holder is known, so the failure returns below leave no server selected.
    server_.reset();
    HKEY machine = nullptr;
    // The lock values are kept in the registry of the database server, which may be another
    // machine.
    const LSTATUS connected = RegConnectRegistryW(db_server.c_str(), HKEY_LOCAL_MACHINE, &machine);
    if (connected != 0) {
      // A refused access is not logged, though it returns the same kMissing as other failures.
      if (connected != status::win::kAccessDenied)
        QD_Zprintf_2(kSource, 0, "sps cfg server connectto %S returned %x", db_server.c_str(),
                     static_cast<uint32_t>(connected));
      return sps::kMissing;
    }
    // A recorded holder narrows the loop to that one server; without a record the servers are
    // asked in list order.
    std::optional<wstr> value = ReadLockValue(machine, value_name);
    for (const wstr& server : servers_) {
      if (value && !SameText(*value, server)) continue;
      wchar* holder = nullptr;
      const uint32_t locked = request_->LockDatabase(server.c_str(), config.c_str(), Ptr(owner_), &holder);
      if (holder) {
        // A refusal that names the holder steers the rest of the loop. With WEB1, WEB2, WEB3 and
        // no record, WEB1 answering "WEB3" makes the loop skip WEB2 and ask WEB3.
        value = wstr(holder);
        request_->FreeBuffer(holder);
      }
      if (locked == sps::kOk) break;
    }
    // The registry has the last word: the value is read again after the lock attempts, and it
    // decides both server_ and the answer, whatever LockDatabase returned.
    value = ReadLockValue(machine, value_name);
    RegCloseKey(machine);
    if (value) {
      server_ = *value;
      answer = sps::kOk;
    } else {
      answer = sps::kNoLockHolder;
    }
  }

  // session_open_ keeps a second call from opening another session until Stop clears it.
  if (session_open_ == 0 && (flags & kOpenWantsSession)) {
    if (answer == sps::kOk) {
      // On a refusal session_open_ stays 0 and no ping thread is started, so a later call can try
      // again.
      if (request_->OpenSession(Ptr(account_), Ptr(credential_), flags, lock_age) != sps::kOk)
        return sps::kSessionRefused;
      session_open_ = 1;
    }
    StartKeepAlive();
  }
  return answer;
}

uint32_t SpsClient::Stop(uint32_t argument1, uint32_t argument2) {
  if (session_open_ && request_) request_->CloseSession(argument1, argument2);
  // Cleared even when there was no request to close the session with, so OpenDatabase can open a
  // new one.
  session_open_ = 0;
  StopKeepAlive();
  return sps::kOk;
}

// ---- keep-alive --------------------------------------------------------------------

bool SpsClient::KeepAliveRunning() const { return keep_alive_.joinable(); }

void SpsClient::StartKeepAlive() {
  if (keep_alive_.joinable()) return;  // one thread per client
  // Both flags are reset before the thread exists; a stop request left from the previous run would
  // end the new thread after its first sleep.
  keep_alive_stop_.store(0);
  {
    std::lock_guard<std::mutex> g(keep_alive_mutex_);
    keep_alive_done_ = false;
  }
  try {
    keep_alive_ = std::thread([this] {
      KeepAliveThread(this);
      // The flag is set under the mutex so that StopKeepAlive cannot miss the change between
      // testing it and starting to wait.
      std::lock_guard<std::mutex> g(keep_alive_mutex_);
      keep_alive_done_ = true;
      keep_alive_done_cv_.notify_all();
    });
  } catch (...) {  // no thread: the session lives without pings
    std::lock_guard<std::mutex> g(keep_alive_mutex_);
    keep_alive_done_ = true;
  }
}

void SpsClient::StopKeepAlive() {
  if (!keep_alive_.joinable()) return;
  // The thread looks at this flag only after a sleep, so stopping can take as long as one sleep,
  // plus a ping in progress.
  keep_alive_stop_.store(1);
  std::unique_lock<std::mutex> lock(keep_alive_mutex_);
  const bool ended = platform::WaitFor(keep_alive_done_cv_, lock, kKeepAliveStopWaitMs,
                                       [this] { return keep_alive_done_; });
  // The lock has to be released before the join: a thread that is still running needs this mutex
  // to set its done flag, and both sides would wait forever.
  lock.unlock();
  // A thread that outlived its wait still reads this client: it is waited for,
  // never left behind.
  if (!ended) QD_Zprintf_2(kSource, 0, "SPS keep-alive thread did not stop in time; waiting for it");
  keep_alive_.join();
}

// Splits a long wait into `count` sleeps of `ms` so that a stop is noticed between them. False
// means a stop was asked for.
bool SpsClient::SleepUnlessStopped(uint32_t count, uint32_t ms) {
  for (uint32_t k = 0; k < count; ++k) {
    platform::Sleep(ms);
    if (keep_alive_stop_.load() != 0) return false;
  }
  return true;
}

uint32_t SpsClient::KeepAliveThread(SpsClient* client) {
  if (client) client->KeepAliveLoop();
  return 0;
}

void SpsClient::KeepAliveLoop() {
  // The wait before the first ping uses the short sleep, so a client closed soon after opening
  // stops quickly; between pings the long sleep is used.
  if (!SleepUnlessStopped(kKeepAliveStartSleeps, kKeepAliveShortMs)) return;
  for (;;) {
    if (request_) request_->Ping();
    if (!SleepUnlessStopped(kKeepAlivePingSleeps, kKeepAliveLongMs)) return;
  }
}

// ---- the restore's topology check and the lock value ------------------------------------

uint32_t SpsClient::CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url,
                                         const wchar* component_site, uint32_t type) {
  // The saved topology is parsed into a list of its own, leaving the client's list as the picture
  // of the live farm.
  FarmComponentList saved;
  saved.Parse(saved.Generation(), View(saved_topology));

  // The portal ID is checked only when both sites are given. The ID comes from the saved farm
  // under `site_url` and is looked for in the live farm under sites other than `component_site`.
  if (component_site && *component_site && site_url && *site_url) {
    wstr id;
    if (PortalIdOf(saved, site_url, &id) && !id.empty() && IsPortalIdFree(id.c_str(), component_site) == 0) {
      QD_Zprintf_2(kSource, 0, "ERROR - the portal ID already exists and is in use by another URL.");
      return static_cast<uint32_t>(status::kPortalIdInUse);
    }
  }

  // `live` is from the client's list and `tape` from the saved one, for the same site and type, so
  // Connect has to have filled the client's list before.
  const uint32_t live = GetComponentAttributes(component_site, type);
  const uint32_t tape = AttributesOf(saved, component_site, type);
  // A live value of 0, whether the component is missing or bare, counts as having no shared
  // services of its own. With live 0 and a saved child portal the restore is refused; with live
  // attributes but neither of the two bits it passes whatever was saved.
  if (live == 0 || (live & kNotOwnSharedServices) != 0) {
    if ((live & kCompAttrFederated) && (type == kCompIndexDb || type == kCompWebstore || type == kCompSsoDb)) {
      const char* what = type == kCompIndexDb ? "indexdb" : type == kCompWebstore ? "WEBSTORE" : "SSO";
      QD_Zprintf_2(kSource, 0,
                   "ERROR - Don't restore %s in a federated farm (its a shared service ). live=%08x, tape=%08x", what,
                   live, tape);
      return static_cast<uint32_t>(status::kTopologyRefused);
    }
    if (tape & kCompAttrChildPortal) {
      QD_Zprintf_2(kSource, 0,
                   "ERROR - Cannot restore a child portal to a farm without Shared Services configured. live = %08x, "
                   "tape= %08x",
                   live, tape);
      return static_cast<uint32_t>(status::kTopologyRefused);
    }
  }
  return sps::kOk;
}

uint32_t SpsClient::RemoveLock(const wchar* server, const wchar* database) {
  HKEY key = nullptr;
  // Works on the local registry only, and opens the key without creating it: no key means no lock
  // to remove, answered with kNotReady like a missing value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductKey(kVolatileKeyName).c_str(), 0, KEY_READ | KEY_WRITE, &key) != 0)
    return sps::kNotReady;
  const wstr name = wstr(View(server)) + u"\\" + wstr(View(database));
  const LSTATUS deleted = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  return deleted == 0 ? sps::kOk : sps::kNotReady;
}

// ---- queries of the client's components -------------------------------------------------

uint32_t SpsClient::GetComponentAttributes(const wchar* site, uint32_t type) {
  return AttributesOf(*this, site, type);
}

uint32_t SpsClient::GetPortalId(const wchar* site, wstr* id) {
  return PortalIdOf(*this, site, id) ? sps::kOk : static_cast<uint32_t>(kFarmListFailed);
}

uint32_t SpsClient::IsPortalIdFree(const wchar* id, const wchar* site) {
  bool free = true;
  const bool looked = Visit([&](const FarmComponent& c) {
    // An ID held by `site` itself is no conflict, so a portal can be restored over itself.
    if (c.type == kCompPortalSite && c.database_id && SameText(View(c.database_id), View(id)) &&
        !SameText(View(c.site), View(site))) {
      free = false;
      return false;
    }
    return true;
  });
  // A list that could not be walked counts as not free, so the doubt blocks the restore.
  return looked && free ? 1 : 0;
}

uint32_t SpsClient::GetFirstServer(std::optional<wstr>* server) const {
  *server = server_;
  // The server can be absent, as after a failed OpenDatabase, and the answer is kOk all the same.
  return sps::kOk;
}

bool SpsClient::IsServerInList(const wchar* name) const {
  // A null name asks about this computer. If its name cannot be read, the empty text matches
  // nothing, since the constructor keeps no empty names.
  const wstr wanted = name ? wstr(name) : ComputerName();
  for (const wstr& s : servers_) {
    if (SameText(s, wanted)) return true;
  }
  return false;
}

// ---- request wrappers -------------------------------------------------------------------

uint32_t SpsClient::Request4(const wchar* site) {
  if (!request_) return sps::kNotReady;
  // The request's own answer is not passed on; kOk means only that there was a request object to
  // ask.
  request_->Request4(site);
  return sps::kOk;
}

uint32_t SpsClient::UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                    const wchar* database, uint32_t type, uint32_t attributes) {
  // A client that knows no configuration database has no farm to update, which counts as success.
  if (ConfigDatabaseName().empty()) return sps::kOk;
  if (!request_) return sps::kNotReady;
  return request_->UpdateComponent(server, site, virtual_server, database, type, attributes) == sps::kOk
             ? sps::kOk
             : sps::kNotReady;
}

uint32_t SpsClient::CommitRestore() {
  if (!request_) return sps::kNotReady;
  wchar* holder = nullptr;
  // The lock is requested again before the commit, but its answer is not examined: the commit's
  // result alone decides. The holder text still has to be freed.
  request_->LockDatabase(Ptr(server_), nullptr, Ptr(owner_), &holder);
  if (holder) request_->FreeBuffer(holder);
  const uint32_t r = request_->CommitRestore();
  if (r != sps::kOk) {
    QD_Zprintf_2(kSource, 0, "SPS commit restore failed with %x", r);
    return sps::kNotReady;
  }
  return sps::kOk;
}

uint32_t SpsClient::QueueItemA(const wchar* server, const wchar* database, uint32_t size, const uint8_t* record) {
  if (!request_) return sps::kNotReady;
  DatabaseInfoFields f;
  // The record is decoded and checked against its size before any of it reaches the request.
  if (DecodeDatabaseInfo(record, size, &f) != sps::kOk) {
    QD_Zprintf_2(kSource, 0, "SPS database information record refused: it does not hold its own lengths");
    return sps::kMissing;
  }
  const wstr target = wstr(View(server)) + u"\\" + wstr(View(database));
  return request_->QueueItemA(Ptr(account_), Ptr(credential_), f.number1, f.number2, Ptr(server_), target.c_str(),
                              Ptr(f.text1), Ptr(f.text2), Ptr(f.hex)) == sps::kOk
             ? sps::kOk
             : sps::kNotReady;
}

uint32_t SpsClient::GetItemList(const wchar* server, wchar** list, uint32_t* size) {
  *list = nullptr;
  if (size) *size = 0;
  if (!request_) return sps::kNotReady;
  wchar* returned = nullptr;
  if (request_->GetItemList(server, &returned) != sps::kOk) {
    if (returned) request_->FreeBuffer(returned);
    return sps::kNotReady;
  }
  // No list is a success with a null pointer and size 0, which the caller has to tell apart from
  // an empty list.
  if (!returned) return sps::kOk;
  // NUL-terminated strings up to an empty one, with the closing NUL.
  size_t units = 0;
  while (returned[units] != 0) units += std::char_traits<wchar>::length(returned + units) + 1;
  // Counts the list's closing NUL: "A", "BC" take 2 + 3 units, and this one makes 6, so 12 bytes
  // are copied.
  ++units;
  // The copy lets the request's buffer be freed here; the caller owns the copy and releases it
  // with free.
  auto* copy = static_cast<wchar*>(std::malloc(units * sizeof(wchar)));
  if (copy) std::memcpy(copy, returned, units * sizeof(wchar));
  request_->FreeBuffer(returned);
  if (!copy) return sps::kNoChannelObject;
  *list = copy;
  if (size) *size = static_cast<uint32_t>(units * sizeof(wchar));
  return sps::kOk;
}

uint32_t SpsClient::QueueItemList(const wchar* server, const wchar* list, uint32_t size) {
  if (!request_) return sps::kNotReady;
  // The list comes from a backup stream: it is handed on only when it ends
  // within its size.
  const size_t units = size / sizeof(wchar);
  if (!list || units == 0 || std::char_traits<wchar>::find(list, units, u'\0') == nullptr) return sps::kMissing;
  return request_->QueueItemList(server, list) == sps::kOk ? sps::kOk : sps::kNotReady;
}

uint32_t SpsClient::GetItemData(const wchar* site, uint32_t* length, uint8_t** data) {
  *length = 0;
  *data = nullptr;
  if (!request_) return sps::kNotReady;
  uint32_t returned_length = 0;
  uint8_t* returned = nullptr;
  const uint32_t r = request_->GetItemData(site, &returned_length, &returned);
  if (r != sps::kOk) {
    if (returned) request_->FreeBuffer(returned);
    return sps::kNotReady;
  }
  // At least one byte is requested, because malloc(0) may return null and empty data would then
  // look like a lack of memory.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(returned_length ? returned_length : 1));
  if (copy && returned_length) std::memcpy(copy, returned, returned_length);
  if (returned) request_->FreeBuffer(returned);
  if (!copy) return sps::kNoChannelObject;
  *length = returned_length;
  *data = copy;
  return sps::kOk;
}

uint32_t SpsClient::QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) {
  if (!request_) return sps::kNotReady;
  // Null data is accepted only with length 0.
  if (length > 0 && !data) return sps::kMissing;
  return request_->QueueItemB(site, length, data) == sps::kOk ? sps::kOk : sps::kNotReady;
}

uint32_t SpsClient::GetItemCounts(const wchar* site, const wchar* server, const wchar* database, uint32_t* size,
                                  uint8_t** block) {
  *size = 0;
  *block = nullptr;
  if (!request_) return sps::kNotReady;
  uint32_t counts[2] = {0, 0};
  if (request_->GetItemCounts(site, server, database, &counts[0], &counts[1]) != sps::kOk) return sps::kNotReady;
  auto* b = static_cast<uint8_t*>(std::malloc(kItemCountsBytes));
  if (!b) return sps::kNoChannelObject;
  // The block is the two counts in order, 8 bytes in the machine's byte order; QueueItemEntry
  // reads the same layout back.
  std::memcpy(b, counts, kItemCountsBytes);
  *block = b;
  *size = kItemCountsBytes;
  return sps::kOk;
}

uint32_t SpsClient::QueueItemEntry(const wchar* site, const wchar* server, const wchar* database, uint32_t size,
                                   const uint8_t* block) {
  if (!request_) return sps::kNotReady;
  // The block comes from a backup stream: two u32, or nothing is queued.
  if (!block || size < kItemCountsBytes) return sps::kMissing;
  uint32_t counts[2];
  // Copied instead of read through a cast, since the block may not be aligned for u32. Bytes
  // beyond the first 8 are ignored.
  std::memcpy(counts, block, kItemCountsBytes);
  return request_->QueueItemEntry(site, server, database, counts[0], counts[1]) == sps::kOk ? sps::kOk
                                                                                            : sps::kNotReady;
}

uint32_t SpsClient::WaitForCompletion(const wchar* text1, const wchar* text2, const wchar* text3) {
  if (!request_) return sps::kNotReady;
  request_->WaitForCompletion(text1, text2, text3);
  return sps::kOk;
}

uint32_t SpsClient::GetDatabaseInfo(uint32_t* size, uint8_t** record) {
  *size = 0;
  *record = nullptr;
  if (!request_) return sps::kNotReady;
  // Takes the head of the server list and not server_, which OpenDatabase may have cleared or set
  // to the lock's holder.
  const std::optional<wstr> first = servers_.empty() ? std::nullopt : std::optional<wstr>(servers_.front());
  DatabaseInfoFields f;
  wchar* texts[3] = {nullptr, nullptr, nullptr};
  const uint32_t r = request_->GetDatabaseInfo(Ptr(first), Ptr(account_), Ptr(credential_), &f.number1, &f.number2,
                                               &texts[0], &texts[1], &texts[2]);
  // The texts are copied before the loop below frees them. That loop runs on failure too, so texts
  // returned along with an error are not leaked.
  if (r == sps::kOk) {
    f.text1 = Copy(texts[0]);
    f.text2 = Copy(texts[1]);
    f.hex = Copy(texts[2]);
  }
  for (wchar* t : texts) {
    if (t) request_->FreeBuffer(t);
  }
  if (r != sps::kOk) return sps::kNotReady;
  const uint32_t built = EncodeDatabaseInfo(f, record, size);
  if (built != sps::kOk)
    QD_Zprintf_2(kSource, 0, "SPS database information too long for its record: a text passes 65,535 bytes");
  return built;
}

// ---- the bulk-data channel -----------------------------------------------------------------

uint32_t SpsClient::CreateDataChannel() {
  // Remembered because a failed channel is reported as kNoChannelObject only when the proxy was
  // there before this call, and as kMissing otherwise.
  const bool had_proxy = proxy_ != nullptr;
  const bool made = channel_.Create();
  if (!proxy_) proxy_ = SpsReplyProxy::Instance();
  if (!proxy_) return sps::kMissing;
  if (!made) return had_proxy ? sps::kNoChannelObject : sps::kMissing;
  return sps::kOk;
}

uint32_t SpsClient::BeginTransfer(bool backup, const wchar* object1, const wchar* object2) {
  // An unfinished transfer is ended first; its handle would otherwise be overwritten and could no
  // longer be ended.
  if (channel_.IsOpen() || transfer_handle_) CloseDataChannel();  // one transfer at a time
  uint32_t r = CreateDataChannel();
  if (r == sps::kOk) {
    // The helper is given the names of the channel's semaphores and blocks so that both sides use
    // the same ones; the channel therefore has to be created before the transfer begins.
    const DataChannelNames& n = channel_.Names();
    r = backup ? proxy_->BeginBackup(Ptr(account_), Ptr(credential_), object1, object2, n.full_semaphore.c_str(),
                                     n.empty_semaphore.c_str(), n.transfer_block.c_str(), n.status_block.c_str(),
                                     &transfer_handle_)
               : proxy_->BeginRestore(Ptr(account_), Ptr(credential_), object1, object2, n.full_semaphore.c_str(),
                                      n.empty_semaphore.c_str(), n.transfer_block.c_str(), n.status_block.c_str(),
                                      &transfer_handle_);
  }
  if (r == sps::kOk) return sps::kOk;
  // A half-made channel is closed, so the next attempt starts afresh. The caller sees kMissing for
  // every failure here.
  CloseDataChannel();
  return sps::kMissing;
}

uint32_t SpsClient::BeginBackup(const wchar* object1, const wchar* object2) {
  return BeginTransfer(true, object1, object2);
}

uint32_t SpsClient::BeginRestore(const wchar* object1, const wchar* object2) {
  return BeginTransfer(false, object1, object2);
}

uint32_t SpsClient::ReadData(uint8_t* buffer, uint32_t* length) { return channel_.Read(buffer, length); }

// `more` says that further bytes of the same stream follow this part.
uint32_t SpsClient::WriteData(const uint8_t* buffer, uint32_t length, bool more) {
  return channel_.Write(buffer, length, more);
}

uint32_t SpsClient::SetTransferStatus(uint32_t status) {
  channel_.SetStatus(status);
  return sps::kOk;
}

void SpsClient::CloseDataChannel() {
  // The transfer is ended before the channel under it is closed. Clearing the handle keeps a
  // second call, such as the destructor's, from ending it twice; the proxy is kept for the next
  // transfer.
  if (proxy_ && transfer_handle_) {
    proxy_->EndTransfer(transfer_handle_);
    transfer_handle_ = nullptr;
  }
  channel_.Close();
}
