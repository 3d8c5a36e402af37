// Output lines and progress: how the engine reports to whoever shows it.
//
// Workers never print. They hand an OutputLine to an OutputSink and progress values to a
// ProgressSink; the desktop program shows them in its output pane and progress dialog, the
// terminal program prints lines and draws a progress bar.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/cancel.h"

namespace delver {

enum OutputLevel : uint8_t { kInfo = 0, kHighlight = 1, kWarning = 2, kError = 3 };

struct OutputLine {
  uint8_t level = 0;
  std::string title;
  std::string text;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Synchronous: returns once the line has been taken; the line may live on the caller's stack.
  virtual void Post(const OutputLine& line) = 0;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void ProgressRange(uint32_t total) = 0;
  virtual void ProgressStep(uint32_t position) = 0;
  // Work measured in bytes (recovery, copies). A sink that shows a bar alone gets it as a
  // range and steps, scaled to 32 bits; a new total starts a new range.
  virtual void ProgressBytes(uint64_t done, uint64_t total) {
    int shift = 0;
    while ((total >> shift) > UINT32_MAX) ++shift;
    if (total != bytesTotal_) {
      bytesTotal_ = total;
      ProgressRange(static_cast<uint32_t>(total >> shift));
    }
    ProgressStep(static_cast<uint32_t>(std::min(done, total) >> shift));
  }
  // Work counted in items beside its bytes (the files of a recovery): how many of how many
  // are done, and the one at hand. A sink that does not show them ignores them.
  virtual void ProgressItems(uint64_t done, uint64_t total, const std::string& current) {
    (void)done, (void)total, (void)current;
  }
  // The partition scan's report to its scan map. Kind 1: value is the number of cells; kind
  // 0: value is the device byte offset of the block of pieces just reached (one cell each).
  // A sink without a scan map shows it as plain progress: cells as the range, one step each.
  virtual void ScanProgress(uint64_t value, uint8_t kind) {
    if (kind == 1) {
      scanCells_ = 0;
      ProgressRange(static_cast<uint32_t>(value > UINT32_MAX ? UINT32_MAX : value));
    } else {
      ProgressStep(++scanCells_);
    }
  }

 private:
  uint32_t scanCells_ = 0;
  uint64_t bytesTotal_ = UINT64_MAX;
};

// Keeps every line; used by tests and by callers that show lines after the work.
class CollectingSink : public OutputSink {
 public:
  void Post(const OutputLine& line) override { lines.push_back(line); }
  std::vector<OutputLine> lines;
};

// Sends one line; a null sink makes the send a no-op.
void PostOutputLine(OutputSink* window, std::string_view title, std::string_view text, uint8_t level);

// Lines whose text comes from the numbered string table:
// "%s:%s" of string 10074 and the argument.
void PostResourceArgLine(OutputSink* window, std::string_view title, std::string_view argument, uint8_t level);
// "%s %s,%I64d" of string 10075, the argument and the value.
void PostResourceArgValueLine(OutputSink* window, std::string_view title, std::string_view argument,
                              uint8_t level, int64_t value);
// "%s: %s %s" of string 10076 and the two arguments.
void PostResourcePairLine(OutputSink* window, std::string_view title, std::string_view first,
                          std::string_view second, uint8_t level);
// String 10077 alone.
void PostResourceLine(OutputSink* window, std::string_view title, uint8_t level);
// String 10082 alone.
void PostResourceLine10082(OutputSink* window, std::string_view title, uint8_t level);
// String 10080 for result 0, 10081 for result 1, nothing otherwise.
void PostRaidResultLine(OutputSink* window, std::string_view title, int result, uint8_t level);

// The numbered strings of the current language; English until a language pack replaces them.
// Unknown numbers give an empty text.
std::string ResourceString(uint32_t id);
// Replaces or adds strings (a language pack loads over the English table).
void SetResourceString(uint32_t id, std::string text);

}  // namespace delver
