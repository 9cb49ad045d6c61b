// The directory cache on arbitrary sequences of inserts (paths, ids, kinds,
// positions, webs of the site list) followed by every query and the child
// walk over each entry. Nothing may crash or read out of bounds; every entry
// whose path has no empty name is found again by the path BuildPath gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "itemfs/dircache.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool Empty() const { return i_ >= n_; }
  uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }

  // A path over a small alphabet, so that components meet again.
  wstr Path() {
    static constexpr wchar kUnits[] = {u'a', u'B', u'/', u'/', u'%', u'_', u't', u'w', u'A', 0x131, u'I', u'b'};
    static constexpr const char16_t* kNames[] = {u"Lists", u"Reporting Metadata", u"Forms", u"Reporting Templates",
                                                 u"IWConvertedForms", u"_t", u"sites"};
    wstr p;
    size_t length = Byte() % 24;
    for (size_t k = 0; k < length && !Empty(); ++k) {
      uint8_t b = Byte();
      if (b >= 0xF0) p += kNames[b % std::size(kNames)];
      else p.push_back(kUnits[b % std::size(kUnits)]);
    }
    return p;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

constexpr const char16_t* kIds[] = {nullptr, u"", u"{S1}", u"{s1}", u"{S2}", u"{L1}", u"{L2}",
                                    u"{0123456789ABCDEF0123456789ABCDEF0123456789}"};
constexpr int32_t kKinds[] = {-5, -4, -3, -2, -1, 0, 1, 2, 4, 10, 11, 7};

void Queries(itemfs::DirCache& c, const wstr& path) {
  wstr out;
  c.GetFirstInheritedId(path, out);
  c.GetSecondInheritedId(path, out);
  c.GetThirdInheritedId(path, out);
  c.IsEntryFlagSet(path);
  c.HasParentSecondId(path);
  uint32_t lib = 0;
  c.GetEntryKind(path, &lib);
  c.GetEntrySubKind(path);
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  c.GetEntryNumbers(path, &file, &page, &slot);
  c.GetEntryDisplayPath(path, out);
  c.MakeDisplayPath(path, out);
  c.MakeRelativePath(path, out);
  size_t walked = 0;
  for (int32_t rc = c.FirstChild(path, out); rc == 0 && walked < 100000; rc = c.NextChild(out)) ++walked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t setup = in.Byte();
  const wchar* root = (setup & 1) ? u"WSS_Content" : nullptr;
  itemfs::DirCache c(u'/', root, (setup >> 1) & 1);

  std::vector<wstr> paths;
  for (int ops = 0; !in.Empty() && ops < 400; ++ops) {
    const uint8_t op = in.Byte();
    const wstr path = in.Path();
    const wchar* id = kIds[in.Byte() % std::size(kIds)];
    const wchar* listId = kIds[in.Byte() % std::size(kIds)];
    const wchar* dirId = kIds[in.Byte() % std::size(kIds)];
    const int32_t kind = (op & 0x80) ? static_cast<int16_t>(in.Word()) : kKinds[op % std::size(kKinds)];
    const uint32_t page = (op & 0x40) ? 0 : in.Byte();
    const uint16_t subKind = in.Byte();
    // Now and then from an entry of the tree at a position, as the browse
    // builder's own insert does.
    itemfs::DirCacheEntry* start = nullptr;
    uint64_t position = 0;
    if ((op & 0x30) == 0x30 && c.chainTail) {
      start = c.chainTail;
      position = in.Byte() % (path.size() + 2);
    }
    const int32_t rc = c.Insert(path.c_str(), id, listId, dirId, start, position, 1, page, 2,
                                static_cast<uint32_t>(kind), subKind);
    Check(rc == 0 || rc == itemfs::kDirCacheNoMemory);
    paths.push_back(c.rootPath + path);
  }

  for (const wstr& p : paths) Queries(c, p);
  size_t entries = 0;
  for (const itemfs::DirCacheEntry* e = c.chainHead; e && entries < 100000; e = e->nextInChain, ++entries) {
    wstr full;
    c.BuildPath(e, full);
    Queries(c, full);
    // Only a line of named entries, each the newest of its name among its
    // siblings (webs of the site list may repeat a name), is found again.
    bool reachable = true;
    for (const itemfs::DirCacheEntry* a = e; a->parent && reachable; a = a->parent) {
      const itemfs::DirCacheEntry* first = a->parent->firstChild;
      while (first && !text::EqualsI(first->Name(), a->Name())) first = first->nextSibling;
      reachable = !a->Name().empty() && first == a;
    }
    if (!reachable) continue;
    itemfs::DirCacheEntry* found = nullptr;
    uint64_t pos = c.rootPath.size();
    Check(c.Lookup(full, &found, &pos) == 0);
    Check(found == e);
  }
  return 0;
}
