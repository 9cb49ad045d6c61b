#pragma once
// The engine's volume mounter (libdorvel): the mounter of staged images shown
// as virtual volumes. The image file systems ask it for a volume's index, its
// mount-point base (the folder of "\feedback1.bin") and to fill the details
// of a virtual volume.
#include <cstdint>
#include <string>
#include <vector>

#include "common/export.h"

// The details of one virtual volume, made by the file system that asks and
// filled by the mounter.
struct VirtualVolumeInfo {
  std::u16string shortName;      // set by the caller
  std::u16string dleName;        // set by the caller
  std::u16string mountPath;      // filled by the mounter: where the volume is mounted
  std::u16string volumeId;       // filled by the mounter: the volume's identifier text
  uint64_t totalBytes = 0;       // filled by the mounter
  uint64_t freeBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t blockSize = 0;
  std::vector<std::u16string> mountPoints;  // cleared and filled by the mounter
  std::u16string label;          // filled by the mounter
  char type[2] = {'G', 0};       // '0' or 'G', then a zero byte (set by the caller)
  uint32_t valid = 1;            // set at construction
};

class ENGINE_API CommonMounter {
 public:
  // The application volume index of a volume named like the entry (compared
  // without regard to case); 0 when the mounter does not know it.
  uint32_t GetAppVolumeIndex(const char16_t* dle_name);
  // The mount-point base, without a trailing separator.
  std::u16string GetMountPointBase();
  // Fills the mounter's part of `info` for the volume of `index`; 0, or
  // 0xE000FE49 for an unknown index or a null record.
  int32_t UpdateVirtVolInfo(uint32_t index, VirtualVolumeInfo* info);
};

class ENGINE_API GlobalMounters {
 public:
  // The mounter of staged images, or null when none is configured (neither
  // dorvel::SetMountPointBase nor MORVADINE_MOUNT_BASE gave a base).
  static CommonMounter* GetMounter();
};

namespace dorvel {
// The engine's side: the mount-point base (empty: no mounter) and the
// application volumes it knows, numbered from 1 in the order added.
ENGINE_API void SetMountPointBase(const std::u16string& base);
ENGINE_API uint32_t AddAppVolume(const std::u16string& name, uint64_t total_bytes = 0);
ENGINE_API void ClearAppVolumes();
}  // namespace dorvel
