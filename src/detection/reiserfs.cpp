// ReiserFS superblock, 64 KiB into the volume (little-endian).
#include "detection/detect_internal.h"

namespace delver {

namespace {

constexpr uint64_t kSuperblockOffset = 65536;

constexpr uint64_t kBlockCount = 0;
constexpr uint64_t kRootBlock = 8;
constexpr uint64_t kJournalFirstBlock = 12;
constexpr uint64_t kJournalSize = 20;
constexpr uint64_t kBlockSize = 44;
constexpr uint64_t kMagic = 52;
constexpr uint64_t kLabel = 100;
constexpr uint64_t kLabelLength = 16;

}  // namespace

bool CheckReiserMagic(Bytes r) { return BytesEqual(r, kMagic, "ReIsEr2Fs") || BytesEqual(r, kMagic, "ReIsEr3Fs"); }

namespace detect {

bool RecogniseReiser(Bytes probe, const ProbeRegion& region, PartInfo& p) {
  Bytes r = SubBytes(probe, kSuperblockOffset, probe.size());
  if (!BytesEqual(r, kMagic, "ReIsErFs") && !CheckReiserMagic(r)) return false;
  p.fsType = "ReiserFs";
  p.blockSize = read_le16(r, kBlockSize);
  p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(r, kBlockCount)) * p.blockSize);
  p.paramD = static_cast<int64_t>(region.start + static_cast<uint64_t>(read_le32(r, kRootBlock)) * p.blockSize);
  p.paramE = static_cast<int64_t>(region.start + static_cast<uint64_t>(read_le32(r, kJournalFirstBlock)) * p.blockSize);
  p.paramF = read_le32(r, kJournalSize);
  p.paramA = p.paramB = p.paramC = 0;
  p.label = AnsiText(r, kLabel, kLabelLength);
  return true;
}

}  // namespace detect

}  // namespace delver
