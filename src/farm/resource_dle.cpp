/*
 * Turns the description of a SharePoint resource into a drive list entry whose record and texts
 * share one heap block, and gives a document-libraries entry one child per library that another
 * file system listed. Creation derives the name texts first, reserves room for each, allocates
 * once and then fills the block in order. Only a successful insert hands the block from the
 * builder to the drive list; an earlier exit lets the builder free it. The shared-server bits come
 * last because they depend on the entry's neighbour in the list. The exported functions turn
 * exceptions from text building into null or false.
 */
#include "farm/resource_dle.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"

namespace {

constexpr size_t kHostMax = 256;     // the host is cut at this many characters
constexpr size_t kNameMax = 4095;    // a resource name is cut at this many characters
constexpr wview kRootName = u"Microsoft SharePoint Resources";
constexpr wview kHttpScheme = u"http://";
constexpr wchar kPattern[] = u"**";
constexpr uint16_t kPatternSize = sizeof(kPattern);  // 6 bytes with the NUL

// A null text becomes an empty view, so the code behind it works on views without null checks.
wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

// Length of a multi-string up to and without its closing empty name.
size_t MultiLength(const wchar* s) {
  // For "A", "BC" and the closing empty name the steps are 0, 2, 5: the result counts the NUL of
  // each name but not the closing one. Null and an empty list both give 0.
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) n += text::Length(s + n) + 1;
  return n;
}

// The site as it shows in names: "(" from the second character on becomes
// "{", ")" becomes "}", one trailing "/" goes.
wstr SiteForm(wview site) {
  wstr s(site);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'(' && i > 0) s[i] = u'{';
    else if (s[i] == u')') s[i] = u'}';
  }
  if (!s.empty() && s.back() == u'/') s.pop_back();
  return s;
}

// The SQL Server's host: cut at the first backslash (at most 256 characters), upper case.
wstr HostOf(wview sql) {
  // Without a backslash find gives npos and the whole text is the host; "sql1\inst" gives "SQL1".
  wview h = sql.substr(0, sql.find(u'\\'));
  return text::ToUpper(h.substr(0, kHostMax));
}

// Packs texts into one zero-filled block behind a fixed header.
class BlockBuilder {
 public:
  // The calls must come in order: one Reserve per later Put, then Allocate, then the headers, then
  // the texts. The pointers handed out all lie in the one block and live exactly as long as it
  // does.
  explicit BlockBuilder(size_t header) : size_(header) {}
  void Reserve(size_t units) { size_ += (units + 1) * sizeof(wchar); }
  bool Allocate() {
    // The zero fill matters: entry and record fields that are not assigned later stay 0 or null.
    block_ = static_cast<char*>(std::calloc(1, size_));
    at_ = 0;
    return block_ != nullptr;
  }
  char* Header(size_t bytes) {
    // Headers are taken before any text, since a text of odd length would leave the next offset
    // unfit for a struct.
    char* p = block_ + at_;
    at_ += bytes;
    return p;
  }
  wchar* Put(wview s) { return PutUnits(s.data(), s.size()); }
  // Units as given (a multi-string keeps its inner NULs), then one NUL.
  wchar* PutUnits(const wchar* s, size_t n) {
    // There is no bounds check here. A text put without a matching Reserve, or longer than
    // reserved, writes past the block.
    auto* dst = reinterpret_cast<wchar*>(block_ + at_);
    if (n) std::memcpy(dst, s, n * sizeof(wchar));
    // The closing NUL is not written but skipped over, as the block is already zero.
    at_ += (n + 1) * sizeof(wchar);
    return dst;
  }
  char* Release() {
    char* b = block_;
    // Clearing the pointer keeps the destructor from freeing a block that now has another owner.
    block_ = nullptr;
    return b;
  }
  ~BlockBuilder() { std::free(block_); }

 private:
  size_t size_;
  size_t at_ = 0;
  char* block_ = nullptr;
};

// The display name of a resource of `kind` (empty for kinds that name no resource).
wstr ResourceName(uint32_t kind, GENERIC_DLE* parent, int32_t number, wview site, wview site_form, wview sql_form,
                  wview sql, wview database) {
  // The separator as a text of its own, so that it fits the %s places below.
  const wchar sep[2] = {FarmNameSeparator(), 0};
  wstr host = HostOf(sql);
  wstr sqlf(sql_form);
  wstr db(database);
  auto db_name = [&](const wchar* label) {
    return text::FormatW(u"%s\\%s (%s%s%s)", wstr(site_form).c_str(), label, sqlf.c_str(), sep, db.c_str());
  };
  wview parent_name = parent ? View(parent->name) : wview();
  switch (kind) {
    case kDleFarm:
    case kDleNamedResource:
    case kDleUnknownPath:
      // These kinds show the site as given, with its brackets and trailing slash, not the site
      // form.
      return wstr(site);
    case kDleSharePointRoot:
      return parent ? wstr(parent_name) + u"\\" + wstr(kRootName) : wstr(kRootName);
    case kDleDocLibraryStore:
      return text::FormatW(u"%s (%s)", u"Document Library Store", sqlf.c_str());
    case kDleConfigDb:
      return text::FormatW(u"%s (%s%s%s)", u"Configuration DB", sqlf.c_str(), sep, db.c_str());
    case kDleContentDb:
      return db_name(u"Content DB");
    case kDleUserProfileDb:
      return db_name(u"User Profile DB");
    case kDleServicesDb:
      return db_name(u"Services DB");
    case kDleIndexDb:
      return text::FormatW(u"%s\\%s %d (%s)", wstr(site_form).c_str(), u"Index DB", number, host.c_str());
    case kDleSsoDb:
      return text::FormatW(u"Single Sign-on (%s%s%s)", sqlf.c_str(), sep, db.c_str());
    case kDleTeamDb:
      return text::FormatW(u"%s\\%s %d (%s%s%s)", wstr(site_form).c_str(), u"Team DB", number, sqlf.c_str(), sep,
                           db.c_str());
    case kDleServerNode:
      return text::FormatW(u"%s(%s)", host.c_str(), db.c_str());
    case kDleDocLibraries:
      return text::FormatW(u"%s (%s)", u"Document Libraries", host.c_str());
    case kDleSiteNode:
    case kDleTeamSiteNode: {
      // The parent's full name is the prefix, and ShortNameOffset relies on exactly that prefix
      // plus one backslash.
      wstr n = parent ? wstr(parent_name) + u"\\" + wstr(site) : wstr(site);
      if (!n.empty() && n.back() == u'/') n.pop_back();
      return n;
    }
    case kDleItemRestoreTarget:
      return db_name(u"Contents");
    default:
      return wstr();
  }
}

// The kind's changes of the two flag words (the parent's change is made
// only once the entry is really added).
void ApplyKindFlags(uint32_t kind, uint32_t& f1, uint32_t& f2) {
  // Works on the start values set in CreateResourceDle. With creation flags 0 the first word
  // starts as 0xA0080; a farm node ends with 0x20082, the SharePoint root with 0x20002 because it
  // also loses 0x80.
  switch (kind) {
    case kDleFarm:
    case kDleNamedResource:
    case kDleSiteNode:
    case kDleTeamSiteNode:
      f1 = (f1 | kDleFlagContainer) & ~0x80000u;
      f2 |= 0x100000;
      break;
    case kDleSharePointRoot:
      f1 = (f1 | kDleFlagContainer) & ~(0x80000u | 0x80u);
      f2 |= 0x100000;
      break;
    case kDleConfigDb:
    case kDleUserProfileDb:
    case kDleServicesDb:
    case kDleSsoDb:
      f2 |= 0x4;
      break;
    case kDleContentDb:
    case kDleTeamDb:
      f1 &= ~0x80000u;
      f2 |= 0x4;
      break;
    case kDleServerNode:
      f2 |= 0x100000;
      break;
    case kDleDocLibraries:
      f1 = (f1 | kDleFlagContainer) & ~0x80000u;
      break;
    case kDleItemRestoreTarget:
      f1 &= ~0x80000u;
      f2 |= 0x4 | 0x8;
      break;
    default:  // 4, 9, 25 and the kinds that name no resource
      break;
  }
}

// Where the short name starts: behind the parent's name (3, 23, 24 with a
// parent) or the site form (the database kinds), else the whole name.
size_t ShortNameOffset(uint32_t kind, GENERIC_DLE* parent, size_t site_form_len) {
  switch (kind) {
    case kDleSharePointRoot:
    case kDleSiteNode:
    case kDleTeamSiteNode:
      return parent ? text::Length(parent->name) + 1 : 0;
    case kDleContentDb:
    case kDleUserProfileDb:
    case kDleServicesDb:
    case kDleIndexDb:
    case kDleTeamDb:
    case kDleItemRestoreTarget:
      return site_form_len + 1;
    default:
      return 0;
  }
}

// With a parent the siblings are its children, otherwise the top-level entries of the head. The
// result stays null when the list is empty.
GENERIC_DLE* FirstSibling(HEAD_DLE* head, GENERIC_DLE* parent) {
  GENERIC_DLE* d = nullptr;
  if (parent) DLE_GetFirstChild(parent, false, &d);
  else DLE_GetFirst(head, false, &d);
  return d;
}

// Compares full names without regard to case and answers the first match; DLE_GetNext moves d
// itself, to null at the end.
GENERIC_DLE* FindSiblingByName(GENERIC_DLE* first, wview name) {
  for (GENERIC_DLE* d = first; d; DLE_GetNext(&d, false)) {
    if (text::EqualsI(View(d->name), name)) return d;
  }
  return nullptr;
}

// Every ancestor that holds special objects drops them.
void DropAncestorSpecialObjects(GENERIC_DLE* parent) {
  // Walks up to the top level, not just one step. A null parent means there is nothing to do.
  for (GENERIC_DLE* a = parent; a; a = a->parent) {
    if (!(a->flags1 & kDleHasSpecObjects)) continue;
    for (SPEC_OBJ* s = a->spec_objects; s;) {
      // The link is read before the object is freed. List pointer and flag are then cleared
      // together, so no entry claims objects it no longer has.
      SPEC_OBJ* next = s->next;
      std::free(s);
      s = next;
    }
    a->spec_objects = nullptr;
    a->flags1 &= ~kDleHasSpecObjects;
  }
}

GENERIC_DLE* CreateResourceDle(HEAD_DLE* head, GENERIC_DLE* parent, uint32_t kind, uint32_t flags, int32_t number,
                               const wchar* farm_name, const wchar* topology, QD_CFG* cfg, wview site, wview sql,
                               wview virtual_server, wview database, const wchar* server_list,
                               wview config_server, wview config_database) {
  // Name texts.
  const wstr site_form = SiteForm(site);
  const wstr host = HostOf(sql);
  const wstr sql_upper = text::ToUpper(sql);
  // Only the first backslash is replaced, so with "/" as separator "SQL1\INST" shows as
  // "SQL1/INST". The private record keeps sql_upper with its backslash.
  wstr sql_form = sql_upper;
  size_t bs = sql_form.find(u'\\');
  if (bs != wstr::npos) sql_form[bs] = FarmNameSeparator();
  wstr name = ResourceName(kind, parent, number, site, site_form, sql_form, sql, database);
  // The cut keeps the byte count in range of the 16-bit name_size: 4096 characters with the NUL
  // are 8192 bytes.
  if (name.size() > kNameMax) name.resize(kNameMax);

  const bool config = kind == kDleConfigDb;
  // A configuration database is its own configuration server and database, so the caller's two
  // values are ignored for kind 5.
  const wview cfg_server = config ? wview(sql_upper) : config_server;
  const wview cfg_database = config ? database : config_database;
  const size_t list_units = MultiLength(server_list);

  // One block for the entry, its private record and every text.
  BlockBuilder b(sizeof(GENERIC_DLE) + sizeof(FarmDlePrivate));
  // From here to Allocate each text written below gets its room. A new text field needs a Reserve
  // here as well as its Put.
  b.Reserve(name.size());
  if (farm_name) b.Reserve(text::Length(farm_name));
  if (topology) b.Reserve(text::Length(topology));
  b.Reserve(list_units + 1);  // the names and the closing empty name
  for (wview s : {site, wview(sql_upper), virtual_server, database, wview(host), cfg_server, cfg_database}) {
    b.Reserve(s.size());
  }
  if (!b.Allocate()) return nullptr;
  auto* d = reinterpret_cast<GENERIC_DLE*>(b.Header(sizeof(GENERIC_DLE)));
  auto* priv = reinterpret_cast<FarmDlePrivate*>(b.Header(sizeof(FarmDlePrivate)));
  InitQElem(&d->q);

  // Engine fields of every kind, then the kind's own.
  d->head = head;
  d->parent = parent;
  d->kind = kFarmFsCode;
  d->type = static_cast<uint16_t>(kind);
  d->path_separator = u'\\';
  d->state16a = d->state16b = 1;
  d->state32 = 1;
  d->word2 = 2;
  d->info_code[0] = '0';
  d->info_code[1] = '0';
  d->info_code[2] = 0;
  // 0x80 marks an entry that was not created on the target; ApplyKindFlags may still take it away.
  uint32_t f1 = 0x20000 | 0x80000 | ((flags & kCreateOnTarget) ? 0 : 0x80);
  uint32_t f2 = 0;
  ApplyKindFlags(kind, f1, f2);
  d->flags1 = f1;
  d->flags2 = f2;
  if (kind == kDleFarm && parent) parent->flags2 &= ~0x8u;  // also when a sibling of the name exists
  d->name = b.Put(name);
  d->name_size = static_cast<uint16_t>((name.size() + 1) * sizeof(wchar));
  d->index_word = kind == kDleIndexDb ? 2 : kind == kDleTeamDb ? 1 : 0;
  size_t offset = ShortNameOffset(kind, parent, site_form.size());
  // Null when nothing is left behind the prefix, for instance after the cut at 4095 characters, so
  // it can't point past the name.
  d->short_name = name.size() > offset ? d->name + offset : nullptr;

  // The private record, in its order.
  priv->farm_name = farm_name ? b.Put(View(farm_name)) : nullptr;
  priv->topology = topology ? b.Put(View(topology)) : nullptr;
  // list_units already covers the NUL of the last name. The NUL added here and the one from the
  // next call use up the list_units + 2 units reserved above; a null list leaves just these two.
  priv->server_list = b.PutUnits(server_list ? server_list : u"", list_units);
  b.PutUnits(u"", 0);  // the closing empty name
  priv->site = b.Put(site);
  priv->sql_server = b.Put(sql_upper);
  priv->virtual_server = b.Put(virtual_server);
  priv->database_name = b.Put(database);
  wchar* host_text = b.Put(host);
  // An empty host is stored as null, which makes the neighbour comparison at the end skip this
  // entry.
  priv->host = host.empty() ? nullptr : host_text;
  priv->config_server = b.Put(cfg_server);
  priv->config_database = b.Put(cfg_database);
  d->private_record = priv;
  d->server = priv->host;

  // A sibling of the same name is the answer; nothing else changes.
  if (GENERIC_DLE* same = FindSiblingByName(FirstSibling(head, parent), name)) return same;
  // On a failed insert the builder still owns the block and frees it, so Release must stay behind
  // this check.
  if (DLE_QueueInsert(head, d) != 0) return nullptr;
  b.Release();  // the drive list owns the block now

  // Special object for the engine, under the entry's parent.
  const bool local = (flags & (kCreateOnTarget | kCreateFarmCopy)) == 0;
  // Three cases: a local resource gets the local flags, a server node on the target or in a farm
  // copy its own flag, and other entries there that are no containers make their ancestors drop
  // the special objects they hold.
  uint32_t spec_flags = 0;
  if (local) {
    spec_flags = kSpecObjLocal;
  } else if (kind == kDleServerNode) {
    spec_flags = kSpecObjServerNode;
  } else if (!(d->flags1 & kDleFlagContainer)) {
    DropAncestorSpecialObjects(parent);
  }
  if (spec_flags) {
    GENERIC_DLE* reported = nullptr;
    DLE_AddSpecObj(head, parent, d->name, kFarmFsCode, &reported, spec_flags, kPatternSize, kPattern);
    // The engine can report a different entry for the name; the steps below and the return value
    // then apply to that one.
    if (reported) d = reported;
  }

  // A missing configuration counts as the option being off.
  if (!cfg || !(cfg->optionWord & kCfgOptionSpecialObjects)) d->warning = 1;
  d->flags1 &= ~(0x4000u | 0x8000u);
  // Set again because d may be the reported entry and not the one filled above.
  d->state16a = d->state16b = 1;

  // Entries of one server next to each other share the server bits.
  GENERIC_DLE* prev = d;
  // prev goes in as d and comes back as the entry before it, or null when there is none.
  DLE_GetPrev(&prev, false);
  if (prev && prev->server && d->server && prev->kind == d->kind) {
    if (View(prev->server) == View(d->server)) {
      // The run is carried on from the earlier entry: if that has 0x2000000, d gets both bits
      // (0x6000000), otherwise d loses both.
      if (prev->flags2 & kDleFlag2SameServer) d->flags2 |= kDleFlag2SameServerPair;
      else d->flags2 &= ~kDleFlag2SameServerPair;
    } else {
      // Different servers end the run, so both neighbours lose the bits. Neighbours of another
      // kind word or without a server are left as they are.
      prev->flags2 &= ~kDleFlag2SameServerPair;
      d->flags2 &= ~kDleFlag2SameServerPair;
    }
  }
  return d;
}

}  // namespace

wchar FarmNameSeparator() { return CMS_GetProd() != 0 ? u'/' : u'\\'; }

GENERIC_DLE* SPS2_CreateResourceDle(HEAD_DLE* head, GENERIC_DLE* parent, uint32_t kind, uint32_t flags,
                                    int32_t number, const wchar* farm_name, const wchar* topology, QD_CFG* cfg,
                                    const wchar* site, const wchar* sql_server, const wchar* virtual_server,
                                    const wchar* database_name, const wchar* server_list,
                                    const wchar* config_server, const wchar* config_database) {
  if (!head && !parent) return nullptr;
  // A parent alone is enough, as each entry knows its head; with neither there is no list to
  // insert into.
  if (!head) head = parent->head;
  try {
    return CreateResourceDle(head, parent, kind, flags, number, farm_name, topology, cfg, View(site),
                             View(sql_server), View(virtual_server), View(database_name), server_list,
                             View(config_server), View(config_database));
  } catch (...) {  // no memory for a name text
    return nullptr;
  }
}

// ---- document libraries ---------------------------------------------------------

namespace {

// Cuts behind the first or last c; a text without c comes back whole.
wview After(wview s, wchar c, bool last) {
  size_t at = last ? s.rfind(c) : s.find(c);
  return at == wview::npos ? s : s.substr(at + 1);
}

bool AddDocLibrary(GENERIC_DLE* entry, wview unc, GENERIC_DLE* library) {
  const wview tail = After(View(library->name), u'\\', true);
  const wstr name = wstr(After(View(entry->name), u'\\', false)) + u"\\" + wstr(tail);
  const wstr address = wstr(kHttpScheme) + wstr(View(entry->server)) + u"/" + wstr(tail);

  GENERIC_DLE* first = nullptr;
  DLE_GetFirstChild(entry, false, &first);
  // A second run over the same source adds nothing twice, as children of the same name are
  // refused.
  if (FindSiblingByName(first, name)) return false;

  BlockBuilder b(sizeof(GENERIC_DLE) + sizeof(DocLibraryDlePrivate));
  b.Reserve(unc.size());
  b.Reserve(address.size());
  b.Reserve(name.size());
  if (!b.Allocate()) return false;
  auto* d = reinterpret_cast<GENERIC_DLE*>(b.Header(sizeof(GENERIC_DLE)));
  auto* priv = reinterpret_cast<DocLibraryDlePrivate*>(b.Header(sizeof(DocLibraryDlePrivate)));
  priv->unc_server = b.Put(unc);
  priv->address = b.Put(address);
  priv->on_target = entry->flags1 & 0x80;
  InitQElem(&d->q);
  d->head = entry->head;
  d->parent = entry;
  d->kind = kDocLibFsCode;
  d->type = 2;
  // The child inherits the 0x80 bit from its parent entry, so both agree on whether they lie on
  // the target.
  d->flags1 = 0x2020000 | (entry->flags1 & 0x80);
  d->path_separator = u'/';
  d->info_code[0] = '-';
  d->info_code[1] = '-';
  d->info_code[2] = 0;
  d->word2 = 2;
  d->state32 = 1;
  d->name = b.Put(name);
  d->name_size = static_cast<uint16_t>((name.size() + 1) * sizeof(wchar));
  d->server = priv->unc_server;
  d->private_record = priv;
  // As in CreateResourceDle, the block changes owner only after the insert has worked.
  if (DLE_QueueInsert(entry->head, d) != 0) return false;
  b.Release();
  return true;
}

}  // namespace

bool SPS2_SplitServerUrlNames(GENERIC_DLE* entry) {
  if (!entry) return false;
  try {
    const wstr unc = u"\\\\" + wstr(View(entry->server));
    GENERIC_DLE* source = nullptr;
    // The source list is looked for among the grandparent's children. Without a grandparent the
    // top level is searched.
    if (entry->parent && entry->parent->parent) DLE_GetFirstChild(entry->parent->parent, false, &source);
    else DLE_GetFirst(entry->head, false, &source);
    while (source && !(source->kind == kDocLibFsCode && source->type == 1)) {
      DLE_GetNext(&source, false);
    }
    if (!source) return false;
    GENERIC_DLE* library = nullptr;
    DLE_GetFirstChild(source, false, &library);
    if (!library) return false;
    // The result of each library is ignored: a duplicate or a failed insert doesn't stop the
    // others, and the answer is still true.
    for (; library; DLE_GetNext(&library, false)) AddDocLibrary(entry, unc, library);
    return true;
  } catch (...) {
    // Children inserted before the exception stay in the list, so false doesn't mean that the
    // entry is unchanged.
    return false;
  }
}
