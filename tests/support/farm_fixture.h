#pragma once
// A farm for the helper stand-in (fenwarth) and the environment a helper is
// started in: a private folder of the farm's fixture files, the helper's
// request log, its scenario switches, and this machine's registry with the
// keys that say SharePoint is installed. The settings are process-wide
// environment variables, restored when the fixture is destroyed.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/wtext.h"

namespace testsupport {

class HelperFarm {
 public:
  explicit HelperFarm(const std::string& tag);
  ~HelperFarm();
  HelperFarm(const HelperFarm&) = delete;
  HelperFarm& operator=(const HelperFarm&) = delete;

  const std::string& Dir() const { return dir_; }

  // Fixture files (formats in standins/fenwarth/farm_files.h).
  void SetTopology(wview topology);
  void SetDatabaseInfo(uint32_t number1, uint32_t number2, const std::string& text1, const std::string& text2,
                       const std::vector<uint8_t>& bytes);
  void SetItems(const std::vector<std::string>& items);
  void SetItemData(const std::string& site, const std::vector<uint8_t>& data);
  void SetCounts(const std::string& site, uint32_t count1, uint32_t count2);
  // Scenario switches for helpers started from now on ("" for none).
  void SetScenario(const std::string& scenario);
  // Takes the SharePoint keys out of this machine's registry (or puts the
  // timer-service key back).
  void SetSharePointInstalled(bool installed);

  // The helper's log, line by line, and the request lines of one code.
  std::vector<std::string> LogLines() const;
  std::vector<std::string> Requests(int32_t code) const;

 private:
  void Write(const std::string& name, const std::string& content);
  void Append(const std::string& name, const std::string& line);

  std::string dir_;
  std::string registry_dir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::vector<std::string> item_data_lines_;
  std::vector<std::string> count_lines_;
};

// A small farm's topology: a configuration database, a server and a portal.
wstr SampleTopology();

}  // namespace testsupport
