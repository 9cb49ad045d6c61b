// The restore side of a farm object on arbitrary streams: every header size
// and every piece of data comes from the input, as it would from a damaged
// backup. The object must refuse what it cannot take without allocating what
// a header claims, never report more bytes taken than offered, and never ask
// for a buffer beyond its bounds.
//
// Input: one byte for the block type (odd: a volume block), then records of
//   u32 stream id (0: a data call), u64 size, u16 length, `length` bytes.
// fuzz-max-len: 65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/engine/records.h"
#include "engine/host/engine.h"
#include "farm/handle_context.h"
#include "farm/object_streams.h"
#include "farm/resource_dle.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int32_t NestedOpen(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t) {
  auto* f = static_cast<_FILE_HAND_STRUCT*>(std::calloc(1, kObjectBlockSize));
  if (!f) return static_cast<int32_t>(0xE0008442u);
  f->hand = h;
  f->dblk = b;
  *out = f;
  return 0;
}
int32_t NestedWrite(_FILE_HAND_STRUCT*, uint8_t*, uint32_t*, uint32_t*, STREAM_INFO*) { return 0; }
int32_t NestedClose(_FILE_HAND_STRUCT* f, void**, void**) {
  std::free(f);
  return 0;
}
const _FUNC_LIST kNested{.OpenObj = NestedOpen, .WriteObj = NestedWrite, .CloseObj = NestedClose};

// A session that refuses everything it is asked.
class NoSession final : public Sps2Session {
 public:
  uint32_t CreateRequest() override { return 3040; }
  uint32_t Connect(uint32_t) override { return 3040; }
  uint32_t OpenDatabase(uint32_t, uint32_t) override { return 3040; }
  uint32_t GetDatabaseInfo(uint32_t*, uint8_t**) override { return 3040; }
  uint32_t CommitRestore() override { return 3040; }
  uint32_t Stop(uint32_t, uint32_t) override { return 3040; }
  int32_t SerializeTopology(wchar**) override { return 1; }
  wstr JobServerName() override { return {}; }
};

template <typename T>
bool Take(const uint8_t*& p, const uint8_t* end, T* out) {
  if (static_cast<size_t>(end - p) < sizeof(T)) return false;
  std::memcpy(out, p, sizeof(T));
  p += sizeof(T);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  host::Job job;
  job.record()->opKind = 14;  // a prepared target: a restored topology attaches nothing
  host::DriveList list(job.cfg());
  GENERIC_DLE* dle = SPS2_CreateResourceDle(list.head(), nullptr, data[0] & 2 ? kDleTeamDb : kDleContentDb, 0, 0,
                                            nullptr, nullptr, job.cfg(), u"http://site", u"SQL1", u"http://vs",
                                            u"Content", nullptr, nullptr, nullptr);
  if (!dle) return 0;
  FSYS_HAND_STRUCT nested{};
  nested.table = &kNested;
  FSYS_HAND_STRUCT hand{};
  hand.dle = dle;
  hand.cfg = job.cfg();
  auto* ctx = new Sps2HandleContext();
  ctx->mainNested = &nested;
  ctx->session = std::make_unique<NoSession>();
  hand.fsContext = ctx;

  host::Block block = host::NewBlock();
  block->blkType = (data[0] & 1) ? kBlkVolume : kBlkFile;
  _FILE_HAND_STRUCT* file = nullptr;
  if (SPS2_OpenObj(&hand, &file, block.get(), 1) == 0 && file) {
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    for (int calls = 0; calls < 64; ++calls) {
      uint32_t id = 0;
      uint64_t claimed = 0;
      uint16_t length = 0;
      if (!Take(p, end, &id) || !Take(p, end, &claimed) || !Take(p, end, &length)) break;
      length = static_cast<uint16_t>(std::min<size_t>(length, static_cast<size_t>(end - p)));
      // An exact-size copy, so that a read past the offered bytes is caught.
      std::vector<uint8_t> piece(p, p + length);
      p += length;
      STREAM_INFO hdr{};
      hdr.id = id;
      hdr.size = claimed;
      uint32_t offered = length, needed = 0;
      SPS2_WriteObj(file, piece.empty() ? nullptr : piece.data(), &offered, &needed, &hdr);
      Check(offered <= length);
      Check(needed <= kMaxTopologyStreamBytes);
    }
    SPS2_CloseObj(file, nullptr, nullptr);
  }
  std::free(ctx->restoredTopology);
  std::free(ctx->restoredVolumeName);
  delete ctx;
  std::free(hand.lastError.text);
  return 0;
}
