// The quick scan: lost Ext2/3/4, ReiserFS and XFS file systems found by their superblocks
// anywhere on a device (or in one partition), each confirmed by a second structure and added
// to the device as a partition (origin 8) that analyses like one from the partition table.
#pragma once

#include <set>
#include <string>
#include <tuple>

#include <cstdint>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "storage/reader.h"

namespace delver {

// Scans the analysis' partition (the whole device without one) in 2 MiB pieces, with
// progress and the cancel flag, adding what it confirms to the device's partitions.
void QuickScan(FsAnalysis& analysis);

// What one quick scan has found so far. Each find is looked up once among the device's
// partitions (a flood of superblocks must not make the scan quadratic), and at most
// kMaxQuickScanFinds are added, with one warning line for the rest.
constexpr uint64_t kMaxQuickScanFinds = 4096;
struct QuickScanFinds {
  explicit QuickScanFinds(const DiskInfo& disk);
  int counter = 0;       // numbers the partitions added ("Partition%d"); grows with each
  uint64_t added = 0;
  uint64_t dropped = 0;  // confirmed finds past the bound
  std::set<std::tuple<int64_t, int64_t, uint32_t, std::string>> known;  // start, size, first per-family field, type
};

// Runs the superblock tests at every device sector of the first length bytes of buffer
// (which begins at device byte offset; it may hold bytes beyond length for the structures
// that follow a superblock). h is open on the device for the confirming reads.
void FindFileSystems(FsAnalysis& analysis, DiskHandle& h, Bytes buffer, uint64_t length, uint64_t offset,
                     QuickScanFinds& finds);

}  // namespace delver
