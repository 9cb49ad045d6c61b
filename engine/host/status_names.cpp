/*
 * Turns a status code into text by scanning a fixed table of code and name pairs from the top. The
 * first entry with the code supplies the name, so the order of entries decides what is shown for a
 * shared value. The table is constant and there is no other state, so calls don't depend on one
 * another.
 */
#include "engine/host/status_names.h"

#include <cstdio>
#include <iterator>

#include "common/status.h"

namespace host {

namespace {

// One row of the table. Rows may repeat a status, so a new name for an existing value shows up
// only if it stands before the others; `name` must point to text that lives as long as the table,
// as the string literals do.
struct Named {
  int32_t status;
  const char* name;
};
// Where several names share a value, the first (the most general) is shown.
constexpr Named kNames[] = {
    {status::kOk, "Ok"},
    {status::kNotImplemented, "NotImplemented"},
    {status::kComInitFailed, "ComInitFailed"},
    {status::kBadParameter, "BadParameter"},
    {status::kBufferTooSmall, "BufferTooSmall"},
    {status::kAlreadyAtRoot, "AlreadyAtRoot"},
    {status::kNoMoreObjects, "NoMoreObjects"},
    {status::kNoMoreData, "NoMoreData"},
    {status::kRetryLater, "RetryLater"},
    {status::kSkipStream, "SkipStream"},
    {status::kGeneralFailure, "GeneralFailure"},
    {status::kSizeNarrowing, "SizeNarrowing"},
    {status::kLastErrorExtensible, "LastErrorExtensible"},
    {status::kSqlDiagUnreadable, "SqlDiagUnreadable"},
    {status::kSqlFailure, "SqlFailure"},
    {status::kOutOfMemory, "OutOfMemory"},
    {status::kNoPrivateRecord, "NoPrivateRecord"},
    {status::kNoHandle, "NoHandle"},
    {status::kRowUndecodable, "RowUndecodable"},
    {status::kDeviceNotResolved, "DeviceNotResolved"},
    {status::kNotInSavedTopology, "NotInSavedTopology"},
    {status::kNoNestedHandle, "NoNestedHandle"},
    {status::kNotAFarmServer, "NotAFarmServer"},
    {status::kFarmUnreachable, "FarmUnreachable"},
    {status::kCommitFailed, "CommitFailed"},
    {status::kDatabaseOpenFailed, "DatabaseOpenFailed"},
    {status::kNestedRetryMode1, "NestedRetryMode1"},
    {status::kFarmLockFailed, "FarmLockFailed"},
    {status::kSsoBlockUnavailable, "SsoBlockUnavailable"},
    {status::kSsoRestoreFailed, "SsoRestoreFailed"},
    {status::kDocLibListUnavailable, "DocLibListUnavailable"},
    {status::kTeamSiteUnavailable, "TeamSiteUnavailable"},
    {status::kDatabaseConflict, "DatabaseConflict"},
    {status::kNoNestedObject, "NoNestedObject"},
    {status::kSnapshotNotReady, "SnapshotNotReady"},
    {status::kShortRead, "ShortRead"},
    {status::kNotOpenedHere, "NotOpenedHere"},
    {status::kFsStoreDead, "FsStoreDead"},
    {status::kFsGenericDead, "FsGenericDead"},
    {status::kImagePageFailure, "ImagePageFailure"},
    {status::kPageMapIo, "PageMapIo"},
    {status::kColumnMissing, "ColumnMissing"},
    {status::kPortalIdInUse, "PortalIdInUse"},
    {status::kMementoNotFound, "MementoNotFound"},
    {status::kMementoCorrupt, "MementoCorrupt"},
    {status::kMementoVersion, "MementoVersion"},
    {status::kMementoWrongKind, "MementoWrongKind"},
    {status::kMementoOutOfRange, "MementoOutOfRange"},
    {status::kMementoTooLarge, "MementoTooLarge"},
    {status::kMementoIncomplete, "MementoIncomplete"},
};

}  // namespace

std::string StatusName(int32_t st) {
  char number[16];
  // The cast shows a negative status by its 32-bit pattern: -1 gives 0xFFFFFFFF. With "0x", eight
  // digits and the terminator the text takes 11 bytes, which fits the 16 of `number`.
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(st));
  for (const Named& n : kNames) {
    // Returning at the first match is what gives earlier rows their precedence.
    if (n.status == st) return std::string(number) + " " + n.name;
  }
  // A code that no row carries is still reported, as its bare number with no trailing space.
  return number;
}

}  // namespace host
