// Ext inode scan: every slot of every inode table that holds data becomes an entry.
#include <algorithm>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_internal.h"
#include "common/range_set.h"

namespace delver {

using namespace ext_detail;

namespace {

constexpr uint64_t kMaxFileSize = 0x20000000000ull;  // 2^41
constexpr uint64_t kMaxSlack = 0x40000000ull;        // allocation beyond the size, 1 GiB

// The first 60 bytes of an inline-data file live in the block area, the rest in the value
// of the "system.data" extended attribute kept in the inode body.
std::string ReadInlineData(Bytes slot, uint64_t size) {
  std::string data(reinterpret_cast<const char*>(SubBytes(slot, kInoBlockArea, kInoBlockAreaBytes).data()),
                   SubBytes(slot, kInoBlockArea, kInoBlockAreaBytes).size());
  uint64_t extra = read_le16(slot, kInoExtraSize);
  uint64_t ibody = kGoodOldInodeSize + extra;
  if (slot.size() > kGoodOldInodeSize && read_le32(slot, ibody) == kInodeXattrMagic) {
    uint64_t first = ibody + 4;  // value offsets count from the first entry
    uint64_t p = first;
    while (p + 16 <= slot.size()) {
      uint8_t nameLen = read_u8(slot, p);
      uint8_t nameIndex = read_u8(slot, p + 1);
      if (nameLen == 0 && nameIndex == 0 && read_le32(slot, p) == 0) break;  // end of entries
      uint16_t valueOffset = read_le16(slot, p + 2);
      uint32_t valueInode = read_le32(slot, p + 4);
      uint32_t valueSize = read_le32(slot, p + 8);
      if (nameIndex == 7 && nameLen == 4 && BytesEqual(slot, p + 16, "data") && valueInode == 0) {
        Bytes value = SubBytes(slot, first + valueOffset, valueSize);
        if (value.size() == valueSize)
          data.append(reinterpret_cast<const char*>(value.data()), value.size());
        break;
      }
      p += (16 + nameLen + 3) & ~static_cast<uint64_t>(3);
    }
  }
  if (data.size() > size) data.resize(static_cast<size_t>(size));
  return data;
}

}  // namespace

bool ParseExtInode(const FsAnalysis& analysis, const uint8_t* bytes, size_t length, ExtInode& entry) {
  Bytes slot(bytes, length);
  // A slot whose first eight bytes are zero was never used (or was wiped).
  if (read_le64(slot, 0) == 0) return false;

  uint64_t size = read_le32(slot, kInoSizeLo) | (static_cast<uint64_t>(read_le32(slot, kInoSizeHi)) << 32);
  if (size > kMaxFileSize) return false;

  uint16_t mode = read_le16(slot, kInoMode);
  uint16_t links = read_le16(slot, kInoLinkCount);
  uint32_t deletionTime = read_le32(slot, kInoDeletionTime);
  uint64_t allocation = static_cast<uint64_t>(read_le32(slot, kInoBlockCount)) * 512;
  // Sparse files and fast symbolic links own fewer blocks than their size says; an inode in
  // use may do so. For the rest the allocation must cover the size, within 1 GiB.
  // Inline data lives in the inode and owns no blocks at all.
  uint32_t flags = read_le32(slot, kInoFlags);
  bool inUse = links > 0 && deletionTime == 0;
  bool inlineFile = (flags & kFlagInlineData) != 0 &&
                    (!analysis.extFacts.valid || analysis.extFacts.HasInlineData());
  if (allocation < size && !inUse && !inlineFile) return false;
  if (allocation > size && allocation - size > kMaxSlack) return false;

  bool deleted = links == 0 && deletionTime != 0;
  uint8_t kind;
  if ((mode & kModeTypeMask) == kModeBlockDevice)
    kind = kKindOther;  // a block device: its block area holds device numbers, not blocks
  else if (mode & kModeRegular)
    kind = deleted ? kKindDeletedFile : kKindFile;
  else if (mode & kModeFolder)
    kind = deleted ? kKindDeletedFolder : kKindFolder;
  else
    kind = kKindOther;

  ExtInode e;
  e.entryKind = kind;
  e.changeTime = read_le32(slot, kInoChangeTime);
  e.modifyTime = read_le32(slot, kInoModifyTime);
  e.fileSize = size;
  e.mode = mode;
  e.inodeFlags = flags;
  e.linkCount = links;
  e.deletionTime = deletionTime;
  e.allocatedBytes = allocation;
  e.generation = read_le32(slot, kInoGeneration);

  Bytes area = SubBytes(slot, kInoBlockArea, kInoBlockAreaBytes);
  if (inlineFile) {
    e.inlineData = ReadInlineData(slot, size);
  } else if (e.inodeFlags & kFlagExtents) {
    e.usesExtents = 1;
    // The root's signature is not required: a slot whose flag says extents is read as
    // such even when its header was damaged, as long as its entries fit the block area.
    const ExtentHeader root = ReadExtentHeader(area);
    if (!ExtentRootFits(root)) return false;
    e.extentLayout = root.depth == 0 ? kLayoutExtentLeaves : kLayoutExtentIndex;
    for (uint16_t k = 0; k < root.entries; ++k) {
      const ExtentRecord r = root.depth == 0 ? ReadExtentLeaf(area, k) : ReadExtentIndex(area, k);
      ExtExtent x;
      x.logical = r.logical;
      x.length = r.length;
      x.physical = r.physical;
      e.extents.push_back(x);
    }
  } else {
    for (size_t k = 0; k < e.blockPointers.size(); ++k) e.blockPointers[k] = read_le32(area, k * 4);
  }
  entry = std::move(e);
  return true;
}

ExtEntry MakeExtEntry(const ExtInode& inode, uint64_t position) {
  ExtEntry e;
  e.entryKind = inode.entryKind;
  e.extentLayout = inode.extentLayout;
  e.changeTime = inode.changeTime;
  e.modifyTime = inode.modifyTime;
  e.usesExtents = inode.usesExtents;
  e.fileSize = inode.fileSize;
  e.inodePosition = position;
  e.mode = inode.mode;
  e.linkCount = inode.linkCount;
  return e;
}

bool LoadExtInode(const FsAnalysis& analysis, DiskHandle& h, const ExtEntry& entry, ExtInode& inode) {
  if (entry.inodePosition == 0 || analysis.partition == nullptr) return false;
  uint64_t slotSize = ExtGeometryOf(*analysis.partition).inodeSize;
  if (slotSize < kGoodOldInodeSize || slotSize > 65536) return false;
  std::vector<uint8_t> slot(static_cast<size_t>(slotSize));
  uint32_t got = ReadDisk(&h, slot.data(), static_cast<uint32_t>(slotSize), entry.inodePosition);
  if (got < kGoodOldInodeSize) return false;
  return ParseExtInode(analysis, slot.data(), got, inode);
}

void ScanInodeTables(FsAnalysis& analysis, DiskHandle& h) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  const ExtGeometry geometry = ExtGeometryOf(part);
  if (geometry.inodeSize == 0 || geometry.inodeTableBytes <= 0 || !UsableExtBlockSize(part.blockSize)) return;
  const ExtFacts& facts = analysis.extFacts;
  std::string where = PartitionLabel(analysis);
  uint64_t slotSize = geometry.inodeSize;
  uint64_t tableBytes = static_cast<uint64_t>(geometry.inodeTableBytes);
  // One inode bitmap block covers a group's inodes, so a group cannot hold more than
  // 8 x block size of them; a larger claim is damage and would make every group's table
  // reach over the device.
  uint64_t maxTableBytes = 8ull * part.blockSize * slotSize;
  if (tableBytes > maxTableBytes) {
    PostOutputLine(analysis.outputWindow, "warning",
                   where + ": the superblock claims " + std::to_string(tableBytes / slotSize) +
                       " inodes per group, more than one bitmap block can track; " +
                       std::to_string(maxTableBytes / slotSize) + " are read per group",
                   kWarning);
    tableBytes = maxTableBytes;
  }
  // Inode numbers end at the inode count (groups x inodes per group on every volume mke2fs
  // or resize2fs makes); slots past it are not inodes of this file system.
  uint64_t inodeLimit = facts.valid ? facts.inodesCount : static_cast<uint64_t>(geometry.inodeCount);
  if (inodeLimit == 0) inodeLimit = UINT64_MAX;

  uint32_t sector = part.sectorSize ? part.sectorSize : 512;
  uint64_t full = tableBytes / kPieceBytes;
  uint64_t rest = tableBytes % kPieceBytes;
  uint32_t restRead = static_cast<uint32_t>((rest + sector - 1) / sector * sector);
  uint64_t slotsPerPiece = kPieceBytes / slotSize;
  uint64_t slotsInRest = rest / slotSize;
  uint64_t fsBytes = FileSystemBlocks(analysis) * part.blockSize;
  uint64_t tableBlocks = (tableBytes + part.blockSize - 1) / part.blockSize;
  std::vector<uint8_t> buf(std::max<uint64_t>(full > 0 ? kPieceBytes : 1, restRead));

  analysis.SendProgressRange(static_cast<uint32_t>(analysis.groups.size()));
  uint64_t base = 1;
  uint32_t done = 0;
  uint64_t sharedTables = 0;
  RangeSet scanned;  // inode-table blocks already read in this scan

  ExtInode inode;
  uint64_t piecePosition = 0;  // device position of buf
  RangeSet unreadable;  // of the piece in buf
  auto examine = [&](uint32_t got, uint64_t slots) {
    for (uint64_t k = 0; k < slots; ++k) {
      uint64_t off = k * slotSize;
      if (off >= got || base + k > inodeLimit) break;
      if (!unreadable.Empty() && unreadable.Overlaps(piecePosition + off, slotSize)) {
        // Kept by number, so that a folder naming it still lists it (marked).
        ExtEntry lost;
        lost.inodePosition = piecePosition + off;
        lost.sideFacts = kMetadataUnreadable;
        lost.linkCount = 1;
        analysis.extEntries.emplace(base + k, std::move(lost));
        continue;
      }
      size_t len = static_cast<size_t>(std::min<uint64_t>(slotSize, got - off));
      if (!ParseExtInode(analysis, buf.data() + off, len, inode)) continue;
      // The first entry of a number stays.
      analysis.extEntries.emplace(base + k, MakeExtEntry(inode, piecePosition + off));
    }
  };

  for (const GroupInfo& group : analysis.groups) {
    if (base > inodeLimit) break;
    // A descriptor whose inode table is block 0 or lies outside the file system (zeroed or
    // damaged) names no table: reading there would turn the superblock or foreign bytes into
    // made-up inodes. Its inode numbers are still counted.
    bool tableUsable = group.inodeTable != 0 &&
                       (fsBytes == 0 || (group.inodeTable < fsBytes / part.blockSize &&
                                         group.inodeTable * part.blockSize + tableBytes <= fsBytes));
    // Every table block is read once: descriptors that name a table another group already
    // named (damage, or a crafted image) would otherwise multiply the work and the entries.
    if (tableUsable && scanned.Overlaps(group.inodeTable, tableBlocks)) {
      tableUsable = false;
      ++sharedTables;
    }
    if (tableUsable) scanned.Claim(group.inodeTable, tableBlocks);
    uint64_t position = static_cast<uint64_t>(part.startOffset) + group.inodeTable * part.blockSize;
    for (uint64_t i = 0; i < full; ++i) {
      if (tableUsable && base <= inodeLimit) {
        uint64_t p = position + i * kPieceBytes;
        unreadable.Clear();
        uint32_t got = ReadDiskChecked(&h, buf.data(), kPieceBytes, p, &unreadable);
        piecePosition = p;
        if (got == 0)
          ReportReadError(analysis, p);
        else
          examine(got, slotsPerPiece);
      }
      base += slotsPerPiece;
    }
    if (rest > 0) {
      if (tableUsable && base <= inodeLimit) {
        uint64_t p = position + full * kPieceBytes;
        unreadable.Clear();
        uint32_t got = ReadDiskChecked(&h, buf.data(), restRead, p, &unreadable);
        piecePosition = p;
        if (got == 0)
          ReportReadError(analysis, p);
        else
          examine(got, slotsInRest);
      }
      base += slotsInRest;
    }
    ++done;
    if (analysis.Cancelled()) break;
    analysis.SendProgressStep(done);
  }
  if (sharedTables > 0)
    PostOutputLine(analysis.outputWindow, "warning",
                   where + ": " + std::to_string(sharedTables) +
                       " group descriptors name inode-table blocks that another group already names; those "
                       "blocks were read once",
                   kWarning);
}

}  // namespace delver
