// XFS inode facts beyond the tree's: owner, group, access and creation times, and the
// attribute fork (short form in the inode, or a single leaf block).
#include <algorithm>
#include <vector>

#include "analysis/xfs.h"
#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

// The inode bytes of entry; false when it was made up or cannot be read. Folders carry no
// inode position: theirs follows from the inode number.
bool LoadInode(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry, std::vector<uint8_t>& buffer,
               Bytes& inode) {
  if (analysis.partition == nullptr || entry.mode == 0) return false;
  uint64_t position = entry.inodePosition;
  if (position == 0) position = XfsInodePosition(analysis, EntryMap<XfsEntry>::KeyOf(entry));
  if (position == UINT64_MAX || !ReadInodeBytes(*analysis.partition, h, position, buffer, inode)) return false;
  // The slot must still hold this entry's inode (same file type).
  return BytesEqual(inode, 0, kInodeMagic) && (read_be16(inode, kInoMode) & 0xF000) == (entry.mode & 0xF000);
}

std::string PrefixedName(uint8_t flags, Bytes name) {
  const char* prefix = (flags & kAttrFlagSecure) ? "security." : (flags & kAttrFlagRoot) ? "trusted." : "user.";
  return prefix + std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

void ParseXfsShortformAttrs(Bytes fork, XattrList& out) {
  uint64_t total = read_be16(fork, 0);
  uint8_t count = read_u8(fork, 2);
  Bytes area = SubBytes(fork, 0, total);  // the header's size, never past the fork
  uint64_t p = kAttrShortHeaderBytes;
  for (uint8_t k = 0; k < count; ++k) {
    uint8_t nameLen = read_u8(area, p), valueLen = read_u8(area, p + 1), flags = read_u8(area, p + 2);
    uint64_t body = p + kAttrShortEntryBytes;
    if (!InBounds(area, body, static_cast<uint64_t>(nameLen) + valueLen) || nameLen == 0) {
      out.unreadable += count - k;  // the rest cannot be found
      return;
    }
    Bytes name = area.subspan(static_cast<size_t>(body), nameLen);
    Bytes value = area.subspan(static_cast<size_t>(body + nameLen), valueLen);
    out.items.push_back({PrefixedName(flags, name), std::string(reinterpret_cast<const char*>(value.data()), value.size())});
    p = body + nameLen + valueLen;
  }
}

void ParseXfsAttrLeaf(Bytes block, XattrList& out) {
  uint16_t magic = read_be16(block, kAttrLeafMagicAt);
  bool v5 = magic == kAttrLeafMagicV5;
  if (!v5 && magic != kAttrLeafMagicV4) {
    ++out.unreadable;  // a node block of an attribute tree, or damage
    return;
  }
  uint64_t count = read_be16(block, v5 ? kAttrLeafCountV5 : kAttrLeafCountV4);
  uint64_t entries = v5 ? kAttrLeafEntriesV5 : kAttrLeafEntriesV4;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t at = entries + k * kAttrLeafEntryBytes;
    if (!InBounds(block, at, kAttrLeafEntryBytes)) {
      out.unreadable += static_cast<uint32_t>(std::min<uint64_t>(count - k, UINT32_MAX));
      return;
    }
    uint64_t nameAt = read_be16(block, at + 4);
    uint8_t flags = read_u8(block, at + 6);
    if (flags & kAttrFlagIncomplete) continue;  // half-set, never finished
    if (!(flags & kAttrFlagLocal)) {
      ++out.unreadable;  // the value lives in blocks of its own
      continue;
    }
    uint64_t valueLen = read_be16(block, nameAt);
    uint8_t nameLen = read_u8(block, nameAt + 2);
    if (nameLen == 0 || !InBounds(block, nameAt + 3, nameLen + valueLen)) {
      ++out.unreadable;
      continue;
    }
    Bytes name = block.subspan(static_cast<size_t>(nameAt + 3), nameLen);
    Bytes value = block.subspan(static_cast<size_t>(nameAt + 3 + nameLen), static_cast<size_t>(valueLen));
    out.items.push_back({PrefixedName(flags, name), std::string(reinterpret_cast<const char*>(value.data()), value.size())});
  }
}

bool ReadXfsStat(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry, EntryStat& stat) {
  std::vector<uint8_t> buffer;
  Bytes inode;
  if (!LoadInode(analysis, h, entry, buffer, inode)) return false;
  stat = EntryStat{};
  stat.uid = read_be32(inode, kInoUid);
  stat.gid = read_be32(inode, kInoGid);
  stat.accessTime = XfsTimeSeconds(inode, kInoAccessTime);
  if (read_u8(inode, kInoVersion) == 3) {
    stat.createTime = XfsTimeSeconds(inode, kInoCreateTime);
    stat.hasCreateTime = true;
  }
  // A block count past what the partition holds is damage, not a size.
  const uint64_t blocks = read_be64(inode, kInoBlocks);
  const uint64_t blockSize = analysis.partition != nullptr ? analysis.partition->blockSize : 0;
  const int64_t partitionBytes = analysis.partition != nullptr ? analysis.partition->sizeBytes : 0;
  if (blockSize != 0 && partitionBytes > 0 && blocks <= static_cast<uint64_t>(partitionBytes) / blockSize) {
    stat.allocatedBytes = blocks * blockSize;
    stat.hasAllocated = true;
  }
  return true;
}

bool ReadXfsXattrs(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry, XattrList& out) {
  std::vector<uint8_t> buffer;
  Bytes inode;
  if (!LoadInode(analysis, h, entry, buffer, inode)) return false;
  uint8_t forkOffset = read_u8(inode, kInoForkOffset);
  if (forkOffset == 0) return true;
  uint64_t start = (read_u8(inode, kInoVersion) == 3 ? kCoreBytesV3 : kCoreBytesV2) + forkOffset * 8ull;
  Bytes fork = SubBytes(inode, start, inode.size());
  switch (read_u8(inode, kInoAttrFormat)) {
    case kFormatLocal: ParseXfsShortformAttrs(fork, out); return true;
    case kFormatExtents: break;
    default: ++out.unreadable; return true;  // an attribute tree
  }
  // One leaf block at the fork's block 0 holds every attribute of a small set; a fork of
  // more blocks starts with a node block, which the leaf parser refuses.
  uint64_t records = read_be16(inode, kInoAttrExtentCount);
  for (uint64_t k = 0; k < records; ++k) {
    Bytes record = SubBytes(fork, k * kExtentBytes, kExtentBytes);
    if (record.size() < kExtentBytes) break;
    XfsExtent x = DecodeXfsExtent(record);
    if (x.fileBlock != 0 || x.count == 0) continue;
    const PartInfo& part = *analysis.partition;
    uint64_t at = XfsBlockPosition(part, x.fsBlock);
    if (at == UINT64_MAX || part.blockSize == 0 || part.blockSize > 65536) break;
    std::vector<uint8_t> block(part.blockSize);
    if (ReadDisk(&h, block.data(), part.blockSize, at) != part.blockSize) break;
    ParseXfsAttrLeaf(Bytes(block), out);
    return true;
  }
  ++out.unreadable;
  return true;
}

}  // namespace delver
