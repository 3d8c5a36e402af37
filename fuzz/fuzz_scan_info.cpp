// The scan information reader on arbitrary files, loaded into a device of a size the input's
// first bytes choose, as `--scan-info` and the window load them; what loads is written out
// again and must load back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fuzz_image.h"
#include "persist/scan_info.h"

using namespace delver;

namespace {

fuzz::MemoryImage& File() {
  static fuzz::MemoryImage file;
  return file;
}

fuzz::MemoryImage& Saved() {
  static fuzz::MemoryImage saved;
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: the device's size (2^(12 + b % 32) bytes); byte 1: its sector size (512 << b % 4).
  DiskInfo disk;
  disk.kind = ImageFile;
  disk.devicePath = disk.displayName = "fuzz-device";
  disk.sizeBytes = uint64_t{1} << (12 + data[0] % 32);
  disk.sectorSize = 512u << (data[1] % 4);
  File().Load(data + 2, size - 2);
  fuzz::DiscardingSink sink;
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.outputWindow = &sink;
  ReadScanInformation(File().path(), analysis);
  // Everything kept lies on the device.
  for (const PartInfo& p : disk.partitions)
    if (p.startOffset < 0 || p.sizeBytes < 0 || static_cast<uint64_t>(p.startOffset) >= disk.sizeBytes ||
        static_cast<uint64_t>(p.sizeBytes) > disk.sizeBytes - static_cast<uint64_t>(p.startOffset))
      __builtin_trap();
  if (!disk.scanState.fileHits.empty() && disk.scanState.fileHits.rbegin()->offset >= disk.sizeBytes)
    __builtin_trap();
  // What was loaded, saved and loaded again into an empty device of the same size, is the same.
  if (!WriteScanInformation(analysis, Saved().path()).ok()) return 0;
  DiskInfo again = disk;
  again.partitions.clear();
  again.scanState = ScanState{};
  FsAnalysis reload;
  reload.disk = &again;
  reload.outputWindow = &sink;
  if (!ReadScanInformation(Saved().path(), reload).ok()) __builtin_trap();
  // Partitions of the table (origin 0) are the device's own and are never written.
  std::vector<PartInfo> written;
  for (const PartInfo& p : disk.partitions)
    if (p.origin != kOriginTable) written.push_back(p);
  if (again.partitions != written || again.scanState.fileHits.size() != disk.scanState.fileHits.size())
    __builtin_trap();
  return 0;
}
