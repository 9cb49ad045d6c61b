// Writing an object of an item-restore handle: the item stream's parts, the
// object's dispatch, and its content and metadata.
#include "itemfs/item_writer.h"

#include <exception>
#include <memory>
#include <new>

#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "itemfs/item_restore.h"
#include "itemfs/item_stream.h"
#include "itemfs/item_write_handlers.h"
#include "itemfs/item_write_path.h"
#include "itemfs/item_writer_sites.h"
#include "sqlclient/item_lookups.h"
#include "itemfs/list_restore.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;

namespace writer {

wstr MessageFolder(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx) {
  return IsStaged(h) ? TextOf(ctx->altParentPath) : TextOf(ctx->parentPath);
}
wstr MessageLeaf(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx) {
  return IsStaged(h) ? TextOf(ctx->altLeafName) : TextOf(ctx->leafName);
}

bool SecurityRestoreOn(const _FILE_HAND_STRUCT* h) {
  const SPS_REDIRECT_INFO* t = RestoreTarget(FsHandleOf(h));
  return t && t->securitySwitch != 0;
}

int32_t FailDocument(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, const wstr& folder, const wstr& leaf) {
  ODBCClient* c = ClientOf(h, ctx);
  if (c) {
    // The statement waiting for the rest of the value would keep the
    // connection busy and, executed, store a cut value.
    if (c->blobStream && c->blobStream->statement) c->AbandonBlobStream();
    if (c->itemRestoreState == sqlclient::kItemAbsent) c->DeleteDocumentById(h);
  }
  ctx->contentPending = 0;
  return Fail(h, ctx, uint32_t(kObjectNotWritten), kActionFailObject, kObjectNotWrittenMessage,
              folder + u"/" + leaf);
}

void DropMemento(RestoreObjectContext* ctx) {
  delete ctx->objectMemento;
  ctx->objectMemento = nullptr;
}

void ClearObjectRecords(const _FILE_HAND_STRUCT* h, RestoreObjectContext* ctx) {
  const V2BContext* v = ResourceOf(h);
  if (v && v->targetIs2013) return;
  for (wstr*& t : ctx->nvarchars) {
    delete t;
    t = nullptr;
  }
  for (wstr*& t : ctx->ntexts) {
    delete t;
    t = nullptr;
  }
  for (uint8_t*& b : ctx->sqlVariants) {
    std::free(b);
    b = nullptr;
  }
  for (uint32_t& n : ctx->sqlVariantLengths) n = 0;
  delete ctx->columnSet;
  ctx->columnSet = nullptr;
  ctx->columnSetLength = 0;
}

}  // namespace writer

namespace {

using namespace writer;

constexpr wview kTargetLabels[][2] = {{u"15", u"2013"}, {u"14", u"2010"}, {u"12", u"2007"}};

// "2013", "2010", "2007" for the major version texts "15", "14", "12", else
// "2003".
wview VersionLabel(wview majorVersion) {
  for (const auto& l : kTargetLabels)
    if (majorVersion == l[0]) return l[1];
  return u"2003";
}

bool IsKnownType(wview type) {
  for (wview t : {u"Item", u"List", u"Site", u"WebSite"})
    if (text::EqualsI(type, t)) return true;
  return false;
}

struct Writer {
  _FILE_HAND_STRUCT* f;
  RestoreObjectContext& ctx;
  V2BContext* v;

  bool Is2013() const { return v && v->targetIs2013; }
  bool Is2010() const { return v && v->targetIs2010; }
  ODBCClient* Client() const { return ClientOf(f, &ctx); }
  uint32_t RestoreMode() const {
    const ODBCClient* c = Client();
    return c ? c->itemRestoreState : 0;
  }
  bool IsRendition() const { return ctx.isRendition || ctx.thumbnail; }

  // The part's data has all arrived: the next part's header follows.
  void EndOfContent() {
    ctx.firstBuffer = 1;
    ctx.partIndex = kPartMetaData;
  }
  int32_t Stop() {
    ctx.partIndex += 1;
    return status::kOk;
  }
  // Lowers `remaining` by what the call gave, never below 0.
  bool Consume(uint32_t count) {
    ctx.remaining = count < ctx.remaining ? ctx.remaining - count : 0;
    return ctx.remaining == 0;
  }

  // ---- a part begins ----------------------------------------------------------------------
  // The Content part must be as long as the statement that waits for it
  // declared; anything else would store a cut or overlong document.
  int32_t ContentBegins(uint32_t bytes) {
    ctx.remaining = bytes;
    if (ctx.contentDropped || !ctx.contentPending) return status::kOk;
    if (bytes != ctx.streamSize) {
      QD_Zprintf_2(kSource, 0, "The content of %s is %u bytes long, %u were announced.",
                   U8(TextOf(ctx.leafName)).c_str(), bytes, ctx.streamSize);
      return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
    }
    return status::kOk;
  }

  // ---- memento parts ------------------------------------------------------------------------
  int32_t MementoData(const uint8_t* data, uint32_t count) {
    const bool restart = ctx.mementoRestart || !ctx.objectMemento;
    if (!ctx.objectMemento) {
      ctx.objectMemento = new (std::nothrow) memento(nullptr);
      if (!ctx.objectMemento) return status::kOutOfMemory;
      ctx.mementoUndecodable = 0;
    }
    uint64_t length = count;
    const int32_t st = ctx.partIndex == kPartBinaryMemento
                           ? ctx.objectMemento->WriteBinAsStrm(restart ? 1 : 0, data, &length)
                           : ctx.objectMemento->WriteAsStrm(restart ? 1 : 0, data, &length);
    if (st != status::kOk) ctx.mementoUndecodable = 1;
    ctx.mementoRestart = 0;
    if (!Consume(count) || ctx.partIndex == kPartBinaryMemento) return status::kOk;
    return ObjectComplete();
  }

  // A memento that does not decode: the job log says which object.
  int32_t Undecodable() {
    QD_Zprintf_2(kSource, 0, "The memento of %s/%s cannot be read.", U8(TextOf(ctx.parentPath)).c_str(),
                 U8(TextOf(ctx.leafName)).c_str());
    DropMemento(&ctx);
    ctx.contentDropped = 1;
    // Named as the open placed it: nothing of the record is known.
    return Fail(f, &ctx, uint32_t(kObjectNotWritten), kActionFailObject, kObjectNotWrittenMessage,
                TextOf(ctx.parentPath) + u"/" + TextOf(ctx.leafName));
  }

  int32_t ObjectComplete() {
    auto object = std::make_unique<SpsObject>(FsHandleOf(f), ctx.objectMemento);
    const bool undecodable = ctx.mementoUndecodable != 0;
    const int32_t loaded = undecodable ? status::kEntryAbsent : object->LoadFromMemento(ctx.objectMemento, !IsStaged(f));
    if (loaded != status::kOk) {
      if (undecodable || object->ItemType.empty() || IsKnownType(object->ItemType)) return Undecodable();
      // Another type is no object of this restore: it and its parts are
      // passed over without a word.
      ctx.contentDropped = 1;
      return status::kOk;
    }

    // The backup's and the target's SharePoint versions, once per resource
    // while they agree.
    if (v && !v->versionCompared) {
      uint8_t build6029 = 0;
      const wview target = ProbeTargetVersion(Client(), &build6029);
      const wstr source = object->sps_SourceVersion;
      if (!source.empty() && !text::EqualsI(source, target)) {
        object.reset();
        DropMemento(&ctx);
        ctx.contentDropped = 1;
        const wstr message =
            u"SharePoint Server " + wstr(VersionLabel(source)) + u" to SharePoint Server " + wstr(VersionLabel(target));
        return Fail(f, &ctx, uint32_t(kVersionMismatch), kActionFailObject, kVersionMismatchMessage, message);
      }
      v->versionCompared = 1;
    }

    // Without a client to the target nothing can be restored.
    if (!Client()) {
      object.reset();
      DropMemento(&ctx);
      ctx.failed = 1;
      return status::kBadParameter;
    }
    const wstr& type = object->ItemType;
    if (text::EqualsI(type, u"Item")) return WriteItemObject(f, &ctx, object);
    int32_t st;
    if (text::EqualsI(type, u"List"))
      st = RestoreList(f, &ctx, object.get());
    else if (text::EqualsI(type, u"Site"))
      st = WriteSiteObject(f, &ctx, object.get());
    else
      st = WriteWebObject(f, &ctx, object.get());
    object.reset();
    DropMemento(&ctx);
    ctx.partIndex += 1;
    return st;
  }

  // ---- content ------------------------------------------------------------------------------
  int32_t ContentData(const uint8_t* data, uint32_t count) {
    const bool skipPage = ctx.pageHandled && (Is2013() || ctx.webTemplate == kWebTemplateNoPages);
    const bool noStream = IsWikiTemplate(ctx.listTemplate) && ctx.hasStream == 0;
    // Content nobody waits for is consumed to the part's end, so that none
    // of it is taken for the metadata.
    if (ctx.contentDropped || skipPage || noStream) {
      if (Consume(count)) EndOfContent();
      return status::kOk;
    }
    ODBCClient* c = Client();
    uint32_t length = count;
    const int32_t st = c ? c->TransferBlobData(data, &length) : status::kBadParameter;
    if (st != status::kOk) return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
    if (Consume(count)) EndOfContent();
    return status::kOk;
  }

  // ---- metadata -----------------------------------------------------------------------------
  int32_t MetaData(const uint8_t* data, uint32_t count) {
    const wstr parent = TextOf(ctx.parentPath);
    const bool applied = parent.find(u"/_t") == wstr::npos && parent.find(u"/_w") == wstr::npos;
    const bool skipPage = ctx.pageHandled && (Is2013() || ctx.webTemplate == kWebTemplateNoPages);
    const bool itemOnlyWiki = ctx.itemOnly && !ctx.isAttachment && IsWikiTemplate(ctx.listTemplate) &&
                              !ctx.hasMultipleAttachments;
    if (ctx.contentDropped || skipPage || itemOnlyWiki) {
      if (Consume(count)) ctx.partIndex += 1;
      return status::kOk;
    }
    ODBCClient* c = Client();
    if (!c) return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
    if (v && v->metadataDropped) {
      // The streamed document wrote its metainfo itself: its statement moves
      // on once for the part, whatever the number of buffers, which runs it;
      // it is then freed, not left for the next stream's to take its place.
      if (ctx.firstBuffer) {
        if (c->blobStream && c->blobStream->statement)
          c->EndBlobStream();
        else
          c->NextParamData();  // says that no statement waits
      }
      ctx.firstBuffer = 0;
      if (Consume(count)) ctx.partIndex += 1;
      return status::kOk;
    }
    if (ctx.firstBuffer) {
      // The part's size as its header announced it, before any of it counted.
      if (ctx.remaining != ctx.metaInfoSize) {
        QD_Zprintf_2(kSource, 0, "The metainfo of %s is %llu bytes long, %u were announced.",
                     U8(TextOf(ctx.leafName)).c_str(), static_cast<unsigned long long>(ctx.remaining),
                     ctx.metaInfoSize);
        return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
      }
      if ((IsRendition() && RestoreMode() == sqlclient::kItemPresent) || ctx.contentSize > kSeparateMetaInfoBytes ||
          Is2010() || Is2013()) {
        if (c->BeginBlobWrite(f, 1) != status::kOk)
          return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
      }
      c->NextParamData();
      ctx.firstBuffer = 0;
      ctx.remaining = ctx.metaInfoSize;
    }
    uint32_t length = count;
    if (c->TransferBlobData(data, &length) != status::kOk)
      return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
    if (ctx.metaCopy) AppendMetaCopy(ctx, data, count);
    if (!Consume(count)) return status::kOk;
    c->EndBlobStream();
    ctx.contentPending = 0;
    return AfterMetaData(*c, applied);
  }

  // The steps after the metadata; each "stop" moves on to the next part.
  int32_t AfterMetaData(ODBCClient& c, bool applied) {
    if (!applied) return Stop();
    if (c.DirtyDependents(f) != status::kOk) return Stop();
    if (ctx.itemOnly && (ctx.isAttachment || IsWikiTemplate(ctx.listTemplate))) return Stop();
    const bool staged = IsStaged(f);
    const wstr siteId = TextOf(ctx.siteId), listId = TextOf(ctx.listId);
    const wstr folder = TextOf(ctx.parentPath), leaf = TextOf(ctx.leafName);

    if (staged && ctx.buildDependencySetLength > 0)
      c.UpdateDocBuildDependencySet(siteId, folder, leaf, ctx.level, ctx.buildDependencySet,
                                    int32_t(ctx.buildDependencySetLength));

    int32_t kept = status::kOk;
    if (MetaInfoFlagOf(f->dblk)) {
      kept = c.AddOrUpdateDocumentItem(f);
    } else if (!ctx.hasMultipleAttachments) {
      kept = c.AddOrUpdateListItem(f);
      // -100: the item is there already, written again as an update below.
      if (kept != status::kOk && kept != status::kSqlDuplicateKey)
        return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
      if (kept == status::kOk && staged && c.checkedOut && c.checkedOutByte) {
        if (c.RestoreVersionLevel(f) == status::kOk) c.UpdateListItemCount(f, siteId, listId);
      }
    }

    if (c.deleteVersion != 0xFFFFFFFF) {
      const int32_t version = int32_t(c.deleteVersion);
      if (c.listItemMode) {
        int32_t id = 0;
        c.GetItemIdByGuid(ctx.strings ? ctx.strings->ItemGuid() : wstr(), listId, id);
        c.DeleteItemVersion(siteId, listId, id, version, int32_t(ctx.userId));
      } else {
        c.DeleteDocumentVersion(f, siteId, folder, leaf, version);
      }
    }

    if (kept == status::kSqlDuplicateKey) {
      c.itemRestoreState = sqlclient::kItemPresent;
      const int32_t again = c.AddOrUpdateListItem(f);
      if (again == status::kSqlDuplicateKey)
        return FS_SetLastError(FsHandleOf(f), kListItemRetryFailed, kActionWarn, kListItemRetryMessage,
                               (folder + u"\\" + leaf).c_str());
      if (again != status::kOk) return FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
      c.UpdateListItemCount(f, siteId, listId);
    }

    if (!staged) return Stop();
    if (!IsRendition()) SetItemSecurityRecord(f, &ctx, 1, ctx.keptObject, leaf);

    if (!SecurityRestoreOn(f) || IsRedirected(f) || MetaInfoFlagOf(f->dblk) || !v || !v->pendingPermission ||
        IsRendition() || ctx.hasMultipleAttachments)
      return Stop();
    int32_t itemId = 0;
    c.GetItemIdOfDocument(folder, leaf, itemId);
    if (itemId <= 0) itemId = int32_t(ctx.itemId) - 1;
    if (itemId == -1) return Stop();
    if (SendPendingItemPermission(f, itemId) != status::kOk)
      return Fail(f, &ctx, uint32_t(kItemSecurityFailed), kActionFailObject, kItemSecurityMessage,
                  u"List item " + leaf);
    return Stop();
  }

  // ---- one call -----------------------------------------------------------------------------
  int32_t Write(uint8_t* buffer, uint32_t* size, uint32_t* want, const STREAM_INFO* header) {
    const bool headerCall = header && (header->id == kStreamPartData || header->id == kStreamStandardData);
    const bool nameCall = !headerCall && ctx.wantName;
    const ItemStreamStep step = CutItemStream(ctx, buffer, size, want, header, MetaInfoFlagOf(f->dblk));
    if (step.status != status::kOk) {
      // A malformed stream ends the object; what it began is taken back.
      if (ctx.contentPending) FailDocument(f, &ctx, MessageFolder(f, &ctx), MessageLeaf(f, &ctx));
      ctx.failed = 1;
      return step.status;
    }
    if (!step.hasData) {
      const bool contentBegins = (headerCall && header->id == kStreamStandardData) ||
                                 (nameCall && !ctx.wantName && ctx.partIndex == kPartContent);
      if (contentBegins) return ContentBegins(ctx.partRemaining);
      // An empty MetaData part (a document without metainfo) brings no data
      // call: its end is here, or the content's statement would never be
      // finished and the list item never written.
      if (nameCall && !ctx.wantName && ctx.partIndex == kPartMetaData && ctx.partRemaining == 0) {
        static const uint8_t kNoBytes = 0;
        return MetaData(&kNoBytes, 0);
      }
      return status::kOk;
    }
    switch (ctx.partIndex) {
      case kPartContent: return ContentData(step.data, step.count);
      case kPartMetaData: return MetaData(step.data, step.count);
      default: return MementoData(step.data, step.count);
    }
  }
};

}  // namespace
}  // namespace itemfs

using namespace itemfs;

int32_t SPSV2B_WriteObj(_FILE_HAND_STRUCT* f, uint8_t* buffer, uint32_t* size, uint32_t* want, STREAM_INFO* header) {
  if (!size || !want) return status::kBadParameter;
  *want = 1;
  RestoreObjectContext* ctx = ContextOf(f);
  if (!ctx || !f->hand) return status::kBadParameter;
  if (ctx->failed) return status::kNoMoreData;
  if (!f->dblk || f->dblk->blkType == kBlkVolume) return status::kOk;
  try {
    Writer w{f, *ctx, V2BContextOf(f->hand)};
    return w.Write(buffer, size, want, header);
  } catch (const std::exception&) {
    ctx->failed = 1;
    return status::kOutOfMemory;
  }
}
