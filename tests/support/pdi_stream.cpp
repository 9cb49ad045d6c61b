/*
 * Makes the byte streams a staging job sends and runs such a job against a temporary directory.
 * The job's constructor registers the file system table, points a drive entry at the directory and
 * names the object in a descriptor block. Attach() comes next, since creating, writing and reading
 * all go through the handle with that same block. The destructor undoes this in reverse and
 * deletes the directory.
 */
#include "support/pdi_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/staged_image_format.h"
#include "support/paths.h"

namespace testsupport {

std::vector<uint8_t> MakePage(uint16_t file_id, uint32_t page_id, uint8_t type) {
  std::vector<uint8_t> p(image::kPageSize);
  // The pattern keeps only the low byte: at i = 100, page 1 of file 1 gets 0x16. Pages of one file
  // whose ids are 256 apart therefore share a body and differ only in the header's page id.
  for (size_t i = image::kPageHeaderSize; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>((i * 31) ^ (page_id * 7) ^ (file_id * 13));
  p[image::kPageHeaderVersionAt] = image::kPageHeaderVersion;
  p[image::kPageTypeAt] = type;
  p[image::kPageTypeFlagsAt] = 0;
  image::PutLe32(p.data() + image::kPageIdAt, page_id);
  p[image::kPageFileIdAt] = static_cast<uint8_t>(file_id);
  p[image::kPageFileIdAt + 1] = static_cast<uint8_t>(file_id >> 8);
  return p;
}

std::vector<uint8_t> PageStream(const std::vector<PageRange>& ranges) {
  std::vector<uint8_t> out;
  for (const PageRange& r : ranges)
    for (uint32_t i = 0; i < r.count; ++i) {
      std::vector<uint8_t> p = MakePage(r.file_id, r.first + i);
      out.insert(out.end(), p.begin(), p.end());
    }
  return out;
}

std::vector<uint8_t> FileHeader(std::u16string_view name, uint32_t size, uint32_t name_offset, int64_t byte_length) {
  // Built at least as large as its fields, then cut to the size asked for.
  std::vector<uint8_t> h(std::max<size_t>(size, image::kFileHeaderNameBytesAt + 4), 0);
  // A length of 0 or more is written as given, so a header can claim a length that doesn't match
  // its name.
  uint32_t bytes = byte_length < 0 ? static_cast<uint32_t>(name.size() * 2) : static_cast<uint32_t>(byte_length);
  image::PutLe32(h.data() + image::kFileHeaderNameOffsetAt, name_offset);
  image::PutLe32(h.data() + image::kFileHeaderNameBytesAt, bytes);
  size_t at = name_offset + image::kFileHeaderNameSkip;
  // Copies whole UTF-16 units only and stops at the end of the buffer, so a name may be cut short.
  for (size_t i = 0; i < name.size() && at + 2 * i + 1 < h.size(); ++i) {
    h[at + 2 * i] = static_cast<uint8_t>(name[i]);
    h[at + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  h.resize(size);
  return h;
}

StagingJob::StagingJob(const std::string& tag, std::u16string_view object_name)
    : dir_(MakeTempDir(tag) + "/img"), drives_(job_.cfg()), block_(host::NewBlock()), object_name_(object_name) {
  pellcore::RegisterFileSystem(kFsCode, *frame::GetSpsPdiTable());
  staging_ = text::FromUtf8(dir_);
  dle_ = drives_.Add(kFsCode, 16, u"\\\\SQLHOST\\WSS_Content");
  // The entry is given a pointer into staging_, which must therefore stay unchanged while the
  // entry is in use.
  dle_->staging_location = staging_.data();
  block_->blkType = kBlkFile;
  // The size is in bytes and includes the terminator: 11 characters give 24.
  FS_SetupOSPathOrNameInDBLK(nullptr, block_.get(), object_name_.c_str(),
                             static_cast<uint16_t>((object_name_.size() + 1) * 2), 0);
}

StagingJob::~StagingJob() {
  handle_.Detach();
  FS_ReleaseOSPathOrNameInDBLK(nullptr, block_.get());
  std::error_code ec;
  // dir_ is the "img" folder inside the temporary one, so the parent is removed. The error code
  // form keeps the destructor from throwing.
  std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ec);
}

int32_t StagingJob::Attach(uint32_t flags) {
  host::AttachOptions o;
  o.flags = flags;
  return Attach(o);
}

int32_t StagingJob::Attach(const host::AttachOptions& options) { return handle_.Attach(dle_, job_, options); }

int32_t StagingJob::Create() {
  FSYS_HAND_STRUCT* h = handle_.get();
  // Calls through the handle's own table, so the handle must be attached first.
  return h->table->CreateObj(h, block_.get(), nullptr, 0);
}

int32_t StagingJob::Write(const std::vector<host::Stream>& streams, uint32_t chunk) {
  return handle_.WriteObject(block_.get(), streams, chunk);
}

int32_t StagingJob::Read(std::vector<host::Stream>* streams, uint32_t buffer) {
  return handle_.ReadObject(block_.get(), streams, buffer);
}

// A file that is empty and one that can't be opened give the same result; FileExists() tells them
// apart.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

host::Stream MakeStream(uint32_t id, std::vector<uint8_t> data) {
  host::Stream s;
  s.id = id;
  // Taken before the move below, which would leave nothing to measure.
  s.size = data.size();
  s.data = std::move(data);
  return s;
}

}  // namespace testsupport
