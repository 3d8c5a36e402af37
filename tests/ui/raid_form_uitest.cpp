// The virtual RAID form and the logic volume dialog on the offscreen platform: a RAID 5 of
// member images assembled through the form (with a member missing too), typing into a grid
// cell, when the grid is laid out again, a DVL file saved and loaded through the form, and a
// logic volume of three extents read back as the image they came from.
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <random>

#include "detection/raid_sets.h"
#include "lvm_members.h"
#include "md_members.h"
#include "persist/dvl_file.h"
#include "raid_stripe.h"
#include "report/cancel.h"
#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "test_support.h"
#include "ui/command_ids.h"
#include "ui/device_window.h"
#include "ui/logic_volume_dlg.h"
#include "ui/main_window.h"
#include "ui/output_pane.h"
#include "ui/raid_form.h"
#include "ui/result/folder_tree_model.h"
#include "ui/result/result_window.h"
#include "ui/tree_list.h"
#include "ui/ui_text.h"

#include "ui_test_support.h"

using namespace delver;
using namespace delver::uitest;
using namespace delver::ui;

namespace {

int CountLine(const MainWindow& w, const QString& title, const QString& text) {
  int n = 0;
  for (const auto& r : w.outputPane()->model()->rows()) n += r.title == title && r.text == text ? 1 : 0;
  return n;
}

TreeListItem* DeviceItem(TreeList* tree, const QString& name) {
  for (TreeListItem* d = tree->GetRootItem(); d != nullptr; d = tree->GetNextSiblingItem(d))
    if (tree->GetItemText(d, 0) == name) return d;
  return nullptr;
}

// The file systems the device tree shows under a device.
QStringList FileSystems(TreeList* tree, const QString& device) {
  QStringList found;
  TreeListItem* d = DeviceItem(tree, device);
  for (TreeListItem* p = d ? tree->GetChildItem(d) : nullptr; p != nullptr; p = tree->GetNextSiblingItem(p))
    found << tree->GetItemText(p, 2);
  return found;
}

// The grid's cells, a row a string: "0 1 2 P".
QStringList GridRows(const QTableWidget* grid) {
  QStringList rows;
  for (int r = 0; r < grid->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c) cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
    rows << cells.join(QLatin1Char(' '));
  }
  return rows;
}

// A device that can be a member, without a file behind it (the grid only counts members).
DiskInfo FakeMember(int i) {
  DiskInfo d;
  d.kind = ImageFile;
  d.displayName = "/tmp/member" + std::to_string(i) + ".img";
  d.devicePath = d.displayName;
  d.serialNumber = "vmdk";
  d.sizeBytes = 1 << 20;
  return d;
}

RaidFormDlg* FormWithMembers(MainWindow& w, int n) {
  RaidFormDlg* form = w.raidForm();
  for (int i = 0; i < n; ++i) form->AddMember(FakeMember(i));
  return form;
}

std::string ReadAll(DiskInfo& d) { return test::ReadThrough(d, 0, static_cast<uint32_t>(d.sizeBytes)); }

}  // namespace

class RaidFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    EndTask();
    TaskCancel().Reset();
    LoadPack("DelverLe.lang");
  }

  void assemblesRaid5FromMemberImagesAndFindsItsPartition() {
    // The operator's case: four RAID 5 member images (left-symmetric, 64 KiB blocks) opened
    // in the window, handed to a new virtual RAID and built.
    test::TempDir dir;
    const std::string fs = test::MakeExt4WithFiles(dir.path(), 8);
    const std::string image = test::ReadFile(fs);
    QVERIFY(image.size() == 8u << 20);
    test::StripeFormula f;
    f.parity = test::StripeFormula::kRotating;
    const std::vector<std::string> bytes = test::StripeByFormula(image, 4, f, 65536, 0);
    std::vector<std::string> paths, digests;
    for (size_t i = 0; i < bytes.size(); ++i) {
      paths.push_back(dir / ("member" + std::to_string(i) + ".img"));
      test::WriteFile(paths.back(), bytes[i]);
      digests.push_back(test::FileDigest(paths.back()));
    }
    MainWindow w(DeviceList{}, Options(paths));
    w.resize(1200, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TreeList* tree = w.deviceWindow()->tree();
    RaidFormDlg* form = w.raidForm();
    QCOMPARE(w.propertiesStack()->currentWidget(), static_cast<QWidget*>(form));
    QCOMPARE(form->heading()->text(), UiText("raid.none"));

    // Build before there is a RAID says so.
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QCOMPARE(CountLine(w, "error", QString::fromStdString(ResourceString(10081))), 1);

    QVERIFY(w.RunCommand(cmd::kNewRaid));
    QVERIFY(form->raid() != nullptr);
    QCOMPARE(QString::fromStdString(form->raid()->displayName), QStringLiteral("Virtual Raid 4"));
    QVERIFY(DeviceItem(tree, "Virtual Raid 4") != nullptr);
    for (const std::string& p : paths) {
      tree->SelectItem(DeviceItem(tree, QString::fromStdString(p)));
      QVERIFY(w.RunCommand(cmd::kCtxToRaid));
    }
    // A virtual RAID is no member of one.
    tree->SelectItem(DeviceItem(tree, "Virtual Raid 4"));
    QVERIFY(!w.IsCommandEnabled(cmd::kCtxToRaid));
    QCOMPARE(form->memberCount(), 4);
    QCOMPARE(form->memberList()->item(2, 1)->text(), QString::fromStdString(paths[2]));
    QCOMPARE(form->memberList()->item(2, 4)->text(), QString::number(bytes[2].size()));

    form->levelBox()->setCurrentIndex(kRaidRotatingParity);
    QCOMPARE(GridRows(form->grid()), QStringList({"0 1 2 P", "4 5 P 3", "8 P 6 7", "P 9 10 11"}));
    QVERIFY(form->layoutName()->text().contains(QStringLiteral("left-symmetric")));
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QVERIFY(form->buildButton()->isEnabled());
    QCOMPARE(FileSystems(tree, "Virtual Raid 4"), QStringList({"Ext4"}));
    DiskInfo& raid = *form->raid();

    // Its partition analyses like any other: the image's folders appear.
    TreeListItem* part = DeviceItem(tree, "Virtual Raid 4");
    part = tree->GetChildItem(part);
    const QRect r = tree->visualRect(tree->listModel()->indexOf(part));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(w.resultWindows().size(), size_t(1));
    ResultWindow* result = w.resultWindows().front();
    QTRY_VERIFY(result->optionsDialog() != nullptr);
    result->optionsDialog()->accept();
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 60000);
    QStringList top;
    for (const auto& root : result->folderModel()->Root()->children)
      for (const auto& c : root->children) top << c->name;
    QVERIFY2(top.contains("notes") && top.contains("deep"), qPrintable(top.join(',')));
    // While the window shows it, the RAID is not built again (its partitions would go).
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QCOMPARE(CountLine(w, "warning", UiText("msg.deviceShown").arg("Virtual Raid 4")), 1);
    QCOMPARE(raid.partitions.size(), size_t(1));
    QVERIFY(w.RunCommand(cmd::kCloseResult));
    QTRY_COMPARE(w.resultWindows().size(), size_t(0));

    // Three data members of whole stripes: the image and the zeros that padded its last stripe.
    QCOMPARE(raid.sizeBytes, uint64_t(43 * 3 * 65536));
    QVERIFY(ReadAll(raid) == image + std::string(raid.sizeBytes - image.size(), '\0'));

    // The second member gone: its blocks come back from parity.
    form->memberList()->item(1, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QCOMPARE(FileSystems(tree, "Virtual Raid 4"), QStringList({"Ext4"}));
    QVERIFY(ReadAll(raid).substr(0, image.size()) == image);

    // A wrong layout builds a RAID that holds no file system.
    form->memberList()->item(1, 0)->setCheckState(Qt::Unchecked);
    form->layoutBox()->setCurrentIndex(2);
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QVERIFY(!FileSystems(tree, "Virtual Raid 4").contains("Ext4"));

    // Three members ticked missing: the layout is refused and said so.
    for (int r = 0; r < 3; ++r) form->memberList()->item(r, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(form->buildButton(), Qt::LeftButton);
    QCOMPARE(CountLine(w, "error", QString::fromStdString(ResourceString(10080))), 1);
    QVERIFY(form->buildButton()->isEnabled());

    // Closing the RAID leaves the form without one.
    tree->SelectItem(DeviceItem(tree, "Virtual Raid 4"));
    QVERIFY(w.RunCommand(cmd::kCtxCloseDevice));
    QVERIFY(form->raid() == nullptr);
    for (size_t i = 0; i < paths.size(); ++i) QCOMPARE(test::FileDigest(paths[i]), digests[i]);
  }

  void detectFillsTheFormAndTheSetBuilds() {
    // Members found by Detect, handed over in shuffled order: md sets whose superblocks name
    // them (a member not handed over comes back as a ticked row; md's RAID 6 grid is shown as
    // md lays it, not as the form would generate it) and a set read from its data alone.
    struct Case {
      const char* name;
      const char* mdVersion;  // null: no superblocks
      int level;              // md's level number
      uint32_t layout;        // md's algorithm; the form's layout for data-only sets
      size_t block;
      int leftOut;            // a role not handed to the form, -1: none
    };
    const Case cases[] = {
        {"md 1.0 RAID 5, a member left out", "1.0", 5, 0, 65536, 1},
        {"md 1.2 RAID 6", "1.2", 6, 2, 65536, -1},
        {"data-only RAID 5 right-asymmetric", nullptr, 5, 3, 16384, -1},
    };
    std::mt19937 rng(26);
    for (const Case& c : cases) {
      qInfo("%s", c.name);
      test::TempDir dir;
      const std::string image =
          test::ReadFile(c.mdVersion ? test::MakeExt4WithFiles(dir.path(), 8) : test::MakeUsedExt4(dir.path()));
      std::vector<std::string> truth;
      uint64_t start = 0;
      RaidGrid mdGrid;
      if (c.mdVersion) {
        test::MdMemberOptions o;
        o.version = c.mdVersion;
        o.level = c.level;
        o.layout = c.layout;
        o.chunkBytes = static_cast<uint32_t>(c.block);
        o.dataOffset = start = std::string(c.mdVersion) == "1.2" ? 131072 : 0;
        QVERIFY(MdParityGrid(4, c.level, c.layout, mdGrid));
        truth = test::WriteMdMembers(dir.path(), "m", test::StripeByGrid(image, mdGrid, c.block, start), o);
      } else {
        test::StripeFormula f{test::StripeFormula::kRotating, c.layout <= 1, c.layout % 2 == 0};
        const auto bytes = test::StripeByFormula(image, 4, f, c.block, 0);
        for (size_t t = 0; t < bytes.size(); ++t) {
          truth.push_back(dir / ("d" + std::to_string(t) + ".img"));
          test::WriteFile(truth.back(), bytes[t]);
        }
      }
      std::vector<std::string> digests, given;
      for (int t = 0; t < 4; ++t) {
        digests.push_back(test::FileDigest(truth[t]));
        if (t != c.leftOut) given.push_back(truth[t]);
      }
      std::shuffle(given.begin(), given.end(), rng);

      MainWindow w(DeviceList{}, Options(given));
      w.resize(1200, 760);
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      TreeList* tree = w.deviceWindow()->tree();
      RaidFormDlg* form = w.raidForm();
      QVERIFY(w.RunCommand(cmd::kNewRaid));
      const QString raidName = QString::fromStdString(form->raid()->displayName);
      for (const std::string& p : given) {
        tree->SelectItem(DeviceItem(tree, QString::fromStdString(p)));
        QVERIFY(w.RunCommand(cmd::kCtxToRaid));
      }
      // The generated grid is plain striping until Detect fills the form.
      form->levelBox()->setCurrentIndex(kRaidStripe);
      QTest::mouseClick(form->detectButton(), Qt::LeftButton);
      QVERIFY(TaskRunning());
      QVERIFY(!form->detectButton()->isEnabled());
      QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 120000);
      QVERIFY(form->detectButton()->isEnabled());

      QCOMPARE(form->memberCount(), 4);
      for (int t = 0; t < 4; ++t) {
        QCOMPARE(form->memberList()->item(t, 0)->checkState(), t == c.leftOut ? Qt::Checked : Qt::Unchecked);
        if (t != c.leftOut) QCOMPARE(form->memberList()->item(t, 1)->text(), QString::fromStdString(truth[t]));
      }
      const RaidSettings shown = form->Settings();
      QCOMPARE(shown.blockIndex, RaidBlockIndexOfSize(static_cast<uint32_t>(c.block)));
      QCOMPARE(shown.startText, std::to_string(start));
      if (c.mdVersion) {
        QVERIFY(shown.grid == mdGrid);
        QCOMPARE(CountLine(w, "raid-detect", "  note: role 1 is missing"), c.leftOut == 1 ? 1 : 0);
      } else {
        QCOMPARE(shown.level, kRaidRotatingParity);
        QCOMPARE(shown.layout, static_cast<int>(c.layout));
        // Every candidate is listed with its confidence, the best first.
        QStringList listed;
        for (const auto& r : w.outputPane()->model()->rows())
          if (r.title == "raid-detect" && r.text.startsWith("candidate ")) listed << r.text;
        QVERIFY(!listed.isEmpty());
        QVERIFY2(listed.front().startsWith("candidate 1 (confidence "), qPrintable(listed.front()));
        QVERIFY(CountLine(w, "raid-detect", "  column 0: " + QString::fromStdString(truth[0])) >= 1);
      }

      QTest::mouseClick(form->buildButton(), Qt::LeftButton);
      QCOMPARE(FileSystems(tree, raidName), QStringList({"Ext4"}));
      QVERIFY(ReadAll(*form->raid()).substr(0, image.size()) == image);
      for (int t = 0; t < 4; ++t) QCOMPARE(test::FileDigest(truth[t]), digests[t]);
    }
  }

  void assemblesTheSetFoundOnAMemberInTheDeviceTree() {
    test::TempDir dir;
    const std::string image = test::ReadFile(test::MakeExt4WithFiles(dir.path(), 4));
    // md: four members of a RAID 5 with 1.2 superblocks, the third chosen.
    test::MdMemberOptions o;
    o.dataOffset = 131072;
    const auto md = test::WriteMdMembers(
        dir.path(), "m", test::StripeByFormula(image, 4, {test::StripeFormula::kRotating, true, true}, 65536, 131072), o);
    // LVM: a group of two PVs whose volumes hold the image; a plain image beside them.
    const test::LvmGroupFiles lvm = test::MakeLvmGroup(dir.path(), image);
    const std::string plain = dir / "plain.img";
    test::WriteFile(plain, image);
    std::vector<std::string> all = md;
    all.insert(all.end(), {lvm.pv1, lvm.pv0, plain});
    std::vector<std::string> digests;
    for (const auto& p : all) digests.push_back(test::FileDigest(p));

    MainWindow w(DeviceList{}, Options(all));
    TreeList* tree = w.deviceWindow()->tree();
    auto assembleOn = [&](const std::string& member) {
      tree->SelectItem(DeviceItem(tree, QString::fromStdString(member)));
      QVERIFY(w.IsCommandEnabled(cmd::kCtxAssembleFound));
      QVERIFY(w.RunCommand(cmd::kCtxAssembleFound));
    };
    const size_t opened = w.devices().size();
    assembleOn(md[2]);
    QCOMPARE(w.devices().size(), opened + 1);
    DiskInfo& raid = w.devices().back();
    QCOMPARE(raid.kind, VirtualRaid);
    QCOMPARE(FileSystems(tree, QString::fromStdString(raid.displayName)), QStringList({"Ext4"}));
    QVERIFY(ReadAll(raid).substr(0, image.size()) == image);
    // A virtual RAID is no member: the command is off there.
    tree->SelectItem(DeviceItem(tree, QString::fromStdString(raid.displayName)));
    QVERIFY(!w.IsCommandEnabled(cmd::kCtxAssembleFound));

    // The PV chosen brings its group's volumes by name; the thin pool is refused with a line.
    assembleOn(lvm.pv0);
    DiskInfo* lin = FindDevice(w.devices(), "vg0/lin");
    QVERIFY(lin != nullptr);
    QVERIFY(FindDevice(w.devices(), "vg0/str") != nullptr);
    QVERIFY(FindDevice(w.devices(), "vg0/pool") == nullptr);
    QCOMPARE(FileSystems(tree, "vg0/lin"), QStringList({"Ext4"}));
    QVERIFY(ReadAll(*lin).substr(0, image.size()) == image);

    // A device carrying neither says so and adds nothing.
    const size_t before = w.devices().size();
    assembleOn(plain);
    QCOMPARE(w.devices().size(), before);
    QVERIFY(CountLine(w, "raid-detect", QString::fromStdString(plain + ": neither an md superblock nor an LVM label")) == 1);
    for (size_t i = 0; i < all.size(); ++i) QCOMPARE(test::FileDigest(all[i]), digests[i]);
  }

  void detectIsRefusedWithoutMembersAndCanBeCanceled() {
    test::TempDir dir;
    const std::string image = test::ReadFile(test::MakeExt4WithFiles(dir.path(), 8));
    const auto bytes = test::StripeByFormula(image, 3, {}, 65536, 0);
    std::vector<std::string> paths;
    for (size_t t = 0; t < bytes.size(); ++t) {
      paths.push_back(dir / ("s" + std::to_string(t) + ".img"));
      test::WriteFile(paths.back(), bytes[t]);
    }
    MainWindow w(DeviceList{}, Options(paths));
    RaidFormDlg* form = w.raidForm();
    QVERIFY(w.RunCommand(cmd::kNewRaid));
    QTest::mouseClick(form->detectButton(), Qt::LeftButton);
    QVERIFY(!TaskRunning());
    QCOMPARE(CountLine(w, "warning", UiText("raid.detectNeedsMembers")), 1);

    TreeList* tree = w.deviceWindow()->tree();
    for (const std::string& p : paths) {
      tree->SelectItem(DeviceItem(tree, QString::fromStdString(p)));
      QVERIFY(w.RunCommand(cmd::kCtxToRaid));
    }
    const QStringList before = GridRows(form->grid());
    // Canceled before the worker could report anything: the form stays as it was.
    QTest::mouseClick(form->detectButton(), Qt::LeftButton);
    TaskCancel().Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!TaskRunning(), 120000);
    QCOMPARE(CountLine(w, "raid-detect", UiText("raid.detectCanceled")), 1);
    QCOMPARE(GridRows(form->grid()), before);
    QCOMPARE(form->memberList()->item(0, 1)->text(), QString::fromStdString(paths[0]));
  }

  void membersThatCannotBeReadByPathAreRefused() {
    MainWindow w(DeviceList{}, Options());
    DiskInfo volume = FakeMember(0);
    volume.kind = LogicVolume;
    DiskInfo held = FakeMember(1);
    held.container = 1;  // an E01 or other container: its file is not the disk
    QVERIFY(!w.raidForm()->AddMember(volume));
    QVERIFY(!w.raidForm()->AddMember(held));
    QCOMPARE(w.raidForm()->memberCount(), 0);
    QCOMPARE(w.outputPane()->model()->rows().size(), size_t(2));
  }

  void typingIntoACell_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");
    QTest::newRow("digits make a number") << "D" << "123" << "123";
    QTest::newRow("then P replaces it") << "D" << "123P" << "P";
    QTest::newRow("a digit after P starts a number") << "P" << "7" << "7";
    QTest::newRow("Q replaces") << "12" << "Q" << "Q";
    QTest::newRow("a number typed over the cell's") << "12" << "70" << "70";
    QTest::newRow("numbers of a long grid") << "D" << "1234" << "1234";
    QTest::newRow("other keys add nothing") << "D" << "4a-x 5" << "45";
    QTest::newRow("small p is no parity") << "3" << "p" << "3";
  }

  void typingIntoACell() {
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    MainWindow w(DeviceList{}, Options());
    w.resize(1200, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.RunCommand(cmd::kNewRaid));
    RaidFormDlg* form = FormWithMembers(w, 4);
    QTableWidget* grid = form->grid();
    grid->item(1, 1)->setText(start);
    QTest::qWait(50);  // the pane has laid the form out for its width
    // A click selects the cell, a second click on it opens the editor over it.
    const QRect cell = grid->visualItemRect(grid->item(1, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    // The view opens the editor once no double-click can follow.
    QTRY_VERIFY(grid->findChild<CellEdit*>() != nullptr && grid->findChild<CellEdit*>()->isVisible());
    auto* edit = grid->findChild<CellEdit*>();
    QCOMPARE(edit->text(), start);
    QCOMPARE(edit->selectedText(), start);
    QCOMPARE(edit->geometry().left(), grid->visualItemRect(grid->item(1, 1)).left() + 4);
    QTest::keyClicks(edit, keys);
    QTest::keyClick(edit, Qt::Key_Backspace);  // adds nothing either
    QCOMPARE(edit->text(), result);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(grid->item(1, 1)->text(), result);  // the view commits after the key

    // A "P" cell is drawn on orange once it is no longer the selected one.
    grid->setCurrentCell(0, 0);
    QTest::qWait(50);
    const QImage shot = grid->viewport()->grab().toImage();
    const QColor corner = shot.pixelColor(cell.topLeft() + QPoint(3, 3));
    QCOMPARE(corner == GridCellDelegate::kParityColor, result == QStringLiteral("P"));
  }

  void gridIsLaidOutAgainOnLevelLayoutDelayAndMembers() {
    MainWindow w(DeviceList{}, Options());
    RaidFormDlg* form = FormWithMembers(w, 4);
    QTableWidget* grid = form->grid();
    QCOMPARE(GridRows(grid), QStringList({"0 1 2 3", "4 5 6 7", "8 9 10 11", "12 13 14 15"}));
    QCOMPARE(form->layoutName()->text(), UiText("raid.layoutNone"));

    struct Case {
      int level, layout;
      QStringList rows;
    };
    const Case cases[] = {
        {kRaidRotatingParity, 0, {"0 1 2 P", "4 5 P 3", "8 P 6 7", "P 9 10 11"}},
        {kRaidRotatingParity, 3, {"P 0 1 2", "3 P 4 5", "6 7 P 8", "9 10 11 P"}},
        {kRaidDoubleParity, 0, {"0 1 P Q", "3 P Q 2", "P Q 4 5", "Q 6 7 P"}},
        {kRaidDoubleParity, 2, {"P Q 0 1", "3 P Q 2", "4 5 P Q", "Q 6 7 P"}},
        {kRaidFixedParity, 1, {"0 1 2 P", "3 4 5 P", "6 7 8 P", "9 10 11 P"}},
    };
    for (const Case& c : cases) {
      form->levelBox()->setCurrentIndex(c.level);
      form->layoutBox()->setCurrentIndex(c.layout);
      QCOMPARE(GridRows(grid), c.rows);
    }
    form->levelBox()->setCurrentIndex(kRaidRotatingParity);
    form->layoutBox()->setCurrentIndex(1);
    QCOMPARE(form->layoutName()->text(), UiText("raid.layoutName").arg(QStringLiteral("left-asymmetric")));
    QCOMPARE(grid->horizontalHeaderItem(3)->text(), QStringLiteral("3"));

    // A changed block size keeps the operator's edits.
    grid->item(0, 0)->setText("9");
    form->blockBox()->setCurrentIndex(3);
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("9"));

    // Delayed parity: four steps of `delay` rows; no delay, nothing filled.
    form->levelBox()->setCurrentIndex(kRaidDelayedParity);
    form->layoutBox()->setCurrentIndex(0);
    form->delayEdit()->setText("2");
    QCOMPARE(GridRows(grid), QStringList({"0 1 2 P", "3 4 5 P", "7 8 P 6", "10 11 P 9", "14 P 12 13", "17 P 15 16",
                                          "P 18 19 20", "P 21 22 23"}));
    form->delayEdit()->setText("0");
    QCOMPARE(GridRows(grid), QStringList(4, "D D D D"));

    // The members make the columns: a fifth adds one, deleting two leaves three.
    form->delayEdit()->setText("1");
    form->AddMember(FakeMember(4));
    QCOMPARE(grid->columnCount(), 5);
    QCOMPARE(GridRows(grid).front(), QStringLiteral("0 1 2 3 P"));
    form->memberList()->selectRow(0);
    form->memberList()->selectionModel()->select(form->memberList()->model()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form->DeleteSelectedMembers();
    QCOMPARE(form->memberCount(), 3);
    QCOMPARE(form->memberList()->item(0, 0)->text(), QStringLiteral("/tmp/member2.img"));
    QCOMPARE(GridRows(grid).front(), QStringLiteral("0 1 P"));

    // Moving a member swaps it with its neighbour; the grid stays as edited.
    grid->item(0, 0)->setText("5");
    form->memberList()->selectRow(1);
    form->MoveMember(-1);
    QCOMPARE(form->memberList()->item(0, 0)->text(), QStringLiteral("/tmp/member3.img"));
    QCOMPARE(form->memberList()->item(1, 0)->text(), QStringLiteral("/tmp/member2.img"));
    form->MoveMember(-1);  // the first row stays first
    QCOMPARE(form->memberList()->item(0, 0)->text(), QStringLiteral("/tmp/member3.img"));
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("5"));

    // Fewer than three members leave a parity level unfilled.
    form->memberList()->selectRow(0);
    form->DeleteSelectedMembers();
    QCOMPARE(GridRows(grid), QStringList({"D D", "D D"}));
  }

  void dvlRoundTripThroughTheForm() {
    test::TempDir dir;
    MainWindow w(DeviceList{}, Options());
    RaidFormDlg* form = FormWithMembers(w, 4);
    QString offered;
    const QString path = QString::fromStdString(dir / "layout.dvl");
    form->setFilePickers([&](QWidget*, const QString& name) { offered = name; return path; },
                         [&](QWidget*) { return path; });
    form->levelBox()->setCurrentIndex(kRaidDelayedParity);
    form->layoutBox()->setCurrentIndex(1);
    form->blockBox()->setCurrentIndex(3);
    form->startEdit()->setText("2048");
    form->delayEdit()->setText("2");
    form->grid()->item(5, 2)->setText("Q");
    const RaidSettings saved = form->Settings();
    QCOMPARE(saved.grid.size(), size_t(8));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.dvl$")).match(offered).hasMatch(),
             qPrintable(offered));
    QVERIFY(test::ReadFile(path.toStdString()) == DvlText(saved));

    form->levelBox()->setCurrentIndex(0);
    form->blockBox()->setCurrentIndex(7);
    form->startEdit()->setText("0");
    form->delayEdit()->setText("16");
    QVERIFY(!(form->Settings() == saved));
    QTest::mouseClick(form->loadButton(), Qt::LeftButton);
    QVERIFY(form->Settings() == saved);
    QCOMPARE(form->grid()->item(5, 2)->text(), QStringLiteral("Q"));

    // A file without a header is refused and the form stays as it is.
    test::WriteFile(path.toStdString(), std::string(";\0", 2));
    QTest::mouseClick(form->loadButton(), Qt::LeftButton);
    QVERIFY(form->Settings() == saved);
    QCOMPARE(w.outputPane()->model()->rows().back().title, QStringLiteral("warning"));
  }

  void logicVolumeOfThreeExtentsEqualsItsSource() {
    test::TempDir dir;
    const std::string fs = test::MakeExt4WithFiles(dir.path(), 6);
    const std::string image = test::ReadFile(fs);
    QVERIFY(image.size() == 6u << 20);
    // Three pieces in three files, the second after 512 bytes of something else.
    const size_t a = 1 << 20, b = 2 << 20;
    const std::vector<std::string> paths = {dir / "a.img", dir / "b.img", dir / "c.img"};
    test::WriteFile(paths[0], image.substr(0, a));
    test::WriteFile(paths[1], test::Pattern(512, 7) + image.substr(a, b));
    test::WriteFile(paths[2], image.substr(a + b));
    std::vector<std::string> digests;
    for (const auto& p : paths) digests.push_back(test::FileDigest(p));
    MainWindow w(DeviceList{}, Options(paths));
    w.resize(1200, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    bool checked = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<LogicVolumeDlg*>(QApplication::activeModalWidget());
      QVERIFY(d != nullptr);
      TreeList* devices = d->deviceTree();
      QCOMPARE(devices->GetItemText(devices->GetRootItem(), 0), QString::fromStdString(paths[0]));
      QCOMPARE(d->startEdit()->text(), QStringLiteral("0"));
      d->Create();  // no rows yet
      QCOMPARE(CountLine(w, "Logic Volume", "No paramer"), 1);
      QVERIFY(d->isVisible());
      auto add = [&](int i, const QString& start, const QString& size) {
        TreeListItem* item = devices->GetRootItem();
        for (int k = 0; k < i; ++k) item = devices->GetNextSiblingItem(item);
        devices->SelectItem(item);
        d->startEdit()->setText(start);
        d->sizeEdit()->setText(size);
        QTest::mouseClick(d->addButton(), Qt::LeftButton);
      };
      add(0, "0", "");
      QCOMPARE(CountLine(w, "Logic Volume", "Paramer error"), 1);
      QCOMPARE(d->extentList()->topLevelItemCount(), 0);
      add(0, "0", QString::number(a));
      add(1, "512", QString::number(b));
      add(2, "0", QString::number(image.size() - a - b));
      QCOMPARE(d->extentList()->topLevelItemCount(), 3);
      QCOMPARE(d->extentList()->topLevelItem(1)->text(1), QStringLiteral("512"));
      QTest::mouseClick(d->createButton(), Qt::LeftButton);
      checked = true;
    });
    QVERIFY(w.RunCommand(cmd::kLogicVolume));
    QVERIFY(checked);
    QVERIFY(!TaskCancel().Cancelled());
    DiskInfo& volume = w.devices().back();
    QCOMPARE(QString::fromStdString(volume.displayName), QStringLiteral("Logic Volume3"));
    QCOMPARE(FileSystems(w.deviceWindow()->tree(), "Logic Volume3"), QStringList({"Ext4"}));
    QVERIFY(ReadAll(volume) == image);
    for (size_t i = 0; i < paths.size(); ++i) QCOMPARE(test::FileDigest(paths[i]), digests[i]);

    // Cancel leaves without a volume and raises the cancel flag, as any cancel does.
    QTimer::singleShot(0, [] {
      if (auto* d = qobject_cast<LogicVolumeDlg*>(QApplication::activeModalWidget()))
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    QVERIFY(w.RunCommand(cmd::kLogicVolume));
    QCOMPARE(w.devices().size(), size_t(4));
    QVERIFY(TaskCancel().Cancelled());
  }
};

QTEST_MAIN(RaidFormTest)
#include "raid_form_uitest.moc"
