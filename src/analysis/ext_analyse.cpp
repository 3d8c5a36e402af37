// The Ext2/3/4 analysis flow: group table, inode scan, folder pass, candidate blocks, tree.
#include "analysis/ext.h"
#include "analysis/ext_internal.h"
#include "analysis/ext_journal.h"

namespace delver {

void AnalyseExt(FsAnalysis& analysis) {
  analysis.ResetExt();
  if (analysis.partition == nullptr || analysis.disk == nullptr) return;
  PartInfo& part = *analysis.partition;
  const ExtGeometry geometry = ExtGeometryOf(part);
  if (part.blockSize == 0 || geometry.inodeSize == 0 || part.sectorSize == 0 || geometry.groupBytes == 0) {
    PostResourceLine10082(analysis.outputWindow, "waring", kWarning);
    return;
  }
  if (!ext_detail::UsableExtBlockSize(part.blockSize)) {
    // Linux Ext block sizes are 1 KiB to 64 KiB; a larger one comes from a damaged or
    // foreign record, and no pass sizes its buffers for it.
    PostOutputLine(analysis.outputWindow, "warning",
                   ext_detail::PartitionLabel(analysis) + ": block size " +
                       std::to_string(part.blockSize) + " is not one of an Ext file system (1 KiB to 64 KiB); not analysed",
                   kWarning);
    return;
  }
  ScopedDisk disk(analysis.disk);
  if (!disk.ok()) {
    PostResourceArgLine(analysis.outputWindow, "error", analysis.disk->displayName, kError);
    return;
  }
  DiskHandle& h = *disk.handle();
  // What detection does not record (descriptor size, 64bit, meta_bg, inline data, the true
  // group count) comes from the superblock itself.
  ReadExtFacts(part, h, analysis.extFacts);
  if (analysis.extFacts.valid && part.startOffset >= 0 &&
      analysis.extFacts.superblockPosition != static_cast<uint64_t>(part.startOffset) + ext_format::kSuperblockOffset)
    PostOutputLine(analysis.outputWindow, "File System",
                   ext_detail::PartitionLabel(analysis) + ": the superblock cannot be read; its copy at byte " +
                       std::to_string(analysis.extFacts.superblockPosition) + " is used",
                   kInfo);
  if (analysis.options & kComputeGroupTable)
    ComputeGroupTable(analysis);
  else
    ReadGroupTable(analysis, h);

  if (part.origin == kOriginTable || part.origin == kOriginQuickScan) {
    ScanInodeTables(analysis, h);
    ReadExtJournal(analysis, h);
    WalkDirectories(analysis, h);
    BuildExtTree(analysis);
  } else if (part.origin == kOriginPartScan) {
    ScanInodeTables(analysis, h);
    ReadExtJournal(analysis, h);
    WalkDirectories(analysis, h);
    ScanCandidateBlocks(analysis, h);
    BuildExtTree(analysis);
  }
  analysis.visitedBlocks.clear();
  analysis.extEntries.Compact();
}

}  // namespace delver
