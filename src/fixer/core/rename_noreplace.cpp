#include "core/rename_noreplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace delver {

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  // EINVAL: the file system does not take the flag; ENOSYS: the kernel lacks the call.
  if (errno != EINVAL && errno != ENOSYS) return 0;
  return RenameByLinkNoReplace(from, to);
}

int RenameByLinkNoReplace(const char* from, const char* to) {
  if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return 0;
  if (unlinkat(AT_FDCWD, from, 0) != 0) {
    // Keep the file under its old name rather than under two names.
    int saved = errno;
    unlinkat(AT_FDCWD, to, 0);
    errno = saved;
    return 0;
  }
  return 1;
}

}  // namespace delver
