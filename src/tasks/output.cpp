/*
 * Turns results into single lines for an output sink and can save such lines as a UTF-16LE log.
 * The posting helpers compose a text, often around a numbered resource string, and all end in
 * PostOutputLine, which makes a null sink harmless for them. Read failures are reported per
 * storage path, first the new ranges and then the totals. The busy and cancel flags defined here
 * are shared by the whole program.
 */
#include "tasks/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/output_file.h"
#include "common/text.h"
#include "storage/output_guard.h"
#include "storage/reader.h"
#include "storage/records.h"

namespace delver {

std::atomic<int> g_busyFlag{0};
std::atomic<int> g_cancelFlag{0};

void PostOutputLine(OutputSink* window, std::string_view title, std::string_view text, uint8_t level) {
  if (window == nullptr) return;
  OutputLine line;
  line.level = level;
  line.title = std::string(title);
  line.text = std::string(text);
  window->Post(line);
}

void PostResourceArgLine(OutputSink* window, std::string_view title, std::string_view argument, uint8_t level) {
  PostOutputLine(window, title, ResourceString(10074) + ":" + std::string(argument), level);
}

// The value follows the argument after a comma with no space: argument "a" and value 5 end the
// text with " a,5".
void PostResourceArgValueLine(OutputSink* window, std::string_view title, std::string_view argument,
                              uint8_t level, int64_t value) {
  PostOutputLine(window, title,
                 ResourceString(10075) + " " + std::string(argument) + "," + std::to_string(value), level);
}

void PostResourcePairLine(OutputSink* window, std::string_view title, std::string_view first,
                          std::string_view second, uint8_t level) {
  PostOutputLine(window, title,
                 ResourceString(10076) + ": " + std::string(first) + " " + std::string(second), level);
}

void PostResourceLine(OutputSink* window, std::string_view title, uint8_t level) {
  PostOutputLine(window, title, ResourceString(10077), level);
}

void PostResourceLine10082(OutputSink* window, std::string_view title, uint8_t level) {
  PostOutputLine(window, title, ResourceString(10082), level);
}

// Results other than 0 and 1 post nothing.
void PostRaidResultLine(OutputSink* window, std::string_view title, int result, uint8_t level) {
  if (result == 0)
    PostOutputLine(window, title, ResourceString(10080), level);
  else if (result == 1)
    PostOutputLine(window, title, ResourceString(10081), level);
}

void PostReadFailures(OutputSink* window, const std::string& devicePath, const std::string& displayName,
                      int64_t entriesTouched) {
  std::vector<RangeSet::Range> fresh = TakeUnreportedReadFailures(devicePath);
  // Ranges said earlier (by detection) still get their totals when they cost entries.
  if (fresh.empty() && entriesTouched <= 0) return;
  constexpr const char* kTitle = "Read error";
  // The printed range includes its last byte, hence the minus one: start 512 with length 512 reads
  // "bytes 512-1023 (512 bytes)".
  for (const RangeSet::Range& r : fresh)
    PostOutputLine(window, kTitle,
                   displayName + ": bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
                       " (" + std::to_string(r.length) + " bytes) cannot be read; read as zeros",
                   kError);
  // The totals are asked for by path and not summed from the new ranges, so they also cover ranges
  // reported earlier.
  ReadFailureTotals totals = ReadFailuresOf(devicePath);
  std::string text = displayName + ": " + std::to_string(totals.ranges) + " unreadable range" +
                     (totals.ranges == 1 ? "" : "s") + ", " + std::to_string(totals.bytes) + " bytes";
  // A negative count leaves the entries clause out. Zero is still stated when there are new
  // ranges, as "0 entries have", while 1 gives "1 entry has".
  if (entriesTouched >= 0)
    text += "; " + std::to_string(entriesTouched) + " entr" + (entriesTouched == 1 ? "y has" : "ies have") +
            " metadata unreadable";
  PostOutputLine(window, kTitle, text, kError);
}

void PostDeviceReadFailures(OutputSink* window, const DiskInfo& disk, int64_t entriesTouched) {
  // One path can occur in several rows, and the set makes sure it is reported once. Missing
  // members are skipped before the insert. The entry count goes only with the device's own line,
  // so it is not repeated for each member.
  std::set<std::string> members;
  for (const auto& [index, row] : disk.raidRows)
    for (const auto& [key, m] : row.members)
      if (!m.missing && members.insert(m.path).second)
        PostReadFailures(window, m.path, m.path + " (member of " + disk.displayName + ")");
  PostReadFailures(window, disk.devicePath, disk.displayName, entriesTouched);
}

bool WriteLogFile(const std::string& path, const std::vector<std::vector<std::string>>& rows, bool replace,
                  std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (std::string why = OutputRefusal(path, {OutputKind::kFile, replace}); !why.empty()) return fail(why);
  // These two bytes are the byte-order mark in its encoded form, so they are put in directly and
  // only the lines go through the conversion.
  std::string bytes("\xFF\xFE", 2);
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < 3; ++c) {
      if (c > 0) line += "\t";
      if (c < row.size()) line += row[c];
    }
    line += "\r\n";
    bytes += Utf8ToUtf16Le(line);
  }
  OutputFile out;
  if (!out.Create(path)) return fail(PrintableName(path) + ": cannot be created: " + std::strerror(errno));
  // Commit comes only after a complete write, and replace is passed again because that is the step
  // which may take the place of an existing file.
  if (!out.Write(bytes.data(), bytes.size()) || !out.Commit(replace))
    return fail(PrintableName(path) + ": writing failed: " + std::strerror(errno));
  return true;
}

}  // namespace delver
