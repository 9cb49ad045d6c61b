// The property-tree layer: results turned into exceptions, setting a
// property's text, a property's first node; the engine's tree; and the farm
// resource's DLE properties filled through the plug-in's DLE object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/engine/funclist.h"
#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/property_tree.h"
#include "farm/resource_dle.h"
#include "platform/registry.h"
#include "support/plugin_dir.h"
#include "support/registry.h"

namespace {

// A result of the test's own that notes every call made of it.
class NotingResult final : public PropertyTreeResult {
 public:
  // The vector is borrowed and must outlive the result. Release below frees nothing and just notes
  // itself, so a result can sit on the test's stack and its calls can still be read after it was
  // released.
  NotingResult(int32_t code, std::string message, std::vector<std::string>* calls)
      : code_(code), message_(std::move(message)), calls_(calls) {}
  int32_t Code() override {
    calls_->push_back("Code");
    return code_;
  }
  // The pointer leads into message_, so it stays readable here even after Release. A translator
  // that read the message too late would therefore not crash in these tests; the order kept in
  // calls_ is what shows it.
  const char* Message() override {
    calls_->push_back("Message");
    return message_.c_str();
  }
  void Release() override { calls_->push_back("Release"); }

 private:
  int32_t code_;
  std::string message_;
  std::vector<std::string>* calls_;
};

// The dynamic type of what TranslatePropertyTreeResult throws, and its text.
struct Thrown {
  // Null means that nothing was thrown. A type_info lives as long as the program, so its address
  // may be kept after the exception is gone, whereas the text has to be copied into `what`.
  const std::type_info* type = nullptr;
  std::string what;
};
// Catching by reference to the base keeps the exception's dynamic type, which typeid then reads;
// catching by value would slice every case to std::exception. Anything not derived from
// std::exception passes through and fails the test.
Thrown Translate(PropertyTreeResult* r) {
  try {
    TranslatePropertyTreeResult(r);
  } catch (const std::exception& e) {
    return {&typeid(e), e.what()};
  }
  return {};
}

// Codes 1 to 8 each have their own meaning, while a code outside the list, such as 9 or -1, falls
// back to the type used for code 1. Standard exceptions without a message constructor come wrapped
// in std_exception_impl; runtime_error and out_of_range are thrown as they are.
TEST(PropertyTreeResults, EveryCodeBecomesItsException) {
  using property_tree_details::std_exception_impl;
  struct Case {
    int32_t code;
    const std::type_info* type;  // null: nothing thrown
  };
  const Case cases[] = {
      {0, nullptr},
      {1, &typeid(std_exception_impl<std::exception>)},
      {2, &typeid(std::runtime_error)},
      {3, &typeid(std_exception_impl<std::bad_alloc>)},
      {4, &typeid(std::out_of_range)},
      {5, &typeid(invalid_property_name)},
      {6, &typeid(duplicate_property_name)},
      {7, &typeid(modify_null_obj)},
      {8, &typeid(type_conversion_error)},
      {9, &typeid(std_exception_impl<std::exception>)},
      {-1, &typeid(std_exception_impl<std::exception>)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<std::string> calls;
    NotingResult r(c.code, "message " + std::to_string(c.code), &calls);
    Thrown t = Translate(&r);
    if (!c.type) {
      EXPECT_EQ(t.type, nullptr);
      // For code 0 the message isn't asked for, but the result must still be released.
      EXPECT_EQ(calls, (std::vector<std::string>{"Code", "Release"}));
      continue;
    }
    ASSERT_NE(t.type, nullptr);
    // The type_info objects are compared, not their addresses. The match is exact: a class merely
    // derived from the expected one would fail.
    EXPECT_EQ(*t.type, *c.type) << t.type->name();
    EXPECT_EQ(t.what, "message " + std::to_string(c.code));
    // Read in the interface's order, and released before the throw.
    EXPECT_EQ(calls, (std::vector<std::string>{"Code", "Message", "Release"}));
  }
  // No result is a success and releases nothing.
  EXPECT_EQ(Translate(nullptr).type, nullptr);
}

// Callers depend on the inheritance: code 3 must be catchable as plain std::bad_alloc and still
// give the result's own text through the virtual what(), not the library's standard wording.
TEST(PropertyTreeResults, ExceptionsAreCaughtAsTheirBasesAndCopyTheirMessage) {
  std::vector<std::string> calls;
  NotingResult no_memory(3, "out of room", &calls);
  try {
    TranslatePropertyTreeResult(&no_memory);
    FAIL() << "nothing thrown";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "out of room");
  }
  NotingResult duplicate(6, "twice", &calls);
  try {
    TranslatePropertyTreeResult(&duplicate);
    FAIL() << "nothing thrown";
  } catch (const duplicate_property_name& e) {
    duplicate_property_name copy = e;
    EXPECT_STREQ(copy.what(), "twice");
    EXPECT_NE(copy.what(), e.what());  // the copy holds its own text
  }
}

// Each test gets an empty tree of the engine's. A call on the tree may hand back a result that
// somebody must release: TranslatePropertyTreeResult does so for most calls here, and a test that
// looks at a result itself has to release it by hand. TearDown fails the test if any are still
// alive.
class EngineTree : public ::testing::Test {
 protected:
  void TearDown() override {
    pellcore::FreePropertyTree(tree_);
    EXPECT_EQ(pellcore::LivePropertyResults(), 0) << "a result was not released";
  }
  // Throws if the tree refuses the name, which ends the test. The caller gets a plain pointer and
  // doesn't free the property; the tree is all that TearDown frees.
  DleProperty* NewProperty(const char16_t* name) {
    DleProperty* p = nullptr;
    TranslatePropertyTreeResult(tree_->AddProperty(name, &p));
    return p;
  }
  std::string Dump() { return pellcore::DumpPropertyTree(tree_); }

  DlePropertyTree* tree_ = pellcore::NewPropertyTree();
};

// With no value yet, setting the text adds one, giving "one". After "two" is appended, setting it
// again replaces the value at the front and leaves the rest, giving "first", "two".
TEST_F(EngineTree, SetTextAddsToAnEmptyPropertyAndChangesTheFirstValueOtherwise) {
  DleProperty* p = NewProperty(u"Name");
  PropertySetText(p, u"one");
  EXPECT_EQ(Dump(), "Name = \"one\"\n");
  TranslatePropertyTreeResult(p->AddValue(u"two", nullptr));
  PropertySetText(p, u"first");
  EXPECT_EQ(Dump(), "Name = \"first\", \"two\"\n");
}

// The first node can be missing in two ways, told apart by exception: a property without values
// gives out_of_range, one whose first value is a text gives type_conversion_error. Setting a text
// over a node value fails with the same conversion error, so a node isn't silently replaced. A
// null property is reported as modify_null_obj.
TEST_F(EngineTree, FirstNodeOfAPropertyAndItsFailures) {
  DleProperty* nodes = NewProperty(u"Nodes");
  DlePropertyTree* made = nullptr;
  TranslatePropertyTreeResult(nodes->AddNodeValue(&made));
  EXPECT_EQ(PropertyFirstNode(nodes), made);

  EXPECT_THROW(PropertyFirstNode(NewProperty(u"Empty")), std::out_of_range);
  DleProperty* texts = NewProperty(u"Texts");
  PropertySetText(texts, u"t");
  EXPECT_THROW(PropertyFirstNode(texts), type_conversion_error);
  EXPECT_THROW(PropertySetText(nodes, u"x"), type_conversion_error);
  EXPECT_THROW(PropertySetText(nullptr, u"x"), modify_null_obj);
}

// Calls the tree directly, without the translation to exceptions, to pin the codes themselves.
// They are the ones translated above: 4 out of range, 5 invalid name, 6 duplicate name, 7 null
// object.
TEST_F(EngineTree, TheTreeAnswersItsOwnFailures) {
  DlePropertyTree* child = nullptr;
  TranslatePropertyTreeResult(tree_->AddChild(u"Child", &child));
  TranslatePropertyTreeResult(tree_->AddStringProperty(u"Text", u"v"));
  struct Case {
    const char* what;
    std::function<PropertyTreeResult*()> call;
    int32_t code;
  };
  // The lambdas capture these by reference, so both must stay in scope until the loop below has
  // made its calls.
  DlePropertyTree* out = nullptr;
  bool has = false;
  const Case cases[] = {
      {"a second child of one name (any case)", [&] { return tree_->AddChild(u"CHILD", nullptr); }, 6},
      {"a second property of one name", [&] { return tree_->AddStringProperty(u"text", u"w"); }, 6},
      {"an unknown child", [&] { return tree_->GetChild(u"Other", &out); }, 5},
      {"an empty name", [&] { return tree_->HasChild(u"", &has); }, 5},
      {"a null name", [&] { return tree_->AddProperty(nullptr, nullptr); }, 5},
      {"a null out argument", [&] { return tree_->HasProperty(u"Text", nullptr); }, 7},
      {"a switch state of 2", [&] { return child->Switch(2); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyTreeResult* r = c.call();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Code(), c.code);
    EXPECT_STRNE(r->Message(), "");
    // These results never reach TranslatePropertyTreeResult, so without this call TearDown would
    // count them as leaked.
    r->Release();
  }
  // Failures change nothing.
  EXPECT_EQ(Dump(), "Text = \"v\"\nChild/\n");
}

TEST_F(EngineTree, AnInjectedFailureIsAnsweredOnceAndChangesNothing) {
  // Arms one failure for the next AddChild: code 2 with its text, which the translation turns into
  // a runtime_error. The same call made again below must succeed, which shows that the failure was
  // used up and that the name "A" was not left taken.
  pellcore::FailNextPropertyCall(tree_, "AddChild", 2, "engine busy");
  try {
    TranslatePropertyTreeResult(tree_->AddChild(u"A", nullptr));
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "engine busy");
  }
  EXPECT_EQ(Dump(), "");
  TranslatePropertyTreeResult(tree_->AddChild(u"A", nullptr));
  EXPECT_EQ(Dump(), "A/\n");
}

// ---- the farm resource's properties, through the plug-in's DLE object ----------

class DleProperties : public ::testing::Test {
 protected:
  // The registry has to be in place before the plug-in is loaded and asked for its DLE object,
  // because filling the properties reads installation keys from it. An assertion that fails here
  // still leads to TearDown, which therefore copes with a null object_.
  void SetUp() override {
    quessel::SetProduct(1);
    ASSERT_TRUE(registry_.ok());
    // SharePoint is installed on this computer (WEB1).
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    RegCloseKey(k);
    ASSERT_TRUE(lib_.Load(dir_.plugin_path())) << lib_.error();
    uint32_t code = 0;
    int32_t result = 0;
    // The code filled in here is handed on to CreateDleObject, so the table has to be fetched
    // first.
    ASSERT_TRUE(lib_.GetTable(0, 0x8000, &table_, &code, &result));
    object_ = table_.CreateDleObject(code);
    ASSERT_NE(object_, nullptr);
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { log_.push_back(l.text); });
  }
  void TearDown() override {
    // The hook holds `this` and writes to log_, so it is taken off before the fixture's members go
    // away.
    nistrel::SetLogHook(nullptr);
    if (object_) object_->DeInitFileSys();
    pellcore::FreePropertyTree(tree_);
    EXPECT_EQ(pellcore::LivePropertyResults(), 0);
    quessel::SetProduct(-1);
  }

  // Makes a resource of one fixed farm: SQL server sql1\inst, configuration database WSS_Config.
  // `servers` is a list of NUL-terminated names ended by an empty one, so callers write u"web1\0"
  // and the literal's own terminator closes the list. The resource hangs from list_, and the tests
  // don't free it.
  GENERIC_DLE* Resource(uint32_t kind, const char16_t* servers, const char16_t* config_server = u"",
                        const char16_t* config_db = u"") {
    return SPS2_CreateResourceDle(list_.head(), nullptr, kind, 0, 1, u"Farm(WEB1)", nullptr, job_.cfg(),
                                  u"http://portal/", u"sql1\\inst", u"", u"WSS_Config", servers, config_server,
                                  config_db);
  }
  int32_t Fill(GENERIC_DLE* dle) { return object_->GetDleProperties(dle, tree_); }
  std::string Dump() { return pellcore::DumpPropertyTree(tree_); }

  testsupport::TempRegistry registry_{"dleprops", "WEB1"};
  testsupport::PluginDir dir_{testsupport::TraceLibrary::kNone};
  host::PluginLibrary lib_;
  _FUNC_LIST table_{};
  FsDleObject* object_ = nullptr;
  host::Job job_;
  // Built from job_'s configuration, so it must be declared after job_; members are destroyed in
  // reverse, which lets the list go first.
  host::DriveList list_{job_.cfg()};
  DlePropertyTree* tree_ = pellcore::NewPropertyTree();
  std::vector<std::string> log_;
};

// The server is given as "web1" and still counts as this computer, WEB1. The SQL server's name
// comes out in upper case, joined by a backslash to the database name, whose case is kept. The
// spelling of the child's name is part of what is checked.
TEST_F(DleProperties, ConfigurationDatabaseOnThisComputer) {
  EXPECT_EQ(Fill(Resource(kDleConfigDb, u"web1\0")), 0);
  EXPECT_EQ(Dump(),
            "SPS-SERVER-Extentions/ (switch 1)\n"
            "  SPS-SERVER-Version = \"V2\"\n"
            "  SPS-FARM-ConfigDbName = \"SQL1\\INST\\WSS_Config\"\n");
}

TEST_F(DleProperties, ConfigurationDatabaseOnARemoteMachineWithoutSharePoint) {
  // No store was made for FARAWAY, so its registry can't be reached. The fill still succeeds and
  // the version property is present but empty.
  EXPECT_EQ(Fill(Resource(kDleConfigDb, u"FARAWAY\0")), 0);
  EXPECT_NE(Dump().find("  SPS-SERVER-Version = \"\"\n"), std::string::npos) << Dump();
}

TEST_F(DleProperties, ARemoteMachineCountsOnlyWithItsEdition) {
  ASSERT_EQ(platform::registry::CreateMachineStore(u"WEB9"), 0u);
  HKEY machine = nullptr, portal = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"WEB9", HKEY_LOCAL_MACHINE, &machine), 0);
  ASSERT_EQ(RegCreateKeyExW(machine, u"Software\\Microsoft\\Sharepoint Portal Server", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &portal, nullptr),
            0);
  // A REG_DWORD is handed over as its four raw bytes, hence the cast and the size of 4 below.
  const uint32_t one = 1;
  RegSetValueExW(portal, u"SPSV2", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&one), 4);
  EXPECT_EQ(Fill(Resource(kDleConfigDb, u"WEB9\0")), 0);
  EXPECT_NE(Dump().find("  SPS-SERVER-Version = \"\"\n"), std::string::npos) << "installed, but no edition: " << Dump();
  RegSetValueExW(portal, u"SKU_TYPE", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&one), 4);
  // A new tree makes the second dump show the second fill alone. Nothing in the plug-in is reset
  // in between, so the new SKU_TYPE value must be read from the registry at fill time.
  pellcore::FreePropertyTree(tree_);
  tree_ = pellcore::NewPropertyTree();
  EXPECT_EQ(Fill(Resource(kDleConfigDb, u"WEB9\0")), 0);
  EXPECT_NE(Dump().find("  SPS-SERVER-Version = \"V2\"\n"), std::string::npos) << Dump();
  RegCloseKey(portal);
  RegCloseKey(machine);
}

TEST_F(DleProperties, OtherResourcesShowTheirConfigurationDatabaseOnly) {
  // The resource is on WEB1, yet no version line is expected: that property belongs to the
  // configuration database. The name shown comes from this resource's own two texts, not from the
  // farm's WSS_Config.
  GENERIC_DLE* content = Resource(kDleContentDb, u"WEB1\0", u"CFGSQL", u"Config");
  EXPECT_EQ(Fill(content), 0);
  EXPECT_EQ(Dump(), "SPS-SERVER-Extentions/ (switch 1)\n  SPS-FARM-ConfigDbName = \"CFGSQL\\Config\"\n");
  // Filled again, the value is replaced, not doubled.
  auto* priv = static_cast<FarmDlePrivate*>(content->private_record);
  // Edits the plug-in's private record in place, turning "Config" into "Konfig". The second fill
  // has to read the record again and reuse the child and property already there; adding them anew
  // would be refused as duplicates.
  priv->config_database[0] = u'K';
  EXPECT_EQ(Fill(content), 0);
  EXPECT_EQ(Dump(), "SPS-SERVER-Extentions/ (switch 1)\n  SPS-FARM-ConfigDbName = \"CFGSQL\\Konfig\"\n");
  // Without both texts nothing is added.
  EXPECT_EQ(Fill(Resource(kDleTeamDb, u"WEB1\0", u"CFGSQL", u"")), 0);
}

TEST_F(DleProperties, PlaceholdersAndReferencesGetNothing) {
  GENERIC_DLE* placeholder = Resource(kDleConfigDb, u"WEB1\0");
  // The flag is added with OR, so the resource still says it is a configuration database and would
  // otherwise be filled.
  placeholder->kind |= kDleKindPlaceholder;
  EXPECT_EQ(Fill(placeholder), 0);
  GENERIC_DLE* referring = Resource(kDleContentDb, u"WEB1\0", u"CFGSQL", u"Config");
  referring->reference = placeholder;
  EXPECT_EQ(Fill(referring), 0);
  // Not even the outer child may appear, so the check for placeholders and references must come
  // before the first change to the tree.
  EXPECT_EQ(Dump(), "");
  EXPECT_EQ(object_->GetDleProperties(nullptr, tree_), status::kBadParameter);
}

// Exceptions must not leave the plug-in: GetDleProperties turns them into a status and logs the
// tree's message. Code 3, thrown as a bad_alloc, is the one in this table with a status of its
// own; 2, 6 and 9 all end as kGeneralFailure.
TEST_F(DleProperties, ATreeFailureBecomesAStatus) {
  struct Case {
    const char* operation;
    int32_t code;
    int32_t status;
  };
  const Case cases[] = {
      {"AddChild", 6, status::kGeneralFailure},
      {"AddStringProperty", 3, status::kOutOfMemory},
      {"Switch", 2, status::kGeneralFailure},
      {"SetText", 9, status::kGeneralFailure},
  };
  GENERIC_DLE* config = Resource(kDleConfigDb, u"WEB1\0");
  GENERIC_DLE* content = Resource(kDleContentDb, u"WEB1\0", u"CFGSQL", u"Config");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // What the case before left in the tree would change which calls the next fill makes: with the
    // child already there, AddChild might not be called and the armed failure would stay unused.
    pellcore::FreePropertyTree(tree_);
    tree_ = pellcore::NewPropertyTree();
    log_.clear();
    GENERIC_DLE* dle = config;
    if (std::string(c.operation) == "SetText") {
      // A value's text is set only once the value exists.
      dle = content;
      ASSERT_EQ(Fill(dle), 0);
    }
    // Armed only after the preparing fill of the SetText case, so that the failure meets the
    // second fill, the one that replaces an existing text.
    pellcore::FailNextPropertyCall(tree_, c.operation, c.code, std::string("refused by ") + c.operation);
    EXPECT_EQ(Fill(dle), c.status);
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find(std::string("refused by ") + c.operation), std::string::npos) << log_.back();
  }
}

}  // namespace
