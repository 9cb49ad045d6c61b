/*
 * Presents a search index database to the backup engine as two kinds of object: a volume block
 * that carries the farm topology text, and a file block whose bytes come from or go to the index
 * session. A backup opens a block, reads a header first and data afterwards, and closes; the end
 * of the topology stream also triggers the restore metadata. A restore depends on order: the
 * create call records the volume name, the written topology is rebuilt, and the database open then
 * uses both for its topology check before it starts the transfer. State that spans objects lives
 * in the handle's context, while progress within one object lives in the second half of its block.
 * The remaining code sizes the database through the registry and file system and forwards a few
 * slots to a nested handle.
 */
#include "farm/search/search_fs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "farm/attach.h"
#include "farm/find_by_path.h"
#include "farm/object_streams_session.h"
#include "farm/resource_dle.h"
#include "farm/restore_metadata.h"
#include "farm/sps_client.h"
#include "platform/clock.h"
#include "platform/findfile.h"
#include "platform/registry.h"

namespace {

constexpr const char* kSource = "src/farm/search/search_fs.cpp";
// Counted in characters. IndexSearchPath answers an empty string for a path this long or longer,
// and SumFileSizes takes that as nothing to count.
constexpr size_t kMaxSearchPath = 4096;
// Counted in bytes, as the registry call wants it; the receiving buffer holds half as many
// characters plus one for a terminator.
constexpr uint32_t kDataPathBytes = 1024;
constexpr size_t kSiteUrlChars = 260;
constexpr uint64_t kMaxTopologyBytes = 16u << 20;  // a saved topology larger than this is refused
constexpr const wchar* kPortalKey = u"Software\\microsoft\\sharepoint portal server";
constexpr const wchar* kDataPathValue = u"DataPath";
constexpr uint16_t kItemRestoreType = 32;
constexpr uint32_t kOpKindPreparedTarget = 14;
// Idle lasts until the stream header has passed, Running while bytes are still due, and Ended is
// final for the open object: reads then report no more data, and volume writes no longer reach the
// topology writer unless a new topology header arrives.
constexpr uint32_t kTopologyIdle = 0, kTopologyRunning = 1, kTopologyEnded = 2;

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

// Null when the handle, its entry or the private record is absent, so callers test one pointer
// instead of three.
FarmDlePrivate* Private(FSYS_HAND_STRUCT* hand) {
  return hand && hand->dle ? static_cast<FarmDlePrivate*>(hand->dle->private_record) : nullptr;
}

const wchar* ServerOf(FSYS_HAND_STRUCT* hand) { return hand && hand->dle ? hand->dle->server : nullptr; }

// Takes a pointer to member so that one null-checked lookup serves each text field of the private
// record.
const wchar* PrivateText(FSYS_HAND_STRUCT* hand, wchar* FarmDlePrivate::*field) {
  FarmDlePrivate* p = Private(hand);
  return p ? p->*field : nullptr;
}

SearchObjectContext* Context(_FILE_HAND_STRUCT* file) {
  return file ? static_cast<SearchObjectContext*>(file->objContext) : nullptr;
}

bool IsVolume(const DBLK* b) { return b && b->blkType == kBlkVolume; }
bool IsDatabaseFile(const DBLK* b) { return b && b->blkType == kBlkFile; }

// The result can be empty, with no context or no usable session, so callers test it before each
// use. It may own an adapter, so it has to stay alive as long as the operations called through it.
IndexSessionRef Session(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  return IndexSessionRef(ctx ? ctx->session.get() : nullptr);
}

// The index operations over a session client.
class SpsClientIndex final : public Sps2IndexSession {
 public:
  explicit SpsClientIndex(SpsClient& client) : c_(client) {}
  uint32_t CheckRestoreTopology(const wchar* saved, const wchar* site_url, const wchar* site, uint32_t type) override {
    return c_.CheckRestoreTopology(saved, site_url, site, type);
  }
  uint32_t GetFirstServer(std::optional<wstr>* server) override { return c_.GetFirstServer(server); }
  uint32_t BeginBackup(const wchar* server, const wchar* database) override {
    return c_.BeginBackup(server, database);
  }
  uint32_t BeginRestore(const wchar* server, const wchar* database) override {
    return c_.BeginRestore(server, database);
  }
  uint32_t ReadData(uint8_t* buffer, uint32_t* length) override { return c_.ReadData(buffer, length); }
  uint32_t WriteData(const uint8_t* buffer, uint32_t length) override { return c_.WriteData(buffer, length); }
  // Unlike WriteData above, this passes the `more` flag on, which tells the client whether further
  // bytes of the same stream will follow.
  uint32_t WriteDataPart(const uint8_t* buffer, uint32_t length, bool more) override {
    return c_.WriteData(buffer, length, more);
  }
  uint32_t SetTransferStatus(uint32_t status) override { return c_.SetTransferStatus(status); }
  uint32_t WaitForCompletion(const wchar* site, const wchar* server, const wchar* database) override {
    return c_.WaitForCompletion(site, server, database);
  }

 private:
  // Borrowed, not owned: the session whose client this is must outlive the adapter.
  SpsClient& c_;
};

// Bytes including the terminator, so a three-character name gives 8. The cap of 0xFFFE keeps a
// long name from wrapping around in 16 bits and stays even, a whole number of characters.
uint16_t ByteSize(wview s) { return static_cast<uint16_t>(std::min<size_t>((s.size() + 1) * 2, 0xFFFE)); }

int32_t SetupName(FSYS_HAND_STRUCT* hand, DBLK* dblk, const wchar* name) {
  const wview n = View(name);
  return FS_SetupOSPathOrNameInDBLK(hand, dblk, n.empty() ? u"" : name, ByteSize(n), 0);
}

// Gives an object block back: the handle's ready block is cleared and marked
// free, any other block is freed.
void GiveBack(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT* file) {
  if (!file) return;
  if (hand && file == hand->spareBlock) {
    std::memset(static_cast<void*>(file), 0, kObjectBlockSize);
    // The clearing above also wiped this pointer, so it is set again to the second half of the
    // block, the layout OpenObj uses too.
    file->objContext = reinterpret_cast<uint8_t*>(file) + kObjectBlockSize / 2;
    hand->spareInUse = 0;
  } else {
    std::free(file);
  }
}

// ---- the topology stream of the volume -------------------------------------------------

int32_t ReadTopology(_FILE_HAND_STRUCT* file, SearchObjectContext* c, uint8_t* buffer, uint32_t* size,
                     STREAM_INFO* header) {
  const wview topo = View(PrivateText(file->hand, &FarmDlePrivate::topology));
  // The terminator is part of the stream: a topology of 10 characters is announced as 22 bytes.
  const uint32_t total = static_cast<uint32_t>((topo.size() + 1) * 2);
  // The first call delivers only the header, with a size of 0 and no data. The length is fixed
  // here, and later calls count their offset against it.
  if (c->topologyState == kTopologyIdle) {
    std::memset(header, 0, sizeof *header);
    header->id = kTopologyStreamId;
    header->size = total;
    c->topologyState = kTopologyRunning;
    c->topologyOffset = 0;
    c->topologyLength = total;
    c->headerPending = 0;
    *size = 0;
    return 0;
  }
  // An id of 0 marks the call as carrying data rather than the start of a stream.
  header->id = 0;
  const uint32_t n = std::min(*size, c->topologyLength - c->topologyOffset);
  if (n > 0) {
    if (!buffer) return status::kBadParameter;
    // The copy has its terminator inside the string's own characters, so an offset that reaches
    // the last two bytes still reads valid data.
    wstr with_nul(topo);
    with_nul.push_back(0);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(with_nul.data()) + c->topologyOffset, n);
  }
  c->topologyOffset += n;
  *size = n;
  // The call that hands out the last bytes still answers 0; the end is reported by the next read.
  // The metadata is built at this point, once per pass over the topology, with the drives marked
  // in the handle's context.
  if (c->topologyOffset >= c->topologyLength) {
    c->topologyState = kTopologyEnded;
    Sps2HandleContext* ctx = Sps2Context(file->hand);
    SPS2_BuildRestoreMetadataWith(file->hand, ctx ? ctx->driveLetters : nullptr);
  }
  return 0;
}

int32_t WriteTopology(_FILE_HAND_STRUCT* file, SearchObjectContext* c, const uint8_t* buffer, uint32_t* size,
                      STREAM_INFO* header) {
  FSYS_HAND_STRUCT* hand = file->hand;
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (!ctx) return status::kNoHandle;
  if (header->id == kTopologyStreamId) {
    // The announced size comes from the stream and decides the allocation below, so it is bounded
    // before it is narrowed to 32 bits.
    if (header->size > kMaxTopologyBytes) {
      QD_Zprintf_2(kSource, 0, "saved topology of %llu bytes refused",
                   static_cast<unsigned long long>(header->size));
      return status::kNotInSavedTopology;
    }
    const uint32_t length = static_cast<uint32_t>(header->size);
    // The size is in bytes and calloc zeroes the rest, so the text is terminated even if the
    // stream lacks a terminator or has an odd length: 7 bytes get 3 + 2 = 5 characters, 10 bytes
    // of room.
    auto* text = static_cast<wchar*>(std::calloc(length / 2 + 2, sizeof(wchar)));
    if (!text) return status::kOutOfMemory;
    // The old text is released only after the new allocation succeeded, so a shortage of memory
    // leaves the context's earlier topology in place.
    std::free(ctx->restoredTopology);
    ctx->restoredTopology = text;
    c->topologyOffset = 0;
    c->topologyLength = length;
    c->topologyState = kTopologyRunning;
    // With nothing to follow, the stream ends at its header, and the topology restore below is not
    // run.
    if (length == 0) c->topologyState = kTopologyEnded;
    return 0;
  }
  // Data past the announced length is cut off here, which keeps the copy inside the allocation.
  // The caller learns from the size how much was taken: with 4 bytes left, a write of 10 reports
  // 4.
  const uint32_t n = std::min(*size, c->topologyLength - c->topologyOffset);
  if (n > 0) {
    if (!buffer || !ctx->restoredTopology) return status::kBadParameter;
    std::memcpy(reinterpret_cast<uint8_t*>(ctx->restoredTopology) + c->topologyOffset, buffer, n);
  }
  *size = n;
  c->topologyOffset += n;
  if (c->topologyOffset < c->topologyLength) return 0;
  c->topologyState = kTopologyEnded;
  // Sampled before the restore call, so the choice to attach rests on whether a nested handle
  // existed beforehand, whatever that call does to the context.
  const bool had_nested = ctx->mainNested != nullptr;
  int32_t st = SPS2_RestoreTopology(hand, ctx->restoredTopology);
  if (st == 0 && !had_nested) {
    const bool prepared = hand->cfg && hand->cfg->jobRecord && hand->cfg->jobRecord->opKind == kOpKindPreparedTarget;
    if (!prepared) {
      st = SPS2_AttachFarmResource(hand, nullptr, nullptr);
      // Finding no server to attach to does not fail the topology write; other attach failures go
      // through the mapping below.
      if (st == static_cast<int32_t>(status::sps::kNoServer)) st = 0;
    }
  }
  // Two results pass unchanged, success and the code that points to the extended last error. Any
  // other failure is reported as the topology not matching.
  if (st == 0 || st == status::kLastErrorExtensible) return st;
  return status::kNotInSavedTopology;
}

// ---- open, read, write, close ----------------------------------------------------------

int32_t OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode) {
  if (!hand || !out || !dblk) return status::kBadParameter;
  *out = nullptr;
  Sps2HandleContext* ctx = Sps2Context(hand);
  // A failed farm lock blocks the database objects but not the volume, which can still be opened
  // for its topology.
  if (!IsVolume(dblk) && ctx && ctx->lockFailed) {
    FS_SetLastError(hand, status::kFarmLockFailed, 1, kMsgLockFailed, nullptr);
    return status::kFarmLockFailed;
  }
  const bool restore = mode == 1;
  if (restore && IsDatabaseFile(dblk)) {
    // A database can be opened for restore only when the job carries a farm record with its commit
    // switch set; otherwise the engine is told that it is not opened here.
    const SPS_JOB_INFO* sps = hand->cfg ? hand->cfg->spsRecord : nullptr;
    if (!sps || sps->commitSwitch == 0) return status::kNotOpenedHere;
  }
  _FILE_HAND_STRUCT* file = nullptr;
  // The handle's ready block saves an allocation but serves one open object at a time; a second
  // object open at once gets a heap block. GiveBack tells the two apart by address.
  if (hand->spareBlock && !hand->spareInUse) {
    file = static_cast<_FILE_HAND_STRUCT*>(hand->spareBlock);
    hand->spareInUse = 1;
  } else {
    file = static_cast<_FILE_HAND_STRUCT*>(std::calloc(1, kObjectBlockSize));
    if (!file) return status::kOutOfMemory;
  }
  // The object takes the first half of the block and its context the second. Both are cleared
  // because a block may have been used before.
  std::memset(static_cast<void*>(file), 0, kObjectBlockSize / 2);
  file->objContext = reinterpret_cast<uint8_t*>(file) + kObjectBlockSize / 2;
  file->hand = hand;
  file->dblk = dblk;
  file->openMode = static_cast<uint16_t>(mode);
  SearchObjectContext* c = Context(file);
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->headerPending = 1;
  c->openMode = restore ? 1 : 0;

  if (IsDatabaseFile(dblk)) {
    IndexSessionRef session = Session(hand);
    // Stays in force when the handle has no session, so the open then fails and the block is given
    // back below.
    uint32_t r = status::sps::kMissing;
    if (session) {
      const wchar* server = ServerOf(hand);
      const wchar* database = PrivateText(hand, &FarmDlePrivate::database_name);
      if (restore) {
        wstr site_url(View(ctx ? ctx->restoredVolumeName : nullptr).substr(0, kSiteUrlChars));
        // Keeps the volume name up to its first backslash and adds a slash: portal\one becomes
        // portal/. Without a backslash the whole name is kept, since substr accepts npos as a
        // length, and an empty name gives just the slash.
        site_url = site_url.substr(0, site_url.find(u'\\')) + u"/";
        // A topology written earlier in this restore takes precedence over the one in the handle's
        // private record.
        const wchar* saved = ctx && ctx->restoredTopology ? ctx->restoredTopology
                                                          : PrivateText(hand, &FarmDlePrivate::topology);
        const uint32_t check = session->CheckRestoreTopology(saved ? saved : u"", site_url.c_str(),
                                                             PrivateText(hand, &FarmDlePrivate::site),
                                                             kIndexComponentType);
        // These two answers go back to the engine unchanged and without a last-error message; the
        // other refusals are reported through FS_SetLastError.
        if (check == static_cast<uint32_t>(status::kNoPrivateRecord) ||
            check == static_cast<uint32_t>(status::kPortalIdInUse)) {
          GiveBack(hand, file);
          return static_cast<int32_t>(check);
        }
        if (check != 0) {
          const int32_t st = FS_SetLastError(hand, static_cast<int32_t>(check), 2, kMsgTopologyRefused, nullptr);
          // The answer of FS_SetLastError decides: a nonzero status ends the open, while 0 lets
          // the restore begin in spite of the refused check.
          if (st != 0) {
            GiveBack(hand, file);
            return st;
          }
        }
        r = session->BeginRestore(server, database);
      } else {
        r = session->BeginBackup(server, database);
      }
    }
    if (r != 0) {
      GiveBack(hand, file);
      return static_cast<int32_t>(r);
    }
  }
  *out = file;
  // Given once per handle context, at the first successful open of something other than a volume.
  // The flag is set before the message goes out, so later opens do not repeat it.
  if (!IsVolume(dblk) && ctx && !ctx->serverNotice) {
    std::optional<wstr> first;
    if (IndexSessionRef session = Session(hand)) session->GetFirstServer(&first);
    // The server named by the session is preferred; the one in the handle's entry stands in when
    // the session is missing or names none.
    const wstr server = first && !first->empty() ? *first : text::FromPtr(ServerOf(hand));
    ctx->serverNotice = 1;
    return FS_SetLastError(hand, 0, 0, kMsgServerNotice, server.c_str());
  }
  return 0;
}

int32_t ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* want, STREAM_INFO* header) {
  SearchObjectContext* c = Context(file);
  if (!c || !file->hand || !size || !header) return status::kBadParameter;
  if (want) *want = 1;
  // The end is sticky: further reads repeat the same answer without asking the session again.
  if (c->streamEnded) {
    c->endDelivered = 1;
    *size = 0;
    return status::kNoMoreData;
  }
  if (IsVolume(file->dblk)) {
    // The volume carries the farm topology (when the resource has one) and
    // nothing else: the database bytes belong to the file object.
    const bool has_topology = !View(PrivateText(file->hand, &FarmDlePrivate::topology)).empty();
    if (has_topology && c->topologyState != kTopologyEnded) return ReadTopology(file, c, buffer, size, header);
    c->streamEnded = 1;
    c->endDelivered = 1;
    header->id = 0;
    *size = 0;
    return status::kNoMoreData;
  }
  // The first read of a database yields only its stream header and a size of 0. The header's size
  // also stays 0, as the length is not known in advance here.
  if (c->headerPending) {
    c->headerPending = 0;
    std::memset(header, 0, sizeof *header);
    header->id = kIndexStreamId;
    header->kind = kIndexStreamKind;
    *size = 0;
    return 0;
  }
  header->id = 0;
  IndexSessionRef session = Session(file->hand);
  const uint32_t r = session && buffer ? session->ReadData(buffer, size) : status::sps::kMissing;
  if (r == 0) return 0;
  *size = 0;
  if (r == status::sps::kEndOfData) {
    // Both flags matter later: the first stops further session reads, the second tells CloseObj
    // that the backup ran to its end. After a failed read neither is set, so closing the object
    // aborts the transfer.
    c->streamEnded = 1;
    c->endDelivered = 1;
    return status::kNoMoreData;
  }
  return status::kIndexTransferFailed;
}

int32_t WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* want, STREAM_INFO* header) {
  SearchObjectContext* c = Context(file);
  if (!c || !file->hand || !size || !header) return status::kBadParameter;
  // The topology writer takes the volume's topology stream from its header
  // to its end; once it has ended, the volume's data goes the database's
  // way, so a late write cannot run the topology restore a second time.
  if (!IsVolume(file->dblk) || (c->topologyState != kTopologyRunning && header->id != kTopologyStreamId)) {
    if (want) *want = 1;
    if (header->id != 0) {
      // A stream of another kind is declined by its header, so the engine can pass over it and go
      // on with the next one.
      if (header->id != kIndexStreamId) return status::kSkipStream;
      c->indexBytes = header->size;
      c->indexWritten = 0;
      return 0;
    }
    if (*size == 0) return 0;
    IndexSessionRef session = Session(file->hand);
    if (!session || !buffer) return static_cast<int32_t>(status::sps::kNotReady);
    // Until the stream's announced end the channel fills whole blocks; its
    // last part (or every part of a stream of unknown size) goes at once.
    c->indexWritten += *size;
    // The count already includes this part. With 100 bytes announced and parts of 60 and 40, the
    // first gives 60 < 100, so more follows, and the second gives 100 < 100, so it is the last. An
    // announced size of 0 makes this false for every part.
    const bool more = c->indexWritten < c->indexBytes;
    return static_cast<int32_t>(session->WriteDataPart(buffer, *size, more));
  }
  return WriteTopology(file, c, buffer, size, header);
}

int32_t CloseObj(_FILE_HAND_STRUCT* file) {
  if (!file) return 0;
  FSYS_HAND_STRUCT* hand = file->hand;
  SearchObjectContext* c = Context(file);
  if (IsDatabaseFile(file->dblk)) {
    // The pause comes before any session call and applies to database objects only; a volume
    // closes at once.
    platform::Sleep(kCloseWaitMs);
    IndexSessionRef session = Session(hand);
    // A backup closed before its end was read has to be called off, or the other side would not
    // learn that no more reads are coming.
    if (session && c && !c->endDelivered && c->openMode == 0) session->SetTransferStatus(status::sps::kAbort);
    if (session && c && c->openMode == 1) {
      // A stream that ended short of its announced size leaves its last
      // bytes kept in the channel; they go to the helper before the wait.
      if (c->indexWritten < c->indexBytes) {
        static const uint8_t kNone = 0;
        // A part of length 0 with `more` false adds no data and only releases what is held back.
        // The pointer is a real one, so the callee is not handed a null buffer.
        session->WriteDataPart(&kNone, 0, false);
        c->indexBytes = c->indexWritten;
      }
      session->WaitForCompletion(PrivateText(hand, &FarmDlePrivate::site), ServerOf(hand),
                                 PrivateText(hand, &FarmDlePrivate::database_name));
    }
  }
  // Reached for each kind of object, and only after the session work above, which still reads the
  // context stored inside this block.
  GiveBack(hand, file);
  return 0;
}

// ---- sizes -------------------------------------------------------------------------------

uint64_t IndexDataSize(FSYS_HAND_STRUCT* hand) {
  const wchar* server = ServerOf(hand);
  HKEY machine = HKEY_LOCAL_MACHINE;
  if (server && server[0]) {
    // The data folder is recorded in the registry of the server that holds the database, so that
    // machine's registry is opened. If it can't be reached, the size is 0.
    if (RegConnectRegistryW(server, HKEY_LOCAL_MACHINE, &machine) != 0) return 0;
  }
  uint64_t size = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(machine, kPortalKey, 0, KEY_READ, &key) == 0) {
    wchar data_path[kDataPathBytes / 2 + 1] = {};
    uint32_t type = 0, bytes = kDataPathBytes;
    if (RegQueryValueExW(key, kDataPathValue, nullptr, &type, reinterpret_cast<uint8_t*>(data_path), &bytes) == 0) {
      // A registry string need not arrive terminated, so one is placed after the characters
      // received: 20 bytes put it at index 10. The upper bound is the extra last element of the
      // buffer.
      data_path[std::min<uint32_t>(bytes / 2, kDataPathBytes / 2)] = 0;
      // The two texts are joined without a separator, while the search patterns below bring their
      // own leading backslash.
      const wstr folder = text::FromPtr(data_path) + text::FromPtr(PrivateText(hand, &FarmDlePrivate::database_name));
      const wchar* srv = server && server[0] ? server : nullptr;
      size = SumFileSizes(srv, folder.c_str(), u"\\MS*.log", false) + SumFileSizes(srv, folder.c_str(), u"\\sps.edb", false);
    }
    RegCloseKey(key);
  }
  // Only a connected key is closed; the predefined local one was not opened here.
  if (machine != HKEY_LOCAL_MACHINE) RegCloseKey(machine);
  return size;
}

uint16_t CreateDblk(FSYS_HAND_STRUCT* hand, _CREATE_DBLK* record) {
  if (!record || !record->dblk) return static_cast<uint16_t>(status::kBadParameter16);
  DBLK* b = record->dblk;
  // The name has to be released before the block is cleared, because clearing would lose the
  // pointer to it.
  FS_ReleaseOSPathOrNameInDBLK(hand, b);
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  b->blkType = kBlkFile;
  b->blkSubType = kIndexFileSubtype;
  std::memcpy(b->typeCode, record->osBytes, sizeof b->typeCode);
  b->word72 = record->word72;
  b->word74 = record->word74;
  if (record->createDate) b->createDate = *record->createDate;
  if (record->modifyDate) b->modifyDate = *record->modifyDate;
  b->objSize = record->objSize;
  // The three counts are tested as signed values, so 0 and anything from 0x80000000 up leave their
  // flag clear.
  if (static_cast<int32_t>(record->attribValue) > 0) b->attribFlags |= 0x8;
  if (static_cast<int32_t>(record->count92) > 0) b->attribFlags |= 0x10;
  if (static_cast<int32_t>(record->count96) > 0) b->attribFlags |= 0x800;
  // Without a name the size is 2 bytes, the lone terminator of the empty string passed below.
  const uint16_t name_size = record->name ? record->nameSize : 2;
  FS_SetupOSPathOrNameInDBLK(hand, b, record->name ? record->name : u"", name_size, 0);
  return 0;
}

template <typename F>
int32_t Guard(F f) {
  try {
    // Keeps C++ exceptions from crossing into the engine, which works with status codes. Any
    // standard exception, not just a failed allocation, is answered as lack of memory.
    return f();
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

}  // namespace

IndexSessionRef::IndexSessionRef(Sps2Session* session) {
  // A session that offers the index operations itself is used directly. Otherwise its client, if
  // it has one, is wrapped in an adapter owned by this reference; with neither, the reference
  // stays empty.
  ptr_ = dynamic_cast<Sps2IndexSession*>(session);
  if (!ptr_ && session && session->Client()) {
    own_ = std::make_unique<SpsClientIndex>(*session->Client());
    ptr_ = own_.get();
  }
}
IndexSessionRef::~IndexSessionRef() = default;

void SPS2SRCH_GetInfoCode(FSYS_HAND_STRUCT* hand, uint16_t, void* record) {
  if (!record) return;
  // Entries of this type keep the type code they came with.
  if (hand && hand->dle && hand->dle->type == kItemRestoreType) return;
  // Three bytes, so the terminator is copied along with the two digits.
  std::memcpy(static_cast<DBLK*>(record)->typeCode, "00", 3);
}

void SPS2SRCH_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (dblk && dblk->osInfo) FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
}

int32_t SPS2SRCH_GetCurrentDDB(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (!dblk) return status::kBadParameter;
  FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
  std::memset(static_cast<void*>(dblk), 0, 128);
  dblk->blkType = kBlkDirectory;
  std::memcpy(dblk->typeCode, "00", 3);
  return FS_SetupOSPathOrNameInDBLK(hand, dblk, u"", 2, 0);
}

// Writes the current path as a run of names, each ended by a zero, without the leading character.
// For \a\b this gives a, 0, b, 0. Sizes are in bytes, and a buffer that is missing or too small
// gets the needed size back, so a caller can ask first and call again.
int32_t SPS2SRCH_GetCurrentPath(FSYS_HAND_STRUCT* hand, char16_t* buffer, int16_t* size) {
  if (!hand || !size) return status::kBadParameter;
  const size_t chars = text::LengthBounded(hand->curPath, hand->curPathSize / 2);
  const size_t needed = chars * 2 + 2;
  // The size travels in a signed 16-bit value, so a larger need could not be reported to the
  // caller.
  if (needed > 0x7FFF) return status::kBufferTooSmall;
  if (*size < 0 || static_cast<size_t>(*size) < needed || !buffer) {
    *size = static_cast<int16_t>(needed);
    return status::kBufferTooSmall;
  }
  size_t out = 0;
  for (size_t k = 1; k < chars; ++k) buffer[out++] = hand->curPath[k] == u'\\' ? 0 : hand->curPath[k];
  buffer[out] = 0;
  *size = static_cast<int16_t>(needed);
  return 0;
}

// Creates nothing in storage: it keeps a volume's name in the context, where the later database
// open takes the site address from it. Other blocks are accepted without effect.
int32_t SPS2SRCH_CreateObj(FSYS_HAND_STRUCT* hand, DBLK* dblk, void*, uint32_t) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  if (!ctx || !IsVolume(dblk)) return 0;
  wstr name;
  if (dblk->osInfo && dblk->osInfo->name) {
    // The stored size is in bytes and may count the terminator, so the name is cut to that many
    // characters and then at its first zero.
    name = text::FromPtr(dblk->osInfo->name).substr(0, dblk->osInfo->size / 2);
    name = name.substr(0, text::LengthBounded(name.c_str(), name.size()));
  }
  auto* copy = static_cast<wchar*>(std::calloc(name.size() + 1, sizeof(wchar)));
  if (!copy) return status::kOutOfMemory;
  std::copy(name.begin(), name.end(), copy);
  std::free(ctx->restoredVolumeName);
  ctx->restoredVolumeName = copy;
  return 0;
}

int32_t SPS2SRCH_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode) {
  return Guard([&] { return OpenObj(hand, out, dblk, mode); });
}

// An index database is a stream: a seek is recorded on the object and refused.
int32_t SPS2SRCH_SeekObj(_FILE_HAND_STRUCT* file, uint32_t*) {
  if (SearchObjectContext* c = Context(file)) c->seekWord = 1;
  return status::kNotImplemented;
}

int32_t SPS2SRCH_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* want,
                         STREAM_INFO* header) {
  return Guard([&] { return ReadObj(file, buffer, size, want, header); });
}

int32_t SPS2SRCH_WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* want,
                          STREAM_INFO* header) {
  return Guard([&] { return WriteObj(file, buffer, size, want, header); });
}

int32_t SPS2SRCH_CloseObj(_FILE_HAND_STRUCT* file, void**, void**) {
  return Guard([&] { return CloseObj(file); });
}

// Reports the handle's database as the single file object, named after the handle's entry. The
// size lookup may reach another machine's registry and files; its failure shows as a size of 0 and
// does not change the status.
int32_t SPS2SRCH_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* dblk, const char16_t*, uint16_t) {
  if (!hand || !dblk) return status::kBadParameter;
  return Guard([&] {
    FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
    std::memset(static_cast<void*>(dblk), 0, 128);
    dblk->blkType = kBlkFile;
    dblk->blkSubType = kIndexFileSubtype;
    std::memcpy(dblk->typeCode, "00", 3);
    const int32_t st = SetupName(hand, dblk, hand->dle ? hand->dle->name : nullptr);
    dblk->objSize = SPS2SRCH_GetIndexDataSize(hand, dblk);
    return st;
  });
}

uint16_t SPS2SRCH_CreateDDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* record) {
  return SPS2SRCH_CreateDBLK(hand, kBlkFile, record);
}

uint16_t SPS2SRCH_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t, _CREATE_DBLK* record) {
  try {
    return CreateDblk(hand, record);
  } catch (const std::exception&) {
    return 1;
  }
}

uint64_t SPS2SRCH_GetIndexDataSize(FSYS_HAND_STRUCT* hand, DBLK*) {
  try {
    return IndexDataSize(hand);
  } catch (const std::exception&) {
    return 0;
  }
}

wstr IndexSearchPath(const wchar* server, const wchar* folder, const wchar* pattern) {
  wstr path;
  if (server) {
    if (server[0] != u'\\') path = u"\\\\";
    path += View(server);
    path += u"\\";
    wstr f(View(folder));
    if (f.size() > 1 && f[1] == u':') f[1] = u'$';
    path += f;
  } else {
    path = wstr(View(folder));
  }
  path += View(pattern);
  if (path.size() >= kMaxSearchPath) return {};
  return path;
}

uint64_t SumFileSizes(const wchar* server, const wchar* folder, const wchar* pattern, bool recurse) {
  const wstr path = IndexSearchPath(server, folder, pattern);
  if (path.empty()) return 0;
  platform::WIN32_FIND_DATAW data{};
  platform::HANDLE find = platform::FindFirstFileW(path.c_str(), &data);
  if (find == platform::INVALID_HANDLE_VALUE) return 0;
  uint64_t sum = 0;
  // The path without its last component, which is the pattern. Subfolders are built on it, so on a
  // server they already carry the share prefix, and the recursion passes no server.
  const wstr parent = path.substr(0, path.rfind(u'\\') == wstr::npos ? 0 : path.rfind(u'\\'));
  do {
    if (data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      // Skips the entries for the folder itself and its parent, which would recurse without end;
      // other folders whose names start with a dot are passed over too.
      if (recurse && data.cFileName[0] != u'.') {
        const wstr sub = parent + u"\\" + text::FromPtr(data.cFileName) + u"\\";
        // An empty pattern would name the folder itself: its entries are meant.
        sum += SumFileSizes(nullptr, sub.c_str(), u"*", true);
      }
    } else {
      // The find data splits the size into two 32-bit halves. The high one is widened before the
      // shift: high 1 and low 5 give 4294967301.
      sum += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  } while (platform::FindNextFileW(find, &data));
  platform::FindClose(find);
  return sum;
}

int32_t SPS2SRCH_FormatBounded(wchar* buffer, size_t chars, const wchar* format, ...) {
  if (chars == 0 || chars > 0x7FFFFFFF || !buffer) return status::FromWin32(status::win::kInvalidParameter);
  if (!format) {
    buffer[0] = 0;
    return status::FromWin32(status::win::kInvalidParameter);
  }
  va_list ap;
  va_start(ap, format);
  const int n = text::FormatV(buffer, chars, format, ap);
  va_end(ap);
  if (n < 0) {
    buffer[0] = 0;
    return status::FromWin32(status::win::kInvalidParameter);
  }
  // The formatted length excludes the terminator, so a text of exactly `chars` characters does not
  // fit: 8 characters need room for 9.
  return static_cast<size_t>(n) >= chars ? status::FromWin32(status::win::kInsufficientBuffer) : 0;
}

// ---- SPS2 slots forwarded to the nested handle ---------------------------------------------

int32_t SPS2_Op88(FSYS_HAND_STRUCT* hand, void* a, void* b) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  FSYS_HAND_STRUCT* n = ctx ? ctx->mainNested : nullptr;
  // Without a nested handle there is nothing to forward to, and the call counts as done.
  if (!n) return 0;
  const uint16_t mode = hand->accessMode;
  // In these three access modes the call goes on only if the nested entry has flag 0x1000 set; a
  // nested handle without an entry is treated as not ready as well.
  if ((mode == 4 || mode == 129 || mode == 130) && !(n->dle && (n->dle->flags2 & 0x1000))) {
    return status::kSnapshotNotReady;
  }
  return NestedObjOrSlot<&FsHandleObject::Op88, &_FUNC_LIST::Op88>(n, status::kNotImplemented, a, b);
}

int32_t SPS2_Op89(FSYS_HAND_STRUCT* hand, uint32_t value) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  FSYS_HAND_STRUCT* n = ctx ? ctx->mainNested : nullptr;
  if (!n) return 0;
  return NestedObjOrSlot<&FsHandleObject::Op89, &_FUNC_LIST::Op89>(n, status::kNotImplemented, value);
}

int32_t SPS2_Op102(_FILE_HAND_STRUCT* file, void* a, void* b, void* c, void* d, void* e, void* f) {
  // The nested object is the first field of a farm object's context.
  _FILE_HAND_STRUCT* nested = file && file->objContext ? *static_cast<_FILE_HAND_STRUCT**>(file->objContext) : nullptr;
  FSYS_HAND_STRUCT* n = nested ? nested->hand : nullptr;
  if (!n) return status::kNotImplemented;
  // A handle object takes precedence over the function table. The nested object is passed on in
  // place of the outer one, since the receiver works with its own kind of object.
  if (n->handleObject) return n->handleObject->Op102(nested, a, b, c, d, e, f);
  auto fn = n->table ? n->table->Op102 : nullptr;
  return fn ? fn(nested, a, b, c, d, e, f) : status::kNotImplemented;
}
