#include "support/catalog_image.h"

#include <cstring>
#include <map>

#include "common/sqltypes.h"
#include "image/large_value.h"
#include "image/page_format.h"

namespace testsupport {

using namespace pagefmt;

namespace {

constexpr uint32_t kFirstSystemPage = 16;
constexpr uint32_t kFirstObjectId = 0x10000;
constexpr uint64_t kTerm56 = uint64_t{1} << 56;
// syscolpars status of a table's column set.
constexpr uint32_t kColumnSetStatus = 0x02000000;
// The longest record a data page takes.
constexpr size_t kMaxRowBytes = 8060;

// The fixed part of a record (offsets from the record start, from 4).
class Fixed {
 public:
  explicit Fixed(size_t end) : b_(end - kRecFixedStart, 0) {}
  template <typename T>
  Fixed& Put(size_t off, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) b_.at(off - kRecFixedStart + i) = static_cast<uint8_t>(uint64_t(v) >> (8 * i));
    return *this;
  }
  Fixed& Pointer(size_t off, uint32_t page) { return Put<uint32_t>(off, page).Put<uint16_t>(off + 4, page ? 1 : 0); }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

Bytes SysRecord(const Fixed& f, uint16_t columns, const std::u16string* name) {
  RecordBuilder r;
  r.FixedBytes(f.bytes()).Columns(columns);
  if (name) r.Var(Utf16(*name));
  return r.Build();
}

struct Pages {
  std::map<uint32_t, Bytes> byId;
  uint32_t next = kFirstSystemPage;
  // Records on chained pages of one allocation unit; the first page's id.
  uint32_t Chain(const std::vector<Bytes>& records, uint8_t type, uint32_t unit) {
    std::vector<std::vector<const Bytes*>> groups(1);
    size_t used = 0;
    for (const Bytes& r : records) {
      if (!groups.back().empty() && kHeaderSize + used + r.size() + kSlotSize * (groups.back().size() + 1) > kPageSize) {
        groups.emplace_back();
        used = 0;
      }
      groups.back().push_back(&r);
      used += r.size();
    }
    uint32_t first = next;
    for (size_t g = 0; g < groups.size(); ++g) {
      uint32_t id = next++;
      PageBuilder b(id, type);
      for (const Bytes* r : groups[g]) b.Add(*r);
      b.Set32(kOffAllocUnit, unit);
      if (g > 0) b.Set32(kOffPrevPage, id - 1).Set16(kOffPrevFile, 1);
      if (g + 1 < groups.size()) b.Set32(kOffNextPage, id + 1).Set16(kOffNextFile, 1);
      byId[id] = b.Build();
    }
    return first;
  }
  // One record alone on a text page; the page's id.
  uint32_t Single(const Bytes& record) {
    uint32_t id = next++;
    byId[id] = PageBuilder(id, kTypeTextMix).Add(record).Build();
    return id;
  }
};

namespace lob = image::lobfmt;

void Put(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A text record's head; its length is set by Finish.
Bytes RecordHead(int16_t type, uint64_t valueId) {
  Bytes r;
  Put(r, 0x0008, 2);
  Put(r, 0, 2);
  Put(r, valueId, 8);
  Put(r, uint16_t(type), 2);
  return r;
}
Bytes Finish(Bytes r) {
  r[lob::kOffLength] = uint8_t(r.size());
  r[lob::kOffLength + 1] = uint8_t(r.size() >> 8);
  return r;
}

// A record of a large value: its page and the end offset of its data.
struct Placed {
  uint32_t page;
  uint64_t end;
};

// A link record (internal, or a large root: first link wide, then narrow).
Bytes LinkRecord(int16_t type, uint16_t level, const std::vector<Placed>& links, uint64_t valueId) {
  Bytes r = RecordHead(type, valueId);
  Put(r, uint16_t(links.size()), 2);  // max links
  Put(r, uint16_t(links.size()), 2);
  Put(r, level, 2);
  for (size_t i = 0; i < links.size(); ++i) {
    Put(r, uint32_t(links[i].end), 4);
    if (type == lob::kInternal || i == 0) Put(r, 0, 4);
    Put(r, links[i].page, 4);
    Put(r, 1, 2);  // file
    Put(r, 0, 2);  // slot
  }
  return Finish(r);
}

// The data records of a value and the internal records above them: the
// records a root links to, in order.
std::vector<Placed> PlaceValue(Pages& pages, const Bytes& v, uint64_t valueId) {
  std::vector<Placed> data;
  for (size_t at = 0; at < v.size(); at += CatalogImage::kLargeDataBytes) {
    const size_t n = std::min(CatalogImage::kLargeDataBytes, v.size() - at);
    Bytes r = RecordHead(lob::kData, valueId);
    r.insert(r.end(), v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + n));
    data.push_back({pages.Single(Finish(r)), at + n});
  }
  if (data.size() <= CatalogImage::kMaxRootLinks) return data;
  std::vector<Placed> internal;
  for (size_t at = 0; at < data.size(); at += CatalogImage::kLinksPerInternal) {
    std::vector<Placed> group(data.begin() + ptrdiff_t(at),
                              data.begin() + ptrdiff_t(std::min(data.size(), at + CatalogImage::kLinksPerInternal)));
    internal.push_back({pages.Single(LinkRecord(lob::kInternal, 0, group, valueId)), group.back().end});
  }
  return internal;
}

// The row's 16-byte text pointer to a value's large root.
Bytes TextPointer(Pages& pages, const Bytes& v, uint64_t valueId, CatalogImage::BuildInfo* info) {
  const std::vector<Placed> links = PlaceValue(pages, v, valueId);
  const uint32_t root = pages.Single(LinkRecord(lob::kLargeRoot, 1, links, valueId));
  if (info) info->largeValuePages.push_back(root);
  Bytes p;
  Put(p, valueId << 8, 8);  // the low byte stays 0: the pointer's kind
  Put(p, root, 4);
  Put(p, 1, 2);
  Put(p, 0, 2);
  return p;
}

// A root's 12-byte links: each record's end offset in the value and its
// location.
void PutLinks(Bytes& p, const std::vector<Placed>& links) {
  for (const Placed& l : links) {
    Put(p, uint32_t(l.end), 4);
    Put(p, l.page, 4);
    Put(p, 1, 2);
    Put(p, 0, 2);
  }
}

// The row's in-row root of a max value: kind, level, then from byte 6 the
// value's id up to the first link at byte 12, one link per record.
Bytes InRowRoot(Pages& pages, const Bytes& v, uint64_t valueId, CatalogImage::BuildInfo* info) {
  const std::vector<Placed> links = PlaceValue(pages, v, valueId);
  if (info) info->largeValuePages.push_back(links.empty() ? 0 : links.front().page);
  Bytes p;
  p.push_back(kComplexInRowRoot);
  p.push_back(0);  // level
  Put(p, 0, 4);
  Put(p, valueId, 6);  // the id's low bytes, up to the first link
  static_assert(kRootOffSize == 12);
  PutLinks(p, links);
  return p;
}

// The row's 24-byte pointer to a value moved out of an overlong row: kind,
// level, the value's id at byte 8, then the first record's location; the
// further records follow as 12-byte links.
Bytes RowOverflowPointer(Pages& pages, const Bytes& v, uint64_t valueId, CatalogImage::BuildInfo* info) {
  const std::vector<Placed> links = PlaceValue(pages, v, valueId);
  if (info) info->largeValuePages.push_back(links.front().page);
  Bytes p;
  p.push_back(kComplexRowOverflowId);
  p.push_back(0);  // level
  Put(p, 0, 6);
  Put(p, uint32_t(valueId), 4);
  static_assert(kRootOffOverflowId == 8 && kRootOffSize == 12);
  PutLinks(p, links);
  return p;
}

}  // namespace

Bytes Int32(int32_t v) {
  Bytes b(4);
  Store<uint32_t>(b.data(), 4, 0, static_cast<uint32_t>(v));
  return b;
}
Bytes Int16(int16_t v) {
  Bytes b(2);
  Store<uint16_t>(b.data(), 2, 0, static_cast<uint16_t>(v));
  return b;
}
Bytes Money(int64_t v) {
  Bytes b(8);
  Store<uint64_t>(b.data(), 8, 0, static_cast<uint64_t>(v));
  return b;
}
Bytes Float64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Bytes b(8);
  Store<uint64_t>(b.data(), 8, 0, bits);
  return b;
}
Bytes DateTime(int32_t days, uint32_t ticks) {
  Bytes b(8);
  Store<uint32_t>(b.data(), 8, 0, ticks);
  Store<uint32_t>(b.data(), 8, 4, static_cast<uint32_t>(days));
  return b;
}
Bytes Decimal(bool positive, uint64_t digits) {
  Bytes b(9, 0);
  b[0] = positive ? 1 : 0;
  Store<uint64_t>(b.data(), 9, 1, digits);
  return b;
}
Bytes Text(std::u16string_view s) { return Utf16(s); }

Bytes FileHeaderPage(const Bytes& bindingId, uint16_t fileId, uint32_t sizePages) {
  RecordBuilder r;
  r.FixedBytes(Bytes(4, 0)).Columns(6);
  r.Var(bindingId).Var({}).Var(Int16(static_cast<int16_t>(fileId))).Var(Int16(1)).Var(Int32(static_cast<int32_t>(sizePages)));
  r.Var(Int32(-1));  // the maximum size: unlimited
  return PageBuilder(0, kTypeFileHeader).Add(r.Build()).Build();
}

Bytes CatalogImage::Build(uint16_t version, BuildInfo* info) const {
  Pages pages;
  uint64_t nextValueId = 1;
  // Object ids, rowsets and the user tables' pages.
  struct Placed {
    uint32_t objectId;
    uint64_t rowset;
    uint32_t first = 0, iam = 0;
  };
  std::vector<Placed> placed;
  std::vector<Bytes> objects, stats, rscols, colpars;
  for (size_t t = 0; t < tables_.size(); ++t) {
    const TableDef& def = tables_[t];
    Placed p;
    p.objectId = kFirstObjectId + static_cast<uint32_t>(t) * 0x100;
    p.rowset = (uint64_t{p.objectId} << 16) + kTerm56 + 0x10000000000ull;
    // The in-row layout: fixed columns in order after the record header,
    // bit columns sharing a byte, variable columns -1, -2, ...
    std::vector<int32_t> offsets;
    std::vector<uint16_t> bitPos;
    int32_t fixedAt = static_cast<int32_t>(kRecFixedStart), variable = 0;
    int32_t bitByte = -1;
    uint16_t bits = 8;
    for (const Column& c : def.columns()) {
      uint16_t bp = 0;
      if (c.sparse || c.columnSet) {
        offsets.push_back(0);  // not stored in the row's fixed or variable part
      } else if (c.variable) {
        offsets.push_back(-(++variable));
      } else if (c.xtype == sqltype::kBit) {
        if (bits == 8) {
          bitByte = fixedAt++;
          bits = 0;
        }
        bp = bits++;
        offsets.push_back(bitByte);
      } else {
        offsets.push_back(fixedAt);
        fixedAt += c.length;
      }
      bitPos.push_back(bp);
    }
    // Rows.
    std::vector<Bytes> records;
    for (const auto& row : def.rows()) {
      Bytes fixed(static_cast<size_t>(fixedAt) - kRecFixedStart, 0);
      RecordBuilder r;
      std::vector<std::pair<Bytes, bool>> vars;  // bytes, complex
      std::vector<std::pair<uint16_t, Bytes>> sparse;
      for (size_t i = 0; i < def.columns().size(); ++i) {
        const Column& c = def.columns()[i];
        const Value& v = i < row.size() ? row[i] : Value();
        if (c.columnSet) continue;
        if (c.sparse) {
          if (v) sparse.emplace_back(static_cast<uint16_t>(i + 1), *v);
          continue;
        }
        if (!v) r.Null(i);
        if (c.variable && v && c.storage == Storage::TextPointer) {
          vars.push_back({TextPointer(pages, *v, nextValueId++, info), true});
        } else if (c.variable && v && c.storage == Storage::MaxValue && v->size() > kMaxInRowMax) {
          vars.push_back({InRowRoot(pages, *v, nextValueId++, info), true});
        } else if (c.variable) {
          vars.push_back({v ? *v : Bytes(), false});
        } else if (v && c.xtype == sqltype::kBit) {
          if (!v->empty() && (*v)[0]) fixed[static_cast<size_t>(offsets[i]) - kRecFixedStart] |= uint8_t(1u << bitPos[i]);
        } else if (v) {
          std::copy(v->begin(), v->begin() + std::min<size_t>(v->size(), c.length),
                    fixed.begin() + (offsets[i] - static_cast<int32_t>(kRecFixedStart)));
        }
      }
      // A row longer than a page holds moves its longest variable values out
      // to row-overflow records, as the server does.
      auto rowBytes = [&] {
        size_t n = kRecFixedStart + fixed.size() + 2 + NullBitmapBytes(def.columns().size()) + 2;
        for (const auto& [v, complex] : vars) n += 2 + v.size();
        return n;
      };
      while (rowBytes() > kMaxRowBytes) {
        auto longest = vars.end();
        for (auto it = vars.begin(); it != vars.end(); ++it) {
          if (!it->second && it->first.size() > kRootSize && (longest == vars.end() || it->first.size() > longest->first.size()))
            longest = it;
        }
        if (longest == vars.end()) break;
        *longest = {RowOverflowPointer(pages, longest->first, nextValueId++, info), true};
      }
      r.FixedBytes(fixed).Columns(static_cast<uint16_t>(def.columns().size()));
      for (const auto& [v, complex] : vars) r.Var(v, complex);
      if (!sparse.empty()) r.Sparse(sparse);
      records.push_back(r.Build());
    }
    if (!def.noPages()) {
      p.iam = pages.Chain({}, kTypeIam, p.objectId);
      p.first = pages.Chain(records, kTypeData, p.objectId);
    }
    placed.push_back(p);

    Fixed o(44);
    o.Put<uint32_t>(4, p.objectId).Put<uint32_t>(8, 1).Put<uint8_t>(17, 'U').Put<uint8_t>(18, ' ');
    if (def.shipped()) o.Put<uint32_t>(13, 1);
    objects.push_back(SysRecord(o, 11, &def.name()));
    Fixed s(39);
    s.Put<uint32_t>(4, p.objectId).Put<uint32_t>(8, 1).Put<uint64_t>(31, p.rowset);
    std::u16string ixName = u"PK_" + def.name();
    stats.push_back(SysRecord(s, 11, &ixName));
    for (size_t i = 0; i < def.columns().size(); ++i) {
      const Column& c = def.columns()[i];
      Fixed rs(58);
      uint32_t colid = static_cast<uint32_t>(i + 1);
      uint32_t off = offsets[i] < 0 ? (0xFFFFu + 1 + static_cast<uint32_t>(offsets[i])) & 0xFFFF : uint32_t(offsets[i]);
      rs.Put<uint64_t>(4, p.rowset).Put<uint32_t>(12, colid).Put<uint32_t>(16, colid).Put<uint32_t>(28, c.xtype);
      rs.Put<uint16_t>(36, i == 0 ? 1 : 0).Put<uint32_t>(44, off).Put<uint32_t>(48, c.sparse ? 0 : colid);
      rs.Put<uint16_t>(52, bitPos[i]);
      if (!c.columnSet) rscols.push_back(SysRecord(rs, 14, nullptr));
      if (c.dropped) continue;
      Fixed cp(45);
      cp.Put<uint32_t>(4, p.objectId).Put<uint32_t>(10, colid).Put<uint8_t>(14, static_cast<uint8_t>(c.xtype));
      cp.Put<uint32_t>(15, c.xtype).Put<uint16_t>(19, c.length).Put<uint8_t>(21, c.prec).Put<uint8_t>(22, c.scale);
      if (c.columnSet) cp.Put<uint32_t>(27, kColumnSetStatus);
      colpars.push_back(SysRecord(cp, 16, &c.name));
    }
  }
  // The system tables, and sysallocunits naming them and the user tables.
  const uint32_t objectsPage = pages.Chain(objects, kTypeData, 34);
  const uint32_t statsPage = pages.Chain(stats, kTypeData, 54);
  const uint32_t rscolsPage = pages.Chain(rscols, kTypeData, 3);
  const uint32_t colparsPage = pages.Chain(colpars, kTypeData, 41);
  const uint32_t hobtPage = pages.Chain({}, kTypeData, 5);
  std::vector<Bytes> units;
  auto unit = [&](uint64_t auid, uint64_t owner, uint32_t first, uint32_t iam) {
    Fixed u(69);
    u.Put<uint64_t>(4, auid).Put<uint8_t>(12, 1).Put<uint64_t>(13, owner).Put<uint16_t>(25, 1);
    u.Pointer(27, first).Pointer(33, first).Pointer(39, iam);
    units.push_back(SysRecord(u, 11, nullptr));
  };
  unit(version >= kVersionRsCols ? 0x30000 : 0x40000, 3, rscolsPage, 0);
  unit(version >= kVersionRsCols ? 0x50000 : 0xD0000, 5, hobtPage, 0);
  unit(0x1000000290000, 41, colparsPage, 0);
  unit(0x1000000220000, 34, objectsPage, 0);
  unit(0x1000000360000, 54, statsPage, 0);
  for (const Placed& p : placed) unit((uint64_t{p.objectId} << 16) + kTerm56, p.rowset, p.first, p.iam);
  const uint32_t allocPage = pages.Chain(units, kTypeData, 7);

  PageBuilder boot(kBootPageId, kTypeBoot);
  boot.Set16(kOffDbVersion, version).Set16(kOffDbCreateVersion, version);
  boot.Set32(kOffAllocUnitsPage, allocPage).Set16(kOffAllocUnitsFile, 1);
  pages.byId[kBootPageId] = boot.Build();
  pages.byId[1] = PageBuilder(1, kTypePfs).Build();

  uint32_t count = (pages.next + 7) / 8 * 8;
  pages.byId[0] = FileHeaderPage(bindingId, 1, count);
  Bytes out(size_t{count} * kPageSize, 0);
  for (uint32_t id = 0; id < count; ++id) {
    auto it = pages.byId.find(id);
    Bytes page = it != pages.byId.end() ? it->second : PageBuilder(id, 8).Build();  // a GAM-like filler
    std::copy(page.begin(), page.end(), out.begin() + static_cast<ptrdiff_t>(size_t{id} * kPageSize));
  }
  return out;
}

}  // namespace testsupport
