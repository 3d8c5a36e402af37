// Putting a device into the list with its partitions found: the storage layer's discovery,
// image, logic-volume and RAID builders run with partition detection.
#pragma once

#include <string>
#include <vector>

#include "report/output.h"
#include "report/status.h"
#include "storage/discovery.h"
#include "storage/logic_volume.h"
#include "storage/records.h"
#include "storage/virtual_raid.h"

namespace delver {

// Finds the whole-disk block devices (first sixteen by name), runs partition detection on
// each and names mounted partitions after their mount point. Lines go to out. Returns 1.
int EnumerateDrives(DeviceList& list, OutputSink* out, const DiscoveryRoots& roots = {});

// Adds an image file (a container read through it) or a block device given by path (a Drive)
// with its partitions; sectorSize and the failure codes are AddImageFile's.
Status OpenImageFile(const std::string& path, DeviceList& list, uint32_t sectorSize = 0);

// Creates a logic volume from rows (in order), opens it, detects its partitions and appends
// it to list ("Logic VolumeN", N = devices before it). Lines go to out. Ok when the volume
// was added (created, when not null, points at it); the codes are AddLogicVolume's.
Status CreateLogicVolume(DeviceList& list, const std::vector<LogicVolumeRow>& rows, OutputSink* out,
                         DiskInfo** created = nullptr);

// The Build button: ResetDevice, BuildRaidRows, open, DetectPartitions, close. Lines go to
// out; a member that cannot be opened is named by its path. The codes are AssembleVirtualRaid's.
Status BuildVirtualRaid(DiskInfo* raid, const std::vector<RaidMemberSpec>& members, const RaidGrid& grid,
                        int blockIndex, uint64_t startOffset, OutputSink* out);

}  // namespace delver
