/*
 * Builds a temporary directory of fixture text files and points the process environment at it, so
 * that helpers started afterwards inherit the settings. The constructor saves the old variables
 * before it changes them, and the destructor puts them back and removes the directory. The setters
 * write their files through Write, which replaces the whole file; those that accumulate entries
 * keep the lines in a member and write them all out again. LogLines reads the request log back,
 * and Requests and RequestCodes filter what it returns.
 */
#include "support/farm_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "support/paths.h"

namespace testsupport {

namespace {

constexpr const char* kEnvNames[] = {"MORVADINE_FENWARTH_FARM", "MORVADINE_FENWARTH_LOG",
                                     "MORVADINE_FENWARTH_SCENARIO", "MORVADINE_FENWARTH_TRANSFER",
                                     "MORVADINE_REGISTRY_DIR"};
constexpr wchar kTimerKey[] = u"System\\CurrentControlSet\\Services\\sptimer";

// Two upper-case digits for each byte, high half first: {0x0A, 0xFF} gives "0AFF", and no bytes
// give an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

HelperFarm::HelperFarm(const std::string& tag) {
  for (const char* name : kEnvNames) {
    const char* v = std::getenv(name);
    // "\x01" marks a variable that was not set, so that the destructor can tell it from one set to
    // an empty string and unset it again.
    saved_env_.emplace_back(name, v ? std::string(v) : std::string("\x01"));
  }
  dir_ = MakeTempDir(tag);
  registry_dir_ = dir_ + "/registry";
  std::filesystem::create_directories(registry_dir_);
  setenv("MORVADINE_FENWARTH_FARM", dir_.c_str(), 1);
  setenv("MORVADINE_FENWARTH_LOG", (dir_ + "/requests.log").c_str(), 1);
  setenv("MORVADINE_FENWARTH_SCENARIO", "", 1);
  setenv("MORVADINE_FENWARTH_TRANSFER", "", 1);
  setenv("MORVADINE_REGISTRY_DIR", registry_dir_.c_str(), 1);
  // Comes after MORVADINE_REGISTRY_DIR is set, since it writes the timer key to the registry.
  SetSharePointInstalled(true);
}

HelperFarm::~HelperFarm() {
  for (const auto& [name, value] : saved_env_) {
    if (value == "\x01")
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
  // With the error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HelperFarm::Write(const std::string& name, const std::string& content) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << content;
}

void HelperFarm::SetTopology(wview topology) { Write("topology.txt", text::ToUtf8(topology)); }

void HelperFarm::SetDatabaseInfo(uint32_t number1, uint32_t number2, const std::string& text1,
                                 const std::string& text2, const std::vector<uint8_t>& bytes) {
  Write("database.txt", "number1=" + std::to_string(number1) + "\nnumber2=" + std::to_string(number2) +
                            "\ntext1=" + text1 + "\ntext2=" + text2 + "\nbytes=" + Hex(bytes) + "\n");
}

void HelperFarm::SetItems(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += i + "\n";
  Write("items.txt", s);
}

void HelperFarm::SetItemData(const std::string& site, const std::vector<uint8_t>& data) {
  // The number is the count of lines so far, taken before the new one is added: the first call
  // writes item0.bin, the second item1.bin. A second call for the same site adds another line and
  // keeps the first.
  std::string file = "item" + std::to_string(item_data_lines_.size()) + ".bin";
  Write(file, std::string(data.begin(), data.end()));
  item_data_lines_.push_back(site + "\t" + file);
  std::string s;
  for (const std::string& l : item_data_lines_) s += l + "\n";
  Write("itemdata.txt", s);
}

void HelperFarm::SetCounts(const std::string& site, uint32_t count1, uint32_t count2) {
  count_lines_.push_back(site + "\t" + std::to_string(count1) + "\t" + std::to_string(count2));
  std::string s;
  for (const std::string& l : count_lines_) s += l + "\n";
  Write("counts.txt", s);
}

void HelperFarm::SetIndexData(const std::string& object1, const std::string& object2,
                              const std::vector<uint8_t>& data) {
  // Lines from SetIndexPattern count here too, so data, pattern, data gives index0.bin and
  // index2.bin.
  std::string file = "index" + std::to_string(index_lines_.size()) + ".bin";
  Write(file, std::string(data.begin(), data.end()));
  index_lines_.push_back(object1 + "\t" + object2 + "\t" + file);
  std::string s;
  for (const std::string& l : index_lines_) s += l + "\n";
  Write("indexdata.txt", s);
}

void HelperFarm::SetIndexPattern(const std::string& object1, const std::string& object2, uint64_t size) {
  // Puts "pattern:" and the size in the place of the file name, so no data file is written however
  // large the size is.
  index_lines_.push_back(object1 + "\t" + object2 + "\tpattern:" + std::to_string(size));
  std::string s;
  for (const std::string& l : index_lines_) s += l + "\n";
  Write("indexdata.txt", s);
}

void HelperFarm::SetScenario(const std::string& scenario) {
  setenv("MORVADINE_FENWARTH_SCENARIO", scenario.c_str(), 1);
}

void HelperFarm::SetTransferSwitches(const std::string& switches) {
  setenv("MORVADINE_FENWARTH_TRANSFER", switches.c_str(), 1);
}

void HelperFarm::SetSharePointInstalled(bool installed) {
  if (installed) {
    HKEY k = nullptr;
    // Opens the key if it exists already, so repeated calls do no harm; the handle is valid, and
    // closed, only on success.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTimerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &k, nullptr) == 0)
      RegCloseKey(k);
  } else {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTimerKey);
  }
}

void HelperFarm::AddServer(const wchar* name, bool installed) {
  // The machine's store is created before the connection to it is opened; if connecting fails, the
  // timer key is left as it is.
  platform::registry::CreateMachineStore(name);
  HKEY machine = nullptr;
  if (RegConnectRegistryW(name, HKEY_LOCAL_MACHINE, &machine) != 0) return;
  if (installed) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(machine, kTimerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) == 0)
      RegCloseKey(k);
  } else {
    RegDeleteTreeW(machine, kTimerKey);
  }
  RegCloseKey(machine);
}

std::vector<std::string> HelperFarm::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ + "/requests.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> HelperFarm::Requests(int32_t code) const {
  const std::string prefix = "request code=" + std::to_string(code);
  std::vector<std::string> out;
  for (const std::string& l : LogLines()) {
    // The code must be followed by a space or the end of the line, or else asking for code 1 would
    // also return the lines of code 12.
    if (l.compare(0, prefix.size(), prefix) == 0 && (l.size() == prefix.size() || l[prefix.size()] == ' '))
      out.push_back(l);
  }
  return out;
}

// Codes in log order, repeats included. The number ends at the first character that is not a
// digit, so "request code=12 x" gives 12.
std::vector<int32_t> HelperFarm::RequestCodes() const {
  static const std::string kPrefix = "request code=";
  std::vector<int32_t> codes;
  for (const std::string& l : LogLines())
    if (l.compare(0, kPrefix.size(), kPrefix) == 0) codes.push_back(std::atoi(l.c_str() + kPrefix.size()));
  return codes;
}

// Each record begins with its TYPE field, and each field ends with a tab, the last one too; the
// records follow one another without line breaks.
wstr SampleTopology() {
  return u"TYPE=00000005\tSERV=SQL1\\SHAREPOINT\tDBN=SharePoint_Config\t"
         u"TYPE=00000000\tSERV=WEB1\t"
         u"TYPE=00000002\tSERV=SQL1\\SHAREPOINT\tV_SER=http://web1\tSITE=http://web1/\tDBN=Portal_SITE\t"
         u"DBID={6A1C1F4E-0D55-4C3B-9C0E-7F9E1C1D2A3B}\t";
}

}  // namespace testsupport
