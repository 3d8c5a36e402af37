// Helpers of the Ext analyser tests: real images made with mke2fs, a partition record read
// from the superblock the way detection fills it, and the analysed tree as paths.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/fs_analysis.h"
#include "storage/records.h"

namespace delver::test {

// One analysed image: the device and partition records outlive the analysis that points at
// them.
struct AnalysedImage {
  DiskInfo disk;
  PartInfo part;
  CollectingSink output;
  FsAnalysis analysis;
};

// A PartInfo for the Ext file system starting at byte `start` of the image, filled from its
// superblock as detection does (block size, inode size, journal inode, inode count, bytes per
// group, descriptor table offset, inode-table bytes per group). fsType "Ext4".
PartInfo ExtPartitionFromSuperblock(const std::string& imagePath, uint64_t start = 0);

// Analyses the image with AnalyseExt; options are FsAnalysis option bits.
std::unique_ptr<AnalysedImage> AnalyseImage(const std::string& imagePath, uint8_t options = 0,
                                            uint8_t origin = 0, const CancelToken* cancel = nullptr);

// One visible line of the tree: the path from the top folder ("Root/a/b"), and the entry.
struct TreeItem {
  uint64_t key = 0;
  const ExtEntry* entry = nullptr;
};

// Every path below "Root" and "Extra Found Files", walking each folder once (cycles cut).
// Paths are "Root/...", "Extra Found Files/...".
std::map<std::string, TreeItem> TreePaths(const FsAnalysis& analysis);

// The inode facts of an analysed entry, read again from its slot (fails the test when they
// cannot be).
ExtInode InodeOf(AnalysedImage& image, const ExtEntry& entry);

// The key of an entry (searches the map).
uint64_t KeyOf(const FsAnalysis& analysis, const ExtEntry* entry);

// Runs mke2fs: `mke2fs -F -q -t TYPE OPTIONS [-d DIR] IMAGE SIZE`. Fails the test on error.
bool MakeExtImage(const std::string& image, const std::string& type, const std::string& options,
                  const std::string& size, const std::string& fromDir = {});

// Runs debugfs -w with one request per element.
bool Debugfs(const std::string& image, const std::vector<std::string>& requests);

// Writes bytes at an offset of an existing file (to damage images).
void PatchFile(const std::string& path, uint64_t offset, const std::string& bytes);

// Reads bytes at an offset of a file.
std::string ReadAt(const std::string& path, uint64_t offset, size_t length);

}  // namespace delver::test
