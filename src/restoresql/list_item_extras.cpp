// Statements that complete a restored list item or document beyond its main
// row: the next item id, the attachment flag, the instance id, junction
// rows, the recycle-bin check, the column set and the name-value pairs.
#include <cstring>
#include <optional>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "common/guid.h"
#include "records/sql_variant.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/sqldate.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

// ListItem source ids are compared with this text exactly, braces included, to tell "no source
// list" from a real one.
constexpr const wchar* kZeroGuidBraced = u"{00000000-0000-0000-0000-000000000000}";

// There is no tp_IsCurrentVersion condition here, so every undeleted version row of the item gets
// the instance id. kUpdateColumnSet, by contrast, touches the current version alone.
constexpr const wchar* kSetInstanceId =
    u"update AllUserData set tp_instanceid = %i where tp_listid = ? and tp_id = %i and tp_DeleteTransactionid = 0x";
constexpr const wchar* kUpdateColumnSet =
    u"update AllUserData set tp_ColumnSet = ? where tp_SiteId = ? and tp_ListId = ? and tp_DocID = ? "
    u"and tp_DeleteTransactionId = 0x and tp_IsCurrentVersion = 1";
// The value's place is a literal, NULL or a ? marker (the fifth parameter).
constexpr const wchar* kUpdateNameValuePair =
    u"exec proc_UpdateItemInNameValuePair ?, ?, ?, %i, %i, ?, %s, @SelectFromUserData = %i, "
    u"@InsertIfUpdateFails = 1";

// The WebTemplate marker whose name-value pairs carry the item id.
constexpr uint32_t kItemIdPairTemplate = 2764;
// A column set longer than this goes as a long text.
constexpr size_t kColumnSetShortChars = 4000;
// SQL Server's sql_variant parameter type.
constexpr SQLSMALLINT kSqlSsVariant = -150;

// A count(*) of one row: true when it is not 0; failures logged, false.
bool CountIsNotZero(RestoreStatement& st, const restoresql::StatementText& sql,
                    std::initializer_list<const wstr*> values) {
  // Run returns non-zero on failure, so a failed query and a count of 0 look the same to the
  // caller.
  if (st.Run(sql, values)) return false;
  // Stays 0 when no row arrives, which makes an empty result read as "not found".
  int32_t count = 0;
  st.FetchOne(
      [&] {
        st.GetInt32(1, &count);
        return 0;
      },
      0);
  return count != 0;
}

}  // namespace

// Runs the version's next-id call and returns the number it hands back through parameter 1. Any
// failure to bind or execute, and a NULL result, gives -1, so callers must test for that before
// using the id.
int32_t ODBCClient::GenerateNextId(const wstr& webId, const wstr& listId, const wstr& siteId) {
  const Target t = TargetOf(*this);
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::ByVersion(*this, SqlTemplates::kNextId2003, SqlTemplates::kNextId2003,
                                        SqlTemplates::kNextId2010, SqlTemplates::kNextId2013));
  int32_t next = -1;
  RestoreStatement st(*this);
  // Marker 1 is the output value, which is why the input texts below start at 2.
  if (st.BindOutputInt32(1, &next)) return -1;
  int32_t bound = 0;
  // The inputs differ by version: web and list up to 2007, the list alone in 2010, site and list
  // in 2013. The order must match the markers of the row chosen above. The || stops at the first
  // bind that fails and leaves a non-zero flag, not the original status.
  switch (t) {
    case Target::k2003:
    case Target::k2007: bound = st.BindText(2, webId) || st.BindText(3, listId); break;
    case Target::k2010: bound = st.BindText(2, listId); break;
    case Target::k2013: bound = st.BindText(2, siteId) || st.BindText(3, listId); break;
  }
  if (bound || st.Execute(sql)) return -1;
  // The return value arrives once the call's results are consumed.
  while (SQL_SUCCEEDED(SQLMoreResults(st.handle()))) {
  }
  // A NULL output carries no number, so the indicator has to be checked before `next` is trusted.
  if (st.outputIndicator(1) == SQL_NULL_DATA) return -1;
  return next;
}

int32_t ODBCClient::SetItemHasAttachment(const wstr& listId, int32_t itemId) {
  LocalStatementText sql;
  // The table name depends on the version and goes in as text, because SQL parameters cannot stand
  // for table names.
  sql.AppendRow(SqlTemplates::kSetHasAttachment, restoresql::TablesOf(*this).listItems, itemId);
  RestoreStatement st(*this);
  return st.Run(sql, {&listId});
}

int32_t ODBCClient::SetItemInstanceId(const _FILE_HAND_STRUCT* handle) {
  // For this version the call succeeds without looking at the handle, so even a handle with no
  // context returns kOk here.
  if (isSps2003) return status::kOk;
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LocalStatementText sql;
  sql.AppendFormat(kSetInstanceId, int32_t(ctx->instanceId), int32_t(ctx->itemId));
  // Run takes pointers to its values, so the converted id is held in a local that outlives the
  // call.
  const wstr listId = itemfs::TextOf(ctx->listId);
  RestoreStatement st(*this);
  return st.Run(sql, {&listId});
}

// Looks for a junction row by document id from 2010 on and by directory and leaf name before that.
// In the older form itemId, docId, sourceListId and ordinal play no part. A false result can also
// mean that the query failed.
bool ODBCClient::JunctionExists(const wstr& dirName, const wstr& leafName, const wstr& fieldId, int32_t uiVersion,
                                int32_t itemId, const wstr& docId, const wstr& sourceListId, int32_t ordinal) {
  if (fieldId.empty()) return false;
  LocalStatementText sql;
  RestoreStatement st(*this);
  if (restoresql::IsTarget2010OrLater(*this)) {
    // A source list narrows the search when one is given; an empty or all-zero id falls through to
    // the lookup by document and field.
    if (!sourceListId.empty() && sourceListId != kZeroGuidBraced) {
      sql.AppendRow(SqlTemplates::kJunctionBySource, uiVersion, itemId, ordinal);
      return CountIsNotZero(st, sql, {&docId, &sourceListId, &fieldId});
    }
    sql.AppendRow(SqlTemplates::kJunctionByDocument, uiVersion, itemId, ordinal);
    return CountIsNotZero(st, sql, {&docId, &fieldId});
  }
  sql.AppendRow(SqlTemplates::kJunctionByPath, uiVersion);
  return CountIsNotZero(st, sql, {&dirName, &leafName, &fieldId});
}

int32_t ODBCClient::InsertJunction(const wstr& siteId, const wstr& dirName, const wstr& leafName, const wstr& fieldId,
                                   int32_t itemId, int32_t ordinal, int32_t level, int32_t uiVersion,
                                   int32_t isCurrentVersion, int32_t calculatedVersion, const wstr& /*docId*/) {
  if (fieldId.empty()) return status::kSqlDiagUnreadable;
  LocalStatementText sql;
  // The flag is reduced to its lowest bit, so the statement receives 0 or 1 whatever integer the
  // caller passes: 3 becomes 1, and 2 becomes 0.
  sql.AppendRow(SqlTemplates::kInsertJunction, itemId, ordinal, level, uiVersion, isCurrentVersion & 1,
                calculatedVersion);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &dirName, &leafName, &fieldId});
}

bool ODBCClient::CountRecycleBinItem(const wstr& dirName, const wstr& listId, int32_t itemId) {
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kRecycleBinItem, itemId);
  RestoreStatement st(*this);
  return CountIsNotZero(st, sql, {&dirName, &listId});
}

int32_t ODBCClient::UpdateColumnSet(const wstr& siteId, const wstr& listId, const wstr& docId, const wstr& columnSet) {
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  // An empty set leaves the stored column untouched and counts as success. The statement check
  // comes first, so a broken handle is still reported in that case.
  if (columnSet.empty()) return status::kOk;
  LocalStatementText sql;
  sql.Append(kUpdateColumnSet);
  // The limit is inclusive: 4000 characters go as SQL_WCHAR and 4001 as SQL_WLONGVARCHAR, since
  // nvarchar(n) ends at 4000.
  const SQLSMALLINT type = columnSet.size() <= kColumnSetShortChars ? SQL_WCHAR : SQL_WLONGVARCHAR;
  // Each step runs only while s is 0, so the first failure is the status that gets logged and
  // returned.
  int32_t s = st.BindTextAs(1, columnSet, type, columnSet.size());
  if (!s) s = st.BindText(2, siteId);
  if (!s) s = st.BindText(3, listId);
  if (!s) s = st.BindText(4, docId);
  if (!s) s = st.Execute(sql);
  const std::string id = text::ToUtf8(docId);
  if (s) {
    QD_Zprintf_2(__FILE__, 0, "Error Updating tp_ColumnSet for DocId %s", id.c_str());
    return s;
  }
  QD_Zprintf_2(__FILE__, 0, "Updated tp_ColumnSet for DocId %s", id.c_str());
  return status::kOk;
}

// ---- name-value pairs -------------------------------------------------------------

namespace {

// The value type each base type is handled as (none: the caller's stays).
std::optional<int16_t> NameValueTypeOf(uint8_t baseType) {
  using namespace sqltype;
  switch (baseType) {
    case kImage:
    case kVarBinary:
    case kVarChar:
    case kBinary: return records::kOdbcBinary;
    case kText:
    case kUniqueIdentifier:
    case kNText:
    case kChar:
    case kNVarChar:
    case kNChar:
    case kXml: return records::kOdbcWideChar;
    case kTinyInt:
    case kSmallInt:
    case kInt:
    // Numeric keeps a type of its own so that NumberLiteral can write it with its declared scale;
    // decimal and money go the double way with six decimals.
    case kNumeric: return int16_t(SQL_NUMERIC);
    case kSmallDateTime:
    case kDateTime:
    case kTimestamp: return records::kOdbcTimestamp;
    case kReal:
    case kMoney:
    case kFloat:
    case kDecimal:
    case kSmallMoney:
    case kBigInt: return records::kOdbcDouble;
    case kBit: return records::kOdbcBit;
    // With no type to report, the caller's valueType keeps its earlier content; in ChooseValue
    // that is the initial 0.
    default: return std::nullopt;
  }
}

// How a pair's value reaches the statement: a literal in the text, or a
// bound parameter.
struct PairValue {
  // None is the default, so each early return in ChooseValue that sets no kind means "do not send
  // this pair".
  enum class Kind { None, Literal, Text, Bytes, Timestamp } kind = Kind::None;
  wstr literal;
  wstr textValue;
  std::vector<uint8_t> bytes;
  SQL_TIMESTAMP_STRUCT timestamp{};
};

wstr IntegerLiteral(int64_t v) {
  LocalStatementText t;
  t.AppendInt(v);
  // The view points into the local buffer, so the text is copied out before the buffer goes away.
  return wstr(t.view());
}

// The literal of a number: integers exactly, numeric by its scale, the
// other kinds with six decimals. None for a value of the wrong size or a
// float that is not finite.
bool NumberLiteral(const std::vector<uint8_t>& v, uint8_t baseType, int16_t valueType, int16_t scale, wstr& out) {
  using namespace sqltype;
  if (baseType == kBit) {
    if (v.size() != 1) return false;
    out = v[0] ? u"1" : u"0";
    return true;
  }
  if (baseType == kBigInt) {  // exact: a double holds 53 bits
    if (v.size() != sizeof(int64_t)) return false;
    int64_t n = 0;
    std::memcpy(&n, v.data(), sizeof n);
    out = IntegerLiteral(n);
    return true;
  }
  // A negative scale is passed as 0, because the parameter is unsigned and a cast of -1 would
  // become a huge scale.
  std::optional<double> n = records::SqlVariantNumber(v.data(), v.size(), baseType, uint32_t(scale < 0 ? 0 : scale));
  if (!n) return false;
  // These types have at most 32 bits, so the trip through a double loses nothing and the cast back
  // is exact.
  if (baseType == kTinyInt || baseType == kSmallInt || baseType == kInt) {
    out = IntegerLiteral(int64_t(*n));
    return true;
  }
  // A numeric of scale 2 is written with two decimals, while a float or money value gets six.
  const int decimals = valueType == int16_t(SQL_NUMERIC) ? scale : 6;
  out = restoresql::FixedLiteral(*n, decimals);
  return !out.empty();
}

// The pair's value as the statement sends it; None when it is not sent.
PairValue ChooseValue(const uint8_t* stored, int32_t length) {
  PairValue out;
  // Length 0 stands for SQL NULL and is sent as such, even with a null pointer. A negative length,
  // or a null pointer with a positive length, sends nothing.
  if (length == 0) {
    out.kind = PairValue::Kind::Literal;
    out.literal = u"NULL";
    return out;
  }
  if (!stored || length < 0) return out;
  // Decoding works in place and the input is const, so it is done on a copy.
  std::vector<uint8_t> v(stored, stored + length);
  int16_t valueType = 0, baseType = 0, scale = 0;
  // Goes in as the full length and comes back as the length of the value without its header.
  int32_t count = length;
  ODBCClient::DecodeSqlVariantValue(v.data(), &valueType, &baseType, &scale, &count);
  if (count <= 0) return out;  // shorter than its header
  // After decoding, the value sits at the front of the buffer; cutting the tail lets the size
  // checks below compare against the bare value size.
  v.resize(size_t(count));
  const uint8_t base = uint8_t(baseType);
  switch (valueType) {
    case records::kOdbcDouble:
    case int16_t(SQL_NUMERIC):
    case records::kOdbcBit:
      if (!NumberLiteral(v, base, valueType, scale, out.literal)) return out;
      out.kind = PairValue::Kind::Literal;
      return out;
    case records::kOdbcTimestamp: {
      uint8_t date[kSqlDateValueSize] = {};
      // Widens the four bytes to the eight-byte datetime layout. Bytes 3C 00 0A 00 become 3C 00 00
      // 00 0A 00 00 00: 60 in the first half, 10 in the second. The zeroed array supplies the
      // upper halves, and the base type passed below tells the converter that the first half
      // counts minutes.
      if (base == sqltype::kSmallDateTime && v.size() == 4) {  // u16 minutes, u16 days
        std::memcpy(date, v.data(), 2);
        std::memcpy(date + 4, v.data() + 2, 2);
      } else if (base == sqltype::kDateTime && v.size() == kSqlDateValueSize) {
        std::memcpy(date, v.data(), kSqlDateValueSize);
      } else {
        return out;  // timestamp is a row version, no date
      }
      SqlDateTimeToSystemTime(date, &out.timestamp, int32_t(base));
      out.kind = PairValue::Kind::Timestamp;
      return out;
    }
    case records::kOdbcWideChar: {
      if (base == sqltype::kUniqueIdentifier) {  // 16 bytes, sent as their text
        if (v.size() != 16) return out;
        out.textValue = guid::ToBareText(guid::FromBytes(v.data()));
      } else if (base == sqltype::kChar) {  // one byte a character
        // Each byte is widened to one character with no code page conversion, so 0x41 becomes
        // u'A'.
        out.textValue.assign(v.begin(), v.end());
      } else {
        // The length is in bytes, so it is halved to characters; an odd last byte is dropped.
        out.textValue.assign(reinterpret_cast<const wchar*>(v.data()), v.size() / sizeof(wchar));
      }
      out.kind = PairValue::Kind::Text;
      return out;
    }
    case records::kOdbcBinary:
      out.bytes = std::move(v);
      out.kind = PairValue::Kind::Bytes;
      return out;
    default: return out;
  }
}

}  // namespace

// Splits a stored sql_variant into its type details and its bare value, overwriting `value` and
// `valueLength`. The caller must therefore own a writable buffer and must not decode the same
// buffer twice.
void ODBCClient::DecodeSqlVariantValue(uint8_t* value, int16_t* valueType, int16_t* baseType, int16_t* scale,
                                       int32_t* valueLength) {
  if (!value || !valueLength) return;
  if (*valueLength > 0) {
    // The first byte is the base type. It is read before the decoder below rewrites the buffer,
    // and only when the length shows that the byte exists.
    std::optional<int16_t> type = NameValueTypeOf(value[0]);
    if (type && valueType) *valueType = *type;
  }
  int16_t ignored = 0;
  records::DecodeSqlVariantValue(value, valueLength, &ignored, baseType, scale);
}

// Sends one field value of an item to the name-value procedure. ChooseValue decides between a
// literal in the text and a bound fifth parameter. A value that cannot be sent is logged and
// returns kOk, so success does not prove that a pair was written.
int32_t ODBCClient::UpdateItemInNameValuePair(const _FILE_HAND_STRUCT* handle, const wstr& siteId, const wstr& webId,
                                              const wstr& listId, int32_t itemId, int16_t level, const wstr& fieldId,
                                              const uint8_t* value, int32_t valueLength) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  PairValue chosen;
  int32_t selectFromUserData = 1;
  if (ctx->webTemplateMarker == kItemIdPairTemplate) {
    // For this template the stored value only decides whether a pair is sent; its content is
    // replaced by the item id. Unlike the other branch, a length of 0 sends nothing here instead
    // of NULL.
    if (!value || valueLength <= 0) return status::kOk;
    chosen.kind = PairValue::Kind::Literal;
    chosen.literal = IntegerLiteral(itemId);
    selectFromUserData = 0;
  } else {
    chosen = ChooseValue(value, valueLength);
  }
  if (chosen.kind == PairValue::Kind::None) {
    QD_Zprintf_2(__FILE__, 0, "The name-value pair's value is not sent.");
    return status::kOk;
  }
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  const bool literal = chosen.kind == PairValue::Kind::Literal;
  LocalStatementText sql;
  // With a literal the text holds four markers, otherwise five. A value of 12 is written into the
  // text as 12 and parameter 5 must then stay unbound. Literals are numbers or NULL, so they need
  // no quoting.
  sql.AppendFormat(kUpdateNameValuePair, itemId, int32_t(level), literal ? chosen.literal.c_str() : u"?",
                   selectFromUserData);
  int32_t s = st.BindText(1, siteId);
  if (!s) s = st.BindText(2, webId);
  if (!s) s = st.BindText(3, listId);
  // The field id is marker 4 although it is the sixth argument, because itemId and level are
  // written into the text as numbers.
  if (!s) s = st.BindText(4, fieldId);
  if (!s) {
    switch (chosen.kind) {
      case PairValue::Kind::Text:
        // The size given for the variant is in bytes: a text of 10 characters passes 20.
        // UpdateColumnSet passes characters for its text types.
        s = st.BindTextAs(5, chosen.textValue, kSqlSsVariant, chosen.textValue.size() * sizeof(wchar));
        break;
      case PairValue::Kind::Bytes: s = st.BindBytes(5, chosen.bytes.data(), chosen.bytes.size()); break;
      case PairValue::Kind::Timestamp: s = st.BindTimestamp(5, chosen.timestamp); break;
      case PairValue::Kind::None:
      // The literal is already part of the text, and None has returned earlier, so neither binds
      // anything.
      case PairValue::Kind::Literal: break;
    }
  }
  if (!s) s = st.Execute(sql);
  return s;
}

}  // namespace sqlclient
