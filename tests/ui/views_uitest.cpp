// The viewers on the offscreen platform: the hex control's layout numbers, drawing, mouse,
// scrolling, go-to, find and copy; the hex view and the preview opened from a result window
// over a real ext4 image; the device sector view over a partitioned image made with sfdisk;
// the preview of one picture of each format made by Qt's writers and ImageMagick, a corrupt
// one, a text file and a file over the limit. Every image stays byte-identical.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QImageWriter>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <fstream>
#include <memory>
#include <mutex>

#include "common/format.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "result_window.h"
#include "detection/attach.h"
#include "storage/discovery.h"
#include "tasks/device_commands.h"
#include "tasks/language_pack.h"
#include "locked_sink.h"
#include "test_support.h"
#include "ui/command_ids.h"
#include "ui/device_window.h"
#include "ui/ui_text.h"
#include "ui/views/device_view_dlg.h"
#include "ui/views/file_view_dlg.h"
#include "ui/views/hex_edit.h"
#include "ui/views/hex_layout.h"
#include "ui/views/hex_view_dlg.h"
#include "ui/views/picture_decode.h"

using namespace delver;
using namespace delver::ui;
using delver::test::FileDigest;
using delver::test::LockedSink;
using delver::test::Run;
using delver::test::ShellQuote;
using delver::test::TempDir;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// A small picture with something in it: a gradient and a dark square.
QImage TestPicture() {
  QImage image(37, 23, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 6, y * 10, 128));
  for (int y = 5; y < 12; ++y)
    for (int x = 5; x < 12; ++x) image.setPixel(x, y, qRgb(10, 10, 10));
  return image;
}

// The test picture as a file of one format would hold it.
std::vector<uint8_t> Encoded(const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  TestPicture().save(&buffer, format);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A placeable Windows metafile drawing one red rectangle: no tool here writes the format.
std::vector<uint8_t> HandMadeWmf() {
  std::string b;
  auto u16 = [&](uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
  // Placeable header: key, handle, box 0,0-370,230, 1440 units per inch, reserved, checksum.
  const uint16_t head[10] = {0xCDD7, 0x9AC6, 0, 0, 0, 370, 230, 1440, 0, 0};
  uint16_t sum = 0;
  for (uint16_t w : head) u16(w), sum ^= w;
  u16(sum);
  // Standard header: memory metafile, 9 words, version 3; the size in words is set below.
  u16(1), u16(9), u16(0x0300), u32(0), u16(1), u32(7), u16(0);
  u32(5), u16(0x020B), u16(0), u16(0);                      // SetWindowOrg
  u32(5), u16(0x020C), u16(230), u16(370);                  // SetWindowExt
  u32(7), u16(0x02FC), u16(0), u32(0x0000FF), u16(0);       // CreateBrushIndirect (red)
  u32(4), u16(0x012D), u16(0);                              // SelectObject
  u32(7), u16(0x041B), u16(200), u16(300), u16(20), u16(30);  // Rectangle
  u32(3), u16(0);                                           // end of file
  const uint32_t words = static_cast<uint32_t>((b.size() - 22) / 2);
  for (int i = 0; i < 4; ++i) b[22 + 6 + i] = char(words >> (8 * i));
  return std::vector<uint8_t>(b.begin(), b.end());
}

bool HaveConvert() { return Run("command -v convert >/dev/null 2>&1").status == 0; }

}  // namespace

class ViewsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> tmp_;
  LockedSink sink_;
  std::string ext4_, ext4Digest_, parted_, partedDigest_;
  DeviceList devices_;

 private slots:
  void initTestCase() {
    QVERIFY(LoadLanguagePack(DELVER_LANG_DIR "/DelverLe.lang"));
    tmp_ = std::make_unique<TempDir>();
    // A small ext4 file system holding a text file and a picture.
    const std::string tree = *tmp_ / "tree";
    QVERIFY(QDir().mkpath(QString::fromStdString(tree + "/pics")));
    std::ofstream(tree + "/notes.txt") << "hello hex view\nsecond line\n";
    QVERIFY(TestPicture().save(QString::fromStdString(tree + "/pics/p.png"), "PNG"));
    std::ofstream(tree + "/data.bin", std::ios::binary) << std::string(reinterpret_cast<const char*>(Counting(5000).data()), 5000);
    ext4_ = *tmp_ / "ext4.img";
    auto made = Run("PATH=$PATH:/sbin:/usr/sbin mke2fs -q -F -t ext4 -b 1024 -d " + ShellQuote(tree) + " " +
                    ShellQuote(ext4_) + " 8M");
    QVERIFY2(made.status == 0, made.err.c_str());
    ext4Digest_ = FileDigest(ext4_);

    // A disk with one partition at byte 1048576 and a marker in the partition's sector 3.
    parted_ = *tmp_ / "parted.img";
    QVERIFY(Run("truncate -s 4M " + ShellQuote(parted_)).status == 0);
    auto table = Run("echo 'start=2048, type=83' | PATH=$PATH:/sbin:/usr/sbin sfdisk -q " + ShellQuote(parted_));
    if (table.status != 0) QSKIP("sfdisk is missing");
    {
      std::fstream f(parted_, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(1050112);
      f << "SECTOR-3-OF-PARTITION";
    }
    partedDigest_ = FileDigest(parted_);
  }

  void cleanupTestCase() {
    QCOMPARE(g_busyFlag.load(), 0);
    QCOMPARE(FileDigest(ext4_), ext4Digest_);
    QCOMPARE(FileDigest(parted_), partedDigest_);
  }

  void init() { sink_.Clear(); }

  // Rows, sector gaps and the texts of a row.
  void layoutNumbers() {
    QCOMPARE(hex::RowsPerSector(16), 32);
    QCOMPARE(hex::RowsPerSector(8), 64);
    // Offsets 0x000 to 0x1F0 are 32 rows, then the empty line, then 0x200.
    const auto lines = hex::LayOut(0, 2048, 16, 70);
    QCOMPARE(lines.size(), size_t(70));
    for (int i = 0; i < 32; ++i) {
      QVERIFY(!lines[i].separator);
      QCOMPARE(lines[i].rowStart, uint64_t(i * 16));
    }
    QVERIFY(lines[32].separator);
    QCOMPARE(lines[33].rowStart, uint64_t(0x200));
    QVERIFY(!lines[33].separator);
    QVERIFY(lines[65].separator);
    // From a top index inside a sector the gap comes after 0x3F0.
    const auto later = hex::LayOut(0x3E0, 2048, 16, 4);
    QCOMPARE(later[1].rowStart, uint64_t(0x3F0));
    QVERIFY(later[2].separator);
    QCOMPARE(later[3].rowStart, uint64_t(0x400));
    // A 20-byte file: two rows, the second padded with spaces in the hex column.
    const std::vector<uint8_t> twenty = Counting(20);
    QCOMPARE(hex::RowCount(20, 16), uint64_t(2));
    QCOMPARE(hex::LayOut(0, 20, 16, 10).size(), size_t(2));
    QCOMPARE(QString::fromStdString(hex::RowHex(twenty.data(), 20, 16, 16)),
             QString("10 11 12 13 ") + QString(36, ' '));
    QCOMPARE(hex::RowHex(twenty.data(), 20, 0, 16).substr(0, 9), std::string("00 01 02 "));
    QCOMPARE(hex::RowChars(Bytes("AB\x01z").data(), 4, 0, 16), std::string("AB.z"));
    QCOMPARE(hex::AddressText(0x1F0, 8), std::string("000001F0"));
    QCOMPARE(hex::AddressDigits(0xFFFFFFFF), 8);
    QCOMPARE(hex::AddressDigits(0x100000000ull), 9);
  }

  void hitTesting() {
    // 10-pixel characters, 15-pixel lines, 8 address digits: hex from 90, characters from 570.
    const hex::Columns c = hex::ColumnsFor(10, 16, 8);
    QCOMPARE(c.hexLeft, 90);
    QCOMPARE(c.charLeft, 570);
    const auto lines = hex::LayOut(0, 1024, 16, 40);
    struct Case {
      int x, y;
      int64_t offset;
      int area;
    } cases[] = {
        {5, 2, 0, hex::kAddressArea},           // address of the first row
        {5, 16, 16, hex::kAddressArea},         // second row
        {90, 2, 0, hex::kHighNibble},           // first digit of byte 0
        {101, 2, 0, hex::kLowNibble},           // second digit
        {90 + 30 * 3 + 5, 2, 3, hex::kHighNibble},
        {570 + 10 * 15 + 1, 2, 15, hex::kCharArea},
        {95, 31 * 15 + 1, 0x1F0, hex::kHighNibble},  // last row of the first sector
        {95, 32 * 15 + 1, -1, -1},              // the sector gap hits nothing
        {95, 33 * 15 + 1, 0x200, hex::kHighNibble},  // the row after the gap
        {570 + 16 * 10 + 5, 2, -1, -1},         // right of the characters
    };
    for (const Case& k : cases) {
      const hex::Hit h = hex::HitTest(lines, c, 10, 15, 16, 1024, k.x, k.y);
      QVERIFY2(h.offset == k.offset && (k.offset < 0 || h.area == k.area),
               qPrintable(QString("(%1,%2) -> %3/%4").arg(k.x).arg(k.y).arg(h.offset).arg(h.area)));
    }
    // Rows past the data, and bytes past a short last row, hit nothing.
    const auto twenty = hex::LayOut(0, 20, 16, 40);
    QVERIFY(!hex::HitTest(twenty, c, 10, 15, 16, 20, 95, 2 * 15 + 3).ok());
    QVERIFY(!hex::HitTest(twenty, c, 10, 15, 16, 20, 90 + 30 * 5, 15 + 3).ok());
    QCOMPARE(hex::HitTest(twenty, c, 10, 15, 16, 20, 90 + 30 * 3, 15 + 3).offset, int64_t(19));
  }

  void offsetsAndSearches() {
    struct Parse {
      const char* text;
      int64_t want;  // -1: refused
    } parses[] = {{"0x1F0", 0x1F0}, {"496", 496}, {" 1f0h ", 0x1F0}, {"0X10", 16}, {"12ab", -1},
                  {"", -1},        {"0x", -1},   {"99999999999999999999999", -1}};
    for (const Parse& p : parses) {
      const auto got = hex::ParseOffset(p.text);
      QVERIFY2(p.want < 0 ? !got : got && *got == uint64_t(p.want), p.text);
    }
    QCOMPARE(hex::ParseHexBytes("4d 5A90").value_or(""), std::string("MZ\x90"));
    QVERIFY(!hex::ParseHexBytes("4d5"));
    QVERIFY(!hex::ParseHexBytes("4 d"));
    QVERIFY(!hex::ParseHexBytes("zz"));
    const std::vector<uint8_t> b = Bytes("abcXYabcXY");
    QCOMPARE(hex::FindBytes(b.data(), b.size(), "XY", 0), int64_t(3));
    QCOMPARE(hex::FindBytes(b.data(), b.size(), "XY", 4), int64_t(8));
    QCOMPARE(hex::FindBytes(b.data(), b.size(), "XY", 9), int64_t(3));  // wraps
    QCOMPARE(hex::FindBytes(b.data(), b.size(), "abcXYabcXY", 1), int64_t(0));
    QCOMPARE(hex::FindBytes(b.data(), b.size(), "zz", 0), int64_t(-1));
  }

  void hexControlDrawsMovesAndSelects() {
    std::vector<uint8_t> data = Counting(4096);
    CHexEdit edit;
    edit.SetBytesPerRow(16);
    edit.SetData(data.data(), data.size());
    edit.resize(800, 40 * edit.lineHeight() + 4);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QVERIFY(!edit.shortData());
    (void)edit.viewport()->grab();  // a paint remembers where the sector rules are
    QCOMPARE(edit.separatorLine(0), 32);
    QCOMPARE(edit.separatorLine(1), -1);

    // Wheel: one row per notch, towards the end for a negative turn; thumb; page.
    QWheelEvent down(QPointF(50, 50), edit.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit.viewport(), &down);
    QCOMPARE(edit.topIndex(), uint64_t(32));
    edit.verticalScrollBar()->setValue(100);
    QCOMPARE(edit.topIndex(), uint64_t(1600));
    const int page = edit.verticalScrollBar()->pageStep();
    QVERIFY(page > 30);
    edit.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(edit.topIndex(), uint64_t(100 + page) * 16);
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum() - 5);
    edit.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(edit.topIndex(), uint64_t(edit.verticalScrollBar()->maximum()) * 16);  // clamped at the last page
    // The last page still shows the last row.
    {
      const auto shown = edit.ScreenLines();
      int lastRowLine = -1;
      for (size_t i = 0; i < shown.size(); ++i)
        if (!shown[i].separator && shown[i].rowStart == 4080) lastRowLine = static_cast<int>(i);
      QVERIFY(lastRowLine >= 0);
      QVERIFY((lastRowLine + 1) * edit.lineHeight() <= edit.viewport()->height());
    }
    edit.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(edit.topIndex(), uint64_t(edit.verticalScrollBar()->maximum() - 1) * 16);
    edit.Reset();
    QCOMPARE(edit.topIndex(), uint64_t(0));

    // A drag over the hex column selects from the pressed byte to the byte under the pointer.
    const hex::Columns& c = edit.columns();
    const int cw = edit.charWidth(), lh = edit.lineHeight();
    const QPoint from(c.hexLeft + 1, lh / 2), to(c.hexLeft + 5 * 3 * cw + 1, lh + lh / 2);
    QTest::mousePress(edit.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), edit.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &move);
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, Qt::NoModifier, to);
    uint64_t first = 0, last = 0;
    QVERIFY(edit.SelectedRange(first, last));
    QCOMPARE(first, uint64_t(0));
    QCOMPARE(last, uint64_t(21));
    QCOMPARE(edit.SelectionAsHex().left(11), QString("00 01 02 03"));
    // Shift and a click in the character column move the end only.
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(c.charLeft + 2 * cw + 1, lh / 2));
    QVERIFY(edit.SelectedRange(first, last));
    QCOMPARE(last, uint64_t(2));
    QCOMPARE(edit.currentArea(), int(hex::kCharArea));
    // Ctrl+C and Ctrl+Shift+C copy the selection.
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("00 01 02"));
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("..."));
    // Go to an offset past the first page scrolls it into view.
    QVERIFY(edit.GoTo(0x800));
    QCOMPARE(edit.currentAddress(), int64_t(0x800));
    QVERIFY(edit.topIndex() <= 0x800 && edit.topIndex() + 16 * 30 > 0x800);
    QVERIFY(!edit.GoTo(4096));
    // Find: from the caret on, wrapping; nothing found changes nothing.
    QVERIFY(edit.FindNext(std::string("\x10\x11", 2)));
    QCOMPARE(edit.currentAddress(), int64_t(0x810));
    QVERIFY(edit.SelectedRange(first, last));
    QCOMPARE(last, uint64_t(0x811));
    QVERIFY(edit.GoTo(0xF20));
    QVERIFY(edit.FindNext(std::string("\x10\x11", 2)));
    QCOMPARE(edit.currentAddress(), int64_t(0x10));  // wrapped to the start
    QVERIFY(!edit.FindNext("no such bytes"));
    QCOMPARE(edit.currentAddress(), int64_t(0x10));
  }

  void shortDataAndADragBelowTheLastRow() {
    std::vector<uint8_t> data = Counting(20);
    CHexEdit edit;
    edit.SetBytesPerRow(16);
    edit.SetData(data.data(), data.size());
    edit.resize(700, 300);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QVERIFY(edit.shortData());
    QCOMPARE(edit.linesPerPage(), 2);
    const int lh = edit.lineHeight();
    const QPoint below(edit.columns().hexLeft + 2, 5 * lh), inside(edit.columns().hexLeft + 2, lh / 2);
    QTest::mousePress(edit.viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), edit.viewport()->mapToGlobal(QPointF(inside)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &move);
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    uint64_t first = 0, last = 0;
    QVERIFY(!edit.SelectedRange(first, last));
    QCOMPARE(edit.SelectionAsHex(), QString());
    // No data draws nothing and hits nothing.
    edit.SetData(nullptr, 0);
    QVERIFY(!edit.HitTest(inside).ok());
    (void)edit.viewport()->grab();
  }

  void hexViewDialogSizeCutAndBackToStart() {
    CHexViewDlg small(Counting(20), 20, "a.bin");
    QCOMPARE(small.sizeLabel()->text(), QString::fromStdString(FormatSize(20)));
    QVERIFY(small.noteLabel()->isHidden());
    QCOMPARE(small.hexEdit()->length(), uint64_t(20));
    QCOMPARE(small.hexEdit()->bytesPerRow(), 16);
    // A file larger than what was read says how much is shown.
    CHexViewDlg cut(Counting(4096), 1ull << 33, "big.bin");
    cut.show();
    QVERIFY(!cut.noteLabel()->isHidden());
    QVERIFY(cut.noteLabel()->text().contains(QString::fromStdString(FormatSize(1ull << 33))));
    cut.hexEdit()->verticalScrollBar()->setValue(50);
    QVERIFY(cut.hexEdit()->GoTo(3000));
    QTest::mouseClick(cut.startButton(), Qt::LeftButton);
    QCOMPARE(cut.hexEdit()->topIndex(), uint64_t(0));
    QCOMPARE(cut.hexEdit()->currentAddress(), int64_t(0));
  }

  // 32796 and 32798 from a result window: the focused file's content on a worker, then the viewer.
  void viewersFromTheResultWindow() {
    DeviceList devices;
    Status opened = OpenImageFile(ext4_, devices);
    QVERIFY2(opened.ok(), opened.message().c_str());
    DiskInfo* disk = &devices.back();
    QVERIFY(!disk->partitions.empty());
    ResultWindow w(ResultServices{&sink_, nullptr}, disk, &disk->partitions.front(), "result");
    w.resize(900, 500);
    w.show();
    QSignalSpy analysed(&w, &ResultWindow::analysisFinished);
    QTRY_VERIFY_WITH_TIMEOUT(w.optionsDialog() != nullptr && w.optionsDialog()->isVisible(), 10000);
    w.optionsDialog()->accept();
    QVERIFY(analysed.wait(60000));

    auto focus = [&](const QString& folder, const QString& name) {
      FolderTreeModel* m = w.folderModel();
      FolderTreeModel::Node* n = nullptr;
      for (auto& c : m->Root()->children)
        if (c->name == "Root") n = c.get();
      if (n == nullptr) return false;
      if (!folder.isEmpty()) {
        m->ExpandFolderItem(m->IndexOf(n));
        FolderTreeModel::Node* sub = nullptr;
        for (auto& c : n->children)
          if (c->name == folder) sub = c.get();
        n = sub;
      }
      if (n == nullptr) return false;
      w.folderTree()->setCurrentIndex(m->IndexOf(n));
      for (int r = 0; r < w.fileModel()->Count(); ++r)
        if (w.fileModel()->RowAt(r).name == name) {
          w.fileList()->setCurrentIndex(w.fileModel()->index(r, 0));
          return true;
        }
      return false;
    };
    // A folder row opens no viewer.
    QVERIFY(focus("", "pics"));
    QVERIFY(!w.IsCommandEnabled(kCmdHexView));
    QVERIFY(focus("", "data.bin"));
    QVERIFY(w.IsCommandEnabled(kCmdHexView));
    QVERIFY(w.IsCommandEnabled(kCmdPreview));

    QSignalSpy loaded(&w, &ResultWindow::viewerLoaded);
    QVERIFY(w.RunCommand(kCmdHexView));
    QVERIFY(loaded.wait(30000));
    auto* hexView = qobject_cast<CHexViewDlg*>(w.lastViewer());
    QVERIFY(hexView != nullptr);
    QCOMPARE(hexView->buffer(), Counting(5000));
    QCOMPARE(hexView->sizeLabel()->text(), QString::fromStdString(FormatSize(5000)));
    QCOMPARE(g_busyFlag.load(), 0);  // the busy flag is free while the viewer is open
    // Ctrl+G reaches the control inside the result window's viewer (the window's own Ctrl+F
    // find does not take the keys of the viewer).
    hexView->show();
    QVERIFY(QTest::qWaitForWindowExposed(hexView));
    hexView->hexEdit()->setFocus();
    QTimer::singleShot(200, [] {
      if (auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
        ask->setTextValue("0x1234");
        ask->accept();
      }
    });
    QTest::keyClick(hexView->hexEdit(), Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(hexView->hexEdit()->currentAddress(), int64_t(0x1234));
    hexView->close();

    QVERIFY(focus("pics", "p.png"));
    QVERIFY(w.RunCommand(kCmdPreview));
    QVERIFY(loaded.wait(30000));
    auto* preview = qobject_cast<CFileViewDlg*>(w.lastViewer());
    QVERIFY(preview != nullptr);
    QCOMPARE(preview->format(), 4);
    QVERIFY(preview->decoded());
    QCOMPARE(preview->canvas()->image().size(), QSize(37, 23));

    QVERIFY(focus("", "notes.txt"));
    QVERIFY(w.RunCommand(kCmdPreview));
    QVERIFY(loaded.wait(30000));
    preview = qobject_cast<CFileViewDlg*>(w.lastViewer());
    QVERIFY(preview != nullptr && preview->isText() && preview->showingText());
    QCOMPARE(preview->textView()->toPlainText(), QString("hello hex view\nsecond line\n"));
    preview->close();

    QCOMPARE(g_busyFlag.load(), 0);
  }

  // One picture of each format the writers at hand make, decoded from memory.
  void previewDecodesEachFormat() {
    const QImage picture = TestPicture();
    struct Format {
      const char* extension;
      const char* qtWriter;  // Qt's writer, or null: ImageMagick's convert
      bool magick;           // decoded by the further decoder
    } formats[] = {
        {"bmp", "bmp", false}, {"png", "png", false},  {"jpg", "jpg", false},  {"jpeg", "jpeg", false},
        {"ico", "ico", false}, {"tif", "tiff", false}, {"tiff", "tiff", false}, {"pgm", "pgm", false},
        {"ppm", "ppm", false}, {"wbmp", "wbmp", false}, {"gif", nullptr, false}, {"tga", nullptr, false},
        {"pnm", nullptr, false}, {"pcx", nullptr, true}, {"ras", nullptr, true},  {"jp2", nullptr, true},
        {"j2k", nullptr, true},  {"jpc", nullptr, true}, {"pgx", nullptr, true},
    };
    const bool convert = HaveConvert();
    const QString source = QString::fromStdString(*tmp_ / "picture.png");
    QVERIFY(picture.save(source, "PNG"));
    QStringList skipped;
    for (const Format& f : formats) {
      const QString path = QString::fromStdString(*tmp_ / "picture.") + f.extension;
      if (f.qtWriter != nullptr) {
        if (!QImageWriter::supportedImageFormats().contains(f.qtWriter)) {
          skipped << f.extension;
          continue;
        }
        QImage img = picture;
        if (QByteArray(f.qtWriter) == "pgm" || QByteArray(f.qtWriter) == "wbmp")
          img = picture.convertToFormat(QImage::Format_Grayscale8);
        QVERIFY2(img.save(path, f.qtWriter), f.extension);
      } else {
        if (!convert) {
          skipped << f.extension;
          continue;
        }
        const char* prefix = QByteArray(f.extension) == "pgx" ? "-depth 8 -colorspace gray " : "";
        auto made = Run("convert " + ShellQuote(source.toStdString()) + " " + prefix +
                        std::string(QByteArray(f.extension) == "pnm" ? "ppm:" : "") + ShellQuote(path.toStdString()));
        if (made.status != 0) {
          skipped << f.extension;
          continue;
        }
      }
      if (f.magick && !MagickDecoderBuilt()) {
        skipped << f.extension;
        continue;
      }
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
      CFileViewDlg dlg(buffer, buffer.size(), f.extension, QString("picture.") + f.extension);
      QVERIFY2(dlg.format() != 0, f.extension);
      QVERIFY2(dlg.decoded(), f.extension);
      QCOMPARE(dlg.canvas()->image().size(), QSize(37, 23));
    }
    if (MagickDecoderBuilt()) {
      const std::vector<uint8_t> wmf = HandMadeWmf();
      CFileViewDlg dlg(wmf, wmf.size(), "wmf", "picture.wmf");
      QCOMPARE(dlg.format(), 10);
      QVERIFY(dlg.decoded());
      const QImage& image = dlg.canvas()->image();
      QVERIFY(image.width() > image.height() && image.height() > 0);
    } else {
      skipped << "wmf";
    }
    if (!skipped.isEmpty()) qInfo("formats not made or not decodable here: %s", qPrintable(skipped.join(' ')));
  }

  void previewRefusalsAndLayout() {
    // The extension table is exact: "JPG" is format 0, decoded by its content.
    QCOMPARE(PictureFormat("JPG"), 0);
    QCOMPARE(PictureFormat("jpg"), 3);
    QCOMPARE(PictureFormat("2012.jpg"), 0);
    QCOMPARE(PictureFormat("ras"), 15);
    const std::vector<uint8_t> jpegBytes = Encoded("JPEG");
    QVERIFY(!jpegBytes.empty());
    CFileViewDlg upper(jpegBytes, jpegBytes.size(), "JPG", "PHOTO.JPG");
    QCOMPARE(upper.format(), 0);
    QVERIFY(upper.decoded());

    // A corrupt picture of each decoder: nothing drawn, nothing crashes.
    std::vector<uint8_t> corrupt(jpegBytes.begin(), jpegBytes.begin() + 40);
    corrupt.resize(400, 0xEE);
    for (const char* e : {"jpg", "png", "bmp", "gif", "tiff", "pcx", "ras", "jp2", "pgx", "wmf", "bin"}) {
      CFileViewDlg bad(corrupt, corrupt.size(), e, QString("bad.") + e);
      QVERIFY2(!bad.decoded(), e);
      QVERIFY(!bad.isText());
      QVERIFY(!bad.statusLabel()->text().isEmpty());
      (void)bad.grab();
    }
    // The further decoder reads only the format the extension names: a PNG called .pcx is not
    // shown (its own reader would have decoded it).
    if (MagickDecoderBuilt()) {
      const std::vector<uint8_t> pngBytes = Encoded("PNG");
      CFileViewDlg misnamed(pngBytes, pngBytes.size(), "pcx", "p.pcx");
      QVERIFY(!misnamed.decoded());
    }
    CFileViewDlg empty({}, 0, "png", "empty.png");
    QVERIFY(!empty.decoded());

    // Over the limit: said, not decoded.
    CFileViewDlg large(jpegBytes, 600ull << 20, "jpg", "huge.jpg");
    QVERIFY(large.tooLarge());
    QVERIFY(!large.decoded());
    QVERIFY(large.statusLabel()->text().contains(QString::fromStdString(FormatSize(600ull << 20))));

    // Drawn at its own size, centred when smaller than the canvas, from the corner when not.
    CFileViewDlg dlg(jpegBytes, jpegBytes.size(), "jpg", "p.jpg");
    dlg.canvas()->setMinimumSize(1, 1);
    dlg.canvas()->resize(300, 200);
    QCOMPARE(dlg.canvas()->PictureRect(), QRect((300 - 37) / 2, (200 - 23) / 2, 37, 23));
    dlg.canvas()->resize(30, 20);
    QCOMPARE(dlg.canvas()->PictureRect(), QRect(0, 0, 37, 23));
    dlg.fitBox()->setChecked(true);
    QVERIFY(dlg.canvas()->PictureRect().width() <= 30 && dlg.canvas()->PictureRect().height() <= 20);
    // A text file opens as text; the switch goes back to the (empty) canvas.
    const std::vector<uint8_t> text = Bytes("line one\nline two\n");
    CFileViewDlg textDlg(text, text.size(), "txt", "a.txt");
    QVERIFY(textDlg.isText() && textDlg.showingText());
    textDlg.textBox()->setChecked(false);
    QVERIFY(!textDlg.showingText());
  }

  // The sector view: sector 3 of the partition starting at 1048576 is byte 1050112.
  void deviceViewReadsSectors() {
    DeviceList devices;
    Status opened = OpenImageFile(parted_, devices);
    QVERIFY2(opened.ok(), opened.message().c_str());
    DiskInfo& disk = devices.back();
    const PartInfo* part = nullptr;
    for (const PartInfo& p : disk.partitions)
      if (p.startOffset == 1048576) part = &p;
    QVERIFY(part != nullptr);

    CDeviceViewDlg view(disk, part, &sink_);
    QCOMPARE(view.loadedOffset(), uint64_t(1048576));
    QCOMPARE(view.sectorEdit()->text(), QString("0"));
    view.sectorEdit()->setText("3");
    QTest::mouseClick(view.goButton(), Qt::LeftButton);
    QCOMPARE(view.loadedOffset(), uint64_t(1050112));
    QCOMPARE(view.buffer().size(), size_t(0x200000));
    QCOMPARE(std::string(view.buffer().begin(), view.buffer().begin() + 21), std::string("SECTOR-3-OF-PARTITION"));
    QCOMPARE(view.hexEdit()->length(), uint64_t(0x200000));
    QCOMPARE(view.hexEdit()->bytesPerRow(), 16);

    struct Typed {
      const char* text;
      bool partition;
      uint64_t offset;
    } typed[] = {{"3", true, 1050112}, {"2051", false, 1050112}, {"12ab", false, 12 * 512}, {"", false, 0},
                 {"x1", true, 1048576}};
    for (const Typed& t : typed) {
      uint64_t offset = 1;
      QVERIFY(DeviceViewOffset(t.text, t.partition ? part : nullptr, offset));
      QCOMPARE(offset, t.offset);
    }
    uint64_t offset = 0;
    QVERIFY(!DeviceViewOffset("99999999999999999999", nullptr, offset));

    // A read past the end: the 10075 line, the view stays usable.
    QVERIFY(sink_.Lines().empty());
    view.sectorEdit()->setText("100000");
    view.Go();
    auto lines = sink_.Lines();
    QCOMPARE(lines.size(), size_t(1));
    QCOMPARE(lines[0].title, std::string("error"));
    QCOMPARE(int(lines[0].level), int(kError));
    QVERIFY(lines[0].text.find(std::to_string(100000ull * 512 + 1048576)) != std::string::npos);

    // A device that cannot be opened: the 10074 line.
    sink_.Clear();
    DiskInfo gone = disk;
    gone.devicePath = *tmp_ / "no-such.img";
    gone.displayName = gone.devicePath;
    std::vector<uint8_t> buffer;
    QVERIFY(!ReadDeviceView(gone, 0, buffer, &sink_));
    lines = sink_.Lines();
    QCOMPARE(lines.size(), size_t(1));
    QCOMPARE(lines[0].text, ResourceString(10074) + ":" + gone.displayName);
  }

  // 32834 and 32889 from the device tree open the sector view of the selected item.
  void deviceWindowOpensTheView() {
    DeviceList devices;
    QVERIFY(OpenImageFile(parted_, devices).ok());
    DeviceWindow::Services services;
    services.devices = &devices;
    services.output = &sink_;
    DeviceWindow window(services);
    window.resize(900, 500);
    window.show();
    TreeList* tree = window.tree();
    TreeListItem* device = tree->GetRootItem();
    QVERIFY(device != nullptr);
    QVERIFY(!window.IsCommandEnabled(cmd::kCtxDeviceView) || tree->GetSelectedItem() != nullptr);
    TreeListItem* partition = tree->GetChildItem(device);
    QVERIFY(partition != nullptr);
    tree->SelectItem(partition);
    for (int id : {cmd::kCtxDeviceView, cmd::kCtxShowHex}) {
      QVERIFY(window.IsCommandEnabled(id));
      QVERIFY(!window.DisabledContextCommands(partition).contains(id));
      QVERIFY(window.RunCommand(id));
      auto* view = qobject_cast<CDeviceViewDlg*>(window.lastDeviceView());
      QVERIFY(view != nullptr);
      QCOMPARE(view->loadedOffset(), uint64_t(1048576));
      view->close();
      QTRY_VERIFY(window.lastDeviceView() == nullptr);
    }
    tree->SelectItem(device);
    QVERIFY(window.RunCommand(cmd::kCtxDeviceView));
    auto* view = qobject_cast<CDeviceViewDlg*>(window.lastDeviceView());
    QVERIFY(view != nullptr);
    QCOMPARE(view->loadedOffset(), uint64_t(0));
    view->close();
  }

  void everyTextKeyIsInEveryPack() {
    QStringList keys;
    QRegularExpression text(QStringLiteral("UiText\\(\"([^\"]+)\"\\)"));
    QDir dir(DELVER_UI_SOURCE_DIR "/views");
    for (const QString& f : dir.entryList({"*.cpp"}, QDir::Files)) {
      QFile file(dir.filePath(f));
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString src = QString::fromUtf8(file.readAll());
      for (auto it = text.globalMatch(src); it.hasNext();) keys << it.next().captured(1);
    }
    keys << "dlg.331.1082.part";  // chosen with ?: in the source
    keys.removeDuplicates();
    QVERIFY(keys.size() > 25);
    for (const char* pack : {"DelverLe.lang", "DelverLf.lang", "DelverLz.lang"}) {
      QFile file(QString(DELVER_LANG_DIR "/") + pack);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QSet<QString> have;
      for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#') && line.contains('\t')) have.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
      for (const QString& k : keys) QVERIFY2(have.contains(k), qPrintable(QString("%1 lacks %2").arg(pack, k)));
    }
  }
};

QTEST_MAIN(ViewsTest)
#include "views_uitest.moc"
