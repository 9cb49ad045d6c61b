// The job's inter-process record: the announced operations and the databases
// that the file systems report.
#include <cstdlib>
#include <mutex>
#include <new>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

namespace {

// This is the C++ part of a handle, reached through _IPC_HAND::engine. NewIpc creates it and
// FreeIpc deletes it. The mutex guards both lists.
struct IpcData {
  std::mutex mu;
  std::vector<pellcore::IpcOperation> operations;
  std::vector<pellcore::IpcDatabase> databases;
};

// Gives null both for a null handle and for one without engine data, so callers need a single
// test.
IpcData* DataOf(const _IPC_HAND* ipc) { return ipc ? static_cast<IpcData*>(ipc->engine) : nullptr; }

void Put(std::u16string* out, const std::u16string& v) {
  if (out) *out = v;
}

}  // namespace

extern "C" int32_t FS_SetOperationIPC(_IPC_HAND* ipc, uint32_t operation, uint32_t arg) {
  if (!ipc) return status::kBadParameter;
  // The handle holds the latest operation alone; the list below keeps the whole sequence. A handle
  // without engine data still takes the operation and answers kOk.
  ipc->operation = operation;
  ipc->operationArg = arg;
  if (IpcData* d = DataOf(ipc)) {
    std::lock_guard<std::mutex> lock(d->mu);
    d->operations.push_back({operation, arg});
  }
  return status::kOk;
}

int32_t FS_AddDbToIPC(_IPC_HAND* ipc, const char16_t* entry_name, const char16_t* db_name, const char16_t* text1,
                      const char16_t* text2, const std::vector<std::u16string>& paths) {
  IpcData* d = DataOf(ipc);
  if (!d || !entry_name) return status::kBadParameter;
  std::lock_guard<std::mutex> lock(d->mu);
  // Duplicates are not merged: an entry name added twice is stored twice, and a lookup by name
  // finds the first.
  d->databases.push_back({text::FromPtr(entry_name), text::FromPtr(db_name), text::FromPtr(text1),
                          text::FromPtr(text2), paths});
  return status::kOk;
}

int32_t FS_GetNextDbFromIPC(_IPC_HAND* ipc, uint32_t mode, const char16_t* entry_name, std::u16string* db_name,
                            std::u16string* text1, std::u16string* text2, std::vector<std::u16string>* paths) {
  IpcData* d = DataOf(ipc);
  if (!d) return status::kBadParameter;
  // Held until the outputs are copied, because found points into the vector and a concurrent
  // push_back could move its elements.
  std::lock_guard<std::mutex> lock(d->mu);
  const pellcore::IpcDatabase* found = nullptr;
  // Mode 1 searches by entry name, ignoring case, and leaves the cursor alone. Other modes walk
  // the list: with two databases, two calls deliver them and the third answers kNoMoreObjects.
  if (mode == 1) {
    if (!entry_name) return status::kBadParameter;
    wview want(entry_name, text::Length(entry_name));
    for (const auto& db : d->databases) {
      if (text::EqualsI(db.entry_name, want)) {
        found = &db;
        break;
      }
    }
  } else if (ipc->cursor < d->databases.size()) {
    found = &d->databases[ipc->cursor++];
  }
  if (!found) return status::kNoMoreObjects;
  Put(db_name, found->db_name);
  Put(text1, found->text1);
  Put(text2, found->text2);
  if (paths) *paths = found->paths;
  return status::kOk;
}

namespace pellcore {

_IPC_HAND* NewIpc(uint32_t kind, memento* record) {
  // The zeroed block also starts the cursor at the first database.
  auto* ipc = static_cast<_IPC_HAND*>(std::calloc(1, sizeof(_IPC_HAND)));
  if (!ipc) return nullptr;
  ipc->kind = kind;
  ipc->record = record;
  ipc->engine = new (std::nothrow) IpcData();
  if (!ipc->engine) {
    std::free(ipc);
    return nullptr;
  }
  return ipc;
}

void FreeIpc(_IPC_HAND* ipc) {
  if (!ipc) return;
  // The data goes first, as it is reached through the handle.
  delete DataOf(ipc);
  std::free(ipc);
}

std::vector<IpcOperation> IpcOperations(const _IPC_HAND* ipc) {
  IpcData* d = DataOf(ipc);
  if (!d) return {};
  std::lock_guard<std::mutex> lock(d->mu);
  return d->operations;
}

std::vector<IpcDatabase> IpcDatabases(const _IPC_HAND* ipc) {
  IpcData* d = DataOf(ipc);
  if (!d) return {};
  std::lock_guard<std::mutex> lock(d->mu);
  return d->databases;
}

}  // namespace pellcore
