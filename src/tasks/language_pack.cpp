/*
 * Loads KEY<TAB>TEXT files into two stores: numeric keys go to the resource strings, the others to
 * a sorted table that lookups read under one mutex. Lines are applied as they are parsed, so a
 * load overlays what is already there instead of replacing it as a whole. A generation counter
 * lets callers notice that texts they built from the table are out of date. The language choice is
 * separate, a single byte read and written in place in the settings file.
 */
#include "tasks/language_pack.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <map>
#include <atomic>
#include <mutex>

#include "report/output.h"

namespace delver {

namespace {

std::mutex& PackMutex() {
  static std::mutex m;
  return m;
}

std::atomic<uint64_t> g_packGeneration{0};

// The transparent comparator std::less<> lets find and lower_bound take a string_view without
// building a std::string key.
std::map<std::string, std::string, std::less<>>& PackTable() {
  static std::map<std::string, std::string, std::less<>> table;
  return table;
}

// Works left to right and consumes both characters of an escape, so two backslashes followed by n
// give one backslash and an n, not a newline. An unknown escape or a backslash at the very end is
// kept as written.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == 'n') { out += '\n'; ++i; continue; }
      if (n == 't') { out += '\t'; ++i; continue; }
      if (n == '\\') { out += '\\'; ++i; continue; }
    }
    out += c;
  }
  return out;
}

// Nine digits is the limit because the largest such key, 999999999, still fits in 32 bits; a
// longer run of digits is treated as a dotted key.
bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

const char* LanguagePackName(int languageByte) {
  if (languageByte == 2) return "DelverLe.lang";
  if (languageByte == 1) return "DelverLf.lang";
  return "DelverLz.lang";
}

bool LoadLanguagePack(const std::string& path, std::string* error) {
  // Only a regular file is read: a device never ends and a FIFO may never say anything. The
  // open does not wait for a FIFO's writer, and the type is checked on what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open the language pack " + path;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = path + " is not a regular file; a language pack is one";
    return false;
  }
  // A pack is small; anything beyond a few MiB is not one.
  constexpr off_t kMaxPack = 8 << 20;
  if (st.st_size > kMaxPack) {
    ::close(fd);
    if (error) *error = path + " is too large to be a language pack";
    return false;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // The size is checked again while reading, since the file may have grown after fstat. Only a
    // read of 0 bytes, the end of the file, leaves the loop normally.
    if (got <= 0 || bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxPack)) {
      bool failed = got != 0;
      if (failed) {
        ::close(fd);
        if (error) *error = "cannot read the language pack " + path;
        return false;
      }
      break;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  std::istringstream in(bytes);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The byte-order mark is dropped from the first line, or it would become part of the first
    // key.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) {
      if (error) *error = path + ": line " + std::to_string(number) + " is not KEY<TAB>TEXT";
      return false;
    }
    std::string_view key(line.data(), tab);
    std::string text = Unescape(std::string_view(line).substr(tab + 1));
    if (AllDigits(key)) {
      SetResourceString(static_cast<uint32_t>(std::stoul(std::string(key))), std::move(text));
    } else {
      std::lock_guard<std::mutex> lock(PackMutex());
      PackTable()[std::string(key)] = std::move(text);
    }
  }
  ++g_packGeneration;
  return true;
}

std::string PackText(std::string_view key) {
  std::lock_guard<std::mutex> lock(PackMutex());
  auto it = PackTable().find(key);
  return it == PackTable().end() ? std::string() : it->second;
}

uint64_t PackGeneration() { return g_packGeneration.load(); }

std::vector<std::pair<std::string, std::string>> PackTextsWithPrefix(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(PackMutex());
  std::vector<std::pair<std::string, std::string>> out;
  // Keys sharing a prefix are neighbours in the sorted table, so the walk starts at the first
  // candidate and stops at the first mismatch. With prefix "tip." the key "tip.12" comes back as
  // "12".
  for (auto it = PackTable().lower_bound(prefix); it != PackTable().end() && it->first.rfind(prefix, 0) == 0; ++it)
    out.emplace_back(it->first.substr(prefix.size()), it->second);
  return out;
}

void ClearPackTexts() {
  ++g_packGeneration;
  std::lock_guard<std::mutex> lock(PackMutex());
  PackTable().clear();
}

int ReadLanguageByte(const std::string& settingsPath) {
  int fd = ::open(settingsPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char byte = 0;
  // The offset counts from zero, so the file needs at least 220 bytes; a shorter one yields no
  // byte and the result is 0.
  ssize_t got = ::pread(fd, &byte, 1, static_cast<off_t>(kLanguageByteOffset));
  ::close(fd);
  return got == 1 ? byte : 0;
}

bool WriteLanguageByte(const std::string& settingsPath, int value) {
  // Only an existing file is changed: the program never creates its settings file.
  int fd = ::open(settingsPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char byte = static_cast<unsigned char>(value);
  ssize_t put = ::pwrite(fd, &byte, 1, static_cast<off_t>(kLanguageByteOffset));
  ::close(fd);
  return put == 1;
}

}  // namespace delver
