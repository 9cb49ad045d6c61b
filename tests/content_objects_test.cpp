// The objects of support/content_image.h that stand for several rows
// (attachments, discussions, wiki pages, pictures, further item rows,
// lookups, web containers, document templates, framed and large streams),
// read back from a staged image of ObjectSampleDescription.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/column_layout.h"
#include "support/content_image.h"
#include "support/paths.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using namespace testsupport::content;
namespace fs = std::filesystem;

using Line = std::map<std::string, std::string>;  // a staged row by column name

std::string Hex(const Bytes& b) { return HexText(b); }
std::string Upper(const Guid& g) {
  std::string t = text::ToUtf8(guid::ToBareText(g));
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// One staged image of a schema's object sample, kept for the suite.
class ObjectImage : public ::testing::TestWithParam<Schema> {
 protected:
  static void TearDownTestSuite() {
    for (auto& [schema, dir] : dirs_) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
    dirs_.clear();
  }

  void SetUp() override {
    const Schema s = GetParam();
    d_ = ObjectSampleDescription(s);
    if (!dirs_.count(s)) {
      const std::string dir = MakeTempDir("content-objects");
      ASSERT_EQ(WriteContentDatabase(d_, dir + "/WSS_Content.mdf"), 0);
      std::string error;
      ASSERT_EQ(host::StageDatabaseFiles({dir + "/WSS_Content.mdf"}, dir + "/img", &error), 0) << error;
      dirs_[s] = dir;
    }
    ASSERT_EQ(reader_.Open(dirs_[s] + "/img"), 0);
  }

  bool v2003() const { return GetParam() == Schema::k2003; }

  // Every row of a table (its schema name or the older one).
  std::vector<Line> Rows(const char* table) {
    std::string name = table;
    if (v2003() && name.rfind("All", 0) == 0) name = name.substr(3);
    if (GetParam() == Schema::k2007 && name == "AllWebs") name = "Webs";
    image::CatalogTable t;
    EXPECT_EQ(reader_.FindTable(name, &t), 0) << name;
    std::string out;
    uint64_t n = 0;
    EXPECT_EQ(reader_.ReadTable(t, &out, &n), 0);
    std::istringstream in(out);
    std::vector<std::string> header;
    std::vector<Line> rows;
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::istringstream cut(line);
      for (std::string cell; std::getline(cut, cell, '\t');) cells.push_back(cell);
      if (header.empty()) {
        header = cells;
        continue;
      }
      Line row;
      for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
      rows.push_back(std::move(row));
    }
    return rows;
  }
  // The documents (dir, leaf) of the team site.
  std::vector<Line> Docs(const std::string& dir) {
    std::vector<Line> out;
    for (Line& r : Rows("AllDocs"))
      if (r["DirName"] == "sites/team/" + dir) out.push_back(r);
    return out;
  }
  static std::vector<std::string> Leaves(const std::vector<Line>& rows) {
    std::vector<std::string> out;
    for (const Line& r : rows) out.push_back(r.at("LeafName"));
    return out;
  }
  std::vector<Line> Items(const std::string& listTitle) {
    const Guid id = ListId(listTitle);
    std::vector<Line> out;
    for (Line& r : Rows("AllUserData"))
      if (r["tp_ListId"] == Upper(id)) out.push_back(r);
    return out;
  }

  Guid ListId(const std::string& title) const {
    for (const List& l : d_.lists)
      if (text::ToUtf8(l.title) == title) return l.id;
    return {};
  }
  Guid ListRoot(const std::string& title) const {
    for (const List& l : d_.lists)
      if (text::ToUtf8(l.title) == title) return l.rootFolder;
    return {};
  }
  Document Described(const std::string& leaf) const {
    for (const Document& doc : d_.documents)
      if (text::ToUtf8(doc.leafName) == leaf) return doc;
    return {};
  }

  Description d_;
  host::ImageReader reader_;
  static inline std::map<Schema, std::string> dirs_;
};

TEST_P(ObjectImage, AttachmentsLieInTheItemsAttachmentFolders) {
  using V = std::vector<std::string>;
  // On the newer schemas each item has its document row.
  EXPECT_EQ(Leaves(Docs("Lists/Issues")), (v2003() ? V{"Attachments"} : V{"1_.000", "2_.000", "Attachments"}));
  EXPECT_EQ(Leaves(Docs("Lists/Issues/Attachments")), V{"1"});
  const std::vector<Line> files = Docs("Lists/Issues/Attachments/1");
  ASSERT_EQ(Leaves(files), (V{"a.txt", "b.bin"}));
  const std::string list = Upper(ListId("Issues"));
  for (const Line& f : files) {
    EXPECT_EQ(f.at("ListId"), list);
    EXPECT_EQ(f.at("DoclibRowId"), "\\N");
    EXPECT_EQ(f.at("Type"), "0");
  }
  std::map<std::string, std::string> flags;
  for (Line& r : Items("Issues")) flags[r["tp_ID"]] = r["tp_HasAttachment"];
  EXPECT_EQ(flags, (std::map<std::string, std::string>{{"1", "1"}, {"2", "0"}}));
  // The reply's two attachments.
  EXPECT_EQ(Leaves(Docs("Lists/Team Discussion/Attachments/2")), (V{"r1.txt", "r2.txt"}));
}

TEST_P(ObjectImage, DiscussionRepliesFollowTheirTopicsThreadIndexInTheThreadFolder) {
  std::map<std::string, Line> items;
  for (Line& r : Items("Team Discussion")) items[r["tp_ID"]] = r;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items["1"]["tp_HasAttachment"], "0");
  EXPECT_EQ(items["2"]["tp_HasAttachment"], "1");
  if (v2003()) return;  // no thread index, no thread folder
  const Bytes topic = DiscussionThreadIndex(1);
  EXPECT_EQ(items["1"]["tp_ThreadIndex"], Hex(topic));
  EXPECT_EQ(topic.size(), 22u);
  for (const char* reply : {"2", "3"}) {
    const std::string index = items[reply]["tp_ThreadIndex"];
    EXPECT_EQ(index.size(), 2 + 2 * 27u) << "27 bytes";
    EXPECT_EQ(index.rfind(Hex(topic), 0), 0u) << "the topic's index is its prefix";
    EXPECT_EQ(items[reply]["tp_DirName"], "sites/team/Lists/Team Discussion/Plans");
    EXPECT_EQ(items[reply]["tp_LeafName"], std::string(reply) + "_.000");
  }
  // The thread folder and the replies' documents, whose ids the items name.
  const std::vector<Line> folder = Docs("Lists/Team Discussion");
  ASSERT_FALSE(folder.empty());
  const Line* plans = nullptr;
  for (const Line& r : folder)
    if (r.at("LeafName") == "Plans") plans = &r;
  ASSERT_NE(plans, nullptr);
  EXPECT_EQ(plans->at("Type"), "1");
  EXPECT_EQ(plans->at("DoclibRowId"), "1");
  EXPECT_EQ(items["1"]["tp_DocId"], plans->at("Id"));
  const std::vector<Line> replies = Docs("Lists/Team Discussion/Plans");
  ASSERT_EQ(Leaves(replies), (std::vector<std::string>{"2_.000", "3_.000"}));
  for (const Line& r : replies) {
    const std::string id = r.at("DoclibRowId");
    EXPECT_EQ(items[id]["tp_DocId"], r.at("Id"));
    if (GetParam() >= Schema::k2010) {
      EXPECT_EQ(items[id]["tp_ParentId"], plans->at("Id"));
    }
  }
}

TEST_P(ObjectImage, WikiPagesAndPicturesWithTheirRenditions) {
  using V = std::vector<std::string>;
  // Pages: documents with content and MetaInfo, and their items.
  const std::vector<Line> root = Docs("SitePages");
  EXPECT_EQ(Leaves(root), (V{"Guides", "Home.aspx"}));
  const std::vector<Line> guides = Docs("SitePages/Guides");
  ASSERT_EQ(Leaves(guides), V{"How To.aspx"});
  EXPECT_EQ(guides[0].at("DoclibRowId"), "2");
  EXPECT_EQ(guides[0].at("Size"), "1200");
  EXPECT_EQ(guides[0].at("MetaInfoSize"), "250");
  EXPECT_EQ(guides[0].at("MetaInfo"), Hex(d_.wikiPages[1].metaInfo));
  std::map<std::string, std::string> pageItems;
  for (Line& r : Items("Site Pages")) pageItems[r["tp_ID"]] = v2003() ? "" : r["tp_DocId"];
  ASSERT_EQ(pageItems.size(), 2u);
  if (!v2003()) {
    EXPECT_EQ(pageItems["2"], guides[0].at("Id"));
  }

  // Pictures: photo.png with both renditions, nothumb.png only the web one,
  // README none.
  EXPECT_EQ(Leaves(Docs("Lib/Sub")), (V{"nothumb.png", "photo.png", "README", "_t", "_w"}));
  EXPECT_EQ(Leaves(Docs("Lib/Sub/_t")), V{"photo_png.jpg"});
  EXPECT_EQ(Leaves(Docs("Lib/Sub/_w")), (V{"nothumb_png.jpg", "photo_png.jpg"}));
  EXPECT_EQ(Docs("Lib/Sub/_t")[0].at("Size"), "300");
  EXPECT_EQ(RenditionName(u"README"), u"");
  EXPECT_EQ(RenditionName(u"a.b.gif"), u"a.b_gif.jpg");
}

TEST_P(ObjectImage, FurtherRowsTemplatesContainersAndLookups) {
  // Ledger's item 1: rows of ordinal 0 and 1, and the list's maximum.
  std::vector<std::string> ordinals;
  for (Line& r : Items("Ledger")) ordinals.push_back(v2003() ? "" : r["tp_RowOrdinal"] + ":" + r["nvarchar1"]);
  std::map<std::string, Line> lists;
  for (Line& r : Rows("AllLists")) lists[r["tp_Title"]] = r;
  if (v2003()) {
    EXPECT_EQ(ordinals.size(), 1u) << "no further rows on 2003";
  } else {
    EXPECT_EQ(ordinals, (std::vector<std::string>{"0:Ledger", "1:second row"}));
    EXPECT_EQ(lists["Ledger"]["tp_MaxRowOrdinal"], "1");
    EXPECT_EQ(lists["Shared Documents"]["tp_MaxRowOrdinal"], "\\N");
  }
  // The library's document template, after its folders in the table.
  const std::vector<Line> forms = Docs("Shared Documents/Forms");
  ASSERT_EQ(Leaves(forms), std::vector<std::string>{"template.dotx"});
  EXPECT_EQ(lists["Shared Documents"]["tp_Template"], forms[0].at("Id"));
  EXPECT_EQ(forms[0].at("SetupPath"), "DocumentTemplates\\\\template.dotx");
  // A document whose item is missing.
  for (const Line& r : Docs("Shared Documents"))
    if (r.at("LeafName") == "orphan.txt") {
      EXPECT_EQ(r.at("DoclibRowId"), "40");
    }
  for (Line& r : Items("Shared Documents")) EXPECT_NE(r["tp_ID"], "40");
  // The webs' own rows.
  std::map<std::string, std::string> types;
  for (Line& r : Rows("AllDocs"))
    if (r["ListId"] == "\\N") types[r["DirName"] + "|" + r["LeafName"]] = r["Type"];
  EXPECT_EQ(types["sites|team"], "2");
  EXPECT_EQ(types["sites/team|sub"], "4");
  // A list folder with its item, and the item inside it.
  std::map<std::string, Line> projects;
  for (Line& r : Items("Projects")) projects[r["tp_ID"]] = r;
  ASSERT_EQ(projects.size(), 2u);
  if (!v2003()) {
    EXPECT_EQ(projects["1"]["tp_ContentTypeId"], "0x0120");
    EXPECT_EQ(projects["1"]["tp_DocId"], Docs("Lists/Projects")[0].at("Id"));
  }
  // Lookups, where the schema has them.
  if (GetParam() < Schema::k2010) return;
  const std::vector<Line> lookups = Rows("AllLookupRelationships");
  ASSERT_EQ(lookups.size(), 2u);
  for (const Line& r : lookups) {
    EXPECT_EQ(r.at("ListId"), Upper(d_.lookups[0].listId));
    EXPECT_EQ(r.at("LookupListId"), Upper(d_.lookups[0].lookupListId));
    EXPECT_EQ(r.at("SiteId"), Upper(d_.sites[1].id));
  }
  std::map<std::string, std::string> int1, orderDocs;
  for (const Line& doc : Docs("Lists/Orders")) orderDocs[doc.at("DoclibRowId")] = doc.at("Id");
  for (Line& r : Items("Orders")) {
    int1[r["tp_ID"]] = r["int1"] + "," + r["int2"];
    EXPECT_EQ(r["tp_DocId"], orderDocs[r["tp_ID"]]) << "the item's document row";
    EXPECT_EQ(r["tp_ParentId"], Upper(ListRoot("Orders")));
  }
  EXPECT_EQ(int1, (std::map<std::string, std::string>{{"5", "70001,4465"}, {"8", "0,70001"}}));
  std::vector<std::string> targets;
  for (Line& r : Items("Targets")) targets.push_back(r["tp_ID"]);
  EXPECT_EQ(targets, (std::vector<std::string>{"4465", "70001"}));
}

TEST_P(ObjectImage, LargeFramedAndMissingStreams) {
  const Schema s = GetParam();
  std::map<std::string, Line> docs;
  for (Line& r : Docs("Shared Documents")) docs[r.at("LeafName")] = r;
  const std::string streams = s == Schema::k2003 ? "AllDocs" : s == Schema::k2013 ? "DocStreams" : "AllDocStreams";
  std::map<std::string, std::vector<Line>> byDoc;  // stream rows by document id
  for (Line& r : Rows(streams.c_str())) byDoc[s == Schema::k2013 ? r["DocId"] : r["Id"]].push_back(r);
  auto content = [&](const char* leaf) {
    std::string all;
    for (Line& r : byDoc[docs[leaf]["Id"]]) all += r["Content"].substr(all.empty() ? 0 : 2);
    return all;
  };
  auto described = [&](const char* leaf) { return Described(leaf).content; };
  // 5,000,000 bytes: a large value with internal records, whole (behind a
  // text pointer; the in-row root of the newer schemas: below).
  EXPECT_EQ(docs["large.bin"]["Size"], "5000000");
  if (s <= Schema::k2007) {
    EXPECT_TRUE(content("large.bin") == Hex(described("large.bin")));
  }
  if (s == Schema::k2003) return;
  // No stream row, though DocFlags says there is one.
  EXPECT_EQ(docs["lost.txt"]["DocFlags"], "64");
  EXPECT_TRUE(byDoc[docs["lost.txt"]["Id"]].empty());
  if (s == Schema::k2010) {
    ASSERT_EQ(byDoc[docs["linked.txt"]["Id"]].size(), 1u);
    EXPECT_EQ(byDoc[docs["linked.txt"]["Id"]][0]["RbsId"], Hex(Described("linked.txt").rbsId));
  }
  if (s != Schema::k2013) return;
  // 8,000 bytes in a row-overflow record, whole.
  EXPECT_TRUE(content("overflow.bin") == Hex(described("overflow.bin")));
  // Framed streams: header, piece, trailer; the stream's Size counts them.
  EXPECT_EQ(docs["framed.bin"]["Size"], "871");
  const std::vector<Line>& one = byDoc[docs["framed.bin"]["Id"]];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at("Size"), "1000");
  Bytes framed = StreamHeader();
  const Bytes body = described("framed.bin"), trailer = StreamTrailer();
  framed.insert(framed.end(), body.begin(), body.end());
  framed.insert(framed.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(one[0].at("Content"), Hex(framed));
  const std::vector<Line>& three = byDoc[docs["framed3.bin"]["Id"]];
  ASSERT_EQ(three.size(), 3u);
  for (const Line& r : three) EXPECT_EQ(r.at("Size"), std::to_string(1000 + kStreamHeaderBytes + kStreamTrailerBytes));
}

// A max value over internal records behind an in-row root reads back whole:
// each of the root's locations may lead to an internal record.
TEST_P(ObjectImage, MaxValueOverInternalRecordsReadsBackWhole) {
  if (GetParam() <= Schema::k2007) GTEST_SKIP() << "a text pointer there";
  std::map<std::string, std::string> ids;
  for (Line& r : Docs("Shared Documents")) ids[r.at("LeafName")] = r.at("Id");
  const char* table = GetParam() == Schema::k2013 ? "DocStreams" : "AllDocStreams";
  const char* id = GetParam() == Schema::k2013 ? "DocId" : "Id";
  std::string got;
  for (Line& r : Rows(table))
    if (r[id] == ids["large.bin"]) got = r["Content"];
  EXPECT_EQ(got.size(), 2 + 2 * 5000000u);
  EXPECT_TRUE(got == Hex(Described("large.bin").content));
}

std::string SchemaName(const ::testing::TestParamInfo<Schema>& info) { return SchemaTestName(info.param); }
INSTANTIATE_TEST_SUITE_P(Schemas, ObjectImage,
                         ::testing::Values(Schema::k2003, Schema::k2007, Schema::k2010, Schema::k2013), SchemaName);

// The objects only add: without them the image is as before, and an object
// naming a list or an item the description lacks is refused.
TEST(ContentObjects, ExpansionAddsRowsAndRefusesUnknownListsAndItems) {
  const Description plain = SampleDescription(Schema::k2013);
  const Description expanded = ExpandObjects(plain);
  EXPECT_EQ(expanded.documents.size(), plain.documents.size());
  EXPECT_EQ(expanded.items.size(), plain.items.size());

  const Description objects = ObjectSampleDescription(Schema::k2013);
  const Description e = ExpandObjects(objects);
  EXPECT_TRUE(e.attachments.empty() && e.discussions.empty() && e.pictures.empty() && e.wikiPages.empty());
  EXPECT_EQ(e.rows.size(), objects.rows.size() + 2) << "the two lookup rows";
  // Every document path once.
  std::set<std::u16string> paths;
  for (const Document& doc : e.documents) EXPECT_TRUE(paths.insert(doc.dirName + u"|" + doc.leafName).second) << text::ToUtf8(doc.dirName + u"/" + doc.leafName);

  Description bad = plain;
  bad.attachments = {{NumberedGuid(777), 1, u"x", {}}};
  EXPECT_THROW(ContentImage{bad}, std::invalid_argument);
  bad.attachments = {{plain.lists[4].id, 99, u"x", {}}};
  EXPECT_THROW(ContentImage{bad}, std::invalid_argument);
}

// Where the 2013 stream rows keep their content, as the row decoder finds
// it: in the row, behind an in-row root, or in a row-overflow record.
TEST(ContentObjects, StreamContentLiesInRowBehindARootOrInARowOverflowRecord) {
  const Description d = ObjectSampleDescription(Schema::k2013);
  std::map<std::u16string, std::u16string> leafById;
  for (const Document& doc : ExpandObjects(d).documents) leafById[text::ToUpper(guid::ToText(doc.id))] = doc.leafName;
  StagedRows rows("content-objects-kinds", ContentImage(d).Build());
  StagedRows::Cursor* streams = rows.Open(u"DocStreams");
  ASSERT_NE(streams, nullptr);
  std::map<std::u16string, uint32_t> kinds;
  for (;;) {
    if (!streams->Next()) {
      if (streams->ops->NextDataPage() == 0) continue;
      break;
    }
    std::u16string id;
    ASSERT_EQ(streams->row->GetColumnAsString(u"DocId", &id), 0);
    ASSERT_TRUE(streams->row->FindColumn(u"Content"));
    kinds[leafById[text::ToUpper(id)]] = image::ValueKind(*streams->row->CurrentColumn());
  }
  EXPECT_EQ(kinds[u"overflow.bin"], image::kValueRowOverflow);
  EXPECT_EQ(kinds[u"large.bin"], image::kValueInRowRoot);
  EXPECT_EQ(kinds[u"framed.bin"], image::kValueInRow);
  EXPECT_EQ(kinds.count(u"lost.txt"), 0u) << "no stream row";
}

}  // namespace
