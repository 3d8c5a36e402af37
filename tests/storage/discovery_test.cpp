#include <gtest/gtest.h>

#include <filesystem>

#include "storage/discovery.h"
#include "test_support.h"
#include "detection/attach.h"

namespace delver {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

TEST(DescriptorStringTest, HexPairsPlainTextAndSwapping) {
  struct Case {
    const char* text;
    bool swap;
    const char* expected;
  };
  const Case cases[] = {
      {"2020202057442d57", false, "WD-W"},     // four spaces trimmed away
      {"2020202057442D57", true, "DWW-"},      // pairs swapped, then trimmed
      {"  WD-WCC4", false, "WD-WCC4"},         // not hexadecimal: the text itself
      {"ST1000\x01", false, ""},               // a non-printable character empties it
      {"4142", false, "AB"},
      {"4142", true, "BA"},
      {"414243", true, "BA"},                  // an odd last byte swaps with the terminator
      {"41 42", false, "41 42"},               // " 4" is byte 0x04, not printable: plain text kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeDescriptorString(c.text, c.swap), c.expected) << c.text << " swap=" << c.swap;
}

TEST(DescriptorStringTest, AtaSerialTakesHighByteFirst) {
  uint8_t identify[512] = {};
  const char serial[] = "WD-WCC4E1234567     ";  // 20 characters as the drive means them
  for (int i = 0; i < 10; ++i) {
    // Each IDENTIFY word holds two characters, the first in its high byte.
    identify[(10 + i) * 2] = static_cast<uint8_t>(serial[i * 2 + 1]);
    identify[(10 + i) * 2 + 1] = static_cast<uint8_t>(serial[i * 2]);
  }
  EXPECT_EQ(AtaSerialFromIdentify(identify), "WD-WCC4E1234567");
}

// A fake sysfs and /dev: "device nodes" are image files, so detection runs for real.
TEST(DiscoveryTest, FindsWholeDisksInOrderAndNamesMountedPartitions) {
  TempDir dir;
  std::string sys = dir / "sys/block", dev = dir / "dev", cls = dir / "sys/class/block";
  fs::create_directories(dev);
  fs::create_directories(cls);
  for (const char* name : {"sda", "sdb", "sdd", "loop0", "ram0", "zram0", "nvme0n1", "dm-0", "sr0"}) {
    fs::create_directories(fs::path(sys) / name / "device");
  }
  // sda: an MBR disk with one FAT16 partition at sector 2048.
  ASSERT_TRUE(test::RunOk("truncate -s 40M " + ShellQuote(dev + "/sda") + " && printf 'start=2048, size=40000, type=6\\n' | sfdisk -q " +
                          ShellQuote(dev + "/sda") + " && mkfs.vfat -F 16 -n DATA --offset 2048 " + ShellQuote(dev + "/sda") +
                          " 20000 >/dev/null"));
  test::WriteFile(dev + "/sdb", std::string(4096, '\0'));
  test::WriteFile(dev + "/nvme0n1", std::string(4096, '\0'));
  // sdd has no node: it is skipped without a message, like an absent drive.
  test::WriteFile(fs::path(sys) / "sda/device/vendor", "ATA     \n");
  test::WriteFile(fs::path(sys) / "sda/device/model", "Disk One        \n");
  test::WriteFile(fs::path(sys) / "sda/device/rev", "1.0\n");
  test::WriteFile(fs::path(sys) / "nvme0n1/device/serial", "  S4EWNX0N123  \n");
  fs::create_directories(fs::path(sys) / "sda/sda1");
  test::WriteFile(fs::path(sys) / "sda/sda1/start", "2048\n");
  fs::create_directory_symlink(fs::path(sys) / "sda/sda1", fs::path(cls) / "sda1");
  test::WriteFile(dir / "mountinfo",
                  "36 25 8:1 / /media/my\\040disk rw,relatime shared:1 - vfat " + std::string("/dev/sda1") +
                      " rw\n22 1 0:21 / /proc rw - proc proc rw\n");
  std::string before = test::FileDigest(dev + "/sda");

  DiscoveryRoots roots{sys, dev, dir / "mountinfo", cls};
  DeviceList list;
  CollectingSink sink;
  ASSERT_EQ(EnumerateDrives(list, &sink, roots), 1);
  std::vector<std::string> paths;
  for (auto& d : list) paths.push_back(d.devicePath);
  EXPECT_EQ(paths, (std::vector<std::string>{dev + "/nvme0n1", dev + "/sda", dev + "/sdb"}));

  const DiskInfo& sda = *std::next(list.begin());
  EXPECT_EQ(sda.kind, Drive);
  EXPECT_EQ(sda.vendorId, "ATA");
  EXPECT_EQ(sda.productId, "Disk One");
  EXPECT_EQ(sda.displayName, "ATADisk One1.01") << "vendor, product, serial, revision, drive index";
  EXPECT_EQ(sda.sizeBytes, 40u << 20);
  ASSERT_EQ(sda.partitions.size(), 1u);
  EXPECT_EQ(sda.partitions[0].name, "/media/my disk");
  EXPECT_EQ(sda.partitions[0].fsType, "FAT16");
  EXPECT_EQ(list.front().serialNumber, "S4EWNX0N123");
  EXPECT_EQ(list.front().displayName, "S4EWNX0N1230");
  EXPECT_EQ(test::FileDigest(dev + "/sda"), before);
}

TEST(DiscoveryTest, MissingRootsGiveAnEmptyList) {
  TempDir dir;
  DeviceList list;
  EXPECT_EQ(EnumerateDrives(list, nullptr, {dir / "none", dir / "none", dir / "none", dir / "none"}), 1);
  EXPECT_TRUE(list.empty());
}

TEST(DiscoveryTest, OpenImageFileExplainsFailures) {
  TempDir dir;
  DeviceList list;
  // The reason is what the front ends show after the path.
  Status absent = OpenImageFile(dir / "absent.img", list);
  EXPECT_EQ(absent.code(), StatusCode::kNotFound);
  EXPECT_EQ(absent.message(), "No such file or directory");
  Status folder = OpenImageFile(dir.path(), list);
  EXPECT_EQ(folder.code(), StatusCode::kInvalidArgument);
  EXPECT_NE(folder.message().find("directory"), std::string::npos) << folder.message();
  EXPECT_TRUE(list.empty());
  test::WriteFile(dir / "empty.img", "");
  ASSERT_TRUE(OpenImageFile(dir / "empty.img", list).ok());
  EXPECT_EQ(list.back().sizeBytes, 0u);
  EXPECT_EQ(list.back().serialNumber, "vmdk");
  EXPECT_EQ(list.back().kind, ImageFile);
  EXPECT_TRUE(list.back().partitions.empty());
}

}  // namespace
}  // namespace delver
