// The XFS analyser on images a Linux kernel wrote and then deleted from (v4 with ftype,
// v5 with sparse inodes and bigtime): every entry the kernel still lists is found with its
// path, kind, size and time, and every file reads back to the kernel's SHA-256.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "analysis/xfs.h"
#include "xfs_test_util.h"

namespace delver::test {
namespace {

// The listing after the deletions, paths as "Root/...".
std::vector<FixtureListed> ReadListing(const std::string& name) {
  std::vector<FixtureListed> out = ReadFixtureListing(name + ".listing-after.txt");
  for (FixtureListed& l : out) l.path = l.path == "." ? "Root" : "Root" + l.path.substr(1);
  return out;
}

class XfsFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(XfsFixture, EveryListedEntryIsFoundAndEveryFileReadsBackToItsHash) {
  const std::string name = GetParam();
  TempDir dir;
  std::string image = UnpackFixture(dir, name);
  const std::string before = FileDigest(image);
  auto img = AnalyseXfsImage(image);
  ASSERT_NE(img->part, nullptr);
  uint64_t rootKey = xfs::XfsGeometryOf(*img->part).rootInode;
  auto tree = XfsTreePaths(img->analysis, rootKey);
  std::map<const XfsEntry*, uint64_t> keys;
  for (const auto& [key, entry] : img->analysis.xfsEntries) keys[&entry] = key;

  std::vector<FixtureListed> listing = ReadListing(name);
  ASSERT_GT(listing.size(), 1000u);
  std::vector<FixtureListed> missing;
  std::set<std::string> listedPaths;
  std::vector<std::string> contents, hashes, paths;
  ScopedDisk disk(&img->disk);
  ASSERT_TRUE(disk.ok());
  for (const FixtureListed& l : listing) {
    listedPaths.insert(l.path);
    auto it = tree.find(l.path);
    if (it == tree.end()) {
      missing.push_back(l);
      continue;
    }
    const XfsEntry& e = *it->second;
    EXPECT_EQ(keys[&e], l.inode) << l.path;
    EXPECT_EQ(e.fileSize, l.size) << l.path;
    EXPECT_EQ(e.modifyTime, l.mtime) << l.path;
    if (l.type == "directory") {
      EXPECT_EQ(e.entryKind, kKindFolder) << l.path;
    } else if (l.type.rfind("regular", 0) == 0) {
      EXPECT_EQ(e.entryKind, kKindFile) << l.path;
      ContentReport report;
      contents.push_back(ReadWholeXfsFile(*img, e, &report));
      EXPECT_TRUE(report.Complete()) << l.path << ": " << (report.problems.empty() ? "" : report.problems[0]);
      hashes.push_back(l.sha256);
      paths.push_back(l.path);
    } else {
      ASSERT_EQ(l.type, "symbolic link");
      EXPECT_EQ(e.entryKind, kKindOther) << l.path;
      EXPECT_TRUE(XfsIsSymlink(e)) << l.path;
      std::string error;
      EXPECT_EQ(ReadXfsSymlinkTarget(img->analysis, *disk.handle(), e, &error), l.target) << l.path << " " << error;
    }
  }
  // Every name is there, a hard-linked file's further names included.
  for (const FixtureListed& l : missing) ADD_FAILURE() << l.path << " is missing";
  // Nothing but what the kernel lists (deleted entries are gone from the folders).
  for (const auto& [path, entry] : tree) EXPECT_TRUE(listedPaths.count(path)) << "unexpected " << path;
  std::vector<std::string> got = Sha256Hex(contents);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], hashes[i]) << paths[i];
  EXPECT_TRUE(img->output.lines.empty()) << img->output.lines.front().text;
  EXPECT_EQ(FileDigest(image), before);
}

INSTANTIATE_TEST_SUITE_P(KernelWritten, XfsFixture, ::testing::Values("xfs-v4-deleted", "xfs-v5-deleted"),
                         [](const auto& info) { return std::string(info.param[5] == '4' ? "V4" : "V5"); });

}  // namespace
}  // namespace delver::test
