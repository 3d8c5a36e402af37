#include "cli/analysis_session.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "analysis/ext.h"
#include "common/text.h"
#include "tasks/analysis_task.h"
#include "storage/read_failures.h"

namespace delver::cli {

namespace {

constexpr const char* kRootName = "Root";
constexpr const char* kExtraName = "Extra Found Files";


// The terminal's one cancel token: the first Ctrl+C stops the work, which then ends cleanly
// with what it has; a second one ends the program at once.
CancelToken g_interrupt;

void OnInterrupt(int) {
  if (g_interrupt.Cancel()) std::_Exit(130);
}

}  // namespace

void Complain(const std::string& text) { std::fprintf(stderr, "delver: %s\n", text.c_str()); }

const CancelToken* CancelOnInterrupt() {
  g_interrupt.Reset();
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  return &g_interrupt;
}

AnalysisSession::~AnalysisSession() {
  if (disk_ != nullptr && sink_ != nullptr) PostDeviceReadFailures(sink_.get(), *disk_);
}

int AnalysisSession::Open(const TargetOptions& target, const std::string& partition, const CommonOptions& options) {
  options_ = options;
  int failure = kExitFailure;
  disk_ = OpenTarget(target, devices_, &failure);
  if (disk_ == nullptr) return failure;
  part_ = FindPartition(*disk_, partition);
  if (part_ == nullptr) return disk_->partitions.empty() ? kExitFailure : kExitUsage;
  ResultFamily family = FamilyOfType(part_->fsType);
  if (family == ResultFamily::kNone) {
    Complain(PrintableName(disk_->displayName) + ": partition " + PrintableName(part_->name) + " holds " +
             (part_->fsType.empty() ? std::string("no known file system") : PrintableName(part_->fsType)) +
             "; ls, cat and recover read Ext2, Ext3, Ext4, ReiserFS and XFS");
    return kExitUsage;
  }
  if (const std::string truncated = TruncationWarning(*disk_, *part_); !truncated.empty())
    Complain("warning: " + PrintableName(truncated));
  if (options.computeGroups && family != ResultFamily::kExt) {
    Complain("--compute-groups applies to Ext file systems only");
    return kExitUsage;
  }
  if (options.computeGroups) {
    // Refused before any work: a table computed in the wrong places shows a wrong tree.
    ScopedDisk probe(disk_);
    ExtFacts facts;
    std::string why;
    if (probe.ok() && ReadExtFacts(*part_, *probe.handle(), facts) && !ExtGroupTableComputable(facts, &why)) {
      Complain(PrintableName(disk_->displayName) + ": partition " + PrintableName(part_->name) +
               ": --compute-groups: " + why);
      return kExitUsage;
    }
  }
  sink_ = std::make_unique<TerminalSink>(options.quiet);
  TerminalProgress progress(options.quiet, "Analysing " + part_->name);
  analysis_.disk = disk_;
  analysis_.partition = part_;
  analysis_.outputWindow = sink_.get();
  analysis_.progressWindow = &progress;
  analysis_.options = static_cast<uint8_t>((options.computeGroups ? kComputeGroupTable : 0) |
                                           (options.utf8Names ? kUtf8Names : 0));
  analysis_.cancel = CancelOnInterrupt();
  g_busyFlag = 1;
  AnalysePartition(analysis_);
  g_busyFlag = 0;
  progress.Finish();
  analysis_.progressWindow = nullptr;
  if (analysis_.Cancelled()) {
    Complain("interrupted");
    return kExitFailure;
  }
  view_ = std::make_unique<ResultView>(analysis_);
  if (view_->Empty()) {
    Complain(PrintableName(disk_->displayName) + ": partition " + PrintableName(part_->name) +
             " could not be analysed");
    return kExitFailure;
  }
  return kExitOk;
}

namespace {

// The path of an entry found by number: along its parent numbers when they lead to "Root"
// (bounded, since damaged parents can form loops), else where a search of the tree meets it
// (families that keep no parent numbers, and entries placed in "Extra Found Files").
std::string PathByParents(const ResultView& view, const ResultEntry& entry) {
  std::vector<ResultEntry*> top = view.TopFolders();
  for (ResultEntry* t : top)
    if (t == &entry) return view.Name(entry);
  std::string path = view.Name(entry);
  const ResultEntry* at = &entry;
  for (int steps = 0; steps < 4096 && !top.empty(); ++steps) {
    ResultEntry* parent = at->parentId == 0 ? nullptr : view.FindById(at->parentId);
    if (parent == nullptr || parent == at) break;
    path = view.Name(*parent) + "/" + path;
    if (parent == top.front()) return path;
    at = parent;
  }
  std::set<const ResultEntry*> seen;
  std::vector<std::pair<const ResultEntry*, std::string>> queue;
  for (ResultEntry* t : top)
    if (seen.insert(t).second) queue.emplace_back(t, view.Name(*t));
  for (size_t q = 0; q < queue.size(); ++q) {
    const ResultEntry* folder = queue[q].first;
    for (size_t k = 0; k < view.ChildCount(*folder); ++k) {
      const ResultEntry* child = view.Child(*folder, k);
      if (child == nullptr) continue;
      std::string childPath = queue[q].second + "/" + view.ChildName(*folder, k);
      if (child == &entry) return childPath;
      if (view.IsFolder(*child) && seen.insert(child).second) queue.emplace_back(child, std::move(childPath));
    }
  }
  return std::string(kExtraName) + "/" + view.Name(entry);
}
}  // namespace

ResultEntry* AnalysisSession::Resolve(const std::string& spec, std::string& path, std::string& error,
                                   std::string* name, std::string* rawName) {
  if (!spec.empty() && spec[0] == '#') {
    std::string digits = spec.substr(1);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
      error = "\"" + PrintableName(spec) + "\" is not an inode number (write #12)";
      return nullptr;
    }
    ResultEntry* found = view_->FindById(std::stoull(digits));
    if (found == nullptr) {
      error = "no entry with " + std::string(view_->family() == ResultFamily::kReiser ? "object id " : "inode number ") +
              digits;
      return nullptr;
    }
    path = PathByParents(*view_, *found);
    if (name) *name = view_->Name(*found);
    if (rawName) *rawName = view_->RawName(*found);
    return found;
  }
  std::vector<std::string> parts;
  std::string text = spec;
  if (!text.empty() && text[0] == '/') text = std::string(kRootName) + text;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t slash = text.find('/', pos);
    if (slash == std::string::npos) slash = text.size();
    if (slash > pos) parts.push_back(text.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (parts.empty()) {
    error = "empty path";
    return nullptr;
  }
  ResultEntry* current = nullptr;
  for (ResultEntry* top : view_->TopFolders())
    if (view_->Name(*top) == parts[0]) current = top;
  if (current == nullptr) {
    error = "\"" + PrintableName(parts[0]) + "\" is not a top folder (\"Root\" or \"Extra Found Files\")";
    return nullptr;
  }
  path = parts[0];
  if (name) *name = view_->Name(*current);
  if (rawName) rawName->clear();
  for (size_t i = 1; i < parts.size(); ++i) {
    bool needFolder = i + 1 < parts.size();
    ResultEntry* best = nullptr;
    size_t bestIndex = 0;
    int bestScore = -1, tied = 0;
    for (size_t k = 0; k < view_->ChildCount(*current); ++k) {
      ResultEntry* child = view_->Child(*current, k);
      if (child == nullptr) continue;
      const std::string& childName = view_->ChildName(*current, k);
      const std::string& childRaw = view_->ChildRawName(*current, k);
      // A name as the readable listing shows it (control characters and "\\" escaped), or
      // the bytes stored on disk, are accepted too, so that any listed path can be pasted back.
      if (childName != parts[i] && PrintableName(childName) != parts[i] && (childRaw.empty() || childRaw != parts[i]))
        continue;
      // Prefer a folder when the path goes on, and a live entry over a deleted one.
      int score = (needFolder && view_->IsFolder(*child) ? 2 : 0) + (IsDeletedKind(child->entryKind) ? 0 : 1);
      if (score > bestScore) {
        best = child, bestIndex = k, bestScore = score, tied = 1;
      } else if (score == bestScore && child != best) {
        ++tied;
      }
    }
    if (best == nullptr || (needFolder && !view_->IsFolder(*best))) {
      error = "no " + std::string(needFolder ? "folder" : "entry") + " \"" + PrintableName(parts[i]) + "\" in \"" +
              PrintableName(path) + "\"";
      return nullptr;
    }
    if (tied > 1) {
      // Names that differ on disk can look alike once decoded (bytes not valid in the
      // character set all show as U+FFFD): never pick one of them silently.
      error = "\"" + PrintableName(path + "/" + parts[i]) + "\" is ambiguous: " + std::to_string(tied) +
              " entries go by that name (name them by inode number, #ID, as `delver ls --json` lists them)";
      return nullptr;
    }
    if (name) *name = view_->ChildName(*current, bestIndex);
    if (rawName) *rawName = view_->ChildRawName(*current, bestIndex);
    current = best;
    path += "/" + parts[i];
  }
  return current;
}

}  // namespace delver::cli
