// Statement prologues (prologues.h).
#include "restoresql/prologues.h"

#include "itemfs/restore_context.h"
#include "restoresql/seams.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"

namespace restoresql {

namespace {

constexpr const wchar* kCharSetPrologue =
    u"Declare @CharSet int Set @CharSet = %i IF @CharSet = 0 BEGIN SET @CharSet = null END ";
// Each placeholder prologue is written around its "%s": the text before it
// and after it.
constexpr const wchar* kPlaceholdersBefore2007 = u"DECLARE @img1 varbinary(2) DECLARE @img2 varbinary(2) ";
// The leading space separates this text from whatever `rest` ends with.
constexpr const wchar* kPlaceholdersAfter2007 =
    u" set @img1 = CONVERT(varbinary(2),0x000)   set @img2 = CONVERT(varbinary(2),0x000)  ";
constexpr const wchar* kPlaceholdersBefore2010 = u"DECLARE @img1 varbinary(2) ";
constexpr const wchar* kPlaceholdersAfter2010 = u" set @img1 = CONVERT(varbinary(2),0x000)  ";

}  // namespace

StatementDate DateOf(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

StatementDate DateOf(const itemfs::ObjectTime& t) { return {t.year, t.month, t.day, t.hour, t.minute, t.second}; }

// Row 8 is filled by position: six numbers each for now, created and modified, then the character
// set, 19 in all. Changing the order here or in the row alone would put values into the wrong
// dates.
bool AppendDatePrologue(StatementText& text, const StatementDate& created, const StatementDate& modified,
                        int32_t charSet) {
  // The clock is read once, so the six parts belong to the same instant even when a second or a
  // day turns over.
  const StatementDate now = DateOf(UtcNow());
  return text.AppendRow(sqlclient::SqlTemplates::kDatePrologue, now.year, now.month, now.day, now.hour, now.minute,
                        now.second, created.year, created.month, created.day, created.hour, created.minute,
                        created.second, modified.year, modified.month, modified.day, modified.hour,
                        modified.minute, modified.second, charSet);
}

bool AppendCharSetPrologue(StatementText& text, int32_t charSet) {
  return text.AppendFormat(kCharSetPrologue, charSet);
}

// Declares the variables, adds `rest`, then sets them. It stops at the first append that fails, so
// on false the text may hold only part of the prologue.
bool AppendPlaceholderPrologue(StatementText& text, const sqlclient::ODBCClient& client, wview rest) {
  const bool later = IsTarget2010OrLater(client);
  return text.Append(later ? kPlaceholdersBefore2010 : kPlaceholdersBefore2007) && text.Append(rest) &&
         text.Append(later ? kPlaceholdersAfter2010 : kPlaceholdersAfter2007);
}

// Makes the same version test as AppendPlaceholderPrologue. The two must agree, or the call would
// name a variable its batch never declared.
const wchar* PlaceholderArguments(const sqlclient::ODBCClient& client) {
  return IsTarget2010OrLater(client) ? u"@img1" : u"@img1,@img2";
}

}  // namespace restoresql
