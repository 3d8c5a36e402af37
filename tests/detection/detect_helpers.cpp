/*
 * Turns bytes or an image file into a detected disk, and compares such a disk with what mmls
 * reports. Bytes set through RawBytes go to DetectBytes, which writes them to a file and hands its
 * path to DetectImage, the step that opens it and returns the device. For composed images
 * MakeSparse has to come before CopyInto and Patch, because it deletes whatever is at the path.
 * Offsets here are in bytes, while mmls counts sectors, which the comparison multiplies by 512.
 */
#include "detect_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "storage/discovery.h"
#include "detection/attach.h"

namespace delver::test {

DiskInfo DetectImage(const std::string& path) {
  const std::string before = FileDigest(path);
  DeviceList list;
  if (Status opened = OpenImageFile(path, list); !opened.ok()) {
    ADD_FAILURE() << "cannot open " << path << ": " << opened.message();
    return {};
  }
  EXPECT_EQ(FileDigest(path), before) << path << " changed during detection";
  return list.back();
}

DiskInfo DetectBytes(const TempDir& dir, RawBytes raw, uint64_t size) {
  // Only grows the buffer: bytes beyond size are kept, and the image is then longer than asked
  // for.
  if (raw.bytes.size() < size) raw.bytes.resize(size, '\0');
  const std::string path = dir / "disk.img";
  WriteFile(path, raw.bytes);
  return DetectImage(path);
}

DiskInfo ImageDisk(const std::string& path) {
  DiskInfo disk;
  disk.kind = ImageFile;
  disk.devicePath = path;
  disk.displayName = path;
  disk.sectorSize = 512;
  std::error_code ec;
  disk.sizeBytes = std::filesystem::file_size(path, ec);
  return disk;
}

void MakeSparse(const std::string& path, uint64_t bytes) {
  // Without the rm, truncate would keep the old contents up to the new size, and signatures of an
  // earlier file system could be detected.
  RunOk("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(path));
}

void CopyInto(const std::string& source, const std::string& target, uint64_t byteOffset) {
  // seek_bytes makes seek count bytes instead of 1 MiB blocks, and notrunc keeps what follows the
  // copy. sparse skips blocks of zeros, so the target range should already read as zeros.
  RunOk("dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M seek=" + std::to_string(byteOffset) +
        " oflag=seek_bytes conv=notrunc,sparse status=none");
}

void Patch(const std::string& target, uint64_t byteOffset, const std::string& bytes) {
  // Opening with in and out neither creates nor truncates the file, so a missing target ends in
  // the assertion.
  std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << target;
  f.seekp(static_cast<std::streamoff>(byteOffset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RawBytes::u8(size_t off, uint8_t v) {
  // The gap is filled with zeros, so fields may be written in any order.
  if (bytes.size() < off + 1) bytes.resize(off + 1, '\0');
  bytes[off] = static_cast<char>(v);
}
void RawBytes::le16(size_t off, uint16_t v) { u8(off, v & 0xFF); u8(off + 1, v >> 8); }
void RawBytes::le32(size_t off, uint32_t v) { le16(off, v & 0xFFFF); le16(off + 2, v >> 16); }
void RawBytes::le64(size_t off, uint64_t v) { le32(off, static_cast<uint32_t>(v)); le32(off + 4, static_cast<uint32_t>(v >> 32)); }
void RawBytes::be16(size_t off, uint16_t v) { u8(off, v >> 8); u8(off + 1, v & 0xFF); }
void RawBytes::be32(size_t off, uint32_t v) { be16(off, v >> 16); be16(off + 2, v & 0xFFFF); }
void RawBytes::be64(size_t off, uint64_t v) { be32(off, static_cast<uint32_t>(v >> 32)); be32(off + 4, static_cast<uint32_t>(v)); }
void RawBytes::text(size_t off, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) u8(off + i, static_cast<uint8_t>(s[i]));
}

std::vector<MmlsEntry> Mmls(const std::string& image) {
  CommandResult r = Run("mmls " + ShellQuote(image));
  EXPECT_EQ(r.status, 0) << r.err;
  // "002:  000:000   0000002048   0000043007   0000040960   Linux (0x83)"; Meta and
  // unallocated rows are left out.
  static const std::regex row(R"(^\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(.*)$)");
  std::vector<MmlsEntry> entries;
  for (const std::string& line : Lines(r.out)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    if (m[1] == "Meta" || m[1] == "-------") continue;
    // In the sample row, start is 2048 and length 40960, which equals 43007 - 2048 + 1; the end
    // column is not kept.
    entries.push_back({std::stoull(m[2]), std::stoull(m[4]), m[5]});
  }
  return entries;
}

void ExpectAgreesWithMmls(const DiskInfo& disk, const std::string& image) {
  ExpectAgreesWithMmls(disk, Mmls(image));
}

void ExpectAgreesWithMmls(const DiskInfo& disk, const std::vector<MmlsEntry>& table) {
  ASSERT_FALSE(table.empty()) << "mmls found no partitions";
  for (const PartInfo& p : disk.partitions) {
    if (p.fsType == "Unknown" || p.fsType == "unix") continue;
    bool found = false;
    for (const MmlsEntry& e : table) {
      // There is no break after a match, so the size is checked against each entry with this
      // start.
      if (static_cast<uint64_t>(p.startOffset) != e.start * 512) continue;
      found = true;
      EXPECT_GT(p.sizeBytes, 0) << p.name;
      EXPECT_LE(static_cast<uint64_t>(p.sizeBytes), e.length * 512) << p.name << " " << p.fsType;
    }
    EXPECT_TRUE(found) << p.name << " (" << p.fsType << ") at " << p.startOffset << " is no partition of mmls";
  }
}

}  // namespace delver::test
