// Objects browsed out of a staged content image of 2007, 2010 and 2013,
// read as the engine reads them and written, stream for stream, into an
// item-restore handle of the scripted farm whose target is the image's own
// SharePoint version: documents reach the target's content statement whole
// and get their list item, list items go as list items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_browse.h"
#include "engine/host/image_tables.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "sqlclient/odbcclient.h"
#include "support/content_image.h"
#include "support/live_v2b.h"
#include "support/paths.h"
#include "support/sqlscript.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using testsupport::SqlScript;
using testsupport::kLiveDatabaseId;
using testsupport::kLiveSiteId;

// The sample's team web, as the browse lists it, and its site on the target.
constexpr char kWebPath[] = "WSS_Content/sites%team/sites/team/";
constexpr char kTargetSite[] = "/sites/team";
constexpr char16_t kTargetWebId[] = u"5A000000-0000-4000-8000-000000000002";
constexpr int32_t kNewItemId = 4;

// The target's SharePoint version for the image's schema.
const char* TargetVersion(Schema s) {
  switch (s) {
    case Schema::k2007: return "12.0.0.6421";
    case Schema::k2010: return "14.0.7015.1000";
    default: return "15.0.4569.1000";
  }
}

// The target's answers: its version, its site and web, every list of the
// description by its title, and the numbers of the item the restore adds
// (no item of that id is there before).
std::string TargetAnswers(const Description& d) {
  SqlScript s;
  s.Statement().Match("from SystemVersion").Result({"Version:nvarchar", "Other:int"}).Row({TargetVersion(d.schema), 1});
  s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({TargetVersion(d.schema)});
  for (const char* q : {"from objects", "proc_getDatabases"})
    s.Statement().Match(q).Result({"Id:nvarchar", "Name:nvarchar"}).Row({kLiveDatabaseId, "WSS_Content"});
  for (const char* q : {"proc_getSites", "from siteMap where DatabaseId = ?"}) {
    s.Statement()
        .Match(q)
        .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar",
                 "HostHeaderIsSiteName:bit"})
        .Row({"{00000001-4150-4000-8000-4D4F52564150}", kLiveSiteId, kTargetSite, kLiveDatabaseId, 0});
  }
  s.Statement().Match("exec proc_SecGetPrincipalByLogin ?, ?").Result({"tp_ID:int"}).Row({7});
  testsupport::AddNewDocumentAnswers(s);
  s.Statement().Match("Webs.FullUrl,Webs.siteId from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"})
      .Row({kTargetSite + 1, text::FromUtf8(kLiveSiteId).substr(1, 36)});
  s.Statement().Match("select Id from Webs where FullUrl = ?").Result({"Id:uniqueidentifier"}).Row({kTargetWebId});
  for (const List& l : d.lists) {
    s.Statement().Match("select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?")
        .Param(2, l.title)
        .Result({"tp_Id:uniqueidentifier", "tp_Version:int"})
        .Row({guid::ToBareText(l.id), 1});
  }
  s.Statement().Match("proc_GenerateNextId").Output(1, "int", kNewItemId);
  s.Statement().Match("select tp_ID from AllUserData where tp_GUID = ?").Times(1).Result({"tp_ID:int"});
  s.Statement().Match("select tp_ID from AllUserData where tp_GUID = ?").Result({"tp_ID:int"}).Row({kNewItemId});
  s.Statement().Match("select LeafName").Result({"l:nvarchar"});
  s.Statement().Match("HostHeader").Result({"h:nvarchar"});
  SqlScript tail;
  tail.Statement().RowCount(1);
  return s.Text() + testsupport::DemoFarmAnswers() + tail.Text();
}

// An object of the sample, by its path below the team web as the browse
// lists it; a document names its leaf in the description.
struct Case {
  const char* what;
  const char* path;
  const char16_t* document;  // null for a list item
  std::vector<Schema> schemas;
};

const std::vector<Schema> kAll = {Schema::k2007, Schema::k2010, Schema::k2013};
const Case kCases[] = {
    // On 2013 this document lies in three streams, which the read hands as
    // three objects, the newest first; each goes into a content statement of
    // its own.
    {"a plain document", "Shared Documents/readme.txt", u"readme.txt", kAll},
    {"a document of large content", "Shared Documents/large.bin", u"large.bin", kAll},
    {"a document with metainfo and older versions", "Shared Documents/Folder A/report.docx", u"report.docx", kAll},
    // On 2013 the writer passes a wiki page's content over and adds no list
    // item for it. Not covered here.
    {"a page of a wiki library", "Wiki Pages/Home.aspx", u"Home.aspx", {Schema::k2007, Schema::k2010}},
    {"a document with an RBS id", "Shared Documents/linked.txt", u"linked.txt", {Schema::k2010}},
    {"a document in a row-overflow record", "Shared Documents/overflow.bin", u"overflow.bin", {Schema::k2013}},
    // Its item's further row follows the document as an object of its own.
    {"a document whose item has a further row", "Ledger/ledger.xlsx", u"ledger.xlsx", kAll},
    {"an item of a custom list", "Lists/Issues/No attachments", nullptr, kAll},
    {"an item in a list folder", "Lists/Projects/Phase 1/Kick-off", nullptr, kAll},
};

class BrowseRestore : public testsupport::LiveV2bTest, public ::testing::WithParamInterface<Schema> {
 protected:
  void SetUp() override {
    LiveV2bTest::SetUp();
    dir_ = testsupport::MakeTempDir("browse-restore");
  }
  void TearDown() override {
    LiveV2bTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes the description as a content database and stages it.
  void Stage(Description d) {
    AddRootWebRow(d);
    d_ = d;
    const std::string file = dir_ + "/WSS_Content.mdf";
    image_ = dir_ + "/img";
    ASSERT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    ASSERT_EQ(host::StageDatabaseFiles({file}, image_, &error), 0) << error;
  }
  const Document* Doc(std::u16string_view leaf) const {
    for (const Document& d : d_.documents)
      if (d.leafName == leaf) return &d;
    return nullptr;
  }
  // Writes the browsed object into its folder of the target's team site.
  int32_t Write(const host::BrowsedObject& o, const std::string& folder) {
    ChangeTo("WSS_Content/%sites%team/" + folder);
    host::Block b = host::NewBlock();
    EXPECT_EQ(itemfs::ResetDblkStrings(b.get()), 0);
    b->blkType = kBlkFile;
    b->blkSubType = 2;
    const std::u16string& n = o.osName;
    EXPECT_EQ(FS_SetupOSPathOrNameInDBLK(h_.get(), b.get(), n.c_str(), static_cast<uint16_t>((n.size() + 1) * 2), 0), 0);
    EXPECT_TRUE(itemfs::SetDblkString(b.get(), &DBLK::blkBaseName, n));
    EXPECT_TRUE(itemfs::SetDblkString(b.get(), &DBLK::blkGuid, o.guid));
    b->blkVersion = o.version;
    const int32_t st = h_.WriteObject(b.get(), o.streams);
    h_.ReleaseBlock(b.get());
    return st;
  }
  // The statements the target received, each with the bytes streamed to
  // each of its parameters and whether it was cancelled.
  struct Received {
    std::string text;
    std::map<std::string, std::string> streamed;  // by parameter
    bool cancelled = false;
  };
  std::vector<Received> ReceivedStatements() const {
    std::vector<Received> out;
    std::map<std::string, size_t> at;
    for (const testsupport::DriverEvent& e : odbc_.Events()) {
      if (e.name == "exec") {
        at[e.Field(0)] = out.size();
        out.push_back({e.Field(1), {}, false});
      } else if (auto i = at.find(e.Field(0)); i != at.end()) {
        if (e.name == "cancel") out[i->second].cancelled = true;
        if (e.name == "put" && e.Field(4) == "0") out[i->second].streamed[e.Field(1)] += Unhex(e.Field(3));
      }
    }
    return out;
  }
  static std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }

  Description d_;
  std::string dir_, image_;
};

// The folder of a path below the web ("" for none).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TEST_P(BrowseRestore, EachObjectIsWrittenAsWhatItIs) {
  const Schema schema = GetParam();
  Stage(ObjectSampleDescription(schema));
  const std::string answers = TargetAnswers(d_);
  for (const Case& c : kCases) {
    if (std::find(c.schemas.begin(), c.schemas.end(), schema) == c.schemas.end()) continue;
    SCOPED_TRACE(c.what);
    host::BrowsedObject o;
    std::string error;
    ASSERT_EQ(host::ReadImageStreams(image_, kWebPath + std::string(c.path), &o, &error), 0) << error;
    odbc_.UseText(answers);
    Attach(u"SQL1\\WSS_Content", u"WSS_Content", 'G');
    odbc_.ClearLog();
    EXPECT_EQ(Write(o, FolderOf(c.path)), 0);
    int32_t action = 0;
    uint32_t number = 0;
    std::u16string message;
    h_.ExtendedError(&action, &number, &message);
    EXPECT_EQ(number, 0u) << text::ToUtf8(message);
    const itemfs::V2BContext* v = itemfs::V2BContextOf(h_.get());
    ASSERT_TRUE(v && v->client);
    EXPECT_TRUE(!v->client->blobStream || !v->client->blobStream->statement) << "a statement is left waiting";

    const std::vector<Received> received = ReceivedStatements();
    std::string shown;
    for (const Received& r : received) {
      shown += r.text.substr(0, 120) + (r.cancelled ? " (cancelled)" : "");
      for (const auto& [param, bytes] : r.streamed) shown += " [" + param + ": " + std::to_string(bytes.size()) + "]";
      shown += "\n";
    }
    auto ran = [&](const char* fragment) {
      return std::any_of(received.begin(), received.end(),
                         [&](const Received& r) { return !r.cancelled && r.text.find(fragment) != std::string::npos; });
    };
    EXPECT_TRUE(ran("proc_AddListItem")) << shown;
    EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const Received& r) { return r.cancelled; })) << shown;
    if (c.document) {
      const Document* doc = Doc(c.document);
      ASSERT_NE(doc, nullptr);
      const std::string content(doc->content.begin(), doc->content.end());
      // Whole in one statement, or stream by stream, the newest first.
      std::string streams;
      for (auto r = received.rbegin(); r != received.rend(); ++r)
        if (r->text.find("set content = ?") != std::string::npos && r->streamed.count("1")) streams += r->streamed.at("1");
      EXPECT_TRUE(streams == content || std::any_of(received.begin(), received.end(), [&](const Received& r) {
        return std::any_of(r.streamed.begin(), r.streamed.end(), [&](const auto& p) { return p.second == content; });
      })) << "the content does not reach the target whole:\n" << shown;
    }
    EXPECT_EQ(h_.Detach(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, BrowseRestore, ::testing::Values(Schema::k2007, Schema::k2010, Schema::k2013),
                         [](const auto& info) { return "v" + std::to_string(int(info.param)); });

}  // namespace
