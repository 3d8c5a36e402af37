// The one walk of an inode's extent-map btree, for folders and files alike.
#include <set>
#include <vector>

#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace xfs_detail {

namespace {

struct Level {
  std::vector<uint64_t> pointers;
  size_t next = 0;
  uint32_t level = 0;  // level of the nodes the pointers lead to
};

void Tell(const BmapWalk& walk, BmapProblem problem, uint64_t position) {
  if (walk.problem) walk.problem(problem, position);
}

}  // namespace

bool WalkBmapTree(const PartInfo& part, DiskHandle& h, Bytes fork, const BmapWalk& walk) {
  uint32_t rootLevel = read_be16(fork, 0);
  uint64_t area = fork.size() > kRootHeader ? fork.size() - kRootHeader : 0;
  uint64_t records = read_be16(fork, 2);
  if (rootLevel == 0 || rootLevel > kMaxBmapLevels || records > area / (kBmapKeyBytes + kBmapPointerBytes)) {
    Tell(walk, BmapProblem::kRootDamaged, UINT64_MAX);
    return true;
  }
  uint32_t blockSize = part.blockSize;
  if (blockSize == 0) return true;
  // Pointers wait on a stack of levels (at most kMaxBmapLevels, each at most a block's worth),
  // so the walk is in key order, needs no recursion, and no depth the root claims can grow it
  // past that; each node is read once, so a tree that loops ends.
  std::vector<Level> stack(1);
  stack[0].level = rootLevel - 1;
  for (uint64_t i = 0; i < records; ++i)
    stack[0].pointers.push_back(read_be64(fork, kRootHeader + BmapPointerOffset(area) + i * kBmapPointerBytes));
  std::set<uint64_t> seen;
  std::vector<uint8_t> buffer(blockSize);
  while (!stack.empty()) {
    if (Cancelled(walk.cancel)) return false;
    Level& top = stack.back();
    if (top.next >= top.pointers.size()) {
      stack.pop_back();
      continue;
    }
    uint64_t pointer = top.pointers[top.next++];
    uint32_t level = top.level;
    uint64_t position = XfsBlockPosition(part, pointer);
    if (position == UINT64_MAX) {
      Tell(walk, BmapProblem::kOutside, position);
      continue;
    }
    if (!seen.insert(pointer).second) {
      Tell(walk, BmapProblem::kRepeated, position);
      continue;
    }
    if (walk.admit && !walk.admit(position)) {
      Tell(walk, BmapProblem::kNotAdmitted, position);
      continue;
    }
    RangeSet bad;
    if (ReadDiskChecked(&h, buffer.data(), blockSize, position, &bad) != blockSize || !bad.Empty()) {
      Tell(walk, BmapProblem::kUnreadable, position);
      continue;
    }
    Bytes node(buffer.data(), buffer.size());
    BtreeBlock block;
    if (!CheckBtreeBlock(node, BtreeKind::kBmap, level, block)) {
      Tell(walk, BmapProblem::kForeign, position);
      continue;
    }
    if (block.recordsClamped) Tell(walk, BmapProblem::kClamped, position);
    if (level == 0) {
      for (uint64_t i = 0; i < block.records; ++i) {
        if (Cancelled(walk.cancel)) return false;
        if (!walk.extent(DecodeXfsExtent(SubBytes(node, block.headerBytes + i * kExtentBytes, kExtentBytes))))
          return false;
      }
    } else {
      Level below;
      below.level = level - 1;
      for (uint64_t i = 0; i < block.records; ++i)
        below.pointers.push_back(read_be64(node, block.pointerOffset + i * kBmapPointerBytes));
      stack.push_back(std::move(below));  // top is not used after this
    }
  }
  return true;
}

}  // namespace xfs_detail

}  // namespace delver
