// Writes the demo's content database: a small SharePoint 2013 content
// database made by the content-image builder, the catalog memento a backup
// of it carries beside it, and the scripted SQL answers of the demo farm.
//
//   cmake --build build --target make_demo_content && build/bin/make_demo_content demo
//
// writes DEMO/sql/Portal_SITE.mdf, DEMO/sql/Portal_SITE.mdf.sps_table_info and
// DEMO/catalog.sql. The output depends on nothing but this program.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/wtext.h"
#include "support/content_image.h"

namespace {

using namespace testsupport;
using namespace testsupport::content;

// The root site collection (URL path "", which the site list carries as it
// stands) with its root web, shaped as a content database holds them: the
// web's URL "" and its own folder row (DirName and LeafName ""); in the web
// a document library with a folder, two documents (one with an older
// version) and a list of two items.
Description DemoDescription() {
  Description d;
  d.schema = Schema::k2013;
  d.databaseName = u"Portal_SITE";
  const Guid site = NumberedGuid(1, 1), web = NumberedGuid(1, 2), scope = NumberedGuid(1, 6);
  d.sites = {{site, u"", web, 1, u"<SiteCollection Url=\"/\"/>", {}}};
  d.webs = {{web, site, {}, u"", u"Portal", 1, scope}};
  const Guid docs = NumberedGuid(1, 3), docsRoot = NumberedGuid(1, 7);
  const Guid news = NumberedGuid(2, 3), newsRoot = NumberedGuid(2, 7);
  d.lists = {{docs, web, docsRoot, u"Shared Documents", kDocumentLibrary, 1, u"<Fields><Field Name=\"Title\"/></Fields>", scope},
             {news, web, newsRoot, u"News", kCustomList, 0, u"<Fields><Field Name=\"Title\"/></Fields>", scope}};
  auto text = [](const char* s) {
    std::string t(s);
    return Bytes(t.begin(), t.end());
  };
  auto doc = [&](uint32_t n, const Guid& list, const std::u16string& dir, const std::u16string& leaf, Bytes content,
                 int32_t row, bool folder) {
    Document x;
    x.id = folder && n > 100 ? NumberedGuid(n - 100, 7) : NumberedGuid(n, 4);
    x.siteId = site;
    x.webId = web;
    x.listId = list;
    x.dirName = dir;
    x.leafName = leaf;
    x.folder = folder;
    x.doclibRowId = row;
    x.content = std::move(content);
    d.documents.push_back(std::move(x));
    return &d.documents.back();
  };
  doc(4, Guid{}, u"", u"", {}, 0, true);  // the root web's own folder row, in no list
  doc(101, docs, u"", u"Shared Documents", {}, 0, true);
  doc(102, news, u"Lists", u"News", {}, 0, true);
  doc(1, docs, u"Shared Documents", u"Reports", {}, 1, true);
  Document* plan = doc(2, docs, u"Shared Documents/Reports", u"plan.txt", text("The plan, second draft.\n"), 2, false);
  plan->uiVersion = 1024;
  plan->versions = {{512, text("The plan.\n"), u"first draft"}};
  doc(3, docs, u"Shared Documents", u"welcome.txt", text("Welcome to the portal.\n"), 3, false);
  // Each item names its folder's row (tp_ParentId), as the newer schemas keep it.
  auto item = [&](const Guid& list, const Guid& parent, int32_t id, const std::u16string& dir,
                  const std::u16string& leaf, const std::u16string& title) {
    Item it;
    it.listId = list;
    it.siteId = site;
    it.guid = NumberedGuid(uint32_t(id) + (list == news ? 100 : 0), 5);
    it.id = id;
    it.dirName = dir;
    it.leafName = leaf;
    it.columns = {{u"nvarchar1", Text(title)}, {u"tp_ParentId", GuidValue(parent)}};
    d.items.push_back(std::move(it));
  };
  const Guid reports = NumberedGuid(1, 4);
  item(docs, docsRoot, 1, u"Shared Documents", u"Reports", u"Reports");
  item(docs, reports, 2, u"Shared Documents/Reports", u"plan.txt", u"Plan");
  item(docs, docsRoot, 3, u"Shared Documents", u"welcome.txt", u"Welcome");
  item(news, newsRoot, 1, u"Lists/News", u"1_.000", u"Portal opened");
  item(news, newsRoot, 2, u"Lists/News", u"2_.000", u"Backups run nightly");
  d.users = {{site, 1, u"PORTAL\\admin", u"Administrator", u"admin@portal.example", true}};
  d.groups = {{site, 3, u"Portal Owners", 1, {1}}};
  d.roles = {{site, web, 1073741829, u"Full Control", -1}};
  d.scopes = {{site, scope, web, web, u"/", {}}};
  d.assignments = {{site, scope, 1073741829, 3}};
  return d;
}

// The farm's answers that are not about the database's tables. The farm's
// backup connects in the older schema's way first, which asks the
// SystemVersion table; the demo has always answered it.
constexpr const char* kFarmAnswers = R"sql(statement
  match "from SystemVersion"
  result Version:nvarchar Other:int
  row "6.0.2.8165" 1
end
statement
  match "from objects"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "proc_getDatabases"
  result Id:nvarchar Name:nvarchar
  row "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" "Portal_SITE"
end
statement
  match "proc_getSites"
  result ApplicationId:nvarchar Id:nvarchar Path:nvarchar DatabaseId:nvarchar HostHeaderIsSiteName:bit
  row "{00000001-4150-4000-8000-4D4F52564150}" "{00000001-0001-4000-8000-4D4F52560001}" "" "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}" 0
end
statement
  match "select UseHostHeader from Globals"
  result UseHostHeader:smallint
  row 0
end
)sql";

// Tables a backup asks about that this database does not hold (the names
// of the older schema): the layout of one key column, as the demo has
// always answered them.
constexpr const char* kOtherTables = R"sql(statement
  match "is_sparse"
  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit
  row 1 "Id" 1 4 8 37 0 16 4 36 0 0
end
statement
  match "COUNT(*)"
  result n:int
  row 1
end
statement
  match "select FirstIAM, first, root"
  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint keys:varbinary keycnt:smallint
  row 0x9A0000000100 0x780000000100 0x0F0100000200 1 42 1 NULL 1
end
statement
  match "from sysindexkeys"
  result id:int indid:smallint colid:smallint keyno:smallint
  row 5 1 1 1
end
)sql";

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_content DEMO_DIR\n");
    return 2;
  }
  const std::string demo = argv[1];
  const Description d = DemoDescription();
  const std::string mdf = demo + "/sql/Portal_SITE.mdf";
  if (WriteContentDatabase(d, mdf) != 0) {
    std::fprintf(stderr, "make_demo_content: cannot write %s\n", mdf.c_str());
    return 1;
  }
  ContentImage img(d);
  const Bytes file = img.Build();
  std::string script =
      "# The SQL answers of the demo's content database (written by\n"
      "# tests/tools/make_demo_content.cpp; format: docs/ARCHITECTURE.md, \"Scripted\n"
      "# ODBC driver\"): the farm's lists, then what the catalog stream of a backup\n"
      "# asks about the database: its version, sites and each table's columns,\n"
      "# index pages and key.\n";
  script += kFarmAnswers;
  script += img.SqlAnswers(file);
  script += "# Any other table a backup asks about.\n";
  script += kOtherTables;
  if (!WriteFile(demo + "/catalog.sql", script)) {
    std::fprintf(stderr, "make_demo_content: cannot write %s/catalog.sql\n", demo.c_str());
    return 1;
  }
  std::printf("wrote %s, %s.sps_table_info and %s/catalog.sql\n", mdf.c_str(), mdf.c_str(), demo.c_str());
  return 0;
}
