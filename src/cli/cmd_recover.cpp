// delver recover: copies chosen files and folders out of an analysed partition.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/analysis_session.h"
#include "common/format.h"
#include "tasks/recover_folder.h"

namespace delver::cli {

namespace {

void PrintList(const char* title, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::printf("%s (%zu):\n", title, lines.size());
  for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
}

}  // namespace

int RunRecover(const RecoverArgs& args) {
  if (!CheckOutputFirst(args.target, args.outDir, OutputKind::kFolder, false)) return kExitFailure;
  AnalysisSession session;
  int status = session.Open(args.target, args.partition, args.common);
  if (status != kExitOk) return status;

  // Everything chosen must exist before anything is written.
  std::vector<RecoveryChoice> chosen;
  std::vector<std::string> what = args.what;
  if (what.empty()) what.push_back("Root");
  for (const std::string& spec : what) {
    std::string path, error;
    ResultEntry* e = session.Resolve(spec, path, error);
    if (e == nullptr) {
      Complain(error);
      return kExitUsage;
    }
    chosen.push_back({e, path});
  }

  ScopedDisk disk(&session.disk());
  if (!disk.ok()) {
    Complain(PrintableName(session.disk().displayName) + ": cannot be opened for reading");
    return kExitFailure;
  }
  session.analysis().cancel = CancelOnInterrupt();
  TerminalProgress progress(args.common.quiet, "Recovering");
  RecoverOptions options;
  options.deleted = args.deleted;
  options.keepIncomplete = args.keepIncomplete;
  options.skipExisting = args.skipExisting;
  options.keepSetid = args.keepSetid;
  RecoverySummary s;
  std::string error;
  bool made = RecoverToFolder(session.view(), *disk.handle(), chosen, args.outDir, options, &progress, s, &error);
  progress.Finish();
  if (!made) {
    Complain(error);
    return kExitFailure;
  }

  std::printf("Recovered into %s: %llu files (%llu bytes, %s), %llu folders, %llu symbolic links",
              PrintableName(args.outDir).c_str(), static_cast<unsigned long long>(s.files),
              static_cast<unsigned long long>(s.bytes), FormatSize(s.bytes).c_str(),
              static_cast<unsigned long long>(s.folders), static_cast<unsigned long long>(s.links));
  if (s.skippedExisting > 0)
    std::printf(", %llu files already there from an earlier run left alone",
                static_cast<unsigned long long>(s.skippedExisting));
  if (s.linkFiles > 0) std::printf(", %llu links kept as files", static_cast<unsigned long long>(s.linkFiles));
  if (s.hardLinks > 0)
    std::printf(", %llu further names of hard-linked files made as hard links", static_cast<unsigned long long>(s.hardLinks));
  std::printf(".\n");
  if (s.skippedDeleted > 0)
    std::printf("%llu deleted entries were left out (add --deleted to recover them).\n",
                static_cast<unsigned long long>(s.skippedDeleted));
  if (s.skippedReserved > 0)
    std::printf("%llu files the file system keeps for itself (resize inode, journal, ...) were left out; name one "
                "as WHAT to recover it.\n",
                static_cast<unsigned long long>(s.skippedReserved));
  if (args.what.empty()) {
    // Orphans of a damaged or reformatted volume live outside "Root": say they are there.
    if (uint64_t orphans = CountOrphans(session.view()); orphans > 0)
      std::printf("\"Extra Found Files\" holds %llu more entries whose folder is unknown; recover them with "
                  "WHAT \"Extra Found Files\".\n",
                  static_cast<unsigned long long>(orphans));
  }
  PrintList("Names changed", s.renamed);
  PrintList("Skipped", s.skipped);
  PrintList("Could not be recovered completely", s.failed);
  if (s.interrupted) std::printf("Interrupted: not everything was recovered.\n");
  std::fflush(stdout);
  if (s.outputFailed) Complain(s.stopReason);
  return s.Clean() ? kExitOk : kExitFailure;
}

}  // namespace delver::cli
