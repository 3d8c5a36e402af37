// ls, cat and recover on an ext4 image a Linux kernel wrote and deleted from: the deleted
// files come back from the journal at their own paths with their times, the file whose blocks
// a later write took is recovered but reported as possibly overwritten, and the listing says
// which entries' facts came from the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

#include "test_support.h"

namespace delver::test {
namespace {

// path ("docs/a.txt") -> facts, regular files only.
std::map<std::string, FixtureListed> Files(const std::string& listing) {
  std::map<std::string, FixtureListed> out;
  for (const FixtureListed& l : ReadFixtureListing(listing))
    if (l.type == "regular file") out[l.path.substr(2)] = l;
  return out;
}

std::string Sha256(const std::string& path) {
  CommandResult r = Run("sha256sum " + ShellQuote(path));
  return r.out.substr(0, 64);
}

CommandResult Delver(const std::string& args) { return Run(ShellQuote(DelverBin()) + " " + args); }

TEST(JournalCommands, RecoverBringsDeletedFilesBackAndReportsTheOverwrittenOne) {
  TempDir dir;
  std::string image = dir / "ext4-journal-4k.img";
  ASSERT_TRUE(RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/ext4-journal-4k.img.zst") + " -o " +
                    ShellQuote(image)));
  const std::string digest = FileDigest(image);
  auto before = Files("ext4-journal-4k.listing-before.txt");
  auto after = Files("ext4-journal-4k.listing-after.txt");
  std::set<uint64_t> liveInodes;
  for (const auto& [path, l] : after) liveInodes.insert(l.inode);

  TempDir out;
  CommandResult r = Delver("recover " + ShellQuote(image) + " -p 0 --deleted -o " + ShellQuote(out.path()));
  // Not a success: one file may have been overwritten, and recover says so.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Root/victim.bin: possibly overwritten"), std::string::npos) << r.out;
  struct stat st {};
  EXPECT_EQ(stat((out / "Root/victim.bin").c_str(), &st), 0);  // recovered all the same
  int restored = 0;
  for (const auto& [path, l] : before) {
    if (after.count(path) || liveInodes.count(l.inode) || path == "victim.bin") continue;
    SCOPED_TRACE(path);
    std::string got = out / ("Root/" + path);
    ASSERT_EQ(stat(got.c_str(), &st), 0);
    EXPECT_EQ(Sha256(got), l.sha256);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), l.mtime);
    ++restored;
  }
  EXPECT_EQ(restored, 7);

  // cat gives the bytes of a file from a folder deleted with rm -r.
  CommandResult cat = Delver("cat " + ShellQuote(image) + " -p 0 /projects/atlas/src/main.c > " +
                             ShellQuote(dir / "main.c"));
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(Sha256(dir / "main.c"), before.at("projects/atlas/src/main.c").sha256);

  // The listing names the source of restored facts, and only for them.
  CommandResult ls = Delver("ls " + ShellQuote(image) + " -p 0 -r --json");
  ASSERT_EQ(ls.status, 0) << ls.err;
  int fromJournal = 0;
  for (const std::string& line : Lines(ls.out)) {
    bool journal = line.find("\"source\": \"journal\", \"transaction\": ") != std::string::npos;
    if (journal) {
      ++fromJournal;
      EXPECT_NE(line.find("\"deleted\": true"), std::string::npos) << line;
    }
    if (line.find("\"path\": \"Root/docs/photo.jpg\"") != std::string::npos) EXPECT_TRUE(journal) << line;
    if (line.find("\"path\": \"Root/keep.bin\"") != std::string::npos) EXPECT_FALSE(journal) << line;
  }
  EXPECT_GE(fromJournal, 8 + 3);  // the deleted files and the three deleted folders
  EXPECT_EQ(FileDigest(image), digest);
}

}  // namespace
}  // namespace delver::test
