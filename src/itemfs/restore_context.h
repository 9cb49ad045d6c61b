#pragma once
// The context of an object that the item restore has open, and the job's
// restore settings, as the SQL client's lookups and version checks reach
// them from the object's file handle.
//
// The object block: one zeroed allocation of kObjectBlockBytes holds the
// engine's file handle (_FILE_HAND_STRUCT, the first 80 bytes) and, right
// behind it, the RestoreObjectContext; the file handle's objContext points at
// the context.
//
//      0 _FILE_HAND_STRUCT (hand, dblk, objContext -> 80)
//     80 RestoreObjectContext
//        ... up to 37,000 bytes
//
// The context is plain data: zero-filled memory is an empty context (texts
// empty, numbers 0, pointers null). Fixed texts are NUL-terminated UTF-16
// buffers; write them with SetText, which never overruns a field. The owned
// texts and buffers are freed by ReleaseObjectContext, which leaves the
// context zeroed.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"

class memento;
namespace image {
class FileOps;
}
namespace records {
class SpsObject;
}
namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

constexpr size_t kObjectBlockBytes = 37000;
constexpr size_t kGuidTextChars = 39;    // a GUID text in braces and its terminator
constexpr size_t kParentPathChars = 2048;
constexpr size_t kLeafNameChars = 1024;
constexpr size_t kOpenObjTexts = 11;

// The eleven texts of an open object, all empty when made: 1 the content
// type id ("0x..."), 2 the item's tp_GUID, 3 tp_ThreadIndex, 4 tp_Ordering,
// 11 the check-in comment; beside them the item's DocsListId and its content
// type name.
constexpr size_t kContentTypeChars = 256;
struct OpenObjStrings {
  wstr texts[kOpenObjTexts];
  wstr DocsListId;
  wstr tp_ContentType;  // at most kContentTypeChars characters
  const wstr& ItemGuid() const { return texts[1]; }
};

struct WriterItemRecord;  // one junction row of a restored item

constexpr size_t kListTitleChars = 512;
constexpr size_t kSetupPathChars = 256;
constexpr size_t kVirusInfoChars = 1024;
constexpr size_t kLogonAccountChars = 128;
constexpr size_t kTitleChars = 512;
constexpr size_t kImageDateChars = 64;
constexpr size_t kAuthorLoginChars = 512;
constexpr size_t kEditorLoginChars = 128;
constexpr size_t kUserInts = 16;
constexpr size_t kUserFloats = 32;
constexpr size_t kUserBits = 16;
constexpr size_t kUserNvarchars = 64;
constexpr size_t kUserNtexts = 32;
constexpr size_t kUserSqlVariants = 8;
constexpr size_t kUserDates = 16;
constexpr uint32_t kUserIntAbsent = 0xFFFFFFFFu;
constexpr int16_t kUserBitAbsent = -1;
constexpr int32_t kUserIdUnresolved = -1;

// An object's time as the statements write it.
struct ObjectTime {
  uint16_t year, month, day, hour, minute, second;
  uint32_t valid;  // non-zero: the time was given
};

// The context of one open object. Fields in the open operation's order;
// those only the browse's open and read use are marked so. Pointers are
// owned by the context and freed by ReleaseObjectContext unless their note
// says otherwise.
struct RestoreObjectContext {
  // ---- frame ---------------------------------------------------------------------------
  uint32_t failed;                       // the object's restore failed: later writes answer 0x2000FE0C
  uint32_t noData;                       // browse: the object has no data stream
  sqlclient::ODBCClient* client;         // the object's own SQL client
  image::FileOps* docsCursor;            // browse: copies of the object's cursors (not owned)
  image::FileOps* streamsCursor;
  image::FileOps* versionsCursor;
  image::FileOps* itemsCursor;
  // ---- where the object goes ---------------------------------------------------------------
  wchar siteId[kGuidTextChars];          // site collection id, in braces
  wchar webId[kGuidTextChars];
  wchar listId[kGuidTextChars];          // empty for an object outside a list
  wchar webUrl[kParentPathChars];        // the site's web as GetWebsOfSite reports it
  wchar parentPath[kParentPathChars];    // the object's folder (DirName)
  wchar leafName[kLeafNameChars];        // LeafName
  uint32_t versionNumber;                // names "%i_.000"
  int32_t existingItemId;                // list-item id of the document found in the target (-1, 0: none)
  int32_t docLevel;                      // browse: Level and InternalVersion of the opened document
  int32_t browseInternalVersion;
  uint32_t bsn;                          // browse: the stream being read
  uint32_t contentSize;                  // document size
  uint32_t contentPartSize;              // bytes expected in the Content part
  uint32_t metaInfoSize;                 // bytes expected in the MetaData part
  uint32_t userId;                       // the job user's principal id in the target
  uint32_t nextPartPending;              // browse read state
  uint32_t nameHeaderPending;
  uint32_t payloadPending;
  uint32_t firstBuffer;                  // 1 until the current part's first buffer was handled
  uint32_t partIndex;                    // the writer's current part name
  uint64_t remaining;                    // bytes still expected in the current part
  uint64_t partOffset;                   // browse read
  uint32_t thumbnailSent;                // browse read state
  uint32_t webRenditionSent;
  uint32_t itemAttachmentsDone;
  uint32_t hasMultipleAttachments;       // the object record's flags
  uint32_t listItemsDone;                // browse read state
  uint32_t hasRelationships;
  uint16_t hasMultipleStreams;
  uint32_t wantLength;                   // the item-stream parser's state
  uint32_t wantName;
  uint32_t partRemaining;
  uint32_t nameLength;
  uint32_t objectKind;                   // 1 list, 2 site, 4 top-level site (0, 1 for 'G' items)
  uint32_t itemOnly;                     // restored as a list item without content
  uint32_t isAttachment;                 // a list-item attachment
  memento* objectMemento;                // collects the object's memento parts
  uint8_t mementoRestart;                // the next memento chunk starts a new stream
  uint8_t* metaCopy;                     // the MetaData payload (calloc), with its own count
  uint32_t metaCopyFill;
  uint32_t metaCopySize;                 // bytes metaCopy holds room for
  uint16_t hasStream;                    // HasStream
  uint32_t valueInRow;                   // browse read
  uint32_t itemId;                       // tp_ID, written by GetItemOrderAndSize
  uint32_t keepInheritedSecurity;        // suppresses item security on documents
  wstr* contentTypeName;                 // the object's content-type name
  wstr* nvarchars[kUserNvarchars];       // the list-item writer's field texts
  wstr* columnSet;                       // the column set text, with its length
  uint32_t columnSetLength;
  wstr* ntexts[kUserNtexts];             // its value texts
  uint8_t* sqlVariants[kUserSqlVariants];  // its buffers (calloc), with their lengths
  uint32_t sqlVariantLengths[kUserSqlVariants];
  uint16_t listBaseType;                 // 1: document library
  uint16_t listTemplate;
  wchar altParentPath[kParentPathChars]; // the item's path as a list item ('G' resources)
  wchar altLeafName[kLeafNameChars];
  uint32_t isRendition;                  // the folder ends in "_t" or "_w"
  uint32_t pageHandled;                  // an ".aspx" page the writer handles
  uint8_t* webPartBuffer;                // the writer's web-part record (calloc)
  OpenObjStrings* strings;               // the open object's texts, null when none
  uint32_t webTemplate;                  // the object's web's WebTemplate
  wstr* itemFolderPath;                  // the folder the item is found by
  wstr* threadPath;                      // discussion thread path for replies
  wstr* columnSetPath;                   // second argument of the relationship fix-up
  uint8_t contentComplete;               // browse read
  int32_t streamBytesLeft;               // browse read
  // ---- the item restore's further fields --------------------------------------------------
  memento* itemMemento;                  // the item's memento; not owned
  uint32_t objectType;                   // 1: folder
  std::vector<WriterItemRecord>* junctions;  // the item's junction rows; freed by their collector
  wchar docId[kGuidTextChars];           // replaced by a new GUID when a document is added
  wchar databaseId[kGuidTextChars];
  wstr* attachmentFolder;
  wchar urlPath[kParentPathChars];       // the site's UrlPath
  wchar listTitle[kListTitleChars];
  wchar setupPath[kSetupPathChars];
  wchar virusInfo[kVirusInfoChars];
  wchar logonAccount[kLogonAccountChars];  // the job's user name
  // Document numbers.
  uint32_t streamSize;
  int32_t dirty;
  int32_t docsFlags;
  int32_t characterSet;
  int32_t webLanguage;
  int32_t docLibRowId;                   // 65,535 or -1: no library row
  int32_t versionToWrite;
  int32_t level;
  int32_t internalVersion;
  int32_t nextBsn;
  int32_t metaInfoVersion;
  int32_t eTagVersion;
  int32_t effectiveVersion;
  int32_t bumpVersion;
  int32_t contentVersion;
  int32_t setUpPathVersion;
  int32_t highestUiVersion[2];
  uint32_t multipleStreamsCount;
  uint64_t streamId;
  int32_t streamSchema;
  uint64_t streamBsn;
  int32_t streamType;
  int32_t streamTotalSize;
  uint8_t thumbnail;                     // a file in a folder ending "/_t" or "/_w"
  uint32_t isPage;                       // an ".aspx" page
  uint32_t pictureHeight;
  uint32_t pictureWidth;
  uint8_t* buildDependencySet;           // the document's blobs (malloc), with their lengths
  uint32_t buildDependencySetLength;
  uint8_t* fileFormatMetaInfo;
  uint32_t fileFormatMetaInfoLength;
  wstr* metaInfoText;
  wchar title[kTitleChars];
  wstr* description;                     // owned texts: fixed fields for both would not fit the block
  wstr* keywords;
  wchar imageDate[kImageDateChars];
  // The list item.
  int32_t newItemId;
  int32_t itemVersion;
  int32_t uiVersion;
  uint32_t itemSize;                     // tp_Size, written by GetItemOrderAndSize
  int16_t rowOrdinal;
  int16_t moderationStatus;
  int16_t attachmentFlag;
  int16_t instanceId;                    // tp_InstanceID of the item's memento
  int16_t isCurrent;
  int16_t serverTemplate;
  int16_t baseType;
  uint32_t attachmentState;
  uint32_t multipleAttachments;
  uint32_t rowOrdinalFlag;
  uint32_t relationshipFlag;
  uint32_t hasAttachment;
  uint32_t existingHasAttachment;        // tp_HasAttachment of the item found in the target
  uint32_t keepExisting;                 // the object's keep-existing mark, read by the version checks
  uint32_t deleteVersionArgument;        // handed on to DeleteItemVersion
  int32_t authorId;                      // kUserIdUnresolved when not resolved
  int32_t editorId;
  wchar authorLogin[kAuthorLoginChars];
  wchar editorLogin[kEditorLoginChars];
  int32_t restoringUserId;
  ObjectTime created;
  ObjectTime modified;
  float itemOrder;                       // tp_ItemOrder, written by GetItemOrderAndSize
  uint32_t webTemplateMarker;            // the object's WebTemplate, copied at open
  // User columns (the texts and buffers are above, beside the writer's state).
  uint32_t ints[kUserInts];              // kUserIntAbsent: absent
  double floats[kUserFloats];
  uint8_t floatPresent[kUserFloats];
  int16_t bits[kUserBits];               // kUserBitAbsent: absent
  uint8_t dates[kUserDates][16];
  wchar uniqueidentifier1[kGuidTextChars];
  // The page web part.
  uint8_t* viewCopy;                     // malloc
  uint32_t viewLength;
  int32_t viewUserId;
  // ---- the write operation's own state --------------------------------------------------
  // The "Item" object and its memento, kept from its dispatch until the steps
  // after its metadata have run (owned; freed with the context).
  records::SpsObject* keptObject;
  memento* keptMemento;
  uint8_t contentDropped;                // Content and MetaData are consumed and dropped
  uint8_t contentPending;                // a put statement waits for the Content part
  uint8_t mementoUndecodable;            // a memento part was refused by the memento
  uint8_t pageWithoutWebParts;           // the object set the file system's flag of that name
  // ---- the browse's read (SPS2GRB) --------------------------------------------------------
  uint32_t threadRepliesDone;            // the discussion item's replies have all been streamed
  // The read's open values, owned: freed through freeBrowseReadState.
  void* browseReadState;
  void (*freeBrowseReadState)(void*);
};
static_assert(std::is_trivially_copyable_v<RestoreObjectContext>, "a zeroed block is an empty context");
static_assert(sizeof(_FILE_HAND_STRUCT) + sizeof(RestoreObjectContext) <= kObjectBlockBytes,
              "the context fits its object block");

// Frees what the context owns (its client, memento, texts, buffers and
// string record) and zeroes it. Null is harmless.
void ReleaseObjectContext(RestoreObjectContext* ctx);

// Copies `value` into a text field of the context, cut to the field.
template <size_t N>
inline bool SetText(wchar (&field)[N], wview value) {
  return text::CopyTo(field, N, value);
}
// The text of a field (up to its first NUL, never beyond the field).
template <size_t N>
inline wstr TextOf(const wchar (&field)[N]) {
  return wstr(field, text::LengthBounded(field, N));
}

// The context of an object block made by the item restore.
inline RestoreObjectContext* ContextOfBlock(void* block) {
  return block ? reinterpret_cast<RestoreObjectContext*>(static_cast<uint8_t*>(block) + sizeof(_FILE_HAND_STRUCT))
               : nullptr;
}

// The context of an open object; null for a null handle or a handle without
// a context.
inline RestoreObjectContext* ContextOf(const _FILE_HAND_STRUCT* handle) {
  return handle ? static_cast<RestoreObjectContext*>(handle->objContext) : nullptr;
}

// The job's version mode values.
constexpr uint32_t kVersionModeReplaceNewer = 1;  // restore the version and remove the newer ones
constexpr uint32_t kVersionModeAddVersion = 2;    // add the restored version whatever is present

// The job's restore settings, read through the object's file-system handle.
struct RestoreSettings {
  uint32_t overwrite = 0;    // non-zero: items already present are updated
  uint32_t versionMode = 0;  // kVersionMode...
};

// The settings of the job the object is restored by; both 0 when the handle,
// its file-system handle, the job configuration or its job record is absent.
inline RestoreSettings RestoreSettingsOf(const _FILE_HAND_STRUCT* handle) {
  RestoreSettings s;
  if (!handle || !handle->hand || !handle->hand->cfg || !handle->hand->cfg->jobRecord) return s;
  const QD_JOB_RECORD* job = handle->hand->cfg->jobRecord;
  s.overwrite = job->overwrite;
  s.versionMode = job->versionMode;
  return s;
}

}  // namespace itemfs
