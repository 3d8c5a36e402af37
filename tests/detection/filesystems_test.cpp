// Real file systems made by their tools, each at the start of an image with no partition
// table: detection names the file system and reads its size, block size, label and the
// parameters the analysers use; the tools' own reports are the second opinion.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "detect_helpers.h"
#include "formats/ext_format.h"
#include "formats/other_geometry.h"
#include "formats/reiser_format.h"
#include "formats/xfs_format.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;

// Works on its own copy of the command and puts the quoted path in for each IMG. The search starts
// again from the front after a replacement, so the path must not contain IMG itself, or the loop
// would not end.
std::string WithImage(std::string command, const std::string& image) {
  for (size_t at; (at = command.find("IMG")) != std::string::npos;) command.replace(at, 3, ShellQuote(image));
  return command;
}

// Reads the number at the start of the output and ignores what follows it. Empty or non-numeric
// output makes stoll throw; that is turned into a test failure and -1, so the caller's comparison
// can still go on.
int64_t ToolNumber(const std::string& command, const std::string& image) {
  CommandResult r = Run(WithImage(command, image));
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  try {
    return std::stoll(r.out);
  } catch (...) {
    ADD_FAILURE() << command << " printed no number: " << r.out;
    return -1;
  }
}

int64_t Field(const PartInfo& p, const std::string& name) {
  // Looked up by name so that the table of cases can stay plain data. A geometry function runs
  // only when its field is asked for, so a case should name just the fields of its own file
  // system. For FAT and exFAT, clusters are numbered from 2 and clusterBase is where cluster 0
  // would be: with 2048-byte clusters the data area starts 4096 bytes behind it, and that is the
  // position the tools print.
  static const std::map<std::string, std::function<int64_t(const PartInfo&)>> fields = {
      {"sizeBytes", [](const PartInfo& q) { return q.sizeBytes; }},
      {"blockSize", [](const PartInfo& q) { return int64_t{q.blockSize}; }},
      {"sectorSize", [](const PartInfo& q) { return int64_t{q.sectorSize}; }},
      {"ext.inodeSize", [](const PartInfo& q) { return int64_t{ExtGeometryOf(q).inodeSize}; }},
      {"ext.journalInode", [](const PartInfo& q) { return int64_t{ExtGeometryOf(q).journalInode}; }},
      {"ext.inodeCount", [](const PartInfo& q) { return int64_t{ExtGeometryOf(q).inodeCount}; }},
      {"ext.groupBytes", [](const PartInfo& q) { return ExtGeometryOf(q).groupBytes; }},
      {"ext.inodeTableBytes", [](const PartInfo& q) { return ExtGeometryOf(q).inodeTableBytes; }},
      {"fat.fatBytes", [](const PartInfo& q) { return int64_t{FatGeometryOf(q).fatBytes}; }},
      {"fat.firstFat", [](const PartInfo& q) { return FatGeometryOf(q).firstFat; }},
      {"fat.dataArea", [](const PartInfo& q) { return FatGeometryOf(q).clusterBase + 2 * int64_t{q.blockSize}; }},
      {"exfat.firstFat", [](const PartInfo& q) { return ExfatGeometryOf(q).firstFat; }},
      {"exfat.heapStart", [](const PartInfo& q) { return ExfatGeometryOf(q).clusterBase + 2 * int64_t{q.blockSize}; }},
      {"xfs.inodeSize", [](const PartInfo& q) { return int64_t{xfs::XfsGeometryOf(q).inodeSize}; }},
      {"xfs.rootInode", [](const PartInfo& q) { return static_cast<int64_t>(xfs::XfsGeometryOf(q).rootInode); }},
      {"xfs.agBlocks", [](const PartInfo& q) { return xfs::XfsGeometryOf(q).agBlocks; }},
      {"reiser.rootPosition", [](const PartInfo& q) { return ReiserGeometryOf(q).rootPosition; }},
      {"reiser.journalPosition", [](const PartInfo& q) { return ReiserGeometryOf(q).journalPosition; }},
  };
  // at throws for a name that is not in the map, so a misspelt field in a case fails the test
  // instead of passing unnoticed.
  return fields.at(name)(p);
}

// Tool reports, each printing one number for the image IMG.
const char* const kExtBlocksTimesSize =
    "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Block count/{c=$2} /^Block size/{s=$2} END{print c*s}'";
// Adding 0 makes awk treat the padded text after the colon as a number, which drops the blanks.
const char* const kExtInodeSize = "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Inode size/{print $2+0}'";
const char* const kExtInodeCount = "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Inode count/{print $2+0}'";
// printf writes all the digits, whereas print in some awks gives large products in exponent form,
// of which stoll would read only the first digit. With bigalloc and 4 KiB blocks, 32768 clusters
// of 16 blocks make a group of 524288 * 4096 = 2147483648 bytes, just past the signed 32-bit
// range.
const char* const kExtGroupBytes =
    "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Blocks per group/{g=$2} /^Block size/{s=$2} END{printf \"%.0f\\n\", g*s}'";
// The table of one group: inodes per group times inode size, without rounding up to whole blocks.
const char* const kExtInodeTableBytes =
    "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Inodes per group/{g=$2} /^Inode size/{s=$2} END{print g*s}'";
// On a volume without a journal the line is missing and j stays unset, so END prints 0, which is
// what detection should report for ext2.
const char* const kExtJournalInode =
    "dumpe2fs -h IMG 2>/dev/null | awk -F: '/^Journal inode/{j=$2} END{print j+0}'";
// xfs_db answers each p command with a line like "name = value", so the value is field 3. The
// lines are kept by number: the first is the block count and the second the block size. For
// example, 81920 blocks of 4096 bytes are 335544320 bytes.
const char* const kXfsSize = "xfs_db -r -c 'sb 0' -c 'p dblocks' -c 'p blocksize' IMG | awk '{v[NR]=$3} END{print v[1]*v[2]}'";
const char* const kXfsRoot = "xfs_db -r -c 'sb 0' -c 'p rootino' IMG | awk '{print $3}'";
const char* const kXfsAgBlocks = "xfs_db -r -c 'sb 0' -c 'p agblocks' IMG | awk '{print $3}'";
const char* const kXfsInodeSize = "xfs_db -r -c 'sb 0' -c 'p inodesize' IMG | awk '{print $3}'";
// The byte position is the sixth word of the matching line. With -n fsck.fat changes nothing, so
// the reports that follow read the same image.
const char* const kFatFirstFat = "fsck.fat -v -n IMG | awk '/First FAT starts at byte/{print $6}'";
// Here the number comes before the words, so it is field 1.
const char* const kFatBytesPerFat = "fsck.fat -v -n IMG | awk '/bytes per FAT/{print $1}'";
const char* const kFatDataArea = "fsck.fat -v -n IMG | awk '/Data area starts at byte/{print $6}'";
// jfs_tune gives the aggregate size in physical blocks, so it is multiplied by the physical block
// size and not by the 4096-byte block size of the file system.
const char* const kJfsSize =
    "jfs_tune -l IMG | awk -F: '/Aggregate size/{a=$2+0} /Physical block size/{p=$2+0} END{print a*p}'";
const char* const kReiserSize =
    "debugreiserfs IMG 2>/dev/null | awk -F: '/^Count of blocks on the device/{c=$2} /^Blocksize/{b=$2} END{print c*b}'";
// debugreiserfs prints a block number while rootPosition is in bytes, hence the factor.
const char* const kReiserRoot =
    "debugreiserfs IMG 2>/dev/null | awk -F: '/^Root block/{r=$2} /^Blocksize/{b=$2} END{print r*b}'";
// The block number is the last word of its line with a closing bracket attached, which gsub
// removes. A journal at block 18 of 4096 bytes would give 73728.
const char* const kReiserJournalStart =
    "debugreiserfs IMG 2>/dev/null | awk '/^Blocksize/{b=$2} /first block/{gsub(/\\)/,\"\"); f=$NF} END{print f*b}'";
// The offsets and the length come in sectors; the factor 512 in these three reports holds for
// volumes with 512-byte sectors, as made on the image files here.
const char* const kExfatLength = "dump.exfat IMG | awk -F: '/Volume Length\\(sectors\\)/{l=$2} END{print l*512}'";
const char* const kExfatFatStart = "dump.exfat IMG | awk -F: '/^FAT Offset/{print $2*512}'";
const char* const kExfatHeapStart = "dump.exfat IMG | awk -F: '/^Cluster Heap Offset/{print $2*512}'";

// One file system to make and what detection should say about it. The label and block size are
// written out here, while numbers that depend on the choices of the mkfs tool are left to
// toolChecks.
struct FsCase {
  const char* what;
  uint64_t imageBytes;
  const char* mkfs;  // IMG stands for the image
  const char* fsType;
  const char* label;
  uint32_t blockSize;
  // A check of sizeBytes has to be the first in the list: the test looks only at the first entry
  // to decide whether a tool covers the size. In a later place the size would also be compared
  // with the fixed value.
  std::vector<std::pair<const char*, const char*>> toolChecks;  // field, tool report
  int64_t sizeBytes = 0;  // when no tool reports it: expected size, 0 for the image size
};

const std::vector<FsCase>& Cases() {
  // Block sizes follow from the options: four 512-byte sectors per cluster give FAT16 its 2048.
  // The NTFS volume of 16 MiB is expected to have 16777216 - 512 = 16776704 bytes. Cases that
  // should not be recognised expect Unknown, no label, block size 0 and the size of the whole
  // image.
  static const std::vector<FsCase> cases = {
      {"ext2, 1 KiB blocks", 16 * MiB, "mke2fs -F -q -t ext2 -b 1024 -L e2-one IMG", "Ext2", "e2-one", 1024,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.inodeSize", kExtInodeSize}, {"ext.inodeCount", kExtInodeCount},
        {"ext.groupBytes", kExtGroupBytes}, {"ext.inodeTableBytes", kExtInodeTableBytes},
        {"ext.journalInode", kExtJournalInode}}},
      {"ext3, 4 KiB blocks", 160 * MiB, "mke2fs -F -q -t ext3 -b 4096 -L e3-four IMG", "Ext3", "e3-four", 4096,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.journalInode", kExtJournalInode},
        {"ext.groupBytes", kExtGroupBytes}}},
      {"ext4, 4 KiB blocks", 160 * MiB, "mke2fs -F -q -t ext4 -b 4096 -L e4-four IMG", "Ext4", "e4-four", 4096,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.inodeSize", kExtInodeSize}, {"ext.inodeCount", kExtInodeCount},
        {"ext.inodeTableBytes", kExtInodeTableBytes}, {"ext.journalInode", kExtJournalInode}}},
      {"ext4, 1 KiB blocks", 16 * MiB, "mke2fs -F -q -t ext4 -b 1024 IMG", "Ext4", "", 1024,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.groupBytes", kExtGroupBytes}}},
      // A volume of a single group, smaller than one group could be (4 KiB blocks, 64 MiB).
      {"ext4, one group", 64 * MiB, "mke2fs -F -q -t ext4 -b 4096 -L onegroup IMG", "Ext4", "onegroup", 4096,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.groupBytes", kExtGroupBytes}}},
      // bigalloc: the bitmap of a group holds clusters, so blocks per group (clusters per
      // group × blocks per cluster) is far more than one bitmap block has bits.
      {"ext4 bigalloc, 1 KiB blocks", 64 * MiB, "mke2fs -F -q -t ext4 -O bigalloc -C 16384 IMG", "Ext4", "", 1024,
       {{"sizeBytes", kExtBlocksTimesSize}, {"ext.groupBytes", kExtGroupBytes},
        {"ext.inodeTableBytes", kExtInodeTableBytes}}},
      {"ext4 bigalloc, 4 KiB blocks", 64 * MiB, "mke2fs -F -q -t ext4 -b 4096 -O bigalloc -C 65536 IMG", "Ext4", "",
       4096, {{"sizeBytes", kExtBlocksTimesSize}, {"ext.groupBytes", kExtGroupBytes}}},
      // Extents without a journal: named Ext2.
      {"ext4 without journal", 16 * MiB, "mke2fs -F -q -t ext4 -O ^has_journal -L nojournal IMG", "Ext2",
       "nojournal", 1024, {{"sizeBytes", kExtBlocksTimesSize}}},
      // A FAT label keeps the trailing spaces of its 11-byte field.
      {"FAT16", 32 * MiB, "mkfs.vfat -F 16 -s 4 -n F16LABEL IMG", "FAT16", "F16LABEL   ", 2048,
       {{"fat.firstFat", kFatFirstFat}, {"fat.fatBytes", kFatBytesPerFat}, {"fat.dataArea", kFatDataArea}}},
      {"FAT32", 40 * MiB, "mkfs.vfat -F 32 -s 1 -n F32LABEL IMG", "FAT32", "F32LABEL   ", 512,
       {{"fat.firstFat", kFatFirstFat}, {"fat.fatBytes", kFatBytesPerFat}, {"fat.dataArea", kFatDataArea}}},
      // Without a label mkfs.vfat writes no label entry in the root folder.
      {"FAT32 without label", 40 * MiB, "mkfs.vfat -F 32 -s 1 IMG", "FAT32", "", 512, {}},
      // mkntfs leaves the last sector for the backup boot sector.
      {"NTFS with hidden sectors", 16 * MiB, "mkntfs -F -Q -q -c 4096 -p 2048 -L NTFS-Label IMG", "NTFS",
       "NTFS-Label", 4096, {}, 16 * MiB - 512},
      // Hidden sectors 0, as on an image of a bare file system: not taken for NTFS.
      {"NTFS without hidden sectors", 16 * MiB, "mkntfs -F -Q -q -L bare IMG", "Unknown", "", 0, {}},
      {"exFAT", 16 * MiB, "mkfs.exfat -c 4096 -L exLabel IMG", "EXFAT", "exLabel", 4096,
       {{"sizeBytes", kExfatLength}, {"exfat.firstFat", kExfatFatStart}, {"exfat.heapStart", kExfatHeapStart}}},
      {"XFS v4", 320 * MiB, "mkfs.xfs -q -f -m crc=0 -L xfs-v4 IMG", "Xfs", "xfs-v4", 4096,
       {{"sizeBytes", kXfsSize}, {"xfs.rootInode", kXfsRoot}, {"xfs.agBlocks", kXfsAgBlocks},
        {"xfs.inodeSize", kXfsInodeSize}}},
      {"XFS v5", 320 * MiB, "mkfs.xfs -q -f -L xfs-v5 IMG", "Xfs", "xfs-v5", 4096,
       {{"sizeBytes", kXfsSize}, {"xfs.rootInode", kXfsRoot}, {"xfs.agBlocks", kXfsAgBlocks},
        {"xfs.inodeSize", kXfsInodeSize}}},
      // With 4 KiB sectors the AGF and AGI are not in the second and third 512-byte sectors.
      {"XFS with 4 KiB sectors", 320 * MiB, "mkfs.xfs -q -f -s size=4096 IMG", "Unknown", "", 0, {}},
      {"JFS", 16 * MiB, "mkfs.jfs -q -L jfs-label IMG", "JFS", "jfs-label", 4096, {{"sizeBytes", kJfsSize}}},
      {"ReiserFS", 40 * MiB, "mkreiserfs -q -f -s 513 -l reiser-label IMG", "ReiserFs", "reiser-label", 4096,
       {{"sizeBytes", kReiserSize}, {"reiser.rootPosition", kReiserRoot},
        {"reiser.journalPosition", kReiserJournalStart}}},
  };
  return cases;
}

TEST(FileSystemsAtSectorZero, EachToolsFileSystemIsNamedAndMeasured) {
  TempDir dir;
  const std::string image = dir / "fs.img";
  for (const FsCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Each case uses the same path, so the image has to be made anew to be free of the previous
    // file system.
    MakeSparse(image, c.imageBytes);
    // Without a file system there is nothing to compare, so the case is left out and the next one
    // still runs. The redirection is added after the path has been put in and silences both output
    // streams of the tool.
    if (!RunOk(WithImage(c.mkfs, image) + " >/dev/null 2>&1")) continue;
    DiskInfo disk = DetectImage(image);
    // Ends the whole test and not only this case, since the checks below need partitions[0].
    ASSERT_EQ(disk.partitions.size(), 1u);
    const PartInfo& p = disk.partitions[0];
    EXPECT_EQ(p.fsType, c.fsType);
    EXPECT_EQ(p.name, "Partition0");
    // There is no partition table, so the file system is expected at the very start of the image.
    EXPECT_EQ(p.startOffset, 0);
    EXPECT_EQ(p.origin, 0);
    EXPECT_EQ(p.deviceName, image);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.blockSize, c.blockSize);
    // Without a tool's figure the size must equal the one given in the case or, where that is 0,
    // the full image: a FAT16 case of 32 MiB expects 33554432 bytes.
    if (c.toolChecks.empty() || std::string(c.toolChecks[0].first) != "sizeBytes") {
      EXPECT_EQ(p.sizeBytes, c.sizeBytes ? c.sizeBytes : static_cast<int64_t>(c.imageBytes));
    }
    // The tools run only after detection has finished, on the same image, and each check starts
    // its tool again. The field name is added to the message because one case can have several
    // checks.
    for (const auto& [field, report] : c.toolChecks) {
      EXPECT_EQ(Field(p, field), ToolNumber(report, image)) << field;
    }
  }
}

}  // namespace
}  // namespace delver::test
