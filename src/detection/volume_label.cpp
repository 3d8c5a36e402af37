// Volume labels of the boot-sector file systems: a FAT root-directory entry, the NTFS
// $Volume record, the exFAT label entry.
#include "detection/detect_internal.h"

namespace delver {

namespace {

using detect::ReadZeroFilled;

// Boot sector fields.
constexpr uint64_t kBytesPerSector = 11;
constexpr uint64_t kSectorsPerCluster = 13;
constexpr uint64_t kReservedSectors = 14;
constexpr uint64_t kFatCount = 16;
constexpr uint64_t kRootEntries = 17;
constexpr uint64_t kSectorsPerFat16 = 22;
constexpr uint64_t kSectorsPerFat32 = 36;
constexpr uint64_t kRootCluster32 = 44;
constexpr uint64_t kNtfsMftCluster = 48;
constexpr uint64_t kExfatClusterHeapOffset = 88;
constexpr uint64_t kExfatRootCluster = 96;
constexpr uint64_t kExfatBytesPerSectorShift = 108;
constexpr uint64_t kExfatSectorsPerClusterShift = 109;

// FAT directory entries.
constexpr uint64_t kDirEntrySize = 32;
constexpr uint64_t kDirAttribute = 11;
constexpr uint64_t kDirNameLength = 11;
constexpr int kFat32LabelEntries = 16;
constexpr int kFat16LabelEntries = 32;

// NTFS record and attributes.
constexpr uint64_t kNtfsRecordBytes = 1024;
constexpr uint64_t kNtfsVolumeRecord = 3;  // $Volume; the read lands on it for 1 KiB records
constexpr uint64_t kNtfsFirstAttribute = 20;
constexpr uint64_t kAttrLength = 4;
constexpr uint64_t kAttrValueOffset = 10;  // as the label is read: the 16-bit word at offset 10
constexpr uint64_t kAttrValueLength = 16;
constexpr uint32_t kAttrEnd = 0xFFFFFFFFu;
constexpr uint32_t kAttrVolumeName = 0x60;

// exFAT directory entries.
constexpr uint8_t kExfatLabelEntry = 0x83;
constexpr uint64_t kExfatLabelChars = 11;
// exFAT sectors are 512 to 4096 bytes; other shifts cannot be a real volume.
constexpr uint32_t kExfatMinSectorShift = 9;
constexpr uint32_t kExfatMaxSectorShift = 12;

constexpr uint32_t kBootSectorRead = 1024;

bool AllZero(Bytes b) {
  for (uint8_t c : b) {
    if (c != 0) return false;
  }
  return true;
}

// The first volume-label entry (attribute 08, or 28 with the archive bit) among at most
// maxEntries directory entries; stops at an entry whose first 16 bytes are zero.
std::string FatLabelEntry(Bytes dir, int maxEntries) {
  for (int i = 0; i < maxEntries; ++i) {
    Bytes entry = SubBytes(dir, i * kDirEntrySize, kDirEntrySize);
    if (entry.size() < kDirEntrySize || AllZero(entry.first(16))) break;
    const uint8_t attr = entry[kDirAttribute];
    if (attr == 0x08 || attr == 0x28) return detect::AnsiText(entry, 0, kDirNameLength);
  }
  return {};
}

std::string Fat32Label(DiskHandle* h, Bytes b, uint64_t start) {
  const uint32_t rootCluster = read_le32(b, kRootCluster32);
  if (rootCluster < 2) return {};
  const uint64_t sector = read_le16(b, kReservedSectors) +
                          static_cast<uint64_t>(read_u8(b, kFatCount)) * read_le32(b, kSectorsPerFat32) +
                          static_cast<uint64_t>(rootCluster - 2) * read_u8(b, kSectorsPerCluster);
  uint32_t got = 0;
  std::vector<uint8_t> dir = ReadZeroFilled(h, start + sector * read_le16(b, kBytesPerSector), 512, got);
  if (got == 0) return {};
  return FatLabelEntry(dir, kFat32LabelEntries);
}

std::string Fat16Label(DiskHandle* h, Bytes b, uint64_t start) {
  const uint32_t rootBytes = read_le16(b, kRootEntries) * 32u;
  if (rootBytes == 0) return {};
  const uint64_t sector = static_cast<uint64_t>(read_u8(b, kFatCount)) * read_le16(b, kSectorsPerFat16) +
                          read_le16(b, kReservedSectors);
  uint32_t got = 0;
  std::vector<uint8_t> dir = ReadZeroFilled(h, start + sector * read_le16(b, kBytesPerSector), rootBytes, got);
  if (got == 0) return {};
  return FatLabelEntry(dir, kFat16LabelEntries);
}

std::string NtfsLabel(DiskHandle* h, Bytes b, uint64_t start) {
  const uint32_t bps = read_le16(b, kBytesPerSector);
  if (bps * 2 < kNtfsRecordBytes) return {};
  const uint64_t offset = start + static_cast<uint64_t>(read_u8(b, kSectorsPerCluster)) * read_le64(b, kNtfsMftCluster) * bps +
                          2 * kNtfsVolumeRecord * bps;
  uint32_t got = 0;
  std::vector<uint8_t> record = ReadZeroFilled(h, offset, 2 * bps, got);
  if (got == 0 || !CheckNtfsFileRecord(record.data(), record.size())) return {};

  // The attribute walk stays inside the fixed-up 1 KiB record and ends at a zero length,
  // which would otherwise repeat the same attribute for ever.
  Bytes rec = Bytes(record).first(kNtfsRecordBytes);
  uint64_t at = read_le16(rec, kNtfsFirstAttribute);
  while (at + 8 <= rec.size()) {
    const uint32_t type = read_le32(rec, at);
    if (type == kAttrEnd) break;
    const uint32_t length = read_le32(rec, at + kAttrLength);
    if (type == kAttrVolumeName) {
      const uint32_t valueLength = read_le32(rec, at + kAttrValueLength);
      if (valueLength != 0) {
        return Utf16LeToUtf8(SubBytes(rec, at + read_le16(rec, at + kAttrValueOffset), valueLength));
      }
    }
    if (length == 0) break;
    at += length;
  }
  return {};
}

std::string ExfatLabel(DiskHandle* h, Bytes b, uint64_t start) {
  const uint32_t sectorShift = read_u8(b, kExfatBytesPerSectorShift);
  if (sectorShift < kExfatMinSectorShift || sectorShift > kExfatMaxSectorShift) return {};
  const uint32_t sectorSize = 1u << sectorShift;
  const uint64_t sectorsPerCluster = detect::Pow2(read_u8(b, kExfatSectorsPerClusterShift));
  const uint64_t rootCluster = read_le32(b, kExfatRootCluster);
  if (rootCluster < 2 || sectorsPerCluster == 0) return {};
  const uint64_t sector = sectorsPerCluster * (rootCluster - 2) + read_le32(b, kExfatClusterHeapOffset);
  uint32_t got = 0;
  std::vector<uint8_t> dir = ReadZeroFilled(h, start + sector * sectorSize, 2 * sectorSize, got);
  if (got == 0) return {};
  Bytes entries(dir);
  for (uint64_t e = 0; e + kDirEntrySize <= entries.size(); e += kDirEntrySize) {
    if (entries[e] != kExfatLabelEntry) continue;
    uint64_t chars = entries[e + 1];
    if (chars > kExfatLabelChars) chars = kExfatLabelChars;
    return Utf16LeToUtf8(SubBytes(entries, e + 2, chars * 2));
  }
  return {};
}

}  // namespace

std::string ReadVolumeLabel(DiskHandle* h, const std::string& fsType, uint64_t start) {
  uint32_t got = 0;
  std::vector<uint8_t> boot = ReadZeroFilled(h, start, kBootSectorRead, got);
  if (got == 0) return {};
  Bytes b(boot);
  if (fsType == "FAT32") return Fat32Label(h, b, start);
  if (fsType == "NTFS") return NtfsLabel(h, b, start);
  if (fsType == "FAT16") return Fat16Label(h, b, start);
  if (fsType == "EXFAT") return ExfatLabel(h, b, start);
  return {};
}

}  // namespace delver
