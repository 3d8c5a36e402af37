// NTFS MFT file records and their update-sequence fix-up.
#include "detection/detect.h"

namespace delver {

namespace {

constexpr size_t kRecordSize = 1024;
constexpr size_t kUsaOffsetField = 4;
constexpr size_t kStrideEnd = 512;  // each 512-byte stride ends in a copy of the sequence number

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool CheckNtfsFileRecord(uint8_t* record, size_t length) {
  if (record == nullptr || length < kRecordSize) return false;
  if (record[0] != 'F' || record[1] != 'I' || record[2] != 'L' || record[3] != 'E') return false;
  const size_t usa = record[kUsaOffsetField];
  if (usa != 0x30 && usa != 0x2A) return false;
  // The sequence number and its two saved words lie well inside the record.
  const uint16_t sequence = Le16(record + usa);
  uint8_t* end1 = record + kStrideEnd - 2;
  uint8_t* end2 = record + 2 * kStrideEnd - 2;
  if (Le16(end1) != sequence || Le16(end2) != sequence) return false;
  end1[0] = record[usa + 2];
  end1[1] = record[usa + 3];
  end2[0] = record[usa + 4];
  end2[1] = record[usa + 5];
  return true;
}

}  // namespace delver
