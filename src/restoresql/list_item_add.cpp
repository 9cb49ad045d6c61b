// Adding and updating list items: the item of a metadata stream, the item of
// a document from its metainfo, each bound in the order the builder lists
// its markers.
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "records/sql_variant.h"
#include "restoresql/document_statements.h"
#include "restoresql/list_item_builder.h"
#include "restoresql/list_item_binder.h"
#include "restoresql/prologues.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/sqldate.h"

namespace restoresql {

namespace {

// SQL Server's sql_variant parameter type, and the characters of a text
// sent as one.
constexpr SQLSMALLINT kSqlSsVariant = -150;
constexpr SQLULEN kVariantTextChars = 8016;
// A column set longer than this goes as a long text.
constexpr size_t kColumnSetShortChars = 4000;

// Gives 0 to 15 for a digit of either case, so 'b' and 'B' are both 11. The -1 for other
// characters lies outside that range, which lets the caller test two digits by sign alone.
int HexDigit(wchar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Turns two digits into one byte: "0x0101" gives 01 01, "0x010" gives 01 because the odd last
// digit is dropped, and "0x01zz02" gives 01. An empty text gives no bytes.
std::vector<uint8_t> ContentTypeIdBytes(const wstr& contentTypeId) {
  std::vector<uint8_t> out;
  wview hex(contentTypeId);
  if (hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X')) hex.remove_prefix(2);
  // Testing i + 1 keeps hex[i + 1] inside the text when the number of digits is odd.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;  // the id ends at its first non-hexadecimal pair
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

// For parameters the procedure may write back. The buffer has the full capacity rather than the
// value's length, so a longer returned name still fits; a value above capChars is cut. Buffer and
// indicator live in the deques because the driver uses their addresses at execution, after this
// method has returned.
int32_t ItemBinder::BindInOutText(SQLUSMALLINT n, const wstr& value, size_t capChars) {
  std::vector<wchar>& buf = inOutTexts_.emplace_back(capChars + 1, wchar(0));
  std::memcpy(buf.data(), value.data(), std::min(value.size(), capChars) * sizeof(wchar));
  // SQL_NTS makes the driver measure the text by its terminator. That is always there: the buffer
  // is zero-filled and one character longer than the most that is copied.
  SQLLEN& ind = indicators_.emplace_back(SQL_NTS);
  SQLBindParameter(st_.handle(), n, SQL_PARAM_INPUT_OUTPUT, SQL_C_WCHAR, SQL_WCHAR, capChars, 0, buf.data(),
                   SQLLEN(buf.size() * sizeof(wchar)), &ind);
  return status::kOk;
}

// The indicator alone makes the value NULL, so no data pointer is needed. The column size is 1
// because drivers refuse a character parameter of size 0.
int32_t ItemBinder::BindNull(SQLUSMALLINT n) {
  SQLLEN& ind = indicators_.emplace_back(SQL_NULL_DATA);
  SQLBindParameter(st_.handle(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WCHAR, 1, 0, nullptr, 0, &ind);
  return status::kOk;
}

// Decodes a copy, so the context's bytes stay as they were. Each value that cannot be used ends in
// BindNull instead of an error: the marker already stands in the statement, and one left unbound
// would make the execution fail.
int32_t ItemBinder::BindSqlVariant(SQLUSMALLINT n, const uint8_t* stored, uint32_t length) {
  if (!stored || length == 0) return BindNull(n);
  std::vector<uint8_t> v(stored, stored + length);
  int32_t count = int32_t(length);
  int16_t odbcType = 0, baseType = 0, scale = 0;
  // count goes in as the stored length and comes out as the length of the value itself, to which
  // the copy is then cut. The size checks below rely on that cut.
  records::DecodeSqlVariantValue(v.data(), &count, &odbcType, &baseType, &scale);
  if (count <= 0) return BindNull(n);
  v.resize(size_t(count));
  using namespace sqltype;
  const uint8_t base = uint8_t(baseType);
  switch (base) {
    case kTinyInt:
    case kSmallInt:
    case kInt:
    case kBigInt: {
      int64_t value = 0;
      // Read as a double, 9007199254740993 would come back as 9007199254740992, so the eight bytes
      // are copied directly.
      if (base == kBigInt) {  // exact: a double holds 53 bits
        if (v.size() != sizeof value) return BindNull(n);
        std::memcpy(&value, v.data(), sizeof value);
      } else {
        std::optional<double> d = records::SqlVariantNumber(v.data(), v.size(), base, 0);
        if (!d) return BindNull(n);
        // The smaller integer types have at most 32 bits, so the way through a double loses
        // nothing.
        value = int64_t(*d);
      }
      // The driver reads the number at execution, so the bound address has to be that of the
      // deque's element, not of the local value. The same holds for doubles_ and bits_.
      int64_t& kept = ints_.emplace_back(value);
      SQLBindParameter(st_.handle(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &kept, 0, nullptr);
      return status::kOk;
    }
    case kReal:
    case kFloat:
    case kMoney:
    case kSmallMoney:
    case kDecimal:
    case kNumeric: {
      // The scale is signed here but passed on unsigned; a negative one would turn into a huge
      // number, so it counts as 0.
      std::optional<double> d = records::SqlVariantNumber(v.data(), v.size(), base, uint32_t(scale < 0 ? 0 : scale));
      if (!d) return BindNull(n);
      double& kept = doubles_.emplace_back(*d);
      SQLBindParameter(st_.handle(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &kept, 0, nullptr);
      return status::kOk;
    }
    case kBit: {
      if (v.size() != 1) return BindNull(n);
      // SQL_C_BIT takes 0 or 1, so any other stored byte is reduced to 1.
      uint8_t& kept = bits_.emplace_back(v[0] ? 1 : 0);
      SQLBindParameter(st_.handle(), n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &kept, 0, nullptr);
      return status::kOk;
    }
    case kSmallDateTime:
    case kDateTime: {
      uint8_t date[kSqlDateValueSize] = {};
      // The short form is spread over the layout of the long one, so that one converter serves
      // both. Minute 60 of day 1, stored as 3C 00 01 00, becomes 3C 00 00 00 01 00 with zeros
      // after it; the base type passed along tells the converter which unit the time has.
      if (base == kSmallDateTime && v.size() == 4) {  // u16 minutes, u16 days
        std::memcpy(date, v.data(), 2);
        std::memcpy(date + 4, v.data() + 2, 2);
      } else if (base == kDateTime && v.size() == kSqlDateValueSize) {
        std::memcpy(date, v.data(), kSqlDateValueSize);
      } else {
        return BindNull(n);
      }
      SQL_TIMESTAMP_STRUCT ts{};
      SqlDateTimeToSystemTime(date, &ts, int32_t(base));
      return st_.BindTimestamp(n, ts);
    }
    case kChar:
    case kVarChar:
    case kNChar:
    case kNVarChar: {
      wstr value;
      if (base == kChar || base == kVarChar) {
        // No code page is applied: byte E9 becomes character U+00E9.
        value.assign(v.begin(), v.end());  // one byte a character
      } else {
        // The length counts whole characters, so an odd last byte is left out.
        value.assign(reinterpret_cast<const wchar*>(v.data()), v.size() / sizeof(wchar));
      }
      return st_.BindTextAs(n, value, kSqlSsVariant, kVariantTextChars);
    }
    case kBinary:
    case kVarBinary: return st_.BindBytes(n, v.data(), v.size());
    default: return BindNull(n);
  }
}

// Bindings and markers are matched by position alone, and ODBC counts from 1. The list therefore
// needs exactly one entry for each ? in the text, in the same order; one entry too few or too many
// shifts all values behind it.
int32_t ItemBinder::Bind(const ListItemParams& params, const itemfs::RestoreObjectContext& ctx, const Names& names) {
  SQLUSMALLINT n = 0;
  for (const ItemBinding& b : params.bindings) {
    ++n;
    int32_t s = status::kOk;
    switch (b.kind) {
      case ItemValue::kText: s = st_.BindText(n, b.text); break;
      case ItemValue::kItemName: s = st_.BindText(n, names.itemName); break;
      case ItemValue::kDocFullUrl: s = st_.BindText(n, names.docFullUrl); break;
      // Folder and leaf get buffers of the names' greatest length, not of their present one, since
      // the procedure may return another name.
      case ItemValue::kItemDirName: s = BindInOutText(n, names.dirName, itemfs::kParentPathChars); break;
      case ItemValue::kItemLeafName: s = BindInOutText(n, names.leafName, itemfs::kLeafNameChars); break;
      case ItemValue::kContentType:
        s = st_.BindTextAtExec(n, ContentTypeNameOf(ctx));
        break;
      case ItemValue::kContentTypeId: {
        const std::vector<uint8_t>& id = names.contentTypeId;
        s = st_.BindBytesAtExec(n, id.data(), id.size(), SQL_C_BINARY, SQL_LONGVARBINARY, id.size());
        break;
      }
      case ItemValue::kThreadIndex: {
        // The thread index is stored as hexadecimal text too, so the content type's decoder serves
        // for it.
        const std::vector<uint8_t> bytes = ContentTypeIdBytes(ObjectString(ctx, kTextThreadIndex));
        s = st_.BindBytesAtExec(n, bytes.data(), bytes.size(), SQL_C_BINARY, SQL_LONGVARBINARY, bytes.size());
        break;
      }
      case ItemValue::kNvarchar: {
        const wstr* v = ctx.nvarchars[b.slot];
        // The statement already carries the marker, so a slot without a value is bound as empty
        // text instead of being passed over.
        s = st_.BindText(n, v ? *v : wstr());
        break;
      }
      case ItemValue::kNtext: {
        const wstr* v = ctx.ntexts[b.slot];
        const wstr value = v ? *v : wstr();
        // An empty text still needs a column size of at least 1, or the driver refuses the
        // parameter.
        s = st_.BindTextAs(n, value, SQL_WLONGVARCHAR, value.empty() ? 1 : value.size());
        break;
      }
      case ItemValue::kSqlVariant:
        s = BindSqlVariant(n, ctx.sqlVariants[b.slot], ctx.sqlVariantLengths[b.slot]);
        break;
      case ItemValue::kColumnSet: {
        const wstr value = ctx.columnSet ? *ctx.columnSet : wstr();
        // 4000 characters still go as ordinary text; 4001 go as a long one.
        s = value.size() <= kColumnSetShortChars ? st_.BindText(n, value)
                                                 : st_.BindTextAs(n, value, SQL_WLONGVARCHAR, value.size());
        break;
      }
    }
    if (s) return s;
  }
  return status::kOk;
}

// Returns a reference, so the empty fallback is static to outlive the call. A context name that is
// there but empty wins over the record's text.
const wstr& ContentTypeNameOf(const itemfs::RestoreObjectContext& ctx) {
  static const wstr kNone;
  if (ctx.contentTypeName) return *ctx.contentTypeName;
  return ctx.strings ? ctx.strings->tp_ContentType : kNone;
}

// The state is saved before the flag can change it. Without the flag this object changes nothing,
// neither here nor at its end.
ForcedState::ForcedState(sqlclient::ODBCClient& client) : client_(client), saved_(client.itemRestoreState) {
  if (client.forceUpdate) client.itemRestoreState = 2;
}

// Puts the state back on every way out of the caller, early returns included. The flag is tested
// again here, so it must not change while this object lives.
ForcedState::~ForcedState() {
  if (client_.forceUpdate) client_.itemRestoreState = saved_;
}

// An incomplete statement is refused before a statement handle is opened. Values are bound before
// the execution, and binder has to stay alive through it because it owns the buffers behind the
// bound addresses.
int32_t RunItemStatement(sqlclient::ODBCClient& client, const ListItemParams& params,
                         const itemfs::RestoreObjectContext& ctx, const ItemBinder::Names& names, const char* failure,
                         bool readRows) {
  if (!params.complete) return status::kSqlDiagUnreadable;
  RestoreStatement st(client);
  if (!st.ok()) return st.status();
  ItemBinder binder(st);
  if (int32_t s = binder.Bind(params, ctx, names)) return s;
  auto buffer = std::make_unique<wchar[]>(kItemTextAreaChars);
  StatementText sql(buffer.get(), kItemTextAreaChars);
  sql.Append(params.statement());
  if (int32_t s = st.Execute(sql)) {
    QD_Zprintf_2(__FILE__, 0, failure, text::ToUtf8(names.dirName).c_str(), text::ToUtf8(names.leafName).c_str());
    return s;
  }
  if (readRows) {
    // Reads each result set to its end and drops the rows; SQL Server delivers output parameters
    // and late errors of a procedure only after its result sets.
    do {
      SQLSMALLINT columns = 0;
      // In a do-while loop, continue goes to the condition, so a result without columns still
      // moves on to the next one.
      if (!SQL_SUCCEEDED(SQLNumResultCols(st.handle(), &columns)) || columns == 0) continue;
      while (st.Fetch() == sqlclient::FetchResult::kRow) {
      }
    } while (SQL_SUCCEEDED(SQLMoreResults(st.handle())));
  }
  return status::kOk;
}

}  // namespace restoresql

namespace sqlclient {

using restoresql::ForcedState;
using restoresql::ItemBinder;
using restoresql::ListItemParams;
using restoresql::RunItemStatement;
using restoresql::StatementText;
using restoresql::Target;
using restoresql::TargetOf;

// Chooses the form by state and target, lets BuildPropQueryString fill the statement and its
// bindings, then runs it. State 1 adds and 2 updates; another state is refused before anything is
// built.
int32_t ODBCClient::AddOrUpdateListItem(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // An object with content but without a library row gets no item here, and that counts as
  // success.
  if (ctx->contentPartSize != 0 && ctx->docLibRowId == 0) return status::kOk;
  const Target t = TargetOf(*this);
  ItemBinder::Names names;
  names.dirName = itemfs::TextOf(ctx->parentPath);
  names.leafName = itemfs::TextOf(ctx->leafName);
  names.itemName = names.leafName;
  names.docFullUrl = docstatements::DocumentUrl(names.dirName, names.leafName);
  // Has to stand before the state is read, and to last until the return: BuildPropQueryString
  // reads the state again and must see the same value.
  ForcedState forced(*this);
  int form = 0;
  if (itemRestoreState == 1) {
    form = t == Target::k2003 ? restoresql::kFormAddItem2003 : restoresql::kFormAddItem;
  } else if (itemRestoreState == 2) {
    form = t == Target::k2003 ? restoresql::kFormUpdateItem2003 : restoresql::kFormUpdateItem;
  } else {
    return status::kNotOpenedHere;
  }
  ListItemParams params;
  params.Clear();
  BuildPropQueryString(handle, params, form);
  names.contentTypeId = restoresql::ContentTypeIdBytes(ObjectString(*ctx, restoresql::kTextContentTypeId));
  return RunItemStatement(*this, params, *ctx, names, "Error - Adding/Updating List item: %s/%s");
}

}  // namespace sqlclient

namespace sqlclient {

namespace {

constexpr std::string_view kTitleKey = "vti_title:SW|";
constexpr std::string_view kAuthorKey = "vti_author:SR|";
constexpr std::string_view kDescriptionKey = "vti_description:SW|";
constexpr std::string_view kKeywordsKey = "Keywords:SW|";
constexpr std::string_view kKeywordsKey2003 = "vti_keywords:SW|";
constexpr std::string_view kImageDateKey = "vti_imagdate:SW|";

wstr MetaInfoValue(std::string_view metaInfo, std::string_view key) {
  wstr value;
  ODBCClient::ReadMetaInfoValue(metaInfo, value, text::FromUtf8(key));
  return value;
}

}  // namespace

// Builds its statement here instead of through BuildPropQueryString: the fields come from the
// document's metainfo and the call from one of eight template rows. Title, author and image date
// are also written into the context, so they stay there for later steps.
int32_t ODBCClient::AddOrUpdateDocumentItem(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  if (!ctx->metaCopy || ctx->metaCopyFill == 0) return status::kSqlDiagUnreadable;
  const Target t = TargetOf(*this);
  // The view covers the filled bytes in place, without a copy, and needs no terminator.
  const std::string_view meta(reinterpret_cast<const char*>(ctx->metaCopy), ctx->metaCopyFill);
  itemfs::SetText(ctx->title, MetaInfoValue(meta, kTitleKey));
  itemfs::SetText(ctx->authorLogin, MetaInfoValue(meta, kAuthorKey));
  const wstr description = MetaInfoValue(meta, kDescriptionKey);
  const wstr keywords = MetaInfoValue(meta, t == Target::k2003 ? kKeywordsKey2003 : kKeywordsKey);
  itemfs::SetText(ctx->imageDate, MetaInfoValue(meta, kImageDateKey));
  ReadPictureSize(meta, handle);
  // Both sides have to be known: 640 by 0 is treated as a plain document.
  const bool picture = ctx->pictureHeight != 0 && ctx->pictureWidth != 0;

  ItemBinder::Names names;
  names.dirName = itemfs::TextOf(ctx->parentPath);
  names.leafName = itemfs::TextOf(ctx->leafName);
  names.itemName = names.leafName;
  names.docFullUrl = docstatements::DocumentUrl(names.dirName, names.leafName);
  names.contentTypeId = restoresql::ContentTypeIdBytes(ObjectString(*ctx, restoresql::kTextContentTypeId));
  const size_t dot = names.leafName.rfind(u'.');
  // "report.final.docx" gives "docx" and "name." gives an empty text; a name without a dot gives a
  // single space.
  const wstr fileType = dot == wstr::npos ? wstr(u" ") : names.leafName.substr(dot + 1);
  // The fallback has to come before the user lookup, because the same login is looked up for the
  // id and bound as text.
  if (ctx->editorLogin[0] == 0) itemfs::SetText(ctx->editorLogin, itemfs::TextOf(ctx->logonAccount));
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId),
             listId = itemfs::TextOf(ctx->listId);
  const wstr editorLogin = itemfs::TextOf(ctx->editorLogin);
  GetUserId(itemfs::TextOf(ctx->authorLogin), siteId, &ctx->authorId);
  GetUserId(editorLogin, siteId, &ctx->editorId);
  const wstr imageDate = itemfs::TextOf(ctx->imageDate);
  // The text only decides whether @datetime1 is sent at all. The value sent is the creation date,
  // not this text.
  const bool imageDated = picture && !imageDate.empty() && imageDate[0] != u' ';

  // From here on the state is 2 when the force flag is set, so a forced call passes the check
  // below and never adds.
  ForcedState forced(*this);
  if (itemRestoreState != 1 && itemRestoreState != 2) return status::kNotOpenedHere;
  const bool add = itemRestoreState == 1;
  int row = 0;
  if (t == Target::k2003) {
    row = add ? (picture ? SqlTemplates::kAddPictureItem2003 : SqlTemplates::kAddDocItem2003)
              : (picture ? SqlTemplates::kUpdatePictureItem2003 : SqlTemplates::kUpdateDocItem2003);
  } else {
    row = add ? (picture ? SqlTemplates::kAddPictureItem : SqlTemplates::kAddDocItem)
              : (picture ? SqlTemplates::kUpdatePictureItem : SqlTemplates::kUpdateDocItem);
  }

  ListItemParams params;
  params.Clear();
  // Writes straight into the text area of params, which RunItemStatement later reads through
  // params.statement(). The area has to be cleared before this.
  StatementText sql(params.textArea.get(), restoresql::kItemTextAreaChars);
  restoresql::AppendDatePrologue(sql, restoresql::DateOf(ctx->created), restoresql::DateOf(ctx->modified),
                                 ctx->characterSet);
  const int32_t width = int32_t(ctx->pictureWidth), height = int32_t(ctx->pictureHeight);
  const int32_t rowId = ctx->docLibRowId, ui = ctx->uiVersion, level = ctx->level;
  const int32_t author = ctx->authorId, editor = ctx->editorId;
  // The numbers have to follow the chosen row's markers. Adding passes editor, author and editor,
  // updating the editor alone; the level goes only to targets other than 2003. Width and height
  // stand last in all four calls.
  if (t == Target::k2003) {
    if (add) {
      sql.AppendRow(row, rowId, editor, author, editor, ui, width, height);
    } else {
      sql.AppendRow(row, rowId, editor, ui, width, height);
    }
  } else if (add) {
    sql.AppendRow(row, rowId, editor, author, editor, ui, level, width, height);
  } else {
    sql.AppendRow(row, rowId, editor, ui, level, width, height);
  }
  using restoresql::ItemValue;
  // Each call adds the value for the next ? of the text. A parameter with a marker and its binding
  // therefore have to be added together and in the same order.
  auto text = [&](const wstr& v) { params.bindings.push_back({ItemValue::kText, 0, v}); };
  auto value = [&](ItemValue kind) { params.bindings.push_back({kind, 0, {}}); };
  text(webId), text(siteId), text(listId);
  if (t == Target::k2003) {
    // 2003 takes the document as one URL; the others take folder and leaf apart, which makes one
    // marker more.
    value(ItemValue::kItemName), value(ItemValue::kDocFullUrl);
  } else {
    value(ItemValue::kItemName), value(ItemValue::kItemDirName), value(ItemValue::kItemLeafName);
  }
  text(editorLogin), text(editorLogin), text(fileType), text(itemfs::TextOf(ctx->title));
  // The picture rows need these two values in addition. For a document they must stay out, or the
  // bindings behind them would shift.
  if (picture) text(description), text(keywords);
  // Names a variable of the date prologue and has no marker, so no binding goes with it.
  if (imageDated) sql.Append(u",@datetime1=@Create");
  // 2007 takes the content type by name and id, the later targets by id alone, and 2003 not at
  // all.
  if (t == Target::k2007) {
    sql.Append(u",@tp_ContentType=?,@tp_ContentTypeId=?");
    value(ItemValue::kContentType), value(ItemValue::kContentTypeId);
  } else if (t != Target::k2003) {
    sql.Append(u",@tp_ContentTypeId=?");
    value(ItemValue::kContentTypeId);
  }
  // A text that did not fit makes RunItemStatement refuse the call instead of sending a cut
  // statement.
  params.complete = sql.ok();
  return RunItemStatement(*this, params, *ctx, names, "Error - Adding/Updating List item: %s\\%s");
}

}  // namespace sqlclient
