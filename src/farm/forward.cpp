/*
 * Forwards block, directory and error calls made on an outer farm handle to one of two nested
 * handles held in its context. A block call picks its target by the block's route code, a
 * directory call by the context's `secondDirectory` flag, and a few calls take the main handle or
 * prefer the second whenever it exists. The chosen handle answers through its object or its
 * function table, and each entry decides what a missing handle or unfilled slot yields. The
 * attribute calls then pass their status through a filter that may clear the outer handle's
 * `opWord`. The SPS2SRCH entries ignore routing: they use the main handle, the block's own fields
 * or fixed answers.
 */
#include "farm/forward.h"

#include <cstring>
#include <exception>
#include <memory>

#include "common/engine/fsobject.h"
#include "common/engine/gen.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/odbcclient.h"

namespace {

// With this `opKind` in the job record, SPS2_Op62 answers 0 before it renames or forwards
// anything.
constexpr uint32_t kOpKindNoRename = 15;
constexpr uint32_t kRedirectKindDatabase = 5;
// Added to the attributes by SPS2_ModAttrib1DBLK on a successful read while the context's
// `ipcOperation` is still set.
constexpr uint32_t kAttribIpcRestore = 0x8000000;

// Uses a new client for each probe, freed on return. A result of 0 is what SPS2_ModAttrib1DBLK
// takes as success.
int32_t SqlClientProbe(const char16_t* server, const char16_t* database, const char16_t* account,
                       const char16_t* password) {
  auto client = std::make_unique<sqlclient::ODBCClient>();
  return client->ProbeContentDatabase(server, database, account, password);
}
// One pointer shared by all handles, with no locking, so swap it only while no probe can be
// running.
ContentProbeFn g_probe = SqlClientProbe;

// The object operation of the nested handle when it has an object, else its
// table slot; `empty` when the slot is not filled.
template <auto Method, auto Slot, typename R, typename... A>
R ObjOrSlot(FSYS_HAND_STRUCT* n, R empty, A... a) {
  // The type of `empty` fixes R, which is why callers write int16_t{0} or uint64_t{0}: a plain 0
  // would make R an int and cut a 64-bit size short. An object takes the call outright; its
  // handle's table is not tried afterwards.
  if (n->handleObject) return (n->handleObject->*Method)(n, a...);
  auto f = n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}

// The table slot only, even when the nested handle has an object.
template <auto Slot, typename R, typename... A>
R SlotOnly(FSYS_HAND_STRUCT* n, R empty, A... a) {
  // A nested handle with an object but no table gives `empty` here, where ObjOrSlot would have
  // called the object. Changing an entry from one helper to the other therefore changes who
  // answers.
  auto f = n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}

// A null block, and a block with any code other than 1 or 2, belongs to the main handle.
bool RoutesToSecond(const DBLK* b) { return b && (b->routeCode == 1 || b->routeCode == 2); }

// The nested handle a call goes to, and whether it is the second one.
struct Choice {
  FSYS_HAND_STRUCT* nested = nullptr;
  // Stays meaningful when `nested` is null, because Missing uses it to pick the error answer.
  bool second = false;
};

// There is no fallback between the handles: a block with route code 2 and no second handle yields
// a null `nested` with `second` true, even if the main handle exists. The route is reported
// without a context too, so that block still gets the answer for a missing second handle.
Choice ByRoute(FSYS_HAND_STRUCT* hand, const DBLK* b) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  const bool second = RoutesToSecond(b);
  if (!ctx) return {nullptr, second};
  return {second ? ctx->secondNested : ctx->mainNested, second};
}

// Used where no block decides the route. Without a context `second` is false, so the caller gives
// its answer for a missing main handle.
Choice ByDirectory(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (!ctx) return {};
  const bool second = ctx->secondDirectory != 0;
  return {second ? ctx->secondNested : ctx->mainNested, second};
}

FSYS_HAND_STRUCT* Main(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  return ctx ? ctx->mainNested : nullptr;
}

// Goes by the presence of the second handle alone; neither route code nor directory flag is read.
FSYS_HAND_STRUCT* SecondFirst(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (!ctx) return nullptr;
  return ctx->secondNested ? ctx->secondNested : ctx->mainNested;
}

// The answer for a missing nested handle: one for the second, one for the main.
template <typename R>
R Missing(const Choice& c, R second_absent, R main_absent) {
  return c.second ? second_absent : main_absent;
}

constexpr int32_t kNoSecond = status::kNoHandle;
constexpr int32_t kNoMain = status::kNoNestedHandle;

// The job's stored credential for the probe: account and deciphered password.
int32_t ProbeContentDatabase(FSYS_HAND_STRUCT* hand) {
  GENERIC_DLE* dle = hand->dle;
  auto* p = dle ? static_cast<FarmDlePrivate*>(dle->private_record) : nullptr;
  QD_CFG* cfg = hand->cfg;
  // 1 stands for every failure here: no private record, no configuration, or an exception from the
  // probe.
  if (!p || !cfg) return 1;
  wstr password;
  // With no stored password the string stays empty and the probe is still made.
  if (cfg->storedPassword[0]) sqlclient::DecipherStoredPassword(cfg->storedPassword, &password);
  int32_t r = 1;
  // Catching here turns a thrown error into an ordinary result, so the wipe below still runs and
  // the forwarding entry can finish.
  try {
    r = g_probe(p->sql_server, p->database_name, cfg->logonAccount, password.c_str());
  } catch (const std::exception&) {
    r = 1;
  }
  // Must follow the probe, which borrows the string's buffer, and must precede the return, which
  // would free the plain text unwiped.
  sqlclient::WipeSecret(password);
  return r;
}

}  // namespace

namespace farm::testing {
// Null puts the default probe back, so `g_probe` can be called without a null test.
void SetContentProbe(ContentProbeFn probe) { g_probe = probe ? probe : SqlClientProbe; }
}  // namespace farm::testing

// ---- the dispatchers ------------------------------------------------------------------------

int32_t NestedGetObjTypeDBLK(FSYS_HAND_STRUCT* nested, DBLK* dblk, OBJECT_TYPE* type) {
  if (!nested) return kNoMain;
  // Handled ahead of ObjOrSlot because that helper can only supply a return value, not fill
  // `type`. With neither object nor slot, the call succeeds with type 8.
  if (!nested->handleObject && (!nested->table || !nested->table->GetObjTypeDBLK)) {
    if (type) *type = 8;
    return 0;
  }
  return ObjOrSlot<&FsHandleObject::GetObjTypeDBLK, &_FUNC_LIST::GetObjTypeDBLK>(nested, 0, dblk, type);
}

void NestedReleaseBlk(FSYS_HAND_STRUCT* nested, DBLK* dblk) {
  if (!nested) return;
  if (nested->handleObject) {
    nested->handleObject->ReleaseBlk(nested, dblk);
  } else if (nested->table && nested->table->ReleaseBlk) {
    nested->table->ReleaseBlk(nested, dblk);
  }
  // Cleared after the release call, and also when the nested handle has no release operation. The
  // block must therefore remain valid memory through that call.
  if (dblk) dblk->inUse = 0;
}

int32_t NestedOp59(FSYS_HAND_STRUCT* nested, void* a, void* b, uint32_t c, void* d) {
  if (!nested) return kNoMain;
  return ObjOrSlot<&FsHandleObject::Op59, &_FUNC_LIST::Op59>(nested, status::kNotImplemented, a, b, c, d);
}

int32_t NestedGetExtendedErrorInfo(FSYS_HAND_STRUCT* nested, FS_EXT_ERR_ACTION* action, uint32_t* code,
                                   char16_t** text) {
  if (!nested) return kNoMain;
  // Without an operation to ask, the outputs are cleared so that the caller does not read old
  // values. Each output pointer may be null.
  if (!nested->handleObject && (!nested->table || !nested->table->GetExtendedErrorInfo)) {
    if (text) *text = nullptr;
    if (code) *code = 0;
    if (action) *action = 0;
    return 0;
  }
  return ObjOrSlot<&FsHandleObject::GetExtendedErrorInfo, &_FUNC_LIST::GetExtendedErrorInfo>(nested, 0, action,
                                                                                             code, text);
}

int32_t NestedOp72(FSYS_HAND_STRUCT* nested, void* a, void* b, void* c, uint32_t d, void* e, uint32_t f) {
  if (!nested) return kNoMain;
  return ObjOrSlot<&FsHandleObject::Op72, &_FUNC_LIST::Op72>(nested, status::kNotImplemented, a, b, c, d, e, f);
}

// ---- the status rule --------------------------------------------------------------------------

void SPS2_FilterForwardStatus(FSYS_HAND_STRUCT* hand, int32_t st) {
  if (!hand) return;
  // These statuses leave `opWord` alone. Others clear it, apart from the case tested below:
  // kNoMoreData keeps it, kNotImplemented sets it to 0.
  switch (st) {
    case 0:
    case status::kNotOpenedHere:
    case status::kNoMoreData:
    case status::kSkipStream: return;
    default: break;
  }
  // The action is read from the outer handle's own error record, not from the nested handle that
  // returned the status. With action 0 or 6 `opWord` survives; with action 3, say, it is cleared.
  if (st == status::kLastErrorExtensible && (hand->lastError.action == 0 || hand->lastError.action == 6)) return;
  hand->opWord = 0;
}

// ---- SPS2 entries ---------------------------------------------------------------------------

int32_t SPS2_IsBlkComplete(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  // A missing main handle answers 1, the same as an unfilled slot; only a missing second handle
  // gives an error status.
  if (!c.nested) return Missing(c, kNoSecond, 1);
  return ObjOrSlot<&FsHandleObject::IsBlkComplete, &_FUNC_LIST::IsBlkComplete>(c.nested, 1, b);
}

int32_t SPS2_DupBlk(FSYS_HAND_STRUCT* hand, DBLK* src, DBLK* copy) {
  // The source block decides the route; the copy's route code is not read.
  const Choice c = ByRoute(hand, src);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::DupBlk, &_FUNC_LIST::DupBlk>(c.nested, status::kNotImplemented, src, copy);
}

void SPS2_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  // Without a nested handle the block's `inUse` stays as it was, since NestedReleaseBlk is what
  // clears it.
  if (c.nested) NestedReleaseBlk(c.nested, b);
}

int32_t SPS2_ProcessDDB(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, 1);
  return ObjOrSlot<&FsHandleObject::ProcessDDB, &_FUNC_LIST::ProcessDDB>(c.nested, 1, b);
}

int32_t SPS2_GetCurrentDDB(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByDirectory(hand);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::GetCurrentDDB, &_FUNC_LIST::GetCurrentDDB>(c.nested, status::kNotImplemented,
                                                                              b);
}

int32_t SPS2_GetCurrentPath(FSYS_HAND_STRUCT* hand, char16_t* path, int16_t* size) {
  const Choice c = ByDirectory(hand);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::GetCurrentPath, &_FUNC_LIST::GetCurrentPath>(c.nested,
                                                                                status::kNotImplemented, path, size);
}

int32_t SPS2_UpperDir(FSYS_HAND_STRUCT* hand) {
  // Goes to the main handle even while `secondDirectory` is set, and leaves that flag unchanged.
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return kNoMain;
  if (n->handleObject) return n->handleObject->UpperDir(n);
  return n->table && n->table->UpperDir ? n->table->UpperDir(n) : status::kNotImplemented;
}

int32_t SPS2_CheckHandleMode(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, 0);
  const int32_t st =
      ObjOrSlot<&FsHandleObject::CheckHandleMode, &_FUNC_LIST::CheckHandleMode>(c.nested, 0, b);
  // Runs after the nested call, so "00" replaces whatever type code that call left, and does so
  // whatever its status. Volume blocks routed to the second handle keep theirs.
  if (!c.second && b && b->blkType == kBlkVolume) {
    b->typeCode[0] = '0';
    b->typeCode[1] = '0';
    b->typeCode[2] = 0;
  }
  return st;
}

int32_t SPS2_ModName(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, char16_t* name, int16_t* size) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  // Reaches the table slot only, whereas the rename inside SPS2_Op62 prefers the nested handle's
  // object.
  return SlotOnly<&_FUNC_LIST::ModName>(c.nested, status::kNotImplemented, set, b, name, size);
}

int32_t SPS2_GetOSName(FSYS_HAND_STRUCT* hand, DBLK* b, char16_t* name, uint8_t /*flag*/) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  // The caller's flag is dropped and 0 is sent instead; the two size entries below do the same,
  // which keeps name and size consistent.
  return ObjOrSlot<&FsHandleObject::GetOSName, &_FUNC_LIST::GetOSName>(c.nested, status::kNotImplemented, b, name,
                                                                      uint8_t{0});
}

int32_t SPS2_GetCdateDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, _DATE_TIME* date) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return SlotOnly<&_FUNC_LIST::GetCdateDBLK>(c.nested, status::kNotImplemented, b, date);
}

int32_t SPS2_GetMdateDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, _DATE_TIME* date) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return SlotOnly<&_FUNC_LIST::GetMdateDBLK>(c.nested, status::kNotImplemented, b, date);
}

int32_t SPS2_ModBdateDBLK(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, _DATE_TIME* date) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return SlotOnly<&_FUNC_LIST::ModBdateDBLK>(c.nested, status::kNotImplemented, set, b, date);
}

int32_t SPS2_ModAdateDBLK(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, _DATE_TIME* date) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  // The main handle's date can be read but not set. The refusal reuses the missing-handle status,
  // so that status does not prove the main handle is absent.
  if (!c.second && set != 0) return kNoMain;
  return SlotOnly<&_FUNC_LIST::ModAdateDBLK>(c.nested, status::kNotImplemented, set, b, date);
}

uint64_t SPS2_GetDisplaySizeDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) {
    // The status is sign-extended into the unsigned result: a status of -2 would come back as
    // 0xFFFFFFFFFFFFFFFE. Callers must not add it up as a size. A missing main handle simply
    // counts as 0.
    return c.second ? static_cast<uint64_t>(static_cast<int64_t>(kNoSecond)) : 0;
  }
  return ObjOrSlot<&FsHandleObject::GetDisplaySizeDBLK, &_FUNC_LIST::GetDisplaySizeDBLK>(c.nested, uint64_t{0}, b);
}

int32_t SPS2_ModAttrib1DBLK(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, uint32_t* attributes) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (!ctx) return 0;
  int32_t st = 0;
  // The presence of a second handle decides, not the block's route code. On this path there is no
  // probe and no extra attribute bit.
  if (ctx->secondNested) {
    st = SlotOnly<&_FUNC_LIST::ModAttrib1DBLK>(ctx->secondNested, status::kNotImplemented, set, b, attributes);
  } else {
    if (!ctx->mainNested) return 0;
    st = SlotOnly<&_FUNC_LIST::ModAttrib1DBLK>(ctx->mainNested, status::kNotImplemented, set, b, attributes);
    const uint16_t type = hand->dle ? hand->dle->type : 0xFFFF;
    if (type == kDleContentDb || type == kDleTeamDb) {
      // Runs for reads and sets alike, whatever the nested status was. Success clears
      // `ipcOperation` in the context, so later calls on this handle see it cleared too.
      if (ProbeContentDatabase(hand) == 0) {
        hand->opWord = 0;
        ctx->ipcOperation = 0;
      }
    }
    // Must come after the probe, which may just have cleared `ipcOperation`. If the flag is set
    // and the probe fails, attributes 0x20 become 0x8000020; if the probe succeeds they stay 0x20.
    if (st == 0 && ctx->ipcOperation && set == 0 && attributes) *attributes |= kAttribIpcRestore;
  }
  SPS2_FilterForwardStatus(hand, st);
  return st;
}

int32_t SPS2_ModAttrib2DBLK(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, uint32_t* attributes) {
  FSYS_HAND_STRUCT* n = SecondFirst(hand);
  // With no nested handle the call reports success, leaves `attributes` untouched and skips the
  // status filter.
  if (!n) return 0;
  const int32_t st = SlotOnly<&_FUNC_LIST::ModAttrib2DBLK>(n, status::kNotImplemented, set, b, attributes);
  SPS2_FilterForwardStatus(hand, st);
  return st;
}

int32_t SPS2_GetObjTypeDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, OBJECT_TYPE* type) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return NestedGetObjTypeDBLK(c.nested, b, type);
}

int16_t SPS2_SizeofName(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t /*flag*/) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return 0;
  return ObjOrSlot<&FsHandleObject::SizeofName, &_FUNC_LIST::SizeofName>(c.nested, int16_t{0}, b, uint8_t{0});
}

int16_t SPS2_SizeofOSName(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t /*flag*/) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return 0;
  return ObjOrSlot<&FsHandleObject::SizeofOSName, &_FUNC_LIST::SizeofOSName>(c.nested, int16_t{0}, b, uint8_t{0});
}

int16_t SPS2_SizeofOSInfo(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return 0;
  return SlotOnly<&_FUNC_LIST::SizeofOSInfo>(c.nested, int16_t{0}, b);
}

int32_t SPS2_GetOS_InfoDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t* info, int16_t* size) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return SlotOnly<&_FUNC_LIST::GetOS_InfoDBLK>(c.nested, status::kNotImplemented, b, info, size);
}

int16_t SPS2_GetActualSizeDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return 0;
  return FS_GetActualSizeDBLK(c.nested, b);
}

int32_t SPS2_ChangeToDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::ChangeToDBLK, &_FUNC_LIST::ChangeToDBLK>(c.nested, status::kNotImplemented, b);
}

int32_t SPS2_Op59(FSYS_HAND_STRUCT* hand, void* a, void* b, uint32_t c, void* d) {
  const Choice ch = ByDirectory(hand);
  if (!ch.nested) return Missing(ch, kNoSecond, kNoMain);
  return NestedOp59(ch.nested, a, b, c, d);
}

int32_t SPS2_GetExtDataDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, void** data) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::GetExtDataDBLK, &_FUNC_LIST::GetExtDataDBLK>(c.nested, 0, b, data);
}

uint16_t SPS2_SizeofExtData(FSYS_HAND_STRUCT* hand, DBLK* b) {
  const Choice c = ByRoute(hand, b);
  if (!c.nested) return 0;
  return ObjOrSlot<&FsHandleObject::SizeofExtData, &_FUNC_LIST::SizeofExtData>(c.nested, uint16_t{0}, b);
}

int32_t SPS2_Op62(FSYS_HAND_STRUCT* hand, DBLK* b, void* p) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  // This test and the next precede the lookup of the main handle, so both cases succeed even when
  // there is none.
  if (ctx && ctx->secondDirectory) return 0;
  QD_CFG* cfg = hand ? hand->cfg : nullptr;
  if (cfg && cfg->jobRecord && cfg->jobRecord->opKind == kOpKindNoRename) return 0;
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return kNoMain;
  // File blocks are renamed before the operation is forwarded, so the nested handle sees the new
  // name. The entry's database name is the default, and a database redirect with a target name
  // overrides it.
  if (b && b->blkType == kBlkFile) {
    auto* priv = hand->dle ? static_cast<FarmDlePrivate*>(hand->dle->private_record) : nullptr;
    wstr name = priv ? text::FromPtr(priv->database_name) : wstr();
    SPS_REDIRECT_INFO* r = cfg && cfg->spsRecord ? cfg->spsRecord->redirect : nullptr;
    if (r && r->kind == kRedirectKindDatabase && r->targetDbName[0]) name = text::FromPtr(r->targetDbName);
    // Without a database name the block keeps the name it has.
    if (!name.empty() && name.size() < 0x3FFF) {
      // Bytes including the terminator: a five-character name gives (5 + 1) * 2 = 12.
      int16_t size = static_cast<int16_t>((name.size() + 1) * 2);
      // The rename's status is not used, so the operation below is forwarded even if it fails. The
      // name buffer lives only until the end of this block.
      ObjOrSlot<&FsHandleObject::ModName, &_FUNC_LIST::ModName>(n, status::kNotImplemented, int32_t{1}, b,
                                                                 name.data(), &size);
    }
  }
  return ObjOrSlot<&FsHandleObject::Op62, &_FUNC_LIST::Op62>(n, 0, b, p);
}

int32_t SPS2_Op70(FSYS_HAND_STRUCT* hand, void* a, uint32_t b) {
  const Choice c = ByDirectory(hand);
  if (!c.nested) return Missing(c, kNoSecond, kNoMain);
  return ObjOrSlot<&FsHandleObject::Op70, &_FUNC_LIST::Op70>(c.nested, status::kNotImplemented, a, b);
}

int32_t SPS2_Op72(FSYS_HAND_STRUCT* hand, void* a, void* b, void* c, uint32_t d, void* e, uint32_t f) {
  const Choice ch = ByDirectory(hand);
  if (!ch.nested) return Missing(ch, kNoSecond, kNoMain);
  return NestedOp72(ch.nested, a, b, c, d, e, f);
}

int32_t SPS2_GetExtendedErrorInfo(FSYS_HAND_STRUCT* hand, FS_EXT_ERR_ACTION* action, uint32_t* code,
                                  char16_t** text) {
  if (!hand) return status::kBadParameter;
  FS_LAST_ERROR& e = hand->lastError;
  FSYS_HAND_STRUCT* n = Main(hand);
  // An error recorded on the outer handle takes precedence; the nested handle is asked only when
  // both status and message number are 0.
  if (n && e.status == 0 && e.msgNumber == 0) return NestedGetExtendedErrorInfo(n, action, code, text);
  if (action) *action = static_cast<FS_EXT_ERR_ACTION>(e.action);
  if (code) *code = e.msgNumber;
  // Hands out the record's own text, not a copy.
  if (text) *text = e.text;
  const int32_t st = e.status;
  // Clearing both fields makes the error readable once: the next call goes to the nested handle,
  // if there is one. Action and text stay in the record.
  e.msgNumber = 0;
  e.status = 0;
  return st;
}

int32_t SPS2_Op95(FSYS_HAND_STRUCT* hand, DBLK* b) {
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return 0;
  // Tested after the main handle, so a block routed to the second handle answers 0 when no main
  // handle exists and 1 otherwise, without being forwarded.
  if (RoutesToSecond(b)) return 1;
  return SlotOnly<&_FUNC_LIST::Op95>(n, 0, b);
}

// ---- SPS2SRCH entries -----------------------------------------------------------------------

int32_t SPS2SRCH_IsBlkComplete(FSYS_HAND_STRUCT* hand, DBLK* b) {
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return 1;
  return ObjOrSlot<&FsHandleObject::IsBlkComplete, &_FUNC_LIST::IsBlkComplete>(n, 1, b);
}

// A missing main handle is passed on as null, which leaves the answer to the generic routine.
int32_t SPS2SRCH_DupBlk(FSYS_HAND_STRUCT* hand, DBLK* src, DBLK* copy) { return GEN_DupBlk(Main(hand), src, copy); }

int32_t SPS2SRCH_GetOSName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, char16_t* name, uint8_t /*flag*/) {
  if (!name) return status::kBadParameter;
  if (b && b->osInfo && b->osInfo->name && b->osInfo->size) {
    // `size` counts bytes and no capacity is passed in, so the caller must provide at least what
    // SPS2SRCH_SizeofName reports. A terminator arrives only if `size` includes it.
    std::memcpy(name, b->osInfo->name, b->osInfo->size);
  } else {
    name[0] = 0;
  }
  return 0;
}

int16_t SPS2SRCH_SizeofName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, uint8_t /*flag*/) {
  if (b && b->osInfo && b->osInfo->name && b->osInfo->size) return static_cast<int16_t>(b->osInfo->size);
  // Two bytes for the lone terminator that SPS2SRCH_GetOSName writes when the block has no name.
  return 2;
}

int16_t SPS2SRCH_SizeofOSName(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t flag) { return SPS2SRCH_SizeofName(hand, b, flag); }

int32_t SPS2SRCH_ModName(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, char16_t* name, int16_t* size) {
  // A request to set the name is accepted and ignored.
  if (set) return 0;
  const int32_t st = SPS2SRCH_GetOSName(hand, b, name, 0);
  // `size` is output only and is written after the name has been copied; its incoming value is not
  // read.
  if (st == 0 && size) *size = SPS2SRCH_SizeofOSName(hand, b, 0);
  return st;
}

int32_t SPS2SRCH_GetCdateDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, _DATE_TIME* date) {
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return kNoMain;
  return SlotOnly<&_FUNC_LIST::GetCdateDBLK>(n, status::kNotImplemented, b, date);
}

// Shared answer for date operations with a `set` argument. The caller's date is cleared for a set
// as well as a get, and only in its first two bytes.
int32_t SPS2SRCH_ClearOut(FSYS_HAND_STRUCT*, int32_t, DBLK*, _DATE_TIME* date) {
  if (date) std::memset(static_cast<void*>(date), 0, sizeof(uint16_t));
  return 0;
}

// Reports zero bytes of data and leaves the info buffer untouched.
int32_t SPS2SRCH_ClearOut(FSYS_HAND_STRUCT*, DBLK*, uint8_t*, int16_t* size) {
  if (size) *size = 0;
  return 0;
}

// Taken from the block itself, so it works without a nested handle.
uint64_t SPS2SRCH_GetDisplaySizeDBLK(FSYS_HAND_STRUCT*, DBLK* b) { return b ? b->objSize : 0; }

int32_t SPS2SRCH_GetObjTypeDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, OBJECT_TYPE* type) {
  return GEN_GetObjTypeDBLK(Main(hand), b, type);
}

// The same size for every block, null included.
int16_t SPS2SRCH_GetActualSizeDBLK(FSYS_HAND_STRUCT*, DBLK*) { return 128; }
