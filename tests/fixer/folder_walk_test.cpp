// The walk over real folder trees: documents of every kind under wrong or missing
// extensions, files that must keep their names, collisions, permissions, links, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/folder_walk.h"
#include "core/rename_noreplace.h"
#include "fixer_fixtures.h"

namespace delver {
namespace {

using fixertest::ByteVec;
using fixertest::MakeCompoundFile;
using fixertest::MakePackage;
using fixertest::ReadFileBytes;
using fixertest::SnapshotTree;
using fixertest::TempDir;
using fixertest::WriteFileBytes;

std::vector<FixReport> Walk(const std::string& folder, bool dryRun = false) {
  std::vector<FixReport> reports;
  std::atomic<int> stop{0};
  WalkFolder(folder, stop, SuffixerOptions{dryRun},
             [&](const FixReport& r) { reports.push_back(r); });
  return reports;
}

std::map<std::string, FixReport> ByPath(const std::vector<FixReport>& reports) {
  std::map<std::string, FixReport> map;
  for (const FixReport& r : reports) {
    EXPECT_EQ(map.count(r.path), 0u) << "examined twice: " << r.path;
    map[r.path] = r;
  }
  return map;
}

ByteVec Word() { return MakeCompoundFile({u"WordDocument", u"1Table", u"\x05SummaryInformation"}); }
ByteVec Excel() { return MakeCompoundFile({u"Workbook", u"\x05SummaryInformation"}); }
ByteVec Excel95() { return MakeCompoundFile({u"Book"}); }
ByteVec PowerPoint() { return MakeCompoundFile({u"Current User", u"PowerPoint Document"}, 5); }
ByteVec Text(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// One file of the mixed tree: where it lies, how it is made, and where it must end up
// ("" when it must fail and keep its name).
struct TreeFile {
  std::string rel;
  std::function<bool(const std::string&)> make;
  std::string expectedRel;
};

std::function<bool(const std::string&)> MakeBytes(ByteVec bytes) {
  return [bytes](const std::string& path) {
    WriteFileBytes(path, bytes);
    return true;
  };
}

std::function<bool(const std::string&)> Package(const std::string& kind) {
  return [kind](const std::string& path) { return MakePackage(path, kind); };
}

std::vector<TreeFile> MixedTree() {
  ByteVec shortFile(100, 0xFF);
  ByteVec hugeDirSector = Word();
  // A directory sector far past the end of the file: nothing is read there, so no match.
  hugeDirSector[0x30] = hugeDirSector[0x31] = hugeDirSector[0x32] = hugeDirSector[0x33] = 0xFF;
  return {
      {"report.dv", MakeBytes(Word()), "report.doc"},
      {"sheet", MakeBytes(Excel()), "sheet.xls"},
      {"right.doc", MakeBytes(Word()), "right.doc"},
      {"sub/slides.tmp", MakeBytes(PowerPoint()), "sub/slides.ppt"},
      {"sub/old.book.bin", MakeBytes(Excel95()), "sub/old.book.xls"},
      {"sub.d/deeper/a.xls", MakeBytes(Word()), "sub.d/deeper/a.doc"},
      {"sub.d/noext", Package("docx"), "sub.d/noext.docx"},
      {"pkg.zip", Package("xlsx"), "pkg.xlsx"},
      {"deck.xlsx", Package("pptx"), "deck.pptx"},
      {"sub/late.bin", Package("late-docx"), "sub/late.docx"},
      {".hidden", MakeBytes(Excel()), ".hidden.xls"},
      {"notes.txt", MakeBytes(Text("minutes of the meeting\n")), ""},
      {"empty", MakeBytes({}), ""},
      {"short.bin", MakeBytes(shortFile), ""},
      {"far.dir", MakeBytes(hugeDirSector), ""},
      {"other.ole", MakeBytes(MakeCompoundFile({u"Contents", u"\x01" u"CompObj"})), ""},
      {"tiny.docx", Package("tiny-docx"), ""},
      {"sub/archive.bin", Package("zip"), ""},
  };
}

class MixedTreeTest : public ::testing::TestWithParam<bool> {};

TEST_P(MixedTreeTest, DocumentsGetTheExtensionOfTheirContent) {
  const bool dryRun = GetParam();
  TempDir tmp;
  const std::string top = tmp / "top";
  std::vector<TreeFile> files = MixedTree();
  for (const TreeFile& f : files) ASSERT_TRUE(f.make(top + "/" + f.rel)) << f.rel;
  ASSERT_EQ(mkdir((top + "/empty folder").c_str(), 0755), 0);
  const auto before = SnapshotTree(top);

  // A trailing separator on the chosen folder does not double in the reported paths.
  std::map<std::string, FixReport> reports = ByPath(Walk(top + "/", dryRun));
  EXPECT_EQ(reports.size(), files.size());

  std::map<std::string, std::string> expectedAfter = before;
  for (const TreeFile& f : files) {
    SCOPED_TRACE(f.rel);
    const std::string path = top + "/" + f.rel;
    ASSERT_EQ(reports.count(path), 1u);
    const FixReport& r = reports[path];
    EXPECT_EQ(r.kind, FixReport::Kind::kFile);
    if (f.expectedRel.empty()) {
      EXPECT_EQ(r.success, 0);
      EXPECT_FALSE(r.reason.empty());
      continue;
    }
    EXPECT_EQ(r.success, 1) << r.reason;
    EXPECT_EQ(r.newPath, top + "/" + f.expectedRel);
    if (!dryRun && f.expectedRel != f.rel) {
      expectedAfter[f.expectedRel] = expectedAfter[f.rel];
      expectedAfter.erase(f.rel);
    }
  }
  // Content never changes; only the names the walk reported success for.
  EXPECT_EQ(SnapshotTree(top), expectedAfter);

  if (!dryRun) {
    // A second walk finds every document already right and renames nothing.
    for (const auto& [path, r] : ByPath(Walk(top))) {
      if (r.success) {
        EXPECT_EQ(r.newPath, path);
      }
    }
    EXPECT_EQ(SnapshotTree(top), expectedAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(RenameAndDryRun, MixedTreeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DryRun" : "Rename"; });

TEST(FolderWalk, NeverReplacesAnExistingName) {
  TempDir tmp;
  const std::string top = tmp / "top";
  WriteFileBytes(top + "/letter.dv", Word());
  WriteFileBytes(top + "/letter.doc", Text("an unrelated file of the same name\n"));
  WriteFileBytes(top + "/book.bin", Excel());
  ASSERT_EQ(mkdir((top + "/book.xls").c_str(), 0755), 0);
  WriteFileBytes(top + "/book.xls/inside.txt", Text("kept\n"));
  WriteFileBytes(top + "/deck.bin", PowerPoint());
  ASSERT_EQ(symlink("nowhere", (top + "/deck.ppt").c_str()), 0);
  // Two documents that want the same name: one gets it, the other keeps its own.
  WriteFileBytes(top + "/twin.a", Word());
  WriteFileBytes(top + "/twin.b", MakeCompoundFile({u"WordDocument"}, 3));
  const auto before = SnapshotTree(top);

  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "rename");
    std::map<std::string, FixReport> reports = ByPath(Walk(top, dryRun));
    for (const char* taken : {"letter.dv", "book.bin", "deck.bin"}) {
      const FixReport& r = reports[top + "/" + taken];
      EXPECT_EQ(r.success, 0) << taken;
      EXPECT_NE(r.reason.find("already exists"), std::string::npos) << r.reason;
    }
    EXPECT_EQ(reports[top + "/book.xls/inside.txt"].success, 0);
  }

  auto after = SnapshotTree(top);
  // Exactly one twin moved to twin.doc; every other entry is as it was.
  ASSERT_EQ(after.count("twin.doc"), 1u);
  const bool aMoved = after.count("twin.a") == 0;
  auto expected = before;
  const std::string moved = aMoved ? "twin.a" : "twin.b";
  expected["twin.doc"] = expected[moved];
  expected.erase(moved);
  EXPECT_EQ(after, expected);
}

TEST(RenameNoReplace, BothWaysRefuseAnExistingName) {
  TempDir tmp;
  for (auto rename : {&RenameNoReplace, &RenameByLinkNoReplace}) {
    const std::string from = tmp / "from", to = tmp / "to", fresh = tmp / "fresh";
    WriteFileBytes(from, Text("document"));
    WriteFileBytes(to, Text("existing"));
    errno = 0;
    EXPECT_EQ(rename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(from), Text("document"));
    EXPECT_EQ(ReadFileBytes(to), Text("existing"));

    EXPECT_EQ(rename(from.c_str(), fresh.c_str()), 1);
    EXPECT_EQ(access(from.c_str(), F_OK), -1);
    EXPECT_EQ(ReadFileBytes(fresh), Text("document"));
    unlink(to.c_str());
    unlink(fresh.c_str());
  }
}

TEST(FolderWalk, LinksAreNeverFollowedAndSpecialFilesNeverOpened) {
  TempDir tmp;
  const std::string top = tmp / "top";
  WriteFileBytes(top + "/sub/inner.dv", Word());
  WriteFileBytes(tmp / "outside/target.dv", Word());
  ASSERT_EQ(symlink("..", (top + "/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (top + "/outside-folder").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside/target.dv").c_str(), (top + "/linked.dv").c_str()), 0);
  // Opening a pipe for reading would wait for a writer that never comes.
  ASSERT_EQ(mkfifo((top + "/pipe.dv").c_str(), 0644), 0);

  std::map<std::string, FixReport> reports = ByPath(Walk(top));
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[top + "/sub/inner.dv"].success, 1);
  for (const char* rel : {"sub/loop", "outside-folder", "linked.dv"}) {
    EXPECT_EQ(reports[top + "/" + rel].success, 0) << rel;
    EXPECT_NE(reports[top + "/" + rel].reason.find("link"), std::string::npos) << rel;
  }
  EXPECT_EQ(reports[top + "/pipe.dv"].success, 0);
  // Neither the link nor what it points at was renamed.
  EXPECT_EQ(access((top + "/linked.dv").c_str(), F_OK | R_OK), 0);
  EXPECT_EQ(access((tmp / "outside/target.dv").c_str(), F_OK), 0);
  EXPECT_EQ(access((tmp / "outside/target.doc").c_str(), F_OK), -1);
}

TEST(FolderWalk, ChosenFolderMayBeALink) {
  TempDir tmp;
  WriteFileBytes(tmp / "real/a.dv", Word());
  ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "chosen").c_str()), 0);
  std::vector<FixReport> reports = Walk(tmp / "chosen");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].success, 1);
  EXPECT_EQ(access((tmp / "real/a.doc").c_str(), F_OK), 0);
}

TEST(FolderWalk, StopLeavesEveryLevel) {
  TempDir tmp;
  const std::string top = tmp / "top";
  for (const char* rel : {"a/b/c/1.dv", "a/b/c/2.dv", "a/b/3.dv", "a/4.dv", "5.dv", "d/6.dv"}) {
    WriteFileBytes(top + "/" + rel, Word());
  }
  std::atomic<int> stop{0};
  std::vector<std::string> seen;
  WalkFolder(top, stop, {}, [&](const FixReport& r) {
    seen.push_back(r.path);
    stop.store(1);  // as if the stop button was pressed while this file was examined
  });
  ASSERT_EQ(seen.size(), 1u);
  // The file under way is finished, nothing after it is touched.
  auto after = SnapshotTree(top);
  int renamed = 0;
  for (const auto& [rel, content] : after) renamed += rel.ends_with(".doc");
  EXPECT_EQ(renamed, 1);

  std::atomic<int> stoppedBefore{1};
  int calls = 0;
  WalkFolder(top, stoppedBefore, {}, [&](const FixReport&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(FolderWalk, MissingFolderIsReportedOnce) {
  TempDir tmp;
  std::vector<FixReport> reports;
  std::atomic<int> stop{0};
  EXPECT_EQ(WalkFolder(tmp / "missing", stop, {}, [&](const FixReport& r) { reports.push_back(r); }), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, FixReport::Kind::kFolder);
  EXPECT_EQ(reports[0].success, 0);
}

// Runs body in a child process without root's right to ignore permission bits (when the
// tests run as root, as CI does), so that a read-only folder is read-only for the walk.
// body writes its findings as lines to the given descriptor; returns them.
std::string RunWithoutPermissionOverride(const std::function<void(int)>& body, bool& dropped) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0) {
      // nobody/nogroup: an owner-less user for whom the permission bits hold.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        _exit(3);
      }
    }
    body(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  dropped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

TEST(FolderWalk, ReadOnlyAndUnreadableFoldersFailWithoutLoss) {
  TempDir tmp;
  const std::string top = tmp / "top";
  WriteFileBytes(top + "/writable/a.dv", Word());
  WriteFileBytes(top + "/readonly/b.dv", Word());
  WriteFileBytes(top + "/closed/c.dv", Word());
  // The unprivileged child must reach the tree: open the temporary folder to everyone.
  for (const char* rel : {"", "/top", "/top/writable"}) chmod((tmp.path() + rel).c_str(), 0777);
  chmod((top + "/writable/a.dv").c_str(), 0644);
  chmod((top + "/readonly/b.dv").c_str(), 0644);
  const auto before = SnapshotTree(top);
  ASSERT_EQ(chmod((top + "/readonly").c_str(), 0555), 0);
  ASSERT_EQ(chmod((top + "/closed").c_str(), 0), 0);

  bool ran = false;
  std::string lines = RunWithoutPermissionOverride(
      [&](int fd) {
        if (access((top + "/readonly").c_str(), W_OK) == 0) {
          dprintf(fd, "permissions not enforced\n");
          return;
        }
        std::atomic<int> stop{0};
        WalkFolder(top, stop, {}, [&](const FixReport& r) {
          dprintf(fd, "%s %d %s|%s\n", r.kind == FixReport::Kind::kFolder ? "folder" : "file",
                  r.success, r.path.substr(top.size()).c_str(), r.reason.c_str());
        });
      },
      ran);
  ASSERT_TRUE(ran) << "could not run the walk as an unprivileged user";
  if (lines == "permissions not enforced\n") GTEST_SKIP() << lines;

  EXPECT_NE(lines.find("file 1 /writable/a.dv|"), std::string::npos) << lines;
  EXPECT_NE(lines.find("file 0 /readonly/b.dv|cannot rename to"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Permission denied"), std::string::npos) << lines;
  EXPECT_NE(lines.find("folder 0 /closed|cannot list folder"), std::string::npos) << lines;

  auto expected = before;
  expected["writable/a.doc"] = expected["writable/a.dv"];
  expected.erase("writable/a.dv");
  chmod((top + "/closed").c_str(), 0755);
  EXPECT_EQ(SnapshotTree(top), expected);
}

}  // namespace
}  // namespace delver
