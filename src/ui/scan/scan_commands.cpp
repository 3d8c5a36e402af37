// The device window's partition scan and file type scan commands: their checks, their
// dialogs, and the worker that runs the shared task with the progress dialog and the map.
#include <QMetaObject>

#include "tasks/device_commands.h"
#include "tasks/scan_tasks.h"
#include "ui/device_window.h"
#include "ui/scan/file_type_dlg.h"
#include "ui/scan/scan_dlg.h"
#include "ui/scan/scan_para_dlg.h"
#include "ui/task_progress.h"
#include "ui/ui_text.h"

namespace delver::ui {

void DeviceWindow::partitionScan() {
  if (RefuseWhenBusy(services_.output)) return;
  right_->setCurrentWidget(scanMap_);
  // Only a partition is scanned; a device item (or none) does nothing.
  TreeListItem* item = tree_->GetSelectedItem();
  if (item == nullptr || tree_->GetParentItem(item) == nullptr) return;
  Chosen c = Select(item);
  if (c.disk == nullptr || c.part == nullptr) {
    PostOutputLine(services_.output, "warning", kDeviceWarning, kWarning);
    return;
  }
  if (!PartitionScanReads(c.part->fsType)) {
    PostOutputLine(services_.output, "warning", "The file system is not correct", kWarning);
    return;
  }
  if (refuseShownDevice(*c.disk)) return;
  CScanParaDlg dialog(*c.disk, *c.part, this);
  if (services_.message) dialog.setMessageHook(services_.message);
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog was modal, but the tree may have been rebuilt meanwhile: look the partition up again.
  c = Select(tree_->GetSelectedItem());
  if (c.disk == nullptr || c.part == nullptr) return;
  if (!BeginTaskOrRefuse(services_.output, c.disk)) return;
  scanMap_->SetScanned(FromUtf8(c.disk->displayName), FromUtf8(c.part->name));
  auto* progress = new TaskProgress(QStringLiteral("Scan Partition"), window());
  progress->show();
  DiskInfo* disk = c.disk;
  // Copied here, where the partition list may change; the worker never reads the list.
  const PartInfo part = *c.part;
  const ScanOptions options = dialog.options();
  OutputSink* out = services_.output;
  PromptSink* prompt = services_.prompt;
  // The window joins its worker before its children go: the map outlives every report.
  CScanDlg* map = scanMap_;
  startWorker([this, disk, part, options, out, progress, map, prompt] {
    PartitionScanTask(*disk, part, options, out, progress, &TaskCancel(), publishHere(),
                      [map](uint64_t value, uint8_t kind, uint8_t state) {
                        // Sent, as the scan's report is: the map shows every cell in order.
                        QMetaObject::invokeMethod(
                            map, [map, value, kind, state] { map->ScanProgress(value, kind, state); },
                            Qt::BlockingQueuedConnection);
                      },
                      prompt);
    workerFinished(progress);
    EndTask();
  });
}

void DeviceWindow::fileTypeScan() {
  Chosen c = SelectedForTask();
  if (c.disk == nullptr || refuseShownDevice(*c.disk)) return;
  CFileTypeDlg dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  c = Select(tree_->GetSelectedItem());
  if (c.disk == nullptr) return;
  if (!BeginTaskOrRefuse(services_.output, c.disk)) return;
  auto* progress = new TaskProgress(QStringLiteral("Scan File Type"), window());
  progress->show();
  DiskInfo* disk = c.disk;
  const bool wholeDevice = c.part == nullptr;
  const PartInfo range = wholeDevice ? PartInfo{} : *c.part;
  const FileTypeSelection selection = dialog.selection();
  OutputSink* out = services_.output;
  startWorker([this, disk, wholeDevice, range, selection, out, progress] {
    FileTypeScanTask(*disk, wholeDevice ? nullptr : &range, selection, out, progress, &TaskCancel(), publishHere());
    workerFinished(progress);
    EndTask();
  });
}

}  // namespace delver::ui
