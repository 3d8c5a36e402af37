// Recognition on byte buffers and the new-name rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/doc_type.h"
#include "fixer_fixtures.h"

namespace delver {
namespace {

using fixertest::ByteVec;

// A directory sector of eight entries; names are written as UTF-16LE.
ByteVec Directory(const std::vector<std::u16string>& names) {
  ByteVec dir(kOle2DirectoryReadSize, 0);
  for (size_t e = 0; e < names.size() && e < 8; ++e) {
    for (size_t i = 0; i < names[e].size() && i < 32; ++i) {
      dir[e * 128 + 2 * i] = static_cast<uint8_t>(names[e][i]);
      dir[e * 128 + 2 * i + 1] = static_cast<uint8_t>(names[e][i] >> 8);
    }
  }
  return dir;
}

struct Ole2Case {
  const char* what;
  std::vector<std::u16string> names;
  const char* extension;
};

TEST(Ole2Directory, StreamNamesDecideTheExtension) {
  const Ole2Case cases[] = {
      {"root then Workbook", {u"Root Entry", u"Workbook"}, "xls"},
      {"older Excel Book stream", {u"Root Entry", u"Book"}, "xls"},
      {"WordDocument second", {u"Root Entry", u"WordDocument"}, "doc"},
      {"PowerPoint Document", {u"Root Entry", u"Current User", u"PowerPoint Document"}, "ppt"},
      {"only four characters count", {u"Root Entry", u"Workshop notes"}, "xls"},
      {"first matching entry decides", {u"Root Entry", u"WordDocument", u"Workbook"}, "doc"},
      {"eighth entry is examined",
       {u"R", u"a", u"b", u"c", u"d", u"e", u"f", u"PowerPoint Document"}, "ppt"},
      {"three characters are not enough", {u"Root Entry", u"Wor"}, ""},
      {"case matters", {u"Root Entry", u"WORDDOCUMENT"}, ""},
      {"other compound file", {u"Root Entry", u"Contents", u"\x05SummaryInformation"}, ""},
      {"empty directory", {}, ""},
  };
  for (const Ole2Case& c : cases) {
    EXPECT_EQ(Ole2ExtensionFromDirectory(Directory(c.names)), c.extension) << c.what;
  }
}

TEST(Ole2Directory, NamesMustBeUtf16AndWithinEightEntries) {
  ByteVec ascii(kOle2DirectoryReadSize, 0);
  std::string word = "WordDocument";
  std::copy(word.begin(), word.end(), ascii.begin() + 128);
  EXPECT_EQ(Ole2ExtensionFromDirectory(ascii), "");

  // A ninth entry lies outside the bytes read; even a longer buffer does not reach it.
  ByteVec nine = Directory({u"Root Entry"});
  nine.resize(9 * 128, 0);
  ByteVec ninth = Directory({u"WordDocument"});
  std::copy(ninth.begin(), ninth.begin() + 128, nine.begin() + 8 * 128);
  EXPECT_EQ(Ole2ExtensionFromDirectory(nine), "");

  // A truncated buffer is read as far as it goes, never past it.
  ByteVec cut = Directory({u"Root Entry", u"Word"});
  cut.resize(128 + 6);
  EXPECT_EQ(Ole2ExtensionFromDirectory(cut), "");
}

TEST(Ole2Header, DirectoryOffsetIsSixtyFourBit) {
  ByteVec header(kOle2HeaderReadSize, 0);
  EXPECT_EQ(Ole2DirectoryOffset(header), 512u);
  header[0x30] = 3;
  EXPECT_EQ(Ole2DirectoryOffset(header), 4u * 512);
  // 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and point back at the header.
  header[0x30] = header[0x31] = header[0x32] = header[0x33] = 0xFF;
  EXPECT_EQ(Ole2DirectoryOffset(header), (uint64_t{1} << 32) * 512);
  EXPECT_EQ(Ole2DirectoryOffset(ByteVec(10, 0xFF)), 512u);  // field missing: zero
}

// The package window with a local header placed at pos and name after it.
ByteVec Window(std::initializer_list<std::pair<size_t, std::string>> headers) {
  ByteVec window(kOoxmlWindowSize, 0);
  for (const auto& [pos, name] : headers) {
    const uint8_t sig[4] = {'P', 'K', 3, 4};
    std::copy(sig, sig + 4, window.begin() + pos);
    std::copy(name.begin(), name.end(), window.begin() + pos + 30);
  }
  return window;
}

TEST(OoxmlWindow, LocalHeaderNamesDecideTheExtension) {
  struct Case {
    const char* what;
    ByteVec window;
    const char* extension;
  } cases[] = {
      {"word part", Window({{0, "word/document.xml"}}), "docx"},
      {"xl part", Window({{100, "xl/workbook.xml"}}), "xlsx"},
      {"ppt part", Window({{700, "ppt/presentation.xml"}}), "pptx"},
      {"first matching header decides",
       Window({{10, "[Content_Types].xml"}, {300, "xl/a.xml"}, {900, "word/b.xml"}}), "xlsx"},
      {"last start position 1535", Window({{1535, "word/x"}}), "docx"},
      {"position 1536 is not examined", Window({{1536, "word/x"}}), ""},
      {"names without the slash", Window({{0, "xlsx/a"}, {200, "words/"}, {400, "ppt"}}), ""},
      {"no header at all", ByteVec(kOoxmlWindowSize, 0), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OoxmlExtensionFromWindow(c.window), c.extension) << c.what;
  }
  // A signature whose name would lie past a short buffer is not read past it.
  ByteVec shortWindow = {'P', 'K', 3, 4, 0, 0};
  EXPECT_EQ(OoxmlExtensionFromWindow(shortWindow), "");
}

TEST(NewDocumentName, CutsAfterTheLastDotOfTheFileName) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"/r/file12.dv", "doc", "/r/file12.doc"},
      {"/r/a.xls", "doc", "/r/a.doc"},
      {"/r/a.b.c", "xlsx", "/r/a.b.xlsx"},
      {"/r/name.", "ppt", "/r/name.ppt"},
      {"/r/right.doc", "doc", "/r/right.doc"},
      // No dot in the file name: the whole name stays, never a cut inside a folder name.
      {"/r/file12", "doc", "/r/file12.doc"},
      {"/r/sub.d/noext", "docx", "/r/sub.d/noext.docx"},
      // A hidden file's leading dot is no extension separator.
      {"/r/.recovered", "xls", "/r/.recovered.xls"},
      {"/r/.recovered.tmp", "xls", "/r/.recovered.xls"},
      {"plain", "doc", "plain.doc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewDocumentName(c.path, c.ext), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace delver
