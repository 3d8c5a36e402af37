#include <gtest/gtest.h>

#include "test_support.h"

namespace delver {
namespace {

using test::DelverBin;

using test::ShellQuote;
using test::TempDir;

std::string Delver(const std::string& args) { return ShellQuote(DelverBin()) + " " + args; }

// An MBR disk with an Ext4 and a FAT16 partition, made by the real tools.
std::string MakeDisk(const TempDir& dir) {
  std::string img = dir / "disk.img";
  std::string fs1 = dir / "p1.img";
  std::string fs2 = dir / "p2.img";
  EXPECT_TRUE(test::RunOk("mke2fs -q -F -t ext4 -L rootfs " + ShellQuote(fs1) + " 8M && truncate -s 6M " + ShellQuote(fs2) +
                          " && mkfs.vfat -F 16 -s 1 -n DOSDATA " + ShellQuote(fs2) + " >/dev/null && truncate -s 20M " +
                          ShellQuote(img) + " && printf 'start=2048, size=16384, type=83\\nstart=20480, size=12288, type=6\\n' | sfdisk -q " +
                          ShellQuote(img) + " && dd if=" + ShellQuote(fs1) + " of=" + ShellQuote(img) +
                          " bs=512 seek=2048 conv=notrunc status=none && dd if=" + ShellQuote(fs2) + " of=" + ShellQuote(img) +
                          " bs=512 seek=20480 conv=notrunc status=none"));
  return img;
}

TEST(PartsCommandTest, JsonNamesEveryFileSystemAndLeavesTheImageAlone) {
  TempDir dir;
  std::string img = MakeDisk(dir);
  std::string before = test::FileDigest(img);
  auto r = test::Run(Delver("parts --json " + ShellQuote(img)));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& j = r.out;
  EXPECT_NE(j.find("\"device\": {\"displayName\": " ), std::string::npos) << j;
  EXPECT_NE(j.find("\"kind\": \"image\""), std::string::npos);
  EXPECT_NE(j.find("\"sizeBytes\": 20971520"), std::string::npos);
  EXPECT_NE(j.find("\"partitionScheme\": \"mbr\""), std::string::npos);
  EXPECT_NE(j.find("{\"name\": \"Partition0\", \"label\": \"rootfs\", \"fsType\": \"Ext4\", \"origin\": 0, "
                   "\"startOffset\": 1048576, \"sizeBytes\": 8388608"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("{\"name\": \"Partition1\", \"label\": \"DOSDATA    \", \"fsType\": \"FAT16\", \"origin\": 0, "
                   "\"startOffset\": 10485760"),
            std::string::npos)
      << j;
  EXPECT_EQ(test::Lines(j).size(), 1u) << "one JSON object";

  auto table = test::Run(Delver("parts " + ShellQuote(img)));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Partition0"), std::string::npos);
  EXPECT_NE(table.out.find("8.0 MB"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("FAT16"), std::string::npos);
  EXPECT_EQ(test::FileDigest(img), before);
}

TEST(PartsCommandTest, BadTargetsAndUsage) {
  TempDir dir;
  test::WriteFile(dir / "empty.img", "");
  test::WriteFile(dir / "short.img", "abc");
  struct Case {
    std::string args;
    int status;
    std::string err;  // part of the message on standard error
  };
  const Case cases[] = {
      {"parts " + ShellQuote(dir / "absent.img"), 1, dir / "absent.img: No such file or directory"},
      {"parts " + ShellQuote(dir.path()), 1, "is a directory"},
      {"parts", 2, "TARGET"},
      {"parts a b", 2, ""},
      {"frobnicate", 2, ""},
      {"", 2, ""},
  };
  for (const auto& c : cases) {
    auto r = test::Run(Delver(c.args));
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(test::Lines(r.err).size() >= 1, true) << c.args;
  }
  for (const char* name : {"empty.img", "short.img"}) {
    auto r = test::Run(Delver("parts --json " + ShellQuote(dir / name)));
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_NE(r.out.find("\"partitions\": []"), std::string::npos) << r.out;
  }
  auto help = test::Run(Delver("parts --help"));
  EXPECT_EQ(help.status, 0);
}

TEST(DevicesCommandTest, RunsWithoutDrivesOrRights) {
  auto r = test::Run(Delver("devices --json"));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace delver
