// The device list: one DiskInfo per storage object, one PartInfo per partition, volume,
// region or pseudo-partition on it, and the scan results kept with each device.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace delver {

enum DeviceKind : uint8_t { Drive = 0, VirtualRaid = 1, ImageFile = 2, LogicVolume = 3 };

enum PartitionScheme : uint32_t { Mbr = 0, ApplePartitionMap = 1, Gpt = 2 };

// Who made a PartInfo.
enum PartOrigin : uint8_t {
  kOriginTable = 0,      // partition table, whole-device probe or region
  kOriginPartScan = 1,   // copy added by the partition scan
  kOriginQuickScan = 8,  // found by the quick scan
  kOriginFileType = 16,  // FILETYPE pseudo-partition
};

// One metadata hit of the partition scan: an absolute device byte offset and a count of
// consecutive sectors. Sets of runs are ordered by offset; an offset is held once.
struct BlockRun {
  uint64_t offset = 0;
  uint32_t count = 0;
};

// One file found by its header: device offset of the sector, type index, size when known.
struct FileHit {
  uint64_t offset = 0;
  uint32_t type = 0;
  uint64_t size = 0;
};

struct ByOffset {
  template <typename T>
  bool operator()(const T& a, const T& b) const { return a.offset < b.offset; }
};

using BlockRunSet = std::set<BlockRun, ByOffset>;
using FileHitSet = std::set<FileHit, ByOffset>;

// The hit collections of the scans, each ordered by byte offset.
struct ScanState {
  BlockRunSet extInodeRuns;
  BlockRunSet extDirBlocks;
  BlockRunSet reiserLeafBlocks;
  BlockRunSet xfsInodeRuns;
  BlockRunSet xfsDirBlocks;
  FileHitSet fileHits;

  void Clear();
  bool Empty() const;
};

// Member and row records of virtual devices; filled once RAID sets and logic volumes exist.
struct RaidMember {
  std::string path;
  int osHandle = -1;
};

struct RaidRow {
  std::vector<uint16_t> cells;
};

struct VolumeExtent {
  std::string devicePath;
  uint64_t startOffset = 0;
  uint64_t length = 0;
  int osHandle = -1;
};

struct PartInfo {
  std::string deviceName;
  std::string name;
  std::string label;
  std::string fsType;
  uint8_t reserved = 0;
  uint8_t origin = 0;
  uint32_t paramA = 0;
  uint32_t blockSize = 0;
  uint32_t paramB = 0;
  uint32_t sectorSize = 0;
  uint32_t paramC = 0;
  int64_t paramD = 0;
  int64_t startOffset = 0;
  int64_t sizeBytes = 0;
  int64_t paramE = -1;
  int64_t paramF = -1;

  bool operator==(const PartInfo&) const = default;
};

struct DiskInfo {
  std::string devicePath;
  std::string serialNumber;
  std::string productId;
  std::string vendorId;
  std::string productRevision;
  std::string displayName;
  uint64_t sizeBytes = 0;
  uint32_t cylinders = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t sectorSize = 0;
  uint32_t partitionScheme = Mbr;
  // Set by partition detection for the front ends: no partition table was found (the whole
  // device was probed as one volume, or it is an LVM2 physical volume), and how many regions
  // the tables named beyond the most one detection examines (a crafted table can name
  // hundreds of thousands; a UnixWare partition left unread counts as one).
  bool noPartitionTable = false;
  uint32_t regionsNotExamined = 0;
  std::vector<PartInfo> partitions;
  uint8_t kind = Drive;
  uint32_t raidPeriodBytes = 0;
  uint32_t raidRowBytes = 0;
  uint32_t raidBlockSize = 0;
  uint64_t raidDataOffset = 0;
  std::map<uint16_t, RaidRow> raidRows;
  std::vector<RaidMember> raidMembers;
  std::vector<VolumeExtent> volumeExtents;
  ScanState scanState;
};

// The device list. A std::list keeps every DiskInfo at a fixed address, which handles and
// analyses that point at a device rely on.
using DeviceList = std::list<DiskInfo>;

// Removes every scan result: empties the scan sets and drops every partition whose origin
// is not 0, keeping the others in their order.
void ClearScanResults(DiskInfo& disk);

// Drops the partitions found by the quick scan (origin 8) and FILETYPE pseudo-partitions (16).
void ClearQuickResults(DiskInfo& disk);

// Empties a virtual device before it is rebuilt: scan results, every partition, the RAID
// layout and the size.
void ResetDevice(DiskInfo& disk);

// Finds a device by its display name; nullptr when absent.
DiskInfo* FindDevice(DeviceList& list, const std::string& displayName);

}  // namespace delver
