// The passes over what a partition scan found: inode runs, directory blocks, and the tree
// built from them with "Root" and "Extra Found Files".
#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/entry_tree.h"
#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

// Folder key of a directory block without a "." entry.
constexpr uint64_t kUnknownFolderKey = 0x00FFFFFFFFFFFFFEull;

}  // namespace

void ScanXfsInodeRuns(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts) {
  if (analysis.partition == nullptr || analysis.disk == nullptr) return;
  const PartInfo& part = *analysis.partition;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  uint64_t end = start + static_cast<uint64_t>(part.sizeBytes);
  XfsGeometry g = XfsGeometryOf(part);
  uint64_t inodeSize = g.inodeSize;
  uint64_t blockSize = part.blockSize;
  uint64_t groupBytes = static_cast<uint64_t>(g.agBlocks) * blockSize;
  uint32_t inopblog = InodesPerBlockLog(g);
  uint32_t agblklog = g.agBlockLog;
  if (inodeSize == 0 || groupBytes == 0) return;
  uint64_t sector = analysis.disk->sectorSize ? analysis.disk->sectorSize : 512;
  // The set may change under a later scan; walk a copy of the positions.
  std::vector<BlockRun> runs(analysis.disk->scanState.xfsInodeRuns.begin(),
                             analysis.disk->scanState.xfsInodeRuns.end());
  for (const BlockRun& run : runs) {
    if (analysis.Cancelled()) return;
    if (run.offset <= start || run.offset >= end) continue;
    // A run is read up to the end of its partition, whatever count a loaded file gave it.
    uint64_t n = std::min(sector * run.count, end - run.offset) / inodeSize;
    for (uint64_t i = 0; i < n; ++i) {
      if (analysis.Cancelled()) return;
      uint64_t r = run.offset - start + inodeSize * i;
      InodeAddress a;
      a.group = r / groupBytes;
      uint64_t s = r % groupBytes;
      a.agBlock = s / blockSize;
      a.slot = (s % blockSize) / inodeSize;
      uint64_t inode = MakeInodeNumber(a, inopblog, agblklog);
      XfsEntry entry;
      if (ReadXfsInode(analysis, h, facts, inode, entry) == 1) analysis.xfsEntries.emplace(inode, std::move(entry));
    }
  }
}

void ScanXfsDirBlocks(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts) {
  if (analysis.partition == nullptr || analysis.disk == nullptr) return;
  const PartInfo& part = *analysis.partition;
  uint32_t dirBlock = XfsDirBlockSize(part, facts);
  std::vector<uint8_t> buffer(dirBlock);
  // Folders made up for blocks whose own folder inode was not found, numbered in the order
  // they are made.
  uint64_t madeFolders = 0;
  std::vector<BlockRun> blocks(analysis.disk->scanState.xfsDirBlocks.begin(),
                               analysis.disk->scanState.xfsDirBlocks.end());
  for (const BlockRun& candidate : blocks) {
    if (analysis.Cancelled()) return;
    uint64_t position = candidate.offset;
    // A block some folder's extents already gave its names is not read again as a loose one.
    if (analysis.xfsVisitedFolderBytes.Overlaps(position, dirBlock)) continue;
    if (!analysis.visitedBlocks.insert(position).second) continue;
    if (ReadDisk(&h, buffer.data(), dirBlock, position) != dirBlock) {
      PostResourceArgValueLine(analysis.outputWindow, "error", analysis.disk->displayName, kError,
                               static_cast<int64_t>(position));
      continue;
    }
    // The scan also records the extent-map leaves of large folders; their folder blocks are
    // found on their own, and the leaf's bytes are no entries.
    if (BtreeHeaderBytes(Bytes(buffer.data(), buffer.size()), BtreeKind::kBmap) != 0) continue;
    uint64_t folderKey = kUnknownFolderKey;
    uint64_t parentCandidate = 0;
    ParseXfsDirBlock(facts, Bytes(buffer.data(), buffer.size()), false,
                     [&](uint64_t inode, const uint8_t* name, size_t length) {
                       if (length == 1 && name[0] == '.') {
                         folderKey = inode;
                         return true;
                       }
                       if (length == 2 && name[0] == '.' && name[1] == '.') {
                         parentCandidate = inode;
                         return true;
                       }
                       auto found = analysis.xfsEntries.find(inode);
                       if (found == analysis.xfsEntries.end()) return true;
                       XfsEntry& entry = found->second;
                       if (entry.entryName.empty()) {
                         entry.entryName = analysis.DecodeName(name, length);
                         if (entry.parentId == 0) entry.parentId = folderKey;
                       }
                       auto folder = analysis.xfsEntries.find(folderKey);
                       if (folder == analysis.xfsEntries.end()) {
                         XfsEntry made;
                         made.entryName = "#Child" + std::to_string(++madeFolders);
                         made.entryKind = kKindFolder;
                         made.parentId = parentCandidate;
                         made.children.push_back(&entry);
                         analysis.xfsEntries.emplace(folderKey, std::move(made));
                         // Linked like the later children, so the tree pass does not list it twice.
                         entry.linked = 2;
                       } else if (entry.linked == 0) {
                         folder->second.children.push_back(&entry);
                         entry.linked = 2;
                       }
                       return true;
                     });
  }
}

void BuildXfsTree(FsAnalysis& analysis) {
  EntryTreeRules rules;
  rules.rootKey = kXfsScanRootKey;
  BuildEntryTree(analysis.xfsEntries, rules);
}

}  // namespace delver
