#pragma once
// The one conversion of a password into the wide text that ODBCClient::Connect
// takes. Every path that hands a password to a connection (a deciphered
// stored password, a password given as UTF-8) goes through here, so no path
// cuts a long or non-ASCII password: the output grows to the whole text, and
// text that is not UTF-8 is refused instead of being altered.
#include <cstdint>
#include <string_view>

#include "common/wtext.h"

namespace sqlclient {

// UTF-8 password bytes as wide text. 0, or 0x80090005 (the credential
// pair's "not a valid credential") when the bytes are not UTF-8; the output
// is then empty.
int32_t PasswordFromUtf8(std::string_view utf8, wstr* password);

// The plain password of a stored credential text (the credential pair,
// selector 4) as wide text. The plain bytes are wiped once converted.
// 0, or the credential pair's status (no key, altered text, ...), or the
// status of PasswordFromUtf8; the output is then empty.
int32_t DecipherStoredPassword(const char* stored, wstr* password);

// Overwrites a text that held a secret before it is released.
void WipeSecret(wstr& secret);

}  // namespace sqlclient
