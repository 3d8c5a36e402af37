// Ext2/3/4 superblock, 1 KiB into the volume (little-endian).
#include "detection/detect_internal.h"
#include "formats/ext_format.h"
#include "storage/reader.h"

namespace delver {

namespace {

using namespace ext_format;

// Only for a superblock that passed CheckExtSuperblock.
uint32_t BlockSizeOf(Bytes e) { return 1024u << read_le32(e, kSbLogBlockSize); }

}  // namespace

bool CheckExtSuperblock(Bytes e) {
  if (read_le16(e, kSbMagic) != kExtMagic) return false;
  if (read_le32(e, kSbCreatorOs) != kCreatorLinux) return false;
  if (read_le16(e, kSbInodeSize) < kGoodOldInodeSize) return false;
  if (read_le32(e, kSbLogBlockSize) > kMaxLogBlockSize) return false;
  const uint32_t blocksPerGroup = read_le32(e, kSbBlocksPerGroup);
  if (blocksPerGroup == 0 || read_le32(e, kSbInodesPerGroup) == 0) return false;
  if (read_le32(e, kSbFreeInodes) > read_le32(e, kSbInodesCount)) return false;
  const uint64_t blocks = (static_cast<uint64_t>(read_le32(e, kSbBlocksCountHi)) << 32) | read_le32(e, kSbBlocksCountLo);
  const uint64_t freeBlocks = (static_cast<uint64_t>(read_le32(e, kSbFreeBlocksHi)) << 32) | read_le32(e, kSbFreeBlocksLo);
  // A group's allocation units must fit in its one-block bitmap. Comparing with the block
  // count instead would refuse every volume of a single group (any ext4 under 128 MiB). With
  // bigalloc the bitmap holds clusters, and a group has a cluster's worth of blocks per bit.
  const uint32_t unitsPerGroup =
      (read_le32(e, kSbFeatureRoCompat) & kRoCompatBigalloc) ? read_le32(e, kSbClustersPerGroup) : blocksPerGroup;
  return freeBlocks < blocks && unitsPerGroup != 0 && static_cast<uint64_t>(unitsPerGroup) <= 8ull * BlockSizeOf(e);
}

namespace detect {

namespace {

// When the primary superblock cannot be read, the copy at the start of group 1 of the
// default geometry (8 x block size blocks per group) for each block size: the copy mke2fs
// always writes, found as e2fsck finds it. Only then: an image with stale copies but a
// readable, foreign start is no Ext file system. probe receives the copy at byte 1024.
bool BackupSuperblock(const ProbeRegion& r, std::vector<uint8_t>& probe) {
  if (r.handle == nullptr || r.handle->disk == nullptr) return false;
  if (!KnownUnreadable(r.handle->disk->devicePath, r.start + kSuperblockOffset, 1024)) return false;
  probe.assign(2048, 0);
  for (uint32_t log = 0; log <= kMaxLogBlockSize; ++log) {
    const uint64_t blockSize = 1024ull << log;
    const uint64_t groupStart = (8 * blockSize + (blockSize == 1024 ? 1 : 0)) * blockSize;
    uint64_t at = 0;
    if (!OffsetOnDevice(r, 1, groupStart, 0, at) || (r.deviceBytes != 0 && at + 1024 > r.deviceBytes)) break;
    if (ReadDisk(r.handle, probe.data() + kSuperblockOffset, 1024, at) != 1024) continue;
    Bytes e(probe.data() + kSuperblockOffset, 1024);
    if (CheckExtSuperblock(e) && BlockSizeOf(e) == blockSize && read_le16(e, kSbBlockGroupNr) == 1 &&
        read_le32(e, kSbBlocksPerGroup) == 8 * blockSize)
      return true;
  }
  return false;
}

}  // namespace

bool RecogniseExt(Bytes probe, const ProbeRegion& r, PartInfo& p) {
  Bytes e = SubBytes(probe, kSuperblockOffset, probe.size());
  std::vector<uint8_t> backup;
  if (!CheckExtSuperblock(e)) {
    if (!BackupSuperblock(r, backup)) return false;
    e = SubBytes(Bytes(backup.data(), backup.size()), kSuperblockOffset, 1024);
  }
  // Ext3 and Ext4 need a journal; extents without a journal still count as Ext2.
  if ((read_le32(e, kSbFeatureCompat) & kCompatHasJournal) == 0) {
    p.fsType = "Ext2";
  } else {
    p.fsType = (read_le32(e, kSbFeatureIncompat) & kIncompatExtents) ? "Ext4" : "Ext3";
  }
  p.blockSize = BlockSizeOf(e);
  // The high half of the block count belongs to the count only with the 64bit feature.
  uint64_t blocks = read_le32(e, kSbBlocksCountLo);
  if (read_le32(e, kSbFeatureIncompat) & kIncompat64Bit) blocks |= static_cast<uint64_t>(read_le32(e, kSbBlocksCountHi)) << 32;
  p.sizeBytes = ByteSize(blocks, p.blockSize);
  ExtGeometry g;
  g.inodeSize = read_le16(e, kSbInodeSize);
  // The group descriptor table follows the block that holds the superblock.
  g.groupTableOffset = static_cast<int64_t>(r.start + static_cast<uint64_t>(p.blockSize) * (1024 / p.blockSize + 1));
  g.groupBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, kSbBlocksPerGroup)) * p.blockSize);
  g.inodeCount = read_le32(e, kSbInodesCount);
  g.inodeTableBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, kSbInodesPerGroup)) * g.inodeSize);
  g.journalInode = read_le32(e, kSbJournalInode);
  StoreExtGeometry(p, g);
  p.label = AnsiText(e, kSbVolumeName, kSbVolumeNameBytes);
  return true;
}

}  // namespace detect

}  // namespace delver
