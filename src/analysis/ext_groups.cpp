// Ext block-group table: the superblock facts, reading the group descriptors, and the
// computed table for when the descriptors cannot be trusted.
#include <algorithm>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_internal.h"

namespace delver {

using namespace ext_detail;

namespace ext_detail {

uint32_t ReadAt(DiskHandle& h, std::vector<uint8_t>& buf, uint32_t length, uint64_t position) {
  if (buf.size() < length) buf.resize(length);
  return ReadDisk(&h, buf.data(), length, position);
}

void ReportReadError(const FsAnalysis& analysis, uint64_t position) {
  std::string name = analysis.disk ? analysis.disk->displayName : std::string();
  PostResourceArgValueLine(analysis.outputWindow, "error", name, kError, static_cast<int64_t>(position));
}

uint64_t FileSystemBlocks(const FsAnalysis& analysis) {
  if (analysis.extFacts.valid) return analysis.extFacts.blocksCount;
  const PartInfo* part = analysis.partition;
  if (part == nullptr || part->blockSize == 0 || part->sizeBytes <= 0) return 0;
  return static_cast<uint64_t>(part->sizeBytes) / part->blockSize;
}

}  // namespace ext_detail

namespace {

bool IsPowerOf(uint64_t value, uint64_t base) {
  if (value == 0) return false;
  while (value % base == 0) value /= base;
  return value == 1;
}

// Group count of the partition: from the superblock when it was read, else by the size.
// A size and a group length from a damaged record must not make the table absurdly long:
// mke2fs never makes groups shorter than 256 blocks.
uint64_t GroupCount(const FsAnalysis& analysis) {
  if (analysis.extFacts.valid) return analysis.extFacts.GroupCount();
  const PartInfo& part = *analysis.partition;
  if (part.paramD <= 0 || part.sizeBytes <= 0) return 0;
  uint64_t size = static_cast<uint64_t>(part.sizeBytes);
  uint64_t perGroup = static_cast<uint64_t>(part.paramD);
  uint64_t groups = (size + perGroup - 1) / perGroup;
  uint64_t bound = part.blockSize ? size / part.blockSize / 256 + 1 : groups;
  return std::min(groups, bound);
}

uint32_t DescriptorSize(const FsAnalysis& analysis) {
  return analysis.extFacts.valid ? analysis.extFacts.descSize : 32;
}

GroupInfo ParseDescriptor(Bytes d, bool wide) {
  GroupInfo g;
  g.blockBitmap = read_le32(d, 0);
  g.inodeBitmap = read_le32(d, 4);
  g.inodeTable = read_le32(d, 8);
  if (wide) {
    g.blockBitmap |= static_cast<uint64_t>(read_le32(d, 0x20)) << 32;
    g.inodeBitmap |= static_cast<uint64_t>(read_le32(d, 0x24)) << 32;
    g.inodeTable |= static_cast<uint64_t>(read_le32(d, 0x28)) << 32;
  }
  return g;
}

void AppendDescriptors(FsAnalysis& analysis, const std::vector<uint8_t>& buf, uint64_t count,
                       uint32_t descSize, uint64_t limit) {
  bool wide = analysis.extFacts.valid && analysis.extFacts.Has64Bit() && descSize >= 64;
  Bytes all(buf.data(), buf.size());
  for (uint64_t k = 0; k < count && analysis.groups.size() < limit; ++k)
    analysis.groups.push_back(ParseDescriptor(SubBytes(all, k * descSize, descSize), wide));
}

bool ParseFacts(Bytes sb, const PartInfo& part, uint64_t position, ExtFacts& f) {
  if (read_le16(sb, kSbMagic) != kExtMagic) return false;
  uint32_t log = read_le32(sb, kSbLogBlockSize);
  if (log > 16 || (1024u << log) != part.blockSize) return false;
  ExtFacts n;
  n.superblockPosition = position;
  n.inodesCount = read_le32(sb, kSbInodesCount);
  n.firstDataBlock = read_le32(sb, kSbFirstDataBlock);
  n.blocksPerGroup = read_le32(sb, kSbBlocksPerGroup);
  n.inodesPerGroup = read_le32(sb, kSbInodesPerGroup);
  n.inodeSize = read_le16(sb, kSbInodeSize);
  n.featureCompat = read_le32(sb, kSbFeatureCompat);
  n.featureIncompat = read_le32(sb, kSbFeatureIncompat);
  n.featureRoCompat = read_le32(sb, kSbFeatureRoCompat);
  n.blocksCount = read_le32(sb, kSbBlocksCountLo);
  if (n.Has64Bit()) n.blocksCount |= static_cast<uint64_t>(read_le32(sb, kSbBlocksCountHi)) << 32;
  if (n.Has64Bit()) {
    uint32_t ds = read_le16(sb, kSbDescSize);
    // At least 64, at most 1024, a power of two; anything else is damage: take the usual 64.
    n.descSize = (ds >= 64 && ds <= 1024 && (ds & (ds - 1)) == 0) ? ds : 64;
  }
  if (n.featureCompat & 0x10) n.reservedGdtBlocks = read_le16(sb, kSbReservedGdtBlocks);
  n.firstMetaBg = read_le32(sb, kSbFirstMetaBg);
  n.backupGroups[0] = read_le32(sb, kSbBackupBgs);
  n.backupGroups[1] = read_le32(sb, kSbBackupBgs + 4);
  if (n.blocksPerGroup == 0 || n.inodesPerGroup == 0 || n.blocksCount <= n.firstDataBlock) return false;
  // The superblock must describe the same geometry as the partition record; otherwise the
  // record (from detection or a scan) stays the authority and the facts are not used.
  if (part.paramA != 0 && n.inodeSize != part.paramA) return false;
  if (part.paramD > 0 && static_cast<uint64_t>(n.blocksPerGroup) * part.blockSize != static_cast<uint64_t>(part.paramD))
    return false;
  if (part.paramF > 0 && static_cast<uint64_t>(n.inodesPerGroup) * n.inodeSize != static_cast<uint64_t>(part.paramF))
    return false;
  // Detection records the size from the low half of the block count.
  if (part.sizeBytes > 0 && (n.blocksCount & 0xFFFFFFFFull) * part.blockSize != static_cast<uint64_t>(part.sizeBytes))
    return false;
  n.valid = true;
  f = n;
  return true;
}

}  // namespace

bool ExtGroupHasSuperCopy(const ExtFacts& facts, uint64_t group) {
  if (group == 0) return true;
  if (facts.valid) {
    if (facts.featureCompat & 0x200)  // sparse_super2: copies only in the two named groups
      return group == facts.backupGroups[0] || group == facts.backupGroups[1];
    if ((facts.featureRoCompat & 0x1) == 0) return true;  // no sparse_super: every group
  }
  return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

bool ReadExtFacts(const PartInfo& part, DiskHandle& h, ExtFacts& facts) {
  facts = ExtFacts{};
  if (part.blockSize == 0 || part.startOffset < 0) return false;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  // The primary superblock, then the copy at the start of group 1.
  std::vector<uint64_t> positions = {start + 1024};
  if (part.paramD > 0)
    positions.push_back(start + static_cast<uint64_t>(part.paramD) + (part.blockSize == 1024 ? 1024 : 0));
  std::vector<uint8_t> buf(1024);
  for (uint64_t pos : positions) {
    if (ReadDisk(&h, buf.data(), 1024, pos) != 1024) continue;
    if (!ParseFacts(Bytes(buf.data(), buf.size()), part, pos, facts)) continue;
    // A damaged high half of the block count must not make the table longer than the
    // device can hold.
    uint64_t deviceBytes = h.disk ? h.disk->sizeBytes : 0;
    if (deviceBytes > start && facts.blocksCount > (deviceBytes - start) / part.blockSize + 1 &&
        (facts.blocksCount >> 32) != 0)
      facts.blocksCount &= 0xFFFFFFFFull;
    return true;
  }
  facts = ExtFacts{};
  return false;
}

void ReadGroupTable(FsAnalysis& analysis, DiskHandle& h) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  if (!analysis.extFacts.valid) ReadExtFacts(part, h, analysis.extFacts);
  const ExtFacts& facts = analysis.extFacts;
  uint64_t groups = GroupCount(analysis);
  uint32_t descSize = DescriptorSize(analysis);
  if (groups == 0 || part.paramE < 0) return;
  uint32_t sector = part.sectorSize ? part.sectorSize : 512;
  std::vector<uint8_t> buf(kPieceBytes + sector);
  analysis.groups.reserve(static_cast<size_t>(std::min<uint64_t>(groups, 1u << 20)));

  if (facts.valid && facts.HasMetaBg()) {
    // meta_bg: past the first meta groups, each descriptor block sits in the first group of
    // its meta group (after that group's superblock copy).
    uint32_t perBlock = part.blockSize / descSize;
    uint64_t blocks = (groups + perBlock - 1) / perBlock;
    for (uint64_t b = 0; b < blocks && !Cancelled(); ++b) {
      uint64_t position;
      if (b < facts.firstMetaBg) {
        position = static_cast<uint64_t>(part.paramE) + b * part.blockSize;
      } else {
        uint64_t g = b * perBlock;
        uint64_t block = facts.firstDataBlock + g * facts.blocksPerGroup + (ExtGroupHasSuperCopy(facts, g) ? 1 : 0);
        position = static_cast<uint64_t>(part.startOffset) + block * part.blockSize;
      }
      std::fill(buf.begin(), buf.end(), 0);
      if (ReadDisk(&h, buf.data(), part.blockSize, position) == 0) ReportReadError(analysis, position);
      AppendDescriptors(analysis, buf, perBlock, descSize, groups);
    }
    return;
  }

  uint64_t tableBytes = groups * descSize;
  uint64_t full = tableBytes / kPieceBytes;
  uint64_t rest = tableBytes % kPieceBytes;
  uint64_t base = static_cast<uint64_t>(part.paramE);
  for (uint64_t i = 0; i < full; ++i) {
    std::fill(buf.begin(), buf.end(), 0);
    uint64_t position = base + i * kPieceBytes;
    if (ReadDisk(&h, buf.data(), kPieceBytes, position) == 0) ReportReadError(analysis, position);
    AppendDescriptors(analysis, buf, kPieceBytes / descSize, descSize, groups);
    if (Cancelled()) return;
  }
  if (rest > 0 && !Cancelled()) {
    std::fill(buf.begin(), buf.end(), 0);
    uint64_t position = base + full * kPieceBytes;
    uint32_t length = static_cast<uint32_t>((rest + sector - 1) / sector * sector);
    if (ReadDisk(&h, buf.data(), length, position) == 0) ReportReadError(analysis, position);
    AppendDescriptors(analysis, buf, rest / descSize, descSize, groups);
  }
}

void ComputeGroupTable(FsAnalysis& analysis) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  if (part.blockSize == 0 || part.paramD <= 0) return;
  const ExtFacts& facts = analysis.extFacts;
  uint64_t groups = GroupCount(analysis);
  uint64_t bs = part.blockSize;
  uint64_t descBlocks = (groups * DescriptorSize(analysis) + bs - 1) / bs;
  uint64_t perGroup = static_cast<uint64_t>(part.paramD) / bs;
  // Group t starts at the first data block (1 with 1 KiB blocks, else 0) + t x blocks per
  // group; a group with a superblock copy has the copy, the descriptor blocks and the
  // reserved descriptor blocks before its bitmaps.
  uint64_t firstData = 1024 / bs;
  uint64_t reserved = facts.valid ? facts.reservedGdtBlocks : 0;
  analysis.groups.reserve(static_cast<size_t>(std::min<uint64_t>(groups, 1u << 20)));
  for (uint64_t t = 0; t < groups; ++t) {
    uint64_t first = firstData + perGroup * t;
    if (ExtGroupHasSuperCopy(facts, t)) first += 1 + descBlocks + reserved;
    analysis.groups.push_back(GroupInfo{first, first + 1, first + 2});
  }
}

}  // namespace delver
