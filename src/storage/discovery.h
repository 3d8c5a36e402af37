// Putting real storage into the device list: drives found through sysfs, and image files.
#pragma once

#include <cstdint>
#include <string>

#include "storage/records.h"
#include "report/output.h"

namespace delver {

// Where drive discovery looks; tests give it a fake tree.
struct DiscoveryRoots {
  std::string sysBlock = "/sys/block";        // whole-disk block devices
  std::string devDir = "/dev";                // device nodes
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sysClassBlock = "/sys/class/block";  // partitions' start sectors
};

// Finds the whole-disk block devices (first sixteen by name), runs detect on each and names
// mounted partitions after their mount point. Lines go to out. Returns 1.
int DiscoverDrives(DeviceList& list, OutputSink* out, PartitionDetector detect, const DiscoveryRoots& roots = {});

// Adds an image file (or a block device given by path) as an ImageFile and runs detect on
// it. 1 when added, 0 when the file cannot be opened; reason (when not null) receives the
// system's reason.
int AddImageFile(const std::string& path, DeviceList& list, PartitionDetector detect, std::string* reason = nullptr);

// A descriptor string that may hold its value as hexadecimal digit pairs.
std::string DecodeDescriptorString(const std::string& text, bool swap);

// ATA IDENTIFY words 10-19 (serial number): each word's high byte then its low byte,
// trailing spaces removed.
std::string AtaSerialFromIdentify(const uint8_t* identify512);

}  // namespace delver
