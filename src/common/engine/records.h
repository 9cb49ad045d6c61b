#pragma once
// The engine's records, as the engine (libpellcore, the host) lays them out
// and the plug-in reads and fills them. Every offset that a caller relies on is
// a field here and is checked below by static_assert; the fields whose place
// only the engine knows are placed by us and documented in
// docs/ARCHITECTURE.md ("Engine records").
//
// Conventions: the engine's 32-bit `long` / `unsigned long` are int32_t /
// uint32_t; wide texts are char16_t (UTF-16); pointers are 8 bytes. Records
// are plain data: zero-filled memory is a valid empty record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/engine/datetime.h"

struct _FUNC_LIST;
struct FSYS_HAND_STRUCT;
struct GENERIC_DLE;
struct HEAD_DLE;
struct QD_CFG;
struct DBLK;
class FsHandleObject;  // the handle object of the slot (fsobject.h): FS_FshGen or a trace wrapper
class memento;

// An opaque record of the engine's snapshot service; handed on unchanged.
struct SnapshotVolume;

// ---------------------------------------------------------------------------
// Queues. An element is the first field of the record it links, so the
// element's address is the record's.
struct Q_HEADER;
struct Q_ELEM {
  Q_ELEM* next;
  Q_ELEM* prev;
  Q_HEADER* queue;  // the queue the element is in, null when in none
};
struct Q_HEADER {
  Q_ELEM* head;
  Q_ELEM* tail;
  uint32_t count;
  uint32_t reserved;
};
static_assert(sizeof(Q_ELEM) == 24);
static_assert(sizeof(Q_HEADER) == 24);

// ---------------------------------------------------------------------------
// A special object or agent-warning object registered for a drive list entry
// (DLE_AddSpecObj). One allocation holds the element and its two texts; the
// chain hangs on the entry, whose first flag word then has kDleHasSpecObjects.
// Whoever drops the chain frees each element with free().
struct SPEC_OBJ {
  SPEC_OBJ* next;      // must stay the first field: the chain is walked by it
  uint32_t kind;       // the object kind the caller passed (16 SQL Server, 5 files, 21 ...)
  uint32_t flags;      // the caller's object flags
  uint16_t pattern_size;  // bytes of the pattern, terminator included, as the caller said
  uint16_t reserved1;
  uint32_t reserved2;
  char16_t* name;      // the instance or entry name (in the same allocation)
  char16_t* pattern;   // the database name or file pattern (in the same allocation)
};
static_assert(offsetof(SPEC_OBJ, next) == 0);
static_assert(sizeof(SPEC_OBJ) == 40);

// ---------------------------------------------------------------------------
// GENERIC_DLE: one drive list entry (a resource).
//
//    0 queue element        24 head           32 parent        40 child queue
//   64 kind word  66 type word  68 name size  70 path separator
//   72 name  80 server  88 display name  96 private record
//  104 first flags  108 second flags  112/114 16-bit states  116 32-bit state
//  120 word 2  124 three-byte code  127 OS id  128 OS version
//  132 warning  136 index  138 local-date  140 use count  142 private owned
//  144 short name  152 staging location
//  160 reference  168 special objects  176 single database file  184 engine
struct GENERIC_DLE {
  Q_ELEM q;                  // link among the siblings (or the top-level entries)
  HEAD_DLE* head;
  GENERIC_DLE* parent;       // null for a top-level entry
  Q_HEADER children;         // the child queue; first child = children.head
  uint16_t kind;             // the engine's code of the owning file system (21, 17, 16, 19...);
                             // bit 0x8000 marks a placeholder entry
  uint16_t type;             // the owning file system's kind of resource
  uint16_t name_size;        // bytes of the name, terminator included
  char16_t path_separator;
  char16_t* name;
  char16_t* server;
  char16_t* display_name;
  void* private_record;      // the owning file system's record (for the farm: FarmDlePrivate)
  uint32_t flags1;
  uint32_t flags2;
  uint16_t state16a;
  uint16_t state16b;
  uint32_t state32;
  uint32_t word2;
  char info_code[3];
  char os_id;                // '0' (2003 schema) or 'G' (newer); see FS_GetDleTypeFromOsId
  char os_version;           // the schema version character handed to the SQL client
  uint8_t reserved129[3];
  uint32_t warning;
  uint16_t index_word;
  uint16_t local_date;       // 0: dates of this entry's file system are UTC
  uint16_t use_count;        // handles attached to the entry (FS_AttachToDLE / FS_DetachDLE)
  uint8_t private_owned;     // 1: private_record is a malloc block of its own, freed with the entry
  uint8_t reserved143;
  char16_t* short_name;
  char16_t* staging_location;  // the image directory of a staged resource, null when none
  GENERIC_DLE* reference;    // the engine's reference to another entry
  SPEC_OBJ* spec_objects;    // chain of special objects (kDleHasSpecObjects)
  char16_t* single_db_file;  // the one database file path a staged resource names, null when none
  void* engine;              // the engine's own bookkeeping; not for file systems
};
static_assert(offsetof(GENERIC_DLE, q) == 0);
static_assert(offsetof(GENERIC_DLE, head) == 24);
static_assert(offsetof(GENERIC_DLE, parent) == 32);
static_assert(offsetof(GENERIC_DLE, children) == 40);
static_assert(offsetof(GENERIC_DLE, kind) == 64);
static_assert(offsetof(GENERIC_DLE, type) == 66);
static_assert(offsetof(GENERIC_DLE, name_size) == 68);
static_assert(offsetof(GENERIC_DLE, name) == 72);
static_assert(offsetof(GENERIC_DLE, private_record) == 96);
static_assert(offsetof(GENERIC_DLE, flags1) == 104);
static_assert(offsetof(GENERIC_DLE, info_code) == 124);
static_assert(offsetof(GENERIC_DLE, os_id) == 127);
static_assert(offsetof(GENERIC_DLE, warning) == 132);
static_assert(offsetof(GENERIC_DLE, use_count) == 140);
static_assert(offsetof(GENERIC_DLE, private_owned) == 142);
static_assert(offsetof(GENERIC_DLE, short_name) == 144);
static_assert(offsetof(GENERIC_DLE, spec_objects) == 168);
static_assert(sizeof(GENERIC_DLE) == 192);

constexpr uint16_t kDleKindPlaceholder = 0x8000;  // kind word: made for a path no tree holds
constexpr uint16_t kDleKindMask = 0x7FFF;         // kind word without the placeholder bit
constexpr uint32_t kDleHasSpecObjects = 0x40000000;  // first flag word: spec_objects is set

// HEAD_DLE: the head of a drive list.
struct HEAD_DLE {
  Q_HEADER q;     // the top-level entries
  QD_CFG* cfg;    // the job the list was built for, may be null
  void* engine;   // the engine's own bookkeeping (recorded objects); not for file systems
};
static_assert(sizeof(HEAD_DLE) == 40);

// ---------------------------------------------------------------------------
// FS_OSNAME: the OS path or name record of a descriptor block, made by
// FS_SetupOSPathOrNameInDBLK and kept in the handle's queue until released.
// One allocation holds the record and its text (the bytes as given, then two
// zero bytes).
struct FS_OSNAME {
  Q_ELEM q;                 // in the handle's os_names queue
  DBLK* dblk;               // the block that points here
  FSYS_HAND_STRUCT* hand;
  char16_t* name;           // at 40
  uint16_t size;            // at 48: bytes of the name as given (terminator included)
  uint16_t reserved1;
  uint32_t reserved2;
};
static_assert(offsetof(FS_OSNAME, name) == 40);
static_assert(offsetof(FS_OSNAME, size) == 48);
static_assert(sizeof(FS_OSNAME) == 56);

// ---------------------------------------------------------------------------
// DBLK: a descriptor block, 4,184 bytes.
//
// The first 312 bytes are laid out for directory and file blocks as the
// item-level file systems use them; the engine's generic fields follow at
// 592. A volume block (type 1) overlays three fields of its own on the first
// area: the variable-area offset (u16 at 142), the device-tree offset and
// length (u16 at 296 and 298); use the accessors below for them. The variable
// area of a volume block starts at kDblkVarAreaStart and ends with the block.
struct DBLK_TIME {  // the ODBC timestamp layout
  uint16_t year, month, day, hour, minute, second;
  uint32_t fraction;
};
static_assert(sizeof(DBLK_TIME) == 16);

struct DBLK {
  uint8_t blkType;          // 0: 1 volume, 8 directory, 9 file
  uint8_t reserved1[7];
  union {
    uint32_t routeCode;     // 8: 1 and 2 route a block to a farm handle's second nested handle
    uint32_t blkSubType;    // 8: 1 for directories, 2 for files (item-level blocks)
  };
  uint32_t word12;          // 12
  FS_OSNAME* osInfo;        // 16: the OS path/name record, null when none
  uint8_t reserved24[16];
  uint32_t attribFlags;     // 40
  uint32_t inUse;           // 44: cleared when the block is released
  uint32_t word48;          // 48
  uint8_t reserved52[12];
  uint32_t word64;          // 64
  uint32_t reserved68;
  uint16_t word72;          // 72
  uint16_t word74;          // 74
  uint16_t word76;          // 76
  uint16_t reserved78;
  char typeCode[3];         // 80: the three-byte info code ("00" and a NUL; 'M' for item objects)
  uint8_t reserved83[21];
  uint64_t objSize;         // 104: the display size
  uint8_t reserved112[16];
  DBLK_TIME objTime;        // 128
  uint32_t blkUserId;       // 144
  uint32_t reserved148;
  char16_t* blkRowId;       // 152..208: eight owned wide texts of item-level blocks
  char16_t* blkSiteId;      // 160
  char16_t* blkWebId;       // 168
  char16_t* blkListId;      // 176
  char16_t* blkDirName;     // 184
  char16_t* blkBaseName;    // 192
  char16_t* blkSetupPath;   // 200
  char16_t* blkGuid;        // 208
  uint32_t objSize32;       // 216
  uint32_t docLibRowId;     // 220
  uint32_t metaInfoSize;    // 224
  uint32_t rowFileId;       // 228
  uint32_t rowPage;         // 232
  uint32_t rowSlot;         // 236
  uint32_t curRowFileId;    // 240
  uint32_t curRowPage;      // 244
  uint32_t curRowSlot;      // 248
  uint32_t blkVersion;      // 252
  int32_t historyFlag;      // 256
  uint32_t oldImage;        // 260
  uint32_t isPage;          // 264
  uint32_t entryKind;       // 268: signed kind in the low 16 bits
  uint16_t listTemplate;    // 272
  int16_t maxRowOrdinal;    // 274: tp_MaxRowOrdinal of the object's list (set by the browse's open)
  uint32_t itemId;          // 276
  uint32_t docLibMarker;     // 280: non-zero: made as a document-library entry (restored by path)
  uint32_t auxWord;         // 284
  uint32_t virtAppRoot;     // 288
  uint32_t virtAppDir;      // 292
  uint32_t rootFlag;        // 296 (a volume block keeps its device-tree offset and length here)
  int16_t currentFlag;      // 300
  uint16_t reserved302;
  uint64_t nextBsn;         // 304
  uint8_t reserved312[280];
  uint32_t flagWord;        // 592: 0x400 excluded from the job; 0x800 set on a volume block
  uint32_t reserved596;
  // The engine's generic fields (GEN_ functions, the staging file system).
  uint32_t attrib1;         // 600: attribute words of ModAttrib1DBLK / ModAttrib2DBLK
  uint32_t attrib2;         // 604
  _DATE_TIME createDate;    // 608
  _DATE_TIME modifyDate;    // 624
  _DATE_TIME accessDate;    // 640
  _DATE_TIME backupDate;    // 656
  uint32_t fileVersion;     // 672
  uint16_t osInfoBufSize;   // 676: bytes of the OS-info buffer
  uint16_t extInfoBufSize;  // 678: bytes of the extra-info buffer
  uint8_t* osInfoBuf;       // 680: owned by the block's file system (malloc)
  uint8_t* extInfoBuf;      // 688: likewise
  uint32_t osId;            // 696: the OS id of the creation record
  uint32_t stagingOffset;   // 700: position of the block in a staged image's bookkeeping
  uint8_t reserved704[320];
  uint8_t varArea[3160];    // 1024: variable area of a volume block
};
static_assert(sizeof(DBLK) == 4184);
static_assert(offsetof(DBLK, routeCode) == 8);
static_assert(offsetof(DBLK, blkSubType) == 8);
static_assert(offsetof(DBLK, word12) == 12);
static_assert(offsetof(DBLK, osInfo) == 16);
static_assert(offsetof(DBLK, attribFlags) == 40);
static_assert(offsetof(DBLK, inUse) == 44);
static_assert(offsetof(DBLK, word48) == 48);
static_assert(offsetof(DBLK, word64) == 64);
static_assert(offsetof(DBLK, word72) == 72);
static_assert(offsetof(DBLK, word74) == 74);
static_assert(offsetof(DBLK, word76) == 76);
static_assert(offsetof(DBLK, typeCode) == 80);
static_assert(offsetof(DBLK, objSize) == 104);
static_assert(offsetof(DBLK, objTime) == 128);
static_assert(offsetof(DBLK, blkUserId) == 144);
static_assert(offsetof(DBLK, blkRowId) == 152);
static_assert(offsetof(DBLK, blkSiteId) == 160);
static_assert(offsetof(DBLK, blkWebId) == 168);
static_assert(offsetof(DBLK, blkListId) == 176);
static_assert(offsetof(DBLK, blkDirName) == 184);
static_assert(offsetof(DBLK, blkBaseName) == 192);
static_assert(offsetof(DBLK, blkSetupPath) == 200);
static_assert(offsetof(DBLK, blkGuid) == 208);
static_assert(offsetof(DBLK, objSize32) == 216);
static_assert(offsetof(DBLK, docLibRowId) == 220);
static_assert(offsetof(DBLK, metaInfoSize) == 224);
static_assert(offsetof(DBLK, rowFileId) == 228);
static_assert(offsetof(DBLK, curRowFileId) == 240);
static_assert(offsetof(DBLK, blkVersion) == 252);
static_assert(offsetof(DBLK, historyFlag) == 256);
static_assert(offsetof(DBLK, oldImage) == 260);
static_assert(offsetof(DBLK, isPage) == 264);
static_assert(offsetof(DBLK, entryKind) == 268);
static_assert(offsetof(DBLK, listTemplate) == 272);
static_assert(offsetof(DBLK, itemId) == 276);
static_assert(offsetof(DBLK, auxWord) == 284);
static_assert(offsetof(DBLK, virtAppRoot) == 288);
static_assert(offsetof(DBLK, virtAppDir) == 292);
static_assert(offsetof(DBLK, rootFlag) == 296);
static_assert(offsetof(DBLK, currentFlag) == 300);
static_assert(offsetof(DBLK, nextBsn) == 304);
static_assert(offsetof(DBLK, flagWord) == 592);
static_assert(offsetof(DBLK, attrib1) == 600);
static_assert(offsetof(DBLK, createDate) == 608);
static_assert(offsetof(DBLK, osInfoBuf) == 680);
static_assert(offsetof(DBLK, varArea) == 1024);

constexpr size_t kDblkSize = 4184;
constexpr size_t kDblkItemAreaSize = 312;     // what the item-level file systems reset
constexpr uint8_t kBlkVolume = 1;
constexpr uint8_t kBlkDirectory = 8;
constexpr uint8_t kBlkFile = 9;
constexpr uint32_t kDblkFlagExcluded = 0x400;
constexpr uint32_t kDblkFlagVolumeBusy = 0x800;
// Volume-block overlays (offsets within the block).
constexpr size_t kDblkVarAreaOffsetAt = 142;   // u16
constexpr size_t kDblkDevTreeOffsetAt = 296;   // u16
constexpr size_t kDblkDevTreeLengthAt = 298;   // u16
constexpr size_t kDblkVarAreaStart = offsetof(DBLK, varArea);

// The 16-bit overlay fields of a volume block, read and written bytewise.
inline uint16_t DblkGetU16(const DBLK* b, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b) + at;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void DblkSetU16(DBLK* b, size_t at, uint16_t v) {
  uint8_t* p = reinterpret_cast<uint8_t*>(b) + at;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t DblkVarAreaOffset(const DBLK* b) { return DblkGetU16(b, kDblkVarAreaOffsetAt); }
inline void SetDblkVarAreaOffset(DBLK* b, uint16_t v) { DblkSetU16(b, kDblkVarAreaOffsetAt, v); }
inline uint16_t DblkDevTreeOffset(const DBLK* b) { return DblkGetU16(b, kDblkDevTreeOffsetAt); }
inline void SetDblkDevTreeOffset(DBLK* b, uint16_t v) { DblkSetU16(b, kDblkDevTreeOffsetAt, v); }
inline uint16_t DblkDevTreeLength(const DBLK* b) { return DblkGetU16(b, kDblkDevTreeLengthAt); }
inline void SetDblkDevTreeLength(DBLK* b, uint16_t v) { DblkSetU16(b, kDblkDevTreeLengthAt, v); }

// ---------------------------------------------------------------------------
// _CREATE_DBLK: the engine's record from which a file system builds a block
// (slots 52 to 54). `_GEN_DBLK_DATA` (slots 52, 53) is the same record.
struct _CREATE_DBLK {
  uint32_t size;               // 0: bytes of this record
  uint32_t reserved4;
  uint8_t blkType;             // 8
  uint8_t routeCode;           // 9
  uint8_t osBytes[3];          // 10: the object's three type bytes
  uint8_t reserved13[3];
  DBLK* dblk;                  // 16: the block to fill
  const char16_t* name;        // 24: the object's name (directories: components separated by NUL)
  uint16_t nameSize;           // 32: bytes of the name, terminator included
  uint16_t fullNameSize;       // 34: bytes of the full path name
  uint32_t osId;               // 36
  uint32_t attribValue;        // 40: positive: the block's attribute flags get 8
  uint32_t attrib1;            // 44
  uint32_t attrib2;            // 48
  uint32_t word52;             // 52
  uint32_t word56;             // 56
  uint32_t reserved60;
  uint32_t word64;             // 64
  uint32_t reserved68;
  uint16_t word72;             // 72
  uint16_t word74;             // 74
  uint32_t reserved76;
  uint64_t objSize;            // 80
  uint32_t fileVersion;        // 88
  uint32_t count92;            // 92: positive: attribute flags get 16
  uint32_t count96;            // 96: positive: attribute flags get 2048
  uint32_t reserved100;
  const uint8_t* osInfo;       // 104: OS-info buffer (an item identity record is one)
  uint16_t osInfoSize;         // 112
  uint16_t extInfoSize;        // 114
  uint32_t reserved116;
  _DATE_TIME* createDate;      // 120
  _DATE_TIME* modifyDate;      // 128
  _DATE_TIME* accessDate;      // 136
  _DATE_TIME* backupDate;      // 144
  const uint8_t* extInfo;      // 152: extra-info buffer
  uint8_t reserved160[32];
  _DATE_TIME* extraDate1;      // 192
  _DATE_TIME* extraDate2;      // 200
};
static_assert(offsetof(_CREATE_DBLK, blkType) == 8);
static_assert(offsetof(_CREATE_DBLK, routeCode) == 9);
static_assert(offsetof(_CREATE_DBLK, dblk) == 16);
static_assert(offsetof(_CREATE_DBLK, attribValue) == 40);
static_assert(offsetof(_CREATE_DBLK, word52) == 52);
static_assert(offsetof(_CREATE_DBLK, word56) == 56);
static_assert(offsetof(_CREATE_DBLK, word64) == 64);
static_assert(offsetof(_CREATE_DBLK, word72) == 72);
static_assert(offsetof(_CREATE_DBLK, word74) == 74);
static_assert(offsetof(_CREATE_DBLK, count92) == 92);
static_assert(offsetof(_CREATE_DBLK, count96) == 96);
static_assert(offsetof(_CREATE_DBLK, createDate) == 120);
static_assert(offsetof(_CREATE_DBLK, modifyDate) == 128);
static_assert(offsetof(_CREATE_DBLK, accessDate) == 136);
static_assert(offsetof(_CREATE_DBLK, backupDate) == 144);
static_assert(offsetof(_CREATE_DBLK, extraDate1) == 192);
static_assert(offsetof(_CREATE_DBLK, extraDate2) == 200);
static_assert(sizeof(_CREATE_DBLK) == 208);

struct _GEN_DBLK_DATA : _CREATE_DBLK {};
static_assert(sizeof(_GEN_DBLK_DATA) == sizeof(_CREATE_DBLK));

// ---------------------------------------------------------------------------
// STREAM_INFO: the 32-byte header of a data stream.
struct STREAM_INFO {
  uint32_t id;          // 0: four ASCII characters in storage order ("SPST" = 0x54535053)
  uint16_t attributes;  // 4
  uint16_t kind;        // 6
  uint64_t size;        // 8: bytes of the stream
  uint8_t reserved[16];
};
static_assert(offsetof(STREAM_INFO, kind) == 6);
static_assert(offsetof(STREAM_INFO, size) == 8);
static_assert(sizeof(STREAM_INFO) == 32);

// The identifier of four characters as stored ("SPST" -> 0x54535053).
constexpr uint32_t StreamId(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}
static_assert(StreamId("SPST") == 0x54535053);

// ---------------------------------------------------------------------------
// The job's records reached from the QD_CFG.

// The redirected-restore record (also the restore-target record of the item
// restore): kind 5 a redirected database restore, 2 and 6 other redirects
// (6: restore into the SharePoint location named by the three URLs).
struct SPS_REDIRECT_INFO {
  uint32_t kind;                      // 0
  uint32_t securitySwitch;            // 4
  char16_t targetSqlHost[260];        // 8: the first text
  char16_t targetFarmServer[260];     // 528: the second text
  char16_t targetSiteUrl[1024];       // 1048: site (collection) URL
  char16_t targetInstance[260];       // 3096
  char16_t targetDbName[260];         // 3616
  char16_t targetWebUrl[1024];        // 4136: kind 6: site URL below the site collection
  char16_t targetListUrl[1024];       // 6184: kind 6: list URL below the site
};
static_assert(offsetof(SPS_REDIRECT_INFO, targetSqlHost) == 8);
static_assert(offsetof(SPS_REDIRECT_INFO, targetFarmServer) == 528);
static_assert(sizeof(SPS_REDIRECT_INFO) == 8232);

// The job's SharePoint record.
struct SPS_JOB_INFO {
  uint32_t reserved0;
  uint32_t switch4;            // 4: copied into QD_CFG 8380 (limited to 3)
  uint32_t switch8;            // 8: QD_CFG 8384 = 1 when set
  uint32_t switch12;           // 12: copied into QD_CFG 8388 (limited to 3)
  uint32_t refresh;            // 16: non-zero: find drives always refreshes the topology
  uint32_t commitSwitch;       // 20: detach commits and notifies only when set
  uint32_t existingDbSwitch;   // 24: set: the existing-database test by name is skipped
  uint32_t reserved28[2];
  uint32_t switch36;           // 36
  uint32_t noLockSwitch;       // 40
  uint32_t reserved44[2];
  uint32_t searchMarker;       // 52
  const char16_t* farmList;    // 56: multi-string of farm entries, null when none
  uint64_t reserved64;
  SPS_REDIRECT_INFO* redirect; // 72: null when the restore is not redirected
};
static_assert(offsetof(SPS_JOB_INFO, switch4) == 4);
static_assert(offsetof(SPS_JOB_INFO, switch8) == 8);
static_assert(offsetof(SPS_JOB_INFO, switch12) == 12);
static_assert(offsetof(SPS_JOB_INFO, commitSwitch) == 20);
static_assert(offsetof(SPS_JOB_INFO, existingDbSwitch) == 24);
static_assert(offsetof(SPS_JOB_INFO, switch36) == 36);
static_assert(offsetof(SPS_JOB_INFO, noLockSwitch) == 40);
static_assert(offsetof(SPS_JOB_INFO, searchMarker) == 52);
static_assert(offsetof(SPS_JOB_INFO, redirect) == 72);
static_assert(sizeof(SPS_JOB_INFO) == 80);

// The job's operation record (the job record).
struct QD_JOB_RECORD {
  uint32_t opKind;             // 0: the operation (job) kind: 14 restore into a staged target...
  uint32_t catalogOption;      // 4: the catalog option word
  uint8_t optionByte;          // 8: bit 0 tested by the browse file system
  uint8_t reserved9[3];
  uint32_t overwrite;          // 12: non-zero: items already present are updated
  uint32_t versionMode;        // 16: 1 restore the version and drop newer, 2 add as a version
  uint32_t opSubKind;          // 20: the operation subtype (22: a staged object has nothing to replay)
  char16_t folder[1024];       // 24: the job's folder (first part of the feedback path)
  char16_t jobName[260];       // 2072
  char16_t imageDirs[1024];    // 2592: further image directories, TAB-separated
  // 4640: the job's two compatibility numbers; the browse restores into a
  // live target from a handle without an operation object only from 4 and 2.
  uint32_t compatMajor;
  uint32_t compatMinor;
};
static_assert(sizeof(QD_JOB_RECORD) == 4648);

// _IPC_HAND: the engine's record of an operation shared between processes of
// a job. kind 1 or 2 (2: browse of a staged image).
struct _IPC_HAND {
  memento* record;             // 0: the operation's memento, null when none
  uint32_t kind;               // 8
  uint32_t operation;          // 12: set by FS_SetOperationIPC
  uint32_t operationArg;       // 16: set by FS_SetOperationIPC
  uint32_t cursor;             // 20: next database of FS_GetNextDbFromIPC
  void* engine;                // 24: the engine's own bookkeeping (databases)
};
static_assert(offsetof(_IPC_HAND, record) == 0);
static_assert(sizeof(_IPC_HAND) == 32);

// ---------------------------------------------------------------------------
// QD_CFG: the job configuration, 115,640 bytes. The words whose meaning is the
// engine's carry their offset in their name (w19108 is the u32 at 19108).
struct QD_CFG {
  uint32_t size;                   // 0: bytes of this record
  uint32_t optionWord;             // 4: bit 0x40000: special objects (else agent warnings)
  uint32_t catalogMode;            // 8: the virtual-application (catalog) mode word: 5, 8...
  uint32_t catalogMethod;          // 12
  QD_JOB_RECORD* jobRecord;        // 16: the job's operation record, may be null
  SPS_JOB_INFO* spsRecord;         // 24: the job's SharePoint record, may be null
  uint32_t virtAppWord2;           // 32: a second virtual-application word
  uint32_t stagingWords[3];        // 36: three words the engine reads during staging
  uint8_t reserved48[64];
  uint32_t nestedAccessMode;       // 112
  uint8_t reserved116[8380 - 116];
  uint32_t w8380;                  // 8380
  uint32_t w8384;                  // 8384
  uint32_t w8388;                  // 8388
  uint32_t w8392;                  // 8392
  uint8_t reserved8396[19064 - 8396];
  uint32_t w19064;                 // 19064
  uint8_t reserved19068[19108 - 19068];
  uint32_t w19108;                 // 19108
  uint8_t reserved19112[19144 - 19112];
  uint32_t w19144;                 // 19144
  uint8_t reserved19148[19380 - 19148];
  char16_t text19380[1024];        // 19380
  uint8_t reserved21428[29628 - 21428];
  uint32_t w29628;                 // 29628
  uint32_t w29632;                 // 29632
  uint32_t w29636;                 // 29636
  uint8_t reserved29640[31736 - 29640];
  uint32_t w31736;                 // 31736
  uint8_t reserved31740[32088 - 31740];
  uint32_t w32088;                 // 32088
  uint8_t reserved32092[32736 - 32092];
  char16_t sessionOwner[1024];     // 32736: also the request server text
  uint8_t reserved34784[8];
  char16_t logonAccount[1024];     // 34792
  char storedPassword[1024];       // 36840: enciphered and text-encoded, NUL-terminated
  uint32_t w37864;                 // 37864
  uint8_t reserved37868[39968 - 37868];
  uint32_t w39968;                 // 39968
  uint8_t reserved39972[46296 - 39972];
  uint32_t ipcRestoreSwitch;       // 46296
  uint8_t reserved46300[94636 - 46300];
  uint32_t deviceTreeMode;         // 94636: 3 writes the feedback file
  uint8_t reserved94640[98772 - 94640];
  char16_t folder[1024];           // 98772: the configuration's folder text
  uint8_t reserved100820[103056 - 100820];
  uint32_t w103056;                // 103056
  uint8_t reserved103060[115628 - 103060];
  uint32_t w115628;                // 115628: cleared at every attach
  uint32_t reserved115632;
  uint32_t w115636;                // 115636
};
static_assert(offsetof(QD_CFG, jobRecord) == 16);
static_assert(offsetof(QD_CFG, spsRecord) == 24);
static_assert(offsetof(QD_CFG, nestedAccessMode) == 112);
static_assert(offsetof(QD_CFG, w8380) == 8380);
static_assert(offsetof(QD_CFG, w8384) == 8384);
static_assert(offsetof(QD_CFG, w8388) == 8388);
static_assert(offsetof(QD_CFG, w8392) == 8392);
static_assert(offsetof(QD_CFG, w19064) == 19064);
static_assert(offsetof(QD_CFG, w19108) == 19108);
static_assert(offsetof(QD_CFG, w19144) == 19144);
static_assert(offsetof(QD_CFG, text19380) == 19380);
static_assert(offsetof(QD_CFG, w29628) == 29628);
static_assert(offsetof(QD_CFG, w29632) == 29632);
static_assert(offsetof(QD_CFG, w29636) == 29636);
static_assert(offsetof(QD_CFG, w31736) == 31736);
static_assert(offsetof(QD_CFG, w32088) == 32088);
static_assert(offsetof(QD_CFG, sessionOwner) == 32736);
static_assert(offsetof(QD_CFG, logonAccount) == 34792);
static_assert(offsetof(QD_CFG, storedPassword) == 36840);
static_assert(offsetof(QD_CFG, w37864) == 37864);
static_assert(offsetof(QD_CFG, w39968) == 39968);
static_assert(offsetof(QD_CFG, ipcRestoreSwitch) == 46296);
static_assert(offsetof(QD_CFG, deviceTreeMode) == 94636);
static_assert(offsetof(QD_CFG, folder) == 98772);
static_assert(offsetof(QD_CFG, w103056) == 103056);
static_assert(offsetof(QD_CFG, w115628) == 115628);
static_assert(offsetof(QD_CFG, w115636) == 115636);
static_assert(sizeof(QD_CFG) == 115640);

// ---------------------------------------------------------------------------
// FSYS_HAND_STRUCT: the handle of an attached resource.

// The job-log record that FS_SetLastError fills and slot 90 reports.
struct FS_LAST_ERROR {
  int32_t status;        // the recorded status (also called the extended code)
  uint32_t action;       // the extended action (0 notice, 1, 2 ..., 6)
  uint32_t msgNumber;    // the number in the engine's message catalogue, 0 when none
  uint32_t textCount;    // texts held: the first one and each one added
  char16_t* text;        // the texts joined by '\n', owned by the engine; null when none
};
static_assert(sizeof(FS_LAST_ERROR) == 24);

// The engine's path-remap object: answers the path to use for a long-path
// prefix, or null when nothing maps.
struct FS_PATH_REMAP {
  const char16_t* (*lookup)(FS_PATH_REMAP* self, const char16_t* prefix);
  void* context;
};

// The job context of a handle (staging hand-off).
struct FS_JOB_CONTEXT {
  const _FUNC_LIST* stagingTable;  // the staging file system's table, once recorded
  void* reserved;
};

//    0 table   8 DLE   16 cfg   24 fs context   32 handle object   40 flags
//   44 access mode   48 state  52/56/60 operation words  64 transfer state
//   68 spare in use  72 spare block  80 attach context  88 snapshot  96 IPC
//  104 linked handle  112 current path  120 its size  124 wait refusal
//  128 last error  152 OS-name queue  176 path remap  184 job context
//  192 file-system code  200 engine  208 restore metadata
struct FSYS_HAND_STRUCT {
  const _FUNC_LIST* table;    // the table that serves the handle; attach may replace it
  GENERIC_DLE* dle;           // the attached entry
  QD_CFG* cfg;                // the job configuration
  void* fsContext;            // the file system's private context
  FsHandleObject* handleObject;  // the outermost handle object, null when none
  uint32_t flags;             // operation flags (0x1 open existing, 0x2 restore, 0x4 create...)
  uint16_t accessMode;
  uint16_t reserved46;
  uint32_t state;             // the handle's state word
  uint32_t opWord;            // operation word (cleared after a failed forwarded call)
  uint32_t opWord2;
  uint32_t opWord3;
  uint32_t transferState;
  uint32_t spareInUse;        // the spare object block is in use
  void* spareBlock;           // an object block the attach prepared for the first open
  void* attachContext;        // the engine's attach context, passed on to nested attaches
  SnapshotVolume* snapshot;   // the snapshot volume, passed on likewise
  _IPC_HAND* ipc;             // the operation record shared by the job, null when none
  FSYS_HAND_STRUCT* linked;   // a linked (staging or nested) handle, null when none
  char16_t* curPath;          // the current path as FS_SavePath got it (engine-owned)
  uint16_t curPathSize;       // its bytes as given
  uint16_t reserved122;
  uint32_t waitRefusal;       // non-zero: the handle must not wait for a staging image
  FS_LAST_ERROR lastError;
  Q_HEADER osNames;           // FS_OSNAME records made for blocks of this handle
  FS_PATH_REMAP* pathRemap;   // null when the engine remaps nothing
  FS_JOB_CONTEXT* jobContext; // null when none
  uint32_t fsCode;            // the file-system code the handle was made for
  uint32_t reserved196;
  void* engine;               // the engine's own bookkeeping; not for file systems
  // The restore-metadata document the file system left for the engine: made
  // with new by the file system on first use, deleted by the engine with the
  // handle; null when none.
  std::u16string* restoreMetadata;
};
static_assert(offsetof(FSYS_HAND_STRUCT, table) == 0);
static_assert(offsetof(FSYS_HAND_STRUCT, handleObject) == 32);
static_assert(offsetof(FSYS_HAND_STRUCT, flags) == 40);
static_assert(offsetof(FSYS_HAND_STRUCT, accessMode) == 44);
static_assert(offsetof(FSYS_HAND_STRUCT, opWord) == 52);
static_assert(offsetof(FSYS_HAND_STRUCT, spareBlock) == 72);
static_assert(offsetof(FSYS_HAND_STRUCT, ipc) == 96);
static_assert(offsetof(FSYS_HAND_STRUCT, curPath) == 112);
static_assert(offsetof(FSYS_HAND_STRUCT, lastError) == 128);
static_assert(offsetof(FSYS_HAND_STRUCT, osNames) == 152);
static_assert(offsetof(FSYS_HAND_STRUCT, restoreMetadata) == 208);
static_assert(sizeof(FSYS_HAND_STRUCT) == 216);

// ---------------------------------------------------------------------------
// _FILE_HAND_STRUCT: the handle of an open object, 80 bytes. It begins an
// object block; the file system's object context follows it in the block.
struct _FILE_HAND_STRUCT {
  uint32_t size;              // 0: bytes of the whole object block, 0 when the engine does not know
  uint32_t flags;             // 4
  FSYS_HAND_STRUCT* hand;     // 8: the handle the object was opened on (the second word)
  DBLK* dblk;                 // 16: the object's descriptor block
  void* objContext;           // 24: the file system's object context
  uint16_t openMode;          // 32
  uint16_t reserved34;
  uint32_t transferState;     // 36
  uint64_t position;          // 40
  void* engine[4];            // 48
};
static_assert(offsetof(_FILE_HAND_STRUCT, hand) == 8);
static_assert(offsetof(_FILE_HAND_STRUCT, objContext) == 24);
static_assert(sizeof(_FILE_HAND_STRUCT) == 80);

constexpr size_t kObjectBlockSize = 160;   // file handle and an 80-byte context
static_assert(sizeof(_FILE_HAND_STRUCT) <= kObjectBlockSize / 2);
