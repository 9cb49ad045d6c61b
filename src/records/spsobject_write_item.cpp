// Writers of list items, documents and their versions, and of lists, into
// an object's memento (spsobject.h): the document row with the version
// row, the item row with its user columns (one entry per column, or on
// SharePoint 2013 the sparse columns as one XML text), and the list row with
// its root folder, external-list data and event receivers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "records/event_receiver.h"
#include "records/object_writer.h"
#include "records/spsobject.h"
#include "records/sql_variant.h"
#include "sqlclient/sqldate.h"

namespace records {

using objwrite::Begin;
using objwrite::Columns;
using objwrite::Entries;
using objwrite::ReaderPosition;

namespace {

constexpr int16_t kOdbcReal = 7;          // a sql_variant's real, taken as its double
constexpr int32_t kHasStreamFlag = 0x40;  // DocFlags: the document has a stream
// The 16-bit pattern of -1, which the bit columns use to mean that there is no value.
constexpr uint16_t kNoBitValue = 0xFFFF;
// Limit for one ntext column in the per-column form, counted in characters and not in bytes. The
// column-set form doesn't apply it.
constexpr size_t kMaxNtextChars = 128000;
// Upper bound on the sparse column ids taken from one row, whatever count the row itself gives.
constexpr size_t kMaxSparseIds = 30000;
constexpr int32_t kListHostType = 2;  // event receivers hosted by a list
// The per-column form writes the old schema's further floats and dates.
constexpr int kFloatsNewSchema = 12;
// Newer schemas stop at datetime8 and float12. Old rows go on to the full counts held in the token
// tables.
constexpr int kDatesNewSchema = 8;

// The namespace names of the typed elements of a column set.
constexpr const char16_t* kXsiNamespace = u"http://www.w3.org/2001/XMLSchema-instance";
// Both names are repeated on each typed element, since the column set has no root element that
// could declare them once.
constexpr const char16_t* kSqlTypesNamespace = u"http://schemas.microsoft.com/sqlserver/2004/sqltypes";


// Builds a column name from its stem and number: u"nvarchar" with 12 gives nvarchar12. Twelve
// characters hold any 32-bit int, whose longest form, -2147483648, takes 11.
wstr Name(const wchar* stem, int n) {
  wstr s = stem;
  char digits[12];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  for (char* p = digits; p < r.ptr; ++p) s.push_back(wchar(*p));
  return s;
}

// Numbers in the C locale whatever the process's locale.
void AppendInt(wstr* out, int64_t v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters. The conversion writes no
  // terminator, so the copy stops at r.ptr.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  for (char* p = digits; p < r.ptr; ++p) out->push_back(wchar(*p));
}
// Six decimals; false (nothing appended) for NaN and infinities.
bool AppendFixed(wstr* out, double v) {
  if (!std::isfinite(v)) return false;
  // Room for the largest finite double in fixed form: 309 digits, a sign, the point and six
  // decimals make 317 characters. 2.5 becomes 2.500000.
  char digits[400];
  auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return false;
  for (char* p = digits; p < r.ptr; ++p) out->push_back(wchar(*p));
  return true;
}

// The name goes in unescaped, so it must be valid as an XML name. With an xsiType, both namespaces
// are declared on the element itself, which lets it stand alone.
void StartTag(wstr* out, const wstr& name, const char16_t* xsiType = nullptr) {
  out->push_back(u'<');
  *out += name;
  if (xsiType) {
    *out += u" xmlns:xsi=\"";
    *out += kXsiNamespace;
    *out += u"\" xmlns:sqltypes=\"";
    *out += kSqlTypesNamespace;
    *out += u"\" xsi:type=\"";
    *out += xsiType;
    out->push_back(u'"');
  }
  out->push_back(u'>');
}
void EndTag(wstr* out, const wstr& name) {
  *out += u"</";
  *out += name;
  out->push_back(u'>');
}

// "%d/%d/%d %d:%d:%d": month, day, year, hour, minute, second.
void AppendDate(wstr* out, int month, int day, int year, int hour, int minute, int second) {
  // Numbers aren't padded: 3 July 2012, 09:05:00 becomes 7/3/2012 9:5:0. Month comes before day,
  // whatever the locale.
  AppendInt(out, month);
  out->push_back(u'/');
  AppendInt(out, day);
  out->push_back(u'/');
  AppendInt(out, year);
  out->push_back(u' ');
  AppendInt(out, hour);
  out->push_back(u':');
  AppendInt(out, minute);
  out->push_back(u':');
  AppendInt(out, second);
}

// The item order as the 64-bit entry: truncated toward zero, negative values
// sign-extended; NaN and values beyond 64 signed bits give 0.
uint64_t ItemOrderEntry(double v) {
  // 2^63 is exact as a double, while the largest int64 is not. This is why the upper test refuses
  // equality and the lower one lets -2^63 through. A cast of a value outside that range would be
  // undefined.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(v) || v >= kLimit || v < -kLimit) return 0;
  // 7.9 gives 7, and -2.7 gives -2, stored as 0xFFFFFFFFFFFFFFFE.
  return uint64_t(int64_t(std::trunc(v)));
}

// The words argument fills the first and the last member, the marks for the date half and the time
// half. The year is cast because it is signed in the SQL structure. Fractions of a second are
// dropped.
_DATE_TIME ToDate(const SQL_TIMESTAMP_STRUCT& ts, uint16_t words) {
  return {words, uint16_t(ts.year), ts.month, ts.day, ts.hour, ts.minute, ts.second, words};
}

// The bytes of a value read whole (a large value through `reader`, put back
// after), in a malloc block that the caller owns.
struct Value {
  // The destructor frees the block, so a Value must not be copied: two copies would free the same
  // memory.
  uint8_t* data = nullptr;
  uint32_t count = 0;
  ~Value() { std::free(data); }
  // Gives the block away and clears the pointer, so that the destructor has nothing left to free.
  // The count stays as it was.
  uint8_t* Release() {
    uint8_t* p = data;
    data = nullptr;
    return p;
  }
};

}  // namespace

// ---- list items and documents ---------------------------------------------------------------

int32_t SpsObject::WriteListItem(memento* m, uint8_t oldSchemaFlag, int32_t type) {
  // Writes up to two parts: the document from secondRow and alternateRow, then the item from
  // currentRow. Either part may be missing; without an item row the memento ends after the
  // document. A row with both shares one sequence of entries.
  if (!m) return status::kBadParameter;
  // Has to run before the first entry, since it starts the memento with its kind. The other row
  // writers call Begin for this.
  WriteItemType(m, u"Item");
  Entries e(*m);  // the tokens registered with the kind
  ResetBlobFields();
  oldSchemaRows = oldSchemaFlag;
  const bool oldRows = oldSchemaFlag != 0;
  const itemfs::V2BContext* ctx = BrowseContext();
  const bool sps2013 = ctx && ctx->isSps2013;
  // Without a browse context neither version flag is set, so the row is treated as coming from a
  // release before 2010.
  const bool newerVersion = ctx && (ctx->isSps2010 || ctx->isSps2013);
  DocumentFields& d = doc;

  // A large value of the current large-value row through `reader`, put back after.
  auto readBytes = [&](image::FileOps* reader, wview name, Value* v) {
    const ReaderPosition at(reader);
    ReadLongColumnBytes(reader, name, &v->data, &v->count);
    at.Restore();
  };

  if (secondRow) {
    const Columns c(secondRow);
    // Version, size and check-in comment come from the version row, the rest of the document from
    // secondRow. The two pointers may also name the same row, which is tested further down.
    const Columns ver(alternateRow);
    c.T(u"Id", &d.DocsId);
    c.T(u"DirName", &d.DirName);
    c.T(u"LeafName", &d.LeafName);
    c.T(u"WebId", &d.DocsWebId);
    c.T(u"ListId", &d.DocsListId);
    c.T(u"SiteId", &d.SiteId);
    c.T(u"VirusInfo", &d.VirusInfo);
    c.T(u"SetupPath", &d.SetupPath);
    c.S(u"Dirty", &d.Dirty);
    c.I(u"DocFlags", &d.DocsFlags);
    c.I(u"CharSet", &d.WebLanguage);
    c.I(u"DoclibRowId", &d.DocLibRowId);  // 32-bit, as the record holds it
    c.S(u"VirusVendorID", &d.VirusVendorId);
    c.S(u"VirusStatus", &d.VirusStatus);
    c.T(u"ScopeId", &d.ItemScopeId);
    c.I(u"IsCurrentVersion", &d.DocIsCurrentVersion);
    // The version number has another column name in the 2010 and 2013 tables. Both names end in
    // the same field and the same entry.
    ver.I(newerVersion ? u"UIVersion" : u"Version", &d.UIVersion);
    ver.I(u"Size", &d.DocsSize);
    // The check-in comment is kept in the list record, although it belongs to the document's
    // version.
    ver.T(u"CheckinComment", &list.CheckinComment);

    // Separates a MetaInfo column that gave a block from one that gave none. Only the first gets
    // an entry.
    bool metaInfoRead = false;
    if (!oldRows) {
      // Raised for the large reads through listReader and lowered again right after them. It is a
      // member, so a return put in between would leave it set for later reads.
      useAlternateRow = 1;
      image::DbPage* rows = listReader ? listReader->RowDecoder() : nullptr;
      // With no decoder or no page loaded there is nothing to read from. The large values are then
      // skipped, and the remaining columns are still written.
      if (rows && rows->HasPage()) {
        const ReaderPosition at(listReader);
        uint8_t* block = nullptr;
        uint32_t count = 0;
        // The dependency set is read only when the document row and the version row are one and
        // the same.
        if (secondRow == alternateRow) {
          ReadLongColumnBytes(listReader, u"BuildDependencySet", &block, &count);
          list.BuildDependencySet.Adopt(block, int32_t(count));
        }
        ReadLongColumnBytes(listReader, u"MetaInfo", &block, &count);
        d.MetaInfoStream.Adopt(block, int32_t(count));
        metaInfoRead = block != nullptr;
        at.Restore();
      }
      useAlternateRow = 0;
    }
    // This is the size the row states. It can differ from the number of bytes read above, so both
    // are used when the entry is made.
    ver.I(u"MetaInfoSize", &d.MetaInfoSize);

    e.Text(tok::DocsId, d.DocsId);
    e.Text(tok::DirName, d.DirName);
    e.Text(tok::LeafName, d.LeafName);
    e.Number(tok::DocsSize, d.DocsSize);
    e.Text(tok::DocsWebId, d.DocsWebId);
    e.Text(tok::DocsListId, d.DocsListId);
    e.Text(tok::SiteId, d.SiteId);
    e.Text(tok::VirusInfo, d.VirusInfo);
    e.Text(tok::SetupPath, d.SetupPath);
    e.Number(tok::Dirty, d.Dirty);
    e.Number(tok::DocsFlags, d.DocsFlags);
    e.Number(tok::UIVersion, d.UIVersion);
    // No column is read for this entry, which is a constant zero. The row's version number is in
    // the UIVersion entry just before it.
    e.Number(tok::Version, 0);
    e.Number(tok::DocIsCurrentVersion, d.DocIsCurrentVersion);
    e.Number(tok::WebLanguage, d.WebLanguage);
    e.Number(tok::DocLibRowId, d.DocLibRowId);
    e.Number(tok::VirusVendorId, d.VirusVendorId);
    e.Number(tok::VirusStatus, d.VirusStatus);
    e.Text(tok::ItemScopeId, d.ItemScopeId);
    e.Text(tok::CheckinComment, list.CheckinComment);
    if (!oldRows) {
      if (list.BuildDependencySet.size() > 0)
        e.Bytes(tok::BuildDependencySet, list.BuildDependencySet.data(), size_t(list.BuildDependencySet.size()));
      if (metaInfoRead) {
        // The column's count, never more than the bytes read.
        const int32_t n = std::max(0, std::min(d.MetaInfoSize, d.MetaInfoStream.size()));
        // With a stated size of 500 and 420 bytes read, 420 bytes are written; a negative size
        // gives none. The MetaInfoSize entry that follows still carries the stated number.
        e.Bytes(tok::MetaInfoStream, d.MetaInfoStream.data(), size_t(n));
      }
      e.Number(tok::MetaInfoSize, d.MetaInfoSize);
    }
    // Taken from the length of the buffer and not from a column. Unlike the bytes themselves, it
    // is written for old rows too.
    e.Number(tok::BuildDependencySetSize, list.BuildDependencySet.size());
    e.Number(tok::FileFormatMetaInfoSize, 0);
    // The member keeps 16 bits of the type, the entry all 32.
    d.Type = int16_t(type);
    e.Number(tok::Type, type);
    if (!oldRows) {
      c.S(u"Level", &d.Level);
      c.I(u"InternalVersion", &d.InternalVersion);
      c.I(u"MetaInfoVersion", &d.MetaInfoVersion);
      c.I(u"BumpVersion", &d.BumpVersion);
      c.I(u"ContentVersion", &d.ContentVersion);
      c.I(u"SetUpPathVersion", &d.SetUpPathVersion);
      // The two columns are asked for on 2013 alone. Their entries are added for other releases as
      // well, with the values the members hold.
      if (sps2013) {
        c.I(u"NextBSN", &d.BSN);
        c.I(u"StreamSchema", &StreamSchema);
      }
      // Derived from the document flags and not from a column of its own: 0x4C has bit 0x40 set
      // and gives 1, while 0x0C gives 0.
      d.HasStream = (d.DocsFlags & kHasStreamFlag) ? 1 : 0;
      e.Number(tok::Level, d.Level);
      e.Number(tok::HasStream, d.HasStream);
      e.Number(tok::InternalVersion, d.InternalVersion);
      e.Number(tok::BSN, d.BSN);
      e.Number(tok::MetaInfoVersion, d.MetaInfoVersion);
      // This entry and the next are fixed at zero; no column stands behind them.
      e.Number(tok::ETagVersion, 0);
      e.Number(tok::EffectiveVersion, 0);
      e.Number(tok::BumpVersion, d.BumpVersion);
      e.Number(tok::ContentVersion, d.ContentVersion);
      e.Number(tok::SetUpPathVersion, d.SetUpPathVersion);
      e.Number(tok::StreamSchema, StreamSchema);
    } else {
      // Old rows have no level. The member is cleared so that the level of an earlier row doesn't
      // stay behind, and no entry is made.
      d.Level = 0;
    }
    SQL_TIMESTAMP_STRUCT ts{};
    if (secondRow->GetColumnAsDateTime(u"TimeCreated", &ts) == status::kOk) d.TimeCreated = ToDate(ts, 1);
    d.TimeCreated.date_valid = d.TimeCreated.time_valid = 1;
    // The item part below passes this mark on to ToDate when it reads tp_Modified, so it has to be
    // set before that.
    d.TimeLastModified.date_valid = d.TimeLastModified.time_valid = 1;
    e.Date(tok::TimeCreated, d.TimeCreated);
  }

  // A document without an item row ends here, and this counts as success.
  if (!currentRow) return status::kOk;
  ItemFields& it = item;
  const Columns c(currentRow);
  c.I(u"tp_ID", &it.tp_ID);  // the item's numbers the record holds at 32 bits
  c.T(u"tp_ListId", &it.tp_ListId);
  c.T(u"tp_SiteId", &it.tp_SiteId);
  c.I(u"tp_Version", &it.tp_Version);
  c.I(u"tp_Author", &it.tp_Author);
  c.I(u"tp_Editor", &it.tp_Editor);
  SQL_TIMESTAMP_STRUCT modified{};
  // The date goes into the document record, with the mark that is already there. When the read
  // fails, the date held so far is kept.
  if (currentRow->GetColumnAsDateTime(u"tp_Modified", &modified) == status::kOk)
    d.TimeLastModified = ToDate(modified, d.TimeLastModified.date_valid);
  c.S(u"tp_HasAttachment", &it.tp_HasAttachment);
  c.I(u"tp_Size", &it.tp_Size);
  c.I(u"tp_InstanceID", &it.tp_InstanceID);
  c.T(u"uniqueidentifier1", &columns.uniqueidentifier1);
  c.T(u"tp_GUID", &it.tp_GUID);
  c.T(u"tp_Ordering", &it.tp_Ordering);
  c.S(u"tp_IsCurrent", &it.tp_IsCurrent);
  currentRow->GetColumnAsDouble(u"tp_ItemOrder", &it.tp_ItemOrder);
  c.S(u"tp_ModerationStatus", &it.tp_ModerationStatus);
  if (!oldRows) {
    c.T(u"tp_ContentType", &it.tp_ContentType);
    c.T(u"tp_DirName", &it.tp_DirName);
    c.T(u"tp_LeafName", &it.tp_LeafName);
    // Both columns are binary and may be large, so they are read through imageReader and kept as
    // hexadecimal text. An empty one leaves the field unchanged.
    for (auto [name, into] : {std::pair{u"tp_ContentTypeId", &it.tp_ContentTypeId},
                              std::pair{u"tp_ThreadIndex", &it.tp_ThreadIndex}}) {
      Value v;
      readBytes(imageReader, name, &v);
      if (v.count > 0) *into = BytesToHexString(v.data, int32_t(v.count));
    }
    c.S(u"tp_RowOrdinal", &it.tp_RowOrdinal);
    // An item row without its own directory or leaf name takes the document's. This relies on the
    // document part having run first.
    if (it.tp_DirName.empty()) it.tp_DirName = d.DirName;
    if (it.tp_LeafName.empty()) it.tp_LeafName = d.LeafName;
  } else {
    it.tp_RowOrdinal = 0;
  }
  // Id, list, site, version and author have tokens ending in _Item, because list rows use several
  // of the same column names with other meanings.
  e.Number(tok::tp_ID_Item, it.tp_ID);
  e.Text(tok::tp_ListId_Item, it.tp_ListId);
  e.Text(tok::tp_SiteId_Item, it.tp_SiteId);
  e.Number(tok::tp_Version_Item, it.tp_Version);
  e.Number(tok::tp_Author_Item, it.tp_Author);
  e.Number(tok::tp_Editor, it.tp_Editor);
  // Written with the item although it is kept with the document, since its source is tp_Modified.
  // A memento without an item row has no such entry.
  e.Date(tok::TimeLastModified, d.TimeLastModified);
  e.Number(tok::tp_HasAttachment, it.tp_HasAttachment);
  e.Number(tok::tp_ModerationStatus, it.tp_ModerationStatus);
  e.Number(tok::tp_RowOrdinal, it.tp_RowOrdinal);
  e.Number(tok::tp_Size, it.tp_Size);
  e.Number(tok::tp_InstanceID, it.tp_InstanceID);
  e.Text(tok::tp_GUID, it.tp_GUID);
  // Has an entry of its own in both forms of the user columns, unlike the numbered columns handled
  // below.
  e.Text(tok::kUniqueidentifier.Id(1), columns.uniqueidentifier1);
  e.Text(tok::tp_Ordering, it.tp_Ordering);
  e.Number(tok::tp_IsCurrent, it.tp_IsCurrent);
  // The order is a floating-point column but a whole number in the memento, so two items at 1.25
  // and 1.75 both get 1.
  e.Number64(tok::tp_ItemOrder, ItemOrderEntry(it.tp_ItemOrder));
  if (!oldRows) {
    e.Text(tok::tp_ContentType, it.tp_ContentType);
    e.Text(tok::tp_ContentTypeId, it.tp_ContentTypeId);
    e.Text(tok::tp_DirName_Item, it.tp_DirName);
    e.Text(tok::tp_LeafName_Item, it.tp_LeafName);
    e.Text(tok::tp_ThreadIndex, it.tp_ThreadIndex);
  }

  UserColumns& u = columns;
  // nvarchar1 .. nvarchar64 (only nvarchar1 in the column-set form).
  for (int n = 1; n <= (sps2013 ? 1 : tok::kNvarchar.count); ++n) {
    // Columns are numbered from 1 and the array from 0: nvarchar3 is held in element 2.
    wstr& s = u.nvarchars[n - 1];
    c.T(Name(tok::kNvarchar.stem, n), &s);
    if (!s.empty()) e.TerminatedBytes(tok::kNvarchar.Id(n), s);
  }
  // On 2013 the remaining user columns go into one XML text. The loops below are for the earlier
  // releases and aren't reached.
  if (sps2013) {
    WriteColumnSet(e);
    return status::kOk;
  }
  for (int n = 1; n <= tok::kInt.count; ++n) {
    const wstr name = Name(tok::kInt.stem, n);
    int32_t& v = u.ints[n - 1];
    c.I(name, &v);
    // Has must be called first, as CurrentColumn then refers to the column it found. Null is left
    // out, and so is -1, which stands for no value here.
    if (c.Has(name) && !image::RowValue(*currentRow->CurrentColumn()).isNull && v != -1) e.Number(tok::kInt.Id(n), v);
  }
  for (int n = 1; n <= (oldRows ? tok::kFloat.count : kFloatsNewSchema); ++n) {
    double& v = u.floats[n - 1];
    if (currentRow->GetColumnAsDouble(Name(tok::kFloat.stem, n), &v) == status::kOk) {
      // Records that the column was really read, which tells a stored 0.0 from a column that gave
      // nothing. The entry holds the raw bytes of the double.
      u.floatRead[n - 1] = 1;
      e.Bytes(tok::kFloat.Id(n), &v, sizeof v);
    }
  }
  for (int n = 1; n <= (oldRows ? tok::kDatetime.count : kDatesNewSchema); ++n) {
    SQL_TIMESTAMP_STRUCT ts{};
    if (currentRow->GetColumnAsDateTime(Name(tok::kDatetime.stem, n), &ts) != status::kOk) continue;
    u.datetimes[n - 1] = ToDate(ts, 1);
    // The date is kept in the record in either case, but one from 1900 or earlier gets no entry. 1
    // January 1900, the zero date of SQL Server, is thereby taken as empty.
    if (ts.year > 1900) e.Date(tok::kDatetime.Id(n), u.datetimes[n - 1]);
  }
  for (int n = 1; n <= tok::kBit.count; ++n) {
    const wstr name = Name(tok::kBit.stem, n);
    int16_t& v = u.bits[n - 1];
    v = -1;
    if (c.Has(name)) {
      // The null test is made for columns whose type is really bit. For others the marker 0xFFFF
      // has to show that there is no value.
      const bool nullBit = currentRow->CurrentColumn()->typeId == sqltype::kBit && image::RowValue(*currentRow->CurrentColumn()).isNull;
      int16_t raw = 0;
      c.S(name, &raw);
      // Just the lowest bit counts: a raw 3 gives 1 and a raw 2 gives 0.
      if (!nullBit && uint16_t(raw) != kNoBitValue) v = int16_t(raw & 1);
    }
    // Written for each bit column, with -1 for a missing or null one. The other kinds of column
    // leave the entry out instead.
    e.Number(tok::kBit.Id(n), v);
  }
  for (int n = 1; n <= tok::kNtext.count; ++n) {
    wstr& s = u.ntexts[n - 1];
    const ReaderPosition at(imageReader);
    ReadLongColumnText(imageReader, Name(tok::kNtext.stem, n), &s);
    at.Restore();
    // Longer text is cut before it is written, and the record keeps the shortened form.
    if (s.size() > kMaxNtextChars) s.resize(kMaxNtextChars);
    if (!s.empty()) e.TerminatedBytes(tok::kNtext.Id(n), s);
  }
  for (int n = 1; n <= tok::kSqlVariant.count; ++n) {
    Value v;
    readBytes(imageReader, Name(tok::kSqlVariant.stem, n), &v);
    // The variant is written undecoded, with its type information in front. WriteColumnSet decodes
    // it instead.
    if (v.count > 0) e.Bytes(tok::kSqlVariant.Id(n), v.data, v.count);
    const uint32_t count = v.count;
    // The block moves from the local holder to the record without a copy, so it must be written
    // before this point or be read from the record afterwards.
    u.sqlVariants[n - 1].Adopt(v.Release(), int32_t(count));
  }
  return status::kOk;
}

// The sparse user columns of the current row as one XML text, in the
// table's column order; "tp_ColumnSet=" only when some column gave content.
void SpsObject::WriteColumnSet(objwrite::Entries& e) {
  // Needs the decoder for the row's sparse ids, the table for the column names and the row for the
  // values. If one is missing, the memento simply gets no column set.
  image::DbPage* rows = imageReader ? imageReader->RowDecoder() : nullptr;
  image::TableReader* table = imageReader ? imageReader->Reader() : nullptr;
  if (!rows || !table || !currentRow) return;
  const uint16_t* ids = rows->SparseColumnIds();
  const size_t idCount = std::min(rows->SparseColumnCount(), kMaxSparseIds);
  UserColumns& u = columns;
  wstr& set = u.tp_ColumnSet;
  // The text is a member and would otherwise still hold the columns of the row before.
  set.clear();
  bool content = false;
  size_t k = 0;
  auto starts = [](const wstr& name, const char16_t* prefix) { return name.starts_with(prefix); };
  // Walks two lists side by side, moving through the ids only on a match, so both must be in the
  // same order. With ids 5 and 9 and columns 3, 5, 7 and 9, columns 3 and 7 are passed over and
  // the walk ends after 9.
  for (image::ColumnLayout* col = table->ColumnList(); col && k < idCount; col = col->next) {
    if (col->columnId != ids[k]) continue;
    ++k;
    // The length is bounded because a name that fills its buffer may have no terminator.
    const wstr name(col->columnName, text::LengthBounded(col->columnName, sqlclient::kTextChars));
    const bool found = currentRow->FindColumn(name);
    const image::ColumnLayout* cur = found ? currentRow->CurrentColumn() : nullptr;
    // Appends one element and marks the set as having content. The body goes in as it is, so text
    // that may hold markup characters has to be escaped by the caller.
    auto element = [&](const wstr& body, const char16_t* xsiType = nullptr) {
      StartTag(&set, name, xsiType);
      set += body;
      EndTag(&set, name);
      content = true;
    };
    // The kind is chosen by how the column name begins. A sparse column with another name adds
    // nothing, though its id has been used up.
    if (starts(name, u"int")) {
      int32_t v = 0;
      currentRow->GetColumnAsInt(name, &v);
      if (found && !image::RowValue(*cur).isNull && v != -1) {
        wstr body;
        AppendInt(&body, v);
        element(body);
      }
    } else if (starts(name, u"bit")) {
      int16_t v = 0;
      const bool nullBit = found && cur->typeId == sqltype::kBit && image::RowValue(*cur).isNull;
      currentRow->GetColumnAsShort(name, &v);
      // A null bit gives no element here, whereas the per-column form writes -1 for it.
      if (found && !nullBit && uint16_t(v) != kNoBitValue) {
        wstr body;
        AppendInt(&body, v & 1);
        element(body);
      }
    } else if (starts(name, u"float")) {
      double v = 0;
      currentRow->GetColumnAsDouble(name, &v);
      wstr body;
      // NaN and infinities have no decimal form, so such a column is left out.
      if (AppendFixed(&body, v)) element(body);
    } else if (starts(name, u"ntext")) {
      wstr s;
      const ReaderPosition at(imageReader);
      ReadLongColumnText(imageReader, name, &s);
      at.Restore();
      if (!s.empty()) {
        // Escaping comes after the test for empty text and before the element is built; a bare &
        // or < would break the XML.
        EscapeXml(&s);
        element(s);
      }
    } else if (starts(name, u"datetime")) {
      SQL_TIMESTAMP_STRUCT ts{};
      if (currentRow->GetColumnAsDateTime(name, &ts) == status::kOk && ts.year > 1900) {
        // Dates of this form are converted from local time to UTC, which the per-column form
        // doesn't do. The same year limit applies to both.
        const _DATE_TIME local = ToDate(ts, 0);
        _DATE_TIME utc = local;
        LocalDateTimeToDateTime(&local, &utc);
        wstr body;
        AppendDate(&body, utc.month, utc.day, utc.year, utc.hour, utc.minute, utc.second);
        element(body);
      }
    } else if (starts(name, u"nvarchar")) {
      wstr s;
      currentRow->GetColumnAsString(name, &s);
      if (!s.empty()) {
        EscapeXml(&s);
        element(s);
      }
    } else if (starts(name, u"uniqueidentifier")) {
      wstr s;
      currentRow->GetColumnAsString(name, &s);
      // A GUID in text form has no characters that XML reserves, so it needs no escaping.
      if (!s.empty()) element(s);
    } else if (starts(name, u"sql_variant")) {
      Value v;
      const ReaderPosition at(imageReader);
      ReadLongColumnBytes(imageReader, name, &v.data, &v.count);
      at.Restore();
      // Leaving early is harmless to the walk, because the id was already counted when the column
      // matched.
      if (v.count == 0) continue;
      int32_t n = int32_t(v.count);
      int16_t odbc = 0, base = 0, scale = 0;
      // The count goes in as the length of the whole variant. From here on, v.data and n are used
      // as the value alone, without the type information.
      DecodeSqlVariant(v.data, &n, &odbc, &base, &scale);
      const size_t len = size_t(std::max(n, 0));
      wstr body;
      if (odbc == kOdbcDouble || odbc == kOdbcReal) {
        const std::optional<double> x = SqlVariantNumber(v.data, len, uint16_t(base), uint16_t(scale));
        if (x && AppendFixed(&body, *x)) element(body, u"sqltypes:float");
      } else if (odbc == kOdbcBit) {
        // A value may be shorter than the type it is read as. Copying it into a zeroed area avoids
        // reading past its end: the single byte 01 is read as 1.
        uint8_t area[8] = {};
        std::memcpy(area, v.data, std::min<size_t>(len, sizeof area));
        int16_t b;
        std::memcpy(&b, area, sizeof b);
        AppendInt(&body, b);
        element(body, u"sqltypes:bit");
      } else if (odbc == kOdbcTimestamp) {
        // Eight bytes are enough for a datetime. A smalldatetime has four, and the rest of the
        // area stays zero.
        uint8_t area[8] = {};
        std::memcpy(area, v.data, std::min<size_t>(len, sizeof area));
        SQL_TIMESTAMP_STRUCT ts{};
        // The value's own type: a smalldatetime is read as one.
        SqlDateTimeToZoneTime(area, &ts, uint16_t(base));
        AppendDate(&body, ts.month, ts.day, ts.year, ts.hour, ts.minute, ts.second);
        element(body, u"sqltypes:datetime");
      } else if (odbc == kOdbcWideChar || odbc == kOdbcBinary) {
        // Text and binary variants add no element but still count as content. A row with nothing
        // else therefore gets an entry with an empty text.
        content = true;
      }
    }
  }
  // Tests the flag and not the text, because an empty set can still be one that has to be written.
  if (content) e.TerminatedBytes(tok::tp_ColumnSet, set);
}

// ---- lists ----------------------------------------------------------------------------------

int32_t SpsObject::WriteList(memento* m, uint8_t oldSchemaFlag, int32_t quickLaunchOption) {
  // Builds the list's entries from several sources in turn: the list row, large columns through
  // the lists reader, the external-list lookup, the root folder row and the event receivers. A
  // source that is missing is passed over without failing the call.
  if (!m) return status::kBadParameter;
  WriteItemType(m, u"List");
  ListFields& l = list;
  // The whole area is written further down, so it is cleared first. A short ACL is then followed
  // by zeros and not by the end of another list's ACL.
  std::memset(l.tp_ACL, 0, sizeof l.tp_ACL);
  l.tp_ACLSize = 0;
  Entries e(*m);  // the tokens registered with the kind
  const Columns c(currentRow);
  c.T(u"tp_WebId", &l.tp_WebId);
  c.T(u"tp_ID", &l.tp_ID);
  c.T(u"tp_Title", &l.tp_Title);
  c.S(u"tp_DeleteCount", &l.tp_DeleteCount);
  c.S(u"tp_Version", &l.tp_Version);
  c.I(u"tp_Author", &l.tp_Author);  // 32-bit, as the record holds it
  c.S(u"tp_BaseType", &l.tp_BaseType);
  c.S(u"tp_ServerTemplate", &l.tp_ServerTemplate);
  c.T(u"tp_RootFolder", &l.tp_RootFolder);
  c.T(u"tp_Template", &l.tp_Template);
  c.T(u"tp_ImageUrl", &l.tp_ImageUrl);
  c.S(u"tp_ReadSecurity", &l.tp_ReadSecurity);
  c.S(u"tp_WriteSecurity", &l.tp_WriteSecurity);
  c.S(u"tp_Direction", &l.tp_Direction);
  c.Q(u"tp_Flags", &l.tp_Flags);
  c.S(u"tp_ThumbnailSize", &l.tp_ThumbnailSize);
  c.S(u"tp_WebImageWidth", &l.tp_WebImageWidth);
  c.S(u"tp_WebImageHeight", &l.tp_WebImageHeight);
  c.I(u"tp_ItemCount", &l.tp_ItemCount);  // 32-bit, as the record holds it
  c.T(u"tp_FeatureId", &l.featuried);
  c.T(u"tp_SendToLocation", &l.tp_SendToLocation);
  c.I(u"tp_MaxMajorVersionCount", &l.tp_MaxMajorVersionCount);
  c.I(u"tp_MaxMajorwithMinorVersionCount", &l.tp_MaxMajorwithMinorVersionCount);
  // The number of bytes copied becomes the ACL's size, which is written beside the full area to
  // show where the real data ends.
  l.tp_ACLSize = int32_t(c.B(u"tp_ACL", l.tp_ACL, sizeof l.tp_ACL));

  e.Text(tok::tp_WebId, l.tp_WebId);
  e.Text(tok::tp_ID_List, l.tp_ID);
  e.Text(tok::tp_Title, l.tp_Title);
  e.Number(tok::tp_DeleteCount, l.tp_DeleteCount);
  e.Number(tok::tp_Version_List, l.tp_Version);
  e.Number(tok::tp_Author_List, l.tp_Author);
  e.Number(tok::tp_BaseType, l.tp_BaseType);
  e.Number(tok::tp_ServerTemplate, l.tp_ServerTemplate);
  e.Text(tok::tp_RootFolder, l.tp_RootFolder);
  e.Text(tok::tp_Template, l.tp_Template);
  e.Text(tok::tp_ImageUrl, l.tp_ImageUrl);
  e.Number(tok::tp_ReadSecurity, l.tp_ReadSecurity);
  e.Number(tok::tp_WriteSecurity, l.tp_WriteSecurity);
  e.Number(tok::tp_Direction, l.tp_Direction);
  e.Number64(tok::tp_Flags, l.tp_Flags);
  e.Number(tok::tp_ThumbnailSize, l.tp_ThumbnailSize);
  e.Number(tok::tp_WebImageWidth, l.tp_WebImageWidth);
  e.Number(tok::tp_WebImageHeight, l.tp_WebImageHeight);
  e.Number(tok::tp_ItemCount, l.tp_ItemCount);

  const itemfs::V2BContext* ctx = BrowseContext();
  // The description and the two definitions are large columns. Without this reader their entries
  // are missing; with it they are written even when they are empty.
  if (image::FileOps* lists = ctx ? ctx->listsReader : nullptr) {
    {
      const ReaderPosition at(lists);
      ReadLongColumnText(lists, u"tp_Description", &l.description);
      at.Restore();
    }
    e.TerminatedBytes(tok::toDescription, l.description);
    for (auto [name, into, id] : {std::tuple{u"tp_Fields", &l.tp_Fields, int(tok::tp_Fields)},
                                  std::tuple{u"tp_ContentTypes", &l.contenttypes, int(tok::contenttypes)}}) {
      const ReaderPosition at(lists);
      uint8_t* block = nullptr;
      uint32_t count = 0;
      ReadLongColumnBytes(lists, name, &block, &count);
      at.Restore();
      // The record takes over the block, and the entry is then made from the record. Its size is
      // also what decides the length written.
      into->Adopt(block, int32_t(count));
      e.Bytes(id, into->data(), size_t(into->size()));
    }
  }
  if (ctx && ctx->allListsPlusReader && ctx->lookups && (ctx->isSps2010 || ctx->isSps2013)) {
    const wstr listId = l.tp_ID;
    uint32_t entity = 0;
    wstr source;
    // A failed lookup may have filled part of the results, so both are cleared. The two entries
    // are still written, as 0 and an empty text.
    if (!ctx->lookups->GetExternalListInfo(ctx->allListsPlusReader, listId, &source, &entity)) {
      entity = 0;
      source.clear();
    }
    l.EntityId = int32_t(entity);
    l.DataSource = std::move(source);
    e.Number(tok::EntityId, l.EntityId);
    e.Text(tok::DataSource, l.DataSource);
  }
  // Comes from the caller, as the list row has no column for it.
  l.quicklaunchoption = quickLaunchOption;
  e.Text(tok::featuried, l.featuried);
  e.Text(tok::tp_SendToLocation, l.tp_SendToLocation);
  e.Number(tok::tp_MaxMajorVersionCount, l.tp_MaxMajorVersionCount);
  e.Number(tok::tp_MaxMajorwithMinorVersionCount, l.tp_MaxMajorwithMinorVersionCount);
  e.Number(tok::quicklaunchoption, l.quicklaunchoption);
  // Old rows have no scope id, so neither the column is read nor the entry written.
  if (!oldSchemaFlag) {
    c.T(u"tp_ScopeId", &l.tp_ScopeId);
    e.Text(tok::tp_ScopeId, l.tp_ScopeId);
  }
  e.Bytes(tok::tp_ACL, l.tp_ACL, sizeof l.tp_ACL);
  e.Number(tok::tp_ACLSize, l.tp_ACLSize);

  DocumentFields& d = doc;
  // The root folder's location uses the document record and its tokens. Without this row the
  // entries below are still added, from what the record holds.
  if (secondRow) {
    const Columns root(secondRow);
    root.T(u"DirName", &d.DirName);
    root.T(u"LeafName", &d.LeafName);
    root.T(u"SiteId", &d.SiteId);
    root.T(u"SetupPath", &d.SetupPath);
  }
  e.Text(tok::DirName, d.DirName);
  e.Text(tok::LeafName, d.LeafName);
  e.Text(tok::SiteId, d.SiteId);
  e.Text(tok::SetupPath, d.SetupPath);

  // Event receivers are looked up on 2010 alone, by the list's id together with the host type for
  // lists.
  if (ctx && ctx->eventReceiversReader && ctx->lookups && ctx->isSps2010) {
    std::vector<EventReceiverRecord> receivers;
    const wstr hostId = l.tp_ID;
    ctx->lookups->PutEventReceivers(ctx->eventReceiversReader, hostId, kListHostType, &receivers);
    // The same tokens are repeated for each receiver, with the id first. Their order is all that
    // holds one receiver's entries together, so they mustn't be regrouped by token.
    for (const EventReceiverRecord& r : receivers) {
      e.Text(tok::EventReceiver_Id, r.Id);
      e.Text(tok::EventReceiver_EventName, r.EventName);
      e.Text(tok::EventReceiver_SiteId, r.SiteId);
      e.Text(tok::EventReceiver_WebId, r.WebId);
      e.Text(tok::EventReceiver_HostId, r.HostId);
      e.Number(tok::EventReceiver_HostType, r.HostType);
      e.Text(tok::EventReceiver_ItemId, r.ItemId);
      e.Text(tok::EventReceiver_DirName, r.DirName);
      e.Text(tok::EventReceiver_LeafName, r.LeafName);
      e.Number(tok::EventReceiver_Synchronization, r.Synchronization);
      e.Number(tok::EventReceiver_EventType, r.EventType);
      e.Number(tok::EventReceiver_SequenceNumber, r.SequenceNumber);
      e.Text(tok::EventReceiver_SolutionId, r.SolutionId);
      e.Text(tok::EventReceiver_Assembly, r.Assembly);
      e.Text(tok::EventReceiver_EventClass, r.EventClass);
      e.Text(tok::EventReceiver_Data, r.Data);
      e.Text(tok::EventReceiver_Filter, r.Filter);
      e.Number(tok::EventReceiver_SourceType, r.SourceType);
      e.Number(tok::EventReceiver_Credential, r.Credential);
      // These binary fields get an entry only when they hold bytes, while the texts and numbers
      // above are written even when empty or zero. The number of entries per receiver therefore
      // varies.
      for (auto [id, b] : {std::pair{int(tok::EventReceiver_SourceId), &r.SourceId},
                           std::pair{int(tok::EventReceiver_ContextType), &r.ContextType},
                           std::pair{int(tok::EventReceiver_ContextEventType), &r.ContextEventType},
                           std::pair{int(tok::EventReceiver_ContextId), &r.ContextId},
                           std::pair{int(tok::EventReceiver_ContextObjectId), &r.ContextObjectId},
                           std::pair{int(tok::EventReceiver_ContextCollectionId), &r.ContextCollectionId}})
        if (b->data() && b->size() > 0) e.Bytes(id, b->data(), size_t(b->size()));
    }
  }
  return status::kOk;
}

}  // namespace records
