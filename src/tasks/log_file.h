// Saving the output pane's lines as a log file.
#pragma once

#include <string>
#include <vector>

#include "report/status.h"

namespace delver {

// Writes rows of (title, time, text) as the log file: UTF-16LE with byte-order mark, one
// "%s\t%s\t%s\r\n" line per row. An existing file is replaced only with replace (the save
// dialog asked), never the storage being read.
Status WriteLogFile(const std::string& path, const std::vector<std::vector<std::string>>& rows, bool replace = false);

}  // namespace delver
