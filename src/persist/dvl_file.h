// DVL files: the RAID editor's settings and layout grid as UTF-16LE text without a
// byte-order mark or line breaks. Header "%d\t%d\t%d\t%d\t%s\t%s\t;" (columns, level,
// layout, block-size index, start-offset text, delay text), then each grid row as its cells
// each followed by a TAB, and ";".
#pragma once

#include <string>

#include "report/status.h"
#include "storage/raid_grid.h"

namespace delver {

// The file's bytes for settings.
std::string DvlText(const RaidSettings& settings);

// Writes settings to path: an existing file only with replace, never the storage being read;
// the file gets its name only when complete.
Status SaveDvl(const std::string& path, const RaidSettings& settings, bool replace = false);

// What a load found. headerFields counts the header fields read (0-6): a field without its
// TAB ends the load after the fields before it, as does a header out of range.
struct DvlLoad {
  RaidSettings settings;
  int headerFields = 0;
};

// Parses the bytes of a DVL file. kDamaged when the file has no header (empty, starting with
// ";" or without one) or names more columns or rows than a grid may hold.
Status ParseDvl(const std::string& bytes, DvlLoad& load);

// Reads and parses the file at path: kNotFound or kCannotOpen when it cannot be opened,
// kInvalidArgument when it is no regular file of at most 16 MiB, kReadFailed, or what the
// parse gives. The message says why without the path.
Status LoadDvl(const std::string& path, DvlLoad& load);

}  // namespace delver
