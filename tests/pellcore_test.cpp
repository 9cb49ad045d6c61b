// The engine's support library as the file systems see it: the drive list, the
// job log, block and path helpers, the generic operations, the job's
// inter-process record, staging states, the worker queue and the mounter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engine/dorvel.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"

namespace {

// Turns the entry's raw name pointer into a string value, so comparisons look at the text and not
// at addresses.
std::u16string Name(const GENERIC_DLE* d) { return text::FromPtr(d->name); }

// Keeps the order of the input, because the walker tests compare whole sequences and so check
// visiting order as well as membership.
std::vector<std::u16string> Names(std::vector<GENERIC_DLE*> v) {
  std::vector<std::u16string> out;
  for (auto* d : v) out.push_back(Name(d));
  return out;
}

// ---- drive list -----------------------------------------------------------------

class DriveListTest : public ::testing::Test {
 protected:
  // Must stay declared before list_, whose initializer calls job_.cfg(). Members are built in
  // declaration order and destroyed in reverse, so the job also outlives the list.
  host::Job job_;
  host::DriveList list_{job_.cfg()};
};

TEST_F(DriveListTest, FindByNameMatchesNameAndKindWithoutRegardToCase) {
  GENERIC_DLE* farm = list_.Add(21, 0, u"Farm1");
  GENERIC_DLE* db = list_.Add(21, 6, u"Site\\Content DB (SQL1/WSS_Content)", farm);
  GENERIC_DLE* sql = list_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  // The kind is stored as 21 with the placeholder bit set, yet the table below finds this entry by
  // asking for plain 21.
  GENERIC_DLE* placeholder = list_.Add(21 | kDleKindPlaceholder, 25, u"\\\\host\\path");

  // Each row gives the name, kind and optional parent to search under, and the entry expected. A
  // null want also stands for the answer kFsNotFound.
  struct Case {
    const char16_t* name;
    uint16_t kind;
    GENERIC_DLE* parent;
    GENERIC_DLE* want;
  } cases[] = {
      {u"sql1\\mssqlserver", 16, nullptr, sql},
      {u"SQL1\\MSSQLSERVER", 21, nullptr, nullptr},  // right name, wrong kind
      {u"SITE\\CONTENT DB (sql1/wss_content)", 21, nullptr, db},  // found at any depth
      {u"Site\\Content DB (SQL1/WSS_Content)", 21, farm, db},
      {u"Farm1", 21, farm, nullptr},                  // a parent's subtree excludes the parent
      {u"\\\\HOST\\PATH", 21, nullptr, placeholder},  // the placeholder bit is not part of the kind
      {u"Farm", 21, nullptr, nullptr},                // no prefix matches
  };
  for (const Case& c : cases) {
    // Starts as a junk non-null pointer, so a failed lookup passes only if DLE_FindByName itself
    // writes null to the output.
    GENERIC_DLE* out = reinterpret_cast<GENERIC_DLE*>(1);
    int32_t st = DLE_FindByName(list_.head(), c.name, c.kind, &out, c.parent);
    EXPECT_EQ(out, c.want) << text::ToUtf8(c.name);
    EXPECT_EQ(st, c.want ? 0 : kFsNotFound);
  }
}

// Builds A with children A1 and A2, A2x below A2, and B beside A. The flag false keeps a walk on
// one level, while Entries() lists the whole tree with each parent ahead of its children.
TEST_F(DriveListTest, WalkersFollowSiblingsOrTheWholeTree) {
  GENERIC_DLE* a = list_.Add(21, 0, u"A");
  list_.Add(21, 3, u"A1", a);
  GENERIC_DLE* a2 = list_.Add(21, 3, u"A2", a);
  list_.Add(21, 6, u"A2x", a2);
  list_.Add(21, 0, u"B");

  std::vector<GENERIC_DLE*> shallow;
  GENERIC_DLE* d = nullptr;
  // The loop tests only d, so it relies on both walkers setting the cursor to null at the end.
  // Without that it would not stop.
  for (DLE_GetFirst(list_.head(), false, &d); d; DLE_GetNext(&d, false)) shallow.push_back(d);
  EXPECT_EQ(Names(shallow), (std::vector<std::u16string>{u"A", u"B"}));
  // A2x comes before B: a subtree is finished before the next sibling is visited.
  EXPECT_EQ(Names(list_.Entries()), (std::vector<std::u16string>{u"A", u"A1", u"A2", u"A2x", u"B"}));

  ASSERT_EQ(DLE_GetFirstChild(a, false, &d), 0);
  EXPECT_EQ(Name(d), u"A1");
  EXPECT_EQ(DLE_GetNext(&d, false), 0);
  EXPECT_EQ(Name(d), u"A2");
  EXPECT_EQ(DLE_GetNext(&d, false), status::kNoMoreObjects);
  EXPECT_EQ(d, nullptr);
  // The cursor was nulled when the forward walk ran out, so it has to be set again before walking
  // back.
  d = a2;
  EXPECT_EQ(DLE_GetPrev(&d, false), 0);
  EXPECT_EQ(Name(d), u"A1");
  // A1 is the first child. Stepping back from it ends the walk and does not climb to the parent A.
  EXPECT_EQ(DLE_GetPrev(&d, false), status::kNoMoreObjects);
  EXPECT_EQ(DLE_GetFirstChild(list_.Find(u"B", 21), false, &d), status::kNoMoreObjects);

  // Removing an entry takes its subtree with it.
  GEN_RemoveDLE(a);
  // After the removal a and a2 point at freed entries and must not be used again. Only B is left.
  EXPECT_EQ(Names(list_.Entries()), (std::vector<std::u16string>{u"B"}));
}

TEST_F(DriveListTest, InsertLinksBelowTheParentAndRefusesASecondLink) {
  GENERIC_DLE* parent = list_.Add(21, 0, u"P");
  // The last argument, false, creates the entry without linking it, which is why its queue pointer
  // is still null and the explicit insert below is needed.
  GENERIC_DLE* child = pellcore::NewDle(list_.head(), parent, 21, 6, u"C", false);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->q.queue, nullptr);
  EXPECT_EQ(DLE_QueueInsert(list_.head(), child), 0);
  EXPECT_EQ(reinterpret_cast<GENERIC_DLE*>(parent->children.head), child);
  // The entry already belongs to a queue, so a second insert is refused before anything changes:
  // the parent's child count stays at 1.
  EXPECT_EQ(DLE_QueueInsert(list_.head(), child), status::kBadParameter);
  EXPECT_EQ(parent->children.count, 1u);
}

TEST_F(DriveListTest, SpecialObjectsAreChainedAndWarningsRecorded) {
  GENERIC_DLE* parent = list_.Add(21, 23, u"Site");
  GENERIC_DLE* db = list_.Add(21, 6, u"Site\\Content DB", parent);
  GENERIC_DLE* result = nullptr;
  // The size is in bytes and here includes the terminator: two asterisks and a NUL are 3
  // characters, so 6 bytes. The name is given in lower case and still resolves to db.
  ASSERT_EQ(DLE_AddSpecObj(list_.head(), parent, u"site\\content db", 21, &result, 0x98000000, 6, u"**"), 0);
  EXPECT_EQ(result, db);
  ASSERT_EQ(DLE_AddSpecObj(list_.head(), parent, u"Site\\Content DB", 21, &result, 0x8000000, 6, u"**"), 0);
  EXPECT_TRUE(db->flags1 & kDleHasSpecObjects);
  ASSERT_NE(db->spec_objects, nullptr);
  // New elements go to the end of the chain: the first call's flags are at the head and the second
  // call's follow.
  EXPECT_EQ(db->spec_objects->flags, 0x98000000u);
  ASSERT_NE(db->spec_objects->next, nullptr);
  EXPECT_EQ(db->spec_objects->next->flags, 0x8000000u);
  EXPECT_EQ(text::FromPtr(db->spec_objects->pattern), u"**");

  // An instance that the list does not hold: recorded, nothing reported.
  ASSERT_EQ(DLE_AddSpecObj(list_.head(), nullptr, u"SQL1\\MSSQLSERVER", 16, &result, 0x200, 22, u"WSS_Content"), 0);
  // The result still held db from the calls above, so null here shows that a name without an entry
  // clears the output while the call still answers 0.
  EXPECT_EQ(result, nullptr);
  // Here 26 bytes are 12 characters plus the terminator. The SQL1 pattern above passes 22 bytes
  // for 11 characters, without one, so both forms must be accepted.
  ASSERT_EQ(DLE_AddAgentWarningObj(list_.head(), nullptr, u"D:", 5, &result, 2, 26, u"Data\\Idx1\\**"), 0);
  // A size that claims more than the text holds is not read past the text.
  ASSERT_EQ(DLE_AddAgentWarningObj(list_.head(), nullptr, u"E:", 5, &result, 2, 400, u"X"), 0);

  // Objects come back in the order they were added: two for db, then SQL1, D: and E:. The indexes
  // below depend on that order.
  auto objs = pellcore::RecordedObjects(list_.head());
  ASSERT_EQ(objs.size(), 5u);
  EXPECT_EQ(objs[2].dle, nullptr);
  EXPECT_EQ(objs[2].pattern, u"WSS_Content");
  EXPECT_TRUE(objs[3].warning);
  EXPECT_EQ(objs[3].flags, 2u);
  EXPECT_EQ(objs[3].pattern, u"Data\\Idx1\\**");
  EXPECT_EQ(objs[4].pattern, u"X");

  // The plug-in may drop the chain itself: each element is one free() block.
  for (SPEC_OBJ* s = db->spec_objects; s;) {
    // The link has to be read before the element is freed, since it lives inside that block.
    SPEC_OBJ* next = s->next;
    std::free(s);
    s = next;
  }
  // The chain is gone but db is still in the list, so the pointer and the flag are both reset.
  // Otherwise the entry would go on pointing at freed memory.
  db->spec_objects = nullptr;
  db->flags1 &= ~kDleHasSpecObjects;
}

TEST_F(DriveListTest, TemporaryEntriesAttachToTheMachineFileSystem) {
  // Passing -1 leaves the file system code to be chosen by the call, which gives 16 for this
  // machine name. An explicit code, such as 19 below, is used as given.
  GENERIC_DLE* temp = FS_CreateTempDLE(job_.cfg(), u"\\\\SQL1", list_.head(), -1);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->kind, 16);
  // The entry knows its list head although it is not linked into any queue, so walks over the list
  // do not see it.
  EXPECT_EQ(temp->head, list_.head());
  EXPECT_EQ(temp->q.queue, nullptr);  // not in the list
  EXPECT_TRUE(list_.Entries().empty());
  GENERIC_DLE* coded = FS_CreateTempDLE(job_.cfg(), u"other", list_.head(), 19);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->kind, 19);
  GEN_RemoveDLE(coded);  // the other one is freed with the list
  EXPECT_EQ(FS_CreateTempDLE(job_.cfg(), nullptr, list_.head(), -1), nullptr);
}

TEST(QueueElement, InitQElemLeavesTheElementUnlinked) {
  Q_ELEM e;
  // Fills the element with non-zero bytes, so the null checks cannot pass on memory that merely
  // happened to be zero.
  std::memset(&e, 0xAB, sizeof e);
  InitQElem(&e);
  EXPECT_EQ(e.next, nullptr);
  EXPECT_EQ(e.prev, nullptr);
  EXPECT_EQ(e.queue, nullptr);
  InitQElem(nullptr);  // tolerated
}

// ---- the array of tables -----------------------------------------------------------

TEST(FuncTabs, TheArrayIsIndexedByFileSystemCode) {
  _FUNC_LIST* tabs = nullptr;
  ASSERT_EQ(get_func_tabs(&tabs), 0);
  // The lambda captures nothing, so it converts to the plain function pointer the table holds. The
  // slots not named in the initializer are null.
  ASSERT_TRUE(pellcore::RegisterFileSystem(19, _FUNC_LIST{.AttachToDLE = [](FSYS_HAND_STRUCT*, GENERIC_DLE*,
                                                                            const char16_t*, const char16_t*) {
                                                   return int32_t{0};
                                                 }}));
  // tabs was fetched before the registration and still shows the new slot, so callers get the live
  // array and not a snapshot. Unregistering shows through the same pointer.
  EXPECT_NE(tabs[19].AttachToDLE, nullptr);
  EXPECT_EQ(&tabs[19], pellcore::TableOf(19));
  pellcore::UnregisterFileSystem(19);
  EXPECT_EQ(tabs[19].AttachToDLE, nullptr);
  // Valid codes run from 0 to kFsCodeCount - 1, so the count itself is the first code to be
  // refused.
  EXPECT_FALSE(pellcore::RegisterFileSystem(kFsCodeCount, _FUNC_LIST{}));
  EXPECT_EQ(get_func_tabs(nullptr), status::kBadParameter);
}

// ---- the job log ---------------------------------------------------------------------

class HandleTest : public ::testing::Test {
 protected:
  // The job log is shared between tests and has to be emptied. Zeroing the handle also lets
  // TearDown free pointers that a test never set, since free() accepts null.
  void SetUp() override {
    pellcore::ClearJobLog();
    std::memset(&hand_, 0, sizeof hand_);
  }
  // The handle owns its name queue, its saved path and its error text, so all three are released
  // here. The extensible switch is global and is turned back on for tests that follow one that
  // cleared it.
  void TearDown() override {
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    std::free(hand_.curPath);
    std::free(hand_.lastError.text);
    pellcore::SetLastErrorExtensible(true);
  }
  FSYS_HAND_STRUCT hand_;
};

TEST_F(HandleTest, SetLastErrorAndAddedTextsMakeTheExtendedRecord) {
  // The answer kLastErrorExtensible tells the caller that more texts may be added to this message.
  // The real status is kept in the record, as checked below.
  EXPECT_EQ(FS_SetLastError(&hand_, status::S(0xE000941B), 1, 16128, u"http://portal/"), status::kLastErrorExtensible);
  EXPECT_EQ(FS_AddStringToLastError(&hand_, u"SQL2\\INST"), status::kLastErrorExtensible);
  EXPECT_EQ(FS_AddStringToLastError(&hand_, u"WSS_Content"), status::kLastErrorExtensible);
  const FS_LAST_ERROR& e = hand_.lastError;
  EXPECT_EQ(e.status, status::S(0xE000941B));
  EXPECT_EQ(e.action, 1u);
  EXPECT_EQ(e.msgNumber, 16128u);
  // The text given with the message counts as the first, so two additions make three. They are
  // joined by line feeds into one string.
  EXPECT_EQ(e.textCount, 3u);
  EXPECT_EQ(text::FromPtr(e.text), u"http://portal/\nSQL2\\INST\nWSS_Content");

  auto log = pellcore::JobLog();
  // Added texts extend the entry already in the log, so three calls leave one entry with the full
  // text.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, u"http://portal/\nSQL2\\INST\nWSS_Content");

  // Slot 90's generic answer reports the record once.
  FS_EXT_ERR_ACTION action = 0;
  uint32_t number = 0;
  char16_t* txt = nullptr;
  EXPECT_EQ(GEN_GetExtendedErrorInfo(&hand_, &action, &number, &txt), status::S(0xE000941B));
  EXPECT_EQ(action, 1);
  EXPECT_EQ(number, 16128u);
  // The caller receives the record's own pointer, not a copy, so it must not free it. TearDown
  // does.
  EXPECT_EQ(txt, e.text);
  // The record was already reported, so the second call answers 0 and clears the number and text
  // left from the first.
  EXPECT_EQ(GEN_GetExtendedErrorInfo(&hand_, &action, &number, &txt), 0);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(txt, nullptr);
}

TEST_F(HandleTest, JobLogEdgeCases) {
  // A record without text takes the first added text without a separator.
  FS_SetLastError(&hand_, status::S(0xE0000316), 1, 16028, nullptr);
  EXPECT_EQ(hand_.lastError.text, nullptr);
  FS_AddStringToLastError(&hand_, u"first");
  EXPECT_EQ(text::FromPtr(hand_.lastError.text), u"first");
  // A new message replaces the old one.
  FS_SetLastError(&hand_, 0, 0, 16023, u"SERVER1");
  EXPECT_EQ(text::FromPtr(hand_.lastError.text), u"SERVER1");
  // Replacing the message also restarts the count at 1, which leaves room for seven more texts.
  EXPECT_EQ(hand_.lastError.textCount, 1u);
  // The record takes eight texts; the eighth answers the status.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FS_AddStringToLastError(&hand_, u"x"), status::kLastErrorExtensible);
  // SERVER1 and six additions make 7 texts, so this one is the eighth. Its answer is 0 because
  // that is the status the message was set with. The next text gets the same answer but is not
  // stored.
  EXPECT_EQ(FS_AddStringToLastError(&hand_, u"last"), 0);
  EXPECT_EQ(FS_AddStringToLastError(&hand_, u"dropped"), 0);
  EXPECT_EQ(hand_.lastError.textCount, 8u);
  // Without a handle the status comes back as it is.
  EXPECT_EQ(FS_SetLastError(nullptr, status::S(0xE0000317), 2, 16024, u"x"), status::S(0xE0000317));
  EXPECT_EQ(FS_AddStringToLastError(nullptr, u"x"), status::kBadParameter);
  // An engine that does not let messages be extended answers the status.
  pellcore::SetLastErrorExtensible(false);
  EXPECT_EQ(FS_SetLastError(&hand_, status::S(0xE000941B), 1, 16130, u"db"), status::S(0xE000941B));
  // The addition returns the status held in the record and leaves the text as it was.
  EXPECT_EQ(FS_AddStringToLastError(&hand_, u"more"), status::S(0xE000941B));
  EXPECT_EQ(text::FromPtr(hand_.lastError.text), u"db");
}

// ---- path and block helpers -----------------------------------------------------------

TEST_F(HandleTest, SavePathKeepsTheBytesAsGiven) {
  // Sizes are in bytes: the slash and its terminator are 2 characters, so 4.
  ASSERT_EQ(FS_SavePath(&hand_, u"/", 4, 0), 0);
  EXPECT_EQ(hand_.curPathSize, 4);
  EXPECT_EQ(text::FromPtr(hand_.curPath), u"/");
  // Components separated by NUL are kept with their NULs.
  const char16_t path[] = u"a\0b";
  // The literal has 4 characters with its final NUL, so 8 bytes. The check below compares a fixed
  // length of 4, because a comparison up to the first NUL would see only the first component.
  ASSERT_EQ(FS_SavePath(&hand_, path, 8, 0), 0);
  EXPECT_EQ(std::u16string(hand_.curPath, 4), std::u16string(path, 4));
  // Empty, and refused.
  ASSERT_EQ(FS_SavePath(&hand_, u"", 0, 0), 0);
  // Even a size of 0 leaves a readable buffer with a terminator, so callers can read curPath
  // without a null check after a successful save.
  EXPECT_EQ(hand_.curPath[0], 0);
  EXPECT_EQ(FS_SavePath(&hand_, nullptr, 2, 0), status::kBadParameter);
  EXPECT_EQ(FS_SavePath(nullptr, u"/", 4, 0), status::kBadParameter);
}

TEST_F(HandleTest, OsNamesSurviveTheirQueueBeingFreedFirst) {
  host::Block a = host::NewBlock();
  host::Block b = host::NewBlock();
  // Seven characters and the terminator make 16 bytes. The name is held in a record that the block
  // points to and the handle's queue counts.
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(&hand_, a.get(), u"SKIP_ME", 16, 0), 0);
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(&hand_, b.get(), u"second", 14, 0), 0);
  ASSERT_NE(a->osInfo, nullptr);
  EXPECT_EQ(text::FromPtr(a->osInfo->name), u"SKIP_ME");
  EXPECT_EQ(a->osInfo->size, 16);
  EXPECT_EQ(hand_.osNames.count, 2u);
  // A second name replaces the first one.
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(&hand_, a.get(), u"renamed", 16, 0), 0);
  // Still 2: the block's earlier record was replaced and did not stay in the queue beside the new
  // one.
  EXPECT_EQ(hand_.osNames.count, 2u);
  EXPECT_EQ(FS_ReleaseOSPathOrNameInDBLK(&hand_, b.get()), 0);
  EXPECT_EQ(b->osInfo, nullptr);
  // Detach frees the queue while a block still points into it; releasing the
  // block afterwards must not free the record twice.
  EXPECT_EQ(FS_FreeOSPathOrNameQueueInHand(&hand_), 0);
  EXPECT_EQ(hand_.osNames.count, 0u);
  EXPECT_EQ(FS_ReleaseOSPathOrNameInDBLK(&hand_, a.get()), 0);
  EXPECT_EQ(a->osInfo, nullptr);
}

TEST_F(HandleTest, ReMapPathReplacesTheLongestKnownPrefix) {
  // Stands in for the engine's mapping. It matches a whole prefix only and returns null when it
  // knows none, so finding the right place to cut the path is left to FS_ReMapPath.
  struct Remap : FS_PATH_REMAP {
    static const char16_t* Lookup(FS_PATH_REMAP*, const char16_t* prefix) {
      std::u16string p(prefix);
      // The first case matches both known prefixes. The longer one must win, giving
      // M:\mnt\data\db.mdf; the shorter one would keep the source's spelling and give
      // M:\mnt\Data\db.mdf.
      if (text::EqualsI(p, u"\\\\?\\Volume{1}\\Data")) return u"M:\\mnt\\data";
      if (text::EqualsI(p, u"\\\\?\\Volume{1}")) return u"M:\\mnt";
      return nullptr;
    }
  } remap;
  remap.lookup = &Remap::Lookup;
  hand_.pathRemap = &remap;
  struct Case {
    const char16_t* in;
    const char16_t* want;
    uint32_t remapped;
  } cases[] = {
      {u"\\\\?\\Volume{1}\\Data\\db.mdf", u"M:\\mnt\\data\\db.mdf", 1},
      {u"\\\\?\\Volume{1}\\Logs\\db.ldf", u"M:\\mnt\\Logs\\db.ldf", 1},
      {u"C:\\other\\db.mdf", u"C:\\other\\db.mdf", 0},
  };
  for (const Case& c : cases) {
    char16_t out[kFsMaxPathChars];
    // Starts at 9, so both answers, 1 for a changed path and 0 for one copied as it is, must be
    // written by the call.
    uint32_t remapped = 9;
    ASSERT_EQ(FS_ReMapPath(&hand_, c.in, out, &remapped), 0);
    EXPECT_EQ(std::u16string(out), c.want);
    EXPECT_EQ(remapped, c.remapped);
  }
  // A result longer than the room is refused, not cut.
  std::u16string longer = u"\\\\?\\Volume{1}\\Data\\" + std::u16string(kFsMaxPathChars, u'x');
  char16_t out[kFsMaxPathChars];
  // The new prefix alone is 12 characters, followed by kFsMaxPathChars more, so the result cannot
  // fit. The null last argument shows that the flag is optional.
  EXPECT_EQ(FS_ReMapPath(&hand_, longer.c_str(), out, nullptr), status::kBufferTooSmall);
  // A failed call leaves an empty string, so a caller that ignores the status does not read a
  // partial path.
  EXPECT_EQ(out[0], 0);
}

TEST(Helpers, ResetHandOsIdsAndActualSize) {
  uint8_t block[kObjectBlockSize];
  // A non-zero fill, so the count of zero bytes proves that the whole block was cleared.
  std::memset(block, 0x5A, sizeof block);
  EXPECT_EQ(FS_ResetHand(block, sizeof block), 0);
  EXPECT_EQ(std::count(block, block + sizeof block, 0), static_cast<long>(sizeof block));
  EXPECT_EQ(FS_GetDleTypeFromOsId('0'), 16);
  EXPECT_EQ(FS_GetDleTypeFromOsId('G'), 16);
  EXPECT_EQ(FS_GetDleTypeFromOsId('Q'), 0);
  EXPECT_EQ(FS_GetActualSizeDBLK(nullptr, nullptr), 4184);
}

// ---- generic operations -------------------------------------------------------------

TEST_F(HandleTest, GenericBlocksAreCreatedCopiedAndReleased) {
  host::Block b = host::NewBlock();
  _DATE_TIME modified{1, 2013, 5, 6, 7, 8, 9, 1};
  const uint8_t info[22] = {1, 0, 2, 0};
  _CREATE_DBLK data{};
  data.dblk = b.get();
  data.routeCode = 2;
  data.name = u"Report.docx";
  // Byte size with the terminator: 11 characters and a NUL are 12, so 24. The same number comes
  // back from GEN_SizeofOSName and from the short read below.
  data.nameSize = 24;
  data.attribValue = 1;
  data.count96 = 3;
  data.objSize = 12345;
  data.modifyDate = &modified;
  data.osInfo = info;
  data.osInfoSize = sizeof info;
  // The creation data is handed over as a pointer to its base type, _GEN_DBLK_DATA, although the
  // full _CREATE_DBLK was filled in.
  ASSERT_EQ(GEN_CreateFDB(&hand_, static_cast<_GEN_DBLK_DATA*>(&data)), 0);
  EXPECT_EQ(b->blkType, kBlkFile);
  EXPECT_EQ(b->routeCode, 2u);
  EXPECT_EQ(b->attribFlags, 8u | 2048u);
  EXPECT_EQ(GEN_GetDisplaySizeDBLK(&hand_, b.get()), 12345u);
  _DATE_TIME got{};
  EXPECT_EQ(GEN_GetMdateDBLK(&hand_, b.get(), &got), 0);
  EXPECT_EQ(got.year, 2013);
  EXPECT_EQ(GEN_SizeofOSName(&hand_, b.get(), 0), 24);
  EXPECT_EQ(GEN_SizeofOSInfo(&hand_, b.get()), 22);

  // ModName: a get into a short buffer reports the size needed.
  char16_t name[32] = {};
  // The size works both ways: it goes in as the room in bytes and comes back as the size needed.
  // It has to be set again before the second try.
  int16_t size = 10;
  EXPECT_EQ(GEN_ModName(&hand_, 0, b.get(), name, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 24);
  size = sizeof name;
  EXPECT_EQ(GEN_ModName(&hand_, 0, b.get(), name, &size), 0);
  EXPECT_EQ(std::u16string(name), u"Report.docx");

  // A copy owns its own name and buffers.
  host::Block copy = host::NewBlock();
  ASSERT_EQ(GEN_DupBlk(&hand_, b.get(), copy.get()), 0);
  EXPECT_NE(copy->osInfo, b->osInfo);
  EXPECT_NE(copy->osInfoBuf, b->osInfoBuf);
  // The original is released before the copy is read, so the byte comparison below would fail or
  // touch freed memory if the two shared a buffer.
  GEN_ReleaseBlk(&hand_, b.get());
  EXPECT_EQ(b->osInfo, nullptr);
  EXPECT_EQ(b->osInfoBuf, nullptr);
  int16_t info_size = 22;
  uint8_t back[22];
  EXPECT_EQ(GEN_GetOS_InfoDBLK(&hand_, copy.get(), back, &info_size), 0);
  EXPECT_EQ(std::memcmp(back, info, 22), 0);
  GEN_ReleaseBlk(&hand_, copy.get());

  // The function returns an unsigned 16-bit value, so the constant is cast to that type for the
  // comparison.
  EXPECT_EQ(GEN_CreateDBLK(&hand_, 9, nullptr), static_cast<uint16_t>(status::kBadParameter16));
}

TEST_F(HandleTest, GenericAnswersOfSmallSlots) {
  host::Block a = host::NewBlock();
  host::Block b = host::NewBlock();
  EXPECT_EQ(GEN_SpecExcludeObj(&hand_, a.get(), b.get(), 0), 0);
  // The mark on the second block decides: the answer turns from 0 to 3 once it is set, and stays 3
  // when the first block is null.
  b->flagWord = kDblkFlagExcluded;
  EXPECT_EQ(GEN_SpecExcludeObj(&hand_, a.get(), b.get(), 0), 3);
  EXPECT_EQ(GEN_SpecExcludeObj(&hand_, nullptr, b.get(), 0), 3);
  OBJECT_TYPE type = 0;
  EXPECT_EQ(GEN_GetObjTypeDBLK(&hand_, a.get(), &type), 0);
  EXPECT_EQ(type, 8u);
  EXPECT_EQ(GEN_GetObjTypeDBLK(&hand_, a.get(), nullptr), status::kBadParameter);
  EXPECT_EQ(GEN_IsBlkComplete(&hand_, a.get()), 1);
  EXPECT_EQ(GEN_GetActualSizeDBLK(&hand_, a.get()), 4184);
  uint32_t attrib = 0x20;
  EXPECT_EQ(GEN_ModAttrib1DBLK(&hand_, 1, a.get(), &attrib), 0);
  // Cleared between the store (operation 1) and the read (operation 0), so the 0x20 that comes
  // back must have been kept in the block.
  attrib = 0;
  EXPECT_EQ(GEN_ModAttrib1DBLK(&hand_, 0, a.get(), &attrib), 0);
  EXPECT_EQ(attrib, 0x20u);
  // The call record is shared and keeps earlier calls, so it is emptied to make the exact
  // one-element comparison below possible.
  pellcore::ClearGenCalls();
  GEN_FindClose(&hand_, a.get());
  EXPECT_EQ(pellcore::GenCalls(), std::vector<std::string>{"GEN_FindClose"});
}

TEST(GenericDle, NamesSizesAndPaths) {
  host::DriveList list;
  GENERIC_DLE* d = list.Add(21, 0, u"SPS2");
  EXPECT_EQ(GEN_SizeofVolName(d), 10);
  char16_t buf[16];
  // The name needs 10 bytes with its terminator. With 8 the four letters would fit but not the
  // NUL, and that is refused.
  EXPECT_EQ(GEN_DeviceDispName(d, buf, 8, 0), status::kBufferTooSmall);
  EXPECT_EQ(GEN_DeviceDispName(d, buf, 10, 0), 0);
  EXPECT_EQ(std::u16string(buf), u"SPS2");
  char16_t out[64];
  const char16_t path[] = u"a\0b";
  // The NULs between path components become backslashes, and the entry's name and the file name
  // are added at either end. Both sizes are in bytes.
  EXPECT_EQ(GEN_MakePath(out, sizeof out, d, path, 8, u"c.txt"), 0);
  EXPECT_EQ(std::u16string(out), u"SPS2\\a\\b\\c.txt");
  EXPECT_EQ(GEN_MakePath(out, 8, d, path, 8, u"c.txt"), status::kBufferTooSmall);
}

TEST_F(HandleTest, GenericVolumeBlockHasTheEntryNameAndAnEmptyVariableArea) {
  host::DriveList list;
  hand_.dle = list.Add(21, 6, u"Site\\Content DB");
  host::Block b = host::NewBlock();
  // Sets every bit first, so the zero checked below proves that the call resets the flags of a
  // reused block.
  b->flagWord = 0xFFFF;
  ASSERT_EQ(GEN_GetVolb(&hand_, b.get()), 0);
  EXPECT_EQ(b->blkType, kBlkVolume);
  EXPECT_EQ(b->flagWord, 0u);
  // The length is given because the check covers exactly the two code characters and does not
  // count on a terminator after them.
  EXPECT_EQ(std::string(b->typeCode, 2), "00");
  // Both offsets point at the start of the variable area and the length is 0, which is how an
  // empty device tree is recorded.
  EXPECT_EQ(DblkVarAreaOffset(b.get()), kDblkVarAreaStart);
  EXPECT_EQ(DblkDevTreeOffset(b.get()), kDblkVarAreaStart);
  EXPECT_EQ(DblkDevTreeLength(b.get()), 0);
  ASSERT_NE(b->osInfo, nullptr);
  EXPECT_EQ(text::FromPtr(b->osInfo->name), u"Site\\Content DB");
}

// ---- the job's inter-process record ----------------------------------------------------

TEST(Ipc, OperationsAndDatabases) {
  host::Job job;
  _IPC_HAND* ipc = job.MakeIpc(1);
  ASSERT_NE(ipc, nullptr);
  EXPECT_EQ(FS_SetOperationIPC(ipc, 1, 0), 0);
  EXPECT_EQ(ipc->operation, 1u);
  ASSERT_EQ(pellcore::IpcOperations(ipc).size(), 1u);

  std::vector<std::u16string> paths = {u"C:\\data\\a.mdf", u"E:\\logs\\a.ldf"};
  EXPECT_EQ(FS_AddDbToIPC(ipc, u"Site\\Content DB", u"WSS_Content", u"", u"", paths), 0);
  EXPECT_EQ(FS_AddDbToIPC(ipc, u"Other", u"WSS_Other", u"", u"", {}), 0);
  std::u16string db;
  std::vector<std::u16string> got;
  // Mode 1 looks a database up by its entry name, ignoring case. Mode 0, used further down,
  // ignores the name and returns the next database in the order added.
  EXPECT_EQ(FS_GetNextDbFromIPC(ipc, 1, u"site\\content db", &db, nullptr, nullptr, &got), 0);
  EXPECT_EQ(db, u"WSS_Content");
  EXPECT_EQ(got, paths);
  // Outputs the caller does not want may be null.
  EXPECT_EQ(FS_GetNextDbFromIPC(ipc, 1, u"missing", &db, nullptr, nullptr, nullptr), status::kNoMoreObjects);
  // In order, then the end.
  EXPECT_EQ(FS_GetNextDbFromIPC(ipc, 0, nullptr, &db, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(db, u"WSS_Content");
  EXPECT_EQ(FS_GetNextDbFromIPC(ipc, 0, nullptr, &db, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(db, u"WSS_Other");
  EXPECT_EQ(FS_GetNextDbFromIPC(ipc, 0, nullptr, &db, nullptr, nullptr, nullptr), status::kNoMoreObjects);
  EXPECT_EQ(FS_SetOperationIPC(nullptr, 1, 0), status::kBadParameter);
}

// ---- staging states, the worker queue and the mounter ---------------------------------

TEST(Staging, PdiStatesAndTheWorkerQueue) {
  pellcore::ResetPdiStates();
  // A path that was never set reads as state 0, the same value as one set back to 0.
  EXPECT_EQ(FS_GetPdiState(u"D:\\Stage\\img1"), 0u);
  FS_SetPdiState(u"D:\\Stage\\img1", 2, 0);
  EXPECT_EQ(FS_GetPdiState(u"d:\\stage\\IMG1"), 2u);
  FS_SetPdiState(u"D:\\Stage\\img1", 0, status::kGeneralFailure);
  EXPECT_EQ(FS_GetPdiState(u"D:\\Stage\\img1"), 0u);
  auto history = pellcore::PdiStateHistory();
  // Only the two sets are recorded, not the reads. The history also keeps the status passed with
  // each change, which FS_GetPdiState does not return.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].status, status::kGeneralFailure);

  pellcore::ClearWorkerQueueCalls();
  FsWorkerQueueManager* q = FsWorkerQueueManager::GetInstance();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->QueueImage(u"D:\\Stage\\img1", u"Job 7", 0), 0);
  // Fixes the answer of later QueueImage calls until it is changed, so it is put back to 0
  // straight after the failing call.
  pellcore::SetQueueImageAnswer(status::kGeneralFailure);
  EXPECT_EQ(q->QueueImage(u"D:\\Stage\\img2", u"Job 7", 0), status::kGeneralFailure);
  pellcore::SetQueueImageAnswer(0);
  EXPECT_EQ(q->WakeImage(u"D:\\Stage\\img1"), 0);
  auto calls = pellcore::WorkerQueueCalls();
  // The refused QueueImage is recorded too: img1, img2 and the wake make three.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].operation, "WakeImage");
  EXPECT_EQ(calls[0].job_name, u"Job 7");
  pellcore::SetWorkerQueuePresent(false);
  EXPECT_EQ(FsWorkerQueueManager::GetInstance(), nullptr);
  // Presence is global, so it is restored; later users of GetInstance would otherwise get null.
  pellcore::SetWorkerQueuePresent(true);
}

TEST(Mounter, BaseIndexAndVolumeDetails) {
  // The mounter exists only while a base is set: an empty base makes GetMounter answer null.
  dorvel::SetMountPointBase(u"");
  EXPECT_EQ(GlobalMounters::GetMounter(), nullptr);
  dorvel::SetMountPointBase(u"C:\\Mounts\\job1\\\\");
  CommonMounter* m = GlobalMounters::GetMounter();
  ASSERT_NE(m, nullptr);
  // Both trailing backslashes are removed, so the base can be joined to further components without
  // doubled separators.
  EXPECT_EQ(m->GetMountPointBase(), u"C:\\Mounts\\job1");
  dorvel::ClearAppVolumes();
  uint32_t idx = dorvel::AddAppVolume(u"Site\\Content DB (SQL1/WSS)", 1 << 20);
  EXPECT_EQ(m->GetAppVolumeIndex(u"site\\content db (sql1/wss)"), idx);
  // 0 means that the name is unknown, and UpdateVirtVolInfo refuses the same 0 below, so a failed
  // lookup cannot be mistaken for a volume.
  EXPECT_EQ(m->GetAppVolumeIndex(u"unknown"), 0u);
  VirtualVolumeInfo info;
  EXPECT_EQ(info.valid, 1u);
  // Filled beforehand to show that the update replaces the list of mount points and does not
  // append to it.
  info.mountPoints = {u"stale"};
  ASSERT_EQ(m->UpdateVirtVolInfo(idx, &info), 0);
  EXPECT_EQ(info.mountPath, u"C:\\Mounts\\job1");
  EXPECT_EQ(info.totalBytes, 1u << 20);
  EXPECT_EQ(info.mountPoints, std::vector<std::u16string>{u"C:\\Mounts\\job1"});
  EXPECT_EQ(m->UpdateVirtVolInfo(0, &info), status::kBadParameter);
  EXPECT_EQ(m->UpdateVirtVolInfo(idx, nullptr), status::kBadParameter);
  // Volumes and base are global to the process, so both are emptied for the tests that follow.
  dorvel::ClearAppVolumes();
  dorvel::SetMountPointBase(u"");
}

}  // namespace
