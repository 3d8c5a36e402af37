#include "cli/cli_common.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "detection/detect.h"
#include "storage/discovery.h"
#include "storage/reader.h"
#include "detection/attach.h"

namespace delver::cli {

namespace {

std::atomic<int> g_errorLines{0};
TerminalProgress* g_activeProgress = nullptr;

}  // namespace

int ErrorLinesPrinted() { return g_errorLines.load(); }

void TerminalSink::Post(const OutputLine& line) {
  if (line.level >= kWarning) ++errors_;
  if (line.level >= kError) ++g_errorLines;
  if (quiet_ && line.level < kWarning) return;
  TerminalProgress::ClearActive();
  std::fprintf(stderr, "%s: %s\n", line.title.c_str(), line.text.c_str());
}

TerminalProgress::TerminalProgress(bool quiet, std::string label)
    : enabled_(!quiet && isatty(STDERR_FILENO)), label_(std::move(label)) {
  if (enabled_) g_activeProgress = this;
}

TerminalProgress::~TerminalProgress() {
  Finish();
  if (g_activeProgress == this) g_activeProgress = nullptr;
}

void TerminalProgress::ClearActive() {
  if (g_activeProgress == nullptr || !g_activeProgress->drawn_) return;
  g_activeProgress->Finish();
  g_activeProgress->lastPercent_ = -1;  // drawn again at the next step
}

void TerminalProgress::ProgressRange(uint32_t total) {
  total_ = total;
  position_ = 0;
  lastPercent_ = -1;
  Draw();
}

void TerminalProgress::ProgressStep(uint32_t position) {
  position_ = position;
  Draw();
}

void TerminalProgress::Draw() {
  if (!enabled_) return;
  int percent = total_ == 0 ? 100 : static_cast<int>(std::min<uint64_t>(100, uint64_t(position_) * 100 / total_));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
               "========================================", kWidth - filled, "", percent);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::Finish() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

DiskInfo* OpenTarget(const std::string& path, DeviceList& list) {
  std::string reason;
  if (OpenImageFile(path, list, &reason) != 1) {
    std::fprintf(stderr, "delver: %s: %s\n", path.c_str(), reason.c_str());
    return nullptr;
  }
  return &list.back();
}

std::string WithForceHint(const Status& refusal) {
  if (refusal.code() == StatusCode::kAlreadyExists) return refusal.message() + " (--force replaces it)";
  return refusal.message();
}

bool CheckOutputFirst(const TargetOptions& target, const std::string& path, OutputKind kind, bool replace) {
  std::vector<std::string> sources{target.path, target.raidFile, target.scanInfo};
  for (const std::string& m : target.members) sources.push_back(m);
  for (const std::string& x : target.extents) {
    // PATH:START:LENGTH; the path itself may hold colons.
    size_t second = x.rfind(':');
    size_t first = second == std::string::npos || second == 0 ? std::string::npos : x.rfind(':', second - 1);
    sources.push_back(first == std::string::npos ? x : x.substr(0, first));
  }
  const Status why = OutputRefusal(path, {kind, replace}, sources);
  if (why.ok()) return true;
  std::fprintf(stderr, "delver: %s\n", WithForceHint(why).c_str());
  return false;
}

PartInfo* FindPartition(DiskInfo& disk, const std::string& which) {
  for (auto& p : disk.partitions)
    if (p.name == which) return &p;
  if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos && which.size() < 10) {
    size_t index = std::stoul(which);
    if (index < disk.partitions.size()) return &disk.partitions[index];
  }
  std::string choices;
  for (size_t i = 0; i < disk.partitions.size(); ++i) {
    const auto& p = disk.partitions[i];
    choices += "\n  " + std::to_string(i) + "  " + p.name + "  " + p.fsType;
  }
  if (choices.empty())
    std::fprintf(stderr, "delver: %s: no partition or file system was found\n", disk.displayName.c_str());
  else
    std::fprintf(stderr, "delver: %s: no partition \"%s\"; the partitions are:%s\n", disk.displayName.c_str(),
                 which.c_str(), choices.c_str());
  return nullptr;
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.push_back('"');
    out += text;
    out.push_back('"');
    return;
  }
  std::string clean = SanitizeUtf8(text);
  out.push_back('"');
  for (unsigned char c : clean) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace delver::cli
