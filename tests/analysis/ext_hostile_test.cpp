// The Ext analyser on hostile and unusual images: claims that reach past the device, tables
// and tree nodes shared by many owners, folders that name themselves, file systems without
// file types in their folder records, damaged primary descriptors. Each image is a real
// mke2fs image with a few patched bytes; each analysis must end quickly with a sound tree.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "analysis/ext.h"
#include "analysis/ext_journal.h"
#include "ext_test_util.h"
#include "test_support.h"

namespace delver::test {
namespace {

constexpr uint64_t kSb = 1024;

std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

std::set<std::string> PathSet(const FsAnalysis& analysis) {
  std::set<std::string> out;
  for (const auto& [path, item] : TreePaths(analysis)) out.insert(path);
  return out;
}

bool HasLine(const AnalysedImage& img, uint8_t level, const std::string& text) {
  for (const OutputLine& line : img.output.lines)
    if (line.level == level && line.text.find(text) != std::string::npos) return true;
  return false;
}

// 20 MiB ext2 of 4 KiB blocks (one group, inode table at block 5) with d1/hello.txt.
std::string MakeBase(const TempDir& tmp, const std::string& extra = {}) {
  std::string img = tmp / "base.img";
  RunOk("truncate -s 20M " + ShellQuote(img));
  EXPECT_TRUE(MakeExtImage(img, "ext2", "-b 4096", "20M"));
  WriteFile(tmp / "hello.txt", "hello\n");
  std::vector<std::string> requests = {"mkdir d1", "write " + tmp / "hello.txt" + " d1/hello.txt"};
  if (!extra.empty()) requests.push_back(extra);
  EXPECT_TRUE(Debugfs(img, requests));
  return img;
}

TEST(ExtHostile, BlockSizesPastSixtyFourKiBAreRefusedBeforeAnyRead) {
  TempDir tmp;
  std::string img = MakeBase(tmp);
  // 4 MiB blocks, with the descriptor, inode table and a folder block copied to where such
  // a geometry would look for them; the meta_bg variant reads descriptors per block.
  PatchFile(img, kSb + 24, Le32(12));
  PatchFile(img, 0x400000, ReadAt(img, 0x1000, 32));
  PatchFile(img, 0x400008, Le32(2));
  PatchFile(img, 0x800000, ReadAt(img, 0x5000, 5120 * 256));
  PatchFile(img, 0xC00000, ReadAt(img, 325 * 4096, 4096));
  PatchFile(img, 0x800128, Le32(3));
  RunOk("truncate -s 24M " + ShellQuote(img));
  for (bool metaBg : {false, true}) {
    SCOPED_TRACE(metaBg ? "meta_bg" : "plain");
    if (metaBg) {
      uint32_t incompat = 0;
      std::memcpy(&incompat, ReadAt(img, kSb + 96, 4).data(), 4);
      PatchFile(img, kSb + 96, Le32(incompat | 0x10));
      PatchFile(img, kSb + 260, Le32(1));
    }
    auto a = AnalyseImage(img);
    EXPECT_EQ(a->part.blockSize, 4u << 20);
    EXPECT_TRUE(a->analysis.extEntries.empty());
    EXPECT_TRUE(HasLine(*a, kWarning, "not one of an Ext file system"));
    a->analysis.ResetExt();
    ScopedDisk disk(&a->disk);
    ReadGroupTable(a->analysis, *disk.handle());  // also called on its own by other passes
    EXPECT_TRUE(a->analysis.groups.empty());
  }
}

// Claims far beyond a 20 MiB device: 2^32 groups of one block, 2^32 inodes per group with
// every descriptor at one table. Each analysis reads what the device holds, warns once and
// still finds the files.
TEST(ExtHostile, ClaimsBeyondTheDeviceAreCutToIt) {
  TempDir tmp;
  std::string img = MakeBase(tmp);
  std::string clean = ReadFile(img);

  PatchFile(img, kSb + 4, Le32(0xFFFFFFFF));
  PatchFile(img, kSb + 32, Le32(1));
  auto groups = AnalyseImage(img);
  EXPECT_LE(groups->analysis.groups.size(), 5120u);
  EXPECT_TRUE(HasLine(*groups, kWarning, "the 5120 groups that fit are analysed"));
  EXPECT_TRUE(PathSet(groups->analysis).count("Root/d1/hello.txt"));

  WriteFile(img, clean);
  PatchFile(img, kSb + 0, Le32(0xFFFFFFFF));
  PatchFile(img, kSb + 4, Le32(0xFFFFFFFF));
  PatchFile(img, kSb + 40, Le32(0xFFFFFFFF));
  std::string descriptor = ReadAt(img, 0x1000, 32);
  std::string table;
  for (int k = 0; k < 131072; ++k) table += descriptor;
  PatchFile(img, 0x1000, table);
  auto inodes = AnalyseImage(img);
  EXPECT_TRUE(HasLine(*inodes, kWarning, "more than one bitmap block can track"));
  EXPECT_LE(inodes->analysis.extEntries.size(), 32768u + 2);
}

// 640 groups whose descriptors all name the same inode table: the table is read once, its
// entries keep the numbers of the first group, and no inode appears 640 times over.
TEST(ExtHostile, InodeTablesNamedByManyGroupsAreScannedOnce) {
  TempDir tmp;
  std::string img = MakeBase(tmp);
  auto clean = AnalyseImage(img);
  std::set<std::string> want = PathSet(clean->analysis);
  size_t entries = clean->analysis.extEntries.size();

  constexpr uint32_t kTableBlock = 1000;
  PatchFile(img, uint64_t{kTableBlock} * 4096, ReadAt(img, 5 * 4096, 5120 * 256));
  std::string descriptor = ReadAt(img, 0x1000, 32);
  descriptor.replace(8, 4, Le32(kTableBlock));
  std::string table;
  for (int k = 0; k < 640; ++k) table += descriptor;
  PatchFile(img, 0x1000, table);
  PatchFile(img, kSb + 32, Le32(8));           // 8 blocks per group: 640 groups
  PatchFile(img, kSb + 0, Le32(640 * 5120));   // an inode count that lets every group count
  auto a = AnalyseImage(img);
  EXPECT_EQ(a->analysis.groups.size(), 640u);
  EXPECT_EQ(a->analysis.extEntries.size(), entries);
  EXPECT_EQ(PathSet(a->analysis), want);
  EXPECT_TRUE(HasLine(*a, kWarning, "639 group descriptors name inode-table blocks"));
}

// Hundreds of folders whose extent roots lead to one shared leaf block: the leaf is read for
// the first folder only, and the damage is said once.
TEST(ExtHostile, ExtentNodesReachedFromManyFoldersAreReadOnce) {
  TempDir tmp;
  RunOk("mkdir -p " + ShellQuote(tmp / "src/keep") + " && echo kept > " + ShellQuote(tmp / "src/keep/file.txt") +
        " && cd " + ShellQuote(tmp / "src") + " && for i in $(seq 1 300); do mkdir d$i; done");
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 4096 -O ^metadata_csum", "16M", tmp / "src"));
  auto clean = AnalyseImage(img);
  uint64_t keepBlock = 0;
  for (const auto& [path, item] : TreePaths(clean->analysis))
    if (path == "Root/keep") keepBlock = InodeOf(*clean, *item.entry).extents[0].physical;
  ASSERT_NE(keepBlock, 0u);
  // A leaf at block 3000 holding keep's one block; every d<i> gets an index root pointing at it.
  constexpr uint32_t kLeaf = 3000;
  std::string leaf = Le32(0x0001F30A) + Le32(340 | (0u << 16)) + Le32(0) + Le32(0) + Le32(1u | (0u << 16)) +
                     Le32(static_cast<uint32_t>(keepBlock));
  PatchFile(img, uint64_t{kLeaf} * 4096, leaf);
  std::string requests;
  for (int i = 1; i <= 300; ++i) {
    std::string d = "/d" + std::to_string(i);
    requests += "sif " + d + " block[0] 0x0001F30A\nsif " + d + " block[1] 0x00010004\nsif " + d +
                " block[3] 0\nsif " + d + " block[4] " + std::to_string(kLeaf) + "\nsif " + d + " block[5] 0\n";
  }
  WriteFile(tmp / "requests", requests);
  RunOk("debugfs -w -f " + ShellQuote(tmp / "requests") + " " + ShellQuote(img) + " >/dev/null 2>&1");
  auto a = AnalyseImage(img);
  EXPECT_TRUE(HasLine(*a, kWarning, "299 extent-tree or indirect blocks are claimed by more than one folder"));
  // keep's block is parsed once, for whichever folder reached it first.
  int named = 0;
  for (const std::string& p : PathSet(a->analysis)) named += p.size() > 9 && p.substr(p.size() - 9) == "/file.txt";
  EXPECT_EQ(named, 1);
}

// A journal inode whose four extents map 4,096 log blocks onto the same 1,024 device blocks
// (a copy of the journal superblock claiming 2^32-1 blocks, then descriptors full of tags):
// the log ends where the mapping repeats a device block, and no tag is kept.
TEST(ExtHostile, AJournalMappedOntoItsOwnBlocksManyTimesIsReadOnce) {
  TempDir tmp;
  std::string img = tmp / "j.img";
  RunOk("truncate -s 64M " + ShellQuote(img));
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 4096 -O 64bit,^metadata_csum -J size=4", "64M"));
  auto le32 = [&](uint64_t at) {
    uint32_t v = 0;
    std::memcpy(&v, ReadAt(img, at, 4).data(), 4);
    return v;
  };
  uint64_t journal = le32(kSb + 0x10C + 20);  // the backup of the journal inode's first extent
  uint64_t table = le32(0x1000 + 8);
  uint64_t inode = table * 4096 + 7 * (le32(kSb + 88) & 0xFFFF);  // inode 8
  ASSERT_GT(journal, 0u);
  constexpr uint32_t kCopy = 4096;  // free blocks of the empty file system
  std::string sb = ReadAt(img, journal * 4096, 4096);
  sb.replace(0x10, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  std::string descriptor(4096, '\0');
  descriptor.replace(0, 8, std::string("\xC0\x3B\x39\x98\x00\x00\x00\x01", 8));
  descriptor.replace(8, 4, sb.substr(0x18, 4));  // the current sequence
  for (size_t off = 12; off + 12 <= 4096; off += 12) descriptor.replace(off, 8, std::string("\0\0\0\x64\0\0\0\x02", 8));
  std::string blocks = sb;
  for (int b = 1; b < 1024; ++b) blocks += descriptor;
  PatchFile(img, uint64_t{kCopy} * 4096, blocks);
  std::string root = Le32(0x0004F30A) + Le32(4) + Le32(0);
  for (uint32_t k = 0; k < 4; ++k) root += Le32(k * 1024) + Le32(1024) + Le32(kCopy);
  PatchFile(img, inode + 0x28, root);
  PatchFile(img, inode + 0x04, Le32(0));
  PatchFile(img, inode + 0x6C, Le32(4));  // 4 x 2^32 bytes
  auto a = AnalyseImage(img);
  ASSERT_NE(a->analysis.extJournal, nullptr);
  EXPECT_EQ(a->analysis.extJournal->last, 1024u);
  EXPECT_TRUE(a->analysis.extJournal->copies.empty());
}

// Without the filetype feature every folder record says type 0; devices, pipes and sockets
// have types of their own. Both still name their entries.
TEST(ExtHostile, RecordsWithoutFileTypesOrOfSpecialFilesStillName) {
  TempDir tmp;
  RunOk("mkdir -p " + ShellQuote(tmp / "src/d1") + " && echo hi > " + ShellQuote(tmp / "src/d1/hello.txt"));
  std::string old = tmp / "old.img";
  ASSERT_TRUE(MakeExtImage(old, "ext2", "-O ^filetype,^dir_index", "4M", tmp / "src"));
  auto a = AnalyseImage(old);
  std::set<std::string> paths = PathSet(a->analysis);
  EXPECT_TRUE(paths.count("Root/d1/hello.txt"));
  EXPECT_TRUE(paths.count("Root/lost+found"));
  // Only the reserved resize inode, which no folder names, is left for "Extra Found Files".
  for (const std::string& p : paths)
    if (p.rfind("Extra Found Files/", 0) == 0) {
      EXPECT_EQ(p, "Extra Found Files/file0.dv");
    }

  std::string img = MakeBase(tmp, "mknod fifo1 p");
  ASSERT_TRUE(Debugfs(img, {"mknod chr1 c 1 3"}));
  auto b = AnalyseImage(img);
  paths = PathSet(b->analysis);
  EXPECT_TRUE(paths.count("Root/fifo1"));
  EXPECT_TRUE(paths.count("Root/chr1"));
}

// A folder whose block names the folder itself: the record is ignored and the folder stays
// where its real parent names it.
TEST(ExtHostile, AFolderNeverHoldsItself) {
  TempDir tmp;
  std::string img = MakeBase(tmp, "mkdir p2");
  ASSERT_TRUE(Debugfs(img, {"link d1 p2/d1", "unlink d1", "link p2/d1 p2/d1/loop"}));
  auto a = AnalyseImage(img);
  std::set<std::string> paths = PathSet(a->analysis);
  EXPECT_TRUE(paths.count("Root/p2/d1/hello.txt"));
  for (const std::string& p : paths) EXPECT_EQ(p.find("loop"), std::string::npos) << p;
}

// Zeroed primary descriptors: the copy after the superblock copy in group 1 takes over.
TEST(ExtHostile, DamagedPrimaryDescriptorsFallBackToTheFirstPlausibleCopy) {
  TempDir tmp;
  RunOk("mkdir -p " + ShellQuote(tmp / "src/a/b") + " && echo one > " + ShellQuote(tmp / "src/a/b/one"));
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 1024", "8M", tmp / "src"));
  auto clean = AnalyseImage(img);
  ASSERT_EQ(clean->analysis.groups.size(), 1u);  // 8 MiB of 1 KiB blocks: one group of 8192
  std::string img2 = tmp / "fs2.img";
  ASSERT_TRUE(MakeExtImage(img2, "ext4", "-b 1024 -g 1024", "8M", tmp / "src"));
  auto before = AnalyseImage(img2);
  ASSERT_EQ(before->analysis.groups.size(), 8u);
  std::set<std::string> want = PathSet(before->analysis);
  ASSERT_TRUE(want.count("Root/a/b/one"));
  PatchFile(img2, 2 * 1024, std::string(1024, '\0'));
  std::string digest = FileDigest(img2);
  auto after = AnalyseImage(img2);
  EXPECT_EQ(PathSet(after->analysis), want);
  EXPECT_TRUE(HasLine(*after, kInfo, "the copy in group 1 is used"));
  EXPECT_EQ(FileDigest(img2), digest);
}

// Where the layout cannot be computed (meta_bg, bigalloc) the table is refused with a reason
// instead of giving a tree read from the wrong blocks; the terminal refuses the option.
TEST(ExtHostile, ComputedGroupTableIsRefusedWhereTheLayoutCannotBeComputed) {
  TempDir tmp;
  RunOk("mkdir -p " + ShellQuote(tmp / "src/a") + " && echo one > " + ShellQuote(tmp / "src/a/one"));
  for (const char* options :
       {"-t ext4 -b 1024 -O bigalloc -C 16384", "-t ext4 -b 1024 -g 1024 -N 800 -O meta_bg,^resize_inode,^flex_bg"}) {
    SCOPED_TRACE(options);
    std::string opts = options;
    std::string img = tmp / "fs.img";
    ASSERT_TRUE(MakeExtImage(img, "ext4", opts.substr(8), "64M", tmp / "src"));
    auto a = AnalyseImage(img, kComputeGroupTable);
    EXPECT_FALSE(ExtGroupTableComputable(a->analysis.extFacts, nullptr));
    EXPECT_TRUE(a->analysis.groups.empty());
    EXPECT_TRUE(HasLine(*a, kError, "cannot be computed"));
    std::set<std::string> paths = PathSet(a->analysis);
    EXPECT_EQ(paths, (std::set<std::string>{"Root", "Extra Found Files"}));
    CommandResult r = test::Run(ShellQuote(DelverBin()) + " ls " + ShellQuote(img) + " -p 0 --compute-groups");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot be computed"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace delver::test
