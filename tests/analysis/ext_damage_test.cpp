// The Ext analyser on damaged real images: zeroed group descriptors, a zeroed root folder
// block, random corruption of inode tables and folder blocks, a cancelled analysis. None may
// crash or hang, and each still gives "Root" and "Extra Found Files".
#include <gtest/gtest.h>

#include <random>

#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "ext_test_util.h"
#include "formats/ext_format.h"
#include "storage/reader.h"
#include "test_support.h"

namespace delver::test {
namespace {

void PopulateSmall(const std::string& dir) {
  RunOk("mkdir -p " + ShellQuote(dir) + "/a/b/c " + ShellQuote(dir) + "/many && cd " + ShellQuote(dir) +
        " && echo one > a/one && echo two > a/b/two && head -c 300000 /dev/urandom > a/b/c/data"
        " && for i in $(seq 1 300); do echo $i > many/f$i; done");
}

std::set<std::string> PathSet(const FsAnalysis& analysis) {
  std::set<std::string> out;
  for (const auto& [path, item] : TreePaths(analysis)) out.insert(path);
  return out;
}

struct ComputeCase {
  const char* label;
  const char* type;
  const char* options;
  const char* size;
};

class ExtComputedGroups : public ::testing::TestWithParam<ComputeCase> {};

// The computed table finds every inode table of an image whose descriptors were zeroed: the
// classic layout, and flex_bg's tables packed at the start of each flex group (the last flex
// group shorter, reserved descriptor blocks and sparse_super2 in the way).
TEST_P(ExtComputedGroups, ZeroedDescriptorsGiveTheSameTree) {
  const ComputeCase& c = GetParam();
  TempDir tmp;
  PopulateSmall(tmp / "src");
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, c.type, c.options, c.size, tmp / "src"));
  auto before = AnalyseImage(img, kUtf8Names);
  ASSERT_GE(before->analysis.groups.size(), 3u) << "the case needs several groups";
  std::set<std::string> want = PathSet(before->analysis);

  auto computed = AnalyseImage(img, kUtf8Names | kComputeGroupTable);
  ASSERT_EQ(computed->analysis.groups.size(), before->analysis.groups.size());
  for (size_t g = 0; g < computed->analysis.groups.size(); ++g)
    EXPECT_EQ(computed->analysis.groups[g].inodeTable, before->analysis.groups[g].inodeTable) << "group " << g;

  uint64_t tableBytes = before->analysis.groups.size() * before->analysis.extFacts.descSize;
  PatchFile(img, static_cast<uint64_t>(ExtGeometryOf(before->part).groupTableOffset), std::string(tableBytes, '\0'));
  std::string digest = FileDigest(img);
  auto damaged = AnalyseImage(img, kUtf8Names | kComputeGroupTable);
  EXPECT_EQ(PathSet(damaged->analysis), want);
  EXPECT_EQ(FileDigest(img), digest);

  // Read from the descriptors, the zeroed primary table gives way to the copy in group 1.
  auto zeroed = AnalyseImage(img, kUtf8Names);
  EXPECT_EQ(PathSet(zeroed->analysis), want);

  // With every copy zeroed as well, zeroed descriptors name no inode table: no made-up
  // entries, but the two top folders are still there.
  const ExtFacts& facts = before->analysis.extFacts;
  for (uint64_t g = 1; g < before->analysis.groups.size(); ++g)
    if (ExtGroupHasSuperCopy(facts, g))
      PatchFile(img, (facts.firstDataBlock + g * facts.blocksPerGroup + 1) * before->part.blockSize,
                std::string(tableBytes, '\0'));
  auto none = AnalyseImage(img, kUtf8Names);
  EXPECT_EQ(PathSet(none->analysis), (std::set<std::string>{"Root", "Extra Found Files"}));
}

INSTANTIATE_TEST_SUITE_P(
    Mke2fs, ExtComputedGroups,
    ::testing::Values(ComputeCase{"ext2_1k", "ext2", "-b 1024 -O ^resize_inode", "40M"},
                      ComputeCase{"ext4_4k_32bit", "ext4", "-b 4096 -O ^64bit,^flex_bg,^metadata_csum,^resize_inode", "400M"},
                      ComputeCase{"ext4_1k_64bit", "ext4", "-b 1024 -O 64bit,^flex_bg,^resize_inode", "40M"},
                      ComputeCase{"ext4_flex_2k", "ext4", "-b 2048", "200M"},
                      ComputeCase{"ext4_flex_4k_32bit", "ext4", "-b 4096 -O ^64bit", "1G"},
                      ComputeCase{"ext4_flex_1k_short_last", "ext4", "-b 1024 -g 1024 -G 4", "38M"},
                      ComputeCase{"ext4_flex_sparse_super2", "ext4", "-b 1024 -O sparse_super2", "64M"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExtDamage, ZeroedRootFolderBlockLosesOnlyTheNamesItHeld) {
  TempDir tmp;
  PopulateSmall(tmp / "src");
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 4096", "32M", tmp / "src"));
  auto before = AnalyseImage(img, kUtf8Names);
  const ExtEntry& root = before->analysis.extEntries.at(kExtRootKey);
  ScopedDisk disk(&before->disk);
  ExtBlockMap map = MapEntryBlocks(InodeOf(*before, root), *disk.handle(), MapGeometry(before->analysis));
  ASSERT_FALSE(map.runs.empty());
  PatchFile(img, map.runs[0].physical * 4096, std::string(4096, '\0'));

  auto after = AnalyseImage(img, kUtf8Names);
  std::set<std::string> paths = PathSet(after->analysis);
  EXPECT_TRUE(paths.count("Root"));
  EXPECT_TRUE(paths.count("Extra Found Files"));
  EXPECT_FALSE(paths.count("Root/a"));  // the name lived in the zeroed block
  // The folders below keep the names of their contents, and their ".." still leads to Root.
  bool foundB = false;
  for (const std::string& p : paths)
    if (p.rfind("Root/ChildDir", 0) == 0 && p.size() > 6 && p.substr(p.size() - 6) == "/b/two") foundB = true;
  EXPECT_TRUE(foundB);
}

// Random bytes over inode tables and folder blocks: every run ends, with both top folders.
TEST(ExtDamage, RandomCorruptionOfMetadataNeverCrashes) {
  for (const char* options : {"-t ext2 -b 1024", "-t ext4 -b 4096", "-t ext4 -b 1024"}) {
    TempDir tmp;
    PopulateSmall(tmp / "src");
    std::string clean = tmp / "clean.img";
    std::string opts = options;
    std::string type = opts.substr(3, 4);
    ASSERT_TRUE(MakeExtImage(clean, type, opts.substr(8), "24M", tmp / "src"));
    auto base = AnalyseImage(clean, kUtf8Names);
    uint32_t bs = base->part.blockSize;
    // Regions worth hitting: the inode tables in use and every folder block.
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    const uint64_t inodeTableBytes = static_cast<uint64_t>(ExtGeometryOf(base->part).inodeTableBytes);
    for (const GroupInfo& g : base->analysis.groups)
      regions.push_back({g.inodeTable * bs, std::min<uint64_t>(inodeTableBytes, 64 * 1024)});
    {
      ScopedDisk disk(&base->disk);
      for (const auto& [key, e] : base->analysis.extEntries) {
        if (!IsFolderKind(e.entryKind) || key == 0) continue;
        for (const ExtBlockRun& r : MapEntryBlocks(InodeOf(*base, e), *disk.handle(), MapGeometry(base->analysis)).runs)
          regions.push_back({r.physical * bs, r.length * bs});
      }
    }
    regions.push_back({static_cast<uint64_t>(ExtGeometryOf(base->part).groupTableOffset), bs});
    std::string image = ReadFile(clean);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      std::mt19937 rng(seed);
      std::string damaged = image;
      for (int k = 0; k < 400; ++k) {
        const auto& [start, length] = regions[rng() % regions.size()];
        uint64_t at = start + rng() % length;
        int n = 1 + rng() % 8;
        for (int j = 0; j < n && at + j < damaged.size(); ++j) damaged[at + j] = static_cast<char>(rng());
      }
      std::string img = tmp / "damaged.img";
      WriteFile(img, damaged);
      for (uint8_t opt : {uint8_t{kUtf8Names}, uint8_t{kUtf8Names | kComputeGroupTable}}) {
        auto a = AnalyseImage(img, opt);
        EXPECT_TRUE(a->analysis.extEntries.count(kExtRootKey)) << options << " seed " << seed;
        EXPECT_TRUE(a->analysis.extEntries.count(kExtraFoundFilesKey)) << options << " seed " << seed;
        EXPECT_TRUE(IsFolderKind(a->analysis.extEntries.at(kExtRootKey).entryKind));
        // Every entry is reachable from the two top folders.
        std::set<const ExtEntry*> reached;
        for (const auto& [path, item] : TreePaths(a->analysis)) reached.insert(item.entry);
        EXPECT_EQ(reached.size(), a->analysis.extEntries.size()) << options << " seed " << seed;
      }
    }
  }
}

// With the primary superblock wiped, the copy in group 1 still tells the descriptor size of a
// 64bit file system (the partition record came from that copy, as a quick scan makes it).
TEST(ExtDamage, WipedPrimarySuperblockUsesTheCopyInGroupOne) {
  TempDir tmp;
  PopulateSmall(tmp / "src");
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 4096", "300M", tmp / "src"));
  auto before = AnalyseImage(img, kUtf8Names);
  ASSERT_TRUE(before->analysis.extFacts.Has64Bit());
  std::set<std::string> want = PathSet(before->analysis);
  PatchFile(img, 1024, std::string(1024, '\0'));

  AnalysedImage after;
  after.disk = before->disk;
  after.part = before->part;
  after.analysis.disk = &after.disk;
  after.analysis.partition = &after.part;
  after.analysis.options = kUtf8Names;
  AnalyseExt(after.analysis);
  EXPECT_TRUE(after.analysis.extFacts.valid);
  EXPECT_EQ(after.analysis.extFacts.descSize, 64u);
  EXPECT_EQ(PathSet(after.analysis), want);
}

TEST(ExtDamage, CancelledAnalysisStillBuildsTheTopFolders) {
  TempDir tmp;
  PopulateSmall(tmp / "src");
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, "ext4", "-b 1024", "32M", tmp / "src"));
  CancelToken stop;
  stop.Cancel();
  auto a = AnalyseImage(img, kUtf8Names, 0, &stop);
  EXPECT_TRUE(a->analysis.extEntries.count(kExtRootKey));
  EXPECT_TRUE(a->analysis.extEntries.count(kExtraFoundFilesKey));
  EXPECT_TRUE(a->analysis.visitedBlocks.empty());
}

TEST(ExtDamage, MissingGeometryAndUnreadableDeviceAreReported) {
  AnalysedImage img;
  img.disk.devicePath = "/nonexistent/disk.img";
  img.disk.displayName = "disk.img";
  img.disk.kind = ImageFile;
  img.part.blockSize = 4096;
  img.analysis.disk = &img.disk;
  img.analysis.partition = &img.part;
  img.analysis.outputWindow = &img.output;
  AnalyseExt(img.analysis);
  ASSERT_EQ(img.output.lines.size(), 1u);
  EXPECT_EQ(img.output.lines[0].level, kWarning);
  EXPECT_TRUE(img.analysis.extEntries.empty());

  img.output.lines.clear();
  ExtGeometry geometry = ExtGeometryOf(img.part);
  geometry.inodeSize = 256;
  geometry.groupBytes = 4096 * 32768;
  StoreExtGeometry(img.part, geometry);
  img.part.sectorSize = 512;
  AnalyseExt(img.analysis);
  ASSERT_EQ(img.output.lines.size(), 1u);
  EXPECT_EQ(img.output.lines[0].level, kError);
  EXPECT_EQ(img.output.lines[0].title, "error");
  EXPECT_NE(img.output.lines[0].text.find("disk.img"), std::string::npos);
}

}  // namespace
}  // namespace delver::test
