// The five operation tables and the GetTable boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/funclist.h"
#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "engine/host/plugin.h"
#include "frame/generic.h"
#include "frame/shared_entries.h"
#include "frame/tables.h"
#include "support/paths.h"
#include "support/plugin_dir.h"

namespace {

using testsupport::PluginDir;
using testsupport::TraceLibrary;

struct Pattern {
  const char* type;
  const _FUNC_LIST* table;
  const char* definition;  // its name in src/frame/tables.cpp
  std::set<int> filled;
};

// Which slots each type fills; every other slot is null.
const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> p = {
      {"SPS2", &frame::kSps2Table, "kSps2Table",
       {0,  2,  3,  4,  5,  6,  7,  8,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
        26, 27, 29, 30, 31, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 53, 54,
        55, 56, 57, 58, 59, 60, 61, 62, 63, 68, 69, 70, 72, 88, 89, 90, 93, 95, 101, 102, 105}},
      {"SPS2SRCH", &frame::kSps2SrchTable, "kSps2SrchTable",
       {2,  3,  4,  5,  6,  7,  8,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
        23, 24, 25, 26, 27, 29, 30, 31, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 46,
        47, 48, 49, 50, 53, 54, 55, 56, 57, 58, 62, 68, 69, 70, 72, 90, 93, 95}},
      {"SPSPDI", &frame::kSpsPdiTable, "kSpsPdiTable",
       {9,  10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 34, 35, 36, 37,
        38, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 54, 55, 56, 57, 58, 60, 61, 62, 69, 92, 93, 101, 111}},
      {"SPSV2B", &frame::kSpsV2bTable, "kSpsV2bTable",
       {6,  7,  8,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 34, 35,
        36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 52, 53, 54, 55, 56, 57, 58, 69, 83, 90, 93}},
      {"SPS2GRB", &frame::kSps2GrbTable, "kSps2GrbTable",
       {0,  1,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 30, 31, 34, 35, 36, 37,
        38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 52, 53, 54, 55, 56, 57, 58, 69, 83, 90, 93, 111}},
  };
  return p;
}

TEST(FrameTables, EverySlotOfEveryTableIsFilledOrEmptyAsSpecified) {
  for (const Pattern& p : Patterns()) {
    for (int k = 0; k < fsops::kSlotCount; ++k) {
      bool filled = fsops::SlotAddress(*p.table, k) != nullptr;
      EXPECT_EQ(filled, p.filled.count(k) == 1) << p.type << " slot " << k << " (" << fsops::kSlotNames[k] << ")";
    }
  }
}

// The slots a table's definition in src/frame/tables.cpp marks PENDING, read
// from the source itself: that file is the one list of unbuilt slots.
// Sets *found when the definition is there.
std::set<std::string> PendingSlots(const std::string& definition, bool* found) {
  std::ifstream in(std::string(MORVADINE_SOURCE_DIR) + "/src/frame/tables.cpp");
  std::stringstream text;
  text << in.rdbuf();
  const std::string src = text.str();
  const size_t start = src.find(" " + definition + " = {");
  *found = start != std::string::npos;
  if (!*found) return {};
  const size_t end = src.find("\n};", start);
  const std::string body = src.substr(start, end - start);
  std::set<std::string> slots;
  static const std::regex pending(R"(PENDING\((\w+),)");
  for (std::sregex_iterator it(body.begin(), body.end(), pending), last; it != last; ++it) slots.insert((*it)[1]);
  return slots;
}

// Slots whose built entry is the generic function itself, as the type's
// operation is specified (the GEN_ entries kept by their names).
const std::map<std::string, std::set<std::string>>& GenericByDesign() {
  static const std::map<std::string, std::set<std::string>> m = {
      {"SPS2", {}},
      {"SPS2SRCH", {}},
      {"SPSPDI", {"MakePath", "CompleteBlk", "Op34", "GetFileVerFDB", "GetActualSizeDBLK", "Op62", "Op92"}},
      {"SPSV2B", {"Op34", "Op83", "GetExtendedErrorInfo"}},
      {"SPS2GRB", {"Op34", "Op83", "GetExtendedErrorInfo"}},
  };
  return m;
}

// A built slot set back to its generic default is caught here: per table,
// the slots that hold the generic default are exactly the PENDING ones (and
// the few built as the generic function on purpose).
TEST(FrameTables, SlotsHoldingTheGenericDefaultAreExactlyThePendingOnes) {
  for (const Pattern& p : Patterns()) {
    bool found = false;
    const std::set<std::string> pending = PendingSlots(p.definition, &found);
    ASSERT_TRUE(found) << "no definition of " << p.definition << " in src/frame/tables.cpp";
    const std::set<std::string>& generic = GenericByDesign().at(p.type);
    std::set<std::string> named;
    for (int k = 0; k < fsops::kSlotCount; ++k) named.insert(fsops::kSlotNames[k]);
    for (const std::string& slot : pending) EXPECT_EQ(named.count(slot), 1u) << p.type << ": no slot " << slot;
    for (int k = 0; k < fsops::kSlotCount; ++k) {
      const void* entry = fsops::SlotAddress(*p.table, k);
      const bool isDefault = entry && entry == fsops::SlotAddress(frame::generic::kDefaults, k);
      const std::string name = fsops::kSlotNames[k];
      const bool expected = pending.count(name) || generic.count(name);
      EXPECT_EQ(isDefault, expected) << p.type << " slot " << k << " (" << name << ")"
                                     << (isDefault ? " holds the generic default but is not PENDING"
                                                   : " is PENDING but does not hold the generic default");
    }
  }
}

TEST(FrameTables, SharedSmallEntriesAreOneFunctionEach) {
  using namespace frame;
  // The entry that answers 1 in slot 17 of three tables.
  EXPECT_EQ(kSps2SrchTable.ProcessDDB, kSpsV2bTable.ProcessDDB);
  EXPECT_EQ(kSpsV2bTable.ProcessDDB, kSps2GrbTable.ProcessDDB);
  EXPECT_EQ(kSps2GrbTable.ProcessDDB(nullptr, nullptr), 1);
  // SPSV2B seek and read: one function answering 0x2000FE0C.
  EXPECT_EQ(kSpsV2bTable.SeekObj(nullptr, nullptr), status::kNoMoreData);
  EXPECT_EQ(kSpsV2bTable.ReadObj(nullptr, nullptr, nullptr, nullptr, nullptr), status::kNoMoreData);
  // Slot 58 is the same entry in all five tables.
  for (const Pattern& p : Patterns()) EXPECT_EQ(p.table->SizeofDleName, kSps2Table.SizeofDleName) << p.type;
  // The find-next of SPS2SRCH ends every enumeration at once.
  DBLK block{};
  EXPECT_EQ(kSps2SrchTable.FindNextObj(nullptr, &block), status::kNoMoreObjects);
  // The 0x2000FE07 entry of slots 34 and 83.
  EXPECT_EQ(kSps2GrbTable.Op34(nullptr, nullptr, 0, 0), status::kNoMoreObjects);
  EXPECT_EQ(kSps2GrbTable.Op83(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0), status::kNoMoreObjects);
  EXPECT_EQ(kSps2GrbTable.Op34, kSpsV2bTable.Op34);
}

TEST(FrameTables, SizeofVolNameCountsTheNameAndItsNul) {
  char16_t name[] = u"SPS2";
  GENERIC_DLE dle{};
  dle.name = name;
  EXPECT_EQ(frame::kSpsV2bTable.SizeofVolName(&dle), 10);
  EXPECT_EQ(frame::kSps2Table.SizeofDleName(&dle), 10);
  char16_t empty[] = u"";
  dle.name = empty;
  EXPECT_EQ(frame::kSps2Table.SizeofDleName(&dle), 2);
  EXPECT_EQ(frame::kSps2Table.SizeofDleName(nullptr), 0);
  // The farm tables' own slot 8 answers 0.
  EXPECT_EQ(frame::kSps2Table.SizeofVolName(&dle), 0);
}

TEST(FrameTables, CheckNotCreatingLooksOnlyAtTheCreateBit) {
  FSYS_HAND_STRUCT hand{};
  DBLK block{};
  struct Case {
    uint32_t flags;
    DBLK* dblk;
    int32_t expected;
  } cases[] = {
      {0x0, &block, 0},
      {0x3, &block, 0},
      {0x4, &block, status::kGeneralFailure},
      {0x4, nullptr, status::kGeneralFailure},
      {0xFFFFFFFF, &block, status::kGeneralFailure},
  };
  for (const Case& c : cases) {
    hand.flags = c.flags;
    EXPECT_EQ(frame::kSps2SrchTable.CheckHandleMode(&hand, c.dblk), c.expected) << std::hex << c.flags;
    EXPECT_EQ(frame::kSpsPdiTable.CheckHandleMode(&hand, c.dblk), c.expected) << std::hex << c.flags;
  }
  EXPECT_EQ(frame::kSps2SrchTable.CheckHandleMode(nullptr, &block), status::kBadParameter);
}

TEST(FrameTables, CdateAndAttributeEntries) {
  _DATE_TIME date{};
  date.date_valid = 1;
  date.year = 2001;
  EXPECT_EQ(frame::kSps2SrchTable.GetMdateDBLK(nullptr, nullptr, &date), 0);
  EXPECT_EQ(date.date_valid, 0);
  EXPECT_EQ(date.year, 2001);  // only the presence word is cleared

  uint32_t attrib = 0x1234;
  EXPECT_EQ(frame::kSps2SrchTable.ModAttrib1DBLK(nullptr, 1, nullptr, &attrib), 0);  // a set changes nothing
  EXPECT_EQ(attrib, 0x1234u);
  EXPECT_EQ(frame::kSps2SrchTable.ModAttrib2DBLK(nullptr, 0, nullptr, &attrib), 0);  // a get stores 0
  EXPECT_EQ(attrib, 0u);
}

// What a slot answers while its own operation is not built.
TEST(FrameTables, GenericDefaults) {
  const _FUNC_LIST& g = frame::generic::kDefaults;
  FSYS_HAND_STRUCT hand{};
  GENERIC_DLE dle{};
  EXPECT_EQ(g.AttachToDLE(&hand, &dle, nullptr, nullptr), status::kNotImplemented);
  EXPECT_EQ(g.SurrogateCalling(&dle, nullptr), status::kGeneralFailure);
  EXPECT_EQ(g.FindDLEByPath(nullptr, u"x", nullptr, 48, nullptr), 1);
  EXPECT_EQ(g.ResolveDeviceName(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_FALSE(g.Op105(u"x", nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(g.Op34(&hand, nullptr, 0, 0), status::kNoMoreObjects);
  uint32_t size = 7;
  EXPECT_EQ(g.GetDleName(&dle, nullptr, &size, 0), 0);
  EXPECT_EQ(size, 0u);
  OBJECT_TYPE type = 0;
  EXPECT_EQ(g.GetObjTypeDBLK(&hand, nullptr, &type), 0);
  EXPECT_EQ(type, 8u);
  EXPECT_EQ(g.GetObjTypeDBLK(&hand, nullptr, nullptr), status::kBadParameter);
  uint16_t value = 3;
  EXPECT_EQ(g.Op86(&hand, nullptr, nullptr, &value), 0);
  EXPECT_EQ(value, 0);
  DBLK excluded{};
  excluded.flagWord = kDblkFlagExcluded;
  DBLK plain{};
  EXPECT_EQ(g.SpecExcludeObj(&hand, &plain, &excluded, 0), 3);
  EXPECT_EQ(g.SpecExcludeObj(&hand, &excluded, nullptr, 0), 3);
  EXPECT_EQ(g.SizeofOSInfo(&hand, &plain), 0);  // neither a directory nor a file
  // The exported farm operations stand in the tables themselves.
  EXPECT_EQ(frame::kSps2Table.ResolveDeviceName, SPS2_ResolveDeviceName);
  EXPECT_EQ(frame::kSpsPdiTable.ResolveDeviceName, SPS2_ResolveDeviceName);
  EXPECT_EQ(frame::kSps2Table.GetVolb, SPS2_GetVolb);
  EXPECT_EQ(frame::kSpsV2bTable.GetVolb, SPS2_GetVolb);
}

// ---------------------------------------------------------------------------
// GetTable through the built library, as the engine calls it.
TEST(FrameGetTable, AnswersOnlySelectorZeroWithFlag8000) {
  PluginDir dir(TraceLibrary::kNone);
  host::PluginLibrary lib;
  ASSERT_TRUE(lib.Load(dir.plugin_path())) << lib.error();
  struct Case {
    int32_t selector;
    uint32_t flags;
    int32_t result;
  } cases[] = {{0, 0x8000, 1}, {0, 0xFFFFFFFF, 1}, {0, 0x7FFF, 0}, {1, 0x8000, 0}};
  for (const Case& c : cases) {
    std::vector<unsigned char> table(host::kTableBytes + 8, 0xAB);
    uint32_t code = 0xCDCDCDCD;
    int32_t result = -1;
    ASSERT_TRUE(lib.GetTable(c.selector, c.flags, table.data(), &code, &result));
    EXPECT_EQ(result, c.result) << c.selector << " " << std::hex << c.flags;
    if (c.result == 1) {
      EXPECT_EQ(code, 21u);
      _FUNC_LIST got;
      std::memcpy(&got, table.data(), sizeof got);
      for (int k = 0; k < fsops::kSlotCount; ++k)
        EXPECT_EQ(fsops::SlotAddress(got, k) != nullptr, Patterns()[0].filled.count(k) == 1) << "slot " << k;
      EXPECT_EQ(table[host::kTableBytes], 0xAB);  // exactly 920 bytes written
    } else {
      EXPECT_EQ(code, 0xCDCDCDCDu);
      for (unsigned char b : table) ASSERT_EQ(b, 0xAB);
    }
  }
}

// The host loads the plug-in only by an absolute path: a bare name would be
// searched for in the library path, a relative one in the current folder.
TEST(FrameGetTable, ThePluginIsLoadedOnlyByAnAbsolutePath) {
  PluginDir dir(TraceLibrary::kNone);
  host::PluginLibrary lib;
  const std::string path = dir.plugin_path();
  ASSERT_EQ(path.front(), '/');
  for (const std::string& name : {std::string("libmorvadine.so"), std::string("lib/libmorvadine.so"), std::string()}) {
    EXPECT_FALSE(lib.Load(name)) << name;
    EXPECT_FALSE(lib.loaded());
    EXPECT_FALSE(lib.error().empty());
  }
  EXPECT_TRUE(lib.Load(path)) << lib.error();
  EXPECT_EQ(host::PluginLibrary::DefaultPath().front(), '/');
}

TEST(FrameGetTable, ExportsOnlyItsNamedSymbols) {
  PluginDir dir(TraceLibrary::kNone);
  host::PluginLibrary lib;
  ASSERT_TRUE(lib.Load(dir.plugin_path())) << lib.error();
  uint32_t v = 0;
  ASSERT_TRUE(lib.DataValue("version", &v));
  EXPECT_EQ(v, 23u);
  ASSERT_TRUE(lib.DataValue("find_drive_order", &v));
  EXPECT_EQ(v, 3u);
  ASSERT_TRUE(lib.DataValue("resolve_drive_order", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_NE(lib.Symbol("SPS2_GetVolb"), nullptr);
  EXPECT_NE(lib.Symbol("SPS2_ResolveDeviceName"), nullptr);
  EXPECT_EQ(lib.Symbol("GetSps2Table"), nullptr);
  EXPECT_EQ(lib.Symbol("SPSV2B_ModAttrib1DBLK"), nullptr);
  EXPECT_EQ(lib.Symbol("SPS_PDI_CheckNotCreating"), nullptr);
}

TEST(FrameGetTable, TheSixteenMementoMethodsAreExportedAndRun) {
  PluginDir dir(TraceLibrary::kNone);
  host::PluginLibrary lib;
  ASSERT_TRUE(lib.Load(dir.plugin_path())) << lib.error();
  // Their names as the engine's declarations decorate them.
  const char* const names[] = {
      "_ZN7mementoC1Ev",                            // the default-constructor entry
      "_ZN7memento20GetStrmHandleForReadEjPPv",     // (size, handle)
      "_ZN7memento20GetStrmHandleForReadEijPPv",    // (id, size, handle)
      "_ZN7memento21GetStrmHandleForWriteEPPvPj",   // (handle, size)
      "_ZN7memento21GetStrmHandleForWriteEiPjPPv",  // (id, size, handle)
      "_ZN7memento8FindNextEiPjjS0_i",              // long forms
      "_ZN7memento8FindNextEiPmjPji",
      "_ZN7memento8FindNextEiP8wcstringjPji",
      "_ZN7memento8FindNextEiP10_DATE_TIMEjPji",
      "_ZN7memento8FindNextEiPPhPijPji",
      "_ZN7memento8FindNextEiPjm",                  // short forms
      "_ZN7memento8FindNextEiPmm",
      "_ZN7memento8FindNextEiP8wcstringm",
      "_ZN7memento8FindNextEiP10_DATE_TIMEm",
      "_ZN7memento8FindNextEiPPhPim",
      "_ZN7memento11PutStrmDataEPKhPjjS2_",
  };
  for (const char* n : names) EXPECT_NE(lib.Symbol(n), nullptr) << n;

  // Two of them run on the engine's memento: the constructor entry, and the
  // long FindNext of a 32-bit value with its 32-bit position.
  using Ctor = void (*)(memento*);
  using FindNext32 = int32_t (*)(memento*, int, uint32_t*, uint32_t, uint32_t*, int);
  auto ctor = reinterpret_cast<Ctor>(lib.Symbol("_ZN7mementoC1Ev"));
  auto find = reinterpret_cast<FindNext32>(lib.Symbol("_ZN7memento8FindNextEiPjjS0_i"));
  ASSERT_NE(ctor, nullptr);
  ASSERT_NE(find, nullptr);
  alignas(memento) unsigned char storage[sizeof(memento)];
  auto* m = reinterpret_cast<memento*>(storage);
  ctor(m);
  ASSERT_EQ(m->AddEntry(5, uint64_t{41}), 0);
  ASSERT_EQ(m->AddEntry(5, uint64_t{42}), 0);
  uint32_t value = 0, position = 0;
  EXPECT_EQ(find(m, 5, &value, 1, &position, 0), 0);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(position, 1u);
  m->~memento();
}

}  // namespace
