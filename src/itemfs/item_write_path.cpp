// The list-item and document write path of the write operation.
#include "itemfs/item_write_path.h"

#include <new>

#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "farm/channel/sps_request.h"
#include "itemfs/dashboard_fixups.h"
#include "itemfs/item_restore.h"
#include "itemfs/item_write_handlers.h"
#include "itemfs/item_writer.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "sqlclient/item_lookups.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;
using namespace writer;

// Decides how one restored item or document is written to the target, and writes it.
// WriteItemObject checks its arguments and builds an ItemPath, whose Write classifies the object
// and picks one of three routes: list item only, page, or document. The routes share the restore
// context and the ODBC client, and later steps depend on flags that earlier ones set there. A
// route ends by releasing the object or, when a put statement waits for content, by handing it to
// the context through KeepObject together with its memento. A permission request parked for an
// item is sent separately.
void KeepObject(RestoreObjectContext* ctx, std::unique_ptr<SpsObject> object) {
  delete ctx->keptObject;
  delete ctx->keptMemento;
  ctx->keptObject = object.release();
  ctx->keptMemento = ctx->objectMemento;
  ctx->objectMemento = nullptr;
}

// The parked request is detached from the context before it is sent, so it goes out at most once
// and is freed whatever the answer. With nothing parked the answer is kBadParameter. Without a
// request object it is kNoRequestObject, and the parked data is freed all the same.
int32_t SendPendingItemPermission(_FILE_HAND_STRUCT* h, int32_t itemId) {
  V2BContext* v = ResourceOf(h);
  if (!v || !v->pendingPermission) return status::kBadParameter;
  PendingItemPermission* p = v->pendingPermission;
  v->pendingPermission = nullptr;
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  int32_t answer = kNoRequestObject;
  if (v->request) {
    const wstr target(DeviceOf(DleOf(h)).requestTarget), account(LogonAccount(fs));
    const std::string credential(StoredPassword(fs));
    answer = int32_t(v->request->Request31(IsStaged(h) ? 1 : 0, target.c_str(), account.c_str(), credential.c_str(),
                                           kOpItemPermissions, uint32_t(itemId), 0, 0, 0, p->unique, p->inheritance,
                                           p->count, p->secondCount, 0, p->itemKey.c_str(), p->secondText.c_str(),
                                           p->itemPath.c_str(), p->blockSize, p->block));
  }
  delete p;
  return answer;
}

namespace {

constexpr uint16_t kBaseTypeDocumentLibrary = 1;
constexpr size_t kShortestRejectedLeaf = 1023;
constexpr size_t kDiscussionOrderingStaged = 23;
constexpr size_t kDiscussionOrdering2003 = 14;
constexpr size_t kThreadStartOrdering = 22;
// The page step's answer when the object goes on to its path.
constexpr int32_t kPageGoesOn = 1;

wstr ExtensionOf(wview leaf) {
  const size_t dot = leaf.rfind(u'.');
  return dot == wview::npos ? wstr() : wstr(leaf.substr(dot + 1));
}
// The text before the last '/', and behind it; npos when there is none.
bool SplitLast(wview path, wstr* parent, wstr* last) {
  const size_t slash = path.rfind(u'/');
  // Neither output is touched here, so callers must test the result before using them.
  // "Docs/Forms" gives "Docs" and "Forms".
  if (slash == wview::npos) return false;
  if (parent) parent->assign(path.substr(0, slash));
  if (last) last->assign(path.substr(slash + 1));
  return true;
}

// The end of the last run of whole segments of `path` that spell `title`
// ("Lists/Tasks/Attachments" holds "Tasks" but "Lists/MyTasks" does not);
// npos when none.
size_t EndOfTitleSegments(wview path, wview title) {
  // An empty title would match at every position, so it counts as not found.
  if (title.empty()) return wview::npos;
  // Searches from the right and steps back past partial hits. In "Tasks/MyTasks" the title "Tasks"
  // is first found at 8, behind a 'y', so the search resumes at 7, finds 0 and returns the end, 5.
  for (size_t at = path.rfind(title); at != wview::npos; at = at ? path.rfind(title, at - 1) : wview::npos) {
    const size_t end = at + title.size();
    const bool starts = at == 0 || path[at - 1] == u'/';
    const bool ends = end == path.size() || path[end] == u'/';
    if (starts && ends) return end;
    if (at == 0) break;
  }
  return wview::npos;
}

// "<id>_.000": the document row of a list item.
bool IsListItemRowName(wview leaf) {
  constexpr wview kSuffix = u"_.000";
  // At least one character must stand before the suffix: "12_.000" passes, while "_.000" alone and
  // "a1_.000" do not.
  if (leaf.size() <= kSuffix.size() || leaf.substr(leaf.size() - kSuffix.size()) != kSuffix) return false;
  for (size_t i = 0; i + kSuffix.size() < leaf.size(); ++i)
    if (leaf[i] < u'0' || leaf[i] > u'9') return false;
  return true;
}

// A content type name in the context takes precedence over the record's own. The id prefix also
// catches types derived from Folder that carry another name.
bool IsFolderContent(const SpsObject& o, const RestoreObjectContext& ctx) {
  const wstr type = ctx.contentTypeName && !ctx.contentTypeName->empty() ? *ctx.contentTypeName : o.item.tp_ContentType;
  return text::EqualsI(type, u"Folder") || StartsWithI(o.item.tp_ContentTypeId, u"0x0120");
}

// `object` refers to the caller's pointer, so a reset here empties it there too. References
// obtained through o() must not be used once Finish or a failure has released the object.
struct ItemPath {
  _FILE_HAND_STRUCT* h;
  RestoreObjectContext* ctx;
  std::unique_ptr<SpsObject>& object;
  V2BContext* v;
  ODBCClient* c;
  bool staged;
  bool redirected;
  bool directory;

  SpsObject& o() { return *object; }
  bool Is2013() const { return v && v->targetIs2013; }
  bool Is2010() const { return v && v->targetIs2010; }
  uint32_t RestoreMode() const { return c->itemRestoreState; }
  bool IsRendition() const { return ctx->isRendition || ctx->thumbnail; }
  wstr Folder() const { return TextOf(ctx->parentPath); }
  wstr Leaf() const { return TextOf(ctx->leafName); }
  wstr SiteId() const { return TextOf(ctx->siteId); }
  wstr ListId() const { return TextOf(ctx->listId); }
  wstr ItemGuid() const { return ctx->strings ? ctx->strings->ItemGuid() : wstr(); }

  // The object is done with: released, and whatever parts of it follow are
  // consumed and dropped.
  int32_t Finish(int32_t answer = status::kOk) {
    object.reset();
    ctx->contentDropped = 1;
    return answer;
  }
  int32_t FailItem(const wstr& folder, const wstr& leaf) {
    DropMemento(ctx);
    ClearObjectRecords(h, ctx);
    object.reset();
    ctx->contentDropped = 1;
    return Fail(h, ctx, uint32_t(kObjectNotWritten), kActionFailObject, kObjectNotWrittenMessage,
                folder + u"/" + leaf);
  }
  // Answers a duplicate key from the page route's item insert. It is reported as a warning, and
  // the object's remaining parts are dropped.
  int32_t ListItemRetryFailed() {
    object.reset();
    ctx->contentDropped = 1;
    return FS_SetLastError(FsHandleOf(h), kListItemRetryFailed, kActionWarn, kListItemRetryMessage,
                           (Folder() + u"\\" + Leaf()).c_str());
  }

  // The content's put statement: AddDocument leaves it waiting for the
  // Content part, which the writer streams into it.
  int32_t PrepareContent(bool failItem) {
    const int32_t st = c->AddDocument(h, 0);
    // Answered "not wanted", or nothing written for an object the target
    // keeps as it is: no statement waits for the content.
    if (st == status::kNotOpenedHere || (st == status::kOk && RestoreMode() == sqlclient::kItemSkip)) {
      // The content is not wanted here: Content and MetaData pass unwritten.
      ctx->firstBuffer = 1;
      ctx->remaining = 0;
      return Finish();
    }
    if (st != status::kOk) {
      // The document route reports the object as failed and drops its content. The page route only
      // releases the object and passes the statement's status back, leaving contentDropped alone.
      if (failItem) return FailItem(Folder(), Leaf());
      object.reset();
      return st;
    }
    // From here the content is expected in later calls: the count starts at the full stream size,
    // and the object and its memento move to the context because they must outlive this call.
    ctx->firstBuffer = 0;
    ctx->remaining = ctx->streamSize;
    c->NextParamData();
    ctx->contentPending = 1;
    KeepObject(ctx, std::move(object));
    return status::kOk;
  }

  // A held version of the object is deleted.
  void DeleteHeldVersion() {
    // 0xFFFFFFFF means that no version is held for deletion.
    if (c->deleteVersion == 0xFFFFFFFF) return;
    const int32_t version = int32_t(c->deleteVersion);
    // A list item version is addressed by the item's id, looked up by its GUID, and a document
    // version by folder and leaf name.
    if (c->listItemMode) {
      int32_t id = 0;
      c->GetItemIdByGuid(ItemGuid(), ListId(), id);
      c->DeleteItemVersion(SiteId(), ListId(), id, version, int32_t(ctx->userId));
    } else {
      c->DeleteDocumentVersion(h, SiteId(), Folder(), Leaf(), version);
    }
  }

  void ResolveVersionsIn(const wstr& folder, uint64_t flags) {
    // Local copies: whatever the resolver does to them is not stored in the context, unlike in
    // PagePath, which keeps the leaf.
    wstr dir = folder, leaf = Leaf();
    c->ResolveDocumentVersions(h, SiteId(), dir, leaf, int32_t(h->dblk->blkVersion),
                               (flags & sqlclient::kListFlagVersioning) ? 1 : 0, (flags & sqlclient::kListFlagMinorVersions) ? 1 : 0,
                               ItemGuid());
  }

  // ---- 1. classification ----------------------------------------------------------------------
  int32_t Write() {
    if (int32_t st = RestoreListItem(h, ctx, object.get())) {
      object.reset();
      return st;
    }
    // The object's kind: 1 for a folder or a list item (no content of its
    // own), 0 for a file. A browsed image writes Type 1 into every record,
    // so there the block, the item's row name ("<id>_.000") and a further
    // row of an item (its row ordinal above 0) tell.
    if (staged)
      ctx->objectKind = directory || IsListItemRowName(Leaf()) || ctx->rowOrdinal > 0 ? 1 : 0;
    else
      ctx->objectKind = ctx->objectType;
    bool page = false, handled = false, itemOnly = ctx->objectKind == 1;
    const wstr leaf = Leaf();
    if (text::EqualsI(leaf, u"Forms") && directory && ctx->listBaseType == kBaseTypeDocumentLibrary) return Finish();
    if (ctx->multipleStreamsCount != 0 || ctx->hasMultipleStreams) {
      // Ownership passes with release(), so this function must not use the object afterwards, not
      // even on failure.
      const int32_t st = RestoreMultiStreamDocument(h, ctx, object.release());
      if (st == status::kOk) ctx->contentPending = 1;
      return st;
    }
    if (v) v->metadataDropped = 0;

    const wstr ext = ExtensionOf(leaf);
    const bool aspx = text::EqualsI(ext, u"aspx"), css = text::EqualsI(ext, u"css");
    if ((aspx || css) && !ctx->isAttachment) page = true;
    // Outside a staged restore, "news.aspx" or "site.css" becomes a plain list item and skips the
    // page step, unless the wiki test below claims it. "default.aspx" takes the other branch.
    if (!staged && page && !text::EqualsI(leaf, u"default.aspx")) {
      itemOnly = true;
      ctx->itemOnly = 1;
      page = handled = false;
    } else {
      if (aspx || css) {
        // With metadata, and with a stream when staged, the page takes the document route.
        // Otherwise itemOnly keeps the value its kind gave it: kind 1 leads to PagePath and kind 0
        // to Document.
        if (!ctx->isAttachment && (!staged || ctx->hasStream == 1) && ctx->metaInfoSize != 0) {
          itemOnly = false;
          ctx->itemOnly = 0;
          handled = page = true;
        } else {
          handled = page;
        }
      }
      // A staged .aspx without a stream is sent to Document as well, which has its own branch for
      // writing an empty document.
      if (aspx && staged && ctx->hasStream != 1 && !ctx->isAttachment) {
        itemOnly = false;
        ctx->itemOnly = 0;
        handled = page = true;
      }
    }
    // Wiki pages.
    if (ctx->listTemplate == kTemplateWikiLibrary ||
        (ctx->listTemplate == kTemplateWikiPages && !handled && ctx->hasStream != 1)) {
      handled = page = true;
      wstr last;
      // A wiki page in "Wiki/Pages" counts as in a folder and goes to Document. In "Wiki/Forms",
      // or in "Wiki" without a slash, it goes to PagePath.
      const bool inFolder = SplitLast(Folder(), nullptr, &last) && !text::EqualsI(last, u"Forms");
      itemOnly = !inFolder;
      ctx->itemOnly = inFolder ? 0 : 1;
    }
    // On a 2010 or 2013 target a directory without an existing item id takes the document route,
    // even if its kind had chosen the list item route.
    if (directory && ctx->existingItemId == 0 && (Is2010() || Is2013())) itemOnly = false;
    ctx->pageHandled = handled ? 1 : 0;
    ctx->webTemplate = uint32_t(o().web.WebTemplate);

    if (ctx->webTemplate == kWebTemplateNoPages && handled) return Finish();
    // In a redirected restore a folder that the target already has is left as it is.
    if (redirected && IsFolderContent(o(), *ctx) &&
        c->DocumentExists(SiteId(), TextOf(ctx->webId), Folder(), leaf))
      return Finish();

    if (handled) {
      // Any answer but kPageGoesOn is final, including 0 for a page that was queued and is
      // finished for now.
      if (int32_t st = Page(); st != kPageGoesOn) return st;
    }
    if (itemOnly && !handled) return ListItemOnly();
    if (itemOnly) return PagePath();
    return Document();
  }

  // Pages: queued for their web parts, or their old web parts cleared.
  int32_t Page() {
    const wstr folder = Folder(), leaf = Leaf();
    if (Is2013()) {
      const wstr url = folder + u"/" + leaf;
      if (IsRecordedPageUrl(v, url)) {
        // The list is created with the first queued page. The record is reachable through the
        // resource context, so it outlives this ItemPath.
        if (!v->webPartPageRecords) v->webPartPageRecords = new std::vector<PendingPageRecord*>();
        auto* record = new PendingPageRecord();
        record->Assign(url, TextOf(ctx->webId), o().web.WebSiteId, SiteId());
        v->webPartPageRecords->push_back(record);
        return Finish();
      }
      uint32_t position = 0;
      // Cleared first so that values from an earlier read cannot decide the test below, where type
      // 0 or 1 with an empty display name counts as a page without web parts.
      o().webPart = {};
      o().ReadWebPart(ctx->objectMemento, 0, &position);
      if ((o().webPart.tp_web_part_Type == 0 || o().webPart.tp_web_part_Type == 1) &&
          o().webPart.tp_DisplayName.empty()) {
        if (v) v->pageWithoutWebParts = 1;
        ctx->pageWithoutWebParts = 1;
      }
    }
    // Old web parts stay when the restore is redirected, or when a 2013 target receives a page
    // that brings its own.
    if (staged && !(Is2013() && !ctx->pageWithoutWebParts) && !redirected) {
      c->DeletePageWebParts(SiteId(), TextOf(ctx->docId), folder, leaf);
      // For "view.aspx" in "Docs/Forms" the recycle bin is cleared of "view.aspx" under "Docs",
      // and then of "Forms" under "Docs".
      wstr binFolder = folder, parent, last;
      if (SplitLast(folder, &parent, &last) && text::EqualsI(last, u"Forms")) binFolder = parent;
      c->DeleteRecycleBinItems(binFolder, leaf, SiteId(), wstr());
      if (SplitLast(folder, &parent, &last)) c->DeleteRecycleBinItems(parent, last, SiteId(), wstr());
    }
    CollectPageWebParts(h, ctx, object.get());
    const wstr listId = ListId();
    // A page outside any list keeps its location in the alternate path fields. Its list id becomes
    // the text "null", so later tests for an empty id no longer match it.
    if (listId.empty() || listId == kZeroGuidText) {
      SetText(ctx->altParentPath, folder);
      SetText(ctx->altLeafName, leaf);
      SetText(ctx->listId, u"null");
    }
    return kPageGoesOn;
  }

  // ---- 2. list item only ----------------------------------------------------------------------
  int32_t ListItemOnly() {
    ctx->itemOnly = 1;
    SpsObject& ob = o();
    if (staged && RestoreMode() == sqlclient::kItemAbsent &&
        (ctx->listTemplate == kTemplateHelpLibrary || ctx->hasMultipleAttachments || ctx->isAttachment)) {
      // Resolved before the purge, because the purge is given the record's list id, which this
      // call receives by address.
      wstr s, w;
      ResolveTargetIds(h, ctx, &ob, s, w, &ob.item.tp_ListId);
      c->PurgeRecycledItem(TextOf(ctx->altParentPath), ob.item.tp_ListId, ob.item.tp_ID, TextOf(ctx->docId));
    }
    {
      wstr s, w;
      ResolveTargetIds(h, ctx, &ob, s, w, &ob.item.tp_ListId);
    }
    if (ctx->listTemplate == kTemplateDiscussionBoard) {
      // Staged text is measured by half its stored size, so 46 gives 23. That equals the staged
      // thread length and lies above kThreadStartOrdering.
      const size_t ordering = staged ? (ctx->strings ? ctx->strings->texts[2].size() / 2 : 0) : ob.item.tp_Ordering.size();
      if (staged && ctx->isAttachment && ordering > kThreadStartOrdering) {
        ob.ReadDiscussionThreadPath(ctx->objectMemento);
        wstr path = ob.DiscussionThread_Path, last;
        // With a discussion folder set, only the last segment of the thread path survives:
        // "Lists/Old/Topic" with item folder "Lists/New" becomes "Lists/New/Topic".
        if (v && v->discussionFolder && SplitLast(path, nullptr, &last))
          path = Owned(ctx->itemFolderPath) + u"/" + last;
        SetOwned(ctx->threadPath, path);
      }
      // Thread items are deleted only for an item already present whose ordering has exactly the
      // expected length, 14 or, when staged, 23.
      if (RestoreMode() == sqlclient::kItemPresent &&
          ((!staged && ordering == kDiscussionOrdering2003) || (staged && ordering == kDiscussionOrderingStaged)))
        c->DeleteThreadItems(ListId(), Folder(), Leaf(), ob.item.tp_Ordering, ob.item.tp_GUID);
    }

    int32_t st;
    const wstr contentType = Owned(ctx->contentTypeName);
    if (!staged || (!text::EqualsI(contentType, u"ResponsibilityAdoption") && !ctx->hasRelationships)) {
      st = c->RestoreItemRecord(h, 0);
      if (st == status::kOk) c->UpdateListItemCount(h, SiteId(), ListId());
    } else {
      uint64_t flags = 0;
      c->GetListFlagsOfDocument(SiteId(), Folder(), flags);
      st = c->CheckDocumentItemVersions(h, ItemGuid(), Folder(), SiteId(), SiteId(), h->dblk->blkVersion,
                                        (flags & sqlclient::kListFlagVersioning) ? 1 : 0);
      // RestoreMode reads the client's current state, so a skip decided by the version check just
      // above already counts here.
      if (st == status::kOk && RestoreMode() != sqlclient::kItemSkip) {
        st = c->RestoreItemRecord(h, 0);
        if (st == status::kOk) c->UpdateListItemCount(h, SiteId(), ListId());
      }
    }
    // Nothing to write here (the item is skipped, or already there).
    if (st == status::kNotOpenedHere) return Finish();
    if (st != status::kOk) return FailItem(MessageFolder(h, ctx), MessageLeaf(h, ctx));

    if (staged) {
      // SetItemSecurityRecord looks the item up through parentPath, so the item's own folder is
      // put there for a while. The saved value must be back before this block is left, because
      // Document builds on it.
      const wstr saved = Folder();
      SetText(ctx->parentPath, Owned(ctx->itemFolderPath));
      int32_t itemId = 0;
      c->GetItemIdByGuid(ItemGuid(), ListId(), itemId);
      wstr name;
      if (!directory) {
        // The row name comes from the id the item has on the target: id 42 gives "42_.000". A
        // directory keeps its leaf name.
        name = text::FormatW(u"%i_.000", itemId);
        if (ctx->listTemplate == kTemplatePerformancePoint && Is2013()) {
          const wstr url = u"/" + Owned(ctx->itemFolderPath) + u"/" + name;
          // A failure here is only logged, and the item goes on.
          if (FixupRelationships(v, ctx, url, Owned(ctx->columnSetPath)) != status::kOk)
            QD_Zprintf_2(kSource, 0,
                         "Error: FixupRelationships in tp_ColumnSet for Performance Point Content List FAILED!! ");
        }
      } else {
        name = Leaf();
      }
      SetItemSecurityRecord(h, ctx, 1, &ob, name);
      wstr s, w, listId = ListId();
      ResolveTargetIds(h, ctx, &ob, s, w, &listId);
      uint32_t position = 0;
      // The pair is cleared before each read so that no field carries over, and a non-zero answer
      // from the reader ends the loop.
      for (ob.nameValue = {}; ob.ReadNameValuePair(ctx->objectMemento, &position) == 0; ob.nameValue = {}) {
        const SpsObject::NameValueFields& p = ob.nameValue;
        c->UpdateItemInNameValuePair(h, s, w, listId, itemId, p.NameValuePair_Level, p.tp_NameValuePair_FieldId,
                                     p.tp_NameValuePair_Value.data(), p.tp_NameValuePair_Value.size());
      }
      SetText(ctx->parentPath, saved);
    }

    if (c->deleteVersion != 0xFFFFFFFF && c->listItemMode) DeleteHeldVersion();
    if (ctx->objectKind == 1 && ctx->keepInheritedSecurity == 0 && staged && SecurityRestoreOn(h) && !redirected) {
      // On this route a security failure fails the whole object, although its row has been
      // written.
      if (SetObjectSecurity(h, ctx, &ob, 0, 0) != status::kOk) {
        object.reset();
        ctx->contentDropped = 1;
        return Fail(h, ctx, uint32_t(kItemSecurityFailed), kActionFailObject, kItemSecurityMessage,
                    u"Failed to set security on List item " + Leaf());
      }
    }
    // An attachment's item row is done, but its file still has to be written, so the memento and
    // records are released only for other items.
    if (ctx->isAttachment) return Document();
    DropMemento(ctx);
    ClearObjectRecords(h, ctx);
    return Finish();
  }

  // ---- 3. page ------------------------------------------------------------------------------
  int32_t PagePath() {
    const bool wiki = IsWikiTemplate(ctx->listTemplate);
    if (staged && wiki) {
      // A staged wiki page is written completely by this call, and whatever content follows is
      // dropped.
      const int32_t st = RestoreWikiPage(h, ctx, object.get());
      return Finish(st);
    }
    if (!staged) {
      SetText(ctx->altParentPath, Folder());
      SetText(ctx->altLeafName, Leaf());
    }
    const bool update = RestoreMode() == sqlclient::kItemPresent;
    if (!update) {
      if (wiki) ctx->itemOnly = 1;
      // The item row needs a list id, a version number and an item id; if one is missing, only the
      // document row is attempted.
      if (!ListId().empty() && ctx->versionNumber && ctx->itemId) {
        const int32_t st = c->RestoreItemRecord(h, 1);
        if (st == status::kOk) c->UpdateListItemCount(h, SiteId(), ListId());
        // Only a duplicate key stops the page here; after another failure the document row is
        // still tried.
        if (st == status::kSqlDuplicateKey) return ListItemRetryFailed();
      }
    }
    if (!update && !wiki) {
      int32_t id = -1;
      if (staged)
        c->GetItemIdOfDocument(Folder(), Leaf(), id);
      else
        c->GetItemIdByGuid(ItemGuid(), ListId(), id);
      // Looked up after the item insert and stored before the document row is added, so the
      // context holds the id the target has now.
      ctx->existingItemId = id;
      const int32_t added = c->AddEmptyDocument(h);
      if (!staged && ctx->metaInfoSize != 0) {
        uint64_t flags = 0;
        c->GetListFlagsOfDocument(SiteId(), Folder(), flags);
        wstr dir = Folder(), leaf = Leaf();
        c->ResolveDocumentVersions(h, SiteId(), dir, leaf, int32_t(h->dblk->blkVersion),
                                   (flags & sqlclient::kListFlagVersioning) ? 1 : 0, (flags & sqlclient::kListFlagMinorVersions) ? 1 : 0,
                                   ItemGuid());
        // A leaf of up to 1022 characters replaces the context's name; a longer one leaves it
        // unchanged.
        if (leaf.size() < kShortestRejectedLeaf) SetText(ctx->leafName, leaf);
        // The document row has just been added, so the state turns to present before the content
        // statement is prepared.
        c->itemRestoreState = sqlclient::kItemPresent;
        return PrepareContent(false);
      }
      if (added != status::kOk) return VersionDeletion();
    }
    if (!staged && ctx->metaInfoSize != 0 && (update || wiki)) return PrepareContent(false);
    if (wiki && !update) {
      // The list item is written only if its document row was added.
      int32_t st = c->AddEmptyDocument(h);
      if (st == status::kOk) c->AddOrUpdateListItem(h);
    }
    return VersionDeletion();
  }
  int32_t VersionDeletion() {
    if (staged && c->checkedOut && c->checkedOutByte) c->RestoreVersionLevel(h);
    DeleteHeldVersion();
    return Finish();
  }

  // ---- 4. document --------------------------------------------------------------------------
  int32_t Document() {
    SpsObject& ob = o();
    // The answer is not examined, so unlike on the list item route the document goes on whatever
    // it is.
    if (ctx->objectKind == 0 && !IsRendition() && staged && SecurityRestoreOn(h) && !redirected)
      SetObjectSecurity(h, ctx, &ob, 0, 0);
    // PrepareContent clears firstBuffer once a statement waits for content. With it clear no
    // second statement is prepared, and contentDropped is not set.
    if (!ctx->firstBuffer) {
      object.reset();
      return status::kOk;
    }
    if (ctx->isAttachment && ctx->listTemplate != kTemplateDiscussionBoard) {
      uint64_t flags = 0;
      c->GetListFlagsOfDocument(SiteId(), Folder(), flags);
      const wstr title = ctx->listTitle[0] ? TextOf(ctx->listTitle) : ob.list.tp_Title;
      const wstr attachments = AttachmentFolder(Folder(), title, int32_t(ctx->itemId));
      if (!attachments.empty()) ResolveVersionsIn(attachments, flags);
      c->GetItemOrderAndSize(h);
      wstr parent;
      // The last segment is replaced by the item id: "Lists/Tasks/Attachments/5" with id 12
      // becomes "Lists/Tasks/Attachments/12". In a redirected list the version number is used as
      // that id.
      if (SplitLast(Folder(), &parent, nullptr)) {
        if (v && v->listRedirected) ctx->itemId = ctx->versionNumber;
        SetText(ctx->parentPath, parent + u"/" + text::FormatW(u"%i", int32_t(ctx->itemId)));
      }
    }
    const bool aspx = text::EqualsI(ExtensionOf(Leaf()), u"aspx");
    if (aspx && staged && ctx->hasStream != 1 && !ctx->isAttachment) {
      // A page already present gets no new row: its version is updated, except on a 2013 target,
      // where nothing is done.
      if (RestoreMode() == sqlclient::kItemPresent) return Finish(Is2013() ? status::kOk : c->UpdateDocumentVersion(h));
      int32_t st = c->AddEmptyDocument(h);
      if (st == status::kOk) {
        // A list item is written only when an item id is known. Metadata comes last because it
        // belongs to the row added above.
        if (ctx->existingItemId != 0) {
          st = c->AddOrUpdateListItem(h);
          if (st != status::kOk) return Finish(st);
          c->UpdateListItemCount(h, SiteId(), ListId());
        }
        if (ctx->metaInfoSize != 0) st = c->UpdateDocumentMetaInfo(h);
      }
      return Finish(st);
    }
    // Must run before PrepareContent, which gives the object away or releases it.
    if (staged && !IsRendition()) RestoreItemParts(h, ctx, 1, &ob);
    return PrepareContent(true);
  }
};

}  // namespace

// For folder "Lists/Tasks/Attachments/5", title "Tasks" and id 12 the result is
// "Lists/Tasks/Attachments/12". It is empty when the title is not a whole segment of the folder.
wstr AttachmentFolder(wview folder, wview listTitle, int32_t itemId) {
  const size_t end = EndOfTitleSegments(folder, listTitle);
  if (end == wview::npos) return wstr();
  return wstr(folder.substr(0, end)) + u"/Attachments/" + text::FormatW(u"%i", itemId);
}

int32_t WriteItemObject(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, std::unique_ptr<SpsObject>& object) {
  ODBCClient* c = ClientOf(h, ctx);
  // On this answer the caller still owns its object. After Write the pointer comes back empty,
  // because the object was released or handed on.
  if (!h || !ctx || !object || !c || !h->dblk) return status::kBadParameter;
  ItemPath p{h, ctx, object, ResourceOf(h), c, IsStaged(h), IsRedirected(h), h->dblk->blkType == kBlkDirectory};
  return p.Write();
}

}  // namespace itemfs
