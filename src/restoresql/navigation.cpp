// The navigation of restored webs: each web's navigation structure is
// cleared and created anew, a block of element ids is allocated, and the
// web's nodes are added as a tree, parents before their children.
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "restoresql/call_batch.h"
#include "restoresql/field_text.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"

namespace sqlclient {

using restoresql::CallBatch;
using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;

namespace {

// The first Eid base, and the numbers of the element-id block asked for.
constexpr int32_t kFirstEidBase = 2050;
constexpr int32_t kEidBlockCount = 100;
constexpr int32_t kEidBlockStart = 2050;
// The home element, and the Eid that is never added.
constexpr int32_t kEidHome = 1000;
constexpr int32_t kNeverAddedEid = 0;
constexpr int32_t kDocumentElement = 0;
constexpr const wchar* kZeroGuid = u"00000000-0000-0000-0000-000000000000";
constexpr const wchar* kPageOfDocument = u"select DirName, LeafName from Alldocs where id = ?";

std::string U8(wview s) { return text::ToUtf8(s); }

// The children of every node of one web, each list in ascending Eid order.
using ChildIndex = std::map<int32_t, std::vector<const NavNodeRecord*>>;

// The lists hold pointers into `nodes`, so the map must outlive the index and keep its entries. A
// parent id that no node carries still gets a list; the walk never asks for it, because it only
// looks up nodes it enters.
ChildIndex IndexChildren(const ODBCClient::NavNodesByEid& nodes) {
  ChildIndex index;
  for (const auto& [eid, node] : nodes) index[node.parentElementId].push_back(&node);
  return index;
}

// One per RankChild, the last met in Eid order, in descending RankChild
// order.
void RankedChildren(const std::vector<const NavNodeRecord*>& candidates, std::vector<int32_t>& children) {
  // A later node with the same rank overwrites the earlier one. With Eids 2001 and 2002 at rank 1
  // and 2003 at rank 2, the map ends as {1: 2002, 2: 2003} and the result is 2003, 2002.
  // RestoreNavigation still reaches 2001, because it starts a walk from every node.
  std::map<int32_t, int32_t> byRank;
  for (const NavNodeRecord* n : candidates) byRank[n->childRank] = n->elementId;
  children.clear();
  children.reserve(byRank.size());
  for (auto it = byRank.rbegin(); it != byRank.rend(); ++it) children.push_back(it->second);
}

// The walk over one web's nodes. A node's subtree is entered once: a node
// met again is either on the current path (a cycle of parent links, where
// the walk ends) or was walked before, so everything below it is added
// already; the adds are the same as those of a walk that descends again.
// The walk keeps its own stack, so a long chain of nodes does not deepen
// the thread's.
class NavWalk {
 public:
  // The walk borrows the client, the nodes and the added set, so all three must outlive it. The
  // Eid base is copied, so it has to be final before the walk is constructed.
  NavWalk(ODBCClient& client, const ODBCClient::NavNodesByEid& nodes, std::set<int32_t>& added, int32_t eidBase)
      : client_(client), nodes_(nodes), added_(added), eidBase_(eidBase), children_(IndexChildren(nodes)) {}

  // Adds the start node and then what hangs below it, depth first: a node is visited before its
  // children are looked at. `entered_` lives as long as the walk, so later calls on the same
  // object skip subtrees that earlier calls covered.
  void From(const NavNodeRecord& start) {
    struct Frame {
      std::vector<int32_t> children;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    // Growing the stack may move its frames, so a Frame reference taken before this call must not
    // be used after it.
    auto enter = [&](const NavNodeRecord& node) {
      Visit(node);
      entered_.insert(node.elementId);
      stack.emplace_back();
      auto it = children_.find(node.elementId);
      if (it != children_.end()) RankedChildren(it->second, stack.back().children);
    };
    if (entered_.count(start.elementId)) return;
    enter(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children.size()) {
        stack.pop_back();
        continue;
      }
      // The position advances before `enter` runs, since `top` may dangle afterwards. The next
      // turn of the loop fetches the frame again.
      const int32_t child = top.children[top.next++];
      // If 5 and 6 name each other as parent, a walk from 5 enters 5, then 6, and stops here when
      // 6 offers 5 again.
      if (entered_.count(child)) continue;
      auto node = nodes_.find(child);
      if (node != nodes_.end()) enter(node->second);
    }
  }

 private:
  // Being added and being entered are tracked apart: a node already in `added_` is not sent again,
  // but the walk still goes down to its children.
  void Visit(const NavNodeRecord& node) {
    if (added_.count(node.elementId)) return;
    // The nodes are shared and const, so the document id is replaced in a copy.
    NavNodeRecord record = node;
    if (record.elementType == kDocumentElement && !record.documentId.empty()) {
      wstr dirName, leafName;
      // The backup's id is exchanged for the one found for the restored page. It becomes empty
      // when no restored list has that page.
      record.documentId = client_.ResolveNavNodeUrl(record.documentId, dirName, leafName);
    }
    client_.AddNavNodeRecord(record, eidBase_);
    added_.insert(node.elementId);
  }

  ODBCClient& client_;
  const ODBCClient::NavNodesByEid& nodes_;
  std::set<int32_t>& added_;
  int32_t eidBase_;
  ChildIndex children_;
  std::set<int32_t> entered_;
};

// An all-zero id counts as no document just as an empty one does. The constant has no braces, so
// they are taken off the id before comparing.
bool IsNoDocument(const wstr& docId) {
  return docId.empty() || restoresql::WithoutBraces(docId) == wview(kZeroGuid);
}

// A procedure of a web's navigation structure, by @SiteId and @WebId.
int32_t RunForWeb(ODBCClient& client, wview procedure, const wstr& siteId, const wstr& webId) {
  CallBatch b;
  b.Call(procedure);
  b.Text(siteId, u"@SiteId");
  b.Text(webId, u"@WebId");
  LocalStatementText sql;
  RestoreStatement st(client);
  return b.Run(st, sql);
}

}  // namespace

void ODBCClient::RestoreNavigation() {
  int32_t eidBase = kFirstEidBase;
  // The try surrounds the whole loop, so running out of memory at one web also ends the work for
  // the webs after it.
  try {
    for (const wstr& key : restoredWebKeys) {
      NavNodesByEid nodes;
      auto [from, to] = restoredNavNodes.equal_range(key);
      for (auto it = from; it != to; ++it) nodes.emplace(it->second.elementId, it->second);  // the first stays
      // Leaving before the clear keeps the existing navigation of a web for which no nodes were
      // recorded.
      if (nodes.empty()) continue;
      std::set<int32_t> added;
      // Any node of the group can supply the site and web ids; the one with the lowest Eid is
      // taken.
      const NavNodeRecord& first = nodes.begin()->second;
      ClearNavigation(first.siteId, first.webId);
      CreateWebNavStruct(first.siteId, first.webId);
      AllocateNavEidBlock(first.webId, kEidBlockCount, kEidBlockStart, &eidBase);
      // Marking this Eid as added beforehand makes Visit pass over it, while its children are
      // still walked.
      added.insert(kNeverAddedEid);
      NavWalk walk(*this, nodes, added, eidBase);
      // Starting from every node also covers those whose parent is not among the records and those
      // that lost their rank to a sibling. Nodes an earlier start entered return at once.
      for (const auto& [eid, node] : nodes) walk.From(node);
    }
  } catch (const std::bad_alloc&) {
    QD_Zprintf_2(__FILE__, 0, "RestoreNavigation: no memory for the nodes of a web; the rebuild ends with 0x%08X",
                 unsigned(status::kOutOfMemory));
  }
}

// The caller owns `added` and can carry it from call to call: each call walks afresh, but nodes
// already in the set are not sent a second time.
void ODBCClient::AddNavNodeTree(const NavNodeRecord& node, const NavNodesByEid& nodes, std::set<int32_t>& added,
                                int32_t eidBase) {
  try {
    NavWalk walk(*this, nodes, added, eidBase);
    walk.From(node);
  } catch (const std::bad_alloc&) {
    QD_Zprintf_2(__FILE__, 0, "AddNavNodeTree: no memory for the walk; it ends with 0x%08X",
                 unsigned(status::kOutOfMemory));
  }
}

// Scans all nodes instead of building an index, but visits them in the same Eid order, so the
// result matches the order the walk uses. Earlier contents of `children` are dropped.
void ODBCClient::GetNavChildren(int32_t parentEid, const NavNodesByEid& nodes, std::vector<int32_t>& children) {
  std::vector<const NavNodeRecord*> candidates;
  for (const auto& [eid, node] : nodes) {
    if (node.parentElementId == parentEid) candidates.push_back(&node);
  }
  RankedChildren(candidates, children);
}

// Finds the first restored list whose page has this id, then looks the document up by folder, leaf
// name and web. Without a match the answer is empty and both output names keep their values.
wstr ODBCClient::ResolveNavNodeUrl(const wstr& documentId, wstr& dirName, wstr& leafName) {
  if (!restoredLists) return wstr();
  for (const ListRecord& r : *restoredLists) {
    if (r.pageUrlId != documentId) continue;
    wstr listId, docId;
    uint32_t level = 0;
    GetDocumentIdAndLevel(r.pageFolder, r.pageLeafName, r.webId, &r.listTitle, listId, docId, level);
    dirName = r.pageFolder;
    leafName = r.pageLeafName;
    return docId;
  }
  return wstr();
}

int32_t ODBCClient::AddNavNodeRecord(const NavNodeRecord& n, int32_t eidBase) {
  AddNavNode(n.siteId, n.webId, n.elementId, n.parentElementId, n.elementType, n.url, n.documentId, n.name,
             n.nameResource, n.nodeMetaInfo, n.nonNavPage, n.sequence, eidBase);
  return status::kOk;
}

// Builds one of two procedure calls. Document elements go by document id except on 2013;
// everything else goes by URL. The strings are taken by value, so replacing `url` below does not
// reach the caller.
int32_t ODBCClient::AddNavNode(wstr siteId, wstr webId, int32_t eid, int32_t eidParent, int32_t elementType,
                               wstr url, wstr docId, wstr name, wstr nameResource, wstr /*nodeMetaInfo*/,
                               int32_t nonNavPage, int32_t navSequence, int32_t eidBase) {
  const Target t = restoresql::TargetOf(*this);
  const bool byDocId = elementType == kDocumentElement && t != Target::k2013;
  int32_t readStatus = status::kOk;
  // 2013 gets no document id in its call, so the id is turned into a page URL first: folder
  // "sites/a" and leaf "home.aspx" give "sites/a/home.aspx".
  if (t == Target::k2013 && !IsNoDocument(docId)) {
    LocalStatementText sql;
    sql.Append(kPageOfDocument);
    RestoreStatement read(*this);
    readStatus = read.Run(sql, {&docId});
    if (readStatus == status::kOk) {
      readStatus = read.FetchOne(
          [&] {
            const wstr dir = read.GetString(1, kStatementChars), leaf = read.GetString(2, kStatementChars);
            url = dir + u"/" + leaf;
            return status::kOk;
          },
          status::kOk);
    }
    if (readStatus != status::kOk)
      QD_Zprintf_2(__FILE__, 0, "AddNavNode: the page of document %s could not be read; its own URL is used",
                   U8(docId).c_str());
  }
  CallBatch b;
  // A T-SQL variable lives only within its batch, so @Now must be declared in the same text as the
  // call. Only the call by URL passes it.
  if (!byDocId) b.Raw(u"declare @Now datetime set @Now = GETDATE() ");
  b.Call(byDocId ? u"proc_NavStructAddNewNodeByDocId" : u"proc_NavStructAddNewNodeByUrl");
  b.Text(siteId, u"@SiteId");
  b.Text(webId, u"@WebId");
  b.Int(eid, u"@Eid");
  b.Int(eidParent, u"@EidParent");
  b.Int(-1, u"@EidPrevSib");
  b.Int(elementType, u"@ElementType");
  if (byDocId) {
    b.TextOrNull(docId, u"@DocId");
  } else {
    b.Text(url, u"@Url");
  }
  b.Text(name, u"@Name");
  // SQL Server rejects a named argument that the procedure does not declare, so arguments known
  // only to some versions must stay behind these tests.
  if (t == Target::k2010 || t == Target::k2013) b.Text(nameResource, u"@NameResource");
  b.Word(u"NULL", u"@NodeMetainfo");
  if (!byDocId && t != Target::k2003) b.Int(0, u"@IgnoreIfExists");
  b.Int(nonNavPage, u"@NonNavPage");
  b.Int(navSequence, u"@NavSequence");
  if (!byDocId) b.Word(u"@Now", u"@DateLastModified");
  b.Int(eidBase, u"@EidBase");
  // One and two at signs make different parameter names in T-SQL, so the two spellings cannot be
  // merged.
  b.Int(kEidHome, t == Target::k2013 ? u"@EidHome" : u"@@EidHome");
  LocalStatementText sql;
  RestoreStatement st(*this);
  const int32_t s = b.Run(st, sql);
  // A failure of the call takes precedence. A failed page read is reported only when the node
  // itself was added.
  return s != status::kOk ? s : readStatus;
}

int32_t ODBCClient::ClearNavigation(wstr siteId, wstr webId) {
  return RunForWeb(*this, u"proc_NavStructClear", siteId, webId);
}

int32_t ODBCClient::CreateWebNavStruct(wstr siteId, wstr webId) {
  return RunForWeb(*this, u"proc_CreateWebNavStruct", siteId, webId);
}

// The new base comes back as a one-row result set. `*eidBase` is written only when that row holds
// a value; otherwise the caller's number stands.
int32_t ODBCClient::AllocateNavEidBlock(wstr webId, int32_t first, int32_t second, int32_t* eidBase) {
  CallBatch b;
  b.Raw(u"declare @ret int declare @out int set @out = 0 exec @ret = proc_NavStructAllocateEidBlockWebId ");
  // These arguments carry no names, so their order is what assigns them. The output variable has
  // to come last, right before the select that returns it.
  b.Text(webId);
  b.Int(first);
  b.Int(second);
  b.Word(u"@out output");
  b.Raw(u" select @out");
  LocalStatementText sql;
  RestoreStatement st(*this);
  if (int32_t s = b.Run(st, sql)) return s;
  switch (st.Fetch()) {
    case FetchResult::kRow: {
      int32_t value = 0, indicator = 0;
      if (!SQL_SUCCEEDED(st.GetInt32(1, &value, &indicator))) return -1;
      if (eidBase && indicator != SQL_NULL_DATA) *eidBase = value;
      return status::kOk;
    }
    case FetchResult::kEnd:
      return status::kOk;
    case FetchResult::kError:
      break;
  }
  return -1;
}

}  // namespace sqlclient
