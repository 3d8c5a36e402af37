// The map file of GNU ddrescue: which byte ranges of an imaged device were read. Operators
// image failing disks with it; the ranges it could not read are zeros in the image, and
// naming them lets every reader treat those zeros as unreadable instead of as data.
#pragma once

#include <cstdint>
#include <string>

#include "common/range_set.h"

namespace delver {

// Reads the map file at path into unread: every block whose status is not finished ('+')
// ('?' not tried, '*' not trimmed, '/' not scraped, '-' bad sector). False with a reason
// when the file cannot be read or is not a map file.
bool ReadRescueMap(const std::string& path, RangeSet& unread, std::string* error);

// The same from the text of a map file.
bool ParseRescueMap(const std::string& text, RangeSet& unread, std::string* error);

// Text of a map file for a copy of size bytes in which the ranges of bad are unread
// (status '-'), the bytes from tried on were never reached ('?'), and the rest is finished
// ('+').
std::string FormatRescueMap(uint64_t size, const RangeSet& bad, uint64_t tried = UINT64_MAX);

}  // namespace delver
