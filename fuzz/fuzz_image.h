// A fuzz input presented to the storage layer as an image file.
//
// The reader only opens paths, so the input goes into one memory file made at start-up
// and the device path names it through /proc/self/fd. Every execution rewrites the same
// file; the engine then opens, preads and closes it exactly as it does a real image.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/records.h"
#include "report/output.h"

namespace delver::fuzz {

class MemoryImage {
 public:
  MemoryImage() {
    fd_ = ::memfd_create("delver-fuzz-image", MFD_CLOEXEC);
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  // Replaces the file's contents with the input.
  void Load(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }

  const std::string& path() const { return path_; }

  // A device record for the image as the image-file route makes it.
  DiskInfo Disk(uint64_t size, uint32_t sectorSize) const {
    DiskInfo disk;
    disk.kind = ImageFile;
    disk.devicePath = path_;
    disk.displayName = "fuzz-image";
    disk.serialNumber = "vmdk";
    disk.sectorSize = sectorSize;
    disk.sizeBytes = size;
    return disk;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Takes every line and keeps none, so that the line-building code runs.
class DiscardingSink : public OutputSink {
 public:
  void Post(const OutputLine& line) override { bytes += line.title.size() + line.text.size(); }
  size_t bytes = 0;
};

class DiscardingProgress : public ProgressSink {
 public:
  void ProgressRange(uint32_t total) override { last = total; }
  void ProgressStep(uint32_t position) override { last = position; }
  uint32_t last = 0;
};

}  // namespace delver::fuzz
