// XFS folder forms: short-form entries in the inode, directory data blocks, and the
// extent-map btree nodes that lead to the blocks of large folders.
#include <algorithm>
#include <vector>

#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

std::string DiskName(const FsAnalysis& analysis) {
  return analysis.disk != nullptr ? analysis.disk->displayName : std::string();
}

void ReadError(const FsAnalysis& analysis, uint64_t position) {
  PostResourceArgValueLine(analysis.outputWindow, "error", DiskName(analysis), kError,
                           static_cast<int64_t>(position));
}

}  // namespace

void ParseShortformDir(const XfsFacts& facts, Bytes fork, bool v3Inode, const XfsNameSink& sink) {
  uint64_t count = read_u8(fork, kSfCount);
  uint64_t numberBytes = read_u8(fork, kSfWideNumbers) != 0 ? 8 : 4;
  uint64_t typeBytes = (facts.valid ? facts.ftype : v3Inode) ? 1 : 0;
  uint64_t offset = kSfParent + numberBytes;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t nameLength = read_u8(fork, offset);
    if (nameLength == 0) break;
    // name length (1), offset (2), name, file type, inode number
    uint64_t length = kSfEntryName + nameLength + typeBytes + numberBytes;
    if (!InBounds(fork, offset, length)) break;
    uint64_t numberAt = offset + kSfEntryName + nameLength + typeBytes;
    uint64_t inode = numberBytes == 8 ? read_be64(fork, numberAt) : read_be32(fork, numberAt);
    if (!sink(inode, fork.data() + offset + kSfEntryName, nameLength)) break;
    offset += length;
  }
}

namespace {

// A name removed entries can have: bytes other than NUL and '/'.
bool PlausibleName(const uint8_t* name, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == 0 || name[i] == '/') return false;
  return !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

// The entries a free span [start, end) of a folder block still holds. Each removed entry
// keeps everything but the first half of its inode number, and its tag still gives its own
// offset (the span's last one carries the span's start instead), which tells a whole entry
// from leftover bytes.
void ParseFreeSpan(Bytes block, uint64_t start, uint64_t end, bool typed, const XfsNameSink& stale) {
  uint64_t at = start;
  while (at + kDirEntryName < end) {
    uint64_t nameLength = read_u8(block, at + kDirEntryNameLength);
    uint64_t bytes = DirEntryBytes(nameLength, typed);
    if (nameLength > 0 && at + bytes <= end) {
      uint64_t tag = read_be16(block, at + bytes - kDirEntryTagBytes);
      const uint8_t* name = block.data() + at + kDirEntryName;
      if ((tag == at || (at + bytes == end && tag == start)) && PlausibleName(name, nameLength)) {
        if (!stale(read_be32(block, at + kDirEntryInode + 4), name, nameLength)) return;
        at += bytes;
        continue;
      }
    }
    at += kDirEntryAlign;
  }
}

}  // namespace

namespace xfs_detail {

void ParseStaleShortformDir(const XfsFacts& facts, Bytes fork, bool v3Inode, const XfsNameSink& sink) {
  // The count may have been lowered (or the header rewritten) when entries were removed; the
  // entries behind it stay until the inode is used again. Taken while each looks whole.
  uint64_t numberBytes = read_u8(fork, kSfWideNumbers) != 0 ? 8 : 4;
  uint64_t typeBytes = (facts.valid ? facts.ftype : v3Inode) ? 1 : 0;
  uint64_t offset = kSfParent + numberBytes;
  while (true) {
    uint64_t nameLength = read_u8(fork, offset);
    uint64_t length = kSfEntryName + nameLength + typeBytes + numberBytes;
    if (nameLength == 0 || !InBounds(fork, offset, length)) return;
    const uint8_t* name = fork.data() + offset + kSfEntryName;
    if (!PlausibleName(name, nameLength)) return;
    uint64_t numberAt = offset + kSfEntryName + nameLength + typeBytes;
    uint64_t inode = numberBytes == 8 ? read_be64(fork, numberAt) : read_be32(fork, numberAt);
    if (inode == 0 || !sink(inode, name, nameLength)) return;
    offset += length;
  }
}

}  // namespace xfs_detail

void ParseXfsDirBlock(const XfsFacts& facts, Bytes block, bool requireMagic, const XfsNameSink& sink,
                      const XfsNameSink* stale) {
  uint64_t header;
  bool typed;
  if (IsDirBlockMagicV5(block)) {
    header = kDirHeaderV5;
    typed = true;  // version 5 always has file types
  } else if (IsDirBlockMagicV4(block)) {
    header = kDirHeaderV4;
    typed = facts.valid && facts.ftype;
  } else if (!requireMagic) {
    header = kDirHeaderV4;
    typed = facts.valid && facts.ftype;
  } else {
    return;
  }
  if (block.size() <= header) return;
  // A single-block folder keeps its hash leaf and a tail at the end of the block; entries
  // stop where they start.
  uint64_t end = block.size();
  if (IsSingleBlockDir(block)) {
    uint64_t leafBytes =
        static_cast<uint64_t>(read_be32(block, block.size() - kDirTailBytes)) * kDirLeafEntryBytes + kDirTailBytes;
    end = leafBytes <= block.size() - header ? block.size() - leafBytes : block.size() - kDirTailBytes;
  }
  uint64_t offset = header;
  while (offset < end) {
    if (read_be16(block, offset) == kDirFreeTag) {
      uint64_t freeLength = read_be16(block, offset + kDirFreeLength);
      if (freeLength == 0) return;  // a free region of no length is damage; nothing after it can be trusted
      if (stale != nullptr) ParseFreeSpan(block, offset, std::min(offset + freeLength, end), typed, *stale);
      offset += freeLength;
      continue;
    }
    // inode number (8), name length (1), name, file type, tag (2), padded to 8 bytes
    uint64_t nameLength = read_u8(block, offset + kDirEntryNameLength);
    if (nameLength == 0 || !InBounds(block, offset, kDirEntryName)) return;
    if (offset + kDirEntryName + nameLength > end) return;
    uint64_t inode = read_be64(block, offset + kDirEntryInode);
    if (!sink(inode, block.data() + offset + kDirEntryName, nameLength)) return;
    offset += DirEntryBytes(nameLength, typed);
  }
}

void ParseDirExtent(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, uint64_t position, uint64_t count,
                    const XfsNameSink& sink, const XfsNameSink* stale) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  uint64_t blockSize = part.blockSize;
  uint64_t dirBlock = XfsDirBlockSize(part, facts);
  if (blockSize == 0 || dirBlock == 0) return;
  // An extent that reaches past the file system is read up to its end only; one that starts
  // past it cannot be read at all.
  uint64_t fsEnd = static_cast<uint64_t>(part.startOffset) + static_cast<uint64_t>(part.sizeBytes);
  if (position < static_cast<uint64_t>(part.startOffset) || position >= fsEnd) {
    ReadError(analysis, position);
    return;
  }
  uint64_t total = std::min<uint64_t>(count, (fsEnd - position) / blockSize) * blockSize;
  // Damaged extents can overlap (many starting one block apart over the same blocks): each
  // folder block is parsed once per pass, whichever extent reaches it first. A folder block
  // only partly new to this extent was parsed, by its own alignment, with the extent that
  // covered the rest.
  std::vector<uint8_t> buffer;
  for (const RangeSet::Range& fresh : analysis.xfsVisitedFolderBytes.Claim(position, total)) {
    uint64_t from = position + (fresh.start - position + dirBlock - 1) / dirBlock * dirBlock;
    uint64_t to = position + (fresh.start + fresh.length - position) / dirBlock * dirBlock;
    for (uint64_t piece = from; piece < to && !analysis.Cancelled(); piece += kPieceBytes) {
      uint64_t length = std::min<uint64_t>(kPieceBytes, to - piece);
      buffer.resize(length);
      if (ReadDisk(&h, buffer.data(), static_cast<uint32_t>(length), piece) != length) {
        ReadError(analysis, piece);
        continue;
      }
      for (uint64_t at = 0; at + dirBlock <= length && !analysis.Cancelled(); at += dirBlock)
        ParseXfsDirBlock(facts, Bytes(buffer.data() + at, dirBlock), true, sink, stale);
    }
  }
}

void ReadFolderBtree(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, Bytes fork,
                     const XfsNameSink& sink, const XfsNameSink* stale) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  BmapWalk walk;
  walk.extent = [&](const XfsExtent& x) {
    uint64_t at = XfsBlockPosition(part, x.fsBlock, 0);
    if (at == UINT64_MAX)
      ReadError(analysis, at);
    else
      ParseDirExtent(analysis, h, facts, at, x.count, sink, stale);
    return !analysis.Cancelled();
  };
  // A node some walk of this pass read already is not read again (nor taken later for a
  // loose folder block by the scan passes).
  walk.admit = [&](uint64_t position) { return analysis.visitedBlocks.insert(position).second; };
  walk.problem = [&](BmapProblem problem, uint64_t position) {
    if (problem == BmapProblem::kOutside || problem == BmapProblem::kUnreadable) ReadError(analysis, position);
  };
  walk.cancel = analysis.cancel;
  WalkBmapTree(part, h, fork, walk);
}

}  // namespace delver
