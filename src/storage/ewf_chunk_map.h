// Where each chunk of an EWF (E01) segment set is stored, read from the segments' own section
// chains and chunk tables. The map only says where a chunk's stored bytes lie; whether they are
// the chunk is proved by its checksum when it is decoded, and anything the map cannot place is
// left to libewf.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace delver {

class EwfChunkMap {
 public:
  // Reads up to length bytes at offset of segment (0 = the first) into buffer; the count read.
  using SegmentReader = std::function<uint32_t(uint32_t segment, void* buffer, uint32_t length, uint64_t offset)>;

  struct Location {
    uint32_t segment = 0;
    uint64_t offset = 0;  // in the segment file
    uint32_t size = 0;    // stored bytes: a zlib stream, or the data and its 4-byte Adler-32
    bool compressed = false;
  };

  // Walks the section chain of every segment (sizes in bytes, in order) and the header of each
  // chunk table. False when the layout is not the EWF layout this map knows (EWF2, a chain or
  // table that disagrees with itself, a table count that is not chunkCount): the set is then
  // read through libewf alone.
  bool Build(const std::vector<uint64_t>& segmentSizes, uint64_t chunkCount, uint32_t chunkSize,
             SegmentReader read);

  // Where chunk is stored; false when its table cannot be read or checked, or the chunk lies
  // outside the data its table names.
  bool Find(uint64_t chunk, Location& where);

  uint64_t chunks() const { return chunkCount_; }

 private:
  struct Table {
    uint32_t segment = 0;
    uint64_t firstChunk = 0;
    uint32_t count = 0;
    uint64_t entriesAt = 0;  // file offset of the first entry
    uint64_t base = 0;       // added to each entry's offset
    uint64_t dataStart = 0;  // the data the entries point into
    uint64_t dataEnd = 0;    // where the table's last chunk ends
  };
  struct LoadedTable {
    size_t table = 0;
    bool usable = false;
    std::vector<uint32_t> entries;
  };

  const LoadedTable& Load(size_t table);

  std::vector<Table> tables_;
  std::list<LoadedTable> loaded_;  // most recently used first
  uint64_t chunkCount_ = 0;
  uint32_t chunkSize_ = 0;
  SegmentReader read_;
};

}  // namespace delver
