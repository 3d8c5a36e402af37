// Pieces shared by the Ext analyser's source files; not part of the engine's interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fs_analysis.h"
#include "common/bytes.h"
#include "formats/ext_format.h"
#include "storage/reader.h"

namespace delver::ext_detail {

// Every pass reads in pieces of this size into one buffer.
constexpr uint32_t kPieceBytes = 0x200000;

// The on-disk layout: offsets, magics and flags, and the shared structure checks.
using namespace ext_format;

// Ext block sizes are 1 KiB to 64 KiB, powers of two; anything else is not an Ext file
// system to us, and no buffer is ever sized for more.
inline bool UsableExtBlockSize(uint64_t blockSize) {
  return blockSize >= 1024 && blockSize <= 65536 && (blockSize & (blockSize - 1)) == 0;
}

// How output lines name the analysed partition ("Partition0").
inline std::string PartitionLabel(const FsAnalysis& analysis) {
  const PartInfo* part = analysis.partition;
  return part == nullptr || part->name.empty() ? std::string("the partition") : part->name;
}

// Bytes of the device from the partition start; 0 when the device size is unknown.
uint64_t DeviceBytesFromStart(const FsAnalysis& analysis);

// Blocks of the partition's size that the device holds from the partition start (a last
// partial block counts); 0 when the device size or the block size is unknown.
uint64_t DeviceBlocks(const FsAnalysis& analysis);

// Size of a pass's read buffer: one piece, or less when the device is smaller than that,
// rounded up to whole sectors (a small image must not cost a zeroed 2 MiB per pass).
uint32_t PieceBufferBytes(const FsAnalysis& analysis);

// Reports a failed read of `position` with the 10075 error line.
void ReportReadError(const FsAnalysis& analysis, uint64_t position);

// Number of blocks of the file system, from the superblock when known, else from the size.
uint64_t FileSystemBlocks(const FsAnalysis& analysis);

// Parses the directory records of one byte run of a folder (see ParseDirectoryBlock);
// parentCandidate carries the ".." inode across the blocks of one folder.
void ParseDirectoryRun(FsAnalysis& analysis, ExtEntry& folder, const uint8_t* bytes, size_t length,
                       uint32_t folderInode, uint32_t& parentCandidate);

// Calls fn(inode, fileType, nameBytes, nameLength, isSlack) for each record of a run of
// directory blocks; used by the folder pass and the candidate pass.
//
// Live records come with isSlack false. A record length of 0 (or one too short to hold a
// record header) ends the records of its block, and the walk goes on at the next block of
// the run, so one damaged block does not hide the blocks after it; a record is never
// followed past the end of its block. When a name is deleted the kernel and e2fsprogs add
// its record to the previous record's length, leaving the bytes in place: records still
// readable in that unused tail come with isSlack true.
// Without the filetype feature (untypedRecords) every record's type is 0, deleted ones too.
template <typename Fn>
void ForEachDirRecord(const uint8_t* bytes, size_t length, uint32_t blockSize, Fn&& fn, bool untypedRecords = false) {
  Bytes run(bytes, length);
  size_t pos = 0;
  while (pos + kDirHeaderBytes < length) {
    size_t blockEnd = length;
    if (blockSize != 0) {
      uint64_t end = (static_cast<uint64_t>(pos) / blockSize + 1) * blockSize;
      if (end < blockEnd) blockEnd = static_cast<size_t>(end);
    }
    uint32_t inode = read_le32(run, pos + kDirInode);
    uint32_t recLen = read_le16(run, pos + kDirRecLen);
    size_t nameLen = read_u8(run, pos + kDirNameLen);
    uint8_t fileType = read_u8(run, pos + kDirFileType);
    if (blockSize >= 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
    size_t left = length - pos - kDirHeaderBytes;
    if (nameLen > left) nameLen = left;
    if (recLen < kDirHeaderBytes) {
      // Garbage: nothing more can be read in this block.
      if (blockSize == 0 || blockEnd >= length) break;
      pos = blockEnd;
      continue;
    }
    size_t recEnd = pos + recLen;
    if (recEnd > blockEnd) recEnd = blockEnd;
    fn(inode, fileType, bytes + pos + kDirHeaderBytes, nameLen, false);

    // Deleted records in the unused tail. Not in the index structures of a hash-indexed
    // folder: the tail of ".." in its first block holds the index root (a zero word, then an
    // info length of 8), and an index block is one empty record spanning the block.
    bool dotDot = nameLen == 2 && bytes[pos + 8] == '.' && bytes[pos + 9] == '.';
    bool indexRoot = dotDot && read_le32(run, pos + 12) == 0 && read_u8(run, pos + 17) == 8;
    bool indexNode = inode == 0 && nameLen == 0 && blockSize != 0 && pos % blockSize == 0 &&
                     recLen >= blockSize;
    if (!indexRoot && !indexNode) {
      size_t p = pos + kDirHeaderBytes + ((nameLen + 3) & ~static_cast<size_t>(3));
      while (p + kDirHeaderBytes < recEnd) {
        uint32_t sInode = read_le32(run, p + kDirInode);
        uint32_t sRec = read_le16(run, p + kDirRecLen);
        size_t sName = read_u8(run, p + kDirNameLen);
        uint8_t sType = read_u8(run, p + kDirFileType);
        bool plausible = sInode != 0 && sName > 0 && kDirHeaderBytes + sName <= recEnd - p &&
                         sRec >= kDirHeaderBytes + sName && sRec % 4 == 0 && p + sRec <= recEnd &&
                         (sType != 0 || untypedRecords) && sType <= kFtSymlink;
        if (plausible) {
          fn(sInode, sType, bytes + p + kDirHeaderBytes, sName, true);
          p += kDirHeaderBytes + ((sName + 3) & ~static_cast<size_t>(3));
        } else {
          p += 4;
        }
      }
    }
    pos = recEnd;
  }
}

// Whether a directory record's file type agrees with an entry's kind. Without the filetype
// feature every record says 0 ("unknown"), which then agrees with any kind. Devices, pipes
// and sockets (3 to 6) are kind 5 (block devices too: the inode scan makes them kind 5).
inline bool KindAgrees(uint8_t fileType, uint8_t kind, bool typesRecorded = true) {
  if (fileType == 1 || fileType == 7) return kind == kKindFile || kind == kKindDeletedFile;
  if (fileType == 2) return kind == kKindFolder || kind == kKindDeletedFolder;
  if (fileType >= 3 && fileType <= 6) return kind == kKindOther;
  if (fileType == 0) return !typesRecorded;
  return false;
}

// Whether the folder records of the analysed file system carry file types: the filetype
// feature (incompatible 0x2). Unknown superblock facts count as carrying none, so that a
// record of type 0 still names its entry.
inline bool RecordsCarryTypes(const FsAnalysis& analysis) {
  return analysis.extFacts.valid && (analysis.extFacts.featureIncompat & kIncompatFiletype) != 0;
}

// A record's name, decoded from a zero-filled copy as every on-disk name is.
inline std::string DecodeRecordName(const FsAnalysis& analysis, const uint8_t* name, size_t nameLen) {
  uint8_t zeroed[512] = {};
  std::copy(name, name + std::min<size_t>(nameLen, 511), zeroed);
  return analysis.DecodeName(zeroed, nameLen);
}

// The record's name bytes (up to the first zero byte, as decoding reads them) when they
// differ from the decoded text; empty when the text is the stored name.
// Runs for every record of every folder: the usual unchanged name costs a compare, no copy.
inline std::string RawNameIfChanged(const uint8_t* name, size_t nameLen, const std::string& decoded) {
  size_t n = 0;
  while (n < nameLen && n < 511 && name[n] != 0) ++n;
  if (n == decoded.size() && std::memcmp(name, decoded.data(), n) == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(name), n);
}

// The entry a folder record may speak for: one exists under the record's inode and its kind
// agrees with the record's type. A name left in unused record space only speaks for a
// deleted entry: it may be stale, and must never rename or move a live file.
inline ExtEntry* EntryNamedByRecord(FsAnalysis& analysis, uint32_t inode, uint8_t fileType, bool slack) {
  if (inode == 0) return nullptr;
  auto it = analysis.extEntries.find(inode);
  if (it == analysis.extEntries.end()) return nullptr;
  ExtEntry& entry = it->second;
  if (entry.sideFacts & kMetadataUnreadable) {
    // The inode could not be read: a live name is all there is of it, and its record's
    // type says what it is.
    if (slack) return nullptr;
    if (entry.entryKind == kKindUnknown)
      entry.entryKind = fileType == 2 ? kKindFolder : (fileType == 1 || fileType == 0 ? kKindFile : kKindOther);
    return &entry;
  }
  if (!KindAgrees(fileType, entry.entryKind, RecordsCarryTypes(analysis))) return nullptr;
  if (slack && !IsDeletedKind(entry.entryKind)) return nullptr;
  return &entry;
}

}  // namespace delver::ext_detail
