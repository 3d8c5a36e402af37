// Ext tree pass: names what is still unnamed, puts every entry under its parent or under
// "Extra Found Files", and makes the "Root" and "Extra Found Files" folders.
#include <cstdio>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_internal.h"

namespace delver {

namespace {

// Entries that the tree cannot reach from "Root" or "Extra Found Files" would be lost to the
// user: folders whose stale blocks list each other (or themselves) link one another into a
// ring that hangs below nothing. Each such entry is added to "Extra Found Files".
void AttachUnreachable(FsAnalysis& analysis) {
  // Reached entries carry the pass bit (a set of millions of pointers would cost more than
  // the whole tree pass); it is cleared again before the pass ends.
  std::vector<ExtEntry*> queue;
  auto visit = [&](ExtEntry* e) {
    if (e->sideFacts & kPassMark) return;
    e->sideFacts |= kPassMark;
    queue.push_back(e);
  };
  auto drain = [&]() {
    while (!queue.empty()) {
      ExtEntry* e = queue.back();
      queue.pop_back();
      for (ExtEntry* child : e->children) visit(child);
    }
  };
  auto extra = analysis.extEntries.find(kExtraFoundFilesKey);
  auto root = analysis.extEntries.find(kExtRootKey);
  if (extra == analysis.extEntries.end()) return;
  if (root != analysis.extEntries.end()) visit(&root->second);
  visit(&extra->second);
  drain();
  for (auto& [key, entry] : analysis.extEntries) {
    if (entry.sideFacts & kPassMark) continue;
    if ((entry.sideFacts & kMetadataUnreadable) && entry.linked != 2) continue;  // named by no folder
    extra->second.children.push_back(&entry);
    entry.linked = 2;
    visit(&entry);
    drain();
  }
  for (auto& [key, entry] : analysis.extEntries) entry.sideFacts &= static_cast<uint8_t>(~kPassMark);
}

}  // namespace

void BuildExtTree(FsAnalysis& analysis) {
  auto root = analysis.extEntries.find(kExtRootKey);
  if (root != analysis.extEntries.end()) {
    root->second.entryName = "Root";
    // Inode 2 is always a folder; a damaged slot must not take the root away.
    if (!IsFolderKind(root->second.entryKind)) root->second.entryKind = kKindFolder;
  } else {
    ExtEntry made;
    made.entryName = "Root";
    made.entryKind = kKindFolder;
    made.parentId = static_cast<uint32_t>(kExtRootKey);
    analysis.extEntries.emplace(kExtRootKey, std::move(made));
  }

  ExtEntry extra;
  extra.entryName = "Extra Found Files";
  extra.entryKind = kKindFolder;
  extra.parentId = 0;
  uint64_t nameCounter = 0;
  uint64_t journal = analysis.partition ? ExtGeometryOf(*analysis.partition).journalInode : 0;
  char name[48];

  for (auto it = analysis.extEntries.begin(); it != analysis.extEntries.end(); ++it) {
    uint64_t key = it->first;
    ExtEntry& entry = it->second;
    // An unreadable inode slot no folder named says nothing: most such slots are unused.
    if ((entry.sideFacts & kMetadataUnreadable) && entry.linked != 2) continue;
    if (entry.entryName.empty()) {
      if (journal != 0 && key == journal) {
        entry.entryName = "Journal";
      } else {
        if (IsFolderKind(entry.entryKind))
          std::snprintf(name, sizeof name, "ChildDir%llu", static_cast<unsigned long long>(nameCounter));
        else
          std::snprintf(name, sizeof name, "file%llu.dv", static_cast<unsigned long long>(nameCounter));
        entry.entryName = name;
        ++nameCounter;
      }
    }
    if (entry.linked == 2 || key == kExtRootKey) continue;
    entry.linked = 2;
    if (entry.parentId == 0) {
      extra.children.push_back(&entry);
      continue;
    }
    auto parent = analysis.extEntries.find(entry.parentId);
    if (parent != analysis.extEntries.end()) {
      // A parent that is a file, or the entry itself, cannot hold it.
      if (&parent->second != &entry && IsFolderKind(parent->second.entryKind))
        parent->second.children.push_back(&entry);
      else
        extra.children.push_back(&entry);
      continue;
    }
    ExtEntry made;
    std::snprintf(name, sizeof name, "ChildDir%u", entry.parentId);
    made.entryName = name;
    made.entryKind = kKindFolder;
    made.parentId = 0;
    made.linked = 2;
    made.children.push_back(&entry);
    auto inserted = analysis.extEntries.emplace(entry.parentId, std::move(made)).first;
    extra.children.push_back(&inserted->second);
  }

  analysis.extEntries.insert_or_assign(kExtraFoundFilesKey, std::move(extra));
  AttachUnreachable(analysis);
}

}  // namespace delver
