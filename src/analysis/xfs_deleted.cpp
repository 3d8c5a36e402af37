// The files and folders deleted from an XFS file system, as far as what they left tells.
//
// Freeing an inode keeps its "IN" core with mode, size and extent count zeroed, but the extent
// records (or a short-form folder's entries) stay in its literal area until the inode is used
// again. Removing a name from a block folder turns its entry into a free span that keeps the
// low half of the inode number and the name. The log keeps earlier copies of inodes with their
// mode, size and times. Put together, a deleted file comes back with its name, its folder,
// its size and its blocks; what the file system has given to other files since is reported.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/entry_tree.h"
#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

// Extent records a freed inode without a log copy still holds: taken in file order while
// each is whole and lies in the file system.
std::vector<XfsExtent> PlausibleExtents(const PartInfo& part, Bytes fork) {
  std::vector<XfsExtent> out;
  uint64_t nextBlock = 0;
  for (uint64_t i = 0; (i + 1) * kExtentBytes <= fork.size(); ++i) {
    XfsExtent x = DecodeXfsExtent(SubBytes(fork, i * kExtentBytes, kExtentBytes));
    if (x.count == 0 || x.fileBlock < nextBlock || XfsBlockPosition(part, x.fsBlock, x.count) == UINT64_MAX) break;
    out.push_back(x);
    nextBlock = x.fileBlock + x.count;
  }
  return out;
}

class DeletedPass {
 public:
  DeletedPass(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts)
      : analysis_(analysis), part_(*analysis.partition), h_(h), facts_(facts) {}

  void Run() {
    ReadXfsLog(analysis_, h_, facts_, log_);
    // Names first from the folders as they stand, then from freed folders and the log.
    for (XfsStaleName& n : analysis_.xfsStaleNames) {
      n.inode = FullNumber(n.folder, n.inode);
      Enqueue(n.inode);
      names_.push_back(std::move(n));
    }
    analysis_.xfsStaleNames.clear();
    analysis_.xfsStaleNames.shrink_to_fit();
    // Names from the log, newest first: a name given later is the one the file had last.
    std::reverse(log_.names.begin(), log_.names.end());
    for (XfsStaleName& n : log_.names) {
      if (n.inode & kStaleNumber) n.inode = FullNumber(n.folder, n.inode & 0xFFFFFFFFull);
      Enqueue(n.inode);
    }
    // Inodes the log has a copy of but no folder names any more (the log holds copies of
    // many live inodes too: those are in the tree already and cost nothing here).
    for (const auto& [inode, copy] : log_.inodes) Enqueue(inode);
    // Freed inodes no name and no log copy lead to: the free ones of the allocated chunks.
    // The chunks themselves tell an inode in use from one whose whole chunk was given back.
    WalkXfsInodeChunks(
        part_, h_, facts_.sparseInodes,
        [&](uint64_t first, uint64_t freeMask, uint64_t holes) {
          chunks_.push_back(first);
          // Free inodes may be deleted files; inodes in use that the walk from the root did
          // not reach hang below a folder that could not be read (or are the file system's own).
          for (uint64_t i = 0; i < kInodesPerChunk; ++i)
            if (!(holes >> i & 1)) Enqueue(first + i);
          return true;
        },
        [&](uint64_t group, bool whole) {
          if (whole) wholeGroups_.insert(group);
        },
        analysis_.cancel);
    std::sort(chunks_.begin(), chunks_.end());
    while (!work_.empty() && !analysis_.Cancelled()) {
      uint64_t inode = work_.front();
      work_.pop_front();
      Examine(inode);
      // Folders read on the way (below a lost folder) leave their removed names too.
      for (XfsStaleName& n : analysis_.xfsStaleNames) {
        n.inode = FullNumber(n.folder, n.inode);
        Enqueue(n.inode);
        names_.push_back(std::move(n));
      }
      analysis_.xfsStaleNames.clear();
    }
    for (XfsStaleName& n : log_.names) names_.push_back(std::move(n));
    if (added_.empty() && orphans_.empty()) return;
    Link();
    WalkXfsFreeSpace(
        part_, h_,
        [&](uint64_t position, uint64_t bytes) {
          analysis_.xfsFreeSpace.Claim(position, bytes);
          return true;
        },
        nullptr, analysis_.cancel);
    // Orphans a later orphan folder's walk took in are in their folder already.
    uint64_t unplaced = 0;
    for (uint64_t inode : orphans_) {
      auto it = analysis_.xfsEntries.find(inode);
      unplaced += it != analysis_.xfsEntries.end() && it->second.linked != 2 ? 1 : 0;
    }
    BuildEntryTree(analysis_.xfsEntries, EntryTreeRules{XfsGeometryOf(part_).rootInode, 0});
    uint64_t fromLog = 0;
    for (const auto& [position, restored] : analysis_.xfsRestored) fromLog += restored.fromLog ? 1 : 0;
    std::string label = part_.name.empty() ? std::string("the partition") : part_.name;
    if (!added_.empty())
      PostOutputLine(analysis_.outputWindow, "information",
                     label + ": " + std::to_string(added_.size()) + " deleted entries restored (" +
                         std::to_string(fromLog) + " with their size from the log)",
                     kInfo);
    if (unplaced > 0)
      PostOutputLine(analysis_.outputWindow, "warning",
                     label + ": " + std::to_string(unplaced) +
                         " entries in use were reached by no folder that could be read; they are listed by the "
                         "names the log or their folders' own records keep, or in \"Extra Found Files\"",
                     kWarning);
  }

 private:
  // A removed entry keeps the low 32 bits of its inode number. Where the file system's
  // numbers fit in 32 bits that is all of it; otherwise the folder's high half is the guess
  // (the inode found there must still be a freed one to be taken).
  uint64_t FullNumber(uint64_t folder, uint64_t low) const {
    if (facts_.valid && facts_.inodeNumberBits <= 32) return low;
    return (folder & ~0xFFFFFFFFull) | (low & 0xFFFFFFFFull);
  }

  void Enqueue(uint64_t inode) {
    if (inode == 0 || analysis_.xfsEntries.find(inode) != analysis_.xfsEntries.end()) return;
    if (queued_.insert(inode).second) work_.push_back(inode);
  }

  void AddName(uint64_t folder, uint64_t child, const uint8_t* name, size_t length) {
    names_.push_back({folder, child, std::string(reinterpret_cast<const char*>(name), length)});
    Enqueue(child);
  }

  void Examine(uint64_t inode) {
    if (analysis_.xfsEntries.find(inode) != analysis_.xfsEntries.end()) return;
    uint64_t position = XfsInodePosition(analysis_, inode);
    if (position == UINT64_MAX) return;
    std::vector<uint8_t> buffer;
    Bytes bytes;
    if (!ReadInodeBytes(part_, h_, position, buffer, bytes)) return;
    XfsInodeCore core;
    // A slot without the magic was given back with its whole chunk and now holds anything.
    if (!ParseXfsInodeCore(bytes, core)) return;
    // An inode in use belongs to a file that is there (or to another file now), unless its
    // whole chunk was given back: the kernel then drops the chunk's buffers unwritten, and
    // the inode stays on disk as it last was, size and extents included.
    // An inode in use whose names are all gone (still open when it was unlinked) is a
    // deleted file as well.
    bool staleChunk = core.mode != 0 && KnownFileType(core.mode) && (InFreedChunk(inode) || core.linkCount == 0);
    if (core.mode != 0 && !staleChunk) {
      AddOrphan(inode, core, Literal(bytes, core));
      return;
    }
    uint32_t generation = read_be32(bytes, kInoGeneration);
    Bytes literal = Literal(bytes, core);

    // The newest logged copy, if it is of this use of the inode: freeing adds one to the
    // generation, and a copy of an earlier use says nothing of the blocks held now.
    const LoggedInode* copy = nullptr;
    if (auto it = log_.inodes.find(inode); it != log_.inodes.end()) {
      uint32_t g = it->second.generation;
      if (g == generation || (!staleChunk && g + 1 == generation)) copy = &it->second;
    }
    LoggedInode standing;
    if (copy == nullptr && staleChunk) {
      // The inode as it stands is the file's last state.
      standing.mode = core.mode;
      standing.version = core.version;
      standing.format = core.format;
      standing.size = core.size;
      standing.extentCount = core.extentCount;
      standing.modifyTime = core.modifyTime;
      standing.changeTime = core.changeTime;
      copy = &standing;
    }

    XfsEntry entry;
    XfsRestoredInode restored;
    entry.inodePosition = position;
    entry.linkCount = 1;
    entry.modifyTime = core.modifyTime;
    entry.changeTime = core.changeTime;
    bool folder = false;
    if (copy != nullptr) {
      folder = (copy->mode & 0xF000) == 0x4000;
      entry.mode = copy->mode;
      entry.modifyTime = copy->modifyTime;
      entry.changeTime = copy->changeTime;
      restored.fromLog = copy != &standing;
      restored.sizeKnown = true;
      restored.logOrder = copy->order;
      restored.mode = copy->mode;
      restored.size = copy->size;
      restored.format = copy->format;
      restored.extentCount = copy->extentCount;
      restored.fork = copy->fork;
      if (folder) ReadFreedFolder(inode, copy->format, copy->version == 3, copy->extentCount, literal);
    } else if (LooksLikeShortformFolder(literal)) {
      folder = true;
      ReadFreedFolder(inode, kFormatLocal, core.version == 3, 0, literal);
    } else {
      // Without a copy, only a file whose extents are still in the inode can be given back,
      // and only as the whole blocks they cover: the size is gone.
      std::vector<XfsExtent> extents = PlausibleExtents(part_, literal);
      if (extents.empty()) return;
      restored.format = kFormatExtents;
      restored.extentCount = extents.size();
      restored.size = (extents.back().fileBlock + extents.back().count) * part_.blockSize;
    }
    entry.entryKind = folder ? kKindDeletedFolder : kKindDeletedFile;
    entry.fileSize = folder ? 0 : restored.size;
    entry.sideFacts |= kFromJournal;
    analysis_.xfsEntries.emplace(inode, std::move(entry));
    analysis_.xfsRestored.emplace(position, std::move(restored));
    added_.push_back(inode);
  }

  // The literal area: a freed inode has no attribute fork any more, so all of it.
  static Bytes Literal(Bytes inode, const XfsInodeCore& core) {
    uint64_t coreBytes = core.version == 3 ? kCoreBytesV3 : kCoreBytesV2;
    return SubBytes(inode, coreBytes, inode.size() > coreBytes ? inode.size() - coreBytes : 0);
  }

  // An inode in use that no folder the walk read names: read as the walk reads any inode
  // (a folder with its whole subtree), placed below the folder a short-form folder names as
  // its parent, else in "Extra Found Files".
  void AddOrphan(uint64_t inode, const XfsInodeCore& core, Bytes literal) {
    if (!KnownFileType(core.mode)) return;
    for (uint64_t system : facts_.systemInodes)
      if (system == inode) return;
    XfsEntry entry;
    if (ReadXfsInode(analysis_, h_, facts_, inode, entry) != 1) return;
    if ((core.mode & 0xF000) == 0x4000 && core.format == kFormatLocal) {
      uint64_t parent = read_u8(literal, kSfWideNumbers) != 0 ? read_be64(literal, kSfParent)
                                                              : read_be32(literal, kSfParent);
      if (parent != 0 && parent != inode) parentOf_.emplace(inode, parent);
    }
    entry.linked = 0;
    const XfsEntry* read = &entry;
    auto [it, inserted] = analysis_.xfsEntries.try_emplace(inode, std::move(entry));
    if (!inserted) return;
    // Further names of its children were filed under the record the inode was read into.
    analysis_.MoveLinkNames(read, &it->second);
    orphans_.push_back(inode);
  }

  // Whether the inode lies in a chunk the inode btree of a fully read group no longer has.
  bool InFreedChunk(uint64_t inode) const {
    XfsGeometry g = XfsGeometryOf(part_);
    uint32_t inopblog = InodesPerBlockLog(g);
    uint64_t group = inode >> (g.agBlockLog + inopblog);
    if (!wholeGroups_.count(group)) return false;
    // Chunks start at any multiple of the inode alignment, not only at multiples of 64.
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), inode);
    return after == chunks_.begin() || inode - *std::prev(after) >= kInodesPerChunk;
  }

  // Whether a freed inode's literal area reads as a short-form folder: a parent that is an
  // inode number of this file system and a first entry whose name and number look whole.
  bool LooksLikeShortformFolder(Bytes literal) const {
    uint64_t count = read_u8(literal, kSfCount), wide = read_u8(literal, kSfWideNumbers);
    if (wide != 0 && wide != count) return false;
    uint64_t parent = wide != 0 ? read_be64(literal, kSfParent) : read_be32(literal, kSfParent);
    if (parent == 0 || XfsInodePosition(analysis_, parent) == UINT64_MAX) return false;
    bool whole = false;
    ParseStaleShortformDir(facts_, literal, false, [&](uint64_t child, const uint8_t*, size_t) {
      whole = XfsInodePosition(analysis_, child) != UINT64_MAX;
      return false;  // the first entry tells
    });
    return whole;
  }

  // The entries a freed folder still names: a short-form folder's in the inode, a block
  // folder's in the blocks its extents still point at.
  void ReadFreedFolder(uint64_t inode, uint8_t format, bool v3, uint64_t extentCount, Bytes literal) {
    auto sink = [&](uint64_t child, const uint8_t* name, size_t length) {
      AddName(inode, child, name, length);
      return true;
    };
    if (format == kFormatLocal) {
      uint64_t parent = read_u8(literal, kSfWideNumbers) != 0 ? read_be64(literal, kSfParent)
                                                              : read_be32(literal, kSfParent);
      if (parent != 0 && parent != inode) parentOf_.emplace(inode, parent);
      ParseStaleShortformDir(facts_, literal, v3, sink);
      return;
    }
    if (format != kFormatExtents) return;
    XfsNameSink live = [&](uint64_t child, const uint8_t* name, size_t length) {
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return true;
      return sink(child, name, length);
    };
    XfsNameSink stale = [&](uint64_t low, const uint8_t* name, size_t length) {
      return sink(FullNumber(inode, low), name, length);
    };
    uint64_t count = std::min<uint64_t>(extentCount, literal.size() / kExtentBytes);
    for (uint64_t i = 0; i < count && !analysis_.Cancelled(); ++i) {
      XfsExtent x = DecodeXfsExtent(SubBytes(literal, i * kExtentBytes, kExtentBytes));
      uint64_t at = XfsBlockPosition(part_, x.fsBlock, 0);
      if (at == UINT64_MAX) continue;
      // Only the data blocks of the folder (the leaf and free blocks lie far past them).
      ParseDirExtent(analysis_, h_, facts_, at, x.count, live, &stale);
    }
  }

  // Each deleted entry takes the first name found for it, under the folder that gave it.
  void Link() {
    std::unordered_set<uint64_t> added(added_.begin(), added_.end());
    added.insert(orphans_.begin(), orphans_.end());
    for (const XfsStaleName& n : names_) {
      if (!added.count(n.inode)) continue;
      auto it = analysis_.xfsEntries.find(n.inode);
      if (it == analysis_.xfsEntries.end() || !it->second.entryName.empty()) continue;
      std::string name = analysis_.DecodeName(reinterpret_cast<const uint8_t*>(n.name.data()), n.name.size());
      if (name.empty()) continue;
      it->second.entryName = std::move(name);
      it->second.parentId = n.folder != n.inode ? n.folder : 0;
    }
    // A freed folder no name reaches still says which folder held it.
    for (const auto& [inode, parent] : parentOf_) {
      auto it = analysis_.xfsEntries.find(inode);
      if (it != analysis_.xfsEntries.end() && it->second.parentId == 0 && it->second.entryName.empty())
        it->second.parentId = parent;
    }
  }

  FsAnalysis& analysis_;
  const PartInfo& part_;
  DiskHandle& h_;
  const XfsFacts& facts_;
  XfsLogFacts log_;
  std::vector<XfsStaleName> names_;
  std::deque<uint64_t> work_;
  std::unordered_set<uint64_t> queued_;
  std::unordered_map<uint64_t, uint64_t> parentOf_;
  std::vector<uint64_t> added_;
  std::vector<uint64_t> orphans_;
  std::vector<uint64_t> chunks_;  // first inode of every allocated chunk, sorted
  std::unordered_set<uint64_t> wholeGroups_;
};

}  // namespace

void AddXfsDeletedEntries(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts) {
  if (analysis.partition == nullptr || analysis.disk == nullptr || !XfsGeometryUsable(*analysis.partition)) return;
  DeletedPass pass(analysis, h, facts);
  pass.Run();
}

}  // namespace delver
