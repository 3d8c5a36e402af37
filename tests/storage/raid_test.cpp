/*
 * Tests virtual RAID sets from the layout grid up to reading a whole file system back. A grid of
 * cells says which member holds which block or parity in each row; the build turns it, with the
 * member list, block size and start offset, into rows that reads then follow. Small patterned
 * members check single offsets, while striped Ext4 images check every level, also with members
 * missing or failing. Parity can stand in for one lost data block in a row, and reads stop where a
 * missing member cannot be rebuilt. Records of failed reads are kept by path outside the device,
 * so the last test resets them between its stages.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "raid_stripe.h"
#include "storage/raid_grid.h"
#include "storage/reader.h"
#include "storage/virtual_raid.h"
#include "test_support.h"
#include "detection/attach.h"

namespace delver {
namespace {

using test::TempDir;

// "0 1 2 P|4 5 P 3" -> rows of cells.
RaidGrid GridOf(const std::string& text) {
  RaidGrid grid;
  std::stringstream rows(text);
  std::string row;
  // Empty text gives no line at all, so the result is a grid without rows, which the zero-column
  // and no-rows cases rely on.
  while (std::getline(rows, row, '|')) {
    std::stringstream cells(row);
    std::vector<std::string> r;
    for (std::string cell; cells >> cell;) r.push_back(cell);
    grid.push_back(r);
  }
  return grid;
}

TEST(RaidGridTest, EveryLevelAndLayout) {
  struct Case {
    uint32_t columns;
    int level, layout;
    uint32_t delay;
    std::string rows;
  };
  // In layout 0 of level 2, parity moves one column left per row and data continues just after it:
  // row 1 has P in column 2, so block 3 goes to column 3 and blocks 4 and 5 wrap to columns 0 and
  // 1. At level 4 the delay is the number of rows parity stays in place, so 3 members with a delay
  // of 2 give 6 rows.
  const Case cases[] = {
      // The editor's examples.
      {4, 2, 0, 16, "0 1 2 P|4 5 P 3|8 P 6 7|P 9 10 11"},
      {4, 2, 3, 16, "P 0 1 2|3 P 4 5|6 7 P 8|9 10 11 P"},
      {4, 3, 0, 16, "0 1 P Q|3 P Q 2|P Q 4 5|Q 6 7 P"},
      {4, 3, 2, 16, "P Q 0 1|3 P Q 2|4 5 P Q|Q 6 7 P"},
      // The other layouts, worked out from their rules.
      {4, 2, 1, 16, "0 1 2 P|3 4 P 5|6 P 7 8|P 9 10 11"},
      {4, 2, 2, 16, "P 0 1 2|5 P 3 4|7 8 P 6|9 10 11 P"},
      {4, 3, 1, 16, "0 1 P Q|2 P Q 3|P Q 4 5|Q 6 7 P"},
      {4, 3, 3, 16, "P Q 0 1|2 P Q 3|4 5 P Q|Q 6 7 P"},
      {3, 0, 2, 16, "0 1 2|3 4 5|6 7 8"},
      {4, 1, 3, 16, "0 1 2 P|3 4 5 P|6 7 8 P|9 10 11 P"},
      {3, 4, 0, 2, "0 1 P|2 3 P|5 P 4|7 P 6|P 8 9|P 10 11"},
      {3, 4, 3, 1, "P 0 1|2 P 3|4 5 P"},
      // Too few members, or a delay of 0: rows stay unfilled.
      {3, 4, 0, 0, "D D D|D D D|D D D"},
      {2, 2, 0, 16, "D D|D D"},
      {1, 0, 0, 16, "D"},
      {2, 0, 0, 16, "0 1|2 3"},
      {0, 2, 0, 16, ""},
  };
  for (const auto& c : cases) {
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(c.columns, c.level, c.layout, c.delay, grid));
    EXPECT_EQ(grid, GridOf(c.rows)) << c.columns << " members, level " << c.level << " layout " << c.layout
                                    << " delay " << c.delay;
  }
  RaidGrid grid;
  std::string error;
  // Level indexes end at 4 and layout indexes at 3, so these two calls are each one past the end.
  EXPECT_FALSE(GenerateRaidGrid(4, 5, 0, 16, grid, &error));
  EXPECT_FALSE(GenerateRaidGrid(4, 2, 4, 16, grid, &error));
  EXPECT_FALSE(GenerateRaidGrid(8, 4, 0, 4000000000u, grid, &error)) << "a typed delay cannot exhaust memory";
  EXPECT_NE(error.find("rows"), std::string::npos) << error;
  EXPECT_TRUE(grid.empty());
  // The sizes checked fit 512 shifted left by the index: 512 << 7 is 65536 and 512 << 16 is
  // 33554432. An index out of range gives 0, and a size that is not in the list gives -1.
  EXPECT_EQ(RaidBlockSizeOfIndex(16), 33554432u);
  EXPECT_EQ(RaidBlockSizeOfIndex(17), 0u);
  EXPECT_EQ(RaidBlockIndexOfSize(65536), 7);
  EXPECT_EQ(RaidBlockIndexOfSize(65537), -1);
}

// Four 16 KiB members whose bytes tell member and offset apart.
struct SmallSet {
  TempDir dir;
  std::vector<std::string> bytes;
  std::vector<RaidMemberSpec> members;
  explicit SmallSet(int n = 4, size_t size = 16384) {
    for (int t = 0; t < n; ++t) {
      std::string b(size, '\0');
      // The first two terms repeat every 256 bytes within a member, so the sector number is added
      // to tell sectors apart: in member 0, offset 0 holds 0 and offset 512 holds 1.
      for (size_t o = 0; o < size; ++o) b[o] = static_cast<char>(o * 31 + t * 101 + (o >> 9));
      test::WriteFile(dir / ("m" + std::to_string(t)), b);
      bytes.push_back(b);
      members.push_back({dir / ("m" + std::to_string(t)), size, false});
    }
  }
};

std::string Read(DiskInfo& d, uint64_t offset, uint32_t length) { return test::ReadThrough(d, offset, length); }

TEST(VirtualRaidTest, RowsKeysModesAndStripeMapping) {
  SmallSet set;
  const RaidGrid grid = GridOf("0 1 2 P|4 5 P 3|8 P 6 7|P 9 10 11");
  DeviceList list;
  DiskInfo& raid = NewVirtualRaid(list);
  EXPECT_EQ(raid.displayName, "Virtual Raid 0");
  EXPECT_EQ(raid.devicePath, "Virtual Raid");
  // Block index 0 means 512 bytes, and the first 1024 bytes of every member are skipped. Stripe k
  // of a member therefore starts at 1024 + k * 512.
  ASSERT_EQ(BuildRaidRows(raid, set.members, grid, 0, 1024), 1);
  EXPECT_EQ(raid.raidBlockSize, 512u);
  EXPECT_EQ(raid.raidRowBytes, 3u * 512);
  // The grid repeats after its 4 rows, which hold 12 data blocks or 6144 bytes.
  EXPECT_EQ(raid.raidPeriodBytes, 12u * 512);
  EXPECT_EQ(raid.sizeBytes, 3u * (16384 - 1024)) << "three data members over what follows the start";
  // Data keys in logical order, then P: row 1 is "4 5 P 3".
  const auto& row1 = raid.raidRows.at(1).members;
  ASSERT_EQ(row1.size(), 4u);
  // Block 3 is the lowest in this row and sits in column 3, so key 0 is member 3; block 4 follows
  // as key 1 on member 0.
  EXPECT_EQ(row1.at(0).path, set.members[3].path);
  EXPECT_EQ(row1.at(1).path, set.members[0].path);
  EXPECT_EQ(row1.at(3).role, kRaidParityP);

  EXPECT_EQ(Read(raid, 0, 3 * 512), set.bytes[0].substr(1024, 512) + set.bytes[1].substr(1024, 512) +
                                        set.bytes[2].substr(1024, 512));
  EXPECT_EQ(Read(raid, 3 * 512, 512), set.bytes[3].substr(1024 + 512, 512));
  // Across the end of the last row: block 11 (member 3, stripe 3), then block 12 (member 0, stripe 4).
  EXPECT_EQ(Read(raid, 11 * 512 + 100, 600), set.bytes[3].substr(1024 + 3 * 512 + 100, 412) +
                                                 set.bytes[0].substr(1024 + 4 * 512, 188));
  // The end of the virtual device.
  EXPECT_EQ(Read(raid, raid.sizeBytes - 10, 512).size(), 10u);
  EXPECT_EQ(Read(raid, raid.sizeBytes, 512).size(), 0u);

  // Member 1 missing: the rows where it holds data are rebuilt from the others.
  set.members[1].missing = true;
  // BuildRaidRows is called directly here, so the device is reset first. The tests that go through
  // BuildVirtualRaid build again on the same device without this call.
  ResetDevice(raid);
  ASSERT_EQ(BuildRaidRows(raid, set.members, grid, 0, 1024), 1);
  std::vector<int> modes;
  for (const auto& [k, row] : raid.raidRows) modes.push_back(row.mode);
  // Mode 0 needs no rebuilding and mode 1 has one data block to rebuild. Member 1 holds blocks 1,
  // 5 and 9 in rows 0, 1 and 3, but only P in row 2, so that row still has all its data.
  EXPECT_EQ(modes, (std::vector<int>{1, 1, 0, 1}));
  // P is the XOR of the data blocks in its row, so block 1 is the XOR of block 0, block 2 and P,
  // all taken from the same stripe.
  std::string rebuilt = set.bytes[0].substr(1024, 512);
  for (int t : {2, 3})
    for (size_t i = 0; i < 512; ++i) rebuilt[i] ^= set.bytes[t][1024 + i];
  EXPECT_EQ(Read(raid, 512, 512), rebuilt);
  EXPECT_EQ(Read(raid, 0, 3 * 512).substr(512, 512), rebuilt);

  // Member 1 is still marked missing from the step above, which makes three.
  set.members[2].missing = set.members[3].missing = true;
  ResetDevice(raid);
  EXPECT_EQ(BuildRaidRows(raid, set.members, grid, 0, 0), 0) << "three members missing";
  EXPECT_TRUE(raid.raidRows.empty());
  DiskHandle h;
  h.disk = &raid;
  EXPECT_EQ(OpenDisk(&h, GENERIC_READ, 1), 0);
}

TEST(VirtualRaidTest, LayoutsThatCannotBeReadAreRefusedAndNothingDividesByZero) {
  SmallSet set(3);
  DeviceList list;
  DiskInfo& raid = NewVirtualRaid(list);
  uint8_t buf[512];
  DiskHandle h;
  h.disk = &raid;
  EXPECT_EQ(OpenDisk(&h, GENERIC_READ, 1), 0) << "no rows";
  // The open above failed, yet the handle may still be passed to a read, which returns 0 bytes.
  // The loop below reuses it in the same state.
  EXPECT_EQ(ReadDisk(&h, buf, 512, 0), 0u);
  struct Case {
    const char* why;
    std::string grid;
    int blockIndex;
  };
  // The set has three members, so the last grid refers to a fourth column that has none. Each
  // layout must be refused with no rows left behind.
  const Case cases[] = {
      {"no rows", "", 0},
      {"no data in row 0", "P Q P", 0},
      {"no block size", "0 1 P", 17},
      {"a grid column without a member", "0 1 2 P", 0},
  };
  for (const auto& c : cases) {
    ResetDevice(raid);
    EXPECT_EQ(BuildRaidRows(raid, set.members, GridOf(c.grid), c.blockIndex, 0), 0) << c.why;
    EXPECT_TRUE(raid.raidRows.empty()) << c.why;
    EXPECT_EQ(ReadDisk(&h, buf, 512, 0), 0u) << c.why;
  }
  EXPECT_EQ(BuildRaidRows(raid, set.members, GridOf("0 1 P"), 16, 0), 1);
  EXPECT_EQ(raid.raidBlockSize, 33554432u);
  // A 16384-byte member holds no whole block of 32 MiB, so the build succeeds with a capacity of
  // zero and reads must cope with that.
  EXPECT_EQ(raid.sizeBytes, 0u) << "members smaller than one block hold no stripe";
  EXPECT_EQ(Read(raid, 0, 512).size(), 0u);

  // A grid whose rows name the same block twice keeps the first cell.
  ResetDevice(raid);
  ASSERT_EQ(BuildRaidRows(raid, set.members, GridOf("0 0 P|D D D"), 0, 0), 1);
  // Row 0 keeps one cell for block 0 and the P. The three D cells of row 1 also count as one
  // block, so a row carries 512 bytes of data.
  EXPECT_EQ(raid.raidRows.at(0).members.size(), 2u);
  EXPECT_EQ(raid.raidRows.at(1).members.size(), 1u);
  EXPECT_EQ(raid.raidRowBytes, 512u);
  (void)Read(raid, 0, 4096);  // reads what it can, and ends
}

TEST(VirtualRaidTest, BuildReportsAMemberThatCannotBeOpenedByItsPath) {
  SmallSet set;
  set.members[2].path = set.dir / "gone.img";
  DeviceList list;
  DiskInfo& raid = NewVirtualRaid(list);
  CollectingSink sink;
  Status gone = BuildVirtualRaid(&raid, set.members, GridOf("0 1 2 P"), 0, 0, &sink);
  EXPECT_EQ(gone.code(), StatusCode::kNotFound);
  EXPECT_EQ(gone.message(), sink.lines.back().text);
  // The first line is the heading with the device name, the second the path of the member followed
  // by the system's reason.
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].text, ResourceString(10074) + ":Virtual Raid 0");
  EXPECT_EQ(sink.lines[1].text, set.dir / "gone.img: No such file or directory");
  EXPECT_EQ(sink.lines[1].level, kError);

  sink.lines.clear();
  // Only member 2 is left, and its path still does not exist. The result is an invalid layout, not
  // a missing file, so the layout is judged before members are opened.
  set.members[0].missing = set.members[1].missing = set.members[3].missing = true;
  EXPECT_EQ(BuildVirtualRaid(&raid, set.members, GridOf("0 1 2 P"), 0, 0, &sink).code(), StatusCode::kInvalidArgument);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, ResourceString(10080));
  EXPECT_EQ(BuildVirtualRaid(nullptr, set.members, GridOf("0 1 2 P"), 0, 0, &sink).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(sink.lines.back().text, ResourceString(10081));
}

// Real file systems striped every way the editor lays them out, read back whole.
struct ImageCase {
  // Level, layout and delay choose the grid under test, while the formula stripes the image
  // without using that grid, so a wrong grid cannot hide by being used on both sides.
  const char* name;
  int level, layout;
  uint32_t delay;
  int columns;
  int blockIndex;
  size_t start;
  test::StripeFormula formula;
  bool byGrid;  // RAID 6: this layout is its own; stripe it from the editor's example grid
};

std::string ReadWhole(DiskInfo& d) {
  ScopedDisk open(&d);
  EXPECT_TRUE(open.ok());
  std::string out;
  // The size is 16 blocks of 64 KiB plus one sector, so each read starts 512 bytes further into a
  // block than the one before.
  std::string chunk((1 << 20) + 512, '\0');  // a size that crosses blocks and rows
  for (uint64_t at = 0; at < d.sizeBytes;) {
    uint32_t got = ReadDisk(open.handle(), chunk.data(), static_cast<uint32_t>(chunk.size()), at);
    // A read that gives nothing ends the loop, which would otherwise never advance. The result is
    // then shorter than the device and the caller's comparison fails.
    if (got == 0) break;
    out.append(chunk, 0, got);
    at += got;
  }
  return out;
}

TEST(VirtualRaidTest, EveryLayoutReadsBackTheImageWithAndWithoutEachMember) {
  TempDir dir;
  const std::string image = test::ReadFile(test::MakeExt4WithFiles(dir.path(), 6));
  using F = test::StripeFormula;
  const ImageCase cases[] = {
      {"RAID 0", 0, 0, 16, 4, 7, 0, {F::kNone}, false},
      {"RAID 4", 1, 0, 16, 4, 7, 0, {F::kLastMember}, false},
      {"RAID 5 left-symmetric", 2, 0, 16, 4, 7, 0, {F::kRotating, true, true}, false},
      {"RAID 5 left-asymmetric", 2, 1, 16, 4, 3, 1 << 20, {F::kRotating, true, false}, false},
      {"RAID 5 right-symmetric", 2, 2, 16, 3, 5, 0, {F::kRotating, false, true}, false},
      {"RAID 5 right-asymmetric", 2, 3, 16, 4, 0, 4096, {F::kRotating, false, false}, false},
      {"RAID 5 with a parity delay", 4, 0, 3, 4, 3, 0, {F::kRotating, true, true, 3}, false},
      {"RAID 6", 3, 0, 16, 4, 7, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(c.columns, c.level, c.layout, c.delay, grid));
    const size_t bs = RaidBlockSizeOfIndex(c.blockIndex);
    std::vector<std::string> stripes = c.byGrid ? test::StripeByGrid(image, grid, bs, c.start)
                                                : test::StripeByFormula(image, c.columns, c.formula, bs, c.start);
    std::vector<RaidMemberSpec> members;
    std::vector<std::string> digests;
    for (int t = 0; t < c.columns; ++t) {
      std::string path = dir / ("member" + std::to_string(t));
      test::WriteFile(path, stripes[t]);
      members.push_back({path, stripes[t].size(), false});
      // Digests are taken before the set is built and compared at the end of the case, to prove
      // that building, detecting and rebuilding write nothing to the members.
      digests.push_back(test::FileDigest(path));
    }
    DeviceList list;
    DiskInfo& raid = NewVirtualRaid(list);
    CollectingSink sink;
    ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, c.blockIndex, c.start, &sink).ok());
    // No separate detection call is made: a successful build also fills the partition list, and
    // this needs correct reads through the new rows.
    ASSERT_EQ(raid.partitions.size(), 1u);
    EXPECT_EQ(raid.partitions[0].fsType, "Ext4");
    EXPECT_EQ(raid.partitions[0].label, "striped");
    EXPECT_EQ(raid.sizeBytes, image.size());
    EXPECT_TRUE(ReadWhole(raid) == image) << "all members present";

    if (c.level != 0) {
      for (int t = 0; t < c.columns; ++t) {
        // The flag is cleared again at the end of each pass, so exactly one member is absent at a
        // time, including the ones that hold parity.
        members[t].missing = true;
        ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, c.blockIndex, c.start, &sink).ok());
        EXPECT_TRUE(ReadWhole(raid) == image) << "member " << t << " missing";
        members[t].missing = false;
      }
    } else {
      // Block 0 is on member 0 and block 1 on the missing member, so a read of three blocks
      // returns only the first.
      members[1].missing = true;
      ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, c.blockIndex, c.start, &sink).ok());
      EXPECT_EQ(Read(raid, 0, 3 * bs).size(), bs) << "striping cannot rebuild: the read stops at the gap";
      members[1].missing = false;
    }
    if (c.level == 3) {
      // Members 0 and 1 missing: only P is used for rebuilding, so rows of mode 2 and 3 stop reads.
      members[0].missing = members[1].missing = true;
      ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, c.blockIndex, c.start, &sink).ok());
      std::vector<int> modes;
      for (const auto& [k, row] : raid.raidRows) modes.push_back(row.mode);
      // Row 0 lacks two data blocks (mode 2), and row 1 lacks block 3 and the P needed to rebuild
      // it (mode 3). Row 2 lacks only P and Q (mode 0), and row 3 lacks block 6 and Q, which P can
      // make good (mode 1).
      EXPECT_EQ(modes, (std::vector<int>{2, 3, 0, 1}));  // 0 1 P Q / 3 P Q 2 / P Q 4 5 / Q 6 7 P
      EXPECT_EQ(Read(raid, 0, 4096).size(), 0u);
      members[0].missing = members[1].missing = false;
    }
    for (int t = 0; t < c.columns; ++t) EXPECT_EQ(test::FileDigest(members[t].path), digests[t]);
  }
}

}  // namespace
TEST(VirtualRaidTest, AMemberThatFailsAReadIsRebuiltFromParity) {
  TempDir dir;
  const std::string image = test::ReadFile(test::MakeExt4WithFiles(dir.path(), 6));
  RaidGrid grid;
  ASSERT_TRUE(GenerateRaidGrid(4, 2, 0, 1, grid));  // RAID 5 left-symmetric
  const size_t bs = RaidBlockSizeOfIndex(7);
  std::vector<std::string> stripes =
      test::StripeByFormula(image, 4, {test::StripeFormula::kRotating, true, true}, bs, 0);
  std::vector<RaidMemberSpec> members;
  for (int t = 0; t < 4; ++t) {
    std::string path = dir / ("member" + std::to_string(t));
    test::WriteFile(path, stripes[t]);
    members.push_back({path, stripes[t].size(), false});
  }
  DeviceList list;
  DiskInfo& raid = NewVirtualRaid(list);
  CollectingSink sink;
  ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, 7, 0, &sink).ok());
  ResetReadFailures();
  // Member 1 fails in two places, member 2 somewhere else: every row still has the rest and P.
  RangeSet one, two;
  // The grid repeats every 4 rows, so stripes 5 and 20 fall in grid rows 1 and 0, where member 1
  // holds data. Stripe 10 falls in row 2, where member 2 holds data. Every fault thus hits a block
  // that must be rebuilt, in a row where nothing else fails.
  one.Claim(5 * bs + 100, 10);
  one.Claim(20 * bs, 4096);
  two.Claim(10 * bs + 512, 512);
  InjectReadFaults(members[1].path, one);
  InjectReadFaults(members[2].path, two);
  EXPECT_TRUE(ReadWhole(raid) == image) << "rebuilt from parity";
  // The two claimed ranges are far apart and cannot merge into one, but a failing range may be
  // recorded in more than one piece.
  EXPECT_GE(ReadFailuresOf(members[1].path).ranges, 2u);
  EXPECT_EQ(ReadFailuresOf(members[2].path).ranges, 1u);
  EXPECT_EQ(ReadFailuresOf(raid.devicePath).ranges, 0u) << "nothing of the set itself was lost";
  // Known bad member ranges are not read again: with the faults gone they still rebuild.
  ClearReadFaults();
  EXPECT_TRUE(ReadWhole(raid) == image);

  // Two members failing in the same row cannot be rebuilt: those bytes read as zeros and
  // are the set's own unreadable range.
  ResetReadFailures();
  RangeSet same;
  // Stripe 30 falls in grid row 2, \"8 P 6 7\": member 3 holds data there and member 1 the P that
  // would rebuild it. Only one sector of the image is lost although two members fail.
  same.Claim(30 * bs, 512);
  InjectReadFaults(members[1].path, same);
  InjectReadFaults(members[3].path, same);
  std::string read = ReadWhole(raid);
  ClearReadFaults();
  // The lengths must match before the loop indexes both strings. It also shows that the read went
  // on past the lost sector.
  ASSERT_EQ(read.size(), image.size());
  size_t differ = 0;
  // Lost bytes come back as zeros, and the image may hold zeros there too, so the count can be
  // below 512.
  for (size_t i = 0; i < read.size(); ++i) differ += read[i] != image[i] ? 1 : 0;
  EXPECT_LE(differ, 512u) << "only the sector nothing can give is lost";
  EXPECT_EQ(ReadFailuresOf(raid.devicePath).ranges, 1u);
  EXPECT_EQ(ReadFailuresOf(raid.devicePath).bytes, 512u);
  // The records are shared within the process, so they are cleared for whatever test runs next.
  ResetReadFailures();
}

}  // namespace delver
