// The manual's pictures of the device tree's dialogs: create region, the device picker,
// create image and extract free space, each filled in as an operator would, at its own size.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>

#include "ui/dialogs/create_region_dlg.h"
#include "ui/dialogs/create_vmdk_dlg.h"
#include "ui/dialogs/device_status_dlg.h"
#include "ui/dialogs/free_space_dlg.h"
#include "ui/main_window.h"
#include "ui/tree_list.h"

namespace delver::ui {

namespace {

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Shoot(QDialog& dialog, const QString& path) {
  dialog.show();
  // At the size it opens with: its own when it sets one, else what its layout asks for.
  if (!dialog.testAttribute(Qt::WA_Resized)) dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSize()));
  Wait(200);
  QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  dialog.hide();
  if (image.save(path, "PNG", 9)) return true;
  std::fprintf(stderr, "manual_shots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

bool ShootDeviceDialogs(MainWindow& w, const QString& out) {
  if (w.devices().empty()) return false;
  DiskInfo& disk = w.devices().front();
  bool ok = true;
  {
    CreateRegionDlg region(disk, {}, &w);
    region.startEdit()->setText(QStringLiteral("2048"));
    region.startUnit()->setCurrentIndex(CreateRegionDlg::kSectors);
    region.sizeEdit()->setText(QStringLiteral("16"));
    region.sizeUnit()->setCurrentIndex(CreateRegionDlg::kMB);
    ok = Shoot(region, out + "/create-region.png") && ok;
  }
  {
    DeviceStatusDlg picker(w.devices(), {}, &w);
    TreeList* tree = picker.tree();
    if (TreeListItem* first = tree->GetChildItem(tree->GetRootItem())) tree->SelectItem(first);
    ok = Shoot(picker, out + "/device-picker.png") && ok;
  }
  {
    const PickedRange source = disk.partitions.empty() ? RangeOf(disk) : RangeOf(disk, disk.partitions.front());
    CreateVmdkDlg copy(w.devices(), source, {}, {}, &w);
    SetFilePickHook([](const FilePick&) { return QStringLiteral("/home/operator/cases/partition0.img"); });
    copy.chooseDestinationFile();
    SetFilePickHook({});
    ok = Shoot(copy, out + "/create-image.png") && ok;
  }
  {
    const QString part = disk.partitions.empty() ? QString() : QString::fromStdString(disk.partitions.front().name);
    FreeSpaceDlg free(w.devices(), QString::fromStdString(disk.displayName) + QStringLiteral(": ") + part, {}, {}, &w);
    free.pathEdit()->setText(QStringLiteral("/home/operator/cases/free-space.vmdk"));
    ok = Shoot(free, out + "/free-space.png") && ok;
  }
  return ok;
}

}  // namespace delver::ui
