#include "scan/quick_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/format.h"
#include "detection/detect.h"
#include "detection/detect_internal.h"
#include "formats/ext_format.h"
#include "formats/reiser_format.h"
#include "formats/xfs_format.h"
#include "scan/range_reader.h"
#include "report/output.h"

namespace delver {

namespace {

constexpr uint64_t kSlackSectors = 64;

// An XFS superblock is checked with the AGF and AGI magic that follow it.
constexpr uint64_t kXfsCheckBytes = xfs::kAgiOffsetInProbe + xfs::kAgiMagicBytes;

// length bytes at device offset at: from the buffer when it holds them, else read.
bool BytesAt(Bytes buffer, uint64_t bufferOffset, DiskHandle& h, uint64_t at, uint64_t length,
             std::vector<uint8_t>& scratch, Bytes& out) {
  if (at >= bufferOffset && InBounds(buffer, at - bufferOffset, length)) {
    out = SubBytes(buffer, at - bufferOffset, length);
    return true;
  }
  scratch.assign(length, 0);
  if (ReadDisk(&h, scratch.data(), static_cast<uint32_t>(length), at) != length) return false;
  out = Bytes(scratch.data(), scratch.size());
  return true;
}

// The product of fields from disk, false when it does not fit.
bool Product(std::initializer_list<uint64_t> factors, uint64_t& out) {
  out = 1;
  for (uint64_t f : factors)
    if (__builtin_mul_overflow(out, f, &out)) return false;
  return true;
}

bool AllFf(Bytes b) { return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0xFF; }); }

// The detection's recognisers read a superblock at its place in a probe of the volume's
// first bytes; this lends them one with the superblock at that place.
std::vector<uint8_t> ProbeWith(Bytes superblock, uint64_t at) {
  std::vector<uint8_t> probe(at + superblock.size(), 0);
  std::memcpy(probe.data() + at, superblock.data(), superblock.size());
  return probe;
}

std::tuple<int64_t, int64_t, uint32_t, std::string> FindKey(const PartInfo& p) {
  return {p.startOffset, p.sizeBytes, RawParamsOf(p).a, p.fsType};
}

// An Ext superblock at device offset o (s: its bytes and what follows in the buffer). Returns
// whether the signature matched (the position is decided either way); fills p when confirmed.
bool TryExt(Bytes s, uint64_t o, Bytes buffer, uint64_t offset, DiskHandle& h, const DiskInfo& disk, PartInfo& p,
            bool& confirmed) {
  using namespace ext_format;
  if (!CheckExtSuperblock(s)) return false;
  uint64_t b = 1024ull << read_le32(s, kSbLogBlockSize);
  uint64_t g = read_le16(s, kSbBlockGroupNr);
  uint64_t d = g == 0 ? (1024 / b + 1) * b - 1024 : b;
  // A backup copy of group g lies g groups after the first data block (block 1 with 1 KiB
  // blocks, 0 otherwise): without that block a 1 KiB file system's backups land a block off.
  uint64_t back = kSuperblockOffset;
  if (g != 0 && !Product({g, read_le32(s, kSbBlocksPerGroup), b}, back)) return true;
  if (g != 0) back += static_cast<uint64_t>(read_le32(s, kSbFirstDataBlock)) * b;
  if (back > o) return true;
  uint64_t start = o - back;
  std::vector<uint8_t> scratch;
  Bytes descriptor, bitmap;
  if (!BytesAt(buffer, offset, h, o + d, 4, scratch, descriptor)) return true;
  uint64_t bitmapAt = start + static_cast<uint64_t>(read_le32(descriptor, kGdBlockBitmapLo)) * b;
  std::vector<uint8_t> sector(std::max<uint32_t>(disk.sectorSize, 8), 0);
  if (ReadDisk(&h, sector.data(), static_cast<uint32_t>(sector.size()), bitmapAt) < 8) return true;
  if (!AllFf(Bytes(sector.data(), 8))) return true;
  std::vector<uint8_t> probe = ProbeWith(SubBytes(s, 0, kSuperblockBytes), kSuperblockOffset);
  detect::ProbeRegion region;
  region.start = start;
  region.deviceSectorSize = disk.sectorSize;
  region.deviceBytes = disk.sizeBytes;
  if (!detect::RecogniseExt(Bytes(probe.data(), probe.size()), region, p)) return true;
  p.startOffset = static_cast<int64_t>(start);
  // The descriptor table is the one beside the superblock found, a backup's for a copy.
  ExtGeometry geometry = ExtGeometryOf(p);
  geometry.groupTableOffset = static_cast<int64_t>(o + d);
  StoreExtGeometry(p, geometry);
  p.sectorSize = disk.sectorSize;
  confirmed = true;
  return true;
}

bool TryReiser(Bytes s, uint64_t o, Bytes buffer, uint64_t offset, DiskHandle& h, const DiskInfo& disk, PartInfo& p,
               bool& confirmed) {
  using namespace reiser_format;
  if (!BytesEqual(s, kSbMagic, kMagic35) && !CheckReiserMagic(s)) return false;
  if (o < kSuperblockOffset) return true;
  uint64_t blockSize = read_le16(s, kSbBlockSize);
  std::vector<uint8_t> scratch;
  Bytes bitmap;
  if (!BytesAt(buffer, offset, h, o + blockSize, 16, scratch, bitmap) || !AllFf(bitmap)) return true;
  std::vector<uint8_t> probe = ProbeWith(SubBytes(s, 0, kSuperblockBytes), kSuperblockOffset);
  detect::ProbeRegion region;
  region.start = o - kSuperblockOffset;
  region.deviceSectorSize = disk.sectorSize;
  region.deviceBytes = disk.sizeBytes;
  if (!detect::RecogniseReiser(Bytes(probe.data(), probe.size()), region, p)) return true;
  p.startOffset = static_cast<int64_t>(region.start);
  p.sectorSize = disk.sectorSize;
  confirmed = true;
  return true;
}

bool TryXfs(Bytes s, uint64_t o, Bytes buffer, uint64_t offset, DiskHandle& h, const DiskInfo& disk, PartInfo& p,
            bool& confirmed) {
  if (!BytesEqual(s, xfs::kSbMagic, xfs::kSuperblockMagic)) return false;
  std::vector<uint8_t> scratch;
  Bytes x;
  if (!BytesAt(buffer, offset, h, o, kXfsCheckBytes, scratch, x) || !CheckXfsSuperblock(x)) return false;
  uint64_t back = 0;
  // The AGF after a copy says which group it heads: the file system starts that many groups back.
  uint64_t sequence = read_be32(x, xfs::kAgfOffsetInProbe + xfs::kAgfSequence);
  if (!Product({sequence, read_be32(x, xfs::kSbBlockSize), read_be32(x, xfs::kSbAgBlocks)}, back) || back > o ||
      static_cast<int64_t>(read_be64(x, xfs::kSbRootInode)) <= 0)
    return true;
  detect::ProbeRegion region;
  region.start = o - back;
  region.deviceSectorSize = disk.sectorSize;
  region.deviceBytes = disk.sizeBytes;
  if (!detect::RecogniseXfs(x, region, p)) return true;
  p.startOffset = static_cast<int64_t>(region.start);
  confirmed = true;
  return true;
}

}  // namespace

QuickScanFinds::QuickScanFinds(const DiskInfo& disk) : counter(static_cast<int>(disk.partitions.size())) {
  for (const PartInfo& p : disk.partitions) known.insert(FindKey(p));
}

void FindFileSystems(FsAnalysis& analysis, DiskHandle& h, Bytes buffer, uint64_t length, uint64_t offset,
                     QuickScanFinds& finds) {
  if (analysis.disk == nullptr) return;
  DiskInfo& disk = *analysis.disk;
  uint64_t sector = disk.sectorSize != 0 ? disk.sectorSize : 512;
  length = std::min<uint64_t>(length, buffer.size());
  for (uint64_t p = 0; p < length; p += sector) {
    Bytes s = buffer.subspan(static_cast<size_t>(p));
    uint64_t o = offset + p;
    PartInfo found;
    bool confirmed = false;
    // The first signature that matches decides the position, confirmed or not.
    if (!TryExt(s, o, buffer, offset, h, disk, found, confirmed) &&
        !TryReiser(s, o, buffer, offset, h, disk, found, confirmed))
      TryXfs(s, o, buffer, offset, h, disk, found, confirmed);
    if (!confirmed || finds.known.count(FindKey(found)) != 0) continue;
    if (finds.added >= kMaxQuickScanFinds) {
      if (finds.dropped++ == 0)
        PostOutputLine(analysis.outputWindow, "warning",
                       disk.displayName + ": more than " + std::to_string(kMaxQuickScanFinds) +
                           " file systems found; those after the first " + std::to_string(kMaxQuickScanFinds) +
                           " are not added (a damaged or crafted device repeats superblocks)",
                       kWarning);
      continue;
    }
    finds.known.insert(FindKey(found));
    ++finds.added;
    found.deviceName = disk.devicePath;
    found.name = "Partition" + std::to_string(finds.counter);
    found.origin = kOriginQuickScan;
    disk.partitions.push_back(found);
    PostResourcePairLine(analysis.outputWindow, "Scan partition",
                         FormatSize(static_cast<uint64_t>(found.startOffset)),
                         FormatSize(static_cast<uint64_t>(std::max<int64_t>(found.sizeBytes, 0))), kHighlight);
    ++finds.counter;
  }
}

void QuickScan(FsAnalysis& analysis) {
  if (analysis.disk == nullptr) return;
  DiskInfo& disk = *analysis.disk;
  ScopedDisk open(&disk);
  if (!open.ok()) {
    PostResourceArgLine(analysis.outputWindow, "error", disk.displayName, kError);
    return;
  }
  DiskHandle& h = *open.handle();
  uint64_t sector = disk.sectorSize != 0 ? disk.sectorSize : 512;
  QuickScanFinds finds(disk);
  ReadScanRange(analysis, h, kSlackSectors * sector, [&](Bytes bytes, uint64_t length, uint64_t at) {
    FindFileSystems(analysis, h, bytes, length, at, finds);
  });
}

}  // namespace delver
