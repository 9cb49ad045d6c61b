/*
 * Holds one open key and keeps the result of the latest open, read or write in error_. The reads
 * with a fallback run the plain read, judge by error_ whether the default may replace the value,
 * and then write it back, so they need a key opened for writing too. Without an open key, reads
 * and writes end with the invalid-handle error.
 */
#include "debuglog/regkey.h"

#include <vector>

#include "common/status.h"

namespace debuglog {

// The previous key is closed first, so a failed open leaves no key open.
bool RegKey::Open(const wchar* sub_key, bool create, uint32_t access) {
  Close();
  REGSAM sam = 0;
  if (access & kRead) sam |= KEY_READ;
  if (access & kWrite) sam |= KEY_WRITE;
  if (access & kView64) sam |= KEY_WOW64_64KEY;
  LSTATUS rc = create ? RegCreateKeyExW(root_, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key_,
                                        nullptr)
                      : RegOpenKeyExW(root_, sub_key, 0, sam, &key_);
  error_ = rc;
  if (rc != 0) key_ = nullptr;
  return rc == 0;
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool RegKey::ReadDword(const wchar* name, uint32_t* value) {
  uint32_t type = 0, size = 4;
  uint8_t data[4] = {};
  LSTATUS rc = key_ ? RegQueryValueExW(key_, name, nullptr, &type, data, &size)
                    : static_cast<LSTATUS>(status::win::kInvalidHandle);
  // A REG_DWORD stored with fewer than 4 bytes is treated as a wrong type too.
  if (rc == 0 && (type != REG_DWORD || size != 4)) rc = kWrongType;
  error_ = rc;
  if (rc != 0) return false;
  *value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  return true;
}

bool RegKey::ReadDword(const wchar* name, uint32_t* value, uint32_t fallback) {
  if (ReadDword(name, value)) return true;
  // A stored value longer than 4 bytes is reported as more data before its type is looked at, so
  // it counts as mistyped. Other errors, such as denied access, return without overwriting the
  // value.
  if (error_ != static_cast<int32_t>(status::win::kFileNotFound) && error_ != kWrongType &&
      error_ != static_cast<int32_t>(status::win::kMoreData))
    return false;
  *value = fallback;
  return WriteDword(name, fallback);
}

bool RegKey::WriteDword(const wchar* name, uint32_t value) {
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  error_ = key_ ? RegSetValueExW(key_, name, 0, REG_DWORD, data, 4) : static_cast<LSTATUS>(status::win::kInvalidHandle);
  return error_ == 0;
}

bool RegKey::ReadString(const wchar* name, wchar* buffer, uint32_t bytes) {
  if (!buffer || bytes < 2) {
    error_ = static_cast<int32_t>(status::win::kInvalidParameter);
    return false;
  }
  buffer[0] = 0;
  uint32_t type = 0, size = bytes;
  LSTATUS rc = key_ ? RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size)
                    : static_cast<LSTATUS>(status::win::kInvalidHandle);
  if (rc == 0 && type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) rc = kWrongType;
  error_ = rc;
  if (rc != 0) {
    buffer[0] = 0;
    return false;
  }
  // The stored bytes need not end in a NUL: end the text within the buffer.
  const uint32_t chars = bytes / 2, got = size / 2;
  // With room for 4 characters, 3 stored ones put the NUL at index 3; 4 stored ones without a NUL
  // lose the last one to it.
  buffer[got < chars ? got : chars - 1] = 0;
  return true;
}

bool RegKey::ReadString(const wchar* name, mstring* value, const wchar* fallback, uint32_t bytes) {
  std::vector<wchar> buf(bytes / 2 + 1, 0);
  if (ReadString(name, buf.data(), static_cast<uint32_t>(buf.size() * 2 - 2))) {
    value->assign(buf.data());
    return true;
  }
  // Stricter than the DWORD read: a value of another type or too long for the buffer fails and
  // stays in the registry.
  if (error_ != static_cast<int32_t>(status::win::kFileNotFound)) return false;
  value->assign(fallback ? wview(fallback) : wview());
  return WriteString(name, value->view());
}

bool RegKey::WriteString(const wchar* name, wview value) {
  // The view need not end in a NUL, so a copy supplies it. The stored size includes it: "abc"
  // takes 8 bytes.
  wstr s(value);
  error_ = key_ ? RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(s.c_str()),
                                 static_cast<uint32_t>((s.size() + 1) * 2))
                : static_cast<LSTATUS>(status::win::kInvalidHandle);
  return error_ == 0;
}

}  // namespace debuglog
