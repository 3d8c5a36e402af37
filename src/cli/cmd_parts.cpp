// delver parts: the partitions and file systems of one target. delver devices: the drives.
#include <CLI/CLI.hpp>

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
#include "storage/discovery.h"
#include "storage/reader.h"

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
    std::string partition;
    bool json = false, quiet = false;
  };
  auto args = std::make_shared<Args>();
  AddTargetOptions(cmd, args->target);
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
