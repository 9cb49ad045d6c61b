/*
 * Collects restore work and later sends it to a helper process in one flush, adjusting the
 * caller's farm component list on the way. The Add and Set methods only copy their arguments into
 * entries, and nothing reaches a helper until Flush. Flush handles portal sites first, then the
 * database information, the item list and the item data, since a portal flush may change the
 * component list that item data is checked against. An unforced flush leaves incomplete portal and
 * item entries queued, while a forced one works through them too. An entry that has been dealt
 * with is marked by an emptied site URL. The queue takes no lock of its own, so its callers must
 * serialise.
 */
#include "farm/channel/restore_queue.h"

#include <new>

#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_exchange.h"
#include "farm/channel/helper_process.h"
#include "platform/clock.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;
namespace ev = restore_event;

wstr Copy(const wchar* s) { return text::FromPtr(s); }
// Keeps a null pointer apart from an empty string, which matters where null means "not supplied",
// as with the account handed to a helper.
std::optional<wstr> CopyOpt(const wchar* s) { return s ? std::optional<wstr>(wstr(s)) : std::nullopt; }
// Null and empty both count as not given, so an entry emptied by a flush looks the same as one
// that never had a site.
bool Given(const std::optional<wstr>& s) { return s && !s->empty(); }
const wchar* Ptr(const std::optional<wstr>& s) { return s ? s->c_str() : u""; }

bool EndsWithSlash(wview s) { return !s.empty() && s.back() == u'/'; }
wstr WithSlash(wview s) {
  wstr out(s);
  if (!EndsWithSlash(out)) out += u'/';
  return out;
}

// The number of components of a type whose site is `site`, walking the list
// one record per hold of its semaphore; the walk ends early on a time-out, a
// change of generation or a text too long for the copy.
uint32_t CountSiteComponents(FarmComponentList* list, const wstr& site, uint32_t type) {
  // Without a list the count is 0, so an unforced item flush has nothing to wait for.
  if (!list) return 0;
  // The generation is fixed before the walk, so records of a list that is rebuilt meanwhile are
  // not added to this count.
  const uint32_t generation = list->Generation();
  uint32_t count = 0;
  uint32_t after = 0;
  FarmComponentCopy c;
  while (list->CopyNext(generation, after, c) == FarmWalk::kCopied) {
    // The walk resumes after the id of the last record copied, so no position in the list has to
    // stay valid between two calls.
    after = c.id;
    if (c.type == type && text::EqualsI(text::FromPtr(c.site), site)) ++count;
  }
  return count;
}

}  // namespace

void WriteEventLogEntry(uint32_t event_id, uint16_t type, const void* data, uint32_t data_size, const wchar* text1,
                        const wchar* text2, const wchar* text3) {
  const wchar* texts[3] = {text1, text2, text3};
  // Counting stops at the first null, so a text that follows a null one is not logged.
  uint16_t count = 0;
  while (count < 3 && texts[count]) ++count;
  EventLog log;
  // Logging is best effort: if the log cannot be opened the entry is dropped and the caller's
  // result is unaffected.
  if (log.Open(kEventSource) != 0) return;
  log.LogEvent(type, 0, event_id, data, data_size, count, texts);
}

// Takes two digits for each byte, high half first. A character that is not a hex digit counts as 0
// and an odd last digit is dropped: "1aF" gives the single byte 0x1A, and "4G" gives 0x40.
std::vector<uint8_t> DecodeHexText(wview hex) {
  auto nibble = [](wchar c) -> uint8_t {
    if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
    if (c >= u'a' && c <= u'f') return static_cast<uint8_t>(c - u'a' + 10);
    if (c >= u'A' && c <= u'F') return static_cast<uint8_t>(c - u'A' + 10);
    return 0;
  };
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  // Testing i + 1 rather than subtracting from the size keeps an empty text from wrapping the
  // unsigned bound.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

PendingRestoreQueue::~PendingRestoreQueue() = default;

// ---- queueing -----------------------------------------------------------------------

uint32_t PendingRestoreQueue::AddPortalSite(const wchar* site_url, const wchar* virtual_server,
                                            const wchar* portal_server, const wchar* portal_database,
                                            const wchar* profile_server, const wchar* profile_database,
                                            const wchar* services_server, const wchar* services_database,
                                            uint8_t flag) {
  try {
    const wview site = site_url ? wview(site_url) : wview();
    for (auto& e : portal_sites_) {
      // Sites are matched without regard to case. A flushed entry has an empty URL, so queueing
      // the same site again after a flush makes a new entry.
      if (!e->site_url || !text::EqualsI(*e->site_url, site)) continue;
      const std::pair<std::optional<wstr>*, const wchar*> values[] = {
          {&e->portal_server, portal_server},     {&e->portal_database, portal_database},
          {&e->profile_server, profile_server},   {&e->profile_database, profile_database},
          {&e->services_server, services_server}, {&e->services_database, services_database}};
      // A repeated call fills in or replaces only the database values it supplies, so the three
      // server and database pairs can arrive in separate calls. The virtual server and the flag
      // stay as the first call set them.
      for (const auto& [field, value] : values)
        if (value) *field = wstr(value);
      return sps::kOk;
    }
    auto e = std::make_unique<PortalSiteEntry>();
    e->site_url = CopyOpt(site_url);
    e->virtual_server = CopyOpt(virtual_server);
    e->portal_server = CopyOpt(portal_server);
    e->portal_database = CopyOpt(portal_database);
    e->profile_server = CopyOpt(profile_server);
    e->profile_database = CopyOpt(profile_database);
    e->services_server = CopyOpt(services_server);
    e->services_database = CopyOpt(services_database);
    e->flag = flag;
    // The entry joins the queue only once it is fully built, so running out of memory while
    // copying leaves the queue as it was.
    portal_sites_.push_back(std::move(e));
    return sps::kOk;
  } catch (const std::bad_alloc&) {
    return sps::kAbort;
  }
}

uint32_t PendingRestoreQueue::SetDatabaseInfo(const wchar* account, const char* credential, uint32_t number1,
                                              uint32_t number2, const wchar* session_server, const wchar* target,
                                              const wchar* text1, const wchar* text2, const wchar* hex) {
  // The first information queued wins: later calls succeed without changing it until a flush
  // clears the slot.
  if (database_info_) return sps::kOk;
  try {
    auto e = std::make_unique<DatabaseInfoEntry>();
    e->account = CopyOpt(account);
    if (credential) e->credential = std::string(credential);
    e->session_server = Copy(session_server);
    e->target = Copy(target);
    e->text1 = Copy(text1);
    e->text2 = Copy(text2);
    e->hex = Copy(hex);
    e->number1 = number1;
    e->number2 = number2;
    database_info_ = std::move(e);
    return sps::kOk;
  } catch (const std::bad_alloc&) {
    return sps::kAbort;
  }
}

uint32_t PendingRestoreQueue::SetItemList(const wchar* server, const wchar* list) {
  if (item_list_) return sps::kOk;
  try {
    auto r = std::make_unique<ItemListRecord>();
    r->server = Copy(server);
    // A null or empty list still occupies the slot, but without a text, and SendItemList then
    // answers kNotReady for it.
    if (list && *list) r->list = wstr(list);
    item_list_ = std::move(r);
    return sps::kOk;
  } catch (const std::bad_alloc&) {
    return sps::kAbort;
  }
}

uint32_t PendingRestoreQueue::AddItemData(const wchar* site_url, uint32_t length, const uint8_t* data) {
  if (!site_url) return sps::kAbort;
  try {
    const wstr name = WithSlash(site_url);
    // Data for a site already queued is ignored and reported as success; the bytes queued first
    // are the ones sent.
    for (const auto& e : item_data_)
      if (text::EqualsI(e->site_url, name)) return sps::kOk;
    auto e = std::make_unique<ItemDataEntry>();
    e->site_url = name;
    e->length = length;
    if (length && data) e->data.assign(data, data + length);
    item_data_.push_back(std::move(e));
    return sps::kOk;
  } catch (const std::bad_alloc&) {
    return sps::kAbort;
  }
}

// Attaches a database to the data entry of its site, so AddItemData must have been called for that
// site since its last flush; otherwise the answer is kAbort.
uint32_t PendingRestoreQueue::AddItemEntry(const wchar* site_url, const wchar* database_server,
                                           const wchar* database_name, uint32_t number1, uint32_t number2) {
  if (!site_url) return sps::kAbort;
  try {
    // The data entry's name always ends with "/"; the site may be given
    // either way.
    const wstr given(site_url);
    const wstr named = WithSlash(given);
    ItemDataEntry* entry = nullptr;
    for (const auto& e : item_data_) {
      // The emptiness test passes over entries already flushed, which stay in the list with a
      // cleared name.
      if (!e->site_url.empty() && (text::EqualsI(e->site_url, given) || text::EqualsI(e->site_url, named))) {
        entry = e.get();
        break;
      }
    }
    if (!entry) return sps::kAbort;
    const wstr name = Copy(database_name);
    // Only the database name decides what is a duplicate. The same name on another server, or with
    // other numbers, is accepted but not added.
    for (const auto& i : entry->entries)
      if (text::EqualsI(i->database_name, name)) return sps::kOk;
    auto i = std::make_unique<ItemEntry>();
    i->database_server = Copy(database_server);
    i->database_name = name;
    i->number1 = number1;
    i->number2 = number2;
    entry->entries.push_back(std::move(i));
    ++entry->entry_count;
    return sps::kOk;
  } catch (const std::bad_alloc&) {
    return sps::kAbort;
  }
}

// ---- the flush ------------------------------------------------------------------------

uint32_t PendingRestoreQueue::Flush(FarmComponentList* list, bool forced) {
  uint32_t first = sps::kOk;
  // The first failure becomes the result, yet the steps after it still run, so one bad site does
  // not hold back the others.
  auto note = [&first](uint32_t r) {
    if (first == sps::kOk) first = r;
  };
  try {
    WriteEventLogEntry(ev::kFlushBegins, EVENTLOG_INFORMATION_TYPE, nullptr, 0);
    for (auto& e : portal_sites_) note(FlushPortalSite(*e, list, forced));
    if (database_info_) {
      note(SendDatabaseInfo(*database_info_));
      // The slot is cleared whether or not the request succeeded, so a failure is reported once
      // and not tried again by the next flush.
      database_info_.reset();
    }
    if (item_list_) {
      note(SendItemList(*item_list_));
      item_list_.reset();
    }
    for (auto& e : item_data_) note(FlushItemData(*e, list, forced));
    WriteEventLogEntry(ev::kFlushEnds, EVENTLOG_INFORMATION_TYPE, nullptr, 0);
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the flush at that point: the remaining entries stay queued and
    // the closing event is not written.
    note(sps::kAbort);
  }
  return first;
}

// Sends one portal site with its three database pairs, then rereads the topology. The entry is
// kept only when an unforced flush finds a pair missing; success and reported failures both empty
// it, so neither is sent again.
uint32_t PendingRestoreQueue::FlushPortalSite(PortalSiteEntry& e, FarmComponentList* list, bool forced) {
  if (!Given(e.site_url)) return sps::kOk;  // flushed before
  const wstr site = *e.site_url;
  // The emptied URL is what marks the entry as done. The object itself stays in the vector, which
  // Flush is iterating over.
  auto empty_entry = [&e] {
    e.site_url = wstr();
    e.virtual_server = wstr();
  };
  auto failed = [&](uint32_t r) {
    WriteEventLogEntry(ev::kPortalSiteFailed, EVENTLOG_ERROR_TYPE, nullptr, 0, site.c_str());
    empty_entry();
    return r;
  };

  std::vector<uint8_t> block = ch::NewRequestBlock(ch::kPortalSiteBack);
  ch::BlockWriter w(block.data(), block.size());
  w.Text(ch::req16::kPortalUrl, site);

  using Lookup = int32_t (FarmComponentList::*)(const wchar*, wstr*, wstr*, bool*);
  // Ties each pair of names to its two request fields and to the list method that can supply them,
  // so one loop serves all three databases.
  struct Pair {
    const std::optional<wstr>& server;
    const std::optional<wstr>& database;
    ch::TextField server_field;
    ch::TextField database_field;
    Lookup lookup;
  };
  const Pair pairs[] = {
      {e.portal_server, e.portal_database, ch::req16::kSiteDbServer, ch::req16::kSiteDbName,
       &FarmComponentList::GetPortalDatabase},
      {e.profile_server, e.profile_database, ch::req16::kProfileDbServer, ch::req16::kProfileDbName,
       &FarmComponentList::GetProfileDatabase},
      {e.services_server, e.services_database, ch::req16::kServicesDbServer, ch::req16::kServicesDbName,
       &FarmComponentList::GetServicesDatabase},
  };
  bool looked_up = false;
  bool missing = false;
  for (const Pair& p : pairs) {
    wstr server, database;
    // One given half is enough to skip the lookup. With only the server known, for instance, the
    // database field is sent empty.
    if (Given(p.server) || Given(p.database)) {
      server = Ptr(p.server);
      database = Ptr(p.database);
    } else {
      looked_up = true;
      if (!forced) continue;  // left for a later flush; nothing is sent
      bool found = false;
      if (list) (list->*p.lookup)(site.c_str(), &server, &database, &found);
      if (!found) {
        // The placeholder goes into the event entry, so the log shows which site had no database
        // in the topology. The request itself is not sent, because missing makes the method fail
        // after the loop.
        server = database = kUnknownDatabase;
        missing = true;
      }
      WriteEventLogEntry(ev::kPortalDbFromTopology, EVENTLOG_WARNING_TYPE, nullptr, 0, database.c_str(),
                         server.c_str(), site.c_str());
    }
    w.Text(p.server_field, server);
    w.Text(p.database_field, database);
  }
  // The block built so far is simply dropped, and the entry keeps its values for later
  // AddPortalSite calls to complete.
  if (!forced && looked_up) return sps::kOk;
  w.U32(ch::req16::kFlag, e.flag);
  if (missing) return failed(sps::kPortalPartMissing);

  uint32_t r = ExchangeForStatus(helper_, ch::kPortalSiteBack, block, sps::kPortalSiteDone);
  if (r != sps::kOk) return failed(r);

  // The helper re-creates the portal's search databases: read them back.
  platform::Sleep(kPortalSettleMs);
  r = RefreshPortalTopology(site, list);
  if (r != sps::kOk) return failed(r);
  empty_entry();
  return sps::kOk;
}

uint32_t PendingRestoreQueue::RefreshPortalTopology(const wstr& site, FarmComponentList* list) {
  if (!helper_) return sps::kNotReady;
  wstr topology;
  uint32_t r = FetchTopologyText(*helper_, &topology);
  if (r != sps::kOk) return r;
  // The new text is parsed into a separate list, so a failed fetch or parse leaves the caller's
  // list untouched.
  FarmComponentList fresh;
  const uint32_t generation = fresh.Generation();
  if (fresh.Parse(generation, topology) != kFarmListOk) return sps::kMissing;
  if (!list) return sps::kOk;

  // The site's old index components go first; otherwise the copies added below would stand beside
  // outdated ones.
  list->RemoveIndexComponents(site.c_str());
  wstr id;
  if (fresh.GetPortalId(site.c_str(), &id) == kFarmListOk && !id.empty()) list->SetPortalId(site.c_str(), id.c_str());
  uint32_t after = 0;
  FarmComponentCopy c;
  while (fresh.CopyNext(generation, after, c) == FarmWalk::kCopied) {
    after = c.id;
    if (c.type != kCompIndexDb || !text::EqualsI(text::FromPtr(c.site), site)) continue;
    // The generation is read anew for each addition because it belongs to the caller's list, not
    // to the fresh one being walked.
    list->AddComponent(list->Generation(), kCompIndexDb, c.attributes, c.server, c.virtual_server, c.site,
                       c.database_name, nullptr);
  }
  return sps::kOk;
}

uint32_t PendingRestoreQueue::SendDatabaseInfo(const DatabaseInfoEntry& info) {
  const std::vector<uint8_t> bytes = DecodeHexText(info.hex);
  std::vector<uint8_t> block = ch::NewRequestBlock(ch::kDatabaseInfoBack, static_cast<uint32_t>(bytes.size()));
  if (block.empty() || bytes.size() > UINT32_MAX) return sps::kNoChannelObject;
  ch::BlockWriter w(block.data(), block.size());
  w.Text(ch::req6::kText1, info.text1);
  w.Text(ch::req6::kText2, info.text2);
  w.Text(ch::req6::kServer, info.session_server);
  w.Text(ch::req6::kTarget, info.target);
  w.U32(ch::req6::kNumber1, info.number1);
  w.U32(ch::req6::kNumber2, info.number2);
  w.Bytes(ch::req6::kBytes, bytes);
  // A helper of its own, for this one request.
  SpsHelperProcess helper(info.account ? info.account->c_str() : nullptr,
                          info.credential ? info.credential->c_str() : nullptr);
  const uint32_t r = ExchangeForStatus(&helper, ch::kDatabaseInfoBack, block);
  helper.Stop();
  return r;
}

uint32_t PendingRestoreQueue::SendItemList(const ItemListRecord& record) {
  if (!record.list || record.list->empty()) return sps::kNotReady;
  std::vector<uint8_t> block = ch::NewRequestBlock(ch::kItemListBack);
  ch::BlockWriter w(block.data(), block.size());
  w.Text(ch::req11::kServer, record.server);
  // The items become NUL-terminated strings followed by an empty one; only
  // whole items go into the field, so none arrives cut.
  wstr strings;
  const wview list = *record.list;
  size_t at = 0;
  while (at < list.size()) {
    size_t tab = list.find(u'\t', at);
    if (tab == wview::npos) tab = list.size();
    const wview item = list.substr(at, tab - at);
    at = tab + 1;
    // Doubled, leading or trailing tabs produce empty items. They must be left out, since an empty
    // string marks the end of the list for the receiver.
    if (item.empty()) continue;
    // The 2 covers the item's own terminator and the empty string that closes the list. For a
    // first item "ab" the test needs 0 + 2 + 2 = 4 characters; a following "c" needs 3 + 1 + 2 =
    // 6.
    if (strings.size() + item.size() + 2 > ch::req11::kList.chars) break;
    strings.append(item);
    strings.push_back(0);
  }
  w.Bytes(ch::req11::kList.offset,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(strings.data()), strings.size() * 2));
  const uint32_t r = ExchangeForStatus(helper_, ch::kItemListBack, block, sps::kItemListDone);
  if (r != sps::kOk) WriteEventLogEntry(ev::kItemListFailed, EVENTLOG_ERROR_TYPE, nullptr, 0, record.server.c_str());
  return r;
}

uint32_t PendingRestoreQueue::FlushItemData(ItemDataEntry& e, FarmComponentList* list, bool forced) {
  if (e.site_url.empty()) return sps::kOk;  // flushed before
  const wstr name = e.site_url;
  // Unforced, the data waits until every team database of the site is queued.
  if (!forced && e.entries.size() < CountSiteComponents(list, name, kCompTeamDb)) return sps::kOk;

  uint32_t first = sps::kOk;
  auto note = [&first](uint32_t r) {
    if (first == sps::kOk) first = r;
  };
  // A site that the farm knows as anything but a team site gets no data.
  bool wait_failed = false;
  const bool other_kind = list && list->FindComponent(name.c_str(), &wait_failed);
  // If the list could not be searched in time the site's kind is unknown, and the data is held
  // back as well. The database entries below are sent in either case.
  if (!other_kind && !wait_failed) {
    std::vector<uint8_t> block = ch::NewRequestBlock(ch::kItemDataBack, static_cast<uint32_t>(e.data.size()));
    uint32_t r;
    if (block.empty()) {
      r = sps::kAbort;
    } else {
      ch::BlockWriter w(block.data(), block.size());
      w.Text(ch::req13::kSite, name);
      w.Bytes(ch::req13::kData, e.data);
      r = ExchangeForStatus(helper_, ch::kItemDataBack, block);
    }
    if (r != sps::kOk) WriteEventLogEntry(ev::kItemDataFailed, EVENTLOG_ERROR_TYPE, nullptr, 0, name.c_str());
    note(r);
  }

  const wstr url = WithSlash(name);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& i : e.entries) {
      std::vector<uint8_t> block = ch::NewRequestBlock(ch::kItemEntryBack);
      ch::BlockWriter w(block.data(), block.size());
      w.Text(ch::req15::kSite, url);
      w.Text(ch::req15::kDbServer, i->database_server);
      w.Text(ch::req15::kDbName, i->database_name);
      w.U32(ch::req15::kNumber1, i->number1);
      w.U32(ch::req15::kNumber2, i->number2);
      const uint32_t r = ExchangeForStatus(helper_, ch::kItemEntryBack, block, sps::kItemEntryDone);
      if (r != sps::kOk)
        WriteEventLogEntry(ev::kItemEntryFailed, EVENTLOG_ERROR_TYPE, nullptr, 0, i->database_name.c_str(),
                           name.c_str());
      // A failed entry is logged with its database and site, and the loop carries on with the next
      // one.
      note(r);
    }
  }
  e.entries.clear();
  e.entry_count = 0;
  // Clearing the name makes later flushes skip this entry and lets AddItemData accept the same
  // site again.
  e.site_url.clear();
  return first;
}
