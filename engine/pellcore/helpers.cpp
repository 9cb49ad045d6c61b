// Handle and descriptor-block helpers: the current path, OS names of blocks,
// path remapping, OS ids and the staging states of images.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

using namespace pellcore::internal;

namespace {

// Every OS name record alive. A block may outlive its handle's queue (the
// queue is freed at detach while blocks still point into it), so a record is
// freed only when it is still alive.
std::mutex& NamesMutex() {
  static std::mutex m;
  return m;
}
// Touch this set with NamesMutex held. Membership is what tells a live record from a pointer to
// memory already freed.
std::unordered_set<const FS_OSNAME*>& LiveNames() {
  static std::unordered_set<const FS_OSNAME*> s;
  return s;
}

// The caller holds NamesMutex and has already taken rec out of LiveNames. The name lies in the
// same allocation, so one free releases both.
void FreeName(FS_OSNAME* rec) {
  QueueRemove(&rec->q);
  std::free(rec);
}

// The map keeps the latest state of a directory, while history keeps the successive changes in
// order. One mutex covers both, so they stay in step.
struct PdiStates {
  std::mutex mu;
  std::map<std::u16string, uint32_t> states;  // keyed by the upper-case directory
  std::vector<pellcore::PdiStateChange> history;
};
PdiStates& Pdi() {
  static PdiStates p;
  return p;
}

struct OsIdTypes {
  std::mutex mu;
  std::map<uint32_t, uint16_t> types{{'0', 16}, {'G', 16}};
};
OsIdTypes& OsIds() {
  static OsIdTypes t;
  return t;
}

}  // namespace

extern "C" {

int32_t FS_SavePath(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t size, uint32_t /*flags*/) {
  if (!hand || (!path && size)) return status::kBadParameter;
  // The bytes as given, then two zero bytes, so the text always ends.
  auto* copy = static_cast<char16_t*>(std::calloc(1, size_t(size) + 2 * sizeof(char16_t)));
  if (!copy) return status::kOutOfMemory;
  if (size) std::memcpy(copy, path, size);
  // The old path goes after the new copy is complete. A failed allocation therefore leaves the
  // handle unchanged, and path may even point into the current path.
  std::free(hand->curPath);
  hand->curPath = copy;
  // A byte count as the caller gave it, without the two zero units added behind the text.
  hand->curPathSize = size;
  return status::kOk;
}

int32_t FS_SetupOSPathOrNameInDBLK(FSYS_HAND_STRUCT* hand, DBLK* dblk, const char16_t* name, uint16_t size,
                                   uint32_t /*flags*/) {
  if (!dblk || (!name && size)) return status::kBadParameter;
  // Record and name share one block: the structure, then size bytes of name, then two zero units
  // from calloc.
  auto* rec = static_cast<FS_OSNAME*>(std::calloc(1, sizeof(FS_OSNAME) + size_t(size) + 2 * sizeof(char16_t)));
  if (!rec) return status::kOutOfMemory;
  rec->name = reinterpret_cast<char16_t*>(rec + 1);
  if (size) std::memcpy(rec->name, name, size);
  rec->size = size;
  rec->dblk = dblk;
  rec->hand = hand;
  // Release takes NamesMutex itself, so it must run before the lock below; the mutex is not
  // recursive. It also runs after the name was copied, so name may come from the record being
  // replaced.
  FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
  std::lock_guard<std::mutex> lock(NamesMutex());
  LiveNames().insert(rec);
  if (hand) QueueAppend(&hand->osNames, &rec->q);
  dblk->osInfo = rec;
  return status::kOk;
}

int32_t FS_ReleaseOSPathOrNameInDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* dblk) {
  if (!dblk) return status::kBadParameter;
  FS_OSNAME* rec = dblk->osInfo;
  dblk->osInfo = nullptr;
  if (!rec) return status::kOk;
  std::lock_guard<std::mutex> lock(NamesMutex());
  // The pointer is looked up, not followed, since the queue may have freed the record already. In
  // that case erase finds nothing and the block has merely dropped its stale pointer.
  if (LiveNames().erase(rec)) FreeName(rec);
  return status::kOk;
}

int32_t FS_FreeOSPathOrNameQueueInHand(FSYS_HAND_STRUCT* hand) {
  if (!hand) return status::kBadParameter;
  std::lock_guard<std::mutex> lock(NamesMutex());
  while (hand->osNames.head) {
    // The cast needs q to sit at the very start of FS_OSNAME. FreeName unlinks the head, which is
    // what moves the loop on.
    auto* rec = reinterpret_cast<FS_OSNAME*>(hand->osNames.head);
    LiveNames().erase(rec);
    FreeName(rec);
  }
  return status::kOk;
}

int32_t FS_ResetHand(void* block, uint32_t size) {
  if (!block) return status::kBadParameter;
  std::memset(block, 0, size);
  return status::kOk;
}

// mapped must have room for kFsMaxPathChars units, since no size is passed. Without a lookup or a
// match the path is copied unchanged.
int32_t FS_ReMapPath(FSYS_HAND_STRUCT* hand, const char16_t* path, char16_t* mapped, uint32_t* remapped) {
  if (remapped) *remapped = 0;
  if (!path || !mapped) return status::kBadParameter;
  wview p(path, text::Length(path));
  wstr result(p);
  FS_PATH_REMAP* remap = hand ? hand->pathRemap : nullptr;
  if (remap && remap->lookup) {
    // Longest prefix first: the whole path, then up to each backslash.
    for (size_t end = p.size();; ) {
      // For C:\a\b the prefixes tried are C:\a\b, C:\a and C:. If C:\a maps to D:\x, the rest \b
      // is appended and the result is D:\x\b.
      wstr prefix(p.substr(0, end));
      if (const char16_t* to = remap->lookup(remap, prefix.c_str())) {
        result = text::FromPtr(to);
        result.append(p.substr(end));
        if (remapped) *remapped = 1;
        break;
      }
      size_t cut = end ? p.rfind(u'\\', end - 1) : wview::npos;
      // A backslash at index 0 ends the search, so a path that starts with one is not cut down to
      // an empty prefix.
      if (cut == wview::npos || cut == 0) break;
      end = cut;
    }
  }
  // The terminator counts towards the limit, so the longest result is kFsMaxPathChars - 1 units.
  if (result.size() + 1 > kFsMaxPathChars) {
    mapped[0] = 0;
    return status::kBufferTooSmall;
  }
  std::memcpy(mapped, result.c_str(), (result.size() + 1) * sizeof(char16_t));
  return status::kOk;
}

uint16_t FS_GetDleTypeFromOsId(uint32_t os_id) {
  OsIdTypes& t = OsIds();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.types.find(os_id);
  return it == t.types.end() ? 0 : it->second;
}

uint32_t FS_GetPdiState(const char16_t* image_dir) {
  if (!image_dir) return 0;
  PdiStates& p = Pdi();
  std::lock_guard<std::mutex> lock(p.mu);
  // Upper-casing here and in FS_SetPdiState makes the directory match whatever its case. An
  // unknown directory answers 0, the same as a stored state of 0.
  auto it = p.states.find(text::ToUpper(text::FromPtr(image_dir)));
  return it == p.states.end() ? 0 : it->second;
}

int32_t FS_SetPdiState(const char16_t* image_dir, uint32_t state, int32_t st) {
  if (!image_dir) return status::kBadParameter;
  PdiStates& p = Pdi();
  std::lock_guard<std::mutex> lock(p.mu);
  wstr dir = text::FromPtr(image_dir);
  p.states[text::ToUpper(dir)] = state;
  // History keeps the caller's spelling and the status st, neither of which the map holds.
  p.history.push_back({dir, state, st});
  return status::kOk;
}

}  // extern "C"

namespace pellcore {

void SetDleTypeForOsId(uint32_t os_id, uint16_t type) {
  OsIdTypes& t = OsIds();
  std::lock_guard<std::mutex> lock(t.mu);
  t.types[os_id] = type;
}

std::vector<PdiStateChange> PdiStateHistory() {
  PdiStates& p = Pdi();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.history;
}

void ResetPdiStates() {
  PdiStates& p = Pdi();
  std::lock_guard<std::mutex> lock(p.mu);
  p.states.clear();
  p.history.clear();
}

}  // namespace pellcore
