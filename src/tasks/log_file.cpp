/*
 * Builds the whole log in memory, then writes it through an OutputFile and commits it, so the path
 * is checked before anything is created.
 */
#include "tasks/log_file.h"

#include <cerrno>
#include <cstring>

#include "common/output_file.h"
#include "common/text.h"
#include "storage/output_guard.h"

namespace delver {

Status WriteLogFile(const std::string& path, const std::vector<std::vector<std::string>>& rows, bool replace) {
  if (Status why = OutputRefusal(path, {OutputKind::kFile, replace}); !why.ok()) return why;
  std::string bytes("\xFF\xFE", 2);
  for (const auto& row : rows) {
    std::string line;
    // A row always gives three columns: a short one is padded with empty fields, as "a", "b" gives
    // a, tab, b, tab, and further fields are dropped.
    for (size_t c = 0; c < 3; ++c) {
      if (c > 0) line += "\t";
      if (c < row.size()) line += row[c];
    }
    line += "\r\n";
    bytes += Utf8ToUtf16Le(line);
  }
  OutputFile out;
  if (!out.Create(path)) return {StatusCode::kCannotOpen, PrintableName(path) + ": cannot be created: " + std::strerror(errno)};
  if (!out.Write(bytes.data(), bytes.size()) || !out.Commit(replace))
    return {StatusCode::kWriteFailed, PrintableName(path) + ": writing failed: " + std::strerror(errno)};
  return Status::Ok();
}

}  // namespace delver
