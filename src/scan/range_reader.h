// The sequential read every scan of a device or partition makes: 2 MiB pieces into one
// buffer, with progress, the cancel flag and an error line for a piece that cannot be read.
#pragma once

#include <cstdint>
#include <functional>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "report/status.h"
#include "storage/reader.h"

namespace delver {

// The byte range a scan covers: the analysis' partition, or the whole device without one.
struct ScanRange {
  uint64_t start = 0;
  uint64_t size = 0;
};
ScanRange ScanRangeOf(const FsAnalysis& analysis);

// Receives one piece: the bytes the read placed (a whole piece may hold slack bytes beyond
// the length to search), the length to search, and the piece's device offset.
using PieceSearch = std::function<void(Bytes bytes, uint64_t length, uint64_t offset)>;

// Reads the scan range through h in 2 MiB pieces, each whole piece with slack bytes more
// for the tests near its end, the remainder without. Sends ProgressRange with the number of
// whole pieces and ProgressStep before each; a piece that cannot be read gives the error
// line with its offset and the scan goes on. Only what a read placed is searched, never what
// an earlier piece left behind a short read. Returns false when the cancel flag stopped it
// (tested before each whole piece and after each search).
// kPieces reports ProgressRange/ProgressStep per piece; kScanMap reports ScanProgress as the
// partition scan's map draws it (cells of 100 pieces, and one after the remainder).
enum class ScanReport { kPieces, kScanMap };
bool ReadScanRange(FsAnalysis& analysis, DiskHandle& h, uint64_t slack, const PieceSearch& search,
                   ScanReport report = ScanReport::kPieces);

// Posts the error line of a device that cannot be opened and gives its kCannotOpen status:
// what every scan entry point answers then.
Status DeviceNotOpened(FsAnalysis& analysis, const DiskInfo& disk);

}  // namespace delver
