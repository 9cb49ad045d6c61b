#pragma once
// ODBC connection strings: "KEY=value;" attributes. A value that holds a
// semicolon, a brace or an equals sign, or that begins or ends with a space
// (which drivers trim), is written in braces with every closing brace
// doubled, so the driver reads it back as one value exactly as given.
#include "common/wtext.h"

namespace sqlclient {

// Appends "key=value;" with the value escaped as above.
void AppendConnectionAttribute(wstr& out, wview key, wview value);
// Appends "DRIVER={name};" (the name always in braces).
void AppendDriverAttribute(wstr& out, wview driver);
// The attributes of a connection string, the password attributes ("PWD",
// "Password", any case) left out; every other attribute stays as written.
wstr WithoutPassword(wview connection);

}  // namespace sqlclient
