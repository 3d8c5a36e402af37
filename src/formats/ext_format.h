// The Ext2/3/4 on-disk layout as this engine reads it: superblock, group descriptor, inode,
// extent tree, folder record and the jbd2 journal. Every offset, size, magic and flag that
// detection, the scans and the analyser use is defined here once. The layout structs are
// never read through (fields are read with the bounds-checked helpers of common/bytes.h,
// little-endian for the file system, big-endian for the journal); they exist so that the
// compiler checks every offset below against the documented position.
//
// Also here: the checks shared by every reader of a structure, and the typed view of what
// detection records in a partition's generic fields for Ext.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "storage/records.h"

namespace delver {

namespace ext_format {

#pragma pack(push, 1)

struct SuperblockLayout {
  uint32_t inodesCount;          // 0x000
  uint32_t blocksCountLo;
  uint32_t reservedBlocksLo;
  uint32_t freeBlocksLo;
  uint32_t freeInodes;           // 0x010
  uint32_t firstDataBlock;
  uint32_t logBlockSize;
  uint32_t logClusterSize;
  uint32_t blocksPerGroup;       // 0x020
  uint32_t clustersPerGroup;
  uint32_t inodesPerGroup;
  uint32_t mountTime;
  uint32_t writeTime;            // 0x030
  uint16_t mountCount;
  uint16_t maxMountCount;
  uint16_t magic;
  uint16_t state;
  uint16_t errors;
  uint16_t minorRevision;
  uint32_t lastCheck;            // 0x040
  uint32_t checkInterval;
  uint32_t creatorOs;
  uint32_t revision;
  uint16_t defaultReservedUid;   // 0x050
  uint16_t defaultReservedGid;
  uint32_t firstInode;
  uint16_t inodeSize;
  uint16_t blockGroupNumber;
  uint32_t featureCompat;
  uint32_t featureIncompat;      // 0x060
  uint32_t featureRoCompat;
  uint8_t uuid[16];
  uint8_t volumeName[16];        // 0x078
  uint8_t lastMounted[64];       // 0x088
  uint32_t algorithmUsage;       // 0x0C8
  uint8_t preallocBlocks;
  uint8_t preallocDirBlocks;
  uint16_t reservedGdtBlocks;
  uint8_t journalUuid[16];       // 0x0D0
  uint32_t journalInode;         // 0x0E0
  uint32_t journalDevice;
  uint32_t lastOrphan;
  uint32_t hashSeed[4];
  uint8_t defaultHashVersion;    // 0x0FC
  uint8_t journalBackupType;
  uint16_t descSize;
  uint32_t defaultMountOptions;  // 0x100
  uint32_t firstMetaBg;
  uint32_t mkfsTime;
  uint32_t journalBlocks[17];
  uint32_t blocksCountHi;        // 0x150
  uint32_t reservedBlocksHi;
  uint32_t freeBlocksHi;
  uint16_t minExtraInodeSize;
  uint16_t wantExtraInodeSize;
  uint32_t flags;                // 0x160
  uint16_t raidStride;
  uint16_t mmpInterval;
  uint64_t mmpBlock;
  uint32_t raidStripeWidth;      // 0x170
  uint8_t logGroupsPerFlex;
  uint8_t checksumType;
  uint16_t reservedPad;
  uint64_t kbytesWritten;
  uint32_t snapshotInode;        // 0x180
  uint32_t snapshotId;
  uint64_t snapshotReservedBlocks;
  uint32_t snapshotList;         // 0x190
  uint32_t errorCount;
  uint32_t firstErrorTime;
  uint32_t firstErrorInode;
  uint64_t firstErrorBlock;      // 0x1A0
  uint8_t firstErrorFunction[32];
  uint32_t firstErrorLine;       // 0x1C8
  uint32_t lastErrorTime;
  uint32_t lastErrorInode;
  uint32_t lastErrorLine;
  uint64_t lastErrorBlock;       // 0x1D8
  uint8_t lastErrorFunction[32];
  uint8_t mountOptions[64];      // 0x200
  uint32_t userQuotaInode;       // 0x240
  uint32_t groupQuotaInode;
  uint32_t overheadClusters;
  uint32_t backupGroups[2];      // 0x24C
  uint8_t rest[0x400 - 0x254];
};

struct GroupDescLayout {
  uint32_t blockBitmapLo;
  uint32_t inodeBitmapLo;
  uint32_t inodeTableLo;
  uint16_t freeBlocksLo;
  uint16_t freeInodesLo;
  uint16_t usedDirsLo;
  uint16_t flags;
  uint32_t excludeBitmapLo;
  uint16_t blockBitmapCsumLo;
  uint16_t inodeBitmapCsumLo;
  uint16_t inodeTableUnusedLo;
  uint16_t checksum;
  // 64bit feature: the upper halves.
  uint32_t blockBitmapHi;
  uint32_t inodeBitmapHi;
  uint32_t inodeTableHi;
  uint16_t freeBlocksHi;
  uint16_t freeInodesHi;
  uint16_t usedDirsHi;
  uint16_t inodeTableUnusedHi;
  uint32_t excludeBitmapHi;
  uint16_t blockBitmapCsumHi;
  uint16_t inodeBitmapCsumHi;
  uint32_t reserved;
};

struct InodeLayout {
  uint16_t mode;
  uint16_t uid;
  uint32_t sizeLo;
  uint32_t accessTime;
  uint32_t changeTime;
  uint32_t modifyTime;
  uint32_t deletionTime;
  uint16_t gid;
  uint16_t linkCount;
  uint32_t blocksLo;             // 512-byte units
  uint32_t flags;
  uint32_t osd1;
  uint32_t block[15];            // block map, extent tree root or inline data
  uint32_t generation;
  uint32_t fileAclLo;
  uint32_t sizeHi;
  uint32_t obsoleteFragment;
  uint8_t osd2[12];
  // Inodes larger than 128 bytes.
  uint16_t extraSize;
  uint16_t checksumHi;
};

struct ExtentHeaderLayout {
  uint16_t magic;
  uint16_t entries;
  uint16_t max;
  uint16_t depth;
  uint32_t generation;
};

struct ExtentLeafLayout {
  uint32_t logical;
  uint16_t length;
  uint16_t startHi;
  uint32_t startLo;
};

struct ExtentIndexLayout {
  uint32_t logical;
  uint32_t leafLo;
  uint16_t leafHi;
  uint16_t unused;
};

struct DirEntryLayout {
  uint32_t inode;
  uint16_t recordLength;
  uint8_t nameLength;
  uint8_t fileType;
};

// jbd2 (big-endian).
struct JournalHeaderLayout {
  uint32_t magic;
  uint32_t blockType;
  uint32_t sequence;
};

struct JournalSuperblockLayout {
  JournalHeaderLayout header;
  uint32_t blockSize;
  uint32_t maxLength;
  uint32_t first;
  uint32_t sequence;
  uint32_t start;
  uint32_t error;
  uint32_t featureCompat;
  uint32_t featureIncompat;
  uint32_t featureRoCompat;
  uint8_t uuid[16];
  uint32_t users;
  uint32_t dynamicSuper;
  uint32_t maxTransaction;
  uint32_t maxTransactionData;
  uint8_t checksumType;
  uint8_t padding[3];
  uint32_t fastCommitBlocks;
};

struct JournalCommitLayout {
  JournalHeaderLayout header;
  uint8_t checksumType;
  uint8_t checksumSize;
  uint8_t padding[2];
  uint32_t checksum[8];
  uint64_t commitSeconds;
  uint32_t commitNanoseconds;
};

struct JournalRevokeLayout {
  JournalHeaderLayout header;
  uint32_t count;                // bytes used in the block, header included
};

struct JournalTagLayout {        // without the csum_v3 feature
  uint32_t blockLo;
  uint16_t checksum;
  uint16_t flags;
  uint32_t blockHi;              // 64bit feature only
};

struct JournalTag3Layout {       // csum_v3 feature
  uint32_t blockLo;
  uint32_t flags;
  uint32_t blockHi;
  uint32_t checksum;
};

#pragma pack(pop)

// ---- Superblock ------------------------------------------------------------------------

constexpr uint64_t kSuperblockOffset = 1024;  // from the volume start
constexpr uint64_t kSuperblockBytes = sizeof(SuperblockLayout);

constexpr uint64_t kSbInodesCount = offsetof(SuperblockLayout, inodesCount);
constexpr uint64_t kSbBlocksCountLo = offsetof(SuperblockLayout, blocksCountLo);
constexpr uint64_t kSbFreeBlocksLo = offsetof(SuperblockLayout, freeBlocksLo);
constexpr uint64_t kSbFreeInodes = offsetof(SuperblockLayout, freeInodes);
constexpr uint64_t kSbFirstDataBlock = offsetof(SuperblockLayout, firstDataBlock);
constexpr uint64_t kSbLogBlockSize = offsetof(SuperblockLayout, logBlockSize);
constexpr uint64_t kSbLogClusterSize = offsetof(SuperblockLayout, logClusterSize);
constexpr uint64_t kSbBlocksPerGroup = offsetof(SuperblockLayout, blocksPerGroup);
constexpr uint64_t kSbClustersPerGroup = offsetof(SuperblockLayout, clustersPerGroup);
constexpr uint64_t kSbInodesPerGroup = offsetof(SuperblockLayout, inodesPerGroup);
constexpr uint64_t kSbMagic = offsetof(SuperblockLayout, magic);
constexpr uint64_t kSbCreatorOs = offsetof(SuperblockLayout, creatorOs);
constexpr uint64_t kSbInodeSize = offsetof(SuperblockLayout, inodeSize);
constexpr uint64_t kSbBlockGroupNr = offsetof(SuperblockLayout, blockGroupNumber);
constexpr uint64_t kSbFeatureCompat = offsetof(SuperblockLayout, featureCompat);
constexpr uint64_t kSbFeatureIncompat = offsetof(SuperblockLayout, featureIncompat);
constexpr uint64_t kSbFeatureRoCompat = offsetof(SuperblockLayout, featureRoCompat);
constexpr uint64_t kSbVolumeName = offsetof(SuperblockLayout, volumeName);
constexpr uint64_t kSbVolumeNameBytes = sizeof(SuperblockLayout::volumeName);
constexpr uint64_t kSbReservedGdtBlocks = offsetof(SuperblockLayout, reservedGdtBlocks);
constexpr uint64_t kSbJournalInode = offsetof(SuperblockLayout, journalInode);
constexpr uint64_t kSbDescSize = offsetof(SuperblockLayout, descSize);
constexpr uint64_t kSbFirstMetaBg = offsetof(SuperblockLayout, firstMetaBg);
constexpr uint64_t kSbBlocksCountHi = offsetof(SuperblockLayout, blocksCountHi);
constexpr uint64_t kSbFreeBlocksHi = offsetof(SuperblockLayout, freeBlocksHi);
constexpr uint64_t kSbLogGroupsPerFlex = offsetof(SuperblockLayout, logGroupsPerFlex);
constexpr uint64_t kSbBackupBgs = offsetof(SuperblockLayout, backupGroups);

constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kCreatorLinux = 0;

constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kCompatResizeInode = 0x10;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kIncompatFiletype = 0x2;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kRoCompatSparseSuper = 0x1;
constexpr uint32_t kRoCompatHugeFile = 0x8;
constexpr uint32_t kRoCompatBigalloc = 0x200;

// Linux ext2/3/4 blocks are 1 KiB (1024 << 0) to 64 KiB (1024 << 6); a larger exponent is no
// Ext file system.
constexpr uint32_t kMaxLogBlockSize = 6;
constexpr uint32_t kGoodOldInodeSize = 128;

// ---- Group descriptor ------------------------------------------------------------------

constexpr uint64_t kGdBlockBitmapLo = offsetof(GroupDescLayout, blockBitmapLo);
constexpr uint64_t kGdInodeBitmapLo = offsetof(GroupDescLayout, inodeBitmapLo);
constexpr uint64_t kGdInodeTableLo = offsetof(GroupDescLayout, inodeTableLo);
constexpr uint64_t kGdFlags = offsetof(GroupDescLayout, flags);
constexpr uint64_t kGdBlockBitmapHi = offsetof(GroupDescLayout, blockBitmapHi);
constexpr uint64_t kGdInodeBitmapHi = offsetof(GroupDescLayout, inodeBitmapHi);
constexpr uint64_t kGdInodeTableHi = offsetof(GroupDescLayout, inodeTableHi);
constexpr uint64_t kGdBytes32 = offsetof(GroupDescLayout, blockBitmapHi);  // without the 64bit feature
constexpr uint64_t kGdBytes64 = sizeof(GroupDescLayout);

// ---- Inode -----------------------------------------------------------------------------

constexpr uint64_t kInoMode = offsetof(InodeLayout, mode);
constexpr uint64_t kInoSizeLo = offsetof(InodeLayout, sizeLo);
constexpr uint64_t kInoAccessTime = offsetof(InodeLayout, accessTime);
constexpr uint64_t kInoChangeTime = offsetof(InodeLayout, changeTime);
constexpr uint64_t kInoModifyTime = offsetof(InodeLayout, modifyTime);
constexpr uint64_t kInoDeletionTime = offsetof(InodeLayout, deletionTime);
constexpr uint64_t kInoLinkCount = offsetof(InodeLayout, linkCount);
constexpr uint64_t kInoBlockCount = offsetof(InodeLayout, blocksLo);
constexpr uint64_t kInoFlags = offsetof(InodeLayout, flags);
constexpr uint64_t kInoBlockArea = offsetof(InodeLayout, block);
constexpr uint64_t kInoBlockAreaBytes = sizeof(InodeLayout::block);
constexpr uint64_t kInoGeneration = offsetof(InodeLayout, generation);
constexpr uint64_t kInoSizeHi = offsetof(InodeLayout, sizeHi);
constexpr uint64_t kInoExtraSize = offsetof(InodeLayout, extraSize);  // u16, inodes larger than 128 bytes
constexpr uint64_t kInoUid = offsetof(InodeLayout, uid);
constexpr uint64_t kInoGid = offsetof(InodeLayout, gid);
constexpr uint64_t kInoFileAclLo = offsetof(InodeLayout, fileAclLo);
// Linux's use of osd2: high halves of the block count, the attribute block, owner and group.
constexpr uint64_t kInoBlockCountHi = offsetof(InodeLayout, osd2);  // with the huge_file feature
constexpr uint64_t kInoFileAclHi = offsetof(InodeLayout, osd2) + 2;
constexpr uint64_t kInoUidHi = offsetof(InodeLayout, osd2) + 4;
constexpr uint64_t kInoGidHi = offsetof(InodeLayout, osd2) + 6;
// Extra fields of large inodes, present when kInoExtraSize reaches past them.
constexpr uint64_t kInoCreateTime = 0x90;  // u32 seconds
constexpr uint64_t kInoCreateTimeEnd = 0x94;

// Extended attributes: entries in the inode body after the extra fields (values counted from
// the first entry) or in one block with a 32-byte header (values counted from the block).
constexpr uint32_t kXattrBlockMagic = 0xEA020000u;
constexpr uint64_t kXattrBlockHeaderBytes = 32;
constexpr uint64_t kXattrBlockRefCount = 4;
constexpr uint64_t kXattrBlockCount = 8;  // u32, 1 on Linux
constexpr uint64_t kXattrEntryNameLen = 0;
constexpr uint64_t kXattrEntryNameIndex = 1;
constexpr uint64_t kXattrEntryValueOffset = 2;  // u16
constexpr uint64_t kXattrEntryValueInode = 4;   // u32: value kept in an inode of its own (ea_inode)
constexpr uint64_t kXattrEntryValueSize = 8;    // u32
constexpr uint64_t kXattrEntryBytes = 16;       // then the name, the whole padded to 4 bytes

constexpr uint32_t kFlagHugeFile = 0x40000;  // the block count is in file system blocks
constexpr uint32_t kFlagExtents = 0x80000;
constexpr uint32_t kFlagInlineData = 0x10000000;

// Mode: the file-type bits.
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeFolder = 0x4000;
constexpr uint16_t kModeBlockDevice = 0x6000;
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeSymlink = 0xA000;
constexpr uint16_t kModeSocket = 0xC000;

// Extended attributes in the inode body, after the extra fields.
constexpr uint32_t kInodeXattrMagic = 0xEA020000u;

// First inode numbers with a fixed meaning.
constexpr uint32_t kRootInode = 2;

// An inode number can name an inode: 1 to the inode count (0 is "no inode").
inline bool InodeNumberInRange(uint64_t inode, uint64_t inodesCount) { return inode != 0 && inode <= inodesCount; }

// ---- Extent tree -----------------------------------------------------------------------

constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint64_t kExtentHeaderBytes = sizeof(ExtentHeaderLayout);
constexpr uint64_t kExtentEntryBytes = sizeof(ExtentLeafLayout);
constexpr uint32_t kMaxExtentDepth = 5;  // deepest tree the kernel builds
// Entries the root in an inode's block area holds.
constexpr uint64_t kInodeExtentCapacity = (kInoBlockAreaBytes - kExtentHeaderBytes) / kExtentEntryBytes;

constexpr uint64_t kEhMagic = offsetof(ExtentHeaderLayout, magic);
constexpr uint64_t kEhEntries = offsetof(ExtentHeaderLayout, entries);
constexpr uint64_t kEhDepth = offsetof(ExtentHeaderLayout, depth);
constexpr uint64_t kEeLogical = offsetof(ExtentLeafLayout, logical);
constexpr uint64_t kEeLength = offsetof(ExtentLeafLayout, length);
constexpr uint64_t kEeStartHi = offsetof(ExtentLeafLayout, startHi);
constexpr uint64_t kEeStartLo = offsetof(ExtentLeafLayout, startLo);
constexpr uint64_t kEiLogical = offsetof(ExtentIndexLayout, logical);
constexpr uint64_t kEiLeafLo = offsetof(ExtentIndexLayout, leafLo);
constexpr uint64_t kEiLeafHi = offsetof(ExtentIndexLayout, leafHi);

// One node's header as read (no check made).
struct ExtentHeader {
  uint16_t magic = 0;
  uint16_t entries = 0;
  uint16_t depth = 0;
};

inline ExtentHeader ReadExtentHeader(Bytes node) {
  return {read_le16(node, kEhMagic), read_le16(node, kEhEntries), read_le16(node, kEhDepth)};
}

// The check every reader of an extent node read from a block makes: its signature. (The
// root in an inode is taken on the inode's extents flag; see ExtentRootFits.)
inline bool ExtentHeaderSound(const ExtentHeader& h) { return h.magic == kExtentMagic; }

// Entries of a node to read: never more than the node holds (capacity entries after the
// header), whatever its count says.
inline uint64_t ExtentEntriesToRead(const ExtentHeader& h, uint64_t capacity) {
  return h.entries < capacity ? h.entries : capacity;
}

// A root in an inode's block area whose count fits the area; a larger count is damage and
// the slot is no inode.
inline bool ExtentRootFits(const ExtentHeader& h) { return h.entries <= kInodeExtentCapacity; }

// Entry k of a node: a leaf's logical start, length and physical start, or an index's
// logical start and child block.
struct ExtentRecord {
  uint32_t logical = 0;
  uint16_t length = 0;
  uint64_t physical = 0;
};

inline ExtentRecord ReadExtentLeaf(Bytes node, uint64_t k) {
  const uint64_t off = kExtentHeaderBytes + k * kExtentEntryBytes;
  return {read_le32(node, off + kEeLogical), read_le16(node, off + kEeLength),
          (static_cast<uint64_t>(read_le16(node, off + kEeStartHi)) << 32) | read_le32(node, off + kEeStartLo)};
}

inline ExtentRecord ReadExtentIndex(Bytes node, uint64_t k) {
  const uint64_t off = kExtentHeaderBytes + k * kExtentEntryBytes;
  return {read_le32(node, off + kEiLogical), 1,
          (static_cast<uint64_t>(read_le16(node, off + kEiLeafHi)) << 32) | read_le32(node, off + kEiLeafLo)};
}

// ---- Folder records --------------------------------------------------------------------

constexpr uint64_t kDirInode = offsetof(DirEntryLayout, inode);
constexpr uint64_t kDirRecLen = offsetof(DirEntryLayout, recordLength);
constexpr uint64_t kDirNameLen = offsetof(DirEntryLayout, nameLength);
constexpr uint64_t kDirFileType = offsetof(DirEntryLayout, fileType);
constexpr uint64_t kDirHeaderBytes = sizeof(DirEntryLayout);

// Record file types.
constexpr uint8_t kFtRegular = 1;
constexpr uint8_t kFtFolder = 2;
constexpr uint8_t kFtSymlink = 7;

// ---- jbd2 journal ----------------------------------------------------------------------

constexpr uint32_t kJournalMagic = 0xC03B3998u;
constexpr uint32_t kJournalDescriptor = 1;
constexpr uint32_t kJournalCommit = 2;
constexpr uint32_t kJournalSuperV1 = 3;
constexpr uint32_t kJournalSuperV2 = 4;
constexpr uint32_t kJournalRevoke = 5;

constexpr uint32_t kJournalIncompatRevoke = 0x1;
constexpr uint32_t kJournalIncompat64Bit = 0x2;
constexpr uint32_t kJournalIncompatCsumV2 = 0x8;
constexpr uint32_t kJournalIncompatCsumV3 = 0x10;
constexpr uint32_t kJournalIncompatFastCommit = 0x20;

constexpr uint32_t kJournalTagEscape = 0x1;
constexpr uint32_t kJournalTagSameUuid = 0x2;
constexpr uint32_t kJournalTagDeleted = 0x4;
constexpr uint32_t kJournalTagLast = 0x8;

constexpr uint64_t kJhMagic = offsetof(JournalHeaderLayout, magic);
constexpr uint64_t kJhBlockType = offsetof(JournalHeaderLayout, blockType);
constexpr uint64_t kJhSequence = offsetof(JournalHeaderLayout, sequence);
constexpr uint64_t kJhBytes = sizeof(JournalHeaderLayout);

constexpr uint64_t kJsbBlockSize = offsetof(JournalSuperblockLayout, blockSize);
constexpr uint64_t kJsbMaxLength = offsetof(JournalSuperblockLayout, maxLength);
constexpr uint64_t kJsbFirst = offsetof(JournalSuperblockLayout, first);
constexpr uint64_t kJsbSequence = offsetof(JournalSuperblockLayout, sequence);
constexpr uint64_t kJsbStart = offsetof(JournalSuperblockLayout, start);
constexpr uint64_t kJsbFeatureCompat = offsetof(JournalSuperblockLayout, featureCompat);
constexpr uint64_t kJsbFeatureIncompat = offsetof(JournalSuperblockLayout, featureIncompat);
constexpr uint64_t kJsbFastCommitBlocks = offsetof(JournalSuperblockLayout, fastCommitBlocks);

constexpr uint64_t kJcCommitSeconds = offsetof(JournalCommitLayout, commitSeconds);
constexpr uint64_t kJrCount = offsetof(JournalRevokeLayout, count);
constexpr uint64_t kJrBytes = sizeof(JournalRevokeLayout);

constexpr uint64_t kJtBlockLo = offsetof(JournalTagLayout, blockLo);
constexpr uint64_t kJtFlags = offsetof(JournalTagLayout, flags);
constexpr uint64_t kJtBlockHi = offsetof(JournalTagLayout, blockHi);
constexpr uint64_t kJt3Flags = offsetof(JournalTag3Layout, flags);
constexpr uint64_t kJt3BlockHi = offsetof(JournalTag3Layout, blockHi);
constexpr uint64_t kJournalUuidBytes = 16;  // follows a tag without the same-UUID flag

// ---- Checked against the documented layout ---------------------------------------------

#define DELVER_EXT_CHECK_OFFSET(type, member, at) \
  static_assert(offsetof(type, member) == (at), "Ext layout: " #type "::" #member " is not at " #at)
#define DELVER_EXT_CHECK_SIZE(type, bytes) \
  static_assert(sizeof(type) == (bytes), "Ext layout: " #type " is not " #bytes " bytes")

DELVER_EXT_CHECK_SIZE(SuperblockLayout, 1024);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, inodesCount, 0x0);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, blocksCountLo, 0x4);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, freeBlocksLo, 0xC);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, freeInodes, 0x10);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, firstDataBlock, 0x14);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, logBlockSize, 0x18);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, logClusterSize, 0x1C);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, blocksPerGroup, 0x20);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, clustersPerGroup, 0x24);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, inodesPerGroup, 0x28);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, magic, 0x38);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, creatorOs, 0x48);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, inodeSize, 0x58);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, blockGroupNumber, 0x5A);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, featureCompat, 0x5C);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, featureIncompat, 0x60);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, featureRoCompat, 0x64);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, volumeName, 0x78);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, reservedGdtBlocks, 0xCE);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, journalInode, 0xE0);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, descSize, 0xFE);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, firstMetaBg, 0x104);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, blocksCountHi, 0x150);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, freeBlocksHi, 0x158);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, logGroupsPerFlex, 0x174);
DELVER_EXT_CHECK_OFFSET(SuperblockLayout, backupGroups, 0x24C);

DELVER_EXT_CHECK_SIZE(GroupDescLayout, 64);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, blockBitmapLo, 0x0);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, inodeBitmapLo, 0x4);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, inodeTableLo, 0x8);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, flags, 0x12);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, blockBitmapHi, 0x20);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, inodeBitmapHi, 0x24);
DELVER_EXT_CHECK_OFFSET(GroupDescLayout, inodeTableHi, 0x28);

DELVER_EXT_CHECK_SIZE(InodeLayout, 132);
DELVER_EXT_CHECK_OFFSET(InodeLayout, sizeLo, 0x4);
DELVER_EXT_CHECK_OFFSET(InodeLayout, accessTime, 0x8);
DELVER_EXT_CHECK_OFFSET(InodeLayout, changeTime, 0xC);
DELVER_EXT_CHECK_OFFSET(InodeLayout, modifyTime, 0x10);
DELVER_EXT_CHECK_OFFSET(InodeLayout, deletionTime, 0x14);
DELVER_EXT_CHECK_OFFSET(InodeLayout, linkCount, 0x1A);
DELVER_EXT_CHECK_OFFSET(InodeLayout, blocksLo, 0x1C);
DELVER_EXT_CHECK_OFFSET(InodeLayout, flags, 0x20);
DELVER_EXT_CHECK_OFFSET(InodeLayout, block, 0x28);
DELVER_EXT_CHECK_OFFSET(InodeLayout, generation, 0x64);
DELVER_EXT_CHECK_OFFSET(InodeLayout, sizeHi, 0x6C);
DELVER_EXT_CHECK_OFFSET(InodeLayout, extraSize, 0x80);
static_assert(kInoBlockAreaBytes == 60);

DELVER_EXT_CHECK_SIZE(ExtentHeaderLayout, 12);
DELVER_EXT_CHECK_SIZE(ExtentLeafLayout, 12);
DELVER_EXT_CHECK_SIZE(ExtentIndexLayout, 12);
DELVER_EXT_CHECK_OFFSET(ExtentHeaderLayout, entries, 0x2);
DELVER_EXT_CHECK_OFFSET(ExtentHeaderLayout, depth, 0x6);
DELVER_EXT_CHECK_OFFSET(ExtentLeafLayout, length, 0x4);
DELVER_EXT_CHECK_OFFSET(ExtentLeafLayout, startHi, 0x6);
DELVER_EXT_CHECK_OFFSET(ExtentLeafLayout, startLo, 0x8);
DELVER_EXT_CHECK_OFFSET(ExtentIndexLayout, leafLo, 0x4);
DELVER_EXT_CHECK_OFFSET(ExtentIndexLayout, leafHi, 0x8);
static_assert(kInodeExtentCapacity == 4);

DELVER_EXT_CHECK_SIZE(DirEntryLayout, 8);
DELVER_EXT_CHECK_OFFSET(DirEntryLayout, recordLength, 0x4);
DELVER_EXT_CHECK_OFFSET(DirEntryLayout, nameLength, 0x6);
DELVER_EXT_CHECK_OFFSET(DirEntryLayout, fileType, 0x7);

DELVER_EXT_CHECK_SIZE(JournalHeaderLayout, 12);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, blockSize, 0xC);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, maxLength, 0x10);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, first, 0x14);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, sequence, 0x18);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, start, 0x1C);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, featureCompat, 0x24);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, featureIncompat, 0x28);
DELVER_EXT_CHECK_OFFSET(JournalSuperblockLayout, fastCommitBlocks, 0x54);
DELVER_EXT_CHECK_OFFSET(JournalCommitLayout, commitSeconds, 0x30);
DELVER_EXT_CHECK_OFFSET(JournalRevokeLayout, count, 0xC);
DELVER_EXT_CHECK_SIZE(JournalTagLayout, 12);
DELVER_EXT_CHECK_OFFSET(JournalTagLayout, flags, 0x6);
DELVER_EXT_CHECK_OFFSET(JournalTagLayout, blockHi, 0x8);
DELVER_EXT_CHECK_SIZE(JournalTag3Layout, 16);
DELVER_EXT_CHECK_OFFSET(JournalTag3Layout, flags, 0x4);
DELVER_EXT_CHECK_OFFSET(JournalTag3Layout, blockHi, 0x8);

#undef DELVER_EXT_CHECK_OFFSET
#undef DELVER_EXT_CHECK_SIZE

}  // namespace ext_format

// What detection records for an Ext partition in its generic fields.
struct ExtGeometry {
  uint32_t inodeSize = 0;        // bytes of one inode slot
  uint32_t journalInode = 0;     // 0: no journal inode
  uint32_t inodeCount = 0;       // inodes of the file system
  int64_t groupBytes = 0;        // blocks per group x block size
  int64_t groupTableOffset = -1; // device offset of the group descriptor table (of a backup, for a quick-scan find)
  int64_t inodeTableBytes = -1;  // inodes per group x inode size
};

inline ExtGeometry ExtGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}

inline void StoreExtGeometry(PartInfo& p, const ExtGeometry& g) {
  p.paramA = g.inodeSize;
  p.paramB = g.journalInode;
  p.paramC = g.inodeCount;
  p.paramD = g.groupBytes;
  p.paramE = g.groupTableOffset;
  p.paramF = g.inodeTableBytes;
}

}  // namespace delver
