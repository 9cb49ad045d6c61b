#include "support/demo_content.h"

#include <stdexcept>

#include "common/guid.h"
#include "common/wtext.h"
#include "support/sqlscript.h"

namespace testsupport::content {

namespace {
constexpr int64_t kListFlagKeepsVersions = 0x80;  // tp_Flags: the list keeps versions
}  // namespace

// The root site collection (URL path "", which the site list carries as it
// stands) with its root web, shaped as a content database holds them: the
// web's URL "" and its own folder row (DirName and LeafName ""); in the web
// a document library with a folder and two documents (one with an older
// version), a document library that keeps versions with one document of two
// versions, and a list of two items.
Description DemoDescription() {
  Description d;
  d.schema = Schema::k2013;
  d.databaseName = u"Portal_SITE";
  const Guid site = NumberedGuid(1, 1), web = NumberedGuid(1, 2), scope = NumberedGuid(1, 6);
  d.sites = {{site, u"", web, 1, u"<SiteCollection Url=\"/\"/>", {}}};
  d.webs = {{web, site, {}, u"", u"Portal", 1, scope}};
  const Guid docs = NumberedGuid(1, 3), docsRoot = NumberedGuid(1, 7);
  const Guid news = NumberedGuid(2, 3), newsRoot = NumberedGuid(2, 7);
  const Guid policies = NumberedGuid(3, 3), policiesRoot = NumberedGuid(3, 7);
  d.lists = {{docs, web, docsRoot, u"Shared Documents", kDocumentLibrary, 1, u"<Fields><Field Name=\"Title\"/></Fields>", scope},
             {news, web, newsRoot, u"News", kCustomList, 0, u"<Fields><Field Name=\"Title\"/></Fields>", scope},
             {policies, web, policiesRoot, u"Policies", kDocumentLibrary, 1, u"<Fields><Field Name=\"Title\"/></Fields>", scope}};
  d.lists.back().flags = kListFlagKeepsVersions;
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
  doc(103, policies, u"", u"Policies", {}, 0, true);
  Document* policy = doc(5, policies, u"Policies", u"policy.txt", text("Back up every night, keep four weeks.\n"), 1, false);
  policy->uiVersion = 1024;
  policy->versions = {{512, text("Back up every night.\n"), u"first rule"}};
  // The list's items have their document rows "<id>_.000", as the newer
  // schemas keep them.
  const Guid newsItem1 = doc(6, news, u"Lists/News", u"1_.000", {}, 1, false)->id;
  const Guid newsItem2 = doc(7, news, u"Lists/News", u"2_.000", {}, 2, false)->id;
  // Each item names its folder's row (tp_ParentId), as the newer schemas keep it.
  auto item = [&](const Guid& list, const Guid& parent, int32_t id, const std::u16string& dir,
                  const std::u16string& leaf, const std::u16string& title, const Guid& docId = Guid{}) {
    Item it;
    it.docId = docId;
    it.listId = list;
    it.siteId = site;
    it.guid = NumberedGuid(uint32_t(id) + (list == news ? 100 : list == policies ? 200 : 0), 5);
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
  item(news, newsRoot, 1, u"Lists/News", u"1_.000", u"Portal opened", newsItem1);
  item(news, newsRoot, 2, u"Lists/News", u"2_.000", u"Backups run nightly", newsItem2);
  item(policies, policiesRoot, 1, u"Policies", u"policy.txt", u"Policy");
  d.users = {{site, 1, u"PORTAL\\admin", u"Administrator", u"admin@portal.example", true}};
  d.groups = {{site, 3, u"Portal Owners", 1, {1}}};
  d.roles = {{site, web, 1073741829, u"Full Control", -1}};
  d.scopes = {{site, scope, web, web, u"/", {}}};
  d.assignments = {{site, scope, 1073741829, 3}};
  return d;
}

const Document& DemoRestoreDocument(const Description& d) {
  for (const Document& doc : d.documents) {
    if (!doc.folder && doc.dirName == kDemoRestoreFolder && doc.leafName == kDemoRestoreLeaf) return doc;
  }
  throw std::logic_error("the demo description has no document to restore");
}

std::string DemoRestoreAnswers(const Description& d, bool held) {
  const Document& doc = DemoRestoreDocument(d);
  SqlScript s;
  // The target site of the configuration database, and the restoring
  // account's principal.
  for (const char* q : {"proc_getSites", "from siteMap where DatabaseId = ?"}) {
    s.Statement()
        .Match(q)
        .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar",
                 "HostHeaderIsSiteName:bit"})
        .Row({"{00000001-4150-4000-8000-4D4F52564150}", "{5A000000-0000-4000-8000-000000000001}", "/sites/a",
              "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}", 0});
  }
  s.Statement().Match("exec proc_SecGetPrincipalByLogin ?, ?").Result({"tp_ID:int"}).Row({7});
  // The document's folder and list, the versions the target holds of it,
  // and the numbers of the row the restore adds.
  s.Statement().Match("ISNULL(DoclibRowId,-1)").Result({"Size0:int"});
  s.Statement().Match("convert(nvarchar(32), tp_Flags)").Result({"f:nvarchar"}).Row({"128"});
  auto& versions = s.Statement().Match("select 'V'").Result({"k:nvarchar", "ui:int", "lvl:int", "ver:int", "id:nvarchar"});
  if (held) versions.Row({"V", doc.uiVersion, 1, 1, guid::ToText(doc.id)});
  s.Statement().Match("select top 1 ETagVersion").Result(
      {"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:uniqueidentifier", "NextBSN:int"})
      .Row({4, 2, 7, u"7A1B2C3D-0000-4000-8000-0000000000DD", 3});
  // The target's web and list the document goes into, found by the web's
  // URL and the list's title; no item of the document's id is there yet.
  s.Statement().Match("Webs.FullUrl,Webs.siteId from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"})
      .Row({"sites/a", u"5A000000-0000-4000-8000-000000000001"});
  s.Statement().Match("select Id from Webs where FullUrl = ?").Result({"Id:uniqueidentifier"})
      .Row({u"5A000000-0000-4000-8000-000000000002"});
  // Each list of the demo web is there, the n-th with the id ...0(2+n).
  for (size_t n = 1; n <= d.lists.size(); ++n) {
    s.Statement().Match("select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?")
        .Param(2, d.lists[n - 1].title)
        .Result({"tp_Id:uniqueidentifier", "tp_Version:int"})
        .Row({text::FromUtf8("5A000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(2 + n)), 1});
  }
  // The list's next item id, for the item the restore adds; asked for by
  // the item's id, the item is not there before the restore adds it.
  constexpr int32_t kNewItemId = 4;
  s.Statement().Match("proc_GenerateNextId").Output(1, "int", kNewItemId);
  s.Statement().Match("select tp_ID from AllUserData where tp_GUID = ?").Times(1).Result({"tp_ID:int"});
  s.Statement().Match("select tp_ID from AllUserData where tp_GUID = ?").Result({"tp_ID:int"}).Row({kNewItemId});
  s.Statement().Match("select LeafName").Result({"l:nvarchar"});
  s.Statement().Match("HostHeader").Result({"h:nvarchar"});
  return s.Text();
}

}  // namespace testsupport::content
