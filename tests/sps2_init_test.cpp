/*
 * Exercises the SPS2 entry points against a temporary registry and a counted COM layer. The COM
 * and drive-list tests stand alone. The registry tests share the Sps2Registry fixture, which
 * replaces the machine store and picks the product. That choice decides which root key the farm
 * lookup reads, so a test that stores values under a root has to agree with the product set at
 * that moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/engine/quessel.h"
#include "common/status.h"
#include "engine/pellcore/engine_side.h"
#include "farm/sps2_init.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "support/registry.h"

namespace {

// A multi-string from a list of names.
wstr Multi(std::initializer_list<const wchar*> names) {
  // Each name gets its own NUL and the list one more, so {"WEB1"} becomes six characters: W, E, B,
  // 1, NUL, NUL. The tests compare whole strings, so the NULs count.
  wstr out;
  for (const wchar* n : names) {
    out += n;
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

class Sps2Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    // The product number is process-wide state, which is why TearDown puts it back to -1 for the
    // tests that follow.
    quessel::SetProduct(0);
  }
  void TearDown() override { quessel::SetProduct(-1); }
  void SetFarm(const wchar* root, REGSAM view, const wchar* name, const wstr& servers) {
    HKEY k = nullptr;
    const wstr path = wstr(root) + u"\\Farms";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k,
                              nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(servers.c_str()),
                             static_cast<uint32_t>((servers.size() + 1) * 2)),
              0);
    RegCloseKey(k);
  }
  // The Databases value as stored (type, characters), or type 0 when absent.
  std::pair<uint32_t, wstr> Databases(const wchar* name) {
    HKEY k = nullptr;
    const wstr path = sps2::ProductKey(u"Databases");
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return {0, u""};
    // Room for 256 characters. A longer value makes the query fail and so reads as absent. On
    // success the stored NULs stay in the returned text.
    wchar buf[256] = {};
    uint32_t type = 0, size = sizeof buf;
    LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size);
    RegCloseKey(k);
    if (rc != 0) return {0, u""};
    return {type, wstr(buf, size / 2)};
  }
  testsupport::TempRegistry registry_{"sps2init", "sqlhost"};
};

TEST(Sps2InitFileSys, InitialisesComInEitherModeAndDeInitUndoesOnce) {
  struct Case {
    const char* name;
    uint32_t already;      // kind the thread is in before, or ~0u for none
    uint32_t fail_calls;   // CoInitializeEx calls that fail outright
    int32_t answer;
    uint32_t count_after;  // the thread's count after init and one de-init
  } cases[] = {
      {"fresh thread", ~0u, 0, status::kOk, 0},
      {"thread already single-threaded", COINIT_APARTMENTTHREADED, 0, status::kOk, 1},
      {"thread already multithreaded", COINIT_MULTITHREADED, 0, status::kOk, 1},
      {"multithreaded fails, single-threaded works", ~0u, 1, status::kOk, 0},
      {"both fail", ~0u, 2, status::kComInitFailed, 0},
  };
  for (const Case& c : cases) {
    // COM initialisation is counted per thread, so each case gets a new thread that starts at
    // zero. A thread that was already initialised goes from 1 to 2 and back to 1; when both
    // attempts fail, the de-init must leave the count at 0.
    std::thread([&] {
      SCOPED_TRACE(c.name);
      if (c.already != ~0u) {
        ASSERT_EQ(CoInitializeEx(nullptr, c.already), COM_S_OK);
      }
      platform::com::FailInitOnThisThread(static_cast<int32_t>(0x8007000Eu), c.fail_calls);
      EXPECT_EQ(SPS2_InitFileSys(nullptr), c.answer);
      SPS2_DeInitFileSys();
      EXPECT_EQ(platform::com::InitCount(), c.count_after);
    }).join();
  }
}

TEST(Sps2RemoveDLE, IsTheEnginesOwn) {
  HEAD_DLE* list = pellcore::NewDriveList(nullptr);
  ASSERT_NE(list, nullptr);
  GENERIC_DLE* dle = pellcore::NewDle(list, nullptr, 0, 0, u"SQL1", false);
  ASSERT_NE(dle, nullptr);
  // Building the list and its entry may record calls too, so the record is emptied just before the
  // call under test.
  pellcore::ClearGenCalls();
  SPS2_RemoveDLE(dle);
  EXPECT_EQ(pellcore::GenCalls(), std::vector<std::string>{"GEN_RemoveDLE"});
  pellcore::FreeDriveList(list);
}

TEST_F(Sps2Registry, ThisComputerInTheServerListNeedsNoRegistry) {
  wstr servers = Multi({u"WEB1", u"SqlHost", u"WEB2"});
  // The buffer is passed writable because the function changes it. The match here is the second
  // name and differs in case.
  EXPECT_TRUE(SPS2_ReadFarmList(u"SQLHOST", servers.data()));
  HKEY k = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductKey(u"Farms").c_str(), 0, KEY_READ, &k), 0)
      << "the Farms key was not even made";
}

TEST_F(Sps2Registry, AFarmsValueNamesTheFirstServerOnlyAsAWholeEntry) {
  SetFarm(sps2::kProductRootOther, 0, u"SQL1\\WSS_Config", u"(WEB1,WEB2)");
  SetFarm(sps2::kProductRootOther, 0, u"SQL1\\Other", u"APP1,APP2)");  // no '(' before APP1
  struct Case {
    const wchar* first;
    bool belongs;
  } cases[] = {
      {u"WEB1", true}, {u"web2", true}, {u"WEB", false}, {u"EB1", false},
      {u"WEB1,WEB2", true}, {u"APP1", false}, {u"APP2", true}, {u"", false},
  };
  // A name counts when '(' or ',' stands before it and ',' or ')' after it. "WEB" fails on its
  // right side and "EB1" on its left, while "WEB1,WEB2" passes because the text is compared as one
  // piece.
  for (const Case& c : cases) {
    wstr servers = Multi({c.first, u"OTHER"});
    EXPECT_EQ(SPS2_ReadFarmList(u"SQLHOST", servers.data()), c.belongs) << text::ToUtf8(c.first);
  }
  wstr lower = Multi({u"web2"});
  SPS2_ReadFarmList(u"SQLHOST", lower.data());
  EXPECT_EQ(lower, Multi({u"WEB2"})) << "the first name is upper-cased in place";
}

TEST_F(Sps2Registry, FarmsAreFoundInThe32BitViewAndUnderTheChosenRoot) {
  SetFarm(sps2::kProductRootOther, KEY_WOW64_32KEY, u"SQL1\\Config", u"(WEB7)");
  wstr servers = Multi({u"WEB7"});
  EXPECT_TRUE(SPS2_ReadFarmList(u"SQLHOST", servers.data()));

  // A value too long for the data buffer is skipped; the next still counts.
  SetFarm(sps2::kProductRoot1, 0, u"SQL1\\Huge", u"(" + wstr(9000, u'X') + u")");
  SetFarm(sps2::kProductRoot1, 0, u"SQL2\\Config", u"(WEB8)");
  wstr web8 = Multi({u"WEB8"});
  EXPECT_FALSE(SPS2_ReadFarmList(u"SQLHOST", web8.data())) << "another product's root";
  quessel::SetProduct(1);
  EXPECT_TRUE(SPS2_ReadFarmList(u"SQLHOST", web8.data()));
  EXPECT_FALSE(SPS2_ReadFarmList(u"SQLHOST", servers.data()));
}

TEST_F(Sps2Registry, TheDatabaseListHoldsEachNameOnce) {
  const wchar* entry = u"SQL1\\MSSQLSERVER";
  SPS2_ReadDatabaseList(entry, u"WSS_Content");
  EXPECT_EQ(Databases(entry), std::make_pair(REG_MULTI_SZ, Multi({u"WSS_Content"})));
  // The comparison ignores case and the first spelling stays, so neither this call nor the next
  // adds an entry.
  SPS2_ReadDatabaseList(entry, u"wss_content");
  SPS2_ReadDatabaseList(entry, u"WSS_Content");
  SPS2_ReadDatabaseList(entry, u"Config");
  EXPECT_EQ(Databases(entry), std::make_pair(REG_MULTI_SZ, Multi({u"WSS_Content", u"Config"})));
  // An empty name inside a multi-string would read as its end, so the list has to stay as it was.
  SPS2_ReadDatabaseList(entry, u"");
  EXPECT_EQ(Databases(entry).second, Multi({u"WSS_Content", u"Config"}));

  // A stored value without its terminators still becomes a proper list.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductKey(u"Databases").c_str(), 0, KEY_ALL_ACCESS, &k), 0);
  // Six bytes are just the three letters, with no NUL at all. The append has to supply the one
  // that ends "abc" before it adds "Next".
  ASSERT_EQ(RegSetValueExW(k, u"SQL2\\MSSQLSERVER", 0, REG_MULTI_SZ, reinterpret_cast<const uint8_t*>(u"abc"), 6), 0);
  RegCloseKey(k);
  SPS2_ReadDatabaseList(u"SQL2\\MSSQLSERVER", u"Next");
  EXPECT_EQ(Databases(u"SQL2\\MSSQLSERVER").second, Multi({u"abc", u"Next"}));
}

}  // namespace
