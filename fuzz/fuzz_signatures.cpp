// The signature matcher on an arbitrary device: every sector tested against every type, the
// hits made into the FILETYPE tree (sizes from headers, to the next hit, to the device's
// end) and the files of that tree read back as `carve -o` and the window read them.
//
// Byte 0 chooses the types tested: 0 all of them, else the one type byte 0 % 29 - 1 names
// with every other one off (the order of the tests then matters less).
#include <cstddef>
#include <cstdint>

#include "analysis/type_tree.h"
#include "fuzz_image.h"
#include "fuzz_result.h"
#include "scan/file_signatures.h"
#include "storage/reader.h"

using namespace delver;

namespace {

fuzz::MemoryImage& Image() {
  static fuzz::MemoryImage image;
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::MemoryImage& image = Image();
  image.Load(data, size);
  DiskInfo disk = image.Disk(size, 512);
  FileTypeSelection selection = AllFileTypes();
  if (data[0] != 0) {
    selection.fill(0);
    selection[(data[0] % selection.size())] = 1;
  }
  fuzz::DiscardingSink sink;
  fuzz::DiscardingProgress progress;
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.outputWindow = &sink;
  analysis.progressWindow = &progress;
  // As the scan hands pieces over: the buffer reaches past the piece's end by what the
  // device still holds.
  constexpr uint64_t kPiece = 64 * 1024;
  for (uint64_t at = 0; at < size; at += kPiece)
    MatchFileSignatures(analysis, Bytes(data + at, size - at), std::min<uint64_t>(kPiece, size - at), at, selection);
  disk.partitions.push_back(FileTypePartition(disk, 0, size));
  analysis.partition = &disk.partitions.back();
  BuildFileTypeTree(analysis);
  uint64_t total = 0;
  for (const TypeEntry& folder : analysis.typeTree.empty() ? std::vector<TypeEntry>{} : analysis.typeTree[0].children)
    for (const TypeEntry& file : folder.children) {
      // A carved file ends at the device's end, whatever its header says.
      if (file.startOffset + file.fileSize > size) __builtin_trap();
      total += file.fileSize;
    }
  ResultView view(analysis);
  fuzz::WalkResult(view);
  std::map<uint64_t, TypeEntry> files;
  if (!analysis.typeTree.empty())
    for (const TypeEntry& folder : analysis.typeTree[0].children)
      for (const TypeEntry& file : folder.children)
        if (files.size() < 64) files.emplace(file.startOffset, file);
  fuzz::ReadEntries(view, files, 0);
  (void)total;
  return 0;
}
