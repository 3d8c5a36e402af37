// Pieces shared by the XFS analyser's source files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/xfs.h"

namespace delver::xfs_detail {

// Folder data is read in pieces of this size.
constexpr uint32_t kPieceBytes = 0x200000;

// Superblock fields.
constexpr uint64_t kSbMagic = 0;
constexpr uint64_t kSbBlockSize = 4;
constexpr uint64_t kSbDataBlocks = 8;
constexpr uint64_t kSbAgBlocks = 84;
constexpr uint64_t kSbAgCount = 88;
constexpr uint64_t kSbVersion = 100;
constexpr uint64_t kSbInodeSize = 104;
constexpr uint64_t kSbAgBlockLog = 124;
constexpr uint64_t kSbFeatures2 = 200;
constexpr uint64_t kSbBadFeatures2 = 204;
constexpr uint64_t kSbFeaturesIncompat = 216;
constexpr uint16_t kVersionMoreBits = 0x8000;
constexpr uint32_t kFeatures2Ftype = 0x200;
constexpr uint32_t kIncompatFtype = 0x1;
constexpr uint32_t kIncompatSparseInodes = 0x2;

// Inode core fields.
constexpr uint64_t kInoMode = 2;
constexpr uint64_t kInoVersion = 4;
constexpr uint64_t kInoFormat = 5;
constexpr uint64_t kInoBigExtentCount = 24;  // version 3 with large extent counts
constexpr uint64_t kInoModifyTime = 40;
constexpr uint64_t kInoChangeTime = 48;
constexpr uint64_t kInoSize = 56;
constexpr uint64_t kInoLinkCountV1 = 6;  // 16 bits, version 1 inodes
constexpr uint64_t kInoLinkCount = 16;   // 32 bits, version 2 and 3
constexpr uint64_t kInoExtentCount = 76;
constexpr uint64_t kInoForkOffset = 82;
constexpr uint64_t kInoFlags = 90;
constexpr uint64_t kInoFlags2 = 120;
constexpr uint64_t kCoreBytesV2 = 100;
constexpr uint64_t kCoreBytesV3 = 176;
constexpr uint64_t kFlags2BigTime = 0x8;
constexpr uint64_t kFlags2LargeExtentCounts = 0x10;
constexpr uint16_t kFlagRealtime = 0x1;

// Data fork formats.
constexpr uint8_t kFormatDevice = 0;
constexpr uint8_t kFormatLocal = 1;
constexpr uint8_t kFormatExtents = 2;
constexpr uint8_t kFormatBtree = 3;

constexpr uint64_t kExtentBytes = 16;

// Extent-map btree blocks: "BMAP" (24-byte header) and "BMA3" (72 bytes).
constexpr uint64_t kBmapHeaderV4 = 24;
constexpr uint64_t kBmapHeaderV5 = 72;
constexpr uint64_t kBmapLevel = 4;
constexpr uint64_t kBmapRecords = 6;
// Root in the inode's data fork: level, record count, then keys and pointers.
constexpr uint64_t kRootHeader = 4;
// The kernel's extent-map btrees are at most this many levels deep (64-bit extent counts).
constexpr uint32_t kMaxBmapLevels = 10;

// Directory blocks.
constexpr uint64_t kDirHeaderV4 = 16;
constexpr uint64_t kDirHeaderV5 = 64;
constexpr uint16_t kDirFreeTag = 0xFFFF;
constexpr uint64_t kDirTailBytes = 8;  // block form: leaf entry count and stale count

// Whether an inode mode names one of the Linux file types.
inline bool KnownFileType(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x1000: case 0x2000: case 0x4000: case 0x6000: case 0x8000: case 0xA000: case 0xC000:
      return true;
    default:
      return false;
  }
}

// Reads the inode-size bytes of the inode at the relative position into buffer through
// whole sectors; bytes then views the inode. False when the read fails.
bool ReadInodeBytes(const PartInfo& part, DiskHandle& h, uint64_t position, std::vector<uint8_t>& buffer,
                    Bytes& bytes, uint64_t* readAt = nullptr);

// Header size of an extent-map btree block by its magic; 0 when it is none.
uint64_t BmapHeaderBytes(Bytes block);

// Where the pointers of a btree node whose records area is `area` bytes start, counted from
// the start of that area: after as many 8-byte keys as the area holds key/pointer pairs.
inline uint64_t BtreePointerOffset(uint64_t area) { return (area / 16) * 8; }

}  // namespace delver::xfs_detail
