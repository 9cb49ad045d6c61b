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
#include "frame/registration.h"
#include "image/staged_image_format.h"
#include "sqlclient/odbcclient.h"

namespace host {
namespace {

constexpr char kVersion2003 = '0';
constexpr char kVersionNewer = '1';
constexpr size_t kCatalogBytes = 4096;
constexpr char kOsIdStaged = 'G';
// The browse file system's table registered on its own for the listing.
constexpr uint16_t kBrowseFsCode = 30;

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
  std::u16string name;    // a directory's as shown, a file's as given
  std::u16string engine;  // a directory's path in the engine's form
  uint64_t size;
  int16_t kind;
  std::string catalog;
};

class Browser {
 public:
  Browser(Handle& h, FILE* out) : h_(h), out_(out) {}

  // The objects of one directory, then each sub-directory's, depth first.
  // `path` is the directory's path as shown, `enginePath` as the engine
  // hands it back.
  int32_t List(const std::u16string& path, const std::u16string& enginePath, std::string* error) {
    std::vector<Listed> objects;
    int32_t st = Read(enginePath, &objects);
    if (st != status::kOk) {
      *error = "listing " + text::ToUtf8(path) + ": " + StatusName(st);
      return st;
    }
    for (const Listed& o : objects) {
      if (o.type == kBlkDirectory) {
        std::fprintf(out_, "d\t%s\t%d\n", text::ToUtf8(o.name).c_str(), int(o.kind));
        // A directory that names the one being listed is not entered again.
        if (o.engine == enginePath) continue;
        st = List(o.name, o.engine, error);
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
public:
  // A path as given on the command line in the engine's form: NUL between
  // components ("/" stays the root).
  static std::u16string EnginePath(const std::u16string& path) {
    if (path == u"/") return path;
    std::u16string p = path;
    for (char16_t& c : p)
      if (c == u'/') c = 0;
    return p;
  }
  // A NUL-separated OS name shown with '/' between components and a '/'
  // inside one written '%'.
  static std::u16string Shown(std::u16string name) {
    while (!name.empty() && name.back() == 0) name.pop_back();
    for (char16_t& c : name) {
      if (c == u'/') c = u'%';
      else if (c == 0) c = u'/';
    }
    return name;
  }

 private:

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

  int32_t Read(const std::u16string& enginePath, std::vector<Listed>* out) {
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
      std::u16string engine, name;
      if (b->blkType == kBlkDirectory) {
        engine = FullOsName(b.get());
        while (!engine.empty() && engine.back() == 0) engine.pop_back();
        name = Shown(engine);
      } else {
        name = h_.OsName(b.get());
      }
      out->push_back({b->blkType, name, engine, h_.DisplaySize(b.get()), int16_t(b->entryKind & 0xFFFF), Catalog()});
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
  // The browse file system takes the image's entry directly: the version
  // character is the engine's, set from the image's catalog memento.
  pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable());
  int32_t st;
  {
    Job job;
    // A browse job that lists below the root (the job record's option bit 0).
    job.record()->optionByte |= 1;
    DriveList drives(job.cfg());
    GENERIC_DLE* dle = drives.Add(kBrowseFsCode, 0, u"");
    dle->staging_location = imageDir.data();
    const bool sps2003 = MarksSps2003(imageDir);
    dle->os_id = sps2003 ? kVersion2003 : kOsIdStaged;
    dle->os_version = sps2003 ? kVersion2003 : kVersionNewer;
    Handle h;
    st = h.Attach(dle, job, BrowseAttachOptions(job));
    if (st < 0) {
      *error = "cannot attach to the image: " + StatusName(st);
    } else {
      Browser browser(h, out);
      const std::u16string start = text::FromUtf8(path.empty() ? std::string("/") : path);
      st = browser.List(start, Browser::EnginePath(start), error);
    }
  }
  pellcore::UnregisterFileSystem(kBrowseFsCode);
  return st;
}

}  // namespace host
