// Shared pieces of the detection code: zero-filled reads, the per-file-system recognisers
// that ProbeVolume runs in order, and the walkers of the partition schemes.
#pragma once

#include <cstdint>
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

// What a recogniser knows about the region it looks at.
struct ProbeRegion {
  DiskHandle* handle = nullptr;  // for the label reads of the boot-sector file systems
  uint64_t start = 0;            // absolute byte offset of the region
  uint32_t deviceSectorSize = 0;
};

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
// VxFS fields of a superblock at W, for a volume starting at start.
void FillVxfs(Bytes w, uint64_t start, PartInfo& p);

// The partition-scheme walkers of DetectPartitions. head holds the first four sectors.
void WalkGpt(DiskHandle* h, DiskInfo& disk, uint64_t headerSector, int& counter);
bool WalkAppleMap(DiskHandle* h, DiskInfo& disk, Bytes head);
void WalkUnixWareSlices(DiskHandle* h, DiskInfo& disk, uint64_t firstSector, uint64_t sectorCount,
                        int& counter);

}  // namespace delver::detect
