// The main window, the device window and the output pane on the offscreen platform: start in
// each language, images on the command line, the device tree and its properties, opening a
// result window once, busy refusals while a worker runs, and the output pane's lines and log.
#include <QDockWidget>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QMimeData>
#include <QDropEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QtTest>

#include <fstream>
#include <set>
#include <thread>

#include "common/format.h"
#include "storage/reader.h"
#include "storage/rescue_map.h"
#include "tasks/analysis_task.h"
#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "test_support.h"
#include "ui/CMyStaticLink.h"
#include "ui/about_dlg.h"
#include "ui/command_ids.h"
#include "ui/data_paths.h"
#include "ui/device_window.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/output_pane.h"
#include "ui/raid_form.h"
#include "ui/result/result_window.h"
#include "ui/ui_text.h"

#include "ui_test_support.h"

using namespace delver;
using namespace delver::uitest;
using namespace delver::ui;

namespace {

const QString kLangDir = QStringLiteral(DELVER_LANG_DIR);
const char* const kPacks[] = {"DelverLe.lang", "DelverLf.lang", "DelverLz.lang"};

// A disk image with an MBR and one ext4 partition at 1 MiB, filled from a folder by mke2fs.
std::string MakeExt4Disk(const test::TempDir& dir) {
  const std::string tree = dir / "tree", fs = dir / "fs.img", disk = dir / "disk.img";
  std::string q = test::ShellQuote(tree);
  test::RunOk("mkdir -p " + q + "/docs && printf 'hello\\n' > " + q + "/docs/a.txt && head -c 5000 /dev/zero > " +
              q + "/b.bin");
  test::RunOk("mke2fs -q -F -t ext4 -d " + q + " " + test::ShellQuote(fs) + " 6M");
  test::RunOk("dd if=/dev/zero of=" + test::ShellQuote(disk) + " bs=1M count=8 status=none");
  test::RunOk("printf 'start=2048, size=12288, type=83\\n' | sfdisk -q " + test::ShellQuote(disk));
  test::RunOk("dd if=" + test::ShellQuote(fs) + " of=" + test::ShellQuote(disk) +
              " bs=1M seek=1 conv=notrunc status=none");
  return disk;
}

// A disk image whose table is gone: an ext4 file system 1 MiB in, nothing before it.
std::string MakeTablelessDisk(const test::TempDir& dir) {
  const std::string fs = dir / "lost.img", disk = dir / "lost-disk.img";
  test::RunOk("mke2fs -q -F -t ext4 " + test::ShellQuote(fs) + " 4M");
  test::RunOk("dd if=/dev/zero of=" + test::ShellQuote(disk) + " bs=1M count=6 status=none && dd if=" +
              test::ShellQuote(fs) + " of=" + test::ShellQuote(disk) + " bs=1M seek=1 conv=notrunc status=none");
  return disk;
}

// The output lines of the pane as (title, text).
std::vector<std::pair<QString, QString>> Lines(const MainWindow& w) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& r : w.outputPane()->model()->rows()) out.emplace_back(r.title, r.text);
  return out;
}

int CountText(const MainWindow& w, const QString& text) {
  int n = 0;
  for (const auto& l : Lines(w)) n += l.second == text ? 1 : 0;
  return n;
}

// The property list's rows as name -> value.
std::map<QString, QString> PropertyRows(TreeList* props) {
  std::map<QString, QString> rows;
  for (TreeListItem* r = props->GetRootItem(); r != nullptr; r = props->GetNextSiblingItem(r))
    rows[props->GetItemText(r, 0)] = props->GetItemText(r, 1);
  return rows;
}

TreeListItem* FindChild(TreeList* tree, TreeListItem* parent, const QString& text) {
  for (TreeListItem* c = tree->GetChildItem(parent); c != nullptr; c = tree->GetNextSiblingItem(c))
    if (tree->GetItemText(c, 0) == text) return c;
  return nullptr;
}

// Shows the window at a working size; its message boxes go into shown.
bool ShowCatchingMessages(MainWindow& w, QStringList& shown) {
  w.setMessageHook([&shown](const QString& text) { shown << text; });
  w.resize(1000, 700);
  w.show();
  return QTest::qWaitForWindowExposed(&w);
}

// The first partition a scan found (drawn green) under the first device.
TreeListItem* ScanFound(TreeList* tree) {
  for (TreeListItem* c = tree->GetChildItem(tree->GetRootItem()); c != nullptr; c = tree->GetNextSiblingItem(c))
    if (c->textColor == QColor(0, 200, 0)) return c;
  return nullptr;
}

void DoubleClick(TreeList* tree, TreeListItem* item) {
  const QRect r = tree->visualRect(tree->listModel()->indexOf(item));
  // An item view takes a double-click as the second press on the item the first one hit.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    EndTask();
    LoadPack("DelverLe.lang");
  }
  void cleanup() { EndTask(); }

  void startsInEachLanguage() {
    std::set<QString> titles, menus, captions, tabs;
    for (const char* pack : kPacks) {
      LoadPack(pack);
      MainWindow w(DeviceList{}, Options());
      w.show();
      QVERIFY(w.windowTitle().startsWith(QString::fromStdString(PackText("app.title"))));
      titles.insert(w.windowTitle());
      menus.insert(w.menuBar()->actions().front()->text());
      captions.insert(w.findChild<QDockWidget*>(QStringLiteral("output"))->windowTitle());
      QCOMPARE(w.currentMenuId(), 130);
      // The device tab speaks the language; the Platform row names the system as it is.
      tabs.insert(w.mdiArea()->subWindowList().front()->windowTitle());
      TreeList* props = w.deviceWindow()->properties();
      const QString platform = props->GetItemText(props->GetNextSiblingItem(props->GetRootItem()), 1);
      QVERIFY2(platform.contains(QSysInfo::kernelVersion()), qPrintable(platform));
      // No heading of the device tree is cut, whatever its length in this language.
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QHeaderView* header = w.deviceWindow()->tree()->header();
      for (int c = 1; c < 5; ++c) QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c), pack);
    }
    QCOMPARE(titles.size(), size_t(3));
    QCOMPARE(captions.size(), size_t(3));
    QCOMPARE(menus.size(), size_t(3));
    QCOMPARE(tabs.size(), size_t(3));
  }

  void everyKeyUsedIsInEveryPack() {
    // Keys written in the sources, and the keys built from command ids and menu positions.
    std::set<std::string> keys;
    QDir dir(QStringLiteral(DELVER_UI_SOURCE_DIR));
    const QRegularExpression literal(QStringLiteral("UiText\\(\"([^\"]+)\"\\)|UiString\\((\\d+)\\)"));
    for (const QString& name : dir.entryList({QStringLiteral("*.cpp")})) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QString text = QString::fromUtf8(f.readAll());
      for (auto it = literal.globalMatch(text); it.hasNext();) {
        auto m = it.next();
        keys.insert((m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toStdString());
      }
    }
    for (uint32_t id = 10000; id <= 10004; ++id) keys.insert(std::to_string(id));
    for (uint32_t id = 10006; id <= 10031; ++id) keys.insert(std::to_string(id));
    for (uint32_t id = 10062; id <= 10064; ++id) keys.insert(std::to_string(id));
    LoadPack("DelverLe.lang");
    MainWindow w(DeviceList{}, Options());
    for (QAction* a : w.findChildren<QAction*>()) {
      QVERIFY2(!a->text().startsWith(QStringLiteral("cmd.")) && !a->text().startsWith(QStringLiteral("tool.")) &&
                   !a->text().startsWith(QStringLiteral("menu.")),
               qPrintable(a->text()));
      QVERIFY2(!a->toolTip().startsWith(QStringLiteral("tip.")), qPrintable(a->toolTip()));
    }
    for (int id : DeviceWindow::ContextMenuCommands())
      if (id != 0) keys.insert("cmd." + std::to_string(id));
    keys.insert("cmd.32844");
    keys.insert("cmd.32846");
    for (const char* pack : kPacks) {
      std::set<std::string> present;
      std::ifstream in((kLangDir + QLatin1Char('/') + QLatin1String(pack)).toStdString());
      for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos) present.insert(line.substr(0, tab));
      }
      for (const std::string& key : keys) QVERIFY2(present.count(key), qPrintable(QString::fromStdString(key) + " in " + pack));
    }
  }

  void settingsFileChoosesAndKeepsTheLanguage() {
    test::TempDir dir;
    const std::string settings = dir / "mvcrp.dll";
    test::WriteFile(settings, std::string(219, '\2'));  // too short: byte 219 is not there
    QCOMPARE(ReadLanguageByte(settings), 0);
    QCOMPARE(QString::fromLatin1(LanguagePackName(ReadLanguageByte(settings))), QStringLiteral("DelverLz.lang"));

    std::string bytes(220, '\0');
    bytes[219] = 2;
    test::WriteFile(settings, bytes);
    MainWindow w(DeviceList{}, Options({}, QString::fromStdString(dir.path())));
    QStringList shown;
    w.setMessageHook([&](const QString& text) { shown << text; });
    QVERIFY(w.RunCommand(cmd::kLanguage2));  // already English: no message, nothing written
    QVERIFY(shown.isEmpty());
    QCOMPARE(test::ReadFile(settings), bytes);
    QVERIFY(w.RunCommand(cmd::kLanguage1));
    QCOMPARE(shown, QStringList{UiString(10086)});
    QCOMPARE(ReadLanguageByte(settings), 1);
    QCOMPARE(test::ReadFile(settings).size(), size_t(220));

    // Without a settings file the message is shown and no file is made.
    MainWindow bare(DeviceList{}, Options({}, QString::fromStdString(dir / "none")));
    bare.setMessageHook([&](const QString& text) { shown << text; });
    QVERIFY(bare.RunCommand(cmd::kLanguage2));
    QCOMPARE(shown.size(), 2);
    QVERIFY(!QFile::exists(QString::fromStdString(dir / "none/mvcrp.dll")));
  }

  void imageOnTheCommandLineFillsTheDeviceTree() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    const std::string digest = test::FileDigest(disk);
    MainWindow w(DeviceList{}, Options({disk, dir / "missing.img"}));
    w.show();
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* device = tree->GetRootItem();
    QVERIFY(device != nullptr);
    QVERIFY(tree->GetNextSiblingItem(device) == nullptr);  // the missing image adds nothing
    const QString path = QString::fromStdString(disk);
    QCOMPARE(tree->GetItemText(device, 0), path);
    QCOMPARE(tree->GetItemText(device, 1), UiText("device.imageFile"));  // the record keeps "vmdk"
    QCOMPARE(w.devices().front().serialNumber, std::string("vmdk"));
    QCOMPARE(tree->GetItemText(device, 2), path);
    QCOMPARE(tree->GetItemText(device, 3), QStringLiteral("0"));
    QCOMPARE(tree->GetItemText(device, 4), QStringLiteral("8.0 MB"));
    TreeListItem* part = tree->GetChildItem(device);
    QVERIFY(part != nullptr);
    QCOMPARE(tree->GetItemText(part, 2), QStringLiteral("Ext4"));
    QCOMPARE(tree->GetItemText(part, 3), QStringLiteral("1.0 MB"));
    QCOMPARE(tree->GetItemText(part, 4), QStringLiteral("6.0 MB"));
    QCOMPARE(part->textColor.isValid(), false);  // origin 0: the default colour

    // The missing image gives its error line; the window started anyway.
    QCOMPARE(CountText(w, QStringLiteral("Open: %1 failed").arg(QString::fromStdString(dir / "missing.img"))), 1);

    // Properties of the partition, then of the device.
    tree->SelectItem(part);
    TreeList* props = w.deviceWindow()->properties();
    std::map<QString, QString> rows = PropertyRows(props);
    QCOMPARE(rows[UiString(10023)], QStringLiteral("Ext4"));
    QCOMPARE(rows[UiString(10024)], QStringLiteral("1024 Bytes"));
    QCOMPARE(rows[UiString(10029)], QStringLiteral("6.0 MB (12288 sectors)"));
    QCOMPARE(rows[UiString(10030)], QStringLiteral("1.0 MB (2048 sectors)"));
    tree->SelectItem(device);
    QCOMPARE(props->GetItemText(props->GetRootItem(), 1), UiString(10011));
    int count = 0;
    for (TreeListItem* r = props->GetRootItem(); r != nullptr; r = props->GetNextSiblingItem(r)) ++count;
    QCOMPARE(count, 7);

    // Opening the same file again: one warning, the device once.
    w.setImagePicker([&](QWidget*) { return QStringList{path}; });
    QVERIFY(w.RunCommand(cmd::kOpenImages));
    QCOMPARE(CountText(w, QStringLiteral("This file is already opened")), 1);
    QVERIFY(tree->GetNextSiblingItem(tree->GetRootItem()) == nullptr);
    QCOMPARE(test::FileDigest(disk), digest);
  }

  void originsPlaceAndColourPartitions() {
    DeviceList list(1);
    DiskInfo& d = list.front();
    d.displayName = d.devicePath = "/images/x.img";
    d.serialNumber = "vmdk";
    d.sectorSize = 512;
    d.kind = ImageFile;
    auto add = [&](const char* name, uint8_t origin) {
      PartInfo p;
      p.name = name;
      p.origin = origin;
      d.partitions.push_back(p);
    };
    add("Partition9", 8);
    add("Partition2", 0);
    add("Partition1", 1);
    add("Odd", 3);  // no item
    MainWindow w(std::move(list), Options());
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* device = tree->GetRootItem();
    QCOMPARE(device->textColor, QColor(0, 0, 60));
    QStringList order;
    for (TreeListItem* c = tree->GetChildItem(device); c != nullptr; c = tree->GetNextSiblingItem(c))
      order << tree->GetItemText(c, 0);
    QCOMPARE(order, (QStringList{"Partition1", "Partition2", "Partition9"}));
    QCOMPARE(FindChild(tree, device, "Partition9")->textColor, QColor(0, 200, 0));
    QCOMPARE(FindChild(tree, device, "Partition1")->textColor, QColor(0, 200, 0));

    // Menu 151: scan results allow clearing; a partition cannot be closed or rebuilt.
    QSet<int> off = w.deviceWindow()->DisabledContextCommands(device);
    QVERIFY(!off.contains(cmd::kCtxCloseDevice));
    QVERIFY(!off.contains(cmd::kCtxClearScan));
    QVERIFY(off.contains(cmd::kCtxPartitionScan));
    off = w.deviceWindow()->DisabledContextCommands(FindChild(tree, device, "Partition2"));
    QVERIFY(off.contains(cmd::kCtxCloseDevice));
    QVERIFY(off.contains(cmd::kCtxRebuild));
    QVERIFY(off.contains(cmd::kCtxClearScan));
    QVERIFY(!off.contains(cmd::kCtxQuickScan));
  }

  void doubleClickOpensOneResultWindow() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* part = tree->GetChildItem(tree->GetRootItem());
    const QString name = tree->GetItemText(part, 0);
    DoubleClick(tree, part);
    QCOMPARE(w.resultWindows().size(), size_t(1));
    // The device's file name and the partition tell the window apart, in the tab, the title
    // and the status bar; the title says the program's name once.
    const QString title = QStringLiteral("disk.img - ") + name;
    QCOMPARE(w.mdiArea()->activeSubWindow()->windowTitle(), title);
    QCOMPARE(w.windowTitle(), UiText("app.title") + QStringLiteral(" - ") + title);
    QCOMPARE(w.statusPane(1)->text(), title);
    QCOMPARE(w.currentMenuId(), 134);
    QCOMPARE(w.propertiesStack()->currentWidget(), w.settingsForm());
    QCOMPARE(w.propertiesDock()->windowTitle(), UiString(10043));
    // Buttons 12-16 serve the result window; 0-11 are off.
    const QList<QAction*> buttons = w.toolBar()->actions();
    QVERIFY(!buttons.front()->isEnabled());

    // Back on the device window a second double-click only says why.
    w.mdiArea()->setActiveSubWindow(w.mdiArea()->subWindowList().front());
    QCOMPARE(w.currentMenuId(), 130);
    QCOMPARE(w.propertiesStack()->currentWidget(), w.raidForm());
    QVERIFY(buttons.front()->isEnabled());
    DoubleClick(tree, part);
    QCOMPARE(w.resultWindows().size(), size_t(1));
    QCOMPARE(shown, QStringList{UiString(10078)});

    // While a result window shows the device, its partition list must stay as it is.
    tree->SelectItem(tree->GetRootItem());
    QVERIFY(w.RunCommand(cmd::kCtxCloseDevice));
    QCOMPARE(w.devices().size(), size_t(1));

    // Closing the result window frees the partition.
    w.mdiArea()->setActiveSubWindow(w.mdiArea()->subWindowList().back());
    QVERIFY(w.RunCommand(cmd::kCloseResult));
    QTRY_COMPARE(w.resultWindows().size(), size_t(0));
    DoubleClick(tree, tree->GetChildItem(tree->GetRootItem()));
    QCOMPARE(w.resultWindows().size(), size_t(1));
  }

  void commandsRefuseWhileAWorkerRuns() {
    test::TempDir dir;
    const std::string disk = MakeTablelessDisk(dir);
    const std::string digest = test::FileDigest(disk);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    TreeList* tree = w.deviceWindow()->tree();
    tree->SelectItem(tree->GetRootItem());
    const QString busy = QStringLiteral("The other threads is working,please wait...");
    const QString name = QString::fromStdString(disk);

    // Two quick scans in a row: the worker cannot finish before the window answers it, so
    // the second command always meets the first task.
    QVERIFY(w.RunCommand(cmd::kQuickScan));
    QVERIFY(TaskRunning());
    QVERIFY(w.RunCommand(cmd::kQuickScan));
    QCOMPARE(CountText(w, busy), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 30000);
    QCOMPARE(CountText(w, QStringLiteral("Quick scan: %1,please wait...").arg(name)), 1);
    QCOMPARE(CountText(w, QStringLiteral("Quick scan: %1 completed").arg(name)), 1);
    // The lost file system is back as a partition, green.
    TreeListItem* found = ScanFound(tree);
    QVERIFY(found != nullptr);
    QCOMPARE(tree->GetItemText(found, 2), QStringLiteral("Ext4"));
    QCOMPARE(tree->GetItemText(found, 3), QStringLiteral("1.0 MB"));

    // While a scan reads the device: no result window, and its scan results stay.
    tree->SelectItem(tree->GetRootItem());
    QVERIFY(w.RunCommand(cmd::kQuickScan));
    DoubleClick(tree, ScanFound(tree));
    QCOMPARE(shown, QStringList{UiString(10078)});
    QVERIFY(w.resultWindows().empty());
    tree->SelectItem(tree->GetRootItem());
    QVERIFY(w.RunCommand(cmd::kCtxClearScan));
    QCOMPARE(CountText(w, busy), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 30000);
    QVERIFY(ScanFound(tree) != nullptr);

    // A task that names no device (a stand-in for any long worker) refuses the clear too.
    QVERIFY(TryBeginTask());
    tree->SelectItem(tree->GetRootItem());
    QVERIFY(w.RunCommand(cmd::kCtxClearScan));
    QCOMPARE(CountText(w, busy), 3);
    EndTask();
    QVERIFY(w.RunCommand(cmd::kCtxClearScan));
    QCOMPARE(CountText(w, busy), 3);
    QVERIFY(ScanFound(tree) == nullptr);
    QCOMPARE(test::FileDigest(disk), digest);
  }

  void treeListWalksAndTicks() {
    TreeList tree;
    tree.InsertColumn(QStringLiteral("Name"));
    tree.InsertColumn(QStringLiteral("Id"));
    tree.SetCheckable(true);
    TreeListItem* root = tree.InsertItem(QStringLiteral("root"));
    TreeListItem* b = tree.InsertItem(QStringLiteral("b"), root, TreeListModel::kSorted);
    TreeListItem* a = tree.InsertItem(QStringLiteral("A"), root, TreeListModel::kSorted);
    TreeListItem* z = tree.InsertItem(QStringLiteral("z"), root, TreeListModel::kAppend);
    TreeListItem* c = tree.InsertItem(QStringLiteral("c"), root, TreeListModel::kSorted);  // before z
    TreeListItem* leaf = tree.InsertItem(QStringLiteral("leaf"), a);
    tree.SetItemText(leaf, QStringLiteral("12"), 1);
    QCOMPARE(tree.GetItemText(leaf, 1), QStringLiteral("12"));
    QStringList order;
    for (TreeListItem* i = tree.GetRootItem(); i != nullptr; i = tree.GetNextItem(i)) order << tree.GetItemText(i, 0);
    QCOMPARE(order, (QStringList{"root", "A", "leaf", "b", "c", "z"}));
    QVERIFY(tree.GetParentItem(root) == nullptr);
    QCOMPARE(tree.GetParentItem(leaf), a);

    // Ticking a child ticks its subtree; its parent becomes partly ticked, then ticked.
    tree.SetCheck(a, 1);
    QCOMPARE(tree.GetCheck(leaf), 1);
    QCOMPARE(tree.GetCheck(root), 2);
    for (TreeListItem* i : {b, c, z}) tree.SetCheck(i, 1);
    QCOMPARE(tree.GetCheck(root), 1);
    tree.SetCheck(root, 0);
    QCOMPARE(tree.GetCheck(leaf), 0);

    tree.DeleteItem(a);
    QCOMPARE(tree.GetChildItem(root), b);
    tree.SetColumnWidth(1, 0);  // hidden, text kept
    QVERIFY(tree.isColumnHidden(1));
    tree.DeleteAllItems();
    QVERIFY(tree.GetRootItem() == nullptr);
  }

  void outputPaneKeepsEveryLineInOrder() {
    OutputPane pane;
    pane.resize(800, 300);
    pane.show();
    constexpr int kLines = 10000;
    std::thread worker([&] {
      for (int i = 0; i < kLines; ++i)
        PostOutputLine(&pane, "File System", "line " + std::to_string(i), static_cast<uint8_t>(i % 4));
    });
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), kLines, 60000);
    worker.join();
    const auto& rows = pane.model()->rows();
    for (int i = 0; i < kLines; ++i) QCOMPARE(rows[static_cast<size_t>(i)].text, QStringLiteral("line %1").arg(i));
    auto colour = [&](int row, int column) {
      return pane.model()->data(pane.model()->index(row, column), Qt::ForegroundRole).value<QColor>();
    };
    QCOMPARE(colour(1, 0), QColor(0, 255, 0));
    QCOMPARE(colour(1, 2), QColor(0, 255, 0));
    QCOMPARE(colour(2, 1), QColor(200, 65, 20));
    QCOMPARE(colour(3, 2), QColor(255, 0, 0));
    PostOutputLine(&pane, "x", "odd level", 7);
    QTRY_COMPARE(pane.model()->rowCount(), kLines + 1);
    QVERIFY(!pane.model()->data(pane.model()->index(kLines, 0), Qt::ForegroundRole).isValid());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                .match(rows.front().time).hasMatch());

    // The right-click menu needs a selected row.
    QVERIFY(pane.makeContextMenu() == nullptr);
    pane.list()->selectRow(0);
    QMenu* menu = pane.makeContextMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 2);
    delete menu;

    pane.clear();
    QCOMPARE(pane.model()->rowCount(), 0);
    test::TempDir dir;
    QString chosen = QString::fromStdString(dir / "empty.log");
    pane.setSavePicker([&](QWidget*) { return chosen; });
    pane.saveLogAs();
    QCOMPARE(test::ReadFile(dir / "empty.log"), std::string("\xFF\xFE", 2));

    PostOutputLine(&pane, "Quick Scan", "one", kInfo);
    PostOutputLine(&pane, "warning", "two", kWarning);
    PostOutputLine(&pane, "error", "\xe4\xb8\x89", kError);
    QCOMPARE(pane.model()->rows().front().text, QStringLiteral("one"));  // the next line went to row 0
    chosen = QString::fromStdString(dir / "three.log");
    pane.saveLogAs();
    QString expected;
    for (const auto& r : pane.model()->rows()) expected += r.title + "\t" + r.time + "\t" + r.text + "\r\n";
    std::string bytes("\xFF\xFE", 2);
    for (QChar c : expected) {
      bytes += static_cast<char>(c.unicode() & 0xFF);
      bytes += static_cast<char>(c.unicode() >> 8);
    }
    QCOMPARE(test::ReadFile(dir / "three.log"), bytes);
    QVERIFY(!pane.saveLog(QString::fromStdString(dir / "no/such/folder.log")));
  }

  void outputPaneSpeaksThePackLanguage() {
    // The engine writes English; a Chinese pack turns known lines and titles into its own,
    // keeping the names in them as they are (a name holding "%s" too).
    LoadPack("DelverLz.lang");
    OutputPane pane;
    PostOutputLine(&pane, "warning", "Quick scan: demo %s.img completed", kWarning);
    PostOutputLine(&pane, "Quick Scan", "something the pack does not know", kInfo);
    QCOMPARE(pane.model()->rows()[0].text, QString::fromUtf8("快速扫描：demo %s.img 完成"));
    QCOMPARE(pane.model()->rows()[0].title, QString::fromUtf8("警告"));
    QCOMPARE(pane.model()->rows()[1].text, QStringLiteral("something the pack does not know"));
    QCOMPARE(pane.model()->rows()[1].title, QString::fromUtf8("快速扫描"));
    // Both Chinese packs know the same lines.
    auto patterns = [&](const char* pack) {
      std::set<std::string> keys;
      std::ifstream in((kLangDir + QLatin1Char('/') + QLatin1String(pack)).toStdString());
      for (std::string line; std::getline(in, line);)
        if (line.rfind("out", 0) == 0) keys.insert(line.substr(0, line.find('\t')));
      return keys;
    };
    QVERIFY(!patterns("DelverLz.lang").empty());
    QCOMPARE(patterns("DelverLz.lang"), patterns("DelverLf.lang"));
    LoadPack("DelverLe.lang");
    PostOutputLine(&pane, "warning", "Quick scan: demo.img completed", kWarning);
    QCOMPARE(pane.model()->rows()[2].text, QStringLiteral("Quick scan: demo.img completed"));
  }

  void helpAboutAndTheFixer() {
    test::TempDir dir;
    MainWindow w(DeviceList{}, Options({}, QString::fromStdString(dir.path())));
    // No manual in the program folder: the help window says where it looked.
    QVERIFY(w.RunCommand(cmd::kHelp));
    QVERIFY(w.helpWindow() != nullptr);
    QVERIFY(w.helpWindow()->note()->text().contains(QString::fromStdString(dir / "manual")));
    w.helpWindow()->close();

    // No suffixer in the program folder: the start fails with its line.
    QVERIFY(w.RunCommand(cmd::kFixer));
    QCOMPARE(CountText(w, QStringLiteral("Suffixer program error")), 1);
    MainWindow nowhere(DeviceList{}, Options());
    QVERIFY(nowhere.RunCommand(cmd::kFixer));
    QCOMPARE(CountText(nowhere, QStringLiteral("Get application path error")), 1);

    AboutDlg about;
    QCOMPARE(about.firstLink()->openedTarget(), UiString(10084));
    QCOMPARE(about.secondLink()->openedTarget(), UiString(10085));
  }

  void helpShowsTheShippedManualInsideTheProgram() {
    // The manual lies beside the program; no web browser or desktop opener is needed.
    test::TempDir dir;
    const QString manual = QString::fromStdString(dir / "manual");
    QVERIFY(QDir().mkpath(manual));
    for (const QString& page : {QStringLiteral("index.html"), QStringLiteral("progress.html")})
      QVERIFY(QFile::copy(QStringLiteral(DELVER_MANUAL_DIR "/") + page, manual + QLatin1Char('/') + page));
    struct Case {
      const char* pack;
      bool translationShipped;
    };
    for (const Case& c : {Case{"DelverLe.lang", false}, Case{"DelverLf.lang", false}, Case{"DelverLz.lang", true}}) {
      LoadPack(c.pack);
      if (c.translationShipped) {
        QVERIFY(QDir().mkpath(manual + "/zh_CN"));
        QVERIFY(QFile::copy(manual + "/index.html", manual + "/zh_CN/index.html"));
      }
      MainWindow w(DeviceList{}, Options({}, QString::fromStdString(dir.path())));
      QVERIFY(w.RunCommand(cmd::kHelp));
      HelpWindow* help = w.helpWindow();
      QVERIFY(help != nullptr);
      QTRY_VERIFY(help->isVisible());
      QCOMPARE(help->browser()->source().fileName(), QStringLiteral("index.html"));
      QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("DelverLinux")));
      // English reads the English pages; a Chinese pack without its translation says so.
      const bool english = QByteArray(c.pack) == "DelverLe.lang";
      QCOMPARE(help->note()->isVisibleTo(help), !english && !c.translationShipped);
      if (c.translationShipped) QVERIFY(help->pageFolder().endsWith(QStringLiteral("zh_CN")));
      help->showPage(QStringLiteral("progress.html"));
      QCOMPARE(help->browser()->source().fileName(), QStringLiteral("progress.html"));
      QVERIFY(help->browser()->isBackwardAvailable());
      // Asking again brings the same window forward.
      QVERIFY(w.RunCommand(cmd::kHelpTopics));
      QCOMPARE(w.helpWindow(), help);
    }
  }

  void helpAndVersionPrintAndExit() {
    QFile cmake(QStringLiteral(DELVER_UI_SOURCE_DIR "/../../CMakeLists.txt"));
    QVERIFY(cmake.open(QIODevice::ReadOnly));
    const auto version = QRegularExpression(QStringLiteral("project\\(DelverLinux VERSION ([0-9.]+)"))
                             .match(QString::fromUtf8(cmake.readAll()));
    QVERIFY(version.hasMatch());
    struct Case {
      QString arg;
      int exit;
      QString out, err;
    };
    const Case cases[] = {
        {QStringLiteral("--version"), 0, QStringLiteral("delverlinux ") + version.captured(1) + "\n", {}},
        {QStringLiteral("--help"), 0, QStringLiteral("Usage: delverlinux"), {}},
        {QStringLiteral("-h"), 0, QStringLiteral("--no-drives"), {}},
        {QStringLiteral("--bogus"), 2, {}, QStringLiteral("unknown option --bogus")},
    };
    for (const Case& c : cases) {
      QProcess p;
      // No display at all: these must answer before any window is made.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove(QStringLiteral("DISPLAY"));
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.exit == 0 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
      p.setProcessEnvironment(env);
      p.start(QStringLiteral(DELVERLINUX_BIN), {c.arg});
      QVERIFY(p.waitForFinished(30000));
      QCOMPARE(p.exitCode(), c.exit);
      const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
      const QString err = QString::fromLocal8Bit(p.readAllStandardError());
      QVERIFY2(c.out.isEmpty() ? out.isEmpty() : out.startsWith(c.out) || out.contains(c.out), qPrintable(c.arg + ": " + out));
      if (!c.err.isEmpty()) QVERIFY2(err.contains(c.err), qPrintable(c.arg + ": " + err));
    }
  }

  void quittingDuringATaskAsksStopsAndReports() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown, asked;
    bool answer = false;
    QVERIFY(ShowCatchingMessages(w, shown));
    w.setQuestionHook([&](const QString& q) {
      asked << q;
      return answer;
    });
    QAction* cancel = nullptr;
    for (QAction* a : w.toolBar()->actions())
      if (a->text() == UiText("tool." + std::to_string(cmd::kCancel))) cancel = a;
    QVERIFY(cancel != nullptr);
    QTRY_VERIFY(!cancel->isEnabled());

    // A result window's analysis waits in its options dialog: Cancel is on with the result
    // window in front, and quitting names the analysis; "No" keeps everything as it was.
    TreeList* tree = w.deviceWindow()->tree();
    DoubleClick(tree, tree->GetChildItem(tree->GetRootItem()));
    QCOMPARE(w.currentMenuId(), 134);
    QTRY_VERIFY(cancel->isEnabled());
    QVERIFY(!w.close());
    QCOMPARE(asked, QStringList{UiText("quit.analysis")});
    QVERIFY(TaskRunning());
    QVERIFY(w.isVisible());

    // Its options dialog goes with the window's own close; then a worker that runs until it is
    // cancelled stands in for a long recovery: "Yes" cancels it, waits, and shows its summary.
    ResultWindow* result = w.resultWindows().front();
    result->DropPendingTask();
    QVERIFY(!TaskRunning());
    QVERIFY(TryBeginTask());
    std::thread worker([&w] {
      while (!TaskCancel().Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      PostOutputLine(w.outputPane(), "Recover", "Recovered into /tmp/x: 3 files (canceled)", kInfo);
      EndTask();
    });
    QTRY_VERIFY(cancel->isEnabled());
    answer = true;
    QVERIFY(w.close());
    worker.join();
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.back(), UiText("quit.task"));
    QVERIFY(!TaskRunning());
    QCOMPARE(shown, QStringList{QStringLiteral("Recovered into /tmp/x: 3 files (canceled)")});
    QCOMPARE(CountText(w, QStringLiteral("Recovered into /tmp/x: 3 files (canceled)")), 1);
  }

  void theToolbarCancelStopsAScan() {
    test::TempDir dir;
    const std::string disk = MakeTablelessDisk(dir);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    QStringList asked;
    w.setQuestionHook([&](const QString& q) {
      asked << q;
      return false;
    });
    TreeList* tree = w.deviceWindow()->tree();
    tree->SelectItem(tree->GetRootItem());
    QVERIFY(w.RunCommand(cmd::kQuickScan));
    QVERIFY(!w.close());
    QCOMPARE(asked, QStringList{UiText("quit.scan")});
    QVERIFY(w.RunCommand(cmd::kCancel));
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 30000);
    QVERIFY(w.close());
    QCOMPARE(asked.size(), 1);  // nothing runs: no question
  }

  void closingDuringAQuickScanStopsItsWorker() {
    test::TempDir dir;
    const std::string disk = MakeTablelessDisk(dir);
    // The device window alone, closed at once: its worker waits for the window to answer
    // (progress, result), so the scan is still running when the window goes.
    {
      DeviceList devices;
      QCOMPARE(OpenImageFiles(devices, {disk}, nullptr), 1);
      DeviceWindow::Services services;
      services.devices = &devices;
      auto* w = new DeviceWindow(services);
      w->RebuildDeviceTree();
      w->tree()->SelectItem(w->tree()->GetRootItem());
      QVERIFY(w->RunCommand(cmd::kQuickScan));
      QVERIFY(TaskRunning());
      QVERIFY(w->scanRunning());
      delete w;
      // The worker was stopped and waited for: nothing runs on, nothing points at the window.
      QVERIFY(!TaskRunning());
      QCOMPARE(devices.size(), size_t(1));
    }
    // The whole program window, which owns the device list the worker reads.
    {
      auto w = std::make_unique<MainWindow>(DeviceList{}, Options({disk}));
      TreeList* tree = w->deviceWindow()->tree();
      tree->SelectItem(tree->GetRootItem());
      QVERIFY(w->RunCommand(cmd::kQuickScan));
      QVERIFY(TaskRunning());
      w.reset();
      QVERIFY(!TaskRunning());
    }
    TaskCancel().Reset();
  }

  void aPartitionThatCannotBeAnalysedSaysWhy() {
    test::TempDir dir;
    const std::string disk = dir / "mixed.img", q = test::ShellQuote(disk);
    // An ext4 partition and a FAT32 one; Enter and double-click do the same.
    test::RunOk("dd if=/dev/zero of=" + q + " bs=1M count=80 status=none");
    test::RunOk("printf 'start=2048, size=16384, type=83\\nstart=18432, size=143360, type=c\\n' | sfdisk -q " + q);
    test::RunOk("mke2fs -q -F -t ext4 -E offset=1048576 " + q + " 8M");
    test::RunOk("mkfs.vfat -F 32 --offset=18432 " + q + " 71680 >/dev/null");
    const std::string digest = test::FileDigest(disk);
    MainWindow w(DeviceList{}, Options({disk}));
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* fat = nullptr;
    TreeListItem* ext = nullptr;
    for (TreeListItem* c = tree->GetChildItem(tree->GetRootItem()); c != nullptr; c = tree->GetNextSiblingItem(c)) {
      if (tree->GetItemText(c, 2) == QStringLiteral("FAT32")) fat = c;
      if (tree->GetItemText(c, 2) == QStringLiteral("Ext4")) ext = c;
    }
    QVERIFY(fat != nullptr && ext != nullptr);
    // A value the file system did not give is left empty, not shown as "-1 Bytes".
    w.deviceWindow()->ShowProperties(fat);
    TreeList* props = w.deviceWindow()->properties();
    for (TreeListItem* r = props->GetRootItem(); r != nullptr; r = props->GetNextSiblingItem(r))
      QVERIFY2(!props->GetItemText(r, 1).startsWith(QStringLiteral("-")), qPrintable(props->GetItemText(r, 1)));
    const QString why = UiText("msg.notAnalysable")
                            .arg(QString::fromStdString(disk), tree->GetItemText(fat, 0), QStringLiteral("FAT32"));
    DoubleClick(tree, fat);
    QVERIFY(w.resultWindows().empty());
    QCOMPARE(CountText(w, why), 1);
    QCOMPARE(w.statusBar()->currentMessage(),
             UiText("msg.notAnalysableShort").arg(tree->GetItemText(fat, 0), QStringLiteral("FAT32")));
    tree->setFocus();
    tree->SelectItem(fat);
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(CountText(w, why), 2);
    tree->SelectItem(ext);
    QTest::keyClick(tree, Qt::Key_Enter);
    QCOMPARE(w.resultWindows().size(), size_t(1));
    w.resultWindows().front()->DropPendingTask();
    QVERIFY(shown.isEmpty());
    QCOMPARE(test::FileDigest(disk), digest);
  }

  void theFirstSizeFitsTheScreenAndAScanKeepsTheSelection() {
    test::TempDir dir;
    const std::string first = MakeTablelessDisk(dir);
    const std::string second = dir / "second.img";
    test::RunOk("cp " + test::ShellQuote(first) + " " + test::ShellQuote(second));
    MainWindow w(DeviceList{}, Options({first, second}));
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QVERIFY2(w.width() <= screen.width() && w.height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* device = tree->GetNextSiblingItem(tree->GetRootItem());
    QVERIFY(device != nullptr);
    const QString name = tree->GetItemText(device, 0);
    QCOMPARE(name, QString::fromStdString(second));
    tree->SelectItem(device);
    QVERIFY(w.RunCommand(cmd::kQuickScan));
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 30000);
    QTRY_VERIFY(tree->GetChildItem(tree->GetSelectedItem()) != nullptr);  // the scan's result is in
    QCOMPARE(tree->GetItemText(tree->GetSelectedItem(), 0), name);
  }

  void imagesAreOfferedFirstAndCanBeDropped() {
    const QStringList filters = DeviceWindow::ImageNameFilters();
    QVERIFY(filters.front().startsWith(UiText("dlg.open.allImages")));
    QVERIFY(filters.front().startsWith(QStringLiteral("All disk images (")));
    for (const char* ext : {"*.img", "*.dd", "*.raw", "*.vmdk", "*.qcow2", "*.E01", "*.001", "*.aa", "*.vhd", "*.vhdx"})
      QVERIFY2(filters.front().contains(QLatin1String(ext)), ext);

    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    MainWindow w(DeviceList{}, Options());
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(disk)), QUrl(QStringLiteral("https://example.com/x.img"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&w, &drop);
    QCOMPARE(w.devices().size(), size_t(1));
    QCOMPARE(w.deviceWindow()->tree()->GetItemText(w.deviceWindow()->tree()->GetRootItem(), 0),
             QString::fromStdString(disk));
    // Text alone is not a file to open.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
    refused.setAccepted(false);
    QCoreApplication::sendEvent(&w, &refused);
    QVERIFY(!refused.isAccepted());
  }

  // A ddrescue copy's zeros are not the disk's bytes: the window takes the map beside an
  // image by itself, or the one the operator names, before the image is probed.
  void aDdrescueMapMarksWhatTheCopyLacks() {
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir), named = dir / "named.img";
    test::RunOk("cp " + test::ShellQuote(disk) + " " + test::ShellQuote(named));
    RangeSet bad;
    bad.Claim(2 << 20, 4096);
    test::WriteFile(disk + ".map", FormatRescueMap(8 << 20, bad));
    test::WriteFile(dir / "sdb.log", FormatRescueMap(8 << 20, bad));
    test::WriteFile(dir / "broken.map", "this is not a map\n");
    const std::string digest = test::FileDigest(disk);
    MainWindow w(DeviceList{}, Options());
    DeviceWindow* dw = w.deviceWindow();

    dw->setImagePicker([&](QWidget*) { return QStringList{QString::fromStdString(disk)}; });
    QVERIFY(w.RunCommand(cmd::kOpenImages));
    QCOMPARE(w.devices().size(), size_t(1));
    QVERIFY(KnownUnreadable(disk, 2 << 20, 1));
    QCOMPARE(CountText(w, QString::fromStdString(disk + ".map: 1 ranges (4096 bytes) of " + disk +
                                                 " were not read by the copy; they count as unreadable")),
             1);

    // A map of another name, through File > Open Image with ddrescue Map.
    QVERIFY(w.IsCommandEnabled(cmd::kOpenImageWithMap));
    dw->setImagePicker([&](QWidget*) { return QStringList{QString::fromStdString(named)}; });
    dw->setRescueMapPicker([&](QWidget*) { return QString::fromStdString(dir / "sdb.log"); });
    QVERIFY(w.RunCommand(cmd::kOpenImageWithMap));
    QCOMPARE(w.devices().size(), size_t(2));
    QVERIFY(KnownUnreadable(named, 2 << 20, 1));

    // A map that is no map: the image is not opened as if whole.
    w.RunCommand(cmd::kCtxRebuild);
    const std::string third = dir / "third.img";
    test::RunOk("cp " + test::ShellQuote(disk) + " " + test::ShellQuote(third));
    dw->setImagePicker([&](QWidget*) { return QStringList{QString::fromStdString(third)}; });
    dw->setRescueMapPicker([&](QWidget*) { return QString::fromStdString(dir / "broken.map"); });
    QVERIFY(w.RunCommand(cmd::kOpenImageWithMap));
    QCOMPARE(w.devices().size(), size_t(2));
    QCOMPARE(CountText(w, QStringLiteral("Open: %1 failed").arg(QString::fromStdString(third))), 1);
    QCOMPARE(test::FileDigest(disk), digest);
    ResetReadFailures();
  }

  // A container opened through File > Open reads as its raw disk, and the device's properties
  // name the container and what it records.
  void aContainerOpensAndShowsItsKind() {
    if (test::Run("command -v qemu-img").status != 0) QSKIP("qemu-img is not installed");
    test::TempDir dir;
    const std::string disk = MakeExt4Disk(dir);
    const std::string qcow = dir / "disk.qcow2";
    QVERIFY(test::RunOk("qemu-img convert -O qcow2 " + test::ShellQuote(disk) + " " + test::ShellQuote(qcow)));
    const std::string digest = test::FileDigest(qcow);
    MainWindow w(DeviceList{}, Options());
    QStringList shown;
    QVERIFY(ShowCatchingMessages(w, shown));
    w.setImagePicker([&](QWidget*) { return QStringList{QString::fromStdString(qcow)}; });
    QVERIFY(w.RunCommand(cmd::kOpenImages));
    TreeList* tree = w.deviceWindow()->tree();
    TreeListItem* device = tree->GetRootItem();
    QVERIFY(device != nullptr);
    TreeListItem* part = tree->GetChildItem(device);
    QVERIFY(part != nullptr);
    tree->SelectItem(part);
    TreeList* props = w.deviceWindow()->properties();
    std::map<QString, QString> rows = PropertyRows(props);
    QCOMPARE(rows[UiString(10023)], QStringLiteral("Ext4"));
    QCOMPARE(rows[UiString(10030)], QStringLiteral("1.0 MB (2048 sectors)"));
    tree->SelectItem(device);
    rows = PropertyRows(props);
    QCOMPARE(rows[UiText("prop.container")], QStringLiteral("QCOW2 (1)"));
    QCOMPARE(test::FileDigest(qcow), digest);
  }

  void dialogsStartWhereTheyWereLastLeft() {
    QStandardPaths::setTestModeEnabled(true);  // the settings of this test, not the user's
    test::TempDir dir;
    const QString images = QString::fromStdString(dir / "images"), out = QString::fromStdString(dir / "out");
    QVERIFY(QDir().mkpath(images) && QDir().mkpath(out));
    RememberFolder("images", images + "/disk.img");  // a file: its folder
    RememberFolder("recover", out);                  // a folder: itself
    QCOMPARE(LastFolder("images"), images);
    QCOMPARE(LastFolder("recover"), out);
    QVERIFY(QDir(out).removeRecursively());
    QCOMPARE(LastFolder("recover"), QDir::homePath());  // gone since: home again
    QCOMPARE(LastFolder("log"), QDir::homePath());      // never used
    QSettings().clear();
  }

  void aTruncatedImageIsSaidToBe() {
    // The first MiB of a 16 MiB ext4: the device ends long before the file system.
    test::TempDir dir;
    const std::string fs = dir / "whole.img", cut = dir / "cut.img";
    test::RunOk("mke2fs -q -F -t ext4 -L ext4-4k " + test::ShellQuote(fs) + " 16M");
    test::RunOk("head -c 1048576 " + test::ShellQuote(fs) + " > " + test::ShellQuote(cut));
    const std::string digest = test::FileDigest(cut);
    for (const std::string& image : {cut, fs}) {
      MainWindow w(DeviceList{}, Options({image}));
      QStringList shown;
      QVERIFY(ShowCatchingMessages(w, shown));
      QCOMPARE(w.devices().size(), size_t(1));
      DiskInfo& d = w.devices().front();
      QCOMPARE(d.partitions.size(), size_t(1));
      const std::string warning = TruncationWarning(d, d.partitions.front());
      QCOMPARE(warning.empty(), image == fs);
      TreeList* tree = w.deviceWindow()->tree();
      DoubleClick(tree, tree->GetChildItem(tree->GetRootItem()));
      QCOMPARE(w.resultWindows().size(), size_t(1));
      ResultWindow* result = w.resultWindows().front();
      const QString device = QString::fromStdString(image.substr(image.rfind('/') + 1));
      QCOMPARE(w.windowTitle(), UiText("app.title") + QStringLiteral(" - ") + device + QStringLiteral(" - ") + QString::fromStdString(d.partitions.front().name) +
                                    QStringLiteral(" (ext4-4k)"));
      QTRY_VERIFY(result->optionsDialog() != nullptr);
      result->optionsDialog()->accept();
      QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
      int warnings = 0;
      for (const auto& r : w.outputPane()->model()->rows())
        warnings += r.level == kWarning && r.text.contains(QStringLiteral("device ends")) ? 1 : 0;
      QCOMPARE(warnings, image == cut ? 1 : 0);
      if (image == cut) {
        QCOMPARE(CountText(w, QString::fromStdString(warning)), 1);
        QVERIFY(QString::fromStdString(warning).contains(QStringLiteral("16.0 MB")));
        QVERIFY(QString::fromStdString(warning).contains(QStringLiteral("1.0 MB")));
      }
    }
    QCOMPARE(test::FileDigest(cut), digest);

    // The edges: exactly to the end is whole; a start past the end holds nothing of it.
    DiskInfo disk;
    disk.displayName = "d.img";
    disk.sizeBytes = 8 << 20;
    PartInfo part;
    part.name = "Partition0";
    part.startOffset = 1 << 20;
    part.sizeBytes = 7 << 20;
    QVERIFY(TruncationWarning(disk, part).empty());
    part.sizeBytes += 512;
    QVERIFY(!TruncationWarning(disk, part).empty());
    part.startOffset = 9 << 20;
    QVERIFY(QString::fromStdString(TruncationWarning(disk, part)).contains(QStringLiteral("after 0.0 KB")));
    disk.sizeBytes = 0;  // a device that did not say its size
    QVERIFY(TruncationWarning(disk, part).empty());
  }

  void aMissingPackEndsTheProgramWithAMessage() {
    test::TempDir dir;
    const std::string program = dir / "delverlinux";
    QVERIFY(QFile::copy(QStringLiteral(DELVERLINUX_BIN), QString::fromStdString(program)));
    QProcess p;
    // The settings live per user: a fresh configuration folder, with no shipped default to
    // seed it from, reads as language 0.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir / "config"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(program), {QStringLiteral("--no-drives")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("delverlinux: cannot open the language pack")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("DelverLz.lang")), qPrintable(err));  // no settings file: language 0
    QVERIFY(!QFile::exists(QString::fromStdString(dir / "mvcrp.dll")));  // the program folder is not written to

    // The per-user settings file is made from the shipped default once, then kept as the user changed it.
    test::TempDir shipped;
    std::string byte219(220, '\0');
    byte219[219] = 1;
    test::WriteFile(shipped / "mvcrp.dll", byte219);
    // (Under Qt Test the user's configuration folder is a test folder of its own.)
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/delverlinux/mvcrp.dll");
    QFile::remove(expected);
    const QString settings = UserSettingsFile(QString::fromStdString(shipped.path()));
    QCOMPARE(settings, expected);
    QCOMPARE(ReadLanguageByte(settings.toStdString()), 1);
    QVERIFY(WriteLanguageByte(settings.toStdString(), 2));
    QCOMPARE(ReadLanguageByte(UserSettingsFile(QString::fromStdString(shipped.path())).toStdString()), 2);
    QFile::remove(expected);
  }
};

QTEST_MAIN(ShellTest)
#include "shell_uitest.moc"
