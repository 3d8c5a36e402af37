// Bytes on disk beside the size a file claims: sparse files, the resize inode and dense files
// on real Ext file systems (mke2fs -d keeps holes) and on a kernel-written XFS.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/result_view.h"
#include "analysis/xfs.h"
#include "ext_test_util.h"
#include "formats/xfs_format.h"
#include "tasks/analysis_task.h"
#include "test_support.h"
#include "xfs_test_util.h"

namespace delver::test {
namespace {

struct ExtCase {
  const char* name;
  const char* type;
  const char* options;
};

class ExtAllocation : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtAllocation, SparseFilesHoldTheirBlocksAndTheResizeInodeAFewKiB) {
  const ExtCase& c = GetParam();
  TempDir dir;
  const std::string src = dir / "src";
  ASSERT_TRUE(RunOk("mkdir -p " + ShellQuote(src)));
  // 8 MiB claimed, 4 KiB written in the middle: a hole on either side.
  ASSERT_TRUE(RunOk("truncate -s 8M " + ShellQuote(src + "/sparse.bin")));
  WriteFile(dir / "chunk", Pattern(4096, 1));
  ASSERT_TRUE(RunOk("dd if=" + ShellQuote(dir / "chunk") + " of=" + ShellQuote(src + "/sparse.bin") +
                    " bs=4096 seek=1024 conv=notrunc status=none"));
  WriteFile(src + "/dense.bin", Pattern(100000, 3));
  const std::string image = dir / "fs.img";
  ASSERT_TRUE(MakeExtImage(image, c.type, c.options, "32M", src));
  const std::string before = FileDigest(image);

  auto img = AnalyseImage(image);
  auto tree = TreePaths(img->analysis);
  ASSERT_TRUE(tree.count("Root/sparse.bin") && tree.count("Root/dense.bin"));
  ResultView view(img->analysis);
  ScopedDisk disk(&img->disk);
  ASSERT_TRUE(disk.ok());
  auto* sparse = const_cast<ExtEntry*>(tree["Root/sparse.bin"].entry);
  auto* dense = const_cast<ExtEntry*>(tree["Root/dense.bin"].entry);

  EntryStat s;
  ASSERT_TRUE(view.ReadStat(*disk.handle(), *sparse, s));
  ASSERT_TRUE(s.hasAllocated);
  EXPECT_GE(s.allocatedBytes, 4096u);
  EXPECT_LT(s.allocatedBytes, 64u * 1024);  // the data and a mapping block at most
  EXPECT_TRUE(view.Sparse(*sparse, s));

  EntryStat d;
  ASSERT_TRUE(view.ReadStat(*disk.handle(), *dense, d));
  ASSERT_TRUE(d.hasAllocated);
  EXPECT_GE(d.allocatedBytes, 100000u);
  EXPECT_FALSE(view.Sparse(*dense, d));

  // Statistics over the root: files claim the 8 MiB, the disk holds a fraction; the resize
  // inode (where the file system has one) counts in neither.
  std::vector<ResultEntry*> roots = view.TopFolders();
  Totals t = CountEntries(view, {roots.front()}, 0, disk.handle());
  ASSERT_TRUE(t.onDiskCounted);
  EXPECT_GE(t.bytes, 8u * 1024 * 1024 + 100000);
  EXPECT_LT(t.onDisk, t.bytes / 10);
  EXPECT_GE(t.onDisk, 100000u + 4096);
  EXPECT_EQ(FileDigest(image), before);
}

const ExtCase kCases[] = {
    {"ext4_1k", "ext4", "-b 1024"},
    {"ext4_4k", "ext4", "-b 4096"},
    {"ext2_indirect", "ext2", "-b 1024"},
    {"ext4_huge_file_off", "ext4", "-b 4096 -O ^huge_file"},
};
INSTANTIATE_TEST_SUITE_P(Mke2fs, ExtAllocation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture's files named "sparse-..." were written with holes by the kernel; the others whole.
TEST(XfsAllocation, TheKernelsSparseFilesAreToldFromTheWholeOnes) {
  TempDir dir;
  const std::string image = UnpackFixture(dir, "xfs-v5-deleted");
  auto img = AnalyseXfsImage(image);
  ASSERT_NE(img->part, nullptr);
  auto tree = XfsTreePaths(img->analysis, xfs::XfsGeometryOf(*img->part).rootInode);
  ResultView view(img->analysis);
  ScopedDisk disk(&img->disk);
  ASSERT_TRUE(disk.ok());
  int checked = 0, sparseFiles = 0;
  for (const auto& [path, entry] : tree) {
    auto* e = const_cast<XfsEntry*>(entry);
    if (view.IsDeleted(*e) || std::string(view.KindName(*e)) != "file" || view.Size(*e) == 0) continue;
    EntryStat s;
    ASSERT_TRUE(view.ReadStat(*disk.handle(), *e, s)) << path;
    ASSERT_TRUE(s.hasAllocated) << path;
    const bool holes = path.find("/sparse-") != std::string::npos;
    EXPECT_EQ(view.Sparse(*e, s), holes) << path;
    if (!holes) EXPECT_GE(s.allocatedBytes, view.Size(*e)) << path;
    sparseFiles += holes;
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_GE(sparseFiles, 2);
}

}  // namespace
}  // namespace delver::test
