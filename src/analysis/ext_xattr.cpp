// Ext inode facts beyond the tree's: owner, group, access and creation times, and the
// extended attributes in the inode body and in the attribute block.
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_internal.h"

namespace delver {

using namespace ext_detail;

namespace {

// Reads the inode slot of entry; empty when the entry was made up or the slot is unreadable.
std::vector<uint8_t> ReadSlot(const FsAnalysis& analysis, DiskHandle& h, const ExtEntry& entry) {
  if (entry.inodePosition == 0 || analysis.partition == nullptr) return {};
  uint64_t slotSize = ExtGeometryOf(*analysis.partition).inodeSize;
  if (slotSize < kGoodOldInodeSize || slotSize > 65536) return {};
  std::vector<uint8_t> slot(static_cast<size_t>(slotSize));
  uint32_t got = ReadDisk(&h, slot.data(), static_cast<uint32_t>(slotSize), entry.inodePosition);
  if (got < kGoodOldInodeSize) return {};
  slot.resize(got);
  // The slot must still hold this entry's inode: a deleted entry's slot may be in use by
  // another file by now (an entry restored from the journal, a reused slot).
  Bytes bytes(slot);
  if (read_le64(bytes, 0) == 0 || read_le16(bytes, kInoMode) != entry.mode) return {};
  if (IsDeletedKind(entry.entryKind) && read_le16(bytes, kInoLinkCount) != 0 && read_le32(bytes, kInoDeletionTime) == 0)
    return {};
  return slot;
}

// Where the extra fields of a large inode end (128 for a 128-byte inode); 0 when the extra
// size does not fit the slot.
uint64_t ExtraEnd(Bytes slot) {
  if (slot.size() <= kGoodOldInodeSize) return kGoodOldInodeSize;
  uint64_t end = kGoodOldInodeSize + read_le16(slot, kInoExtraSize);
  return end <= slot.size() ? end : 0;
}

const char* PrefixOf(uint8_t index) {
  switch (index) {
    case 1: return "user.";
    case 4: return "trusted.";
    case 6: return "security.";
    case 7: return "system.";
    default: return nullptr;
  }
}

constexpr uint8_t kIndexAclAccess = 2;
constexpr uint8_t kIndexAclDefault = 3;

}  // namespace

bool ExtAclToXattr(Bytes stored, std::string& out) {
  // Stored: a version word (1), then 4-byte entries (tag, permissions) for the owner, owning
  // group, mask and others, and 8-byte entries (with an id) for named users and groups.
  constexpr uint16_t kTagUser = 0x02, kTagGroup = 0x08;
  constexpr uint32_t kUndefinedId = 0xFFFFFFFFu;
  if (stored.size() < 4 || read_le32(stored, 0) != 1) return false;
  out.assign({2, 0, 0, 0});
  for (uint64_t p = 4; p < stored.size();) {
    if (!InBounds(stored, p, 4)) return false;
    uint16_t tag = read_le16(stored, p), perm = read_le16(stored, p + 2);
    uint32_t id = kUndefinedId;
    p += 4;
    if (tag == kTagUser || tag == kTagGroup) {
      if (!InBounds(stored, p, 4)) return false;
      id = read_le32(stored, p);
      p += 4;
    }
    const uint8_t entry[8] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                              static_cast<uint8_t>(perm), static_cast<uint8_t>(perm >> 8),
                              static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    out.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  return true;
}

void ParseExtXattrEntries(Bytes entries, Bytes values, XattrList& out) {
  for (uint64_t p = 0; InBounds(entries, p, kXattrEntryBytes);) {
    if (read_le32(entries, p) == 0) break;  // end of the entries
    uint8_t nameLen = read_u8(entries, p + kXattrEntryNameLen);
    uint8_t index = read_u8(entries, p + kXattrEntryNameIndex);
    uint64_t valueOffset = read_le16(entries, p + kXattrEntryValueOffset);
    uint32_t valueInode = read_le32(entries, p + kXattrEntryValueInode);
    uint64_t valueSize = read_le32(entries, p + kXattrEntryValueSize);
    if (!InBounds(entries, p + kXattrEntryBytes, nameLen)) {
      ++out.unreadable;  // a name running past the area: nothing after it can be trusted
      break;
    }
    std::string name(reinterpret_cast<const char*>(entries.data() + p + kXattrEntryBytes), nameLen);
    p += (kXattrEntryBytes + nameLen + 3) & ~static_cast<uint64_t>(3);
    // Inline file data lives in "system.data": it is the file's contents, not an attribute.
    if (index == 7 && name == "data") continue;
    if (valueInode != 0 || !InBounds(values, valueOffset, valueSize)) {
      ++out.unreadable;
      continue;
    }
    Bytes value = values.subspan(static_cast<size_t>(valueOffset), static_cast<size_t>(valueSize));
    if (index == kIndexAclAccess || index == kIndexAclDefault) {
      std::string acl;
      if (!name.empty() || !ExtAclToXattr(value, acl)) {
        ++out.unreadable;
        continue;
      }
      out.items.push_back({index == kIndexAclAccess ? "system.posix_acl_access" : "system.posix_acl_default", acl});
      continue;
    }
    const char* prefix = PrefixOf(index);
    if (prefix == nullptr || name.empty()) {
      ++out.unreadable;
      continue;
    }
    out.items.push_back({prefix + name, std::string(reinterpret_cast<const char*>(value.data()), value.size())});
  }
}

bool ReadExtStat(const FsAnalysis& analysis, DiskHandle& h, const ExtEntry& entry, EntryStat& stat) {
  std::vector<uint8_t> buffer = ReadSlot(analysis, h, entry);
  if (buffer.empty()) return false;
  Bytes slot(buffer);
  stat = EntryStat{};
  stat.uid = read_le16(slot, kInoUid) | static_cast<uint32_t>(read_le16(slot, kInoUidHi)) << 16;
  stat.gid = read_le16(slot, kInoGid) | static_cast<uint32_t>(read_le16(slot, kInoGidHi)) << 16;
  stat.accessTime = read_le32(slot, kInoAccessTime);
  if (uint64_t end = ExtraEnd(slot); end >= kInoCreateTimeEnd) {
    stat.createTime = read_le32(slot, kInoCreateTime);
    stat.hasCreateTime = true;
  }
  uint64_t blocks = read_le32(slot, kInoBlockCount);
  uint64_t unit = 512;
  if (analysis.extFacts.featureRoCompat & kRoCompatHugeFile) {
    blocks |= static_cast<uint64_t>(read_le16(slot, kInoBlockCountHi)) << 32;
    if ((read_le32(slot, kInoFlags) & kFlagHugeFile) && analysis.partition != nullptr &&
        UsableExtBlockSize(analysis.partition->blockSize))
      unit = analysis.partition->blockSize;
  }
  // Inline data lives in the inode: no block, and not sparse for it.
  // Inline data lives in the inode: no block, and not sparse for it. A count past what the
  // partition holds is damage, not a size.
  const int64_t partitionBytes = analysis.partition != nullptr ? analysis.partition->sizeBytes : 0;
  if (!(read_le32(slot, kInoFlags) & kFlagInlineData) && partitionBytes > 0 &&
      blocks <= static_cast<uint64_t>(partitionBytes) / unit) {
    stat.allocatedBytes = blocks * unit;
    stat.hasAllocated = true;
  }
  return true;
}

bool ReadExtXattrs(const FsAnalysis& analysis, DiskHandle& h, const ExtEntry& entry, XattrList& out) {
  std::vector<uint8_t> buffer = ReadSlot(analysis, h, entry);
  if (buffer.empty()) return false;
  Bytes slot(buffer);
  if (uint64_t end = ExtraEnd(slot); end > kGoodOldInodeSize && read_le32(slot, end) == kXattrBlockMagic) {
    Bytes area = SubBytes(slot, end + 4, slot.size());
    ParseExtXattrEntries(area, area, out);
  }
  uint64_t block = read_le32(slot, kInoFileAclLo) | static_cast<uint64_t>(read_le16(slot, kInoFileAclHi)) << 32;
  if (block == 0) return true;
  const PartInfo& part = *analysis.partition;
  uint64_t blockSize = part.blockSize;
  if (!UsableExtBlockSize(blockSize) || part.startOffset < 0 || block >= FileSystemBlocks(analysis)) {
    ++out.unreadable;
    return true;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(blockSize));
  uint64_t at = static_cast<uint64_t>(part.startOffset) + block * blockSize;
  if (ReadDisk(&h, bytes.data(), static_cast<uint32_t>(blockSize), at) != blockSize) {
    ++out.unreadable;
    return true;
  }
  ParseExtXattrBlock(Bytes(bytes), out);
  return true;
}

void ParseExtXattrBlock(Bytes block, XattrList& out) {
  // One block per attribute set on Linux; a header claiming more is not one we know.
  if (read_le32(block, 0) != kXattrBlockMagic || read_le32(block, kXattrBlockCount) != 1) {
    ++out.unreadable;
    return;
  }
  ParseExtXattrEntries(SubBytes(block, kXattrBlockHeaderBytes, block.size()), block, out);
}

}  // namespace delver
