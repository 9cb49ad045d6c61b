// The list item and document restore of the item restore file system.
#include "itemfs/item_restore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "restoresql/seams.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sqldate.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;
using namespace writer;

namespace {

// Turns one backed-up list item or document record into the context fields that the write
// operation's statements use, and runs the statements for multi-stream documents, documents
// without content and junction rows. RestoreListItem comes first: it settles the folder, looks up
// the target's ids by that folder, then copies names, dates, users and columns. Its V2BContext
// carries flags and paths from one item to the next, so the order of items matters: the first item
// of a redirected discussion board fixes the folder that later ones go below. Junction rows are
// either collected while the record exists and written later, or read straight from the record.
constexpr uint32_t kDestinationListMissing = 0xE00003CE;
constexpr uint32_t kFolderToSite = 0xE0009B95;
constexpr uint32_t kMsgDestinationListMissing = 16173;
constexpr uint32_t kMsgFolderToSite = 16200;
constexpr int16_t kDiscussionBoard = 108;
constexpr int16_t kFolderType = 1;
// The lookup result that makes TargetUser fall back to a substitute account; a missing client
// counts as the same result.
constexpr int32_t kUserNotFound = -1;
constexpr int32_t kSystemAccount = 0x3FFFFFFF;
constexpr uint64_t kListVersioningFlag = 0x80;
constexpr uint64_t kListMinorVersionsFlag = 0x80000;
// In characters. A resolved attachment name longer than this is ignored and the leaf name already
// in the context stays.
constexpr size_t kLongestResolvedLeaf = 1022;
// A staged restore copies this many float columns and kStagedDates date columns; the context's
// slots behind them keep what they held.
constexpr size_t kStagedFloats = 12;
constexpr size_t kStagedDates = 8;

bool HasSlash(wview s) { return s.find(u'/') != wview::npos; }
// Returns a view into the argument, which must outlive it. A path without '/' comes back whole;
// one that ends in '/' gives an empty view.
wview LastSegment(wview path) {
  const size_t slash = path.rfind(u'/');
  return slash == wview::npos ? path : path.substr(slash + 1);
}
// The path without its last segment; empty when it has no '/'.
wstr WithoutLastSegment(wview path) {
  const size_t slash = path.rfind(u'/');
  return slash == wview::npos ? wstr() : wstr(path.substr(0, slash));
}
// The text after the last '.'; empty when there is none.
wview Extension(wview name) {
  const size_t dot = name.rfind(u'.');
  return dot == wview::npos ? wview() : name.substr(dot + 1);
}
// Looks at the last segment alone and with exact case: "Lib/_t" is a rendition folder, "Lib/_t/x"
// is not.
bool IsRenditionFolder(wview dirName) {
  const wview last = LastSegment(dirName);
  return last == u"_t" || last == u"_w";
}
wstr Trimmed(wview t) {
  size_t b = 0, e = t.size();
  while (b < e && (t[b] == u' ' || t[b] == u'\t')) ++b;
  while (e > b && (t[e - 1] == u' ' || t[e - 1] == u'\t')) --e;
  return wstr(t.substr(b, e - b));
}
void ReplaceAll(wstr& s, wview from, wview to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would never end.
  for (size_t at = s.find(from); at != wstr::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}
bool IsZeroGuid(wview id) { return text::EqualsI(id, kZeroGuidText); }

// A folder item: content type "Folder" or an id of the folder family.
bool IsFolderItem(const SpsObject& o) {
  return text::EqualsI(o.item.tp_ContentType, u"Folder") || StartsWithI(o.item.tp_ContentTypeId, u"0x0120");
}

// A copy of a record's blob into an owned block of the context (the
// previous one freed first); nothing for an empty blob or when memory is
// short.
void CopyBlob(uint8_t*& block, uint32_t& length, const records::RecordBuffer& from) {
  // The block must come from malloc or calloc, as it is freed here. Pointer and length are cleared
  // together first, so each early return leaves a null block with length 0.
  std::free(block);
  block = nullptr;
  length = 0;
  if (!from.data() || from.size() <= 0) return;
  auto* copy = static_cast<uint8_t*>(std::malloc(size_t(from.size())));
  if (!copy) return;
  std::memcpy(copy, from.data(), size_t(from.size()));
  block = copy;
  length = uint32_t(from.size());
}

void SetOwnedText(wstr*& field, wview value) {
  // The value must not be a view of the old string, which is gone before the copy is made.
  delete field;
  field = new wstr(value);
}

// An item's time as the statements write it: the backup's local time in
// UTC, the current time for a time without a year.
ObjectTime TimeOf(const _DATE_TIME& d) {
  SYSTEMTIME t{};
  if (d.year == 0) {
    t = restoresql::UtcNow();
  } else {
    SYSTEMTIME local{};
    local.wYear = d.year;
    local.wMonth = d.month;
    // A filler: the weekday is not part of the ObjectTime returned below.
    local.wDayOfWeek = 1;
    local.wDay = d.day;
    local.wHour = d.hour;
    local.wMinute = d.minute;
    local.wSecond = d.second;
    local.wMilliseconds = 1;
    // Preset with the local parts, so that a conversion that writes nothing still leaves a usable
    // date instead of zeros.
    t = local;
    ConvertToZoneTime(&local, &t);
  }
  return ObjectTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 1};
}

// A user column's date: its parts, marked valid and free of a zone.
void PutDate(uint8_t (&slot)[16], const _DATE_TIME& d) {
  // Eight 16-bit words fill the 16-byte slot exactly; a change to the word count must keep that
  // size.
  const uint16_t words[8] = {d.year, d.month, d.day, d.hour, d.minute, d.second, 1, 1};
  std::memcpy(slot, words, sizeof words);
}

// The backup's user as the target knows it.
int32_t TargetUser(ODBCClient* client, const wstr& siteId, int32_t backupUser, bool redirected, uint32_t acting) {
  // An unknown user becomes the system account in a redirected restore and the acting user
  // otherwise, so author and editor get an id in either case.
  const int32_t id = client ? client->ResolveCachedPrincipalId(siteId, backupUser) : kUserNotFound;
  if (id != kUserNotFound) return id;
  return redirected ? kSystemAccount : int32_t(acting);
}

// Creates the strings on first use; the context keeps the pointer, so later calls for the same
// context get the same object.
OpenObjStrings& StringsOf(RestoreObjectContext* ctx) {
  if (!ctx->strings) ctx->strings = new OpenObjStrings();
  return *ctx->strings;
}

// Step 4: an item that follows the first discussion item of a redirected
// list goes below the saved discussion folder.
void PlaceBelowDiscussionFolder(RestoreObjectContext* ctx, V2BContext* v, const SpsObject& o, bool newerTarget) {
  // A further attachment of an item already placed: both leaf names change, while the parent paths
  // set for the item before it stay.
  if (v->attachmentItem && ctx->multipleAttachments) {
    SetText(ctx->leafName, o.doc.LeafName);
    SetText(ctx->altLeafName, o.item.tp_LeafName);
    return;
  }
  // Ends the previous run of attachments; TakesFoundIds sets the flag again when the next run
  // begins.
  v->attachmentItem = 0;
  const wstr& folder = ctx->hasAttachment ? o.item.tp_DirName : o.doc.DirName;
  if (!HasSlash(folder)) {
    SetText(ctx->parentPath, o.doc.DirName);
    SetText(ctx->altParentPath, o.item.tp_DirName);
  } else {
    wstr path = Owned(v->savedDiscussionFolderPath);
    // With "Lists/Board" saved, an item from "Lists/Old/Topic" goes to "Lists/Board/Topic". An
    // attachment on a 2010 or 2013 target goes into the saved folder itself.
    if (!(newerTarget && ctx->hasAttachment)) path += u"/" + wstr(LastSegment(folder));
    SetText(ctx->parentPath, path);
    SetText(ctx->altParentPath, path);
  }
  SetText(ctx->leafName, o.doc.LeafName);
  SetText(ctx->altLeafName, o.item.tp_LeafName);
}

int32_t DestinationListMissing(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, const wstr& parent) {
  QD_Zprintf_2(kSource, 0,
               "Dravenholt cannot restore the selected data because the destination list %s does not exist. Make "
               "sure that the list exists and then try again",
               U8(parent).c_str());
  return Fail(h, ctx, kDestinationListMissing, 1, kMsgDestinationListMissing, parent);
}

// Step 5: the destination of an item of a 'G' source restored to a named
// location. 0, or the answer of the recorded failure.
int32_t PlaceRedirectedItem(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, V2BContext* v, ODBCClient* client,
                            SpsObject& o) {
  wstr parent = TextOf(ctx->parentPath);
  // The root is handled as an empty path, so that the joins below do not begin with a double
  // slash.
  if (parent == u"/") parent.clear();
  const SPS_REDIRECT_INFO* target = RestoreTarget(FsHandleOf(h));
  const wstr listUrl = target ? Trimmed(wview(target->targetListUrl, text::LengthBounded(target->targetListUrl, 1024)))
                              : wstr();
  // A missing list is a failure at this point just when the restore names a target list; without
  // such a name the placement goes on.
  if (!listUrl.empty() && v->listMissing) return DestinationListMissing(h, ctx, parent);

  // Puts items from below "Lists/" there in the target too when the parent has a single segment or
  // none. "Tasks" becomes "Lists/Tasks" unless the target knows "Tasks" as a web's URL, and an
  // empty parent becomes "Lists".
  if (!HasSlash(parent) && StartsWithI(o.doc.DirName, u"Lists/")) {
    if (!parent.empty() && !(client && client->GetSiteIdByWebUrl(parent)))
      parent = u"Lists/" + parent;
    else if (parent.empty())
      parent = u"Lists";
  }

  const bool discussion = o.list.tp_ServerTemplate == kDiscussionBoard;
  // Folder-typed items of a discussion board are left out, so they are placed like its other
  // items.
  const bool folderItem = IsFolderItem(o) && !discussion;
  if (folderItem && v->listRestoreFlag) {
    // A folder needs a list to hold it, so without one the restore fails with its own message
    // instead of placing the folder directly in a site.
    if (v->listMissing) {
      QD_Zprintf_2(kSource, 0,
                   "Dravenholt cannot restore the selected data because the destination folder cannot be restored "
                   "to a Site . Make sure that the list is the target of restore");
      return FailWithoutText(h, ctx, kFolderToSite, 1, kMsgFolderToSite);
    }
    wstr webUrl = Owned(v->listWorkText3);
    // The web is looked up by the parent as it is before the folder name is joined on, so this
    // must stay ahead of the next steps.
    if (!(client && client->GetWebUrlOfDocument(parent, webUrl))) return DestinationListMissing(h, ctx, parent);
    SetOwned(v->listWorkText3, webUrl);
    parent += u"/" + Owned(v->listWorkText2);
    SetOwned(v->listWorkText, Owned(v->listWorkText2));
    // Stays set in the shared context, so later items get the folder name from listWorkText added
    // to their parent as well.
    v->folderAppended = 1;
  }

  const bool rendition = IsRenditionFolder(o.doc.DirName);
  // Once an earlier item has set one of these flags, the parent path in the context is already the
  // final one and nothing more is joined to it.
  if (!v->discussionFolder && !v->attachmentItem && !v->rowOrdinalItem) {
    if (v->listRedirected) {
      const wstr list = Owned(v->targetList);
      parent = parent.empty() ? list : parent + u"/" + list;
    }
    const wstr withFolder = v->folderAppended ? parent + u"/" + Owned(v->listWorkText) : parent;
    // A parent of one segment, such as "Docs", lies in the root web, so the web URL is emptied
    // before RestoreListItem resolves it. The test looks at the parent without the added folder:
    // "Docs" with folder "F" still counts as root web, though the item goes to "Docs/F".
    if (!HasSlash(parent)) {
      o.web.FullUrl.clear();
      parent = withFolder;
      SetText(ctx->altParentPath, parent);
      SetText(ctx->webUrl, o.web.FullUrl);
    } else {
      // A folder item is stored beside its own name, not inside it: "Web/Docs/F" gives the parent
      // "Web/Docs". Other items go into the folder.
      parent = folderItem ? WithoutLastSegment(parent) : withFolder;
      SetText(ctx->altParentPath, parent);
      o.web.FullUrl = Owned(v->listWorkText3);
      SetText(ctx->webUrl, o.web.FullUrl);
    }
  }
  // Written once, by the first item of the board, and then kept; PlaceBelowDiscussionFolder builds
  // the later items' paths from it.
  if (discussion && Owned(v->savedDiscussionFolderPath).empty()) SetOwned(v->savedDiscussionFolderPath, parent);
  // A parent "Lib" becomes "Lib/_t", while "Lib/_t" becomes "Lib/_w". The result also goes into
  // the record's DirName, because the rendition test and the owner lookup in RestoreListItem read
  // it from there.
  if (rendition) {
    if (parent.find(u"/_t") != wstr::npos)
      ReplaceAll(parent, u"/_t", u"/_w");
    else
      parent += u"/_t";
    o.doc.DirName = parent;
    SetText(ctx->altParentPath, parent);
  }
  SetText(ctx->parentPath, parent);
  return status::kOk;
}

// Step 10: a folder's leaf name (and the list title) from the first
// "<item id>_" on.
void CutAtItemId(RestoreObjectContext* ctx, int32_t itemId) {
  const wview leaf(ctx->leafName, text::LengthBounded(ctx->leafName, kLeafNameChars));
  // A leaf name that ends in ".000" is left whole, and the list title with it.
  if (Extension(leaf) == u"000") return;
  const wstr key = text::FormatW(u"%d_", itemId);
  // Copied first, since SetText writes to the buffer that the view looks into.
  const wstr leafText(leaf);
  // For item 5, "Plan 5_x" becomes "5_x". A name that already begins with "5_", or does not
  // contain it, stays as it is.
  if (const size_t at = leafText.find(key); at != wstr::npos && at > 0) SetText(ctx->leafName, leafText.substr(at));
  const wstr title = TextOf(ctx->listTitle);
  if (const size_t at = title.find(key); at != wstr::npos && at > 0) SetText(ctx->listTitle, title.substr(at));
}

// Step 12: whether the ids found for the item go into the context.
bool TakesFoundIds(const RestoreObjectContext* ctx, V2BContext* v, const SpsObject& o) {
  // The function also moves the flags in the shared context forward, so it must run once for each
  // item, and after the steps that read the flags left by earlier items.
  auto attachmentRule = [&] {
    if (ctx->multipleAttachments && !v->attachmentItem) v->attachmentItem = 1;
  };
  // The first item of a redirected board takes the found ids and sets the flag; because step 4 has
  // already passed, the move below the saved folder begins with the next item.
  if (v->listRedirected && !v->discussionFolder && o.list.tp_ServerTemplate == kDiscussionBoard) {
    v->discussionFolder = 1;
    attachmentRule();
    return true;
  }
  if (v->listRedirected && !v->rowOrdinalItem && ctx->rowOrdinalFlag) {
    v->rowOrdinalItem = 1;
    attachmentRule();
    return true;
  }
  // Further items of an attachment run keep the site and web ids that the context already holds.
  if (v->attachmentItem) return false;
  if (v->listRedirected && ctx->multipleAttachments) {
    v->attachmentItem = 1;
    // The first item with several attachments takes the ids itself, unless it belongs to a
    // discussion board whose first item has done so.
    return !v->discussionFolder;
  }
  if (v->discussionFolder || v->rowOrdinalItem) return false;
  return true;
}

void CopyUserColumns(RestoreObjectContext* ctx, const SpsObject& o, bool staged) {
  const SpsObject::UserColumns& c = o.columns;
  for (size_t k = 0; k < kUserInts; ++k) ctx->ints[k] = uint32_t(c.ints[k]);
  const size_t floats = staged ? kStagedFloats : kUserFloats;
  for (size_t k = 0; k < floats; ++k) {
    ctx->floats[k] = c.floats[k];
    // The flag travels with the value, so a stored 0 can be told from a column that was not read.
    ctx->floatPresent[k] = c.floatRead[k];
  }
  for (size_t k = 0; k < kUserNtexts; ++k) SetOwnedText(ctx->ntexts[k], c.ntexts[k]);
  for (size_t k = 0; k < kUserNvarchars; ++k) SetOwnedText(ctx->nvarchars[k], c.nvarchars[k]);
  for (size_t k = 0; k < kUserSqlVariants; ++k) CopyBlob(ctx->sqlVariants[k], ctx->sqlVariantLengths[k], c.sqlVariants[k]);
  const size_t dates = staged ? kStagedDates : kUserDates;
  for (size_t k = 0; k < dates; ++k) PutDate(ctx->dates[k], c.datetimes[k]);
  for (size_t k = 0; k < kUserBits; ++k) ctx->bits[k] = c.bits[k];
}

}  // namespace

wstr PictureLeafName(wview name) {
  const size_t dot = name.rfind(u'.');
  const size_t underscore = name.rfind(u'_');
  // Without both marks, or with the last '_' behind the last '.', as in "a.b_c", there is no
  // extension to take out and the name comes back unchanged.
  if (dot == wview::npos || underscore == wview::npos || underscore > dot) return wstr(name);
  const wstr extension(name.substr(underscore + 1, dot - underscore - 1));
  wstr picture(name);
  const wstr marker = u"_" + extension;
  // For "photo_png.jpg" the marker is "_png", which leaves "photo.jpg"; the return below swaps
  // "jpg" for "png". The search resumes at the same position because the text behind it has moved
  // up.
  for (size_t at = picture.find(marker); at != wstr::npos; at = picture.find(marker, at)) picture.erase(at, marker.size());
  const size_t last = picture.rfind(u'.');
  if (last == wstr::npos) return picture;
  return picture.substr(0, last + 1) + extension;
}

// The numbered steps depend on their order: the destination path is settled before ids are looked
// up by it, and the ids before the users. The client may be null; then the lookups are skipped and
// the ids they would fill stay empty.
int32_t RestoreListItem(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  if (!h || !ctx || !object) return status::kBadParameter;
  SpsObject& o = *object;
  V2BContext* v = ResourceOf(h);
  if (!v) return status::kBadParameter;
  ODBCClient* client = ClientOf(h, ctx);
  const bool staged = IsStaged(h);
  const bool redirected = IsRedirected(h);
  const bool is2013 = v->targetIs2013 != 0;

  // 1. The record's flags.
  ctx->hasAttachment = uint32_t(o.item.tp_HasAttachment & 1);
  ctx->multipleAttachments = o.MultipleAttachments != 0;
  ctx->rowOrdinalFlag = o.RowOrdinalFlag != 0;
  ctx->relationshipFlag = o.RelationshipFlag != 0;

  // 2, 3. The stream map of a 2013 target.
  if (ctx->objectType == 0 && is2013 && client) {
    // The reader moves the position on and answers non-zero when no group is left. Each group
    // overwrites the same record fields, so it is copied into a row of its own.
    uint32_t position = 0;
    while (o.ReadDocsToStreams(o.objectMemento, &position) == 0) {
      sqlclient::TwoStringRecord r;
      r.siteId = o.doc.SiteId;
      r.documentId = o.doc.DocsId;
      r.historyVersion = uint32_t(o.DocsToStreamsHistVersion);
      r.level = uint32_t(o.DocsToStreamLevel);
      r.partition = uint32_t(o.DocsToStreamPartition);
      r.bsn = uint32_t(o.DocsToStreamBSN);
      r.streamId = o.DocsToStreamsID;
      client->pairRecords.push_back(std::move(r));
    }
  }
  if (is2013) {
    ctx->multipleStreamsCount = uint32_t(int32_t(o.MultipleStreams));
    ctx->streamId = o.MultipleStreamID;
    ctx->streamSchema = o.StreamSchema;
    // A stream without its own number takes the document's; the cast through uint32_t keeps a
    // negative value from filling the upper 32 bits.
    ctx->streamBsn = o.MultipleStreamBSN ? o.MultipleStreamBSN : uint64_t(uint32_t(o.doc.BSN));
    ctx->streamType = o.MultipleStreamTYPE;
    ctx->streamTotalSize = o.MultipleStreamSize;
    // A multi-stream document leaves here with the steps below undone: paths, ids and columns in
    // the context stay as they were, and RestoreMultiStreamDocument continues from them.
    if (ctx->multipleStreamsCount != 0) return status::kOk;
  }

  // 4. Later items of a redirected discussion board.
  if (v->discussionFolder) PlaceBelowDiscussionFolder(ctx, v, o, v->targetIs2010 || is2013);

  // 5, 6. The destination in a restore to a named location.
  if (redirected && staged) {
    // A non-zero answer is a failure already recorded on the handle, so it is passed on as it is.
    if (int32_t s = PlaceRedirectedItem(h, ctx, v, client, o)) return s;
  }

  // 7. Picture renditions.
  const bool rendition = IsRenditionFolder(o.doc.DirName);
  if (rendition) {
    ctx->thumbnail = 1;
    ctx->isRendition = 1;
  }

  // 8, 9. The target's ids.
  wstr siteId, webId, listId;
  if (!h->dblk || h->dblk->docLibMarker == 0) {
    if (client && !rendition) {
      wstr url = AddressText(h), webPath;
      client->ResolveUrl(o.site.FullUrl, o.web.FullUrl, url, webPath, siteId, webId, staged ? 1 : 0,
                         o.site.HostHeader);
      // A redirected item finds its list by the new parent path from steps 4 and 5. Otherwise the
      // list is found by its title within the web that ResolveUrl has just filled in.
      if (redirected)
        client->GetListIdOfPath(TextOf(ctx->parentPath), listId);
      else
        client->GetListIdAndVersion(webId, o.list.tp_Title, listId, nullptr);
      // An item the target already holds under this GUID keeps the target's leaf name; an empty
      // answer leaves the backup's. This must precede step 10, which copies the leaf name into the
      // context.
      if (!ctx->relationshipFlag && !ctx->multipleAttachments && !ctx->hasAttachment && !o.item.tp_GUID.empty()) {
        wstr leaf;
        client->GetItemLeafName(o.item.tp_GUID, leaf, listId);
        if (!leaf.empty()) o.doc.LeafName = leaf;
      }
    } else if (client) {
      // A rendition is looked up through its full-size picture: "Lib/_t" with "photo_png.jpg" asks
      // for "photo.png" in "Lib".
      client->GetDocumentOwnerIds(WithoutLastSegment(o.doc.DirName), PictureLeafName(o.doc.LeafName), siteId, webId,
                                  listId);
    }
  } else {
    siteId = Owned(v->siteCollectionIdText);
    // Set here directly, so the context has this site id even when step 12 does not take the found
    // ids.
    SetText(ctx->siteId, siteId);
    wstr libraryPath;
    if (client) client->GetDocLibrarySizes(h, webId, listId, libraryPath);
  }

  // 10. Leaf name and object type.
  SetText(ctx->leafName, o.doc.LeafName);
  // Changes the object type only now, since step 2 tests the value the context came in with.
  ctx->objectType = uint32_t(int32_t(o.doc.Type));
  if (o.doc.Type == kFolderType) CutAtItemId(ctx, o.item.tp_ID);

  // 11. Parent path, logon account, document id.
  if (redirected) {
    // The flag was set by an earlier item, as step 12 has not run yet for this one; the first
    // row-ordinal item therefore keeps its full parent path.
    if (v->rowOrdinalItem) SetText(ctx->parentPath, WithoutLastSegment(TextOf(ctx->parentPath)));
  } else {
    SetText(ctx->parentPath, o.doc.DirName);
  }
  SetText(ctx->logonAccount, LogonAccount(FsHandleOf(h)));
  // A redirected document gets a new id because the original may still exist in the target under
  // the old one.
  SetText(ctx->docId, redirected ? restoresql::NewGuidText() : o.doc.DocsId);

  // 12. Which ids the item keeps.
  if (TakesFoundIds(ctx, v, o)) {
    SetText(ctx->siteId, siteId);
    SetText(ctx->webId, webId);
  }
  // Set for each item, also when step 12 leaves the earlier site and web ids in place.
  SetText(ctx->listId, listId);

  // 13. Texts and numbers.
  const SpsObject::DocumentFields& d = o.doc;
  const SpsObject::ItemFields& it = o.item;
  SetText(ctx->virusInfo, d.VirusInfo);
  SetText(ctx->databaseId, d.DatabaseId);
  SetText(ctx->urlPath, d.UrlPath);
  // In a redirected restore the web URL placed by step 5 must not be overwritten with the
  // backup's.
  if (!redirected) SetText(ctx->webUrl, d.WebsFullUrl);
  SetText(ctx->setupPath, d.SetupPath);
  ctx->contentSize = uint32_t(d.DocsSize);
  ctx->streamSize = uint32_t(d.DocsSize);
  ctx->metaInfoSize = uint32_t(d.MetaInfoSize);
  ctx->dirty = d.Dirty;
  ctx->docsFlags = d.DocsFlags;
  ctx->docLibRowId = d.DocLibRowId;
  ctx->webLanguage = d.WebLanguage;
  ctx->internalVersion = d.InternalVersion;
  ctx->metaInfoVersion = d.MetaInfoVersion;
  ctx->eTagVersion = d.ETagVersion;
  ctx->effectiveVersion = d.EffectiveVersion;
  ctx->bumpVersion = d.BumpVersion;
  ctx->contentVersion = d.ContentVersion;
  ctx->setUpPathVersion = d.SetUpPathVersion;
  if (client) {
    ctx->highestUiVersion[0] = client->highestUiVersionPresent[0];
    ctx->highestUiVersion[1] = client->highestUiVersionPresent[1];
  }
  ctx->created = TimeOf(d.TimeCreated);
  ctx->modified = TimeOf(d.TimeLastModified);
  ctx->itemId = uint32_t(it.tp_ID);
  ctx->itemVersion = it.tp_Version;
  ctx->attachmentFlag = it.tp_HasAttachment;
  ctx->moderationStatus = it.tp_ModerationStatus;
  ctx->rowOrdinal = it.tp_RowOrdinal;
  ctx->itemSize = uint32_t(it.tp_Size);
  ctx->isCurrent = it.tp_IsCurrent;
  ctx->itemOrder = float(it.tp_ItemOrder);
  OpenObjStrings& strings = StringsOf(ctx);
  strings.texts[0] = it.tp_ContentTypeId;
  strings.texts[1] = it.tp_GUID;
  strings.texts[2] = it.tp_ThreadIndex;
  strings.texts[3] = it.tp_Ordering;
  strings.DocsListId = d.DocsListId;
  // Cut to the length limit; the full text goes into contentTypeName in step 17.
  strings.tp_ContentType = it.tp_ContentType.substr(0, kContentTypeChars);
  // A folder brings its level from the backup and hands it to the client. Other objects, including
  // folder records whose leaf name ends in ".aspx", take the level the client holds at this point.
  if (d.Type == kFolderType && !text::EqualsI(Extension(it.tp_LeafName), u"aspx")) {
    ctx->level = d.Level;
    if (client) client->versionLevel = uint32_t(int32_t(d.Level));
  } else if (client) {
    ctx->level = int32_t(client->versionLevel);
  }

  // 14. Author and editor in the target.
  ODBCClient* resourceClient = v->client ? v->client : client;
  // Uses the site id found in step 8, not the context's, which may still be that of an earlier
  // item.
  ctx->authorId = TargetUser(resourceClient, siteId, it.tp_Author, redirected, ctx->userId);
  ctx->editorId = TargetUser(resourceClient, siteId, it.tp_Editor, redirected, ctx->userId);

  // 15, 16. The user columns.
  if (is2013) {
    // A 2013 target gets the user columns as one column set text, with just the first nvarchar
    // beside it. The length counts characters, not bytes.
    SetOwnedText(ctx->nvarchars[0], o.columns.nvarchars[0]);
    SetOwnedText(ctx->columnSet, o.columns.tp_ColumnSet);
    ctx->columnSetLength = uint32_t(o.columns.tp_ColumnSet.size());
  } else {
    CopyUserColumns(ctx, o, staged);
  }

  // 17. Further values and the document's blobs, copied: the record goes
  // before the object's later statements read them.
  SetText(ctx->uniqueidentifier1, o.columns.uniqueidentifier1);
  ctx->listBaseType = uint16_t(o.list.tp_BaseType);
  ctx->listTemplate = uint16_t(o.list.tp_ServerTemplate);
  ctx->baseType = o.list.tp_BaseType;
  ctx->serverTemplate = o.list.tp_ServerTemplate;
  ctx->instanceId = int16_t(it.tp_InstanceID);
  // A redirected item already has its alternate parent path from steps 4 and 5, so the backup's
  // folder must not replace it.
  if (staged && !redirected) SetText(ctx->altParentPath, it.tp_DirName);
  SetText(ctx->altLeafName, it.tp_LeafName);
  SetOwnedText(ctx->contentTypeName, it.tp_ContentType);
  ctx->hasStream = uint16_t(d.HasStream);
  CopyBlob(ctx->buildDependencySet, ctx->buildDependencySetLength, o.list.BuildDependencySet);
  CopyBlob(ctx->fileFormatMetaInfo, ctx->fileFormatMetaInfoLength, d.FileFormatMetaInfo);
  CopyBlob(ctx->metaCopy, ctx->metaCopyFill, d.MetaInfoStream);

  // 18. The item's order and size in the target.
  if (client && (client->listItemMode || (client->itemRestoreState == 2 && !it.tp_GUID.empty())))
    client->GetItemOrderAndSize(h);

  // 19.
  strings.texts[10] = o.list.CheckinComment;
  return status::kOk;
}

int32_t RestoreMultiStreamDocument(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  // Takes ownership before the checks, so the record is destroyed on the failure returns too.
  std::unique_ptr<SpsObject> record(object);
  if (!h || !ctx || !object) return status::kBadParameter;
  ODBCClient* client = ClientOf(h, ctx);
  V2BContext* v = ResourceOf(h);
  if (!client) return status::kBadParameter;
  const wstr siteId = TextOf(ctx->siteId);
  wstr parent = TextOf(ctx->parentPath);
  wstr leaf = TextOf(ctx->leafName);

  if (ctx->hasAttachment && object->list.tp_ServerTemplate != kDiscussionBoard) {
    const wstr& title = object->list.tp_Title;
    // Cuts the parent back to the list's folder: with the title "Tasks",
    // "Lists/Tasks/Attachments/7" gives "Lists/Tasks". If the title is empty or not in the path,
    // the whole parent is used.
    const size_t at = title.empty() ? wstr::npos : parent.rfind(title);
    const wstr folder = at == wstr::npos ? parent : parent.substr(0, at + title.size());
    // Starts at 0, so flags that are not filled in count as a list without versions.
    uint64_t flags = 0;
    client->GetListFlagsOfDocument(siteId, folder, flags);
    wstr dir = parent, resolvedLeaf = leaf;
    const wstr guid = ctx->strings ? ctx->strings->ItemGuid() : wstr();
    const int32_t s = client->ResolveDocumentVersions(h, siteId, dir, resolvedLeaf, ctx->uiVersion,
                                                      (flags & kListVersioningFlag) ? 1 : 0,
                                                      (flags & kListMinorVersionsFlag) ? 1 : 0, guid);
    if (resolvedLeaf.size() <= kLongestResolvedLeaf) {
      leaf = resolvedLeaf;
      SetText(ctx->leafName, leaf);
    }
    if (s == 0) {
      client->GetItemOrderAndSize(h);
      if (v && v->listRedirected) ctx->itemId = ctx->versionNumber;
      if (HasSlash(parent)) {
        // The last folder of an attachment is its item's id, so it must follow the id in the
        // target: "Lists/Tasks/Attachments/7" becomes "Lists/Tasks/Attachments/42" for item 42.
        // The id has to be final before this line.
        parent = WithoutLastSegment(parent) + text::FormatW(u"/%i", int(ctx->itemId));
        SetText(ctx->parentPath, parent);
      }
    }
  }

  wstr listId, docId;
  uint32_t level = 0;
  // Asks with the parent and leaf name as changed above; when no document is found, the id already
  // in the context stays.
  client->GetDocumentIdAndLevel(parent, leaf, TextOf(ctx->webId), nullptr, listId, docId, level);
  if (!docId.empty()) SetText(ctx->docId, docId);

  // The total size replaces the document's size before the count of remaining bytes is taken from
  // it below.
  if (ctx->streamTotalSize != 0) {
    ctx->contentSize = uint32_t(ctx->streamTotalSize);
    ctx->streamSize = uint32_t(ctx->streamTotalSize);
  }
  if (v) v->metadataDropped = 1;

  int32_t s = client->WriteDocStream(h, 0);
  // An answer of -1 is not a failure here, and the write goes on.
  if (s == -1) s = 0;
  if (s != 0) return s;
  // The stream is tied to the document before its blob is opened, and the first failure ends the
  // sequence.
  if ((s = client->SetStreamsToDocument(h, 1)) != 0) return s;
  if ((s = client->BeginBlobWrite(h, 0)) != 0) return s;
  ctx->firstBuffer = 0;
  // The counters must be ready before the first data buffer arrives for the opened blob.
  ctx->remaining = ctx->streamSize;
  return client->NextParamData();
}

int32_t RestoreEmptyDocument(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  if (!h || !ctx || !object) return status::kBadParameter;
  ODBCClient* client = ClientOf(h, ctx);
  if (!client) return status::kBadParameter;
  const wstr siteId = TextOf(ctx->siteId), listId = TextOf(ctx->listId);
  int32_t last = 0;
  // State 2 updates an existing document, other states add one. On a 2013 target state 2 writes
  // neither document nor item here, but the level and version steps below still run.
  if (client->itemRestoreState != 2) {
    if ((last = client->AddEmptyDocument(h)) != 0) return last;
    if ((last = client->AddOrUpdateListItem(h)) != 0) return last;
    client->UpdateListItemCount(h, siteId, listId);
  } else if (!client->isSps2013) {
    if ((last = client->UpdateDocumentVersion(h)) != 0) return last;
    if ((last = client->AddOrUpdateListItem(h)) != 0) return last;
  }
  bool levelRestored = false;
  int32_t level = 0;
  if (client->checkedOut && client->checkedOutByte) {
    level = client->RestoreVersionLevel(h);
    levelRestored = true;
  }
  // The largest 32-bit value means that no version is to be deleted.
  if (client->deleteVersion != 0xFFFFFFFF) {
    const int32_t version = int32_t(client->deleteVersion);
    // A list item's version is addressed by the target's item id, found through the GUID; a
    // document's by its path.
    if (client->listItemMode) {
      int32_t id = 0;
      client->GetItemIdByGuid(object->item.tp_GUID, listId, id);
      client->DeleteItemVersion(siteId, listId, id, version, int32_t(ctx->userId));
    } else {
      client->DeleteDocumentVersion(h, siteId, TextOf(ctx->parentPath), TextOf(ctx->leafName), version);
    }
  }
  // The writes above return at once on failure, so last is 0 here and a restored version level
  // decides the answer.
  return levelRestored ? level : last;
}

int32_t CollectItemJunctions(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t collect, SpsObject* object) {
  if (!ctx) return status::kOk;
  // Emptied before the flag is tested, so rows of an earlier item cannot be written for this one.
  if (ctx->junctions) ctx->junctions->clear();
  if (!collect || !object) return status::kOk;
  ODBCClient* client = ClientOf(h, ctx);
  wstr siteId, webId;
  // One lookup serves all rows. The record's list id is passed by address, and the rows below take
  // it from there.
  ResolveTargetIds(h, ctx, object, siteId, webId, &object->item.tp_ListId);
  if (!ctx->junctions) ctx->junctions = new std::vector<WriterItemRecord>();
  uint32_t position = 0;
  while (object->ReadAudJunction(object->objectMemento, &position) == 0) {
    SpsObject::JunctionFields& j = object->junction;
    wstr listId, docId;
    uint32_t level = 0;
    if (client) client->GetDocumentIdAndLevel(j.tp_DirName, j.tp_LeafName, webId, nullptr, listId, docId, level);
    // Empty when the target has no such document or there is no client.
    j.tp_AUDJunctions_DocID = docId;
    WriterItemRecord r;
    r.siteId = siteId;
    r.fieldId = j.tp_FieldId;
    r.dirName = j.tp_DirName;
    r.leafName = j.tp_LeafName;
    r.uiVersion = uint32_t(j.tp_UIVersion);
    r.itemId = uint32_t(j.tp_ID);
    r.ordinal = uint32_t(j.tp_Ordinal);
    r.level = uint16_t(j.tp_Level);
    r.isCurrentVersion = uint16_t(j.tp_IsCurrentVersion);
    r.calculatedVersion = uint32_t(j.tp_CalculatedVersion);
    r.docId = j.tp_AUDJunctions_DocID;
    r.listId = object->item.tp_ListId;
    ctx->junctions->push_back(std::move(r));
  }
  return status::kOk;
}

int32_t RestoreItemJunctions(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t write, SpsObject* object,
                             wstr leafName) {
  if (!write || !ctx) return status::kOk;
  ODBCClient* client = ClientOf(h, ctx);
  if (!client) return status::kOk;
  client->NewGuidString();
  const wstr parent = TextOf(ctx->parentPath);
  if (!object) {
    if (ctx->junctions) {
      for (WriterItemRecord& r : *ctx->junctions) {
        if (IsZeroGuid(r.fieldId)) continue;
        // The rows were collected with the backup's names; they are written under the item's final
        // folder and leaf name.
        r.dirName = parent;
        r.leafName = leafName;
        client->InsertJunction(r.siteId, r.dirName, r.leafName, r.fieldId, int32_t(r.itemId), int32_t(r.ordinal),
                               r.level, int32_t(r.uiVersion), r.isCurrentVersion, int32_t(r.calculatedVersion),
                               r.docId);
      }
      // The rows are given up after writing, so a second call does not insert them again;
      // CollectItemJunctions makes a new list when it needs one.
      delete ctx->junctions;
      ctx->junctions = nullptr;
    }
    return status::kOk;
  }
  uint32_t position = 0;
  while (object->ReadAudJunction(object->objectMemento, &position) == 0) {
    SpsObject::JunctionFields& j = object->junction;
    wstr webId;
    // Passes the row's site id field to be filled with the target's, as the lookups and the insert
    // below must not use the backup's.
    ResolveTargetIds(h, ctx, object, j.tp_SiteId, webId, &object->item.tp_ListId);
    if (IsZeroGuid(j.tp_FieldId)) continue;
    // A row that names a document is moved to the restored item's path and gets that document's id
    // in the target; a row without one keeps its recorded path.
    if (!j.tp_AUDJunctions_DocID.empty() && !IsZeroGuid(j.tp_AUDJunctions_DocID)) {
      j.tp_DirName = parent;
      j.tp_LeafName = leafName;
      wstr listId, docId;
      uint32_t level = 0;
      client->GetDocumentIdAndLevel(parent, leafName, webId, nullptr, listId, docId, level);
      j.tp_AUDJunctions_DocID = docId;
    }
    // Skips rows the target already has, so restoring the same item again adds no duplicates.
    if (client->JunctionExists(j.tp_DirName, j.tp_LeafName, j.tp_FieldId, j.tp_UIVersion, j.tp_ID,
                               j.tp_AUDJunctions_DocID, object->item.tp_ListId, j.tp_Ordinal))
      continue;
    client->InsertJunction(j.tp_SiteId, j.tp_DirName, j.tp_LeafName, j.tp_FieldId, j.tp_ID, j.tp_Ordinal, j.tp_Level,
                           j.tp_UIVersion, j.tp_IsCurrentVersion, j.tp_CalculatedVersion, j.tp_AUDJunctions_DocID);
  }
  return status::kOk;
}

}  // namespace itemfs
