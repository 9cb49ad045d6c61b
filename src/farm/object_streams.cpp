/*
 * Runs open, read, write, seek and close for the objects of a farm handle, adding the farm's own
 * streams to those of the nested object. Open makes one block for the object and its stream
 * context and opens the nested object behind it. A read works through the own streams first, the
 * header in one call and the data in later ones, then passes calls on; a write gathers each own
 * stream whole for the session and rebuilds the farm from the topology text. The context's
 * headerPending, length, offset and streamCounter carry the position between calls. streamCounter
 * counts finished own streams when reading but holds the last stream id when writing.
 */
#include "farm/object_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/engine/fsobject.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "farm/attach.h"
#include "farm/create_obj.h"
#include "farm/find_by_path.h"
#include "farm/forward.h"
#include "farm/object_streams_session.h"
#include "farm/resource_dle.h"
#include "farm/restore_metadata.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/odbcclient.h"

// The order matters at the end: BuildCatalogStream treats the last entry as the one that opens the
// configuration database and turns the gathered catalogue into a buffer, so an entry appended here
// takes over that role.
const wchar* const kCatalogStreamTables[18] = {
    u"Docs",       u"Lists",     u"WebParts",            u"Webs",       u"NavNodes",       u"UserData",
    u"UserInfo",   u"Sites",     u"DocVersions",         u"WebGroups",  u"SiteGroups",     u"SiteGroupMembership",
    u"PortalPerm", u"CatPath",   u"PortalPermInfo",      u"WebGroupMembership", u"CatDef", u"CatJoint"};

namespace {

constexpr const char* kSource = "src/farm/object_streams.cpp";

// Message numbers of the engine's catalogue.
constexpr uint32_t kMsgFirstServer = 16023;
constexpr uint32_t kMsgSsoUnavailable = 16024;
constexpr uint32_t kMsgSsoRestoreFailed = 16025;
constexpr uint32_t kMsgTeamSiteUnavailable = 16029;
constexpr uint32_t kMsgDocLibListUnavailable = 16030;
constexpr uint32_t kMsgRetriedAttach = 16044;
constexpr uint32_t kMsgNestedNoDatabase = 18099;   // the nested instance's message ...
constexpr uint32_t kMsgFarmNoDatabase = 16167;     // ... as the farm reports it
constexpr int32_t kFarmNoDatabaseCode = status::S(0xA0009430);

constexpr uint32_t kAttachAlready = 3057;  // the helper's "already attached": a success here
constexpr uint32_t kRedirectKindDatabase = 5;
constexpr uint32_t kOpKindPreparedTarget = 14;
// A longer path is cut to its first 1023 units, while the scan still steps over its full length to
// reach the next one.
constexpr size_t kMaxPathChars = 1023;     // one path of a metadata stream

// The pointers are borrowed and looked up anew for every call. Those after file can be null, so
// each entry tests the ones it needs before using them.
struct Obj {
  _FILE_HAND_STRUCT* file;
  SpsStreamContext* ctx;
  FSYS_HAND_STRUCT* hand;
  Sps2HandleContext* hctx;
  GENERIC_DLE* dle;
  const FarmDlePrivate* rec;
};

Obj Resolve(_FILE_HAND_STRUCT* file) {
  Obj o{file, StreamContextOf(file), file ? file->hand : nullptr, nullptr, nullptr, nullptr};
  o.hctx = Sps2Context(o.hand);
  o.dle = o.hand ? o.hand->dle : nullptr;
  o.rec = o.dle ? static_cast<const FarmDlePrivate*>(o.dle->private_record) : nullptr;
  return o;
}

// A null link at any step of the chain counts as not redirected. ConsumeOwnStream discards the
// farm's own streams when this answers true.
bool Redirected(FSYS_HAND_STRUCT* hand) {
  const SPS_JOB_INFO* job = hand && hand->cfg ? hand->cfg->spsRecord : nullptr;
  return job && job->redirect && job->redirect->kind == kRedirectKindDatabase;
}

const wchar* Text(const wchar* s) { return s ? s : u""; }

// The whole record is cleared first, so nothing from an earlier header stays in the fields not set
// here.
void SetHeader(STREAM_INFO* header, uint32_t id, uint64_t size) {
  std::memset(static_cast<void*>(header), 0, sizeof *header);
  header->id = id;
  header->size = size;
}

// Records a failure, applies the status rule and answers the recorder's answer.
int32_t Fail(FSYS_HAND_STRUCT* hand, int32_t st, uint32_t action, uint32_t msg, const wchar* txt) {
  // The recorder's answer, not st, goes to the status rule and back to the caller, because the
  // recorder may turn the status into another one.
  const int32_t a = FS_SetLastError(hand, st, action, msg, txt);
  SPS2_FilterForwardStatus(hand, a);
  return a;
}

// The buffer was allocated by the memento library and must go back through its own release
// function, unlike the helper buffer, which is freed with free. Both pointers are nulled, so
// SPS2_CloseObj can call this again at no cost.
void ReleaseCatalog(SpsStreamContext* c) {
  if (c->catalogBuffer) memento::FreeMemory(c->catalogBuffer);
  c->catalogBuffer = nullptr;
  delete c->catalog;
  c->catalog = nullptr;
}
void ReleaseHelperBuffer(SpsStreamContext* c) {
  std::free(c->helperBuffer);
  c->helperBuffer = nullptr;
}

// The object block: the spare block of the handle when free, else a new one.
_FILE_HAND_STRUCT* NewObjectBlock(FSYS_HAND_STRUCT* hand) {
  uint8_t* block = nullptr;
  // Both branches hand out a zeroed block: StreamContextOf the new object must start with no
  // buffers, no nested object and zero counters.
  if (hand->spareBlock && !hand->spareInUse) {
    block = static_cast<uint8_t*>(hand->spareBlock);
    hand->spareInUse = 1;
    std::memset(block, 0, kObjectBlockSize);
  } else {
    block = static_cast<uint8_t*>(std::calloc(1, kObjectBlockSize));
    if (!block) return nullptr;
  }
  auto* file = reinterpret_cast<_FILE_HAND_STRUCT*>(block);
  file->size = kObjectBlockSize;
  // The stream context lies directly behind the file record in the same allocation, so
  // kObjectBlockSize must cover both and one release ends both.
  file->objContext = block + sizeof(_FILE_HAND_STRUCT);
  return file;
}
void ReleaseObjectBlock(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT* file) {
  // The address tells where the block came from. The spare block belongs to the handle and is only
  // reset; freeing it would leave hand->spareBlock dangling for the next open.
  if (static_cast<void*>(file) == hand->spareBlock) {
    FS_ResetHand(file, kObjectBlockSize);
    // The spare block keeps pointing at its own context.
    file->objContext = reinterpret_cast<uint8_t*>(file) + sizeof(_FILE_HAND_STRUCT);
    hand->spareInUse = 0;
  } else {
    std::free(file);
  }
}

// ---- read ----------------------------------------------------------------------------------

int32_t BuildCatalogStream(const Obj& o, STREAM_INFO* header) {
  SpsStreamContext* c = o.ctx;
  c->catalog = new (std::nothrow) memento(nullptr);
  if (!c->catalog || c->catalog->OpenWrite(nullptr, 0, nullptr) != 0) {
    ReleaseCatalog(c);
    o.hand->opWord = 0;
    return status::kNoPrivateRecord;
  }
  QD_CFG* cfg = o.hand->cfg;
  const wchar* account = cfg ? cfg->logonAccount : u"";
  wstr password;
  if (cfg && cfg->storedPassword[0]) sqlclient::DecipherStoredPassword(cfg->storedPassword, &password);
  // The configuration database recorded in the entry (none: empty texts).
  const wchar* config_server = o.rec ? Text(o.rec->config_server) : u"";
  const wchar* config_db = o.rec ? Text(o.rec->config_database) : u"";

  int32_t st = status::kOk;
  // The loop ends at the first table that fails. Each table gets a client of its own, while the
  // memento in c->catalog gathers the results from one pass to the next.
  for (size_t i = 0; i < std::size(kCatalogStreamTables) && st == status::kOk; ++i) {
    const bool last = i + 1 == std::size(kCatalogStreamTables);
    auto client = std::make_unique<sqlclient::ODBCClient>();
    st = SPS2_PrepareDataStream(o.hand, header, c, client.get(), o.rec ? o.rec->sql_server : nullptr,
                                o.rec ? o.rec->database_name : nullptr, kCatalogStreamTables[i],
                                config_server, config_db, last, account, password.c_str());
  }
  // The deciphered password is wiped before the status is looked at, so the failure return and the
  // success return both come after it.
  sqlclient::WipeSecret(password);
  if (st != status::kOk) {
    o.hand->opWord = 0;
    return status::kNoPrivateRecord;
  }
  return status::kOk;
}

// Announces a new own stream of `size` bytes held in the helper buffer.
void Announce(SpsStreamContext* c, STREAM_INFO* header, uint32_t id, uint8_t* block, uint32_t size) {
  // The context takes over the block and frees it later, so no earlier helper buffer may still be
  // held here. A length other than 0 is what makes the next read deliver data.
  c->helperBuffer = block;
  c->length = size;
  c->offset = 0;
  SetHeader(header, id, size);
}

// The own stream due for the object now, when there is one: answers true
// with *answer set when the call ends here.
bool NextOwnStream(const Obj& o, uint32_t* size, STREAM_INFO* header, int32_t* answer) {
  // headerPending is cleared here and set again when a stream is finished, so headers and data
  // alternate. For a team database with a configuration database, counter 0 gives the catalogue, 1
  // the site data, 2 the counts, and at 3 nothing is due. After a false answer or a recorded
  // failure the flag stays 0, and the following reads go to the nested object.
  SpsStreamContext* c = o.ctx;
  c->headerPending = 0;
  *size = 0;
  *answer = status::kOk;
  const uint32_t type = o.dle->type;
  Sps2Session* session = o.hctx ? o.hctx->session.get() : nullptr;
  ObjectSessionRef items(session);

  if ((type == kDleContentDb || type == kDleTeamDb) && c->streamCounter == 0) {
    *answer = BuildCatalogStream(o, header);
    if (*answer == status::kOk && c->length == 0) {
      // An empty memento: nothing to deliver, the next stream follows.
      ReleaseCatalog(c);
      c->headerPending = 1;
      ++c->streamCounter;
    }
    return true;
  }
  if (type == kDleSsoDb && c->streamCounter == 0) {
    // The main session supplies the job server's name for the failure message, while the data
    // itself comes from the separate sign-on session.
    const wstr job_server = session ? session->JobServerName() : wstr();
    uint32_t bytes = 0;
    uint8_t* block = nullptr;
    Sps2Session* sso = o.hctx ? o.hctx->ssoSession.get() : nullptr;
    // Success without a block counts as a failure too. Whatever block a failed call left behind is
    // freed before the answer.
    if (!sso || sso->GetDatabaseInfo(&bytes, &block) != 0 || !block) {
      std::free(block);
      *answer = Fail(o.hand, status::kSsoBlockUnavailable, 2, kMsgSsoUnavailable, job_server.c_str());
      return true;
    }
    Announce(c, header, kStreamSso, block, bytes);
    return true;
  }
  if (type == kDleDocLibraryStore && items && c->streamCounter == 0) {
    wchar* list = nullptr;
    uint32_t bytes = 0;
    if (items->GetItemList(o.rec ? o.rec->sql_server : nullptr, &list, &bytes) != 0) {
      std::free(list);
      *answer = Fail(o.hand, status::kDocLibListUnavailable, 2, kMsgDocLibListUnavailable, nullptr);
      return true;
    }
    if (!list || !list[0]) {
      std::free(list);
      return false;  // nothing of its own: the nested streams follow
    }
    // The first text with its NUL, within what the helper handed out.
    const size_t units = bytes / sizeof(wchar);
    // One unit is held back so that the text plus its NUL stays inside the block. For example, 20
    // bytes are 10 units, at most 9 are searched, and a text of 5 characters is announced as 12
    // bytes.
    const size_t chars = text::LengthBounded(list, units ? units - 1 : 0);
    Announce(c, header, kStreamWorkspaces, reinterpret_cast<uint8_t*>(list),
             static_cast<uint32_t>((chars + 1) * sizeof(wchar)));
    return true;
  }
  // The catalogue has to be finished before these two, because it is what moves the counter to 1.
  // Without a configuration database name neither is produced and the nested streams follow the
  // catalogue.
  if (type == kDleTeamDb && items && !items->ConfigDatabaseName().empty() &&
      (c->streamCounter == 1 || c->streamCounter == 2)) {
    const wchar* site = o.rec ? o.rec->site : nullptr;
    uint32_t bytes = 0;
    uint8_t* block = nullptr;
    const bool site_block = c->streamCounter == 1;
    const uint32_t r = site_block ? items->GetItemData(site, &bytes, &block)
                                  : items->GetItemCounts(site, o.rec ? o.rec->sql_server : nullptr,
                                                         o.rec ? o.rec->database_name : nullptr, &bytes, &block);
    if (r != 0) {
      std::free(block);
      *answer = Fail(o.hand, status::kTeamSiteUnavailable, 2, kMsgTeamSiteUnavailable, nullptr);
      return true;
    }
    Announce(c, header, site_block ? kStreamTeamSite : kStreamTeamCounts, block, bytes);
    // With length 0 DeliverOwnStream is never reached for this stream, so the buffer release and
    // the step to the next counter, normally done there, happen here.
    if (bytes == 0) {
      // Announced and complete at once.
      ReleaseHelperBuffer(c);
      c->headerPending = 1;
      ++c->streamCounter;
    }
    return true;
  }
  return false;
}

// Delivers the next bytes of the pending own stream.
void DeliverOwnStream(SpsStreamContext* c, uint8_t* buffer, uint32_t* size) {
  const uint8_t* src = c->catalogBuffer ? c->catalogBuffer : c->helperBuffer;
  // A stream larger than the caller's buffer goes out in pieces. With 10,000 bytes and a buffer of
  // 4,096, three calls deliver 4,096, 4,096 and 1,808, and the third one finishes the stream.
  const uint32_t n = std::min(c->length - c->offset, *size);
  if (n && src && buffer) std::memcpy(buffer, src + c->offset, n);
  c->offset += n;
  *size = n;
  if (c->offset < c->length) return;
  // Length 0 tells ReadObj that no own stream is under way. The offset keeps its final value until
  // the next Announce or catalogue resets it.
  c->length = 0;
  if (c->catalogBuffer || c->catalog)
    ReleaseCatalog(c);
  else
    ReleaseHelperBuffer(c);
  // The next read looks for a following own stream under the raised counter.
  c->headerPending = 1;
  ++c->streamCounter;
}

// The paths of a metadata stream's data: drives marked, mapped paths reported.
void ScanMetadata(const Obj& o, const uint8_t* data, uint32_t bytes) {
  // The data is a run of NUL-terminated paths ended by an empty one or by the end of the data. A
  // trailing odd byte is ignored, since only whole units are counted.
  std::vector<wstr> mapped;
  const size_t units = bytes / sizeof(wchar);
  size_t at = 0;
  while (at < units) {
    wstr path;
    // Units are read bytewise: the engine's buffer has no alignment promise.
    auto unit = [&](size_t i) {
      wchar u;
      std::memcpy(&u, data + i * sizeof(wchar), sizeof u);
      return u;
    };
    // Stopping at an empty path also guarantees that path[0] below exists.
    if (unit(at) == 0) break;
    size_t end = at;
    while (end < units && unit(end) != 0) ++end;
    for (size_t i = at; i < end && path.size() < kMaxPathChars; ++i) path.push_back(unit(i));
    at = end + 1;

    const wchar first = path[0];
    if (o.hctx) {
      // Upper and lower case mark the same entry: a path starting with C or c sets
      // driveLetters[2]. A path starting with a backslash marks none.
      if (first >= u'A' && first <= u'Z') o.hctx->driveLetters[first - u'A'] = 1;
      if (first >= u'a' && first <= u'z') o.hctx->driveLetters[first - u'a'] = 1;
    }
    wchar remapped[kFsMaxPathChars] = {};
    uint32_t changed = 0;
    // A path that cannot be remapped is still reported, in the form in which it was found.
    if (FS_ReMapPath(o.hand, path.c_str(), remapped, &changed) == 0)
      mapped.emplace_back(remapped);
    else
      mapped.push_back(path);
  }
  if (o.hand->ipc)
    FS_AddDbToIPC(o.hand->ipc, Text(o.dle->name), o.rec ? Text(o.rec->database_name) : u"", u"", u"", mapped);
}

int32_t ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed, STREAM_INFO* header) {
  if (!file || !size || !header) return status::kBadParameter;
  uint32_t needed_local = 0;
  if (!needed) needed = &needed_local;
  *needed = 1;
  SetHeader(header, 0, 0);
  Obj o = Resolve(file);
  if (!o.ctx || !o.hand || !o.dle) return status::kBadParameter;
  SpsStreamContext* c = o.ctx;

  // A volume object with a topology text delivers that first. Offset 0 lets the first call in, and
  // busy keeps the later ones here until the last byte. Afterwards busy is 0 and the offset stays
  // at the text's size, so reads fall through to the nested object.
  if (o.rec && o.rec->topology && file->dblk && file->dblk->blkType == kBlkVolume && (c->busy || c->offset == 0))
    return SPS2_ReadTopologyStream(file, buffer, size, needed, header);
  if (!c->nested) {
    *size = 0;
    return status::kNoNestedObject;
  }
  o.hand->transferState = c->nested->transferState;

  if (c->headerPending) {
    // NextOwnStream sets *size to 0 even when nothing is due, so the buffer size is kept for the
    // nested read that then follows in this same call.
    const uint32_t room = *size;
    int32_t answer = 0;
    if (NextOwnStream(o, size, header, &answer)) return answer;
    *size = room;  // no own stream: the nested streams follow in this call
  }
  // The header of this stream went out in an earlier call, so header->id stays 0 here, which marks
  // the bytes as continued data.
  if (c->length != 0) {
    DeliverOwnStream(c, buffer, size);
    return status::kOk;
  }

  // ScanMetadata needs the metadata in one piece. If the buffer is too small, the nested object is
  // not called and nothing is consumed; the caller learns the size to come back with.
  if (c->metadataLength && *size < c->metadataLength) {
    *needed = c->metadataLength;
    *size = 0;
    return status::kOk;
  }
  const int32_t st = FS_ReadObj(c->nested, buffer, size, needed, header);
  // Only the announced length is kept here, capped to 32 bits. The paths arrive with a later read
  // whose header id is 0.
  if (header->id == kStreamMetaStart || header->id == kStreamMetaEnd) {
    c->metadataLength = static_cast<uint32_t>(std::min<uint64_t>(header->size, UINT32_MAX));
  } else if (header->id == 0 && c->metadataLength && *size > 0) {
    // The scan is limited to the bytes really delivered as well as to the announced length.
    // Clearing the length afterwards keeps later data of the object from being read as paths.
    ScanMetadata(o, buffer, std::min(c->metadataLength, *size));
    c->metadataLength = 0;
  }
  SPS2_FilterForwardStatus(o.hand, st);
  return st;
}

// ---- write ---------------------------------------------------------------------------------

bool IsOwnRestoreStream(uint32_t id) {
  return id == kStreamSso || id == kStreamWorkspaces || id == kStreamTeamSite || id == kStreamTeamCounts;
}

// Hands a whole own stream to its consumer.
int32_t ConsumeOwnStream(const Obj& o, const uint8_t* data, uint32_t length) {
  SpsStreamContext* c = o.ctx;
  Sps2Session* session = o.hctx->session.get();
  ObjectSessionRef items(session);
  // In these cases the sign-on, workspace and team data has no place to go. It is swallowed with a
  // success answer, so the restore of the database itself goes on.
  const bool drop = o.hctx->topologyLess || !session || Redirected(o.hand);
  const uint32_t id = c->streamCounter;
  const wchar* server = o.rec ? o.rec->sql_server : nullptr;
  const wchar* site = o.rec ? o.rec->site : nullptr;
  const wchar* database = o.rec ? o.rec->database_name : nullptr;

  if (id == kStreamSso) {
    const wstr job_server = session ? session->JobServerName() : wstr();
    ObjectSessionRef sso(o.hctx->ssoSession.get());
    if (drop || !o.hctx->ssoSession) {
      c->length = 0;
      return status::kOk;
    }
    if (!sso || sso->QueueItemA(server, database, length, data) != 0)
      return Fail(o.hand, status::kSsoRestoreFailed, 2, kMsgSsoRestoreFailed, job_server.c_str());
    c->length = 0;
    return status::kOk;
  }
  if (drop) {
    c->length = 0;
    return status::kOk;
  }
  // The failure value stands when the session offers no item requests, so data that no call
  // accepted is never reported as restored.
  uint32_t r = 1;
  if (items) {
    if (id == kStreamTeamCounts) {
      r = items->QueueItemEntry(site, server, database, length, data);
    } else if (id == kStreamWorkspaces) {
      r = items->QueueItemList(server, reinterpret_cast<const wchar*>(data), length);
    } else {
      r = items->QueueItemB(site, length, data);
    }
  }
  if (r != 0) {
    o.hand->opWord = 0;
    return status::kNoPrivateRecord;
  }
  c->length = 0;
  return status::kOk;
}

int32_t WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed, STREAM_INFO* header) {
  if (!file || !size) return status::kBadParameter;
  uint32_t needed_local = 0;
  if (!needed) needed = &needed_local;
  Obj o = Resolve(file);
  if (!o.ctx || !o.hand || !o.hctx) return status::kBadParameter;
  SpsStreamContext* c = o.ctx;
  const uint32_t id = header ? header->id : 0;

  // The catalogue is written on backup only; on restore the caller is told to pass over the
  // stream.
  if (id == kStreamCatalog) return status::kSkipStream;
  // The data calls of the topology stream carry id 0, so busy is what keeps them coming here after
  // the header call.
  if (file->dblk && file->dblk->blkType == kBlkVolume && (c->busy || id == kStreamTopology))
    return SPS2_WriteTopologyStream(file, buffer, size, needed, header);
  if (!c->nested) return status::kNoNestedObject;
  o.hand->transferState = c->nested->transferState;

  if (id == 0 && c->length != 0 && IsOwnRestoreStream(c->streamCounter)) {
    // The session calls take one complete block, so a partial buffer is not accepted. With 5,000
    // bytes announced and 4,096 offered, the answer is size 0 and needed 5,000, and nothing is
    // consumed.
    if (*size < c->length) {
      *needed = c->length;
      *size = 0;
      return status::kOk;
    }
    const uint32_t taken = c->length;
    const int32_t st = ConsumeOwnStream(o, buffer, taken);
    *size = st == status::kOk ? taken : 0;
    return st;
  }
  // Ids of nested streams are remembered as well, so that data following them is not taken for one
  // of the farm's own streams.
  if (id != 0) c->streamCounter = id;
  if (IsOwnRestoreStream(id)) {
    if (header->size > kMaxOwnStreamBytes) {
      // A damaged header: the engine is not asked for such a buffer.
      QD_Zprintf_2(kSource, 0, "Own stream header claims %llu bytes; refused",
                   static_cast<unsigned long long>(header->size));
      o.hand->opWord = 0;
      return status::kNoPrivateRecord;
    }
    // The header call takes no data; needed tells the caller how large the buffer must be for the
    // single data call that follows.
    c->length = static_cast<uint32_t>(header->size);
    *needed = c->length;
    *size = 0;
    return status::kOk;
  }
  return FS_WriteObj(c->nested, buffer, size, needed, header);
}

// The restored topology text is complete: the farm tree is rebuilt and the
// resource attached.
int32_t FinishTopology(const Obj& o) {
  Sps2HandleContext* h = o.hctx;
  const uint32_t units = o.ctx->length / sizeof(wchar);
  int32_t st = status::kOk;
  if (units == 0 || std::char_traits<wchar>::find(h->restoredTopology, units, u'\0') == nullptr) {
    // The text must end with its NUL within the stream.
    QD_Zprintf_2(kSource, 0, "Restored topology does not end within its stream; refused");
    st = status::kFarmUpdateFailed;
  } else {
    // This is read before the topology is restored, so the attach below depends on what the handle
    // had on entry and not on anything the restore call may change.
    const bool had_nested = h->mainNested != nullptr;
    st = SPS2_RestoreTopology(o.hand, h->restoredTopology);
    if (st == status::kOk && !had_nested) {
      const QD_CFG* cfg = o.hand->cfg;
      // For this kind of operation the topology is restored but the resource is not attached here.
      const bool prepared = cfg && cfg->jobRecord && cfg->jobRecord->opKind == kOpKindPreparedTarget;
      if (!prepared) {
        st = SPS2_AttachFarmResource(o.hand, nullptr, nullptr);
        if (static_cast<uint32_t>(st) == kAttachAlready) st = status::kOk;
      }
    }
  }
  if (st == status::kOk) return st;
  SPS2_FilterForwardStatus(o.hand, st);
  // The status rule has already seen the original status. The caller gets kFarmUpdateFailed for
  // every failure except the one that points to the handle's recorded error, which must pass
  // unchanged for that record to be used.
  return st == status::kLastErrorExtensible ? st : status::kFarmUpdateFailed;
}

}  // namespace

// ---- the slots -------------------------------------------------------------------------------

namespace {
// A block without a name carries nothing to check.
bool RestoredNameIsPlain(const DBLK* block) {
  const wchar* name = block->osInfo ? block->osInfo->name : nullptr;
  return !name || pdi::IsPlainStreamName(text::FromPtr(name));
}
}  // namespace

int32_t SPS2_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* block, uint32_t mode) {
  try {
    if (out) *out = nullptr;
    if (!hand || !out || !block) return status::kBadParameter;
    Sps2HandleContext* ctx = Sps2Context(hand);
    if (!ctx) return status::kNoHandle;
    // These routes bypass the farm's own object block: the caller's out pointer goes straight to
    // the second handle's open operation.
    if (block->routeCode == 1 || block->routeCode == 2) {
      if (!ctx->secondNested) return status::kNoHandle;
      return NestedObjOrSlot<&FsHandleObject::OpenObj, &_FUNC_LIST::OpenObj>(ctx->secondNested,
                                                                          status::kNotImplemented, out, block, mode);
    }
    const bool volume = block->blkType == kBlkVolume;
    // A failed farm lock bars every object except the volume, which can still be opened.
    if (!volume && ctx->lockFailed) return Fail(hand, status::kFarmLockFailed, 1, kMsgLockFailed, nullptr);
    // A restored object's name comes from the backup: it reaches the nested
    // instance only as one plain name (no separator, "." or "..", drive or
    // stream suffix), whatever the instance would make of it.
    if (!volume && mode != 0 && !RestoredNameIsPlain(block)) {
      QD_Zprintf_2(kSource, 0, "Restored object name is not one plain name; refused");
      SPS2_FilterForwardStatus(hand, status::kBadParameter);
      return status::kBadParameter;
    }

    _FILE_HAND_STRUCT* file = NewObjectBlock(hand);
    if (!file) {
      SPS2_FilterForwardStatus(hand, status::kOutOfMemory);
      return status::kOutOfMemory;
    }
    SpsStreamContext* c = StreamContextOf(file);
    file->hand = hand;
    file->openMode = static_cast<uint16_t>(mode);
    file->dblk = block;
    // This makes the first read look for an own stream before it turns to the nested object.
    c->headerPending = 1;

    int32_t st = status::kOk;
    // Without a nested handle the open still succeeds with an empty c->nested. A volume can then
    // take its topology stream, while reads and writes of other data answer kNoNestedObject.
    if (ctx->mainNested) {
      FSYS_HAND_STRUCT* nested = ctx->mainNested;
      st = NestedObjOrSlot<&FsHandleObject::OpenObj, &_FUNC_LIST::OpenObj>(nested, status::kNotImplemented,
                                                                          &c->nested, block, mode);
      if (st == status::kLastErrorExtensible) {
        // The message is rewritten in the nested handle's own error record, so whoever reads it
        // there finds the farm's number and code. The object block is kept in this case and handed
        // to the caller.
        if (nested->lastError.msgNumber == kMsgNestedNoDatabase) {
          nested->lastError.msgNumber = kMsgFarmNoDatabase;
          nested->lastError.status = kFarmNoDatabaseCode;
        }
      } else if (st < 0) {
        // After any other negative status the block goes back and *out stays null, so the caller
        // has nothing to close.
        ReleaseObjectBlock(hand, file);
        file = nullptr;
      }
    }
    if (file) *out = file;

    ObjectSessionRef items(ctx->session.get());
    // The notice naming the first server is recorded once per handle, with the first successful
    // open of an object that is not the volume. The recorder's answer then replaces the open's
    // status.
    if (items && !volume && st == status::kOk && !ctx->serverNotice) {
      std::optional<wstr> server;
      items->GetFirstServer(&server);
      st = FS_SetLastError(hand, 0, 0, kMsgFirstServer, server ? server->c_str() : nullptr);
      ctx->serverNotice = 1;
    }
    if (ctx->retriedAttach && (st == status::kOk || st == status::kNotOpenedHere) && !volume) {
      // The flag is cleared only when the notice is really recorded. If the server notice above
      // left a status other than the two accepted ones, this notice waits for a later open.
      ctx->retriedAttach = 0;
      st = FS_SetLastError(hand, 0, 0, kMsgRetriedAttach, hand->dle ? hand->dle->name : nullptr);
    }
    SPS2_FilterForwardStatus(hand, st);
    return st;
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPS2_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                     STREAM_INFO* header) {
  try {
    // Strings and vectors used below can throw when memory runs out. The slot turns that into a
    // status and reports 0 bytes, so no exception reaches the engine.
    return ReadObj(file, buffer, size, needed, header);
  } catch (const std::exception&) {
    if (size) *size = 0;
    return status::kOutOfMemory;
  }
}

int32_t SPS2_WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                      STREAM_INFO* header) {
  try {
    return WriteObj(file, buffer, size, needed, header);
  } catch (const std::exception&) {
    if (size) *size = 0;
    return status::kOutOfMemory;
  }
}

int32_t SPS2_SeekObj(_FILE_HAND_STRUCT* file, uint32_t* position) {
  SpsStreamContext* c = StreamContextOf(file);
  if (!c || !file->hand) return status::kBadParameter;
  // Only the nested object is positioned; the place within the farm's own streams does not change.
  if (c->nested) return FS_SeekObj(c->nested, position);
  file->hand->opWord = 0;
  return status::kNoNestedObject;
}

int32_t SPS2_CloseObj(_FILE_HAND_STRUCT* file, void** out1, void** out2) {
  if (!file) return status::kOk;
  SpsStreamContext* c = StreamContextOf(file);
  FSYS_HAND_STRUCT* hand = file->hand;
  int32_t st = status::kOk;
  if (c) {
    // An object may be closed in the middle of a stream, so both kinds of buffer are released here
    // whatever the counters say.
    ReleaseCatalog(c);
    ReleaseHelperBuffer(c);
    if (c->nested) {
      // The nested object must be closed before the block is released, because its pointer lives
      // in the context inside that block. The block is released even when this close fails.
      st = FS_CloseObj(c->nested, out1, out2);
      c->nested = nullptr;
      SPS2_FilterForwardStatus(hand, st);
    }
  }
  if (hand)
    ReleaseObjectBlock(hand, file);
  else
    std::free(file);
  return st;
}

int32_t SPS2_ReadTopologyStream(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* /*needed*/,
                                STREAM_INFO* header) {
  Obj o = Resolve(file);
  if (!o.ctx || !o.rec || !size || !header) return status::kOk;
  SpsStreamContext* c = o.ctx;
  // Once the first piece is out the offset is no longer 0, and this flag alone brings ReadObj back
  // here for the rest.
  c->busy = 1;
  const size_t chars = text::Length(o.rec->topology);
  // The NUL is part of the stream, and FinishTopology insists on finding it at restore. A text of
  // 99 characters gives 200 bytes.
  const uint64_t total = (chars + 1) * sizeof(wchar);
  if (c->headerPending) {
    SetHeader(header, kStreamTopology, total);
    *size = 0;
    c->headerPending = 0;
    return status::kOk;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(total - c->offset, *size));
  if (n && buffer) std::memcpy(buffer, reinterpret_cast<const uint8_t*>(o.rec->topology) + c->offset, n);
  c->offset += n;
  *size = n;
  if (c->offset >= total) {
    c->busy = 0;
    // The restore metadata is built once, after the last piece of the topology has been copied
    // out.
    if (o.hctx) SPS2_BuildRestoreMetadata(o.hand);
  }
  return status::kOk;
}

int32_t SPS2_WriteTopologyStream(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* /*needed*/,
                                 STREAM_INFO* header) {
  try {
    Obj o = Resolve(file);
    if (!o.ctx || !o.hctx || !size) return status::kBadParameter;
    SpsStreamContext* c = o.ctx;
    if (header && header->id == kStreamTopology) {
      // Bounded before anything is allocated: the size comes from the backup.
      if (header->size > kMaxTopologyStreamBytes || header->size < sizeof(wchar) || header->size % sizeof(wchar)) {
        QD_Zprintf_2(kSource, 0, "Topology stream header claims %llu bytes; refused",
                     static_cast<unsigned long long>(header->size));
        SPS2_FilterForwardStatus(o.hand, status::kFarmUpdateFailed);
        return status::kFarmUpdateFailed;
      }
      auto* text = static_cast<wchar*>(std::calloc(1, static_cast<size_t>(header->size)));
      if (!text) {
        SPS2_FilterForwardStatus(o.hand, status::kOutOfMemory);
        return status::kOutOfMemory;
      }
      // The earlier text is freed only after the new block exists, so a failed allocation leaves
      // the context with a valid pointer.
      std::free(o.hctx->restoredTopology);
      o.hctx->restoredTopology = text;
      c->offset = 0;
      c->length = static_cast<uint32_t>(header->size);
      c->busy = 1;
      *size = 0;
      return status::kOk;
    }
    // Data that arrives with no topology header before it is accepted without being stored.
    if (!c->busy || !o.hctx->restoredTopology) return status::kOk;
    // No more is taken than the header announced, which is also the size of the block; size tells
    // the caller how much was used.
    const uint32_t n = std::min(*size, c->length - c->offset);
    if (n && buffer) std::memcpy(reinterpret_cast<uint8_t*>(o.hctx->restoredTopology) + c->offset, buffer, n);
    *size = n;
    c->offset += n;
    if (c->offset < c->length) return status::kOk;
    // The stream is over whatever FinishTopology answers, so the data that follows goes to the
    // nested object.
    c->busy = 0;
    return FinishTopology(o);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPS2_PrepareDataStream(FSYS_HAND_STRUCT* hand, STREAM_INFO* header, SpsStreamContext* ctx,
                               sqlclient::ODBCClient* client, const wchar* server, const wchar* database,
                               const wchar* table, const wchar* config_server, const wchar* config_database,
                               bool last_table, const wchar* account, const wchar* password) {
  // Any failure discards the whole catalogue, including the tables already gathered, so an
  // incomplete one is never delivered.
  auto fail = [&] {
    ReleaseCatalog(ctx);
    return status::kNoPrivateRecord;
  };
  if (!ctx || !client || !ctx->catalog) return ctx ? fail() : status::kNoPrivateRecord;
  // The connect answers are not examined. LoadTableLayout gets the same server and login, and its
  // status decides whether the catalogue goes on.
  client->ConnectWithRetry('0', server, database, account, password);
  if (last_table) client->OpenConfigDatabase(config_server, config_database, database, account, password);
  if (client->LoadTableLayout(server, database, table, account, password) != status::kOk) return fail();
  // A copy of the table's catalogue also goes into the operation's shared record when there is
  // one. Its result does not affect the stream.
  if (hand && hand->ipc && hand->ipc->record) client->SaveCatalogToMemento(hand->ipc->record);
  if (client->SaveCatalogToMemento(ctx->catalog) != status::kOk) return fail();
  if (!last_table) return status::kOk;
  unsigned char* buffer = nullptr;
  uint64_t bytes = 0;
  // The context counts in 32 bits, so a catalogue beyond that range is released and treated as a
  // failure rather than cut short.
  if (ctx->catalog->GetAsBuffer(&buffer, &bytes) != status::kOk || bytes > UINT32_MAX) {
    if (buffer) memento::FreeMemory(buffer);
    return fail();
  }
  ctx->catalogBuffer = buffer;
  // With nothing to deliver, the length stays 0, by which NextOwnStream recognises an empty
  // catalogue and moves on to the next stream.
  if (bytes != 0) {
    ctx->length = static_cast<uint32_t>(bytes);
    ctx->offset = 0;
    if (header) SetHeader(header, kStreamCatalog, bytes);
  }
  return status::kOk;
}
