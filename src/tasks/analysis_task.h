// The work of a result window's folder tree, without the window: the analysis and filter
// tasks under the busy/cancel protocol, the filter generations, which folders are published
// and listed, and the statistics. The window implements TreePublisher and shows what these
// functions choose; the functions never touch a widget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/filter.h"
#include "analysis/fs_analysis.h"
#include "analysis/result_view.h"
#include "tasks/device_commands.h"
#include "report/output.h"

namespace delver {

// The refusal every command gives while a worker runs.
// The busy flag is claimed with TryBeginTask / BeginTaskOrRefuse and given back with EndTask
// (tasks/device_commands.h), the one protocol every task of the window follows.

// What the window does for a task, called on the worker thread; each call returns once the
// window has done it (the worker waits meanwhile, so the window may read the result then).
class TreePublisher {
 public:
  virtual ~TreePublisher() = default;
  // The result (and its filter marks) is complete: show the top folders of the tree.
  virtual void PublishTree() = 0;
  // The task is over: close the progress dialog (the analysis only).
  virtual void CloseProgress() = 0;
};

// The state of one result window's folder tree that its tasks work on.
struct AnalysisControl {
  FsAnalysis analysis;
  FilterSettings filter;  // the display filter byte and the rest of the filter
  uint32_t filterMark = 0;  // entries whose filterMark equals it are shown
  TreePublisher* publisher = nullptr;

  // "Analyse: DEVICE: PARTITION" style names for the lines.
  std::string DeviceName() const;
  std::string PartitionName() const;
  std::string FsType() const;
};

// The warning for a partition that reaches past the end of its device (a truncated image,
// a device that reports too small a size): "" when the device holds all of it. Both front
// ends say it before an analysis, since such an analysis finds little or nothing and would
// otherwise look like an empty but healthy file system.
std::string TruncationWarning(const DiskInfo& disk, const PartInfo& partition);

// The analysis task. The caller has claimed the busy flag (TryBeginTask) and set up the
// analysis (disk, partition, output, progress, options); the task clears the cancel flag,
// analyses, filters, publishes, closes the progress dialog and clears the busy flag. Lines
// (title "File System", level 0): "Analyse: %s: %s,please wait...", on cancel
// "Analyse: %s: %s is canceled", "Mount: %s: %s files,please wait...",
// "%s: %s Analyse and Mount completed"; before them the truncation warning (level 2) when
// the device ends before the partition does.
void AnalysisTask(AnalysisControl& control);

// The filter task: filter and publish again with the control's settings and filter mark.
// The caller has claimed the busy flag; the task clears it. The cancel flag is not touched.
void FilterTask(AnalysisControl& control);

// The display filter byte an analysis starts with: 0xFF, or 0xFB for partitions of origin 3
// or more.
uint8_t InitialDisplayFilter(const PartInfo& partition);

// An entry's kind as the listing reads it (FILETYPE records keep it in the low four bits).
uint8_t ListedKind(const ResultView& view, const ResultEntry& e);

// The top folders of a published tree, in key order ("Extra Found Files" before "Root");
// they are shown whatever their filter mark.
std::vector<ResultEntry*> PublishedTopFolders(const ResultView& view);

// The sub-folders a folder item shows when it is opened: its folder children whose filter
// mark is mark, in children order.
std::vector<ResultEntry*> VisibleSubfolders(const ResultView& view, const ResultEntry& folder, uint32_t mark);

// One row of a folder's listing.
struct ListedRow {
  ResultEntry* entry = nullptr;
  size_t childIndex = 0;  // its index in the folder's children (for the name it has there)
  bool folder = false;
};

// The rows a folder lists: its children whose filter mark is mark; folders first, sorted by
// name, then the files in children order. A child of unknown kind ends the listing, as a
// damaged folder's rest cannot be trusted.
std::vector<ListedRow> ListFolder(const ResultView& view, const ResultEntry& folder, uint32_t mark);

// Folders, files and total file size below some chosen entries; only entries whose filter
// mark is mark count, and a folder's children are counted with it. Each folder is counted
// once even when damaged folders list each other. With disk (open on the analysis' disk) the
// bytes the files hold on disk are counted too, from their inodes; a file whose inode does
// not say counts its size there.
struct Totals {
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t reserved = 0;  // the file system's own files (journal, resize inode, ...), in neither count
  uint64_t onDisk = 0;
  bool onDiskCounted = false;
};
Totals CountEntries(const ResultView& view, const std::vector<ResultEntry*>& chosen, uint32_t mark,
                    DiskHandle* disk = nullptr);

// The settings pane's size field times its unit (0 Bytes, 1 KB, 2 MB, 3 GB, 4 TB); TB
// multiplies the low 32 bits of the number. A product past 64 bits gives all ones rather than
// a small wrapped size.
uint64_t SizeWithUnit(uint64_t number, int unit);

}  // namespace delver
