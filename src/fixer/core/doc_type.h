// Recognising Word, Excel and PowerPoint documents by their content, and the name a
// recognised document gets.
//
// Two formats are told apart: the old compound-document format (a directory sector of
// 128-byte entries whose UTF-16 names tell the application) and the Office Open XML package
// (a zip whose part names start with "word/", "xl/" or "ppt/").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace delver {

// Bytes read from the start of a compound file; the directory start sector lies at 0x30.
inline constexpr uint64_t kOle2HeaderReadSize = 1024;
inline constexpr uint64_t kOle2FirstDirSectorOffset = 0x30;
// The sector size is taken as 512 whatever the header says; sector S starts at (S + 1) * 512.
inline constexpr uint64_t kOle2SectorSize = 512;
// Eight directory entries of 128 bytes are examined.
inline constexpr uint64_t kOle2DirectoryReadSize = 1024;
inline constexpr uint64_t kOle2DirEntrySize = 128;
inline constexpr int kOle2DirEntriesExamined = 8;

// The package window: 2048 bytes from file offset 512; signatures are looked for at the first
// 1536 positions of it, the part name 30 bytes after each.
inline constexpr uint64_t kOoxmlWindowOffset = 512;
inline constexpr uint64_t kOoxmlWindowSize = 2048;
inline constexpr uint64_t kOoxmlSignatureScanEnd = 1536;
inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
inline constexpr uint64_t kZipLocalHeaderNameOffset = 30;

// File offset of the directory sector the header names, computed in 64 bits so that a huge
// sector number cannot wrap round to the header itself.
uint64_t Ole2DirectoryOffset(std::span<const uint8_t> header);

// "xls", "doc" or "ppt" by the first of the eight directory entries whose name starts with
// "Work", "Book", "Word" or "Powe"; empty when none does.
std::string_view Ole2ExtensionFromDirectory(std::span<const uint8_t> directory);

// "xlsx", "docx" or "pptx" by the first zip local header in the window whose name starts
// with "xl/", "word/" or "ppt/"; empty when none does. window holds the bytes from file
// offset 512 on (missing bytes count as zero).
std::string_view OoxmlExtensionFromWindow(std::span<const uint8_t> window);

// The new full path of a document: everything up to and including the last "." of the last
// path component, then ext. A last component without a "." (or whose only "." starts it, a
// hidden file's name) keeps its whole name and gets "." + ext appended.
std::string NewDocumentName(std::string_view path, std::string_view ext);

}  // namespace delver
