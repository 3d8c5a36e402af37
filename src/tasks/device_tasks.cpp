/*
 * Runs the long device operations in one shared sequence: post a start line, fill a local
 * FsAnalysis, hand it to the engine call that does the work, post an end line, give up the busy
 * flag. The functions ending in Task have a single way out, through the helper that clears the
 * flag. Creating a region and checking an image copy claim nothing. Outcomes are returned as a
 * Status besides being posted.
 */
#include "tasks/device_tasks.h"

#include <utility>
#include <vector>

#include "common/text.h"
#include "persist/scan_info.h"
#include "scan/free_space.h"
#include "scan/region.h"
#include "storage/output_guard.h"
#include "tasks/device_commands.h"

namespace delver {

namespace {

// Stores plain addresses, so disk, out and progress must outlive the analysis. The partition is
// left unset; a task limited to one partition sets it afterwards.
void SetUp(FsAnalysis& a, DiskInfo& disk, OutputSink* out, ProgressSink* progress) {
  a.disk = &disk;
  a.outputWindow = out;
  a.progressWindow = progress;
  a.cancel = &TaskCancel();
}

// The task's last steps, in the order every task keeps: the progress dialog closes, then the
// busy flag is given back.
void Finish(const std::function<void()>& finished) {
  // Once EndTask has run another command may claim the flag, so nothing belonging to this task may
  // follow it.
  if (finished) finished();
  EndTask();
}

}  // namespace

Status CreateRegionCommand(DiskInfo& disk, uint64_t start, uint64_t size, OutputSink* out) {
  // Asks about this device rather than the flag alone, so a region can still be added while a task
  // works on another device.
  if (TaskUsesDevice(disk)) {
    PostBusyRefusal(out);
    return {StatusCode::kRefused, kBusyWarning};
  }
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.outputWindow = out;
  Status made = CreateRegion(analysis, start, size);
  if (!made.ok()) PostOutputLine(out, "error", "Create Region: " + disk.displayName + " failed", kError);
  return made;
}

Status ImageCopyRefusal(const DeviceList& devices, const std::string& sourcePath, uint64_t sourceSize,
                        uint64_t offset, uint64_t length, const std::string& destination) {
  if (destination.empty()) return {StatusCode::kInvalidArgument, "no destination"};
  std::vector<std::string> sources = SourcePaths(devices);
  // The source need not be in the device list, so its path is added for the output check to
  // compare against.
  if (!sourcePath.empty()) sources.push_back(sourcePath);
  for (const std::string& path : {destination, destination + ".map"})
    if (Status why = OutputRefusal(path, {OutputKind::kFile, false}, sources); !why.ok()) return why;
  // end is exclusive, so a range may stop exactly at the end of the source: with 1000 bytes,
  // offset 900 and length 100 give 1000 and pass, while length 101 gives 1001 and is refused. The
  // checked addition is needed because a sum beyond 64 bits would wrap to a small number and look
  // valid.
  uint64_t end = 0;
  if (length == 0 || __builtin_add_overflow(offset, length, &end) || end > sourceSize)
    return {StatusCode::kInvalidArgument, "start position or size error: the range must lie on " +
                                              PrintableName(sourcePath) + " (" + std::to_string(sourceSize) + " bytes)"};
  return Status::Ok();
}

Status ImageCopyTask(DiskInfo& source, uint64_t offset, uint64_t length, const std::string& destination,
                     OutputSink* out, ProgressSink* progress, const std::function<void()>& finished) {
  const std::string what = source.displayName + " -> " + destination;
  PostOutputLine(out, "Create Image", "Copy: " + what + ",please wait...", kInfo);
  FsAnalysis analysis;
  SetUp(analysis, source, out, progress);
  Status copied = CopyImage(analysis, offset, length, destination);
  // Tested before the general failure, because a cancelled copy is not ok either and would be
  // reported as failed.
  if (copied.code() == StatusCode::kCancelled)
    PostOutputLine(out, "Create Image", "Copy: " + what + " is canceled (" + copied.message() + ")", kWarning);
  else if (!copied.ok())
    PostOutputLine(out, "error", "Copy: " + what + " failed: " + copied.message(), kError);
  else
    PostOutputLine(out, "Create Image", "Copy: " + what + " completed", kInfo);
  Finish(finished);
  return copied;
}

Status FreeSpaceTask(DiskInfo& disk, const PartInfo& part, const std::string& path, uint8_t option, bool replace,
                     OutputSink* out, ProgressSink* progress, const std::function<void()>& finished) {
  const std::string what = disk.displayName + ": " + part.name;
  PostOutputLine(out, "free space", "Extract: " + what + " free space ,please wait...", kInfo);
  FsAnalysis analysis;
  SetUp(analysis, disk, out, progress);
  PartInfo range = part;  // the partition list may change while the worker reads
  analysis.partition = &range;
  Status done = ExtractFreeSpace(analysis, path, option, replace);
  // The engine says every other failure itself; a block size it cannot use it only returns.
  if (done.code() == StatusCode::kDamaged) PostOutputLine(out, "error", PrintableName(done.message()), kError);
  PostOutputLine(out, "free space",
                 "Extract: " + what + (analysis.Cancelled() ? " free space is canceled" : " free space completed"), kInfo);
  Finish(finished);
  return done;
}

Status SaveScanInfoTask(DiskInfo& disk, const std::string& path, bool replace, OutputSink* out,
                        const std::function<void()>& finished) {
  PostOutputLine(out, "Save scan information", "Save scan information: " + disk.displayName + ",please wait...", kInfo);
  FsAnalysis analysis;
  SetUp(analysis, disk, out, nullptr);
  Status written = WriteScanInformation(analysis, path, replace);
  PostOutputLine(out, "Save scan information", "Save scan information: " + disk.displayName + " completed", kInfo);
  Finish(finished);
  return written;
}

Status OpenScanInfoTask(DiskInfo& disk, const std::string& path, OutputSink* out,
                        const std::function<void(const std::function<void()>& change)>& publish,
                        const std::function<void()>& finished) {
  PostOutputLine(out, "Open scan information", "Open scan information: " + disk.displayName + ",please wait...", kInfo);
  // Read into a copy: the window keeps showing the device until the result is published.
  DiskInfo scratch;
  scratch.displayName = disk.displayName;
  scratch.devicePath = disk.devicePath;
  scratch.sectorSize = disk.sectorSize;
  scratch.sizeBytes = disk.sizeBytes;
  // Partitions of any other origin are left behind, so the device loses them when the result is
  // published.
  for (const PartInfo& p : disk.partitions)
    if (p.origin == kOriginTable) scratch.partitions.push_back(p);
  FsAnalysis analysis;
  SetUp(analysis, scratch, out, nullptr);
  Status read = ReadScanInformation(path, analysis);
  // The open replaces the device's scan results by the file's, whatever the file held.
  if (publish)
    publish([&] {
      // The change refers to the local scratch and moves out of it, so publish must have run it,
      // once, before returning.
      disk.scanState = std::move(scratch.scanState);
      disk.partitions = std::move(scratch.partitions);
    });
  PostOutputLine(out, "Open scan information", "Open scan information: " + disk.displayName + " completed", kInfo);
  Finish(finished);
  return read;
}

}  // namespace delver
