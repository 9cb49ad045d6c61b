/*
 * Fills the engine's drive list with the farms a job names, the target server and the redirect
 * server. FarmVisits gives the order; for each farm a session client fetches the topology text,
 * and TreeBuilder walks its components once and makes the entries. A database can get two of them,
 * one below the farm's node and one below the local root, the latter when its machine is the
 * target or the target is a server of that farm. The walk depends on order, since the server list,
 * the configuration database and the current site are carried from one component to the next. One
 * find shares a single local root among its farms. An exception ends the work and leaves the
 * entries made so far.
 */
#include "farm/find_drives.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_process.h"
#include "farm/database_objects.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "farm/sps_client.h"

namespace {

constexpr const char* kSource = "src/farm/find_drives.cpp";
constexpr size_t kNameChars = 260;         // the buffers of server names, with the NUL
constexpr size_t kLastServerMax = 250;     // a server text at least this long is not remembered
constexpr size_t kServerListMax = 4096;    // the farm's server list, in characters with every NUL
constexpr uint32_t kOnTarget = kCreateOnTarget;
constexpr uint32_t kFarmCopy = kCreateFarmCopy;

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

wview StripLeadingBackslashes(wview s) {
  while (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
  return s;
}

// "SQL1\INST" gives SQL1; a name without an instance comes back whole.
wview HostPart(wview server) { return server.substr(0, server.find(u'\\')); }

wstr ComputerName() {
  wchar buffer[kNameChars] = {};
  uint32_t size = kNameChars;
  if (QDGetComputerName(buffer, &size) != 0) return {};
  return wstr(buffer);
}

// The target server: the caller's name without its leading backslashes (at
// most 259 characters), else this computer's name.
wstr TargetServer(const wchar* server) {
  // A null name alone selects this computer. An empty name stays empty, and Run() then finds no
  // component on the target.
  if (server) return wstr(StripLeadingBackslashes(View(server)).substr(0, kNameChars - 1));
  return ComputerName();
}

// The NetBIOS form of a host without its leading backslashes; empty when the
// conversion fails.
wstr NetBiosForm(wview host) {
  const wstr name(host);
  wcstring converted;
  if (quessel::QDConvertServerNamePlus(name.c_str(), converted, quessel::kNameNetBIOS) != 0) return {};
  // The backslashes are removed here as they are in TargetServer(), so that the two names can be
  // compared.
  return wstr(StripLeadingBackslashes(converted.str()));
}

// One call of SPS2_BuildFarmDleTree: the working state of the walk.
class TreeBuilder {
 public:
  // The pointers are kept as given and must outlive Run(); the target name is worked out once and
  // copied.
  TreeBuilder(HEAD_DLE* head, const wchar* server, GENERIC_DLE* parent, GENERIC_DLE** local_root,
              GENERIC_DLE* farm_node, const wchar* farm_node_name, const wchar* topology, QD_CFG* cfg)
      : head_(head),
        parent_(parent),
        root_(local_root),
        farm_node_(farm_node),
        farm_name_(farm_node_name),
        topology_(topology),
        cfg_(cfg),
        target_(TargetServer(server)) {}

  void Run();

 private:
  // The names of the farm's servers, each ended by a NUL; c_str() adds the
  // closing empty name.
  void AppendServer(wview host);
  // Adds what the entries of one walk share. The server list goes in as it stands at that moment,
  // so an entry made early carries fewer servers than a later one.
  GENERIC_DLE* Create(GENERIC_DLE* parent, uint32_t kind, uint32_t flags, int32_t number, const wchar* topology,
                      const wchar* site, const wchar* sql, const wchar* virtual_server, const wchar* database,
                      const wchar* config_server = nullptr, const wchar* config_database = nullptr) {
    return SPS2_CreateResourceDle(head_, parent, kind, flags, number, farm_name_, topology, cfg_, site, sql,
                                  virtual_server, database, servers_.c_str(), config_server, config_database);
  }
  void MakeLocalRoot(const FarmComponentCopy& c);
  void MakePendingConfigDatabase();
  void GroupBySite(const FarmComponentCopy& c, uint32_t flags, bool at_root);
  // The farm and root copies of a database; true when a root copy was made.
  bool MakeCopies(const FarmComponentCopy& c, uint32_t kind, uint32_t flags, int32_t number, bool at_root,
                  GENERIC_DLE* farm_parent, GENERIC_DLE* root_parent);
  void AddDatabaseObject(const wchar* database);

  HEAD_DLE* head_;
  GENERIC_DLE* parent_;
  // The caller's variable, not a copy: a root made for one farm is found again when the next farm
  // is built.
  GENERIC_DLE** root_;
  GENERIC_DLE* farm_node_;
  const wchar* farm_name_;
  const wchar* topology_;
  QD_CFG* cfg_;
  const wstr target_;

  // The configuration database last met, and whether it still waits for
  // its entries.
  struct {
    wstr server, virtual_server, database, server_and_database;
    uint32_t flags = 0;
    bool pending = false;
  } config_;
  wstr servers_;
  wstr last_server_;
  // Set when a server component is the target and kept for the rest of the walk, so later
  // databases get a root copy even if they run on other machines.
  bool in_farm_ = false;
  // Per-site counters and the site nodes of both sides.
  wstr counters_site_;
  int32_t team_count_ = 0;
  int32_t index_count_ = 0;
  wstr farm_site_;
  GENERIC_DLE* farm_site_node_ = nullptr;
  wstr root_site_;
  GENERIC_DLE* root_site_node_ = nullptr;
};

void TreeBuilder::AppendServer(wview host) {
  if (servers_.size() + 2 >= kServerListMax) return;
  // With 4000 characters used, 94 are left for the name, and a longer one is cut. A list with no
  // room for one more character takes no further servers.
  const size_t room = kServerListMax - servers_.size() - 2;  // the name's NUL and the closing one
  servers_.append(host.substr(0, room));
  servers_.push_back(0);
}

// Called while no root exists yet, so the first component found on the target gives the root its
// server name.
void TreeBuilder::MakeLocalRoot(const FarmComponentCopy& c) {
  // Never below an entry of this file system: below its nearest ancestor
  // that is not one.
  GENERIC_DLE* under = parent_;
  while (under && (under->kind & kDleKindMask) == kFarmFsCode) under = under->parent;
  *root_ = SPS2_CreateResourceDle(head_, under, kDleSharePointRoot, 0, 0, farm_name_, nullptr, cfg_, kLocalRootSite,
                                  c.server, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TreeBuilder::AddDatabaseObject(const wchar* database) {
  // The size is passed in bytes and includes the NUL: a name of 10 characters gives 22.
  const size_t bytes = (text::Length(database) + 1) * sizeof(wchar);
  SPS2_AddDatabaseObject(head_, parent_, last_server_.c_str(), kObjKindSqlInstance, nullptr, kObjFlagsFarmDatabase,
                         static_cast<int16_t>(bytes), database, cfg_);
}

void TreeBuilder::MakePendingConfigDatabase() {
  if (!config_.pending) return;
  // Cleared before the other tests, so a configuration database is tried once, whether or not an
  // entry comes of it.
  config_.pending = false;
  if (config_.server.empty()) return;
  if (farm_node_) {
    Create(farm_node_, kDleConfigDb, config_.flags | kFarmCopy, 0, topology_, nullptr, config_.server.c_str(),
           config_.virtual_server.c_str(), config_.database.c_str());
  }
  // The root copy follows the same rule as other databases, but with the flags saved when the
  // component was met and with in_farm_ as it is now. Servers met in between therefore count.
  if (((config_.flags & kOnTarget) || in_farm_) && *root_) {
    if (config_.server.size() < kLastServerMax) last_server_ = config_.server;
    if (Create(*root_, kDleConfigDb, config_.flags, 0, topology_, nullptr, config_.server.c_str(),
               config_.virtual_server.c_str(), config_.database.c_str()))
      AddDatabaseObject(config_.database.c_str());
  }
}

void TreeBuilder::GroupBySite(const FarmComponentCopy& c, uint32_t flags, bool at_root) {
  const wview site(c.site);
  // The component that opens a site decides the node's kind; later databases of that site join the
  // node whatever their own type is.
  const uint32_t node_kind = c.type == kCompTeamDb ? kDleTeamSiteNode : kDleSiteNode;
  // The numbering relies on a site's components standing together in the topology: a site met
  // again after another one starts from 1.
  if (!text::EqualsI(site, counters_site_)) {
    team_count_ = index_count_ = 0;
    counters_site_ = wstr(site);
  }
  // Consecutive components of one site share the node. A null node is tried again for the next
  // component, even on the same site.
  if (!farm_site_node_ || !text::EqualsI(site, farm_site_)) {
    farm_site_ = wstr(site);
    farm_site_node_ =
        farm_node_ ? Create(farm_node_, node_kind, flags | kFarmCopy, 0, nullptr, c.site, c.server, nullptr, nullptr)
                   : nullptr;
  }
  // The two sides are tracked apart because the root node may have to wait: a site whose first
  // database is elsewhere gets it when a later one belongs at the root.
  if (*root_ && (!root_site_node_ || !text::EqualsI(site, root_site_))) {
    root_site_ = wstr(site);
    root_site_node_ = nullptr;
    GENERIC_DLE* child = nullptr;
    // The root can hold the site already from a farm visited earlier in this find. Site nodes of
    // either kind are accepted, compared by the site in their record and not by the entry's name.
    for (DLE_GetFirstChild(*root_, false, &child); child; DLE_GetNext(&child, false)) {
      if (child->type != kDleSiteNode && child->type != kDleTeamSiteNode) continue;
      const auto* priv = static_cast<const FarmDlePrivate*>(child->private_record);
      if (priv && text::EqualsI(View(priv->site), site)) {
        root_site_node_ = child;
        break;
      }
    }
    // A component that does not belong at the root makes no node there; root_site_node_ stays null
    // and MakeCopies() skips that side.
    if (!root_site_node_ && at_root)
      root_site_node_ = Create(*root_, node_kind, flags, 0, nullptr, c.site, c.server, nullptr, nullptr);
  }
}

bool TreeBuilder::MakeCopies(const FarmComponentCopy& c, uint32_t kind, uint32_t flags, int32_t number,
                             bool at_root, GENERIC_DLE* farm_parent, GENERIC_DLE* root_parent) {
  // Each copy names the configuration database last met; both texts are empty if there has been
  // none.
  const wchar* cfg_server = config_.server.c_str();
  const wchar* cfg_database = config_.database.c_str();
  // The farm copy does not depend on the target server: a farm node shows the databases of all
  // machines the walk hands over.
  if (farm_node_ && farm_parent) {
    Create(farm_parent, kind, flags | kFarmCopy, number, topology_, c.site, c.server, c.virtual_server,
           c.database_name, cfg_server, cfg_database);
  }
  // The answer speaks of the root copy alone, because callers add the matching SQL or index
  // objects only for that one.
  if (!at_root || !root_parent) return false;
  return Create(root_parent, kind, flags, number, topology_, c.site, c.server, c.virtual_server, c.database_name,
                cfg_server, cfg_database) != nullptr;
}

void TreeBuilder::Run() {
  // A null topology is a farm that could not be read: nothing is added.
  if (!topology_) return;
  FarmComponentList list;
  // A partial parse is traced but not fatal; the components that were read still get their
  // entries.
  const int32_t parsed = list.Parse(list.Generation(), View(topology_));
  if (parsed != kFarmListOk)
    QD_Zprintf_2(kSource, 0, "SPS2_BuildFarmDleTree: the topology was read only in part (%d)", parsed);

  const uint32_t generation = list.Generation();
  FarmComponentCopy c;
  uint32_t last_id = 0;
  FarmWalk step;
  while ((step = list.CopyNext(generation, last_id, c)) == FarmWalk::kCopied) {
    // Taken before the first "continue": the walk asks for the component behind this id, so a
    // skipped one would otherwise be handed out again.
    last_id = c.id;
    const size_t server_len = text::Length(c.server);
    if (server_len != 0 && server_len < kLastServerMax) last_server_ = c.server;
    // Excluded components make no entry, do not count as a farm server and do not bring about the
    // local root.
    if (c.attributes & kCompAttrExcluded) continue;

    const wview host = HostPart(wview(c.server, server_len));
    // The target bit is decided here by comparing names, so one that comes with the topology's
    // attributes is dropped first.
    uint32_t flags = c.attributes & ~kOnTarget;
    const wstr form = NetBiosForm(host);
    // Compares hosts without their instance: SQL1\INST and SQL1 are the same machine. A failed
    // conversion gives an empty form and never counts as the target.
    if (!form.empty() && text::EqualsI(form, target_)) {
      flags |= kOnTarget;
      // A database on the target marks just itself; only a server component makes the whole farm
      // count as the target's.
      if (c.type == kCompServer) in_farm_ = true;
      if (!*root_) MakeLocalRoot(c);
    }
    // in_farm_ grows during the walk, so a database listed before the target's server component
    // does not profit from it.
    const bool at_root = (flags & kOnTarget) || in_farm_;

    if (c.type == kCompServer) {
      // Added before the nodes are made, so that a server's own node already lists it.
      AppendServer(host);
      for (GENERIC_DLE* under : {parent_, farm_node_}) {
        Create(under, kDleServerNode, flags, 0, topology_, c.site, c.server, c.virtual_server,
               config_.server_and_database.c_str());
      }
      continue;
    }
    if (c.type == kCompConfigDb) {
      // The configuration database is only noted here. Its entries wait for the first component
      // that is neither a server nor a configuration database, so servers that follow it still get
      // into its server list.
      config_.server = c.server;
      config_.virtual_server = c.virtual_server;
      config_.database = c.database_name;
      // For example "SQL1\SPS_Config"; server nodes made after this point carry it as their
      // database text.
      config_.server_and_database = config_.server + u"\\" + config_.database;
      config_.flags = flags;
      config_.pending = true;
      continue;
    }

    // Must come before the switch, so that the configuration database stands ahead of the
    // databases that follow it.
    MakePendingConfigDatabase();
    switch (c.type) {
      case kCompPortalSite:
      case kCompUserProfileDb:
      case kCompServicesDb: {
        // Sets the two site nodes that MakeCopies() is given as parents; calling it later would
        // use the previous site's nodes.
        GroupBySite(c, flags, at_root);
        const uint32_t kind =
            c.type == kCompPortalSite ? kDleContentDb : c.type == kCompUserProfileDb ? kDleUserProfileDb
                                                                                     : kDleServicesDb;
        if (MakeCopies(c, kind, flags, 0, at_root, farm_site_node_, root_site_node_))
          AddDatabaseObject(c.database_name);
        break;
      }
      case kCompTeamDb: {
        GroupBySite(c, flags, at_root);
        // A team database met before any server supplies the server list itself: its host becomes
        // the first name and gets a server node.
        if (servers_.empty()) {
          AppendServer(host);
          Create(parent_, kDleServerNode, flags, 0, topology_, c.site, c.server, c.virtual_server, c.server);
        }
        // Counted before the copies are made and whether or not they are, so the farm and root
        // copies of a database bear the same number.
        ++team_count_;
        if (MakeCopies(c, kDleTeamDb, flags, team_count_, at_root, farm_site_node_, root_site_node_))
          AddDatabaseObject(c.database_name);
        break;
      }
      case kCompIndexDb: {
        GroupBySite(c, flags, at_root);
        // Such an index makes no entry and uses up no number, so the next one continues the count
        // without a gap. Its site node may have been made just above.
        if (c.attributes & (kCompAttrFederated | kCompAttrChildPortal)) break;
        ++index_count_;
        // An index is backed by index data objects, so this case does not call AddDatabaseObject()
        // as the others do.
        if (MakeCopies(c, kDleIndexDb, flags, index_count_, at_root, farm_site_node_, root_site_node_))
          SPS2_AddIndexDataObjects(head_, parent_, kObjFlagsFarmDatabase, c.server, 0, c.database_name, cfg_);
        break;
      }
      case kCompSsoDb:
        if (c.attributes & kCompAttrFederated) break;
        // The single sign-on database belongs to no site and goes directly below the farm node and
        // the root. While there is no root, that copy is left out.
        if (MakeCopies(c, kDleSsoDb, flags, 0, at_root, farm_node_, *root_)) AddDatabaseObject(c.database_name);
        break;
      default:
        break;  // document stores and other components make no entry
    }
  }
  // The walk should finish with kEnd; another answer means that components behind this point got
  // no entries.
  if (step != FarmWalk::kEnd)
    QD_Zprintf_2(kSource, 0, "SPS2_BuildFarmDleTree: the walk of the topology ended early (%d)",
                 static_cast<int>(step));
  list.Clear();
}

}  // namespace

namespace {

// The entries of one find, in the order they are visited: the farm list,
// then the target server and the redirect target server, each unless a farm
// visited before holds it.
class FarmVisits {
 public:
  FarmVisits(const wchar* farm_list, wstr target, wstr redirect, bool installed)
      : list_(farm_list), target_(std::move(target)), redirect_(std::move(redirect)), installed_(installed) {
    redirect_due_ = !redirect_.empty();
    // A null list and an empty one both go straight on to the target server.
    if (list_ && *list_) {
      at_ = list_;
      kind_ = kList;
    } else {
      AfterList();
    }
  }

  bool Done() const { return kind_ == kEnd; }
  bool VisitingTarget() const { return kind_ == kTarget; }
  wview Entry() const {
    switch (kind_) {
      case kList: return View(at_);
      case kTarget: return target_;
      case kRedirect: return redirect_;
      default: return {};
    }
  }
  // A farm holds these servers: they are not visited on their own.
  void Covered(bool target, bool redirect) {
    // Clears what is still due and does not touch the entry being visited. With the list
    // "Farm(S1,S2)" and the target S2, the visit of the farm drops the one to S2.
    if (target) target_due_ = false;
    if (redirect) redirect_due_ = false;
  }
  const wstr& target() const { return target_; }
  const wstr& redirect() const { return redirect_; }

  void Next() {
    switch (kind_) {
      case kList:
        // Steps over the text and its NUL. An empty text there is the end of the list.
        at_ += text::Length(at_) + 1;
        if (*at_) return;
        AfterList();
        return;
      case kTarget:
        // Asked at this moment and not when the list ended, because the target's own farm may have
        // covered the redirect server.
        kind_ = redirect_due_ ? kRedirect : kEnd;
        redirect_due_ = false;
        return;
      default:
        kind_ = kEnd;
        return;
    }
  }
  void Stop() { kind_ = kEnd; }

 private:
  enum Kind { kList, kTarget, kRedirect, kEnd };
  void AfterList() {
    // The target is visited on its own only where SharePoint is installed on this computer; the
    // redirect server does not depend on that.
    if (installed_ && target_due_) {
      kind_ = kTarget;
      target_due_ = false;
    } else if (redirect_due_) {
      kind_ = kRedirect;
      redirect_due_ = false;
    } else {
      kind_ = kEnd;
    }
  }

  const wchar* list_;
  const wchar* at_ = nullptr;
  const wstr target_;
  const wstr redirect_;
  const bool installed_;
  bool target_due_ = true;
  bool redirect_due_ = false;
  Kind kind_ = kEnd;
};

// A text field of the engine's record, read within its room.
template <size_t N>
wstr Field(const wchar (&field)[N]) {
  // The bound is the array's size, so a field filled to its end without a NUL is not read past.
  return wstr(field, text::LengthBounded(field, N));
}
template <size_t N>
std::string Field(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

// A root for this computer's document libraries, made when no farm gave one
// and the engine lists document libraries beside it.
void MakeDocumentLibraryRoot(HEAD_DLE* head, GENERIC_DLE* parent, QD_CFG* cfg, const wstr& target) {
  GENERIC_DLE* child = nullptr;
  // Looks at the entries beside the place where the root would go: the parent's children, or the
  // top level without a parent.
  if (parent)
    DLE_GetFirstChild(parent, false, &child);
  else
    DLE_GetFirst(head, false, &child);
  bool listed = false;
  for (; child && !listed; DLE_GetNext(&child, false)) {
    // Counts a document-library entry of type 0 unless both flag bits are set: 0x20 alone still
    // counts, 0x60 does not.
    listed = (child->kind & kDleKindMask) == kDocLibFsCode && child->type == 0 &&
             (child->flags2 & (0x20u | 0x40u)) != (0x20u | 0x40u);
  }
  if (!listed) return;
  const wstr sql(StripLeadingBackslashes(target));
  GENERIC_DLE* root = SPS2_CreateResourceDle(head, parent, kDleSharePointRoot, kOnTarget, 0, nullptr, nullptr, cfg,
                                             kLocalRootSite, sql.c_str(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr);
  if (!root) return;
  GENERIC_DLE* libraries = SPS2_CreateResourceDle(head, root, kDleDocLibraries, kOnTarget, 0, nullptr, nullptr, cfg,
                                                  nullptr, sql.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  // The libraries entry is taken out again when its server and URL names cannot be split. The root
  // and the library store below do not depend on it.
  if (libraries && !SPS2_SplitServerUrlNames(libraries)) GEN_RemoveDLE(libraries);
  SPS2_CreateResourceDle(head, root, kDleDocLibraryStore, kOnTarget, 0, nullptr, nullptr, cfg, nullptr, sql.c_str(),
                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

// One farm entry: its farm-node name, its servers as the session client
// reads them (names separated by commas) and as a multi-string.
struct FarmEntry {
  wstr farm_name;
  wstr client_servers;
  wstr servers;  // each name ended by a NUL, then the closing empty name
  bool has_node = false;

  explicit FarmEntry(wview entry) {
    // The last "(" is used, so a farm name may contain parentheses itself: "A (x)(S1,S2)" gives
    // the servers "S1,S2)".
    const size_t open = entry.rfind(u'(');
    has_node = open != wview::npos;
    if (has_node) {
      farm_name = wstr(entry);
      client_servers = wstr(entry.substr(open + 1));
    } else {
      farm_name = u"Farm(" + wstr(entry) + u")";
      client_servers = wstr(entry);
    }
    servers = client_servers;
    for (wchar& c : servers)
      if (c == u',' || c == u')') c = 0;
    // Two NULs close the list whether or not the text ended in ")": a bare "S1" becomes S1 NUL
    // NUL, and in "S1,S2)" the ")" has already become one.
    servers.push_back(0);
    servers.push_back(0);
  }
};

}  // namespace

// A find for this computer at the top level, without a refresh unless the job asks for one.
int32_t SPS2_FindDrives(HEAD_DLE* head, QD_CFG* cfg) { return static_cast<int32_t>(SPS2_FindFarmDrives(nullptr, head, nullptr, cfg, 0)); }

uint32_t SPS2_FindFarmDrives(const wchar* server, HEAD_DLE* head, GENERIC_DLE* parent, QD_CFG* cfg,
                             uint32_t refresh) {
  // Lives outside the loop so that all farms of this find share one root; still null at the end,
  // it calls for the document-library root.
  GENERIC_DLE* local_root = nullptr;
  try {
    const SPS_JOB_INFO* sps = cfg ? cfg->spsRecord : nullptr;
    wstr redirect;
    if (sps && sps->redirect) redirect = Field(sps->redirect->targetFarmServer).substr(0, kNameChars - 1);
    // The job can turn the refresh on but not off.
    if (sps && sps->refresh) refresh = 1;
    const bool installed = IsSharePointInstalled(nullptr, false);
    const wstr target = server ? wstr(View(server)).substr(0, kNameChars - 1) : ComputerName();
    // Two forms are kept: this one without leading backslashes for reading the farm list, and the
    // one as given for the visits.
    const wstr target_name(StripLeadingBackslashes(target));
    const wstr owner = cfg ? Field(cfg->sessionOwner) : wstr();
    const wstr account = cfg ? Field(cfg->logonAccount) : wstr();
    const std::string credential = cfg ? Field(cfg->storedPassword) : std::string();

    for (FarmVisits visits(sps ? sps->farmList : nullptr, target, redirect, installed); !visits.Done();
         visits.Next()) {
      std::unique_ptr<FarmEntry> entry;
      try {
        entry = std::make_unique<FarmEntry>(visits.Entry());
      } catch (const std::bad_alloc&) {
        QD_Zprintf_2(kSource, 0, "SPS2_FindFarmDrives: out of memory; no further farm is visited");
        // Leaves the loop but not the function, so the step for the document-library root still
        // runs.
        break;
      }
      GENERIC_DLE* farm_node = nullptr;
      // A farm node is made for a find at the top level and for entries written with "(". Below a
      // given parent the farm gets only the local side.
      if (entry->has_node && !parent) {
        farm_node = SPS2_CreateResourceDle(head, nullptr, kDleFarm, kFarmCopy, 0, nullptr, nullptr, cfg,
                                           entry->farm_name.c_str(), nullptr, nullptr, nullptr,
                                           entry->servers.c_str(), nullptr, nullptr);
      }
      // An entry without a first server, or one for which the farm list gives nothing, is left
      // before a session is tried. It covers no servers, so the target and redirect visits stay
      // due.
      if (!entry->servers[0] || !SPS2_ReadFarmList(target_name.c_str(), entry->servers.data())) continue;

      SpsClient client(entry->client_servers.c_str(), owner.c_str(), account.empty() ? nullptr : account.c_str(),
                       credential.empty() ? nullptr : credential.c_str());
      // Done before connecting: a farm that cannot be reached still covers its servers, and they
      // are not tried a second time on their own.
      visits.Covered(client.IsServerInList(visits.target().c_str()),
                     !visits.redirect().empty() && client.IsServerInList(visits.redirect().c_str()));
      bool found = false;
      if (client.Connect(refresh) == 0) {
        wchar* topology = nullptr;
        if (client.Serialize(&topology) == kFarmListOk && topology) {
          found = true;
          // Gets the caller's server as it came; the builder strips it or, for null, takes this
          // computer's name.
          SPS2_BuildFarmDleTree(head, server, parent, &local_root, farm_node, entry->farm_name.c_str(), topology,
                                cfg);
          std::free(topology);  // the writer's calloc block, as the reply proxy's FreeBuffer releases it
        }
      }
      if (!found && visits.VisitingTarget() && farm_node) GEN_RemoveDLE(farm_node);
    }

    // The last resort, reached when no visited farm had a component on the target server.
    if (!local_root && installed) MakeDocumentLibraryRoot(head, parent, cfg, target);
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_FindFarmDrives: out of memory; the drive list is left as far as it was built");
  }
  // The answer is 0 in every case; failures show in the trace and in the entries that are absent.
  return 0;
}

int32_t SPS2_ReFindDrives(HEAD_DLE* head, GENERIC_DLE* dle, QD_CFG* cfg) {
  wstr server;
  bool named = false;
  try {
    if (dle && dle->name) {
      wcstring converted;
      const uint32_t rc = quessel::QDConvertServerNamePlus(dle->name, converted, quessel::kNameNetBIOS);
      if (rc != 0) {
        const std::string name = text::ToUtf8(View(dle->name));
        QD_Zprintf_2(kSource, 0,
                     "Status 0x%08X calling quessel::QDConvertServerNamePlus for server %s in SPS2_ReFindDrives(",
                     rc, name.c_str());
      } else {
        server = wstr(StripLeadingBackslashes(converted.str()));
        // Tells a converted name from a failed conversion, since null is what makes the find fall
        // back to this computer.
        named = true;
      }
    }
  } catch (const std::exception&) {
    named = false;  // out of memory: the tree is rebuilt for this computer
  }
  // Passes 1 for the refresh, unlike a first find, and hangs the result below the entry that was
  // expanded again.
  return static_cast<int32_t>(SPS2_FindFarmDrives(named ? server.c_str() : nullptr, head, dle, cfg, 1));
}

int32_t SPS2_BuildFarmDleTree(HEAD_DLE* head, const wchar* server, GENERIC_DLE* parent, GENERIC_DLE** local_root,
                              GENERIC_DLE* farm_node, const wchar* farm_node_name, const wchar* topology,
                              QD_CFG* cfg) {
  GENERIC_DLE* own_root = nullptr;
  // The builder reads and writes the root through this pointer without testing it, so a caller
  // that does not want the root gets a local one.
  if (!local_root) local_root = &own_root;
  try {
    TreeBuilder(head, server, parent, local_root, farm_node, farm_node_name, topology, cfg).Run();
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPS2_BuildFarmDleTree: out of memory; the tree is left as far as it was built");
  }
  return 0;
}
