// The tree pass both inode-numbered families share: every entry ends up reachable from "Root"
// or "Extra Found Files", whatever stale blocks claimed about its parent.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "analysis/ext.h"
#include "analysis/xfs.h"

namespace delver::test {
namespace {

template <class Entry>
struct Family;
template <>
struct Family<ExtEntry> {
  static EntryMap<ExtEntry>& Map(FsAnalysis& a) { return a.extEntries; }
  static void Build(FsAnalysis& a) { BuildExtTree(a); }
  static constexpr uint64_t kRoot = kExtRootKey;
};
template <>
struct Family<XfsEntry> {
  static EntryMap<XfsEntry>& Map(FsAnalysis& a) { return a.xfsEntries; }
  static void Build(FsAnalysis& a) { BuildXfsTree(a); }
  static constexpr uint64_t kRoot = kXfsScanRootKey;
};

template <class Entry>
class EntryTree : public ::testing::Test {};
using Families = ::testing::Types<ExtEntry, XfsEntry>;
TYPED_TEST_SUITE(EntryTree, Families);

// Every entry reachable from the two top folders, and each folder's children listed once.
template <class Entry>
std::set<const Entry*> Reachable(EntryMap<Entry>& map, uint64_t rootKey) {
  std::set<const Entry*> seen;
  std::vector<const Entry*> todo;
  for (uint64_t key : {rootKey, kExtraFoundFilesKey}) {
    auto it = map.find(key);
    if (it != map.end()) todo.push_back(&it->second);
  }
  while (!todo.empty()) {
    const Entry* e = todo.back();
    todo.pop_back();
    if (!seen.insert(e).second) continue;
    for (const Entry* c : e->children) todo.push_back(c);
  }
  return seen;
}

TYPED_TEST(EntryTree, SelfParentsRingsFileParentsAndMissingParentsStayReachable) {
  using F = Family<TypeParam>;
  FsAnalysis analysis;
  auto& map = F::Map(analysis);
  auto add = [&](uint64_t key, uint8_t kind, uint64_t parent, const char* name) {
    TypeParam e;
    e.entryKind = kind;
    e.parentId = static_cast<decltype(e.parentId)>(parent);
    e.entryName = name;
    map.emplace(key, std::move(e));
  };
  add(F::kRoot, kKindFolder, F::kRoot, "");
  add(200, kKindFolder, F::kRoot, "docs");
  add(201, kKindFile, 200, "a.txt");
  add(300, kKindFolder, 300, "self");        // its own parent
  add(400, kKindFolder, 401, "ring-a");      // two stale folders naming each other
  add(401, kKindFolder, 400, "ring-b");
  add(402, kKindFile, 400, "in-ring.txt");
  add(500, kKindFile, 201, "under-a-file");  // a file cannot hold it
  add(600, kKindFile, 999, "orphan");        // parent never found
  add(700, kKindDeletedFile, 0, "");         // no parent, no name
  F::Build(analysis);

  std::set<const TypeParam*> seen = Reachable(map, F::kRoot);
  for (auto& [key, e] : map) EXPECT_TRUE(seen.count(&e)) << key << " " << e.entryName << " is unreachable";
  EXPECT_EQ(map.find(F::kRoot)->second.entryName, "Root");
  EXPECT_EQ(map.find(kExtraFoundFilesKey)->second.entryName, "Extra Found Files");
  EXPECT_EQ(map.find(999)->second.entryName, "ChildDir999");  // made up for the orphan
  EXPECT_EQ(map.find(700)->second.entryName, "file0.dv");
  for (auto& [key, e] : map)
    for (const TypeParam* c : e.children) EXPECT_NE(c, &e) << key << " holds itself";
  const auto& docs = map.find(200)->second.children;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->entryName, "a.txt");
  EXPECT_TRUE(map.find(201)->second.children.empty());
}

}  // namespace
}  // namespace delver::test
