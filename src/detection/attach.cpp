/*
 * Connects the storage layer's device builders to partition detection. Each function forwards its
 * arguments unchanged and adds the address of DetectPartitions as a callback, so the builder it
 * calls is handed the detection step as a function pointer. The builder's return value goes
 * straight back to the caller.
 */
#include "detection/attach.h"

#include "detection/detect.h"

namespace delver {

int EnumerateDrives(DeviceList& list, OutputSink* out, const DiscoveryRoots& roots) {
  return DiscoverDrives(list, out, &DetectPartitions, roots);
}

Status OpenImageFile(const std::string& path, DeviceList& list, uint32_t sectorSize) {
  return AddImageFile(path, list, &DetectPartitions, sectorSize);
}

Status CreateLogicVolume(DeviceList& list, const std::vector<LogicVolumeRow>& rows, OutputSink* out,
                         DiskInfo** created) {
  return AddLogicVolume(list, rows, out, &DetectPartitions, created);
}

Status BuildVirtualRaid(DiskInfo* raid, const std::vector<RaidMemberSpec>& members, const RaidGrid& grid,
                        int blockIndex, uint64_t startOffset, OutputSink* out) {
  return AssembleVirtualRaid(raid, members, grid, blockIndex, startOffset, out, &DetectPartitions);
}

}  // namespace delver
