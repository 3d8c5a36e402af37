// Containers read through the libyal libraries. Every handle is opened read-only; each
// object guards its handle with a lock, as the libraries keep a current offset per handle.
#include "storage/container_libs.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/bytes.h"
#include "common/helper_thread.h"
#include "common/range_set.h"
#include "storage/ewf_chunk_map.h"
#include "storage/output_guard.h"
#include "storage/reader.h"
#include "storage/source_file.h"

// A build that does not say which libraries it found (the fuzz targets) has none of them.
#ifndef DELVER_HAVE_LIBEWF
#define DELVER_HAVE_LIBEWF 0
#endif
#ifndef DELVER_HAVE_LIBVMDK
#define DELVER_HAVE_LIBVMDK 0
#endif
#ifndef DELVER_HAVE_LIBVHDI
#define DELVER_HAVE_LIBVHDI 0
#endif
#ifndef DELVER_HAVE_LIBQCOW
#define DELVER_HAVE_LIBQCOW 0
#endif

#ifndef DELVER_HAVE_LIBDEFLATE
#define DELVER_HAVE_LIBDEFLATE 0
#endif

#if DELVER_HAVE_LIBEWF
#include <libewf.h>
#include <zlib.h>
#if DELVER_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#endif
#if DELVER_HAVE_LIBVMDK
#include <libvmdk.h>
#endif
#if DELVER_HAVE_LIBVHDI
#include <libvhdi.h>
#endif
#if DELVER_HAVE_LIBQCOW
#include <libqcow.h>
#endif

namespace delver {

namespace {

// Differencing disks and backing files chain; a crafted chain naming itself must end.
[[maybe_unused]] constexpr int kMaxParents = 16;

// The first line of a library's error text (the rest is its call backtrace).
template <typename Error, typename Sprint, typename Free>
[[maybe_unused]] std::string ErrorText(Error*& error, Sprint sprint, Free release) {
  if (error == nullptr) return "unknown error";
  char text[1024] = {};
  sprint(error, text, sizeof text);
  release(&error);
  std::string line(text);
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line.empty() ? "unknown error" : line;
}

// The folder part of path with its slash ("" for a bare name).
[[maybe_unused]] std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

// A parent or backing file a container names, looked for beside the container: its name as
// written when that is relative, else its last path element (written on another machine,
// often with backslashes).
[[maybe_unused]] std::string BesideContainer(const std::string& container, const std::string& named) {
  if (named.empty()) return {};
  std::string rel = named;
  if (rel[0] == '/' || rel.find('\\') != std::string::npos || rel.find(':') != std::string::npos) {
    const size_t cut = rel.find_last_of("/\\");
    rel = cut == std::string::npos ? rel : rel.substr(cut + 1);
  }
  if (rel.empty()) return {};
  return DirectoryOf(container) + rel;
}

// Records every file a container reads as a source, so that no output can name it.
[[maybe_unused]] void NoteSourcePath(const std::string& path) {
  SourceFile file;
  (void)file.Open(path);
}

[[maybe_unused]] bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The segment name after path in an EWF set: E01..E99, then EAA..EZZ, FAA...
[[maybe_unused]] std::string NextSegmentName(std::string path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot != 4) return "after " + path;
  char* ext = &path[dot + 1];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(ext[1]) && digit(ext[2])) {
    const int n = (ext[1] - '0') * 10 + (ext[2] - '0');
    if (n < 99) {
      ext[1] = static_cast<char>('0' + (n + 1) / 10);
      ext[2] = static_cast<char>('0' + (n + 1) % 10);
    } else {
      ext[1] = ext[2] = (ext[0] >= 'a' ? 'a' : 'A');
    }
    return path;
  }
  for (int i = 2; i >= 0; --i) {
    const char last = ext[i] >= 'a' ? 'z' : 'Z';
    if (ext[i] != last) {
      ++ext[i];
      return path;
    }
    ext[i] = static_cast<char>(last - 25);
  }
  return path;
}

#if DELVER_HAVE_LIBEWF

// EWF1 segments end with a section descriptor: "next" where another segment follows, "done" in
// the last one. A set that ends on "next" lacks the segment after it.
constexpr uint32_t kEwfSectionDescriptorBytes = 76;

bool EndsWithSection(const std::string& path, const char* type) {
  SourceFile file;
  if (!file.Open(path).ok()) return false;
  char head[8] = {};
  char tail[16] = {};
  const uint64_t size = file.Size();
  bool ewf1 = file.Read(head, sizeof head, 0) == sizeof head && std::memcmp(head, "EVF\x09", 4) == 0;
  bool ends = size >= kEwfSectionDescriptorBytes &&
              file.Read(tail, sizeof tail, size - kEwfSectionDescriptorBytes) == sizeof tail &&
              std::strncmp(tail, type, sizeof tail) == 0;
  return !ewf1 || ends;  // other layouts are left to the library
}

std::string EwfError(libewf_error_t*& e) { return ErrorText(e, libewf_error_sprint, libewf_error_free); }

// Inflates zlib streams and checks their Adler-32; one per thread that decodes.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
#if DELVER_HAVE_LIBDEFLATE
    if (state_ != nullptr) libdeflate_free_decompressor(state_);
#endif
  }

  bool Ready() {
#if DELVER_HAVE_LIBDEFLATE
    if (state_ == nullptr) state_ = libdeflate_alloc_decompressor();
    return state_ != nullptr;
#else
    return true;
#endif
  }

  // Bytes the zlib stream in inflates to, its Adler-32 checked; 0 when it is damaged or would
  // not fit in room.
  size_t Inflate(const uint8_t* in, size_t inBytes, uint8_t* out, size_t room) {
#if DELVER_HAVE_LIBDEFLATE
    size_t got = 0;
    size_t used = 0;  // the stream may be followed by the padding of the section
    if (libdeflate_zlib_decompress_ex(state_, in, inBytes, out, room, &used, &got) != LIBDEFLATE_SUCCESS) return 0;
    return got;
#else
    uLongf got = room;
    if (::uncompress(out, &got, in, inBytes) != Z_OK) return 0;
    return got;
#endif
  }

  static uint32_t Adler32(const uint8_t* data, size_t bytes) {
#if DELVER_HAVE_LIBDEFLATE
    return libdeflate_adler32(1, data, bytes);
#else
    return static_cast<uint32_t>(::adler32_z(1, data, bytes));
#endif
  }

 private:
#if DELVER_HAVE_LIBDEFLATE
  libdeflate_decompressor* state_ = nullptr;
#endif
};

// The segment files of an evidence set, opened on first use and at most kOpen at once (a set
// may have hundreds of segments).
class SegmentFiles {
 public:
  explicit SegmentFiles(std::vector<std::string> paths) : paths_(std::move(paths)), files_(paths_.size()) {}

  // Reads up to length bytes at offset of segment; the count read (0 when it cannot be opened).
  uint32_t Read(uint32_t segment, void* buffer, uint32_t length, uint64_t offset) {
    SourceFile* file = Open(segment);
    return file == nullptr ? 0 : file->Read(buffer, length, offset);
  }

  // Reads length bytes at offset into data and the 4 bytes after them into tail, in one call.
  bool ReadWithTail(uint32_t segment, uint8_t* data, uint32_t length, uint8_t* tail, uint64_t offset) {
    SourceFile* file = Open(segment);
    if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    iovec parts[2] = {{data, length}, {tail, 4}};
    return ::preadv(file->fd(), parts, 2, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) + 4;
  }

 private:
  static constexpr size_t kOpen = 64;

  SourceFile* Open(uint32_t segment) {
    if (segment >= files_.size()) return nullptr;
    if (!files_[segment].open()) {
      if (open_.size() == kOpen) {
        files_[open_.front()].Close();
        open_.erase(open_.begin());
      }
      if (!files_[segment].Open(paths_[segment]).ok()) return nullptr;
      open_.push_back(segment);
    }
    return &files_[segment];
  }

  std::vector<std::string> paths_;
  std::vector<SourceFile> files_;
  std::vector<uint32_t> open_;  // in the order they were opened
};

// One chunk as the evidence file stores it: deflated, or the data with its Adler-32.
struct StoredChunk {
  const uint8_t* data = nullptr;  // a zlib stream, or a plain chunk's data: in bytes, or where the reader asked
  size_t size = 0;                // stored bytes (a plain chunk's with its checksum); 0: not read
  std::vector<uint8_t> bytes;
  bool compressed = false;
  uint8_t checksum[4] = {};  // a plain chunk's Adler-32, as stored after its data
};

class EwfImage : public ContainerImage {
 public:
  ~EwfImage() override {
    if (handle_ != nullptr) {
      libewf_handle_close(handle_, nullptr);
      libewf_handle_free(&handle_, nullptr);
    }
  }

  Status Open(const std::string& path, ContainerFacts& facts) {
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
      return {StatusCode::kDamaged, "E01: the segment files cannot be found: " + EwfError(error)};
    for (int i = 0; i < count; ++i) facts.files.emplace_back(names[i]);
    Status status = Status::Ok();
    if (count > 0 && !EndsWithSection(facts.files.back(), "done")) {
      status = {StatusCode::kNotFound, "E01: segment " + NextSegmentName(facts.files.back()) +
                                           " is missing (the set ends at " + facts.files.back() +
                                           ", which says another segment follows)"};
    } else if (libewf_handle_initialize(&handle_, &error) != 1) {
      status = {StatusCode::kDamaged, "E01: " + EwfError(error)};
    } else if (libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &error) != 1) {
      const std::string why = EwfError(error);
      libewf_handle_free(&handle_, nullptr);
      handle_ = nullptr;
      status = {StatusCode::kDamaged, "E01: cannot open the evidence file set (" + std::to_string(count) +
                                          " segment" + (count == 1 ? "" : "s") + " found; one may be missing): " + why};
    }
    libewf_glob_free(names, count, nullptr);
    if (!status.ok()) return status;
    // A chunk whose checksum does not match reads as zeros, never as the damaged bytes.
    libewf_handle_set_read_zero_chunk_on_error(handle_, 1, nullptr);
    size64_t size = 0;
    if (libewf_handle_get_media_size(handle_, &size, &error) != 1)
      return {StatusCode::kDamaged, "E01: " + EwfError(error)};
    size_ = size;
    EnableChunkDecoding(facts.files);
    uint32_t bytesPerSector = 0;
    if (libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, nullptr) == 1) facts.sectorSize = bytesPerSector;
    static const char* const kHeaders[][2] = {
        {"case_number", "case number"},   {"evidence_number", "evidence number"},
        {"examiner_name", "examiner"},    {"description", "description"},
        {"notes", "notes"},               {"acquiry_date", "acquired"},
        {"acquiry_software", "acquired with"},
    };
    for (const auto& [id, label] : kHeaders) {
      uint8_t value[512] = {};
      if (libewf_handle_get_utf8_header_value(handle_, reinterpret_cast<const uint8_t*>(id), std::strlen(id), value,
                                              sizeof value, nullptr) == 1 &&
          value[0] != 0)
        facts.info.emplace_back(label, reinterpret_cast<const char*>(value));
    }
    for (const char* id : {"MD5", "SHA1", "SHA256"}) {
      uint8_t value[160] = {};
      if (libewf_handle_get_utf8_hash_value(handle_, reinterpret_cast<const uint8_t*>(id), std::strlen(id), value,
                                            sizeof value, nullptr) == 1 &&
          value[0] != 0)
        facts.info.emplace_back(std::string(id) + " at acquisition", reinterpret_cast<const char*>(value));
    }
    return Status::Ok();
  }

  uint64_t Size() const override { return size_; }

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) override {
    *failed = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset >= size_) return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    if (chunkSize_ == 0) return ReadThroughLibrary(out, length, offset, failed);
    // The whole chunks inside a long read are decoded as one batch (on two threads when they
    // are enough work).
    const uint64_t firstWhole = (offset + chunkSize_ - 1) / chunkSize_;
    const uint64_t endWhole = (offset + length) / chunkSize_;
    const uint64_t wholeChunks = endWhole > firstWhole ? endWhole - firstWhole : 0;
    if (wholeChunks >= kParallelChunks && damaged_.Within(firstWhole * chunkSize_, wholeChunks * chunkSize_).empty())
      DecodeWholeChunks(firstWhole, static_cast<size_t>(wholeChunks), out + (firstWhole * chunkSize_ - offset));
    else
      wholeGood_.clear();
    uint32_t done = 0;
    while (done < length) {
      const uint64_t at = offset + done;
      const uint64_t index = at / chunkSize_;
      const uint64_t chunkStart = index * chunkSize_;
      const uint32_t chunkBytes = static_cast<uint32_t>(std::min<uint64_t>(chunkSize_, size_ - chunkStart));
      const uint32_t within = static_cast<uint32_t>(at - chunkStart);
      const uint32_t piece = std::min(length - done, chunkBytes - within);
      bool decoded = false;
      if (index >= firstWhole && index - firstWhole < wholeGood_.size() && wholeGood_[index - firstWhole] != 0) {
        decoded = true;
      } else if (damaged_.Within(chunkStart, chunkBytes).empty()) {
        if (within == 0 && piece == chunkSize_) {
          decoded = DecodeChunk(index, out + done, chunkSize_);  // a whole chunk goes straight to the caller
        } else if (const uint8_t* data = CachedChunk(index, chunkBytes)) {
          std::memcpy(out + done, data + within, piece);
          decoded = true;
        }
      }
      if (!decoded) {
        // The library decides what a chunk we could not verify holds, and reports its damage.
        bool pieceFailed = false;
        const uint32_t got = ReadThroughLibrary(out + done, piece, at, &pieceFailed);
        if (pieceFailed || got < piece) {
          *failed = pieceFailed;
          return done + got;
        }
      }
      done += piece;
    }
    return done;
  }

 private:
  struct CachedChunkData {
    uint64_t index = UINT64_MAX;
    uint32_t bytes = 0;
    uint64_t used = 0;
    std::vector<uint8_t> data;
  };
  // A short stored stream and the bytes it decodes to.
  struct Repeat {
    std::vector<uint8_t> stored, data;
    uint64_t used = 0;
  };

  // Reads through the library's own chunk reading; a range with a checksum error stops there.
  uint32_t ReadThroughLibrary(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) {
    const uint32_t got = static_cast<uint32_t>(ReadWith(handle_, out, length, offset, failed));
    if (*failed) return 0;
    NoteChecksumErrors();
    std::vector<RangeSet::Range> bad = damaged_.Within(offset, got);
    if (!bad.empty()) {
      *failed = true;
      return static_cast<uint32_t>(std::max(bad.front().start, offset) - offset);
    }
    return got;
  }

  // The library's read checks each chunk twice over and copies it through lists; reading the
  // stored chunk from the segment (placed by the set's own tables) and checking it once here
  // makes evidence files about as quick to walk as a raw image. Only chunks that prove good take
  // this way: anything else (damage, a layout the map does not know) goes back to the library.
  void EnableChunkDecoding(const std::vector<std::string>& segments) {
    uint32_t chunkSize = 0;
    if (libewf_handle_get_chunk_size(handle_, &chunkSize, nullptr) != 1 || chunkSize == 0 ||
        chunkSize > kMaxDecodedChunk || !inflater_.Ready() || !helperInflater_.Ready())
      return;
    std::vector<uint64_t> sizes;
    for (const std::string& file : segments) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return;
      sizes.push_back(static_cast<uint64_t>(st.st_size));
    }
    segments_ = std::make_unique<SegmentFiles>(segments);
    const uint64_t chunks = (size_ + chunkSize - 1) / chunkSize;
    if (!map_.Build(sizes, chunks, chunkSize, [this](uint32_t segment, void* buffer, uint32_t length, uint64_t offset) {
          return segments_->Read(segment, buffer, length, offset);
        }))
      return;
    chunkSize_ = chunkSize;
    if (!MapAgreesWithLibrary()) chunkSize_ = 0;
  }

  // The map is only a faster way to what the library reads: a few chunks spread over the disk
  // (the first, the last, and between) must read the same both ways, or the map is not used.
  bool MapAgreesWithLibrary() {
    const uint64_t chunks = map_.chunks();
    std::vector<uint8_t> ours(chunkSize_), theirs(chunkSize_);
    for (uint64_t k = 0; k < kSampleChunks; ++k) {
      const uint64_t index = chunks <= 1 ? 0 : (chunks - 1) * k / (kSampleChunks - 1);
      const uint64_t start = index * chunkSize_;
      const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(chunkSize_, size_ - start));
      if (!ReadStored(index, stored_) || Decode(stored_, ours.data(), bytes, inflater_) == 0) continue;
      bool failed = false;
      if (ReadThroughLibrary(theirs.data(), bytes, start, &failed) != bytes || failed) continue;
      if (std::memcmp(ours.data(), theirs.data(), bytes) != 0) return false;
    }
    return true;
  }

  // Reads chunk index as stored into chunk; false when the map cannot place it or the segment
  // cannot be read. A plain chunk's data goes to into when given (room for chunkSize_ bytes),
  // which spares copying it there; a compressed one always to chunk.bytes.
  bool ReadStored(uint64_t index, StoredChunk& chunk, uint8_t* into = nullptr) {
    chunk.size = 0;
    chunk.data = nullptr;
    EwfChunkMap::Location where;
    if (!map_.Find(index, where)) return false;
    chunk.compressed = where.compressed;
    if (where.compressed) {
      chunk.bytes.resize(where.size);
      if (segments_->Read(where.segment, chunk.bytes.data(), where.size, where.offset) != where.size) return false;
      chunk.data = chunk.bytes.data();
    } else {
      // The data, then its Adler-32.
      if (where.size < 4 || where.size - 4 > chunkSize_) return false;
      const uint32_t dataBytes = where.size - 4;
      uint8_t* data = into;
      if (data == nullptr) {
        chunk.bytes.resize(chunkSize_);
        data = chunk.bytes.data();
      }
      if (!segments_->ReadWithTail(where.segment, data, dataBytes, chunk.checksum, where.offset)) return false;
      chunk.data = data;
    }
    chunk.size = where.size;
    return true;
  }

  // Decodes a stored chunk into out (room for chunkSize_ bytes) and checks it against its own
  // checksum: the zlib stream's Adler-32 for a compressed chunk, the Adler-32 stored with the
  // data for a plain one. Returns the bytes decoded, 0 when fewer than want came out good.
  // Reads the repeats but never changes them, so two threads may decode at once.
  size_t Decode(const StoredChunk& chunk, uint8_t* out, uint32_t want, Inflater& inflater) const {
    if (chunk.size == 0) return 0;
    if (!chunk.compressed) {
      if (chunk.size < size_t{want} + 4 || chunk.size - 4 > chunkSize_) return 0;
      const size_t dataBytes = chunk.size - 4;
      if (Inflater::Adler32(chunk.data, dataBytes) != read_le32(Bytes(chunk.checksum), 0)) return 0;
      if (chunk.data != out) std::memcpy(out, chunk.data, want);
      return want;
    }
    if (const Repeat* r = FindRepeat(chunk); r != nullptr && r->data.size() >= want) {
      std::memcpy(out, r->data.data(), want);
      return want;
    }
    const size_t got = inflater.Inflate(chunk.data, chunk.size, out, chunkSize_);
    return got >= want ? got : 0;
  }

  // Fill patterns (zeros above all) store as one short stream again and again: decoded once,
  // each later copy is the same bytes.
  const Repeat* FindRepeat(const StoredChunk& chunk) const {
    if (chunk.size > kRepeatStoredBytes) return nullptr;
    for (const Repeat& r : repeats_)
      if (r.stored.size() == chunk.size && std::memcmp(r.stored.data(), chunk.data, chunk.size) == 0) return &r;
    return nullptr;
  }

  // After decoding: keeps a short stream and what it decoded to (data, bytes) as a repeat.
  void NoteRepeat(const StoredChunk& chunk, const uint8_t* data, size_t bytes) {
    if (!chunk.compressed || chunk.size > kRepeatStoredBytes) return;
    Repeat* slot = const_cast<Repeat*>(FindRepeat(chunk));
    if (slot == nullptr) {
      slot = &repeats_[0];
      for (Repeat& r : repeats_)
        if (r.used < slot->used) slot = &r;
      slot->stored.assign(chunk.data, chunk.data + chunk.size);
      slot->data.assign(data, data + bytes);
    }
    slot->used = ++clock_;
  }

  // Decodes chunk index into out (room for chunkSize_ bytes); true when want bytes came out good.
  bool DecodeChunk(uint64_t index, uint8_t* out, uint32_t want) {
    if (!ReadStored(index, stored_, out)) return false;
    const size_t got = Decode(stored_, out, want, inflater_);
    if (got == 0) return false;
    NoteRepeat(stored_, out, got);
    return true;
  }

  // Decodes count whole chunks from first on straight into out; wholeGood_ says which came
  // out good (the rest are left to the one-chunk path). Plain chunks (read into place) and
  // repeats are done at once; the chunks to inflate are kept as stored and, when they are
  // enough work to pay for waking the helper thread, inflated half there and half here.
  void DecodeWholeChunks(uint64_t first, size_t count, uint8_t* out) {
    if (batch_.size() < count) batch_.resize(count);
    wholeGood_.assign(count, 0);
    pending_.clear();
    for (size_t i = 0; i < count; ++i) {
      StoredChunk& chunk = batch_[pending_.size()];
      if (!ReadStored(first + i, chunk, out + i * chunkSize_)) continue;
      if (chunk.compressed && FindRepeat(chunk) == nullptr) {
        pending_.push_back(i);
        continue;
      }
      wholeGood_[i] = Decode(chunk, out + i * chunkSize_, chunkSize_, inflater_) != 0 ? 1 : 0;
      if (wholeGood_[i] != 0) NoteRepeat(chunk, out + i * chunkSize_, chunkSize_);
    }
    auto inflate = [&](size_t from, size_t to, Inflater& inflater) {
      for (size_t k = from; k < to; ++k) {
        const size_t i = pending_[k];
        wholeGood_[i] = Decode(batch_[k], out + i * chunkSize_, chunkSize_, inflater) != 0 ? 1 : 0;
      }
    };
    const size_t n = pending_.size();
    size_t storedBytes = 0;
    for (size_t k = 0; k < n; ++k) storedBytes += batch_[k].size;
    if (n < 2 || storedBytes < kParallelStoredBytes) {
      inflate(0, n, inflater_);
    } else {
      helper_.Start([&] { inflate(n / 2, n, helperInflater_); });
      inflate(0, n / 2, inflater_);
      helper_.Wait();
    }
    for (size_t k = 0; k < n; ++k)
      if (wholeGood_[pending_[k]] != 0) NoteRepeat(batch_[k], out + pending_[k] * chunkSize_, chunkSize_);
  }

  // The first chunkBytes of chunk index from the small cache, decoding it on a miss; null when
  // it cannot be decoded and checked.
  const uint8_t* CachedChunk(uint64_t index, uint32_t chunkBytes) {
    CachedChunkData* slot = &cache_[0];
    for (CachedChunkData& c : cache_) {
      if (c.index == index && c.bytes >= chunkBytes) {
        c.used = ++clock_;
        return c.data.data();
      }
      if (c.used < slot->used) slot = &c;
    }
    slot->data.resize(chunkSize_);
    slot->index = UINT64_MAX;
    if (!DecodeChunk(index, slot->data.data(), chunkBytes)) return nullptr;
    slot->index = index;
    slot->bytes = chunkBytes;
    slot->used = ++clock_;
    return slot->data.data();
  }

  // Bytes read with h at offset; 0 and *failed set when the library fails.
  static ssize_t ReadWith(libewf_handle_t* h, uint8_t* out, uint32_t length, uint64_t offset, bool* failed) {
    libewf_error_t* error = nullptr;
    const ssize_t n = libewf_handle_read_random(h, out, length, static_cast<off64_t>(offset), &error);
    if (n >= 0) return n;
    libewf_error_free(&error);
    *failed = true;
    return 0;
  }

  // Chunks whose checksum failed are read errors of their whole range, now and later.
  void NoteChecksumErrors() {
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, nullptr) != 1 || count == seen_) return;
    uint32_t bytesPerSector = 0;
    libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, nullptr);
    for (; seen_ < count; ++seen_) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, seen_, &first, &sectors, nullptr) == 1 && bytesPerSector != 0)
        damaged_.Claim(first * bytesPerSector, sectors * bytesPerSector);
    }
  }

  // Chunk sizes beyond this (EWF allows very large ones) are left to the library, which keeps
  // the memory of the chunk cache bounded.
  static constexpr uint32_t kMaxDecodedChunk = 4u << 20;
  // Chunks read both ways when the set is opened, to show the map places chunks as libewf does.
  static constexpr uint64_t kSampleChunks = 8;
  // A stored chunk no longer than this is a candidate repeat.
  static constexpr size_t kRepeatStoredBytes = 1024;
  // Reads holding at least this many whole chunks take the two-thread path, which inflates
  // them on two threads once they hold this many stored bytes to inflate (the time inflating
  // takes follows the stored bytes more than the decoded ones).
  static constexpr uint64_t kParallelChunks = 4;
  static constexpr size_t kParallelStoredBytes = 256 << 10;


  libewf_handle_t* handle_ = nullptr;
  uint64_t size_ = 0;
  uint32_t seen_ = 0;  // checksum errors the library reported and damaged_ holds
  uint32_t chunkSize_ = 0;  // 0: every read goes through the library
  std::unique_ptr<SegmentFiles> segments_;
  EwfChunkMap map_;
  StoredChunk stored_;
  std::vector<StoredChunk> batch_;
  std::vector<uint8_t> wholeGood_;
  std::vector<size_t> pending_;  // whole chunks of a long read to inflate, batch_ holding them in order
  std::array<CachedChunkData, 4> cache_;
  std::array<Repeat, 4> repeats_;
  uint64_t clock_ = 0;
  Inflater inflater_, helperInflater_;
  HelperThread helper_;
  RangeSet damaged_;
  std::mutex mutex_;
};

#endif  // DELVER_HAVE_LIBEWF

#if DELVER_HAVE_LIBVMDK

std::string VmdkError(libvmdk_error_t*& e) { return ErrorText(e, libvmdk_error_sprint, libvmdk_error_free); }

class VmdkImage : public ContainerImage {
 public:
  ~VmdkImage() override {
    if (handle_ != nullptr) {
      libvmdk_handle_close(handle_, nullptr);
      libvmdk_handle_free(&handle_, nullptr);
    }
  }

  Status Open(const std::string& path, ContainerFacts& facts) {
    libvmdk_error_t* error = nullptr;
    facts.files.push_back(path);
    if (libvmdk_handle_initialize(&handle_, &error) != 1) return {StatusCode::kDamaged, "VMDK: " + VmdkError(error)};
    if (libvmdk_handle_open(handle_, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
      libvmdk_handle_free(&handle_, nullptr);
      handle_ = nullptr;
      return {StatusCode::kDamaged, "VMDK: " + VmdkError(error)};
    }
    const std::string dir = DirectoryOf(path).empty() ? "." : DirectoryOf(path);
    libvmdk_handle_set_extent_data_files_path(handle_, dir.c_str(), dir.size(), nullptr);
    // Extents are named by the descriptor; a missing one is named in the message.
    int extents = 0;
    libvmdk_handle_get_number_of_extents(handle_, &extents, nullptr);
    for (int i = 0; i < extents; ++i) {
      libvmdk_extent_descriptor_t* extent = nullptr;
      if (libvmdk_handle_get_extent_descriptor(handle_, i, &extent, nullptr) != 1) continue;
      uint8_t name[1024] = {};
      if (libvmdk_extent_descriptor_get_utf8_filename(extent, name, sizeof name, nullptr) == 1) {
        const std::string file = BesideContainer(path, reinterpret_cast<const char*>(name));
        if (!file.empty() && file != path) {
          if (!FileExists(file)) {
            libvmdk_extent_descriptor_free(&extent, nullptr);
            return {StatusCode::kNotFound, "VMDK: extent file " + file + " is missing"};
          }
          facts.files.push_back(file);
        }
      }
      libvmdk_extent_descriptor_free(&extent, nullptr);
    }
    if (libvmdk_handle_open_extent_data_files(handle_, &error) != 1)
      return {StatusCode::kNotFound, "VMDK: the extent files cannot be opened: " + VmdkError(error)};
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(handle_, &size, &error) != 1)
      return {StatusCode::kDamaged, "VMDK: " + VmdkError(error)};
    size_ = size;
    return Status::Ok();
  }

  uint64_t Size() const override { return size_; }

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *failed = false;
    if (offset >= size_) return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    libvmdk_error_t* error = nullptr;
    const ssize_t n = libvmdk_handle_read_buffer_at_offset(handle_, out, length, static_cast<off64_t>(offset), &error);
    if (n < 0) {
      libvmdk_error_free(&error);
      *failed = true;
      return 0;
    }
    return static_cast<uint32_t>(n);
  }

 private:
  libvmdk_handle_t* handle_ = nullptr;
  uint64_t size_ = 0;
  std::mutex mutex_;
};

#endif  // DELVER_HAVE_LIBVMDK

#if DELVER_HAVE_LIBVHDI || DELVER_HAVE_LIBQCOW

// A container whose disk may rest on a parent (a VHD differencing disk) or a backing file
// (QCOW2), read through the chain child first. Calls holds the library's functions.
template <typename Calls>
class ChainedImage : public ContainerImage {
 public:
  using File = typename Calls::File;
  using Error = typename Calls::Error;

  ~ChainedImage() override {
    for (File*& f : chain_) {
      Calls::Close(f);
      Calls::Free(&f);
    }
  }

  Status Open(const std::string& path, const std::string& kind, ContainerFacts& facts) {
    std::string current = path;
    for (int depth = 0; depth <= kMaxParents; ++depth) {
      Error* error = nullptr;
      File* file = nullptr;
      if (Calls::Initialize(&file, &error) != 1) return {StatusCode::kDamaged, kind + ": " + Calls::Text(error)};
      if (Calls::Open(file, current.c_str(), &error) != 1) {
        Calls::Free(&file);
        return {StatusCode::kDamaged, kind + ": " + current + ": " + Calls::Text(error)};
      }
      if (!chain_.empty() && Calls::SetParent(chain_.back(), file, &error) != 1) {
        Calls::Close(file);
        Calls::Free(&file);
        return {StatusCode::kDamaged, kind + ": " + Calls::kParentWord + " " + current + " does not fit: " + Calls::Text(error)};
      }
      chain_.push_back(file);
      facts.files.push_back(current);
      std::string named;
      if (!Calls::ParentName(file, named)) {
        size64_t size = 0;
        if (Calls::MediaSize(chain_.front(), &size, &error) != 1)
          return {StatusCode::kDamaged, kind + ": " + Calls::Text(error)};
        size_ = size;
        return Status::Ok();
      }
      const std::string parent = BesideContainer(current, named);
      if (parent.empty() || !FileExists(parent))
        return {StatusCode::kNotFound, kind + ": " + Calls::kParentWord + " " + named + " of " + current +
                                           " is missing (looked for " + parent + ")"};
      current = parent;
    }
    return {StatusCode::kDamaged, kind + ": a chain of more than " + std::to_string(kMaxParents) + " " +
                                      Calls::kParentWord + "s"};
  }

  uint64_t Size() const override { return size_; }

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *failed = false;
    if (offset >= size_) return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    Error* error = nullptr;
    const ssize_t n = Calls::ReadAt(chain_.front(), out, length, static_cast<off64_t>(offset), &error);
    if (n < 0) {
      Calls::Text(error);
      *failed = true;
      return 0;
    }
    return static_cast<uint32_t>(n);
  }

 private:
  std::vector<File*> chain_;
  uint64_t size_ = 0;
  std::mutex mutex_;
};

#endif  // DELVER_HAVE_LIBVHDI || DELVER_HAVE_LIBQCOW

#if DELVER_HAVE_LIBVHDI

struct VhdiCalls {
  using File = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static constexpr const char* kParentWord = "parent disk";
  static std::string Text(Error*& e) { return ErrorText(e, libvhdi_error_sprint, libvhdi_error_free); }
  static int Initialize(File** f, Error** e) { return libvhdi_file_initialize(f, e); }
  static int Open(File* f, const char* path, Error** e) { return libvhdi_file_open(f, path, LIBVHDI_OPEN_READ, e); }
  static void Close(File* f) { libvhdi_file_close(f, nullptr); }
  static void Free(File** f) { libvhdi_file_free(f, nullptr); }
  static int SetParent(File* child, File* parent, Error** e) { return libvhdi_file_set_parent_file(child, parent, e); }
  static int MediaSize(File* f, size64_t* size, Error** e) { return libvhdi_file_get_media_size(f, size, e); }
  static ssize_t ReadAt(File* f, uint8_t* out, size_t n, off64_t at, Error** e) {
    return libvhdi_file_read_buffer_at_offset(f, out, n, at, e);
  }
  // Only a differencing disk names a parent.
  static bool ParentName(File* f, std::string& name) {
    uint32_t type = 0;
    if (libvhdi_file_get_disk_type(f, &type, nullptr) != 1 || type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return false;
    uint8_t text[1024] = {};
    libvhdi_file_get_utf8_parent_filename(f, text, sizeof text, nullptr);
    name = reinterpret_cast<const char*>(text);
    return true;
  }
};

#endif  // DELVER_HAVE_LIBVHDI

#if DELVER_HAVE_LIBQCOW

struct QcowCalls {
  using File = libqcow_file_t;
  using Error = libqcow_error_t;
  static constexpr const char* kParentWord = "backing file";
  static std::string Text(Error*& e) { return ErrorText(e, libqcow_error_sprint, libqcow_error_free); }
  static int Initialize(File** f, Error** e) { return libqcow_file_initialize(f, e); }
  static int Open(File* f, const char* path, Error** e) { return libqcow_file_open(f, path, LIBQCOW_OPEN_READ, e); }
  static void Close(File* f) { libqcow_file_close(f, nullptr); }
  static void Free(File** f) { libqcow_file_free(f, nullptr); }
  static int SetParent(File* child, File* parent, Error** e) { return libqcow_file_set_parent_file(child, parent, e); }
  static int MediaSize(File* f, size64_t* size, Error** e) { return libqcow_file_get_media_size(f, size, e); }
  static ssize_t ReadAt(File* f, uint8_t* out, size_t n, off64_t at, Error** e) {
    return libqcow_file_read_buffer_at_offset(f, out, n, at, e);
  }
  static bool ParentName(File* f, std::string& name) {
    uint8_t text[1024] = {};
    if (libqcow_file_get_utf8_backing_filename(f, text, sizeof text, nullptr) != 1 || text[0] == 0) return false;
    name = reinterpret_cast<const char*>(text);
    return true;
  }
};

#endif  // DELVER_HAVE_LIBQCOW

}  // namespace

bool LibraryContainerSupported(ContainerKind kind) {
  switch (kind) {
    case kContainerEwf: return DELVER_HAVE_LIBEWF;
    case kContainerVmdk: return DELVER_HAVE_LIBVMDK;
    case kContainerVhd:
    case kContainerVhdx: return DELVER_HAVE_LIBVHDI;
    case kContainerQcow: return DELVER_HAVE_LIBQCOW;
    default: return false;
  }
}

const char* LibraryNameOf(ContainerKind kind) {
  switch (kind) {
    case kContainerEwf: return "libewf-dev";
    case kContainerVmdk: return "libvmdk-dev";
    case kContainerVhd:
    case kContainerVhdx: return "libvhdi-dev";
    case kContainerQcow: return "libqcow-dev";
    default: return "";
  }
}

Status OpenLibraryContainer(const std::string& path, ContainerKind kind, std::unique_ptr<ContainerImage>& image,
                            ContainerFacts& facts) {
  Status status{StatusCode::kUnsupported, "no library for this container"};
  switch (kind) {
#if DELVER_HAVE_LIBEWF
    case kContainerEwf: {
      auto ewf = std::make_unique<EwfImage>();
      status = ewf->Open(path, facts);
      if (status.ok()) image = std::move(ewf);
      break;
    }
#endif
#if DELVER_HAVE_LIBVMDK
    case kContainerVmdk: {
      auto vmdk = std::make_unique<VmdkImage>();
      status = vmdk->Open(path, facts);
      if (status.ok()) image = std::move(vmdk);
      break;
    }
#endif
#if DELVER_HAVE_LIBVHDI
    case kContainerVhd:
    case kContainerVhdx: {
      auto vhd = std::make_unique<ChainedImage<VhdiCalls>>();
      status = vhd->Open(path, ContainerName(kind), facts);
      if (status.ok()) image = std::move(vhd);
      break;
    }
#endif
#if DELVER_HAVE_LIBQCOW
    case kContainerQcow: {
      auto qcow = std::make_unique<ChainedImage<QcowCalls>>();
      status = qcow->Open(path, ContainerName(kind), facts);
      if (status.ok()) image = std::move(qcow);
      break;
    }
#endif
    default:
      break;
  }
  if (status.ok())
    for (const std::string& file : facts.files) NoteSourcePath(file);
  return status;
}

}  // namespace delver
