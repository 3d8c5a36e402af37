/*
 * Walks a device or one partition front to back, handing what it reads to a caller's search
 * function. ScanRangeOf picks the bytes; ReadScanRange cuts them into whole pieces and a
 * remainder. The pieces share one buffer, so bytes given to a search hold only until it returns.
 */
#include "scan/range_reader.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "report/output.h"

namespace delver {

namespace {
constexpr uint64_t kPiece = 2 * 1024 * 1024;
}  // namespace

ScanRange ScanRangeOf(const FsAnalysis& analysis) {
  ScanRange r;
  if (analysis.partition != nullptr) {
    // A negative start or size becomes 0, as the cast alone would turn -1 into a huge offset.
    r.start = static_cast<uint64_t>(std::max<int64_t>(analysis.partition->startOffset, 0));
    r.size = static_cast<uint64_t>(std::max<int64_t>(analysis.partition->sizeBytes, 0));
  } else if (analysis.disk != nullptr) {
    r.size = analysis.disk->sizeBytes;
  }
  return r;
}

bool ReadScanRange(FsAnalysis& analysis, DiskHandle& h, uint64_t slack, const PieceSearch& search,
                   ScanReport report) {
  ScanRange range = ScanRangeOf(analysis);
  // A 5 MiB range gives 2 whole pieces and a 1 MiB remainder, read at start + 4 MiB.
  uint64_t pieces = range.size / kPiece, rest = range.size % kPiece;
  std::vector<uint8_t> buffer(kPiece + slack);
  ProgressSink* progress = analysis.progressWindow;
  // Scan-map reports: one cell per 100 pieces, each naming where the previous block began.
  uint64_t reported = range.start;
  if (report == ScanReport::kScanMap) {
    if (progress) progress->ScanProgress(pieces / 100, 1);
  } else {
    analysis.SendProgressRange(static_cast<uint32_t>(std::min<uint64_t>(pieces, UINT32_MAX)));
  }
  auto searchAt = [&](uint64_t at, uint64_t want, uint64_t length) {
    uint32_t got = ReadDisk(&h, buffer.data(), static_cast<uint32_t>(want), at);
    if (got == 0) {
      PostResourceArgValueLine(analysis.outputWindow, "error", analysis.disk->displayName, kError,
                               static_cast<int64_t>(at));
      return false;
    }
    // The cap at length keeps slack bytes from being searched twice: they open the next piece.
    search(Bytes(buffer.data(), got), std::min<uint64_t>(length, got), at);
    return true;
  };
  for (uint64_t i = 0; i < pieces; ++i) {
    if (analysis.Cancelled()) return false;
    uint64_t at = range.start + i * kPiece;
    if (report == ScanReport::kScanMap) {
      if (i % 100 == 0) {
        // Pieces 0 and 100 both report range.start; piece 200 reports range.start + 200 MiB.
        if (progress) progress->ScanProgress(reported, 0);
        reported = at;
      }
    } else {
      analysis.SendProgressStep(static_cast<uint32_t>(std::min<uint64_t>(i, UINT32_MAX)));
    }
    // The result is ignored so that one unreadable piece does not end the scan.
    searchAt(at, kPiece + slack, kPiece);
    if (analysis.Cancelled()) return false;
  }
  if (rest > 0 && searchAt(range.start + pieces * kPiece, rest, rest) && report == ScanReport::kScanMap &&
      progress)
    progress->ScanProgress(reported, 0);
  return !analysis.Cancelled();
}

Status DeviceNotOpened(FsAnalysis& analysis, const DiskInfo& disk) {
  PostResourceArgLine(analysis.outputWindow, "error", disk.displayName, kError);
  return {StatusCode::kCannotOpen, PrintableName(disk.displayName) + ": cannot be opened for reading"};
}

}  // namespace delver
