#include "analysis/fs_analysis.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace delver {

void FsAnalysis::ResetExt() {
  extEntries.clear();
  extRawNames.clear();
  extLinkNames.clear();
  extJournal.reset();
  extRestored.clear();
  groups.clear();
  extFacts = ExtFacts{};
}

namespace {
const std::string kNoName;

const ExtEntry::LinkName* LinkNameAt(const std::vector<ExtEntry::LinkName>& names, size_t index) {
  auto it = std::lower_bound(names.begin(), names.end(), index,
                             [](const ExtEntry::LinkName& l, size_t i) { return l.index < i; });
  return it != names.end() && it->index == index ? &*it : nullptr;
}

const ExtEntry::LinkName* FindLinkName(const FsAnalysis& a, const ExtEntry& folder, size_t index) {
  if ((folder.sideFacts & kHasLinkNames) == 0) return nullptr;
  auto it = a.extLinkNames.find(&folder);
  return it == a.extLinkNames.end() ? nullptr : LinkNameAt(it->second, index);
}
}  // namespace

const std::string& FsAnalysis::ExtRawName(const ExtEntry& entry) const {
  if ((entry.sideFacts & kHasRawName) == 0) return kNoName;
  auto it = extRawNames.find(&entry);
  return it == extRawNames.end() ? kNoName : it->second;
}

void FsAnalysis::SetExtRawName(ExtEntry& entry, std::string raw) {
  if (raw.empty()) {
    if (entry.sideFacts & kHasRawName) extRawNames.erase(&entry);
    entry.sideFacts &= static_cast<uint8_t>(~kHasRawName);
    return;
  }
  extRawNames[&entry] = std::move(raw);
  entry.sideFacts |= kHasRawName;
}

const std::string& FsAnalysis::ExtChildName(const ExtEntry& folder, size_t index) const {
  const ExtEntry::LinkName* l = FindLinkName(*this, folder, index);
  return l ? l->name : folder.children[index]->entryName;
}

const std::string& FsAnalysis::ExtChildRawName(const ExtEntry& folder, size_t index) const {
  const ExtEntry::LinkName* l = FindLinkName(*this, folder, index);
  return l ? l->rawName : ExtRawName(*folder.children[index]);
}

void FsAnalysis::AddExtLinkName(ExtEntry& folder, uint32_t index, std::string name, std::string raw) {
  extLinkNames[&folder].push_back({index, std::move(name), std::move(raw)});
  folder.sideFacts |= kHasLinkNames;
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
  xfsVisitedInodes.Clear();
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
