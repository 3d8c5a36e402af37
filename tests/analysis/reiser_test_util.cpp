#include "reiser_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <sstream>

#include "analysis/reiser.h"
#include "detection/detect.h"
#include "storage/reader.h"
#include "test_support.h"

namespace delver::test {

std::string UnpackReiserFixture(const std::string& name, const std::string& dir) {
  std::string out = dir + "/" + name + ".img";
  RunOk("zstd -q -d -f " + ShellQuote(FixturesDir() + "/" + name + ".img.zst") + " -o " + ShellQuote(out));
  return out;
}

std::unique_ptr<ReiserImage> OpenReiserImage(const std::string& imagePath) {
  auto img = std::make_unique<ReiserImage>();
  img->path = imagePath;
  img->disk.devicePath = imagePath;
  img->disk.displayName = imagePath;
  img->disk.kind = ImageFile;
  img->disk.sectorSize = 512;
  img->disk.sizeBytes = std::filesystem::file_size(imagePath);
  ScopedDisk scoped(&img->disk);
  if (!scoped.ok()) {
    ADD_FAILURE() << "cannot open " << imagePath;
    return img;
  }
  int counter = 0;
  ProbeVolume(scoped.handle(), img->disk, 0, img->disk.sizeBytes / 512, counter);
  if (!img->disk.partitions.empty()) img->part = img->disk.partitions.front();
  img->disk.partitions.clear();
  return img;
}

void RunReiserAnalysis(ReiserImage& image, uint8_t origin, const std::vector<uint32_t>& leafBlocks, uint8_t options) {
  image.part.origin = origin;
  image.disk.scanState.reiserLeafBlocks.clear();
  for (uint32_t block : leafBlocks)
    image.disk.scanState.reiserLeafBlocks.insert(
        BlockRun{static_cast<uint64_t>(image.part.startOffset) + static_cast<uint64_t>(block) * image.part.blockSize, 1});
  image.output.lines.clear();
  image.analysis.disk = &image.disk;
  image.analysis.partition = &image.part;
  image.analysis.outputWindow = &image.output;
  image.analysis.options = options;
  AnalyseReiser(image.analysis);
}

std::vector<uint32_t> FixtureLeafBlocks(const std::string& name) {
  std::vector<uint32_t> out;
  for (const std::string& line : Lines(ReadFile(FixturesDir() + "/" + name + ".leaves.txt")))
    if (!line.empty() && line[0] != '#') out.push_back(static_cast<uint32_t>(std::stoul(line)));
  return out;
}

std::map<std::string, const ReiserEntry*> ReiserTreePaths(const FsAnalysis& analysis) {
  std::map<std::string, const ReiserEntry*> out;
  std::set<const ReiserEntry*> walked;
  std::deque<std::pair<std::string, const ReiserEntry*>> queue;
  auto add = [&](const std::string& folder, const ReiserEntry* e) {
    std::string path = folder.empty() ? e->entryName : folder + "/" + e->entryName;
    std::string unique = path;
    for (int n = 2; out.count(unique); ++n) unique = path + "#" + std::to_string(n);
    out[unique] = e;
    if (walked.insert(e).second) queue.emplace_back(unique, e);
  };
  for (uint32_t top : {kReiserExtraId, kReiserRootId}) {
    auto range = analysis.reiserEntries.equal_range(top);
    for (auto it = range.first; it != range.second; ++it)
      if (IsFolderKind(it->second.entryKind)) add("", &it->second);
  }
  while (!queue.empty()) {
    auto [path, folder] = queue.front();
    queue.pop_front();
    for (const ReiserEntry* child : folder->children) add(path, child);
  }
  return out;
}

uint32_t ObjectIdOf(const FsAnalysis& analysis, const ReiserEntry* entry) {
  for (const auto& [id, e] : analysis.reiserEntries)
    if (&e == entry) return id;
  ADD_FAILURE() << "entry not in the map";
  return 0;
}

std::string ReadReiserBytes(const FsAnalysis& analysis, const ReiserEntry& entry, bool* complete, uint64_t limit) {
  std::string bytes;
  ScopedDisk disk(analysis.disk);
  if (!disk.ok()) {
    ADD_FAILURE() << "cannot open the disk";
    return bytes;
  }
  ContentReport report;
  bool ok = ReadReiserFile(
      analysis, *disk.handle(), entry,
      [&](const uint8_t* data, size_t length) {
        bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
      },
      report, limit);
  EXPECT_EQ(report.bytesDelivered, bytes.size());
  if (complete) *complete = ok;
  return bytes;
}

std::vector<std::string> Sha256All(const std::vector<std::string>& contents) {
  TempDir tmp;
  std::string list;
  for (size_t i = 0; i < contents.size(); ++i) {
    WriteFile(tmp / std::to_string(i), contents[i]);
    list += " " + std::to_string(i);
  }
  std::vector<std::string> out(contents.size());
  if (contents.empty()) return out;
  CommandResult r = Run("cd " + ShellQuote(tmp.path()) + " && sha256sum" + list);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream in(line);
    std::string hash, name;
    in >> hash >> name;
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    size_t index = std::stoul(name);
    if (index < out.size()) out[index] = hash;
  }
  return out;
}

}  // namespace delver::test
