/*
 * Records which extents of a database file are stored and where they lie in its page file, and
 * answers lookups from that record. While writing, AddExtent sets a flag bit and lengthens or
 * starts a run at the cursor; WriteMapFile then saves the bitmap and the runs. While reading,
 * ReadPageFileMap loads both and puts the cursor back to 0. FindFileForPage picks a set by its
 * bitmap and leaves the choice in last_set and last_file, where MapExtent finds the mapping to
 * search, so a successful FindFileForPage must come before MapExtent.
 */
#include "image/spspdi_mapping.h"

#include <algorithm>
#include <cstring>

#include "common/status.h"
#include "platform/lasterror.h"

namespace image {
namespace {

// Does not check i: the table must already reach past run i, which AddExtent sees to before it
// calls.
void PutRun(std::vector<uint8_t>& runs, size_t i, const ExtentRun& r) {
  uint8_t* p = runs.data() + i * kRunSize;
  PutLe32(p + kRunFirstAt, r.first);
  PutLe32(p + kRunCountAt, r.count);
  PutLe32(p + kRunTargetAt, r.target);
}

// Writes the whole buffer to a new file; an existing file is left alone.
int32_t WriteNew(const wstr& path, const std::vector<uint8_t>& bytes) {
  platform::HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
                                             nullptr, platform::CREATE_NEW,
                                             platform::FILE_ATTRIBUTE_NORMAL | platform::FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr);
  if (h == platform::INVALID_HANDLE_VALUE) {
    uint32_t e = platform::GetLastError();
    return e == status::win::kFileExists || e == status::win::kAlreadyExists ? status::kOk : status::kPageMapIo;
  }
  size_t done = 0;
  bool ok = true;
  // An empty buffer skips the loop and still leaves a zero-length file with kOk; ReadAll later
  // answers kPageMapIo for such a file.
  while (ok && done < bytes.size()) {
    // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    uint32_t wrote = 0;
    ok = platform::WriteFile(h, bytes.data() + done, n, &wrote, nullptr) && wrote == n;
    done += wrote;
  }
  platform::CloseHandle(h);
  return ok ? status::kOk : status::kPageMapIo;
}

int32_t ReadAll(const wstr& path, std::vector<uint8_t>* out) {
  out->clear();
  platform::HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                             nullptr, platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL,
                                             nullptr);
  if (h == platform::INVALID_HANDLE_VALUE) return status::kPageMapIo;
  int64_t size = 0;
  int32_t st = status::kPageMapIo;
  // A map or bitmap of a 16 TiB file is at most 32 MiB; anything far larger
  // is not one of ours.
  if (platform::GetFileSizeEx(h, &size) && size > 0 && size <= (int64_t{1} << 31)) {
    // A failed allocation is caught here so that the handle is still closed below and the caller
    // sees kPageMapIo.
    try {
      out->assign(static_cast<size_t>(size), 0);
      uint32_t got = 0;
      if (platform::ReadFile(h, out->data(), static_cast<uint32_t>(size), &got, nullptr)) {
        out->resize(got);
        if (got > 0) st = status::kOk;
      }
    } catch (...) {
      out->clear();
    }
  }
  platform::CloseHandle(h);
  if (st != status::kOk) out->clear();
  return st;
}

}  // namespace

// Extent 600,000 is bit 0 of byte 75,000; a shorter bitmap grows to 131,072 bytes, and the new
// zero bytes read as "not stored".
void PageFileMapping::MarkExtent(uint32_t e) {
  size_t byte = e / 8;
  if (bitmap.size() < byte + 1) bitmap.resize((byte / kFlagsStep + 1) * kFlagsStep, 0);
  bitmap[byte] = static_cast<uint8_t>(bitmap[byte] | (1u << (e % 8)));
}

ExtentRun PageFileMapping::Run(size_t i) const {
  if (i >= RunCapacity()) return {};
  const uint8_t* p = runs.data() + i * kRunSize;
  return {Le32(p + kRunFirstAt), Le32(p + kRunCountAt), Le32(p + kRunTargetAt)};
}

bool PageFileMapping::IsStored(uint32_t e) const {
  size_t byte = e / 8;
  return byte < bitmap.size() && (bitmap[byte] >> (e % 8) & 1) != 0;
}

// Extents 10 and 11 at targets 2 and 3 become the one run {10, 2, 2}. Extent 12 at target 7 breaks
// the target sequence and starts {12, 1, 7} in the next slot, and the cursor moves there. A
// repeated extent does not follow on either and gets a run of its own.
void PageFileMapping::AddExtent(uint32_t e, uint32_t target) {
  uint32_t t = target == kIdentityTarget ? e : target;
  MarkExtent(e);
  size_t index = static_cast<size_t>(cursor);
  ExtentRun cur = Run(index);
  bool first_run = index == 0 && cur.count == 0;
  // Extents and targets must both follow on: a run maps a contiguous range
  // onto a contiguous range.
  bool extends = !first_run && cur.count != 0 && e == cur.first + cur.count && t == cur.target + cur.count;
  size_t write_at = first_run || extends ? index : index + 1;
  // Keep room for the run written and a zero run after it.
  while (runs.size() < (write_at + 2) * kRunSize) runs.resize(runs.size() + kRunTableStep, 0);
  if (extends) {
    cur.count += 1;
    PutRun(runs, index, cur);
  } else {
    PutRun(runs, write_at, {e, 1, t});
    cursor = write_at;
  }
}

// With runs {0, 4, 0} and {10, 2, 4}, extent 11 passes the first run, stops at the second and
// yields 5. An extent past the last run lands on the zero run and maps to itself. One in a gap is
// computed from the run before it, so the bitmap has to be asked first.
uint32_t FindRunTarget(PageFileMapping& m, uint32_t e) {
  size_t n = m.RunCapacity();
  if (n == 0) return e;
  size_t c = m.cursor < n ? static_cast<size_t>(m.cursor) : 0;
  // An earlier lookup may have parked the cursor on the closing zero run, where neither loop below
  // would move it.
  if (m.Run(c).count == 0) c = 0;
  // Forward: past every run that ends at or before e.
  for (ExtentRun r = m.Run(c); r.count != 0 && static_cast<uint64_t>(e) >= static_cast<uint64_t>(r.first) + r.count &&
                               c + 1 < n;
       r = m.Run(c)) {
    ++c;
  }
  // Backward: while e lies before the run at the cursor.
  if (m.Run(c).count != 0)
    while (c != 0 && e < m.Run(c).first) --c;
  // Keeping the cursor lets the next lookup start here, so ascending extents do not rescan the
  // table.
  m.cursor = c;
  ExtentRun r = m.Run(c);
  // The difference may wrap below zero, but adding e wraps it back: 4 - 10 + 11 gives 5 in 32-bit
  // arithmetic.
  return r.target - r.first + e;
}

// "D:\img\" with "a" gives "\\?\D:\img\a"; "\\srv\share" with "a" gives "\\?\UNC\srv\share\a".
wstr ImageFilePath(wview dir, wview name) {
  wstr d(dir);
  while (!d.empty() && (d.back() == u'\\' || d.back() == u'/')) d.pop_back();
  wstr prefix;
  if (d.size() >= 2 && d[0] == u'\\' && d[1] == u'\\') {
    if (!(d.size() >= 3 && d[2] == u'?')) {
      prefix = u"\\\\?\\UNC\\";
      d = d.substr(2);
    }
  } else {
    prefix = u"\\\\?\\";
  }
  wstr out = prefix + d;
  if (name.empty() || (name[0] != u'\\' && name[0] != u'/')) out += u'\\';
  out += name;
  return out;
}

wstr PageFileMapPath(wview dir, uint16_t file_id) {
  return ImageFilePath(dir, text::FormatW(kPageFileMapFormat, static_cast<unsigned>(file_id)));
}

wstr PageFileFlagsPath(wview dir, uint16_t file_id) {
  return ImageFilePath(dir, text::FormatW(kPageFileFlagsFormat, static_cast<unsigned>(file_id)));
}

int32_t WriteFlagsFile(const PageFileMapping& m, wview dir, uint16_t file_id) {
  return WriteNew(PageFileFlagsPath(dir, file_id), m.bitmap);
}

int32_t WriteMapFile(const PageFileMapping& m, wview dir, uint16_t file_id) {
  int32_t st = WriteFlagsFile(m, dir, file_id);
  if (st != status::kOk) return st;
  return WriteNew(PageFileMapPath(dir, file_id), m.runs);
}

int32_t ReadPageFileFlags(PageFileMapping* m, wview dir, uint16_t file_id) {
  if (!m) return status::kBadParameter;
  return ReadAll(PageFileFlagsPath(dir, file_id), &m->bitmap);
}

int32_t ReadPageFileMap(PageFileMapping* m, wview dir, uint16_t file_id) {
  if (!m) return status::kBadParameter;
  // The runs go before the flags are read, so a failure there cannot leave old runs beside a new
  // bitmap.
  m->runs.clear();
  m->cursor = 0;
  int32_t st = ReadPageFileFlags(m, dir, file_id);
  if (st != status::kOk) return st;
  st = ReadAll(PageFileMapPath(dir, file_id), &m->runs);
  // Only whole runs count.
  m->runs.resize(m->runs.size() / kRunSize * kRunSize);
  return st;
}

platform::HANDLE PageFileSet::FindFileForPage(uint32_t f, uint32_t p) {
  if (f >= kFileIdSlots || static_cast<int64_t>(f) > highest_file_id || set_count <= 0)
    return platform::INVALID_HANDLE_VALUE;
  uint32_t e = p / kPagesPerExtent;
  // Sets are tried from 0 upward, so the lowest set that claims the extent wins, even if its
  // handle turns out to be missing.
  for (int32_t s = 0; s < set_count; ++s) {
    size_t index = static_cast<size_t>(s) * kFileIdSlots + f;
    const PageFileMapping* m = index < mappings.size() ? mappings[index].get() : nullptr;
    if (m && !m->bitmap.empty() && !m->IsStored(e)) continue;
    last_set = s;
    last_file = static_cast<int32_t>(f);
    platform::HANDLE h = index < handles.size() ? handles[index] : nullptr;
    return platform::IsValidHandle(h) ? h : platform::INVALID_HANDLE_VALUE;
  }
  return platform::INVALID_HANDLE_VALUE;
}

uint32_t PageFileSet::MapExtent(uint32_t e) {
  size_t index = static_cast<size_t>(last_set) * kFileIdSlots + static_cast<size_t>(last_file);
  PageFileMapping* m = index < mappings.size() ? mappings[index].get() : nullptr;
  return m ? FindRunTarget(*m, e) : e;
}

// A second call finds both vectors empty and does nothing.
void PageFileSet::Close() {
  for (platform::HANDLE& h : handles) {
    if (platform::IsValidHandle(h)) platform::CloseHandle(h);
    h = nullptr;
  }
  handles.clear();
  mappings.clear();
}

}  // namespace image
