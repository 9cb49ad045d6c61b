// Listing the live content database of an item-restore handle.
#include "itemfs/v2b_find.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "itemfs/dircache.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "sqlclient/browse_cursors.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using sqlclient::DocumentCursorRow;
using sqlclient::kFetchNoMoreRows;
using sqlclient::ODBCClient;

namespace {

constexpr const char* kSource = "src/itemfs/v2b_find.cpp";
constexpr wchar kSeparator = u'/';
constexpr uint32_t kLastErrorAction = 2;
constexpr uint32_t kCheckedOutLevel = 255;     // a row of a checked-out document's draft
constexpr uint16_t kTemplateDiscussion = 108;  // lists no folders after SharePoint 2003
constexpr uint16_t kTemplateWiki = 119;        // every leaf counts as a page of the list
constexpr uint16_t kTemplateFolderItems = 430; // items that are folders of the same list end the list
constexpr uint32_t kBaseTypeLibrary = 1;
constexpr uint32_t kTypeFile = 0;
constexpr uint32_t kTypeFolder = 1;
constexpr uint32_t kVersionLow16 = 0xFFFF;
// The internal answer of the folder phase: the directory has no more folders.
constexpr int32_t kFoldersDone = 1;
// Shared by NextItem and NextVersion: their cursor has no more rows, and Next goes on to what
// follows instead of returning to the caller.
constexpr int32_t kItemsDone = 2;

// The result is a view into the field, cut at the first zero or at the field's end. It holds only
// until the row is cleared or fetched again, so a text that must last longer is copied into a wstr
// first.
wview FieldText(const wchar* field, size_t chars) { return wview(field, text::LengthBounded(field, chars)); }
template <size_t N>
wview FieldText(const wchar (&field)[N]) {
  return FieldText(field, N);
}
// DirName and LeafName of one blank are empty.
wview Blank(wview s) { return s == u" " ? wview() : s; }

// The text after the last dot: "a.b.aspx" gives "aspx". A leaf without a dot and a leaf ending in
// one both give an empty text.
wview Extension(wview leaf) {
  const size_t dot = leaf.rfind(u'.');
  return dot == wview::npos ? wview() : leaf.substr(dot + 1);
}
bool IsPageLeaf(wview leaf) {
  const wview ext = Extension(leaf);
  return text::EqualsI(ext, u"aspx") || text::EqualsI(ext, u"css");
}
bool IsAspx(wview leaf) { return text::EqualsI(Extension(leaf), u"aspx"); }

// A GUID text may come with braces, 38 characters, or without them, 36. The braces are cut off
// before the comparison, so both forms of the zero GUID are recognized.
bool IsZeroGuidText(wview id) {
  if (id.size() == 38 && id.front() == u'{' && id.back() == u'}') id = id.substr(1, 36);
  return text::EqualsI(id, sqlclient::kZeroGuidText);
}
// A plain prefix test without a component boundary: "_cts" is also found at the start of
// "_ctsold/x".
bool StartsWithI(wview s, wview prefix) {
  return s.size() >= prefix.size() && text::EqualsI(s.substr(0, prefix.size()), prefix);
}
bool HasAttachmentsComponent(wview path) { return PathHasComponent(path, u"/Attachments", kSeparator, 1); }

bool IsLegacy(const FSYS_HAND_STRUCT* h) { return DleOsId(h->dle) == kOsId2003; }

// curPathSize counts bytes, so half of it bounds the length in characters. A handle without a
// current path gives an empty text.
wstr CurrentPath(const FSYS_HAND_STRUCT* h) {
  return h->curPath ? wstr(h->curPath, text::LengthBounded(h->curPath, h->curPathSize / 2)) : wstr();
}

// The root text without its trailing separators.
wview RootText(const DirCache& cache) {
  // Only the view is shortened. cache.rootPath keeps its separators, and the view must not outlive
  // the cache.
  wview r = cache.rootPath;
  while (!r.empty() && r.back() == kSeparator) r.remove_suffix(1);
  return r;
}

// The string is created at its first use and reused afterwards. False means that creating it
// failed; growing its text may throw instead, which the exported functions turn into an
// out-of-memory status.
bool SetOwned(wstr*& field, wview value) {
  if (!field) field = new (std::nothrow) wstr();
  if (!field) return false;
  field->assign(value);
  return true;
}
wview Owned(const wstr* field) { return field ? wview(*field) : wview(); }

// Clears what one document row is read into, so that a column the row does
// not have (Level and the later ones on SharePoint 2003) reads as empty.
void ClearRow(DocumentCursorRow& r) {
  r.size = 0;
  r.timeLastModified = SQL_TIMESTAMP_STRUCT{};
  // One zero at the start is enough for the text columns, because FieldText stops at it.
  r.id[0] = r.dirName[0] = r.leafName[0] = r.setupPath[0] = 0;
  r.webId[0] = r.siteId[0] = r.listId[0] = 0;
  r.type = r.version = r.uiVersion = r.isCurrentVersion = r.docFlags = r.level = 0;
  // This column is binary and InRecycleBin looks at all its bytes, so a byte left over from the
  // previous row would make a live row look deleted.
  std::memset(r.deleteTransactionId, 0, sizeof r.deleteTransactionId);
}
bool InRecycleBin(const DocumentCursorRow& r) {
  for (uint8_t b : r.deleteTransactionId)
    if (b) return true;
  return false;
}

// The block made ready for one object: what it held released, then reset
// with its eight empty texts and the type code 'M', '0'.
// Releases what the block holds: its OS name record and its texts, also
// while it is not typed yet (a reset block is of type 0).
void ReleaseBlock(FSYS_HAND_STRUCT* h, DBLK* b) {
  // A volume block goes through its own release function. The steps below serve the other types,
  // where the OS name and the texts are released separately.
  if (b->blkType == kBlkVolume) {
    SPSV2B_ReleaseBlk(h, b);
    return;
  }
  if (b->osInfo) FS_ReleaseOSPathOrNameInDBLK(h, b);
  FreeDblkStrings(b);
}
int32_t PrepareBlock(FSYS_HAND_STRUCT* h, DBLK* b) {
  ReleaseBlock(h, b);
  if (int32_t s = ResetDblkStrings(b)) return s;
  b->typeCode[1] = '0';
  return status::kOk;
}

int32_t SetOsName(FSYS_HAND_STRUCT* h, DBLK* b, wview name) {
  // The size includes the terminator and must fit 16 bits: 32,766 characters need 65,534 bytes and
  // pass, 32,767 need 65,536 and are refused rather than cut short by the cast below.
  const size_t bytes = (name.size() + 1) * sizeof(wchar);
  if (bytes > UINT16_MAX) return status::kBufferTooSmall;
  const wstr owned(name);
  return FS_SetupOSPathOrNameInDBLK(h, b, owned.c_str(), static_cast<uint16_t>(bytes), 0);
}

DBLK_TIME BlockTime(const SQL_TIMESTAMP_STRUCT& t) {
  return DBLK_TIME{static_cast<uint16_t>(t.year), t.month, t.day, t.hour, t.minute, t.second, t.fraction};
}

void FillFileBlock(DBLK* b) {
  b->blkType = kBlkFile;
  b->blkSubType = 2;
}

// Makes the part of a file name that tells versions apart: a major number of 2 and a minor of 1
// give ":2.1".
wstr VersionSuffix(uint32_t uiVersion) {
  return text::FormatW(u":%i.%i", static_cast<int32_t>(sqlclient::UiMajor(uiVersion)),
                       static_cast<int32_t>(sqlclient::UiMinor(uiVersion)));
}

// Ends the listing after a cursor or lookup failed: the client's diagnostics
// go into the job log, the block is released.
int32_t ListingFailed(FSYS_HAND_STRUCT* h, DBLK* b, const ODBCClient* c, int32_t failure, wview directory) {
  // The failure code reaches the log only when the client left no diagnostic text. The caller gets
  // kListingFailed whichever code it was.
  const wstr diagnostic = c && !c->lastDiagnostic.empty() ? c->lastDiagnostic : text::FormatW(u"status %08X", failure);
  const wstr line = u"The listing of " + wstr(directory) + u" stopped: " + diagnostic;
  QD_Zprintf_2(kSource, 0, "%s", text::ToUtf8(line).c_str());
  FS_SetLastError(h, kListingFailed, kLastErrorAction, 0, line.c_str());
  // The block is null when the cache load of find first failed, since no block had been prepared
  // by then.
  if (b) ReleaseBlock(h, b);
  return kListingFailed;
}

int32_t EndOfDirectory(FSYS_HAND_STRUCT* h, DBLK* b) {
  ReleaseBlock(h, b);
  return status::kNoMoreObjects;
}

// ---- building the cache -------------------------------------------------------------------

struct Builder {
  DirCache& cache;
  ODBCClient& client;
  uint32_t legacy;
  // Non-zero for the old image format. A page then keeps its setup path in Row, and a page that
  // has one adds nothing to the cache.
  uint32_t oldImage;

  // Turns one document row into a cache entry, or drops it. The name and recycle-bin tests stand
  // before LookupList, so a row they drop costs no list lookup. The counter is the row's position
  // in the cursor, which NextDocument needs to find the directory's rows again.
  void Row(const DocumentCursorRow& r, uint32_t counter) {
    const wview dir = Blank(FieldText(r.dirName));
    const wview leaf = Blank(FieldText(r.leafName));
    if (HasAttachmentsComponent(dir) || IsSpecialFolderName(leaf) || IsSpecialFolderPath(dir, legacy)) return;
    if (StartsWithI(dir, u"_themes") || StartsWithI(dir, u"_cts") || text::FindI(dir, u"/_themes") != wview::npos ||
        text::EqualsI(leaf, u"_themes"))
      return;
    if (!legacy && InRecycleBin(r)) return;

    const wview listId = FieldText(r.listId);
    // The row's type is the starting kind. Folders get a finer kind below; files and other types
    // keep the number they came with.
    int32_t kind = static_cast<int32_t>(r.type);
    uint32_t serverTemplate = 0;
    if (listId.empty() || IsZeroGuidText(listId)) {
      if (r.type == kTypeFolder) kind = kKindPlainFolder;
    } else {
      uint32_t baseType = 0;
      // Asked for files too, because the template found here is stored with the entry. NextFolder
      // reads it back as the directory's sub kind and the later phases decide by it. Only the
      // answer 1 makes the row the list's root folder.
      const bool rootFolder = client.LookupList(wstr(listId), wstr(FieldText(r.id)), serverTemplate, baseType) == 1;
      if (r.type == kTypeFolder) {
        const bool library = baseType == kBaseTypeLibrary;
        // The root test comes first, then the library test. A folder below a library's root is
        // thus a library folder whatever its docFlags hold, which count only for folders below the
        // root of other lists.
        if (rootFolder) kind = library ? kKindLibraryRootNew : kKindListRootNew;
        else if (library) kind = kKindLibraryFolderNew;
        else kind = r.docFlags ? kKindListFolderWithDocs : kKindListFolderNew;
      }
    }

    wstr path;
    // A file row stands for the directory it lies in: directory "a/b" with leaf "x.doc" gives
    // "a/b". Other rows name themselves: "a/b" with leaf "c" gives "a/b/c/".
    if (r.type == kTypeFile) {
      path.assign(dir);
    } else {
      if (dir.empty() && leaf.empty()) return;
      if (!dir.empty()) {
        path.assign(dir);
        path.push_back(kSeparator);
      }
      path.append(leaf);
      path.push_back(kSeparator);
    }

    wview setupPath = FieldText(r.setupPath);
    // Outside the old image format a page counts as having no setup path, so the test two lines
    // below does not drop it. The clearing must therefore come first.
    if (!oldImage && IsPageLeaf(leaf)) setupPath = {};
    // Of the aspx files of SharePoint 2003 only default.aspx is taken; NextDocument applies the
    // same rule when it lists.
    if (legacy && IsAspx(leaf) && !text::EqualsI(leaf, u"default.aspx")) return;
    if (!setupPath.empty() || dir.empty()) return;

    const wstr site(FieldText(r.siteId));
    // An entry carries three ids: the site, the list and the row's own. A web has its web id in
    // the list's place. StartDocuments and NextItem read them back as the first, third and second
    // inherited id.
    const wstr list(kind == kKindWeb ? FieldText(r.webId) : listId);
    const wstr id(FieldText(r.id));
    cache.Insert(path.c_str(), site.c_str(), list.c_str(), id.c_str(), nullptr, 0, 0, counter, 0,
                 static_cast<uint32_t>(kind), static_cast<uint16_t>(serverTemplate));
  }
};

}  // namespace

wstr DirCacheRootOf(const GENERIC_DLE* dle) {
  const DleDevice dev = DeviceOf(dle);
  wview root = DleOsId(dle) == kOsIdStaged ? dev.addressStaged : dev.address2003;
  if (DleOsId(dle) == kOsIdStaged) {
    // For a staged entry the part up to the last backslash is cut off: "srv\sites/a" gives
    // "sites/a". Without a backslash the address is used whole.
    const size_t slash = root.rfind(u'\\');
    if (slash != wview::npos) root = root.substr(slash + 1);
  }
  return wstr(root);
}

int32_t SPSV2B_LoadDirCache(FSYS_HAND_STRUCT* h) {
  V2BContext* v = V2BContextOf(h);
  if (!v) return status::kBadParameter;
  // The old cache is gone before the new one is built, so no reference into it may be held across
  // this call.
  delete v->dirCache;
  v->dirCache = nullptr;
  try {
    const wstr root = DirCacheRootOf(h->dle);
    const uint32_t legacy = IsLegacy(h) ? 1 : 0;
    // The unique_ptr owns the cache until it is completely filled. A failed fetch or an exception
    // frees the partial cache, and the context stays without one instead of showing an incomplete
    // tree.
    auto cache = std::make_unique<DirCache>(kSeparator, root.c_str(), legacy);
    ODBCClient* c = v->client;
    if (!c) {
      v->dirCache = cache.release();
      return status::kOk;
    }
    wstr key, url;
    // The last argument is 1 for the first site and 0 for the ones after it.
    for (bool more = c->GetNextSite(key, url, 1); more; more = c->GetNextSite(key, url, 0)) {
      if (v->oldImageFormat && !url.empty() && url.front() == u'/') continue;
      // The site's key serves as all three ids, so a directory that inherits from this entry finds
      // a site id even without a document row.
      cache->Insert(url.c_str(), key.c_str(), key.c_str(), key.c_str(), nullptr, 0, 0, 0, 0,
                    static_cast<uint32_t>(kKindWeb), 0);
    }

    int32_t st = c->OpenDocumentCursor();
    auto row = std::make_unique<DocumentCursorRow>();
    if (st == status::kOk) {
      ClearRow(*row);
      st = c->FetchDocumentRow(*row, SQL_FETCH_FIRST);
    }
    if (st == kFetchNoMoreRows) {
      // The root text, placed at the root itself: from any shorter position
      // its remaining characters would become a folder of their own.
      cache->Insert(root.c_str(), nullptr, nullptr, nullptr, nullptr, root.size(), 1, 0, 0, 0, 0);
      v->dirCache = cache.release();
      return status::kOk;
    }
    Builder builder{*cache, *c, legacy, v->oldImageFormat};
    // The first row is already read, so counting starts at 1. Rows that Row drops are counted too;
    // otherwise the stored numbers would no longer be absolute cursor positions.
    for (uint32_t counter = 1; st == status::kOk; ++counter) {
      builder.Row(*row, counter);
      ClearRow(*row);
      st = c->FetchDocumentRow(*row, SQL_FETCH_NEXT);
    }
    // Every answer but the end of the rows is a failure, also one from opening the cursor, in
    // which case the loop above did not run.
    if (st != kFetchNoMoreRows) {
      QD_Zprintf_2(kSource, 0, "SPSV2B_LoadDirCache: the document rows could not be read (%08X)", st);
      return st;
    }
    v->dirCache = cache.release();
    return status::kOk;
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPSV2B_LoadDirCache: out of memory");
    return status::kOutOfMemory;
  }
}

namespace {

// ---- find next, phase by phase -------------------------------------------------------------

struct Lister {
  // A Lister lives for one call of SPSV2B_FindNextObj. Whatever must last until the next call,
  // such as the phase, the started flags and the ids, is kept in the context, and the cursor
  // positions in the clients.
  FSYS_HAND_STRUCT* h;
  V2BContext* v;
  DBLK* b;
  DirCache& cache;
  wstr dir;      // the current path
  wstr display;  // its display path
  bool legacy;

  // 0 with a directory block, kFoldersDone, or an answer that ends the listing.
  int32_t NextFolder() {
    wstr child;
    int32_t r;
    bool rootText = false;
    // The first call of a listing reads the directory's template and asks for the first child.
    // Later calls continue from the position the cache keeps.
    if (v->findFirstChild) {
      v->findFirstChild = 0;
      if (!legacy) {
        v->findListTemplate = cache.GetEntrySubKind(dir);
        // Only the folders are left out: kFoldersDone lets Next go on with the items and
        // documents.
        if (v->findListTemplate == kTemplateDiscussion) return kFoldersDone;
      } else {
        // With template 0 none of the template rules of the later phases applies to SharePoint
        // 2003.
        v->findListTemplate = 0;
      }
      r = cache.FirstChild(dir, child);
      // A success that leaves no child cursor is the root text and not a real child. The web test
      // below needs to know the difference.
      rootText = r == status::kOk && !cache.childCursor;
    } else {
      r = cache.NextChild(child);
    }
    for (; r == status::kOk; r = cache.NextChild(child)) {
      if (HasAttachmentsComponent(child) || cache.IsEntryFlagSet(child)) continue;
      // When only webs are wanted, the first child of another kind ends the listing; it is not
      // passed over.
      const int32_t kind = cache.GetEntryKind(child);
      // The root text, which holds the webs, is handed out in every mode.
      if ((h->flags & kHandleListsWebsOnly) && !rootText && kind != kKindWeb && kind != kKindWebLike)
        return EndOfDirectory(h, b);
      b->blkType = kBlkDirectory;
      b->blkSubType = 1;
      // The signed kind is stored in the low 16 bits with the upper half zero: -1 becomes
      // 0x0000FFFF. Opening the object reads the low half back as a signed number.
      b->entryKind = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(kind)));
      return SetOsName(h, b, child);
    }
    return kFoldersDone;
  }

  // Runs once per listing, when the folders are done. The ids set here are what NextItem and
  // NextDocument query and compare with, and the two cleared flags make NextDocument look for its
  // first row anew.
  void StartDocuments() {
    SetOwned(v->findListId, u"");
    wstr site, dirId;
    cache.GetFirstInheritedId(dir, site);
    cache.GetThirdInheritedId(dir, dirId);
    SetOwned(v->findSiteId, site);
    SetOwned(v->findDirId, dirId);
    v->documentsStarted = 0;
    v->documentMatched = 0;
  }

  // 0 with an item's block, kItemsDone, or an answer that ends the listing.
  int32_t NextItem() {
    // The item cursor belongs to the second client and stays open from call to call. The list
    // flags are asked for on the content client between its fetches.
    ODBCClient* items = v->secondClient;
    ODBCClient* c = v->client;
    if (!items || !c) return ListingFailed(h, b, nullptr, status::kBadParameter, display);
    // True on the first item call of a listing only; the later calls fetch from the cursor opened
    // here.
    if (v->itemCursorPending) {
      wstr listId;
      cache.GetSecondInheritedId(dir, listId);
      SetOwned(v->findListId, listId);
      if (IsSpecialFolderPath(display, legacy ? 1 : 0)) return EndOfDirectory(h, b);
      v->itemCursorPending = 0;
      if (int32_t s = items->OpenItemCursor(listId, display, wstr(Owned(v->findDirId))))
        return ListingFailed(h, b, items, s, display);
    }
    for (;;) {
      uint64_t flags = 0;
      // Cleared before the lookup so that a setting from an earlier list cannot remain. What the
      // lookup leaves here goes into the fetch below.
      c->listVersioning = 0;
      if (int32_t s = c->GetListFlagsOfDocument(wstr(Owned(v->findSiteId)), display, flags))
        return ListingFailed(h, b, c, s, display);
      wstr name, title;
      const int32_t s = items->FetchItemRow(name, SQL_FETCH_NEXT, v->findListTemplate, c->listVersioning, &title);
      if (s == kFetchNoMoreRows) return kItemsDone;
      if (s != status::kOk) return ListingFailed(h, b, items, s, display);
      if (name.empty()) continue;
      if (v->findListTemplate == kTemplateFolderItems && cache.HasParentSecondId(dir + u"/" + name))
        return EndOfDirectory(h, b);
      // A backslash in an item's name becomes a blank, so "a\b" is handed out as "a b".
      ReplaceAllChars(name, u'\\', u' ', 0);
      FillFileBlock(b);
      return SetOsName(h, b, name);
    }
  }

  // 0 with a version's block, kItemsDone when the versions are done, or an
  // answer that ends the listing.
  int32_t NextVersion() {
    // The cursor is asked for at every call with the id that NextDocument noted. NextDocument
    // closed the previous document's cursor at that moment, so these rows belong to the noted
    // document.
    ODBCClient* c = v->client;
    if (int32_t s = c->OpenVersionCursor(wstr(Owned(v->versionDocId)))) return ListingFailed(h, b, c, s, display);
    uint32_t version = 0, size = 0;
    SQL_TIMESTAMP_STRUCT created{};
    const int32_t s = c->FetchVersionRow(version, created, size, SQL_FETCH_NEXT);
    if (s == kFetchNoMoreRows) {
      c->CloseVersionCursor();
      // Forgetting the document lets Next continue with the document rows in the same call.
      SetOwned(v->versionDocId, u"");
      SetOwned(v->versionDocName, u"");
      v->versionsPending = 0;
      return kItemsDone;
    }
    if (s != status::kOk) return ListingFailed(h, b, c, s, display);
    FillFileBlock(b);
    b->objTime = BlockTime(created);
    b->objSize = size;
    b->objSize32 = size;
    // Only the low 16 bits of the version go into the suffix: 0x00010200 is formatted as 0x0200.
    return SetOsName(h, b, wstr(Owned(v->versionDocName)) + VersionSuffix(version & kVersionLow16));
  }

  // Goes to the directory's position once and then reads forward, one block per call, until a row
  // of another site or directory appears. This depends on the rows of one directory standing
  // together in the cursor, and on nobody else moving that cursor between two calls.
  int32_t NextDocument(int32_t dirKind) {
    ODBCClient* c = v->client;
    if (!c) return EndOfDirectory(h, b);
    uint16_t fileId = 0, slot = 0;
    uint32_t page = 0;
    SQLSMALLINT orientation = SQL_FETCH_NEXT;
    if (!v->documentsStarted) {
      cache.GetEntryNumbers(dir, &fileId, &page, &slot);
      // A directory without a row of its own is searched from the first row.
      c->savedRow = page ? page : 1;
      // Only the first fetch of the listing is absolute; after it the orientation goes back to the
      // next row.
      orientation = SQL_FETCH_ABSOLUTE;
      v->documentsStarted = 1;
    }
    const bool web = dirKind == kKindWeb || dirKind == kKindWebLike;
    const bool thumbnails = cache.IsEntryFlagSet(dir);
    const wview siteOfDir = Owned(v->findSiteId);
    auto row = std::make_unique<DocumentCursorRow>();
    for (;;) {
      ClearRow(*row);
      const int32_t s = c->FetchDocumentRow(*row, orientation);
      orientation = SQL_FETCH_NEXT;
      if (s == kFetchNoMoreRows) return EndOfDirectory(h, b);
      if (s != status::kOk) return ListingFailed(h, b, c, s, display);
      const DocumentCursorRow& r = *row;
      const wview site = FieldText(r.siteId);
      // A row without a site or of a checked-out draft is not compared by site, so it cannot end
      // the listing there. If its directory matches, it is passed over further down.
      const bool live = !site.empty() && r.level != kCheckedOutLevel;
      if (live && !text::EqualsI(site, siteOfDir)) return EndOfDirectory(h, b);
      const wview dirName = Blank(FieldText(r.dirName));
      // A web at the top may have rows with an empty directory name: they match the display path
      // "team" but not "team/a", which contains a separator.
      const bool matches =
          text::EqualsI(dirName, display) || (web && dirName.empty() && display.find(u'/') == wstr::npos);
      if (!matches) {
        // A web's stored position may lie before its first document, so other rows are skipped
        // until one has matched. After that, and for other directories at once, a row that does
        // not match is the end.
        if (web && !v->documentMatched) continue;
        return EndOfDirectory(h, b);
      }
      v->documentMatched = 1;

      const wview leaf = Blank(FieldText(r.leafName));
      const bool page = IsPageLeaf(leaf);
      // Pages, and every leaf of a wiki list outside SharePoint 2003, are listed even when the row
      // has a setup path.
      const bool setupEmpty =
          FieldText(r.setupPath).empty() || page || (!legacy && v->findListTemplate == kTemplateWiki);
      if (!live || !setupEmpty || r.type != kTypeFile || thumbnails || HasAttachmentsComponent(dirName)) continue;
      if (legacy && IsAspx(leaf) && !text::EqualsI(leaf, u"default.aspx")) continue;
      if (!legacy && InRecycleBin(r)) continue;
      // Where the item phase has run, the other files were its concern, and only pages are still
      // taken from the document rows.
      if (v->itemsDone && !page) continue;

      uint64_t flags = 0;
      c->listVersioning = 0;
      if (int32_t f = c->GetListFlagsOfDocument(wstr(site), wstr(dirName), flags))
        return ListingFailed(h, b, c, f, display);
      const bool versioned = c->listVersioning != 0;
      // Without versioning the rows that are not current are left out. With it they are listed,
      // and the suffix added below keeps their names apart.
      if (!versioned && !r.isCurrentVersion) continue;

      FillFileBlock(b);
      b->isPage = page ? 1 : 0;
      b->objTime = BlockTime(r.timeLastModified);
      b->objSize = r.size;
      b->objSize32 = r.size;
      if (!SetDblkString(b, &DBLK::blkRowId, FieldText(r.id)) || !SetDblkString(b, &DBLK::blkSiteId, site) ||
          !SetDblkString(b, &DBLK::blkWebId, FieldText(r.webId)) ||
          !SetDblkString(b, &DBLK::blkListId, FieldText(r.listId))) {
        ReleaseBlock(h, b);
        return status::kOutOfMemory;
      }
      wstr name(leaf);
      if (versioned) {
        name += VersionSuffix(r.uiVersion);
        // A current row at version 2 or higher may have older versions. Noting its id and leaf
        // makes the following calls hand those out through NextVersion before another document row
        // is read.
        if (r.isCurrentVersion && r.version >= 2) {
          SetOwned(v->versionDocId, FieldText(r.id));
          SetOwned(v->versionDocName, leaf);
          v->versionsPending = 1;
          c->CloseVersionCursor();
        }
      }
      return SetOsName(h, b, name);
    }
  }

  // Runs through the phases in order: folders, items, then documents with their versions. The
  // state in the context tells a later call where to resume. Each pass prepares the block again,
  // so nothing of the phase just ended remains in it.
  int32_t Next() {
    for (;;) {
      if (int32_t s = PrepareBlock(h, b)) return s;
      if (v->findPhase == 1) {
        const int32_t r = NextFolder();
        if (r != kFoldersDone) return r;
        // Cleared before the webs-only return, because SPSV2B_FindNextObj takes phase 0 in that
        // mode as the end and answers at once.
        v->findPhase = 0;
        if (h->flags & kHandleListsWebsOnly) return EndOfDirectory(h, b);
        StartDocuments();
      }
      const int32_t kind = cache.GetEntryKind(dir);
      // Library-like directories have no item phase; their content comes from the document rows
      // alone.
      if (!IsLibraryLike(static_cast<int16_t>(kind)) && !v->itemsDone) {
        const int32_t r = NextItem();
        if (r != kItemsDone) return r;
        v->itemCursorPending = 1;
        v->itemsDone = 1;
        ReleaseBlock(h, b);
        continue;
      }
      // Older versions come before the next document row, so they directly follow the document
      // they belong to.
      if (v->versionsPending) {
        const int32_t r = NextVersion();
        if (r != kItemsDone) return r;
      }
      // Only directories below the root list documents. With the root "sites/a", 7 characters
      // long, that directory itself ends here, while "sites/a/Docs" with 12 goes on.
      if (dir.size() <= RootText(cache).size()) return EndOfDirectory(h, b);
      return NextDocument(kind);
    }
  }
};

}  // namespace

}  // namespace itemfs

using namespace itemfs;

// Puts the context back to the start of a listing and lets SPSV2B_FindNextObj deliver the first
// block. A missing handle, context or block is answered like an empty directory.
int32_t SPSV2B_FindFirstObj(FSYS_HAND_STRUCT* h, DBLK* b, const char16_t* /*pattern*/, uint16_t /*attributes*/) {
  V2BContext* v = h ? V2BContextOf(h) : nullptr;
  if (!v || !b) return status::kNoMoreObjects;
  try {
    v->findPhase = 1;
    // A listing that starts at "/" builds the cache again, so each walk from the top sees the
    // database's present content. Listings further down use the cache that is there.
    if (!v->dirCache || text::EqualsI(CurrentPath(h), u"/")) {
      if (int32_t s = SPSV2B_LoadDirCache(h)) return ListingFailed(h, nullptr, v->client, s, CurrentPath(h));
    }
    if (!v->dirCache) return status::kNoMoreObjects;
    v->findFirstChild = 1;
    v->itemCursorPending = 1;
    v->itemsDone = 0;
    // Older versions of the previous directory's last document are not this one's.
    v->versionsPending = 0;
    if (v->client) v->client->CloseVersionCursor();
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
  return SPSV2B_FindNextObj(h, b);
}

int32_t SPSV2B_FindNextObj(FSYS_HAND_STRUCT* h, DBLK* b) {
  V2BContext* v = h ? V2BContextOf(h) : nullptr;
  if (!v || !b || !v->dirCache || ((h->flags & kHandleListsWebsOnly) && v->findPhase == 0))
    return status::kNoMoreObjects;
  try {
    // The path is taken from the handle at every call while the cursors stay where they were. The
    // current path must therefore not change between the calls of one listing.
    Lister lister{h, v, b, *v->dirCache, CurrentPath(h), {}, IsLegacy(h)};
    v->dirCache->GetEntryDisplayPath(lister.dir, lister.display);
    return lister.Next();
  } catch (const std::exception&) {
    ReleaseBlock(h, b);
    return status::kOutOfMemory;
  }
}

int32_t SPSV2B_GetCurrentDDB(FSYS_HAND_STRUCT* h, DBLK* b) {
  if (!h || !b) return status::kBadParameter;
  if (int32_t s = PrepareBlock(h, b)) return s;
  b->blkType = kBlkDirectory;
  b->blkSubType = 1;
  const GENERIC_DLE* d = h->dle;
  // The codes of the handle's entry replace the defaults that PrepareBlock set; without an entry
  // they are zero.
  b->typeCode[0] = d ? d->os_version : 0;
  b->typeCode[1] = d ? d->os_id : 0;
  b->typeCode[2] = d ? static_cast<char>(d->reserved129[0]) : 0;
  b->auxWord = 0;
  try {
    const wstr path = CurrentPath(h);
    return SetOsName(h, b, path);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}
