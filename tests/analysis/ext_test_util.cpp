/*
 * Builds Ext images with external tools, reads or patches their raw bytes, and runs the analyser
 * on them for tests. An image path goes in, superblock fields fetched through ReadAt become the
 * partition record, AnalyseExt fills the analysis, and TreePaths flattens the resulting entries
 * into comparable paths. Tree items and entry lookups work with pointers into the analysis, so the
 * AnalysedImage must stay alive while they are used.
 */
#include "ext_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "analysis/ext.h"
#include "common/bytes.h"
#include "formats/ext_format.h"
#include "test_support.h"

namespace delver::test {

PartInfo ExtPartitionFromSuperblock(const std::string& imagePath, uint64_t start) {
  std::string sb = ReadAt(imagePath, start + 1024, 1024);
  Bytes e(reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  PartInfo p;
  p.deviceName = imagePath;
  p.name = "Partition1";
  p.fsType = "Ext4";
  p.origin = 0;
  p.startOffset = static_cast<int64_t>(start);
  p.sectorSize = 512;
  p.blockSize = 1024u << (read_le32(e, 24) & 31);
  p.sizeBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, 4)) * p.blockSize);
  ExtGeometry g;
  g.inodeSize = read_le16(e, 88);
  g.journalInode = read_le32(e, 224);
  g.inodeCount = read_le32(e, 0);
  g.groupBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, 32)) * p.blockSize);
  // The descriptor table sits in the block after the one holding the superblock. With 1024-byte
  // blocks that is block 1024/1024 + 1 = 2, byte 2048; with 4096-byte blocks the division gives 0,
  // so it is block 1, byte 4096.
  g.groupTableOffset = static_cast<int64_t>(start + static_cast<uint64_t>(p.blockSize) * (1024 / p.blockSize + 1));
  g.inodeTableBytes = static_cast<int64_t>(static_cast<uint64_t>(read_le32(e, 40)) * g.inodeSize);
  StoreExtGeometry(p, g);
  return p;
}

std::unique_ptr<AnalysedImage> AnalyseImage(const std::string& imagePath, uint8_t options, uint8_t origin,
                                            const CancelToken* cancel) {
  // Allocated on the heap because the analysis stores pointers to its sibling members, which must
  // not move when the result is returned.
  auto img = std::make_unique<AnalysedImage>();
  img->disk.devicePath = imagePath;
  img->disk.displayName = imagePath;
  img->disk.kind = ImageFile;
  img->disk.sectorSize = 512;
  img->disk.sizeBytes = std::filesystem::file_size(imagePath);
  img->part = ExtPartitionFromSuperblock(imagePath);
  // Set after the partition record is built, since that step resets the origin to 0.
  img->part.origin = origin;
  img->analysis.disk = &img->disk;
  img->analysis.partition = &img->part;
  img->analysis.outputWindow = &img->output;
  img->analysis.options = options;
  img->analysis.cancel = cancel;
  AnalyseExt(img->analysis);
  return img;
}

// Walks breadth first from the two top folders, skipping one that is absent. When two children
// give the same path, the first one reached keeps it.
std::map<std::string, TreeItem> TreePaths(const FsAnalysis& analysis) {
  std::map<const ExtEntry*, uint64_t> keys;
  for (const auto& [key, entry] : analysis.extEntries) keys[&entry] = key;
  std::map<std::string, TreeItem> out;
  std::set<const ExtEntry*> walked;
  std::deque<std::pair<std::string, const ExtEntry*>> queue;
  for (uint64_t top : {kExtRootKey, kExtraFoundFilesKey}) {
    auto it = analysis.extEntries.find(top);
    if (it == analysis.extEntries.end()) continue;
    out[it->second.entryName] = {top, &it->second};
    queue.emplace_back(it->second.entryName, &it->second);
  }
  while (!queue.empty()) {
    auto [path, folder] = queue.front();
    queue.pop_front();
    // A folder met again is still listed under its new path but not expanded, so a ring of a and b
    // yields a, a/b and a/b/a, then stops.
    if (!walked.insert(folder).second) continue;
    for (size_t k = 0; k < folder->children.size(); ++k) {
      const ExtEntry* child = folder->children[k];
      std::string p = path + "/" + analysis.ExtChildName(*folder, k);
      if (!out.count(p)) out[p] = {keys[child], child};
      if (IsFolderKind(child->entryKind)) queue.emplace_back(p, child);
    }
  }
  return out;
}

ExtInode InodeOf(AnalysedImage& image, const ExtEntry& entry) {
  ExtInode inode;
  ScopedDisk disk(&image.disk);
  EXPECT_TRUE(disk.ok());
  if (disk.ok()) {
    EXPECT_TRUE(LoadExtInode(image.analysis, *disk.handle(), entry, inode));
  }
  return inode;
}

uint64_t KeyOf(const FsAnalysis& analysis, const ExtEntry* entry) {
  for (const auto& [key, e] : analysis.extEntries)
    if (&e == entry) return key;
  // Entries are matched by address, so a copy of an entry ends here too.
  return UINT64_MAX;
}

bool MakeExtImage(const std::string& image, const std::string& type, const std::string& options,
                  const std::string& size, const std::string& fromDir) {
  std::string cmd = "mke2fs -F -q -t " + type + " " + options;
  if (!fromDir.empty()) cmd += " -d " + ShellQuote(fromDir);
  cmd += " " + ShellQuote(image) + " " + size;
  // The fixed time keeps the timestamps written by mke2fs the same on every run.
  return RunOk("E2FSPROGS_FAKE_TIME=1700000000 " + cmd);
}

bool Debugfs(const std::string& image, const std::vector<std::string>& requests) {
  // debugfs takes one -R request per run.
  bool ok = true;
  for (const std::string& r : requests) {
    CommandResult res = Run("debugfs -w -R " + ShellQuote(r) + " " + ShellQuote(image));
    if (res.status != 0) {
      ADD_FAILURE() << "debugfs " << r << ": " << res.err;
      ok = false;
    }
  }
  return ok;
}

void PatchFile(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Opening for both input and output keeps the existing contents and does not create a missing
  // file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAt(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::string out(length, '\0');
  f.read(out.data(), static_cast<std::streamsize>(length));
  // Cuts the result to the bytes really read, so a range crossing the end of the file comes back
  // shorter, and an unreadable file gives an empty string.
  out.resize(static_cast<size_t>(f.gcount()));
  return out;
}

}  // namespace delver::test
