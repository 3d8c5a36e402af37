// XFS detection on file systems made by mkfs.xfs: the geometry the analysers read through
// the typed accessor agrees with xfs_db, and a file system whose first sector cannot be read
// is still found through the copy of the superblock heading group 1.
#include <gtest/gtest.h>

#include <string>

#include "common/range_set.h"
#include "detect_helpers.h"
#include "formats/xfs_format.h"
#include "storage/reader.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;

uint64_t SbField(const std::string& image, const std::string& name) {
  CommandResult r = Run("xfs_db -r -c 'sb 0' -c 'p " + name + "' " + ShellQuote(image));
  EXPECT_EQ(r.status, 0) << r.err;
  size_t eq = r.out.find('=');
  return eq == std::string::npos ? 0 : std::stoull(r.out.substr(eq + 1));
}

TEST(XfsGeometry, DetectedGeometryAgreesWithXfsDbAndRoundTrips) {
  TempDir dir;
  const std::string image = dir / "fs.img";
  struct Case {
    const char* options;
  } cases[] = {{"-m crc=0 -b size=1024 -i size=256"}, {"-n size=16384 -i size=1024"}, {"-d agcount=3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    MakeSparse(image, 320 * MiB);
    ASSERT_TRUE(RunOk("mkfs.xfs -q -f " + std::string(c.options) + " " + ShellQuote(image)));
    DiskInfo disk = DetectImage(image);
    ASSERT_EQ(disk.partitions.size(), 1u);
    const PartInfo& p = disk.partitions[0];
    ASSERT_EQ(p.fsType, "Xfs");
    xfs::XfsGeometry g = xfs::XfsGeometryOf(p);
    EXPECT_EQ(g.inodeSize, SbField(image, "inodesize"));
    EXPECT_EQ(g.dirBlockSize, SbField(image, "blocksize") << SbField(image, "dirblklog"));
    EXPECT_EQ(g.agBlockLog, SbField(image, "agblklog"));
    EXPECT_EQ(g.rootInode, SbField(image, "rootino"));
    EXPECT_EQ(static_cast<uint64_t>(g.inodesPerBlockLog), SbField(image, "inopblog"));
    EXPECT_EQ(static_cast<uint64_t>(g.agBlocks), SbField(image, "agblocks"));
    // What the accessor reads, stored back, is the record as detection made it.
    PartInfo copy = p;
    xfs::StoreXfsGeometry(copy, g);
    EXPECT_EQ(copy, p);
  }
}

// Three groups: no AG size mkfs.xfs gives a volume this large split into 2, 4, 8, 16 or 32
// groups puts the copy where it is, so only the AGF of group 0 (still readable) can say
// where group 1 starts.
TEST(XfsGeometry, AnUnreadableSuperblockIsReplacedByTheCopyTheAgfLeadsTo) {
  TempDir dir;
  const std::string image = dir / "fs.img";
  MakeSparse(image, 320 * MiB);
  ASSERT_TRUE(RunOk("mkfs.xfs -q -f -d agcount=3 -L three " + ShellQuote(image)));
  uint64_t agBlocks = SbField(image, "agblocks");
  ResetReadFailures();
  RangeSet faults;
  faults.Claim(0, 512);
  InjectReadFaults(image, faults);
  DiskInfo disk = DetectImage(image);
  ClearReadFaults();
  ResetReadFailures();
  ASSERT_EQ(disk.partitions.size(), 1u);
  const PartInfo& p = disk.partitions[0];
  EXPECT_EQ(p.fsType, "Xfs");
  EXPECT_EQ(p.label, "three");
  EXPECT_EQ(static_cast<uint64_t>(xfs::XfsGeometryOf(p).agBlocks), agBlocks);
}

}  // namespace
}  // namespace delver::test
