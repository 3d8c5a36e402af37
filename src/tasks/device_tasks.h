// The device tree's commands that work on a range of a device or on its scan results: create
// region, image copy, free-space extraction, saving and opening scan information. Each task
// runs on the caller's worker thread under the busy/cancel protocol (the caller has claimed
// the busy flag with TryBeginTask); each says its start and its end as output lines and
// clears the busy flag last, so that the window and the terminal report the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "analysis/fs_analysis.h"
#include "report/output.h"
#include "report/status.h"
#include "storage/records.h"

namespace delver {

// Create region on the caller's thread: the range rule (RegionRangeValid) is the dialog's;
// this probes and appends the region, or says "Create Region: %s failed". Refused with the
// busy warning while a task may be using the device (its partition list would change under it).
Status CreateRegionCommand(DiskInfo& disk, uint64_t start, uint64_t size, OutputSink* out);

// Why a copy of [offset, offset + length) of the storage at sourcePath (sourceSize bytes) may
// not go into the new file destination, or Ok. The engine's one output check decides on the
// destination (never a device, never storage being examined: the devices of the list and the
// source; never an existing file, nor one beside it that the copy's map file would take); the
// range must be non-empty and lie on the source.
Status ImageCopyRefusal(const DeviceList& devices, const std::string& sourcePath, uint64_t sourceSize,
                        uint64_t offset, uint64_t length, const std::string& destination);

// The image copy on the worker: "Create Image" / "Copy: %s,please wait...", CopyImage (a
// map file beside the copy names what could not be read), then "Copy: %s completed", "Copy:
// %s is canceled" or "Copy: %s failed: why"; finished, then the end of the task.
Status ImageCopyTask(DiskInfo& source, uint64_t offset, uint64_t length, const std::string& destination,
                     OutputSink* out, ProgressSink* progress, const std::function<void()>& finished = {});

// Free-space extraction of a partition on the worker: "free space" /
// "Extract: %s: %s free space ,please wait...", ExtractFreeSpace (replace: the user agreed
// to replace an existing file), "... free space is canceled" or "... free space completed".
Status FreeSpaceTask(DiskInfo& disk, const PartInfo& part, const std::string& path, uint8_t option, bool replace,
                     OutputSink* out, ProgressSink* progress, const std::function<void()>& finished = {});

// Save scan information of a device on the worker: "Save scan information" /
// "Save scan information: %s,please wait...", WriteScanInformation, "... completed".
Status SaveScanInfoTask(DiskInfo& disk, const std::string& path, bool replace, OutputSink* out,
                        const std::function<void()>& finished = {});

// Open scan information into a device on the worker: the file is read into a copy of the
// device with its scan results cleared; publish receives the change that puts the copy's
// scan results and partitions into the device, to run where the device list may change (the
// tree is rebuilt there). Lines "Open scan information" / "...: %s,please wait...",
// "...: %s completed".
Status OpenScanInfoTask(DiskInfo& disk, const std::string& path, OutputSink* out,
                        const std::function<void(const std::function<void()>& change)>& publish,
                        const std::function<void()>& finished = {});

}  // namespace delver
