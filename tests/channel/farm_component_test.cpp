// The farm component list: the topology text's reader and writer, the
// generation that keeps two refreshes apart, the semaphore, the lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/wtext.h"
#include "farm/channel/farm_component.h"

namespace {

// The list written as topology text ("" for an empty list), or "<N>" on failure.
wstr Text(FarmComponentList& list) {
  wchar* out = nullptr;
  int32_t rc = list.Serialize(&out);
  if (rc != 0) return u"<" + text::FromUtf8(std::to_string(rc)) + u">";
  // An empty list leaves out null, which turns into an empty string here. Otherwise the text is
  // copied up to its NUL before the buffer, which belongs to the caller, goes back through
  // std::free.
  wstr s = out ? wstr(out) : wstr();
  std::free(out);
  return s;
}

// Walks the list by id: a call gets the last id seen and copies the record after it, starting from
// 0, which lies below the first id, 100. The loop ends on any outcome but kCopied, so a time-out
// or an over-long text shows up as a shorter vector, not as an error.
std::vector<uint32_t> Ids(FarmComponentList& list) {
  std::vector<uint32_t> ids;
  FarmComponentCopy c;
  uint32_t last = 0;
  while (list.CopyNext(list.Generation(), last, c) == FarmWalk::kCopied) ids.push_back(last = c.id);
  return ids;
}

// Converts to UTF-8 so that a failed comparison prints as readable text.
std::string U8(wview s) { return text::ToUtf8(s); }

TEST(FarmTopologyText, WriterFieldsAndRoundTrip) {
  FarmComponentList list;
  // One configuration database: exactly three fields, no attributes.
  ASSERT_EQ(list.AddComponent(0, kCompConfigDb, 0, u"SQL1\\INST", nullptr, nullptr, u"Config", nullptr), 0);
  EXPECT_EQ(U8(Text(list)), "TYPE=00000005\tSERV=SQL1\\INST\tDBN=Config\t");

  // 259 characters is the longest value the reader takes: ReaderCases shows 260 refused with
  // result 5.
  const wstr v259(259, u'x');
  ASSERT_EQ(list.AddComponent(0, kCompPortalSite, kCompAttrChildPortal, u"WEB1", u"http://vs", u"http://portal",
                              u"Portal_SITE", u"{P-ID}"), 0);
  // This record takes id 102 and stays in the list, yet the writer leaves it out. That is why the
  // ids below count five records and the text holds four.
  ASSERT_EQ(list.AddComponent(0, kCompServer, kCompAttrExcluded, u"HIDDEN", nullptr, nullptr, nullptr, nullptr), 0);
  // The empty virtual server and database id are written like null ones: the expected text has no
  // V_SER and no DBID field for this record. The attribute value has bit 0x8000 clear, so the
  // record is not dropped, and it appears as eight hex digits.
  ASSERT_EQ(list.AddComponent(0, kCompTeamDb, 0x7BCD6F12, v259.c_str(), u"", u"http://team", u"Team1", u""), 0);
  ASSERT_EQ(list.AddComponent(0, kCompServer, 0, u"WEB1", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Ids(list), (std::vector<uint32_t>{100, 101, 102, 103, 104}));

  const wstr written = Text(list);
  EXPECT_EQ(U8(written),
            "TYPE=00000005\tSERV=SQL1\\INST\tDBN=Config\t"
            "TYPE=00000002\tATTR=00000008\tSERV=WEB1\tV_SER=http://vs\tSITE=http://portal\tDBN=Portal_SITE\t"
            "DBID={P-ID}\t"
            "TYPE=00000009\tATTR=7BCD6F12\tSERV=" + U8(v259) + "\tSITE=http://team\tDBN=Team1\t"
            "TYPE=00000000\tSERV=WEB1\t");

  // Read back: the same records but the excluded one, fresh ids, the same text.
  FarmComponentList back;
  // The length counts the NUL, because this overload refuses a span that holds no terminator (see
  // BoundedInput).
  EXPECT_EQ(back.Parse(0, written.c_str(), written.size() + 1), 0);
  EXPECT_EQ(Text(back), written);
  // The ids run from 100 without a gap, since the excluded record never reached the text.
  EXPECT_EQ(Ids(back), (std::vector<uint32_t>{100, 101, 102, 103}));

  // The same text without its final TAB reads whole.
  FarmComponentList cut;
  // A view carries its own length, so the last field may end at the end of the view, with neither
  // TAB nor NUL after it.
  EXPECT_EQ(cut.Parse(0, wview(written).substr(0, written.size() - 1)), 0);
  EXPECT_EQ(Text(cut), written);

  // An empty list gives no buffer.
  FarmComponentList empty;
  // The pointer starts out non-null on purpose: the null found below can then only have been
  // written by Serialize.
  wchar* out = reinterpret_cast<wchar*>(&empty);
  EXPECT_EQ(empty.Serialize(&out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(FarmTopologyText, ReaderCases) {
  const wstr v259(259, u'v');
  const wstr v260(260, u'v');
  struct Case {
    const char* name;
    wstr input;
    int32_t result;
    wstr expected;  // the list afterwards, as the writer writes it
  };
  // TYPE opens a record, and the next TYPE or the end of the text completes it; fields ahead of
  // the first TYPE are ignored. The 260-character case follows from this: record A was complete
  // when the second TYPE came and stays, B is cut off in its DBN field and is not added, and C is
  // not reached.
  const std::vector<Case> cases = {
      {"empty text", u"", 0, u""},
      {"fields without a record", u"SERV=A\tDBN=B\t", 0, u""},
      {"one digit and eight digits read alike", u"TYPE=5\tTYPE=00000005\t", 0,
       u"TYPE=00000005\tTYPE=00000005\t"},
      {"digits followed by other characters", u"TYPE=9xyz\tATTR=2q\tSERV=S", 0,
       u"TYPE=00000009\tATTR=00000002\tSERV=S\t"},
      {"no digit gives 0", u"TYPE=\tSERV=S\t", 0, u"TYPE=00000000\tSERV=S\t"},
      {"excluded record is dropped", u"TYPE=0\tATTR=8000\tSERV=X\tTYPE=0\tSERV=Y\t", 0, u"TYPE=00000000\tSERV=Y\t"},
      {"database id does not carry over", u"TYPE=2\tSITE=http://p\tDBID=PID\tTYPE=0\tSERV=W\t", 0,
       u"TYPE=00000002\tSITE=http://p\tDBID=PID\tTYPE=00000000\tSERV=W\t"},
      {"a key given twice keeps the last", u"TYPE=0\tSERV=A\tSERV=B\t", 0, u"TYPE=00000000\tSERV=B\t"},
      {"unknown and empty fields are skipped", u"TYPE=0\t\t\tNEW=1\tSERV=A\t\tserv=b\t", 0,
       u"TYPE=00000000\tSERV=A\t"},
      {"keys are case-sensitive", u"type=5\tSERV=A\t", 0, u""},
      {"lower-case hex digits", u"TYPE=a\tATTR=ff\t", 0, u"TYPE=0000000A\tATTR=000000FF\t"},
      {"a 259-character value", u"TYPE=0\tSERV=" + v259 + u"\t", 0, u"TYPE=00000000\tSERV=" + v259 + u"\t"},
      {"a 260-character value stops the reader; earlier records stay",
       u"TYPE=0\tSERV=A\tTYPE=0\tSERV=B\tDBN=" + v260 + u"\tTYPE=0\tSERV=C\t", 5, u"TYPE=00000000\tSERV=A\t"},
      {"a 260-character value without a TAB", u"TYPE=0\tSITE=" + v260, 5, u""},
      {"type FFFFFFFF is no record", u"TYPE=FFFFFFFF\tSERV=A\t", 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FarmComponentList list;
    // Each case gets a new list, so the text written below comes from this parse alone.
    EXPECT_EQ(list.Parse(0, c.input.c_str(), c.input.size() + 1), c.result);
    EXPECT_EQ(U8(Text(list)), U8(c.expected));
  }
}

TEST(FarmTopologyText, BoundedInput) {
  // These are 14 characters; passing data() with size() leaves the string's own NUL just outside
  // the span.
  const wstr t = u"TYPE=0\tSERV=A\t";
  FarmComponentList list;
  // No terminator within the span: refused, nothing read.
  EXPECT_EQ(list.Parse(0, t.data(), t.size()), kFarmListFailed);
  EXPECT_EQ(Text(list), u"");
  // A NUL ends the text, whatever follows it.
  const wstr with_nul = u"TYPE=0\tSERV=A\t" + wstr(1, u'\0') + u"TYPE=0\tSERV=B\t";
  // The view spans 29 characters, two records of 14 and the NUL between them, and the second
  // record is still not read.
  EXPECT_EQ(list.Parse(0, wview(with_nul)), 0);
  EXPECT_EQ(U8(Text(list)), "TYPE=00000000\tSERV=A\t");
  // A null pointer with length 0 counts as empty text and succeeds, unlike a non-empty span
  // without a terminator.
  EXPECT_EQ(list.Parse(0, nullptr, 0), 0);
}

TEST(FarmComponentList, NamesAndGenerations) {
  FarmComponentList list;
  ASSERT_EQ(list.AddComponent(0, kCompJobServer, 0, u"JOB1", nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, kCompConfigDb, 0, u"SQL1", nullptr, nullptr, u"Cfg1", nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, kCompConfigDb, 0, u"SQL2", nullptr, nullptr, u"Cfg2", nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, kCompJobServer, 0, u"JOB2", nullptr, nullptr, nullptr, nullptr), 0);
  // With two configuration databases and two job servers in the list, the first one added gives
  // the name, and the later ones do not replace it.
  EXPECT_EQ(U8(list.ConfigDatabaseName()), "SQL1\\Cfg1");
  EXPECT_EQ(U8(list.JobServerName()), "JOB1");

  uint32_t gen = 0;
  // Clear starts a new generation, here 1 after 0, and hands it back. Adds made for the refresh
  // have to carry that number, which is how leftovers of an older refresh are told apart.
  ASSERT_EQ(list.Clear(&gen), 0);
  EXPECT_EQ(gen, 1u);
  EXPECT_EQ(list.ConfigDatabaseName(), u"");
  EXPECT_EQ(U8(list.JobServerName()), "JOB1");  // kept for the list's life

  // A stale generation adds nothing, alone or inside a parse.
  EXPECT_EQ(list.AddComponent(0, kCompServer, 0, u"A", nullptr, nullptr, nullptr, nullptr), kFarmListStale);
  EXPECT_EQ(list.Parse(0, wview(u"TYPE=0\tSERV=A\t")), kFarmListStale);
  EXPECT_EQ(Text(list), u"");
  // After a Clear the configuration name is free again, so the first database of the new
  // generation sets it.
  ASSERT_EQ(list.AddComponent(gen, kCompConfigDb, 0, u"SQL3", nullptr, nullptr, u"Cfg3", nullptr), 0);
  EXPECT_EQ(U8(list.ConfigDatabaseName()), "SQL3\\Cfg3");
  // Numbering restarts at 100 with each generation, so an id identifies a record only together
  // with its generation.
  EXPECT_EQ(Ids(list), std::vector<uint32_t>{100});
}

TEST(FarmComponentList, SemaphoreTimeOutIsAFailure) {
  FarmComponentList list;
  ASSERT_EQ(list.AddComponent(0, kCompTeamDb, 0, u"SQL", u"http://vs", u"http://site", u"DB", nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, kCompPortalSite, 0, u"SQL", u"http://vs", u"http://portal", u"P", nullptr), 0);

  // This makes just the next wait time out. It has to be set again before each call under test.
  list.FailNextWaits(1);
  EXPECT_EQ(list.AddComponent(0, kCompServer, 0, u"A", nullptr, nullptr, nullptr, nullptr), kFarmListFailed);
  list.FailNextWaits(1);
  // The value 77 shows that a failed Clear leaves the caller's generation alone, so a caller can't
  // mistake it for a new one.
  uint32_t gen = 77;
  EXPECT_EQ(list.Clear(&gen), kFarmListFailed);
  EXPECT_EQ(gen, 77u);
  list.FailNextWaits(1);
  wchar* out = nullptr;
  EXPECT_EQ(list.Serialize(&out), kFarmListFailed);
  EXPECT_EQ(out, nullptr);

  // Each lookup answers "not found" and says that it could not look.
  bool failed = false;
  list.FailNextWaits(1);
  EXPECT_FALSE(list.FindComponentSite(u"http://site", u"SQL", u"DB", &failed));
  EXPECT_TRUE(failed);
  list.FailNextWaits(1);
  EXPECT_FALSE(list.FindComponent(u"http://portal", &failed));
  EXPECT_TRUE(failed);
  list.FailNextWaits(1);
  const wchar* other = nullptr;
  EXPECT_FALSE(list.FindComponentOtherSite(u"", u"SQL", u"DB", &other, &failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(other, nullptr);
  // With the semaphore back the same lookups find.
  EXPECT_TRUE(list.FindComponentSite(u"http://site", u"SQL", u"DB", &failed));
  // The flag was still true from the lookup before, so a successful look must set it back to
  // false.
  EXPECT_FALSE(failed);

  // A parse whose first add times out reports it, though the last one could succeed.
  FarmComponentList fresh;
  FarmComponentCopy c;
  EXPECT_EQ(fresh.Parse(0, wview(u"TYPE=0\tSERV=A\t")), 0);
  fresh.FailNextWaits(1);
  EXPECT_EQ(fresh.Parse(0, wview(u"TYPE=0\tSERV=B\tTYPE=0\tSERV=C\t")), kFarmListFailed);
  // C is absent too: the parse stops at the first failed add and doesn't leave a hole in the
  // middle of the topology.
  EXPECT_EQ(U8(Text(fresh)), "TYPE=00000000\tSERV=A\t");
  fresh.FailNextWaits(1);
  // A time-out has its own result, since a caller that saw kEnd here would take the part it had
  // copied for the whole list.
  EXPECT_EQ(fresh.CopyNext(fresh.Generation(), 0, c), FarmWalk::kTimedOut);
}

TEST(FarmListSemaphore, RealWaitTimesOut) {
  FarmListSemaphore s;
  ASSERT_TRUE(s.Wait(kFarmListWaitMs));
  EXPECT_FALSE(s.Wait(100));  // held: the (scaled) wait expires
  // The release comes from another thread than the wait. That works for a semaphore, where a mutex
  // would demand its owner. The join makes sure the count is back before the next wait.
  std::thread t([&] { s.Release(); });
  t.join();
  EXPECT_TRUE(s.Wait(kFarmListWaitMs));
  s.Release();
}

TEST(FarmComponentList, ClearAndParseRaceNeverMixes) {
  FarmComponentList list;
  auto topology = [](char16_t who) {
    wstr t;
    // Forty records mean forty separate adds, which gives the other thread many chances to clear
    // the list in the middle of a parse.
    for (int i = 0; i < 40; ++i) t += u"TYPE=0\tSERV=" + wstr(1, who) + u"\tDBN=db" + wstr(1, u'0' + i % 10) + u"\t";
    return t;
  };
  const wstr texts[2] = {topology(u'A'), topology(u'B')};
  std::atomic<bool> mixed{false};
  std::atomic<int> ready{0};
  auto refresher = [&](int who) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // start together
    for (int round = 0; round < 400; ++round) {
      uint32_t gen = 0;
      if (list.Clear(&gen) != 0) continue;
      // If the other thread has called Clear since, gen is out of date and the parse ends with
      // kFarmListStale. That is a normal outcome of the race; any other error counts as a failure.
      int32_t rc = list.Parse(gen, wview(texts[who]));
      if (rc != 0 && rc != kFarmListStale) mixed = true;
      // Whatever the list holds now comes from one refresh only.
      wstr now = Text(list);
      // The list may be half filled at this moment, which is fine as long as the records carry one
      // letter. A Text call that failed gives "<N>" and matches neither name.
      bool a = now.find(u"SERV=A") != wstr::npos, b = now.find(u"SERV=B") != wstr::npos;
      if (a && b) mixed = true;
    }
  };
  std::thread t1(refresher, 0), t2(refresher, 1);
  t1.join();
  t2.join();
  EXPECT_FALSE(mixed.load());
  // The last refresh ran whole.
  wstr written[2];
  // Each topology goes through a fresh list to get its text in the writer's form, where TYPE=0
  // becomes TYPE=00000000; the raw input would not compare equal.
  for (int who = 0; who < 2; ++who) {
    FarmComponentList one;
    ASSERT_EQ(one.Parse(0, wview(texts[who])), 0);
    written[who] = Text(one);
  }
  // Whichever thread cleared last held the newest generation, and no later Clear could make it
  // stale, so its parse reached the end. Which thread that was is open, hence the two accepted
  // texts.
  wstr last = Text(list);
  EXPECT_TRUE(last == written[0] || last == written[1]);
}

TEST(FarmComponentList, Lookups) {
  FarmComponentList list;
  ASSERT_EQ(list.AddComponent(0, kCompTeamDb, 0, u"SQL\\I", u"http://vs", u"http://team/", u"TeamDB", nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, kCompPortalSite, 0, u"SQL\\I", u"http://vs", u"http://Portal", u"PortalDB", nullptr),
            0);
  ASSERT_EQ(list.AddComponent(0, kCompConfigDb, 0, u"SQL\\I", nullptr, nullptr, u"Config", nullptr), 0);
  ASSERT_EQ(list.AddComponent(0, 11, 0, u"S", nullptr, u"http://eleven", u"E", nullptr), 0);

  EXPECT_FALSE(list.FindComponent(u"http://team/"));   // a team database
  EXPECT_TRUE(list.FindComponent(u"HTTP://PORTAL"));   // any other type, case-insensitive
  // A record of type 11 is passed over like the team database, although its site matches exactly.
  EXPECT_FALSE(list.FindComponent(u"http://eleven"));
  EXPECT_FALSE(list.FindComponent(u"http://none"));
  // Null finds nothing, even though the configuration database in the list has no site.
  EXPECT_FALSE(list.FindComponent(nullptr));

  EXPECT_TRUE(list.FindComponentSite(u"http://portal", u"sql\\i", u"portaldb"));
  // Site, server and database have to match within one record; here the site belongs to TeamDB and
  // the database to the portal.
  EXPECT_FALSE(list.FindComponentSite(u"http://team/", u"SQL\\I", u"PortalDB"));
  EXPECT_TRUE(list.FindComponentSite(nullptr, u"SQL\\I", u"Config"));  // no site matches no site
  EXPECT_TRUE(list.FindComponentSite(u"", u"SQL\\I", u"Config"));
  // An empty site is no wildcard: TeamDB has a site, so it does not match.
  EXPECT_FALSE(list.FindComponentSite(u"", u"SQL\\I", u"TeamDB"));
  EXPECT_FALSE(list.FindComponentSite(u"http://team/", nullptr, u"TeamDB"));

  // Another site of the same database, or both without site.
  const wchar* other = nullptr;
  // The search goes by server and database and succeeds when the record's site differs from the
  // one given. The differing site comes back through other.
  EXPECT_TRUE(list.FindComponentOtherSite(u"", u"SQL\\I", u"TeamDB", &other));
  EXPECT_EQ(U8(text::FromPtr(other)), "http://team/");
  other = nullptr;
  EXPECT_TRUE(list.FindComponentOtherSite(u"http://elsewhere", u"SQL\\I", u"PortalDB", &other));
  EXPECT_EQ(U8(text::FromPtr(other)), "http://Portal");
  other = nullptr;
  // The site differs from the stored one in case alone, which counts as the same site, so there is
  // no other to report.
  EXPECT_FALSE(list.FindComponentOtherSite(u"http://portal", u"SQL\\I", u"PortalDB", &other));
  EXPECT_TRUE(list.FindComponentOtherSite(u"", u"SQL\\I", u"Config", &other));
  // A match where neither side has a site returns true with other still null, so a caller must
  // check the pointer before using it.
  EXPECT_EQ(other, nullptr);
}

TEST(FarmComponentList, WalkEndsOnEndGenerationAndLongText) {
  FarmComponentList list;
  ASSERT_EQ(list.AddComponent(0, kCompServer, 0, u"A", nullptr, nullptr, nullptr, nullptr), 0);
  // AddComponent accepts 260 characters; the limit shows when CopyNext has to fit the text into
  // the fixed fields of a copy.
  const wstr long_site(260, u's');
  ASSERT_EQ(list.AddComponent(0, kCompTeamDb, 0, u"B", nullptr, long_site.c_str(), u"D", nullptr), 0);
  FarmComponentCopy c;
  const uint32_t gen = list.Generation();
  ASSERT_EQ(list.CopyNext(gen, 0, c), FarmWalk::kCopied);
  EXPECT_EQ(U8(c.server), "A");
  EXPECT_EQ(list.CopyNext(gen, c.id, c), FarmWalk::kTextTooLong);
  // 101 is the id of the over-long record itself. Passing it as the last id steps over that
  // record, so a walk can go on after kTextTooLong.
  EXPECT_EQ(list.CopyNext(gen, 101, c), FarmWalk::kEnd);
  EXPECT_EQ(list.CopyNext(gen, 100, c), FarmWalk::kTextTooLong);  // found again without the cursor
  ASSERT_EQ(list.Clear(), 0);
  EXPECT_EQ(list.CopyNext(gen, 0, c), FarmWalk::kGenerationChanged);
  // An empty list under the current generation is a plain end, distinct from the changed
  // generation above.
  EXPECT_EQ(list.CopyNext(list.Generation(), 0, c), FarmWalk::kEnd);
}

TEST(FarmTopologyText, GrowBufferSteps) {
  struct Case {
    size_t capacity, used, needed, expected;
  };
  // Sizes are in bytes and the results are multiples of 32768. In the third row 32760 + 10 = 32770
  // no longer fits 32768, so the buffer grows to 65536. In the last row 32768 + 32768 gives
  // exactly 65536, yet the result is one step higher, 98304.
  const Case cases[] = {
      {0, 0, 10, 32768},          // first allocation
      {32768, 100, 10, 32768},    // room enough
      {32768, 32760, 10, 65536},  // grows past old capacity plus the bytes needed
      {32768, 32768, 32768, 98304},
  };
  for (const Case& c : cases) {
    wchar* buf = nullptr;
    size_t cap = 0;
    // Capacity 0 stands for no buffer at all, so the pointer stays null. Otherwise the buffer
    // comes from the malloc family, to match the std::free below.
    if (c.capacity) buf = static_cast<wchar*>(std::calloc(1, c.capacity));
    cap = c.capacity;
    EXPECT_EQ(FarmComponentList::GrowBuffer(&buf, &cap, c.used, c.needed), 0);
    EXPECT_EQ(cap, c.expected) << c.capacity << " " << c.used << " " << c.needed;
    std::free(buf);
  }
  // A size that cannot be reached is refused and the buffer kept.
  wchar* buf = nullptr;
  size_t cap = 0;
  // The next multiple of 32768 above SIZE_MAX - 10 does not fit in size_t and would wrap round to
  // 0, which is why the request must fail before anything is allocated.
  EXPECT_EQ(FarmComponentList::GrowBuffer(&buf, &cap, 0, SIZE_MAX - 10), kFarmListNoMemory);
  EXPECT_EQ(buf, nullptr);
}

}  // namespace
