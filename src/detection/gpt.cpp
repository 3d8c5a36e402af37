// GUID partition table, found through a protective MBR entry of type EE.
#include "detection/detect_internal.h"

namespace delver::detect {

namespace {

// Header fields.
constexpr uint64_t kHeaderEntryArraySector = 72;
constexpr uint64_t kHeaderEntryCount = 80;
constexpr uint64_t kHeaderEntrySize = 84;

// Entry fields.
constexpr uint64_t kEntryFirstSector = 32;
constexpr uint64_t kEntryLastSector = 40;

constexpr uint32_t kMaxEntries = 128;
// An entry must at least hold the fields read from it (type and partition GUIDs, first and
// last sector).
constexpr uint32_t kMinEntrySize = 48;
// The entry size comes from disk; with at most 128 entries this keeps the table read small
// even on a device whose size is not known yet.
constexpr uint64_t kMaxTableBytes = 1u << 20;

}  // namespace

void WalkGpt(DetectRun& run, uint64_t headerSector) {
  // Protective entries in every EBR of a chain can all name one header; walking it again
  // would only list its partitions again.
  if (!run.walkedGptHeaders.insert(headerSector).second) return;
  DiskHandle* h = run.h;
  const DiskInfo& disk = run.disk;
  const uint32_t ss = disk.sectorSize;
  if (headerSector > UINT64_MAX / ss) return;
  uint32_t got = 0;
  std::vector<uint8_t> header = ReadZeroFilled(h, headerSector * ss, ss, got);
  if (got == 0) return;

  const uint64_t arraySector = read_le64(header, kHeaderEntryArraySector);
  const uint32_t count = read_le32(header, kHeaderEntryCount);
  const uint32_t entrySize = read_le32(header, kHeaderEntrySize);
  if (count > kMaxEntries || count == 0) return;
  if (entrySize < kMinEntrySize) return;
  const uint64_t tableBytes = static_cast<uint64_t>(entrySize) * count;
  if (tableBytes > kMaxTableBytes) return;
  if (arraySector > UINT64_MAX / ss) return;
  const uint64_t tableOffset = arraySector * ss;
  if (disk.sizeBytes > 0 && (tableOffset > disk.sizeBytes || tableBytes > disk.sizeBytes - tableOffset)) return;

  std::vector<uint8_t> table = ReadZeroFilled(h, tableOffset, static_cast<uint32_t>(tableBytes), got);
  if (got == 0) return;
  Bytes entries(table);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = static_cast<uint64_t>(i) * entrySize;
    const uint64_t first = read_le64(entries, e + kEntryFirstSector);
    const uint64_t last = read_le64(entries, e + kEntryLastSector);
    const int64_t span = static_cast<int64_t>(last - first);
    if (span > 0) run.Probe(first, last - first + 1);
  }
}

}  // namespace delver::detect
