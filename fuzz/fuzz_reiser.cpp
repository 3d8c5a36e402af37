// The ReiserFS analyser and the contents reader on an arbitrary device holding one ReiserFS
// tree from byte 0.
//
// A ReiserFS volume needs a journal of at least 513 blocks before its tree, far more than a
// fuzz input, so the partition record is made here rather than by detection: the input is
// the partition, its root node is block 1 and every block is a candidate leaf of a
// partition scan. Block 0 is never part of a tree (it is the boot area), so byte 0 chooses
// how the analysis runs: bits 0-1 who made the partition record (table, the partition scan,
// the quick scan, table), bit 2 decodes names as UTF-8, bits 4-5 the block size (512 << n).
// Byte 1 is the journal length in blocks (the journal starts at block 2, inside the tree:
// the reader must cope with any bytes there, and the search for deleted objects reads its
// blocks as description and commit blocks and its leaves as older copies; on inputs past
// 64 KiB the bitmap's free blocks are read as such too).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/reiser.h"
#include "fuzz_image.h"
#include "fuzz_result.h"
#include "storage/reader.h"
#include "formats/reiser_format.h"

using namespace delver;

namespace {

fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryImage& image = Image();
  image.Load(data, size);
  const uint8_t control = size > 0 ? data[0] : 0;
  const uint8_t journalBlocks = size > 1 ? data[1] : 0;

  DiskInfo disk = image.Disk(size, 512);
  PartInfo part;
  part.deviceName = disk.devicePath;
  part.name = "Partition0";
  part.fsType = "ReiserFs";
  part.sectorSize = 512;
  part.blockSize = 512u << ((control >> 4) & 3);
  part.startOffset = 0;
  part.sizeBytes = static_cast<int64_t>(size / part.blockSize * part.blockSize);
  ReiserGeometry g = ReiserGeometryOf(part);
  g.rootPosition = part.blockSize;
  g.journalPosition = 2 * static_cast<int64_t>(part.blockSize);
  g.journalBlocks = journalBlocks;
  StoreReiserGeometry(part, g);
  static constexpr uint8_t kOrigins[4] = {kOriginTable, kOriginPartScan, kOriginQuickScan, kOriginTable};
  part.origin = kOrigins[control & 3];
  for (uint64_t at = 0; at + part.blockSize <= size; at += part.blockSize)
    disk.scanState.reiserLeafBlocks.insert(BlockRun{at, 1});

  fuzz::DiscardingSink sink;
  fuzz::DiscardingProgress progress;
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.partition = &part;
  analysis.outputWindow = &sink;
  analysis.progressWindow = &progress;
  analysis.options = (control & 4) ? kUtf8Names : 0;
  AnalyseReiser(analysis);
  if (analysis.reiserEntries.find(kReiserRootId) == analysis.reiserEntries.end()) __builtin_trap();
  ResultView view(analysis);
  fuzz::WalkResult(view);
  fuzz::ReadEntries(view, analysis.reiserEntries, 4096);
  return 0;
}
