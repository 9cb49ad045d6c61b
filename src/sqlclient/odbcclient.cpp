// The client object: construction, the sharing copy, destruction and the
// release of its trees and lists.
#include "sqlclient/odbcclient.h"

#include <new>

#include "common/status.h"
#include "sqlclient/site_map.h"

namespace sqlclient {

ODBCClient::ODBCClient() = default;

// Every member not named here starts as in a new client (its initialiser).
ODBCClient::ODBCClient(const ODBCClient& other)
    : LayoutClient(other),
      documentCursor(other.documentCursor),
      versionCursor(other.versionCursor),
      itemCursor(other.itemCursor),
      henv(other.henv),
      hdbc(other.hdbc),
      listTree(other.listTree),
      siteIndex(other.siteIndex),
      principal(other.principal),
      handlesBorrowed(1),
      layoutsBorrowed(1),
      hostedMode(other.hostedMode),
      tableMissing(other.tableMissing),
      catalogFromMemento(other.catalogFromMemento),
      restorePolicy1(other.restorePolicy1),
      restorePolicy2(other.restorePolicy2),
      reuseSavedServer(other.reuseSavedServer),
      savedServer(other.savedServer),
      savedDatabase(other.savedDatabase) {
  restoredLists = other.restoredLists;
  pairRecords = other.pairRecords;
  // The value-piece chains stay with the decoder that made them.
  for (ColumnLayout* c = columns; c; c = c->next) c->pieces = nullptr;
  addAsVersion = 0;
}

ODBCClient::~ODBCClient() {
  ReleaseBlobStream();
  if (!handlesBorrowed) {
    FreeListTree(listTree);
    listTree = nullptr;
    FreeSiteTree(siteTree);
    siteTree = siteCursor = nullptr;
    delete siteIndex;
    siteIndex = nullptr;
    delete principal;
    principal = nullptr;
    FreeIndexLayouts();
    FreeKeyColumns();
    if (documentCursorOpen && documentCursor) SQLFreeHandle(SQL_HANDLE_STMT, documentCursor);
    if (versionCursorOpen && versionCursor) SQLFreeHandle(SQL_HANDLE_STMT, versionCursor);
    if (itemCursor) SQLFreeHandle(SQL_HANDLE_STMT, itemCursor);
    documentCursor = versionCursor = itemCursor = nullptr;
    objectIdCache.clear();
    restoredNavNodes.clear();
    groupMemberMap.clear();
    restoredWebKeys.clear();
    pairRecords.clear();
    if (hdbc) {
      SQLDisconnect(hdbc);
      SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
      hdbc = nullptr;
    }
    if (henv) {
      SQLFreeHandle(SQL_HANDLE_ENV, henv);
      henv = nullptr;
    }
  }
  if (!layoutsBorrowed) FreeColumnLayouts();
}

// The stream's statement is released with it: a statement left waiting for
// data would keep the connection busy for every other statement on it.
void ODBCClient::ReleaseBlobStream() {
  if (!blobStream) return;
  if (blobStream->statement) {
    SQLCancel(blobStream->statement);
    SQLFreeHandle(SQL_HANDLE_STMT, blobStream->statement);
  }
  delete blobStream;
  blobStream = nullptr;
}

namespace {

// Frees a binary tree (greater / lesser links) without recursion, so that a
// degenerate, list-shaped tree cannot exhaust the stack.
template <typename T>
void FreeTree(T* root) {
  std::vector<T*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    T* n = pending.back();
    pending.pop_back();
    if (n->greater) pending.push_back(n->greater);
    if (n->lesser) pending.push_back(n->lesser);
    delete n;
  }
}

template <typename T>
void FreeList(T*& head) {
  while (head) {
    T* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

void ODBCClient::FreeSiteTree(SiteMapEntry* node) { FreeTree(node); }
void ODBCClient::FreeListTree(ListNode* node) { FreeTree(node); }

LayoutClient* LayoutClient::New() { return new (std::nothrow) ODBCClient(); }

void LayoutClient::FreeIndexLayouts() { FreeList(indexes); }
void LayoutClient::FreeKeyColumns() { FreeList(keyColumns); }
void LayoutClient::FreeColumnLayouts() { FreeList(columns); }

int32_t ODBCClient::UnshareColumnLayouts() {
  if (!layoutsBorrowed) return status::kOk;
  layoutsBorrowed = 0;
  ColumnLayout* source = columns;
  columns = nullptr;
  ColumnLayout** tail = &columns;
  for (; source; source = source->next) {
    ColumnLayout* copy = new (std::nothrow) ColumnLayout(*source);
    if (!copy) return status::kSqlDiagUnreadable;
    copy->pieces = nullptr;
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  return status::kOk;
}

}  // namespace sqlclient
