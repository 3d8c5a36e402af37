// UnixWare slice table inside an MBR partition of type 63 (little-endian).
#include "detection/detect_internal.h"

namespace delver::detect {

namespace {

// The disk-info block and slice table sit in sector 29 of the partition.
constexpr uint64_t kSliceTableSector = 29;
constexpr uint32_t kSliceTableSectors = 2;

constexpr uint64_t kDiskInfoSanity = 4;
constexpr uint32_t kDiskInfoSanityValue = 0xCA5E600Du;
constexpr uint64_t kBytesPerSector = 36;
constexpr uint64_t kFirstLogicalSector = 40;
constexpr uint64_t kSliceTableSanity = 156;
constexpr uint32_t kSliceTableSanityValue = 0x600DDEEEu;
constexpr uint64_t kSlices = 216;
constexpr uint64_t kSliceSize = 12;
constexpr int kSliceCount = 16;

// Slice fields.
constexpr uint64_t kSliceTag = 0;
constexpr uint64_t kSliceFirstSector = 4;
constexpr uint64_t kSliceSectorCount = 8;

// Sectors read at a slice's start to look for VxFS.
constexpr uint32_t kVxfsProbeSectors = 8;
constexpr uint32_t kVxfsMagic = 0xA501FCF5u;

const char* SliceTagLabel(uint16_t tag) {
  static const char* const kLabels[] = {"",     "boot",  "root", "swap", "user",      "disk",
                                        "sector", "other", "track", "stand", "var",  "home",
                                        "dump", "alternate", "public", "private"};
  return tag < sizeof(kLabels) / sizeof(kLabels[0]) ? kLabels[tag] : "";
}

// Sets VxFS or "unix" on a slice record from the superblock at the slice's start. The read
// uses the device's sector size: the slice's own comes from disk and could ask for any size.
void ProbeSliceForVxfs(DiskHandle* h, const DiskInfo& disk, PartInfo& slice) {
  uint32_t got = 0;
  const auto start = static_cast<uint64_t>(slice.startOffset);
  std::vector<uint8_t> buf = ReadZeroFilled(h, start, kVxfsProbeSectors * disk.sectorSize, got);
  if (got == 0) return;
  Bytes w = SubBytes(buf, kVxfsSuperblockOffset, buf.size());
  if (read_le32(w, 0) == kVxfsMagic && CheckVxfsSuperblock(w)) {
    slice.fsType = "VXFS";
    FillVxfs(w, ProbeRegion{h, start, disk.sectorSize, disk.sizeBytes}, slice);
  } else {
    slice.fsType = "unix";
  }
}

}  // namespace

void WalkUnixWareSlices(DetectRun& run, uint64_t firstSector, uint64_t sectorCount) {
  DiskHandle* h = run.h;
  DiskInfo& disk = run.disk;
  int& counter = run.counter;
  const uint32_t ss = disk.sectorSize;
  if (!run.TakeRegion()) return;
  uint32_t got = 0;
  std::vector<uint8_t> buf = ReadZeroFilled(h, (firstSector + kSliceTableSector) * ss, kSliceTableSectors * ss, got);
  if (got == 0) return;
  Bytes table(buf);

  PartInfo whole;
  whole.deviceName = disk.devicePath;
  whole.startOffset = ByteSize(firstSector, ss);
  whole.sizeBytes = ByteSize(sectorCount, ss);
  whole.sectorSize = ss;
  whole.fsType = "unix";
  whole.origin = kOriginTable;

  if (read_le32(table, kDiskInfoSanity) != kDiskInfoSanityValue ||
      read_le32(table, kSliceTableSanity) != kSliceTableSanityValue) {
    whole.name = "Partition" + std::to_string(counter);
    disk.partitions.push_back(whole);
    ++counter;
    return;
  }

  const uint32_t sliceSectorSize = read_le32(table, kBytesPerSector);
  const uint32_t firstLogical = read_le32(table, kFirstLogicalSector);
  int slicesListed = 0;
  for (int i = 0; i < kSliceCount; ++i) {
    const uint64_t s = kSlices + i * kSliceSize;
    const uint16_t tag = read_le16(table, s + kSliceTag);
    if (tag == 0) continue;
    // The table itself was taken as a region; each further slice is one more.
    if (slicesListed > 0 && !run.TakeRegion()) continue;
    ++slicesListed;
    // Each slice starts from the partition's record: nothing of the previous slice's label,
    // type or VxFS fields carries over.
    PartInfo slice = whole;
    slice.label = SliceTagLabel(tag);
    slice.sectorSize = sliceSectorSize;
    const uint32_t sliceStart = firstLogical + read_le32(table, s + kSliceFirstSector);  // 32-bit sum
    // Both sector size and sector numbers come from disk: a product beyond a signed 64-bit
    // offset gives 0.
    slice.startOffset = ByteSize(sliceStart, sliceSectorSize);
    slice.sizeBytes = ByteSize(read_le32(table, s + kSliceSectorCount), sliceSectorSize);
    ProbeSliceForVxfs(h, disk, slice);
    slice.name = "Partition" + std::to_string(counter);
    disk.partitions.push_back(slice);
    ++counter;
  }
}

}  // namespace delver::detect
