// Which entries of a result are shown: the filter settings and the generation marks.
//
// The folder tree holds a filter mark (a generation number); an entry is visible when its
// filterMark equals it. Applying a filter marks every entry that passes, and every folder
// above one, with the new generation; marks are never cleared.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/fs_analysis.h"

namespace delver {

// Bits of FilterSettings::displayFilter.
constexpr uint8_t kShowDeleted = 0x08;
constexpr uint8_t kShowExisting = 0x10;

struct FilterSettings {
  uint8_t displayFilter = 0xFF;
  uint64_t minSize = 0;
  uint64_t maxSize = UINT64_MAX;
  int64_t minTime = 0;
  int64_t maxTime = -1;  // low 32 bits compared: all ones lets every time through
  uint8_t nameMode = 0;  // 0 any, 1 extension, 2 whole name, 3 contains
  std::string namePattern;  // UTF-8

  bool ShowDeleted() const { return (displayFilter & kShowDeleted) != 0; }
  bool ShowExisting() const { return (displayFilter & kShowExisting) != 0; }
};

// By nameMode: 0 always; 1 the text after the name's last "." equals the pattern ignoring
// case (no "." no match); 2 the name equals the pattern ignoring case; 3 the name in lower
// case contains the pattern as typed (a pattern with capitals never matches); else never.
bool MatchName(const FilterSettings& settings, const std::string& name);

// Size (non-folders only), modification time and name.
bool MatchEntry(const FilterSettings& settings, const ExtEntry& entry);
bool MatchEntry(const FilterSettings& settings, const ReiserEntry& entry);
bool MatchEntry(const FilterSettings& settings, const XfsEntry& entry);

// Marks the visible children of a folder, and the folder when one of them is visible,
// recursively. Each folder is filtered once per pass, so folders that list each other (stale
// blocks can make such rings) cannot make the pass loop, and deep chains use no call stack.
void FilterFolder(const FilterSettings& settings, uint32_t mark, ExtEntry& folder);
void FilterFolder(const FilterSettings& settings, uint32_t mark, ReiserEntry& folder);
void FilterFolder(const FilterSettings& settings, uint32_t mark, XfsEntry& folder);
void FilterTypeFolder(const FilterSettings& settings, uint32_t mark, TypeEntry& record);

// Applies the filter to the result of the analysed partition's family, from its top folders;
// a partition no analyser reads has nothing to filter.
void ApplyFilter(FsAnalysis& analysis, const FilterSettings& settings, uint32_t mark);

}  // namespace delver
