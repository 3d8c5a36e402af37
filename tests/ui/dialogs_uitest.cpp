// The device tree's dialogs on the offscreen platform: create region (its refusal rules and a
// region of 999 sectors accepted, 1000 refused on a device of 1000), the image copy started
// from the window (identical bytes, a map beside), the copy dialog's refusals (the source
// itself, an existing file, a device, ranges, paths), the device picker, free-space
// extraction against the terminal's, and scan information saved and opened again. Every
// image is byte-identical after each test.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "detection/attach.h"
#include "raid_stripe.h"
#include "report/cancel.h"
#include "storage/rescue_map.h"
#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "test_support.h"
#include "ui/command_ids.h"
#include "ui/device_window.h"
#include "ui/dialogs/create_region_dlg.h"
#include "ui/dialogs/create_vmdk_dlg.h"
#include "ui/dialogs/device_status_dlg.h"
#include "ui/dialogs/dialog_support.h"
#include "ui/dialogs/free_space_dlg.h"
#include "ui/main_window.h"
#include "ui/output_pane.h"
#include "ui/tree_list.h"
#include "ui/ui_text.h"

#include "ui_test_support.h"

using namespace delver;
using namespace delver::uitest;
using namespace delver::ui;

namespace {

// The title must match exactly, the text only as a part of the row. All rows the model holds are
// searched, so a match may come from an earlier command on the same window.
bool HasLine(const MainWindow& w, const QString& title, const QString& text) {
  for (const auto& r : w.outputPane()->model()->rows())
    if (r.title == title && r.text.contains(text)) return true;
  return false;
}

// Finds a row by its text in column 0. The walk starts at the root item and takes it and its
// siblings as devices, with their children as partitions. With no partition given, the device row
// itself is returned; nullptr means no match, and callers must test for it before selecting.
TreeListItem* Item(TreeList* tree, const QString& device, const QString& partition = {}) {
  for (TreeListItem* d = tree->GetRootItem(); d != nullptr; d = tree->GetNextSiblingItem(d)) {
    if (tree->GetItemText(d, 0) != device) continue;
    if (partition.isEmpty()) return d;
    for (TreeListItem* p = tree->GetChildItem(d); p != nullptr; p = tree->GetNextSiblingItem(p))
      if (tree->GetItemText(p, 0) == partition) return p;
  }
  return nullptr;
}

// A device that is not in the tree gives an empty list, the same as a device without partitions.
// Column 0 gives the names, column 2 the file system found.
QStringList Children(TreeList* tree, const QString& device, int column = 0) {
  QStringList names;
  TreeListItem* d = Item(tree, device);
  for (TreeListItem* p = d ? tree->GetChildItem(d) : nullptr; p != nullptr; p = tree->GetNextSiblingItem(p))
    names << tree->GetItemText(p, column);
  return names;
}

// Runs fn on the next modal dialog of type T once it shows (the command that opens it runs
// meanwhile). A dialog fn leaves open is cancelled, so that the command returns.
template <typename T>
void WhenModal(std::function<void(T*)> fn) {
  // Must be armed before the command runs, since that call blocks in the dialog's own event loop,
  // and it is this loop that fires the timer. WhenModal has returned by then, so fn is captured by
  // value; what fn itself captures by reference has to live until the command returns.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Stopped before fn runs, because fn may open a second modal dialog whose event loop would
    // fire this timer again. The deletion is deferred since the timer is still emitting its signal
    // here.
    timer->stop();
    timer->deleteLater();
    fn(dialog);
    // A dialog that accepted its input is hidden by now. One that refused it and stayed open would
    // keep the command blocked for good, so it is rejected.
    if (dialog->isVisible()) dialog->reject();
  });
  timer->start();
}

// A window over the images, its message boxes and questions recorded.
struct Window {
  // The device list starts empty and the images go in through the options. The hooks hold this, so
  // a Window must stay where it was built; they are set in the body, when the string lists
  // declared after w exist.
  explicit Window(const std::vector<std::string>& images) : w(DeviceList{}, Options(images)) {
    w.setMessageHook([this](const QString& text) { messages << text; });
    w.setQuestionHook([this](const QString& text) {
      questions << text;
      // Read when the question is asked, so a test can change the answer between two commands.
      return answer;
    });
    w.resize(1100, 700);
    w.show();
  }
  TreeList* tree() { return w.deviceWindow()->tree(); }
  void select(const std::string& device, const QString& partition = {}) {
    TreeListItem* item = Item(tree(), QString::fromStdString(device), partition);
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but its next
    // line still runs.
    QVERIFY(item != nullptr);
    tree()->SelectItem(item);
  }
  MainWindow w;
  QStringList messages, questions;
  bool answer = true;
};

// qWait keeps the event loop turning, so what a task queues for the window is delivered while
// waiting. It gives up after 60 seconds and returns false. With no task running it returns true at
// once, so callers also check what the command left behind.
bool WaitForTask() {
  QElapsedTimer t;
  t.start();
  while (TaskRunning() && t.elapsed() < 60000) QTest::qWait(10);
  return !TaskRunning();
}

// Create image from the window: the selected device into a new file, the question answered yes.
bool CopyWholeDevice(Window& win, const std::string& image, const std::string& copy) {
  // The path is captured by value because the hook stays set after this function returns, until
  // the next SetFilePickHook or cleanup(). Only a save request gets the path; a request to open a
  // file gets an empty string.
  SetFilePickHook([copy](const FilePick& p) { return p.save ? QString::fromStdString(copy) : QString(); });
  TreeListItem* device = Item(win.tree(), QString::fromStdString(image));
  if (device == nullptr) return false;
  win.tree()->SelectItem(device);
  WhenModal<CreateVmdkDlg>([](CreateVmdkDlg* d) {
    d->chooseDestinationFile();
    d->accept();
  });
  // RunCommand comes back once the dialog has closed, while the copy itself goes on as a task.
  // Both must succeed: a command that was not carried out is not waited for.
  return win.w.RunCommand(cmd::kCreateImage) && WaitForTask();
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test slot. The tests share the process-wide
// task, cancel flag, file hook and language pack, and keep their files in temporary directories of
// their own.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Clears what an earlier test may have left when it stopped halfway: a task still marked as
    // running, or a cancel request that would end the next one.
    EndTask();
    TaskCancel().Reset();
    SetFilePickHook({});
    // The tests compare literal texts, so they all start from the same pack.
    LoadPack("DelverLe.lang");
  }
  // Hooks set in the tests refer to local variables of the test function, so they must not outlive
  // it. This runs after a failed check too.
  void cleanup() { SetFilePickHook({}); }

  void regionRulesAndTheRegionInTheTree() {
    // A device of 1000 sectors of 512 bytes: a region must end before its end.
    test::TempDir dir;
    const std::string image = dir / "disk.img";
    test::WriteFile(image, test::Pattern(1000 * 512, 24));
    const std::string digest = test::FileDigest(image);
    Window win({image});
    // The device holds 512000 bytes, and start plus size must stay below that. From sector 0, 999
    // sectors end at 511488 and pass; from sector 1, 999 sectors end exactly at 512000 and are
    // refused, while 998 pass. 16777216 TB is 2^24 times 2^40, or 2^64 bytes, which would wrap to
    // a start of 0 and look valid if the product were not checked.
    struct Case {
      const char* start;
      int startUnit;
      const char* size;
      int sizeUnit;
      bool accepted;
    } cases[] = {
        {"0", CreateRegionDlg::kBytes, "1000", CreateRegionDlg::kSectors, false},  // ends exactly at the end
        {"0", CreateRegionDlg::kBytes, "999", CreateRegionDlg::kSectors, true},
        {"1", CreateRegionDlg::kSectors, "999", CreateRegionDlg::kSectors, false},
        {"1", CreateRegionDlg::kSectors, "998", CreateRegionDlg::kSectors, true},
        {"2", CreateRegionDlg::kTB, "1", CreateRegionDlg::kSectors, false},
        {"1", CreateRegionDlg::kKB, "0", CreateRegionDlg::kMB, false},             // empty
        {"-1", CreateRegionDlg::kBytes, "10", CreateRegionDlg::kBytes, false},     // negative
        {"16777216", CreateRegionDlg::kTB, "1", CreateRegionDlg::kBytes, false},   // past 64 bits
        {"99999999999999999999", CreateRegionDlg::kBytes, "1", CreateRegionDlg::kBytes, false},
        {"100KB", CreateRegionDlg::kKB, "100", CreateRegionDlg::kKB, true},        // digits up to "KB": 100 KiB
    };
    // Whatever the whole-device probe made of the pattern, the regions come after it.
    int regions = static_cast<int>(Children(win.tree(), QString::fromStdString(image)).size());
    // Kept for later: it is the index of the first region in the partition list, and the number in
    // that region's name is one more.
    const int before = regions;
    for (const Case& c : cases) {
      win.messages.clear();
      // Selected anew in each round, because the command opens its dialog for a device only. On a
      // partition item it would just warn, and the timer below would find no dialog.
      win.select(image);
      WhenModal<CreateRegionDlg>([&](CreateRegionDlg* d) {
        d->startEdit()->setText(QString::fromLatin1(c.start));
        d->startUnit()->setCurrentIndex(c.startUnit);
        d->sizeEdit()->setText(QString::fromLatin1(c.size));
        d->sizeUnit()->setCurrentIndex(c.sizeUnit);
        d->accept();
      });
      QVERIFY(win.w.RunCommand(cmd::kCreateRegion));
      // Checks both directions: a refused case must show the box and an accepted one must not.
      QCOMPARE(win.messages.contains(QStringLiteral("parameter error!")), !c.accepted);
      regions += c.accepted ? 1 : 0;
      QCOMPARE(Children(win.tree(), QString::fromStdString(image)).size(), regions);
    }
    // Named by the partition count, labelled "Region", found nothing: "Unknown" with the size.
    const QString first = QStringLiteral("Region%1 On ").arg(before + 1) + QString::fromStdString(image);
    TreeListItem* region = Item(win.tree(), QString::fromStdString(image), first);
    QVERIFY(region != nullptr);
    QCOMPARE(win.tree()->GetItemText(region, 1), QStringLiteral("Region"));
    QCOMPARE(win.tree()->GetItemText(region, 2), QStringLiteral("Unknown"));
    const DiskInfo& disk = win.w.devices().front();
    // Three cases were accepted. The first of them, 999 sectors from 0, sits right after the
    // partitions that were there before; the last started at "100KB", which is 102400 bytes.
    QCOMPARE(disk.partitions[before].sizeBytes, int64_t{999 * 512});
    QCOMPARE(disk.partitions.back().startOffset, int64_t{100 * 1024});
    // A partition item: the device warning, and no dialog.
    win.tree()->SelectItem(region);
    QVERIFY(win.w.RunCommand(cmd::kCreateRegion));
    QVERIFY(HasLine(win.w, QStringLiteral("warning"), QStringLiteral("Please select correct device")));
    // The warning must not have come with a region added anyway.
    QCOMPARE(Children(win.tree(), QString::fromStdString(image)).size(), regions);
    QCOMPARE(test::FileDigest(image), digest);
  }

  void imageCopyFromTheWindowGivesIdenticalBytes() {
    test::TempDir dir;
    const std::string image = test::MakeExt4WithFiles(dir.path(), 8);
    const std::string digest = test::FileDigest(image);
    const std::string copy = dir / "copy.img";
    Window win({image});
    QVERIFY(CopyWholeDevice(win, image, copy));
    QCOMPARE(test::FileDigest(copy), digest);
    QVERIFY(QFileInfo::exists(QString::fromStdString(copy + ".map")));
    // The question named the target before anything was written.
    QCOMPARE(win.questions.size(), 1);
    QVERIFY(win.questions.front().contains(QString::fromStdString(copy)));
    QVERIFY(HasLine(win.w, QStringLiteral("Create Image"), QStringLiteral(" completed")));
    QCOMPARE(test::FileDigest(image), digest);

    // A partition's range from the picker: the ext4 volume of the image, copied again.
    const std::string part = dir / "part.img";
    SetFilePickHook([&](const FilePick& p) { return p.save ? QString::fromStdString(part) : QString(); });
    // The handlers are nested as the dialogs are. The inner one is armed from inside the outer
    // one, before chooseSourceDevice() blocks in the picker; armed after that call, it would come
    // too late to close it.
    WhenModal<CreateVmdkDlg>([&](CreateVmdkDlg* d) {
      WhenModal<DeviceStatusDlg>([&](DeviceStatusDlg* picker) {
        picker->tree()->SelectItem(Item(picker->tree(), QString::fromStdString(image), QStringLiteral("Partition0")));
        picker->accept();
      });
      d->chooseSourceDevice();
      // Inside the handler a failed check leaves only the lambda. The copy dialog is then rejected
      // and the command can return.
      QVERIFY(d->source().description.contains(QStringLiteral(" , Partition0 ,start position: ")));
      d->chooseDestinationFile();
      d->accept();
    });
    QVERIFY(win.w.RunCommand(cmd::kCreateImage));
    QVERIFY(WaitForTask());
    // The volume starts at offset 0 and fills the image, so copying the partition's range must
    // give the same digest as copying the whole device.
    QCOMPARE(test::FileDigest(part), digest);
    QCOMPARE(test::FileDigest(image), digest);
  }

  void imageCopyGoesOnPastAnUnreadableSector() {
    // The image's own map (what ddrescue could not read when it was made) marks one sector
    // unreadable: the copy reports it, writes zeros there and goes on to the end.
    test::TempDir dir;
    const std::string image = dir / "worn.img";
    const std::string bytes = test::Pattern(1 << 20, 11);
    test::WriteFile(image, bytes);
    RangeSet bad;
    // Byte 196608, the start of sector 384, one sector long. The file itself can be read there;
    // only the map beside it marks the sector as bad, so the map has to be written before the
    // window opens the image.
    bad.Claim(0x30000, 512);
    test::WriteFile(image + ".map", FormatRescueMap(bytes.size(), bad));
    const std::string digest = test::FileDigest(image);
    const std::string copy = dir / "copy.img";
    Window win({image});
    QVERIFY(CopyWholeDevice(win, image, copy));
    std::string expected = bytes;
    std::fill(expected.begin() + 0x30000, expected.begin() + 0x30000 + 512, '\0');
    QVERIFY(test::ReadFile(copy) == expected);
    // The error row names the position in decimal, 196608.
    QVERIFY(HasLine(win.w, QStringLiteral("error"), QString::number(0x30000)));
    QVERIFY(HasLine(win.w, QStringLiteral("Create Image"), QStringLiteral(" completed")));
    RangeSet unread;
    std::string why;
    // The copy's own map must carry the bad sector on, as one range with the same start and
    // length. Otherwise the zeros in the copy could not be told from real data.
    QVERIFY(ReadRescueMap(copy + ".map", unread, &why));
    QCOMPARE(unread.Ranges().size(), size_t{1});
    QCOMPARE(unread.Ranges().front().start, uint64_t{0x30000});
    QCOMPARE(unread.Ranges().front().length, uint64_t{512});
    QCOMPARE(test::FileDigest(image), digest);
  }

  void imageCopyDialogRefusals() {
    test::TempDir dir;
    const std::string image = dir / "src.img";
    test::WriteFile(image, test::Pattern(64 * 1024, 7));
    const std::string digest = test::FileDigest(image);
    const std::string existing = dir / "existing.img";
    test::WriteFile(existing, "keep");
    DeviceList devices;
    QVERIFY(OpenImageFile(image, devices).ok());
    DiskInfo& disk = devices.front();
    // Only the first line of the text is kept, since the box is compared by its beginning below.
    const QString refused = UiText("dlg.315.refused").section(QLatin1Char('\n'), 0, 0);
    const QString range = QStringLiteral("start position or size error");
    // The source is 65536 bytes long. Unlike a region, a copy may end exactly at the end: 0 and
    // 65536 get as far as the question, while 1 and 65536 end at 65537 and are refused. The range
    // is checked before the device is turned down, so a length of 65537 on a device gives the
    // range error and not the refusal.
    struct Case {
      const char* what;
      std::string destination;  // empty: none chosen
      bool device;              // the destination picked from the device picker
      const char* offset;
      const char* length;
      bool answer;
      QString message;  // the box shown; empty: none (accepted when answer)
    } cases[] = {
        {"no destination", "", false, "0", "65536", true, QStringLiteral("path error")},
        {"the source itself", image, false, "0", "65536", true, refused},
        {"an existing file", existing, false, "0", "65536", true, refused},
        {"a device of the list", "", true, "0", "65536", true, refused},
        {"the device's range too long", "", true, "0", "65537", true, range},
        {"past the end", dir / "a.img", false, "1", "65536", true, range},
        {"negative start", dir / "a.img", false, "-1", "10", true, range},
        {"no length", dir / "a.img", false, "0", "0", true, range},
        {"the question answered no", dir / "a.img", false, "0", "65536", false, QString()},
        {"a new file", dir / "a.img", false, "512", "1024", true, QString()},
    };
    for (const Case& c : cases) {
      QStringList messages, questions;
      // Built directly and never executed: accept() is called by hand, and boxes and questions
      // land in this round's own lists.
      CreateVmdkDlg d(devices, RangeOf(disk), [&](const QString& m) { messages << m; },
                      [&](const QString& q) {
                        questions << q;
                        return c.answer;
                      });
      SetFilePickHook([&](const FilePick&) { return QString::fromStdString(c.destination); });
      if (c.device) {
        WhenModal<DeviceStatusDlg>([&](DeviceStatusDlg* picker) {
          // Accepting without a selection must warn and leave the picker open, so that the same
          // dialog can then be used with a device selected.
          picker->accept();  // nothing selected yet
          picker->tree()->SelectItem(Item(picker->tree(), QString::fromStdString(image)));
          picker->accept();
        });
        d.chooseDestinationDevice();
        // The picker's warning arrives through the copy dialog's message callback. It is cleared
        // afterwards so that the counts below cover accept() alone.
        QCOMPARE(messages.value(0), QStringLiteral("Please select correct device"));
        messages.clear();
      } else if (!c.destination.empty()) {
        d.chooseDestinationFile();
      }
      // The fields are looked up by object name; a renamed field would give a null pointer here.
      d.findChild<QLineEdit*>(QStringLiteral("32674"))->setText(QString::fromLatin1(c.offset));
      d.findChild<QLineEdit*>(QStringLiteral("32660"))->setText(QString::fromLatin1(c.length));
      d.accept();
      // Each case ends in exactly one box or exactly one question, never both: the question is
      // asked only when all checks have passed. The dialog is accepted only if the answer is then
      // yes.
      QVERIFY2(messages.size() == (c.message.isEmpty() ? 0 : 1), c.what);
      if (!c.message.isEmpty()) QVERIFY2(messages.front().startsWith(c.message), qPrintable(messages.front()));
      QVERIFY2((d.result() == QDialog::Accepted) == (c.message.isEmpty() && c.answer), c.what);
      QVERIFY2(questions.size() == (c.message.isEmpty() ? 1 : 0), c.what);
    }
    // The refused destination must not have been opened for writing, which would have emptied it.
    QCOMPARE(QString::fromStdString(test::ReadFile(existing)), QStringLiteral("keep"));
    QCOMPARE(test::FileDigest(image), digest);
  }

  void freeSpaceFromTheWindowMatchesTheTerminal() {
    test::TempDir dir;
    const std::string image = test::MakeExt4WithFiles(dir.path(), 8);
    const std::string digest = test::FileDigest(image);
    Window win({image});
    // A device item: the partition warning, with its trailing blank.
    win.select(image);
    QVERIFY(win.w.RunCommand(cmd::kFreeSpace));
    QVERIFY(HasLine(win.w, QStringLiteral("warning"), QStringLiteral("Please select correct partition ")));

    win.select(image, QStringLiteral("Partition0"));
    const std::string out = dir / "free.bin";
    // All steps run in one dialog, which has to survive three refusals. The valid path comes last
    // because it closes the dialog and starts the extraction.
    struct Step {
      std::string path;
      QString message;  // the box the dialog shows ("" when it closes)
    } steps[] = {{"", QStringLiteral("Please select correct path")},
                 {image, QStringLiteral("path error: ")},
                 {dir / "missing/free.bin", QStringLiteral("path error: ")},
                 {out, QString()}};
    WhenModal<FreeSpaceDlg>([&](FreeSpaceDlg* d) {
      // The box must be on by default, as the terminal run below passes no option for it and the
      // two outputs are compared.
      QVERIFY(d->compactBox()->isChecked());
      for (const Step& s : steps) {
        // Emptied in each step, so that a box from the step before cannot satisfy the check.
        win.messages.clear();
        d->pathEdit()->setText(QString::fromStdString(s.path));
        d->accept();
        QCOMPARE(win.messages.isEmpty(), s.message.isEmpty());
        if (!s.message.isEmpty()) QVERIFY(win.messages.front().startsWith(s.message));
      }
    });
    QVERIFY(win.w.RunCommand(cmd::kFreeSpace));
    QVERIFY(WaitForTask());
    QVERIFY(HasLine(win.w, QStringLiteral("free space"), QStringLiteral("Partition0 free space completed")));
    const std::string terminal = dir / "terminal.bin";
    // Partition 0 here is the row named "Partition0" in the tree. The terminal run writes to a
    // file of its own and reads the same image.
    QVERIFY(test::RunOk(test::ShellQuote(test::DelverBin()) + " freespace -q -p 0 -o " + test::ShellQuote(terminal) +
                        " " + test::ShellQuote(image)));
    // Two empty files would also have equal digests, so the output must hold something first.
    QVERIFY(test::ReadFile(out).size() > 0);
    QCOMPARE(test::FileDigest(out), test::FileDigest(terminal));
    QCOMPARE(test::FileDigest(image), digest);
  }

  void scanInformationSavedAndOpenedAgain() {
    test::TempDir dir;
    // An ext4 volume 1 MiB into a disk without a partition table: only the quick scan finds it.
    const std::string volume = test::MakeExt4WithFiles(dir.path(), 8);
    const std::string image = dir / "disk.img";
    test::WriteFile(image, std::string(1 << 20, '\0') + test::ReadFile(volume));
    const std::string digest = test::FileDigest(image);
    Window win({image});
    const QString device = QString::fromStdString(image);
    // The quick scan finds the ext4 volume again: a partition of origin 8.
    const QStringList before = Children(win.tree(), device);
    win.select(image);
    QVERIFY(win.w.RunCommand(cmd::kQuickScan));
    QVERIFY(WaitForTask());
    const QStringList scanned = Children(win.tree(), device);
    QVERIFY(scanned.size() > before.size());
    QVERIFY(Children(win.tree(), device, 2).contains(QStringLiteral("Ext4")));

    const std::string saved = dir / "delver.dvscn";
    SetFilePickHook([&](const FilePick& p) {
      // A path is given only if the dialog proposes the name "delver" with the suffix "dvscn". Any
      // other request gets an empty string, no file appears, and the checks below fail.
      return p.save && p.name == QStringLiteral("delver") && p.suffix == QStringLiteral("dvscn")
                 ? QString::fromStdString(saved)
                 : QString();
    });
    // A partition item is refused with the device warning.
    win.select(image, scanned.back());
    QVERIFY(win.w.RunCommand(cmd::kSaveScanInfo));
    QVERIFY(HasLine(win.w, QStringLiteral("warning"), QStringLiteral("Please select correct device")));
    // The refusal has to come before a file is created.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(saved)));
    win.select(image);
    QVERIFY(win.w.RunCommand(cmd::kSaveScanInfo));
    QVERIFY(WaitForTask());
    QVERIFY(HasLine(win.w, QStringLiteral("Save scan information"), QStringLiteral(" completed")));
    QVERIFY(QFileInfo(QString::fromStdString(saved)).size() > 0);

    // Cleared, then opened again: the scan's partitions come back into the tree.
    QVERIFY(win.w.RunCommand(cmd::kCtxClearScan));
    QCOMPARE(Children(win.tree(), device), before);
    // This path was never written. The menu command must report it in a box; value(0) gives an
    // empty string, not a crash, if no box was shown.
    SetFilePickHook([&](const FilePick& p) { return p.save ? QString() : QString::fromStdString(dir / "none.dvscn"); });
    QVERIFY(win.w.RunCommand(cmd::kOpenScanInfo));
    QCOMPARE(win.messages.value(0), QStringLiteral("The file does not exist or the file is occupied"));
    SetFilePickHook([&](const FilePick& p) { return p.save ? QString() : QString::fromStdString(saved); });
    win.select(image);
    // The same action through the context menu's command, this time with a file that exists.
    QVERIFY(win.w.RunCommand(cmd::kCtxOpenScanInfo));
    QVERIFY(WaitForTask());
    QVERIFY(HasLine(win.w, QStringLiteral("Open scan information"), QStringLiteral(" completed")));
    // Names and order must equal those right after the scan, so the saved file replaces a new scan
    // in full.
    QCOMPARE(Children(win.tree(), device), scanned);
    QCOMPARE(test::FileDigest(image), digest);
  }

  void contextMenuOffersTheCommands() {
    test::TempDir dir;
    const std::string image = dir / "disk.img";
    test::WriteFile(image, test::Pattern(1 << 20, 3));
    Window win({image});
    DeviceWindow* dw = win.w.deviceWindow();
    TreeListItem* device = Item(win.tree(), QString::fromStdString(image));
    const QSet<int> off = dw->DisabledContextCommands(device);
    QVERIFY(!off.contains(cmd::kCtxCreateRegion));
    QVERIFY(!off.contains(cmd::kCtxCreateImage));
    QVERIFY(!off.contains(cmd::kCtxOpenScanInfo));
    // The device's context menu greys the command out, while the main command below stays enabled
    // even now and turns down a wrong selection with a warning when it is run.
    QVERIFY(off.contains(cmd::kCtxSaveScanInfo));  // nothing scanned yet
    for (int id : {cmd::kCreateRegion, cmd::kCreateImage, cmd::kFreeSpace, cmd::kSaveScanInfo, cmd::kOpenScanInfo})
      QVERIFY(win.w.IsCommandEnabled(id));
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_uitest.moc"
