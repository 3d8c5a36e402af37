// Regions and the image copy: the range rule of the dialog, a region probed like a partition,
// and an image copy that never writes where it must not and never reports a short copy as done.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "report/cancel.h"
#include "scan/region.h"
#include "test_support.h"

namespace delver {
namespace {

using test::RunOk;
using test::ShellQuote;

TEST(RegionRange, EmptyOrReachingTheEndIsRefused) {
  DiskInfo disk;
  disk.sectorSize = 512;
  disk.sizeBytes = 1000 * 512;
  // The end, start plus size, must lie strictly below the 512,000 bytes of the disk: 998 * 512 +
  // 512 = 511,488 passes, while 999 * 512 + 512 = 512,000 is refused. UINT64_MAX + 2 wraps to 1 in
  // 64 bits, so a check on the plain sum would let that row through.
  struct Case {
    uint64_t start, size;
    bool valid;
  } cases[] = {{0, 1000 * 512, false}, {0, 999 * 512, true}, {512, 0, false}, {2ull << 40, 512, false},
               {UINT64_MAX, 2, false}, {998 * 512, 512, true},  {999 * 512, 512, false}};
  for (const Case& c : cases) EXPECT_EQ(RegionRangeValid(disk, c.start, c.size), c.valid) << c.start << "+" << c.size;
}

class RegionDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "disk.img";
    std::string fs = dir_ / "fs.img";
    ASSERT_TRUE(RunOk("truncate -s 16M " + ShellQuote(fs) + " && mke2fs -q -F -t ext4 -b 1024 " + ShellQuote(fs)));
    // The file system fills 3 MiB to 19 MiB of the 24 MiB disk, with zeros on both sides. Without
    // conv=notrunc, dd would cut the image off at 19 MiB.
    ASSERT_TRUE(RunOk("truncate -s 24M " + ShellQuote(path_) + " && dd if=" + ShellQuote(fs) + " of=" +
                      ShellQuote(path_) + " bs=1M seek=3 conv=notrunc status=none"));
    disk_.devicePath = path_;
    disk_.displayName = "disk.img";
    disk_.kind = ImageFile;
    disk_.sectorSize = 512;
    disk_.sizeBytes = std::filesystem::file_size(path_);
    // Two blank entries stand in for existing partitions, so the first region created gets number
    // 3.
    disk_.partitions.resize(2);
    analysis_.disk = &disk_;
    analysis_.outputWindow = &lines_;
    digest_ = test::FileDigest(path_);
  }
  // Runs after each test on this fixture, so even the copies aimed at the disk itself must leave
  // its bytes unchanged.
  void TearDown() override { EXPECT_EQ(test::FileDigest(path_), digest_); }

  test::TempDir dir_;
  std::string path_, digest_;
  DiskInfo disk_;
  FsAnalysis analysis_;
  CollectingSink lines_;
};

TEST_F(RegionDisk, ARegionIsProbedLikeAPartitionAndNumberedAfterTheOthers) {
  ASSERT_TRUE(CreateRegion(analysis_, 3 << 20, 1 << 20).ok());
  // The start is not a multiple of 512, and the range lies in the zeros before the file system, so
  // the probe finds nothing and the chosen start and size stay.
  ASSERT_TRUE(CreateRegion(analysis_, 123457, 4096).ok());
  ASSERT_EQ(disk_.partitions.size(), 4u);
  // Taken only after both regions exist, because growing the vector could leave an earlier
  // reference dangling.
  const PartInfo& ext = disk_.partitions[2];
  EXPECT_EQ(ext.name, "Region3 On disk.img");
  EXPECT_EQ(ext.fsType, "Ext4");
  EXPECT_EQ(ext.label, "Region");
  EXPECT_EQ(ext.startOffset, 3 << 20);
  EXPECT_EQ(ext.sizeBytes, 16 << 20);  // the superblock's size replaces the chosen one
  EXPECT_EQ(ext.blockSize, 1024u);
  EXPECT_EQ(ext.origin, kOriginTable);
  EXPECT_EQ(ext.deviceName, path_);
  const PartInfo& unknown = disk_.partitions[3];
  EXPECT_EQ(unknown.name, "Region4 On disk.img");
  EXPECT_EQ(unknown.fsType, "Unknown");
  EXPECT_EQ(unknown.sizeBytes, 4096);
  EXPECT_EQ(unknown.startOffset, 123457);
  EXPECT_TRUE(lines_.lines.empty());
}

TEST_F(RegionDisk, TheImageCopyWritesTheRangeAndRefusesWhatItMustNotWrite) {
  std::string out = dir_ / "copy.img";
  std::filesystem::create_symlink(path_, dir_ / "link-to-disk");
  Status copied = CopyImage(analysis_, 3 << 20, 16 << 20, out);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(test::ReadFile(out), test::ReadFile(dir_ / "fs.img"));

  struct Refusal {
    std::string destination;
    uint64_t offset, length;
    // The first row needs the copy made above, which already created its destination. The disk's
    // own path exists too but must give kRefused, also when reached through the symlink. In the
    // last row 20 MiB + 8 MiB = 28 MiB passes the 24 MiB end.
    StatusCode code;
  } refusals[] = {{out, 0, 512, StatusCode::kAlreadyExists},
                  {path_, 0, 512, StatusCode::kRefused},
                  {"/dev/null", 0, 512, StatusCode::kRefused},
                  {dir_ / "link-to-disk", 0, 512, StatusCode::kRefused},
                  {dir_ / "empty.img", 0, 0, StatusCode::kInvalidArgument},
                  {dir_ / "past.img", 20 << 20, 8 << 20, StatusCode::kInvalidArgument}};
  for (const Refusal& r : refusals) {
    Status refused = CopyImage(analysis_, r.offset, r.length, r.destination);
    EXPECT_EQ(refused.code(), r.code) << r.destination << ": " << refused.message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "past.img"));

  // An interruption is no success; a copy stopped before its first piece leaves nothing.
  CancelToken stop;
  stop.Cancel();
  analysis_.cancel = &stop;
  EXPECT_EQ(CopyImage(analysis_, 0, 512, dir_ / "stopped.img").code(), StatusCode::kCancelled);
  // Left set, the cancelled token would end the next copy with kCancelled before it reached the
  // size limit.
  analysis_.cancel = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stopped.img"));

  // A destination that fills up (here: a file-size limit) ends the copy with an error, never
  // a success for a short file.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ kills the process; ignored, it lets the write past the limit fail with an
  // error the copy can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, to 1 MiB for an 8 MiB copy; the hard limit stays, so the old value
  // can be restored without privileges.
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  Status full = CopyImage(analysis_, 0, 8 << 20, dir_ / "full.img");
  // The limit covers the whole process, so it is lifted before any check can leave the test early.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(full.code(), StatusCode::kWriteFailed) << full.message();
  ASSERT_FALSE(lines_.lines.empty());
  EXPECT_EQ(lines_.lines.back().level, kError);
}

}  // namespace
}  // namespace delver
