#include "storage/discovery.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detection/detect.h"
#include "storage/reader.h"

namespace delver {

namespace {

// Size of an open file or block device in bytes.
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

}  // namespace

int OpenImageFile(const std::string& path, DeviceList& list, std::string* reason) {
  DiskInfo disk;
  disk.kind = ImageFile;
  disk.devicePath = path;
  disk.displayName = path;
  disk.serialNumber = "vmdk";
  disk.sectorSize = 512;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (reason) *reason = std::strerror(errno);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (reason) *reason = "is a directory, not an image file or a device";
    return 0;
  }
  DiskHandle h;
  h.disk = &disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
    if (reason) *reason = std::strerror(errno);
    return 0;
  }
  disk.sizeBytes = SizeOfOpenFile(h.osHandle);
  DetectPartitions(disk, &h);
  CloseDisk(&h);
  list.push_back(std::move(disk));
  return 1;
}

}  // namespace delver
