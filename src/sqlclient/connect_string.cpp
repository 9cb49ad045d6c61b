/*
 * Builds connection strings one attribute at a time and copies a finished one without its
 * password. Writing and removal share the brace rule, so a semicolon inside a braced value does
 * not end an attribute.
 */
#include "sqlclient/connect_string.h"

namespace sqlclient {

namespace {

bool NeedsBraces(wview v) {
  if (v.empty()) return false;
  if (v.front() == u' ' || v.back() == u' ') return true;
  return v.find_first_of(u";{}=") != wview::npos;
}

void AppendBraced(wstr& out, wview v) {
  out += u'{';
  for (wchar c : v) {
    // The value a}b is written as {a}}b}.
    out += c;
    if (c == u'}') out += u'}';
  }
  out += u'}';
}

wview Trim(wview v) {
  while (!v.empty() && v.front() == u' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == u' ') v.remove_suffix(1);
  return v;
}

bool IsPasswordKey(wview key) {
  key = Trim(key);
  return text::EqualsI(key, u"PWD") || text::EqualsI(key, u"Password");
}

}  // namespace

void AppendConnectionAttribute(wstr& out, wview key, wview value) {
  out.append(key);
  out += u'=';
  if (NeedsBraces(value)) {
    AppendBraced(out, value);
  } else {
    out.append(value);
  }
  out += u';';
}

void AppendDriverAttribute(wstr& out, wview driver) {
  out += u"DRIVER=";
  AppendBraced(out, driver);
  out += u';';
}

wstr WithoutPassword(wview s) {
  wstr out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    const size_t eq = s.find(u'=', i);
    const size_t semi = s.find(u';', i);
    size_t end;
    bool keep = true;
    // In "abc;PWD=x;" the first semicolon comes before the first equals sign, so "abc;" is copied
    // as it is and PWD is judged in the next round.
    if (eq == wview::npos || (semi != wview::npos && semi < eq)) {
      end = semi == wview::npos ? s.size() : semi + 1;  // a word without a value
    } else {
      keep = !IsPasswordKey(s.substr(i, eq - i));
      size_t j = eq + 1;
      while (j < s.size() && s[j] == u' ') ++j;
      if (j < s.size() && s[j] == u'{') {
        // A braced value ends at a single closing brace; "}}" is one brace.
        for (++j; j < s.size(); ++j) {
          // In "PWD={a}};b};UID=u;" the doubled brace is stepped over, the brace after b closes
          // the value, and "UID=u;" is what remains. An unclosed brace takes the rest of the
          // string.
          if (s[j] != u'}') continue;
          if (j + 1 < s.size() && s[j + 1] == u'}') {
            ++j;
            continue;
          }
          ++j;
          break;
        }
      }
      size_t next = s.find(u';', j);
      end = next == wview::npos ? s.size() : next + 1;
    }
    if (keep) out.append(s.substr(start, end - start));
    i = end;
  }
  return out;
}

}  // namespace sqlclient
