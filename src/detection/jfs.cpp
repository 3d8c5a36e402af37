// JFS superblock, 32 KiB into the volume. Two layouts: the big-endian "J2FS" superblock, and
// the little-endian "JFS1" superblock that Linux mkfs.jfs writes. The second carries the same
// fields 48 bytes earlier, its extent descriptors in little-endian order.
#include "detection/detect_internal.h"
#include "formats/other_geometry.h"

namespace delver {

namespace {

constexpr uint64_t kSuperblockOffset = 32768;

// Big-endian "J2FS" layout.
constexpr uint64_t kVersion = 4;
constexpr uint64_t kLabel = 30;
constexpr uint64_t kLabelMax = 26;  // up to the size field
constexpr uint64_t kSize = 56;
constexpr uint64_t kBlockSize = 64;
constexpr uint64_t kBlockSizeLog = 68;
constexpr uint64_t kPhysBlockSize = 72;
constexpr uint64_t kPhysBlockSizeLog = 76;
constexpr uint64_t kFlag = 84;
constexpr uint64_t kFirstExtent = 96;
constexpr uint64_t kSecondExtent = 104;

// Little-endian "JFS1" layout (Linux).
constexpr uint64_t kLeSize = 8;
constexpr uint64_t kLeBlockSize = 16;
constexpr uint64_t kLeBlockSizeLog = 20;   // 16-bit
constexpr uint64_t kLePhysBlockSize = 24;
constexpr uint64_t kLePhysBlockSizeLog = 28;  // 16-bit
constexpr uint64_t kLeFlag = 36;
constexpr uint64_t kLeFirstExtent = 48;
constexpr uint64_t kLeSecondExtent = 56;
constexpr uint64_t kLeVolumeName = 101;  // 11 bytes, the label of the first version
constexpr uint64_t kLeVolumeNameLength = 11;
constexpr uint64_t kLeLabel = 152;
constexpr uint64_t kLeLabelLength = 16;

constexpr uint32_t kMaxVersion = 10;

bool BlockSizesSound(uint32_t version, uint32_t bsize, uint32_t l2bsize, uint32_t pbsize, uint32_t l2pbsize,
                     uint64_t size) {
  return version <= kMaxVersion && pbsize != 0 && pbsize % 512 == 0 && bsize != 0 &&
         bsize == detect::Pow2(l2bsize) && size >= bsize && pbsize == detect::Pow2(l2pbsize);
}

// A 24-bit length and a 40-bit address, stored big-endian.
uint32_t BeExtentLength(Bytes j, uint64_t off) { return read_be32(j, off) >> 8; }
int64_t BeExtentAddress(Bytes j, uint64_t off) {
  return static_cast<int64_t>((static_cast<uint64_t>(read_u8(j, off + 3)) << 32) | read_be32(j, off + 4));
}
// The same in little-endian order: length in the low 24 bits of the first word, the address's
// high byte in its top 8 bits, the low 32 bits in the second word.
uint32_t LeExtentLength(Bytes j, uint64_t off) { return read_le32(j, off) & 0xFFFFFFu; }
int64_t LeExtentAddress(Bytes j, uint64_t off) {
  return static_cast<int64_t>((static_cast<uint64_t>(read_le32(j, off) >> 24) << 32) | read_le32(j, off + 4));
}

bool CheckLinuxJfsSuperblock(Bytes j) {
  return BlockSizesSound(read_le32(j, kVersion), read_le32(j, kLeBlockSize), read_le16(j, kLeBlockSizeLog),
                         read_le32(j, kLePhysBlockSize), read_le16(j, kLePhysBlockSizeLog), read_le64(j, kLeSize));
}

}  // namespace

bool CheckJfsSuperblock(Bytes j) {
  return BlockSizesSound(read_be32(j, kVersion), read_be32(j, kBlockSize), read_be32(j, kBlockSizeLog),
                         read_be32(j, kPhysBlockSize), read_be32(j, kPhysBlockSizeLog), read_be64(j, kSize));
}

namespace detect {

bool RecogniseJfs(Bytes probe, const ProbeRegion&, PartInfo& p) {
  Bytes j = SubBytes(probe, kSuperblockOffset, probe.size());
  if (BytesEqual(j, 0, "J2FS") && CheckJfsSuperblock(j)) {
    p.fsType = "JFS";
    p.blockSize = read_be32(j, kBlockSize);
    p.sectorSize = read_be32(j, kPhysBlockSize);
    p.sizeBytes = ByteSize(read_be64(j, kSize), p.sectorSize);
    p.label = AnsiText(j, kLabel, kLabelMax);
    JfsGeometry g = JfsGeometryOf(p);
    g.flags = read_be32(j, kFlag);
    g.firstExtentLength = BeExtentLength(j, kFirstExtent);
    g.firstExtentAddress = BeExtentAddress(j, kFirstExtent);
    g.secondExtentLength = BeExtentLength(j, kSecondExtent);
    g.secondExtentAddress = BeExtentAddress(j, kSecondExtent);
    StoreJfsGeometry(p, g);
    return true;
  }
  if (BytesEqual(j, 0, "JFS1") && CheckLinuxJfsSuperblock(j)) {
    p.fsType = "JFS";
    p.blockSize = read_le32(j, kLeBlockSize);
    p.sectorSize = read_le32(j, kLePhysBlockSize);
    p.sizeBytes = ByteSize(read_le64(j, kLeSize), p.sectorSize);
    p.label = AnsiText(j, kLeLabel, kLeLabelLength);
    if (p.label.empty()) p.label = AnsiText(j, kLeVolumeName, kLeVolumeNameLength);
    JfsGeometry g = JfsGeometryOf(p);
    g.flags = read_le32(j, kLeFlag);
    g.firstExtentLength = LeExtentLength(j, kLeFirstExtent);
    g.firstExtentAddress = LeExtentAddress(j, kLeFirstExtent);
    g.secondExtentLength = LeExtentLength(j, kLeSecondExtent);
    g.secondExtentAddress = LeExtentAddress(j, kLeSecondExtent);
    StoreJfsGeometry(p, g);
    return true;
  }
  return false;
}

}  // namespace detect

}  // namespace delver
