#pragma once
// The debug log's registry key: a root, an open key and the last error.
// Reads never trust a stored size beyond the caller's buffer; strings come
// back NUL-terminated within it.
#include <cstdint>

#include "common/wtext.h"
#include "debuglog/mstring.h"
#include "platform/registry.h"

namespace debuglog {

class RegKey {
 public:
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;
  static constexpr uint32_t kView64 = 4;  // ask for the 64-bit registry view
  static constexpr int32_t kWrongType = -1;

  explicit RegKey(HKEY root = HKEY_LOCAL_MACHINE) : root_(root) {}
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens (create: creates when missing) `sub_key` below the root.
  bool Open(const wchar* sub_key, bool create, uint32_t access);
  void Close();
  bool IsOpen() const { return key_ != nullptr; }
  int32_t last_error() const { return error_; }

  // Succeeds only for a REG_DWORD value (else the error is kWrongType).
  bool ReadDword(const wchar* name, uint32_t* value);
  // As above; a value that is missing or not a REG_DWORD is replaced by
  // `fallback` in the registry and *value is `fallback`. False only when the
  // value could be neither read nor written.
  bool ReadDword(const wchar* name, uint32_t* value, uint32_t fallback);
  bool WriteDword(const wchar* name, uint32_t value);

  // A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value of at most `bytes` bytes
  // (its NUL included) into `buffer`; a longer value is not read.
  bool ReadString(const wchar* name, wchar* buffer, uint32_t bytes);
  // As above into an mstring; a missing value is written back as `fallback`
  // (REG_SZ) and *value is `fallback`.
  bool ReadString(const wchar* name, mstring* value, const wchar* fallback, uint32_t bytes);
  bool WriteString(const wchar* name, wview value);

 private:
  HKEY root_;
  HKEY key_ = nullptr;
  int32_t error_ = 0;
};

}  // namespace debuglog
