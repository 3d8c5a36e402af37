// Where an Ext file's blocks are: extent trees and block maps turned into runs of
// (logical block, physical block, length). Shared by the folder pass and the content reader.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/fs_analysis.h"
#include "common/range_set.h"
#include "formats/ext_format.h"
#include "storage/reader.h"

namespace delver {

// One run of a file: `length` blocks from logical block `logical` lie at physical block
// `physical` onwards (block numbers within the file system). Unwritten runs read as zeros.
struct ExtBlockRun {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
  bool unwritten = false;
};

struct ExtBlockMap {
  std::vector<ExtBlockRun> runs;  // in the order the tree or map gives them
  std::vector<uint64_t> failedPositions;  // device positions of index, leaf or indirect
                                          // blocks that could not be read
  uint32_t rejectedPointers = 0;  // block numbers outside the file system, bad nodes, loops
  uint32_t sharedNodes = 0;       // tree or indirect blocks another owner already claimed
};

// Geometry the mapping needs; the block count bounds every pointer read from disk.
struct ExtMapGeometry {
  uint64_t startOffset = 0;  // absolute device offset of the file system
  uint32_t blockSize = 0;
  uint64_t blockCount = 0;   // blocks of the file system; 0 when unknown (no bound)
  // When set, the extent-tree and indirect blocks of every entry mapped with this geometry:
  // one owned by an entry mapped earlier is not read again (two owners is damage), which
  // keeps a whole pass at one read per node however many inodes point at it.
  RangeSet* claimedNodes = nullptr;
  // When set, tree and indirect blocks are taken from here first (older copies of them, as a
  // journal keeps); it returns false for a block it has no copy of, which is then read from
  // the disk.
  const std::function<bool(uint64_t block, uint8_t* buf)>* nodeCopies = nullptr;
};

// The geometry of the analysed partition (block count from the superblock when known).
ExtMapGeometry MapGeometry(const FsAnalysis& analysis);

// The runs of an entry that uses extents, starting from the extents held in the inode
// (extentLayout 5: leaves, 6: index entries). Index and leaf blocks on disk are read with
// every entry they hold ((block size - 12) / 12 at most), only when they carry the extent
// magic and the depth one below their parent; the depth is bounded, so a tree that points
// at itself ends.
ExtBlockMap MapExtentTree(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo);

// The runs of a block-map entry: 12 direct pointers, then single, double and triple
// indirect blocks. Only logical blocks below maxLogicalBlocks are mapped (pass the file's
// size in blocks, rounded up); zero pointers are holes and are left out; adjacent blocks
// merge into one run. An indirect block already read for this entry is not read again.
ExtBlockMap MapBlockPointers(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo,
                             uint64_t maxLogicalBlocks);

// The runs of any entry (extents or block map), bounded by the entry's size.
ExtBlockMap MapEntryBlocks(const ExtInode& entry, DiskHandle& h, const ExtMapGeometry& geo);

// True for a symbolic link whose target is held in the inode's block area (the area then
// holds text, not block numbers).
bool IsFastSymlink(const ExtInode& entry);

// True when the entry's data lives in the inode itself (inline data); see inlineData.
inline bool HasInlineData(const ExtInode& entry) { return (entry.inodeFlags & ext_format::kFlagInlineData) != 0; }

}  // namespace delver
