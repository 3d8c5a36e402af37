// delver carve on an ext4 image made by mke2fs holding files of known types: every file is
// found by its header with its type, files whose header tells their size come back byte for
// byte, and the image is never changed. And on a raw image of files of every type laid at
// sector boundaries with random gaps: each carved file ends where its structure ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "test_support.h"

namespace delver::test {
namespace {

std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) >> 3);
  return s;
}

TEST(CarveCommand, FindsFilesByHeaderAndWritesThoseOfKnownSize) {
  TempDir t;
  std::filesystem::create_directories(t / "src/pictures");
  std::string pixels = Pattern(30000, 1);
  std::string bmp = "BM" + Le32(54 + pixels.size()) + Le32(0) + Le32(54) + Le32(40) + Le32(100) + Le32(100) + Le16(1) +
                    Le16(24) + Le32(0) + std::string(20, '\0') + pixels;
  std::string samples = Pattern(20000, 2);
  std::string wav = "RIFF" + Le32(36 + samples.size()) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(8000) +
                    Le32(16000) + Le16(2) + Le16(16) + "data" + Le32(samples.size()) + samples;
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + Pattern(9000, 3);
  WriteFile(t / "src/pictures/photo.bmp", bmp);
  WriteFile(t / "src/sound.wav", wav);
  WriteFile(t / "src/paper.pdf", pdf);
  std::string img = t / "fs.img";
  ASSERT_TRUE(RunOk("mke2fs -F -q -t ext4 -b 4096 -d " + ShellQuote(t / "src") + " " + ShellQuote(img) + " 8M"));
  std::string digest = FileDigest(img);

  CommandResult r = test::Run(DelverBin() + " carve " + ShellQuote(img) + " --json -q");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> found;  // type -> its line
  for (const std::string& line : Lines(r.out)) {
    size_t a = line.find("\"type\": \"") + 9;
    found[line.substr(a, line.find('"', a) - a)] = line;
  }
  ASSERT_TRUE(found.count("BMP")) << r.out;
  ASSERT_TRUE(found.count("WAV")) << r.out;
  ASSERT_TRUE(found.count("PDF")) << r.out;
  EXPECT_NE(found["BMP"].find("\"size\": " + std::to_string(bmp.size()) + ", \"complete\": true}"), std::string::npos) << found["BMP"];
  EXPECT_NE(found["WAV"].find("\"size\": " + std::to_string(wav.size()) + ", \"complete\": true}"), std::string::npos) << found["WAV"];
  EXPECT_NE(found["PDF"].find("\"size\": 0, \"complete\": false}"), std::string::npos) << found["PDF"];

  // Only the types asked for; the partition form scans the file system alone.
  CommandResult some = test::Run(DelverBin() + " carve " + ShellQuote(img) + " -p 0 --types bmp,Pdf --json -q");
  ASSERT_EQ(some.status, 0) << some.err;
  EXPECT_EQ(Lines(some.out).size(), 2u) << some.out;

  std::string out = t / "out";
  CommandResult w = test::Run(DelverBin() + " carve " + ShellQuote(img) + " -q -o " + ShellQuote(out));
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  std::map<std::string, std::string> written;
  for (const auto& f : std::filesystem::recursive_directory_iterator(out))
    if (f.is_regular_file()) written[f.path().extension().string()] = ReadFile(f.path().string());
  EXPECT_EQ(written[".BMP"], bmp);
  EXPECT_EQ(written[".WAV"], wav);
  // A size the header does not tell runs to the next hit or the end: the file is inside it.
  EXPECT_EQ(written[".PDF"].substr(0, pdf.size()), pdf);

  // Saved hits come back into the device later: the FILETYPE partition lists and reads them.
  std::string saved = t / "hits.dvscn";
  ASSERT_EQ(test::Run(DelverBin() + " carve " + ShellQuote(img) + " -q --save " + ShellQuote(saved)).status, 0);
  std::string bmpOffset = found["BMP"].substr(11, found["BMP"].find(',') - 11);
  CommandResult cat = test::Run(DelverBin() + " cat " + ShellQuote(img) + " --scan-info " + ShellQuote(saved) +
                                " -p Partition1 '#" + bmpOffset + "'");
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, bmp);
  CommandResult listed = test::Run(DelverBin() + " ls " + ShellQuote(img) + " --scan-info " + ShellQuote(saved) +
                                   " -p Partition1 -r");
  EXPECT_NE(listed.out.find("Root/WAV"), std::string::npos) << listed.out << listed.err;
  CommandResult notScan = test::Run(DelverBin() + " ls " + ShellQuote(img) + " --scan-info " + ShellQuote(img) + " -p 0");
  EXPECT_EQ(notScan.status, 1);
  EXPECT_NE(notScan.err.find("not a scan information file"), std::string::npos) << notScan.err;
  EXPECT_NE(test::Run(DelverBin() + " carve " + ShellQuote(img) + " -q --save " + ShellQuote(img)).status, 0);

  CommandResult bad = test::Run(DelverBin() + " carve " + ShellQuote(img) + " --types jpeg");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown file type \"jpeg\""), std::string::npos) << bad.err;
  EXPECT_EQ(FileDigest(img), digest);
}

// The corpus of tests/fixtures/carve_corpus.py (with Qt's JPEG, PNG and BMP pictures when the
// picture tool was built): every complete file comes back byte for byte, PNG and ZIP files
// laid in two pieces (random bytes or another file between) come back joined, a file's own
// content (a zipped picture, an Exif thumbnail) is not listed again, and a cut-off PNG is
// listed as incomplete.
TEST(CarveCommand, EveryFileOfTheCorpusEndsWhereItsStructureEnds) {
  TempDir t;
  std::string pictures;
#ifdef DELVER_PICTURE_TOOL
  pictures = t / "pictures";
  std::filesystem::create_directories(pictures);
  ASSERT_TRUE(RunOk(ShellQuote(DELVER_PICTURE_TOOL) + " " + ShellQuote(pictures)));
#endif
  if (!RunOk("python3 -c 'import zipfile, zlib, wave'")) GTEST_SKIP() << "python3 with zipfile, zlib and wave needed";
  std::string corpus = t / "corpus";
  ASSERT_TRUE(RunOk("python3 " + ShellQuote(FixturesDir() + "/carve_corpus.py") + " " + ShellQuote(corpus) +
                    (pictures.empty() ? "" : " " + ShellQuote(pictures))));
  std::string img = corpus + "/carve.img";
  std::string digest = FileDigest(img);
  struct Placed {
    std::string name;
    uint64_t offset = 0, size = 0;
    bool complete = true;
    std::string gap;  // "FIRST+GAP" for a file in two pieces, else "-"
  };
  std::vector<Placed> placed;
  std::istringstream manifest(ReadFile(corpus + "/manifest.txt"));
  for (Placed p; manifest >> p.name >> p.offset >> p.size >> p.complete >> p.gap;) placed.push_back(p);
  ASSERT_GE(placed.size(), 20u);

  CommandResult listed = test::Run(DelverBin() + " carve " + ShellQuote(img) + " --json -q");
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::map<uint64_t, std::string> lines;  // offset -> its JSON line
  for (const std::string& line : Lines(listed.out)) lines[std::stoull(line.substr(11))] = line;
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(lines.count(p.offset)) << listed.out;
    std::string want = p.complete ? "\"size\": " + std::to_string(p.size) + ", \"complete\": true" : "\"complete\": false}";
    if (p.gap != "-") {
      // Two pieces: [offset, first] and [offset + first + gap, size - first].
      uint64_t first = std::stoull(p.gap), gap = std::stoull(p.gap.substr(p.gap.find('+') + 1));
      want += ", \"pieces\": [[" + std::to_string(p.offset) + ", " + std::to_string(first) + "], [" +
              std::to_string(p.offset + first + gap) + ", " + std::to_string(p.size - first) + "]]";
    }
    EXPECT_NE(lines[p.offset].find(want), std::string::npos) << lines[p.offset];
  }
  // One line per placed file: nothing inside a file is listed again.
  EXPECT_EQ(lines.size(), placed.size()) << listed.out;

  std::string out = t / "out";
  CommandResult w = test::Run(DelverBin() + " carve " + ShellQuote(img) + " -q -o " + ShellQuote(out));
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  std::multiset<std::string> written;
  bool rootFolders = true;  // every file as DIR/Root/TYPEn/k.TYPE, as the help says
  for (const auto& f : std::filesystem::recursive_directory_iterator(out)) {
    if (!f.is_regular_file()) continue;
    written.insert(FileDigest(f.path().string()));
    rootFolders &= f.path().parent_path().parent_path() == std::filesystem::path(out) / "Root";
  }
  EXPECT_TRUE(rootFolders);
  EXPECT_EQ(written.size(), placed.size());
  for (const Placed& p : placed) {
    if (p.complete) EXPECT_TRUE(written.count(FileDigest(corpus + "/files/" + p.name))) << p.name << " not byte-exact";
  }
  EXPECT_EQ(FileDigest(img), digest);
}

}  // namespace
}  // namespace delver::test
