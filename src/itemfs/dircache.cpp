/*
 * Builds a tree of named entries from rows that carry a path, ids and a page position, and answers
 * questions about paths from it. Insert hands a row straight to PlaceRow when the caller names a
 * start, and otherwise lets InsertRow choose the web of the row's site; PlaceRow then extends the
 * tree from the deepest match Lookup finds. Webs must be inserted before the rows of their sites,
 * because once one web is listed, rows of unlisted sites are dropped. The last entry, the current
 * web and the name hashes are shortcuts that inserts share. Entries are freed only with the cache,
 * so pointers to them stay valid until then.
 */
#include "itemfs/dircache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/engine/nistrel.h"
#include "platform/clock.h"

namespace itemfs {

namespace {

constexpr const char* kSource = "itemfs\\DirCache";

// An entry keeps a name hash once it has more children than this.
constexpr uint32_t kChildIndexFrom = 8;

// Stands for '/' in the name of a web, so that a path of several parts is held as a single
// component of the tree.
constexpr wchar kEscape = u'%';

// Hash and equality of texts without regard to case, on the same fold as
// text::EqualsI, so that a hash hit is exactly a case-insensitive match.
struct FoldHash {
  size_t operator()(wview s) const {
    uint64_t h = 1469598103934665603ull;
    for (wchar c : s) {
      h ^= text::ToLower(c);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};
struct FoldEqual {
  bool operator()(wview a, wview b) const { return text::EqualsI(a, b); }
};

// The view points into the entry itself, so it shows a later change of the id. The length is
// bounded by the field, and a field still zeroed reads as empty.
wview IdText(const wchar (&field)[kDirCacheIdChars]) {
  return wview(field, text::LengthBounded(field, kDirCacheIdChars));
}

// Copies at most kDirCacheIdMaxLength characters and the terminator.
void CopyId(wchar (&field)[kDirCacheIdChars], wview src) { text::CopyTo(field, kDirCacheIdChars, src); }

// Gives a kind its settled counterpart. The results are not changed by another call, so it may be
// applied to an entry repeatedly.
int16_t Settle(int16_t kind) {
  switch (kind) {
    case kKindLibraryFolderNew: return kKindFolderWithDocs;
    case kKindListFolderNew: return kKindListFolderWithDocs;
    case kKindLibraryRootNew: return kKindLibraryRoot;
    case kKindListRootNew: return kKindListRoot;
    case kKindPlainFolder: return kKindFolderWithDocs;
    default: return kind;
  }
}

// Used when an entry has the same list id as its parent: the list's root lies higher up, so the
// entry can only be a folder in it.
int16_t Demote(int16_t kind) {
  switch (kind) {
    case kKindLibraryRootNew:
    case kKindLibraryRoot: return kKindLibraryFolderNew;
    case kKindListRootNew:
    case kKindListRoot: return kKindListFolderNew;
    default: return kind;
  }
}

// The kind of the last component of a document row's path.
int16_t KindOfLastComponent(int16_t given, int16_t made) {
  // The row's own kind decides before the computed one. A row given as kKindLibraryRoot stays a
  // root even where Demote had made it a folder kind.
  switch (given) {
    case kKindLibraryRoot:
    case kKindListRoot: return given;
    case kKindListFolderNew: return kKindListFolderWithDocs;
    case kKindLibraryRootNew: return kKindLibraryRoot;
    case kKindListRootNew: return kKindListRoot;
    case kKindPlainFolder:
    case kKindLibraryFolderNew: return kKindFolderWithDocs;
    default: return made;
  }
}

bool IsWebKind(int16_t kind) { return kind == kKindWeb || kind == kKindWebLike; }

// Kinds of rows whose position an entry takes.
bool TakesPosition(int16_t kind) {
  // The range test depends on the numeric order of the kinds: a constant added between these two
  // bounds takes a position too.
  return (kind >= kKindLibraryFolderNew && kind <= kKindListRoot) || IsWebKind(kind) ||
         kind == kKindFolderWithDocs;
}

// Replaces every `from` by `to` in one pass from the left.
void ReplaceAll(wstr& s, wview from, wview to) {
  // What was replaced is not looked at again, so "///" with "//" replaced by "/" gives "//" and
  // not "/".
  if (s.find(from) == wstr::npos) return;
  wstr out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (wview(s).substr(i, from.size()) == from) {
      out.append(to);
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s.swap(out);
}

void TrimSeparators(wstr& s, wchar sep) {
  size_t b = 0;
  while (b < s.size() && s[b] == sep) ++b;
  // The end stops at the start index, so a text of separators only becomes empty.
  size_t e = s.size();
  while (e > b && s[e - 1] == sep) --e;
  s = s.substr(b, e - b);
}

// "/%", then "%", then "//", each replaced by one separator over the whole text.
void UnescapeAll(wstr& s, wchar sep, bool doubled) {
  const wchar slashEscape[2] = {sep, kEscape};
  const wchar doubleSep[2] = {sep, sep};
  const wview one(&sep, 1);
  // The pair goes first: with '/' as separator, "x/%y" becomes "x/y". Replacing the single escape
  // first would give "x//y", which stays doubled when `doubled` is false.
  ReplaceAll(s, wview(slashEscape, 2), one);
  ReplaceAll(s, wview(&kEscape, 1), one);
  if (doubled) ReplaceAll(s, wview(doubleSep, 2), one);
}

void DropFirstComponent(wstr& s, wchar sep) {
  // A text without a separator is left whole.
  size_t k = s.find(sep);
  if (k != wstr::npos) s.erase(0, k + 1);
}

}  // namespace

bool IsLibraryLike(int16_t kind) {
  switch (kind) {
    case kKindLibraryFolderNew:
    case kKindLibraryRootNew:
    case kKindLibraryRoot:
    case kKindWeb:
    case kKindWebLike:
    case kKindFolderWithDocs: return true;
    default: return false;
  }
}

struct DirChildIndex {
  // Folded name -> the newest child of that name. The keys view the names of
  // the children, which live as long as the cache.
  std::unordered_map<wview, DirCacheEntry*, FoldHash, FoldEqual> byName;
};

struct DirCache::WebIndex {
  // Folded id -> the children of the root that may be a site's web (page 0
  // when indexed), oldest first. Entries whose page or id has changed since
  // are dropped when a search meets them.
  std::unordered_map<wstr, std::vector<DirCacheEntry*>, FoldHash, FoldEqual> byId;
};

// One row on its way through an insert. Its views point at strings local to Insert, so no entry
// may keep them; ids and names are copied.
struct DirCache::Row {
  wview path;
  wview id;
  wview listId;
  wview dirId;
  uint16_t fileId;
  uint32_t page;
  uint16_t slot;
  int16_t kind;
  uint16_t subKind;
  bool folderRow;  // the path ends with the separator
};

// ---- construction ---------------------------------------------------------

DirCache::DirCache(wchar sep, const wchar* rootText, uint32_t legacy) : separator(sep), isLegacyVersion(legacy) {
  // The prefix ends in '/' whatever the separator is. Without a root text it stays empty, and
  // paths are then looked up from their first character.
  if (rootText) {
    rootPath = text::FromPtr(rootText);
    rootPath.push_back(u'/');
  }
  // Failing to get the index is no error: websLost_ sends FindWebOfSite to a scan of the root's
  // children.
  webs_ = new (std::nothrow) WebIndex();
  websLost_ = webs_ == nullptr;
}

// The root is never linked into the chain and needs its own release. Entries come from calloc and
// go to free, while their name hashes come from new and go to delete.
DirCache::~DirCache() {
  for (DirCacheEntry* e = chainHead; e;) {
    DirCacheEntry* next = e->nextInChain;
    delete e->childIndex;
    free(e);
    e = next;
  }
  if (root) {
    delete root->childIndex;
    free(root);
  }
  delete webs_;
}

DirCacheEntry* DirCache::NewEntry(wview name) {
  // Keeps the size below from wrapping for an enormous name.
  if (name.size() > (SIZE_MAX - sizeof(DirCacheEntry)) / sizeof(wchar) - 1) return nullptr;
  size_t bytes = sizeof(DirCacheEntry) + (name.size() + 1) * sizeof(wchar);
  // The entry and its name share one block, with the name right behind the structure. Zeroed
  // memory supplies the name's terminator, empty ids, no flags and page 0, which here means no
  // position yet.
  auto* e = static_cast<DirCacheEntry*>(calloc(1, bytes));
  if (!e) return nullptr;
  e->name = reinterpret_cast<wchar*>(e + 1);
  if (!name.empty()) std::memcpy(e->name, name.data(), name.size() * sizeof(wchar));
  return e;
}

// ---- linking and the hashes -----------------------------------------------

void DirCache::LinkEntry(DirCacheEntry* parent, DirCacheEntry* entry) {
  if (!parent || !entry) return;
  entry->parent = parent;
  entry->nextInChain = nullptr;
  if (chainTail) chainTail->nextInChain = entry;
  else chainHead = entry;
  chainTail = entry;
  entry->nextSibling = parent->firstChild;
  parent->firstChild = entry;
  ++parent->childCount;
  entry->linkOrder = ++links_;
  try {
    // The hash is made when the ninth child arrives. A repeated name then replaces the older
    // entry, matching the plain scan, which meets the newest sibling first.
    if (parent->childIndex) {
      parent->childIndex->byName.insert_or_assign(entry->Name(), entry);
    } else if (parent->childCount > kChildIndexFrom) {
      auto* index = new DirChildIndex();
      // Stored before it is filled, so that the handler below can release it when memory runs out
      // halfway. Lookups then scan the siblings, and a later link tries to build the hash again.
      parent->childIndex = index;
      index->byName.reserve(parent->childCount * 2);
      // Newest first: the first of each name stays.
      for (DirCacheEntry* c = parent->firstChild; c; c = c->nextSibling) index->byName.emplace(c->Name(), c);
    }
  } catch (const std::bad_alloc&) {
    delete parent->childIndex;
    parent->childIndex = nullptr;
  }
  if (parent == root) ReindexEntry(entry);
}

void DirCache::ReindexEntry(DirCacheEntry* e) {
  // Only a child of the root with page 0 can be a candidate. An entry whose id changed is added
  // under the new id, and its old place is left for FindWebOfSite to drop.
  if (!e || e->parent != root || e->page != 0 || websLost_) return;
  try {
    auto& bucket = webs_->byId[wstr(IdText(e->id))];
    if (std::find(bucket.begin(), bucket.end(), e) != bucket.end()) return;
    // An entry can come back after newer ones were indexed, so it is put in by link order and not
    // at the end. The search from the back thus finds the same entry as a scan of the siblings.
    auto at = std::upper_bound(bucket.begin(), bucket.end(), e,
                               [](const DirCacheEntry* a, const DirCacheEntry* b) { return a->linkOrder < b->linkOrder; });
    bucket.insert(at, e);
  } catch (const std::bad_alloc&) {
    // An index with a missing entry would give wrong answers, so it is given up for good and scans
    // take over.
    websLost_ = true;
    delete webs_;
    webs_ = nullptr;
  }
}

DirCacheEntry* DirCache::FindWebOfSite(wview id) {
  if (!root) return nullptr;
  if (websLost_) {
    for (DirCacheEntry* c = root->firstChild; c; c = c->nextSibling) {
      if (c->page == 0 && text::EqualsI(IdText(c->id), id)) return c;
    }
    return nullptr;
  }
  auto it = webs_->byId.find(wstr(id));
  if (it == webs_->byId.end()) return nullptr;
  auto& bucket = it->second;
  DirCacheEntry* found = nullptr;
  // Newest first; drop what is no longer a candidate under this id.
  for (size_t i = bucket.size(); i-- > 0;) {
    DirCacheEntry* c = bucket[i];
    // Entries are not taken out when their page or id changes, so each is checked again here.
    if (c->page == 0 && c->parent == root && text::EqualsI(IdText(c->id), id)) {
      found = c;
      break;
    }
    // Everything behind this place is gone already, so this removes the last element and the
    // countdown stays valid.
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (bucket.empty()) webs_->byId.erase(it);
  return found;
}

// A null text leaves its field alone. Only the first id is a key of the web index, so the other
// two need no new indexing.
void DirCache::SetEntryIds(DirCacheEntry* e, const wchar* id, const wchar* listId, const wchar* dirId) {
  if (!e) return;
  if (id) CopyId(e->id, text::FromPtr(id));
  if (listId) CopyId(e->listId, text::FromPtr(listId));
  if (dirId) CopyId(e->dirId, text::FromPtr(dirId));
  if (id) ReindexEntry(e);
}

void DirCache::SetPosition(DirCacheEntry* e, const Row& row) {
  // Leaving page 0 needs no step, as a search drops the stale index entry. Returning to page 0
  // makes the entry a candidate again, so it has to be indexed anew.
  bool wasZero = e->page == 0;
  e->fileId = row.fileId;
  e->slot = row.slot;
  e->page = row.page;
  if (!wasZero && e->page == 0) ReindexEntry(e);
}

// A document row settles the entry for good.
void DirCache::SettleByDocument(DirCacheEntry* e) {
  e->kind = Settle(e->kind);
  e->flags |= kEntrySettled;
}

// ---- lookup -----------------------------------------------------------------

namespace {

DirCacheEntry* FindChild(const DirCacheEntry* parent, wview name) {
  // Both ways answer the newest child when several share a name.
  if (parent->childIndex) {
    auto it = parent->childIndex->byName.find(name);
    return it == parent->childIndex->byName.end() ? nullptr : it->second;
  }
  for (DirCacheEntry* c = parent->firstChild; c; c = c->nextSibling) {
    if (text::EqualsI(c->Name(), name)) return c;
  }
  return nullptr;
}

}  // namespace

// Walks down one component at a time and moves both arguments as it goes. On failure they hold the
// deepest entry found and the start of the first missing component, where PlaceRow continues: with
// only "Docs" in the tree, "Docs/a/b" ends at that entry with position 5.
int32_t DirCache::Lookup(wview path, DirCacheEntry** current, uint64_t* position) const {
  if (!*current) {
    if (!root) return kDirCacheNotFound;
    *current = root;
  }
  for (;;) {
    const uint64_t at = *position;
    // A position at or past the end answers the entry passed in, or the root for a null one.
    if (at >= path.size()) return 0;
    size_t end = path.find(separator, static_cast<size_t>(at));
    if (end == wview::npos) end = path.size();
    wview component = path.substr(static_cast<size_t>(at), end - static_cast<size_t>(at));
    DirCacheEntry* child = FindChild(*current, component);
    if (!child) return kDirCacheNotFound;
    *current = child;
    *position = at + component.size() + 1;
    // A trailing separator ends here too, so "Docs/" and "Docs" answer the same entry.
    if (*position >= path.size()) return 0;
  }
}

const DirCacheEntry* DirCache::Find(wview path) const {
  DirCacheEntry* e = nullptr;
  // The root prefix is skipped by its length and not compared, so callers must pass paths that
  // carry it. A path no longer than the prefix answers the root.
  uint64_t position = rootPath.size();
  return Lookup(path, &e, &position) == 0 ? e : nullptr;
}

// ---- insert -----------------------------------------------------------------

int32_t DirCache::Insert(const wchar* pathText, const wchar* idText, const wchar* listIdText,
                         const wchar* dirIdText, DirCacheEntry* start, uint64_t startPosition,
                         uint16_t fileId, uint32_t page, uint16_t slot, uint32_t kind, uint16_t subKind) {
  try {
    // The row below holds views of these copies, so they have to live until the placing is done.
    const wstr pathCopy = text::FromPtr(pathText);
    const wstr id = text::FromPtr(idText);
    const wstr listId = text::FromPtr(listIdText);
    const wstr dirId = text::FromPtr(dirIdText);
    wview path = pathCopy;

    // A web row with a page is handled like any other row; only one without a page announces a
    // site.
    const bool webInsert = kind == static_cast<uint32_t>(kKindWeb) && page == 0;
    if (webInsert) {
      hasWebEntries = 1;
    } else {
      hasRowEntries = 1;
      // Leading separators go, so "//a" becomes "a". A web's path keeps its own, because it
      // decides the kEntryEscaped flag further down.
      size_t skip = 0;
      // A path of separators only keeps its last one.
      while (skip + 1 < path.size() && path[skip] == separator) ++skip;
      path.remove_prefix(skip);
    }

    Row row{path, id, listId, dirId, fileId, page, slot, static_cast<int16_t>(kind & 0xFFFF), subKind,
            !path.empty() && path.back() == separator};

    if (!root) {
      root = NewEntry(wview(&separator, 1));
      if (!root) return kDirCacheNoMemory;
      // Rows placed directly under the root inherit this flag, which makes GetEntryDisplayPath
      // keep their first component instead of dropping it as a web's name.
      root->flags = kEntryEscaped;
    }

    // A row inserted from a given entry or position goes straight to the tree.
    if (start || startPosition != 0) {
      // Limited to the path's length, so a position too large updates the start entry itself
      // instead of reaching beyond the text.
      if (startPosition > path.size()) startPosition = path.size();
      return PlaceRow(row, start, static_cast<size_t>(startPosition));
    }

    // The path just inserted, again.
    if (lastEntry) {
      if (text::EqualsI(path, lastPath) && IdText(lastEntry->id) == wview(id)) return 0;
      // A folder row "Docs/" followed by "Docs" means the same entry, so the row is applied
      // without a lookup. Removing the separator from lastPath lets a further "Docs" with the same
      // id end at the test above.
      if (!lastPath.empty() && lastPath.back() == separator && path.size() + 1 == lastPath.size() &&
          text::EqualsI(path, wview(lastPath).substr(0, path.size()))) {
        lastPath.pop_back();
        DirCacheEntry* e = lastEntry;
        if (!e->Settled()) {
          if (IsWebKind(row.kind)) CopyId(e->listId, row.listId);
          if (TakesPosition(row.kind)) SetPosition(e, row);
          if (row.kind == kKindLibraryRoot) SettleByDocument(e);
        }
        return 0;
      }
    }

    if (webInsert) {
      // "/sites/a" becomes "%sites%a", a single component under the root.
      wstr name(path);
      for (wchar& c : name) {
        if (c == u'/') c = kEscape;
      }
      DirCacheEntry* e = NewEntry(name);
      if (!e) return kDirCacheNoMemory;
      e->kind = kKindWeb;
      // The id has to be in place before LinkEntry, which files the web under it.
      CopyId(e->id, row.id);
      CopyId(e->listId, row.listId);
      if (!path.empty() && path[0] == u'/') e->flags |= kEntryEscaped;
      LinkEntry(root, e);
      return 0;
    }

    return InsertRow(row);
  } catch (const std::bad_alloc&) {
    return kDirCacheNoMemory;
  }
}

// A top-level row goes under the web of its site.
int32_t DirCache::InsertRow(const Row& row) {
  DirCacheEntry* web = currentWeb;
  // FindWebOfSite answers only webs with page 0. Once a web has its position, this shortcut is
  // what leads to it, so the rows of a site have to follow one another.
  if (web && web->page != 0 && text::EqualsI(IdText(web->id), row.id)) return PlaceUnderWeb(row, web, true);
  web = FindWebOfSite(row.id);
  if (!web) {
    if (hasWebEntries) return 0;  // a row of a site that is not listed
    // With no webs listed at all, the tree grows directly from the root.
    return PlaceRow(row, root, 0);
  }
  currentWeb = web;
  return PlaceUnderWeb(row, web, false);
}

// A web named by a server-relative path ("%sites%a", flag 8) is one character
// longer than the rows' directory prefix ("sites/a/" has the same length);
// the rows of any other web are relative to it.
int32_t DirCache::PlaceUnderWeb(const Row& row, DirCacheEntry* web, bool cached) {
  const size_t length = row.path.size();
  if (!(web->flags & kEntryEscaped)) {
    // A relative path of at most one character names the web itself; anything longer lies below
    // it.
    if (length > 1) return PlaceRow(row, web, 0);
    if (!cached) UpdateWeb(row, web);
    return 0;
  }
  const wview name = web->Name();
  // For the web "%sites%a" and the row "sites/a/Docs", the start is 8, the length of both
  // "%sites%a" and "sites/a/", so the lookup begins at "Docs". A name of one character has no such
  // prefix to skip.
  const size_t from = name.size() <= 1 ? 0 : name.size();
  if (length > name.size()) return PlaceRow(row, web, from);
  if (!cached) {
    if (length == name.size()) UpdateWeb(row, web);
    return 0;
  }
  // A web already in use also accepts its path without the closing separator: "sites/a" has 7
  // characters, one less than "%sites%a".
  const bool itself = length == name.size() || (!name.empty() && name[0] == kEscape && length + 1 == name.size());
  if (!itself) return 0;
  // Under a web with a one-character name, a path such as "x" is as long as the name but is a
  // child. Only "/" means the web.
  if (name.size() < 2 && !(length == 1 && row.path[0] == u'/')) return PlaceRow(row, web, 0);
  if (IdText(web->listId).empty()) CopyId(web->listId, row.listId);
  if (!web->Settled() && row.kind == kKindLibraryRoot) {
    SetPosition(web, row);
    web->flags |= kEntrySettled;
  }
  return 0;
}

// The web's own row.
void DirCache::UpdateWeb(const Row& row, DirCacheEntry* web) {
  // A position with a nonzero page also opens the shortcut through currentWeb for the site's next
  // rows.
  SetPosition(web, row);
  if (row.kind != 0 && web->folderPage == 0) {
    SetFolderRow(web, row);
    web->subKind = row.subKind;
  }
}

// The folder's own row: its position and the three texts.
void DirCache::SetFolderRow(DirCacheEntry* e, const Row& row) {
  e->folderFileId = row.fileId;
  e->folderPage = row.page;
  e->folderSlot = row.slot;
  CopyId(e->listId, row.listId);
  CopyId(e->dirId, row.dirId);
  // The comparison respects case, so an id that differs only in case is stored again. The index is
  // touched only when the text changed.
  if (IdText(e->id) != row.id) {
    CopyId(e->id, row.id);
    ReindexEntry(e);
  }
}

// The entry of the whole path exists already.
void DirCache::UpdateExisting(const Row& row, DirCacheEntry* e) {
  if (row.folderRow) {
    // A nonzero folder page means that the folder's row was taken before; the first one stays and
    // this one is only logged.
    if (e->folderPage != 0) {
      QD_Zprintf_2(kSource, 0, "Error:folderPage not 0 path = %s", text::ToUtf8(row.path).c_str());
    } else {
      SetFolderRow(e, row);
      e->subKind = row.subKind;
      e->kind = row.kind;
      // The row may bring a kind for a new folder, which would undo what children or a document
      // row have already established.
      if (e->Settled() || e->firstChild) e->kind = Settle(e->kind);
    }
  } else if (!e->Settled()) {
    lastEntry = e;
    lastPath.assign(row.path);
    if (IsWebKind(row.kind)) CopyId(e->listId, row.listId);
    if (TakesPosition(row.kind)) SetPosition(e, row);
    // A folder made only as a step on the way to something deeper takes its real kind from its own
    // row.
    if (e->kind == kKindPlainFolder) e->kind = row.kind;
    if (row.kind == kKindLibraryRoot) SettleByDocument(e);
  }
  // Ids only fill gaps here and never replace a value that is present.
  if (IdText(e->id).empty() && !row.id.empty()) {
    CopyId(e->id, row.id);
    ReindexEntry(e);
  }
  if (IdText(e->listId).empty()) CopyId(e->listId, row.listId);
  // A web row prevails over any earlier kind, even on a settled entry, and settles it.
  if (row.kind == kKindWeb && e->kind != kKindWeb) {
    e->kind = kKindWeb;
    SetPosition(e, row);
    if (row.subKind) e->subKind = row.subKind;
    e->flags |= kEntrySettled;
  }
}

int32_t DirCache::PlaceRow(const Row& row, DirCacheEntry* start, size_t position) {
  DirCacheEntry* parent = start ? start : root;
  uint64_t at64 = position;
  // On failure the lookup has moved `parent` and `at64` to the place where the first missing
  // component belongs.
  if (Lookup(row.path, &parent, &at64) == 0) {
    UpdateExisting(row, parent);
    return 0;
  }
  const wview path = row.path;
  // The length without closing separators tells when the last component is done. For "a/b/" it is
  // 3: after "a" the next start is 2 and the loop goes on, after "b" it is 4 and the loop ends.
  size_t trimmed = path.size();
  while (trimmed > 0 && path[trimmed - 1] == separator) --trimmed;
  size_t at = static_cast<size_t>(at64);

  // Make the missing components one after the other.
  for (;;) {
    const size_t sepAt = path.find(separator, at);
    const size_t end = sepAt == wview::npos ? path.size() : sepAt;
    const wview component = path.substr(at, end - at);
    const bool last = sepAt == wview::npos || sepAt == path.size() - 1;
    // An empty component, as in "a//b", ends the insert; the entries made before it stay.
    if (component.empty()) return 0;

    // Folders that are never shown.
    const bool parentIsWeb = IsWebKind(parent->kind);
    // Answering here drops the row with everything below the folder. Since the folder never gets
    // an entry, later rows beneath it arrive at the same test.
    if (text::EqualsI(component, u"Reporting Metadata") && text::EqualsI(parent->Name(), u"Lists") &&
        parent->parent && IsWebKind(parent->parent->kind)) {
      return 0;
    }
    if (parentIsWeb &&
        (text::EqualsI(component, u"Reporting Templates") || text::EqualsI(component, u"IWConvertedForms"))) {
      return 0;
    }
    if (isLegacyVersion && text::EqualsI(component, u"Forms") &&
        (parent->kind == kKindLibraryRoot || parent->kind == kKindLibraryRootNew)) {
      return 0;
    }

    DirCacheEntry* e = NewEntry(component);
    if (!e) return kDirCacheNoMemory;
    // Only the last component belongs to the row's list. For "a/b", "a" starts as kKindPlainFolder
    // and is settled to kKindFolderWithDocs when "b" is made under it.
    const wview listId = last ? row.listId : wview();
    int16_t kind = listId.empty() ? kKindPlainFolder : row.kind;

    parent->kind = Settle(parent->kind);
    // An entry in the same list as its parent cannot be that list's root.
    if (row.kind != 0 && text::EqualsI(listId, IdText(parent->listId))) kind = Demote(kind);

    // The whole remainder is compared, so the flags are set only when "_t" or "_w" is the end of
    // the path, with or without a separator.
    const wview rest = path.substr(at);
    const wchar t1[3] = {u'_', u't', separator};
    const wchar w1[3] = {u'_', u'w', separator};
    if (text::EqualsI(rest, wview(t1, 3)) || text::EqualsI(rest, wview(w1, 3)) || text::EqualsI(rest, wview(t1, 2)) ||
        text::EqualsI(rest, wview(w1, 2))) {
      e->flags |= kEntryIsThumbnails;
      parent->flags |= kEntryHasThumbnails;
    }

    e->parent = parent;
    CopyId(e->id, row.id);
    CopyId(e->listId, listId);
    // Folders on the way borrow the position of the row that made them. They stay unsettled, so
    // that a row of their own can still replace it.
    e->fileId = row.fileId;
    e->slot = row.slot;
    e->page = row.page;
    if (last && row.folderRow) {
      SetFolderRow(e, row);
      e->subKind = row.subKind ? row.subKind : parent->subKind;
    } else if (last) {
      e->flags |= kEntrySettled;
      kind = KindOfLastComponent(row.kind, kind);
    }
    e->kind = kind;
    // Passed down from parent to child, so that every entry knows how its display path is formed
    // without climbing to its web.
    e->flags |= parent->flags & kEntryEscaped;
    // Linked only after the fields are set, because linking under the root files the entry by its
    // id and page.
    LinkEntry(parent, e);
    lastEntry = e;

    const size_t next = at + component.size() + 1;
    if (next >= trimmed) {
      lastPath.assign(path);
      RecordCreated(path, row.id);
      return 0;
    }
    parent = e;
    at = next;
  }
}

void DirCache::RecordCreated(wview path, wview id) {
  platform::Deadline deadline(kDirCacheLockWaitMs);
  // The row is in the tree by now, so when the lock is not obtained in time only this record is
  // skipped.
  if (!semaphore.try_lock_until(deadline.When())) return;
  try {
    lastCreatedPath.assign(path);
    lastCreatedId.assign(id);
  } catch (const std::bad_alloc&) {
    semaphore.unlock();
    // Passed on after the unlock; Insert then answers kDirCacheNoMemory although the entries are
    // already linked.
    throw;
  }
  semaphore.unlock();
}

// ---- queries ------------------------------------------------------------------

int32_t DirCache::InheritedId(wview path, size_t which, wstr& out) const {
  const DirCacheEntry* e = Find(path);
  for (; e; e = e->parent) {
    const wchar(&field)[kDirCacheIdChars] = which == 0 ? e->id : which == 1 ? e->listId : e->dirId;
    wview v = IdText(field);
    if (!v.empty()) {
      out.assign(v);
      return 0;
    }
  }
  return kDirCacheNotFound;
}

int32_t DirCache::GetFirstInheritedId(wview path, wstr& out) const { return InheritedId(path, 0, out); }
int32_t DirCache::GetSecondInheritedId(wview path, wstr& out) const { return InheritedId(path, 1, out); }
int32_t DirCache::GetThirdInheritedId(wview path, wstr& out) const { return InheritedId(path, 2, out); }

bool DirCache::IsEntryFlagSet(wview path) const {
  const DirCacheEntry* e = Find(path);
  return e && (e->flags & kEntryIsThumbnails);
}

bool DirCache::HasParentSecondId(wview path) const {
  const DirCacheEntry* e = Find(path);
  // Two empty list ids count as equal as well.
  return e && e->parent && text::EqualsI(IdText(e->parent->listId), IdText(e->listId));
}

int32_t DirCache::GetEntryKind(wview path, uint32_t* libraryLike) const {
  const DirCacheEntry* e = Find(path);
  if (!e) return 0;
  // A plain folder is reported as a new list folder, and `libraryLike` is not written then. For an
  // unknown path the answer is 0 and it is not written either.
  if (e->kind == kKindPlainFolder) return kKindListFolderNew;
  if (libraryLike) *libraryLike = IsLibraryLike(e->kind) ? 1 : 0;
  return e->kind;
}

uint16_t DirCache::GetEntrySubKind(wview path) const {
  const DirCacheEntry* e = Find(path);
  return e ? e->subKind : 0;
}

int32_t DirCache::GetEntryNumbers(wview path, uint16_t* fileId, uint32_t* page, uint16_t* slot) const {
  // Leading separators are removed before Find skips the root prefix, so the prefix is measured on
  // the stripped path.
  size_t skip = 0;
  while (skip < path.size() && path[skip] == separator) ++skip;
  const DirCacheEntry* e = Find(path.substr(skip));
  if (!e) return kDirCacheNotFound;
  if (fileId) *fileId = e->fileId;
  if (page) *page = e->page;
  if (slot) *slot = e->slot;
  return 0;
}

void DirCache::BuildPath(const DirCacheEntry* entry, wstr& out, bool topCall) const {
  out = rootPath;
  if (!entry || !entry->parent) return;
  std::vector<const DirCacheEntry*> line;
  // Collected from the entry upwards and written out in reverse. The root has no parent and so
  // adds no name of its own.
  for (const DirCacheEntry* e = entry; e->parent; e = e->parent) line.push_back(e);
  for (size_t i = line.size(); i-- > 0;) {
    out.append(line[i]->Name());
    // A separator follows each name but the last, which gets one only when `topCall` is false.
    if (i > 0 || !topCall) out.push_back(separator);
  }
}

int32_t DirCache::GetEntryDisplayPath(wview path, wstr& out) const {
  const DirCacheEntry* e = Find(path);
  // An unknown path answers 0 too, with `out` left unchanged.
  if (!e) return 0;
  wstr full;
  BuildPath(e, full);
  wstr s = full.size() > rootPath.size() ? full.substr(rootPath.size()) : wstr();
  // Under "%sites%a" the path "%sites%a/Docs" becomes "/sites/a/Docs" and, trimmed,
  // "sites/a/Docs". Under an unescaped web "a", the path "a/Docs" loses the web's name and shows
  // "Docs".
  if (e->flags & kEntryEscaped) UnescapeAll(s, separator, false);
  else DropFirstComponent(s, separator);
  TrimSeparators(s, separator);
  out = s.empty() ? wstr(u" ") : s;
  return 0;
}

void DirCache::MakeDisplayPath(wview path, wstr& out) const {
  if (path.size() < rootPath.size()) {
    out = u"/";
    return;
  }
  wstr s(path.substr(rootPath.size()));
  // No entry is consulted here, so an escape character in the text takes the place of the entry's
  // flag.
  if (s.find(kEscape) != wstr::npos) UnescapeAll(s, separator, true);
  else DropFirstComponent(s, separator);
  TrimSeparators(s, separator);
  out = s.empty() ? wstr(u"/") : s;
}

void DirCache::MakeRelativePath(wview path, wstr& out) const {
  if (path.size() < rootPath.size()) {
    out = u"/";
    return;
  }
  wstr s(path.substr(rootPath.size()));
  // Unlike the display path, this one keeps the first component in every case.
  UnescapeAll(s, separator, true);
  TrimSeparators(s, separator);
  out = s.empty() ? wstr(u"/") : s;
}

// ---- child iteration ----------------------------------------------------------

int32_t DirCache::FirstChild(wview path, wstr& out) {
  size_t skip = 0;
  while (skip < path.size() && path[skip] == separator) ++skip;
  path.remove_prefix(skip);
  // A path above the root prefix has one child, the prefix itself: with "site/" and an empty path,
  // the answer is "site". The cursor is null, so NextChild ends the listing at once.
  if (!rootPath.empty() && path.size() < rootPath.size() - 1) {
    childCursor = nullptr;
    size_t end = rootPath.size();
    while (end > 0 && rootPath[end - 1] == separator) --end;
    out = rootPath.substr(0, end);
    return 0;
  }
  childCursor = nullptr;
  const DirCacheEntry* e = Find(path);
  if (!e || !e->firstChild) return kDirCacheEndOfChildren;
  // Entries still of this kind are passed over, here and in NextChild.
  DirCacheEntry* c = e->firstChild;
  while (c && c->kind == kKindListFolderNew) c = c->nextSibling;
  childCursor = c;
  if (!c) return kDirCacheEndOfChildren;
  BuildPath(c, out);
  return 0;
}

// Continues from the single cursor of the cache, so starting on another folder abandons the
// current listing. New children are linked in front of their siblings, so those added meanwhile
// are not met.
int32_t DirCache::NextChild(wstr& out) {
  if (!childCursor) return kDirCacheEndOfChildren;
  DirCacheEntry* c = childCursor->nextSibling;
  while (c && c->kind == kKindListFolderNew) c = c->nextSibling;
  childCursor = c;
  if (!c) return kDirCacheEndOfChildren;
  BuildPath(c, out);
  return 0;
}

// ---- name filters ---------------------------------------------------------------

bool IsSpecialFolderName(wview name) {
  static constexpr const char16_t* kNames[] = {
      u"_private", u"_vti_pvt", u"images", u"_cts", u"_catalogs", u"Attachments", u"Long Running Operation Status",
      u"Report Definitions", u"Macros", u"AccessServices"};
  for (const char16_t* n : kNames) {
    if (text::EqualsI(name, n)) return true;
  }
  return false;
}

// The searches here compare exact case and match beginnings, so "/Macros" also matches
// "/MacrosOld". Only the final test of the last name takes whole names without regard to case.
bool IsSpecialFolderPath(wview path, uint32_t legacy) {
  if (path.starts_with(u"_catalogs")) return true;
  for (const char16_t* part : {u"/_catalogs", u"/_cts", u"/Report Definitions", u"/Macros", u"/AccessServices"}) {
    if (path.find(part) != wview::npos) return true;
  }
  // For the legacy version the tests end here, and names at the start of the path, apart from
  // "_catalogs", do not count.
  if (legacy != 0) return false;
  for (const char16_t* head : {u"Long Running Operation Status", u"Report Definitions", u"Macros", u"_cts",
                               u"AccessServices"}) {
    if (path.starts_with(head)) return true;
  }
  if (path.find(u"/_cts/") != wview::npos) return true;
  const size_t k = path.rfind(u'/');
  return IsSpecialFolderName(k == wview::npos ? path : path.substr(k + 1));
}

// `component` includes its leading separator. In "a/Forms/x" with "/Forms" and depth 1, "/x" is
// compared first, then the path is cut to "a/Forms" and "/Forms" matches; depth 0 would look at
// "/x" only.
bool PathHasComponent(wview path, wview component, wchar sep, int depth) {
  for (;;) {
    const size_t k = path.rfind(sep);
    // A separator at the very start is not considered, so the first component of a path never
    // matches.
    if (k == wview::npos || k == 0) return false;
    if (text::EqualsI(path.substr(k), component)) return true;
    if (depth < 1) return false;
    path = path.substr(0, k);
    --depth;
  }
}

void ReplaceAllChars(wstr& s, wchar from, wchar to, size_t position) {
  // A position at or past the end changes nothing.
  for (size_t i = position; i < s.size(); ++i) {
    if (s[i] == from) s[i] = to;
  }
}

}  // namespace itemfs
