#pragma once
// The session client: the plug-in's handle on one farm for one attached
// resource. It knows the farm's servers, loads the request library and
// creates its request object, reads the farm's topology into itself (its
// FarmComponentList base), locks the farm's configuration database and opens
// a session for the job, keeps that session alive with a thread of its own,
// checks a backup's topology against the live farm before a restore, wraps
// the item-level requests of the object streams, and owns the bulk-data
// channel (data_channel.h) of an index database's transfer.
//
// Every operation answers a u32 channel status (status::sps) unless stated.
// The account (domain\user) and the credential (the job's stored, enciphered
// text) are handed on unchanged and never logged.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wtext.h"
#include "farm/channel/data_channel.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/sps_request.h"

class SpsReplyProxy;

// The request library: "lorquin.dll" from the folder of the host program,
// loaded by absolute path (never when that path cannot be read or has 260
// characters or more), and its two exports looked up by name. True only when
// both exist; the module is handed out whenever it was loaded.
bool LoadSpsRequestLibrary(void** module, GetSpsReqFn* get, DeleteSpsReqFn* del);

namespace spsclient::testing {
// Loads the request library from `directory` instead ("" for the host
// program's folder again), for tests that use a scripted variant.
void SetRequestLibraryDir(const std::string& directory);
}  // namespace spsclient::testing

// Open flags of OpenDatabase.
constexpr uint32_t kOpenBackup = 0x2;
constexpr uint32_t kOpenRestore = 0x4;
constexpr uint32_t kOpenSessionOnly = 0x10;  // lock under the current server, no lock search
constexpr uint32_t kOpenReopen = 0x20;
constexpr uint32_t kOpenWantsSession = kOpenBackup | kOpenRestore | kOpenSessionOnly;

// Keep-alive timing, in protocol milliseconds (scaled in tests).
constexpr uint32_t kKeepAliveStartSleeps = 61;  // of a second each, before the first ping
constexpr uint32_t kKeepAlivePingSleeps = 7;    // of ten seconds each, between pings
constexpr uint32_t kKeepAliveStopWaitMs = 120000;

constexpr size_t kServerNameMax = 260;  // a server name of the list is shorter

class SpsClient : public FarmComponentList {
 public:
  // `servers`: names separated by commas, the list ending at the first ")"
  // or the text's end; this computer's name goes first. Every argument may
  // be null.
  SpsClient(const wchar* servers, const wchar* owner, const wchar* account, const char* credential);
  ~SpsClient() override;

  uint32_t CreateRequest();
  uint32_t Connect(uint32_t refresh);
  uint32_t OpenDatabase(uint32_t flags, uint32_t lock_age);
  uint32_t Stop(uint32_t argument1, uint32_t argument2);
  uint32_t CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url, const wchar* component_site,
                                uint32_t component_type);
  uint32_t RemoveLock(const wchar* server, const wchar* database);

  // Queries of the client's own components (list semaphore, 60 s).
  uint32_t GetComponentAttributes(const wchar* site, uint32_t type);
  uint32_t GetPortalId(const wchar* site, wstr* id);
  uint32_t IsPortalIdFree(const wchar* id, const wchar* site);
  uint32_t GetFirstServer(std::optional<wstr>* server) const;
  bool IsServerInList(const wchar* name) const;

  // Request wrappers; a failing slot answers 3040.
  uint32_t Request4(const wchar* site);
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                           const wchar* database, uint32_t type, uint32_t attributes);
  uint32_t CommitRestore();
  uint32_t QueueItemA(const wchar* server, const wchar* database, uint32_t size, const uint8_t* record);
  uint32_t GetItemList(const wchar* server, wchar** list, uint32_t* size);
  uint32_t QueueItemList(const wchar* server, const wchar* list, uint32_t size);
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data);
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data);
  uint32_t GetItemCounts(const wchar* site, const wchar* server, const wchar* database, uint32_t* size,
                         uint8_t** block);
  uint32_t QueueItemEntry(const wchar* site, const wchar* server, const wchar* database, uint32_t size,
                          const uint8_t* block);
  uint32_t WaitForCompletion(const wchar* text1, const wchar* text2, const wchar* text3);
  // The record is allocated with malloc; the caller frees it.
  uint32_t GetDatabaseInfo(uint32_t* size, uint8_t** record);

  // The bulk-data channel of an index database's transfer.
  uint32_t CreateDataChannel();
  uint32_t BeginBackup(const wchar* object1, const wchar* object2);
  uint32_t BeginRestore(const wchar* object1, const wchar* object2);
  uint32_t ReadData(uint8_t* buffer, uint32_t* length);
  // With `more`, further bytes follow: the channel sends full blocks only
  // until the call without it.
  uint32_t WriteData(const uint8_t* buffer, uint32_t length, bool more = false);
  uint32_t SetTransferStatus(uint32_t status);
  void CloseDataChannel();

  // The keep-alive thread's entry: runs the client's KeepAliveLoop.
  static uint32_t KeepAliveThread(SpsClient* client);

  const std::vector<wstr>& Servers() const { return servers_; }
  const std::optional<wstr>& Server() const { return server_; }
  bool SessionOpen() const { return session_open_ != 0; }
  bool KeepAliveRunning() const;
  SpsRequest* Request() const { return request_; }
  const SpsDataChannel& DataChannel() const { return channel_; }

 private:
  uint32_t BeginTransfer(bool backup, const wchar* object1, const wchar* object2);
  std::optional<wstr> ReadLockValue(void* registry, const wstr& value_name);
  void StartKeepAlive();
  void StopKeepAlive();
  void KeepAliveLoop();
  // Sleeps `count` times `ms`; false as soon as the stop flag is set after a sleep.
  bool SleepUnlessStopped(uint32_t count, uint32_t ms);

  std::optional<wstr> server_;
  std::optional<wstr> owner_;
  SpsTransferHandle transfer_handle_ = nullptr;
  uint32_t session_open_ = 0;
  std::optional<wstr> account_;
  std::optional<std::string> credential_;
  std::vector<wstr> servers_;
  SpsRequest* request_ = nullptr;
  uint32_t generation_ = 0;

  std::thread keep_alive_;
  std::atomic<uint32_t> keep_alive_stop_{0};
  std::mutex keep_alive_mutex_;
  std::condition_variable keep_alive_done_cv_;
  bool keep_alive_done_ = true;

  SpsDataChannel channel_;

  void* module_ = nullptr;
  GetSpsReqFn get_request_ = nullptr;
  DeleteSpsReqFn delete_request_ = nullptr;
  SpsReplyProxy* proxy_ = nullptr;
};
