#pragma once
// Attaching a farm handle (slots 15 and 16 of SPS2 and SPS2SRCH).
//
// SPS2_AttachToDLE dispatches, in this order: an entry with a staging
// location goes to the staging writer (SPSPDI); a restore into a prepared
// target (job kind 14) re-attaches through the staging writer; a browse of a
// staged image (IPC kind 2) goes to the granular browse file system; an
// item-restore target (type 32) goes to the item restore (SPSV2B) with the
// job's credential; everything else is the farm attach. A handed-over handle
// gets the receiving table before its attach runs and belongs to it from then
// on.
//
// The farm attach hangs an Sps2HandleContext (handle_context.h) on the handle, opens the farm
// session through the session client and attaches the nested handle of the
// engine file system that stores the resource: the SQL Server instance
// (code 16) of a database, the information store (code 19) of a document
// library store. Every failure ends in SPS2_DetachDLE, so a failed attach
// leaves nothing on the handle.
#include <cstdint>
#include <memory>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "farm/handle_context.h"

// Makes a session client over a server list (names separated by commas), the
// session owner text, the job's account and its stored (enciphered)
// credential. Null when none can be made.
using Sps2SessionFactory = std::unique_ptr<Sps2Session> (*)(const wchar* server_list, const wchar* owner,
                                                            const wchar* account, const char* credential);
// The factory the farm attach uses; null returns to the default, a session
// over an SpsClient. A factory that makes none fails the attach with
// "can't initialize spsClient".
void SetSps2SessionFactory(Sps2SessionFactory factory);

// The document-library component notified when a restore of a document
// library store has been committed. The component is outside this system;
// any object that answers OnRestoreComplete serves.
class DocLibRestoreNotifier {
 public:
  virtual ~DocLibRestoreNotifier() = default;
  // 0 or a failing result (HRESULT form).
  virtual int32_t OnRestoreComplete() = 0;
};
// Makes the component: 0 with *out set, or the failing result of creating,
// starting or asking for the notification interface.
using DocLibNotifierFactory = int32_t (*)(std::unique_ptr<DocLibRestoreNotifier>* out);
// The default component answers OnRestoreComplete with 0.
void SetDocLibNotifierFactory(DocLibNotifierFactory factory);

// Registry values under the product root.
inline constexpr const wchar* kLockAgeValue = u"SPS Lock Age";
inline constexpr const wchar* kSearchTimeoutValue = u"SPS timeout";
inline constexpr uint32_t kDefaultLockAge = 1440;
inline constexpr uint32_t kDefaultIndexTimeoutMs = 900000;

// Slot 15 of SPS2 and SPS2SRCH.
int32_t SPS2_AttachToDLE(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const wchar* account, const wchar* password);
// The farm attach worker, run with the context in place.
int32_t SPS2_AttachFarmResource(FSYS_HAND_STRUCT* hand, const wchar* account, const wchar* password);
// Slot 16 of both tables: detaches the nested handles (with the two engine
// arguments), commits or notifies after a restore, releases the context.
int32_t SPS2_DetachDLE(FSYS_HAND_STRUCT* hand, void* arg, void** out);

namespace farm::testing {
// The tables the dispatch hands a handle to: 0 staging, 1 item restore,
// 2 browse, 3 index database; null returns to the plug-in's own.
void SetHandOffTable(int which, const _FUNC_LIST* table);
}  // namespace farm::testing
