// The EWF chunk map on arbitrary bytes as one segment file. The input starts with the chunk
// count and the chunk size (4 bytes each, little-endian) the set's media values would give;
// whatever the map places must lie inside the segment and be no longer than a stored chunk.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/ewf_chunk_map.h"

using namespace delver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t chunkCount, chunkSize;
  std::memcpy(&chunkCount, data, 4);
  std::memcpy(&chunkSize, data + 4, 4);
  if (chunkSize == 0 || chunkSize > (4u << 20)) return 0;
  const uint8_t* segment = data + 8;
  const size_t bytes = size - 8;
  EwfChunkMap map;
  const bool built = map.Build({bytes}, chunkCount, chunkSize,
                               [&](uint32_t s, void* buffer, uint32_t length, uint64_t offset) -> uint32_t {
                                 if (s != 0) __builtin_trap();
                                 if (offset >= bytes) return 0;
                                 const size_t n = length < bytes - offset ? length : bytes - offset;
                                 std::memcpy(buffer, segment + offset, n);
                                 return static_cast<uint32_t>(n);
                               });
  if (!built) return 0;
  for (uint64_t i = 0; i < chunkCount && i < 4096; ++i) {
    EwfChunkMap::Location at;
    if (!map.Find(i, at)) continue;
    if (at.segment != 0 || at.offset > bytes || at.size > bytes - at.offset || at.size > chunkSize + 1024u)
      __builtin_trap();
  }
  return 0;
}
