// FileOps: the image's database files, path remapping and "\ROOTS.TXT".
#include <algorithm>
#include <iterator>
#include <new>

#include "common/engine/nistrel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/spspdi_roots.h"

namespace image {

namespace {

using platform::HANDLE;

constexpr const char* kSource = "image\\FileOps";
constexpr wchar kSetSeparator = u'\t';
constexpr const wchar* kIpcSetName = u"IPC";
constexpr const wchar* kGlobalRootPrefix = u"\\\\?\\GLOBALROOT";
constexpr const wchar* kLongPathPrefix = u"\\\\?\\";

// Closes a file on every path out of a scope.
struct FileCloser {
  HANDLE h;
  ~FileCloser() {
    if (platform::IsValidHandle(h)) platform::CloseHandle(h);
  }
};

bool StartsWith(wview s, wview prefix) { return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix; }

// The sets of the image: the image directory, then the further directories
// of the job record, last first; or the directory of the one database file
// the entry names.
std::vector<wstr> ImageSets(FSYS_HAND_STRUCT* owner, const wstr& imageDir) {
  // A directory's position in this list is the set number by which LoadPageFileSet indexes its
  // tables, so the order is part of the result.
  std::vector<wstr> sets{imageDir};
  GENERIC_DLE* dle = owner ? owner->dle : nullptr;
  // A named single file replaces the whole list, the image directory included: "D:\img\a.mdf"
  // gives the one set "D:\img", and a name with no backslash gives one set with an empty name.
  if (dle && dle->single_db_file && dle->single_db_file[0]) {
    wstr path = text::FromPtr(dle->single_db_file);
    size_t cut = path.rfind(u'\\');
    sets = {cut == wstr::npos ? wstr() : path.substr(0, cut)};
    return sets;
  }
  const QD_JOB_RECORD* job = owner && owner->cfg ? owner->cfg->jobRecord : nullptr;
  if (!job) return sets;
  wview list(job->imageDirs, text::LengthBounded(job->imageDirs, std::size(job->imageDirs)));
  std::vector<wstr> entries;
  // With A and B parted by a tab, from takes the values 0 and 2 and ends the loop at 4, past the
  // size of 3; the sets are then the image directory, B, A. An empty field makes one pass and adds
  // nothing.
  for (size_t from = 0; from <= list.size();) {
    size_t to = list.find(kSetSeparator, from);
    if (to == wview::npos) to = list.size();
    wview entry = list.substr(from, to - from);
    // The image directory is already set 0, so it is dropped here whatever its case. Directories
    // repeated among the further entries are kept.
    if (!entry.empty() && !text::EqualsI(entry, imageDir)) entries.emplace_back(entry);
    from = to + 1;
  }
  sets.insert(sets.end(), entries.rbegin(), entries.rend());
  return sets;
}

// Whether an opened file is a database file of the image: its second page's
// header version is 1 and its first page's file id lies in 1..1,023.
bool ProbeDatabaseFile(HANDLE h, uint16_t* fileId) {
  uint8_t probe[kDbFileProbeSize] = {};
  platform::OVERLAPPED at;
  uint32_t got = 0;
  // A short read is refused because the version check below reaches into the second page. *fileId
  // is written only when both checks pass.
  if (!platform::ReadFile(h, probe, sizeof probe, &got, &at) || got < sizeof probe) return false;
  uint16_t id = pagefmt::Get<uint16_t>(probe, sizeof probe, kPageFileIdAt);
  if (probe[kPageSize + kPageHeaderVersionAt] != kPageHeaderVersion || id < kMinFileId || id > kMaxFileId)
    return false;
  *fileId = id;
  return true;
}

}  // namespace

wstr FileOps::ImageDirectory() const {
  // An empty result steers the callers: OpenImageFiles turns to the job communication object,
  // LoadPageFileSet builds no mappings, and the two roots methods leave the disk alone.
  GENERIC_DLE* dle = owner_ ? owner_->dle : nullptr;
  return dle ? text::FromPtr(dle->staging_location) : wstr();
}

// ---- the database files ---------------------------------------------------------------

void FileOps::OpenImageFiles(wview setDirectory, std::vector<wstr>* paths) {
  // No status is returned, so to the caller a directory that cannot be opened looks the same as
  // one without files: an empty list.
  if (!paths) return;
  paths->clear();
  try {
    const QD_JOB_RECORD* job = owner_ && owner_->cfg ? owner_->cfg->jobRecord : nullptr;
    if ((job && job->opKind == kOpFromIpc) || ImageDirectory().empty()) {
      // The databases the job communication object lists, at the paths
      // under which they can be read here.
      _IPC_HAND* ipc = owner_ ? owner_->ipc : nullptr;
      if (!ipc || ipc->kind != kIpcBrowse) return;
      for (;;) {
        std::u16string db, text1, text2;
        std::vector<std::u16string> recorded;
        // Any status but kOk ends the listing, whether the databases have run out or the call
        // failed; the paths gathered so far stay.
        if (FS_GetNextDbFromIPC(ipc, 0, nullptr, &db, &text1, &text2, &recorded) != status::kOk) break;
        for (const std::u16string& path : recorded) {
          wstr local;
          RemapPath(owner_, path, &local, nullptr);
          paths->push_back(std::move(local));
        }
      }
      return;
    }
    wstr dir(setDirectory);
    pdiHelper helper(dir.c_str(), 0);
    if (helper.OpenExisting(1) != status::kOk) return;
    // Each search resumes one past the entry just found. Starting at the entry itself would find
    // the same name again and never end.
    for (uint64_t start = 0;;) {
      wstr name;
      uint64_t position = 0;
      if (helper.FindNext(kPdiEntryStreamName, &name, start, &position, 0) != status::kOk) break;
      start = position + 1;
      if (text::EqualsI(name, kTableInfoName)) continue;
      paths->push_back(ImageFilePath(setDirectory, name));
    }
  } catch (...) {
    // Out of memory: the paths collected so far.
  }
}

int32_t FileOps::LoadPageFileSet(PageFileSet* files) {
  if (!files) return status::kImagePageFailure;
  // A positive highest id marks a loaded set. A run that met no database file leaves it at 0, so
  // the next call scans again.
  if (files->highest_file_id > 0) return status::kOk;
  // The lock is held until return when the object has one; without imageLock_ the scan runs
  // unlocked.
  std::unique_lock<std::mutex> lock;
  if (imageLock_) lock = std::unique_lock<std::mutex>(*imageLock_);
  try {
    const wstr imageDir = ImageDirectory();
    _IPC_HAND* ipc = owner_ ? owner_->ipc : nullptr;
    std::vector<wstr> sets;
    // The set name is only a label here: with an empty image directory OpenImageFiles does not
    // look at its argument and lists the job's databases.
    if (imageDir.empty() && ipc && ipc->kind == kIpcBrowse) {
      sets = {kIpcSetName};
    } else {
      sets = ImageSets(owner_, imageDir);
    }
    files->owner = owner_;
    for (size_t s = 0; s < sets.size(); ++s) {
      std::vector<wstr> paths;
      OpenImageFiles(sets[s], &paths);
      for (const wstr& path : paths) {
        FileCloser file{platform::CreateFileW(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                              nullptr, platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL,
                                              nullptr)};
        uint16_t fileId = 0;
        // Other files in a set directory are expected, so one that cannot be opened or fails the
        // probe is passed over and not reported as an error.
        if (!platform::IsValidHandle(file.h) || !ProbeDatabaseFile(file.h, &fileId)) continue;
        if (files->handles.empty()) {
          try {
            // The table is made when the first database file turns up, so an image without one
            // leaves it empty. Null entries mark free slots for the duplicate test below.
            files->handles.assign(sets.size() * kFileIdSlots, nullptr);
          } catch (...) {
            return status::kImagePageFailure;
          }
          files->set_count = static_cast<int32_t>(sets.size());
        }
        // One flat table serves all sets: file id 3 of set 2 sits at 2 * kFileIdSlots + 3.
        size_t index = s * kFileIdSlots + fileId;
        if (platform::IsValidHandle(files->handles[index])) {
          // A second file of the same id in one set: the first one stays.
          QD_Zprintf_2(kSource, 0, "File id %u is held twice in set %u", static_cast<unsigned>(fileId),
                       static_cast<unsigned>(s));
          // FileCloser still owns the handle at this point, so the duplicate is closed on the way
          // to the next path.
          continue;
        }
        // Ownership moves in two steps: the table takes the handle, then the local copy is nulled.
        // Without the second step FileCloser would close a handle the table still uses.
        files->handles[index] = file.h;
        file.h = nullptr;  // the set holds it now
        files->highest_file_id = std::max<int32_t>(files->highest_file_id, fileId);
        if (imageDir.empty()) continue;
        // The mappings share the index of the handles, so both tables need the same size. Slots
        // without a file keep a null mapping.
        if (files->mappings.empty()) files->mappings.resize(sets.size() * kFileIdSlots);
        auto mapping = std::make_unique<PageFileMapping>();
        mapping->owner = owner_;
        // A missing map or flags file leaves the file readable through the
        // identity mapping.
        ReadPageFileMap(mapping.get(), sets[s], fileId);
        files->mappings[index] = std::move(mapping);
      }
    }
  } catch (...) {
    return status::kImagePageFailure;
  }
  return status::kOk;
}

// ---- path remapping --------------------------------------------------------------------

void FileOps::RemapPath(FSYS_HAND_STRUCT* hand, wview recorded, wstr* out, wstr* mappedPrefix) {
  if (!out) return;
  out->clear();
  // Paths of this form bypass the lookup and the log line, and mappedPrefix is left as the caller
  // had it.
  if (StartsWith(recorded, kGlobalRootPrefix)) {
    out->assign(recorded);
    return;
  }
  FS_PATH_REMAP* remap = hand ? hand->pathRemap : nullptr;
  const bool longForm = StartsWith(recorded, kLongPathPrefix);
  wview work = recorded;
  wview remainder;
  // Prefixes are tried from the whole path down, cut at each backslash. For "D:\data\a.mdf" the
  // lookup sees "\\?\D:\data\a.mdf", "\\?\D:\data" and "\\?\D:"; if only the last maps, to "E:\m",
  // the result is "E:\m\data\a.mdf".
  size_t cut = work.size();
  while (remap && remap->lookup && cut != 0 && cut != wview::npos) {
    wstr candidate = longForm ? wstr(work.substr(0, cut)) : wstr(kLongPathPrefix) + wstr(work.substr(0, cut));
    const wchar* answer = remap->lookup(remap, candidate.c_str());
    if (answer) {
      wview mapped(answer, text::Length(answer));
      // The longest mapped prefix decides the target. A shorter prefix with the same answer may
      // still take over, and then the remainder grows: if "D:\data" and "D:" both give "E:\m",
      // "\data" is kept in the result.
      if (!out->empty() && *out != mapped) break;  // a shorter prefix maps elsewhere
      out->assign(mapped);
      if (mappedPrefix) mappedPrefix->assign(mapped);
      remainder = recorded.substr(cut);
    }
    work = work.substr(0, cut);
    cut = work.rfind(u'\\');
  }
  if (out->empty()) {
    out->assign(recorded);
  } else {
    out->append(remainder);
  }
  QD_Zprintf_2(kSource, 0, "RemapPath in = %ls\n\t\tout =%ls", wstr(recorded).c_str(), out->c_str());
}

// ---- "\ROOTS.TXT" ------------------------------------------------------------------------

void FileOps::LookupRootsTxt(uint16_t file, uint32_t page, uint16_t* foundFile, uint32_t* foundPage) const {
  // The input is also the default answer, so a caller gets its own file and page back when there
  // is no image directory.
  PageRef found{file, page};
  wstr dir = ImageDirectory();
  try {
    // The namespace qualifier is needed: inside the class the bare name would find this member and
    // not the free function.
    if (!dir.empty()) found = image::LookupRootsTxt(dir, found);
  } catch (...) {
    found = {file, page};  // out of memory: the input stands
  }
  if (foundFile) *foundFile = found.file;
  if (foundPage) *foundPage = found.page;
}

void FileOps::AppendRootsTxt(uint16_t file, uint32_t page, uint16_t foundFile, uint32_t foundPage) const {
  wstr dir = ImageDirectory();
  try {
    if (!dir.empty()) image::AppendRootsTxt(dir, {file, page}, {foundFile, foundPage});
  } catch (...) {
    // Out of memory: nothing is recorded.
  }
}

}  // namespace image
