// The jbd2 journal reader on hand-built logs: every tag format, transactions before the
// current start and across the wrap, uncommitted and revoked blocks, and logs damaged at
// random, which must parse without crash or hang and never name a block outside the file
// system.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "analysis/ext_journal.h"

namespace delver::test {
namespace {

constexpr uint32_t kBs = 1024;
constexpr uint64_t kFsBlocks = 100000;

void Be32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  b[off] = v >> 24;
  b[off + 1] = v >> 16;
  b[off + 2] = v >> 8;
  b[off + 3] = v;
}
void Be16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = v >> 8;
  b[off + 1] = v;
}

// A log of hand-made blocks; block 0 is the journal superblock.
struct Log {
  uint32_t incompat = 0;
  std::vector<std::vector<uint8_t>> blocks;

  Log(uint64_t length, uint32_t features, uint32_t sequence, uint32_t start = 0) : incompat(features) {
    blocks.assign(length, std::vector<uint8_t>(kBs, 0));
    auto& sb = blocks[0];
    Header(sb, 4, 0);
    Be32(sb, 0x0C, kBs);
    Be32(sb, 0x10, static_cast<uint32_t>(length));
    Be32(sb, 0x14, 1);
    Be32(sb, 0x18, sequence);
    Be32(sb, 0x1C, start);
    Be32(sb, 0x28, features);
  }

  static void Header(std::vector<uint8_t>& b, uint32_t type, uint32_t seq) {
    Be32(b, 0, 0xC03B3998u);
    Be32(b, 4, type);
    Be32(b, 8, seq);
  }

  uint64_t Wrap(uint64_t pos) const { return pos >= blocks.size() ? 1 + (pos - 1) % (blocks.size() - 1) : pos; }

  uint32_t TagBytes() const {
    if (incompat & 0x10) return 16;
    uint32_t n = 12;
    if (incompat & 0x8) n += 2;
    if (!(incompat & 0x2)) n -= 4;
    return n;
  }

  // A transaction at log block `at`: one descriptor for fsBlocks (data blocks filled with the
  // block number), optionally a revoke block, then a commit block. Returns the block after it.
  uint64_t Transaction(uint64_t at, uint32_t seq, const std::vector<uint64_t>& fsBlocks, bool commit = true,
                       const std::vector<uint64_t>& revoke = {}, bool escapeFirst = false) {
    if (!revoke.empty()) {
      auto& r = blocks[at];
      Header(r, 5, seq);
      uint32_t rec = (incompat & 0x2) ? 8 : 4;
      size_t off = 16;
      for (uint64_t b : revoke) {
        if (rec == 8) {
          Be32(r, off, static_cast<uint32_t>(b >> 32));
          Be32(r, off + 4, static_cast<uint32_t>(b));
        } else {
          Be32(r, off, static_cast<uint32_t>(b));
        }
        off += rec;
      }
      Be32(r, 12, static_cast<uint32_t>(off));
      at = Wrap(at + 1);
    }
    auto& d = blocks[at];
    Header(d, 1, seq);
    size_t off = 12;
    for (size_t k = 0; k < fsBlocks.size(); ++k) {
      uint32_t flags = (k > 0 ? 0x2 : 0) | (k + 1 == fsBlocks.size() ? 0x8 : 0) | (k == 0 && escapeFirst ? 0x1 : 0);
      uint64_t b = fsBlocks[k];
      Be32(d, off, static_cast<uint32_t>(b));
      if (incompat & 0x10) {
        Be32(d, off + 4, flags);
        Be32(d, off + 8, static_cast<uint32_t>(b >> 32));
      } else {
        Be16(d, off + 6, static_cast<uint16_t>(flags));
        if (incompat & 0x2) Be32(d, off + 8, static_cast<uint32_t>(b >> 32));
      }
      off += TagBytes();
      if (k == 0) off += 16;  // the UUID after the first tag
      uint64_t data = Wrap(at + 1 + k);
      std::fill(blocks[data].begin(), blocks[data].end(), 0);
      Be32(blocks[data], 4, static_cast<uint32_t>(b));
    }
    uint64_t next = Wrap(at + 1 + fsBlocks.size());
    if (commit) {
      std::fill(blocks[next].begin(), blocks[next].end(), 0);
      Header(blocks[next], 2, seq);
      next = Wrap(next + 1);
    }
    return next;
  }

  JournalBlockReader Reader() const {
    return [this](uint64_t b, uint8_t* buf) {
      if (b >= blocks.size()) return false;
      std::memcpy(buf, blocks[b].data(), kBs);
      return true;
    };
  }

  bool Parse(ExtJournal& j, std::string* why = nullptr) const {
    return ParseJournal(Reader(), blocks.size(), kBs, kFsBlocks, j, why);
  }
};

std::set<std::pair<uint32_t, uint64_t>> CopySet(const ExtJournal& j) {
  std::set<std::pair<uint32_t, uint64_t>> out;
  for (const JournalBlockCopy& c : j.copies) out.emplace(c.transaction, c.fsBlock);
  return out;
}

TEST(ExtJournal, EveryTagFormatGivesItsBlocksAndLogPlaces) {
  struct Case {
    const char* name;
    uint32_t incompat;
  };
  for (Case c : {Case{"v2 32-bit", 0}, Case{"64bit", 0x2}, Case{"csum v2", 0x8}, Case{"csum v2 64bit", 0xA},
                 Case{"csum v3", 0x10}, Case{"csum v3 64bit", 0x12}, Case{"async commit", 0x4}}) {
    SCOPED_TRACE(c.name);
    Log log(64, c.incompat, 10);
    uint64_t next = log.Transaction(1, 7, {500, 501, 9000}, true, {}, true);
    log.Transaction(next, 8, {600});
    ExtJournal j;
    ASSERT_TRUE(log.Parse(j));
    EXPECT_EQ(j.tagBytes, log.TagBytes());
    ASSERT_EQ(j.copies.size(), 4u);
    auto [from, to] = j.CopiesOf(501);
    ASSERT_EQ(to - from, 1);
    EXPECT_EQ(from->logBlock, 3u);
    EXPECT_EQ(from->transaction, 7u);
    EXPECT_TRUE(j.CopiesOf(500).first->escaped);
    EXPECT_FALSE(j.CopiesOf(9000).first->escaped);
    EXPECT_EQ(j.CopiesOf(600).first->logBlock, 7u);
    ASSERT_EQ(j.transactions.size(), 2u);
    EXPECT_EQ(j.transactions[0].transaction, 8u);  // newest first
  }
}

TEST(ExtJournal, OldTransactionsOfACleanLogAndOneAcrossTheWrapAreRead) {
  // Clean (start 0, sequence 20): nothing to replay, yet transaction 16 sits at the end of
  // the log and wraps round into blocks 1 and 2, and 17 and 18 follow it.
  Log log(20, 0x10, 20);
  uint64_t next = log.Transaction(16, 16, {100, 101, 102, 103});  // blocks 16..19, 1, 2
  EXPECT_EQ(next, 3u);
  next = log.Transaction(next, 17, {100, 200});
  log.Transaction(next, 18, {100});
  ExtJournal j;
  ASSERT_TRUE(log.Parse(j));
  EXPECT_EQ(j.start, 0u);
  EXPECT_EQ(CopySet(j), (std::set<std::pair<uint32_t, uint64_t>>{
                            {16, 100}, {16, 101}, {16, 102}, {16, 103}, {17, 100}, {17, 200}, {18, 100}}));
  // Block 103 of transaction 16 lies past the wrap.
  EXPECT_EQ(j.CopiesOf(103).first->logBlock, 1u);
  // Copies of one block, newest first; the newest up to a transaction.
  auto [from, to] = j.CopiesOf(100);
  ASSERT_EQ(to - from, 3);
  EXPECT_EQ(from[0].transaction, 18u);
  EXPECT_EQ(from[2].transaction, 16u);
  EXPECT_EQ(j.NewestCopyUpTo(100, 17)->transaction, 17u);
  EXPECT_EQ(j.NewestCopyUpTo(200, 16), nullptr);
}

TEST(ExtJournal, UncommittedAndDamagedTransactionsGiveNothingRevokesAreKept) {
  Log log(40, 0x2, 5, 1);
  uint64_t next = log.Transaction(1, 5, {300, 301}, true, {77, 78});
  next = log.Transaction(next, 6, {302}, false);  // no commit block: a crash
  log.Transaction(next, 7, {303, 304});
  ExtJournal j;
  ASSERT_TRUE(log.Parse(j));
  EXPECT_EQ(CopySet(j), (std::set<std::pair<uint32_t, uint64_t>>{{5, 300}, {5, 301}, {7, 303}, {7, 304}}));
  EXPECT_EQ(j.uncommitted, 1u);
  EXPECT_EQ(j.revoked, (std::vector<std::pair<uint64_t, uint32_t>>{{77, 5}, {78, 5}}));
}

TEST(ExtJournal, TagsOutsideTheFileSystemAreRejectedButKeepTheirPlace) {
  Log log(32, 0x12, 3);
  log.Transaction(1, 3, {kFsBlocks + 5, 0, 400, (uint64_t{1} << 40)});
  ExtJournal j;
  ASSERT_TRUE(log.Parse(j));
  ASSERT_EQ(j.copies.size(), 1u);
  EXPECT_EQ(j.copies[0].fsBlock, 400u);
  EXPECT_EQ(j.copies[0].logBlock, 4u);
  EXPECT_EQ(j.rejectedTags, 3u);
  EXPECT_EQ(j.transactions.at(0).blocks, 4u);
}

// Every block of the log a descriptor listing as many tags as fit: a descriptor's blocks end
// at the next header, so no tag is kept and the one transaction still ends at its commit.
TEST(ExtJournal, DescriptorsEndAtTheNextHeaderWhateverTheirTagsClaim) {
  Log log(2000, 0, 9);
  for (uint64_t b = 1; b + 1 < log.blocks.size(); ++b) {
    auto& d = log.blocks[b];
    Log::Header(d, 1, 9);
    for (size_t off = 12; off + 8 <= kBs; off += 8) {
      Be32(d, off, 300);
      Be16(d, off + 6, 0x2);
    }
  }
  Log::Header(log.blocks.back(), 2, 9);
  ExtJournal j;
  ASSERT_TRUE(log.Parse(j));
  EXPECT_TRUE(j.copies.empty());
  ASSERT_EQ(j.transactions.size(), 1u);
  EXPECT_EQ(j.transactions[0].blocks, 0u);
}

TEST(ExtJournal, SuperblocksThatCannotBeUsedSayWhy) {
  struct Case {
    const char* name;
    std::function<void(Log&)> damage;
  };
  std::vector<Case> cases = {
      {"no signature", [](Log& l) { l.blocks[0][0] = 0; }},
      {"not a superblock", [](Log& l) { Be32(l.blocks[0], 4, 1); }},
      {"other block size", [](Log& l) { Be32(l.blocks[0], 0x0C, 4096); }},
      {"first past the end", [](Log& l) { Be32(l.blocks[0], 0x14, 999); }},
      {"first is zero", [](Log& l) { Be32(l.blocks[0], 0x14, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log(16, 0, 1);
    c.damage(log);
    ExtJournal j;
    std::string why;
    EXPECT_FALSE(log.Parse(j, &why));
    EXPECT_FALSE(why.empty());
  }
  // A log shorter than its superblock claims is read as far as it goes.
  Log log(16, 0, 1);
  Be32(log.blocks[0], 0x10, 1u << 30);
  log.Transaction(1, 1, {42});
  ExtJournal j;
  ASSERT_TRUE(log.Parse(j));
  EXPECT_EQ(j.last, 16u);
  EXPECT_EQ(j.copies.size(), 1u);
}

TEST(ExtJournal, RandomDamageToHeaderBlocksNeverCrashesNorNamesBlocksOutside) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    uint32_t features = std::vector<uint32_t>{0, 0x2, 0x8, 0xA, 0x10, 0x12, 0x20}[rng() % 7];
    Log log(24 + rng() % 40, features, rng());
    uint64_t pos = 1 + rng() % (log.blocks.size() - 1);
    std::vector<uint64_t> headers;
    for (int t = 0; t < 6; ++t) {
      std::vector<uint64_t> blocks;
      for (uint32_t k = 0, n = 1 + rng() % 5; k < n; ++k) blocks.push_back(1 + rng() % 5000);
      headers.push_back(pos);
      pos = log.Transaction(pos, 100 + t, blocks, rng() % 4 != 0, rng() % 3 == 0 ? std::vector<uint64_t>{7, 8} : std::vector<uint64_t>{});
    }
    // Random bytes over descriptor, revoke and commit blocks (headers kept, or not).
    for (int k = 0, n = 1 + rng() % 20; k < n; ++k) {
      auto& b = log.blocks[1 + rng() % (log.blocks.size() - 1)];
      size_t at = rng() % 3 == 0 ? rng() % 16 : rng() % kBs;
      for (size_t m = 0, len = 1 + rng() % 64; m < len && at + m < kBs; ++m) b[at + m] = static_cast<uint8_t>(rng());
    }
    if (rng() % 2) Be32(log.blocks[0], 0x10, rng());  // superblock length damaged too
    ExtJournal j;
    if (!log.Parse(j)) continue;
    for (const JournalBlockCopy& c : j.copies) {
      ASSERT_GT(c.fsBlock, 0u);
      ASSERT_LT(c.fsBlock, kFsBlocks);
      ASSERT_GE(c.logBlock, j.first);
      ASSERT_LT(c.logBlock, j.last);
    }
    for (auto& r : j.revoked) ASSERT_LT(r.first, kFsBlocks);
    ASSERT_LE(j.copies.size(), log.blocks.size() * log.blocks.size());
  }
}

}  // namespace
}  // namespace delver::test
