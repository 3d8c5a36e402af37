#include <gtest/gtest.h>

#include "raid_stripe.h"
#include "storage/discovery.h"
#include "storage/logic_volume.h"
#include "storage/reader.h"
#include "storage/virtual_raid.h"
#include "test_support.h"
#include "detection/attach.h"

namespace delver {
namespace {

using test::TempDir;

std::string Read(DiskInfo& d, uint64_t offset, uint32_t length) { return test::ReadThrough(d, offset, length); }

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
  return s;
}

TEST(LogicVolumeTest, ExtentMapping) {
  TempDir dir;
  const std::string a = Pattern(1000, 1), b = Pattern(1000, 2);
  test::WriteFile(dir / "a", a);
  test::WriteFile(dir / "b", b);
  DeviceList list;
  ASSERT_TRUE(OpenImageFile(dir / "a", list).ok());
  ASSERT_TRUE(OpenImageFile(dir / "b", list).ok());
  CollectingSink sink;
  DiskInfo* lv = nullptr;
  ASSERT_TRUE(CreateLogicVolume(list, {{dir / "a", "10", "100"}, {dir / "b", "0", "200"}, {dir / "a", "500", "300"}},
                                &sink, &lv)
                  .ok());
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->displayName, "Logic Volume2");
  EXPECT_EQ(lv->devicePath, "Logic Volume2");
  EXPECT_EQ(lv->serialNumber, "2");
  EXPECT_EQ(lv->sizeBytes, 600u);
  EXPECT_EQ(list.size(), 3u);
  // Offset 350 is byte 50 of the third extent (which begins at 300).
  EXPECT_EQ(Read(*lv, 350, 10), a.substr(550, 10));
  // 150 bytes at 50: 50 from the first extent and 100 from the second.
  EXPECT_EQ(Read(*lv, 50, 150), a.substr(60, 50) + b.substr(0, 100));
  EXPECT_EQ(Read(*lv, 0, 600), a.substr(10, 100) + b.substr(0, 200) + a.substr(500, 300));
  // Past the end of the last extent: the bytes up to its end; beyond it nothing.
  EXPECT_EQ(Read(*lv, 550, 512), a.substr(750, 50));
  EXPECT_EQ(Read(*lv, 600, 512), "");
  EXPECT_TRUE(sink.lines.empty());
}

TEST(LogicVolumeTest, RefusalsAndMembersThatCannotBeRead) {
  TempDir dir;
  test::WriteFile(dir / "a", Pattern(1000, 1));
  DeviceList list;
  ASSERT_TRUE(OpenImageFile(dir / "a", list).ok());
  constexpr StatusCode kInvalid = StatusCode::kInvalidArgument;
  struct Case {
    std::vector<LogicVolumeRow> rows;
    StatusCode code;
    std::string text;  // of the line the user sees
  };
  const Case cases[] = {
      {{}, kInvalid, "No paramer"},
      {{{dir / "absent", "0", "10"}}, StatusCode::kNotFound, dir / "absent: no such device in the device list"},
      {{{dir / "a", "0", "ten"}}, kInvalid, "must be decimal byte counts"},
      {{{dir / "a", "-1", "10"}}, kInvalid, "must be decimal byte counts"},
      {{{dir / "a", "18446744073709551615", "10"}}, kInvalid, "passes the largest byte offset"},
      // A piece holds what its member has, not a volume of exabytes.
      {{{dir / "a", "0", "18446744073709551615"}}, kInvalid, "passes the end of the device (1000 bytes)"},
      {{{dir / "a", "990", "11"}}, kInvalid, "passes the end of the device"},
  };
  for (const auto& c : cases) {
    CollectingSink sink;
    Status refused = CreateLogicVolume(list, c.rows, &sink);
    EXPECT_EQ(refused.code(), c.code) << c.text;
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].title, "Logic Volume");
    EXPECT_EQ(sink.lines[0].text, refused.message());
    EXPECT_NE(sink.lines[0].text.find(c.text), std::string::npos) << sink.lines[0].text;
  }
  EXPECT_EQ(list.size(), 1u);

  // The member vanished between listing and creating: reported by its path.
  DiskInfo gone = list.front();
  gone.devicePath = gone.displayName = dir / "vanished";
  list.push_back(gone);
  CollectingSink sink;
  EXPECT_EQ(CreateLogicVolume(list, {{dir / "a", "0", "10"}, {dir / "vanished", "0", "10"}}, &sink).code(),
            StatusCode::kNotFound);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].text, ResourceString(10074) + ":Logic Volume2");
  EXPECT_EQ(sink.lines[1].text, dir / "vanished: No such file or directory");

  // A logic volume inside a logic volume is not opened and reads nothing; an extent
  // longer than 4 GiB reads from its own member anywhere inside it.
  ASSERT_TRUE(test::RunOk("truncate -s 5G " + test::ShellQuote(dir / "big") + " && printf tail | dd of=" +
                          test::ShellQuote(dir / "big") + " bs=1 seek=5000000000 conv=notrunc status=none"));
  ASSERT_TRUE(OpenImageFile(dir / "big", list).ok());
  DiskInfo* inner = nullptr;
  ASSERT_TRUE(CreateLogicVolume(list, {{dir / "big", "0", "5368709120"}}, nullptr, &inner).ok());
  EXPECT_EQ(Read(*inner, 5000000000ull, 4), "tail");
  DiskInfo* outer = nullptr;
  ASSERT_TRUE(CreateLogicVolume(list, {{inner->displayName, "0", "5368709120"}}, nullptr, &outer).ok());
  EXPECT_EQ(Read(*outer, 5000000000ull, 4), "");
}

TEST(LogicVolumeTest, PiecesOfARealImageAndOfAVirtualRaidReadAsTheWhole) {
  TempDir dir;
  const std::string path = test::MakeExt4WithFiles(dir.path(), 6);
  const std::string image = test::ReadFile(path);
  const std::string digest = test::FileDigest(path);
  DeviceList list;
  ASSERT_TRUE(OpenImageFile(path, list).ok());
  // Three pieces of odd sizes, listed in order.
  DiskInfo* lv = nullptr;
  CollectingSink sink;
  ASSERT_TRUE(CreateLogicVolume(list, {{path, "0", "1000001"}, {path, "1000001", "2345678"},
                                       {path, "3345679", std::to_string(image.size() - 3345679)}},
                                &sink, &lv)
                  .ok());
  ASSERT_EQ(lv->partitions.size(), 1u);
  EXPECT_EQ(lv->partitions[0].fsType, "Ext4");
  EXPECT_TRUE(Read(*lv, 0, static_cast<uint32_t>(image.size())) == image);

  // A RAID 0 of two halves as the member of a volume.
  RaidGrid grid;
  ASSERT_TRUE(GenerateRaidGrid(2, 0, 0, 16, grid));
  auto halves = test::StripeByFormula(image, 2, {}, 65536, 0);
  std::vector<RaidMemberSpec> members;
  for (int t = 0; t < 2; ++t) {
    test::WriteFile(dir / ("h" + std::to_string(t)), halves[t]);
    members.push_back({dir / ("h" + std::to_string(t)), halves[t].size(), false});
  }
  DiskInfo& raid = NewVirtualRaid(list);
  ASSERT_TRUE(BuildVirtualRaid(&raid, members, grid, 7, 0, &sink).ok());
  DiskInfo* overRaid = nullptr;
  ASSERT_TRUE(CreateLogicVolume(list, {{raid.displayName, "4096", "100000"}}, &sink, &overRaid).ok());
  EXPECT_TRUE(Read(*overRaid, 0, 100000) == image.substr(4096, 100000));
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(test::FileDigest(path), digest);
}

}  // namespace
}  // namespace delver
