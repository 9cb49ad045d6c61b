// The list-item statement builder: the date prologue with the extra dates,
// the item's id and user ids, one call of proc_AddListItem or
// proc_UpdateListItem and the item's field values as named parameters.
#include <cmath>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "restoresql/document_statements.h"
#include "restoresql/list_item_builder.h"
#include "restoresql/prologues.h"
#include "restoresql/seams.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/sqldate.h"

namespace restoresql {

// A zeroed area makes statement() empty, and zeroed markers mean that no slot has been written.
// Without this, slots of an earlier item would still count as written.
void ListItemParams::Clear() {
  std::memset(textArea.get(), 0, kItemTextAreaChars * sizeof(wchar));
  std::memset(nvarcharMarkers, 0, sizeof nvarcharMarkers);
  std::memset(ntextMarkers, 0, sizeof ntextMarkers);
  std::memset(sqlVariantMarkers, 0, sizeof sqlVariantMarkers);
  bindings.clear();
  complete = true;
}

// Appends a piece whole or not at all. The test keeps one place for the terminator: in an area of
// 100, 90 characters and 9 more fit, 90 and 10 do not. After one refusal all later pieces are
// refused too, so a short one cannot close up behind a gap; Clear ends that state.
void ListItemParams::Append(wview piece) {
  const size_t length = statement().size();
  if (!complete || length + piece.size() >= kItemTextAreaChars) {
    complete = false;
    return;
  }
  std::memcpy(textArea.get() + length, piece.data(), piece.size() * sizeof(wchar));
  textArea[length + piece.size()] = 0;
}

// False when the handle or its block is missing, so callers need no check of their own.
bool IsDirectoryObject(const _FILE_HAND_STRUCT* handle) {
  return handle && handle->dblk && handle->dblk->blkType == kBlkDirectory;
}

}  // namespace restoresql

namespace sqlclient {

using restoresql::kDiscussionBoardTemplate;
using restoresql::kIssueListTemplate;
using restoresql::ItemBinding;
using restoresql::ItemValue;
using restoresql::LocalStatementText;
using restoresql::ObjectString;
using restoresql::StatementText;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

constexpr uint16_t kTemplate171 = 171;
constexpr uint16_t kTemplate433 = 433;
constexpr uint16_t kTemplate207 = 207;
constexpr wview kTaxonomyHiddenList = u"Lists/TaxonomyHiddenList";
// A year up to and including this one means that the slot holds no date.
constexpr uint16_t kLatestYearWithoutDate = 1900;
// 2003 has more float and date slots than the later targets; for those, the slots beyond the
// smaller count are not sent.
constexpr size_t kFloatSlots2003 = 32, kFloatSlots = 12;
constexpr size_t kDateSlots2003 = 16, kDateSlots = 8;

constexpr const wchar* kDateDeclarations = u"DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME ";
// The comma at the end lets extra dates follow directly; BuildDatePrologue takes the last one off.
constexpr const wchar* kDateAssignments =
    u"select @Now=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101), @Create=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101), "
    u"@Mod=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101),";
constexpr const wchar* kExtraDateAssignment = u"@d%i=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101),";

bool IsDocumentLibraryTemplate(int t) { return t == 101 || t == 109 || t == 115 || t == 2002 || t == 2003; }
bool IsMeetingsTemplate(int t) { return t >= 200 && t <= 212; }

// Removes spaces only; tabs and line ends stay. For a text of three spaces both ends meet at 3 and
// the result is empty.
wstr TrimSpaces(const wstr& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == u' ') ++b;
  while (e > b && s[e - 1] == u' ') --e;
  return s.substr(b, e - b);
}

// index counts 16-bit fields, from the year at 0 to the second at 5. The bytes are copied because
// the slot need not be aligned for a 16-bit read.
uint16_t DateField(const uint8_t* slot, int index) {
  uint16_t v = 0;
  std::memcpy(&v, slot + index * sizeof(uint16_t), sizeof v);
  return v;
}

// The literal of a float parameter: six decimals in the C locale, "null"
// for a value that is not finite.
wstr FloatLiteral(double v) {
  // 2.5 becomes "2.500000". FixedLiteral answers with an empty text where there is no number to
  // write, which would leave "=" without a value.
  wstr s = restoresql::FixedLiteral(v, 6);
  return s.empty() ? wstr(u"null") : s;
}

// The list of named field values (and, on 2013, the level, instance id,
// first nvarchar and column set), with the markers they carry.
struct PropertyList {
  LocalStatementText text;
  // One entry for each ? in text, in the same order. Both parts are appended to the statement
  // together, behind the call's own markers.
  std::vector<ItemBinding> bindings;
};

// Besides filling out, this changes its arguments: the context's level may be set, its texts are
// trimmed in place, and the slots that got a parameter are marked in params.
void BuildPropertyList(ODBCClient& client, _FILE_HAND_STRUCT* handle, itemfs::RestoreObjectContext& ctx,
                       restoresql::ListItemParams& params, int form, PropertyList& out) {
  const Target t = TargetOf(client);
  if (t != Target::k2013) {
    out.text.Append(u",@uniqueidentifier1=?");
    out.bindings.push_back({ItemValue::kText, 0, itemfs::TextOf(ctx.uniqueidentifier1)});
  }
  if (t != Target::k2003) {
    // In a list with minor versions the item forms follow the document's present version: a whole
    // major version gives level 1, anything between gives 2. Record forms get 2. In other lists
    // the level of the context is sent as it is.
    if (client.listKeepsMinorVersions) {
      if (form == restoresql::kFormAddItem || form == restoresql::kFormUpdateItem) {
        uint32_t ui = docstatements::kUiVersionsPerMajor;
        client.GetListDocumentUIVersion(handle, ui);
        ctx.level = docstatements::IsMajorUiVersion(ui) ? 1 : 2;
      } else {
        ctx.level = 2;
      }
    }
    out.text.AppendFormat(u",@Level=%i", ctx.level);
  }
  if (ctx.instanceId > 0) out.text.AppendFormat(u",@tp_InstanceID=%i", int32_t(ctx.instanceId));
  if (t == Target::k2013) {
    // 2013 gets the first text and the column set and returns before the numbered slots below. An
    // empty value adds neither parameter nor binding.
    if (ctx.nvarchars[0] && !ctx.nvarchars[0]->empty()) {
      out.text.Append(u",@nvarchar1=?");
      out.bindings.push_back({ItemValue::kNvarchar, 0, {}});
    }
    if (ctx.columnSet && !ctx.columnSet->empty()) {
      out.text.Append(u",@tp_ColumnSet=?");
      out.bindings.push_back({ItemValue::kColumnSet, 0, {}});
    }
    return;
  }
  for (size_t i = 0; i < itemfs::kUserInts; ++i) {
    // Absence has a mark of its own, so 0 is a real value and is sent. Slots count from 0 and
    // parameters from 1: ints[0] becomes @int1. An absent slot is left out altogether, as with the
    // bits below.
    if (ctx.ints[i] != itemfs::kUserIntAbsent) {
      out.text.AppendFormat(u",@int%i=", int32_t(i + 1));
      out.text.AppendInt(int64_t(ctx.ints[i]));
    }
  }
  const size_t floats = t == Target::k2003 ? kFloatSlots2003 : kFloatSlots;
  for (size_t i = 0; i < floats; ++i) {
    // Unlike the integers, each float slot is named, and an absent one is sent as null. For one
    // list template a first float of 0 counts as absent as well.
    const bool nullSlot = !ctx.floatPresent[i] || (i == 0 && ctx.listTemplate == kTemplate433 && ctx.floats[i] == 0.0);
    out.text.AppendFormat(u",@float%i=%s", int32_t(i + 1), nullSlot ? u"null" : FloatLiteral(ctx.floats[i]).c_str());
  }
  for (size_t i = 0; i < itemfs::kUserBits; ++i) {
    if (ctx.bits[i] != itemfs::kUserBitAbsent) out.text.AppendFormat(u",@bit%i=%i", int32_t(i + 1), int32_t(ctx.bits[i]));
  }
  for (size_t i = 0; i < itemfs::kUserNvarchars; ++i) {
    // The trimmed text goes back into the context because ItemBinder later reads it there by slot.
    // A slot of spaces only gets no parameter. Slot 4 becomes @nvarchar5, while its binding keeps
    // the index 4.
    if (!ctx.nvarchars[i]) continue;
    *ctx.nvarchars[i] = TrimSpaces(*ctx.nvarchars[i]);
    if (ctx.nvarchars[i]->empty()) continue;
    out.text.AppendFormat(u",@nvarchar%i=?", int32_t(i + 1));
    out.bindings.push_back({ItemValue::kNvarchar, int(i), {}});
    params.nvarcharMarkers[i] = restoresql::kSlotWritten;
  }
  for (size_t i = 0; i < itemfs::kUserNtexts; ++i) {
    if (!ctx.ntexts[i]) continue;
    *ctx.ntexts[i] = TrimSpaces(*ctx.ntexts[i]);
    if (ctx.ntexts[i]->empty()) continue;
    out.text.AppendFormat(u",@ntext%i=?", int32_t(i + 1));
    out.bindings.push_back({ItemValue::kNtext, int(i), {}});
    params.ntextMarkers[i] = restoresql::kSlotWritten;
  }
  for (size_t i = 0; i < itemfs::kUserSqlVariants; ++i) {
    // A value that cannot be decoded still gets its marker here; ItemBinder then binds it as NULL.
    if (!ctx.sqlVariants[i]) continue;
    out.text.AppendFormat(u",@sql_variant%i=?", int32_t(i + 1));
    out.bindings.push_back({ItemValue::kSqlVariant, int(i), {}});
    params.sqlVariantMarkers[i] = restoresql::kSlotWritten;
  }
}

// The date prologue with the extra date slots; their parameters go to the
// property list.
void BuildDatePrologue(const ODBCClient& client, const itemfs::RestoreObjectContext& ctx, StatementText& prologue,
                       StatementText& properties) {
  const Target t = TargetOf(client);
  // Two texts grow side by side, because the variables have to be declared before the single
  // select that sets them all.
  LocalStatementText declarations, assignments;
  declarations.Append(kDateDeclarations);
  const restoresql::StatementDate now = restoresql::DateOf(restoresql::UtcNow());
  const restoresql::StatementDate c = restoresql::DateOf(ctx.created), m = restoresql::DateOf(ctx.modified);
  assignments.AppendFormat(kDateAssignments, now.year, now.month, now.day, now.hour, now.minute, now.second, c.year,
                           c.month, c.day, c.hour, c.minute, c.second, m.year, m.month, m.day, m.hour, m.minute,
                           m.second);
  if (t != Target::k2013) {
    const size_t slots = t == Target::k2003 ? kDateSlots2003 : kDateSlots;
    for (size_t i = 0; i < slots; ++i) {
      const uint8_t* slot = ctx.dates[i];
      // An empty slot gets neither a variable nor a parameter, so the procedure's own default
      // applies.
      if (DateField(slot, 0) <= kLatestYearWithoutDate) continue;
      const int32_t n = int32_t(i + 1);
      declarations.AppendFormat(u"DECLARE @d%i DATETIME ", n);
      SYSTEMTIME local{};
      local.wYear = DateField(slot, 0);
      local.wMonth = DateField(slot, 1);
      local.wDay = DateField(slot, 2);
      local.wHour = DateField(slot, 3);
      local.wMinute = DateField(slot, 4);
      local.wSecond = DateField(slot, 5);
      SYSTEMTIME utc{};
      // The hour that daylight time skips is read as daylight time.
      if (!sqldate::ZoneTimeToUtc(nullptr, local, &utc, false) && !sqldate::ZoneTimeToUtc(nullptr, local, &utc, true)) {
        // Both readings of the local time failed, so it is no time of this zone at all. The value
        // is kept unconverted rather than lost.
        QD_Zprintf_2(__FILE__, 0, "Extra date %d is no local time; it is sent as it stands.", n);
        utc = local;
      }
      // The year is tested again after the conversion: midnight of 1 January 1901 in a zone ahead
      // of UTC falls into 1900 and is dropped. Its variable stays declared but unused.
      if (utc.wYear <= kLatestYearWithoutDate) continue;
      assignments.AppendFormat(kExtraDateAssignment, n, int32_t(utc.wYear), int32_t(utc.wMonth), int32_t(utc.wDay),
                               int32_t(utc.wHour), int32_t(utc.wMinute), int32_t(utc.wSecond));
      // The parameter names a variable and carries no marker, so adding it behind the property
      // list's markers leaves the bindings in step.
      properties.AppendFormat(u",@datetime%i=@d%i", n, n);
    }
  }
  // The select list must not end in a comma, whether or not extra dates followed.
  wstr a(assignments.view());
  while (!a.empty() && a.back() == u',') a.pop_back();
  prologue.Append(declarations.view());
  prologue.Append(a);
  prologue.Append(u" ");
  // Row -1 marks the text as failed, so an overflow in either part reaches the caller through
  // prologue.ok().
  if (!declarations.ok() || !assignments.ok()) prologue.AppendRow(-1);
}

}  // namespace

// Builds dates, ids, users, the call and its extra parameters in that order, since the call
// carries what the earlier steps put into the context. It answers kOk even when no statement could
// be built; the caller has to look at params.complete.
int32_t ODBCClient::BuildPropQueryString(_FILE_HAND_STRUCT* handle, restoresql::ListItemParams& params, int form) {
  itemfs::RestoreObjectContext* ctxp = itemfs::ContextOf(handle);
  // Resets text and bindings but not the slot markers; those are reset by params.Clear(), which
  // has to come first.
  std::memset(params.textArea.get(), 0, restoresql::kItemTextAreaChars * sizeof(wchar));
  params.bindings.clear();
  params.complete = true;
  if (!ctxp) {
    params.complete = false;
    return status::kOk;
  }
  itemfs::RestoreObjectContext& ctx = *ctxp;
  itemfs::V2BContext* v2b = handle->hand ? itemfs::V2BContextOf(handle->hand) : nullptr;
  docstatements::LongStatementText sql(handle);
  const Target t = TargetOf(*this);
  const bool documentItem = restoreItemArgument != 0;
  const wstr siteId = itemfs::TextOf(ctx.siteId), webId = itemfs::TextOf(ctx.webId),
             listId = itemfs::TextOf(ctx.listId);
  const wstr dirName = itemfs::TextOf(ctx.parentPath), leafName = itemfs::TextOf(ctx.leafName);

  PropertyList properties;
  BuildPropertyList(*this, handle, ctx, params, form, properties);
  LocalStatementText prologue;
  // Comes after the property list because it appends the @datetime parameters to the same text.
  BuildDatePrologue(*this, ctx, prologue, properties.text);

  // The item's id in the target list.
  int32_t lastGenerated = v2b ? v2b->lastGeneratedItemId : 0;
  // The number is also kept in the stream's context, when there is one, so that the next item goes
  // on from it.
  auto generate = [&] {
    const int32_t id = GenerateNextId(webId, listId, siteId);
    lastGenerated = id;
    if (v2b) v2b->lastGeneratedItemId = id;
    return id;
  };
  // The stored id, taken before the steps below overwrite it in the context.
  const int32_t itemId = int32_t(ctx.itemId);
  // An update looks for the item that is already there. A document in the list gives its item's
  // id, or a new id for a document item; in a redirected list the GUID decides; otherwise the
  // stored id is used. When the search finds nothing, the ids stay as they were.
  if (itemRestoreState == 2) {
    if (ctx.newItemId == 0) {
      int32_t found = -1;
      if (DocumentExistsInList(listId, dirName, leafName)) {
        if (!documentItem) {
          if (GetItemIdOfDocument(dirName, leafName, found) == status::kOk && found != -1) {
            ctx.itemId = uint32_t(found);
            ctx.versionNumber = uint32_t(found);
          }
        } else {
          ctx.newItemId = generate();
        }
      } else if (!documentItem && v2b && v2b->listRedirected) {
        if (GetItemIdByGuid(ObjectString(ctx, restoresql::kTextItemGuid), listId, found) == status::kOk && found != -1) {
          ctx.itemId = uint32_t(found);
          ctx.versionNumber = uint32_t(found);
        }
      } else {
        ctx.newItemId = itemId;
      }
    }
  } else {
    const bool issueList = ctx.listTemplate == kIssueListTemplate;
    if (issueList && !documentItem) {
      // Until the list's counter reaches the item's id; a failed generation
      // or an id that does not grow ends it.
      while (lastGenerated < itemId) {
        // With the counter at 3 and an item id of 5 this generates 4 and 5 and then stops. The
        // comparison with the previous value keeps a counter that stands still from looping
        // forever.
        const int32_t before = lastGenerated;
        const int32_t id = generate();
        if (id == -1 || id <= before) break;
      }
    }
    // Forgetting the id of such a discussion item makes the step below generate a new one.
    if (ctx.listTemplate == kDiscussionBoardTemplate && !ctx.relationshipFlag && !ctx.rowOrdinalFlag &&
        ctx.rowOrdinal == 0) {
      ctx.newItemId = 0;
    }
    // Comes after the reset and before the generation: these items keep their stored id, and a
    // value other than 0 keeps the last step from replacing it.
    if (ctx.listTemplate == kTemplate171 || ctx.relationshipFlag) ctx.newItemId = itemId;
    // An issue list keeps the stored id, to which its counter was just brought. In other lists the
    // new id replaces it, freshly generated for the hidden taxonomy list even if one was already
    // set.
    if (!issueList) {
      if (dirName.find(kTaxonomyHiddenList) != wstr::npos) {
        ctx.newItemId = generate();
      } else if (ctx.newItemId == 0 && !documentItem) {
        ctx.newItemId = generate();
      }
      ctx.itemId = uint32_t(ctx.newItemId);
    }
  }

  // The author and editor.
  if (ctx.authorId == itemfs::kUserIdUnresolved) GetUserId(itemfs::TextOf(ctx.authorLogin), siteId, &ctx.authorId);
  if (ctx.editorId == itemfs::kUserIdUnresolved) GetUserId(itemfs::TextOf(ctx.editorLogin), siteId, &ctx.editorId);
  const bool streamForm = form == restoresql::kFormAddItem2003 || form == restoresql::kFormAddItem ||
                          form == restoresql::kFormUpdateItem2003 || form == restoresql::kFormUpdateItem;
  // Users still unknown after the lookup become the restoring user, but only in the item forms;
  // the record forms pass on what the lookup left.
  if (streamForm) {
    if (ctx.authorId == itemfs::kUserIdUnresolved) ctx.authorId = ctx.restoringUserId;
    if (ctx.editorId == itemfs::kUserIdUnresolved) ctx.editorId = ctx.restoringUserId;
    if (ctx.editorLogin[0] == 0) itemfs::SetText(ctx.editorLogin, itemfs::TextOf(ctx.logonAccount));
  }
  const bool recordUpdate = form == restoresql::kFormUpdateRecord2003 || form == restoresql::kFormUpdateRecord ||
                            form == restoresql::kFormUpdateRecordVersion;
  // The row to update is found by GUID, since its id in this list can differ from the stored one.
  // If it is not found, the id stays.
  if (recordUpdate) {
    int32_t found = -1;
    if (GetItemIdByGuid(ObjectString(ctx, restoresql::kTextItemGuid), listId, found) == status::kOk && found != -1) ctx.itemId = uint32_t(found);
  }

  // The call.
  sql.Append(prologue.view());
  if (!prologue.ok()) sql.AppendRow(-1);
  std::vector<ItemBinding> b;
  auto text = [&](const wstr& v) { b.push_back({ItemValue::kText, 0, v}); };
  auto value = [&](ItemValue kind) { b.push_back({kind, 0, {}}); };
  // Taken only now, because the steps above may have changed the context's id.
  const int32_t id = int32_t(ctx.itemId);
  const int32_t size = int32_t(ctx.itemSize);
  const wstr itemOrder = FloatLiteral(ctx.itemOrder);
  const int32_t templ = ctx.listTemplate;
  const bool isRecordForm = form == restoresql::kFormAddRecord2003 || form == restoresql::kFormAddRecord || recordUpdate;
  // An added item gets a new GUID, written before the texts are read below. With state 2 the
  // stored one is kept.
  if ((form == restoresql::kFormAddItem2003 || form == restoresql::kFormAddItem) && itemRestoreState == 1 &&
      ctx.strings) {
    ctx.strings->texts[1] = restoresql::NewGuidText();
  }
  const wstr& itemGuid = ObjectString(ctx, restoresql::kTextItemGuid);
  const wstr& ordering = ObjectString(ctx, restoresql::kTextOrdering);
  // Numbers go into the template row through AppendRow, texts to its ? markers through text and
  // value. The order in each case is that of the row's markers, so a changed template needs the
  // same change here.
  switch (form) {
    case restoresql::kFormAddItem2003:
      sql.AppendRow(SqlTemplates::kAddItem2003, ctx.docLibRowId, size, ctx.editorId, ctx.authorId, ctx.editorId);
      text(webId), text(siteId), text(listId), value(ItemValue::kItemName), value(ItemValue::kDocFullUrl);
      text(itemGuid);
      break;
    case restoresql::kFormAddItem:
      sql.AppendRow(SqlTemplates::kAddItem, int32_t(ctx.rowOrdinal), int32_t(ctx.moderationStatus), ctx.docLibRowId,
                    size, ctx.uiVersion, ctx.editorId, ctx.authorId, ctx.editorId);
      text(webId), text(siteId), text(listId), value(ItemValue::kItemName), value(ItemValue::kItemDirName);
      value(ItemValue::kItemLeafName), text(itemGuid);
      break;
    case restoresql::kFormUpdateItem2003:
      sql.AppendRow(SqlTemplates::kUpdateItem2003, ctx.docLibRowId, ctx.editorId);
      text(webId), text(siteId), text(listId), value(ItemValue::kItemName), value(ItemValue::kDocFullUrl);
      break;
    case restoresql::kFormUpdateItem: {
      uint32_t ui = docstatements::kUiVersionsPerMajor;
      GetListDocumentUIVersion(handle, ui);
      // The update addresses the item and version the database has for this document now, not the
      // ids held in the context.
      int32_t docItemId = -1;
      GetItemIdOfDocument(dirName, leafName, docItemId);
      sql.AppendRow(SqlTemplates::kUpdateItem, docItemId, int32_t(ctx.moderationStatus), ctx.editorId, int32_t(ui));
      text(webId), text(siteId), text(listId), value(ItemValue::kItemName), value(ItemValue::kItemDirName);
      value(ItemValue::kItemLeafName);
      break;
    }
    case restoresql::kFormAddRecord2003:
      sql.AppendRow(SqlTemplates::kAddRecord2003, ctx.restoringUserId, ctx.attachmentState ? 1 : 0, templ,
                    int32_t(ctx.baseType), id, size);
      text(siteId), text(webId), text(listId), text(ordering), text(itemGuid);
      break;
    case restoresql::kFormAddRecord:
      // The version argument is 1 in a list with minor versions, otherwise one whole major
      // version.
      sql.AppendRow(SqlTemplates::kAddRecord, ctx.restoringUserId, int32_t(ctx.rowOrdinal), int32_t(ctx.attachmentFlag),
                    id, templ, int32_t(ctx.baseType), id, int32_t(ctx.moderationStatus), size,
                    listKeepsMinorVersions ? 1 : int32_t(docstatements::kUiVersionsPerMajor), ctx.authorId,
                    ctx.editorId);
      text(siteId), text(webId), text(listId), text(itemGuid);
      break;
    case restoresql::kFormUpdateRecord2003:
      sql.AppendRow(SqlTemplates::kUpdateRecord2003, id, size, ctx.restoringUserId, IsMeetingsTemplate(templ) ? 1 : 0,
                    templ == kIssueListTemplate ? 1 : 0, int32_t(ctx.attachmentState), int32_t(ctx.isCurrent),
                    itemOrder.c_str(), int32_t(existingVersion));
      text(webId), text(siteId), text(listId), value(ItemValue::kItemName), text(ordering);
      break;
    case restoresql::kFormUpdateRecord:
      sql.AppendRow(SqlTemplates::kUpdateRecord, id, int32_t(ctx.rowOrdinal), int32_t(ctx.moderationStatus), size,
                    ctx.restoringUserId, IsMeetingsTemplate(templ) ? 1 : 0, templ == kIssueListTemplate ? 1 : 0,
                    IsDocumentLibraryTemplate(templ) ? 1 : 0, int32_t(ctx.attachmentState), int32_t(ctx.isCurrent),
                    itemOrder.c_str(), int32_t(existingVersion), ctx.authorId, ctx.editorId);
      // An empty ordering is sent as a single space.
      text(webId), text(siteId), text(listId), text(ordering.empty() ? wstr(u" ") : ordering);
      break;
    case restoresql::kFormUpdateRecordVersion:
      sql.AppendRow(SqlTemplates::kUpdateRecordVersion, id, int32_t(ctx.rowOrdinal), size, itemOrder.c_str(),
                    int32_t(existingVersion), int32_t(ctx.attachmentState), int32_t(ctx.moderationStatus));
      text(webId), text(siteId), text(listId);
      break;
    default: QD_Zprintf_2(__FILE__, 0, "BuildPropQueryString failed."); break;
  }

  // After the call.
  bool hasDirName = false;
  if (isRecordForm) {
    // Added only without an instance id above 0. With one, the property list already names this
    // parameter, and a call may name each parameter only once.
    if (templ == kTemplate207 && ctx.instanceId <= 0) sql.Append(u",@tp_InstanceID=1");
    const wstr& threadIndex = ObjectString(ctx, restoresql::kTextThreadIndex);
    const bool allNames = templ == restoresql::kWikiPageLibraryTemplate || templ == 1010 || restoresql::IsDirectoryObject(handle) ||
                          (t != Target::k2003 && (documentItem || templ == 433 || templ == 115)) ||
                          (t == Target::k2007 && templ == kIssueListTemplate);
    // In a discussion list, an item that starts a thread is sent with its leaf name; a reply gets
    // name and folder only.
    if (allNames || (t != Target::k2003 && templ == kDiscussionBoardTemplate &&
                     (threadIndex.empty() || restoresql::IsThreadStartIndex(threadIndex)))) {
      sql.Append(u",@ItemName=?,@ItemDirName=?,@ItemLeafName=?");
      value(ItemValue::kItemName), value(ItemValue::kItemDirName), value(ItemValue::kItemLeafName);
      hasDirName = true;
    } else if (t != Target::k2003 && templ == kDiscussionBoardTemplate) {
      sql.Append(u",@ItemName=?,@ItemDirName=?");
      value(ItemValue::kItemName), value(ItemValue::kItemDirName);
      hasDirName = true;
    }
  }
  // The template rows of these two forms already bind the folder, so it must not be named again
  // further down.
  if (form == restoresql::kFormAddItem || form == restoresql::kFormUpdateItem) hasDirName = true;
  // Content type and thread index belong to row 0 of an item; a further row of the same item is
  // sent without them.
  if (t != Target::k2003 && ctx.rowOrdinal == 0) {
    if (!addAsVersion) {
      if (t == Target::k2007) {
        sql.Append(u",@tp_ContentType=?,@tp_ContentTypeId=?");
        value(ItemValue::kContentType), value(ItemValue::kContentTypeId);
      } else {
        sql.Append(u",@tp_ContentTypeId=?");
        value(ItemValue::kContentTypeId);
      }
    }
    if (templ == kDiscussionBoardTemplate && !ObjectString(ctx, restoresql::kTextThreadIndex).empty()) {
      sql.Append(u",@tp_ThreadIndex=?");
      value(ItemValue::kThreadIndex);
    }
  }
  sql.Append(properties.text.view());
  if (!properties.text.ok()) sql.AppendRow(-1);
  // Text and bindings of the property list join at the same point. A marker added between the two
  // steps would get the wrong value.
  b.insert(b.end(), properties.bindings.begin(), properties.bindings.end());
  const wstr altDir = itemfs::TextOf(ctx.altParentPath);
  // The folder from altParentPath is a last resort, for calls that have not named one yet.
  if (t != Target::k2003 && !hasDirName && !altDir.empty()) {
    sql.Append(u",@ItemDirName=?");
    // A path such as "Lists/Tasks/Attachments/7" is replaced by the attachment folder when the
    // context has one.
    const bool attachments = altDir.find(u"/Attachments") != wstr::npos;
    text(attachments && ctx.attachmentFolder ? *ctx.attachmentFolder : altDir);
  }
  if (t == Target::k2010 || t == Target::k2013) {
    // An added record gets a new document id, while an added item sends the one in the context.
    if (form == restoresql::kFormAddRecord) itemfs::SetText(ctx.docId, restoresql::NewGuidText());
    if (form == restoresql::kFormAddItem || form == restoresql::kFormAddRecord) {
      sql.Append(u",@DocIdAdded=?");
      text(itemfs::TextOf(ctx.docId));
    }
  }

  // A statement as long as the area is refused too, since it would leave no room for the
  // terminator.
  if (!sql.ok() || sql.size() >= restoresql::kItemTextAreaChars) {
    QD_Zprintf_2(__FILE__, 0, "The list item statement does not fit its buffer.");
    params.complete = false;
    return status::kOk;
  }
  // Copied without a terminator: the area was zeroed at the start, so the text ends by itself.
  std::memcpy(params.textArea.get(), sql.c_str(), sql.size() * sizeof(wchar));
  params.bindings = std::move(b);
  return status::kOk;
}

// Gives the part of path in front of its last segment named like segment. With "a/Lists/Tasks/x"
// and "Tasks/y" the name is "Tasks"; "x" does not match and is cut, "Tasks" does, and out becomes
// "a/Lists". An empty segment returns the path unchanged, and on failure out is not touched.
int32_t ODBCClient::CutPathAtSegment(wstr& out, const wstr& path, const wstr& segment) {
  if (segment.empty()) {
    out = path;
    return status::kOk;
  }
  wstr name = docstatements::TrimTrailingSpaces(segment);
  const size_t slash = name.find(u'/');
  if (slash != wstr::npos) name.resize(slash);
  // Reached with an empty name by a segment of spaces or one that begins with a slash.
  if (name.empty()) return status::kSqlDiagUnreadable;
  wstr rest = docstatements::TrimTrailingSpaces(path);
  while (!rest.empty()) {
    const size_t cut = rest.rfind(u'/');
    // The first part of a path has no slash in front and is never compared, so the path "Tasks"
    // fails for "Tasks".
    if (cut == wstr::npos) break;
    // Whole segments are compared, case included: "Tasks" matches neither "tasks" nor "MyTasks".
    // With repeated names the rightmost wins, so "a/b/a/b/c" cut at "b" gives "a/b/a".
    if (wview(rest).substr(cut + 1) == name) {
      out = rest.substr(0, cut);
      return status::kOk;
    }
    rest.resize(cut);
  }
  return status::kSqlDiagUnreadable;
}

}  // namespace sqlclient
