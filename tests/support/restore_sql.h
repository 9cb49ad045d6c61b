#pragma once
// Test support of the restore statements (src/restoresql): an open object
// as the item restore makes it, the seams of the UTC clock and of new GUIDs,
// and a fixture that reads the statements back from the scripted driver's
// record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/records.h"
#include "itemfs/restore_context.h"
#include "restoresql/seams.h"
#include "support/sql_fixture.h"
#include "support/sqlscript.h"

namespace testsupport {

// An open object as the item restore makes it: one zeroed block holding the
// file handle and the RestoreObjectContext, on a file-system handle whose job
// carries the restore settings.
struct OpenObject {
  OpenObject() {
    block = static_cast<uint8_t*>(std::calloc(1, itemfs::kObjectBlockBytes));
    cfg = static_cast<QD_CFG*>(std::calloc(1, sizeof(QD_CFG)));
    cfg->jobRecord = &job;
    fsys.cfg = cfg;
    file()->hand = &fsys;
    file()->objContext = itemfs::ContextOfBlock(block);
    ctx()->strings = &strings;
  }
  ~OpenObject() {
    std::free(cfg);
    std::free(block);
  }
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  _FILE_HAND_STRUCT* file() { return reinterpret_cast<_FILE_HAND_STRUCT*>(block); }
  itemfs::RestoreObjectContext* ctx() { return itemfs::ContextOf(file()); }
  // Clears the context and its owned texts, then names the object: its
  // site, web, list and document ids, and the folder and leaf it goes to.
  itemfs::RestoreObjectContext* Reset(wview site, wview web, wview list, wview doc, wview dir, wview leaf) {
    itemfs::RestoreObjectContext* c = ctx();
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    strings = itemfs::OpenObjStrings();
    c->strings = &strings;
    itemfs::SetText(c->siteId, site);
    itemfs::SetText(c->webId, web);
    itemfs::SetText(c->listId, list);
    itemfs::SetText(c->docId, doc);
    itemfs::SetText(c->parentPath, dir);
    itemfs::SetText(c->leafName, leaf);
    return c;
  }

  uint8_t* block = nullptr;
  QD_CFG* cfg = nullptr;
  QD_JOB_RECORD job{};
  FSYS_HAND_STRUCT fsys{};
  itemfs::OpenObjStrings strings;
};

// A UTC time, day of week and milliseconds 0.
inline SYSTEMTIME UtcTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = uint16_t(year);
  t.wMonth = uint16_t(month);
  t.wDay = uint16_t(day);
  t.wHour = uint16_t(hour);
  t.wMinute = uint16_t(minute);
  t.wSecond = uint16_t(second);
  return t;
}

// The restore statements' clock answers `now` while this lives.
class FrozenUtcClock {
 public:
  explicit FrozenUtcClock(const SYSTEMTIME& now) { restoresql::SetUtcClockForTests(now); }
  ~FrozenUtcClock() { restoresql::SetUtcClockForTests(std::nullopt); }
  FrozenUtcClock(const FrozenUtcClock&) = delete;
  FrozenUtcClock& operator=(const FrozenUtcClock&) = delete;
};

// New GUIDs count up from `first` while this lives (SequenceText(n) is the
// text of number n).
class GuidSequence {
 public:
  explicit GuidSequence(uint64_t first = 1) { restoresql::SetGuidSequenceForTests(first); }
  ~GuidSequence() { restoresql::SetGuidSequenceForTests(std::nullopt); }
  GuidSequence(const GuidSequence&) = delete;
  GuidSequence& operator=(const GuidSequence&) = delete;
  static wstr SequenceText(uint64_t n) { return guid::ToText(restoresql::SequenceGuid(n)); }
};

// A restore statement test over the scripted driver: the statements the
// client executed, read back from the driver's record.
class RestoreSqlTest : public ScriptedClientTest {
 protected:
  // A further script for the connected client (the driver reads a changed
  // script again), with the driver's record cleared and the version set.
  void Rescript(const SqlScript& script, SpsVersion v) {
    odbc.Use(script);
    odbc.ClearLog();
    SetVersion(v);
  }
  std::vector<LoggedStatement> Executed() const { return odbc.Statements(); }
  // The one statement executed; a test failure (and an empty record) when
  // there is not exactly one.
  LoggedStatement OnlyStatement() const {
    auto all = Executed();
    EXPECT_EQ(all.size(), 1u);
    return all.size() == 1 ? all[0] : LoggedStatement{};
  }
  // Parameter `number` of a statement; null (and a test failure) when it was
  // not bound.
  static const LoggedParam* ParamOf(const LoggedStatement& s, int number) {
    for (const auto& p : s.params) {
      if (p.number == number) return &p;
    }
    ADD_FAILURE() << "parameter " << number << " is not bound";
    return nullptr;
  }
  // The parameters' values in number order.
  static std::vector<wstr> ParamValues(const LoggedStatement& s) {
    std::vector<wstr> out;
    for (const auto& p : s.params) out.push_back(p.value);
    return out;
  }
  // Every parameter is input wide text (SQL_WCHAR, column size its length,
  // 1 when empty), and the statement text holds none of their values.
  static void ExpectTextParams(const LoggedStatement& s, const std::vector<wstr>& values) {
    ASSERT_EQ(s.params.size(), values.size()) << text::ToUtf8(s.text);
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const LoggedParam& p = s.params[i];
      EXPECT_EQ(p.number, int(i + 1));
      EXPECT_EQ(p.io, SQL_PARAM_INPUT);
      EXPECT_EQ(p.cType, SQL_C_WCHAR);
      EXPECT_EQ(p.sqlType, SQL_WCHAR);
      EXPECT_EQ(p.columnSize, values[i].empty() ? 1 : (long long)values[i].size());
      EXPECT_EQ(p.kind, "text");
      EXPECT_EQ(p.value, values[i]);
      if (values[i].size() >= 4) {
        EXPECT_EQ(s.text.find(values[i]), wstr::npos) << "a bound value in the text";
      }
    }
  }
  // The executed statements whose text holds `fragment`, in order.
  std::vector<LoggedStatement> Calls(const std::string& fragment) const {
    std::vector<LoggedStatement> out;
    for (const auto& s : Executed()) {
      if (text::ToUtf8(s.text).find(fragment) != std::string::npos) out.push_back(s);
    }
    return out;
  }
  bool Executed(const std::string& fragment) const {
    for (const auto& s : Executed()) {
      if (text::ToUtf8(s.text).find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace testsupport
