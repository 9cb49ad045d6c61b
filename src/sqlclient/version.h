#pragma once
// The SharePoint version of the connected database. ODBCClient keeps it as a
// text (the first column of the version query, "14.0.6029.1000") and as three
// flags chosen by its major number:
//
//   "6"  SharePoint 2003 (tables Docs, UserData, Lists, DocVersions)
//   "14" SharePoint 2010
//   "15" SharePoint 2013
//   any other major, or no flag set: SharePoint 2007
//
// A new client has the SharePoint 2003 flag set; the flag also chooses the
// version query (SystemVersion on 2003, proc_GetVersion otherwise). The
// methods are declared with the client (odbcclient.h) and defined in
// version.cpp.
#include "common/wtext.h"

namespace sqlclient {

class ODBCClient;

// Builds the restore statements and lookups compare the connected version
// with (ODBCClient::CompareVersion).
// Older and newer statement forms on SharePoint 2003 targets (document
// updates, folders, versions).
inline constexpr const wchar* kBuild2003NewForms = u"6.0.2.6568";
// The form of the document insert on SharePoint 2003 targets.
inline constexpr const wchar* kBuild2003DocumentInsert = u"6.0.2.5530";
// The one SharePoint 2010 build the list-item restore treats specially.
inline constexpr const wchar* kBuild2010Sp6029 = u"14.0.6029.1000";

// Marks the client as SharePoint 2003 (or not) before a detection. Setting
// the mark clears the 2010 and 2013 flags, so that at most one flag is ever
// set even when the detection that follows finds no row.
void SetSharePoint2003(ODBCClient& client, bool is2003);

// Sets the three flags from the major number of a version text (the part
// before the first '.', or the whole text).
void SetFlagsFromVersion(ODBCClient& client, wview version);

}  // namespace sqlclient
