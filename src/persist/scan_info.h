// Scan information files (.dvscn): the scan results of one device (metadata runs, file hits,
// and the partitions the scans added), saved to be loaded into a device again later.
#pragma once

#include <string>

#include "analysis/fs_analysis.h"
#include "report/status.h"

namespace delver {

// The byte the header record is scrambled with; every later record uses the file's own key.
constexpr uint8_t kScanInfoHeaderByte = 0xA7;

// Writes the scan results of analysis.disk to path. The file gets its name only once it is
// complete; an existing file is replaced only with replace, and never the storage being read.
// When the file is refused or cannot be created or written completely, an error line names
// the path and the reason, and the code says which (the refusal's own, kCannotOpen,
// kWriteFailed).
Status WriteScanInformation(FsAnalysis& analysis, const std::string& path, bool replace = false);

// Reads a scan information file into analysis.disk, adding to what the device holds (the
// commands clear the device's scan results first). After an error line naming the path:
// kNotFound or kCannotOpen when the file cannot be opened, kDamaged when a record cannot be
// read to its end; kDamaged without a line when the header is not a scan information header.
Status ReadScanInformation(const std::string& path, FsAnalysis& analysis);

}  // namespace delver
