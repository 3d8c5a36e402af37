// The one walk of an inode's extent-map btree, for folders and files alike.
#include <algorithm>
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

namespace delver {
namespace xfs_detail {

namespace {

// One group's btree of the short form (free space by block number, inodes), without
// recursion: record(block, offset) gets each leaf record in key order. Every node is read
// once, must bear the kind's magic and sit one level below its parent.
bool WalkGroupBtree(const PartInfo& part, DiskHandle& h, uint64_t groupBase, uint64_t agBlocks, BtreeKind kind,
                    uint64_t rootBlock, uint32_t rootLevels, const std::function<bool(Bytes, uint64_t)>& record,
                    const std::function<void(uint64_t)>& error, const CancelToken* cancel) {
  if (rootLevels == 0 || rootLevels > kMaxAllocLevels) return true;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  std::set<uint64_t> seen;
  std::vector<std::pair<uint64_t, uint32_t>> stack{{rootBlock, rootLevels - 1}};
  std::vector<uint8_t> buf(part.blockSize);
  while (!stack.empty()) {
    if (Cancelled(cancel)) return false;
    auto [block, level] = stack.back();
    stack.pop_back();
    // A pointer past the group's end is damage: what it names is another group's block, or
    // past the file system.
    if (!AgBlockValid(block, agBlocks) || !seen.insert(block).second) continue;
    uint64_t at = start + groupBase + block * part.blockSize;
    if (ReadDisk(&h, buf.data(), part.blockSize, at) != part.blockSize) {
      if (error) error(at);
      continue;
    }
    Bytes b(buf.data(), buf.size());
    BtreeBlock t;
    if (!CheckBtreeBlock(b, kind, level, t)) continue;
    if (t.level == 0) {
      for (uint64_t k = 0; k < t.records; ++k)
        if (!record(b, t.headerBytes + t.recordBytes * k)) return false;
      continue;
    }
    // Children pushed last to first, so that they are read in key order.
    for (uint64_t k = t.records; k-- > 0;) stack.push_back({read_be32(b, t.pointerOffset + t.pointerBytes * k), level - 1});
  }
  return true;
}

// Each group's header sector at index (1: AGF, 2: AGI) with the magic, and the group's base.
template <class Fn>
bool ForEachGroupHeader(const PartInfo& part, DiskHandle& h, uint64_t sectorIndex, const char* magic,
                        const std::function<void(uint64_t)>& error, const CancelToken* cancel, Fn&& fn) {
  uint64_t agBlocks = AgBlocks(XfsGeometryOf(part));
  uint64_t groupBytes = static_cast<uint64_t>(part.blockSize) * agBlocks;
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(part.sizeBytes, 0));
  if (groupBytes == 0 || part.startOffset < 0 || part.sectorSize == 0 || part.sectorSize > 65536) return true;
  uint64_t groups = (size + groupBytes - 1) / groupBytes;
  // A record claiming more than the device holds gets no more groups than the device has
  // room for: a crafted size must not mean billions of header reads past its end.
  if (h.disk != nullptr && h.disk->sizeBytes > static_cast<uint64_t>(part.startOffset)) {
    uint64_t device = h.disk->sizeBytes - static_cast<uint64_t>(part.startOffset);
    groups = std::min(groups, (device + groupBytes - 1) / groupBytes);
  }
  std::vector<uint8_t> sector(part.sectorSize);
  for (uint64_t i = 0; i < groups; ++i) {
    if (Cancelled(cancel)) return false;
    uint64_t at = static_cast<uint64_t>(part.startOffset) + i * groupBytes + sectorIndex * part.sectorSize;
    if (ReadDisk(&h, sector.data(), part.sectorSize, at) != part.sectorSize) {
      if (error) error(at);
      continue;
    }
    Bytes header(sector.data(), sector.size());
    if (!BytesEqual(header, 0, magic)) continue;
    if (!fn(i, i * groupBytes, agBlocks, header)) return false;
  }
  return true;
}

}  // namespace

}  // namespace xfs_detail

bool WalkXfsFreeSpace(const PartInfo& part, DiskHandle& h, const std::function<bool(uint64_t, uint64_t)>& run,
                      const std::function<void(uint64_t)>& error, const CancelToken* cancel) {
  using namespace xfs_detail;
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(part.sizeBytes, 0));
  uint64_t start = static_cast<uint64_t>(std::max<int64_t>(part.startOffset, 0));
  // The AGF is the group's second sector.
  return ForEachGroupHeader(part, h, 1, kAgfMagic, error, cancel, [&](uint64_t, uint64_t groupBase, uint64_t agBlocks, Bytes agf) {
    return WalkGroupBtree(part, h, groupBase, agBlocks, BtreeKind::kAllocByNumber, read_be32(agf, kAgfByNumberRoot),
                          read_be32(agf, kAgfByNumberLevels),
                          [&](Bytes b, uint64_t rec) {
                            uint64_t first = read_be32(b, rec + kAllocRecordStart), count = read_be32(b, rec + kAllocRecordCount);
                            // A free extent lies in its group and the file system: a damaged record reaching
                            // past them would count other groups' blocks in use, or another partition's
                            // bytes, as free.
                            if (!AgBlockValid(first, agBlocks) || count > agBlocks - first ||
                                groupBase + (first + count) * part.blockSize > size)
                              return true;
                            return run(start + groupBase + first * part.blockSize, count * part.blockSize);
                          },
                          error, cancel);
  });
}

namespace xfs_detail {

bool WalkXfsInodeChunks(const PartInfo& part, DiskHandle& h, bool sparse,
                        const std::function<bool(uint64_t, uint64_t, uint64_t)>& chunk,
                        const std::function<void(uint64_t, bool)>& group, const CancelToken* cancel) {
  XfsGeometry g = XfsGeometryOf(part);
  uint32_t inopblog = InodesPerBlockLog(g);
  if (g.agBlockLog + inopblog >= 64) return true;
  // The AGI is the group's third sector.
  return ForEachGroupHeader(part, h, 2, kAgiMagic, nullptr, cancel, [&](uint64_t index, uint64_t, uint64_t agBlocks, Bytes agi) {
    uint64_t groupInodes = agBlocks << inopblog;
    bool whole = true;
    bool going = WalkGroupBtree(part, h, index * agBlocks * part.blockSize, agBlocks, BtreeKind::kInodes,
                                read_be32(agi, kAgiRoot), read_be32(agi, kAgiLevels),
                                [&](Bytes b, uint64_t rec) {
                                  uint64_t first = read_be32(b, rec + kInodeRecordStart);
                                  if (first >= groupInodes) return true;
                                  uint64_t holes = 0;
                                  if (sparse) {
                                    uint64_t mask = read_be16(b, rec + kInodeRecordHoleMask);
                                    for (uint64_t i = 0; i < kInodesPerChunk; ++i)
                                      if (mask >> (i / kInodesPerHoleBit) & 1) holes |= 1ull << i;
                                  }
                                  uint64_t number = (index << (g.agBlockLog + inopblog)) + first;
                                  return chunk(number, read_be64(b, rec + kInodeRecordFree) & ~holes, holes);
                                },
                                [&](uint64_t) { whole = false; }, cancel);
    if (group) group(index, whole && going);
    return going;
  });
}

}  // namespace xfs_detail
}  // namespace delver
