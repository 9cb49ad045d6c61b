/*
 * Presents a farm handle's objects by passing the work to the handles nested in its context. A
 * search filters the main handle's blocks by name and then restarts on the second handle, using
 * the pattern and attributes that find-first stored in the context. The context's secondPass mark
 * sends later find calls to the second handle until a change to the root directory clears it. A
 * change of directory can instead give the whole handle to another function table, which first
 * releases the farm context. Blocks are created through the main nested handle, with dates lent to
 * it as local time where needed.
 */
#include "farm/enumerate.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "farm/attach.h"
#include "farm/object_streams_session.h"
#include "farm/resource_dle.h"
#include "farm/restore_metadata.h"
#include "frame/registration.h"
#include "sqlclient/connect_password.h"

namespace {

constexpr const char* kSource = "src/farm/enumerate.cpp";
constexpr size_t kPatternChars = 1023;
constexpr size_t kNameChars = 260;
constexpr uint32_t kFlagsOpenOnly = 0x1;
constexpr uint32_t kFlagsItemLevel = 0x1002;
constexpr uint32_t kFlagRedirectTarget = 0x100;
constexpr uint32_t kRedirectKindDatabase = 5;
// Path sizes are in bytes and include the NUL, so an empty path, the root, has size 2 and anything
// larger names a directory.
constexpr uint16_t kRootPathBytes = 2;
// Seven characters and the NUL are 8 units, hence the 16 bytes passed with this name in
// CreateDblk.
constexpr const wchar* kSkipName = u"SKIP_ME";

const _FUNC_LIST* g_browse = nullptr;
const _FUNC_LIST* g_item_restore = nullptr;

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

FSYS_HAND_STRUCT* Main(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  return ctx ? ctx->mainNested : nullptr;
}
FSYS_HAND_STRUCT* Second(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  return ctx ? ctx->secondNested : nullptr;
}

wview DatabaseName(FSYS_HAND_STRUCT* hand) {
  // The view points into the private record's own text and is good only as long as that record. A
  // handle without an entry or record gives an empty view.
  const auto* p = hand->dle ? static_cast<const FarmDlePrivate*>(hand->dle->private_record) : nullptr;
  return p ? View(p->database_name) : wview();
}

// The name of the object to show: the database name's last part, or the
// target database of a redirected database restore.
wstr WantedName(FSYS_HAND_STRUCT* hand) {
  const wview db = DatabaseName(hand);
  // `SQL1\Sales` gives `Sales`; a name without a backslash is taken whole.
  const size_t bs = db.rfind(u'\\');
  wstr wanted(bs == wview::npos ? db : db.substr(bs + 1));
  const SPS_REDIRECT_INFO* r = hand->cfg && hand->cfg->spsRecord ? hand->cfg->spsRecord->redirect : nullptr;
  if (r && r->kind == kRedirectKindDatabase && (hand->flags & kFlagRedirectTarget)) {
    // The read stops after 260 units even if no NUL was found. An empty target leaves the entry's
    // own database name in force.
    const wview target(r->targetDbName, text::LengthBounded(r->targetDbName, 260));
    if (!target.empty()) wanted = wstr(target);
  }
  return wanted;
}

// The block's name through this handle's own name operation.
bool IsWanted(FSYS_HAND_STRUCT* hand, DBLK* b, const wstr& wanted) {
  // Blocks of other types do not match whatever their name, so the find functions release them.
  if (b->blkType != kBlkFile) return false;
  wchar name[kNameChars * 4] = {};  // room beyond the request: a name is never cut short
  // The farm handle itself is asked, not the nested one: its object first, else its table. If
  // neither can name the block, the zeroed buffer compares as an empty name.
  if (hand->handleObject) {
    hand->handleObject->ModName(hand, 0, b, name, nullptr);
  } else if (hand->table && hand->table->ModName) {
    hand->table->ModName(hand, 0, b, name, nullptr);
  }
  name[sizeof name / sizeof name[0] - 1] = 0;
  return text::EqualsI(View(name), wanted);
}

// The nested handle's table slot, even when it has a handle object.
template <auto Slot, typename R, typename... A>
R NestedSlot(FSYS_HAND_STRUCT* n, R empty, A... a) {
  // `empty` is the answer when the handle, its table or the slot is missing, so the caller decides
  // what absence means: no more objects for a find, not implemented for a change of directory.
  auto f = n && n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}
template <auto Slot, typename... A>
void NestedSlotVoidCall(FSYS_HAND_STRUCT* n, A... a) {
  auto f = n && n->table ? n->table->*Slot : nullptr;
  if (f) f(n, a...);
}

void Release(FSYS_HAND_STRUCT* nested, DBLK* b) { NestedSlotVoidCall<&_FUNC_LIST::ReleaseBlk>(nested, b); }

int32_t FindNext(FSYS_HAND_STRUCT* hand, DBLK* b);

int32_t FindFirst(FSYS_HAND_STRUCT* hand, DBLK* b, const wchar* pattern, uint16_t attributes) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (ctx) {
    ctx->findAttributes = attributes;
    // Only the stored copy is cut to 1023 units; the nested search below gets the caller's full
    // pattern.
    const wview p = View(pattern).substr(0, kPatternChars);
    std::fill(std::begin(ctx->findPattern), std::end(ctx->findPattern), 0);
    std::copy(p.begin(), p.end(), ctx->findPattern);
  }
  // An exact comparison, not a bit test: a handle with further flags beside this one is searched
  // as usual.
  if (hand->flags == kFlagsOpenOnly) return status::kNoMoreObjects;
  // FindNext also comes this way when it restarts the search on the second handle. It sets
  // secondPass beforehand, or this call would begin the main handle's search again.
  if (ctx && ctx->secondPass) {
    return NestedSlot<&_FUNC_LIST::FindFirstObj>(Second(hand), status::kNoMoreObjects, b, pattern, attributes);
  }
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return status::kNoNestedHandle;
  // The main search starts from the root wherever the nested handle stood. The result is not
  // looked at, so a nested table without this operation can still be searched.
  NestedSlot<&_FUNC_LIST::ChangeDir>(n, status::kNotImplemented, static_cast<const char16_t*>(u""), kRootPathBytes);
  const int32_t st = NestedSlot<&_FUNC_LIST::FindFirstObj>(n, status::kNoMoreObjects, b, pattern, attributes);
  if (st != 0) return st;
  const wview db = DatabaseName(hand);
  // True for an empty name and for one that ends in a backslash, such as `SQL1\`, where nothing
  // follows position 4.
  if (db.substr(db.rfind(u'\\') == wview::npos ? 0 : db.rfind(u'\\') + 1).empty()) {
    return 0;  // nothing to filter by: the first object, whatever a redirect says
  }
  const wstr wanted = WantedName(hand);
  if (IsWanted(hand, b, wanted)) return 0;
  // The rejected block goes back to the handle that filled it before FindNext fills the same `b`
  // again.
  Release(n, b);
  return FindNext(hand, b);
}

int32_t FindNext(FSYS_HAND_STRUCT* hand, DBLK* b) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (ctx && ctx->secondPass) {
    return NestedSlot<&_FUNC_LIST::FindNextObj>(Second(hand), status::kNoMoreObjects, b);
  }
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return status::kNoMoreObjects;
  // FindFirst has already shown the one object of an entry without a database name, so the loop
  // below only releases what is left.
  const bool unnamed = DatabaseName(hand).empty();
  const wstr wanted = WantedName(hand);
  int32_t st = 0;
  for (;;) {
    st = NestedSlot<&_FUNC_LIST::FindNextObj>(n, status::kNoMoreObjects, b);
    // Any status but 0 ends the main search. It reaches the caller only when there is no second
    // handle to go on with.
    if (st != 0) break;
    if (!unnamed && IsWanted(hand, b, wanted)) return 0;
    // Every block passed over goes back to the nested file system, also
    // when the entry names no database.
    Release(n, b);
  }
  FSYS_HAND_STRUCT* second = Second(hand);
  if (!second) return st;
  // The second handle came out of the context, so `ctx` cannot be null from here on. The main
  // search is closed now because later find calls no longer go to it.
  ctx->secondPass = 1;
  FS_FindObjClose(n, b);
  NestedObjOrSlot<&FsHandleObject::ChangeDir, &_FUNC_LIST::ChangeDir>(second, status::kNotImplemented,
                                                                      static_cast<const char16_t*>(u""),
                                                                      kRootPathBytes);
  // FindFirst clears ctx->findPattern before copying its argument into it. Passing the member
  // itself would wipe the pattern before it was read, so it gets a separate copy.
  const wstr pattern(ctx->findPattern);
  return FindFirst(hand, b, pattern.c_str(), ctx->findAttributes);
}

int32_t ChangeDir(FSYS_HAND_STRUCT* hand, const wchar* path, uint16_t size) {
  // Either bit of kFlagsItemLevel is enough, together with an IPC kind of 2 or more.
  if ((hand->flags & kFlagsItemLevel) && hand->ipc && hand->ipc->kind > 1) {
    hand->opWord = 0;
    const bool browse = (hand->dle && hand->dle->staging_location) || (hand->snapshot && hand->ipc->kind == 2);
    const _FUNC_LIST* target = browse ? (g_browse ? g_browse : frame::GetSps2GrbTable())
                                      : (g_item_restore ? g_item_restore : frame::GetSpsV2bTable());
    uint32_t drives[26] = {};
    if (Sps2HandleContext* ctx = Sps2Context(hand)) {
      // The letters live in the context that the detach below releases, and the restore metadata
      // needs them at the end, so they are copied first. Without a context they stay zero and
      // nothing is detached.
      std::copy(std::begin(ctx->driveLetters), std::end(ctx->driveLetters), drives);
      // The farm's context, sessions and nested handles go before the
      // receiving file system puts its own context on the handle.
      SPS2_DetachDLE(hand, nullptr, nullptr);
    }
    wstr password;
    if (hand->cfg && hand->cfg->storedPassword[0]) {
      const int32_t d = sqlclient::DecipherStoredPassword(hand->cfg->storedPassword, &password);
      // Not fatal: the attach is still tried, and its status decides.
      if (d != 0) QD_Zprintf_2(kSource, 0, "the stored password cannot be deciphered: %08x", static_cast<uint32_t>(d));
    }
    int32_t st = FS_ReattachDLE(hand, target, hand->dle, hand->cfg ? hand->cfg->logonAccount : nullptr,
                                password.c_str());
    // The plain text is needed for the attach alone and is wiped before the directory change.
    sqlclient::WipeSecret(password);
    if (st >= 0) {
      // The object and table are read from the handle again because the attach may have replaced
      // them; the path is then applied by whatever now serves the handle.
      if (hand->handleObject) {
        st = hand->handleObject->ChangeDir(hand, path, size);
      } else {
        st = hand->table && hand->table->ChangeDir ? hand->table->ChangeDir(hand, path, size)
                                                   : status::kNotImplemented;
      }
    }
    // Runs even after a failed attach or directory change, and the answer remains the status of
    // those steps.
    SPS2_BuildRestoreMetadataWith(hand, drives);
    return st;
  }
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (size > kRootPathBytes) {
    FSYS_HAND_STRUCT* second = Second(hand);
    if (!second) {
      QD_Zprintf_2(kSource, 0, "spsv2 change dir called with non root path");
      return status::kNoHandle;
    }
    // A directory below the root belongs to the second handle alone. Setting secondPass makes the
    // next find start there and skip the main handle.
    ctx->secondDirectory = 1;
    ctx->secondPass = 1;
    return NestedObjOrSlot<&FsHandleObject::ChangeDir, &_FUNC_LIST::ChangeDir>(second, status::kNotImplemented,
                                                                               path, size);
  }
  FSYS_HAND_STRUCT* n = Main(hand);
  if (!n) return status::kNoNestedHandle;
  // Returning to the root undoes both marks, so the next search begins with the main handle again.
  ctx->secondDirectory = 0;
  ctx->secondPass = 0;
  return NestedObjOrSlot<&FsHandleObject::ChangeDir, &_FUNC_LIST::ChangeDir>(n, status::kNotImplemented, path, size);
}

uint16_t CreateDblk(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* record) {
  if (!record) return 1;
  FSYS_HAND_STRUCT* n = Main(hand);
  // These two route codes get a placeholder block made here, and the nested create operation is
  // not called.
  if (record->routeCode == 1 || record->routeCode == 2) {
    DBLK* b = record->dblk;
    if (!b) return static_cast<uint16_t>(status::kBadParameter16);
    // The name storage has to be released before the memset, which would erase the only pointer
    // this function has to it.
    if (b->osInfo) FS_ReleaseOSPathOrNameInDBLK(b->osInfo->hand, b);
    std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
    b->blkType = record->blkType;
    b->routeCode = record->routeCode;
    // The name record is kept by the nested handle, else by the farm handle.
    return static_cast<uint16_t>(FS_SetupOSPathOrNameInDBLK(n ? n : hand, b, kSkipName, 16, 0));
  }
  if (!n) return 1;
  return SPS2_FillDateFields(n, type, record);
}

}  // namespace

namespace farm::testing {
void SetItemLevelTables(const _FUNC_LIST* browse, const _FUNC_LIST* item_restore) {
  g_browse = browse;
  g_item_restore = item_restore;
}
}  // namespace farm::testing

int32_t SPS2_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* b, const char16_t* pattern, uint16_t attributes) {
  if (!hand || !b) return status::kBadParameter;
  try {
    return FindFirst(hand, b, pattern, attributes);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPS2_FindNextObj(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b) return status::kBadParameter;
  try {
    return FindNext(hand, b);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPS2_FindClose(FSYS_HAND_STRUCT* hand, DBLK* b) {
  FSYS_HAND_STRUCT* n = Main(hand);
  return n ? FS_FindObjClose(n, b) : 0;
}

int32_t SPS2_Op34(FSYS_HAND_STRUCT* hand, void* p, uint32_t a, uint32_t b) {
  return NestedObjOrSlot<&FsHandleObject::Op34, &_FUNC_LIST::Op34>(Main(hand), status::kNoMoreObjects, p, a, b);
}

int32_t SPS2_ChangeDir(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t size) {
  if (!hand) return status::kNoHandle;
  try {
    return ChangeDir(hand, path, size);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

void SPS2_GetInfoCode(FSYS_HAND_STRUCT* hand, uint16_t code, void* record) {
  NestedSlotVoidCall<&_FUNC_LIST::GetInfoCode>(Main(hand), code, record);
}

uint16_t SPS2_CreateDDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* record) {
  return SPS2_CreateDBLK(hand, kBlkDirectory, record);
}

uint16_t SPS2_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* record) {
  try {
    return CreateDblk(hand, type, record);
  } catch (const std::exception&) {
    return 1;
  }
}

uint16_t SPS2_FillDateFields(FSYS_HAND_STRUCT* nested, uint32_t type, _CREATE_DBLK* record) {
  if (!nested || !record) return 1;
  // Pointers to members let the loops below treat the six dates by index; `saved` and `local` use
  // the same order.
  _DATE_TIME* _CREATE_DBLK::*const fields[] = {&_CREATE_DBLK::createDate, &_CREATE_DBLK::modifyDate,
                                                &_CREATE_DBLK::accessDate, &_CREATE_DBLK::backupDate,
                                                &_CREATE_DBLK::extraDate1, &_CREATE_DBLK::extraDate2};
  const bool convert = (type == kBlkDirectory || type == kBlkFile) && nested->dle && nested->dle->local_date == 0;
  _DATE_TIME* saved[6] = {};
  _DATE_TIME local[6] = {};
  if (convert) {
    for (int k = 0; k < 6; ++k) {
      saved[k] = record->*fields[k];
      // Missing and invalid dates are passed on as they are, but their pointers are saved too, so
      // the loop that restores them needs no special case.
      if (saved[k] && saved[k]->date_valid != 0) {
        SPS2_UtcDateToLocal(saved[k], &local[k]);
        record->*fields[k] = &local[k];
      }
    }
  }
  const uint16_t answer =
      NestedObjOrSlot<&FsHandleObject::CreateDBLK, &_FUNC_LIST::CreateDBLK>(nested, static_cast<uint16_t>(1), type, record);
  if (convert) {
    // `local` lives on this function's stack. Without this step the record would keep pointers to
    // dates that are gone once the function returns.
    for (int k = 0; k < 6; ++k) record->*fields[k] = saved[k];
  }
  return answer;
}

void SPS2_UtcDateToLocal(const _DATE_TIME* in, _DATE_TIME* out) {
  if (!in || !out) return;
  if (in->date_valid == 0) {
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    return;
  }
  *out = *in;  // a date that cannot be converted stays as it is
  DateTime utc;
  uint64_t file_time = 0;
  if (!DateTimeConvert(*in, utc) || !DateTimeConvert(utc, file_time)) return;
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100-ns ticks since 1601
  // An earlier date would make the unsigned subtraction below wrap to a huge value, so it keeps
  // its UTC form.
  if (file_time < kUnixEpoch) return;
  // An hour after the epoch is 36000000000 ticks, which gives 3600 seconds; parts of a second are
  // dropped. In a zone one hour ahead of UTC the result reads 02:00.
  const time_t seconds = static_cast<time_t>((file_time - kUnixEpoch) / 10000000ull);
  tm t{};
  // The offset is the one in force at that date, so summer and winter dates can shift by different
  // amounts.
  if (!localtime_r(&seconds, &t)) return;
  const DateTime local(static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                       static_cast<uint16_t>(t.tm_mday), static_cast<uint16_t>(t.tm_hour),
                       static_cast<uint16_t>(t.tm_min), static_cast<uint16_t>(t.tm_sec));
  if (local.IsValid()) local.GetDateTime(out);
}
