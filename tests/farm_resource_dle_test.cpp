// Farm resource entries: names, flag words, private record and special
// objects of every resource kind; the document-library split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/quessel.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"

namespace {

// Creates farm resource entries of the different kinds and checks what creation leaves on the
// entry, its private record, its parent and siblings, and the list of special objects recorded for
// the drive list. The fixture's helper fixes the farm-wide texts so that a test states only what
// it varies. Creation order matters: an entry whose name exists is answered again, a neighbour's
// server bits are inherited or cleared, and a database copy strips its ancestors. The last test
// splits a document library node into entries taken from a source node below the root.
std::string U8(const wchar* s) { return text::ToUtf8(text::FromPtr(s)); }

class ResourceDle : public ::testing::Test {
 protected:
  // A product other than 0 puts "/" between server, instance and database inside the parentheses
  // of a name.
  void SetUp() override { quessel::SetProduct(1); }
  void TearDown() override { quessel::SetProduct(-1); }

  // The server list is a run of strings closed by an empty one: the second written null ends WEB2
  // and the literal's own null ends the list.
  GENERIC_DLE* Create(GENERIC_DLE* parent, uint32_t kind, uint32_t flags, const wchar* site, const wchar* sql,
                      const wchar* db, int32_t number = 0) {
    return SPS2_CreateResourceDle(list_.head(), parent, kind, flags, number, u"FARM", u"TYPE=00000000\t", job_.cfg(),
                                  site, sql, u"http://vs", db, u"WEB1\0WEB2\0", u"CFGSQL\\I", u"CfgDb");
  }
  static size_t Children(GENERIC_DLE* d) { return d->children.count; }

  host::Job job_;
  host::DriveList list_{job_.cfg()};
};

TEST_F(ResourceDle, EveryKind) {
  // Flags 0: neither on the target nor a farm copy, so every kind registers
  // its special object ("**", 0x98000000) and carries kDleHasSpecObjects.
  constexpr uint32_t S = kDleHasSpecObjects;
  struct Case {
    uint32_t kind;
    int32_t prod;         // the product code (separator "/" when not 0)
    bool under_parent;    // created below a parent named "Parent"
    const char* name;
    uint32_t flags1, flags2;
    uint16_t index_word;
    const char* short_name;  // null: none
  };
  // The server is upper-cased, so sql1\inst becomes SQL1/INST. A site in front of a database text
  // loses its trailing slash and has its parentheses turned into braces, since the database part
  // uses parentheses itself. A site standing alone keeps its parentheses, and kinds 23 and 24 drop
  // only the slash. With number 2, kind 9 stores index word 2 but kind 12 stores 1, though both
  // names show 2. The short name is the part without parent or site.
  const Case cases[] = {
      {0, 1, false, "http://portal(x)/", 0x20082 | S, 0x100000, 0, "http://portal(x)/"},
      {3, 1, false, "Microsoft SharePoint Resources", 0x20002 | S, 0x100000, 0, "Microsoft SharePoint Resources"},
      {3, 1, true, "Parent\\Microsoft SharePoint Resources", 0x20002 | S, 0x100000, 0,
       "Microsoft SharePoint Resources"},
      {4, 1, false, "Document Library Store (SQL1/INST)", 0xA0080 | S, 0, 0, "Document Library Store (SQL1/INST)"},
      {5, 1, false, "Configuration DB (SQL1/INST/WSS_Db)", 0xA0080 | S, 4, 0, "Configuration DB (SQL1/INST/WSS_Db)"},
      {5, 0, false, "Configuration DB (SQL1\\INST\\WSS_Db)", 0xA0080 | S, 4, 0,
       "Configuration DB (SQL1\\INST\\WSS_Db)"},
      {6, 1, false, "http://portal{x}\\Content DB (SQL1/INST/WSS_Db)", 0x20080 | S, 4, 0,
       "Content DB (SQL1/INST/WSS_Db)"},
      {7, 1, false, "http://portal{x}\\User Profile DB (SQL1/INST/WSS_Db)", 0xA0080 | S, 4, 0,
       "User Profile DB (SQL1/INST/WSS_Db)"},
      {8, 0, false, "http://portal{x}\\Services DB (SQL1\\INST\\WSS_Db)", 0xA0080 | S, 4, 0,
       "Services DB (SQL1\\INST\\WSS_Db)"},
      {9, 1, false, "http://portal{x}\\Index DB 2 (SQL1)", 0xA0080 | S, 0, 2, "Index DB 2 (SQL1)"},
      {10, 1, false, "Single Sign-on (SQL1/INST/WSS_Db)", 0xA0080 | S, 4, 0, "Single Sign-on (SQL1/INST/WSS_Db)"},
      {12, 1, false, "http://portal{x}\\Team DB 2 (SQL1/INST/WSS_Db)", 0x20080 | S, 4, 1,
       "Team DB 2 (SQL1/INST/WSS_Db)"},
      {13, 1, false, "SQL1(WSS_Db)", 0xA0080 | S, 0x100000, 0, "SQL1(WSS_Db)"},
      {14, 1, false, "http://portal(x)/", 0x20082 | S, 0x100000, 0, "http://portal(x)/"},
      {22, 1, false, "Document Libraries (SQL1)", 0x20082 | S, 0, 0, "Document Libraries (SQL1)"},
      {23, 1, true, "Parent\\http://portal(x)", 0x20082 | S, 0x100000, 0, "http://portal(x)"},
      {24, 1, false, "http://portal(x)", 0x20082 | S, 0x100000, 0, "http://portal(x)"},
      {25, 1, false, "http://portal(x)/", 0xA0080 | S, 0, 0, "http://portal(x)/"},
      {32, 1, false, "http://portal{x}\\Contents (SQL1/INST/WSS_Db)", 0x20080 | S, 0xC, 0,
       "Contents (SQL1/INST/WSS_Db)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " product " << c.prod);
    quessel::SetProduct(c.prod);
    // A new list for each case, because an equal name would return the earlier entry and the
    // object count below has to be exactly one.
    host::DriveList list(job_.cfg());
    GENERIC_DLE* parent = c.under_parent ? list.Add(21, 14, u"Parent") : nullptr;
    GENERIC_DLE* d = SPS2_CreateResourceDle(list.head(), parent, c.kind, 0, 2, nullptr, nullptr, job_.cfg(),
                                            u"http://portal(x)/", u"sql1\\inst", u"http://vs", u"WSS_Db", nullptr,
                                            nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(U8(d->name), c.name);
    // Bytes, with the terminator counted.
    EXPECT_EQ(d->name_size, (text::Length(d->name) + 1) * 2);
    EXPECT_EQ(d->flags1, c.flags1) << std::hex << d->flags1;
    EXPECT_EQ(d->flags2, c.flags2) << std::hex << d->flags2;
    EXPECT_EQ(d->index_word, c.index_word);
    EXPECT_EQ(U8(d->short_name), c.short_name);
    EXPECT_EQ(d->kind, 21);
    EXPECT_EQ(d->type, c.kind);
    EXPECT_EQ(d->parent, parent);
    EXPECT_EQ(U8(d->server), "SQL1");
    EXPECT_EQ(d->path_separator, u'\\');
    // The type is the resource kind passed in, while the entry's kind is 21 for each case; the
    // state fields start at the same values whatever the resource kind.
    EXPECT_EQ(d->state16a, 1);
    EXPECT_EQ(d->state16b, 1);
    EXPECT_EQ(d->state32, 1u);
    EXPECT_EQ(d->word2, 2u);
    EXPECT_STREQ(d->info_code, "00");
    EXPECT_EQ(d->warning, 1u);  // the job's option word lacks 0x40000
    auto objects = pellcore::RecordedObjects(list.head());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].dle, d);
    EXPECT_EQ(objects[0].parent, parent);
    EXPECT_EQ(objects[0].kind, 21);
    EXPECT_EQ(objects[0].flags, kSpecObjLocal);
    // Two asterisks and the terminator, two bytes each: 6.
    EXPECT_EQ(objects[0].pattern_size, 6);
    EXPECT_EQ(objects[0].pattern, u"**");
  }
}

TEST_F(ResourceDle, PrivateRecord) {
  // Has to be set before the entry is created, because creation reads it: the warning is 0 here,
  // while it is 1 in the test above.
  job_.cfg()->optionWord |= kCfgOptionSpecialObjects;
  GENERIC_DLE* cfgdb = Create(nullptr, kDleConfigDb, kCreateOnTarget, u"site(1)/", u"sql1\\inst", u"Config");
  ASSERT_NE(cfgdb, nullptr);
  auto* p = static_cast<FarmDlePrivate*>(cfgdb->private_record);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(U8(p->farm_name), "FARM");
  EXPECT_EQ(U8(p->topology), "TYPE=00000000\t");
  // Compared by length, 5 + 5 + 1 = 11 characters, because a comparison up to the first null would
  // see only WEB1.
  EXPECT_EQ(wstr(p->server_list, 11), wstr(u"WEB1\0WEB2\0\0", 11));
  EXPECT_EQ(U8(p->site), "site(1)/");  // as given
  EXPECT_EQ(U8(p->sql_server), "SQL1\\INST");
  EXPECT_EQ(U8(p->virtual_server), "http://vs");
  EXPECT_EQ(U8(p->database_name), "Config");
  EXPECT_EQ(U8(p->host), "SQL1");
  EXPECT_EQ(U8(p->config_server), "SQL1\\INST");  // kind 5: its own
  EXPECT_EQ(U8(p->config_database), "Config");
  // The pointers are equal, not just the texts: the entry borrows the host name from its private
  // record, so the record must live as long as the entry.
  EXPECT_EQ(cfgdb->server, p->host);
  EXPECT_EQ(cfgdb->warning, 0u);
  EXPECT_EQ(cfgdb->flags1 & 0x80, 0u);  // on the target

  // Another kind keeps the caller's configuration texts; absent texts.
  GENERIC_DLE* d = SPS2_CreateResourceDle(list_.head(), nullptr, kDleNamedResource, 0, 0, nullptr, nullptr,
                                          job_.cfg(), u"X", nullptr, nullptr, nullptr, nullptr, u"CFGSQL", u"CfgDb");
  ASSERT_NE(d, nullptr);
  p = static_cast<FarmDlePrivate*>(d->private_record);
  // Absent texts are not treated alike. Farm name, topology and host stay null, the SQL server
  // becomes an empty text, and the server list still points to a terminator.
  EXPECT_EQ(p->farm_name, nullptr);
  EXPECT_EQ(p->topology, nullptr);
  EXPECT_EQ(p->server_list[0], 0);
  EXPECT_EQ(p->host, nullptr);
  EXPECT_EQ(d->server, nullptr);
  EXPECT_EQ(U8(p->sql_server), "");
  EXPECT_EQ(U8(p->config_server), "CFGSQL");
  EXPECT_EQ(U8(p->config_database), "CfgDb");
}

TEST_F(ResourceDle, SameNameAnswersTheFirstUnchanged) {
  GENERIC_DLE* farm = Create(nullptr, kDleFarm, 0, u"Farm1", u"", u"");
  GENERIC_DLE* a = Create(farm, kDleContentDb, 0, u"http://s", u"SQL1", u"Db");
  // Taken before the second call, whose farm copy flag would give a new entry different flags.
  const uint32_t f1 = a->flags1, f2 = a->flags2;
  const size_t objects = pellcore::RecordedObjects(list_.head()).size();
  GENERIC_DLE* b = Create(farm, kDleContentDb, kCreateFarmCopy, u"HTTP://S", u"sql1", u"DB");
  // The names differ only in case, so the first entry comes back; no child is added and no special
  // object is recorded.
  EXPECT_EQ(b, a);
  EXPECT_EQ(Children(farm), 1u);
  EXPECT_EQ(a->flags1, f1);
  EXPECT_EQ(a->flags2, f2);
  EXPECT_EQ(pellcore::RecordedObjects(list_.head()).size(), objects);
}

TEST_F(ResourceDle, FarmCopyDropsTheAncestorsSpecialObjects) {
  GENERIC_DLE* root = Create(nullptr, kDleSharePointRoot, 0, u"Local Microsoft SharePoint Resources", u"", u"");
  GENERIC_DLE* farm = Create(root, kDleFarm, 0, u"Farm1", u"", u"");
  // The ancestors must own special objects at the start, or their loss at the end would prove
  // nothing.
  ASSERT_TRUE(root->flags1 & kDleHasSpecObjects);  // each entry's own object is chained on it
  ASSERT_TRUE(farm->flags1 & kDleHasSpecObjects);
  ASSERT_NE(root->spec_objects, nullptr);

  // A container copy registers nothing and leaves them.
  GENERIC_DLE* site = Create(farm, kDleSiteNode, kCreateFarmCopy, u"http://s", u"", u"");
  EXPECT_FALSE(site->flags1 & kDleHasSpecObjects);
  EXPECT_TRUE(farm->flags1 & kDleHasSpecObjects);
  // A server node copy still registers, with 0x8000000.
  size_t before = pellcore::RecordedObjects(list_.head()).size();
  // Counted from here, since earlier entries have recorded objects too; the server node must add
  // exactly one, at the end.
  Create(farm, kDleServerNode, kCreateOnTarget, u"", u"SQL1", u"CFG\\DB");
  auto objects = pellcore::RecordedObjects(list_.head());
  ASSERT_EQ(objects.size(), before + 1);
  EXPECT_EQ(objects.back().flags, kSpecObjServerNode);

  // A database copy registers nothing, and every ancestor loses its objects.
  GENERIC_DLE* db = Create(site, kDleContentDb, kCreateFarmCopy, u"http://s", u"SQL1", u"Db");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(pellcore::RecordedObjects(list_.head()).size(), before + 1);
  // The removal climbs from the direct parent up to the root, and both the flag and the chain have
  // to go, so that the flag never promises objects that are not there.
  for (GENERIC_DLE* a : {site, farm, root}) {
    EXPECT_FALSE(a->flags1 & kDleHasSpecObjects) << U8(a->name);
    EXPECT_EQ(a->spec_objects, nullptr);
  }
}

TEST_F(ResourceDle, ParentAndSiblingBits) {
  GENERIC_DLE* root = Create(nullptr, kDleSharePointRoot, 0, u"", u"", u"");
  // Set by hand so that the clearing can be observed; it is set again below because the first farm
  // node has cleared it.
  root->flags2 |= 0x8;
  Create(root, kDleFarm, 0, u"Farm1", u"", u"");
  EXPECT_EQ(root->flags2 & 0x8, 0u);  // a farm node clears it on its parent
  root->flags2 |= 0x8;
  Create(root, kDleFarm, 0, u"Farm1", u"", u"");
  EXPECT_EQ(root->flags2 & 0x8, 0u) << "also when the farm node is there already";

  // Entries of one server next to each other share the pair bits of the first.
  GENERIC_DLE* a = Create(root, kDleConfigDb, 0, u"", u"SQL1", u"A");
  // The bit is planted on the first entry, as creation alone does not set it.
  a->flags2 |= kDleFlag2SameServer;
  // Only the host counts: SQL1\X lies on the same server as SQL1, so the new entry receives both
  // pair bits.
  GENERIC_DLE* b = Create(root, kDleSsoDb, 0, u"", u"SQL1\\X", u"B");
  EXPECT_EQ(b->flags2 & kDleFlag2SameServerPair, kDleFlag2SameServerPair);
  // Another server: both lose them.
  GENERIC_DLE* c = Create(root, kDleSsoDb, 0, u"", u"SQL2", u"C");
  // A neighbour on another server also changes the entry before it: adding SQL2 takes the pair
  // bits away from the SQL1 entry.
  EXPECT_EQ(b->flags2 & kDleFlag2SameServerPair, 0u);
  EXPECT_EQ(c->flags2 & kDleFlag2SameServerPair, 0u);
  // The same server after one without the bit: none.
  GENERIC_DLE* e = Create(root, kDleSsoDb, 0, u"", u"SQL2", u"E");
  // SQL2 follows SQL2, but the earlier one has no bit to pass on, so an equal server is not
  // enough.
  EXPECT_EQ(e->flags2 & kDleFlag2SameServerPair, 0u);
}

TEST_F(ResourceDle, ParenthesesOfTheSiteFromItsSecondCharacterOn) {
  GENERIC_DLE* d = Create(nullptr, kDleContentDb, 0, u"(p(x)/", u"SQL1", u"Db");
  ASSERT_NE(d, nullptr);
  // In (p(x)/ the leading parenthesis stays, the later pair becomes {x}, and the trailing slash
  // goes.
  EXPECT_EQ(U8(d->name), "(p{x}\\Content DB (SQL1/Db)");
}

TEST_F(ResourceDle, SplitServerUrlNames) {
  GENERIC_DLE* root = Create(nullptr, kDleSharePointRoot, 0, u"", u"", u"");
  // The library node hangs below a server node, so the source is looked for one level further up,
  // among the root's children.
  GENERIC_DLE* server = Create(root, kDleServerNode, 0, u"", u"web1", u"CFG\\DB");
  GENERIC_DLE* libs = Create(server, kDleDocLibraries, 0, u"", u"web1", u"");
  ASSERT_NE(libs, nullptr);
  EXPECT_FALSE(SPS2_SplitServerUrlNames(libs));  // no source at the root's level
  EXPECT_FALSE(SPS2_SplitServerUrlNames(nullptr));
  EXPECT_EQ(Children(libs), 0u);

  GENERIC_DLE* source = list_.Add(17, 1, u"Document Libraries", root);
  EXPECT_FALSE(SPS2_SplitServerUrlNames(libs));  // a source without entries
  // A server name in front is cut off: WEB1\Shared Documents gives Shared Documents, and Reports
  // is taken as it is. The third name differs from the first only in case and adds nothing, so two
  // entries remain.
  list_.Add(17, 3, u"WEB1\\Shared Documents", source);
  list_.Add(17, 3, u"Reports", source);
  list_.Add(17, 3, u"web1\\shared documents", source);  // the same name again
  // The split carries this bit over to the new entries, where it shows up both in the private
  // record and in the flag word.
  libs->flags1 |= 0x80;
  ASSERT_TRUE(SPS2_SplitServerUrlNames(libs));
  ASSERT_EQ(Children(libs), 2u);
  // The casts from queue link to entry hold only while the link is the first member of the entry.
  GENERIC_DLE* first = reinterpret_cast<GENERIC_DLE*>(libs->children.head);
  GENERIC_DLE* second = reinterpret_cast<GENERIC_DLE*>(first->q.next);
  EXPECT_EQ(U8(first->name), U8(libs->name) + "\\Shared Documents");
  EXPECT_EQ(U8(second->name), U8(libs->name) + "\\Reports");
  auto* p = static_cast<DocLibraryDlePrivate*>(first->private_record);
  EXPECT_EQ(U8(p->unc_server), "\\\\WEB1");
  // The address is built from the server and the library name without its prefix, joined with "/";
  // the UNC form holds the server alone.
  EXPECT_EQ(U8(p->address), "http://WEB1/Shared Documents");
  EXPECT_EQ(p->on_target, 0x80u);
  EXPECT_EQ(first->kind, 17);
  EXPECT_EQ(first->type, 2);
  EXPECT_EQ(first->flags1, 0x2020080u);
  EXPECT_EQ(first->path_separator, u'/');
  EXPECT_STREQ(first->info_code, "--");
  // The server text is again borrowed from the private record, here from its UNC field.
  EXPECT_EQ(first->server, p->unc_server);
  EXPECT_EQ(first->name_size, (text::Length(first->name) + 1) * 2);
  // Splitting again adds nothing new.
  EXPECT_TRUE(SPS2_SplitServerUrlNames(libs));
  // The second split reports success because the source has entries, yet it finds their names
  // already present and leaves two children.
  EXPECT_EQ(Children(libs), 2u);
}

}  // namespace
