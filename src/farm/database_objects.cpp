/*
 * Turns database names and index locations into engine objects and fills in the properties of a
 * farm resource. Both registering functions end in one helper that picks the special-object or the
 * agent-warning call from the job's option word. Both also read this computer's registry through
 * one bounded reader: the database path to decide the not-listed flag, the index path to find the
 * files. The property function throws on failure, and the Sps2Dle method around it turns every
 * exception into a status.
 */
#include "farm/database_objects.h"

#include <exception>
#include <new>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/pellcore.h"
#include "common/engine/property_tree.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/helper_process.h"
#include "farm/property_tree.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "frame/dle_objects.h"
#include "platform/registry.h"

namespace {

constexpr const char* kSource = "src/farm/database_objects.cpp";
constexpr wview kDefaultInstance = u"\\MSSQLSERVER";
constexpr const wchar* kPortalServerKey = u"Software\\Microsoft\\Sharepoint Portal Server";
constexpr const wchar* kDataPathValue = u"DataPath";
// 32766 units and the NUL are 65534 bytes; one unit more would be 65536, which a uint16_t holds as
// 0.
constexpr size_t kMaxPatternUnits = 0x7FFE;  // its byte size with the NUL must fit 16 bits
constexpr uint32_t kMaxValueBytes = 1u << 20; // a registry value read here is at most 1 MiB

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

wview StripLeadingBackslashes(wview s) {
  while (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
  return s;
}

// A job without a configuration counts as one that did not ask for special objects.
bool UsesSpecialObjects(const QD_CFG* cfg) { return cfg && (cfg->optionWord & kCfgOptionSpecialObjects); }

// A value of a key under HKLM as UTF-16 units, as stored (no terminator
// added). False when the key or the value cannot be read.
bool ReadValue(const wchar* key_path, const wchar* value_name, std::vector<wchar>* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != 0) return false;
  bool ok = false;
  uint32_t size = 0;
  // The first query asks for the size alone, so the limit is checked before memory is taken. A
  // value that grows before the second query no longer fits, and the read then fails as a whole.
  if (RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &size) == 0 && size <= kMaxValueBytes) {
    std::vector<uint8_t> bytes(size);
    if (RegQueryValueExW(key, value_name, nullptr, nullptr, bytes.data(), &size) == 0) {
      // `size` is now what the second query delivered. An odd last byte is dropped, so 7 bytes
      // give 3 units. Units are put together low byte first: 41 00 becomes 0x0041.
      out->assign(size / 2, 0);
      for (size_t i = 0; i < out->size(); ++i)
        (*out)[i] = static_cast<wchar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

// Whether the "Databases" value of the instance lists the database.
bool DatabaseListed(const wstr& value_name, wview database) {
  std::vector<wchar> list;
  // A list that cannot be read counts as one without the database, so the caller keeps its
  // not-listed flag.
  if (!ReadValue(sps2::ProductKey(u"Databases").c_str(), value_name.c_str(), &list)) return false;
  size_t at = 0;
  // The list is a run of NUL-ended strings closed by an empty one. For "A", NUL, "B", NUL, NUL the
  // entries start at 0 and 2, and the NUL at 4 stops the walk. The bounds tests also accept a list
  // whose last terminators are missing. An empty database name matches nothing, since an empty
  // entry ends the loop.
  while (at < list.size() && list[at] != 0) {
    size_t end = at;
    while (end < list.size() && list[end] != 0) ++end;
    if (text::EqualsI(wview(list.data() + at, end - at), database)) return true;
    at = end + 1;
  }
  return false;
}

// The NetBIOS form of a name without its leading backslashes; false when the
// conversion fails.
bool NetBiosName(const wchar* name, wstr* out) {
  wcstring converted;
  if (quessel::QDConvertServerNamePlus(name, converted, quessel::kNameNetBIOS) != 0) return false;
  *out = wstr(StripLeadingBackslashes(converted.str()));
  return true;
}

int32_t Register(HEAD_DLE* head, GENERIC_DLE* parent, const wstr& name, uint16_t kind, GENERIC_DLE** result,
                 uint32_t flags, uint16_t pattern_size, const wchar* pattern, const QD_CFG* cfg) {
  // `flags` goes along only with the special form. The warning form passes its fixed mode instead,
  // so the not-listed mark has no effect there.
  if (UsesSpecialObjects(cfg))
    return DLE_AddSpecObj(head, parent, name.c_str(), kind, result, flags, pattern_size, pattern);
  DLE_AddAgentWarningObj(head, parent, name.c_str(), kind, result, kAgentWarningMode, pattern_size, pattern);
  return status::kOk;
}

// The node an operation handed out; a tree that answered success without one
// is treated as a null object.
DlePropertyTree* Required(DlePropertyTree* node) {
  if (!node) throw modify_null_obj("the property tree handed out no node");
  return node;
}

wstr ThisComputer() {
  // A failed call gives an empty name, which equals no named server; SPS2_FillDleProperties then
  // asks such a server as a remote one.
  wchar buffer[260] = {};
  uint32_t size = 260;
  if (QDGetComputerName(buffer, &size) != 0) return {};
  return wstr(buffer);
}

}  // namespace

int32_t SPS2_AddDatabaseObject(HEAD_DLE* head, GENERIC_DLE* parent, const wchar* server, int16_t kind,
                               GENERIC_DLE** result, uint32_t flags, int16_t name_size, const wchar* database,
                               QD_CFG* cfg) {
  try {
    wstr instance(View(server));
    if (kind == kObjKindSqlInstance && instance.find(u'\\') == wstr::npos) instance += kDefaultInstance;
    // The "Databases" lookup uses the name with its default instance but with the host as the
    // caller spelled it, so this copy is taken before the host may be replaced below.
    const wstr value_name = instance;

    if (kind == kObjKindSqlInstance && parent && parent->name) {
      wstr parent_form;
      if (NetBiosName(parent->name, &parent_form)) {
        const size_t slash = instance.find(u'\\');
        const wview host = wview(instance).substr(0, slash);
        // If the parent's name `\\sql1` converts to SQL1, the server `SQL1\INST` is registered as
        // `sql1\INST`: the parent's spelling without its backslashes, and the instance part
        // unchanged. When the conversion fails or the hosts differ, the given name stays.
        if (text::EqualsI(host, parent_form)) {
          wstr renamed(StripLeadingBackslashes(View(parent->name)));
          renamed += slash == wstr::npos ? wstr(kDefaultInstance) : instance.substr(slash);
          instance = std::move(renamed);
        }
      }
    }

    // Set first and cleared only on a match, so the caller's own setting of this bit has no
    // influence.
    flags |= kObjFlagNotListed;
    if (DatabaseListed(value_name, View(database))) flags &= ~kObjFlagNotListed;
    // The database name travels as the pattern, and its size is the caller's figure, not measured
    // here.
    return Register(head, parent, instance, static_cast<uint16_t>(kind), result, flags,
                    static_cast<uint16_t>(name_size), database, cfg);
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_AddDatabaseObject: out of memory; %S not registered",
                 database ? database : u"");
    return status::kOutOfMemory;
  }
}

int32_t SPS2_AddIndexDataObjects(HEAD_DLE* head, GENERIC_DLE* parent, uint32_t flags, const wchar* server,
                                 int16_t /*unused*/, const wchar* index_database, QD_CFG* cfg) {
  try {
    std::vector<wchar> value;
    // A computer without a readable data path has no index files to register, which is not an
    // error.
    if (!ReadValue(kPortalServerKey, kDataPathValue, &value)) return status::kOk;
    wview data_path(value.data(), value.size());
    // The stored value may include its terminator, so the text is cut at the first NUL, if there
    // is one.
    data_path = data_path.substr(0, data_path.find(u'\0'));
    const size_t slash = data_path.find(u'\\');
    if (slash == wview::npos) return status::kOk;

    // The first backslash parts the drive from the rest: `D:\Data\` gives `D:` and `Data\`.
    wstr drive(data_path.substr(0, slash));
    wstr pattern(data_path.substr(slash + 1));
    pattern += View(index_database);
    pattern += u"\\**";
    if (pattern.size() > kMaxPatternUnits) {
      QD_Zprintf_2(kSource, 0, "SPS2_AddIndexDataObjects: the data path is too long; nothing registered");
      return status::kOk;
    }
    const uint16_t pattern_size = static_cast<uint16_t>((pattern.size() + 1) * sizeof(wchar));

    // The status of either registration is not passed on; the function answers kOk whatever the
    // engine said.
    Register(head, nullptr, drive, kObjKindFiles, nullptr, flags, pattern_size, pattern.c_str(), cfg);
    if (server) {
      wstr share = u"\\\\" + wstr(View(server)) + u"\\" + drive;
      // With server `SRV` and drive `D$` the share is `\\SRV\D$`, and index 2 + 3 + 1 + 1 = 7
      // turns the `$` into a colon. A one-character drive makes the share 7 units long, so index 7
      // lies outside and nothing is written.
      const size_t second = 2 + text::Length(server) + 1 + 1;  // the drive's second character
      if (share.size() > second) share[second] = u':';
      Register(head, parent, share, kObjKindFiles, nullptr, flags, pattern_size, pattern.c_str(), cfg);
    }
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_AddIndexDataObjects: out of memory; nothing more registered");
  }
  return status::kOk;
}

void SPS2_FillDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) {
  // References, placeholders and entries without a private record leave the tree untouched, and
  // GetDleProperties still reports success.
  if (dle->reference || (dle->kind & kDleKindPlaceholder)) return;
  const auto* priv = static_cast<const FarmDlePrivate*>(dle->private_record);
  if (!priv) return;

  if (dle->type == kDleConfigDb) {
    const wchar* first = priv->server_list ? priv->server_list : u"";
    bool installed;
    // This computer is checked locally, with no name given; another server is asked by name.
    if (text::EqualsI(View(first), ThisComputer()))
      installed = IsSharePointInstalled(nullptr, false);
    else
      installed = IsSharePointInstalled(first, true);
    DlePropertyTree* extensions = nullptr;
    TranslatePropertyTreeResult(tree->AddChild(kPropExtensions, &extensions));
    TranslatePropertyTreeResult(Required(extensions)->AddStringProperty(kPropVersion, installed ? u"V2" : u""));
  }

  // Both parts must be present and not empty: `SQL1` and `Config` become `SQL1\Config`.
  if (priv->config_server && *priv->config_server && priv->config_database && *priv->config_database) {
    const wstr config = wstr(priv->config_server) + u"\\" + priv->config_database;
    bool has = false;
    DlePropertyTree* extensions = nullptr;
    // The version step above may already have added this node, so it is looked up before one is
    // added. The property below is handled the same way.
    TranslatePropertyTreeResult(tree->HasChild(kPropExtensions, &has));
    if (has)
      TranslatePropertyTreeResult(tree->GetChild(kPropExtensions, &extensions));
    else
      TranslatePropertyTreeResult(tree->AddChild(kPropExtensions, &extensions));
    Required(extensions);
    TranslatePropertyTreeResult(extensions->Switch(1));
    DleProperty* property = nullptr;
    TranslatePropertyTreeResult(extensions->HasProperty(kPropConfigDbName, &has));
    if (has)
      TranslatePropertyTreeResult(extensions->GetProperty(kPropConfigDbName, &property));
    else
      TranslatePropertyTreeResult(extensions->AddProperty(kPropConfigDbName, &property));
    PropertySetText(property, config.c_str());
  }
}

int32_t Sps2Dle::GetDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) {
  if (!dle || !tree) return status::kBadParameter;
  // bad_alloc derives from std::exception and has to be caught first, or a lack of memory would be
  // answered as a general failure. Properties written before an exception are not taken back.
  try {
    SPS2_FillDleProperties(dle, tree);
    return status::kOk;
  } catch (const std::bad_alloc& e) {
    QD_Zprintf_2(kSource, 0, "Sps2Dle::GetDleProperties: out of memory (%s)", e.what());
    return status::kOutOfMemory;
  } catch (const std::exception& e) {
    QD_Zprintf_2(kSource, 0, "Sps2Dle::GetDleProperties: the property tree failed: %s", e.what());
    return status::kGeneralFailure;
  } catch (...) {
    QD_Zprintf_2(kSource, 0, "Sps2Dle::GetDleProperties: the property tree failed");
    return status::kGeneralFailure;
  }
}
