// The jbd2 journal of an Ext3/4 file system, read as history rather than for replay: every
// committed transaction still readable anywhere in the log (a cleanly unmounted journal has
// start 0, yet its old transactions are all still there), and for each block it logged, the
// transaction number and the block of the file system it is a copy of.
//
// The log is hostile input like any on-disk structure: it wraps, sequence numbers jump, tags
// run past their block, and tags name blocks outside the file system. Every count is bounded
// by its block and every walk by the length of the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/cancel.h"
#include "analysis/fs_analysis.h"
#include "storage/reader.h"

namespace delver {

// One block as a committed transaction logged it.
struct JournalBlockCopy {
  uint64_t fsBlock = 0;      // the file-system block it is a copy of
  uint64_t logBlock = 0;     // where it lies in the journal (journal-relative block)
  uint32_t transaction = 0;  // transaction (sequence) number
  bool escaped = false;      // its first four bytes were the journal magic, stored as zeros
};

struct JournalTransaction {
  uint32_t transaction = 0;
  uint64_t firstLogBlock = 0;  // the first header block of the transaction that survives
  uint64_t commitSeconds = 0;  // commit time (v2 commit blocks; 0 when absent)
  uint32_t blocks = 0;         // blocks logged
};

// Everything the log says. Filled by ParseJournal; copies are kept ordered by file-system
// block, newest transaction first.
struct ExtJournal {
  uint32_t version = 0;  // 1 or 2
  uint32_t blockSize = 0;
  uint64_t first = 0;    // first log block
  uint64_t last = 0;     // one past the last log block used for transactions
  uint32_t sequence = 0;
  uint64_t start = 0;    // 0: nothing to replay (clean)
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t tagBytes = 0;

  std::vector<JournalTransaction> transactions;  // committed, newest first
  std::vector<JournalBlockCopy> copies;          // by fsBlock, then newest first
  std::vector<std::pair<uint64_t, uint32_t>> revoked;  // (fsBlock, transaction), by fsBlock
  uint32_t uncommitted = 0;      // transactions without a readable commit block
  uint32_t rejectedTags = 0;     // tags naming blocks outside the file system
  uint32_t unreadableBlocks = 0;

  // Device position of every log block: journal-relative block -> absolute byte position
  // (0 when the journal inode does not map it).
  std::function<uint64_t(uint64_t logBlock)> position;

  bool Has64Bit() const { return (featureIncompat & 0x2) != 0; }
  bool HasCsum() const { return (featureIncompat & 0x18) != 0; }

  // Transactions ordered newest last, whatever the log's numbers did: relative to the
  // sequence number in the journal superblock, so that older transactions compare lower even
  // across the 32-bit wrap.
  int32_t Order(uint32_t transaction) const { return static_cast<int32_t>(transaction - sequence); }
  bool Newer(uint32_t a, uint32_t b) const { return Order(a) > Order(b); }

  // The copies of one file-system block, newest first.
  std::pair<const JournalBlockCopy*, const JournalBlockCopy*> CopiesOf(uint64_t fsBlock) const;
  // The newest copy of a block logged no later than transaction `upTo`; null when none.
  const JournalBlockCopy* NewestCopyUpTo(uint64_t fsBlock, uint32_t upTo) const;
  // Reads a copy (blockSize bytes) with its escaped magic put back; false when unreadable.
  bool ReadCopy(DiskHandle& h, const JournalBlockCopy& copy, uint8_t* buf) const;
};

// Reads journal-relative blocks (blockSize bytes each) for ParseJournal; false when a block
// cannot be read.
using JournalBlockReader = std::function<bool(uint64_t logBlock, uint8_t* buf)>;

// Parses a journal of logBlocks blocks whose superblock is log block 0. fsBlocks bounds the
// block numbers tags may name (0: no bound). False, with a reason in *why, when there is no
// usable journal superblock. A set cancel token stops the walk over the log.
bool ParseJournal(const JournalBlockReader& read, uint64_t logBlocks, uint32_t fsBlockSize, uint64_t fsBlocks,
                  ExtJournal& journal, std::string* why, const CancelToken* cancel = nullptr);

// Reads the journal of the analysed Ext file system (its journal inode) into
// analysis.extJournal and restores deleted entries from it: the facts and the block mapping
// of the newest in-use journal copy of their inode. One information line when there is no
// journal to read (external device, damaged or absent inode). Runs after the inode scan.
void ReadExtJournal(FsAnalysis& analysis, DiskHandle& h);

// Which blocks of the file system the current block bitmaps mark in use, read group by group
// as asked. A group whose bitmap was never initialised has none in use; a bitmap that cannot
// be read counts its blocks as in use (nothing is passed off as free on a guess).
class ExtBlockBitmap {
 public:
  ExtBlockBitmap(const FsAnalysis& analysis, DiskHandle& h);
  bool InUse(uint64_t block);

 private:
  const FsAnalysis& analysis_;
  DiskHandle& h_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> bitmaps_;  // by group; empty: unreadable
};

// A reader of tree and indirect blocks for the restored entry: the newest journal copy
// logged no later than the inode copy, else nothing (the disk's block is read).
std::function<bool(uint64_t block, uint8_t* buf)> ExtJournalNodeCopies(const FsAnalysis& analysis, DiskHandle& h,
                                                                       const ExtRestoredInode& restored);

// The restored facts of an entry whose facts came from the journal; null otherwise.
const ExtRestoredInode* ExtRestored(const FsAnalysis& analysis, const ExtEntry& entry);

}  // namespace delver
