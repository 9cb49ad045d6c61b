// Attaching and detaching item-restore handles through the engine host: the
// farm attach hands an item-restore entry of the demo farm to SPSV2B, which
// connects its clients to the scripted content database, reads the site and
// user information, records the database and its table layouts in the job's
// IPC record and checks a redirected target; detach ends the request
// library's helper when asked, runs the fix-ups of the whole restore and
// frees everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "itemfs/restore_context.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/v2b_attach.h"
#include "itemfs/v2b_context.h"
#include "platform/registry.h"
#include "sqlclient/odbcclient.h"
#include "support/farm_fixture.h"
#include "support/paths.h"
#include "support/registry.h"
#include "support/request_recorder.h"
#include "support/sqlscript.h"

namespace {

using itemfs::V2BContext;

// The secret holds a two-byte and a three-byte UTF-8 sequence, so a step that treats it as plain
// ASCII breaks the round trip. Its ASCII start, Pa55, is searched for separately in the log, which
// also catches a copy cut short or converted.
constexpr char kSecret[] = "Pa55-w\xC3\xB6rd-\xE2\x82\xAC";
constexpr wview kDatabase = u"Portal_SITE";
constexpr wview kConfig = u"SharePoint_Config";
constexpr wview kSqlServer = u"SQL1\\SHAREPOINT";
constexpr wview kAccount = u"DOM\\restore";

// Gives the enciphered text form in which the job keeps a password. EXPECT is used because the
// fatal assertions of gtest cannot stand in a function that returns a value.
std::string StoredText(const std::string& plain) {
  std::string out(1024, '\0');
  EXPECT_EQ(EncryptAndAsciify(4, out.data(), 1024, plain.data(), static_cast<uint32_t>(plain.size())), 0);
  // The buffer is cut at the terminating zero, so that the result compares equal to the stored C
  // string.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Plain(const char* stored) {
  std::string plain(1024, '\0');
  // The same first argument, 4, as in StoredText, so that this reads back what that function
  // wrote.
  EXPECT_EQ(DeasciifyAndDecrypt(4, plain.data(), 1024, stored), 0);
  plain.resize(std::strlen(plain.c_str()));
  return plain;
}

// The layout rules of one more table, in the form of the demo's answers:
// its columns, its index pages and its clustered key.
std::string LayoutRules(const std::string& table) {
  std::ostringstream s;
  // The three answers have to agree. SiteId takes 16 bytes from offset 4, so Id starts at 4 + 16 =
  // 20, while Content has -1 for both offset and length, being of variable size. The index row
  // gives 2 key columns, and the last answer lists exactly two, columns 1 and 2.
  s << "statement\n  match \"is_sparse\"\n  match \"name = '" << table << "'\"\n"
    << "  result colid:smallint name:nvarchar colorder:smallint xoffset:smallint status:tinyint type:tinyint "
       "isNullable:int length:smallint offset:smallint xtype:tinyint iscomputed:int is_sparse:bit\n"
    << "  row 1 \"SiteId\" 1 4 8 37 1 16 4 36 0 0\n  row 2 \"Id\" 2 20 8 37 1 16 20 36 0 0\n"
    << "  row 3 \"Content\" 3 -1 8 37 1 -1 -1 165 0 0\nend\n"
    << "statement\n  match \"select FirstIAM, first, root\"\n  match \"name = '" << table << "'\"\n"
    << "  result FirstIAM:varbinary first:varbinary root:varbinary indid:smallint dpages:int groupid:smallint "
       "keys:varbinary keycnt:smallint\n"
    << "  row 0x120000000100 0x130000000100 0x130000000100 1 1 1 NULL 2\nend\n"
    << "statement\n  match \"from sysindexkeys\"\n  match \"name = '" << table << "'\"\n"
    << "  result id:int indid:smallint colid:smallint keyno:smallint\n  row 65792 1 1 1\n  row 65792 1 2 2\nend\n";
  return s.str();
}

// The demo farm's SQL answers (its content database) with what the item
// restore asks beyond a backup: the user's principal and the layouts of
// Docs and AllDocStreams. An entry of the 2003 schema asks SystemVersion,
// answered here as a SharePoint 2003 server answers it (the demo's own
// database is of the 2013 schema).
std::string DemoScript(bool userInformation = true) {
  // The demo's answers are read from the source tree, so these tests follow the checked-in demo
  // and need it to be there.
  std::ifstream in(std::string(MORVADINE_SOURCE_DIR) + "/demo/catalog.sql");
  std::stringstream s;
  s << "statement\n  match \"from SystemVersion\"\n  result Version:nvarchar Other:int\n  row \"6.0.2.8165\" 1\nend\n";
  s << in.rdbuf();
  if (userInformation) {
    // A result without rows is enough: the attach goes on even though no principal is found for
    // the user. What makes it fail is an error from the statement, as in the other branch.
    s << "statement\n  match \"exec proc_SecGetPrincipalByLogin ?, ?\"\n  result tp_ID:int\nend\n";
  } else {
    s << "statement\n  match \"exec proc_SecGetPrincipalByLogin\"\n"
      << "  error 42000 2812 \"Could not find stored procedure\"\nend\n";
  }
  return s.str() + LayoutRules("Docs") + LayoutRules("AllDocStreams");
}

// The product, the log hook and the file system registration belong to the process and not to the
// fixture, so TearDown has to undo each of them or later tests would run with them.
class V2bAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    // With a product set, the attach records the database and the layouts in the IPC record. Tests
    // that are not about that record set 0 instead.
    quessel::SetProduct(1);
    // The hook holds this fixture's address, so it must be removed before the fixture goes away.
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines_.push_back(l.text); });
    // The attach of an entry looks up its file system by this code, so the farm's table must be
    // registered before a test attaches.
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    job_.SetLogonAccount(kAccount);
    job_.SetSessionOwner(u"job-9");
    job_.SetStoredPassword(StoredText(kSecret));
    odbc_.UseText(DemoScript());
  }
  void TearDown() override {
    pellcore::UnregisterFileSystem(kFarmFsCode);
    nistrel::SetLogHook(nullptr);
    quessel::SetProduct(-1);
    // Runs after each test of the fixture, so every path taken here, failed attaches included, is
    // checked for log lines that show the password.
    for (const std::string& l : lines_) {
      EXPECT_EQ(l.find(kSecret), std::string::npos) << l;
      EXPECT_EQ(l.find("Pa55"), std::string::npos) << l;
    }
  }

  // An item-restore entry of the demo farm: its content database on the
  // farm's SQL Server, the configuration database beside it.
  GENERIC_DLE* Entry(char osId, const wchar* database = u"Portal_SITE", const wchar* servers = u"WEB1") {
    // The server list ends with an empty string: the added zero and the one from c_str() give WEB1
    // followed by two zeros. A null argument passes no list at all.
    wstr list = servers ? wstr(servers) : wstr();
    list.push_back(0);
    GENERIC_DLE* d = SPS2_CreateResourceDle(drives_.head(), nullptr, kDleItemRestoreTarget, 0, 0, nullptr, nullptr,
                                            job_.cfg(), u"http://portal/", wstr(kSqlServer).c_str(),
                                            u"http://portal", database, servers ? list.c_str() : nullptr,
                                            wstr(kSqlServer).c_str(), wstr(kConfig).c_str());
    // The schema is chosen here, after the entry is made: '0' stands for the 2003 schema, and the
    // tests use 'G' for an entry attached as a 2013 target.
    d->os_id = osId;
    d->os_version = osId == '0' ? '0' : '3';
    return d;
  }
  static V2BContext* Ctx(host::Handle& h) { return itemfs::V2BContextOf(h.get()); }
  // Options with an IPC record of the job whose memento is record_.
  host::AttachOptions WithIpc() {
    host::AttachOptions o;
    // The record lives in the fixture, so a test can read from record_ what the attach wrote
    // through the IPC block.
    o.ipc = job_.MakeIpc(1, &record_);
    return o;
  }
  // The DATABASE of every connection the driver saw.
  std::vector<wstr> ConnectedDatabases() const {
    // Each connkey event carries a key name and its value. An event without a third field has no
    // value and is passed over.
    std::vector<wstr> out;
    for (const auto& e : odbc_.Events("connkey")) {
      if (e.Field(1) == "DATABASE" && e.fields.size() > 2) out.push_back(e.fields[2]);
    }
    return out;
  }
  // Returns the matching statements in the order in which they ran, with their bound parameters.
  std::vector<testsupport::LoggedStatement> Ran(const std::string& fragment) const {
    std::vector<testsupport::LoggedStatement> out;
    for (const auto& s : odbc_.Statements()) {
      if (text::ToUtf8(s.text).find(fragment) != std::string::npos) out.push_back(s);
    }
    return out;
  }
  bool Logged(const std::string& fragment) const {
    for (const auto& l : lines_) {
      if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  testsupport::TempRegistry registry_{"v2battach", "testhost"};
  testsupport::ScriptedOdbc odbc_;
  std::vector<std::string> lines_;
  host::Job job_;
  // Initialised from job_, so it must stay declared after it; members are built in the order of
  // their declaration.
  host::DriveList drives_{job_.cfg()};
  memento record_{nullptr};
};

// ---- attach -------------------------------------------------------------------------------

TEST_F(V2bAttach, AnEntryOfThe2003SchemaAttachesThroughTheFarmAndRecordsDocs) {
  const host::AttachOptions o = WithIpc();
  GENERIC_DLE* entry = Entry('0');
  host::Handle h;
  ASSERT_EQ(h.Attach(entry, job_, o), 0);
  // The entry was attached through the farm's table, yet the handle ends up with this one, which
  // shows that the farm passed it on.
  EXPECT_EQ(h.get()->table, frame::GetSpsV2bTable());
  V2BContext* v = Ctx(h);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->targetStepDone, 1u);
  ASSERT_NE(v->client, nullptr);
  ASSERT_NE(v->secondClient, nullptr);
  EXPECT_NE(v->request, nullptr) << "the request library is loaded for an entry of the farm";
  EXPECT_EQ(v->userInformationMissing, 0u);
  EXPECT_EQ(v->targetIs2013, 0u);
  ASSERT_NE(v->targetDatabaseName, nullptr);
  EXPECT_TRUE(v->targetDatabaseName->empty()) << "set only for a redirected restore";
  EXPECT_EQ(v->targetSiteCollection, nullptr);
  ASSERT_NE(h.get()->spareBlock, nullptr);
  // The context can be reached in two ways, through the block's own field and through
  // ContextOfBlock, and both must lead to the same object.
  EXPECT_EQ(reinterpret_cast<_FILE_HAND_STRUCT*>(h.get()->spareBlock)->objContext,
            itemfs::ContextOfBlock(h.get()->spareBlock));
  EXPECT_EQ(text::FromPtr(h.get()->curPath), u"/");

  // The configuration database gave the site; the user was asked for in it.
  const auto principal = Ran("proc_SecGetPrincipalByLogin");
  ASSERT_EQ(principal.size(), 1u);
  ASSERT_EQ(principal[0].params.size(), 2u);
  // This is the ApplicationId in the demo's answer to proc_getSites, the first column, and not the
  // Id that stands beside it.
  EXPECT_EQ(principal[0].params[0].value, u"{00000001-4150-4000-8000-4D4F52564150}");
  EXPECT_EQ(principal[0].params[1].value, kAccount);
  EXPECT_FALSE(Ran("proc_getDatabases").empty());
  for (const wstr& db : ConnectedDatabases()) EXPECT_TRUE(db == kDatabase || db == kConfig) << text::ToUtf8(db);
  // Counts connections and not different names. It is a lower bound, so additional connections do
  // not fail the test.
  EXPECT_GE(ConnectedDatabases().size(), 4u);

  // The IPC record names the database and carries the Docs layout.
  wstr db;
  ASSERT_EQ(FS_GetNextDbFromIPC(o.ipc, 1, entry->name, &db, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(db, kDatabase);
  sqlclient::ODBCClient reader;
  // A new client reads the layout from the memento alone, which shows that the record is enough
  // without asking the server again.
  ASSERT_EQ(reader.LoadCatalogFromMemento(&record_, u"Docs", nullptr), 0);
  ASSERT_NE(reader.columns, nullptr);
  EXPECT_EQ(reader.columns->tableName.view(), u"Docs");

  // The password is kept enciphered only.
  EXPECT_EQ(Plain(job_.cfg()->storedPassword), kSecret);
  EXPECT_TRUE(Logged("SPSV2B_AttachToDLE: Portal_SITE"));
  EXPECT_EQ(h.Detach(), 0);
}

// The entry's database name has a Content/ prefix. Connections must use the bare name while the
// IPC record and the entry keep the full text. The second round uses the same entry, so an attach
// that altered it would show there.
TEST_F(V2bAttach, AStagedEntryRecordsBothLayoutsAndNamesOneDatabaseEveryTime) {
  GENERIC_DLE* entry = Entry('G', u"Content/Portal_SITE");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A new record for each round, so that the layouts found below cannot come from the round
    // before.
    memento record(nullptr);
    host::AttachOptions o;
    o.ipc = job_.MakeIpc(1, &record);
    // Drops the connections of the previous round, so the loop over the database names sees those
    // of this attach.
    odbc_.ClearLog();
    host::Handle h;
    ASSERT_EQ(h.Attach(entry, job_, o), 0);
    EXPECT_EQ(Ctx(h)->targetIs2013, 1u);
    for (const wstr& d : ConnectedDatabases()) EXPECT_TRUE(d == kDatabase || d == kConfig) << text::ToUtf8(d);
    wstr db;
    ASSERT_EQ(FS_GetNextDbFromIPC(o.ipc, 1, entry->name, &db, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(db, u"Content/Portal_SITE") << "the entry's own text";
    for (const wchar* table : {u"AllDocStreams", u"AllDocs"}) {
      sqlclient::ODBCClient reader;
      EXPECT_EQ(reader.LoadCatalogFromMemento(&record, table, nullptr), 0) << text::ToUtf8(table);
      ASSERT_NE(reader.columns, nullptr);
      EXPECT_EQ(reader.columns->tableName.view(), wview(table));
    }
    EXPECT_EQ(h.Detach(), 0);
  }
  EXPECT_EQ(text::FromPtr(static_cast<FarmDlePrivate*>(entry->private_record)->database_name),
            u"Content/Portal_SITE");
  // The bare name is derived from the entry when asked for; the line above shows that the stored
  // name still has its prefix.
  EXPECT_EQ(itemfs::ContentDatabaseOf(entry), kDatabase);
}

// Setting product 0 turns the recording off and nothing else: the attach itself still succeeds.
TEST_F(V2bAttach, WithoutAProductTheIpcRecordIsNotTouched) {
  quessel::SetProduct(0);
  const host::AttachOptions o = WithIpc();
  GENERIC_DLE* entry = Entry('0');
  host::Handle h;
  ASSERT_EQ(h.Attach(entry, job_, o), 0);
  EXPECT_EQ(FS_GetNextDbFromIPC(o.ipc, 1, entry->name, nullptr, nullptr, nullptr, nullptr), status::kNoMoreObjects);
  memento fresh(nullptr);
  // An untouched memento has the size of a new one, so even a few bytes written to it would show.
  EXPECT_EQ(record_.GetCurSize(), fresh.GetCurSize());
  EXPECT_TRUE(Ran("from syscolumns").empty() && Ran("is_sparse").empty()) << "no layout was read";
}

TEST_F(V2bAttach, MissingUserInformationFailsTheAttach) {
  // Replaces the script given in SetUp by one in which the principal statement ends in SQL error
  // 2812.
  odbc_.UseText(DemoScript(false));
  host::Handle h;
  EXPECT_EQ(h.Attach(Entry('0'), job_, WithIpc()), status::S(0xE0008488));
  EXPECT_FALSE(h.attached());
  EXPECT_TRUE(Logged("Failed to getting user information form server(SQL1\\SHAREPOINT) with database(Portal_SITE); "
                     "using DOM\\restore"));
}

// The first calls go straight to SPSV2B_AttachToDLE with a handle structure on the stack, so that
// entries can be passed which the host would not build. The later ones attach through the host and
// fail further along.
TEST_F(V2bAttach, AnEntryWithoutDeviceInformationIsRefusedAndKeepsNothing) {
  FSYS_HAND_STRUCT hand{};
  hand.cfg = job_.cfg();
  GENERIC_DLE bare{};
  EXPECT_EQ(itemfs::SPSV2B_AttachToDLE(&hand, nullptr, nullptr, nullptr), status::S(0xE0008488));
  // The entry exists but has no private record. After that comes one with a private record that
  // names no machine. Both end in the same status as a null entry.
  EXPECT_EQ(itemfs::SPSV2B_AttachToDLE(&hand, &bare, kAccount.data(), u"pw"), status::S(0xE0008488));
  FarmDlePrivate noMachine{};
  bare.private_record = &noMachine;
  EXPECT_EQ(itemfs::SPSV2B_AttachToDLE(&hand, &bare, kAccount.data(), u"pw"), status::S(0xE0008488));
  EXPECT_EQ(hand.fsContext, nullptr);
  EXPECT_EQ(hand.spareBlock, nullptr);
  // The calls above were given the password pw, so finding the old secret shows that the new one
  // is stored only after the entry has been accepted.
  EXPECT_EQ(Plain(job_.cfg()->storedPassword), kSecret) << "a refused attach stores nothing";

  // A password that cannot be enciphered (no key) fails the attach; the
  // stored text stays as it was.
  const char* keyFile = std::getenv("MORVADINE_KEY_FILE");
  ASSERT_NE(keyFile, nullptr);
  // Copied because the pointer from getenv may no longer be valid once the variable is removed,
  // and the value is needed to restore it.
  const std::string key = keyFile;
  ::unsetenv("MORVADINE_KEY_FILE");
  // A copy of the text, since the attach could write into the configuration's own buffer.
  const std::string before = job_.cfg()->storedPassword;
  host::Handle refused;
  host::AttachOptions given;
  given.password = u"new-secret";
  // Deliberately a non-fatal check: a fatal one would leave the test before the variable is set
  // again, and later tests could not encipher anything.
  EXPECT_EQ(refused.Attach(Entry('0'), job_, given), status::S(0xE0008488));
  ::setenv("MORVADINE_KEY_FILE", key.c_str(), 1);
  EXPECT_FALSE(refused.attached());
  EXPECT_EQ(job_.cfg()->storedPassword, before);

  // An entry without its configuration database fails the target step and
  // leaves nothing either.
  GENERIC_DLE* entry = SPS2_CreateResourceDle(drives_.head(), nullptr, kDleItemRestoreTarget, 0, 0, nullptr, nullptr,
                                              job_.cfg(), u"http://portal/", wstr(kSqlServer).c_str(), u"http://portal",
                                              u"Other_Content", nullptr, nullptr, nullptr);
  // This entry was created without server list and configuration database, and only its schema is
  // filled in.
  entry->os_id = '0';
  host::Handle h;
  EXPECT_EQ(h.Attach(entry, job_), status::S(0xE0008488));
  EXPECT_FALSE(h.attached());
}

// ---- the redirected target ----------------------------------------------------------------

TEST_F(V2bAttach, RedirectedTargetChecks) {
  // The checks run against scripted answers in which sites/a and its subsite sub exist, other web
  // addresses give no row, and one library holds documents.
  testsupport::SqlScript extra;
  auto web = [&](const char* url) {
    extra.Statement().Match("select SiteId from Webs where FullUrl = ?").Param(1, url).Result({"SiteId:nvarchar"}).Row(
        {"{SITE-A}"});
  };
  web("sites/a");
  web("sites/a/sub");
  // A result without rows is how the script says that a web does not exist; the flags for a
  // missing site collection or site follow from it.
  extra.Statement().Match("select SiteId from Webs where FullUrl = ?").Result({"SiteId:nvarchar"});
  extra.Statement().Match("FullUrl = '' and ParentWebId is null").Result({"SiteId:nvarchar"}).Row({"{ROOT}"});
  // The folder is put together from the site collection, the site and the list: sites/a, sub and
  // Shared Documents. It has 3 documents, so the list counts as present; any other folder gets 0
  // and counts as missing.
  extra.Statement()
      .Match("select count(*) from Docs where DirName = ?")
      .Param(1, "sites/a/sub/Shared Documents")
      .Result({"n:int"})
      .Row({3});
  extra.Statement().Match("select count(*) from Docs where DirName = ?").Result({"n:int"}).Row({0});
  odbc_.UseText(extra.Text() + DemoScript());
  quessel::SetProduct(0);
  host::Handle h;
  // One attach serves all cases below, and the target step is then called directly on the same
  // handle.
  ASSERT_EQ(h.Attach(Entry('0'), job_), 0);
  V2BContext* v = Ctx(h);

  struct Case {
    const char16_t* siteCollection;
    const char16_t* site;
    const char16_t* list;
    int32_t error;        // recorded status, 0: the checks pass
    uint32_t message;
    const char* trace;
    // A missing level makes the levels below it missing as well: no site collection gives 1, 1, 1
    // and a missing site gives 0, 1, 1.
    uint8_t missing[3];   // site collection, site, list
    // This is 1 where a level that was filled in is not found. In the last case no list is named,
    // so the list flag is 1 and the mode still stays 0.
    uint8_t redirectMode;
    const char16_t* path; // the target site collection
  } cases[] = {
      {u"portal/sites/a", u"", u"", status::S(0xE0000369), 16088,
       "Site Collection Url is not formatted correctly portal/sites/a", {}, 0, nullptr},
      {u"http://portal/sites/missing", u"sub", u"", status::S(0xE0000369), 16088,
       "so target should be sitecollection , but we have subsite sub filled in", {}, 0, nullptr},
      {u"http://portal/sites/missing", u"", u"Lists/X", 0, 0, nullptr, {1, 1, 1}, 1, u"sites/missing"},
      {u"http://portal/sites/a", u"gone", u"Lists/X", status::S(0xE0000367), 16086,
       "so target should be subsite , but we have list Lists/X filled in", {}, 0, nullptr},
      {u" http://portal/sites/a/ ", u"sub/", u" Shared Documents", 0, 0, nullptr, {0, 0, 0}, 0, u"sites/a"},
      {u"http://portal/sites/a", u"sub", u"Empty", 0, 0, nullptr, {0, 0, 1}, 1, u"sites/a"},
      {u"http://portal/sites/a", u"gone", u"", 0, 0, nullptr, {0, 1, 1}, 1, u"sites/a"},
      {u"http://portal", u"", u"", 0, 0, nullptr, {0, 0, 1}, 0, u""},
  };
  SPS_REDIRECT_INFO* r = job_.redirect();
  r->kind = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.siteCollection) + " | " + text::ToUtf8(c.site) + " | " + text::ToUtf8(c.list));
    // The same redirect record is filled again for each case, and all three texts are written so
    // that none is left over from the case before.
    text::CopyTo(r->targetSiteUrl, 1024, c.siteCollection);
    text::CopyTo(r->targetWebUrl, 1024, c.site);
    text::CopyTo(r->targetListUrl, 1024, c.list);
    // Cleared so that the status of an earlier refused case cannot pass for the one expected now.
    h.get()->lastError.status = 0;
    const int32_t st = itemfs::SPSV2B_AttachTarget(h.get());
    if (c.error) {
      EXPECT_NE(st, 0);
      EXPECT_EQ(h.get()->lastError.status, c.error);
      EXPECT_EQ(h.get()->lastError.msgNumber, c.message);
      EXPECT_EQ(h.get()->lastError.action, 2u);
      // The captured lines are not cleared between cases, so the trace texts have to differ from
      // one another for this check to mean anything.
      EXPECT_TRUE(Logged(c.trace)) << c.trace;
      continue;
    }
    ASSERT_EQ(st, 0);
    EXPECT_EQ(v->siteCollectionMissing, c.missing[0]);
    EXPECT_EQ(v->siteMissing, c.missing[1]);
    EXPECT_EQ(v->listMissing, c.missing[2]);
    EXPECT_EQ(v->redirectMode, c.redirectMode);
    EXPECT_EQ(*v->targetSiteCollection, c.path);
    // The redirected restore goes to the entry's own content database. The name was empty after an
    // attach without redirection and is filled in by this step.
    EXPECT_EQ(*v->targetDatabaseName, kDatabase);
    EXPECT_EQ(*v->targetDatabaseNameCopy, kDatabase);
    ASSERT_NE(v->listWorkText, nullptr);
    ASSERT_NE(v->listWorkText2, nullptr);
  }
  // The trimmed texts of the passing case name sites/a, sub and the list.
  text::CopyTo(r->targetSiteUrl, 1024, u"http://portal/sites/a/ ");
  text::CopyTo(r->targetWebUrl, 1024, u"sub");
  text::CopyTo(r->targetListUrl, 1024, u"Shared Documents/");
  ASSERT_EQ(itemfs::SPSV2B_AttachTarget(h.get()), 0);
  EXPECT_EQ(*v->targetSiteCollection, u"sites/a");
  EXPECT_EQ(*v->targetSite, u"sub");
  EXPECT_EQ(*v->targetList, u"Shared Documents");
  EXPECT_EQ(v->listMissing, 0);
}

// ---- detach ---------------------------------------------------------------------------------

// Replaces the request library's object by a recorder (the library's object
// is released now, the recorder is not the context's to delete).
void UseRecorder(V2BContext* v, testsupport::RequestRecorder* recorder) {
  // The real object is released through the library's own function before its pointer is
  // overwritten; afterwards nothing would hold it any more.
  if (v->request && v->deleteSpsReq) v->deleteSpsReq(v->request);
  v->request = recorder;
  // The recorder is a local variable of the test, so detach must find no function to delete it
  // with.
  v->deleteSpsReq = nullptr;
}

// Bit 0x4 of the attach flags asks detach to end the helper. Without it the same detach must not
// send the request at all.
TEST_F(V2bAttach, DetachEndsTheHelperWithTheStopKeyOnlyWhenTheHandleAsks) {
  for (uint32_t flags : {0x4u, 0x0u}) {
    SCOPED_TRACE(flags);
    // Declared before the handle and therefore destroyed after it, so the context never points to
    // a recorder that is gone.
    testsupport::RequestRecorder recorder;
    host::Handle h;
    host::AttachOptions o;
    o.flags = flags;
    quessel::SetProduct(0);
    ASSERT_EQ(h.Attach(Entry('G'), job_, o), 0);
    UseRecorder(Ctx(h), &recorder);
    // Copied before the detach, to compare the credential with the text as it was stored while the
    // handle was attached.
    const std::string stored = job_.cfg()->storedPassword;
    EXPECT_EQ(h.Detach(), 0);
    const auto ends = recorder.OfSlot(32);
    if (!flags) {
      EXPECT_TRUE(ends.empty());
      continue;
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].flag, 1u) << "a 'G' source";
    EXPECT_EQ(ends[0].target, u"WEB1");
    EXPECT_EQ(ends[0].account, kAccount);
    // The enciphered text is passed on as it is; the request does not carry the plain password.
    EXPECT_EQ(ends[0].credential, stored);
    // Of the six texts only the second is filled, and it holds the stop key.
    EXPECT_EQ(ends[0].texts, (std::vector<wstr>{u"", SpsHelperStopKey(), u"", u"", u"", u""}));
  }
}

// Each case puts one restored list and one navigation node into the client by hand and detaches.
// The order of the fix-ups is then read from the order of the logged statements.
TEST_F(V2bAttach, DetachRunsNavigationThenListViewWebPartsThenViewFields) {
  quessel::SetProduct(0);
  struct Case {
    char osId;
    bool navigation;         // only a 'G' source rebuilds the navigation
    const char* pageLookup;  // the list-view web parts' first statement
  } cases[] = {{'G', true, "select Id, Level from AllDocs"}, {'0', false, "select Id from Docs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osId);
    host::Handle h;
    ASSERT_EQ(h.Attach(Entry(c.osId), job_), 0);
    V2BContext* v = Ctx(h);
    // The restore would normally set this; here it is set by hand, because nothing is restored in
    // this test.
    v->listFixupsPending = 1;  // lists restored into 2013 ask for the fix-ups
    sqlclient::ListRecord list;
    list.siteId = u"{S}";
    list.webId = u"{W}";
    list.pageFolder = u"sites/a/Lists/Tasks";
    list.pageLeafName = u"AllItems.aspx";
    list.listTitle = u"Tasks";
    list.sourceListId = u"{OLD-LIST}";
    const uint8_t view[] = {'<', 'V', '/', '>'};
    v->client->AddRestoredList(list, view, {}, {});
    sqlclient::NavNodeRecord node;
    node.siteId = u"{S}";
    node.webId = u"{W}";
    node.elementId = 1025;
    node.url = u"sites/a/Lists/Tasks";
    node.name = u"Tasks";
    // The node map and the list of webs use the same key, the site id and the web id joined by a
    // line break, and must agree for the node to be found under its web.
    v->client->restoredNavNodes.emplace(wstr(u"{S}\n{W}"), node);
    v->client->restoredWebKeys.push_back(u"{S}\n{W}");
    // The attach has run statements of its own, which would shift or hide the positions looked for
    // below.
    odbc_.ClearLog();
    EXPECT_EQ(h.Detach(), 0);

    const auto ran = odbc_.Statements();
    // Gives the position of the first matching statement, or -1 if none ran.
    auto first = [&](const std::string& fragment) {
      for (size_t i = 0; i < ran.size(); ++i) {
        if (text::ToUtf8(ran[i].text).find(fragment) != std::string::npos) return int(i);
      }
      return -1;
    };
    const int navigation = first("proc_NavStructClear");
    const int listView = first(c.pageLookup);
    const int viewFields = first("tp_Fields from");
    EXPECT_EQ(navigation >= 0, c.navigation);
    ASSERT_GE(listView, 0);
    ASSERT_GE(viewFields, 0);
    // For the '0' entry navigation is -1, which is below every real position, so this check holds
    // there without a special case.
    EXPECT_LT(navigation, listView);
    EXPECT_LT(listView, viewFields);
  }
}

// Detach cuts the collected XML into pieces, one for each page or user, adapts the piece and sends
// it through the request library. Records without a matching piece must not cause a request.
TEST_F(V2bAttach, On2013PageWebPartsGetEveryOldListIdReplacedAndProfilesAreApplied) {
  quessel::SetProduct(0);
  testsupport::RequestRecorder recorder;
  host::Handle h;
  ASSERT_EQ(h.Attach(Entry('G'), job_), 0);
  V2BContext* v = Ctx(h);
  ASSERT_EQ(v->targetIs2013, 1u);
  // Taken over right after the attach, so that the requests made during detach reach the recorder
  // and not a real helper.
  UseRecorder(v, &recorder);
  // The QDContentType elements are not closed, so a page's piece runs from its own opening tag to
  // the next one. L1 occurs twice in the first piece, which shows whether every occurrence is
  // replaced.
  v->siteCollectionWebPartsXml = new wstr(
      u"<DravenholtSiteCollectionWebParts><QDContentType><ASPXPath>Pages/home.aspx</ASPXPath>"
      u"<DravenholtWebGuid>OLDWEB</DravenholtWebGuid><p list=\"L1\"/><p list=\"L1\"/><q list=\"L2\"/>"
      u"<QDContentType><ASPXPath>Pages/other.aspx</ASPXPath></DravenholtSiteCollectionWebParts>");
  v->webPartPagePaths = new std::vector<wstr>{u"Pages/home.aspx"};
  // Everything made with new from here on is handed to the context and released by the detach. The
  // null entry in the middle has to be skipped, and the third record names a page that is not in
  // the XML.
  v->webPartPageRecords = new std::vector<itemfs::PendingPageRecord*>{new itemfs::PendingPageRecord(), nullptr,
                                                                       new itemfs::PendingPageRecord()};
  (*v->webPartPageRecords)[0]->Assign(u"Pages/home.aspx", u"NEWWEB", u"{WSID}", u"{TARGET-SITE}");
  (*v->webPartPageRecords)[2]->Assign(u"Pages/unknown.aspx", u"NEWWEB", u"", u"{T2}");
  // Each pair holds an old list id and the id that takes its place.
  v->listIdCache = new std::vector<itemfs::ListIdPair*>{new itemfs::ListIdPair(u"L1", u"N1"),
                                                         new itemfs::ListIdPair(u"L2", u"N2")};
  // The account is in lower case here and partly in capitals in the record below, so the two have
  // to be matched without regard to case.
  v->userProfileXml = new wstr(
      u"<P><UserProfileAccount>dom\\ann</UserProfileAccount><UserProfileProps>x</UserProfileProps></P>");
  v->userProfileRecords = new std::vector<itemfs::PendingPageRecord*>{new itemfs::PendingPageRecord(),
                                                                       new itemfs::PendingPageRecord()};
  // A profile record: the device URL, the account, the web id, the site id.
  (*v->userProfileRecords)[0]->Assign(u"http://portal/", u"DOM\\ann", u"{W}", u"{S}");
  (*v->userProfileRecords)[1]->Assign(u"http://portal/", u"DOM\\nobody", u"{W}", u"{S}");
  // The checks below do not look at the themes or the site collection records; they give the
  // detach filled containers to release.
  v->webThemes = new std::map<wstr, wstr>{{u"web", u"theme"}};
  v->siteCollectionRecords = new std::vector<itemfs::SiteCollectionRecord*>{new itemfs::SiteCollectionRecord()};
  EXPECT_EQ(h.Detach(), 0);

  const auto pages = recorder.OfSlot(38);
  // Three entries lead to a single request: one is null and one names an unknown page.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].texts[0], u"{TARGET-SITE}");
  // The piece ends before the second QDContentType. OLDWEB has become the record's NEWWEB, both L1
  // references are N1 and L2 is N2.
  EXPECT_EQ(pages[0].texts[1],
            u"<QDContentType><ASPXPath>Pages/home.aspx</ASPXPath><DravenholtWebGuid>NEWWEB</DravenholtWebGuid>"
            u"<p list=\"N1\"/><p list=\"N1\"/><q list=\"N2\"/>");
  EXPECT_EQ(pages[0].target, u"WEB1");
  EXPECT_EQ(pages[0].account, kAccount);
  EXPECT_TRUE(Logged("ListIdCache Replaced L1 Listid with N1 references in WebParts"));
  EXPECT_TRUE(Logged("ListIdCache Replaced L2 Listid with N2 references in WebParts"));
  const auto profiles = recorder.OfSlot(40);
  // The account nobody has no profile in the XML, so its record sends nothing.
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].texts[0], u"http://portal/");
  // The piece starts at the account element and ends with the properties element; the enclosing P
  // is not sent.
  EXPECT_EQ(profiles[0].texts[1], u"<UserProfileAccount>dom\\ann</UserProfileAccount><UserProfileProps>x</UserProfileProps>");
}

// The block is zeroed and so holds no context, as after an attach that stopped early. Detach must
// still take the block away and report success, and it accepts a null handle too.
TEST(V2bDetach, AHandleWithoutContextReleasesOnlyItsQueueAndBlock) {
  FSYS_HAND_STRUCT hand{};
  // Allocated on the C heap, because the detach takes the block over and clears the handle's
  // pointer to it.
  hand.spareBlock = std::calloc(1, itemfs::kObjectBlockBytes);
  EXPECT_EQ(itemfs::SPSV2B_DetachDLE(&hand, nullptr, nullptr), 0);
  EXPECT_EQ(hand.spareBlock, nullptr);
  EXPECT_EQ(itemfs::SPSV2B_DetachDLE(nullptr, nullptr, nullptr), 0);
}

// The release helpers set the caller's pointer to null, accept null entries in a vector and can be
// called again on the cleared pointer.
TEST(V2bRelease, DeleteAllHelpersAndTheClientsRecords) {
  auto* records = new std::vector<itemfs::SiteCollectionRecord*>{new itemfs::SiteCollectionRecord(), nullptr};
  itemfs::FreeSiteCollectionRecords(records);
  EXPECT_EQ(records, nullptr);
  itemfs::FreeSiteCollectionRecords(records);
  auto* pages = new std::vector<itemfs::PendingPageRecord*>{nullptr, new itemfs::PendingPageRecord()};
  itemfs::FreePendingPageRecords(pages);
  EXPECT_EQ(pages, nullptr);
  auto* cache = new std::vector<itemfs::ListIdPair*>{new itemfs::ListIdPair(u"a", u"b")};
  itemfs::FreeListIdCache(cache);
  EXPECT_EQ(cache, nullptr);

  sqlclient::ODBCClient client;
  const uint8_t view[] = {1, 2, 3};
  // The view bytes serve for two of the arguments and the last one is empty, so the record owns
  // filled data as well as empty data when it is released.
  client.AddRestoredList(sqlclient::ListRecord{}, view, view, {});
  client.listFieldTexts = new std::vector<sqlclient::ListFieldsPair>(1);
  client.restoredNavNodes.emplace(u"k", sqlclient::NavNodeRecord{});
  client.restoredWebKeys.push_back(u"k");
  // Takes away the restored lists and the field texts. The navigation nodes and web keys are left
  // to ClearClientCaches, which is why both are called.
  itemfs::FreeListRecords(&client);
  EXPECT_EQ(client.restoredLists, nullptr);
  EXPECT_EQ(client.listFieldTexts, nullptr);
  itemfs::ClearClientCaches(&client);
  EXPECT_TRUE(client.restoredNavNodes.empty());
  EXPECT_TRUE(client.restoredWebKeys.empty());
  // A context whose clients were never created leads to these calls with null.
  itemfs::FreeListRecords(nullptr);
  itemfs::ClearClientCaches(nullptr);
}

// ---- the helper, end to end ---------------------------------------------------------------

TEST(V2bHelper, DetachWithFlagFourEndsTheRequestLibrarysHelper) {
  testsupport::HelperFarm farm("v2bhelper");
  farm.SetTopology(testsupport::SampleTopology());
  // The computer gets the name of the only server in the entry's list.
  orbisk::SetComputerName(u"WEB1");
  testsupport::ScriptedOdbc odbc;
  odbc.UseText(DemoScript());
  quessel::SetProduct(0);
  host::Job job;
  // This test does not use the fixture, so the account, the session owner and the password are set
  // here, before the attach needs them.
  job.SetLogonAccount(kAccount);
  job.SetSessionOwner(u"job-9");
  job.SetStoredPassword(StoredText(kSecret));
  host::DriveList drives(job.cfg());
  ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
  // The same form as in the fixture's Entry: the list is closed by a second zero.
  wstr servers = u"WEB1";
  servers.push_back(0);
  GENERIC_DLE* entry = SPS2_CreateResourceDle(drives.head(), nullptr, kDleItemRestoreTarget, 0, 0, nullptr, nullptr,
                                              job.cfg(), u"http://portal/", wstr(kSqlServer).c_str(), u"http://portal",
                                              u"Portal_SITE", servers.c_str(), wstr(kSqlServer).c_str(),
                                              wstr(kConfig).c_str());
  entry->os_id = 'G';
  // The round without the flag comes first, and its detach has to leave the helper alone. The
  // second round sets the flag and expects the helper to be told to quit.
  for (uint32_t flags : {0x0u, 0x4u}) {
    SCOPED_TRACE(flags);
    host::Handle h;
    host::AttachOptions o;
    o.flags = flags;
    ASSERT_EQ(h.Attach(entry, job, o), 0);
    V2BContext* v = itemfs::V2BContextOf(h.get());
    ASSERT_NE(v->request, nullptr);
    // An item request starts the helper.
    ASSERT_EQ(v->request->Request29(0, nullptr, job.cfg()->logonAccount, job.cfg()->storedPassword, 1, 2, 3, 4, 5,
                                    u"a", u"b", u"c", u"d"),
              0u);
    // The farm keeps its request log over both rounds, so the second one sees 2 requests: its own
    // and the one from the first.
    ASSERT_EQ(farm.Requests(spschannel::kRequest29).size(), flags ? 2u : 1u);
    // Remembers the length of the log, so that only lines written during the detach are searched
    // for quit.
    const size_t before = farm.LogLines().size();
    EXPECT_EQ(h.Detach(), 0);
    bool quit = false;
    const auto lines = farm.LogLines();
    for (size_t i = before; i < lines.size(); ++i) quit = quit || lines[i].find("quit") != std::string::npos;
    EXPECT_EQ(quit, flags != 0);
  }
  // Undone by hand, since there is no TearDown here; the product and the computer name would
  // otherwise carry over to later tests.
  pellcore::UnregisterFileSystem(kFarmFsCode);
  quessel::SetProduct(-1);
  orbisk::SetComputerName(u"");
}

}  // namespace
