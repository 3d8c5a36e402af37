// Reading an XFS file's bytes from the data fork of its inode: local data, extent lists and
// extent-map btrees; holes and unwritten extents read as zeros.
#include <algorithm>
#include <set>
#include <vector>

#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

constexpr uint64_t kReadPiece = 1 << 20;
constexpr size_t kMaxProblems = 32;
constexpr uint64_t kMaxSymlinkBytes = 1024;  // longest target Linux stores

class XfsFileReader {
 public:
  XfsFileReader(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry, const ContentSink& sink,
                ContentReport& report, uint64_t limit, RangeSet* claimedNodes)
      : part_(*analysis.partition), h_(h), entry_(entry), sink_(sink), report_(report), claimedNodes_(claimedNodes) {
    wanted_ = std::min(entry.fileSize, limit);
    blockSize_ = part_.blockSize;
  }

  void Run() {
    if (wanted_ == 0) return;
    std::string why;
    if (!XfsGeometryUsable(part_, &why)) {
      Note(why);
      return Zeros(wanted_, &report_.unreadableBytes);
    }
    std::vector<uint8_t> buffer;
    Bytes inode;
    if (!ReadInodeBytes(part_, h_, entry_.inodePosition, buffer, inode)) {
      Note("the inode cannot be read");
      return Zeros(wanted_, &report_.unreadableBytes);
    }
    XfsInodeCore core;
    if (!ParseXfsInodeCore(inode, core) || !KnownFileType(core.mode)) {
      // The inode was freed or overwritten since; its pointers say nothing about this file.
      Note("the inode no longer describes a file");
      report_.pointersLost = true;
      return;
    }
    if (core.flags & kFlagRealtime) {
      Note("the file's data is on the realtime device, which is not part of this partition");
      return Zeros(wanted_, &report_.unreadableBytes);
    }
    switch (core.format) {
      case kFormatLocal: {
        Bytes local = SubBytes(core.dataFork, 0, wanted_);
        Deliver(local.data(), local.size());
        if (local.size() < wanted_) {
          Note("the data in the inode is shorter than the file size");
          ++report_.damagedPointers;
        }
        break;
      }
      case kFormatExtents: {
        uint64_t count = core.extentCount;
        if (count > core.dataFork.size() / kExtentBytes) {
          Note("the extent count is more than the inode holds");
          ++report_.damagedPointers;
          count = core.dataFork.size() / kExtentBytes;
        }
        for (uint64_t i = 0; i < count && !Done(); ++i)
          Extent(DecodeXfsExtent(SubBytes(core.dataFork, i * kExtentBytes, kExtentBytes)));
        break;
      }
      case kFormatBtree:
        Btree(core.dataFork);
        break;
      default:
        Note("the inode holds no data fork of a known format");
        ++report_.damagedPointers;
        break;
    }
    if (stopped_) return;
    // What no extent covers up to the end of the file is a hole, or lost with a damaged node.
    uint64_t rest = wanted_ - report_.bytesDelivered;
    Zeros(rest, report_.damagedPointers != 0 ? &report_.unreadableBytes : &report_.holeBytes);
  }

 private:
  struct Level {
    std::vector<uint64_t> pointers;
    size_t next = 0;
    uint32_t level = 0;  // level of the nodes the pointers lead to
  };

  void Note(std::string text) {
    if (report_.problems.size() < kMaxProblems) report_.problems.push_back(std::move(text));
  }

  bool Done() const { return stopped_ || report_.bytesDelivered >= wanted_; }

  void Deliver(const uint8_t* data, uint64_t length) {
    if (stopped_) return;
    length = std::min(length, wanted_ - report_.bytesDelivered);
    if (length == 0) return;
    if (Cancelled() || !sink_.bytes(data, static_cast<size_t>(length))) {
      report_.cancelled = true;
      stopped_ = true;
      return;
    }
    report_.bytesDelivered += length;
  }

  void Zeros(uint64_t bytes, uint64_t* counter) {
    bytes = std::min(bytes, wanted_ - report_.bytesDelivered);
    *counter += bytes;
    if (stopped_) return;
    uint64_t took = SinkZeros(sink_, bytes);
    report_.bytesDelivered += took;
    if (took < bytes) {
      report_.cancelled = true;
      stopped_ = true;
    }
  }

  // One extent, in file order; parts before what was already delivered are damage.
  void Extent(const XfsExtent& x) {
    uint64_t cursor = report_.bytesDelivered;
    uint64_t fileStart, length;
    if (__builtin_mul_overflow(x.fileBlock, blockSize_, &fileStart) || fileStart >= wanted_) {
      // Past the wanted bytes: nothing more of this extent (or of later ones) is needed,
      // unless the map is out of order, which the cursor check of later extents tells.
      return;
    }
    length = static_cast<uint64_t>(x.count) * blockSize_;
    if (x.count == 0) {
      Note("an extent of no blocks");
      ++report_.damagedPointers;
      return;
    }
    uint64_t skip = 0;
    if (fileStart < cursor) {
      ++report_.damagedPointers;
      Note("extents overlap or are out of order");
      if (fileStart + length <= cursor) return;
      skip = cursor - fileStart;
    } else if (fileStart > cursor) {
      Zeros(fileStart - cursor, &report_.holeBytes);
    }
    uint64_t bytes = std::min(length - skip, wanted_ - report_.bytesDelivered);
    if (bytes == 0 || stopped_) return;
    if (x.unwritten) return Zeros(bytes, &report_.unwrittenBytes);
    uint64_t position = XfsBlockPosition(part_, x.fsBlock, x.count);
    if (position == UINT64_MAX) {
      Note("an extent points outside the file system");
      return Zeros(bytes, &report_.unreadableBytes);
    }
    position += skip;
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(bytes, kReadPiece)));
    while (bytes > 0 && !stopped_) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, piece.size()));
      RangeSet bad;
      uint32_t got = ReadDiskChecked(&h_, piece.data(), n, position, &bad);
      if (got != n) {
        Note("a read failed");
        Deliver(piece.data(), got);
        Zeros(n - got, &report_.unreadableBytes);
      } else if (!bad.Empty()) {
        // Unreadable sectors came back as zeros: delivered, and counted as lost.
        Note("read error at byte " + std::to_string(bad.Ranges().front().start));
        report_.unreadableBytes += bad.Total();
        Deliver(piece.data(), n);
      } else {
        Deliver(piece.data(), n);
      }
      bytes -= n;
      position += n;
    }
  }

  // An extent-map btree of any depth, walked in key order with a stack of levels; each
  // level must be one below its parent and no node is read twice.
  void Btree(Bytes fork) {
    uint32_t rootLevel = read_be16(fork, 0);
    uint64_t area = fork.size() > kRootHeader ? fork.size() - kRootHeader : 0;
    uint64_t records = read_be16(fork, 2);
    if (rootLevel == 0 || rootLevel > kMaxBmapLevels || records > area / 16) {
      Note("the extent btree root in the inode is damaged");
      ++report_.damagedPointers;
      return;
    }
    std::vector<Level> stack(1);
    stack[0].level = rootLevel - 1;
    for (uint64_t i = 0; i < records; ++i)
      stack[0].pointers.push_back(read_be64(fork, kRootHeader + BtreePointerOffset(area) + i * 8));
    std::set<uint64_t> seen;
    std::vector<uint8_t> buffer(blockSize_);
    while (!stack.empty() && !Done()) {
      Level& top = stack.back();
      if (top.next >= top.pointers.size()) {
        stack.pop_back();
        continue;
      }
      uint64_t pointer = top.pointers[top.next++];
      uint32_t level = top.level;
      uint64_t position = XfsBlockPosition(part_, pointer);
      if (position == UINT64_MAX || !seen.insert(pointer).second) {
        Note(position == UINT64_MAX ? "a btree pointer leads outside the file system"
                                    : "a btree node is reached twice");
        ++report_.damagedPointers;
        continue;
      }
      // A node another file of this run already read is damage (files share no nodes); it
      // is not read again, so that many files sharing one crafted tree cost one reading.
      if (claimedNodes_ != nullptr && !claimedNodes_->ClaimIfFree(position, blockSize_)) {
        Note("a btree node belongs to another file");
        ++report_.damagedPointers;
        continue;
      }
      RangeSet bad;
      if (ReadDiskChecked(&h_, buffer.data(), blockSize_, position, &bad) != blockSize_ || !bad.Empty()) {
        Note("a btree node cannot be read");
        ++report_.damagedPointers;
        continue;
      }
      Bytes node(buffer.data(), buffer.size());
      uint64_t header = BmapHeaderBytes(node);
      if (header == 0 || read_be16(node, kBmapLevel) != level) {
        Note("a btree node is damaged");
        ++report_.damagedPointers;
        continue;
      }
      uint64_t nodeArea = node.size() - header;
      uint64_t count = read_be16(node, kBmapRecords);
      if (count > nodeArea / 16) {
        Note("a btree node claims more records than it holds");
        ++report_.damagedPointers;
        count = nodeArea / 16;
      }
      if (level == 0) {
        for (uint64_t i = 0; i < count && !Done(); ++i)
          Extent(DecodeXfsExtent(SubBytes(node, header + i * kExtentBytes, kExtentBytes)));
      } else {
        Level below;
        below.level = level - 1;
        for (uint64_t i = 0; i < count; ++i)
          below.pointers.push_back(read_be64(node, header + BtreePointerOffset(nodeArea) + i * 8));
        stack.push_back(std::move(below));  // top is not used after this
      }
    }
  }

  const PartInfo& part_;
  DiskHandle& h_;
  const XfsEntry& entry_;
  const ContentSink& sink_;
  ContentReport& report_;
  uint64_t wanted_ = 0;
  uint64_t blockSize_ = 0;
  bool stopped_ = false;
  RangeSet* claimedNodes_ = nullptr;
};

}  // namespace

bool ReadXfsFile(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry, const ContentSink& sink,
                 ContentReport& report, uint64_t limit, RangeSet* claimedNodes) {
  if (analysis.partition == nullptr) {
    report.problems.push_back("no partition");
    ++report.damagedPointers;
    return false;
  }
  XfsFileReader reader(analysis, h, entry, sink, report, limit, claimedNodes);
  reader.Run();
  return report.Complete();
}

std::string ReadXfsSymlinkTarget(const FsAnalysis& analysis, DiskHandle& h, const XfsEntry& entry,
                                 std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return std::string();
  };
  if (analysis.partition == nullptr) return fail("no partition");
  const PartInfo& part = *analysis.partition;
  if (!XfsGeometryUsable(part)) return fail("the partition's geometry is not usable");
  std::vector<uint8_t> buffer;
  Bytes inode;
  if (!ReadInodeBytes(part, h, entry.inodePosition, buffer, inode)) return fail("the inode cannot be read");
  XfsInodeCore core;
  if (!ParseXfsInodeCore(inode, core) || (core.mode & 0xF000) != 0xA000)
    return fail("the inode is not a symbolic link");
  if (core.size == 0 || core.size > kMaxSymlinkBytes) return fail("the target length is not one of a link");
  uint64_t size = core.size;
  if (core.format == kFormatLocal) {
    Bytes local = SubBytes(core.dataFork, 0, size);
    if (local.size() != size) return fail("the target runs past the inode");
    return std::string(reinterpret_cast<const char*>(local.data()), local.size());
  }
  if (core.format != kFormatExtents) return fail("the link's data fork is not of a known format");
  std::string target;
  uint64_t count = std::min<uint64_t>(core.extentCount, core.dataFork.size() / kExtentBytes);
  std::vector<uint8_t> block(part.blockSize);
  for (uint64_t i = 0; i < count && target.size() < size; ++i) {
    XfsExtent x = DecodeXfsExtent(SubBytes(core.dataFork, i * kExtentBytes, kExtentBytes));
    uint64_t blocks = std::min<uint64_t>(x.count, 4);  // a target spans a few blocks at most
    uint64_t position = XfsBlockPosition(part, x.fsBlock, blocks);
    if (position == UINT64_MAX) return fail("the target's block lies outside the file system");
    for (uint64_t b = 0; b < blocks && target.size() < size; ++b) {
      if (ReadDisk(&h, block.data(), part.blockSize, position + b * part.blockSize) != part.blockSize)
        return fail("the target's block cannot be read");
      Bytes bytes(block.data(), block.size());
      // Version 5 blocks start with a 56-byte header whose third field is the byte count.
      Bytes payload = bytes;
      if (BytesEqual(bytes, 0, "XSLM")) payload = SubBytes(bytes, 56, read_be32(bytes, 8));
      Bytes take = SubBytes(payload, 0, size - target.size());
      target.append(reinterpret_cast<const char*>(take.data()), take.size());
    }
  }
  if (target.size() != size) return fail("the target is shorter than its length");
  return target;
}

}  // namespace delver
