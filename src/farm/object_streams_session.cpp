// The session client behind a farm handle's object operations.
#include "farm/object_streams_session.h"

#include "farm/sps_client.h"

// The client is itself the component list, so the reference handed out belongs to the client and
// not to this adapter. It stays usable after the ObjectSessionRef that owned the adapter has gone,
// for as long as the client lives.
FarmComponentList& SpsClientObjects::Components() { return client_; }
uint32_t SpsClientObjects::Request4(const wchar* site) { return client_.Request4(site); }
uint32_t SpsClientObjects::RemoveLock(const wchar* server, const wchar* database) {
  return client_.RemoveLock(server, database);
}
// The three texts share one type, so a swapped pair would still compile; the order here must match
// the client's.
uint32_t SpsClientObjects::CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url,
                                                const wchar* component_site, uint32_t component_type) {
  return client_.CheckRestoreTopology(saved_topology, site_url, component_site, component_type);
}
uint32_t SpsClientObjects::UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                           const wchar* database, uint32_t type, uint32_t attributes) {
  return client_.UpdateComponent(server, site, virtual_server, database, type, attributes);
}
// The optional can tell "no server" from an empty name, apart from the returned code.
uint32_t SpsClientObjects::GetFirstServer(std::optional<wstr>* server) { return client_.GetFirstServer(server); }
wstr SpsClientObjects::ConfigDatabaseName() { return client_.ConfigDatabaseName(); }
uint32_t SpsClientObjects::GetItemList(const wchar* server, wchar** list, uint32_t* size) {
  return client_.GetItemList(server, list, size);
}
uint32_t SpsClientObjects::QueueItemList(const wchar* server, const wchar* list, uint32_t size) {
  return client_.QueueItemList(server, list, size);
}
// Length stands before the block here and in QueueItemB, while GetItemList and QueueItemList take
// the block first. The adapter frees nothing and keeps no pointer, so ownership passes straight
// between client and caller.
uint32_t SpsClientObjects::GetItemData(const wchar* site, uint32_t* length, uint8_t** data) {
  return client_.GetItemData(site, length, data);
}
uint32_t SpsClientObjects::QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) {
  return client_.QueueItemB(site, length, data);
}
uint32_t SpsClientObjects::GetItemCounts(const wchar* site, const wchar* server, const wchar* database,
                                         uint32_t* size, uint8_t** block) {
  return client_.GetItemCounts(site, server, database, size, block);
}
uint32_t SpsClientObjects::QueueItemEntry(const wchar* site, const wchar* server, const wchar* database,
                                          uint32_t size, const uint8_t* block) {
  return client_.QueueItemEntry(site, server, database, size, block);
}
// Takes no site, unlike QueueItemEntry: the record is addressed by server and database alone.
uint32_t SpsClientObjects::QueueItemA(const wchar* server, const wchar* database, uint32_t size,
                                      const uint8_t* record) {
  return client_.QueueItemA(server, database, size, record);
}
