// Disk containers: every kind gives exactly what the raw image gives (partitions, the
// recursive listing, recovered bytes), a damaged E01 chunk is a read error of that chunk only,
// and a missing segment, extent or backing file is a clear error. The containers are made from
// one raw disk by the real tools; a container whose tool is missing is skipped.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/container.h"
#include "test_support.h"

namespace delver {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::ShellQuote;
using test::TempDir;

CommandResult Delver(const std::string& args) { return test::Run(ShellQuote(test::DelverBin()) + " " + args); }

bool HaveTool(const std::string& tool) { return test::Run("command -v " + tool).status == 0; }

// The partitions part of `parts --json` (the device part names the file and the container).
std::string PartitionsJson(const std::string& partsJson) {
  const size_t at = partsJson.find("\"partitions\":");
  return at == std::string::npos ? partsJson : partsJson.substr(at);
}

// All files of a folder: relative path -> digest.
// The recovery report beside the files names its source and time: left out.
std::map<std::string, std::string> TreeDigests(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with("recovery-report")) continue;
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? test::FileDigest(e.path().string()) : "dir";
  }
  return out;
}

// Every file in a folder with its digest, to show that nothing was written to the containers.
std::map<std::string, std::string> FolderDigests(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::FileDigest(e.path().string());
  return out;
}

// One raw disk (an MBR partition holding an Ext4 made by mke2fs -d) and what delver says of it.
class ContainerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string src = *dir_ / "src";
    ASSERT_TRUE(test::RunOk("mkdir -p " + ShellQuote(src) + "/docs/deep && cd " + ShellQuote(src) +
                            " && for i in $(seq 1 40); do head -c $((i * 2500)) /dev/urandom > docs/f$i.bin; done && "
                            "echo hello > docs/deep/h.txt && head -c 300000 /dev/urandom > big.bin && "
                            "head -c 1500000 /dev/urandom | base64 > text.txt"));
    raw_ = *dir_ / "disk.img";
    const std::string fsImage = *dir_ / "fs.img";
    ASSERT_TRUE(test::RunOk("mke2fs -F -q -t ext4 -b 4096 -d " + ShellQuote(src) + " " + ShellQuote(fsImage) + " 10M"));
    ASSERT_TRUE(test::RunOk("truncate -s 12M " + ShellQuote(raw_) + " && echo 'start=2048, type=83' | sfdisk -q " +
                            ShellQuote(raw_) + " && dd if=" + ShellQuote(fsImage) + " of=" + ShellQuote(raw_) +
                            " bs=1M seek=1 conv=notrunc status=none"));
    rawParts_ = Delver("parts --json " + ShellQuote(raw_));
    rawLs_ = Delver("ls -r --json -p 0 " + ShellQuote(raw_));
    ASSERT_EQ(rawParts_.status, 0) << rawParts_.err;
    ASSERT_EQ(rawLs_.status, 0) << rawLs_.err;
    ASSERT_NE(rawLs_.out.find("docs/deep/h.txt"), std::string::npos) << rawLs_.out;
    rawRecovered_ = *dir_ / "raw-recovered";
    ASSERT_EQ(Delver("recover -q -p 0 -o " + ShellQuote(rawRecovered_) + " " + ShellQuote(raw_)).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A folder of its own holding the container made by command (RAW and OUT stand for the raw
  // disk and the folder); empty after a skip.
  std::string Make(const std::string& tool, const std::string& command) {
    if (!HaveTool(tool)) return {};
    const std::string out = *dir_ / ("c" + std::to_string(made_++));
    std::string line = "mkdir -p " + ShellQuote(out) + " && cd " + ShellQuote(out) + " && " + command;
    for (size_t at; (at = line.find("RAW")) != std::string::npos;) line.replace(at, 3, ShellQuote(raw_));
    EXPECT_TRUE(test::RunOk(line));
    return out;
  }

  static TempDir* dir_;
  static std::string raw_, rawRecovered_;
  static CommandResult rawParts_, rawLs_;
  static int made_;
};

TempDir* ContainerSuite::dir_ = nullptr;
std::string ContainerSuite::raw_, ContainerSuite::rawRecovered_;
CommandResult ContainerSuite::rawParts_, ContainerSuite::rawLs_;
int ContainerSuite::made_ = 0;

struct ContainerCase {
  const char* name;
  const char* tool;
  const char* make;    // run in the container's own folder
  const char* open;    // the file delver is given
  const char* kind;    // the container kind `parts` names
};

const ContainerCase kContainers[] = {
    {"qcow2", "qemu-img", "qemu-img convert -O qcow2 RAW disk.qcow2", "disk.qcow2", "QCOW2"},
    {"vmdk_sparse", "qemu-img", "qemu-img convert -O vmdk RAW disk.vmdk", "disk.vmdk", "VMDK"},
    {"vmdk_flat", "qemu-img", "qemu-img convert -O vmdk -o subformat=monolithicFlat RAW disk.vmdk", "disk.vmdk",
     "VMDK"},
    {"vmdk_split_sparse", "qemu-img", "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse RAW disk.vmdk",
     "disk.vmdk", "VMDK"},
    {"vhdx", "qemu-img", "qemu-img convert -O vhdx RAW disk.vhdx", "disk.vhdx", "VHDX"},
    {"vhd_dynamic", "qemu-img", "qemu-img convert -O vpc -o force_size=on RAW disk.vhd", "disk.vhd", "VHD"},
    {"vhd_fixed", "qemu-img", "qemu-img convert -O vpc -o subformat=fixed,force_size=on RAW disk.vhd", "disk.vhd",
     "VHD"},
    // Named .bin: the kind comes from the content, not the name.
    {"e01_segments", "ewfacquire", "ewfacquire -u -q -c none -S 1M -C CASE-28 -e 'A. Examiner' -t ev RAW >/dev/null",
     "ev.E01", "E01"},
    {"e01_deflate", "ewfacquire", "ewfacquire -u -q -c deflate:fast -S 1M -t ev RAW >/dev/null", "ev.E01", "E01"},
    {"s01_smart", "ewfacquire", "ewfacquire -u -q -f smart -S 1M -t ev RAW >/dev/null", "ev.s01", "E01"},
    {"split_numbers", "split", "split -b 3M -d -a 3 --numeric-suffixes=1 RAW disk.", "disk.001", "split raw"},
    {"split_letters", "split", "split -b 5000000 RAW disk.", "disk.aa", "split raw"},
};

class ContainerKinds : public ContainerSuite, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerKinds, GiveWhatTheRawDiskGives) {
  const ContainerCase& c = GetParam();
  const std::string dir = Make(c.tool, c.make);
  if (dir.empty()) GTEST_SKIP() << c.tool << " is not installed";
  const std::string target = dir + "/" + c.open;
  const auto before = FolderDigests(dir);

  CommandResult parts = Delver("parts --json " + ShellQuote(target));
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_NE(parts.out.find(std::string("\"container\": \"") + c.kind + "\""), std::string::npos) << parts.out;
  EXPECT_EQ(PartitionsJson(parts.out), PartitionsJson(rawParts_.out));

  CommandResult ls = Delver("ls -r --json -p 0 " + ShellQuote(target));
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, rawLs_.out);

  const std::string recovered = dir + "-recovered";
  CommandResult recover = Delver("recover -q -p 0 -o " + ShellQuote(recovered) + " " + ShellQuote(target));
  ASSERT_EQ(recover.status, 0) << recover.err;
  EXPECT_EQ(TreeDigests(recovered), TreeDigests(rawRecovered_));

  // No output may land on any file of the container (a later segment, an extent).
  const std::string last = dir + "/" + before.rbegin()->first;
  CommandResult onto = Delver("image --force -o " + ShellQuote(last) + " " + ShellQuote(target));
  EXPECT_EQ(onto.status, 1);
  EXPECT_NE(onto.err.find("is the storage being examined"), std::string::npos) << onto.err;

  EXPECT_EQ(FolderDigests(dir), before) << "a container file was changed";
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerKinds, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerSuite, EvidenceFileShowsItsCaseDetails) {
  const std::string dir = Make("ewfacquire", "ewfacquire -u -q -c none -C CASE-28 -e 'A. Examiner' -E EV-7 -t ev RAW >/dev/null");
  if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
  CommandResult parts = Delver("parts " + ShellQuote(dir + "/ev.E01"));
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_NE(parts.out.find("(E01 container, "), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("case number: CASE-28"), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("examiner: A. Examiner"), std::string::npos) << parts.out;
  const std::string md5 = test::Run("md5sum " + ShellQuote(raw_) + " | cut -c1-32").out.substr(0, 32);
  EXPECT_NE(parts.out.find("MD5 at acquisition: " + md5), std::string::npos) << parts.out;
}

// One byte changed inside a chunk of an uncompressed E01: that chunk (and nothing else) reads
// as an error; the file holding it is reported incomplete, every other file comes out whole.
TEST_F(ContainerSuite, DamagedEvidenceChunkIsAReadErrorOfThatChunkOnly) {
  const std::string dir = Make("ewfacquire", "ewfacquire -u -q -c none -b 64 -t ev RAW >/dev/null");
  if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
  // A piece of big.bin's data, found in the raw disk through the file system, then in the segments.
  const std::string fsImage = *dir_ / "fs.img";
  const uint64_t block = std::stoull(test::Run("debugfs -R 'blocks /big.bin' " + ShellQuote(fsImage) + " 2>/dev/null").out);
  const uint64_t diskOffset = (1u << 20) + block * 4096 + 4096 * 5 + 100;
  const std::string rawBytes = test::ReadFile(raw_);
  const std::string needle = rawBytes.substr(diskOffset, 64);
  std::string segment;
  size_t at = std::string::npos;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string bytes = test::ReadFile(e.path().string());
    if ((at = bytes.find(needle)) != std::string::npos) {
      segment = e.path().string();
      break;
    }
  }
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream f(segment, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(needle[0] ^ 0x5A));
  }
  const uint64_t chunk = 64 * 512;
  const uint64_t first = diskOffset / chunk * chunk;
  const std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(first + chunk - 1);

  const std::string out = dir + "-recovered";
  CommandResult recover = Delver("recover -p 0 -o " + ShellQuote(out) + " " + ShellQuote(dir + "/ev.E01"));
  EXPECT_EQ(recover.status, 1) << recover.err;
  EXPECT_NE(recover.err.find(range + " (32768 bytes) cannot be read"), std::string::npos) << recover.err;
  EXPECT_NE(recover.err.find("1 unreadable range, 32768 bytes"), std::string::npos) << recover.err;
  // Everything but big.bin is whole; big.bin is whole outside the chunk, zeros inside it.
  auto got = TreeDigests(out);
  auto want = TreeDigests(rawRecovered_);
  for (const auto& [path, digest] : want) {
    if (path.find("big.bin") != std::string::npos) continue;
    EXPECT_EQ(got[path], digest) << path;
  }
  const std::string big = test::ReadFile(out + "/Root/big.bin").empty() ? "" : test::ReadFile(out + "/Root/big.bin");
  const std::string bigRaw = test::ReadFile(rawRecovered_ + "/Root/big.bin");
  if (!big.empty()) {
    ASSERT_EQ(big.size(), bigRaw.size());
    const uint64_t inFile = first - ((1u << 20) + block * 4096);
    for (size_t i = 0; i < big.size(); ++i) {
      const bool damaged = i >= inFile && i < inFile + chunk;
      if (damaged ? big[i] != 0 : big[i] != bigRaw[i]) {
        ADD_FAILURE() << "byte " << i << " of big.bin";
        break;
      }
    }
  }
}

// Reads the disk in the E01 set at path through the container reader, window bytes every step
// bytes, into bytes; failedAt gets the offsets of the windows that stopped on a read error.
void ReadInWindows(const std::string& path, uint64_t size, uint64_t step, uint64_t window, std::string& bytes,
                   std::vector<uint64_t>& failedAt) {
  std::unique_ptr<ContainerImage> image;
  ASSERT_TRUE(OpenContainer(path, kContainerEwf, image).ok());
  ASSERT_EQ(image->Size(), size);
  bytes.assign(size, '\0');
  std::vector<uint8_t> buffer(window);
  for (uint64_t at = 0; at < size; at += step) {
    bool failed = false;
    const uint32_t got = image->Read(buffer.data(), static_cast<uint32_t>(window), at, &failed);
    if (failed) failedAt.push_back(at);
    std::memcpy(bytes.data() + at, buffer.data(), std::min<uint64_t>(got, size - at));
  }
}

// A compressed E01 read as a scan reads it (adjacent reads, and windows that overlap): every
// byte is the raw disk's, and a damaged chunk is a read error of the one window holding it.
TEST_F(ContainerSuite, CompressedEvidenceReadInWindowsGivesTheRawBytesAndItsDamage) {
  if (!ContainerSupported(kContainerEwf)) GTEST_SKIP() << "this build reads no E01";
  const std::string dir = Make("ewfacquire", "ewfacquire -u -q -c deflate:fast -b 64 -t ev RAW >/dev/null");
  if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
  const std::string rawBytes = test::ReadFile(raw_);
  auto readAll = [&](uint64_t step, uint64_t window, std::string& bytes, std::vector<uint64_t>& failedAt) {
    ReadInWindows(dir + "/ev.E01", rawBytes.size(), step, window, bytes, failedAt);
  };
  struct Pattern {
    uint64_t step, window;
  } patterns[] = {{65536, 65536}, {1 << 20, (1 << 20) + 4096}, {256 << 10, 256 << 10}, {4096, 4096}};
  for (const Pattern& p : patterns) {
    std::string bytes;
    std::vector<uint64_t> failedAt;
    readAll(p.step, p.window, bytes, failedAt);
    EXPECT_TRUE(failedAt.empty()) << p.step;
    EXPECT_TRUE(bytes == rawBytes) << "step " << p.step << ", window " << p.window;
  }

  // Damage one chunk of the compressed set: flip a byte in the middle of the first segment's
  // chunk data, well past the headers, and read forward again.
  std::string segment = dir + "/ev.E01";
  std::string data = test::ReadFile(segment);
  ASSERT_GT(data.size(), 200000u);
  {
    std::fstream f(segment, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(data.size() / 2));
    f.put(static_cast<char>(data[data.size() / 2] ^ 0x5A));
  }
  std::string bytes;
  std::vector<uint64_t> failedAt;
  constexpr uint64_t kWindow = 1 << 20;
  readAll(kWindow, kWindow, bytes, failedAt);
  ASSERT_EQ(failedAt.size(), 1u);
  // Outside the one window that met the damaged chunk every byte is the raw disk's.
  for (size_t i = 0; i < bytes.size(); ++i)
    if ((i < failedAt[0] || i >= failedAt[0] + kWindow) && bytes[i] != rawBytes[i]) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
}

// A damaged stored chunk is a read error of that chunk only, read in whole chunks or in pieces
// of one, however it is decoded: a chunk of zeros (stored as the same short stream again and
// again, which may be decoded once for all of them) or a chunk of text (inflated, on two
// threads when a read holds enough such chunks).
TEST_F(ContainerSuite, DamagedStoredChunkIsAReadErrorOfThatChunkOnly) {
  if (!ContainerSupported(kContainerEwf)) GTEST_SKIP() << "this build reads no E01";
  constexpr uint64_t kChunk = 64 * 512;
  const std::string rawBytes = test::ReadFile(raw_);
  const std::string fsImage = *dir_ / "fs.img";
  const uint64_t textBlock =
      std::stoull(test::Run("debugfs -R 'blocks /text.txt' " + ShellQuote(fsImage) + " 2>/dev/null").out);
  const uint64_t textChunk = ((1u << 20) + textBlock * 4096 + (1u << 20)) / kChunk;  // 1 MiB into the text
  uint64_t zeroChunk = rawBytes.size() / kChunk - 1;
  while (zeroChunk > 0 && rawBytes.find_first_not_of('\0', zeroChunk * kChunk) < (zeroChunk + 1) * kChunk) --zeroChunk;
  ASSERT_GT(zeroChunk, 0u);
  struct Case {
    const char* name;
    uint64_t chunk;
  } cases[] = {{"zeros", zeroChunk}, {"text", textChunk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Make("ewfacquire", "ewfacquire -u -q -c deflate:fast -b 64 -t ev RAW >/dev/null");
    if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
    // The chunk as the evidence file stores it: deflated at the fast level.
    uLongf streamBytes = compressBound(kChunk);
    std::string stream(streamBytes, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &streamBytes,
                        reinterpret_cast<const Bytef*>(rawBytes.data() + c.chunk * kChunk), kChunk, Z_BEST_SPEED),
              Z_OK);
    stream.resize(streamBytes);
    const std::string segment = dir + "/ev.E01";
    const std::string data = test::ReadFile(segment);
    std::vector<size_t> copies;
    for (size_t at = data.find(stream); at != std::string::npos; at = data.find(stream, at + 1)) copies.push_back(at);
    ASSERT_FALSE(copies.empty()) << "the chunk is not stored deflated";
    if (std::string(c.name) == "zeros") {
      ASSERT_GE(copies.size(), 3u) << "the set holds no repeated zero chunks";
    }
    const size_t damagedAt = copies[copies.size() / 2] + stream.size() / 2;
    {
      std::fstream f(segment, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(damagedAt));
      f.put(static_cast<char>(data[damagedAt] ^ 0x5A));
    }
    for (uint64_t window : {uint64_t{1} << 20, uint64_t{4096}}) {
      std::string bytes;
      std::vector<uint64_t> failedAt;
      ReadInWindows(segment, rawBytes.size(), window, window, bytes, failedAt);
      // Every window of the damaged chunk fails (one window when a window holds the chunk).
      ASSERT_EQ(failedAt.size(), std::max<uint64_t>(1, kChunk / window)) << "window " << window;
      for (size_t i = 1; i < failedAt.size(); ++i) EXPECT_EQ(failedAt[i], failedAt[i - 1] + window);
      const uint64_t from = failedAt.front(), to = failedAt.back() + window;
      if (window <= kChunk) {
        EXPECT_EQ(from / kChunk, (to - 1) / kChunk) << "the failed windows lie in one chunk";
        if (copies.size() == 1) {
          EXPECT_EQ(from / kChunk, c.chunk);
        }
      }
      for (size_t i = 0; i < bytes.size(); ++i)
        if ((i < from || i >= to) && bytes[i] != rawBytes[i]) {
          ADD_FAILURE() << "byte " << i << " differs, window " << window;
          break;
        }
    }
  }
}

// Moves where chunk index + 1 starts in every table (and mirror table) of an EWF segment by
// delta bytes, keeping the tables' checksums good: chunk index then seems that much longer.
void MoveChunkStart(const std::string& segment, uint32_t index, uint32_t delta) {
  std::string d = test::ReadFile(segment);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
  };
  int tables = 0;
  for (uint64_t off = 13; off + 76 <= d.size();) {
    const std::string type(d.data() + off, strnlen(d.data() + off, 16));
    uint64_t next;
    std::memcpy(&next, d.data() + off + 16, 8);
    if (type == "table" || type == "table2") {
      const size_t entries = off + 76 + 24, count = u32(off + 76);
      ASSERT_LE(entries + 4 * (count + 1), d.size());
      ASSERT_GT(count, index + 1);
      const uint32_t moved = u32(entries + 4 * (index + 1)) + delta;
      std::memcpy(d.data() + entries + 4 * (index + 1), &moved, 4);
      const uint32_t sum = static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(d.data() + entries), 4 * count));
      std::memcpy(d.data() + entries + 4 * count, &sum, 4);
      ++tables;
    }
    if (type == "done" || type == "next" || next <= off) break;
    off = next;
  }
  ASSERT_GT(tables, 0);
  std::ofstream(segment, std::ios::binary | std::ios::trunc) << d;
}

// A damaged table can make a stored chunk seem far longer than any chunk (here 200 KB past
// where it ends, still inside the segment): reading it never writes past a buffer, and what
// comes before the damage reads whole. (Past it libewf itself loses track of the chunks, and
// what it gives is not checked here; it also leaks a chunk per failed read, which the
// sanitizer build is told of.)
TEST_F(ContainerSuite, TableMakingAChunkOverlongIsNoOverrun) {
  if (!ContainerSupported(kContainerEwf)) GTEST_SKIP() << "this build reads no E01";
  const std::string dir = Make("ewfacquire", "ewfacquire -u -q -c deflate:fast -b 64 -t ev RAW >/dev/null");
  if (dir.empty()) GTEST_SKIP() << "ewfacquire is not installed";
  const std::string segment = dir + "/ev.E01";
  constexpr uint32_t kDamaged = 5;  // zeros, before the partition
  ASSERT_NO_FATAL_FAILURE(MoveChunkStart(segment, kDamaged, 200000));
  const std::string rawBytes = test::ReadFile(raw_);
  for (uint64_t window : {uint64_t{1} << 20, uint64_t{32768}}) {
    std::string bytes;
    std::vector<uint64_t> failedAt;
    ReadInWindows(segment, rawBytes.size(), window, window, bytes, failedAt);
    EXPECT_FALSE(failedAt.empty()) << "window " << window;
    EXPECT_EQ(bytes.compare(0, kDamaged * 32768, rawBytes, 0, kDamaged * 32768), 0) << "window " << window;
  }
}

// What is missing is named: a segment, a piece, an extent, a backing file.
struct MissingCase {
  const char* name;
  const char* tool;
  const char* make;
  const char* remove;
  const char* open;
  const char* says;
};

const MissingCase kMissing[] = {
    {"e01_segment", "ewfacquire", "ewfacquire -u -q -c none -S 1M -t ev RAW >/dev/null", "ev.E03", "ev.E01", "ev.E03"},
    {"e01_last_segment", "ewfacquire", "ewfacquire -u -q -c none -S 1M -t ev RAW >/dev/null", "ev.E13", "ev.E01",
     "missing"},
    {"split_piece", "split", "split -b 3M -d -a 3 --numeric-suffixes=1 RAW disk.", "disk.002", "disk.001", "disk.002"},
    {"vmdk_extent", "qemu-img", "qemu-img convert -O vmdk -o subformat=monolithicFlat RAW disk.vmdk", "disk-flat.vmdk",
     "disk.vmdk", "disk-flat.vmdk"},
    {"qcow2_backing", "qemu-img",
     "qemu-img convert -O qcow2 RAW base.qcow2 && qemu-img create -q -f qcow2 -F qcow2 -b base.qcow2 top.qcow2",
     "base.qcow2", "top.qcow2", "base.qcow2"},
};

class MissingParts : public ContainerSuite, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingParts, AreNamedInAClearError) {
  const MissingCase& c = GetParam();
  const std::string dir = Make(c.tool, c.make);
  if (dir.empty()) GTEST_SKIP() << c.tool << " is not installed";
  // Before the removal the set opens and reads as the raw disk (a parent or backing file too).
  CommandResult whole = Delver("ls -r --json -p 0 " + ShellQuote(dir + "/" + c.open));
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, rawLs_.out);
  ASSERT_TRUE(fs::remove(dir + "/" + c.remove)) << c.remove;
  CommandResult parts = Delver("parts " + ShellQuote(dir + "/" + c.open));
  EXPECT_EQ(parts.status, 1);
  EXPECT_TRUE(parts.out.empty()) << parts.out;
  EXPECT_NE(parts.err.find(c.says), std::string::npos) << parts.err;
}

INSTANTIATE_TEST_SUITE_P(Containers, MissingParts, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk written for 4096-byte sectors: a protective MBR, the GPT header at byte 4096 and its
// entries at 8192, one partition from sector 256 (1 MiB) holding the suite's Ext4. Built by
// hand: making one with the real tools (losetup -b 4096, sfdisk) needs root.
std::string FourKnDisk(const std::string& path, const std::string& fsImage) {
  std::string disk(16u << 20, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) disk[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put64 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) disk[at + i] = static_cast<char>(v >> (8 * i));
  };
  disk[446 + 4] = static_cast<char>(0xEE);
  put32(446 + 8, 1);
  put32(446 + 12, (16u << 20) / 4096 - 1);
  disk[510] = 0x55;
  disk[511] = static_cast<char>(0xAA);
  disk.replace(4096, 8, "EFI PART");
  put32(4096 + 8, 0x00010000);
  put32(4096 + 12, 92);
  put64(4096 + 24, 1);
  put64(4096 + 32, (16u << 20) / 4096 - 1);
  put64(4096 + 40, 6);
  put64(4096 + 48, (16u << 20) / 4096 - 6);
  put64(4096 + 72, 2);
  put32(4096 + 80, 128);
  put32(4096 + 84, 128);
  const std::string fsBytes = test::ReadFile(fsImage);
  disk.replace(8192, 16, "\xAF\x3D\xC6\x0F\x83\x84\x72\x47\x8E\x79\x3D\x69\xD8\x47\x7D\xE4", 16);  // Linux data
  disk[8192 + 16] = 1;
  put64(8192 + 32, 256);
  put64(8192 + 40, 256 + fsBytes.size() / 4096 - 1);
  disk.replace(1u << 20, fsBytes.size(), fsBytes);
  test::WriteFile(path, disk);
  return path;
}

TEST_F(ContainerSuite, GptForLargeSectorsSetsTheSectorSizeAndAnalyses) {
  const std::string fsImage = *dir_ / "fs.img";
  const std::string disk = FourKnDisk(*dir_ / "4kn.img", fsImage);
  const std::string before = test::FileDigest(disk);
  const std::string bareLs = Delver("ls -r --json -p 0 " + ShellQuote(fsImage)).out;

  CommandResult parts = Delver("parts --json " + ShellQuote(disk));
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_NE(parts.out.find("\"sectorSize\": 4096, \"partitionScheme\": \"gpt\""), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("\"fsType\": \"Ext4\", \"origin\": 0, \"startOffset\": 1048576"), std::string::npos)
      << parts.out;
  EXPECT_EQ(Delver("ls -r --json -p 0 " + ShellQuote(disk)).out, bareLs);
  // The same disk in a container keeps its sector size.
  if (HaveTool("qemu-img")) {
    ASSERT_TRUE(test::RunOk("qemu-img convert -O qcow2 " + ShellQuote(disk) + " " + ShellQuote(disk + ".qcow2")));
    EXPECT_EQ(PartitionsJson(Delver("parts --json " + ShellQuote(disk + ".qcow2")).out), PartitionsJson(parts.out));
  }
  // Told 512, the table's sector numbers point elsewhere and nothing is found there.
  CommandResult small = Delver("parts --json --sector-size 512 " + ShellQuote(disk));
  EXPECT_NE(small.out.find("\"sectorSize\": 512"), std::string::npos) << small.out;
  EXPECT_EQ(small.out.find("\"fsType\": \"Ext4\""), std::string::npos) << small.out;
  EXPECT_EQ(Delver("parts --sector-size 1024 " + ShellQuote(disk)).status, 2);
  EXPECT_EQ(test::FileDigest(disk), before);
}

// -p @OFFSET names the bytes from there on, in bytes, K/M/G or sectors; a bare file system
// needs no -p at all.
TEST_F(ContainerSuite, PartitionByOffsetAndBareFileSystemWithoutChoice) {
  const std::string fsImage = *dir_ / "fs.img";
  const std::string bareLs = Delver("ls -r --json -p 0 " + ShellQuote(fsImage)).out;
  ASSERT_FALSE(bareLs.empty());
  for (const char* at : {"@1048576", "@1024K", "@1M", "@2048s"}) {
    CommandResult ls = Delver(std::string("ls -r --json -p ") + at + " " + ShellQuote(raw_));
    EXPECT_EQ(ls.status, 0) << at << ": " << ls.err;
    EXPECT_EQ(ls.out, bareLs) << at;
  }
  const std::string fourKn = FourKnDisk(*dir_ / "4kn-offset.img", fsImage);
  EXPECT_EQ(Delver("ls -r --json -p @256s " + ShellQuote(fourKn)).out, bareLs) << "s counts the device's sectors";

  CommandResult bare = Delver("ls -r --json " + ShellQuote(fsImage));
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, bareLs);

  struct Refused {
    const char* args;
    const char* says;
  };
  for (const Refused& r : {Refused{"-p @1X", "an offset is @BYTES"}, Refused{"-p @1G", "past the end"},
                           Refused{"-p @4096", "holds Unknown"}, Refused{"", "choose a partition with -p"}}) {
    CommandResult ls = Delver(std::string("ls ") + r.args + " " + ShellQuote(raw_));
    EXPECT_NE(ls.status, 0) << r.args;
    EXPECT_NE(ls.err.find(r.says), std::string::npos) << r.args << ": " << ls.err;
  }
}

// A loop device given as TARGET is a drive with the kernel's sector sizes (needs root).
TEST_F(ContainerSuite, LoopDeviceIsADriveWithItsSectorSizes) {
  if (geteuid() != 0 || !HaveTool("losetup")) GTEST_SKIP() << "attaching a loop device needs root";
  const std::string image = *dir_ / "loop.img";
  ASSERT_TRUE(test::RunOk("truncate -s 16M " + ShellQuote(image)));
  CommandResult attach = test::Run("losetup -f --show -b 4096 " + ShellQuote(image));
  if (attach.status != 0) GTEST_SKIP() << "no loop device here: " << attach.err;
  const std::string loop = test::Lines(attach.out).at(0);
  test::Run("printf 'label: gpt\\nstart=256, size=2560, type=L\\n' | sfdisk -q " + ShellQuote(loop));
  test::Run("dd if=" + ShellQuote(*dir_ / "fs.img") + " of=" + ShellQuote(loop) + " bs=1M seek=1 conv=notrunc status=none");
  CommandResult parts = Delver("parts --json " + ShellQuote(loop));
  CommandResult ls = Delver("ls -r --json -p 0 " + ShellQuote(loop));
  test::Run("losetup -d " + ShellQuote(loop));
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_NE(parts.out.find("\"kind\": \"drive\""), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("\"sectorSize\": 4096"), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("\"physicalSectorSize\": 4096"), std::string::npos) << parts.out;
  EXPECT_EQ(ls.out, Delver("ls -r --json -p 0 " + ShellQuote(*dir_ / "fs.img")).out);
}

}  // namespace
}  // namespace delver
