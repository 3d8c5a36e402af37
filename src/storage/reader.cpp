#include "storage/reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/output_guard.h"
#include "storage/virtual_devices.h"

namespace delver {

int OpenDisk(DiskHandle* h, uint32_t access, int open) {
  if (h == nullptr || h->disk == nullptr) return 0;
  DiskInfo& disk = *h->disk;
  switch (disk.kind) {
    case Drive:
    case ImageFile: {
      if (open == 0) {
        if (h->osHandle >= 0) ::close(h->osHandle);
        h->osHandle = -1;
        return 1;
      }
      (void)access;  // evidence is never opened for writing
      if (h->osHandle >= 0) ::close(h->osHandle);
      int fd = ::open(disk.devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      h->osHandle = fd;
      NoteSourceOpened(fd);
      return fd >= 0 ? 1 : 0;
    }
    case VirtualRaid:
      return OpenVirtualRaid(disk, open);
    case LogicVolume:
      return OpenLogicVolume(disk, open);
    default:
      return 0;
  }
}

uint32_t ReadHandle(int fd, void* buffer, uint32_t length, uint64_t offset) {
  if (fd < 0 || buffer == nullptr) return 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint64_t SizeOfOpenFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) == 0) return size;
    return 0;
  }
  return st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int CloseDisk(DiskHandle* h) { return OpenDisk(h, 0, 0); }

uint32_t ReadDisk(DiskHandle* h, void* buffer, uint32_t length, uint64_t offset) {
  if (h == nullptr || h->disk == nullptr || buffer == nullptr || length == 0) return 0;
  switch (h->disk->kind) {
    case Drive:
    case ImageFile: {
      return ReadHandle(h->osHandle, buffer, length, offset);
    }
    case VirtualRaid:
      return ReadVirtualRaid(*h->disk, buffer, length, offset);
    case LogicVolume:
      return ReadLogicVolume(*h->disk, buffer, length, offset);
    default:
      return 0;
  }
}

}  // namespace delver
