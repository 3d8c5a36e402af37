// The Ext2/3/4 analyser: group table, inode scan, directory pass, candidate blocks, tree.
#pragma once

#include <cstdint>

#include "analysis/fs_analysis.h"
#include "storage/reader.h"

namespace delver {

// The whole Ext analysis of analysis.partition on analysis.disk.
void AnalyseExt(FsAnalysis& analysis);

void ReadGroupTable(FsAnalysis& analysis, DiskHandle& h);
void ComputeGroupTable(FsAnalysis& analysis);
void ScanInodeTables(FsAnalysis& analysis, DiskHandle& h);

void WalkDirectories(FsAnalysis& analysis, DiskHandle& h);
void ParseDirectoryBlock(FsAnalysis& analysis, ExtEntry& folder, const uint8_t* bytes, size_t length,
                         uint32_t folderInode);
void ScanCandidateBlocks(FsAnalysis& analysis, DiskHandle& h);
void ParseCandidateBlock(FsAnalysis& analysis, const uint8_t* bytes, size_t length, uint32_t& counter);
void BuildExtTree(FsAnalysis& analysis);

}  // namespace delver
