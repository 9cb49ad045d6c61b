/*
 * Redirects the MORVADINE_EVENT_LOG variable to events.log in the given directory until
 * destruction, and condenses the tab-separated lines of that file. Entries opens the file anew at
 * each call, so it sees what has been written by then, and a file that is not there gives an empty
 * result.
 */
#include "support/eventlog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

EventLogFile::EventLogFile(const std::string& dir) : path_(dir + "/events.log") {
  if (const char* v = std::getenv("MORVADINE_EVENT_LOG")) {
    had_ = true;
    saved_ = v;
  }
  setenv("MORVADINE_EVENT_LOG", path_.c_str(), 1);
}

EventLogFile::~EventLogFile() {
  if (had_)
    setenv("MORVADINE_EVENT_LOG", saved_.c_str(), 1);
  else
    unsetenv("MORVADINE_EVENT_LOG");
}

std::vector<std::string> EventLogFile::Entries(const std::string& source) const {
  // time, source, type, category, id (decimal), data, texts...
  std::vector<std::string> out;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    if (fields.size() < 6 || fields[1] != source) continue;
    char id[16];
    // The decimal id becomes upper-case hex without padding: "4097" in the file comes out as
    // "1001".
    std::snprintf(id, sizeof id, "%lX", std::strtoul(fields[4].c_str(), nullptr, 10));
    std::string e = std::string(id) + " " + fields[2];
    for (size_t k = 6; k < fields.size(); ++k) e += " " + fields[k];
    out.push_back(e);
  }
  return out;
}

}  // namespace testsupport
