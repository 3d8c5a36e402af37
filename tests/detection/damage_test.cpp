// Damaged and hostile input: looping and endless extended chains, GPT headers with bad
// sizes and counts, garbage tables, truncated images, files shorter than a sector. Detection
// must end with a clear result (an empty list or what can be read) and stay inside its
// buffers; run these under the sanitizers too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "detect_helpers.h"
#include "detection/detect.h"
#include "formats/other_geometry.h"
#include "storage/reader.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;


void Entry(RawBytes& raw, size_t sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
  const size_t e = sector * 512 + 446 + slot * 16;
  raw.u8(e + 4, type);
  raw.le32(e + 8, start);
  raw.le32(e + 12, count);
  raw.u8(sector * 512 + 510, 0x55);
  raw.u8(sector * 512 + 511, 0xAA);
}

TEST(ExtendedChain, ChainsThatPointBackEnd) {
  TempDir dir;
  {
    SCOPED_TRACE("an EBR that links to itself");
    RawBytes raw;
    Entry(raw, 0, 0, 0x05, 100, 1000);
    Entry(raw, 100, 0, 0x83, 10, 50);
    Entry(raw, 100, 1, 0x05, 0, 1000);  // extended base + 0: this EBR again
    DiskInfo disk = DetectBytes(dir, raw, MiB);
    ASSERT_EQ(disk.partitions.size(), 1u);
    EXPECT_EQ(disk.partitions[0].startOffset, 110 * 512);
  }
  {
    SCOPED_TRACE("two EBRs that link to each other, and a 0F link");
    RawBytes raw;
    Entry(raw, 0, 0, 0x0F, 100, 1000);
    Entry(raw, 100, 0, 0x83, 10, 50);
    Entry(raw, 100, 1, 0x05, 200, 500);
    Entry(raw, 300, 0, 0x83, 10, 50);
    Entry(raw, 300, 1, 0x0F, 0, 1000);  // back to the first
    DiskInfo disk = DetectBytes(dir, raw, MiB);
    ASSERT_EQ(disk.partitions.size(), 2u);
    EXPECT_EQ(disk.partitions[0].startOffset, 110 * 512);
    EXPECT_EQ(disk.partitions[1].startOffset, 310 * 512);
  }
  {
    SCOPED_TRACE("a primary extended entry listed twice");
    RawBytes raw;
    Entry(raw, 0, 0, 0x05, 100, 1000);
    Entry(raw, 0, 1, 0x05, 100, 1000);
    Entry(raw, 100, 0, 0x83, 10, 50);
    EXPECT_EQ(DetectBytes(dir, raw, MiB).partitions.size(), 1u);
  }
}

// Thousands of EBRs, each with a swap logical and a link to the next: the walk stops after
// a bounded number of them rather than recursing through the whole chain.
TEST(ExtendedChain, EndlessChainOfNewSectorsIsBounded) {
  TempDir dir;
  RawBytes raw;
  constexpr uint32_t kEbrs = 5000;
  Entry(raw, 0, 0, 0x05, 1, kEbrs + 10);
  for (uint32_t i = 0; i < kEbrs; ++i) {
    Entry(raw, 1 + i, 0, 0x82, 1, 1);
    Entry(raw, 1 + i, 1, 0x05, i + 1, 1);
  }
  Entry(raw, 1 + kEbrs, 0, 0x83, 1, 100);  // beyond the bound: not reached
  DiskInfo disk = DetectBytes(dir, raw, 4 * MiB);
  EXPECT_TRUE(disk.partitions.empty());
}

// Each of 1024 EBRs holds three protective entries, all naming one GPT header of 128
// entries: the header is walked once, so its partitions are listed once.
TEST(ExtendedChain, ProtectiveEntriesInEveryEbrWalkOneHeaderOnce) {
  TempDir dir;
  RawBytes raw;
  constexpr uint32_t kEbrs = 1024, kHeader = 2000, kEntries = 128;
  Entry(raw, 0, 0, 0x05, 1, kEbrs + 10);
  for (uint32_t i = 0; i < kEbrs; ++i) {
    const uint32_t ebr = 1 + i;
    for (int slot = 0; slot < 3; ++slot) Entry(raw, ebr, slot, 0xEE, kHeader - ebr, 1);
    Entry(raw, ebr, 3, 0x05, i + 1, 1);
  }
  raw.text(kHeader * 512, "EFI PART");
  raw.le64(kHeader * 512 + 72, kHeader + 1);
  raw.le32(kHeader * 512 + 80, kEntries);
  raw.le32(kHeader * 512 + 84, 128);
  for (uint32_t j = 0; j < kEntries; ++j) {
    raw.le64((kHeader + 1) * 512 + j * 128 + 32, 3000 + j * 8);
    raw.le64((kHeader + 1) * 512 + j * 128 + 40, 3000 + j * 8 + 7);
  }
  DiskInfo disk = DetectBytes(dir, raw, 4 * MiB);
  EXPECT_EQ(disk.partitionScheme, Gpt);
  ASSERT_EQ(disk.partitions.size(), kEntries);
  EXPECT_EQ(disk.partitions.back().name, "Partition127");
  EXPECT_EQ(disk.partitions.back().startOffset, (3000 + 127 * 8) * 512);
  EXPECT_EQ(disk.regionsNotExamined, 0u);
}

// A chain whose every EBR holds three UnixWare partitions, each naming a slice table of 16
// slices: 49,152 regions. The first 4096 are listed, numbered without a gap, and what was
// left out is counted for the caller.
TEST(ExtendedChain, RegionsBeyondTheBoundAreCountedNotListed) {
  TempDir dir;
  RawBytes raw;
  constexpr uint32_t kEbrs = 1024, kTable = 4000;
  Entry(raw, 0, 0, 0x05, 1, kEbrs + 10);
  for (uint32_t i = 0; i < kEbrs; ++i) {
    const uint32_t ebr = 1 + i;
    for (int slot = 0; slot < 3; ++slot) Entry(raw, ebr, slot, 0x63, kTable - ebr, 100);
    Entry(raw, ebr, 3, 0x05, i + 1, 1);
  }
  const size_t t = (kTable + 29) * 512;
  raw.le32(t + 4, 0xCA5E600Du);
  raw.le32(t + 36, 512);
  raw.le32(t + 156, 0x600DDEEEu);
  for (int slice = 0; slice < 16; ++slice) {
    raw.le16(t + 216 + slice * 12, 2);
    raw.le32(t + 216 + slice * 12 + 4, 10 + slice);
    raw.le32(t + 216 + slice * 12 + 8, 5);
  }
  DiskInfo disk = DetectBytes(dir, raw, 4 * MiB);
  ASSERT_EQ(disk.partitions.size(), kMaxDetectedRegions);
  EXPECT_EQ(disk.partitions.back().name, "Partition" + std::to_string(kMaxDetectedRegions - 1));
  // The first 256 tables fill the bound; each further UnixWare partition is left unread and
  // counts as one region.
  EXPECT_EQ(disk.regionsNotExamined, kEbrs * 3 - kMaxDetectedRegions / 16);
  EXPECT_FALSE(disk.noPartitionTable);
}

// A protective MBR and a GPT header at sector 1 with its entry array at sector 2.
RawBytes GptDisk(uint32_t entryCount, uint32_t entrySize, uint64_t arraySector = 2) {
  RawBytes raw;
  Entry(raw, 0, 0, 0xEE, 1, 0xFFFFFFFF);
  raw.text(512, "EFI PART");
  raw.le64(512 + 72, arraySector);
  raw.le32(512 + 80, entryCount);
  raw.le32(512 + 84, entrySize);
  return raw;
}

void GptEntry(RawBytes& raw, uint32_t index, uint32_t entrySize, uint64_t first, uint64_t last) {
  const size_t e = 1024 + static_cast<size_t>(index) * entrySize;
  raw.le64(e + 32, first);
  raw.le64(e + 40, last);
}

TEST(GptTable, CountsAndSizesFromDiskAreBounded) {
  TempDir dir;
  struct Case {
    const char* what;
    uint32_t count, size;
    uint64_t arraySector;
    size_t expected;
  };
  const Case cases[] = {
      {"128 entries are read whole", 128, 128, 2, 2},
      {"129 entries are refused", 129, 128, 2, 0},
      {"entries smaller than 48 bytes are refused", 128, 16, 2, 0},
      {"48-byte entries are read", 4, 48, 2, 2},
      {"a huge entry size is refused", 128, 0xFFFFFFFFu, 2, 0},
      {"a table beyond the end of the device is refused", 4, 128, 1ull << 40, 0},
      {"an array sector that overflows a byte offset is refused", 4, 128, 1ull << 62, 0},
      {"no entries", 0, 128, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawBytes raw = GptDisk(c.count, c.size, c.arraySector);
    const uint32_t stride = c.size <= 4096 ? c.size : 128;
    GptEntry(raw, 0, stride, 4096, 4096 + 2047);
    GptEntry(raw, 1, stride, 4096, 4096);  // last = first: skipped
    GptEntry(raw, c.count > 0 && c.count <= 128 ? c.count - 1 : 2, stride, 8192, 8192 + 2047);
    DiskInfo disk = DetectBytes(dir, raw, 8 * MiB);
    EXPECT_EQ(disk.partitionScheme, Gpt);
    ASSERT_EQ(disk.partitions.size(), c.expected);
    if (c.expected == 2) {
      EXPECT_EQ(disk.partitions[0].startOffset, 4096 * 512);
      EXPECT_EQ(disk.partitions[0].sizeBytes, MiB);
      EXPECT_EQ(disk.partitions[1].startOffset, 8192 * 512);
    }
  }
}

// Random sectors with a boot signature, so every table walker runs over garbage.
TEST(GarbageTables, RandomSectorsNeverCrashOrHang) {
  TempDir dir;
  std::mt19937 rng(20240611);
  const char* kinds[] = {"mbr", "ebr", "gpt", "apple", "unixware"};
  for (int round = 0; round < 250; ++round) {
    RawBytes raw(64 * 1024);
    for (char& c : raw.bytes) c = static_cast<char>(rng());
    const std::string kind = kinds[round % 5];
    SCOPED_TRACE(kind + " " + std::to_string(round));
    raw.u8(510, 0x55);
    raw.u8(511, 0xAA);
    raw.u8(0, 0);  // not a boot-sector jump
    // Point entries at small sectors so the walkers read garbage instead of past the end.
    for (int slot = 0; slot < 4; ++slot) raw.le32(446 + slot * 16 + 8, rng() % 64);
    if (kind == "ebr") raw.u8(446 + 4, 0x05);
    if (kind == "gpt") raw.u8(446 + 4, 0xEE), raw.le64(512 + 72, rng() % 64), raw.le32(512 + 80, rng() % 130);
    if (kind == "apple") raw.text(0, "ER"), raw.u8(510, 0), raw.be16(2, 512), raw.text(512, "PM");
    if (kind == "unixware") {
      raw.u8(446 + 4, 0x63);
      raw.le32(446 + 8, 1);
      raw.le32((1 + 29) * 512 + 4, 0xCA5E600Du);
      raw.le32((1 + 29) * 512 + 156, 0x600DDEEEu);
    }
    DiskInfo disk = DetectBytes(dir, raw, 0);
    EXPECT_LE(disk.partitions.size(), 1024u);
    if (HasFailure()) break;
  }
}

std::string Le32(uint32_t v) {
  RawBytes r;
  r.le32(0, v);
  return r.bytes;
}

// Superblock fields patched into volumes mke2fs made: block-size exponents beyond 64 KiB
// blocks are no Ext file system, and the high half of the block count counts only with the
// 64bit feature.
TEST(ExtSuperblock, PatchedFieldsOfRealVolumes) {
  TempDir dir;
  const std::string base = dir / "base.img", wide = dir / "wide.img", image = dir / "image.img";
  MakeSparse(base, 20 * MiB);
  ASSERT_TRUE(RunOk("mke2fs -q -t ext2 -b 4096 -F " + ShellQuote(base) + " && debugfs -w -R 'mkdir d1' " +
                    ShellQuote(base) + " >/dev/null 2>&1"));
  MakeSparse(wide, 16 * MiB);
  ASSERT_TRUE(RunOk("mke2fs -q -t ext4 -O 64bit -b 1024 -F " + ShellQuote(wide)));
  constexpr uint64_t kSb = 1024;
  struct Case {
    const char* what;
    const std::string* fixture;
    uint64_t field;
    uint32_t value;
    const char* fsType;
    uint32_t blockSize;
    int64_t sizeBytes;
  };
  const Case cases[] = {
      {"exponent 2: 4 KiB blocks as made", &base, 24, 2, "Ext2", 4096, 20 * MiB},
      {"exponent 6: 64 KiB blocks, the largest", &base, 24, 6, "Ext2", 65536, 5120 * 65536ll},
      {"exponent 7", &base, 24, 7, "Unknown", 0, 20 * MiB},
      {"exponent 12", &base, 24, 12, "Unknown", 0, 20 * MiB},
      {"exponent 32, which a 5-bit shift would read as 0", &base, 24, 32, "Unknown", 0, 20 * MiB},
      {"high half of the count without the 64bit feature", &base, 336, 1, "Ext2", 4096, 20 * MiB},
      {"64bit with more than 2^32 blocks", &wide, 336, 1, "Ext4", 1024, ((1ll << 32) + 16384) * 1024},
      {"64bit with a count too large for a byte size", &wide, 336, 0xFFFFFFFFu, "Ext4", 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RunOk("cp --sparse=always " + ShellQuote(*c.fixture) + " " + ShellQuote(image)));
    Patch(image, kSb + c.field, Le32(c.value));
    DiskInfo disk = DetectImage(image);
    ASSERT_EQ(disk.partitions.size(), 1u);
    EXPECT_EQ(disk.partitions[0].fsType, c.fsType);
    EXPECT_EQ(disk.partitions[0].blockSize, c.blockSize);
    EXPECT_EQ(disk.partitions[0].sizeBytes, c.sizeBytes);
  }
}

// Boot-sector fields whose products leave any device: the sizes and offsets they would give
// are 0, never a wrapped or overflowed value. A legitimate offset before the volume (the
// exFAT cluster-0 base with clusters larger than the heap offset) stays.
TEST(BootSectors, ProductsOfFieldsBeyondTheDeviceGiveZero) {
  TempDir dir;
  auto exfat = [](RawBytes& r, size_t at) {
    r.text(at, "\xEB\x76\x90" "EXFAT   ");
    r.u8(at + 510, 0x55);
    r.u8(at + 511, 0xAA);
  };
  {
    SCOPED_TRACE("2 GiB sectors, a cluster heap at sector 2^32 - 1, the volume 2 GiB in");
    const std::string path = dir / "exfat.img";
    constexpr uint64_t kStartSector = 4194304;
    MakeSparse(path, kStartSector * 512 + 4 * MiB);
    RawBytes mbr;
    Entry(mbr, 0, 0, 0x07, kStartSector, 8192);
    Patch(path, 0, mbr.bytes);
    RawBytes boot;
    exfat(boot, 0);
    boot.le32(88, 0xFFFFFFFFu);
    boot.u8(108, 31);
    boot.u8(109, 0);
    Patch(path, kStartSector * 512, boot.bytes);
    // A digest of every byte of 2 GiB would take most of a minute; a write would move the
    // modification time.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    DiskInfo disk = ImageDisk(path);
    {
      ScopedDisk open(&disk);
      ASSERT_TRUE(open.ok());
      EXPECT_EQ(DetectPartitions(disk, open.handle()), 1);
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(disk.partitions.size(), 1u);
    const PartInfo& p = disk.partitions[0];
    EXPECT_EQ(p.fsType, "EXFAT");
    EXPECT_EQ(p.startOffset, 2ll << 30);
    EXPECT_EQ(p.sectorSize, 1u << 31);
    const ExfatGeometry g = ExfatGeometryOf(p);
    EXPECT_EQ(g.clusterBase, 0);
    EXPECT_EQ(g.firstFat, p.startOffset);  // FAT at sector 0 of the volume
  }
  {
    SCOPED_TRACE("exFAT: FAT offset and volume length beyond the device; 2 MiB clusters");
    RawBytes r;
    exfat(r, 0);
    r.le64(72, 1ull << 60);
    r.le32(80, 0xFFFFFFFFu);
    r.le32(84, 1);
    r.le32(88, 2048);  // heap 1 MiB in
    r.u8(108, 9);
    r.u8(109, 12);
    PartInfo p = DetectBytes(dir, r, 8 * MiB).partitions.at(0);
    EXPECT_EQ(p.fsType, "EXFAT");
    EXPECT_EQ(p.sizeBytes, 0);
    const ExfatGeometry g = ExfatGeometryOf(p);
    EXPECT_EQ(g.firstFat, 0);
    EXPECT_EQ(g.secondFat, 0);
    EXPECT_EQ(g.clusterBase, static_cast<int64_t>(MiB) - 4 * static_cast<int64_t>(MiB));
  }
  {
    SCOPED_TRACE("NTFS: MFT cluster and total sectors of 2^62");
    const std::string path = dir / "ntfs.img";
    MakeSparse(path, 16 * MiB);
    ASSERT_TRUE(RunOk("mkntfs -F -Q -q -c 4096 -p 2048 " + ShellQuote(path) + " >/dev/null 2>&1"));
    RawBytes fields;
    fields.le64(0, 1ull << 62);  // total sectors
    fields.le64(8, 1ull << 62);  // MFT cluster
    Patch(path, 40, fields.bytes);
    PartInfo p = DetectImage(path).partitions.at(0);
    EXPECT_EQ(p.fsType, "NTFS");
    EXPECT_EQ(p.sizeBytes, 0);
    const NtfsGeometry g = NtfsGeometryOf(p);
    EXPECT_EQ(g.mftOffset, 0);
    EXPECT_GT(g.mftMirrorOffset, 0);  // the mirror as made
  }
}

TEST(ShortImages, EmptyAndSubSectorFilesGiveNoEntries) {
  TempDir dir;
  const std::string path = dir / "short.img";
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{511}}) {
    SCOPED_TRACE(size);
    RawBytes raw(size);
    if (size > 0) raw.bytes.assign(size, '\xAA');
    WriteFile(path, raw.bytes);
    DiskInfo disk = ImageDisk(path);
    ScopedDisk open(&disk);
    ASSERT_TRUE(open.ok());
    const std::string before = FileDigest(path);
    EXPECT_EQ(DetectPartitions(disk, open.handle()), size == 0 ? 0 : 1);
    EXPECT_TRUE(disk.partitions.empty());
    EXPECT_EQ(FileDigest(path), before);
  }
}

// A file system whose probe buffer runs past the end of the image is still probed: the
// part not read is zero. Here a 1 MiB ext2 is the last partition of its image.
TEST(ShortImages, ProbeBufferCutByTheEndOfTheImage) {
  TempDir dir;
  const std::string fs = dir / "fs.img";
  const std::string disk = dir / "disk.img";
  MakeSparse(fs, MiB);
  ASSERT_TRUE(RunOk("mke2fs -F -q -t ext2 -b 1024 -g 256 -L at-the-end " + ShellQuote(fs)));
  MakeSparse(disk, 3 * MiB);
  ASSERT_TRUE(RunOk("printf 'label: dos\\nstart=4096, size=2048, type=83\\n' | sfdisk -q " + ShellQuote(disk)));
  CopyInto(fs, disk, 2 * MiB);
  DiskInfo info = DetectImage(disk);
  ASSERT_EQ(info.partitions.size(), 1u);
  EXPECT_EQ(info.partitions[0].fsType, "Ext2");
  EXPECT_EQ(info.partitions[0].label, "at-the-end");
  EXPECT_EQ(info.partitions[0].sizeBytes, static_cast<int64_t>(MiB));

  // The same image cut in the middle of the superblock, and tables pointing past the end.
  RunOk("truncate -s " + std::to_string(2 * MiB + 1100) + " " + ShellQuote(disk));
  info = DetectImage(disk);
  EXPECT_LE(info.partitions.size(), 1u);
  RunOk("truncate -s " + std::to_string(MiB) + " " + ShellQuote(disk));
  EXPECT_TRUE(DetectImage(disk).partitions.empty());
}

TEST(DirectCalls, ProbeVolumeNumbersOnlyWhatItAppends) {
  TempDir dir;
  const std::string path = dir / "zero.img";
  MakeSparse(path, 2 * MiB);
  DiskInfo disk = ImageDisk(path);
  ScopedDisk open(&disk);
  ASSERT_TRUE(open.ok());
  int counter = 5;
  // Nothing recognised and size 0: nothing appended, no number used.
  EXPECT_EQ(ProbeVolume(open.handle(), disk, 0, 0, counter), 1);
  EXPECT_EQ(counter, 5);
  EXPECT_TRUE(disk.partitions.empty());
  // Beyond the end: the probe buffer cannot be read.
  EXPECT_EQ(ProbeVolume(open.handle(), disk, 1 << 20, 8, counter), 0);
  EXPECT_EQ(counter, 5);
  // Nothing recognised with a size: an "Unknown" entry with the counter's name.
  EXPECT_EQ(ProbeVolume(open.handle(), disk, 8, 16, counter), 1);
  EXPECT_EQ(counter, 6);
  ASSERT_EQ(disk.partitions.size(), 1u);
  EXPECT_EQ(disk.partitions[0].name, "Partition5");
  EXPECT_EQ(disk.partitions[0].fsType, "Unknown");
  EXPECT_EQ(disk.partitions[0].startOffset, 8 * 512);
  EXPECT_EQ(disk.partitions[0].sizeBytes, 16 * 512);
  EXPECT_EQ(RawParamsOf(disk.partitions[0]).e, -1);
  EXPECT_EQ(disk.partitions[0].deviceName, path);
}

// A drive is detected before its size is known: the whole-device probe covers 0 sectors and
// adds an entry only for a recognised file system, which brings its own size.
TEST(DirectCalls, DeviceOfUnknownSize) {
  TempDir dir;
  const std::string path = dir / "ext.img";
  MakeSparse(path, 16 * MiB);
  ASSERT_TRUE(RunOk("mke2fs -F -q -t ext2 -b 1024 " + ShellQuote(path)));
  DiskInfo disk = ImageDisk(path);
  disk.sizeBytes = 0;
  {
    ScopedDisk open(&disk);
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(DetectPartitions(disk, open.handle()), 1);
  }
  ASSERT_EQ(disk.partitions.size(), 1u);
  EXPECT_EQ(disk.partitions[0].fsType, "Ext2");
  EXPECT_EQ(disk.partitions[0].sizeBytes, static_cast<int64_t>(16 * MiB));

  MakeSparse(path, 16 * MiB);
  DiskInfo blank = ImageDisk(path);
  blank.sizeBytes = 0;
  ScopedDisk open(&blank);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(DetectPartitions(blank, open.handle()), 1);
  EXPECT_TRUE(blank.partitions.empty());
}

}  // namespace
}  // namespace delver::test
