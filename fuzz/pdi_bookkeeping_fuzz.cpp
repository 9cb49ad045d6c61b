// The staging bookkeeping file ("staging.pdi") on arbitrary bytes: opening
// the image either refuses it or answers blocks, streams and segments that
// lie inside what was read, each walk ending within the record's size.
// fuzz-max-len: 65536
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "fuzz_support.h"
#include "engine/host/engine.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzzsupport::TempDir("pdi-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream f(g_dir + "/staging.pdi", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) std::abort();
  }
  const wstr dir = text::FromUtf8(g_dir);
  pdiHelper p(dir.c_str(), 0);
  if (p.OpenExisting(0) != status::kOk) return 0;
  // Every item of the record has a position; no walk may pass more of them
  // than the record has bytes.
  const uint64_t bound = size + 2;
  uint64_t offset = 0, steps = 0;
  for (;;) {
    host::Block b = host::NewBlock();
    uint64_t before = offset;
    if (p.GetNextDBLK(nullptr, b.get(), &offset) != status::kOk) break;
    if (offset <= before || ++steps > bound) std::abort();
    wstr path = b->osInfo ? text::FromPtr(b->osInfo->name) : wstr();
    uint64_t dirOffset = 0;
    p.ChangeDir(path.c_str(), static_cast<uint32_t>(path.size() * 2), &dirOffset);
    p.GetNextChildDirOffset(dirOffset, 0);
  }
  offset = 0;
  steps = 0;
  for (;;) {
    STREAM_INFO header{};
    wstr replay;
    platform::HANDLE file = nullptr;
    uint32_t segmented = 0;
    uint64_t next = 0, stored = 0;
    if (p.GetNextStream(offset, &header, &replay, &file, &segmented, &next, &stored) != status::kOk) break;
    if (next <= offset || ++steps > bound) std::abort();
    offset = next;
    uint64_t cursor = 0, segSize = 0, segOffset = 0;
    uint32_t hole = 0;
    platform::HANDLE segFile = nullptr;
    for (uint64_t n = 0; p.GetNextStreamSeg(&cursor, &segSize, &hole, &segOffset, &segFile) == status::kOk; ++n) {
      if (n > bound) std::abort();
    }
  }
  uint32_t v = 0;
  uint64_t pos = 0;
  wcstring name;
  p.FindNext(kPdiEntryOsId, &v, 0, &pos, 0);
  for (int i = 0; i < 64 && p.FindNext(kPdiEntryStreamName, &name, pos, &pos, 0) == status::kOk; ++i) {
  }
  return 0;
}
