// Recovery to a folder: copies chosen entries of an analysed tree, and everything below them,
// into a folder of the machine running us.
//
// Everything is created relative to open folder descriptors with O_EXCL and O_NOFOLLOW, so
// a name from disk can never leave the output folder, follow a link planted there, or
// replace a file that already exists.
#include "tasks/recover_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/content.h"
#include "analysis/result_walk.h"
#include "common/format.h"
#include "common/output_file.h"
#include "common/sha256.h"
#include "common/text.h"
#include "storage/output_guard.h"
#include "report/output.h"

namespace delver {

namespace {

// The paths (as walked) of the folders that lead to a deleted entry below the chosen ones:
// what a recovery of deleted entries alone makes.
using FolderPaths = std::unordered_set<std::string>;
FolderPaths FoldersHoldingDeleted(const ResultView& view, const std::vector<RecoveryChoice>& chosen) {
  FolderPaths holding;
  TreeWalk walk(view);
  walk.visit = [&](ResultEntry& e, const std::string&, const std::string& path, int depth) {
    if (depth > 0 && IsDeletedKind(e.entryKind) && view.Reserved(e) == ReservedRole::kNone) {
      for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        if (!holding.insert(path.substr(0, slash)).second) break;  // its folders are in already
      return WalkStep::kSkip;  // everything in a deleted folder goes with it
    }
    return WalkStep::kEnter;
  };
  for (const RecoveryChoice& c : chosen) walk.Walk(*c.entry, c.path, 0, true);
  return holding;
}

// Why a recovery of a folder leaves one of its entries out: deleted entries unless they are
// asked for, entries in use when only deleted ones are (folders leading to deleted entries
// are made), and the files the file system keeps for itself (a resize inode claims the whole
// size the file system may grow to). Whatever was chosen itself (depth 0) is recovered.
enum class LeftOut { kNo, kDeleted, kLive, kReserved };
LeftOut LeftOutOf(const ResultView& view, const ResultEntry& e, const std::string& path, int depth,
                  const RecoverOptions& options, const FolderPaths& holding, bool inDeleted) {
  if (depth == 0) return LeftOut::kNo;
  bool deleted = IsDeletedKind(e.entryKind);
  if (deleted && !options.deleted && !options.deletedOnly) return LeftOut::kDeleted;
  if (view.Reserved(e) != ReservedRole::kNone) return LeftOut::kReserved;
  if (options.deletedOnly && !deleted && !inDeleted && !(view.IsFolder(e) && holding.count(path)))
    return LeftOut::kLive;
  return LeftOut::kNo;
}

// The walk's view of what is left out: tracks whether it is inside a deleted folder (whose
// contents all go with it when deleted entries alone are recovered).
struct Selection {
  Selection(const ResultView& v, const std::vector<RecoveryChoice>& chosen, const RecoverOptions& o)
      : view(v), options(o) {
    if (o.deletedOnly) holding = FoldersHoldingDeleted(v, chosen);
  }
  LeftOut Check(const ResultEntry& e, const std::string& path, int depth) {
    while (!deletedDepths.empty() && deletedDepths.back() >= depth) deletedDepths.pop_back();
    LeftOut why = LeftOutOf(view, e, path, depth, options, holding, !deletedDepths.empty());
    if (why == LeftOut::kNo && IsDeletedKind(e.entryKind) && view.IsFolder(e)) deletedDepths.push_back(depth);
    return why;
  }
  const ResultView& view;
  const RecoverOptions& options;
  FolderPaths holding;
  std::vector<int> deletedDepths;
};

constexpr size_t kMaxNameBytes = 255;

// The first bytes of text, at most max of them, ending on a whole UTF-8 character.
std::string CutToBytes(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t keep = max;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

// A name from disk made safe as one path component. reason is set when it changed.
std::string SafeName(const std::string& name, uint64_t id, std::string& reason) {
  if (name.empty()) {
    reason = "empty name";
    return "noname-" + std::to_string(id);
  }
  if (name == ".") {
    reason = "name \".\"";
    return "%2E";
  }
  if (name == "..") {
    reason = "name \"..\"";
    return "%2E%2E";
  }
  std::string out;
  bool slash = false, control = false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) {
      (c == '/' ? slash : control) = true;
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (slash) reason = "\"/\" in the name";
  if (control) reason += std::string(reason.empty() ? "" : ", ") + "control characters in the name";
  if (out.size() > kMaxNameBytes) {
    std::string tail = "~" + std::to_string(id);
    out = CutToBytes(out, kMaxNameBytes - tail.size()) + tail;
    reason += std::string(reason.empty() ? "" : ", ") + "too long after escaping";
  }
  return out;
}

// "name~N.ext" for the N-th alternative of a name that is taken, shortened where needed so
// that it still fits one path component (the name itself may already use all 255 bytes).
std::string Alternative(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  std::string suffix = "~" + std::to_string(n);
  std::string stem = name, ext;
  // A long "extension" is part of the name rather than a type: it is cut like the rest.
  if (dot != std::string::npos && dot != 0 && name.size() - dot <= 16) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return CutToBytes(stem, kMaxNameBytes - suffix.size() - ext.size()) + suffix + ext;
}

// Errors of the output itself rather than of one file: nothing after them can be written.
bool OutputCannotTakeMore(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS; }

// Lines kept in a recovery's list of changed names.
constexpr size_t kListedRenames = 10000;

// A path as the lists show it. Paths longer than any the system accepts (a damaged tree can
// nest long names a thousand deep) keep their start and end.
std::string ShownPath(const std::string& path) {
  constexpr size_t kHead = 1024, kTail = 3072;
  if (path.size() <= kHead + kTail) return PrintableName(path);
  return PrintableName(path.substr(0, kHead)) + " ... " + PrintableName(path.substr(path.size() - kTail));
}

class Recoverer {
 public:
  Recoverer(const ResultView& view, DiskHandle& disk, const RecoverOptions& options, Selection& selection,
            ProgressSink* progress, uint64_t totalBytes, uint64_t totalFiles, int topFd, RecoverySummary& summary)
      : view_(view), disk_(disk), options_(options), selection_(selection), progress_(progress),
        totalBytes_(totalBytes), totalFiles_(totalFiles), topFd_(topFd), summary_(summary),
        root_(geteuid() == 0) {}

  bool interrupted() const { return summary_.interrupted; }

  // Recovers entry (shown as path) and everything below it into the folder outFd, which is
  // base (empty, or ending in "/") below the output folder.
  void Recover(ResultEntry& entry, const std::string& path, int outFd, const std::string& base) {
    fds_.assign(1, outFd);
    outDir_ = base.empty() ? base : base.substr(0, base.size() - 1);
    outDirEnds_.assign(1, outDir_.size());
    TreeWalk walk(view_);
    walk.entered = entered_;
    walk.visit = [&](ResultEntry& e, const std::string& n, const std::string& p, int depth) {
      // Linux names are bytes: the copy gets the name as stored, not as decoded for showing.
      return Visit(e, walk.rawName && !walk.rawName->empty() ? *walk.rawName : n, p, depth);
    };
    walk.leave = [&](ResultEntry& e, const std::string&) { Leave(e); };
    walk.onCycle = [&](ResultEntry&, const std::string& p) {
      summary_.skipped.push_back(PrintableName(p) + ": folder already recovered from another place (folders that "
                                 "list each other); not repeated");
    };
    walk.Walk(entry, path, 0, true);
    entered_ = std::move(walk.entered);
    // Folders left open by an interruption.
    while (fds_.size() > 1) {
      close(fds_.back());
      fds_.pop_back();
      outDirEnds_.pop_back();
    }
    outDir_.resize(outDirEnds_.back());
  }

 private:
  uint64_t KeyOf(const ResultEntry& e) const { return view_.Id(e); }

  // Makes something under name, or under the first free alternative while the name is
  // taken: make(candidate) returns true on success and leaves errno set on failure. True with
  // use set to the name made; false with errno from the last try (EEXIST when every
  // alternative was taken). Where a name clashed before in this folder, the search starts at
  // the next suffix not yet tried, so a thousand files of one name cost no more each.
  template <typename Make>
  bool MakeUnderFreeName(const std::string& name, std::string& use, Make&& make) {
    const std::string key = OutPath(name);
    auto it = nextFree_.find(key);
    int n = it == nextFree_.end() ? 0 : it->second;
    for (int tries = 0; tries < 100000; ++tries, ++n) {
      use = n == 0 ? name : Alternative(name, n);
      if (make(use.c_str())) {
        if (n > 0) nextFree_[key] = n + 1;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
  }

  // A failure of the output itself ends the whole run: every later file would fail too.
  void NoteOutputError(int error, const std::string& path) {
    if (!OutputCannotTakeMore(error) || summary_.outputFailed) return;
    summary_.outputFailed = true;
    outputError_ = std::strerror(error);
    outputErrorPath_ = PrintableName(path);
  }

 public:
  const std::string& outputError() const { return outputError_; }
  const std::string& outputErrorPath() const { return outputErrorPath_; }

 private:
  // A folder is entered only when it was made and its descriptor pushed; Leave pops it.
  WalkStep Visit(ResultEntry& e, const std::string& shownName, const std::string& path, int depth) {
    if (summary_.outputFailed) return WalkStep::kStop;
    if (view_.analysis().Cancelled()) {
      summary_.interrupted = true;
      return WalkStep::kStop;
    }
    if (LeftOut why = selection_.Check(e, path, depth); why != LeftOut::kNo) {
      ++(why == LeftOut::kDeleted ? summary_.skippedDeleted
         : why == LeftOut::kLive  ? summary_.skippedLive
                                  : summary_.skippedReserved);
      return WalkStep::kSkip;
    }
    // The walk enters exactly the folders whose descriptors are on the stack, so the top
    // of the stack is the folder this entry goes into.
    int parent = fds_.back();
    std::string reason;
    shownName_ = shownName;
    std::string name = SafeName(shownName, KeyOf(e), reason);
    if (view_.IsFolder(e)) return MakeFolder(e, path, parent, name, reason);
    current_ = path;
    // A file that takes a step of the range alone is named as it starts.
    if (view_.Size(e) >= ProgressStepBytes()) ReportFiles();
    if (view_.IsSymlink(e)) {
      MakeLink(e, path, parent, name, reason);
    } else if (std::strcmp(view_.KindName(e), "file") == 0) {
      if (!LinkToWritten(e, path, parent, name, reason)) WriteFile(e, path, parent, name, reason);
    } else {
      summary_.skipped.push_back(PrintableName(path) + ": device, pipe or socket; not recovered");
    }
    // Whatever a file delivered, the range moves on by the size it claimed.
    fileEnd_ += view_.Size(e);
    ++filesDone_;
    Advance(fileEnd_);
    return WalkStep::kSkip;
  }

  // Reports the bytes done, a few hundred times over the run at most (each report may wait
  // on a window); the run's end reports the whole.
  void Advance(uint64_t done) {
    done_ = std::max(done_, done);
    if (progress_ == nullptr) return;
    if (done_ < reported_ + ProgressStepBytes()) {
      // Many small files move the bytes little: their count is reported every so many.
      if (filesDone_ % 256 == 0) ReportFiles();
      return;
    }
    reported_ = done_;
    ReportFiles();
    progress_->ProgressBytes(std::min(done_, totalBytes_), totalBytes_);
  }
  uint64_t ProgressStepBytes() const { return std::max<uint64_t>(totalBytes_ / 500, 1); }
  void ReportFiles() {
    if (progress_ != nullptr) progress_->ProgressItems(std::min(filesDone_, totalFiles_), totalFiles_, current_);
  }

  void Renamed(const std::string& path, const std::string& from, const std::string& to, const std::string& why) {
    if (from == to && why.empty()) return;
    // A damaged tree can change thousands of names deep down long paths: the list keeps a
    // bounded number of lines, each path at most a few KiB, and counts the rest.
    if (summary_.renamed.size() >= kListedRenames) {
      ++renamedUnlisted_;
      return;
    }
    summary_.renamed.push_back(ShownPath(path) + " -> " + PrintableName(to) + " (" + why + ")");
  }

 public:
  // The files done, at the end of the run.
  void EndFiles() { ReportFiles(); }
  // Closes the list of changed names with the count of those not listed.
  void EndRenamed() {
    if (renamedUnlisted_ > 0)
      summary_.renamed.push_back(std::to_string(renamedUnlisted_) + " further names changed; not listed");
    renamedUnlisted_ = 0;
  }

 private:

  // Reports the name an entry was written under (name: its safe name, use: the one made).
  void Named(const std::string& path, const std::string& name, const std::string& use, std::string reason) {
    if (use != name) reason += std::string(reason.empty() ? "" : ", ") + "name already taken";
    Renamed(path, shownName_, use, reason);
  }

  WalkStep MakeFolder(ResultEntry& e, const std::string& path, int parent, const std::string& name, std::string reason) {
    std::string use = name;
    for (int n = 1;; ++n) {
      if (mkdirat(parent, use.c_str(), 0755) != 0 && errno != EEXIST) {
        NoteOutputError(errno, path);
        summary_.failed.push_back(PrintableName(path) + ": folder cannot be created: " + std::strerror(errno));
        return WalkStep::kSkip;
      }
      // An existing real folder (made earlier in this run or before) is merged into: files
      // inside are never overwritten. Links and files of that name force another name.
      int fd = openat(parent, use.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        Named(path, name, use, reason);
        fds_.push_back(fd);
        outDir_ = OutPath(use);
        outDirEnds_.push_back(outDir_.size());
        ++summary_.folders;
        return WalkStep::kEnter;
      }
      if (errno != ENOTDIR && errno != ELOOP) {
        summary_.failed.push_back(PrintableName(path) + ": folder cannot be opened: " + std::strerror(errno));
        return WalkStep::kSkip;
      }
      use = Alternative(name, n);
    }
  }

  // The output-relative path of name in the folder being written.
  std::string OutPath(const std::string& name) const {
    return outDir_.empty() ? name : outDir_ + "/" + name;
  }

  // A further name of a hard-linked file already written in this run becomes a hard link
  // to that copy. False when there is none yet or no link can be made (a copy is written).
  bool LinkToWritten(ResultEntry& e, const std::string& path, int parent, const std::string& name, std::string reason) {
    if (view_.LinkCount(e) < 2) return false;
    auto it = written_.find(&e);
    if (it == written_.end()) return false;
    std::string use;
    const std::string& target = it->second;
    if (!MakeUnderFreeName(name, use, [&](const char* n) { return linkat(topFd_, target.c_str(), parent, n, 0) == 0; }))
      return false;
    Named(path, name, use, reason);
    ++summary_.hardLinks;
    return true;
  }

  void Leave(ResultEntry& e) {
    if (fds_.size() <= 1) return;
    int fd = fds_.back();
    fds_.pop_back();
    outDirEnds_.pop_back();
    outDir_.resize(outDirEnds_.back());
    EntryStat stat;
    bool known = view_.ReadStat(disk_, e, stat);
    KeepMetadata(fd, e, known ? &stat : nullptr);
    close(fd);
  }

  // Owner and group (as root), permission bits, extended attributes and times, in that
  // order: a change of owner clears set-id bits, and writing attributes changes the times.
  void KeepMetadata(int fd, const ResultEntry& e, const EntryStat* stat) {
    if (root_ && stat != nullptr && fchown(fd, stat->uid, stat->gid) != 0) ++summary_.ownersNotKept;
    SetMode(fd, e);
    if (options_.xattrs) KeepXattrs(fd, e);
    SetTimes(fd, e, stat);
  }

  void KeepXattrs(int fd, const ResultEntry& e) {
    XattrList list;
    if (!view_.ReadXattrs(disk_, e, list)) return;
    summary_.xattrsNotKept += list.unreadable;
    for (const ExtendedAttribute& a : list.items) {
      // trusted.* and security.* need root, and some outputs take no attributes at all:
      // each one refused is counted.
      if (fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) == 0)
        ++summary_.xattrsKept;
      else
        ++summary_.xattrsNotKept;
    }
  }

  // The permission bits the entry had (an executable stays executable). Set-user-id and
  // set-group-id only when asked for: a recovered file should not hand out rights. Entries
  // the analysis made up (no mode) keep what the folder gives them. A folder gets its bits when
  // it is left, after everything in it was written.
  void SetMode(int fd, const ResultEntry& e) const {
    uint16_t mode = view_.Mode(e) & 07777;
    if (mode == 0 && (view_.Mode(e) & 0xF000) == 0) return;
    if (!options_.keepSetid) mode &= static_cast<uint16_t>(~06000);
    fchmod(fd, mode);
  }

  // Entries whose time is unknown (made up by the analysis, or found by a header) keep the
  // time of their making rather than 1970. The access time is the entry's where known.
  static void SetTimes(int fd, const ResultEntry& e, const EntryStat* stat) {
    if (e.modifyTime == 0) return;
    futimens(fd, TimesOf(e, stat).data());
  }
  static std::array<timespec, 2> TimesOf(const ResultEntry& e, const EntryStat* stat) {
    time_t access = stat != nullptr && stat->accessTime != 0 ? stat->accessTime : e.modifyTime;
    return {timespec{access, 0}, timespec{static_cast<time_t>(e.modifyTime), 0}};
  }

  // Creates a new file under name or the first free alternative; -1 on failure.
  int CreateExclusive(int parent, const std::string& name, std::string& use, const std::string& path) {
    int fd = -1;
    if (MakeUnderFreeName(name, use, [&](const char* n) {
          fd = openat(parent, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
          return fd >= 0;
        }))
      return fd;
    NoteOutputError(errno, path);
    summary_.failed.push_back(PrintableName(path) +
                              (errno == EEXIST ? ": no free name" : ": cannot be created: " + std::string(std::strerror(errno))));
    return -1;
  }

  // Whether a file of an earlier run already stands at the entry's place, complete.
  bool AlreadyRecovered(const ResultEntry& e, int parent, const std::string& name) const {
    struct stat st {};
    return fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == view_.Size(e) && e.modifyTime != 0 &&
           static_cast<int64_t>(st.st_mtime) == static_cast<int64_t>(e.modifyTime);
  }

  void WriteFile(ResultEntry& e, const std::string& path, int parent, const std::string& name, std::string reason) {
    if (options_.skipExisting && AlreadyRecovered(e, parent, name)) {
      ++summary_.skippedExisting;
      return;
    }
    // What a report lists: the digest of the bytes written and where they were read.
    const bool record = static_cast<bool>(options_.onFile);
    Sha256 hash;
    uint64_t hashedZeros = 0;
    bool hashed = record;
    std::vector<ByteRun> runs;
    const uint64_t fileStart = fileEnd_;
    uint64_t written = 0;  // file bytes handled, zeros included
    OutputFile file;
    bool writeFailed = false, createFailed = false;
    int writeErrno = 0;
    uint64_t skipped = 0;  // zeros not yet written
    auto failWrite = [&](int error) {
      writeFailed = true;
      writeErrno = error;
      return false;
    };
    // The file is created on the first bytes, so that nothing is left behind when the
    // inode no longer locates the data. It carries a temporary name until it is complete.
    auto open = [&]() {
      if (!file.open() && !createFailed && !writeFailed) {
        createFailed = !file.CreateIn(parent, name);
        if (createFailed) {
          NoteOutputError(errno, path);
          summary_.failed.push_back(PrintableName(path) + ": cannot be created: " + std::strerror(errno));
        }
      }
      return file.open();
    };
    ContentReport report;
    // Holes are hashed as the zeros they are, up to a bound: a file claiming terabytes over a
    // few blocks must not cost hours of hashing.
    constexpr uint64_t kMaxHashedZeros = 16ull << 30;
    auto hashZeros = [&](uint64_t length) {
      if (!hashed) return;
      hashedZeros += length;
      if (hashedZeros > kMaxHashedZeros) hashed = false;
      else hash.UpdateZeros(length);
    };
    ContentSink sink{[&](const uint8_t* data, size_t length) {
          if (!open()) return false;
          if (hashed) hash.Update(data, length);
          written += length;
          Advance(fileStart + written);
          // Runs of zeros (holes of sparse files, mostly) stay holes in the copy.
          if (std::all_of(data, data + length, [](uint8_t b) { return b == 0; })) {
            skipped += length;
            return true;
          }
          if (skipped > 0 && lseek(file.fd(), static_cast<off_t>(skipped), SEEK_CUR) < 0) return failWrite(errno);
          skipped = 0;
          if (!file.Write(data, length)) return failWrite(errno);
          return true;
        },
        [&](uint64_t length) {
          // What the file does not store stays a hole in the copy, whatever size it claims.
          if (!open()) return false;
          if (length > static_cast<uint64_t>(INT64_MAX) - skipped) return failWrite(EFBIG);
          skipped += length;
          hashZeros(length);
          written += length;
          Advance(fileStart + written);
          return true;
        }};
    if (record) {
      sink.runs = [&](uint64_t offset, uint64_t position, uint64_t length) {
        if (!runs.empty() && runs.back().fileOffset + runs.back().length == offset &&
            runs.back().imageOffset + runs.back().length == position) {
          runs.back().length += length;
        } else if (runs.size() < kMaxRuns) {
          runs.push_back({offset, position, length});
        }
      };
    }
    view_.ReadContents(disk_, e, sink, report, UINT64_MAX, read_.insert(&e).second ? &claimedNodes_ : nullptr);
    if (report.pointersLost) {
      file.Discard();
      // A live file can lose its data items too (ReiserFS keeps them apart from its stat data).
      summary_.failed.push_back(PrintableName(path) + ": not written: " +
                                (view_.MetadataUnreadable(e)    ? "metadata unreadable (its inode could not be read)"
                                 : IsDeletedKind(e.entryKind) ? "the deleted inode no longer points at its data"
                                                              : "the file has no data items"));
      return;
    }
    if (createFailed || (!writeFailed && !open())) return;
    if (skipped > 0 && !writeFailed) {
      off_t end = lseek(file.fd(), 0, SEEK_CUR);
      if (end < 0 || ftruncate(file.fd(), end + static_cast<off_t>(skipped)) != 0) failWrite(errno);
    }
    if (writeFailed || report.cancelled) {
      // Never under its real name: removed, or kept apart when asked for.
      std::string kept = file.Discard(options_.keepIncomplete);
      std::string where = kept.empty() ? "; not kept" : "; kept as " + PrintableName(OutPath(kept));
      if (writeFailed) {
        NoteOutputError(writeErrno, path);
        summary_.failed.push_back(PrintableName(path) + ": writing failed: " + std::strerror(writeErrno) + where);
      } else {
        summary_.interrupted = true;
        summary_.failed.push_back(PrintableName(path) + ": interrupted; the file is incomplete" + where);
      }
      return;
    }
    EntryStat stat;
    bool statKnown = view_.ReadStat(disk_, e, stat);
    KeepMetadata(file.fd(), e, statKnown ? &stat : nullptr);
    std::string use;
    if (!MakeUnderFreeName(name, use, [&](const char* n) { return file.CommitAs(n); })) {
      int error = errno;
      file.Discard();
      NoteOutputError(error, path);
      summary_.failed.push_back(PrintableName(path) +
                                (error == EEXIST ? ": no free name" : ": writing failed: " + std::string(std::strerror(error))));
      return;
    }
    Named(path, name, use, reason);
    ++summary_.files;
    summary_.bytes += report.bytesDelivered;
    if (view_.LinkCount(e) > 1) written_.emplace(&e, OutPath(use));
    size_t failedBefore = summary_.failed.size();
    if (report.unreadableBytes > 0) {
      std::string detail = report.problems.empty() ? "" : " (" + PrintableName(report.problems.front()) + ")";
      summary_.failed.push_back(PrintableName(path) + ": " + std::to_string(report.unreadableBytes) +
                                " bytes unreadable, written as zeros" + detail);
    } else if (report.reusedBytes > 0) {
      std::string detail = report.problems.empty() ? "" : ": " + PrintableName(report.problems.back());
      summary_.failed.push_back(PrintableName(path) + ": possibly overwritten, incomplete" + detail);
    } else if (report.damagedPointers > 0) {
      std::string detail = report.problems.empty() ? "" : ": " + PrintableName(report.problems.front());
      summary_.failed.push_back(PrintableName(path) + ": incomplete, parts of it could not be located" + detail);
    } else if (report.sizeUnknown) {
      summary_.failed.push_back(PrintableName(path) + ": its size is not known; the " +
                                std::to_string(report.bytesDelivered) + " bytes of its whole blocks were written");
    } else if (IsDeletedKind(e.entryKind) && report.holeBytes > 0) {
      summary_.failed.push_back(PrintableName(path) + ": " + std::to_string(report.holeBytes) +
                                " bytes had no block pointer (lost on deletion?), written as zeros");
    }
    if (!record) return;
    RecoveredFile f;
    f.path = path;
    f.output = OutPath(use);
    f.id = view_.Id(e);
    f.size = report.bytesDelivered;
    f.mode = view_.Mode(e);
    f.deleted = IsDeletedKind(e.entryKind);
    f.modifyTime = e.modifyTime;
    f.changeTime = e.changeTime;
    f.statKnown = statKnown;
    f.stat = stat;
    f.sha256 = hashed ? hash.HexDigest() : std::string();
    f.runs = std::move(runs);
    if (summary_.failed.size() > failedBefore) {
      f.state = report.reusedBytes > 0 ? RecoveredState::kPossiblyOverwritten : RecoveredState::kIncomplete;
      const std::string& line = summary_.failed.back();
      f.note = line.substr(std::min(line.size(), PrintableName(path).size() + 2));
    } else if (view_.FromJournal(e)) {
      f.state = view_.family() == ResultFamily::kXfs ? RecoveredState::kFromLog : RecoveredState::kFromJournal;
    }
    if (!hashed) f.note += std::string(f.note.empty() ? "" : "; ") + "not hashed: more than 16 GiB of holes";
    options_.onFile(f);
  }

  void MakeLink(ResultEntry& e, const std::string& path, int parent, const std::string& name, std::string reason) {
    std::string error;
    std::string target = view_.ReadSymlinkTarget(disk_, e, &error);
    if (target.empty()) {
      summary_.failed.push_back(PrintableName(path) + ": link target: " + PrintableName(error));
      return;
    }
    std::string use;
    EntryStat stat;
    bool statKnown = view_.ReadStat(disk_, e, stat);
    if (MakeUnderFreeName(name, use, [&](const char* n) { return symlinkat(target.c_str(), parent, n) == 0; })) {
      if (root_ && statKnown && fchownat(parent, use.c_str(), stat.uid, stat.gid, AT_SYMLINK_NOFOLLOW) != 0)
        ++summary_.ownersNotKept;
      utimensat(parent, use.c_str(), TimesOf(e, statKnown ? &stat : nullptr).data(), AT_SYMLINK_NOFOLLOW);
      Named(path, name, use, reason);
      ++summary_.links;
      return;
    }
    // No link can be made here (the output file system may not have them): keep the target.
    std::string linkError = std::strerror(errno);
    int fd = CreateExclusive(parent, name, use, path);
    if (fd < 0) return;
    bool ok = write(fd, target.data(), target.size()) == static_cast<ssize_t>(target.size());
    SetTimes(fd, e, statKnown ? &stat : nullptr);
    ok = close(fd) == 0 && ok;
    if (!ok) {
      summary_.failed.push_back(PrintableName(path) + ": writing the link target failed");
      return;
    }
    reason += std::string(reason.empty() ? "" : ", ") + "written as a file holding the link target (" + linkError + ")";
    Renamed(path, shownName_, use, reason);
    ++summary_.linkFiles;
  }

  // Byte runs a report lists per file; a file scattered wider is listed by its first ones.
  static constexpr size_t kMaxRuns = 100000;

  const ResultView& view_;
  DiskHandle& disk_;
  const RecoverOptions& options_;
  Selection& selection_;
  ProgressSink* progress_;
  uint64_t totalBytes_;
  uint64_t totalFiles_;
  int topFd_;  // the output folder
  RecoverySummary& summary_;
  bool root_;  // owners can be given
  std::set<const ResultEntry*> entered_;
  std::vector<int> fds_;  // open folder at each depth; [0] is the output folder
  // The open folder's path relative to the output folder, and where each open folder's path
  // ends in it: one path, not one per depth (a thousand nested long names would hold every
  // ancestor's path at once).
  std::string outDir_;
  std::vector<size_t> outDirEnds_;
  std::unordered_map<const ResultEntry*, std::string> written_;  // hard-linked files written, where
  std::string shownName_;  // the name of the entry being recovered, in its folder
  // Per output path of a name that clashed: the next "~N" to try.
  std::unordered_map<std::string, int> nextFree_;
  std::string outputError_, outputErrorPath_;  // the failure that ended the run
  // Extent-tree and indirect blocks of the files read so far, so that files pointing into
  // one crafted tree do not each read it again; a file read a second time (under another
  // name) is not measured against its own first reading.
  RangeSet claimedNodes_;
  std::unordered_set<const ResultEntry*> read_;
  uint64_t done_ = 0, reported_ = 0;  // bytes of the range done, and when last reported
  uint64_t filesDone_ = 0;
  std::string current_;  // the file at hand, for the progress
  uint64_t fileEnd_ = 0;  // where the range stands after the files visited so far
  uint64_t renamedUnlisted_ = 0;
};

}  // namespace

uint32_t CountRecoverable(const ResultView& view, const std::vector<RecoveryChoice>& chosen,
                          const RecoverOptions& options, uint64_t* bytes) {
  uint32_t total = 0;
  uint64_t sizes = 0;
  Selection selection(view, chosen, options);
  TreeWalk count(view);
  count.visit = [&](ResultEntry& e, const std::string&, const std::string& path, int depth) {
    if (selection.Check(e, path, depth) != LeftOut::kNo) return WalkStep::kSkip;
    if (!view.IsFolder(e)) {
      if (total < UINT32_MAX) ++total;
      sizes += std::min(view.Size(e), UINT64_MAX - sizes);
    }
    return WalkStep::kEnter;
  };
  for (const RecoveryChoice& c : chosen) count.Walk(*c.entry, c.path, 0, true);
  if (bytes) *bytes = sizes;
  return total;
}

uint64_t CountOrphans(const ResultView& view) {
  uint64_t orphans = 0;
  for (ResultEntry* top : view.TopFolders()) {
    if (view.Name(*top) != "Extra Found Files") continue;
    TreeWalk count(view);
    count.visit = [&](ResultEntry& e, const std::string&, const std::string&, int depth) {
      if (depth > 0 && view.Reserved(e) == ReservedRole::kNone) ++orphans;
      return WalkStep::kEnter;
    };
    count.Walk(*top, view.Name(*top), 0, true);
  }
  return orphans;
}

bool RecoverToFolder(const ResultView& view, DiskHandle& disk, const std::vector<RecoveryChoice>& chosen,
                     const std::string& outDir, const RecoverOptions& options, ProgressSink* progress,
                     RecoverySummary& summary, std::string* error) {
  std::vector<std::string> sources;
  if (disk.disk != nullptr) sources = SourcePaths(*disk.disk);
  if (Status why = OutputRefusal(outDir, {OutputKind::kFolder, false}, sources); !why.ok()) {
    if (error) *error = why.message();
    return false;
  }
  if (options.report && !options.reportPath.empty()) {
    if (Status why = OutputRefusal(options.reportPath, {OutputKind::kFile, false}, sources); !why.ok()) {
      if (error) *error = why.message();
      return false;
    }
  }
  if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error) *error = PrintableName(outDir) + ": cannot be created: " + std::strerror(errno);
    return false;
  }
  int outFd = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outFd < 0) {
    if (error) *error = PrintableName(outDir) + ": not a usable folder: " + std::strerror(errno);
    return false;
  }
  uint64_t totalBytes = 0;
  const uint32_t totalFiles = CountRecoverable(view, chosen, options, &totalBytes);
  if (progress) progress->ProgressBytes(0, totalBytes);

  RecoverOptions run = options;
  DfxmlReport report;
  if (options.report) {
    const FsAnalysis& a = view.analysis();
    DfxmlReport::Source source;
    source.image = a.disk ? a.disk->devicePath : std::string();
    if (a.partition) {
      source.partitionOffset = a.partition->startOffset > 0 ? static_cast<uint64_t>(a.partition->startOffset) : 0;
      source.blockSize = a.partition->blockSize;
      source.fsType = a.partition->fsType;
    }
    source.sectorSize = a.disk ? a.disk->sectorSize : 0;
    source.program = options.program;
    source.version = options.version;
    source.commandLine = options.commandLine;
    bool inFolder = options.reportPath.empty();
    if (!report.Open(inFolder ? std::string("recovery-report.xml") : options.reportPath, source, inFolder ? outFd : -1)) {
      summary.reportError = "the report cannot be created: " + std::string(std::strerror(errno));
    } else {
      run.onFile = [&](const RecoveredFile& f) {
        report.Add(f);
        if (options.onFile) options.onFile(f);
      };
    }
  }
  Selection selection(view, chosen, run);
  Recoverer recoverer(view, disk, run, selection, progress, totalBytes, totalFiles, outFd, summary);
  for (const RecoveryChoice& c : chosen) {
    // With keepPaths the folders leading to the chosen entry are made first (merged into
    // when there); their own metadata is not the point of the choice and is not copied.
    int parentFd = outFd;
    std::string base;
    std::vector<int> opened;
    bool placed = true;
    if (options.keepPaths) {
      for (size_t from = 0, slash; (slash = c.path.find('/', from)) != std::string::npos; from = slash + 1) {
        std::string reason;
        std::string name = SafeName(c.path.substr(from, slash - from), 0, reason);
        int fd = -1;
        if (mkdirat(parentFd, name.c_str(), 0755) == 0 || errno == EEXIST)
          fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          summary.failed.push_back(PrintableName(c.path) + ": its folder " + PrintableName(base + name) +
                                   " cannot be made: " + std::strerror(errno));
          placed = false;
          break;
        }
        opened.push_back(fd);
        parentFd = fd;
        base += name + "/";
      }
    }
    if (placed) recoverer.Recover(*c.entry, c.path, parentFd, base);
    for (int fd : opened) close(fd);
    if (recoverer.interrupted() || summary.outputFailed) break;
  }
  recoverer.EndRenamed();
  recoverer.EndFiles();
  if (progress) progress->ProgressBytes(totalBytes, totalBytes);
  if (report.open()) {
    std::string named;
    std::string line = std::to_string(summary.files) + " files, " + std::to_string(summary.bytes) + " bytes; " +
                       std::to_string(summary.failed.size()) + " not recovered completely" +
                       (summary.interrupted ? "; interrupted" : "");
    if (report.Close(line, &named))
      summary.reportWritten = options.reportPath.empty() ? named : options.reportPath;
    else
      summary.reportError = "the report cannot be written: " + std::string(std::strerror(errno));
  }
  close(outFd);
  if (summary.outputFailed) {
    // What the rest would need: the sizes the remaining files claim.
    uint64_t needed = totalBytes > summary.bytes ? totalBytes - summary.bytes : 0;
    summary.stopReason = "The output cannot take more (" + recoverer.outputError() + ", at " +
                         recoverer.outputErrorPath() + "): stopped after " + std::to_string(summary.files) +
                         " completed files; about " + FormatSize(needed) + " (" + std::to_string(needed) +
                         " bytes) more are needed for the rest";
  }
  return true;
}

}  // namespace delver
