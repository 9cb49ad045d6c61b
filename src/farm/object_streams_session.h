#pragma once
// What the object operations of a farm handle (create, the own streams) ask
// of the handle's session client beyond what the attach needs: the farm's
// component lookups, the restore announcements and the item-level blocks of
// the helper. The handle context holds its session as an Sps2Session; the
// same object answers these operations when it also is an
// Sps2ObjectSession, else the session client behind it does.
//
// Answers are the helper channel's u32 codes (status::sps). Blocks handed
// out are malloc'ed and released by the caller with free.
#include <cstdint>
#include <memory>
#include <optional>

#include "common/engine/fsobject.h"
#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "farm/handle_context.h"

class FarmComponentList;
class SpsClient;

class Sps2ObjectSession {
 public:
  virtual ~Sps2ObjectSession() = default;
  // The farm's components as the session knows them.
  virtual FarmComponentList& Components() = 0;
  virtual uint32_t Request4(const wchar* site) = 0;
  virtual uint32_t RemoveLock(const wchar* server, const wchar* database) = 0;
  virtual uint32_t CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url,
                                        const wchar* component_site, uint32_t component_type) = 0;
  virtual uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                   const wchar* database, uint32_t type, uint32_t attributes) = 0;
  virtual uint32_t GetFirstServer(std::optional<wstr>* server) = 0;
  // "SERVER\DB" of the farm's configuration database; empty when unknown.
  virtual wstr ConfigDatabaseName() = 0;
  virtual uint32_t GetItemList(const wchar* server, wchar** list, uint32_t* size) = 0;
  virtual uint32_t QueueItemList(const wchar* server, const wchar* list, uint32_t size) = 0;
  virtual uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) = 0;
  virtual uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) = 0;
  virtual uint32_t GetItemCounts(const wchar* site, const wchar* server, const wchar* database, uint32_t* size,
                                 uint8_t** block) = 0;
  virtual uint32_t QueueItemEntry(const wchar* site, const wchar* server, const wchar* database, uint32_t size,
                                  const uint8_t* block) = 0;
  virtual uint32_t QueueItemA(const wchar* server, const wchar* database, uint32_t size, const uint8_t* record) = 0;
};

// The object operations over a session client.
class SpsClientObjects final : public Sps2ObjectSession {
 public:
  explicit SpsClientObjects(SpsClient& client) : client_(client) {}

  FarmComponentList& Components() override;
  uint32_t Request4(const wchar* site) override;
  uint32_t RemoveLock(const wchar* server, const wchar* database) override;
  uint32_t CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url, const wchar* component_site,
                                uint32_t component_type) override;
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                           const wchar* database, uint32_t type, uint32_t attributes) override;
  uint32_t GetFirstServer(std::optional<wstr>* server) override;
  wstr ConfigDatabaseName() override;
  uint32_t GetItemList(const wchar* server, wchar** list, uint32_t* size) override;
  uint32_t QueueItemList(const wchar* server, const wchar* list, uint32_t size) override;
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) override;
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) override;
  uint32_t GetItemCounts(const wchar* site, const wchar* server, const wchar* database, uint32_t* size,
                         uint8_t** block) override;
  uint32_t QueueItemEntry(const wchar* site, const wchar* server, const wchar* database, uint32_t size,
                          const uint8_t* block) override;
  uint32_t QueueItemA(const wchar* server, const wchar* database, uint32_t size, const uint8_t* record) override;

 private:
  SpsClient& client_;
};

// The object operations of a session, for the length of one operation: the
// session itself when it answers them, else its session client's; empty
// when it has neither.
class ObjectSessionRef {
 public:
  explicit ObjectSessionRef(Sps2Session* session) {
    ptr_ = dynamic_cast<Sps2ObjectSession*>(session);
    if (!ptr_ && session && session->Client()) {
      own_ = std::make_unique<SpsClientObjects>(*session->Client());
      ptr_ = own_.get();
    }
  }
  explicit operator bool() const { return ptr_ != nullptr; }
  Sps2ObjectSession* operator->() const { return ptr_; }
  Sps2ObjectSession* get() const { return ptr_; }

 private:
  Sps2ObjectSession* ptr_ = nullptr;
  std::unique_ptr<SpsClientObjects> own_;
};
inline ObjectSessionRef ObjectSession(Sps2Session* session) { return ObjectSessionRef(session); }

// A nested handle's operation: its handle object's method when it has one,
// else its table slot; `empty` when neither is there.
template <auto Method, auto Slot, typename R, typename... A>
R NestedObjOrSlot(FSYS_HAND_STRUCT* n, R empty, A... a) {
  if (!n) return empty;
  if (n->handleObject) return (n->handleObject->*Method)(n, a...);
  auto f = n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}
