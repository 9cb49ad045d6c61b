// The memento reader on arbitrary bytes, through each way a record comes in:
// the text and binary stream forms in chunks, both forms one after the other,
// and a whole record in a file. A record it accepts must come out again
// byte for byte the same through its own forms.
//
// Input: byte 0 the mode (low two bits) and byte 1 the chunk size (+1);
// for mode 3 byte 2 splits the rest into a binary and a text form.
// fuzz-max-len: 65536
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/quessel.h"
#include "common/status.h"

namespace {

using Bytes = std::vector<uint8_t>;
using WriteFn = int32_t (memento::*)(int, const unsigned char*, uint64_t*);
using ReadFn = int32_t (memento::*)(int, unsigned char*, uint64_t*);

int32_t Feed(memento& m, WriteFn write, const uint8_t* data, size_t size, size_t chunk) {
  for (size_t at = 0; at < size; at += chunk) {
    uint64_t len = std::min(chunk, size - at);
    int32_t st = (m.*write)(at == 0, data + at, &len);
    if (st != status::kOk) return st;
  }
  return status::kOk;
}

Bytes Drain(memento& m, ReadFn read) {
  Bytes out, buf(4096);
  for (bool first = true;; first = false) {
    uint64_t len = buf.size();
    int32_t st = (m.*read)(first, buf.data(), &len);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    if (st == status::kEndOfData) return out;
    if (st != status::kOk) std::abort();
  }
}

Bytes Whole(memento& m) {
  unsigned char* buf = nullptr;
  uint64_t size = 0;
  if (m.GetAsBuffer(&buf, &size) != status::kOk) std::abort();
  Bytes out(buf, buf + size);
  memento::FreeMemory(buf);
  return out;
}

// Looks up ids taken from the input in every value form.
void Probe(memento& m, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    const int id = int(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                       uint32_t(data[i + 3]) << 24);
    uint64_t pos = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    wcstring text;
    _DATE_TIME date{};
    unsigned char* bin = nullptr;
    int binSize = 0;
    m.FindNext(id, &u32, 0, &pos, 0);
    m.FindNext(id, &u64, pos, &pos, id);
    m.FindNext(id, &text, 0, &pos, 0x30000);
    m.FindNext(id, &date, 0, &pos, 0);
    if (m.FindNext(id, &bin, &binSize, 0, &pos, 0) == status::kOk) memento::FreeMemory(bin);
  }
  char buf[64];
  uint32_t got = 0;
  m.GetStrmData(buf, 0, sizeof buf, &got);
}

int g_file = -1;
char g_path[64];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = memfd_create("memento_fuzz", 0);
  if (g_file < 0) std::abort();
  std::snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] & 3;
  const size_t chunk = size_t(data[1]) + 1;
  const uint8_t* rec = data + 2;
  size_t n = size - 2;

  memento m(nullptr);
  int32_t st = status::kOk;
  switch (mode) {
    case 0: st = Feed(m, &memento::WriteAsStrm, rec, n, chunk); break;
    case 1: st = Feed(m, &memento::WriteBinAsStrm, rec, n, chunk); break;
    case 2: {
      if (ftruncate(g_file, 0) != 0 || pwrite(g_file, rec, n, 0) != ssize_t(n)) std::abort();
      const wstr path = text::FromUtf8(g_path);
      st = m.OpenRead(path.c_str(), 0);
      break;
    }
    case 3: {
      const uint8_t* body = rec + 1;
      const size_t len = n - 1;
      const size_t split = (size_t(rec[0]) * len) / 256;
      st = Feed(m, &memento::WriteBinAsStrm, body, split, chunk);
      if (st == status::kOk) st = Feed(m, &memento::WriteAsStrm, body + split, len - split, chunk);
      break;
    }
  }
  (void)st;
  Probe(m, rec, n);

  // Whatever was taken comes out again unchanged through its own forms.
  const Bytes whole = Whole(m);
  const Bytes bin = Drain(m, &memento::ReadBinAsStrm);
  const Bytes txt = Drain(m, &memento::ReadAsStrm);
  if (bin.size() != m.GetCurBinSize() || txt.size() != m.GetCurSize()) std::abort();
  memento copy(nullptr);
  if (Feed(copy, &memento::WriteBinAsStrm, bin.data(), bin.size(), 4096) != status::kOk) std::abort();
  if (Feed(copy, &memento::WriteAsStrm, txt.data(), txt.size(), 4096) != status::kOk) std::abort();
  if (Whole(copy) != whole) std::abort();
  return 0;
}
