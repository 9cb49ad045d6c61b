// Opening and closing an object of an item-restore handle.
#include "itemfs/v2b_open.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_attach.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "itemfs/v2b_find.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/item_lookups.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using sqlclient::ODBCClient;

namespace {

constexpr const char* kSource = "src/itemfs/v2b_open.cpp";
constexpr uint32_t kLastErrorAction = 2;
constexpr uint32_t kModeRead = 0;
constexpr uint32_t kModeWrite = 1;
constexpr uint32_t kHandleFlagsNested = 2;       // the handle's flag word of a nested open
constexpr uint32_t kDleFlagNestedVolume = 0x8000; // a volume block goes to the nested handle
constexpr uint16_t kTemplateWiki = 119;
// A GUID text with its braces: 36 characters and 2.
constexpr size_t kSiteIdChars = 38;
constexpr wchar kListsOfRootWeb[] = u"WSS_Content/%/Lists";

// A deciphered password, wiped when it goes.
struct Password {
  wstr text;
  ~Password() { sqlclient::WipeSecret(text); }
};

wstr CurrentPath(const FSYS_HAND_STRUCT* h) {
  return h->curPath ? wstr(h->curPath, text::LengthBounded(h->curPath, h->curPathSize / 2)) : wstr();
}

// The block's base name has priority. Otherwise the leaf is cut from the OS name: "a/b/f.doc"
// gives "f.doc", and a name without a '/' is used whole.
wview LeafOf(const DBLK* b) {
  if (b->blkBaseName && b->blkBaseName[0]) return wview(b->blkBaseName);
  const wview name = OsNameOf(b);
  const size_t slash = name.rfind(u'/');
  return slash == wview::npos ? name : name.substr(slash + 1);
}

bool IsAspx(wview leaf) {
  const size_t dot = leaf.rfind(u'.');
  return dot != wview::npos && text::EqualsI(leaf.substr(dot + 1), u"aspx");
}

// The kind is a signed 16-bit number in the low half of the field: 0x0000FFFF reads as -1.
int16_t KindField(const DBLK* b) { return static_cast<int16_t>(b->entryKind & 0xFFFF); }

// Appends `part` to a folder text: after a '/', or in its place when the text
// is empty or "/".
void AppendFolderPart(wstr& folder, wview part) {
  // "/" and "a" give "a"; "a" and "b" give "a/b". An empty part after "a" still adds the
  // separator.
  if (folder.empty() || folder == u"/") {
    folder.assign(part);
  } else {
    folder.push_back(u'/');
    folder.append(part);
  }
}

template <size_t N>
bool Fits(const wchar (&)[N], wview value) {
  // Strictly less, so the terminator has room: a field of 256 takes at most 255 characters.
  return value.size() < N;
}

// The object block: the handle's preallocated block when it is free, else
// one of its own. Null when memory is short.
_FILE_HAND_STRUCT* TakeBlock(FSYS_HAND_STRUCT* h) {
  void* block = nullptr;
  if (h->spareBlock && !h->spareInUse) {
    block = h->spareBlock;
    h->spareInUse = 1;
    // The spare block is used again and again, so what its context still holds is released first.
    // The memset covers only the handle structure, not the context.
    ReleaseObjectContext(ContextOfBlock(block));
    std::memset(block, 0, sizeof(_FILE_HAND_STRUCT));
  } else {
    block = std::calloc(1, kObjectBlockBytes);
    if (!block) return nullptr;
  }
  auto* file = static_cast<_FILE_HAND_STRUCT*>(block);
  file->size = static_cast<uint32_t>(kObjectBlockBytes);
  file->objContext = ContextOfBlock(block);
  return file;
}

// Hands a block that was never opened back (nothing but its strings made).
void GiveBack(_FILE_HAND_STRUCT* file) { SPSV2B_CloseObj(file, nullptr, nullptr); }

struct Opener {
  // The data of one open. Open fills the paths and both flags before it calls ForWriting, which
  // relies on them.
  FSYS_HAND_STRUCT* h;
  V2BContext* v;
  DBLK* b;
  uint32_t mode;
  wstr working;    // the working path
  wstr folder;     // the target folder text
  bool redirected;
  bool staged;

  // Steps 11.1 to 11.9: the object opened for writing.
  int32_t ForWriting(_FILE_HAND_STRUCT* file) {
    RestoreObjectContext* ctx = ContextOf(file);
    const GENERIC_DLE* dle = h->dle;
    const DleDevice dev = DeviceOf(dle);
    const wstr server(dev.databaseServer), database(ContentDatabaseOf(dle));
    const wstr configServer(dev.configServer), configDatabase(dev.configDatabase);
    const wstr account(LogonAccount(h));

    // The object context owns the client. The refusals below return without deleting it, because
    // FinishOpen then gives the whole block back and the context is released with it.
    ctx->client = new (std::nothrow) ODBCClient();
    ctx->pageHandled = 0;
    if (!ctx->client) {
      QD_Zprintf_2(kSource, 0, "ODBC Client connection failed.");
      return kOpenRefused;
    }
    ODBCClient* c = ctx->client;
    c->restorePolicy1 = v->clientOption1;
    c->restorePolicy2 = v->clientOption2;
    {
      // The inner scope ends right after the last call that needs the password, and its destructor
      // wipes the text on the early returns too.
      Password password;
      if (h->cfg && sqlclient::DecipherStoredPassword(h->cfg->storedPassword, &password.text) != status::kOk) {
        // A password that cannot be deciphered does not end the open; the connection is tried with
        // an empty one.
        password.text.clear();
      }
      c->ConnectWithRetry(DleOsVersion(dle), server.c_str(), database.c_str(), account.c_str(),
                          password.text.c_str());
      const int32_t opened = c->OpenConfigDatabase(configServer.c_str(), configDatabase.c_str(), database.c_str(),
                                                   account.c_str(), password.text.c_str());
      if (opened != status::kOk) {
        QD_Zprintf_2(kSource, 0, "SPSV2B_OpenObj: the target database cannot be reached (%08X)", opened);
        return kOpenRefused;
      }
      wstr siteKey;
      // The site lookup gets a path with a leading '/': "a/b" becomes "/a/b" and an empty folder
      // "/".
      const wstr url = folder.empty() || folder.front() != u'/' ? u"/" + folder : folder;
      c->FindSiteForUrl(url.c_str(), siteKey);
      if (!SetText(ctx->siteId, wview(siteKey).substr(0, std::min(siteKey.size(), kSiteIdChars)))) return kOpenRefused;
      c->GetUserInformation(server.c_str(), database.c_str(), account.c_str(), siteKey.c_str(), account.c_str(),
                            password.text.c_str());
    }
    // Must come before the block's user id is copied into the object context near the end.
    if (c->principal) b->blkUserId = c->principal->principalId;
    const wstr siteId = TextOf(ctx->siteId);
    uint16_t webTemplate = 0;
    wstr webUrl;
    c->GetWebsOfSite(siteId, webTemplate, webUrl, 0);
    ctx->listTemplate = webTemplate;
    SetText(ctx->webUrl, webUrl);

    if (text::EqualsI(working, kListsOfRootWeb)) return kObjectSkipped;

    // The folder the checks use: the target folder, or where the redirected
    // restore places the object.
    wstr checkFolder = folder;
    bool moved = false;
    if (v->appendWeb) {
      AppendFolderPart(checkFolder, v->targetSite ? wview(*v->targetSite) : wview());
      moved = true;
    }
    if (v->appendList) {
      AppendFolderPart(checkFolder, v->targetList ? wview(*v->targetList) : wview());
      moved = true;
    }
    if (v->folderAppended) {
      checkFolder.push_back(u'/');
      if (v->listWorkText) checkFolder.append(*v->listWorkText);
      moved = true;
    }
    if (!Fits(ctx->parentPath, checkFolder)) return status::kBufferTooSmall;

    const wview leaf = b->blkType == kBlkFile ? LeafOf(b) : wview();
    if (b->blkType == kBlkFile) {
      if (!Fits(ctx->leafName, leaf)) return status::kBufferTooSmall;
      uint32_t listTemplate = 0;
      c->GetListTemplateByDocument(siteId, redirected ? checkFolder : folder, listTemplate);
      // Kind 0 sends a wiki page to the document version check below, so this has to come before
      // that choice.
      if (listTemplate == kTemplateWiki) b->entryKind = 0;
      if (IsAspx(leaf) && listTemplate != kTemplateWiki) ctx->pageHandled = 1;
      // Aspx files are left out of a redirected restore. In a restore in place, an entry that is
      // not staged takes default.aspx alone, except in wiki lists, where pageHandled stays 0.
      if (redirected && IsAspx(leaf)) return kObjectSkipped;
      if (!staged && ctx->pageHandled && !text::EqualsI(leaf, u"default.aspx")) return kObjectSkipped;
    }

    // Existence and version checks. A check that could not run fails the
    // open: its state would otherwise skip the object while the job
    // reported it restored.
    const wstr guid = b->blkGuid ? wstr(b->blkGuid) : wstr();
    // Kind 0 is checked as a document by folder and leaf. Other kinds are items checked by GUID:
    // with versions for a staged entry, by mere existence otherwise.
    int32_t checked;
    uint64_t flags = 0;
    // Cleared so that the version checks see only what the flag lookup below sets for this folder.
    c->listVersioning = 0;
    if (KindField(b) == 0) {
      checked = c->GetListFlagsOfDocument(siteId, checkFolder, flags);
      wstr dirName = checkFolder, leafName(leaf);
      if (checked == status::kOk) {
        checked = c->ResolveDocumentVersions(file, siteId, dirName, leafName, static_cast<int32_t>(b->blkVersion),
                                             c->listVersioning, staged ? 1 : 0, guid);
      }
    } else if (staged) {
      checked = c->GetListFlagsOfDocument(siteId, checkFolder, flags);
      if (checked == status::kOk) {
        checked = redirected ? c->CheckDocumentItemVersions(file, guid, checkFolder, siteId, siteId, b->blkVersion,
                                                            c->listVersioning)
                             : c->CheckItemVersions(file, siteId, guid, b->blkVersion, c->listVersioning);
      }
    } else {
      checked = c->CheckItemExists(file, guid);
    }
    if (checked != status::kOk) {
      QD_Zprintf_2(kSource, 0, "SPSV2B_OpenObj: the target's versions could not be read (%08X)", checked);
      return checked;
    }
    // The checks leave their verdict in the client, so it is read only after they have succeeded.
    if (c->itemRestoreState == sqlclient::kItemSkip) return kObjectSkipped;

    // parentPath keeps the target folder, while itemFolderPath gets the place the object is moved
    // to. The earlier length test covered checkFolder, not this text.
    if (!Fits(ctx->parentPath, folder)) return status::kBufferTooSmall;
    SetText(ctx->parentPath, folder);
    if (b->blkType == kBlkFile) SetText(ctx->leafName, leaf);
    ctx->itemFolderPath = new (std::nothrow) wstr(moved ? checkFolder : folder);
    if (!ctx->itemFolderPath) return status::kOutOfMemory;
    ctx->userId = b->blkUserId;
    ctx->itemOnly = 0;
    ctx->partIndex = 0;
    ctx->mementoRestart = 1;
    // A restored directory also becomes the current one, and a failure to change to it fails the
    // open.
    if (b->blkType == kBlkDirectory) return SPSV2B_ChangeToDBLK(h, b);
    return status::kOk;
  }

  int32_t Open(_FILE_HAND_STRUCT** out) {
    const bool volume = b->blkType == kBlkVolume;
    // A volume of a nested resource is the nested handle's.
    if (volume && h->linked && (DleFlags(h->dle) & kDleFlagNestedVolume)) return FS_OpenObj(h->linked, out, b, mode);

    if (!v->targetStepDone) {
      // The handle takes over the nested handle's entry. The use counts move along with it, one
      // down on the old entry if it is above zero and one up on the new.
      if (h->linked && h->linked->dle && h->linked->dle != h->dle) {
        GENERIC_DLE* old = h->dle;
        h->dle = h->linked->dle;
        if (old && old->use_count) --old->use_count;
        ++h->dle->use_count;
      }
      // Tried at every open for as long as the context's targetStepDone is not set.
      const int32_t attached = SPSV2B_AttachTarget(h);
      if (attached != status::kOk) {
        QD_Zprintf_2(kSource, 0, "restore of imported media can't find the front end servers -- returned %x",
                     attached);
        return kTargetNotAttached;
      }
    }

    // Read after the steps above, because the handle may have changed its entry there.
    redirected = RestoresToLocation(h);
    staged = DleOsId(h->dle) == kOsIdStaged;
    if (redirected && v->redirectedUrl && !v->redirectedUrl->empty()) working = *v->redirectedUrl;
    else if (b->blkType == kBlkDirectory) working.assign(OsNameOf(b));
    else working = CurrentPath(h);

    if (!volume) {
      const wstr root = DirCacheRootOf(h->dle);
      if (h->flags != kHandleFlagsNested) {
        // A path no longer than the root is the root or lies above it. Such a directory is only
        // made current, so that what follows has its place, and is reported as not opened here.
        if (working.size() <= root.size()) {
          if (b->blkType != kBlkDirectory) return status::kNotOpenedHere;
          const int32_t changed = SPSV2B_ChangeToDBLK(h, b);
          return changed != status::kOk ? changed : status::kNotOpenedHere;
        }
      } else if (working.size() < 2) {
        return status::kNotOpenedHere;
      }
      // Must be set before the cache is loaded, since the load skips sites and judges pages by it.
      if (b->oldImage) v->oldImageFormat = 1;
      if (!v->dirCache) SPSV2B_LoadDirCache(h);
      if (!v->dirCache) return kOpenRefused;
      v->dirCache->MakeRelativePath(working, folder);

      if (mode == kModeWrite && b->oldImage) {
        if (h->cfg && h->cfg->spsRecord && h->cfg->spsRecord->redirect) h->cfg->spsRecord->redirect->securitySwitch = 0;
        if (b->blkType == kBlkDirectory) {
          wstr site;
          // Determined at a directory and kept in the context, so the files opened after it fail
          // too until a directory with a known site comes.
          v->siteIdMissing = v->dirCache->GetFirstInheritedId(working, site) != status::kOk ? 1 : 0;
        }
        if (v->siteIdMissing) {
          FS_SetLastError(h, kSiteNotInCache, kLastErrorAction, kSiteNotInCacheMessage, working.c_str());
          return kSiteNotInCache;
        }
      }
    }

    // From here on a failure has to give the block back, through GiveBack or FinishOpen, or the
    // spare block would stay marked as in use.
    _FILE_HAND_STRUCT* file = TakeBlock(h);
    if (!file) return status::kOutOfMemory;
    file->hand = h;
    file->openMode = static_cast<uint16_t>(mode);
    // The block is kept by address and must live as long as the open object.
    file->dblk = b;
    RestoreObjectContext* ctx = ContextOf(file);
    ctx->strings = new (std::nothrow) OpenObjStrings();
    if (!ctx->strings) {
      GiveBack(file);
      return status::kOutOfMemory;
    }
    int32_t result = status::kOk;
    if (!volume) {
      if (mode == kModeRead) {
        // Reading needs no connection at this point; the flag marks that a part is still to be
        // fetched.
        ctx->nextPartPending = 1;
      } else if (mode == kModeWrite && (b->blkType == kBlkDirectory || b->blkType == kBlkFile)) {
        try {
          // Exceptions are caught here and not left to SPSV2B_OpenObj, because the block must
          // still pass through FinishOpen to be given back.
          result = ForWriting(file);
        } catch (const std::exception&) {
          result = status::kOutOfMemory;
        }
      }
    }
    result = FinishOpen(h, file, result);
    // The caller gets the block also with kOpenKeepsBlock, the one failure after which FinishOpen
    // does not give it back. It must then be closed like an opened one.
    if (result == status::kOk || result == kOpenKeepsBlock) *out = file;
    return result;
  }
};

}  // namespace

int32_t FinishOpen(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT* file, int32_t result) {
  if (result == status::kOk) return result;
  if (result == kObjectNotRestored) {
    const wstr name = h && h->dle && h->dle->name ? wstr(h->dle->name) : wstr();
    FS_SetLastError(h, kObjectNotRestored, kLastErrorAction, kObjectNotRestoredMessage, name.c_str());
  }
  if (result != kOpenKeepsBlock) GiveBack(file);
  return result;
}

}  // namespace itemfs

using namespace itemfs;

int32_t SPSV2B_OpenObj(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t mode) {
  if (!h || !out || !b) return status::kBadParameter;
  *out = nullptr;
  V2BContext* v = V2BContextOf(h);
  if (!v) return kOpenRefused;
  try {
    Opener opener{h, v, b, mode, {}, {}, false, false};
    return opener.Open(out);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPSV2B_CloseObj(_FILE_HAND_STRUCT* file, void** /*out1*/, void** /*out2*/) {
  if (!file) return status::kOk;
  // The context goes first, since it is part of the block that is cleared or freed below.
  ReleaseObjectContext(ContextOf(file));
  FSYS_HAND_STRUCT* h = file->hand;
  if (!h) return status::kOk;
  // The spare block belongs to the handle: it is cleared and marked free for the next open. A
  // block of its own is freed.
  if (file == h->spareBlock) {
    std::memset(static_cast<void*>(file), 0, sizeof(_FILE_HAND_STRUCT));
    h->spareInUse = 0;
  } else {
    std::free(file);
  }
  return status::kOk;
}
