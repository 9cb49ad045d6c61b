#pragma once
// The private context of an attached SPS2 or SPS2SRCH handle and the session
// it holds: what the farm attach (attach.h) hangs on a handle and every other
// operation of the farm file system reads from it.
#include <cstdint>
#include <memory>

#include "common/engine/records.h"
#include "common/wtext.h"

// The session client as the farm attach and detach use it: the farm's
// topology, the database lock and session, the commit of a restore.
// Answers are the helper channel's u32 codes (status::sps).
class SpsClient;
class Sps2Session {
 public:
  virtual ~Sps2Session() = default;
  // The session client behind the session, for the object streams' item
  // requests and bulk data; null for a session of another kind.
  virtual SpsClient* Client() { return nullptr; }
  // Makes the request object: 0 or 3040.
  virtual uint32_t CreateRequest() = 0;
  virtual uint32_t Connect(uint32_t refresh) = 0;
  virtual uint32_t OpenDatabase(uint32_t flags, uint32_t lock_age) = 0;
  // The database-information record, malloc'ed, released with free.
  virtual uint32_t GetDatabaseInfo(uint32_t* size, uint8_t** record) = 0;
  virtual uint32_t CommitRestore() = 0;
  virtual uint32_t Stop(uint32_t argument1, uint32_t argument2) = 0;
  // The topology text of the client's components (0 and a malloc'ed text
  // released with free, or non-zero and none).
  virtual int32_t SerializeTopology(wchar** text) = 0;
  // The job server of the farm's topology; empty when none.
  virtual wstr JobServerName() = 0;
};

// The private context of an attached SPS2 or SPS2SRCH handle.
struct Sps2HandleContext {
  std::unique_ptr<Sps2Session> session;      // for this resource, when the entry has servers
  std::unique_ptr<Sps2Session> ssoSession;   // single sign-on: the farm's job server
  FSYS_HAND_STRUCT* mainNested = nullptr;    // the engine file system that stores the resource
  FSYS_HAND_STRUCT* secondNested = nullptr;  // route codes 1 and 2; no attach fills it
  uint32_t indexTimeoutMs = 0;               // index database: 900,000 or "SPS timeout" s * 1,000
  uint32_t lockAge = 0;                      // for every OpenDatabase of the handle
  uint32_t operationMode = 0;                // 2: the attach put the IPC operation into restore state
  wchar* restoredTopology = nullptr;         // malloc'ed; written back from the 'SPST' stream
  wchar* restoredVolumeName = nullptr;       // malloc'ed; kept by the create operation
  uint32_t lockFailed = 0;
  uint32_t retriedAttach = 0;                // the store's nested attach was repeated in mode 1
  uint32_t topologyLess = 0;                 // restored as a plain database, no farm work
  uint32_t secondDirectory = 0;              // the current directory lies on the second handle
  uint32_t secondPass = 0;                   // enumeration moved on to the second handle
  uint32_t serverNotice = 0;
  uint32_t ipcOperation = 0;                 // 1: the IPC operation is in restore state
  uint16_t findAttributes = 0;
  wchar findPattern[1024] = {};
  uint32_t driveLetters[26] = {};
};

// The handle's farm context, null when it has none.
inline Sps2HandleContext* Sps2Context(FSYS_HAND_STRUCT* hand) {
  return hand ? static_cast<Sps2HandleContext*>(hand->fsContext) : nullptr;
}
