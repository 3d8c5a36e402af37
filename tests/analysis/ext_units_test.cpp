// The Ext analyser's passes on hand-built bytes: inode slots, the computed group table,
// folder records, the tree pass, candidate blocks and extent trees. Hand-built bytes are for
// damage and for cases no tool produces; real images are in ext_images_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/ext.h"
#include "analysis/ext_extents.h"
#include "ext_test_util.h"
#include "formats/ext_format.h"
#include "test_support.h"

namespace delver::test {
namespace {

// Stores the value little-endian, low byte first, as Ext does on disk. The buffer must already
// reach past off + 1, because indexing does not grow it.
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = v & 0xFF;
  b[off + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[off + k] = (v >> (8 * k)) & 0xFF;
}

// The fields of one inode slot that the tests vary. The defaults describe an empty regular file
// with mode 0644 and one link, so each case sets only what it is about.
struct Slot {
  uint16_t mode = 0x81A4;
  uint64_t size = 0;
  uint32_t dtime = 0;
  uint16_t links = 1;
  uint64_t blocks512 = 0;
  uint32_t flags = 0;
  // Holds either 15 block pointers or an extent header with four entries. Bytes copies exactly 60
  // bytes from it, so a replacement must not be shorter.
  std::vector<uint8_t> area = std::vector<uint8_t>(60, 0);

  // Lays the fields out at their on-disk offsets in a zeroed 256-byte slot. The size is split into
  // a low half at 4 and a high half at 108, so 2^41 is stored as 0 and 512.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(256, 0);
    Put16(b, 0, mode);
    Put32(b, 4, static_cast<uint32_t>(size));
    Put32(b, 108, static_cast<uint32_t>(size >> 32));
    // Fixed change and modify times, which TableOfCases expects back from each accepted slot.
    Put32(b, 12, 1111);
    Put32(b, 16, 2222);
    Put32(b, 20, dtime);
    Put16(b, 26, links);
    Put32(b, 28, static_cast<uint32_t>(blocks512));
    Put32(b, 32, flags);
    std::memcpy(b.data() + 40, area.data(), 60);
    return b;
  }
};

// Builds the extent root kept inside an inode: a 12-byte header and four 12-byte entries, which
// fill the 60 bytes. All four entries are written whatever count says, so a smaller count checks
// that the parser stops there, and a count of 5 contradicts the stated maximum of 4.
std::vector<uint8_t> ExtentArea(uint16_t count, uint16_t depth) {
  std::vector<uint8_t> a(60, 0);
  Put16(a, 0, 0xF30A);
  Put16(a, 2, count);
  Put16(a, 4, 4);
  Put16(a, 6, depth);
  for (uint16_t k = 0; k < 4; ++k) {
    size_t off = 12 + k * 12;
    Put32(a, off, k * 10);  // logical
    if (depth == 0) {
      // Leaf entries carry the high 16 bits of the block number before the low 32. Entry 3
      // therefore points to (1 << 32) + 103, which shows whether both parts are joined.
      Put16(a, off + 4, 3);       // length
      Put16(a, off + 6, 0x0001);  // physical high
      Put32(a, off + 8, 100 + k);
    } else {
      // Index entries put the low 32 bits first and the high 16 after them, the reverse of a leaf
      // entry. Entry 1 gives (2 << 32) + 201.
      Put32(a, off + 4, 200 + k);  // child low
      Put16(a, off + 8, 0x0002);   // child high
    }
  }
  return a;
}

// One row of the slot table. The kind matters only for accepted slots, so rejected rows carry 0
// there.
struct SlotCase {
  const char* label;
  Slot slot;
  bool accepted;
  uint8_t kind;
};

std::vector<SlotCase> SlotCases() {
  std::vector<SlotCase> c;
  // Takes the slot by value, so a case can go on changing its variable after adding it, as the
  // 2^41 pair does.
  auto add = [&](const char* label, Slot s, bool ok, uint8_t kind) { c.push_back({label, s, ok, kind}); };
  Slot file;
  file.size = 5000;
  // 16 sectors of 512 bytes are 8192 bytes, enough for the 5000-byte size, so the deleted case
  // derived from this slot passes the allocation check.
  file.blocks512 = 16;
  add("regular file", file, true, kKindFile);
  Slot zeroHead = file;
  zeroHead.mode = 0;
  zeroHead.size = 0;  // first eight bytes zero, later fields hold data
  add("first eight bytes zero", zeroHead, false, 0);
  Slot big = file;
  big.size = 1ull << 41;
  big.blocks512 = 0;  // in use: a sparse file may own less than its size
  add("exactly 2^41 bytes", big, true, kKindFile);
  big.size += 1;
  add("2^41 + 1 bytes", big, false, 0);
  Slot deleted = file;
  deleted.links = 0;
  deleted.dtime = 1234;
  add("deleted file", deleted, true, kKindDeletedFile);
  Slot noDtime = deleted;
  noDtime.dtime = 0;
  // A link count of 0 alone does not mean deleted: without a deletion time the slot is still
  // expected as a live file.
  add("links 0 without deletion time", noDtime, true, kKindFile);
  Slot sparse;
  sparse.size = 10 << 20;
  add("sparse file in use", sparse, true, kKindFile);
  Slot sparseDeleted = sparse;
  sparseDeleted.links = 0;
  sparseDeleted.dtime = 5;
  // 10 MiB with no sectors allocated is accepted for a live file, as in the case before, but
  // refused once the inode is deleted.
  add("allocation below size, deleted", sparseDeleted, false, 0);
  Slot slack = file;
  slack.size = 0;
  // Gives 2097153 sectors, which is 1 GiB plus 512 bytes, against a size of 0.
  slack.blocks512 = (1ull << 30) / 512 + 1;
  add("allocation 1 GiB beyond size", slack, false, 0);
  Slot link;
  link.mode = 0xA1FF;
  link.size = 12;
  add("fast symbolic link", link, true, kKindFile);
  Slot folder;
  folder.mode = 0x41ED;
  folder.size = 1024;
  folder.blocks512 = 2;
  add("folder", folder, true, kKindFolder);
  Slot deletedFolder = folder;
  deletedFolder.links = 0;
  deletedFolder.dtime = 9;
  add("deleted folder", deletedFolder, true, kKindDeletedFolder);
  Slot socket = link;
  socket.mode = 0xC1ED;
  socket.size = 0;
  add("socket", socket, true, kKindFile);
  Slot blockDevice = socket;
  blockDevice.mode = 0x61B0;
  add("block device", blockDevice, true, kKindOther);
  Slot charDevice = socket;
  charDevice.mode = 0x21B0;
  add("character device", charDevice, true, kKindOther);
  Slot fifo = socket;
  fifo.mode = 0x11A4;
  add("pipe", fifo, true, kKindOther);
  Slot fiveExtents = file;
  fiveExtents.flags = 0x80000;
  fiveExtents.area = ExtentArea(5, 0);
  add("extent header claiming 5 entries", fiveExtents, false, 0);
  return c;
}

TEST(ExtInodeSlot, TableOfCases) {
  FsAnalysis analysis;
  for (const SlotCase& c : SlotCases()) {
    std::vector<uint8_t> bytes = c.slot.Bytes();
    ExtInode e;
    bool ok = ParseExtInode(analysis, bytes.data(), bytes.size(), e);
    EXPECT_EQ(ok, c.accepted) << c.label;
    // The parsed fields are compared only when the slot was accepted as expected; for a refused
    // slot nothing is assumed about the output.
    if (ok && c.accepted) {
      EXPECT_EQ(e.entryKind, c.kind) << c.label;
      EXPECT_EQ(e.fileSize, c.slot.size) << c.label;
      EXPECT_EQ(e.changeTime, 1111u) << c.label;
      EXPECT_EQ(e.modifyTime, 2222u) << c.label;
    }
  }
}

TEST(ExtInodeSlot, ExtentsFromTheInode) {
  FsAnalysis analysis;
  Slot s;
  s.size = 4096;
  s.blocks512 = 8;
  s.flags = 0x80000;
  s.area = ExtentArea(4, 0);
  std::vector<uint8_t> bytes = s.Bytes();
  ExtInode e;
  ASSERT_TRUE(ParseExtInode(analysis, bytes.data(), bytes.size(), e));
  EXPECT_EQ(e.usesExtents, 1u);
  EXPECT_EQ(e.extentLayout, kLayoutExtentLeaves);
  ASSERT_EQ(e.extents.size(), 4u);
  EXPECT_EQ(e.extents[3].logical, 30u);
  EXPECT_EQ(e.extents[3].length, 3u);
  EXPECT_EQ(e.extents[3].physical, (1ull << 32) | 103);

  s.area = ExtentArea(2, 1);
  bytes = s.Bytes();
  // Starts from an empty inode so that the four leaf extents of the first parse cannot count
  // towards the two expected here.
  e = ExtInode{};
  ASSERT_TRUE(ParseExtInode(analysis, bytes.data(), bytes.size(), e));
  EXPECT_EQ(e.extentLayout, kLayoutExtentIndex);
  ASSERT_EQ(e.extents.size(), 2u);
  EXPECT_EQ(e.extents[1].physical, (2ull << 32) | 201);
  EXPECT_EQ(e.extents[1].length, 1u);

  // Without the extents flag the block area is 15 block pointers.
  s.flags = 0;
  bytes = s.Bytes();
  // The inode is deliberately not reset here by the test, so usesExtents still holds 1 from the
  // previous parse and the parser has to overwrite it with 0.
  ASSERT_TRUE(ParseExtInode(analysis, bytes.data(), bytes.size(), e));
  EXPECT_EQ(e.usesExtents, 0u);
  EXPECT_EQ(e.blockPointers[0], 0x0002F30Au);  // count 2, then the magic
}

// Checks block numbers worked out from geometry alone, with no descriptor table read. Both block
// sizes are needed because the superblock is in block 1 for 1024-byte blocks but inside block 0
// for larger ones.
TEST(ExtGroupTable, ComputedGroupZeroAndSuperblockCopies) {
  for (uint32_t bs : {1024u, 4096u}) {
    FsAnalysis analysis;
    PartInfo part;
    part.blockSize = bs;
    ExtGeometry geometry = ExtGeometryOf(part);
    // One bitmap block has 8 x block size bits, one for each block of the group. That makes groups
    // of 8 MiB for 1024-byte blocks and 128 MiB for 4096-byte blocks.
    geometry.groupBytes = static_cast<int64_t>(bs) * 8 * bs;  // 8 x block size blocks per group
    StoreExtGeometry(part, geometry);
    part.sizeBytes = geometry.groupBytes * 10;
    analysis.partition = &part;
    ComputeGroupTable(analysis);
    ASSERT_EQ(analysis.groups.size(), 10u);
    uint64_t d = 1;  // 10 descriptors of 32 bytes fit one block
    // With 1024-byte blocks, block 0 is unused, 1 is the superblock and 2 the descriptors, so the
    // bitmap is block 3. With 4096-byte blocks the superblock shares block 0, the descriptors are
    // block 1 and the bitmap is block 2.
    EXPECT_EQ(analysis.groups[0].blockBitmap, bs == 1024 ? d + 2 : d + 1) << bs;
    EXPECT_EQ(analysis.groups[0].inodeBitmap, analysis.groups[0].blockBitmap + 1);
    EXPECT_EQ(analysis.groups[0].inodeTable, analysis.groups[0].blockBitmap + 2);
    uint64_t perGroup = 8ull * bs;
    uint64_t firstData = bs == 1024 ? 1 : 0;
    // Group 3 holds a superblock copy and descriptors ahead of its bitmap, group 2 does not. For
    // 1024-byte blocks that gives 1 + 24576 + 2 = 24579 and 1 + 16384 = 16385.
    EXPECT_EQ(analysis.groups[3].blockBitmap, firstData + 3 * perGroup + 1 + d) << bs;
    EXPECT_EQ(analysis.groups[2].blockBitmap, firstData + 2 * perGroup) << bs;
  }
  ExtFacts none;
  // Copies are expected in group 1 and in powers of 3, 5 and 7. 15 and 21 are products of two
  // different bases, so they have none.
  for (uint64_t g : {1, 3, 5, 7, 9, 25, 27, 49, 125}) EXPECT_TRUE(ExtGroupHasSuperCopy(none, g)) << g;
  for (uint64_t g : {2, 4, 6, 8, 10, 15, 21}) EXPECT_FALSE(ExtGroupHasSuperCopy(none, g)) << g;
}

// A context with a few entries for the folder-record and tree tests.
struct Fixture {
  PartInfo part;
  DiskInfo disk;
  FsAnalysis analysis;
  // The analysis keeps the addresses of part and disk in the same object, so a Fixture must not be
  // copied or moved once built.
  Fixture() {
    part.blockSize = 1024;
    ExtGeometry geometry = ExtGeometryOf(part);
    geometry.journalInode = 8;
    StoreExtGeometry(part, geometry);
    analysis.partition = &part;
    analysis.disk = &disk;
    analysis.options = kUtf8Names;
  }
  // Returns a reference to the stored entry, not to the local copy. Tests keep these references
  // while adding more entries and while the passes run, so they depend on the container leaving
  // its elements in place.
  ExtEntry& Add(uint64_t key, uint8_t kind) {
    ExtEntry e;
    e.entryKind = kind;
    return analysis.extEntries.emplace(key, e).first->second;
  }
};

// Appends one directory record; recLen 0 means the smallest record for the name.
void Record(std::vector<uint8_t>& b, uint32_t inode, uint8_t type, const std::string& name, uint16_t recLen = 0) {
  size_t at = b.size();
  // The 8-byte header plus the name rounded up to a multiple of 4: "x" takes 12 bytes and the 11
  // UTF-8 bytes of "straße.txt" take 20. An explicit recLen must still cover the header and the
  // name.
  uint16_t len = recLen ? recLen : static_cast<uint16_t>(8 + ((name.size() + 3) & ~size_t{3}));
  b.resize(at + len, 0);
  Put32(b, at, inode);
  Put16(b, at + 4, len);
  b[at + 6] = static_cast<uint8_t>(name.size());
  b[at + 7] = type;
  std::memcpy(b.data() + at + 8, name.data(), name.size());
}

TEST(ExtFolderRecords, NamesAgreeingEntriesAndSkipsTheRest) {
  Fixture f;
  ExtEntry& folder = f.Add(12, kKindFolder);
  ExtEntry& file = f.Add(13, kKindFile);
  ExtEntry& fileAsFolder = f.Add(14, kKindFile);
  ExtEntry& deleted = f.Add(15, kKindDeletedFile);
  ExtEntry& live = f.Add(16, kKindFile);
  std::vector<uint8_t> b;
  Record(b, 12, 2, ".");
  Record(b, 2, 2, "..");
  Record(b, 13, 1, "straße.txt");
  Record(b, 14, 2, "not a folder");  // type 2 against a file: ignored
  Record(b, 99, 1, "no entry");
  // A live record whose length hides a deleted name for 15 and a stale one for 16.
  std::vector<uint8_t> hidden;
  Record(hidden, 15, 1, "gone.txt");
  Record(hidden, 16, 1, "stale.txt");
  size_t at = b.size();
  // The live record needs 12 bytes for itself; the 36 bytes after them hold the two hidden
  // records, 16 for "gone.txt" and 20 for "stale.txt".
  Record(b, 17, 1, "x", static_cast<uint16_t>(12 + hidden.size()));
  std::memcpy(b.data() + at + 12, hidden.data(), hidden.size());
  b.resize(1024, 0);
  // The record starts at 80, so its length becomes 944 and the records in the block add up to
  // exactly 1024. The hidden records stay inside its unused space.
  Put16(b, at + 4, static_cast<uint16_t>(1024 - at));  // the last record spans the block

  ParseDirectoryBlock(f.analysis, folder, b.data(), b.size(), 12);
  EXPECT_EQ(file.entryName, "straße.txt");
  EXPECT_EQ(file.parentId, 12u);
  EXPECT_EQ(file.linked, 2);
  EXPECT_EQ(folder.parentId, 2u);  // from ".."
  EXPECT_TRUE(fileAsFolder.entryName.empty());
  EXPECT_EQ(fileAsFolder.linked, 0);
  EXPECT_EQ(deleted.entryName, "gone.txt");  // deleted names in unused record space count
  EXPECT_TRUE(live.entryName.empty());      // but never for a live entry
  // Only 13 and the deleted 15 become children. The "." and ".." records, the type mismatch, the
  // number without an entry and the stale name add nothing.
  EXPECT_EQ(folder.children.size(), 2u);
}

TEST(ExtFolderRecords, DamagedBlockDoesNotHideTheNextOneAndNamesAreClipped) {
  Fixture f;
  ExtEntry& folder = f.Add(12, kKindFolder);
  ExtEntry& a = f.Add(20, kKindFile);
  ExtEntry& b2 = f.Add(21, kKindFile);
  // Two 1024-byte blocks handed over as one run, so the parser has to pick up again at the block
  // boundary after the bad record in the first.
  std::vector<uint8_t> run(2048, 0);
  // Block 0: one good record, then a record length of 0 (garbage).
  std::vector<uint8_t> first;
  Record(first, 20, 1, "a");
  std::memcpy(run.data(), first.data(), first.size());
  // Block 1: a record whose name length runs past the end of the run.
  size_t at = 1024 + 1024 - 12;
  Put32(run, at, 21);
  Put16(run, at + 4, 12);
  run[at + 6] = 200;
  run[at + 7] = 1;
  std::memcpy(run.data() + at + 8, "bcd", 3);
  Put32(run, 1024, 0);
  Put16(run, 1024 + 4, static_cast<uint16_t>(1024 - 12));  // an empty record up to it
  ParseDirectoryBlock(f.analysis, folder, run.data(), run.size(), 12);
  EXPECT_EQ(a.entryName, "a");
  EXPECT_EQ(b2.entryName, "bcd");
}

// Two folders name the same inode. The first parsed record places the file and fixes its name and
// parent; the second must neither rename it nor list it again.
TEST(ExtFolderRecords, HardLinkTakesTheNameOfTheRecordThatPlacesIt) {
  Fixture f;
  ExtEntry& one = f.Add(12, kKindFolder);
  ExtEntry& two = f.Add(13, kKindFolder);
  ExtEntry& file = f.Add(20, kKindFile);
  std::vector<uint8_t> b1, b2;
  Record(b1, 20, 1, "first", 1024);
  Record(b2, 20, 1, "second", 1024);
  ParseDirectoryBlock(f.analysis, one, b1.data(), b1.size(), 12);
  ParseDirectoryBlock(f.analysis, two, b2.data(), b2.size(), 13);
  EXPECT_EQ(file.entryName, "first");
  EXPECT_EQ(file.parentId, 12u);
  EXPECT_EQ(one.children.size(), 1u);
  EXPECT_TRUE(two.children.empty());
}

TEST(ExtTree, MadeUpNamesParentsJournalAndRings) {
  Fixture f;
  f.Add(8, kKindFile);                         // the journal inode, unnamed
  f.Add(12, kKindFolder);                      // unnamed folder, no parent
  f.Add(13, kKindFile);                        // unnamed file, no parent
  f.Add(14, kKindFile).parentId = 77;          // parent without entry
  ExtEntry& a = f.Add(30, kKindFolder);        // two folders that list each other
  ExtEntry& b = f.Add(31, kKindFolder);
  a.entryName = "a";
  b.entryName = "b";
  a.children.push_back(&b);
  b.children.push_back(&a);
  // 2 is the state ParseDirectoryBlock leaves on an entry that a folder holds, so neither ring
  // member looks like an orphan although no top folder leads to them.
  a.linked = b.linked = 2;
  BuildExtTree(f.analysis);

  auto& m = f.analysis.extEntries;
  ASSERT_TRUE(m.count(2));
  EXPECT_EQ(m.at(2).entryName, "Root");
  EXPECT_EQ(m.at(2).parentId, 2u);
  ASSERT_TRUE(m.count(0));
  EXPECT_EQ(m.at(0).entryName, "Extra Found Files");
  EXPECT_EQ(m.at(8).entryName, "Journal");
  // Made-up names share one counter in key order: 12 gets 0, 13 gets 1 and 14 gets 2. The journal
  // uses no number, and the folder created for the missing parent 77 is named after its key.
  EXPECT_EQ(m.at(12).entryName, "ChildDir0");
  EXPECT_EQ(m.at(13).entryName, "file1.dv");
  ASSERT_TRUE(m.count(77));
  EXPECT_EQ(m.at(77).entryName, "ChildDir77");
  ASSERT_EQ(m.at(77).children.size(), 1u);
  EXPECT_EQ(m.at(77).children[0], &m.at(14));

  std::map<std::string, TreeItem> tree = TreePaths(f.analysis);
  EXPECT_TRUE(tree.count("Extra Found Files/Journal"));
  EXPECT_TRUE(tree.count("Extra Found Files/ChildDir0"));
  EXPECT_TRUE(tree.count("Extra Found Files/file1.dv"));
  EXPECT_TRUE(tree.count("Extra Found Files/ChildDir77/file2.dv"));
  // The ring hangs below nothing; it is reachable through Extra Found Files.
  EXPECT_TRUE(tree.count("Extra Found Files/a/b"));
}

// The counter follows the key order and not the kind: the file with key 12 is numbered before the
// folder with key 13.
TEST(ExtTree, FileBeforeFolderTakesTheLowerNumber) {
  Fixture f;
  f.Add(12, kKindFile);
  f.Add(13, kKindFolder);
  BuildExtTree(f.analysis);
  EXPECT_EQ(f.analysis.extEntries.at(12).entryName, "file0.dv");
  EXPECT_EQ(f.analysis.extEntries.at(13).entryName, "ChildDir1");
}

// A candidate block without a "." record does not say which folder it belongs to, so its entries
// go to a made-up folder. A block whose "." names a known folder adds its entries to that folder
// instead.
TEST(ExtCandidates, UnknownFolderBecomesChildFolderAndKnownOneCollects) {
  Fixture f;
  ExtEntry& x = f.Add(20, kKindFile);
  ExtEntry& y = f.Add(21, kKindDeletedFile);
  ExtEntry& folder = f.Add(12, kKindFolder);
  std::vector<uint8_t> b1, b2;
  Record(b1, 20, 1, "x.txt", 1024);
  uint32_t counter = 0;
  ParseCandidateBlock(f.analysis, b1.data(), b1.size(), counter);
  // Key of the first made-up folder, far above the inode numbers used here. Its name takes the
  // counter value 1.
  const uint64_t key = 0x00FFFFFFFFFFFFFEull;
  ASSERT_TRUE(f.analysis.extEntries.count(key));
  EXPECT_EQ(f.analysis.extEntries.at(key).entryName, "#Child1");
  EXPECT_EQ(f.analysis.extEntries.at(key).children.size(), 1u);
  EXPECT_EQ(x.entryName, "x.txt");
  EXPECT_EQ(x.linked, 2);  // held by the made-up folder, so the tree pass does not list it again

  Record(b2, 12, 2, ".");
  Record(b2, 2, 2, "..");
  // The two dot records use 12 bytes each, so this one takes the remaining 1000 to fill the block.
  Record(b2, 21, 1, "y.txt", 1024 - 24);
  ParseCandidateBlock(f.analysis, b2.data(), b2.size(), counter);
  // The counter moves on for the second block too, although that block creates no folder.
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(y.entryName, "y.txt");
  EXPECT_EQ(y.parentId, 12u);
  ASSERT_EQ(folder.children.size(), 1u);
  EXPECT_EQ(folder.children[0], &y);
}

TEST(ExtCandidates, ScanReadsOnlyUnvisitedBlocksInsideThePartition) {
  TempDir tmp;
  std::string path = tmp / "dev.img";
  std::vector<uint8_t> image(8192, 0);
  std::vector<uint8_t> block;
  Record(block, 20, 1, "found.txt", 1024);
  std::memcpy(image.data() + 2048, block.data(), block.size());
  WriteFile(path, std::string(image.begin(), image.end()));
  Fixture f;
  f.disk.devicePath = path;
  f.disk.kind = ImageFile;
  // The partition covers bytes 1024 to 5119, so of the three candidates only 2048 lies inside it
  // and past its first block.
  f.part.startOffset = 1024;
  f.part.sizeBytes = 4096;
  f.disk.scanState.extDirBlocks.insert({1024, 2});  // the partition start: not used
  f.disk.scanState.extDirBlocks.insert({2048, 2});
  f.disk.scanState.extDirBlocks.insert({6144, 2});  // beyond the partition
  ExtEntry& e = f.Add(20, kKindFile);
  ScopedDisk disk(&f.disk);
  ASSERT_TRUE(disk.ok());
  ScanCandidateBlocks(f.analysis, *disk.handle());
  EXPECT_EQ(e.entryName, "found.txt");
  EXPECT_EQ(f.analysis.extEntries.size(), 2u);  // the entry and one "#Child" folder
}

// A small device holding extent-tree blocks, for the mapping helper.
struct ExtentDevice {
  TempDir tmp;
  DiskInfo disk;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024, 0);
  std::vector<uint8_t>& Node(uint32_t block, uint16_t count, uint16_t depth) {
    size_t at = block * 1024;
    Put16(bytes, at, 0xF30A);
    Put16(bytes, at + 2, count);
    // The most entries a 1024-byte block can hold: (1024 - 12) / 12, rounded down, is 84.
    Put16(bytes, at + 4, 84);
    Put16(bytes, at + 6, depth);
    return bytes;
  }
  void Leaf(uint32_t block, uint16_t k, uint32_t logical, uint16_t length, uint32_t physical) {
    size_t at = block * 1024 + 12 + k * 12;
    Put32(bytes, at, logical);
    Put16(bytes, at + 4, length);
    Put32(bytes, at + 8, physical);
  }
  void Index(uint32_t block, uint16_t k, uint32_t logical, uint32_t child) {
    size_t at = block * 1024 + 12 + k * 12;
    Put32(bytes, at, logical);
    Put32(bytes, at + 4, child);
  }
  // Hands the opened disk to the caller through holder. The returned handle belongs to that
  // object, so the caller deletes holder only after its last use of the handle.
  DiskHandle* Open(ScopedDisk*& holder) {
    std::string path = tmp / "dev.img";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    disk.devicePath = path;
    disk.kind = ImageFile;
    holder = new ScopedDisk(&disk);
    return holder->handle();
  }
};

TEST(ExtExtentTree, IndexBlocksHoldMoreThanFourEntriesAndLoopsEnd) {
  ExtentDevice dev;
  dev.Node(10, 10, 0);  // a leaf block with ten runs
  // Logical blocks advance by 2 while physical ones advance by 1, so neighbouring runs cannot
  // merge and ten remain. The last length is 32769: above 32768 an extent is unwritten, and the
  // excess, 1, is its real length.
  for (uint16_t k = 0; k < 10; ++k) dev.Leaf(10, k, k * 2, k == 9 ? 32768 + 1 : 1, 20 + k);
  dev.Node(11, 2, 1);   // an index block that points at itself and at the leaf
  // The self-reference comes first, so the mapper has to refuse it and still go on to the leaf in
  // the next entry.
  dev.Index(11, 0, 0, 11);
  dev.Index(11, 1, 0, 10);
  ScopedDisk* holder = nullptr;
  DiskHandle* h = dev.Open(holder);
  ExtMapGeometry geo{0, 1024, 64};
  ExtInode e;
  e.usesExtents = 1;
  e.extentLayout = kLayoutExtentIndex;
  e.extents.push_back({0, 11, 1});
  ExtBlockMap map = MapExtentTree(e, *h, geo);
  ASSERT_EQ(map.runs.size(), 10u);
  EXPECT_EQ(map.runs[9].logical, 18u);
  EXPECT_EQ(map.runs[9].physical, 29u);
  EXPECT_TRUE(map.runs[9].unwritten);
  EXPECT_EQ(map.runs[9].length, 1u);
  EXPECT_GT(map.rejectedPointers, 0u);  // the self-reference
  delete holder;
}

TEST(ExtBlockMapping, PointersOutsideTheFileSystemAndRepeatedIndirectBlocksAreRefused) {
  ExtentDevice dev;
  // Single indirect block 5 lists blocks 6, 7 and a pointer far outside.
  Put32(dev.bytes, 5 * 1024, 6);
  Put32(dev.bytes, 5 * 1024 + 4, 7);
  Put32(dev.bytes, 5 * 1024 + 8, 0x7FFFFFFF);
  // Double indirect block 8 names block 8 itself twice.
  Put32(dev.bytes, 8 * 1024, 8);
  Put32(dev.bytes, 8 * 1024 + 4, 8);
  ScopedDisk* holder = nullptr;
  DiskHandle* h = dev.Open(holder);
  ExtMapGeometry geo{0, 1024, 64};
  ExtInode e;
  e.blockPointers[0] = 3;
  e.blockPointers[1] = 4;
  // Slots 0 to 11 point to data directly, slot 12 to a single indirect block and slot 13 to a
  // double indirect one. Slots 2 to 11 stay zero, so the next run after blocks 3 and 4 begins at
  // logical block 12.
  e.blockPointers[12] = 5;
  e.blockPointers[13] = 8;
  ExtBlockMap map = MapBlockPointers(e, *h, geo, 1u << 20);
  ASSERT_GE(map.runs.size(), 2u);
  EXPECT_EQ(map.runs[0].logical, 0u);
  EXPECT_EQ(map.runs[0].physical, 3u);
  EXPECT_EQ(map.runs[0].length, 2u);  // 3 and 4 merge
  EXPECT_EQ(map.runs[1].logical, 12u);
  EXPECT_EQ(map.runs[1].physical, 6u);
  // Blocks 6 and 7 merge into one run; the third pointer is beyond the 64 blocks and is counted as
  // rejected.
  EXPECT_EQ(map.runs[1].length, 2u);
  EXPECT_GE(map.rejectedPointers, 2u);
  delete holder;
}

}  // namespace
}  // namespace delver::test

namespace delver::test {
namespace {

TEST(ExtNames, DecodeStopsAtZeroAndRepairsBadUtf8) {
  FsAnalysis analysis;
  analysis.options = kUtf8Names;
  const uint8_t name[] = {'a', 0xC3, 0xA9, 0xFF, 'b', 0, 'c'};
  // C3 A9 is a valid two-byte character and stays, the lone FF becomes the replacement character
  // EF BF BD, and the zero byte ends the name before "c". The literal is split because "\xBDb"
  // would read the b as another hex digit.
  EXPECT_EQ(analysis.DecodeName(name, sizeof name), "a\xC3\xA9\xEF\xBF\xBD" "b");
  EXPECT_EQ(analysis.DecodeName(name, 1), "a");
  EXPECT_EQ(analysis.DecodeName(nullptr, 4), "");
}

}  // namespace
}  // namespace delver::test
