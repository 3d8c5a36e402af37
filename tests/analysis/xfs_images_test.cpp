// The XFS analyser on images mkfs.xfs populates from a protofile, over the formats users
// meet: v4 without and with ftype, v5 (sparse inodes, bigtime), v5 with 8 KiB directory
// blocks. Short-form, block and leaf/node folders, files from 0 bytes to several MiB,
// symbolic links in the inode and in a block, a device, a pipe and a deep chain of folders;
// then the partition-scan passes and damage made with xfs_db.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "analysis/xfs.h"
#include "storage/reader.h"
#include "ext_test_util.h"
#include "xfs_test_util.h"

namespace delver::test {
namespace {

struct Expected {
  uint8_t kind = 0;
  std::string contents;  // files: bytes; links: target
  uint16_t type = 0;     // mode & 0xF000
};

constexpr int kDeepLevels = 120;

// Writes the source files and the protofile of the test tree into dir; fills expected
// with every path below "Root".
std::string MakeTree(const TempDir& dir, std::map<std::string, Expected>& expected) {
  std::mt19937_64 rng(42);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  int sources = 0;
  auto source = [&](const std::string& data) {
    std::string path = dir / ("src" + std::to_string(sources++));
    WriteFile(path, data);
    return path;
  };
  std::ostringstream proto;
  proto << "/dev/null\n0 0\nd--755 0 0\n";
  auto file = [&](const std::string& indent, const std::string& parent, const std::string& name, const std::string& data) {
    proto << indent << name << " ---644 0 0 " << source(data) << "\n";
    expected[parent + "/" + name] = {kKindFile, data, 0x8000};
  };
  auto folder = [&](const std::string& indent, const std::string& path, const std::string& name) {
    proto << indent << name << " d--755 0 0\n";
    expected[path + "/" + name] = {kKindFolder, "", 0x4000};
  };
  file("", "Root", "zero.bin", "");
  file("", "Root", "z", "z");
  file("", "Root", "odd-511.bin", bytes(511));
  file("", "Root", "random-96k.bin", bytes(98304));
  file("", "Root", "large-5MiB.bin", bytes(5 * 1024 * 1024 + 3));
  // Enough names that the root is a block-form folder on every format.
  for (int i = 0; i < 40; ++i) file("", "Root", "root-file-" + std::to_string(i) + ".txt", bytes(i * 37));
  folder("", "Root", "etc");
  file(" ", "Root/etc", "hosts.conf", bytes(120));
  file(" ", "Root/etc", ".hidden", bytes(5));
  proto << " $\n";
  folder("", "Root", "inbox");  // block form
  for (int i = 0; i < 60; ++i) file(" ", "Root/inbox", "letter-" + std::to_string(i) + ".txt", bytes(1 + (i * 29) % 400));
  proto << " $\n";
  folder("", "Root", "many");  // leaf / node form
  std::vector<std::string> shared;
  for (int k = 0; k < 7; ++k) shared.push_back(source(bytes(100 + k * 300)));
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry-%04d.dat", i);
    proto << " " << name << " ---644 0 0 " << shared[i % 7] << "\n";
    expected[std::string("Root/many/") + name] = {kKindFile, ReadFile(shared[i % 7]), 0x8000};
  }
  proto << " $\n";
  std::string path = "Root";
  for (int level = 0; level < kDeepLevels; ++level) {
    folder(std::string(level, ' '), path, "d");
    path += "/d";
  }
  file(std::string(kDeepLevels, ' '), path, "bottom.txt", bytes(99));
  for (int level = kDeepLevels; level > 0; --level) proto << std::string(level - 1, ' ') << "$\n";
  proto << "to-z l--777 0 0 z\n";
  expected["Root/to-z"] = {kKindOther, "z", 0xA000};
  std::string longTarget;
  for (int i = 0; i < 150; ++i) longTarget += "./";
  longTarget += "z";
  proto << "long-link l--777 0 0 " << longTarget << "\n";
  expected["Root/long-link"] = {kKindOther, longTarget, 0xA000};
  proto << "null c--666 0 0 1 3\n";
  expected["Root/null"] = {kKindOther, "", 0x2000};
  proto << "fifo p--644 0 0\n";
  expected["Root/fifo"] = {kKindOther, "", 0x1000};
  proto << "$\n";
  std::string protofile = dir / "proto";
  WriteFile(protofile, proto.str());
  return protofile;
}

struct Format {
  const char* label;
  const char* options;
  uint32_t version;
  bool ftype;
};

const Format kFormats[] = {
    {"V4", "-m crc=0 -n ftype=0", 4, false},
    {"V4Ftype", "-m crc=0 -n ftype=1", 4, true},
    {"V5", "", 5, true},
    {"V5DirBlocks8K", "-n size=8192", 5, true},
};

class XfsImages : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    protofile_ = MakeTree(dir_, expected_);
    image_ = dir_ / "xfs.img";
    ASSERT_TRUE(MakeXfsImage(image_, GetParam().options, protofile_));
  }

  // Every expected path is in the tree with its kind, type and bytes; nothing else is.
  void CheckTree(XfsImage& img, const std::map<std::string, const XfsEntry*>& tree, bool exact) {
    ScopedDisk disk(&img.disk);
    ASSERT_TRUE(disk.ok());
    for (const auto& [path, want] : expected_) {
      auto it = tree.find(path);
      if (it == tree.end()) {
        ADD_FAILURE() << path << " is missing";
        continue;
      }
      const XfsEntry& e = *it->second;
      EXPECT_EQ(e.entryKind, want.kind) << path;
      EXPECT_EQ(e.mode & 0xF000, want.type) << path;
      if (want.type == 0x8000) {
        EXPECT_EQ(e.fileSize, want.contents.size()) << path;
        ContentReport report;
        EXPECT_TRUE(ReadWholeXfsFile(img, e, &report) == want.contents) << path;
        EXPECT_TRUE(report.Complete()) << path;
      } else if (want.type == 0xA000) {
        std::string error;
        EXPECT_EQ(ReadXfsSymlinkTarget(img.analysis, *disk.handle(), e, &error), want.contents) << path << error;
      }
    }
    if (exact)
      for (const auto& [path, entry] : tree)
        EXPECT_TRUE(path == "Root" || path == "Extra Found Files" || expected_.count(path)) << "unexpected " << path;
  }

  TempDir dir_;
  std::map<std::string, Expected> expected_;
  std::string protofile_;
  std::string image_;
};

TEST_P(XfsImages, TreeKindsAndContentsFromTheRootInode) {
  const std::string before = FileDigest(image_);
  auto img = AnalyseXfsImage(image_);
  ASSERT_NE(img->part, nullptr);
  {
    ScopedDisk disk(&img->disk);
    XfsFacts facts;
    ASSERT_TRUE(ReadXfsFacts(*img->part, *disk.handle(), facts));
    EXPECT_EQ(facts.version, GetParam().version);
    EXPECT_EQ(facts.ftype, GetParam().ftype);
  }
  auto tree = XfsTreePaths(img->analysis, xfs::XfsGeometryOf(*img->part).rootInode);
  CheckTree(*img, tree, true);
  EXPECT_TRUE(img->output.lines.empty()) << img->output.lines.front().text;
  // A viewer's cap: the first bytes only.
  const XfsEntry& large = *tree.at("Root/large-5MiB.bin");
  EXPECT_EQ(ReadWholeXfsFile(*img, large, nullptr, 5000), expected_["Root/large-5MiB.bin"].contents.substr(0, 5000));
  EXPECT_EQ(FileDigest(image_), before);
}

// The passes of a partition scan, fed with the inode chunks and folder blocks xfs_db names,
// rebuild the same tree; with the root inode destroyed, the root's folder block still names
// its children.
TEST_P(XfsImages, PartitionScanPassesRebuildTheTree) {
  auto intact = AnalyseXfsImage(image_);
  ASSERT_NE(intact->part, nullptr);
  ASSERT_EQ(xfs::XfsGeometryOf(*intact->part).rootInode, 128u);
  DiskInfo candidates;
  FillXfsCandidates(image_, intact->analysis, candidates);
  ASSERT_FALSE(candidates.scanState.xfsInodeRuns.empty());
  ASSERT_FALSE(candidates.scanState.xfsDirBlocks.empty());
  auto fromScan = [&](DiskInfo& disk, PartInfo& part) {
    part.origin = kOriginPartScan;
    disk.scanState = candidates.scanState;
  };
  {
    auto img = AnalyseXfsImage(image_, fromScan);
    auto tree = XfsTreePaths(img->analysis, 128);
    CheckTree(*img, tree, false);
    // No folder names the realtime bitmap and summary inodes: they are all that is loose.
    std::set<std::string> loose;
    for (const XfsEntry* e : img->analysis.xfsEntries.at(kExtraFoundFilesKey).children) loose.insert(e->entryName);
    EXPECT_EQ(loose, (std::set<std::string>{"file0.dv", "file1.dv"}));
    EXPECT_EQ(img->analysis.xfsEntries.at(129).entryName, "file0.dv");
  }
  XfsDb(image_, {"inode 128", "write -d core.magic 0"}, true);
  const std::string before = FileDigest(image_);
  auto img = AnalyseXfsImage(image_, fromScan);
  auto tree = XfsTreePaths(img->analysis, 128);
  ASSERT_TRUE(tree.count("Root"));
  CheckTree(*img, tree, false);
  EXPECT_EQ(FileDigest(image_), before);
  // From the root inode alone, the inode chunks still give every entry: the root's own
  // folders below "Root" (their short-form headers name it), the rest in "Extra Found Files".
  auto walked = AnalyseXfsImage(image_);
  EXPECT_EQ(walked->analysis.xfsEntries.at(128).entryName, "Root");
  for (const auto& [id, entry] : intact->analysis.xfsEntries)
    if (id != 128) EXPECT_NE(walked->analysis.xfsEntries.find(id), walked->analysis.xfsEntries.end()) << id;
}

INSTANTIATE_TEST_SUITE_P(Mkfs, XfsImages, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace delver::test

namespace delver::test {
namespace {

// Damage made with xfs_db on the kernel-written v4 image: a garbage extent count in a
// block-form folder and in a file is bounded by what the inode holds; a zeroed root block
// loses no entry below it.
TEST(XfsDamage, GarbageExtentCountsAndAZeroedRootBlock) {
  TempDir dir;
  std::string image = UnpackFixture(dir, "xfs-v4-deleted");
  const uint64_t inbox = 1572992;
  auto intact = AnalyseXfsImage(image);
  auto intactTree = XfsTreePaths(intact->analysis, 128);
  std::string largeBytes = ReadWholeXfsFile(*intact, *intactTree.at("Root/large-1_25MiB.log"));
  ASSERT_EQ(largeBytes.size(), 1311041u);

  XfsDb(image, {"inode " + std::to_string(inbox), "write core.nextents 1000000", "path /large-1_25MiB.log",
                "write core.nextents 4000000000"},
        true);
  const std::string before = FileDigest(image);
  auto img = AnalyseXfsImage(image);
  auto tree = XfsTreePaths(img->analysis, 128);
  // 59 files, and the one deleted from it.
  EXPECT_EQ(img->analysis.xfsEntries.at(inbox).children.size(), 60u);
  for (const auto& [path, entry] : intactTree) EXPECT_TRUE(tree.count(path)) << path;
  ContentReport report;
  EXPECT_TRUE(ReadWholeXfsFile(*img, *tree.at("Root/large-1_25MiB.log"), &report) == largeBytes);
  EXPECT_FALSE(report.Complete());
  EXPECT_EQ(FileDigest(image), before);

  // The root's one directory block, zeroed.
  std::string map = XfsDb(image, {"inode 128", "bmap"});
  ASSERT_NE(map.find("startblock 12 (0/12) count 1"), std::string::npos) << map;
  PatchFile(image, 12ull * 4096, std::string(4096, '\0'));
  // Every entry below it comes back from the inode chunks, named by the log's copies of
  // that block; only a hard-linked file's second name in the root stays unknown (its first
  // name, in another folder, holds it).
  auto zeroed = AnalyseXfsImage(image);
  auto zeroedTree = XfsTreePaths(zeroed->analysis, 128);
  EXPECT_EQ(zeroed->analysis.xfsEntries.at(128).entryName, "Root");
  std::vector<std::string> lost;
  for (const auto& [path, entry] : tree)
    if (!zeroedTree.count(path)) lost.push_back(path);
  EXPECT_EQ(lost, std::vector<std::string>{"Root/odd-511.bin"});
  bool said = false;
  for (const auto& line : zeroed->output.lines) said |= line.level == kWarning && line.text.find("reached by no folder") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace delver::test
