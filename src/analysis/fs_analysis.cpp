#include "analysis/fs_analysis.h"

#include <cstring>

#include "common/text.h"

namespace delver {

void FsAnalysis::ResetExt() {
  extEntries.clear();
  groups.clear();
  extFacts = ExtFacts{};
}

void FsAnalysis::ResetReiser() {
  visitedBlocks.clear();
  reiserStats.clear();
  reiserNames.clear();
  reiserTails.clear();
  reiserIndirects.clear();
  reiserEntries.clear();
}

void FsAnalysis::ResetXfs() {
  visitedBlocks.clear();
  xfsEntries.clear();
}

std::string FsAnalysis::DecodeName(const uint8_t* bytes, size_t length) const {
  if (bytes == nullptr) return {};
  size_t n = 0;
  bool ascii = true;
  while (n < length && bytes[n] != 0) {
    if (bytes[n] >= 0x80) ascii = false;
    ++n;
  }
  // Plain ASCII reads the same in every character set this runs with; skip the conversion.
  if (ascii) return std::string(reinterpret_cast<const char*>(bytes), n);
  return DecodeDiskText(std::string_view(reinterpret_cast<const char*>(bytes), n),
                        (options & kUtf8Names) != 0);
}

}  // namespace delver
