// Telling the user which ranges of a device could not be read.
#pragma once

#include <cstdint>
#include <string>

#include "report/output.h"
#include "storage/records.h"

namespace delver {

// Error lines for the unreadable ranges of a device that reads met since the last call (each
// range is said once per device and run), then one line of the run's totals; nothing when
// no new range was met and no entry was touched. entriesTouched (when not negative) is how many analysed entries
// have their metadata in those ranges.
void PostReadFailures(OutputSink* window, const std::string& devicePath, const std::string& displayName,
                      int64_t entriesTouched = -1);

// The same for a device and, for a RAID set, each of its member files.
void PostDeviceReadFailures(OutputSink* window, const DiskInfo& disk, int64_t entriesTouched = -1);

}  // namespace delver
