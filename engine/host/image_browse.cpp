#include "engine/host/image_browse.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/fsobject.h"
#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/status_names.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "image/staged_image_format.h"
#include "sqlclient/odbcclient.h"

namespace host {
namespace {

constexpr char kVersion2003 = '0';
constexpr char kVersionNewer = '1';
constexpr size_t kCatalogBytes = 4096;

// The image's catalog memento names a SharePoint 2003 database (version 6).
bool MarksSps2003(const std::u16string& imageDir) {
  memento m(imageDir.c_str());
  if (m.OpenRead(image::kTableInfoName, 0) != status::kOk) return false;
  std::unique_ptr<sqlclient::LayoutClient> layout(sqlclient::LayoutClient::New());
  auto* client = dynamic_cast<sqlclient::ODBCClient*>(layout.get());
  uint8_t gap = 0;
  if (!client || client->LoadCatalogFromMemento(&m, nullptr, &gap) != status::kOk) return false;
  const wview version(client->versionText, text::LengthBounded(client->versionText, sqlclient::kVersionChars));
  return version.substr(0, version.find(u'.')) == u"6";
}

struct Listed {
  uint8_t type;
  std::u16string name;
  uint64_t size;
  int16_t kind;
  std::string catalog;
};

class Browser {
 public:
  Browser(Handle& h, FILE* out) : h_(h), out_(out) {}

  // The objects of one directory, then each sub-directory's, depth first.
  int32_t List(const std::u16string& path, std::string* error) {
    std::vector<Listed> objects;
    int32_t st = Read(path, &objects);
    if (st != status::kOk) {
      *error = "listing " + text::ToUtf8(path) + ": " + StatusName(st);
      return st;
    }
    for (const Listed& o : objects) {
      if (o.type == kBlkDirectory) {
        std::fprintf(out_, "d\t%s\t%d\n", text::ToUtf8(o.name).c_str(), int(o.kind));
        // A directory that names the one being listed is not entered again.
        if (o.name == path) continue;
        st = List(o.name, error);
        if (st != status::kOk) return st;
      } else {
        const std::u16string full = path == u"/" ? o.name : path + u"/" + o.name;
        std::fprintf(out_, "f\t%s\t%llu\t%s\n", text::ToUtf8(full).c_str(), static_cast<unsigned long long>(o.size),
                     o.catalog.c_str());
      }
    }
    return status::kOk;
  }

 private:
  // A path in the engine's form: NUL between components.
  static std::u16string EnginePath(const std::u16string& path) {
    if (path == u"/") return path;
    std::u16string p = path;
    for (char16_t& c : p)
      if (c == u'/') c = 0;
    return p;
  }
  // The name the engine shows: its NUL-separated OS name with '/' between.
  static std::u16string Shown(std::u16string name) {
    while (!name.empty() && name.back() == 0) name.pop_back();
    for (char16_t& c : name)
      if (c == 0) c = u'/';
    return name;
  }

  // The block's whole OS name, the NULs between components kept.
  std::u16string FullOsName(DBLK* b) {
    FSYS_HAND_STRUCT* hand = h_.get();
    const _FUNC_LIST* t = hand->table;
    if (!t->SizeofOSName || !t->GetOSName) return h_.OsName(b);
    const int16_t size = t->SizeofOSName(hand, b, 0);
    if (size < 2) return {};
    std::u16string buf(size_t(size) / 2, u'\0');
    if (t->GetOSName(hand, b, buf.data(), 0) != status::kOk) return {};
    return buf;
  }

  std::string Catalog() {
    FSYS_HAND_STRUCT* hand = h_.get();
    if (!hand->handleObject) return {};
    _FILE_HAND_STRUCT fh{};
    fh.hand = hand;
    std::string text(kCatalogBytes, '\0');
    uint32_t size = kCatalogBytes;
    if (hand->handleObject->GetCatalogXml(&fh, text.data(), &size) != status::kOk) return {};
    text.resize(size);
    return text;
  }

  int32_t Read(const std::u16string& path, std::vector<Listed>* out) {
    const std::u16string enginePath = EnginePath(path);
    FSYS_HAND_STRUCT* hand = h_.get();
    int32_t st = h_.ChangeDir(enginePath);
    if (st != status::kOk) return st;
    Block b = NewBlock();
    st = FS_FindFirstObj(hand, b.get(), u"*", 0);
    int32_t result = status::kOk;
    for (;;) {
      if (st == status::kNoMoreObjects) break;
      if (st != status::kOk) {
        result = st;
        break;
      }
      std::u16string name = b->blkType == kBlkDirectory ? Shown(FullOsName(b.get())) : h_.OsName(b.get());
      out->push_back({b->blkType, name, h_.DisplaySize(b.get()), int16_t(b->entryKind & 0xFFFF), Catalog()});
      h_.ReleaseBlock(b.get());
      st = FS_FindNextObj(hand, b.get());
    }
    FS_FindObjClose(hand, b.get());
    return result;
  }

  Handle& h_;
  FILE* out_;
};

}  // namespace

int32_t BrowseImage(const std::string& dir, const std::string& path, FILE* out, std::string* error) {
  std::u16string imageDir = text::FromUtf8(std::filesystem::absolute(dir).string());
  pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table());
  int32_t st;
  {
    Job job;
    // A browse job that lists below the root (the job record's option bit 0).
    job.record()->optionByte |= 1;
    DriveList drives(job.cfg());
    GENERIC_DLE* dle = drives.Add(kFarmFsCode, 0, u"");
    dle->staging_location = imageDir.data();
    dle->os_version = MarksSps2003(imageDir) ? kVersion2003 : kVersionNewer;
    Handle h;
    st = h.Attach(dle, job, BrowseAttachOptions(job));
    if (st < 0) {
      *error = "cannot attach to the image: " + StatusName(st);
    } else {
      Browser browser(h, out);
      st = browser.List(text::FromUtf8(path.empty() ? std::string("/") : path), error);
    }
  }
  pellcore::UnregisterFileSystem(kFarmFsCode);
  return st;
}

}  // namespace host
