// ls, cat and recover over ReiserFS and XFS: the same commands as for Ext, on images written
// by a real kernel (tests/fixtures), checked against the kernel's own listing of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace delver::test {
namespace {

namespace fs = std::filesystem;

// One line of a fixture listing: inode|type|size|links|path|sha256|mode|mtime|symlink-target.
struct Listed {
  std::string type;
  uint64_t size = 0;
  uint32_t links = 0;
  std::string sha256;
  uint64_t id = 0;
  std::string target;
};

std::map<std::string, Listed> ReadListing(const std::string& file) {
  std::map<std::string, Listed> out;
  for (const std::string& line : Lines(ReadFile(file))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|')) f.push_back(field);
    if (f.size() < 8) continue;
    f.resize(9);
    std::string path = f[4] == "." ? "" : f[4].substr(2);  // "./a/b" -> "a/b"
    out[path] = {f[1], std::stoull(f[2]), static_cast<uint32_t>(std::stoul(f[3])), f[5], std::stoull(f[0]), f[8]};
  }
  return out;
}

// SHA-256 of every regular file below a folder, by path relative to it.
std::map<std::string, std::string> HashTree(const std::string& dir) {
  std::map<std::string, std::string> out;
  CommandResult r = test::Run("cd " + ShellQuote(dir) + " && find . -type f -print0 | xargs -0 -r sha256sum");
  for (const std::string& line : Lines(r.out))
    if (line.size() > 66) out[line.substr(66)] = line.substr(0, 64);  // "<hash>  ./path"
  return out;
}

class FamilyCommands : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    name_ = GetParam();
    image_ = tmp_ / (name_ + ".img");
    ASSERT_TRUE(RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/" + name_ + ".img.zst") + " -o " + ShellQuote(image_)));
    listing_ = ReadListing(FixturesDir() + "/" + name_ + ".listing-after.txt");
    ASSERT_FALSE(listing_.empty());
    digest_ = FileDigest(image_);
  }
  void TearDown() override { EXPECT_EQ(FileDigest(image_), digest_) << "the image was changed"; }

  std::string Delver(const std::string& args) { return DelverBin() + " " + args; }

  TempDir tmp_;
  std::string name_, image_, digest_;
  std::map<std::string, Listed> listing_;
};

TEST_P(FamilyCommands, LsListsTheKernelsTreeWithIdsKindsAndSizes) {
  CommandResult r = test::Run(Delver("ls " + ShellQuote(image_) + " -p 0 -r --json --quiet"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> listedPaths;
  std::map<std::string, std::string> lines;
  for (const std::string& line : Lines(r.out)) {
    size_t a = line.find("\"path\": \"") + 9;
    lines[line.substr(a, line.find('"', a) - a)] = line;
  }
  for (const auto& [path, want] : listing_) {
    std::string shown = path.empty() ? "Root" : "Root/" + path;
    auto it = lines.find(shown);
    ASSERT_NE(it, lines.end()) << shown;
    const std::string& line = it->second;
    EXPECT_NE(line.find("\"id\": " + std::to_string(want.id) + ","), std::string::npos) << line;
    const char* kind = want.type == "directory" ? "folder" : want.type == "symbolic link" ? "other" : "file";
    EXPECT_NE(line.find(std::string("\"kind\": \"") + kind + "\""), std::string::npos) << line;
    if (want.type != "directory") {
      EXPECT_NE(line.find("\"size\": " + std::to_string(want.size) + ","), std::string::npos) << line;
    }
  }
}

TEST_P(FamilyCommands, RecoverAndCatGiveTheKernelsBytes) {
  for (const char* extra : {"", " --deleted"}) {
    SCOPED_TRACE(extra);
    std::string out = tmp_ / (std::string("out") + (*extra ? "-deleted" : ""));
    CommandResult r = test::Run(Delver("recover " + ShellQuote(image_) + " -p 0 -o " + ShellQuote(out) + " --quiet" + extra));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> got = HashTree(out + "/Root");
    std::map<uint64_t, ino_t> linkedCopies;  // listed id -> inode of its first recovered name
    for (const auto& [path, want] : listing_) {
      if (want.type.find("regular") != std::string::npos) {
        auto it = got.find("./" + path);
        ASSERT_NE(it, got.end()) << path;
        std::string sha = want.sha256.empty() ? std::string(
                                                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
                                              : want.sha256;
        EXPECT_EQ(it->second, sha) << path;
        // The names of one hard-linked file come back as hard links of one copy.
        if (want.links > 1) {
          struct stat st {};
          ASSERT_EQ(stat((out + "/Root/" + path).c_str(), &st), 0) << path;
          auto [first, fresh] = linkedCopies.emplace(want.id, st.st_ino);
          EXPECT_EQ(first->second, st.st_ino) << path;
        }
      } else if (want.type == "symbolic link") {
        CommandResult link = test::Run("readlink " + ShellQuote(out + "/Root/" + path));
        EXPECT_EQ(link.status, 0) << path;
        if (!want.target.empty()) {
          EXPECT_EQ(link.out, want.target + "\n") << path;
        }
      }
    }
  }
  // cat of the largest regular file gives the same bytes.
  std::string largest;
  for (const auto& [path, want] : listing_)
    if (want.type == "regular file" && want.links == 1 && (largest.empty() || want.size > listing_[largest].size))
      largest = path;
  ASSERT_FALSE(largest.empty());
  CommandResult cat = test::Run(Delver("cat " + ShellQuote(image_) + " -p 0 " + ShellQuote("Root/" + largest)) +
                          " | sha256sum");
  EXPECT_EQ(cat.out.substr(0, 64), listing_[largest].sha256);
  CommandResult byId = test::Run(Delver("cat " + ShellQuote(image_) + " -p 0 '#" + std::to_string(listing_[largest].id) + "'") +
                           " | sha256sum");
  EXPECT_EQ(byId.out.substr(0, 64), listing_[largest].sha256);
}

// A deleted file whose name survives nowhere on the image (its folder's leaf was logged again
// only after the deletion, and the journal wrapped over the older copies).
bool NameLost(const std::string& image, const std::string& path) {
  return image == "reiserfs-36" && path == "mailbox/m0311.eml";
}

// Where the fixture lists what was deleted (dir_id|object_id|type|size|path|sha256|...),
// `recover --deleted` (no scan) brings back every deleted regular file byte for byte at its
// own path, and `ls --deleted-only` lists each deleted entry, marked, with where it was read.
TEST_P(FamilyCommands, DeletedFilesComeBackAtTheirOwnPaths) {
  std::string list = FixturesDir() + "/" + name_ + ".deleted.txt";
  if (!fs::exists(list)) GTEST_SKIP() << "no list of deleted entries for " << name_;
  std::map<std::string, std::string> deleted;  // path -> sha256 ("" for folders)
  for (const std::string& line : Lines(ReadFile(list))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|')) f.push_back(field);
    ASSERT_GE(f.size(), 6u) << line;
    deleted[f[4]] = f[2] == "file" ? f[5] : "";
  }
  ASSERT_FALSE(deleted.empty());

  std::string out = tmp_ / "out";
  CommandResult r = test::Run(Delver("recover " + ShellQuote(image_) + " -p 0 --deleted -o " + ShellQuote(out) + " --quiet"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> got = HashTree(out + "/Root");
  for (const auto& [path, sha] : deleted) {
    if (sha.empty()) {
      EXPECT_TRUE(fs::is_directory(out + "/Root/" + path)) << path;
      continue;
    }
    auto it = got.find("./" + path);
    if (it == got.end() && NameLost(name_, path)) {
      // In its own folder under a made-up name.
      std::string folder = "./" + path.substr(0, path.rfind('/') + 1) + "dv";
      it = std::find_if(got.begin(), got.end(), [&](const auto& g) { return g.first.rfind(folder, 0) == 0 && g.second == sha; });
    }
    ASSERT_NE(it, got.end()) << path;
    EXPECT_EQ(it->second, sha) << path;
  }

  CommandResult ls = test::Run(Delver("ls " + ShellQuote(image_) + " -p 0 -r --json --deleted-only --quiet"));
  ASSERT_EQ(ls.status, 0) << ls.err;
  std::map<std::string, std::string> lines;
  for (const std::string& line : Lines(ls.out)) {
    size_t a = line.find("\"path\": \"") + 9;
    lines[line.substr(a, line.find('"', a) - a)] = line;
  }
  for (const auto& [path, sha] : deleted) {
    if (NameLost(name_, path)) continue;
    auto it = lines.find("Root/" + path);
    ASSERT_NE(it, lines.end()) << path << "\n" << ls.out;
    EXPECT_NE(it->second.find("\"deleted\": true"), std::string::npos) << it->second;
    EXPECT_NE(it->second.find("\"source\": \""), std::string::npos) << it->second;
  }
}

// A file whose inode claims terabytes over a few blocks (sparse, or crafted) is recovered at
// once as a sparse copy of the claimed size: its stored bytes, then a hole, never terabytes
// of zeros written or streamed. A claim beyond what the output folder's file system can hold
// fails that one file with a clear reason.
TEST(HugeClaimedSizes, RecoverMakesASparseCopyAtOnce) {
  TempDir t;
  std::string random(98304, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::create_directories(t / "src");
  WriteFile(t / "src/random-96k.bin", random);
  ASSERT_TRUE(RunOk("mke2fs -F -q -t ext4 -d " + ShellQuote(t / "src") + " " + ShellQuote(t / "ext4.img") + " 8M"));
  ASSERT_TRUE(RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/xfs-v4-deleted.img.zst") + " -o " + ShellQuote(t / "xfs4.img")));
  ASSERT_TRUE(RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/xfs-v5-deleted.img.zst") + " -o " + ShellQuote(t / "xfs5.img")));
  struct Case {
    const char* image;
    std::string setSize;  // command that sets the file's size to %s in the image
    std::vector<uint64_t> claims;
  };
  // Ext takes no inode claiming more than 2 TiB as a file at all.
  const std::vector<Case> cases = {
      {"ext4.img", "debugfs -w -R 'sif /random-96k.bin size %s' ", {uint64_t(1) << 40}},
      {"xfs4.img", "xfs_db -x -c 'inode 136' -c 'write core.size %s' ", {uint64_t(1) << 40, uint64_t(1) << 62}},
      {"xfs5.img", "xfs_db -x -c 'inode 646' -c 'write core.size %s' ", {uint64_t(1) << 40, uint64_t(1) << 62}},
  };
  for (const Case& c : cases) {
    std::string img = t / c.image;
    std::string original = test::Run(DelverBin() + " cat " + ShellQuote(img) + " -p 0 /random-96k.bin").out;
    ASSERT_EQ(original.size(), 98304u) << c.image;
    for (uint64_t claimed : c.claims) {
      SCOPED_TRACE(std::string(c.image) + " claiming " + std::to_string(claimed));
      std::string cmd = c.setSize;
      cmd.replace(cmd.find("%s"), 2, std::to_string(claimed));
      ASSERT_TRUE(RunOk(cmd + ShellQuote(img) + " >/dev/null 2>&1"));
      std::string digest = FileDigest(img);
      std::string out = t / (std::string("out-") + c.image + std::to_string(claimed));
      CommandResult r = test::Run("timeout 120 " + DelverBin() + " recover " + ShellQuote(img) + " -p 0 -q -o " +
                                  ShellQuote(out));
      EXPECT_EQ(FileDigest(img), digest);
      std::string copy = out + "/Root/random-96k.bin";
      struct stat st {};
      bool named = stat(copy.c_str(), &st) == 0;
      EXPECT_EQ(named, r.status == 0) << r.out << r.err;
      if (r.status == 0) {
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), claimed);
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 4u * 98304);
        std::string head(98304, '\0');
        std::ifstream in(copy, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, original);
      } else {
        // Only the claim the output file system cannot hold may fail, and it says why.
        EXPECT_EQ(claimed, uint64_t(1) << 62) << r.out << r.err;
        EXPECT_EQ(r.status, 1);
        // Not under its name, as every file that could not be written to its end.
        EXPECT_NE(r.out.find("random-96k.bin: writing failed: File too large; not kept"), std::string::npos) << r.out;
      }
    }
  }
}

// The files the kernel deleted from the image: NAME.deleted.txt, path and hash of each.
class DeletedCommands : public FamilyCommands {
 protected:
  // path -> (type, sha256)
  std::map<std::string, std::pair<std::string, std::string>> Deleted() {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const std::string& line : Lines(ReadFile(FixturesDir() + "/" + name_ + ".deleted.txt"))) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      std::stringstream in(line);
      std::string field;
      while (std::getline(in, field, '|')) f.push_back(field);
      if (f.size() >= 6) out[f[4]] = {f[2], f[5]};
    }
    return out;
  }
};

TEST_P(DeletedCommands, RecoverDeletedBringsEveryDeletedFileBackAtItsPathAndLsMarksThem) {
  auto deleted = Deleted();
  ASSERT_FALSE(deleted.empty());
  std::string out = tmp_ / "out";
  CommandResult r = test::Run(Delver("recover " + ShellQuote(image_) + " -p 0 --deleted -o " + ShellQuote(out) + " --quiet"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> got = HashTree(out + "/Root");
  for (const auto& [path, want] : deleted) {
    if (want.first != "file") continue;
    auto it = got.find("./" + path);
    ASSERT_NE(it, got.end()) << path;
    EXPECT_EQ(it->second, want.second) << path;
  }
  // Without --deleted none of them is written.
  std::string live = tmp_ / "live";
  r = test::Run(Delver("recover " + ShellQuote(image_) + " -p 0 -o " + ShellQuote(live) + " --quiet"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& [path, want] : deleted) EXPECT_FALSE(fs::exists(live + "/Root/" + path)) << path;

  r = test::Run(Delver("ls " + ShellQuote(image_) + " -p 0 -r --json --deleted-only --quiet"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> lines;
  for (const std::string& line : Lines(r.out)) {
    size_t a = line.find("\"path\": \"") + 9;
    lines[line.substr(a, line.find('"', a) - a)] = line;
  }
  for (const auto& [path, want] : deleted) {
    auto it = lines.find("Root/" + path);
    ASSERT_NE(it, lines.end()) << path << "\n" << r.out;
    EXPECT_NE(it->second.find("\"deleted\": true"), std::string::npos) << it->second;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelImages, DeletedCommands, ::testing::Values("xfs-v4-deleted", "xfs-v5-deleted"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(KernelImages, FamilyCommands,
                         ::testing::Values("reiserfs-36", "reiserfs-35", "xfs-v4-deleted", "xfs-v5-deleted"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace delver::test
