// Ext2/3/4 superblock, 1 KiB into the volume (little-endian).
#include "detection/detect_internal.h"
#include "storage/reader.h"

namespace delver {

namespace {

constexpr uint64_t kSuperblockOffset = 1024;

constexpr uint64_t kInodeCount = 0;
constexpr uint64_t kBlockCountLo = 4;
constexpr uint64_t kFreeBlocksLo = 12;
constexpr uint64_t kFreeInodes = 16;
constexpr uint64_t kLogBlockSize = 24;
constexpr uint64_t kBlocksPerGroup = 32;
constexpr uint64_t kClustersPerGroup = 36;
constexpr uint64_t kInodesPerGroup = 40;
constexpr uint64_t kMagic = 56;
constexpr uint64_t kCreatorOs = 72;
constexpr uint64_t kInodeSize = 88;
constexpr uint64_t kFeatureCompat = 92;
constexpr uint64_t kFeatureIncompat = 96;
constexpr uint64_t kFeatureRoCompat = 100;
constexpr uint64_t kVolumeName = 120;
constexpr uint64_t kVolumeNameLength = 16;
constexpr uint64_t kBlockGroupNr = 90;
constexpr uint64_t kJournalInode = 224;
constexpr uint64_t kBlockCountHi = 336;
constexpr uint64_t kFreeBlocksHi = 344;

constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kRoCompatBigalloc = 0x200;

// Linux ext2/3/4 blocks are 1 KiB (1024 << 0) to 64 KiB (1024 << 6); a larger exponent is no
// Ext file system.
constexpr uint32_t kMaxLogBlockSize = 6;

// Only for a superblock that passed CheckExtSuperblock.
uint32_t BlockSizeOf(Bytes e) { return 1024u << read_le32(e, kLogBlockSize); }

}  // namespace

bool CheckExtSuperblock(Bytes e) {
  if (read_le16(e, kMagic) != kExtMagic) return false;
  if (read_le32(e, kCreatorOs) != 0) return false;  // Linux
  if (read_le16(e, kInodeSize) < 128) return false;
  if (read_le32(e, kLogBlockSize) > kMaxLogBlockSize) return false;
  const uint32_t blocksPerGroup = read_le32(e, kBlocksPerGroup);
  if (blocksPerGroup == 0 || read_le32(e, kInodesPerGroup) == 0) return false;
  if (read_le32(e, kFreeInodes) > read_le32(e, kInodeCount)) return false;
  const uint64_t blocks = (static_cast<uint64_t>(read_le32(e, kBlockCountHi)) << 32) | read_le32(e, kBlockCountLo);
  const uint64_t freeBlocks = (static_cast<uint64_t>(read_le32(e, kFreeBlocksHi)) << 32) | read_le32(e, kFreeBlocksLo);
  // A group's allocation units must fit in its one-block bitmap. Comparing with the block
  // count instead would refuse every volume of a single group (any ext4 under 128 MiB). With
  // bigalloc the bitmap holds clusters, and a group has a cluster's worth of blocks per bit.
  const uint32_t unitsPerGroup =
      (read_le32(e, kFeatureRoCompat) & kRoCompatBigalloc) ? read_le32(e, kClustersPerGroup) : blocksPerGroup;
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
    if (CheckExtSuperblock(e) && BlockSizeOf(e) == blockSize && read_le16(e, kBlockGroupNr) == 1 &&
        read_le32(e, kBlocksPerGroup) == 8 * blockSize)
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
  if ((read_le32(e, kFeatureCompat) & kCompatHasJournal) == 0) {
    p.fsType = "Ext2";
  } else {
    p.fsType = (read_le32(e, kFeatureIncompat) & kIncompatExtents) ? "Ext4" : "Ext3";
  }
  p.blockSize = BlockSizeOf(e);
  // The high half of the block count belongs to the count only with the 64bit feature.
  uint64_t blocks = read_le32(e, kBlockCountLo);
  if (read_le32(e, kFeatureIncompat) & kIncompat64Bit) blocks |= static_cast<uint64_t>(read_le32(e, kBlockCountHi)) << 32;
  p.sizeBytes = ByteSize(blocks, p.blockSize);
  p.paramA = read_le16(e, kInodeSize);
  // The group descriptor table follows the block that holds the superblock.
  p.paramE = static_cast<int64_t>(r.start + static_cast<uint64_t>(p.blockSize) * (1024 / p.blockSize + 1));
  p.paramD = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, kBlocksPerGroup)) * p.blockSize);
  p.paramC = read_le32(e, kInodeCount);
  p.paramF = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, kInodesPerGroup)) * p.paramA);
  p.paramB = read_le32(e, kJournalInode);
  p.label = AnsiText(e, kVolumeName, kVolumeNameLength);
  return true;
}

}  // namespace detect

}  // namespace delver
