// The version table of the restore statements (version_table.h).
#include "restoresql/version_table.h"

#include "sqlclient/odbcclient.h"
#include "sqlclient/version.h"

namespace restoresql {

namespace {

// Chooses table names, index hints and row filters by the SharePoint version of the connection.
// TargetOf turns the client's flags into a Target, and TablesOf maps that to one of four constant
// tables, so the references it returns stay valid for the whole run. The tables are filled by
// position: their values must follow the field order of VersionTables, and a field added there
// needs its place in each of them.
constexpr const wchar* kLiveDocuments = u" and DeleteTransactionId = 0x";
constexpr const wchar* kLiveItems = u" and tp_DeleteTransactionId = 0x";

constexpr VersionTables k2003{u"Docs",    u"DocVersions", u"DocVersions_PK", u"Docs",  u"UserData",
                              u"Docs_PK", u"UserData_PK", u"",               u""};
constexpr VersionTables k2007{u"AllDocs",    u"AllDocVersions", u"AllDocVersions_PK", u"AllDocStreams", u"AllUserData",
                              u"AllDocs_PK", u"AllUserData_PK", kLiveDocuments,        kLiveItems};
constexpr VersionTables k2010{u"AllDocs",          u"AllDocVersions", u"AllDocVersions_PK", u"AllDocStreams",
                              u"AllUserData",      u"AllDocs_ParentId", u"AllUserData_PK", kLiveDocuments,
                              kLiveItems};
constexpr VersionTables k2013{u"AllDocs",     u"AllDocVersions",   u"AllDocVersions_PK", u"DocStreams",
                              u"AllUserData", u"AllDocs_ParentId", u"AllUserData_PK",    kLiveDocuments,
                              kLiveItems};

}  // namespace

Target TargetOf(const sqlclient::ODBCClient& client) {
  // The newest version is tested first, so a client with both the 2013 and the 2010 flag counts as
  // 2013.
  if (client.isSps2013) return Target::k2013;
  if (client.isSps2010) return Target::k2010;
  if (client.isSps2003) return Target::k2003;
  return Target::k2007;
}

const VersionTables& TablesOf(Target target) {
  switch (target) {
    case Target::k2003: return k2003;
    case Target::k2010: return k2010;
    case Target::k2013: return k2013;
    // 2007 leaves the switch for the return below it, which also serves a value outside the
    // enumeration.
    case Target::k2007: break;
  }
  return k2007;
}

const VersionTables& TablesOf(const sqlclient::ODBCClient& client) { return TablesOf(TargetOf(client)); }

bool IsTarget2010OrLater(const sqlclient::ODBCClient& client) {
  const Target t = TargetOf(client);
  return t == Target::k2010 || t == Target::k2013;
}

bool UsesNewer2003UpdateForms(const sqlclient::ODBCClient& client) {
  // Only the version number is compared; the 2003 flag is not looked at here.
  return client.CompareVersion(sqlclient::kBuild2003NewForms) >= 0;
}

bool UsesNewer2003AddForms(const sqlclient::ODBCClient& client) {
  return client.CompareVersion(sqlclient::kBuild2003DocumentInsert) >= 0;
}

}  // namespace restoresql
