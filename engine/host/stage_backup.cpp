/*
 * Turns a stored backup file into a staged image folder. The file is read whole into memory and
 * decoded, checked to hold exactly one object with both a catalog and a page stream, and only then
 * handed to the staging code, which runs through a callback. Page streams are renumbered in place
 * on the way, so the printed listing and the staging code both see the new id. The command wrapper
 * turns the resulting status into an exit code and a message.
 */
#include "engine/host/stage_backup.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "common/status.h"
#include "engine/host/demo_backup.h"
#include "engine/host/image_tables.h"
#include "engine/host/status_names.h"
#include "image/staged_image_format.h"

namespace host {

namespace {

// The host's SQL Server instance keeps a database's pages in its "DATA"
// stream; the engine's agent hands them to a staging job as the page
// stream.
constexpr uint32_t kInstancePages = StreamId("DATA");

}  // namespace

int32_t StageBackupFile(const std::string& file, const std::string& dir, FILE* out, std::string* error) {
  if (!CheckBackupFile(file, error)) return status::kBadParameter;
  // An empty text means the folder can be used; the assignment also clears whatever `error` held
  // before.
  if (*error = CheckStagingTarget(dir); !error->empty()) return status::kBadParameter;
  std::vector<BackupObject> objects;
  {
    std::ifstream in(file, std::ios::binary);
    // The raw bytes live only until the end of this block, so the decoded objects must not point
    // into them once staging starts.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has the fail flag set without end of file, and is caught
    // here before decoding.
    if (!in.eof() && in.fail()) {
      *error = "cannot read the backup file '" + file + "'";
      return status::kGeneralFailure;
    }
    if (!DecodeBackupFile(bytes.data(), bytes.size(), &objects, error)) {
      *error = "'" + file + "' is not a readable backup file: " + *error;
      return status::kBadParameter;
    }
  }
  // A staging job stages one database: its catalog stream and its pages.
  if (objects.size() != 1) {
    *error = "'" + file + "' holds " + std::to_string(objects.size()) + " objects, a staged image takes one database";
    return status::kBadParameter;
  }
  BackupObject& o = objects[0];
  bool catalog = false, pages = false;
  for (Stream& s : o.streams) {
    catalog |= s.id == image::kStreamSpdt;
    if (s.id == kInstancePages) {
      // The id is changed in the decoded object itself, since the same vector goes to StageStreams
      // below.
      s.id = image::kStreamGmpd;
      pages = true;
    }
  }
  // When both streams are missing, the message names the catalog stream.
  if (!catalog || !pages) {
    *error = "the backup of " + o.name + " has no " + (catalog ? "page stream (DATA)" : "catalog stream (SPDT)");
    return status::kBadParameter;
  }
  return StageIntoFolder(dir, error, [&] {
    std::fprintf(out, "staging %s into %s\n", o.name.c_str(), dir.c_str());
    for (const Stream& s : o.streams)
      std::fprintf(out, "  stream %s %llu bytes\n", StreamIdText(s.id).c_str(), static_cast<unsigned long long>(s.size));
    return StageStreams(o.streams, o.name, dir, error);
  });
}

}  // namespace host

namespace host {

int RunStageBackup(const std::vector<std::string>& args) {
  // The count is tested first, so the indexing stays in range. A lone "-" passes as a name, while
  // "-x" counts as an option.
  if (args.size() != 3 || args[0] != "--backup" || (args[1].size() > 1 && args[1][0] == '-') ||
      (args[2].size() > 1 && args[2][0] == '-')) {
    std::fprintf(stderr, "usage: fshost stage --backup FILE DIR\n");
    return 2;
  }
  std::string error;
  const int32_t st = StageBackupFile(args[1], args[2], stdout, &error);
  if (st != 0) {
    // Flushed first so that the stream listing comes before the error when both outputs share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "fshost: staging failed: %s (%s)\n", error.c_str(), StatusName(st).c_str());
    return 1;
  }
  std::printf("staged the backup %s into %s\n", args[1].c_str(), args[2].c_str());
  return 0;
}

}  // namespace host
