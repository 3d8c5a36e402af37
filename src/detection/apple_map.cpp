// Apple partition map: driver descriptor in block 0, one map entry per block from block 1.
// All fields are big-endian.
#include "detection/detect_internal.h"

namespace delver::detect {

namespace {

// Driver descriptor.
constexpr uint64_t kDdBlockSize = 2;
constexpr uint64_t kDdBlockCount = 4;

// Map entry.
constexpr uint64_t kPmMapEntries = 4;
constexpr uint64_t kPmFirstBlock = 8;
constexpr uint64_t kPmBlockCount = 12;
constexpr uint64_t kPmType = 48;
constexpr uint64_t kPmTypeLength = 32;
constexpr uint64_t kPmEntryBytes = kPmType + kPmTypeLength;

// The map's entry count comes from disk; a real map has a few dozen entries, so reading at
// most this many bytes of it loses nothing real.
constexpr uint32_t kMaxMapBytes = 4u << 20;

bool IsHfsType(const std::string& type) {
  return type == "Apple_HFS" || type == "Apple_HFSX" || type == "Apple_HFS+";
}

// The block size becomes the device's sector size, so it must be usable as one: a power of
// two of at least 512 (a stray "ER" with any other value is not an Apple map).
bool IsUsableBlockSize(uint32_t bs) { return bs >= 512 && (bs & (bs - 1)) == 0; }

}  // namespace

bool WalkAppleMap(DetectRun& run, Bytes head) {
  DiskHandle* h = run.h;
  DiskInfo& disk = run.disk;
  const uint32_t bs = read_be16(head, kDdBlockSize);
  if (!IsUsableBlockSize(bs)) return false;
  disk.partitionScheme = ApplePartitionMap;
  disk.sectorSize = bs;
  disk.sizeBytes = static_cast<uint64_t>(bs) * read_be32(head, kDdBlockCount);

  run.counter = static_cast<int>(disk.partitions.size());

  // Block 1: from the sectors in memory when it lies there, else from the device.
  std::vector<uint8_t> block1;
  Bytes entry1 = SubBytes(head, bs, kPmEntryBytes);
  if (entry1.size() < kPmEntryBytes) {
    uint32_t got = 0;
    block1 = ReadZeroFilled(h, bs, bs, got);
    if (got == 0) return true;
    entry1 = Bytes(block1);
  }
  if (!BytesEqual(entry1, 0, "PM")) return true;

  uint32_t entries = read_be32(entry1, kPmMapEntries);
  if (entries > kMaxMapBytes / bs) entries = kMaxMapBytes / bs;
  if (entries == 0) return true;
  const uint64_t mapOffset = static_cast<uint64_t>(read_be32(entry1, kPmFirstBlock)) * bs;
  uint32_t got = 0;
  std::vector<uint8_t> map = ReadZeroFilled(h, mapOffset, entries * bs, got);
  if (got == 0) return true;

  for (uint32_t i = 0; i < entries; ++i) {
    Bytes entry = SubBytes(map, static_cast<uint64_t>(i) * bs, bs);
    std::string type = CString(entry, kPmType, kPmTypeLength);
    if (!IsHfsType(DecodeDiskText(type, false))) continue;
    run.Probe(read_be32(entry, kPmFirstBlock), read_be32(entry, kPmBlockCount));
  }
  return true;
}

}  // namespace delver::detect
