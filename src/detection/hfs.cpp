// HFS, HFS+, HFSX and HFS+ inside an HFS wrapper: the volume header 1 KiB into the volume
// (big-endian).
#include "detection/detect_internal.h"
#include "formats/other_geometry.h"

namespace delver {

namespace {

// Added to the probe's start by RecogniseHfs; the offsets below count from this header, not from
// the volume.
constexpr uint64_t kHeaderOffset = 1024;

// HFS master directory block.
constexpr uint64_t kHfsAllocationBlocks = 18;
constexpr uint64_t kHfsAllocationBlockSize = 20;
constexpr uint64_t kHfsFirstAllocationBlock = 28;  // in 512-byte sectors
constexpr uint64_t kHfsVolumeName = 36;            // Pascal string
constexpr uint64_t kHfsEmbedSignature = 124;
constexpr uint64_t kHfsEmbedStartBlock = 126;

// HFS+ / HFSX volume header.
constexpr uint64_t kPlusVersion = 2;
constexpr uint64_t kPlusJournalInfoBlock = 12;
constexpr uint64_t kPlusBlockSize = 40;
constexpr uint64_t kPlusTotalBlocks = 44;
constexpr uint64_t kPlusFreeBlocks = 48;

bool IsNonZeroMultipleOf512(uint32_t v) { return v != 0 && v % 512 == 0; }

// The free count must be below the total, and the block size a non-zero multiple of 512 under
// 65536: 4096 passes, 65536 and 1000 do not.
bool PlusBlocksSound(Bytes h) {
  const uint32_t bs = read_be32(h, kPlusBlockSize);
  return read_be32(h, kPlusFreeBlocks) < read_be32(h, kPlusTotalBlocks) && IsNonZeroMultipleOf512(bs) &&
         bs < 65536;
}

// The byte at off holds the length and the characters follow it, so 03 4D 61 63 reads as "Mac".
std::string PascalString(Bytes h, uint64_t off) {
  return detect::AnsiText(SubBytes(h, off + 1, read_u8(h, off)), 0, 255);
}

}  // namespace

// Accepts four shapes: "BD" with a zero embed signature (plain HFS), "H+" with version 4, "HX"
// with version 5, and "BD" whose embed signature is "H+" (a wrapper). "BD" with any other embed
// signature fails. The zero test can read either byte order.
bool CheckHfsHeader(Bytes h) {
  const bool bd = BytesEqual(h, 0, "BD");
  if (bd && read_le16(h, kHfsEmbedSignature) == 0 && IsNonZeroMultipleOf512(read_be32(h, kHfsAllocationBlockSize)))
    return true;
  if (BytesEqual(h, 0, "H+") && PlusBlocksSound(h) && read_be16(h, kPlusVersion) == 4) return true;
  if (BytesEqual(h, 0, "HX") && PlusBlocksSound(h) && read_be16(h, kPlusVersion) == 5) return true;
  return bd && BytesEqual(h, kHfsEmbedSignature, "H+") && IsNonZeroMultipleOf512(read_be32(h, kHfsAllocationBlockSize));
}

namespace detect {

// Fills p only after CheckHfsHeader has passed, so a false return leaves p as it was.
bool RecogniseHfs(Bytes probe, const ProbeRegion& r, PartInfo& p) {
  Bytes h = SubBytes(probe, kHeaderOffset, probe.size());
  if (!CheckHfsHeader(h)) return false;
  if (BytesEqual(h, 0, "H+") || BytesEqual(h, 0, "HX")) {
    p.fsType = BytesEqual(h, 0, "H+") ? "HFS+" : "HFSX";
    p.blockSize = read_be32(h, kPlusBlockSize);
    // Widened before multiplying: 1048576 blocks of 4096 bytes are 2^32, which 32 bits cannot
    // hold.
    p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_be32(h, kPlusTotalBlocks)) * p.blockSize);
    HfsGeometry g = HfsGeometryOf(p);
    g.journalInfoBlock = read_be32(h, kPlusJournalInfoBlock);
    g.allocationStart = 0;
    StoreHfsGeometry(p, g);
    return true;
  }
  // "BD": plain HFS, or a wrapper around an embedded HFS+ volume.
  const bool wrapper = BytesEqual(h, kHfsEmbedSignature, "H+");
  p.fsType = wrapper ? "HFSD" : "HFS";
  p.blockSize = read_be32(h, kHfsAllocationBlockSize);
  p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_be16(h, kHfsAllocationBlocks)) * p.blockSize);
  p.label = PascalString(h, kHfsVolumeName);
  const int64_t firstBlock = static_cast<int64_t>(read_be16(h, kHfsFirstAllocationBlock)) * r.deviceSectorSize;
  HfsGeometry g = HfsGeometryOf(p);
  // An embedded volume begins kHfsEmbedStartBlock allocation blocks after the first one: with
  // start block 10, 4096-byte blocks and firstBlock 8192, that is 40960 + 8192 = 49152.
  g.allocationStart =
      wrapper ? static_cast<int64_t>(read_be16(h, kHfsEmbedStartBlock)) * p.blockSize + firstBlock : firstBlock;
  StoreHfsGeometry(p, g);
  return true;
}

}  // namespace detect

}  // namespace delver
