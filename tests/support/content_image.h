#pragma once
// A synthetic SharePoint content database: a description of sites, webs,
// lists, documents, items, users and security, written as a database file
// that the image reader opens through its system catalogue, with the
// catalog memento a backup of it carries.
//
//   content::Description d = content::SampleDescription(content::Schema::k2013);
//   content::ContentImage img(d);
//   Bytes file = img.Build();
//   Bytes mem = img.CatalogMemento(file);   // "<file>.sps_table_info"
//
// Tables and columns are those of support/content_schema.h for the schema.
// Every table of the schema is written, empty unless rows are added; a
// description may leave tables out or give one under its other name
// ("Webs"/"AllWebs", "Sites"/"AllSites", "WebParts"/"AllWebParts").
//
// Content lies where the schema keeps it: in the document row (2003), in
// stream rows by Level (2007) or by InternalVersion (2010), in BSN-numbered
// streams mapped by DocsToStreams (2013). Older versions are version rows.
// Rows are written in clustered-key order; GUIDs in their stored byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/guid.h"
#include "support/catalog_image.h"
#include "support/content_schema.h"

namespace testsupport::content {

using Value = CatalogImage::Value;

// Values in storage form, beside those of catalog_image.h.
Bytes GuidValue(const Guid& g);
Bytes TinyInt(uint8_t v);
Bytes BigInt(int64_t v);
Bytes Bit(bool v);
// "0x" and two upper-case hex digits a byte.
std::string HexText(const Bytes& b);

// A GUID made from a number, for descriptions: {NNNNNNNN-0000-4000-8000-KKKK...}.
Guid NumberedGuid(uint32_t n, uint16_t kind = 0);

// List templates (tp_ServerTemplate) and their base types.
enum ListTemplate : int32_t {
  kCustomList = 100,
  kDocumentLibrary = 101,
  kSurvey = 102,
  kTasks = 107,
  kDiscussionBoard = 108,
  kPictureLibrary = 109,
  kWikiLibrary = 119,
  kTaxonomyHiddenList = 100,  // a custom list by its title "TaxonomyHiddenList"
};

struct Site {
  Guid id;
  std::u16string urlPath;  // "" for the root site, "sites/team"
  Guid rootWebId;
  int32_t owner = 1;
  std::u16string collectionXml;  // 2013: the site collection's XML in the memento
  std::u16string profileXml;     // 2013: its user-profile XML (none when empty)
};

struct Web {
  Guid id, siteId, parentId;  // parentId null for a root web
  std::u16string fullUrl;     // "sites/team/sub"
  std::u16string title;
  int32_t webTemplate = 1;
  Guid scopeId;
};

struct List {
  Guid id, webId, rootFolder;
  std::u16string title;
  int32_t serverTemplate = kCustomList;
  int32_t baseType = 0;
  std::u16string fieldsXml;  // tp_Fields: plain text up to 2007, a compressed field blob after
  Guid scopeId;
  int64_t flags = 0;  // tp_Flags (0x80: the list keeps versions)
  // tp_MaxRowOrdinal (newer schemas): at least this, and at least the most
  // further rows of any of its items; NULL when both are 0.
  int32_t maxRowOrdinal = 0;
  Guid templateId{};  // tp_Template; NULL when null
  // A document template: ExpandObjects adds "<list>/Forms/template.dotx"
  // with this SetupPath and makes its id templateId. None when empty.
  std::u16string templateSetupPath{};
};

struct DocumentVersion {
  int32_t uiVersion;  // 512 = 1.0
  Bytes content;
  std::u16string comment;
};

struct Document {
  Guid id, siteId, webId, listId;  // listId null for a document outside any list
  std::u16string dirName, leafName;
  bool folder = false;
  int32_t doclibRowId = 0;  // the item of its list (0: none)
  int32_t uiVersion = 512;
  Bytes content;                          // the current version's content
  std::vector<DocumentVersion> versions;  // older versions
  // 2013: the number of BSN streams the current content is split into.
  uint32_t streams = 1;
  Bytes metaInfo;
  // "Type" other than a file's 0 or a folder's 1 (2: a web's own row, 4).
  uint8_t type = 0;
  std::u16string setupPath{};  // SetupPath (a ghosted document or a template)
  // The current content's stream row's RbsId (2010, 2013). On 2013 a
  // content of 7,900 to 8,000 bytes with an RbsId of 200 bytes makes the
  // row too long, so the content moves to a row-overflow record.
  Bytes rbsId{};
  // 2013: each BSN stream of the current content holds a 77-byte stream
  // header (kStreamHeaderBytes), its piece of the content and a 52-byte
  // trailer (kStreamTrailerBytes), as the streams of a file-system target;
  // the stream row's Size counts them, the document's Size does not.
  bool framedStreams = false;
  // Newer schemas: DocFlags says the document has a stream, but no stream
  // row of the current content is written.
  bool streamRowMissing = false;
};

// The frame of a BSN stream of Document::framedStreams: the header's and
// the trailer's bytes (fixed patterns: StreamHeader(), StreamTrailer()).
inline constexpr size_t kStreamHeaderBytes = 77;
inline constexpr size_t kStreamTrailerBytes = 52;
Bytes StreamHeader();
Bytes StreamTrailer();

struct Item {
  Guid listId, siteId, guid;
  int32_t id = 1;
  int32_t uiVersion = 512;
  int32_t author = 1, editor = 1;
  std::u16string dirName, leafName;  // the item's folder path and name (newer schemas)
  bool hasAttachment = false;
  Bytes threadIndex;  // discussion replies
  // User columns by name ("nvarchar1", "int1", "ntext2", ...).
  std::map<std::u16string, Value> columns;
  std::vector<int32_t> olderVersions;  // UI versions of older item versions
  // Newer schemas: the current version's further rows, with tp_RowOrdinal
  // 1, 2, ... and the item's list, id, GUID and version; each with its own
  // user columns. The list's tp_MaxRowOrdinal follows (List::maxRowOrdinal).
  std::vector<std::map<std::u16string, Value>> furtherRows{};
  Guid docId{};     // tp_DocId (newer schemas): its document row; NULL when null
  Guid parentId{};  // tp_ParentId (2010, 2013): its folder's document row; NULL when null
  std::u16string contentType = u"Item";  // tp_ContentType (newer schemas)
  Bytes contentTypeId = {0x01};          // tp_ContentTypeId (newer schemas)
};

struct User {
  Guid siteId;
  int32_t id;
  std::u16string login, title, email;
  bool siteAdmin = false;
};

struct Group {
  Guid siteId;
  int32_t id;
  std::u16string title;
  int32_t owner = 1;
  std::vector<int32_t> members;
};

// Newer schemas: role definitions, permission scopes and assignments;
// 2003: site groups are Groups, web groups come from webGroups.
struct Role {
  Guid siteId, webId;
  int32_t id;
  std::u16string title;
  int64_t permMask;
};
struct Scope {
  Guid siteId, scopeId, roleDefWebId, webId;
  std::u16string url;
  Bytes acl;
};
struct Assignment {
  Guid siteId, scopeId;
  int32_t roleId, principalId;
};
struct WebGroup {
  Guid siteId, webId;
  int32_t id;
  std::u16string title;
  std::vector<int32_t> members;
};
struct Category {  // 2003 portal categories
  Guid id, parentId;
  std::u16string name;
  std::vector<int32_t> perms;
};

// ---- objects that stand for several documents, items and rows ----------------------------------
// Each is written out by ExpandObjects (below) as plain documents, items
// and rows before the image is built; every new document and item gets an
// id NumberedGuid(n, kObjectGuidKind) with n counting from 1 in the order
// listed here. The list of each (by listId) must be in Description::lists
// with its root folder document, whose path ("<DirName>/<LeafName>") is the
// list's path below. Folders an object needs ("Attachments", a picture's
// folder, "_t", ...) are added as folder documents of the list unless a
// document of that path is there already. Unknown lists or items throw
// std::invalid_argument.
inline constexpr uint16_t kObjectGuidKind = 0x4F42;

// A document attached to an item of a list: "<list>/Attachments/<itemId>/
// <leafName>" (ListId the list's, no DoclibRowId), with the folders
// "<list>/Attachments" and "<list>/Attachments/<itemId>"; the item's
// tp_HasAttachment is set. The item may be one of discussions.
struct Attachment {
  Guid listId;
  int32_t itemId = 0;
  std::u16string leafName;
  Bytes content;
};

// A discussion topic with its replies, in a discussion board (template
// 108).
// - The topic: item `id` with nvarchar1 `subject`, content type
//   "Discussion" (0x012002), a 22-byte tp_ThreadIndex (DiscussionThreadIndex)
//   and, on the newer schemas, its thread folder "<list>/<subject>" (a
//   folder document, DoclibRowId `id`; the item's tp_DirName "<list>",
//   tp_LeafName `subject`, tp_DocId the folder, tp_ParentId the list's root
//   folder).
// - A reply: item `id` with ntext1 `body`, nvarchar1 "RE: <subject>",
//   content type "Message" (0x0107) and tp_ThreadIndex the topic's plus 5
//   bytes (27 in all); on the newer schemas its document "<id>_.000" in the
//   thread folder (DoclibRowId `id`; the item's tp_DirName the thread
//   folder, tp_LeafName "<id>_.000", tp_DocId the document, tp_ParentId the
//   thread folder).
// On 2003 only the items are written (no tp_Ordering: the 2003 item table
// holds it as varbinary here).
struct DiscussionReply {
  int32_t id = 0;
  std::u16string body;
};
struct Discussion {
  Guid listId;
  int32_t id = 0;
  std::u16string subject;
  std::vector<DiscussionReply> replies;
};
// The topic's thread index; a reply's adds 0x00 0x00 0x00 0x00 and its id's low byte.
Bytes DiscussionThreadIndex(int32_t topicId);

// A page of a wiki library (template 119, or any list): the document
// "<list>[/<folder>]/<leafName>" (DoclibRowId `id`, its content and
// MetaInfo) and its item `id` (tp_DirName the page's folder, tp_LeafName
// the leaf, tp_DocId the page, tp_ParentId the list's root folder, content
// type "Wiki Page" (0x010108), with `columns`).
struct WikiPage {
  Guid listId;
  int32_t id = 0;
  std::u16string folder;  // below the list, "" for its root; "A/B" makes both folders
  std::u16string leafName;
  Bytes content, metaInfo;
  std::map<std::u16string, Value> columns;
};

// A picture of a picture library (template 109): the document
// "<list>[/<folder>]/<leafName>" (DoclibRowId `id`) and its item, and its
// renditions "<folder>/_t/<name>" and "<folder>/_w/<name>" where <name> is
// the leaf's part before its last '.', '_', the extension and ".jpg"
// ("photo.png": "photo_png.jpg"). A rendition whose content is nullopt is
// left out; a leaf without '.' has none.
struct Picture {
  Guid listId;
  int32_t id = 0;
  std::u16string folder;
  std::u16string leafName;
  Bytes content;
  std::optional<Bytes> thumbnail, webRendition;
};
// The rendition name of a leaf ("" for a leaf without '.').
std::u16string RenditionName(std::u16string_view leaf);

// A lookup column of a list (2010, 2013; elsewhere nothing is written): its
// AllLookupRelationships row (the list's site and web). The lookup values
// are the items' "int1" ... columns (Item::columns).
struct LookupRelationship {
  Guid listId, fieldId, lookupListId;
  uint8_t deleteBehavior = 0;
};

// The own document row of a web: DirName its parent path, LeafName its
// last URL segment ("" and "" for a root web), "Type" `type` (2 a web, 4),
// no list.
struct WebContainer {
  Guid webId;
  uint8_t type = 2;
};

// A row of any table, columns by name; the others are NULL.
struct Row {
  std::u16string table;
  std::map<std::u16string, Value> values;
};

struct Description {
  Schema schema = Schema::k2013;
  std::vector<Site> sites;
  std::vector<Web> webs;
  std::vector<List> lists;
  std::vector<Document> documents;
  std::vector<Item> items;
  std::vector<User> users;
  std::vector<Group> groups;
  std::vector<Role> roles;
  std::vector<Scope> scopes;
  std::vector<Assignment> assignments;
  std::vector<WebGroup> webGroups;
  std::vector<Category> categories;
  std::vector<Row> rows;  // further rows, added as they stand
  // Objects written out by ExpandObjects (above).
  std::vector<Attachment> attachments;
  std::vector<Discussion> discussions;
  std::vector<WikiPage> wikiPages;
  std::vector<Picture> pictures;
  std::vector<LookupRelationship> lookups;
  std::vector<WebContainer> containers;
  // Tables left out of the file, and tables written under their other name.
  std::set<std::u16string> leftOut;
  std::set<std::u16string> otherName;
  std::u16string databaseName = u"WSS_Content";
};

// The schema's name in test names: "Sps2003", "Sps2007", "Sps2010", "Sps2013".
const char* SchemaTestName(Schema s);
// The file version of a schema's database (611 for 2003, 655 after).
uint16_t FileVersion(Schema s);
// The version text the server answers ("6.0.2.8165", "12.0.0.6421", ...).
const char16_t* VersionText(Schema s);
// The other name of a table, or empty.
std::u16string OtherTableName(std::u16string_view table);
// The columns of a table in a schema, in stored order (user columns
// included); empty when the schema has no such table.
struct ColumnDef {
  std::u16string name;
  Kind kind;
  uint16_t size;
  bool sparse;
};
std::vector<ColumnDef> TableColumns(Schema s, std::u16string_view table);
std::vector<std::u16string> TableNames(Schema s);

// A description of every kind of object: a root site and a team site, a
// sub-web, document, picture (with "_t"/"_w" renditions) and wiki
// libraries, tasks, a custom list, a survey, a discussion board with
// replies, a TaxonomyHiddenList, folders, documents with older versions, a
// 3 MB document, a 20,000-byte tp_Fields, a 2013 document over three BSN
// streams, items with user columns and an attachment, users, groups and
// permissions.
Description SampleDescription(Schema s);

// N documents in F folders of one library, M items of one list, V older
// versions of every document.
Description GeneratedDescription(Schema s, uint32_t documents, uint32_t folders, uint32_t items, uint32_t versions);

// The description with its objects (attachments, discussions, wiki pages,
// pictures, lookups, containers, lists' templateSetupPath) written out as the documents, items and
// rows they stand for, and those vectors emptied; ContentImage builds this.
Description ExpandObjects(const Description& d);

// SampleDescription and the objects that the browse open and read assemble
// (see ObjectSampleDescription in content_samples.cpp for the names):
// New list items have, on the newer schemas, their document rows "<id>_.000"
// (DoclibRowId the id) with tp_DocId and tp_ParentId set, so that the browse
// lists them.
// - "Issues" (custom list): item 1 with the attachments "a.txt" (300 bytes)
//   and "b.bin" (5,000 bytes); item 2 without.
// - "Team Discussion" (108): topic 1 "Plans" with replies 2 and 3; reply 2
//   has the attachments "r1.txt" and "r2.txt".
// - "Site Pages" (119): "Home.aspx" at its root and "Guides/How To.aspx",
//   items 1 and 2, with content and MetaInfo.
// - "Lib" (109): in "Lib/Sub" "photo.png" (item 1, both renditions),
//   "nothumb.png" (item 2, only "_w") and "README" (item 3, none).
// - "Ledger" (101, tp_MaxRowOrdinal 1): "ledger.xlsx" whose item 1 has one
//   further row; "Shared Documents" keeps a maximum of 0 and gets
//   "orphan.txt" whose item (DoclibRowId 40) is missing, and the document
//   template "Forms/template.dotx" (SetupPath "DocumentTemplates\template.dotx").
// - "Projects" (custom list): the list folder "Phase 1" (DoclibRowId 1,
//   item 1 of content type "Folder" 0x0120) holding item 2.
// - 2010 and 2013: "Targets" (custom) with items 4465 and 70001; "Orders"
//   (custom) item 5 with "int1" 70001 and "int2" 4465, item 8 with "int1"
//   0 and "int2" 70001; the lookup Orders -> Targets.
// - Large content in "Shared Documents": "large.bin" (5,000,000 bytes: a
//   large value with internal records), on 2010 "linked.txt" (RbsId set),
//   on 2013 "overflow.bin" (8,000 bytes in a row-overflow record),
//   "framed.bin" (871 bytes in one framed stream of 1,000) and
//   "framed3.bin" (3,000 bytes over three framed streams), and on the newer
//   schemas "lost.txt" (1,000 bytes, no stream row).
// - "Empty" (custom list) without items.
// - The own rows of the team web (type 2) and of its sub-web (type 4).
Description ObjectSampleDescription(Schema s);

class ContentImage {
 public:
  explicit ContentImage(const Description& d);
  // The database file; without keepRows the rows move into it (Rows() is
  // empty after), which keeps a large image's memory to one copy.
  Bytes Build(bool keepRows = true);
  // The rows of each table as written (before being placed on pages).
  const std::map<std::u16string, std::vector<std::vector<Value>>>& Rows() const { return rows_; }
  // The catalog memento of the built file, as "<file>.sps_table_info" holds
  // it: written with SaveCatalogToMemento from the answers of SqlAnswers
  // (one client per table), then on 2013 the site-collection XML. 0 or a
  // status.
  int32_t CatalogMemento(const Bytes& file, Bytes* out) const;
  // The scripted SQL answers a backup gets about the built file: version,
  // sites and per table its columns, index pages and key (the script format
  // of the scripted driver).
  std::string SqlAnswers(const Bytes& file) const;
  // The table names the file holds.
  std::vector<std::u16string> Tables() const;

 private:
  void Fill(const Description& d);
  struct Fields;
  void Add(std::u16string_view table, const Fields& values);
  std::u16string Stored(std::u16string_view table) const;

  Description d_;
  std::map<std::u16string, std::vector<std::vector<Value>>> rows_;  // by schema name
  struct Columns {
    std::vector<ColumnDef> defs;
    std::map<std::u16string, size_t, std::less<>> index;
  };
  std::map<std::u16string, Columns> columns_;
};

// Writes a database file and its catalog memento beside it; 0 or a status.
int32_t WriteContentDatabase(const Description& d, const std::string& path);

// Adds the first web's own row (a folder row of no list), through which the
// browse's tree reaches the sites.
void AddRootWebRow(Description& d);

}  // namespace testsupport::content
