// Helpers of the XFS analyser tests: images made with mkfs.xfs from a protofile, the
// partition record as detection fills it, the analysed tree as paths, file contents.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/content.h"
#include "analysis/fs_analysis.h"
#include "storage/records.h"
#include "test_support.h"

namespace delver::test {

struct XfsImage {
  DiskInfo disk;
  PartInfo* part = nullptr;  // in disk.partitions
  CollectingSink output;
  FsAnalysis analysis;
};

// Detects the image through the image-file route (as users open it) and analyses its first
// Xfs partition with AnalyseXfs. prepare may change the records first (origin, candidate sets).
std::unique_ptr<XfsImage> AnalyseXfsImage(const std::string& path,
                                          const std::function<void(DiskInfo&, PartInfo&)>& prepare = {});

// Every path below the top folders ("Root/a/b", "Extra Found Files/x"), each folder walked
// once. rootKey is the key of the root folder.
std::map<std::string, const XfsEntry*> XfsTreePaths(const FsAnalysis& analysis, uint64_t rootKey);

// The whole file (up to limit) as ReadXfsFile streams it.
std::string ReadWholeXfsFile(XfsImage& image, const XfsEntry& entry, ContentReport* report = nullptr,
                             uint64_t limit = UINT64_MAX);

// SHA-256 (hex) of several byte strings, computed by sha256sum in one run.
std::vector<std::string> Sha256Hex(const std::vector<std::string>& contents);

// Decompresses tests/fixtures/NAME.img.zst into dir; returns the image path.
std::string UnpackFixture(const TempDir& dir, const std::string& name);

// Runs xfs_db on the image (-x with write when expert) with one -c per command; returns stdout.
std::string XfsDb(const std::string& image, const std::vector<std::string>& commands, bool expert = false);

// Makes an image of size bytes with mkfs.xfs OPTIONS -p PROTOFILE.
bool MakeXfsImage(const std::string& image, const std::string& options, const std::string& protofile,
                  const std::string& size = "320m");

// The candidate sets a partition scan would collect, found with xfs_db: every inode chunk of
// the inode btrees (as sector runs) and every data block of every folder in the tree.
void FillXfsCandidates(const std::string& image, const FsAnalysis& analysis, DiskInfo& disk);

}  // namespace delver::test
