#pragma once
// A content database made by the content-image builder, staged and attached
// through the engine host as a browse job whose operation object has the
// objects assembled, with its root listed: what the browse benchmarks open
// and read. Everything it made is removed when it goes.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "frame/registration.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace benchsupport {

class BrowseImage {
 public:
  static constexpr uint32_t kFsCode = 30;

  BrowseImage() = default;
  BrowseImage(const BrowseImage&) = delete;
  BrowseImage& operator=(const BrowseImage&) = delete;
  ~BrowseImage() {
    if (attached_) handle_.Detach();
    if (registered_) pellcore::UnregisterFileSystem(kFsCode);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Writes `d` as WSS_Content in a new folder named after `name`, stages it,
  // attaches and lists the root. False when any step fails.
  bool Attach(const testsupport::content::Description& d, const std::string& name) {
    dir_ = testsupport::MakeTempDir(name);
    const std::string file = dir_ + "/WSS_Content.mdf", image = dir_ + "/img";
    if (testsupport::content::WriteContentDatabase(d, file) != status::kOk) return false;
    std::string error;
    if (host::StageDatabaseFiles({file}, image, &error) != status::kOk) return false;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!pellcore::RegisterFileSystem(kFsCode, *frame::GetSps2GrbTable())) return false;
    registered_ = true;
    image16_ = text::FromUtf8(image);
    GENERIC_DLE* dle = drives_.Add(kFsCode, 0, u"SPS\\WSS_Content");
    dle->staging_location = image16_.data();
    dle->os_version = dle->os_id = 'G';
    job_.record()->optionByte |= 1;
    host::AttachOptions o;
    o.flags = host::kBrowseAttachFlags;
    o.ipc = job_.MakeIpc(1);  // an operation object that has the objects assembled
    if (handle_.Attach(dle, job_, o) != status::kOk) return false;
    attached_ = true;
    std::vector<host::Entry> entries;
    handle_.ChangeDir(u"");
    handle_.Enumerate(u"*", &entries);
    return true;
  }

  host::Handle& handle() { return handle_; }

 private:
  std::string dir_;
  std::u16string image16_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  host::Handle handle_;
  bool registered_ = false, attached_ = false;
};

}  // namespace benchsupport
