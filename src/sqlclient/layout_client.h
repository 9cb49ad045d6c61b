#pragma once
// LayoutClient: the part of the SQL client that holds one table's layout (its
// column list, index records and key columns), the site catalog and the
// SharePoint version flags, as the staged-image reader uses it. ODBCClient
// (odbcclient.h) is the one implementation; this header names no ODBC type,
// so that the image library compiles without ODBC headers.
#include <cstdint>

#include "common/wtext.h"
#include "sqlclient/sqlrecords.h"

class memento;  // common/engine/memento.h

namespace sqlclient {

class LayoutClient {
 public:
  virtual ~LayoutClient() = default;
  LayoutClient& operator=(const LayoutClient&) = delete;

  // A client with empty lists (an ODBCClient, not connected); null when
  // memory runs out.
  static LayoutClient* New();
  // The sharing copy: borrows this client's handles, trees and layout lists
  // (this client must outlive it); the value-piece chains of the borrowed
  // columns are cleared. Throws std::bad_alloc.
  virtual LayoutClient* NewSharingCopy() const = 0;
  // Replaces borrowed column layouts by a private copy; 0, or 0xE00003D8 when
  // memory runs out (the part copied so far stays).
  virtual int32_t UnshareColumnLayouts() = 0;

  // Frees the records of a list; value-piece chains belong to the row decoder.
  void FreeIndexLayouts();
  void FreeKeyColumns();
  void FreeColumnLayouts();
  // Fills target from source under a new id; value, value state, pieces and
  // next stay zero.
  static void CopyColumnLayout(uint32_t newId, const ColumnLayout* source, ColumnLayout* target);
  // Appends a copy to the list at listHead: 0, or 0xE00003D8 without memory.
  static int32_t AppendColumnLayoutCopy(uint32_t newId, const ColumnLayout* source, ColumnLayout** listHead);

  // The operations of the table layout (table_layout.cpp), the site catalog
  // (site_map.cpp) and the catalog memento (catalog_memento.cpp), as
  // odbcclient.h describes them.
  virtual int32_t ReorderKeyColumnsFirst(uint8_t enable) = 0;
  virtual int32_t KeepStoredColumns(uint8_t enable) = 0;
  virtual int32_t ClearColumnValues() = 0;
  virtual SiteMapEntry* FindSiteById(const wchar* key) const = 0;
  virtual bool AnySiteIsHostHeader() const = 0;
  virtual int32_t LoadCatalogFromMemento(memento* m, const wchar* table, uint8_t* idGap) = 0;

  SiteMapEntry* siteTree = nullptr;
  uint32_t isSps2003 = 1;
  uint32_t isSps2010 = 0;
  uint32_t isSps2013 = 0;
  ColumnLayout* columns = nullptr;
  IndexLayout* indexes = nullptr;
  KeyColumn* keyColumns = nullptr;
  uint32_t hasVariableColumns = 0;

 protected:
  LayoutClient() = default;
  // Copies the pointers and flags above (the sharing copy's borrowed part).
  LayoutClient(const LayoutClient&) = default;
};

}  // namespace sqlclient
