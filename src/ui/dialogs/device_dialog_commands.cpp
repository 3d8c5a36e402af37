/*
 * Runs the device commands that need a dialog: create region, create image, extract free space,
 * and save or open scan information. Each finds its device from the tree selection, refuses when a
 * task or a result window stands in the way, and asks the user for the details. Creating a region
 * finishes on the window's thread; the others claim the task through beginTask and hand the work
 * to the single worker in start. A worker that must change the device list goes back through
 * onWindowThread.
 */
#include "ui/dialogs/device_dialog_commands.h"

#include <QFileInfo>
#include <QThread>

#include "common/text.h"
#include "detection/attach.h"
#include "scan/region.h"
#include "tasks/device_commands.h"
#include "tasks/device_tasks.h"
#include "ui/dialogs/create_region_dlg.h"
#include "ui/dialogs/create_vmdk_dlg.h"
#include "ui/dialogs/free_space_dlg.h"
#include "ui/task_progress.h"
#include "ui/tree_list.h"
#include "ui/ui_text.h"

namespace delver::ui {

DeviceDialogCommands::DeviceDialogCommands(Context context, QObject* parent) : QObject(parent), c_(std::move(context)) {}

// The worker writes to members of this object, and destroying a std::thread that is still joinable
// ends the program, so the worker is dealt with before the members go.
DeviceDialogCommands::~DeviceDialogCommands() { Stop(); }

void DeviceDialogCommands::Stop() { StopWorker(worker_, running_, ended_); }

// Looks the selection up again by the text in column 0: a child item gives its parent's text as
// the device and its own as the partition, a top item gives an empty partition name. any and
// partitionItem describe the tree item alone, so disk and part can be null while any is true.
DeviceDialogCommands::Chosen DeviceDialogCommands::selected() const {
  Chosen chosen;
  TreeListItem* item = c_.tree->GetSelectedItem();
  if (item == nullptr || c_.devices == nullptr) return chosen;
  chosen.any = true;
  TreeListItem* parent = c_.tree->GetParentItem(item);
  chosen.partitionItem = parent != nullptr;
  Selection s = parent != nullptr
                    ? FindSelection(*c_.devices, c_.tree->GetItemText(parent, 0).toStdString(),
                                    c_.tree->GetItemText(item, 0).toStdString())
                    : FindSelection(*c_.devices, c_.tree->GetItemText(item, 0).toStdString(), "");
  chosen.disk = s.disk;
  chosen.part = s.part;
  return chosen;
}

// The device for commands that work on a whole device. A missing selection and a partition item
// both give the warning line; null can also come back without one, when the item matches no
// device.
DiskInfo* DeviceDialogCommands::selectedDevice() {
  if (RefuseWhenBusy(c_.output)) return nullptr;
  Chosen s = selected();
  if (!s.any || s.partitionItem) {
    warn(kDeviceWarning);
    return nullptr;
  }
  return s.disk;
}

// Claims the task first and shows the progress dialog only if that succeeded; null means it was
// refused. After a non-null result the caller must go on to start, so whatever can still fail or
// be cancelled belongs before this call.
TaskProgress* DeviceDialogCommands::beginTask(const char* title, const DiskInfo* disk) {
  if (!BeginTaskOrRefuse(c_.output, disk)) return nullptr;
  auto* progress = new TaskProgress(QString::fromLatin1(title), c_.window);
  progress->show();
  return progress;
}

void DeviceDialogCommands::warn(const char* text) { PostOutputLine(c_.output, "warning", text, kWarning); }

void DeviceDialogCommands::onWindowThread(const std::function<void()>& call) {
  // A blocking queued call to one's own thread would deadlock, hence the direct call there. From
  // the worker the call blocks until it has run, which lets callers capture their locals by
  // reference.
  QMetaObject::invokeMethod(this, call, QThread::currentThread() == thread() ? Qt::DirectConnection
                                                                             : Qt::BlockingQueuedConnection);
}

void DeviceDialogCommands::start(std::function<void()> work) {
  // An earlier worker has ended its task (the busy flag was free): only its return is left.
  if (worker_.joinable()) worker_.join();
  // Both flags are set before the thread exists; set afterwards, they could overwrite the final
  // values of a worker that finished quickly.
  running_ = true;
  ended_ = false;
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    running_ = false;
    ended_ = true;
  });
}

void DeviceDialogCommands::CreateRegion() {
  TreeListItem* item = c_.tree->GetSelectedItem();
  if (item == nullptr) return;
  if (c_.tree->GetParentItem(item) != nullptr) {
    warn(kDeviceWarning);
    return;
  }
  // The device whose name and serial the item shows.
  const std::string name = c_.tree->GetItemText(item, 0).toStdString();
  DiskInfo* disk = nullptr;
  // The first device with this name is taken.
  for (DiskInfo& d : *c_.devices)
    if (d.displayName == name) {
      disk = &d;
      break;
    }
  if (disk == nullptr) return;
  // The region joins the partition list, which a result window or a running task may hold.
  if (c_.refuseShownDevice && c_.refuseShownDevice(*disk)) return;
  if (TaskUsesDevice(*disk)) {
    PostBusyRefusal(c_.output);
    return;
  }
  CreateRegionDlg dialog(*disk, c_.message, c_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  if (!CreateRegionCommand(*disk, dialog.start(), dialog.size(), c_.output).ok()) return;
  // The new region is expected at the end of the partition list. Its name is copied now, and after
  // the rebuild the item is searched for by name from the root, not through the item pointer taken
  // before.
  const QString region = FromUtf8(disk->partitions.back().name);
  if (c_.rebuild) c_.rebuild();
  for (TreeListItem* d = c_.tree->GetRootItem(); d != nullptr; d = c_.tree->GetNextSiblingItem(d)) {
    if (c_.tree->GetItemText(d, 0) != FromUtf8(disk->displayName)) continue;
    for (TreeListItem* p = c_.tree->GetChildItem(d); p != nullptr; p = c_.tree->GetNextSiblingItem(p))
      if (c_.tree->GetItemText(p, 0) == region) c_.tree->SelectItem(p);
  }
}

// Starts an image copy from a device, a partition or a file. The selection only prefills the
// dialog; the source finally used is the one the dialog returns.
void DeviceDialogCommands::CreateImage() {
  if (RefuseWhenBusy(c_.output)) return;
  Chosen s = selected();
  if (!s.any) return;
  if (s.disk == nullptr) {
    warn(kDeviceWarning);
    return;
  }
  // A partition item prefills that partition's range, a device item the whole device.
  const PickedRange prefill = s.part != nullptr ? RangeOf(*s.disk, *s.part) : RangeOf(*s.disk);
  CreateVmdkDlg dialog(*c_.devices, prefill, c_.message, c_.ask, c_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  DiskInfo* source = dialog.source().disk;
  if (source == nullptr) {
    // A file chosen as the source is read as an image of its own, outside the device list.
    auto files = std::make_unique<DeviceList>();
    if (Status opened = OpenImageFile(dialog.source().path, *files); !opened.ok()) {
      PostOutputLine(c_.output, "error", "Open: " + dialog.source().path + " failed: " + opened.message(), kError);
      return;
    }
    fileSource_ = std::move(files);  // an earlier copy's worker has ended its task
    // The worker gets a pointer into this list, so the list has to live in a member and not end
    // with this method.
    source = &fileSource_->front();
  }
  TaskProgress* progress = beginTask("Create Image", source);
  if (progress == nullptr) return;
  // Copied out because the dialog ends with this method while the worker runs on.
  const uint64_t offset = dialog.sourceOffset(), length = dialog.length();
  const std::string destination = dialog.destinationPath();
  OutputSink* out = c_.output;
  start([=] { ImageCopyTask(*source, offset, length, destination, out, progress, [progress] { progress->CloseFromWorker(); }); });
}

void DeviceDialogCommands::ExtractFreeSpace() {
  if (RefuseWhenBusy(c_.output)) return;
  Chosen s = selected();
  // partitionItem is also false when nothing is selected, so that case gets the same warning.
  if (!s.partitionItem) {
    warn("Please select correct partition ");
    return;
  }
  if (s.disk == nullptr || s.part == nullptr) return;
  FreeSpaceDlg dialog(*c_.devices, FromUtf8(s.disk->displayName + ": " + s.part->name), c_.message, c_.ask, c_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  TaskProgress* progress = beginTask("Extract free space", s.disk);
  if (progress == nullptr) return;
  DiskInfo* disk = s.disk;
  // A copy of the partition record, so the worker does not depend on an entry of the device's
  // partition list; the device itself is still used through its pointer.
  const PartInfo part = *s.part;
  const std::string path = dialog.path().toStdString();
  const uint8_t option = dialog.option();
  const bool replace = dialog.replace();
  OutputSink* out = c_.output;
  start([=] {
    FreeSpaceTask(*disk, part, path, option, replace, out, progress, [progress] { progress->CloseFromWorker(); });
  });
}

namespace {

// Saving and opening share the filters, the suffix and the purpose; only saving suggests a file
// name.
FilePick ScanInfoPick(bool save) {
  FilePick pick;
  pick.save = save;
  pick.title = CommandText(save ? 32822 : 32820);
  pick.filters = {QStringLiteral("dvscn files (*.dvscn)"), QStringLiteral("All files (*)")};
  pick.suffix = QStringLiteral("dvscn");
  pick.name = save ? QStringLiteral("delver") : QString();
  pick.purpose = "scaninfo";
  return pick;
}

}  // namespace

void DeviceDialogCommands::SaveScanInformation() {
  DiskInfo* disk = selectedDevice();
  if (disk == nullptr) return;
  const QString path = PickFile(c_.window, ScanInfoPick(true));
  if (path.isEmpty()) return;
  // The save dialog asked before an existing file was chosen.
  const bool replace = QFileInfo::exists(path);
  TaskProgress* progress = beginTask("Save Scan Information", disk);
  if (progress == nullptr) return;
  OutputSink* out = c_.output;
  start([=, p = path.toStdString()] {
    SaveScanInfoTask(*disk, p, replace, out, [progress] { progress->CloseFromWorker(); });
  });
}

void DeviceDialogCommands::OpenScanInformation() {
  DiskInfo* disk = selectedDevice();
  if (disk == nullptr) return;
  // The open replaces the device's scan partitions, which a result window may be showing.
  if (c_.refuseShownDevice && c_.refuseShownDevice(*disk)) return;
  const QString path = PickFile(c_.window, ScanInfoPick(false));
  if (path.isEmpty()) return;
  // Checked before beginTask, so a path that cannot be read never claims the task or opens a
  // progress dialog.
  if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable()) {
    ShowMessage(c_.window, c_.message, QStringLiteral("The file does not exist or the file is occupied"));
    return;
  }
  TaskProgress* progress = beginTask("Open Scan Information", disk);
  if (progress == nullptr) return;
  OutputSink* out = c_.output;
  start([=, this, p = path.toStdString()] {
    OpenScanInfoTask(
        *disk, p, out,
        [this](const std::function<void()>& change) {
          onWindowThread([this, &change] {
            change();
            if (c_.rebuild) c_.rebuild();
          });
        },
        [progress] { progress->CloseFromWorker(); });
  });
}

}  // namespace delver::ui
