// Partition tables written by sfdisk, with file systems made by their tools copied into the
// partitions: detection finds each file system in place, in table order, and agrees with
// The Sleuth Kit's mmls on where the partitions are.
#include <gtest/gtest.h>

#include "detect_helpers.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kSectorsPerMiB = MiB / 512;

std::string Sectors(uint64_t mib) { return std::to_string(mib * kSectorsPerMiB); }

// Makes a file system of the given size with a command (IMG is the file system image) and
// copies it into the disk image at a byte offset.
void PlaceFileSystem(const TempDir& dir, const std::string& disk, uint64_t offset, uint64_t bytes,
                     const std::string& mkfs) {
  const std::string fs = dir / "part.img";
  MakeSparse(fs, bytes);
  std::string command = mkfs;
  command.replace(command.find("IMG"), 3, ShellQuote(fs));
  ASSERT_TRUE(RunOk(command + " >/dev/null 2>&1"));
  CopyInto(fs, disk, offset);
}

struct Expected {
  const char* fsType;
  uint64_t startMiB;
  const char* label;
};

void ExpectPartitions(const DiskInfo& disk, const std::vector<Expected>& expected) {
  ASSERT_EQ(disk.partitions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PartInfo& p = disk.partitions[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, "Partition" + std::to_string(i));
    EXPECT_EQ(p.fsType, expected[i].fsType);
    EXPECT_EQ(p.startOffset, static_cast<int64_t>(expected[i].startMiB * MiB));
    EXPECT_EQ(p.label, expected[i].label);
    EXPECT_EQ(p.origin, 0);
  }
}

// Primaries, a swap entry, a type 0F extended partition holding a chain of logical partitions
// (with a swap logical and an empty one), and a type 85 entry, which is probed like any
// volume rather than walked. sfdisk and mmls both take 85 for an extended partition, so the
// entry is written as 83, compared with mmls, and then turned into 85.
TEST(PartitionTables, MbrWithExtendedChain) {
  TempDir dir;
  const std::string disk = dir / "mbr.img";
  MakeSparse(disk, 140 * MiB);
  const std::string script =
      "label: dos\nunit: sectors\n"
      "start=" + Sectors(1) + ", size=" + Sectors(20) + ", type=83\n"
      "start=" + Sectors(21) + ", size=" + Sectors(8) + ", type=82\n"
      "start=" + Sectors(29) + ", size=" + Sectors(91) + ", type=f\n"
      "start=" + Sectors(121) + ", size=" + Sectors(16) + ", type=83\n"
      "start=" + Sectors(30) + ", size=" + Sectors(16) + ", type=83\n"
      "start=" + Sectors(47) + ", size=" + Sectors(40) + ", type=c\n"
      "start=" + Sectors(88) + ", size=" + Sectors(16) + ", type=7\n"
      "start=" + Sectors(105) + ", size=" + Sectors(4) + ", type=82\n"
      "start=" + Sectors(110) + ", size=" + Sectors(9) + ", type=83\n";
  WriteFile(dir / "layout", script);
  ASSERT_TRUE(RunOk("sfdisk -q " + ShellQuote(disk) + " < " + ShellQuote(dir / "layout")));
  // The first EBR links to the next with a type 0F entry instead of sfdisk's 05.
  Patch(disk, 29 * MiB + 446 + 16 + 4, std::string(1, '\x0F'));

  PlaceFileSystem(dir, disk, 1 * MiB, 20 * MiB, "mke2fs -F -q -t ext4 -L mbr-ext4 IMG");
  PlaceFileSystem(dir, disk, 30 * MiB, 16 * MiB, "mke2fs -F -q -t ext3 -b 1024 -L logical-ext3 IMG");
  PlaceFileSystem(dir, disk, 47 * MiB, 40 * MiB, "mkfs.vfat -F 32 -s 1 -n LOGICALFAT IMG");
  PlaceFileSystem(dir, disk, 88 * MiB, 16 * MiB, "mkntfs -F -Q -q -L logical-ntfs -p " + Sectors(88) + " IMG");
  PlaceFileSystem(dir, disk, 121 * MiB, 16 * MiB, "mkfs.exfat -L type85 IMG");
  const std::vector<MmlsEntry> mmls = Mmls(disk);
  Patch(disk, 446 + 3 * 16 + 4, std::string(1, '\x85'));

  DiskInfo info = DetectImage(disk);
  EXPECT_EQ(info.partitionScheme, Mbr);
  ExpectPartitions(info, {{"Ext4", 1, "mbr-ext4"},
                          {"Ext3", 30, "logical-ext3"},
                          {"FAT32", 47, "LOGICALFAT "},
                          {"NTFS", 88, "logical-ntfs"},
                          {"Unknown", 110, ""},
                          {"EXFAT", 121, "type85"}});
  // A region nothing recognises keeps the table's size.
  if (info.partitions.size() == 6) EXPECT_EQ(info.partitions[4].sizeBytes, static_cast<int64_t>(9 * MiB));
  ExpectAgreesWithMmls(info, mmls);
}

TEST(PartitionTables, Gpt) {
  TempDir dir;
  const std::string disk = dir / "gpt.img";
  MakeSparse(disk, 420 * MiB);
  const std::string script =
      "label: gpt\nunit: sectors\nfirst-lba: 2048\n"
      "start=" + Sectors(1) + ", size=" + Sectors(16) + ", type=L\n"
      "start=" + Sectors(17) + ", size=" + Sectors(320) + ", type=L\n"
      "start=" + Sectors(337) + ", size=" + Sectors(16) + ", type=L\n"
      "start=" + Sectors(353) + ", size=" + Sectors(40) + ", type=L\n"
      "start=" + Sectors(393) + ", size=" + Sectors(16) + ", type=L\n"
      "start=" + Sectors(409) + ", size=" + Sectors(8) + ", type=S\n";
  WriteFile(dir / "layout", script);
  ASSERT_TRUE(RunOk("sfdisk -q " + ShellQuote(disk) + " < " + ShellQuote(dir / "layout")));

  PlaceFileSystem(dir, disk, 1 * MiB, 16 * MiB, "mke2fs -F -q -t ext2 -b 1024 -L gpt-ext2 IMG");
  PlaceFileSystem(dir, disk, 17 * MiB, 320 * MiB, "mkfs.xfs -q -f -L gpt-xfs IMG");
  PlaceFileSystem(dir, disk, 337 * MiB, 16 * MiB, "mkfs.jfs -q -L gpt-jfs IMG");
  PlaceFileSystem(dir, disk, 353 * MiB, 40 * MiB, "mkreiserfs -q -f -s 513 -l gpt-reiser IMG");
  PlaceFileSystem(dir, disk, 393 * MiB, 16 * MiB, "mkfs.vfat -F 16 -n GPTFAT16 IMG");

  DiskInfo info = DetectImage(disk);
  EXPECT_EQ(info.partitionScheme, Gpt);
  // GPT entries carry no type test: the swap partition is probed, found empty, and listed.
  ExpectPartitions(info, {{"Ext2", 1, "gpt-ext2"},
                          {"Xfs", 17, "gpt-xfs"},
                          {"JFS", 337, "gpt-jfs"},
                          {"ReiserFs", 353, "gpt-reiser"},
                          {"FAT16", 393, "GPTFAT16   "},
                          {"Unknown", 409, ""}});
  ExpectAgreesWithMmls(info, disk);
}

}  // namespace
}  // namespace delver::test
