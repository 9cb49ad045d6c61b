#pragma once
// Captures the engine log's lines (QD_Zprintf_2) while alive; the lines do
// not reach the log's output meanwhile.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(l.text);
    });
  }
  ~LogCapture() { nistrel::SetLogHook(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether a line reads exactly `line`.
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // How many lines hold `part`.
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
