// Filter marks: which entries become visible for a filter generation.
#include <gtest/gtest.h>

#include "analysis/filter.h"
#include "analysis/result_view.h"
#include "formats/xfs_format.h"

namespace delver::test {
namespace {

TEST(FilterName, ModesAsTheSettingsPaneOffersThem) {
  struct Case {
    uint8_t mode;
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {0, "", "anything", true},
      {1, "JPG", "a.b.jpg", true},     // only the text after the last dot counts, any case
      {1, "b.jpg", "a.b.jpg", false},
      {1, "jpg", "jpg", false},        // no dot, no extension
      {1, "", "trailing.", true},
      {2, "README.TXT", "readme.txt", true},
      {2, "ÄRGER", "ärger", true},     // case folding beyond ASCII
      {2, "read", "readme.txt", false},
      {3, "doc", "My Document.DOC", true},
      {3, "Doc", "My Document.DOC", false},  // the pattern is not lowered: capitals never match
      {7, "", "x", false},
  };
  for (const Case& c : cases) {
    FilterSettings s;
    s.nameMode = c.mode;
    s.namePattern = c.pattern;
    EXPECT_EQ(MatchName(s, c.name), c.match) << int(c.mode) << " " << c.pattern << " " << c.name;
  }
}

struct Tree {
  Tree() {
    part.fsType = kFsTypeExt4;
    analysis.partition = &part;
  }
  PartInfo part;
  FsAnalysis analysis;
  ExtEntry& Add(uint64_t key, uint8_t kind, const std::string& name, uint64_t size = 0, uint32_t mtime = 100) {
    ExtEntry e;
    e.entryKind = kind;
    e.entryName = name;
    e.fileSize = size;
    e.modifyTime = mtime;
    return analysis.extEntries.emplace(key, e).first->second;
  }
};

TEST(FilterMarks, DeletedHiddenSizesTimesAndFoldersAboveVisibleEntries) {
  Tree t;
  ExtEntry& extra = t.Add(0, kKindFolder, "Extra Found Files");
  ExtEntry& root = t.Add(2, kKindFolder, "Root");
  ExtEntry& docs = t.Add(12, kKindFolder, "docs");
  ExtEntry& emptyMatch = t.Add(13, kKindFolder, "photos");
  ExtEntry& small = t.Add(20, kKindFile, "small.txt", 10);
  ExtEntry& large = t.Add(21, kKindFile, "large.txt", 5000);
  ExtEntry& old = t.Add(22, kKindFile, "old.txt", 5000, 5);
  ExtEntry& gone = t.Add(23, kKindDeletedFile, "gone.txt", 5000);
  ExtEntry& lost = t.Add(24, kKindDeletedFile, "lost.txt", 5000);
  ExtEntry& tooSmallPhoto = t.Add(25, kKindFile, "tiny.jpg", 1);
  root.children = {&docs, &emptyMatch};
  docs.children = {&small, &large, &old, &gone};
  emptyMatch.children = {&tooSmallPhoto};
  extra.children = {&lost};

  FilterSettings s;
  s.displayFilter = 0xFF & ~kShowDeleted;
  s.minSize = 100;
  s.minTime = 50;
  ApplyFilter(t.analysis, s, 5);
  EXPECT_EQ(large.filterMark, 5u);
  EXPECT_EQ(docs.filterMark, 5u);
  EXPECT_EQ(root.filterMark, 5u);
  EXPECT_NE(small.filterMark, 5u);   // below minSize
  EXPECT_NE(old.filterMark, 5u);     // before minTime
  EXPECT_NE(gone.filterMark, 5u);    // deleted entries hidden
  EXPECT_NE(lost.filterMark, 5u);
  EXPECT_NE(extra.filterMark, 5u);   // nothing visible below it
  // Folders match on their own too (sizes do not apply to them): "photos" passes although its
  // only child is too small, and is visible but empty.
  EXPECT_EQ(emptyMatch.filterMark, 5u);
  EXPECT_NE(tooSmallPhoto.filterMark, 5u);

  // Mode 2 on a folder name: the folder is visible, its failing children are not.
  FilterSettings byName;
  byName.nameMode = 2;
  byName.namePattern = "PHOTOS";
  ApplyFilter(t.analysis, byName, 6);
  EXPECT_EQ(emptyMatch.filterMark, 6u);
  EXPECT_NE(tooSmallPhoto.filterMark, 6u);
  EXPECT_EQ(root.filterMark, 6u);
  EXPECT_NE(docs.filterMark, 6u);
}

TEST(FilterMarks, FoldersThatListEachOtherDoNotHang) {
  Tree t;
  ExtEntry& root = t.Add(2, kKindFolder, "Root");
  ExtEntry& a = t.Add(12, kKindFolder, "a");
  ExtEntry& b = t.Add(13, kKindFolder, "b");
  ExtEntry& f = t.Add(20, kKindFile, "deep.txt", 10);
  root.children = {&a};
  a.children = {&b, &a};   // a lists itself
  b.children = {&a, &f};   // and b lists a again
  FilterSettings s;
  s.nameMode = 3;
  s.namePattern = "deep";
  ApplyFilter(t.analysis, s, 9);
  EXPECT_EQ(f.filterMark, 9u);
  EXPECT_EQ(b.filterMark, 9u);
  EXPECT_EQ(a.filterMark, 9u);
  EXPECT_EQ(root.filterMark, 9u);

  // A chain deeper than any call stack would allow.
  Tree deep;
  ExtEntry* parent = &deep.Add(2, kKindFolder, "Root");
  for (uint64_t k = 0; k < 200000; ++k) {
    ExtEntry& child = deep.Add(100 + k, kKindFolder, "d");
    parent->children.push_back(&child);
    parent = &child;
  }
  ExtEntry& leaf = deep.Add(1000000, kKindFile, "leaf", 1);
  parent->children.push_back(&leaf);
  FilterSettings any;
  any.nameMode = 2;
  any.namePattern = "leaf";
  ApplyFilter(deep.analysis, any, 1);
  EXPECT_EQ(deep.analysis.extEntries.at(2).filterMark, 1u);
}

TEST(FilterMarks, OtherFamilies) {
  FsAnalysis analysis;
  ReiserEntry rroot;
  rroot.entryKind = kKindFolder;
  ReiserEntry& r = analysis.reiserEntries.emplace(2u, rroot)->second;
  ReiserEntry rfile;
  rfile.entryKind = kKindFile;
  rfile.entryName = "x";
  ReiserEntry& rf = analysis.reiserEntries.emplace(7u, rfile)->second;
  r.children.push_back(&rf);
  XfsEntry xroot;
  xroot.entryKind = kKindFolder;
  XfsEntry& x = analysis.xfsEntries.emplace(128, xroot).first->second;
  XfsEntry xfile;
  xfile.entryKind = kKindDeletedFile;
  XfsEntry& xf = analysis.xfsEntries.emplace(130, xfile).first->second;
  x.children.push_back(&xf);
  TypeEntry top;
  top.entryKind = 3;
  TypeEntry jpg;
  jpg.entryKind = 3;
  jpg.entryName = "JPG";
  TypeEntry hit;
  hit.entryKind = 4;
  hit.fileSize = 10;
  hit.entryName = "1.jpg";
  jpg.children.push_back(hit);
  top.children.push_back(jpg);
  analysis.typeTree.push_back(top);

  FilterSettings s;
  PartInfo part;
  xfs::XfsGeometry geometry = xfs::XfsGeometryOf(part);
  geometry.rootInode = 128;
  xfs::StoreXfsGeometry(part, geometry);
  analysis.partition = &part;
  auto apply = [&](const char* type, uint32_t mark) {
    part.fsType = type;
    ApplyFilter(analysis, s, mark);
  };
  apply(kFsTypeReiser, 3);
  apply(kFsTypeXfs, 3);
  apply(kFsTypeFileType, 3);
  EXPECT_EQ(rf.filterMark, 3u);
  EXPECT_EQ(r.filterMark, 3u);
  EXPECT_EQ(xf.filterMark, 3u);
  EXPECT_EQ(analysis.typeTree[0].filterMark, 3u);
  EXPECT_EQ(analysis.typeTree[0].children[0].children[0].filterMark, 3u);
  apply(kFsTypeUnknown, 4);  // nothing happens
  EXPECT_EQ(rf.filterMark, 3u);
}

// The XFS tree of a superblock sits under its root inode, which is 128 only in the default
// layout: the filter starts there, or a file system made with other geometry shows nothing.
TEST(FilterMarks, XfsTreeStartsAtTheSuperblocksRootInode) {
  for (uint64_t rootInode : {uint64_t{96}, uint64_t{128}, uint64_t{1} << 33}) {
    FsAnalysis analysis;
    PartInfo part;
    part.fsType = kFsTypeXfs;
    xfs::XfsGeometry geometry = xfs::XfsGeometryOf(part);
    geometry.rootInode = rootInode;
    xfs::StoreXfsGeometry(part, geometry);
    analysis.partition = &part;
    XfsEntry folder;
    folder.entryKind = kKindFolder;
    XfsEntry& root = analysis.xfsEntries.emplace(rootInode, folder).first->second;
    XfsEntry file;
    file.entryKind = kKindFile;
    file.entryName = "a.txt";
    XfsEntry& f = analysis.xfsEntries.emplace(rootInode + 1, file).first->second;
    root.children.push_back(&f);
    ApplyFilter(analysis, FilterSettings{}, 7);
    EXPECT_EQ(f.filterMark, 7u) << rootInode;
    EXPECT_EQ(root.filterMark, 7u) << rootInode;
    ASSERT_EQ(RootKey(analysis), rootInode);
  }
}

}  // namespace
}  // namespace delver::test
