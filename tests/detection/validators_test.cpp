// The validators and label readers on their own: real structures from the tools, cut short
// or damaged by hand.
#include <gtest/gtest.h>

#include "detect_helpers.h"
#include "detection/detect.h"
#include "storage/reader.h"

namespace delver::test {
namespace {

constexpr uint64_t MiB = 1 << 20;

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t length) {
  const std::string all = ReadFile(path);
  if (offset >= all.size()) return {};
  const std::string part = all.substr(offset, length);
  return {part.begin(), part.end()};
}

// Each validator given only the first n bytes of a structure that passes whole: a field
// beyond the end reads as zero and the structure no longer passes; nothing is read outside.
TEST(Validators, StructuresCutShortFailInsideTheirBuffer) {
  TempDir dir;
  struct Case {
    const char* what;
    uint64_t size;
    const char* mkfs;
    uint64_t offset;  // of the structure in the image
    bool (*check)(Bytes);
    size_t needs;  // the check fails once this many bytes from the start are not all there
  };
  const Case cases[] = {
      {"ext4", 16 * MiB, "mke2fs -F -q -t ext4 -b 1024", 1024, CheckExtSuperblock, 90},
      {"FAT32", 40 * MiB, "mkfs.vfat -F 32 -s 1", 0, CheckFat32BootSector, 87},
      {"FAT16", 16 * MiB, "mkfs.vfat -F 16", 0, CheckFat16BootSector, 59},
      {"exFAT", 16 * MiB, "mkfs.exfat", 0, CheckExfatBootSector, 64},
      {"XFS", 320 * MiB, "mkfs.xfs -q -f", 0, CheckXfsSuperblock, 1028},
      {"ReiserFS", 40 * MiB, "mkreiserfs -q -f -s 513", 65536, CheckReiserMagic, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir / "fs.img";
    MakeSparse(image, c.size);
    ASSERT_TRUE(RunOk(std::string(c.mkfs) + " " + ShellQuote(image) + " >/dev/null 2>&1"));
    const std::vector<uint8_t> whole = ReadBytes(image, c.offset, 4096);
    ASSERT_EQ(whole.size(), 4096u);
    EXPECT_TRUE(c.check(Bytes(whole)));
    // A copy of exactly the cut length, so that the sanitizers see any read beyond it.
    for (size_t cut : {size_t{0}, size_t{16}, c.needs - 1}) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(c.check(Bytes(part))) << "cut at " << cut;
    }
  }
  for (auto check : {CheckVmfsHeader, CheckHfsHeader, CheckVxfsSuperblock, CheckJfsSuperblock}) {
    EXPECT_FALSE(check(Bytes{}));
  }
}

// Record 3 ($Volume) of a real NTFS: the fix-up puts the saved words back at the end of each
// 512-byte half; a torn write (a half whose last word differs) fails.
TEST(NtfsFileRecord, FixUpAppliedInPlaceAndTornRecordsRefused) {
  TempDir dir;
  const std::string image = dir / "ntfs.img";
  MakeSparse(image, 16 * MiB);
  ASSERT_TRUE(RunOk("mkntfs -F -Q -q -c 4096 -p 2048 " + ShellQuote(image)));
  const std::vector<uint8_t> boot = ReadBytes(image, 0, 512);
  const uint64_t mft = read_le64(Bytes(boot), 48) * 4096;
  const std::vector<uint8_t> original = ReadBytes(image, mft + 3 * 1024, 1024);
  ASSERT_EQ(original.size(), 1024u);

  std::vector<uint8_t> record = original;
  ASSERT_TRUE(CheckNtfsFileRecord(record.data(), record.size()));
  const size_t usa = record[4];
  EXPECT_EQ(record[510], original[usa + 2]);
  EXPECT_EQ(record[511], original[usa + 3]);
  EXPECT_EQ(record[1022], original[usa + 4]);
  EXPECT_EQ(record[1023], original[usa + 5]);

  std::vector<uint8_t> torn = original;
  torn[1022] ^= 0xFF;
  EXPECT_FALSE(CheckNtfsFileRecord(torn.data(), torn.size()));
  EXPECT_EQ(torn[510], original[510]);  // nothing changed on failure
  std::vector<uint8_t> shortRecord(original.begin(), original.begin() + 1000);
  EXPECT_FALSE(CheckNtfsFileRecord(shortRecord.data(), shortRecord.size()));
  std::vector<uint8_t> notFile = original;
  notFile[0] = 'B';
  EXPECT_FALSE(CheckNtfsFileRecord(notFile.data(), notFile.size()));
}

std::string LabelOf(const std::string& path, const std::string& fsType) {
  DiskInfo disk = ImageDisk(path);
  ScopedDisk open(&disk);
  EXPECT_TRUE(open.ok());
  return ReadVolumeLabel(open.handle(), fsType, 0);
}

// A minimal NTFS boot sector (512-byte sectors, 8 per cluster, MFT at cluster 4) and a
// $Volume record whose first attribute is given.
RawBytes NtfsWithVolumeRecord(uint32_t firstAttrLength, bool withName) {
  RawBytes raw;
  raw.text(3, "NTFS    ");
  raw.le16(11, 512);
  raw.u8(13, 8);
  raw.le64(48, 4);
  const size_t rec = 4 * 8 * 512 + 3 * 1024;
  raw.text(rec, "FILE");
  raw.le16(rec + 4, 0x30);
  raw.le16(rec + 0x30, 7);  // update sequence number, with two saved words after it
  raw.le16(rec + 510, 7);
  raw.le16(rec + 1022, 7);
  raw.le16(rec + 20, 0x38);
  size_t a = rec + 0x38;
  raw.le32(a, 0x10);
  raw.le32(a + 4, firstAttrLength);
  if (withName) {
    a += firstAttrLength;
    raw.le32(a, 0x60);
    raw.le32(a + 4, 0x28);
    raw.le16(a + 10, 0x18);
    raw.le32(a + 16, 8);
    raw.text(a + 0x18, std::string("V\0o\0l\0!\0", 8));
    raw.le32(a + 0x28, 0xFFFFFFFFu);
  }
  raw.bytes.resize(64 * 1024);
  return raw;
}

TEST(VolumeLabels, NtfsAttributeWalk) {
  TempDir dir;
  const std::string path = dir / "ntfs.img";
  WriteFile(path, NtfsWithVolumeRecord(0x48, true).bytes);
  EXPECT_EQ(LabelOf(path, "NTFS"), "Vol!");
  // A zero attribute length ends the walk instead of looping on one attribute.
  WriteFile(path, NtfsWithVolumeRecord(0, false).bytes);
  EXPECT_EQ(LabelOf(path, "NTFS"), "");
  // A length that leads out of the record ends it too.
  WriteFile(path, NtfsWithVolumeRecord(0x7FFFFFF0, false).bytes);
  EXPECT_EQ(LabelOf(path, "NTFS"), "");
}

TEST(VolumeLabels, ExfatLabelEntryOfMoreThanElevenCharacters) {
  TempDir dir;
  RawBytes raw;
  raw.text(3, "EXFAT   ");
  raw.le32(88, 64);  // cluster heap at sector 64
  raw.le32(96, 2);   // root folder in the first cluster
  raw.u8(108, 9);
  raw.u8(109, 3);
  const size_t root = 64 * 512;
  raw.u8(root, 0x81);  // allocation bitmap entry first
  raw.u8(root + 32, 0x83);
  raw.u8(root + 33, 15);
  const std::string name = "ABCDEFGHIJKLMNO";
  for (size_t i = 0; i < name.size(); ++i) raw.le16(root + 34 + 2 * i, static_cast<uint16_t>(name[i]));
  raw.bytes.resize(64 * 1024);
  const std::string path = dir / "exfat.img";
  WriteFile(path, raw.bytes);
  EXPECT_EQ(LabelOf(path, "EXFAT"), "ABCDEFGHIJK");
  // A sector shift no exFAT volume has: no label read of 2^shift bytes.
  raw.u8(108, 31);
  WriteFile(path, raw.bytes);
  EXPECT_EQ(LabelOf(path, "EXFAT"), "");
}

TEST(VolumeLabels, FatLabelStopsAtTheEndOfTheFolder) {
  TempDir dir;
  const std::string path = dir / "fat.img";
  MakeSparse(path, 16 * MiB);
  ASSERT_TRUE(RunOk("mkfs.vfat -F 16 -n LATE " + ShellQuote(path) + " >/dev/null"));
  EXPECT_EQ(LabelOf(path, "FAT16"), "LATE       ");
  // Move the label entry behind an empty entry: the search ends at the empty one.
  const std::vector<uint8_t> boot = ReadBytes(path, 0, 512);
  const uint64_t root = (read_le16(Bytes(boot), 14) + uint64_t{read_u8(Bytes(boot), 16)} * read_le16(Bytes(boot), 22)) * 512;
  std::vector<uint8_t> entry = ReadBytes(path, root, 32);
  Patch(path, root, std::string(32, '\0'));
  Patch(path, root + 32, std::string(entry.begin(), entry.end()));
  EXPECT_EQ(LabelOf(path, "FAT16"), "");
  EXPECT_EQ(LabelOf(path, "ext4"), "");  // a type without a boot-sector label
}

}  // namespace
}  // namespace delver::test
