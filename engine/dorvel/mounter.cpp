// The volume mounter of staged images: a stand-in with a configurable
// mount-point base and a list of application volumes.
#include <cstdlib>
#include <mutex>

#include "common/engine/dorvel.h"
#include "common/status.h"
#include "common/wtext.h"

namespace {

struct Volume {
  std::u16string name;
  uint64_t total_bytes = 0;
};

// One mutex guards the base and the volume list together. base_set tells a base set to the empty
// string from one never set.
struct MounterState {
  std::mutex mu;
  bool base_set = false;
  std::u16string base;
  std::vector<Volume> volumes;
};

MounterState& State() {
  static MounterState s;
  return s;
}

// The base in effect: the one set, else MORVADINE_MOUNT_BASE.
std::u16string BaseLocked(MounterState& s) {
  // A base set to empty still wins here, so it hides the environment variable and GetMounter then
  // returns null.
  if (s.base_set) return s.base;
  const char* env = std::getenv("MORVADINE_MOUNT_BASE");
  return env ? text::FromUtf8(env) : std::u16string();
}

// Stops at one character, so "/" stays a root while "/mnt//" becomes "/mnt".
std::u16string WithoutTrailingSeparators(std::u16string s) {
  while (s.size() > 1 && (s.back() == u'\\' || s.back() == u'/')) s.pop_back();
  return s;
}

}  // namespace

CommonMounter* GlobalMounters::GetMounter() {
  static CommonMounter mounter;
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return BaseLocked(s).empty() ? nullptr : &mounter;
}

// Indexes are one-based, leaving 0 for a null or unknown name. With duplicate names the earliest
// added wins.
uint32_t CommonMounter::GetAppVolumeIndex(const char16_t* dle_name) {
  if (!dle_name) return 0;
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  std::u16string want = text::FromPtr(dle_name);
  for (size_t i = 0; i < s.volumes.size(); ++i) {
    if (text::EqualsI(s.volumes[i].name, want)) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

std::u16string CommonMounter::GetMountPointBase() {
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return WithoutTrailingSeparators(BaseLocked(s));
}

int32_t CommonMounter::UpdateVirtVolInfo(uint32_t index, VirtualVolumeInfo* info) {
  if (!info) return status::kBadParameter;
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Zero must be refused before the subtraction below, where it would wrap around.
  if (index == 0 || index > s.volumes.size()) return status::kBadParameter;
  // This reference holds only under the lock, since AddAppVolume may reallocate the vector.
  const Volume& v = s.volumes[index - 1];
  std::u16string base = WithoutTrailingSeparators(BaseLocked(s));
  info->mountPath = base;
  info->volumeId = text::FormatW(u"VOL%04u", index);
  info->totalBytes = v.total_bytes;
  // The volume is reported as full: used equals total.
  info->freeBytes = 0;
  info->usedBytes = v.total_bytes;
  info->blockSize = 8192;
  info->mountPoints.clear();
  info->mountPoints.push_back(base);
  info->label = v.name;
  return status::kOk;
}

namespace dorvel {

void SetMountPointBase(const std::u16string& base) {
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.base_set = true;
  s.base = base;
}

// The size after the append is the new volume's one-based index, so the first volume gets 1.
uint32_t AddAppVolume(const std::u16string& name, uint64_t total_bytes) {
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.volumes.push_back({name, total_bytes});
  return static_cast<uint32_t>(s.volumes.size());
}

// Indexes handed out earlier stop being valid and numbering restarts at 1; the base is kept.
void ClearAppVolumes() {
  MounterState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.volumes.clear();
}

}  // namespace dorvel
