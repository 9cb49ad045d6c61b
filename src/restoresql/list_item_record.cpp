// Restoring a list item from its object record: the item's row, then what
// comes along with it (the attachments it replaces, its folder or its own
// document row, its attachment and thread folders, its attachment mark and
// instance id).
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "restoresql/list_item_binder.h"
#include "restoresql/list_item_builder.h"
#include "restoresql/seams.h"
#include "restoresql/version_table.h"
#include "sqlclient/odbcclient.h"

namespace sqlclient {

using restoresql::ForcedState;
using restoresql::ItemBinder;
using restoresql::ListItemParams;
using restoresql::ObjectString;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

constexpr wview kTaxonomyHiddenList = u"Lists/TaxonomyHiddenList";
constexpr wview kAttachmentsSegment = u"Attachments";
constexpr wview kFolderContentType = u"Folder";
constexpr wview kFolderContentTypeId = u"0x0120";
// The UI version of the item's own document row.
constexpr int32_t kItemRowUiVersion = 512;
// A content type id mapped for the target list fits this many bytes.
constexpr size_t kContentTypeIdBytes = 1024;

// On SharePoint 2003 an update names the item by one of its text fields:
// the third for these list templates, the sixth for a meeting series, else
// the first (0-based slots below).
constexpr uint16_t kTemplatesNamedByThirdField[] = {100, 103, 207, 1100, 1301};
constexpr size_t kFirstField = 0, kThirdField = 2, kSixthField = 5;

size_t NameSlot2003(uint16_t listTemplate) {
  for (uint16_t t : kTemplatesNamedByThirdField) {
    if (t == listTemplate) return kThirdField;
  }
  return listTemplate == restoresql::kMeetingSeriesTemplate ? kSixthField : kFirstField;
}

wstr NvarcharOf(const itemfs::RestoreObjectContext& ctx, size_t slot) {
  return ctx.nvarchars[slot] ? *ctx.nvarchars[slot] : wstr();
}

// The item's own document row ("<id>_.000"). The context's names, document
// id and document numbers are the item's again afterwards.
class ItemRowScope {
 public:
  explicit ItemRowScope(itemfs::RestoreObjectContext& ctx)
      : ctx_(ctx),
        parentPath_(itemfs::TextOf(ctx.parentPath)),
        leafName_(itemfs::TextOf(ctx.leafName)),
        docId_(itemfs::TextOf(ctx.docId)),
        contentSize_(ctx.contentSize),
        contentPartSize_(ctx.contentPartSize),
        streamSize_(ctx.streamSize),
        level_(ctx.level),
        uiVersion_(ctx.uiVersion),
        docLibRowId_(ctx.docLibRowId) {}
  ~ItemRowScope() {
    itemfs::SetText(ctx_.parentPath, parentPath_);
    itemfs::SetText(ctx_.leafName, leafName_);
    itemfs::SetText(ctx_.docId, docId_);
    ctx_.contentSize = contentSize_;
    ctx_.contentPartSize = contentPartSize_;
    ctx_.streamSize = streamSize_;
    ctx_.level = level_;
    ctx_.uiVersion = uiVersion_;
    ctx_.docLibRowId = docLibRowId_;
  }
  ItemRowScope(const ItemRowScope&) = delete;
  ItemRowScope& operator=(const ItemRowScope&) = delete;

 private:
  itemfs::RestoreObjectContext& ctx_;
  wstr parentPath_, leafName_, docId_;
  uint32_t contentSize_, contentPartSize_, streamSize_;
  int32_t level_, uiVersion_, docLibRowId_;
};

}  // namespace

int32_t ODBCClient::RestoreItemRecord(_FILE_HAND_STRUCT* handle, uint8_t documentItem) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  restoreItemArgument = documentItem;
  ForcedState forced(*this);
  if (itemRestoreState != 1 && itemRestoreState != 2) return status::kNotOpenedHere;
  const wstr listId = itemfs::TextOf(ctx->listId);
  if (listId.empty()) return status::kOk;
  const Target t = TargetOf(*this);
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId);
  const uint16_t templ = ctx->listTemplate;
  const bool discussion = templ == restoresql::kDiscussionBoardTemplate;
  const bool threadStart =
      t != Target::k2003 && discussion && restoresql::IsThreadStartIndex(ObjectString(*ctx, restoresql::kTextThreadIndex));
  const bool withAttachments = ctx->attachmentState != 0;
  const bool directory = restoresql::IsDirectoryObject(handle);
  auto itemId = [&] { return int32_t(ctx->itemId); };

  // The attachments of the item present in the target go first.
  bool replacedAttachments = false;
  if (itemRestoreState == 2 && (withAttachments || (ctx->existingHasAttachment && !addAsVersion))) {
    DeleteItemAttachments(handle);
    replacedAttachments = !addAsVersion;
  }

  // An item of the TaxonomyHiddenList that the target holds is kept.
  if (directory && itemfs::TextOf(ctx->altParentPath).find(kTaxonomyHiddenList) != wstr::npos) {
    QD_Zprintf_2(__FILE__, 0, "Checking if tp_ID %d is already presend in live DB", itemId());
    if (ItemExists(siteId, listId, itemId())) {
      ctx->newItemId = itemId();
      return status::kNotOpenedHere;
    }
  }

  // A new message with attachments on a discussion board: the old
  // attachments go, and it is named by its thread or its own row.
  if (itemRestoreState != 2 && withAttachments && discussion) {
    DeleteItemAttachments(handle);
    if (threadStart) {
      wstr thread;
      if (CutPathAtSegment(thread, itemfs::TextOf(ctx->altParentPath), wstr(kAttachmentsSegment)) == status::kOk) {
        itemfs::SetText(ctx->altParentPath, thread);
      }
      itemfs::SetText(ctx->altLeafName, NvarcharOf(*ctx, 0));
    } else if (t == Target::k2010 || t == Target::k2013) {
      itemfs::SetText(ctx->altLeafName, text::FormatW(u"%i_.000", itemId()));
      if (ctx->attachmentFolder) itemfs::SetText(ctx->altParentPath, *ctx->attachmentFolder);
    }
  }

  // The content type the item carries in the target list: on 2010 and 2013
  // the list's own content type that the item's maps to, else (and when
  // none maps) the item's.
  const wstr& contentTypeId = ObjectString(*ctx, restoresql::kTextContentTypeId);
  ItemBinder::Names names;
  names.contentTypeId = restoresql::ContentTypeIdBytes(contentTypeId);
  if ((t == Target::k2010 || t == Target::k2013) && !addAsVersion && ctx->rowOrdinal == 0) {
    std::vector<uint8_t> mapped(kContentTypeIdBytes, 0);
    uint32_t count = 0;
    if (FixUpViewFields(listId, mapped.data(), mapped.size(), &count, contentTypeId) == status::kOk && count > 0) {
      mapped.resize(count);
      names.contentTypeId = std::move(mapped);
    }
  }

  int form = 0;
  if (itemRestoreState == 1) {
    form = t == Target::k2003 ? restoresql::kFormAddRecord2003 : restoresql::kFormAddRecord;
  } else if (t == Target::k2003) {
    form = restoresql::kFormUpdateRecord2003;
  } else {
    form = addAsVersion ? restoresql::kFormUpdateRecordVersion : restoresql::kFormUpdateRecord;
  }
  ListItemParams params;
  params.Clear();
  BuildPropQueryString(handle, params, form);

  // A folder is added as one (not on the one build that takes no such
  // parameters).
  const wstr& contentTypeName = restoresql::ContentTypeNameOf(*ctx);
  const bool folder = contentTypeName == kFolderContentType ||
                      (!discussion && wview(contentTypeId).substr(0, kFolderContentTypeId.size()) == kFolderContentTypeId);
  if (folder && !IsVersion14Build6029(t == Target::k2003)) {
    params.Append(u",@AddNameSpace = 1");
    params.Append(u",@ItemDocType = 1");
  }

  // The names every marker of the statement takes: the item's path as a
  // list item; on 2003 an update names the item by the field its list keeps
  // the name in.
  names.dirName = itemfs::TextOf(ctx->altParentPath);
  names.leafName = itemfs::TextOf(ctx->altLeafName);
  names.itemName = t == Target::k2003 && itemRestoreState == 2 ? NvarcharOf(*ctx, NameSlot2003(templ)) : names.leafName;
  if (int32_t s = restoresql::RunItemStatement(*this, params, *ctx, names, "Error - Adding/Updating List item: %s/%s",
                                               addAsVersion != 0)) {
    return s;
  }

  // The item's folder, or its own document row.
  if (directory) {
    if (int32_t s = CreateFolder(siteId, webId, itemfs::TextOf(ctx->parentPath), itemfs::TextOf(ctx->leafName),
                                 itemId(), ctx->level, handle, wstr())) {
      return s;
    }
  } else if (!addAsVersion && !documentItem && ctx->rowOrdinal == 0) {
    ItemRowScope scope(*ctx);
    if (t == Target::k2003 || t == Target::k2007) itemfs::SetText(ctx->docId, restoresql::NewGuidText());
    ctx->versionNumber = ctx->itemId;
    const wstr rowName = text::FormatW(u"%i_.000", itemId());
    int32_t s = status::kOk;
    if (discussion && withAttachments && !threadStart) {
      itemfs::SetText(ctx->parentPath, itemfs::TextOf(ctx->altParentPath));
      itemfs::SetText(ctx->leafName, rowName);
      s = AddEmptyDocument(handle);
    } else {
      if (t != Target::k2003 && templ != restoresql::kWikiPageLibraryTemplate) {
        itemfs::SetText(ctx->leafName, rowName);
        if (t == Target::k2007 && !discussion) itemfs::SetText(ctx->parentPath, itemfs::TextOf(ctx->altParentPath));
      }
      if (templ == restoresql::kWikiPageLibraryTemplate) {
        s = AddEmptyDocument(handle);
        if (s == status::kOk) s = ctx->contentPartSize != 0 ? UpdateDocumentContent(handle) : UpdateDocumentRow(handle);
      } else if (itemRestoreState != 2) {
        // The row has no content of its own.
        ctx->contentSize = 0;
        ctx->contentPartSize = 0;
        ctx->streamSize = 0;
        ctx->docLibRowId = itemId();
        ctx->uiVersion = kItemRowUiVersion;
        s = AddDocument(handle, 0);
        // No part will bring content for this row: its content statement
        // is finished empty at once, so that it keeps the connection busy
        // for no later statement.
        if (s == status::kOk && blobStream && blobStream->statement) s = FinishEmptyBlobStream();
      }
    }
    if (s) return s;
  }

  // The attachment and thread folders, the attachment mark, the instance id.
  if (withAttachments) {
    if (int32_t s = CreateFolder(siteId, webId, itemfs::TextOf(ctx->parentPath) + u"/" + wstr(kAttachmentsSegment),
                                 text::FormatW(u"%i", itemId()), itemId(), ctx->level, handle, wstr())) {
      return s;
    }
  }
  if (threadStart) {
    if (int32_t s = CreateFolder(siteId, webId, itemfs::TextOf(ctx->altParentPath), itemfs::TextOf(ctx->altLeafName),
                                 itemId(), ctx->level, handle, wstr())) {
      return s;
    }
  }
  if (withAttachments) {
    if (int32_t s = SetItemHasAttachment(listId, itemId())) return s;
  }
  if (templ == restoresql::kMeetingSeriesTemplate) {
    if (int32_t s = SetItemInstanceId(handle)) return s;
  }

  // The replaced attachments are added anew.
  if (replacedAttachments) {
    ctx->newItemId = itemId();
    itemRestoreState = 1;
  }
  return status::kOk;
}

}  // namespace sqlclient
