// Extent trees and block maps of Ext inodes, read defensively: every count bounded by its
// block, every pointer by the file system, every depth by the deepest tree Linux builds.
#include "analysis/ext_extents.h"

#include <algorithm>
#include <set>

#include "analysis/ext_internal.h"
#include "common/bytes.h"

namespace delver {

using namespace ext_detail;

namespace {

class Mapper {
 public:
  Mapper(DiskHandle& h, const ExtMapGeometry& geo) : h_(h), geo_(geo) {}

  ExtBlockMap result;

  bool InRange(uint64_t block) const {
    return block != 0 && (geo_.blockCount == 0 || block < geo_.blockCount);
  }

  bool ReadBlock(uint64_t block, std::vector<uint8_t>& buf) {
    uint64_t position = geo_.startOffset + block * geo_.blockSize;
    buf.assign(geo_.blockSize, 0);
    if (geo_.nodeCopies != nullptr && (*geo_.nodeCopies)(block, buf.data())) return true;
    if (ReadDisk(&h_, buf.data(), geo_.blockSize, position) != geo_.blockSize) {
      result.failedPositions.push_back(position);
      return false;
    }
    return true;
  }

  void AddRun(uint64_t logical, uint64_t physical, uint64_t length, bool unwritten) {
    if (length == 0) return;
    if (!result.runs.empty()) {
      ExtBlockRun& last = result.runs.back();
      if (last.unwritten == unwritten && last.logical + last.length == logical &&
          last.physical + last.length == physical) {
        last.length += length;
        return;
      }
    }
    result.runs.push_back({logical, physical, length, unwritten});
  }

  void AddLeaf(uint32_t logical, uint16_t storedLength, uint64_t physical) {
    bool unwritten = storedLength > 32768;
    uint64_t length = unwritten ? storedLength - 32768u : storedLength;
    if (length == 0) return;
    if (!InRange(physical) || (geo_.blockCount != 0 && physical + length > geo_.blockCount)) {
      ++result.rejectedPointers;
      return;
    }
    AddRun(logical, physical, length, unwritten);
  }

  // Claims a tree or indirect block for this entry; false (counted) when this entry or,
  // with a shared claim set, another one already read it.
  bool ClaimNode(uint64_t block) {
    if (!InRange(block) || !nodes_.insert(block).second) {
      ++result.rejectedPointers;
      return false;
    }
    if (geo_.claimedNodes != nullptr) {
      if (geo_.claimedNodes->Contains(block)) {
        ++result.sharedNodes;
        return false;
      }
      geo_.claimedNodes->Claim(block, 1);
    }
    return true;
  }

  // One on-disk node of the tree at the given depth (the inode's root has depth `rootDepth`).
  void ReadNode(uint64_t block, int expectedDepth, int level) {
    if (level > static_cast<int>(kMaxExtentDepth)) {
      ++result.rejectedPointers;
      return;
    }
    if (!ClaimNode(block)) return;
    std::vector<uint8_t> buf;
    if (!ReadBlock(block, buf)) return;
    Bytes node(buf.data(), buf.size());
    const ExtentHeader header = ReadExtentHeader(node);
    if (!ExtentHeaderSound(header)) {
      ++result.rejectedPointers;
      return;
    }
    uint64_t count = ExtentEntriesToRead(header, (geo_.blockSize - kExtentHeaderBytes) / kExtentEntryBytes);
    int depth = header.depth;
    if (expectedDepth >= 0 && depth != expectedDepth) {
      ++result.rejectedPointers;
      return;
    }
    for (uint64_t k = 0; k < count; ++k) {
      if (depth == 0) {
        const ExtentRecord leaf = ReadExtentLeaf(node, k);
        AddLeaf(leaf.logical, leaf.length, leaf.physical);
      } else {
        ReadNode(ReadExtentIndex(node, k).physical, depth - 1, level + 1);
      }
    }
  }

  // Block map: one indirect block of the given level (1 single, 2 double, 3 triple) whose
  // first logical block is `logical`.
  void ReadIndirect(uint64_t block, int levelsBelow, uint64_t logical, uint64_t maxLogical) {
    uint64_t perBlock = geo_.blockSize / 4;
    uint64_t span = 1;
    for (int k = 1; k < levelsBelow; ++k) span *= perBlock;
    if (!ClaimNode(block)) return;
    std::vector<uint8_t> buf;
    if (!ReadBlock(block, buf)) return;
    Bytes words(buf.data(), buf.size());
    for (uint64_t k = 0; k < perBlock; ++k) {
      uint64_t first = logical + k * span;
      if (first >= maxLogical) break;
      uint32_t pointer = read_le32(words, k * 4);
      if (pointer == 0) continue;
      if (levelsBelow == 1) {
        if (InRange(pointer))
          AddRun(first, pointer, 1, false);
        else
          ++result.rejectedPointers;
      } else {
        ReadIndirect(pointer, levelsBelow - 1, first, maxLogical);
      }
    }
  }

 private:
  DiskHandle& h_;
  const ExtMapGeometry& geo_;
  std::set<uint64_t> nodes_;  // tree or indirect blocks already read for this entry
};

}  // namespace

ExtMapGeometry MapGeometry(const FsAnalysis& analysis) {
  ExtMapGeometry geo;
  if (analysis.partition == nullptr) return geo;
  geo.startOffset = static_cast<uint64_t>(std::max<int64_t>(analysis.partition->startOffset, 0));
  geo.blockSize = analysis.partition->blockSize;
  geo.blockCount = FileSystemBlocks(analysis);
  return geo;
}

ExtBlockMap MapExtentTree(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo) {
  Mapper m(h, geo);
  if (geo.blockSize < 1024) return m.result;
  if (entry.extentLayout == kLayoutExtentIndex) {
    // The inode's own depth is not kept; children report theirs, checked only below the root.
    for (const ExtExtent& x : entry.extents) m.ReadNode(x.physical, -1, 1);
  } else {
    for (const ExtExtent& x : entry.extents) m.AddLeaf(x.logical, x.length, x.physical);
  }
  return m.result;
}

ExtBlockMap MapBlockPointers(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo,
                             uint64_t maxLogicalBlocks) {
  Mapper m(h, geo);
  if (geo.blockSize < 1024) return m.result;
  uint64_t perBlock = geo.blockSize / 4;
  for (uint64_t k = 0; k < 12 && k < maxLogicalBlocks; ++k) {
    uint32_t pointer = entry.blockPointers[k];
    if (pointer == 0) continue;
    if (m.InRange(pointer))
      m.AddRun(k, pointer, 1, false);
    else
      ++m.result.rejectedPointers;
  }
  uint64_t logical = 12;
  uint64_t span = perBlock;
  for (int level = 1; level <= 3; ++level) {
    if (logical >= maxLogicalBlocks) break;
    uint32_t pointer = entry.blockPointers[11 + level];
    if (pointer != 0) m.ReadIndirect(pointer, level, logical, maxLogicalBlocks);
    logical += span;
    span *= perBlock;
  }
  return m.result;
}

ExtBlockMap MapEntryBlocks(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo) {
  if (HasInlineData(entry) || IsFastSymlink(entry) || geo.blockSize == 0) return {};
  if (entry.usesExtents) return MapExtentTree(entry, h, geo);
  uint64_t blocks = (entry.fileSize + geo.blockSize - 1) / geo.blockSize;
  return MapBlockPointers(entry, h, geo, blocks);
}

bool IsFastSymlink(const ExtInode& entry) {
  // As e2fsprogs decides: a link whose target is shorter than the 60-byte block area.
  return (entry.mode & kModeTypeMask) == kModeSymlink && !HasInlineData(entry) && entry.fileSize > 0 &&
         entry.fileSize < kInoBlockAreaBytes;
}

}  // namespace delver
