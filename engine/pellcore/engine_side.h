#pragma once
// The engine's own side of libpellcore: what the host (and its tests) use to
// build drive lists, register file-system types, set the engine's choices and
// read what the file systems asked of the engine. File systems never call
// these; they only see the functions of common/engine/pellcore.h and gen.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "common/engine/property_tree.h"

namespace pellcore {

// ---- operation tables --------------------------------------------------------
// Copies `table` into the engine's array at `code` (< kFsCodeCount); false for
// a code out of range.
ENGINE_API bool RegisterFileSystem(uint32_t code, const _FUNC_LIST& table);
ENGINE_API void UnregisterFileSystem(uint32_t code);
ENGINE_API const _FUNC_LIST* TableOf(uint32_t code);

// ---- drive lists -------------------------------------------------------------
ENGINE_API HEAD_DLE* NewDriveList(QD_CFG* cfg);
// Removes every entry (and temporary entry) and frees the head.
ENGINE_API void FreeDriveList(HEAD_DLE* head);
// An entry as the engine makes them: one zero-filled block with its name,
// queue element initialised, kind and type words, path separator '\', state
// words 1, code "00". Linked below `parent` (or top-level) when `insert`.
ENGINE_API GENERIC_DLE* NewDle(HEAD_DLE* head, GENERIC_DLE* parent, uint16_t kind, uint16_t type,
                               std::u16string_view name, bool insert = true);

// A special or agent-warning object as a file system registered it.
struct RecordedObject {
  bool warning = false;        // DLE_AddAgentWarningObj
  GENERIC_DLE* parent = nullptr;
  std::u16string name;
  uint16_t kind = 0;
  uint32_t flags = 0;          // the object flags, or the warning mode
  uint16_t pattern_size = 0;
  std::u16string pattern;
  GENERIC_DLE* dle = nullptr;  // the entry the object was chained on, null when none
};
ENGINE_API std::vector<RecordedObject> RecordedObjects(const HEAD_DLE* head);

// ---- the engine's choices -----------------------------------------------------
// The file-system code FS_CreateTempDLE gives a machine entry for -1 (16).
ENGINE_API void SetMachineFsCode(uint16_t code);
// The DLE type FS_GetDleTypeFromOsId answers for an OS id.
ENGINE_API void SetDleTypeForOsId(uint32_t os_id, uint16_t type);
// Whether FS_SetLastError lets callers extend the message (answers
// 0xE000FEA9, the default) or answers the recorded status itself.
ENGINE_API void SetLastErrorExtensible(bool extensible);

// ---- what the file systems asked of the engine --------------------------------
struct JobLogEntry {
  const FSYS_HAND_STRUCT* hand = nullptr;
  int32_t status = 0;
  uint32_t action = 0;
  uint32_t msg_number = 0;
  std::u16string text;         // the texts joined by '\n'
};
// Every FS_SetLastError in order, extended by its FS_AddStringToLastError calls.
ENGINE_API std::vector<JobLogEntry> JobLog();
ENGINE_API void ClearJobLog();

// The generic operations called, by name, in order.
ENGINE_API std::vector<std::string> GenCalls();
ENGINE_API void ClearGenCalls();

// Inter-process records the host hands to attaches.
ENGINE_API _IPC_HAND* NewIpc(uint32_t kind, memento* record = nullptr);
ENGINE_API void FreeIpc(_IPC_HAND* ipc);
struct IpcOperation {
  uint32_t operation = 0;
  uint32_t arg = 0;
};
ENGINE_API std::vector<IpcOperation> IpcOperations(const _IPC_HAND* ipc);
struct IpcDatabase {
  std::u16string entry_name, db_name, text1, text2;
  std::vector<std::u16string> paths;
};
ENGINE_API std::vector<IpcDatabase> IpcDatabases(const _IPC_HAND* ipc);

// Staging states in the order they were set.
struct PdiStateChange {
  std::u16string image_dir;
  uint32_t state = 0;
  int32_t status = 0;
};
ENGINE_API std::vector<PdiStateChange> PdiStateHistory();
ENGINE_API void ResetPdiStates();

// The worker queue: present or not, the answer of QueueImage, and its calls.
ENGINE_API void SetWorkerQueuePresent(bool present);
ENGINE_API void SetQueueImageAnswer(int32_t status);
struct QueueCall {
  std::string operation;       // "Start", "QueueImage", "CancelImage", "WakeImage"
  std::u16string image_dir;
  std::u16string job_name;
  uint32_t flags = 0;
};
ENGINE_API std::vector<QueueCall> WorkerQueueCalls();
ENGINE_API void ClearWorkerQueueCalls();

// ---- property trees of DLE properties --------------------------------------------
// A new empty tree as the engine hands it to a DLE object's GetDleProperties;
// freed with FreePropertyTree. Null when memory runs out.
ENGINE_API DlePropertyTree* NewPropertyTree();
// Frees a tree made by NewPropertyTree (anything else is ignored).
ENGINE_API void FreePropertyTree(DlePropertyTree* tree);
// The tree as text, one line per property ("name = \"text\", {node}") and per
// child ("name/", with " (switch N)" when switched), each level indented by
// two spaces; properties before children, each in the order added.
ENGINE_API std::string DumpPropertyTree(DlePropertyTree* tree);
// The next call of `operation` (the method's name: "AddChild", "SetText",
// ...) on any node, property or value of the tree answers a result of `code`
// with `message` and changes nothing. Several failures of one operation are
// used in the order given.
ENGINE_API void FailNextPropertyCall(DlePropertyTree* tree, std::string_view operation, int32_t code,
                                     std::string message);
// Result objects handed out and not yet released, over all trees.
ENGINE_API int LivePropertyResults();
// ---- mementos -------------------------------------------------------------------
// One entry of a memento as stored: its position, id, kind (1 number, 2 text,
// 3 binary, 4 date) and value bytes (a number's 8 bytes little-endian, a
// text's UTF-16 code units without a terminator, a date's _DATE_TIME).
struct MementoEntry {
  uint64_t position = 0;
  uint32_t id = 0;
  uint8_t kind = 0;
  std::vector<uint8_t> value;
};
constexpr uint8_t kMementoNumber = 1;
constexpr uint8_t kMementoText = 2;
constexpr uint8_t kMementoBinary = 3;
constexpr uint8_t kMementoDate = 4;
// The entries of a memento in position order; 0 or the memento's status.
ENGINE_API int32_t MementoEntries(memento& m, std::vector<MementoEntry>* out);
// The text form and the binary form (empty when no entry is binary) that a
// memento receiving them (WriteAsStrm, WriteBinAsStrm) takes as these
// entries at their positions. Positions must strictly increase; 0 or
// kBadParameter.
ENGINE_API int32_t EncodeMementoForms(const std::vector<MementoEntry>& entries, std::vector<uint8_t>* textForm,
                                      std::vector<uint8_t>* binaryForm);
// ---- the staging object (pdiHelper) -------------------------------------------
// The free space CheckDiskSpace sees is at most `bytes` (the file system's
// own free space still applies); Clear lifts the limit.
ENGINE_API void SetStagingFreeSpace(uint64_t bytes);
ENGINE_API void ClearStagingFreeSpace();
// Whether AddStream asks for overlapped writes (0xE000FE0B) when a stream is
// added without them (default: no).
ENGINE_API void SetStagingRequiresOverlapped(bool required);

}  // namespace pellcore
