// The ReiserFS analyser: tree walk or candidate leaves, leaf items, joining the facts by
// object key into entries, the tree of folders, and reading a file's bytes.
//
// ReiserFS keeps every object as items of one balanced tree. The analysis gathers three
// kinds of facts from every leaf it reaches (stat data, names from directory items, and the
// direct and indirect items that locate file data) and joins them afterwards, so that a leaf
// read out of order, twice, or without its neighbours still adds what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/content.h"
#include "analysis/fs_analysis.h"
#include "formats/reiser_format.h"
#include "storage/reader.h"

namespace delver {

// Object ids with a fixed meaning in the result.
constexpr uint32_t kReiserRootId = 2;
constexpr uint32_t kReiserJournalId = 1;
constexpr uint32_t kReiserExtraId = 0;

// An object key: directory id in the low half, object id in the high half, so keys order by
// object id first.
inline uint64_t ReiserObjectKey(uint32_t dirId, uint32_t objectId) {
  return (static_cast<uint64_t>(objectId) << 32) | dirId;
}
inline uint32_t ReiserKeyDirId(uint64_t key) { return static_cast<uint32_t>(key); }
inline uint32_t ReiserKeyObjectId(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

// Entry kind from a stat-data mode: regular file 4, folder 3, anything else (symbolic
// links, devices, pipes, sockets, damaged modes) 5.
inline uint8_t ReiserKindFromMode(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x8000: return kKindFile;
    case 0x4000: return kKindFolder;
    default: return kKindOther;
  }
}

inline bool ReiserIsSymlink(const ReiserEntry& e) { return (e.mode & 0xF000) == 0xA000; }

// Block sizes a ReiserFS tree can have: powers of two from 512 bytes to 64 KiB (item
// locations in a leaf are 16-bit).
inline bool UsableReiserBlockSize(uint64_t blockSize) {
  return blockSize >= 512 && blockSize <= 65536 && (blockSize & (blockSize - 1)) == 0;
}

// The whole analysis of analysis.partition on analysis.disk.
void AnalyseReiser(FsAnalysis& analysis);

// Walks the tree from the node at an absolute device position, depth first, children in
// order; every leaf goes to ParseReiserLeaf. Each node is read once (visitedBlocks); the walk
// keeps its own work list, so a deep or looping chain of nodes cannot exhaust the stack.
// Returns how many nodes that should have been internal (the root among them) could not be
// read or were no tree node of their level: the leaves below them were not reached.
uint64_t WalkReiserTree(FsAnalysis& analysis, DiskHandle& h, uint64_t position);

// Reads every leaf the partition scan found (the device's reiserLeafBlocks) that lies inside
// the partition, stale copies included.
void ScanReiserCandidates(FsAnalysis& analysis, DiskHandle& h);

// Collects the stat data, names, direct and indirect items of one leaf read at an absolute
// device position. Item headers, item bodies and entry heads that do not lie wholly inside
// the bytes given are skipped.
void ParseReiserLeaf(FsAnalysis& analysis, const uint8_t* bytes, size_t length, uint64_t position);

// Puts the collected facts in key order and drops copies of one fact (stat data of the same
// size and kind, or of a folder already known; the same item at the same place; every name
// of an object but the first read). Cheap when they are in order already.
void SortReiserFacts(FsAnalysis& analysis);

// Joins the collected facts (sorted first) into reiserEntries, then builds the tree
// (BuildReiserTree).
void BuildReiserEntries(FsAnalysis& analysis);

// Names the root entries, links every entry under its folder, makes "Extra Found Files",
// the "ChildDir%I32u" folders and the "Journal" file.
void BuildReiserTree(FsAnalysis& analysis);

// Streams the first min(fileSize, limit) bytes of entry to sink, in file order, from the
// entry's items: indirect items hold 32-bit block numbers (0 is a hole), direct items hold
// the bytes at their device position. Gaps between items and hole pointers are zeros;
// pointers and runs outside the file system are counted as unreadable (and given as zeros).
// A file of non-zero size with no item at all is reported as pointersLost and gets nothing.
// Folders have no contents here (0 bytes). h must be open on the analysis' disk. Returns
// report.Complete().
bool ReadReiserFile(const FsAnalysis& analysis, DiskHandle& h, const ReiserEntry& entry, const ContentSink& sink,
                    ContentReport& report, uint64_t limit = UINT64_MAX);

// A symbolic link's target (its body, up to the first zero byte); empty with a reason in
// *error when it cannot be read.
std::string ReadReiserSymlinkTarget(const FsAnalysis& analysis, DiskHandle& h, const ReiserEntry& entry,
                                    std::string* error = nullptr);

}  // namespace delver
