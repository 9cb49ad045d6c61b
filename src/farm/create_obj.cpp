/*
 * Decides whether a restored object may be created and, for a database file, passes the create on
 * to the nested file system. A volume block comes first, because the name kept from it on the
 * handle context later supplies the site address for the topology check and a text for the
 * messages. A file block then passes through the conflict checks, the farm update and the nested
 * create, in that order, and a refusal at one step keeps the later ones from running. The steps
 * share one CreateState built for the call, whose pointers are borrowed from the handle, the entry
 * and the job.
 */
#include "farm/create_obj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "farm/channel/farm_component.h"
#include "farm/forward.h"
#include "farm/handle_context.h"
#include "farm/object_streams_session.h"
#include "farm/resource_dle.h"

namespace {

constexpr const char* kSource = "src/farm/create_obj.cpp";
constexpr uint32_t kRedirectKindDatabase = 5;
// Counts UTF-16 units, not bytes: a name of up to 259 units fits beside its NUL.
constexpr size_t kNameChars = 260;       // a block name read back, with the NUL
constexpr size_t kVolumeUrlChars = 260;  // the site part of the restored volume name

bool Has(const wchar* s) { return s && s[0]; }
const wchar* Or(const wchar* s) { return s ? s : u""; }

// What a create consults: the handle's context, the entry's record and the
// job's redirected-restore record.
struct CreateState {
  FSYS_HAND_STRUCT* hand;
  Sps2HandleContext* ctx;
  GENERIC_DLE* dle;
  // Null when the entry has no private record; the accessors below then answer null instead of
  // reading through it.
  const FarmDlePrivate* rec;
  const SPS_JOB_INFO* job;
  const SPS_REDIRECT_INFO* redirect;  // null when the restore is not redirected
  Sps2ObjectSession* session;         // null without a session client

  // A redirect record of another kind does not count as redirected here, though its fields can
  // still be read through `redirect`, as TargetOrOwnDb and UpdateFarm do.
  bool Redirected() const { return redirect && redirect->kind == kRedirectKindDatabase; }
  const wchar* Site() const { return rec ? rec->site : nullptr; }
  const wchar* Server() const { return rec ? rec->sql_server : nullptr; }
  const wchar* VirtualServer() const { return rec ? rec->virtual_server : nullptr; }
  const wchar* DbName() const { return rec ? rec->database_name : nullptr; }
  // The target database name when the record names one, else the entry's.
  const wchar* TargetOrOwnDb() const {
    return redirect && redirect->targetDbName[0] ? redirect->targetDbName : Or(DbName());
  }
  // "HOST\INSTANCE" of the redirected-restore record (the instance part only
  // when one is given); empty without a record.
  wstr TargetHostInstance() const {
    // Host "SQL1" with instance "INST" gives "SQL1\INST"; with an empty instance it gives "SQL1"
    // and no backslash.
    if (!redirect) return wstr();
    wstr s = text::FromPtr(redirect->targetSqlHost);
    if (redirect->targetInstance[0]) s += u'\\' + text::FromPtr(redirect->targetInstance);
    return s;
  }
  const wchar* VolumeName() const { return ctx ? ctx->restoredVolumeName : nullptr; }
};

// Records a message and extends it with each text while the engine lets it;
// answers the last answer of the engine.
int32_t Report(FSYS_HAND_STRUCT* hand, int32_t st, uint32_t action, uint32_t msg, const wchar* first,
               std::initializer_list<const wchar*> more) {
  // The texts can only be appended after the message itself is recorded, and each append needs the
  // engine's previous answer to be kLastErrorExtensible; any other answer ends the list and is
  // returned.
  int32_t answer = FS_SetLastError(hand, st, action, msg, first);
  for (const wchar* t : more) {
    if (answer != status::kLastErrorExtensible) break;
    if (!t) continue;  // nothing to add for this part
    answer = FS_AddStringToLastError(hand, t);
  }
  return answer;
}

// Keeps the volume block's name as the restored volume name.
void KeepVolumeName(Sps2HandleContext* ctx, const DBLK* block) {
  const FS_OSNAME* os = block->osInfo;
  size_t chars = 0;
  // The block's size is in bytes, so it is halved to bound the scan; a name that fills its buffer
  // without a NUL is not read past its end.
  if (os && os->name) chars = text::LengthBounded(os->name, os->size / sizeof(wchar));
  // The extra zeroed unit terminates the copy, and a block without a name yields an empty text
  // rather than null. The context owns the buffer, which has to come from the C heap because it is
  // released with free.
  auto* copy = static_cast<wchar*>(std::calloc(chars + 1, sizeof(wchar)));
  if (!copy) return;  // the old name stays
  if (chars) std::memcpy(copy, os->name, chars * sizeof(wchar));
  std::free(ctx->restoredVolumeName);
  ctx->restoredVolumeName = copy;
}

int32_t NestedChangeDirToRoot(FSYS_HAND_STRUCT* nested) {
  return NestedObjOrSlot<&FsHandleObject::ChangeDir, &_FUNC_LIST::ChangeDir>(nested, status::kNotImplemented,
                                                                           static_cast<const char16_t*>(u""),
                                                                           uint16_t{2});
}

// Document library stores and index databases are not in this list, so they skip the conflict
// checks but can still reach UpdateFarm.
bool IsCheckedType(uint32_t t) {
  return t == kDleConfigDb || t == kDleContentDb || t == kDleUserProfileDb || t == kDleServicesDb ||
         t == kDleSsoDb || t == kDleTeamDb;
}

// The conflict checks. Answers true with *answer set when the create ends here.
bool CheckConflicts(const CreateState& s, int32_t* answer) {
  FarmComponentList& farm = s.session->Components();
  const bool r5 = s.Redirected();
  const wchar* wanted_db = r5 ? s.redirect->targetDbName : Or(s.DbName());
  wstr wanted_server = r5 ? s.TargetHostInstance() : text::FromPtr(s.Server());
  // Asks whether the farm already lists this database on this server under the entry's own virtual
  // server. For a redirected restore the server and name are those of the target.
  const bool found = farm.FindComponentSite(s.VirtualServer(), wanted_server.c_str(), wanted_db);
  const bool switch_set = s.job && s.job->existingDbSwitch;
  // The job's switch only turns off the search on the SQL Server side. A redirected restore whose
  // target the farm lists under this virtual server still counts as existing with the switch set,
  // and so ends in message 16130.
  const bool exists = (!switch_set && SPS2_FindChildByName(s.hand, wanted_db) == 1) || (r5 && found);

  if (!exists) {
    if (s.dle->type != kDleTeamDb) s.session->Request4(s.Site());
    // The lock is named by the entry's own server and database, even when the restore is
    // redirected elsewhere.
    s.session->RemoveLock(s.Server(), s.DbName());
    return false;
  }
  const wstr host = s.TargetHostInstance();
  // Reaching this with `found` false means the nested file system holds a database of the target
  // name that the farm does not list for this virtual server.
  if (r5 && !found) {
    *answer = Report(s.hand, status::kDatabaseConflict, 1, kMsgRedirectTargetUnknown, s.VolumeName(),
                     {host.c_str(), s.TargetOrOwnDb()});
    return true;
  }
  if (r5) {
    // Stays null if the lookup names no other site; Report then leaves that text out.
    const wchar* other = nullptr;
    farm.FindComponentOtherSite(s.VirtualServer(), s.Server(), wanted_db, &other);
    *answer = Report(s.hand, status::kDatabaseConflict, 1, kMsgDatabaseOfOtherSite, wanted_db,
                     {host.c_str(), other});
    return true;
  }
  // Restoring over the site's own database is allowed: if the farm lists the same server and name
  // under this virtual server, the create goes on although the database exists.
  if (farm.FindComponentSite(s.VirtualServer(), s.Server(), s.DbName())) return false;  // its own site
  const wchar* other = nullptr;
  const bool elsewhere = farm.FindComponentOtherSite(s.VirtualServer(), s.Server(), s.DbName(), &other);
  const uint32_t msg = elsewhere ? kMsgDatabaseOfOtherSite : kMsgDatabaseOfNoSite;
  // The last text follows the message: the other site for 16130, the restored volume name for
  // 16129.
  const wchar* second = msg == kMsgDatabaseOfOtherSite ? other : Or(s.VolumeName());
  *answer = Report(s.hand, status::kDatabaseConflict, 1, msg, s.TargetOrOwnDb(), {host.c_str(), second});
  return true;
}

// Tells the farm about the restored database. Answers true with *answer set
// when the create ends here.
bool UpdateFarm(const CreateState& s, int32_t* answer) {
  const uint32_t component = SPS2_DleTypeToComponentType(s.dle->type);
  if (Has(s.Site())) {
    wstr url;
    if (s.VolumeName()) {
      wview v(s.VolumeName());
      // Keeps the part before the first backslash, at most 260 units, and adds a slash:
      // "portal\db" becomes "portal/". Without a backslash, find answers npos, so the limit
      // decides and substr stops at the end of the text.
      url = wstr(v.substr(0, std::min(v.find(u'\\'), kVolumeUrlChars))) + u"/";
    }
    // A topology kept on the handle context takes precedence over the one in the entry's record.
    const wchar* topology = s.ctx->restoredTopology ? s.ctx->restoredTopology : (s.rec ? s.rec->topology : nullptr);
    const int32_t st = static_cast<int32_t>(s.session->CheckRestoreTopology(topology, url.c_str(), s.Site(), component));
    if (st != 0) {
      // These two statuses go back to the engine unchanged and without message 16026; other
      // failures are recorded with it, and the engine's answer to that becomes the result.
      if (st == status::kNoPrivateRecord || st == status::kPortalIdInUse) {
        SPS2_FilterForwardStatus(s.hand, st);
        *answer = st;
        return true;
      }
      const int32_t a = FS_SetLastError(s.hand, st, 2, kMsgTopologyRefused, nullptr);
      SPS2_FilterForwardStatus(s.hand, a);
      *answer = a;
      return true;
    }
  }
  // UpdateFarm is not called for a redirect of kind 5, so a record seen here is of another kind
  // that names a target farm server.
  if (s.redirect && s.redirect->targetFarmServer[0]) {
    const uint32_t t = s.dle->type;
    // A team database is announced only while the farm has no component for its site; the content,
    // profile and services kinds are announced regardless.
    const bool announce = (t == kDleContentDb || t == kDleUserProfileDb || t == kDleServicesDb) ||
                          (t == kDleTeamDb && !s.session->Components().FindComponent(s.Site()));
    if (announce) s.session->Request4(s.Site());
  }
  // The status of a failed update is not passed on; the caller gets kFarmUpdateFailed, and the
  // nested create does not run.
  if (s.session->UpdateComponent(s.Server(), s.Site(), s.VirtualServer(), s.DbName(), component, 0) != 0) {
    s.hand->opWord = 0;
    *answer = status::kFarmUpdateFailed;
    return true;
  }
  return false;
}

int32_t CreateObj(FSYS_HAND_STRUCT* hand, DBLK* block, void* engine_arg) {
  if (!hand || !block) return status::kBadParameter;
  Sps2HandleContext* ctx = Sps2Context(hand);
  GENERIC_DLE* dle = hand->dle;
  if (!ctx || !dle) return status::kNoHandle;
  const SPS_JOB_INFO* job = hand->cfg ? hand->cfg->spsRecord : nullptr;
  // Declared before the state that keeps its raw pointer, so it is destroyed after it.
  ObjectSessionRef session(ctx->session.get());
  CreateState s{hand,
                ctx,
                dle,
                static_cast<const FarmDlePrivate*>(dle->private_record),
                job,
                job ? job->redirect : nullptr,
                session.get()};
  const bool volume = block->blkType == kBlkVolume;

  if (volume) {
    KeepVolumeName(ctx, block);
  } else {
    // Tested before the lock, so these blocks answer kNotOpenedHere even when locking the farm
    // failed.
    if (block->routeCode == 1 || block->routeCode == 2) return status::kNotOpenedHere;
    if (ctx->lockFailed) {
      const int32_t a = FS_SetLastError(hand, status::kFarmLockFailed, 1, kMsgLockFailed, nullptr);
      SPS2_FilterForwardStatus(hand, a);
      return a;
    }
    if (dle->type == kDleUnknownPath) {
      hand->opWord = 0;
      QD_Zprintf_2(kSource, 0, "v2create couldn't identify the resource type from the VCB");
      return status::kNoHandle;
    }
  }
  // Must come before CheckConflicts, which reads the component list of this session.
  if (s.Redirected() && ctx->session) ctx->session->Connect(0);

  int32_t result = 0;
  if (block->blkType == kBlkFile && ctx->mainNested) {
    FSYS_HAND_STRUCT* nested = ctx->mainNested;
    int32_t answer = 0;
    // Without a session both farm steps are skipped and the nested create goes ahead by itself.
    if (s.session && IsCheckedType(dle->type) && CheckConflicts(s, &answer)) return answer;
    NestedChangeDirToRoot(nested);
    if (s.session && !ctx->topologyLess && !s.Redirected() && UpdateFarm(s, &answer)) return answer;

    const wchar* name = s.Redirected() && s.redirect->targetDbName[0] ? s.redirect->targetDbName : Or(s.DbName());
    wstr copy(name);
    // The size is in bytes and includes the NUL: "Docs" gives (4 + 1) * 2 = 10. It is capped at
    // 32767 because the parameter is a signed 16-bit value.
    int16_t bytes = static_cast<int16_t>(std::min<size_t>((copy.size() + 1) * sizeof(wchar), INT16_MAX));
    // The name has to be put into the block before the create below, which receives that same
    // block.
    NestedObjOrSlot<&FsHandleObject::ModName, &_FUNC_LIST::ModName>(nested, status::kNotImplemented, int32_t{1},
                                                                    block, copy.data(), &bytes);
    result = NestedObjOrSlot<&FsHandleObject::CreateObj, &_FUNC_LIST::CreateObj>(nested, status::kNotImplemented,
                                                                                block, engine_arg, uint32_t{0});
    // Only negative answers are failures; a positive one is kept and returned when the restore is
    // not redirected.
    if (result < 0) {
      SPS2_FilterForwardStatus(hand, result);
      return result;
    }
  }
  // Also reached by non-volume blocks that needed no nested create. The temporary host text lives
  // until the full expression ends, so its pointer stays valid throughout Report.
  if (s.Redirected() && !volume)
    return Report(hand, 0, 0, kMsgRedirectedCreated, s.VolumeName(), {s.TargetHostInstance().c_str(), s.TargetOrOwnDb()});
  return volume ? 0 : result;
}

}  // namespace

uint32_t SPS2_DleTypeToComponentType(uint32_t dle_type) {
  switch (dle_type) {
    case kDleDocLibraryStore: return kCompWebstore;
    case kDleConfigDb: return kCompConfigDb;
    // The content database is listed as the portal site itself, not as a database kind.
    case kDleContentDb: return kCompPortalSite;
    case kDleUserProfileDb: return kCompUserProfileDb;
    case kDleServicesDb: return kCompServicesDb;
    case kDleIndexDb: return kCompIndexDb;
    case kDleSsoDb: return kCompSsoDb;
    case kDleTeamDb: return kCompTeamDb;
    // Kinds without a counterpart give 0, which UpdateFarm passes on as the component type.
    default: return 0;
  }
}

int32_t SPS2_FindChildByName(FSYS_HAND_STRUCT* hand, const wchar* name) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  FSYS_HAND_STRUCT* nested = ctx ? ctx->mainNested : nullptr;
  if (!nested || !name) return 0;
  try {
    auto block = std::make_unique<DBLK>();
    NestedChangeDirToRoot(nested);
    int32_t found = 0;
    int32_t st = FS_FindFirstObj(nested, block.get(), u"*.*");
    while (st == 0) {
      wchar got[kNameChars] = {};
      // 260 units are 520 bytes; offering 518 keeps the last unit free for the NUL.
      int16_t size = static_cast<int16_t>(sizeof(got) - sizeof(wchar));
      SPS2_ModName(hand, 0, block.get(), got, &size);
      got[kNameChars - 1] = 0;
      // A nested file system that cannot tell the display size yields 0 here, so its files never
      // match and do not count as existing databases.
      const bool match = block->blkType == kBlkFile && text::EqualsI(got, name) &&
                         NestedObjOrSlot<&FsHandleObject::GetDisplaySizeDBLK, &_FUNC_LIST::GetDisplaySizeDBLK>(
                             nested, uint64_t{0}, block.get()) != 0;
      // Each block found is released before the next search step or the exit, after its name and
      // size have been read.
      NestedReleaseBlk(nested, block.get());
      if (match) {
        found = 1;
        break;
      }
      st = FS_FindNextObj(nested, block.get());
    }
    FS_FindObjClose(nested, block.get());
    return found;
  } catch (const std::exception&) {
    return 0;
  }
}

// The engine-facing entry: standard exceptions stop here, and whatever their kind they are
// answered as kOutOfMemory.
int32_t SPS2_CreateObj(FSYS_HAND_STRUCT* hand, DBLK* block, void* engine_arg, uint32_t /*unused*/) {
  try {
    return CreateObj(hand, block, engine_arg);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}
