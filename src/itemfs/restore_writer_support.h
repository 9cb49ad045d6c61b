#pragma once
// What the list and item restore writers share: the handle's records, the
// client they use, the owned texts of the V2BContext and the recording of a
// failure on the handle.
#include <cstdint>
#include <string>

#include "common/engine/pellcore.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"

namespace sqlclient {
class ODBCClient;
}

namespace itemfs::writer {

constexpr const char* kSource = "spsv2b_wtobj";
constexpr wview kZeroGuidText = u"{00000000-0000-0000-0000-000000000000}";

inline std::string U8(wview t) { return text::ToUtf8(t); }
inline bool StartsWithI(wview s, wview prefix) {
  return s.size() >= prefix.size() && text::EqualsI(s.substr(0, prefix.size()), prefix);
}

inline FSYS_HAND_STRUCT* FsHandleOf(const _FILE_HAND_STRUCT* h) { return h ? h->hand : nullptr; }
inline const GENERIC_DLE* DleOf(const _FILE_HAND_STRUCT* h) {
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  return fs ? fs->dle : nullptr;
}
inline bool IsStaged(const _FILE_HAND_STRUCT* h) { return DleOsId(DleOf(h)) == kOsIdStaged; }
inline V2BContext* ResourceOf(const _FILE_HAND_STRUCT* h) { return V2BContextOf(FsHandleOf(h)); }
inline bool IsRedirected(const _FILE_HAND_STRUCT* h) { return RestoresToLocation(FsHandleOf(h)); }

// The object's own client, else the attached handle's.
sqlclient::ODBCClient* ClientOf(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx);

// The text of an owned text of the block; empty when absent.
inline wstr Owned(const wstr* t) { return t ? *t : wstr(); }
// Replaces an owned text of the block (made when absent).
void SetOwned(wstr*& field, wview value);

// The DLE's address text: its granular form for a 'G' source.
wstr AddressText(const _FILE_HAND_STRUCT* h);

// Marks the object failed and records the failure on the handle; answers
// what the engine answers.
int32_t Fail(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t status, uint32_t action, uint32_t message,
             const wstr& text);
// The same with no text.
int32_t FailWithoutText(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t status, uint32_t action,
                        uint32_t message);

}  // namespace itemfs::writer
