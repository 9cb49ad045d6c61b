#include "engine/host/image_browse.h"

#include <cstring>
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
#include "itemfs/item_stream.h"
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

 public:
  // The object of directory `enginePath` shown as `shownPath` (a directory)
  // or named `name` (a file) into b, for opening: 0, or the listing's status
  // (kNoMoreObjects when it is not there).
  int32_t Find(const std::u16string& enginePath, const std::u16string& shownPath, const std::u16string& name, DBLK* b) {
    FSYS_HAND_STRUCT* hand = h_.get();
    int32_t st = h_.ChangeDir(enginePath);
    if (st != status::kOk) return st;
    for (st = FS_FindFirstObj(hand, b, u"*", 0); st == status::kOk; st = FS_FindNextObj(hand, b)) {
      if (b->blkType == kBlkDirectory) {
        std::u16string engine = FullOsName(b);
        while (!engine.empty() && engine.back() == 0) engine.pop_back();
        if (Shown(engine) == shownPath) {
          st = hand->table->ChangeToDBLK ? hand->table->ChangeToDBLK(hand, b) : status::kOk;
          break;
        }
      } else if (h_.OsName(b) == name) {
        break;
      }
      h_.ReleaseBlock(b);
    }
    FS_FindObjClose(hand, b);
    return st;
  }
};


// Attaches to the image in `dir` as a browse job (an operation object of
// `ipcKind`: 2 lists, 1 also assembles the objects it opens) and runs `body`
// on the handle. 0, or the attach's or the body's status.
template <class Body>
int32_t WithImage(const std::string& dir, uint32_t ipcKind, std::string* error, Body body) {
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
    AttachOptions o = BrowseAttachOptions(job);
    if (ipcKind != kIpcBrowse) o.ipc = job.MakeIpc(ipcKind);
    st = h.Attach(dle, job, o);
    if (st < 0) {
      *error = "cannot attach to the image: " + StatusName(st);
    } else {
      st = body(h);
    }
  }
  pellcore::UnregisterFileSystem(kBrowseFsCode);
  return st;
}

// The parts of an item stream as the read handed them out.
struct ReadPart {
  std::u16string name;  // "Content" for a content stream
  std::u16string leaf;  // the leaf name a Content part carries
  const uint8_t* data = nullptr;
  size_t size = 0;
};
// A named part: u32 name field length, the UTF-16 name, its NUL and what
// follows it, then the data. False for a stream too short for its field.
bool CutPart(const Stream& s, ReadPart* p) {
  if (s.id != itemfs::kStreamPartData) {
    p->name = u"Content";
    p->data = s.data.data();
    p->size = s.data.size();
    return true;
  }
  uint32_t field = 0;
  if (s.data.size() < sizeof field) return false;
  std::memcpy(&field, s.data.data(), sizeof field);
  if (field > s.data.size() - sizeof field) return false;
  std::u16string texts(field / 2, u'\0');
  std::memcpy(texts.data(), s.data.data() + sizeof field, texts.size() * 2);
  const size_t end = texts.find(u'\0');
  p->name = texts.substr(0, end);
  if (end != std::u16string::npos) {
    p->leaf = texts.substr(end + 1);
    while (!p->leaf.empty() && p->leaf.back() == 0) p->leaf.pop_back();
  }
  p->data = s.data.data() + sizeof field + field;
  p->size = s.data.size() - sizeof field - field;
  return true;
}

bool IsMementoName(const std::u16string& name) {
  return name == itemfs::kWriteObjPartNames[itemfs::kPartBinaryMemento] ||
         name == itemfs::kWriteObjPartNames[itemfs::kPartMemento];
}

}  // namespace

int32_t BrowseImage(const std::string& dir, const std::string& path, FILE* out, std::string* error) {
  return WithImage(dir, kIpcBrowse, error, [&](Handle& h) {
    Browser browser(h, out);
    const std::u16string start = text::FromUtf8(path.empty() ? std::string("/") : path);
    return browser.List(start, Browser::EnginePath(start), error);
  });
}

int32_t ReadImageObject(const std::string& dir, const std::string& path, const std::string& contentFile, FILE* out,
                        std::string* error) {
  constexpr uint32_t kIpcAssemble = 1;
  return WithImage(dir, kIpcAssemble, error, [&](Handle& h) -> int32_t {
    // The browse tree, made by a first listing of the root.
    std::vector<Entry> root;
    int32_t st = h.ChangeDir(u"");
    if (st == status::kOk) st = h.Enumerate(u"*", &root);
    std::u16string full = text::FromUtf8(path);
    while (full.size() > 1 && full.back() == u'/') full.pop_back();
    const size_t slash = full.rfind(u'/');
    const std::u16string parent = slash == std::u16string::npos || slash == 0 ? u"/" : full.substr(0, slash);
    const std::u16string name = slash == std::u16string::npos ? full : full.substr(slash + 1);
    Browser browser(h, out);
    Block b = NewBlock();
    st = browser.Find(Browser::EnginePath(parent), full, name, b.get());
    if (st != status::kOk) {
      *error = "finding " + path + ": " + StatusName(st);
      return st;
    }
    std::vector<Stream> streams;
    st = h.ReadObject(b.get(), &streams);
    h.ReleaseBlock(b.get());
    if (st != status::kOk) {
      *error = "reading " + path + ": " + StatusName(st);
      std::u16string message;
      if (h.ExtendedError(nullptr, nullptr, &message) != status::kOk && !message.empty())
        *error += " (" + text::ToUtf8(message) + ")";
      return st;
    }
    int object = 0;
    bool inMemento = false, contentWritten = false;
    for (const Stream& s : streams) {
      ReadPart p;
      if (!CutPart(s, &p)) {
        *error = "reading " + path + ": a part shorter than its name";
        return status::kGeneralFailure;
      }
      const bool memento = IsMementoName(p.name);
      if (memento && !inMemento) ++object;
      inMemento = memento;
      const std::u16string shown = p.leaf.empty() ? p.name : p.name + u":" + p.leaf;
      std::fprintf(out, "%d\t%s\t%zu\n", object, text::ToUtf8(shown).c_str(), p.size);
      if (p.name == u"Content" && object == 1 && !contentFile.empty() && !contentWritten) {
        contentWritten = true;
        FILE* f = std::fopen(contentFile.c_str(), "wb");
        const bool ok = f && std::fwrite(p.data, 1, p.size, f) == p.size;
        if (f && std::fclose(f) != 0) f = nullptr;
        if (!ok || !f) {
          *error = "cannot write " + contentFile;
          return status::kGeneralFailure;
        }
      }
    }
    return status::kOk;
  });
}

}  // namespace host
