// The file-contents reader on hand-built images: every block of the image holds its own
// number, so any mix-up of logical and physical blocks shows in the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "analysis/content.h"
#include "analysis/result_view.h"
#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "ext_test_util.h"
#include "formats/ext_format.h"
#include "test_support.h"

namespace delver {
namespace {

constexpr uint32_t kBs = 1024;
constexpr uint64_t kBlocks = 4096;        // 4 MiB file system
constexpr uint64_t kPartStart = 8 * kBs;  // the partition starts 8 KiB into the image

uint8_t PatternByte(uint64_t physical, uint32_t i) { return static_cast<uint8_t>(physical * 7 + i * 13 + 1); }

class ContentImage : public ::testing::Test {
 public:
  void SetUp() override {
    image_.assign(kPartStart + kBlocks * kBs, 0);
    for (uint64_t b = 1; b < kBlocks; ++b)
      for (uint32_t i = 0; i < kBs; ++i) image_[kPartStart + b * kBs + i] = PatternByte(b, i);
  }

  void Put32(uint64_t block, uint32_t index, uint32_t value) {
    std::memcpy(&image_[kPartStart + block * kBs + index * 4], &value, 4);
  }
  void Put16At(uint64_t block, uint32_t off, uint16_t value) {
    std::memcpy(&image_[kPartStart + block * kBs + off], &value, 2);
  }
  void ZeroBlock(uint64_t block) { std::memset(&image_[kPartStart + block * kBs], 0, kBs); }

  // An extent node block: header then records {logical, length or child, physical}.
  struct Rec {
    uint32_t logical;
    uint64_t physical;
    uint16_t length;
  };
  void ExtentNode(uint64_t block, uint16_t depth, const std::vector<Rec>& recs, uint16_t magic = 0xF30A) {
    ZeroBlock(block);
    Put16At(block, 0, magic);
    Put16At(block, 2, static_cast<uint16_t>(recs.size()));
    Put16At(block, 4, static_cast<uint16_t>((kBs - 12) / 12));
    Put16At(block, 6, depth);
    for (size_t k = 0; k < recs.size(); ++k) {
      uint32_t off = 12 + static_cast<uint32_t>(k) * 12;
      uint8_t* p = &image_[kPartStart + block * kBs + off];
      uint32_t logical = recs[k].logical;
      std::memcpy(p, &logical, 4);
      if (depth == 0) {
        uint16_t len = recs[k].length, hi = static_cast<uint16_t>(recs[k].physical >> 32);
        uint32_t lo = static_cast<uint32_t>(recs[k].physical);
        std::memcpy(p + 4, &len, 2);
        std::memcpy(p + 6, &hi, 2);
        std::memcpy(p + 8, &lo, 4);
      } else {
        uint32_t lo = static_cast<uint32_t>(recs[k].physical);
        uint16_t hi = static_cast<uint16_t>(recs[k].physical >> 32);
        std::memcpy(p + 4, &lo, 4);
        std::memcpy(p + 8, &hi, 2);
      }
    }
  }

  // Writes the image and prepares the analysis around it.
  void Open() {
    test::WriteFile(dir_ / "img", std::string(image_.begin(), image_.end()));
    disk_.kind = ImageFile;
    disk_.devicePath = dir_ / "img";
    disk_.displayName = "img";
    part_.fsType = "Ext4";
    part_.blockSize = kBs;
    part_.startOffset = kPartStart;
    part_.sizeBytes = kBlocks * kBs;
    analysis_.disk = &disk_;
    analysis_.partition = &part_;
    analysis_.outputWindow = &lines_;
    handle_.disk = &disk_;
    ASSERT_EQ(OpenDisk(&handle_, GENERIC_READ, 1), 1);
  }
  void TearDown() override { CloseDisk(&handle_); }

  std::string Read(const ExtInode& e, ContentReport& report, uint64_t limit = UINT64_MAX) {
    std::string out;
    ReadExtInodeData(analysis_, handle_, e, [&](const uint8_t* d, size_t n) {
      out.append(reinterpret_cast<const char*>(d), n);
      return true;
    }, report, limit);
    EXPECT_EQ(report.bytesDelivered, out.size());
    return out;
  }

  // Writes the inode into a slot of the (otherwise unused) bytes before the partition and
  // returns the tree entry for it, as the inode scan makes it: what ReadExtFile and the viewer
  // buffer take, reading the slot again.
  ExtEntry Place(const ExtInode& in) {
    std::string slot(256, '\0');
    auto put = [&](size_t off, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) slot[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, in.mode, 2);
    put(4, in.fileSize & 0xFFFFFFFF, 4);
    put(108, in.fileSize >> 32, 4);
    put(12, in.changeTime, 4);
    put(16, in.modifyTime, 4);
    put(20, in.deletionTime, 4);
    put(26, in.linkCount, 2);
    put(28, in.allocatedBytes / 512, 4);
    put(32, in.inodeFlags, 4);
    for (size_t k = 0; k < 15; ++k) put(40 + 4 * k, in.blockPointers[k], 4);
    uint64_t position = 256 * ++placed_;
    EXPECT_LT(position + 256, kPartStart);
    test::PatchFile(dir_ / "img", position, slot);
    ExtGeometry geometry = ExtGeometryOf(part_);
    geometry.inodeSize = 256;
    StoreExtGeometry(part_, geometry);
    ExtInode parsed;
    EXPECT_TRUE(ParseExtInode(analysis_, reinterpret_cast<const uint8_t*>(slot.data()), slot.size(), parsed));
    return MakeExtEntry(parsed, position);
  }

  // The expected bytes of a file from its logical-to-physical map (absent blocks are zeros).
  static std::string Expected(const std::map<uint64_t, uint64_t>& map, uint64_t size) {
    std::string out(size, '\0');
    for (auto [logical, physical] : map)
      for (uint32_t i = 0; i < kBs && logical * kBs + i < size; ++i)
        out[logical * kBs + i] = static_cast<char>(PatternByte(physical, i));
    return out;
  }

  test::TempDir dir_;
  std::vector<uint8_t> image_;
  DiskInfo disk_;
  PartInfo part_;
  FsAnalysis analysis_;
  CollectingSink lines_;
  DiskHandle handle_;
  uint64_t placed_ = 0;
};

ExtInode LiveFile(uint64_t size) {
  ExtInode e;
  e.entryKind = kKindFile;
  e.mode = 0x81A4;
  e.linkCount = 1;
  e.fileSize = size;
  return e;
}

TEST_F(ContentImage, BlockMapWithAllThreeIndirectLevelsAndHoles) {
  // Logical layout with 1 KiB blocks: 0-11 direct, 12-267 single, 268-65803 double,
  // 65804 on triple indirect. The file ends 300 bytes into logical block 65805.
  ExtInode e = LiveFile(65805ull * kBs + 300);
  std::map<uint64_t, uint64_t> map;
  for (uint32_t i = 0; i < 12; ++i)
    if (i != 5) {  // logical 5 is a hole
      e.blockPointers[i] = 100 + i;
      map[i] = 100 + i;
    }
  e.blockPointers[12] = 200;  // single: logical 12, 13 and 267
  ZeroBlock(200);
  Put32(200, 0, 300);
  Put32(200, 1, 301);
  Put32(200, 255, 302);
  map[12] = 300, map[13] = 301, map[267] = 302;
  e.blockPointers[13] = 210;  // double: logical 268 (first) and 268 + 256 * 3 + 4
  ZeroBlock(210);
  ZeroBlock(211);
  ZeroBlock(212);
  Put32(210, 0, 211);
  Put32(211, 0, 310);
  Put32(210, 3, 212);
  Put32(212, 4, 311);
  map[268] = 310, map[268 + 256 * 3 + 4] = 311;
  e.blockPointers[14] = 220;  // triple: logical 65804 and 65805
  for (uint64_t b : {220, 221, 222}) ZeroBlock(b);
  Put32(220, 0, 221);
  Put32(221, 0, 222);
  Put32(222, 0, 320);
  Put32(222, 1, 321);
  map[65804] = 320, map[65805] = 321;
  Open();

  ContentReport report;
  std::string bytes = Read(e, report);
  ASSERT_EQ(bytes.size(), e.fileSize);
  EXPECT_TRUE(bytes == Expected(map, e.fileSize));
  EXPECT_TRUE(report.Complete());
  EXPECT_GT(report.holeBytes, 0u);

  // The viewer's limit cuts the stream; the cut lands inside the double indirect range.
  ContentReport cut;
  std::string head = Read(e, cut, 300 * kBs + 7);
  EXPECT_EQ(head, Expected(map, e.fileSize).substr(0, 300 * kBs + 7));
}

TEST_F(ContentImage, ExtentTreeOfDepthTwoWithUnwrittenExtentsAndHoles) {
  // Inode root: one index record -> node 500 (depth 1, two children) -> leaves 501 and 502.
  ExtInode e = LiveFile(40 * kBs + 10);
  e.usesExtents = 1;
  e.extentLayout = kLayoutExtentIndex;
  e.extents.push_back({0, 500, 1});
  ExtentNode(500, 1, {{0, 501, 0}, {20, 502, 0}});
  // Leaf 501 holds ten one-block extents (more than the four an inode can hold),
  // listed out of order; logical 10-19 stay a hole.
  std::vector<Rec> leaves;
  std::map<uint64_t, uint64_t> map;
  for (uint32_t i = 0; i < 10; ++i) {
    uint32_t logical = 9 - i;
    leaves.push_back({logical, 1000 + logical * 3ull, 1});
    map[logical] = 1000 + logical * 3ull;
  }
  ExtentNode(501, 0, leaves);
  // Leaf 502: an unwritten extent of 5 blocks at 20, then 16 data blocks at 25.
  ExtentNode(502, 0, {{20, 1500, static_cast<uint16_t>(32768 + 5)}, {25, 1600, 16}});
  for (uint32_t i = 0; i < 16; ++i) map[25 + i] = 1600 + i;
  Open();

  ContentReport report;
  std::string bytes = Read(e, report);
  EXPECT_TRUE(bytes == Expected(map, e.fileSize));
  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.unwrittenBytes, 5u * kBs);
  EXPECT_EQ(report.holeBytes, 10u * kBs);
}

TEST_F(ContentImage, DamagedMapsGiveZerosAndNotesNeverAHang) {
  struct Case {
    const char* what;
    std::function<void(ContentImage&, ExtInode&)> build;
    bool damaged;
  };
  std::vector<Case> cases = {
      {"extent node with a bad magic",
       [](ContentImage& t, ExtInode& e) {
         e.usesExtents = 1;
         e.extentLayout = kLayoutExtentIndex;
         e.extents.push_back({0, 600, 1});
         t.ExtentNode(600, 0, {{0, 10, 4}}, 0x1234);
       },
       true},
      {"extent node that points at itself",
       [](ContentImage& t, ExtInode& e) {
         e.usesExtents = 1;
         e.extentLayout = kLayoutExtentIndex;
         e.extents.push_back({0, 601, 1});
         t.ExtentNode(601, 1, {{0, 601, 0}});
       },
       true},
      {"extent node claiming 65535 entries",
       [](ContentImage& t, ExtInode& e) {
         e.usesExtents = 1;
         e.extentLayout = kLayoutExtentIndex;
         e.extents.push_back({0, 602, 1});
         t.ExtentNode(602, 0, {{0, 10, 4}});
         t.Put16At(602, 2, 0xFFFF);
       },
       false},
      {"extents beyond the file system",
       [](ContentImage&, ExtInode& e) {
         e.usesExtents = 1;
         e.extentLayout = kLayoutExtentLeaves;
         e.extents.push_back({0, kBlocks - 2, 4});
         e.extents.push_back({4, uint64_t(1) << 40, 2});
       },
       true},
      {"indirect blocks that point at themselves",
       [](ContentImage& t, ExtInode& e) {
         e.blockPointers[13] = 700;
         for (uint32_t i = 0; i < 256; ++i) t.Put32(700, i, 700);
       },
       false},
      {"indirect pointer outside the file system",
       [](ContentImage&, ExtInode& e) { e.blockPointers[12] = 0xFFFFFFF0; },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ExtInode e = LiveFile(300 * kBs);
    c.build(*this, e);
    Open();
    ContentReport report;
    std::string bytes = Read(e, report);
    EXPECT_EQ(bytes.size(), e.fileSize);
    if (c.damaged) {
      EXPECT_FALSE(report.Complete());
      EXPECT_FALSE(report.problems.empty());
    }
    CloseDisk(&handle_);
  }
}

TEST_F(ContentImage, DeletedFilesReadWhatIsLeftOrSayThePointersAreGone) {
  Open();
  ExtInode gone = LiveFile(5000);
  gone.entryKind = kKindDeletedFile;
  gone.linkCount = 0;
  gone.deletionTime = 1700000000;
  ContentReport report;
  EXPECT_EQ(Read(gone, report), "");
  EXPECT_TRUE(report.pointersLost);
  EXPECT_FALSE(report.Complete());

  ExtInode kept = gone;  // ext2 keeps the pointers of a deleted file
  kept.blockPointers[0] = 40;
  kept.blockPointers[1] = 41;
  ContentReport keptReport;
  std::string bytes = Read(kept, keptReport);
  EXPECT_EQ(bytes, Expected({{0, 40}, {1, 41}}, 5000));
  EXPECT_FALSE(keptReport.pointersLost);
  EXPECT_EQ(keptReport.holeBytes, 5000u - 2 * kBs);  // the third block has no pointer left

  // A live file without any block is sparse: all zeros is its content.
  ExtInode sparse = LiveFile(3000);
  ContentReport sparseReport;
  EXPECT_EQ(Read(sparse, sparseReport), std::string(3000, '\0'));
  EXPECT_TRUE(sparseReport.Complete());

  // PrepareContentBuffer hands out nothing for the lost file and says why.
  uint64_t size = 99;
  std::vector<uint8_t> buffer;
  gone.allocatedBytes = 5 * kBs;  // (a slot whose allocation cannot hold its size is no entry)
  EXPECT_EQ(PrepareContentBuffer(size, analysis_, Place(gone), buffer).code(), StatusCode::kDamaged);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(buffer.empty());
  ASSERT_FALSE(lines_.lines.empty());
  EXPECT_EQ(lines_.lines.back().level, kWarning);
}

TEST_F(ContentImage, FastSymlinksAndInlineDataComeFromTheInode) {
  Open();
  ExtInode link = LiveFile(0);
  link.mode = 0xA1FF;
  std::string target = "../some/where/else.txt";
  link.fileSize = target.size();
  std::memcpy(link.blockPointers.data(), target.data(), target.size());
  EXPECT_TRUE(IsFastSymlink(link));
  ContentReport r1;
  EXPECT_EQ(Read(link, r1), target);
  EXPECT_EQ(ReadExtSymlinkTarget(analysis_, handle_, Place(link)), target);

  ExtInode slow = LiveFile(kBs + 5);  // a slow link: the target sits in a data block
  slow.mode = 0xA1FF;
  slow.fileSize = 70;
  slow.allocatedBytes = kBs;
  slow.blockPointers[0] = 77;
  EXPECT_FALSE(IsFastSymlink(slow));
  ContentReport r2;
  EXPECT_EQ(Read(slow, r2), Expected({{0, 77}}, 70));

  ExtInode inl = LiveFile(80);
  inl.inodeFlags = 0x10000000;
  inl.inlineData = std::string(80, 'x');
  ContentReport r3;
  EXPECT_EQ(Read(inl, r3), std::string(80, 'x'));
  EXPECT_TRUE(r3.Complete());
}

TEST_F(ContentImage, BufferIsCutAt500MiBAndEmptyFilesGiveEmptyBuffers) {
  Open();
  struct Case {
    uint64_t fileSize;
    uint64_t bufferSize;
  };
  for (Case c : {Case{0, 0}, Case{5000, 5000}, Case{kContentBufferCap + 1, kContentBufferCap},
                 Case{uint64_t(1) << 32, kContentBufferCap}}) {
    SCOPED_TRACE(c.fileSize);
    ExtInode e = LiveFile(c.fileSize);  // sparse: no block pointers
    e.blockPointers[0] = 9;
    uint64_t size = 1;
    std::vector<uint8_t> buffer;
    EXPECT_TRUE(PrepareContentBuffer(size, analysis_, Place(e), buffer).ok());
    EXPECT_EQ(size, c.bufferSize);
    EXPECT_EQ(buffer.size(), c.bufferSize);
    if (size > 0) {
      EXPECT_EQ(buffer[0], PatternByte(9, 0));
    }
  }

  DiskInfo missing;
  missing.kind = ImageFile;
  missing.devicePath = dir_ / "no-such-image";
  missing.displayName = "gone.img";
  analysis_.disk = &missing;
  uint64_t size = 1;
  std::vector<uint8_t> buffer;
  EXPECT_EQ(PrepareContentBuffer(size, analysis_, MakeExtEntry(LiveFile(10), 256), buffer).code(), StatusCode::kCannotOpen);
  EXPECT_EQ(size, 0u);
  ASSERT_FALSE(lines_.lines.empty());
  EXPECT_EQ(lines_.lines.back().level, kError);
  EXPECT_NE(lines_.lines.back().text.find("gone.img"), std::string::npos);
}

}  // namespace
}  // namespace delver
