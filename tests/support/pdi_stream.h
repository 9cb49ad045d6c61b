#pragma once
// Builders of the streams a staging job sends (page streams, file headers)
// and a staging handle on a fresh image directory, driven through the host.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "engine/host/engine.h"

namespace testsupport {

// One 8,192-byte SQL Server page: header version 1, the type, page id and
// file id in their places, the rest filled with a pattern of the page's
// identity (so every page differs).
std::vector<uint8_t> MakePage(uint16_t file_id, uint32_t page_id, uint8_t type = 1);
// Pages of one file, in order.
struct PageRange {
  uint16_t file_id;
  uint32_t first;
  uint32_t count;
};
// The bytes of a page stream: every page of every range, in order.
std::vector<uint8_t> PageStream(const std::vector<PageRange>& ranges);
// A file header stream ("EFIL"/"SFIL" payload) of `size` bytes naming the
// stream that follows: the name field at `name_offset` (+2), its byte length
// as given (default: the name's).
std::vector<uint8_t> FileHeader(std::u16string_view name, uint32_t size = 600, uint32_t name_offset = 100,
                                int64_t byte_length = -1);

// A staging handle: the SPSPDI table registered at a code of its own, a job,
// a drive list entry whose staging location is a fresh directory, and a
// descriptor block for one object named `object_name`.
class StagingJob {
 public:
  explicit StagingJob(const std::string& tag, std::u16string_view object_name = u"WSS_Content");
  ~StagingJob();
  StagingJob(const StagingJob&) = delete;
  StagingJob& operator=(const StagingJob&) = delete;

  static constexpr uint16_t kFsCode = 47;

  // FS_AttachToDLE with the attach flags, or with every option given.
  int32_t Attach(uint32_t flags);
  int32_t Attach(const host::AttachOptions& options);
  // Slot 22 with the object's block (kind 9 unless set before).
  int32_t Create();
  // Opens, writes the streams, closes (the host's WriteObject).
  int32_t Write(const std::vector<host::Stream>& streams, uint32_t chunk = 64 * 1024);
  int32_t Read(std::vector<host::Stream>* streams, uint32_t buffer = 64 * 1024);

  host::Job& job() { return job_; }
  host::Handle& handle() { return handle_; }
  GENERIC_DLE* dle() { return dle_; }
  DBLK* block() { return block_.get(); }
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  host::Job job_;
  host::DriveList drives_;
  GENERIC_DLE* dle_ = nullptr;
  std::u16string staging_;
  host::Handle handle_;
  host::Block block_;
  std::u16string object_name_;
};

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// A stream with its header size equal to its data.
host::Stream MakeStream(uint32_t id, std::vector<uint8_t> data);

}  // namespace testsupport
