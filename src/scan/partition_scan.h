// The partition scan: every sector of one Ext2/3/4, ReiserFS or XFS partition is tested for
// file-system metadata (inode-table sectors, directory blocks, ReiserFS leaves), so that a
// later analysis of the scan copy reaches files the surviving metadata no longer points to.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "report/status.h"
#include "scan/file_signatures.h"

namespace delver {

// Bits of ScanOptions::flags.
inline constexpr uint8_t kScanSecondStart = 0x01;  // which start button; the scan ignores it
inline constexpr uint8_t kScanWriteInfo = 0x02;    // write a scan information file when done
inline constexpr uint8_t kScanFileTypes = 0x04;    // run the file-signature matcher as well

struct ScanOptions {
  uint8_t flags = 0;
  std::string path;               // the scan information file (kScanWriteInfo)
  bool replace = false;           // an existing file of that name may be replaced
  FileTypeSelection selection{};  // the types searched (kScanFileTypes)
};

// Scans analysis.partition of analysis.disk. A scan that could not start (no partition, a
// refused scan information file, a device that cannot be opened) gives its error line and
// adds nothing. Once it ran, the result partitions are added and the file written, and the
// code says how it ended: ok, kCancelled (what was found so far is kept), or kWriteFailed
// when the scan information file could not be written (its error line names the file).
Status ScanPartition(FsAnalysis& analysis, const ScanOptions& options);

// Tests the positions 0, s, 2s, ... below length of buffer (s the device's sector size),
// whose first byte lies at device offset, and records the hits in the device's sets. The
// buffer may hold bytes beyond length for the tests that look past a block's start; nothing
// outside the buffer is read.
void FindMetadataBlocks(FsAnalysis& analysis, Bytes buffer, uint64_t length, uint64_t offset);

// Appends the scan copy of the partition (origin 1) and, with file types, the FILETYPE
// pseudo partition (origin 16) to the device's partitions.
void AddScannedPartitions(FsAnalysis& analysis, bool withFileTypes);

// Removes the copy an earlier scan of part left (origin 1 or 16, same start, size and file
// system), so that each scan leaves one. Returns whether one was removed.
bool RemoveEarlierScanCopy(DiskInfo& disk, const PartInfo& part);

// The block tests, one sector or block at the start of b. Exposed for the tests.
// typedRecords false: a file system without the filetype feature, whose type byte is 0.
bool ExtDirBlockTest(Bytes b, uint32_t blockSize, uint32_t inodeCount, bool typedRecords = true);
bool ExtInodeSectorTest(Bytes b, uint32_t sectorSize, uint32_t inodeSize);
bool ReiserLeafTest(Bytes b, uint32_t blockSize);
bool XfsInodeSectorTest(Bytes b, uint32_t sectorSize, uint32_t inodeSize);
// 1: a directory block; 2: a "BMAP" block (counted as passed, the caller tells the user); 0.
int XfsDirBlockTest(Bytes b, uint32_t blockSize);

}  // namespace delver
