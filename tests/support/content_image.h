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
};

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
  // Tables left out of the file, and tables written under their other name.
  std::set<std::u16string> leftOut;
  std::set<std::u16string> otherName;
  std::u16string databaseName = u"WSS_Content";
};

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

}  // namespace testsupport::content
