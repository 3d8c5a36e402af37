// The commands of the device tree and the one-task-at-a-time protocol of worker threads.
//
// Front ends call these on their own thread; what a command refuses or reports goes to the
// output sink as one line, so the window and the terminal show the same texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/fs_analysis.h"
#include "report/cancel.h"
#include "report/output.h"
#include "report/status.h"
#include "storage/records.h"
#include "storage/virtual_raid.h"

namespace delver {

inline constexpr const char* kBusyWarning = "The other threads is working,please wait...";
inline constexpr const char* kDeviceWarning = "Please select correct device";

// The one worker the window runs at a time: its busy flag and its cancel token (the progress
// dialog's Cancel sets it; the task hands it to the work it starts).
extern std::atomic<int> g_busyFlag;
CancelToken& TaskCancel();

// Sets the busy flag when it is clear, as one atomic step, so that two commands in quick
// succession can never start two workers; clears the cancel flag. device names the device
// the task works on (null when it names none), so that commands changing a device can tell
// whether the task uses it. False when another task runs.
bool TryBeginTask(const DiskInfo* device = nullptr);
// The task's last step: forgets its device and clears the busy flag.
void EndTask();
bool TaskRunning();

// The busy refusal: the line "warning" / kBusyWarning, level 2.
void PostBusyRefusal(OutputSink* out);
// TryBeginTask, or the busy refusal.
bool BeginTaskOrRefuse(OutputSink* out, const DiskInfo* device = nullptr);
// The busy refusal alone, for commands that start no task but must not run beside one.
bool RefuseWhenBusy(OutputSink* out);

// Whether the running task may be using device: it works on it, or it did not say which
// device it works on.
bool TaskUsesDevice(const DiskInfo& device);

// The device and partition a tree item names: the first device whose displayName equals
// deviceText, and when partitionText is not empty, its first partition of that name.
struct Selection {
  DiskInfo* disk = nullptr;
  PartInfo* part = nullptr;
};
Selection FindSelection(DeviceList& list, const std::string& deviceText, const std::string& partitionText);

// The identifier a window keeps for an open partition: unique while the partition lives.
inline uint64_t PartitionIdentifier(const PartInfo* part) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(part));
}

// Takes the map file GNU ddrescue (or our image copy) wrote for the image at imagePath: the
// ranges it names as unread count as unreadable on the image for the rest of the run, so
// files holding them are reported incomplete instead of holding zeros. Called before the
// image is opened, so that probing already meets them. One information line says how much
// the map names; a map that cannot be read is kCannotOpen or kDamaged with the reason.
Status DeclareRescueMap(const std::string& imagePath, const std::string& mapPath, OutputSink* out);

// The map file that image copies leave beside the image (IMAGE.map), when there is one.
std::string RescueMapBeside(const std::string& imagePath);

// Open image files: each path already listed gives "This file is already opened", each that
// cannot be opened "Open: %s failed" (and the system's reason). Each image is opened with
// the map badMap names, or else with the map beside it (RescueMapBeside); a map that cannot
// be read is said and the image is not opened. Returns how many were added.
int OpenImageFiles(DeviceList& list, const std::vector<std::string>& paths, OutputSink* out,
                   const std::string& badMap = {});

// Clear scan results of the device named deviceText. Refused with the busy warning while a
// task may be using the device, with the device warning when there is no such device.
// True when the results were cleared (the tree must be rebuilt).
bool ClearScanResultsCommand(DeviceList& list, const std::string& deviceText, OutputSink* out);

// Close device (an item text naming a device) or remove region (a text beginning with
// "Region"). Refused with the busy warning while a task may be using the device, and with a
// warning while a logic volume reads from the device. True when something was removed.
bool CloseDeviceOrRegion(DeviceList& list, const std::string& itemText, OutputSink* out);

// A copy of disk for a worker to scan into while the window keeps reading the device: the
// copy opens and closes descriptors of its own.
DiskInfo WorkingCopy(const DiskInfo& disk);

// Quick scan of a device (part null) or one of its partitions, as the worker runs it: the
// start line, the scan, publish, "Quick scan: %s completed" (also after a cancel), finished
// (the progress dialog closes), and the end of the task (begun by the caller with
// TryBeginTask). The scan fills a copy of the device, so the window may read the partition
// list while the worker runs; publish receives the change that drops the earlier quick-scan
// partitions and adds the new ones, to run where the device list may be changed, and shows
// the device tree again.
void QuickScanTask(DiskInfo& disk, const PartInfo* part, OutputSink* out, ProgressSink* progress,
                   const std::function<void(const std::function<void()>& change)>& publish,
                   const std::function<void()>& finished = {});

// A device of the list as a member of a virtual RAID (its path and size). Members are read
// straight from their path, so only drives and plain image files can be: a container's file
// holds other bytes than the disk it stores, and a virtual device has no file at all.
// kInvalidArgument, saying why, for any other device.
Status RaidMemberOfDevice(const DiskInfo& device, RaidMemberSpec& member);

}  // namespace delver
