/*
 * Maps the GUIDs of a table to the rows that carry them, stores that map as a cache file and keeps
 * row checkpoints by integer key. GuidRowIndex holds its nodes in a list and a hash of positions
 * into that list, so the two must grow together. Saving walks the list and writes each GUID
 * followed by its rows; loading relies on that order to rebuild the nodes. The staleness test
 * compares file times only and reads no cache content. RowSeekIndex stands apart from the GUID
 * code and trades precision for a fixed number of buckets, which widen as keys grow.
 */
#include "image/guid_index.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "common/guid.h"
#include "common/status.h"

namespace image {

namespace {

namespace fs = std::filesystem;

std::string CachePath(wview directory, wview name) {
  std::string path = text::ToUtf8(directory);
  if (path.empty() || path.back() != '/') path += '/';
  return path + text::ToUtf8(name);
}

// A file the staging writer leaves for a database file: the page file
// itself, its page map or its page flags.
bool IsImagePageFile(const std::string& name) {
  // Only the characters of the name are raised to upper case, so the suffix must be passed in
  // upper case. The two prefix tests below do heed case.
  auto endsWithI = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = name[name.size() - n + i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return endsWithI(".MDF") || endsWithI(".NDF") || name.rfind("PageFileMap", 0) == 0 ||
         name.rfind("PageFileFlags", 0) == 0;
}

}  // namespace

const wchar* GuidIndexFileName(int kind) {
  // The numbers have gaps: 2, 6, 7 and 8 have no file, so callers looping over the kinds must
  // expect null.
  switch (kind) {
    case 0: return u"AllDocs.mem";
    case 1: return u"AllLists.mem";
    case 3: return u"NavNode.mem";
    case 4: return u"AllWebs.mem";
    case 5: return u"AllSites.mem";
    case 9: return u"AllVer.mem";
    case 10: return u"UserData.mem";
    default: return nullptr;
  }
}

size_t GuidKeyHash::operator()(const GuidKey& k) const noexcept {
  uint64_t a = 0, b = 0;
  // The key is a plain byte array with no alignment promise, so the halves are copied out and not
  // read through a cast pointer.
  std::memcpy(&a, k.data(), 8);
  std::memcpy(&b, k.data() + 8, 8);
  uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
  return size_t(h ^ (h >> 31));
}

// ---- the index ---------------------------------------------------------------------------

const GuidRowIndex::Node* GuidRowIndex::Find(const GuidKey& guid) const {
  auto it = byGuid_.find(guid);
  // The pointer leads into the node vector. A later Add or Append may move the vector's storage,
  // so it must not be kept across them; the hash holds positions for the same reason.
  return it == byGuid_.end() ? nullptr : &nodes_[it->second];
}

const GuidRowIndex::Node* GuidRowIndex::Find(wview guidText) const {
  std::optional<Guid> g = guid::Parse(guidText);
  if (!g) return nullptr;
  return Find(guid::ToBytes(*g));
}

void GuidRowIndex::Add(const GuidKey& guid, const RowLocation& at) {
  // Rows r1, r2 and r3 with one GUID make a single node: r1 is first, r2 and r3 are further.
  auto it = byGuid_.find(guid);
  if (it != byGuid_.end()) {
    nodes_[it->second].further.push_back(at);
    return;
  }
  Append(guid, at);
}

GuidRowIndex::Node& GuidRowIndex::Append(const GuidKey& guid, const RowLocation& at) {
  nodes_.push_back(Node{guid, at, {}});
  // emplace leaves an existing key alone, which is how the first node keeps the lookups. The
  // reference returned below holds only until the next Append.
  byGuid_.emplace(guid, nodes_.size() - 1);
  return nodes_.back();
}

// ---- the cache -------------------------------------------------------------------------

bool SaveGuidIndexCache(wview directory, wview name, const GuidRowIndex& index, bool replace) {
  if (directory.empty() || name.empty()) return false;
  try {
    const wstr dir(directory);
    const wstr file(name);
    const wstr temporary = file + u".new";
    {
      // The inner block ends the memento's life before the rename; renaming earlier would move a
      // file that is not complete yet.
      memento m(dir.c_str());
      m.AddParseList(kDirCacheTokenBase, kDirCacheTokens, int(std::size(kDirCacheTokens)));
      if (!replace && m.OpenRead(file.c_str(), 0) == status::kOk) return false;  // kept as it stands
      if (m.OpenWrite(temporary.c_str(), 0, nullptr) != status::kOk) return false;
      bool ok = true;
      for (const GuidRowIndex::Node& n : index.Nodes()) {
        const wstr text = guid::ToText(guid::FromBytes(n.guid.data()));
        // The ID entry must come before its locations, because the loader gives each location to
        // the GUID ahead of it.
        ok = m.AddEntry(kTokenId, text.c_str(), int(text.size())) == status::kOk &&
             m.AddEntry(kTokenPr, PackRowLocation(n.first)) == status::kOk;
        for (size_t i = 0; ok && i < n.further.size(); ++i) {
          const RowLocation& l = n.further[i];
          if (l.page == n.first.page && l.slot == n.first.slot) continue;
          ok = m.AddEntry(kTokenPr, PackRowLocation(l)) == status::kOk;
        }
        if (!ok) break;
      }
      if (!ok) {
        m.Delete(temporary.c_str());
        return false;
      }
    }  // the memento completes the file here (or removes it when that fails)
    std::error_code ec;
    const std::string from = CachePath(directory, temporary);
    // The memento's destructor cannot return a status, so the presence of the temporary file is
    // the sign that it was completed.
    if (!fs::exists(from, ec)) return false;
    fs::rename(from, CachePath(directory, name), ec);
    if (ec) {
      // The old cache, if there was one, is still in place after a failed rename; only the
      // temporary file goes.
      fs::remove(from, ec);
      return false;
    }
    return true;
  } catch (...) {
    return false;  // out of memory: the next attach scans again
  }
}

int32_t LoadGuidIndexCache(wview directory, wview name, std::unique_ptr<GuidRowIndex>* out) {
  if (directory.empty() || name.empty() || !out) return 1;
  try {
    const wstr dir(directory);
    const wstr file(name);
    memento m(dir.c_str());
    m.AddParseList(kDirCacheTokenBase, kDirCacheTokens, int(std::size(kDirCacheTokens)));
    if (m.OpenRead(file.c_str(), 0) != status::kOk) return 1;
    auto index = std::make_unique<GuidRowIndex>();
    wstr text;
    uint64_t idPos = 0;
    for (uint64_t start = 0;; start = idPos + 1) {
      int32_t r = m.FindNext(kTokenId, &text, start, &idPos, 0);
      // Running out of ID entries is the normal end. Any other failure discards the whole load, so
      // a partly read index is never handed out.
      if (r == status::kMementoNotFound) break;
      if (r != status::kOk) return 1;
      std::optional<Guid> g = guid::Parse(text);
      if (!g) return 1;
      uint64_t value = 0, prPos = 0;
      // The last argument keeps the search among this GUID's entries. For ID G1, PR a, PR b, ID
      // G2, PR c, G1 gets a and b and G2 gets c. A GUID without a location fails the load.
      if (m.FindNext(kTokenPr, &value, idPos + 1, &prPos, kTokenId) != status::kOk) return 1;
      // As an example, 0x0001000200000064 unpacks to file 1, slot 2, page 100. The reference stays
      // usable in the loop below because nothing is appended there.
      GuidRowIndex::Node& node = index->Append(guid::ToBytes(*g), UnpackRowLocation(value));
      for (;;) {
        r = m.FindNext(kTokenPr, &value, prPos + 1, &prPos, kTokenId);
        if (r == status::kMementoNotFound) break;
        if (r != status::kOk) return 1;
        node.further.push_back(UnpackRowLocation(value));
      }
    }
    *out = std::move(index);
    return 0;
  } catch (...) {
    return 1;
  }
}

bool GuidIndexCacheIsStale(wview directory, wview name) {
  std::error_code ec;
  const fs::file_time_type cached = fs::last_write_time(CachePath(directory, name), ec);
  if (ec) return false;  // no cache: nothing to compare
  std::string dir = text::ToUtf8(directory);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsImagePageFile(it->path().filename().string())) continue;
    // A separate error code keeps one unreadable file time from ending the directory walk, whose
    // condition tests ec.
    std::error_code tec;
    const fs::file_time_type t = it->last_write_time(tec);
    // The comparison is strict: a page file with the same time as the cache does not make it
    // stale.
    if (!tec && t > cached) return true;
  }
  return false;
}

// ---- seek checkpoints ---------------------------------------------------------------------

void RowSeekIndex::Reset() {
  for (auto& t : tables_) t.fill(Checkpoint{});
  width_ = 2;
}

void RowSeekIndex::Rebucket(uint32_t k) {
  // The product is taken in 64 bits because it can reach 2^32 for the largest keys. Key 5000 at
  // width 2 doubles the width to 4, then 8, and lands in bucket 625.
  if (uint64_t{k} <= uint64_t{width_} * kBuckets) return;
  uint64_t width = width_;
  while (uint64_t{k} > width * kBuckets) width *= 2;
  width_ = uint32_t(width);
  for (auto& t : tables_) {
    for (uint32_t b = 0; b < kBuckets; ++b) {
      if (t[b].Empty()) continue;
      const uint32_t to = uint32_t(t[b].key / width);
      // A wider bucket gives a lower number, so moves go down into buckets already passed and no
      // checkpoint moves twice. From width 2 to 8, keys 100 and 102 go from buckets 50 and 51 to
      // bucket 12, where 102 remains.
      if (to == b) continue;
      t[to] = t[b];  // replaces whatever the bucket held
      t[b] = Checkpoint{};
    }
  }
}

void RowSeekIndex::Insert(uint32_t key, Table t, uint16_t file, uint32_t page, uint16_t slot) {
  Rebucket(key);
  const uint32_t b = key / width_;
  if (b >= kBuckets) return;
  tables_[t][b] = Checkpoint{key, page, file, slot};
}

void RowSeekIndex::Lookup(uint32_t key, Table t, Checkpoint* out) {
  if (!out) return;
  *out = Checkpoint{};
  // A lookup can widen the buckets too, and so merge checkpoints of both tables; it is not a
  // read-only call.
  Rebucket(key);
  uint32_t b = key / width_;
  if (b >= kBuckets || b < 1) return;
  // The key's own bucket comes first, since it may hold a smaller key. With 102 in bucket 12 at
  // width 8, a lookup of 103 finds it, while a lookup of 102 goes on to bucket 11.
  for (; b >= 1; --b) {
    const Checkpoint& c = tables_[t][b];
    if (!c.Empty() && c.key < key) {
      *out = c;
      return;
    }
  }
}

}  // namespace image
