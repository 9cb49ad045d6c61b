#pragma once
// An item-restore handle over a scripted live content database, attached
// through the engine host and the farm attach: the entry (its web path
// naming the content database), the site of the configuration database,
// the demo farm's answers for the rest of the attach, the log lines, and the
// current path set as the engine sets it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "support/paths.h"
#include "support/registry.h"
#include "support/sqlscript.h"

namespace testsupport {

constexpr char kLiveSiteId[] = "{5A000000-0000-4000-8000-000000000001}";
constexpr char kLiveDatabaseId[] = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";

// The configuration database's one site of the content database, at
// /sites/a. On SharePoint 2003 a site is known by its application id.
inline void AddLiveSite(SqlScript& s, const char* applicationId = "{00000001-4150-4000-8000-4D4F52564150}") {
  for (const char* q : {"proc_getSites", "from siteMap where DatabaseId = ?"}) {
    s.Statement()
        .Match(q)
        .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar",
                 "HostHeaderIsSiteName:bit"})
        .Row({applicationId, kLiveSiteId, "/sites/a", kLiveDatabaseId, 0});
  }
  s.Statement().Match("exec proc_SecGetPrincipalByLogin ?, ?").Result({"tp_ID:int"}).Row({7});
}

// The target's answers about a document it does not hold yet: no row for
// its folder's size, a list that keeps versions, no versions of it, and the
// numbers of the row the restore adds.
inline void AddNewDocumentAnswers(SqlScript& s) {
  s.Statement().Match("ISNULL(DoclibRowId,-1)").Result({"Size0:int"});
  s.Statement().Match("convert(nvarchar(32), tp_Flags)").Result({"f:nvarchar"}).Row({"128"});
  s.Statement().Match("select 'V'").Result({"k:nvarchar", "ui:int", "lvl:int", "ver:int", "id:nvarchar"});
  s.Statement().Match("select top 1 ETagVersion").Result(
      {"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:uniqueidentifier", "NextBSN:int"})
      .Row({4, 2, 7, u"7A1B2C3D-0000-4000-8000-0000000000DD", 3});
}

// The demo farm's SQL answers (its configuration and content database).
inline std::string DemoFarmAnswers() {
  std::ifstream in(std::string(MORVADINE_SOURCE_DIR) + "/demo/catalog.sql");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LiveV2bTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    quessel::SetProduct(0);
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines_.push_back(l.text); });
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    job_.SetLogonAccount(u"DOM\\restore");
    job_.SetSessionOwner(u"job-9");
  }
  void TearDown() override {
    h_.Detach();
    pellcore::UnregisterFileSystem(kFarmFsCode);
    nistrel::SetLogHook(nullptr);
    quessel::SetProduct(-1);
  }

  // An item-restore entry of content database `database`; its web path is
  // `site` ("SERVER\database" for a 'G' entry, the database itself for '0').
  void Attach(const wchar* site, const wchar* database, char osId, uint32_t flags = 0) {
    wstr list = u"WEB1";
    list.push_back(0);
    GENERIC_DLE* d = SPS2_CreateResourceDle(drives_.head(), nullptr, kDleItemRestoreTarget, 0, 0, nullptr, nullptr,
                                            job_.cfg(), site, u"SQL1\\SHAREPOINT", u"http://portal", database,
                                            list.c_str(), u"SQL1\\SHAREPOINT", u"SharePoint_Config");
    d->os_id = osId;
    d->os_version = osId == '0' ? '0' : '3';
    host::AttachOptions o;
    o.flags = flags;
    ASSERT_EQ(h_.Attach(d, job_, o), 0);
  }
  // The current path, set as changing to a directory block sets it.
  void ChangeTo(const std::string& path) {
    const wstr p = text::FromUtf8(path);
    ASSERT_EQ(FS_SavePath(h_.get(), p.c_str(), static_cast<uint16_t>((p.size() + 1) * 2), 0), 0);
  }
  bool Logged(const std::string& fragment) const {
    for (const std::string& l : lines_)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }

  TempRegistry registry_{"livev2b", "testhost"};
  ScriptedOdbc odbc_;
  std::vector<std::string> lines_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  host::Handle h_;
};

}  // namespace testsupport
