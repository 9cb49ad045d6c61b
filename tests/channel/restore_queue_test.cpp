// The pending item-restore queue: its entries, the flush against the helper
// stand-in (fenwarth) with the requests in their order and the event-log
// entries, and the farm component list operations the flush uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_process.h"
#include "farm/channel/restore_queue.h"
#include "support/eventlog.h"
#include "support/farm_fixture.h"

namespace {

namespace sps = status::sps;
namespace ev = restore_event;

// This constant ends in a slash and kTeam does not. The tests below rely on that difference: the
// queue stores a site URL with a closing "/", so either spelling reaches the same entry.
constexpr wchar kPortal[] = u"http://web1/";
constexpr wchar kTeam[] = u"http://web1/sites/team";

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A queue's entries without a helper.
TEST(RestoreQueueEntries, MergesAndKeepsTheFirst) {
  // A queue without a helper still accepts entries, because adding only stores them. The helper
  // comes into play at the flush.
  PendingRestoreQueue q(nullptr);
  ASSERT_EQ(q.AddPortalSite(kPortal, u"http://web1", u"SQL1", u"Portal_SITE", nullptr, nullptr, nullptr, nullptr, 1),
            sps::kOk);
  // The URL differs from kPortal only in case, so this call merges into the existing entry. Null
  // arguments leave the stored fields alone, the profile pair fills a gap, and the flag of 0 does
  // not clear the earlier 1.
  ASSERT_EQ(q.AddPortalSite(u"HTTP://WEB1/", nullptr, nullptr, nullptr, u"SQL2", u"Portal_PROF", nullptr, nullptr, 0),
            sps::kOk);
  ASSERT_EQ(q.PortalSites().size(), 1u);
  const PortalSiteEntry& e = *q.PortalSites()[0];
  EXPECT_EQ(e.portal_database, wstr(u"Portal_SITE"));
  EXPECT_EQ(e.profile_server, wstr(u"SQL2"));
  EXPECT_EQ(e.profile_database, wstr(u"Portal_PROF"));
  // Neither call gave a services pair, so the field stays unset. That is what later makes a flush
  // look the database up.
  EXPECT_FALSE(e.services_database);
  EXPECT_EQ(e.flag, 1);

  ASSERT_EQ(q.SetDatabaseInfo(u"D\\a", "cred", 1, 2, u"WEB1", u"SQL1\\db", u"t1", u"t2", u"0A"), sps::kOk);
  // A second set of database information is answered with kOk but dropped, so a caller cannot tell
  // from the status that its values were ignored. SetItemList behaves the same way below.
  ASSERT_EQ(q.SetDatabaseInfo(u"D\\b", "cred", 3, 4, u"WEB2", u"SQL2\\db", u"x", u"y", u"FF"), sps::kOk);
  EXPECT_EQ(q.DatabaseInfo()->number1, 1u);
  EXPECT_EQ(q.DatabaseInfo()->session_server, u"WEB1");
  ASSERT_EQ(q.SetItemList(u"WEB1", u"a\tb\t"), sps::kOk);
  ASSERT_EQ(q.SetItemList(u"WEB2", u"c\t"), sps::kOk);
  EXPECT_EQ(q.ItemList()->server, u"WEB1");

  ASSERT_EQ(q.AddItemData(kTeam, 2, reinterpret_cast<const uint8_t*>("xy")), sps::kOk);
  // This URL is kTeam with its slash, so it names the entry already queued. The byte "z" is
  // discarded and the first data, "xy", stays.
  ASSERT_EQ(q.AddItemData(u"http://web1/sites/team/", 1, reinterpret_cast<const uint8_t*>("z")), sps::kOk);
  ASSERT_EQ(q.ItemData().size(), 1u);
  EXPECT_EQ(q.ItemData()[0]->site_url, u"http://web1/sites/team/");
  EXPECT_EQ(q.ItemData()[0]->data, (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(q.AddItemData(nullptr, 0, nullptr), sps::kAbort);

  // An entry attaches to item data queued earlier for the same site, so AddItemData has to come
  // first. Of the three accepted calls the second repeats a database name in another case and adds
  // nothing, which leaves a count of 2. The fourth names a site without item data and is refused.
  EXPECT_EQ(q.AddItemEntry(kTeam, u"SQL1", u"WSS_Team1", 1, 2), sps::kOk);                    // without the "/"
  EXPECT_EQ(q.AddItemEntry(u"http://web1/sites/team/", u"SQL1", u"wss_team1", 5, 6), sps::kOk);  // same database
  EXPECT_EQ(q.AddItemEntry(u"http://web1/sites/team/", u"SQL1", u"WSS_Team2", 3, 4), sps::kOk);
  EXPECT_EQ(q.AddItemEntry(u"http://web1/other/", u"SQL1", u"WSS_Team2", 3, 4), sps::kAbort);
  EXPECT_EQ(q.ItemData()[0]->entry_count, 2u);
}

TEST(RestoreQueueEntries, HexadecimalText) {
  // Digits are taken in pairs and a leftover single digit is dropped: "0aFF1" gives 0A and FF, and
  // the final 1 is lost. A character that is not a hexadecimal digit counts as zero, so "zz"
  // becomes 00 and "1g" becomes 10 instead of the text being rejected.
  struct Case {
    const wchar* hex;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"0aFF1", {0x0A, 0xFF}},
      {u"", {}},
      {u"7", {}},
      {u"zz1g", {0x00, 0x10}},
      {u"00ABcd", {0x00, 0xAB, 0xCD}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHexText(c.hex), c.bytes) << text::ToUtf8(c.hex);
}

// The list operations of the portal-site flush.
TEST(RestoreQueueList, IndexRemovalKeepsTheListWhole) {
  FarmComponentList list;
  // The generation goes into the additions and the walk below, so they all refer to the same state
  // of the list.
  const uint32_t g = list.Generation();
  ASSERT_EQ(list.AddComponent(g, kCompPortalSite, 0, u"SQL1", nullptr, kPortal, u"Portal_SITE", u"{LONG-PORTAL-ID}"),
            kFarmListOk);
  ASSERT_EQ(list.AddComponent(g, kCompIndexDb, 0, u"SQL1", nullptr, kPortal, u"Idx1", nullptr), kFarmListOk);
  ASSERT_EQ(list.AddComponent(g, kCompIndexDb, 0, u"SQL1", nullptr, u"http://other/", u"Idx2", nullptr), kFarmListOk);
  ASSERT_EQ(list.AddComponent(g, kCompIndexDb, 0, u"SQL1", nullptr, u"HTTP://WEB1/", u"Idx3", nullptr), kFarmListOk);
  FarmComponentCopy c;
  // An id of 0 starts the walk. After that, the id of the last copy is passed in to get the
  // component behind it.
  ASSERT_EQ(list.CopyNext(g, 0, c), FarmWalk::kCopied);
  ASSERT_EQ(list.CopyNext(g, c.id, c), FarmWalk::kCopied);  // the cursor is on Idx1
  // This removes the component the walk stands on (Idx1) and also the last one in the list (Idx3,
  // whose URL matches without regard to case). The next addition then shows that the end of the
  // list is still intact, and the next CopyNext that a walk can go on from a removed id: it lands
  // on Idx2.
  ASSERT_EQ(list.RemoveIndexComponents(kPortal), kFarmListOk);
  ASSERT_EQ(list.AddComponent(g, kCompIndexDb, 0, u"SQL1", nullptr, kPortal, u"Idx4", nullptr), kFarmListOk);
  ASSERT_EQ(list.CopyNext(g, c.id, c), FarmWalk::kCopied);
  EXPECT_EQ(wstr(c.database_name), u"Idx2");
  wchar* text = nullptr;
  // Serialize hands over a buffer that the caller owns and releases with std::free, not with
  // delete.
  ASSERT_EQ(list.Serialize(&text), kFarmListOk);
  const std::string s = text::ToUtf8(text);
  std::free(text);
  EXPECT_FALSE(Contains(s, "Idx1"));
  EXPECT_FALSE(Contains(s, "Idx3"));
  EXPECT_TRUE(Contains(s, "DBN=Idx2\t"));
  EXPECT_TRUE(Contains(s, "DBN=Idx4\t"));

  wstr id;
  ASSERT_EQ(list.GetPortalId(kPortal, &id), kFarmListOk);
  EXPECT_EQ(id, u"{LONG-PORTAL-ID}");
  // The new id is written only if it fits the room the component has. "{SHORT}" with 7 characters
  // replaces one of 16, while the 25 characters tried next do not fit. That call also returns
  // kFarmListOk, so only reading the id back shows whether it changed.
  ASSERT_EQ(list.SetPortalId(kPortal, u"{SHORT}"), kFarmListOk);
  list.GetPortalId(kPortal, &id);
  EXPECT_EQ(id, u"{SHORT}");
  ASSERT_EQ(list.SetPortalId(kPortal, u"{A-MUCH-LONGER-PORTAL-ID}"), kFarmListOk);  // does not fit: kept
  list.GetPortalId(kPortal, &id);
  EXPECT_EQ(id, u"{SHORT}");

  // Finding nothing is not an error: the status is still kFarmListOk, found turns false and the
  // two strings keep their old contents. A caller must test found before using them. It starts as
  // true here so that the false proves it was written.
  wstr server = u"untouched", database = u"untouched";
  bool found = true;
  ASSERT_EQ(list.GetServicesDatabase(kPortal, &server, &database, &found), kFarmListOk);
  EXPECT_FALSE(found);
  EXPECT_EQ(server, u"untouched");
  ASSERT_EQ(list.GetPortalDatabase(u"http://WEB1/", &server, &database, &found), kFarmListOk);
  EXPECT_TRUE(found);
  EXPECT_EQ(database, u"Portal_SITE");
  // The next wait is made to fail, and the operation must then report failure instead of claiming
  // that the components were removed.
  list.FailNextWaits(1);
  EXPECT_EQ(list.RemoveIndexComponents(kPortal), kFarmListFailed);
}

// ---- the flush ---------------------------------------------------------------------------------

class Flush : public ::testing::Test {
 protected:
  // The event log lives in the farm's directory and the queue holds a pointer to the helper, so
  // these members depend on the order in which they are declared.
  Flush()
      : farm_("queue"), events_(farm_.Dir()), helper_(u"DOMAIN\\backup", "stored-credential"), queue_(&helper_) {
    farm_.SetTopology(testsupport::SampleTopology());
  }

  std::vector<int32_t> Codes() const { return farm_.RequestCodes(); }
  std::vector<std::string> Events() const { return events_.Entries("Dravenholt"); }

  // A failing ASSERT leaves only this function, not the test that called it. All three database
  // pairs are given, and the list names no team databases to wait for, so an unforced flush can
  // send everything queued here.
  void QueueEverything() {
    ASSERT_EQ(queue_.AddPortalSite(kPortal, u"http://web1", u"SQL1", u"Portal_SITE", u"SQL1", u"Portal_PROF",
                                   u"SQL1", u"Portal_SERV", 1),
              sps::kOk);
    ASSERT_EQ(queue_.SetDatabaseInfo(u"DOMAIN\\backup", "stored-credential", 7, 8, u"WEB1", u"SQL1\\Cfg", u"t1",
                                     u"t2", u"0aFF1"),
              sps::kOk);
    ASSERT_EQ(queue_.SetItemList(u"WEB1", u"a\tb\t"), sps::kOk);
    ASSERT_EQ(queue_.AddItemData(kTeam, 3, reinterpret_cast<const uint8_t*>("abc")), sps::kOk);
    ASSERT_EQ(queue_.AddItemEntry(kTeam, u"SQL1", u"WSS_Team1", 1, 2), sps::kOk);
    ASSERT_EQ(queue_.AddItemEntry(kTeam, u"SQL1", u"WSS_Team2", 3, 4), sps::kOk);
  }

  // Members are built in this order and destroyed in reverse. farm_ must stay ahead of events_,
  // which uses its directory, and helper_ ahead of queue_, which points to it.
  testsupport::HelperFarm farm_;
  testsupport::EventLogFile events_;
  SpsHelperProcess helper_;
  PendingRestoreQueue queue_;
  FarmComponentList list_;
};

TEST_F(Flush, SendsEverythingInOrderAndEmptiesTheQueue) {
  QueueEverything();
  ASSERT_EQ(queue_.Flush(&list_, false), sps::kOk);
  // Portal site, its topology read back, the item list, the item data and
  // its databases twice; the database information went through a helper of
  // its own.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{16, 1, 6, 11, 13, 15, 15, 15, 15}));
  const auto portal = farm_.Requests(16).at(0);
  EXPECT_TRUE(Contains(portal, "portal=\"http://web1/\" sitedbserver=\"SQL1\" sitedbname=\"Portal_SITE\" "
                               "profiledbserver=\"SQL1\" profiledbname=\"Portal_PROF\" servicesdbserver=\"SQL1\" "
                               "servicesdbname=\"Portal_SERV\" flag=1"))
      << portal;
  // The request log doubles backslashes, so the queued SQL1\Cfg appears with two. The text "0aFF1"
  // was decoded to two bytes before sending, hence length=2 and 0AFF.
  EXPECT_TRUE(Contains(farm_.Requests(6).at(0), "text1=\"t1\" text2=\"t2\" server=\"WEB1\" target=\"SQL1\\\\Cfg\" "
                                                "number1=7 number2=8 length=2 data=0AFF"));
  // The log shows the item separators as "|", and the closing tab of the queued "a\tb\t" leaves no
  // empty third item.
  EXPECT_TRUE(Contains(farm_.Requests(11).at(0), "server=\"WEB1\" list=\"a|b\""));
  EXPECT_TRUE(Contains(farm_.Requests(13).at(0), "site=\"http://web1/sites/team/\" length=3 data=616263"));
  const auto entries = farm_.Requests(15);
  ASSERT_EQ(entries.size(), 4u);
  // The repetition runs over the whole set of databases: Team1, Team2, then Team1, Team2 again,
  // rather than each database twice in a row.
  const char* order[] = {"WSS_Team1\" number1=1", "WSS_Team2\" number1=3", "WSS_Team1\" number1=1",
                         "WSS_Team2\" number1=3"};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(Contains(entries[k], "site=\"http://web1/sites/team/\"")) << entries[k];
    EXPECT_TRUE(Contains(entries[k], order[k])) << entries[k];
  }
  EXPECT_EQ(Events(), (std::vector<std::string>{"2000E3C0 INFORMATION", "2000E3C1 INFORMATION"}));

  // Everything handled is emptied; a second flush sends nothing.
  EXPECT_EQ(queue_.DatabaseInfo(), nullptr);
  // Single items become null once handled, whereas portal sites and item data keep their slot in
  // the vector and only lose their site URL. Code that walks those vectors must therefore treat an
  // empty URL as done.
  EXPECT_EQ(queue_.ItemList(), nullptr);
  EXPECT_FALSE(queue_.PortalSites()[0]->site_url && !queue_.PortalSites()[0]->site_url->empty());
  EXPECT_TRUE(queue_.ItemData()[0]->site_url.empty());
  // Forcing does not bring handled entries back: the total stays at the 9 requests of the first
  // flush.
  ASSERT_EQ(queue_.Flush(&list_, true), sps::kOk);
  EXPECT_EQ(Codes().size(), 9u);
}

TEST_F(Flush, PortalSiteTopologyIsReadBack) {
  // The farm after the portal's restore: new index databases and the id.
  farm_.SetTopology(u"TYPE=00000002\tSERV=SQL1\tSITE=http://web1/\tDBN=Portal_SITE\tDBID={NEW}\t"
                    u"TYPE=00000006\tATTR=00000001\tSERV=SQL1\tSITE=http://web1/\tDBN=Portal_IDX_New\t"
                    u"TYPE=00000006\tSERV=SQL1\tSITE=http://other/\tDBN=Other_IDX\t");
  const uint32_t g = list_.Generation();
  // The old id is longer than the "{NEW}" that the farm reports (8 characters against 5), so the
  // replacement fits. A longer new id would leave the old one in place.
  list_.AddComponent(g, kCompPortalSite, 0, u"SQL1", nullptr, kPortal, u"Portal_SITE", u"{OLD-ID}");
  list_.AddComponent(g, kCompIndexDb, 0, u"SQL1", nullptr, kPortal, u"Portal_IDX_Old", nullptr);
  ASSERT_EQ(queue_.AddPortalSite(kPortal, nullptr, u"SQL1", u"Portal_SITE", u"SQL1", u"P", u"SQL1", u"S", 0),
            sps::kOk);
  ASSERT_EQ(queue_.Flush(&list_, false), sps::kOk);
  wchar* text = nullptr;
  ASSERT_EQ(list_.Serialize(&text), kFarmListOk);
  const std::string s = text::ToUtf8(text);
  std::free(text);
  // The portal's old index components are removed before those from the reply are added. Only
  // reply records for the flushed portal are taken over, with their attributes, so Other_IDX never
  // enters the list.
  EXPECT_FALSE(Contains(s, "Portal_IDX_Old"));
  EXPECT_TRUE(Contains(s, "TYPE=00000006\tATTR=00000001\tSERV=SQL1\tSITE=http://web1/\tDBN=Portal_IDX_New\t"));
  EXPECT_FALSE(Contains(s, "Other_IDX"));
  EXPECT_TRUE(Contains(s, "DBID={NEW}\t"));
}

TEST_F(Flush, PortalSiteWithDatabasesToLookUp) {
  // Only the portal pair is queued; the profile pair is in the topology, the
  // services pair nowhere.
  list_.AddComponent(list_.Generation(), kCompUserProfileDb, 0, u"SQL9", nullptr, kPortal, u"Portal_PROF", nullptr);
  ASSERT_EQ(queue_.AddPortalSite(kPortal, nullptr, u"SQL1", u"Portal_SITE", nullptr, nullptr, nullptr, nullptr, 0),
            sps::kOk);
  // Without force an incomplete entry is no failure: the flush returns kOk, sends nothing and
  // keeps the entry, so that the missing pairs can still be queued.
  EXPECT_EQ(queue_.Flush(&list_, false), sps::kOk);
  EXPECT_TRUE(Codes().empty()) << "left for a later flush";
  EXPECT_EQ(queue_.PortalSites()[0]->site_url, wstr(kPortal));

  // With force the missing pairs are looked up in the component list. The profile pair is found on
  // SQL9 but the services pair is not, and one missing pair is enough to hold back the whole
  // request. Each lookup logs a warning, whether it succeeds or not.
  EXPECT_EQ(queue_.Flush(&list_, true), sps::kPortalPartMissing);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "2000E3C0 INFORMATION", "2000E3C1 INFORMATION",                            // unforced
                          "2000E3C0 INFORMATION", "2000E3C2 WARNING Portal_PROF SQL9 http://web1/",  // found
                          "2000E3C2 WARNING <?> <?> http://web1/",                                   // not found
                          "2000E3C3 ERROR http://web1/", "2000E3C1 INFORMATION"}));
  // A forced flush empties the entry even when it failed, so the portal site is not tried again
  // unless it is queued anew.
  EXPECT_EQ(queue_.Flush(&list_, true), sps::kOk) << "the entry was emptied";
}

TEST_F(Flush, ForcedLookUpFindsEveryPair) {
  list_.AddComponent(list_.Generation(), kCompUserProfileDb, 0, u"SQL9", nullptr, kPortal, u"Portal_PROF", nullptr);
  list_.AddComponent(list_.Generation(), kCompServicesDb, 0, u"SQL9", nullptr, kPortal, u"Portal_SERV", nullptr);
  ASSERT_EQ(queue_.AddPortalSite(kPortal, nullptr, u"SQL1", u"Portal_SITE", nullptr, nullptr, nullptr, nullptr, 0),
            sps::kOk);
  EXPECT_EQ(queue_.Flush(&list_, true), sps::kOk);
  // The values found in the list are sent in place of the missing ones, and the flush then counts
  // as a full success.
  EXPECT_TRUE(Contains(farm_.Requests(16).at(0), "profiledbserver=\"SQL9\" profiledbname=\"Portal_PROF\" "
                                                 "servicesdbserver=\"SQL9\" servicesdbname=\"Portal_SERV\""));
}

// Each scenario entry gives a request code and the status it answers with. The result follows the
// order of sending, not the order in the scenario text: with 15 failing with 9 and 11 with 6, the
// answer is 6, because the item list goes out before the databases. The four 2000E3C6 entries come
// from two databases sent twice.
TEST_F(Flush, FailuresAreLoggedAndTheFirstIsTheAnswer) {
  struct Case {
    const char* scenario;
    uint32_t expected;
    std::vector<std::string> errors;
  } cases[] = {
      {"status=16:5", 5, {"2000E3C3 ERROR http://web1/"}},
      {"status=11:6", 6, {"2000E3C4 ERROR WEB1"}},
      {"status=13:7", 7, {"2000E3C5 ERROR http://web1/sites/team/"}},
      {"status=15:9,status=11:6", 6,
       {"2000E3C4 ERROR WEB1", "2000E3C6 ERROR WSS_Team1 http://web1/sites/team/",
        "2000E3C6 ERROR WSS_Team2 http://web1/sites/team/", "2000E3C6 ERROR WSS_Team1 http://web1/sites/team/",
        "2000E3C6 ERROR WSS_Team2 http://web1/sites/team/"}},
      {"status=6:8", 8, {}},  // the database information: no event of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Each case gets its own farm, log and queue, which keeps requests and events from one case
    // out of the counts of the next.
    testsupport::HelperFarm farm("queuefail");
    testsupport::EventLogFile events(farm.Dir());
    farm.SetTopology(testsupport::SampleTopology());
    farm.SetScenario(c.scenario);
    SpsHelperProcess helper(nullptr, nullptr);
    PendingRestoreQueue q(&helper);
    q.AddPortalSite(kPortal, nullptr, u"SQL1", u"A", u"SQL1", u"B", u"SQL1", u"C", 0);
    q.SetDatabaseInfo(nullptr, nullptr, 1, 2, u"WEB1", u"SQL1\\Cfg", u"t1", u"t2", u"0A");
    q.SetItemList(u"WEB1", u"a\t");
    q.AddItemData(kTeam, 1, reinterpret_cast<const uint8_t*>("x"));
    q.AddItemEntry(kTeam, u"SQL1", u"WSS_Team1", 1, 2);
    q.AddItemEntry(kTeam, u"SQL1", u"WSS_Team2", 3, 4);
    FarmComponentList list;
    EXPECT_EQ(q.Flush(&list, false), c.expected);
    std::vector<std::string> errors;
    // The start and end entries are filtered out, so the comparison covers just the failures and
    // their order.
    for (const std::string& e : events.Entries("Dravenholt"))
      if (Contains(e, " ERROR")) errors.push_back(e);
    EXPECT_EQ(errors, c.errors);
    // Later items are still tried.
    EXPECT_EQ(farm.Requests(15).size(), 4u);
  }
}

// The list names two team databases for the site but only WSS_Team1 is queued, so an unforced
// flush holds the site's data back. Force sends what is there: the data once and the one database
// twice, giving 13, 15, 15.
TEST_F(Flush, ItemDataWaitsForItsTeamDatabasesAndSkipsOtherSites) {
  const uint32_t g = list_.Generation();
  list_.AddComponent(g, kCompTeamDb, 0, u"SQL1", nullptr, u"http://web1/sites/team/", u"WSS_Team1", nullptr);
  list_.AddComponent(g, kCompTeamDb, 0, u"SQL1", nullptr, u"http://web1/sites/team/", u"WSS_Team2", nullptr);
  list_.AddComponent(g, kCompPortalSite, 0, u"SQL1", nullptr, u"http://web1/portal/", u"Portal_SITE", nullptr);
  queue_.AddItemData(kTeam, 1, reinterpret_cast<const uint8_t*>("x"));
  queue_.AddItemEntry(kTeam, u"SQL1", u"WSS_Team1", 1, 2);
  // This URL belongs to a portal-site component in the list. Its item data is emptied by the
  // unforced flush without a request, and does not wait as the team site's does.
  queue_.AddItemData(u"http://web1/portal/", 1, reinterpret_cast<const uint8_t*>("y"));
  ASSERT_EQ(queue_.Flush(&list_, false), sps::kOk);
  // The team site waits for its second database; the portal gets no data.
  EXPECT_EQ(Codes(), std::vector<int32_t>{});
  EXPECT_TRUE(queue_.ItemData()[1]->site_url.empty());
  ASSERT_EQ(queue_.Flush(&list_, true), sps::kOk);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{13, 15, 15}));
}

TEST_F(Flush, ItemListIsSentWholeItemsOnlyAndAnEmptyListFails) {
  // 4,096 characters hold the items, their NULs and the closing empty one.
  const wstr item(2045, u'x');
  // Each long item takes 2045 characters and a NUL, so two take 4092 and the closing NUL makes
  // 4093. The tail item needs 10 more, which passes 4096, so it is left out whole and the flush
  // still returns kOk. The 4091 below is 2045 + 1 + 2045.
  queue_.SetItemList(u"WEB1", (item + u"\t" + item + u"\t" + u"tail-item\t").c_str());
  ASSERT_EQ(queue_.Flush(&list_, false), sps::kOk);
  const std::string line = farm_.Requests(11).at(0);
  EXPECT_TRUE(Contains(line, "list=(4091)")) << "two items and the separator between them";
  EXPECT_FALSE(Contains(line, "tail"));

  PendingRestoreQueue q(&helper_);
  q.SetItemList(u"WEB1", u"");
  // An empty list fails before anything is sent, so the count of item-list requests stays at the
  // one from the first queue.
  EXPECT_EQ(q.Flush(&list_, false), sps::kNotReady);
  EXPECT_EQ(farm_.Requests(11).size(), 1u);
}

TEST(RestoreQueueHelper, WithoutAHelperEachItemFailsWithItsEvent) {
  testsupport::HelperFarm farm("nohelper");
  testsupport::EventLogFile events(farm.Dir());
  PendingRestoreQueue q(nullptr);
  q.SetItemList(u"WEB1", u"a\t");
  // A null pointer is accepted together with a length of 0, so a site can be queued without data.
  q.AddItemData(kTeam, 0, nullptr);
  FarmComponentList list;
  // The missing helper does not end the flush early: both items are tried, each logs its own error
  // between the start and end entries, and the shared status is returned.
  EXPECT_EQ(q.Flush(&list, true), sps::kNotReady);
  EXPECT_EQ(events.Entries("Dravenholt"),
            (std::vector<std::string>{"2000E3C0 INFORMATION", "2000E3C4 ERROR WEB1",
                                      "2000E3C5 ERROR http://web1/sites/team/", "2000E3C1 INFORMATION"}));
  EXPECT_EQ(q.ItemData().size(), 1u);
}

}  // namespace
