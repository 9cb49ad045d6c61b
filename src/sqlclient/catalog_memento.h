#pragma once
// The catalog memento: what the staged-image reader needs to find a
// SharePoint table in a page image without SQL Server. An engine memento
// whose entries are named by TableOffsetTokens; its keys are part of stored
// backups and are written exactly as they stand.
//
//   index group   iSPS_INDEX_TABLE=i, table name, first IAM file and page,
//                 first file and page, root file and page, index id, data
//                 pages, file group id, iSPS_INDEX_TABLE_END=i
//   column group  iSPS_TABLE=j, table name, column id, column name, order,
//                 in-row offset, stored offset, status, type, type id,
//                 computed, sparse, nullable, length, key index,
//                 iSPS_TABLE_END=j
//   site group    iSPS_SITE_TABLE=k, application id, database id, site id,
//                 URL path, host-header flag, iSPS_SITE_TABLE_END=k
//   flags group   iSPS_FLAGS_START=0, hosted mode, version text,
//                 iSPS_FLAGS_END=0 (only for a client opened through the
//                 configuration database)
//   collections   iSPS_START_COLLECTIONS, per site collection its name and the
//                 offset and size of its XML in the stream data, optionally a
//                 user-profile group with the offset and size of that XML,
//                 iSPS_END_COLLECIONS (written by the farm's backup)
//
// Numbers are written as 64-bit values and read back as 32-bit values (the
// XML offsets as 64-bit); texts as NUL-terminated wide texts. Entries inside
// a group are written one nesting level deeper. The numbers i, j and k count
// from 0 within each kind of group and within each client that wrote them: a
// memento may hold the groups of several tables, one client after another.
//
// The reader treats the memento as outside input: every search is bounded by
// the group's end entry, every group's end must carry its start's number and
// come before the next group of its kind, texts are cut to their fields, and
// a malformed group fails the load with 0xE00003D8.
#include <cstdint>

#include "common/engine/memento.h"
#include "common/wtext.h"

namespace sqlclient {

// Entry ids of the catalog memento.
enum CatalogId : int {
  kIdIndexStart = 0x30000,
  kIdIndexTableName = 0x30001,
  kIdFirstIamFile = 0x30002,
  kIdFirstIamPage = 0x30003,
  kIdFirstFile = 0x30004,
  kIdFirstPage = 0x30005,
  kIdRootFile = 0x30006,
  kIdRootPage = 0x30007,
  kIdIndexId = 0x30008,
  kIdDataPages = 0x30009,
  kIdFileGroupId = 0x3000a,
  kIdIndexEnd = 0x3000b,
  kIdColumnStart = 0x3000c,
  kIdColumnTableName = 0x3000d,
  kIdColumnId = 0x3000e,
  kIdColumnName = 0x3000f,
  kIdColumnOrder = 0x30010,
  kIdColumnInRowOffset = 0x30011,
  kIdColumnStoredOffset = 0x30012,
  kIdColumnStatus = 0x30013,
  kIdColumnType = 0x30014,
  kIdColumnTypeId = 0x30015,
  kIdColumnComputed = 0x30016,
  kIdColumnSparse = 0x30017,
  kIdColumnNullable = 0x30018,
  kIdColumnLength = 0x30019,
  kIdColumnKeyIndex = 0x3001a,
  kIdColumnEnd = 0x3001b,
  kIdSiteStart = 0x3001c,
  kIdSiteApplicationId = 0x3001d,
  kIdSiteDatabaseId = 0x3001e,
  kIdSiteId = 0x3001f,
  kIdSiteUrlPath = 0x30020,
  kIdSiteHostHeader = 0x30021,
  kIdSiteEnd = 0x30022,
  kIdFlagsStart = 0x30023,
  kIdHostedMode = 0x30024,
  kIdSystemVersion = 0x30025,
  kIdCollectionsStart = 0x30026,
  kIdCollectionsEnd = 0x30027,
  kIdCollectionSite = 0x30028,
  kIdCollectionXmlOffset = 0x30029,
  kIdCollectionXmlSize = 0x3002a,
  kIdUserProfileStart = 0x3002b,
  kIdUserProfileEnd = 0x3002c,
  kIdFlagsEnd = 0x3002d,
};

constexpr uint32_t kCatalogBase = 0x30000;
constexpr int kCatalogTokenCount = 46;
// Registered with the memento: every token but the last (the flags group's
// end), which writer and reader use all the same.
constexpr int kCatalogRegisteredCount = 45;
extern const MEMENTO_TOKEN TableOffsetTokens[kCatalogTokenCount];

// Registers TableOffsetTokens (45 of them) with a memento.
int32_t RegisterCatalogTokens(memento& m);

// The XML of a site collection, or of its user profiles, from the collections
// part: 0, or 0xE00084AF when the memento is missing or holds no such XML.
// `position` (may be null) keeps where the collections part starts between
// calls; 0 makes the reader find it. Site names compare without regard to
// case.
int32_t ReadSiteCollectionXml(memento* m, uint64_t* position, const wchar* siteName, wstr& xml);
int32_t ReadUserProfileXml(memento* m, uint64_t* position, const wchar* siteName, wstr& xml);

}  // namespace sqlclient
