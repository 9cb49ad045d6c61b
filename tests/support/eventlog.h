#pragma once
// The event log of one test: MORVADINE_EVENT_LOG points at a file of its own
// while the object lives (the setting before is restored), and the entries
// read back in a short form.
#include <string>
#include <vector>

namespace testsupport {

class EventLogFile {
 public:
  explicit EventLogFile(const std::string& dir);
  ~EventLogFile();
  EventLogFile(const EventLogFile&) = delete;
  EventLogFile& operator=(const EventLogFile&) = delete;

  // Each entry as "<id in hex> <type> <texts...>", space-separated; only the
  // entries of `source`.
  std::vector<std::string> Entries(const std::string& source) const;

 private:
  std::string path_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace testsupport
