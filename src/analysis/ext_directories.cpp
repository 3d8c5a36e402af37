// Ext folder pass: reads the blocks of every folder entry, live or deleted, and gives the
// entries they name a name and a parent.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "analysis/ext_internal.h"
#include "analysis/ext_journal.h"

namespace delver {

using namespace ext_detail;

namespace {

// stale: the bytes are an older state of the folder (a journal copy, or a block of a deleted
// folder that is free now): every record in them speaks only for deleted entries, as names in
// unused record space do.
void ParseRecords(FsAnalysis& analysis, ExtEntry& folder, const uint8_t* bytes, size_t length,
                  uint32_t folderInode, uint32_t& parentCandidate, uint32_t blockSize, bool stale = false) {
  ForEachDirRecord(bytes, length, blockSize,
                   [&](uint32_t inode, uint8_t fileType, const uint8_t* name, size_t nameLen, bool slack) {
    std::string text = DecodeRecordName(analysis, name, nameLen);
    if (text.empty() || text == ".") return;
    if (text == "..") {
      if (!slack) parentCandidate = inode;
      return;
    }
    slack = slack || stale;
    ExtEntry* named = EntryNamedByRecord(analysis, inode, fileType, slack);
    // A record naming the folder itself (a damaged or crafted "loop" entry) is ignored: a
    // folder never holds itself, and the name it gives is not where the folder lives.
    if (named == nullptr || named == &folder) return;
    ExtEntry& entry = *named;
    // The record that places an entry also names it, so that an entry always carries a name
    // that exists in the folder it sits in; a second name of a hard-linked file (or a stale
    // record in another folder) changes neither.
    if (entry.linked == 2) {
      // A further live name of a file with several links: the file is listed here too,
      // under this name. (Folders have one name; a second is damage and is ignored.)
      // No more names than the inode counts links: a crafted folder naming one file
      // millions of times lists it as often as it really can be named.
      if (!slack && !IsFolderKind(entry.entryKind) && entry.extraNames + 1 < entry.linkCount) {
        ++entry.extraNames;
        std::string raw = RawNameIfChanged(name, nameLen, text);
        analysis.AddLinkName(folder, static_cast<uint32_t>(folder.children.size()), std::move(text), std::move(raw));
        folder.children.push_back(&entry);
      }
      return;
    }
    analysis.SetExtRawName(entry, RawNameIfChanged(name, nameLen, text));
    entry.entryName = std::move(text);
    entry.parentId = folderInode;
    entry.linked = 2;
    if (folder.parentId == 0) folder.parentId = parentCandidate;
    folder.children.push_back(&entry);
  }, !RecordsCarryTypes(analysis));
}

class FolderWalker {
 public:
  FolderWalker(FsAnalysis& analysis, DiskHandle& h)
      : analysis_(analysis), h_(h), geo_(MapGeometry(analysis)), buf_(PieceBufferBytes(analysis)) {
    geo_.claimedNodes = &claimedNodes_;
  }

  // Tree and indirect blocks that more than one folder reached (read for the first only).
  uint64_t sharedNodes() const { return sharedNodes_; }

  void Walk(uint64_t key, ExtEntry& folder) {
    uint32_t folderInode = static_cast<uint32_t>(key);
    uint32_t parentCandidate = 0;
    // Where the folder's blocks are is read again from its inode slot (entries do not keep it);
    // for a deleted folder the journal restored, from the journal's copy of the slot.
    const ExtRestoredInode* restored = ExtRestored(analysis_, folder);
    if (restored != nullptr)
      inode_ = restored->inode;
    else if (!LoadExtInode(analysis_, h_, folder, inode_))
      return;
    const ExtInode& inode = inode_;
    if (HasInlineData(inode)) {
      WalkInline(folder, inode.inlineData, folderInode);
      return;
    }
    if (geo_.blockSize == 0) return;
    ExtBlockMap map;
    std::function<bool(uint64_t, uint8_t*)> nodeCopies;
    if (restored != nullptr) {
      nodeCopies = ExtJournalNodeCopies(analysis_, h_, *restored);
      geo_.nodeCopies = &nodeCopies;
    }
    if (inode.usesExtents) {
      map = MapExtentTree(inode, h_, geo_);
    } else {
      // Folders have no holes; their size (or, for a damaged size, their allocation) says how
      // many blocks the map can hold. The twelve direct pointers are always looked at.
      uint64_t bs = geo_.blockSize;
      uint64_t blocks = std::max<uint64_t>({(inode.fileSize + bs - 1) / bs, inode.allocatedBytes / bs, 12});
      map = MapBlockPointers(inode, h_, geo_, blocks);
    }
    geo_.nodeCopies = nullptr;
    sharedNodes_ += map.sharedNodes;
    for (uint64_t position : map.failedPositions) ReportReadError(analysis_, position);
    NoteJournalCopies(key, folder, map, restored);
    for (const ExtBlockRun& run : map.runs) {
      if (run.unwritten) continue;  // reads as zeros
      if (restored != nullptr)
        ReadFreedBlocks(folder, folderInode, parentCandidate, run);
      else if (inode.usesExtents)
        ReadExtentRun(folder, folderInode, parentCandidate, run);
      else
        ReadBlocks(folder, folderInode, parentCandidate, run);
      if (analysis_.Cancelled()) return;
    }
  }

 // Names from the journal's copies of folder blocks, for the deleted entries that nothing on
  // the disk named: newest copies first, each record speaking only for deleted entries.
  void NameFromJournalCopies() {
    const ExtJournal* journal = analysis_.extJournal.get();
    if (journal == nullptr || pending_.empty()) return;
    std::stable_sort(pending_.begin(), pending_.end(), [&](const PendingCopy& a, const PendingCopy& b) {
      return journal->Newer(a.copy->transaction, b.copy->transaction);
    });
    std::vector<uint8_t> block(geo_.blockSize);
    for (const PendingCopy& p : pending_) {
      if (!journal->ReadCopy(h_, *p.copy, block.data())) continue;
      if (!PlausibleFolderBlock(block, p.firstBlock ? p.folderInode : 0)) continue;
      uint32_t parentCandidate = 0;
      ParseRecords(analysis_, *p.folder, block.data(), block.size(), p.folderInode, parentCandidate, geo_.blockSize,
                   true);
      if (analysis_.Cancelled()) return;
    }
  }

 private:
  struct PendingCopy {
    ExtEntry* folder = nullptr;
    uint32_t folderInode = 0;
    const JournalBlockCopy* copy = nullptr;
    bool firstBlock = false;  // the folder's logical block 0 ("." and ".." first)
  };

  // The journal's copies of the folder's blocks, read once the whole disk has been walked. A
  // restored folder's copies count up to its inode copy; a block may serve another owner
  // after that.
  void NoteJournalCopies(uint64_t key, ExtEntry& folder, const ExtBlockMap& map, const ExtRestoredInode* restored) {
    const ExtJournal* journal = analysis_.extJournal.get();
    if (journal == nullptr || journal->copies.empty()) return;
    for (const ExtBlockRun& run : map.runs) {
      if (run.unwritten) continue;
      auto it = std::lower_bound(journal->copies.begin(), journal->copies.end(), run.physical,
                                 [](const JournalBlockCopy& c, uint64_t b) { return c.fsBlock < b; });
      for (; it != journal->copies.end() && it->fsBlock < run.physical + run.length; ++it) {
        if (restored != nullptr && journal->Newer(it->transaction, restored->transaction)) continue;
        bool first = run.logical + (it->fsBlock - run.physical) == 0;
        pending_.push_back({&folder, static_cast<uint32_t>(key), &*it, first});
      }
    }
  }

  // A folder block's records chain from its start to its end exactly; the first block of a
  // folder starts with "." naming the folder itself.
  bool PlausibleFolderBlock(const std::vector<uint8_t>& block, uint32_t selfInode) const {
    Bytes b(block.data(), block.size());
    if (selfInode != 0 && (read_le32(b, kDirInode) != selfInode || read_u8(b, kDirNameLen) != 1 ||
                           read_u8(b, kDirHeaderBytes) != '.'))
      return false;
    size_t pos = 0;
    while (pos < block.size()) {
      uint32_t recLen = read_le16(b, pos + kDirRecLen);
      uint32_t nameLen = read_u8(b, pos + kDirNameLen);
      if (geo_.blockSize >= 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
      if (recLen < kDirHeaderBytes || recLen % 4 != 0 || recLen < kDirHeaderBytes + nameLen ||
          pos + recLen > block.size())
        return false;
      pos += recLen;
    }
    return pos == block.size();
  }

  // The blocks of a deleted folder restored from the journal: only those free now are its
  // own still, and their records speak only for deleted entries.
  void ReadFreedBlocks(ExtEntry& folder, uint32_t folderInode, uint32_t& parentCandidate, const ExtBlockRun& run) {
    if (buf_.size() < geo_.blockSize) return;
    if (!bitmap_) bitmap_ = std::make_unique<ExtBlockBitmap>(analysis_, h_);
    for (const RangeSet::Range& fresh : readBlocks_.Claim(run.physical, run.length))
      for (uint64_t block = fresh.start; block < fresh.start + fresh.length; ++block) {
        if (bitmap_->InUse(block)) continue;
        uint64_t position = geo_.startOffset + block * geo_.blockSize;
        if (!analysis_.visitedBlocks.insert(position).second) continue;
        uint32_t got = ReadDisk(&h_, buf_.data(), geo_.blockSize, position);
        if (got == 0) {
          ReportReadError(analysis_, position);
          continue;
        }
        ParseRecords(analysis_, folder, buf_.data(), got, folderInode, parentCandidate, geo_.blockSize, true);
        if (analysis_.Cancelled()) return;
      }
  }

  // A run of an extent tree, in pieces of up to 2 MiB; only piece starts enter
  // visitedBlocks. Blocks another folder's run already covered are not read again (stale
  // and crafted extents can make runs overlap at any offset).
  void ReadExtentRun(ExtEntry& folder, uint32_t folderInode, uint32_t& parentCandidate, const ExtBlockRun& run) {
    uint64_t piece = buf_.size() / geo_.blockSize * geo_.blockSize;
    if (piece == 0) return;
    for (const RangeSet::Range& fresh : readBlocks_.Claim(run.physical, run.length)) {
      uint64_t start = geo_.startOffset + fresh.start * geo_.blockSize;
      uint64_t total = fresh.length * geo_.blockSize;
      for (uint64_t done = 0; done < total; done += piece) {
        uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(piece, total - done));
        uint64_t position = start + done;
        if (!analysis_.visitedBlocks.insert(position).second) continue;
        uint32_t got = ReadDisk(&h_, buf_.data(), length, position);
        if (got == 0) {
          ReportReadError(analysis_, position);
          continue;
        }
        ParseRecords(analysis_, folder, buf_.data(), got, folderInode, parentCandidate, geo_.blockSize);
        if (analysis_.Cancelled()) return;
      }
    }
  }

  // Blocks of a block map, one at a time, each entered in visitedBlocks.
  void ReadBlocks(ExtEntry& folder, uint32_t folderInode, uint32_t& parentCandidate, const ExtBlockRun& run) {
    if (buf_.size() < geo_.blockSize) return;
    for (const RangeSet::Range& fresh : readBlocks_.Claim(run.physical, run.length))
      for (uint64_t block = fresh.start; block < fresh.start + fresh.length; ++block) {
        ReadBlock(folder, folderInode, parentCandidate, block);
        if (analysis_.Cancelled()) return;
      }
  }

  void ReadBlock(ExtEntry& folder, uint32_t folderInode, uint32_t& parentCandidate, uint64_t block) {
    uint64_t position = geo_.startOffset + block * geo_.blockSize;
    if (!analysis_.visitedBlocks.insert(position).second) return;
    uint32_t got = ReadDisk(&h_, buf_.data(), geo_.blockSize, position);
    if (got == 0) {
      ReportReadError(analysis_, position);
      return;
    }
    ParseRecords(analysis_, folder, buf_.data(), got, folderInode, parentCandidate, geo_.blockSize);
  }

  // An inline folder: the parent's inode number, then records up to the end of the 60-byte
  // block area, then records in the extended attribute's value.
  void WalkInline(ExtEntry& folder, const std::string& data, uint32_t folderInode) {
    if (data.size() < 4) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    uint32_t parentCandidate = read_le32(Bytes(bytes, data.size()), 0);
    size_t areaEnd = std::min<size_t>(data.size(), kInoBlockAreaBytes);
    ParseRecords(analysis_, folder, bytes + 4, areaEnd - 4, folderInode, parentCandidate, 0);
    if (data.size() > kInoBlockAreaBytes)
      ParseRecords(analysis_, folder, bytes + kInoBlockAreaBytes, data.size() - kInoBlockAreaBytes, folderInode,
                   parentCandidate, 0);
  }

  FsAnalysis& analysis_;
  DiskHandle& h_;
  ExtMapGeometry geo_;
  std::vector<uint8_t> buf_;
  ExtInode inode_;         // the folder being read
  RangeSet claimedNodes_;  // extent-tree and indirect blocks, over all folders
  RangeSet readBlocks_;    // folder data blocks read in this pass
  uint64_t sharedNodes_ = 0;
  std::vector<PendingCopy> pending_;
  std::unique_ptr<ExtBlockBitmap> bitmap_;
};

}  // namespace

namespace ext_detail {

void ParseDirectoryRun(FsAnalysis& analysis, ExtEntry& folder, const uint8_t* bytes, size_t length,
                       uint32_t folderInode, uint32_t& parentCandidate) {
  uint32_t blockSize = analysis.partition ? analysis.partition->blockSize : 0;
  ParseRecords(analysis, folder, bytes, length, folderInode, parentCandidate, blockSize);
}

}  // namespace ext_detail

void ParseDirectoryBlock(FsAnalysis& analysis, ExtEntry& folder, const uint8_t* bytes, size_t length,
                         uint32_t folderInode) {
  uint32_t parentCandidate = 0;
  ParseDirectoryRun(analysis, folder, bytes, length, folderInode, parentCandidate);
}

void WalkDirectories(FsAnalysis& analysis, DiskHandle& h) {
  constexpr uint32_t kStep = 400;
  analysis.SendProgressRange(static_cast<uint32_t>(analysis.extEntries.size() / kStep));
  FolderWalker walker(analysis, h);
  uint64_t counter = 0;
  for (auto& [key, entry] : analysis.extEntries) {
    if (IsFolderKind(entry.entryKind)) {
      walker.Walk(key, entry);
      if (counter % kStep == 0) analysis.SendProgressStep(static_cast<uint32_t>(counter / kStep));
      ++counter;
      if (analysis.Cancelled()) break;
    } else {
      ++counter;
    }
  }
  if (!analysis.Cancelled()) walker.NameFromJournalCopies();
  if (walker.sharedNodes() > 0 && analysis.partition != nullptr)
    PostOutputLine(analysis.outputWindow, "warning",
                   PartitionLabel(analysis) +
                       ": " + std::to_string(walker.sharedNodes()) +
                       " extent-tree or indirect blocks are claimed by more than one folder (damage); each was "
                       "read for the first folder only",
                   kWarning);
}

}  // namespace delver
