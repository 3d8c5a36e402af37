// Helpers of the ReiserFS analyser tests: the fixture images, a partition record from the
// detection the program uses, the analysed tree as paths, and file contents read back.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "analysis/fs_analysis.h"
#include "storage/records.h"

namespace delver::test {

// One analysed image; the device and partition records outlive the analysis pointing at them.
struct ReiserImage {
  std::string path;
  DiskInfo disk;
  PartInfo part;
  CollectingSink output;
  FsAnalysis analysis;
};

// Decompresses tests/fixtures/NAME.img.zst into dir; returns the image path.
std::string UnpackReiserFixture(const std::string& name, const std::string& dir);

// A device record for an image file and the partition detection finds on it (the whole
// image, "ReiserFs"); part.fsType stays empty when detection finds none.
std::unique_ptr<ReiserImage> OpenReiserImage(const std::string& imagePath);

// Analyses with AnalyseReiser. For origin 1 the device's candidate leaves are the given
// block numbers (positions = block x block size + partition start).
void RunReiserAnalysis(ReiserImage& image, uint8_t origin, const std::vector<uint32_t>& leafBlocks = {},
                       uint8_t options = kUtf8Names);

// Block numbers listed in tests/fixtures/NAME.leaves.txt.
std::vector<uint32_t> FixtureLeafBlocks(const std::string& name);

// Every path below the top folders (object ids 0 and 2, folders only), each folder walked once.
// Paths are "Root/...", "Extra Found Files/..."; a name met twice in one folder gets "#2" etc.
std::map<std::string, const ReiserEntry*> ReiserTreePaths(const FsAnalysis& analysis);

// The object id under which an entry is kept.
uint32_t ObjectIdOf(const FsAnalysis& analysis, const ReiserEntry* entry);

// All bytes ReadReiserFile gives for entry (opens the analysis' disk itself).
std::string ReadReiserBytes(const FsAnalysis& analysis, const ReiserEntry& entry, bool* complete = nullptr,
                            uint64_t limit = UINT64_MAX);

// SHA-256 (hex) of each byte string, computed by sha256sum in one run.
std::vector<std::string> Sha256All(const std::vector<std::string>& contents);

}  // namespace delver::test

namespace delver::test {

// Hand-built ReiserFS leaves, for damage and for cases no tool produces.
enum class ReiserItemType : uint8_t { kStatData = 0, kIndirect = 1, kDirect = 2, kDirectory = 3 };

struct LeafItem {
  uint32_t dirId = 0;
  uint32_t objectId = 0;
  ReiserItemType type = ReiserItemType::kStatData;
  uint64_t offset = 0;     // key offset (1-based byte offset for data items)
  std::string body;
  uint16_t entryCount = 0;  // directory items
};

// A stat-data body: 44 bytes (3.6) or 32 bytes (3.5).
std::string StatBody(bool newFormat, uint16_t mode, uint64_t size, uint32_t mtime = 0, uint32_t ctime = 0);
// A directory item body naming (dirId, objectId, name) entries, names stored from the end.
std::string DirBody(const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& entries);
// Little-endian block numbers, an indirect item's body.
std::string PointerBody(const std::vector<uint32_t>& blocks);
// The item for a directory body, with its entry count.
LeafItem DirItem(uint32_t dirId, uint32_t objectId, const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& entries);

// A leaf of blockSize bytes: level 1, the item headers after the node header, bodies placed
// from the end of the block backwards. newFormat picks the key format of every item.
std::string BuildLeaf(const std::vector<LeafItem>& items, bool newFormat, uint32_t blockSize = 4096);

// A partition record for hand-built analyses: 4 KiB blocks from byte 0, blockCount blocks.
PartInfo HandPartition(uint64_t blockCount, uint8_t origin = kOriginTable);

// Little-endian integer bytes.
std::string Le(uint64_t value, size_t bytes);

}  // namespace delver::test
