// The boot-sector file systems: NTFS, FAT32, FAT16 and exFAT (little-endian, boot sector at
// the start of the volume).
#include "detection/detect_internal.h"
#include "formats/other_geometry.h"

namespace delver {

namespace {

// Byte offset of the 55 AA pair. Like the other offsets here it counts from the start of the
// volume.
constexpr uint64_t kSignature = 510;

// BIOS parameter block shared by NTFS and FAT.
constexpr uint64_t kBytesPerSector = 11;
constexpr uint64_t kSectorsPerCluster = 13;
constexpr uint64_t kReservedSectors = 14;
constexpr uint64_t kFatCount = 16;
constexpr uint64_t kRootEntries = 17;
constexpr uint64_t kTotalSectors16 = 19;
// Zero is required here for both NTFS and FAT32; FAT16 takes its FAT size from it.
constexpr uint64_t kSectorsPerFat16 = 22;
constexpr uint64_t kHiddenSectors = 28;
constexpr uint64_t kTotalSectors32 = 32;

// FAT32 extension.
constexpr uint64_t kSectorsPerFat32 = 36;
// A cluster number, not a byte offset.
constexpr uint64_t kRootCluster32 = 44;
constexpr uint64_t kFat32TypeText = 82;
// FAT16 extension.
constexpr uint64_t kFat16TypeText = 54;

// NTFS.
constexpr uint64_t kNtfsOemId = 3;
constexpr uint64_t kNtfsTotalSectors = 40;
constexpr uint64_t kNtfsMftCluster = 48;
constexpr uint64_t kNtfsMftMirrorCluster = 56;
// This and the index record field are read as signed bytes; see NtfsRecordSize.
constexpr uint64_t kNtfsClustersPerMftRecord = 64;
constexpr uint64_t kNtfsClustersPerIndexRecord = 68;

// exFAT.
constexpr uint64_t kExfatName = 3;
constexpr uint64_t kExfatZeroFrom = 11;
constexpr uint64_t kExfatZeroLength = 53;
constexpr uint64_t kExfatVolumeLength = 72;
constexpr uint64_t kExfatFatOffset = 80;
constexpr uint64_t kExfatFatLength = 84;
constexpr uint64_t kExfatClusterHeapOffset = 88;
constexpr uint64_t kExfatRootCluster = 96;
// This and the next field hold exponents of two, not sizes.
constexpr uint64_t kExfatBytesPerSectorShift = 108;
constexpr uint64_t kExfatSectorsPerClusterShift = 109;
constexpr uint64_t kExfatFatCount = 110;

bool HasSignature(Bytes b) { return read_u8(b, kSignature) == 0x55 && read_u8(b, kSignature + 1) == 0xAA; }

// Size of an NTFS MFT or index record from its signed byte: clusters when 0 or positive,
// 2^-value bytes when negative.
uint32_t NtfsRecordSize(int8_t value, uint32_t clusterSize) {
  // Examples with 4096-byte clusters: 1 gives 4096, and the byte F6, which is -10, gives 2^10 =
  // 1024. An exponent of 32 or more gives 0 through Pow2.
  if (value >= 0) return clusterSize * static_cast<uint32_t>(value);
  return detect::Pow2(static_cast<uint32_t>(-static_cast<int>(value)));
}

}  // namespace

// Looks at the parameter block only; the 55 AA signature is tested separately by RecogniseFat32.
// The two zero fields tell FAT32 from FAT16, which has a fixed root directory and a 16-bit FAT
// size.
bool CheckFat32BootSector(Bytes b) {
  if (read_u8(b, kFatCount) != 2) return false;
  if (read_le16(b, kBytesPerSector) != 512) return false;
  if (read_le16(b, kRootEntries) != 0 || read_le16(b, kSectorsPerFat16) != 0) return false;
  if (!BytesEqual(b, kFat32TypeText, "FAT32")) return false;
  // Reserved sectors and both FATs lie inside the volume (unsigned 32-bit arithmetic).
  const uint32_t used = read_le16(b, kReservedSectors) + 2u * read_le32(b, kSectorsPerFat32);
  return used < read_le32(b, kTotalSectors32);
}

bool CheckFat16BootSector(Bytes b) {
  return read_le16(b, kRootEntries) == 512 && read_le16(b, kBytesPerSector) == 512 &&
         BytesEqual(b, kFat16TypeText, "FAT16");
}

bool CheckExfatBootSector(Bytes b) {
  // b is indexed directly below, so the whole range, bytes 11 to 63, must be inside it first.
  if (!InBounds(b, kExfatZeroFrom, kExfatZeroLength)) return false;
  for (uint64_t i = 0; i < kExfatZeroLength; ++i) {
    // NTFS and FAT keep their parameter block in these bytes, and their checks need 512 at offset
    // 11, so no sector can pass both this test and theirs.
    if (b[kExfatZeroFrom + i] != 0) return false;
  }
  return BytesEqual(b, kExfatName, "EXFAT");
}

namespace detect {

bool RecogniseNtfs(Bytes b, const ProbeRegion& r, PartInfo& p) {
  // Every test comes before the first write to p, so a refusal leaves p as it was. The zero FAT
  // fields separate NTFS from FAT, and a hidden-sector count of 0 is refused too.
  if (!HasSignature(b) || read_le16(b, kBytesPerSector) != 512 || read_u8(b, kFatCount) != 0 ||
      read_le16(b, kRootEntries) != 0 || read_le16(b, kSectorsPerFat16) != 0 ||
      read_le32(b, kHiddenSectors) == 0 || !BytesEqual(b, kNtfsOemId, "NTFS")) {
    return false;
  }
  p.fsType = "NTFS";
  p.sectorSize = read_le16(b, kBytesPerSector);
  // Sector and cluster size must be set before the lines below, which scale disk counts by them.
  p.blockSize = p.sectorSize * read_u8(b, kSectorsPerCluster);
  // 64-bit counts from disk: a size or offset they cannot give on this device is 0.
  p.sizeBytes = ByteSize(read_le64(b, kNtfsTotalSectors), p.sectorSize);
  NtfsGeometry g = NtfsGeometryOf(p);
  // The MFT positions are cluster numbers relative to the volume; the stored values are absolute
  // device offsets, or 0 when they do not lie on the device.
  g.mftOffset = OffsetOrZero(r, read_le64(b, kNtfsMftCluster), p.blockSize);
  g.mftMirrorOffset = OffsetOrZero(r, read_le64(b, kNtfsMftMirrorCluster), p.blockSize);
  g.mftRecordBytes = NtfsRecordSize(static_cast<int8_t>(read_u8(b, kNtfsClustersPerMftRecord)), p.blockSize);
  g.indexRecordBytes = NtfsRecordSize(static_cast<int8_t>(read_u8(b, kNtfsClustersPerIndexRecord)), p.blockSize);
  StoreNtfsGeometry(p, g);
  p.label = ReadVolumeLabel(r.handle, "NTFS", r.start);
  return true;
}

bool RecogniseFat32(Bytes b, const ProbeRegion& r, PartInfo& p) {
  if (!HasSignature(b) || !CheckFat32BootSector(b)) return false;
  p.fsType = "FAT32";
  p.sectorSize = read_le16(b, kBytesPerSector);
  p.blockSize = p.sectorSize * read_u8(b, kSectorsPerCluster);
  // A 32-bit count times 512 stays below 2^41, so the plain 64-bit product cannot overflow.
  p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(b, kTotalSectors32)) * p.sectorSize);
  FatGeometry g;
  g.fatBytes = read_le32(b, kSectorsPerFat32) * p.sectorSize;
  g.firstFat = static_cast<int64_t>(r.start + static_cast<uint64_t>(read_le16(b, kReservedSectors)) * p.sectorSize);
  g.secondFat = g.firstFat + g.fatBytes;
  // For FAT32, root is the first cluster of the root directory; RecogniseFat16 stores a byte
  // length in the same field.
  g.root = read_le32(b, kRootCluster32);
  g.fatCount = read_u8(b, kFatCount);
  // Data clusters are numbered from 2, so the base sits two clusters before the data and cluster N
  // starts at clusterBase + N * blockSize. Example: start 0, 32 reserved sectors, two FATs of 1000
  // sectors and 4096-byte clusters give 16384 + 1024000 - 8192 = 1032192, which puts cluster 2 at
  // 1040384, right behind the FATs.
  g.clusterBase = g.firstFat + static_cast<int64_t>(g.fatCount) * g.fatBytes - 2 * static_cast<int64_t>(p.blockSize);
  StoreFatGeometry(p, g);
  p.label = ReadVolumeLabel(r.handle, "FAT32", r.start);
  return true;
}

bool RecogniseFat16(Bytes b, const ProbeRegion& r, PartInfo& p) {
  if (!HasSignature(b) || !CheckFat16BootSector(b)) return false;
  p.fsType = "FAT16";
  p.sectorSize = read_le16(b, kBytesPerSector);
  p.blockSize = p.sectorSize * read_u8(b, kSectorsPerCluster);
  uint64_t sectors = read_le32(b, kTotalSectors32);
  // The 32-bit count is preferred; when it is 0 the volume's size is in the 16-bit field.
  if (sectors == 0) sectors = read_le16(b, kTotalSectors16);
  p.sizeBytes = static_cast<int64_t>(sectors * p.sectorSize);
  FatGeometry g;
  g.fatBytes = static_cast<uint32_t>(read_le16(b, kSectorsPerFat16)) * p.sectorSize;
  g.firstFat = static_cast<int64_t>(r.start + static_cast<uint64_t>(read_le16(b, kReservedSectors)) * p.sectorSize);
  g.secondFat = g.firstFat + g.fatBytes;
  // Length of the root directory in bytes: 512 entries of 32 bytes make 16384.
  g.root = static_cast<uint32_t>(read_le16(b, kRootEntries)) * 32;
  g.fatCount = read_u8(b, kFatCount);
  // As for FAT32, but the fixed root directory lies between the last FAT and cluster 2, so its
  // length is added.
  g.clusterBase =
      g.firstFat + static_cast<int64_t>(g.fatCount) * g.fatBytes - 2 * static_cast<int64_t>(p.blockSize) + g.root;
  StoreFatGeometry(p, g);
  p.label = ReadVolumeLabel(r.handle, "FAT16", r.start);
  return true;
}

bool RecogniseExfat(Bytes b, const ProbeRegion& r, PartInfo& p) {
  if (!HasSignature(b) || !CheckExfatBootSector(b)) return false;
  p.fsType = "EXFAT";
  p.sectorSize = Pow2(read_u8(b, kExfatBytesPerSectorShift));
  // Example: shifts 9 and 3 give 512-byte sectors and clusters of 8 * 512 = 4096 bytes.
  p.blockSize = Pow2(read_u8(b, kExfatSectorsPerClusterShift)) * p.sectorSize;
  // Sector and cluster sizes up to 2 GiB make products of two disk fields that can leave
  // any device: such a size or offset is 0.
  p.sizeBytes = ByteSize(read_le64(b, kExfatVolumeLength), p.sectorSize);
  ExfatGeometry g;
  g.fatCount = read_u8(b, kExfatFatCount);
  g.fatBytes = read_le32(b, kExfatFatLength) * p.sectorSize;
  g.firstFat = OffsetOrZero(r, read_le32(b, kExfatFatOffset), p.sectorSize);
  // Placed one FAT length behind the first, whatever fatCount says.
  g.secondFat = OffsetOrZero(r, read_le32(b, kExfatFatOffset), p.sectorSize, g.fatBytes);
  g.rootCluster = read_le32(b, kExfatRootCluster);
  // The cluster heap itself must lie on the device.
  uint64_t heap = 0;
  // The check is on the heap, not on the base: two clusters before the heap may be ahead of the
  // volume or even negative, yet cluster 2 still lands on the heap. A result of 0 can mean that
  // the heap was refused.
  g.clusterBase = OffsetOnDevice(r, read_le32(b, kExfatClusterHeapOffset), p.sectorSize, 0, heap)
                      ? static_cast<int64_t>(heap) - 2 * static_cast<int64_t>(p.blockSize)
                      : 0;
  StoreExfatGeometry(p, g);
  p.label = ReadVolumeLabel(r.handle, "EXFAT", r.start);
  return true;
}

}  // namespace detect

}  // namespace delver
