// GUID partition table, found through a protective MBR entry of type EE.
#include "detection/detect_internal.h"
#include "storage/reader.h"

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

namespace {

bool Unreadable(const DetectRun& run, uint64_t offset, uint64_t length) {
  return KnownUnreadable(run.disk.devicePath, offset, length);
}

// The backup header in the last sector of the device, when it reads as one.
bool BackupHeader(DetectRun& run, std::vector<uint8_t>& header, uint64_t& sector) {
  const uint32_t ss = run.disk.sectorSize;
  if (run.disk.sizeBytes < 3ull * ss) return false;
  sector = run.disk.sizeBytes / ss - 1;
  uint32_t got = 0;
  header = ReadZeroFilled(run.h, sector * ss, ss, got);
  return got == ss && BytesEqual(header, 0, "EFI PART") && !Unreadable(run, sector * ss, ss);
}

}  // namespace

bool WalkGptBehindUnreadableMbr(DetectRun& run) {
  const uint32_t ss = run.disk.sectorSize;
  if (!Unreadable(run, 0, ss)) return false;
  uint32_t got = 0;
  std::vector<uint8_t> header = ReadZeroFilled(run.h, ss, ss, got);
  uint64_t backupSector = 0;
  std::vector<uint8_t> backup;
  const bool primary = got == ss && BytesEqual(header, 0, "EFI PART");
  if (!primary && !BackupHeader(run, backup, backupSector)) return false;
  const size_t before = run.disk.partitions.size();
  const uint32_t scheme = run.disk.partitionScheme;
  run.disk.partitionScheme = Gpt;
  WalkGpt(run, 1);
  if (run.disk.partitions.size() > before) return true;
  run.disk.partitionScheme = scheme;  // nothing there: the device is probed as one volume
  return false;
}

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
  // An unreadable header, or table, is taken from the backup at the end of the device.
  std::vector<uint8_t> backup;
  uint64_t backupSector = 0;
  const bool needBackup = KnownUnreadable(disk.devicePath, 0, UINT64_MAX);  // anything unreadable at all
  const bool haveBackup = needBackup && BackupHeader(run, backup, backupSector) && backupSector != headerSector;
  if (Unreadable(run, headerSector * ss, ss)) {
    if (!haveBackup) return;
    header = backup;
  }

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
  // Entries in unreadable sectors come from the backup table when it has the same shape.
  std::vector<uint8_t> backupTable;
  if (haveBackup && Unreadable(run, tableOffset, tableBytes) && read_le32(backup, kHeaderEntryCount) == count &&
      read_le32(backup, kHeaderEntrySize) == entrySize) {
    const uint64_t backupArray = read_le64(backup, kHeaderEntryArraySector);
    if (backupArray <= UINT64_MAX / ss && backupArray * ss + tableBytes <= disk.sizeBytes)
      backupTable = ReadZeroFilled(h, backupArray * ss, static_cast<uint32_t>(tableBytes), got);
    if (got != tableBytes) backupTable.clear();
  }
  for (uint32_t i = 0; i < count && !backupTable.empty(); ++i) {
    const uint64_t e = static_cast<uint64_t>(i) * entrySize;
    if (Unreadable(run, tableOffset + e, entrySize))
      std::copy(backupTable.begin() + static_cast<std::ptrdiff_t>(e),
                backupTable.begin() + static_cast<std::ptrdiff_t>(e + entrySize), table.begin() + static_cast<std::ptrdiff_t>(e));
  }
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
