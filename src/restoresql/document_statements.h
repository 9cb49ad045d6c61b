#pragma once
// What the document and item statements of src/restoresql share beyond the
// statement frame: a blob sent whole at execution, the UI version rule and
// the path texts of a document.
#include <cstddef>
#include <cstdint>

#include <memory>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "itemfs/v2b_context.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"

namespace sqlclient {
class ODBCClient;

namespace docstatements {

// Completes an executed statement whose one blob goes at execution: the
// whole blob in one SQLPutData, then the SQLParamData that runs the
// statement, whose answer counts. 0 or the diagnostics status.
int32_t PutWholeBlob(ODBCClient& client, restoresql::RestoreStatement& st, const uint8_t* bytes, size_t count);

// The text of a long document statement: in the attached handle's statement
// buffer (cleared here), or in a buffer of the same size of its own when the
// object's handle has no context.
static_assert(itemfs::kStatementChars == restoresql::kLongStatementChars, "the handle's buffer is a long text's");
class LongStatementText : public restoresql::StatementText {
 public:
  explicit LongStatementText(const _FILE_HAND_STRUCT* handle) : LongStatementText(BufferOf(handle)) {}
  explicit LongStatementText(wchar* handleBuffer)
      : LongStatementText(handleBuffer, handleBuffer ? nullptr : std::make_unique<wchar[]>(
                                                                    restoresql::kLongStatementChars)) {}
  static wchar* BufferOf(const _FILE_HAND_STRUCT* handle) {
    itemfs::V2BContext* v2b = handle ? itemfs::V2BContextOf(handle->hand) : nullptr;
    return v2b ? v2b->statement : nullptr;
  }

 private:
  LongStatementText(wchar* handleBuffer, std::unique_ptr<wchar[]> own)
      : StatementText(handleBuffer ? handleBuffer : own.get(), restoresql::kLongStatementChars),
        own_(std::move(own)) {}
  std::unique_ptr<wchar[]> own_;
};

// A UI version is major * 512 + minor; a major one is at least 512 and a
// multiple of 512.
constexpr uint32_t kUiVersionsPerMajor = 512;
constexpr bool IsMajorUiVersion(uint32_t uiVersion) {
  return uiVersion >= kUiVersionsPerMajor && uiVersion % kUiVersionsPerMajor == 0;
}

// The job's version option as the document statements read it: 1 adds the
// backed-up version as a new version, 2 replaces the current version in
// place. The item checks of the SQL client (CheckItemVersions) read the same
// job word by their own numbers (itemfs::kVersionModeReplaceNewer 1,
// itemfs::kVersionModeAddVersion 2), which mean otherwise.
constexpr uint32_t kDocVersionOptionAddAsVersion = 1;
constexpr uint32_t kDocVersionOptionReplaceInPlace = 2;

// The redirect kind of a restore to another place.
constexpr uint32_t kRedirectToOtherPlace = 6;

// "folder/leaf".
inline wstr DocumentUrl(const wstr& dirName, const wstr& leafName) { return dirName + u"/" + leafName; }

// The text without its trailing spaces.
inline wstr TrimTrailingSpaces(wstr s) {
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

}  // namespace docstatements
}  // namespace sqlclient
