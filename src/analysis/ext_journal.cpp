// The jbd2 journal read as history, and deleted Ext inodes restored from it.
#include "analysis/ext_journal.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "analysis/ext_internal.h"
#include "common/bytes.h"
#include "common/range_set.h"

namespace delver {

using namespace ext_detail;

namespace {

// Bytes of one descriptor tag, by feature (without the 16-byte UUID that follows a tag
// lacking the same-UUID flag).
uint32_t TagBytes(uint32_t incompat) {
  if (incompat & kJournalIncompatCsumV3) return 16;
  uint32_t bytes = 12;
  if (incompat & kJournalIncompatCsumV2) bytes += 2;
  if (!(incompat & kJournalIncompat64Bit)) bytes -= 4;
  return bytes;
}

// One block of the log that starts with the journal magic.
struct Header {
  uint64_t logBlock = 0;
  uint32_t type = 0;
  uint32_t sequence = 0;
  uint64_t commitSeconds = 0;
  std::vector<JournalBlockCopy> tags;  // descriptor: the blocks that follow it
  std::vector<uint64_t> revoked;       // revoke: the blocks it revokes
  uint32_t rejected = 0;
  int state = 0;  // chain walk: 0 not seen, 1 committed, 2 not committed
};

class LogParser {
 public:
  LogParser(const JournalBlockReader& read, ExtJournal& j, uint64_t fsBlocks, const CancelToken* cancel)
      : read_(read), j_(j), fsBlocks_(fsBlocks), cancel_(cancel), buf_(j.blockSize) {}

  void Run() {
    uint64_t length = j_.last - j_.first;
    for (uint64_t b = j_.first; b < j_.last; ++b) {
      if (!read_(b, buf_.data())) {
        ++j_.unreadableBlocks;
        continue;
      }
      if (read_be32(block_(), kJhMagic) == kJournalMagic) {
        if (firstMagic_ == UINT64_MAX) firstMagic_ = b;
        if (!headers_.empty()) CutLastDescriptor(b - headers_.back().logBlock - 1);
        ParseHeader(b);
      }
      if ((b & 0xFFF) == 0 && Cancelled(cancel_)) break;
    }
    // The last descriptor's blocks may wrap to the front of the log, up to its first header.
    if (!headers_.empty() && firstMagic_ != UINT64_MAX)
      CutLastDescriptor(j_.last - headers_.back().logBlock - 1 + (firstMagic_ - j_.first));
    // Assemble transactions: from each header, follow the blocks of its transaction in log
    // order (wrapping) until its commit block, another transaction or damage.
    for (size_t i = 0; i < headers_.size(); ++i) {
      if (headers_[i].state != 0 || headers_[i].type == kJournalCommit) continue;
      std::vector<size_t> chain;
      uint32_t seq = headers_[i].sequence;
      uint64_t pos = headers_[i].logBlock;
      int result = 2;
      const Header* commit = nullptr;
      // A transaction cannot be longer than the log: the walk ends within one turn.
      for (uint64_t walked = 0; walked <= length;) {
        const Header* h = Find(pos);
        if (h == nullptr || h->sequence != seq) break;
        size_t index = static_cast<size_t>(h - headers_.data());
        if (h->type == kJournalCommit) {
          result = 1;
          commit = h;
          break;
        }
        if (h->state != 0) {
          // Met a header already walked: this is its transaction (or a loop, state 3).
          result = h->state == 1 ? 1 : 2;
          break;
        }
        chain.push_back(index);
        headers_[index].state = 3;
        uint64_t advance = 1 + (h->type == kJournalDescriptor ? h->tags.size() : 0);
        walked += advance;
        pos = Wrap(pos + advance);
      }
      for (size_t index : chain) headers_[index].state = result;
      if (result != 1) {
        ++j_.uncommitted;
        continue;
      }
      JournalTransaction t;
      t.transaction = seq;
      t.firstLogBlock = headers_[chain.empty() ? i : chain.front()].logBlock;
      t.commitSeconds = commit ? commit->commitSeconds : 0;
      for (size_t index : chain) {
        Header& h = headers_[index];
        for (JournalBlockCopy& c : h.tags) {
          ++t.blocks;
          if (c.fsBlock == UINT64_MAX) continue;  // outside the file system, or deleted
          c.transaction = seq;
          j_.copies.push_back(c);
        }
        for (uint64_t r : h.revoked) j_.revoked.emplace_back(r, seq);
        j_.rejectedTags += h.rejected;
      }
      j_.transactions.push_back(t);
    }
    const ExtJournal& jj = j_;
    std::stable_sort(j_.transactions.begin(), j_.transactions.end(),
                     [&](const JournalTransaction& a, const JournalTransaction& b) {
                       return jj.Newer(a.transaction, b.transaction);
                     });
    std::stable_sort(j_.copies.begin(), j_.copies.end(), [&](const JournalBlockCopy& a, const JournalBlockCopy& b) {
      if (a.fsBlock != b.fsBlock) return a.fsBlock < b.fsBlock;
      if (a.transaction != b.transaction) return jj.Newer(a.transaction, b.transaction);
      return a.logBlock > b.logBlock;
    });
    std::sort(j_.revoked.begin(), j_.revoked.end());
  }

 private:
  uint64_t Wrap(uint64_t pos) const {
    uint64_t length = j_.last - j_.first;
    return pos >= j_.last ? j_.first + (pos - j_.first) % length : pos;
  }

  // A logged block never starts with the journal magic (the log escapes it), so a descriptor's
  // blocks end at the next header whatever its tags claim: `room` blocks follow it. This keeps
  // the tags held to the blocks of the log, however many a damaged log's descriptors list.
  void CutLastDescriptor(uint64_t room) {
    Header& h = headers_.back();
    if (h.type != kJournalDescriptor || h.tags.size() <= room) return;
    h.tags.resize(room);
    h.tags.shrink_to_fit();
    h.rejected = std::min<uint32_t>(h.rejected, static_cast<uint32_t>(room));
  }

  const Header* Find(uint64_t logBlock) const {
    auto it = std::lower_bound(headers_.begin(), headers_.end(), logBlock,
                               [](const Header& h, uint64_t b) { return h.logBlock < b; });
    return it != headers_.end() && it->logBlock == logBlock ? &*it : nullptr;
  }

  void ParseHeader(uint64_t b) {
    if (read_be32(block_(), kJhMagic) != kJournalMagic) return;
    Header h;
    h.logBlock = b;
    h.type = read_be32(block_(), kJhBlockType);
    h.sequence = read_be32(block_(), kJhSequence);
    uint32_t tail = j_.HasCsum() ? 4 : 0;
    uint64_t end = j_.blockSize - tail;
    uint64_t length = j_.last - j_.first;
    switch (h.type) {
      case kJournalDescriptor: {
        uint64_t off = kJhBytes;
        uint64_t next = Wrap(b + 1);
        while (off + j_.tagBytes <= end && h.tags.size() + 1 < length) {
          uint32_t flags;
          uint64_t number;
          if (j_.featureIncompat & kJournalIncompatCsumV3) {
            number = read_be32(block_(), off + kJtBlockLo);
            flags = read_be32(block_(), off + kJt3Flags);
            if (j_.Has64Bit()) number |= static_cast<uint64_t>(read_be32(block_(), off + kJt3BlockHi)) << 32;
          } else {
            number = read_be32(block_(), off + kJtBlockLo);
            flags = read_be16(block_(), off + kJtFlags);
            if (j_.Has64Bit()) number |= static_cast<uint64_t>(read_be32(block_(), off + kJtBlockHi)) << 32;
          }
          off += j_.tagBytes;
          if (!(flags & kJournalTagSameUuid)) off += kJournalUuidBytes;
          JournalBlockCopy c;
          c.fsBlock = number;
          c.logBlock = next;
          c.escaped = (flags & kJournalTagEscape) != 0;
          next = Wrap(next + 1);
          // The block still follows in the log (it is counted) even when it is not used.
          bool outside = number == 0 || (fsBlocks_ != 0 && number >= fsBlocks_);
          if (outside) ++h.rejected;
          c.fsBlock = outside || (flags & kJournalTagDeleted) ? UINT64_MAX : number;
          h.tags.push_back(c);
          if (flags & kJournalTagLast) break;
        }
        break;
      }
      case kJournalRevoke: {
        uint64_t count = std::min<uint64_t>(read_be32(block_(), kJrCount), end);
        uint32_t record = j_.Has64Bit() ? 8 : 4;
        for (uint64_t off = kJrBytes; off + record <= count; off += record) {
          uint64_t r = record == 8 ? read_be64(block_(), off) : read_be32(block_(), off);
          if (r != 0 && (fsBlocks_ == 0 || r < fsBlocks_)) h.revoked.push_back(r);
        }
        break;
      }
      case kJournalCommit:
        h.commitSeconds = read_be64(block_(), kJcCommitSeconds);
        break;
      default:
        return;  // superblock copies and unknown types are not part of a transaction
    }
    headers_.push_back(std::move(h));
  }

  Bytes block_() const { return Bytes(buf_.data(), buf_.size()); }

  const JournalBlockReader& read_;
  ExtJournal& j_;
  uint64_t fsBlocks_;
  const CancelToken* cancel_;
  std::vector<uint8_t> buf_;
  std::vector<Header> headers_;  // by log block
  uint64_t firstMagic_ = UINT64_MAX;
};

}  // namespace

std::pair<const JournalBlockCopy*, const JournalBlockCopy*> ExtJournal::CopiesOf(uint64_t fsBlock) const {
  auto lo = std::lower_bound(copies.begin(), copies.end(), fsBlock,
                             [](const JournalBlockCopy& c, uint64_t b) { return c.fsBlock < b; });
  auto hi = lo;
  while (hi != copies.end() && hi->fsBlock == fsBlock) ++hi;
  return {copies.data() + (lo - copies.begin()), copies.data() + (hi - copies.begin())};
}

const JournalBlockCopy* ExtJournal::NewestCopyUpTo(uint64_t fsBlock, uint32_t upTo) const {
  auto [from, to] = CopiesOf(fsBlock);
  for (const JournalBlockCopy* c = from; c != to; ++c)
    if (!Newer(c->transaction, upTo)) return c;
  return nullptr;
}

bool ExtJournal::ReadCopy(DiskHandle& h, const JournalBlockCopy& copy, uint8_t* buf) const {
  uint64_t at = position ? position(copy.logBlock) : 0;
  if (at == 0 || blockSize == 0) return false;
  if (ReadDisk(&h, buf, blockSize, at) != blockSize) return false;
  if (copy.escaped) {
    buf[0] = 0xC0;
    buf[1] = 0x3B;
    buf[2] = 0x39;
    buf[3] = 0x98;
  }
  return true;
}

bool ParseJournal(const JournalBlockReader& read, uint64_t logBlocks, uint32_t fsBlockSize, uint64_t fsBlocks,
                  ExtJournal& journal, std::string* why, const CancelToken* cancel) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  journal = ExtJournal{};
  if (fsBlockSize < 1024 || fsBlockSize > 65536 || logBlocks < 2) return fail("the journal is too small to hold a log");
  std::vector<uint8_t> sb(fsBlockSize);
  if (!read(0, sb.data())) return fail("the journal superblock cannot be read");
  Bytes s(sb.data(), sb.size());
  if (read_be32(s, kJhMagic) != kJournalMagic) return fail("the journal superblock has no jbd2 signature");
  uint32_t type = read_be32(s, kJhBlockType);
  if (type != kJournalSuperV1 && type != kJournalSuperV2) return fail("the journal's first block is not a journal superblock");
  ExtJournal& j = journal;
  j.version = type == kJournalSuperV1 ? 1 : 2;
  j.blockSize = read_be32(s, kJsbBlockSize);
  uint64_t maxLen = read_be32(s, kJsbMaxLength);
  j.first = read_be32(s, kJsbFirst);
  j.sequence = read_be32(s, kJsbSequence);
  j.start = read_be32(s, kJsbStart);
  if (j.version == 2) {
    j.featureCompat = read_be32(s, kJsbFeatureCompat);
    j.featureIncompat = read_be32(s, kJsbFeatureIncompat);
  }
  if (j.blockSize != fsBlockSize)
    return fail("the journal's block size (" + std::to_string(j.blockSize) + ") is not the file system's");
  maxLen = std::min(maxLen, logBlocks);
  j.last = maxLen;
  if (j.featureIncompat & kJournalIncompatFastCommit) {
    // The fast-commit area sits at the end of the journal; its blocks are not transactions.
    uint64_t fc = read_be32(s, kJsbFastCommitBlocks);
    if (fc == 0) fc = 256;
    j.last = maxLen > fc ? maxLen - fc : 0;
  }
  if (j.first < 1 || j.first >= j.last) return fail("the journal superblock's log bounds are damaged");
  j.tagBytes = TagBytes(j.featureIncompat);
  LogParser parser(read, j, fsBlocks, cancel);
  parser.Run();
  return true;
}

namespace {

// The journal inode's blocks, by journal-relative block.
struct JournalMap {
  std::vector<ExtBlockRun> runs;  // by logical block
  uint64_t start = 0;
  uint32_t blockSize = 0;
  uint64_t Position(uint64_t logBlock) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), logBlock,
                               [](uint64_t b, const ExtBlockRun& r) { return b < r.logical; });
    if (it == runs.begin()) return 0;
    --it;
    if (logBlock >= it->logical + it->length || it->unwritten) return 0;
    return start + (it->physical + (logBlock - it->logical)) * blockSize;
  }
};

void Info(const FsAnalysis& analysis, const std::string& text) {
  PostOutputLine(analysis.outputWindow, "information", PartitionLabel(analysis) + ": " + text, kInfo);
}

// Sorted inode-table starts with their group, to find which inodes a block holds.
struct TableIndex {
  std::vector<std::pair<uint64_t, uint64_t>> starts;  // (first block, group)
  uint64_t tableBlocks = 0;
  uint64_t slotsPerBlock = 0;
  uint64_t inodesPerGroup = 0;

  // The inode number of the first slot of fsBlock; 0 when it is not an inode-table block.
  uint64_t FirstInode(uint64_t fsBlock) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(fsBlock, UINT64_MAX));
    if (it == starts.begin()) return 0;
    --it;
    if (fsBlock - it->first >= tableBlocks) return 0;
    return it->second * inodesPerGroup + (fsBlock - it->first) * slotsPerBlock + 1;
  }
};

}  // namespace

ExtBlockBitmap::ExtBlockBitmap(const FsAnalysis& analysis, DiskHandle& h) : analysis_(analysis), h_(h) {}

bool ExtBlockBitmap::InUse(uint64_t block) {
  const ExtFacts& facts = analysis_.extFacts;
  const PartInfo* part = analysis_.partition;
  if (!facts.valid || part == nullptr || facts.blocksPerGroup == 0 || block < facts.firstDataBlock) return true;
  uint64_t group = (block - facts.firstDataBlock) / facts.blocksPerGroup;
  uint64_t bit = ((block - facts.firstDataBlock) % facts.blocksPerGroup) >> facts.clusterShift;
  if (group >= analysis_.groups.size()) return true;
  const GroupInfo& g = analysis_.groups[group];
  if (g.flags & 0x2) return false;  // block bitmap not initialised: nothing allocated yet
  auto it = bitmaps_.find(group);
  if (it == bitmaps_.end()) {
    std::vector<uint8_t> bits(part->blockSize);
    uint64_t at = static_cast<uint64_t>(part->startOffset) + g.blockBitmap * part->blockSize;
    if (g.blockBitmap == 0 || g.blockBitmap >= FileSystemBlocks(analysis_) ||
        ReadDisk(&h_, bits.data(), part->blockSize, at) != part->blockSize)
      bits.clear();
    it = bitmaps_.emplace(group, std::move(bits)).first;
  }
  const std::vector<uint8_t>& bits = it->second;
  if (bit / 8 >= bits.size()) return true;
  return (bits[bit / 8] >> (bit % 8)) & 1;
}

std::function<bool(uint64_t block, uint8_t* buf)> ExtJournalNodeCopies(const FsAnalysis& analysis, DiskHandle& h,
                                                                       const ExtRestoredInode& restored) {
  std::shared_ptr<const ExtJournal> journal = analysis.extJournal;
  uint32_t upTo = restored.transaction;
  DiskHandle* handle = &h;
  return [journal, upTo, handle](uint64_t block, uint8_t* buf) {
    if (!journal) return false;
    const JournalBlockCopy* copy = journal->NewestCopyUpTo(block, upTo);
    return copy != nullptr && journal->ReadCopy(*handle, *copy, buf);
  };
}

const ExtRestoredInode* ExtRestored(const FsAnalysis& analysis, const ExtEntry& entry) {
  if ((entry.sideFacts & kFromJournal) == 0) return nullptr;
  auto it = analysis.extRestored.find(EntryMap<ExtEntry>::KeyOf(entry));
  return it == analysis.extRestored.end() ? nullptr : &it->second;
}

void ReadExtJournal(FsAnalysis& analysis, DiskHandle& h) {
  if (analysis.partition == nullptr) return;
  const PartInfo& part = *analysis.partition;
  const ExtFacts& facts = analysis.extFacts;
  if (!facts.valid || (facts.featureCompat & kCompatHasJournal) == 0) return;  // no journal
  if (!UsableExtBlockSize(part.blockSize)) return;
  const ExtGeometry geometry = ExtGeometryOf(part);
  uint64_t journalInode = geometry.journalInode;
  if (journalInode == 0) {
    Info(analysis, "the journal is on an external device; deleted files are not looked up in it");
    return;
  }
  auto it = analysis.extEntries.find(journalInode);
  ExtInode inode;
  if (it == analysis.extEntries.end() || !LoadExtInode(analysis, h, it->second, inode) || inode.fileSize == 0) {
    Info(analysis, "the journal inode " + std::to_string(journalInode) +
                       " is absent or damaged; deleted files are not looked up in the journal");
    return;
  }
  ExtMapGeometry geo = MapGeometry(analysis);
  ExtBlockMap map = MapEntryBlocks(inode, h, geo);
  auto journalMap = std::make_shared<JournalMap>();
  journalMap->runs = map.runs;
  std::sort(journalMap->runs.begin(), journalMap->runs.end(),
            [](const ExtBlockRun& a, const ExtBlockRun& b) { return a.logical < b.logical; });
  journalMap->start = geo.startOffset;
  journalMap->blockSize = part.blockSize;
  // The log ends where the inode's size or its mapping does, whichever comes first: a damaged
  // size must not make the reader try billions of unmapped blocks.
  uint64_t mapped = 0;
  for (const ExtBlockRun& r : journalMap->runs) mapped = std::max(mapped, r.logical + r.length);
  // Each log block is a device block of its own: where the mapping names a device block a
  // second time the log ends, so a damaged tree that maps millions of log blocks onto a few
  // device blocks yields a log no longer than the blocks that back it.
  RangeSet backing;
  for (const ExtBlockRun& r : journalMap->runs) {
    if (r.logical >= mapped) break;
    auto fresh = backing.Claim(r.physical, r.length);
    uint64_t clean = !fresh.empty() && fresh.front().start == r.physical ? fresh.front().length : 0;
    if (clean < r.length) {
      mapped = r.logical + clean;
      break;
    }
  }
  uint64_t logBlocks = std::min(inode.fileSize / part.blockSize, mapped);

  // Reads go through a piece buffer: the log is read front to back once.
  std::vector<uint8_t> piece;
  uint64_t pieceFirst = 0, pieceCount = 0;
  uint64_t perPiece = std::max<uint64_t>(1, PieceBufferBytes(analysis) / part.blockSize);
  JournalBlockReader reader = [&](uint64_t logBlock, uint8_t* buf) {
    if (logBlock < pieceFirst || logBlock >= pieceFirst + pieceCount) {
      // The longest run of device-contiguous blocks from here, up to one piece.
      uint64_t at = journalMap->Position(logBlock);
      if (at == 0) return false;
      uint64_t n = 1;
      while (n < perPiece && logBlock + n < logBlocks && journalMap->Position(logBlock + n) == at + n * part.blockSize)
        ++n;
      piece.resize(n * part.blockSize);
      uint32_t got = ReadDisk(&h, piece.data(), static_cast<uint32_t>(piece.size()), at);
      if (got < part.blockSize) {
        pieceCount = 0;
        return false;
      }
      pieceFirst = logBlock;
      pieceCount = got / part.blockSize;
    }
    std::copy_n(piece.data() + (logBlock - pieceFirst) * part.blockSize, part.blockSize, buf);
    return true;
  };
  auto journal = std::make_shared<ExtJournal>();
  std::string why;
  if (!ParseJournal(reader, logBlocks, part.blockSize, FileSystemBlocks(analysis), *journal, &why, analysis.cancel)) {
    Info(analysis, why + "; deleted files are not looked up in the journal");
    return;
  }
  journal->position = [journalMap](uint64_t logBlock) { return journalMap->Position(logBlock); };
  analysis.extJournal = journal;

  // Inode history: every inode-table block copy, slot by slot, for the entries deleted now.
  TableIndex index;
  index.slotsPerBlock = geometry.inodeSize ? part.blockSize / geometry.inodeSize : 0;
  index.tableBlocks = geometry.inodeTableBytes > 0
                          ? (static_cast<uint64_t>(geometry.inodeTableBytes) + part.blockSize - 1) / part.blockSize
                          : 0;
  index.inodesPerGroup = geometry.inodeSize ? static_cast<uint64_t>(geometry.inodeTableBytes) / geometry.inodeSize : 0;
  if (index.slotsPerBlock == 0 || index.tableBlocks == 0) return;
  for (size_t g = 0; g < analysis.groups.size(); ++g)
    if (analysis.groups[g].inodeTable != 0) index.starts.emplace_back(analysis.groups[g].inodeTable, g);
  std::sort(index.starts.begin(), index.starts.end());

  struct Found {
    ExtInode inode;
    uint32_t transaction = 0;
  };
  std::unordered_map<uint64_t, Found> found;
  std::unordered_map<uint64_t, uint32_t> generations;  // current generation of deleted entries
  std::vector<uint8_t> block(part.blockSize);
  for (const JournalBlockCopy& copy : journal->copies) {
    uint64_t firstInode = index.FirstInode(copy.fsBlock);
    if (firstInode == 0) continue;
    bool loaded = false;
    for (uint64_t k = 0; k < index.slotsPerBlock; ++k) {
      uint64_t number = firstInode + k;
      auto e = analysis.extEntries.find(number);
      if (e == analysis.extEntries.end() || !IsDeletedKind(e->second.entryKind)) continue;
      auto prior = found.find(number);
      // Copies come newest first for each block, and a slot lives in one block only.
      if (prior != found.end() && !journal->Newer(copy.transaction, prior->second.transaction)) continue;
      if (!loaded) {
        if (!journal->ReadCopy(h, copy, block.data())) break;
        loaded = true;
      }
      ExtInode old;
      if (!ParseExtInode(analysis, block.data() + k * geometry.inodeSize, geometry.inodeSize, old)) continue;
      if (old.linkCount == 0 || old.deletionTime != 0) continue;  // not in use in this copy
      if ((old.mode & 0xF000) != (e->second.mode & 0xF000)) continue;
      auto gen = generations.find(number);
      if (gen == generations.end()) {
        ExtInode now;
        uint32_t g = LoadExtInode(analysis, h, e->second, now) ? now.generation : 0;
        gen = generations.emplace(number, g).first;
      }
      // A different generation is an earlier file that had the same inode number.
      if (gen->second != 0 && old.generation != 0 && old.generation != gen->second) continue;
      found[number] = {std::move(old), copy.transaction};
    }
  }
  uint64_t restored = 0;
  for (auto& [number, f] : found) {
    // Only a copy that locates data (or holds it) is worth more than what the slot says now.
    bool locates = HasInlineData(f.inode) || IsFastSymlink(f.inode) ||
                   (f.inode.usesExtents ? !f.inode.extents.empty()
                                        : std::any_of(f.inode.blockPointers.begin(), f.inode.blockPointers.end(),
                                                      [](uint32_t p) { return p != 0; }));
    if (!locates) continue;
    ExtEntry& e = analysis.extEntries.find(number)->second;
    e.fileSize = f.inode.fileSize;
    e.modifyTime = f.inode.modifyTime;
    e.changeTime = f.inode.changeTime;
    e.usesExtents = f.inode.usesExtents;
    e.extentLayout = f.inode.extentLayout;
    e.sideFacts |= kFromJournal;
    analysis.extRestored[number] = {std::move(f.inode), f.transaction};
    ++restored;
  }
  if (restored > 0)
    Info(analysis, std::to_string(restored) + " deleted entries restored from " +
                       std::to_string(journal->transactions.size()) + " journal transactions");
}

}  // namespace delver
