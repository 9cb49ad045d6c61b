#pragma once
// Status codes. Engine errors are 0xE000xxxx, informational results
// 0x2000xxxx; only 0 is plain success. Windows error numbers travel in HRESULT
// form (0x80070000 | low 16 bits).
#include <cstdint>

namespace status {

constexpr int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

constexpr int32_t kOk = 0;
constexpr int32_t kNotImplemented = S(0xE000FE48);   // the type does not offer the operation
constexpr int32_t kComInitFailed = S(0xE000FE46);    // COM cannot be initialised on the thread
constexpr int32_t kBadParameter = S(0xE000FE49);     // a required pointer is null
constexpr int16_t kBadParameter16 = S(0xFE49);       // the same, where the result is 16 bits
constexpr int32_t kBufferTooSmall = S(0xE000FE13);   // needed size returned through the size argument
constexpr int32_t kAlreadyAtRoot = S(0xE000FE0A);
constexpr int32_t kNoMoreObjects = S(0x2000FE07);
constexpr int32_t kNoMoreData = S(0x2000FE0C);      // the object has no data to seek or read
constexpr int32_t kRetryLater = S(0x2000FFB2);
constexpr int32_t kSkipStream = S(0x2000FFB1);      // the engine skips the stream being written
constexpr int32_t kGeneralFailure = S(0xE00084AF);
constexpr int32_t kSizeNarrowing = S(0xE000848F);    // a 64-bit value does not fit 32 bits
constexpr int32_t kLastErrorExtensible = S(0xE000FEA9);
constexpr int32_t kSqlDiagUnreadable = S(0xE00003D8);
constexpr int32_t kSqlNotFound = kSqlDiagUnreadable;  // the SQL client's "no such row"
constexpr int32_t kSqlDuplicateKey = -100;
constexpr int32_t kSqlFailure = S(0xE0000351);
constexpr int32_t kOutOfMemory = S(0xE0008442);
constexpr int32_t kNoPrivateRecord = S(0xE0008488);
constexpr int32_t kNoHandle = S(0xE00002FF);
constexpr int32_t kRowUndecodable = S(0xE00003D1);  // a row of a staged image that cannot be decoded
constexpr int32_t kEndOfData = S(0x2000FE0C);        // a stream or form has no more bytes
constexpr int32_t kDeviceNotResolved = S(0xE000FE23);  // a device name of no known form, or no target match
constexpr int32_t kNotInSavedTopology = S(0xE000FE30);  // the backup-time farm tree does not hold the resource

// The farm file system's attach, detach and forwarding.
constexpr int32_t kNoNestedHandle = S(0xE000FE01);      // the farm handle has no nested handle for the call
constexpr int32_t kNotAFarmServer = S(0xE000FEFF);      // no SharePoint there, or attach again without topology
constexpr int32_t kFarmUnreachable = S(0xE00002EF);     // topology or single-sign-on information not obtained
constexpr int32_t kCommitFailed = S(0xE000FEFE);        // commit or notification after a restore failed
constexpr int32_t kDatabaseOpenFailed = S(0xE0009B83);  // the farm refused to open (lock) the database
constexpr int32_t kNestedRetryMode1 = S(0xE0008497);    // the nested store asks for access mode 1

// Objects of a farm handle: creating, opening, reading and writing them.
constexpr int32_t kFarmLockFailed = S(0xE0000316);      // the farm's database lock was not obtained at attach
constexpr int32_t kSsoBlockUnavailable = S(0xE0000317); // the single-sign-on block could not be read
constexpr int32_t kSsoRestoreFailed = S(0xE0000318);    // the single-sign-on block was not taken back
constexpr int32_t kDocLibListUnavailable = S(0xE0000319);  // the document-library list could not be read
constexpr int32_t kTeamSiteUnavailable = S(0xE000031A); // a team-site block could not be read
constexpr int32_t kDatabaseConflict = S(0xE000941B);    // the database exists and belongs elsewhere
constexpr int32_t kNoNestedObject = S(0xE000FE0B);      // the object has no nested object to read or write
constexpr int32_t kFarmUpdateFailed = S(0xE000FE30);    // the farm did not take the restored resource

// The index-database file system.
constexpr int32_t kSnapshotNotReady = S(0x2000FFB8);     // a snapshot mode whose nested resource has no snapshot
constexpr int32_t kIndexTransferFailed = S(0xE000FE30);  // the helper failed or timed out on the bulk channel

// The staged image, its staging object and its staging writer.
constexpr int32_t kPdiNeedsOverlapped = S(0xE000FE0B);  // the staging object asks for overlapped writes
constexpr int32_t kStreamNameInvalid = S(0xE000FE30);   // a stream name that cannot be stored or sent
constexpr int32_t kShortRead = S(0xE000FE2D);           // a stored stream gave fewer bytes than recorded
constexpr int32_t kNotOpenedHere = S(0x2000FE38);       // an object not to be opened or created here
constexpr int32_t kFsOutOfSpace = S(0xE000848F);        // the staging area is full or a write failed
constexpr int32_t kFsStoreDead = S(0xE000039A);         // the staging store's file system is gone
constexpr int32_t kFsGenericDead = S(0xE0000399);       // a staging write was aborted
constexpr int32_t kImagePageFailure = S(0xE00003D2);    // any failure of the image's page layer
constexpr int32_t kPageMapIo = S(0xE00003D6);           // a page map or flags file not read or written
constexpr int32_t kColumnMissing = S(0xE00003D7);       // a column that the row does not have
constexpr int32_t kEntryAbsent = S(0xE00003D9);         // a memento entry or group that is absent
constexpr int32_t kPortalIdInUse = S(0xE000FED6);    // a restored portal's id is held by another site
constexpr int32_t kTopologyRefused = kBadParameter;  // a restore the live farm's topology does not allow

// The engine's keyed record (memento).
constexpr int32_t kMementoNotFound = S(0xE0008C01);    // no such entry before the stop entry
constexpr int32_t kMementoCorrupt = S(0xE0008C02);     // a stored or received record is malformed
constexpr int32_t kMementoVersion = S(0xE0008C03);     // a record of an unknown format version
constexpr int32_t kMementoWrongKind = S(0xE0008C04);   // the entry holds another kind of value
constexpr int32_t kMementoOutOfRange = S(0xE0008C05);  // a stream range beyond the stream's end
constexpr int32_t kMementoTooLarge = S(0xE0008C06);    // beyond the record's size limit
constexpr int32_t kMementoIncomplete = S(0xE0008C07);  // a file still being (or never fully) written

// Windows error numbers the platform layer reports.
namespace win {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kBadNetPath = 53;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBufferOverflow = 111;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kModNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kTooManyPosts = 298;
constexpr uint32_t kBadNetName = 67;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kNoToken = 1008;
constexpr uint32_t kPrivilegeNotHeld = 1314;
constexpr uint32_t kStillActive = 259;  // exit code of a process that still runs
}  // namespace win

// Channel codes of the helper process (u32 on the wire): reply status words,
// the bulk-data channel's status word and the results of the channel calls.
namespace sps {
constexpr uint32_t kOk = 0;
constexpr uint32_t kNotReady = 3040;          // not started or not ready; request failed; bulk wait timed out
constexpr uint32_t kMorePart = 3041;          // one part of a multipart reply, more follow
constexpr uint32_t kLockedByOther = 3042;     // database locked by a session of another owner
constexpr uint32_t kOtherModeActive2 = 3044;  // a session of another mode is active (mode 2)
constexpr uint32_t kOtherModeActive4 = 3045;  // a session of another mode is active (mode 4)
constexpr uint32_t kSessionRefused = 3046;    // the request library refused to open the session
constexpr uint32_t kNoChannelObject = 3048;   // no memory, no view, no topology list
constexpr uint32_t kNoReply = 3049;           // no reply within the request's time-out
constexpr uint32_t kMissing = 3051;           // argument or object missing; helper error on the bulk channel
constexpr uint32_t kEndOfData = 3052;         // end of data on the bulk-data channel
constexpr uint32_t kNoProxy = 3054;           // the request proxy does not exist yet
constexpr uint32_t kAbort = 3055;             // abort on the bulk channel; no queued entry
constexpr uint32_t kNoServer = 3057;          // no server of the farm could be reached
constexpr uint32_t kItemListDone = 3101;      // the helper's success of request 11
constexpr uint32_t kPortalPartMissing = 3103; // a queued portal site's component is not in the topology
constexpr uint32_t kPortalSiteDone = 3107;    // the helper's success of request 16
constexpr uint32_t kItemEntryDone = 3110;     // the helper's success of request 15
constexpr uint32_t kNoLockHolder = 3111;      // no lock holder for the configuration database
}  // namespace sps

// A Windows error number in HRESULT form; 0 stays 0.
constexpr int32_t FromWin32(uint32_t e) {
  return e == 0 ? 0 : S(0x80070000u | (e & 0xFFFFu));
}

// The credential pair (DeasciifyAndDecrypt / EncryptAndAsciify), in the
// platform's HRESULT forms.
constexpr int32_t kCredentialBadArgument = S(0x80070057);   // null text or buffer
constexpr int32_t kCredentialBadSelector = S(0x80090008);   // a selector other than 4
constexpr int32_t kCredentialNoKey = S(0x80090016);         // the key file is unset, unreadable or malformed
constexpr int32_t kCredentialRejected = S(0x80090005);      // not a text made under this key, or altered
constexpr int32_t kCredentialBufferTooSmall = S(0x8007007A);

// The directory cache of the item-level file systems.
constexpr int32_t kDirCacheNoMemory = S(0xDC01);       // an entry could not be allocated
constexpr int32_t kDirCacheNotFound = S(0xDC02);       // the path is not in the tree
constexpr int32_t kDirCacheEndOfChildren = S(0xDC03);  // the child iteration has ended

}  // namespace status
