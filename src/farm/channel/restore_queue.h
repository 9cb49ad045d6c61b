#pragma once
// The restore work that the helper can only do once the related databases
// are back: re-registering a database, putting back an item list, a site's
// item data with the databases attached to it, and re-creating a portal site
// from its three databases. The reply proxy collects it during a farm restore
// and flushes it when the restore is committed, or forced when its watchdog
// ends the session. Results go to the event log, source "Dravenholt".
//
// The queue sends through the session helper that its owner binds to it
// (SetHelper); it never owns it. Request 6 goes through a private helper of
// its own, started for that one request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/wtext.h"

class FarmComponentList;
class SpsHelperProcess;

// Event ids of the flush (types: 1 error, 2 warning, 4 information).
namespace restore_event {
constexpr uint32_t kFlushBegins = 0x2000E3C0;        // 4, no texts
constexpr uint32_t kFlushEnds = 0x2000E3C1;          // 4, no texts
constexpr uint32_t kPortalDbFromTopology = 0x2000E3C2;  // 2: database name, server, site URL
constexpr uint32_t kPortalSiteFailed = 0x2000E3C3;   // 1: site URL
constexpr uint32_t kItemListFailed = 0x2000E3C4;     // 1: server name
constexpr uint32_t kItemDataFailed = 0x2000E3C5;     // 1: site URL
constexpr uint32_t kItemEntryFailed = 0x2000E3C6;    // 1: database name, site URL
}  // namespace restore_event

// The event source of the restore queue's entries.
inline constexpr wchar kEventSource[] = u"Dravenholt";
// What a portal database that the topology does not know is written as.
inline constexpr wchar kUnknownDatabase[] = u"<?>";
// The flush waits this long after a portal site was sent before it reads the
// farm's topology again (protocol milliseconds).
constexpr uint32_t kPortalSettleMs = 10000;

// Writes one event of the source "Dravenholt": type, category 0, the id, the
// data and the texts that are given (null texts end the list).
void WriteEventLogEntry(uint32_t event_id, uint16_t type, const void* data, uint32_t data_size,
                        const wchar* text1 = nullptr, const wchar* text2 = nullptr, const wchar* text3 = nullptr);

struct PortalSiteEntry {
  std::optional<wstr> site_url;  // emptied once flushed
  std::optional<wstr> virtual_server;
  std::optional<wstr> portal_server;
  std::optional<wstr> portal_database;
  std::optional<wstr> profile_server;
  std::optional<wstr> profile_database;
  std::optional<wstr> services_server;
  std::optional<wstr> services_database;
  uint8_t flag = 0;
};

struct ItemEntry {
  wstr database_server;
  wstr database_name;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
};

struct ItemDataEntry {
  wstr site_url;  // always ends with "/"; emptied once flushed
  uint32_t length = 0;
  std::vector<uint8_t> data;  // empty when the length or the data was 0
  uint32_t entry_count = 0;
  std::vector<std::unique_ptr<ItemEntry>> entries;
};

struct ItemListRecord {
  wstr server;
  std::optional<wstr> list;  // the items, each followed by a TAB
};

struct DatabaseInfoEntry {
  std::optional<wstr> account;
  std::optional<std::string> credential;  // handed on, never logged
  wstr session_server;
  wstr target;  // database server, backslash, database name
  wstr text1;
  wstr text2;
  wstr hex;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
};

class PendingRestoreQueue {
 public:
  explicit PendingRestoreQueue(SpsHelperProcess* session_helper) : helper_(session_helper) {}
  ~PendingRestoreQueue();
  PendingRestoreQueue(const PendingRestoreQueue&) = delete;
  PendingRestoreQueue& operator=(const PendingRestoreQueue&) = delete;

  // The helper the flush sends through (not owned; null: none, and a flush
  // then answers 3040 for what needs it).
  void SetHelper(SpsHelperProcess* helper) { helper_ = helper; }
  SpsHelperProcess* Helper() const { return helper_; }

  // An entry of the same site (case-insensitive) gets each server and
  // database that is given; else a new entry. 0, or 3055 without memory.
  uint32_t AddPortalSite(const wchar* site_url, const wchar* virtual_server, const wchar* portal_server,
                         const wchar* portal_database, const wchar* profile_server, const wchar* profile_database,
                         const wchar* services_server, const wchar* services_database, uint8_t flag);
  // Stores the database information once; a later call leaves it. 0 or 3055.
  uint32_t SetDatabaseInfo(const wchar* account, const char* credential, uint32_t number1, uint32_t number2,
                           const wchar* session_server, const wchar* target, const wchar* text1,
                           const wchar* text2, const wchar* hex);
  // Stores the item list once. 0 or 3055.
  uint32_t SetItemList(const wchar* server, const wchar* list);
  // A site's item data, named by the site URL ending with "/"; once per name.
  // 0, or 3055 without a site URL or memory.
  uint32_t AddItemData(const wchar* site_url, uint32_t length, const uint8_t* data);
  // A database of a site whose item data is queued (the site URL with or
  // without its final "/"); once per database name. 0, or 3055 when no such
  // site is queued or without memory.
  uint32_t AddItemEntry(const wchar* site_url, const wchar* database_server, const wchar* database_name,
                        uint32_t number1, uint32_t number2);

  // Sends the queued work. Unforced, a portal site whose databases must be
  // looked up in `list`, and item data whose databases are not all queued
  // yet, stay for a later flush. Answers the first failure, else 0.
  uint32_t Flush(FarmComponentList* list, bool forced);

  const std::vector<std::unique_ptr<PortalSiteEntry>>& PortalSites() const { return portal_sites_; }
  const std::vector<std::unique_ptr<ItemDataEntry>>& ItemData() const { return item_data_; }
  const ItemListRecord* ItemList() const { return item_list_.get(); }
  const DatabaseInfoEntry* DatabaseInfo() const { return database_info_.get(); }

 private:
  uint32_t FlushPortalSite(PortalSiteEntry& entry, FarmComponentList* list, bool forced);
  uint32_t SendDatabaseInfo(const DatabaseInfoEntry& info);
  uint32_t SendItemList(const ItemListRecord& record);
  uint32_t FlushItemData(ItemDataEntry& entry, FarmComponentList* list, bool forced);
  uint32_t RefreshPortalTopology(const wstr& site, FarmComponentList* list);

  std::vector<std::unique_ptr<PortalSiteEntry>> portal_sites_;
  std::vector<std::unique_ptr<ItemDataEntry>> item_data_;
  std::unique_ptr<ItemListRecord> item_list_;
  std::unique_ptr<DatabaseInfoEntry> database_info_;
  SpsHelperProcess* helper_;
};

// The byte run of a hexadecimal text: pairs of characters, high nibble
// first; 0-9, a-f and A-F count their value, any other character 0; a last
// unpaired character is dropped.
std::vector<uint8_t> DecodeHexText(wview hex);
