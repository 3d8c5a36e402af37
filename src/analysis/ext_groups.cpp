// Ext block-group table: the superblock facts, reading the group descriptors, and the
// computed table for when the descriptors cannot be trusted.
#include <algorithm>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_internal.h"
#include "common/range_set.h"

namespace delver {

using namespace ext_detail;

namespace ext_detail {

uint64_t DeviceBytesFromStart(const FsAnalysis& analysis) {
  if (analysis.disk == nullptr || analysis.partition == nullptr || analysis.partition->startOffset < 0) return 0;
  uint64_t device = analysis.disk->sizeBytes;
  uint64_t start = static_cast<uint64_t>(analysis.partition->startOffset);
  return device > start ? device - start : 0;
}

uint64_t DeviceBlocks(const FsAnalysis& analysis) {
  uint64_t device = DeviceBytesFromStart(analysis);
  uint32_t bs = analysis.partition ? analysis.partition->blockSize : 0;
  return device == 0 || bs == 0 ? 0 : (device + bs - 1) / bs;
}

uint32_t PieceBufferBytes(const FsAnalysis& analysis) {
  uint64_t device = DeviceBytesFromStart(analysis);
  uint32_t sector = analysis.partition && analysis.partition->sectorSize ? analysis.partition->sectorSize : 512;
  if (device == 0 || device >= kPieceBytes) return kPieceBytes;
  uint64_t rounded = (device + sector - 1) / sector * sector;
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, kPieceBytes));
}

void ReportReadError(const FsAnalysis& analysis, uint64_t position) {
  std::string name = analysis.disk ? analysis.disk->displayName : std::string();
  PostResourceArgValueLine(analysis.outputWindow, "error", name, kError, static_cast<int64_t>(position));
}

uint64_t FileSystemBlocks(const FsAnalysis& analysis) {
  const PartInfo* part = analysis.partition;
  if (part == nullptr || part->blockSize == 0) return 0;
  uint64_t blocks = analysis.extFacts.valid ? analysis.extFacts.blocksCount
                    : part->sizeBytes > 0   ? static_cast<uint64_t>(part->sizeBytes) / part->blockSize
                                            : 0;
  // Blocks past the end of the device cannot be read: a pointer there is as good as damaged,
  // and a damaged block count must not make every pass try each of them.
  uint64_t device = DeviceBlocks(analysis);
  return device != 0 ? std::min(blocks, device) : blocks;
}

}  // namespace ext_detail

namespace {

bool IsPowerOf(uint64_t value, uint64_t base) {
  if (value == 0) return false;
  while (value % base == 0) value /= base;
  return value == 1;
}

// Group count the superblock (or, without one, the partition record) claims.
uint64_t ClaimedGroupCount(const FsAnalysis& analysis) {
  if (analysis.extFacts.valid) return analysis.extFacts.GroupCount();
  const PartInfo& part = *analysis.partition;
  const int64_t groupBytes = ExtGeometryOf(part).groupBytes;
  if (groupBytes <= 0 || part.sizeBytes <= 0) return 0;
  uint64_t size = static_cast<uint64_t>(part.sizeBytes);
  uint64_t perGroup = static_cast<uint64_t>(groupBytes);
  uint64_t groups = (size + perGroup - 1) / perGroup;
  // A size and a group length from a damaged record must not make the table absurdly
  // long: mke2fs never makes groups shorter than 256 blocks.
  uint64_t bound = part.blockSize ? size / part.blockSize / 256 + 1 : groups;
  return std::min(groups, bound);
}

// Groups that can start on the device: a claim beyond that is damage, and reading it
// would cost time and memory for nothing but read errors.
uint64_t GroupsOnDevice(const FsAnalysis& analysis) {
  const PartInfo& part = *analysis.partition;
  uint64_t deviceBlocks = DeviceBlocks(analysis);
  if (deviceBlocks == 0) return UINT64_MAX;
  uint64_t perGroup = analysis.extFacts.valid ? analysis.extFacts.blocksPerGroup
                                               : static_cast<uint64_t>(std::max<int64_t>(ExtGeometryOf(part).groupBytes, 0)) / part.blockSize;
  uint64_t firstData = analysis.extFacts.valid ? analysis.extFacts.firstDataBlock : (part.blockSize == 1024 ? 1 : 0);
  if (perGroup == 0) return UINT64_MAX;
  if (deviceBlocks <= firstData) return 1;
  return (deviceBlocks - firstData + perGroup - 1) / perGroup;
}

// The groups to read; says so in one warning line when the claim is cut to the device.
uint64_t GroupCount(const FsAnalysis& analysis) {
  uint64_t claimed = ClaimedGroupCount(analysis);
  uint64_t fit = GroupsOnDevice(analysis);
  if (claimed <= fit) return claimed;
  PostOutputLine(analysis.outputWindow, "warning",
                 PartitionLabel(analysis) + ": the superblock claims " + std::to_string(claimed) +
                     " block groups, more than the device can hold from the partition start; the " +
                     std::to_string(fit) + " groups that fit are analysed",
                 kWarning);
  return fit;
}

uint32_t DescriptorSize(const FsAnalysis& analysis) {
  return analysis.extFacts.valid ? analysis.extFacts.descSize : 32;
}

GroupInfo ParseDescriptor(Bytes d, bool wide) {
  GroupInfo g;
  g.blockBitmap = read_le32(d, kGdBlockBitmapLo);
  g.inodeBitmap = read_le32(d, kGdInodeBitmapLo);
  g.inodeTable = read_le32(d, kGdInodeTableLo);
  g.flags = read_le16(d, kGdFlags);
  if (wide) {
    g.blockBitmap |= static_cast<uint64_t>(read_le32(d, kGdBlockBitmapHi)) << 32;
    g.inodeBitmap |= static_cast<uint64_t>(read_le32(d, kGdInodeBitmapHi)) << 32;
    g.inodeTable |= static_cast<uint64_t>(read_le32(d, kGdInodeTableHi)) << 32;
  }
  return g;
}

void AppendDescriptors(const FsAnalysis& analysis, std::vector<GroupInfo>& out, const std::vector<uint8_t>& buf,
                       uint64_t count, uint32_t descSize, uint64_t limit) {
  bool wide = analysis.extFacts.valid && analysis.extFacts.Has64Bit() && descSize >= 64;
  Bytes all(buf.data(), buf.size());
  for (uint64_t k = 0; k < count && out.size() < limit; ++k)
    out.push_back(ParseDescriptor(SubBytes(all, k * descSize, descSize), wide));
}

bool ParseFacts(Bytes sb, const PartInfo& part, uint64_t position, ExtFacts& f) {
  if (read_le16(sb, kSbMagic) != kExtMagic) return false;
  uint32_t log = read_le32(sb, kSbLogBlockSize);
  if (log > kMaxLogBlockSize || (1024u << log) != part.blockSize) return false;  // 1 KiB to 64 KiB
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
  if (n.featureCompat & kCompatResizeInode) n.reservedGdtBlocks = read_le16(sb, kSbReservedGdtBlocks);
  n.firstMetaBg = read_le32(sb, kSbFirstMetaBg);
  n.logGroupsPerFlex = read_u8(sb, kSbLogGroupsPerFlex);
  if (n.featureRoCompat & kRoCompatBigalloc) {
    uint32_t logCluster = read_le32(sb, kSbLogClusterSize);
    n.clusterShift = logCluster > log && logCluster - log <= 16 ? logCluster - log : 0;
  }
  n.backupGroups[0] = read_le32(sb, kSbBackupBgs);
  n.backupGroups[1] = read_le32(sb, kSbBackupBgs + 4);
  if (n.blocksPerGroup == 0 || n.inodesPerGroup == 0 || n.blocksCount <= n.firstDataBlock) return false;
  // The superblock must describe the same geometry as the partition record; otherwise the
  // record (from detection or a scan) stays the authority and the facts are not used.
  const ExtGeometry recorded = ExtGeometryOf(part);
  if (recorded.inodeSize != 0 && n.inodeSize != recorded.inodeSize) return false;
  if (recorded.groupBytes > 0 &&
      static_cast<uint64_t>(n.blocksPerGroup) * part.blockSize != static_cast<uint64_t>(recorded.groupBytes))
    return false;
  if (recorded.inodeTableBytes > 0 &&
      static_cast<uint64_t>(n.inodesPerGroup) * n.inodeSize != static_cast<uint64_t>(recorded.inodeTableBytes))
    return false;
  // Detection records the size from the low half of the block count.
  // Detection records the size from the whole block count (its high half with the 64bit
  // feature); records made before it did hold the low half only.
  uint64_t recordedBytes = static_cast<uint64_t>(part.sizeBytes);
  if (part.sizeBytes > 0 && n.blocksCount * part.blockSize != recordedBytes &&
      (n.blocksCount & 0xFFFFFFFFull) * part.blockSize != recordedBytes)
    return false;
  n.valid = true;
  f = n;
  return true;
}

}  // namespace

bool ExtGroupHasSuperCopy(const ExtFacts& facts, uint64_t group) {
  if (group == 0) return true;
  if (facts.valid) {
    if (facts.featureCompat & kCompatSparseSuper2)  // sparse_super2: copies only in the two named groups
      return group == facts.backupGroups[0] || group == facts.backupGroups[1];
    if ((facts.featureRoCompat & kRoCompatSparseSuper) == 0) return true;  // no sparse_super: every group
  }
  return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

bool ReadExtFacts(const PartInfo& part, DiskHandle& h, ExtFacts& facts) {
  facts = ExtFacts{};
  if (part.blockSize == 0 || part.startOffset < 0) return false;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  // The primary superblock, then the copy at the start of group 1.
  std::vector<uint64_t> positions = {start + kSuperblockOffset};
  const int64_t groupBytes = ExtGeometryOf(part).groupBytes;
  if (groupBytes > 0)
    positions.push_back(start + static_cast<uint64_t>(groupBytes) + (part.blockSize == 1024 ? 1024 : 0));
  std::vector<uint8_t> buf(1024);
  for (uint64_t pos : positions) {
    if (ReadDisk(&h, buf.data(), 1024, pos) != 1024) continue;
    if (!ParseFacts(Bytes(buf.data(), buf.size()), part, pos, facts)) continue;
    return true;
  }
  facts = ExtFacts{};
  return false;
}

namespace {

// The descriptors of the plain layout (one table of `groups` descriptors at device position
// base), read in pieces; failed reads leave zeroed descriptors and, when report is set, an
// error line each.
std::vector<GroupInfo> ReadPlainTable(FsAnalysis& analysis, DiskHandle& h, uint64_t base, uint64_t groups,
                                      uint32_t descSize, bool report) {
  const PartInfo& part = *analysis.partition;
  uint32_t sector = part.sectorSize ? part.sectorSize : 512;
  uint64_t tableBytes = groups * descSize;
  uint64_t piece = std::min<uint64_t>(kPieceBytes, (tableBytes + sector - 1) / sector * sector);
  std::vector<uint8_t> buf(piece + sector);
  std::vector<GroupInfo> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(groups, 1u << 20)));
  for (uint64_t done = 0; done < tableBytes; done += piece) {
    uint64_t want = std::min(piece, tableBytes - done);
    uint32_t length = static_cast<uint32_t>((want + sector - 1) / sector * sector);
    std::fill(buf.begin(), buf.end(), 0);
    uint64_t position = base + done;
    if (ReadDisk(&h, buf.data(), length, position) == 0 && report) ReportReadError(analysis, position);
    AppendDescriptors(analysis, out, buf, want / descSize, descSize, groups);
    if (analysis.Cancelled()) break;
  }
  return out;
}

// A table is plausible when every descriptor names bitmaps and an inode table inside the
// file system. Zeroed or overwritten descriptor blocks fail this.
bool DescriptorsPlausible(const FsAnalysis& analysis, const std::vector<GroupInfo>& table) {
  const PartInfo& part = *analysis.partition;
  uint64_t blocks = FileSystemBlocks(analysis);
  const int64_t tableBytes = ExtGeometryOf(part).inodeTableBytes;
  uint64_t tableBlocks = tableBytes > 0 ? (static_cast<uint64_t>(tableBytes) + part.blockSize - 1) / part.blockSize : 1;
  for (const GroupInfo& g : table) {
    if (g.blockBitmap == 0 || g.inodeBitmap == 0 || g.inodeTable == 0) return false;
    if (g.blockBitmap >= blocks || g.inodeBitmap >= blocks || g.inodeTable >= blocks) return false;
    if (blocks - g.inodeTable < tableBlocks) return false;
  }
  return !table.empty();
}

// The descriptor copies that follow the superblock copies of the first backup groups, in
// group order, as e2fsck looks for them; the first plausible one replaces a damaged primary.
bool ReadBackupTable(FsAnalysis& analysis, DiskHandle& h, uint64_t groups, uint32_t descSize) {
  const ExtFacts& facts = analysis.extFacts;
  const PartInfo& part = *analysis.partition;
  int tried = 0;
  for (uint64_t g = 1; g < groups && tried < 8 && !analysis.Cancelled(); ++g) {
    if (!ExtGroupHasSuperCopy(facts, g)) continue;
    ++tried;
    uint64_t block = facts.firstDataBlock + g * facts.blocksPerGroup + 1;
    uint64_t position = static_cast<uint64_t>(part.startOffset) + block * part.blockSize;
    std::vector<GroupInfo> copy = ReadPlainTable(analysis, h, position, groups, descSize, false);
    if (copy.size() != groups || !DescriptorsPlausible(analysis, copy)) continue;
    analysis.groups = std::move(copy);
    PostOutputLine(analysis.outputWindow, "information",
                   PartitionLabel(analysis) + ": the primary group descriptors are damaged; the copy in group " +
                       std::to_string(g) + " is used",
                   kInfo);
    return true;
  }
  return false;
}

}  // namespace

void ReadGroupTable(FsAnalysis& analysis, DiskHandle& h) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  if (!UsableExtBlockSize(part.blockSize)) return;
  if (!analysis.extFacts.valid) ReadExtFacts(part, h, analysis.extFacts);
  const ExtFacts& facts = analysis.extFacts;
  uint64_t groups = GroupCount(analysis);
  uint32_t descSize = DescriptorSize(analysis);
  const int64_t tableAt = ExtGeometryOf(part).groupTableOffset;
  if (groups == 0 || tableAt < 0) return;
  analysis.groups.reserve(static_cast<size_t>(std::min<uint64_t>(groups, 1u << 20)));

  if (facts.valid && facts.HasMetaBg()) {
    // meta_bg: past the first meta groups, each descriptor block sits in the first group of
    // its meta group (after that group's superblock copy).
    std::vector<uint8_t> buf(part.blockSize);
    uint32_t perBlock = part.blockSize / descSize;
    uint64_t blocks = (groups + perBlock - 1) / perBlock;
    for (uint64_t b = 0; b < blocks && !analysis.Cancelled(); ++b) {
      uint64_t position;
      if (b < facts.firstMetaBg) {
        position = static_cast<uint64_t>(tableAt) + b * part.blockSize;
      } else {
        uint64_t g = b * perBlock;
        uint64_t block = facts.firstDataBlock + g * facts.blocksPerGroup + (ExtGroupHasSuperCopy(facts, g) ? 1 : 0);
        position = static_cast<uint64_t>(part.startOffset) + block * part.blockSize;
      }
      std::fill(buf.begin(), buf.end(), 0);
      if (ReadDisk(&h, buf.data(), static_cast<uint32_t>(buf.size()), position) == 0)
        ReportReadError(analysis, position);
      AppendDescriptors(analysis, analysis.groups, buf, perBlock, descSize, groups);
    }
    return;
  }

  analysis.groups = ReadPlainTable(analysis, h, static_cast<uint64_t>(tableAt), groups, descSize, true);
  if (facts.valid && !analysis.Cancelled() && !DescriptorsPlausible(analysis, analysis.groups))
    ReadBackupTable(analysis, h, groups, descSize);
}

bool ExtGroupTableComputable(const ExtFacts& facts, std::string* why) {
  if (!facts.valid) return true;  // nothing known beyond the partition record: the classic layout
  const char* reason = nullptr;
  if (facts.HasMetaBg())
    reason = "meta_bg, whose descriptor blocks and tables are not where the formula puts them";
  else if (facts.featureRoCompat & kRoCompatBigalloc)
    reason = "bigalloc, whose tables are placed by clusters";
  else if (facts.HasFlexBg() && facts.logGroupsPerFlex > 31)
    reason = "flex_bg with a damaged flex group size";
  if (reason == nullptr) return true;
  if (why)
    *why = std::string("the file system uses ") + reason +
           "; the group table cannot be computed (read it from the group descriptors instead)";
  return false;
}

namespace {

// Where mke2fs puts the bitmaps and inode tables of flex_bg file systems: the groups of a flex
// group keep theirs together, block bitmaps first, then inode bitmaps, then inode tables, from
// the first free block of the flex group's first group on, stepping over the superblock and
// descriptor copies already in place. This follows the allocator block by block, so that the
// places come out as it chose them, including the shorter last flex group.
class FlexLayout {
 public:
  FlexLayout(const ExtFacts& facts, uint64_t groups, uint64_t descBlocks, uint64_t inodeBlocks)
      : facts_(facts), groups_(groups), inodeBlocks_(inodeBlocks), flex_(uint64_t{1} << facts.logGroupsPerFlex) {
    // What is in place before the tables: each superblock copy with its descriptors and the
    // blocks reserved for their growth.
    for (uint64_t g = 0; g < groups_; ++g)
      if (ExtGroupHasSuperCopy(facts_, g)) used_.Claim(GroupFirst(g), 1 + descBlocks + facts_.reservedGdtBlocks);
  }

  std::vector<GroupInfo> Run() {
    std::vector<GroupInfo> table(static_cast<size_t>(groups_));
    for (uint64_t g = 0; g < groups_; ++g) {
      uint64_t lastGroup = std::min(g | (flex_ - 1), groups_ - 1);
      uint64_t remaining = lastGroup - g + 1;
      uint64_t lastBlock = GroupLast(lastGroup);
      // The last flex group keeps its tables as close together as its groups need.
      uint64_t tableOffset = flex_;
      if (g % flex_ == 0 && lastGroup == groups_ - 1) {
        tableOffset = lastGroup & (flex_ - 1);
        tableOffset = tableOffset == 0 ? flex_ : tableOffset + 1;
      }
      GroupInfo& info = table[static_cast<size_t>(g)];

      uint64_t prev = g % flex_ ? table[g - 1].blockBitmap + 1 : 0;
      uint64_t start = Offset(g, prev, remaining, 1);
      info.blockBitmap = Take(start, lastBlock, 1);

      prev = g % flex_ ? table[g - 1].inodeBitmap + 1 : info.blockBitmap + tableOffset;
      start = Offset(g, prev, remaining, 1);
      info.inodeBitmap = Take(start, lastBlock, 1);

      prev = g % flex_ ? table[g - 1].inodeTable + inodeBlocks_ : info.inodeBitmap + tableOffset;
      start = Offset(g, prev, remaining, inodeBlocks_);
      info.inodeTable = Take(start, lastBlock, inodeBlocks_);
      if (info.blockBitmap == 0 || info.inodeBitmap == 0 || info.inodeTable == 0) return {};
    }
    return table;
  }

 private:
  uint64_t GroupFirst(uint64_t g) const { return facts_.firstDataBlock + g * facts_.blocksPerGroup; }
  uint64_t GroupLast(uint64_t g) const {
    return std::min(GroupFirst(g) + facts_.blocksPerGroup, facts_.blocksCount) - 1;
  }

  // The first run of count free blocks starting at or after start and before finish; when
  // finish is not after start the search wraps to the first data block. 0 when there is none.
  uint64_t FindFree(uint64_t start, uint64_t finish, uint64_t count) const {
    uint64_t first = facts_.firstDataBlock;
    uint64_t total = facts_.blocksCount;
    auto scan = [&](uint64_t from, uint64_t to) -> uint64_t {
      uint64_t b = from;
      while (b < to && b + count <= total) {
        uint64_t end = used_.OverlapEnd(b, count);
        if (end == 0) return b;
        b = end;  // every start before the end of that used range overlaps it too
      }
      return 0;
    };
    uint64_t b = std::max(start, first);
    if (finish > b) return scan(b, finish);
    uint64_t found = scan(b, total);
    return found != 0 ? found : scan(first, finish);
  }

  // Where the search for the next table of group g starts.
  uint64_t Offset(uint64_t g, uint64_t prev, uint64_t remaining, uint64_t elemSize) const {
    uint64_t size = std::min(remaining * elemSize, uint64_t{facts_.blocksPerGroup} / 4);
    if (prev != 0 && prev < facts_.blocksCount) {
      uint64_t found = FindFree(prev, prev + size, elemSize);
      if (found != 0) return found;
    }
    uint64_t flexFirst = GroupFirst((g / flex_) * flex_);
    uint64_t lastGroup = std::min(g | (flex_ - 1), groups_ - 1);
    uint64_t found = FindFree(flexFirst, GroupLast(lastGroup), size);
    if (found != 0) return found;
    found = FindFree(flexFirst, GroupLast(lastGroup), elemSize);
    return found != 0 ? found : flexFirst;
  }

  uint64_t Take(uint64_t start, uint64_t lastBlock, uint64_t count) {
    uint64_t b = FindFree(start, lastBlock, count);
    if (b != 0) used_.Claim(b, count);
    return b;
  }

  const ExtFacts& facts_;
  uint64_t groups_;
  uint64_t inodeBlocks_;
  uint64_t flex_;
  RangeSet used_;
};

}  // namespace

void ComputeGroupTable(FsAnalysis& analysis) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  const ExtGeometry geometry = ExtGeometryOf(part);
  if (!UsableExtBlockSize(part.blockSize) || geometry.groupBytes <= 0) return;
  const ExtFacts& facts = analysis.extFacts;
  std::string why;
  if (!ExtGroupTableComputable(facts, &why)) {
    // A table in the wrong places would show a wrong tree without a word.
    PostOutputLine(analysis.outputWindow, "error", PartitionLabel(analysis) + ": " + why, kError);
    return;
  }
  uint64_t groups = GroupCount(analysis);
  uint64_t bs = part.blockSize;
  // The descriptor table spans every group the file system has, on the device or not.
  uint64_t descBlocks = (ClaimedGroupCount(analysis) * DescriptorSize(analysis) + bs - 1) / bs;
  uint64_t perGroup = static_cast<uint64_t>(geometry.groupBytes) / bs;
  analysis.groups.reserve(static_cast<size_t>(std::min<uint64_t>(groups, 1u << 20)));
  if (facts.valid && facts.HasFlexBg()) {
    uint64_t inodeBlocks = geometry.inodeTableBytes > 0 ? (static_cast<uint64_t>(geometry.inodeTableBytes) + bs - 1) / bs : 0;
    analysis.groups = FlexLayout(facts, groups, descBlocks, inodeBlocks).Run();
    if (analysis.groups.empty())
      PostOutputLine(analysis.outputWindow, "error",
                     PartitionLabel(analysis) + ": the flex_bg layout leaves no room for the tables the superblock "
                                                "describes; the group table cannot be computed",
                     kError);
    return;
  }
  // Group t starts at the first data block (1 with 1 KiB blocks, else 0) + t x blocks per
  // group; a group with a superblock copy has the copy, the descriptor blocks and the
  // reserved descriptor blocks before its bitmaps.
  uint64_t firstData = 1024 / bs;
  uint64_t reserved = facts.valid ? facts.reservedGdtBlocks : 0;
  for (uint64_t t = 0; t < groups; ++t) {
    uint64_t first = firstData + perGroup * t;
    if (ExtGroupHasSuperCopy(facts, t)) first += 1 + descBlocks + reserved;
    analysis.groups.push_back(GroupInfo{first, first + 1, first + 2});
  }
}

}  // namespace delver
