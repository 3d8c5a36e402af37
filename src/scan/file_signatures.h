// The file-signature scan: files found by their leading bytes alone, sector by sector, with
// no file-system metadata; and the FILETYPE result tree that lists the hits by type.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "analysis/fs_analysis.h"
#include "analysis/type_tree.h"
#include "common/bytes.h"

namespace delver {

// Which types a scan searches: non-zero flags, indexed by type.
using FileTypeSelection = std::array<uint32_t, kFileTypeCount>;

// Every type selected.
FileTypeSelection AllFileTypes();

// Tests every whole sector of the first length bytes of buffer (which begins at device byte
// offset) and adds a hit for each match to the device's fileHits. The buffer may hold bytes
// beyond length (the headers of a sector near the end look past it); nothing outside the
// buffer is read.
void MatchFileSignatures(FsAnalysis& analysis, Bytes buffer, uint64_t length, uint64_t offset,
                         const FileTypeSelection& selection);

// Scans the analysis' partition (the whole device without one) in 2 MiB pieces with
// progress and the cancel flag, then appends one FILETYPE pseudo partition for the range.
void ScanFileTypes(FsAnalysis& analysis, const FileTypeSelection& selection);

// The name of a partition a scan adds: "Partition%d" of the device's partition count, or, when
// a removed scan copy left a partition of that name behind, the next number no partition of
// the device uses, so that the tree and the lookups by name tell the partitions apart.
std::string NewPartitionName(const DiskInfo& disk);

// The FILETYPE pseudo partition of a scanned range, named by NewPartitionName.
PartInfo FileTypePartition(const DiskInfo& disk, uint64_t start, uint64_t size);

// Clears earlier signature results before a scan of part (null: of the whole device): the
// FILETYPE partition of that range, and the hits outside it.
void ClearFileTypeResults(DiskInfo& disk, const PartInfo* part);

}  // namespace delver
