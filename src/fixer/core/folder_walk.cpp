#include "core/folder_walk.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/doc_type.h"
#include "core/rename_noreplace.h"

namespace delver {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Reads length bytes at offset; bytes past the end of the file stay zero. Returns 0 on a read
// error (errno set).
int ReadZeroFilled(int fd, uint64_t offset, std::vector<uint8_t>& buf, size_t length) {
  buf.assign(length, 0);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buf.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An offset beyond what off_t can address lies past the end of any file.
      if (errno == EINVAL || errno == EOVERFLOW) return 1;
      return 0;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return 1;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Gives the file at report.path its new extension and fills the report's outcome.
void MoveToExtension(FixReport& report, std::string_view ext, const SuffixerOptions& options) {
  std::string target = NewDocumentName(report.path, ext);
  // Already right: renaming onto itself would be refused as an existing name.
  if (target == report.path) {
    report.success = 1;
    report.newPath = target;
    return;
  }
  if (options.dryRun) {
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
      report.reason = "a file named " + target + " already exists";
      return;
    }
    if (errno != ENOENT) {
      report.reason = "cannot check " + target + ": " + ErrnoText(errno);
      return;
    }
    std::string parent = ParentFolder(report.path);
    if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      report.reason = "cannot rename in " + parent + ": " + ErrnoText(errno);
      return;
    }
    report.success = 1;
    report.newPath = target;
    return;
  }
  if (RenameNoReplace(report.path.c_str(), target.c_str())) {
    report.success = 1;
    report.newPath = target;
    report.reason.clear();
    return;
  }
  if (errno == EEXIST || errno == ENOTEMPTY) {
    report.reason = "a file named " + target + " already exists";
  } else {
    report.reason = "cannot rename to " + target + ": " + ErrnoText(errno);
  }
}

enum class EntryType { kFolder, kLink, kOther };

struct FolderEntry {
  std::string name;
  EntryType type;
};

// Lists a folder's entries in the order the file system returns them. The list is taken in
// full before anything is renamed, so that a renamed file is not met a second time under its
// new name. Returns 0 (errno set) when the folder cannot be opened or read to the end.
int ListFolder(const std::string& path, bool followLink, std::vector<FolderEntry>& entries) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
    return 0;
  }
  int result = 1;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(dir);
    if (de == nullptr) {
      if (errno != 0) result = 0;
      break;
    }
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    unsigned char type = de->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    EntryType entryType = type == DT_DIR   ? EntryType::kFolder
                          : type == DT_LNK ? EntryType::kLink
                                           : EntryType::kOther;
    entries.push_back({de->d_name, entryType});
  }
  int saved = errno;
  closedir(dir);
  errno = saved;
  return result;
}

int WalkLevel(const std::string& folder, bool followLink, const std::atomic<int>& stop,
              const SuffixerOptions& options, const FixReportFn& report) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, followLink, entries)) {
    FixReport failed;
    failed.kind = FixReport::Kind::kFolder;
    failed.path = folder;
    failed.reason = "cannot list folder: " + ErrnoText(errno);
    report(failed);
    // Whatever was listed before a read error is still examined.
    if (entries.empty()) return 0;
  }
  for (const FolderEntry& entry : entries) {
    if (stop.load() != 0) break;
    std::string path = JoinPath(folder, entry.name);
    if (entry.type == EntryType::kFolder) {
      WalkLevel(path, false, stop, options, report);
    } else {
      report(FixDocument(path, options));
    }
  }
  return 1;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

FixReport FixDocument(const std::string& path, const SuffixerOptions& options) {
  FixReport report;
  report.path = path;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    report.reason = "cannot examine: " + ErrnoText(errno);
    return report;
  }
  if (S_ISLNK(st.st_mode)) {
    report.reason = "symbolic link, not followed";
    return report;
  }
  if (!S_ISREG(st.st_mode)) {
    report.reason = "not a regular file";
    return report;
  }
  // O_NONBLOCK and O_NOFOLLOW: should the entry be swapped for a pipe or a link meanwhile,
  // the open neither hangs nor leaves the tree.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report.reason = "cannot open: " + ErrnoText(errno);
    return report;
  }
  std::vector<uint8_t> header, directory, window;
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    close(fd);
    report.reason = "not a regular file";
    return report;
  }
  ok = ReadZeroFilled(fd, 0, header, kOle2HeaderReadSize) &&
       ReadZeroFilled(fd, Ole2DirectoryOffset(header), directory, kOle2DirectoryReadSize) &&
       ReadZeroFilled(fd, kOoxmlWindowOffset, window, kOoxmlWindowSize);
  int readErr = errno;
  close(fd);
  if (!ok) {
    report.reason = "cannot read: " + ErrnoText(readErr);
    return report;
  }

  report.reason = "not a Word, Excel or PowerPoint document";
  std::string_view ext = Ole2ExtensionFromDirectory(directory);
  if (!ext.empty()) {
    MoveToExtension(report, ext, options);
    if (report.success) return report;
  }
  // A compound file whose rename was refused still gets the package test, as any other file.
  ext = OoxmlExtensionFromWindow(window);
  if (!ext.empty()) MoveToExtension(report, ext, options);
  if (report.success) report.reason.clear();
  return report;
}

int WalkFolder(const std::string& folder, const std::atomic<int>& stop,
               const SuffixerOptions& options, const FixReportFn& report) {
  // The chosen folder itself may be reached through a link; nothing below it is.
  return WalkLevel(folder, true, stop, options, report);
}

}  // namespace delver
