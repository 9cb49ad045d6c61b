// The browse tree: building it from the documents table, the browse insert,
// "DirCache.mem", the queries and the item tree (browse_tree.h).
#include "browse/browse_tree.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "browse/list_lookups.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "image/page_format.h"
#include "image/record_helpers.h"
#include "itemfs/v2b_context.h"
#include "platform/clock.h"
#include "records/sqldata.h"

namespace browse {

// The saver and the loader both register this table, so a change to it affects files already
// written as well as new ones.
const MEMENTO_TOKEN kDirCacheTokens[kDirCacheTokenCount] = {
    {kDirCacheTokenId, u"ID="},         {kDirCacheTokenPosition, u"PR="}, {kDirCacheTokenPath, u"Path="},
    {kDirCacheTokenFolder, u"fPR="},    {kDirCacheTokenListId, u"ListId="}, {kDirCacheTokenDirId, u"DirId="},
};

namespace {

namespace fs = std::filesystem;
using itemfs::kDirCacheIdChars;
using itemfs::kEntryEscaped;
using itemfs::kEntryHasThumbnails;
using itemfs::kEntryIsThumbnails;

constexpr const char* kSource = "src/browse/browse_tree.cpp";
constexpr const wchar* kTemporaryName = u"DirCache.mem.new";
constexpr wview kZeroGuidText = u"{00000000-0000-0000-0000-000000000000}";
// The loader gives up on a file in which a token lies beyond this position.
constexpr uint64_t kPositionLimit = 0xFFFFFFFFull;

// These positions are part of the format of the saved file: the flags take bits 0 to 2, the
// sub-kind bits 16 to 31 and the kind the bits from 32 up. In a position word the page takes the
// low 32 bits, the slot the next 16 and the file the top 16. Moving one makes existing files
// decode wrongly.
constexpr uint64_t kFlagBitHas = 1ull << 0;
constexpr uint64_t kFlagBitIs = 1ull << 1;
constexpr uint64_t kFlagBitEscaped = 1ull << 2;
constexpr int kSubKindShift = 16;
constexpr int kKindShift = 32;
constexpr int kSlotShift = 32;
constexpr int kFileShift = 48;

// A null value leaves the field as it was, while an empty one clears it. Longer text is cut to
// kDirCacheIdChars - 1 characters, and the rest of the field is filled with NULs, so the field
// always ends in one after a copy.
void CopyIdText(wchar* field, const wchar* value) {
  if (!value) return;
  const size_t n = text::LengthBounded(value, kDirCacheIdChars - 1);
  std::copy_n(value, n, field);
  std::fill(field + n, field + kDirCacheIdChars, wchar(0));
}

void SetFlag(DirCacheEntry* e, uint32_t flag, bool on) {
  if (on) e->flags |= flag;
  else e->flags &= ~flag;
}

struct EntryFields {
  // GrbDirCacheInsert fills this struct by position, so the order of the fields matters: both
  // slots come before both pages, unlike in that function's parameter list.
  const wchar* id;
  const wchar* listId;
  const wchar* dirId;
  uint16_t fileId, slot, folderFileId, folderSlot;
  uint32_t page, folderPage;
  uint16_t kind, subKind;
  bool isThumbnails, hasThumbnails, escaped;
};

// Serves new entries and existing ones alike. On an existing entry everything is overwritten
// except the id texts passed as null, which keep their old content.
void TakeFields(DirCacheEntry* e, const EntryFields& f) {
  e->kind = int16_t(f.kind);
  e->subKind = f.subKind;
  e->fileId = f.fileId;
  e->page = f.page;
  e->slot = f.slot;
  e->folderFileId = f.folderFileId;
  e->folderPage = f.folderPage;
  e->folderSlot = f.folderSlot;
  SetFlag(e, kEntryHasThumbnails, f.hasThumbnails);
  SetFlag(e, kEntryIsThumbnails, f.isThumbnails);
  SetFlag(e, kEntryEscaped, f.escaped);
  CopyIdText(e->id, f.id);
  CopyIdText(e->listId, f.listId);
  CopyIdText(e->dirId, f.dirId);
}

// Resolves a path to its entry without adding anything. A path shorter than the root path, or one
// that Lookup cannot follow to its end, gives null.
const DirCacheEntry* FindEntry(const DirCache* tree, wview path) {
  if (!tree || !tree->root) return nullptr;
  if (path.size() < tree->rootPath.size()) return nullptr;
  // Leading separators after the root are passed over, all but the last
  // when nothing else follows.
  size_t at = tree->rootPath.size();
  while (at + 1 < path.size() && path[at] == tree->separator) ++at;
  DirCacheEntry* e = nullptr;
  uint64_t position = at;
  // Only a single separator is left after the root, so the root itself is meant. With an empty
  // root path, "//" moves `at` to 1 and ends here, just as "/" does with `at` 0.
  if (at < path.size() && path[at] == tree->separator && at + 1 == path.size()) return tree->root;
  return tree->Lookup(path, &e, &position) == 0 ? e : nullptr;
}

}  // namespace

// ---- the flags word and positions -----------------------------------------------------------

uint64_t DirEntryFlagsWord(const DirCacheEntry& e) {
  // With thumbnails present, sub-kind 0x65 and kind 1, the word is 0x0000000100650001. A kind of
  // -1 sets all of the upper 32 bits.
  uint64_t w = 0;
  if (e.flags & kEntryHasThumbnails) w |= kFlagBitHas;
  if (e.flags & kEntryIsThumbnails) w |= kFlagBitIs;
  if (e.flags & kEntryEscaped) w |= kFlagBitEscaped;
  w |= uint64_t{e.subKind} << kSubKindShift;
  w |= uint64_t(int64_t{e.kind}) << kKindShift;  // the sign fills the top bits
  return w;
}

// File 1, slot 2 and page 0x50 give 0x0001000200000050. The widening casts are needed because
// shifts by 32 and 48 would be undefined on narrower operands.
uint64_t RowPositionWord(uint16_t fileId, uint16_t slot, uint32_t page) {
  return uint64_t{fileId} << kFileShift | uint64_t{slot} << kSlotShift | page;
}

// Reverses DirEntryFlagsWord. The narrowing casts drop the neighbouring fields, and going through
// 16 unsigned bits to int16_t brings a kind of -1 back as -1.
DecodedFlags DecodeDirEntryFlags(uint64_t w) {
  return DecodedFlags{(w & kFlagBitHas) != 0, (w & kFlagBitIs) != 0, (w & kFlagBitEscaped) != 0,
                      uint16_t(w >> kSubKindShift), int16_t(uint16_t(w >> kKindShift))};
}

// ---- the browse insert ----------------------------------------------------------------------

int32_t GrbDirCacheInsert(DirCache* tree, const wchar* pathText, const wchar* id, const wchar* listId,
                          const wchar* dirId, DirCacheEntry* start, uint64_t startPosition, uint16_t fileId,
                          uint32_t page, uint16_t slot, uint16_t folderFileId, uint32_t folderPage,
                          uint16_t folderSlot, uint16_t kind, uint16_t subKind, bool isThumbnails,
                          bool hasThumbnails, bool escaped) {
  if (!tree) return status::kDirCacheNotFound;
  try {
    // The first insert into an empty tree makes the root, whose name is the separator alone;
    // everything else is linked beneath it.
    if (!tree->root) {
      tree->root = DirCache::NewEntry(wview(&tree->separator, 1));
      if (!tree->root) return status::kDirCacheNoMemory;
      tree->root->flags = kEntryEscaped;
    }
    const EntryFields fields{id,        listId,     dirId,   fileId,        slot,          folderFileId,
                             folderSlot, page,       folderPage, kind,       subKind,       isThumbnails,
                             hasThumbnails, escaped};
    const wstr path = text::FromPtr(pathText);
    // Lookup's status is not tested here, because a path not yet complete in the tree is the usual
    // case. What matters is the entry it stopped at and the position where the unknown rest of the
    // path begins.
    if (!start) {
      DirCacheEntry* found = nullptr;
      uint64_t at = startPosition;
      tree->Lookup(path, &found, &at);
      start = found;
      startPosition = at;
    }
    const wchar sep = tree->separator;
    // Each round adds one missing component below `start`. If "a" is known and "a/b/c" is inserted
    // from position 2, the first round adds "b" and the second "c". Only "c" takes the row's
    // fields; "b" stays a bare entry until an insert for its own path fills it in.
    for (;;) {
      // Nothing is left to add, so the path is already in the tree and its entry is updated in
      // place. Inserting a path twice therefore makes no second entry.
      if (path.size() <= startPosition) {
        if (!start) return status::kDirCacheNotFound;
        TakeFields(start, fields);
        return status::kOk;
      }
      if (!start) return status::kDirCacheNotFound;
      const size_t at = size_t(startPosition);
      const size_t sepAt = path.find(sep, at);
      // A separator at the very end does not open another component: in "a/b/", "b" is the last
      // one, as it is in "a/b".
      const bool last = sepAt == wstr::npos || sepAt + 1 == path.size();
      const size_t end = sepAt == wstr::npos ? path.size() : sepAt;
      wview component = wview(path).substr(at, end - at);
      while (!component.empty() && component.back() == u'/') component.remove_suffix(1);

      DirCacheEntry* e = DirCache::NewEntry(component);
      if (!e) return status::kDirCacheNoMemory;
      if (last) TakeFields(e, fields);
      tree->LinkEntry(start, e);
      if (last) {
        tree->lastPath = path;
        platform::Deadline deadline(itemfs::kDirCacheLockWaitMs);
        // The lock guards only the record of the latest creation. When it cannot be had in time,
        // that record stays old, but the entry is already linked and the insert still succeeds.
        if (tree->semaphore.try_lock_until(deadline.When())) {
          std::lock_guard<std::timed_mutex> held(tree->semaphore, std::adopt_lock);
          tree->lastCreatedPath = path;
          // A null id leaves the id of an earlier insert in place, although the path has moved on.
          if (id) tree->lastCreatedId = text::FromPtr(id);
        }
        return status::kOk;
      }
      start = e;
      startPosition = end + 1;
    }
  } catch (const std::bad_alloc&) {
    return status::kDirCacheNoMemory;
  }
}

// ---- "DirCache.mem" ---------------------------------------------------------------------------

void GrbSaveDirCache(const DirCache* tree, wview imageDirectory) {
  if (!tree || imageDirectory.empty()) return;
  try {
    const wstr dir(imageDirectory);
    // A stale file is written anew even when it can still be read; a current one is kept only if
    // it also opens.
    const bool stale = image::GuidIndexCacheIsStale(dir, kDirCacheFileName);
    {
      memento probe(dir.c_str());
      probe.AddParseList(kDirCacheTokenBase, kDirCacheTokens, kDirCacheTokenCount);
      if (!stale && probe.OpenRead(kDirCacheFileName, 0) == status::kOk) return;  // a current file stays
    }
    bool failed = false;
    {
      memento out(dir.c_str());
      out.AddParseList(kDirCacheTokenBase, kDirCacheTokens, kDirCacheTokenCount);
      // The entries go to a temporary name first, so "DirCache.mem" is replaced by the rename in
      // one step and never holds a partial list.
      if (out.OpenWrite(kTemporaryName, 0, nullptr) != status::kOk) return;
      wstr full;
      for (const DirCacheEntry* e = tree->chainHead; e && !failed; e = e->nextInChain) {
        // BuildPath gives the path of the parent, to which the entry's own name is added. An entry
        // without a parent stands for the root path and is dropped by the length test below, since
        // nothing of it remains beneath the root.
        if (e->parent) {
          tree->BuildPath(e->parent, full, false);
          full.append(e->Name());
        } else {
          full = tree->rootPath;
        }
        if (full.size() <= tree->rootPath.size()) continue;
        const wview below = wview(full).substr(tree->rootPath.size());
        // The path must be the first token of an entry: the loader takes the next path token as
        // the end of the entry before it.
        failed = out.AddEntry(kDirCacheTokenPath, below.data(), int(below.size())) != status::kOk ||
                 out.AddEntry(kDirCacheTokenId, e->id, -1) != status::kOk ||
                 out.AddEntry(kDirCacheTokenListId, e->listId, -1) != status::kOk ||
                 out.AddEntry(kDirCacheTokenDirId, e->dirId, -1) != status::kOk;
        if (failed) break;
        out.AddEntry(kDirCacheTokenFlags, DirEntryFlagsWord(*e));  // its failure is not looked at
        failed = out.AddEntry(kDirCacheTokenPosition, RowPositionWord(e->fileId, e->slot, e->page)) != status::kOk ||
                 out.AddEntry(kDirCacheTokenFolder,
                              RowPositionWord(e->folderFileId, e->folderSlot, e->folderPage)) != status::kOk;
      }
      // This has to happen inside the block, before `out` is destroyed, because its end is where
      // the file gets written.
      if (failed) out.Delete(kTemporaryName);
    }  // the file is written here
    std::error_code ec;
    const fs::path from = fs::path(text::ToUtf8(dir)) / text::ToUtf8(kTemporaryName);
    if (failed || !fs::exists(from, ec)) return;
    fs::rename(from, fs::path(text::ToUtf8(dir)) / text::ToUtf8(kDirCacheFileName), ec);
    if (ec) {
      QD_Zprintf_2(kSource, 0, "GrbSaveDirCache: DirCache.mem cannot be put in place: %s", ec.message().c_str());
      // Without this a failed rename would leave the temporary file lying in the image directory.
      fs::remove(from, ec);
    }
  } catch (...) {
    // Out of memory: no file is left half written (the memento writes whole files).
  }
}

int32_t GrbLoadDirCache(DirCache* tree, wview imageDirectory) {
  // Answers 0 when the file was read to its end and 1 otherwise. Entries are inserted as they are
  // read, so after a 1 the tree may already hold part of the file.
  if (!tree || imageDirectory.empty()) return 1;
  try {
    const wstr dir(imageDirectory);
    if (image::GuidIndexCacheIsStale(dir, kDirCacheFileName)) return 1;  // made for an image staged before
    memento m(dir.c_str());
    m.AddParseList(kDirCacheTokenBase, kDirCacheTokens, kDirCacheTokenCount);
    if (m.OpenRead(kDirCacheFileName, 0) != status::kOk) return 1;
    uint64_t from = 0;
    for (;;) {
      wstr path;
      uint64_t at = 0;
      // Finding no further path ends the list and counts as success, even when there was no path
      // at all.
      if (m.FindNext(kDirCacheTokenPath, &path, from, &at, 0) != status::kOk) return 0;
      if (at > kPositionLimit) return 1;
      // The searches below start just behind this path and are bounded by the next one, so an
      // entry that lacks a field cannot borrow it from its successor.
      from = at + 1;
      wstr id, listId, dirId;
      uint64_t flags = 0, pr = 0, fpr = 0, p = 0;
      if (m.FindNext(kDirCacheTokenId, &id, from, &p, kDirCacheTokenPath) != status::kOk || p > kPositionLimit ||
          m.FindNext(kDirCacheTokenListId, &listId, from, &p, kDirCacheTokenPath) != status::kOk ||
          p > kPositionLimit)
        return 1;
      // The directory id is the one optional field: when it is absent, `dirId` stays empty and the
      // entry is still accepted. The other fields are required.
      if (m.FindNext(kDirCacheTokenDirId, &dirId, from, &p, kDirCacheTokenPath) == status::kOk && p > kPositionLimit)
        return 1;
      if (m.FindNext(kDirCacheTokenFlags, &flags, from, &p, kDirCacheTokenPath) != status::kOk ||
          p > kPositionLimit ||
          m.FindNext(kDirCacheTokenPosition, &pr, from, &p, kDirCacheTokenPath) != status::kOk ||
          p > kPositionLimit ||
          m.FindNext(kDirCacheTokenFolder, &fpr, from, &p, kDirCacheTokenPath) != status::kOk || p > kPositionLimit)
        return 1;
      const DecodedFlags f = DecodeDirEntryFlags(flags);
      uint16_t fileId = uint16_t(pr >> kFileShift);
      // A stored file number of 0 is read as file 1, so 0x0000000200000050 means file 1, slot 2,
      // page 0x50.
      if (fileId == 0) fileId = 1;
      // With no start entry given, each path is looked up from the tree itself, so the order of
      // the entries in the file does not matter for linking. The casts on `pr` and `fpr` take
      // apart what RowPositionWord packed.
      const int32_t st = GrbDirCacheInsert(
          tree, path.c_str(), id.c_str(), listId.c_str(), dirId.c_str(), nullptr, 0, fileId, uint32_t(pr),
          uint16_t(pr >> kSlotShift), uint16_t(fpr >> kFileShift), uint32_t(fpr), uint16_t(fpr >> kSlotShift),
          uint16_t(f.kind), f.subKind, f.isThumbnails, f.hasThumbnails, f.escaped);
      if (st != status::kOk) return 1;
    }
  } catch (...) {
    return 1;
  }
}

// ---- queries ------------------------------------------------------------------------------------

int32_t GrbGetDirEntryPosition(const DirCache* tree, wview path, uint16_t* folderFileId, uint32_t* folderPage,
                               uint16_t* folderSlot) {
  // When the path is unknown the out-arguments are left untouched. Any of them may be null.
  const DirCacheEntry* e = FindEntry(tree, path);
  if (!e) return status::kDirCacheNotFound;
  if (folderFileId) *folderFileId = e->folderFileId;
  if (folderPage) *folderPage = e->folderPage;
  if (folderSlot) *folderSlot = e->folderSlot;
  return status::kOk;
}

bool GrbDirHasChildWithId(const DirCache* tree, wview path, wview id) {
  const DirCacheEntry* e = FindEntry(tree, path);
  if (!e) return false;
  // Only direct children are looked at, and the id must match exactly, including case. The bounded
  // length keeps the comparison inside the fixed field.
  for (const DirCacheEntry* c = e->firstChild; c; c = c->nextSibling)
    if (wview(c->dirId, text::LengthBounded(c->dirId, kDirCacheIdChars)) == id) return true;
  return false;
}

int32_t GrbGetDirFlag(const DirCache* tree, wview path) {
  const DirCacheEntry* e = FindEntry(tree, path);
  // Clearing the low byte makes a caller that tests only that byte read "no flag" for an unknown
  // path, while the full value still carries the rest of the status.
  if (!e) return int32_t(uint32_t(status::kDirCacheNotFound) & ~0xFFu);
  return (e->flags & kEntryHasThumbnails) ? 1 : 0;
}

// ---- building the tree ----------------------------------------------------------------------------

namespace {

using records::SqlData;

bool StartsWithI(wview s, wview prefix) {
  return s.size() >= prefix.size() && text::EqualsI(s.substr(0, prefix.size()), prefix);
}
bool Contains(wview s, wview part) { return s.find(part) != wview::npos; }

// Only the text behind the last dot counts, in any case: "a.b.ASPX" qualifies, "aspx" without a
// dot does not.
bool ExtensionIsPageOrStyle(wview leaf) {
  const size_t dot = leaf.rfind(u'.');
  if (dot == wview::npos) return false;
  const wview ext = leaf.substr(dot + 1);
  return text::EqualsI(ext, u"aspx") || text::EqualsI(ext, u"css");
}

// The list information of the rows of one directory, read once.
struct ListCache {
  // For a folder row this is the path of the folder itself, because that is the directory named by
  // the rows inside it.
  wstr directory;
  wstr rootFolder;
  // 0 means that no list information was obtained, which makes the next row with a list id ask
  // again.
  uint16_t serverTemplate = 0;
  uint32_t baseType = 0;
};

// A primary record stands at or behind `slot`: GetRow stopped at a row the
// page has but cannot decode, not at the page's end.
bool RecordsLeftFrom(const image::DbPage& page, int32_t slot) {
  if (page.Header().TypeFlags() == pagefmt::kTypeFlagsNoRows) return false;
  // The slot may be negative before the first row has been read, hence the lower bound of 0.
  for (int32_t i = std::max(slot, 0); i < page.SlotCount(); ++i) {
    const int32_t r = page.GetSlotOffset(i);
    if (r == 0) continue;
    // An offset inside the page header or past the page's end cannot lead to a record, so the slot
    // counts as a lost row. An offset of 0 is an empty slot and does not.
    if (r < int32_t(pagefmt::kHeaderSize) || r >= int32_t(pagefmt::kPageSize)) return true;
    if ((page.Page()[r] & pagefmt::kRecTypeMask) == 0) return true;
  }
  return false;
}

constexpr int32_t kTypeFolder = 1;
constexpr uint32_t kBaseTypeDocumentLibrary = 1;

}  // namespace

void GrbBuildDirCache(FSYS_HAND_STRUCT* handle) {
  itemfs::V2BContext* ctx = itemfs::V2BContextOf(handle);
  if (!ctx || !ctx->dirCache || !ctx->documentsReader) return;
  // Cleared first, so that every early return below leaves the tree marked as incomplete.
  ctx->dirCacheComplete = 0;
  try {
    image::FileOps docs(*ctx->documentsReader);
    image::DbPage* decoder = docs.RowDecoder();
    if (!decoder || !docs.Reader()) return;
    DirCache* tree = ctx->dirCache;
    const bool legacy = itemfs::DleOsVersion(handle->dle) == kVersion2003;
    const bool userDataMissing = ctx->userDataMissing != 0;
    SqlData row(docs.Reader());
    ListCache cached;

    docs.SeekRow(image::FileOps::kBootFile, image::FileOps::kFirstDataPage, 0);
    if (!docs.PageLoaded() && docs.NextDataPage() != status::kOk) {
      // No data page at all is a complete result if the walk reached the end of the chain, but not
      // if it stopped for another reason.
      ctx->dirCacheComplete = docs.LastWalkEnd().stop == image::WalkStop::kEndOfChain;
      return;
    }
    bool rowLost = false;
    do {
      for (;;) {
        // Noted before GetRow, so that after a failure the search for remaining records begins at
        // the row that was being read.
        const int32_t slot = decoder->CurrentSlot();
        if (decoder->GetRow(image::DbPage::kAllColumns) != status::kOk) {
          rowLost = rowLost || RecordsLeftFrom(*decoder, slot);
          break;
        }
        wstr id, leaf, siteId, dir, setupPath, listId, webId, deleteId;
        row.GetColumnAsString(u"Id", &id);
        row.GetColumnAsString(u"LeafName", &leaf);
        row.GetColumnAsString(u"SiteID", &siteId);
        row.GetColumnAsString(u"DirName", &dir);
        row.GetColumnAsString(u"SetupPath", &setupPath);
        row.GetColumnAsString(u"ListId", &listId);
        row.GetColumnAsString(u"WebId", &webId);
        uint32_t type = 0;
        row.GetColumnRaw(u"Type", &type, sizeof type);
        int32_t size = 0;
        row.GetColumnAsInt(u"Size", &size);
        int16_t docFlags = 0;
        row.GetColumnAsShort(u"DocFlags", &docFlags);
        // A single space in either name column stands for an empty name and must be turned into
        // one before the path is put together.
        if (dir == u" ") dir.clear();
        if (leaf == u" ") leaf.clear();

        if (!legacy && row.GetColumnAsString(u"DeleteTransactionId", &deleteId) == status::kOk &&
            !deleteId.empty() && deleteId != kZeroGuidText)
          continue;  // in the recycle bin
        if (!userDataMissing &&
            (itemfs::IsSpecialFolderPath(dir, legacy) || StartsWithI(dir, u"_themes") || Contains(dir, u"/_themes") ||
             text::EqualsI(leaf, u"_themes")))
          continue;
        if (Contains(dir, u"_catalogs") && (Contains(dir, u"/users") || text::EqualsI(leaf, u"users"))) continue;
        if (StartsWithI(dir, u"_cts")) continue;
        if (itemfs::IsSpecialFolderName(leaf) || itemfs::IsSpecialFolderPath(dir, legacy)) continue;

        int32_t kind = int32_t(type);
        uint16_t subKind = 0;
        // A zero list id marks a row outside any list. Its folders get the kind -1, which keeps
        // them apart from files (kind 0); other rows keep their type as the kind.
        if (listId == kZeroGuidText) {
          if (type == kTypeFolder) kind = -1;
        } else {
          // The cached list is reused only for a row that is not a folder, lies in the same
          // directory and has a known template. A folder row always asks again, since it may be
          // the start of a different list.
          if (!(text::EqualsI(dir, cached.directory) && cached.serverTemplate != 0 && type != kTypeFolder)) {
            // Emptied before the call, so a failed read leaves the template at 0 instead of the
            // values of the list before.
            cached = ListCache{};
            if (ctx->listsReader) {
              uint16_t maxRowOrdinal = 0;
              GetListInfo(*ctx->listsReader, listId, &cached.rootFolder, &cached.serverTemplate, &maxRowOrdinal,
                          nullptr, &cached.baseType, nullptr);
            }
            cached.directory = dir;
            if (type == kTypeFolder) {
              cached.directory += u'/';
              cached.directory += leaf;
            }
          }
          if (type == kTypeFolder) {
            const bool library = cached.baseType == kBaseTypeDocumentLibrary;
            // The folder whose id is the list's root folder becomes the root kind. Beneath it the
            // base type decides between library and list folders, and a nonzero DocFlags only
            // matters for the latter.
            if (text::EqualsI(id, cached.rootFolder)) kind = library ? itemfs::kKindLibraryRootNew : itemfs::kKindListRootNew;
            else if (library) kind = itemfs::kKindLibraryFolderNew;
            else kind = docFlags != 0 ? itemfs::kKindListFolderWithDocs : itemfs::kKindListFolderNew;
          }
          subKind = cached.serverTemplate;
        }

        const bool file = kind == 0;
        // Without the user data only files with content count, so folders and empty files add
        // nothing to the tree.
        if (userDataMissing && !(file && size != 0)) continue;
        wstr path;
        if (dir.empty()) {
          // A file contributes the path of its directory, not its own. With directory "a/b", the
          // folder "c" gives "a/b/c/" and the file "d.txt" gives "a/b". At the top level a file
          // gives "/" and the folder "c" gives "c/".
          path = file || leaf.empty() ? wstr(u"/") : leaf + u"/";
        } else {
          if (leaf.empty()) continue;
          path = file ? dir : dir + u"/" + leaf + u"/";
        }
        // A row with a setup path is passed over by the next test. Pages and style sheets are
        // exempt while user data is present, which is why their setup path is dropped first.
        if (!userDataMissing && ExtensionIsPageOrStyle(leaf)) setupPath.clear();
        if (!setupPath.empty() || path.empty()) continue;

        const image::RowLocation at = image::DecodedRowLocation(*decoder);
        // Entries for webs are identified by the web's id, all others by the list's.
        const wstr& entryListId = kind == itemfs::kKindWeb ? webId : listId;
        if (tree->Insert(path.c_str(), siteId.c_str(), entryListId.c_str(), id.c_str(), nullptr, 0, at.file,
                         at.page, at.slot, uint32_t(kind), subKind) == status::kDirCacheNoMemory)
          return;  // an incomplete tree: not saved
      }
    } while (docs.NextDataPage() == status::kOk);
    const image::WalkEnd& end = docs.LastWalkEnd();
    // Both conditions are needed: a walk can reach the end of the chain and still have left an
    // undecodable row behind on some page.
    if (end.stop == image::WalkStop::kEndOfChain && !rowLost) {
      ctx->dirCacheComplete = 1;
    } else if (rowLost) {
      QD_Zprintf_2(kSource, 0, "GrbBuildDirCache: a row of the documents table cannot be decoded");
    } else {
      QD_Zprintf_2(kSource, 0, "GrbBuildDirCache: the documents table was read only up to file %u, page %u: %s",
                   unsigned(end.file), unsigned(end.page), image::WalkEndText(end));
    }
  } catch (...) {
    ctx->dirCacheComplete = 0;  // out of memory: the tree stays as far as it came
  }
}

// ---- the item tree ---------------------------------------------------------------------------------

int32_t GrbItemTree::Insert(uint32_t key, bool current, uint16_t kind, bool olderVersion, uint32_t rowPage,
                            uint32_t rowSlot, uint64_t size, const uint8_t* time, uint32_t rowFileId,
                            uint16_t compareByGuid, const wchar* guidText, uint32_t docLibRowId, const wchar* name,
                            uint16_t listTemplate, const wchar* idText, uint64_t nextBsn) {
  try {
    // The folded text comes first in the key, so all versions of one name, or of one GUID when
    // compareByGuid is set, form a single run that the scan below can walk.
    Key k{text::ToLower(text::FromPtr(compareByGuid ? guidText : name)), key};
    // A repeated name and key leaves the existing node unchanged and still counts as success.
    if (nodes_.count(k)) return status::kOk;
    // Every queued entry of the name: a current one with a greater key keeps
    // the new one from being current; a new current one takes the bit from
    // those with smaller keys.
    const auto first = nodes_.lower_bound(Key{k.folded, 0});
    auto stop = first;
    while (stop != nodes_.end() && stop->first.folded == k.folded) ++stop;
    // If the run holds key 5 as current, a new key 3 is stored without the bit, while a new key 7
    // keeps it and takes it from 5. Either way at most the greatest current key remains marked.
    for (auto it = first; it != stop && current; ++it)
      if (it->first.key > key && (it->second.flags & kCurrentVersion)) current = false;
    if (current)
      for (auto it = first; it != stop; ++it)
        if (it->first.key < key) it->second.flags &= ~kCurrentVersion;

    Node n;
    n.flags = (olderVersion ? kOlderVersion : 0) | (current ? kCurrentVersion : 0);
    n.kind = kind;
    n.listTemplate = listTemplate;
    n.key = key;
    n.docLibRowId = docLibRowId;
    n.rowPage = rowPage;
    n.rowSlot = rowSlot;
    n.nextBsn = nextBsn;
    n.size = size;
    if (time) std::copy_n(time, sizeof n.time, n.time);
    n.rowFileId = rowFileId;
    n.name = text::FromPtr(name);
    n.guidText = text::FromPtr(guidText);
    n.idText = text::FromPtr(idText);
    // An insert made after Next has begun moves the cursor too, so the following Next goes on
    // behind the new node.
    cursor_ = nodes_.emplace(std::move(k), std::move(n)).first;
    ++count_;
    if (current) {
      // These three fields describe the latest insert that stayed current, whatever its name was.
      currentFile = rowFileId;
      currentPage = rowPage;
      currentSlot = rowSlot;
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kDirCacheNoMemory;
  }
}

// The first call goes to the smallest key and counts nothing off. Each later call first counts off
// the node handed out before it, then steps on, so the count still includes the node in the
// caller's hands. Past the end it keeps answering null. The pointer leads into the tree and is
// dead after Clear.
const GrbItemTree::Node* GrbItemTree::Next() {
  if (!started_) {
    started_ = true;
    cursor_ = nodes_.begin();
  } else {
    if (count_ > 0) --count_;
    if (cursor_ != nodes_.end()) ++cursor_;
  }
  return cursor_ == nodes_.end() ? nullptr : &cursor_->second;
}

void GrbItemTree::Clear() {
  nodes_.clear();
  // Clearing the container invalidates the old iterator, so the cursor must be set again before
  // anything compares it.
  cursor_ = nodes_.end();
  started_ = false;
}

}  // namespace browse
