#include "tasks/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_file.h"
#include "common/text.h"
#include "storage/output_guard.h"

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

void PostRaidResultLine(OutputSink* window, std::string_view title, int result, uint8_t level) {
  if (result == 0)
    PostOutputLine(window, title, ResourceString(10080), level);
  else if (result == 1)
    PostOutputLine(window, title, ResourceString(10081), level);
}

bool WriteLogFile(const std::string& path, const std::vector<std::vector<std::string>>& rows, bool replace,
                  std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (std::string why = OutputRefusal(path, {OutputKind::kFile, replace}); !why.empty()) return fail(why);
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
  if (!out.Write(bytes.data(), bytes.size()) || !out.Commit(replace))
    return fail(PrintableName(path) + ": writing failed: " + std::strerror(errno));
  return true;
}

}  // namespace delver
