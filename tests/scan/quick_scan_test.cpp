// The quick scan on disks made by the real tools: file systems whose partition table is gone
// come back with the start and size the table gave them; backup superblocks land on their
// file system's start; what cannot be confirmed adds nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "scan/quick_scan.h"
#include "storage/reader.h"
#include "test_support.h"

namespace delver {
namespace {

using test::RunOk;
using test::ShellQuote;

class QuickScanDisk : public ::testing::Test {
 protected:
  void Load(const std::string& path) {
    path_ = path;
    disk_ = DiskInfo{};
    disk_.devicePath = disk_.displayName = path;
    disk_.kind = ImageFile;
    disk_.sectorSize = 512;
    disk_.sizeBytes = std::filesystem::file_size(path);
    analysis_.disk = &disk_;
    analysis_.outputWindow = &lines_;
  }
  // Places a file-system image into the disk at a byte offset.
  void Place(const std::string& fs, uint64_t offset) {
    ASSERT_TRUE(RunOk("dd if=" + ShellQuote(fs) + " of=" + ShellQuote(path_) + " bs=1M seek=" +
                      std::to_string(offset >> 20) + " conv=notrunc status=none"));
  }
  // Runs the search over device bytes [at, at + length) as the scan reads them.
  void SearchAt(uint64_t at, uint64_t length, QuickScanFinds& finds) {
    ScopedDisk h(&disk_);
    std::vector<uint8_t> buffer(length + 32768);
    uint32_t got = ReadDisk(h.handle(), buffer.data(), static_cast<uint32_t>(buffer.size()), at);
    FindFileSystems(analysis_, *h.handle(), Bytes(buffer.data(), got), std::min<uint64_t>(length, got), at, finds);
  }

  test::TempDir dir_;
  std::string path_;
  DiskInfo disk_;
  FsAnalysis analysis_;
  CollectingSink lines_;
};

TEST_F(QuickScanDisk, FileSystemsOfAZeroedTableComeBackWhereTheTableHadThem) {
  std::string img = dir_ / "disk.img";
  ASSERT_TRUE(RunOk("truncate -s 420M " + ShellQuote(img) + " && printf 'label: dos\\n1MiB,16MiB,L\\n,12MiB,L\\n,310MiB,L\\n,"
                    "40MiB,L\\n' | sfdisk -q " + ShellQuote(img)));
  std::string ext4 = dir_ / "ext4", ext2 = dir_ / "ext2", xfs = dir_ / "xfs", reiser = dir_ / "reiser";
  ASSERT_TRUE(RunOk("truncate -s 16M " + ShellQuote(ext4) + " && mke2fs -q -F -t ext4 -b 4096 -L four " + ShellQuote(ext4)));
  // Extents without a journal is still "Ext2"; 1 KiB blocks put the first data block at 1.
  ASSERT_TRUE(RunOk("truncate -s 12M " + ShellQuote(ext2) + " && mke2fs -q -F -t ext4 -O ^has_journal -b 1024 " +
                    ShellQuote(ext2)));
  ASSERT_TRUE(RunOk("truncate -s 310M " + ShellQuote(xfs) + " && mkfs.xfs -q -f -L x " + ShellQuote(xfs)));
  ASSERT_TRUE(RunOk("truncate -s 40M " + ShellQuote(reiser) + " && mkreiserfs -q -f -l r " + ShellQuote(reiser) +
                    " >/dev/null 2>&1"));
  Load(img);
  Place(ext4, 1 << 20);
  Place(ext2, 17 << 20);
  Place(xfs, 29 << 20);
  Place(reiser, 339ull << 20);
  ASSERT_TRUE(RunOk("dd if=/dev/zero of=" + ShellQuote(img) + " bs=512 count=1 conv=notrunc status=none"));
  std::string digest = test::FileDigest(img);

  PartInfo table;  // what is left of the table: one entry the scan must number after
  table.name = "Partition0";
  disk_.partitions.push_back(table);
  QuickScan(analysis_);
  struct Want {
    const char* fsType;
    int64_t start, size;
    const char* label;
  } want[] = {{"Ext4", 1 << 20, 16 << 20, "four"},
              {"Ext2", 17 << 20, 12 << 20, ""},
              {"Xfs", 29 << 20, 310ll << 20, "x"},
              {"ReiserFs", 339ll << 20, 40ll << 20, "r"}};
  ASSERT_EQ(disk_.partitions.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    const PartInfo& p = disk_.partitions[i + 1];
    SCOPED_TRACE(want[i].fsType);
    EXPECT_EQ(p.fsType, want[i].fsType);
    EXPECT_EQ(p.startOffset, want[i].start);
    EXPECT_EQ(p.sizeBytes, want[i].size);
    EXPECT_EQ(p.label, want[i].label);
    EXPECT_EQ(p.origin, kOriginQuickScan);
    EXPECT_EQ(p.name, "Partition" + std::to_string(i + 1));
    EXPECT_EQ(p.deviceName, img);
  }
  // One green line per file system; the backup superblocks met later were duplicates.
  ASSERT_EQ(lines_.lines.size(), 4u);
  EXPECT_EQ(lines_.lines[0].level, kHighlight);
  EXPECT_EQ(test::FileDigest(img), digest);
}

// A flood of one XFS superblock with its AGF and AGI, repeated every 1,536 bytes: each is a
// file system of its own start. The scan adds the first kMaxQuickScanFinds, says once that it
// stopped adding, and never compares a find with every earlier one.
TEST_F(QuickScanDisk, AFloodOfSuperblocksAddsABoundedNumberWithOneWarning) {
  std::string xfs = dir_ / "x.img", img = dir_ / "flood.img";
  ASSERT_TRUE(RunOk("truncate -s 310M " + ShellQuote(xfs) + " && mkfs.xfs -q -f " + ShellQuote(xfs)));
  std::string unit = test::ReadFile(xfs).substr(0, 1536);
  std::string flood;
  for (uint64_t i = 0; i < kMaxQuickScanFinds + 200; ++i) flood += unit;
  test::WriteFile(img, flood);
  Load(img);
  QuickScan(analysis_);
  EXPECT_EQ(disk_.partitions.size(), kMaxQuickScanFinds);
  EXPECT_EQ(disk_.partitions.back().startOffset, static_cast<int64_t>((kMaxQuickScanFinds - 1) * 1536));
  size_t warnings = 0;
  for (const OutputLine& line : lines_.lines) warnings += line.level == kWarning;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(QuickScanDisk, BackupSuperblocksPlaceTheirFileSystemAndUnconfirmedOnesAddNothing) {
  struct Case {
    const char* label;
    const char* mkfs;   // makes the file system at %s
    uint64_t size;      // of the file system, bytes
    uint64_t backupAt;  // a backup superblock's offset in it
  } cases[] = {
      {"4 KiB blocks, group 1", "mke2fs -q -F -t ext4 -b 4096 %s", 200ull << 20, 32768ull * 4096},
      {"1 KiB blocks, group 1 (first data block 1)", "mke2fs -q -F -t ext4 -b 1024 %s", 24ull << 20, 8193ull * 1024},
      {"1 KiB blocks, group 3", "mke2fs -q -F -t ext4 -b 1024 %s", 40ull << 20, (3 * 8192 + 1) * 1024ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string img = dir_ / "backup.img", fs = dir_ / "fs.img";
    std::string mkfs = c.mkfs;
    mkfs.replace(mkfs.find("%s"), 2, ShellQuote(fs));
    ASSERT_TRUE(RunOk("rm -f " + ShellQuote(fs) + " && truncate -s " + std::to_string(c.size) + " " + ShellQuote(fs) +
                      " && " + mkfs));
    ASSERT_TRUE(RunOk("rm -f " + ShellQuote(img) + " && truncate -s " + std::to_string(c.size + (4 << 20)) + " " +
                      ShellQuote(img)));
    Load(img);
    Place(fs, 3 << 20);
    lines_.lines.clear();
    QuickScanFinds finds(disk_);
    finds.counter = 7;
    SearchAt((3 << 20) + c.backupAt, 4096, finds);
    ASSERT_EQ(disk_.partitions.size(), 1u);
    EXPECT_EQ(disk_.partitions[0].startOffset, 3 << 20);
    EXPECT_EQ(disk_.partitions[0].sizeBytes, static_cast<int64_t>(c.size));
    EXPECT_EQ(disk_.partitions[0].name, "Partition7");
    EXPECT_EQ(finds.counter, 8);
    // The primary copy names the same file system: a duplicate, dropped without a word.
    SearchAt((3 << 20) + 1024, 512, finds);
    EXPECT_EQ(disk_.partitions.size(), 1u);
    EXPECT_EQ(finds.counter, 8);
    EXPECT_EQ(lines_.lines.size(), 1u);
  }

  // A ReiserFS superblock whose first bitmap block is not all 0xFF, and an XFS superblock
  // with root inode 0: nothing added, nothing said.
  std::string img = dir_ / "unconfirmed.img", reiser = dir_ / "r.img", xfs = dir_ / "x.img";
  ASSERT_TRUE(RunOk("rm -f " + ShellQuote(img) + " && truncate -s 360M " + ShellQuote(img)));
  ASSERT_TRUE(RunOk("truncate -s 40M " + ShellQuote(reiser) + " && mkreiserfs -q -f " + ShellQuote(reiser) +
                    " >/dev/null 2>&1 && printf 'AAAAAAAAAAAAAAAA' | dd of=" + ShellQuote(reiser) +
                    " bs=1 seek=69632 conv=notrunc status=none"));
  std::string zeroRoots;  // in the superblock of every allocation group, the backups too
  for (int ag = 0; ag < 4; ++ag) zeroRoots += " -c 'sb " + std::to_string(ag) + "' -c 'write -d rootino 0'";
  ASSERT_TRUE(RunOk("truncate -s 310M " + ShellQuote(xfs) + " && mkfs.xfs -q -f -d agcount=4 " + ShellQuote(xfs) +
                    " && xfs_db -x" + zeroRoots + " " + ShellQuote(xfs) + " >/dev/null 2>&1"));
  Load(img);
  Place(reiser, 1 << 20);
  Place(xfs, 41 << 20);
  lines_.lines.clear();
  QuickScan(analysis_);
  EXPECT_TRUE(disk_.partitions.empty());
  EXPECT_TRUE(lines_.lines.empty());
}

}  // namespace
}  // namespace delver
