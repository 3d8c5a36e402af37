// ProbeVolume: one read of the region's first sectors, then the recognisers in order.
#include "detection/detect_internal.h"

namespace delver {

namespace detect {

std::vector<uint8_t> ReadZeroFilled(DiskHandle* h, uint64_t offset, uint32_t length, uint32_t& got) {
  std::vector<uint8_t> buf(length, 0);
  got = length == 0 ? 0 : ReadDisk(h, buf.data(), length, offset);
  return buf;
}

std::string AnsiText(Bytes buf, uint64_t off, uint64_t maxLen) {
  return DecodeDiskText(CString(buf, off, maxLen), false);
}

int64_t ByteSize(uint64_t count, uint64_t unit) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, unit, &bytes) || bytes > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(bytes);
}

bool OffsetOnDevice(const ProbeRegion& r, uint64_t count, uint64_t unit, uint64_t extra, uint64_t& offset) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(count, unit, &product) || __builtin_add_overflow(r.start, product, &offset) ||
      __builtin_add_overflow(offset, extra, &offset)) {
    return false;
  }
  const uint64_t limit = r.deviceBytes > 0 ? r.deviceBytes : static_cast<uint64_t>(INT64_MAX);
  return offset <= limit && offset <= static_cast<uint64_t>(INT64_MAX);
}

int64_t OffsetOrZero(const ProbeRegion& r, uint64_t count, uint64_t unit, uint64_t extra) {
  uint64_t offset = 0;
  return OffsetOnDevice(r, count, unit, extra, offset) ? static_cast<int64_t>(offset) : 0;
}

bool DetectRun::TakeRegion() {
  if (regions >= kMaxDetectedRegions) {
    if (disk.regionsNotExamined < UINT32_MAX) ++disk.regionsNotExamined;
    return false;
  }
  ++regions;
  return true;
}

void DetectRun::Probe(uint64_t firstSector, uint64_t sectorCount) {
  if (TakeRegion()) ProbeVolume(h, disk, firstSector, sectorCount, counter);
}

}  // namespace detect

namespace {

// The probe buffer: 2050 sectors of 512 bytes reach every structure looked for, the farthest
// being the VMFS header at 1 MiB. Those structures sit at fixed byte offsets, so a device with
// larger sectors (an Apple map's blocks of up to 32 KiB) needs no more: reading 2050 of its
// sectors would read up to 64 MiB for each region and never look at the rest.
constexpr uint32_t kProbeBytes = 2050 * 512;

using Recogniser = bool (*)(Bytes, const detect::ProbeRegion&, PartInfo&);

// The order matters: the boot-sector file systems first, then the structures further in.
constexpr Recogniser kRecognisers[] = {
    detect::RecogniseNtfs,   detect::RecogniseFat32, detect::RecogniseFat16, detect::RecogniseExfat,
    detect::RecogniseVmfs,   detect::RecogniseHfs,   detect::RecogniseReiser, detect::RecogniseExt,
    detect::RecogniseXfs,    detect::RecogniseVxfs,  detect::RecogniseJfs,
};

}  // namespace

bool RecogniseAt(DiskHandle* h, const DiskInfo& disk, uint64_t start, PartInfo& p, bool allTypes, bool* readable) {
  const uint32_t ss = disk.sectorSize;
  if (readable) *readable = false;
  if (ss == 0 || ss > detect::kMaxSectorSize) return false;
  // A region near the end of a device reads short; the zero-filled rest is probed as it is.
  // Past the device end every byte would be zero, and every field reader gives 0 past the end
  // of its buffer: a small device gets a buffer of its own size, not a zeroed 1 MiB per probe.
  uint32_t length = kProbeBytes;
  if (disk.sizeBytes > start && disk.sizeBytes - start < length)
    length = static_cast<uint32_t>((disk.sizeBytes - start + ss - 1) / ss * ss);
  uint32_t got = 0;
  std::vector<uint8_t> probe = detect::ReadZeroFilled(h, start, length, got);
  if (got == 0) return false;
  if (readable) *readable = true;
  const detect::ProbeRegion region{h, start, ss, disk.sizeBytes};
  // VxFS and JFS are the last two recognisers.
  size_t count = std::size(kRecognisers) - (allTypes ? 0 : 2);
  PartInfo tried = p;
  for (size_t i = 0; i < count; ++i) {
    if (kRecognisers[i](probe, region, tried)) {
      p = std::move(tried);
      return true;
    }
    tried = p;  // a recogniser that declines may have filled some fields
  }
  return false;
}

int ProbeVolume(DiskHandle* h, DiskInfo& disk, uint64_t firstSector, uint64_t sectorCount, int& counter) {
  const uint32_t ss = disk.sectorSize;
  if (ss == 0 || ss > detect::kMaxSectorSize) return 0;
  if (firstSector > UINT64_MAX / ss) return 0;  // beyond any device
  const uint64_t start = firstSector * ss;

  PartInfo p;
  p.deviceName = disk.devicePath;
  p.name = "Partition" + std::to_string(counter);
  p.startOffset = static_cast<int64_t>(start);
  p.sizeBytes = detect::ByteSize(sectorCount, ss);
  p.sectorSize = ss;
  p.origin = kOriginTable;

  bool readable = false;
  bool recognised = RecogniseAt(h, disk, start, p, true, &readable);
  if (!readable) return 0;
  if (!recognised) {
    p.fsType = "Unknown";
    if (p.sizeBytes <= 0) return 1;
  }
  disk.partitions.push_back(std::move(p));
  ++counter;
  return 1;
}

}  // namespace delver
