#include "engine/host/engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/engine_side.h"

namespace host {

namespace {

constexpr uint32_t kMaxBuffer = 64u * 1024 * 1024;
// How much of a sourced stream is read at once.
constexpr size_t kSourcePiece = 4u * 1024 * 1024;
// The shortest end of a read piece handed on in a buffer of its own.
constexpr size_t kShortestPieceEnd = 64u * 1024;
// Calls in a row that neither deliver nor take bytes nor ask for a larger
// buffer: the object is stuck.
constexpr int kMaxIdleCalls = 1000;

// Bytes on a page boundary of their own: the kernel's copies into them run at
// full speed (a destination a few bytes past a page's offset slows them down).
class PageAlignedBytes {
 public:
  static constexpr size_t kAlign = 4096;
  PageAlignedBytes() = default;
  PageAlignedBytes(const PageAlignedBytes&) = delete;
  PageAlignedBytes& operator=(const PageAlignedBytes&) = delete;
  ~PageAlignedBytes() { std::free(data_); }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // At least n bytes, what was held kept; false when memory runs out.
  bool Resize(size_t n) {
    if (n <= size_) return true;
    const size_t rounded = (n + kAlign - 1) / kAlign * kAlign;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(kAlign, rounded));
    if (!p) return false;
    if (size_) std::memcpy(p, data_, size_);
    std::free(data_);
    data_ = p;
    size_ = rounded;
    return true;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
// Streams one object may announce.
constexpr size_t kMaxStreams = 65536;

template <typename T>
T* Zeroed() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

}  // namespace

// ---- Job -------------------------------------------------------------------------

Job::Job() {
  cfg_ = Zeroed<QD_CFG>();
  record_ = Zeroed<QD_JOB_RECORD>();
  sps_ = Zeroed<SPS_JOB_INFO>();
  if (!cfg_ || !record_ || !sps_) std::abort();
  cfg_->size = sizeof(QD_CFG);
  cfg_->jobRecord = record_;
  cfg_->spsRecord = sps_;
}

Job::~Job() {
  for (_IPC_HAND* ipc : ipcs_) pellcore::FreeIpc(ipc);
  std::free(redirect_);
  std::free(sps_);
  std::free(record_);
  std::free(cfg_);
}

SPS_REDIRECT_INFO* Job::redirect() {
  if (!redirect_) {
    redirect_ = Zeroed<SPS_REDIRECT_INFO>();
    if (!redirect_) std::abort();
    sps_->redirect = redirect_;
  }
  return redirect_;
}

void Job::SetLogonAccount(std::u16string_view account) {
  text::CopyTo(cfg_->logonAccount, std::size(cfg_->logonAccount), account);
}

void Job::SetSessionOwner(std::u16string_view owner) {
  text::CopyTo(cfg_->sessionOwner, std::size(cfg_->sessionOwner), owner);
}

void Job::SetStoredPassword(std::string_view stored) {
  size_t n = std::min(stored.size(), sizeof(cfg_->storedPassword) - 1);
  std::memset(cfg_->storedPassword, 0, sizeof(cfg_->storedPassword));
  std::memcpy(cfg_->storedPassword, stored.data(), n);
}

void Job::SetFarmList(const std::vector<std::u16string>& entries) {
  farm_list_.clear();
  for (const auto& e : entries) {
    farm_list_ += e;
    farm_list_ += u'\0';
  }
  farm_list_ += u'\0';
  sps_->farmList = farm_list_.c_str();
}

_IPC_HAND* Job::MakeIpc(uint32_t kind, memento* record) {
  _IPC_HAND* ipc = pellcore::NewIpc(kind, record);
  if (ipc) ipcs_.push_back(ipc);
  return ipc;
}

// ---- DriveList ---------------------------------------------------------------------

DriveList::DriveList(QD_CFG* cfg) : head_(pellcore::NewDriveList(cfg)) {
  if (!head_) std::abort();
}

DriveList::~DriveList() { pellcore::FreeDriveList(head_); }

GENERIC_DLE* DriveList::Add(uint16_t kind, uint16_t type, std::u16string_view name, GENERIC_DLE* parent) {
  return pellcore::NewDle(head_, parent, kind, type, name);
}

std::vector<GENERIC_DLE*> DriveList::Entries() {
  std::vector<GENERIC_DLE*> out;
  GENERIC_DLE* d = nullptr;
  for (DLE_GetFirst(head_, true, &d); d; DLE_GetNext(&d, true)) out.push_back(d);
  return out;
}

GENERIC_DLE* DriveList::Find(std::u16string_view name, uint16_t kind, GENERIC_DLE* parent) {
  std::u16string n(name);
  GENERIC_DLE* d = nullptr;
  DLE_FindByName(head_, n.c_str(), kind, &d, parent);
  return d;
}

// ---- blocks and streams ----------------------------------------------------------

void BlockDeleter::operator()(DBLK* b) const {
  if (!b) return;
  // What a file system left on the block is the engine's to drop.
  FS_ReleaseOSPathOrNameInDBLK(nullptr, b);
  std::free(b->osInfoBuf);
  std::free(b->extInfoBuf);
  std::free(b);
}

Block NewBlock() {
  auto* b = static_cast<DBLK*>(std::calloc(1, sizeof(DBLK)));
  if (!b) std::abort();
  return Block(b);
}

std::string StreamIdText(uint32_t id) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((id >> (8 * i)) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return s;
}

AttachOptions BrowseAttachOptions(Job& job, memento* record) {
  AttachOptions o;
  o.flags = kBrowseAttachFlags;
  o.ipc = job.MakeIpc(kIpcBrowse, record);
  return o;
}

// ---- Handle ------------------------------------------------------------------------

Handle::~Handle() { Detach(); }

int32_t Handle::Attach(GENERIC_DLE* dle, Job& job, const AttachOptions& o) {
  Detach();
  return FS_AttachToDLE(&h_, dle, job.cfg(), o.account, o.password, o.flags, o.access_mode, o.attach_context,
                        o.snapshot, 0, o.ipc);
}

int32_t Handle::Detach() {
  if (!h_) return status::kOk;
  FSYS_HAND_STRUCT* h = h_;
  h_ = nullptr;
  detach_status_ = FS_DetachDLE(h, nullptr, nullptr);
  return detach_status_;
}

int32_t Handle::ChangeDir(const std::u16string& path) {
  if (!h_) return status::kNoHandle;
  const _FUNC_LIST* t = h_->table;
  if (!t || !t->ChangeDir) return status::kNotImplemented;
  return t->ChangeDir(h_, path.c_str(), static_cast<uint16_t>((path.size() + 1) * sizeof(char16_t)));
}

std::u16string Handle::OsName(DBLK* b) {
  const _FUNC_LIST* t = h_ ? h_->table : nullptr;
  int16_t size = t && t->SizeofOSName ? t->SizeofOSName(h_, b, 0) : GEN_SizeofOSName(h_, b, 0);
  if (size < 2) return {};
  std::vector<char16_t> buf(static_cast<size_t>(size) / 2 + 1, 0);
  int32_t st = t && t->GetOSName ? t->GetOSName(h_, b, buf.data(), 0) : GEN_GetOSName(h_, b, buf.data(), 0);
  if (st != status::kOk) return {};
  buf.back() = 0;
  return std::u16string(buf.data());
}

uint64_t Handle::DisplaySize(DBLK* b) {
  const _FUNC_LIST* t = h_ ? h_->table : nullptr;
  return t && t->GetDisplaySizeDBLK ? t->GetDisplaySizeDBLK(h_, b) : GEN_GetDisplaySizeDBLK(h_, b);
}

void Handle::ReleaseBlock(DBLK* b) {
  const _FUNC_LIST* t = h_ ? h_->table : nullptr;
  if (t && t->ReleaseBlk) t->ReleaseBlk(h_, b);
  else GEN_ReleaseBlk(h_, b);
}

int32_t Handle::GetVolume(DBLK* b) {
  const _FUNC_LIST* t = h_ ? h_->table : nullptr;
  return t && t->GetVolb ? t->GetVolb(h_, b) : GEN_GetVolb(h_, b);
}

int32_t Handle::ExtendedError(int32_t* action, uint32_t* number, std::u16string* txt) {
  if (!h_) return status::kNoHandle;
  const _FUNC_LIST* t = h_->table;
  FS_EXT_ERR_ACTION a = 0;
  uint32_t n = 0;
  char16_t* p = nullptr;
  int32_t st = t && t->GetExtendedErrorInfo ? t->GetExtendedErrorInfo(h_, &a, &n, &p)
                                            : GEN_GetExtendedErrorInfo(h_, &a, &n, &p);
  if (action) *action = a;
  if (number) *number = n;
  if (txt) *txt = text::FromPtr(p);
  return st;
}

namespace {

// A status of 0xE000FEA9 means the file system recorded a message for the
// job log; the engine fetches it (slot 90) and goes on with the status the
// message carries: 0 for a notice.
int32_t Settle(Handle& h, int32_t st) {
  if (st != status::kLastErrorExtensible) return st;
  return h.ExtendedError(nullptr, nullptr, nullptr);
}

}  // namespace

int32_t Handle::Enumerate(const std::u16string& pattern, std::vector<Entry>* entries, std::vector<int32_t>* statuses) {
  if (!h_) return status::kNoHandle;
  Block b = NewBlock();
  int32_t st = FS_FindFirstObj(h_, b.get(), pattern.c_str(), 0);
  int32_t result = status::kOk;
  for (;;) {
    if (statuses) statuses->push_back(st);
    if (st == status::kNoMoreObjects) break;
    if (st != status::kOk) {
      result = st;
      break;
    }
    if (entries) entries->push_back({b->blkType, OsName(b.get()), DisplaySize(b.get())});
    ReleaseBlock(b.get());
    st = FS_FindNextObj(h_, b.get());
  }
  int32_t close = FS_FindObjClose(h_, b.get());
  if (statuses) statuses->push_back(close);
  return result;
}

int32_t Handle::ReadObject(DBLK* b, std::vector<Stream>* streams, uint32_t buffer_size) {
  if (!h_) return status::kNoHandle;
  _FILE_HAND_STRUCT* f = nullptr;
  int32_t st = Settle(*this, FS_OpenObj(h_, &f, b, 0));
  if (st != status::kOk) return st;
  if (!f) return status::kGeneralFailure;

  std::vector<uint8_t> buf(std::max<uint32_t>(buffer_size, 1));
  int idle = 0;
  size_t headers = 0;
  int32_t result = status::kOk;
  for (;;) {
    uint32_t size = static_cast<uint32_t>(buf.size());
    uint32_t needed = 0;
    STREAM_INFO hdr{};
    st = FS_ReadObj(f, buf.data(), &size, &needed, &hdr);
    bool end = st == status::kNoMoreData;
    if (!end && st != status::kOk && (st = Settle(*this, st)) != status::kOk) {
      result = st;
      break;
    }
    if (size > buf.size()) {  // the file system claims more than the buffer holds
      result = status::kGeneralFailure;
      break;
    }
    if (hdr.id != 0) {
      if (++headers > kMaxStreams) {
        result = status::kGeneralFailure;
        break;
      }
      if (streams) streams->push_back({hdr.id, hdr.size, {}});
    }
    if (size > 0) {
      if (streams) {
        if (streams->empty()) streams->push_back({});
        streams->back().data.insert(streams->back().data.end(), buf.begin(), buf.begin() + size);
      }
      idle = 0;
    } else if (hdr.id != 0) {
      idle = 0;
    } else if (needed > buf.size()) {
      if (needed > kMaxBuffer) {
        result = status::kGeneralFailure;
        break;
      }
      buf.resize(needed);
      idle = 0;
    } else if (!end && ++idle > kMaxIdleCalls) {
      result = status::kGeneralFailure;
      break;
    }
    if (end) break;
  }
  void* o1 = nullptr;
  void* o2 = nullptr;
  int32_t close = FS_CloseObj(f, &o1, &o2);
  return result != status::kOk ? result : close;
}

int32_t Handle::WriteObject(DBLK* b, const std::vector<Stream>& streams, uint32_t chunk) {
  if (!h_) return status::kNoHandle;
  _FILE_HAND_STRUCT* f = nullptr;
  int32_t st = Settle(*this, FS_OpenObj(h_, &f, b, 1));
  if (st != status::kOk) return st;
  if (!f) return status::kGeneralFailure;

  int32_t result = status::kOk;
  std::vector<uint8_t> buf;
  PageAlignedBytes piece;  // what was read of a sourced stream
  for (const Stream& s : streams) {
    STREAM_INFO hdr{};
    hdr.id = s.id;
    hdr.size = s.size || s.source ? s.size : s.data.size();
    uint8_t none = 0;
    uint32_t size = 0;
    uint32_t needed = 0;
    st = FS_WriteObj(f, &none, &size, &needed, &hdr);
    if (st == status::kSkipStream) continue;
    if (st != status::kOk && (st = Settle(*this, st)) != status::kOk) {
      result = st;
      break;
    }
    // A stream with a source is read in large pieces, each once, and handed
    // on in buffers of the chunk size straight from the piece.
    const bool sourced = static_cast<bool>(s.source);
    const uint64_t total = sourced ? s.size : s.data.size();
    size_t pieceStart = 0, pieceEnd = 0;  // stream offsets the read piece holds
    if (sourced && piece.size() < kSourcePiece && !piece.Resize(kSourcePiece)) {
      result = status::kGeneralFailure;
      break;
    }
    size_t offset = 0;
    uint32_t offer = std::max<uint32_t>(chunk, 1);
    int idle = 0;
    bool join = false;  // the file system refused the end of a piece on its own
    while (offset < total) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(offer, total - offset));
      uint8_t* at;
      if (sourced) {
        // A large end of the piece is handed on by itself, so that the next
        // piece starts where the file system stands and is not copied; a
        // small one is joined to the next piece.
        if (offset + n > pieceEnd && !join && pieceEnd - offset >= kShortestPieceEnd) {
          n = static_cast<uint32_t>(pieceEnd - offset);
        }
        if (offset + n > pieceEnd) {
          join = false;
          // Keep what is left of the piece, then fill the rest.
          const size_t kept = pieceEnd - offset;
          if (kept + n > piece.size() && !piece.Resize(kept + n)) {
            st = status::kGeneralFailure;
            break;
          }
          std::memmove(piece.data(), piece.data() + (offset - pieceStart), kept);
          pieceStart = offset;
          pieceEnd = offset + kept;
          const size_t room = std::min<uint64_t>(piece.size() - kept, total - pieceEnd);
          size_t got = 0;
          while (got < room) {
            int64_t r = s.source(piece.data() + kept + got, room - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
          }
          pieceEnd += got;
          if (offset + n > pieceEnd) {
            st = status::kGeneralFailure;  // the source ended early or failed
            break;
          }
        }
        at = piece.data() + (offset - pieceStart);
      } else {
        buf.assign(s.data.begin() + offset, s.data.begin() + offset + n);
        at = buf.data();
      }
      size = n;
      needed = 0;
      STREAM_INFO data{};
      st = FS_WriteObj(f, at, &size, &needed, &data);
      if (st == status::kSkipStream) break;
      if (st != status::kOk && (st = Settle(*this, st)) != status::kOk) break;
      if (size > n) {
        st = status::kGeneralFailure;
        break;
      }
      offset += size;
      if (size > 0) {
        idle = 0;
      } else if (sourced && n < offer && !join && needed > n) {
        join = true;  // the end of the piece was too short: joined next time
      } else if (needed > n && needed <= kMaxBuffer && offer < needed) {
        // The file system takes the payload in one call. Asked again for more
        // than the stream has left, it gets what there is, and the call counts
        // as idle: a stream shorter than its header says cannot hang.
        offer = needed;
        idle = 0;
      } else if (++idle > kMaxIdleCalls) {
        st = status::kGeneralFailure;
        break;
      }
    }
    if (st != status::kOk && st != status::kSkipStream) {
      result = st;
      break;
    }
  }
  void* o1 = nullptr;
  void* o2 = nullptr;
  int32_t close = FS_CloseObj(f, &o1, &o2);
  return result != status::kOk ? result : close;
}

// ---- the plug-in -------------------------------------------------------------------

bool RegisterPlugin(const PluginLibrary& lib, uint32_t* code) {
  _FUNC_LIST table;
  uint32_t c = 0;
  int32_t answer = 0;
  if (!lib.GetTable(0, 0x8000, &table, &c, &answer) || answer != 1) return false;
  if (!pellcore::RegisterFileSystem(c, table)) return false;
  if (code) *code = c;
  return true;
}

}  // namespace host
