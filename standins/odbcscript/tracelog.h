#pragma once
// The driver's record of what it was asked: one line per event, fields
// separated by TAB, each field escaped (\\ \t \n \r, \xHH for other control
// bytes, \uXXXX for a lone UTF-16 surrogate), written to the file named by
// ODBCSCRIPT_LOG. Nothing is written when the variable is unset.
#include <initializer_list>
#include <string>

#include "common/wtext.h"

namespace odbcscript {

std::string Esc(const std::string& utf8);
std::string Esc(const wstr& w);

void LogEvent(std::initializer_list<std::string> fields);

}  // namespace odbcscript
