#include "scan/region.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/output_file.h"
#include "common/text.h"
#include "detection/detect.h"
#include "scan/range_reader.h"
#include "storage/output_guard.h"
#include "storage/rescue_map.h"
#include "report/output.h"

namespace delver {

namespace {

constexpr uint64_t kCopyPiece = 4 * 1024 * 1024;

}  // namespace

bool RegionRangeValid(const DiskInfo& disk, uint64_t start, uint64_t size) {
  uint64_t end = 0;
  return size != 0 && !__builtin_add_overflow(start, size, &end) && end < disk.sizeBytes;
}

Status CreateRegion(FsAnalysis& analysis, uint64_t start, uint64_t size) {
  if (analysis.disk == nullptr) return {StatusCode::kInvalidArgument, "no device"};
  DiskInfo& disk = *analysis.disk;
  ScopedDisk opened(&disk);
  if (!opened.ok()) return DeviceNotOpened(analysis, disk);
  PartInfo region;
  region.name = "Region" + std::to_string(disk.partitions.size() + 1) + " On " + disk.displayName;
  region.deviceName = disk.devicePath;
  region.origin = kOriginTable;
  region.startOffset = static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX));
  region.sizeBytes = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  region.sectorSize = disk.sectorSize;
  region.fsType = kFsTypeUnknown;
  bool readable = false;
  RecogniseAt(opened.handle(), disk, start, region, false, &readable);
  // An unreadable start is probed as nothing: the region stays "Unknown" with its size.
  if (!readable)
    PostResourceArgValueLine(analysis.outputWindow, "error", disk.displayName, kError, static_cast<int64_t>(start));
  region.label = "Region";
  disk.partitions.push_back(region);
  return Status::Ok();
}

Status CopyImage(FsAnalysis& analysis, uint64_t offset, uint64_t length, const std::string& destination,
                 bool replace) {
  if (analysis.disk == nullptr) return {StatusCode::kInvalidArgument, "no device"};
  DiskInfo& disk = *analysis.disk;
  // Never write to storage under examination: not into a device, not into the image itself.
  if (Status why = OutputRefusal(destination, {OutputKind::kFile, replace}, SourcePaths(disk)); !why.ok())
    return why;
  if (length == 0) return {StatusCode::kInvalidArgument, "nothing to copy: the length is 0"};
  // Beside the copy, the map of what could not be read, in the format ddrescue reads and
  // writes: the copy can be analysed with it and finished later by ddrescue.
  const std::string mapPath = destination + ".map";
  if (Status why = OutputRefusal(mapPath, {OutputKind::kFile, replace}, SourcePaths(disk)); !why.ok())
    return why;
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end) || end > disk.sizeBytes)
    return {StatusCode::kInvalidArgument, "the range runs past the end of " + PrintableName(disk.displayName) +
                                              " (" + std::to_string(disk.sizeBytes) + " bytes)"};
  ScopedDisk opened(&disk);
  if (!opened.ok()) return DeviceNotOpened(analysis, disk);
  DiskHandle& h = *opened.handle();
  OutputFile out;
  if (!out.Create(destination))
    return {StatusCode::kCannotOpen, PrintableName(destination) + ": cannot be created: " + std::strerror(errno)};
  const int fd = out.fd();
  RangeSet unread;  // of the copy
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(length, kCopyPiece)));
  uint64_t pieces = (length + kCopyPiece - 1) / kCopyPiece;
  analysis.SendProgressRange(static_cast<uint32_t>(std::min<uint64_t>(pieces, UINT32_MAX)));
  Status result;  // the first failure; the copy ends there
  uint64_t done = 0, step = 0;
  while (done < length) {
    if (analysis.Cancelled()) {
      result = {StatusCode::kCancelled, "interrupted after " + std::to_string(done) + " bytes; the image is incomplete"};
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
        result = {StatusCode::kWriteFailed,
                  PrintableName(destination) + ": writing failed after " + std::to_string(done) + " bytes: " + why};
        break;
      }
      p += w;
      left -= static_cast<uint64_t>(w);
    }
    if (!result.ok()) break;
    done += n;
    analysis.SendProgressStep(static_cast<uint32_t>(std::min<uint64_t>(++step, UINT32_MAX)));
  }
  // Only a complete copy carries the name. An interrupted one is kept apart as
  // NAME.incomplete with its map (hours of reading a failing disk are not thrown away: ddrescue
  // finishes it from the map); one whose writing failed is removed.
  std::string copyName = destination, map;
  if (result.ok() && !out.Commit(replace))
    result = {StatusCode::kWriteFailed, PrintableName(destination) + ": writing failed: " + std::strerror(errno)};
  if (!result.ok()) {
    std::string kept = out.Discard(analysis.Cancelled() && done > 0);
    if (kept.empty()) return result;
    size_t slash = destination.rfind('/');
    copyName = (slash == std::string::npos ? std::string() : destination.substr(0, slash + 1)) + kept;
    result = {result.code(), result.message() + "; what was copied is kept as " + PrintableName(copyName)};
  }
  // What was not reached (an interruption) is "not tried" for ddrescue.
  map = FormatRescueMap(length, unread, done);
  OutputFile mapFile;
  const std::string mapName = copyName + ".map";
  if (!mapFile.Create(mapName) || !mapFile.Write(map.data(), map.size()) || !mapFile.Commit(replace)) {
    PostOutputLine(analysis.outputWindow, "error", mapName + ": the map file cannot be written", kError);
    if (result.ok()) result = {StatusCode::kWriteFailed, PrintableName(mapName) + ": the map file cannot be written"};
  }
  return result;
}

}  // namespace delver
