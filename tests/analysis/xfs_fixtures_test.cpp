// The XFS analyser on images a Linux kernel wrote and then deleted from (v4 with ftype,
// v5 with sparse inodes and bigtime): every entry the kernel still lists is found with its
// path, kind, size and time, and every file reads back to the kernel's SHA-256.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "analysis/result_view.h"
#include "analysis/xfs.h"
#include "common/bytes.h"
#include "formats/xfs_format.h"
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
  // Nothing but what the kernel lists, besides the deleted entries (marked so).
  for (const auto& [path, entry] : tree)
    if (!IsDeletedKind(entry->entryKind) && path != "Extra Found Files")
      EXPECT_TRUE(listedPaths.count(path)) << "unexpected " << path;
  std::vector<std::string> got = Sha256Hex(contents);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], hashes[i]) << paths[i];
  for (const auto& line : img->output.lines) EXPECT_EQ(line.level, kInfo) << line.text;
  EXPECT_EQ(FileDigest(image), before);
}

// One line of NAME.deleted.txt: 0|inode|type|size|path|sha256|data_intact|mtime.
struct DeletedListed {
  uint64_t inode = 0;
  std::string type, path, sha256;
  uint64_t size = 0;
  uint32_t mtime = 0;
};

std::vector<DeletedListed> ReadDeleted(const std::string& name) {
  std::vector<DeletedListed> out;
  for (const std::string& line : Lines(ReadFile(FixturesDir() + "/" + name + ".deleted.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t at = 0;
    while (true) {
      size_t bar = line.find('|', at);
      f.push_back(line.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    if (f.size() < 8) continue;
    out.push_back({std::stoull(f[1]), f[2], "Root/" + f[4], f[5], std::stoull(f[3]),
                   f[7].empty() ? 0u : static_cast<uint32_t>(std::stoul(f[7]))});
  }
  return out;
}

// Wipes the internal log of an image (its superblock's log start and size) with bytes
// from fill, so that the analysis has only the inodes and folders to go by.
void OverwriteLog(const std::string& image, const std::function<uint8_t(uint64_t)>& fill) {
  std::string sb = ReadFile(image).substr(0, 512);
  Bytes b(reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  uint64_t blockSize = read_be32(b, xfs::kSbBlockSize), agBlocks = read_be32(b, xfs::kSbAgBlocks);
  uint64_t logStart = read_be64(b, xfs::kSbLogStart), logBlocks = read_be32(b, xfs::kSbLogBlocks);
  uint32_t agLog = read_u8(b, xfs::kSbAgBlockLog);
  uint64_t at = ((logStart >> agLog) * agBlocks + (logStart & ((1ull << agLog) - 1))) * blockSize;
  std::string bytes(logBlocks * blockSize, '\0');
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(fill(i));
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_P(XfsFixture, DeletedFilesComeBackAtTheirPathsWithTheirSizeAndBytes) {
  const std::string name = GetParam();
  TempDir dir;
  std::string image = UnpackFixture(dir, name);
  const std::string before = FileDigest(image);
  auto img = AnalyseXfsImage(image);
  ASSERT_NE(img->part, nullptr);
  auto tree = XfsTreePaths(img->analysis, xfs::XfsGeometryOf(*img->part).rootInode);
  ResultView view(img->analysis);
  std::vector<std::string> contents, hashes, paths;
  for (const DeletedListed& d : ReadDeleted(name)) {
    auto it = tree.find(d.path);
    if (it == tree.end()) {
      ADD_FAILURE() << d.path << " is missing";
      continue;
    }
    const XfsEntry& e = *it->second;
    EXPECT_EQ(view.Id(e), d.inode) << d.path;
    EXPECT_TRUE(IsDeletedKind(e.entryKind)) << d.path;
    EXPECT_STREQ(view.RestoredFrom(e), "log") << d.path;
    if (d.type == "dir") {
      // A folder's time is the one its last change (the deletion of its files) gave it.
      EXPECT_EQ(e.entryKind, kKindDeletedFolder) << d.path;
      continue;
    }
    EXPECT_EQ(e.fileSize, d.size) << d.path;
    EXPECT_EQ(e.modifyTime, d.mtime) << d.path;
    ContentReport report;
    contents.push_back(ReadWholeXfsFile(*img, e, &report));
    EXPECT_TRUE(report.Complete()) << d.path << ": " << (report.problems.empty() ? "" : report.problems[0]);
    hashes.push_back(d.sha256);
    paths.push_back(d.path);
  }
  ASSERT_FALSE(paths.empty());
  std::vector<std::string> got = Sha256Hex(contents);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], hashes[i]) << paths[i];
  EXPECT_EQ(FileDigest(image), before);
}

// The root inode unreadable (its sector zeroed, as a failing disk gives it): every entry
// below it is still listed at its path, from the inode chunks and the log's copies of the root.
TEST_P(XfsFixture, AnUnreadableRootInodeLosesNoEntryBelowIt) {
  const std::string name = GetParam();
  TempDir dir;
  std::string image = UnpackFixture(dir, name);
  auto intact = AnalyseXfsImage(image);
  auto intactTree = XfsTreePaths(intact->analysis, 128);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint64_t inodeSize = xfs::XfsGeometryOf(*intact->part).inodeSize;
    f.seekp(static_cast<std::streamoff>(128 * inodeSize));
    std::string zeros(inodeSize, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  auto img = AnalyseXfsImage(image);
  auto tree = XfsTreePaths(img->analysis, 128);
  ASSERT_GT(intactTree.size(), 1000u);
  std::map<const XfsEntry*, uint64_t> keys;
  for (const auto& [key, entry] : intact->analysis.xfsEntries) keys[&entry] = key;
  std::set<const XfsEntry*> listed;
  for (const auto& [path, e] : tree) listed.insert(e);
  std::set<uint64_t> named;  // ids listed under some path now
  for (const auto& [key, entry] : img->analysis.xfsEntries)
    if (listed.count(&entry)) named.insert(key);
  for (const auto& [path, entry] : intactTree) {
    auto it = tree.find(path);
    // A hard-linked file's further name in the root is the one thing only the root knew;
    // the file itself stays under its other name.
    if (it == tree.end() && entry->linkCount > 1 && named.count(keys.at(entry))) continue;
    if (it == tree.end()) {
      ADD_FAILURE() << path << " is lost";
      continue;
    }
    if (path != "Root") EXPECT_EQ(it->second->fileSize, entry->fileSize) << path;
  }
}

// Without the log (wrapped long ago, or damaged) the extents still stand in the freed inodes
// and most names in the folders: every deleted file comes back as the whole blocks it had,
// its true bytes first, said to be of unknown size; at its path where a folder block or a
// freed folder still names it (a short-form folder such as the v5 root closes the gap, and
// its files land in "Extra Found Files"). A log of random bytes is no worse.
TEST_P(XfsFixture, WithoutTheLogDeletedFilesComeBackAsWholeBlocks) {
  const std::string name = GetParam();
  TempDir dir;
  std::string image = UnpackFixture(dir, name);
  std::vector<DeletedListed> deleted = ReadDeleted(name);
  for (int fill = 0; fill < 3; ++fill) {
    SCOPED_TRACE(fill == 0 ? "zeroed log" : fill == 1 ? "random log" : "a record header in every sector");
    if (fill == 0) {
      OverwriteLog(image, [](uint64_t) { return uint8_t{0}; });
    } else if (fill == 1) {
      OverwriteLog(image, [](uint64_t i) {
        // Record magics now and then among random bytes, so that headers are met and refused.
        uint64_t x = (i / 4) * 6364136223846793005ull + 1442695040888963407ull;
        return i % 4096 < 4 ? static_cast<uint8_t>(0xFEEDBABEu >> (24 - 8 * (i % 4))) : static_cast<uint8_t>(x >> 33);
      });
    } else {
      // Each claiming 256 KiB of data of one cycle: read naively, every header would read
      // the 512 sectors after it again.
      OverwriteLog(image, [](uint64_t i) {
        static const uint8_t kHeader[16] = {0xFE, 0xED, 0xBA, 0xBE, 0, 0, 0, 1, 0, 0, 0, 2, 0, 4, 0, 0};
        return i % 512 < 16 ? kHeader[i % 512] : uint8_t{0};
      });
    }
    auto img = AnalyseXfsImage(image);
    ASSERT_NE(img->part, nullptr);
    auto tree = XfsTreePaths(img->analysis, xfs::XfsGeometryOf(*img->part).rootInode);
    ResultView view(img->analysis);
    for (const DeletedListed& d : deleted) {
      if (d.type != "file") continue;
      // The v5 root is a short-form folder: its removed names are gone.
      auto it = tree.find(d.path);
      const ResultEntry* found = it != tree.end() ? it->second : view.FindById(d.inode);
      if (found == nullptr || (it == tree.end() && name != "xfs-v5-deleted")) {
        ADD_FAILURE() << d.path << " is missing";
        continue;
      }
      const XfsEntry& e = static_cast<const XfsEntry&>(*found);
      EXPECT_EQ(view.Id(e), d.inode) << d.path;
      EXPECT_EQ(e.entryKind, kKindDeletedFile) << d.path;
      EXPECT_STREQ(view.RestoredFrom(e), "inode") << d.path;
      EXPECT_FALSE(e.modifyTime == 0) << d.path;
      EXPECT_EQ(e.fileSize, (d.size + 4095) / 4096 * 4096) << d.path;
      ContentReport report;
      std::string bytes = ReadWholeXfsFile(*img, e, &report);
      ASSERT_GE(bytes.size(), d.size) << d.path;
      if (e.fileSize != d.size) EXPECT_TRUE(report.sizeUnknown) << d.path;
      EXPECT_EQ(Sha256Hex({bytes.substr(0, d.size)})[0], d.sha256) << d.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelWritten, XfsFixture, ::testing::Values("xfs-v4-deleted", "xfs-v5-deleted"),
                         [](const auto& info) { return std::string(info.param[5] == '4' ? "V4" : "V5"); });

}  // namespace
}  // namespace delver::test
