// SPSPDI object operations: open, create, write (page staging), replay and
// close.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/spspdi.h"
#include "platform/lasterror.h"

using platform::HANDLE;
using platform::INVALID_HANDLE_VALUE;
using platform::IsValidHandle;

namespace image {
namespace {

constexpr const char* kSource = "src/image/spspdi_object.cpp";
constexpr uint32_t kFsNotOpenedDirFlag = 0x20000;  // a directory block that may be opened
// With this job operation kind, Writer::Data skips the disk space check and counts the bytes of
// EFIL and STAN streams without storing them.
constexpr uint32_t kOpNoSpaceCheck = 28;
constexpr uint32_t kOpSubNothingToReplay = 22;
// In bytes, and the name must stay below it: 255 characters take 510 bytes and pass, 256 take 512
// and are refused.
constexpr uint32_t kMaxReplayName = 512;

// The object behind an engine file handle, or null.
PdiObject* ObjectOf(_FILE_HAND_STRUCT* f) {
  if (!f || !f->objContext) return nullptr;
  auto* o = static_cast<PdiObject*>(f->objContext);
  // The handle must be the very address its objContext points to, so `fh` has to stay at the start
  // of PdiObject. ReleaseObject clears objContext in the spare block, which makes a handle closed
  // earlier fail the test above.
  if (reinterpret_cast<_FILE_HAND_STRUCT*>(o) != f || !o->buf) return nullptr;
  return o;
}

uint32_t OpKind(const FSYS_HAND_STRUCT* h) {
  return h && h->cfg && h->cfg->jobRecord ? h->cfg->jobRecord->opKind : 0;
}
uint32_t OpSubKind(const FSYS_HAND_STRUCT* h) {
  return h && h->cfg && h->cfg->jobRecord ? h->cfg->jobRecord->opSubKind : 0;
}
uint32_t CatalogMode(const FSYS_HAND_STRUCT* h) { return h && h->cfg ? h->cfg->catalogMode : 0; }
uint32_t CatalogMethod(const FSYS_HAND_STRUCT* h) { return h && h->cfg ? h->cfg->catalogMethod : 0; }

// The object's name from its descriptor block (at most 255 characters).
wstr ObjectName(const DBLK* b) {
  if (!b || !b->osInfo || !b->osInfo->name) return {};
  size_t n = text::LengthBounded(b->osInfo->name, b->osInfo->size / 2);
  return wstr(b->osInfo->name, std::min(n, kMaxObjectNameChars));
}

// When the bit is set the size field is not used: the writer accepts data until the next header or
// the close, and the reader goes by the stored length.
bool UnknownSize(const STREAM_INFO& h) {
  return (reinterpret_cast<const uint8_t*>(&h)[kStreamUnknownSizeByte] & kStreamUnknownSizeBit) != 0;
}

// The status of a failed synchronous write, logged as the engine reads it.
int32_t WriteFailure(uint32_t err, bool ovl_form) {
  const char* form = ovl_form ? "(ovl)" : "(non-ovl)";
  if (err == platform::kFileSystemGone) {
    QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: %s WriteFile completed with 0x%08x. Returning E_FS_DUNMERE_FILESYSTEM_DEAD.",
                 form, err);
    return status::kFsStoreDead;
  }
  if (err == platform::ERROR_OPERATION_ABORTED) {
    QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: %s WriteFile completed with 0x%08x. Returning E_FS_GENERIC_FILESYSTEM_DEAD.",
                 form, err);
    return status::kFsGenericDead;
  }
  // Whatever is not one of the two codes above ends up here as out of space, including the short
  // write that WriteSync passes in as a full disk.
  QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: %s WriteFile completed with 0x%08x. Returning FS_OUT_OF_SPACE.", form, err);
  return status::kFsOutOfSpace;
}

// A synchronous write of all `size` bytes at the file position.
int32_t WriteSync(HANDLE file, const uint8_t* data, uint32_t size, bool ovl_form, uint32_t* done) {
  uint32_t n = 0;
  *done = 0;
  if (!platform::WriteFile(file, data, size, &n, nullptr)) return WriteFailure(platform::GetLastError(), ovl_form);
  *done = n;
  if (n != size) return WriteFailure(status::win::kDiskFull, ovl_form);
  return status::kOk;
}

// Completes the write in flight, if any: a count other than its size is a
// failed write.
int32_t CompleteWrite(PdiIoBuffer& b) {
  if (!b.writeInFlight) return status::kOk;
  // Cleared before the wait, so a failed write is reported once and not waited for again by the
  // next caller.
  b.writeInFlight = 0;
  uint32_t done = 0;
  // The last argument makes the call block until the write has ended.
  bool ok = platform::GetOverlappedResult(b.inFlightFile, &b.ov, &done, true);
  if (!ok || done != b.inFlightSize) {
    QD_Zprintf_2(kSource, 0, "SPS_PDI_OvlFlush: write of %u bytes completed with %u (error 0x%08x)", b.inFlightSize,
                 done, ok ? 0u : platform::GetLastError());
    return status::kFsOutOfSpace;
  }
  return status::kOk;
}

// Turns the calls of one object into files of the staging directory. A Writer lives for a single
// call; what must last between calls sits in PdiIoBuffer and PdiContext. StartStream chooses the
// layout, Data or FileHeaderData takes the bytes, and Close ends the object. Data either writes
// straight to the stream file or gathers blocks for ProcessBlock, which places them by page id, in
// arrival order, or in a side file.
class Writer {
 public:
  Writer(PdiObject* o, PdiContext* ctx) : o_(o), b_(*o->buf), ctx_(ctx), hand_(o->hand) {}

  int32_t StartStream(const STREAM_INFO& hdr);
  int32_t FileHeaderData(const uint8_t* data, uint32_t offered, uint32_t* taken, uint32_t* needed);
  int32_t Data(const uint8_t* data, uint32_t offered, uint32_t* taken);
  int32_t Close();

 private:
  int32_t CompleteInFlight();
  int32_t AddStream(const wchar* name, uint32_t page_flag, bool join, HANDLE* out);
  void CloseFile(HANDLE* h, uint64_t size);
  void CloseAll(uint64_t stream_bytes);
  void WriteAndFreeMapping();
  void Mark(uint32_t extent, uint32_t target);
  int32_t ProcessBlock(const uint8_t* block, uint32_t fill);
  int32_t Flush(const uint8_t* data, uint64_t offset, uint32_t size);
  int32_t EndOfBlock(int32_t st, uint32_t* taken);
  int32_t PageImageBlock(uint32_t bytes);
  int32_t WriteRun(uint32_t file_id, uint32_t page_id, uint32_t first_page, uint32_t pages);
  int32_t EnsurePageFile(uint32_t file_id);
  int32_t SideWrite(const uint8_t* data, uint32_t size);
  int32_t SequentialBlock(uint32_t bytes);
  // ProcessBlock flips the selector after each block, so one half can be filled while the other is
  // still being written.
  uint8_t* Half() { return b_.halves[b_.halfSelector & 1]; }

  PdiObject* o_;
  PdiIoBuffer& b_;
  PdiContext* ctx_;
  FSYS_HAND_STRUCT* hand_;
  const uint8_t* cur_ = nullptr;  // the block being written
};

int32_t Writer::CompleteInFlight() { return CompleteWrite(b_); }

// Creates a stream file: a new stream, or (join) a further file of the
// current stream's record. Retries with overlapped writes when the staging
// object asks for them.
int32_t Writer::AddStream(const wchar* name, uint32_t page_flag, bool join, HANDLE* out) {
  *out = INVALID_HANDLE_VALUE;
  pdiHelper* h = ctx_->helper;
  // Without an open file of the record there is nothing to join, so the request falls back to
  // starting a new record.
  bool joining = join && IsValidHandle(b_.recordFile);
  uint32_t flags = joining ? kPdiStreamJoin : 0;
  HANDLE with = joining ? b_.recordFile : nullptr;
  uint32_t ovl = b_.gathered ? 1 : 0;
  int32_t st = h->AddStream(&b_.header, flags, nullptr, out, page_flag, name, ovl, with, 0);
  // The helper may refuse a plain file and ask for overlapped writes. The second attempt does so,
  // and `gathered` then sends the stream's data through the gathering path of Data.
  if (st == status::kPdiNeedsOverlapped) {
    st = h->AddStream(&b_.header, flags, nullptr, out, page_flag, name, 1, with, 0);
    if (st == status::kOk) b_.gathered = 1;
  }
  if (st != status::kOk) {
    std::string n = text::ToUtf8(text::FromPtr(name));
    QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: AddStream of \"%s\" failed with 0x%08x", n.c_str(),
                 static_cast<uint32_t>(st));
    return st;
  }
  if (!joining) b_.recordFile = *out;
  return status::kOk;
}

void Writer::CloseFile(HANDLE* h, uint64_t size) {
  if (!IsValidHandle(*h)) {
    *h = INVALID_HANDLE_VALUE;
    return;
  }
  // The write must end before its handle is closed, as its OVERLAPPED and buffer half are still in
  // use.
  if (b_.writeInFlight && b_.inFlightFile == *h) CompleteInFlight();
  if (b_.recordFile == *h) {
    // Another open file of the record (if any) keeps it open.
    HANDLE other = *h == b_.streamFile ? b_.sideFile : b_.streamFile;
    // Hands the record over to the other open file, so that a later joining AddStream still has a
    // handle to name.
    b_.recordFile = IsValidHandle(other) ? other : INVALID_HANDLE_VALUE;
  }
  ctx_->helper->CloseStream(*h, size);
  *h = INVALID_HANDLE_VALUE;
}

void Writer::CloseAll(uint64_t stream_bytes) {
  CloseFile(&b_.sideFile, 0);
  CloseFile(&b_.streamFile, stream_bytes);
  // With no record file left, the next AddStream starts a new record even when asked to join.
  b_.recordFile = INVALID_HANDLE_VALUE;
}

// Ends the current map: it is written under mapFileId and freed. With mapFileId 0 the map is
// dropped without a file, and with no map the call just clears the id, so calling it repeatedly
// does no harm.
void Writer::WriteAndFreeMapping() {
  PageFileMapping* m = ctx_->mapping;
  if (m) {
    if (b_.mapFileId != 0) {
      int32_t st = WriteMapFile(*m, ctx_->helper->Directory(), b_.mapFileId);
      if (st != status::kOk) {
        wstr msg = text::FormatW(u"The page map or flags of file %u of the staged image at %s could not be written.",
                                 static_cast<unsigned>(b_.mapFileId), ctx_->helper->Directory().c_str());
        std::string m8 = text::ToUtf8(msg);
        QD_Zprintf_2(kSource, 0, "%s", m8.c_str());
        FS_SetLastError(hand_, st, 1, 0, msg.c_str());
        // The first failure is kept and later ones do not replace it. CloseObj returns it, because
        // the calls that lead here carry on with their own status.
        if (o_->mapFailure == status::kOk) o_->mapFailure = st;
      }
    }
    delete m;
    ctx_->mapping = nullptr;
  }
  b_.mapFileId = 0;
}

void Writer::Mark(uint32_t extent, uint32_t target) {
  if (CatalogMode(hand_) != 0) return;
  // The mapping is made on the first mark, so an object without mapped extents writes no map
  // files. WriteAndFreeMapping deletes it.
  if (!ctx_->mapping) {
    ctx_->mapping = new PageFileMapping();
    ctx_->mapping->owner = hand_;
  }
  ctx_->mapping->AddExtent(extent, target);
}

int32_t Writer::StartStream(const STREAM_INFO& hdr) {
  // A write still in flight belongs to the stream before; it completes first
  // so that its half is not refilled under it.
  int32_t st = CompleteInFlight();
  // Must be read before the fields below are cleared. Page files get 0 instead, since their length
  // does not follow from the bytes received.
  uint64_t before = b_.pageImage ? 0 : b_.received;  // what the stream before holds
  b_.header = hdr;
  // The fields reset here belong to a single stream. noMap, pageStreamSeen, rawBlockSeen,
  // namedHeaderSeen, curDbFileId and the map itself carry over, because later streams depend on
  // what earlier ones showed.
  b_.fill = 0;
  b_.written = 0;
  b_.received = 0;
  b_.pageImage = 0;
  b_.identity = 0;
  b_.gathered = 0;
  b_.pending = 0;
  b_.store = 1;
  b_.sideWritten = 0;
  uint32_t id = hdr.id;
  uint64_t size = hdr.size;
  wstr name;

  // A small file header is held back: WriteObj sends its data to FileHeaderData, which needs it
  // whole and opens the file itself.
  if ((id == kStreamEfil || id == kStreamSfil) && size < kSmallFileHeaderLimit) b_.pending = 1;
  if (id == kStreamStan || id == kStreamSqid) {
    if (id == kStreamSqid) b_.identity = 1;
    // The name comes from the file header just before this stream and is used once. Without one, a
    // block of subtype 2 lends its own name.
    if (b_.namedHeaderSeen) {
      b_.namedHeaderSeen = 0;
      name.assign(b_.name, std::min<size_t>(b_.nameLength / 2, kMaxObjectNameChars));
      // Whole multiples of 65,536 bytes can be mapped by extent: 131,072 leaves no remainder and
      // is gathered and mapped, while 100,000 leaves 34,464 and gets no map.
      if ((size & 0xFFFF) == 0) {
        b_.gathered = 1;
        b_.noMap = 0;
      } else {
        b_.noMap = 1;
      }
    } else if (o_->dblk && o_->dblk->blkSubType == 2) {
      name = ObjectName(o_->dblk);
    }
  }
  // The first page stream must reach the threshold; after that shorter ones count too, down to
  // kMinPageStream. Raw blocks or noMap seen earlier rule the page-image layout out.
  if (id == kStreamGmpd && (b_.pageStreamSeen || size >= kPageStreamThreshold)) {
    if (!b_.rawBlockSeen && !b_.noMap && size >= kMinPageStream) {
      // Pages with file id 0 match the initial curDbFileId, so EnsurePageFile sees no switch and
      // builds no name; the default must be there already.
      if (b_.dbFileName[0] == 0) {
        wstr n = ObjectName(o_->dblk) + kMdfSuffix;
        text::CopyTo(b_.dbFileName, sizeof b_.dbFileName / 2, n);
      }
      b_.remaining = size;
      b_.pageImage = 1;
      b_.gathered = 1;
      b_.pageStreamSeen = 1;
      // Makes the next page block open its file even if the file id has not changed, as CloseAll
      // below closes the current one.
      b_.openNextFile = 1;
    } else if (b_.pageStreamSeen) {
      // A later stream that cannot use the layout ends it for the rest of the object.
      b_.rawBlockSeen = 1;
    }
  }
  if (id == kStreamSpdt) name = kTableInfoName;
  if (id == kStreamSpdb) name = kTableInfoStreamName;

  // Every file of the stream before is closed here; in the page-image layout
  // the next page block opens its page file again.
  bool was_open = IsValidHandle(b_.streamFile);
  CloseAll(before);
  // The map ends with the stream whose file was just closed. A page-image stream keeps it, since
  // its pages may belong to the same database file, and so does a CSUM stream.
  if (!b_.pageImage && was_open && id != kStreamCsum) {
    // "SQID" is a "STAN" whose extents go by page id: it keeps its map too.
    if (id != kStreamStan && id != kStreamSqid) b_.noMap = 1;
    WriteAndFreeMapping();
  }

  // pageImage holds for the whole stream, while streamIsPages can drop to 0 in ProcessBlock. Where
  // the two differ, blocks go to the side file.
  b_.streamIsPages = b_.pageImage;
  // An unknown size becomes the largest count, so the stream does not end by itself.
  b_.remaining = UnknownSize(hdr) ? ~uint64_t{0} : size;

  // The two excluded cases open their files later: page images in EnsurePageFile, small headers in
  // FileHeaderData.
  if (!b_.pageImage && !b_.pending) {
    if (CatalogMode(hand_) == 4 && CatalogMethod(hand_) == 16) name.clear();
    HANDLE h;
    int32_t add = AddStream(name.empty() ? nullptr : name.c_str(), 0, false, &h);
    if (add != status::kOk) return add;
    b_.streamFile = h;
  }
  // Still the result of the previous stream's last write, reported once the new stream is set up.
  return st;
}

// Takes the header in one piece or not at all. With fewer bytes than its size nothing is consumed
// and *needed tells the caller how much to offer; on a full disk *needed is 1 and the status says
// so.
int32_t Writer::FileHeaderData(const uint8_t* data, uint32_t offered, uint32_t* taken, uint32_t* needed) {
  uint64_t size = b_.header.size;
  if (offered < size) {
    if (ctx_->helper->CheckDiskSpace(size, 0)) {
      *needed = 1;
      return status::kFsOutOfSpace;
    }
    *needed = static_cast<uint32_t>(size);
    return status::kOk;
  }
  // The name of the stream that follows: its field lies inside the header.
  wstr name;
  bool ok = size >= kFileHeaderNameBytesAt + 4;
  if (ok) {
    // Held in 64 bits so that adding the skip and the length cannot wrap past the bounds test
    // below.
    uint64_t at = Le32(data + kFileHeaderNameOffsetAt);
    uint32_t bytes = Le32(data + kFileHeaderNameBytesAt);
    // A length at or over the limit is not an error: the name stays empty and the next stream is
    // created without one.
    if (bytes < kFileHeaderNameBytesLimit) {
      uint64_t start = at + kFileHeaderNameSkip;
      if (start + bytes > size) {
        ok = false;
      } else {
        // Reads little-endian character pairs, drops an odd last byte, and stops at a zero or at
        // the length limit.
        for (uint32_t i = 0; i + 1 < bytes && name.size() < kMaxObjectNameChars; i += 2) {
          wchar c = static_cast<wchar>(data[start + i] | data[start + i + 1] << 8);
          if (c == 0) break;
          name.push_back(c);
        }
        // The name goes to AddStream when the next stream starts, so one that is not a single
        // plain name refuses the whole header.
        ok = name.empty() || pdi::IsPlainStreamName(name);
      }
    }
  }
  if (!ok) {
    std::string n = text::ToUtf8(name);
    QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: file header refused: its stream name \"%s\" is not one plain name",
                 n.c_str());
    wstr msg = text::FormatW(u"A file header of the backup names its stream \"%s\", which is not a plain file name.",
                             name.c_str());
    FS_SetLastError(hand_, status::kStreamNameInvalid, 1, 0, msg.c_str());
    return status::kStreamNameInvalid;
  }
  HANDLE h;
  int32_t st = AddStream(nullptr, 0, false, &h);
  if (st != status::kOk) return st;
  b_.streamFile = h;
  // Tells the next STAN or SQID stream to take its name from here; other streams leave it waiting.
  b_.namedHeaderSeen = 1;
  std::memset(b_.name, 0, sizeof b_.name);
  std::memcpy(b_.name, name.data(), name.size() * sizeof(wchar));
  b_.nameLength = static_cast<uint32_t>(name.size() * 2);
  b_.remaining = 0;
  b_.pending = 0;
  uint32_t done = 0;
  st = WriteSync(h, data, static_cast<uint32_t>(size), true, &done);
  *taken = done;
  b_.received = done;
  return st;
}

// May take fewer bytes than offered; *taken tells the caller where to go on. What exceeds the
// stream's declared size is not taken.
int32_t Writer::Data(const uint8_t* data, uint32_t offered, uint32_t* taken) {
  uint32_t id = b_.header.id;
  if (OpKind(hand_) != kOpNoSpaceCheck) {
    if (ctx_->helper->CheckDiskSpace(offered, 0)) return status::kFsOutOfSpace;
  } else if (id == kStreamEfil || id == kStreamStan) {
    b_.store = 0;
  }
  uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(offered, b_.remaining));

  if (!b_.store) {
    b_.remaining -= take;
    *taken = take;
    // The skipped stream still ends in the usual way, with its map and file closed.
    if (b_.remaining == 0) {
      WriteAndFreeMapping();
      CloseFile(&b_.streamFile, b_.received);
    }
    return status::kOk;
  }

  // Streams that are not gathered go to the file as they come, at the current file position, and
  // close once the declared size is reached.
  if (!b_.gathered) {
    if (!IsValidHandle(b_.streamFile)) return status::kGeneralFailure;
    uint32_t done = 0;
    int32_t st = WriteSync(b_.streamFile, data, take, false, &done);
    *taken = done;
    b_.remaining -= done;
    b_.received += done;
    if (st != status::kOk) return st;
    if (b_.remaining == 0) CloseFile(&b_.streamFile, b_.received);
    return status::kOk;
  }

  if (b_.fill == 0 && take >= kGatherSize) {
    // A whole block in the caller's buffer is written from there, with no
    // gathering copy; its write completes before the buffer goes back.
    b_.remaining -= kGatherSize;
    b_.received += kGatherSize;
    *taken = kGatherSize;
    int32_t st = ProcessBlock(data, kGatherSize);
    if (st == status::kOk) st = CompleteInFlight();
    if (st != status::kOk) return st;
    return EndOfBlock(st, taken);
  }
  // Fills the half and no more: with 60,000 bytes gathered and 10,000 offered, 5,536 are taken and
  // the block goes out.
  take = std::min<uint32_t>(take, kGatherSize - b_.fill);
  std::memcpy(Half() + b_.fill, data, take);
  b_.fill += take;
  b_.remaining -= take;
  b_.received += take;
  *taken = take;
  // A block is written when the half is full or the stream ends, so the last one may be short and
  // is padded in ProcessBlock.
  if (b_.fill < kGatherSize && b_.remaining > 0) return status::kOk;
  uint32_t fill = b_.fill;
  b_.fill = 0;
  return EndOfBlock(ProcessBlock(Half(), fill), taken);
}

// After the last block the write is awaited here, so its failure belongs to this call, which then
// reports nothing taken. A page-image stream leaves file and map open, as the next stream may
// continue them.
int32_t Writer::EndOfBlock(int32_t st, uint32_t* taken) {
  if (st != status::kOk) return st;
  if (b_.remaining == 0) {
    st = CompleteInFlight();
    if (st != status::kOk) {
      *taken = 0;
      return st;
    }
    if (!b_.pageImage) {
      WriteAndFreeMapping();
      CloseFile(&b_.streamFile, b_.received);
    }
  }
  return status::kOk;
}

int32_t Writer::Flush(const uint8_t* data, uint64_t offset, uint32_t size) {
  return SPS_PDI_OvlFlush(o_, data, offset, size);
}

// Writes one block: the gather half `p` holds `bytes` bytes, padded here
// when they end inside a unit.
int32_t Writer::ProcessBlock(const uint8_t* p, uint32_t bytes) {
  cur_ = p;
  if (bytes % kPadUnit != 0) {
    QD_Zprintf_2(kSource, 0, "SPS_PDI_Write: unexpected buffer smaller than page size");
    // The padding is zeros, never what an earlier block left in the half.
    // In the page-image layout it ends with the last page, so no page
    // position the stream did not reach is written.
    uint32_t unit = (b_.streamIsPages && !b_.noMap) ? kPageSize : kPadUnit;
    uint32_t padded = (bytes + unit - 1) / unit * unit;
    // Relies on p being the current half: a short block can come only from the gathering path.
    std::memset(Half() + bytes, 0, padded - bytes);
    bytes = padded;
  }
  // A block that starts with page id 0 and a raw block type, and whose second page lacks the
  // version byte, is not a run of pages. streamIsPages then stays 0 until the next stream starts.
  if (bytes >= kPageSize && PageIdOf(p) == 0 && p[kPageHeaderVersionAt] == kPageHeaderVersion &&
      IsRawBlockType(p[kPageTypeAt]) && (bytes <= kPageSize || p[kPageSize] != kPageHeaderVersion))
    b_.streamIsPages = 0;

  int32_t st;
  if (b_.streamIsPages && !b_.noMap) {
    st = PageImageBlock(bytes);
  } else if (b_.pageImage) {
    // A block of a page stream that is not pages: it is kept in a file of
    // its own, so it never lands over pages of the page file.
    st = SideWrite(p, bytes);
  } else {
    st = SequentialBlock(bytes);
  }
  // Flipped even if nothing is in flight or the block failed; the next block is gathered in the
  // other half.
  b_.halfSelector ^= 1;
  return st;
}

// One side file serves the whole stream and joins its record. Blocks are appended, and each gets a
// segment entry so that the reader finds it among the page file's segments.
int32_t Writer::SideWrite(const uint8_t* data, uint32_t size) {
  if (!IsValidHandle(b_.sideFile)) {
    HANDLE h;
    uint32_t gathered = b_.gathered;
    // AddStream derives its overlapped request from `gathered`, so the flag is lowered for this
    // one call and put back after it.
    b_.gathered = 0;  // the side file is written synchronously
    int32_t st = AddStream(nullptr, 0, true, &h);
    b_.gathered = gathered;
    if (st != status::kOk) return st;
    b_.sideFile = h;
  }
  uint32_t done = 0;
  int32_t st = WriteSync(b_.sideFile, data, size, true, &done);
  if (st != status::kOk) return st;
  ctx_->helper->AddStreamSeg(size, 0, b_.sideWritten, b_.sideFile);
  b_.sideWritten += size;
  return status::kOk;
}

int32_t Writer::PageImageBlock(uint32_t bytes) {
  const uint8_t* p = cur_;
  // openNextFile is still set only until a page file has been opened, so this looks at the start
  // of a stream. rawBlockSeen then keeps later streams out of the page-image layout.
  if (b_.openNextFile && p[kPageHeaderVersionAt] == kPageHeaderVersion && IsRawBlockType(p[kPageTypeAt])) {
    b_.rawBlockSeen = 1;
    return SideWrite(p, bytes);
  }
  uint32_t pages = bytes / kPageSize;
  // Runs of pages that follow on in one file; an invalid page continues the
  // run it is in.
  uint32_t run_start = 0;
  uint32_t run_file = 0;
  uint32_t run_page = 0;
  // Splits the block where file id or page order breaks. Pages 100, 101, 102, 200 of one file give
  // a run of three at 100 and a run of one at 200. In 100, invalid, 102 the last page still equals
  // 100 + 2, so all three stay together.
  for (uint32_t i = 0; i < pages; ++i) {
    const uint8_t* q = p + static_cast<size_t>(i) * kPageSize;
    bool valid = IsValidPageHeader(q);
    if (i == 0) {
      if (valid) {
        run_file = FileIdOf(q);
        run_page = PageIdOf(q);
      } else {
        QD_Zprintf_2(kSource, 0, "unexpected bad first page");
        QD_Zprintf_2(kSource, 0, "\t [0]=%x [1]=%x [2]=%x", q[0], q[1], q[2]);
        run_file = b_.curDbFileId ? b_.curDbFileId : 1;  // file ids 0 and 1 share the ".MDF"
        // Assumes the block goes on where the last run ended.
        run_page = b_.nextPageId;
      }
      continue;
    }
    if (!valid) continue;
    uint32_t f = FileIdOf(q);
    uint32_t pg = PageIdOf(q);
    // Compared in 64 bits so that a page id near the top of the range cannot wrap round and look
    // consecutive.
    if (f != run_file || static_cast<uint64_t>(pg) != static_cast<uint64_t>(run_page) + (i - run_start)) {
      int32_t st = WriteRun(run_file, run_page, run_start, i - run_start);
      if (st != status::kOk) return st;
      run_start = i;
      run_file = f;
      run_page = pg;
    }
  }
  // The loop writes a run when the next one begins, so the last is still open here.
  return WriteRun(run_file, run_page, run_start, pages - run_start);
}

int32_t Writer::EnsurePageFile(uint32_t file_id) {
  bool switch_file = file_id != b_.curDbFileId;
  if (switch_file) {
    // The map collected so far belongs to the previous file and must be saved under its id before
    // marks for the new file arrive.
    WriteAndFreeMapping();
    b_.curDbFileId = file_id;
    wstr n = ObjectName(o_->dblk);
    // File ids 0 and 1 take the .MDF name; higher ones are numbered one lower, so file 3 gets
    // number 2.
    n += file_id < 2 ? wstr(kMdfSuffix) : text::FormatW(kNdfFormat, static_cast<int>(file_id - 1));
    text::CopyTo(b_.dbFileName, sizeof b_.dbFileName / 2, n);
  }
  if (!switch_file && !b_.openNextFile && IsValidHandle(b_.streamFile)) return status::kOk;
  int32_t st = CompleteInFlight();
  if (st != status::kOk) return st;
  HANDLE h;
  b_.gathered = 1;
  st = AddStream(b_.dbFileName, 1, true, &h);
  if (st != status::kOk) return st;
  // The new file is opened before the old one is closed: AddStream needs an open file of the
  // record to join, and CloseFile can then pass the record on to the new handle.
  HANDLE old = b_.streamFile;
  b_.streamFile = h;
  CloseFile(&old, 0);
  if (!IsValidHandle(b_.recordFile)) b_.recordFile = h;
  b_.openNextFile = 0;
  return status::kOk;
}

int32_t Writer::WriteRun(uint32_t file_id, uint32_t page_id, uint32_t first_page, uint32_t pages) {
  if (pages == 0) return status::kOk;
  // A page id beyond what a database file can declare is not placed: its
  // offset would land terabytes into the page file.
  if (page_id > kMaxPageId || pages - 1 > kMaxPageId - page_id) {
    wstr msg = text::FormatW(u"A page of the backup carries the page id %u, beyond the size a database file can have.",
                             page_id);
    std::string m8 = text::ToUtf8(msg);
    QD_Zprintf_2(kSource, 0, "%s", m8.c_str());
    FS_SetLastError(hand_, status::kImagePageFailure, 1, 0, msg.c_str());
    return status::kImagePageFailure;
  }
  int32_t st = EnsurePageFile(file_id);
  if (st != status::kOk) return st;
  // WriteAndFreeMapping leaves the id at 0, so the first run after it names the next map.
  if (b_.mapFileId == 0) b_.mapFileId = static_cast<uint16_t>(file_id);
  // A page lands at its own place in the database file, whatever order pages arrive in. Twenty
  // pages from 100 cover 100 to 119 and so mark extents 12 to 14.
  uint64_t offset = static_cast<uint64_t>(page_id) * kPageSize;
  // Every extent the run touches is stored where its pages belong.
  for (uint64_t e = page_id / kPagesPerExtent; e <= (static_cast<uint64_t>(page_id) + pages - 1) / kPagesPerExtent; ++e)
    Mark(static_cast<uint32_t>(e), kIdentityTarget);
  uint32_t size = pages * kPageSize;
  ctx_->helper->AddStreamSeg(size, 0, offset, b_.streamFile);
  // The write may still be running on return. Another run from the same block waits for it inside
  // SPS_PDI_OvlFlush, as there is one OVERLAPPED.
  st = Flush(cur_ + static_cast<size_t>(first_page) * kPageSize, offset, size);
  b_.nextPageId = page_id + pages;
  return st;
}

// Writes blocks one after another in arrival order and maps them by extent if the first block
// looks like database pages.
int32_t Writer::SequentialBlock(uint32_t bytes) {
  const uint8_t* p = cur_;
  if (!IsValidHandle(b_.streamFile)) return status::kGeneralFailure;
  int32_t st = Flush(p, b_.written, bytes);
  if (st != status::kOk) return st;
  if (!b_.noMap) {
    // The first block settles the question for the stream: file id 2, or a first or second page
    // without the version byte, sets noMap.
    if (b_.written == 0) {
      b_.mapFileId = FileIdOf(p);
      uint8_t second = bytes > kPageSize ? p[kPageSize] : 0;
      if (!(b_.mapFileId != 2 && p[kPageHeaderVersionAt] == kPageHeaderVersion && second == kPageHeaderVersion))
        b_.noMap = 1;
    }
    if (!b_.noMap) {
      uint32_t target = static_cast<uint32_t>(b_.written / kExtentSize);
      // Without `identity` the position in the stream is the extent number, so extent and target
      // are equal. With it, the first page id names the extent: page 800 in the block at target 3
      // records extent 100 at 3.
      if (!b_.identity) {
        Mark(target, target);
      } else if (p[kPageHeaderVersionAt] == kPageHeaderVersion) {
        uint32_t page_id = PageIdOf(p);
        // Page id 0 is believed only at the start of the stream; further on it would claim extent
        // 0 again.
        if (!(page_id == 0 && b_.written > 0)) {
          if (page_id % kPagesPerExtent != 0 || page_id > kMaxPageId)
            // Such a block holds the ends of two extents: no run can say
            // where their pages lie, so neither is claimed.
            QD_Zprintf_2(kSource, 0, "SPS_PDI_WriteObj: block of page %u at %llu is not on an extent; not mapped",
                         page_id, static_cast<unsigned long long>(b_.written));
          else
            Mark(page_id / kPagesPerExtent, target);
        }
      }
    }
  }
  // Advances for unmapped blocks too, because targets are derived from the position in the file.
  b_.written += bytes;
  return status::kOk;
}

// Returns the result of the last write; a map that fails here goes to mapFailure, which CloseObj
// looks at afterwards.
int32_t Writer::Close() {
  int32_t st = CompleteInFlight();
  CloseAll(b_.pageImage ? 0 : b_.received);
  WriteAndFreeMapping();
  return st;
}

// Replays the streams recorded after the object's block.
class Reader {
 public:
  Reader(PdiObject* o, PdiContext* ctx) : b_(*o->buf), ctx_(ctx) {}
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t* needed, STREAM_INFO* header);

 private:
  int32_t Refill();
  PdiIoBuffer& b_;
  PdiContext* ctx_;
};

// One call does one step. At a stream boundary it returns just the header, and no data. For a
// named stream the next call returns the name, and the calls after that the data. Reaching the end
// of a stream arms the next boundary.
int32_t Reader::Read(uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t* needed, STREAM_INFO* header) {
  if (b_.nextStream) {
    STREAM_INFO hdr{};
    wstr name;
    HANDLE file = INVALID_HANDLE_VALUE;
    uint32_t segmented = 0;
    uint64_t next = 0, stored = 0;
    int32_t st = ctx_->helper->GetNextStream(b_.nextOffset, &hdr, &name, &file, &segmented, &next, &stored);
    // The helper's general failure is taken as the end of the recorded streams.
    if (st == status::kGeneralFailure) return status::kNoMoreData;
    if (st != status::kOk) return st;
    if (name.size() * 2 >= kMaxReplayName) return status::kStreamNameInvalid;
    b_.header = hdr;
    if (header) *header = hdr;
    b_.remaining = UnknownSize(hdr) ? stored : hdr.size;
    b_.nameLength = static_cast<uint32_t>(name.size() * 2);
    std::memset(b_.name, 0, sizeof b_.name);
    std::memcpy(b_.name, name.data(), name.size() * sizeof(wchar));
    // In the reader `pending` means that the name has yet to be delivered; in the writer it marks
    // an awaited file header.
    b_.pending = name.empty() ? 0 : 1;
    b_.streamFile = file;
    b_.segmented = segmented;
    b_.segCursor = 0;
    b_.segLeft = 0;
    b_.segmentsPresent = 0;
    b_.available = 0;
    b_.bufferStart = 0;
    b_.written = 0;
    b_.nextOffset = next;
    b_.returnedOffset = next;
    // An empty stream has no data step, so the next call moves straight on to the following
    // header.
    b_.nextStream = b_.remaining == 0 ? 1 : 0;
    return status::kOk;
  }

  if (b_.pending) {
    // A 32-bit byte count goes ahead of the name: five characters need 4 + 10 = 14 bytes. If the
    // buffer is too small, nothing is consumed and *needed gives the size to come back with.
    uint32_t need = 4 + b_.nameLength;
    if (!buffer || capacity < 4 || capacity < need) {
      *needed = capacity < 4 ? 4 : need;
      return status::kOk;
    }
    PutLe32(buffer, b_.nameLength);
    std::memcpy(buffer + 4, b_.name, b_.nameLength);
    *size = need;
    b_.pending = 0;
    // Prefix and name count as part of the stream's size, so less data follows.
    b_.remaining -= std::min<uint64_t>(need, b_.remaining);
    if (b_.remaining == 0) {
      b_.nextStream = 1;
      b_.streamFile = INVALID_HANDLE_VALUE;
    }
    return status::kOk;
  }

  if (!buffer && capacity) return status::kBadParameter;
  uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(capacity, b_.remaining));
  uint32_t served = 0;
  if (b_.segmented) {
    // A request may span several segments. Bytes left over in halves[0] stay there for the next
    // call.
    while (served < want) {
      if (b_.available == 0) {
        int32_t st = Refill();
        if (st != status::kOk) return st;
      }
      uint32_t n = std::min(b_.available, want - served);
      std::memcpy(buffer + served, b_.halves[0] + b_.bufferStart, n);
      b_.bufferStart += n;
      b_.available -= n;
      served += n;
    }
  } else if (want > 0) {
    uint32_t got = 0;
    // Unsegmented data continues from the file position, and less than the requested amount is a
    // failure.
    if (!platform::ReadFile(b_.streamFile, buffer, want, &got, nullptr) || got != want)
      return status::kFsOutOfSpace;
    served = got;
  }
  *size = served;
  b_.remaining -= served;
  if (b_.remaining == 0) {
    b_.nextStream = 1;
    b_.streamFile = INVALID_HANDLE_VALUE;
  }
  return status::kOk;
}

// Fills the buffer from the next segment (or, for a stream recorded without
// segments, the next 65,536 bytes of its file).
int32_t Reader::Refill() {
  if (b_.segLeft == 0) {
    uint64_t size = 0, offset = 0;
    uint32_t hole = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    int32_t st = ctx_->helper->GetNextStreamSeg(&b_.segCursor, &size, &hole, &offset, &file);
    if (st == status::kOk) {
      b_.segmentsPresent = 1;
      b_.segLeft = size;
      b_.segOffset = offset;
      b_.segHole = hole;
      b_.segFile = file;
    } else if (!b_.segmentsPresent) {
      // Applies only if no segment was found for this stream; b_.written then serves as the file
      // offset, advancing by one chunk per refill.
      b_.segLeft = kGatherSize;
      b_.segOffset = b_.written;
      b_.segHole = 0;
      b_.segFile = b_.streamFile;
    } else {
      return status::kShortRead;  // the segments end before the stream does
    }
  }
  // A segment longer than the half takes several refills: 150,000 bytes arrive as 65,536, 65,536
  // and 18,928.
  uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(b_.segLeft, kGatherSize));
  uint32_t got = chunk;
  if (b_.segHole) {
    // A hole has no bytes in the file, so zeros are supplied without a read.
    std::memset(b_.halves[0], 0, chunk);
  } else {
    platform::OVERLAPPED ov{};
    platform::SetOverlappedOffset(&ov, b_.segOffset);
    if (!platform::ReadFile(b_.segFile, b_.halves[0], chunk, &got, &ov) || got != chunk) return status::kShortRead;
  }
  b_.segLeft -= chunk;
  b_.segOffset += chunk;
  b_.written += chunk;
  b_.bufferStart = 0;
  b_.available = got;
  return status::kOk;
}

void ResetBuffer(PdiIoBuffer* b) {
  // The event handle is kept across the clearing so that the block can be reused. The halves must
  // stay ahead of streamFile in PdiIoBuffer, since clearing starts at that field.
  HANDLE event = b->event;
  // Everything but the two halves starts afresh for each object.
  std::memset(reinterpret_cast<uint8_t*>(b) + offsetof(PdiIoBuffer, streamFile), 0,
              sizeof(PdiIoBuffer) - offsetof(PdiIoBuffer, streamFile));
  b->event = event;
  // Zeroed handle fields are set to INVALID_HANDLE_VALUE, the value this code uses for "no file".
  b->streamFile = INVALID_HANDLE_VALUE;
  b->inFlightFile = INVALID_HANDLE_VALUE;
  b->sideFile = INVALID_HANDLE_VALUE;
  b->recordFile = INVALID_HANDLE_VALUE;
  b->segFile = INVALID_HANDLE_VALUE;
  b->halfSelector = 1;
}

void ReleaseObject(PdiObject* o) {
  FSYS_HAND_STRUCT* hand = o->hand;
  // The handle's spare block is marked free for the next open instead of being released; other
  // blocks are freed.
  if (o->preallocated && hand && hand->spareBlock == o) {
    hand->spareInUse = 0;
    std::memset(&o->fh, 0, sizeof o->fh);
    o->dblk = nullptr;
    return;
  }
  FreeObjectBlock(o);
}

}  // namespace
}  // namespace image

using namespace image;

// Starts a write of `data` at `offset` of the stream file, after the previous one has ended. At
// most one write is in flight, and its failure shows up in the next flush or wait. The bytes must
// stay unchanged until then.
int32_t SPS_PDI_OvlFlush(PdiObject* obj, const uint8_t* data, uint64_t offset, uint32_t size) {
  if (!obj || !obj->buf) return status::kBadParameter;
  PdiIoBuffer& b = *obj->buf;
  int32_t st = CompleteWrite(b);
  if (st != status::kOk) return st;
  platform::SetOverlappedOffset(&b.ov, offset);
  platform::ResetEvent(b.event);
  b.ov.hEvent = b.event;
  uint32_t done = 0;
  // Even an overlapped write may finish at once; then nothing is in flight and the count can be
  // checked here.
  if (platform::WriteFile(b.streamFile, data, size, &done, &b.ov)) {
    if (done != size) return status::kFsOutOfSpace;
    return status::kOk;
  }
  uint32_t err = platform::GetLastError();
  if (err == platform::ERROR_IO_PENDING) {
    b.writeInFlight = 1;
    b.inFlightSize = size;
    b.inFlightFile = b.streamFile;
    return status::kOk;
  }
  QD_Zprintf_2(kSource, 0, "SPS_PDI_OvlFlush: WriteFile completed with 0x%08x. Returning FS_OUT_OF_SPACE.", err);
  return status::kFsOutOfSpace;
}

extern "C" int32_t SPS_PDI_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode) {
  if (out) *out = nullptr;
  if (!hand || !out) return status::kBadParameter;
  // Exceptions stop here, as in the other entry points, and do not cross the C interface.
  try {
    if (dblk && dblk->blkType == kBlkDirectory && !(dblk->attribFlags & kFsNotOpenedDirFlag))
      return status::kNotOpenedHere;
    if (!ContextOf(hand)) return status::kBadParameter;
    PdiObject* o = nullptr;
    // The first open object of a handle uses the spare block; one opened while that is in use gets
    // a block of its own.
    if (hand->spareBlock && !hand->spareInUse) {
      o = static_cast<PdiObject*>(hand->spareBlock);
      hand->spareInUse = 1;
    } else {
      o = NewObjectBlock();
      if (!o) return status::kOutOfMemory;
    }
    o->hand = hand;
    o->mode = static_cast<uint16_t>(mode);
    o->dblk = dblk;
    o->mapFailure = status::kOk;
    ResetBuffer(o->buf);
    std::memset(&o->fh, 0, sizeof o->fh);
    o->fh.size = sizeof(PdiObject);
    o->fh.hand = hand;
    o->fh.dblk = dblk;
    o->fh.objContext = o;
    o->fh.openMode = static_cast<uint16_t>(mode);
    // Mode 0 replays. The first read fetches a header from the block's staging offset, or from
    // offset 0 for a volume or when there is no block.
    if (mode == 0) {
      o->buf->nextStream = 1;
      o->buf->nextOffset = dblk && dblk->blkType != kBlkVolume ? dblk->stagingOffset : 0;
    }
    *out = &o->fh;
    return status::kOk;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

extern "C" int32_t SPS_PDI_CreateObj(FSYS_HAND_STRUCT* hand, DBLK* dblk, void*, uint32_t) {
  if (!hand || !dblk) return status::kBadParameter;
  PdiContext* ctx = ContextOf(hand);
  if (!ctx) return status::kBadParameter;
  try {
    int32_t st = ctx->helper->AddDBLK(hand, dblk);
    if (dblk->blkType == kBlkVolume && (dblk->attribFlags & 0x06) != 0) ctx->createFlag = 1;
    return st;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

extern "C" int32_t SPS_PDI_WriteObj(_FILE_HAND_STRUCT* f, uint8_t* data, uint32_t* size, uint32_t* needed,
                                    STREAM_INFO* header) {
  PdiObject* o = ObjectOf(f);
  // *size is the offered count on entry and the taken count on return, so it is saved before being
  // cleared.
  uint32_t offered = size ? *size : 0;
  if (size) *size = 0;
  if (needed) *needed = 0;
  if (!o || !size) return status::kBadParameter;
  PdiContext* ctx = ContextOf(o->hand);
  if (!ctx || o->mode == 0) return status::kBadParameter;
  try {
    Writer w(o, ctx);
    // A header with a non-zero id only starts the stream; data passed in the same call is not
    // looked at.
    if (header && header->id != 0) return w.StartStream(*header);
    if (!data && offered) return status::kBadParameter;
    if (offered == 0) return status::kOk;
    uint32_t need = 0;
    int32_t st = o->buf->pending ? w.FileHeaderData(data, offered, size, &need) : w.Data(data, offered, size);
    if (needed) *needed = need;
    return st;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

extern "C" int32_t SPS_PDI_ReadObj(_FILE_HAND_STRUCT* f, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                                   STREAM_INFO* header) {
  PdiObject* o = ObjectOf(f);
  uint32_t capacity = size ? *size : 0;
  if (size) *size = 0;
  if (needed) *needed = 0;
  if (header) std::memset(header, 0, sizeof *header);
  if (!o || !size) return status::kBadParameter;
  // For this job sub-kind an object reports its end at once, before the staging context is
  // touched.
  if (OpSubKind(o->hand) == kOpSubNothingToReplay) return status::kNoMoreData;
  PdiContext* ctx = ContextOf(o->hand);
  if (!ctx) return status::kBadParameter;
  try {
    uint32_t need = 0;
    int32_t st = Reader(o, ctx).Read(buffer, capacity, size, &need, header);
    if (needed) *needed = need;
    return st;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

extern "C" int32_t SPS_PDI_CloseObj(_FILE_HAND_STRUCT* f, void**, void**) {
  PdiObject* o = ObjectOf(f);
  if (!o) return status::kBadParameter;
  PdiContext* ctx = ContextOf(o->hand);
  int32_t st = status::kOk;
  try {
    // Objects opened for replay have nothing to finish and go straight to release.
    if (ctx && o->mode != 0) {
      Writer w(o, ctx);
      st = w.Close();
      // Only mode 1 records the closing of the object, with its block's staging offset or 0.
      if (o->mode == 1) {
        ctx->helper->pending = 0;
        ctx->helper->AddEntry(kPdiEntryObjectClosed, static_cast<uint64_t>(o->dblk ? o->dblk->stagingOffset : 0));
      }
      // A page map that could not be written leaves an image that reads
      // wrongly: the object is reported as failed.
      if (st == status::kOk) st = o->mapFailure;
    }
  } catch (...) {
    st = status::kGeneralFailure;
  }
  // Runs after a failure or exception as well, so once ObjectOf has accepted the handle, the
  // caller must not use it again whatever the status.
  ReleaseObject(o);
  return st;
}
