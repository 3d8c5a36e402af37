// Placeholder until the detection code lands; delete this file then.
#include "detection/detect.h"

namespace delver {
// Leaves the DiskInfo untouched, so no partitions are added and neither noPartitionTable nor
// regionsNotExamined is set; 0 is the result for a failed first read.
int DetectPartitions(DiskInfo&, DiskHandle*) { return 0; }
// Nothing is appended, so counter stays as it is.
int ProbeVolume(DiskHandle*, DiskInfo&, uint64_t, uint64_t, int&) { return 0; }
std::string ReadVolumeLabel(DiskHandle*, const std::string&, uint64_t) { return {}; }
// This and the validators below refuse every input without reading it.
bool CheckFat32BootSector(Bytes) { return false; }
bool CheckFat16BootSector(Bytes) { return false; }
bool CheckExfatBootSector(Bytes) { return false; }
bool CheckVmfsHeader(Bytes) { return false; }
bool CheckHfsHeader(Bytes) { return false; }
bool CheckReiserMagic(Bytes) { return false; }
bool CheckExtSuperblock(Bytes) { return false; }
bool CheckXfsSuperblock(Bytes) { return false; }
bool CheckVxfsSuperblock(Bytes) { return false; }
bool CheckJfsSuperblock(Bytes) { return false; }
bool CheckNtfsFileRecord(uint8_t*, size_t) { return false; }
}  // namespace delver
