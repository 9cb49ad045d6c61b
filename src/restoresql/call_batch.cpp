/*
 * The statement text and the list of values behind its question marks grow together here: a method
 * that writes a marker also stores one value, and one that writes a number or NULL stores none.
 * Arguments pass through one helper, which writes the comma and the optional name ahead of the
 * value. Call restarts the comma state, so it has to come before the arguments of its procedure.
 * Run then hands the text over, binds the stored values and executes.
 */
#include "restoresql/call_batch.h"

#include <string>

#include "common/status.h"

namespace restoresql {

namespace {
wstr Number(int32_t value) {
  const std::string s = std::to_string(value);
  return wstr(s.begin(), s.end());
}
}  // namespace

void CallBatch::Declare(wview name, wview type, std::optional<int32_t> value) {
  DeclareHead(name, type);
  text_ += value ? Number(*value) : wstr(u"NULL");
  text_ += u" ";
}

void CallBatch::DeclareText(wview name, wview type, const wstr& value, bool nullWhenEmpty) {
  DeclareHead(name, type);
  // The NULL branch stores no value, so the marker that follows still gets the right number.
  if (nullWhenEmpty && value.empty()) {
    text_ += u"NULL";
  } else {
    text_ += u"?";
    values_.push_back(Value{false, value});
  }
  text_ += u" ";
}

void CallBatch::DeclareHead(wview name, wview type) {
  for (wview piece : {wview(u"declare "), name, wview(u" "), type, wview(u" set "), name, wview(u" = ")})
    text_ += piece;
}

void CallBatch::Call(wview procedure) {
  text_ += u"exec ";
  text_ += procedure;
  text_ += u" ";
  firstArgument_ = true;
}

void CallBatch::Argument(wview name) {
  if (!firstArgument_) text_ += u", ";
  firstArgument_ = false;
  if (!name.empty()) {
    text_ += name;
    text_ += u" = ";
  }
}

void CallBatch::Word(wview word, wview name) {
  Argument(name);
  text_ += word;
}

void CallBatch::Int(int32_t value, wview name) {
  Argument(name);
  text_ += Number(value);
}

void CallBatch::IntOrNull(std::optional<int32_t> value, wview name) {
  Argument(name);
  text_ += value ? Number(*value) : wstr(u"NULL");
}

void CallBatch::Text(const wstr& value, wview name) {
  Argument(name);
  text_ += u"?";
  values_.push_back(Value{false, value});
}

void CallBatch::TextOrNull(const wstr& value, wview name) {
  if (value.empty()) {
    Word(u"NULL", name);
  } else {
    Text(value, name);
  }
}

// Just the pointer is kept, so the caller's bytes must stay alive and unchanged until Run. A null
// pointer gives NULL even with a count above 0.
void CallBatch::Bytes(const void* bytes, size_t count, SQLSMALLINT cType, SQLSMALLINT sqlType, wview name) {
  if (count == 0 || !bytes) {
    Word(u"NULL", name);
    return;
  }
  Argument(name);
  text_ += u"?";
  Value v;
  v.bytes = true;
  v.data = bytes;
  v.count = count;
  v.cType = cType;
  v.sqlType = sqlType;
  values_.push_back(std::move(v));
}

// Binding stops at the first failure, before anything is executed.
int32_t CallBatch::Run(RestoreStatement& st, StatementText& sql) const {
  sql.Append(text_);
  if (!sql.ok()) return sql.status();
  if (!st.ok()) return st.status();
  SQLUSMALLINT number = 0;
  for (const Value& v : values_) {
    ++number;
    const int32_t s = v.bytes ? st.BindBytesAtExec(number, v.data, v.count, v.cType, v.sqlType, SQLULEN(v.count))
                              : st.BindText(number, v.text);
    if (s != status::kOk) return s;
  }
  return st.Execute(sql);
}

}  // namespace restoresql
