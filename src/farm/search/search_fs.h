#pragma once
// The index-database file system (SPS2SRCH): a farm's search databases.
//
// A resource shows one object, the index database file, named after the
// resource and sized by the index files in the server's data folder. Its
// content travels through the bulk-data channel of the handle's session
// client behind a stream header of its own:
//
//   backup stream   STREAM_INFO { id "SPSX" (0x58535053), kind 2 at offset 6,
//                   all else 0 } with no data, then the database bytes as data
//                   of stream id 0 until 0x2000FE0C.
//
// On restore the farm topology saved at backup is checked against the live
// farm before the helper takes the bytes. The volume block carries the farm
// topology stream "SPST" when the resource has a recorded topology.
//
// The object context (the second half of the 160-byte object block):
//    0 nested object (first, as in every farm object context)
//    8 stream-ended  12 end-delivered  16 header-pending  20 open mode
//   24 topology offset  28 topology length  32 topology state  36.. reserved
//   (80 bytes in all)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "farm/create_obj.h"

class Sps2Session;

// What the index-database operations ask of the handle's session client (the
// helper channel's u32 codes, status::sps). The handle context holds its
// session as an Sps2Session; the same object answers these when it also is an
// Sps2IndexSession.
class Sps2IndexSession {
 public:
  virtual ~Sps2IndexSession() = default;
  virtual uint32_t CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url,
                                        const wchar* component_site, uint32_t component_type) = 0;
  virtual uint32_t GetFirstServer(std::optional<wstr>* server) = 0;
  virtual uint32_t BeginBackup(const wchar* server, const wchar* database) = 0;
  virtual uint32_t BeginRestore(const wchar* server, const wchar* database) = 0;
  virtual uint32_t ReadData(uint8_t* buffer, uint32_t* length) = 0;
  virtual uint32_t WriteData(const uint8_t* buffer, uint32_t length) = 0;
  // WriteData of a part of a stream whose further bytes follow (`more`): the
  // channel may keep them until a full block or the stream's last part.
  virtual uint32_t WriteDataPart(const uint8_t* buffer, uint32_t length, bool more) {
    (void)more;
    return WriteData(buffer, length);
  }
  virtual uint32_t SetTransferStatus(uint32_t status) = 0;
  virtual uint32_t WaitForCompletion(const wchar* site, const wchar* server, const wchar* database) = 0;
};

// The index operations of a session for the length of one operation: the
// session itself when it answers them, else its session client's; empty
// when it has neither.
class IndexSessionRef {
 public:
  explicit IndexSessionRef(Sps2Session* session);
  ~IndexSessionRef();
  IndexSessionRef(const IndexSessionRef&) = delete;
  IndexSessionRef& operator=(const IndexSessionRef&) = delete;
  explicit operator bool() const { return ptr_ != nullptr; }
  Sps2IndexSession* operator->() const { return ptr_; }

 private:
  Sps2IndexSession* ptr_ = nullptr;
  std::unique_ptr<Sps2IndexSession> own_;
};

// The object context of an open index-database object.
struct SearchObjectContext {
  _FILE_HAND_STRUCT* nested; // the nested object of a forwarded open; null here
  uint32_t streamEnded;      // the helper said end of data
  uint32_t endDelivered;     // the end was handed to the engine
  uint32_t headerPending;    // the next read starts with the stream header
  uint32_t openMode;         // 0 backup, 1 restore
  uint32_t topologyOffset;   // bytes of the topology stream delivered or received
  uint32_t topologyLength;   // its total bytes
  uint32_t topologyState;    // 0 not started, 1 running, 2 ended
  uint32_t seekWord;         // 1 once the engine asked to seek (the object cannot)
  uint64_t indexBytes;       // restore: the size the index stream's header announced
  uint64_t indexWritten;     // restore: its bytes written so far
  uint8_t reserved56[24];
};
static_assert(offsetof(SearchObjectContext, indexBytes) == 40);
static_assert(sizeof(SearchObjectContext) == 80);
static_assert(offsetof(SearchObjectContext, nested) == 0);
static_assert(offsetof(SearchObjectContext, topologyState) == 32);
static_assert(offsetof(SearchObjectContext, seekWord) == 36);

inline constexpr uint32_t kIndexStreamId = 0x58535053;     // "SPSX"
inline constexpr uint32_t kTopologyStreamId = 0x54535053;  // "SPST"
inline constexpr uint16_t kIndexStreamKind = 2;
inline constexpr uint32_t kIndexFileSubtype = 17;
inline constexpr uint32_t kIndexComponentType = 6;
inline constexpr uint32_t kCloseWaitMs = 60000;  // before a database close (scaled in tests)

// The message of the engine's catalogue that names the session's server
// (the lock and topology messages are those of create_obj.h).
inline constexpr uint32_t kMsgServerNotice = 16023;

// SPS2SRCH slots.
fsops::GetInfoCode_fn SPS2SRCH_GetInfoCode;        // 10
fsops::ReleaseBlk_fn SPS2SRCH_ReleaseBlk;          // 14
fsops::GetCurrentDDB_fn SPS2SRCH_GetCurrentDDB;    // 18
fsops::GetCurrentPath_fn SPS2SRCH_GetCurrentPath;  // 19
fsops::CreateObj_fn SPS2SRCH_CreateObj;            // 22
fsops::OpenObj_fn SPS2SRCH_OpenObj;                // 23
fsops::SeekObj_fn SPS2SRCH_SeekObj;                // 24
fsops::ReadObj_fn SPS2SRCH_ReadObj;                // 25
fsops::WriteObj_fn SPS2SRCH_WriteObj;              // 26
fsops::CloseObj_fn SPS2SRCH_CloseObj;              // 27
fsops::FindFirstObj_fn SPS2SRCH_FindFirstObj;      // 30
fsops::CreateDDB_fn SPS2SRCH_CreateDDB;            // 53
uint16_t SPS2SRCH_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t kind, _CREATE_DBLK* record);  // 54

// SPS2 slots forwarded to the main nested handle.
fsops::Op88_fn SPS2_Op88;    // 88
fsops::Op89_fn SPS2_Op89;    // 89
fsops::Op102_fn SPS2_Op102;  // 102

// The size of the index files of the handle's resource: the log files
// "MS*.log" and "sps.edb" in the server's DataPath folder followed by the
// database name. 0 when the server's registry or the value cannot be read.
uint64_t SPS2SRCH_GetIndexDataSize(FSYS_HAND_STRUCT* hand, DBLK* dblk);
// The bytes of the files that match `pattern` in `folder` (with a server: the
// folder through the server's administrative share). Directories are summed
// when `recurse` is set. 0 when the search path does not fit 4,096 characters.
uint64_t SumFileSizes(const wchar* server, const wchar* folder, const wchar* pattern, bool recurse);
// The search path SumFileSizes enumerates; empty when it does not fit.
wstr IndexSearchPath(const wchar* server, const wchar* folder, const wchar* pattern);
// Formats into `buffer` of `chars` characters as StringCchPrintfW does: 0,
// 0x80070057 for a size of 0 or above 0x7FFFFFFF, 0x8007007A with the text
// cut and terminated when it does not fit.
int32_t SPS2SRCH_FormatBounded(wchar* buffer, size_t chars, const wchar* format, ...);
