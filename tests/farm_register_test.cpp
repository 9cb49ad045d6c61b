// Farm registration on the farm's SQL Server machines, the name slots and
// the UTF-8 helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/farm_register.h"
#include "farm/sps2_init.h"
#include "platform/registry.h"
#include "support/paths.h"

namespace {

// Runs farm registration against a registry kept in a temporary directory, with one store for each
// machine, and reads the result back through the registry calls. A topology text goes in, and a
// value naming the configuration database and listing the servers is expected under the Farms key
// of each database machine that can be reached. The remaining tests call the name functions and
// UTF-8 helpers directly with tables of cases. The product code selects the registry root and the
// form of names and is shared by the process, so tests that set it put it back to -1.
std::string U8(wview s) { return text::ToUtf8(s); }

// ---- registration -------------------------------------------------------------

class RegisterFarm : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("farmreg");
    ASSERT_FALSE(dir_.empty());
    // The directory has to be known before the machine stores are created two lines below.
    setenv("MORVADINE_REGISTRY_DIR", dir_.c_str(), 1);
    setenv("MORVADINE_COMPUTER_NAME", "backuphost", 1);
    // Only these machines can be reached. SQLC and WEB2, which a topology below names, are left
    // out.
    for (const wchar* m : {u"SQLA", u"SQLB", u"WEB1"}) ASSERT_EQ(platform::registry::CreateMachineStore(m), 0u);
    quessel::SetProduct(0);
  }
  void TearDown() override {
    quessel::SetProduct(-1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The Farms value of a machine, "<absent>" when there is none.
  std::string FarmValue(const wchar* machine, const wchar* name) {
    HKEY remote = nullptr, farms = nullptr;
    if (RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &remote) != 0) return "<no machine>";
    std::string out = "<absent>";
    if (RegOpenKeyExW(remote, sps2::ProductKey(u"Farms").c_str(), 0, KEY_READ, &farms) == 0) {
      // Zero-filled and offered as 510 of its 512 bytes, so a value stored without a terminator
      // still ends inside the buffer.
      wchar buf[256] = {};
      uint32_t size = sizeof(buf) - 2, type = 0;
      if (RegQueryValueExW(farms, name, nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size) == 0 &&
          type == REG_SZ) {
        out = U8(buf);
      }
      RegCloseKey(farms);
    }
    RegCloseKey(remote);
    return out;
  }
  // Answers 0 for an unreachable machine and a missing key as well as for an empty key, so 0 means
  // no more than that nothing is stored.
  uint32_t ValueCount(const wchar* machine) {
    HKEY remote = nullptr, farms = nullptr;
    uint32_t values = 0;
    if (RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &remote) != 0) return 0;
    if (RegOpenKeyExW(remote, sps2::ProductKey(u"Farms").c_str(), 0, KEY_READ, &farms) == 0) {
      RegQueryInfoKeyW(farms, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr);
      RegCloseKey(farms);
    }
    RegCloseKey(remote);
    return values;
  }
  std::string dir_;
};

TEST_F(RegisterFarm, WritesTheServersOnEveryDatabaseMachine) {
  // TYPE 0 entries supply the server list in their order, here WEB1 then WEB2. The TYPE 5 entry
  // supplies the value name, server and database joined as written: sqla\inst\Config. The other
  // database entries only add machines to write to, found by the host part of SERV without regard
  // to case.
  const wstr topology =
      u"TYPE=00000000\tSERV=WEB1\t"
      u"TYPE=00000005\tSERV=sqla\\inst\tDBN=Config\t"
      u"TYPE=00000009\tSERV=sqlb\tSITE=http://team\tDBN=Team\t"
      u"TYPE=00000006\tSERV=SQLA\\OTHER\tDBN=Index\t"   // the same host again
      u"TYPE=00000008\tSERV=sqlc\tDBN=Sso\t"            // a machine that cannot be reached
      u"TYPE=0000000A\tSERV=JOBS\t"                     // contributes nothing
      u"TYPE=00000000\tSERV=WEB2\t";
  SPS2_RegisterFarm(topology.c_str());
  EXPECT_EQ(FarmValue(u"SQLA", u"sqla\\inst\\Config"), "(WEB1,WEB2)");
  EXPECT_EQ(FarmValue(u"SQLB", u"sqla\\inst\\Config"), "(WEB1,WEB2)");
  // The second entry on this host, SQLA\OTHER with Index, leads to the same machine and must not
  // leave a value of its own.
  EXPECT_EQ(ValueCount(u"SQLA"), 1u);
  EXPECT_EQ(FarmValue(u"WEB1", u"sqla\\inst\\Config"), "<absent>");  // a web server holds no database

  // Under the other product root.
  quessel::SetProduct(1);
  // The stores still hold the values written under the first root, so the check below reads the
  // key of the new product.
  SPS2_RegisterFarm(topology.c_str());
  EXPECT_EQ(U8(sps2::ProductKey(u"Farms")), "Software\\Melquir\\Tollvane\\Varn\\Engine\\SharePoint\\Farms");
  EXPECT_EQ(FarmValue(u"SQLB", u"sqla\\inst\\Config"), "(WEB1,WEB2)");
}

TEST_F(RegisterFarm, AConfigurationDatabaseAloneOnItsMachineIsRegisteredThere) {
  SPS2_RegisterFarm(u"TYPE=00000000\tSERV=WEB1\tTYPE=00000005\tSERV=sqlb\\inst\tDBN=Config\t"
                    u"TYPE=00000006\tSERV=SQLA\tDBN=Content\t");
  // The configuration machine gets the value even though no other database entry names it, and
  // SQLA gets it under the same name.
  EXPECT_EQ(FarmValue(u"SQLB", u"sqlb\\inst\\Config"), "(WEB1)");
  EXPECT_EQ(FarmValue(u"SQLA", u"sqlb\\inst\\Config"), "(WEB1)");
}

TEST_F(RegisterFarm, WritesNothingWithoutServersOrWhole) {
  // Two databases but no TYPE 0 entry: there is no server list to store.
  SPS2_RegisterFarm(u"TYPE=00000005\tSERV=SQLA\tDBN=Config\tTYPE=00000009\tSERV=SQLB\tDBN=T\t");
  SPS2_RegisterFarm(u"");
  SPS2_RegisterFarm(nullptr);
  // A topology that cannot be read whole would store a partial server list.
  const wstr cut = u"TYPE=00000000\tSERV=WEB1\tTYPE=00000005\tSERV=SQLA\tDBN=Config\tTYPE=00000000\tSERV=" +
                   wstr(260, u'W') + u"\t";
  // WEB1 and SQLA come before the 260-character server name and are readable by themselves, yet
  // nothing may be written for them.
  SPS2_RegisterFarm(cut.c_str());
  EXPECT_EQ(ValueCount(u"SQLA"), 0u);
  EXPECT_EQ(ValueCount(u"SQLB"), 0u);
}

// ---- name slots ---------------------------------------------------------------

TEST(FarmNameSlots, DeviceDispName) {
  host::Job job;
  host::DriveList list(job.cfg());
  // The parents cover a two-part name, an unrelated name, an empty name and a name whose last part
  // is empty.
  GENERIC_DLE* farm = list.Add(21, 0, u"Farm\\Root");
  GENERIC_DLE* other = list.Add(21, 14, u"Other");
  GENERIC_DLE* unnamed = list.Add(21, 0, u"");
  GENERIC_DLE* trailing = list.Add(21, 0, u"Farm\\");
  struct Case {
    const char* what;
    GENERIC_DLE* parent;
    const wchar* name;
    int16_t form;
    int32_t prod;
    // Buffer size in bytes, terminator included; it is signed, so a negative value can reach the
    // function.
    int16_t size;
    int32_t status;
    const char* out;  // the buffer afterwards ("untouched" is "~")
  };
  // The parent's full name is looked for first and cut off with its separator: Farm\Root\SQL1
  // gives SQL1. If it does not occur, its last part is tried, so X\Root\Web gives Web. If neither
  // occurs, the whole name stays. SQL1 needs (4 + 1) * 2 = 10 bytes, so 9 is too small, and Top
  // needs 8, so 7 is. A name equal to the parent's succeeds without writing.
  const Case cases[] = {
      {"behind the parent's name", farm, u"Farm\\Root\\SQL1", 1, 1, 64, 0, "SQL1"},
      {"form 0 gives the whole name", farm, u"Farm\\Root\\SQL1", 0, 1, 64, 0, "Farm\\Root\\SQL1"},
      {"product 0 gives the whole name", farm, u"Farm\\Root\\SQL1", 1, 0, 64, 0, "Farm\\Root\\SQL1"},
      {"the name is the parent's", farm, u"Farm\\Root", 1, 1, 64, 0, "~"},
      {"the parent's last part", farm, u"X\\Root\\Web", 1, 1, 64, 0, "Web"},
      {"nothing of the parent", other, u"Site\\DB", 1, 1, 64, 0, "Site\\DB"},
      {"no parent", nullptr, u"Top", 1, 1, 64, 0, "Top"},
      // An empty parent name, or an empty last part, occurs nowhere: taken
      // as occurring at the start it would cut the name's first character.
      {"a parent without a name", unnamed, u"SQL1", 1, 1, 64, 0, "SQL1"},
      {"a parent whose last part is empty", trailing, u"X\\SQL1", 1, 1, 64, 0, "X\\SQL1"},
      {"parent's name at the very end", farm, u"X Farm\\Root", 1, 1, 64, 0, ""},
      {"exactly fits", farm, u"Farm\\Root\\SQL1", 1, 1, 10, 0, "SQL1"},
      {"one byte short", farm, u"Farm\\Root\\SQL1", 1, 1, 9, status::kBufferTooSmall, "~"},
      {"whole name too long", nullptr, u"Top", 0, 1, 7, status::kBufferTooSmall, "~"},
      {"negative size", nullptr, u"Top", 0, 1, -2, status::kBufferTooSmall, "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quessel::SetProduct(c.prod);
    GENERIC_DLE* d = list.Add(21, 6, c.name, c.parent);
    wchar buf[32];
    // The buffer reads as "~" as long as nothing is written. A result stored without its
    // terminator would run on into the fill characters.
    std::fill(std::begin(buf), std::end(buf), u'~');
    buf[1] = 0;
    EXPECT_EQ(SPS2_DeviceDispName(d, buf, c.size, c.form), c.status);
    EXPECT_EQ(U8(buf), c.out);
  }
  quessel::SetProduct(-1);
  EXPECT_EQ(SPS2_DeviceDispName(nullptr, nullptr, 10, 0), status::kBadParameter);
}

TEST(FarmNameSlots, GetDleName) {
  host::Job job;
  host::DriveList list(job.cfg());
  GENERIC_DLE* d = list.Add(21, 6, u"Name");
  wchar display[] = u"Shown";
  struct Case {
    bool display, buffer;
    uint32_t size;
    int32_t status;
    uint32_t size_after;
    const char* out;
  };
  // Sizes count characters here, not bytes: Shown needs 5 + 1 = 6, and an entry without display
  // text needs 1 for the terminator. The size needed comes back on success and on failure alike.
  const Case cases[] = {
      {true, false, 100, status::kBufferTooSmall, 6, "~"},  // null buffer: the size needed
      {true, true, 5, status::kBufferTooSmall, 6, "~"},
      {true, true, 6, 0, 6, "Shown"},
      {false, true, 1, 0, 1, ""},                         // no display text: empty
      {false, true, 0, status::kBufferTooSmall, 1, "~"},
  };
  for (const Case& c : cases) {
    d->display_name = c.display ? display : nullptr;
    wchar buf[8] = {u'~', 0};
    uint32_t size = c.size;
    EXPECT_EQ(SPS2_GetDleName(d, c.buffer ? buf : nullptr, &size, 0), c.status);
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(U8(buf), c.out);
  }
  EXPECT_EQ(SPS2_GetDleName(d, nullptr, nullptr, 0), status::kBadParameter);
}

TEST(FarmNameSlots, ClassifyDbPath) {
  host::Job job;
  QD_CFG* cfg = job.cfg();
  struct Case {
    const wchar* path;
    uint32_t ipc, tree, marker;
    bool answer;
  };
  // With the IPC switch on, only the part behind the backslash is judged, and it must name a
  // content or team database. Device-tree mode accepts every path, even a null one. Marker 4 turns
  // a path down that would otherwise match.
  const Case cases[] = {
      {u"http://s\\Content DB (SQL1/Db)", 1, 0, 0, true},
      {u"http://s\\content db (SQL1/Db)", 1, 0, 0, true},  // case-insensitive
      {u"http://s\\Team DB 1 (SQL1/Db)", 1, 0, 0, true},
      {u"Content DB (SQL1/Db)", 1, 0, 0, true},            // no backslash: the whole path
      {u"Configuration DB (SQL1/Db)", 1, 0, 0, false},
      {u"Configuration DB (SQL1/Db)", 0, 3, 0, true},      // device-tree mode takes every path
      {u"http://s\\Content DB (SQL1/Db)", 0, 0, 0, false}, // neither switch
      {u"http://s\\Content DB (SQL1/Db)", 1, 0, 4, false}, // search marker 4
      {u"http://s\\Content D", 1, 0, 0, false},
      {nullptr, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(text::FromPtr(c.path)));
    cfg->ipcRestoreSwitch = c.ipc;
    cfg->deviceTreeMode = c.tree;
    job.sps()->searchMarker = c.marker;
    // Starts as an invalid non-null pointer with sizes of 99, so a refusal that forgot to clear
    // its outputs would show.
    void* block = reinterpret_cast<void*>(1);
    uint32_t size = 99, word = 99;
    EXPECT_EQ(SPS2_ClassifyDbPath(c.path, cfg, &block, &size, 7, &word), c.answer);
    EXPECT_EQ(word, 0u);
    if (c.answer) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(*static_cast<uint32_t*>(block), 2u);
      EXPECT_EQ(size, 4u);
      // An accepted path hands over a 4-byte heap block holding 2, which the caller must free.
      std::free(block);
    } else {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
  // Without a configuration the answer is false, and the null outputs must not be written.
  EXPECT_FALSE(SPS2_ClassifyDbPath(u"x", nullptr, nullptr, nullptr, 0, nullptr));
}

TEST(FarmNameSlots, WideToUtf8) {
  cstring out;
  // The copy variant returns its own output argument, which the address comparison confirms.
  EXPECT_EQ(&WideToUtf8Copy(wcstring(u"Gr\u00fc\u00dfe \u65e5"), out), &out);
  // The literal is split behind \x9f because the letter e would otherwise be read as a further hex
  // digit.
  EXPECT_EQ(out.str(), "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5");
  EXPECT_EQ(out.code_page(), 0u);
  WideToUtf8(wcstring(u"abc"), out, CP_ACP);
  EXPECT_EQ(out.str(), "abc");
  WideToUtf8(wcstring(u"abc"), out, 1252);  // a code page the engine cannot convert to
  // The output held "abc" from the call before, so a failed conversion has to empty it instead of
  // leaving the old text.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(out.code_page(), 0u);
}

}  // namespace
