// The partition scan and the file type scan as the device tree's commands run them: the
// start line, the scan, the found partitions published, the end lines. The window runs them
// on its worker, the terminal on its own thread; both show the same lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "report/output.h"
#include "report/prompt.h"
#include "scan/file_signatures.h"
#include "scan/partition_scan.h"
#include "storage/records.h"

namespace delver {

// Receives the change that puts a scan's result into the device (its partitions and scan
// sets), to run it where the device may be changed (the window's thread), and shows the
// device tree again. Null: the change runs at once on the calling thread.
using PublishChange = std::function<void(const std::function<void()>& change)>;

// A scan map's report with the state of its cell: kind 1 resets the map to value cells; kind
// 0 is one more cell at device offset value, whose state tells which hit collections hold a
// hit at or after it (ScanCellState).
using ScanMapReport = std::function<void(uint64_t value, uint8_t kind, uint8_t state)>;

// Bits of a scan map cell's state.
inline constexpr uint8_t kCellDirBlocks = 0x01;    // folder blocks (Ext, XFS)
inline constexpr uint8_t kCellInodeBlocks = 0x02;  // inode tables (Ext, XFS) or leaf nodes (ReiserFS)

// The state of the cell reported at device offset: for each hit collection of the file system
// fsType, whether it holds a hit at or after offset (the scan moves forward, so this is a hit
// in the piece just scanned). 0 for a file system the partition scan does not read.
uint8_t ScanCellState(const ScanState& sets, std::string_view fsType, uint64_t offset);

// Whether the partition scan reads partitions of this file system (Ext2/3/4, ReiserFS, XFS).
bool PartitionScanReads(std::string_view fsType);

// The partition scan of part (a copy: the device's list grows) on disk, as its command runs
// it: "Scan: %s,please wait...", the scan (an earlier scan copy of the partition is removed
// first, so each scan leaves one), "Scan: %s is canceled" or "Scan: %s completed", then
// "Mount: %s ,please wait...", publish, "Mount: %s completed". The scan fills a working copy
// of the device holding its scan sets, so the caller's thread may read the device meanwhile
// as long as nothing changes it; publish hands the result back. scanMap (may be null) sees
// every scan-map report with its cell's state, on the scanning thread, while progress sees
// them as plain progress. prompt (may be null: a warning line instead) shows the notices the
// scan waits on. Returns what ScanPartition returned.
Status PartitionScanTask(DiskInfo& disk, const PartInfo& part, const ScanOptions& options, OutputSink* out,
                         ProgressSink* progress, const CancelToken* cancel, const PublishChange& publish,
                         const ScanMapReport& scanMap = {}, PromptSink* prompt = nullptr);

// The file type scan of part (a copy; null: the whole device) on disk: "Scan file type: %s,
// please wait...", the earlier results of that range cleared (ClearFileTypeResults), the scan,
// publish (the FILETYPE partition and the hits), "Scan file type: %s is canceled" or
// "Scan file type: %s completed". The same working copy as above.
void FileTypeScanTask(DiskInfo& disk, const PartInfo* part, const FileTypeSelection& selection, OutputSink* out,
                      ProgressSink* progress, const CancelToken* cancel, const PublishChange& publish);

}  // namespace delver
