/*
 * Converts between byte offsets and what is seen or typed: screen lines, pixel columns and row
 * texts one way, mouse points, offsets and search bytes the other. Nothing is kept between calls,
 * so the caller must pass matching values throughout. HitTest looks y up in the lines LayOut
 * returned and compares x with the edges from ColumnsFor, which is right only if all three got the
 * same bytesPerRow. The three characters RowHex writes per byte are the same three that ColumnsFor
 * reserves and HitTest divides by.
 */
#include "ui/views/hex_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace delver::ui::hex {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Taking uint8_t keeps the argument in the range isprint accepts; a negative char would be
// undefined there.
char Printable(uint8_t b) { return std::isprint(b) ? static_cast<char>(b) : '.'; }

}  // namespace

// Rounds up, so 17 bytes at 16 a row give (17 + 15) / 16 = 2 rows, and no data gives 0.
uint64_t RowCount(uint64_t length, int bytesPerRow) {
  if (bytesPerRow <= 0) return 0;
  return (length + static_cast<uint64_t>(bytesPerRow) - 1) / static_cast<uint64_t>(bytesPerRow);
}

int RowsPerSector(int bytesPerRow) { return bytesPerRow > 0 ? std::max(1, kSectorBytes / bytesPerRow) : 0; }

// True only where a row's end meets a sector's end: at 16 bytes a row, the row at 496 ends at 512.
// Rows of 24 bytes counted from 0 first meet one at 1536.
bool EndsSector(uint64_t rowStart, int bytesPerRow) {
  return bytesPerRow > 0 && (rowStart + static_cast<uint64_t>(bytesPerRow)) % kSectorBytes == 0;
}

std::vector<ScreenLine> LayOut(uint64_t top, uint64_t length, int bytesPerRow, int lines) {
  std::vector<ScreenLine> out;
  if (bytesPerRow <= 0 || lines <= 0) return out;
  out.reserve(static_cast<size_t>(lines));
  for (uint64_t row = top; row < length && static_cast<int>(out.size()) < lines; row += bytesPerRow) {
    out.push_back({row, false});
    // The row just added may have taken the last line, so the count is checked again before the
    // separator. The separator carries the start of the row above it.
    if (EndsSector(row, bytesPerRow) && static_cast<int>(out.size()) < lines) out.push_back({row, true});
  }
  return out;
}

// For 34 lines of 16 bytes: 34 - 34 / (32 + 1) = 33 rows. With at least one line the result is at
// least 1, even for a bytesPerRow of 0, where the divisor becomes 1.
int RowsPerPage(int lines, int bytesPerRow) {
  if (lines <= 0) return 0;
  // Every full sector on the page costs one line more than its rows.
  return std::max(1, lines - lines / (RowsPerSector(bytesPerRow) + 1));
}

// With 8-pixel characters, 16 bytes and 8 digits: hexLeft is 9 * 8 = 72 (one blank after the
// address), charLeft 72 + 384 = 456, charRight 456 + 128 = 584.
Columns ColumnsFor(int charWidth, int bytesPerRow, int addressDigits) {
  Columns c;
  c.addressDigits = addressDigits;
  c.hexLeft = addressDigits > 0 ? (addressDigits + 1) * charWidth : 0;
  c.charLeft = c.hexLeft + bytesPerRow * 3 * charWidth;
  c.charRight = c.charLeft + bytesPerRow * charWidth;
  return c;
}

int AddressDigits(uint64_t lastAddress) {
  int digits = 1;
  for (uint64_t v = lastAddress >> 4; v != 0; v >>= 4) ++digits;
  return std::max(8, digits);
}

Hit HitTest(const std::vector<ScreenLine>& lines, const Columns& columns, int charWidth, int lineHeight,
            int bytesPerRow, uint64_t length, int x, int y) {
  Hit hit;
  if (lineHeight <= 0 || charWidth <= 0 || bytesPerRow <= 0 || x < 0 || y < 0) return hit;
  const size_t line = static_cast<size_t>(y / lineHeight);
  if (line >= lines.size() || lines[line].separator) return hit;
  const uint64_t row = lines[line].rowStart;
  if (row >= length) return hit;
  uint64_t offset = 0;
  if (x < columns.hexLeft) {
    hit.area = kAddressArea;
    offset = row;
  } else if (x < columns.charLeft) {
    // Each byte has three cells: high digit, low digit, blank. The blank counts as the low nibble
    // of the byte before it.
    const int cell = (x - columns.hexLeft) / charWidth;
    offset = row + static_cast<uint64_t>(cell / 3);
    hit.area = cell % 3 == 0 ? kHighNibble : kLowNibble;
  } else if (x < columns.charRight) {
    offset = row + static_cast<uint64_t>((x - columns.charLeft) / charWidth);
    hit.area = kCharArea;
  } else {
    return {};
  }
  // A short last row still has cells beyond the data. A fresh Hit is returned because hit.area is
  // already set by now.
  if (offset >= length) return {};
  hit.offset = static_cast<int64_t>(offset);
  return hit;
}

std::string AddressText(uint64_t address, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(address));
  return text;
}

std::string RowHex(const uint8_t* data, uint64_t length, uint64_t rowStart, int bytesPerRow) {
  std::string out;
  out.reserve(static_cast<size_t>(bytesPerRow) * 3);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < bytesPerRow; ++i) {
    const uint64_t at = rowStart + static_cast<uint64_t>(i);
    if (data != nullptr && at < length) {
      out += kDigits[data[at] >> 4];
      out += kDigits[data[at] & 15];
      out += ' ';
    } else {
      out += "   ";
    }
  }
  return out;
}

// Stops at the end of the data instead of padding as RowHex does; no column follows this one.
std::string RowChars(const uint8_t* data, uint64_t length, uint64_t rowStart, int bytesPerRow) {
  std::string out;
  for (int i = 0; i < bytesPerRow; ++i) {
    const uint64_t at = rowStart + static_cast<uint64_t>(i);
    if (data == nullptr || at >= length) break;
    out += Printable(data[at]);
  }
  return out;
}

std::optional<uint64_t> ParseOffset(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  int base = 10;
  // A bare "0x" is not taken as a prefix and then fails on the x. Without a marker the base stays
  // 10, so "1f" is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    base = 16;
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return std::nullopt;
    // Tests before multiplying, so value cannot wrap: 18446744073709551615 is accepted, one more
    // is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

std::optional<std::string> ParseHexBytes(std::string_view text) {
  std::string out;
  // Holds the first digit of a pair until its second arrives; -1 means no digit is waiting.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (high >= 0) return std::nullopt;  // a lone digit before a space
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  if (high >= 0 || out.empty()) return std::nullopt;
  return out;
}

int64_t FindBytes(const uint8_t* data, uint64_t length, std::string_view needle, uint64_t from) {
  // The size check also keeps the subtraction for lastStart below from wrapping.
  if (data == nullptr || needle.empty() || needle.size() > length) return -1;
  auto search = [&](uint64_t begin, uint64_t stop) -> int64_t {
    // Start positions in [begin, stop): the first byte found by memchr, the rest compared.
    const uint8_t first = static_cast<uint8_t>(needle[0]);
    for (uint64_t at = begin; at < stop;) {
      const void* hit = std::memchr(data + at, first, static_cast<size_t>(stop - at));
      if (hit == nullptr) return -1;
      at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data);
      if (std::memcmp(data + at + 1, needle.data() + 1, needle.size() - 1) == 0) return static_cast<int64_t>(at);
      ++at;
    }
    return -1;
  };
  // One past the last start at which needle still fits, which keeps memcmp inside the data: 10
  // bytes and a needle of 3 give 8, so starts run from 0 to 7.
  const uint64_t lastStart = length - needle.size() + 1;
  if (from < lastStart) {
    const int64_t found = search(from, lastStart);
    if (found >= 0) return found;
  }
  // The bound limits starts, not ends, so a match that begins before from and runs across it is
  // still found.
  return search(0, std::min(from, lastStart));
}

std::string HexText(const uint8_t* data, uint64_t length) {
  std::string out;
  static const char kDigits[] = "0123456789ABCDEF";
  out.reserve(static_cast<size_t>(length) * 3);
  for (uint64_t i = 0; i < length; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string PrintableText(const uint8_t* data, uint64_t length) {
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (uint64_t i = 0; i < length; ++i) out += Printable(data[i]);
  return out;
}

}  // namespace delver::ui::hex
