// The fixer's walk: every file of a folder tree is examined as a compound document, then as
// an Office Open XML package, and a recognised one is given the extension its content calls
// for.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace delver {

struct SuffixerOptions {
  // Report what would be renamed, rename nothing.
  bool dryRun = false;
};

// What happened to one entry of the walk.
struct FixReport {
  enum class Kind { kFile, kFolder };
  Kind kind = Kind::kFile;
  std::string path;     // full path as it was before renaming
  std::string newPath;  // the new full path on success (equal to path when already right)
  int success = 0;      // 1 recognised and renamed (or, in a dry run, free to be), else 0
  std::string reason;   // why it failed, for the terminal; empty on success
};

using FixReportFn = std::function<void(const FixReport&)>;

// Examines one file by its full path: the compound-document test first, then the package
// test. Symbolic links and anything but a regular file fail without being opened.
FixReport FixDocument(const std::string& path, const SuffixerOptions& options);

// Walks folder and all its sub-folders depth first, in the order the file system lists
// entries, calling report for every file (and for every folder that cannot be listed). The
// stop flag is read before each entry; once it is not 0 the walk finishes nothing further and
// leaves every level. Symbolic links are never followed. Returns 1 when folder itself could be
// listed, else 0 (after reporting it).
int WalkFolder(const std::string& folder, const std::atomic<int>& stop,
               const SuffixerOptions& options, const FixReportFn& report);

// folder + "/" + name, without doubling a separator the folder already ends with.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace delver
