// The Ext analyser on real file systems made by mke2fs: every file and folder put in appears
// with its path, size and kind; deleted entries appear marked and named where a folder block
// still names them; The Sleuth Kit agrees; the image is never changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "ext_test_util.h"
#include "storage/reader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace delver::test {
namespace {

struct Expected {
  uint8_t kind = 0;
  uint64_t size = 0;
};

// A source folder with the shapes an analyser must handle.
void Populate(const std::string& dir) {
  std::string d = ShellQuote(dir);
  RunOk("mkdir -p " + d + "/docs " + d + "/gone " + d + "/big " + d + "/empty_dir " + d +
        "/'Grüße' " + d + "/日本語/深い/フォルダ");
  RunOk("cd " + d + " && for n in one two old three; do echo $n > docs/$n.txt; done && echo k > docs/killed.txt"
        " && echo a > gone/a && echo b > gone/b && : > empty_file && : > docs/empty2"
        " && echo 'ÄÖÜ' > 'Grüße/straße.txt' && echo deep > 日本語/深い/フォルダ/ファイル.txt"
        " && ln -s docs/one.txt fast_link"
        " && ln -s " + std::string(100, 'x') + "/target slow_link"
        " && ln docs/two.txt hard_second"
        " && head -c 1200000 /dev/urandom > double_indirect.bin"
        " && truncate -s 10M sparse_empty"
        " && dd if=/dev/urandom of=sparse_middle bs=4096 seek=500 count=3 status=none"
        " && truncate -s 4M sparse_middle"
        " && for i in $(seq 0 2999); do : > big/entry_$i; done");
}

std::map<std::string, Expected> ExpectedTree(const std::string& dir) {
  std::map<std::string, Expected> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = "Root/" + it->path().lexically_relative(dir).string();
    struct stat st;
    lstat(it->path().c_str(), &st);
    // One entry per inode: which name of a hard-linked file places it depends on the order
    // of the folders; AgreesWithTheSleuthKit checks that it is one of its names.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) continue;
    Expected e;
    e.kind = S_ISDIR(st.st_mode) ? kKindFolder : kKindFile;
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    out[rel] = e;
  }
  return out;
}

struct ImageCase {
  const char* label;
  const char* type;
  const char* options;
};

const ImageCase kCases[] = {
    {"ext2_1k", "ext2", "-b 1024"},
    {"ext2_4k", "ext2", "-b 4096"},
    {"ext3_1k", "ext3", "-b 1024"},
    {"ext4_4k_default", "ext4", "-b 4096"},
    {"ext4_1k_default", "ext4", "-b 1024"},
    {"ext4_old_style", "ext4", "-b 4096 -O ^64bit,^flex_bg,^metadata_csum -I 128"},
    {"ext4_inline_data", "ext4", "-b 4096 -O inline_data"},
    // 48 groups of 1 MiB: the descriptors of the later meta groups sit in those groups.
    {"ext4_meta_bg", "ext4", "-b 1024 -g 1024 -O meta_bg,^resize_inode"},
    // Clusters of 16 blocks: groups count clusters, extents still count blocks.
    {"ext4_bigalloc", "ext4", "-b 1024 -O bigalloc -C 16384"},
    {"ext4_bigalloc_4k", "ext4", "-b 4096 -O bigalloc -C 65536 -N 8192"},
    // Folder records without file types.
    {"ext2_no_filetype", "ext2", "-b 1024 -O ^filetype,^dir_index"},
};

class ExtImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ExtImages, TreeMatchesWhatWasPutIn) {
  const ImageCase& c = GetParam();
  TempDir tmp;
  std::string src = tmp / "src";
  Populate(src);
  std::map<std::string, Expected> expected = ExpectedTree(src);
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, c.type, c.options, "48M", src));
  // Deleted: a file (its name then lies in unused record space), a file whose folder record
  // stays (kill_file), and a whole folder with its files.
  ASSERT_TRUE(Debugfs(img, {"rm /docs/old.txt", "kill_file /docs/killed.txt", "rm /gone/a", "rm /gone/b",
                            "rmdir /gone"}));
  expected["Root/docs/old.txt"].kind = kKindDeletedFile;
  expected["Root/gone"].kind = kKindDeletedFolder;
  expected["Root/gone/a"].kind = kKindDeletedFile;
  expected["Root/gone/b"].kind = kKindDeletedFile;
  if (std::string(c.options).find("inline") != std::string::npos) {
    // In an inline folder "a" is the first record: deleting it zeroes its inode number, so
    // no record names it any more (it is found, unnamed, in Extra Found Files).
    expected.erase("Root/gone/a");
  }
  std::string digest = FileDigest(img);

  auto a = AnalyseImage(img, kUtf8Names);
  for (const OutputLine& line : a->output.lines) ADD_FAILURE() << "output line: " << line.text;
  std::map<std::string, TreeItem> tree = TreePaths(a->analysis);
  ASSERT_TRUE(tree.count("Root"));
  ASSERT_TRUE(tree.count("Extra Found Files"));

  for (const auto& [path, want] : expected) {
    auto it = tree.find(path);
    if (it == tree.end()) {
      ADD_FAILURE() << c.label << ": missing " << path;
      continue;
    }
    EXPECT_EQ(it->second.entry->entryKind, want.kind) << path;
    // (mke2fs -d with inline_data writes a short size for a sparse file: nothing to compare.)
    bool mke2fsShortens = path == "Root/sparse_middle" && std::string(c.options).find("inline") != std::string::npos;
    if (!IsFolderKind(want.kind) && !mke2fsShortens) {
      EXPECT_EQ(it->second.entry->fileSize, want.size) << path;
    }
  }
  // Nothing else under Root but lost+found.
  for (const auto& [path, item] : tree) {
    if (path.rfind("Root/", 0) != 0 || path == "Root/lost+found" || item.entry->linkCount > 1) continue;
    EXPECT_TRUE(expected.count(path)) << c.label << ": unexpected " << path;
  }
  // The journal (ext3, ext4) is named and sits in Extra Found Files.
  if (std::string(c.type) != "ext2") {
    EXPECT_TRUE(tree.count("Extra Found Files/Journal")) << c.label;
  }
  // The big folder is hash-indexed and spans many blocks; all 3000 entries are there.
  EXPECT_EQ(tree.at("Root/big").entry->children.size(), 3000u);
  // Fast and slow symbolic links are entries of kind file with the target's length.
  EXPECT_TRUE(IsFastSymlink(InodeOf(*a, *tree.at("Root/fast_link").entry)));
  EXPECT_FALSE(IsFastSymlink(InodeOf(*a, *tree.at("Root/slow_link").entry)));

  EXPECT_EQ(FileDigest(img), digest) << "the image was changed";
}

TEST_P(ExtImages, AgreesWithTheSleuthKit) {
  const ImageCase& c = GetParam();
  if (std::string(c.options).find("inline_data") != std::string::npos)
    GTEST_SKIP() << "The Sleuth Kit does not read inline data";
  if (std::string(c.options).find("bigalloc") != std::string::npos)
    GTEST_SKIP() << "The Sleuth Kit does not read bigalloc file systems";
  TempDir tmp;
  std::string src = tmp / "src";
  Populate(src);
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, c.type, c.options, "48M", src));
  ASSERT_TRUE(Debugfs(img, {"rm /docs/old.txt", "rm /gone/a", "rm /gone/b", "rmdir /gone"}));
  CommandResult fls = test::Run("fls -r -p " + ShellQuote(img));
  ASSERT_EQ(fls.status, 0) << fls.err;

  auto a = AnalyseImage(img, kUtf8Names);
  std::map<std::string, TreeItem> tree = TreePaths(a->analysis);
  std::map<uint64_t, std::string> pathOfInode;
  for (const auto& [path, item] : tree) pathOfInode.emplace(item.key, path);

  std::regex line(R"(^(\S)/(\S) (\* )?(\d+)(\(realloc\))?:\t(.*)$)");
  int allocated = 0;
  int deleted = 0;
  std::map<uint64_t, std::set<std::string>> namesOfInode;
  for (const std::string& l : Lines(fls.out)) {
    std::smatch m;
    if (std::regex_match(l, m, line) && !m[3].matched) namesOfInode[std::stoull(m[4])].insert("Root/" + std::string(m[6]));
  }
  for (const std::string& l : Lines(fls.out)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string path = m[6];
    uint64_t inode = std::stoull(m[4]);
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    bool isDeleted = m[3].matched;
    auto entry = a->analysis.extEntries.find(inode);
    if (!isDeleted) {
      ++allocated;
      ASSERT_NE(entry, a->analysis.extEntries.end()) << path;
      // A hard-linked file sits under one of its names.
      EXPECT_TRUE(namesOfInode[inode].count(pathOfInode[inode])) << "fls: " << l << " we: " << pathOfInode[inode];
      EXPECT_FALSE(IsDeletedKind(entry->second.entryKind)) << path;
      if (m[1] != "-") {  // "-": an untyped record says nothing of the kind
        EXPECT_EQ(IsFolderKind(entry->second.entryKind), m[1] == "d") << path;
      }
    } else {
      ++deleted;
      ASSERT_NE(entry, a->analysis.extEntries.end()) << path;
      EXPECT_TRUE(IsDeletedKind(entry->second.entryKind)) << path;
      std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
      EXPECT_EQ(entry->second.entryName, base) << "fls: " << l;
    }
  }
  EXPECT_GT(allocated, 3000);
  EXPECT_EQ(deleted, 4);
}

// The group table read from the descriptors (32 or desc_size bytes, high halves, meta_bg
// placement) names the inode tables dumpe2fs reports.
TEST_P(ExtImages, GroupTableMatchesDumpe2fs) {
  const ImageCase& c = GetParam();
  TempDir tmp;
  std::string img = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(img, c.type, c.options, "48M"));
  CommandResult dump = test::Run("dumpe2fs " + ShellQuote(img) + " 2>/dev/null");
  ASSERT_EQ(dump.status, 0);
  std::vector<uint64_t> tables;
  std::regex table(R"(Inode table at (\d+)-)");
  for (const std::string& l : Lines(dump.out)) {
    std::smatch m;
    if (std::regex_search(l, m, table)) tables.push_back(std::stoull(m[1]));
  }
  auto a = AnalyseImage(img);
  ASSERT_EQ(a->analysis.groups.size(), tables.size()) << c.label;
  for (size_t g = 0; g < tables.size(); ++g) EXPECT_EQ(a->analysis.groups[g].inodeTable, tables[g]) << c.label << " group " << g;
}

INSTANTIATE_TEST_SUITE_P(Mke2fs, ExtImages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace delver::test
