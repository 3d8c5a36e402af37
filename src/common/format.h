// Human-readable sizes and times, as every view and the terminal show them.
#pragma once

#include <cstdint>
#include <string>

namespace delver {

// Size with one decimal in KB, MB, GB or TB (the unit chosen from the size in GiB).
std::string FormatSize(uint64_t bytes);

// Seconds since 1970-01-01 UTC as "Y-M-D h:m:s" without leading zeros (the window's columns).
std::string FormatUnixTime(uint32_t seconds);

// ISO 8601 as the terminal shows times: "2017-07-07 07:07:07Z" in UTC, or with local the
// machine's zone as "2017-07-07 09:07:07+02:00".
std::string FormatIsoTime(uint32_t seconds, bool local = false);

}  // namespace delver
