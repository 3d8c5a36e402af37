/*
 * Runs the walk for a terminal. The arguments are parsed first, then the single folder is probed,
 * and only then does WalkFolder start, handing each result to a callback that prints a line and
 * updates the counters. The counters live on RunSuffixerCli's stack and are captured by reference.
 * Problems found before the walk end in the bad-argument exit code, while failures on single files
 * only show up in the output.
 */
#include "core/suffixer_cli.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "core/folder_walk.h"

namespace delver {

namespace {

constexpr const char* kUsage =
    "Usage: suffixer                      open the dialog\n"
    "       suffixer --gui [Qt options]   open the dialog\n"
    "       suffixer [--cli] [--dry-run] DIR\n"
    "Walks DIR and its sub-folders and gives every Word, Excel and PowerPoint document\n"
    "(compound file or Office Open XML package) the extension its content calls for.\n"
    "An existing file is never replaced. Prints one line per file, then a count.\n"
    "  --dry-run   print what would be renamed, rename nothing\n";

// Empty when the folder can be walked, else why not.
std::string CheckFolder(const std::string& folder) {
  // stat follows symbolic links, so a link to a folder passes, and a dangling link is reported as
  // not existing.
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return "folder " + folder + " does not exist";
    return "cannot examine folder " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  // Opening the folder once tells a readable one from one that merely exists, so an unreadable DIR
  // ends as a bad argument before the walk prints anything.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "cannot read folder " + folder + ": " + std::strerror(errno);
  closedir(dir);
  return {};
}

}  // namespace

// Only the first argument is compared: "--cli --gui" still comes to the terminal mode, where the
// parser rejects "--gui" as unknown.
bool IsSuffixerCliInvocation(const std::vector<std::string>& args) {
  return !args.empty() && args.front() != "--gui";
}

int RunSuffixerCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<int>& stop) {
  SuffixerOptions options;
  std::vector<std::string> folders;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // Options may stand before or after the folder. After "--" even "-old" is taken as a folder
    // name, and an empty argument counts as a folder too, which CheckFolder then refuses.
    if (!optionsEnded && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "--cli") {
      } else if (arg == "--dry-run") {
        options.dryRun = true;
      } else if (arg == "--help" || arg == "-h") {
        out << kUsage;
        return kSuffixerExitOk;
      } else {
        err << "suffixer: unknown option " << arg << "\n" << kUsage;
        return kSuffixerExitBadArgument;
      }
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.size() != 1) {
    err << (folders.empty() ? "suffixer: no folder given\n" : "suffixer: give one folder only\n")
        << kUsage;
    return kSuffixerExitBadArgument;
  }
  const std::string& folder = folders.front();
  if (std::string problem = CheckFolder(folder); !problem.empty()) {
    err << "suffixer: " << problem << "\n";
    return kSuffixerExitBadArgument;
  }

  if (options.dryRun) out << "Dry run: nothing is renamed.\n";
  uint64_t files = 0, succeeded = 0, failed = 0, badFolders = 0;
  WalkFolder(folder, stop, options, [&](const FixReport& report) {
    if (report.kind == FixReport::Kind::kFolder) {
      ++badFolders;
      out << "失败 " << report.path << "/ (" << report.reason << ")\n";
      out.flush();
      return;
    }
    // Unreadable folders returned above, so files stays equal to succeeded plus failed.
    ++files;
    if (report.success) {
      ++succeeded;
      out << "成功 " << report.path;
      if (report.newPath == report.path) {
        out << " (name already right)\n";
      } else {
        out << " -> " << report.newPath << "\n";
      }
    } else {
      ++failed;
      out << "失败 " << report.path << " (" << report.reason << ")\n";
    }
    // Flushed per line so that progress shows at once even when the output goes to a pipe or file.
    out.flush();
  });

  out << files << " files examined, " << succeeded
      << (options.dryRun ? " would succeed, " : " succeeded, ") << failed
      << (options.dryRun ? " would fail" : " failed");
  if (badFolders != 0) out << ", " << badFolders << " folders could not be read";
  out << "\n";
  // Tested after the totals are printed, so an interrupted walk still reports what it got through.
  if (stop.load() != 0) {
    err << "suffixer: stopped before the end of the walk\n";
    return kSuffixerExitStopped;
  }
  return kSuffixerExitOk;
}

}  // namespace delver
