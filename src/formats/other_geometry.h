// What detection records in a partition's generic fields for the families that are
// recognised but not analysed (FAT, NTFS, exFAT, HFS, JFS, VMFS, VxFS), with one typed
// reader and writer per family. The mapping onto the record's fields is fixed: the scan
// information file stores the record as it is and `parts --json` prints the raw fields.
//
// Writers store every field; a recogniser that fills only some of them reads the geometry
// first and changes only those, so the others keep what the record held.
#pragma once

#include <cstdint>

#include "storage/records.h"

namespace delver {

// FAT12/16/32: the tables, the root folder and where cluster numbering starts.
struct FatGeometry {
  uint32_t fatBytes = 0;     // one allocation table
  uint32_t fatCount = 0;     // tables kept
  uint32_t root = 0;         // FAT32: first cluster of the root folder; FAT12/16: bytes of the fixed root folder
  int64_t clusterBase = 0;   // cluster n lies at clusterBase + n x cluster size
  int64_t firstFat = -1;     // device offset of the first table
  int64_t secondFat = -1;    // device offset of the second table
};

inline FatGeometry FatGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreFatGeometry(PartInfo& p, const FatGeometry& g) {
  p.paramA = g.fatBytes;
  p.paramB = g.fatCount;
  p.paramC = g.root;
  p.paramD = g.clusterBase;
  p.paramE = g.firstFat;
  p.paramF = g.secondFat;
}

// NTFS: record sizes and where the master file table and its mirror lie (0: not on the device).
struct NtfsGeometry {
  uint32_t mftRecordBytes = 0;
  uint32_t indexRecordBytes = 0;
  uint32_t unusedC = 0;
  int64_t unusedD = 0;
  int64_t mftOffset = -1;
  int64_t mftMirrorOffset = -1;
};

inline NtfsGeometry NtfsGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreNtfsGeometry(PartInfo& p, const NtfsGeometry& g) {
  p.paramA = g.mftRecordBytes;
  p.paramB = g.indexRecordBytes;
  p.paramC = g.unusedC;
  p.paramD = g.unusedD;
  p.paramE = g.mftOffset;
  p.paramF = g.mftMirrorOffset;
}

// exFAT: as FAT, with the root folder always a cluster chain.
struct ExfatGeometry {
  uint32_t fatBytes = 0;
  uint32_t fatCount = 0;
  uint32_t rootCluster = 0;
  int64_t clusterBase = 0;   // cluster n lies at clusterBase + n x cluster size; 0 when the heap is off the device
  int64_t firstFat = -1;     // 0 when off the device
  int64_t secondFat = -1;    // 0 when off the device
};

inline ExfatGeometry ExfatGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreExfatGeometry(PartInfo& p, const ExfatGeometry& g) {
  p.paramA = g.fatBytes;
  p.paramB = g.fatCount;
  p.paramC = g.rootCluster;
  p.paramD = g.clusterBase;
  p.paramE = g.firstFat;
  p.paramF = g.secondFat;
}

// HFS, HFS+ and HFSX.
struct HfsGeometry {
  uint32_t unusedA = 0;
  uint32_t journalInfoBlock = 0;  // HFS+/HFSX
  uint32_t unusedC = 0;
  int64_t allocationStart = 0;    // HFS: bytes from the volume start to allocation block 0 (of the embedded volume in a wrapper)
  int64_t unusedE = -1;
  int64_t unusedF = -1;
};

inline HfsGeometry HfsGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreHfsGeometry(PartInfo& p, const HfsGeometry& g) {
  p.paramA = g.unusedA;
  p.paramB = g.journalInfoBlock;
  p.paramC = g.unusedC;
  p.paramD = g.allocationStart;
  p.paramE = g.unusedE;
  p.paramF = g.unusedF;
}

// JFS: the superblock's flag word and its first two extents (aggregate inode table and its
// secondary copy), as length and address.
struct JfsGeometry {
  uint32_t unusedA = 0;
  uint32_t firstExtentLength = 0;
  uint32_t secondExtentLength = 0;
  int64_t flags = 0;
  int64_t firstExtentAddress = -1;
  int64_t secondExtentAddress = -1;
};

inline JfsGeometry JfsGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreJfsGeometry(PartInfo& p, const JfsGeometry& g) {
  p.paramA = g.unusedA;
  p.paramB = g.firstExtentLength;
  p.paramC = g.secondExtentLength;
  p.paramD = g.flags;
  p.paramE = g.firstExtentAddress;
  p.paramF = g.secondExtentAddress;
}

// VMFS volume header: its block range and the word at 0x290, all shown as read.
struct VmfsGeometry {
  uint32_t headerWord290 = 0;
  uint32_t lastBlock = 0;
  uint32_t firstBlock = 0;
  int64_t unusedD = 0;
  int64_t unusedE = -1;
  int64_t unusedF = -1;
};

inline VmfsGeometry VmfsGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreVmfsGeometry(PartInfo& p, const VmfsGeometry& g) {
  p.paramA = g.headerWord290;
  p.paramB = g.lastBlock;
  p.paramC = g.firstBlock;
  p.paramD = g.unusedD;
  p.paramE = g.unusedE;
  p.paramF = g.unusedF;
}

// VxFS: inode size and the object location table.
struct VxfsGeometry {
  uint32_t inodeSize = 0;
  uint32_t oltBytes = 0;     // block size x table blocks, a 32-bit product
  uint32_t unusedC = 0;
  int64_t unusedD = 0;
  int64_t unusedE = -1;
  int64_t oltOffset = -1;    // 0 when off the device
};

inline VxfsGeometry VxfsGeometryOf(const PartInfo& p) {
  return {p.paramA, p.paramB, p.paramC, p.paramD, p.paramE, p.paramF};
}
inline void StoreVxfsGeometry(PartInfo& p, const VxfsGeometry& g) {
  p.paramA = g.inodeSize;
  p.paramB = g.oltBytes;
  p.paramC = g.unusedC;
  p.paramD = g.unusedD;
  p.paramE = g.unusedE;
  p.paramF = g.oltOffset;
}

}  // namespace delver
