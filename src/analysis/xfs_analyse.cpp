// The XFS analysis flow and the folder walk from an inode.
#include <vector>

#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

struct DirRecord {
  uint64_t inode = 0;
  std::string name;  // bytes as stored
};

std::string DiskName(const FsAnalysis& analysis) {
  return analysis.disk != nullptr ? analysis.disk->displayName : std::string();
}

// Collects a folder's entries other than "." and "..".
XfsNameSink Collector(std::vector<DirRecord>& out) {
  return [&out](uint64_t inode, const uint8_t* name, size_t length) {
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return true;
    out.push_back({inode, std::string(reinterpret_cast<const char*>(name), length)});
    return true;
  };
}

// The piece of inode table read last: the children of a folder mostly sit in the same
// inode chunks, so one read serves many of them instead of one read per inode.
struct InodeWindow {
  static constexpr uint32_t kBytes = 32 * 1024;
  uint64_t start = 0;  // absolute device position of bytes[0]
  uint32_t got = 0;    // bytes read there
  std::vector<uint8_t> bytes;

  // The inode at absolute position `at`, when the window holds (or can be moved to hold)
  // all of it; false leaves the caller to read it alone (and report a failure).
  bool Find(DiskHandle& h, uint64_t at, uint64_t length, Bytes& out) {
    if (length > kBytes) return false;
    if (!(got > 0 && at >= start && at - start + length <= got)) {
      bytes.resize(kBytes);
      start = at / kBytes * kBytes;
      got = ReadDisk(&h, bytes.data(), kBytes, start);
      if (at - start + length > got) {
        got = 0;
        return false;
      }
    }
    out = Bytes(bytes.data() + (at - start), length);
    return true;
  }
};

// Reads one inode into entry; a folder's entries go to records (its children are not read).
int ReadOneInode(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, uint64_t inode, XfsEntry& entry,
                 std::vector<DirRecord>& records, InodeWindow& window) {
  if (analysis.Cancelled() || analysis.partition == nullptr) return 0;
  const PartInfo& part = *analysis.partition;
  uint32_t inodeSize = XfsGeometryOf(part).inodeSize;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  uint64_t p = XfsInodePosition(analysis, inode);
  if (p == UINT64_MAX) {
    PostResourceArgValueLine(analysis.outputWindow, "error", DiskName(analysis), kError,
                             static_cast<int64_t>(p + start));
    return 0;
  }
  if (!analysis.xfsVisitedInodes.ClaimIfFree(p + start, inodeSize)) return 0;

  std::vector<uint8_t> buffer;
  Bytes bytes;
  uint64_t readAt = 0;
  if (!window.Find(h, p + start, inodeSize, bytes) && !ReadInodeBytes(part, h, p, buffer, bytes, &readAt)) {
    PostResourceArgValueLine(analysis.outputWindow, "error", DiskName(analysis), kError,
                             static_cast<int64_t>(readAt));
    return 0;
  }
  XfsInodeCore core;
  if (!ParseXfsInodeCore(bytes, core)) {
    // An inode in sectors that could not be read: its name stays, marked.
    if (h.disk != nullptr && KnownUnreadable(h.disk->devicePath, p + start, inodeSize))
      entry.sideFacts |= kMetadataUnreadable;
    return 0;
  }
  entry.fileSize = core.size;
  entry.modifyTime = core.modifyTime;
  entry.changeTime = core.changeTime;
  entry.linkCount = static_cast<uint16_t>(std::min<uint32_t>(core.linkCount, 0xFFFF));

  uint16_t type = core.mode & 0xF000;
  if (type != 0x4000) {
    if (!KnownFileType(core.mode)) return 0;
    // Files, symbolic links, devices, pipes and sockets keep their inode for reading.
    entry.entryKind = type == 0x8000 ? kKindFile : kKindOther;
    entry.mode = core.mode;
    entry.inodePosition = p;
    return 1;
  }
  entry.entryKind = kKindFolder;
  entry.mode = core.mode;
  XfsNameSink sink = Collector(records);
  // What removed entries left in the folder's blocks, for the deleted pass.
  XfsNameSink stale = [&analysis, inode](uint64_t low, const uint8_t* name, size_t length) {
    analysis.xfsStaleNames.push_back({inode, low, std::string(reinterpret_cast<const char*>(name), length)});
    return true;
  };
  bool v3 = core.version == 3;
  if (core.format == kFormatLocal) {
    ParseShortformDir(facts, core.dataFork, v3, sink);
  } else if (core.format == kFormatExtents) {
    uint64_t count = std::min<uint64_t>(core.extentCount, core.dataFork.size() / kExtentBytes);
    for (uint64_t i = 0; i < count && !analysis.Cancelled(); ++i) {
      XfsExtent x = DecodeXfsExtent(SubBytes(core.dataFork, i * kExtentBytes, kExtentBytes));
      uint64_t at = XfsBlockPosition(part, x.fsBlock, 0);
      if (at == UINT64_MAX) {
        PostResourceArgValueLine(analysis.outputWindow, "error", DiskName(analysis), kError,
                                 static_cast<int64_t>(at));
        continue;
      }
      ParseDirExtent(analysis, h, facts, at, x.count, sink, &stale);
    }
  } else if (core.format == kFormatBtree) {
    ReadFolderBtree(analysis, h, facts, core.dataFork, sink, &stale);
  }
  return 1;
}

struct Frame {
  XfsEntry* folder;
  std::vector<DirRecord> records;
  size_t next = 0;
};

// Enters the children of folder, depth first: a child folder's subtree is complete before
// the next sibling is read. The frames live on the heap, so no depth of folders can
// exhaust the stack.
void WalkFolder(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, XfsEntry& folder,
                std::vector<DirRecord> records, InodeWindow& window) {
  std::vector<Frame> stack;
  stack.push_back({&folder, std::move(records), 0});
  while (!stack.empty()) {
    if (analysis.Cancelled()) return;
    Frame& top = stack.back();
    if (top.next >= top.records.size()) {
      stack.pop_back();
      continue;
    }
    XfsEntry* parent = top.folder;
    DirRecord record = std::move(top.records[top.next++]);
    XfsEntry child;
    child.entryName = analysis.DecodeName(reinterpret_cast<const uint8_t*>(record.name.data()), record.name.size());
    if (child.entryName.empty()) continue;  // a name of zero bytes is no name
    std::vector<DirRecord> grandchildren;
    int read = ReadOneInode(analysis, h, facts, record.inode, child, grandchildren, window);
    std::string name = child.entryName;
    auto [it, inserted] = analysis.xfsEntries.try_emplace(record.inode, std::move(child));
    XfsEntry& stored = it->second;
    if (!inserted && stored.entryName.empty()) stored.entryName = name;
    if (stored.linked == 0) {
      parent->children.push_back(&stored);
      stored.linked = 2;
    } else if (!inserted && stored.entryKind != kKindFolder && &stored != parent &&
               stored.extraNames + 1 < stored.linkCount) {
      // A further name of a file with several links: listed here too, under this name. No
      // more names than the inode counts, so a crafted folder naming one file a million
      // times lists it as often as it really can be named.
      ++stored.extraNames;
      analysis.AddLinkName(*parent, static_cast<uint32_t>(parent->children.size()), std::move(name), {});
      parent->children.push_back(&stored);
    }
    if (read == 1 && inserted && stored.entryKind == kKindFolder && !grandchildren.empty())
      stack.push_back({&stored, std::move(grandchildren), 0});  // top is not used after this
  }
}

}  // namespace

int ReadXfsInode(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, uint64_t inode, XfsEntry& entry) {
  std::vector<DirRecord> records;
  InodeWindow window;
  int read = ReadOneInode(analysis, h, facts, inode, entry, records, window);
  if (read == 1 && entry.entryKind == kKindFolder && !records.empty())
    WalkFolder(analysis, h, facts, entry, std::move(records), window);
  return read;
}

void AnalyseXfs(FsAnalysis& analysis) {
  analysis.ResetXfs();
  if (analysis.partition == nullptr || analysis.disk == nullptr) return;
  PartInfo& part = *analysis.partition;
  DiskHandle h;
  h.disk = analysis.disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
    PostResourceArgLine(analysis.outputWindow, "error", analysis.disk->displayName, kError);
    return;
  }
  bool fromScan = part.origin == kOriginPartScan;
  std::string why;
  if (!XfsGeometryUsable(part, &why)) {
    // Nothing can be located with this record; the result is the empty top folders.
    PostOutputLine(analysis.outputWindow, "warning",
                   analysis.disk->displayName + " " + part.name + ": " + why + "; not analysed", kWarning);
    if (fromScan) {
      BuildXfsTree(analysis);
    } else if (part.origin == kOriginTable || part.origin == kOriginQuickScan) {
      XfsEntry root;
      root.entryKind = kKindFolder;
      root.entryName = "Root";
      analysis.xfsEntries.emplace(XfsGeometryOf(part).rootInode, std::move(root));
    }
    CloseDisk(&h);
    return;
  }
  XfsFacts facts;
  ReadXfsFacts(part, h, facts);
  if (facts.valid && part.startOffset >= 0 && facts.superblockPosition != static_cast<uint64_t>(part.startOffset))
    PostOutputLine(analysis.outputWindow, "File System",
                   analysis.disk->displayName + " " + part.name + ": the superblock cannot be read; the copy of AG 1 at byte " +
                       std::to_string(facts.superblockPosition) + " is used",
                   kInfo);
  if (part.origin == kOriginTable || part.origin == kOriginQuickScan) {
    XfsEntry root;
    root.entryKind = kKindFolder;
    root.entryName = "Root";
    uint64_t rootInode = XfsGeometryOf(part).rootInode;
    ReadXfsInode(analysis, h, facts, rootInode, root);
    analysis.visitedBlocks.clear();
    analysis.xfsVisitedInodes.Clear();
    analysis.xfsVisitedFolderBytes.Clear();
    // A damaged folder below may name the root inode; that name then holds an unread stub.
    // The root replaces it and leaves that folder, so the tree keeps its "Root" and no loop.
    auto [it, inserted] = analysis.xfsEntries.emplace(rootInode, root);
    if (!inserted) {
      XfsEntry* stub = &it->second;
      *stub = root;
      stub->linked = 0;
      for (auto& [key, e] : analysis.xfsEntries) analysis.RemoveChild(e, e.children, stub);
    }
    // The root was read into a local record: further names it gives follow it into the map.
    analysis.MoveLinkNames(&root, &it->second);
    AddXfsDeletedEntries(analysis, h, facts);
  } else if (fromScan) {
    ScanXfsInodeRuns(analysis, h, facts);
    ScanXfsDirBlocks(analysis, h, facts);
    analysis.xfsStaleNames.clear();
    analysis.visitedBlocks.clear();
    analysis.xfsVisitedInodes.Clear();
    analysis.xfsVisitedFolderBytes.Clear();
    BuildXfsTree(analysis);
  }
  // Made-up folders and folders met across groups wait unsorted; merged once here, every
  // later walk of the tree (listing, filter, recovery) runs over the sorted array alone.
  analysis.xfsEntries.Compact();
  CloseDisk(&h);
}

}  // namespace delver
