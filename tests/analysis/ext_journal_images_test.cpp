// Deleted ext4 files back from the journal, on images a Linux 6.1 kernel wrote and then
// deleted from (tests/fixtures/make-ext4-journal.sh): every deleted regular file comes back
// at its own path, with its modification time, byte-exact against the kernel's SHA-256; a
// file whose blocks a later write took is reported, never passed off; live files read as
// before; the image is never changed.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "analysis/content.h"
#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "analysis/ext_journal.h"
#include "ext_test_util.h"
#include "storage/reader.h"
#include "test_support.h"
#include "xfs_test_util.h"

namespace delver::test {
namespace {

// path ("Root/...") -> listed facts.
std::map<std::string, FixtureListed> ReadListing(const std::string& file) {
  std::map<std::string, FixtureListed> out;
  for (FixtureListed& l : ReadFixtureListing(file)) {
    l.path = l.path == "." ? "Root" : "Root" + l.path.substr(1);
    out[l.path] = l;
  }
  return out;
}

struct Case {
  const char* name;
  // The deleted file whose blocks a later write took (reported, not passed off); empty: none.
  const char* reused;
  size_t deletedFiles;
  bool wrapped;  // the log has gone round: the newest transaction lies before older ones
};

class ExtJournalImages : public ::testing::TestWithParam<Case> {};

TEST_P(ExtJournalImages, DeletedFilesComeBackAtTheirPathsByteExact) {
  const Case c = GetParam();
  TempDir dir;
  std::string image = UnpackFixture(dir, c.name);
  const std::string before = FileDigest(image);
  auto img = AnalyseImage(image);
  ASSERT_NE(img->analysis.extJournal, nullptr);
  const ExtJournal& journal = *img->analysis.extJournal;
  ASSERT_GT(journal.transactions.size(), 1u);
  EXPECT_EQ(journal.transactions.front().firstLogBlock < journal.transactions.back().firstLogBlock, c.wrapped);
  auto tree = TreePaths(img->analysis);
  auto was = ReadListing(std::string(c.name) + ".listing-before.txt");
  auto now = ReadListing(std::string(c.name) + ".listing-after.txt");

  ScopedDisk disk(&img->disk);
  ASSERT_TRUE(disk.ok());
  std::vector<std::string> contents, hashes, paths;
  size_t deleted = 0;
  std::set<uint64_t> liveInodes;
  for (const auto& [path, l] : now) liveInodes.insert(l.inode);
  for (const auto& [path, l] : was) {
    if (l.type != "regular file") continue;
    auto live = now.find(path);
    bool gone = live == now.end() || live->second.inode != l.inode;
    if (!gone) {
      // Live files read as they always did.
      auto it = tree.find(path);
      ASSERT_NE(it, tree.end()) << path;
      if (l.size > 4 * 1024 * 1024) continue;
      std::string bytes;
      ContentReport report;
      EXPECT_TRUE(ReadExtFile(img->analysis, *disk.handle(), *it->second.entry,
                              [&](const uint8_t* d, size_t n) {
                                bytes.append(reinterpret_cast<const char*>(d), n);
                                return true;
                              },
                              report));
      contents.push_back(bytes);
      hashes.push_back(now.at(path).sha256);
      paths.push_back(path);
      continue;
    }
    if (path == std::string("Root/") + c.reused) continue;
    if (liveInodes.count(l.inode)) continue;  // the inode went to another file: nothing to restore
    ++deleted;
    auto it = tree.find(path);
    ASSERT_NE(it, tree.end()) << path << " is not at its own path";
    const ExtEntry& e = *it->second.entry;
    EXPECT_EQ(it->second.key, l.inode) << path;
    EXPECT_TRUE(IsDeletedKind(e.entryKind)) << path;
    EXPECT_NE(ExtRestored(img->analysis, e), nullptr) << path;
    EXPECT_EQ(e.fileSize, l.size) << path;
    EXPECT_EQ(e.modifyTime, l.mtime) << path;
    // The sparse file of twelve extents has a tree of depth 1: its leaf came from the journal.
    if (path.find("tiles.bin") != std::string::npos)
      EXPECT_EQ(ExtRestored(img->analysis, e)->inode.extentLayout, kLayoutExtentIndex);
    std::string bytes;
    ContentReport report;
    EXPECT_TRUE(ReadExtFile(img->analysis, *disk.handle(), e,
                            [&](const uint8_t* d, size_t n) {
                              bytes.append(reinterpret_cast<const char*>(d), n);
                              return true;
                            },
                            report))
        << path << ": " << (report.problems.empty() ? "" : report.problems.front());
    contents.push_back(bytes);
    hashes.push_back(l.sha256);
    paths.push_back(path);
  }
  EXPECT_EQ(deleted, c.deletedFiles);
  std::vector<std::string> got = Sha256Hex(contents);
  for (size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(got[k], hashes[k]) << paths[k];

  // Every folder of the deleted tree is back at its own path too.
  for (const auto& [path, l] : was)
    if (l.type == "directory" && now.count(path) == 0) EXPECT_TRUE(tree.count(path)) << path;

  if (*c.reused != 0) {
    std::string path = std::string("Root/") + c.reused;
    auto it = tree.find(path);
    ASSERT_NE(it, tree.end()) << path;
    ContentReport report;
    uint64_t delivered = 0;
    EXPECT_FALSE(ReadExtFile(img->analysis, *disk.handle(), *it->second.entry,
                             [&](const uint8_t*, size_t n) {
                               delivered += n;
                               return true;
                             },
                             report));
    EXPECT_GT(report.reusedBytes, 0u);
    EXPECT_EQ(delivered, was.at(path).size);  // recovered all the same, and reported
    bool said = false;
    for (const std::string& p : report.problems) said = said || p.find("possibly overwritten") != std::string::npos;
    EXPECT_TRUE(said);
  }
  EXPECT_EQ(FileDigest(image), before);
}

INSTANTIATE_TEST_SUITE_P(Kernel, ExtJournalImages,
                         ::testing::Values(Case{"ext4-journal-4k", "victim.bin", 7, false},
                                           Case{"ext4-journal-1k", "", 6, true}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Folders deleted with rm -r take the names of their files from the journal's copies of
// their blocks: with the blocks on the disk wiped, every file is still at its own path.
TEST(ExtJournalImages, NamesOfAFolderDeletedWholeComeFromJournalCopiesOfItsBlocks) {
  for (const char* name : {"ext4-journal-1k", "ext4-journal-4k"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string image = UnpackFixture(dir, name);
    auto img = AnalyseImage(image);
    auto tree = TreePaths(img->analysis);
    std::vector<std::string> deletedPaths;
    uint32_t bs = img->part.blockSize;
    for (const auto& [path, item] : tree) {
      if (!IsDeletedKind(item.entry->entryKind) || path.rfind("Root/", 0) != 0) continue;
      deletedPaths.push_back(path);
      const ExtRestoredInode* r = ExtRestored(img->analysis, *item.entry);
      if (r == nullptr || !IsFolderKind(item.entry->entryKind)) continue;
      ASSERT_EQ(r->inode.extentLayout, kLayoutExtentLeaves) << path;
      for (const ExtExtent& x : r->inode.extents)
        PatchFile(image, x.physical * bs, std::string(static_cast<size_t>(x.length) * bs, '\0'));
    }
    ASSERT_GE(deletedPaths.size(), 6u);
    auto wiped = AnalyseImage(image);
    auto again = TreePaths(wiped->analysis);
    for (const std::string& path : deletedPaths) EXPECT_TRUE(again.count(path)) << path;
  }
}

// Random bytes over the log's descriptor, revoke and commit blocks and over the inode-table
// copies it holds: the analysis and the reading of every restored file end, whatever the
// damage, and never read outside what they are given (run under the sanitizers).
TEST(ExtJournalImages, RandomDamageToTheLogOfAKernelJournalNeverCrashesNorHangs) {
  TempDir dir;
  std::string pristine = UnpackFixture(dir, "ext4-journal-4k");
  auto good = AnalyseImage(pristine);
  ASSERT_NE(good->analysis.extJournal, nullptr);
  const ExtJournal& j = *good->analysis.extJournal;
  uint32_t bs = j.blockSize;
  std::vector<uint64_t> headers, copies;
  for (uint64_t b = j.first; b < j.last; ++b) {
    uint64_t at = j.position(b);
    std::string head = ReadAt(pristine, at, 4);
    if (head == std::string("\xC0\x3B\x39\x98", 4)) headers.push_back(at);
  }
  for (const JournalBlockCopy& c : j.copies) copies.push_back(j.position(c.logBlock));
  ASSERT_GT(headers.size(), 4u);
  std::mt19937 rng(777);
  std::string image = dir / "damaged.img";
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    RunOk("cp " + ShellQuote(pristine) + " " + ShellQuote(image));
    for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k) {
      bool header = rng() % 3 != 0;
      uint64_t block = header ? headers[rng() % headers.size()] : copies[rng() % copies.size()];
      uint64_t at = block + (rng() % 4 == 0 ? rng() % 16 : rng() % bs);
      std::string noise(1 + rng() % 48, '\0');
      for (char& ch : noise) ch = static_cast<char>(rng());
      if (at + noise.size() > block + bs) noise.resize(block + bs - at);
      PatchFile(image, at, noise);
    }
    auto img = AnalyseImage(image);
    ScopedDisk disk(&img->disk);
    ASSERT_TRUE(disk.ok());
    for (const auto& [key, entry] : img->analysis.extEntries) {
      if (ExtRestored(img->analysis, entry) == nullptr) continue;
      ContentReport report;
      ReadExtFile(img->analysis, *disk.handle(), entry,
                  ContentSink{[](const uint8_t*, size_t) { return true; }, [](uint64_t) { return true; }}, report);
    }
  }
}

// A journal that cannot be read (external, absent, damaged) costs one information line, and
// the analysis goes on as it would without one.
TEST(ExtJournalImages, AJournalThatCannotBeReadIsOneInformationLine) {
  TempDir dir;
  std::string image = UnpackFixture(dir, "ext4-journal-4k");
  auto good = AnalyseImage(image);
  ASSERT_NE(good->analysis.extJournal, nullptr);
  uint64_t journalSuper = good->analysis.extJournal->position(0);
  uint64_t journalSlot = good->analysis.extEntries.find(8)->second.inodePosition;
  ASSERT_NE(journalSuper, 0u);
  ASSERT_NE(journalSlot, 0u);
  std::set<std::string> livePaths;
  // (The journal inode's own name depends on the superblock naming it: only the tree below
  // "Root" is compared.)
  for (const auto& [path, item] : TreePaths(good->analysis))
    if (!IsDeletedKind(item.entry->entryKind) && path.rfind("Root", 0) == 0) livePaths.insert(path);

  struct Damage {
    const char* name;
    uint64_t offset;
    std::string bytes;
    const char* says;
  };
  for (const Damage& d : {Damage{"journal superblock", journalSuper, std::string(4, '\0'), "no jbd2 signature"},
                          Damage{"external journal", 1024 + 0xE0, std::string(4, '\0'), "external device"},
                          Damage{"journal inode wiped", journalSlot, std::string(256, '\0'), "absent or damaged"}}) {
    SCOPED_TRACE(d.name);
    std::string copy = dir / (std::string("damaged-") + std::to_string(d.offset) + ".img");
    RunOk("cp " + ShellQuote(image) + " " + ShellQuote(copy));
    PatchFile(copy, d.offset, d.bytes);
    auto img = AnalyseImage(copy);
    EXPECT_EQ(img->analysis.extJournal, nullptr);
    EXPECT_TRUE(img->analysis.extRestored.empty());
    int lines = 0;
    for (const OutputLine& l : img->output.lines)
      if (l.text.find("journal") != std::string::npos) {
        ++lines;
        EXPECT_EQ(l.level, kInfo) << l.text;
        EXPECT_NE(l.text.find(d.says), std::string::npos) << l.text;
      }
    EXPECT_EQ(lines, 1);
    std::set<std::string> live;
    for (const auto& [path, item] : TreePaths(img->analysis))
      if (!IsDeletedKind(item.entry->entryKind) && path.rfind("Root", 0) == 0) live.insert(path);
    EXPECT_EQ(live, livePaths);
  }
}

}  // namespace
}  // namespace delver::test
