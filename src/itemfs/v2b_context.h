#pragma once
// V2BContext: the context block of an item-restore (SPSV2B) or browse
// (SPS2GRB) handle, one block type for both file systems. It is one zeroed
// heap block (calloc), kept in the handle's fsContext from attach to detach
// and released with free; zero-filled memory is an empty context (pointers
// null, flags 0), so the block holds plain data only.
//
// The browse's fields come first: the directory tree (shared with the item
// restore), the staged tables' cursors (each null when its table was not
// opened; the 2010 and 2013 tables only on such an image), the image's
// version flags (at most one set), the enumeration's state and the lookups
// over those cursors. The item restore's
// fields follow them, in their order of use from attach to detach.
//
// Ownership: every pointer of the item restore's part is owned by the block
// (null: absent) and released by ReleaseV2BContext, the one helper that
// frees them; only the browse's lookups are not the block's.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "farm/resource_dle.h"

class SpsRequest;
class memento;
namespace browse {
class GrbItemTree;
}
namespace image {
class FileOps;
class ImageCatalog;
class RowSeekIndex;
struct PageFileSet;
struct RowLocation;
}
namespace records {
struct EventReceiverRecord;
}
namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

class DirCache;
struct SiteCollectionRecord;

// The statement buffer of the long document and list-item statements.
constexpr size_t kStatementChars = 98304;

// A page whose web parts, or an account whose profile, detach applies again.
struct PendingPageRecord {
  wstr pagePath;       // the page path; in a user-profile record the account
  wstr newWebId;
  wstr unused;         // kept as received; detach does not read it
  wstr targetAddress;  // handed to the request library with the page's web parts

  // The write operation's page: its path, the new web id, the web's
  // WebSiteId text and the target site id.
  void Assign(wstr page, wstr webId, wstr webSiteId, wstr siteId) {
    pagePath = std::move(page);
    newWebId = std::move(webId);
    unused = std::move(webSiteId);
    targetAddress = std::move(siteId);
  }
};

// An item's permission request, parked until the item has been added.
struct PendingItemPermission {
  uint32_t unique = 0;
  uint32_t inheritance = 0;
  uint32_t count = 0;
  uint32_t secondCount = 0;
  wstr itemKey;
  wstr secondText;
  wstr itemPath;
  uint32_t blockSize = 0;
  uint8_t* block = nullptr;  // malloc block, freed with the record
  ~PendingItemPermission();
};

using GetSpsReqEntry = SpsRequest* (*)(const wchar* owner);
using DeleteSpsReqEntry = void (*)(SpsRequest* request);
// Two wide texts: in the ListIdCache a list's id in the backup (first) and
// its new id in the target (second).
struct WideStringPair {
  wstr first;
  wstr second;
  WideStringPair() = default;
  WideStringPair(wstr a, wstr b) : first(std::move(a)), second(std::move(b)) {}
  void Assign(wstr a, wstr b) {
    first = std::move(a);
    second = std::move(b);
  }
};
using ListIdPair = WideStringPair;  // old list id, new list id

// Lookups over the browse's table readers that the object writers use.
class BrowseLookups {
 public:
  virtual ~BrowseLookups() = default;
  // For the first list of the web (by its tp_WebId, exactly) titled
  // "Donors", "Assets", "Contacts", "Issues" or "Projects": 3, 1, 4, 6 or
  // 5; 0 when the web has none. `lists` reads Lists or AllLists.
  virtual int32_t GetWebListTemplateCode(image::FileOps* lists, wview webId) = 0;
  // The list's DataSource and EntityId from AllListsPlus; false, outputs
  // untouched, when the list has no entry.
  virtual bool GetExternalListInfo(image::FileOps* listsPlus, wview listId, wstr* dataSource,
                                   uint32_t* entityId) = 0;
  // Appends one record per EventReceivers row of the host with that host
  // type; the records belong to the caller. The answer is informative.
  virtual int32_t PutEventReceivers(image::FileOps* receivers, wview hostId, int32_t hostType,
                                    std::vector<records::EventReceiverRecord>* out) = 0;
};

struct V2BContext {
  // ---- the browse file system (SPS2GRB) ----------------------------------------------
  // Made by attach, released by detach (browse/grb_attach.h). Every cursor
  // is a FileOps over one staged table, null when the table was not opened.
  DirCache* dirCache;                    // the image's tree (browse), or the current web's (restore)
  browse::GrbItemTree* itemTree;         // find next's queue of pending items
  image::PageFileSet* pageFiles;         // the image's database files, shared by every cursor
  image::FileOps* documentsReader;       // AllDocs, or Docs
  image::FileOps* listsReader;           // Lists, or AllLists
  image::FileOps* docStreamsReader;      // DocStreams (2013), or AllDocStreams
  image::FileOps* userDataReader;        // AllUserData, or UserData
  image::FileOps* versionsReader;        // AllDocVersions, or DocVersions
  image::FileOps* webPartsReader;        // WebParts, or AllWebParts
  image::FileOps* sitesReader;           // Sites, or AllSites
  image::FileOps* websReader;            // Webs, or AllWebs
  image::FileOps* userInfoReader;        // UserInfo
  image::FileOps* navNodesReader;        // NavNodes
  image::FileOps* securityReaders[14];   // opened by the object operations when first needed
  image::FileOps* junctionsReader;       // AllUserDataJunctions
  image::FileOps* featuresReader;        // Features
  image::FileOps* systemOffsetsReader;   // sysTablesOffsets: the image's own catalogue
  image::FileOps* siteDeletionReader;    // SiteDeletion (2010 and 2013 only)
  image::FileOps* allListsPlusReader;    // AllListsPlus (2010 and 2013 only)
  image::FileOps* nameValuePairReader;   // NameValuePair
  image::FileOps* lookupRelationshipsReader;  // AllLookupRelationships (2010 and 2013 only)
  image::FileOps* docsToStreamsReader;   // DocsToStreams (2013 only)
  image::FileOps* eventReceiversReader;  // EventReceivers (2010 and 2013 only)
  uint32_t isSps2010;                    // the image is of a SharePoint 2010 database
  uint32_t isSps2013;                    // ... of a SharePoint 2013 database
  uint32_t WantPictureRenditions;        // the current directory has a thumbnail sub-folder
  uint32_t WantThreadReplies;            // the read streams these extra objects
  uint32_t WantFolderDocuments;
  uint32_t StreamOfFolderDocument;
  uint32_t WantListItems;
  uint32_t WantRelatedItems;
  uint32_t WantDocumentStreams;
  uint32_t enumerationEnded;             // 1: find first answers "no more objects"
  uint32_t userDataMissing;              // no user data table: no list items, no versions
  // The table-offset state every table opening shares: the key-first switch
  // of the catalog memento's layouts and the image's own catalogue (made by
  // the "sysTablesOffsets" opening, owned here).
  uint32_t keyFirst;
  image::ImageCatalog* catalog;
  uint16_t MultipleObjectMode;           // extra objects are being streamed
  image::RowSeekIndex* seekIndex;        // made by change directory
  std::string* catalogText;              // the catalog XML of the current entry
  // The enumeration of find first and find next, kept between the calls:
  // the browse's (browse/grb_find.h), whose fields the item restore's
  // listing shares by name.
  uint32_t findFirstChild;               // the next child call is the directory's first
  uint32_t findPhase;                    // 1 while child directories are handed out
  uint32_t queuePhase;                   // 1 while the item tree's entries are handed out
  uint8_t itemsDone;                     // the directory's list items are done; its pages follow
  uint16_t findListTemplate;             // tp_ServerTemplate of the current directory's list
  uint16_t findListMaxRowOrdinal;        // tp_MaxRowOrdinal of that list
  uint32_t findListFlags;                // tp_Flags of that list (0x80: it keeps versions)
  uint32_t findListBaseType;             // tp_BaseType of that list
  // The documents row after which the document scan goes on once the queue
  // is empty; resumePage 0: none.
  uint16_t resumeFileId;
  uint32_t resumePage;
  uint16_t resumeSlot;
  // The further locations of the list's user data rows still to be read,
  // inside the user data index's node (nextListLocation == listLocationsEnd:
  // none left); the index lives as long as the cursor.
  const image::RowLocation* nextListLocation;
  const image::RowLocation* listLocationsEnd;
  // The enumeration's texts (owned): the list id, own row id and site id of
  // the directory, the id, leaf name and web id of the document whose
  // versions are queued, and "ScopeId" of the last document handed out. The
  // browse's attach makes all of them and its detach frees them; the item
  // restore makes the ones it uses when first needed.
  wstr* findListId;
  wstr* findDirId;
  wstr* findSiteId;
  wstr* versionDocId;
  wstr* versionDocName;
  wstr* versionWebId;
  wstr* findScopeId;
  uint32_t rootNameLength;               // characters of the device name
  uint8_t FolderDocumentActive;          // a folder's document is streamed as an extra object
  uint8_t imageEmpty;                    // the documents table is not in the image
  uint8_t tableMissing;                  // set by OpenTable: a table has no index entry
  uint8_t dirCacheComplete;              // the tree holds the whole documents table: it may be saved
  wstr* targetVersion;                   // the image's major version text (newer schemas)
  uint32_t handOffPending;               // the worker queue is being asked to stage the image
  uint32_t handOffMode;                  // the worker queue took the image: no table is open
  uint32_t objectsFound;                 // find next handed out a directory of a 2003 image, or one without a row
  // Opened by the object operations when first needed; owned unless it is
  // the operation object's own memento.
  memento* tableOffsetRecord;
  uint64_t tableOffsetPosition;          // the site-collection XML reader's position in it
  memento* profileOffsetRecord;          // the same for the user-profile XML
  uint64_t profileOffsetPosition;
  BrowseLookups* lookups;                // over the readers above; not owned by the block
  // ---- the item restore file system (SPSV2B) -----------------------------------------
  uint32_t targetStepDone;               // the target attach ran (its first act sets 1)
  SpsRequest* request;                   // from GetSpsReq; released with DeleteSpsReq
  sqlclient::ODBCClient* client;         // the content database: every restore statement
  sqlclient::ODBCClient* secondClient;   // the same database, for the restore writers
  uint32_t targetIs2010;                 // the client's version-14 flag after the last connect
  uint32_t targetIs2013;                 // ... its version-15 flag
  uint32_t listFixupsPending;            // lists restored into 2013: detach runs the list fix-ups
  uint32_t metadataDropped;              // the multi-stream document restore dropped the metadata
  uint32_t userInformationMissing;       // GetUserInformation failed during attach
  uint32_t documentLibraryMode;          // the object goes into a document library by path
  uint32_t listCreated;                  // the list restore created a list
  wstr* workText[3];                     // working texts of the write operation
  wstr* siteCollectionIdText;            // site collection id of document-library restores
  wstr* workTextMore[3];                 // three further working texts of the write operation
  PendingItemPermission* pendingPermission;  // sent and freed once the item exists
  uint32_t webCreated;                   // the site or web restore created the web
  GetSpsReqEntry getSpsReq;              // entries of the request library
  DeleteSpsReqEntry deleteSpsReq;
  void* requestLibrary;                  // the loaded request library (platform::FreeLibrary)
  uint8_t attachFlag;                    // 0 after attach
  uint8_t redirectMode;                  // 1: the redirected target's deepest level is to be made
  wstr* targetDatabaseName;              // redirected restores only
  wstr* targetDatabaseNameCopy;
  wstr* targetSiteCollection;            // server-relative, no scheme, host or trailing '/'
  wstr* targetSite;                      // relative to the site collection
  wstr* targetList;                      // relative to the site
  wstr* listWorkText;                    // the item restore's folder text
  uint8_t siteCollectionMissing;
  uint8_t siteMissing;
  uint8_t listMissing;
  wstr* listWorkText3;                   // the web URL in use
  uint8_t listRestoreFlag;
  wstr* listWorkText2;                   // the list's name in the target
  uint8_t listRedirected;                // set by the list restore, cleared by the rename
  uint8_t folderAppended;
  uint8_t attachmentItem;                // cleared by the open operation
  uint8_t discussionFolder;              // the first discussion item of a redirected list
  // The folder path kept with discussionFolder; owned like the other texts,
  // so the block stays plain data.
  wstr* savedDiscussionFolderPath;
  uint8_t rowOrdinalItem;                // cleared by the open operation
  uint8_t versionCompared;               // the backup's version was compared with the target's
  wstr* siteCollectionWebPartsXml;       // 2013 targets only
  std::vector<wstr>* webPartPagePaths;
  wstr* userProfileXml;
  // The list items of a restored site collection, until its lists exist.
  // The site-collection restore frees the records once it has written them;
  // the release frees the vector and the records still in it.
  std::vector<SiteCollectionRecord*>* siteCollectionRecords;
  wstr* sourceTaxonomyHiddenListId;
  wstr* sourceRootWebId;
  wstr* targetRootWebId;
  std::vector<PendingPageRecord*>* webPartPageRecords;
  std::vector<PendingPageRecord*>* userProfileRecords;
  std::map<wstr, wstr>* webThemes;       // theme metadata by web
  std::vector<ListIdPair*>* listIdCache;
  // The statement buffer (cleared by each long statement) and the last
  // item id generated.
  wchar statement[kStatementChars];
  int32_t lastGeneratedItemId;
  // ---- naming objects of a redirected restore (SPSV2B_ModName) -------------------------
  // The URL is built from the base URL, the target site collection, site and
  // list above and the folder text (listWorkText); folderAppended is the
  // third of the append flags.
  wstr* redirectBaseUrl;                 // the target's base URL (scheme and host)
  uint8_t redirectContainerMode;         // the named object is a container put into the target
  uint8_t redirectToSite;                // ... as a site collection
  uint8_t redirectToWeb;                 // ... as a site
  uint8_t redirectToList;                // ... as a list
  wstr* redirectedUrl;                   // the target URL of the latest object named
  uint8_t redirectNoMatch;               // that object lies outside the redirected source
  uint8_t redirectMatched;               // that object is the redirected object itself
  wstr* redirectLeafOut;                 // not owned; when set, receives that object's leaf name
  uint8_t appendWeb;                     // set by the restore handlers, read by the open
  uint8_t appendList;
  // ---- listing the live database and opening objects (SPSV2B) --------------------------
  // Find next's place between calls. The fields both listings share are the
  // enumeration's above (findPhase, findFirstChild, itemsDone,
  // findListTemplate and the texts findListId, findDirId, findSiteId,
  // versionDocId, versionDocName); these are the item restore's own.
  uint32_t itemCursorPending;            // the directory's list-item cursor is still to be opened
  uint8_t documentsStarted;              // the document cursor stands in the directory's rows
  uint8_t documentMatched;               // a row of the directory matched (a web passes rows over until then)
  uint32_t versionsPending;              // the older versions of the document just handed out follow
  uint32_t oldImageFormat;               // the objects come from an image of the old format
  uint32_t siteIdMissing;                // the current directory's site is not in the cache
  uint8_t clientOption1;                 // copied into each opened object's client
  uint8_t clientOption2;
  // ---- the browse's object open (SPS2GRB), kept for the attachments of later items ------
  // The last folder opened: its display path (owned, freed by the release)
  // and its row (file id, page, slot).
  wstr* openFolderDisplayPath;
  uint16_t openFolderFileId;
  uint32_t openFolderPage;
  uint16_t openFolderSlot;
  // ---- writing objects (SPSV2B_WriteObj) ------------------------------------------------
  uint8_t pageWithoutWebParts;           // a page without web parts was written to a 2013 target
  // ---- the site-collection and web restores (site_restore.h, web_restore.h) -------------
  // Beside them these restores use, under their names above: webCreated (the
  // restore created the site collection or web), listCreated with the
  // client's copy (the current site collection or web is new),
  // pageWithoutWebParts (with listFixupsPending, which detach reads too),
  // the site-collection texts, page paths, themes, page and profile records
  // and the redirect texts targetSiteCollection, targetSite and targetList.
  uint32_t deviceListReported;           // the DLE's device list was reported (once per attach)
  wstr* userProfileAccount;              // the site collection's "<UserProfileAccount>"
  wstr* redirectTargetWeb;               // the folder a redirected site or web was placed in
};
static_assert(std::is_trivially_copyable_v<V2BContext>, "a zeroed block is an empty context");

// The enumeration's texts, as attach makes and detach frees them.
constexpr wstr* V2BContext::*kEnumerationTexts[] = {
    &V2BContext::findListId,   &V2BContext::findDirId,      &V2BContext::findSiteId,  &V2BContext::versionDocId,
    &V2BContext::versionDocName, &V2BContext::versionWebId, &V2BContext::findScopeId,
};

// A zeroed block; null when memory is short.
V2BContext* NewV2BContext();
// Releases every owned pointer of the block (the request object through its
// DeleteSpsReq entry, before the library is freed), then the block. Null is
// harmless.
void ReleaseV2BContext(V2BContext* ctx);

// The context of a handle, null when the handle has none.
inline V2BContext* V2BContextOf(const FSYS_HAND_STRUCT* handle) {
  return handle ? static_cast<V2BContext*>(handle->fsContext) : nullptr;
}

// ---- the engine records that the item restore reads -----------------------------------
// The handle's flag bit: the request library's helper is ended at detach.
constexpr uint32_t kHandleEndsHelper = 0x4;
// The DLE's flag bits that the item restore tests.
constexpr uint32_t kDleFlag20 = 0x20;
constexpr uint32_t kDleFlag40 = 0x40;
// The DLE's OS-id characters.
constexpr char kOsId2003 = '0';   // a content database of the SharePoint 2003 schema
constexpr char kOsIdStaged = 'G'; // a source of the newer schema, staged and browsed
// The restore-target kind of a restore into a named SharePoint location.
constexpr uint32_t kRestoreTargetLocation = 6;

inline bool EndsHelperAtDetach(const FSYS_HAND_STRUCT* h) { return h && (h->flags & kHandleEndsHelper); }
// The DLE's engine type byte: its kind word without the placeholder bit, cut
// to a byte (the values tested are 21 and 36).
inline uint8_t DleTypeByte(const GENERIC_DLE* d) { return d ? uint8_t(d->kind & kDleKindMask) : 0; }
inline uint32_t DleFlags(const GENERIC_DLE* d) { return d ? d->flags1 : 0; }
inline char DleOsId(const GENERIC_DLE* d) { return d ? d->os_id : 0; }
inline char DleOsVersion(const GENERIC_DLE* d) { return d ? d->os_version : 0; }
// Any OS id other than 'G' is read in the SharePoint 2003 forms.
inline bool IsSps2003Source(const GENERIC_DLE* d) { return DleOsId(d) != kOsIdStaged; }

// The job's texts; empty when the handle has no job configuration.
inline wview RequestServerText(const FSYS_HAND_STRUCT* h) {
  return h && h->cfg ? wview(h->cfg->sessionOwner, text::LengthBounded(h->cfg->sessionOwner, 1024)) : wview();
}
inline wview LogonAccount(const FSYS_HAND_STRUCT* h) {
  return h && h->cfg ? wview(h->cfg->logonAccount, text::LengthBounded(h->cfg->logonAccount, 1024)) : wview();
}
// The stored password, enciphered and text-encoded: handed on, never shown.
inline std::string_view StoredPassword(const FSYS_HAND_STRUCT* h) {
  if (!h || !h->cfg) return {};
  const char* p = h->cfg->storedPassword;
  size_t n = 0;
  while (n < sizeof(h->cfg->storedPassword) && p[n]) ++n;
  return std::string_view(p, n);
}
// The job's restore-target record; null when the job names none.
inline const SPS_REDIRECT_INFO* RestoreTarget(const FSYS_HAND_STRUCT* h) {
  return h && h->cfg && h->cfg->spsRecord ? h->cfg->spsRecord->redirect : nullptr;
}
inline bool RestoresToLocation(const FSYS_HAND_STRUCT* h) {
  const SPS_REDIRECT_INFO* t = RestoreTarget(h);
  return t && t->kind == kRestoreTargetLocation;
}

// The DLE's device information: the farm's record of the entry, read as the
// item restore names its texts. Every text is empty when absent.
struct DleDevice {
  wview requestTarget;     // the server list
  wview address2003;       // the site text, for a 2003 source
  wview addressStaged;     // the site text, for a 'G' source
  wview databaseServer;
  wview contentDatabase;   // for the newer schema possibly behind a path ending in '\'
  bool hasMachine = false; // the machine record: the SQL Server's host
  wview machine;
  wview configServer;
  wview configDatabase;
};
inline DleDevice DeviceOf(const GENERIC_DLE* d) {
  DleDevice dev;
  const auto* f = d ? static_cast<const FarmDlePrivate*>(d->private_record) : nullptr;
  if (!f) return dev;
  auto v = [](const wchar* t) { return t ? wview(t) : wview(); };
  dev.requestTarget = v(f->server_list);
  dev.address2003 = dev.addressStaged = v(f->site);
  dev.databaseServer = v(f->sql_server);
  dev.contentDatabase = v(f->database_name);
  dev.hasMachine = f->host != nullptr;
  dev.machine = v(f->host);
  dev.configServer = v(f->config_server);
  dev.configDatabase = v(f->config_database);
  return dev;
}

}  // namespace itemfs
