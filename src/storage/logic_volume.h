// Logic volumes: byte ranges of devices of the device list joined end to end into one
// device, for volumes that a foreign volume manager spread over several disks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records.h"
#include "report/output.h"
#include "report/status.h"

namespace delver {

// One row of the extent list: the member's displayName and the start and size texts.
struct LogicVolumeRow {
  std::string device;
  std::string start;
  std::string size;
};

// Creates a logic volume from rows (in order), opens it, runs detect on it and appends it to
// list ("Logic VolumeN", N = devices before it). Lines go to out. Ok when the volume was
// added (created, when not null, points at it); otherwise kInvalidArgument (no rows, a range
// that cannot be used), kNotFound (a device not in the list) or the member's open failure.
Status AddLogicVolume(DeviceList& list, const std::vector<LogicVolumeRow>& rows, OutputSink* out,
                      PartitionDetector detect, DiskInfo** created = nullptr);

// OpenDisk / ReadDisk for kind LogicVolume. On an open failure failedPath and error (when not
// null) receive the member's path and errno.
int OpenLogicVolume(DiskInfo& disk, int open, std::string* failedPath = nullptr, int* error = nullptr);
uint32_t ReadLogicVolume(DiskInfo& disk, void* buffer, uint32_t length, uint64_t offset);

}  // namespace delver
