#include "cli/analysis_session.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "analysis/ext.h"
#include "common/text.h"

namespace delver::cli {

namespace {

constexpr const char* kRootName = "Root";
constexpr const char* kExtraName = "Extra Found Files";

bool IsExt(const std::string& fsType) { return fsType == "Ext2" || fsType == "Ext3" || fsType == "Ext4"; }

void OnInterrupt(int) {
  if (g_cancelFlag.exchange(1) != 0) std::_Exit(130);
}

}  // namespace

void Complain(const std::string& text) { std::fprintf(stderr, "delver: %s\n", text.c_str()); }

void CancelOnInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

int AnalysisSession::Open(const std::string& target, const std::string& partition, const CommonOptions& options) {
  options_ = options;
  disk_ = OpenTarget(target, devices_);
  if (disk_ == nullptr) return kExitFailure;
  part_ = FindPartition(*disk_, partition);
  if (part_ == nullptr) return disk_->partitions.empty() ? kExitFailure : kExitUsage;
  if (!IsExt(part_->fsType)) {
    Complain(PrintableName(disk_->displayName) + ": partition " + PrintableName(part_->name) + " holds " +
             (part_->fsType.empty() ? std::string("no known file system") : PrintableName(part_->fsType)) +
             "; ls, cat and recover read Ext2, Ext3 and Ext4");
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
  CancelOnInterrupt();
  g_cancelFlag = 0;
  g_busyFlag = 1;
  AnalyseExt(analysis_);
  g_busyFlag = 0;
  progress.Finish();
  analysis_.progressWindow = nullptr;
  if (Cancelled()) {
    Complain("interrupted");
    return kExitFailure;
  }
  if (analysis_.extEntries.empty()) {
    Complain(PrintableName(disk_->displayName) + ": partition " + PrintableName(part_->name) +
             " could not be analysed");
    return kExitFailure;
  }
  return kExitOk;
}

std::vector<ExtEntry*> AnalysisSession::TopFolders() {
  std::vector<ExtEntry*> top;
  for (uint64_t key : {kExtRootKey, kExtraFoundFilesKey}) {
    auto it = analysis_.extEntries.find(key);
    if (it != analysis_.extEntries.end()) top.push_back(&it->second);
  }
  return top;
}

namespace {

// The path of an entry found by number, built from its parent numbers (bounded, since
// damaged parents can form loops).
std::string PathByParents(FsAnalysis& analysis, uint64_t key, const ExtEntry& entry) {
  if (key == kExtRootKey) return kRootName;
  if (key == kExtraFoundFilesKey) return kExtraName;
  std::string path = entry.entryName;
  uint64_t parent = entry.parentId;
  for (int steps = 0; steps < 4096; ++steps) {
    if (parent == kExtRootKey) return std::string(kRootName) + "/" + path;
    auto it = analysis.extEntries.find(parent);
    if (parent == 0 || it == analysis.extEntries.end() || it->second.parentId == parent) break;
    path = it->second.entryName + "/" + path;
    parent = it->second.parentId;
  }
  return std::string(kExtraName) + "/" + path;
}

}  // namespace

ExtEntry* AnalysisSession::Resolve(const std::string& spec, std::string& path, std::string& error,
                                   std::string* name, std::string* rawName) {
  if (!spec.empty() && spec[0] == '#') {
    std::string digits = spec.substr(1);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
      error = "\"" + PrintableName(spec) + "\" is not an inode number (write #12)";
      return nullptr;
    }
    uint64_t key = std::stoull(digits);
    auto it = analysis_.extEntries.find(key);
    if (it == analysis_.extEntries.end()) {
      error = "no entry with inode number " + digits;
      return nullptr;
    }
    path = PathByParents(analysis_, key, it->second);
    if (name) *name = it->second.entryName;
    if (rawName) *rawName = analysis_.ExtRawName(it->second);
    return &it->second;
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
  ExtEntry* current = nullptr;
  for (ExtEntry* top : TopFolders())
    if (top->entryName == parts[0]) current = top;
  if (current == nullptr) {
    error = "\"" + PrintableName(parts[0]) + "\" is not a top folder (\"Root\" or \"Extra Found Files\")";
    return nullptr;
  }
  path = parts[0];
  if (name) *name = current->entryName;
  if (rawName) rawName->clear();
  for (size_t i = 1; i < parts.size(); ++i) {
    bool needFolder = i + 1 < parts.size();
    ExtEntry* best = nullptr;
    size_t bestIndex = 0;
    int bestScore = -1, tied = 0;
    for (size_t k = 0; k < current->children.size(); ++k) {
      ExtEntry* child = current->children[k];
      const std::string& childName = analysis_.ExtChildName(*current, k);
      const std::string& childRaw = analysis_.ExtChildRawName(*current, k);
      // A name as the readable listing shows it (control characters and "\\" escaped), or
      // the bytes stored on disk, are accepted too, so that any listed path can be pasted back.
      if (childName != parts[i] && PrintableName(childName) != parts[i] && (childRaw.empty() || childRaw != parts[i]))
        continue;
      // Prefer a folder when the path goes on, and a live entry over a deleted one.
      int score = (needFolder && EntryIsFolder(*child) ? 2 : 0) + (IsDeletedKind(child->entryKind) ? 0 : 1);
      if (score > bestScore) {
        best = child, bestIndex = k, bestScore = score, tied = 1;
      } else if (score == bestScore && child != best) {
        ++tied;
      }
    }
    if (best == nullptr || (needFolder && !EntryIsFolder(*best))) {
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
    if (name) *name = analysis_.ExtChildName(*current, bestIndex);
    if (rawName) *rawName = analysis_.ExtChildRawName(*current, bestIndex);
    current = best;
    path += "/" + parts[i];
  }
  return current;
}

const char* EntryKindName(const ExtEntry& entry) {
  switch (entry.mode & 0xF000) {
    case 0x4000: return "folder";
    case 0x8000: return "file";
    case 0x1000:  // pipe
    case 0x2000:  // character device
    case 0x6000:  // block device
    case 0xA000:  // symbolic link
    case 0xC000:  // socket
      return "other";
    default: break;
  }
  if (IsFolderKind(entry.entryKind)) return "folder";
  if (entry.entryKind == kKindFile || entry.entryKind == kKindDeletedFile) return "file";
  return "other";
}

bool EntryIsFolder(const ExtEntry& entry) {
  return !entry.children.empty() || std::strcmp(EntryKindName(entry), "folder") == 0;
}

bool TreeWalk::Walk(ExtEntry& entry, const std::string& path, int depth, bool recurse) {
  // An explicit stack: damaged images can chain folders deeper than the call stack allows.
  struct Frame {
    ExtEntry* folder;
    std::string path;
    int depth;
    size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](ExtEntry& e, const std::string& n, const std::string& p, int d) -> bool {
    if (EntryIsFolder(e) && entered.count(&e) != 0) {
      if (onCycle) onCycle(e, p);
      return true;
    }
    WalkStep answer = visit ? visit(e, n, p, d) : WalkStep::kEnter;
    if (answer == WalkStep::kStop) return false;
    if (answer == WalkStep::kEnter && recurse && EntryIsFolder(e)) {
      entered.insert(&e);
      stack.push_back({&e, p, d, 0});
    }
    return true;
  };
  size_t slash = path.rfind('/');
  rawName = &analysis.ExtRawName(entry);
  if (!enter(entry, slash == std::string::npos ? path : path.substr(slash + 1), path, depth)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.folder->children.size()) {
      Frame done = std::move(top);
      stack.pop_back();
      if (leave) leave(*done.folder, done.path);
      continue;
    }
    size_t index = top.next++;
    ExtEntry* child = top.folder->children[index];
    if (child == nullptr) continue;
    const std::string& childName = analysis.ExtChildName(*top.folder, index);
    rawName = &analysis.ExtChildRawName(*top.folder, index);
    std::string childPath = top.path + "/" + childName;
    if (!enter(*child, childName, childPath, top.depth + 1)) return false;
  }
  return true;
}

}  // namespace delver::cli
