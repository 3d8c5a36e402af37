// The arithmetic of the hex display, apart from any widget so that it can be checked alone:
// which screen line shows which row, where the 512-byte sector gaps fall, what a point hits,
// and the texts of one row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace delver::ui::hex {

constexpr int kSectorBytes = 512;

// What the caret is on.
enum Area : int { kAddressArea = 0, kCharArea = 1, kHighNibble = 2, kLowNibble = 3 };

// One screen line: a row of data (its first byte's offset) or the empty line after a row that
// ends a 512-byte sector.
struct ScreenLine {
  uint64_t rowStart = 0;
  bool separator = false;
};

// Rows the data fills (the last one may be short).
uint64_t RowCount(uint64_t length, int bytesPerRow);
// Rows of one 512-byte sector.
int RowsPerSector(int bytesPerRow);
// Whether an empty line with the sector rule follows the row starting at rowStart.
bool EndsSector(uint64_t rowStart, int bytesPerRow);
// The first `lines` screen lines from the row at top (fewer when the data ends first).
std::vector<ScreenLine> LayOut(uint64_t top, uint64_t length, int bytesPerRow, int lines);
// Data rows that fit on a page of `lines` screen lines whatever the sector gaps take.
int RowsPerPage(int lines, int bytesPerRow);

// Horizontal layout in pixels.
struct Columns {
  int addressDigits = 8;
  int hexLeft = 0;   // left edge of the hexadecimal column
  int charLeft = 0;  // left edge of the character column
  int charRight = 0;
};
// addressDigits 0: addresses hidden.
Columns ColumnsFor(int charWidth, int bytesPerRow, int addressDigits);
// Digits an address needs: 8, or more when the last address shown does not fit in 8.
int AddressDigits(uint64_t lastAddress);

struct Hit {
  int64_t offset = -1;  // -1: nothing was hit
  int area = -1;
  bool ok() const { return offset >= 0; }
};
// What the point (x, y) of the client area hits; separator lines and rows past the data hit
// nothing.
Hit HitTest(const std::vector<ScreenLine>& lines, const Columns& columns, int charWidth, int lineHeight,
            int bytesPerRow, uint64_t length, int x, int y);

// "0000A1F0" with `digits` upper-case digits.
std::string AddressText(uint64_t address, int digits);
// The hexadecimal column of one row: "4D 5A 90 " per byte, a short row padded with spaces to
// the full width.
std::string RowHex(const uint8_t* data, uint64_t length, uint64_t rowStart, int bytesPerRow);
// The character column of one row: printable bytes as themselves, others as ".".
std::string RowChars(const uint8_t* data, uint64_t length, uint64_t rowStart, int bytesPerRow);

// An offset typed by a person: "0x1F0" or "1f0h" as hexadecimal, "496" as decimal.
std::optional<uint64_t> ParseOffset(std::string_view text);
// Bytes typed as hexadecimal pairs, spaces allowed between them ("4d 5A90"); nothing for an
// odd digit count or another character.
std::optional<std::string> ParseHexBytes(std::string_view text);
// The first place at or after from where needle occurs, else from the start up to from (the
// search wraps); -1 when it does not occur.
int64_t FindBytes(const uint8_t* data, uint64_t length, std::string_view needle, uint64_t from);
// Bytes as "4D 5A 90" and as their printable form.
std::string HexText(const uint8_t* data, uint64_t length);
std::string PrintableText(const uint8_t* data, uint64_t length);

}  // namespace delver::ui::hex
