// Labels and file systems no tool here makes, from hand-built bytes: Apple partition map,
// UnixWare slices, LVM2 and Sun labels; VMFS, the HFS family, VxFS and big-endian JFS.
#include <gtest/gtest.h>

#include "detect_helpers.h"
#include "formats/other_geometry.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;


// The header lies 1024 bytes into the volume. Its size is 500 blocks of 4096 bytes, 2048000 in
// all, which is less than the 2 MiB image, so a size read from the header can be told from the
// size of the image. Signature and version are separate parameters so that a test can pair them
// wrongly.
void HfsPlusHeader(RawBytes& raw, size_t volume, const char* signature, uint16_t version) {
  const size_t h = volume + 1024;
  raw.text(h, signature);
  raw.be16(h + 2, version);
  raw.be32(h + 12, 7);     // journal info block
  raw.be32(h + 40, 4096);  // block size
  raw.be32(h + 44, 500);   // total blocks
  raw.be32(h + 48, 100);   // free blocks
}

// Allocation blocks start at 16 * 512 = 8192 bytes into the volume, and 100 of 4096 bytes make the
// expected size of 409600. The name is stored behind a length byte, so it must be shorter than 256
// characters.
void HfsHeader(RawBytes& raw, size_t volume, const std::string& name, bool wrapper) {
  const size_t h = volume + 1024;
  raw.text(h, "BD");
  raw.be16(h + 18, 100);   // allocation blocks
  raw.be32(h + 20, 4096);  // allocation block size
  raw.be16(h + 28, 16);    // first allocation block, in 512-byte sectors
  raw.u8(h + 36, static_cast<uint8_t>(name.size()));
  raw.text(h + 37, name);
  // The embedded volume begins at allocation block 3, which is 3 * 4096 + 8192 = 20480 bytes into
  // the volume. No HFS+ header is written there, so the wrapper has to be recognised from these
  // two fields alone, and the expected size stays that of the wrapper.
  if (wrapper) {
    raw.text(h + 124, "H+");
    raw.be16(h + 126, 3);  // embedded volume's first allocation block
  }
}

// Fields are little-endian, and extents are counted in file system blocks: the OLT at block 5 is 5
// * 1024 = 5120 bytes into the volume, and its 2 blocks are 2048 bytes long.
void VxfsSuperblock(RawBytes& raw, size_t volume) {
  const size_t w = volume + 1024;
  raw.le32(w, 0xA501FCF5u);
  raw.le32(w + 4, 4);       // version
  raw.le32(w + 32, 1024);   // block size
  raw.le32(w + 36, 1000);   // blocks
  raw.le32(w + 368, 5);     // OLT extent
  raw.le32(w + 376, 2);     // OLT size in blocks
  raw.le32(w + 388, 256);   // inode size
}

// The header has a fixed place 1 MiB into the image, so the image must be larger than that. It
// claims 2 GiB although the tests use 2 MiB images, which shows that the size is taken from the
// header.
void VmfsHeader(RawBytes& r) {
  const size_t v = 0x100000;
  r.le32(v, 0xC001D00Du);
  r.le32(v + 4, 3);
  r.le64(v + 0x200, 2ull << 30);
  r.text(v + 0x214, "datastore1");
  r.le32(v + 0x274, 10);
  r.le32(v + 0x278, 1);
  r.le32(v + 0x280, 10);
  r.le32(v + 0x290, 7);
}

// One row of the table test: how to build the image and what detection should then report. build
// and detail are plain function pointers, so lambdas given for them cannot capture anything.
struct HandBuilt {
  const char* what;
  void (*build)(RawBytes&);
  const char* fsType;
  int64_t sizeBytes;
  uint32_t blockSize;
  const char* label;
  int64_t (*detail)(const PartInfo&);  // the one family field checked
  int64_t detailValue;
};

// These accessors bring fields of different geometry types to one signature and to int64_t, so
// that a single column of the table can check any family.
int64_t VmfsUnusedD(const PartInfo& p) { return VmfsGeometryOf(p).unusedD; }
int64_t HfsAllocationStart(const PartInfo& p) { return HfsGeometryOf(p).allocationStart; }
int64_t VxfsUnusedD(const PartInfo& p) { return VxfsGeometryOf(p).unusedD; }
int64_t JfsFlags(const PartInfo& p) { return JfsGeometryOf(p).flags; }
int64_t UnknownD(const PartInfo& p) { return RawParamsOf(p).d; }

TEST(HandBuiltFileSystems, RecognisedAtSectorZero) {
  // The H+ and HX rows cross both signatures with versions 4 and 5. Just H+ with 4 and HX with 5
  // are accepted; a mismatched pair gives an Unknown record that spans the whole 2 MiB image and
  // has block size 0.
  const std::vector<HandBuilt> cases = {
      {"VMFS", VmfsHeader, "VMFS", 2ll << 30, 0, "datastore1", VmfsUnusedD, 0},
      {"HFS", [](RawBytes& r) { HfsHeader(r, 0, "MacDisk", false); }, "HFS", 409600, 4096, "MacDisk",
       HfsAllocationStart, 16 * 512},
      {"HFS wrapper around HFS+", [](RawBytes& r) { HfsHeader(r, 0, "Wrapped", true); }, "HFSD", 409600, 4096,
       "Wrapped", HfsAllocationStart, 3 * 4096 + 16 * 512},
      {"HFS+", [](RawBytes& r) { HfsPlusHeader(r, 0, "H+", 4); }, "HFS+", 500 * 4096, 4096, "", HfsAllocationStart, 0},
      {"HFSX", [](RawBytes& r) { HfsPlusHeader(r, 0, "HX", 5); }, "HFSX", 500 * 4096, 4096, "", HfsAllocationStart, 0},
      {"H+ with version 5", [](RawBytes& r) { HfsPlusHeader(r, 0, "H+", 5); }, "Unknown", 2 * MiB, 0, "", UnknownD, 0},
      {"HX with version 4", [](RawBytes& r) { HfsPlusHeader(r, 0, "HX", 4); }, "Unknown", 2 * MiB, 0, "", UnknownD, 0},
      {"VxFS", [](RawBytes& r) { VxfsSuperblock(r, 0); }, "VXFS", 1000 * 1024, 1024, "", VxfsUnusedD, 0},
      {"big-endian JFS", [](RawBytes& r) {
         const size_t j = 32768;
         r.text(j, "J2FS");
         r.be32(j + 4, 2);
         r.text(j + 30, "aix-jfs2");
         r.be64(j + 56, 40000);  // physical blocks
         r.be32(j + 64, 4096);
         // 12 and 9 are the base-two logarithms of the 4096 and 512 written next to them, so each
         // size agrees with its shift.
         r.be32(j + 68, 12);
         r.be32(j + 72, 512);
         r.be32(j + 76, 9);
         r.be32(j + 84, 77);
         r.be32(j + 96, 0x00000405);  // length 4, address high byte 5
         r.be32(j + 100, 6);
       }, "JFS", 40000 * 512, 4096, "aix-jfs2", JfsFlags, 77},
  };
  TempDir dir;
  for (const HandBuilt& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh buffer for each case, so that no signature of the case before is left in the image.
    RawBytes raw;
    c.build(raw);
    DiskInfo disk = DetectBytes(dir, raw, 2 * MiB);
    // Fatal, because partitions[0] is read next; the remaining cases are then not run.
    ASSERT_EQ(disk.partitions.size(), 1u);
    const PartInfo& p = disk.partitions[0];
    EXPECT_EQ(p.fsType, c.fsType);
    EXPECT_EQ(p.sizeBytes, c.sizeBytes);
    EXPECT_EQ(p.blockSize, c.blockSize);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(c.detail(p), c.detailValue);
  }
}

TEST(HandBuiltFileSystems, FieldsOfVmfsVxfsHfsPlusAndJfs) {
  TempDir dir;
  RawBytes vmfsRaw;
  VmfsHeader(vmfsRaw);
  // at(0) throws when nothing was detected, which fails the test instead of reading past the end.
  PartInfo vmfs = DetectBytes(dir, vmfsRaw, 2 * MiB).partitions.at(0);
  const VmfsGeometry vmfsGeometry = VmfsGeometryOf(vmfs);
  EXPECT_EQ(vmfsGeometry.headerWord290, 7u);
  EXPECT_EQ(vmfsGeometry.lastBlock, 10u);
  EXPECT_EQ(vmfsGeometry.firstBlock, 1u);
  EXPECT_EQ(vmfsGeometry.unusedE, 0);
  EXPECT_EQ(vmfsGeometry.unusedF, 0);

  RawBytes raw;
  VxfsSuperblock(raw, 0);
  PartInfo vxfs = DetectBytes(dir, raw, 2 * MiB).partitions.at(0);
  const VxfsGeometry vxfsGeometry = VxfsGeometryOf(vxfs);
  EXPECT_EQ(vxfsGeometry.inodeSize, 256u);
  EXPECT_EQ(vxfsGeometry.oltBytes, 2u * 1024);
  EXPECT_EQ(vxfsGeometry.oltOffset, 5 * 1024);

  RawBytes plus;
  HfsPlusHeader(plus, 0, "H+", 4);
  EXPECT_EQ(HfsGeometryOf(DetectBytes(dir, plus, 2 * MiB).partitions.at(0)).journalInfoBlock, 7u);

  RawBytes jfs;
  const size_t j = 32768;
  jfs.text(j, "J2FS");
  jfs.be64(j + 56, 40000);
  jfs.be32(j + 64, 4096);
  jfs.be32(j + 68, 12);
  jfs.be32(j + 72, 512);
  jfs.be32(j + 76, 9);
  jfs.be32(j + 96, 0x00000405);
  jfs.be32(j + 100, 6);
  // Length 3 sits in the upper 24 bits and the address's high byte 0xFF in the lowest 8. With the
  // next word the address is 0xFF80000000. The top bit of that word is set on purpose: if it were
  // sign-extended on the way to 64 bits, the result would come out negative.
  jfs.be32(j + 104, 0x000003FF);
  jfs.be32(j + 108, 0x80000000u);
  PartInfo p = DetectBytes(dir, jfs, 2 * MiB).partitions.at(0);
  EXPECT_EQ(p.sectorSize, 512u);
  const JfsGeometry jfsGeometry = JfsGeometryOf(p);
  EXPECT_EQ(jfsGeometry.firstExtentLength, 4u);
  EXPECT_EQ(jfsGeometry.firstExtentAddress, (int64_t{5} << 32) | 6);
  EXPECT_EQ(jfsGeometry.secondExtentLength, 3u);
  EXPECT_EQ(jfsGeometry.secondExtentAddress, (int64_t{0xFF} << 32) | 0x80000000ll);
}

// Driver descriptor with the given block size; map entries from block 1.
RawBytes AppleMap(uint16_t bs) {
  RawBytes raw;
  raw.text(0, "ER");
  raw.be16(2, bs);
  raw.be32(4, static_cast<uint32_t>(8 * MiB / bs));
  struct Entry { const char* type; uint32_t first, count; };
  // The first two entries have fixed block numbers. The other two are scaled so that they start at
  // 1 MiB and 4 MiB for each block size: blocks 2048 and 8192 with 512-byte blocks, 32 and 128
  // with 32 KiB blocks.
  const Entry entries[] = {{"Apple_partition_map", 1, 63},
                           {"Apple_Driver43", 64, 32},
                           {"Apple_HFS", static_cast<uint32_t>(MiB / bs), static_cast<uint32_t>(2 * MiB / bs)},
                           {"apple_hfs", static_cast<uint32_t>(4 * MiB / bs), static_cast<uint32_t>(MiB / bs)}};
  for (size_t i = 0; i < 4; ++i) {
    // Entry i fills block i + 1, right after the driver descriptor. With the largest blocks the
    // last entry is at 4 * 32768 = 131072, still well before the HFS+ header at 1 MiB.
    const size_t e = (i + 1) * bs;
    raw.text(e, "PM");
    raw.be32(e + 4, 4);
    raw.be32(e + 8, entries[i].first);
    raw.be32(e + 12, entries[i].count);
    raw.text(e + 48, entries[i].type);
  }
  // Both volumes get the same valid header, so the spelling of the entry's type is the only reason
  // for one being reported and the other not.
  HfsPlusHeader(raw, MiB, "H+", 4);
  HfsPlusHeader(raw, 4 * MiB, "H+", 4);  // under the lower-case type: not probed
  return raw;
}

TEST(AppleMap, OnlyApple_HfsEntriesAreProbed) {
  TempDir dir;
  // 512-byte blocks keep block 1 in the first sectors read; 2048-byte blocks put it beyond.
  // 32 KiB blocks, the largest, become sectors of which the probe needs far fewer than 2050.
  for (uint16_t bs : {512, 2048, 32768}) {
    SCOPED_TRACE(bs);
    DiskInfo disk = DetectBytes(dir, AppleMap(bs), 8 * MiB);
    EXPECT_EQ(disk.partitionScheme, ApplePartitionMap);
    EXPECT_EQ(disk.sectorSize, bs);
    EXPECT_EQ(disk.sizeBytes, 8 * MiB);
    ASSERT_EQ(disk.partitions.size(), 1u);
    // The volume is the third entry of the map but gets number 0: entries that are not reported
    // use up no number.
    EXPECT_EQ(disk.partitions[0].name, "Partition0");
    EXPECT_EQ(disk.partitions[0].fsType, "HFS+");
    EXPECT_EQ(disk.partitions[0].startOffset, static_cast<int64_t>(MiB));
    EXPECT_EQ(disk.partitions[0].sectorSize, bs);
  }
}

TEST(AppleMap, UnusableBlockSizeIsNoAppleMap) {
  TempDir dir;
  for (uint16_t bs : {0, 100, 1000}) {
    SCOPED_TRACE(bs);
    RawBytes raw = AppleMap(512);
    // Only the block size is spoiled; the signature and the map entries stay valid for 512-byte
    // blocks. The values cover zero, less than a sector, and more than a sector but no multiple of
    // 512.
    raw.be16(2, bs);
    DiskInfo disk = DetectBytes(dir, raw, 8 * MiB);
    // Mbr is reported although the image has no 55 AA signature, as bytes 510 and 511 are zero
    // here.
    EXPECT_EQ(disk.partitionScheme, Mbr);
    EXPECT_EQ(disk.sectorSize, 512u);
    // Probed as a whole device instead: nothing recognised at its start.
    ASSERT_EQ(disk.partitions.size(), 1u);
    EXPECT_EQ(disk.partitions[0].fsType, "Unknown");
  }
}

// An MBR with one type 63 partition at sector 2048 of 20480 sectors.
RawBytes UnixWareDisk(bool sane) {
  RawBytes raw;
  // The first entry of the partition table is at 446, with its type at +4, first sector at +8 and
  // sector count at +12.
  raw.u8(446 + 4, 0x63);
  raw.le32(446 + 8, 2048);
  raw.le32(446 + 12, 20480);
  raw.u8(510, 0x55);
  raw.u8(511, 0xAA);
  // The slice table is in sector 29 of the partition, at byte 2077 * 512 = 1063424 of the disk.
  const size_t t = (2048 + 29) * 512;
  // The two images differ in these words alone, so a different result can only come from them.
  if (sane) {
    raw.le32(t + 4, 0xCA5E600Du);
    raw.le32(t + 156, 0x600DDEEEu);
  }
  raw.le32(t + 36, 512);
  raw.le32(t + 40, 2048);  // first logical sector
  struct Slice { uint16_t tag; uint32_t first, count; };
  // Slice starts are relative to the partition: 100 means disk sector 2148. The third slice lies
  // behind the fourth on disk, which shows that records follow the order of the table and not of
  // the sectors.
  const Slice slices[] = {{2, 100, 1000}, {0, 1200, 10}, {20, 3000, 100}, {3, 2000, 500}};
  for (size_t i = 0; i < 4; ++i) {
    const size_t s = t + 216 + i * 12;
    raw.le16(s, slices[i].tag);
    raw.le32(s + 4, slices[i].first);
    raw.le32(s + 8, slices[i].count);
  }
  VxfsSuperblock(raw, (2048 + 100) * 512);
  return raw;
}

TEST(UnixWareSlices, EachSliceIsItsOwnRecord) {
  TempDir dir;
  DiskInfo disk = DetectBytes(dir, UnixWareDisk(true), 12 * MiB);
  ASSERT_EQ(disk.partitions.size(), 3u);  // the tag-0 slice uses no number
  const PartInfo& root = disk.partitions[0];
  EXPECT_EQ(root.name, "Partition0");
  EXPECT_EQ(root.label, "root");
  EXPECT_EQ(root.fsType, "VXFS");
  EXPECT_EQ(root.startOffset, (2048 + 100) * 512);
  // 1024000 bytes, while the slice itself has just 1000 * 512 = 512000: the superblock's size
  // replaces that of the slice.
  EXPECT_EQ(root.sizeBytes, 1000 * 1024);  // the file system's own size
  // The offset counts from the start of the disk, so the slice's own start is added to the 5
  // blocks.
  EXPECT_EQ(VxfsGeometryOf(root).oltOffset, (2048 + 100) * 512 + 5 * 1024);

  // A tag outside the table and a slice without VxFS carry nothing of the slice before.
  for (size_t i : {size_t{1}, size_t{2}}) {
    const PartInfo& p = disk.partitions[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.fsType, "unix");
    EXPECT_EQ(p.blockSize, 0u);
    const RawPartParams fields = RawParamsOf(p);
    EXPECT_EQ(fields.a, 0u);
    EXPECT_EQ(fields.b, 0u);
    EXPECT_EQ(fields.f, -1);
  }
  EXPECT_EQ(disk.partitions[1].name, "Partition1");
  EXPECT_EQ(disk.partitions[1].label, "");
  EXPECT_EQ(disk.partitions[1].startOffset, (2048 + 3000) * 512);
  EXPECT_EQ(disk.partitions[1].sizeBytes, 100 * 512);
  EXPECT_EQ(disk.partitions[2].label, "swap");
  EXPECT_EQ(disk.partitions[2].sizeBytes, 500 * 512);
}

TEST(UnixWareSlices, WithoutSanityWordsTheWholePartitionIsOneEntry) {
  TempDir dir;
  DiskInfo disk = DetectBytes(dir, UnixWareDisk(false), 12 * MiB);
  ASSERT_EQ(disk.partitions.size(), 1u);
  EXPECT_EQ(disk.partitions[0].fsType, "unix");
  EXPECT_EQ(disk.partitions[0].startOffset, 2048 * 512);
  // 10 MiB from a start at 1 MiB, which ends at 11 MiB and so fits in the 12 MiB image.
  EXPECT_EQ(disk.partitions[0].sizeBytes, 20480 * 512);
  EXPECT_EQ(disk.partitions[0].label, "");
}

TEST(OtherLabels, Lvm2AndSunLabelsYieldNoEntries) {
  TempDir dir;
  RawBytes lvm;
  lvm.text(512, "LABELONE");
  lvm.text(512 + 24, "LVM2 001");
  // No record at all, unlike an unrecognised file system, which gives one Unknown record for the
  // whole device.
  EXPECT_TRUE(DetectBytes(dir, lvm, MiB).partitions.empty());

  RawBytes sun;
  sun.u8(508, 0xDA);
  sun.u8(509, 0xBE);
  sun.be32(188, 0x600DDEEEu);
  EXPECT_TRUE(DetectBytes(dir, sun, MiB).partitions.empty());

  // The same LVM2 label behind an MBR signature is read as an MBR (empty here).
  lvm.u8(510, 0x55);
  lvm.u8(511, 0xAA);
  // The label starts at byte 512, right behind the signature, and is still intact. The partition
  // table in front of it is all zeros, so it has no entries to report.
  EXPECT_TRUE(DetectBytes(dir, lvm, MiB).partitions.empty());
}

}  // namespace
}  // namespace delver::test
