// The reader on a failing disk: bad sectors are isolated, zero-filled, logged once per
// device and never read again in the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/reader.h"
#include "storage/records.h"
#include "test_support.h"

namespace delver {
namespace {

using test::TempDir;

class BadSectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetReadFailures();
    ClearReadFaults();
  }
  void TearDown() override {
    ResetReadFailures();
    ClearReadFaults();
  }
  // An image of size bytes, each byte a function of its position (never all zero in a sector).
  DiskInfo MakeImage(const std::string& name, size_t size) {
    bytes_.assign(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<char>(1 + (i * 7 + i / 512) % 251);
    test::WriteFile(dir_ / name, bytes_);
    DiskInfo d;
    d.kind = ImageFile;
    d.devicePath = d.displayName = dir_ / name;
    d.sectorSize = 512;
    return d;
  }
  static RangeSet Faults(std::initializer_list<std::pair<uint64_t, uint64_t>> ranges) {
    RangeSet s;
    for (auto [start, length] : ranges) s.Claim(start, length);
    return s;
  }
  // Whether buf (read at offset) equals the image except for zeros exactly in bad.
  void ExpectReadAs(const std::vector<uint8_t>& buf, uint64_t offset, const RangeSet& bad) {
    for (size_t i = 0; i < buf.size(); ++i) {
      uint64_t at = offset + i;
      uint8_t want = bad.Contains(at) ? 0 : static_cast<uint8_t>(bytes_[at]);
      ASSERT_EQ(buf[i], want) << "byte " << at;
    }
  }
  TempDir dir_;
  std::string bytes_;
};

TEST_F(BadSectorTest, ABadSectorInsideALargeReadCostsOnlyItselfAndIsReportedOnce) {
  DiskInfo d = MakeImage("img", 1 << 20);
  std::string before = test::FileDigest(d.devicePath);
  // Every read overlapping these bytes fails, as the kernel fails a whole request.
  InjectReadFaults(d.devicePath, Faults({{8192 + 100, 600}, {700000, 1}}));
  ScopedDisk disk(&d);
  ASSERT_TRUE(disk.ok());
  std::vector<uint8_t> buf(1 << 20);
  RangeSet unreadable;
  ASSERT_EQ(ReadDiskChecked(disk.handle(), buf.data(), 1 << 20, 0, &unreadable), 1u << 20);
  RangeSet expected = Faults({{8192, 1024}, {699904, 512}});  // whole sectors
  ExpectReadAs(buf, 0, expected);
  ASSERT_EQ(unreadable.Ranges().size(), 2u);
  EXPECT_EQ(unreadable.Ranges()[0].start, 8192u);
  EXPECT_EQ(unreadable.Ranges()[0].length, 1024u);
  EXPECT_EQ(unreadable.Ranges()[1].start, 699904u);
  EXPECT_EQ(ReadFailuresOf(d.devicePath).ranges, 2u);
  EXPECT_EQ(ReadFailuresOf(d.devicePath).bytes, 1536u);

  std::vector<RangeSet::Range> report = TakeUnreportedReadFailures(d.devicePath);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].start, 8192u);
  EXPECT_EQ(report[0].length, 1024u);

  // Known bad ranges are not read again: with the fault gone they still come back as
  // zeros, reported by this read but not logged a second time.
  ClearReadFaults();
  std::vector<uint8_t> again(16384);
  unreadable.Clear();
  ASSERT_EQ(ReadDiskChecked(disk.handle(), again.data(), 16384, 4096, &unreadable), 16384u);
  ExpectReadAs(again, 4096, expected);
  EXPECT_TRUE(unreadable.Contains(8192));
  EXPECT_TRUE(TakeUnreportedReadFailures(d.devicePath).empty());
  EXPECT_TRUE(KnownUnreadable(d.devicePath, 9000, 1));
  EXPECT_FALSE(KnownUnreadable(d.devicePath, 9216, 512));

  // A read that does not meet a bad range is plain.
  unreadable.Clear();
  ASSERT_EQ(ReadDiskChecked(disk.handle(), again.data(), 4096, 65536, &unreadable), 4096u);
  EXPECT_TRUE(unreadable.Empty());
  EXPECT_EQ(test::FileDigest(d.devicePath), before);
}

TEST_F(BadSectorTest, EdgesOfTheImageAndOfTheRequest) {
  DiskInfo d = MakeImage("img", 3000);
  InjectReadFaults(d.devicePath, Faults({{0, 1}, {2600, 1}}));
  ScopedDisk disk(&d);
  ASSERT_TRUE(disk.ok());
  std::vector<uint8_t> buf(4096);
  RangeSet unreadable;
  // Across the end: the bytes up to the end, the last (short) sector zero-filled.
  ASSERT_EQ(ReadDiskChecked(disk.handle(), buf.data(), 4096, 0, &unreadable), 3000u);
  buf.resize(3000);
  ExpectReadAs(buf, 0, Faults({{0, 512}, {2560, 440}}));
  // Entirely past the end stays a failure.
  EXPECT_EQ(ReadDisk(disk.handle(), buf.data(), 512, 3000), 0u);
  // A single bad sector read alone.
  std::vector<uint8_t> one(512, 0xEE);
  EXPECT_EQ(ReadDisk(disk.handle(), one.data(), 512, 0), 512u);
  EXPECT_EQ(one, std::vector<uint8_t>(512, 0));
  // An unaligned read that starts inside a known bad sector.
  std::vector<uint8_t> mid(300);
  ASSERT_EQ(ReadDisk(disk.handle(), mid.data(), 300, 400), 300u);
  ExpectReadAs(mid, 400, Faults({{0, 512}}));
}

TEST_F(BadSectorTest, DeclaredRangesReadAsZerosAndAreReportedWhenMet) {
  DiskInfo d = MakeImage("img", 65536);
  DeclareUnreadable(d.devicePath, 4096, 4096);
  DeclareUnreadable(d.devicePath, 40960, 512);
  ScopedDisk disk(&d);
  ASSERT_TRUE(disk.ok());
  std::vector<uint8_t> buf(16384);
  RangeSet unreadable;
  ASSERT_EQ(ReadDiskChecked(disk.handle(), buf.data(), 16384, 0, &unreadable), 16384u);
  ExpectReadAs(buf, 0, Faults({{4096, 4096}}));
  std::vector<RangeSet::Range> report = TakeUnreportedReadFailures(d.devicePath);
  ASSERT_EQ(report.size(), 1u) << "a declared range nobody read is not reported";
  EXPECT_EQ(report[0].start, 4096u);
  EXPECT_EQ(ReadFailuresOf(d.devicePath).bytes, 4096u);
  // Another device keeps its own log.
  DiskInfo other = MakeImage("other", 65536);
  ScopedDisk second(&other);
  ASSERT_EQ(ReadDisk(second.handle(), buf.data(), 16384, 0), 16384u);
  ExpectReadAs(buf, 0, RangeSet());
  EXPECT_EQ(ReadFailuresOf(other.devicePath).ranges, 0u);
}

}  // namespace
}  // namespace delver
