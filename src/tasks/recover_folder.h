// Recovery to a folder, for every front end: the chosen entries of an analysed tree and
// everything below them are copied out with their names, times, symbolic links and hard
// links; what could not be copied completely is listed, never passed off as whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/result_view.h"
#include "storage/reader.h"
#include "tasks/output.h"

namespace delver {

struct RecoverOptions {
  bool deleted = false;  // deleted entries below the chosen ones are copied too
};

// One chosen entry and its path from its top folder ("Root/etc"), as the messages show it.
struct RecoveryChoice {
  ResultEntry* entry = nullptr;
  std::string path;
};

// What a recovery did. The lists hold readable lines ("PATH: reason"), names escaped for
// showing.
struct RecoverySummary {
  uint64_t files = 0, bytes = 0, folders = 0, links = 0;
  uint64_t linkFiles = 0;       // symbolic links kept as files holding the target
  uint64_t hardLinks = 0;       // further names of hard-linked files made as hard links
  uint64_t skippedDeleted = 0;  // deleted entries left out (options.deleted not set)
  std::vector<std::string> renamed, failed, skipped;
  bool interrupted = false;     // the cancel flag stopped the work

  bool Clean() const { return failed.empty() && !interrupted; }
};

// Files (not folders) a recovery of chosen would write: the progress range.
uint32_t CountRecoverable(const ResultView& view, const std::vector<RecoveryChoice>& chosen,
                          const RecoverOptions& options);

// Entries below "Extra Found Files": orphans whose folder is unknown, left out of a recovery
// of "Root".
uint64_t CountOrphans(const ResultView& view);

// Copies chosen into outDir (made when missing; what is there is never overwritten: taken
// names get "~N"). disk must be open on the analysed device. Progress counts files; the
// cancel flag stops between files and inside long ones (summary.interrupted). False, with
// error, only when outDir cannot be made or opened.
bool RecoverToFolder(const ResultView& view, DiskHandle& disk, const std::vector<RecoveryChoice>& chosen,
                     const std::string& outDir, const RecoverOptions& options, ProgressSink* progress,
                     RecoverySummary& summary, std::string* error);

}  // namespace delver
