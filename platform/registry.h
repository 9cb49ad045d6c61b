#pragma once
// The registry, as the code above reads it on its original platform: keys
// under HKEY_LOCAL_MACHINE, values of the usual types, enumeration by index,
// the 64-bit and 32-bit views, volatile keys and the registries of other
// machines. Every function answers a Windows error number (0 = success) and
// writes through its out-arguments no more than the sizes the caller gives.
//
// Storage: one SQLite database per machine, "<MACHINE>.db" in the folder named
// by MORVADINE_REGISTRY_DIR (default /var/lib/morvadine/registry). This
// machine's database is made on first use; another machine's must exist
// (platform::registry::CreateMachineStore), or connecting to it fails with
// ERROR_BAD_NETPATH as an unreachable machine does. Every write is one
// transaction, so a crash loses no setting and leaves no half-made key; other
// processes see a write as soon as it returns.
//
// Names of keys and values compare without regard to case (the one case
// table of common/wtext.h); a key keeps the spelling it was created with.
// Values enumerate in the order they were first set, subkeys in the order of
// their upper-case names. In the 32-bit view, HKLM\Software\X is
// HKLM\Software\Wow6432Node\X, as for a 32-bit program on a 64-bit system.
// Volatile keys live until the machine's store is restarted
// (platform::registry::RestartMachine, or a new boot of this computer).
#include <cstdint>
#include <vector>

#include "common/wtext.h"

struct RegKeyObject;
using HKEY = RegKeyObject*;
using LSTATUS = int32_t;
using REGSAM = uint32_t;

// The predefined root. Closing it is allowed and does nothing.
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_DELETE = 0x00010000;  // DELETE
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM KEY_MAXIMUM_ALLOWED = 0x02000000;

// Options and dispositions of RegCreateKeyExW.
constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr uint32_t REG_OPTION_VOLATILE = 1;
constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Value types. The store keeps any type's bytes as given.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

// The error numbers these functions answer besides those of common/status.h.
namespace regerr {
constexpr uint32_t kBadPathname = 161;       // ERROR_BAD_PATHNAME: "\x" or "a\\b"
constexpr uint32_t kBadDb = 1009;            // ERROR_BADDB: the store file is not a store
constexpr uint32_t kIoFailed = 1016;         // ERROR_REGISTRY_IO_FAILED
constexpr uint32_t kKeyDeleted = 1018;       // ERROR_KEY_DELETED: the handle's key is gone
constexpr uint32_t kChildMustBeVolatile = 1021;  // ERROR_CHILD_MUST_BE_VOLATILE
}  // namespace regerr

LSTATUS RegOpenKeyExW(HKEY key, const wchar* sub_key, uint32_t options, REGSAM sam, HKEY* result);
// `key_class` and `security` are accepted and ignored; `disposition` may be null.
LSTATUS RegCreateKeyExW(HKEY key, const wchar* sub_key, uint32_t reserved, const wchar* key_class,
                        uint32_t options, REGSAM sam, const void* security, HKEY* result,
                        uint32_t* disposition);
LSTATUS RegCloseKey(HKEY key);

// Null or empty name: the key's default value. `data` null with `size` set
// asks for the size. A buffer that is too small gets nothing written and
// ERROR_MORE_DATA, with the needed size in *size. String data is handed back
// exactly as stored: it need not end in a NUL.
LSTATUS RegQueryValueExW(HKEY key, const wchar* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* size);
LSTATUS RegSetValueExW(HKEY key, const wchar* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                       uint32_t size);
LSTATUS RegDeleteValueW(HKEY key, const wchar* name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY key, const wchar* sub_key);
LSTATUS RegDeleteKeyExW(HKEY key, const wchar* sub_key, REGSAM sam, uint32_t reserved);
// Deletes a key with everything beneath it; with a null sub_key, the key's
// subkeys and values but not the key itself.
LSTATUS RegDeleteTreeW(HKEY key, const wchar* sub_key);

// Enumeration by index from 0; past the end ERROR_NO_MORE_ITEMS. *name_chars
// is the buffer's size in characters with the NUL; on success it receives the
// length without the NUL. A name or data buffer that is too small gives
// ERROR_MORE_DATA. `last_write` is a Windows file time.
LSTATUS RegEnumKeyExW(HKEY key, uint32_t index, wchar* name, uint32_t* name_chars, uint32_t* reserved,
                      wchar* key_class, uint32_t* class_chars, uint64_t* last_write);
LSTATUS RegEnumValueW(HKEY key, uint32_t index, wchar* name, uint32_t* name_chars, uint32_t* reserved,
                      uint32_t* type, uint8_t* data, uint32_t* size);
// Counts and longest lengths (characters without the NUL, data in bytes).
LSTATUS RegQueryInfoKeyW(HKEY key, wchar* key_class, uint32_t* class_chars, uint32_t* reserved,
                         uint32_t* sub_keys, uint32_t* max_sub_key_len, uint32_t* max_class_len,
                         uint32_t* values, uint32_t* max_value_name_len, uint32_t* max_value_len,
                         uint32_t* security_size, uint64_t* last_write);
LSTATUS RegFlushKey(HKEY key);

// HKEY_LOCAL_MACHINE of another machine ("NAME" or "\\NAME"); null, empty or
// this machine's name give this machine's. Unknown machine: ERROR_BAD_NETPATH;
// a store that refuses remote access: ERROR_ACCESS_DENIED. The handle is
// closed with RegCloseKey.
LSTATUS RegConnectRegistryW(const wchar* machine, HKEY key, HKEY* result);

namespace platform::registry {

// The folder of the stores (MORVADINE_REGISTRY_DIR, read at every call).
std::string StoreDirectory();
// This machine's name: MORVADINE_COMPUTER_NAME when set, else the host name
// up to its first '.', upper case.
wstr LocalMachineName();

// Makes an empty store for a machine so that RegConnectRegistryW reaches it.
uint32_t CreateMachineStore(wview machine);
// Restarts a machine's store (empty name: this machine): its volatile keys are
// gone, handles on them answer ERROR_KEY_DELETED.
uint32_t RestartMachine(wview machine);
// Whether RegConnectRegistryW from elsewhere is let in (it is by default).
uint32_t SetRemoteAccess(wview machine, bool allowed);

// Writes a value only when it is absent or empty (no data, or a string whose
// first character is NUL), in one transaction, so two writers can never both
// believe they wrote it. Answers 0 when it wrote; status::win::kAlreadyExists
// when a value was there, whose data then goes to *existing.
uint32_t SetValueIfEmpty(HKEY key, const wchar* name, uint32_t type, const uint8_t* data, uint32_t size,
                         std::vector<uint8_t>* existing, uint32_t* existing_type);

}  // namespace platform::registry
