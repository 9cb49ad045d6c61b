#pragma once
// Conversion of scripted column values into the C types SQLGetData asks for,
// and the text form of bound parameter values for the log and the rules.
#include <cstdint>
#include <string>
#include <vector>

#include "script.h"

namespace odbcscript {

// The whole C representation of one value. Variable-length forms (character,
// wide character and binary) are handed out piece by piece by SQLGetData;
// `unit` is the size of their terminator (1, 2; 0 for binary). Fixed forms
// have unit -1.
struct CValue {
  std::vector<uint8_t> bytes;
  int unit = -1;
  bool fractionTruncated = false;  // 01S07
};

// Converts `v` (of column type `t`) into C type `ctype`. False with `err` set
// (07006, 22003, 22018, HY003) when the conversion is not possible.
bool ConvertValue(const Value& v, ColType t, SQLSMALLINT ctype, CValue& out, Diag& err);

// The text form of a value, as a SQL Server would convert it to nvarchar.
wstr TextOf(const Value& v, ColType t);

// Text of a bound parameter value for the log and for rule conditions, read
// from the application's buffer. `kind` receives "text", "int", "float",
// "binary", "timestamp", "guid" or "other".
struct ParamBinding {
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLSMALLINT ctype = 0;
  SQLSMALLINT sqltype = 0;
  SQLULEN columnSize = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER value = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
};
bool IsDataAtExec(const ParamBinding& b);
// Reads the current value of a binding. isNull is set for SQL_NULL_DATA.
void RenderParam(const ParamBinding& b, std::string& kind, wstr& value, bool& isNull);

// Upper-case hexadecimal of bytes, without a prefix.
std::string Hex(const uint8_t* p, size_t n);
// The 64-bit FNV-1a hash of the bytes as 16 lower-case hexadecimal digits
// (the put events of a script with "chunks hashed").
std::string ChunkHash(const uint8_t* p, size_t n);

}  // namespace odbcscript
