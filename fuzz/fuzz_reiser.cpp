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
// the reader must cope with any bytes there).
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "analysis/reiser.h"
#include "fuzz_image.h"
#include "storage/reader.h"

using namespace delver;

namespace {

constexpr uint64_t kFileByteCap = 256 * 1024;
constexpr size_t kMaxEntriesRead = 4096;

fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

// Follows every child reference from the top folders; a reference into freed or moved memory
// shows up here under the address sanitizer.
size_t WalkTree(const FsAnalysis& analysis) {
  size_t seen = 0;
  std::set<const ReiserEntry*> entered;
  std::vector<const ReiserEntry*> stack;
  for (uint32_t id : {kReiserExtraId, kReiserRootId}) {
    auto range = analysis.reiserEntries.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) stack.push_back(&it->second);
  }
  while (!stack.empty()) {
    const ReiserEntry* e = stack.back();
    stack.pop_back();
    if (!entered.insert(e).second) continue;
    seen += e->entryName.size();
    for (const ReiserEntry* child : e->children)
      if (child != nullptr) stack.push_back(child);
  }
  return seen;
}

void ReadContents(const FsAnalysis& analysis) {
  DiskHandle h;
  h.disk = analysis.disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) __builtin_trap();
  size_t read = 0;
  for (const auto& [id, entry] : analysis.reiserEntries) {
    if (read++ >= kMaxEntriesRead) break;
    uint64_t touched = 0;
    ContentReport report;
    ReadReiserFile(
        analysis, h, entry,
        [&](const uint8_t* bytes, size_t length) {
          // Touch both ends of every piece so that a piece pointing past its buffer is caught.
          if (length > 0) touched += static_cast<uint64_t>(bytes[0]) + bytes[length - 1];
          return true;
        },
        report, kFileByteCap);
    if (report.bytesDelivered > kFileByteCap || report.bytesDelivered > entry.fileSize) __builtin_trap();
    if (ReiserIsSymlink(entry)) {
      std::string target = ReadReiserSymlinkTarget(analysis, h, entry);
      if (target.size() > 4096) __builtin_trap();
    }
    (void)touched;
  }
  CloseDisk(&h);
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
  part.paramD = part.blockSize;
  part.paramE = 2 * static_cast<int64_t>(part.blockSize);
  part.paramF = journalBlocks;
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
  WalkTree(analysis);
  ReadContents(analysis);
  return 0;
}
