// Makes the screenshots of the manual: the main window with an image in its device list, a
// result window with its list sorted, the progress dialog of a running task, the hex view of a
// file, the preview of a picture, the device view of a partition, a virtual RAID
// assembled from four members striped from the image, the logic volume dialog and the help
// window. Run by docs/manual/shoot.sh (under Xvfb) as: manual_shots PACK_DIR IMAGE OUT_DIR
// [PACK]; OUT_DIR is the manual's folder (the help window reads it). PACK (DelverLe.lang by
// default) takes the pictures in another language, to look at them.
#include <QApplication>
#include <QDir>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "ui/command_ids.h"
#include "ui/device_window.h"
#include "ui/main_window.h"
#include "ui/help_window.h"
#include "ui/logic_volume_dlg.h"
#include "ui/output_pane.h"
#include "ui/raid_form.h"
#include "raid_stripe.h"
#include "ui/result/file_list_model.h"
#include "ui/result/find_dialog.h"
#include "ui/result/folder_tree_model.h"
#include "ui/result/progress_dialog.h"
#include "ui/result/result_window.h"
#include "ui/scan/file_type_dlg.h"
#include "ui/scan/scan_para_dlg.h"
#include "ui/ui_text.h"
#include "ui/views/device_view_dlg.h"
#include "ui/views/file_view_dlg.h"
#include "ui/views/hex_view_dlg.h"

using namespace delver;
using namespace delver::ui;

namespace delver::ui {
// The device tree's dialogs (dialog_shots.cpp).
bool ShootDeviceDialogs(MainWindow& w, const QString& out);
}  // namespace delver::ui

namespace {

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(QWidget* w, const QString& path) {
  QPixmap shot = w->grab();
  // Keep the pictures small: a palette PNG of the window at its size.
  QImage image = shot.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  if (!image.save(path, "PNG", 9)) {
    std::fprintf(stderr, "manual_shots: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The image striped into four RAID 5 members (left-symmetric, 64 KiB blocks) in dir.
std::vector<std::string> StripeMembers(const std::string& image, const QString& dir) {
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test::StripeFormula f;
  f.parity = test::StripeFormula::kRotating;
  std::vector<std::string> paths;
  int i = 0;
  for (const std::string& member : test::StripeByFormula(bytes, 4, f, 65536, 0)) {
    paths.push_back((dir + QStringLiteral("/member%1.img").arg(i++)).toStdString());
    std::ofstream(paths.back(), std::ios::binary) << member;
  }
  return paths;
}

// The virtual RAID form after its build, with the RAID's partitions in the device tree.
bool ShootRaid(MainWindow& w, const std::string& image, const QString& out) {
  QTemporaryDir dir;
  if (!dir.isValid()) return false;
  const std::vector<std::string> members = StripeMembers(image, dir.path());
  OpenImageFiles(w.devices(), members, w.outputPane());
  w.deviceWindow()->RebuildDeviceTree();
  w.RunCommand(cmd::kNewRaid);
  TreeList* tree = w.deviceWindow()->tree();
  for (TreeListItem* d = tree->GetRootItem(); d != nullptr; d = tree->GetNextSiblingItem(d))
    if (tree->GetItemText(d, 0).contains(QStringLiteral("member"))) {
      tree->SelectItem(d);
      w.RunCommand(cmd::kCtxToRaid);
    }
  RaidFormDlg* form = w.raidForm();
  // Detect reads the layout from the members, as an operator without notes would do.
  form->detectButton()->click();
  for (int waited = 0; TaskRunning() && waited < 120000; waited += 20) Settle(20);
  form->buildButton()->click();
  for (TreeListItem* d = tree->GetRootItem(); d != nullptr; d = tree->GetNextSiblingItem(d))
    if (tree->GetItemText(d, 0).startsWith(QStringLiteral("Virtual Raid"))) tree->SelectItem(d);
  Settle(500);
  bool ok = Save(&w, out + "/raid-form.png");
  for (int r = form->memberCount() - 1; r >= 0; --r) {
    form->memberList()->selectRow(r);
    form->DeleteSelectedMembers();
  }
  return ok;
}

// The logic volume dialog with the image as two extents.
bool ShootLogicVolume(MainWindow& w, const QString& out) {
  LogicVolumeDlg dialog(w.devices(), w.outputPane(), &w);
  dialog.show();
  TreeList* devices = dialog.deviceTree();
  devices->SelectItem(devices->GetRootItem());
  const uint64_t size = w.devices().front().sizeBytes;
  dialog.sizeEdit()->setText(QString::number(size / 2));
  dialog.AddExtent();
  dialog.startEdit()->setText(QString::number(size / 2));
  dialog.sizeEdit()->setText(QString::number(size - size / 2));
  dialog.AddExtent();
  Settle(300);
  const bool ok = Save(&dialog, out + "/logic-volume.png");
  dialog.hide();
  return ok;
}

// Runs shoot on the next modal dialog of type T once it shows (the command's exec() waits).
template <typename T>
void WhenShown(std::function<void(T*)> shoot) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, shoot] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      Settle(300);
      shoot(dialog);
    }
  });
  timer->start(20);
}

// The partition scan's options and the file type choice, then the scan map after a partition
// scan of the image's Ext4 partition with file types.
bool ShootScans(MainWindow& w, const QString& out) {
  TreeList* tree = w.deviceWindow()->tree();
  TreeListItem* ext = nullptr;
  for (TreeListItem* p = tree->GetChildItem(tree->GetRootItem()); p != nullptr; p = tree->GetNextSiblingItem(p))
    if (tree->GetItemText(p, 2) == QStringLiteral("Ext4") && ext == nullptr) ext = p;
  if (ext == nullptr) return false;
  bool ok = true;
  tree->SelectItem(ext);
  WhenShown<CFileTypeDlg>([&](CFileTypeDlg* d) {
    ok = Save(d, out + "/file-types.png") && ok;
    d->reject();
  });
  w.RunCommand(cmd::kFileTypeScan);
  tree->SelectItem(ext);
  WhenShown<CScanParaDlg>([&](CScanParaDlg* d) {
    d->fileTypesBox()->setChecked(true);
    d->saveBox()->setChecked(true);
    d->pathEdit()->setText(QDir::homePath() + QStringLiteral("/demo.dvscn"));
    Settle(200);
    ok = Save(d, out + "/scan-options.png") && ok;
    // The file is not written: saving stays off for the scan itself.
    d->saveBox()->setChecked(false);
    d->startButton()->click();
  });
  w.RunCommand(cmd::kPartitionScan);
  QElapsedTimer waited;
  waited.start();
  while (TaskRunning() && waited.elapsed() < 60000) Settle(50);
  Settle(300);
  return Save(&w, out + "/scan-map.png") && ok;
}

// The hex view of the first file listed in the result window.
bool ShootHexView(ResultWindow* result, const QString& out) {
  FileListModel* files = result->fileModel();
  for (int r = 0; r < files->Count(); ++r) {
    if (files->RowAt(r).folder) continue;
    result->fileList()->setCurrentIndex(files->index(r, 0));
    QEventLoop loop;
    QObject::connect(result, &ResultWindow::viewerLoaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    result->RunCommand(kCmdHexView);
    loop.exec();
    Settle(300);
    QDialog* viewer = result->lastViewer();
    if (viewer == nullptr) return false;
    const bool ok = Save(viewer, out + "/hex-view.png");
    viewer->close();
    return ok;
  }
  return false;
}

// The preview of a picture: the main window's own picture, as a PNG file would hold it.
bool ShootPreview(QWidget* source, const QString& out) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  source->grab().scaled(480, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
  CFileViewDlg preview(std::vector<uint8_t>(png.begin(), png.end()), static_cast<uint64_t>(png.size()),
                       QStringLiteral("png"), QStringLiteral("window.png"));
  preview.resize(640, 440);
  preview.show();
  Settle(300);
  const bool ok = Save(&preview, out + "/file-preview.png");
  preview.hide();
  return ok;
}

// The sector view of the image's first partition.
bool ShootDeviceView(MainWindow& w, const QString& out) {
  TreeList* tree = w.deviceWindow()->tree();
  tree->SelectItem(tree->GetChildItem(tree->GetRootItem()));
  if (!w.deviceWindow()->RunCommand(cmd::kCtxDeviceView) || w.deviceWindow()->lastDeviceView() == nullptr) return false;
  auto* view = qobject_cast<CDeviceViewDlg*>(w.deviceWindow()->lastDeviceView());
  view->sectorEdit()->setText(QStringLiteral("2"));
  view->Go();
  Settle(300);
  const bool ok = Save(view, out + "/device-view.png");
  view->close();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: manual_shots PACK_DIR IMAGE OUT_DIR [PACK]\n");
    return 2;
  }
  const QString packs = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[3]);
  std::string error;
  const QString pack = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("DelverLe.lang");
  if (!LoadLanguagePack((packs + "/" + pack).toStdString(), &error)) {
    std::fprintf(stderr, "manual_shots: %s\n", error.c_str());
    return 1;
  }
  StartOptions options;
  options.images.push_back(argv[2]);
  // The help window reads OUT_DIR as the program folder's manual.
  const QString manual = QFileInfo(out).absoluteFilePath();
  options.programFolder = QFileInfo(manual).absolutePath();
  const bool manualNamed = QFileInfo(manual).fileName() == QStringLiteral("manual");
  MainWindow w(DeviceList{}, options);
  w.resize(1200, 760);
  w.show();
  Settle(500);
  TreeList* tree = w.deviceWindow()->tree();
  TreeListItem* device = tree->GetRootItem();
  if (device == nullptr) {
    std::fprintf(stderr, "manual_shots: the image did not open\n");
    return 1;
  }
  tree->SelectItem(tree->GetChildItem(device));
  Settle(200);
  // Enter on a partition that cannot be analysed (the example's FAT16) says why.
  for (TreeListItem* p = tree->GetChildItem(device); p != nullptr; p = tree->GetNextSiblingItem(p))
    if (tree->GetItemText(p, 2) != QStringLiteral("Ext4")) {
      tree->setFocus();
      tree->SelectItem(p);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(tree, &enter);
      break;
    }
  Settle(200);
  bool ok = Save(&w, out + "/main-window.png");

  // The progress dialog of a quick scan, grabbed while the scan runs.
  tree->SelectItem(device);
  w.RunCommand(cmd::kQuickScan);  // the task waits for this thread before it can end
  for (QProgressDialog* dialog : w.findChildren<QProgressDialog*>()) {
    if (dialog->isVisible()) {
      ok = Save(dialog, out + "/progress-dialog.png") && ok;
      break;
    }
  }
  QElapsedTimer waited;
  waited.start();
  while (TaskRunning() && waited.elapsed() < 60000) Settle(50);
  // The scans refuse a device a result window shows: before the result window opens.
  ok = ShootScans(w, out) && ok;
  w.deviceWindow()->rightTabs()->setCurrentIndex(0);

  // A result window of the image's first partition.
  ResultWindow* result =
      w.openResult(&w.devices().front(), &w.devices().front().partitions.front(),
                   DeviceWindow::ResultTitle(w.devices().front(), w.devices().front().partitions.front()));
  if (result != nullptr) {
    QEventLoop loop;
    QObject::connect(result, &ResultWindow::analysisFinished, &loop, &QEventLoop::quit);
    // The analysis asks for its options first: take them as offered.
    QElapsedTimer asked;
    asked.start();
    while ((result->optionsDialog() == nullptr || !result->optionsDialog()->isVisible()) && asked.elapsed() < 10000)
      Settle(20);
    if (result->optionsDialog() != nullptr) result->optionsDialog()->accept();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    Settle(300);
    // Show Root/notes, whose deleted file is listed in red.
    FolderTreeModel* model = result->folderModel();
    auto child = [](FolderTreeModel::Node* n, const char* name) -> FolderTreeModel::Node* {
      if (n != nullptr)
        for (auto& c : n->children)
          if (c->name == name) return c.get();
      return nullptr;
    };
    FolderTreeModel::Node* root = child(model->Root(), "Root");
    if (root != nullptr) {
      model->ExpandFolderItem(model->IndexOf(root));
      result->folderTree()->expand(model->IndexOf(root));
      if (FolderTreeModel::Node* notes = child(root, "notes"))
        result->folderTree()->setCurrentIndex(model->IndexOf(notes));
    }
    // Sorted by size, largest first: the arrow shows in the header.
    result->fileList()->header()->setSortIndicator(FileListModel::kSize, Qt::DescendingOrder);
    Settle(500);
    ok = Save(&w, out + "/result-window.png") && ok;
    // Find by name over the whole result.
    result->ShowFind();
    if (auto* find = result->findChild<FindDialog*>(QStringLiteral("find"))) {
      find->resize(640, 300);
      find->patternEdit()->setText(QStringLiteral("*.txt"));
      find->Find(find->patternEdit()->text());
      Settle(300);
      ok = Save(find, out + "/find-dialog.png") && ok;
      find->close();
    }
    ok = ShootHexView(result, out) && ok;
    ok = ShootPreview(&w, out) && ok;
    // The statistics of Root: the claimed size, the bytes on disk, the reserved files left out.
    if (root != nullptr) result->folderTree()->setCurrentIndex(model->IndexOf(root));
    Settle(200);
    result->RunCommand(kCmdTreeStatistics);
    Settle(300);
    if (auto* box = result->findChild<QMessageBox*>(QStringLiteral("statistics"))) {
      ok = Save(box, out + "/statistics.png") && ok;
      box->close();
    }
  }
  {
    // A recovery's progress: files and bytes, the rate, the time left and the file at hand.
    ProgressDialog progress(UiText("result.recover.title"));
    progress.ShowFileCounts();
    progress.show();
    Settle(1100);
    progress.ProgressBytes(1288490188ull, 4294967296ull);
    progress.ProgressItems(57406, 200000, "Root/photos/2019/summer/IMG_4711.JPG");
    Settle(300);
    ok = Save(&progress, out + "/recover-progress.png") && ok;
    progress.Finish();
  }
  // Back to the device window for the RAID and the logic volume.
  w.mdiArea()->setActiveSubWindow(w.mdiArea()->subWindowList().front());
  Settle(200);
  ok = ShootDeviceView(w, out) && ok;
  ok = ShootLogicVolume(w, out) && ok;
  ok = ShootDeviceDialogs(w, out) && ok;
  ok = ShootRaid(w, argv[2], out) && ok;
  if (manualNamed && w.RunCommand(cmd::kHelp) && w.helpWindow() != nullptr) {
    w.helpWindow()->resize(820, 560);
    w.helpWindow()->showPage(QStringLiteral("result-window.html"));
    Settle(500);
    ok = Save(w.helpWindow(), out + "/help-window.png") && ok;
    w.helpWindow()->close();
  }
  w.close();
  return ok ? 0 : 1;
}
