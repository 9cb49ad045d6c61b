// The site catalog: its index, the configuration database's site map, and the
// lookups of sites by id and by URL.
#include "sqlclient/site_map.h"

#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

// ---- keys and paths -------------------------------------------------------------

int CompareSiteKeys(wview a, wview b) {
  // The first character is left out of the main comparison and only breaks ties, by code unit and
  // with case. For "{1" against "(1" the rest is equal, so the result is 123 - 40 = 83. An empty
  // key counts as a first character of 0 and sorts before a one-character key.
  int rest = text::CompareI(a.empty() ? a : a.substr(1), b.empty() ? b : b.substr(1));
  if (rest != 0) return rest;
  int first = (a.empty() ? 0 : a[0]) - (b.empty() ? 0 : b[0]);
  return first;
}

// The view points into the entry's own array, so it must not outlive the entry. The length is
// bounded because an id may fill the array without a terminator.
wview SiteKeyOf(const SiteMapEntry& entry, bool sps2003) {
  const wchar* key = sps2003 ? entry.applicationId : entry.siteId;
  return wview(key, text::LengthBounded(key, kIdChars));
}

// The leading slash is forgiven on one side only: path "/a" matches an entry stored as "a", but
// path "a" does not match one stored as "/a".
bool SitePathMatches(const SiteMapEntry& entry, wview path) {
  wview own = entry.urlPath;
  if (text::EqualsI(own, path)) return true;
  return !path.empty() && path[0] == u'/' && (own.empty() || own[0] != u'/') && text::EqualsI(own, path.substr(1));
}

// ---- the index ---------------------------------------------------------------------

SiteIndex::Inserted SiteIndex::Insert(SiteMapEntry*& root, SiteMapEntry* entry, wview key) {
  try {
    auto [it, added] = byKey_.try_emplace(key, Slot{entry, nextSequence_});
    if (!added) return Inserted::kDuplicate;
    // Both maps must hold the entry or neither, so a failed path insertion takes the key out
    // again. No tree link has been touched by then.
    try {
      byPath_[text::ToLower(entry->urlPath)].push_back(entry);
    } catch (...) {
      byKey_.erase(it);
      throw;
    }
    ++nextSequence_;
    // A new node can shift the walk position of others, so the cached ranks are dropped.
    ranked_ = false;
    entry->greater = entry->lesser = entry->next = nullptr;
    if (!root) {
      root = entry;
    } else {
      // The plain tree's parent: of the in-order neighbours, the one inserted
      // later lies below the other and has the free place on this side.
      const Slot* before = it != byKey_.begin() ? &std::prev(it)->second : nullptr;
      const Slot* after = std::next(it) != byKey_.end() ? &std::next(it)->second : nullptr;
      // With M, D and H inserted in that order, H lands between D (sequence 1) and M (sequence 0).
      // D is the later one, so H becomes D's greater child.
      if (before && (!after || before->sequence > after->sequence)) {
        before->entry->greater = entry;
      } else {
        // The key map already held another entry when root was set, so a missing left neighbour
        // means there is a right one.
        after->entry->lesser = entry;
      }
      // The next links keep insertion order, independent of the tree's shape.
      last_->next = entry;
    }
    last_ = entry;
    return Inserted::kYes;
  } catch (...) {
    return Inserted::kNoMemory;
  }
}

SiteMapEntry* SiteIndex::Find(wview key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second.entry;
}

// Numbers the nodes in the order node, greater subtree, lesser subtree. Root M with children D and
// T, and H as D's greater child, gives M 0, T 1, D 2, H 3. It is const but rewrites the cached
// ranks.
void SiteIndex::RankEntries(SiteMapEntry* root) const {
  rank_.clear();
  rank_.reserve(byKey_.size());
  std::vector<const SiteMapEntry*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    const SiteMapEntry* n = pending.back();
    pending.pop_back();
    rank_.emplace(n, rank_.size());
    if (n->lesser) pending.push_back(n->lesser);
    if (n->greater) pending.push_back(n->greater);  // walked first
  }
  ranked_ = true;
}

// Gives the entry a tree walk with SitePathMatches would meet first, without walking for each
// lookup. Running out of memory looks the same as no match.
SiteMapEntry* SiteIndex::FindByUrl(SiteMapEntry* root, wview path) const {
  try {
    std::vector<SiteMapEntry*> found;
    auto add = [&](wview folded, bool onlyRelative) {
      auto it = byPath_.find(wstr(folded));
      if (it == byPath_.end()) return;
      for (SiteMapEntry* e : it->second) {
        if (!onlyRelative || e->urlPath.empty() || e->urlPath[0] != u'/') found.push_back(e);
      }
    };
    wstr folded = text::ToLower(path);
    add(folded, false);
    // Mirrors the one-sided slash rule. For "//a" this second lookup uses "/a", and the filter
    // drops the entries it finds because their own path starts with a slash.
    if (!folded.empty() && folded[0] == u'/') add(wview(folded).substr(1), true);
    if (found.empty()) return nullptr;
    if (found.size() == 1) return found[0];
    // Ranks matter only when several entries match, so they are built on first need.
    if (!ranked_) RankEntries(root);
    SiteMapEntry* best = found[0];
    for (SiteMapEntry* e : found) {
      if (rank_.at(e) < rank_.at(best)) best = e;
    }
    return best;
  } catch (...) {
    return nullptr;
  }
}

// ---- the catalog -------------------------------------------------------------------

int32_t ODBCClient::InsertSite(SiteMapEntry* entry) {
  // Takes ownership of the entry: a duplicate or a failed insertion deletes it, so the caller must
  // not touch it afterwards. A duplicate still returns kOk, and the first entry stays.
  if (!entry) return status::kSqlDiagUnreadable;
  // A tree is only ever grown through its index.
  if (!siteIndex && !siteTree) siteIndex = new (std::nothrow) SiteIndex();
  if (!siteIndex) {
    delete entry;
    return status::kSqlDiagUnreadable;
  }
  SiteIndex::Inserted r = siteIndex->Insert(siteTree, entry, SiteKeyOf(*entry, isSps2003 != 0));
  if (r != SiteIndex::Inserted::kYes) {
    delete entry;
    return r == SiteIndex::Inserted::kDuplicate ? status::kOk : status::kSqlDiagUnreadable;
  }
  // The cursor follows the newest entry, so GetNextSite needs restart to begin at the first one.
  siteCursor = entry;
  return status::kOk;
}

SiteMapEntry* ODBCClient::FindSiteById(const wchar* key) const {
  if (!siteIndex || !key) return nullptr;
  return siteIndex->Find(key);
}

SiteMapEntry* ODBCClient::FindSiteByUrl(SiteMapEntry* node, const wchar* path) const {
  if (!node) return nullptr;
  wview p = path ? wview(path) : wview();
  // The index covers the whole tree, so it can answer only for the root.
  if (node == siteTree && siteIndex) return siteIndex->FindByUrl(siteTree, p);
  // Any other subtree: walked in the same order.
  std::vector<SiteMapEntry*> pending{node};
  while (!pending.empty()) {
    SiteMapEntry* n = pending.back();
    pending.pop_back();
    if (SitePathMatches(*n, p)) return n;
    if (n->lesser) pending.push_back(n->lesser);
    if (n->greater) pending.push_back(n->greater);
  }
  return nullptr;
}

// Tries the URL, then ever shorter parents: "/sites/a/b", "/sites/a", "/sites" and finally "/". On
// failure key is left unchanged, which SelectSiteByUrl relies on.
int32_t ODBCClient::FindSiteForUrl(const wchar* url, wstr& key) const {
  if (!siteTree) return status::kSqlDiagUnreadable;
  wstr candidate = text::FromPtr(url);
  SiteMapEntry* found = FindSiteByUrl(siteTree, candidate.c_str());
  while (!found) {
    if (candidate == u"/") return status::kSqlDiagUnreadable;
    size_t slash = candidate.rfind(u'/');
    if (candidate.empty() || slash == 0 || slash == wstr::npos) {
      candidate = u"/";
    } else {
      candidate.resize(slash);
    }
    found = FindSiteByUrl(siteTree, candidate.c_str());
  }
  key = wstr(SiteKeyOf(*found, isSps2003 != 0));
  return status::kOk;
}

// Exact match only, with no fallback to parents. 0 means either no match or a site with an empty
// path.
uint64_t ODBCClient::GetSiteUrlLength(const wchar* url) const {
  if (!url) return 0;
  SiteMapEntry* e = FindSiteByUrl(siteTree, url);
  return e ? e->urlPath.size() : 0;
}

bool ODBCClient::SelectSite(wstr key) {
  // Keeps the text from the first opening to the last closing brace: "x{1}y" becomes "{1}".
  size_t open = key.find(u'{');
  size_t close = key.rfind(u'}');
  if (open == wstr::npos || close == wstr::npos || close < open) {
    key.clear();
  } else {
    key = key.substr(open, close - open + 1);
  }
  // Stored before the checks below, so it changes even when the result is false, while
  // currentSiteKey changes only on success.
  selectedSite = key;
  if (key.empty()) return false;
  SiteMapEntry* e = FindSiteById(key.c_str());
  if (!e || !e->hostHeaderIsSiteName) return false;
  wview id(e->siteId, text::LengthBounded(e->siteId, kIdChars));
  // The catalog may be keyed by applicationId, so the key is checked against siteId too, as a
  // case-sensitive prefix.
  if (id.substr(0, key.size()) != key) return false;
  currentSiteKey = wstr(id);
  return true;
}

bool ODBCClient::SelectSiteByUrl(const wchar* url) {
  wstr key = text::FromPtr(url);
  // The status can be ignored: if no site is found, key still holds the URL itself, and SelectSite
  // looks for a braced id in it.
  FindSiteForUrl(url, key);
  return SelectSite(key);
}

// After the last entry the cursor is null and calls return false until a restart or a new
// insertion. The outputs are then left alone.
bool ODBCClient::GetNextSite(wstr& key, wstr& url, uint8_t restart) {
  if (restart) siteCursor = siteTree;
  if (!siteCursor) return false;
  key = wstr(SiteKeyOf(*siteCursor, isSps2003 != 0));
  url = siteCursor->urlPath;
  siteCursor = siteCursor->next;
  return true;
}

bool ODBCClient::AnySiteIsHostHeader() const {
  for (const SiteMapEntry* e = siteTree; e; e = e->next) {
    if (e->hostHeaderIsSiteName) return true;
  }
  return false;
}

// ---- the configuration database's site map -----------------------------------------

namespace {

// Column numbers of one form of the site-map query.
struct SiteColumns {
  SQLUSMALLINT applicationId, siteId, urlPath, databaseId, hostHeader;
};
constexpr SiteColumns kSitesOfDatabaseColumns{1, 2, 3, 4, 5};
// The two ids swap places against the other query, so each set must stay in step with its own
// select list.
constexpr SiteColumns kAllSitesColumns{2, 1, 3, 4, 5};

// Reads the rows of an executed site-map query into the catalog. 0, or the
// status of a failed fetch or a failed allocation (stopOnNoMemory).
int32_t ReadSiteRows(ODBCClient& client, Statement& st, const SiteColumns& col, bool stopOnNoMemory) {
  std::u16string url(kTextChars, u'\0');
  for (FetchResult r = st.Fetch(); r != FetchResult::kEnd; r = st.Fetch()) {
    if (r == FetchResult::kError) return st.status();
    auto* e = new (std::nothrow) SiteMapEntry();
    if (!e) {
      if (stopOnNoMemory) return status::kSqlDiagUnreadable;
      continue;
    }
    st.GetText(col.applicationId, e->applicationId, kIdChars);
    st.GetText(col.siteId, e->siteId, kIdChars);
    st.GetText(col.urlPath, url.data(), kTextChars);
    st.GetText(col.databaseId, e->databaseId, kIdChars);
    if (!client.isSps2003) {
      int32_t hostHeader = 0;
      if (SQL_SUCCEEDED(st.GetInt32(col.hostHeader, &hostHeader))) e->hostHeaderIsSiteName = hostHeader ? 1 : 0;
    }
    try {
      // Assigning from the C string stops at the terminator, so the path does not take on the
      // buffer's full length.
      e->urlPath.assign(url.c_str());
    } catch (...) {
      delete e;
      if (stopOnNoMemory) return status::kSqlDiagUnreadable;
      continue;
    }
    // The entry belongs to the catalog from here on, even if the insertion fails.
    int32_t s = client.InsertSite(e);
    if (s != status::kOk && stopOnNoMemory) return s;
  }
  return status::kOk;
}

}  // namespace

int32_t ODBCClient::OpenConfigDatabase(const wchar* server, const wchar* configDatabase, const wchar* contentDatabase,
                                       const wchar* user, const wchar* password) {
  try {
    serverName = text::FromPtr(server);
    configDatabaseName = text::FromPtr(configDatabase);
    contentDatabaseName = text::FromPtr(contentDatabase);
  } catch (...) {
    return status::kSqlDiagUnreadable;
  }
  int32_t s = Connect(server, configDatabase, user, password, 0);
  if (s != status::kOk) return s;
  s = FindContentDatabaseId(contentDatabase);
  if (s != status::kOk) return s;
  // A failed load does not stop the steps below; its status is returned at the end.
  s = LoadSitesOfDatabase();
  ReadUseHostHeader();
  openedViaConfig = 1;
  return s;
}

int32_t ODBCClient::LoadSitesOfDatabase() {
  bool madeRoot = false;
  int32_t result = status::kOk;
  {
    // The inner block ends this statement before LoadAllSites opens its own.
    Statement st(*this);
    if (!st.ok()) return st.status();
    int row = SqlTemplates::ByVersion(*this, SqlTemplates::kGetSites, SqlTemplates::kSitesOfDatabase,
                                      SqlTemplates::kSitesOfDatabase, SqlTemplates::kSitesOfDatabase2013);
    wchar query[kStatementChars];
    int32_t s = SqlTemplates::Format(query, kStatementChars, row);
    if (s != status::kOk) return s;
    wstr id(contentDatabaseId, text::LengthBounded(contentDatabaseId, kIdChars));
    s = st.BindText(1, id);
    if (s == status::kOk) s = st.Execute(query);
    if (s != status::kOk) {
      result = s;
    } else {
      bool wasEmpty = siteTree == nullptr;
      result = ReadSiteRows(*this, st, kSitesOfDatabaseColumns, false);
      madeRoot = wasEmpty && siteTree != nullptr;
    }
  }
  // Falls back to the full list when this query did not start the tree, including when it failed
  // to execute or the catalog already had entries. Sites already present are dropped as
  // duplicates, and the fallback's status replaces the first one.
  if (!madeRoot && !isSps2003) return LoadAllSites();
  return result;
}

int32_t ODBCClient::LoadAllSites() {
  Statement st(*this);
  if (!st.ok()) return st.status();
  wchar query[kStatementChars];
  int32_t s = SqlTemplates::Format(query, kStatementChars, isSps2013 ? SqlTemplates::kAllSites2013 : SqlTemplates::kAllSites);
  if (s == status::kOk) s = st.Execute(query);
  if (s != status::kOk) return s;
  // Unlike the per-database load, this one stops at the first entry it cannot store; rows read
  // before that stay in the catalog.
  return ReadSiteRows(*this, st, kAllSitesColumns, true);
}

}  // namespace sqlclient
