#pragma once
// What the document and item statements of src/restoresql share beyond the
// statement frame: a blob sent whole at execution, the UI version rule and
// the path texts of a document.
#include <cstddef>
#include <cstdint>

#include "common/wtext.h"
#include "restoresql/restore_statement.h"

namespace sqlclient {
class ODBCClient;

namespace docstatements {

// Completes an executed statement whose one blob goes at execution: the
// whole blob in one SQLPutData, then the SQLParamData that runs the
// statement, whose answer counts. 0 or the diagnostics status.
int32_t PutWholeBlob(ODBCClient& client, restoresql::RestoreStatement& st, const uint8_t* bytes, size_t count);

// A UI version is major * 512 + minor; a major one is at least 512 and a
// multiple of 512.
constexpr uint32_t kUiVersionsPerMajor = 512;
constexpr bool IsMajorUiVersion(uint32_t uiVersion) {
  return uiVersion >= kUiVersionsPerMajor && uiVersion % kUiVersionsPerMajor == 0;
}

// "folder/leaf".
inline wstr DocumentUrl(const wstr& dirName, const wstr& leafName) { return dirName + u"/" + leafName; }

// The text without its trailing spaces.
inline wstr TrimTrailingSpaces(wstr s) {
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

}  // namespace docstatements
}  // namespace sqlclient
