/*
 * Checks the shared helpers for bounded byte reads, size and time text, and character conversion
 * against exact results. Each test calls its helpers directly and shares no state with the others,
 * so their order does not matter. Many inputs sit on a limit, such as a read one byte too long, a
 * size at a unit boundary or a leap day.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"
#include "common/format.h"
#include "common/text.h"

namespace delver {
namespace {

TEST(BytesTest, FieldsOutsideTheBufferReadAsZero) {
  const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  Bytes b(raw);
  EXPECT_EQ(read_le32(b, 0), 0x04030201u);
  EXPECT_EQ(read_be32(b, 1), 0x02030405u);
  // Bytes 2 to 5 are needed but the last index is 4, so the result is zero, not a value made from
  // the three bytes that exist.
  EXPECT_EQ(read_le32(b, 2), 0u);
  EXPECT_EQ(read_le16(b, 4), 0u);
  EXPECT_EQ(read_le64(b, 0), 0u);
  EXPECT_EQ(read_u8(b, UINT64_MAX), 0u);
  EXPECT_EQ(read_le32(b, UINT64_MAX - 1), 0u) << "offset plus width must not wrap";
  EXPECT_FALSE(BytesEqual(b, 3, "abc"));
  EXPECT_EQ(SubBytes(b, 3, 100).size(), 2u);
  EXPECT_TRUE(SubBytes(b, 9, 1).empty());
}

TEST(FormatTest, SizesPickTheirUnitFromTheSizeInGiB) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // 100 MiB is 104857600 bytes, under a tenth of a GiB (107374182.4), so it stays in MB.
  const Case cases[] = {
      {0, "0.0 KB"},
      {1536, "1.5 KB"},
      {100 * 1024 * 1024ull, "100.0 MB"},
      {1073741824ull / 10 * 1 + 1, "0.1 GB"},    // just above 0.1 GiB
      {5ull << 30, "5.0 GB"},
      {1ull << 40, "1024.0 GB"},                 // exactly 1 TiB is not above 1024 GiB
      {(3ull << 40), "3.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatTest, UnixTimesHaveNoLeadingZeros) {
  EXPECT_EQ(FormatUnixTime(0), "1970-1-1 0:0:0");
  EXPECT_EQ(FormatUnixTime(951782400), "2000-2-29 0:0:0");    // 400-year leap day
  EXPECT_EQ(FormatUnixTime(4107542400u), "2100-3-1 0:0:0");   // 2100 is not a leap year
  EXPECT_EQ(FormatUnixTime(1700000000), "2023-11-14 22:13:20");
  EXPECT_EQ(FormatUnixTime(UINT32_MAX), "2106-2-7 6:28:15");
  // The terminal's times: ISO 8601, zero-padded, UTC marked.
  EXPECT_EQ(FormatIsoTime(981173106), "2001-02-03 04:05:06Z");
  EXPECT_EQ(FormatIsoTime(0), "1970-01-01 00:00:00Z");
}

TEST(TextTest, ConversionsNeverDropText) {
  EXPECT_EQ(SanitizeUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(SanitizeUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(SanitizeUtf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd") << "overlong forms are invalid";
  EXPECT_EQ(ConvertToUtf8("caf\xe9", "ISO-8859-1"), "caf\xc3\xa9");
  EXPECT_EQ(ConvertToUtf8("a\x81z", "CP1252"), "a\xef\xbf\xbdz") << "an undefined byte is replaced";
  std::string utf16 = Utf8ToUtf16Le("A\xf0\x9f\x98\x80");  // A and an emoji (surrogate pair)
  // The length 6 is explicit because the text holds NUL bytes: 41 00, then the pair D83D DE00, low
  // byte first.
  EXPECT_EQ(utf16, std::string("A\0\x3d\xd8\x00\xde", 6));
  EXPECT_EQ(Utf16LeToUtf8(Bytes(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size())),
            "A\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace delver
