#pragma once
// Size limits of the debug log: a mode manager that keeps the log within a
// size limit in one of three ways, set under the debug key:
//
//   "MaxDebugFile Enabled"              DWORD 0   1 = on
//   "MaxDebugFile LimitMode"            DWORD 0   1 wrap in place, 2 rolling rename, 3 delete
//   "MaxDebugFile Size In MB"           DWORD 4   mode 1: 1..4095 and above the retention;
//                                                 modes 2, 3: 1..4000
//   "MaxDebugFile Retention Size In MB" DWORD 1   mode 1: below the size
//   "MaxDebugFile Msg"                  DWORD 0   mode 1: 1 = mark the wrapped file
//   "MaxDebugFile Count"                DWORD 1   mode 2: 1..200 copies
//   "MaxDebugFile Ext"                  string ".bak"  mode 2: 1..4 letters, digits or '.'
//
// A DWORD that is missing or of another type is replaced by its default in the
// registry; a missing extension is written back. Results are HRESULTs.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/wtext.h"

namespace TykLogLimits {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

constexpr uint32_t kTargetHandle = 1;  // the target is a file descriptor
constexpr uint32_t kTargetStream = 2;  // the target is a buffered stream
constexpr uint32_t kOwnerDebugLog = 2;  // the file is the debug log's own

constexpr uint32_t kMB = 1048576;
constexpr uint32_t kChunk = 32768;
inline constexpr char kWrapMarker[] = "<<< This file has wrapped >>>";
constexpr uint32_t kWrapMarkerLen = sizeof kWrapMarker - 1;  // 29

struct LimitSettings {
  uint32_t target_kind = 0;
  uint32_t file_owner = 0;
  wstr key_path;  // under HKEY_LOCAL_MACHINE
  wstr unused;
};

struct LimitTarget {
  int fd = -1;             // kind 1
  FILE* stream = nullptr;  // kind 2
  bool owned = false;      // the debug log's own stream
  wstr path;
};

class LimitMode {
 public:
  LimitMode(const LimitSettings& s, uint32_t mode) : settings_(s), mode_(mode) {}
  virtual ~LimitMode() = default;
  virtual int32_t Enforce(LimitTarget& target) = 0;
  virtual int32_t ReadSettings() = 0;
  virtual int32_t Stop() { return kNotImplemented; }
  uint32_t mode() const { return mode_; }

 protected:
  bool IsOpen(const LimitTarget& t) const;
  // The target's size; false when it is unknown.
  bool Size(const LimitTarget& t, uint64_t* size) const;
  // The debug log's close and reopen, for the debug log's own stream only.
  bool CloseForMode(const LimitTarget& t) const;
  bool ReopenAfterMode(const LimitTarget& t) const;

  LimitSettings settings_;
  uint32_t mode_;
};

class MaxRetention : public LimitMode {
 public:
  explicit MaxRetention(const LimitSettings& s) : LimitMode(s, 1) {}
  int32_t Enforce(LimitTarget& target) override;
  int32_t ReadSettings() override;
  // Moves the last `retention` bytes of the file to its start; false on any
  // seek, read or write failure.
  bool WrapLogFile(LimitTarget& target, uint8_t* buffer, uint32_t buffer_size);

  uint32_t max_size() const { return max_size_; }
  uint32_t retention() const { return retention_; }
  bool wrap_message() const { return wrap_message_; }

 private:
  uint32_t max_size_ = 0;
  uint32_t retention_ = 0;
  bool wrap_message_ = false;
  uint32_t chunk_ = kChunk;
};

class RenameWhenMaxSizeReached : public LimitMode {
 public:
  explicit RenameWhenMaxSizeReached(const LimitSettings& s) : LimitMode(s, 2) {}
  int32_t Enforce(LimitTarget& target) override;
  int32_t ReadSettings() override;
  // Drops copy 1 and moves copies 2..n down by one.
  int32_t RenameFiles(wview path, uint32_t n);
  int32_t RollingRename(LimitTarget& target);
  // Copy n of a path: the path, the extension, n.
  wstr CopyName(wview path, uint32_t n) const;

  uint32_t max_size() const { return max_size_; }
  uint32_t count() const { return count_; }
  const wstr& extension() const { return ext_; }

 private:
  uint32_t max_size_ = 0xFFFFFFFFu;
  uint32_t count_ = 1;
  wstr ext_ = u".bak";
  bool first_run_ = true;
};

class DeleteWhenMaxSizeReached : public LimitMode {
 public:
  explicit DeleteWhenMaxSizeReached(const LimitSettings& s) : LimitMode(s, 3) {}
  int32_t Enforce(LimitTarget& target) override;
  int32_t ReadSettings() override;
  uint32_t max_size() const { return max_size_; }

 private:
  uint32_t max_size_ = 0xFFFFFFFFu;
};

class ModeManager {
 public:
  virtual ~ModeManager();
  virtual int32_t Init(const LimitSettings& settings);
  virtual int32_t Enforce(LimitTarget& target);
  int32_t SelectMode(uint32_t mode);

  bool enabled() const { return enabled_; }
  LimitMode* active() const { return active_.get(); }

 private:
  void Drop();

  std::unique_ptr<LimitMode> active_;
  bool enabled_ = false;
  LimitSettings settings_;
};

// A Windows error as an HRESULT (0 stays 0).
int32_t FromWin32(uint32_t e);

}  // namespace TykLogLimits
