// The staging writer on arbitrary streams, as a damaged or hostile backup
// would hand them over: stream and file headers (their sizes, the stream name
// a file header carries) and page streams all come from the input. The
// writer must refuse what it cannot take, never create a file outside its
// image directory and never take more bytes than offered.
//
// Input: byte 0 the chunk size of the data calls (x 64, + 1), then records
// {u8 kind (the stream id: SPDT, GMPD, EFIL, SFIL, STAN, SQID, or another),
// u32 announced size (0: the bytes given), u16 length, `length` bytes}.
// fuzz-max-len: 200000
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "fuzz_support.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/staged_image_format.h"

namespace {

constexpr uint16_t kStagingFsCode = 47;
constexpr uint32_t kAttachCreate = 0x4;
constexpr uint32_t kIds[] = {image::kStreamSpdt, image::kStreamGmpd, image::kStreamEfil,
                             image::kStreamSfil, image::kStreamStan, image::kStreamSqid};

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzzsupport::TempDir("staging-fuzz");
  pellcore::RegisterFileSystem(kStagingFsCode, *frame::GetSpsPdiTable());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t chunk = 1u + data[0] * 64u;
  std::vector<host::Stream> streams;
  for (size_t at = 1; at + 7 <= size && streams.size() < 16;) {
    host::Stream s;
    const uint8_t kind = data[at];
    s.id = kind < 6 * 40 ? kIds[kind % 6] : 0x41414141u + kind;
    const uint32_t claim = uint32_t{data[at + 1]} | uint32_t{data[at + 2]} << 8 | uint32_t{data[at + 3]} << 16 |
                           uint32_t{data[at + 4]} << 24;
    size_t length = size_t{data[at + 5]} | size_t{data[at + 6]} << 8;
    at += 7;
    length = std::min(length, size - at);
    s.data.assign(data + at, data + at + length);
    s.size = claim % (uint32_t{1} << 24);  // an announced size, bounded so that a refused one costs nothing
    at += length;
    streams.push_back(std::move(s));
  }

  const std::string dir = g_root + "/image";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  {
    host::Job job;
    host::DriveList drives(job.cfg());
    wstr staging = text::FromUtf8(dir);
    const wstr object = u"fuzzdb";
    GENERIC_DLE* dle = drives.Add(kStagingFsCode, 16, (u"\\\\SQLHOST\\" + object).c_str());
    dle->staging_location = staging.data();
    host::Block block = host::NewBlock();
    block->blkType = kBlkFile;
    FS_SetupOSPathOrNameInDBLK(nullptr, block.get(), object.c_str(), static_cast<uint16_t>((object.size() + 1) * 2), 0);
    host::Handle handle;
    host::AttachOptions o;
    o.flags = kAttachCreate;
    if (handle.Attach(dle, job, o) >= 0) {
      FSYS_HAND_STRUCT* h = handle.get();
      if (h->table->CreateObj(h, block.get(), nullptr, 0) == 0) handle.WriteObject(block.get(), streams, chunk);
    }
    handle.Detach();
  }
  // Nothing may have been made beside the image directory.
  for (const auto& e : std::filesystem::directory_iterator(g_root)) {
    if (e.path().filename() != "image") std::abort();
  }
  return 0;
}
