// SPS2GRB attach and detach (grb_attach.h).
#include "browse/grb_attach.h"
#include "browse/grb_handle.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "browse/browse_tree.h"
#include "browse/event_receivers.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "image/open_table.h"
#include "image/spspdi_mapping.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"

namespace browse {

namespace {

using image::FileOps;
using image::GuidIndexKind;
using itemfs::V2BContext;

constexpr const char* kSource = "grb_attach";
constexpr const wchar* kTableInfoFile = u"sps_table_info.txt";
constexpr uint32_t kIpcBrowse = 2;

testing::OpenObserver g_observer = nullptr;
// Read when attach makes the enumeration texts; while set, the first of them counts as failed.
bool g_failTexts = false;
void* g_observerArg = nullptr;

constexpr int32_t kAttachFailed = status::kNoPrivateRecord;  // 0xE0008488

bool BrowseOperation(const FSYS_HAND_STRUCT* hand) { return hand->ipc && hand->ipc->kind == kIpcBrowse; }
uint32_t VirtAppWord2(const FSYS_HAND_STRUCT* hand) { return hand->cfg ? hand->cfg->virtAppWord2 : 0; }

// The nineteen cursors attach makes, in the context's order.
image::FileOps* V2BContext::*const kCursors[] = {
    &V2BContext::documentsReader,     &V2BContext::listsReader,        &V2BContext::docStreamsReader,
    &V2BContext::userDataReader,      &V2BContext::versionsReader,     &V2BContext::webPartsReader,
    &V2BContext::sitesReader,         &V2BContext::websReader,         &V2BContext::userInfoReader,
    &V2BContext::navNodesReader,      &V2BContext::junctionsReader,    &V2BContext::featuresReader,
    &V2BContext::systemOffsetsReader, &V2BContext::siteDeletionReader, &V2BContext::allListsPlusReader,
    &V2BContext::nameValuePairReader, &V2BContext::lookupRelationshipsReader, &V2BContext::docsToStreamsReader,
    &V2BContext::eventReceiversReader,
};
// Attach creates and detach deletes these cursors by walking this table, so a cursor pointer left
// out of it would be neither made nor released here. The assertion catches a change in the table's
// length.
static_assert(std::size(kCursors) == 19);

// Taking the pointer by reference clears the context's field as well. A second release, for
// instance by detach after attach has already dropped the cursor, then deletes null and does
// nothing.
void ReleaseCursor(image::FileOps*& ops) {
  delete ops;
  ops = nullptr;
}

// Opens the tables of one attach on the context's cursors.
class TableOpening {
 public:
  TableOpening(FSYS_HAND_STRUCT* hand, V2BContext* ctx, memento* record) : hand_(hand), ctx_(ctx), record_(record) {}

  // The 2003 flag is passed per table and not per schema: OpenNewer also gives 1 for some of its
  // tables, such as SiteDeletion and NavNodes.
  int32_t Open(image::FileOps* ops, wview table, uint32_t sps2003) {
    if (!ops) return status::kImagePageFailure;
    return OpenImageTable(ctx_, record_, *ops, table, sps2003);
  }
  // The image's own catalogue, passed to every later opening.
  void OpenCatalogue() {
    // This has to run before the other openings, because OpenImageTable hands the context's
    // catalogue to each of them. Without a system offsets cursor, or when the opening yields no
    // catalogue, they go ahead with whatever the context holds, null in the second case. The
    // context owns the catalogue from here on and detach deletes it.
    image::FileOps* ops = ctx_->systemOffsetsReader;
    if (!ops) return;
    std::unique_ptr<image::ImageCatalog> catalog;
    image::OpenTableArgs a;
    a.catalogMemento = record_;
    a.tableName = image::kCatalogTableName;
    a.keyFirst = &ctx_->keyFirst;
    a.catalogOut = &catalog;
    const int32_t st = image::OpenTable(*ops, a);
    Observe(image::kCatalogTableName, st);
    ctx_->catalog = catalog.release();
  }

  // The 2003 schema. Answers the opening's status; *stop when attach ends
  // at once (the image has no documents table).
  int32_t Open2003(bool* stop) {
    if (Open(ctx_->documentsReader, u"Docs", 1) != status::kOk) return DocumentsFailed(stop);
    // An image without user data still attaches. The flag records the lack, and no further table
    // is opened, not even for a restore.
    if (Open(ctx_->userDataReader, u"UserData", 1) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "UserData table failed");
      ctx_->userDataMissing = 1;
      return status::kOk;
    }
    int32_t st = Open(ctx_->listsReader, u"Lists", 1);
    if (st == status::kOk) st = ctx_->listsReader->BuildGuidIndex(u"tp_ID", int(GuidIndexKind::Lists));
    if (st == status::kOk) {
      // Versions and webs are optional: a failed opening is passed over, and the web indexes are
      // built only on an opened table.
      if (Open(ctx_->versionsReader, u"DocVersions", 1) != status::kOk)
        QD_Zprintf_2(kSource, 0, "DocVersions is empty");
      if (Open(ctx_->websReader, u"Webs", 1) == status::kOk) {
        ctx_->websReader->LoadRootWebList();
        ctx_->websReader->BuildGuidIndex(u"Id", int(GuidIndexKind::Webs));
      }
      st = status::kOk;
    }
    // Browsing needs no more than the tables above. Of those that a restore adds, web parts may be
    // absent, while a failure of Sites, UserInfo or NavNodes becomes the answer.
    if (!(hand_->flags & kAttachRestore)) return st;
    if (Open(ctx_->webPartsReader, u"WebParts", 1) == status::kOk) ctx_->webPartsReader->LoadWebPartIndex();
    st = Open(ctx_->sitesReader, u"Sites", 1);
    if (st != status::kOk) return st;
    ctx_->sitesReader->BuildGuidIndex(u"Id", int(GuidIndexKind::Sites));
    st = Open(ctx_->userInfoReader, u"UserInfo", 1);
    if (st != status::kOk) return st;
    return Open(ctx_->navNodesReader, u"NavNodes", 1);
  }

  // The 2007, 2010 and 2013 schemas.
  int32_t OpenNewer(bool* stop) {
    image::FileOps* docs = ctx_->documentsReader;
    if (Open(docs, u"AllDocs", 0) != status::kOk) return DocumentsFailed(stop);
    // The documents table comes first because its layout client tells the schema, and the table
    // names below depend on that. A 2013 image, for example, gives the target version "15", makes
    // newer true and so selects "AllWebParts" and, for a restore, "DocStreams". A target version
    // already in the context is kept.
    const sqlclient::LayoutClient* client = image::TableClient(*docs);
    ctx_->isSps2010 = client ? client->isSps2010 : 0;
    ctx_->isSps2013 = client ? client->isSps2013 : 0;
    if (!ctx_->targetVersion) ctx_->targetVersion = new wstr(MajorVersionText(client));
    const bool newer = ctx_->isSps2010 || ctx_->isSps2013;

    int32_t st = status::kOk;
    // Missing user data is no failure, but lists, versions and, further down, webs are then
    // skipped as well. With user data present, the lists table and its GUID index are required,
    // while versions may be absent.
    if (Open(ctx_->userDataReader, u"AllUserData", 0) != status::kOk) {
      ctx_->userDataMissing = 1;
    } else {
      st = Open(ctx_->listsReader, u"AllLists", 0);
      if (st == status::kOk) st = ctx_->listsReader->BuildGuidIndex(u"tp_ID", int(GuidIndexKind::Lists));
      if (Open(ctx_->versionsReader, u"AllDocVersions", 0) != status::kOk)
        QD_Zprintf_2(kSource, 0, "AllDocVersions is empty");
      if (st != status::kOk) return st;
    }
    // From here to NameValuePair the tables are optional. An index is loaded only after its table
    // has opened, and the results of both steps leave the attach status alone.
    if (Open(ctx_->webPartsReader, newer ? u"AllWebParts" : u"WebParts", 0) == status::kOk)
      ctx_->webPartsReader->LoadWebPartIndex();
    if (newer) {
      if (Open(ctx_->siteDeletionReader, u"SiteDeletion", 1) == status::kOk) ctx_->siteDeletionReader->LoadSiteDeletion();
      if (Open(ctx_->allListsPlusReader, u"AllListsPlus", 1) == status::kOk) ctx_->allListsPlusReader->LoadAllListsPlus();
      if (Open(ctx_->lookupRelationshipsReader, u"AllLookupRelationships", 1) == status::kOk)
        ctx_->lookupRelationshipsReader->LoadLookupRelationships();
      if (Open(ctx_->eventReceiversReader, u"EventReceivers", 1) == status::kOk)
        ctx_->eventReceiversReader->LoadEventReceiverIndex();
    }
    if (Open(ctx_->nameValuePairReader, u"NameValuePair", 1) == status::kOk)
      ctx_->nameValuePairReader->LoadNameValuePair();
    st = status::kOk;
    if (!ctx_->userDataMissing) {
      // The table goes by one of two names, so the second is tried when the first does not open,
      // and the last status counts. Sites and AllSites are handled the same way below.
      st = Open(ctx_->websReader, u"Webs", 0);
      if (st != status::kOk) st = Open(ctx_->websReader, u"AllWebs", 0);
      if (st != status::kOk) return st;
      ctx_->websReader->LoadRootWebList();
      ctx_->websReader->BuildGuidIndex(u"Id", int(GuidIndexKind::Webs));
    }
    if (!(hand_->flags & kAttachRestore)) return status::kOk;
    const bool is2013 = ctx_->isSps2013 != 0;
    // The streams table itself may be absent, but once it is open a failed index build ends the
    // attach. The document key column is DocId in the 2013 schema and Id in the others.
    if (Open(ctx_->docStreamsReader, is2013 ? u"DocStreams" : u"AllDocStreams", 0) == status::kOk) {
      st = ctx_->docStreamsReader->BuildGuidIndex(is2013 ? u"DocId" : u"Id", int(GuidIndexKind::Documents));
      if (st != status::kOk) return st;
    }
    if (is2013) {
      // Only a missing table is forgiven. After another kind of failure the load is still tried,
      // and its status decides. The missing flag can be trusted to mean this table because
      // OpenImageTable clears it before each opening.
      if (Open(ctx_->docsToStreamsReader, u"DocsToStreams", 0) != status::kOk && ctx_->tableMissing) {
        st = status::kOk;
      } else {
        st = ctx_->docsToStreamsReader->LoadDocsToStreams();
        if (st != status::kOk) return st;
      }
    }
    // The tables below belong to an image with user data; without it the attach ends here with the
    // status reached so far.
    if (ctx_->userDataMissing) return st;
    if (Open(ctx_->junctionsReader, u"AllUserDataJunctions", 0) != status::kOk)
      QD_Zprintf_2(kSource, 0, "DocUserDataJunctions is empty");
    st = Open(ctx_->sitesReader, u"Sites", 0);
    if (st != status::kOk) st = Open(ctx_->sitesReader, u"AllSites", 0);
    if (st != status::kOk) return st;
    ctx_->sitesReader->BuildGuidIndex(u"Id", int(GuidIndexKind::Sites));
    st = Open(ctx_->userInfoReader, u"UserInfo", 0);
    if (st != status::kOk) return st;
    st = Open(ctx_->navNodesReader, u"NavNodes", 1);
    if (st != status::kOk) return st;
    // Features is optional too. Its cursor is released on failure, so its absence shows as a null
    // pointer and not as a cursor without a table.
    if (Open(ctx_->featuresReader, u"Features", 0) != status::kOk) ReleaseCursor(ctx_->featuresReader);
    return status::kOk;
  }

  bool documentsOpened() const { return ctx_->documentsReader && ctx_->documentsReader->Reader(); }

 private:
  // Tells an empty image from a broken one. A missing documents table sets imageEmpty and stop,
  // and Attach then returns success at once with the context still on the handle. Another failure
  // drops the documents cursor and fails the attach.
  int32_t DocumentsFailed(bool* stop) {
    if (ctx_->tableMissing) {
      ctx_->imageEmpty = 1;
      *stop = true;
      return status::kOk;
    }
    ReleaseCursor(ctx_->documentsReader);
    return kAttachFailed;
  }
  // The image's major version, as the item restore names a target's: "15",
  // "14", "6" for the 2003 schema, else "12".
  static const wchar* MajorVersionText(const sqlclient::LayoutClient* c) {
    // The flags are tested from the newest schema down, so 2013 wins if more than one is set. A
    // null client gives "12".
    if (c && c->isSps2013) return u"15";
    if (c && c->isSps2010) return u"14";
    if (c && c->isSps2003) return u"6";
    return u"12";
  }
  void Observe(wview table, int32_t st) {
    if (g_observer) g_observer(g_observerArg, table, st);
  }

  FSYS_HAND_STRUCT* hand_;
  V2BContext* ctx_;
  memento* record_;
};

// The device name from the staging bookkeeping, for a DLE that has none.
int32_t GiveDeviceName(GENERIC_DLE* dle, wview imageDir) {
  wstr name;
  bool found = false;
  // The name is looked up in the image directory's existing bookkeeping. No directory, no entry or
  // a name above kMaxDeviceNameChars fails the attach, while an empty stored name is accepted.
  if (!imageDir.empty()) {
    const wstr dir(imageDir);
    pdiHelper helper(dir.c_str(), 1);
    if (helper.OpenExisting(1) == status::kOk &&
        helper.FindNext(kPdiEntryDeviceName, &name, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0) ==
            status::kOk &&
        name.size() <= kMaxDeviceNameChars)
      found = true;
  }
  if (!found) {
    QD_Zprintf_2(kSource, 0, "grb_attach: could not find name");
    return kAttachFailed;
  }
  // Header and name share one allocation, so one free releases both. A name of 5 characters takes
  // 624 + 6 * 2 = 636 bytes, and calloc's zeros supply the terminator that memcpy leaves out.
  const size_t bytes = sizeof(BrowseDeviceInfo) + (name.size() + 1) * sizeof(wchar);
  auto* block = static_cast<BrowseDeviceInfo*>(std::calloc(1, bytes));
  if (!block) return kAttachFailed;
  block->name = reinterpret_cast<wchar*>(block + 1);
  std::memcpy(block->name, name.data(), name.size() * sizeof(wchar));
  dle->private_record = block;
  dle->private_owned = 1;
  return status::kOk;
}

// Writes a log line and changes nothing, and does so only in modes 5 and 8. A catalog counts as
// shallow when no deep criterion holds, so option 22 or a set bit 0 gives "Deep". Without a job
// record the line also says "Deep", with both numbers 0.
void CatalogingTrace(const FSYS_HAND_STRUCT* hand) {
  const uint32_t mode = VirtAppMode(hand);
  if (mode != kVirtAppMode5 && mode != kVirtAppMode8) return;
  const QD_JOB_RECORD* job = JobRecord(hand);
  const uint32_t option = job ? job->catalogOption : 0;
  const uint32_t bit0 = job ? (job->optionByte & 1u) : 0;
  const bool shallow = job && job->opKind != kJobKindDeepCatalog && bit0 == 0 && option != kCatalogOptionDeep1 &&
                       option != kCatalogOptionDeep2;
  QD_Zprintf_2(kSource, 0, shallow ? "Virt-App VESK - Shallow Cataloging %u %u" : "Virt-App VESK - Deep Cataloging %u %u",
               unsigned(option), unsigned(bit0));
}

// Detach copes with a half-built handle because it tests or safely deletes each pointer, so this
// can be called from any stage of Attach once the context is on the handle. The specific cause is
// replaced by kAttachFailed.
int32_t Fail(FSYS_HAND_STRUCT* hand) {
  QD_Zprintf_2(kSource, 0, "Initialization failed");
  SPSV2GRB_DetachDLE(hand, nullptr, nullptr);
  return kAttachFailed;
}

int32_t Attach(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle) {
  V2BContext* ctx = itemfs::NewV2BContext();
  if (!ctx) return kAttachFailed;
  // The context goes onto the handle before anything else is made, since detach finds what it has
  // to release through the handle.
  hand->fsContext = ctx;
  // The size is in bytes and includes the terminator: "/" is 2 characters of 2 bytes, hence 4.
  int32_t st = FS_SavePath(hand, u"/", 4, 0);
  void* block = std::calloc(1, itemfs::kObjectBlockBytes);
  if (block) {
    auto* file = static_cast<_FILE_HAND_STRUCT*>(block);
    file->objContext = itemfs::ContextOfBlock(block);
    hand->spareBlock = block;
    hand->spareInUse = 0;
  }
  ctx->catalogText = new (std::nothrow) std::string();
  static ImageLookups lookups;  // holds nothing: one for every handle
  ctx->lookups = &lookups;
  // The three results are tested together, after everything made so far has been stored where
  // detach can reach it.
  if (st != status::kOk || !block || !ctx->catalogText) return Fail(hand);

  // With neither flag set, the handle gets its context and object block but no texts, page files
  // or cursors.
  if (!(hand->flags & (kAttachOpenExisting | kAttachRestore))) return status::kOk;
  ctx->enumerationEnded = 0;
  ctx->imageEmpty = 0;
  ctx->tableMissing = 0;
  const bool sps2003 = itemfs::DleOsVersion(dle) == kVersion2003;

  for (wstr* V2BContext::*text : itemfs::kEnumerationTexts) {
    wstr*& t = ctx->*text;
    t = g_failTexts ? nullptr : new (std::nothrow) wstr();
    if (!t) {
      // The context and the object block stay on the handle: the clean-up
      // of detach releases them (and the texts made).
      QD_Zprintf_2(kSource, 0, "Initialization failed");
      SPSV2GRB_DetachDLE(hand, nullptr, nullptr);
      return status::kOutOfMemory;
    }
  }

  // The cursors share this one page file set, so it is made before them, and detach closes it
  // after they are gone.
  ctx->pageFiles = new image::PageFileSet();
  ctx->pageFiles->owner = hand;
  ctx->pageFiles->highest_file_id = 0;
  ctx->pageFiles->set_count = 1;
  for (image::FileOps* V2BContext::*cursor : kCursors) ctx->*cursor = new FileOps(hand, ctx->pageFiles);

  // Hand-off to the worker queue while the image is still being staged.
  const wview imageDir = ImageDirectoryOf(dle);
  const wstr imageDirText(imageDir);
  ctx->handOffPending = 0;
  ctx->handOffMode = 0;
  const QD_JOB_RECORD* job = JobRecord(hand);
  // The hand-off needs a restore attach of a browse job with an image directory, outside the
  // virtual-application modes. Pending stays 1 when there is no queue or it refuses the image; the
  // tables are then opened here as usual, and detach still reports the staging state. An accepted
  // image sets the mode to 1, and no table is opened.
  if ((hand->flags & kAttachRestore) && !imageDir.empty() && CMS_GetProd() == 0 && VirtAppMode(hand) == 0 &&
      BrowseOperation(hand) && job && job->opKind == kJobKindBrowse) {
    ctx->handOffPending = 1;
    if (FsWorkerQueueManager* queue = FsWorkerQueueManager::GetInstance()) {
      // The job name sits in a fixed array, so its length is bounded by the array in case no
      // terminator is found.
      const wstr jobName(job->jobName, text::LengthBounded(job->jobName, std::size(job->jobName)));
      if (queue->QueueImage(imageDirText.c_str(), jobName.c_str(), 0) == status::kOk) {
        ctx->handOffPending = 0;
        ctx->handOffMode = 1;
      }
    }
  }

  // Nothing names an image here, neither a directory nor a browse operation. The attach succeeds
  // without opened tables, and the documents cursor is released.
  if (imageDir.empty() && !BrowseOperation(hand)) {
    QD_Zprintf_2(kSource, 0, "memnto failed to open.");
    ReleaseCursor(ctx->documentsReader);
    return status::kOk;
  }

  // The table-offset record: the operation object's catalog memento, or the
  // image's "sps_table_info.txt".
  memento* record = nullptr;
  std::unique_ptr<memento> own;
  // The operation's memento is used only if it holds the index-table entry. The text read is not
  // needed: its presence shows that this memento describes a staged database.
  if (BrowseOperation(hand) && hand->ipc->record) {
    wstr indexTable;
    if (hand->ipc->record->FindNext(kCatalogIndexTableEntry, &indexTable, uint64_t{0},
                                    static_cast<uint64_t*>(nullptr), 0) == status::kOk)
      record = hand->ipc->record;
  }
  if (!record && !imageDir.empty()) {
    // A memento made here belongs to own, while record merely points at whichever one was chosen.
    // This keeps the operation object's memento from being deleted with it.
    own.reset(new (std::nothrow) memento(imageDirText.c_str()));
    if (own && own->OpenRead(kTableInfoFile, 0) == status::kOk) record = own.get();
  }

  st = status::kOk;
  bool documentsOpened = false;
  // A missing record is a failure only when tables are to be opened now; after a hand-off none is
  // needed.
  if (!record && !ctx->handOffMode) st = kAttachFailed;
  if (st == status::kOk && !ctx->handOffMode) {
    TableOpening opening(hand, ctx, record);
    opening.OpenCatalogue();
    bool stop = false;
    st = sps2003 ? opening.Open2003(&stop) : opening.OpenNewer(&stop);
    if (stop) return status::kOk;  // no documents table: an empty image
    documentsOpened = opening.documentsOpened();
  }
  own.reset();  // the record of the operation object stays its own

  // OpenNewer sets the 2013 flag after AllDocs has opened, so this covers failures of the later
  // tables and not of the documents table itself.
  if (st != status::kOk && ctx->isSps2013 && (VirtAppMode(hand) != 0 || VirtAppWord2(hand) != 0)) {
    QD_Zprintf_2(kSource, 0, "forcing SUCCESS for Virt-App VESK");
    st = status::kOk;
    // The tables that did not open stay without a reader: the image is
    // offered as an empty one, so no later operation reads through them.
    ctx->imageEmpty = 1;
  }
  // A DLE that already has a private record keeps it. Otherwise a name that cannot be found turns
  // a successful opening into a failed attach.
  if (st == status::kOk && !dle->private_record) st = GiveDeviceName(dle, imageDir);
  if (st == status::kOk) CatalogingTrace(hand);
  // Without a reader the documents cursor is dropped, so a null pointer shows that no documents
  // can be read. After a hand-off it is kept, as no opening has been tried yet.
  if (!documentsOpened && !ctx->handOffMode) ReleaseCursor(ctx->documentsReader);
  if (st != status::kOk) return Fail(hand);
  return status::kOk;
}

}  // namespace

wview DeviceName(const GENERIC_DLE* dle) {
  // A null DLE, record or name gives the empty view. The view points into the DLE's own block and
  // is valid only as long as that block is.
  const auto* info = dle ? static_cast<const BrowseDeviceInfo*>(dle->private_record) : nullptr;
  if (!info || !info->name) return wview();
  return wview(info->name, text::LengthBounded(info->name, kMaxDeviceNameChars));
}

int32_t OpenImageTable(V2BContext* ctx, memento* record, image::FileOps& ops, wview table, uint32_t sps2003) {
  // The flag tells of this opening alone.
  ctx->tableMissing = 0;
  image::OpenTableArgs a;
  a.catalogMemento = record;
  a.tableName = table;
  a.sps2003 = sps2003;
  a.keyFirst = &ctx->keyFirst;
  // Null while the catalogue itself has not been opened.
  a.catalog = ctx->catalog;
  a.tableMissing = &ctx->tableMissing;
  const int32_t st = image::OpenTable(ops, a);
  if (g_observer) g_observer(g_observerArg, table, st);
  return st;
}

namespace testing {
void FailTextAllocation(bool fail) { g_failTexts = fail; }
void SetOpenObserver(OpenObserver observer, void* arg) {
  g_observer = observer;
  g_observerArg = arg;
}
}  // namespace testing

}  // namespace browse

using namespace browse;

extern "C" int32_t grb_attach(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const char16_t*, const char16_t*) {
  if (!hand || !dle) return status::kNoPrivateRecord;
  // No exception may leave this C entry point. What Attach had already hung on the handle is
  // released by Fail.
  try {
    return Attach(hand, dle);
  } catch (...) {
    // Out of memory while making the cursors or the page files.
    return Fail(hand);
  }
}

// Undoes a whole or a partial attach, and a second call finds no context and returns. The order
// matters: readers go before what they read through, the tree is saved before it is deleted, and
// the context goes last because the steps before it use its fields.
extern "C" int32_t SPSV2GRB_DetachDLE(FSYS_HAND_STRUCT* hand, void*, void**) {
  if (!hand) return status::kOk;
  FS_FreeOSPathOrNameQueueInHand(hand);
  if (hand->spareBlock) {
    // The object context is reached through the block, so it is released before the block is
    // freed.
    itemfs::ReleaseObjectContext(itemfs::ContextOfBlock(hand->spareBlock));
    std::free(hand->spareBlock);
    hand->spareBlock = nullptr;
    hand->spareInUse = 0;
  }
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx) return status::kOk;
  delete ctx->seekIndex;
  ctx->seekIndex = nullptr;
  delete ctx->catalog;  // reads through the system offsets cursor
  ctx->catalog = nullptr;
  for (image::FileOps* V2BContext::*cursor : kCursors) ReleaseCursor(ctx->*cursor);
  for (image::FileOps*& ops : ctx->securityReaders) ReleaseCursor(ops);
  const wview imageDir = ImageDirectoryOf(hand->dle);
  if (ctx->dirCache) {
    // Only a tree marked complete is saved, so an enumeration that stopped early does not leave a
    // partial tree for later use.
    if (ctx->dirCacheComplete) GrbSaveDirCache(ctx->dirCache, imageDir);
    delete ctx->dirCache;
    ctx->dirCache = nullptr;
  }
  delete ctx->itemTree;
  ctx->itemTree = nullptr;
  for (wstr* V2BContext::*text : itemfs::kEnumerationTexts) {
    delete (ctx->*text);
    ctx->*text = nullptr;
  }
  if (ctx->pageFiles) {
    ctx->pageFiles->Close();
    delete ctx->pageFiles;
    ctx->pageFiles = nullptr;
  }
  for (memento** record : {&ctx->tableOffsetRecord, &ctx->profileOffsetRecord}) {
    // A record may be the operation object's own memento, which is not this context's to delete.
    // The pointer is cleared in either case.
    if (!hand->ipc || *record != hand->ipc->record) delete *record;
    *record = nullptr;
  }
  delete ctx->catalogText;
  ctx->catalogText = nullptr;
  delete ctx->targetVersion;
  ctx->targetVersion = nullptr;
  // Only an attach that tried the hand-off reports a state: 3 when objects were found, otherwise 0
  // together with a general failure.
  if (!imageDir.empty() && (ctx->handOffPending || ctx->handOffMode)) {
    const wstr dir(imageDir);
    if (ctx->objectsFound) FS_SetPdiState(dir.c_str(), kPdiStateObjectsFound, 0);
    else FS_SetPdiState(dir.c_str(), kPdiStateNothing, status::kGeneralFailure);
  }
  hand->fsContext = nullptr;
  itemfs::ReleaseV2BContext(ctx);
  return status::kOk;
}
