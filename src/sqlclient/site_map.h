#pragma once
// The site catalog of an ODBCClient: the SiteMapEntry records of one content
// database, in a binary search tree keyed by site id and in load order.
//
// The tree is the plain, never rebalanced tree of insertion order: the first
// entry loaded is the root, every later one hangs below the entry it meets
// last on its way down, and an entry whose key is already present is
// dropped. Its shape decides which of several entries with the same path a
// search by URL finds (the first in the order node, greater subtree, lesser
// subtree), so the shape is kept exactly: its links are set as the plain
// insertion would set them.
//
// Beside it the SiteIndex keeps the entries in a balanced ordered map by key
// and in a hash by folded path, so that loading (sorted ids included, which
// make the tree a list) and every lookup stay O(log n): an entry's parent in
// the plain tree is whichever of its in-order neighbours was inserted later.
//
// Keys: an entry's SiteId, or while the client's SharePoint 2003 flag is set
// its ApplicationId text. Two keys are ordered by their texts from the second
// character on, without regard to case; when those are equal, by their first
// code units, case-sensitively.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/wtext.h"
#include "sqlclient/sqlrecords.h"

namespace sqlclient {

// <0, 0 or >0 as key a orders before, with or after key b.
int CompareSiteKeys(wview a, wview b);

// The key text of an entry under the given SharePoint 2003 flag.
wview SiteKeyOf(const SiteMapEntry& entry, bool sps2003);

// Whether an entry's path answers a URL path: equal without regard to case,
// or the path begins with '/', the entry's does not, and they are equal
// without that first '/'.
bool SitePathMatches(const SiteMapEntry& entry, wview path);

class SiteIndex {
 public:
  SiteIndex() = default;
  SiteIndex(const SiteIndex&) = delete;
  SiteIndex& operator=(const SiteIndex&) = delete;

  enum class Inserted { kYes, kDuplicate, kNoMemory };
  // Hangs `entry` into the tree below `root` (which becomes the entry when
  // the tree is empty) and appends it to the load order. An entry of a key
  // already present (kDuplicate), or one that memory does not allow to index
  // (kNoMemory), changes nothing; the caller frees it. `key` views the
  // entry's own text, which must not change while the entry is indexed.
  Inserted Insert(SiteMapEntry*& root, SiteMapEntry* entry, wview key);

  SiteMapEntry* Find(wview key) const;

  // The first entry of the tree (in the order node, greater, lesser) whose
  // path answers `path`; null when none.
  SiteMapEntry* FindByUrl(SiteMapEntry* root, wview path) const;

  SiteMapEntry* last() const { return last_; }
  size_t size() const { return byKey_.size(); }

 private:
  struct KeyLess {
    using is_transparent = void;
    bool operator()(wview a, wview b) const { return CompareSiteKeys(a, b) < 0; }
  };
  struct Slot {
    SiteMapEntry* entry;
    uint64_t sequence;  // insertion order
  };
  // Position of every entry in the tree's walk order, made when a search by
  // URL meets more than one entry of the same path.
  void RankEntries(SiteMapEntry* root) const;

  std::map<wview, Slot, KeyLess> byKey_;
  std::unordered_map<wstr, std::vector<SiteMapEntry*>> byPath_;  // lower-case path
  SiteMapEntry* last_ = nullptr;
  uint64_t nextSequence_ = 0;
  mutable std::unordered_map<const SiteMapEntry*, size_t> rank_;
  mutable bool ranked_ = false;
};

}  // namespace sqlclient
