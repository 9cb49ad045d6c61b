// The list view web parts of restored pages: after a site, web or list
// restore every web part kept as a ListRecord is put back on its page in
// the target (update, list-view create or add), with its view, its view
// properties and its version; list ids in its property blobs are rewritten
// to the target's first.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/v2b_context.h"
#include "restoresql/call_batch.h"
#include "restoresql/field_text.h"
#include "restoresql/restore_statement.h"
#include "restoresql/seams.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sqldate.h"

namespace sqlclient {

using restoresql::CallBatch;
using restoresql::RestoreStatement;
using restoresql::StatementText;
using restoresql::Target;
using restoresql::UnlessMinusOne;

namespace {

// tp_Level 255 stands for the level of the page.
constexpr uint32_t kPageLevel = 255;
// Compared as whole text, braces included; AddPartAndClass sends NULL in its place.
constexpr const wchar* kZeroSolutionId = u"{00000000-0000-0000-0000-000000000000}";
// The view permission bits asked for, the second when the first is refused.
constexpr int32_t kSharedSmartPageView = 128, kSharedListView = 64;
// Asked for instead of the shared bits when the web part belongs to a user, that is, when its user
// id is not 0.
constexpr int32_t kPersonalSmartPageView = 32, kPersonalListView = 16;
// The one answer that makes ApplyView ask again with the second bit.
constexpr int32_t kPermissionRefused = 5;
// The web-part kind the 2007 and later list-view create passes: shared or
// personal.
constexpr int32_t kSharedCreateKind = 16, kPersonalCreateKind = 64;
// The 2003 create passes this for shared and personal web parts alike.
constexpr int32_t kCreateKind2003 = 9;

std::string U8(wview s) { return text::ToUtf8(s); }

// The statement buffer of the attached resource, or one of our own when the
// handle has no context.
class LongBuffer {
 public:
  // A context's buffer is borrowed and left alone at the end; otherwise one of the same length is
  // allocated and freed with this object. The allocation does not throw, so get() may be null and
  // has to be tested.
  explicit LongBuffer(const FSYS_HAND_STRUCT* resource) {
    if (itemfs::V2BContext* v = itemfs::V2BContextOf(resource)) {
      buffer_ = v->statement;
    } else {
      own_.reset(new (std::nothrow) wchar[itemfs::kStatementChars]);
      buffer_ = own_.get();
    }
  }
  wchar* get() const { return buffer_; }

 private:
  std::unique_ptr<wchar[]> own_;
  wchar* buffer_ = nullptr;
};

// Runs a batch in the resource's long statement buffer.
int32_t RunInBuffer(ODBCClient& client, const FSYS_HAND_STRUCT* resource, const CallBatch& batch) {
  // Declared before the statement text and the statement, so that it is destroyed after both of
  // them.
  LongBuffer buffer(resource);
  if (!buffer.get()) return status::kOutOfMemory;
  StatementText sql(buffer.get(), itemfs::kStatementChars);
  RestoreStatement st(client);
  return batch.Run(st, sql);
}

// The values one web part is written with.
struct WebPart {
  // AddListViewWebPart fills this struct by position. Members must stay in the order of that
  // initializer: two neighbours of the same type could be swapped without a compile error and
  // would send values to the wrong arguments.
  wstr listIdByTitle, siteId, webId, dirName, leafName, webPartId;
  uint32_t flags, partOrder, baseViewId;
  wstr zoneId, displayName;
  const uint8_t* view;
  uint32_t viewLength;
  wstr typeId;
  uint32_t level;  // as recorded: 255 for the page's level
  // The property blobs belong to the caller. They are not const because the list ids inside them
  // are rewritten in place.
  uint8_t* allUsers;
  uint32_t allUsersLength;
  uint8_t* perUser;
  uint32_t perUserLength;
  wstr backupListId;
  uint32_t userId;
  wstr pageDocId;
  uint32_t type, included, pageLevel;
  wstr contentTypeId, assembly, webPartClass, solutionId, webPartIdProperty;
  uint32_t version;

  // A recorded level of 255 with a page level of 1 gives 1, and LevelKnown then gives 0; a
  // recorded level of 2 gives 2 and 1.
  int32_t ResolvedLevel() const { return int32_t(level == kPageLevel ? pageLevel : level); }
  int32_t LevelKnown() const { return level == kPageLevel ? 0 : 1; }
  // User id 0 marks a shared web part and yields no value.
  std::optional<int32_t> User() const { return userId ? std::optional<int32_t>(int32_t(userId)) : std::nullopt; }
};

// The all-users blob goes before the per-user one. The arguments are positional, so this order
// matters in each call that ends with the pair.
void AddPair(CallBatch& b, const WebPart& p) {
  b.Bytes(p.allUsers, p.allUsersLength, SQL_C_BINARY, SQL_LONGVARBINARY);
  b.Bytes(p.perUser, p.perUserLength, SQL_C_BINARY, SQL_LONGVARBINARY);
}

// User id 7 gives @userid 7 and @bAllUser 0; user id 0 gives @userid no value and @bAllUser 1. The
// 2003 calls do not use @bAllUser, so they pass false here.
void DeclareUser(CallBatch& b, const WebPart& p, bool allUser) {
  b.Declare(u"@userid", u"int", p.User());
  if (allUser) b.Declare(u"@bAllUser", u"bit", p.userId == 0 ? 1 : 0);
}

// The base id is a parameter because update and add treat a missing one differently on 2013. Flags
// and type are unsigned, with 0xFFFFFFFF standing for -1, that is, no value.
void DeclareKind(CallBatch& b, const WebPart& p, std::optional<int32_t> baseId) {
  b.Declare(u"@Flags", u"int", UnlessMinusOne(p.flags));
  b.Declare(u"@Type", u"int", UnlessMinusOne(p.type));
  b.Declare(u"@BaseID", u"int", baseId);
}

// The page, level and all-user arguments that open the 2007 and later
// update and add.
void AddPagePlace(CallBatch& b, const WebPart& p) {
  // Names @bAllUser, so the batch must have declared it through DeclareUser first.
  b.Text(p.siteId);
  b.Text(p.dirName);
  b.Text(p.leafName);
  b.Int(p.ResolvedLevel());
  b.Word(u"@bAllUser");
}

// The web part's id and type id, and from 2010 its assembly, class and
// solution id.
void AddPartAndClass(CallBatch& b, const WebPart& p, bool later) {
  b.Text(p.webPartId);
  b.Text(p.typeId);
  // Update and add pass the target's version here, while the list-view create passes false for
  // every target and so stops after the two ids.
  if (!later) return;
  b.Text(p.assembly);
  b.Text(p.webPartClass);
  if (p.solutionId == kZeroSolutionId) {
    b.Word(u"NULL");
  } else {
    b.Text(p.solutionId);
  }
}

// The included flag (or its fixed value), 0, the zone and the part order,
// and from 2010 the kind variables.
void AddPlacement(CallBatch& b, const WebPart& p, int32_t included, bool kind) {
  b.Int(included);
  b.Int(0);
  b.Text(p.zoneId);
  b.Int(int32_t(p.partOrder));
  // These variables exist only after DeclareKind, so kind may be true only in a batch that called
  // it.
  if (!kind) return;
  b.Word(u"@Flags");
  b.Word(u"@Type");
  b.Word(u"@BaseID");
}

// Changes a web part already on the page. The arguments have no names, so their order and number
// are what tie each branch to its version's procedure; a value added for one version must not
// reach the others.
void BuildUpdate(CallBatch& b, Target t, const WebPart& p) {
  const bool later = t == Target::k2010 || t == Target::k2013;
  // The 2003 update names neither user variable, so none is declared for it.
  if (t != Target::k2003) DeclareUser(b, p, true);
  if (later) DeclareKind(b, p, UnlessMinusOne(p.baseViewId));
  b.Call(u"proc_UpdateWebPart");
  if (t == Target::k2003) {
    b.Text(p.siteId);
    b.Text(p.dirName);
    b.Text(p.leafName);
    b.Word(u"NULL");
    AddPartAndClass(b, p, false);
    AddPlacement(b, p, 0, false);
    AddPair(b, p);
    return;
  }
  AddPagePlace(b, p);
  b.Word(u"NULL");
  AddPartAndClass(b, p, later);
  if (t == Target::k2013) b.Text(p.webId);
  b.Int(p.LevelKnown());
  // The update passes a fixed included flag, 1 here and 0 on 2003; the recorded flag is used by
  // add and create only.
  AddPlacement(b, p, 1, later);
  AddPair(b, p);
  if (later) {
    b.TextOrNull(p.webPartIdProperty);
    b.Word(u"NULL");
  }
}

// Puts a web part on the page without creating a list view for it. AddListViewWebPart comes here
// when the list was not found or the base view id is -1.
void BuildAdd(CallBatch& b, Target t, const WebPart& p) {
  const bool later = t == Target::k2010 || t == Target::k2013;
  DeclareUser(b, p, t != Target::k2003);
  if (later) {
    std::optional<int32_t> baseId = UnlessMinusOne(p.baseViewId);
    // A base view id of -1 becomes 0 on 2013 and stays without a value on 2010.
    if (t == Target::k2013 && !baseId) baseId = 0;
    DeclareKind(b, p, baseId);
  }
  b.Call(u"proc_AddWebPart");
  if (t == Target::k2003) {
    b.Text(p.siteId);
    b.Text(p.dirName);
    b.Text(p.leafName);
  } else {
    AddPagePlace(b, p);
  }
  b.Word(u"@userid");
  AddPartAndClass(b, p, later);
  // The list is named differently by version: 2013 takes the id found in the target, 2010 the id
  // from the backup, and 2003 and 2007 take none.
  if (t == Target::k2013) {
    b.Word(u"NULL");
    b.TextOrNull(p.listIdByTitle);
  } else if (later) {
    b.TextOrNull(p.backupListId);
  }
  if (t != Target::k2003) b.Int(p.LevelKnown());
  AddPlacement(b, p, int32_t(p.included), later);
  // On 2013 plain NULLs take the place of the blobs when both are empty. One blob with bytes is
  // enough to send the pair, the other then with length 0.
  if (t == Target::k2013 && p.allUsersLength == 0 && p.perUserLength == 0) {
    b.Word(u"NULL");
    b.Word(u"NULL");
    b.Word(u"NULL");
  } else {
    AddPair(b, p);
  }
  if (t == Target::k2010) {
    b.TextOrNull(p.webPartIdProperty);
    b.Word(u"NULL");
  }
}

// Creates the web part together with its list view, and therefore needs a target list and a base
// view id; AddListViewWebPart checks both before calling.
void BuildCreate(CallBatch& b, Target t, const WebPart& p) {
  b.Declare(u"@BaseID", u"int", UnlessMinusOne(p.baseViewId));
  DeclareUser(b, p, t != Target::k2003);
  b.Call(u"proc_CreateListViewPart");
  b.Text(p.siteId);
  if (t == Target::k2003) {
    b.Word(u"@userid");
    b.Text(p.dirName);
    b.Text(p.leafName);
  } else {
    b.Word(u"@bAllUser");
    b.Word(u"@userid");
    b.Text(p.dirName);
    b.Text(p.leafName);
    // The level goes in as recorded, 255 included, whereas update and add pass the resolved level
    // and a separate flag that tells whether it was known.
    b.Int(int32_t(p.level));
  }
  AddPartAndClass(b, p, false);
  AddPlacement(b, p, int32_t(p.included), false);
  b.Text(p.listIdByTitle);
  b.Word(u"@BaseID");
  if (t == Target::k2003) {
    b.Int(kCreateKind2003);
  } else {
    b.Int(p.userId == 0 ? kSharedCreateKind : kPersonalCreateKind);
    b.Word(u"NULL");
  }
  AddPair(b, p);
  // Both branches for 2010 and 2013 add four arguments, so the count stays the same. Without a
  // property id the display name is left out here, and SetViewProperties sends it afterwards.
  if ((t == Target::k2010 || t == Target::k2013) && !p.webPartIdProperty.empty()) {
    b.Text(p.webPartIdProperty);
    b.Word(u"NULL");
    b.TextOrNull(p.displayName);
    b.Word(u"NULL");
  } else if (t == Target::k2010 || t == Target::k2013) {
    for (int i = 0; i < 4; ++i) b.Word(u"NULL");
  } else {
    b.Word(u"NULL");
    b.TextOrNull(p.displayName);
  }
}

}  // namespace

namespace {

// Stores the view definition for a web part that is already on the page. The permission found
// first becomes an argument of the call.
int32_t ApplyView(ODBCClient& client, const FSYS_HAND_STRUCT* resource, const WebPart& p) {
  // A shared web part asks for 128 and then 64, a personal one for 32 and then 16. The second is
  // asked only after a refusal; any other answer is kept as it is.
  const int32_t first = p.userId == 0 ? kSharedSmartPageView : kPersonalSmartPageView;
  const int32_t second = p.userId == 0 ? kSharedListView : kPersonalListView;
  int32_t permission = client.CheckWebPartViewPermissions(resource, p.siteId, p.webPartId, p.level, p.userId, first);
  if (permission == kPermissionRefused)
    permission = client.CheckWebPartViewPermissions(resource, p.siteId, p.webPartId, p.level, p.userId, second);

  const Target t = restoresql::TargetOf(client);
  const bool later = t == Target::k2010 || t == Target::k2013;
  CallBatch b;
  // The web part's own id serves as the view id as well.
  b.DeclareText(u"@ViewId", u"uniqueidentifier", p.webPartId, false);
  b.Declare(u"@UserId", u"int", p.User());
  b.Call(u"proc_ApplyViewToListWebPart");
  b.Text(p.siteId);
  b.Text(p.dirName);
  b.Text(p.leafName);
  if (t != Target::k2003) b.Int(int32_t(p.level));
  b.Text(p.webPartId);
  b.Word(u"@ViewId");
  b.Word(u"@UserId");
  b.Int(permission);
  // The same bytes are declared as binary for 2010 and 2013 and as wide text for the earlier
  // versions.
  if (later) {
    b.Bytes(p.view, p.viewLength, SQL_C_BINARY, SQL_LONGVARBINARY);
  } else {
    b.Bytes(p.view, p.viewLength, SQL_C_WCHAR, SQL_WLONGVARCHAR);
  }
  b.Word(u"NULL");
  if (later) {
    b.IntOrNull(UnlessMinusOne(p.baseViewId));
    b.Word(u"NULL");
  }
  return RunInBuffer(client, resource, b);
}

int32_t SetViewProperties(ODBCClient& client, const FSYS_HAND_STRUCT* resource, const WebPart& p) {
  // Without a list in the target there are no view properties to set, which counts as success.
  if (p.listIdByTitle.empty()) return status::kOk;
  const Target t = restoresql::TargetOf(client);
  CallBatch b;
  b.Declare(u"@Flags", u"int", UnlessMinusOne(p.flags));
  b.Declare(u"@Type", u"int", UnlessMinusOne(p.type));
  b.Declare(u"@BaseID", u"int", UnlessMinusOne(p.baseViewId));
  b.Declare(u"@UserId", u"int", p.User());
  // Declared at function level so that the converted bytes still exist when the batch runs at the
  // end.
  std::vector<uint8_t> contentType;
  if (t == Target::k2003) {
    b.DeclareText(u"@DisplayName", u"nvarchar(255)", p.displayName, true);
    b.Call(u"proc_UpdateViewProperties");
    b.Text(p.siteId);
    b.Text(p.listIdByTitle);
    b.Word(u"@UserId");
    b.Text(p.webPartId);
    b.Word(u"@DisplayName");
  } else {
    b.Call(u"proc_UpdateViewProperties");
    b.Text(p.siteId);
    b.Text(p.listIdByTitle);
    b.Word(u"@UserId");
    b.Text(p.webPartId);
    b.TextOrNull(p.displayName);
    // "0x" and hex digits; a bare prefix (or a text that is not hex digit
    // pairs) is the empty binary value.
    uint32_t count = 0;
    // Needs at least one digit after the two-character prefix. "0x0120" leaves the digits "0120",
    // which become the two bytes 01 20 and a count of 2. The buffer is as long as the text, more
    // than two digits per byte can fill.
    if (p.contentTypeId.size() >= 3) {
      contentType.assign(p.contentTypeId.size(), 0);
      const wview digits = wview(p.contentTypeId).substr(2);
      if (!::HexTextToBytes(digits, contentType.data(), contentType.size(), &count)) {
        QD_Zprintf_2(__FILE__, 0, "The content type id %s of web part %s is not hexadecimal; sent as 0x",
                     U8(p.contentTypeId).c_str(), U8(p.webPartId).c_str());
        // A failed conversion may have left a count behind; clearing it selects the bare 0x below.
        count = 0;
      }
    }
    if (count == 0) {
      b.Word(u"0x");
    } else {
      b.Bytes(contentType.data(), count, SQL_C_BINARY, SQL_LONGVARBINARY);
    }
  }
  b.Word(u"@Type");
  b.Word(u"@Flags");
  b.Word(u"@BaseID");
  return RunInBuffer(client, resource, b);
}

}  // namespace

// Runs in one of three ways. With applyView, or else viewProperties, it does that single step for
// an existing web part. Otherwise it writes the web part and follows with its view, its view
// properties and its version, each only if the step before succeeded. RestoreListViewWebParts
// passes 0 for both switches and so takes the full path.
int32_t ODBCClient::AddListViewWebPart(
    const FSYS_HAND_STRUCT* resource, wstr listIdByTitle, wstr siteId, wstr webId, wstr dirName, wstr leafName,
    wstr webPartId, uint32_t flags, uint32_t partOrder, uint32_t baseViewId, wstr zoneId, wstr displayName,
    const uint8_t* view, uint32_t viewLength, wstr webPartTypeId, uint32_t level, uint8_t* allUsers,
    uint32_t allUsersLength, uint8_t* perUser, uint32_t perUserLength, wstr /*listTitle*/, wstr backupListId,
    uint32_t userId, wstr pageDocId, uint32_t webPartType, uint32_t included, uint32_t pageLevel, uint32_t found,
    uint32_t applyView, uint32_t viewProperties, wstr contentTypeId, wstr assembly, wstr webPartClass,
    wstr solutionId, wstr webPartIdProperty, uint32_t webPartVersion) {
  // A null pointer sets its length to 0, so later code can test the length alone.
  WebPart p{std::move(listIdByTitle), std::move(siteId), std::move(webId), std::move(dirName),
            std::move(leafName), std::move(webPartId), flags, partOrder, baseViewId, std::move(zoneId),
            std::move(displayName), view, view ? viewLength : 0, std::move(webPartTypeId), level, allUsers,
            allUsers ? allUsersLength : 0, perUser, perUser ? perUserLength : 0, std::move(backupListId), userId,
            std::move(pageDocId), webPartType, included, pageLevel, std::move(contentTypeId), std::move(assembly),
            std::move(webPartClass), std::move(solutionId), std::move(webPartIdProperty), webPartVersion};
  if (applyView) return ApplyView(*this, resource, p);
  if (viewProperties) return SetViewProperties(*this, resource, p);

  DetectVersion();
  const Target t = restoresql::TargetOf(*this);
  CallBatch b;
  if (found) {
    BuildUpdate(b, t, p);
  } else {
    // A web part not found on the page gets a fresh id instead of the recorded one. It is set
    // before the call is built because the view, property and version steps below use the same id.
    p.webPartId = restoresql::NewGuidText();
    // The base view id is unsigned, so the cast turns 0xFFFFFFFF into -1, meaning none.
    if (!p.listIdByTitle.empty() && int32_t(p.baseViewId) != -1) {
      BuildCreate(b, t, p);
    } else {
      BuildAdd(b, t, p);
    }
  }
  // Done before the batch runs. The rewriting never changes the size, so the lengths already given
  // to the batch stay right.
  if (p.allUsersLength) ReplaceListIdsInWebPartProperties(p.allUsers, p.allUsersLength);
  if (p.perUserLength) ReplaceListIdsInWebPartProperties(p.perUser, p.perUserLength);
  int32_t s = RunInBuffer(*this, resource, b);
  if (s != status::kOk) {
    QD_Zprintf_2(__FILE__, 0, "Error - Adding List WebPart at the end for: %s/%s", U8(p.dirName).c_str(),
                 U8(p.leafName).c_str());
    return s;
  }
  // Without a view this step is skipped and the status is still kOk from the write above, so the
  // next step runs.
  if (p.viewLength != 0) s = ApplyView(*this, resource, p);
  if (s == status::kOk) s = SetViewProperties(*this, resource, p);
  if (s == status::kOk && restoresql::IsTarget2010OrLater(*this))
    s = SetWebPartVersion(p.webPartId, p.pageDocId, p.zoneId, p.partOrder, p.level, p.version);
  return s;
}

// Edits the caller's bytes in place, looking for each backup list id as UTF-8 text and putting the
// target's id over it. The size must not change, because the length is kept outside the bytes.
void ODBCClient::ReplaceListIdsInWebPartProperties(uint8_t* bytes, uint32_t length) {
  if (!bytes || length == 0 || !restoredLists) return;
  std::vector<RestoredListId> looked;
  const std::vector<RestoredListId>* ids = &looked;
  try {
    // While RestoreListViewWebParts runs, the id pairs are looked up once and reused for later web
    // parts; a call from elsewhere looks them up afresh.
    if (keepWebPartListIds) {
      if (!webPartListIds) webPartListIds = RestoredListIds();
      ids = &*webPartListIds;
    } else {
      looked = RestoredListIds();
    }
    std::string text(reinterpret_cast<const char*>(bytes), length);
    bool changed = false;
    for (const RestoredListId& id : *ids) {
      const std::string from = text::ToUtf8(id.backupId), to = text::ToUtf8(id.newId);
      // Only ids of equal length can be swapped: 36 characters without braces never replace 38
      // with them. An empty id would match everywhere.
      if (from.empty() || from.size() != to.size()) continue;
      // The search goes on behind the text just written. Starting at the same place again would
      // never end when both ids are equal.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        changed = true;
      }
    }
    // The work was done on a copy of the same size, so the bytes are either fully rewritten or,
    // when memory runs out, left as they were.
    if (changed) std::copy(text.begin(), text.end(), bytes);
  } catch (const std::bad_alloc&) {
    QD_Zprintf_2(__FILE__, 0, "ReplaceListIdsInWebPartProperties: no memory; the properties are kept as they are");
  }
}

// Looks up the page of each record and then the web part on it, and hands both to
// AddListViewWebPart. The status of a web part is not used, so one that fails does not hold back
// the rest.
void ODBCClient::RestoreListViewWebParts(const FSYS_HAND_STRUCT* resource) {
  if (!restoredLists) return;
  keepWebPartListIds = true;
  // Drops pairs left from an earlier run, so that the first lookup sees the lists as they are now.
  webPartListIds.reset();
  for (ListRecord& r : *restoredLists) {
    wstr listId, docId;
    uint32_t pageLevel = 0;
    GetDocumentIdAndLevel(r.pageFolder, r.pageLeafName, r.webId, &r.listTitle, listId, docId, pageLevel);
    // A page that is not in the target has no document id, and its web part is passed over.
    if (docId.empty()) continue;
    // The lookup needs the real level, while the call below gets the recorded level and the page
    // level separately, since AddListViewWebPart must still see whether it was 255.
    const uint32_t level = r.level == kPageLevel ? pageLevel : r.level;
    wstr foundId;
    const bool found = GetWebPartIds(docId, r.zoneId, r.displayName, r.partOrder, level, foundId);
    AddListViewWebPart(resource, listId, r.siteId, r.webId, r.pageFolder, r.pageLeafName,
                       found ? foundId : r.webPartId, r.webPartFlags, r.partOrder, r.baseViewId, r.zoneId,
                       r.displayName, r.view.data(), r.view.size(), r.webPartTypeId, r.level,
                       r.allUsersProperties.data(), r.allUsersProperties.size(), r.perUserProperties.data(),
                       r.perUserProperties.size(), r.listTitle, r.sourceListId, r.webPartUserId, docId,
                       r.webPartType, r.included, pageLevel, found ? 1 : 0, 0, 0, r.contentTypeId, r.assembly,
                       r.webPartClass, r.solutionId, r.webPartIdProperty, r.webPartVersion);
    // Frees the blobs as the loop goes, to keep memory down; the records themselves stay in the
    // list without them.
    r.view.reset();
    r.allUsersProperties.reset();
    r.perUserProperties.reset();
  }
  keepWebPartListIds = false;
  webPartListIds.reset();
}

}  // namespace sqlclient
