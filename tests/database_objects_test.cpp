// The databases and index files told to the engine: instance names, the
// "Databases" list, special or warning objects, the data path's patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/quessel.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/database_objects.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "platform/registry.h"
#include "support/registry.h"

namespace {

// Strings from the engine are UTF-16; the comparisons are made in UTF-8 so that plain literals can
// be expected and a failure prints as text.
std::string U8(const std::u16string& s) { return text::ToUtf8(s); }

// The members depend on their order: registry_ stands first and so outlives the job and the list,
// and job_ comes before list_, which is built from job_.cfg().
class DatabaseObjects : public ::testing::Test {
 protected:
  // The product number is set through a free function and so outlives the fixture object; TearDown
  // puts it back to -1. A failed registry_.ok() in SetUp keeps the test body from running.
  void SetUp() override {
    quessel::SetProduct(1);
    ASSERT_TRUE(registry_.ok());
  }
  void TearDown() override { quessel::SetProduct(-1); }

  // Writes the data exactly as given, two bytes for each character, and adds no terminator: u"D:"
  // is stored as 4 bytes. A caller that wants a terminator puts it into the string, which lets a
  // test store an unterminated value.
  void SetValue(const wstr& key_path, const wchar* name, uint32_t type, const std::u16string& data) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size() * 2)),
              0);
    RegCloseKey(k);
  }
  void SetDataPath(const std::u16string& path) {
    SetValue(u"Software\\Microsoft\\Sharepoint Portal Server", u"DataPath", REG_SZ, path);
  }
  int32_t AddDatabase(GENERIC_DLE* parent, const wchar* server, int16_t kind, const wchar* db) {
    // The engine takes the pattern's size in bytes with its terminator: "Db" gives (2 + 1) * 2 =
    // 6.
    const int16_t size = static_cast<int16_t>((text::Length(db) + 1) * 2);
    return SPS2_AddDatabaseObject(list_.head(), parent, server, kind, nullptr, kObjFlagsFarmDatabase, size, db,
                                  job_.cfg());
  }
  std::vector<pellcore::RecordedObject> Objects() { return pellcore::RecordedObjects(list_.head()); }

  testsupport::TempRegistry registry_{"dbobjects", "WEB1"};
  host::Job job_;
  host::DriveList list_{job_.cfg()};
};

TEST_F(DatabaseObjects, InstanceNames) {
  GENERIC_DLE* corp = list_.Add(16, 0, u"\\\\sql1.corp");
  GENERIC_DLE* other = list_.Add(16, 0, u"\\\\sql2.corp");
  struct Case {
    GENERIC_DLE* parent;
    const wchar* server;
    int16_t kind;
    const char* instance;
  };
  // Kind 16 gets the default instance MSSQLSERVER when the server text names none. The parent's
  // host replaces the server's when its first label is the same without regard to case, so SQL1
  // under sql1.corp changes and under sql2.corp does not. Kind 5 keeps the server text as it
  // stands.
  const Case cases[] = {
      {nullptr, u"SQL1", 16, "SQL1\\MSSQLSERVER"},
      {nullptr, u"SQL1\\INST", 16, "SQL1\\INST"},
      {corp, u"SQL1", 16, "sql1.corp\\MSSQLSERVER"},
      {corp, u"sql1\\INST", 16, "sql1.corp\\INST"},
      {other, u"SQL1", 16, "SQL1\\MSSQLSERVER"},
      {nullptr, u"SQL1", 5, "SQL1"},
      {corp, u"SQL1", 5, "SQL1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    // A new list for each case keeps the object count at one; the parents stay in the fixture's
    // list.
    host::DriveList fresh(job_.cfg());
    EXPECT_EQ(SPS2_AddDatabaseObject(fresh.head(), c.parent, c.server, c.kind, nullptr, kObjFlagsFarmDatabase, 8,
                                     u"Db1", job_.cfg()),
              0);
    auto objects = pellcore::RecordedObjects(fresh.head());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(U8(objects[0].name), c.instance);
    // The parent is recorded even where its name was not used, as with sql2.corp.
    EXPECT_EQ(objects[0].parent, c.parent);
    EXPECT_EQ(objects[0].kind, static_cast<uint16_t>(c.kind));
    EXPECT_EQ(U8(objects[0].pattern), "Db1");
    EXPECT_EQ(objects[0].pattern_size, 8);
  }
}

// The list value needs its explicit length, since a literal alone would end at the first null: 5 +
// 1 + 11 + 1 characters and the closing null make 19.
TEST_F(DatabaseObjects, ListedDatabasesLoseTheNotListedBit) {
  job_.cfg()->optionWord |= kCfgOptionSpecialObjects;
  // The list is looked up under the instance as the server text names it,
  // before the parent's name replaces the host.
  SetValue(sps2::ProductKey(u"Databases"), u"SQL1\\MSSQLSERVER", REG_MULTI_SZ,
           std::u16string(u"Other\0portal_site\0\0", 19));
  GENERIC_DLE* corp = list_.Add(16, 0, u"\\\\sql1.corp");
  // "Portal_SITE" matches the listed "portal_site", so case does not count. The same name on SQL9
  // stays unlisted because that instance has no list value.
  EXPECT_EQ(AddDatabase(corp, u"SQL1", 16, u"Portal_SITE"), 0);
  EXPECT_EQ(AddDatabase(corp, u"SQL1", 16, u"Unlisted"), 0);
  EXPECT_EQ(AddDatabase(nullptr, u"SQL9", 16, u"Portal_SITE"), 0);
  auto objects = Objects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].flags, kObjFlagsFarmDatabase);
  EXPECT_EQ(objects[1].flags, kObjFlagsFarmDatabase | kObjFlagNotListed);
  EXPECT_EQ(objects[2].flags, kObjFlagsFarmDatabase | kObjFlagNotListed);
  for (const auto& o : objects) EXPECT_FALSE(o.warning);
}

// Without the option the caller's flags are replaced by kAgentWarningMode and the call still
// answers 0.
TEST_F(DatabaseObjects, WarningObjectsWithoutTheJobsOption) {
  EXPECT_EQ(AddDatabase(nullptr, u"SQL1", 16, u"Db"), 0);
  auto objects = Objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(objects[0].warning);
  EXPECT_EQ(objects[0].flags, kAgentWarningMode);
  // A special object answers the engine's status: here a missing name.
  job_.cfg()->optionWord |= kCfgOptionSpecialObjects;
  // The cast is needed because 0xE000FE49 does not fit a positive int32_t; the status is a
  // negative number.
  EXPECT_EQ(SPS2_AddDatabaseObject(nullptr, nullptr, u"SQL1", 16, nullptr, 0, 4, u"D", job_.cfg()),
            static_cast<int32_t>(0xE000FE49));
}

// One call adds two objects: the local volume without a parent, then the same volume under the
// parent's name. The data path is split at its first backslash, "D:" becoming the volume and the
// rest the start of the pattern.
TEST_F(DatabaseObjects, IndexFilesUnderTheDataPath) {
  job_.cfg()->optionWord |= kCfgOptionSpecialObjects;
  SetDataPath(std::u16string(u"D:\\Data\\\0", 9));
  GENERIC_DLE* parent = list_.Add(16, 0, u"\\\\IDX1");
  EXPECT_EQ(SPS2_AddIndexDataObjects(list_.head(), parent, kObjFlagsFarmDatabase, u"IDX1", 0, u"Idx1", job_.cfg()),
            0);
  auto objects = Objects();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(U8(objects[0].name), "D:");
  EXPECT_EQ(objects[0].parent, nullptr);
  EXPECT_EQ(U8(objects[1].name), "\\\\IDX1\\D:");
  EXPECT_EQ(objects[1].parent, parent);
  for (const auto& o : objects) {
    EXPECT_EQ(U8(o.pattern), "Data\\Idx1\\**");
    // "Data\Idx1\**" has 12 characters, so with the terminator the size is 26 bytes.
    EXPECT_EQ(o.pattern_size, (12 + 1) * 2);
    EXPECT_EQ(o.kind, kObjKindFiles);
    EXPECT_EQ(o.flags, kObjFlagsFarmDatabase);
    EXPECT_FALSE(o.warning);
  }
}

TEST_F(DatabaseObjects, IndexFilesNeedAReadableDataPath) {
  struct Case {
    const char* what;
    bool set;
    std::u16string path;
    size_t objects;
  };
  // The order matters: the registry value stays from one case to the next, so the case without a
  // value has to run first.
  const Case cases[] = {
      {"no value", false, u"", 0},
      {"no backslash", true, u"D:", 0},
      // Stored without a terminator, the value still ends where it ends.
      {"unterminated", true, u"E:\\Ix\\", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.set) SetDataPath(c.path);
    host::DriveList fresh(job_.cfg());
    // With no parent a usable path yields one object instead of two. A path that cannot be used
    // adds nothing, yet the call still answers 0.
    EXPECT_EQ(SPS2_AddIndexDataObjects(fresh.head(), nullptr, 0, nullptr, 0, u"I", job_.cfg()), 0);
    auto objects = pellcore::RecordedObjects(fresh.head());
    ASSERT_EQ(objects.size(), c.objects);
    if (!objects.empty()) {
      EXPECT_TRUE(objects[0].warning);
      EXPECT_EQ(U8(objects[0].name), "E:");
      EXPECT_EQ(U8(objects[0].pattern), "Ix\\I\\**");
    }
  }
}

}  // namespace
