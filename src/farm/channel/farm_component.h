#pragma once
// The farm's component list and its topology text.
//
// A farm is described as a list of components (servers, the configuration
// database, portal-site databases, team, index, single-sign-on and WEBSTORE
// databases, the job server). The helper process reports it as topology text;
// backups carry the same text. The list keeps the records in arrival order
// under a semaphore and a generation counter, so that a refresh (Clear, then
// Parse with the generation Clear handed out) never mixes with another one.
//
// Topology text: UTF-16 fields "KEY=value" each ended by one TAB (the last
// field too), a record opened by "TYPE=":
//
//   TYPE=00000005<TAB>SERV=SQL1\INST<TAB>DBN=Config<TAB>TYPE=00000000<TAB>...
//
//   key     value                               written
//   TYPE=   type, 8 upper-case hex digits       always, opens a record
//   ATTR=   attributes, 8 upper-case hex digits when not 0
//   SERV=   server                              when not empty
//   V_SER=  virtual server                      when not empty
//   SITE=   site                                when not empty
//   DBN=    database name                       when not empty
//   DBID=   database id                         when present and not empty
//
// The text comes from outside (the helper, backups): the reader takes a
// bounded span, refuses a text without its terminator and any value of
// kTopologyValueMax + 1 characters or more.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/wtext.h"

// Component types.
constexpr uint32_t kCompServer = 0;
constexpr uint32_t kCompPortalSite = 2;      // site: portal URL, database id: portal id
constexpr uint32_t kCompUserProfileDb = 3;
constexpr uint32_t kCompServicesDb = 4;
constexpr uint32_t kCompConfigDb = 5;
constexpr uint32_t kCompIndexDb = 6;
constexpr uint32_t kCompWebstore = 7;
constexpr uint32_t kCompSsoDb = 8;
constexpr uint32_t kCompTeamDb = 9;
constexpr uint32_t kCompJobServer = 10;
constexpr uint32_t kCompTypeNone = 0xFFFFFFFF;  // the reader's "no record open"

// Attribute bits. Only kCompAttrExcluded is interpreted by the list.
constexpr uint32_t kCompAttrFederated = 0x2;    // uses another farm's shared services
constexpr uint32_t kCompAttrChildPortal = 0x8;
constexpr uint32_t kCompAttrExcluded = 0x8000;  // never written, never read in

// The list's answers.
constexpr int32_t kFarmListOk = 0;
constexpr int32_t kFarmListFailed = 5;     // semaphore not taken in time, no memory, bad text
constexpr int32_t kFarmListNoMemory = 8;   // the writer could not grow its buffer
constexpr int32_t kFarmListStale = -2;     // the caller's generation is not the list's

constexpr uint32_t kFarmListWaitMs = 60000;  // every wait on the list's semaphore
constexpr size_t kTopologyValueMax = 259;    // longest value the reader accepts
constexpr size_t kTopologyGrowStep = 32768;  // the writer's buffer grows in these bytes

// One component: one zero-filled block holding this header and then the texts
// (server, virtual server, site, database name, database id), each with its
// terminator. Only the database id of a portal may be written over in place
// (SetPortalId, never longer than the stored one); released with its block.
struct FarmComponent {
  uint32_t type;
  uint32_t attributes;
  const wchar* server;
  const wchar* virtual_server;
  const wchar* site;
  const wchar* database_name;
  const wchar* database_id;  // null when the creator gave none
  uint32_t id;               // 100 for the first record, then one more each
  FarmComponent* next;
};

// A binary semaphore (initial and maximum count 1) with timed waits through
// the scaled clock. Tests can make the next waits fail at once.
class FarmListSemaphore {
 public:
  // Takes the semaphore within the protocol duration `ms`; false on time-out.
  bool Wait(uint32_t ms);
  void Release();
  // For tests: the next `count` waits fail at once, as a time-out would.
  void FailNextWaits(uint32_t count) { fail_waits_.store(count); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool taken_ = false;
  std::atomic<uint32_t> fail_waits_{0};
};

// A copy of one component made by a walk step (FarmComponentList::CopyNext):
// texts of at most kTopologyValueMax characters, terminated.
struct FarmComponentCopy {
  uint32_t type = 0;
  uint32_t attributes = 0;
  uint32_t id = 0;
  wchar server[kTopologyValueMax + 1] = {};
  wchar virtual_server[kTopologyValueMax + 1] = {};
  wchar site[kTopologyValueMax + 1] = {};
  wchar database_name[kTopologyValueMax + 1] = {};
};

// How a walk step ended.
enum class FarmWalk {
  kCopied,             // `out` holds the next component
  kEnd,                // no component follows
  kTimedOut,           // the semaphore was not taken within 60 s
  kGenerationChanged,  // the list was cleared since the walk began
  kTextTooLong,        // a text of the component does not fit its 260-character buffer
};

class FarmComponentList {
 public:
  FarmComponentList();
  virtual ~FarmComponentList();
  FarmComponentList(const FarmComponentList&) = delete;
  FarmComponentList& operator=(const FarmComponentList&) = delete;

  // Appends one component under the caller's generation. Null texts are
  // taken as empty; `database_id` null means none. 0, kFarmListStale (nothing
  // added), kFarmListFailed (semaphore or memory; nothing added).
  int32_t AddComponent(uint32_t generation, uint32_t type, uint32_t attributes, const wchar* server,
                       const wchar* virtual_server, const wchar* site, const wchar* database_name,
                       const wchar* database_id);

  // Releases every record and the configuration database name, resets the
  // cursor and hands out the new generation. 0 or kFarmListFailed (unchanged).
  int32_t Clear(uint32_t* generation = nullptr);

  // Appends the records of a topology text under the caller's generation (the
  // list is not cleared first). The text is at most `capacity` units and must
  // hold its terminating NUL within them; a null text reads as empty.
  // Answers 0, the first failed AddComponent (the reader stops there), or
  // kFarmListFailed for a value of 260 characters or more or a text without
  // its terminator. Records added before a failure stay.
  int32_t Parse(uint32_t generation, const wchar* text, size_t capacity);
  // The same for a text whose end is the view's end (or its first NUL).
  int32_t Parse(uint32_t generation, wview text);

  // Writes every record but the excluded ones as topology text into a buffer
  // allocated with calloc and grown with realloc; the caller frees it. An
  // empty list gives no buffer (*out null) and 0. 0, kFarmListFailed
  // (semaphore) or kFarmListNoMemory; on failure *out is null.
  int32_t Serialize(wchar** out);

  // Lookups, case-insensitive. When the semaphore cannot be taken within 60 s
  // they answer false ("not found") and set *wait_failed, so a caller can tell
  // a failure from an absence; they never answer "found" without looking.
  //
  // True when the first component whose site equals `site` has a type other
  // than 9 and 11.
  bool FindComponent(const wchar* site, bool* wait_failed = nullptr);
  // True when a component has the server and database and its site equals
  // `site` (an empty or absent site matches a component without site).
  bool FindComponentSite(const wchar* site, const wchar* server, const wchar* database,
                         bool* wait_failed = nullptr);
  // True when a component has the server and database and either both sites
  // are empty, or its site is not empty and differs from `site`; in the second
  // case *other_site receives the component's site (owned by the list).
  bool FindComponentOtherSite(const wchar* site, const wchar* server, const wchar* database,
                              const wchar** other_site, bool* wait_failed = nullptr);

  // Operations of the restore queue's portal-site flush; site comparisons
  // ignore case.
  //
  // Removes and releases every index-database component (type 6) of the site;
  // the cursor of a walk moves back to the record before a removed one. 0, or
  // kFarmListFailed (nothing removed) when the semaphore is not taken in 60 s.
  int32_t RemoveIndexComponents(const wchar* site);
  // Server and database name of the first portal (type 2), user-profile
  // (type 3) or services (type 4) component of the site; the outputs are left
  // untouched when there is none; `found` (may be null) says which. 0, or
  // kFarmListFailed on a semaphore time-out.
  int32_t GetPortalDatabase(const wchar* site, wstr* server, wstr* database, bool* found = nullptr);
  int32_t GetProfileDatabase(const wchar* site, wstr* server, wstr* database, bool* found = nullptr);
  int32_t GetServicesDatabase(const wchar* site, wstr* server, wstr* database, bool* found = nullptr);
  // Writes `id` over the database id of the first portal component of the
  // site that has one, when the stored id is at least as long. 0, or
  // kFarmListFailed on a semaphore time-out.
  int32_t SetPortalId(const wchar* site, const wchar* id);
  // The database id of the first portal component of the site that has one
  // (empty when none). 0, or kFarmListFailed on a semaphore time-out.
  int32_t GetPortalId(const wchar* site, wstr* id);

  // One step of a walk that leaves the semaphore between components: copies
  // the component that follows the one with id `after_id` (0: the first) when
  // the list's generation is still `generation`.
  FarmWalk CopyNext(uint32_t generation, uint32_t after_id, FarmComponentCopy& out);

  // Calls `visit` with each component in list order, holding the semaphore
  // (taken within 60 s), until it answers false. False when the semaphore
  // was not taken (nothing visited). `visit` must not call into the list.
  bool Visit(const std::function<bool(const FarmComponent&)>& visit);

  uint32_t Generation() const { return generation_.load(); }
  // Server and database of the first type-5 record since the last Clear
  // ("SERVER\DB"), and the server of the first type-10 record ever; empty
  // when none or when the semaphore was not taken.
  wstr ConfigDatabaseName();
  wstr JobServerName();

  // Supporting operations of the reader and writer.
  // Hex digits from `p` up to `end`, most significant first, into 32 bits;
  // *stop (may be null) is where the digits end. No digit gives 0.
  static uint32_t ParseHex(const wchar* p, const wchar* end, const wchar** stop);
  // Makes room for `needed` more bytes behind `used`: when the free space is
  // smaller, the capacity becomes the smallest multiple of 32,768 greater
  // than the old capacity plus `needed` (calloc the first time, else
  // realloc). 0 or kFarmListNoMemory (the buffer is kept as it was).
  static int32_t GrowBuffer(wchar** buffer, size_t* capacity, size_t used, size_t needed);
  // Appends `value` as eight upper-case hex digits (and keeps the text terminated).
  static int32_t AppendHex(wchar** buffer, size_t* capacity, size_t* used, uint32_t value);

  // For tests: the next `count` waits on the list's semaphore fail at once.
  void FailNextWaits(uint32_t count) { sem_.FailNextWaits(count); }

 protected:
  // Appends one record; the caller holds the semaphore and checked the generation.
  int32_t AppendLocked(uint32_t type, uint32_t attributes, wview server, wview virtual_server, wview site,
                       wview database_name, const wview* database_id);
  int32_t AddViews(uint32_t generation, uint32_t type, uint32_t attributes, wview server, wview virtual_server,
                   wview site, wview database_name, const wview* database_id);
  void FreeRecordsLocked();

  FarmListSemaphore sem_;
  std::atomic<uint32_t> generation_{0};
  FarmComponent* head_ = nullptr;
  FarmComponent* tail_ = nullptr;
  FarmComponent* cursor_ = nullptr;  // the record a walk visited last
  wstr config_db_name_;
  bool has_config_db_ = false;
  wstr job_server_;
  bool has_job_server_ = false;
};
