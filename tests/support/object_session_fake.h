/*
 * Stands in for a farm session in tests, under both the session and the object session interface.
 * A test fills the answers, blocks and component list first, runs the code under test, then looks
 * at the recorded calls. Most operations end in Note, which records the call and looks up its
 * answer; those that hand out a block go through Hand, which calls Note itself. The plain getters
 * and the topology text bypass both and leave no record.
 */
#pragma once
// A session client for the object operations of a farm handle: it keeps the
// farm's components in a real FarmComponentList, records every call by name
// with its texts, and answers from settable results and blocks.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "farm/channel/farm_component.h"
#include "farm/object_streams_session.h"

namespace testsupport {

class FakeObjectSession final : public Sps2Session, public Sps2ObjectSession {
 public:
  // One recorded call. Texts and data are copies, so they outlast the caller's own buffers. Texts
  // stand in the order in which the operation passes them to Note, and most numeric arguments are
  // not kept.
  struct Call {
    std::string op;
    std::vector<wstr> texts;
    std::vector<uint8_t> data;
  };

  // Answers by operation name (0 unless set).
  std::map<std::string, uint32_t> answers;
  // Blocks handed out by the Get operations.
  std::vector<uint8_t> itemData, itemCounts, databaseInfo;
  std::vector<wstr> itemList;  // GetItemList: these names, then an empty one
  std::optional<wstr> firstServer;
  wstr configDb;
  std::vector<Call> calls;
  FarmComponentList farm;

  // A component of the farm list.
  void AddComponent(uint32_t type, const wchar* server, const wchar* vs, const wchar* site, const wchar* db) {
    farm.AddComponent(farm.Generation(), type, 0, server, vs, site, db, nullptr);
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : calls) ops.push_back(c.op);
    return ops;
  }
  // Gives the first call of that name, or null. The pointer leads into calls, so recording another
  // call can invalidate it.
  const Call* Find(const std::string& op) const {
    for (const Call& c : calls)
      if (c.op == op) return &c;
    return nullptr;
  }

  // Sps2Session
  uint32_t CreateRequest() override { return Note("CreateRequest", {}); }
  uint32_t Connect(uint32_t) override { return Note("Connect", {}); }
  uint32_t OpenDatabase(uint32_t, uint32_t) override { return Note("OpenDatabase", {}); }
  uint32_t GetDatabaseInfo(uint32_t* size, uint8_t** record) override {
    return Hand("GetDatabaseInfo", {}, databaseInfo, size, record);
  }
  uint32_t CommitRestore() override { return Note("CommitRestore", {}); }
  uint32_t Stop(uint32_t, uint32_t) override { return Note("Stop", {}); }
  int32_t SerializeTopology(wchar** text) override { return farm.Serialize(text); }
  wstr JobServerName() override { return u"JOBSRV"; }

  // Sps2ObjectSession
  FarmComponentList& Components() override { return farm; }
  uint32_t Request4(const wchar* site) override { return Note("Request4", {site}); }
  uint32_t RemoveLock(const wchar* server, const wchar* db) override { return Note("RemoveLock", {server, db}); }
  uint32_t CheckRestoreTopology(const wchar* topology, const wchar* url, const wchar* site, uint32_t type) override {
    // The type is recorded as decimal text, 3 as "3". The temporary string lives until Note
    // returns, and Note keeps a copy.
    return Note("CheckRestoreTopology", {topology, url, site, text::FormatW(u"%u", type).c_str()});
  }
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* vs, const wchar* db, uint32_t type,
                           uint32_t) override {
    return Note("UpdateComponent", {server, site, vs, db, text::FormatW(u"%u", type).c_str()});
  }
  uint32_t GetFirstServer(std::optional<wstr>* server) override {
    *server = firstServer;
    // The server is handed out whatever the answer is, so a failing answer can still come with a
    // name.
    return Note("GetFirstServer", {});
  }
  wstr ConfigDatabaseName() override { return configDb; }
  uint32_t GetItemList(const wchar* server, wchar** list, uint32_t* size) override {
    *list = nullptr;
    if (size) *size = 0;
    uint32_t a = Note("GetItemList", {server});
    // A nonzero answer and an empty itemList both leave the list null and the size 0; only the
    // returned status tells them apart.
    if (a != 0 || itemList.empty()) return a;
    wstr multi;
    for (const wstr& n : itemList) multi += n + u'\0';
    // Names a and bc give a, NUL, bc, NUL, NUL, which is 6 units. The size handed out is in bytes
    // and counts both closing NULs.
    multi += u'\0';
    *list = static_cast<wchar*>(std::malloc(multi.size() * sizeof(wchar)));
    std::memcpy(*list, multi.data(), multi.size() * sizeof(wchar));
    if (size) *size = static_cast<uint32_t>(multi.size() * sizeof(wchar));
    return 0;
  }
  uint32_t QueueItemList(const wchar* server, const wchar* list, uint32_t size) override {
    return Note("QueueItemList", {server}, reinterpret_cast<const uint8_t*>(list), size);
  }
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) override {
    return Hand("GetItemData", {site}, itemData, length, data);
  }
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) override {
    return Note("QueueItemB", {site}, data, length);
  }
  uint32_t GetItemCounts(const wchar* site, const wchar* server, const wchar* db, uint32_t* size,
                         uint8_t** block) override {
    return Hand("GetItemCounts", {site, server, db}, itemCounts, size, block);
  }
  uint32_t QueueItemEntry(const wchar* site, const wchar* server, const wchar* db, uint32_t size,
                          const uint8_t* block) override {
    return Note("QueueItemEntry", {site, server, db}, block, size);
  }
  uint32_t QueueItemA(const wchar* server, const wchar* db, uint32_t size, const uint8_t* record) override {
    return Note("QueueItemA", {server, db}, record, size);
  }

 private:
  uint32_t Note(const std::string& op, std::initializer_list<const wchar*> texts, const uint8_t* data = nullptr,
                uint32_t size = 0) {
    Call c{op, {}, {}};
    for (const wchar* t : texts) c.texts.push_back(text::FromPtr(t));
    if (data && size) c.data.assign(data, data + size);
    calls.push_back(std::move(c));
    // Uses find because indexing would add an entry to the test's own map.
    auto it = answers.find(op);
    return it == answers.end() ? 0 : it->second;
  }
  // Clears both outputs before anything else, so a refused call leaves a null block and size 0. On
  // success the caller owns the block and releases it with free. Unlike in GetItemList, size must
  // not be null.
  uint32_t Hand(const std::string& op, std::initializer_list<const wchar*> texts, const std::vector<uint8_t>& block,
                uint32_t* size, uint8_t** out) {
    *size = 0;
    *out = nullptr;
    uint32_t a = Note(op, texts);
    if (a != 0) return a;
    *out = static_cast<uint8_t*>(std::malloc(block.size() ? block.size() : 1));
    // An empty block still gets one allocated byte, with size 0, so it differs from the null of a
    // refused call. The copy is skipped for it because an empty vector's data may be null.
    if (!block.empty()) std::memcpy(*out, block.data(), block.size());
    *size = static_cast<uint32_t>(block.size());
    return 0;
  }
};

}  // namespace testsupport
