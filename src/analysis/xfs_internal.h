// Pieces shared by the XFS analyser's source files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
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

namespace delver::xfs_detail {

// One logged copy of an inode, as far as a deleted file needs it. The fork is kept only when
// the copy logged the extent list.
struct LoggedInode {
  uint64_t order = 0;  // larger for later commits
  uint64_t size = 0;
  uint64_t extentCount = 0;
  uint32_t generation = 0;
  uint32_t modifyTime = 0;
  uint32_t changeTime = 0;
  uint16_t mode = 0;
  uint8_t version = 0;
  uint8_t format = 0;
  std::vector<uint8_t> fork;
};

// What the committed transactions of the internal log say of inodes: per inode the newest
// copy that had contents (a mode and a size or extents), or, for a file that never had any,
// the newest copy with a mode; and the names of logged short-form folders.
// Names of entries the log has from removed entries of folder blocks carry only the low 32
// bits of the number, marked with this bit.
constexpr uint64_t kStaleNumber = 1ull << 63;

struct XfsLogFacts {
  std::unordered_map<uint64_t, LoggedInode> inodes;
  std::vector<XfsStaleName> names;  // oldest first
  uint64_t records = 0;       // record headers whose data was whole
  uint64_t transactions = 0;  // committed transactions read
};

// Reads the internal log of the file system (the superblock's log start and size), newest
// copy last. Damaged or torn records are passed over; nothing is read outside the log.
void ReadXfsLog(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, XfsLogFacts& out);

// A parsed log item region of the inode core, in the writer's byte order.
bool ParseLoggedInodeCore(Bytes core, LoggedInode& out);

// Names of a short-form folder fork that may be stale (a freed folder's inode keeps its last
// entries after the header's count was lowered): entries are taken while they look whole.
void ParseStaleShortformDir(const XfsFacts& facts, Bytes fork, bool v3Inode, const XfsNameSink& sink);

// The allocated inode chunks of every group's inode btree: chunk(first inode number, mask of
// free inodes, mask of holes) for each (bit i: inode first + i; holes are the parts of sparse
// chunks that were never allocated). group(index, whole) tells after each group whether its
// whole btree could be read. Returns false when stopped.
bool WalkXfsInodeChunks(const PartInfo& part, DiskHandle& h, bool sparse,
                        const std::function<bool(uint64_t, uint64_t, uint64_t)>& chunk,
                        const std::function<void(uint64_t, bool)>& group, const CancelToken* cancel);

}  // namespace delver::xfs_detail
