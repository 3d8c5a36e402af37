// Read-only byte access to any device of the device list.
#pragma once

#include <cstdint>

#include "storage/records.h"

namespace delver {

// Access word of OpenDisk; the only access the program asks for.
constexpr uint32_t GENERIC_READ = 0x80000000u;

struct DiskHandle {
  int osHandle = -1;          // file descriptor of a Drive or ImageFile; -1 when closed
  DiskInfo* disk = nullptr;   // not owned
};

// Opens (open != 0) or closes (open == 0) what the device needs for reading. Devices and
// images are always opened read-only, whatever access asks for. 1 success, 0 failure.
int OpenDisk(DiskHandle* h, uint32_t access, int open);

// OpenDisk(h, 0, 0).
int CloseDisk(DiskHandle* h);

// Reads length bytes at the absolute byte offset into buffer. Returns the byte count
// placed in buffer: shorter at the end of an image, 0 on failure or past the end.
uint32_t ReadDisk(DiskHandle* h, void* buffer, uint32_t length, uint64_t offset);

// Reads length bytes at offset from an open descriptor, looping over short reads until
// length bytes or the end. The byte count read; 0 on failure or at the end.
uint32_t ReadHandle(int fd, void* buffer, uint32_t length, uint64_t offset);

// Size of an open file or block device in bytes (0 when unknown).
uint64_t SizeOfOpenFile(int fd);

// Opens and closes a handle for the lifetime of a scope.
class ScopedDisk {
 public:
  explicit ScopedDisk(DiskInfo* disk) { handle_.disk = disk; ok_ = OpenDisk(&handle_, GENERIC_READ, 1) == 1; }
  ~ScopedDisk() { if (ok_) CloseDisk(&handle_); }
  ScopedDisk(const ScopedDisk&) = delete;
  ScopedDisk& operator=(const ScopedDisk&) = delete;
  bool ok() const { return ok_; }
  DiskHandle* handle() { return &handle_; }

 private:
  DiskHandle handle_;
  bool ok_ = false;
};

}  // namespace delver
