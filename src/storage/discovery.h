// Putting real storage into the device list: drives found through sysfs, and image files.
#pragma once

#include <cstdint>
#include <string>

#include "storage/records.h"
#include "report/output.h"
#include "report/status.h"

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

// Adds an image file as an ImageFile (a container chosen by its content is read through it),
// or a block device given by path as a Drive with the kernel's sector sizes, and runs detect on
// it. sectorSize (512 or 4096) fixes the device's sector size; 0 takes what the drive or the
// container says, else 512, and lets detection find a GPT written for 4096. When the file
// cannot be opened: kNotFound, kCannotOpen or kInvalidArgument (a folder), the message the
// system's reason without the path; a container that cannot be opened gives OpenContainer's.
Status AddImageFile(const std::string& path, DeviceList& list, PartitionDetector detect, uint32_t sectorSize = 0);

// A descriptor string that may hold its value as hexadecimal digit pairs.
std::string DecodeDescriptorString(const std::string& text, bool swap);

// ATA IDENTIFY words 10-19 (serial number): each word's high byte then its low byte,
// trailing spaces removed.
std::string AtaSerialFromIdentify(const uint8_t* identify512);

}  // namespace delver
