// Reading the XFS internal log for what deleted files leave there: earlier copies of their
// inodes (mode, size, times, extent count) and of short-form folders (their names).
//
// The log is a circle and is not cleared on unmount, so records older than the tail still
// hold transactions that were written back long ago. Every record is checked whole (each
// data sector carries the record's cycle number); records are taken in the order they were
// written (cycle, then position) and a transaction counts once its commit is read.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "analysis/xfs_internal.h"

namespace delver {

using namespace xfs_detail;

namespace {

constexpr uint64_t kMaxRecordData = 256 * 1024;   // the largest record buffer the kernel writes
constexpr uint64_t kMaxHeaderSectors = kMaxRecordData / kLogHeaderCycleSpan;
constexpr uint64_t kScanPiece = 1024 * 1024;
constexpr uint64_t kMaxRegionBytes = 1024 * 1024;  // a region longer than this is not one of an inode item
constexpr uint8_t kTransactionClient = 0x69;

struct RecordPlace {
  uint32_t cycle = 0;
  uint64_t sector = 0;  // within the log
  bool operator<(const RecordPlace& o) const { return cycle != o.cycle ? cycle < o.cycle : sector < o.sector; }
};

// Whether a 16-bit item type reads as wanted in either byte order; little is set when it
// reads so in little-endian order.
bool ItemType(Bytes region, uint16_t& type, bool& little) {
  uint16_t le = read_le16(region, 0), be = read_be16(region, 0);
  if (le == kLogItemInode || le == kLogItemBuffer) {
    type = le;
    little = true;
    return true;
  }
  if (be == kLogItemInode || be == kLogItemBuffer) {
    type = be;
    little = false;
    return true;
  }
  type = le;
  little = true;
  return false;
}

uint16_t Read16(Bytes b, uint64_t off, bool little) { return little ? read_le16(b, off) : read_be16(b, off); }
uint32_t Read32(Bytes b, uint64_t off, bool little) { return little ? read_le32(b, off) : read_be32(b, off); }
uint64_t Read64(Bytes b, uint64_t off, bool little) { return little ? read_le64(b, off) : read_be64(b, off); }

// The state of one transaction while its operations come in, record after record.
struct Transaction {
  bool headerSeen = false;
  std::vector<uint8_t> region;  // the region being gathered (continued operations append)
  bool regionOpen = false;
  bool regionTooLong = false;
  // The item the regions belong to.
  uint16_t itemType = 0;
  bool itemLittle = true;
  uint64_t regionsLeft = 0;
  uint64_t regionIndex = 0;
  uint32_t fields = 0;
  uint64_t inode = 0;
  LoggedInode copy;
  bool copyValid = false;
  std::vector<uint8_t> fork;
  // A buffer item of a folder block's size: where it is, and its chunks as logged.
  uint64_t bufferBlock = 0;
  std::vector<uint32_t> bufferMap;
  std::vector<std::vector<uint8_t>> bufferRegions;
  struct Buffer {
    uint64_t block = 0;
    std::vector<uint32_t> map;
    std::vector<std::vector<uint8_t>> regions;
  };
  std::vector<Buffer> buffers;
  std::vector<std::pair<uint64_t, LoggedInode>> copies;  // the inode copies of committed items
  std::vector<XfsStaleName> names;
};

class LogReader {
 public:
  LogReader(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, XfsLogFacts& out)
      : analysis_(analysis), h_(h), facts_(facts), out_(out) {}

  void Run() {
    const PartInfo& part = *analysis_.partition;
    uint64_t bs = part.blockSize;
    if (!facts_.valid || facts_.logStart == 0 || facts_.logBlocks == 0 || bs == 0) return;
    logStart_ = XfsBlockPosition(part, facts_.logStart, facts_.logBlocks);
    if (logStart_ == UINT64_MAX) return;  // a log said to lie outside the file system is not read
    logBytes_ = facts_.logBlocks * bs;
    dirBlockBytes_ = XfsDirBlockSize(part, facts_);
    std::vector<RecordPlace> places = FindRecords();
    std::sort(places.begin(), places.end());
    order_ = 0;
    for (const RecordPlace& place : places) {
      if (analysis_.Cancelled()) return;
      ReadRecord(place);
    }
  }

 private:
  // Reads length bytes at offset within the log, going on at its start past its end.
  bool ReadLog(uint64_t offset, uint8_t* into, uint64_t length) {
    while (length > 0) {
      offset %= logBytes_;
      uint64_t n = std::min(length, logBytes_ - offset);
      if (ReadDisk(&h_, into, static_cast<uint32_t>(n), logStart_ + offset) != n) return false;
      into += n;
      offset += n;
      length -= n;
    }
    return true;
  }

  // Every sector that starts with the record magic, with its cycle.
  std::vector<RecordPlace> FindRecords() {
    std::vector<RecordPlace> places;
    std::vector<uint8_t> piece;
    for (uint64_t at = 0; at < logBytes_ && !analysis_.Cancelled(); at += kScanPiece) {
      uint64_t n = std::min(kScanPiece, logBytes_ - at);
      piece.resize(n);
      if (!ReadLog(at, piece.data(), n)) {
        // A piece that cannot be read whole is looked at sector by sector.
        for (uint64_t s = 0; s < n; s += kLogSectorBytes)
          if (!ReadLog(at + s, piece.data() + s, kLogSectorBytes)) std::memset(piece.data() + s, 0, kLogSectorBytes);
      }
      Bytes b(piece.data(), piece.size());
      for (uint64_t s = 0; s + kLogSectorBytes <= n; s += kLogSectorBytes) {
        firstWords_.push_back(read_be32(b, s));
        if (read_be32(b, s) != kLogRecordMagic) continue;
        uint32_t version = read_be32(b, s + kLogRecVersion);
        if (version != 1 && version != 2) continue;
        places.push_back({read_be32(b, s + kLogRecCycle), (at + s) / kLogSectorBytes});
      }
    }
    return places;
  }

  void ReadRecord(const RecordPlace& place) {
    uint8_t header[kLogSectorBytes];
    uint64_t at = place.sector * kLogSectorBytes;
    if (!ReadLog(at, header, sizeof header)) return;
    Bytes hb(header, sizeof header);
    uint32_t version = read_be32(hb, kLogRecVersion);
    uint64_t length = read_be32(hb, kLogRecLength);
    uint64_t operations = read_be32(hb, kLogRecOperationCount);
    if (length == 0 || length > kMaxRecordData || length > logBytes_) return;
    uint64_t headerSectors = 1;
    uint64_t size = read_be32(hb, kLogRecSize);
    if (version == 2 && size > kLogHeaderCycleSpan) headerSectors = (size + kLogHeaderCycleSpan - 1) / kLogHeaderCycleSpan;
    if (headerSectors > kMaxHeaderSectors) return;
    uint64_t dataSectors = (length + kLogSectorBytes - 1) / kLogSectorBytes;
    if ((headerSectors + dataSectors) * kLogSectorBytes > logBytes_) return;
    // The cycle words of data sector i are kept in header sector i / 64.
    if (dataSectors > headerSectors * kLogCyclesPerHeader) return;
    // Every sector after the header starts with the cycle (never with the magic, which no
    // cycle number equals): checked on what the search saw before anything is read, so that
    // records are whole and never overlap, and a log of crafted headers costs one reading.
    uint64_t sectors = firstWords_.size();
    if (place.cycle == kLogRecordMagic || sectors == 0) return;
    for (uint64_t i = 1; i < headerSectors + dataSectors; ++i)
      if (firstWords_[(place.sector + i) % sectors] != place.cycle) return;
    std::vector<uint8_t> headers(headerSectors * kLogSectorBytes);
    data_.resize(dataSectors * kLogSectorBytes);
    if (!ReadLog(at, headers.data(), headers.size()) ||
        !ReadLog(at + headers.size(), data_.data(), data_.size()))
      return;
    Bytes db(data_.data(), data_.size());
    for (uint64_t i = 0; i < dataSectors; ++i) {
      // A sector of another cycle is a later record written over this one: the record is torn.
      if (read_be32(db, i * kLogSectorBytes) != place.cycle) return;
      uint64_t headerSector = i / kLogCyclesPerHeader, slot = i % kLogCyclesPerHeader;
      uint64_t word = headerSector == 0 ? kLogRecCycleData + slot * 4
                                        : headerSector * kLogSectorBytes + kLogExtCycleData + slot * 4;
      std::memcpy(data_.data() + i * kLogSectorBytes, headers.data() + word, 4);
    }
    ++out_.records;
    Bytes rec(data_.data(), length);
    uint64_t p = 0;
    for (uint64_t k = 0; k < operations && p + kLogOpHeaderBytes <= length; ++k) {
      uint32_t tid = read_be32(rec, p);
      uint64_t opLength = read_be32(rec, p + kLogOpLength);
      uint8_t client = read_u8(rec, p + kLogOpLength + 4);
      uint8_t flags = read_u8(rec, p + kLogOpFlags);
      p += kLogOpHeaderBytes;
      if (opLength > length - p) break;  // an operation past the record: the rest is damage
      Bytes body = SubBytes(rec, p, opLength);
      p += opLength;
      if (client != kTransactionClient) continue;
      Operation(tid, flags, body);
    }
    ++order_;
  }

  void Operation(uint32_t tid, uint8_t flags, Bytes body) {
    if (flags & kLogOpStart) {
      // A new transaction under a number seen before starts afresh.
      open_[tid] = Transaction{};
      if (body.size() == 0 && !(flags & kLogOpCommit)) return;
    }
    // Operations of a transaction whose start lies before what the log still holds cannot be
    // told apart into items: passed over.
    auto found = open_.find(tid);
    if (found == open_.end()) return;
    Transaction& t = found->second;
    if (flags & kLogOpContinued) {
      if (t.regionOpen && !t.regionTooLong) Append(t, body);
    } else if (body.size() > 0) {
      CloseRegion(t);
      t.region.clear();
      t.regionOpen = true;
      t.regionTooLong = false;
      Append(t, body);
    }
    if (flags & kLogOpCommit) {
      CloseRegion(t);
      Commit(t);
      open_.erase(found);
    }
  }

  void Append(Transaction& t, Bytes body) {
    if (t.region.size() + body.size() > kMaxRegionBytes) {
      t.regionTooLong = true;
      return;
    }
    t.region.insert(t.region.end(), body.data(), body.data() + body.size());
  }

  // A whole region of transaction t: its header, an item's format, or one of the item's
  // further regions.
  void CloseRegion(Transaction& t) {
    if (!t.regionOpen) return;
    t.regionOpen = false;
    Bytes r(t.region.data(), t.regionTooLong ? 0 : t.region.size());
    if (!t.headerSeen) {
      t.headerSeen = true;
      if (BytesEqual(r, 0, kLogTransactionMagic) || BytesEqual(r, 0, "NART")) return;
      // No header: the region is read as an item format below.
    }
    if (t.regionsLeft == 0) {
      bool little = true;
      uint16_t type = 0;
      bool known = ItemType(r, type, little);
      uint64_t regions = Read16(r, 2, little);
      t.itemType = known ? type : 0;
      t.itemLittle = little;
      t.regionsLeft = regions > 0 ? regions - 1 : 0;
      t.regionIndex = 0;
      t.copyValid = false;
      t.fork.clear();
      if (t.itemType == kLogItemInode && r.size() >= kLogInoFormatBytes) {
        t.fields = Read32(r, kLogInoFields, little);
        t.inode = Read64(r, kLogInoNumber, little);
      } else if (t.itemType == kLogItemInode) {
        t.itemType = 0;
      } else if (t.itemType == kLogItemBuffer) {
        // Only blocks of a folder block's size can be folder blocks.
        uint64_t words = Read32(r, kLogBufMapWords, little);
        if (static_cast<uint64_t>(Read16(r, kLogBufLength, little)) * kLogSectorBytes != dirBlockBytes_ ||
            words == 0 || !InBounds(r, kLogBufMap, words * 4)) {
          t.itemType = 0;
        } else {
          t.bufferBlock = Read64(r, kLogBufBlock, little);
          t.bufferMap.clear();
          for (uint64_t w = 0; w < words; ++w) t.bufferMap.push_back(Read32(r, kLogBufMap + 4 * w, little));
          t.bufferRegions.clear();
        }
      }
      if (t.regionsLeft == 0) FinishItem(t);
      return;
    }
    ++t.regionIndex;
    --t.regionsLeft;
    if (t.itemType == kLogItemBuffer) {
      t.bufferRegions.emplace_back(r.data(), r.data() + r.size());
    } else if (t.itemType == kLogItemInode) {
      if (t.regionIndex == 1) {
        t.copyValid = ParseLoggedInodeCore(r, t.copy);
      } else if (t.regionIndex == 2 && (t.fields & (kLogInodeDataLocal | kLogInodeDataExtents | kLogInodeDataBtree))) {
        t.fork.assign(r.data(), r.data() + r.size());
      }
    }
    if (t.regionsLeft == 0) FinishItem(t);
  }

  void FinishItem(Transaction& t) {
    if (t.itemType == kLogItemBuffer) {
      t.buffers.push_back({t.bufferBlock, std::move(t.bufferMap), std::move(t.bufferRegions)});
      t.itemType = 0;
      return;
    }
    if (t.itemType != kLogItemInode || !t.copyValid) return;
    LoggedInode copy = t.copy;
    bool folder = (copy.mode & 0xF000) == 0x4000;
    if (folder && (t.fields & kLogInodeDataLocal) && copy.format == kFormatLocal && !t.fork.empty()) {
      // A short-form folder as it was: the names of its entries then.
      Bytes fork(t.fork.data(), t.fork.size());
      uint64_t folderInode = t.inode;
      ParseShortformDir(facts_, fork, copy.version == 3, [&](uint64_t child, const uint8_t* name, size_t length) {
        if (t.names.size() < kMaxNamesPerTransaction)
          t.names.push_back({folderInode, child, std::string(reinterpret_cast<const char*>(name), length)});
        return true;
      });
    }
    if (!folder && (t.fields & kLogInodeDataExtents) && copy.format == kFormatExtents) copy.fork = std::move(t.fork);
    t.copies.emplace_back(t.inode, std::move(copy));
    t.itemType = 0;
  }

  void Commit(Transaction& t) {
    ++out_.transactions;
    for (auto& [inode, copy] : t.copies) {
      copy.order = order_ + 1;
      if (copy.mode == 0) continue;
      bool hasData = copy.size > 0 || copy.extentCount > 0;
      auto [it, inserted] = out_.inodes.try_emplace(inode, copy);
      if (inserted) continue;
      LoggedInode& kept = it->second;
      bool keptHasData = kept.size > 0 || kept.extentCount > 0;
      if (hasData || !keptHasData) kept = std::move(copy);
    }
    for (XfsStaleName& name : t.names) out_.names.push_back(std::move(name));
    for (const Transaction::Buffer& b : t.buffers) FolderBlock(b);
  }

  // A logged copy of a block: its chunks laid over the block as it stands now. When that
  // makes a folder block, its entries (and what removed ones left) are names of its folder,
  // which a version-5 block names in its header and any first block in its "." entry.
  void FolderBlock(const Transaction::Buffer& b) {
    const PartInfo& part = *analysis_.partition;
    uint64_t offset;
    if (__builtin_mul_overflow(b.block, kLogSectorBytes, &offset) || offset >= static_cast<uint64_t>(part.sizeBytes) ||
        dirBlockBytes_ > static_cast<uint64_t>(part.sizeBytes) - offset)
      return;
    block_.assign(dirBlockBytes_, 0);
    ReadDisk(&h_, block_.data(), static_cast<uint32_t>(dirBlockBytes_), static_cast<uint64_t>(part.startOffset) + offset);
    uint64_t chunks = dirBlockBytes_ / kLogBufChunkBytes;
    size_t region = 0;
    for (uint64_t c = 0; c < chunks && region < b.regions.size();) {
      auto set = [&](uint64_t i) { return i / 32 < b.map.size() && (b.map[i / 32] >> (i % 32) & 1); };
      if (!set(c)) {
        ++c;
        continue;
      }
      uint64_t run = c;
      while (run < chunks && set(run)) ++run;
      const std::vector<uint8_t>& bytes = b.regions[region++];
      uint64_t n = std::min<uint64_t>(bytes.size(), (run - c) * kLogBufChunkBytes);
      std::memcpy(block_.data() + c * kLogBufChunkBytes, bytes.data(), n);
      c = run;
    }
    Bytes block(block_.data(), block_.size());
    if (!IsDirBlockMagicV4(block) && !IsDirBlockMagicV5(block)) return;
    uint64_t folder = IsDirBlockMagicV5(block) ? read_be64(block, kDirOwnerV5) : 0;
    std::vector<XfsStaleName> found;
    XfsNameSink live = [&](uint64_t child, const uint8_t* name, size_t length) {
      if (length == 1 && name[0] == '.') {
        if (folder == 0) folder = child;
        return true;
      }
      if (length == 2 && name[0] == '.' && name[1] == '.') return true;
      found.push_back({0, child, std::string(reinterpret_cast<const char*>(name), length)});
      return true;
    };
    XfsNameSink stale = [&](uint64_t low, const uint8_t* name, size_t length) {
      found.push_back({0, low | kStaleNumber, std::string(reinterpret_cast<const char*>(name), length)});
      return true;
    };
    ParseXfsDirBlock(facts_, block, true, live, &stale);
    if (folder == 0) return;
    for (XfsStaleName& n : found) {
      n.folder = folder;
      out_.names.push_back(std::move(n));
    }
  }

  static constexpr size_t kMaxNamesPerTransaction = 1 << 20;

  FsAnalysis& analysis_;
  DiskHandle& h_;
  const XfsFacts& facts_;
  XfsLogFacts& out_;
  uint64_t logStart_ = 0;
  uint64_t logBytes_ = 0;
  uint64_t order_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> block_;
  std::vector<uint32_t> firstWords_;  // the first word of every log sector
  uint64_t dirBlockBytes_ = 0;
  std::unordered_map<uint32_t, Transaction> open_;
};

}  // namespace

namespace xfs_detail {

bool ParseLoggedInodeCore(Bytes core, LoggedInode& out) {
  out = LoggedInode{};
  bool little;
  if (BytesEqual(core, 0, "NI"))
    little = true;
  else if (BytesEqual(core, 0, kInodeMagic))
    little = false;
  else
    return false;
  // Version 1 and 2 cores are logged without the unlinked-list pointer that ends them.
  if (core.size() < kInoGeneration + 4) return false;
  out.mode = Read16(core, kInoMode, little);
  out.version = read_u8(core, kInoVersion);
  out.format = read_u8(core, kInoFormat);
  if (out.version < kMinInodeVersion || out.version > kMaxInodeVersion) return false;
  bool v3 = out.version == 3;
  uint64_t flags2 = v3 ? Read64(core, kInoFlags2, little) : 0;
  // Timestamps are logged in the writer's order: seconds then nanoseconds, or one 64-bit
  // count of nanoseconds with the big-time feature.
  auto seconds = [&](uint64_t off) -> uint32_t {
    if (v3 && (flags2 & kFlags2BigTime)) {
      int64_t s = static_cast<int64_t>(Read64(core, off, little) / 1000000000ull) - (1ll << 31);
      return s < 0 ? 0 : s > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
    }
    return Read32(core, off, little);
  };
  out.modifyTime = seconds(kInoModifyTime);
  out.changeTime = seconds(kInoChangeTime);
  out.size = Read64(core, kInoSize, little);
  out.extentCount = v3 && (flags2 & kFlags2LargeExtentCounts) ? Read64(core, kInoBigExtentCount, little)
                                                              : Read32(core, kInoExtentCount, little);
  out.generation = Read32(core, kInoGeneration, little);
  return true;
}

void ReadXfsLog(FsAnalysis& analysis, DiskHandle& h, const XfsFacts& facts, XfsLogFacts& out) {
  out = XfsLogFacts{};
  if (analysis.partition == nullptr) return;
  LogReader reader(analysis, h, facts, out);
  reader.Run();
}

}  // namespace xfs_detail

}  // namespace delver
