// Shared pieces of the detection code: zero-filled reads, the per-file-system recognisers
// that ProbeVolume runs in order, and the walkers of the partition schemes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "detection/detect.h"

namespace delver::detect {

// Largest device sector size detection works with (real ones are 512 to 4096 bytes; the
// Apple map's block size, at most 32768, becomes one). It bounds every read sized in sectors.
constexpr uint32_t kMaxSectorSize = 65536;

// Reads length bytes at offset into a buffer that starts all zero, so that whatever a short
// read at the end of a device leaves unread is zero, never stale. got receives the count
// read; a read of 0 bytes is a failed read.
std::vector<uint8_t> ReadZeroFilled(DiskHandle* h, uint64_t offset, uint32_t length, uint32_t& got);

// 2^exponent as an unsigned 32-bit value; 0 when it does not fit (the exponent comes from
// disk and may be anything).
inline uint32_t Pow2(uint32_t exponent) { return exponent < 32 ? (1u << exponent) : 0u; }

// Text of an on-disk field in the locale's character set, up to its first NUL.
std::string AnsiText(Bytes buf, uint64_t off, uint64_t maxLen);

// count × unit bytes as a size; 0 when the product does not fit a signed 64-bit size. Both
// factors come from disk, so their product may be anything.
int64_t ByteSize(uint64_t count, uint64_t unit);

// What a recogniser knows about the region it looks at.
struct ProbeRegion {
  DiskHandle* handle = nullptr;  // for the label reads of the boot-sector file systems
  uint64_t start = 0;            // absolute byte offset of the region
  uint32_t deviceSectorSize = 0;
  uint64_t deviceBytes = 0;      // size of the device; 0 when not known yet
};

// Sets offset to start + count × unit + extra and returns true when that byte offset lies on
// the device (at most its size, or at most INT64_MAX while the size is not known); false when
// the sum overflows or lies beyond. The terms are fields from disk.
bool OffsetOnDevice(const ProbeRegion& r, uint64_t count, uint64_t unit, uint64_t extra, uint64_t& offset);
// The same offset, or 0 when it does not lie on the device.
int64_t OffsetOrZero(const ProbeRegion& r, uint64_t count, uint64_t unit, uint64_t extra = 0);

// Each recogniser looks at the probe buffer (from the region's first byte on) and, when its
// file system is there, sets fsType and the fields of its row in p and returns true.
bool RecogniseNtfs(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseFat32(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseFat16(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseExfat(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseVmfs(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseHfs(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseReiser(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseExt(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseXfs(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseVxfs(Bytes probe, const ProbeRegion& r, PartInfo& p);
bool RecogniseJfs(Bytes probe, const ProbeRegion& r, PartInfo& p);

// Offset of the VxFS superblock from the start of its volume.
constexpr uint64_t kVxfsSuperblockOffset = 1024;
// VxFS fields of a superblock at W, for a volume starting at r.start.
void FillVxfs(Bytes w, const ProbeRegion& r, PartInfo& p);

// What the walkers of one DetectPartitions run share: the device, the partition counter, and
// the bounds that keep a crafted table from making the run walk or probe without end.
struct DetectRun {
  DetectRun(DiskHandle* handle, DiskInfo& device) : h(handle), disk(device) {}

  DiskHandle* h;
  DiskInfo& disk;
  int counter = 0;
  uint32_t regions = 0;                // regions examined so far
  std::set<uint64_t> walkedGptHeaders;  // each GPT header sector is walked once

  // Takes one region for examination: false (and the region counted as not examined) once
  // kMaxDetectedRegions have been taken.
  bool TakeRegion();
  // ProbeVolume on a region, when one can still be taken.
  void Probe(uint64_t firstSector, uint64_t sectorCount);
};

// The partition-scheme walkers of DetectPartitions. head holds the first four sectors.
void WalkGpt(DetectRun& run, uint64_t headerSector);
// With the MBR sector unreadable: walks a GPT whose header (or backup header) can be read;
// false when there is none.
bool WalkGptBehindUnreadableMbr(DetectRun& run);
bool WalkAppleMap(DetectRun& run, Bytes head);
void WalkUnixWareSlices(DetectRun& run, uint64_t firstSector, uint64_t sectorCount);

}  // namespace delver::detect
