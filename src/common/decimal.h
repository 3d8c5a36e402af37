// Decimal numbers as people type them: the digits a text starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace delver {

// Reads the decimal digits text starts with into value (0 when there are none) and gives how
// many it read; nothing when the number does not fit 64 bits.
inline std::optional<size_t> LeadingDecimal(std::string_view text, uint64_t& value) {
  value = 0;
  size_t n = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    const uint64_t digit = static_cast<uint64_t>(text[n] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return n;
}

}  // namespace delver
