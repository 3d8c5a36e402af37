// delver parts: the partitions and file systems of one target. delver devices: the drives.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/analysis_session.h"
#include "cli/cli_common.h"
#include "common/format.h"
#include "detection/detect.h"
#include "scan/quick_scan.h"
#include "scan/free_space.h"
#include "scan/region.h"
#include "storage/discovery.h"
#include "storage/reader.h"
#include "detection/attach.h"

namespace delver::cli {

namespace {

const char* KindName(uint8_t kind) {
  switch (kind) {
    case Drive: return "drive";
    case VirtualRaid: return "virtual-raid";
    case ImageFile: return "image";
    case LogicVolume: return "logic-volume";
    default: return "unknown";
  }
}

const char* SchemeName(uint32_t scheme) {
  switch (scheme) {
    case Mbr: return "mbr";
    case ApplePartitionMap: return "apple";
    case Gpt: return "gpt";
    default: return "unknown";
  }
}

// What the text output says of the table: partitionScheme reads "mbr" also where no table
// was found, which for a bare file system or an empty device would be wrong.
std::string TableText(const DiskInfo& d) {
  if (!d.noPartitionTable) return SchemeName(d.partitionScheme);
  const bool fileSystemAtZero = !d.partitions.empty() && d.partitions[0].startOffset == 0 &&
                                d.partitions[0].fsType != "Unknown";
  return fileSystemAtZero ? "none (file system at sector 0)" : "none";
}

std::string DeviceJson(const DiskInfo& d) {
  return "{\"displayName\": " + JsonString(d.displayName) + ", \"devicePath\": " + JsonString(d.devicePath) +
         ", \"kind\": " + JsonString(KindName(d.kind)) + ", \"sizeBytes\": " + std::to_string(d.sizeBytes) +
         ", \"sectorSize\": " + std::to_string(d.sectorSize) + ", \"partitionScheme\": " +
         JsonString(SchemeName(d.partitionScheme)) + ", \"partitionTableFound\": " +
         (d.noPartitionTable ? "false" : "true") + ", \"regionsNotExamined\": " + std::to_string(d.regionsNotExamined);
}

// Detection stops at a bound on hostile tables; the user must know the list is cut short.
void WarnRegionsNotExamined(const DiskInfo& d) {
  if (d.regionsNotExamined == 0) return;
  std::fprintf(stderr,
               "delver: warning: %s: only the first %u regions the partition tables name were examined; at least "
               "%u more were left out\n",
               PrintableName(d.displayName).c_str(), kMaxDetectedRegions, d.regionsNotExamined);
}

// An empty target, or one whose first sector cannot be read, has nothing to list: that is a
// failure, not an empty list. Only asked when detection found nothing.
bool FirstSectorReadable(DiskInfo& d) {
  ScopedDisk open(&d);
  std::vector<uint8_t> sector(d.sectorSize ? d.sectorSize : 512);
  errno = 0;
  const uint32_t got = open.ok() ? ReadDisk(open.handle(), sector.data(), static_cast<uint32_t>(sector.size()), 0) : 0;
  const int error = errno;
  if (got > 0) return true;
  if (error != 0) {
    std::fprintf(stderr, "delver: %s: cannot read the first sector: %s\n", PrintableName(d.devicePath).c_str(),
                 std::strerror(error));
  } else {
    std::fprintf(stderr, "delver: %s: is empty, there is nothing to examine\n", PrintableName(d.devicePath).c_str());
  }
  return false;
}

std::string PartitionJson(const PartInfo& p) {
  return "{\"name\": " + JsonString(p.name) + ", \"label\": " + JsonString(p.label) +
         ", \"fsType\": " + JsonString(p.fsType) + ", \"origin\": " + std::to_string(p.origin) +
         ", \"startOffset\": " + std::to_string(p.startOffset) + ", \"sizeBytes\": " + std::to_string(p.sizeBytes) +
         ", \"blockSize\": " + std::to_string(p.blockSize) + ", \"sectorSize\": " + std::to_string(p.sectorSize) +
         ", \"paramA\": " + std::to_string(p.paramA) + ", \"paramB\": " + std::to_string(p.paramB) +
         ", \"paramC\": " + std::to_string(p.paramC) + ", \"paramD\": " + std::to_string(p.paramD) +
         ", \"paramE\": " + std::to_string(p.paramE) + ", \"paramF\": " + std::to_string(p.paramF) + "}";
}


// Prints rows as left-aligned columns (the last column unpadded).
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  std::vector<size_t> width(rows[0].size(), 0);
  auto displayWidth = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  };
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size() && c < width.size(); ++c) width[c] = std::max(width[c], displayWidth(r[c]));
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      if (c + 1 < r.size()) line += std::string(width[c] - displayWidth(r[c]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

void PrintParts(const DiskInfo& d) {
  std::string where = d.devicePath == d.displayName ? "" : " (" + PrintableName(d.devicePath) + ")";
  std::printf("%s%s: %s, %llu bytes (%s), %u-byte sectors, partition table: %s\n", PrintableName(d.displayName).c_str(),
              where.c_str(), KindName(d.kind), static_cast<unsigned long long>(d.sizeBytes),
              FormatSize(d.sizeBytes).c_str(), d.sectorSize, TableText(d).c_str());
  if (d.partitions.empty()) {
    std::printf("no partition or file system found\n");
    return;
  }
  std::vector<std::vector<std::string>> rows = {{"#", "NAME", "TYPE", "START", "SIZE", "BLOCK", "LABEL"}};
  for (size_t i = 0; i < d.partitions.size(); ++i) {
    const auto& p = d.partitions[i];
    rows.push_back({std::to_string(i), PrintableName(p.name), PrintableName(p.fsType), std::to_string(p.startOffset),
                    FormatSize(static_cast<uint64_t>(p.sizeBytes)), p.blockSize ? std::to_string(p.blockSize) : "-",
                    PrintableName(p.label)});
  }
  PrintTable(rows);
}

void PrintPartsJson(const DiskInfo& disk) {
  std::string out = "{\"device\": " + DeviceJson(disk) + "}, \"partitions\": [";
  for (size_t i = 0; i < disk.partitions.size(); ++i) out += (i ? ", " : "") + PartitionJson(disk.partitions[i]);
  out += "]}";
  std::printf("%s\n", out.c_str());
}

}  // namespace

void AddQuickScanCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("quickscan", "Find lost Ext2/3/4, ReiserFS and XFS file systems by their superblocks");
  struct Args {
    TargetOptions target;
    std::string partition, save;
    bool json = false, quiet = false, force = false;
  };
  auto args = std::make_shared<Args>();
  AddTargetOptions(cmd, args->target);
  cmd->add_option("--save", args->save,
                  "Save the file systems found as a scan information file (FILE.dvscn), for `delver ls TARGET "
                  "--scan-info FILE.dvscn -p PartitionN` later");
  cmd->add_flag("--force", args->force, "Replace an existing file named by --save");
  cmd->add_option("-p,--partition", args->partition,
                  "Search only this partition: its name (\"Partition0\") or its index in `delver parts`; default: the "
                  "whole device");
  cmd->add_flag("--json", args->json, "Print the device and its partitions after the scan as `delver parts --json` does");
  cmd->add_flag("-q,--quiet", args->quiet, "No progress bar and no information lines (errors still show)");
  cmd->footer("Each file system found is confirmed by a second structure (Ext: its first block bitmap; ReiserFS: its "
              "first bitmap block; XFS: its allocation-group header) and added as a partition that `delver ls -p` "
              "analyses. Exit status: 0 success; 1 the target cannot be opened or a piece could not be read; 2 usage "
              "error.");
  cmd->callback([args, &status] {
    if (!args->save.empty() && !CheckOutputFirst(args->target, args->save, OutputKind::kFile, args->force)) {
      status = kExitFailure;
      return;
    }
    DeviceList list;
    int failure = kExitFailure;
    DiskInfo* disk = OpenTarget(args->target, list, &failure);
    if (disk == nullptr) {
      status = failure;
      return;
    }
    std::unique_ptr<PartInfo> part;
    if (!args->partition.empty()) {
      PartInfo* chosen = FindPartition(*disk, args->partition);
      if (chosen == nullptr) {
        status = kExitUsage;
        return;
      }
      part = std::make_unique<PartInfo>(*chosen);  // the scan appends to the list it lives in
    }
    std::erase_if(disk->partitions, [](const PartInfo& p) { return p.origin == kOriginQuickScan; });
    size_t before = disk->partitions.size();
    TerminalSink sink(args->quiet);
    FsAnalysis scan;
    scan.disk = disk;
    scan.partition = part.get();
    scan.outputWindow = &sink;
    CancelOnInterrupt();
    g_cancelFlag = 0;
    {
      TerminalProgress progress(args->quiet, "Quick scan");
      scan.progressWindow = &progress;
      QuickScan(scan);
      progress.Finish();
    }
    if (!args->save.empty() && !SaveScanInfo(*disk, args->save, sink, args->force)) {
      status = kExitFailure;
      return;
    }
    if (args->json) {
      PrintPartsJson(*disk);
    } else {
      size_t found = disk->partitions.size() - before;
      std::printf("%zu file system%s found:\n", found, found == 1 ? "" : "s");
      for (size_t i = before; i < disk->partitions.size(); ++i) {
        const PartInfo& p = disk->partitions[i];
        std::printf("  %-12s %-9s start %llu, %s, block %u%s%s\n", PrintableName(p.name).c_str(), p.fsType.c_str(),
                    static_cast<unsigned long long>(p.startOffset), FormatSize(static_cast<uint64_t>(p.sizeBytes)).c_str(),
                    p.blockSize, p.label.empty() ? "" : ", label ", PrintableName(p.label).c_str());
      }
    }
    status = Cancelled() || sink.errors() > 0 ? kExitFailure : kExitOk;
  });
}

void AddRegionCommands(CLI::App& app, int& status) {
  {
    auto* cmd = app.add_subcommand("region", "Probe a byte range of a device named by hand, as a partition would be");
    struct Args {
      TargetOptions target;
      uint64_t start = 0, size = 0;
      bool json = false;
    };
    auto args = std::make_shared<Args>();
    AddTargetOptions(cmd, args->target);
    cmd->add_option("--start", args->start, "Start of the range, bytes from the device's start (any byte)")->required();
    cmd->add_option("--size", args->size, "Size of the range in bytes; it must end before the device's end")->required();
    cmd->add_flag("--json", args->json, "Print the region's partition entry as `delver parts --json` prints entries");
    cmd->footer("The range's start is probed for a file system; what it finds sets the type, size and parameters, "
                "the label is \"Region\". Exit status: 0 success; 1 the target cannot be opened; 2 usage error.");
    cmd->callback([args, &status] {
      DeviceList list;
      int failure = kExitFailure;
      DiskInfo* disk = OpenTarget(args->target, list, &failure);
      if (disk == nullptr) {
        status = failure;
        return;
      }
      if (!RegionRangeValid(*disk, args->start, args->size)) {
        Complain("parameter error! the region must not be empty and must end before the end of " +
                 PrintableName(disk->displayName) + " (" + std::to_string(disk->sizeBytes) + " bytes)");
        status = kExitUsage;
        return;
      }
      TerminalSink sink(false);
      FsAnalysis analysis;
      analysis.disk = disk;
      analysis.outputWindow = &sink;
      if (CreateRegion(analysis, args->start, args->size) != 1) {
        Complain("Create Region: " + PrintableName(disk->displayName) + " failed");
        status = kExitFailure;
        return;
      }
      const PartInfo& p = disk->partitions.back();
      if (args->json) {
        std::printf("%s\n", PartitionJson(p).c_str());
      } else {
        std::printf("%s: %s, start %lld, %s (%lld bytes), block %u, label %s\n", PrintableName(p.name).c_str(),
                    PrintableName(p.fsType).c_str(), static_cast<long long>(p.startOffset),
                    FormatSize(static_cast<uint64_t>(p.sizeBytes)).c_str(), static_cast<long long>(p.sizeBytes),
                    p.blockSize, PrintableName(p.label).c_str());
      }
      status = sink.errors() > 0 ? kExitFailure : kExitOk;
    });
  }
  {
    auto* cmd = app.add_subcommand("image", "Copy a device, a partition or a byte range into a new image file");
    struct Args {
      TargetOptions target;
      std::string partition, output;
      uint64_t start = 0, length = 0;
      bool quiet = false, force = false;
    };
    auto args = std::make_shared<Args>();
    AddTargetOptions(cmd, args->target);
    auto* part = cmd->add_option("-p,--partition", args->partition,
                                 "Copy this partition: its name (\"Partition0\") or its index in `delver parts`");
    auto* start = cmd->add_option("--start", args->start, "Copy from this byte offset (with --length)");
    auto* length = cmd->add_option("--length", args->length, "Copy this many bytes (with --start)");
    start->needs(length);
    length->needs(start);
    part->excludes(start);
    part->excludes(length);
    cmd->add_option("-o,--output", args->output, "The new image file (never a device; an existing file only with --force)")
        ->required();
    cmd->add_flag("--force", args->force, "Replace an existing file named by -o");
    cmd->add_flag("-q,--quiet", args->quiet, "No progress bar");
    cmd->footer("Without -p or --start the whole device is copied. Unreadable pieces are written as zeros and "
                "reported with their offsets. Exit status: 0 every byte copied; 1 the target cannot be opened, the "
                "destination cannot be written, or pieces were unreadable; 2 usage error.");
    cmd->callback([args, lengthOption = length, &status] {
      if (lengthOption->count() > 0 && args->length == 0) {
        Complain("--length 0 copies nothing; give the number of bytes to copy");
        status = kExitUsage;
        return;
      }
      if (!CheckOutputFirst(args->target, args->output, OutputKind::kFile, args->force)) {
        status = kExitFailure;
        return;
      }
      DeviceList list;
      int failure = kExitFailure;
      DiskInfo* disk = OpenTarget(args->target, list, &failure);
      if (disk == nullptr) {
        status = failure;
        return;
      }
      uint64_t offset = 0, length = disk->sizeBytes;
      if (!args->partition.empty()) {
        PartInfo* p = FindPartition(*disk, args->partition);
        if (p == nullptr) {
          status = kExitUsage;
          return;
        }
        offset = static_cast<uint64_t>(std::max<int64_t>(p->startOffset, 0));
        length = static_cast<uint64_t>(std::max<int64_t>(p->sizeBytes, 0));
      } else if (args->length != 0) {
        offset = args->start;
        length = args->length;
      }
      if (length == 0) {
        Complain("nothing to copy: the chosen range is empty");
        status = kExitFailure;
        return;
      }
      TerminalSink sink(false);
      FsAnalysis analysis;
      analysis.disk = disk;
      analysis.outputWindow = &sink;
      CancelOnInterrupt();
      g_cancelFlag = 0;
      std::string error;
      bool ok;
      {
        TerminalProgress progress(args->quiet, "Copying");
        analysis.progressWindow = &progress;
        ok = CopyImage(analysis, offset, length, args->output, &error, args->force);
        progress.Finish();
      }
      if (!ok) {
        Complain(error);
        status = kExitFailure;
        return;
      }
      std::printf("Copied %llu bytes (%s) from byte %llu of %s into %s.\n", static_cast<unsigned long long>(length),
                  FormatSize(length).c_str(), static_cast<unsigned long long>(offset),
                  PrintableName(disk->displayName).c_str(), PrintableName(args->output).c_str());
      status = sink.errors() > 0 ? kExitFailure : kExitOk;
    });
  }
}

void AddFreeSpaceCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("freespace", "Copy the blocks an Ext2/3/4, ReiserFS or XFS partition marks as free into a file");
  struct Args {
    TargetOptions target;
    std::string partition, output;
    bool positioned = false, quiet = false, force = false;
  };
  auto args = std::make_shared<Args>();
  AddTargetOptions(cmd, args->target);
  cmd->add_option("-p,--partition", args->partition, "Partition: its name (\"Partition0\") or its index in `delver parts`")
      ->required();
  cmd->add_option("-o,--output", args->output, "File to write (an existing file only with --force)")->required();
  cmd->add_flag("--force", args->force, "Replace an existing file named by -o");
  cmd->add_flag("--positioned", args->positioned,
                "Write every block at its offset in the partition, so the file mirrors the partition's layout "
                "(default: one block after the other)");
  cmd->add_flag("-q,--quiet", args->quiet, "No progress bar");
  cmd->footer("Ext and ReiserFS blocks in use are written as blocks of zeros; XFS writes its free extents only. "
              "Exit status: 0 success; 1 the target cannot be opened, blocks could not be read or the output could "
              "not be written; 2 usage error (or a partition of another type).");
  cmd->callback([args, &status] {
    if (!CheckOutputFirst(args->target, args->output, OutputKind::kFile, args->force)) {
      status = kExitFailure;
      return;
    }
    DeviceList list;
    int failure = kExitFailure;
    DiskInfo* disk = OpenTarget(args->target, list, &failure);
    if (disk == nullptr) {
      status = failure;
      return;
    }
    PartInfo* part = FindPartition(*disk, args->partition);
    if (part == nullptr) {
      status = kExitUsage;
      return;
    }
    const std::string& t = part->fsType;
    if (t != "Ext2" && t != "Ext3" && t != "Ext4" && t != "ReiserFs" && t != "Xfs") {
      Complain(PrintableName(part->name) + " holds " + PrintableName(t) +
               "; free space is extracted from Ext2/3/4, ReiserFS and XFS partitions");
      status = kExitUsage;
      return;
    }
    TerminalSink sink(false);
    FsAnalysis analysis;
    analysis.disk = disk;
    analysis.partition = part;
    analysis.outputWindow = &sink;
    CancelOnInterrupt();
    g_cancelFlag = 0;
    bool ok;
    {
      TerminalProgress progress(args->quiet, "Free space");
      analysis.progressWindow = &progress;
      ok = ExtractFreeSpace(analysis, args->output, args->positioned ? kFreeSpacePositioned : kFreeSpaceCompact,
                            args->force);
      progress.Finish();
    }
    if (ok && !Cancelled()) {
      struct stat st {};
      uint64_t bytes = stat(args->output.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      std::printf("Free space of %s written into %s: %llu bytes (%s).\n", PrintableName(part->name).c_str(),
                  PrintableName(args->output).c_str(), static_cast<unsigned long long>(bytes), FormatSize(bytes).c_str());
    }
    status = ok && !Cancelled() && sink.errors() == 0 ? kExitOk : kExitFailure;
  });
}

void AddPartsCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("parts", "List the partitions and file systems of an image file or a block device");
  auto target = std::make_shared<TargetOptions>();
  auto json = std::make_shared<bool>(false);
  AddTargetOptions(cmd, *target);
  cmd->add_flag("--json", *json, "Print one JSON object");
  cmd->callback([target, json, &status] {
    DeviceList list;
    int failure = kExitFailure;
    DiskInfo* disk = OpenTarget(*target, list, &failure);
    if (disk == nullptr || (disk->partitions.empty() && !FirstSectorReadable(*disk))) {
      status = disk == nullptr ? failure : kExitFailure;
      return;
    }
    WarnRegionsNotExamined(*disk);
    if (*json) {
      PrintPartsJson(*disk);
    } else {
      PrintParts(*disk);
    }
    status = kExitOk;
  });
}

void AddDevicesCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("devices", "List the drives of this machine with their partitions");
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json, "Print one JSON object per line");
  cmd->callback([json, &status] {
    DeviceList list;
    TerminalSink sink(false);
    EnumerateDrives(list, &sink);
    for (const auto& d : list) WarnRegionsNotExamined(d);
    if (*json) {
      for (const auto& d : list) {
        std::string out = "{\"device\": " + DeviceJson(d) + ", \"serialNumber\": " + JsonString(d.serialNumber) +
                          ", \"vendorId\": " + JsonString(d.vendorId) + ", \"productId\": " + JsonString(d.productId) +
                          ", \"productRevision\": " + JsonString(d.productRevision) + "}, \"partitions\": [";
        for (size_t i = 0; i < d.partitions.size(); ++i) out += (i ? ", " : "") + PartitionJson(d.partitions[i]);
        std::printf("%s]}\n", out.c_str());
      }
    } else if (list.empty()) {
      std::printf("no drives found\n");
    } else {
      bool first = true;
      for (const auto& d : list) {
        if (!first) std::printf("\n");
        first = false;
        PrintParts(d);
      }
    }
    status = kExitOk;
  });
}

}  // namespace delver::cli
