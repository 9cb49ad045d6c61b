/*
 * Finds the drive-list entry for a path and later moves a restore handle from a placeholder entry
 * to the real one. A lookup has three steps, each reached when the one before gave nothing: the
 * list as it is, the trees of the job's farms, which FarmVisits adds to that same list, and a
 * placeholder built from the path's text. The last topology a farm gave passes from the second
 * step to the third. The restore step acts on such placeholders alone: it rebuilds the saved tree
 * below a node of its own, copies the found entry's record into the placeholder and repoints the
 * handle. Farm-list entries are read as "Name(S1,S2)" or as a bare server name throughout.
 */
#include "farm/find_by_path.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/find_drives.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "farm/sps_client.h"

namespace {

constexpr const char* kSource = "src/farm/find_by_path.cpp";
constexpr wview kRootName = u"Microsoft SharePoint Resources";
constexpr const wchar* kRestoreNodeName = u"RestoreSPS";
constexpr size_t kDatabaseSpare = 3;  // room behind a copied database name

// A null pointer reads as an empty text, so callers can compare names without testing them first.
wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

bool StartsWithI(wview s, wview prefix) {
  return s.size() >= prefix.size() && text::EqualsI(s.substr(0, prefix.size()), prefix);
}

wview AfterFirstBackslash(wview s) {
  const size_t at = s.find(u'\\');
  return at == wview::npos ? s : s.substr(at + 1);
}

// The entries of the job's farm list (a multi-string), in order.
std::vector<wview> FarmListEntries(QD_CFG* cfg) {
  std::vector<wview> out;
  const wchar* p = cfg && cfg->spsRecord ? cfg->spsRecord->farmList : nullptr;
  // The views point into the job record, so they last no longer than it does. Each step skips a
  // text and its NUL; the empty text that closes the list ends the loop.
  for (; p && *p; p += out.back().size() + 1) out.emplace_back(p, text::Length(p));
  return out;
}

// The servers of a farm-list entry: the text after its last "(" with every
// "," and ")" as a terminator; a multi-string whose c_str() closes it.
wstr EntryServers(wview entry) {
  const size_t open = entry.rfind(u'(');
  // Without a "(" the cut starts at the end of the entry, so a bare server name gives an empty
  // list here.
  wstr servers(entry.substr(open == wview::npos ? entry.size() : open + 1));
  // "Farm(S1,S2)" becomes S1 NUL S2 NUL; the NUL that c_str() adds is then the empty name that
  // closes the multi-string.
  for (wchar& c : servers)
    if (c == u',' || c == u')') c = 0;
  return servers;
}

// The first server of a farm-list entry: the text after its last "(" (the
// whole entry without one), cut at the first "," or ")".
wview FirstServerOfEntry(wview entry) {
  const size_t open = entry.rfind(u'(');
  if (open != wview::npos) entry.remove_prefix(open + 1);
  // "Portal(S1,S2)" gives S1. With no delimiter the search gives npos and the whole rest is taken,
  // so a bare "S1" stays S1.
  return entry.substr(0, entry.find_first_of(u",)"));
}

GENERIC_DLE* FindByName(HEAD_DLE* head, const wchar* name, GENERIC_DLE* under = nullptr) {
  // The answer is read from this pointer alone; it starts null so that a search that sets nothing
  // counts as not found.
  GENERIC_DLE* d = nullptr;
  DLE_FindByName(head, name, kFarmFsCode, &d, under);
  return d;
}

wstr NetBiosForm(const wstr& name, uint32_t* error = nullptr) {
  wcstring converted;
  // An empty result means that the conversion failed; the status goes out through `error` for a
  // caller that wants to trace it.
  const uint32_t rc = quessel::QDConvertServerNamePlus(name.c_str(), converted, quessel::kNameNetBIOS);
  if (error) *error = rc;
  return rc == 0 ? wstr(converted.str()) : wstr();
}

// ---- the job's farms ----------------------------------------------------------

constexpr size_t kNameChars = 260;      // server names, with the NUL
constexpr size_t kCfgTextMax = 1023;    // the job's fixed text fields, without their NUL

wview Bounded(const wchar* s, size_t max) { return s ? wview(s, text::LengthBounded(s, max)) : wview(); }

wstr ComputerName() {
  wchar buffer[kNameChars] = {};
  uint32_t size = kNameChars;
  // On failure the name is empty, and Run() then leaves out the visit to this computer.
  if (QDGetComputerName(buffer, &size) != 0) return {};
  return wstr(buffer);
}

// The farms asked for the tree that holds a path, in order, until one does.
class FarmVisits {
 public:
  FarmVisits(HEAD_DLE* head, QD_CFG* cfg, const wchar* path) : head_(head), cfg_(cfg), path_(path) {
    const SPS_REDIRECT_INFO* r = cfg && cfg->spsRecord ? cfg->spsRecord->redirect : nullptr;
    if (r) {
      // Without a redirect the kind stays 0 and the server empty, which turns off both redirect
      // cases in Run().
      redirect_kind_ = r->kind;
      redirect_ = wstr(Bounded(r->targetFarmServer, kNameChars - 1));
    }
  }

  // The entry that holds the path, or null. The latest topology a farm gave
  // is kept in retained().
  GENERIC_DLE* Run() {
    // For a database sent to another SQL Server no farm is asked. Nothing is retained either, so a
    // placeholder made next gets a null topology.
    if (redirect_kind_ == kRedirectDatabase) return nullptr;
    const std::vector<wview> entries = FarmListEntries(cfg_);
    for (wview e : entries) {
      // A path that is itself a farm-list entry is answered by that farm alone: a null from this
      // visit is final, and the other farms are not tried.
      if (text::EqualsI(e, View(path_))) return Visit(e);  // that farm alone
    }
    for (wview e : entries) {
      if (GENERIC_DLE* d = Visit(e)) return d;
      // Null from Visit() has two meanings, "not in this farm" and "out of memory"; stopped_ tells
      // them apart, so the loop goes on after the first and ends after the second.
      if (stopped_) return nullptr;
    }
    // The redirect server is asked on its own only if no farm visited above listed it as a member;
    // otherwise its farm's tree has been tried already.
    if (!redirect_.empty() && !redirect_listed_) {
      if (GENERIC_DLE* d = Visit(redirect_)) return d;
      if (stopped_) return nullptr;
    }
    // The same holds for this computer, which comes last. The redirect visit just above can also
    // have marked it as listed.
    if (!computer_listed_) {
      const wstr computer = ComputerName();
      if (!computer.empty()) return Visit(computer);
    }
    return nullptr;
  }
  const wstr& retained() const { return retained_; }

 private:
  GENERIC_DLE* Visit(wview entry) {
    wstr farm_name, servers;
    try {
      const size_t open = entry.rfind(u'(');
      // "Portal(S1,S2)" keeps its text as the node name and gives the client "S1,S2)"; a bare "S1"
      // gives the node name "Farm(S1)" and the servers "S1".
      farm_name = open == wview::npos ? u"Farm(" + wstr(entry) + u")" : wstr(entry);
      servers = wstr(open == wview::npos ? entry : entry.substr(open + 1));
    } catch (const std::bad_alloc&) {
      QD_Zprintf_2(kSource, 0, "SPS2_FindDLEByPath: out of memory; no further farm is asked");
      stopped_ = true;
      return nullptr;
    }
    // An entry whose first server name is empty is passed over before a session client is made for
    // it.
    if (servers.empty() || servers.front() == u',' || servers.front() == u')') return nullptr;

    std::unique_ptr<SpsClient> client = NewJobSessionClient(servers.c_str(), cfg_);
    // Both flags gather over the visits and never fall back to false, so one farm that lists the
    // server is enough to drop its separate visit.
    computer_listed_ = computer_listed_ || client->IsServerInList(nullptr);
    redirect_listed_ = redirect_listed_ || (!redirect_.empty() && client->IsServerInList(redirect_.c_str()));
    wchar* topology = nullptr;
    // The topology is retained even when this farm turns out not to hold the path, because a
    // placeholder made later still wants it. A farm that fails leaves the earlier one in place.
    if (client->Connect(1) == 0 && client->Serialize(&topology) == kFarmListOk && topology) retained_ = topology;
    client.reset();
    GENERIC_DLE* local_root = nullptr;
    // The null server makes this computer the target. When the farm could not be read the topology
    // is null and the build adds nothing, yet the search below still runs.
    SPS2_BuildFarmDleTree(head_, nullptr, nullptr, &local_root, FindByName(head_, farm_name.c_str()),
                          farm_name.c_str(), topology, cfg_);
    std::free(topology);
    return FindByName(head_, path_);
  }

  HEAD_DLE* head_;
  QD_CFG* cfg_;
  // Held as a pointer, not copied: the caller's path must outlive the visits.
  const wchar* path_;
  uint32_t redirect_kind_ = 0;
  wstr redirect_;
  bool redirect_listed_ = false;
  bool computer_listed_ = false;
  bool stopped_ = false;
  wstr retained_;
};

// ---- placeholders ----------------------------------------------------------

// The recognised forms of a path that no farm tree holds.
bool IsPlaceholderForm(wview path) {
  // Without this test a bare "Configuration DB" would pass; MakePlaceholder also relies on the
  // backslash to split a site from its kind text.
  if (path.find(u'\\') == wview::npos) return false;
  for (wview start : {wview(u"Configuration DB"), wview(u"Document Library Store"), wview(u"Document Libraries"),
                      wview(u"Single Sign-on")}) {
    if (StartsWithI(path, start)) return true;
  }
  const wview rest = AfterFirstBackslash(path);
  for (wview kind : {wview(u"Content DB"), wview(u"User Profile DB"), wview(u"Services DB"), wview(u"Index DB"),
                     wview(u"Team DB")}) {
    if (StartsWithI(rest, kind)) return true;
  }
  return false;
}

struct PlaceholderKind {
  wview text;
  uint32_t type;
  bool below_root;  // below the "Microsoft SharePoint Resources" entry, not the site node
};

// The texts are compared as prefixes and the first match wins. None of them begins with another,
// so their order does not matter now; a new text that begins with an existing one must stand
// before it.
constexpr PlaceholderKind kPlaceholderKinds[] = {
    {u"Content DB", kDleContentDb, false},
    {u"Index DB", kDleIndexDb, false},
    {u"Services DB", kDleServicesDb, false},
    {u"User Profile DB", kDleUserProfileDb, false},
    {u"Document Libraries", kDleDocLibraries, false},
    {u"Document Library Store", kDleDocLibraryStore, false},
    {u"Team DB", kDleTeamDb, false},
    {u"Single Sign-on", kDleSsoDb, true},
    {u"Configuration DB", kDleConfigDb, true},
    {u"Microsoft SharePoint Resources", kDleSharePointRoot, true},
};
constexpr PlaceholderKind kOtherKind = {u"", kDleUnknownPath, false};

const PlaceholderKind& KindOf(wview kind_text) {
  for (const PlaceholderKind& k : kPlaceholderKinds)
    if (StartsWithI(kind_text, k.text)) return k;
  return kOtherKind;
}

// The number that a numbered kind text carries ("Team DB 2 (..." gives 2),
// so that the placeholder is named as the entry it stands for; 1 when the
// text carries none.
int32_t NumberOf(wview kind_text, const PlaceholderKind& kind) {
  // Team and index databases are the kinds that the tree builder numbers. The cut below relies on
  // KindOf() having matched this text as a prefix.
  if (kind.type != kDleTeamDb && kind.type != kDleIndexDb) return 1;
  wview rest = kind_text.substr(kind.text.size());
  if (rest.empty() || rest.front() != u' ') return 1;
  rest.remove_prefix(1);
  int32_t n = 0;
  size_t digits = 0;
  // Nine digits at most keep the value at 999,999,999 or less, which fits int32_t. "Index DB 12 ("
  // gives 12; "Team DB (SQL1" has no digit behind the blank and gives 1.
  for (; digits < rest.size() && digits < 9 && rest[digits] >= u'0' && rest[digits] <= u'9'; ++digits)
    n = n * 10 + (rest[digits] - u'0');
  return digits ? n : 1;
}

// The server and database named in the parentheses of a path:
// "Content DB (SQL1\INST\Portal)" gives SQL1\INST and Portal.
void ServerAndDatabase(wview path, wstr* server, wstr* database) {
  // Both results are cleared first, so a path without parentheses leaves them empty rather than
  // with old text.
  server->clear();
  database->clear();
  const size_t open = path.find(u'(');
  if (open == wview::npos) return;
  const wview part = path.substr(open + 1);
  // The last separator is taken because a server with an instance name contains one itself.
  const size_t sep = part.rfind(FarmNameSeparator());
  wview srv = part, db;
  if (sep != wview::npos) {
    srv = part.substr(0, sep);
    db = part.substr(sep + 1);
    db = db.substr(0, db.find(u')'));
  } else {
    srv = srv.substr(0, srv.find(u')'));
  }
  *server = wstr(srv);
  *database = wstr(db);
  // A server written as SQL1/INST is turned into SQL1\INST before the name is converted. One slash
  // is replaced, the first.
  const size_t slash = server->find(u'/');
  if (slash != wstr::npos) (*server)[slash] = u'\\';
  const wstr form = NetBiosForm(*server);
  // If the conversion fails, the name stays as the path spells it.
  if (!form.empty()) *server = form;
}

// A placeholder for `path` (already known to be of a recognised form).
GENERIC_DLE* MakePlaceholder(QD_CFG* cfg, wview path, HEAD_DLE* head, const wchar* topology) {
  wstr server, database;
  ServerAndDatabase(path, &server, &database);
  GENERIC_DLE* root = FindByName(head, wstr(kRootName).c_str());

  wstr site(path);
  wview kind_text = path;
  GENERIC_DLE* parent = nullptr;
  // A site path is told by its URL scheme, compared with case. Other paths keep their full text
  // both as site and as kind text.
  if (path.find(u"http:") != wview::npos || path.find(u"https:") != wview::npos) {
    const size_t backslash = path.find(u'\\');
    site = wstr(path.substr(0, backslash));
    kind_text = path.substr(backslash + 1);
    parent = FindByName(head, site.c_str());
    if (!parent) {
      // The new node is the parent: looking it up again by its name would
      // miss it when it had to be made at the top level.
      parent = SPS2_CreateResourceDle(head, root, kDleSiteNode, kCreateOnTarget, 0, nullptr, topology, cfg,
                                      site.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  const PlaceholderKind& kind = KindOf(kind_text);
  // Configuration, single sign-on and root kinds go below the root entry even if a site node was
  // found or made above. The root may be missing; the parent is then null.
  if (kind.below_root) parent = root;

  const std::vector<wview> entries = FarmListEntries(cfg);
  wstr servers;
  // Just the first farm-list entry supplies the server list, and only if it is written with "(".
  if (!entries.empty() && entries.front().find(u'(') != wview::npos) servers = EntryServers(entries.front());

  GENERIC_DLE* d = SPS2_CreateResourceDle(head, parent, kind.type, kCreateOnTarget, NumberOf(kind_text, kind),
                                          nullptr, topology, cfg, site.c_str(), server.c_str(), nullptr,
                                          database.c_str(), servers.c_str(), nullptr, nullptr);
  // This bit is what RestoreTopology() tests before it acts and what RealEntry() uses to pass over
  // the entry.
  if (d) d->kind |= kDleKindPlaceholder;
  return d;
}

// ---- the saved topology ------------------------------------------------------

// The real entry named `name`: below the rebuilt tree first, else anywhere,
// never a placeholder.
GENERIC_DLE* RealEntry(HEAD_DLE* head, const wchar* name, GENERIC_DLE* restore_node) {
  if (restore_node) {
    GENERIC_DLE* d = FindByName(head, name, restore_node);
    if (d && !(d->kind & kDleKindPlaceholder)) return d;
  }
  const wview wanted = View(name);
  GENERIC_DLE* d = nullptr;
  // The placeholder bears the wanted name itself, so a plain search by name could return it. This
  // walk compares name by name and skips flagged entries.
  for (DLE_GetFirst(head, true, &d); d; DLE_GetNext(&d, true)) {
    if ((d->kind & kDleKindPlaceholder) || (d->kind & kDleKindMask) != kFarmFsCode) continue;
    if (text::EqualsI(View(d->name), wanted)) return d;
  }
  return nullptr;
}

// Counts each text with its NUL but not the closing empty name: S1 NUL S2 NUL gives 6. CopyRecord
// adds one for the closing NUL.
size_t MultiLength(const wchar* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) n += text::Length(s + n) + 1;
  return n;
}

// A copy of `from` in one malloc block of its own (record, then texts).
FarmDlePrivate* CopyRecord(const FarmDlePrivate& from) {
  // These texts, the server list and the spare must match what is laid into the block below. A
  // field added there but not here would write past the block's end.
  const wchar* const texts[] = {from.farm_name, from.topology, from.site, from.sql_server, from.virtual_server,
                                from.database_name, from.host, from.config_server, from.config_database};
  size_t units = MultiLength(from.server_list) + 1 + kDatabaseSpare;
  for (const wchar* t : texts)
    if (t) units += text::Length(t) + 1;
  char* block = static_cast<char*>(std::calloc(1, sizeof(FarmDlePrivate) + units * sizeof(wchar)));
  if (!block) return nullptr;
  auto* rec = reinterpret_cast<FarmDlePrivate*>(block);
  wchar* at = reinterpret_cast<wchar*>(block + sizeof(FarmDlePrivate));
  // Lays one text at the write position and moves on past its NUL and spare. A null source stays
  // null and takes no room.
  auto put = [&at](const wchar* s, size_t n, size_t spare) -> wchar* {
    if (!s) return nullptr;
    wchar* dst = at;
    if (n) std::memcpy(dst, s, n * sizeof(wchar));
    at += n + 1 + spare;  // the block is zero-filled: the NUL and the spare are there
    return dst;
  };
  auto text_of = [&put](const wchar* s, size_t spare = 0) { return put(s, text::Length(s), spare); };
  rec->farm_name = text_of(from.farm_name);
  rec->topology = text_of(from.topology);
  rec->server_list = put(from.server_list, MultiLength(from.server_list), 0);
  rec->site = text_of(from.site);
  rec->sql_server = text_of(from.sql_server);
  rec->virtual_server = text_of(from.virtual_server);
  rec->database_name = text_of(from.database_name, kDatabaseSpare);
  rec->host = text_of(from.host);
  rec->config_server = text_of(from.config_server);
  rec->config_database = text_of(from.config_database);
  return rec;
}

int32_t RestoreTopology(FSYS_HAND_STRUCT* hand, const wchar* saved_topology) {
  GENERIC_DLE* placeholder = hand ? hand->dle : nullptr;
  // Handles of real entries and of configuration databases end here with success, so the call may
  // be made for each handle.
  if (!placeholder || !(placeholder->kind & kDleKindPlaceholder) || placeholder->type == kDleConfigDb)
    return status::kOk;
  HEAD_DLE* head = placeholder->head;
  QD_CFG* cfg = hand->cfg;

  // The node keeps the backup-time tree apart from the farm's present one, so that the search can
  // prefer the saved entries.
  GENERIC_DLE* restore_node = SPS2_CreateResourceDle(head, nullptr, kDleFarm, kCreateFarmCopy, 0, nullptr, nullptr,
                                                     cfg, kRestoreNodeName, nullptr, nullptr, nullptr, u"", nullptr,
                                                     nullptr);
  GENERIC_DLE* local_root = nullptr;
  SPS2_BuildFarmDleTree(head, nullptr, nullptr, &local_root, restore_node, restore_node ? restore_node->name : nullptr,
                        saved_topology, cfg);

  // If the node could not be made, the search still covers the whole list.
  GENERIC_DLE* found = RealEntry(head, placeholder->name, restore_node);
  if (!found) {
    QD_Zprintf_2(kSource, 0, "could not find %S in topology info gathered at backup time", placeholder->name);
    return status::kNotInSavedTopology;
  }
  // The placeholder made from the path's text takes over the real entry's type, which may differ
  // from the one its kind text gave.
  placeholder->type = found->type;
  const SPS_REDIRECT_INFO* redirect = cfg && cfg->spsRecord ? cfg->spsRecord->redirect : nullptr;
  if (redirect && redirect->kind == kRedirectDatabase) found->flags1 &= ~kDleFlagOffTarget;

  // A found entry without a record gives a copy with null texts, so the placeholder has a record
  // of its own in either case.
  static const FarmDlePrivate kEmpty = {};
  const auto* from = static_cast<const FarmDlePrivate*>(found->private_record);
  FarmDlePrivate* rec = CopyRecord(from ? *from : kEmpty);
  if (!rec) return status::kOutOfMemory;
  // The new copy exists before the old one is freed, so a failed allocation leaves the old record
  // in place. A record not marked as owned is not freed here.
  if (placeholder->private_owned) std::free(placeholder->private_record);  // an earlier restore's copy
  placeholder->private_record = rec;
  placeholder->private_owned = 1;
  // Points into the block just stored, so it has to change whenever the record does.
  placeholder->server = rec->host;

  // The handle's use moves with it. The counter stops at its 16-bit maximum, and the placeholder's
  // does not go below 0.
  if (found->use_count < UINT16_MAX) ++found->use_count;
  if (placeholder->use_count) --placeholder->use_count;
  // From here on the handle's entry is no placeholder, so a second call for the same handle
  // returns at the first test.
  hand->dle = found;
  return status::kOk;
}

}  // namespace

int32_t SPS2_FindDLEByPath(QD_CFG* cfg, const wchar* path, HEAD_DLE* head, uint32_t device_kind, GENERIC_DLE** out) {
  // Cleared before the arguments are checked, so each failure leaves the caller with null.
  if (out) *out = nullptr;
  if (!out || !path || !head || device_kind != kDeviceKindFarm) return status::kGeneralFailure;
  try {
    if ((*out = FindByName(head, path))) return status::kOk;
    FarmVisits farms(head, cfg, path);
    if ((*out = farms.Run())) return status::kOk;
    const wview p = View(path);
    // An unknown form ends as a failure, but the trees built by the visits stay in the list.
    if (!IsPlaceholderForm(p)) return status::kGeneralFailure;
    *out = MakePlaceholder(cfg, p, head, farms.retained().empty() ? nullptr : farms.retained().c_str());
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_FindDLEByPath: out of memory for %S", path);
    *out = nullptr;
  }
  return *out ? status::kOk : status::kGeneralFailure;
}

int32_t SPS2_SurrogateCalling(GENERIC_DLE* dle, QD_CFG* cfg) {
  // An entry without the flag is a success with nothing done; this function reports no failure to
  // its caller.
  if (!dle || !(dle->flags1 & kDleFlagSurrogate)) return status::kOk;
  try {
    uint32_t error = 0;
    const wstr form = dle->name ? NetBiosForm(text::FromPtr(dle->name), &error) : wstr();
    wview server = form;
    while (!server.empty() && server.front() == u'\\') server.remove_prefix(1);
    if (error != 0) {
      QD_Zprintf_2(kSource, 0,
                   "Status 0x%08X calling quessel::QDConvertServerNamePlus for server %S in SPS2_SurrogateCalling(",
                   error, dle->name);
    }
    const wstr name(server);
    // Null stands for this computer, used when the entry has no name or its conversion failed.
    // With the entry as parent, no farm nodes are made.
    SPS2_FindFarmDrives(error == 0 && dle->name ? name.c_str() : nullptr, dle->head, dle, cfg, 0);
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_SurrogateCalling: out of memory; the tree is not rebuilt");
  }
  return status::kOk;
}

int32_t SPS2_RestoreTopology(FSYS_HAND_STRUCT* hand, const wchar* saved_topology) {
  try {
    // String and vector work inside may throw; the wrapper turns that into a status for the
    // engine.
    return RestoreTopology(hand, saved_topology);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

std::unique_ptr<SpsClient> NewJobSessionClient(const wchar* servers, QD_CFG* cfg) {
  wstr owner, account;
  std::string credential;
  if (cfg) {
    owner = wstr(Bounded(cfg->sessionOwner, kCfgTextMax));
    account = wstr(Bounded(cfg->logonAccount, kCfgTextMax));
    // Reads at most one character less than the field's size, so a field without a NUL is not
    // overrun.
    credential.assign(cfg->storedPassword, strnlen(cfg->storedPassword, sizeof(cfg->storedPassword) - 1));
  }
  // An empty account or credential is passed as null, not as an empty text.
  return std::make_unique<SpsClient>(servers, owner.c_str(), account.empty() ? nullptr : account.c_str(),
                                     credential.empty() ? nullptr : credential.c_str());
}

int32_t SPS2_RestoreTopology(FSYS_HAND_STRUCT* hand) {
  const Sps2HandleContext* ctx = Sps2Context(hand);
  // Without a context the topology is null: no tree is rebuilt, but the list is still searched for
  // a real entry of that name.
  return SPS2_RestoreTopology(hand, ctx ? ctx->restoredTopology : nullptr);
}

int32_t SPS2_IsFarmListServer(const wchar* server, QD_CFG* cfg) {
  const wview name = View(server);
  for (wview entry : FarmListEntries(cfg)) {
    const wview first = FirstServerOfEntry(entry);
    // The test for empty keeps a null or empty `server` from matching an entry that names no
    // server. For "Farm(S1,S2)" S1 matches and S2 does not.
    if (!first.empty() && text::EqualsI(first, name)) return 1;
  }
  return 0;
}

const wchar* SPS2_FindServerEntry(const wchar* servers, QD_CFG* cfg) {
  if (!servers) return nullptr;
  // With the servers S2, S1 and the entry "Farm(S1,S2)" the answer is S1. It is a pointer into the
  // caller's multi-string, not a copy.
  for (const wchar* s = servers; *s; s += text::Length(s) + 1)
    if (SPS2_IsFarmListServer(s, cfg)) return s;
  return servers;
}
