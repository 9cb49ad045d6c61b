// What the list and item restore writers share.
#include "itemfs/restore_writer_support.h"

#include "sqlclient/odbcclient.h"

namespace itemfs::writer {

// Finds the SQL client and address text through the file handle, and records failures on both
// context and handle. ClientOf answers null when neither the context nor the handle's V2BContext
// has a client.
sqlclient::ODBCClient* ClientOf(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx) {
  if (ctx && ctx->client) return ctx->client;
  const V2BContext* v = ResourceOf(h);
  return v ? v->client : nullptr;
}

void SetOwned(wstr*& field, wview value) {
  // An existing string is reassigned in place, so its address stays the same.
  if (field)
    field->assign(value);
  else
    field = new wstr(value);
}

wstr AddressText(const _FILE_HAND_STRUCT* h) {
  const DleDevice dev = DeviceOf(DleOf(h));
  return wstr(IsStaged(h) ? dev.addressStaged : dev.address2003);
}

int32_t Fail(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t status, uint32_t action, uint32_t message,
             const wstr& text) {
  // A null context is allowed: the failure then reaches the handle alone.
  if (ctx) ctx->failed = 1;
  return FS_SetLastError(FsHandleOf(h), int32_t(status), action, message, text.c_str());
}

int32_t FailWithoutText(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, uint32_t status, uint32_t action,
                        uint32_t message) {
  if (ctx) ctx->failed = 1;
  return FS_SetLastError(FsHandleOf(h), int32_t(status), action, message, nullptr);
}

}  // namespace itemfs::writer
