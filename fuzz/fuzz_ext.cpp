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
#include <set>
#include <string>
#include <vector>

#include "analysis/content.h"
#include "analysis/ext.h"
#include "common/bytes.h"
#include "detection/detect.h"
#include "fuzz_image.h"
#include "storage/reader.h"

using namespace delver;

namespace {

// Bytes read per file: enough to cross direct, indirect and extent-tree blocks of a
// small image, small enough that one execution stays short.
constexpr uint64_t kFileByteCap = 256 * 1024;
constexpr size_t kMaxEntriesRead = 4096;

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
  p.paramA = read_le16(sb, 88);
  p.paramE = p.blockSize ? static_cast<int64_t>(static_cast<uint64_t>(p.blockSize) * (1024 / p.blockSize + 1)) : -1;
  p.paramD = static_cast<int64_t>(static_cast<uint64_t>(read_le32(sb, 32)) * p.blockSize);
  p.paramC = read_le32(sb, 0);
  p.paramF = static_cast<int64_t>(static_cast<uint64_t>(read_le32(sb, 40)) * p.paramA);
  p.paramB = read_le32(sb, 224);
  return p;
}

// Follows every child reference from the two top folders; a reference into freed or moved
// memory shows up here under the address sanitizer.
size_t WalkTree(FsAnalysis& analysis) {
  size_t seen = 0;
  std::set<const ExtEntry*> entered;
  std::vector<const ExtEntry*> stack;
  for (uint64_t key : {kExtRootKey, kExtraFoundFilesKey}) {
    auto it = analysis.extEntries.find(key);
    if (it != analysis.extEntries.end()) stack.push_back(&it->second);
  }
  while (!stack.empty()) {
    const ExtEntry* e = stack.back();
    stack.pop_back();
    if (!entered.insert(e).second) continue;
    seen += e->entryName.size();
    for (const ExtEntry* child : e->children)
      if (child != nullptr) stack.push_back(child);
  }
  return seen;
}

void ReadContents(FsAnalysis& analysis) {
  DiskHandle h;
  h.disk = analysis.disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) __builtin_trap();
  size_t read = 0;
  for (const auto& [key, entry] : analysis.extEntries) {
    if (read++ >= kMaxEntriesRead) break;
    uint64_t delivered = 0;
    ContentReport report;
    ReadExtFile(
        analysis, h, entry,
        [&](const uint8_t* bytes, size_t length) {
          // Touch both ends of every piece so that a piece pointing past its buffer is caught.
          if (length > 0) delivered += static_cast<uint64_t>(bytes[0]) + bytes[length - 1];
          return true;
        },
        report, kFileByteCap);
    if (report.bytesDelivered > kFileByteCap) __builtin_trap();
    if (ExtIsSymlink(entry)) {
      std::string error;
      std::string target = ReadExtSymlinkTarget(analysis, h, entry, &error);
      if (target.size() > 4096) __builtin_trap();
    }
    (void)delivered;
  }
  CloseDisk(&h);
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
  WalkTree(analysis);
  ReadContents(analysis);
  return 0;
}
