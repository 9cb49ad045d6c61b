#pragma once
// The engine host: builds jobs, drive lists, handles and descriptor blocks the
// way the engine does, and drives a file system's table through the engine's
// own calls (FS_AttachToDLE, FS_FindFirstObj, FS_OpenObj, FS_ReadObj ...).
// Tests of whole file systems, and fshost, go through it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine/pellcore.h"
#include "engine/host/plugin.h"

namespace host {

// ---- a job -----------------------------------------------------------------
// The job configuration with its job record, SharePoint record and
// redirected-restore record, all zero-filled and owned here.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  QD_CFG* cfg() { return cfg_; }
  QD_JOB_RECORD* record() { return record_; }
  SPS_JOB_INFO* sps() { return sps_; }
  // The redirected-restore record; made and linked from the SharePoint
  // record on first use.
  SPS_REDIRECT_INFO* redirect();

  void SetLogonAccount(std::u16string_view account);
  void SetSessionOwner(std::u16string_view owner);
  // The stored credential text as the engine keeps it (already enciphered).
  void SetStoredPassword(std::string_view stored);
  // The farm list of the SharePoint record: each entry a plain server name or
  // "name(server1,server2)".
  void SetFarmList(const std::vector<std::u16string>& entries);

  // An inter-process record of the job, owned here.
  _IPC_HAND* MakeIpc(uint32_t kind, memento* record = nullptr);

 private:
  QD_CFG* cfg_ = nullptr;
  QD_JOB_RECORD* record_ = nullptr;
  SPS_JOB_INFO* sps_ = nullptr;
  SPS_REDIRECT_INFO* redirect_ = nullptr;
  std::u16string farm_list_;
  std::vector<_IPC_HAND*> ipcs_;
};

// ---- a drive list -------------------------------------------------------------
class DriveList {
 public:
  explicit DriveList(QD_CFG* cfg = nullptr);
  ~DriveList();
  DriveList(const DriveList&) = delete;
  DriveList& operator=(const DriveList&) = delete;

  HEAD_DLE* head() { return head_; }
  // An entry made by the engine (kind: the owning file system's code).
  GENERIC_DLE* Add(uint16_t kind, uint16_t type, std::u16string_view name, GENERIC_DLE* parent = nullptr);
  // Every entry, depth first.
  std::vector<GENERIC_DLE*> Entries();
  GENERIC_DLE* Find(std::u16string_view name, uint16_t kind, GENERIC_DLE* parent = nullptr);

 private:
  HEAD_DLE* head_ = nullptr;
};

// ---- descriptor blocks and streams --------------------------------------------
// A zero-filled descriptor block owned by the host.
struct BlockDeleter {
  void operator()(DBLK* b) const;
};
using Block = std::unique_ptr<DBLK, BlockDeleter>;
Block NewBlock();

// One data stream of an object, as read from or written to it.
struct Stream {
  uint32_t id = 0;
  uint64_t size = 0;           // the size the header announced
  std::vector<uint8_t> data;
  // A stream read as it is written (data stays empty): fills up to n bytes,
  // answers how many (0 at the end), or -1 when it cannot be read. `size`
  // bytes are taken from it.
  std::function<int64_t(uint8_t* buffer, size_t n)> source = nullptr;
};
std::string StreamIdText(uint32_t id);

// One object that an enumeration handed out.
struct Entry {
  uint8_t type = 0;            // block type: 1 volume, 8 directory, 9 file
  std::u16string name;         // its OS name
  uint64_t size = 0;           // its display size
};

// ---- a handle ---------------------------------------------------------------------
struct AttachOptions {
  const char16_t* account = nullptr;
  const char16_t* password = nullptr;
  uint32_t flags = 0;
  uint16_t access_mode = 0;
  void* attach_context = nullptr;
  SnapshotVolume* snapshot = nullptr;
  _IPC_HAND* ipc = nullptr;
};

// The attach of a browse job over a staged image, as the engine makes it:
// the restore flag with the browse bit (0x1002) and an operation object of
// kind 2 (the job's, carrying `record` when given). The farm file system's
// attach hands such a handle to the browse file system, through the
// staging one when the entry has an image directory.
constexpr uint32_t kBrowseAttachFlags = 0x1002;
constexpr uint32_t kIpcBrowse = 2;
AttachOptions BrowseAttachOptions(Job& job, memento* record = nullptr);

// An attached handle; detached when destroyed.
class Handle {
 public:
  Handle() = default;
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_), detach_status_(o.detach_status_) { o.h_ = nullptr; }

  // FS_AttachToDLE; the handle is attached when the status is not negative.
  int32_t Attach(GENERIC_DLE* dle, Job& job, const AttachOptions& options = {});
  // FS_DetachDLE; 0 when nothing is attached.
  int32_t Detach();
  FSYS_HAND_STRUCT* get() const { return h_; }
  bool attached() const { return h_ != nullptr; }

  // The handle's slots as the engine calls them: the table's slot when
  // filled, else the generic operation of the slot.
  int32_t ChangeDir(const std::u16string& path);
  std::u16string OsName(DBLK* b);
  uint64_t DisplaySize(DBLK* b);
  void ReleaseBlock(DBLK* b);
  int32_t GetVolume(DBLK* b);
  // Slot 90: the job-log message that the handle holds.
  int32_t ExtendedError(int32_t* action, uint32_t* number, std::u16string* txt);

  // Find first, find next until 0x2000FE07, find close. Every block is
  // released after its entry was read. Answers 0 or the first failure
  // (after closing the enumeration); `statuses` (may be null) receives the
  // answer of every call in order.
  int32_t Enumerate(const std::u16string& pattern, std::vector<Entry>* entries,
                    std::vector<int32_t>* statuses = nullptr);
  // Opens the object of `b` (mode 0), reads every stream until the object
  // ends (0x2000FE0C), closes it. The buffer starts at `buffer_size` bytes
  // and grows when the file system asks for more (up to 64 MiB). Answers 0,
  // or the first failure after closing.
  int32_t ReadObject(DBLK* b, std::vector<Stream>* streams, uint32_t buffer_size = 64 * 1024);
  // Opens the object of `b` for writing (mode 1), writes each stream (a
  // header call, then data calls of at most `chunk` bytes, offering more when
  // asked), closes it.
  int32_t WriteObject(DBLK* b, const std::vector<Stream>& streams, uint32_t chunk = 64 * 1024);

 private:
  FSYS_HAND_STRUCT* h_ = nullptr;
  int32_t detach_status_ = 0;
};

// ---- the plug-in ------------------------------------------------------------------
// Asks the plug-in's GetTable for its table and puts it into the engine's
// array at the code it answers. Answers false when the plug-in refuses.
bool RegisterPlugin(const PluginLibrary& lib, uint32_t* code = nullptr);

}  // namespace host
