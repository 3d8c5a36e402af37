// The ReiserFS analyser on file systems populated and partly deleted by a real kernel
// (3.6 and 3.5 key formats), walked from the root node and read from candidate leaves as a
// partition scan would give them; and on empty file systems made by mkreiserfs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "analysis/reiser.h"
#include "ext_test_util.h"
#include "formats/reiser_format.h"
#include "reiser_test_util.h"
#include "test_support.h"

namespace delver::test {
namespace {

struct Listed {
  uint32_t objectId = 0;
  std::string type;
  uint64_t size = 0;
  std::string sha256;
  std::string target;
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// listing-after.txt: inode|type|size|links|path|sha256|mode|mtime|symlink-target, keyed by
// the path as the tree shows it ("Root/...").
std::map<std::string, Listed> Listing(const std::string& name) {
  std::map<std::string, Listed> out;
  for (const std::string& line : Lines(ReadFile(FixturesDir() + "/" + name + ".listing-after.txt"))) {
    std::vector<std::string> f = Split(line, '|');
    if (f.size() < 9) continue;
    Listed l;
    l.objectId = static_cast<uint32_t>(std::stoul(f[0]));
    l.type = f[1];
    l.size = std::stoull(f[2]);
    l.sha256 = f[5];
    l.target = f[8];
    std::string path = f[4] == "." ? "Root" : "Root/" + f[4].substr(2);
    out[path] = l;
  }
  return out;
}

uint8_t KindOf(const std::string& type) {
  if (type == "directory") return kKindFolder;
  if (type.find("regular") != std::string::npos) return kKindFile;
  return kKindOther;
}

struct Deleted {
  uint32_t dirId = 0;
  uint32_t objectId = 0;
  std::string type;
  uint64_t size = 0;
  std::string path;
  std::string sha256;
  bool intact = false;
  uint32_t mtime = 0;
};

std::vector<Deleted> DeletedEntries(const std::string& name) {
  std::vector<Deleted> out;
  for (const std::string& line : Lines(ReadFile(FixturesDir() + "/" + name + ".deleted.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, '|');
    Deleted d;
    d.dirId = static_cast<uint32_t>(std::stoul(f[0]));
    d.objectId = static_cast<uint32_t>(std::stoul(f[1]));
    d.type = f[2];
    d.size = std::stoull(f[3]);
    d.path = f[4];
    d.sha256 = f[5];
    d.intact = f[6] == "1";
    d.mtime = f.size() > 7 ? static_cast<uint32_t>(std::stoul(f[7])) : 0;
    out.push_back(d);
  }
  return out;
}

struct FixtureCase {
  const char* name;
  uint32_t journalBlocks;  // the superblock's journal size: the log blocks after the journal header
};

class ReiserFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Every present entry appears with its path, object id, kind and size; every regular file
// reads back with the kernel's SHA-256 and every symbolic link with its target; the journal
// sits in "Extra Found Files"; the image is not changed.
// Stale copies of a folder's stat data may come first from candidate leaves: folder sizes are
// compared only when checkFolderSizes.
void CheckPresentEntries(const FsAnalysis& analysis, const std::map<std::string, Listed>& listing,
                         const std::map<std::string, const ReiserEntry*>& tree, const std::string& label,
                         bool checkFolderSizes = true) {
  std::vector<std::string> paths, contents, wanted;
  for (const auto& [path, want] : listing) {
    auto it = tree.find(path);
    if (it == tree.end()) {
      ADD_FAILURE() << label << ": missing " << path;
      continue;
    }
    const ReiserEntry& e = *it->second;
    EXPECT_EQ(ObjectIdOf(analysis, &e), want.objectId) << label << " " << path;
    EXPECT_EQ(e.entryKind, KindOf(want.type)) << label << " " << path;
    if (checkFolderSizes || KindOf(want.type) != kKindFolder) EXPECT_EQ(e.fileSize, want.size) << label << " " << path;
    if (want.type == "symbolic link") {
      EXPECT_TRUE(ReiserIsSymlink(e)) << path;
      ScopedDisk disk(analysis.disk);
      std::string error;
      EXPECT_EQ(ReadReiserSymlinkTarget(analysis, *disk.handle(), e, &error), want.target) << path << ": " << error;
    } else if (KindOf(want.type) == kKindFile) {
      bool complete = false;
      paths.push_back(path);
      contents.push_back(ReadReiserBytes(analysis, e, &complete));
      wanted.push_back(want.sha256);
      EXPECT_TRUE(complete || want.size == 0) << label << " " << path;
    }
  }
  std::vector<std::string> got = Sha256All(contents);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(got[i], wanted[i]) << label << " " << paths[i];
}

// Deleted files whose name survives nowhere on the image: the one leaf of their folder that
// named them was logged again only after the deletion, and the journal wrapped over the
// older copies (no block holds the name outside the file's own contents).
bool NameLost(const std::string& image, const std::string& path) {
  return image == "reiserfs-36" && path == "mailbox/m0311.eml";
}

// Older copies of leaves in free blocks and in the journal (which wrapped on both images)
// give back every deleted file at its own path, marked deleted, with its size, modification
// time and bytes; a deleted folder's files sit in the deleted folder.
void CheckDeletedEntries(const FsAnalysis& analysis, const std::map<std::string, const ReiserEntry*>& tree,
                         const std::string& name, const std::string& label) {
  std::map<const ReiserEntry*, std::string> pathOf;
  for (const auto& [path, entry] : tree) pathOf.emplace(entry, path);
  std::vector<std::string> paths, contents, wanted;
  for (const Deleted& d : DeletedEntries(name)) {
    const ReiserEntry* found = nullptr;
    auto range = analysis.reiserEntries.equal_range(d.objectId);
    for (auto it = range.first; it != range.second; ++it)
      if (IsDeletedKind(it->second.entryKind)) found = &it->second;
    if (found == nullptr || pathOf.count(found) == 0) {
      ADD_FAILURE() << label << ": deleted " << d.path << " not found";
      continue;
    }
    const ReiserEntry& e = *found;
    if (NameLost(name, d.path)) {
      // In its own folder, under a made-up name.
      std::string folder = "Root/" + d.path.substr(0, d.path.rfind('/'));
      EXPECT_EQ(pathOf[found].rfind(folder + "/dv", 0), 0u) << label << " " << pathOf[found];
    } else {
      EXPECT_EQ(pathOf[found], "Root/" + d.path) << label;
    }
    EXPECT_EQ(ObjectIdOf(analysis, &e), d.objectId) << label << " " << d.path;
    EXPECT_EQ(e.parentId, d.dirId) << label << " " << d.path;
    EXPECT_EQ(e.entryKind, d.type == "dir" ? kKindDeletedFolder : kKindDeletedFile) << label << " " << d.path;
    EXPECT_NE(e.sideFacts & (kFromJournal | kFromFreeLeaf), 0) << label << " " << d.path;
    if (d.type == "dir") continue;
    EXPECT_EQ(e.fileSize, d.size) << label << " " << d.path;
    EXPECT_EQ(e.modifyTime, d.mtime) << label << " " << d.path;
    bool complete = false;
    paths.push_back(d.path);
    contents.push_back(ReadReiserBytes(analysis, e, &complete));
    wanted.push_back(d.sha256);
    EXPECT_TRUE(complete) << label << " " << d.path;
  }
  std::vector<std::string> got = Sha256All(contents);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(got[i], wanted[i]) << label << " deleted " << paths[i];
}

TEST_P(ReiserFixtures, RootWalkFindsEveryPresentAndDeletedEntry) {
  const FixtureCase& c = GetParam();
  TempDir tmp;
  std::string img = UnpackReiserFixture(c.name, tmp.path());
  std::string digest = FileDigest(img);
  auto image = OpenReiserImage(img);
  ASSERT_EQ(image->part.fsType, "ReiserFs");
  RunReiserAnalysis(*image, kOriginTable);
  for (const OutputLine& line : image->output.lines) ADD_FAILURE() << "output line: " << line.text;

  std::map<std::string, Listed> listing = Listing(c.name);
  std::map<std::string, const ReiserEntry*> tree = ReiserTreePaths(image->analysis);
  ASSERT_TRUE(tree.count("Root"));
  ASSERT_TRUE(tree.count("Extra Found Files"));
  CheckPresentEntries(image->analysis, listing, tree, c.name);

  // Nothing else below Root but the folder the kernel hides from listings and what was
  // deleted (marked so).
  for (const auto& [path, entry] : tree)
    if (path.rfind("Root/", 0) == 0 && path.rfind("Root/.reiserfs_priv", 0) != 0 && !IsDeletedKind(entry->entryKind))
      EXPECT_TRUE(listing.count(path)) << c.name << ": unexpected " << path;
  EXPECT_TRUE(tree.count("Root/.reiserfs_priv")) << c.name;
  CheckDeletedEntries(image->analysis, tree, c.name, c.name);

  // The journal: its blocks, readable as one file.
  ASSERT_TRUE(tree.count("Extra Found Files/Journal"));
  const ReiserEntry& journal = *tree.at("Extra Found Files/Journal");
  EXPECT_EQ(journal.fileSize, uint64_t(c.journalBlocks) * 4096);
  EXPECT_EQ(ReadReiserBytes(image->analysis, journal, nullptr, 8192),
            ReadAt(img, static_cast<uint64_t>(ReiserGeometryOf(image->part).journalPosition), 8192));
  // Nothing in Extra Found Files but the journal: every object found has its folder.
  EXPECT_EQ(tree.at("Extra Found Files")->children.size(), 1u) << c.name;

  EXPECT_EQ(FileDigest(img), digest);
}

TEST_P(ReiserFixtures, CandidateLeavesGiveTheTreeAndWhatDeletionLeft) {
  const FixtureCase& c = GetParam();
  TempDir tmp;
  std::string img = UnpackReiserFixture(c.name, tmp.path());
  std::string digest = FileDigest(img);
  auto image = OpenReiserImage(img);
  ASSERT_EQ(image->part.fsType, "ReiserFs");
  RunReiserAnalysis(*image, kOriginPartScan, FixtureLeafBlocks(c.name));
  for (const OutputLine& line : image->output.lines) ADD_FAILURE() << "output line: " << line.text;
  std::map<std::string, const ReiserEntry*> tree = ReiserTreePaths(image->analysis);
  ASSERT_TRUE(tree.count("Root"));
  ASSERT_TRUE(tree.count("Extra Found Files/Journal"));
  CheckPresentEntries(image->analysis, Listing(c.name), tree, std::string(c.name) + " (candidates)", false);

  // Deleted files: stale copies of their leaves (journal blocks, old leaves) still hold their
  // items, so they come back with their bytes, marked deleted; where no copy holds their stat data the size
  // comes from the items (a 3.6 tail then keeps its padding to 8 bytes, so the file's own
  // bytes are the first `size`). fifty-k.bin has no copy in the blocks given.
  std::vector<std::string> paths, contents, wanted;
  for (const Deleted& d : DeletedEntries(c.name)) {
    auto range = image->analysis.reiserEntries.equal_range(d.objectId);
    if (d.path == "fifty-k.bin") {
      EXPECT_EQ(range.first, range.second) << d.path;
      continue;
    }
    ASSERT_NE(range.first, range.second) << c.name << ": deleted " << d.path << " not found";
    const ReiserEntry& e = range.first->second;
    if (d.type == "dir") {
      // old-stuff's own stat data is in none of the blocks: its children make it up.
      EXPECT_EQ(e.entryName.rfind("ChildDir", 0), 0u) << d.path;
      continue;
    }
    // Not in the live tree: marked deleted, as the same objects are by the walk.
    EXPECT_TRUE(IsDeletedKind(e.entryKind)) << c.name << " " << d.path;
    EXPECT_EQ(e.parentId, d.dirId) << d.path;
    EXPECT_GE(e.fileSize, d.size) << d.path;
    EXPECT_LT(e.fileSize, d.size + 8) << d.path;
    bool complete = false;
    std::string bytes = ReadReiserBytes(image->analysis, e, &complete);
    EXPECT_TRUE(complete) << d.path;
    paths.push_back(d.path);
    contents.push_back(bytes.substr(0, d.size));
    wanted.push_back(d.sha256);
  }
  std::vector<std::string> got = Sha256All(contents);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(got[i], wanted[i]) << c.name << " deleted " << paths[i];
  // Those whose names survive in a stale folder item are back in their folder.
  if (std::string(c.name) == "reiserfs-36") {
    EXPECT_TRUE(tree.count("Root/tail-3000.txt"));
    EXPECT_TRUE(tree.count("Root/seventy-kib.bin"));
  } else {
    EXPECT_TRUE(tree.count("Root/tail-2345.txt"));
  }
  EXPECT_EQ(FileDigest(img), digest);
}

INSTANTIATE_TEST_SUITE_P(Images, ReiserFixtures,
                         ::testing::Values(FixtureCase{"reiserfs-36", 2047}, FixtureCase{"reiserfs-35", 8192}),
                         [](const auto& info) { return std::string(info.param.name).substr(9) == "36" ? "v36" : "v35"; });

}  // namespace
}  // namespace delver::test
