// XFS superblock at the start of the volume, with the AGF and AGI of group 0 in the next
// two 512-byte sectors (big-endian).
#include "detection/detect_internal.h"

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

bool RecogniseXfs(Bytes x, const ProbeRegion&, PartInfo& p) {
  if (!BytesEqual(x, 0, "XFSB") || !CheckXfsSuperblock(x)) return false;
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
