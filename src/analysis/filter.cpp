/*
 * Marks the entries of an analysis that satisfy the filter settings by stamping them with the
 * number of the current pass. ApplyFilter picks the containers of the partition's family and
 * starts the walks. Each walk finishes a folder's children before judging the folder in its
 * parent, so a match deep down stamps the folders on the path above it. No stamp is ever cleared
 * here: an entry counts as matched when its stamp equals the pass's mark, so each pass needs a
 * mark that no entry still carries.
 */
#include "analysis/filter.h"

#include <locale.h>
#include <wctype.h>

#include <unordered_set>
#include <vector>

#include "analysis/result_view.h"

namespace delver {

namespace {

// Lower case of UTF-8 text, character by character through the C.UTF-8 locale's case table
// (ASCII only when that locale is missing). Undecodable bytes stay as they are.
std::string Lower(const std::string& text) {
  // Created on the first call and kept for the life of the process, so later calls pay only for
  // the table lookup.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0 >= 'A' && b0 <= 'Z' ? b0 + 32 : b0));
      ++i;
      continue;
    }
    // The lead byte alone gives the sequence length; 1 here means a stray continuation byte or an
    // impossible lead, as ASCII was handled above.
    size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 1 || i + len > text.size() || utf8 == static_cast<locale_t>(0)) {
      // A bad lead or a sequence cut off by the end of the text advances one byte, so decoding
      // resumes at the next one. When only the locale is missing, the whole sequence is copied
      // unchanged.
      out.append(text, i, len == 1 || i + len > text.size() ? 1 : len);
      i += (len == 1 || i + len > text.size()) ? 1 : len;
      continue;
    }
    // Example: C3 89 gives (0x03 << 6) | 0x09 = 0xC9, whose lower case 0xE9 is written back as C3
    // A9.
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    // The length is chosen anew from the lowered character, since the two cases may need different
    // numbers of bytes.
    if (lower < 0x80) {
      out.push_back(static_cast<char>(lower));
    } else if (lower < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else if (lower < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    }
    i += len;
  }
  return out;
}

// The tests shared by the three entry types with times and sizes. Both ranges include their ends,
// and folders skip the size test. The name comes last because lowering it is the costly part.
template <typename Entry>
bool MatchHead(const FilterSettings& s, const Entry& e) {
  if (!IsFolderKind(e.entryKind) && (e.fileSize < s.minSize || e.fileSize > s.maxSize)) return false;
  auto lo = static_cast<uint32_t>(s.minTime);
  auto hi = static_cast<uint32_t>(s.maxTime);
  if (e.modifyTime < lo || e.modifyTime > hi) return false;
  return MatchName(s, e.entryName);
}

// Post-order walk with an explicit stack; `done` holds the folders filtered in this pass.
template <typename Entry>
void FilterFolderOnce(const FilterSettings& s, uint32_t mark, Entry& top, std::unordered_set<const Entry*>& done) {
  struct Frame {
    Entry* folder;
    size_t next;
  };
  // A folder already in the set was walked, or is still being walked, so overlapping starts cost
  // nothing and a ring of folders cannot loop.
  if (!done.insert(&top).second) return;
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    // This reference dies when the stack grows or shrinks, so each push or pop below is followed
    // at once by continue.
    Frame& f = stack.back();
    Entry& folder = *f.folder;
    if (f.next >= folder.children.size()) {
      stack.pop_back();
      continue;
    }
    Entry& child = *folder.children[f.next];
    uint8_t kind = child.entryKind;
    if (kind == kKindFolder || kind == kKindDeletedFolder) {
      // First visit of a child folder: filter it before judging it here.
      if (done.insert(&child).second) {
        // The index is not advanced: once the child's frame is popped, the same child comes up
        // again, is found in the set and is judged.
        stack.push_back({&child, 0});
        continue;
      }
      ++f.next;
      // A folder stamped through its contents passes the stamp up without its own kind, time or
      // name being tested, so a match stays reachable through a folder that would fail by itself.
      if (child.filterMark == mark) {
        folder.filterMark = mark;
      } else {
        bool allowed = kind == kKindFolder ? s.ShowExisting() : s.ShowDeleted();
        if (allowed && MatchHead(s, child)) child.filterMark = folder.filterMark = mark;
      }
      continue;
    }
    ++f.next;
    // A kind not named here is never stamped.
    bool allowed = kind == kKindDeletedFile ? s.ShowDeleted()
                   : (kind == kKindFile || kind == kKindOther) ? s.ShowExisting()
                                                                : false;
    if (allowed && MatchHead(s, child)) child.filterMark = folder.filterMark = mark;
  }
}

// Starts a walk at every folder from the given position to the end of the map, not just at one
// root, which also reaches folders that no walked parent lists.
template <typename Map>
void FilterFoldersFrom(const FilterSettings& s, uint32_t mark, Map& entries, typename Map::iterator from,
                       std::unordered_set<const typename Map::mapped_type*>& done) {
  for (auto it = from; it != entries.end(); ++it)
    if (IsFolderKind(it->second.entryKind)) FilterFolderOnce(s, mark, it->second, done);
}

}  // namespace

bool MatchName(const FilterSettings& settings, const std::string& name) {
  switch (settings.nameMode) {
    case 0:
      return true;
    case 1: {
      // Only the part after the last dot counts: "a.tar.gz" is compared as "gz", so the pattern
      // carries no dot. A name without a dot never matches.
      size_t dot = name.rfind('.');
      if (dot == std::string::npos) return false;
      return Lower(name.substr(dot + 1)) == Lower(settings.namePattern);
    }
    case 2:
      return Lower(name) == Lower(settings.namePattern);
    case 3:
      return Lower(name).find(settings.namePattern) != std::string::npos;
    default:
      return false;
  }
}

bool MatchEntry(const FilterSettings& settings, const ExtEntry& entry) { return MatchHead(settings, entry); }
bool MatchEntry(const FilterSettings& settings, const ReiserEntry& entry) { return MatchHead(settings, entry); }
bool MatchEntry(const FilterSettings& settings, const XfsEntry& entry) { return MatchHead(settings, entry); }

// The folder itself is not tested; it is stamped only when something beneath it matches. Folders
// above it are left alone.
void FilterFolder(const FilterSettings& settings, uint32_t mark, ExtEntry& folder) {
  std::unordered_set<const ExtEntry*> done;
  FilterFolderOnce(settings, mark, folder, done);
}

void FilterFolder(const FilterSettings& settings, uint32_t mark, ReiserEntry& folder) {
  std::unordered_set<const ReiserEntry*> done;
  FilterFolderOnce(settings, mark, folder, done);
}

void FilterFolder(const FilterSettings& settings, uint32_t mark, XfsEntry& folder) {
  std::unordered_set<const XfsEntry*> done;
  FilterFolderOnce(settings, mark, folder, done);
}

void FilterTypeFolder(const FilterSettings& settings, uint32_t mark, TypeEntry& record) {
  // Children are held by value, so this tree has no rings; the stack keeps deep trees safe.
  struct Frame {
    TypeEntry* folder;
    size_t next;
  };
  std::vector<Frame> stack{{&record, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    TypeEntry& folder = *f.folder;
    if (f.next >= folder.children.size()) {
      stack.pop_back();
      if (!stack.empty()) {
        // Judge the finished folder in its parent.
        Frame& p = stack.back();
        // The parent's index still points at the folder just finished, because it was not advanced
        // when that folder was pushed.
        TypeEntry& child = p.folder->children[p.next];
        ++p.next;
        if (child.filterMark == mark)
          p.folder->filterMark = mark;
        else if (MatchName(settings, child.entryName))
          child.filterMark = p.folder->filterMark = mark;
      }
      continue;
    }
    TypeEntry& child = folder.children[f.next];
    // Only the low four bits hold the kind; 3 is walked as a folder, 4 and 5 are tested as files
    // by size and name, and the rest are passed over. Times play no part in this tree.
    uint8_t kind = child.entryKind & 0x0F;
    if (kind == 3) {
      stack.push_back({&child, 0});
      continue;
    }
    ++f.next;
    if ((kind == 4 || kind == 5) && child.fileSize >= settings.minSize && child.fileSize <= settings.maxSize &&
        MatchName(settings, child.entryName))
      child.filterMark = folder.filterMark = mark;
  }
}

void ApplyFilter(FsAnalysis& analysis, const FilterSettings& settings, uint32_t mark) {
  if (analysis.partition == nullptr) return;
  const ResultFamily family = FamilyOf(*analysis.partition);
  if (family == ResultFamily::kExt) {
    // One set serves both walks, so folders reached from the first start are not walked again from
    // the second.
    std::unordered_set<const ExtEntry*> done;
    auto& m = analysis.extEntries;
    if (m.count(kExtraFoundFilesKey)) FilterFoldersFrom(settings, mark, m, m.find(kExtraFoundFilesKey), done);
    if (m.count(kExtRootKey)) FilterFoldersFrom(settings, mark, m, m.find(kExtRootKey), done);
  } else if (family == ResultFamily::kReiser) {
    std::unordered_set<const ReiserEntry*> done;
    // Several entries can share an id, so every folder under each of the two ids starts a walk.
    for (uint32_t id : {0u, 2u}) {
      auto range = analysis.reiserEntries.equal_range(id);
      for (auto it = range.first; it != range.second; ++it)
        if (IsFolderKind(it->second.entryKind)) FilterFolderOnce(settings, mark, it->second, done);
    }
  } else if (family == ResultFamily::kXfs) {
    std::unordered_set<const XfsEntry*> done;
    // Only these two folders start walks here; other folders are reached through their parents'
    // child lists.
    for (uint64_t key : {kExtraFoundFilesKey, RootKey(analysis)}) {
      auto it = analysis.xfsEntries.find(key);
      if (it != analysis.xfsEntries.end() && IsFolderKind(it->second.entryKind))
        FilterFolderOnce(settings, mark, it->second, done);
    }
  } else if (family == ResultFamily::kType) {
    for (TypeEntry& record : analysis.typeTree)
      if ((record.entryKind & 0x0F) == 3) FilterTypeFolder(settings, mark, record);
  }
}

}  // namespace delver
