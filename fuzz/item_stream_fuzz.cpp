// The item-stream cutter on arbitrary sequences of stream headers (any
// identifier and size) and data calls (any length and bytes), with and
// without a metadata copy. Nothing may crash or read out of bounds; a call
// never consumes more than it was given, the data handed on never exceeds
// what the stream header announced, and the metadata copy is never filled
// past its size.
//
// With the first byte's bit 1 set the same calls go through the object
// writer (SPSV2B_WriteObj) of an object without a target, so that its part
// states, the memento parts (decoded into a record) and its refusals run
// on the same input: a call never consumes more than it was given, and an
// object once failed takes nothing more.
// fuzz-max-len: 16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/engine/records.h"
#include "common/status.h"
#include "itemfs/item_stream.h"
#include "itemfs/item_writer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool Empty() const { return i_ >= n_; }
  uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(Byte()) << (8 * k);
    return v;
  }
  std::vector<uint8_t> Take(size_t n) {
    n = std::min(n, n_ - std::min(i_, n_));
    std::vector<uint8_t> v(d_ + i_, d_ + i_ + n);
    i_ += n;
    return v;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

}  // namespace

// The bytes of a data call, in an allocation of their own so that a read
// past them is caught; *n their count.
std::unique_ptr<uint8_t[]> DataBuffer(Input& in, uint8_t op, uint32_t* n) {
  std::vector<uint8_t> bytes = in.Take(op < 0xF0 ? op - 0x30 : in.U32() % 70000);
  *n = static_cast<uint32_t>(bytes.size());
  std::unique_ptr<uint8_t[]> buf(new uint8_t[*n ? *n : 1]);
  if (*n) std::memcpy(buf.get(), bytes.data(), *n);
  return buf;
}

// The object writer over the calls of `in`.
void DriveWriter(Input& in) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[itemfs::kObjectBlockBytes]());
  auto* file = reinterpret_cast<_FILE_HAND_STRUCT*>(block.get());
  FSYS_HAND_STRUCT fs{};
  DBLK dblk{};
  dblk.blkType = kBlkFile;
  dblk.docLibMarker = in.Byte() & 1;
  file->hand = &fs;
  file->dblk = &dblk;
  file->objContext = itemfs::ContextOfBlock(block.get());
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(file);
  ctx->mementoRestart = 1;
  ctx->metaInfoSize = in.U32() % 4096;
  static const uint32_t kIds[] = {itemfs::kStreamPartData, itemfs::kStreamStandardData, 0, 0x41414141};
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    uint32_t got = 0, want = 0;
    const bool failedBefore = ctx->failed != 0;
    int32_t st;
    if (op < 0x30) {
      STREAM_INFO hdr{};
      hdr.id = kIds[op % 4];
      hdr.size = op & 0x10 ? in.U32() : in.Byte();
      uint8_t none = 0;
      st = SPSV2B_WriteObj(file, &none, &got, &want, &hdr);
    } else {
      uint32_t n = 0;
      std::unique_ptr<uint8_t[]> buf = DataBuffer(in, op, &n);
      got = n;
      STREAM_INFO none{};
      st = SPSV2B_WriteObj(file, buf.get(), &got, &want, &none);
      Check(got <= n);
    }
    if (failedBefore) Check(st == status::kNoMoreData);
    if (ctx->metaCopy) Check(ctx->metaCopyFill <= ctx->metaCopySize);
  }
  itemfs::ReleaseObjectContext(ctx);
  std::free(fs.lastError.text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (size > 0 && (data[0] & 2)) {
    in.Byte();
    DriveWriter(in);
    return 0;
  }
  auto* ctx = static_cast<itemfs::RestoreObjectContext*>(std::calloc(1, sizeof(itemfs::RestoreObjectContext)));
  const bool keep = in.Byte() & 1;
  ctx->metaInfoSize = in.U32() % 4096;
  static const uint32_t kIds[] = {itemfs::kStreamPartData, itemfs::kStreamStandardData, 0, 0x41414141};
  uint64_t announced = 0, handed = 0;
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    uint32_t got = 0, want = 0;
    if (op < 0x30) {
      STREAM_INFO hdr{};
      hdr.id = kIds[op % 4];
      hdr.size = op & 0x10 ? in.U32() : in.Byte();
      uint8_t none = 0;
      itemfs::ItemStreamStep s = itemfs::CutItemStream(*ctx, &none, &got, &want, &hdr, keep);
      Check(!s.hasData || s.count == 0);
      if (hdr.id == itemfs::kStreamPartData || hdr.id == itemfs::kStreamStandardData) {
        announced = static_cast<uint32_t>(hdr.size);
        handed = 0;
      }
      continue;
    }
    uint32_t n = 0;
    std::unique_ptr<uint8_t[]> buf = DataBuffer(in, op, &n);
    got = n;
    STREAM_INFO none{};
    itemfs::ItemStreamStep s = itemfs::CutItemStream(*ctx, buf.get(), &got, &want, &none, keep);
    Check(got <= n);
    if (s.hasData) {
      Check(s.count == got && s.data == buf.get());
      handed += s.count;
      Check(handed <= announced);
      if (ctx->partIndex == itemfs::kPartMetaData && ctx->metaCopy) {
        itemfs::AppendMetaCopy(*ctx, s.data, s.count);
        Check(ctx->metaCopyFill <= ctx->metaCopySize);
      }
      ctx->remaining -= std::min<uint64_t>(ctx->remaining, s.count);
    }
    if (ctx->metaCopy) Check(ctx->metaCopySize <= ctx->metaInfoSize);
  }
  itemfs::ReleaseObjectContext(ctx);
  std::free(ctx);
  return 0;
}
