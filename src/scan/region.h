// Regions (byte ranges of a device named by hand, probed and added like partitions) and the
// image copy (a byte range of a device, partition or file copied into a new file).
#pragma once

#include <cstdint>
#include <string>

#include "analysis/fs_analysis.h"
#include "report/status.h"
#include "storage/reader.h"

namespace delver {

// Whether [start, start + size) is a range a region may take: not empty, and ending before
// the device's end (a range that ends exactly there is refused, as the dialog does).
bool RegionRangeValid(const DiskInfo& disk, uint64_t start, uint64_t size);

// Probes the bytes at start (any byte offset) and appends a region "Region%d On %s" to the
// device's partitions: label "Region", the file system the probe recognises (its size
// replacing the chosen one) or "Unknown" with the chosen size. kCannotOpen (after an error
// line) when the device cannot be opened.
Status CreateRegion(FsAnalysis& analysis, uint64_t start, uint64_t size);

// Copies length bytes of the device at offset into a new file at destination, in large
// sequential pieces, with progress and the cancel flag. An unreadable piece is written as
// zeros and reported with its offset. Refuses (nothing written) an empty range or one past
// the device's end (kInvalidArgument) and a destination the output check refuses (its code:
// an existing file unless replace, a device, the storage being read); a failed write (a full
// disk) ends the copy with an error line and kWriteFailed, an interruption with kCancelled.
// The copy gets its name only when complete. Ok when every byte was written.
Status CopyImage(FsAnalysis& analysis, uint64_t offset, uint64_t length, const std::string& destination,
                 bool replace = false);

}  // namespace delver
