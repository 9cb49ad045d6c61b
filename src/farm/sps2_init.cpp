#include "farm/sps2_init.h"

#include <vector>

#include "common/engine/gen.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace win = status::win;

namespace {

constexpr uint32_t kValueNameChars = 260;
constexpr uint32_t kFarmDataBytes = 16384;

// Closes a key when it goes out of scope.
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

bool IsSeparatorBefore(wchar c) { return c == u'(' || c == u','; }
bool IsSeparatorAfter(wchar c) { return c == u')' || c == u','; }

// Whether `servers` (upper case) names `name` (upper case) as a whole entry:
// after '(' or ',' and before ')' or ','. The very start does not count.
bool NamesServer(wview servers, wview name) {
  for (size_t at = servers.find(name); at != wview::npos; at = servers.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (at > 0 && IsSeparatorBefore(servers[at - 1]) && end < servers.size() && IsSeparatorAfter(servers[end]))
      return true;
  }
  return false;
}

// Looks through the Farms values of one registry view for the first server.
bool FarmsNameServer(REGSAM view, wchar* first_server) {
  KeyCloser open;
  const wstr path = sps2::ProductKey(u"Farms");
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | view, nullptr,
                      &open.key, nullptr) != 0)
    return false;
  HKEY key = open.key;
  bool found = false;
  std::vector<wchar> data(kFarmDataBytes / 2 + 1, 0);
  for (uint32_t index = 0; !found; ++index) {
    wchar name[kValueNameChars];
    uint32_t name_chars = kValueNameChars, type = 0, size = kFarmDataBytes;
    std::fill(data.begin(), data.end(), 0);
    const LSTATUS rc =
        RegEnumValueW(key, index, name, &name_chars, nullptr, &type, reinterpret_cast<uint8_t*>(data.data()), &size);
    if (rc == static_cast<LSTATUS>(win::kNoMoreItems)) break;
    // A value too long for the buffers is skipped; any other failure is of
    // the key itself and would repeat at every index.
    if (rc == static_cast<LSTATUS>(win::kMoreData)) continue;
    if (rc != 0) break;
    if (first_server[0] == 0) continue;
    const size_t first_len = text::Length(first_server);
    for (size_t i = 0; i < first_len; ++i) first_server[i] = text::ToUpper(first_server[i]);
    const wstr servers = text::ToUpper(wview(data.data(), text::LengthBounded(data.data(), size / 2)));
    found = NamesServer(servers, wview(first_server, first_len));
  }
  return found;
}

}  // namespace

int32_t SPS2_InitFileSys(QD_CFG* /*cfg*/) {
  int32_t hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr < 0) hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return hr >= 0 ? status::kOk : status::kComInitFailed;
}

void SPS2_RemoveDLE(GENERIC_DLE* dle) { GEN_RemoveDLE(dle); }

void SPS2_DeInitFileSys() { CoUninitialize(); }

bool SPS2_ReadFarmList(const wchar* computer_name, wchar* servers) {
  if (!servers) return false;
  const wview self = computer_name ? wview(computer_name) : wview();
  for (const wchar* s = servers; *s; s += text::Length(s) + 1) {
    if (text::EqualsI(s, self)) return true;
  }
  try {
    const bool native = FarmsNameServer(0, servers);
    const bool wow = FarmsNameServer(KEY_WOW64_32KEY, servers);
    return native || wow;
  } catch (...) {
    return false;
  }
}

void SPS2_ReadDatabaseList(const wchar* value_name, const wchar* database) {
  if (!database || !*database) return;  // an empty name would end the list early
  try {
    KeyCloser open;
    const wstr path = sps2::ProductKey(u"Databases");
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &open.key, nullptr) != 0)
      return;
    HKEY key = open.key;
    uint32_t size = 0;
    if (RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &size) != 0) size = 0;
    const size_t name_len = text::Length(database);
    // Room for the stored bytes, a missing terminator or two, and the name
    // with its terminator and the list's final one.
    std::vector<wchar> list((size + 1) / 2 + name_len + 4, 0);
    if (size != 0 &&
        RegQueryValueExW(key, value_name, nullptr, nullptr, reinterpret_cast<uint8_t*>(list.data()), &size) != 0)
      return;  // changed or unreadable meanwhile: left as it is
    // Walk the strings up to the list's empty one.
    size_t at = 0;
    const size_t stored = (size + 1) / 2;
    while (at < stored && list[at] != 0) {
      const size_t len = text::LengthBounded(list.data() + at, list.size() - at);
      if (text::EqualsI(wview(list.data() + at, len), wview(database, name_len))) return;
      at += len + 1;
    }
    std::copy(database, database + name_len, list.begin() + static_cast<ptrdiff_t>(at));
    list[at + name_len] = 0;
    list[at + name_len + 1] = 0;
    const uint32_t new_size = static_cast<uint32_t>((at + name_len + 2) * 2);
    RegSetValueExW(key, value_name, 0, REG_MULTI_SZ, reinterpret_cast<const uint8_t*>(list.data()), new_size);
  } catch (...) {
    // Out of memory: the list is left unchanged.
  }
}
