#include "scan/region.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "detection/detect.h"
#include "storage/rescue_map.h"
#include "tasks/output.h"

namespace delver {

namespace {

constexpr uint64_t kCopyPiece = 4 * 1024 * 1024;

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return !path.empty() && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsSource(const DiskInfo& disk, const struct stat& target, int depth) {
  if (depth > 8) return false;
  if (SameFile(target, disk.devicePath)) return true;
  for (const auto& [key, row] : disk.raidRows)
    for (const auto& [position, member] : row.members)
      if (SameFile(target, member.path)) return true;
  for (const VolumeExtent& x : disk.volumeExtents)
    if (x.device != nullptr && IsSource(*x.device, target, depth + 1)) return true;
  return false;
}

}  // namespace

std::string WriteRefusal(const DiskInfo& disk, const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
    return PrintableName(path) + ": is a device; results are written into files only";
  if (IsSource(disk, st, 0)) return PrintableName(path) + ": is the device being read";
  return {};
}

bool RegionRangeValid(const DiskInfo& disk, uint64_t start, uint64_t size) {
  uint64_t end = 0;
  return size != 0 && !__builtin_add_overflow(start, size, &end) && end < disk.sizeBytes;
}

int CreateRegion(FsAnalysis& analysis, uint64_t start, uint64_t size) {
  if (analysis.disk == nullptr) return 0;
  DiskInfo& disk = *analysis.disk;
  DiskHandle h;
  h.disk = &disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
    PostResourceArgLine(analysis.outputWindow, "error", disk.displayName, kError);
    return 0;
  }
  PartInfo region;
  region.name = "Region" + std::to_string(disk.partitions.size() + 1) + " On " + disk.displayName;
  region.deviceName = disk.devicePath;
  region.origin = kOriginTable;
  region.startOffset = static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX));
  region.sizeBytes = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  region.sectorSize = disk.sectorSize;
  region.fsType = "Unknown";
  bool readable = false;
  RecogniseAt(&h, disk, start, region, false, &readable);
  // An unreadable start is probed as nothing: the region stays "Unknown" with its size.
  if (!readable)
    PostResourceArgValueLine(analysis.outputWindow, "error", disk.displayName, kError, static_cast<int64_t>(start));
  region.label = "Region";
  disk.partitions.push_back(region);
  CloseDisk(&h);
  return 1;
}

bool CopyImage(FsAnalysis& analysis, uint64_t offset, uint64_t length, const std::string& destination,
               std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (analysis.disk == nullptr) return fail("no device");
  DiskInfo& disk = *analysis.disk;
  // Never write to storage under examination: not into a device, not into the image itself.
  if (std::string why = WriteRefusal(disk, destination); !why.empty()) return fail(why);
  struct stat dst {};
  if (stat(destination.c_str(), &dst) == 0) return fail(PrintableName(destination) + ": exists; it is not overwritten");
  // Beside the copy, the map of what could not be read, in the format ddrescue reads and
  // writes: the copy can be analysed with it and finished later by ddrescue.
  const std::string mapPath = destination + ".map";
  if (std::string why = WriteRefusal(disk, mapPath); !why.empty()) return fail(why);
  if (stat(mapPath.c_str(), &dst) == 0) return fail(PrintableName(mapPath) + ": exists; it is not overwritten");
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end) || end > disk.sizeBytes)
    return fail("the range runs past the end of " + PrintableName(disk.displayName) + " (" +
                std::to_string(disk.sizeBytes) + " bytes)");
  DiskHandle h;
  h.disk = &disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
    PostResourceArgLine(analysis.outputWindow, "error", disk.displayName, kError);
    return fail(PrintableName(disk.displayName) + ": cannot be opened for reading");
  }
  int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    CloseDisk(&h);
    return fail(PrintableName(destination) + ": cannot be created: " + std::strerror(errno));
  }
  RangeSet unread;  // of the copy
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(length, kCopyPiece)));
  uint64_t pieces = (length + kCopyPiece - 1) / kCopyPiece;
  analysis.SendProgressRange(static_cast<uint32_t>(std::min<uint64_t>(pieces, UINT32_MAX)));
  bool ok = true;
  uint64_t done = 0, step = 0;
  while (done < length) {
    if (Cancelled()) {
      ok = false;
      if (error) *error = "interrupted after " + std::to_string(done) + " bytes; the image is incomplete";
      break;
    }
    uint64_t n = std::min(length - done, kCopyPiece);
    RangeSet bad;
    uint32_t got = ReadDiskChecked(&h, piece.data(), static_cast<uint32_t>(n), offset + done, &bad);
    if (got < n) {
      // What cannot be read is kept as zeros, so that every later byte stays at its place.
      std::fill(piece.begin() + got, piece.begin() + static_cast<std::ptrdiff_t>(n), 0);
      bad.Claim(offset + done + got, n - got);
    }
    for (const RangeSet::Range& r : bad.Ranges()) {
      PostResourceArgValueLine(analysis.outputWindow, "error", disk.displayName, kError, static_cast<int64_t>(r.start));
      unread.Claim(r.start - offset, r.length);
    }
    const uint8_t* p = piece.data();
    uint64_t left = n;
    while (left > 0) {
      ssize_t w = write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::string why = w < 0 ? std::strerror(errno) : "nothing written";
        PostOutputLine(analysis.outputWindow, "error", destination + ": writing failed: " + why, kError);
        ok = false;
        if (error) *error = PrintableName(destination) + ": writing failed after " + std::to_string(done) + " bytes: " + why;
        break;
      }
      p += w;
      left -= static_cast<uint64_t>(w);
    }
    if (!ok) break;
    done += n;
    analysis.SendProgressStep(static_cast<uint32_t>(std::min<uint64_t>(++step, UINT32_MAX)));
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = PrintableName(destination) + ": writing failed: " + std::strerror(errno);
  }
  CloseDisk(&h);
  // What was not reached (an interruption) is "not tried" for ddrescue.
  std::string map = FormatRescueMap(length, unread, done);
  int mapFd = open(mapPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool mapWritten = mapFd >= 0 && write(mapFd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
  if (mapFd >= 0 && close(mapFd) != 0) mapWritten = false;
  if (!mapWritten) {
    PostOutputLine(analysis.outputWindow, "error", mapPath + ": the map file cannot be written", kError);
    if (ok && error) *error = PrintableName(mapPath) + ": the map file cannot be written";
    ok = false;
  }
  return ok;
}

}  // namespace delver
