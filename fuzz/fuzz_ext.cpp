// The Ext analyser and the contents reader on an arbitrary image holding one Ext file
// system at offset 0.
//
// The partition record comes from the recogniser detection uses for a whole device; when
// it refuses the superblock, a record is built from the superblock bytes the same way, so
// that the analyser's own checks are what stands between the bytes and the passes.
//
// The first 1024 bytes of an Ext volume are never part of the file system, so byte 0
// chooses how the analysis runs: bit 0 computes the group table instead of reading it,
// bit 1 decodes names as UTF-8, bits 2-3 pick who made the partition record (table, the
// partition scan — which adds the candidate-block pass — or the quick scan).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/content.h"
#include "analysis/ext.h"
#include "common/bytes.h"
#include "detection/detect.h"
#include "fuzz_image.h"
#include "fuzz_result.h"
#include "storage/reader.h"
#include "formats/ext_format.h"

using namespace delver;

namespace {

fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

bool IsExt(const std::string& fsType) { return fsType == "Ext2" || fsType == "Ext3" || fsType == "Ext4"; }

// What the Ext recogniser records, without its plausibility checks.
PartInfo PartFromSuperblock(const DiskInfo& disk, const uint8_t* data, size_t size) {
  Bytes all(data, size);
  Bytes sb = SubBytes(all, 1024, 1024);
  PartInfo p;
  p.deviceName = disk.devicePath;
  p.name = "Partition0";
  p.fsType = "Ext4";
  p.sectorSize = disk.sectorSize;
  p.startOffset = 0;
  p.blockSize = 1024u << (read_le32(sb, 24) & 31);
  p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(sb, 4)) * p.blockSize);
  ExtGeometry g;
  g.inodeSize = read_le16(sb, 88);
  g.groupTableOffset = p.blockSize ? static_cast<int64_t>(static_cast<uint64_t>(p.blockSize) * (1024 / p.blockSize + 1)) : -1;
  g.groupBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(sb, 32)) * p.blockSize);
  g.inodeCount = read_le32(sb, 0);
  g.inodeTableBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(sb, 40)) * g.inodeSize);
  g.journalInode = read_le32(sb, 224);
  StoreExtGeometry(p, g);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryImage& image = Image();
  image.Load(data, size);
  const uint8_t control = size > 0 ? data[0] : 0;

  DiskInfo disk = image.Disk(size, 512);
  {
    ScopedDisk scoped(&disk);
    if (!scoped.ok()) __builtin_trap();
    int counter = 0;
    ProbeVolume(scoped.handle(), disk, 0, size / 512, counter);
  }
  if (disk.partitions.empty() || !IsExt(disk.partitions.front().fsType)) {
    disk.partitions.clear();
    disk.partitions.push_back(PartFromSuperblock(disk, data, size));
  }
  PartInfo& part = disk.partitions.front();
  static constexpr uint8_t kOrigins[4] = {kOriginTable, kOriginPartScan, kOriginQuickScan, kOriginTable};
  part.origin = kOrigins[(control >> 2) & 3];

  fuzz::DiscardingSink sink;
  fuzz::DiscardingProgress progress;
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.partition = &part;
  analysis.outputWindow = &sink;
  analysis.progressWindow = &progress;
  analysis.options = control & (kComputeGroupTable | kUtf8Names);
  AnalyseExt(analysis);
  ResultView view(analysis);
  fuzz::WalkResult(view);
  fuzz::ReadEntries(view, analysis.extEntries, 4096);
  return 0;
}
