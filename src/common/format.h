// Human-readable sizes and times, as every view and the terminal show them.
#pragma once

#include <cstdint>
#include <string>

namespace delver {

// Size with one decimal in KB, MB, GB or TB (the unit chosen from the size in GiB).
std::string FormatSize(uint64_t bytes);

// Seconds since 1970-01-01 UTC as "Y-M-D h:m:s" without leading zeros.
std::string FormatUnixTime(uint32_t seconds);

}  // namespace delver
