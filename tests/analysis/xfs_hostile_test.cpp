// The XFS analyser on hand-built damage no tool produces: folder loops, counts and lengths
// that run past their inode or block, btree nodes that loop or lie about their level,
// extents outside the file system, unknown geometry. Every case must end, stay inside its
// buffers (the sanitizers watch) and still give "Root".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "analysis/xfs.h"
#include "formats/xfs_format.h"
#include "storage/reader.h"
#include "xfs_test_util.h"

namespace delver::test {
namespace {

// A tiny version 5 file system: 4 KiB blocks, 512-byte inodes (8 per block), 4 groups of
// 16 blocks. Inode number = group << 7 | block << 3 | slot.
class SynthXfs {
 public:
  static constexpr uint32_t kBlock = 4096;
  static constexpr uint32_t kInode = 512;
  static constexpr uint64_t kRoot = 16;  // group 0, block 2, slot 0

  SynthXfs() : bytes_(64 * kBlock, '\0') {
    Put(0, "XFSB");
    Be32(4, kBlock);
    Be32(84, 16);
    Be32(88, 4);
    Be16(100, 5);
    Be16(104, kInode);
    bytes_[124] = 4;
    Be32(216, 1);  // ftype
  }

  static uint64_t Ino(uint64_t block, uint64_t slot = 0) { return block << 3 | slot; }

  // A version 3 inode; returns the byte offset of its data fork.
  uint64_t Inode(uint64_t ino, uint16_t mode, uint8_t format, uint64_t size, uint32_t extents = 0) {
    uint64_t at = (ino >> 3) * kBlock + (ino & 7) * kInode;
    Put(at, "IN");
    Be16(at + 2, mode);
    bytes_[at + 4] = 3;
    bytes_[at + 5] = static_cast<char>(format);
    Be64(at + 56, size);
    Be32(at + 76, extents);
    return at + 176;
  }

  // Short-form folder entries (4-byte numbers, file types).
  void Shortform(uint64_t fork, const std::vector<std::pair<std::string, uint64_t>>& entries, uint8_t count = 0) {
    bytes_[fork] = static_cast<char>(count ? count : entries.size());
    Be32(fork + 2, static_cast<uint32_t>(kRoot));
    uint64_t at = fork + 6;
    for (const auto& [name, ino] : entries) {
      bytes_[at] = static_cast<char>(name.size());
      Put(at + 3, name);
      bytes_[at + 3 + name.size()] = 1;
      Be32(at + 4 + name.size(), static_cast<uint32_t>(ino));
      at += 8 + name.size();
    }
  }

  // One directory data entry at offset; returns the next offset.
  uint64_t DirEntry(uint64_t at, uint64_t ino, const std::string& name) {
    Be64(at, ino);
    bytes_[at + 8] = static_cast<char>(name.size());
    Put(at + 9, name);
    bytes_[at + 9 + name.size()] = 1;
    return at + ((name.size() + 12 + 7) & ~7ull);
  }

  void Extent(uint64_t at, uint64_t fileBlock, uint64_t fsBlock, uint32_t count, bool unwritten = false) {
    Be64(at, (unwritten ? 1ull << 63 : 0) | fileBlock << 9 | fsBlock >> 43);
    Be64(at + 8, fsBlock << 21 | count);
  }

  // A "BMA3" node in block; returns the offset of its records.
  uint64_t BmapNode(uint64_t block, uint16_t level, uint16_t records) {
    uint64_t at = block * kBlock;
    Put(at, "BMA3");
    Be16(at + 4, level);
    Be16(at + 6, records);
    return at + 72;
  }
  // Pointer i of a node (keys and pointers share the area after the 72-byte header).
  void NodePointer(uint64_t block, uint64_t i, uint64_t target) {
    Be64(block * kBlock + 72 + ((kBlock - 72) / 16) * 8 + i * 8, target);
  }

  void Put(uint64_t at, const std::string& s) { bytes_.replace(at, s.size(), s); }
  void Be16(uint64_t at, uint16_t v) { for (int i = 0; i < 2; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * (1 - i))); }
  void Be32(uint64_t at, uint32_t v) { for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * (3 - i))); }
  void Be64(uint64_t at, uint64_t v) { for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * (7 - i))); }

  struct Result {
    DiskInfo disk;
    PartInfo part;
    CollectingSink output;
    FsAnalysis analysis;
    std::map<std::string, const XfsEntry*> tree;
  };

  std::unique_ptr<Result> Analyse(uint8_t origin = kOriginTable, PromptSink* prompt = nullptr,
                                  const std::function<void(Result&)>& prepare = {}) {
    auto r = std::make_unique<Result>();
    path_ = dir_ / "synth.img";
    WriteFile(path_, bytes_);
    r->disk.devicePath = r->disk.displayName = path_;
    r->disk.kind = ImageFile;
    r->disk.sectorSize = 512;
    r->disk.sizeBytes = bytes_.size();
    r->part.fsType = "Xfs";
    r->part.origin = origin;
    r->part.blockSize = kBlock;
    r->part.sectorSize = 512;
    xfs::XfsGeometry g;
    g.inodeSize = kInode;
    g.dirBlockSize = kBlock;
    g.agBlockLog = 4;
    g.rootInode = kRoot;
    g.inodesPerBlockLog = 3;
    g.agBlocks = 16;
    xfs::StoreXfsGeometry(r->part, g);
    r->part.sizeBytes = static_cast<int64_t>(bytes_.size());
    if (prepare) prepare(*r);
    r->analysis.disk = &r->disk;
    r->analysis.partition = &r->part;
    r->analysis.outputWindow = &r->output;
    r->analysis.promptWindow = prompt;
    const std::string before = FileDigest(path_);
    AnalyseXfs(r->analysis);
    EXPECT_EQ(FileDigest(path_), before);
    r->tree = XfsTreePaths(r->analysis, origin == kOriginPartScan ? 128 : kRoot);
    return r;
  }

  std::string Read(Result& r, const XfsEntry& e, ContentReport& report) {
    std::string out;
    ScopedDisk disk(&r.disk);
    ReadXfsFile(r.analysis, *disk.handle(), e, [&](const uint8_t* d, size_t n) {
      out.append(reinterpret_cast<const char*>(d), n);
      return true;
    }, report);
    return out;
  }

  std::string bytes_;
  TempDir dir_;
  std::string path_;
};

std::vector<std::string> Paths(const SynthXfs::Result& r) {
  std::vector<std::string> out;
  for (const auto& [path, e] : r.tree) out.push_back(path);
  return out;
}

TEST(XfsHostile, FolderLoopsEndAndTheRootStaysTheRoot) {
  SynthXfs x;
  uint64_t a = SynthXfs::Ino(3);
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), {{"a", a}});
  // "a" names the root and itself.
  x.Shortform(x.Inode(a, 0x41ED, 1, 0), {{"back", SynthXfs::kRoot}, {"self", a}, {"f", SynthXfs::Ino(3, 1)}});
  x.Inode(SynthXfs::Ino(3, 1), 0x81A4, 2, 0);
  auto r = x.Analyse();
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Root", "Root/a", "Root/a/f"}));
  const XfsEntry& root = r->analysis.xfsEntries.at(SynthXfs::kRoot);
  EXPECT_EQ(root.entryName, "Root");
  EXPECT_EQ(root.entryKind, kKindFolder);
}

// A file is listed under as many names as its inode counts links, and no more: folders
// naming it more often (damage, or crafted to multiply the tree) add nothing further.
TEST(XfsHostile, HardLinkedNamesStopAtTheInodesLinkCount) {
  SynthXfs x;
  uint64_t a = SynthXfs::Ino(3), f = SynthXfs::Ino(3, 1);
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), {{"a", a}, {"f", f}, {"g", f}});
  // "back" names the root, whose stub then leaves "a": the names after it keep their files.
  x.Shortform(x.Inode(a, 0x41ED, 1, 0), {{"h", f}, {"back", SynthXfs::kRoot}, {"i", f}, {"self", a}});
  x.Inode(f, 0x81A4, 2, 0);
  x.Be32(f / 8 * SynthXfs::kBlock + (f & 7) * SynthXfs::kInode + 16, 3);  // three links
  auto r = x.Analyse();
  // Folders are read depth first: "a" names the file first.
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Root", "Root/a", "Root/a/h", "Root/a/i", "Root/f"}));
}

TEST(XfsHostile, ShortformRecordsStopAtTheInodeEnd) {
  struct Case {
    const char* label;
    uint8_t count;
    uint8_t tailLength;  // name length of a record after the real ones
    uint8_t forkOffset;  // attribute fork offset: the data fork's size in 8-byte units
  } cases[] = {{"count larger than records", 255, 0, 0},
               {"name past the fork", 255, 20, 4},
               {"name of zero bytes", 2, 3, 0}};
  for (const Case& c : cases) {
    SynthXfs x;
    uint64_t fork = x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0);
    x.Shortform(fork, {{"one", SynthXfs::Ino(3)}}, c.count);
    x.bytes_[fork + 6 + 8] = static_cast<char>(c.tailLength);
    x.bytes_[fork - 176 + 82] = static_cast<char>(c.forkOffset);
    x.Inode(SynthXfs::Ino(3), 0x81A4, 2, 0);
    auto r = x.Analyse();
    EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Root", "Root/one"})) << c.label;
  }
}

TEST(XfsHostile, KindsComeFromTheWholeFileTypeField) {
  SynthXfs x;
  struct Child {
    const char* name;
    uint16_t mode;
    uint8_t kind;
  } children[] = {{"blockdev", 0x61B0, kKindOther}, {"link", 0xA1FF, kKindOther}, {"pipe", 0x11A4, kKindOther},
                  {"socket", 0xC1ED, kKindOther}, {"chardev", 0x21B0, kKindOther}, {"file", 0x81A4, kKindFile},
                  {"nonsense", 0x3000, kKindUnknown}};
  std::vector<std::pair<std::string, uint64_t>> entries;
  uint64_t slot = 0;
  for (const Child& c : children) {
    uint64_t ino = SynthXfs::Ino(3, slot++);
    // A block device's fork holds a device number, not folder entries.
    x.Inode(ino, c.mode, c.mode == 0x61B0 ? 0 : 2, 0);
    entries.emplace_back(c.name, ino);
  }
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), entries);
  auto r = x.Analyse();
  for (const Child& c : children) {
    ASSERT_TRUE(r->tree.count(std::string("Root/") + c.name)) << c.name;
    const XfsEntry& e = *r->tree.at(std::string("Root/") + c.name);
    EXPECT_EQ(e.entryKind, c.kind) << c.name;
    if (c.kind != kKindUnknown) {
      EXPECT_EQ(e.mode, c.mode) << c.name;
      EXPECT_NE(e.inodePosition, 0u) << c.name;
    }
  }
}

TEST(XfsHostile, DirectoryBlocksStopAtDamageAndAtTheBlockFormLeaf) {
  SynthXfs x;
  uint64_t sub = SynthXfs::Ino(3, 2);
  // Root: extent folder with a huge extent count (only what the fork holds is read).
  uint64_t fork = x.Inode(SynthXfs::kRoot, 0x41ED, 2, SynthXfs::kBlock, 0xFFFFFFFF);
  x.Extent(fork, 0, 5, 1);
  uint64_t block = 5 * SynthXfs::kBlock;
  x.Put(block, "XDB3");
  uint64_t at = x.DirEntry(block + 64, SynthXfs::kRoot, ".");
  at = x.DirEntry(at, SynthXfs::kRoot, "..");
  at = x.DirEntry(at, SynthXfs::Ino(3), "kept");
  at = x.DirEntry(at, sub, "sub");
  // Free space up to the leaf, then a leaf of two entries and the tail; an entry written
  // into the leaf area must not be read.
  uint64_t leaf = block + SynthXfs::kBlock - 8 - 2 * 8;
  x.Be16(at, 0xFFFF);
  x.Be16(at + 2, static_cast<uint16_t>(leaf - at));
  x.DirEntry(leaf, SynthXfs::Ino(3, 1), "ghost");
  x.Be32(block + SynthXfs::kBlock - 8, 2);
  x.Inode(SynthXfs::Ino(3), 0x81A4, 2, 0);
  x.Inode(SynthXfs::Ino(3, 1), 0x81A4, 2, 0);
  // "sub": a data block with one entry, then a free region of no length, and an entry at
  // the block end whose name runs past it.
  uint64_t subFork = x.Inode(sub, 0x41ED, 2, SynthXfs::kBlock, 1);
  x.Extent(subFork, 0, 6, 1);
  uint64_t data = 6 * SynthXfs::kBlock;
  x.Put(data, "XDD3");
  uint64_t next = x.DirEntry(data + 64, SynthXfs::Ino(3, 3), "inside");
  x.Be16(next, 0xFFFF);
  x.Be16(next + 2, 0);
  x.Inode(SynthXfs::Ino(3, 3), 0x81A4, 2, 0);
  uint64_t end = data + SynthXfs::kBlock - 16;
  x.Be64(end, SynthXfs::Ino(3, 4));
  x.bytes_[end + 8] = static_cast<char>(200);
  x.Inode(SynthXfs::Ino(3, 4), 0x81A4, 2, 0);
  auto r = x.Analyse();
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Root", "Root/kept", "Root/sub", "Root/sub/inside"}));
  // The same block read as a scan candidate (no magic test) stops the same way.
  std::vector<std::string> names;
  XfsFacts facts;
  ParseXfsDirBlock(facts, Bytes(reinterpret_cast<const uint8_t*>(x.bytes_.data()) + data, SynthXfs::kBlock), false,
                   [&](uint64_t, const uint8_t* name, size_t length) {
                     names.emplace_back(reinterpret_cast<const char*>(name), length);
                     return true;
                   });
  EXPECT_EQ(names, (std::vector<std::string>{"inside"}));
}

TEST(XfsHostile, BtreeNodesThatLoopOrLieAboutTheirLevelAreDamageNotHangs) {
  SynthXfs x;
  // A file in btree form: root level 2 -> node 7 (level 1) -> [node 7 again, node 8 (level 1,
  // a lie), node 9 (level 0)] -> extent of file block 0 at block 10.
  uint64_t file = SynthXfs::Ino(3);
  uint64_t fork = x.Inode(file, 0x81A4, 3, 5000);
  x.Be16(fork, 2);
  x.Be16(fork + 2, 1);
  uint64_t area = 512 - 176 - 4;
  x.Be64(fork + 4 + (area / 16) * 8, 7);
  x.BmapNode(7, 1, 3);
  x.NodePointer(7, 0, 7);
  x.NodePointer(7, 1, 8);
  x.NodePointer(7, 2, 9);
  x.BmapNode(8, 1, 1);
  x.NodePointer(8, 0, 8);
  uint64_t records = x.BmapNode(9, 0, 2);
  x.Extent(records, 0, 10, 1);
  x.Extent(records + 16, 1, 40000, 1);  // outside the file system
  x.Put(10 * SynthXfs::kBlock, "hello");
  // A second file whose root claims a depth no tree has.
  uint64_t deep = SynthXfs::Ino(3, 1);
  uint64_t deepFork = x.Inode(deep, 0x81A4, 3, 100);
  x.Be16(deepFork, 300);
  x.Be16(deepFork + 2, 1);
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), {{"tree", file}, {"deep", deep}});
  auto r = x.Analyse();
  ContentReport report;
  std::string bytes = x.Read(*r, *r->tree.at("Root/tree"), report);
  ASSERT_EQ(bytes.size(), 5000u);
  EXPECT_EQ(bytes.substr(0, 5), "hello");
  EXPECT_EQ(bytes.substr(4096), std::string(904, '\0'));
  EXPECT_EQ(report.unreadableBytes, 904u);
  EXPECT_GE(report.damagedPointers, 2u);  // node 7 seen twice, node 8 of the wrong level
  EXPECT_FALSE(report.Complete());
  ContentReport deepReport;
  EXPECT_EQ(x.Read(*r, *r->tree.at("Root/deep"), deepReport), std::string(100, '\0'));
  EXPECT_EQ(deepReport.damagedPointers, 1u);
}

TEST(XfsHostile, ExtentsOfAFileInOrderHolesUnwrittenAndOutsideAsZeros) {
  SynthXfs x;
  uint64_t file = SynthXfs::Ino(3);
  uint64_t fork = x.Inode(file, 0x81A4, 2, 5 * 4096, 4);
  x.Extent(fork, 0, 10, 1);
  x.Extent(fork + 16, 2, 11, 1, true);   // unwritten
  x.Extent(fork + 32, 3, 60000, 1);      // outside
  x.Extent(fork + 48, 1, 12, 1);         // out of order: behind what was delivered
  x.Put(10 * 4096, "A");
  x.Put(11 * 4096, "B");
  x.Put(12 * 4096, "C");
  // A file whose local data is shorter than its size.
  uint64_t local = SynthXfs::Ino(3, 1);
  x.Put(x.Inode(local, 0x81A4, 1, 100000), "inline");
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), {{"f", file}, {"local", local}});
  auto r = x.Analyse();
  ContentReport report;
  std::string bytes = x.Read(*r, *r->tree.at("Root/f"), report);
  ASSERT_EQ(bytes.size(), 5u * 4096);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes.find_first_not_of('\0', 1), std::string::npos);
  EXPECT_EQ(report.holeBytes, 4096u);  // block 1 (the late extent for it is dropped)
  EXPECT_EQ(report.unwrittenBytes, 4096u);
  // Block 3 lies outside; block 4 may be what the damaged map lost.
  EXPECT_EQ(report.unreadableBytes, 2u * 4096);
  EXPECT_EQ(report.damagedPointers, 1u);
  ContentReport localReport;
  std::string inl = x.Read(*r, *r->tree.at("Root/local"), localReport);
  EXPECT_EQ(inl.size(), 100000u);
  EXPECT_EQ(inl.substr(0, 6), "inline");
  EXPECT_FALSE(localReport.Complete());
}

class CountingPrompt : public PromptSink {
 public:
  void Prompt(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Folders in btree form are read through every level, like files: a root of more than ten
// records, trees of levels 2 and 3, and no question asked on the way.
TEST(XfsHostile, FolderBtreesOfAnyDepthAndWideRootsAreReadWithoutAsking) {
  struct Case {
    const char* label;
    uint16_t rootLevel;
    uint16_t rootRecords;
  } cases[] = {{"level 1, twelve records in the root", 1, 12}, {"level 2", 2, 1}, {"level 3", 3, 2}};
  for (const Case& c : cases) {
    SynthXfs x;
    uint64_t file = SynthXfs::Ino(3);
    x.Inode(file, 0x81A4, 2, 0);
    x.Be32(3 * SynthXfs::kBlock + 16, 1000);  // links enough for every name
    uint64_t fork = x.Inode(SynthXfs::kRoot, 0x41ED, 3, 20 * SynthXfs::kBlock);
    x.Be16(fork, c.rootLevel);
    x.Be16(fork + 2, c.rootRecords);
    uint64_t area = 512 - 176 - 4;
    // Each root record leads down a chain of nodes (one per level below the root, from
    // block 40 on) to a leaf of one extent: a folder block of its own, from block 20 on.
    uint64_t nextNode = 40;
    std::vector<std::string> want = {"Root"};
    for (uint16_t r = 0; r < c.rootRecords; ++r) {
      uint64_t node = nextNode++;
      x.Be64(fork + 4 + (area / 16) * 8 + r * 8, node);
      for (int level = c.rootLevel - 1; level > 0; --level) {
        x.BmapNode(node, static_cast<uint16_t>(level), 1);
        uint64_t child = nextNode++;
        x.NodePointer(node, 0, child);
        node = child;
      }
      uint64_t dirBlock = 20 + r;
      x.Extent(x.BmapNode(node, 0, 1), r, dirBlock, 1);
      x.Put(dirBlock * SynthXfs::kBlock, "XDD3");
      std::string name = "n" + std::to_string(r);
      x.DirEntry(dirBlock * SynthXfs::kBlock + 64, file, name);
      want.push_back("Root/" + name);
    }
    std::sort(want.begin(), want.end());
    CountingPrompt prompt;
    auto r = x.Analyse(kOriginTable, &prompt);
    EXPECT_EQ(Paths(*r), want) << c.label;
    EXPECT_TRUE(prompt.texts.empty()) << c.label;
    EXPECT_TRUE(r->output.lines.empty()) << c.label;
  }
}

// A folder btree that loops, claims a level no tree has, or lies about a node's level ends
// with the names it could reach.
TEST(XfsHostile, DamagedFolderBtreesEndWithWhatTheyReach) {
  SynthXfs x;
  uint64_t file = SynthXfs::Ino(3);
  x.Inode(file, 0x81A4, 2, 0);
  uint64_t sub = SynthXfs::Ino(3, 1);
  // Root: level 2 -> node 7 (level 1) -> [node 7 again, node 8 (claims level 1 at level 0),
  // node 9 (level 0) -> folder block 20].
  uint64_t fork = x.Inode(SynthXfs::kRoot, 0x41ED, 3, 4096);
  x.Be16(fork, 2);
  x.Be16(fork + 2, 1);
  x.Be64(fork + 4 + ((512 - 176 - 4) / 16) * 8, 7);
  x.BmapNode(7, 1, 3);
  x.NodePointer(7, 0, 7);
  x.NodePointer(7, 1, 8);
  x.NodePointer(7, 2, 9);
  x.NodePointer(x.BmapNode(8, 1, 1) / SynthXfs::kBlock, 0, 9);
  x.Extent(x.BmapNode(9, 0, 1), 0, 20, 1);
  x.Put(20 * SynthXfs::kBlock, "XDD3");
  uint64_t at = x.DirEntry(20 * SynthXfs::kBlock + 64, file, "reached");
  x.DirEntry(at, sub, "sub");
  // "sub": a root claiming 300 levels.
  uint64_t subFork = x.Inode(sub, 0x41ED, 3, 4096);
  x.Be16(subFork, 300);
  x.Be16(subFork + 2, 1);
  auto r = x.Analyse();
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Root", "Root/reached", "Root/sub"}));
}

// A folder whose five extents start one block apart over the same ten folder blocks, each
// block naming a file of 100 links once: each block is parsed once, so each name is listed
// once (parsing per extent listed the first blocks up to five times).
TEST(XfsHostile, OverlappingFolderExtentsParseEachBlockOnce) {
  SynthXfs x;
  uint64_t file = SynthXfs::Ino(3);
  x.Inode(file, 0x81A4, 2, 0);
  x.Be32(3 * SynthXfs::kBlock + 16, 100);
  uint64_t fork = x.Inode(SynthXfs::kRoot, 0x41ED, 2, 10 * SynthXfs::kBlock, 5);
  for (uint32_t i = 0; i < 5; ++i) x.Extent(fork + i * 16, i, 20 + i, 10 - i);
  for (uint64_t b = 20; b < 30; ++b) {
    x.Put(b * SynthXfs::kBlock, "XDD3");
    x.DirEntry(b * SynthXfs::kBlock + 64, file, "n" + std::to_string(b));
  }
  auto r = x.Analyse();
  std::vector<std::string> want = {"Root"};
  for (int b = 20; b < 30; ++b) want.push_back("Root/n" + std::to_string(b));
  EXPECT_EQ(Paths(*r), want);
}

// Two files whose btree roots lead into the same node: a recovery-wide claim set reads the
// node for the first file only; the second is told the node belongs to another file.
TEST(XfsHostile, FilesSharingBtreeNodesReadThemOnceInOneRun) {
  SynthXfs x;
  uint64_t area = 512 - 176 - 4;
  std::vector<std::pair<std::string, uint64_t>> entries;
  for (uint64_t slot = 0; slot < 2; ++slot) {
    uint64_t ino = SynthXfs::Ino(3, slot);
    uint64_t fork = x.Inode(ino, 0x81A4, 3, 4096);
    x.Be16(fork, 1);
    x.Be16(fork + 2, 1);
    x.Be64(fork + 4 + (area / 16) * 8, 9);
    entries.emplace_back("f" + std::to_string(slot), ino);
  }
  x.Extent(x.BmapNode(9, 0, 1), 0, 10, 1);
  x.Put(10 * SynthXfs::kBlock, "shared");
  x.Shortform(x.Inode(SynthXfs::kRoot, 0x41ED, 1, 0), entries);
  auto r = x.Analyse();
  RangeSet claimed;
  ScopedDisk disk(&r->disk);
  std::string first, second;
  ContentReport a, b;
  auto into = [](std::string& out) {
    return ContentSink{[&out](const uint8_t* d, size_t n) {
      out.append(reinterpret_cast<const char*>(d), n);
      return true;
    }};
  };
  ReadXfsFile(r->analysis, *disk.handle(), *r->tree.at("Root/f0"), into(first), a, UINT64_MAX, &claimed);
  ReadXfsFile(r->analysis, *disk.handle(), *r->tree.at("Root/f1"), into(second), b, UINT64_MAX, &claimed);
  EXPECT_EQ(first.substr(0, 6), "shared");
  EXPECT_TRUE(a.Complete());
  EXPECT_EQ(second, std::string(4096, '\0'));
  EXPECT_EQ(b.damagedPointers, 1u);
  // Without the run's claim set (a single file read), the node is read as before.
  ContentReport alone;
  EXPECT_EQ(x.Read(*r, *r->tree.at("Root/f1"), alone).substr(0, 6), "shared");
}

TEST(XfsHostile, UnusableGeometryGivesAnEmptyRootAndAWarning) {
  for (uint8_t origin : {kOriginTable, kOriginPartScan}) {
    SynthXfs x;
    auto r = x.Analyse(origin, nullptr, [](SynthXfs::Result& res) { res.part.blockSize = 3000; });
    ASSERT_TRUE(r->tree.count("Root")) << int(origin);
    EXPECT_TRUE(r->tree.at("Root")->children.empty());
    ASSERT_FALSE(r->output.lines.empty());
    EXPECT_EQ(r->output.lines[0].level, kWarning);
  }
}

// Partition-scan passes: two candidate blocks without "." put their loose entries into
// one made-up folder; blocks of two other lost folders get folders of their own, numbered;
// an inode run of no inodes adds nothing.
TEST(XfsHostile, CandidateBlocksOfLostFoldersGetNumberedMadeUpFolders) {
  SynthXfs x;
  uint64_t a = SynthXfs::Ino(3), b = SynthXfs::Ino(3, 1), c = SynthXfs::Ino(3, 2), d = SynthXfs::Ino(3, 3);
  x.Inode(a, 0x81A4, 2, 7);
  x.Inode(b, 0x81A4, 2, 8);
  x.Inode(c, 0x81A4, 2, 9);
  x.Inode(d, 0x81A4, 2, 10);
  for (uint64_t block : {5, 6}) {
    x.Put(block * 4096, "XDD3");
    x.DirEntry(block * 4096 + 64, block == 5 ? a : b, block == 5 ? "first" : "second");
  }
  // Blocks of two folders whose inodes (in block 4) were not found.
  for (uint64_t block : {7, 8}) {
    x.Put(block * 4096, "XDD3");
    uint64_t at = x.DirEntry(block * 4096 + 64, SynthXfs::Ino(4, block - 7), ".");
    at = x.DirEntry(at, 128, "..");  // the root's key in a scan's tree
    x.DirEntry(at, block == 7 ? c : d, block == 7 ? "third" : "fourth");
  }
  // An extent-map leaf the scan recorded beside them is no folder block, whatever its bytes
  // would read as.
  uint64_t e = SynthXfs::Ino(3, 4);
  x.Inode(e, 0x81A4, 2, 11);
  x.Put(9 * 4096, "BMAP");
  x.DirEntry(9 * 4096 + 16, e, "bogus");
  auto r = x.Analyse(kOriginPartScan, nullptr, [](SynthXfs::Result& res) {
    res.disk.scanState.xfsInodeRuns.insert({3 * 4096, 8});   // block 3: the files
    res.disk.scanState.xfsInodeRuns.insert({12 * 4096, 8});  // zeros: no inodes
    for (uint64_t block : {5, 6, 7, 8, 9}) res.disk.scanState.xfsDirBlocks.insert({block * 4096, 1});
  });
  EXPECT_NE(r->analysis.xfsEntries.at(e).entryName, "bogus");
  const XfsEntry& made = r->analysis.xfsEntries.at(0x00FFFFFFFFFFFFFEull);
  EXPECT_EQ(made.entryName, "#Child1");
  ASSERT_EQ(made.children.size(), 2u);
  EXPECT_EQ(made.children[0]->entryName, "first");
  EXPECT_EQ(made.children[1]->entryName, "second");
  EXPECT_TRUE(r->tree.count("Extra Found Files/#Child1/first"));
  EXPECT_TRUE(r->tree.count("Extra Found Files/#Child1/second"));
  EXPECT_EQ(r->analysis.xfsEntries.at(SynthXfs::Ino(4, 0)).entryName, "#Child2");
  EXPECT_EQ(r->analysis.xfsEntries.at(SynthXfs::Ino(4, 1)).entryName, "#Child3");
  // The root named as their parent ("..") takes them.
  EXPECT_TRUE(r->tree.count("Root/#Child2/third"));
  EXPECT_TRUE(r->tree.count("Root/#Child3/fourth"));
  // No inode came from the run of zeros.
  for (const auto& [key, entry] : r->analysis.xfsEntries) {
    if (key < 0x100000000ull && key != 0 && key != 128) {
      EXPECT_TRUE(key == a || key == b || key == c || key == d || key == e || key == SynthXfs::Ino(4, 0) ||
                  key == SynthXfs::Ino(4, 1))
          << key;
    }
  }
  EXPECT_TRUE(r->tree.count("Root"));
}

// Inode numbers of 2^32 and above (here: groups of 2^31 blocks' worth of numbers) keep
// their full value as parent keys: a lost folder's block lands under its real parent, not
// under a made-up one named after the number's low half.
TEST(XfsHostile, ParentsWithInodeNumbersPast32BitsAreFound) {
  SynthXfs x;
  x.bytes_[124] = 31;  // agblklog: inode number = group << 34 | block << 3 | slot
  auto ino = [](uint64_t group, uint64_t block, uint64_t slot) { return group << 34 | block << 3 | slot; };
  // Group 1 starts at block 16: the parent folder in its block 3, a file beside it.
  uint64_t parent = ino(1, 3, 0), file = ino(1, 3, 1), lost = ino(1, 4, 0);
  ASSERT_GE(parent, 1ull << 32);
  auto inodeAt = [&](uint64_t block, uint64_t slot) { return block * SynthXfs::kBlock + slot * SynthXfs::kInode; };
  auto putInode = [&](uint64_t at, uint16_t mode, uint8_t format) {
    x.Put(at, "IN");
    x.Be16(at + 2, mode);
    x.bytes_[at + 4] = 3;
    x.bytes_[at + 5] = static_cast<char>(format);
    return at + 176;
  };
  x.Shortform(putInode(inodeAt(19, 0), 0x41ED, 1), {});
  putInode(inodeAt(19, 1), 0x81A4, 2);
  // A block of the lost folder (its inode in block 20 is gone) naming the parent.
  uint64_t block = 21 * SynthXfs::kBlock;
  x.Put(block, "XDD3");
  uint64_t at = x.DirEntry(block + 64, lost, ".");
  at = x.DirEntry(at, parent, "..");
  x.DirEntry(at, file, "a");
  auto r = x.Analyse(kOriginPartScan, nullptr, [](SynthXfs::Result& res) {
    xfs::XfsGeometry g = xfs::XfsGeometryOf(res.part);
    g.agBlockLog = 31;
    xfs::StoreXfsGeometry(res.part, g);
    res.disk.scanState.xfsInodeRuns.insert({19 * 4096, 8});
    res.disk.scanState.xfsDirBlocks.insert({21 * 4096, 1});
  });
  const auto& entries = r->analysis.xfsEntries;
  ASSERT_TRUE(entries.count(parent));
  ASSERT_TRUE(entries.count(lost));
  EXPECT_EQ(entries.at(lost).parentId, parent);
  EXPECT_EQ(entries.at(file).parentId, lost);
  const XfsEntry& p = entries.at(parent);
  ASSERT_EQ(p.children.size(), 1u);
  EXPECT_EQ(p.children[0], &entries.at(lost));
  EXPECT_TRUE(r->tree.count("Extra Found Files/ChildDir0/#Child1/a"));
  // Nothing is made up under the number's low half.
  EXPECT_FALSE(entries.count(static_cast<uint32_t>(parent)));
}

// An inode number's block must lie inside its group: the block at the group's size is the
// next group's first, which holds no inodes of this one.
TEST(XfsHostile, InodeNumbersAreCheckedAgainstTheGroupSize) {
  PartInfo part;
  part.fsType = "Xfs";
  part.blockSize = 4096;
  part.sectorSize = 512;
  part.sizeBytes = 64 * 4096;
  xfs::XfsGeometry g;
  g.inodeSize = 512;
  g.dirBlockSize = 4096;
  g.agBlockLog = 4;
  g.rootInode = 16;
  g.inodesPerBlockLog = 3;
  g.agBlocks = 12;  // less than the 16 blocks the exponent allows, as mkfs.xfs often makes
  xfs::StoreXfsGeometry(part, g);
  FsAnalysis analysis;
  analysis.partition = &part;
  struct Case {
    uint64_t group, block, slot;
    uint64_t want;  // position, or all ones
  } cases[] = {{0, 1, 0, 4096},
               {0, 11, 7, 11 * 4096 + 7 * 512},
               {0, 12, 0, UINT64_MAX},
               {0, 15, 0, UINT64_MAX},
               {0, 0, 3, UINT64_MAX},
               {1, 2, 1, 14 * 4096 + 512},
               {1, 12, 0, UINT64_MAX}};
  for (const Case& c : cases) {
    uint64_t inode = c.group << 7 | c.block << 3 | c.slot;
    EXPECT_EQ(XfsInodePosition(analysis, inode), c.want) << c.group << "/" << c.block << "/" << c.slot;
  }
}

}  // namespace
}  // namespace delver::test
