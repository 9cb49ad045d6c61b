#pragma once
// GUID row indexes: for one table of a staged image, every GUID of a key
// column with the rows that carry it (the first row, then the further rows
// met later), kept in the order the scan first met each GUID. An index is
// built once per image and kind and saved as a ".mem" cache in the image
// directory, so that later attaches load it instead of scanning the table.
//
// Cache file (a memento on the image directory, registered with the
// directory cache's six tokens): per GUID in first-met order one "ID=" entry
// (the braced upper-case GUID text), one "PR=" with the first row's location,
// then one "PR=" per further row. A location is file << 48 | slot << 32 |
// page; file id 0 is read back as file 1.
//
// Lookups match the GUID exactly; the nodes sit in a hash beside the
// first-met list (the first node of a GUID wins when a cache names it twice).
//
// RowSeekIndex: checkpoints of row positions by an integer key, so that a
// scan for a key can start near its row.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/engine/memento.h"
#include "common/wtext.h"

namespace image {

// The tokens of the directory cache's mementos ("DirCache.mem" and the
// ".mem" index caches); only "ID=" and "PR=" occur in an index cache.
constexpr uint32_t kDirCacheTokenBase = 0x50000;
constexpr int kTokenId = 0x50000;
constexpr int kTokenPr = 0x50001;
inline constexpr MEMENTO_TOKEN kDirCacheTokens[] = {
    {0x50000, u"ID="}, {0x50001, u"PR="}, {0x50002, u"Path="},
    {0x50003, u"fPR="}, {0x50004, u"ListId="}, {0x50005, u"DirId="},
};

// The kinds of GUID row index and their cache files.
enum class GuidIndexKind : int {
  Documents = 0,      // "AllDocs.mem"
  Lists = 1,          // "AllLists.mem"
  NavNodes = 3,       // "NavNode.mem"
  Webs = 4,           // "AllWebs.mem"
  Sites = 5,          // "AllSites.mem"
  Versions = 9,       // "AllVer.mem"
  ListItems = 10,     // "UserData.mem"
};
constexpr size_t kGuidIndexKindCount = 11;  // kinds are 0..10
// The cache file of a kind; null for a number that is no kind.
const wchar* GuidIndexFileName(int kind);

struct RowLocation {
  uint16_t file = 0;
  uint32_t page = 0;
  uint16_t slot = 0;
  bool operator==(const RowLocation&) const = default;
};
// file << 48 | slot << 32 | page, and back (file 0 read as 1).
constexpr uint64_t PackRowLocation(const RowLocation& l) {
  return uint64_t{l.file} << 48 | uint64_t{l.slot} << 32 | l.page;
}
constexpr RowLocation UnpackRowLocation(uint64_t v) {
  uint16_t file = uint16_t(v >> 48);
  return {file == 0 ? uint16_t{1} : file, uint32_t(v), uint16_t(v >> 32)};
}

using GuidKey = std::array<uint8_t, 16>;  // the GUID's 16 bytes in storage order

struct GuidKeyHash {
  size_t operator()(const GuidKey& k) const noexcept;
};

class GuidRowIndex {
 public:
  struct Node {
    GuidKey guid{};
    RowLocation first;
    std::vector<RowLocation> further;  // in the order met
  };

  // The node of a GUID, null when absent.
  const Node* Find(const GuidKey& guid) const;
  // The node of a GUID text (braced or bare, any case), null when absent or
  // malformed.
  const Node* Find(wview guidText) const;
  // Nodes in the order their GUID was first met.
  const std::vector<Node>& Nodes() const { return nodes_; }
  size_t Size() const { return nodes_.size(); }

  // A row with this GUID: a new node, or a further location of its node.
  void Add(const GuidKey& guid, const RowLocation& at);
  // A node appended as it stands (cache load): a GUID already present keeps
  // its first node for lookups.
  Node& Append(const GuidKey& guid, const RowLocation& at);

 private:
  std::vector<Node> nodes_;
  std::unordered_map<GuidKey, size_t, GuidKeyHash> byGuid_;
};

// Writes the cache `name` in `directory` for `index`. An existing cache is
// kept unless `replace`; a replacement is written under a temporary name and
// renamed over the old file, so a reader never meets half a cache. A failed
// write leaves no file behind. True when the file was written.
bool SaveGuidIndexCache(wview directory, wview name, const GuidRowIndex& index, bool replace);
// Reads the cache `name` of `directory`: 0 and *out filled, 1 when the file
// cannot be opened or parsed (*out untouched).
int32_t LoadGuidIndexCache(wview directory, wview name, std::unique_ptr<GuidRowIndex>* out);
// The cache is older than the newest database page file, page map or page
// flags file of its directory: it was made for an image staged before.
bool GuidIndexCacheIsStale(wview directory, wview name);

class RowSeekIndex {
 public:
  static constexpr uint32_t kBuckets = 1024;
  enum Table { A = 0, B = 1 };
  struct Checkpoint {
    uint32_t key = 0;
    uint32_t page = 0;
    uint16_t file = 0;
    uint16_t slot = 0;
    bool Empty() const { return key == 0 && page == 0 && file == 0 && slot == 0; }
  };

  RowSeekIndex() { Reset(); }
  // Both tables empty, width 2.
  void Reset();
  // Widens the buckets (doubling) until key k fits, moving the checkpoints
  // of both tables to their new buckets (a later one replaces an earlier one
  // on the same bucket).
  void Rebucket(uint32_t k);
  // Stores a checkpoint in bucket key / width (dropped when that is 1,024 or
  // more).
  void Insert(uint32_t key, Table t, uint16_t file, uint32_t page, uint16_t slot);
  // The nearest checkpoint below `key`, searching down from its bucket
  // (bucket 0 is never used); all zeros when there is none.
  void Lookup(uint32_t key, Table t, Checkpoint* out);
  uint32_t Width() const { return width_; }
  const Checkpoint& At(Table t, uint32_t bucket) const { return tables_[t][bucket]; }

 private:
  std::array<std::array<Checkpoint, kBuckets>, 2> tables_{};
  uint32_t width_ = 2;
};

}  // namespace image
