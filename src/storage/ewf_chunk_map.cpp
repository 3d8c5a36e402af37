#include "storage/ewf_chunk_map.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace delver {

namespace {

constexpr uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
constexpr uint32_t kFileHeaderBytes = 13;
constexpr uint32_t kDescriptorBytes = 76;
constexpr uint32_t kTableHeaderBytes = 24;
// A chain longer than this loops or is not an evidence file.
constexpr uint32_t kMaxSections = 1u << 20;
// Tables kept in memory at once (a table holds up to 65534 entries of 4 bytes).
constexpr size_t kLoadedTables = 4;
// Longer than any stored chunk: a plain chunk is the data and 4 bytes, and deflate adds at most
// a few bytes per 16 KiB to data it cannot shrink.
constexpr uint32_t kStoredSlack = 1024;

uint32_t Adler(const uint8_t* p, size_t n) { return static_cast<uint32_t>(adler32(1, p, static_cast<uInt>(n))); }

}  // namespace

bool EwfChunkMap::Build(const std::vector<uint64_t>& segmentSizes, uint64_t chunkCount, uint32_t chunkSize,
                        SegmentReader read) {
  tables_.clear();
  loaded_.clear();
  chunkCount_ = 0;
  chunkSize_ = chunkSize;
  read_ = std::move(read);
  auto fail = [this] {
    tables_.clear();
    return false;
  };
  if (chunkSize == 0 || segmentSizes.size() > UINT16_MAX) return fail();
  uint64_t placed = 0;
  for (uint32_t segment = 0; segment < segmentSizes.size(); ++segment) {
    const uint64_t size = segmentSizes[segment];
    uint8_t head[kFileHeaderBytes];
    if (read_(segment, head, sizeof head, 0) != sizeof head || std::memcmp(head, kSignature, sizeof kSignature) != 0 ||
        read_le16(Bytes(head), 9) != segment + 1)
      return fail();
    const size_t firstTable = tables_.size();
    bool haveSectors = false;
    uint64_t sectorsStart = 0, sectorsEnd = 0;
    uint64_t at = kFileHeaderBytes;
    for (uint32_t sections = 0;; ++sections) {
      uint8_t d[kDescriptorBytes];
      if (sections == kMaxSections || at > size || size - at < kDescriptorBytes ||
          read_(segment, d, sizeof d, at) != sizeof d || Adler(d, 72) != read_le32(Bytes(d), 72))
        return fail();
      const std::string type(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 16));
      const uint64_t next = read_le64(Bytes(d), 16), sectionSize = read_le64(Bytes(d), 24);
      if (type == "done" || type == "next") break;
      if (sectionSize < kDescriptorBytes || sectionSize > size - at) return fail();
      if (type == "sectors") {
        haveSectors = true;
        sectorsStart = at + kDescriptorBytes;
        sectorsEnd = at + sectionSize;
      } else if (type == "table") {
        uint8_t h[kTableHeaderBytes];
        if (sectionSize < kDescriptorBytes + kTableHeaderBytes ||
            read_(segment, h, sizeof h, at + kDescriptorBytes) != sizeof h || Adler(h, 20) != read_le32(Bytes(h), 20))
          return fail();
        Table t;
        t.segment = segment;
        t.firstChunk = placed;
        t.count = read_le32(Bytes(h), 0);
        t.base = read_le64(Bytes(h), 8);
        t.entriesAt = at + kDescriptorBytes + kTableHeaderBytes;
        const uint64_t sectionEnd = at + sectionSize;
        if (t.count == 0 || t.count > chunkCount - placed || uint64_t{t.count} * 4 > sectionEnd - t.entriesAt ||
            t.base > size)
          return fail();
        if (haveSectors) {
          t.dataStart = sectorsStart;
          t.dataEnd = sectorsEnd;
        } else {  // the oldest layout: the chunks follow the entries in the table section itself
          t.dataStart = t.entriesAt + uint64_t{t.count} * 4;
          t.dataEnd = sectionEnd;
        }
        // A table sharing its data with the one before ends that one's last chunk where its
        // own first begins.
        if (tables_.size() > firstTable && tables_.back().dataStart == t.dataStart) {
          uint8_t e[4];
          if (read_(segment, e, 4, t.entriesAt) != 4) return fail();
          const uint64_t first = t.base + (read_le32(Bytes(e), 0) & 0x7fffffffu);
          tables_.back().dataEnd = std::min(tables_.back().dataEnd, first);
        }
        placed += t.count;
        tables_.push_back(t);
      }
      // Every other section (header, volume, data, hash, table2, error2, ...) is not needed here.
      if (next <= at || next > size) return fail();
      at = next;
    }
  }
  if (placed != chunkCount) return fail();
  chunkCount_ = chunkCount;
  return true;
}

const EwfChunkMap::LoadedTable& EwfChunkMap::Load(size_t table) {
  for (auto it = loaded_.begin(); it != loaded_.end(); ++it)
    if (it->table == table) {
      loaded_.splice(loaded_.begin(), loaded_, it);
      return loaded_.front();
    }
  if (loaded_.size() == kLoadedTables) loaded_.pop_back();
  loaded_.emplace_front();
  LoadedTable& l = loaded_.front();
  l.table = table;
  const Table& t = tables_[table];
  std::vector<uint8_t> raw(size_t{t.count} * 4 + 4);
  const uint32_t want = static_cast<uint32_t>(raw.size());
  if (read_(t.segment, raw.data(), want, t.entriesAt) != want) return l;
  l.entries.resize(t.count);
  for (uint32_t i = 0; i < t.count; ++i) l.entries[i] = read_le32(Bytes(raw), 4 * uint64_t{i});
  const uint64_t first = t.base + (l.entries[0] & 0x7fffffffu);
  // The entries carry a checksum, except in the layout whose first chunk follows them at once.
  const bool checksummed = first != t.dataStart || t.entriesAt + uint64_t{t.count} * 4 != t.dataStart;
  if (checksummed && Adler(raw.data(), size_t{t.count} * 4) != read_le32(Bytes(raw), uint64_t{t.count} * 4)) return l;
  // Offsets rise inside the data; anything else (offsets past 2 GiB that wrapped, damage) is
  // left to libewf.
  uint64_t previous = 0;
  for (uint32_t i = 0; i < t.count; ++i) {
    const uint64_t offset = t.base + (l.entries[i] & 0x7fffffffu);
    if (offset < t.dataStart || offset >= t.dataEnd || (i > 0 && offset <= previous)) return l;
    previous = offset;
  }
  l.usable = true;
  return l;
}

bool EwfChunkMap::Find(uint64_t chunk, Location& where) {
  if (chunk >= chunkCount_) return false;
  auto it = std::upper_bound(tables_.begin(), tables_.end(), chunk,
                             [](uint64_t c, const Table& t) { return c < t.firstChunk; });
  if (it == tables_.begin()) return false;
  const size_t table = static_cast<size_t>(it - tables_.begin()) - 1;
  const Table& t = tables_[table];
  const LoadedTable& l = Load(table);
  if (!l.usable) return false;
  const uint32_t i = static_cast<uint32_t>(chunk - t.firstChunk);
  const uint64_t offset = t.base + (l.entries[i] & 0x7fffffffu);
  const uint64_t end = i + 1 < t.count ? t.base + (l.entries[i + 1] & 0x7fffffffu) : t.dataEnd;
  if (end <= offset || end - offset > uint64_t{chunkSize_} + kStoredSlack) return false;
  where.segment = t.segment;
  where.offset = offset;
  where.size = static_cast<uint32_t>(end - offset);
  where.compressed = (l.entries[i] & 0x80000000u) != 0;
  return true;
}

}  // namespace delver
