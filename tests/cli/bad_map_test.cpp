// --bad-map: a ddrescue image's unread ranges count as unreadable in every command, and
// `image` leaves a map of its own beside the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace delver {
namespace {

using test::CommandResult;
using test::ShellQuote;
using test::TempDir;

CommandResult Delver(const std::string& args) { return test::Run(ShellQuote(test::DelverBin()) + " " + args); }

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// A map in ddrescue's layout: size bytes, unread [start, start + length).
std::string MapOf(uint64_t size, uint64_t start, uint64_t length) {
  return "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n" +
         Hex(size) + "     +               1\n#      pos        size  status\n0x0  " + Hex(start) + "  +\n" +
         Hex(start) + "  " + Hex(length) + "  -\n" + Hex(start + length) + "  " + Hex(size - start - length) +
         "  +\n";
}

class BadMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string src = dir_ / "src";
    ASSERT_TRUE(test::RunOk("mkdir -p " + ShellQuote(src) + "/data && cd " + ShellQuote(src) +
                            " && head -c 200000 /dev/urandom > data/big.bin && for i in $(seq 1 30); do echo n$i > "
                            "data/n$i.txt; done"));
    image_ = dir_ / "ext4.img";
    ASSERT_TRUE(test::RunOk("mke2fs -F -q -t ext4 -b 4096 -d " + ShellQuote(src) + " " + ShellQuote(image_) + " 32M"));
    before_ = test::FileDigest(image_);
    std::string blocks = test::Run("debugfs -R 'blocks /data/big.bin' " + ShellQuote(image_) + " 2>/dev/null").out;
    dataBlock_ = std::stoull(blocks);
    std::string imap = test::Run("debugfs -R 'imap /data/n7.txt' " + ShellQuote(image_) + " 2>/dev/null").out;
    size_t at = imap.find("located at block ");
    ASSERT_NE(at, std::string::npos) << imap;
    inodeBlock_ = std::stoull(imap.substr(at + 17));
  }
  void TearDown() override { EXPECT_EQ(test::FileDigest(image_), before_) << "the image was changed"; }

  std::string WriteMap(const std::string& name, uint64_t start, uint64_t length) {
    std::string path = dir_ / name;
    test::WriteFile(path, MapOf(32 << 20, start, length));
    return path;
  }

  TempDir dir_;
  std::string image_, before_;
  uint64_t dataBlock_ = 0, inodeBlock_ = 0;
};

TEST_F(BadMapTest, FilesHoldingUnreadRangesAreReportedIncomplete) {
  std::string map = WriteMap("data.map", (dataBlock_ + 2) * 4096, 4096);
  std::string original = test::ReadFile(dir_ / "src/data/big.bin");

  CommandResult cat = Delver("cat -p 0 --bad-map " + ShellQuote(map) + " " + ShellQuote(image_) + " /data/big.bin");
  EXPECT_EQ(cat.status, 1) << cat.err;
  EXPECT_NE(cat.err.find("4096 bytes could not be read"), std::string::npos) << cat.err;
  ASSERT_EQ(cat.out.size(), original.size());
  EXPECT_EQ(cat.out.substr(0, 8192), original.substr(0, 8192));
  EXPECT_EQ(cat.out.substr(8192, 4096), std::string(4096, '\0'));
  EXPECT_EQ(cat.out.substr(12288), original.substr(12288));

  // Without the map the zeros would pass for data: the same file reads whole.
  CommandResult plain = Delver("cat -p 0 " + ShellQuote(image_) + " /data/big.bin");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, original);

  CommandResult rec = Delver("recover -q -p 0 --bad-map " + ShellQuote(map) + " " + ShellQuote(image_) + " -o " +
                             ShellQuote(dir_ / "out"));
  EXPECT_EQ(rec.status, 1) << rec.out << rec.err;
  EXPECT_NE(rec.out.find("big.bin"), std::string::npos) << rec.out;
  EXPECT_NE(rec.err.find("Read error"), std::string::npos) << rec.err;
  for (int i = 1; i <= 30; ++i)
    EXPECT_EQ(test::ReadFile(dir_ / ("out/Root/data/n" + std::to_string(i) + ".txt")),
              "n" + std::to_string(i) + "\n");
}

TEST_F(BadMapTest, EntriesWhoseInodesAreUnreadAreListedAndMarked) {
  std::string map = WriteMap("inodes.map", inodeBlock_ * 4096, 4096);
  CommandResult ls = Delver("ls -r -p 0 --bad-map " + ShellQuote(map) + " " + ShellQuote(image_));
  CommandResult clean = Delver("ls -r -p 0 " + ShellQuote(image_));
  EXPECT_EQ(test::Lines(ls.out).size(), test::Lines(clean.out).size()) << "every name is still listed";
  EXPECT_NE(ls.out.find("Root/data/n7.txt (metadata unreadable)"), std::string::npos) << ls.out;
  EXPECT_NE(ls.err.find("Read error: " + image_ + ": bytes " + std::to_string(inodeBlock_ * 4096) + "-"),
            std::string::npos)
      << ls.err;
  EXPECT_NE(ls.err.find("metadata unreadable"), std::string::npos) << ls.err;
  CommandResult json = Delver("ls -r --json -p 0 --bad-map " + ShellQuote(map) + " " + ShellQuote(image_));
  EXPECT_NE(json.out.find("\"name\": \"n7.txt\""), std::string::npos);
  EXPECT_NE(json.out.find("\"note\": \"metadata unreadable\""), std::string::npos);

  CommandResult rec = Delver("recover -q -p 0 --bad-map " + ShellQuote(map) + " " + ShellQuote(image_) +
                             " -o " + ShellQuote(dir_ / "out") + " /data/n7.txt");
  EXPECT_EQ(rec.status, 1);
  EXPECT_NE(rec.out.find("metadata unreadable"), std::string::npos) << rec.out;
}

TEST_F(BadMapTest, ImageWritesAMapThatTheCopyIsReadWith) {
  std::string map = WriteMap("in.map", (dataBlock_ + 2) * 4096, 4096);
  std::string copy = dir_ / "copy.img";
  CommandResult img = Delver("image -q --bad-map " + ShellQuote(map) + " -o " + ShellQuote(copy) + " " +
                             ShellQuote(image_));
  EXPECT_EQ(img.status, 1) << img.err;
  std::string written = test::ReadFile(copy + ".map");
  char line[64];
  std::snprintf(line, sizeof line, "0x%08llX  0x00001000  -\n", static_cast<unsigned long long>((dataBlock_ + 2) * 4096));
  EXPECT_NE(written.find(line), std::string::npos) << written;
  // The copy read with its own map tells the same story as the original with the input map.
  CommandResult cat = Delver("cat -p 0 --bad-map " + ShellQuote(copy + ".map") + " " + ShellQuote(copy) +
                             " /data/big.bin");
  EXPECT_EQ(cat.status, 1);
  EXPECT_NE(cat.err.find("4096 bytes could not be read"), std::string::npos) << cat.err;
  // Without --bad-map, the map beside the copy is pointed out.
  CommandResult hinted = Delver("ls -p 0 " + ShellQuote(copy));
  EXPECT_NE(hinted.err.find("copy.img.map lies beside the image: give --bad-map"), std::string::npos) << hinted.err;
  // A clean copy gets a map with one finished block; an existing map is never replaced.
  CommandResult clean = Delver("image -q -o " + ShellQuote(dir_ / "clean.img") + " " + ShellQuote(image_));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(test::Lines(test::ReadFile(dir_ / "clean.img.map")).back(), "0x00000000  0x02000000  +");
  test::WriteFile(dir_ / "third.img.map", "keep");
  CommandResult refused = Delver("image -q -o " + ShellQuote(dir_ / "third.img") + " " + ShellQuote(image_));
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(test::ReadFile(dir_ / "third.img.map"), "keep");
}

TEST_F(BadMapTest, AMapThatCannotBeUsedIsRefused) {
  CommandResult missing = Delver("ls -p 0 --bad-map " + ShellQuote(dir_ / "none.map") + " " + ShellQuote(image_));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.map: cannot be opened"), std::string::npos) << missing.err;
  test::WriteFile(dir_ / "bad.map", "this is not a map\n");
  CommandResult bad = Delver("parts --bad-map " + ShellQuote(dir_ / "bad.map") + " " + ShellQuote(image_));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("not the status line"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace delver
