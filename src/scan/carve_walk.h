// Where a carved file ends: each type's own structure walked from its header on the device
// (JPEG markers and entropy data to EOI, PNG chunks to IEND, a ZIP's central directory...),
// every read and every count bounded by the scanned range.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "storage/reader.h"

namespace delver {

// The type indices of the FILETYPE table (analysis/type_tree.cpp names them).
enum CarvedType : uint32_t {
  kJpg = 0, kPng, kGif, kTif, kPsd, kBmp, kRm, kSwf, kRmvb, kAsf, kWma, kMpg, kAvi, kMp4, k3gp, kWav, kMov, kMts,
  kMdb, kXml, kRtf, kIso, kPdf, kDoc, kDocx, kRar, kZip, kChm, kLnk
};

// Reads device bytes for the walks through a cache of one window; nothing at or past end is
// ever read.
class WalkSource {
 public:
  WalkSource(DiskHandle& h, uint64_t end) : h_(h), end_(end) {}
  uint64_t end() const { return end_; }
  // Up to n (at most kWindow) bytes at off; fewer at the end, none past it or on a failed read.
  Bytes View(uint64_t off, size_t n);
  // Exactly n bytes at off into out; false when they are not all there.
  bool Read(uint64_t off, size_t n, Bytes& out);
  // The first occurrence of text in [from, to), or UINT64_MAX.
  uint64_t Find(uint64_t from, uint64_t to, Bytes text);

  static constexpr size_t kWindow = 1 << 20;

 private:
  DiskHandle& h_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferAt_ = 0;
  size_t bufferLen_ = 0;
};

// What a walk tells of the file starting at a hit.
struct WalkResult {
  bool walked = false;    // the type has a walk
  bool complete = false;  // its structure was followed to its end
  uint64_t size = 0;      // the structural size, when complete (the file's bytes, gap not counted)
  uint64_t gapAt = 0;     // a file found in two pieces: the first piece's length
  uint64_t gapSize = 0;   // and the bytes between the pieces (0: one piece)
};

// How far past a failed walk the second piece of a split file is looked for, and the largest
// gap between the pieces.
inline constexpr uint64_t kSplitWindow = 64ull << 20;

// Walks the file of type at start. nextHit bounds the searches of the types whose end is a
// search for a closing mark (PDF, XML, RTF); stated is the size its header told (0: none),
// which the types that state one (BMP, ASF, ISO) check against their structure.
WalkResult WalkFile(WalkSource& src, uint32_t type, uint64_t start, uint64_t nextHit, uint64_t stated);

// After a failed walk of a JPEG, PNG or ZIP (the rest: none), looks for the file written in
// two pieces: the first ending at a sector boundary where the structure stops, the second
// starting at a later sector boundary within kSplitWindow, the join confirmed by the
// structure's own checks (baseline JPEG: every MCU decodes, then EOI; PNG chunk CRCs to IEND;
// ZIP: the central directory's offsets and the CRC-32 of the member cut in two). sector: the
// device's sector size.
WalkResult FindSecondPiece(WalkSource& src, uint32_t type, uint64_t start, uint64_t sector);

// Walks every hit in [start, end) in order: a confirmed file gets its structural size and is
// marked complete; a hit inside a confirmed file is that file's content and is dropped; a
// header variant that its walk does not confirm is dropped; any other hit keeps the size its
// header told (or runs to the next hit) and stays marked incomplete.
void MeasureFileHits(FsAnalysis& analysis, DiskHandle& h, uint64_t start, uint64_t end);

// CRC-32 (ISO-HDLC, as PNG and ZIP use it) of bytes, continuing from crc.
uint32_t Crc32(Bytes bytes, uint32_t crc = 0);

}  // namespace delver
