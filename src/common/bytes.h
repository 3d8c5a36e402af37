// Byte-order and bounds-checked field access for on-disk structures.
//
// Every parser reads disk fields through these helpers. A field that does not lie wholly
// inside the buffer reads as zero, so a count or offset taken from a damaged disk can never
// make a parser read outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace delver {

using Bytes = std::span<const uint8_t>;

inline bool InBounds(Bytes buf, uint64_t off, uint64_t len) {
  return off <= buf.size() && len <= buf.size() - off;
}

inline uint8_t read_u8(Bytes buf, uint64_t off) {
  return InBounds(buf, off, 1) ? buf[off] : 0;
}

inline uint16_t read_le16(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 2)) return 0;
  return static_cast<uint16_t>(buf[off] | (buf[off + 1] << 8));
}

inline uint32_t read_le32(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 4)) return 0;
  return static_cast<uint32_t>(buf[off]) | (static_cast<uint32_t>(buf[off + 1]) << 8) |
         (static_cast<uint32_t>(buf[off + 2]) << 16) | (static_cast<uint32_t>(buf[off + 3]) << 24);
}

inline uint64_t read_le64(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 8)) return 0;
  return static_cast<uint64_t>(read_le32(buf, off)) |
         (static_cast<uint64_t>(read_le32(buf, off + 4)) << 32);
}

inline uint16_t read_be16(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 2)) return 0;
  return static_cast<uint16_t>((buf[off] << 8) | buf[off + 1]);
}

inline uint32_t read_be32(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 4)) return 0;
  return (static_cast<uint32_t>(buf[off]) << 24) | (static_cast<uint32_t>(buf[off + 1]) << 16) |
         (static_cast<uint32_t>(buf[off + 2]) << 8) | static_cast<uint32_t>(buf[off + 3]);
}

inline uint64_t read_be64(Bytes buf, uint64_t off) {
  if (!InBounds(buf, off, 8)) return 0;
  return (static_cast<uint64_t>(read_be32(buf, off)) << 32) | read_be32(buf, off + 4);
}

// True when the bytes at off equal text (false when they would lie outside the buffer).
inline bool BytesEqual(Bytes buf, uint64_t off, std::string_view text) {
  if (!InBounds(buf, off, text.size())) return false;
  return std::memcmp(buf.data() + off, text.data(), text.size()) == 0;
}

// The sub-range [off, off + len) clipped to the buffer; empty when off lies outside.
inline Bytes SubBytes(Bytes buf, uint64_t off, uint64_t len) {
  if (off >= buf.size()) return {};
  uint64_t avail = buf.size() - off;
  return buf.subspan(static_cast<size_t>(off), static_cast<size_t>(len < avail ? len : avail));
}

// Bytes up to the first NUL, at most max_len, as raw bytes (no conversion).
inline std::string CString(Bytes buf, uint64_t off, uint64_t max_len) {
  Bytes field = SubBytes(buf, off, max_len);
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

}  // namespace delver
