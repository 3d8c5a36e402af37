#include "scan/partition_scan.h"
#include "storage/output_guard.h"

#include <algorithm>

#include "analysis/ext.h"
#include "formats/ext_format.h"
#include "formats/reiser_format.h"
#include "formats/xfs_format.h"
#include "persist/scan_info.h"
#include "scan/carve_walk.h"
#include "scan/range_reader.h"
#include "storage/reader.h"
#include "report/output.h"
#include "report/prompt.h"

namespace delver {

namespace {


// The text shown once per scan for an XFS directory in B+tree form: the scan records the block
// but the analysis of such folders is incomplete.
constexpr const char* kXfsTreeNotice =
    "0x50414d42-XFS-TREE-This partition holds an XFS folder in B+tree form. Its block is recorded, but "
    "names in such folders may be incomplete; please report the case to the DelverLinux developers.";

bool ExtDirEntryOk(Bytes b, uint64_t at, uint32_t blockSize, uint32_t inodeCount, bool typed, uint32_t& recLen) {
  using namespace ext_format;
  if (!InBounds(b, at, kDirHeaderBytes)) return false;
  uint8_t type = read_u8(b, at + kDirFileType);
  // Without the filetype feature the byte is the high half of the name length, 0 for every
  // name Ext allows.
  if (!typed && type == 0) type = 1;
  uint8_t nameLen = read_u8(b, at + kDirNameLen);
  recLen = read_le16(b, at + kDirRecLen);
  uint32_t inode = read_le32(b, at + kDirInode);
  return (type == kFtRegular || type == kFtFolder || type == kFtSymlink) && nameLen != 0 && recLen > nameLen &&
         recLen > kDirHeaderBytes && recLen % 4 == 0 && recLen <= blockSize && inode <= inodeCount;
}

// Adds a sector to an inode set: it lengthens a run that began one sector earlier, otherwise
// starts a new one. A run is measured from its first sector, so it covers at most two.
// A sector that a run already covers (the same partition scanned again) adds nothing.
void MergeInodeRun(BlockRunSet& runs, uint64_t offset, uint32_t sectorSize) {
  if (!runs.empty()) {
    auto after = runs.upper_bound(BlockRun{offset, 0});
    if (after != runs.begin()) {
      auto covering = std::prev(after);
      if (offset - covering->offset < uint64_t{covering->count} * sectorSize) return;
    }
    auto last = std::prev(runs.end());
    if (offset > last->offset && offset - last->offset == sectorSize) {
      auto node = runs.extract(last);
      node.value().count += 1;
      runs.insert(runs.end(), std::move(node));
      return;
    }
  }
  runs.insert(runs.end(), BlockRun{offset, 1});
}

}  // namespace

bool ExtDirBlockTest(Bytes b, uint32_t blockSize, uint32_t inodeCount, bool typedRecords) {
  uint32_t first = 0, second = 0;
  if (!ExtDirEntryOk(b, 0, blockSize, inodeCount, typedRecords, first)) return false;
  return ExtDirEntryOk(b, first, blockSize, inodeCount, typedRecords, second);
}

// The slots of one sector: those whose first four bytes are zero are empty, every other one
// must pass inUse, and at least one must be in use.
template <typename SlotTest>
bool InodeSlotsPass(Bytes b, uint32_t sectorSize, uint32_t inodeSize, SlotTest inUse) {
  if (inodeSize == 0) return false;
  uint32_t slots = sectorSize / inodeSize;
  if (slots == 0 || !InBounds(b, 0, uint64_t{slots} * inodeSize)) return false;
  bool any = false;
  for (uint32_t i = 0; i < slots; ++i) {
    Bytes slot = b.subspan(uint64_t{i} * inodeSize, inodeSize);
    if (read_le32(slot, 0) == 0) continue;
    if (!inUse(slot)) return false;
    any = true;
  }
  return any;
}

bool ExtInodeSectorTest(Bytes b, uint32_t sectorSize, uint32_t inodeSize) {
  return InodeSlotsPass(b, sectorSize, inodeSize, [inodeSize](Bytes slot) {
    using namespace ext_format;
    uint16_t mode = read_le16(slot, kInoMode);
    if ((mode & 0xC000) == 0) return false;
    // Only the file types Ext defines (folder, block device, file, link, socket among those
    // the mask lets through), and an inode's extra size within its slot, 4-byte aligned: every
    // inode the kernel or mke2fs writes keeps to both, while file data passes the bare mask
    // test for half its sectors and would fill memory with runs on a disk of compressed files.
    uint16_t type = mode & kModeTypeMask;
    if (type != kModeFolder && type != kModeBlockDevice && type != kModeRegular && type != kModeSymlink &&
        type != kModeSocket)
      return false;
    if (inodeSize > kInoExtraSize + 2) {
      uint16_t extra = read_le16(slot, kInoExtraSize);
      if (extra > inodeSize - kGoodOldInodeSize || extra % 4 != 0) return false;
    }
    if (read_le32(slot, kInoAccessTime) == 0 && read_le32(slot, kInoChangeTime) == 0 &&
        read_le32(slot, kInoModifyTime) == 0)
      return false;
    return read_le32(slot, kInoBlockArea) != 0 ||
           (read_le32(slot, kInoSizeLo) == 0 && read_le32(slot, kInoSizeHi) == 0);
  });
}

bool ReiserLeafTest(Bytes b, uint32_t blockSize) { return reiser_format::LeafNodeSound(b, blockSize); }

bool XfsInodeSectorTest(Bytes b, uint32_t sectorSize, uint32_t inodeSize) {
  return InodeSlotsPass(b, sectorSize, inodeSize, [](Bytes slot) {
    if (!BytesEqual(slot, 0, xfs::kInodeMagic)) return false;
    // The seconds of the modification and change times (the high half of a big time).
    if (read_be32(slot, xfs::kInoModifyTime) == 0 && read_be32(slot, xfs::kInoChangeTime) == 0) return false;
    // Folders, files, links, sockets and block devices: a type bit in 0xC000 of the mode.
    if ((read_u8(slot, xfs::kInoMode) & 0xC0) == 0) return false;
    // Version 3 is the inode of every v5 file system, today's default.
    uint8_t version = read_u8(slot, xfs::kInoVersion);
    return version >= xfs::kMinInodeVersion && version <= xfs::kMaxInodeVersion;
  });
}

int XfsDirBlockTest(Bytes b, uint32_t blockSize) {
  if (BytesEqual(b, 0, xfs::kBmapMagicV4)) return 2;
  // Each header carries three free-space entries (offset, length) that must lie in the block.
  uint64_t bestFree;
  if (xfs::IsDirBlockMagicV4(b))
    bestFree = xfs::kDirBestFreeV4;
  else if (xfs::IsDirBlockMagicV5(b))
    bestFree = xfs::kDirBestFreeV5;
  else
    return 0;
  constexpr uint64_t kEntryBytes = sizeof(xfs::DiskDirFree);
  if (!InBounds(b, bestFree, xfs::kDirBestFreeCount * kEntryBytes)) return 0;
  for (uint64_t i = 0; i < xfs::kDirBestFreeCount; ++i) {
    uint64_t at = bestFree + kEntryBytes * i;
    if (uint64_t{read_be16(b, at)} + read_be16(b, at + 2) > blockSize) return 0;
  }
  return 1;
}

void FindMetadataBlocks(FsAnalysis& analysis, Bytes buffer, uint64_t length, uint64_t offset) {
  if (analysis.disk == nullptr || analysis.partition == nullptr) return;
  DiskInfo& disk = *analysis.disk;
  const PartInfo& part = *analysis.partition;
  uint32_t step = disk.sectorSize;
  if (step == 0 || part.blockSize == 0) return;
  length = std::min<uint64_t>(length, buffer.size());
  uint64_t start = static_cast<uint64_t>(std::max<int64_t>(part.startOffset, 0));
  ScanState& sets = disk.scanState;
  const ResultFamily family = FamilyOf(part);
  if (family != ResultFamily::kExt && family != ResultFamily::kReiser && family != ResultFamily::kXfs) return;
  // Records carry file types unless a superblock read by the scan says they do not.
  bool typed = !analysis.extFacts.valid || (analysis.extFacts.featureIncompat & ext_format::kIncompatFiletype) != 0;
  const ExtGeometry ext = ExtGeometryOf(part);
  for (uint64_t p = 0; p < length; p += step) {
    uint64_t o = offset + p;
    bool aligned = o >= start && (o - start) % part.blockSize == 0;
    Bytes here = buffer.subspan(p);
    switch (family) {
      case ResultFamily::kExt:
        if (aligned && ExtDirBlockTest(here, part.blockSize, ext.inodeCount, typed))
          sets.extDirBlocks.insert(BlockRun{o, 1});
        else if (ExtInodeSectorTest(here, part.sectorSize, ext.inodeSize))
          MergeInodeRun(sets.extInodeRuns, o, step);
        break;
      case ResultFamily::kReiser:
        if (aligned && ReiserLeafTest(here, part.blockSize)) sets.reiserLeafBlocks.insert(BlockRun{o, 1});
        break;
      case ResultFamily::kXfs:
        if (XfsInodeSectorTest(here, part.sectorSize, xfs::XfsGeometryOf(part).inodeSize)) {
          MergeInodeRun(sets.xfsInodeRuns, o, step);
        } else if (aligned) {
          int dir = XfsDirBlockTest(here, part.blockSize);
          if (dir != 0) sets.xfsDirBlocks.insert(BlockRun{o, 1});
          // One notice per scan: a partition with many such folders must not stop the scan
          // at every block.
          if (dir == 2 && !analysis.xfsTreeNoticeShown) {
            analysis.xfsTreeNoticeShown = true;
            PostPrompt(analysis.promptWindow, analysis.outputWindow, kXfsTreeNotice);
          }
        }
        break;
      case ResultFamily::kNone:
      case ResultFamily::kType:
        break;
    }
  }
}

void AddScannedPartitions(FsAnalysis& analysis, bool withFileTypes) {
  if (analysis.disk == nullptr || analysis.partition == nullptr) return;
  DiskInfo& disk = *analysis.disk;
  PartInfo copy = *analysis.partition;  // the partition may live in the list that grows
  copy.origin = kOriginPartScan;
  copy.name = NewPartitionName(disk);
  disk.partitions.push_back(copy);
  if (!withFileTypes) return;
  PartInfo types = FileTypePartition(disk, static_cast<uint64_t>(std::max<int64_t>(copy.startOffset, 0)),
                                     static_cast<uint64_t>(std::max<int64_t>(copy.sizeBytes, 0)));
  types.reserved = copy.reserved;
  // The file-type record keeps the group size field of the scanned one and no positions.
  RawPartParams params = RawParamsOf(types);
  params.f = RawParamsOf(copy).f;
  params.d = params.e = 0;
  StoreRawParams(types, params);
  disk.partitions.push_back(types);
}

bool RemoveEarlierScanCopy(DiskInfo& disk, const PartInfo& part) {
  auto it = std::find_if(disk.partitions.begin(), disk.partitions.end(), [&](const PartInfo& p) {
    return (p.origin == kOriginPartScan || p.origin == kOriginFileType) && p.startOffset == part.startOffset &&
           p.sizeBytes == part.sizeBytes && p.fsType == part.fsType;
  });
  if (it == disk.partitions.end()) return false;
  disk.partitions.erase(it);
  return true;
}

Status ScanPartition(FsAnalysis& analysis, const ScanOptions& options) {
  if (analysis.disk == nullptr || analysis.partition == nullptr)
    return {StatusCode::kInvalidArgument, "no partition chosen"};
  DiskInfo& disk = *analysis.disk;
  // The destination is checked before the first sector is read, not after an hour of scan.
  if ((options.flags & kScanWriteInfo) != 0) {
    Status why = OutputRefusal(options.path, {OutputKind::kFile, options.replace}, SourcePaths(disk));
    if (!why.ok()) {
      PostOutputLine(analysis.outputWindow, "error", why.message(), kError);
      return why;
    }
  }
  ScopedDisk open(&disk);
  if (!open.ok()) return DeviceNotOpened(analysis, disk);
  DiskHandle& h = *open.handle();
  analysis.xfsTreeNoticeShown = false;
  analysis.extFacts = ExtFacts{};
  if (FamilyOf(*analysis.partition) == ResultFamily::kExt) ReadExtFacts(*analysis.partition, h, analysis.extFacts);
  // The tests of a block near a piece's end look up to a block past it (an Ext folder's second
  // entry, a ReiserFS leaf's item heads): the slack holds at least one block.
  uint64_t sixteenSectors = 16ull * std::max<uint32_t>(disk.sectorSize, 512);
  uint64_t slack = std::max<uint64_t>(sixteenSectors, std::min<uint32_t>(analysis.partition->blockSize, 1u << 20));
  bool withTypes = (options.flags & kScanFileTypes) != 0;
  ReadScanRange(
      analysis, h, slack,
      [&](Bytes bytes, uint64_t length, uint64_t at) {
        if (!withTypes) {
          FindMetadataBlocks(analysis, bytes, length, at);
          return;
        }
        // Both searches over one window at a time, while its bytes are still in the cache.
        constexpr uint64_t kWindow = 256 * 1024;
        for (uint64_t w = 0; w < length; w += kWindow) {
          uint64_t n = std::min(kWindow, length - w);
          FindMetadataBlocks(analysis, bytes.subspan(w), n, at + w);
          MatchFileSignatures(analysis, bytes.subspan(w), n, at + w, options.selection);
        }
      },
      ScanReport::kScanMap);
  if (withTypes) {
    ScanRange range = ScanRangeOf(analysis);
    MeasureFileHits(analysis, h, range.start, range.start + range.size);
  }
  // A cancelled scan still shows and keeps what it found.
  AddScannedPartitions(analysis, withTypes);
  const bool cancelled = analysis.Cancelled();
  const char* interrupted = "The partition scan was interrupted; what it found so far is kept";
  if (cancelled)
    PostOutputLine(analysis.outputWindow, "Scan Partition", interrupted, kWarning);
  else
    PostResourceLine(analysis.outputWindow, "Scan Partition", kInfo);
  // A failed write reports itself with an error line naming the file. Its code becomes
  // kWriteFailed whatever the cause, so that a caller tells it from a scan that did not run.
  if ((options.flags & kScanWriteInfo) != 0) {
    Status written = WriteScanInformation(analysis, options.path, options.replace);
    if (!written.ok()) return {StatusCode::kWriteFailed, written.message()};
  }
  if (cancelled) return {StatusCode::kCancelled, interrupted};
  return Status::Ok();
}

}  // namespace delver
