#pragma once
// Captures the engine log's lines (QD_Zprintf_2) while alive; the lines do
// not reach the log's output meanwhile.
#include <algorithm>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(l);
    });
  }
  ~LogCapture() { nistrel::SetLogHook(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether a line reads exactly `line`.
  bool Has(const std::string& line) {
    return Any([&](const std::string& l) { return l == line; });
  }
  // Whether a line starts with `prefix`.
  bool HasPrefix(const std::string& prefix) {
    return Any([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Whether a line holds `part`.
  bool Contains(const std::string& part) { return Count(part) > 0; }
  // How many lines hold `part`.
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const nistrel::LogLine& l) {
      return l.text.find(part) != std::string::npos;
    }));
  }
  // How many lines were captured.
  size_t Size() {
    std::lock_guard<std::mutex> g(m_);
    return lines_.size();
  }
  // The texts captured so far; the capture starts over.
  std::vector<std::string> Take() {
    std::vector<std::string> texts;
    for (nistrel::LogLine& l : TakeLines()) texts.push_back(std::move(l.text));
    return texts;
  }
  // The whole lines (source, class, text) captured so far; the capture starts over.
  std::vector<nistrel::LogLine> TakeLines() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(lines_, {});
  }

 private:
  template <class Pred>
  bool Any(Pred pred) {
    std::lock_guard<std::mutex> g(m_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const nistrel::LogLine& l) { return pred(l.text); });
  }

  std::mutex m_;
  std::vector<nistrel::LogLine> lines_;
};

}  // namespace testsupport
