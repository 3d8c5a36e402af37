// The XFS analyser and the contents reader on an arbitrary image holding one XFS file
// system at offset 0.
//
// The partition record comes from the recogniser detection uses for a whole device; when
// it refuses the superblock, a record is built from the superblock bytes the same way, so
// that the analyser's own checks are what stands between the bytes and the passes.
//
// Byte 511 (unused by the superblock of either version) chooses how the analysis runs:
// bit 0 decodes names as UTF-8, bits 1-2 pick who made the partition record (table, the
// partition scan, the quick scan). For the partition scan the candidate sets are what a
// scan would collect: every 512-byte sector starting with the inode magic, every block
// starting with a directory-block magic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/xfs.h"
#include "common/bytes.h"
#include "detection/detect.h"
#include "fuzz_image.h"
#include "fuzz_result.h"
#include "storage/reader.h"

using namespace delver;

namespace {


fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

// What the XFS recogniser records, without its plausibility checks.
PartInfo PartFromSuperblock(const DiskInfo& disk, Bytes x) {
  PartInfo p;
  p.deviceName = disk.devicePath;
  p.name = "Partition0";
  p.fsType = "Xfs";
  p.blockSize = read_be32(x, 4);
  p.sizeBytes = static_cast<int64_t>(read_be64(x, 8) * p.blockSize);
  p.paramD = static_cast<int64_t>(read_be64(x, 56));
  p.sectorSize = read_be16(x, 102);
  p.paramA = read_be16(x, 104);
  p.paramB = p.blockSize << (read_u8(x, 192) & 31);
  p.paramC = read_u8(x, 124);
  p.paramE = read_u8(x, 123);
  p.paramF = read_be32(x, 84);
  return p;
}

class CountingPrompt : public PromptSink {
 public:
  void Prompt(std::string_view text) override { count += text.size(); }
  size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryImage& image = Image();
  image.Load(data, size);
  Bytes all(data, size);
  const uint8_t control = read_u8(all, 511);

  DiskInfo disk = image.Disk(size, 512);
  {
    ScopedDisk scoped(&disk);
    if (!scoped.ok()) __builtin_trap();
    int counter = 0;
    ProbeVolume(scoped.handle(), disk, 0, size / 512, counter);
  }
  if (disk.partitions.empty() || disk.partitions.front().fsType != "Xfs") {
    disk.partitions.clear();
    disk.partitions.push_back(PartFromSuperblock(disk, all));
  }
  PartInfo& part = disk.partitions.front();
  static constexpr uint8_t kOrigins[4] = {kOriginTable, kOriginPartScan, kOriginQuickScan, kOriginTable};
  part.origin = kOrigins[(control >> 1) & 3];
  if (part.origin == kOriginPartScan) {
    for (uint64_t at = 512; at + 4 <= size; at += 512) {
      if (BytesEqual(all, at, "IN")) disk.scanState.xfsInodeRuns.insert({at, 1});
      for (const char* magic : {"XD2B", "XD2D", "XDB3", "XDD3"})
        if (BytesEqual(all, at, magic)) disk.scanState.xfsDirBlocks.insert({at, 1});
    }
  }

  fuzz::DiscardingSink sink;
  fuzz::DiscardingProgress progress;
  CountingPrompt prompt;
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.partition = &part;
  analysis.outputWindow = &sink;
  analysis.progressWindow = &progress;
  analysis.promptWindow = (control & 8) ? &prompt : nullptr;
  analysis.options = (control & 1) ? kUtf8Names : 0;
  AnalyseXfs(analysis);
  ResultView view(analysis);
  if (view.TopFolders().empty()) __builtin_trap();  // there is always a "Root"
  fuzz::WalkResult(view);
  fuzz::ReadEntries(view, analysis.xfsEntries, 1024, [](const ResultEntry& e) {
    return IsFolderKind(e.entryKind) || static_cast<const XfsEntry&>(e).inodePosition == 0;
  });
  return 0;
}
