// delver carve: the file-signature scan of a device or partition; lists the files found by
// their headers and, with -o, writes each one out as the FILETYPE tree names it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/result_view.h"
#include "analysis/type_tree.h"
#include "cli/analysis_session.h"
#include "cli/cli_common.h"
#include "common/format.h"
#include "scan/file_signatures.h"
#include "scan/partition_scan.h"
#include "storage/reader.h"
#include "tasks/recover_folder.h"

namespace delver::cli {

namespace {

struct CarveArgs {
  TargetOptions target;
  std::string partition, types = "all", outDir, save;
  bool json = false, quiet = false, force = false, keepIncomplete = false;
};

// "all" or a comma-separated list of type names; false with a message for an unknown name.
bool ParseTypes(const std::string& list, FileTypeSelection& selection, std::string& error) {
  if (list == "all") {
    selection = AllFileTypes();
    return true;
  }
  selection.fill(0);
  std::stringstream in(list);
  std::string name;
  bool any = false;
  while (std::getline(in, name, ',')) {
    if (name.empty()) continue;
    std::optional<uint32_t> type = FileTypeByName(name);
    if (!type) {
      error = "unknown file type \"" + PrintableName(name) + "\"; the types are:";
      for (uint32_t t = 0; t < kFileTypeCount; ++t) error += " " + std::string(FileTypeName(t));
      return false;
    }
    selection[*type] = 1;
    any = true;
  }
  if (!any) error = "no file type named in --types";
  return any;
}

int RunCarve(const CarveArgs& args) {
  FileTypeSelection selection{};
  std::string error;
  if (!ParseTypes(args.types, selection, error)) {
    Complain(error);
    return kExitUsage;
  }
  if (!args.save.empty() && !CheckOutputFirst(args.target, args.save, OutputKind::kFile, args.force))
    return kExitFailure;
  if (!args.outDir.empty() && !CheckOutputFirst(args.target, args.outDir, OutputKind::kFolder, false))
    return kExitFailure;
  DeviceList devices;
  int failure = kExitFailure;
  DiskInfo* disk = OpenTarget(args.target, devices, &failure);
  if (disk == nullptr) return failure;
  // The scan appends a partition: work on a copy of the chosen one, not a pointer into the list.
  std::unique_ptr<PartInfo> part;
  if (!args.partition.empty()) {
    PartInfo* chosen = FindPartition(*disk, args.partition);
    if (chosen == nullptr) return kExitUsage;
    part = std::make_unique<PartInfo>(*chosen);
  }
  ClearFileTypeResults(*disk, part.get());

  TerminalSink sink(args.quiet);
  CancelOnInterrupt();
  g_cancelFlag = 0;
  FsAnalysis scan;
  scan.disk = disk;
  scan.partition = part.get();
  scan.outputWindow = &sink;
  {
    TerminalProgress progress(args.quiet, "Carving");
    scan.progressWindow = &progress;
    ScanFileTypes(scan, selection);
    progress.Finish();
  }
  bool interrupted = Cancelled();
  if (!args.save.empty() && !SaveScanInfo(*disk, args.save, sink, args.force)) return kExitFailure;
  const FileHitSet& hits = disk->scanState.fileHits;
  if (args.json) {
    for (const FileHit& h : hits)
      std::printf("{\"offset\": %llu, \"type\": %s, \"size\": %llu}\n", static_cast<unsigned long long>(h.offset),
                  JsonString(FileTypeName(h.type)).c_str(), static_cast<unsigned long long>(h.size));
  } else {
    std::printf("%-16s %-15s %s\n", "Offset", "Type", "Size");
    for (const FileHit& h : hits)
      std::printf("%-16llu %-15s %s\n", static_cast<unsigned long long>(h.offset),
                  std::string(FileTypeName(h.type)).c_str(),
                  h.size ? std::to_string(h.size).c_str() : "(to the next hit)");
    std::printf("%zu files found by their headers.\n", hits.size());
  }
  if (interrupted) {
    std::fprintf(stderr, "delver: interrupted: the scan did not reach the end of the range\n");
    return kExitFailure;
  }
  if (sink.errors() > 0 && args.outDir.empty()) return kExitFailure;
  if (args.outDir.empty()) return kExitOk;

  // The hits as the FILETYPE tree names them, recovered like any analysed tree.
  if (disk->partitions.empty() || disk->partitions.back().fsType != "FILETYPE") return kExitFailure;
  FsAnalysis typed;
  typed.disk = disk;
  typed.partition = &disk->partitions.back();
  typed.outputWindow = &sink;
  if (!AnalysePartition(typed)) return kExitFailure;
  ResultView view(typed);
  std::vector<RecoveryChoice> chosen;
  for (ResultEntry* top : view.TopFolders()) chosen.push_back({top, view.Name(*top)});
  ScopedDisk handle(disk);
  if (!handle.ok()) {
    Complain(PrintableName(disk->displayName) + ": cannot be opened for reading");
    return kExitFailure;
  }
  TerminalProgress progress(args.quiet, "Writing");
  RecoverySummary s;
  RecoverOptions options;
  options.keepIncomplete = args.keepIncomplete;
  bool made = RecoverToFolder(view, *handle.handle(), chosen, args.outDir, options, &progress, s, &error);
  progress.Finish();
  if (!made) {
    Complain(error);
    return kExitFailure;
  }
  // Listing goes to standard output; with --json the summary goes to standard error so the
  // output stays JSON Lines.
  FILE* out = args.json ? stderr : stdout;
  std::fprintf(out, "Written into %s: %llu files (%llu bytes, %s).\n", PrintableName(args.outDir).c_str(),
               static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.bytes),
               FormatSize(s.bytes).c_str());
  for (const std::string& l : s.renamed) std::fprintf(out, "  renamed: %s\n", l.c_str());
  for (const std::string& l : s.failed) std::fprintf(out, "  incomplete: %s\n", l.c_str());
  if (s.outputFailed) Complain(s.stopReason);
  return s.Clean() && sink.errors() == 0 ? kExitOk : kExitFailure;
}

struct ScanArgs {
  TargetOptions target;
  std::string partition, types, save;
  bool quiet = false, force = false;
};

int RunScan(const ScanArgs& args) {
  ScanOptions options;
  std::string error;
  if (!args.types.empty()) {
    if (!ParseTypes(args.types, options.selection, error)) {
      Complain(error);
      return kExitUsage;
    }
    options.flags |= kScanFileTypes;
  }
  if (!args.save.empty()) {
    if (!CheckOutputFirst(args.target, args.save, OutputKind::kFile, args.force)) return kExitFailure;
    options.flags |= kScanWriteInfo;
    options.path = args.save;
    options.replace = args.force;
  }
  DeviceList devices;
  int failure = kExitFailure;
  DiskInfo* disk = OpenTarget(args.target, devices, &failure);
  if (disk == nullptr) return failure;
  PartInfo* chosen = FindPartition(*disk, args.partition);
  if (chosen == nullptr) return kExitUsage;
  std::string fs = chosen->fsType;
  if (fs != "Ext2" && fs != "Ext3" && fs != "Ext4" && fs != "ReiserFs" && fs != "Xfs") {
    Complain("the partition scan reads Ext2/3/4, ReiserFS and XFS partitions; " + PrintableName(chosen->name) +
             " holds " + (fs.empty() ? std::string("no known file system") : PrintableName(fs)) +
             " (`delver carve` finds files by their headers on any partition)");
    return kExitUsage;
  }
  // The scan appends to the list the partition lives in: keep a copy (and use only the copy
  // from here on). A copy an earlier scan left (restored with --scan-info) is replaced, so each
  // scan leaves one.
  PartInfo part = *chosen;
  chosen = nullptr;
  RemoveEarlierScanCopy(*disk, part);
  size_t before = disk->partitions.size();

  TerminalSink sink(args.quiet);
  CancelOnInterrupt();
  g_cancelFlag = 0;
  FsAnalysis scan;
  scan.disk = disk;
  scan.partition = &part;
  scan.outputWindow = &sink;
  int opened;
  {
    TerminalProgress progress(args.quiet, "Partition scan");
    scan.progressWindow = &progress;
    opened = ScanPartition(scan, options);
    progress.Finish();
  }
  if (opened == 0) return kExitFailure;
  const ScanState& sets = disk->scanState;
  auto sectors = [](const BlockRunSet& runs) {
    unsigned long long n = 0;
    for (const BlockRun& r : runs) n += r.count;
    return n;
  };
  std::printf("Scanned %s (%s, start %lld, %s):\n", PrintableName(part.name).c_str(), part.fsType.c_str(),
              static_cast<long long>(part.startOffset), FormatSize(static_cast<uint64_t>(part.sizeBytes)).c_str());
  if (fs == "ReiserFs") {
    std::printf("  leaf nodes:       %zu\n", sets.reiserLeafBlocks.size());
  } else {
    const BlockRunSet& inodes = fs == "Xfs" ? sets.xfsInodeRuns : sets.extInodeRuns;
    const BlockRunSet& dirs = fs == "Xfs" ? sets.xfsDirBlocks : sets.extDirBlocks;
    std::printf("  inode sectors:    %llu (in %zu runs)\n", sectors(inodes), inodes.size());
    std::printf("  directory blocks: %zu\n", dirs.size());
  }
  if (options.flags & kScanFileTypes) std::printf("  files by header:  %zu\n", sets.fileHits.size());
  for (size_t i = before; i < disk->partitions.size(); ++i) {
    const PartInfo& p = disk->partitions[i];
    std::printf("Added %s: %s\n", PrintableName(p.name).c_str(),
                p.origin == kOriginPartScan ? "the scan copy; `delver ls -p` analyses it with the blocks found"
                                            : "the files found by their headers (FILETYPE)");
  }
  if (!args.save.empty() && sink.errors() == 0)
    std::printf("Saved to %s; load it with --scan-info.\n", PrintableName(args.save).c_str());
  if (Cancelled()) {
    std::fprintf(stderr, "delver: interrupted: the scan did not reach the end of the partition\n");
    return kExitFailure;
  }
  return sink.errors() == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void AddScanCommand(CLI::App& app, int& status) {
  auto args = std::make_shared<ScanArgs>();
  auto* cmd = app.add_subcommand(
      "scan", "Partition scan: find the inode tables, folder blocks and leaf nodes left anywhere in a partition");
  AddTargetOptions(cmd, args->target);
  cmd->add_option("-p,--partition", args->partition,
                  "Partition to scan (Ext2/3/4, ReiserFS or XFS): its name (\"Partition0\") or its index in "
                  "`delver parts`")
      ->required();
  cmd->add_option("--types", args->types,
                  "Also find files by their headers in the same pass: a comma-separated list of types as "
                  "`delver carve --types` takes, or \"all\"");
  cmd->add_option("--save", args->save,
                  "Save the scan results as a scan information file (FILE.dvscn), also after an interrupt, for "
                  "`delver ls|cat|recover TARGET --scan-info FILE.dvscn -p PartitionN` later");
  cmd->add_flag("--force", args->force, "Replace an existing file named by --save");
  cmd->add_flag("-q,--quiet", args->quiet, "No progress bar and no information lines (errors still show)");
  cmd->footer("The scan adds a copy of the partition (and, with --types, a FILETYPE partition); analysing the copy "
              "with `delver ls TARGET --scan-info FILE.dvscn -p PartitionN` uses every block found, which reaches "
              "files whose folders or group descriptors are gone. Exit status: 0 success; 1 the target cannot be "
              "opened, a piece could not be read, the file could not be saved or the scan was interrupted; 2 usage "
              "error.");
  cmd->callback([args, &status] { status = RunScan(*args); });
}

void AddCarveCommand(CLI::App& app, int& status) {
  auto args = std::make_shared<CarveArgs>();
  auto* cmd = app.add_subcommand("carve", "Find files by their headers alone (no file-system metadata needed)");
  AddTargetOptions(cmd, args->target);
  cmd->add_option("-p,--partition", args->partition,
                  "Partition to scan: its name (\"Partition0\") or its index in `delver parts`; default: the whole device");
  cmd->add_option("--types", args->types,
                  "Types to look for, comma-separated (JPG, PNG, GIF, TIF, PSD, BMP, RM, SWF, RMVB, ASF, WMA, MPG, AVI, "
                  "MP4, 3GP, WAV, MOV, MTS, MDB, XML, RTF, ISO, PDF, DOC-XLS-PPT, DOCX-XLSX-PPTX, RAR, ZIP, CHM, LNK; "
                  "any case), or \"all\" (default)");
  cmd->add_option("-o,--output", args->outDir,
                  "Write every file found into this folder (created when missing), one folder per type as "
                  "\"Root/JPG0/0.JPG\"; a file whose header tells no size runs to the next file found");
  cmd->add_flag("--keep-incomplete", args->keepIncomplete,
                "Keep a file whose writing was interrupted or failed as NAME.incomplete (default: removed)");
  cmd->add_option("--save", args->save,
                  "Save the hits and the FILETYPE partition as a scan information file (FILE.dvscn), for "
                  "`delver ls|cat|recover TARGET --scan-info FILE.dvscn -p PartitionN` later");
  cmd->add_flag("--force", args->force, "Replace an existing file named by --save");
  cmd->add_flag("--json", args->json,
                "JSON Lines: {\"offset\", \"type\", \"size\"}; offset in bytes from the device's start, size 0 "
                "when the header does not tell it");
  cmd->add_flag("-q,--quiet", args->quiet, "No progress bar and no information lines (errors still show)");
  cmd->footer("Exit status: 0 success; 1 the target cannot be opened, a piece could not be read, the scan was "
              "interrupted or a file could not be written completely; 2 usage error.");
  cmd->callback([args, &status] { status = RunCarve(*args); });
}

}  // namespace delver::cli
