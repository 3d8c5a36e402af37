// Partition detection on an arbitrary device image: partition tables, the extended chain,
// GPT, Apple maps, UnixWare slices, every file-system recogniser and the volume labels; and
// the partition scan's metadata block tests over the same bytes.
//
// Most inputs go through OpenImageFile, the route an image takes in the programs (stat,
// open, size, DetectPartitions). An input whose last byte is FC-FF is read with 1, 2 or
// 4 KiB sectors instead (512 for FC), so the sector-size arithmetic is fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "detection/detect.h"
#include "fuzz_image.h"
#include "scan/partition_scan.h"
#include "storage/container.h"
#include "storage/discovery.h"
#include "storage/reader.h"
#include "detection/attach.h"
#include "formats/ext_format.h"

using namespace delver;

namespace {

constexpr const char* kLabelTypes[] = {"FAT32", "NTFS", "FAT16", "EXFAT"};
constexpr size_t kMaxLabelledPartitions = 16;

fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

// The volume-label readers behind every start detection found, whatever it recognised
// there: they must survive any boot sector, not only one a recogniser accepted.
void ReadLabels(DiskInfo& disk) {
  ScopedDisk scoped(&disk);
  if (!scoped.ok()) __builtin_trap();
  std::vector<uint64_t> starts = {0};
  for (size_t i = 0; i < disk.partitions.size() && i < kMaxLabelledPartitions; ++i)
    if (disk.partitions[i].startOffset > 0) starts.push_back(static_cast<uint64_t>(disk.partitions[i].startOffset));
  size_t labelBytes = 0;
  for (uint64_t start : starts)
    for (const char* type : kLabelTypes) labelBytes += ReadVolumeLabel(scoped.handle(), type, start).size();
  (void)labelBytes;
}

// The partition scan's block tests over the raw bytes, as every family's scan meets them:
// block sizes of 1 to 64 KiB and inode sizes of 128 to 1024 bytes, chosen by the first bytes.
void ScanBlocks(const uint8_t* data, size_t size) {
  if (size < 2) return;
  DiskInfo disk;
  disk.sectorSize = 512;
  PartInfo part;
  part.sizeBytes = static_cast<int64_t>(size);
  part.sectorSize = 512;
  part.blockSize = 1024u << (data[0] % 7);
  // Ext's inode size and inode count, as the partition scan's tests read them.
  ExtGeometry g = ExtGeometryOf(part);
  g.inodeSize = 128u << (data[1] & 3);
  g.inodeCount = 1u << (data[1] >> 3);
  StoreExtGeometry(part, g);
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.partition = &part;
  for (const char* fs : {"Ext4", "ReiserFs", "Xfs"}) {
    part.fsType = fs;
    FindMetadataBlocks(analysis, Bytes(data, size), size, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryImage& image = Image();
  image.Load(data, size);
  ScanBlocks(data, size);

  uint8_t last = size > 0 ? data[size - 1] : 0;
  if (last < 0xFC) {
    DeviceList list;
    // A plain image always opens; bytes that begin like a disk container (VMDK, QCOW2, ...)
    // are refused with a reason when the container cannot be read.
    if (!OpenImageFile(image.path(), list).ok()) {
      if (DetectContainer(image.path()) == kContainerNone) __builtin_trap();
      return 0;
    }
    ReadLabels(list.front());
    return 0;
  }
  DiskInfo disk = image.Disk(size, 512u << (last & 3));
  {
    ScopedDisk scoped(&disk);
    if (!scoped.ok()) __builtin_trap();
    DetectPartitions(disk, scoped.handle());
  }
  ReadLabels(disk);
  return 0;
}
