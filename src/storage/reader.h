// Read-only byte access to any device of the device list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/range_set.h"
#include "storage/records.h"

namespace delver {

// Access word of OpenDisk; the only access the program asks for.
constexpr uint32_t GENERIC_READ = 0x80000000u;

class ContainerImage;

struct DiskHandle {
  int osHandle = -1;          // file descriptor of a Drive or ImageFile; -1 when closed
  DiskInfo* disk = nullptr;   // not owned
  // The disk inside an ImageFile held in a container (disk->container), owned from OpenDisk
  // to CloseDisk; osHandle is then the container's first file, reads go through this.
  ContainerImage* container = nullptr;
};

// Opens (open != 0) or closes (open == 0) what the device needs for reading. Devices and
// images are always opened read-only, whatever access asks for. 1 success, 0 failure.
int OpenDisk(DiskHandle* h, uint32_t access, int open);

// OpenDisk(h, 0, 0).
int CloseDisk(DiskHandle* h);

// Reads length bytes at the absolute byte offset into buffer. Returns the byte count
// placed in buffer: shorter at the end of an image, 0 on failure or past the end.
//
// A drive or image read that fails is retried in halves down to single sectors, so that
// one bad sector costs only itself: readable sectors are returned, unreadable ones are
// zero-filled and count as placed. The unreadable ranges are kept per device for the run
// (see the read-failure log below) and are not read again; ReadDiskChecked also hands them
// back for this read, for callers that must tell zeros read from zeros filled in.
uint32_t ReadDisk(DiskHandle* h, void* buffer, uint32_t length, uint64_t offset);
uint32_t ReadDiskChecked(DiskHandle* h, void* buffer, uint32_t length, uint64_t offset, RangeSet* unreadable);

// The first offset at or after offset where the device may hold bytes other than zeros: an
// image file's holes (a sparse image) read as zeros and are passed over; anything else, or
// a file system that cannot tell, gives offset itself. UINT64_MAX when only a hole follows.
uint64_t NextDataOffset(DiskHandle* h, uint64_t offset);

// Reads length bytes at offset from an open descriptor, looping over short reads until
// length bytes or the end. The byte count read; 0 on failure or at the end.
uint32_t ReadHandle(int fd, void* buffer, uint32_t length, uint64_t offset);

// Size of an open file or block device in bytes (0 when unknown).
uint64_t SizeOfOpenFile(int fd);

// Size of what an open handle reads: the disk inside a container, else the file or device.
uint64_t SizeOfOpenDisk(const DiskHandle* h);

// The read-failure log: per device (by devicePath), the byte ranges known unreadable in
// this run (found by reads, or declared from an imaging tool's map), and which of them
// reads have met and no one has reported yet. Safe to use from any thread.
struct ReadFailureTotals {
  uint64_t ranges = 0;  // ranges met by reads in this run
  uint64_t bytes = 0;
};
// Declares [start, start + length) of the device unreadable without reading it (an
// imaging tool left it as zeros): reads meeting it zero-fill it and report it like a
// failed read.
void DeclareUnreadable(const std::string& devicePath, uint64_t start, uint64_t length);
// Ranges met by reads and not yet taken, in ascending order; each range is handed out once.
std::vector<RangeSet::Range> TakeUnreportedReadFailures(const std::string& devicePath);
// Every unreadable range met on the device in this run.
ReadFailureTotals ReadFailuresOf(const std::string& devicePath);
// Whether any part of [start, start + length) of the device is known unreadable.
bool KnownUnreadable(const std::string& devicePath, uint64_t start, uint64_t length);
// Records [start, start + length) of the device at devicePath as unreadable and met: for a
// member of a virtual device, whose reads do not go through ReadDisk.
void NoteUnreadable(const std::string& devicePath, uint64_t start, uint64_t length);
// One read of an open member file of a virtual device: like ReadHandle, with *failed telling
// a read error (or a range known unreadable, which is not read again) from the end of the
// file. Injected faults for devicePath apply.
uint32_t ReadMember(const std::string& devicePath, int fd, void* buffer, uint32_t length, uint64_t offset,
                    bool* failed);
// Forgets the whole log (a new run, or between tests).
void ResetReadFailures();

// Test double of a failing disk: every read of a drive or image file at devicePath that
// overlaps one of these ranges fails, as the kernel fails a whole request holding a bad
// sector. An empty set removes the device's faults.
void InjectReadFaults(const std::string& devicePath, const RangeSet& faults);
void ClearReadFaults();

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
