// The result of a FILETYPE pseudo partition: the hits of the signature scan listed by type,
// each a file from its device offset to the size its header tells or to the next hit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/content.h"
#include "analysis/fs_analysis.h"
#include "storage/reader.h"

namespace delver {

constexpr uint32_t kFileTypeCount = 29;

// The type's name as shown and used for folders ("JPG", "DOC-XLS-PPT"...); empty past the table.
std::string_view FileTypeName(uint32_t type);
// The type whose name this is, case-insensitive.
std::optional<uint32_t> FileTypeByName(std::string_view name);

// Fills the analysis' typeTree from the device's hits: "Root" holding a folder per type (at
// most 1000 files each, numbered across types in the order they open).
void BuildFileTypeTree(FsAnalysis& analysis);

// Streams the first min(size, limit) bytes of a FILETYPE file (device bytes from its start
// offset); what lies past the device's end is reported unreadable and given as zeros.
bool ReadTypeFile(const FsAnalysis& analysis, DiskHandle& h, const TypeEntry& entry, const ContentSink& sink,
                  ContentReport& report, uint64_t limit = UINT64_MAX);

}  // namespace delver
