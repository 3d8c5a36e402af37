/*
 * Converts RAID editor settings to and from the DVL text form and moves that text to and from
 * disk. Saving builds the whole text in memory, converts it to UTF-16LE and hands it to an output
 * file that is committed last. Loading goes the other way: the file is read whole under a size
 * cap, then parsed, header first and grid rows after. The rows depend on the header, because the
 * column count read there sets the width of each row. The parser works on bytes alone, so it needs
 * no file.
 */
#include "persist/dvl_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/output_file.h"
#include "common/text.h"
#include "storage/output_guard.h"

namespace delver {

namespace {

// Layout files are a few kilobytes; a bigger file is not one.
constexpr uint64_t kMaxDvlBytes = uint64_t(16) << 20;

// A header number as the editor reads it: optional sign and digits, nothing else.
bool ParseHeaderInt(const std::string& text, long long& value) {
  // A sign is skipped only when present; empty text and a lone sign both leave no digits and are
  // refused below.
  size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Ten digits at most keep v below 10^10, so the sum below cannot overflow a long long.
  if (i == text.size() || text.size() - i > 10) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -v : v;
  return true;
}

}  // namespace

std::string DvlText(const RaidSettings& s) {
  std::string text = std::to_string(s.columns) + "\t" + std::to_string(s.level) + "\t" + std::to_string(s.layout) +
                     "\t" + std::to_string(s.blockIndex) + "\t" + s.startText + "\t" + s.delayText + "\t;";
  // A row of "a" and "b" becomes "a\tb\t;". Empty cells still write their TAB, so they survive a
  // reload, while a row with no cells writes a bare ";", which the parser skips.
  for (const auto& row : s.grid) {
    for (const auto& cell : row) text += cell + "\t";
    text += ";";
  }
  return Utf8ToUtf16Le(text);
}

Status SaveDvl(const std::string& path, const RaidSettings& settings, bool replace) {
  // Asked before Create, so a refused path is never touched.
  if (Status why = OutputRefusal(path, {OutputKind::kFile, replace}); !why.ok()) return why;
  const std::string bytes = DvlText(settings);
  OutputFile out;
  // The chain stops at the first failing step, so Commit is reached only after every byte was
  // written.
  if (!out.Create(path) || !out.Write(bytes.data(), bytes.size()) || !out.Commit(replace))
    return {StatusCode::kWriteFailed, PrintableName(path) + ": " + std::strerror(errno)};
  return Status::Ok();
}

// The load is reset first, so after a failure it holds just the header fields accepted before the
// bad one. An odd last byte is dropped, being half a character.
Status ParseDvl(const std::string& bytes, DvlLoad& load) {
  auto fail = [](const std::string& why) { return Status(StatusCode::kDamaged, why); };
  load = DvlLoad{};
  load.settings.startText.clear();
  load.settings.delayText.clear();
  // The text ends at the first NUL, as the editor's string does.
  const std::string text =
      Utf16LeToUtf8(Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() & ~size_t(1)), true);
  const size_t headerEnd = text.find(';');
  if (headerEnd == std::string::npos || headerEnd == 0) return fail("not a DVL file: no header");

  RaidSettings& s = load.settings;
  size_t pos = 0;
  for (int field = 0; field < 6; ++field) {
    const size_t tab = text.find('\t', pos);
    // A TAB past the ";" belongs to a grid row. With "4\t1\t;" the columns and level are kept,
    // headerFields is 2 and no rows are read.
    if (tab == std::string::npos || tab > headerEnd) return Status::Ok();  // the fields read so far stand
    const std::string value = text.substr(pos, tab - pos);
    pos = tab + 1;
    long long n = 0;
    if (field < 4) {
      const bool ok = ParseHeaderInt(value, n);
      const long long limit[] = {kMaxRaidColumns, kRaidLevelCount - 1, kRaidLayoutCount - 1, kRaidBlockIndexCount - 1};
      const char* what[] = {"column count", "RAID level index", "parity layout index", "block-size index"};
      if (!ok || n < (field == 0 ? 1 : 0) || n > limit[field])
        return fail(std::string("damaged DVL file: the ") + what[field] + " \"" + value + "\" is not " +
                    (field == 0 ? "1" : "0") + " to " + std::to_string(limit[field]));
    }
    switch (field) {
      case 0: s.columns = static_cast<uint32_t>(n); break;
      case 1: s.level = static_cast<int>(n); break;
      case 2: s.layout = static_cast<int>(n); break;
      case 3: s.blockIndex = static_cast<int>(n); break;
      case 4: s.startText = value; break;
      case 5: s.delayText = value; break;
    }
    load.headerFields = field + 1;
  }

  // Rows: cells up to each TAB, the row ending at a ";" where a cell would start; the load
  // ends where no TAB follows. Cells beyond the column count are ignored, missing ones empty.
  pos = headerEnd + 1;
  while (true) {
    if (pos < text.size() && text[pos] == ';') {  // a row without cells
      ++pos;
      continue;
    }
    const size_t tab = text.find('\t', pos);
    if (tab == std::string::npos) break;
    // Checked before the row is built, so a damaged file cannot grow the grid past either limit.
    if (s.grid.size() >= kMaxRaidRows || (s.grid.size() + 1) * s.columns > kMaxRaidCells)
      return fail("damaged DVL file: more than " + std::to_string(kMaxRaidRows) + " rows");
    std::vector<std::string> row;
    // Needs no width check, as the header guarantees at least one column.
    row.push_back(text.substr(pos, tab - pos));
    pos = tab + 1;
    bool ended = false;
    while (true) {
      if (pos < text.size() && text[pos] == ';') {
        ++pos;
        ended = true;
        break;
      }
      const size_t next = text.find('\t', pos);
      if (next == std::string::npos) break;
      if (row.size() < s.columns) row.push_back(text.substr(pos, next - pos));
      pos = next + 1;
    }
    row.resize(s.columns);
    s.grid.push_back(std::move(row));
    // With 3 columns, "a\tb\t;c\t" gives the rows a, b, empty and c, empty, empty; the second
    // lacks its ";", so it is kept and the load stops.
    if (!ended) break;
  }
  return Status::Ok();
}

Status LoadDvl(const std::string& path, DvlLoad& load) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int why = errno;
    return {OpenFailureCode(why), std::strerror(why)};
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file tested is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxDvlBytes) {
    ::close(fd);
    return {StatusCode::kInvalidArgument, "not a DVL file (not a regular file of at most 16 MiB)"};
  }
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before the close, which may change errno.
      Status failed(StatusCode::kReadFailed, std::strerror(errno));
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // The file can grow after the size check; this bounds the memory used to one buffer past the
    // limit.
    if (bytes.size() > kMaxDvlBytes) break;
  }
  ::close(fd);
  return ParseDvl(bytes, load);
}

}  // namespace delver
