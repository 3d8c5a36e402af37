// Free-space extraction: the blocks an Ext2/3/4, ReiserFS or XFS partition marks as free
// (where deleted data survives), copied into one file for other tools or a signature scan.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/fs_analysis.h"
#include "report/status.h"

namespace delver {

// Output layouts: compact (each block or run follows the previous one) or positioned (each at
// its byte offset in the partition, so the file mirrors the partition).
constexpr uint8_t kFreeSpaceCompact = 0;
constexpr uint8_t kFreeSpacePositioned = 1;

// Copies the free blocks of analysis.partition into a new file at path (an existing one only
// with replace; never the storage being read). Ext and ReiserFS blocks in use are written as
// zeros (so that the bitmap's layout is kept); XFS writes its free extents only. The file
// gets its name only when complete. Ok when the file was written to its end; kCancelled after
// an interruption, kUnsupported for another file system (no line), otherwise the failure's
// code after its error line (a full disk stops it: kWriteFailed).
Status ExtractFreeSpace(FsAnalysis& analysis, const std::string& path, uint8_t option, bool replace = false);

}  // namespace delver
