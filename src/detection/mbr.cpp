// First-sector classification, the MBR and its chain of extended boot records.
#include <set>

#include "detection/detect_internal.h"

namespace delver {

namespace {

using detect::ReadZeroFilled;

// MBR and EBR layout (one sector).
constexpr uint64_t kMbrEntriesOffset = 446;
constexpr uint64_t kMbrEntrySize = 16;
constexpr int kMbrEntryCount = 4;
constexpr uint64_t kMbrSignatureOffset = 510;
constexpr uint64_t kEntryTypeOffset = 4;
constexpr uint64_t kEntryStartOffset = 8;
constexpr uint64_t kEntryCountOffset = 12;

// First-sector signatures of the labels that are not MBRs.
constexpr uint64_t kLvm2LabelOffset = 512;
constexpr uint64_t kSunMagicOffset = 508;
constexpr uint64_t kSunSanityOffset = 188;

constexpr uint32_t kHeadSectors = 4;

// The extended chain reads no EBR sector twice, so a chain that points back into itself
// ends; and it reads at most this many EBRs in all, which bounds a crafted chain of ever new
// sectors (a real one holds far fewer logical partitions).
constexpr size_t kMaxEbrs = 1024;

constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint8_t kTypeUnixWare = 0x63;

bool HasBootSignature(Bytes sector) {
  return read_u8(sector, kMbrSignatureOffset) == 0x55 && read_u8(sector, kMbrSignatureOffset + 1) == 0xAA;
}

// A sector with the 55 AA signature that starts a file system rather than a table. EB 48 90
// and EB 63 90 are the jumps of common boot-loader MBRs.
bool IsBootSector(Bytes s) {
  uint8_t b0 = read_u8(s, 0), b1 = read_u8(s, 1);
  if (b0 == 0xEB && read_u8(s, 2) == 0x90 && b1 != 0x48 && b1 != 0x63) return true;
  return b0 == 0xE9 && read_u8(s, 11) == 0x00 && read_u8(s, 12) == 0x02;
}

bool IsSunLabel(Bytes s) {
  static constexpr uint8_t kSanity[4] = {0x60, 0x0D, 0xDE, 0xEE};
  if (read_u8(s, kSunMagicOffset) != 0xDA || read_u8(s, kSunMagicOffset + 1) != 0xBE) return false;
  for (int i = 0; i < 4; ++i) {
    if (read_u8(s, kSunSanityOffset + i) != kSanity[i]) return false;
  }
  return true;
}

bool IsSkippedType(uint8_t type) {
  switch (type) {
    case 0x82: case 0x88: case 0x8E: case 0xA5: case 0xA6: case 0xA9: case 0xBF:
      return true;
    default:
      return false;
  }
}

struct MbrWalk {
  detect::DetectRun& run;
  std::set<uint64_t> visitedEbrs;

  void DispatchEntry(uint8_t type, uint64_t firstSector, uint64_t count) {
    if (type == kTypeGptProtective) {
      run.disk.partitionScheme = Gpt;
      detect::WalkGpt(run, firstSector);
    } else if (type == kTypeUnixWare) {
      detect::WalkUnixWareSlices(run, firstSector, count);
    } else if (!IsSkippedType(type)) {
      run.Probe(firstSector, count);
    }
  }

  // Walks the four entries of one table: the MBR (primary) or an EBR. entryBase is what the
  // starts of non-extended entries are relative to; extendedBase what an EBR's extended
  // entries are relative to (a primary extended entry starts the chain at its own start).
  void WalkEntries(Bytes table, uint64_t entryBase, bool primary, uint64_t extendedBase) {
    for (int i = 0; i < kMbrEntryCount; ++i) {
      uint64_t e = kMbrEntriesOffset + i * kMbrEntrySize;
      uint8_t type = read_u8(table, e + kEntryTypeOffset);
      uint32_t start = read_le32(table, e + kEntryStartOffset);
      uint32_t count = read_le32(table, e + kEntryCountOffset);
      if (type == 0 || count == 0) continue;
      if (type == kTypeExtendedChs || type == kTypeExtendedLba) {
        if (primary) {
          WalkChain(start, start);
        } else {
          WalkChain(extendedBase + start, extendedBase);
        }
      } else {
        DispatchEntry(type, entryBase + start, count);
      }
    }
  }

  void WalkChain(uint64_t ebrSector, uint64_t extendedBase) {
    if (visitedEbrs.size() >= kMaxEbrs || !visitedEbrs.insert(ebrSector).second) return;
    uint32_t got = 0;
    const uint32_t ss = run.disk.sectorSize;
    std::vector<uint8_t> sector = ReadZeroFilled(run.h, ebrSector * ss, ss, got);
    if (got == 0 || !HasBootSignature(sector)) return;
    WalkEntries(sector, ebrSector, false, extendedBase);
  }
};

constexpr uint32_t kSmallSector = 512;
constexpr uint32_t kLargeSector = 4096;

// A GPT written for 4096-byte sectors: a protective MBR, no header at sector 1 of
// 512 bytes, and one at sector 1 of 4096. The table's sector numbers count 4096-byte sectors.
bool GptHeaderOnlyAt4096(DiskHandle* h, Bytes head) {
  bool protective = false;
  for (int i = 0; i < kMbrEntryCount; ++i)
    if (read_u8(head, kMbrEntriesOffset + i * kMbrEntrySize + kEntryTypeOffset) == kTypeGptProtective) protective = true;
  if (!protective) return false;
  if (BytesEqual(head, kSmallSector, "EFI PART")) return false;
  uint32_t got = 0;
  std::vector<uint8_t> header = ReadZeroFilled(h, kLargeSector, 8, got);
  return got == 8 && BytesEqual(header, 0, "EFI PART");
}

}  // namespace

int DetectPartitions(DiskInfo& disk, DiskHandle* h) {
  disk.noPartitionTable = false;
  disk.regionsNotExamined = 0;
  // Without a sector size nothing on the device can be located.
  if (disk.sectorSize == 0 || disk.sectorSize > detect::kMaxSectorSize) return 0;
  uint32_t got = 0;
  std::vector<uint8_t> head = ReadZeroFilled(h, 0, kHeadSectors * disk.sectorSize, got);
  if (got == 0) return 0;
  if (!disk.sectorSizeFixed && disk.sectorSize == kSmallSector && GptHeaderOnlyAt4096(h, head)) {
    disk.sectorSize = kLargeSector;
    head = ReadZeroFilled(h, 0, kHeadSectors * disk.sectorSize, got);
    if (got == 0) return 0;
  }
  Bytes first(head);
  detect::DetectRun run{h, disk};

  // No table: the whole device is one volume, or nothing.
  auto probeWholeDevice = [&] {
    disk.noPartitionTable = true;
    run.Probe(0, disk.sizeBytes / disk.sectorSize);
  };

  if (HasBootSignature(first)) {
    if (IsBootSector(first)) {
      probeWholeDevice();
    } else {
      disk.partitionScheme = Mbr;
      MbrWalk walk{run, {}};
      walk.WalkEntries(first, 0, true, 0);
    }
    return 1;
  }
  if (BytesEqual(first, kLvm2LabelOffset, "LABELONE")) {
    disk.noPartitionTable = true;
    return 1;
  }
  if (BytesEqual(first, 0, "ER") && detect::WalkAppleMap(run, first)) return 1;
  if (IsSunLabel(first)) return 1;
  // An unreadable first sector hides no GPT: its header and backup say where the partitions are.
  if (detect::WalkGptBehindUnreadableMbr(run)) return 1;
  probeWholeDevice();
  return 1;
}

}  // namespace delver
