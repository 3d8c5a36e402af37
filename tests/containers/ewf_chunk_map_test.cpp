// The chunk map of an EWF set, over the layouts ewfacquire writes: every chunk is placed, and
// what lies there (inflated, or the data and its Adler-32) is the raw disk's chunk. Damaged
// chains and tables are refused rather than misread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/ewf_chunk_map.h"
#include "test_support.h"

namespace delver {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

constexpr uint32_t kChunk = 32768;

// The segment files of the set made in dir, in order, read from memory.
struct Segments {
  std::vector<std::string> bytes;
  std::vector<uint64_t> sizes;

  explicit Segments(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());  // E01, E02, ... or s01, s02, ...
    for (const std::string& n : names) {
      bytes.push_back(test::ReadFile(n));
      sizes.push_back(bytes.back().size());
    }
  }

  EwfChunkMap::SegmentReader Reader() {
    return [this](uint32_t segment, void* buffer, uint32_t length, uint64_t offset) -> uint32_t {
      const std::string& b = bytes.at(segment);
      if (offset >= b.size()) return 0;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, b.size() - offset));
      std::memcpy(buffer, b.data() + offset, n);
      return n;
    };
  }
};

class EwfChunkMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    raw_ = *dir_ / "disk.img";
    // Zeros, text (deflates well), random bytes (stored plain), and a short last chunk.
    ASSERT_TRUE(test::RunOk("cd " + ShellQuote(dir_->path()) +
                            " && { head -c 300000 /dev/zero; head -c 600000 /dev/urandom | base64;"
                            " head -c 500000 /dev/urandom; head -c 20000 /dev/zero; } | head -c 1700352 > disk.img"));
    rawBytes_ = test::ReadFile(raw_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A folder holding the set ewfacquire makes with options; empty when ewfacquire is missing.
  std::string Acquire(const std::string& options) {
    if (test::Run("command -v ewfacquire").status != 0) return {};
    const std::string out = *dir_ / ("set" + std::to_string(made_++));
    EXPECT_TRUE(test::RunOk("mkdir -p " + ShellQuote(out) + " && cd " + ShellQuote(out) + " && ewfacquire -u -q " +
                            options + " -t ev " + ShellQuote(raw_) + " >/dev/null"));
    return out;
  }

  static test::TempDir* dir_;
  static std::string raw_, rawBytes_;
  static int made_;
};

test::TempDir* EwfChunkMapTest::dir_ = nullptr;
std::string EwfChunkMapTest::raw_, EwfChunkMapTest::rawBytes_;
int EwfChunkMapTest::made_ = 0;

TEST_F(EwfChunkMapTest, PlacesEveryChunkOfEveryLayout) {
  const char* layouts[] = {
      "-c none",                          // EnCase 6: a sectors section, tables with a base offset
      "-c deflate:fast -S 1M",            // several segments
      "-c deflate:best -b 16",            // small chunks (here 8 KiB: the chunk size is read back below)
      "-c none -f encase1",               // the chunks inside the table section
      "-c none -f encase2",               // absolute offsets
      "-c deflate:fast -f ftk",
      "-c none -f linen6",
      "-c none -f ewfx",
      "-f smart",                         // every chunk deflated, no entries checksum
      "-c empty-block",
  };
  for (const char* options : layouts) {
    SCOPED_TRACE(options);
    const std::string dir = Acquire(options);
    if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
    Segments segments(dir);
    const uint32_t chunk = std::string(options).find("-b 16") != std::string::npos ? 16 * 512 : kChunk;
    const uint64_t chunks = (rawBytes_.size() + chunk - 1) / chunk;
    EwfChunkMap map;
    ASSERT_TRUE(map.Build(segments.sizes, chunks, chunk, segments.Reader()));
    EXPECT_FALSE(map.Build(segments.sizes, chunks + 1, chunk, segments.Reader())) << "a count the tables do not hold";
    ASSERT_TRUE(map.Build(segments.sizes, chunks, chunk, segments.Reader()));
    for (uint64_t i = 0; i < chunks; ++i) {
      EwfChunkMap::Location at;
      ASSERT_TRUE(map.Find(i, at)) << "chunk " << i;
      const std::string& file = segments.bytes.at(at.segment);
      ASSERT_LE(at.offset + at.size, file.size());
      const uint8_t* stored = reinterpret_cast<const uint8_t*>(file.data() + at.offset);
      const size_t want = std::min<size_t>(chunk, rawBytes_.size() - i * chunk);
      std::string data(chunk, '\0');
      if (at.compressed) {
        uLongf got = chunk;
        uLong used = at.size;
        ASSERT_EQ(uncompress2(reinterpret_cast<Bytef*>(data.data()), &got, stored, &used), Z_OK) << "chunk " << i;
        ASSERT_GE(got, want);
      } else {
        ASSERT_GE(at.size, want + 4);
        const uint32_t dataBytes = at.size - 4;
        uint32_t sum;
        std::memcpy(&sum, stored + dataBytes, 4);
        ASSERT_EQ(adler32(1, stored, dataBytes), sum) << "chunk " << i;
        data.assign(reinterpret_cast<const char*>(stored), dataBytes);
      }
      ASSERT_EQ(data.compare(0, want, rawBytes_, i * chunk, want), 0) << "chunk " << i;
    }
    EwfChunkMap::Location at;
    EXPECT_FALSE(map.Find(chunks, at));
  }
}

// Damage the map must refuse: the file is not an evidence file, a descriptor's checksum is
// wrong, the chain points backwards, a table's entries are out of order.
TEST_F(EwfChunkMapTest, RefusesWhatItCannotPlace) {
  const std::string dir = Acquire("-c deflate:fast");
  if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
  const Segments good(dir);
  const uint64_t chunks = (rawBytes_.size() + kChunk - 1) / kChunk;
  const std::string& file = good.bytes[0];
  // The first table's descriptor, found by its type.
  size_t table = file.find(std::string("table\0", 6));
  ASSERT_NE(table, std::string::npos);

  struct Damage {
    const char* name;
    size_t at;
    char value;
    bool builds;  // the chain still walks; only Find refuses
  } damages[] = {
      {"signature", 0, 'X', false},
      {"descriptor checksum", table + 72, 0x55, false},
      {"an entry changed", table + 76 + 24 + 1, 0x7f, true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Segments segments(dir);
    segments.bytes[0][d.at] = static_cast<char>(segments.bytes[0][d.at] ^ d.value);
    EwfChunkMap map;
    const bool built = map.Build(segments.sizes, chunks, kChunk, segments.Reader());
    EXPECT_EQ(built, d.builds);
    if (built) {
      EwfChunkMap::Location at;
      EXPECT_FALSE(map.Find(0, at)) << "a table whose entries disagree is not used";
    }
  }

  // A chain pointing backwards (the "next" of the first section names the file header).
  Segments looped(dir);
  std::string& b = looped.bytes[0];
  const uint64_t back = 0;
  std::memcpy(b.data() + 13 + 16, &back, 8);
  const uint32_t sum = static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(b.data() + 13), 72));
  std::memcpy(b.data() + 13 + 72, &sum, 4);
  EwfChunkMap map;
  EXPECT_FALSE(map.Build(looped.sizes, chunks, kChunk, looped.Reader()));
}

}  // namespace
}  // namespace delver
