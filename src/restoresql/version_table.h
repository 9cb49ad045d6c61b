#pragma once
// What the target's SharePoint version chooses for the restore statements:
// the tables and index hints of documents and list items, the filter of the
// rows in use, the SharePoint 2003 build thresholds and the content-size
// rule.
//
//   target  documents  versions        streams          items        docs hint         items hint      rows in use
//   2003    Docs       DocVersions     Docs (content)   UserData     Docs_PK           UserData_PK     all
//   2007    AllDocs    AllDocVersions  AllDocStreams    AllUserData  AllDocs_PK        AllUserData_PK  DeleteTransactionId = 0x
//   2010    AllDocs    AllDocVersions  AllDocStreams    AllUserData  AllDocs_ParentId  AllUserData_PK  DeleteTransactionId = 0x
//   2013    AllDocs    AllDocVersions  DocStreams (BSN) AllUserData  AllDocs_ParentId  AllUserData_PK  DeleteTransactionId = 0x
//
// The version follows the client's flags as SqlTemplates::ByVersion reads
// them: the 2013 flag, else the 2010 flag, else the 2003 flag, else 2007.
#include <cstdint>

#include "common/wtext.h"

namespace sqlclient {
class ODBCClient;
}

namespace restoresql {

enum class Target { k2003, k2007, k2010, k2013 };

Target TargetOf(const sqlclient::ODBCClient& client);

struct VersionTables {
  const wchar* documents;
  const wchar* docVersions;
  const wchar* docVersionsIndex;
  const wchar* docStreams;
  const wchar* listItems;
  const wchar* documentsIndex;
  const wchar* listItemsIndex;
  // The rows-in-use filters as conditions joined by " and " ahead of them
  // (" and DeleteTransactionId = 0x"); empty texts on SharePoint 2003.
  const wchar* liveDocuments;
  const wchar* liveItems;  // on the tp_ column of the list items
};

const VersionTables& TablesOf(Target target);
const VersionTables& TablesOf(const sqlclient::ODBCClient& client);

// Whether the target is SharePoint 2010 or 2013.
bool IsTarget2010OrLater(const sqlclient::ODBCClient& client);

// SharePoint 2003 builds: a connected version equal to or above the
// threshold selects the newer form (ODBCClient::CompareVersion).
bool UsesNewer2003UpdateForms(const sqlclient::ODBCClient& client);  // 6.0.2.6568
bool UsesNewer2003AddForms(const sqlclient::ODBCClient& client);     // 6.0.2.5530

// Content up to this many bytes travels with the statement that adds or
// updates a document (on SharePoint 2003 and 2007); larger content, and a
// thumbnail's at any size, is written into the row afterwards.
constexpr uint32_t kInlineContentLimit = 50000000;
inline bool IsLargeContent(uint32_t contentSize, bool thumbnail) {
  return thumbnail || contentSize > kInlineContentLimit;
}

}  // namespace restoresql
