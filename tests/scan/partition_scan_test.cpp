// The partition scan: the block tests on hand-made sectors, run merging and alignment, the
// scan-map progress protocol, a cancelled scan that still saves, and the result partitions.
#include "scan/partition_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/ext_format.h"
#include "formats/xfs_format.h"
#include "persist/scan_info.h"
#include "test_support.h"

namespace delver {
namespace {

using test::RunOk;
using test::ShellQuote;

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v >> 8;
  b[at + 1] = v & 0xFF;
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * (3 - i))) & 0xFF;
}
void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
  for (size_t i = 0; text[i]; ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

// An Ext inode slot in use: a regular file with a time and a first block.
void ExtInode(std::vector<uint8_t>& b, size_t at) {
  PutLe16(b, at, 0x81A4);
  PutLe32(b, at + 4, 5000);
  PutLe32(b, at + 16, 1700000000);
  PutLe32(b, at + 40, 1234);
}
// An Ext folder block start: "." (12 bytes) then ".." spanning the rest.
void ExtDirStart(std::vector<uint8_t>& b, size_t at, uint32_t blockSize) {
  PutLe32(b, at, 12);
  PutLe16(b, at + 4, 12);
  b[at + 6] = 1;
  b[at + 7] = 2;
  b[at + 8] = '.';
  PutLe32(b, at + 12, 2);
  PutLe16(b, at + 16, static_cast<uint16_t>(blockSize - 12));
  b[at + 18] = 2;
  b[at + 19] = 2;
  b[at + 20] = b[at + 21] = '.';
}
void XfsInode(std::vector<uint8_t>& b, size_t at, uint8_t version) {
  PutText(b, at, "IN");
  b[at + 2] = 0x81;
  b[at + 4] = version;
  PutBe32(b, at + 40, 1700000000);
}

class PartitionScanUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_.sectorSize = 512;
    disk_.displayName = disk_.devicePath = "unit";
    part_.startOffset = 1 << 20;
    part_.sizeBytes = 64 << 20;
    part_.sectorSize = 512;
    analysis_.disk = &disk_;
    analysis_.partition = &part_;
    analysis_.outputWindow = &lines_;
  }
  void Ext(uint32_t blockSize) {
    part_.fsType = "Ext4";
    part_.blockSize = blockSize;
    ExtGeometry g = ExtGeometryOf(part_);
    g.inodeSize = 256;
    g.inodeCount = 16384;
    StoreExtGeometry(part_, g);
  }
  void Find(const std::vector<uint8_t>& buffer, uint64_t length, uint64_t offset) {
    FindMetadataBlocks(analysis_, Bytes(buffer.data(), buffer.size()), length, offset);
  }

  DiskInfo disk_;
  PartInfo part_;
  FsAnalysis analysis_;
  CollectingSink lines_;
};

TEST_F(PartitionScanUnits, InodeSectorsMergeIntoRunsOfAtMostTwoAndFoldersOnlyAtBlockBoundaries) {
  Ext(4096);
  std::vector<uint8_t> buffer(64 * 1024);
  // Three consecutive inode sectors at x, x+s, x+2s, with x not on a block boundary.
  for (size_t s : {1, 2, 3}) ExtInode(buffer, s * 512);
  // A folder block on a boundary (8192 from the partition start) and the same bytes one
  // sector off a boundary.
  ExtDirStart(buffer, 8192, 4096);
  ExtDirStart(buffer, 16384 + 512, 4096);
  uint64_t at = part_.startOffset;
  Find(buffer, buffer.size(), at);
  const ScanState& sets = disk_.scanState;
  ASSERT_EQ(sets.extInodeRuns.size(), 2u);
  EXPECT_EQ(sets.extInodeRuns.begin()->offset, at + 512);
  EXPECT_EQ(sets.extInodeRuns.begin()->count, 2u);
  EXPECT_EQ(std::next(sets.extInodeRuns.begin())->offset, at + 1536);
  EXPECT_EQ(std::next(sets.extInodeRuns.begin())->count, 1u);
  ASSERT_EQ(sets.extDirBlocks.size(), 1u);
  EXPECT_EQ(sets.extDirBlocks.begin()->offset, at + 8192);

  // Scanning the same bytes again adds nothing, not even a run for a sector inside a run.
  Find(buffer, buffer.size(), at);
  EXPECT_EQ(sets.extInodeRuns.size(), 2u);
  EXPECT_EQ(sets.extDirBlocks.size(), 1u);
}

TEST_F(PartitionScanUnits, BlockTestsAcceptWhatTheFormatsWriteAndRefuseDamage) {
  // Ext inode sectors: slots of 256 bytes, two per sector.
  std::vector<uint8_t> s(512);
  EXPECT_FALSE(ExtInodeSectorTest(s, 512, 256)) << "all slots empty";
  ExtInode(s, 256);
  EXPECT_TRUE(ExtInodeSectorTest(s, 512, 256));
  EXPECT_FALSE(ExtInodeSectorTest(s, 512, 0));
  EXPECT_FALSE(ExtInodeSectorTest(s, 512, 1024)) << "no whole slot in a sector";
  std::vector<uint8_t> bad = s;
  PutLe32(bad, 256 + 40, 0);  // a size but no block
  EXPECT_FALSE(ExtInodeSectorTest(bad, 512, 256));
  bad = s;
  PutLe16(bad, 256, 0x21A4);  // a character device: no file-type bits of the mask
  EXPECT_FALSE(ExtInodeSectorTest(bad, 512, 256));
  bad = s;
  PutLe16(bad, 256, 0x51A4);  // a type Ext does not define, though the mask lets it through
  EXPECT_FALSE(ExtInodeSectorTest(bad, 512, 256));
  bad = s;
  PutLe16(bad, 256 + 128, 32);  // the extra size of today's inodes
  EXPECT_TRUE(ExtInodeSectorTest(bad, 512, 256));
  PutLe16(bad, 256 + 128, 130);  // past the slot
  EXPECT_FALSE(ExtInodeSectorTest(bad, 512, 256));
  PutLe16(bad, 256 + 128, 30);  // not 4-byte aligned
  EXPECT_FALSE(ExtInodeSectorTest(bad, 512, 256));
  EXPECT_FALSE(ExtInodeSectorTest(Bytes(s.data(), 300), 512, 256)) << "a sector cut short";

  // Ext folder blocks: the second record must lie inside the bytes given.
  std::vector<uint8_t> d(4096);
  ExtDirStart(d, 0, 4096);
  EXPECT_TRUE(ExtDirBlockTest(d, 4096, 100));
  EXPECT_FALSE(ExtDirBlockTest(d, 4096, 1)) << "an inode above the count";
  EXPECT_FALSE(ExtDirBlockTest(Bytes(d.data(), 16), 4096, 100));
  std::vector<uint8_t> far = d;
  PutLe16(far, 4, 4092);  // the second record would start 4 bytes before the end
  EXPECT_FALSE(ExtDirBlockTest(far, 4096, 100));

  // ReiserFS leaves: one item of 100 bytes at the end of a 4 KiB block.
  std::vector<uint8_t> leaf(4096);
  PutLe16(leaf, 0, 1);
  PutLe16(leaf, 2, 1);
  PutLe16(leaf, 4, 4096 - 48 - 100);
  PutLe16(leaf, 24 + 18, 100);
  PutLe16(leaf, 24 + 20, 3996);
  EXPECT_TRUE(ReiserLeafTest(leaf, 4096));
  std::vector<uint8_t> broken = leaf;
  PutLe16(broken, 24 + 20, 40);  // item placed over the item heads
  EXPECT_FALSE(ReiserLeafTest(broken, 4096));
  broken = leaf;
  PutLe16(broken, 2, 0xFFFF);  // more item heads than the block holds
  EXPECT_FALSE(ReiserLeafTest(broken, 4096));
  EXPECT_FALSE(ReiserLeafTest(Bytes(leaf.data(), 40), 4096)) << "the item head lies past the bytes given";

  // XFS inodes of versions 1 to 3 (3 is every v5 file system).
  for (uint8_t version : {1, 2, 3}) {
    std::vector<uint8_t> x(512);
    XfsInode(x, 0, version);
    EXPECT_TRUE(XfsInodeSectorTest(x, 512, 512)) << int(version);
  }
  std::vector<uint8_t> x4(512);
  XfsInode(x4, 0, 4);
  EXPECT_FALSE(XfsInodeSectorTest(x4, 512, 512));
  std::vector<uint8_t> x2(512);
  XfsInode(x2, 0, 2);
  PutText(x2, 256, "XX");  // a second slot in use without the magic
  EXPECT_FALSE(XfsInodeSectorTest(x2, 512, 256));

  // XFS folder blocks of v4 and v5 with their free-space tables.
  struct {
    const char* magic;
    size_t bestFree;
  } dirs[] = {{"XD2B", 4}, {"XD2D", 4}, {"XDB3", 48}, {"XDD3", 48}};
  for (const auto& c : dirs) {
    std::vector<uint8_t> b(4096);
    PutText(b, 0, c.magic);
    PutBe16(b, c.bestFree, 100);
    PutBe16(b, c.bestFree + 2, 3996);
    EXPECT_EQ(XfsDirBlockTest(b, 4096), 1) << c.magic;
    PutBe16(b, c.bestFree + 2, 3997);
    EXPECT_EQ(XfsDirBlockTest(b, 4096), 0) << c.magic << " free space past the block";
  }
}

TEST_F(PartitionScanUnits, XfsTreeNoticeComesOncePerScanAndItsBlocksAreKept) {
  part_.fsType = "Xfs";
  part_.blockSize = 4096;
  xfs::XfsGeometry g;
  g.inodeSize = 512;
  xfs::StoreXfsGeometry(part_, g);
  std::vector<uint8_t> buffer(3 * 4096);
  PutText(buffer, 0, "BMAP");
  PutText(buffer, 8192, "BMAP");
  XfsInode(buffer, 4096 + 512, 3);
  struct Prompts : PromptSink {
    void Prompt(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
  } prompts;
  analysis_.promptWindow = &prompts;
  Find(buffer, buffer.size(), part_.startOffset);
  Find(buffer, buffer.size(), part_.startOffset + buffer.size());
  ASSERT_EQ(prompts.texts.size(), 1u);
  EXPECT_EQ(prompts.texts[0].rfind("0x50414d42-XFS-TREE-", 0), 0u);
  EXPECT_EQ(disk_.scanState.xfsDirBlocks.size(), 4u);
  EXPECT_EQ(disk_.scanState.xfsInodeRuns.size(), 2u);
}

TEST_F(PartitionScanUnits, ResultPartitionsAndTheEarlierCopyRule) {
  Ext(4096);
  part_.name = "Partition0";
  ExtGeometry g = ExtGeometryOf(part_);
  g.journalInode = 7;
  StoreExtGeometry(part_, g);
  disk_.partitions.push_back(part_);
  disk_.devicePath = "/images/disk.img";
  PartInfo scanned = disk_.partitions[0];
  analysis_.partition = &scanned;
  AddScannedPartitions(analysis_, true);
  ASSERT_EQ(disk_.partitions.size(), 3u);
  const PartInfo& copy = disk_.partitions[1];
  EXPECT_EQ(copy.name, "Partition1");
  EXPECT_EQ(copy.origin, kOriginPartScan);
  EXPECT_EQ(copy.fsType, "Ext4");
  EXPECT_EQ(ExtGeometryOf(copy).journalInode, 7u);
  const PartInfo& types = disk_.partitions[2];
  EXPECT_EQ(types.name, "Partition2");
  EXPECT_EQ(types.fsType, "FILETYPE");
  EXPECT_EQ(types.label, "File Format");
  EXPECT_EQ(types.origin, kOriginFileType);
  EXPECT_EQ(types.deviceName, "/images/disk.img");
  EXPECT_EQ(types.blockSize, 512u);
  EXPECT_EQ(RawParamsOf(types).a, 0u);
  EXPECT_EQ(RawParamsOf(types).e, 0);
  EXPECT_EQ(types.startOffset, scanned.startOffset);

  // The copy goes; the FILETYPE partition has another file-system name and stays.
  EXPECT_TRUE(RemoveEarlierScanCopy(disk_, scanned));
  ASSERT_EQ(disk_.partitions.size(), 2u);
  EXPECT_EQ(disk_.partitions[1].fsType, "FILETYPE");
  EXPECT_FALSE(RemoveEarlierScanCopy(disk_, scanned));

  // The next scan's copy would be "Partition2" by the count, the FILETYPE partition's name:
  // it takes the next free number, and so does a FILETYPE partition after it.
  AddScannedPartitions(analysis_, true);
  ASSERT_EQ(disk_.partitions.size(), 4u);
  EXPECT_EQ(disk_.partitions[2].name, "Partition3");
  EXPECT_EQ(disk_.partitions[3].name, "Partition4");
  disk_.partitions.erase(disk_.partitions.begin() + 2);
  EXPECT_EQ(FileTypePartition(disk_, 0, 512).name, "Partition3");  // by the count again: free
}

// A progress sink that records the scan-map reports.
struct MapReports : ProgressSink {
  void ProgressRange(uint32_t) override {}
  void ProgressStep(uint32_t) override {}
  void ScanProgress(uint64_t value, uint8_t kind) override { reports.emplace_back(kind, value); }
  std::vector<std::pair<uint8_t, uint64_t>> reports;
};

class PartitionScanImage : public ::testing::Test {
 protected:
  void Open(uint64_t size, uint64_t start, uint64_t partSize) {
    path_ = dir_ / "disk.img";
    ASSERT_TRUE(RunOk("truncate -s " + std::to_string(size) + " " + ShellQuote(path_)));
    disk_.devicePath = disk_.displayName = path_;
    disk_.kind = ImageFile;
    disk_.sectorSize = 512;
    disk_.sizeBytes = size;
    part_.name = "Partition0";
    part_.fsType = "Ext4";
    part_.blockSize = 4096;
    part_.sectorSize = 512;
    ExtGeometry g = ExtGeometryOf(part_);
    g.inodeSize = 256;
    g.inodeCount = 1000;
    StoreExtGeometry(part_, g);
    part_.startOffset = static_cast<int64_t>(start);
    part_.sizeBytes = static_cast<int64_t>(partSize);
    disk_.partitions.push_back(part_);
    analysis_.disk = &disk_;
    analysis_.partition = &part_;
    analysis_.outputWindow = &lines_;
    analysis_.progressWindow = &map_;
  }
  test::TempDir dir_;
  std::string path_;
  DiskInfo disk_;
  PartInfo part_;
  FsAnalysis analysis_;
  CollectingSink lines_;
  MapReports map_;
};

TEST_F(PartitionScanImage, ScanMapReportsForASmallAndA250PiecePartition) {
  constexpr uint64_t kPiece = 2 << 20;
  Open(600 * kPiece, 4096, kPiece - 4096);
  ASSERT_TRUE(ScanPartition(analysis_, {}).ok());
  using R = std::pair<uint8_t, uint64_t>;
  EXPECT_EQ(map_.reports, (std::vector<R>{{1, 0}, {0, 4096}}));
  ASSERT_FALSE(lines_.lines.empty());
  EXPECT_EQ(lines_.lines.back().title, "Scan Partition");

  map_.reports.clear();
  part_.startOffset = static_cast<int64_t>(kPiece);
  part_.sizeBytes = static_cast<int64_t>(250 * kPiece);
  ASSERT_TRUE(ScanPartition(analysis_, {}).ok());
  // Before pieces 0, 100 and 200; no report after an empty remainder.
  EXPECT_EQ(map_.reports, (std::vector<R>{{1, 2}, {0, kPiece}, {0, kPiece}, {0, kPiece + 100 * kPiece}}));
}

TEST_F(PartitionScanImage, OnePassFindsMetadataAndFileHeadersAlike) {
  Open(8 << 20, 0, (6 << 20) + 4096);
  std::vector<uint8_t> inode(512), png(512);
  ExtInode(inode, 0);
  const uint8_t header[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::copy(std::begin(header), std::end(header), png.begin());
  // A header just past a cache window, another in the remainder; inode sectors on both sides
  // of a piece boundary.
  std::string bytes(8 << 20, '\0');
  auto put = [&](uint64_t at, const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), bytes.begin() + at); };
  put((256 << 10) + 512, png);
  put((6 << 20) + 1024, png);
  put((2 << 20) - 512, inode);
  put(2 << 20, inode);
  test::WriteFile(path_, bytes);
  std::string digest = test::FileDigest(path_);
  ScanOptions options;
  options.flags = kScanFileTypes;
  options.selection = AllFileTypes();
  ASSERT_TRUE(ScanPartition(analysis_, options).ok());
  const ScanState& sets = disk_.scanState;
  ASSERT_EQ(sets.fileHits.size(), 2u);
  EXPECT_EQ(sets.fileHits.begin()->offset, (256u << 10) + 512);
  EXPECT_EQ(std::next(sets.fileHits.begin())->offset, (6u << 20) + 1024);
  ASSERT_EQ(sets.extInodeRuns.size(), 1u);
  EXPECT_EQ(sets.extInodeRuns.begin()->offset, (2u << 20) - 512);
  EXPECT_EQ(sets.extInodeRuns.begin()->count, 2u);
  EXPECT_EQ(test::FileDigest(path_), digest);
}

TEST_F(PartitionScanImage, ACancelledScanStillAddsItsPartitionsAndSavesItsFile) {
  Open(8 << 20, 0, 8 << 20);
  ScanOptions options;
  options.flags = kScanWriteInfo | kScanFileTypes;
  options.path = dir_ / "scan.dvscn";
  options.selection = AllFileTypes();
  CancelToken stop;
  stop.Cancel();
  analysis_.cancel = &stop;
  EXPECT_EQ(ScanPartition(analysis_, options).code(), StatusCode::kCancelled);
  analysis_.cancel = nullptr;
  ASSERT_EQ(disk_.partitions.size(), 3u);
  EXPECT_EQ(disk_.partitions[1].origin, kOriginPartScan);
  EXPECT_EQ(disk_.partitions[2].fsType, "FILETYPE");
  ASSERT_TRUE(std::filesystem::exists(options.path));

  DiskInfo restored = disk_;
  restored.partitions.resize(1);
  FsAnalysis reader;
  reader.disk = &restored;
  ASSERT_TRUE(ReadScanInformation(options.path, reader).ok());
  EXPECT_EQ(restored.partitions.size(), 3u);

  // A device that cannot be opened: one error line naming it, nothing added.
  disk_.devicePath = dir_ / "gone.img";
  disk_.partitions.resize(1);
  lines_.lines.clear();
  EXPECT_EQ(ScanPartition(analysis_, {}).code(), StatusCode::kCannotOpen);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].level, kError);
  EXPECT_EQ(disk_.partitions.size(), 1u);
}

}  // namespace
}  // namespace delver
