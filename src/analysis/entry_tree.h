// Building the folder tree of a family whose entries sit in an EntryMap under their inode
// number (Ext, XFS): every entry goes under its parent or under "Extra Found Files", so that
// nothing the analysis found is out of the user's reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "analysis/fs_analysis.h"
#include "common/entry_map.h"

namespace delver {

struct EntryTreeRules {
  uint64_t rootKey = 0;     // the root folder's inode number
  uint64_t journalKey = 0;  // an unnamed entry under this key is named "Journal" (0: none)
};

namespace entry_tree_detail {

// Entries that the tree cannot reach from "Root" or "Extra Found Files" would be lost to the
// user: folders whose stale blocks list each other (or themselves) link one another into a
// ring that hangs below nothing. Each such entry is added to "Extra Found Files".
template <class Entry>
void AttachUnreachable(EntryMap<Entry>& entries, uint64_t rootKey) {
  // Reached entries carry the pass bit (a set of millions of pointers would cost more than
  // the whole tree pass); it is cleared again before the pass ends.
  std::vector<Entry*> queue;
  auto visit = [&](Entry* e) {
    if (e->sideFacts & kPassMark) return;
    e->sideFacts |= kPassMark;
    queue.push_back(e);
  };
  auto drain = [&]() {
    while (!queue.empty()) {
      Entry* e = queue.back();
      queue.pop_back();
      for (Entry* child : e->children) visit(child);
    }
  };
  auto extra = entries.find(kExtraFoundFilesKey);
  auto root = entries.find(rootKey);
  if (extra == entries.end()) return;
  if (root != entries.end()) visit(&root->second);
  visit(&extra->second);
  drain();
  for (auto& [key, entry] : entries) {
    if (entry.sideFacts & kPassMark) continue;
    if ((entry.sideFacts & kMetadataUnreadable) && entry.linked != 2) continue;  // named by no folder
    extra->second.children.push_back(&entry);
    entry.linked = 2;
    visit(&entry);
    drain();
  }
  for (auto& [key, entry] : entries) entry.sideFacts &= static_cast<uint8_t>(~kPassMark);
}

}  // namespace entry_tree_detail

// Names what is still unnamed ("ChildDirN" folders, "fileN.dv" files, the journal), puts
// every entry not yet in a folder under its parent, makes a "ChildDir<parent>" folder in
// "Extra Found Files" for a parent that was never found, and makes the "Root" and "Extra
// Found Files" folders. An entry cannot sit in itself or in a file, and entries that hang
// below nothing (rings of stale folders) are attached to "Extra Found Files".
template <class Entry>
void BuildEntryTree(EntryMap<Entry>& entries, const EntryTreeRules& rules) {
  using ParentId = decltype(Entry{}.parentId);
  auto root = entries.find(rules.rootKey);
  if (root != entries.end()) {
    root->second.entryName = "Root";
    // The root is always a folder; a damaged slot must not take it away.
    if (!IsFolderKind(root->second.entryKind)) root->second.entryKind = kKindFolder;
  } else {
    Entry made;
    made.entryName = "Root";
    made.entryKind = kKindFolder;
    made.parentId = static_cast<ParentId>(rules.rootKey);
    entries.emplace(rules.rootKey, std::move(made));
  }

  Entry extra;
  extra.entryName = "Extra Found Files";
  extra.entryKind = kKindFolder;
  extra.parentId = 0;
  uint64_t nameCounter = 0;
  char name[48];

  for (auto it = entries.begin(); it != entries.end(); ++it) {
    uint64_t key = it->first;
    Entry& entry = it->second;
    // An unreadable inode slot no folder named says nothing: most such slots are unused.
    if ((entry.sideFacts & kMetadataUnreadable) && entry.linked != 2) continue;
    if (entry.entryName.empty()) {
      if (rules.journalKey != 0 && key == rules.journalKey) {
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
    if (entry.linked == 2 || key == rules.rootKey) continue;
    entry.linked = 2;
    if (entry.parentId == 0) {
      extra.children.push_back(&entry);
      continue;
    }
    const uint64_t parentKey = static_cast<uint64_t>(entry.parentId);
    auto parent = entries.find(parentKey);
    if (parent != entries.end()) {
      // A parent that is a file, or the entry itself, cannot hold it.
      if (&parent->second != &entry && IsFolderKind(parent->second.entryKind))
        parent->second.children.push_back(&entry);
      else
        extra.children.push_back(&entry);
      continue;
    }
    Entry made;
    std::snprintf(name, sizeof name, "ChildDir%llu", static_cast<unsigned long long>(parentKey));
    made.entryName = name;
    made.entryKind = kKindFolder;
    made.parentId = 0;
    made.linked = 2;
    made.children.push_back(&entry);
    auto inserted = entries.emplace(parentKey, std::move(made)).first;
    extra.children.push_back(&inserted->second);
  }

  entries.insert_or_assign(kExtraFoundFilesKey, std::move(extra));
  entry_tree_detail::AttachUnreachable(entries, rules.rootKey);
}

}  // namespace delver
