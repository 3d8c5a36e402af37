#include <gtest/gtest.h>

#include "common/text.h"
#include "persist/dvl_file.h"
#include "test_support.h"

namespace delver {
namespace {

using test::TempDir;

TEST(DvlFileTest, RoundTripAndExactText) {
  TempDir dir;
  RaidSettings s;
  s.columns = 4;
  s.level = 2;
  s.layout = 3;
  s.blockIndex = 9;
  s.startText = "1048576";
  s.delayText = "16";
  ASSERT_TRUE(GenerateRaidGrid(4, 2, 3, 16, s.grid));
  s.grid[1][0] = "D";  // an edited cell is kept as it stands
  ASSERT_TRUE(SaveDvl(dir / "set.dvl", s).ok());
  const std::string bytes = test::ReadFile(dir / "set.dvl");
  EXPECT_EQ(bytes, Utf8ToUtf16Le("4\t2\t3\t9\t1048576\t16\t;P\t0\t1\t2\t;D\tP\t4\t5\t;6\t7\tP\t8\t;9\t10\t11\tP\t;"));
  DvlLoad load;
  Status loaded = LoadDvl(dir / "set.dvl", load);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  EXPECT_EQ(load.headerFields, 6);
  EXPECT_EQ(load.settings, s);

  // A layout without rows.
  RaidSettings empty;
  empty.columns = 3;
  empty.level = 4;
  empty.delayText = "0";
  ASSERT_TRUE(SaveDvl(dir / "empty.dvl", empty).ok());
  ASSERT_TRUE(LoadDvl(dir / "empty.dvl", load).ok());
  EXPECT_EQ(load.settings, empty);
}

TEST(DvlFileTest, DamagedFiles) {
  auto u16 = [](const std::string& s) { return Utf8ToUtf16Le(s); };
  struct Case {
    std::string bytes;
    bool ok;
    int fields;
    size_t rows;
    std::string error;
  };
  const Case cases[] = {
      {"", false, 0, 0, "no header"},
      {u16(";4\t2\t"), false, 0, 0, "no header"},
      {u16("4\t2\t0\t7\t0\t16\t"), false, 0, 0, "no header"},
      {u16("4\t2\t0;0\t1\t2\tP\t;"), true, 2, 0, ""},  // a field without its TAB ends the header
      {u16("4\t7\t0\t7\t0\t16\t;"), false, 0, 0, "RAID level index \"7\""},
      {u16("0\t2\t0\t7\t0\t16\t;"), false, 0, 0, "column count"},
      {u16("99999999999\t2\t0\t7\t0\t16\t;"), false, 0, 0, "column count"},
      {u16("4\t2\t0\t17\t0\t16\t;"), false, 0, 0, "block-size index"},
      // Rows: extra cells ignored, missing ones empty, a truncated last row kept.
      {u16("2\t0\t0\t0\t0\t16\t;0\t1\t9\t;2\t;3\t4\t"), true, 6, 3, ""},
      // Text after a NUL is not read; an odd last byte is ignored.
      {u16("2\t0\t0\t0\t0\t16\t;0\t1\t;") + std::string(2, '\0') + u16("2\t3\t;") + "x", true, 6, 1, ""},
  };
  for (const auto& c : cases) {
    DvlLoad load;
    Status parsed = ParseDvl(c.bytes, load);
    EXPECT_EQ(parsed.ok(), c.ok) << Utf16LeToUtf8(Bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size() & ~size_t(1)));
    if (!c.ok) {
      // The message names the field at fault: what the user is told to look at.
      EXPECT_EQ(parsed.code(), StatusCode::kDamaged);
      EXPECT_NE(parsed.message().find(c.error), std::string::npos) << parsed.message();
      continue;
    }
    EXPECT_EQ(load.headerFields, c.fields);
    EXPECT_EQ(load.settings.grid.size(), c.rows);
  }
  DvlLoad load;
  ASSERT_TRUE(ParseDvl(u16("2\t0\t0\t0\t0\t16\t;0\t1\t9\t;2\t;3\t4\t"), load).ok());
  EXPECT_EQ(load.settings.grid, (RaidGrid{{"0", "1"}, {"2", ""}, {"3", "4"}}));

  // Too many rows for the 16-bit row index.
  std::string many = "1\t0\t0\t0\t0\t16\t;";
  for (int i = 0; i < 70000; ++i) many += "0\t;";
  EXPECT_EQ(ParseDvl(u16(many), load).code(), StatusCode::kDamaged);

  TempDir dir;
  Status absent = LoadDvl(dir / "absent.dvl", load);
  EXPECT_EQ(absent.code(), StatusCode::kNotFound);
  EXPECT_EQ(absent.message(), "No such file or directory");  // the terminal shows it after the name
  EXPECT_EQ(LoadDvl(dir.path(), load).code(), StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace delver
