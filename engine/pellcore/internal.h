#pragma once
// Shared inside libpellcore only.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine/pellcore.h"
#include "engine/pellcore/engine_side.h"

namespace pellcore::internal {

// The engine's bookkeeping of one drive list (HEAD_DLE::engine).
struct DriveListData {
  std::vector<RecordedObject> objects;
  std::vector<GENERIC_DLE*> temporaries;
};
DriveListData* DataOf(const HEAD_DLE* head);

// Frees an entry block and everything below it, after unlinking it.
void DestroyDle(GENERIC_DLE* dle);

// The file-system code of machine entries made by FS_CreateTempDLE(-1).
uint16_t& MachineFsCode();

// Queue primitives.
void QueueAppend(Q_HEADER* q, Q_ELEM* e);
void QueueRemove(Q_ELEM* e);

// Records a generic operation's call.
void NoteGen(const char* name);

// Length of a wide text bounded by `max_units`.
size_t BoundedLength(const char16_t* s, size_t max_units);

}  // namespace pellcore::internal
