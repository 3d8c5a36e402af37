// Scan information files: the exact text of the records, a round trip of every set and of
// the partitions the scans added, reading twice, and damaged or hostile files.
#include <gtest/gtest.h>

#include <random>

#include "common/text.h"
#include "formats/ext_format.h"
#include "persist/scan_info.h"
#include "test_support.h"

namespace delver {
namespace {

// The file's text: the header unscrambled with the header byte, the rest with its key.
std::string PlainText(const std::string& file) {
  std::string header;
  for (size_t i = 0; i + 1 < file.size(); i += 2) {
    header.push_back(static_cast<char>(file[i] ^ kScanInfoHeaderByte));
    if (header.size() >= 3 && header.compare(header.size() - 3, 3, "DNE") == 0) break;
  }
  size_t semi = header.find(';', 4);
  int key = std::stoi(header.substr(4, semi - 4));
  std::string rest = file.substr(header.size() * 2);
  for (char& c : rest) c = static_cast<char>(c ^ key);
  return header + Utf16LeToUtf8(Bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
}

class ScanInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    from_.sectorSize = to_.sectorSize = 512;
    from_.sizeBytes = to_.sizeBytes = 1ull << 41;
    write_.disk = &from_;
    write_.outputWindow = &lines_;
    read_.disk = &to_;
    read_.outputWindow = &lines_;
    path_ = dir_ / "scan.dvscn";
  }
  test::TempDir dir_;
  std::string path_;
  DiskInfo from_, to_;
  FsAnalysis write_, read_;
  CollectingSink lines_;
};

TEST_F(ScanInfo, RecordsAreWrittenInTheirOrderWithTheirEntries) {
  ASSERT_TRUE(WriteScanInformation(write_, path_).ok());
  std::string text = PlainText(test::ReadFile(path_));
  ASSERT_EQ(text.rfind("ENY;", 0), 0u);
  EXPECT_EQ(text.substr(text.find("DNE") + 3), "EOD;DNEEIR;DNEROD;DNEXOD;DNEXIR;DNETYP;DNETAP;DNE");

  from_.scanState.extDirBlocks.insert({1048576, 1});
  from_.scanState.fileHits.insert({4096, 22, 0});
  // An existing file stays unless replaced.
  ASSERT_EQ(WriteScanInformation(write_, path_).code(), StatusCode::kAlreadyExists);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].level, kError);
  lines_.lines.clear();
  ASSERT_TRUE(WriteScanInformation(write_, path_, true).ok());
  text = PlainText(test::ReadFile(path_));
  EXPECT_EQ(text.substr(text.find("DNE") + 3),
            "EOD;DNEEIR;1048576;1;DNEROD;DNEXOD;DNEXIR;DNETYP;4096;22;0;DNETAP;DNE");
  // The reader of an empty device's file leaves the device as it was.
  ASSERT_TRUE(ReadScanInformation(path_, read_).ok());
  EXPECT_EQ(to_.scanState.extDirBlocks.size(), 1u);
  EXPECT_TRUE(to_.partitions.empty());
  EXPECT_TRUE(lines_.lines.empty());
}

TEST_F(ScanInfo, EverySetAndTheScannedPartitionsComeBackOnceHoweverOftenTheyAreRead) {
  for (uint32_t i = 0; i < 40000; ++i) from_.scanState.extInodeRuns.insert({uint64_t(i) * 8192 + 1024, i % 7 + 1});
  from_.scanState.extDirBlocks.insert({4096, 2});
  from_.scanState.reiserLeafBlocks.insert({uint64_t(1) << 40, 1});
  from_.scanState.xfsInodeRuns.insert({512, 64});
  from_.scanState.xfsDirBlocks.insert({8192, 1});
  from_.scanState.fileHits.insert({7 * 512, 5, 123456789012ull});
  PartInfo table, scanned, quick, typed;
  table.name = "Partition0";  // origin 0: never written
  scanned.deviceName = "DNE;odd/path%";
  scanned.name = "Partition1";
  scanned.label = "a;b%3Bc 名前";
  scanned.fsType = "Ext4";
  scanned.origin = kOriginPartScan;
  ExtGeometry geometry;
  geometry.inodeSize = 256;
  geometry.groupBytes = 134217728;
  geometry.groupTableOffset = -1;
  StoreExtGeometry(scanned, geometry);
  scanned.blockSize = 4096;
  scanned.startOffset = 1048576;
  scanned.sizeBytes = 1ll << 40;
  quick = scanned;
  quick.origin = kOriginQuickScan;
  quick.label = "";
  typed = scanned;
  typed.origin = kOriginFileType;
  typed.fsType = "FILETYPE";
  from_.partitions = {table, scanned, quick, typed};
  ASSERT_TRUE(WriteScanInformation(write_, path_).ok());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(ReadScanInformation(path_, read_).ok());
    EXPECT_EQ(to_.scanState.extInodeRuns.size(), 40000u);
    EXPECT_TRUE(std::equal(to_.scanState.extInodeRuns.begin(), to_.scanState.extInodeRuns.end(),
                           from_.scanState.extInodeRuns.begin(), [](const BlockRun& a, const BlockRun& b) {
                             return a.offset == b.offset && a.count == b.count;
                           }));
    EXPECT_EQ(to_.scanState.reiserLeafBlocks.begin()->offset, uint64_t(1) << 40);
    EXPECT_EQ(to_.scanState.xfsInodeRuns.begin()->count, 64u);
    EXPECT_EQ(to_.scanState.xfsDirBlocks.size(), 1u);
    EXPECT_EQ(to_.scanState.fileHits.begin()->size, 123456789012ull);
    ASSERT_EQ(to_.partitions.size(), 3u);
    EXPECT_EQ(to_.partitions[0], scanned);
    EXPECT_EQ(to_.partitions[1], quick);
    EXPECT_EQ(to_.partitions[2], typed);
  }
  EXPECT_TRUE(lines_.lines.empty());
}

// What a crafted file can claim: a run of 2^32-1 sectors, a run past the device, a sector
// size of 2^32-1, a region past the device and more partitions than the device has sectors.
// Runs and regions are cut to the device, the rest refused, and all of it said in one line.
TEST_F(ScanInfo, LoadedFieldsAreCheckedAgainstTheDevice) {
  to_.sizeBytes = 1 << 20;  // 2,048 sectors
  from_.scanState.xfsInodeRuns.insert({4096, UINT32_MAX});
  from_.scanState.extDirBlocks.insert({2 << 20, 1});
  PartInfo good;
  good.name = "Partition1";
  good.fsType = "Ext4";
  good.origin = kOriginPartScan;
  good.sectorSize = 512;
  good.sizeBytes = 4 << 20;
  PartInfo huge = good, outside = good;
  huge.name = "huge";
  huge.sectorSize = UINT32_MAX;
  outside.name = "outside";
  outside.startOffset = 1 << 20;
  from_.partitions = {good, huge, outside};
  for (int i = 0; i < 3000; ++i) {
    PartInfo p = good;
    p.name = "many" + std::to_string(i);
    p.sizeBytes = 512;
    from_.partitions.push_back(p);
  }
  ASSERT_TRUE(WriteScanInformation(write_, path_).ok());
  ASSERT_TRUE(ReadScanInformation(path_, read_).ok());
  EXPECT_EQ(to_.scanState.xfsInodeRuns.begin()->count, 2040u);
  EXPECT_TRUE(to_.scanState.extDirBlocks.empty());
  ASSERT_EQ(to_.partitions.size(), 2048u);
  EXPECT_EQ(to_.partitions[0].sizeBytes, 1 << 20);
  for (const PartInfo& p : to_.partitions) EXPECT_EQ(p.sectorSize, 512u);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].level, kError);
  EXPECT_NE(lines_.lines[0].text.find("956 entries refused"), std::string::npos) << lines_.lines[0].text;
}

TEST_F(ScanInfo, DamagedFilesStopWithALineAndKeepWhatWasReadBefore) {
  for (uint32_t i = 0; i < 1000; ++i) from_.scanState.extInodeRuns.insert({uint64_t(i) * 4096, 1});
  from_.scanState.fileHits.insert({512, 1, 0});
  ASSERT_TRUE(WriteScanInformation(write_, path_).ok());
  std::string whole = test::ReadFile(path_);

  // Not a scan information file: nothing read, nothing said.
  test::WriteFile(path_, "just some text that is not scrambled");
  EXPECT_EQ(ReadScanInformation(path_, read_).code(), StatusCode::kDamaged);
  EXPECT_TRUE(lines_.lines.empty());
  // Cut inside the first record: what was read stays, and one error line names the file.
  test::WriteFile(path_, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(ReadScanInformation(path_, read_).code(), StatusCode::kDamaged);
  EXPECT_GT(to_.scanState.extInodeRuns.size(), 100u);
  EXPECT_LT(to_.scanState.extInodeRuns.size(), 1000u);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].level, kError);
  EXPECT_NE(lines_.lines[0].text.find(path_), std::string::npos);
  // A missing file.
  EXPECT_EQ(ReadScanInformation(dir_ / "absent.dvscn", read_).code(), StatusCode::kNotFound);
  EXPECT_EQ(lines_.lines.size(), 2u);

  // Random damage after the header: every outcome ends, without a fault (the sanitizers
  // watch) and without a field longer than the limit being held.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::string bad = whole;
    for (int k = 0; k < 8; ++k) bad[40 + rng() % (bad.size() - 40)] = static_cast<char>(rng());
    if (round % 5 == 0) bad.resize(40 + rng() % (bad.size() - 40));
    test::WriteFile(path_, bad);
    DiskInfo fresh;
    FsAnalysis into;
    into.disk = &fresh;
    ReadScanInformation(path_, into);
  }
  // A field that never ends (no ";" for megabytes) is damage, not an allocation without bound.
  {
    DiskInfo fresh;
    FsAnalysis into;
    into.disk = &fresh;
    std::string text = PlainText(whole);
    std::string head = text.substr(0, text.find("DNE") + 3);
    int key = std::stoi(head.substr(4));
    std::string file;
    for (char c : head) file += std::string{static_cast<char>(c ^ kScanInfoHeaderByte), static_cast<char>(kScanInfoHeaderByte)};
    std::string body = "TAP;" + std::string(3 << 20, 'x');
    for (char c : body) file += std::string{static_cast<char>(c ^ key), static_cast<char>(key)};
    test::WriteFile(path_, file);
    EXPECT_EQ(ReadScanInformation(path_, into).code(), StatusCode::kDamaged);
    EXPECT_TRUE(fresh.partitions.empty());
  }
}

}  // namespace
}  // namespace delver
