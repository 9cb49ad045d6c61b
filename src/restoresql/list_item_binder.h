#pragma once
// Binding the markers of a built list-item statement (list_item_builder.h)
// in their order: the builder's texts, the caller's names (the folder and
// leaf input-output), the content type sent at execution, the field slots
// and the sql_variant values by their base type; and what the writers of
// list items share around it (the forced state, running the statement).
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "common/wtext.h"
#include "itemfs/restore_context.h"
#include "restoresql/list_item_builder.h"
#include "restoresql/restore_statement.h"

namespace restoresql {

// The bytes of a hexadecimal id, with or without its "0x"; the bytes end at
// the first pair that is not hexadecimal.
std::vector<uint8_t> ContentTypeIdBytes(const wstr& contentTypeId);

// The item's content type name: the context's, else the one of its record's
// texts; empty when neither is there.
const wstr& ContentTypeNameOf(const itemfs::RestoreObjectContext& ctx);

class ItemBinder {
 public:
  struct Names {
    wstr itemName, docFullUrl, dirName, leafName;
    std::vector<uint8_t> contentTypeId;
  };
  explicit ItemBinder(RestoreStatement& st) : st_(st) {}
  ItemBinder(const ItemBinder&) = delete;
  ItemBinder& operator=(const ItemBinder&) = delete;

  // Binds every marker of params; 0 or the first failing binding's status.
  int32_t Bind(const ListItemParams& params, const itemfs::RestoreObjectContext& ctx, const Names& names);
  // A stored sql_variant value (with its header) by its base type: integers
  // as 64-bit integers, real, float, money, decimal and numeric as doubles,
  // bit as bit, dates as timestamps, texts as sql_variant texts, binary as
  // binary; anything else, or a value of the wrong size, as NULL.
  int32_t BindSqlVariant(SQLUSMALLINT n, const uint8_t* stored, uint32_t length);

 private:
  int32_t BindInOutText(SQLUSMALLINT n, const wstr& value, size_t capChars);
  int32_t BindNull(SQLUSMALLINT n);

  RestoreStatement& st_;
  // Deques: bound addresses stay put until the statement is freed (the
  // binder lives no longer than the statement's execution).
  std::deque<std::vector<wchar>> inOutTexts_;
  std::deque<SQLLEN> indicators_;
  std::deque<int64_t> ints_;
  std::deque<double> doubles_;
  std::deque<uint8_t> bits_;
};

// The item-restore state of one call: with the client's force flag it is 2
// for the call and the saved state is put back afterwards.
class ForcedState {
 public:
  explicit ForcedState(sqlclient::ODBCClient& client);
  ~ForcedState();
  ForcedState(const ForcedState&) = delete;
  ForcedState& operator=(const ForcedState&) = delete;

 private:
  sqlclient::ODBCClient& client_;
  uint32_t saved_;
};

// Runs a built statement with its bindings, the values at execution sent
// after it; with readRows its result rows are read to the end. A failure is
// logged with `failure` (a format of the directory and leaf name) and
// answered with its diagnostics status.
int32_t RunItemStatement(sqlclient::ODBCClient& client, const ListItemParams& params,
                         const itemfs::RestoreObjectContext& ctx, const ItemBinder::Names& names, const char* failure,
                         bool readRows = false);

}  // namespace restoresql
