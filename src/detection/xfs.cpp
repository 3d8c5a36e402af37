// XFS superblock at the start of the volume, with the AGF and AGI of group 0 in the next
// two 512-byte sectors (big-endian).
#include "detection/detect_internal.h"
#include "formats/xfs_format.h"
#include "storage/reader.h"

namespace delver {

namespace {

using namespace xfs;

bool LogMatches(Bytes x, uint64_t logField, uint64_t valueField) {
  return detect::Pow2(read_u8(x, logField)) == read_be16(x, valueField);
}

}  // namespace

bool CheckXfsSuperblock(Bytes x) {
  return LogMatches(x, kSbSectorLog, kSbSectorSize) && LogMatches(x, kSbInodeLog, kSbInodeSize) &&
         LogMatches(x, kSbInodesPerBlockLog, kSbInodesPerBlock) && read_u8(x, kSbDirBlockLog) <= kMaxDetectDirBlockLog &&
         BytesEqual(x, kAgfOffsetInProbe, kAgfMagic) && BytesEqual(x, kAgiOffsetInProbe, kAgiMagic);
}

namespace detect {

namespace {

using namespace xfs;

// The copy of the superblock heading AG 1, for a volume whose first sector cannot be read.
// Where AG 1 starts is the AG size, which the unreadable superblock held: the AGF of AG 0
// says it when it can be read, else the sizes mkfs.xfs gives an AG of a volume this large
// (its size split into 4, 8, 16 or 32 groups) are tried. The copy is taken only when its own
// AG size puts it where it was found and its AGF and AGI follow it.
bool BackupXfsSuperblock(Bytes x, const ProbeRegion& r, const PartInfo& p, std::vector<uint8_t>& copy) {
  if (r.handle == nullptr || r.handle->disk == nullptr) return false;
  // The superblock, AGF and AGI of AG 0 are what the check needs.
  if (!KnownUnreadable(r.handle->disk->devicePath, r.start, kAgiOffsetInProbe + kProbeSectorBytes)) return false;
  uint64_t size = p.sizeBytes > 0 ? static_cast<uint64_t>(p.sizeBytes)
                                  : (r.deviceBytes > r.start ? r.deviceBytes - r.start : 0);
  std::vector<uint64_t> offsets;
  if (BytesEqual(x, kAgfOffsetInProbe, kAgfMagic))
    for (uint64_t bs = 512; bs <= 65536; bs *= 2) offsets.push_back(read_be32(x, kAgfOffsetInProbe + kAgfLength) * bs);
  for (uint64_t bs = 512; bs <= 65536; bs *= 2)
    for (uint64_t groups : {4, 8, 16, 32, 2})
      if (size / bs / groups > 0) offsets.push_back(size / bs / groups * bs);
  copy.assign(kAgiOffsetInProbe + kProbeSectorBytes, 0);
  for (uint64_t offset : offsets) {
    uint64_t at = 0;
    if (offset == 0 || !OffsetOnDevice(r, 1, offset, 0, at) || (size != 0 && offset + copy.size() > size)) continue;
    if (ReadDisk(r.handle, copy.data(), static_cast<uint32_t>(copy.size()), at) != copy.size()) continue;
    Bytes c(copy.data(), copy.size());
    if (BytesEqual(c, kSbMagic, kSuperblockMagic) && CheckXfsSuperblock(c) &&
        static_cast<uint64_t>(read_be32(c, kSbAgBlocks)) * read_be32(c, kSbBlockSize) == offset)
      return true;
  }
  return false;
}

}  // namespace

bool RecogniseXfs(Bytes probe, const ProbeRegion& r, PartInfo& p) {
  Bytes x = probe;
  std::vector<uint8_t> copy;
  if (!BytesEqual(x, kSbMagic, kSuperblockMagic) || !CheckXfsSuperblock(x)) {
    if (!BackupXfsSuperblock(x, r, p, copy)) return false;
    x = Bytes(copy.data(), copy.size());
  }
  p.fsType = "Xfs";
  p.blockSize = read_be32(x, kSbBlockSize);
  p.sizeBytes = ByteSize(read_be64(x, kSbDataBlocks), p.blockSize);
  p.label = AnsiText(x, kSbLabel, kSbLabelBytes);
  p.sectorSize = read_be16(x, kSbSectorSize);
  XfsGeometry g;
  g.inodeSize = read_be16(x, kSbInodeSize);
  g.dirBlockSize = p.blockSize << read_u8(x, kSbDirBlockLog);
  g.agBlockLog = read_u8(x, kSbAgBlockLog);
  g.rootInode = read_be64(x, kSbRootInode);
  g.inodesPerBlockLog = read_u8(x, kSbInodesPerBlockLog);
  g.agBlocks = read_be32(x, kSbAgBlocks);
  StoreXfsGeometry(p, g);
  return true;
}

}  // namespace detect

}  // namespace delver
