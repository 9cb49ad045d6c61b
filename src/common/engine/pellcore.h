#pragma once
// The engine's file-system support library (libpellcore): the drive list,
// the array of operation tables, dispatch to a handle's type, the handle and
// descriptor-block helpers, the job log, the job's inter-process record and
// the staging queue. The generic operations (GEN_) are in gen.h.
//
// Every function answers a 32-bit status unless said otherwise: 0 success,
// 0xE000FE49 a required pointer is null, 0xE0008442 no memory. None throws.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine/funclist.h"
#include "common/engine/gen.h"
#include "common/engine/records.h"
#include "common/export.h"

// Number of entries in the engine's array of operation tables (file-system
// codes 0 to 63).
constexpr uint32_t kFsCodeCount = 64;
// Room of the paths that FS_ReMapPath writes, in characters with the NUL.
constexpr uint32_t kFsMaxPathChars = 1024;
// Status of a look-up that found nothing.
constexpr int32_t kFsNotFound = static_cast<int32_t>(0xE00084AFu);

extern "C" {

// ---- the array of operation tables -----------------------------------------
// Stores the address of the engine's array of kFsCodeCount 920-byte tables,
// indexed by file-system code (21 the farm, 16 SQL Server instances, 17
// document libraries, 19 the information store). A code nobody registered
// has an all-null table.
ENGINE_API int32_t get_func_tabs(_FUNC_LIST** tables);

// ---- the drive list ---------------------------------------------------------
// Finds the entry whose name equals `name` without regard to case and whose
// kind word (without the placeholder bit) is `kind`; below `parent` (its whole
// subtree) when one is given, else anywhere in the list. 0 with *out set, or
// kFsNotFound with *out null.
ENGINE_API int32_t DLE_FindByName(HEAD_DLE* head, const char16_t* name, uint16_t kind, GENERIC_DLE** out,
                                  GENERIC_DLE* parent);
// Walkers. `deep` false walks one level (the siblings); true walks the whole
// tree depth first. Each sets *entry, which is null after the last entry, and
// answers 0, or 0x2000FE07 when it set null.
ENGINE_API int32_t DLE_GetFirst(HEAD_DLE* head, bool deep, GENERIC_DLE** entry);
ENGINE_API int32_t DLE_GetFirstChild(GENERIC_DLE* parent, bool deep, GENERIC_DLE** entry);
ENGINE_API int32_t DLE_GetNext(GENERIC_DLE** entry, bool deep);
ENGINE_API int32_t DLE_GetPrev(GENERIC_DLE** entry, bool deep);
// Appends the entry to its parent's child queue, or to the head's queue when
// it has no parent; sets its head when unset. An entry already in a queue is
// refused (0xE000FE49).
ENGINE_API int32_t DLE_QueueInsert(HEAD_DLE* head, GENERIC_DLE* entry);
// Registers a special object (`pattern`, `pattern_size` bytes with the NUL)
// for the entry named `name` of kind `kind` below `parent` (anywhere when no
// parent): the object is chained on the entry, which gets kDleHasSpecObjects
// and is reported in *result. Without such an entry the object is recorded on
// the drive list alone and *result is null. Answers 0.
ENGINE_API int32_t DLE_AddSpecObj(HEAD_DLE* head, GENERIC_DLE* parent, const char16_t* name, uint16_t kind,
                                  GENERIC_DLE** result, uint32_t flags, uint16_t pattern_size,
                                  const char16_t* pattern);
// The same as a warning object: recorded on the drive list, nothing chained.
ENGINE_API int32_t DLE_AddAgentWarningObj(HEAD_DLE* head, GENERIC_DLE* parent, const char16_t* name,
                                          uint16_t kind, GENERIC_DLE** result, uint32_t mode,
                                          uint16_t pattern_size, const char16_t* pattern);
// A temporary entry named `name`, in no queue, owned by the drive list until
// it is removed (GEN_RemoveDLE) or the list is freed. `fs_code` is the code of
// its file system; -1 selects the engine's code of machine entries (16 unless
// the host set another). Null on bad arguments or no memory.
ENGINE_API GENERIC_DLE* FS_CreateTempDLE(QD_CFG* cfg, const char16_t* name, HEAD_DLE* head, int32_t fs_code);

// ---- dispatch to a handle's type -------------------------------------------
// Makes a handle for the table of the entry's kind, runs its slot 15 and,
// after success, its slot 1 when filled. A negative status releases the handle
// (*out null); any other status leaves it attached in *out. The slot's status
// is answered unchanged; an empty slot 15 answers 0xE000FE48.
ENGINE_API int32_t FS_AttachToDLE(FSYS_HAND_STRUCT** out, GENERIC_DLE* dle, QD_CFG* cfg, const char16_t* account,
                                  const char16_t* password, uint32_t flags, uint16_t access_mode,
                                  void* attach_context, SnapshotVolume* snapshot, uint32_t reserved,
                                  _IPC_HAND* ipc);
// Puts the handle on `table` (and the entry on the handle when given) and runs
// the table's slot 15, then its slot 1 when filled.
ENGINE_API int32_t FS_ReattachDLE(FSYS_HAND_STRUCT* hand, const _FUNC_LIST* table, GENERIC_DLE* dle,
                                  const char16_t* account, const char16_t* password);
// Runs slot 16, releases the handle object still in the slot, and frees the
// handle; the handle is gone afterwards whatever the slot answered.
ENGINE_API int32_t FS_DetachDLE(FSYS_HAND_STRUCT* hand, void* arg, void** out);
// Slots 23, 25, 26, 24, 27 (on the table of the handle that opened the
// object), 30, 31 and 57; the slot's status unchanged, 0xE000FE48 for an
// empty slot.
ENGINE_API int32_t FS_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode);
ENGINE_API int32_t FS_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                              STREAM_INFO* header);
ENGINE_API int32_t FS_WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                               STREAM_INFO* header);
ENGINE_API int32_t FS_SeekObj(_FILE_HAND_STRUCT* file, uint32_t* position);
ENGINE_API int32_t FS_CloseObj(_FILE_HAND_STRUCT* file, void** out1, void** out2);
ENGINE_API int32_t FS_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* dblk, const char16_t* pattern,
                                   uint16_t attributes = 0);
ENGINE_API int32_t FS_FindNextObj(FSYS_HAND_STRUCT* hand, DBLK* dblk);
ENGINE_API int32_t FS_FindObjClose(FSYS_HAND_STRUCT* hand, DBLK* dblk);

// ---- handle and descriptor-block helpers ----------------------------------
// Sets the handle's current path: `size` bytes of `path` kept as given (then
// two zero bytes).
ENGINE_API int32_t FS_SavePath(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t size, uint32_t flags);
// Gives the block an OS path/name record holding `size` bytes of `name` as
// given (an earlier record of the block is released first). The record is
// kept in the handle's queue when a handle is given.
ENGINE_API int32_t FS_SetupOSPathOrNameInDBLK(FSYS_HAND_STRUCT* hand, DBLK* dblk, const char16_t* name,
                                              uint16_t size, uint32_t flags);
// Releases the block's record, if any, and clears the block's pointer.
ENGINE_API int32_t FS_ReleaseOSPathOrNameInDBLK(FSYS_HAND_STRUCT* hand, DBLK* dblk);
// Frees every record of the handle's queue. Blocks that still point at one
// see it as released: a later FS_ReleaseOSPathOrNameInDBLK only clears them.
ENGINE_API int32_t FS_FreeOSPathOrNameQueueInHand(FSYS_HAND_STRUCT* hand);
// The block's actual size: slot 50 of the handle's table when filled, else
// GEN_GetActualSizeDBLK (4,184).
ENGINE_API int16_t FS_GetActualSizeDBLK(FSYS_HAND_STRUCT* hand, DBLK* dblk);
// Zero-fills `size` bytes of an object block.
ENGINE_API int32_t FS_ResetHand(void* block, uint32_t size);
// The path to use for a recorded path: the longest prefix (up to a backslash)
// that the handle's path-remap object knows is replaced by its answer.
// `mapped` has room for kFsMaxPathChars characters; *remapped (may be null)
// is 1 when a prefix was replaced. 0xE000FE13 when the result does not fit.
ENGINE_API int32_t FS_ReMapPath(FSYS_HAND_STRUCT* hand, const char16_t* path, char16_t* mapped,
                                uint32_t* remapped);
// The DLE type that an image's OS id stands for ('0' and 'G': 16, the staged
// SQL Server database, unless the host mapped them otherwise); 0 when unknown.
ENGINE_API uint16_t FS_GetDleTypeFromOsId(uint32_t os_id);
// The staging state of an image directory (compared without regard to case):
// 1 or 2 while it is being staged, 3 done, 0 unknown.
ENGINE_API uint32_t FS_GetPdiState(const char16_t* image_dir);
ENGINE_API int32_t FS_SetPdiState(const char16_t* image_dir, uint32_t state, int32_t status);

// ---- the job log -----------------------------------------------------------
// Records a failure or notice on the handle's last-error record (status,
// extended action, message number and a copy of the text, which may be null)
// and answers the status to return: 0xE000FEA9 (the message may be extended
// with FS_AddStringToLastError). Without a handle the status is answered.
ENGINE_API int32_t FS_SetLastError(FSYS_HAND_STRUCT* hand, int32_t status, uint32_t action, uint32_t msg_number,
                                   const char16_t* text);
// Appends a text to the record (joined by '\n'); answers 0xE000FEA9 while the
// record takes more (8 texts at most), else the recorded status.
ENGINE_API int32_t FS_AddStringToLastError(FSYS_HAND_STRUCT* hand, const char16_t* text);

// ---- the job's inter-process record -----------------------------------------
// Announces an operation on the record (operation and argument are stored).
ENGINE_API int32_t FS_SetOperationIPC(_IPC_HAND* ipc, uint32_t operation, uint32_t arg);

// ---- generic operations beyond the table slots -----------------------------
// The generic volume block without device-name tree: type 1, the DLE's name as
// OS name, code "00", the variable area empty (offset kDblkVarAreaStart).
ENGINE_API int32_t GEN_GetVolbNoDevTree(FSYS_HAND_STRUCT* hand, DBLK* dblk);
// The generic object type: 8.
ENGINE_API fsops::GetObjTypeDBLK_fn GEN_GetObjTypeDBLK;

}  // extern "C"

// The databases of the job's inter-process record. FS_AddDbToIPC appends one
// (its entry name, database, two further texts and file paths).
// FS_GetNextDbFromIPC with mode 1 looks the entry name up (without regard to
// case); with mode 0 it hands out the next database in order, the name being
// ignored. Both answer 0 when a database was reported (the outputs may be
// null) and 0x2000FE07 when none is.
ENGINE_API int32_t FS_AddDbToIPC(_IPC_HAND* ipc, const char16_t* entry_name, const char16_t* db_name,
                                 const char16_t* text1, const char16_t* text2,
                                 const std::vector<std::u16string>& paths);
ENGINE_API int32_t FS_GetNextDbFromIPC(_IPC_HAND* ipc, uint32_t mode, const char16_t* entry_name,
                                       std::u16string* db_name, std::u16string* text1, std::u16string* text2,
                                       std::vector<std::u16string>* paths);

// ---- the staging queue -------------------------------------------------------
// The engine's worker queue of staged images. GetInstance answers null when
// the engine runs without one.
class ENGINE_API FsWorkerQueueManager {
 public:
  static FsWorkerQueueManager* GetInstance();

  // 0: the queue is running.
  virtual int32_t Start();
  // Asks the queue to take over an image; 0 when it accepted it.
  virtual int32_t QueueImage(const char16_t* image_dir, const char16_t* job_name, uint32_t flags);
  // Withdraws an image.
  virtual int32_t CancelImage(const char16_t* image_dir);
  // Wakes the worker of an image that is being staged.
  virtual int32_t WakeImage(const char16_t* image_dir);
  virtual ~FsWorkerQueueManager();
};
