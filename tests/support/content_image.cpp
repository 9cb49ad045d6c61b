/*
 * Turns a description of sites, webs, lists, documents and items into the table rows of one
 * schema, then into a database file and the catalogue memento that goes with it. The constructor
 * writes composite objects out as documents and items, fills the rows by table name and sorts them
 * in key order. Build hands those rows to CatalogImage. SqlAnswers reads the built file's
 * catalogue back for page addresses and scripts the SQL replies, and CatalogMemento runs the
 * client against them, so both need the bytes that Build returned for the same image. Rows are
 * held under the schema's table names, and Stored gives the name used in the file.
 */
#include "support/content_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/syscatalog.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/zlib_blob.h"
#include "support/paths.h"
#include "support/pdi_stream.h"
#include "support/sqlscript.h"

namespace testsupport::content {

namespace {

constexpr uint32_t kPageBytes = 8192;
constexpr int32_t kDay2012 = 40907;  // 2012-01-01, days since 1900-01-01
// 1/300 s ticks at noon: 300 x 3,600 x 12 = 12,960,000, the unit that DateTime takes.
constexpr uint32_t kNoon = 300 * 3600 * 12;
constexpr int32_t kHasStream = 0x40;
constexpr int32_t kFolderType = 1;

// Compares names exactly, without trying the aliases that Add accepts, and returns null when the
// schema lacks the table. The result points into kContentTables, so the caller has nothing to
// free.
const SchemaTable* FindTable(Schema s, std::u16string_view name) {
  for (const SchemaTable& t : kContentTables) {
    if ((t.schemas & MaskOf(s)) && name == t.name) return &t;
  }
  return nullptr;
}

// Gives the storage form of a schema column. Build lays out the rows with it and SqlAnswers
// derives lengths and offsets from it, so the catalogue answers stay in step with the file. The
// length is in bytes: an nvarchar of 255 characters gets 510. 0xFFFF stands for a max type, which
// SqlAnswers reports as -1.
CatalogImage::Column CatalogColumn(const ColumnDef& c, Schema s) {
  using CI = CatalogImage;
  CI::Column col{c.name, 0, 0};
  switch (c.kind) {
    case Kind::kInt: col = {c.name, sqltype::kInt, 4}; break;
    case Kind::kSmallInt: col = {c.name, sqltype::kSmallInt, 2}; break;
    case Kind::kTinyInt: col = {c.name, sqltype::kTinyInt, 1}; break;
    case Kind::kBigInt: col = {c.name, sqltype::kBigInt, 8}; break;
    case Kind::kBit: col = {c.name, sqltype::kBit, 1}; break;
    case Kind::kGuid: col = {c.name, sqltype::kUniqueIdentifier, 16}; break;
    case Kind::kDateTime: col = {c.name, sqltype::kDateTime, 8}; break;
    case Kind::kFloat: col = {c.name, sqltype::kFloat, 8}; break;
    case Kind::kNVarChar: col = {c.name, sqltype::kNVarChar, uint16_t(c.size * 2), 0, 0, true}; break;
    case Kind::kVarBinary: col = {c.name, sqltype::kVarBinary, c.size, 0, 0, true}; break;
    case Kind::kSqlVariant: col = {c.name, sqltype::kSqlVariant, 8016, 0, 0, true}; break;
    case Kind::kNText:
      // A sparse column cannot be ntext: nvarchar(max) there.
      if (c.sparse) col = {c.name, sqltype::kNVarChar, 0xFFFF, 0, 0, true, CI::Storage::MaxValue};
      else col = {c.name, sqltype::kNText, 16, 0, 0, true, CI::Storage::TextPointer};
      break;
    case Kind::kImage: col = {c.name, sqltype::kImage, 16, 0, 0, true, CI::Storage::TextPointer}; break;
    case Kind::kVarBinaryMax: col = {c.name, sqltype::kVarBinary, 0xFFFF, 0, 0, true, CI::Storage::MaxValue}; break;
    case Kind::kLob:
      // The large-value kind is settled by schema, image up to 2007 and varbinary(max) after, and
      // mapped by a second call. Neither kind is kLob, so the recursion ends there; size 0 is fine
      // because neither case reads it.
      return CatalogColumn({c.name, s <= Schema::k2007 ? Kind::kImage : Kind::kVarBinaryMax, 0, c.sparse}, s);
  }
  col.sparse = c.sparse;
  return col;
}

// Appends a key column's value to a row's sort key, so that the keys of
// two rows order (as bytes) as the server orders the rows: NULL first, a
// uniqueidentifier by its bytes 10-15, 8-9, 6-7, 4-5, 0-3, integers by
// value, texts without regard to ASCII case.
void AppendKey(Kind k, const Value& v, std::string* key) {
  // The leading byte makes NULL sort before every value and keeps a NULL distinct from an empty
  // value. After a NULL, the next key column follows directly.
  key->push_back(v ? 1 : 0);
  if (!v) return;
  const Bytes& b = *v;
  switch (k) {
    case Kind::kGuid:
      // Reads up to index 15, so a uniqueidentifier key value must hold all 16 bytes.
      for (int i : {10, 11, 12, 13, 14, 15, 8, 9, 6, 7, 4, 5, 0, 1, 2, 3}) key->push_back(char(b[size_t(i)]));
      break;
    case Kind::kInt:
    case Kind::kSmallInt:
    case Kind::kBigInt: {
      uint64_t u = 0;
      for (size_t i = 0; i < b.size(); ++i) u |= uint64_t{b[i]} << (8 * i);
      // Extends the sign of a shorter integer to 64 bits. The shift is split in two because
      // shifting by 64 at once, as an 8-byte value would need, is undefined. An int of -2 is read
      // as 0x00000000FFFFFFFE; the shifts by 31 and 1 add 0xFFFFFFFF00000000.
      if (!b.empty() && (b.back() & 0x80)) u |= ~uint64_t{0} << (8 * b.size() - 1) << 1;
      // With the top bit flipped, -1 becomes 0x7FFF... and 0 becomes 0x8000..., so negatives come
      // first once the bytes are written high to low.
      u ^= uint64_t{1} << 63;  // signed order as unsigned
      for (int i = 7; i >= 0; --i) key->push_back(char(u >> (8 * i)));
      break;
    }
    case Kind::kNVarChar:
      for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint16_t c = uint16_t(b[i] | b[i + 1] << 8);
        // Folds only a to z, so other letters compare by their UTF-16 code unit. The high byte
        // goes into the key first, since the stored form is little-endian and would compare
        // wrongly as bytes.
        if (c >= 'a' && c <= 'z') c = uint16_t(c - 32);
        key->push_back(char(c >> 8));
        key->push_back(char(c));
      }
      // Two zero bytes end the text, so that "AB" sorts before "ABC" (0x0000 against 0x0043) and
      // the next key column does not run into this one.
      key->append(2, '\0');
      break;
    default:
      // Other kinds enter the key as their stored bytes; for a one-byte tinyint that is already
      // order by value.
      key->append(b.begin(), b.end());
  }
}

// Gives the form of a list's field XML that Fill stores from 2010 on. The XML is converted to
// UTF-8 before the blob is built, and a nonzero result from the builder becomes an exception.
Bytes FieldBlob(const std::u16string& xml) {
  const std::string utf8 = text::ToUtf8(xml);
  uint8_t* blob = nullptr;
  uint32_t n = 0;
  if (fieldblob::Build(reinterpret_cast<const uint8_t*>(utf8.data()), uint32_t(utf8.size()), &blob, &n) != 0)
    throw std::runtime_error("the field blob cannot be built");
  // The bytes are copied out before the buffer, which belongs to this function, is released with
  // free.
  Bytes b(blob, blob + n);
  std::free(blob);
  return b;
}

// The low n bytes of v, lowest first: Le(0x0102, 4) is 02 01 00 00. n may be at most 8, since a
// shift by 64 bits or more is undefined.
Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

// The old-style type code of syscolumns.type.
int OldType(uint32_t xtype) {
  switch (xtype) {
    case sqltype::kUniqueIdentifier:
    case sqltype::kVarBinary: return 37;
    case sqltype::kNVarChar: return 39;
    default: return int(xtype);
  }
}

// The application id of a site's map entry (the key of a 2003 site map):
// one per site.
wstr ApplicationId(const Site& site) { return guid::ToText(NumberedGuid(site.id.data1, 0x4150)); }

}  // namespace

// The values of one row by column name, in the order given.
struct ContentImage::Fields {
  // A name is held as a view, so the text behind it must outlive the Fields: here string literals
  // and the names inside the description. Lookup is a linear scan over the few columns of a row.
  std::vector<std::pair<std::u16string_view, Value>> v;
  Fields(std::initializer_list<std::pair<std::u16string_view, Value>> l) : v(l) {}
  // Returns the first value of that name, or appends a NULL and returns that. Assigning through it
  // replaces a default already in the row, which Fill relies on to let an item's own columns win.
  // The reference holds only until the next append, which may move the vector.
  Value& operator[](std::u16string_view k) {
    for (auto& p : v) {
      if (p.first == k) return p.second;
    }
    v.emplace_back(k, Value());
    return v.back().second;
  }
};

// ---- values -------------------------------------------------------------------------------------

std::string HexText(const Bytes& b) {
  // Writes a binary literal, two digits to a byte; empty input gives "0x" alone. SqlAnswers joins
  // two of these and has to cut the second prefix.
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

Bytes GuidValue(const Guid& g) {
  const auto a = guid::ToBytes(g);
  return Bytes(a.begin(), a.end());
}
Bytes TinyInt(uint8_t v) { return Bytes{v}; }
Bytes BigInt(int64_t v) { return Le(static_cast<uint64_t>(v), 8); }
Bytes Bit(bool v) { return Bytes{uint8_t(v ? 1 : 0)}; }

// Builds a repeatable id from a number and a kind. The kind stands in data2 and again in the last
// two bytes, so equal numbers of different kinds give different ids. Number 5 always gives the
// same id for the same kind, which lets separate tables refer to one object without a lookup.
Guid NumberedGuid(uint32_t n, uint16_t kind) {
  Guid g;
  g.data1 = n;
  g.data2 = kind;
  g.data3 = 0x4000;
  g.data4 = {0x80, 0, 0x4D, 0x4F, 0x52, 0x56, uint8_t(kind >> 8), uint8_t(kind)};
  return g;
}

const char* SchemaTestName(Schema s) {
  // Indexed by the numeric value of the schema, so the names must keep the order of the
  // enumeration and a new schema needs an entry at its own place.
  static const char* kNames[] = {"Sps2003", "Sps2007", "Sps2010", "Sps2013"};
  return kNames[static_cast<int>(s)];
}

uint16_t FileVersion(Schema s) { return s == Schema::k2003 ? 611 : 655; }

const char16_t* VersionText(Schema s) {
  switch (s) {
    case Schema::k2003: return u"6.0.2.8165";
    case Schema::k2007: return u"12.0.0.6421";
    case Schema::k2010: return u"14.0.7015.1000";
    case Schema::k2013: return u"15.0.4569.1000";
  }
  return u"";
}

// Looks a pair up in either direction: "Webs" gives "AllWebs" and "AllWebs" gives "Webs". Other
// names give an empty string, which Add and SqlAnswers take as no such table. Stored uses the
// result as it is, so a name listed in otherName must have a pair here.
std::u16string OtherTableName(std::u16string_view table) {
  static constexpr std::pair<const char16_t*, const char16_t*> kPairs[] = {
      {u"Webs", u"AllWebs"}, {u"Sites", u"AllSites"}, {u"WebParts", u"AllWebParts"}};
  for (auto [a, b] : kPairs) {
    if (table == a) return b;
    if (table == b) return a;
  }
  return {};
}

// The columns of a table in row order; an unknown table gives none. This order is a shared
// contract: Add places values by it, Build declares the catalogue columns in it, SqlAnswers
// computes offsets along it, and the key columns are taken from its front.
std::vector<ColumnDef> TableColumns(Schema s, std::u16string_view table) {
  std::vector<ColumnDef> out;
  const SchemaTable* t = FindTable(s, table);
  if (!t) return out;
  for (const SchemaColumn& c : t->columns) {
    if (c.schemas & MaskOf(s)) out.push_back({c.name, c.kind, c.size, false});
  }
  if (t->userColumns) {
    for (const UserColumnRange& r : kUserColumns) {
      // User columns are not listed one by one: each range gives a prefix and a count per schema,
      // and the names are numbered from 1. A prefix "nvarchar" with a count of 3 gives nvarchar1,
      // nvarchar2 and nvarchar3, placed after the table's own columns.
      const uint16_t n = s == Schema::k2003 ? r.count2003 : r.countNewer;
      for (uint16_t i = 1; i <= n; ++i) {
        std::u16string name = r.prefix + text::FromUtf8(std::to_string(i));
        // On 2013 the user columns are sparse, but for the first text column.
        const bool sparse = s == Schema::k2013 && name != u"nvarchar1";
        out.push_back({name, r.kind, r.size, sparse});
      }
    }
  }
  return out;
}

// The names as the schema has them, in the order of kContentTables. Build and Tables both walk
// this list, so the file and the memento take the tables in the same order.
std::vector<std::u16string> TableNames(Schema s) {
  std::vector<std::u16string> out;
  for (const SchemaTable& t : kContentTables) {
    if (t.schemas & MaskOf(s)) out.push_back(t.name);
  }
  return out;
}

// ---- objects ----------------------------------------------------------------------------------------

namespace {

// Deterministic bytes for the stream frames.
Bytes Frame(size_t n, uint8_t seed) {
  Bytes b(n);
  // The sum wraps at 256, so the content depends only on the seed and the length: seed 0x48 gives
  // 48 67 86 and so on.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 31 * i);
  return b;
}

// Tells whether a description needs the Expander. Fill reads none of the things tested here, so a
// new kind of object has to be added both here and in Expander::Run, or a description holding only
// that kind would lose it silently.
bool HasObjects(const Description& d) {
  if (!d.attachments.empty() || !d.discussions.empty() || !d.wikiPages.empty() || !d.pictures.empty() ||
      !d.lookups.empty() || !d.containers.empty())
    return true;
  return std::any_of(d.lists.begin(), d.lists.end(), [](const List& l) { return !l.templateSetupPath.empty(); });
}

// An empty part adds no slash: a folder at the top has just its leaf as path, and an empty
// subfolder gives the list's own path back.
std::u16string Joined(const std::u16string& dir, const std::u16string& leaf) {
  return dir.empty() ? leaf : leaf.empty() ? dir : dir + u"/" + leaf;
}

// Writes the objects of a description out into its documents and items.
class Expander {
 public:
  // Indexes the documents already described, so that Folder reuses a folder that the description
  // spells out instead of adding it twice. Where two documents share a path, the first one keeps
  // the entry.
  explicit Expander(Description* e) : e_(*e) {
    for (size_t i = 0; i < e_.documents.size(); ++i) paths_.emplace(Key(e_.documents[i].dirName, e_.documents[i].leafName), i);
  }

  // The order matters in two ways. Discussions come before attachments, so an attachment can
  // belong to a topic or a reply, while items of wiki pages and pictures do not exist yet at that
  // point. Ids are also handed out in sequence, so moving a step changes the ids of everything
  // after it.
  void Run() {
    for (List& l : e_.lists) {
      if (!l.templateSetupPath.empty()) Template(l);
    }
    for (const Discussion& t : e_.discussions) Thread(t);
    for (const Attachment& a : e_.attachments) Attach(a);
    for (const WikiPage& p : e_.wikiPages) Page(p);
    for (const Picture& p : e_.pictures) Photo(p);
    for (const LookupRelationship& r : e_.lookups) Lookup(r);
    for (const WebContainer& c : e_.containers) Container(c);
    // The objects are now present as documents, items and rows. Clearing them makes the result
    // plain: expanding it again would add nothing.
    e_.attachments.clear();
    e_.discussions.clear();
    e_.wikiPages.clear();
    e_.pictures.clear();
    e_.lookups.clear();
    e_.containers.clear();
    for (List& l : e_.lists) l.templateSetupPath.clear();
  }

 private:
  // Where a list lives. The list is a pointer into e_.lists, which stays valid because the
  // Expander adds no lists. The site and the path come from the root folder's document.
  struct ListPlace {
    const List* list;
    Guid siteId;
    std::u16string path;
  };

  // The line break keeps the directory and the leaf apart as two fields, so that one key stands
  // for one split of a path and not merely for the joined text.
  static std::u16string Key(const std::u16string& dir, const std::u16string& leaf) { return dir + u'\n' + leaf; }

  // Ids count up from 1 under one kind, so the same description expands to the same ids on each
  // run.
  Guid NextId() { return NumberedGuid(next_++, kObjectGuidKind); }

  // Finds the list and then the document whose id is its root folder. Both must be in the
  // description, and either one missing throws, because without the folder there is no path or
  // site to put new documents under.
  ListPlace Place(const Guid& listId) const {
    for (const List& l : e_.lists) {
      if (l.id != listId) continue;
      for (const Document& doc : e_.documents) {
        if (doc.id == l.rootFolder) return {&l, doc.siteId, Joined(doc.dirName, doc.leafName)};
      }
      throw std::invalid_argument("the list " + text::ToUtf8(l.title) + " has no root folder document");
    }
    throw std::invalid_argument("no list " + text::ToUtf8(guid::ToText(listId)));
  }

  // The reference returned points into e_.documents and may dangle after the next call, so callers
  // finish with it or copy the id first. For the same reason paths_ holds positions, taken just
  // before the document is appended, and not pointers.
  Document& AddDocument(const ListPlace& at, const std::u16string& dir, const std::u16string& leaf) {
    Document doc;
    doc.id = NextId();
    doc.siteId = at.siteId;
    doc.webId = at.list->webId;
    doc.listId = at.list->id;
    doc.dirName = dir;
    doc.leafName = leaf;
    paths_.emplace(Key(dir, leaf), e_.documents.size());
    e_.documents.push_back(std::move(doc));
    return e_.documents.back();
  }

  // The folder "<dir>/<leaf>" of the list, and its parents below the list;
  // its document's id.
  Guid Folder(const ListPlace& at, const std::u16string& path) {
    // The list's root folder ends the recursion; it is already described and is not created here.
    if (path == at.path) return at.list->rootFolder;
    const size_t slash = path.rfind(u'/');
    const std::u16string dir = slash == std::u16string::npos ? u"" : path.substr(0, slash);
    const std::u16string leaf = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (auto it = paths_.find(Key(dir, leaf)); it != paths_.end()) return e_.documents[it->second].id;
    // Parents are made first, down from the list's own path. For a list at "Lists/T" and the path
    // "Lists/T/Attachments/5", the call for "Lists/T/Attachments" adds that folder, its parent
    // being no longer than the list's path, and then "5" is added. Making parents before taking
    // the reference f also keeps f valid.
    if (dir.size() > at.path.size()) Folder(at, dir);
    Document& f = AddDocument(at, dir, leaf);
    f.folder = true;
    return f.id;
  }

  // The reference points into e_.items and holds until the next item is added. Document id, parent
  // and content type are left for the caller to set.
  Item& AddItem(const ListPlace& at, int32_t id, const std::u16string& dir, const std::u16string& leaf) {
    Item it;
    it.listId = at.list->id;
    it.siteId = at.siteId;
    it.guid = NextId();
    it.id = id;
    it.dirName = dir;
    it.leafName = leaf;
    e_.items.push_back(std::move(it));
    return e_.items.back();
  }

  // Puts a template document with a setup path and no content into the list's Forms folder, so it
  // gets a Docs row but no stream.
  void Template(List& l) {
    const ListPlace at = Place(l.id);
    const std::u16string forms = at.path + u"/Forms";
    Folder(at, forms);
    Document& doc = AddDocument(at, forms, u"template.dotx");
    doc.setupPath = l.templateSetupPath;
    // The list and the document must agree on one id, because Fill writes the list's templateId to
    // tp_Template. A list without one takes the new document's id; otherwise the document takes
    // the id the list already names.
    if (l.templateId.IsNull()) l.templateId = doc.id;
    else doc.id = l.templateId;
  }

  // Writes a topic and its replies as items. In the schemas after 2003 the topic is also a folder
  // and each reply a document in it; for 2003 only the items are made, with no document or parent
  // ids.
  void Thread(const Discussion& t) {
    const ListPlace at = Place(t.listId);
    const bool newer = e_.schema != Schema::k2003;
    const std::u16string folder = at.path + u"/" + t.subject;
    Guid folderId;
    if (newer) {
      folderId = Folder(at, folder);
      // Folder returns only an id, so the document is found again by its path to link it to the
      // topic's item. The subject must hold no slash: Folder splits the path at its last slash,
      // and the lookup by list path and subject would then throw.
      e_.documents[paths_.at(Key(at.path, t.subject))].doclibRowId = t.id;
    }
    const Bytes topicIndex = DiscussionThreadIndex(t.id);
    {
      // The topic has a block of its own because the first reply appends to e_.items and may move
      // it.
      Item& topic = AddItem(at, t.id, at.path, t.subject);
      topic.columns[u"nvarchar1"] = Text(t.subject);
      topic.contentType = u"Discussion";
      topic.contentTypeId = {0x01, 0x20, 0x02};
      if (newer) {
        topic.threadIndex = topicIndex;
        topic.docId = folderId;
        topic.parentId = at.list->rootFolder;
      }
    }
    for (const DiscussionReply& r : t.replies) {
      const std::u16string leaf = text::FromUtf8(std::to_string(r.id)) + u"_.000";
      Guid docId;
      if (newer) {
        Document& doc = AddDocument(at, folder, leaf);
        doc.doclibRowId = r.id;
        docId = doc.id;
      }
      Item& reply = AddItem(at, r.id, folder, leaf);
      reply.columns[u"nvarchar1"] = Text(u"RE: " + t.subject);
      reply.columns[u"ntext1"] = Text(r.body);
      reply.contentType = u"Message";
      reply.contentTypeId = {0x01, 0x07};
      if (newer) {
        reply.threadIndex = topicIndex;
        // A reply's index is the topic's 22 bytes followed by five more, four zeros and the low
        // byte of its id. Reply 3 thus ends in 00 00 00 00 03 and is 27 bytes long, and the
        // topic's index is a prefix of each of its replies' indexes.
        for (uint8_t b : {0, 0, 0, 0}) reply.threadIndex.push_back(b);
        reply.threadIndex.push_back(uint8_t(r.id));
        reply.docId = docId;
        reply.parentId = folderId;
      }
    }
  }

  // Marks the item and adds the file as a document at "<list>/Attachments/<item id>/<leaf>". No
  // item row is made for the file itself.
  void Attach(const Attachment& a) {
    const ListPlace at = Place(a.listId);
    Item* item = nullptr;
    for (Item& it : e_.items) {
      // The search does not stop at a match, so the last item with that list and id is taken. The
      // pointer stays good below, since only documents are added after it.
      if (it.listId == a.listId && it.id == a.itemId) item = &it;
    }
    // An attachment without its item is an error in the description, so it throws rather than
    // leave a file that no row points to.
    if (!item) throw std::invalid_argument("no item " + std::to_string(a.itemId) + " for the attachment");
    item->hasAttachment = true;
    const std::u16string folder = at.path + u"/Attachments/" + text::FromUtf8(std::to_string(a.itemId));
    Folder(at, folder);
    AddDocument(at, folder, a.leafName).content = a.content;
  }

  // Makes a document and the item that belongs to it, joined both ways: the document carries the
  // item's id in doclibRowId and the item the document's id in docId. An empty folder places the
  // page directly in the list's root.
  void Page(const WikiPage& p) {
    const ListPlace at = Place(p.listId);
    const std::u16string dir = Joined(at.path, p.folder);
    Folder(at, dir);
    Document& doc = AddDocument(at, dir, p.leafName);
    doc.doclibRowId = p.id;
    doc.content = p.content;
    doc.metaInfo = p.metaInfo;
    const Guid docId = doc.id;
    Item& it = AddItem(at, p.id, dir, p.leafName);
    it.columns = p.columns;
    it.contentType = u"Wiki Page";
    it.contentTypeId = {0x01, 0x01, 0x08};
    it.docId = docId;
    it.parentId = at.list->rootFolder;
  }

  // Makes the picture's document and item, then its renditions as plain documents in "_t" and "_w"
  // below the picture's own folder. The renditions get no items.
  void Photo(const Picture& p) {
    const ListPlace at = Place(p.listId);
    const std::u16string dir = Joined(at.path, p.folder);
    const Guid parent = Folder(at, dir);
    Document& doc = AddDocument(at, dir, p.leafName);
    doc.doclibRowId = p.id;
    doc.content = p.content;
    const Guid docId = doc.id;
    Item& it = AddItem(at, p.id, dir, p.leafName);
    it.docId = docId;
    it.parentId = parent;
    const std::u16string name = RenditionName(p.leafName);
    // A leaf without a dot has no rendition name, so its thumbnail and web rendition are left out
    // even when the description gives them.
    if (name.empty()) return;
    for (auto [folder, content] : {std::pair{u"/_t", &p.thumbnail}, {u"/_w", &p.webRendition}}) {
      // The loop variable points to an optional: one dereference asks whether this rendition is
      // given, two reach its bytes.
      if (!*content) continue;
      Folder(at, dir + folder);
      AddDocument(at, dir + folder, name).content = **content;
    }
  }

  void Lookup(const LookupRelationship& r) {
    // Earlier schemas get no row for a relationship, and its list is not even looked up there.
    if (e_.schema < Schema::k2010) return;
    const ListPlace at = Place(r.listId);
    // Goes in as a raw row, which Fill adds at its very end. The site and the web come from the
    // list that holds the lookup field.
    e_.rows.push_back({u"AllLookupRelationships",
                       {{u"SiteId", GuidValue(at.siteId)},
                        {u"ListId", GuidValue(r.listId)},
                        {u"FieldId", GuidValue(r.fieldId)},
                        {u"WebId", GuidValue(at.list->webId)},
                        {u"LookupListId", GuidValue(r.lookupListId)},
                        {u"DeleteBehavior", TinyInt(r.deleteBehavior)}}});
  }

  // Adds the document that stands for a web, its URL split at the last slash: "sites/a/b" gives
  // the directory "sites/a" and the leaf "b", and a URL without a slash is all leaf. The explicit
  // type is what Fill writes, ahead of the folder type.
  void Container(const WebContainer& c) {
    for (const Web& w : e_.webs) {
      if (w.id != c.webId) continue;
      const size_t slash = w.fullUrl.rfind(u'/');
      Document doc;
      doc.id = NextId();
      doc.siteId = w.siteId;
      doc.webId = w.id;
      doc.dirName = slash == std::u16string::npos ? u"" : w.fullUrl.substr(0, slash);
      doc.leafName = slash == std::u16string::npos ? w.fullUrl : w.fullUrl.substr(slash + 1);
      doc.type = c.type;
      e_.documents.push_back(std::move(doc));
      return;
    }
    throw std::invalid_argument("no web " + text::ToUtf8(guid::ToText(c.webId)) + " for the container");
  }

  Description& e_;
  std::map<std::u16string, size_t> paths_;  // "<dir>\n<leaf>" -> document
  uint32_t next_ = 1;
};

}  // namespace

Bytes StreamHeader() { return Frame(kStreamHeaderBytes, 0x48); }
Bytes StreamTrailer() { return Frame(kStreamTrailerBytes, 0x54); }

// 22 bytes drawn from the low byte of the topic's id, the first one then fixed at 01: topic 2
// starts 01 21 40. The id still shows from the second byte on, so topics whose ids differ in the
// low byte differ here.
Bytes DiscussionThreadIndex(int32_t topicId) {
  Bytes b = Frame(22, uint8_t(topicId));
  b[0] = 0x01;
  return b;
}

// The old extension moves into the name: "kim.png" becomes "kim_png.jpg", so a "kim.gif" beside it
// does not collide. Only the last dot counts, and a name without one gives an empty result.
std::u16string RenditionName(std::u16string_view leaf) {
  const size_t dot = leaf.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  return std::u16string(leaf.substr(0, dot)) + u"_" + std::u16string(leaf.substr(dot + 1)) + u".jpg";
}

// Works on a copy, so the caller's description keeps its objects.
Description ExpandObjects(const Description& d) {
  Description e = d;
  Expander(&e).Run();
  return e;
}

// ---- the image ------------------------------------------------------------------------------------

ContentImage::ContentImage(const Description& d) {
  // What the memento and the table names need; the rows hold the rest.
  d_.schema = d.schema;
  d_.sites = d.sites;
  d_.leftOut = d.leftOut;
  d_.otherName = d.otherName;
  d_.databaseName = d.databaseName;
  // Gives each table of the schema an entry, even an empty one. Add takes a missing entry for an
  // unknown table and Build reads the entries with at(), so this has to come before Fill.
  for (const std::u16string& name : TableNames(d.schema)) rows_[name];
  if (HasObjects(d)) Fill(ExpandObjects(d));
  else Fill(d);
  // Clustered-key order: rows sorted by a byte key that orders as the
  // server orders their key columns.
  for (auto& [name, rows] : rows_) {
    const SchemaTable* t = FindTable(d.schema, name);
    const std::vector<ColumnDef> cols = TableColumns(d.schema, name);
    // The key is the first keyColumns columns of the table, which is also what SqlAnswers reports
    // as the index keys.
    const size_t keys = std::min<size_t>(t->keyColumns, cols.size());
    std::vector<std::pair<std::string, size_t>> order(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      order[r].second = r;
      // Add cuts trailing NULLs off a row, so a key column past the row's end counts as NULL.
      for (size_t k = 0; k < keys; ++k) AppendKey(cols[k].kind, k < rows[r].size() ? rows[r][k] : Value(), &order[r].first);
    }
    // Strings compare their characters as unsigned bytes, which the keys depend on for bytes of
    // 0x80 and up. The stable sort leaves rows with equal keys in the order they were added.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<Value>> sorted;
    sorted.reserve(rows.size());
    for (const auto& o : order) sorted.push_back(std::move(rows[o.second]));
    rows = std::move(sorted);
  }
}

// Maps a schema's table name to the one used in the file. They differ only for tables that the
// description lists in otherName.
std::u16string ContentImage::Stored(std::u16string_view table) const {
  const std::u16string t(table);
  return d_.otherName.count(t) ? OtherTableName(t) : t;
}

std::vector<std::u16string> ContentImage::Tables() const {
  std::vector<std::u16string> out;
  for (const std::u16string& name : TableNames(d_.schema)) {
    // A table may be left out under either of its names. Build applies the same test; if the two
    // differed, CatalogMemento would ask for tables that the file does not hold.
    if (!d_.leftOut.count(name) && !d_.leftOut.count(Stored(name))) out.push_back(Stored(name));
  }
  return out;
}

// Places named values into a row of the table. An unknown table or column throws, so a misspelt
// name, or one from another schema, stops the build instead of dropping a value.
void ContentImage::Add(std::u16string_view table, const Fields& values) {
  std::u16string name(table);
  // Names common to the schemas: "Docs" is "AllDocs" after 2003, "Webs"
  // "AllWebs" after 2007.
  if (!rows_.count(name) && rows_.count(u"All" + name)) name = u"All" + name;
  // Tried last, for a caller that uses the "All" name where the schema has the short one. An exact
  // match comes first, so a table that exists under the given name is not redirected.
  if (!rows_.count(name) && rows_.count(OtherTableName(name))) name = OtherTableName(name);
  auto it = rows_.find(name);
  if (it == rows_.end()) throw std::invalid_argument("no table " + text::ToUtf8(name) + " in this schema");
  Columns& cols = columns_[name];
  // The column list and its index are worked out once for each table and kept, as every later row
  // of that table needs them again.
  if (cols.defs.empty()) {
    cols.defs = TableColumns(d_.schema, name);
    for (size_t i = 0; i < cols.defs.size(); ++i) cols.index.emplace(cols.defs[i].name, i);
  }
  std::vector<Value> row(cols.defs.size());
  size_t last = 0;
  for (const auto& [k, v] : values.v) {
    auto at = cols.index.find(k);
    if (at == cols.index.end())
      throw std::invalid_argument("no column " + text::ToUtf8(k) + " in " + text::ToUtf8(name));
    row[at->second] = v;
    // One past the last column that has a value. In a table of five columns with values in the
    // first and third this ends at 3, and the row keeps three entries, the second of them NULL.
    if (v) last = std::max(last, at->second + 1);
  }
  row.resize(last);  // trailing NULLs are left out of the row
  row.shrink_to_fit();
  it->second.push_back(std::move(row));
}

// Writes rows for everything in the description but the composite objects, which must have been
// expanded before. Tables are named in their common form and Add finds the schema's own name. Add
// refuses a column that the schema lacks, which is why columns are set behind schema tests
// throughout.
void ContentImage::Fill(const Description& d) {
  const Schema s = d.schema;
  const bool v2003 = s == Schema::k2003;
  const Value created = DateTime(kDay2012, kNoon);
  auto g = [](const Guid& x) -> Value { return GuidValue(x); };
  auto i32 = [](int32_t v) -> Value { return Int32(v); };
  auto txt = [](const std::u16string& t) -> Value { return Text(t); };
  // Empty bytes become NULL here, not a value of length zero.
  auto lobOrNull = [](const Bytes& b) -> Value { return b.empty() ? Value() : Value(b); };

  for (const Site& site : d.sites) {
    Add(u"Sites", {{u"Id", g(site.id)},
                   {u"FullUrl", txt(u"/" + site.urlPath)},
                   {u"RootWebId", g(site.rootWebId)},
                   {u"NextUserOrGroupId", i32(100)},
                   {u"OwnerID", i32(site.owner)},
                   {u"SecondaryContactID", Value()},
                   {u"TimeCreated", created}});
  }
  for (const Web& w : d.webs) {
    Fields r = {{u"Id", g(w.id)},
                                         {u"SiteId", g(w.siteId)},
                                         {u"ParentWebId", w.parentId.IsNull() ? Value() : g(w.parentId)},
                                         {u"FullUrl", txt(w.fullUrl)},
                                         {u"WebTemplate", i32(w.webTemplate)},
                                         {u"ProvisionConfig", Int16(0)},
                                         {u"Language", i32(1033)},
                                         {u"Locale", i32(1033)},
                                         {u"Collation", Int16(25)},
                                         {u"Title", txt(w.title)},
                                         {u"Author", i32(1)},
                                         {u"Flags", i32(0)},
                                         {u"TimeCreated", created},
                                         {u"FirstUniqueAncestorWebId", g(w.id)}};
    if (v2003) {
      r[u"AnonymousPermMask"] = BigInt(0);
      r[u"ACL"] = Bytes{0x01, 0x00, 0x00, 0x00};
    } else {
      r[u"ScopeId"] = g(w.scopeId);
    }
    Add(u"Webs", r);
    Add(u"NavNodes", {{u"SiteId", g(w.siteId)},
                      {u"WebId", g(w.id)},
                      {u"Eid", i32(1000)},
                      {u"EidParent", i32(0)},
                      {u"ElementType", TinyInt(1)},
                      {u"Url", txt(u"/" + w.fullUrl)},
                      {u"Name", txt(w.title)}});
  }
  for (const List& l : d.lists) {
    // Item count and next id are derived from the items, so the list row agrees with UserData:
    // items 1 and 4 give a count of 2 and a next id of 5. The highest row ordinal is the larger of
    // the one described and the greatest number of further rows in an item.
    int32_t count = 0, next = 1, maxRowOrdinal = l.maxRowOrdinal;
    for (const Item& it : d.items) {
      if (it.listId == l.id) {
        ++count;
        next = std::max(next, it.id + 1);
        maxRowOrdinal = std::max(maxRowOrdinal, int32_t(it.furtherRows.size()));
      }
    }
    Fields r = {{u"tp_WebId", g(l.webId)},
                                         {u"tp_ID", g(l.id)},
                                         {u"tp_Title", txt(l.title)},
                                         {u"tp_ServerTemplate", i32(l.serverTemplate)},
                                         {u"tp_BaseType", i32(l.baseType)},
                                         {u"tp_RootFolder", g(l.rootFolder)},
                                         {u"tp_Flags", BigInt(l.flags)},
                                         {u"tp_ItemCount", i32(count)},
                                         {u"tp_NextAvailableId", i32(next)},
                                         {u"tp_Version", i32(1)},
                                         {u"tp_Author", i32(1)},
                                         {u"tp_Created", created},
                                         {u"tp_Modified", created}};
    if (!v2003) r[u"tp_ScopeId"] = g(l.scopeId);
    if (!v2003 && maxRowOrdinal) r[u"tp_MaxRowOrdinal"] = i32(maxRowOrdinal);
    if (!l.templateId.IsNull()) r[u"tp_Template"] = g(l.templateId);
    // The field XML is stored as text up to 2007 and as a field blob from 2010 on.
    if (!l.fieldsXml.empty()) r[u"tp_Fields"] = s <= Schema::k2007 ? Text(l.fieldsXml) : FieldBlob(l.fieldsXml);
    Add(u"Lists", r);
  }
  for (const Document& doc : d.documents) {
    // Older versions are numbered 1 to n in the order given, and the current one comes next: two
    // older versions make it 3. The streams of 2010 are joined to their document by this number.
    const int32_t internal = int32_t(doc.versions.size()) + 1;
    Fields r = {{u"SiteId", g(doc.siteId)},
                                         {u"DirName", txt(doc.dirName)},
                                         {u"LeafName", txt(doc.leafName)},
                                         {u"Id", g(doc.id)},
                                         {u"WebId", g(doc.webId)},
                                         {u"ListId", doc.listId.IsNull() ? Value() : g(doc.listId)},
                                         {u"DoclibRowId", doc.doclibRowId ? i32(doc.doclibRowId) : Value()},
                                         {u"Type", TinyInt(doc.type ? doc.type : doc.folder ? kFolderType : 0)},
                                         {u"Size", doc.folder ? Value() : i32(int32_t(doc.content.size()))},
                                         {u"MetaInfoSize", i32(int32_t(doc.metaInfo.size()))},
                                         {u"UIVersion", i32(doc.uiVersion)},
                                         {u"DocFlags", i32(doc.content.empty() ? 0 : kHasStream)},
                                         {u"TimeCreated", created},
                                         {u"TimeLastModified", created},
                                         {u"MetaInfo", lobOrNull(doc.metaInfo)}};
    r[s == Schema::k2013 ? u"ETagVersion" : u"Version"] = i32(internal);
    if (!v2003) {
      r[u"Level"] = TinyInt(1);
      r[u"IsCurrentVersion"] = Bit(true);
    }
    if (s >= Schema::k2010) r[u"InternalVersion"] = i32(internal);
    // In 2003 the content lies in the document's own row; the later schemas get stream rows
    // further down.
    if (v2003 && !doc.folder) r[u"Content"] = doc.content;
    if (!doc.setupPath.empty()) r[u"SetupPath"] = Text(doc.setupPath);
    // Older versions, then the streams.
    int64_t bsn = 1;
    // Writes one version's content for 2013 as one or more pieces, each a DocStreams row and a
    // DocsToStreams row joined by the BSN. The counter is captured by reference and runs on over
    // all versions of the document, so no two pieces share a number.
    auto stream13 = [&](const Bytes& content, uint32_t parts, int32_t histVersion, bool current = false) {
      // Rounded up, so the last piece takes what is left: 10 bytes in 4 parts give 3, 3, 3 and 1.
      // A part count of 0 is treated as one piece.
      const size_t each = parts ? (content.size() + parts - 1) / parts : content.size();
      for (uint32_t p = 0; p < std::max<uint32_t>(parts, 1); ++p) {
        // The start is held to the content's end, because rounding up can use the bytes before the
        // parts run out. With 5 bytes in 4 parts of 2, the last piece would start at 6; it starts
        // at 5 instead and is empty.
        const size_t from = std::min(content.size(), size_t(p) * each);
        Bytes part(content.begin() + ptrdiff_t(from), content.begin() + ptrdiff_t(std::min(content.size(), from + each)));
        // Each piece of the current version gets a header and a trailer of its own, and the Size
        // below counts them. Older versions stay unframed.
        if (current && doc.framedStreams) {
          Bytes framed = StreamHeader();
          framed.insert(framed.end(), part.begin(), part.end());
          const Bytes trailer = StreamTrailer();
          framed.insert(framed.end(), trailer.begin(), trailer.end());
          part = std::move(framed);
        }
        Fields sr = {{u"SiteId", g(doc.siteId)},
                     {u"DocId", g(doc.id)},
                     {u"BSN", BigInt(bsn)},
                     {u"Size", i32(int32_t(part.size()))},
                     {u"Content", part}};
        if (current && !doc.rbsId.empty()) sr[u"RbsId"] = doc.rbsId;
        Add(u"DocStreams", sr);
        Add(u"DocsToStreams", {{u"SiteId", g(doc.siteId)},
                               {u"DocId", g(doc.id)},
                               {u"Level", TinyInt(1)},
                               {u"HistVersion", i32(histVersion)},
                               {u"Partition", TinyInt(uint8_t(p))},
                               {u"BSN", BigInt(bsn)},
                               {u"StreamId", BigInt(int64_t(p) + 1)}});
        ++bsn;
      }
    };
    for (size_t i = 0; i < doc.versions.size(); ++i) {
      const DocumentVersion& v = doc.versions[i];
      Fields vr = {{u"SiteId", g(doc.siteId)},
                                            {u"Id", g(doc.id)},
                                            {u"UIVersion", i32(v.uiVersion)},
                                            {u"Size", i32(int32_t(v.content.size()))},
                                            {u"TimeCreated", created},
                                            {u"DocFlags", i32(kHasStream)},
                                            {u"MetaInfoSize", i32(0)}};
      if (!v.comment.empty()) vr[u"CheckinComment"] = Text(v.comment);
      // The position in the list is the version number, so the description must give older
      // versions oldest first.
      vr[s == Schema::k2013 ? u"ETagVersion" : u"Version"] = i32(int32_t(i) + 1);
      if (!v2003) vr[u"Level"] = TinyInt(1);
      if (s >= Schema::k2010) vr[u"InternalVersion"] = i32(int32_t(i) + 1);
      // Up to 2007 an older version's content stays in its DocVersions row. For 2010 it goes to
      // AllDocStreams under the same internal version, and for 2013 through stream13 under its UI
      // version.
      if (s <= Schema::k2007) vr[u"Content"] = v.content;
      Add(u"DocVersions", vr);
      if (s == Schema::k2010) {
        Add(u"AllDocStreams", {{u"Id", g(doc.id)},
                               {u"InternalVersion", i32(int32_t(i) + 1)},
                               {u"SiteId", g(doc.siteId)},
                               {u"Size", i32(int32_t(v.content.size()))},
                               {u"Content", v.content}});
      }
      if (s == Schema::k2013) stream13(v.content, 1, v.uiVersion);
    }
    // Folders and empty documents have no stream. With streamRowMissing the stream row is withheld
    // after 2003, while the Docs row still carries the kHasStream flag and the size.
    if (!doc.folder && !doc.content.empty() && !(doc.streamRowMissing && !v2003)) {
      if (s == Schema::k2007) {
        Add(u"AllDocStreams", {{u"Id", g(doc.id)},
                               {u"Level", TinyInt(1)},
                               {u"SiteId", g(doc.siteId)},
                               {u"Size", i32(int32_t(doc.content.size()))},
                               {u"Content", doc.content}});
      } else if (s == Schema::k2010) {
        Fields sr = {{u"Id", g(doc.id)},
                     {u"InternalVersion", i32(internal)},
                     {u"SiteId", g(doc.siteId)},
                     {u"Size", i32(int32_t(doc.content.size()))},
                     {u"Content", doc.content}};
        if (!doc.rbsId.empty()) sr[u"RbsId"] = doc.rbsId;
        Add(u"AllDocStreams", sr);
      } else if (s == Schema::k2013) {
        // History version 0 marks the current content; older versions pass their UI version.
        stream13(doc.content, doc.streams, 0, true);
      }
    }
    if (s == Schema::k2013) {
      // The next free number is known only after all streams are written, which is why the Docs
      // row is added last.
      r[u"NextBSN"] = BigInt(bsn);
      r[u"StreamSchema"] = TinyInt(1);
    }
    Add(u"Docs", r);
  }
  for (const Item& it : d.items) {
    // The columns common to all rows of an item: its older versions, its current row and its
    // further rows. Callers then lay their own columns over these defaults.
    auto row = [&](int32_t uiVersion, bool current) -> Fields {
      Fields r = {{u"tp_ListId", g(it.listId)},
                                           {u"tp_ID", i32(it.id)},
                                           {u"tp_Version", i32(1)},
                                           {u"tp_SiteId", g(it.siteId)},
                                           {u"tp_GUID", g(it.guid)},
                                           {u"tp_Author", i32(it.author)},
                                           {u"tp_Editor", i32(it.editor)},
                                           {u"tp_Modified", created},
                                           {u"tp_Created", created},
                                           {u"tp_HasAttachment", Bit(it.hasAttachment)},
                                           {u"tp_ModerationStatus", i32(0)},
                                           {u"tp_IsCurrent", Bit(current)},
                                           {u"tp_ItemOrder", Float64(100.0 * it.id)}};
      if (!v2003) {
        r[u"tp_RowOrdinal"] = TinyInt(0);
        r[u"tp_Level"] = TinyInt(1);
        r[u"tp_IsCurrentVersion"] = Bit(current);
        r[u"tp_UIVersion"] = i32(uiVersion);
        r[u"tp_DirName"] = Text(it.dirName);
        r[u"tp_LeafName"] = Text(it.leafName);
        r[u"tp_ContentType"] = Text(it.contentType);
        r[u"tp_ContentTypeId"] = it.contentTypeId;
        if (!it.threadIndex.empty()) r[u"tp_ThreadIndex"] = it.threadIndex;
        if (!it.docId.IsNull()) r[u"tp_DocId"] = g(it.docId);
        if (s >= Schema::k2010 && !it.parentId.IsNull()) r[u"tp_ParentId"] = g(it.parentId);
      }
      return r;
    };
    for (int32_t older : it.olderVersions) {
      Fields r = row(older, false);
      // Older versions carry the same column values as the current row and differ in their UI
      // version and in the current flags.
      for (const auto& [k, v] : it.columns) r[k] = v;
      Add(u"UserData", r);
    }
    Fields r = row(it.uiVersion, true);
    for (const auto& [k, v] : it.columns) r[k] = v;
    Add(u"UserData", r);
    // The further rows depend on tp_RowOrdinal, which is set only for the schemas after 2003.
    if (v2003) continue;
    for (size_t n = 0; n < it.furtherRows.size(); ++n) {
      Fields further = row(it.uiVersion, true);
      // The main row has ordinal 0, so further rows count from 1. They hold only their own columns
      // over the defaults, not the item's main columns, and the one-byte ordinal allows up to 255
      // of them.
      further[u"tp_RowOrdinal"] = TinyInt(uint8_t(n + 1));
      for (const auto& [k, v] : it.furtherRows[n]) further[k] = v;
      Add(u"UserData", further);
    }
  }
  for (const User& u : d.users) {
    Add(u"UserInfo", {{u"tp_SiteID", g(u.siteId)},
                      {u"tp_ID", i32(u.id)},
                      {u"tp_GUID", g(NumberedGuid(uint32_t(u.id), 0x5553))},
                      {u"tp_Deleted", i32(0)},
                      {u"tp_DomainGroup", Bit(false)},
                      {u"tp_SiteAdmin", Bit(u.siteAdmin)},
                      {u"tp_SystemID", Bytes{0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, uint8_t(u.id)}},
                      {u"tp_Login", txt(u.login)},
                      {u"tp_Title", txt(u.title)},
                      {u"tp_Email", txt(u.email)}});
  }
  for (const Group& gr : d.groups) {
    // The 2003 schema keeps groups in tables of other names and with differently spelt columns, so
    // the two branches cannot share their rows.
    if (v2003) {
      Add(u"SiteGroups", {{u"SiteID", g(gr.siteId)}, {u"ID", i32(gr.id)}, {u"Owner", i32(gr.owner)},
                          {u"Title", txt(gr.title)}});
      for (int32_t m : gr.members)
        Add(u"SiteGroupMembership", {{u"SiteID", g(gr.siteId)}, {u"GroupID", i32(gr.id)}, {u"MemberID", i32(m)}});
    } else {
      Add(u"Groups", {{u"SiteId", g(gr.siteId)}, {u"ID", i32(gr.id)}, {u"Owner", i32(gr.owner)},
                      {u"OwnerIsUser", Bit(true)}, {u"Flags", i32(0)}, {u"Title", txt(gr.title)}});
      for (int32_t m : gr.members)
        Add(u"GroupMembership", {{u"SiteId", g(gr.siteId)}, {u"GroupId", i32(gr.id)}, {u"MemberId", i32(m)}});
    }
  }
  // From here on the rows follow the description directly. A table that the schema lacks makes Add
  // throw, so a description must give only the kinds of object its schema has.
  for (const Role& r : d.roles) {
    Add(u"Roles", {{u"SiteId", g(r.siteId)}, {u"WebId", g(r.webId)}, {u"RoleId", i32(r.id)},
                   {u"PermMask", BigInt(r.permMask)}, {u"PermMaskDeny", BigInt(0)}, {u"Type", TinyInt(0)},
                   {u"WebGroupId", i32(0)}, {u"Title", txt(r.title)}});
  }
  for (const Scope& sc : d.scopes) {
    Add(u"Perms", {{u"SiteId", g(sc.siteId)}, {u"ScopeId", g(sc.scopeId)}, {u"RoleDefWebId", g(sc.roleDefWebId)},
                   {u"WebId", g(sc.webId)}, {u"AnonymousPermMask", BigInt(0)}, {u"ScopeUrl", txt(sc.url)},
                   {u"ACL", lobOrNull(sc.acl)}});
  }
  for (const Assignment& a : d.assignments) {
    Add(u"RoleAssignment", {{u"SiteId", g(a.siteId)}, {u"ScopeId", g(a.scopeId)}, {u"RoleId", i32(a.roleId)},
                            {u"PrincipalId", i32(a.principalId)}});
  }
  for (const WebGroup& wg : d.webGroups) {
    Add(u"WebGroups", {{u"SiteID", g(wg.siteId)}, {u"WebID", g(wg.webId)}, {u"ID", i32(wg.id)},
                       {u"Type", TinyInt(0)}, {u"Title", txt(wg.title)}});
    for (int32_t m : wg.members)
      Add(u"WebGroupMembership", {{u"WebID", g(wg.webId)}, {u"GroupID", i32(wg.id)}, {u"MemberID", i32(m)}});
  }
  for (const Category& c : d.categories) {
    Add(u"CatDef", {{u"CatID", g(c.id)}, {u"ParentID", g(c.parentId)}, {u"InheritSecurity", Bit(false)},
                    {u"CatName", txt(c.name)}});
    // Each permission id links three tables: the category's path, its joint row and the portal
    // permission itself.
    for (int32_t p : c.perms) {
      Add(u"CatPath", {{u"CatID", g(c.id)}, {u"PermID", i32(p)}});
      Add(u"CatJoint", {{u"CatID", g(c.id)}, {u"PermID", i32(p)}});
      Add(u"PortalPerm", {{u"PermID", i32(p)}, {u"UserGroupID", i32(1)}, {u"PortalMask", i32(-1)},
                          {u"MemberIsUser", i32(1)}, {u"DomainGroup", i32(0)}});
    }
  }
  // Raw rows come last and pass through Add like the others, so their table and column names are
  // checked too. The lookup relationships of the Expander arrive this way.
  for (const Row& r : d.rows) {
    Fields f{};
    for (const auto& [k, v] : r.values) f.v.emplace_back(k, v);
    Add(r.table, f);
  }
}

// Makes the database file from the sorted rows. Without keepRows the rows are moved into the image
// to avoid a second copy of large contents, so a later Build would give empty tables. SqlAnswers
// and CatalogMemento still work then, as they use only the table names and the file.
Bytes ContentImage::Build(bool keepRows) {
  CatalogImage img;
  for (const std::u16string& name : TableNames(d_.schema)) {
    const std::u16string stored = Stored(name);
    if (d_.leftOut.count(name) || d_.leftOut.count(stored)) continue;
    CatalogImage::TableDef& t = img.Table(stored);
    for (const ColumnDef& c : TableColumns(d_.schema, name)) t.Add(CatalogColumn(c, d_.schema));
    if (keepRows) {
      for (const auto& row : rows_.at(name)) t.Row(row);
    } else {
      for (auto& row : rows_.at(name)) t.Row(std::move(row));
      rows_.at(name).clear();
    }
  }
  return img.Build(FileVersion(d_.schema));
}

// ---- what a backup asks, and the catalog memento ---------------------------------------------------

std::string ContentImage::SqlAnswers(const Bytes& file) const {
  struct FilePages : image::PageSource {
    const Bytes* bytes;
    int32_t ReadPage(uint16_t f, uint32_t page, const uint8_t** data) override {
      // The image is one file with id 1. The page after the requested one must start no later than
      // the end of the bytes, so a partial last page is refused. The pointer given out leads into
      // the caller's bytes, which must outlive the catalogue reader.
      if (f != 1 || (size_t{page} + 1) * kPageBytes > bytes->size()) return status::kImagePageFailure;
      *data = bytes->data() + size_t{page} * kPageBytes;
      return status::kOk;
    }
  } pages;
  pages.bytes = &file;
  image::SystemCatalog catalog(&pages);
  std::vector<image::CatalogTable> listed;
  // If the catalogue cannot be opened, the list stays empty and the script answers only the
  // version and site queries.
  if (catalog.Open() == status::kOk) catalog.ListUserTables(&listed);

  SqlScript s;
  const bool v2003 = d_.schema == Schema::k2003;
  // CatalogMemento writes the same database id into its site entries, so the two literals have to
  // change together.
  const wstr databaseId = u"{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";
  if (v2003) {
    s.Statement().Match("from SystemVersion").Result({"Version:nvarchar", "Other:int"}).Row({VersionText(d_.schema), 1});
  } else {
    s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({VersionText(d_.schema)});
  }
  auto& sites = s.Statement().Match("from siteMap where DatabaseId = ?").Result(
      {"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar", "HostHeaderIsSiteName:bit"});
  for (const Site& site : d_.sites) sites.Row({ApplicationId(site), guid::ToText(site.id), site.urlPath, databaseId, 0});
  for (const image::CatalogTable& t : listed) {
    std::u16string schemaName = t.name;
    // The file lists a table under its stored name, while columns and keys are looked up under the
    // schema's name, so a renamed table is mapped back. A table unknown to the schema yields no
    // columns and is skipped, which also means FindTable below finds its entry.
    if (!rows_.count(schemaName)) schemaName = OtherTableName(t.name);
    const std::vector<ColumnDef> cols = TableColumns(d_.schema, schemaName);
    if (cols.empty()) continue;
    const std::string named = "name = '" + text::ToUtf8(t.name) + "'";
    // Columns: in-row offsets as the builder places them.
    auto& c = s.Statement().Match("is_sparse").Match(named).Result(
        {"colid:smallint", "name:nvarchar", "colorder:smallint", "xoffset:smallint", "status:tinyint", "type:tinyint",
         "isNullable:int", "length:smallint", "offset:smallint", "xtype:tinyint", "iscomputed:int", "is_sparse:bit"});
    // Fixed columns start at 4, after the row's two status bytes and its two-byte fixed length.
    // Starting with 8 bits used makes the first bit column open a byte. The columns int, bit, bit,
    // int get offsets 4, 8, 8 and 9, and a ninth bit would open another byte.
    int fixedAt = 4, variable = 0, bitByte = -1, bits = 8;
    for (size_t i = 0; i < cols.size(); ++i) {
      const CatalogImage::Column col = CatalogColumn(cols[i], d_.schema);
      int off = 0;
      if (col.sparse) {
        // A sparse column has no place of its own in the row, so it takes offset 0 and does not
        // advance the count of variable columns. Variable columns are numbered -1, -2 and so on.
        off = 0;
      } else if (col.variable) {
        off = -(++variable);
      } else if (col.xtype == sqltype::kBit) {
        if (bits == 8) {
          bitByte = fixedAt++;
          bits = 0;
        }
        ++bits;
        off = bitByte;
      } else {
        off = fixedAt;
        fixedAt += col.length;
      }
      const int length = col.length == 0xFFFF ? -1 : col.length;
      c.Row({int(i + 1), col.name, int(i + 1), off, 8, OldType(col.xtype), 1, length, off, int(col.xtype), 0,
             col.sparse ? 1 : 0});
    }
    // A page address as a six-byte literal, the page number in four bytes and the file id in two,
    // both lowest byte first: page 80 of file 1 is 0x500000000100. The second number's "0x" is cut
    // off.
    auto page = [](uint32_t p, uint16_t f) { return Cell::Bare(HexText(Le(p, 4)) + HexText(Le(f, 2)).substr(2)); };
    s.Statement().Match("COUNT(*)").Match(named).Result({"n:int"}).Row({t.firstIamPage ? 1 : 0});
    auto& ix = s.Statement().Match("select FirstIAM, first, root").Match(named).Result(
        {"FirstIAM:varbinary", "first:varbinary", "root:varbinary", "indid:smallint", "dpages:int", "groupid:smallint",
         "keys:varbinary", "keycnt:smallint"});
    const SchemaTable* st = FindTable(d_.schema, schemaName);
    // A table without an IAM page has no index row, in line with the count of 0 answered above.
    if (t.firstIamPage) {
      ix.Row({page(t.firstIamPage, t.firstIamFile), page(t.firstPage, t.firstFile), page(t.rootPage, t.rootFile), 1,
              1, 1, nullptr, int(st->keyColumns)});
    }
    auto& keys = s.Statement().Match("from sysindexkeys").Match(named).Result(
        {"id:int", "indid:smallint", "colid:smallint", "keyno:smallint"});
    for (int k = 1; k <= int(st->keyColumns) && k <= int(cols.size()); ++k) keys.Row({int(t.objectId), 1, k, k});
  }
  return s.Text();
}

// Writes a memento with the client's own code, its queries answered from the script for this file.
// The memento goes to the scripted connection's directory and is read back into out; out is
// untouched when an earlier step fails.
int32_t ContentImage::CatalogMemento(const Bytes& file, Bytes* out) const {
  using namespace sqlclient;
  ScriptedOdbc odbc;
  odbc.UseText(SqlAnswers(file));
  const std::string path = odbc.Dir() + "/catalog.mem";
  const std::vector<std::u16string> tables = Tables();
  int32_t st = status::kOk;
  {
    // Lives in a block of its own so that its destructor has run before the file is read back
    // below.
    memento m(nullptr);
    RegisterCatalogTokens(m);
    const wstr p16 = text::FromUtf8(path);
    if ((st = m.OpenWrite(p16.c_str(), 0, nullptr)) != status::kOk) return st;
    // One client per table, as a backup writes them; the last one was opened
    // through the configuration database and carries the sites.
    for (size_t i = 0; i < tables.size() && st == status::kOk; ++i) {
      ODBCClient c;
      c.isSps2003 = d_.schema == Schema::k2003 ? 1 : 0;
      if (!SQL_SUCCEEDED(odbc.Connect(c))) return status::kSqlFailure;
      if ((st = c.ReadColumns(tables[i].c_str())) != status::kOk) break;
      if ((st = c.ReadIndexes(tables[i].c_str())) != status::kOk) break;
      if ((st = c.ReadIndexKeys(tables[i].c_str())) != status::kOk) break;
      if (i + 1 == tables.size()) {
        // Set before the sites are inserted and the catalogue is saved, and only on the client of
        // the last table, so the sites are written once.
        c.openedViaConfig = 1;
        for (const Site& site : d_.sites) {
          auto* e = new SiteMapEntry{};
          text::CopyTo(e->applicationId, kIdChars, ApplicationId(site));
          text::CopyTo(e->databaseId, kIdChars, u"{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
          text::CopyTo(e->siteId, kIdChars, guid::ToBareText(site.id));
          e->urlPath = site.urlPath;
          // Leaves only the loop over the sites. The test of st below then skips the save, and the
          // outer loop's condition ends the run.
          if ((st = c.InsertSite(e)) != status::kOk) break;
        }
      }
      if (st == status::kOk) st = c.SaveCatalogToMemento(&m);
    }
    if (st != status::kOk) return st;
    if (d_.schema == Schema::k2013) {
      // The site-collection part a farm backup adds.
      auto put = [&](const std::u16string& xml) {
        uint64_t offset = 0;
        uint32_t written = 0;
        const uint32_t bytes = uint32_t(xml.size() * 2);
        m.PutStrmData(reinterpret_cast<const unsigned char*>(xml.data()), &offset, bytes, &written);
        m.AddEntry(kIdCollectionXmlOffset, offset);
        m.AddEntry(kIdCollectionXmlSize, uint64_t(bytes));
      };
      m.AddEntry(kIdCollectionsStart, uint64_t(0));
      for (const Site& site : d_.sites) {
        // A site without collection XML is passed over whole, its profile XML included.
        if (site.collectionXml.empty()) continue;
        m.AddEntry(kIdCollectionSite, site.urlPath.c_str(), -1);
        put(site.collectionXml);
        if (!site.profileXml.empty()) {
          m.AddEntry(kIdUserProfileStart, uint64_t(0));
          put(site.profileXml);
          m.AddEntry(kIdUserProfileEnd, uint64_t(0));
        }
      }
      m.AddEntry(kIdCollectionsEnd, uint64_t(0));
    }
  }
  *out = ReadFileBytes(path);
  return out->empty() ? status::kGeneralFailure : status::kOk;
}

// Adds a folder document with empty directory and leaf names and no list for the first web. The
// description must already hold a site and a web, and the id is fixed, so one call per description
// keeps document ids distinct.
void AddRootWebRow(Description& d) {
  Document web;
  web.id = NumberedGuid(9, 9);
  web.siteId = d.sites[0].id;
  web.webId = d.webs[0].id;
  web.folder = true;
  d.documents.push_back(web);
}

// Writes the database to path and its memento beside it as "<path>.sps_table_info". The memento is
// made from the finished bytes before anything is written, so a failure there leaves no files. A
// failure on the second file leaves the first in place, and errors in the description come out as
// exceptions, not as a status.
int32_t WriteContentDatabase(const Description& d, const std::string& path) {
  ContentImage img(d);
  const Bytes file = img.Build();
  Bytes mem;
  if (int32_t s = img.CatalogMemento(file, &mem); s != status::kOk) return s;
  for (const auto& [p, bytes] : {std::pair<std::string, const Bytes*>{path, &file}, {path + ".sps_table_info", &mem}}) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    if (!o) return status::kGeneralFailure;
  }
  return status::kOk;
}

}  // namespace testsupport::content
