/*
 * Parses a backup device name into server, kind and entry type, and for a redirected restore
 * rewrites name and server to match a component of the target farm. Resolve tries the machine
 * form, then the document-library form, then the table of resource kinds. A database redirect only
 * swaps the server, while a farm redirect fetches the target's component list and lets
 * FindRedirectComponent choose from it. The exported entry point wraps all this and turns
 * exceptions into a status.
 */
#include "farm/resolve_device.h"

#include <exception>
#include <memory>

#include "common/engine/nistrel.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/find_by_path.h"
#include "farm/resource_dle.h"

namespace {

constexpr const char* kSource = "src/farm/resolve_device.cpp";
constexpr wview kMachineMark = u"Microsoft SharePoint Resources";
constexpr wview kDocLibraries = u"Document Libraries";
constexpr size_t kTargetServerMax = 259;
constexpr size_t kCfgTextMax = 1023;  // the job's fixed text fields, without their NUL

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }
// Reads at most max characters, so a fixed-size field filled to its end without a NUL is not
// overrun.
wview Bounded(const wchar* s, size_t max) { return s ? wview(s, text::LengthBounded(s, max)) : wview(); }

bool StartsWithI(wview s, wview prefix) {
  return s.size() >= prefix.size() && text::EqualsI(s.substr(0, prefix.size()), prefix);
}

wview StripLeadingBackslashes(wview s) {
  while (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
  return s;
}

wview StripTrailingSlashes(wview s) {
  while (!s.empty() && s.back() == u'/') s.remove_suffix(1);
  return s;
}

// Without c, find gives npos and the whole text is kept: "SQL1)" cut at ")" gives "SQL1", and so
// does "SQL1".
wview CutAt(wview s, wchar c) { return s.substr(0, s.find(c)); }

// The caller's server-name buffer takes at most `chars` - 1 characters.
void PutServer(wchar* buffer, uint32_t chars, wview value) {
  if (buffer && chars) text::CopyTo(buffer, chars, value);
}

// Lets a caller pass null for an output it does not want.
template <typename T>
void Set(T* out, T value) {
  if (out) *out = value;
}

// The resource kinds of a device name, tried in this order.
struct DeviceKind {
  wview text;
  bool at_start;          // compared at the start of the name, else after its first backslash
  uint32_t component;     // the topology component type wanted
  int32_t dle_type;       // the entry type answered
};
constexpr DeviceKind kDeviceKinds[] = {
    {u"Content DB", false, kCompPortalSite, kDleContentDb},
    {u"Configuration DB", true, kCompConfigDb, kDleConfigDb},
    {u"Single Sign-on", true, kCompSsoDb, kDleSsoDb},
    {u"User Profile DB", false, kCompUserProfileDb, kDleUserProfileDb},
    {u"Services DB", false, kCompServicesDb, kDleServicesDb},
    {u"Index DB", false, kCompIndexDb, kDleIndexDb},
    {u"Team DB", false, kCompTeamDb, kDleTeamDb},
    {u"Document Library Store", false, kCompWebstore, kDleDocLibraryStore},
};

// The site the redirected restore targets: the target URL, for kind 6 cut
// before the first "/" that stands two or more characters after its first
// "/" (a URL's scheme and host).
wstr WantedSite(const SPS_REDIRECT_INFO* redirect) {
  if (!redirect) return {};
  wview url = Bounded(redirect->targetSiteUrl, kCfgTextMax);
  if (redirect->kind == kRedirectSite) {
    const size_t first = url.find(u'/');
    if (first != wview::npos) {
      const size_t cut = url.find(u'/', first + 2);
      if (cut != wview::npos) url = url.substr(0, cut);
    }
  }
  return wstr(url);
}

// Whether a team database may stand for the wanted kind: only for the
// databases that live in a site (a site-less resource such as the
// configuration database is never redirected onto a team database).
bool TeamMayStandFor(uint32_t wanted) {
  return wanted == kCompPortalSite || wanted == kCompUserProfileDb || wanted == kCompServicesDb ||
         wanted == kCompTeamDb;
}

wstr BuildName(const FarmComponentCopy& c, wview site, const wstr& server, const wstr& prefix) {
  const wchar sep[2] = {FarmNameSeparator(), 0};
  const wstr s(site);
  const wchar* db = c.database_name;
  switch (c.type) {
    case kCompPortalSite:
      return text::FormatW(u"%s\\%s (%s%s%s)", s.c_str(), u"Content DB", server.c_str(), sep, db);
    case kCompServicesDb:
      return text::FormatW(u"%s\\%s (%s%s%s)", s.c_str(), u"Services DB", server.c_str(), sep, db);
    case kCompUserProfileDb:
      return text::FormatW(u"%s\\%s (%s%s%s)", s.c_str(), u"User Profile DB", server.c_str(), sep, db);
    case kCompTeamDb:
      return text::FormatW(u"%s\\%s%s%s%s)", s.c_str(), prefix.c_str(), server.c_str(), sep, db);
    case kCompIndexDb:
      return text::FormatW(u"%s\\%s%s)", s.c_str(), prefix.c_str(), server.c_str());
    case kCompWebstore:
      return text::FormatW(u"%s (%s)", u"Document Library Store", server.c_str());
    default:
      return {};
  }
}

int32_t Resolve(QD_CFG* cfg, wchar* device, wchar* server, int32_t* kind, int32_t* flags, int32_t* owner_kind,
                int32_t* dle_type, uint32_t server_chars, uint32_t device_chars) {
  if (!device) return status::kDeviceNotResolved;
  const wview name = View(device);

  // \\WEB1\Microsoft SharePoint Resources: the machine.
  if (name.substr(0, 2) == u"\\\\" && name.find(kMachineMark) != wview::npos) {
    PutServer(server, server_chars, CutAt(StripLeadingBackslashes(name), u'\\'));
    Set(kind, kDeviceKindResource);
    return status::kOk;
  }

  // Document Libraries (http://site): the site, for the document-library file system.
  if (kind && *kind == kDeviceKindDocLibraries && StartsWithI(name, kDocLibraries)) {
    const size_t open = name.find(u'(');
    const wview inner = open == wview::npos ? name : name.substr(open + 1);
    PutServer(server, server_chars, CutAt(inner, u')'));
    Set(owner_kind, kOwnerKindDocLibraries);
    Set(dle_type, kDleTypeDocLibrary);
    return status::kOk;
  }

  // A resource.
  const size_t backslash = name.find(u'\\');
  // A name without a backslash is compared whole, so "Document Library Store (SQL1)", which
  // BuildName writes without a site, still finds its row.
  const wview rest = backslash == wview::npos ? name : name.substr(backslash + 1);
  const DeviceKind* dk = nullptr;
  for (const DeviceKind& k : kDeviceKinds) {
    if (StartsWithI(k.at_start ? name : rest, k.text)) {
      dk = &k;
      break;
    }
  }
  if (!dk) return status::kDeviceNotResolved;
  Set(dle_type, dk->dle_type);

  const wview scope = dk->at_start ? name : rest;
  const size_t open = scope.find(u'(');
  // The test is needed because npos + 1 wraps to 0 and would take the server from the start of the
  // name.
  const bool server_known = open != wview::npos;
  if (server_known)
    PutServer(server, server_chars, CutAt(CutAt(scope.substr(open + 1), u')'), FarmNameSeparator()));
  Set(kind, kDeviceKindResource);
  Set(flags, 0);

  const SPS_REDIRECT_INFO* redirect = cfg && cfg->spsRecord ? cfg->spsRecord->redirect : nullptr;
  // The name stays as it is here and only the server changes. An empty SQL host, or a name without
  // a server, falls through to the farm redirect.
  if (server_known && redirect && redirect->kind == kRedirectDatabase) {
    const wview sql = Bounded(redirect->targetSqlHost, kTargetServerMax);
    if (!sql.empty()) {
      PutServer(server, server_chars, sql);
      return status::kOk;
    }
  }

  const wstr target(redirect ? StripLeadingBackslashes(Bounded(redirect->targetFarmServer, kTargetServerMax))
                             : wview());
  // With no target farm the server in the name is the answer, so a name lacking one cannot be
  // resolved.
  if (target.empty()) return server_known ? status::kOk : status::kDeviceNotResolved;

  std::unique_ptr<FarmComponentList> client = AskRedirectTargetFarm(target.c_str(), cfg);
  if (!client) return status::kDeviceNotResolved;
  const RedirectMatch m = FindRedirectComponent(*client, rest, dk->component, WantedSite(redirect));
  client.reset();
  if (!m.matched) return status::kDeviceNotResolved;
  // The device name and any server already taken from it stay as they are.
  if (m.device.empty()) return status::kOk;  // a kind that is not redirected (traced)

  // The extra character is the NUL: a name of 40 characters needs device_chars of at least 41.
  // Checking before both writes keeps a redirected server from being paired with the old name.
  if (m.device.size() + 1 > device_chars) {
    QD_Zprintf_2(kSource, 0, "SPS2_ResolveDeviceName: %S does not fit the device buffer of %u characters",
                 m.device.c_str(), device_chars);
    return status::kBufferTooSmall;
  }
  PutServer(server, server_chars, m.server);
  // Logged before the copy, while device still holds the old name.
  QD_Zprintf_2(kSource, 0, "redirecting %S to %S", device, m.device.c_str());
  text::CopyTo(device, device_chars, m.device);
  return status::kOk;
}

}  // namespace

RedirectMatch FindRedirectComponent(FarmComponentList& list, wview device_rest, uint32_t wanted_type,
                                    wview wanted_site) {
  RedirectMatch m;
  wstr counters_site;
  int32_t teams = 0, indexes = 0;
  FarmComponentCopy c;
  const uint32_t generation = list.Generation();
  uint32_t last_id = 0;
  // Each call copies the component that follows last_id, and an answer other than kCopied ends the
  // walk. If nothing matched by then, m.matched stays false and Resolve reports the device as not
  // resolved.
  while (list.CopyNext(generation, last_id, c) == FarmWalk::kCopied) {
    last_id = c.id;
    const wstr server = text::ToUpper(View(c.server));
    wview site = View(c.site);
    wview wanted = wanted_site;
    // Blanking both sides makes the site comparison below succeed, so the first document library
    // store in the walk is taken, whatever its site.
    if (wanted_type == kCompWebstore) site = wanted = wview();

    // Numbers restart when the site differs from the previous component's, so they rest on list
    // order: team databases on sites A, A, B become 1, 2, 1.
    if (!text::EqualsI(site, counters_site)) {
      counters_site = wstr(site);
      teams = indexes = 0;
    }
    wstr prefix;
    if (c.type == kCompTeamDb) prefix = text::FormatW(u"%s %d (", u"Team DB", ++teams);
    if (c.type == kCompIndexDb) prefix = text::FormatW(u"%s %d (", u"Index DB", ++indexes);

    if (!site.empty() && site.back() == u'/') site.remove_suffix(1);
    wanted = StripTrailingSlashes(wanted);

    // The first candidate on the wanted site wins, so a team database listed ahead of a content
    // database can be the one chosen.
    const bool candidate = c.type == wanted_type || (c.type == kCompTeamDb && TeamMayStandFor(wanted_type));
    if (!candidate || !text::EqualsI(site, wanted)) continue;
    // The prefix includes the parenthesis after the number, so "Team DB 1 (" does not accept a
    // device called "Team DB 12 (". This comparison is case-sensitive.
    if ((wanted_type == kCompTeamDb || wanted_type == kCompIndexDb) && device_rest.substr(0, prefix.size()) != prefix)
      continue;

    m.matched = true;
    m.type = c.type;
    if (c.type == kCompConfigDb || c.type == kCompSsoDb) {
      QD_Zprintf_2(kSource, 0, "SPS redir restore - unsupported database type %d", static_cast<int>(c.type));
      break;
    }
    m.device = BuildName(c, site, server, prefix).substr(0, kDeviceNameChars - 1);
    // For these types the server answered ends before the separator, while the device name keeps
    // the full text; index databases and document library stores answer the server uncut.
    const bool cut = c.type == kCompPortalSite || c.type == kCompUserProfileDb || c.type == kCompServicesDb ||
                     c.type == kCompTeamDb;
    m.server = cut ? wstr(CutAt(server, FarmNameSeparator())) : server;
    break;
  }
  return m;
}

extern "C" int32_t SPS2_ResolveDeviceName(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* kind,
                                          int32_t* flags, int32_t* owner_kind, int32_t* dle_type,
                                          uint32_t server_chars, uint32_t device_chars) {
  // Callers use C linkage, so standard exceptions, such as a failed allocation while building
  // names, end here as a status.
  try {
    return Resolve(cfg, device, server, kind, flags, owner_kind, dle_type, server_chars, device_chars);
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_ResolveDeviceName: out of memory");
    return status::kDeviceNotResolved;
  }
}
