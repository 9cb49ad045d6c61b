#pragma once
// Attaching and detaching an item-restore (SPSV2B) handle: slots 15 and 16 of
// the SPSV2B table, the target half of the attach (also run by the open
// operation while the context's target step has not run), the database's
// record in the job's IPC record, and the release helpers that detach and
// the site and web restores share.
//
// Attach builds the V2BContext and the open-object block, connects the
// content-database clients, loads the request library when the entry calls
// for it, checks a redirected target (site collection, site, list) against
// the target database and records the database and its table layouts in the
// IPC record. Detach ends the request library's helper when the handle asks,
// runs the fix-ups that need the whole restore (navigation, list view web
// parts, view fields; on SharePoint 2013 the page web parts and user
// profiles of restored site collections) and frees everything. A failed
// attach detaches before it answers: the handle is either fully attached or
// carries nothing.
//
// The password: the plain password that attach receives is enciphered into
// the job configuration's stored-password field at once (the credential
// pair); the target step deciphers it only to connect and wipes it after the
// connects. Neither form is ever traced.
#include <cstdint>
#include <vector>

#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/v2b_context.h"

namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

// Statuses of attach and detach.
constexpr int32_t kAttachRefused = status::kNoPrivateRecord;       // 0xE0008488
constexpr int32_t kAttachNoMemory = status::kOutOfMemory;          // 0xE0008442
constexpr int32_t kAttachNoDatabase = status::kGeneralFailure;     // 0xE00084AF
constexpr int32_t kIpcNotRecorded = status::S(0xE000FE0B);         // the IPC record refused the database
constexpr int32_t kUserInformationMissing = status::kNoMoreObjects; // 0x2000FE07 of the target step
constexpr int32_t kWrongTargetSite = status::S(0xE0000369);        // message 16088
constexpr int32_t kWrongTargetList = status::S(0xE0000367);        // message 16086
constexpr uint32_t kWrongTargetSiteMessage = 16088;
constexpr uint32_t kWrongTargetListMessage = 16086;

// Slot 15. `account` and `password` (plain) may be null. 0, or a status
// above with nothing left on the handle.
int32_t SPSV2B_AttachToDLE(FSYS_HAND_STRUCT* handle, GENERIC_DLE* dle, const wchar* account, const wchar* password);
// The second half of attach. 0 on success.
int32_t SPSV2B_AttachTarget(FSYS_HAND_STRUCT* handle);
// Slot 16: always 0. The two engine arguments are not used.
int32_t SPSV2B_DetachDLE(FSYS_HAND_STRUCT* handle, void* arg, void** out);

// The entry's database in the job's IPC record (added when the record does
// not list it yet): 0, or kIpcNotRecorded when the record already names the
// entry or there is no record.
int32_t RegisterDatabaseWithIpc(FSYS_HAND_STRUCT* handle);

// Empties the client's navigation map and its list of web keys.
void ClearClientCaches(sqlclient::ODBCClient* client);
// Releases the client's list records (their blobs with them) and its
// list-field texts; the client is left without either. Null is harmless.
void FreeListRecords(sqlclient::ODBCClient* client);

// Delete-all helpers: each destroys every non-null element, then the vector,
// and leaves the caller's pointer null (a null pointer is accepted).
void FreeSiteCollectionRecords(std::vector<SiteCollectionRecord*>*& records);
void FreePendingPageRecords(std::vector<PendingPageRecord*>*& records);
void FreeListIdCache(std::vector<ListIdPair*>*& cache);

// The content database of an entry: its content-database text with the first
// '/' turned into '\' (a copy; the entry's text is never changed), and, for
// an entry of the newer schema (OS id other than '0'), only the part after
// the last '\'.
wstr ContentDatabaseOf(const GENERIC_DLE* dle);

}  // namespace itemfs
