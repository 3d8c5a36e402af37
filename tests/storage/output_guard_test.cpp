// The output check every writer makes, and the file that carries its name only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/output_file.h"
#include "storage/output_guard.h"
#include "test_support.h"

namespace delver::test {
namespace {

// One row of the table below. The code is compared only when a refusal text is given, so accepted
// rows leave it at its default.
struct Case {
  const char* what;
  std::string path;
  OutputRules rules;
  std::vector<std::string> sources;
  const char* refusal;  // a piece of the reason; nullptr: accepted
  StatusCode code = StatusCode::kRefused;
};

TEST(OutputGuard, RefusesWhatIsExaminedAndWhatCannotBeMade) {
  TempDir t;
  WriteFile(t / "image.img", std::string(4096, 'x'));
  WriteFile(t / "other.bin", "o");
  WriteFile(t / "opened.img", std::string(512, 'y'));
  // Both links are made before the table runs. The first must be followed to reach the image; the
  // second has no target, yet its own name counts as taken.
  symlink((t / "image.img").c_str(), (t / "link-to-image").c_str());
  symlink((t / "nowhere").c_str(), (t / "dangling").c_str());
  mkdir((t / "folder").c_str(), 0755);
  // A file this process opened for reading is a source without being named.
  int fd = open((t / "opened.img").c_str(), O_RDONLY);
  // The row for opened.img passes an empty source list, so its refusal can come only from this
  // call.
  NoteSourceOpened(fd);
  const std::vector<std::string> img{t / "image.img"};
  // The second value allows replacing an existing file. The rows for the image use force to show
  // that this permission does not extend to a source.
  const OutputRules file{OutputKind::kFile, false}, force{OutputKind::kFile, true}, folder{OutputKind::kFolder, false};
  const std::vector<Case> cases = {
      {"new file", t / "new.dvscn", file, img, nullptr},
      {"the image itself", t / "image.img", force, img, "storage being examined"},
      {"the image through a link", t / "link-to-image", force, img, "storage being examined"},
      {"a file opened for reading", t / "opened.img", force, {}, "storage being examined"},
      {"a character device", "/dev/null", force, img, "is a device"},
      {"an existing file", t / "other.bin", file, img, "already exists", StatusCode::kAlreadyExists},
      {"an existing file with replace", t / "other.bin", force, img, nullptr},
      {"a dangling link", t / "dangling", file, img, "already exists", StatusCode::kAlreadyExists},
      {"a folder as a file", t / "folder", force, img, "is a folder", StatusCode::kInvalidArgument},
      {"a missing folder", t / "missing/out.dvscn", file, img, "cannot be used", StatusCode::kCannotOpen},
      {"below a file", t / "other.bin/out", file, img, "not a folder", StatusCode::kInvalidArgument},
      {"an existing folder", t / "folder", folder, img, nullptr},
      {"a new folder", t / "new-folder", folder, img, nullptr},
      {"a file as a folder", t / "other.bin", folder, img, "not a folder", StatusCode::kInvalidArgument},
      {"the image as a folder", t / "image.img", folder, img, "storage being examined"},
      {"a device as a folder", "/dev/null", folder, img, "is a device"},
  };
  for (const Case& c : cases) {
    const Status why = OutputRefusal(c.path, c.rules, c.sources);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(why.ok()) << c.what << ": " << why.message();
    } else {
      // The code and a piece of the message are both checked, so a row cannot pass by being
      // refused for another reason.
      EXPECT_EQ(why.code(), c.code) << c.what << ": " << why.message();
      EXPECT_NE(why.message().find(c.refusal), std::string::npos) << c.what << ": " << why.message();
    }
  }
  close(fd);
}

TEST(OutputGuard, RefusesAReadOnlyFolder) {
  TempDir t;
  std::string ro = t / "ro";
  mkdir(ro.c_str(), 0755);
  // Root writes anywhere a permission allows nothing: a read-only mount shows the refusal then.
  bool mounted = false;
  // Permission bits do not stop root, so root gets a read-only tmpfs over the folder. Where
  // mounting is not permitted, as in many containers, the test is skipped because nothing would
  // cause the refusal.
  if (geteuid() == 0) {
    mounted = test::Run("mount -t tmpfs -o ro,size=64k tmpfs " + ShellQuote(ro) + " 2>/dev/null").status == 0;
    if (!mounted) GTEST_SKIP() << "no read-only mount here";
  } else {
    chmod(ro.c_str(), 0555);
  }
  const Status why = OutputRefusal(ro + "/out.img", {OutputKind::kFile, false});
  EXPECT_EQ(why.code(), StatusCode::kCannotOpen);
  EXPECT_NE(why.message().find("cannot be written"), std::string::npos) << why.message();
  // An existing folder given as the output folder must itself be writable, not only the parent of
  // a new file.
  EXPECT_NE(OutputRefusal(ro, {OutputKind::kFolder, false}).message().find("cannot be written"), std::string::npos);
  // Undone before the temporary folder goes out of scope, since a mount left here would outlive
  // the test.
  if (mounted) test::Run("umount " + ShellQuote(ro));
  chmod(ro.c_str(), 0755);
}

TEST(OutputFile, CarriesItsNameOnlyWhenCommitted) {
  TempDir t;
  {
    OutputFile f;
    ASSERT_TRUE(f.Create(t / "a.bin"));
    ASSERT_TRUE(f.Write("abc", 3));
    struct stat st {};
    // A failing stat is the expected result: after Write the bytes exist, but not yet under the
    // final name.
    EXPECT_NE(stat((t / "a.bin").c_str(), &st), 0) << "named before it is complete";
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(ReadFile(t / "a.bin"), "abc");

  {  // Never replaces without being told to; the bytes stay temporary until another name is given.
    OutputFile f;
    ASSERT_TRUE(f.Create(t / "a.bin"));
    ASSERT_TRUE(f.Write("new", 3));
    EXPECT_FALSE(f.Commit());
    // errno is read straight after the failed commit, because a later library call could overwrite
    // it.
    EXPECT_EQ(errno, EEXIST);
    // The refused commit leaves the file usable. CommitAs takes a bare name, and the result lands
    // in the folder given to Create.
    ASSERT_TRUE(f.CommitAs("b.bin"));
  }
  EXPECT_EQ(ReadFile(t / "a.bin"), "abc");
  EXPECT_EQ(ReadFile(t / "b.bin"), "new");

  {  // Given up: removed, or kept apart as NAME.incomplete.
    OutputFile gone, kept;
    ASSERT_TRUE(gone.Create(t / "c.bin"));
    ASSERT_TRUE(gone.Write("x", 1));
    // Discard returns the name under which the bytes were kept, so removal gives an empty string.
    EXPECT_EQ(gone.Discard(false), "");
    ASSERT_TRUE(kept.Create(t / "d.bin"));
    ASSERT_TRUE(kept.Write("half", 4));
    EXPECT_EQ(kept.Discard(true), "d.bin.incomplete");
  }
  {  // Dropped without a word (an exception, an early return): removed.
    OutputFile f;
    ASSERT_TRUE(f.Create(t / "e.bin"));
  }
  // The option -A also lists names that begin with a dot, so a temporary file left by any block
  // above would break this exact list.
  std::vector<std::string> names;
  for (const auto& line : Lines(test::Run("ls -A " + ShellQuote(t.path())).out)) names.push_back(line);
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin", "d.bin.incomplete"}));
}

}  // namespace
}  // namespace delver::test
