// The session client behind a farm handle's object operations.
#include "farm/object_streams_session.h"

#include "farm/sps_client.h"

SpsClientSession::SpsClientSession(std::unique_ptr<SpsClient> client) : client_(std::move(client)) {}
SpsClientSession::~SpsClientSession() = default;

uint32_t SpsClientSession::CreateRequest() { return client_->CreateRequest(); }
uint32_t SpsClientSession::Connect(uint32_t refresh) { return client_->Connect(refresh); }
uint32_t SpsClientSession::OpenDatabase(uint32_t flags, uint32_t lock_age) {
  return client_->OpenDatabase(flags, lock_age);
}
uint32_t SpsClientSession::GetDatabaseInfo(uint32_t* size, uint8_t** record) {
  return client_->GetDatabaseInfo(size, record);
}
uint32_t SpsClientSession::CommitRestore() { return client_->CommitRestore(); }
uint32_t SpsClientSession::Stop(uint32_t argument1, uint32_t argument2) { return client_->Stop(argument1, argument2); }
int32_t SpsClientSession::SerializeTopology(wchar** text) { return client_->Serialize(text); }
wstr SpsClientSession::JobServerName() { return client_->JobServerName(); }

FarmComponentList& SpsClientSession::Components() { return *client_; }
uint32_t SpsClientSession::Request4(const wchar* site) { return client_->Request4(site); }
uint32_t SpsClientSession::RemoveLock(const wchar* server, const wchar* database) {
  return client_->RemoveLock(server, database);
}
uint32_t SpsClientSession::CheckRestoreTopology(const wchar* saved_topology, const wchar* site_url,
                                                const wchar* component_site, uint32_t component_type) {
  return client_->CheckRestoreTopology(saved_topology, site_url, component_site, component_type);
}
uint32_t SpsClientSession::UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                           const wchar* database, uint32_t type, uint32_t attributes) {
  return client_->UpdateComponent(server, site, virtual_server, database, type, attributes);
}
uint32_t SpsClientSession::GetFirstServer(std::optional<wstr>* server) { return client_->GetFirstServer(server); }
wstr SpsClientSession::ConfigDatabaseName() { return client_->ConfigDatabaseName(); }
uint32_t SpsClientSession::GetItemList(const wchar* server, wchar** list, uint32_t* size) {
  return client_->GetItemList(server, list, size);
}
uint32_t SpsClientSession::QueueItemList(const wchar* server, const wchar* list, uint32_t size) {
  return client_->QueueItemList(server, list, size);
}
uint32_t SpsClientSession::GetItemData(const wchar* site, uint32_t* length, uint8_t** data) {
  return client_->GetItemData(site, length, data);
}
uint32_t SpsClientSession::QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) {
  return client_->QueueItemB(site, length, data);
}
uint32_t SpsClientSession::GetItemCounts(const wchar* site, const wchar* server, const wchar* database,
                                         uint32_t* size, uint8_t** block) {
  return client_->GetItemCounts(site, server, database, size, block);
}
uint32_t SpsClientSession::QueueItemEntry(const wchar* site, const wchar* server, const wchar* database,
                                          uint32_t size, const uint8_t* block) {
  return client_->QueueItemEntry(site, server, database, size, block);
}
uint32_t SpsClientSession::QueueItemA(const wchar* server, const wchar* database, uint32_t size,
                                      const uint8_t* record) {
  return client_->QueueItemA(server, database, size, record);
}

std::unique_ptr<Sps2Session> MakeSpsClientSession(const wchar* server_list, const wchar* owner, const wchar* account,
                                                  const char* credential) {
  try {
    return std::make_unique<SpsClientSession>(std::make_unique<SpsClient>(server_list, owner, account, credential));
  } catch (...) {
    return nullptr;
  }
}
