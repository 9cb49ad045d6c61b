#pragma once
// A test fixture of the SQL client over the scripted driver: a client
// connected to the script of the test, its version flags set as the test
// asks, and the engine log's lines collected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "sqlclient/odbcclient.h"
#include "support/registry.h"
#include "support/sqlscript.h"

namespace testsupport {

enum class SpsVersion { k2003, k2007, k2010, k2013 };

class ScriptedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  void TearDown() override { nistrel::SetLogHook(nullptr); }

  // Installs the script, connects the client and clears the driver's log.
  void Start(const SqlScript& script, SpsVersion v = SpsVersion::k2010) {
    odbc.Use(script);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
    odbc.ClearLog();
    SetVersion(v);
  }
  void SetVersion(SpsVersion v) {
    client.isSps2003 = v == SpsVersion::k2003;
    client.isSps2010 = v == SpsVersion::k2010;
    client.isSps2013 = v == SpsVersion::k2013;
  }
  bool Logged(const std::string& fragment) const {
    for (const auto& l : lines) {
      if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  ScriptedOdbc odbc;  // declared first: the client disconnects before the driver's files go
  sqlclient::ODBCClient client;
  std::vector<std::string> lines;
};

// For operations that connect for themselves (Connect and what is built on
// it): a private registry and the engine's product query answering 0, so
// that the driver settings are read from the other product's key.
class ConnectingSqlTest : public ScriptedClientTest {
 protected:
  explicit ConnectingSqlTest(const std::string& tag) : registry(tag) {}
  void SetUp() override {
    ASSERT_TRUE(registry.ok());
    quessel::SetProduct(0);
    ScriptedClientTest::SetUp();
  }
  void TearDown() override {
    ScriptedClientTest::TearDown();
    quessel::SetProduct(-1);
  }
  // The text of every statement the driver saw, in order.
  std::vector<wstr> StatementTexts() const {
    std::vector<wstr> out;
    for (const auto& s : odbc.Statements()) out.push_back(s.text);
    return out;
  }

  TempRegistry registry;
};

}  // namespace testsupport
