#include "storage/virtual_devices.h"

namespace delver {

// A RAID set without rows or a volume without extents has nothing to read.
int OpenVirtualRaid(DiskInfo& disk, int open) { return disk.raidRows.empty() && open ? 0 : 1; }
uint32_t ReadVirtualRaid(DiskInfo&, void*, uint32_t, uint64_t) { return 0; }

int OpenLogicVolume(DiskInfo& disk, int open) { return disk.volumeExtents.empty() && open ? 0 : 1; }
uint32_t ReadLogicVolume(DiskInfo&, void*, uint32_t, uint64_t) { return 0; }

}  // namespace delver
