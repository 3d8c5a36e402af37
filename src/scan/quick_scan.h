// The quick scan: lost Ext2/3/4, ReiserFS and XFS file systems found by their superblocks
// anywhere on a device (or in one partition), each confirmed by a second structure and added
// to the device as a partition (origin 8) that analyses like one from the partition table.
#pragma once

#include <cstdint>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "storage/reader.h"

namespace delver {

// Scans the analysis' partition (the whole device without one) in 2 MiB pieces, with
// progress and the cancel flag, adding what it confirms to the device's partitions.
void QuickScan(FsAnalysis& analysis);

// Runs the superblock tests at every device sector of the first length bytes of buffer
// (which begins at device byte offset; it may hold bytes beyond length for the structures
// that follow a superblock). h is open on the device for the confirming reads; counter
// numbers the partitions added ("Partition%d") and grows with each.
void FindFileSystems(FsAnalysis& analysis, DiskHandle& h, Bytes buffer, uint64_t length, uint64_t offset, int& counter);

}  // namespace delver
