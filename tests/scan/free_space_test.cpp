// Free-space extraction on file systems made by the real tools over a patterned image (mkfs
// told not to discard, so every free block still holds bytes that say where they were): free
// blocks come out with those bytes at their places, blocks in use as zeros (Ext) or not at all
// (XFS), checked against what debugfs and xfs_db report.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <set>

#include "detection/detect.h"
#include "scan/free_space.h"
#include "storage/reader.h"
#include "test_support.h"

namespace delver {
namespace {

using test::RunOk;
using test::ShellQuote;

// An image whose every 512-byte sector says its own number.
void PatternImage(const std::string& path, uint64_t bytes) {
  std::string data(bytes, '\0');
  for (uint64_t s = 0; s < bytes / 512; ++s) {
    std::string mark = "sector " + std::to_string(s) + " ";
    for (size_t i = 0; i < 512; ++i) data[s * 512 + i] = mark[i % mark.size()];
  }
  test::WriteFile(path, data);
}

class FreeSpace : public ::testing::Test {
 protected:
  // The image's partition as detection makes it (the whole image, one file system).
  void Open(const std::string& path) {
    path_ = path;
    disk_ = DiskInfo{};
    disk_.devicePath = disk_.displayName = path;
    disk_.kind = ImageFile;
    disk_.sectorSize = 512;
    disk_.sizeBytes = std::filesystem::file_size(path);
    {
      ScopedDisk h(&disk_);
      int counter = 0;
      ProbeVolume(h.handle(), disk_, 0, disk_.sizeBytes / 512, counter);
    }
    ASSERT_EQ(disk_.partitions.size(), 1u);
    part_ = disk_.partitions[0];
    analysis_.disk = &disk_;
    analysis_.partition = &part_;
    analysis_.outputWindow = &lines_;
    digest_ = test::FileDigest(path);
  }
  void TearDown() override {
    if (!path_.empty()) EXPECT_EQ(test::FileDigest(path_), digest_);
  }

  test::TempDir dir_;
  std::string path_, digest_;
  DiskInfo disk_;
  PartInfo part_;
  FsAnalysis analysis_;
  CollectingSink lines_;
};

TEST_F(FreeSpace, ExtFreeBlocksKeepTheirBytesAndBlocksInUseAreZeros) {
  for (uint32_t bs : {1024u, 4096u}) {
    SCOPED_TRACE(bs);
    std::string img = dir_ / ("ext" + std::to_string(bs) + ".img");
    std::filesystem::create_directories(dir_ / "src");
    test::WriteFile(dir_ / "src/data", std::string(300000, 'd'));
    PatternImage(img, 8 << 20);
    ASSERT_TRUE(RunOk("mke2fs -q -F -t ext4 -E nodiscard -b " + std::to_string(bs) + " -d " + ShellQuote(dir_ / "src") +
                      " " + ShellQuote(img)));
    uint64_t blocks = (8 << 20) / bs, first = bs == 1024 ? 1 : 0;
    // debugfs takes no block 0; with 4 KiB blocks it holds the superblock, in use.
    std::string report = test::Run("debugfs -R 'testb 1 " + std::to_string(blocks - 1) + "' " + ShellQuote(img) +
                                   " 2>/dev/null").out;
    std::set<uint64_t> used = {0};
    std::regex inUse(R"(Block (\d+) marked in use)");
    for (std::sregex_iterator it(report.begin(), report.end(), inUse), end; it != end; ++it)
      used.insert(std::stoull((*it)[1]));
    ASSERT_GT(used.size(), 100u);
    ASSERT_LT(used.size(), blocks - 100);
    Open(img);
    std::string positioned = dir_ / "positioned.bin", compact = dir_ / "compact.bin";
    // The second block size writes over the first one's files: only when told to.
    const bool replace = bs != 1024;
    ASSERT_TRUE(ExtractFreeSpace(analysis_, positioned, kFreeSpacePositioned, replace).ok());
    ASSERT_TRUE(ExtractFreeSpace(analysis_, compact, kFreeSpaceCompact, replace).ok());
    std::string image = test::ReadFile(img), out = test::ReadFile(positioned);
    ASSERT_EQ(out.size(), image.size());
    for (uint64_t w = first; w < blocks; ++w) {
      std::string got = out.substr(w * bs, bs);
      if (used.count(w))
        ASSERT_EQ(got, std::string(bs, '\0')) << "block " << w << " is in use";
      else
        ASSERT_EQ(got, image.substr(w * bs, bs)) << "free block " << w;
    }
    // Every block is written, so the compact file is the positioned one from the first data block.
    EXPECT_EQ(test::ReadFile(compact), out.substr(first * bs));
    EXPECT_TRUE(lines_.lines.empty());
    path_.clear();
  }
}

TEST_F(FreeSpace, XfsFreeExtentsLandAtTheirPlacesOrOneAfterTheOther) {
  std::string img = dir_ / "xfs.img";
  PatternImage(img, 320 << 20);
  ASSERT_TRUE(RunOk("mkfs.xfs -q -f -K -d agcount=4 " + ShellQuote(img)));
  auto field = [&](const char* name) {
    std::string out = test::Run("xfs_db -r -c 'sb 0' -c 'p " + std::string(name) + "' " + ShellQuote(img)).out;
    return std::stoull(out.substr(out.find('=') + 1));
  };
  uint32_t bs = static_cast<uint32_t>(field("blocksize"));
  uint32_t agblocks = static_cast<uint32_t>(field("agblocks"));
  int64_t size = static_cast<int64_t>(field("dblocks") * bs);
  // The free extents as the by-block tree of each group lists them (a small file system's
  // trees are one leaf each). xfs_db's freesp would add the free-list blocks, which the
  // extraction leaves alone.
  struct Free {
    uint64_t ag, block, length;
  };
  std::vector<Free> extents;
  std::regex record(R"((\d+):\[(\d+),(\d+)\])");
  std::string freesp;
  for (uint64_t ag = 0; ag < 4; ++ag) {
    std::string recs = test::Run("xfs_db -r -c 'agf " + std::to_string(ag) + "' -c 'addr bnoroot' -c 'p recs' " +
                                 ShellQuote(img)).out;
    freesp += recs;
    for (std::sregex_iterator it(recs.begin(), recs.end(), record), end; it != end; ++it)
      extents.push_back({ag, std::stoull((*it)[2]), std::stoull((*it)[3])});
  }
  ASSERT_GE(extents.size(), 4u) << freesp;
  Open(img);
  ASSERT_EQ(part_.sizeBytes, size);
  std::string positioned = dir_ / "positioned.bin", compact = dir_ / "compact.bin";
  ASSERT_TRUE(ExtractFreeSpace(analysis_, positioned, kFreeSpacePositioned).ok());
  ASSERT_TRUE(ExtractFreeSpace(analysis_, compact, kFreeSpaceCompact).ok());
  std::string image = test::ReadFile(img), out = test::ReadFile(positioned), packed = test::ReadFile(compact);
  uint64_t total = 0, at = 0;
  for (const Free& f : extents) {
    uint64_t r = (f.ag * agblocks + f.block) * bs, n = f.length * bs;
    ASSERT_LE(r + n, out.size());
    EXPECT_EQ(out.compare(r, n, image, r, n), 0) << "extent at group " << f.ag << " block " << f.block;
    total += n;
  }
  EXPECT_EQ(packed.size(), total);
  // The compact file holds the same extents in tree order (by group, then block).
  for (const Free& f : extents) {
    uint64_t r = (f.ag * agblocks + f.block) * bs, n = f.length * bs;
    EXPECT_EQ(packed.compare(at, n, image, r, n), 0);
    at += n;
  }
}

// A damaged free-space record claiming more blocks than its group has is left out: copying
// it would take blocks of the next groups (in use) as free space.
TEST_F(FreeSpace, XfsRecordsReachingPastTheirGroupAreLeftOut) {
  std::string img = dir_ / "xfs.img";
  ASSERT_TRUE(RunOk("truncate -s 320M " + ShellQuote(img) + " && mkfs.xfs -q -f -K -d agcount=4 " + ShellQuote(img)));
  auto db = [&](const std::string& commands, bool write = false) {
    return test::Run(std::string("xfs_db ") + (write ? "-x " : "-r ") + commands + " " + ShellQuote(img)).out;
  };
  std::string sb = db("-c 'sb 0' -c 'p blocksize' -c 'p agblocks'");
  std::regex number(R"(= (\d+))");
  std::vector<uint64_t> fields;
  for (std::sregex_iterator it(sb.begin(), sb.end(), number), end; it != end; ++it) fields.push_back(std::stoull((*it)[1]));
  ASSERT_EQ(fields.size(), 2u) << sb;
  uint64_t bs = fields[0], agblocks = fields[1];
  std::regex record(R"((\d+):\[(\d+),(\d+)\])");
  uint64_t total = 0, lastIndex = 0, lastLength = 0;
  for (int ag = 0; ag < 4; ++ag) {
    std::string recs = db("-c 'agf " + std::to_string(ag) + "' -c 'addr bnoroot' -c 'p recs'");
    for (std::sregex_iterator it(recs.begin(), recs.end(), record), end; it != end; ++it) {
      total += std::stoull((*it)[3]) * bs;
      if (ag == 0) {
        lastIndex = std::stoull((*it)[1]);
        lastLength = std::stoull((*it)[3]) * bs;
      }
    }
  }
  ASSERT_GT(lastIndex, 0u);
  db("-c 'agf 0' -c 'addr bnoroot' -c 'write recs[" + std::to_string(lastIndex) + "].blockcount " +
         std::to_string(agblocks) + "'",
     true);
  Open(img);
  std::string compact = dir_ / "compact.bin";
  ASSERT_TRUE(ExtractFreeSpace(analysis_, compact, kFreeSpaceCompact).ok());
  EXPECT_EQ(std::filesystem::file_size(compact), total - lastLength);
}

TEST_F(FreeSpace, AFullDestinationAndAnUnknownTypeAreNoSuccess) {
  std::string img = dir_ / "ext.img";
  ASSERT_TRUE(RunOk("truncate -s 8M " + ShellQuote(img) + " && mke2fs -q -F -t ext4 -b 4096 " + ShellQuote(img)));
  Open(img);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  Status written = ExtractFreeSpace(analysis_, dir_ / "full.bin", kFreeSpaceCompact);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(written.code(), StatusCode::kWriteFailed);
  // The error line says the same as the code's message.
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].text, written.message());

  // Never into the image being read, whatever name it goes by.
  lines_.lines.clear();
  std::filesystem::create_symlink(img, dir_ / "same-image");
  EXPECT_EQ(ExtractFreeSpace(analysis_, dir_ / "same-image", kFreeSpaceCompact).code(), StatusCode::kRefused);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].level, kError);
  // Nor over an existing file unless told to; a refused or failed file leaves nothing behind.
  lines_.lines.clear();
  test::WriteFile(dir_ / "kept.bin", "kept");
  EXPECT_EQ(ExtractFreeSpace(analysis_, dir_ / "kept.bin", kFreeSpaceCompact).code(), StatusCode::kAlreadyExists);
  EXPECT_EQ(test::ReadFile(dir_ / "kept.bin"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "full.bin"));

  lines_.lines.clear();
  part_.fsType = "Unknown";
  EXPECT_EQ(ExtractFreeSpace(analysis_, dir_ / "none.bin", kFreeSpaceCompact).code(), StatusCode::kUnsupported);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.bin"));
  EXPECT_TRUE(lines_.lines.empty());
}

}  // namespace
}  // namespace delver
