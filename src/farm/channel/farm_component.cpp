/*
 * Keeps a farm's components as a singly linked list of records and converts the list to and from a
 * text of TAB-separated KEY=value fields. Parse cuts such a text into records and adds them one at
 * a time through AddViews and AppendLocked; Serialize writes the list back with the same keys.
 * Lookups, walks and edits run under one timed semaphore, taken through Hold, and leave the list
 * alone when the wait fails. Clear also raises a generation number, so that the add and copy calls
 * turn away callers that still hold an older one.
 */
#include "farm/channel/farm_component.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace {

constexpr wchar kTab = u'\t';

// The field keys, constant for every list.
constexpr wview kKeyType = u"TYPE=";
constexpr wview kKeyAttr = u"ATTR=";
constexpr wview kKeyServer = u"SERV=";
constexpr wview kKeyVirtualServer = u"V_SER=";
constexpr wview kKeySite = u"SITE=";
constexpr wview kKeyDatabase = u"DBN=";
constexpr wview kKeyDatabaseId = u"DBID=";

// The reader's value slots, in record order.
enum Slot { kServer, kVirtualServer, kSite, kDatabase, kDatabaseId, kSlots };
// Indexed by Slot, so the order here must follow the enum: Parse stores a value under the index of
// the key it matched.
constexpr wview kValueKeys[kSlots] = {kKeyServer, kKeyVirtualServer, kKeySite, kKeyDatabase, kKeyDatabaseId};

bool StartsWith(const wchar* p, const wchar* end, wview key) {
  // The length is compared first, so that memcmp does not read past the end of a text shorter than
  // the key.
  return static_cast<size_t>(end - p) >= key.size() && std::memcmp(p, key.data(), key.size() * sizeof(wchar)) == 0;
}

const wchar* FindTab(const wchar* p, const wchar* end) {
  while (p < end && *p != kTab) ++p;
  return p;
}

// A null text becomes an empty view, so the lookups treat a null and an empty text as equal.
wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

bool SameI(const wchar* a, const wchar* b) { return text::EqualsI(View(a), View(b)); }
bool Empty(const wchar* s) { return !s || !*s; }

// Holds the list's semaphore for one operation.
class Hold {
 public:
  // The wait can fail, so a caller must test the object before it uses the list. The destructor
  // releases only what was taken; releasing after a failed wait would free the semaphore under the
  // thread that holds it.
  Hold(FarmListSemaphore& s, uint32_t ms) : s_(s), held_(s.Wait(ms)) {}
  ~Hold() {
    if (held_) s_.Release();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  explicit operator bool() const { return held_; }

 private:
  FarmListSemaphore& s_;
  bool held_;
};

}  // namespace

// ---- semaphore ---------------------------------------------------------------

bool FarmListSemaphore::Wait(uint32_t ms) {
  // While this count is above zero, each wait uses up one and fails at once: with 2 set, the next
  // two waits fail and the third really waits. A failed exchange reloads f, so two threads cannot
  // use up the same count.
  uint32_t f = fail_waits_.load();
  while (f > 0) {
    if (fail_waits_.compare_exchange_weak(f, f - 1)) return false;
  }
  std::unique_lock<std::mutex> lock(m_);
  // The semaphore is a plain flag without an owner, so it does not nest: a thread that waits again
  // while holding it waits for itself until the time runs out.
  if (!platform::WaitFor(cv_, lock, ms, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

void FarmListSemaphore::Release() {
  {
    std::lock_guard<std::mutex> lock(m_);
    taken_ = false;
  }
  cv_.notify_one();
}

// ---- the list ----------------------------------------------------------------

FarmComponentList::FarmComponentList() = default;

FarmComponentList::~FarmComponentList() {
  // A list that another thread still holds keeps its records rather than
  // freeing them under that thread.
  if (sem_.Wait(kFarmListWaitMs)) {
    FreeRecordsLocked();
    sem_.Release();
  }
  generation_.fetch_add(1);
}

// The caller must hold the semaphore. A record and its texts are one allocation, so a single free
// releases both. The tail and the cursor are reset with the head, since they would otherwise point
// at freed records.
void FarmComponentList::FreeRecordsLocked() {
  FarmComponent* c = head_;
  while (c) {
    FarmComponent* next = c->next;
    std::free(c);
    c = next;
  }
  head_ = tail_ = cursor_ = nullptr;
  config_db_name_.clear();
  has_config_db_ = false;
}

// Puts the record and its texts into one zeroed block, with the texts directly behind the struct.
// Server "SRV", no virtual server or site, database "DB" and no id need 4 + 1 + 1 + 3 = 9 units. A
// null database_id leaves the field null, while an empty one points at a terminator. The caller
// must hold the semaphore.
int32_t FarmComponentList::AppendLocked(uint32_t type, uint32_t attributes, wview server, wview virtual_server,
                                        wview site, wview database_name, const wview* database_id) {
  const wview texts[kSlots] = {server, virtual_server, site, database_name, database_id ? *database_id : wview()};
  const int count = database_id ? kSlots : kSlots - 1;
  size_t units = 0;
  for (int i = 0; i < count; ++i) {
    if (texts[i].size() > (std::numeric_limits<size_t>::max() / 4) - units) return kFarmListFailed;
    units += texts[i].size() + 1;
  }
  void* block = std::calloc(1, sizeof(FarmComponent) + units * sizeof(wchar));
  if (!block) return kFarmListFailed;
  auto* c = static_cast<FarmComponent*>(block);
  wchar* p = reinterpret_cast<wchar*>(c + 1);
  const wchar** fields[kSlots] = {&c->server, &c->virtual_server, &c->site, &c->database_name, &c->database_id};
  for (int i = 0; i < count; ++i) {
    if (!texts[i].empty()) std::memcpy(p, texts[i].data(), texts[i].size() * sizeof(wchar));
    *fields[i] = p;
    p += texts[i].size() + 1;  // the zero-filled block holds the terminator
  }
  c->type = type;
  c->attributes = attributes;
  // Ids grow strictly along the list, which CopyNext relies on when it searches by id. Starting at
  // 100 leaves 0 free to mean "from the beginning" there.
  c->id = tail_ ? tail_->id + 1 : 100;

  try {  // the names first, so that a failure leaves the list as it was
    if (type == kCompConfigDb && !has_config_db_) {
      // Only the first configuration database is remembered: server SRV and database DB give
      // SRV\DB. The flag is set after the text is complete, so a failed allocation does not mark a
      // name as known.
      config_db_name_.assign(server).append(u"\\").append(database_name);
      has_config_db_ = true;
    } else if (type == kCompJobServer && !has_job_server_) {
      job_server_.assign(server);
      has_job_server_ = true;
    }
  } catch (...) {
    std::free(block);
    return kFarmListFailed;
  }
  if (tail_) {
    tail_->next = c;
  } else {
    head_ = c;
  }
  tail_ = c;
  return kFarmListOk;
}

int32_t FarmComponentList::AddViews(uint32_t generation, uint32_t type, uint32_t attributes, wview server,
                                    wview virtual_server, wview site, wview database_name,
                                    const wview* database_id) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  // Compared under the semaphore because Clear raises the number while holding it; an earlier
  // check could let a record of the old list slip into the new one.
  if (generation != generation_.load()) return kFarmListStale;
  return AppendLocked(type, attributes, server, virtual_server, site, database_name, database_id);
}

int32_t FarmComponentList::AddComponent(uint32_t generation, uint32_t type, uint32_t attributes,
                                        const wchar* server, const wchar* virtual_server, const wchar* site,
                                        const wchar* database_name, const wchar* database_id) {
  // View would turn a missing id into an empty one, so the null is passed on separately and
  // AppendLocked can keep the two apart.
  wview id = View(database_id);
  return AddViews(generation, type, attributes, View(server), View(virtual_server), View(site),
                  View(database_name), database_id ? &id : nullptr);
}

int32_t FarmComponentList::Clear(uint32_t* generation) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  FreeRecordsLocked();
  // Raised in the same hold that frees the records, so no other holder sees an emptied list under
  // its old number. From here on AddViews answers the old number with kFarmListStale and CopyNext
  // with kGenerationChanged.
  uint32_t g = generation_.fetch_add(1) + 1;
  if (generation) *generation = g;
  return kFarmListOk;
}

// ---- reader ------------------------------------------------------------------

uint32_t FarmComponentList::ParseHex(const wchar* p, const wchar* end, const wchar** stop) {
  // Stops at the first character that is not a hexadecimal digit and reports its place through
  // *stop. "2A" gives 2, then 2 * 16 + 10 = 42. Without any digit the result is 0 and *stop is the
  // start; beyond eight digits the leading ones are shifted out.
  uint32_t v = 0;
  for (; p && p < end; ++p) {
    wchar c = *p;
    uint32_t d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      d = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      d = c - u'A' + 10;
    } else {
      break;
    }
    v = (v << 4) | d;
  }
  if (stop) *stop = p;
  return v;
}

int32_t FarmComponentList::Parse(uint32_t generation, const wchar* text, size_t capacity) {
  // A null text counts as an empty list, which matches Serialize: it hands out null when it has
  // nothing to write.
  if (!text) return kFarmListOk;
  const wchar* nul = text;
  const wchar* limit = text + capacity;
  while (nul < limit && *nul) ++nul;
  if (nul == limit) return kFarmListFailed;  // no terminator within the span
  return Parse(generation, wview(text, nul - text));
}

// A TYPE field opens a record and closes the one before it, and the end of the text closes the
// last. With the fields TYPE, SERV, TYPE, DBN, the second TYPE adds the first record with its
// server, and the final close adds the second with its database. Each add takes the semaphore on
// its own, so a failure midway leaves the records already added in the list.
int32_t FarmComponentList::Parse(uint32_t generation, wview whole) {
  const wchar* p = whole.data();
  const wchar* end = p + whole.size();
  for (const wchar* q = p; q < end; ++q) {  // a NUL inside the view ends the text
    if (*q == 0) {
      end = q;
      break;
    }
  }

  uint32_t type = kCompTypeNone;
  uint32_t attributes = 0;
  wview values[kSlots];

  // Adds the open record when it has a type and is not excluded.
  auto close = [&]() -> int32_t {
    if (type == kCompTypeNone || (attributes & kCompAttrExcluded)) return kFarmListOk;
    // The id is passed even when the text had none, so a parsed record holds an empty id rather
    // than a null one.
    return AddViews(generation, type, attributes, values[kServer], values[kVirtualServer], values[kSite],
                    values[kDatabase], &values[kDatabaseId]);
  };
  // Moves to the next TAB and over every TAB in a row.
  auto skip_field = [&](const wchar* from) {
    const wchar* q = FindTab(from, end);
    while (q < end && *q == kTab) ++q;
    return q;
  };

  while (p < end) {
    if (StartsWith(p, end, kKeyType)) {
      int32_t rc = close();
      if (rc != kFarmListOk) return rc;
      const wchar* stop = nullptr;
      type = ParseHex(p + kKeyType.size(), end, &stop);
      // Attributes and values start afresh for each record; without this, a field missing from one
      // record would be inherited from the previous one. Fields that stand before the first TYPE
      // are dropped here too.
      attributes = 0;
      for (wview& v : values) v = wview();
      // Continuing from where the digits ended discards the rest of the field, so "TYPE=12x" is
      // read as hexadecimal 12.
      p = skip_field(stop);
      continue;
    }
    if (StartsWith(p, end, kKeyAttr)) {
      const wchar* stop = nullptr;
      attributes = ParseHex(p + kKeyAttr.size(), end, &stop);
      p = skip_field(stop);
      continue;
    }
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (StartsWith(p, end, kValueKeys[i])) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {  // an unknown or empty field is skipped whole
      // This moves on by at least one unit, either to a later TAB or over the one at p, so the
      // loop ends whatever the text holds.
      p = skip_field(p);
      continue;
    }
    const wchar* begin = p + kValueKeys[slot].size();
    const wchar* stop = FindTab(begin, end);
    // The limit matches the target size that CopyNext uses, so a text read here fits when it is
    // copied out later.
    if (static_cast<size_t>(stop - begin) > kTopologyValueMax) return kFarmListFailed;
    // The value is a view into the caller's text, which must stay unchanged until Parse returns;
    // AppendLocked makes the copy when the record is closed.
    values[slot] = wview(begin, stop - begin);
    p = stop < end ? stop + 1 : stop;
  }
  return close();
}

// ---- writer ------------------------------------------------------------------

int32_t FarmComponentList::GrowBuffer(wchar** buffer, size_t* capacity, size_t used, size_t needed) {
  // All sizes here are bytes, not units. A new size is the first multiple of the step above
  // capacity plus needed, so it is enough wherever used stands within the capacity. On failure
  // *buffer is still valid and still belongs to the caller.
  if (*capacity >= used && *capacity - used >= needed) return kFarmListOk;
  if (needed > std::numeric_limits<size_t>::max() - *capacity - kTopologyGrowStep) return kFarmListNoMemory;
  size_t want = (*capacity + needed) / kTopologyGrowStep * kTopologyGrowStep + kTopologyGrowStep;
  void* p = *buffer ? std::realloc(*buffer, want) : std::calloc(1, want);
  if (!p) return kFarmListNoMemory;
  *buffer = static_cast<wchar*>(p);
  *capacity = want;
  return kFarmListOk;
}

namespace {

// Appends units to a growing text and keeps it terminated.
int32_t Append(wchar** buffer, size_t* capacity, size_t* used, wview s) {
  size_t bytes = s.size() * sizeof(wchar);
  // Room for the terminator is requested but not counted in *used, so the next call writes over
  // it. "TYPE=" asks for 10 + 2 bytes and raises *used by 10.
  int32_t rc = FarmComponentList::GrowBuffer(buffer, capacity, *used, bytes + sizeof(wchar));
  if (rc != kFarmListOk) return rc;
  wchar* at = *buffer + *used / sizeof(wchar);
  if (bytes) std::memcpy(at, s.data(), bytes);
  at[s.size()] = 0;
  *used += bytes;
  return kFarmListOk;
}

int32_t AppendField(wchar** buffer, size_t* capacity, size_t* used, wview key, const wchar* value) {
  // An empty value is left out with its key; Parse gives a record without the field an empty
  // value, so nothing is lost.
  if (Empty(value)) return kFarmListOk;
  int32_t rc = Append(buffer, capacity, used, key);
  if (rc == kFarmListOk) rc = Append(buffer, capacity, used, View(value));
  if (rc == kFarmListOk) rc = Append(buffer, capacity, used, wview(&kTab, 1));
  return rc;
}

}  // namespace

int32_t FarmComponentList::AppendHex(wchar** buffer, size_t* capacity, size_t* used, uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  wchar digits[8];
  // Filled from the right, lowest four bits first, so the width is always eight digits with
  // leading zeros: 42 becomes 0000002A.
  for (int i = 7; i >= 0; --i) {
    digits[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return Append(buffer, capacity, used, wview(digits, 8));
}

// Writes the records that are not excluded under a single hold, so the text shows one state of the
// list. With no such record *out stays null and the result is still kFarmListOk. The buffer comes
// from malloc-style allocation, and the caller frees it with std::free.
int32_t FarmComponentList::Serialize(wchar** out) {
  if (!out) return kFarmListFailed;
  *out = nullptr;
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  wchar* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  int32_t rc = kFarmListOk;
  for (FarmComponent* c = head_; c && rc == kFarmListOk; c = c->next) {
    if (c->attributes & kCompAttrExcluded) continue;
    rc = Append(&buffer, &capacity, &used, kKeyType);
    if (rc == kFarmListOk) rc = AppendHex(&buffer, &capacity, &used, c->type);
    if (rc == kFarmListOk) rc = Append(&buffer, &capacity, &used, wview(&kTab, 1));
    // Zero attributes are not written, because Parse sets them to 0 at each TYPE.
    if (rc == kFarmListOk && c->attributes != 0) {
      rc = Append(&buffer, &capacity, &used, kKeyAttr);
      if (rc == kFarmListOk) rc = AppendHex(&buffer, &capacity, &used, c->attributes);
      if (rc == kFarmListOk) rc = Append(&buffer, &capacity, &used, wview(&kTab, 1));
    }
    if (rc == kFarmListOk) rc = AppendField(&buffer, &capacity, &used, kKeyServer, c->server);
    if (rc == kFarmListOk) rc = AppendField(&buffer, &capacity, &used, kKeyVirtualServer, c->virtual_server);
    if (rc == kFarmListOk) rc = AppendField(&buffer, &capacity, &used, kKeySite, c->site);
    if (rc == kFarmListOk) rc = AppendField(&buffer, &capacity, &used, kKeyDatabase, c->database_name);
    if (rc == kFarmListOk) rc = AppendField(&buffer, &capacity, &used, kKeyDatabaseId, c->database_id);
  }
  if (rc != kFarmListOk) {
    std::free(buffer);
    return rc;
  }
  *out = buffer;
  return kFarmListOk;
}

// ---- lookups -----------------------------------------------------------------

namespace {

// Runs a lookup under the semaphore; a wait that fails is "not found" and is
// reported through *wait_failed.
template <typename F>
bool LookUp(FarmListSemaphore& sem, bool* wait_failed, F look) {
  Hold hold(sem, kFarmListWaitMs);
  // Set on both outcomes, so that a caller can tell "not found" from "not searched", which both
  // return false.
  if (wait_failed) *wait_failed = !hold;
  return hold ? look() : false;
}

}  // namespace

bool FarmComponentList::FindComponent(const wchar* site, bool* wait_failed) {
  return LookUp(sem_, wait_failed, [&] {
    if (!site) return false;
    for (FarmComponent* c = head_; c; c = c->next) {
      // The first record of the site decides. If its type is kCompTeamDb or 11 the answer is
      // false, even when a later record of the same site has another type.
      if (SameI(c->site, site)) return c->type != kCompTeamDb && c->type != 11;
    }
    return false;
  });
}

bool FarmComponentList::FindComponentSite(const wchar* site, const wchar* server, const wchar* database,
                                          bool* wait_failed) {
  return LookUp(sem_, wait_failed, [&] {
    if (!server || !database) return false;
    for (FarmComponent* c = head_; c; c = c->next) {
      if (!SameI(c->server, server) || !SameI(c->database_name, database)) continue;
      // Without a site only a record that has none either matches; an empty argument is not a
      // wildcard.
      if (Empty(site) ? Empty(c->site) : SameI(c->site, site)) return true;
    }
    return false;
  });
}

bool FarmComponentList::FindComponentOtherSite(const wchar* site, const wchar* server, const wchar* database,
                                               const wchar** other_site, bool* wait_failed) {
  return LookUp(sem_, wait_failed, [&] {
    if (!server || !database) return false;
    for (FarmComponent* c = head_; c; c = c->next) {
      if (!SameI(c->server, server) || !SameI(c->database_name, database)) continue;
      // Here the database is found without a site on either side, and *other_site is left as it
      // was, so the caller should set it beforehand. A record without a site does not count when a
      // site was given, and a record of the same site is passed over.
      if (Empty(site) && Empty(c->site)) return true;
      if (!Empty(c->site) && !SameI(c->site, site)) {
        // Points into the record's own block, so it is valid only until that record is freed, for
        // example by Clear or RemoveIndexComponents.
        if (other_site) *other_site = c->site;
        return true;
      }
    }
    return false;
  });
}

// ---- walking -----------------------------------------------------------------

FarmWalk FarmComponentList::CopyNext(uint32_t generation, uint32_t after_id, FarmComponentCopy& out) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return FarmWalk::kTimedOut;
  if (generation != generation_.load()) return FarmWalk::kGenerationChanged;
  FarmComponent* c;
  if (after_id == 0) {
    c = head_;
  } else if (cursor_ && cursor_->id == after_id) {
    c = cursor_->next;
  } else {  // ids grow along the list: the first one past after_id
    c = head_;
    while (c && c->id <= after_id) c = c->next;
  }
  if (!c) return FarmWalk::kEnd;
  cursor_ = c;
  const wchar* texts[4] = {c->server, c->virtual_server, c->site, c->database_name};
  wchar* targets[4] = {out.server, out.virtual_server, out.site, out.database_name};
  for (int i = 0; i < 4; ++i) {
    // A text that does not fit ends the copy with earlier texts possibly written already; type,
    // attributes and id are set only once all four fit.
    if (!text::CopyTo(targets[i], kTopologyValueMax + 1, View(texts[i]))) return FarmWalk::kTextTooLong;
  }
  out.type = c->type;
  out.attributes = c->attributes;
  out.id = c->id;
  return FarmWalk::kCopied;
}

// Runs the visitor under the semaphore, so the visitor must not call methods of this list that
// take it: such a call would wait out its time and fail. True means that the list was walked, even
// if the visitor stopped early; false means that the wait failed.
bool FarmComponentList::Visit(const std::function<bool(const FarmComponent&)>& visit) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return false;
  for (const FarmComponent* c = head_; c; c = c->next) {
    if (!visit(*c)) break;
  }
  return true;
}

// Returns a copy made under the semaphore. An empty result means either that no name is known or
// that the wait failed.
wstr FarmComponentList::ConfigDatabaseName() {
  Hold hold(sem_, kFarmListWaitMs);
  return hold ? config_db_name_ : wstr();
}

wstr FarmComponentList::JobServerName() {
  Hold hold(sem_, kFarmListWaitMs);
  return hold ? job_server_ : wstr();
}

// ---- the restore queue's portal-site operations --------------------------------

int32_t FarmComponentList::RemoveIndexComponents(const wchar* site) {
  // The caller serialises the list's writers; the semaphore is taken all the
  // same, so that a lookup of another thread never walks a released record.
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  FarmComponent* before = nullptr;
  FarmComponent* c = head_;
  while (c) {
    FarmComponent* next = c->next;
    if (c->type == kCompIndexDb && SameI(c->site, site)) {
      if (before) {
        before->next = next;
      } else {
        head_ = next;
      }
      // The tail and the cursor step back to the record before, or to null when the head goes, so
      // neither points at freed memory. If 101 of 100, 101, 102 is removed under the cursor, the
      // cursor moves to 100; a walk asking for the record after 101 then searches by id and gets
      // 102.
      if (tail_ == c) tail_ = before;
      if (cursor_ == c) cursor_ = before;
      std::free(c);
    } else {
      before = c;
    }
    c = next;
  }
  return kFarmListOk;
}

namespace {

// The head is taken by reference so that it is read after the semaphore is held; a copy made at
// the call could point at a record freed in the meantime. A missing database is not an error: the
// result is kFarmListOk with *found false, and both texts stay as they were.
int32_t DatabaseOfType(FarmListSemaphore& sem, FarmComponent* const& head, uint32_t type, const wchar* site,
                       wstr* server, wstr* database, bool* found) {
  if (found) *found = false;
  Hold hold(sem, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  for (FarmComponent* c = head; c; c = c->next) {
    if (c->type != type || !SameI(c->site, site)) continue;
    if (server) server->assign(View(c->server));
    if (database) database->assign(View(c->database_name));
    if (found) *found = true;
    break;
  }
  return kFarmListOk;
}

}  // namespace

int32_t FarmComponentList::GetPortalDatabase(const wchar* site, wstr* server, wstr* database, bool* found) {
  return DatabaseOfType(sem_, head_, kCompPortalSite, site, server, database, found);
}

int32_t FarmComponentList::GetProfileDatabase(const wchar* site, wstr* server, wstr* database, bool* found) {
  return DatabaseOfType(sem_, head_, kCompUserProfileDb, site, server, database, found);
}

int32_t FarmComponentList::GetServicesDatabase(const wchar* site, wstr* server, wstr* database, bool* found) {
  return DatabaseOfType(sem_, head_, kCompServicesDb, site, server, database, found);
}

int32_t FarmComponentList::SetPortalId(const wchar* site, const wchar* id) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  const wview given = View(id);
  for (FarmComponent* c = head_; c; c = c->next) {
    if (c->type != kCompPortalSite || Empty(c->database_id) || !SameI(c->site, site)) continue;
    const size_t stored = text::Length(c->database_id);
    // The new id is written in place, so the length of the stored one is the room there is. Over
    // "ABCD" an id "XY" fits, and afterwards only ids of up to two units do. A longer id leaves
    // the record unchanged, and the result is still kFarmListOk.
    if (stored >= given.size()) {
      // The id lies in the record's own block, with room for the stored one.
      wchar* at = const_cast<wchar*>(c->database_id);
      if (!given.empty()) std::memcpy(at, given.data(), given.size() * sizeof(wchar));
      at[given.size()] = 0;
    }
    break;
  }
  return kFarmListOk;
}

int32_t FarmComponentList::GetPortalId(const wchar* site, wstr* id) {
  Hold hold(sem_, kFarmListWaitMs);
  if (!hold) return kFarmListFailed;
  // Cleared before the search, so an empty id with kFarmListOk means that no portal site record
  // with an id matched. When the wait fails, *id keeps its old content.
  if (id) id->clear();
  for (FarmComponent* c = head_; c; c = c->next) {
    if (c->type != kCompPortalSite || Empty(c->database_id) || !SameI(c->site, site)) continue;
    if (id) id->assign(View(c->database_id));
    break;
  }
  return kFarmListOk;
}
