/*
 * Turns typed column values into the bytes of an ODBC C type, and bound parameters back into
 * readable text. ConvertValue picks a route by the requested C type: text goes through TextOf and
 * PutText, numbers through NumberOf and PutInteger or PutFixed, and GUID text through ParseGuid.
 * Failures come back as false with an SQLSTATE in a Diag, while a lost fraction is a flag on an
 * otherwise good result. RenderParam works the other way and shares TextOf and Hex, so timestamps
 * and byte strings look alike in both directions. No state is kept between calls.
 */
#include "convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// SQLSTATE 22018: a text value that cannot become the target C type.
static const char kBadCharacterValue[] = "Invalid character value for the target type";

namespace odbcscript {

namespace {

// Every message gets the same prefix, so callers pass the bare text and a five-character SQLSTATE.
Diag MakeDiag(const char* state, const char* message) {
  Diag d;
  d.state = text::FromUtf8(state);
  d.message = text::FromUtf8(std::string("[odbcscript] ") + message);
  return d;
}

// Stores the object's own bytes, so T must be a plain type that memcpy may copy. Unit -1 sets
// fixed-size values apart from binary (0), narrow text (1) and wide text (2).
template <typename T>
void PutFixed(CValue& out, T v) {
  out.bytes.resize(sizeof(T));
  std::memcpy(out.bytes.data(), &v, sizeof(T));
  out.unit = -1;
}

// Strips spaces and tabs but no line breaks. For a text of blanks alone `a` runs to the end, `b`
// cannot pass below it, and the result is empty.
wstr Trim(const wstr& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// The number a value stands for; false when it has none (07006 or 22018).
bool NumberOf(const Value& v, double& d, bool& isInteger, int64_t& i, Diag& err) {
  switch (v.kind) {
    case Value::Kind::Int:
      i = v.i;
      d = static_cast<double>(v.i);
      isInteger = true;
      return true;
    case Value::Kind::Float:
      d = v.d;
      isInteger = false;
      return true;
    case Value::Kind::Text: {
      // Whole numbers are tried first because a double cannot hold every 64-bit integer exactly.
      // "12" ends here as an integer; "12.7" stops at the point and falls through to strtod; a
      // blank text leaves the switch and gives 22018.
      std::string s = text::ToUtf8(Trim(v.text));
      if (s.empty()) break;
      char* end = nullptr;
      // strtoll reports overflow through errno and does not clear it on success, so an old error
      // would spoil the test below. A 20-digit number sets ERANGE and is then read as a double.
      errno = 0;
      long long ll = std::strtoll(s.c_str(), &end, 10);
      if (*end == 0 && errno == 0) {
        i = ll;
        d = static_cast<double>(ll);
        isInteger = true;
        return true;
      }
      double x = std::strtod(s.c_str(), &end);
      // The whole text must be used up, and an infinite result such as that of "1e400" is refused
      // with 22018.
      if (*end == 0 && std::isfinite(x)) {
        d = x;
        isInteger = false;
        return true;
      }
      break;
    }
    default:
      // Null, bytes and timestamps have no number to offer, which is a type error and not a bad
      // text.
      err = MakeDiag("07006", "Restricted data type attribute violation");
      return false;
  }
  err = MakeDiag("22018", kBadCharacterValue);
  return false;
}

// The lower bound is signed and the upper one unsigned, so one function covers the ranges from
// INT64_MIN to UINT64_MAX.
template <typename T>
bool PutInteger(const Value& v, CValue& out, Diag& err, int64_t lo, uint64_t hi) {
  double d = 0;
  bool isInt = false;
  int64_t i = 0;
  if (!NumberOf(v, d, isInt, i, err)) return false;
  if (!isInt) {
    // The range is tested after the fraction is cut. 255.9 for uint8_t becomes 255, fits, and sets
    // fractionTruncated; 256.0 gives 22003.
    double t = std::trunc(d);
    if (t != d) out.fractionTruncated = true;
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi)) {
      err = MakeDiag("22003", "Numeric value out of range");
      return false;
    }
    i = static_cast<int64_t>(t);
  }
  // The `i > 0` test comes before the cast because a negative number turned unsigned would be
  // huge: -5 would then fail the upper bound of an int16_t.
  if (i < lo || (i > 0 && static_cast<uint64_t>(i) > hi)) {
    err = MakeDiag("22003", "Numeric value out of range");
    return false;
  }
  PutFixed(out, static_cast<T>(i));
  return true;
}

// Writes no terminator; the bytes are the text alone. `unit` is the size of one code unit in
// bytes.
void PutText(CValue& out, const wstr& w, bool wide) {
  if (wide) {
    out.bytes.resize(w.size() * 2);
    if (!w.empty()) std::memcpy(out.bytes.data(), w.data(), out.bytes.size());
    out.unit = 2;
  } else {
    // The narrow size is known only after conversion, since one wide unit can become several UTF-8
    // bytes.
    std::string s = text::ToUtf8(w);
    out.bytes.assign(s.begin(), s.end());
    out.unit = 1;
  }
}

bool ParseGuid(const wstr& w, SQLGUID& g) {
  std::string s = text::ToUtf8(Trim(w));
  // Braces are optional: 38 characters with both braces are cut to the 36 inside, and any other
  // length is refused below.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {0};
  if (s.size() != 36) return false;
  int n = std::sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                      &b[4], &b[5], &b[6], &b[7]);
  // All eleven fields must have been read. `g` is not written before this point, so a failed parse
  // leaves it as it was.
  if (n != 11) return false;
  g.Data1 = d1;
  g.Data2 = static_cast<WORD>(d2);
  g.Data3 = static_cast<WORD>(d3);
  for (int k = 0; k < 8; ++k) g.Data4[k] = static_cast<BYTE>(b[k]);
  return true;
}

}  // namespace

// A 64-bit FNV-1a hash: each byte is mixed in first and multiplied after, with overflow wrapping
// as unsigned arithmetic does. Zero bytes of input give the start value, "cbf29ce484222325".
std::string ChunkHash(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  // Sixteen digits and the terminator; leading zeros are kept, so the result has a constant
  // length.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// High half first: the bytes 0A FF become "0AFF".
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Null gives an empty text, so a caller that must tell the two apart has to look at the kind.
wstr TextOf(const Value& v, ColType t) {
  switch (v.kind) {
    case Value::Kind::Null: return wstr();
    case Value::Kind::Int: return text::FromUtf8(std::to_string(v.i));
    case Value::Kind::Float: return text::FromUtf8(text::FormatA("%.15g", v.d));
    case Value::Kind::Text: return v.text;
    case Value::Kind::Bytes: return text::FromUtf8(Hex(v.bytes.data(), v.bytes.size()));
    case Value::Kind::Timestamp: {
      const auto& ts = v.ts;
      // The fraction counts nanoseconds and is cut to milliseconds, not rounded: 123999999 prints
      // as .123.
      return text::FromUtf8(text::FormatA("%04d-%02u-%02u %02u:%02u:%02u.%03u", ts.year, ts.month, ts.day, ts.hour,
                                          ts.minute, ts.second, ts.fraction / 1000000u));
    }
  }
  (void)t;
  return wstr();
}

bool ConvertValue(const Value& v, ColType t, SQLSMALLINT ctype, CValue& out, Diag& err) {
  // Clears what an earlier conversion left, above all a fractionTruncated flag that PutInteger
  // sets but does not reset.
  out = CValue{};
  if (ctype == SQL_C_DEFAULT) ctype = DefaultCTypeOf(t);
  switch (ctype) {
    case SQL_C_WCHAR:
      PutText(out, TextOf(v, t), true);
      return true;
    case SQL_C_CHAR:
      PutText(out, TextOf(v, t), false);
      return true;
    case SQL_C_BINARY: {
      out.unit = 0;
      switch (v.kind) {
        case Value::Kind::Bytes: out.bytes = v.bytes; break;
        case Value::Kind::Text:
          // GUID text becomes the memory image of SQLGUID. Its first three fields are stored
          // little-endian, so text that begins 00112233 gives the bytes 33 22 11 00.
          if (t == ColType::Guid) {
            SQLGUID g{};
            if (!ParseGuid(v.text, g)) {
              err = MakeDiag("22018", kBadCharacterValue);
              return false;
            }
            out.bytes.resize(sizeof g);
            std::memcpy(out.bytes.data(), &g, sizeof g);
          } else if (t == ColType::VarChar) {
            std::string s = text::ToUtf8(v.text);
            out.bytes.assign(s.begin(), s.end());
          } else {
            // Other text types yield their two-byte units: "AB" becomes 41 00 42 00, where a
            // VarChar column gives 41 42.
            out.bytes.resize(v.text.size() * 2);
            std::memcpy(out.bytes.data(), v.text.data(), out.bytes.size());
          }
          break;
        case Value::Kind::Int: {
          // The column type sets the width, and the low bytes are taken: 300 in a SmallInt column
          // gives 2C 01. A type not named here gets one byte.
          size_t size = t == ColType::BigInt ? 8 : t == ColType::Int ? 4 : t == ColType::SmallInt ? 2 : 1;
          out.bytes.resize(size);
          std::memcpy(out.bytes.data(), &v.i, size);  // little-endian
          break;
        }
        case Value::Kind::Float:
          out.bytes.resize(sizeof v.d);
          std::memcpy(out.bytes.data(), &v.d, sizeof v.d);
          break;
        case Value::Kind::Timestamp:
          out.bytes.resize(sizeof v.ts);
          std::memcpy(out.bytes.data(), &v.ts, sizeof v.ts);
          break;
        case Value::Kind::Null: break;
      }
      out.unit = 0;
      return true;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: return PutInteger<int32_t>(v, out, err, INT32_MIN, INT32_MAX);
    case SQL_C_ULONG: return PutInteger<uint32_t>(v, out, err, 0, UINT32_MAX);
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return PutInteger<int16_t>(v, out, err, INT16_MIN, INT16_MAX);
    case SQL_C_USHORT: return PutInteger<uint16_t>(v, out, err, 0, UINT16_MAX);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return PutInteger<int8_t>(v, out, err, INT8_MIN, INT8_MAX);
    case SQL_C_UTINYINT: return PutInteger<uint8_t>(v, out, err, 0, UINT8_MAX);
    case SQL_C_SBIGINT: return PutInteger<int64_t>(v, out, err, INT64_MIN, INT64_MAX);
    case SQL_C_UBIGINT: return PutInteger<uint64_t>(v, out, err, 0, UINT64_MAX);
    // Accepts 0 and 1 after truncation: 0.5 gives 0 with the truncation flag, 2 gives 22003.
    case SQL_C_BIT: return PutInteger<uint8_t>(v, out, err, 0, 1);
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      double d = 0;
      bool isInt = false;
      int64_t i = 0;
      // NumberOf fills `d` for integers as well, so `isInt` and `i` need no look here.
      if (!NumberOf(v, d, isInt, i, err)) return false;
      if (ctype == SQL_C_FLOAT) {
        PutFixed(out, static_cast<float>(d));
      } else {
        PutFixed(out, d);
      }
      return true;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      if (v.kind == Value::Kind::Timestamp) {
        PutFixed(out, v.ts);
        return true;
      }
      if (v.kind == Value::Kind::Text) {
        Value parsed;
        if (ParseValue(ColType::DateTime, Trim(v.text), true, parsed)) {
          PutFixed(out, parsed.ts);
          return true;
        }
        err = MakeDiag("22018", kBadCharacterValue);
        return false;
      }
      err = MakeDiag("07006", "Restricted data type attribute violation");
      return false;
    }
    case SQL_C_GUID: {
      SQLGUID g{};
      if (v.kind == Value::Kind::Text && ParseGuid(v.text, g)) {
        PutFixed(out, g);
        return true;
      }
      if (v.kind == Value::Kind::Bytes && v.bytes.size() == sizeof g) {
        std::memcpy(&g, v.bytes.data(), sizeof g);
        PutFixed(out, g);
        return true;
      }
      // Text that does not parse is a bad value (22018). Other kinds, and byte strings of the
      // wrong length, count as a type mismatch (07006).
      err = MakeDiag(v.kind == Value::Kind::Text ? "22018" : "07006", "Cannot convert the value to a GUID");
      return false;
    }
    default:
      err = MakeDiag("HY003", "Invalid application buffer type");
      return false;
  }
}

// ODBC encodes a length announced in advance as -100 minus that length, so 10 bytes arrive as
// -110; hence the `<=`.
bool IsDataAtExec(const ParamBinding& b) {
  return b.indicator && (*b.indicator == SQL_DATA_AT_EXEC || *b.indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

void RenderParam(const ParamBinding& b, std::string& kind, wstr& value, bool& isNull) {
  kind = "other";
  value.clear();
  isNull = false;
  if (b.indicator && *b.indicator == SQL_NULL_DATA) {
    isNull = true;
    kind = "null";
    return;
  }
  // Must come before the test for a null pointer: with data sent later, `value` need not point to
  // data, and such a parameter would otherwise be shown as null.
  if (IsDataAtExec(b)) {
    kind = "dae";
    return;
  }
  if (!b.value) {
    kind = "null";
    isNull = true;
    return;
  }
  // Without an indicator, text is taken to end at a terminator. The numeric cases do not look at
  // `ind`.
  SQLLEN ind = b.indicator ? *b.indicator : SQL_NTS;
  constexpr size_t kScanCap = 1u << 22;  // bound of a terminator scan
  switch (b.ctype) {
    case SQL_C_WCHAR: {
      const char16_t* p = static_cast<const char16_t*>(b.value);
      size_t n = 0;
      if (ind == SQL_NTS) {
        // Lengths are in bytes and the scan counts two-byte units: a bufferLength of 10 allows
        // five. An indicator of 6 means three units, and other negative values leave the text
        // empty.
        size_t cap = b.bufferLength > 0 ? static_cast<size_t>(b.bufferLength) / 2 : kScanCap;
        while (n < cap && p[n] != 0) ++n;
      } else if (ind >= 0) {
        n = static_cast<size_t>(ind) / 2;
      }
      value.assign(p, n);
      kind = "text";
      return;
    }
    case SQL_C_CHAR: {
      const char* p = static_cast<const char*>(b.value);
      size_t n = 0;
      if (ind == SQL_NTS) {
        size_t cap = b.bufferLength > 0 ? static_cast<size_t>(b.bufferLength) : kScanCap;
        while (n < cap && p[n] != 0) ++n;
      } else if (ind >= 0) {
        n = static_cast<size_t>(ind);
      }
      value = text::FromUtf8(std::string_view(p, n));
      kind = "text";
      return;
    }
    case SQL_C_BINARY: {
      // Zero is an ordinary byte in binary data, so no terminator is sought; without a length from
      // the indicator the whole buffer is shown.
      size_t n = ind >= 0 ? static_cast<size_t>(ind) : (b.bufferLength > 0 ? static_cast<size_t>(b.bufferLength) : 0);
      value = text::FromUtf8("0x" + Hex(static_cast<const uint8_t*>(b.value), n));
      kind = "binary";
      return;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: value = text::FromUtf8(std::to_string(*static_cast<const int32_t*>(b.value))); kind = "int"; return;
    case SQL_C_ULONG: value = text::FromUtf8(std::to_string(*static_cast<const uint32_t*>(b.value))); kind = "int"; return;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: value = text::FromUtf8(std::to_string(*static_cast<const int16_t*>(b.value))); kind = "int"; return;
    case SQL_C_USHORT: value = text::FromUtf8(std::to_string(*static_cast<const uint16_t*>(b.value))); kind = "int"; return;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: value = text::FromUtf8(std::to_string(*static_cast<const int8_t*>(b.value))); kind = "int"; return;
    case SQL_C_UTINYINT:
    case SQL_C_BIT: value = text::FromUtf8(std::to_string(*static_cast<const uint8_t*>(b.value))); kind = "int"; return;
    case SQL_C_SBIGINT: value = text::FromUtf8(std::to_string(*static_cast<const int64_t*>(b.value))); kind = "int"; return;
    case SQL_C_UBIGINT: value = text::FromUtf8(std::to_string(*static_cast<const uint64_t*>(b.value))); kind = "int"; return;
    case SQL_C_DOUBLE: value = text::FromUtf8(text::FormatA("%.15g", *static_cast<const double*>(b.value))); kind = "float"; return;
    // Seven digits suit a float as fifteen suit a double; more would show rounding noise, such as
    // 0.100000001490116 for 0.1.
    case SQL_C_FLOAT: value = text::FromUtf8(text::FormatA("%.7g", *static_cast<const float*>(b.value))); kind = "float"; return;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      Value v;
      v.kind = Value::Kind::Timestamp;
      std::memcpy(&v.ts, b.value, sizeof v.ts);
      value = TextOf(v, ColType::DateTime);
      kind = "timestamp";
      return;
    }
    case SQL_C_GUID: {
      const SQLGUID* g = static_cast<const SQLGUID*>(b.value);
      value = text::FromUtf8(text::FormatA("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g->Data1),
                                           g->Data2, g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3],
                                           g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]));
      kind = "guid";
      return;
    }
    // An unlisted C type is no error: it stays "other" with an empty text and isNull false.
    default: return;
  }
}

}  // namespace odbcscript
