// The XFS on-disk layout: every offset, size, magic and flag the XFS code of detection, scan
// and analysis reads, defined once, with the checks every reader of a structure shares.
//
// All XFS metadata is big-endian. The layout structs below are made of byte arrays only, so
// they have no padding and their offsets are the on-disk ones; they are never overlaid on
// device bytes (every field is read through common/bytes.h, bounds-checked), they only give
// the offsets their names and let the compiler check them against the known values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "storage/records.h"

namespace delver::xfs {

// ---------------------------------------------------------------------------------------
// Superblock (sector 0 of every allocation group; the one of AG 0 is the primary).
struct DiskSuperblock {
  uint8_t magic[4];  // "XFSB"
  uint8_t blockSize[4];
  uint8_t dataBlocks[8];
  uint8_t realtimeBlocks[8];
  uint8_t realtimeExtents[8];
  uint8_t uuid[16];
  uint8_t logStart[8];
  uint8_t rootInode[8];
  uint8_t realtimeBitmapInode[8];
  uint8_t realtimeSummaryInode[8];
  uint8_t realtimeExtentSize[4];
  uint8_t agBlocks[4];
  uint8_t agCount[4];
  uint8_t realtimeBitmapBlocks[4];
  uint8_t logBlocks[4];
  uint8_t version[2];
  uint8_t sectorSize[2];
  uint8_t inodeSize[2];
  uint8_t inodesPerBlock[2];
  uint8_t label[12];
  uint8_t blockLog[1];
  uint8_t sectorLog[1];
  uint8_t inodeLog[1];
  uint8_t inodesPerBlockLog[1];
  uint8_t agBlockLog[1];
  uint8_t realtimeExtentsLog[1];
  uint8_t inProgress[1];
  uint8_t inodeMaxPercent[1];
  uint8_t inodeCount[8];
  uint8_t inodesFree[8];
  uint8_t dataBlocksFree[8];
  uint8_t realtimeExtentsFree[8];
  uint8_t userQuotaInode[8];
  uint8_t groupQuotaInode[8];
  uint8_t quotaFlags[2];
  uint8_t flags[1];
  uint8_t sharedVersion[1];
  uint8_t inodeAlignment[4];
  uint8_t stripeUnit[4];
  uint8_t stripeWidth[4];
  uint8_t dirBlockLog[1];
  uint8_t logSectorLog[1];
  uint8_t logSectorSize[2];
  uint8_t logStripeUnit[4];
  uint8_t features2[4];
  uint8_t badFeatures2[4];  // a copy of features2 some kernels wrote here
  uint8_t featuresCompat[4];
  uint8_t featuresRoCompat[4];
  uint8_t featuresIncompat[4];
  uint8_t featuresLogIncompat[4];
  uint8_t crc[4];
  uint8_t sparseInodeAlignment[4];
  uint8_t projectQuotaInode[8];
  uint8_t lsn[8];
  uint8_t metaUuid[16];
};

constexpr uint64_t kSbMagic = offsetof(DiskSuperblock, magic);
constexpr uint64_t kSbBlockSize = offsetof(DiskSuperblock, blockSize);
constexpr uint64_t kSbDataBlocks = offsetof(DiskSuperblock, dataBlocks);
constexpr uint64_t kSbRootInode = offsetof(DiskSuperblock, rootInode);
constexpr uint64_t kSbAgBlocks = offsetof(DiskSuperblock, agBlocks);
constexpr uint64_t kSbAgCount = offsetof(DiskSuperblock, agCount);
constexpr uint64_t kSbVersion = offsetof(DiskSuperblock, version);
constexpr uint64_t kSbSectorSize = offsetof(DiskSuperblock, sectorSize);
constexpr uint64_t kSbInodeSize = offsetof(DiskSuperblock, inodeSize);
constexpr uint64_t kSbInodesPerBlock = offsetof(DiskSuperblock, inodesPerBlock);
constexpr uint64_t kSbLabel = offsetof(DiskSuperblock, label);
constexpr uint64_t kSbLabelBytes = sizeof(DiskSuperblock::label);
constexpr uint64_t kSbSectorLog = offsetof(DiskSuperblock, sectorLog);
constexpr uint64_t kSbInodeLog = offsetof(DiskSuperblock, inodeLog);
constexpr uint64_t kSbInodesPerBlockLog = offsetof(DiskSuperblock, inodesPerBlockLog);
constexpr uint64_t kSbAgBlockLog = offsetof(DiskSuperblock, agBlockLog);
constexpr uint64_t kSbDirBlockLog = offsetof(DiskSuperblock, dirBlockLog);
constexpr uint64_t kSbFeatures2 = offsetof(DiskSuperblock, features2);
constexpr uint64_t kSbBadFeatures2 = offsetof(DiskSuperblock, badFeatures2);
constexpr uint64_t kSbFeaturesIncompat = offsetof(DiskSuperblock, featuresIncompat);
constexpr uint64_t kSbLogStart = offsetof(DiskSuperblock, logStart);
constexpr uint64_t kSbRealtimeBitmapInode = offsetof(DiskSuperblock, realtimeBitmapInode);
constexpr uint64_t kSbRealtimeSummaryInode = offsetof(DiskSuperblock, realtimeSummaryInode);
constexpr uint64_t kSbUserQuotaInode = offsetof(DiskSuperblock, userQuotaInode);
constexpr uint64_t kSbGroupQuotaInode = offsetof(DiskSuperblock, groupQuotaInode);
constexpr uint64_t kSbProjectQuotaInode = offsetof(DiskSuperblock, projectQuotaInode);
constexpr uint64_t kSbLogBlocks = offsetof(DiskSuperblock, logBlocks);

constexpr char kSuperblockMagic[] = "XFSB";
constexpr uint16_t kVersionNumberMask = 0xF;   // the low nibble of the version: 4 or 5
constexpr uint16_t kVersionMoreBits = 0x8000;  // version 4: features2 is valid
constexpr uint32_t kFeatures2Ftype = 0x200;    // version 4: folder entries carry a file type
constexpr uint32_t kIncompatFtype = 0x1;       // version 5: the same
constexpr uint32_t kIncompatSparseInodes = 0x2;
// Directory blocks are at most 64 KiB: the log stays small. Detection accepts what mkfs.xfs
// can make; the analyser takes any exponent that keeps the block within 64 KiB.
constexpr uint32_t kMaxDetectDirBlockLog = 4;
constexpr uint32_t kMaxDirBlockLog = 7;
constexpr uint32_t kMaxDirBlockBytes = 65536;

// The free-space header (AGF) and inode header (AGI) follow the superblock in the next two
// sectors of each group; detection and the quick scan look for them in 512-byte sectors.
constexpr uint64_t kProbeSectorBytes = 512;
constexpr uint64_t kAgfOffsetInProbe = 1 * kProbeSectorBytes;
constexpr uint64_t kAgiOffsetInProbe = 2 * kProbeSectorBytes;
constexpr char kAgfMagic[] = "XAGF";
constexpr char kAgiMagic[] = "XAGI";

struct DiskAgf {
  uint8_t magic[4];  // "XAGF"
  uint8_t version[4];
  uint8_t sequence[4];  // the group's number
  uint8_t length[4];    // blocks in the group
  uint8_t byNumberRoot[4];
  uint8_t byCountRoot[4];
  uint8_t reverseMapRoot[4];
  uint8_t byNumberLevels[4];
  uint8_t byCountLevels[4];
  uint8_t reverseMapLevels[4];
};
constexpr uint64_t kAgfSequence = offsetof(DiskAgf, sequence);
constexpr uint64_t kAgfLength = offsetof(DiskAgf, length);
constexpr uint64_t kAgfByNumberRoot = offsetof(DiskAgf, byNumberRoot);
constexpr uint64_t kAgfByNumberLevels = offsetof(DiskAgf, byNumberLevels);
constexpr uint64_t kAgiMagicBytes = 4;

// ---------------------------------------------------------------------------------------
// Inode core: 100 bytes in versions 1 and 2, 176 in version 3 (version 5 file systems).
struct DiskInodeCore {
  uint8_t magic[2];  // "IN"
  uint8_t mode[2];
  uint8_t version[1];
  uint8_t format[1];
  uint8_t linkCountV1[2];  // version 1 only
  uint8_t uid[4];
  uint8_t gid[4];
  uint8_t linkCount[4];  // versions 2 and 3
  uint8_t projectLow[2];
  uint8_t projectHigh[2];
  uint8_t bigExtentCount[8];  // version 3 with large extent counts (else padding)
  uint8_t accessTime[8];
  uint8_t modifyTime[8];
  uint8_t changeTime[8];
  uint8_t size[8];
  uint8_t blocks[8];
  uint8_t extentSizeHint[4];
  uint8_t extentCount[4];
  uint8_t attrExtentCount[2];
  uint8_t forkOffset[1];  // attribute fork offset in 8-byte units; 0 without one
  uint8_t attrFormat[1];
  uint8_t dmapiEvents[4];
  uint8_t dmapiState[2];
  uint8_t flags[2];
  uint8_t generation[4];
  uint8_t nextUnlinked[4];
};
struct DiskInodeCoreV3 {
  DiskInodeCore core;
  uint8_t crc[4];
  uint8_t changeCount[8];
  uint8_t lsn[8];
  uint8_t flags2[8];
  uint8_t cowExtentSize[4];
  uint8_t pad[12];
  uint8_t createTime[8];
  uint8_t number[8];
  uint8_t uuid[16];
};

constexpr uint64_t kInoMode = offsetof(DiskInodeCore, mode);
constexpr uint64_t kInoVersion = offsetof(DiskInodeCore, version);
constexpr uint64_t kInoFormat = offsetof(DiskInodeCore, format);
constexpr uint64_t kInoLinkCountV1 = offsetof(DiskInodeCore, linkCountV1);
constexpr uint64_t kInoLinkCount = offsetof(DiskInodeCore, linkCount);
constexpr uint64_t kInoBigExtentCount = offsetof(DiskInodeCore, bigExtentCount);
constexpr uint64_t kInoModifyTime = offsetof(DiskInodeCore, modifyTime);
constexpr uint64_t kInoChangeTime = offsetof(DiskInodeCore, changeTime);
constexpr uint64_t kInoSize = offsetof(DiskInodeCore, size);
constexpr uint64_t kInoBlocks = offsetof(DiskInodeCore, blocks);  // data and attribute fork blocks
constexpr uint64_t kInoExtentCount = offsetof(DiskInodeCore, extentCount);
constexpr uint64_t kInoForkOffset = offsetof(DiskInodeCore, forkOffset);
constexpr uint64_t kInoFlags = offsetof(DiskInodeCore, flags);
constexpr uint64_t kInoGeneration = offsetof(DiskInodeCore, generation);
constexpr uint64_t kInoFlags2 = offsetof(DiskInodeCoreV3, flags2);
constexpr uint64_t kInoUid = offsetof(DiskInodeCore, uid);
constexpr uint64_t kInoGid = offsetof(DiskInodeCore, gid);
constexpr uint64_t kInoAccessTime = offsetof(DiskInodeCore, accessTime);
constexpr uint64_t kInoAttrFormat = offsetof(DiskInodeCore, attrFormat);
constexpr uint64_t kInoAttrExtentCount = offsetof(DiskInodeCore, attrExtentCount);
constexpr uint64_t kInoCreateTime = offsetof(DiskInodeCoreV3, createTime);
constexpr uint64_t kCoreBytesV2 = sizeof(DiskInodeCore);
constexpr uint64_t kCoreBytesV3 = sizeof(DiskInodeCoreV3);

constexpr char kInodeMagic[] = "IN";
constexpr uint8_t kMinInodeVersion = 1;
constexpr uint8_t kMaxInodeVersion = 3;
constexpr uint64_t kFlags2BigTime = 0x8;
constexpr uint64_t kFlags2LargeExtentCounts = 0x10;
constexpr uint16_t kFlagRealtime = 0x1;

// Data fork formats.
constexpr uint8_t kFormatDevice = 0;
constexpr uint8_t kFormatLocal = 1;
constexpr uint8_t kFormatExtents = 2;
constexpr uint8_t kFormatBtree = 3;

// Attribute forks. Short form: a 4-byte header (total size, count), then entries of name
// length, value length, flags, name and value. Leaf blocks: a header (32 bytes in version 4,
// 80 in version 5), then 8-byte entries (hash, offset of the name in the block, flags); a
// local entry holds value length (2 bytes), name length (1), name, value.
constexpr uint64_t kAttrShortHeaderBytes = 4;
constexpr uint64_t kAttrShortEntryBytes = 3;
constexpr uint8_t kAttrFlagLocal = 0x01;
constexpr uint8_t kAttrFlagRoot = 0x02;    // trusted.*
constexpr uint8_t kAttrFlagSecure = 0x04;  // security.*
constexpr uint8_t kAttrFlagIncomplete = 0x80;
constexpr uint16_t kAttrLeafMagicV4 = 0xFBEE;
constexpr uint16_t kAttrLeafMagicV5 = 0x3BEE;
constexpr uint64_t kAttrLeafMagicAt = 8;   // in the block-info head of either version
constexpr uint64_t kAttrLeafCountV4 = 12;
constexpr uint64_t kAttrLeafCountV5 = 56;
constexpr uint64_t kAttrLeafEntriesV4 = 32;
constexpr uint64_t kAttrLeafEntriesV5 = 80;
constexpr uint64_t kAttrLeafEntryBytes = 8;

// Inode sizes mkfs.xfs can make, and the largest inode-per-block exponent they give.
constexpr uint32_t kMinInodeSize = 256;
constexpr uint32_t kMaxInodeSize = 2048;
constexpr uint32_t kMaxInodesPerBlockLog = 8;

// ---------------------------------------------------------------------------------------
// Extent records (bmbt records): 128 bits, big-endian, as
//   1 bit unwritten | 54 bits file block | 52 bits file-system block | 21 bits block count.
constexpr uint64_t kExtentBytes = 16;
constexpr uint32_t kExtentFileBlockBits = 54;
constexpr uint32_t kExtentFsBlockBits = 52;
constexpr uint32_t kExtentCountBits = 21;
static_assert(1 + kExtentFileBlockBits + kExtentFsBlockBits + kExtentCountBits == kExtentBytes * 8);

struct XfsExtentRecord {
  uint64_t fileBlock = 0;
  uint64_t fsBlock = 0;  // packed: group << agblklog | block in group
  uint32_t count = 0;
  bool unwritten = false;
};

constexpr uint64_t LowBits(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// Decodes one 16-byte extent record (bytes past the view read as zeros).
inline XfsExtentRecord DecodeExtentRecord(Bytes record) {
  uint64_t l0 = read_be64(record, 0);
  uint64_t l1 = read_be64(record, 8);
  XfsExtentRecord x;
  x.unwritten = (l0 >> 63) != 0;
  x.fileBlock = (l0 & LowBits(63)) >> 9;
  x.fsBlock = ((l0 & LowBits(9)) << 43) | (l1 >> kExtentCountBits);
  x.count = static_cast<uint32_t>(l1 & LowBits(kExtentCountBits));
  return x;
}

// ---------------------------------------------------------------------------------------
// Btree blocks. Extent-map (bmbt) blocks use the long form with 64-bit sibling pointers,
// free-space blocks the short form with 32-bit ones; version 5 adds a checksummed tail.
struct DiskLongBtreeHeader {
  uint8_t magic[4];
  uint8_t level[2];
  uint8_t records[2];
  uint8_t leftSibling[8];
  uint8_t rightSibling[8];
};
struct DiskLongBtreeHeaderV5 {
  DiskLongBtreeHeader common;
  uint8_t blockNumber[8];
  uint8_t lsn[8];
  uint8_t uuid[16];
  uint8_t owner[8];
  uint8_t crc[4];
  uint8_t pad[4];
};
struct DiskShortBtreeHeader {
  uint8_t magic[4];
  uint8_t level[2];
  uint8_t records[2];
  uint8_t leftSibling[4];
  uint8_t rightSibling[4];
};
struct DiskShortBtreeHeaderV5 {
  DiskShortBtreeHeader common;
  uint8_t blockNumber[8];
  uint8_t lsn[8];
  uint8_t uuid[16];
  uint8_t owner[4];
  uint8_t crc[4];
};
constexpr char kBmapMagicV4[] = "BMAP";
constexpr char kBmapMagicV5[] = "BMA3";
constexpr char kInodeBtreeMagicV4[] = "IABT";
constexpr char kInodeBtreeMagicV5[] = "IAB3";
constexpr char kAllocByNumberMagicV4[] = "ABTB";
constexpr char kAllocByNumberMagicV5[] = "AB3B";
constexpr uint64_t kBtreeLevel = offsetof(DiskLongBtreeHeader, level);
constexpr uint64_t kBtreeRecords = offsetof(DiskLongBtreeHeader, records);
static_assert(offsetof(DiskShortBtreeHeader, level) == kBtreeLevel);
static_assert(offsetof(DiskShortBtreeHeader, records) == kBtreeRecords);

// The root of an inode's extent btree, in its data fork: level and record count, then as
// many keys as fit, then as many pointers.
struct DiskBmapRoot {
  uint8_t level[2];
  uint8_t records[2];
};
constexpr uint64_t kRootHeader = sizeof(DiskBmapRoot);
constexpr uint64_t kBmapKeyBytes = 8;
constexpr uint64_t kBmapPointerBytes = 8;
// The kernel's extent-map btrees are at most this many levels deep (64-bit extent counts).
constexpr uint32_t kMaxBmapLevels = 10;

// Free-space (by block number) records: start and length within the group.
constexpr uint64_t kAllocRecordBytes = 8;
constexpr uint64_t kAllocRecordStart = 0;
constexpr uint64_t kAllocRecordCount = 4;
constexpr uint64_t kAllocKeyBytes = 8;
constexpr uint64_t kAllocPointerBytes = 4;
constexpr uint32_t kMaxAllocLevels = 8;  // free-space trees are a few levels deep

// Inode btree records: first inode of a chunk of 64, then (sparse inodes) which quarters of
// the chunk are holes and how many inodes it has, or (older) the free count; then one bit per
// inode that is free.
constexpr uint64_t kInodeRecordBytes = 16;
constexpr uint64_t kInodeRecordStart = 0;
constexpr uint64_t kInodeRecordHoleMask = 4;  // sparse inodes only
constexpr uint64_t kInodeRecordFree = 8;
constexpr uint64_t kInodeKeyBytes = 4;
constexpr uint64_t kInodePointerBytes = 4;
constexpr uint64_t kInodesPerChunk = 64;
constexpr uint64_t kInodesPerHoleBit = 4;
// The AGI: the inode btree's root and levels.
constexpr uint64_t kAgiRoot = 20;
constexpr uint64_t kAgiLevels = 24;

enum class BtreeKind { kBmap, kAllocByNumber, kInodes };

// What a btree block's header says, once checked.
struct BtreeBlock {
  uint64_t headerBytes = 0;
  uint32_t level = 0;
  uint64_t records = 0;         // the stored count, cut to what the block holds
  bool recordsClamped = false;  // the stored count was more than the block holds
  uint64_t keyBytes = 0;        // of one key (and of one record in a leaf)
  uint64_t recordBytes = 0;     // of one leaf record
  uint64_t pointerBytes = 0;
  uint64_t pointerOffset = 0;   // where a node's pointers start, from the block start
};

// Header size of a btree block of the kind by its magic; 0 when it bears none of the kind.
inline uint64_t BtreeHeaderBytes(Bytes block, BtreeKind kind) {
  if (kind == BtreeKind::kBmap) {
    if (BytesEqual(block, 0, kBmapMagicV4)) return sizeof(DiskLongBtreeHeader);
    if (BytesEqual(block, 0, kBmapMagicV5)) return sizeof(DiskLongBtreeHeaderV5);
  } else if (kind == BtreeKind::kInodes) {
    if (BytesEqual(block, 0, kInodeBtreeMagicV4)) return sizeof(DiskShortBtreeHeader);
    if (BytesEqual(block, 0, kInodeBtreeMagicV5)) return sizeof(DiskShortBtreeHeaderV5);
  } else {
    if (BytesEqual(block, 0, kAllocByNumberMagicV4)) return sizeof(DiskShortBtreeHeader);
    if (BytesEqual(block, 0, kAllocByNumberMagicV5)) return sizeof(DiskShortBtreeHeaderV5);
  }
  return 0;
}

// Where the pointers of a node whose key/pointer area is `area` bytes start, counted from
// the start of that area: after as many keys as the area holds key/pointer pairs.
inline uint64_t NodePointerOffset(uint64_t area, uint64_t keyBytes, uint64_t pointerBytes) {
  return (area / (keyBytes + pointerBytes)) * keyBytes;
}
inline uint64_t BmapPointerOffset(uint64_t area) { return NodePointerOffset(area, kBmapKeyBytes, kBmapPointerBytes); }

// The one check of a btree block shared by every reader: a magic of the kind, the level the
// parent says (a node of another level is damage, and following it could lead round in
// circles), and a record count cut to what the block holds. False when the block is none
// of the kind or of another level.
inline bool CheckBtreeBlock(Bytes block, BtreeKind kind, uint32_t expectedLevel, BtreeBlock& out) {
  out = BtreeBlock{};
  out.headerBytes = BtreeHeaderBytes(block, kind);
  if (out.headerBytes == 0 || out.headerBytes >= block.size()) return false;
  out.level = read_be16(block, kBtreeLevel);
  if (out.level != expectedLevel) return false;
  bool bmap = kind == BtreeKind::kBmap, inodes = kind == BtreeKind::kInodes;
  out.keyBytes = bmap ? kBmapKeyBytes : inodes ? kInodeKeyBytes : kAllocKeyBytes;
  out.recordBytes = bmap ? kExtentBytes : inodes ? kInodeRecordBytes : kAllocRecordBytes;
  out.pointerBytes = bmap ? kBmapPointerBytes : inodes ? kInodePointerBytes : kAllocPointerBytes;
  uint64_t area = block.size() - out.headerBytes;
  uint64_t fit = out.level == 0 ? area / out.recordBytes : area / (out.keyBytes + out.pointerBytes);
  out.pointerOffset = out.headerBytes + NodePointerOffset(area, out.keyBytes, out.pointerBytes);
  uint64_t stored = read_be16(block, kBtreeRecords);
  out.recordsClamped = stored > fit;
  out.records = out.recordsClamped ? fit : stored;
  return true;
}

// ---------------------------------------------------------------------------------------
// Directory blocks: a header, then entries and free regions; a single-block folder ("XD2B",
// "XDB3") ends with its hash leaf and a tail.
struct DiskDirFree {
  uint8_t offset[2];
  uint8_t length[2];
};
struct DiskDirHeaderV4 {
  uint8_t magic[4];
  DiskDirFree bestFree[3];
};
struct DiskDirHeaderV5 {
  uint8_t magic[4];
  uint8_t crc[4];
  uint8_t blockNumber[8];
  uint8_t lsn[8];
  uint8_t uuid[16];
  uint8_t owner[8];
  DiskDirFree bestFree[3];
  uint8_t pad[4];
};
struct DiskDirBlockTail {
  uint8_t leafCount[4];
  uint8_t staleCount[4];
};
constexpr uint64_t kDirHeaderV4 = sizeof(DiskDirHeaderV4);
constexpr uint64_t kDirOwnerV5 = offsetof(DiskDirHeaderV5, owner);  // the folder's inode number
constexpr uint64_t kDirHeaderV5 = sizeof(DiskDirHeaderV5);
constexpr uint64_t kDirBestFreeV4 = offsetof(DiskDirHeaderV4, bestFree);
constexpr uint64_t kDirBestFreeV5 = offsetof(DiskDirHeaderV5, bestFree);
constexpr uint64_t kDirBestFreeCount = 3;
constexpr uint64_t kDirTailBytes = sizeof(DiskDirBlockTail);
constexpr uint64_t kDirLeafEntryBytes = 8;  // hash and address
constexpr uint16_t kDirFreeTag = 0xFFFF;
// A data entry: inode number (8), name length (1), name, file type (when on), tag (2),
// padded to 8 bytes.
constexpr uint64_t kDirEntryInode = 0;
constexpr uint64_t kDirEntryNameLength = 8;
constexpr uint64_t kDirEntryName = 9;
constexpr uint64_t kDirEntryTagBytes = 2;
constexpr uint64_t kDirEntryAlign = 8;
// A free region: the tag 0xFFFF, then its length.
constexpr uint64_t kDirFreeLength = 2;

inline uint64_t DirEntryBytes(uint64_t nameLength, bool typed) {
  return (kDirEntryName + nameLength + (typed ? 1 : 0) + kDirEntryTagBytes + kDirEntryAlign - 1) & ~(kDirEntryAlign - 1);
}

// Magic of a directory block: the version-5 ones carry the file type in every entry.
inline bool IsDirBlockMagicV5(Bytes b) { return BytesEqual(b, 0, "XDB3") || BytesEqual(b, 0, "XDD3"); }
inline bool IsDirBlockMagicV4(Bytes b) { return BytesEqual(b, 0, "XD2B") || BytesEqual(b, 0, "XD2D"); }
inline bool IsSingleBlockDir(Bytes b) { return BytesEqual(b, 0, "XD2B") || BytesEqual(b, 0, "XDB3"); }

// Short-form folders in the inode: count (1), count of 8-byte numbers (1), parent number
// (4 or 8); then per entry name length (1), offset (2), name, file type (when on), number.
constexpr uint64_t kSfCount = 0;
constexpr uint64_t kSfWideNumbers = 1;
constexpr uint64_t kSfParent = 2;
constexpr uint64_t kSfEntryName = 3;

// Symbolic-link blocks of version 5 start with a header; its byte count says how much of
// the target the block holds.
struct DiskSymlinkHeader {
  uint8_t magic[4];  // "XSLM"
  uint8_t offset[4];
  uint8_t bytes[4];
  uint8_t crc[4];
  uint8_t uuid[16];
  uint8_t owner[8];
  uint8_t blockNumber[8];
  uint8_t lsn[8];
};
constexpr char kSymlinkMagic[] = "XSLM";
constexpr uint64_t kSymlinkHeaderBytes = sizeof(DiskSymlinkHeader);
constexpr uint64_t kSymlinkBytes = offsetof(DiskSymlinkHeader, bytes);


// ---------------------------------------------------------------------------------------
// The internal log: a circle of records, each a header sector (and, for records over 32 KiB,
// extended header sectors) followed by its data. The first four bytes of every data sector
// are replaced by the record's cycle number; the originals are kept in the header (64 per
// header sector). Record headers and operation headers are big-endian; what the items log
// (item formats, the inode core) is in the byte order of the CPU that wrote it.
struct DiskLogRecordHeader {
  uint8_t magic[4];  // 0xFEEDBABE
  uint8_t cycle[4];
  uint8_t version[4];
  uint8_t length[4];  // bytes of data after the header sectors
  uint8_t lsn[8];
  uint8_t tailLsn[8];
  uint8_t crc[4];
  uint8_t previousBlock[4];
  uint8_t operationCount[4];
  uint8_t cycleData[64][4];
  uint8_t format[4];
  uint8_t uuid[16];
  uint8_t size[4];  // the record buffer size (version 2 logs): how many header sectors
};
struct DiskLogOperationHeader {
  uint8_t transaction[4];
  uint8_t length[4];
  uint8_t client[1];
  uint8_t flags[1];
  uint8_t pad[2];
};
constexpr uint32_t kLogRecordMagic = 0xFEEDBABE;
constexpr uint64_t kLogSectorBytes = 512;
constexpr uint64_t kLogCyclesPerHeader = 64;  // data sectors one header sector keeps the words of
constexpr uint64_t kLogHeaderCycleSpan = kLogCyclesPerHeader * kLogSectorBytes;
constexpr uint64_t kLogRecCycle = offsetof(DiskLogRecordHeader, cycle);
constexpr uint64_t kLogRecVersion = offsetof(DiskLogRecordHeader, version);
constexpr uint64_t kLogRecLength = offsetof(DiskLogRecordHeader, length);
constexpr uint64_t kLogRecOperationCount = offsetof(DiskLogRecordHeader, operationCount);
constexpr uint64_t kLogRecCycleData = offsetof(DiskLogRecordHeader, cycleData);
constexpr uint64_t kLogRecSize = offsetof(DiskLogRecordHeader, size);
constexpr uint64_t kLogExtCycleData = 4;  // an extended header sector: cycle, then 64 words
constexpr uint64_t kLogOpLength = offsetof(DiskLogOperationHeader, length);
constexpr uint64_t kLogOpFlags = offsetof(DiskLogOperationHeader, flags);
constexpr uint64_t kLogOpHeaderBytes = sizeof(DiskLogOperationHeader);
// Operation flags.
constexpr uint8_t kLogOpStart = 0x01;
constexpr uint8_t kLogOpCommit = 0x02;
constexpr uint8_t kLogOpContinued = 0x08;  // this operation goes on from the previous record
// Item formats begin with their type and how many regions (this one included) they have.
constexpr uint16_t kLogItemInode = 0x123B;
constexpr uint16_t kLogItemBuffer = 0x123C;
constexpr char kLogTransactionMagic[] = "TRAN";  // as the big-endian CPU writes it; "NART" little
// The inode item format: which forks follow the core, their sizes, the inode number.
struct LogInodeFormat {
  uint8_t type[2];
  uint8_t regions[2];
  uint8_t fields[4];
  uint8_t attrBytes[2];
  uint8_t dataBytes[2];
  uint8_t pad[4];
  uint8_t inode[8];
};
constexpr uint64_t kLogInoFields = offsetof(LogInodeFormat, fields);
constexpr uint64_t kLogInoDataBytes = offsetof(LogInodeFormat, dataBytes);
constexpr uint64_t kLogInoNumber = offsetof(LogInodeFormat, inode);
constexpr uint64_t kLogInoFormatBytes = sizeof(LogInodeFormat);
// The buffer item format: the block (in 512-byte units from the file-system start), its
// length, and a bitmap of the 128-byte chunks that follow, one region per run of set bits.
struct LogBufferFormat {
  uint8_t type[2];
  uint8_t regions[2];
  uint8_t flags[2];
  uint8_t length[2];  // in 512-byte units
  uint8_t block[8];
  uint8_t mapWords[4];
};
constexpr uint64_t kLogBufLength = offsetof(LogBufferFormat, length);
constexpr uint64_t kLogBufBlock = offsetof(LogBufferFormat, block);
constexpr uint64_t kLogBufMapWords = offsetof(LogBufferFormat, mapWords);
constexpr uint64_t kLogBufMap = sizeof(LogBufferFormat);
constexpr uint64_t kLogBufChunkBytes = 128;
constexpr uint32_t kLogInodeCore = 0x001;
constexpr uint32_t kLogInodeDataLocal = 0x002;    // short-form folder or inline data
constexpr uint32_t kLogInodeDataExtents = 0x004;  // the extent list
constexpr uint32_t kLogInodeDataBtree = 0x008;    // the btree root
// The logged core has the on-disk layout of the inode core, in the writer's byte order.
static_assert(sizeof(DiskLogRecordHeader) == 324 && kLogRecCycleData == 44 && kLogRecSize == 320);
static_assert(kLogOpHeaderBytes == 12 && kLogOpFlags == 9 && kLogInoFormatBytes == 24);
static_assert(kLogBufLength == 6 && kLogBufBlock == 8 && kLogBufMapWords == 16 && kLogBufMap == 20);

// ---------------------------------------------------------------------------------------
// The offsets checked against the known layout, as the kernel does at build time.
static_assert(sizeof(DiskSuperblock) == 264);
static_assert(kSbBlockSize == 4 && kSbDataBlocks == 8 && kSbRootInode == 56 && kSbAgBlocks == 84);
static_assert(kSbAgCount == 88 && kSbVersion == 100 && kSbSectorSize == 102 && kSbInodeSize == 104);
static_assert(kSbInodesPerBlock == 106 && kSbLabel == 108 && kSbLabelBytes == 12);
static_assert(kSbSectorLog == 121 && kSbInodeLog == 122 && kSbInodesPerBlockLog == 123 && kSbAgBlockLog == 124);
static_assert(kSbDirBlockLog == 192 && kSbLogStart == 48 && kSbLogBlocks == 96);
static_assert(kSbRealtimeBitmapInode == 64 && kSbRealtimeSummaryInode == 72 && kSbUserQuotaInode == 160);
static_assert(kSbGroupQuotaInode == 168 && kSbProjectQuotaInode == 232);
static_assert(kSbFeatures2 == 200 && kSbBadFeatures2 == 204 && kSbFeaturesIncompat == 216);
static_assert(kAgfSequence == 8 && kAgfLength == 12 && kAgfByNumberRoot == 16 && kAgfByNumberLevels == 28);
static_assert(kInoMode == 2 && kInoVersion == 4 && kInoFormat == 5 && kInoLinkCountV1 == 6 && kInoLinkCount == 16);
static_assert(kInoBigExtentCount == 24 && kInoModifyTime == 40 && kInoChangeTime == 48 && kInoSize == 56);
static_assert(kInoExtentCount == 76 && kInoForkOffset == 82 && kInoFlags == 90 && kInoFlags2 == 120);
static_assert(kInoGeneration == 92);
static_assert(kCoreBytesV2 == 100 && kCoreBytesV3 == 176);
static_assert(sizeof(DiskLongBtreeHeader) == 24 && sizeof(DiskLongBtreeHeaderV5) == 72);
static_assert(sizeof(DiskShortBtreeHeader) == 16 && sizeof(DiskShortBtreeHeaderV5) == 56);
static_assert(kBtreeLevel == 4 && kBtreeRecords == 6 && kRootHeader == 4);
static_assert(kDirHeaderV4 == 16 && kDirHeaderV5 == 64 && kDirBestFreeV4 == 4 && kDirBestFreeV5 == 48);
static_assert(kDirOwnerV5 == 40);
static_assert(kDirTailBytes == 8 && kSymlinkHeaderBytes == 56 && kSymlinkBytes == 8);

// ---------------------------------------------------------------------------------------
// Addresses. A file-system block number packs its group above agblklog bits; an inode
// number packs group, block in the group and slot in the block.

// Whether a block number within a group lies inside the group.
inline bool AgBlockValid(uint64_t agBlock, uint64_t agBlocks) { return agBlock < agBlocks; }

struct InodeAddress {
  uint64_t group = 0;
  uint64_t agBlock = 0;
  uint64_t slot = 0;
};

// Splits an inode number; false when the exponents leave no room for it or its block is
// not one that can hold inodes (block 0 of a group holds the headers, and a block at or
// past the group's size is in no group).
inline bool SplitInodeNumber(uint64_t inode, uint32_t inodesPerBlockLog, uint32_t agBlockLog, uint64_t agBlocks,
                             InodeAddress& out) {
  if (agBlockLog >= 64 || inodesPerBlockLog + agBlockLog >= 64) return false;
  out.slot = inode & LowBits(inodesPerBlockLog);
  out.agBlock = (inode >> inodesPerBlockLog) & LowBits(agBlockLog);
  out.group = inode >> (inodesPerBlockLog + agBlockLog);
  return out.agBlock != 0 && AgBlockValid(out.agBlock, agBlocks);
}

inline uint64_t MakeInodeNumber(const InodeAddress& a, uint32_t inodesPerBlockLog, uint32_t agBlockLog) {
  return (a.group << (agBlockLog + inodesPerBlockLog)) + (a.agBlock << inodesPerBlockLog) + a.slot;
}

// ---------------------------------------------------------------------------------------
// What detection records of an XFS file system in the partition record.
struct XfsGeometry {
  uint32_t inodeSize = 0;          // bytes of one inode
  uint32_t dirBlockSize = 0;       // bytes of one directory block
  uint32_t agBlockLog = 0;         // bits of the block-in-group part of block numbers
  uint64_t rootInode = 0;          // the root folder's inode number
  int64_t inodesPerBlockLog = -1;  // bits of the slot part of inode numbers; -1 unknown
  int64_t agBlocks = -1;           // blocks of a full allocation group; -1 unknown
};

inline XfsGeometry XfsGeometryOf(const PartInfo& p) {
  XfsGeometry g;
  g.inodeSize = p.paramA;
  g.dirBlockSize = p.paramB;
  g.agBlockLog = p.paramC;
  g.rootInode = static_cast<uint64_t>(p.paramD);
  g.inodesPerBlockLog = p.paramE;
  g.agBlocks = p.paramF;
  return g;
}

inline void StoreXfsGeometry(PartInfo& p, const XfsGeometry& g) {
  p.paramA = g.inodeSize;
  p.paramB = g.dirBlockSize;
  p.paramC = g.agBlockLog;
  p.paramD = static_cast<int64_t>(g.rootInode);
  p.paramE = g.inodesPerBlockLog;
  p.paramF = g.agBlocks;
}

// The slot exponent as the readers use it: its low byte (detection stores a byte there).
inline uint32_t InodesPerBlockLog(const XfsGeometry& g) { return static_cast<uint32_t>(g.inodesPerBlockLog) & 0xFF; }
// Blocks of a group; 0 when unknown.
inline uint64_t AgBlocks(const XfsGeometry& g) { return g.agBlocks > 0 ? static_cast<uint64_t>(g.agBlocks) : 0; }

}  // namespace delver::xfs
