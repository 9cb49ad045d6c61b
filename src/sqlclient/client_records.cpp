// The byte blocks of the client's records and the shared wide-string helpers.
#include "sqlclient/client_records.h"

#include <cstring>
#include <new>

#include "common/status.h"
#include "common/guid.h"
#include "farm/farm_register.h"
#include "restoresql/seams.h"
#include "sqlclient/odbcclient.h"

namespace sqlclient {

ByteBlock ByteBlock::CopyOf(const void* bytes, uint32_t length) {
  ByteBlock block;
  if (length == 0) return block;
  uint8_t* raw = new (std::nothrow) uint8_t[length]();
  if (!raw) return block;
  try {
    block.data_.reset(raw);
  } catch (const std::bad_alloc&) {  // the shared count could not be made; reset freed the bytes
    return block;
  }
  if (bytes) std::memcpy(raw, bytes, length);
  block.size_ = length;
  return block;
}

wstr& EraseBeforeSubstring(wstr& text, wview needle) {
  size_t at = text.find(needle);
  if (at == wstr::npos) {
    text.clear();
  } else {
    text.erase(0, at);
  }
  return text;
}

wstr& KeepThroughLastSeparator(wstr& text, wview separator) {
  if (separator.empty()) return text;
  size_t at = text.rfind(separator);
  if (at == wstr::npos) {
    text.clear();
  } else {
    text.erase(at + 1);
  }
  return text;
}

wstr& ReplaceAll(wstr& text, const wchar* needle, size_t needleLength, const wchar* replacement,
                 size_t replacementLength, size_t start) {
  if (!needle || needleLength == 0) return text;
  wview what(needle, needleLength);
  wview with = replacement ? wview(replacement, replacementLength) : wview();
  for (size_t at = start; at <= text.size() && (at = text.find(what, at)) != wstr::npos; at += with.size()) {
    text.replace(at, what.size(), with);
  }
  return text;
}

wstr CopyWideString(const wstr& source) { return wstr(source.c_str()); }

cstring& WideToNarrow(const wstr& source, cstring& out) { return WideToUtf8(wcstring(wview(source)), out, 0); }

// ---- members of the client that use no statement --------------------------------

// New GUIDs come through the restore statements' seam, which tests can fix.
void ODBCClient::NewGuidString() { newGuid = restoresql::NewGuidText(); }

int32_t ODBCClient::SplitAtLastSlash(wstr& path, wstr& tail) {
  size_t at = path.rfind(u'/');
  if (at == wstr::npos) return status::kSqlDiagUnreadable;
  tail.assign(path, at + 1, wstr::npos);
  path.erase(at);
  return status::kOk;
}

}  // namespace sqlclient
