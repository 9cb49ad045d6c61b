// Finding the farm's resources: the tree built from a topology (farm node,
// local root, site nodes, team numbering, the flag rules, the objects told to
// the engine), and find-drives through the host with fenwarth serving farms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/funclist.h"
#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "platform/registry.h"
#include "farm/database_objects.h"
#include "farm/find_drives.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "support/farm_fixture.h"
#include "support/plugin_dir.h"
#include "support/registry.h"

namespace {

// The wide strings of the entries become UTF-8 here so that they compare with plain literals and a
// failed expectation prints readable text.
std::string U8(const wchar* s) { return text::ToUtf8(text::FromPtr(s)); }

// One component of a topology text.
struct Comp {
  // The component's kind, written as eight hex digits. In the tests below 0 is a server of the
  // farm, 5 the configuration database, 2, 3, 4 and 6 the databases of a portal site, 9 a team
  // database and 8 the single sign-on database.
  uint32_t type;
  std::u16string server;
  std::u16string site = u"";
  std::u16string database = u"";
  // Zero leaves the ATTR field out of the text altogether, just as an empty site or database
  // leaves out its own field.
  uint32_t attributes = 0;
};

wstr Topology(std::initializer_list<Comp> comps) {
  wstr t;
  for (const Comp& c : comps) {
    t += text::FormatW(u"TYPE=%08X\t", c.type);
    if (c.attributes) t += text::FormatW(u"ATTR=%08X\t", c.attributes);
    t += u"SERV=" + c.server + u"\t";
    // V_SER goes in with a fixed value whenever there is a site; no expected tree below shows it.
    if (!c.site.empty()) t += u"V_SER=http://vs\tSITE=" + c.site + u"\t";
    if (!c.database.empty()) t += u"DBN=" + c.database + u"\t";
  }
  return t;
}

// A drive list, one line per entry: its name and type, indented by depth.
std::string TreeText(host::DriveList& list) {
  // The line order is the order of the list and the indentation comes from the parent pointers,
  // two spaces a level. The two are read independently, so an entry linked under the wrong parent
  // and an entry put in the wrong place of the list both change the text.
  std::string out;
  for (GENERIC_DLE* d : list.Entries()) {
    int depth = 0;
    for (GENERIC_DLE* p = d->parent; p; p = p->parent) ++depth;
    out += std::string(2 * depth, ' ') + U8(d->name) + " (" + std::to_string(d->type) + ")\n";
  }
  return out;
}

// A server with a named instance. Trees built directly by FarmTree show it inside database names
// with slashes, as in SQL1/SHAREPOINT/Config, while server nodes and the trees found through the
// host keep the backslash.
constexpr const char16_t* kSql = u"SQL1\\SHAREPOINT";

// A farm of two web servers with every kind of database.
wstr FullFarm() {
  // The order of the records matters to the tests. Team5 belongs to team1 but follows the team2
  // record, so the walk has to return to an existing site node, and its number starts again at 1.
  // The Store record of type 7 yields no line in the expected trees.
  return Topology({
      {5, kSql, u"", u"Config"},
      {0, u"WEB1"},
      {0, u"WEB2"},
      {2, kSql, u"http://portal/", u"Portal_SITE"},
      {3, kSql, u"http://portal/", u"Portal_PROF"},
      {4, kSql, u"http://portal/", u"Portal_SERV"},
      {6, u"WEB2", u"http://portal/", u"Portal_Idx"},
      {9, kSql, u"http://team1", u"Team1"},
      {9, kSql, u"http://team1", u"Team2"},
      {9, kSql, u"http://team1", u"Team3"},
      {9, kSql, u"http://team2", u"Team4"},
      {9, kSql, u"http://team1", u"Team5"},
      {8, kSql, u"", u"SSO"},
      {7, kSql, u"", u"Store"},
  });
}

// Calls the tree builder directly, without a plugin or a served farm: a test hands over a topology
// text and compares the resulting list. The temporary registry is set up with WEB1 as the
// computer's name, which decides whether a farm counts as this computer's own.
class FarmTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product is set through a free function and so outlives the fixture object; TearDown sets
    // another value so that this one does not carry over into later tests.
    quessel::SetProduct(1);
    ASSERT_TRUE(registry_.ok());
  }
  void TearDown() override { quessel::SetProduct(-1); }

  // Makes the farm entry that a caller would have created before the build. The server list is a
  // sequence of NUL-ended names closed by one more NUL: the literal spells the NUL after WEB2, and
  // the compiler's own terminator supplies the last one.
  GENERIC_DLE* FarmNode(const char16_t* name) {
    return SPS2_CreateResourceDle(list_.head(), nullptr, kDleFarm, kCreateFarmCopy, 0, nullptr, nullptr, job_.cfg(),
                                  name, nullptr, nullptr, nullptr, u"WEB1\0WEB2\0", nullptr, nullptr);
  }
  // Runs the builder on the fixture's list. The address of root_ is passed, so the root made by
  // one call is still there for the next, which is how two farms come to share it. The farm's name
  // is handed over only together with a farm node.
  void Build(const wstr& topology, const char16_t* server = nullptr, GENERIC_DLE* parent = nullptr,
             GENERIC_DLE* farm_node = nullptr) {
    SPS2_BuildFarmDleTree(list_.head(), server, parent, &root_, farm_node, farm_node ? farm_node->name : nullptr,
                          topology.c_str(), job_.cfg());
  }
  std::string Tree() { return TreeText(list_); }
  // Returns the first entry in list order with exactly this name, or null. With a farm node, the
  // farm copy and the root copy of a database have the same name, so the root's copy cannot be
  // picked out this way; the tests go through the children of a known parent instead.
  GENERIC_DLE* Find(const char16_t* name) {
    for (GENERIC_DLE* d : list_.Entries())
      if (text::FromPtr(d->name) == name) return d;
    return nullptr;
  }

  // The order of these members is needed: the registry exists before the job and the list are made
  // and goes away after them, and list_ takes its configuration from job_, which must therefore be
  // constructed first.
  testsupport::TempRegistry registry_{"farmtree", "WEB1"};
  host::Job job_;
  host::DriveList list_{job_.cfg()};
  // Null means that no root exists yet; the first build that shows something at the root fills it
  // in.
  GENERIC_DLE* root_ = nullptr;
};

// No server is passed, so the target is this computer, WEB1. Because WEB1 is one of the farm's
// servers, databases on SQL1 and the index on WEB2 are shown as well. The second "Team DB 1" under
// team1 is Team5, reached after the numbering had moved on to team2.
TEST_F(FarmTree, ThisComputerInAFarmWithoutFarmNode) {
  Build(FullFarm());
  EXPECT_EQ(Tree(),
            "Microsoft SharePoint Resources (3)\n"
            "  Configuration DB (SQL1/SHAREPOINT/Config) (5)\n"
            "  Microsoft SharePoint Resources\\http://portal (23)\n"
            "    http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE) (6)\n"
            "    http://portal\\User Profile DB (SQL1/SHAREPOINT/Portal_PROF) (7)\n"
            "    http://portal\\Services DB (SQL1/SHAREPOINT/Portal_SERV) (8)\n"
            "    http://portal\\Index DB 1 (WEB2) (9)\n"
            "  Microsoft SharePoint Resources\\http://team1 (24)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team1) (12)\n"
            "    http://team1\\Team DB 2 (SQL1/SHAREPOINT/Team2) (12)\n"
            "    http://team1\\Team DB 3 (SQL1/SHAREPOINT/Team3) (12)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team5) (12)\n"
            "  Microsoft SharePoint Resources\\http://team2 (24)\n"
            "    http://team2\\Team DB 1 (SQL1/SHAREPOINT/Team4) (12)\n"
            "  Single Sign-on (SQL1/SHAREPOINT/SSO) (10)\n"
            "WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
            "WEB2(SQL1\\SHAREPOINT\\Config) (13)\n");
  // Every resource knows the farm's servers and its configuration database.
  GENERIC_DLE* team = Find(u"http://team2\\Team DB 1 (SQL1/SHAREPOINT/Team4)");
  // The assertion is fatal because the lines below dereference the entry.
  ASSERT_NE(team, nullptr);
  const auto* priv = static_cast<const FarmDlePrivate*>(team->private_record);
  // Compared with an explicit length of 10, since the list holds NULs: "WEB1" and its NUL take
  // five characters and "WEB2" and its NUL five more. A comparison by pointer would stop after
  // WEB1. Index 10 is then the NUL that closes the list.
  EXPECT_EQ(wstr(priv->server_list, 10), wstr(u"WEB1\0WEB2\0", 10));
  EXPECT_EQ(priv->server_list[10], 0);
  EXPECT_EQ(U8(priv->config_server), "SQL1\\SHAREPOINT");
  EXPECT_EQ(U8(priv->config_database), "Config");
  EXPECT_NE(priv->topology, nullptr);
}

// One topology produces two copies of each resource, one below the farm node and one below the
// root. The server node is doubled too, but its second copy stands at the top level beside the
// root. Below the farm node the server comes before the configuration database, although the
// topology names them the other way round.
TEST_F(FarmTree, AFarmNodeGetsEveryResourceAndTheRootItsCopies) {
  GENERIC_DLE* farm = FarmNode(u"Corp(WEB1,WEB2)");
  Build(Topology({{5, kSql, u"", u"Config"}, {0, u"WEB1"}, {2, kSql, u"http://portal/", u"Portal_SITE"},
                  {9, kSql, u"http://team1", u"Team1"}}),
        nullptr, nullptr, farm);
  EXPECT_EQ(Tree(),
            "Corp(WEB1,WEB2) (0)\n"
            "  WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
            "  Configuration DB (SQL1/SHAREPOINT/Config) (5)\n"
            "  Corp(WEB1,WEB2)\\http://portal (23)\n"
            "    http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE) (6)\n"
            "  Corp(WEB1,WEB2)\\http://team1 (24)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team1) (12)\n"
            "Microsoft SharePoint Resources (3)\n"
            "  Configuration DB (SQL1/SHAREPOINT/Config) (5)\n"
            "  Microsoft SharePoint Resources\\http://portal (23)\n"
            "    http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE) (6)\n"
            "  Microsoft SharePoint Resources\\http://team1 (24)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team1) (12)\n"
            "WEB1(SQL1\\SHAREPOINT\\Config) (13)\n");
  // The farm copies register no special object and carry the farm's name.
  GENERIC_DLE* farm_copy = Find(u"Corp(WEB1,WEB2)\\http://portal");
  ASSERT_NE(farm_copy, nullptr);
  EXPECT_EQ(farm_copy->children.count, 1u);
  // The root, its copies and the top-level server node must carry the farm's name too, not only
  // the entries below the farm node. Only the farm entry itself is left out of the check.
  for (GENERIC_DLE* d : list_.Entries()) {
    const auto* priv = static_cast<const FarmDlePrivate*>(d->private_record);
    if (d->type != kDleFarm) {
      EXPECT_EQ(U8(priv->farm_name), "Corp(WEB1,WEB2)") << U8(d->name);
    }
  }
  // The head of the child list is cast to the entry type before use. An empty list gives null
  // here, which the assertion below turns into a failure in place of a bad read.
  GENERIC_DLE* content = farm_copy->children.head ? reinterpret_cast<GENERIC_DLE*>(farm_copy->children.head) : nullptr;
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->spec_objects, nullptr);
}

TEST_F(FarmTree, AFarmWithoutTheTargetShowsOnlyWhatLiesOnIt) {
  // The target is the SQL Server: every database lies on it, the servers and
  // the index do not.
  GENERIC_DLE* farm = FarmNode(u"Corp(WEB1,WEB2)");
  // The server is given in lower case and with leading backslashes, yet has to match
  // SQL1\SHAREPOINT: neither case, prefix nor instance name may keep a database from counting as
  // lying on the target.
  Build(FullFarm(), u"\\\\sql1", nullptr, farm);
  std::string tree = Tree();
  // Cuts off the farm node's part, so that the full text is compared only for the root and the
  // server nodes after it. Without a root, find returns npos and substr throws, which fails the
  // test as well.
  const std::string root_part = tree.substr(tree.find("Microsoft SharePoint Resources (3)"));
  EXPECT_EQ(root_part,
            "Microsoft SharePoint Resources (3)\n"
            "  Configuration DB (SQL1/SHAREPOINT/Config) (5)\n"
            "  Microsoft SharePoint Resources\\http://portal (23)\n"
            "    http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE) (6)\n"
            "    http://portal\\User Profile DB (SQL1/SHAREPOINT/Portal_PROF) (7)\n"
            "    http://portal\\Services DB (SQL1/SHAREPOINT/Portal_SERV) (8)\n"
            "  Microsoft SharePoint Resources\\http://team1 (24)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team1) (12)\n"
            "    http://team1\\Team DB 2 (SQL1/SHAREPOINT/Team2) (12)\n"
            "    http://team1\\Team DB 3 (SQL1/SHAREPOINT/Team3) (12)\n"
            "    http://team1\\Team DB 1 (SQL1/SHAREPOINT/Team5) (12)\n"
            "  Microsoft SharePoint Resources\\http://team2 (24)\n"
            "    http://team2\\Team DB 1 (SQL1/SHAREPOINT/Team4) (12)\n"
            "  Single Sign-on (SQL1/SHAREPOINT/SSO) (10)\n"
            "WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
            "WEB2(SQL1\\SHAREPOINT\\Config) (13)\n");
  // The farm node holds the index too.
  EXPECT_NE(tree.find("    http://portal\\Index DB 1 (WEB2) (9)\n"), std::string::npos) << tree;
  // The root copies lie on the target: no special object, flag 0x80 clear.
  GENERIC_DLE* config = root_ ? reinterpret_cast<GENERIC_DLE*>(root_->children.head) : nullptr;
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->flags1 & 0x80u, 0u);
  EXPECT_EQ(config->spec_objects, nullptr);
}

// The reverse of the previous test: the databases shown at the root do not lie on the target, so
// they get flag 0x80 and their objects are told to the engine. The option has to be set before the
// build, because the objects are recorded while the tree is made.
TEST_F(FarmTree, OffTheTargetInAFarmTheRootCopiesRegisterTheirObjects) {
  job_.cfg()->optionWord |= kCfgOptionSpecialObjects;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Sharepoint Portal Server", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  const std::u16string data_path = u"D:\\Data\\";
  // The size of a registry string is given in bytes and includes the terminator: the path has 8
  // characters, so (8 + 1) * 2 = 18 bytes.
  RegSetValueExW(k, u"DataPath", 0, REG_SZ, reinterpret_cast<const uint8_t*>(data_path.c_str()),
                 static_cast<uint32_t>((data_path.size() + 1) * 2));
  RegCloseKey(k);
  Build(Topology({{5, kSql, u"", u"Config"}, {0, u"WEB1"}, {2, kSql, u"http://portal/", u"Portal_SITE"},
                  {6, u"WEB2", u"http://portal/", u"Idx1"}}));
  // The content database lies on SQL1, not on WEB1: shown because this
  // computer is in the farm, flagged as an entry off the target.
  GENERIC_DLE* content = Find(u"http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE)");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->flags1 & 0x80u, 0x80u);
  // Each recorded object is flattened to "name kind flags pattern", so one vector comparison
  // checks content, number and order together.
  std::vector<std::string> objects;
  for (const auto& o : pellcore::RecordedObjects(list_.head())) {
    objects.push_back(U8(o.name.c_str()) + " " + std::to_string(o.kind) + " " + text::FormatA("%08X", o.flags) +
                      " " + U8(o.pattern.c_str()));
  }
  const std::vector<std::string> expected = {
      "Microsoft SharePoint Resources 21 98000000 **",
      "WEB1(SQL1\\SHAREPOINT\\Config) 21 08000000 **",
      "Configuration DB (SQL1/SHAREPOINT/Config) 21 98000000 **",
      "SQL1\\SHAREPOINT 16 C8000200 Config",
      "Microsoft SharePoint Resources\\http://portal 21 98000000 **",
      "http://portal\\Content DB (SQL1/SHAREPOINT/Portal_SITE) 21 98000000 **",
      "SQL1\\SHAREPOINT 16 C8000200 Portal_SITE",
      "http://portal\\Index DB 1 (WEB2) 21 98000000 **",
      "D: 5 C8000000 Data\\Idx1\\**",
      "\\\\WEB2\\D: 5 C8000000 Data\\Idx1\\**",
  };
  EXPECT_EQ(objects, expected);
}

TEST_F(FarmTree, TopologyEdges) {
  const std::u16string long_site = u"http://" + std::u16string(253, u'x');  // 260 characters
  struct Case {
    const char* what;
    wstr topology;
    const char* tree;
  };
  // Three results need a second look. In the excluded case I1 creates the site node but no entry,
  // and I3 is still "Index DB 1", so skipped databases use up no number. After the overlong site
  // T3 is missing although its own site is valid, because the walk has stopped. Where no
  // configuration database was read before the server nodes are named, their parentheses stay
  // empty, as in "WEB1()".
  const Case cases[] = {
      {"a configuration database last makes no entry",
       Topology({{0, u"WEB1"}, {2, kSql, u"http://p", u"P"}, {5, kSql, u"", u"Config"}}),
       "Microsoft SharePoint Resources (3)\n"
       "  Microsoft SharePoint Resources\\http://p (23)\n"
       "    http://p\\Content DB (SQL1/SHAREPOINT/P) (6)\n"
       "WEB1() (13)\n"},
      {"no server component: the first team database's server gets a node",
       Topology({{9, u"WEB1", u"http://t", u"T1"}, {9, u"web2", u"http://t", u"T2"}}),
       "Microsoft SharePoint Resources (3)\n"
       "  Microsoft SharePoint Resources\\http://t (24)\n"
       "    http://t\\Team DB 1 (WEB1/T1) (12)\n"
       "WEB1(WEB1) (13)\n"},
      {"excluded index and single sign-on databases: only the site node",
       Topology({{0, u"WEB1"}, {6, u"WEB1", u"http://p", u"I1", 0x2}, {6, u"WEB1", u"http://p", u"I2", 0x8},
                 {6, u"WEB1", u"http://p", u"I3"}, {8, kSql, u"", u"SSO", 0x2}}),
       "Microsoft SharePoint Resources (3)\n"
       "  Microsoft SharePoint Resources\\http://p (23)\n"
       "    http://p\\Index DB 1 (WEB1) (9)\n"
       "WEB1() (13)\n"},
      {"a site of 260 characters ends the walk",
       Topology({{0, u"WEB1"}, {9, kSql, u"http://t", u"T1"}, {9, kSql, long_site, u"T2"},
                 {9, kSql, u"http://t", u"T3"}}),
       "Microsoft SharePoint Resources (3)\n"
       "  Microsoft SharePoint Resources\\http://t (24)\n"
       "    http://t\\Team DB 1 (SQL1/SHAREPOINT/T1) (12)\n"
       "WEB1() (13)\n"},
      {"a farm elsewhere without farm node shows nothing at the root",
       Topology({{0, u"WEB7"}, {2, kSql, u"http://p", u"P"}}), "WEB7() (13)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own list and its own null root. With the fixture's root_, a later case
    // would add to the root left by an earlier one and the expected texts would not hold.
    host::DriveList fresh(job_.cfg());
    GENERIC_DLE* root = nullptr;
    SPS2_BuildFarmDleTree(fresh.head(), nullptr, nullptr, &root, nullptr, nullptr, c.topology.c_str(), job_.cfg());
    EXPECT_EQ(TreeText(fresh), c.tree);
  }
}

TEST_F(FarmTree, TwoFarmsShareOneRootPlacedOutsideTheFarmEntries) {
  // The caller's parent is an entry of this file system below the machine:
  // the root goes below the machine.
  GENERIC_DLE* machine = list_.Add(16, 0, u"\\\\WEB1");
  // This entry only serves as the parent for the builds. Its type, printed as 14, belongs to this
  // file system, which is what makes the builder go up to the machine to place the root.
  GENERIC_DLE* parent = SPS2_CreateResourceDle(list_.head(), machine, kDleNamedResource, 0, 0, nullptr, nullptr,
                                               job_.cfg(), u"Farm entry", nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  Build(Topology({{0, u"WEB1"}, {9, kSql, u"http://a", u"A1"}}), nullptr, parent);
  // Kept to compare the pointers after the second build: equality shows that the root was reused,
  // not replaced by another of the same name. The expected tree also has just one WEB1 node below
  // the farm entry and one at the top level, although both topologies name WEB1.
  GENERIC_DLE* first_root = root_;
  ASSERT_NE(first_root, nullptr);
  Build(Topology({{0, u"WEB1"}, {9, u"SQL2", u"http://b", u"B1"}}), nullptr, parent);
  EXPECT_EQ(root_, first_root);
  EXPECT_EQ(Tree(),
            "\\\\WEB1 (0)\n"
            "  Farm entry (14)\n"
            "    WEB1() (13)\n"
            "  \\\\WEB1\\Microsoft SharePoint Resources (3)\n"
            "    \\\\WEB1\\Microsoft SharePoint Resources\\http://a (24)\n"
            "      http://a\\Team DB 1 (SQL1/SHAREPOINT/A1) (12)\n"
            "    \\\\WEB1\\Microsoft SharePoint Resources\\http://b (24)\n"
            "      http://b\\Team DB 1 (SQL2/B1) (12)\n"
            "WEB1() (13)\n");
}

// ---- find-drives through the host, fenwarth serving the farm --------------------------

// This computer's name for one test (WEB1), set before the farm's registry is made.
class ComputerName {
 public:
  explicit ComputerName(const char* name) {
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not stay valid once the environment changes.
    if (const char* v = std::getenv("MORVADINE_COMPUTER_NAME")) saved_ = v;
    setenv("MORVADINE_COMPUTER_NAME", name, 1);
  }
  ~ComputerName() {
    if (saved_) setenv("MORVADINE_COMPUTER_NAME", saved_->c_str(), 1);
    else unsetenv("MORVADINE_COMPUTER_NAME");
  }

 private:
  // Empty means that the variable was not set before, and the destructor then removes it. A
  // variable that was set to an empty text is put back as such.
  std::optional<std::string> saved_;
};

// Loads the plugin, registers it with the host and works through its function table, while a
// served farm answers the topology requests. The tests change the farm, the job's farm list or the
// entries already in the list, then compare the tree.
class FindDrivesThroughTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading, registering and fetching the table build on each other, so each failure is fatal
    // and the test body is skipped.
    ASSERT_TRUE(lib_.Load(dir_.plugin_path())) << lib_.error();
    ASSERT_TRUE(host::RegisterPlugin(lib_, &code_));
    table_ = pellcore::TableOf(code_);
    ASSERT_NE(table_->FindDrives, nullptr);
    farm_.SetTopology(Topology({{5, kSql, u"", u"Config"}, {0, u"WEB1"}, {0, u"WEB2"},
                                {2, kSql, u"http://portal/", u"Portal_SITE"}, {9, kSql, u"http://teams", u"Teams1"},
                                {9, kSql, u"http://teams", u"Teams2"}}));
  }
  // Runs before the members are destroyed, so the file system is unregistered while lib_ still
  // exists. It is also called after a fatal failure in SetUp, when code_ may still be 0.
  void TearDown() override { pellcore::UnregisterFileSystem(code_); }

  // Runs the calls in the order they need: initialise, find, deinitialise. The checks are not
  // fatal, so DeInitFileSys is reached even when FindDrives fails and the next run starts from a
  // closed state. The tree is read after deinitialising, which the entries therefore have to
  // outlive.
  std::string Find(host::DriveList& list) {
    EXPECT_EQ(table_->InitFileSys(job_.cfg()), 0);
    EXPECT_EQ(table_->FindDrives(list.head(), job_.cfg()), 0);
    table_->DeInitFileSys();
    return TreeText(list);
  }
  // Enters a farm in the product's registry key, with the configuration database as value name and
  // the bracketed server list as data. The size counts the terminator: "(FAR1,FAR2)" has 11
  // characters, so 24 bytes are written.
  void RegisterFarm(const char16_t* config, const char16_t* servers) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductKey(u"Farms").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    RegSetValueExW(k, config, 0, REG_SZ, reinterpret_cast<const uint8_t*>(servers),
                   static_cast<uint32_t>((text::Length(servers) + 1) * 2));
    RegCloseKey(k);
  }

  // Members are built from top to bottom and destroyed in reverse. The computer's name has to be
  // set before farm_ makes its registry, and lib_ loads from dir_, so it must be gone before the
  // directory is.
  ComputerName computer_{"WEB1"};
  testsupport::HelperFarm farm_{"finddrives"};
  testsupport::PluginDir dir_{testsupport::TraceLibrary::kNone};
  host::PluginLibrary lib_;
  uint32_t code_ = 0;
  const _FUNC_LIST* table_ = nullptr;
  host::Job job_;
};

// The root's part of the tree for the farm set in SetUp. It is kept apart from the server nodes so
// that tests can put the two together with whatever they expect in front.
constexpr const char* kFarmRoot =
    "Microsoft SharePoint Resources (3)\n"
    "  Configuration DB (SQL1\\SHAREPOINT\\Config) (5)\n"
    "  Microsoft SharePoint Resources\\http://portal (23)\n"
    "    http://portal\\Content DB (SQL1\\SHAREPOINT\\Portal_SITE) (6)\n"
    "  Microsoft SharePoint Resources\\http://teams (24)\n"
    "    http://teams\\Team DB 1 (SQL1\\SHAREPOINT\\Teams1) (12)\n"
    "    http://teams\\Team DB 2 (SQL1\\SHAREPOINT\\Teams2) (12)\n";
constexpr const char* kServerNodes =
    "WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
    "WEB2(SQL1\\SHAREPOINT\\Config) (13)\n";

TEST_F(FindDrivesThroughTheHost, WithoutFarmListThisComputersFarm) {
  host::DriveList list(job_.cfg());
  EXPECT_EQ(Find(list), std::string(kFarmRoot) + kServerNodes);
  // The databases were told to the engine under their instance.
  size_t databases = 0;
  for (const auto& o : pellcore::RecordedObjects(list.head()))
    if (o.kind == kObjKindSqlInstance && o.name == u"SQL1\\SHAREPOINT") ++databases;
  // The four are Config, Portal_SITE, Teams1 and Teams2. They share one instance and so one object
  // name, which is why they are counted by kind and name.
  EXPECT_EQ(databases, 4u);
}

TEST_F(FindDrivesThroughTheHost, AFarmEntryIsReachedThroughEveryServerItNames) {
  // WEB2 carries no SharePoint; the farm is reached through WEB1, named second.
  job_.SetFarmList({u"Corp(WEB2,WEB1)"});
  host::DriveList list(job_.cfg());
  // The tree is checked in two halves, split at the root's line. In the first half the server
  // nodes stand in the order of the topology, WEB1 before WEB2, not in the order of the farm
  // entry's name.
  const std::string tree = Find(list);
  EXPECT_EQ(tree.substr(0, tree.find("Microsoft SharePoint Resources (3)")),
            "Corp(WEB2,WEB1) (0)\n"
            "  WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
            "  WEB2(SQL1\\SHAREPOINT\\Config) (13)\n"
            "  Configuration DB (SQL1\\SHAREPOINT\\Config) (5)\n"
            "  Corp(WEB2,WEB1)\\http://portal (23)\n"
            "    http://portal\\Content DB (SQL1\\SHAREPOINT\\Portal_SITE) (6)\n"
            "  Corp(WEB2,WEB1)\\http://teams (24)\n"
            "    http://teams\\Team DB 1 (SQL1\\SHAREPOINT\\Teams1) (12)\n"
            "    http://teams\\Team DB 2 (SQL1\\SHAREPOINT\\Teams2) (12)\n");
  EXPECT_EQ(tree.substr(tree.find("Microsoft SharePoint Resources (3)")), std::string(kFarmRoot) + kServerNodes);
}

TEST_F(FindDrivesThroughTheHost, AnUnreachableFarmKeepsItsNodeAndAPlainEntryGetsNone) {
  // The farm is known to the registry, but neither of its servers answers with a topology. Its
  // node stays without children, while the plain entry WEB1 still leads to this computer's farm at
  // the root.
  RegisterFarm(u"SQL9\\Config", u"(FAR1,FAR2)");
  job_.SetFarmList({u"Lost(FAR1,FAR2)", u"WEB1"});
  host::DriveList list(job_.cfg());
  EXPECT_EQ(Find(list), std::string("Lost(FAR1,FAR2) (0)\n") + kFarmRoot + kServerNodes);
}

TEST_F(FindDrivesThroughTheHost, WithoutAFarmThisComputersDocumentLibrariesGetARoot) {
  // An empty topology means there is no farm, and that sends the search to this computer's own
  // document libraries.
  farm_.SetTopology(u"");
  job_.sps()->refresh = 1;  // the job asks for a fresh topology: none is kept from before
  struct Case {
    const char* what;
    // Put into flags2 of the \\WEB1 entry that stands in the list before the search. With 0x20 and
    // 0x40 both set, 0x60, no root is made even though the libraries are listed.
    uint32_t trigger_flags2;
    // Whether a "Libraries" entry with the library docs below it is already in the list. Without
    // it the root holds only the store, with no "Document Libraries" node.
    bool source;
    const char* tree;
  };
  const Case cases[] = {
      {"libraries listed", 0, true,
       "\\\\WEB1 (0)\n"
       "Libraries (1)\n"
       "  \\\\WEB1\\docs (0)\n"
       "Microsoft SharePoint Resources (3)\n"
       "  Document Libraries (WEB1) (22)\n"
       "    Document Libraries (WEB1)\\docs (2)\n"
       "  Document Library Store (WEB1) (4)\n"},
      {"no source of libraries", 0, false,
       "\\\\WEB1 (0)\n"
       "Microsoft SharePoint Resources (3)\n"
       "  Document Library Store (WEB1) (4)\n"},
      {"the engine's entry marked 0x20 and 0x40", 0x60, true,
       "\\\\WEB1 (0)\n"
       "Libraries (1)\n"
       "  \\\\WEB1\\docs (0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::DriveList list(job_.cfg());
    list.Add(kDocLibFsCode, 0, u"\\\\WEB1")->flags2 = c.trigger_flags2;
    // The inner Add runs first, because its result is the parent of the outer one: "Libraries" is
    // created, then \\WEB1\docs below it.
    if (c.source) list.Add(kDocLibFsCode, 0, u"\\\\WEB1\\docs", list.Add(kDocLibFsCode, 1, u"Libraries"));
    EXPECT_EQ(Find(list), c.tree);
  }
}

TEST_F(FindDrivesThroughTheHost, RefindingBelowAnEntryAndAFailedNameConversion) {
  std::vector<std::string> log;
  // The hook holds a reference to the local log, so it has to be removed before this function
  // returns; otherwise a later log line would write to a destroyed vector.
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { log.push_back(l.text); });
  host::DriveList list(job_.cfg());
  GENERIC_DLE* machine = list.Add(16, 0, u"\\\\web1.corp");
  // Called directly, not through the plugin's table. The machine is named \\web1.corp and still
  // has to lead to the farm of WEB1. The root and its site nodes take the machine's name as
  // written for their prefix.
  EXPECT_EQ(SPS2_ReFindDrives(list.head(), machine, job_.cfg()), 0);
  const std::string tree = TreeText(list);
  // The cut is made at the server nodes of the top level. Those below the machine do not match the
  // search text, because there the line after WEB1 starts with two spaces and not directly with
  // WEB2.
  EXPECT_EQ(tree.substr(0, tree.find("WEB1(SQL1\\SHAREPOINT\\Config) (13)\nWEB2")),
            "\\\\web1.corp (0)\n"
            "  \\\\web1.corp\\Microsoft SharePoint Resources (3)\n"
            "    Configuration DB (SQL1\\SHAREPOINT\\Config) (5)\n"
            "    \\\\web1.corp\\Microsoft SharePoint Resources\\http://portal (23)\n"
            "      http://portal\\Content DB (SQL1\\SHAREPOINT\\Portal_SITE) (6)\n"
            "    \\\\web1.corp\\Microsoft SharePoint Resources\\http://teams (24)\n"
            "      http://teams\\Team DB 1 (SQL1\\SHAREPOINT\\Teams1) (12)\n"
            "      http://teams\\Team DB 2 (SQL1\\SHAREPOINT\\Teams2) (12)\n"
            "  WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"
            "  WEB2(SQL1\\SHAREPOINT\\Config) (13)\n");

  // The name cannot be converted: traced, and the tree is built for this
  // computer all the same.
  quessel::SetServerNameFailure(50);
  host::DriveList other(job_.cfg());
  GENERIC_DLE* odd = other.Add(16, 0, u"\\\\odd");
  EXPECT_EQ(SPS2_ReFindDrives(other.head(), odd, job_.cfg()), 0);
  quessel::SetServerNameFailure(0);
  nistrel::SetLogHook(nullptr);
  bool traced = false;
  // The whole line is compared, not a part of it, and one match among all the lines collected is
  // enough.
  for (const std::string& l : log)
    traced |= l == "Status 0x00000032 calling quessel::QDConvertServerNamePlus for server \\\\odd in "
                   "SPS2_ReFindDrives(";
  EXPECT_TRUE(traced);
  // The two leading spaces matter: they ask for the node below the \\odd entry, which a node at
  // the top level would not satisfy.
  EXPECT_NE(TreeText(other).find("  WEB1(SQL1\\SHAREPOINT\\Config) (13)\n"), std::string::npos) << TreeText(other);
}

// The demo farm as its files describe it: find.txt's settings ("farm",
// "datapath", ...) and topology.txt's records (TAB-ended KEY=value fields,
// each record opened by TYPE=).
struct DemoFarm {
  // The records stay in file order, which ExpectedTree relies on for its site lines and its
  // numbering.
  std::map<std::string, std::string> settings;
  std::vector<std::map<std::string, std::string>> records;
};

// A missing file raises no error here and leaves its part of the result empty; the test checks for
// that before it uses the farm.
DemoFarm ReadDemoFarm(const std::string& demo) {
  DemoFarm f;
  std::ifstream find(demo + "/find.txt");
  for (std::string line; std::getline(find, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first space separates, so a value may contain spaces itself. A line without a space
    // is skipped.
    const size_t space = line.find(' ');
    if (space != std::string::npos) f.settings[line.substr(0, space)] = line.substr(space + 1);
  }
  std::ifstream topology(demo + "/farm/topology.txt");
  std::string text((std::istreambuf_iterator<char>(topology)), std::istreambuf_iterator<char>());
  std::stringstream fields(text);
  for (std::string field; std::getline(fields, field, '\t');) {
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.pop_back();
    // Line breaks have been taken off the end of the field by now. A lone one after the last TAB
    // has become empty, has no '=' and is skipped.
    const size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq);
    // The new record is opened before the field is stored, so TYPE itself lands in it. Fields
    // ahead of the first TYPE are dropped, since there is no record to hold them.
    if (key == "TYPE") f.records.emplace_back();
    if (!f.records.empty()) f.records.back()[key] = field.substr(eq + 1);
  }
  return f;
}

// The tree `fshost find` prints for a farm, from the display names of the
// farm's components: under the farm's own entry one entry per web server
// naming the configuration database, then under it and under the resources
// root alike the configuration database, each site with its databases (index
// and team databases counted per site), and the single sign-on database.
std::vector<std::string> ExpectedTree(const DemoFarm& f) {
  // Works the tree out from the records alone, independently of the builder, in the line format
  // that the command prints. It expects each record of a known type to be shown and does not look
  // at ATTR, so it fits a farm without excluded databases.
  enum : int { kWeb = 0, kSite = 2, kProfiles = 3, kServices = 4, kConfig = 5, kIndex = 6, kSso = 8, kTeam = 9 };
  auto type = [](const std::map<std::string, std::string>& r) { return std::stoi(r.at("TYPE"), nullptr, 16); };
  auto field = [](const std::map<std::string, std::string>& r, const char* k) {
    auto it = r.find(k);
    return it == r.end() ? std::string() : it->second;
  };
  std::string config;
  std::vector<std::string> webs;
  // A pass of its own, because the configuration name appears in lines that are written before the
  // records are walked again.
  for (const auto& r : f.records) {
    if (type(r) == kConfig) config = field(r, "SERV") + "\\" + field(r, "DBN");
    if (type(r) == kWeb) webs.push_back(field(r, "SERV"));
  }
  // Writes the lines that the farm entry and the root have in common; only the prefix of the site
  // lines differs. A site is compared with that of the record before it, so the databases of one
  // site have to stand together in the topology: coming back to a site later would print its line
  // a second time.
  auto group = [&](const std::string& root, std::vector<std::string>& out) {
    out.push_back("    [kind 21 type 5] Configuration DB (" + config + ")");
    std::string site;
    int index = 0, team = 0;
    for (const auto& r : f.records) {
      const int t = type(r);
      const std::string db = field(r, "SERV") + "\\" + field(r, "DBN");
      // Handled ahead of the filter because it belongs to no site. It is written where its record
      // stands and leaves the current site and the counters untouched.
      if (t == kSso) out.push_back("    [kind 21 type 10] Single Sign-on (" + db + ")");
      if (t != kSite && t != kProfiles && t != kServices && t != kIndex && t != kTeam) continue;
      std::string s = field(r, "SITE");
      if (!s.empty() && s.back() == '/') s.pop_back();
      if (s != site) {
        site = s;
        index = team = 0;
        // The first record of a site decides the type of its node: 24 if that is a team database,
        // otherwise 23.
        out.push_back("    [kind 21 type " + std::string(t == kTeam ? "24" : "23") + "] " + root + "\\" + site);
      }
      const std::string at = "      [kind 21 type ";
      if (t == kSite) out.push_back(at + "6] " + site + "\\Content DB (" + db + ")");
      if (t == kProfiles) out.push_back(at + "7] " + site + "\\User Profile DB (" + db + ")");
      if (t == kServices) out.push_back(at + "8] " + site + "\\Services DB (" + db + ")");
      if (t == kIndex) out.push_back(at + "9] " + site + "\\Index DB " + std::to_string(++index) + " (" + field(r, "SERV") + ")");
      if (t == kTeam) out.push_back(at + "12] " + site + "\\Team DB " + std::to_string(++team) + " (" + db + ")");
    }
  };
  const std::string farm = f.settings.at("farm");
  // The indentation is part of the expected text: two spaces for the farm entry, the root and the
  // closing server lines, four for what lies directly below, six for the databases of a site.
  std::vector<std::string> tree = {"  [kind 21 type 0] " + farm};
  for (const std::string& w : webs) tree.push_back("    [kind 21 type 13] " + w + "(" + config + ")");
  group(farm, tree);
  tree.push_back("  [kind 21 type 3] Microsoft SharePoint Resources");
  group("Microsoft SharePoint Resources", tree);
  // The servers appear a second time at the end, on the root's own level and not below it.
  for (const std::string& w : webs) tree.push_back("  [kind 21 type 13] " + w + "(" + config + ")");
  return tree;
}

// Runs the built command on the demo farm and compares its output with a tree computed from the
// same demo files, so a change to the demo data needs no change here.
TEST(FshostFind, TheDemoFarmsTree) {
  const std::string demo = std::string(MORVADINE_SOURCE_DIR) + "/demo";
  const DemoFarm farm = ReadDemoFarm(demo);
  // Both settings are read with at() further down, which would throw if one were missing; the
  // check names the file instead.
  ASSERT_TRUE(farm.settings.count("farm") && farm.settings.count("datapath")) << "demo/find.txt";
  ASSERT_FALSE(farm.records.empty()) << "demo/farm/topology.txt";
  // The engine log is sent to /dev/null to keep it out of the way, while stderr is merged into the
  // output so that a failure message can show what the command reported.
  const std::string command = std::string("MORVADINE_ENGINE_LOG=/dev/null ") + MORVADINE_BIN_DIR +
                              "/fshost find --demo " + demo + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[4096];
  // The output is read to its end before pclose waits for the command; a command still blocked on
  // a full pipe would never finish.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("FindDrives           00000000\n"), std::string::npos) << out;
  // The printed tree: its entry lines, in order.
  std::vector<std::string> tree;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[kind ") != std::string::npos) tree.push_back(line);
  }
  EXPECT_EQ(tree, ExpectedTree(farm));
  // The index database lies on its own server, below the data path.
  const std::string datapath = farm.settings.at("datapath");
  for (const auto& r : farm.records) {
    // Compares the raw text, so the record has to write its type with all eight digits.
    if (r.at("TYPE") != "00000006") continue;
    const std::string line = "  warning object: \\\\" + r.at("SERV") + "\\" + datapath.substr(0, 2) +
                             " kind 5 flags 00000002 pattern " + datapath.substr(3) + r.at("DBN") + "\\**\n";
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  EXPECT_NE(out.find("    SPS-SERVER-Version = \"V2\"\n"), std::string::npos) << out;
}

}  // namespace
