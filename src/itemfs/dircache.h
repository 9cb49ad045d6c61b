#pragma once
// The directory cache: the in-memory tree of the webs, lists, folders and
// documents of one content database, built once per enumeration from the
// document rows (ordered by site, directory and leaf name) and then asked by
// path for an object's ids, kind, list template and row position, and walked
// child by child.
//
// Paths. Components are joined by the separator ('/' for every user). The
// paths given to Insert are relative to the root; the paths given to the
// queries are full paths that begin with rootPath, whose characters are
// skipped by length and not compared. The full path of an entry is rootPath,
// the names of its ancestors below the root each followed by the separator,
// and its own name (BuildPath). A '/' inside a web's name is stored as '%'.
//
// Entries. Each entry and its NUL-terminated name are one calloc block
// (freed with free). Children are kept newest first; every entry but the root
// is also on the creation chain. Beside the child list an entry that has more
// than a few children keeps a hash from the folded name to its newest child,
// and the cache keeps one from the folded id of the root's children to those
// children, so that neither a lookup nor a row's search for its web walks a
// list of siblings. Names compare case-insensitively through the one case
// table of common/wtext.h, and the hashes fold with that same table.
//
// Kinds (DirCacheEntry::kind):
//   -5 folder of a document library, no document seen yet
//   -4 folder of another list, no document seen yet (hidden from FirstChild
//      and NextChild)
//   -3 root folder of a document library, no document seen yet
//   -2 root folder of another list, no document seen yet
//   -1 folder made only as part of a longer path, or outside any list
//      (GetEntryKind reports -4)
//    0 library root once documents are seen, or a folder first met through a
//      document row
//    1 root of another list once documents are seen
//    2 web; 4 treated like a web
//   10 folder that holds documents; 11 list folder that holds documents
// Settling (a document of the folder or its own row arrives):
//   -5 -> 10, -4 -> 11, -3 -> 0, -2 -> 1, -1 -> 10.
// Demoting (a new entry in the same list as its parent, given a kind):
//   -3, 0 -> -5; -2, 1 -> -4.
//
// The cache belongs to one handle and is used on one thread; only the two
// texts lastCreatedPath/lastCreatedId are guarded, by a lock whose 5,000 ms
// wait runs on the scaled clock. Insert and LinkEntry never throw: a failed
// allocation of an entry answers kDirCacheNoMemory, one of a hash leaves the
// lists (which alone decide every answer) to be searched without it.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/status.h"
#include "common/wtext.h"

namespace itemfs {

using status::kDirCacheEndOfChildren;
using status::kDirCacheNoMemory;
using status::kDirCacheNotFound;

// Each of the three id texts holds at most this many characters and a NUL.
constexpr size_t kDirCacheIdChars = 40;
constexpr size_t kDirCacheIdMaxLength = kDirCacheIdChars - 1;

// The wait for the guard of lastCreatedPath/lastCreatedId, in milliseconds.
constexpr uint32_t kDirCacheLockWaitMs = 5000;

// Entry flags.
constexpr uint32_t kEntryHasThumbnails = 1;  // the entry has a "_t" or "_w" sub-folder
constexpr uint32_t kEntryIsThumbnails = 2;   // the entry is such a sub-folder
constexpr uint32_t kEntrySettled = 4;        // later rows change neither position nor kind
constexpr uint32_t kEntryEscaped = 8;        // names at and below use the '%' escape

// Kinds.
constexpr int16_t kKindLibraryFolderNew = -5;
constexpr int16_t kKindListFolderNew = -4;
constexpr int16_t kKindLibraryRootNew = -3;
constexpr int16_t kKindListRootNew = -2;
constexpr int16_t kKindPlainFolder = -1;
constexpr int16_t kKindLibraryRoot = 0;
constexpr int16_t kKindListRoot = 1;
constexpr int16_t kKindWeb = 2;
constexpr int16_t kKindWebLike = 4;
constexpr int16_t kKindFolderWithDocs = 10;
constexpr int16_t kKindListFolderWithDocs = 11;

struct DirChildIndex;  // dircache.cpp

struct DirCacheEntry {
  wchar* name;                        // stored behind the fixed fields
  wchar id[kDirCacheIdChars];         // site id of the row
  wchar listId[kDirCacheIdChars];     // list id; for a web row the web id
  wchar dirId[kDirCacheIdChars];      // the row's own id
  uint32_t flags;
  uint32_t page;
  uint32_t folderPage;
  uint16_t slot;
  uint16_t folderSlot;
  uint16_t fileId;
  uint16_t folderFileId;
  int16_t kind;
  uint16_t subKind;                   // server template of the list that holds it
  DirCacheEntry* nextSibling;
  DirCacheEntry* firstChild;          // the newest child
  DirCacheEntry* parent;
  DirCacheEntry* nextInChain;
  // Ours, behind the fields above: the child hash once the entry has enough
  // children, the number of children, and the entry's place in link order.
  DirChildIndex* childIndex;
  uint32_t childCount;
  uint64_t linkOrder;

  wview Name() const { return name ? wview(name) : wview(); }
  bool Settled() const { return (flags & kEntrySettled) != 0; }
};

class DirCache {
 public:
  DirCache(wchar separator, const wchar* root, uint32_t legacy);
  ~DirCache();
  DirCache(const DirCache&) = delete;
  DirCache& operator=(const DirCache&) = delete;

  // Inserts one row (or, with kind 2 and page 0, one web of the site list).
  // Each text may be null (empty). Top-level callers pass a null start entry
  // and position 0. Answers 0, or kDirCacheNoMemory.
  int32_t Insert(const wchar* path, const wchar* id, const wchar* listId, const wchar* dirId,
                 DirCacheEntry* start, uint64_t startPosition, uint16_t fileId, uint32_t page,
                 uint16_t slot, uint32_t kind, uint16_t subKind);

  // Descends from *current (the root when null) along the path from
  // *position to the deepest existing entry. 0 when the whole path matched
  // (*current is its entry), else kDirCacheNotFound with *current and
  // *position at the deepest match.
  int32_t Lookup(wview path, DirCacheEntry** current, uint64_t* position) const;

  // Appends `entry` to the chain and pushes it at the front of the parent's
  // children.
  void LinkEntry(DirCacheEntry* parent, DirCacheEntry* entry);

  // Changes an entry's id texts (null leaves a text as it is), keeping the
  // cache's id hash in step. Code outside the cache changes ids only so.
  void SetEntryIds(DirCacheEntry* entry, const wchar* id, const wchar* listId, const wchar* dirId);
  // Code outside the cache that sets the page of a child of the root calls
  // this afterwards, so that the child is found again as a site's web.
  void ReindexEntry(DirCacheEntry* entry);

  // A zeroed entry with its name stored behind it (free with free); null
  // when it cannot be allocated.
  static DirCacheEntry* NewEntry(wview name);

  // Queries by full path.
  int32_t GetFirstInheritedId(wview path, wstr& out) const;
  int32_t GetSecondInheritedId(wview path, wstr& out) const;
  int32_t GetThirdInheritedId(wview path, wstr& out) const;
  bool IsEntryFlagSet(wview path) const;
  bool HasParentSecondId(wview path) const;
  int32_t GetEntryKind(wview path, uint32_t* libraryLike = nullptr) const;
  uint16_t GetEntrySubKind(wview path) const;
  int32_t GetEntryNumbers(wview path, uint16_t* fileId, uint32_t* page, uint16_t* slot) const;
  int32_t GetEntryDisplayPath(wview path, wstr& out) const;

  // Text only, no lookup.
  void MakeDisplayPath(wview path, wstr& out) const;
  void MakeRelativePath(wview path, wstr& out) const;

  // The child iteration (one at a time per cache).
  int32_t FirstChild(wview path, wstr& out);
  int32_t NextChild(wstr& out);

  // The entry's full path; the separator follows each ancestor's name but
  // not the entry named by the top call (topCall true).
  void BuildPath(const DirCacheEntry* entry, wstr& out, bool topCall = true) const;

  // Fields, in order.
  wchar separator;
  wstr lastPath;
  wstr rootPath;
  wstr lastCreatedPath;
  wstr lastCreatedId;
  std::timed_mutex semaphore;
  uint32_t hasWebEntries = 0;
  uint32_t hasRowEntries = 0;
  uint32_t isLegacyVersion;
  DirCacheEntry* root = nullptr;
  DirCacheEntry* lastEntry = nullptr;
  DirCacheEntry* chainTail = nullptr;
  DirCacheEntry* chainHead = nullptr;
  DirCacheEntry* childCursor = nullptr;
  DirCacheEntry* currentWeb = nullptr;

 private:
  struct Row;
  struct WebIndex;

  int32_t InsertRow(const Row& row);
  int32_t PlaceRow(const Row& row, DirCacheEntry* start, size_t position);
  int32_t PlaceUnderWeb(const Row& row, DirCacheEntry* web, bool cached);
  void UpdateExisting(const Row& row, DirCacheEntry* e);
  void UpdateWeb(const Row& row, DirCacheEntry* web);
  void SetPosition(DirCacheEntry* e, const Row& row);
  void SetFolderRow(DirCacheEntry* e, const Row& row);
  void SettleByDocument(DirCacheEntry* e);
  void RecordCreated(wview path, wview id);
  DirCacheEntry* FindWebOfSite(wview id);
  const DirCacheEntry* Find(wview path) const;
  int32_t InheritedId(wview path, size_t which, wstr& out) const;

  WebIndex* webs_ = nullptr;  // null when it could not be kept: search the list
  bool websLost_ = false;
  uint64_t links_ = 0;
};

// Kinds whose folders hold documents only: library folders and roots, webs
// and folders that hold documents.
bool IsLibraryLike(int16_t kind);

// Name filters of the builders.
bool IsSpecialFolderName(wview name);
bool IsSpecialFolderPath(wview path, uint32_t legacy);
bool PathHasComponent(wview path, wview component, wchar separator, int depth);
void ReplaceAllChars(wstr& text, wchar from, wchar to, size_t position);

}  // namespace itemfs
