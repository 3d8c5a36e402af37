// An output sink for the window's tests: lines arrive from worker threads; a hook, when set,
// runs there before Post returns.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "report/output.h"

namespace delver::test {

class LockedSink : public OutputSink {
 public:
  void Post(const OutputLine& line) override {
    std::function<void(const OutputLine&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(line);
      hook = hook_;
    }
    if (hook) hook(line);
  }
  std::vector<OutputLine> Lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    lines_.clear();
  }
  void SetHook(std::function<void(const OutputLine&)> hook) {
    std::lock_guard<std::mutex> lock(m_);
    hook_ = std::move(hook);
  }
  bool Has(const std::string& text, uint8_t level) {
    for (const OutputLine& l : Lines())
      if (l.text == text && l.level == level) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::vector<OutputLine> lines_;
  std::function<void(const OutputLine&)> hook_;
};

}  // namespace delver::test
