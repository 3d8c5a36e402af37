#include "scan/file_signatures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan/carve_walk.h"
#include "scan/range_reader.h"
#include "storage/reader.h"
#include "report/output.h"

namespace delver {

namespace {

constexpr uint64_t kSlack = 4096;  // bytes past a chunk that the tests of its last sectors see

bool At(Bytes s, uint64_t off, std::string_view text) { return BytesEqual(s, off, text); }

bool AtBytes(Bytes s, uint64_t off, std::initializer_list<uint8_t> bytes) {
  if (!InBounds(s, off, bytes.size())) return false;
  return std::equal(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(off));
}

bool OneOf(uint64_t value, std::initializer_list<uint64_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Where text first occurs in s, or npos.
size_t Find(Bytes s, std::initializer_list<uint8_t> text) {
  auto it = std::search(s.begin(), s.end(), text.begin(), text.end());
  return it == s.end() ? std::string::npos : static_cast<size_t>(it - s.begin());
}

struct Hit {
  bool found = false;
  uint64_t size = 0;
};

Hit Found(uint64_t size = 0) { return {true, size}; }

// The header tests, one per type that has one, in the order they are tried. s starts at the
// sector and runs to the end of what the buffer holds.
Hit TestType(uint32_t type, Bytes s) {
  switch (type) {
    case kJpg:
      if (AtBytes(s, 0, {0xFF, 0xD8, 0xFF}) && OneOf(read_u8(s, 3), {0xE0, 0xDB, 0xE1, 0xE2, 0xE8, 0xEB, 0xEE, 0xFE, 0xC4}) &&
          (At(s, 6, "JFIF") || At(s, 6, "Exif")) && InBounds(s, 10, 1) && read_u8(s, 10) == 0)
        return Found();
      break;
    case kPng:
      if (AtBytes(s, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}) && At(s, 12, "IHDR")) return Found();
      break;
    case kGif:
      if (At(s, 0, "GIF8") && (At(s, 4, "7a") || At(s, 4, "9a"))) return Found();
      break;
    case kTif:
      if (AtBytes(s, 0, {0x49, 0x49, 0x2A, 0x00}) || AtBytes(s, 0, {0x4D, 0x4D, 0x00, 0x2A})) return Found();
      break;
    case kPsd:
      if (At(s, 0, "8BPS") && AtBytes(s, 4, {0, 1, 0, 0}) && InBounds(s, 8, 4) && read_le32(s, 8) == 0) return Found();
      break;
    case kBmp:
      if (At(s, 0, "BM") && InBounds(s, 30, 4) && read_le32(s, 6) == 0 &&
          static_cast<uint64_t>(read_le32(s, 14)) + 14 == read_le32(s, 10) &&
          OneOf(read_le16(s, 28), {1, 4, 8, 16, 24, 32}) && read_le32(s, 30) <= 3) {
        // The stated size is kept no larger than the header's structure allows: the pixel
        // rows after their offset (run-length rows may grow a little), and a V5 header's
        // colour profile, which may follow them. A header claiming 4 GiB for a small picture
        // does not carve gigabytes.
        uint64_t width = read_le32(s, 18);
        uint64_t height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(read_le32(s, 22)))));
        uint64_t rowBytes = (width * read_le16(s, 28) + 31) / 32 * 4;
        // A 32-bit stated size caps the result; rows beyond 2^33 bytes need not be counted.
        uint64_t pixels = height != 0 && rowBytes > (uint64_t{1} << 33) / height ? uint64_t{1} << 33 : rowBytes * height;
        if (read_le32(s, 30) == 1 || read_le32(s, 30) == 2) pixels += pixels / 64 + 4 * height + 16;
        uint64_t most = read_le32(s, 10) + pixels;
        if (read_le32(s, 14) >= 124 && InBounds(s, 14 + 120, 4))
          most = std::max<uint64_t>(most, 14 + static_cast<uint64_t>(read_le32(s, 14 + 112)) + read_le32(s, 14 + 116));
        return Found(std::min<uint64_t>(read_le32(s, 2), most));
      }
      break;
    case kSwf:
      if (At(s, 0, "CWS") && InBounds(s, 4, 4)) return Found(read_le32(s, 4));
      break;
    case kAvi:
      if (At(s, 0, "RIFF") && At(s, 8, "AVI ") && At(s, 12, "LIST") && At(s, 20, "hdrl") && At(s, 24, "avih"))
        return Found(static_cast<uint64_t>(read_le32(s, 4)) + 8);
      break;
    case kMp4:
      if (At(s, 4, "ftyp") && ((At(s, 8, "mp42") && At(s, 16, "mp42")) || (At(s, 8, "isom") && At(s, 16, "isom"))))
        return Found();
      break;
    case k3gp:
      if (At(s, 4, "ftyp") && At(s, 8, "mmp4")) return Found();
      break;
    case kWav:
      if (At(s, 0, "RIFF") && At(s, 8, "WAVE") && (At(s, 12, "fmt ") || At(s, 12, "bext")))
        return Found(static_cast<uint64_t>(read_le32(s, 4)) + 8);
      break;
    case kMov:
      if (At(s, 4, "ftyp") && At(s, 8, "qt  ") && (At(s, 16, "mp42") || At(s, 16, "qt  "))) return Found();
      break;
    case kMts:
      if (AtBytes(s, 4, {0x47, 0x40}) &&
          AtBytes(s, 8, {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01,
                         0xE1, 0x00, 0x23, 0x5A, 0xAB}))
        return Found();
      break;
    case kXml:
      if (At(s, 0, "<?xml version=")) return Found();
      break;
    case kRtf:
      if (At(s, 0, "{\\rtf1\\")) return Found();
      break;
    case kPdf:
      if (At(s, 0, "%PDF-1.") && AtBytes(s, 9, {0x25, 0xE2, 0xE3, 0xCF, 0xD3})) return Found();
      break;
    case kDoc:
      if (AtBytes(s, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return Found();
      break;
    case kDocx:
      if (At(s, 0, "PK") && At(s, 30, "[Content_Types].xm")) return Found();
      break;
    case kRar:
      if (At(s, 0, "Rar!") && AtBytes(s, 4, {0x1A, 0x07, 0x00})) return Found();
      break;
    case kZip: {
      if (!AtBytes(s, 0, {0x50, 0x4B, 0x03, 0x04}) || !InBounds(s, 26, 4)) break;
      uint64_t v = read_le32(s, 26);  // name length, extra length as the upper half
      if (v <= 1024 && AtBytes(s, 30 + v, {0x50, 0x4B, 0x03, 0x04})) return Found();
      break;
    }
    case kChm:
      if (At(s, 0, "ITSF") && InBounds(s, 4, 4) && read_le32(s, 4) == 3) return Found();
      break;
    case kLnk:
      if (InBounds(s, 4, 4) && read_le32(s, 0) == 0x4C && read_le32(s, 4) == 0x00021401) return Found();
      break;
    default:
      break;
  }
  return {};
}

constexpr uint32_t kTestOrder[] = {kJpg, kPng, kGif, kTif, kPsd, kBmp, kSwf, kAvi, kMp4, k3gp, kWav,
                                   kMov, kMts, kXml, kRtf, kPdf, kDoc, kDocx, kRar, kZip, kChm, kLnk};

// The types the table offers without a test of its own, tried after all the others so that
// every hit of those stays as it is. Each pair that shares a header (RM and RMVB, ASF and
// WMA) is told apart by what follows the header in the bytes at hand.
struct ExtraHit {
  uint32_t type = 0;
  uint64_t size = 0;
  int64_t shift = 0;  // the hit lies this many bytes from the sector (an ISO image starts before it)
  bool found = false;
};

ExtraHit TestExtraTypes(Bytes s) {
  // RealMedia: ".RMF" with its header chunk size. RealVideo 9 and 10 ("RV40"), which
  // variable-bit-rate files carry, make it RMVB.
  if (At(s, 0, ".RMF") && OneOf(read_be32(s, 4), {0x10, 0x12})) {
    bool vbr = Find(s, {'R', 'V', '4', '0'}) != std::string::npos;
    return {vbr ? kRmvb : kRm, 0, 0, true};
  }
  // ASF: the header object. A file with an audio stream and no video stream is WMA; the file
  // properties object tells the size.
  if (AtBytes(s, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})) {
    uint64_t headerBytes = std::min<uint64_t>(read_le64(s, 16), s.size());
    Bytes header = SubBytes(s, 0, headerBytes);
    bool video = Find(header, {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C,
                               0x44, 0x2B}) != std::string::npos;
    bool audio = Find(header, {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C,
                               0x44, 0x2B}) != std::string::npos;
    size_t props = Find(header, {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20,
                                 0x53, 0x65});
    uint64_t size = props != std::string::npos && InBounds(header, props + 40, 8) ? read_le64(header, props + 40) : 0;
    return {audio && !video ? kWma : kAsf, size, 0, true};
  }
  // MPEG program stream: the pack header with the marker bits of MPEG-2 or MPEG-1.
  if (AtBytes(s, 0, {0x00, 0x00, 0x01, 0xBA}) && InBounds(s, 4, 1) &&
      ((read_u8(s, 4) & 0xC4) == 0x44 || (read_u8(s, 4) & 0xF1) == 0x21))
    return {kMpg, 0, 0, true};
  if (AtBytes(s, 0, {0x00, 0x01, 0x00, 0x00}) && (At(s, 4, "Standard Jet DB") || At(s, 4, "Standard ACE DB")))
    return {kMdb, 0, 0, true};
  // ISO 9660: the primary volume descriptor lies 32,768 bytes into the image; its volume space
  // size times its logical block size is the image's size.
  if (AtBytes(s, 0, {0x01, 'C', 'D', '0', '0', '1', 0x01}) && InBounds(s, 128, 2))
    return {kIso, static_cast<uint64_t>(read_le32(s, 80)) * read_le16(s, 128), -32768, true};
  return {};
}

// The header forms real files have beyond the tests above, each only a candidate that the
// structure walk after the scan keeps or drops: a JPEG with any segment after SOI, a ZIP of
// any first member, a PDF without the binary comment line, an ISO media file of any brand,
// and RAR 5.
struct VariantHit {
  uint32_t type = 0;
  bool found = false;
};

VariantHit TestVariants(Bytes s, const FileTypeSelection& selection) {
  auto pick = [&](uint32_t type) { return selection[type] != 0 ? VariantHit{type, true} : VariantHit{}; };
  if (AtBytes(s, 0, {0xFF, 0xD8, 0xFF}) && InBounds(s, 3, 1)) {
    uint8_t m = read_u8(s, 3);
    if ((m >= 0xE0 && m <= 0xEF) || (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC) || m == 0xDB ||
        m == 0xDD || m == 0xFE)
      return pick(kJpg);
    return {};
  }
  if (AtBytes(s, 0, {0x50, 0x4B, 0x03, 0x04}) && InBounds(s, 30, 1)) {
    uint16_t names = read_le16(s, 26);
    uint16_t method = read_le16(s, 8);
    bool known = method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 ||
                 method == 95;
    if (read_u8(s, 4) <= 63 && known && names >= 1 && names <= 1024) return pick(kZip);
    return {};
  }
  if (At(s, 0, "%PDF-") && InBounds(s, 10, 1) && read_u8(s, 5) >= '1' && read_u8(s, 5) <= '2' &&
      read_u8(s, 6) == '.') {
    // The version, a line end, then a comment or an object: not any text that starts so.
    uint64_t at = 8;
    while (at < 12 && (read_u8(s, at) == '\r' || read_u8(s, at) == '\n')) ++at;
    uint8_t c = read_u8(s, at);
    if (at > 8 && (c == '%' || (c >= '0' && c <= '9'))) return pick(kPdf);
    return {};
  }
  if (At(s, 4, "ftyp") && InBounds(s, 12, 1)) {
    uint32_t box = read_be32(s, 0);
    if (box < 16 || box > 4096) return {};
    for (uint64_t i = 8; i < 12; ++i)
      if (read_u8(s, i) < 0x20 || read_u8(s, i) > 0x7E) return {};
    if (At(s, 8, "qt  ")) return pick(kMov);
    if (At(s, 8, "3g")) return pick(k3gp);
    return pick(kMp4);
  }
  if (At(s, 0, "Rar!") && AtBytes(s, 4, {0x1A, 0x07, 0x01, 0x00})) return pick(kRar);
  return {};
}

// A quick look at the bytes every test starts with: a sector that no test could accept is
// passed over without running them. Each test needs one of these first bytes, "ftyp" or the
// transport-stream sync byte at 4, or (MPEG and Access) a zero first byte followed by 00 01 or
// 01 00.
struct FirstBytes {
  std::array<bool, 256> may{};
  constexpr FirstBytes() {
    constexpr uint8_t firsts[] = {0xFF, 0x89, 'G', 'I', 'M', '8', 'B', 'C', 'R',
                                  '<',  '{',  '%', 0xD0, 'P', 0x4C, '.', 0x30, 0x01};
    for (uint8_t b : firsts) may[b] = true;
  }
};
constexpr FirstBytes kFirstBytes;

bool MayMatch(Bytes s) {
  if (s.size() < 8) return true;  // too short to judge: the tests themselves decide
  if (s[4] == 'f' || s[4] == 0x47) return true;
  if (s[0] == 0) return (s[1] == 0 && s[2] == 1) || (s[1] == 1 && s[2] == 0);
  return kFirstBytes.may[s[0]];
}

}  // namespace

FileTypeSelection AllFileTypes() {
  FileTypeSelection all;
  all.fill(1);
  return all;
}

void MatchFileSignatures(FsAnalysis& analysis, Bytes buffer, uint64_t length, uint64_t offset,
                         const FileTypeSelection& selection) {
  if (analysis.disk == nullptr) return;
  uint64_t sector = analysis.disk->sectorSize != 0 ? analysis.disk->sectorSize : 512;
  length = std::min<uint64_t>(length, buffer.size());
  uint64_t end = length / sector * sector;
  FileHitSet& hits = analysis.disk->scanState.fileHits;
  bool anyExtra = selection[kRm] || selection[kRmvb] || selection[kAsf] || selection[kWma] || selection[kMpg] ||
                  selection[kMdb] || selection[kIso];
  for (uint64_t p = 0; p < end; p += sector) {
    Bytes s = buffer.subspan(static_cast<size_t>(p));
    if (!MayMatch(s)) continue;
    bool matched = false;
    for (uint32_t type : kTestOrder) {
      if (selection[type] == 0) continue;
      Hit hit = TestType(type, s);
      if (hit.found) {
        hits.insert(FileHit{offset + p, type, hit.size});
        matched = true;
        break;
      }
    }
    if (matched) continue;
    ExtraHit extra = anyExtra ? TestExtraTypes(s) : ExtraHit{};
    if (extra.found && selection[extra.type] != 0) {
      uint64_t at = offset + p;
      if (extra.shift < 0 && at < static_cast<uint64_t>(-extra.shift)) continue;
      hits.insert(FileHit{at + static_cast<uint64_t>(extra.shift), extra.type, extra.size});
      continue;
    }
    VariantHit variant = TestVariants(s, selection);
    if (variant.found) hits.insert(FileHit{offset + p, variant.type, 0, false, true});
  }
}

void ClearFileTypeResults(DiskInfo& disk, const PartInfo* part) {
  FileHitSet& hits = disk.scanState.fileHits;
  if (part == nullptr) {
    std::erase_if(disk.partitions, [](const PartInfo& p) { return p.origin == kOriginFileType; });
    hits.clear();
    return;
  }
  // Copies: the partition may be the one about to be removed.
  uint64_t start = static_cast<uint64_t>(std::max<int64_t>(part->startOffset, 0));
  uint64_t end = start + static_cast<uint64_t>(std::max<int64_t>(part->sizeBytes, 0));
  int64_t startOffset = part->startOffset, sizeBytes = part->sizeBytes;
  std::string fsType = part->fsType;
  auto it = std::find_if(disk.partitions.begin(), disk.partitions.end(), [&](const PartInfo& p) {
    return p.origin == kOriginFileType && p.startOffset == startOffset && p.sizeBytes == sizeBytes &&
           p.fsType == fsType;
  });
  if (it != disk.partitions.end()) disk.partitions.erase(it);
  std::erase_if(hits, [&](const FileHit& h) { return h.offset < start || h.offset >= end; });
}

void ScanFileTypes(FsAnalysis& analysis, const FileTypeSelection& selection) {
  if (analysis.disk == nullptr) return;
  DiskInfo& disk = *analysis.disk;
  ScanRange range = ScanRangeOf(analysis);
  {
    ScopedDisk opened(&disk);
    if (!opened.ok()) {
      PostResourceArgLine(analysis.outputWindow, "error", disk.displayName, kError);
      return;
    }
    // The pseudo partition is added after a cancel too: it shows what was found so far.
    ReadScanRange(analysis, *opened.handle(), kSlack, [&](Bytes bytes, uint64_t length, uint64_t at) {
      MatchFileSignatures(analysis, bytes, length, at, selection);
    });
    MeasureFileHits(analysis, *opened.handle(), range.start, range.start + range.size);
  }

  disk.partitions.push_back(FileTypePartition(disk, range.start, range.size));
}

std::string NewPartitionName(const DiskInfo& disk) {
  for (size_t n = disk.partitions.size();; ++n) {
    std::string name = "Partition" + std::to_string(n);
    if (std::none_of(disk.partitions.begin(), disk.partitions.end(), [&](const PartInfo& p) { return p.name == name; }))
      return name;
  }
}

PartInfo FileTypePartition(const DiskInfo& disk, uint64_t start, uint64_t size) {
  PartInfo pseudo;
  pseudo.deviceName = disk.devicePath;
  pseudo.name = NewPartitionName(disk);
  pseudo.label = "File Format";
  pseudo.fsType = kFsTypeFileType;
  pseudo.origin = kOriginFileType;
  pseudo.blockSize = disk.sectorSize;
  pseudo.sectorSize = disk.sectorSize;
  pseudo.startOffset = static_cast<int64_t>(start);
  pseudo.sizeBytes = static_cast<int64_t>(size);
  return pseudo;
}

}  // namespace delver
