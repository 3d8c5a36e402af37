// Pieces shared by the XFS analyser's source files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/xfs.h"
#include "formats/xfs_format.h"

namespace delver::xfs_detail {

// Folder data is read in pieces of this size.
constexpr uint32_t kPieceBytes = 0x200000;

// The on-disk layout and its shared checks.
using namespace ::delver::xfs;

// Whether an inode mode names one of the Linux file types.
inline bool KnownFileType(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x1000: case 0x2000: case 0x4000: case 0x6000: case 0x8000: case 0xA000: case 0xC000:
      return true;
    default:
      return false;
  }
}

// Reads the inode-size bytes of the inode at the relative position into buffer through
// whole sectors; bytes then views the inode. False when the read fails.
bool ReadInodeBytes(const PartInfo& part, DiskHandle& h, uint64_t position, std::vector<uint8_t>& buffer,
                    Bytes& bytes, uint64_t* readAt = nullptr);

// What the extent-btree walk met besides extents; the position is the node's (all ones for
// a pointer outside the file system or a damaged root).
enum class BmapProblem {
  kRootDamaged,  // the root in the inode claims no level, too many levels or more records than it holds
  kOutside,      // a pointer leads outside the file system
  kRepeated,     // a node reached a second time in this walk
  kNotAdmitted,  // a node the caller refused (read before by another walk)
  kUnreadable,   // a node that cannot be read
  kForeign,      // a block without the magic, or of another level than its parent says
  kClamped,      // a node claiming more records than it holds (the ones it holds are read)
};

struct BmapWalk {
  // Each extent of the leaves, in key order; false stops the walk.
  std::function<bool(const XfsExtent&)> extent;
  // Asked before a node is read; false skips it. Optional.
  std::function<bool(uint64_t position)> admit;
  // Told of each problem met. Optional.
  std::function<void(BmapProblem, uint64_t position)> problem;
  // Stops the walk between nodes when set. Optional.
  const CancelToken* cancel = nullptr;
};

// Walks the extent-map btree whose root is the data fork of an inode, at any depth the
// kernel makes, in key order and without recursion. Every node is read once per walk, must
// bear the extent-map magic and sit one level below its parent; its record count is cut to
// what the block holds. False when the walk was stopped (by extent or cancel).
bool WalkBmapTree(const PartInfo& part, DiskHandle& h, Bytes fork, const BmapWalk& walk);

}  // namespace delver::xfs_detail
