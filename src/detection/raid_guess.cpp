#include "detection/raid_guess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "detection/detect.h"
#include "formats/ext_format.h"
#include "storage/reader.h"
#include "storage/source_file.h"

namespace delver {

namespace {

using namespace ext_format;

// How far into each member a start (a file system's superblock) is looked for.
constexpr uint64_t kStartScanBytes = 16u << 20;
constexpr uint64_t kScanStep = 512;
// Block sizes tried: 4 KiB to 4 MiB.
constexpr int kFirstBlockIndex = 3, kLastBlockIndex = 13;
// Bounds on one candidate's walk of the file system, so that a large volume costs no more.
constexpr int kMaxFolders = 200;
constexpr int kMaxFolderBlocks = 16;
constexpr int kMaxFileSamples = 2048;
constexpr int kMaxInodeChecks = 4000;
constexpr int kMaxSamplesPerFile = 32;
constexpr size_t kCandidatesKept = 10;
constexpr size_t kMaxMembers = 6;

struct Source {
  std::string path;
  bool missing = false;
  SourceFile file;
  uint64_t size = 0;
};

struct Start {
  // The members that show the file system's first superblock there: the one holding block 0,
  // and a parity member whose row is blank around it; -1 stands for the missing member.
  std::set<int> members;
  uint64_t offset = 0;   // where the data starts on every member
  uint64_t fs = 0;       // where the file system starts in the set: 0, or a partition's start
};

// An MBR whose first used entry is a plausible partition: its start is where the file
// system lies in the set. Every entry must be empty or plausible, which noise almost never is.
bool PartitionTableAt(Bytes b, uint64_t& fsStart) {
  constexpr uint64_t kEntries = 446, kEntrySize = 16;
  if (read_u8(b, 510) != 0x55 || read_u8(b, 511) != 0xAA) return false;
  uint64_t first = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t e = kEntries + i * kEntrySize;
    const uint8_t flag = read_u8(b, e), type = read_u8(b, e + 4);
    const uint32_t start = read_le32(b, e + 8), count = read_le32(b, e + 12);
    if (type == 0 && start == 0 && count == 0) continue;
    if ((flag != 0 && flag != 0x80) || type == 0 || start == 0 || count == 0) return false;
    if (first == 0) first = uint64_t(start) * 512;
  }
  fsStart = first;
  return first != 0;
}

// A superblock of the first group (not a backup) at the bytes given.
bool FirstExtSuperblock(Bytes sb) { return CheckExtSuperblock(sb) && read_le16(sb, kSbBlockGroupNr) == 0; }

// The smallest offset on any member (or, with one member missing, on the XOR of the present
// ones, which is the missing member's data in a parity set) where an Ext file system starts.
bool FindStart(const std::vector<Source>& members, bool xorToo, Start& start) {
  std::vector<uint8_t> buf(1 << 20), acc;
  const uint64_t tail = kSuperblockOffset + kSuperblockBytes;
  bool found = false;
  for (int pass = 0; pass < (xorToo ? 2 : 1); ++pass) {
    for (size_t m = 0; m < members.size(); ++m) {
      if (pass == 0 ? members[m].missing : m > 0) continue;  // the XOR is scanned once
      for (uint64_t base = 0; base < kStartScanBytes && (!found || base <= start.offset); base += buf.size() - tail) {
        uint32_t got;
        if (pass == 0) {
          got = members[m].file.Read(buf.data(), static_cast<uint32_t>(buf.size()), base);
        } else {
          got = static_cast<uint32_t>(buf.size());
          std::fill(buf.begin(), buf.end(), 0);
          acc.resize(buf.size());
          for (const auto& other : members) {
            if (other.missing) continue;
            const uint32_t n = other.file.Read(acc.data(), static_cast<uint32_t>(acc.size()), base);
            got = std::min(got, n);
            for (uint32_t i = 0; i < n; ++i) buf[i] ^= acc[i];
          }
        }
        if (got < tail) break;
        Bytes b(buf.data(), got);
        for (uint64_t o = 0; o + tail <= got; o += kScanStep) {
          uint64_t fs = 0;
          if (!PartitionTableAt(SubBytes(b, o, 512), fs)) {
            if (read_le16(b, o + kSuperblockOffset + kSbMagic) != kExtMagic) continue;
            if (!FirstExtSuperblock(SubBytes(b, o + kSuperblockOffset, kSuperblockBytes))) continue;
          }
          if (!found || base + o < start.offset) start.members.clear();
          if (!found || base + o <= start.offset) {
            start.offset = base + o;
            start.fs = fs;
            start.members.insert(pass == 0 ? static_cast<int>(m) : -1);
            found = true;
          }
          break;
        }
        if (got < buf.size()) break;
      }
    }
  }
  return found;
}

// Whether the members hold parity: at offsets where the data is not blank, the XOR of one
// row's blocks is zero.
bool LooksLikeParity(const std::vector<Source>& members, uint64_t start) {
  std::vector<uint8_t> acc(4096), block(4096);
  int rows = 0, zero = 0;
  const uint64_t smallest = std::min_element(members.begin(), members.end(), [](const Source& a, const Source& b) {
                              return a.size < b.size;
                            })->size;
  for (uint64_t o = start; o + block.size() <= smallest && rows < 512; o += 16384) {
    std::fill(acc.begin(), acc.end(), 0);
    bool blank = true;
    for (const auto& m : members) {
      if (m.file.Read(block.data(), static_cast<uint32_t>(block.size()), o) != block.size()) return false;
      for (size_t i = 0; i < block.size(); ++i) {
        acc[i] ^= block[i];
        blank = blank && block[i] == 0;
      }
    }
    if (blank) continue;
    ++rows;
    zero += std::all_of(acc.begin(), acc.end(), [](uint8_t v) { return v == 0; }) ? 1 : 0;
  }
  return rows > 0 && zero * 10 >= rows * 9;
}

// A block's kind, for the test that a file's blocks belong together.
int ContentClass(const uint8_t* p, size_t n) {
  size_t zeros = 0, text = 0;
  for (size_t i = 0; i < n; ++i) {
    zeros += p[i] == 0;
    text += (p[i] >= 0x20 && p[i] < 0x7F) || p[i] == '\n' || p[i] == '\t' || p[i] == '\r';
  }
  if (zeros == n) return 0;
  if (text >= n - n / 50) return 1;
  return 2;
}

// Walks the Ext file system at byte fs of the candidate device and counts the structures that
// read as they must: folder blocks whose "." names their own inode, inodes of the kind their
// folder entry says, extents inside the volume, and files whose blocks are of one kind. Every
// structure that reads wrong costs a point.
class ExtWalk {
 public:
  ExtWalk(DiskHandle* h, uint64_t fs) : h_(h), fs_(fs) {}

  int Score() {
    std::vector<uint8_t> sb = Read(kSuperblockOffset, static_cast<uint32_t>(kSuperblockBytes));
    if (sb.empty() || !CheckExtSuperblock(sb)) return 0;
    Bytes s(sb);
    bs_ = 1024u << read_le32(s, kSbLogBlockSize);
    blocks_ = read_le32(s, kSbBlocksCountLo);
    const bool wide = read_le32(s, kSbFeatureIncompat) & kIncompat64Bit;
    if (wide) blocks_ |= uint64_t(read_le32(s, kSbBlocksCountHi)) << 32;
    inodes_ = read_le32(s, kSbInodesCount);
    ipg_ = read_le32(s, kSbInodesPerGroup);
    inodeSize_ = read_le16(s, kSbInodeSize);
    descSize_ = wide ? std::max<uint32_t>(read_le16(s, kSbDescSize), kGdBytes32) : kGdBytes32;
    const uint32_t bpg = read_le32(s, kSbBlocksPerGroup);
    if (ipg_ == 0 || bpg == 0 || blocks_ == 0 || descSize_ > bs_) return 0;
    const uint64_t groups = std::min<uint64_t>((blocks_ + bpg - 1) / bpg, 4096);
    const uint64_t gdt = uint64_t(read_le32(s, kSbFirstDataBlock) + 1) * bs_;
    gdt_ = Read(gdt, static_cast<uint32_t>(groups * descSize_));
    if (gdt_.empty()) return 1;
    score_ = 1;
    for (uint64_t g = 0; g < groups; ++g) score_ += TableOf(g) != 0 && TableOf(g) < blocks_ ? 1 : -1;
    Walk();
    return std::max(score_, 0);
  }

 private:
  DiskHandle* h_;
  uint64_t fs_;
  uint32_t bs_ = 0, ipg_ = 0, inodeSize_ = 0, descSize_ = 0;
  uint64_t blocks_ = 0, inodes_ = 0;
  std::vector<uint8_t> gdt_;
  int score_ = 0;
  int samples_ = 0;
  int inodeChecks_ = 0;

  std::vector<uint8_t> Read(uint64_t at, uint32_t length) {
    std::vector<uint8_t> buf(length);
    if (ReadDisk(h_, buf.data(), length, fs_ + at) != length) buf.clear();
    return buf;
  }

  uint64_t TableOf(uint64_t group) {
    Bytes d = SubBytes(gdt_, group * descSize_, descSize_);
    uint64_t t = read_le32(d, kGdInodeTableLo);
    if (descSize_ >= kGdBytes64) t |= uint64_t(read_le32(d, kGdInodeTableHi)) << 32;
    return t;
  }

  std::vector<uint8_t> Inode(uint64_t n) {
    if (n == 0 || n > inodes_) return {};
    const uint64_t table = TableOf((n - 1) / ipg_);
    if (table == 0 || table >= blocks_) return {};
    return Read(table * bs_ + ((n - 1) % ipg_) * inodeSize_, std::min<uint32_t>(inodeSize_, 256));
  }

  // The leaf extents of an inode (in-inode root, index blocks one level down at most).
  bool Extents(Bytes inode, std::vector<ExtentRecord>& out) {
    if (!(read_le32(inode, kInoFlags) & kFlagExtents)) return false;
    Bytes root = SubBytes(inode, kInoBlockArea, kInoBlockAreaBytes);
    const ExtentHeader h = ReadExtentHeader(root);
    if (!ExtentHeaderSound(h) || !ExtentRootFits(h) || h.depth > kMaxExtentDepth) return false;
    for (uint64_t k = 0; k < h.entries; ++k) {
      if (h.depth == 0) {
        out.push_back(ReadExtentLeaf(root, k));
        continue;
      }
      const ExtentRecord index = ReadExtentIndex(root, k);
      if (index.physical >= blocks_ || h.depth > 1) return false;
      const std::vector<uint8_t> node = Read(index.physical * bs_, bs_);
      const ExtentHeader nh = ReadExtentHeader(node);
      if (!ExtentHeaderSound(nh) || nh.depth != 0) return false;
      const uint64_t entries = ExtentEntriesToRead(nh, (bs_ - kExtentHeaderBytes) / kExtentEntryBytes);
      for (uint64_t e = 0; e < entries; ++e) out.push_back(ReadExtentLeaf(node, e));
    }
    for (auto& e : out) {
      e.length = e.length > 32768 ? static_cast<uint16_t>(e.length - 32768) : e.length;  // unwritten extents
      if (e.physical >= blocks_ || e.length > blocks_ - e.physical) return false;
    }
    return true;
  }

  // A folder block: records that chain to its end, each naming an inode of the volume.
  bool FolderBlock(Bytes b, uint64_t self, bool first, std::vector<std::pair<uint64_t, uint8_t>>& children) {
    uint64_t o = 0;
    int k = 0;
    while (o < b.size()) {
      const uint32_t inode = read_le32(b, o + kDirInode);
      const uint16_t rec = read_le16(b, o + kDirRecLen);
      const uint8_t nameLen = read_u8(b, o + kDirNameLen);
      if (rec < 12 || rec % 4 != 0 || rec > b.size() - o || nameLen + 8u > rec || inode > inodes_) return false;
      if (first && k == 0 && (inode != self || nameLen != 1 || read_u8(b, o + 8) != '.')) return false;
      if (inode != 0 && !(first && k < 2)) children.push_back({inode, read_u8(b, o + kDirFileType)});
      o += rec;
      ++k;
    }
    return true;
  }

  void File(uint64_t n, Bytes inode) {
    std::vector<ExtentRecord> extents;
    if (!Extents(inode, extents)) {
      score_ -= (read_le32(inode, kInoFlags) & kFlagExtents) ? 1 : 0;
      return;
    }
    ++score_;
    (void)n;
    int classes[3] = {0, 0, 0}, taken = 0;
    std::vector<int> seen;
    uint64_t length = 0;
    for (const auto& e : extents) length += e.length;
    // Samples spread over the whole file, the last block left out (it may end in zeros).
    const uint64_t step = std::max<uint64_t>(1, length / kMaxSamplesPerFile);
    for (const auto& e : extents) {
      for (uint64_t b = (step - e.logical % step) % step; b < e.length && taken < kMaxSamplesPerFile && samples_ < kMaxFileSamples;
           b += step) {
        if (e.logical + b + 1 >= length) break;
        const std::vector<uint8_t> block = Read((e.physical + b) * bs_, bs_);
        if (block.empty()) {
          --score_;
          return;
        }
        seen.push_back(ContentClass(block.data(), block.size()));
        ++classes[seen.back()];
        ++taken;
        ++samples_;
      }
    }
    if (seen.empty()) return;
    // Every block of a file should be of the file's kind.
    const int kind = int(std::max_element(classes, classes + 3) - classes);
    for (int k : seen) score_ += k == kind ? 0 : -1;
    score_ += 1;
  }

  void Walk() {
    std::vector<uint64_t> queue{kRootInode};
    std::set<uint64_t> visited{kRootInode};
    for (size_t q = 0; q < queue.size() && q < size_t(kMaxFolders); ++q) {
      const uint64_t self = queue[q];
      const std::vector<uint8_t> inode = Inode(self);
      if (inode.empty() || (read_le16(inode, kInoMode) & kModeTypeMask) != kModeFolder) {
        score_ -= 2;
        continue;
      }
      std::vector<ExtentRecord> extents;
      if (!Extents(inode, extents)) {
        score_ -= 2;
        continue;
      }
      std::vector<std::pair<uint64_t, uint8_t>> children;
      int blocks = 0;
      bool first = true;
      for (const auto& e : extents) {
        for (uint64_t b = 0; b < e.length && blocks < kMaxFolderBlocks; ++b, ++blocks) {
          const std::vector<uint8_t> block = Read((e.physical + b) * bs_, bs_);
          if (block.empty() || !FolderBlock(block, self, first && e.logical == 0 && b == 0, children)) {
            score_ -= 2;
            continue;
          }
          score_ += first ? 3 : 1;
          first = false;
        }
      }
      for (const auto& [child, type] : children) {
        if (type != 1 && type != 2) continue;
        if (++inodeChecks_ > kMaxInodeChecks) return;
        const std::vector<uint8_t> ci = Inode(child);
        const uint16_t mode = ci.empty() ? 0 : read_le16(ci, kInoMode) & kModeTypeMask;
        if (mode != (type == 2 ? kModeFolder : kModeRegular) || read_le16(ci, kInoLinkCount) == 0) {
          --score_;
          continue;
        }
        ++score_;
        if (type == 2) {
          if (visited.insert(child).second) queue.push_back(child);
        } else if (samples_ < kMaxFileSamples) {
          File(child, ci);
        }
      }
    }
  }
};

struct Layout {
  int level;   // editor level index
  int layout;  // editor layout index
  std::string name;
};

std::string BlockText(uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

Status GuessRaidFromData(const std::vector<std::string>& paths, const RaidGuessOptions& options,
                         std::vector<RaidSetup>& candidates, OutputSink* out) {
  candidates.clear();
  const size_t n = paths.size();
  std::vector<Source> members(n);
  int missing = 0;
  for (size_t i = 0; i < n; ++i) {
    members[i].path = paths[i];
    members[i].missing = paths[i] == kMissingMemberWord;
    missing += members[i].missing;
  }
  if (options.level != -1 && options.level != 0 && options.level != 4 && options.level != 5)
    return {StatusCode::kInvalidArgument, "the level must be 0, 4 or 5"};
  // Every member order is tried: (n-1)! of them for each block size and layout.
  if (n < 2 || n > kMaxMembers)
    return {StatusCode::kInvalidArgument,
            "a set of 2 to " + std::to_string(kMaxMembers) + " members is read from the data (every order is tried)"};
  if (missing > 1) return {StatusCode::kInvalidArgument, "at most one member can be missing"};
  if (missing == 1 && options.level == 0)
    return {StatusCode::kInvalidArgument, "striping without parity cannot rebuild a missing member"};
  for (auto& m : members) {
    if (m.missing) continue;
    if (Status opened = m.file.Open(m.path); !opened.ok()) return {opened.code(), m.path + ": " + opened.message()};
    m.size = m.file.Size();
  }

  Start start;
  if (!FindStart(members, missing == 1, start))
    return {StatusCode::kNotFound, "no partition table or Ext file system starts in the first " + std::to_string(kStartScanBytes >> 20) +
                                       " MiB of any member: the layout cannot be read from the data"};
  PostOutputLine(out, "raid-detect",
                 std::string(start.fs ? "a partition table" : "an Ext file system") + " starts at byte " +
                     std::to_string(start.offset) + " of " +
                     (*start.members.rbegin() >= 0 ? members[*start.members.rbegin()].path
                                                   : std::string("the missing member")),
                 kInfo);

  std::vector<Layout> layouts;
  bool parity = options.level == 4 || options.level == 5;
  // With a member missing the XOR test cannot be made; only a parity set can be read then.
  if (options.level < 0) parity = missing == 1 || (n >= 3 && LooksLikeParity(members, start.offset));
  if (!parity) layouts.push_back({kRaidStripe, 0, "RAID 0"});
  if (parity && n >= 3) {
    if (options.level != 4) {
      static const char* const kNames[] = {"left-symmetric", "left-asymmetric", "right-symmetric", "right-asymmetric"};
      for (int l = 0; l < kRaidLayoutCount; ++l)
        layouts.push_back({kRaidRotatingParity, l, std::string("RAID 5 ") + kNames[l]});
    }
    if (options.level != 5) layouts.push_back({kRaidFixedParity, 0, "RAID 4"});
  }
  if (layouts.empty()) return {StatusCode::kInvalidArgument, "a parity set needs at least three members"};
  PostOutputLine(out, "raid-detect",
                 parity ? "the rows' XOR is zero: a parity set" : "the rows' XOR is not zero: striping without parity",
                 kInfo);

  struct Scored {
    int score;
    int order;  // enumeration order, the tie-break: md's defaults first
    RaidSetup setup;
  };
  std::vector<Scored> scored;
  int enumerated = 0;
  std::vector<int> perm(n);
  for (const Layout& layout : layouts) {
    RaidGrid grid;
    if (!GenerateRaidGrid(static_cast<uint32_t>(n), layout.level, layout.layout, 0, grid)) continue;
    const size_t firstColumn = std::find(grid[0].begin(), grid[0].end(), "0") - grid[0].begin();
    for (int bi = kFirstBlockIndex; bi <= kLastBlockIndex; ++bi) {
      const uint64_t block = RaidBlockSizeOfIndex(bi);
      for (size_t i = 0; i < n; ++i) perm[i] = static_cast<int>(i);
      do {
        // The member holding the file system's start is the one that holds block 0.
        const Source& first = members[perm[firstColumn]];
        if (!start.members.count(first.missing ? -1 : perm[firstColumn])) continue;
        std::vector<RaidMemberSpec> specs;
        for (int p : perm) specs.push_back({members[p].path, members[p].size, members[p].missing});
        DiskInfo raid;
        raid.kind = VirtualRaid;
        raid.devicePath = "Virtual Raid";
        if (BuildRaidRows(raid, specs, grid, bi, start.offset) != 1 || OpenVirtualRaid(raid, 1) != 1) continue;
        DiskHandle h;
        h.disk = &raid;
        const int score = ExtWalk(&h, start.fs).Score();
        OpenVirtualRaid(raid, 0);
        RaidSetup setup;
        setup.settings.columns = static_cast<uint32_t>(n);
        setup.settings.level = layout.level;
        setup.settings.layout = layout.layout;
        setup.settings.blockIndex = bi;
        setup.settings.startText = std::to_string(start.offset);
        setup.settings.grid = grid;
        setup.members = specs;
        setup.startOffset = start.offset;
        std::string order;
        for (int p : perm) {
          setup.columnNames.push_back(members[p].path);
          order += (order.empty() ? "" : ", ") + std::to_string(p + 1);
        }
        setup.title = layout.name + ", " + std::to_string(n) + " members, block " + BlockText(block) +
                      ", data from byte " + std::to_string(start.offset) +
                      (start.fs ? ", file system at byte " + std::to_string(start.fs) + " of the set" : "") +
                      ", members given as " + order;
        for (size_t c = 0; c < n; ++c)
          if (members[perm[c]].missing) setup.notes.push_back("the missing member is column " + std::to_string(c));
        setup.title += ", evidence " + std::to_string(score);
        scored.push_back({score, enumerated++, std::move(setup)});
      } while (std::next_permutation(perm.begin(), perm.end()));
    }
  }
  if (scored.empty()) return {StatusCode::kNotFound, "no layout could be tried"};
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });
  // Confidence: how far a candidate's evidence stands above the next best.
  // The best against the runner-up, every other against the best: 50% is a tie.
  const double best = std::max(0, scored[0].score);
  for (size_t i = 0; i < scored.size() && i < kCandidatesKept; ++i) {
    const double self = std::max(0, scored[i].score);
    const double other = i == 0 ? (scored.size() > 1 ? std::max(0, scored[1].score) : 0) : best;
    scored[i].setup.confidence = self + other > 0 ? static_cast<int>(std::lround(100.0 * self / (self + other))) : 0;
    candidates.push_back(std::move(scored[i].setup));
  }
  return Status::Ok();
}

}  // namespace delver
