// Helpers of the detection tests: running detection on an image file (and checking the image
// stays byte-identical), placing file systems into partitions, hand-built sectors, mmls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records.h"
#include "test_support.h"

namespace delver::test {

// Runs detection on an image through OpenImageFile; fails the test when the image changes or
// cannot be opened.
DiskInfo DetectImage(const std::string& path);

// An image file as an ImageFile DiskInfo with 512-byte sectors and its size, for calling
// DetectPartitions and ProbeVolume directly.
DiskInfo ImageDisk(const std::string& path);

// A sparse file of the given size.
void MakeSparse(const std::string& path, uint64_t bytes);

// Copies the whole of source into target at a byte offset, leaving the rest of target alone.
void CopyInto(const std::string& source, const std::string& target, uint64_t byteOffset);

// Writes bytes over target at a byte offset.
void Patch(const std::string& target, uint64_t byteOffset, const std::string& bytes);

// Little- and big-endian field writers on a byte string that grows as needed.
struct RawBytes {
  std::string bytes;
  explicit RawBytes(size_t size = 0) : bytes(size, '\0') {}
  void u8(size_t off, uint8_t v);
  void le16(size_t off, uint16_t v);
  void le32(size_t off, uint32_t v);
  void le64(size_t off, uint64_t v);
  void be16(size_t off, uint16_t v);
  void be32(size_t off, uint32_t v);
  void be64(size_t off, uint64_t v);
  void text(size_t off, const std::string& s);
};

// Writes the bytes to dir/disk.img padded with zeros to size and detects it.
DiskInfo DetectBytes(const TempDir& dir, RawBytes raw, uint64_t size);

// One allocated entry of mmls: start and length in sectors.
struct MmlsEntry {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string description;
};
std::vector<MmlsEntry> Mmls(const std::string& image);

// Checks that every partition detection reports as a file system starts where mmls has a
// partition and fits in that partition's length.
void ExpectAgreesWithMmls(const DiskInfo& disk, const std::string& image);
void ExpectAgreesWithMmls(const DiskInfo& disk, const std::vector<MmlsEntry>& table);

}  // namespace delver::test
