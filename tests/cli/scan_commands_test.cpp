// delver scan on real file systems whose metadata was damaged: the scan copy of the partition,
// analysed with the blocks the scan found, gets back files that the damaged partition no
// longer shows, byte for byte; the image is never changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "test_support.h"

namespace delver::test {
namespace {

namespace fs = std::filesystem;

// Every regular file under dir by its file name (names are unique in these trees), up to 16 MiB.
std::map<std::string, std::string> FilesByName(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    // (The resize inode comes back as a sparse file of gigabytes: not one of ours.)
    if (e.is_regular_file() && e.file_size() < (16u << 20)) out[e.path().filename().string()] = ReadFile(e.path().string());
  return out;
}

class ScanCommand : public ::testing::Test {
 protected:
  // The test tree: files in a folder that survives, a folder whose inode is wiped, a file at
  // the top.
  void MakeTree() {
    fs::create_directories(t_ / "tree/docs");
    fs::create_directories(t_ / "tree/gone/sub");
    for (int i = 1; i <= 3; ++i) {
      files_["f" + std::to_string(i) + ".bin"] = Pattern(7000 * i + 123, i);
      files_["g" + std::to_string(i) + ".bin"] = Pattern(3000 * i + 7, 10 + i);
      WriteFile(t_ / ("tree/docs/f" + std::to_string(i) + ".bin"), files_["f" + std::to_string(i) + ".bin"]);
      WriteFile(t_ / ("tree/gone/g" + std::to_string(i) + ".bin"), files_["g" + std::to_string(i) + ".bin"]);
    }
    files_["s.bin"] = Pattern(20000, 30);
    WriteFile(t_ / "tree/gone/sub/s.bin", files_["s.bin"]);
  }
  CommandResult Delver(const std::string& args) { return test::Run(DelverBin() + " " + args); }
  // Scans Partition0, saves, and recovers both top folders of the scan copy.
  std::map<std::string, std::string> ScanAndRecover(const std::string& img, const std::string& name) {
    std::string info = t_ / (name + ".dvscn"), out = t_ / (name + "-out");
    CommandResult scan = Delver("scan " + ShellQuote(img) + " -p 0 -q --save " + ShellQuote(info));
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("Added Partition1: the scan copy"), std::string::npos) << scan.out;
    CommandResult rec = Delver("recover " + ShellQuote(img) + " --scan-info " + ShellQuote(info) +
                               " -p Partition1 -q -o " + ShellQuote(out) + " Root 'Extra Found Files'");
    EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
    return FilesByName(out);
  }
  TempDir t_;
  std::map<std::string, std::string> files_;
};

TEST_F(ScanCommand, ExtWithoutRootFolderAndPrimaryDescriptorsGivesBackTheWipedFoldersFiles) {
  MakeTree();
  struct {
    const char* options;
    int blockSize;
    bool zeroDescriptors;  // only where groups have descriptor copies
  } cases[] = {{"-t ext4", 1024, true}, {"-t ext2 -O ^filetype", 4096, false}};
  for (const auto& c : cases) {
  SCOPED_TRACE(c.options);
  std::string img = t_ / "ext.img";
  ASSERT_TRUE(RunOk("rm -f " + ShellQuote(img) + " && mke2fs -q -F " + c.options + " -b " +
                    std::to_string(c.blockSize) + " -d " + ShellQuote(t_ / "tree") + " " + ShellQuote(img) + " 64M"));
  CommandResult stat = test::Run("debugfs -R 'bmap / 0' " + ShellQuote(img) + " 2>/dev/null");
  uint64_t rootBlock = std::stoull(stat.out);
  ASSERT_TRUE(RunOk("debugfs -w -R 'clri /gone' " + ShellQuote(img) + " >/dev/null 2>&1"));
  std::string bs = " bs=" + std::to_string(c.blockSize);
  if (c.zeroDescriptors)
    ASSERT_TRUE(RunOk("dd if=/dev/zero of=" + ShellQuote(img) + bs + " seek=2 count=1 conv=notrunc status=none"));
  ASSERT_TRUE(RunOk("dd if=/dev/zero of=" + ShellQuote(img) + bs + " seek=" + std::to_string(rootBlock) +
                    " count=1 conv=notrunc status=none"));
  std::string digest = FileDigest(img);

  // Without the scan, the wiped folder's files have no names.
  CommandResult before = Delver("ls " + ShellQuote(img) + " -p 0 -r -q");
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out.find("g1.bin"), std::string::npos) << before.out;

  std::string name = c.zeroDescriptors ? "ext4" : "ext2";
  std::map<std::string, std::string> got = ScanAndRecover(img, name);
  for (const auto& [file, bytes] : files_) {
    ASSERT_TRUE(got.count(file)) << file << " not recovered";
    EXPECT_TRUE(got[file] == bytes) << file << " differs";
  }
  CommandResult after = Delver("ls " + ShellQuote(img) + " --scan-info " + ShellQuote(t_ / (name + ".dvscn")) +
                               " -p Partition1 -r -q");
  EXPECT_NE(after.out.find("/sub/s.bin"), std::string::npos) << after.out;
  EXPECT_EQ(FileDigest(img), digest);
  }
}

TEST_F(ScanCommand, XfsWithoutItsRootInodeGivesBackEveryFile) {
  MakeTree();
  std::string proto = t_ / "proto";
  std::ofstream(proto) << "/dev/null\n0 0\nd--755 0 0\ndocs d--755 0 0\n"
                       << "f1.bin ---644 0 0 " << (t_ / "tree/docs/f1.bin") << "\n"
                       << "f2.bin ---644 0 0 " << (t_ / "tree/docs/f2.bin") << "\n"
                       << "sub d--755 0 0\ns.bin ---644 0 0 " << (t_ / "tree/gone/sub/s.bin") << "\n$\n$\n"
                       << "f3.bin ---644 0 0 " << (t_ / "tree/docs/f3.bin") << "\n$\n";
  for (const char* options : {"", "-m crc=0"}) {
    SCOPED_TRACE(options);
    std::string img = t_ / "xfs.img";
    ASSERT_TRUE(RunOk("rm -f " + ShellQuote(img) + " && truncate -s 320m " + ShellQuote(img) + " && mkfs.xfs -q -f " +
                      options + " -p " + ShellQuote(proto) + " " + ShellQuote(img)));
    // The root inode (128) is the first of the first inode chunk: sector 128 with 4 KiB blocks
    // and the chunk at block 16... found through xfs_db rather than assumed.
    CommandResult where = test::Run("xfs_db -r -c 'convert inode 128 byte' " + ShellQuote(img));
    size_t open = where.out.find('(');
    ASSERT_NE(open, std::string::npos) << where.out;
    uint64_t rootByte = std::stoull(where.out.substr(open + 1));
    ASSERT_TRUE(RunOk("dd if=/dev/zero of=" + ShellQuote(img) + " bs=256 seek=" + std::to_string(rootByte / 256) +
                      " count=1 conv=notrunc status=none"));
    std::string digest = FileDigest(img);
    // The ordinary analysis already finds what lies below the lost root, through the inode
    // chunks (the folder docs, named by no readable folder, gets a made-up name).
    CommandResult before = Delver("ls " + ShellQuote(img) + " -p 0 -r -q");
    EXPECT_NE(before.out.find("/f1.bin"), std::string::npos) << before.out;

    std::map<std::string, std::string> got = ScanAndRecover(img, options[0] ? "xfs4" : "xfs5");
    for (const char* name : {"f1.bin", "f2.bin", "s.bin"}) {
      ASSERT_TRUE(got.count(name)) << name << " not recovered";
      EXPECT_TRUE(got[name] == files_[name]) << name << " differs";
    }
    // The top file was named only by the root folder: its bytes come back under a made-up name.
    bool topFound = false;
    for (const auto& [name, bytes] : got) topFound |= bytes == files_["f3.bin"];
    EXPECT_TRUE(topFound);
    EXPECT_EQ(FileDigest(img), digest);
  }
}

TEST_F(ScanCommand, ReiserFsWithoutItsRootNodeIsReadFromTheLeavesFound) {
  std::string img = t_ / "reiser.img";
  ASSERT_TRUE(RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/reiserfs-36.img.zst") + " -o " + ShellQuote(img)));
  CommandResult intact = Delver("ls " + ShellQuote(img) + " -p 0 -r -q");
  ASSERT_EQ(intact.status, 0);
  // The root block number sits at offset 8 of the superblock (64 KiB in).
  std::string sb = ReadFile(img).substr(65536, 16);
  uint32_t root = static_cast<uint8_t>(sb[8]) | static_cast<uint8_t>(sb[9]) << 8 | static_cast<uint8_t>(sb[10]) << 16 |
                  static_cast<uint32_t>(static_cast<uint8_t>(sb[11])) << 24;
  ASSERT_TRUE(RunOk("dd if=/dev/zero of=" + ShellQuote(img) + " bs=4096 seek=" + std::to_string(root) +
                    " count=1 conv=notrunc status=none"));
  std::string digest = FileDigest(img);
  // Without a scan, the leaves are searched for among the blocks in use, and it is said.
  CommandResult before = Delver("ls " + ShellQuote(img) + " -p 0 -r -q");
  EXPECT_NE(before.err.find("the blocks in use were searched for the leaves below them"), std::string::npos)
      << before.err;
  for (const std::string& line : Lines(intact.out)) {
    std::string path = line.substr(line.rfind("  ") + 2);
    EXPECT_NE(before.out.find(path), std::string::npos) << path;
  }

  std::string info = t_ / "r.dvscn";
  CommandResult scan = Delver("scan " + ShellQuote(img) + " -p 0 -q --save " + ShellQuote(info));
  ASSERT_EQ(scan.status, 0) << scan.err;
  CommandResult after = Delver("ls " + ShellQuote(img) + " --scan-info " + ShellQuote(info) + " -p Partition1 -r -q");
  ASSERT_EQ(after.status, 0) << after.err;
  // Every path of the intact tree is back (stale leaves may add older entries).
  for (const std::string& line : Lines(intact.out)) {
    std::string path = line.substr(line.rfind("  ") + 2);
    EXPECT_NE(after.out.find(path), std::string::npos) << path;
  }
  EXPECT_EQ(FileDigest(img), digest);
}

TEST_F(ScanCommand, RefusesPartitionsItCannotScan) {
  std::string img = t_ / "fat.img";
  ASSERT_TRUE(RunOk("truncate -s 16M " + ShellQuote(img) + " && mkfs.vfat " + ShellQuote(img) + " >/dev/null"));
  CommandResult r = Delver("scan " + ShellQuote(img) + " -p 0");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the partition scan reads Ext2/3/4, ReiserFS and XFS partitions"), std::string::npos) << r.err;
  CommandResult none = Delver("scan " + ShellQuote(img));
  EXPECT_EQ(none.status, 2);
  CommandResult types = Delver("scan " + ShellQuote(img) + " -p 0 --types JPG,NOPE");
  EXPECT_EQ(types.status, 2);
  EXPECT_NE(types.err.find("unknown file type"), std::string::npos) << types.err;
}

}  // namespace
}  // namespace delver::test
