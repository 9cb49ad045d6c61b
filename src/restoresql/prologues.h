#pragma once
// The prologues that restore statements put before their procedure call.
//
// The date prologue (SqlTemplates row 8) declares and sets @Now (the
// current UTC time, restoresql::UtcNow), @Create and @Mod (the object's
// created and modified times) and @CharSet, which a character set of 0
// turns into NULL. Statements that need no dates declare only @CharSet
// (AppendCharSetPrologue).
//
// The placeholder prologues declare 2-byte binary placeholders for the
// content (and, on SharePoint 2003 and 2007, the metainfo) of a document
// whose bytes are written into its row after the statement:
//   2003, 2007: @img1, @img2      2010, 2013: @img1
// with the rest of the prologue (the date prologue, or one space) in their
// middle.
#include <cstdint>

#include "common/wtext.h"
#include "restoresql/statement_text.h"
#include "sqlclient/sqldate.h"

namespace sqlclient {
class ODBCClient;
}
namespace itemfs {
struct ObjectTime;
}

namespace restoresql {

// A date of a statement, year to second.
struct StatementDate {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
StatementDate DateOf(const SYSTEMTIME& t);
StatementDate DateOf(const itemfs::ObjectTime& t);

// Row 8 with the current UTC time, the two dates and the character set.
bool AppendDatePrologue(StatementText& text, const StatementDate& created, const StatementDate& modified,
                        int32_t charSet);
bool AppendCharSetPrologue(StatementText& text, int32_t charSet);
// The placeholder prologue of the client's version around `rest`.
bool AppendPlaceholderPrologue(StatementText& text, const sqlclient::ODBCClient& client, wview rest);

// The placeholder names a statement passes in place of the content (and
// metainfo) parameters: "@img1,@img2" on 2003 and 2007, "@img1" on 2010 and
// 2013.
const wchar* PlaceholderArguments(const sqlclient::ODBCClient& client);

}  // namespace restoresql
