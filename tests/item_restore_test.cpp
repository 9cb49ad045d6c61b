// The list item and document restore: where an item goes in the target and
// what its context carries, and the writers of documents of several streams,
// documents without content and junction rows, with the target's lookups
// answered by the scripted driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/item_restore.h"
#include "support/item_restore_fixture.h"

namespace {

namespace tok = records::tok;
using testsupport::SpsVersion;
using testsupport::SqlScript;

const wstr kList = u"7A1B2C3D-0000-4000-8000-0000000000BB";
const wstr kZero = u"{00000000-0000-0000-0000-000000000000}";
// The status expected in the last error record when a redirected item's list is missing; the
// restore call itself returns a different, general code.
constexpr uint32_t kDestinationListMissing = 0xE00003CE;

class ItemRestoreTest : public testsupport::ItemRestoreTest {
 protected:
  // Adds the list lookups to the base script, both answering with kList. Tests append their own
  // statements to the returned script before they start the client with it.
  SqlScript Script() {
    SqlScript s = TargetScript();
    s.Statement().Match("from Lists where tp_webid").Result({"tp_Id:uniqueidentifier", "tp_Version:int"}).Row(
        {kList, 3});
    s.Statement().Match("select ListId from Docs").Result({"ListId:uniqueidentifier"}).Row({kList});
    return s;
  }
  // The next object: a fresh context on the same client.
  void NextObject() {
    // The client pointer is taken out before the release and put back after it, so the release
    // never sees the client that the objects share. Whatever a test puts in the context has to be
    // set after this call.
    ctx->client = nullptr;
    itemfs::ReleaseObjectContext(ctx);
    ctx->client = &client;
  }
  // Builds a record whose document and item parts agree on folder and name. The item id is 12 and
  // the list template 100 unless a test overwrites them afterwards; the caller owns the record.
  std::unique_ptr<records::SpsObject> Item(const wstr& dirName, const wstr& leafName,
                                           const std::vector<testsupport::MementoRow>& rows = {}) {
    auto o = Object(rows);
    o->doc.DirName = dirName;
    o->doc.LeafName = leafName;
    o->doc.DocsId = u"{DOC}";
    o->item.tp_ID = 12;
    o->item.tp_DirName = dirName;
    o->item.tp_LeafName = leafName;
    o->list.tp_Title = u"Tasks";
    o->list.tp_ServerTemplate = 100;
    return o;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& st : Executed()) out.push_back(text::ToUtf8(st.text));
    return out;
  }
  // Counts the statements that contain the fragment, not its occurrences, and the match is
  // case-sensitive. A fragment that begins a longer procedure name counts that procedure too.
  size_t CountOf(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& t : Texts()) n += t.find(fragment) != std::string::npos;
    return n;
  }
};

// The part between the last underscore and the dot becomes the extension: a_b_gif.jpg splits into
// a_b and gif and gives a_b.gif. Without an underscore, or without a dot, the name comes back
// unchanged.
TEST(PictureLeafName, IsTheRenditionsNameWithItsOwnExtension) {
  EXPECT_EQ(itemfs::PictureLeafName(u"photo_png.jpg"), u"photo.png");
  EXPECT_EQ(itemfs::PictureLeafName(u"a_b_gif.jpg"), u"a_b.gif");
  EXPECT_EQ(itemfs::PictureLeafName(u"plain.jpg"), u"plain.jpg");
  EXPECT_EQ(itemfs::PictureLeafName(u"no_dot"), u"no_dot");
}

TEST_F(ItemRestoreTest, SeveralStreamsReturnRightAfterTheStreamFields) {
  StartWith(Script(), SpsVersion::k2013);
  auto o = Item(u"Shared Documents", u"big.bin");
  o->MultipleStreams = 3;
  o->MultipleStreamID = 77;
  // A zero here makes the restore fall back to the document's own BSN, hence the 9 expected below.
  o->MultipleStreamBSN = 0;
  o->doc.BSN = 9;
  o->MultipleStreamSize = 4096;
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
  EXPECT_EQ(ctx->multipleStreamsCount, 3u);
  EXPECT_EQ(ctx->streamId, 77u);
  EXPECT_EQ(ctx->streamBsn, 9u);
  EXPECT_EQ(ctx->streamTotalSize, 4096);
  // The name and the object type are still unset and no statement has run, which shows that the
  // call returned before it worked out a place in the target.
  EXPECT_EQ(itemfs::TextOf(ctx->leafName), u"");
  EXPECT_EQ(ctx->objectType, 0u);
  EXPECT_TRUE(Executed().empty());
}

// The picture is found by dropping the _t folder and rebuilding the name: Pics/_t and
// photo_png.jpg lead to a lookup of Pics and photo.png. The context takes site, web and list from
// that row but keeps the rendition's own leaf name.
TEST_F(ItemRestoreTest, ARenditionIsResolvedThroughItsPicture) {
  SqlScript s = Script();
  s.Statement().Match("from docs where dirname").Param(1, u"Pics").Param(2, u"photo.png").Result(
      {"SiteId:uniqueidentifier", "WebId:uniqueidentifier", "ListId:uniqueidentifier"}).Row({kSite, kWeb, kList});
  StartWith(s, SpsVersion::k2010);
  auto o = Item(u"Pics/_t", u"photo_png.jpg");
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
  EXPECT_EQ(ctx->thumbnail, 1u);
  EXPECT_EQ(itemfs::TextOf(ctx->siteId), kSite);
  EXPECT_EQ(itemfs::TextOf(ctx->webId), kWeb);
  EXPECT_EQ(itemfs::TextOf(ctx->listId), kList);
  EXPECT_EQ(itemfs::TextOf(ctx->leafName), u"photo_png.jpg");
  EXPECT_EQ(CountOf("from Webs,Sites"), 0u);  // the rendition's own web is not looked up
}

TEST_F(ItemRestoreTest, AFoldersNameStartsAtItsItemId) {
  struct Case {
    wstr leaf, title, wantLeaf, wantTitle;
  };
  const Case cases[] = {{u"12_Reports.1", u"Tasks", u"12_Reports.1", u"Tasks"},
                        {u"x12_Reports.1", u"ab12_Tasks", u"12_Reports.1", u"12_Tasks"},
                        {u"x12_Reports.000", u"ab12_Tasks", u"x12_Reports.000", u"ab12_Tasks"}};
  StartWith(Script(), SpsVersion::k2010);
  for (const Case& c : cases) {
    NextObject();
    auto o = Item(u"Lists/Tasks", c.leaf);
    // Makes the record a folder; the context reports it as objectType 1.
    o->doc.Type = 1;
    // Set after NextObject, which releases the context and would take the title with it.
    itemfs::SetText(ctx->listTitle, c.title);
    ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
    EXPECT_EQ(itemfs::TextOf(ctx->leafName), c.wantLeaf);
    EXPECT_EQ(itemfs::TextOf(ctx->listTitle), c.wantTitle);
    EXPECT_EQ(ctx->objectType, 1u);
  }
}

TEST_F(ItemRestoreTest, UnknownUsersBecomeTheSystemAccountWhenRedirectedElseTheActingUser) {
  StartWith(Script(), SpsVersion::k2010);
  // Cached on the client and not in the context, so one call serves both rounds of the loop.
  client.CacheObject(5, u"DOM\\ann", sqlclient::kCachedUser, u"", 0, u"", u"", 0, 0, nullptr);
  // False has to come first: nothing in the loop takes the target location back once it is set.
  for (bool redirected : {false, true}) {
    NextObject();
    if (redirected) Target(itemfs::kRestoreTargetLocation);
    ctx->userId = 44;
    auto o = Item(u"Lists/Tasks", u"1_.000");
    o->item.tp_Author = 5;  // cached, but not in the target
    o->item.tp_Editor = 6;  // not cached
    ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
    // Both ways of not finding a user, cached but absent from the target and not cached at all,
    // end in the same fallback id. It depends only on whether the restore is redirected.
    const int32_t expected = redirected ? 0x3FFFFFFF : 44;
    EXPECT_EQ(ctx->authorId, expected);
    EXPECT_EQ(ctx->editorId, expected);
  }
}

// The lookup goes by the item's GUID and its answer wins over the record's name, so 3_.000 is
// restored as 7_.000. The document id and the parent path still come from the record.
TEST_F(ItemRestoreTest, AnItemPresentInTheTargetKeepsItsName) {
  SqlScript s = Script();
  s.Statement().Match("LeafName from").Param(1, u"{ITEM-GUID}").Result({"tp_LeafName:nvarchar"}).Row(
      {"7_.000"});
  StartWith(s, SpsVersion::k2010);
  auto o = Item(u"Lists/Tasks", u"3_.000");
  o->item.tp_GUID = u"{ITEM-GUID}";
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
  EXPECT_EQ(itemfs::TextOf(ctx->leafName), u"7_.000");
  EXPECT_EQ(ctx->strings->ItemGuid(), u"{ITEM-GUID}");
  EXPECT_EQ(itemfs::TextOf(ctx->docId), u"{DOC}");
  EXPECT_EQ(itemfs::TextOf(ctx->parentPath), u"Lists/Tasks");
}

// The first item goes straight into the board's folder: sub plus the target list name gives
// sub/Board, and its own Topic folder is dropped. That path is saved, and the second item's last
// folder is put under it, giving sub/Board/Reply.
TEST_F(ItemRestoreTest, InARedirectedDiscussionBoardTheFirstItemFixesTheFolder) {
  Target(itemfs::kRestoreTargetLocation);
  StartWith(Script(), SpsVersion::k2010);
  v->listRedirected = 1;
  v->targetList = new wstr(u"Board");
  // Has to exist before the restore creates a document id, so that the first new id is the first
  // of a known sequence.
  testsupport::GuidSequence guids;

  auto first = Item(u"Lists/Board/Topic", u"1_.000");
  first->list.tp_ServerTemplate = 108;
  itemfs::SetText(ctx->parentPath, u"sub");
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, first.get()), 0);
  EXPECT_EQ(itemfs::TextOf(ctx->parentPath), u"sub/Board");
  EXPECT_EQ(v->discussionFolder, 1u);
  // Guards the dereference on the next line.
  ASSERT_TRUE(v->savedDiscussionFolderPath);
  EXPECT_EQ(*v->savedDiscussionFolderPath, u"sub/Board");
  EXPECT_EQ(itemfs::TextOf(ctx->siteId), kSite);
  EXPECT_EQ(itemfs::TextOf(ctx->listId), kList);
  EXPECT_EQ(itemfs::TextOf(ctx->docId), testsupport::GuidSequence::SequenceText(1));

  // The discussion folder and its saved path are not part of the context, so they survive this
  // call and steer the second item.
  NextObject();
  auto second = Item(u"Lists/Board/Reply", u"2_.000");
  second->list.tp_ServerTemplate = 108;
  itemfs::SetText(ctx->parentPath, u"sub");
  // Ids already in the context are kept. The first item had none set and received those of the
  // target, so the two halves of the test cover both cases.
  itemfs::SetText(ctx->siteId, u"{OWN-SITE}");
  itemfs::SetText(ctx->webId, u"{OWN-WEB}");
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, second.get()), 0);
  EXPECT_EQ(itemfs::TextOf(ctx->parentPath), u"sub/Board/Reply");
  EXPECT_EQ(itemfs::TextOf(ctx->altParentPath), u"sub/Board/Reply");
  EXPECT_EQ(itemfs::TextOf(ctx->siteId), u"{OWN-SITE}");
  EXPECT_EQ(itemfs::TextOf(ctx->webId), u"{OWN-WEB}");
}

// The returned code only says that details are in the last error record; the real status and
// message number are read from there. The message text is the parent path set on the context, not
// the name of the list.
TEST_F(ItemRestoreTest, ARedirectedItemOfAMissingListIsRefused) {
  Target(itemfs::kRestoreTargetLocation, 0, u"  Board ");
  StartWith(Script(), SpsVersion::k2010);
  v->listMissing = 1;
  auto o = Item(u"Lists/Board", u"1_.000");
  itemfs::SetText(ctx->parentPath, u"sub");
  EXPECT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), kDestinationListMissing);
  EXPECT_EQ(LastError().msgNumber, 16173u);
  EXPECT_EQ(wstr(LastError().text), u"sub");
  EXPECT_EQ(ctx->failed, 1u);
}

TEST_F(ItemRestoreTest, AFolderRestoredIntoASiteIsRefused) {
  Target(itemfs::kRestoreTargetLocation);
  StartWith(Script(), SpsVersion::k2010);
  v->listRestoreFlag = 1;
  v->listMissing = 1;
  // No item id in this name: the folder content type below is what marks the record.
  auto o = Item(u"Lists/Tasks", u"Reports");
  // A missing list is flagged here just as in the previous test, but a folder combined with
  // listRestoreFlag ends in its own status and message number, and its message carries no text.
  o->item.tp_ContentType = u"folder";
  itemfs::SetText(ctx->parentPath, u"sub");
  EXPECT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), 0xE0009B95u);
  EXPECT_EQ(LastError().msgNumber, 16200u);
  EXPECT_EQ(LastError().text, nullptr);
  EXPECT_EQ(ctx->failed, 1u);
}

// The blobs are the context's own: statements after the record is gone send
// them whole.
TEST_F(ItemRestoreTest, TheDocumentsBlobsOutliveTheRecord) {
  StartWith(Script(), SpsVersion::k2010);
  auto o = Item(u"Shared Documents", u"a.docx");
  // Compared by length and bytes below, without relying on a terminator.
  const std::string meta = "vti_title:SW|Report\nvti_author:SW|ann\n";
  const uint8_t format[] = {1, 2, 3, 4, 5};
  const uint8_t build[] = {9, 8, 7};
  ASSERT_TRUE(o->doc.MetaInfoStream.Assign(meta.data(), meta.size()));
  ASSERT_TRUE(o->doc.FileFormatMetaInfo.Assign(format, sizeof format));
  ASSERT_TRUE(o->list.BuildDependencySet.Assign(build, sizeof build));
  ASSERT_EQ(itemfs::RestoreListItem(fh, ctx, o.get()), 0);
  // Destroys the record with its three streams. Had the context only pointed into them, each check
  // from here on would read freed memory.
  o.reset();
  // The lengths are asserted before the bytes are compared, so a short copy ends the test and is
  // not read past its end.
  ASSERT_EQ(ctx->metaCopyFill, meta.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx->metaCopy), ctx->metaCopyFill), meta);
  ASSERT_EQ(ctx->fileFormatMetaInfoLength, sizeof format);
  EXPECT_EQ(std::memcmp(ctx->fileFormatMetaInfo, format, sizeof format), 0);
  ASSERT_EQ(ctx->buildDependencySetLength, sizeof build);
  EXPECT_EQ(std::memcmp(ctx->buildDependencySet, build, sizeof build), 0);
  // Drops the statements of the restore, so that the count below covers the metadata update alone.
  odbc.ClearLog();
  client.UpdateDocumentMetaInfo(fh);
  ASSERT_EQ(Executed().size(), 1u);
}

// State 1 adds the document and its list item, state 2 updates them. The 2013 target also updates
// the item count after adding, and in state 2 it is sent none of the procedures looked for here.
TEST_F(ItemRestoreTest, AnEmptyDocumentIsAddedOrUpdatedByState) {
  struct Case {
    SpsVersion version;
    uint32_t state;
    std::vector<std::string> fragments;
  };
  const Case cases[] = {
      {SpsVersion::k2010, 1, {"proc_AddGhostDocument", "proc_AddListItem"}},
      {SpsVersion::k2013, 1, {"proc_AddGhostDocument", "proc_AddListItem", "proc_UpdateListItemCount"}},
      {SpsVersion::k2010, 2, {"proc_UpdateDocument", "proc_UpdateListItem"}},
      {SpsVersion::k2013, 2, {}},
  };
  for (const Case& c : cases) {
    SqlScript s = Script();
    // The reported version has to fit the one the client is started with, so it is chosen for each
    // case.
    s.Statement().Match("proc_GetVersion").Result({"Version:nvarchar"}).Row(
        {c.version == SpsVersion::k2013 ? "15.0.4420.1017" : "14.0.7015.1000"});
    s.Statement().Match("select top 1 ETagVersion").Result(
        {"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:uniqueidentifier", "NextBSN:int"})
        .Row({4, 2, 7, u"7A1B2C3D-0000-4000-8000-0000000000DD", 3});
    // These procedures are answered without a result set. proc_GenerateNextId is scripted but is
    // not among the names collected below, so sending it does not affect the comparison.
    for (const char* p : {"proc_AddGhostDocument", "proc_AddListItem", "proc_UpdateListItem", "proc_GenerateNextId",
                          "proc_UpdateDocument", "proc_UpdateListItemCount"})
      s.Statement().Match(p);
    StartWith(s, c.version);
    NextObject();
    auto o = Item(u"Lists/Wiki", u"Home.aspx");
    // RestoreEmptyDocument is called directly, without the RestoreListItem call that would
    // otherwise place the item, so the test fills in the target itself. This comes after
    // NextObject, which releases the context.
    itemfs::SetText(ctx->siteId, kSite);
    itemfs::SetText(ctx->listId, kList);
    itemfs::SetText(ctx->parentPath, u"Lists/Wiki");
    itemfs::SetText(ctx->leafName, u"Home.aspx");
    ctx->docLibRowId = 3;
    // The state sits on the client, not the context, and is what decides between adding and
    // updating.
    client.itemRestoreState = c.state;
    itemfs::RestoreEmptyDocument(fh, ctx, o.get());
    // The procedures sent, by name (a trailing space keeps a name from
    // matching the longer ones it begins).
    const std::vector<std::pair<std::string, std::string>> procedures = {
        {"proc_AddGhostDocument", "proc_AddGhostDocument"}, {"proc_AddListItem", "proc_AddListItem"},
        {"proc_UpdateListItemCount", "proc_UpdateListItemCount"}, {"proc_UpdateDocument ", "proc_UpdateDocument"},
        {"proc_UpdateListItem ", "proc_UpdateListItem"}};
    // Filled in the order in which the statements ran, so the comparison checks the sequence as
    // well as the set: the document comes before its list item, and the count last.
    std::vector<std::string> sent;
    for (const auto& t : Texts()) {
      for (const auto& [fragment, name] : procedures)
        if (t.find(fragment) != std::string::npos) sent.push_back(name);
    }
    EXPECT_EQ(sent, c.fragments) << int(c.version) << " state " << c.state;
  }
}

TEST_F(ItemRestoreTest, JunctionsOfTheZeroFieldAreNeverWrittenAndExistingOnesArePassedOver) {
  SqlScript s = Script();
  // The third parameter is the field id. Only {F-THERE} is reported as present; the next statement
  // answers 0 for other fields.
  s.Statement().Match("from AllUserDataJunctions").Param(3, u"{F-THERE}").Result({"n:int"}).Row({1});
  s.Statement().Match("from AllUserDataJunctions").Result({"n:int"}).Row({0});
  StartWith(s, SpsVersion::k2010);
  // One junction takes five consecutive rows. The rows of the three junctions are simply appended,
  // and the reader tells them apart again, as the collected count of three shows.
  auto junction = [&](const wstr& field) {
    return std::vector<testsupport::MementoRow>{Txt(tok::tp_SiteId_Junction, u"{S}"), Txt(tok::tp_FieldId, field),
                                                Txt(tok::tp_DirName_Junction, u"Lists/Tasks"),
                                                Txt(tok::tp_LeafName_Junction, u"1_.000"),
                                                Num(tok::tp_ID_Junction, 1)};
  };
  std::vector<testsupport::MementoRow> rows;
  for (const wstr& f : {kZero, wstr(u"{F-NEW}"), wstr(u"{F-THERE}")}) {
    auto j = junction(f);
    rows.insert(rows.end(), j.begin(), j.end());
  }
  auto o = Item(u"Lists/Tasks", u"1_.000", rows);
  itemfs::SetText(ctx->parentPath, u"Lists/Tasks");

  // Collected, then written from the collection.
  ASSERT_EQ(itemfs::CollectItemJunctions(fh, ctx, 1, o.get()), 0);
  ASSERT_TRUE(ctx->junctions);
  // Collecting does not filter: the junction of the zero field is still among the three and is
  // left out only when they are written.
  EXPECT_EQ(ctx->junctions->size(), 3u);
  odbc.ClearLog();
  // With no record passed, the junctions come from the context's collection, which is gone
  // afterwards. Two of the three are inserted: {F-NEW} and also {F-THERE}, because the pass over
  // existing rows shows only when reading from the record.
  ASSERT_EQ(itemfs::RestoreItemJunctions(fh, ctx, 1, nullptr, u"1_.000"), 0);
  EXPECT_EQ(CountOf("proc_InsertJunction"), 2u);
  EXPECT_FALSE(ctx->junctions);

  // Read from the record: the one the target holds is passed over.
  odbc.ClearLog();
  ASSERT_EQ(itemfs::RestoreItemJunctions(fh, ctx, 1, o.get(), u"1_.000"), 0);
  // Of the three fields in the record, the zero one is skipped before any lookup, {F-THERE} is
  // looked up and found, and {F-NEW} is looked up and inserted. That makes two lookups and one
  // insert.
  EXPECT_EQ(CountOf("proc_InsertJunction"), 1u);
  EXPECT_EQ(CountOf("from AllUserDataJunctions"), 2u);
  // Covers the statements since the last ClearLog, lookups included: the zero id may not appear
  // even as a search parameter.
  for (const auto& st : Executed()) {
    for (const auto& p : st.params) EXPECT_NE(p.value, kZero);
  }

  // A collection left behind goes with the context.
  ASSERT_EQ(itemfs::CollectItemJunctions(fh, ctx, 1, o.get()), 0);
  EXPECT_TRUE(ctx->junctions);
}

TEST_F(ItemRestoreTest, AStreamRowAlreadyThereStillLinksTheStreamsAndOpensTheContent) {
  SqlScript s = Script();
  // A count of 1 says that the stream row exists, so the insert is left out while the linking and
  // the content update still run.
  s.Statement().Match("from DocStreams").Result({"n:int"}).Row({1});
  s.Statement().Match("proc_SetStreamsToDocNoTVP");
  s.Statement().Match("select top 1 ETagVersion").Result(
      {"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:uniqueidentifier", "NextBSN:int"})
      .Row({4, 2, 7, u"7A1B2C3D-0000-4000-8000-0000000000DD", 3});
  StartWith(s, SpsVersion::k2013);
  // Released from its unique_ptr because the restore call takes ownership; keeping the smart
  // pointer would free the record twice.
  auto* o = Item(u"Shared Documents", u"big.bin").release();
  itemfs::SetText(ctx->siteId, kSite);
  itemfs::SetText(ctx->docId, u"{DOC}");
  ctx->streamTotalSize = 10;
  itemfs::RestoreMultiStreamDocument(fh, ctx, o);  // takes the record
  const auto texts = Texts();
  EXPECT_EQ(CountOf("proc_SetStreamsToDocNoTVP"), 1u);
  EXPECT_EQ(CountOf("update DocStreams set content"), 1u);
  EXPECT_EQ(CountOf("insert"), 0u);
  // Both equal the total size of 10 set above: the content is open, but none of it has been
  // written yet.
  EXPECT_EQ(ctx->contentSize, 10u);
  EXPECT_EQ(ctx->remaining, 10u);
  EXPECT_EQ(v->metadataDropped, 1u);
}

}  // namespace
