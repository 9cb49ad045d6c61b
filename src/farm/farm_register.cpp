/*
 * Writes a farm's server list into the registries of its SQL Server hosts and supplies name, path
 * and UTF-8 helpers. Registration walks a parsed topology once to gather the value name, the
 * servers and the hosts, then writes the same value on each host. A topology that cannot be read
 * whole writes nothing, while a host that fails is logged and the rest still get their turn. The
 * two name functions count buffer sizes differently: the display form in bytes, the other in
 * characters.
 */
#include "farm/farm_register.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/engine/funclist.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/sps2_init.h"
#include "platform/registry.h"

namespace {

constexpr const char* kSource = "src/farm/farm_register.cpp";
constexpr REGSAM kFarmsAccess = 0x2001F;  // read and write

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

// What a topology contributes to its registration.
struct Registration {
  wstr value_name;            // "SERVER\DATABASE" of the configuration database
  wstr servers;               // "(S1,S2"
  std::vector<wstr> targets;  // the SQL Server hosts, upper case, each once
};

void AddTarget(Registration& r, wview server) {
  // `SQL1\A` and `sql1\B` both give SQL1, so a host with several instances is written once.
  wstr host = text::ToUpper(server.substr(0, server.find(u'\\')));
  for (const wstr& t : r.targets) {
    if (text::EqualsI(t, host)) return;
  }
  r.targets.push_back(std::move(host));
}

// Reads the topology into a list of its own and walks it; false when the
// text or the walk could not be read whole.
bool Collect(const wchar* topology, Registration& r) {
  FarmComponentList list;
  int32_t rc = list.Parse(list.Generation(), View(topology));
  if (rc != kFarmListOk) {
    QD_Zprintf_2(kSource, 0, "SPS2_RegisterFarm: the topology could not be read (%d)", rc);
    return false;
  }
  const uint32_t gen = list.Generation();
  FarmComponentCopy c;
  uint32_t last = 0;
  FarmWalk step;
  while ((step = list.CopyNext(gen, last, c)) == FarmWalk::kCopied) {
    // The next copy continues after this id, so it must be updated for every component, whatever
    // its type.
    last = c.id;
    if (c.type == kCompServer) {
      // The first server opens the bracket and later ones add a comma: `(S1`, then `(S1,S2`.
      // SPS2_RegisterFarm closes it.
      r.servers += r.servers.empty() ? u"(" : u",";
      r.servers += c.server;
    } else if (c.type == kCompConfigDb) {
      // If the topology holds several configuration databases, the last one walked names the
      // value.
      r.value_name = wstr(c.server) + u"\\" + c.database_name;
    }
    // A range test that relies on the order of the component types: a type added between these two
    // would also make its server a target.
    if (c.type >= kCompPortalSite && c.type <= kCompTeamDb) AddTarget(r, c.server);
  }
  // Any other end means components may be missing, and a partial server list must not be written.
  if (step != FarmWalk::kEnd) {
    QD_Zprintf_2(kSource, 0, "SPS2_RegisterFarm: the topology walk ended early (%d)", static_cast<int>(step));
    return false;
  }
  return true;
}

void WriteOn(const wstr& machine, const wstr& key_path, const Registration& r) {
  HKEY remote = nullptr;
  LSTATUS rc = RegConnectRegistryW(machine.c_str(), HKEY_LOCAL_MACHINE, &remote);
  if (rc != 0) {
    QD_Zprintf_2(kSource, 0, "SPS2_RegisterFarm: cannot reach the registry of %S (%d)", machine.c_str(), rc);
    return;
  }
  HKEY farms = nullptr;
  // An existing key is opened rather than emptied, so the values of other farms stay and only the
  // value with this farm's name is replaced.
  rc = RegCreateKeyExW(remote, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFarmsAccess, nullptr, &farms,
                       nullptr);
  if (rc == 0) {
    // The size is in bytes with the NUL: `(S1,S2)` has 7 units, so 16 bytes are written.
    rc = RegSetValueExW(farms, r.value_name.c_str(), 0, REG_SZ, reinterpret_cast<const uint8_t*>(r.servers.c_str()),
                        static_cast<uint32_t>((r.servers.size() + 1) * sizeof(wchar)));
    RegCloseKey(farms);
  }
  if (rc != 0) QD_Zprintf_2(kSource, 0, "SPS2_RegisterFarm: cannot write the farm list of %S (%d)", machine.c_str(), rc);
  RegCloseKey(remote);
}

}  // namespace

void SPS2_RegisterFarm(const wchar* topology) {
  try {
    Registration r;
    // A topology without any server component leaves the registries as they are.
    if (!Collect(topology, r) || r.servers.empty()) return;
    r.servers += u")";
    const wstr key_path = sps2::ProductKey(u"Farms");
    for (const wstr& machine : r.targets) WriteOn(machine, key_path, r);
  } catch (...) {
    QD_Zprintf_2(kSource, 0, "SPS2_RegisterFarm: out of memory");
  }
}

// ---- name slots -------------------------------------------------------------------

// They stand in the farm tables as they are.
static_assert(std::is_same_v<decltype(SPS2_DeviceDispName), fsops::DeviceDispName_fn>);
static_assert(std::is_same_v<decltype(SPS2_GetDleName), fsops::GetDleName_fn>);
static_assert(std::is_same_v<decltype(SPS2_ClassifyDbPath), fsops::Op105_fn>);

namespace {

// The part of `name` that form 1 shows; false when the name is its parent's.
bool ShortForm(GENERIC_DLE* dle, wview name, wview& shown) {
  shown = name;
  if (!dle->parent) return true;
  const wview parent = View(dle->parent->name);
  // An exact match, including case, means there is nothing of its own to show.
  if (name == parent) return false;
  auto behind = [&](wview part) {
    // Takes the first occurrence anywhere in the name, with case respected. Parent `SQL1` in
    // `SQL1\Sales` is found at 0, so the text from 0 + 4 + 1 = 5 is shown: `Sales`.
    size_t at = name.find(part);
    if (at == wview::npos) return false;
    size_t from = at + part.size() + 1;  // and the separator
    // When the name ends with the part, `from` lies past its end, where substr would throw; an
    // empty text is shown instead.
    shown = from < name.size() ? name.substr(from) : wview();
    return true;
  };
  // An empty parent name would be found at 0 and cost the name its first character.
  if (!parent.empty() && behind(parent)) return true;
  size_t bs = parent.rfind(u'\\');
  // Second try with the parent's last part: for parent `FARM\SQL1` and name `SQL1\Sales` the whole
  // parent is not found, but `SQL1` is, which again leaves `Sales`.
  if (bs != wview::npos && bs + 1 < parent.size() && behind(parent.substr(bs + 1))) return true;
  shown = name;
  return true;
}

}  // namespace

int32_t SPS2_DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t form) {
  if (!dle || !buffer) return status::kBadParameter;
  const wview name = View(dle->name);
  wview shown = name;
  // An entry named like its parent answers kOk with the buffer untouched, so a caller that reads
  // it afterwards must have set it beforehand.
  if (form == 1 && CMS_GetProd() != 0 && !ShortForm(dle, name, shown)) return status::kOk;
  // `size` is in bytes: `Sales` needs 12. A negative size is refused first, because the cast would
  // make it enormous.
  if (size < 0 || static_cast<size_t>(size) < (shown.size() + 1) * sizeof(wchar)) return status::kBufferTooSmall;
  if (!shown.empty()) std::memmove(buffer, shown.data(), shown.size() * sizeof(wchar));
  buffer[shown.size()] = 0;
  return status::kOk;
}

int32_t SPS2_GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t /*unused*/) {
  if (!dle || !size) return status::kBadParameter;
  const wview shown = View(dle->display_name);
  const size_t needed = shown.size() + 1;
  // `*size` counts characters with the NUL, 6 for `Sales`. A caller may pass a null buffer to
  // learn the size and then call again; on success `*size` is not changed.
  if (!buffer || *size < needed) {
    *size = static_cast<uint32_t>(needed);
    return status::kBufferTooSmall;
  }
  if (!shown.empty()) std::memcpy(buffer, shown.data(), shown.size() * sizeof(wchar));
  buffer[shown.size()] = 0;
  return status::kOk;
}

bool SPS2_ClassifyDbPath(const char16_t* path, void* cfg_arg, void* block_arg, void* size_arg, uint32_t /*unused*/,
                         void* word_arg) {
  auto** block = static_cast<void**>(block_arg);
  auto* block_size = static_cast<uint32_t*>(size_arg);
  auto* word = static_cast<uint32_t*>(word_arg);
  // The outputs are cleared before the first return, so a false answer leaves no old values in
  // them.
  if (block) *block = nullptr;
  if (block_size) *block_size = 0;
  if (word) *word = 0;
  const auto* cfg = static_cast<const QD_CFG*>(cfg_arg);
  if (!cfg) return false;
  if (!cfg->ipcRestoreSwitch && !cfg->deviceTreeMode) return false;
  if (cfg->spsRecord && cfg->spsRecord->searchMarker == 4) return false;

  const wview whole = View(path);
  // Only the text after the first backslash is tested: `Farm\Content DB 1` is judged by `Content
  // DB 1`.
  const size_t bs = whole.find(u'\\');
  const wview part = bs == wview::npos ? whole : whole.substr(bs + 1);
  auto begins = [&](wview prefix) {
    return part.size() >= prefix.size() && text::CompareNI(part, prefix, prefix.size()) == 0;
  };
  // In device tree mode the path's text does not matter; otherwise it must begin with one of these
  // names, in any case.
  if (!cfg->deviceTreeMode && !begins(u"Content DB") && !begins(u"Team DB")) return false;
  if (block) {
    // The block passes to the caller and comes from malloc, so it has to be released with free. If
    // the allocation fails, the answer is still true, with a null block and size 0.
    auto* b = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    if (b) {
      *b = 2;
      *block = b;
      if (block_size) *block_size = sizeof(uint32_t);
    }
  }
  return true;
}

// ---- UTF-8 helpers ----------------------------------------------------------------

cstring& WideToUtf8(const wcstring& s, cstring& out, uint32_t code_page) {
  // `code_page` serves the conversion alone; `out` leaves with code page 0 whatever was passed.
  out.assign(s.c_str(), s.length(), code_page);
  out.set_code_page(0);
  return out;
}

cstring& WideToUtf8Copy(const wcstring& s, cstring& out) { return WideToUtf8(s, out, CP_UTF8); }
