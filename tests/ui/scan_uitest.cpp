// The scan map, the partition scan's options dialog, the three-state tree and the file type
// dialog on the offscreen platform; a partition scan and a file type scan started from the
// window over a real ext4 image (mke2fs -d), which must stay byte-identical.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "common/format.h"
#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "tasks/scan_tasks.h"
#include "test_support.h"
#include "ui/command_ids.h"
#include "ui/device_window.h"
#include "ui/main_window.h"
#include "ui/output_pane.h"
#include "ui/result/folder_tree_model.h"
#include "ui/result/result_window.h"
#include "ui/scan/file_type_dlg.h"
#include "ui/scan/muti_tree_ctrl.h"
#include "ui/scan/scan_dlg.h"
#include "ui/scan/scan_map_geometry.h"
#include "ui/scan/scan_para_dlg.h"
#include "ui/ui_text.h"

#include "ui_test_support.h"

using namespace delver;
using namespace delver::uitest;
using namespace delver::ui;

namespace {

// A JPEG and a PNG written by Qt, each with a pattern that does not compress away.
void WritePictures(const QString& dir) {
  QImage picture(160, 120, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb((x * 7 + y) & 255, (x * y) & 255, (y * 5) & 255));
  QVERIFY(picture.save(dir + QStringLiteral("/photo.jpg"), "JPG", 90));
  QVERIFY(picture.save(dir + QStringLiteral("/chart.png"), "PNG"));
}

// A disk image with an MBR and one ext4 partition of 9 MiB at 1 MiB, filled from a folder by
// mke2fs: four whole 2 MiB pieces and a remainder, so the scan map gets two cells.
std::string MakeExt4Disk(const test::TempDir& dir) {
  const std::string tree = dir / "tree", fs = dir / "fs.img", disk = dir / "disk.img";
  const std::string q = test::ShellQuote(tree);
  test::RunOk("mkdir -p " + q + "/docs " + q + "/pictures && printf 'hello\\n' > " + q + "/docs/a.txt");
  WritePictures(QString::fromStdString(tree + "/pictures"));
  test::RunOk("mke2fs -q -F -t ext4 -d " + q + " " + test::ShellQuote(fs) + " 9M");
  test::RunOk("dd if=/dev/zero of=" + test::ShellQuote(disk) + " bs=1M count=11 status=none");
  test::RunOk("printf 'start=2048, size=18432, type=83\\n' | sfdisk -q " + test::ShellQuote(disk));
  test::RunOk("dd if=" + test::ShellQuote(fs) + " of=" + test::ShellQuote(disk) +
              " bs=1M seek=1 conv=notrunc status=none");
  return disk;
}

int CountText(const MainWindow& w, const QString& text) {
  int n = 0;
  for (const auto& r : w.outputPane()->model()->rows()) n += r.text == text ? 1 : 0;
  return n;
}

// Answers the next modal dialog of type T (the command's exec() waits for it) with answer.
template <typename T>
void AnswerDialog(std::function<void(T*)> answer, bool* answered) {
  *answered = false;
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, answered] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      *answered = true;
      answer(dialog);
    }
  });
  timer->start();
}

// Closes any modal dialog that opens meanwhile (a command that must open none) and counts it.
struct NoDialog {
  int opened = 0;
  QTimer timer;
  NoDialog() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        ++opened;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      }
    });
    timer.start();
  }
};

// The rectangle of an item's check box in a tree widget.
QRect CheckBoxRect(QTreeWidget* tree, QTreeWidgetItem* item) {
  QStyleOptionViewItem option;
  option.initFrom(tree);
  option.rect = tree->visualItemRect(item);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
}

QRgb CentreOf(const QPixmap& image) { return image.toImage().pixel(image.width() / 2, image.height() / 2); }

TreeListItem* ChildWithText(TreeList* tree, TreeListItem* parent, int column, const QString& text) {
  for (TreeListItem* c = tree->GetChildItem(parent); c != nullptr; c = tree->GetNextSiblingItem(c))
    if (tree->GetItemText(c, column) == text) return c;
  return nullptr;
}

// Double-clicks a partition of the device tree and waits for its result window's analysis.
ResultWindow* OpenAnalysed(MainWindow& w, TreeListItem* item) {
  TreeList* tree = w.deviceWindow()->tree();
  const QRect r = tree->visualRect(tree->listModel()->indexOf(item));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  if (w.resultWindows().size() != 1) return nullptr;
  ResultWindow* result = w.resultWindows().front();
  QSignalSpy analysed(result, &ResultWindow::analysisFinished);
  if (!QTest::qWaitFor([&] { return result->optionsDialog() != nullptr && result->optionsDialog()->isVisible(); }, 10000))
    return nullptr;
  result->optionsDialog()->accept();
  return analysed.wait(60000) ? result : nullptr;
}

int CountOrigin(const DiskInfo& disk, uint8_t origin) {
  int n = 0;
  for (const PartInfo& p : disk.partitions) n += p.origin == origin ? 1 : 0;
  return n;
}

}  // namespace

class ScanTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { LoadPack("DelverLe.lang"); }

  void cellArithmetic() {
    using namespace scanmap;
    const int bar = 17;
    // Forty cells a row at 16 x 40 plus the scroll bar; leftover pixels make no cell.
    QCOMPARE(CellsPerRow(16 * 40 + bar, bar), 40);
    QCOMPARE(CellsPerRow(16 * 40 + bar + 15, bar), 40);
    QCOMPARE(CellsPerRow(16 * 41 + bar, bar), 41);
    QCOMPARE(CellsPerRow(10, bar), 1);  // narrower than a cell: still one a row, no division by 0
    QCOMPARE(CellAt(0, 1, 1, 40), 41);
    QCOMPARE(PlaceOf(41, 0, 40).column, 1);
    QCOMPARE(PlaceOf(41, 0, 40).row, 1);
    QCOMPARE(PlaceOf(41, 40, 40).row, 0);
    QCOMPARE(CellAtPoint(16 + 8, 16 + 8, 0, 40), 41);
    QCOMPARE(ScrollMaximum(2500, 40), 62);
    QCOMPARE(ScrollByRows(0, -1, 2500, 40), 0);
    QCOMPARE(ScrollByRows(0, 1, 2500, 40), 40);
    QCOMPARE(ScrollByRows(62 * 40, 1, 2500, 40), 62 * 40);
    QCOMPARE(VisibleRows(100), 6);
    QCOMPARE(GridHeight(501), 400);
    // Pairs of one width: x = g, 2g + w, 3g + 2w with g = (width - 3w) / 4.
    auto xs = LegendPairX(600, {100, 100, 100});
    QCOMPARE(xs[0], 75);
    QCOMPARE(xs[1], 250);
    QCOMPARE(xs[2], 425);
    xs = LegendPairX(600, {100, 200, 60});
    QCOMPARE(xs[0], 60);
    QCOMPARE(xs[1], 220);
    QCOMPARE(xs[2], 480);
  }

  void gridDrawsStatesAndScrolls() {
    CScanDlg page;
    QStringList shown;
    page.setMessageHook([&](const QString& t) { shown << t; });
    CDeviceScanCtrl* grid = page.grid();
    const int bar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    page.resize(16 * 40 + bar, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(grid->width(), 16 * 40 + bar);
    QCOMPARE(grid->cellsPerRow(), 40);
    QCOMPARE(grid->cellCount(), 1000u);
    QCOMPARE(grid->currentCell(), -1);

    page.ScanProgress(2500, 1, 0);
    for (uint8_t state : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) page.ScanProgress(1048576, 0, state);
    page.ScanProgress(99, 7, 3);  // an unknown kind is ignored
    QCOMPARE(page.reported(), 4u);
    QCOMPARE(grid->currentCell(), 3);
    QCOMPARE(grid->StateOf(1), uint8_t(1));
    QCOMPARE(grid->ImageOf(2), 2);
    QCOMPARE(grid->ImageOf(3), CDeviceScanCtrl::kCurrentImage);
    // Cell 41 (column 1 of row 1) is drawn as the current cell once reached.
    grid->SetCell(41, 3);
    const QImage shot = grid->grab().toImage();
    const auto& images = CDeviceScanCtrl::Images();
    QCOMPARE(shot.pixel(16 + 8, 16 + 8), CentreOf(images[4]));
    QCOMPARE(shot.pixel(3 * 16 + 8, 8), CentreOf(images[3]));
    QCOMPARE(shot.pixel(1 * 16 + 8, 8), CentreOf(images[1]));
    QCOMPARE(shot.pixel(39 * 16 + 8, 2 * 16 + 8), CentreOf(images[0]));
    // The five images differ from one another.
    for (int a = 0; a < 5; ++a)
      for (int b = a + 1; b < 5; ++b) QVERIFY(CentreOf(images[a]) != CentreOf(images[b]));
    // A double-click names the cell under it.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(16 + 8, 16 + 8));
    QCOMPARE(shown, QStringList{QStringLiteral("41")});

    // Scrolling moves by rows, within the range the cell count gives.
    QCOMPARE(grid->scrollBar()->maximum(), 62);
    grid->ScrollRows(1);
    QCOMPARE(grid->topIndex(), 40);
    QCOMPARE(grid->scrollBar()->value(), 1);
    grid->scrollBar()->setValue(10);  // thumb or page
    QCOMPARE(grid->topIndex(), 400);
    grid->ScrollRows(-20);
    QCOMPARE(grid->topIndex(), 0);
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(8, 8));
    grid->ScrollRows(1000);
    QCOMPARE(grid->topIndex(), 62 * 40);

    // A reset with 2500 cells clears the states and the current cell.
    page.ScanProgress(2500, 1, 0);
    QCOMPARE(grid->cellCount(), 2500u);
    QCOMPARE(grid->currentCell(), -1);
    QCOMPARE(grid->topIndex(), 0);
    QCOMPARE(page.reported(), 0u);
    for (int cell : {1, 2, 3, 41}) QCOMPARE(grid->StateOf(cell), uint8_t(0));
    QCOMPARE(grid->ImageOf(41), 0);
  }

  void legendSitsEvenlyUnderTheGrid_data() {
    QTest::addColumn<QString>("pack");
    QTest::newRow("English") << "DelverLe.lang";
    QTest::newRow("Traditional Chinese") << "DelverLf.lang";
    QTest::newRow("Simplified Chinese") << "DelverLz.lang";
  }
  void legendSitsEvenlyUnderTheGrid() {
    QFETCH(QString, pack);
    LoadPack(pack.toLatin1().constData());
    CScanDlg page;
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.grid()->geometry(), QRect(0, 0, 700, 400));
    // Equal gaps before, between and after the pairs; each text 3 pixels after its icon.
    const int gap = page.legendIcon(0)->x();
    QVERIFY(gap >= scanmap::kLegendMinGap);
    for (int i = 0; i < 3; ++i) {
      QLabel* icon = page.legendIcon(i);
      QLabel* text = page.legendText(i);
      QVERIFY(icon->y() >= 400 + scanmap::kLegendGap);
      QCOMPARE(text->x(), icon->x() + 16 + scanmap::kLegendTextGap);
      QVERIFY2(text->width() >= text->sizeHint().width(), qPrintable(text->text()));  // nothing clipped
      const int next = i < 2 ? page.legendIcon(i + 1)->x() : page.width();
      QVERIFY(qAbs(next - text->geometry().right() - 1 - gap) <= 3);  // rounding of the gap
    }
    // Too narrow for the three side by side: one under the other, nothing overlapping.
    page.resize(200, 500);
    QTRY_COMPARE(page.grid()->width(), 200);
    for (int i = 0; i < 2; ++i) QVERIFY(page.legendIcon(i + 1)->y() > page.legendIcon(i)->y());
    QCOMPARE(page.legendIcon(0)->x(), page.legendIcon(2)->x());
    LoadPack("DelverLe.lang");
  }

  void threeStateTree() {
    CMutiTreeCtrl tree;
    QTreeWidgetItem* top = tree.AddItem(QStringLiteral("top"));
    QTreeWidgetItem* group = tree.AddItem(QStringLiteral("group"), top);
    QTreeWidgetItem* a = tree.AddItem(QStringLiteral("a"), group);
    QTreeWidgetItem* b = tree.AddItem(QStringLiteral("b"), group);
    QTreeWidgetItem* other = tree.AddItem(QStringLiteral("other"), top);
    tree.expandAll();
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    QCOMPARE(CMutiTreeCtrl::StateOf(top), CMutiTreeCtrl::kClear);

    // A click on one of two children's boxes: the child is set, its parents partly set.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckBoxRect(&tree, a).center());
    QCOMPARE(CMutiTreeCtrl::StateOf(a), CMutiTreeCtrl::kSet);
    QCOMPARE(CMutiTreeCtrl::StateOf(b), CMutiTreeCtrl::kClear);
    QCOMPARE(CMutiTreeCtrl::StateOf(group), CMutiTreeCtrl::kPartly);
    QCOMPARE(CMutiTreeCtrl::StateOf(top), CMutiTreeCtrl::kPartly);
    // The space bar on the other child: both set, the group set, the top still partly.
    tree.setFocus();
    tree.setCurrentItem(b);
    QTest::keyClick(tree.viewport(), Qt::Key_Space);
    QCOMPARE(CMutiTreeCtrl::StateOf(b), CMutiTreeCtrl::kSet);
    QCOMPARE(CMutiTreeCtrl::StateOf(group), CMutiTreeCtrl::kSet);
    QCOMPARE(CMutiTreeCtrl::StateOf(top), CMutiTreeCtrl::kPartly);
    // A partly set item turns set, with everything below it.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckBoxRect(&tree, top).center());
    QCOMPARE(CMutiTreeCtrl::StateOf(top), CMutiTreeCtrl::kSet);
    QCOMPARE(CMutiTreeCtrl::StateOf(other), CMutiTreeCtrl::kSet);
    // A set item turns clear, with everything below it.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckBoxRect(&tree, group).center());
    QCOMPARE(CMutiTreeCtrl::StateOf(a), CMutiTreeCtrl::kClear);
    QCOMPARE(CMutiTreeCtrl::StateOf(b), CMutiTreeCtrl::kClear);
    QCOMPARE(CMutiTreeCtrl::StateOf(top), CMutiTreeCtrl::kPartly);
    // A click on the text, not the box, changes nothing.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(a).center() + QPoint(40, 0));
    QCOMPARE(CMutiTreeCtrl::StateOf(a), CMutiTreeCtrl::kClear);
  }

  void fileTypeDialogChoosesTypes() {
    CFileTypeDlg dialog;
    CMutiTreeCtrl* tree = dialog.tree();
    // Four groups titled by strings 10044 to 10047, every type of the table once, all ticked.
    QCOMPARE(tree->topLevelItemCount(), 4);
    QStringList titles, types;
    for (int g = 0; g < 4; ++g) {
      titles << tree->topLevelItem(g)->text(0);
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c) types << tree->topLevelItem(g)->child(c)->text(0);
    }
    QCOMPARE(titles, (QStringList{UiString(10044), UiString(10045), UiString(10046), UiString(10047)}));
    QCOMPARE(types.mid(0, 6), (QStringList{"JPG", "PNG", "GIF", "BMP", "TIF", "PSD"}));
    QCOMPARE(types.size(), int(kFileTypeCount));
    for (uint32_t t = 0; t < kFileTypeCount; ++t) QVERIFY(types.contains(QString::fromLatin1(FileTypeName(t).data(), FileTypeName(t).size())));
    QCOMPARE(dialog.TickedTypes(), AllFileTypes());

    dialog.show();
    dialog.clearAllButton()->click();
    QCOMPARE(dialog.TickedTypes(), FileTypeSelection{});
    CMutiTreeCtrl::Toggle(tree->topLevelItem(0)->child(1));  // PNG
    CMutiTreeCtrl::Toggle(tree->topLevelItem(3)->child(6));  // ZIP
    QCOMPARE(CMutiTreeCtrl::StateOf(tree->topLevelItem(0)), CMutiTreeCtrl::kPartly);
    dialog.okButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    FileTypeSelection want{};
    want[1] = want[26] = 1;
    QCOMPARE(dialog.selection(), want);

    CFileTypeDlg again;
    again.show();
    again.clearAllButton()->click();
    again.tickAllButton()->click();
    QCOMPARE(again.TickedTypes(), AllFileTypes());
    again.cancelButton()->click();
    QCOMPARE(again.result(), int(QDialog::Rejected));
  }

  void scanOptionsDialogRules() {
    DiskInfo disk;
    disk.displayName = "/images/disk.img";
    PartInfo part;
    part.name = "Partition0";
    part.fsType = "Ext4";
    part.startOffset = 1048576;
    part.sizeBytes = 9437184;
    CScanParaDlg dialog(disk, part);
    QStringList shown;
    dialog.setMessageHook([&](const QString& t) { shown << t; });
    QString picked = QStringLiteral("/tmp/chosen.dvscn");
    dialog.setSavePicker([&](QWidget*) { return picked; });
    dialog.show();
    QCOMPARE(dialog.startButton()->text(), UiString(10072));
    QCOMPARE(dialog.fromLabel()->text(), UiText("dlg.310.328").arg(QStringLiteral("1.0 MB")));
    QCOMPARE(dialog.sizeLabel()->text(), UiText("dlg.310.342").arg(QStringLiteral("9.0 MB")));
    QVERIFY(!dialog.saveBox()->isChecked());
    QVERIFY(!dialog.pathEdit()->isEnabled());
    QVERIFY(!dialog.browseButton()->isEnabled());
    QVERIFY(!dialog.fileTypesButton()->isEnabled());

    dialog.fileTypesBox()->setChecked(true);
    QVERIFY(dialog.fileTypesButton()->isEnabled());
    dialog.saveBox()->setChecked(true);
    QVERIFY(dialog.pathEdit()->isEnabled() && dialog.browseButton()->isEnabled());
    // Saving without a path is refused and the dialog stays open.
    dialog.startButton()->click();
    QCOMPARE(shown, QStringList{QStringLiteral("Please select correct path")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Clearing the box empties the path and turns saving off.
    dialog.pathEdit()->setText(QStringLiteral("/tmp/typed.dvscn"));
    dialog.saveBox()->setChecked(false);
    QVERIFY(dialog.pathEdit()->text().isEmpty());
    QVERIFY(!dialog.pathEdit()->isEnabled() && !dialog.browseButton()->isEnabled());
    // A path chosen with Browse (which asked before replacing) may replace its file.
    dialog.saveBox()->setChecked(true);
    dialog.browseButton()->click();
    QCOMPARE(dialog.pathEdit()->text(), picked);
    dialog.startButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(dialog.options().flags), int(kScanWriteInfo | kScanFileTypes));
    QCOMPARE(dialog.options().path, picked.toStdString());
    QVERIFY(dialog.options().replace);
    QCOMPARE(dialog.options().selection, AllFileTypes());
    QCOMPARE(shown.size(), 1);

    // A typed path replaces no file; without the boxes no bits are set.
    CScanParaDlg typed(disk, part);
    typed.show();
    typed.saveBox()->setChecked(true);
    typed.pathEdit()->setText(QStringLiteral("/tmp/typed.dvscn"));
    typed.startButton()->click();
    QCOMPARE(int(typed.options().flags), int(kScanWriteInfo));
    QVERIFY(!typed.options().replace);
    CScanParaDlg plain(disk, part);
    plain.show();
    plain.fileTypesBox()->setChecked(true);
    plain.fileTypesBox()->setChecked(false);
    plain.startButton()->click();
    QCOMPARE(int(plain.options().flags), 0);
    QVERIFY(plain.options().path.empty());
    CScanParaDlg cancelled(disk, part);
    cancelled.show();
    cancelled.cancelButton()->click();
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
  }

  void cellStatesFollowTheFileSystem() {
    ScanState sets;
    sets.extDirBlocks.insert({4096, 1});
    sets.extInodeRuns.insert({8192, 2});
    sets.xfsInodeRuns.insert({8192, 1});
    sets.reiserLeafBlocks.insert({100, 1});
    struct Case {
      const char* fs;
      uint64_t at;
      uint8_t state;
    };
    for (const Case& c : {Case{"Ext4", 0, 3}, Case{"Ext2", 4097, 2}, Case{"Ext3", 8193, 0}, Case{"Xfs", 0, 2},
                          Case{"ReiserFs", 100, 2}, Case{"ReiserFs", 101, 0}, Case{"FAT32", 0, 0}})
      QCOMPARE(ScanCellState(sets, c.fs, c.at), c.state);
  }

  void partitionScanCommandRefusals() {
    // Nothing is read: every command here stops before its task.
    DeviceList list(1);
    DiskInfo& d = list.front();
    d.displayName = d.devicePath = "/images/x.img";
    d.serialNumber = "vmdk";
    d.sectorSize = 512;
    d.kind = ImageFile;
    for (const char* fs : {"Ext4", "FAT32"}) {
      PartInfo p;
      p.name = "Partition" + std::to_string(d.partitions.size());
      p.fsType = fs;
      p.startOffset = 1048576;
      p.sizeBytes = 8388608;
      d.partitions.push_back(p);
    }
    MainWindow w(std::move(list), StartOptions{});
    QStringList shown;
    w.setMessageHook([&](const QString& t) { shown << t; });
    DeviceWindow* dw = w.deviceWindow();
    TreeList* tree = dw->tree();
    TreeListItem* device = tree->GetRootItem();
    TreeListItem* fat = ChildWithText(tree, device, 2, QStringLiteral("FAT32"));
    TreeListItem* ext = ChildWithText(tree, device, 2, QStringLiteral("Ext4"));
    QVERIFY(fat != nullptr && ext != nullptr);
    const size_t lines = w.outputPane()->model()->rows().size();
    NoDialog none;

    // Enabled in both menus; on the device's own menu only the file type scan.
    QVERIFY(w.IsCommandEnabled(cmd::kPartitionScan));
    QVERIFY(w.IsCommandEnabled(cmd::kFileTypeScan));
    QVERIFY(dw->DisabledContextCommands(device).contains(cmd::kCtxPartitionScan));
    QVERIFY(!dw->DisabledContextCommands(device).contains(cmd::kCtxFileTypeScan));
    QVERIFY(!dw->DisabledContextCommands(ext).contains(cmd::kCtxPartitionScan));
    QVERIFY(!dw->DisabledContextCommands(ext).contains(cmd::kCtxFileTypeScan));

    // A device item: nothing at all, but the scan map is in front.
    tree->SelectItem(device);
    QVERIFY(w.RunCommand(cmd::kPartitionScan));
    QCOMPARE(dw->rightTabs()->currentWidget(), static_cast<QWidget*>(dw->scanMap()));
    QCOMPARE(w.outputPane()->model()->rows().size(), lines);
    // A file system the scan does not read.
    tree->SelectItem(fat);
    QVERIFY(w.RunCommand(cmd::kCtxPartitionScan));
    QCOMPARE(CountText(w, QStringLiteral("The file system is not correct")), 1);
    // While a task runs: the busy warning, for both scans.
    const QString busy = QStringLiteral("The other threads is working,please wait...");
    QVERIFY(TryBeginTask());
    tree->SelectItem(ext);
    QVERIFY(w.RunCommand(cmd::kPartitionScan));
    QVERIFY(w.RunCommand(cmd::kCtxFileTypeScan));
    QCOMPARE(CountText(w, busy), 2);
    EndTask();
    // The options dialog closed with Cancel starts nothing.
    QVERIFY(w.RunCommand(cmd::kPartitionScan));
    QVERIFY(w.RunCommand(cmd::kFileTypeScan));
    QCOMPARE(none.opened, 2);
    QVERIFY(!TaskRunning());
    QCOMPARE(w.devices().front().partitions.size(), size_t(2));
    // Nothing selected: the file type scan does nothing.
    tree->clearSelection();
    tree->setCurrentIndex({});
    QVERIFY(w.RunCommand(cmd::kFileTypeScan));
    QCOMPARE(none.opened, 2);
    QVERIFY(shown.isEmpty());
  }

  void partitionScanFromTheWindowFillsTheMapAndAddsTheCopy() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    const std::string digest = test::FileDigest(disk);
    const std::string saved = dir / "scan.dvscn";
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    w.setMessageHook([&](const QString& t) { shown << t; });
    w.resize(1000, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DeviceWindow* dw = w.deviceWindow();
    TreeList* tree = dw->tree();
    TreeListItem* part = tree->GetChildItem(tree->GetRootItem());
    QCOMPARE(tree->GetItemText(part, 2), QStringLiteral("Ext4"));
    tree->SelectItem(part);
    const QString name = QString::fromStdString(disk);

    // Scan with the scan information saved; the map fills while it runs.
    bool answered = false;
    AnswerDialog<CScanParaDlg>([&](CScanParaDlg* d) {
      d->saveBox()->setChecked(true);
      d->pathEdit()->setText(QString::fromStdString(saved));
      d->startButton()->click();
    }, &answered);
    QVERIFY(w.RunCommand(cmd::kPartitionScan));
    QVERIFY(answered);
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QTRY_VERIFY(!dw->scanRunning());
    for (const QString& line : {QStringLiteral("Scan: %1,please wait..."), QStringLiteral("Scan: %1 completed"),
                                QStringLiteral("Mount: %1 ,please wait..."), QStringLiteral("Mount: %1 completed")})
      QCOMPARE(CountText(w, line.arg(name)), 1);
    QCOMPARE(CountText(w, QString::fromStdString(ResourceString(10077))), 1);
    // Four whole pieces give no whole cell of 100; the report before the first piece and the
    // one after the remainder make two, the second holding folder blocks and inode tables.
    CScanDlg* map = dw->scanMap();
    QCOMPARE(map->grid()->cellCount(), 0u);
    QCOMPARE(map->reported(), 2u);
    QCOMPARE(map->grid()->StateOf(1), uint8_t(kCellDirBlocks | kCellInodeBlocks));
    QCOMPARE(map->grid()->currentCell(), 1);
    // The scan copy is in the tree, green, with the partition's range.
    const DiskInfo& device = w.devices().front();
    QCOMPARE(CountOrigin(device, kOriginPartScan), 1);
    QVERIFY(!device.scanState.extInodeRuns.empty() && !device.scanState.extDirBlocks.empty());
    TreeListItem* copy = ChildWithText(tree, tree->GetRootItem(), 0, QStringLiteral("Partition1"));
    QVERIFY(copy != nullptr);
    QCOMPARE(copy->textColor, QColor(0, 200, 0));
    QCOMPARE(tree->GetItemText(copy, 2), QStringLiteral("Ext4"));
    QCOMPARE(tree->GetItemText(copy, 3), QStringLiteral("1.0 MB"));
    QVERIFY(QFileInfo(QString::fromStdString(saved)).size() > 0);

    // Again, from the context menu, with file types: the earlier copy goes, one copy stays,
    // and the FILETYPE partition joins it.
    tree->SelectItem(ChildWithText(tree, tree->GetRootItem(), 0, QStringLiteral("Partition0")));
    AnswerDialog<CScanParaDlg>([&](CScanParaDlg* d) {
      d->fileTypesBox()->setChecked(true);
      d->startButton()->click();
    }, &answered);
    QVERIFY(w.RunCommand(cmd::kCtxPartitionScan));
    QVERIFY(answered);
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QCOMPARE(CountOrigin(device, kOriginPartScan), 1);
    QCOMPARE(CountOrigin(device, kOriginFileType), 1);
    QCOMPARE(device.partitions.size(), size_t(3));
    QVERIFY(device.scanState.fileHits.size() >= 2);
    QCOMPARE(CountText(w, QStringLiteral("Scan: %1 completed").arg(name)), 2);
    QCOMPARE(map->reported(), 2u);

    // Cancelled before its first piece (the worker waits for this thread to take its first
    // line): the lines say so, and the copy is still added in place of the earlier one.
    tree->SelectItem(ChildWithText(tree, tree->GetRootItem(), 0, QStringLiteral("Partition0")));
    AnswerDialog<CScanParaDlg>([](CScanParaDlg* d) { d->startButton()->click(); }, &answered);
    QVERIFY(w.RunCommand(cmd::kPartitionScan));
    QVERIFY(answered && TaskRunning());
    TaskCancel().Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QCOMPARE(CountText(w, QStringLiteral("Scan: %1 is canceled").arg(name)), 1);
    QCOMPARE(CountText(w, QStringLiteral("Mount: %1 completed").arg(name)), 3);
    QCOMPARE(map->reported(), 0u);
    QCOMPARE(CountOrigin(device, kOriginPartScan), 1);
    QCOMPARE(device.partitions.size(), size_t(3));
    // The count names it "Partition2", the FILETYPE partition's name: it takes a free one.
    QString copyName;
    QSet<QString> names;
    for (const PartInfo& p : device.partitions) {
      names.insert(QString::fromStdString(p.name));
      if (p.origin == kOriginPartScan) copyName = QString::fromStdString(p.name);
    }
    QCOMPARE(names.size(), 3);
    QCOMPARE(copyName, QStringLiteral("Partition3"));

    // The copy opens in a result window like any partition, its analysis reading the blocks found.
    ResultWindow* result = OpenAnalysed(w, ChildWithText(tree, tree->GetRootItem(), 0, copyName));
    QVERIFY(result != nullptr);
    QVERIFY(!result->FindByName(QStringLiteral("photo.jpg")).empty());
    QVERIFY(shown.isEmpty());
    QCOMPARE(test::FileDigest(disk), digest);
  }

  void fileTypeScanAddsFiletypeThatOpensAndRecovers() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    const std::string digest = test::FileDigest(disk);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    w.setMessageHook([&](const QString& t) { shown << t; });
    w.resize(1000, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TreeList* tree = w.deviceWindow()->tree();
    tree->SelectItem(tree->GetChildItem(tree->GetRootItem()));
    const QString name = QString::fromStdString(disk);

    // Pictures only.
    bool answered = false;
    AnswerDialog<CFileTypeDlg>([](CFileTypeDlg* d) {
      d->clearAllButton()->click();
      CMutiTreeCtrl::Toggle(d->tree()->topLevelItem(0));
      d->okButton()->click();
    }, &answered);
    QVERIFY(w.RunCommand(cmd::kFileTypeScan));
    QVERIFY(answered);
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QCOMPARE(CountText(w, QStringLiteral("Scan file type: %1,please wait...").arg(name)), 1);
    QCOMPARE(CountText(w, QStringLiteral("Scan file type: %1 completed").arg(name)), 1);
    DiskInfo& device = w.devices().front();
    QCOMPARE(CountOrigin(device, kOriginFileType), 1);
    std::set<uint32_t> types;
    for (const FileHit& h : device.scanState.fileHits) types.insert(h.type);
    QCOMPARE(types, (std::set<uint32_t>{0, 1}));
    TreeListItem* filetype = ChildWithText(tree, tree->GetRootItem(), 2, QStringLiteral("FILETYPE"));
    QVERIFY(filetype != nullptr);
    QCOMPARE(filetype->textColor, QColor(0, 200, 0));

    // A scan of the FILETYPE partition itself replaces it rather than adding one.
    tree->SelectItem(filetype);
    AnswerDialog<CFileTypeDlg>([](CFileTypeDlg* d) { d->okButton()->click(); }, &answered);
    QVERIFY(w.RunCommand(cmd::kCtxFileTypeScan));
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QCOMPARE(CountOrigin(device, kOriginFileType), 1);

    // Double-click: a result window of the FILETYPE tree; Recover to folder writes the pictures.
    ResultWindow* result = OpenAnalysed(w, ChildWithText(tree, tree->GetRootItem(), 2, QStringLiteral("FILETYPE")));
    QVERIFY(result != nullptr);
    FolderTreeModel* model = result->folderModel();
    FolderTreeModel::Node* root = nullptr;
    for (auto& c : model->Root()->children)
      if (c->name == QStringLiteral("Root")) root = c.get();
    QVERIFY(root != nullptr);
    model->ExpandFolderItem(model->IndexOf(root));
    QStringList folders;
    for (auto& c : root->children) folders << c->name;
    // One folder a type, numbered in the order the types were first met on the disk.
    folders.sort();
    QCOMPARE(folders.size(), 2);
    QVERIFY(folders[0].startsWith(QStringLiteral("JPG")) && folders[1].startsWith(QStringLiteral("PNG")));
    QCOMPARE(QSet<QString>({folders[0].mid(3), folders[1].mid(3)}), (QSet<QString>{"0", "1"}));
    result->folderTree()->setCurrentIndex(model->IndexOf(root));
    const std::string out = dir / "recovered";
    QSignalSpy recovered(result, &ResultWindow::recoveryFinished);
    QVERIFY(result->RecoverTo(QString::fromStdString(out), true));
    QVERIFY(recovered.wait(60000));
    const std::string tree0 = dir / "tree";
    QCOMPARE(test::FileDigest(out + "/Root/" + folders[0].toStdString() + "/0.JPG"),
             test::FileDigest(tree0 + "/pictures/photo.jpg"));
    QCOMPARE(test::FileDigest(out + "/Root/" + folders[1].toStdString() + "/0.PNG"),
             test::FileDigest(tree0 + "/pictures/chart.png"));
    QVERIFY(shown.isEmpty());
    QCOMPARE(test::FileDigest(disk), digest);
  }

  void cleanupTestCase() { TaskCancel().Reset(); }
};

QTEST_MAIN(ScanTest)
#include "scan_uitest.moc"
