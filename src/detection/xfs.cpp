// XFS superblock at the start of the volume, with the AGF and AGI of group 0 in the next
// two 512-byte sectors (big-endian).
#include "detection/detect_internal.h"
#include "storage/reader.h"

namespace delver {

namespace {

constexpr uint64_t kBlockSize = 4;
constexpr uint64_t kDataBlocks = 8;
constexpr uint64_t kRootInode = 56;
constexpr uint64_t kAgBlocks = 84;
constexpr uint64_t kSectorSize = 102;
constexpr uint64_t kInodeSize = 104;
constexpr uint64_t kInodesPerBlock = 106;
constexpr uint64_t kLabel = 108;
constexpr uint64_t kLabelLength = 12;
constexpr uint64_t kSectorLog = 121;
constexpr uint64_t kInodeLog = 122;
constexpr uint64_t kInodesPerBlockLog = 123;
constexpr uint64_t kAgBlocksLog = 124;
constexpr uint64_t kDirBlockLog = 192;

// Where the AGF and AGI are looked for: the second and third 512-byte sectors. A file system
// made with larger sectors keeps them further on and is not recognised here.
constexpr uint64_t kAgfOffset = 512;
constexpr uint64_t kAgiOffset = 1024;

bool LogMatches(Bytes x, uint64_t logField, uint64_t valueField) {
  return detect::Pow2(read_u8(x, logField)) == read_be16(x, valueField);
}

}  // namespace

bool CheckXfsSuperblock(Bytes x) {
  return LogMatches(x, kSectorLog, kSectorSize) && LogMatches(x, kInodeLog, kInodeSize) &&
         LogMatches(x, kInodesPerBlockLog, kInodesPerBlock) && read_u8(x, kDirBlockLog) <= 4 &&
         BytesEqual(x, kAgfOffset, "XAGF") && BytesEqual(x, kAgiOffset, "XAGI");
}

namespace detect {

namespace {

constexpr uint64_t kAgfLength = 12;  // in the AGF: blocks in the group

// The copy of the superblock heading AG 1, for a volume whose first sector cannot be read.
// Where AG 1 starts is the AG size, which the unreadable superblock held: the AGF of AG 0
// says it when it can be read, else the sizes mkfs.xfs gives an AG of a volume this large
// (its size split into 4, 8, 16 or 32 groups) are tried. The copy is taken only when its own
// AG size puts it where it was found and its AGF and AGI follow it.
bool BackupXfsSuperblock(Bytes x, const ProbeRegion& r, const PartInfo& p, std::vector<uint8_t>& copy) {
  if (r.handle == nullptr || r.handle->disk == nullptr) return false;
  // The superblock, AGF and AGI of AG 0 are what the check needs.
  if (!KnownUnreadable(r.handle->disk->devicePath, r.start, kAgiOffset + 512)) return false;
  uint64_t size = p.sizeBytes > 0 ? static_cast<uint64_t>(p.sizeBytes)
                                  : (r.deviceBytes > r.start ? r.deviceBytes - r.start : 0);
  std::vector<uint64_t> offsets;
  if (BytesEqual(x, kAgfOffset, "XAGF"))
    for (uint64_t bs = 512; bs <= 65536; bs *= 2) offsets.push_back(read_be32(x, kAgfLength) * bs);
  for (uint64_t bs = 512; bs <= 65536; bs *= 2)
    for (uint64_t groups : {4, 8, 16, 32, 2})
      if (size / bs / groups > 0) offsets.push_back(size / bs / groups * bs);
  copy.assign(1536, 0);
  for (uint64_t offset : offsets) {
    uint64_t at = 0;
    if (offset == 0 || !OffsetOnDevice(r, 1, offset, 0, at) || (size != 0 && offset + copy.size() > size)) continue;
    if (ReadDisk(r.handle, copy.data(), static_cast<uint32_t>(copy.size()), at) != copy.size()) continue;
    Bytes c(copy.data(), copy.size());
    if (BytesEqual(c, 0, "XFSB") && CheckXfsSuperblock(c) &&
        static_cast<uint64_t>(read_be32(c, kAgBlocks)) * read_be32(c, kBlockSize) == offset)
      return true;
  }
  return false;
}

}  // namespace

bool RecogniseXfs(Bytes probe, const ProbeRegion& r, PartInfo& p) {
  Bytes x = probe;
  std::vector<uint8_t> copy;
  if (!BytesEqual(x, 0, "XFSB") || !CheckXfsSuperblock(x)) {
    if (!BackupXfsSuperblock(x, r, p, copy)) return false;
    x = Bytes(copy.data(), copy.size());
  }
  p.fsType = "Xfs";
  p.blockSize = read_be32(x, kBlockSize);
  p.sizeBytes = ByteSize(read_be64(x, kDataBlocks), p.blockSize);
  p.paramD = static_cast<int64_t>(read_be64(x, kRootInode));
  p.label = AnsiText(x, kLabel, kLabelLength);
  p.sectorSize = read_be16(x, kSectorSize);
  p.paramA = read_be16(x, kInodeSize);
  p.paramB = p.blockSize << read_u8(x, kDirBlockLog);
  p.paramC = read_u8(x, kAgBlocksLog);
  p.paramE = read_u8(x, kInodesPerBlockLog);
  p.paramF = read_be32(x, kAgBlocks);
  return true;
}

}  // namespace detect

}  // namespace delver
