#pragma once
// The browse tree of a staged image: the directory cache (itemfs/dircache.h,
// separator '/', rooted at the DLE's device name) filled from the rows of
// the image's documents table, the browse insert that puts a saved entry
// back with every field, the cache file "DirCache.mem" that keeps the tree
// between attaches of one image, three small queries, and the item tree in
// which find next queues what it hands out.
//
// "DirCache.mem" is a memento in the image directory (parse list
// kDirCacheTokens). For every entry but the root, in creation-chain order
// (a parent before its children), one group:
//
//   "Path="    the entry's path below the root (no rootPath, no trailing '/')
//   "ID="      its id text      "ListId=" its list id    "DirId=" its dir id
//   0x50006    the flags word (no key):
//                bit 0 has a thumbnail sub-folder, bit 1 is one, bit 2 the
//                '%' escape; bits 16-31 subKind; bits 32-47 kind, whose sign
//                fills bits 48-63
//   "PR="      fileId << 48 | slot << 32 | page of the row that placed it
//   "fPR="     the same for its own folder row
//
// The file is written at detach, only for a tree built from the whole
// documents table (a walk that a damaged page ended is not saved), and only
// when there is no current file: a file older than the image's page files
// (the directory was staged again) is not loaded and is replaced, under a
// temporary name first, so a reader never meets half a file.
#include <cstdint>
#include <map>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "itemfs/dircache.h"

namespace browse {

using itemfs::DirCache;
using itemfs::DirCacheEntry;

// The DLE's version character (GENERIC_DLE::os_version) of an image of the
// SharePoint 2003 schema; any other is read as one of the newer schemas.
constexpr char kVersion2003 = '0';

constexpr const wchar* kDirCacheFileName = u"DirCache.mem";
constexpr uint32_t kDirCacheTokenBase = 0x50000;
constexpr int kDirCacheTokenId = 0x50000;        // "ID="
constexpr int kDirCacheTokenPosition = 0x50001;  // "PR="
constexpr int kDirCacheTokenPath = 0x50002;      // "Path="
constexpr int kDirCacheTokenFolder = 0x50003;    // "fPR="
constexpr int kDirCacheTokenListId = 0x50004;    // "ListId="
constexpr int kDirCacheTokenDirId = 0x50005;     // "DirId="
constexpr int kDirCacheTokenFlags = 0x50006;     // the flags word, no key
constexpr int kDirCacheTokenCount = 6;
extern const MEMENTO_TOKEN kDirCacheTokens[kDirCacheTokenCount];

// The flags word and the row positions of an entry, both ways.
uint64_t DirEntryFlagsWord(const DirCacheEntry& e);
uint64_t RowPositionWord(uint16_t fileId, uint16_t slot, uint32_t page);
struct DecodedFlags {
  bool hasThumbnails, isThumbnails, escaped;
  uint16_t subKind;
  int16_t kind;
};
DecodedFlags DecodeDirEntryFlags(uint64_t word);

// Puts one entry into the tree with all its fields (only the last
// component of the path; components made on the way stay zero). The path
// is relative to the root. 0, kDirCacheNoMemory, or kDirCacheNotFound for a
// start entry that cannot be found.
int32_t GrbDirCacheInsert(DirCache* tree, const wchar* path, const wchar* id, const wchar* listId,
                          const wchar* dirId, DirCacheEntry* start, uint64_t startPosition, uint16_t fileId,
                          uint32_t page, uint16_t slot, uint16_t folderFileId, uint32_t folderPage,
                          uint16_t folderSlot, uint16_t kind, uint16_t subKind, bool isThumbnails,
                          bool hasThumbnails, bool escaped);

// Writes the tree to "DirCache.mem" of the directory (see above). Nothing
// without a directory or a tree, or when a current file is there.
void GrbSaveDirCache(const DirCache* tree, wview imageDirectory);
// Puts the entries of "DirCache.mem" into the tree: 0 when the file was
// read completely, 1 otherwise (no file, a file older than the image, a
// group without one of its entries; the groups before stay inserted).
int32_t GrbLoadDirCache(DirCache* tree, wview imageDirectory);

// Queries by full tree path (beginning with rootPath).
// The entry's folder row: 0, or kDirCacheNotFound.
int32_t GrbGetDirEntryPosition(const DirCache* tree, wview path, uint16_t* folderFileId, uint32_t* folderPage,
                               uint16_t* folderSlot);
// A child of the entry whose dirId is `text`, exactly.
bool GrbDirHasChildWithId(const DirCache* tree, wview path, wview text);
// Bit 0 of the entry's flags (it has a thumbnail sub-folder); a path that
// is not there gives kDirCacheNotFound with its low 8 bits cleared.
int32_t GrbGetDirFlag(const DirCache* tree, wview path);

// Fills the handle's tree (V2BContext::dirCache) from its documents table,
// on a cursor of its own. Sets the context's dirCacheComplete when the walk
// read the table to its end.
void GrbBuildDirCache(FSYS_HAND_STRUCT* handle);

// The queue of find next: items handed out with names in descending order
// (without regard to case; the GUID text instead when asked) and, for one
// name, keys (UI versions) in ascending order. At most one entry of a name
// is the current version: the one of the greatest key inserted as current.
class GrbItemTree {
 public:
  static constexpr uint32_t kOlderVersion = 1;    // Node::flags
  static constexpr uint32_t kCurrentVersion = 2;

  struct Node {
    uint32_t flags = 0;
    uint16_t kind = 0;          // given to the block's entry kind
    uint16_t listTemplate = 0;
    uint32_t key = 0;           // the UI version
    uint32_t docLibRowId = 0;
    uint32_t rowPage = 0;
    uint32_t rowSlot = 0;
    uint64_t nextBsn = 0;
    uint64_t size = 0;
    uint8_t time[16] = {};
    uint32_t rowFileId = 0;
    wstr name, guidText, idText;
  };

  // 0, or kDirCacheNoMemory. An entry of the same name and key as one
  // queued is not inserted (0). `time` may be null (zeros).
  int32_t Insert(uint32_t key, bool current, uint16_t kind, bool olderVersion, uint32_t rowPage, uint32_t rowSlot,
                 uint64_t size, const uint8_t* time, uint32_t rowFileId, uint16_t compareByGuid,
                 const wchar* guidText, uint32_t docLibRowId, const wchar* name, uint16_t listTemplate,
                 const wchar* idText, uint64_t nextBsn);
  // The next node in order (the first on the first call), null at the end.
  const Node* Next();
  // Drops every node; the count and the current-version position stay.
  void Clear();

  uint32_t Count() const { return count_; }
  bool Started() const { return started_; }
  bool Empty() const { return nodes_.empty(); }
  // The row of the last node inserted as the current version.
  uint32_t currentFile = 0, currentPage = 0, currentSlot = 0;

 private:
  struct Key {
    wstr folded;  // the compared text, lower-cased
    uint32_t key;
  };
  struct Order {
    bool operator()(const Key& a, const Key& b) const {
      if (a.folded != b.folded) return a.folded > b.folded;  // names descending
      return a.key < b.key;                                   // keys ascending
    }
  };
  using Nodes = std::map<Key, Node, Order>;
  Nodes nodes_;
  Nodes::iterator cursor_ = nodes_.end();
  uint32_t count_ = 0;
  bool started_ = false;
};

}  // namespace browse
