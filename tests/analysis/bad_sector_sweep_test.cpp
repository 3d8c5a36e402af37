// Failing disks over real file systems of each family: one unreadable 4 KiB block moved in
// 64 KiB steps through a small image costs only the entries whose own metadata (inode or
// stat data, or a folder block naming them or an ancestor) lies in it, and every run that
// loses anything says so with an error line.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/result_view.h"
#include "analysis/result_walk.h"
#include "storage/discovery.h"
#include "storage/reader.h"
#include "test_support.h"
#include "storage/read_failures.h"
#include "detection/attach.h"

namespace delver {
namespace {

using test::RunOk;
using test::ShellQuote;
using test::TempDir;

constexpr uint64_t kBadBlock = 4096;
constexpr uint64_t kStep = 64 * 1024;

struct Snapshot {
  std::map<std::string, uint64_t> ids;  // path -> id
  std::set<std::string> marked;         // paths listed as "metadata unreadable"
  std::vector<std::string> errors;      // error lines
  std::set<uint64_t> folders;           // ids of folders
  std::map<uint64_t, uint64_t> inodeAt; // id -> device position of the inode (Ext, XFS)
  std::map<std::string, std::string> contents;  // path -> bytes of files read whole (when asked)
  std::set<std::string> incomplete;             // files whose reading reported a loss
  bool found = false;                   // a file system was detected and analysed
};

// Detects and analyses the image with the given ranges failing, and lists the tree.
Snapshot Analyse(const std::string& image, const RangeSet& faults, bool readFiles = false) {
  ResetReadFailures();
  ClearReadFaults();
  if (!faults.Empty()) InjectReadFaults(image, faults);
  Snapshot s;
  DeviceList list;
  if (!OpenImageFile(image, list).ok()) return s;
  DiskInfo& disk = list.back();
  PartInfo* part = nullptr;
  for (PartInfo& p : disk.partitions)
    if (FamilyOfType(p.fsType) != ResultFamily::kNone && FamilyOfType(p.fsType) != ResultFamily::kType) {
      part = &p;
      break;
    }
  CollectingSink sink;
  if (part != nullptr) {
    FsAnalysis analysis;
    analysis.disk = &disk;
    analysis.partition = part;
    analysis.outputWindow = &sink;
    analysis.options = kUtf8Names;
    AnalysePartition(analysis);
    ResultView view(analysis);
    s.found = !view.Empty();
    TreeWalk walk(view);
    walk.visit = [&](ResultEntry& e, const std::string&, const std::string& path, int) {
      s.ids[path] = view.Id(e);
      if (view.IsFolder(e)) s.folders.insert(view.Id(e));
      if (view.MetadataUnreadable(e)) s.marked.insert(path);
      return WalkStep::kEnter;
    };
    for (ResultEntry* top : view.TopFolders()) walk.Walk(*top, view.Name(*top), 0, true);
    if (readFiles) {
      ScopedDisk disk(analysis.disk);
      TreeWalk files(view);
      files.visit = [&](ResultEntry& e, const std::string&, const std::string& path, int) {
        if (view.IsFolder(e) || view.IsSymlink(e) || view.IsDeleted(e) || !disk.ok()) return WalkStep::kEnter;
        std::string bytes;
        ContentReport report;
        view.ReadContents(
            *disk.handle(), e,
            [&](const uint8_t* data, size_t length) {
              bytes.append(reinterpret_cast<const char*>(data), length);
              return true;
            },
            report);
        s.contents[path] = std::move(bytes);
        if (!report.Complete()) s.incomplete.insert(path);
        return WalkStep::kEnter;
      };
      for (ResultEntry* top : view.TopFolders()) files.Walk(*top, view.Name(*top), 0, true);
    }
    for (const auto& [key, e] : analysis.extEntries)
      if (e.inodePosition != 0) s.inodeAt[key] = e.inodePosition;
    for (const auto& [key, e] : analysis.xfsEntries)
      if (e.inodePosition != 0) s.inodeAt[key] = static_cast<uint64_t>(part->startOffset) + e.inodePosition;
  }
  // Detection's failures are said by the analysis; without one, say them here.
  PostReadFailures(&sink, disk.devicePath, disk.displayName);
  for (const OutputLine& l : sink.lines)
    if (l.level == kError) s.errors.push_back(l.text);
  ClearReadFaults();
  ResetReadFailures();
  return s;
}

RangeSet Block(uint64_t at) {
  RangeSet r;
  r.Claim(at, kBadBlock);
  return r;
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where each entry's own metadata lies (device byte ranges), by id.
using MetadataMap = std::map<uint64_t, RangeSet>;

// The paths of base that s lost although neither their own metadata nor an ancestor's lies
// in [start, start + length); *lost counts every lost path.
std::vector<std::string> Unexplained(const Snapshot& base, const Snapshot& s, const MetadataMap& meta, uint64_t start,
                                     uint64_t length, uint64_t* lost) {
  std::vector<std::string> out;
  for (const auto& [path, id] : base.ids) {
    auto it = s.ids.find(path);
    if (it != s.ids.end() && it->second == id) continue;
    ++*lost;
    bool explained = false;
    for (std::string p = path; !p.empty() && !explained; p = Parent(p)) {
      auto e = base.ids.find(p);
      auto m = e == base.ids.end() ? meta.end() : meta.find(e->second);
      explained = m != meta.end() && m->second.Overlaps(start, length);
    }
    if (!explained) out.push_back(path);
  }
  return out;
}

struct SweepResult {
  uint64_t positions = 0, losing = 0, lostEntries = 0, worst = 0;
  std::string worstAt;
};

// Moves the bad block through [0, limit) of the image. A lost path must have its own
// metadata, or an ancestor's, in the bad block; any loss needs an error line.
SweepResult Sweep(const std::string& image, uint64_t limit, const MetadataMap& meta, const Snapshot& base) {
  SweepResult r;
  for (uint64_t at = 0; at < limit; at += kStep) {
    Snapshot s = Analyse(image, Block(at));
    ++r.positions;
    uint64_t lost = 0;
    std::vector<std::string> unexplained = Unexplained(base, s, meta, at, kBadBlock, &lost);
    if (lost > 0) {
      ++r.losing;
      r.lostEntries += lost;
      if (lost > r.worst) r.worst = lost, r.worstAt = std::to_string(at);
      EXPECT_FALSE(s.errors.empty()) << "bad block at byte " << at << " lost " << lost << " entries silently";
    }
    EXPECT_TRUE(unexplained.empty()) << "bad block at byte " << at << " lost " << unexplained.size()
                                     << " entries whose metadata lies elsewhere, first " << unexplained.front()
                                     << " (" << s.ids.size() << " of " << base.ids.size() << " listed)";
    for (const std::string& m : s.marked)
      EXPECT_TRUE(base.ids.count(m)) << "a marked entry is one the intact image lists: " << m;
  }
  std::printf("[ sweep    ] %llu positions, %llu lose entries (%llu in all, at most %llu at byte %s) of %zu\n",
              static_cast<unsigned long long>(r.positions), static_cast<unsigned long long>(r.losing),
              static_cast<unsigned long long>(r.lostEntries), static_cast<unsigned long long>(r.worst),
              r.worstAt.c_str(), base.ids.size());
  return r;
}

struct BadRange {
  std::string what;
  uint64_t start = 0, length = 0;
};

// One bad range over one kind of metadata: losses stay with the metadata in it and are
// said; every file still listed reads back byte-exact or is reported incomplete (never
// silently wrong); the tree is not empty unless the range held what has no copy.
void CheckTable(const std::string& image, const std::vector<BadRange>& table, const MetadataMap& meta,
                const Snapshot& base) {
  for (const BadRange& b : table) {
    SCOPED_TRACE(b.what + " at byte " + std::to_string(b.start));
    RangeSet fault;
    fault.Claim(b.start, b.length);
    Snapshot s = Analyse(image, fault, true);
    EXPECT_TRUE(s.found);
    uint64_t lost = 0;
    for (const std::string& path : Unexplained(base, s, meta, b.start, b.length, &lost))
      ADD_FAILURE() << path << " lost though its metadata lies elsewhere";
    for (const auto& [path, bytes] : s.contents) {
      auto was = base.contents.find(path);
      if (was == base.contents.end() || s.incomplete.count(path)) continue;
      EXPECT_EQ(bytes, was->second) << path << " reads back different without saying so";
    }
    // Whatever the range cost had to be said (a range no read met costs nothing).
    if (lost > 0 || !s.marked.empty() || !s.incomplete.empty())
      EXPECT_FALSE(s.errors.empty()) << "nothing said of the unreadable " << b.what;
    std::printf("[ table    ] %-28s lost %llu of %zu, %zu marked, %zu files reported incomplete, %zu error lines\n",
                b.what.c_str(), static_cast<unsigned long long>(lost), base.ids.size(), s.marked.size(),
                s.incomplete.size(), s.errors.size());
  }
}

uint64_t FirstNumberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  if (at == std::string::npos) return 0;
  at += label.size();
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
  return std::stoull(text.substr(at));
}

std::string Output(const std::string& command) {
  test::CommandResult c = test::Run(command);
  EXPECT_EQ(c.status, 0) << command << "\n" << c.err;
  return c.out;
}

// ---- Ext: mke2fs -d over a tree with a block-form folder, a large one and small files.

std::string MakeSourceTree(const TempDir& dir) {
  std::string src = dir / "src";
  std::string script = "mkdir -p " + ShellQuote(src) + "/small " + ShellQuote(src) + "/many " + ShellQuote(src) +
                       "/deep/a/b && cd " + ShellQuote(src) +
                       " && for i in $(seq 1 40); do echo small-$i > small/s$i.txt; done"
                       " && for i in $(seq 1 700); do echo many-$i > many/entry-$i.dat; done"
                       " && head -c 300000 /dev/urandom > deep/a/b/big.bin && echo top > top.txt";
  RunOk(script);
  return src;
}

// Ext metadata of each entry: its inode slot, and for folders their blocks (debugfs).
MetadataMap ExtMetadata(const std::string& image, const Snapshot& base, uint64_t inodeBytes, uint64_t bs) {
  MetadataMap meta;
  std::string requests;
  for (const auto& [path, id] : base.ids) {
    if (id < 2) continue;
    requests += "imap <" + std::to_string(id) + ">\nblocks <" + std::to_string(id) + ">\n";
  }
  TempDir dir;
  test::WriteFile(dir / "req", requests);
  std::string out = Output("debugfs -f " + ShellQuote(dir / "req") + " " + ShellQuote(image) + " 2>/dev/null");
  // imap: "Inode N is part of block group G\n\tlocated at block B, offset 0xOFF"
  std::regex imap(R"(Inode (\d+) is part of block group \d+\s+located at block (\d+), offset 0x([0-9a-f]+))");
  std::string text = out;
  for (std::sregex_iterator it(text.begin(), text.end(), imap), end; it != end; ++it) {
    uint64_t ino = std::stoull((*it)[1]);
    meta[ino].Claim(std::stoull((*it)[2]) * bs + std::stoull((*it)[3], nullptr, 16), inodeBytes);
  }
  // blocks: the line after each "debugfs: blocks <N>" request lists block numbers.
  std::istringstream lines(out);
  std::string line;
  uint64_t current = 0;
  std::regex req(R"(debugfs:\s+blocks <(\d+)>)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, req)) {
      current = std::stoull(m[1]);
      continue;
    }
    if (current == 0) continue;
    std::istringstream nums(line);
    uint64_t b = 0;
    std::vector<uint64_t> blocks;
    while (nums >> b) blocks.push_back(b);
    // Files' data blocks are not their metadata; folders' blocks hold their children's names.
    if (!blocks.empty() && blocks.size() < 64)
      for (uint64_t x : blocks) meta[current].Claim(x * bs, bs);
    current = 0;
  }
  return meta;
}

TEST(BadSectorSweep, ExtLosesOnlyWhatTheBadBlockHolds) {
  TempDir dir;
  std::string src = MakeSourceTree(dir);
  std::string image = dir / "ext4.img";
  // 1 KiB blocks: two groups of 8 MiB, the superblock and descriptors copied in group 1.
  RunOk("mke2fs -F -q -t ext4 -b 1024 -N 2048 -d " + ShellQuote(src) + " " + ShellQuote(image) + " 16M");
  std::string before = test::FileDigest(image);
  Snapshot base = Analyse(image, {});
  ASSERT_TRUE(base.found);
  ASSERT_GT(base.ids.size(), 740u);
  EXPECT_TRUE(base.errors.empty());
  MetadataMap meta = ExtMetadata(image, base, 256, 1024);
  Sweep(image, 16 << 20, meta, base);
  EXPECT_EQ(test::FileDigest(image), before);
}

TEST(BadSectorTable, ExtEachKindOfMetadata) {
  TempDir dir;
  std::string src = MakeSourceTree(dir);
  std::string image = dir / "ext4.img";
  RunOk("mke2fs -F -q -t ext4 -b 1024 -N 2048 -d " + ShellQuote(src) + " " + ShellQuote(image) + " 16M");
  std::string before = test::FileDigest(image);
  Snapshot base = Analyse(image, {}, true);
  ASSERT_TRUE(base.found);
  ASSERT_TRUE(base.incomplete.empty());
  MetadataMap meta = ExtMetadata(image, base, 256, 1024);
  std::string groups = Output("dumpe2fs " + ShellQuote(image) + " 2>/dev/null");
  auto block = [](uint64_t b) { return b * 1024; };
  auto firstBlock = [&](const std::string& path) {
    return FirstNumberAfter(Output("debugfs -R 'blocks " + path + "' " + ShellQuote(image) + " 2>/dev/null"), "");
  };
  std::vector<BadRange> table = {
      {"superblock", 1024, 1024},
      {"group descriptors", block(2), 1024},
      {"block bitmap", block(FirstNumberAfter(groups, "Block bitmap at ")), 1024},
      {"inode bitmap", block(FirstNumberAfter(groups, "Inode bitmap at ")), 1024},
      {"inode table, root's block", block(FirstNumberAfter(groups, "Inode table at ")), 1024},
      {"inode table, a later block", block(FirstNumberAfter(groups, "Inode table at ") + 40), 1024},
      {"folder block of many", block(firstBlock("/many")), 1024},
      {"folder block of the root", block(firstBlock("/")), 1024},
      {"journal superblock", block(firstBlock("<8>")), 1024},
      {"file data", block(firstBlock("/deep/a/b/big.bin") + 3), 1024},
  };
  CheckTable(image, table, meta, base);
  EXPECT_EQ(test::FileDigest(image), before);
}

// ---- XFS: mkfs.xfs -p with short-form, block-form and leaf-form folders.

std::string XfsProtofile(const TempDir& dir) {
  std::string data = dir / "data.bin";
  test::WriteFile(data, std::string(3000, 'x'));
  std::ostringstream proto;
  proto << "/dev/null\n0 0\nd--755 0 0\n";
  proto << "top.txt ---644 0 0 " << data << "\n";
  proto << "small d--755 0 0\n";
  for (int i = 0; i < 5; ++i) proto << " s" << i << " ---644 0 0 " << data << "\n";
  proto << " $\n";
  proto << "block d--755 0 0\n";
  for (int i = 0; i < 60; ++i) proto << " letter-" << i << ".txt ---644 0 0 " << data << "\n";
  proto << " $\n";
  proto << "many d--755 0 0\n";
  for (int i = 0; i < 1000; ++i) proto << " entry-" << i << ".dat ---644 0 0 " << data << "\n";
  proto << " $\n";
  proto << "deep d--755 0 0\n a d--755 0 0\n  b d--755 0 0\n   big ---644 0 0 " << data << "\n  $\n $\n$\n";
  proto << "$\n";
  std::string path = dir / "proto";
  test::WriteFile(path, proto.str());
  return path;
}

// XFS metadata: inode slots, and the blocks of every folder (xfs_db bmap).
MetadataMap XfsMetadata(const std::string& image, const Snapshot& base) {
  MetadataMap meta;
  for (const auto& [id, at] : base.inodeAt) meta[id].Claim(at, 512);
  auto field = [&](const std::string& name) {
    std::string out = Output("xfs_db -r -c 'sb 0' -c 'print " + name + "' " + ShellQuote(image));
    return std::stoull(out.substr(out.find('=') + 1));
  };
  uint64_t bs = field("blocksize"), agBlocks = field("agblocks");
  std::regex extent(R"(startblock \d+ \((\d+)/(\d+)\) count (\d+))");
  // Folders keep no inode position in the analysis: xfs_db says where their inodes are.
  std::regex daddr(R"(\((\d+)\))");
  for (uint64_t id : base.folders) {
    if (base.inodeAt.count(id) != 0 || id < 64) continue;
    std::string out = Output("xfs_db -r -c 'convert inode " + std::to_string(id) + " daddr' " + ShellQuote(image));
    std::smatch m;
    if (std::regex_search(out, m, daddr)) {
      uint64_t ino = id;
      // The daddr is the 512-byte sector of the inode's cluster block; the slot is within it.
      uint64_t sector = std::stoull(m[1]);
      meta[ino].Claim(sector * 512, bs);
    }
  }
  for (uint64_t id : base.folders) {
    std::string out =
        Output("xfs_db -r -c 'inode " + std::to_string(id) + "' -c 'bmap' " + ShellQuote(image) + " 2>/dev/null");
    for (std::sregex_iterator it(out.begin(), out.end(), extent), end; it != end; ++it) {
      uint64_t ag = std::stoull((*it)[1]), agbno = std::stoull((*it)[2]), count = std::stoull((*it)[3]);
      meta[id].Claim((ag * agBlocks + agbno) * bs, count * bs);
    }
  }
  return meta;
}

TEST(BadSectorSweep, XfsLosesOnlyWhatTheBadBlockHolds) {
  TempDir dir;
  std::string image = dir / "xfs.img";
  RunOk("truncate -s 320m " + ShellQuote(image) + " && mkfs.xfs -q -f -p " + ShellQuote(XfsProtofile(dir)) + " " +
        ShellQuote(image));
  std::string before = test::FileDigest(image);
  Snapshot base = Analyse(image, {});
  ASSERT_TRUE(base.found);
  ASSERT_GT(base.ids.size(), 1070u);
  EXPECT_TRUE(base.errors.empty());
  Sweep(image, 16 << 20, XfsMetadata(image, base), base);
  EXPECT_EQ(test::FileDigest(image), before);
}

TEST(BadSectorTable, XfsEachKindOfMetadata) {
  TempDir dir;
  std::string image = dir / "xfs.img";
  RunOk("truncate -s 320m " + ShellQuote(image) + " && mkfs.xfs -q -f -p " + ShellQuote(XfsProtofile(dir)) + " " +
        ShellQuote(image));
  std::string before = test::FileDigest(image);
  Snapshot base = Analyse(image, {}, true);
  ASSERT_TRUE(base.found);
  MetadataMap meta = XfsMetadata(image, base);
  auto number = [&](const std::vector<std::string>& commands, const std::string& label) {
    std::string cmd = "xfs_db -r";
    for (const std::string& c : commands) cmd += " -c " + ShellQuote(c);
    return FirstNumberAfter(Output(cmd + " " + ShellQuote(image)), label);
  };
  uint64_t bs = number({"sb 0", "print blocksize"}, "blocksize");
  uint64_t agBlocks = number({"sb 0", "print agblocks"}, "agblocks");
  uint64_t manyIno = base.ids.at("Root/many");
  uint64_t manyBlock = number({"inode " + std::to_string(manyIno), "bmap"}, "startblock");
  uint64_t someFile = base.ids.at("Root/many/entry-500.dat");
  uint64_t fileSector = number({"convert inode " + std::to_string(someFile) + " daddr"}, "(");
  std::vector<BadRange> table = {
      {"superblock", 0, 512},
      {"AGF", 512, 512},
      {"AGI", 1024, 512},
      {"AG 1 superblock", agBlocks * bs, 512},
      {"inode btree root", number({"agi 0", "print root"}, "root") * bs, bs},
      {"free space btree root", number({"agf 0", "print bnoroot"}, "bnoroot") * bs, bs},
      {"inode chunk of many's files", fileSector * 512, 512},
      {"first folder block of many", manyBlock * bs, bs},
  };
  CheckTable(image, table, meta, base);
  EXPECT_EQ(test::FileDigest(image), before);
}

// ---- ReiserFS: the committed fixtures (made by mkreiserfs and the kernel).

// Where each object's stat data and folder items lie: the leaves holding them
// (debugreiserfs -d prints the whole tree).
MetadataMap ReiserMetadata(const std::string& image) {
  std::string out = Output("debugreiserfs -d " + ShellQuote(image) + " 2>/dev/null | tr -d '\\000'");
  std::regex nodeHead(R"((LEAF|INTERNAL) NODE \((\d+)\))");
  std::regex item(R"(^\|\s*\d+\|(\d+) (\d+) 0x[0-9a-f]+ (SD|DIR))");
  std::regex blocksize(R"(Blocksize: (\d+))");
  std::smatch m;
  uint64_t bs = 4096;
  if (std::regex_search(out, m, blocksize)) bs = std::stoull(m[1]);
  std::map<uint64_t, std::set<uint64_t>> objects;      // leaf -> object ids with SD or DIR items
  std::istringstream lines(out);
  std::string line;
  uint64_t node = 0;
  bool leaf = false;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, nodeHead)) {
      node = std::stoull(m[2]);
      leaf = m[1] == "LEAF";
    }
    if (node == 0) continue;
    if (leaf && std::regex_search(line, m, item)) objects[node].insert(std::stoull(m[2]));
  }
  MetadataMap meta;
  // The superblock has no copy on ReiserFS: every entry depends on it.
  std::regex super(R"(super block in block (\d+))");
  if (std::regex_search(out, m, super)) {
    uint64_t at = std::stoull(m[1]) * bs;
    for (const auto& [leafBlock, ids] : objects)
      for (uint64_t id : ids) meta[id].Claim(at, bs);
    meta[0].Claim(at, bs);  // the made-up top folders
  }
  // Only the leaf: the leaves below an internal node that cannot be read are found among
  // the blocks in use.
  for (const auto& [leafBlock, ids] : objects)
    for (uint64_t id : ids) meta[id].Claim(leafBlock * bs, bs);
  return meta;
}

TEST(BadSectorSweep, ReiserLosesOnlyWhatTheBadBlockHolds) {
  for (const char* name : {"reiserfs-36", "reiserfs-35"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string image = dir / (std::string(name) + ".img");
    RunOk("zstd -q -d -f " + ShellQuote(test::FixturesDir() + "/" + name + ".img.zst") + " -o " + ShellQuote(image));
    std::string before = test::FileDigest(image);
    Snapshot base = Analyse(image, {});
    ASSERT_TRUE(base.found);
    EXPECT_TRUE(base.errors.empty());
    Sweep(image, 16 << 20, ReiserMetadata(image), base);
    EXPECT_EQ(test::FileDigest(image), before);
  }
}

TEST(BadSectorTable, ReiserEachKindOfMetadata) {
  TempDir dir;
  std::string image = dir / "reiserfs-36.img";
  RunOk("zstd -q -d -f " + ShellQuote(test::FixturesDir() + "/reiserfs-36.img.zst") + " -o " + ShellQuote(image));
  std::string before = test::FileDigest(image);
  Snapshot base = Analyse(image, {}, true);
  ASSERT_TRUE(base.found);
  MetadataMap meta = ReiserMetadata(image);
  std::string tree = Output("debugreiserfs -d " + ShellQuote(image) + " 2>/dev/null | tr -d '\\000'");
  uint64_t root = FirstNumberAfter(tree, "Root block:");
  uint64_t leaf = FirstNumberAfter(tree, "LEAF NODE (");
  std::vector<BadRange> table = {
      {"bitmap", 17 * 4096, 4096},
      {"journal header", (18 + 2048 - 1) * 4096, 4096},
      {"journal block", 19 * 4096, 4096},
      {"root internal node (the only one)", root * 4096, 4096},
      {"first leaf", leaf * 4096, 4096},
  };
  CheckTable(image, table, meta, base);
  EXPECT_EQ(test::FileDigest(image), before);
}

}  // namespace
}  // namespace delver
