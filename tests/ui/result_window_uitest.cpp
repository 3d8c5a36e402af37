// The result window on the offscreen platform over a real ext4 image (mke2fs -d from a tree
// of files of known sizes, some deleted with debugfs): analysis, top folders, rows, red
// deleted rows, statistics, the filter form, the busy refusal, cancel, recovery to a folder,
// the language packs; the image stays byte-identical throughout.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeView>
#include <QTreeWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QMouseEvent>
#include <QtTest>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/format.h"
#include "expand_dialog.h"
#include "find_dialog.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "progress_dialog.h"
#include "result_window.h"
#include "detection/attach.h"
#include "storage/discovery.h"
#include "tasks/language_pack.h"
#include "locked_sink.h"
#include "test_support.h"
#include "ui/ui_text.h"

using namespace delver;
using namespace delver::ui;
using delver::test::FileDigest;
using delver::test::LockedSink;
using delver::test::Run;
using delver::test::ShellQuote;
using delver::test::TempDir;

namespace {

struct FileSpec {
  const char* path;
  size_t size;
};

// Sizes chosen around the filter of the tests (1 KB to 2 MB).
const FileSpec kFiles[] = {
    {"docs/a.txt", 100},      {"docs/mid.dat", 1500},  {"docs/big.bin", 3u << 20},
    {"docs/edge1k.bin", 1024}, {"docs/edge2m.bin", 2u << 20}, {"docs/gone.txt", 4000},
    {"docs/sub/inner.txt", 700}, {"photos/p1.jpg", 5000}, {"photos/gone.png", 3000},
    {"readme.md", 42},
};
const char* const kDeleted[] = {"docs/gone.txt", "photos/gone.png"};

std::string Content(const std::string& path, size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2166136261u;
  for (char c : path) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace

class ResultWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> tmp_;
  std::string image_, digest_;
  DeviceList devices_;
  DiskInfo* disk_ = nullptr;
  PartInfo* part_ = nullptr;
  LockedSink sink_;

  // A window whose analysis ran to the end (options dialog accepted).
  std::unique_ptr<ResultWindow> OpenAnalysed() {
    auto w = std::make_unique<ResultWindow>(ResultServices{&sink_, nullptr}, disk_, part_, "result");
    w->resize(1000, 600);
    w->show();
    QSignalSpy done(w.get(), &ResultWindow::analysisFinished);
    AcceptOptions(*w);
    if (!done.wait(60000)) return nullptr;
    return w;
  }

  static void AcceptOptions(ResultWindow& w) {
    QTRY_VERIFY_WITH_TIMEOUT(w.optionsDialog() != nullptr && w.optionsDialog()->isVisible(), 10000);
    w.optionsDialog()->accept();
  }

  static FolderTreeModel::Node* Child(FolderTreeModel::Node* n, const QString& name) {
    for (auto& c : n->children)
      if (c->name == name) return c.get();
    return nullptr;
  }

  // Selects Root/<path> in the tree (opening folders on the way), which lists it.
  static bool Select(ResultWindow& w, const QStringList& path) {
    FolderTreeModel* m = w.folderModel();
    FolderTreeModel::Node* n = Child(m->Root(), "Root");
    for (const QString& part : path) {
      if (n == nullptr) return false;
      m->ExpandFolderItem(m->IndexOf(n));
      n = Child(n, part);
    }
    if (n == nullptr) return false;
    w.folderTree()->setCurrentIndex(m->IndexOf(n));
    return true;
  }

  static std::map<QString, FileListModel::Row> Rows(ResultWindow& w) {
    std::map<QString, FileListModel::Row> rows;
    for (int i = 0; i < w.fileModel()->Count(); ++i) rows[w.fileModel()->RowAt(i).name] = w.fileModel()->RowAt(i);
    return rows;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);  // the settings of this test, not the user's
    QSettings().clear();
    QVERIFY(LoadLanguagePack(DELVER_SOURCE_DIR "/src/ui/lang/DelverLe.lang"));
    tmp_ = std::make_unique<TempDir>();
    std::string tree = *tmp_ / "tree";
    for (const FileSpec& f : kFiles) {
      std::string path = tree + "/" + f.path;
      QVERIFY(Run("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/')))).status == 0);
      std::ofstream(path, std::ios::binary) << Content(f.path, f.size);
    }
    image_ = *tmp_ / "ext4.img";
    auto made = Run("PATH=$PATH:/sbin:/usr/sbin mke2fs -q -F -t ext4 -b 1024 -d " + ShellQuote(tree) + " " +
                    ShellQuote(image_) + " 16M");
    QVERIFY2(made.status == 0, made.err.c_str());
    for (const char* gone : kDeleted) {
      auto rm = Run("PATH=$PATH:/sbin:/usr/sbin debugfs -w -R " + ShellQuote(std::string("rm ") + gone) + " " +
                    ShellQuote(image_));
      QVERIFY2(rm.status == 0, rm.err.c_str());
    }
    digest_ = FileDigest(image_);
    Status opened = OpenImageFile(image_, devices_);
    QVERIFY2(opened.ok(), opened.message().c_str());
    disk_ = &devices_.back();
    QVERIFY(!disk_->partitions.empty());
    part_ = &disk_->partitions.front();
    QCOMPARE(QString::fromStdString(part_->fsType), QString("Ext4"));
  }

  void cleanupTestCase() {
    QCOMPARE(g_busyFlag.load(), 0);
    QCOMPARE(FileDigest(image_), digest_);  // nothing the window did wrote to the image
  }

  void init() { sink_.Clear(), sink_.SetHook(nullptr); }

  void analysisPublishesTopFoldersAndLines() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    FolderTreeModel::Node* root = w->folderModel()->Root();
    QVERIFY(root);
    QCOMPARE(root->name, QString::fromStdString(part_->name));
    QStringList top;
    for (auto& c : root->children) top << c->name;
    QVERIFY2(top.contains("Root"), qPrintable(top.join(",")));
    // The top folders come in key order: "Extra Found Files" (when there is one) first.
    QCOMPARE(top.back(), QString("Root"));
    // Root is opened one level: its sub-folders are there before anyone clicks.
    QStringList subs;
    for (auto& c : Child(root, "Root")->children) subs << c->name;
    QVERIFY(subs.contains("docs") && subs.contains("photos"));

    std::string dev = disk_->displayName, part = part_->name;
    std::vector<std::string> texts;
    for (const OutputLine& l : sink_.Lines())
      if (l.title == "File System") texts.push_back(l.text);
    std::vector<std::string> want = {"Analyse: " + dev + ": " + part + ",please wait...",
                                     "Mount: " + dev + ": " + part + " files,please wait...",
                                     dev + ": " + part + " Analyse and Mount completed"};
    QCOMPARE(texts, want);
    QCOMPARE(g_busyFlag.load(), 0);
    QVERIFY(w->progressDialog() == nullptr || !w->progressDialog()->isVisible());
  }

  void folderRowsShowSizesTimesAndRedDeletedEntries() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    QVERIFY(Select(*w, {"docs"}));
    auto rows = Rows(*w);
    QStringList names = rows.size() ? QStringList() : QStringList();
    for (auto& [n, r] : rows) names << n;
    for (const char* n : {"a.txt", "mid.dat", "big.bin", "edge1k.bin", "edge2m.bin", "gone.txt", "sub"})
      QVERIFY2(rows.count(n), qPrintable(QString("%1 missing from %2").arg(n, names.join(","))));
    QCOMPARE(rows["big.bin"].size, uint64_t{3u << 20});
    QCOMPARE(rows["mid.dat"].size, uint64_t{1500});
    QVERIFY(rows["sub"].folder);
    QVERIFY(rows["gone.txt"].deleted);
    QVERIFY(!rows["a.txt"].deleted);
    // The Note column says what the analysis knows: a deleted file's blocks may be reused.
    QCOMPARE(rows["gone.txt"].note, UiText("note.deleted"));
    QCOMPARE(rows["a.txt"].note, QString());
    QCOMPARE(rows["sub"].note, QString());
    // The folder comes first; red text only for the deleted row.
    FileListModel* m = w->fileModel();
    QCOMPARE(m->RowAt(0).name, QString("sub"));
    for (int i = 0; i < m->Count(); ++i) {
      QVariant fg = m->data(m->index(i, 0), Qt::ForegroundRole);
      bool red = fg.isValid() && fg.value<QBrush>().color() == QColor(255, 0, 0);
      QCOMPARE(red, m->RowAt(i).deleted);
      QCOMPARE(m->data(m->index(i, FileListModel::kIsFile), Qt::DisplayRole).toString(),
               QString(m->RowAt(i).folder ? "0" : "1"));
    }
    int big = -1;
    for (int i = 0; i < m->Count(); ++i)
      if (m->RowAt(i).name == "big.bin") big = i;
    QCOMPARE(m->data(m->index(big, FileListModel::kSize), Qt::DisplayRole).toString(), QString("3145728"));
    QCOMPARE(m->data(m->index(big, FileListModel::kModifyTime), Qt::DisplayRole).toString(),
             QString::fromStdString(FormatUnixTime(m->RowAt(big).modifyTime)));
    QVERIFY(!m->data(m->index(big, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // A deleted file's folder shows it too.
    QVERIFY(Select(*w, {"photos"}));
    rows = Rows(*w);
    QVERIFY(rows.count("gone.png") && rows["gone.png"].deleted);
  }

  void statisticsTexts() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    uint64_t docsBytes = 0, docsFiles = 0;
    for (const FileSpec& f : kFiles)
      if (std::string(f.path).rfind("docs/", 0) == 0) docsBytes += f.size, ++docsFiles;
    QVERIFY(Select(*w, {"docs"}));
    QVERIFY(w->RunCommand(kCmdTreeStatistics));
    // The folders below docs: "sub" alone, docs itself is not one of them.
    QCOMPARE(w->lastStatistics().section(QLatin1Char('\n'), 0, 0), QString("size: %1  Folders: 1  Files: %2")
                                      .arg(QString::fromStdString(FormatSize(docsBytes)))
                                      .arg(docsFiles));
    // The bytes the files hold on disk, read from their inodes, on a line of their own.
    QVERIFY(w->lastStatistics().section(QLatin1Char('\n'), 1, 1).startsWith("on disk: "));
    QVERIFY(w->findChild<QMessageBox*>("statistics"));
    QCOMPARE(w->findChild<QMessageBox*>("statistics")->windowTitle(), QString("statistical results"));
    // The focused row of the list, with the file list's own wording.
    FileListModel* m = w->fileModel();
    for (int i = 0; i < m->Count(); ++i)
      if (m->RowAt(i).name == "mid.dat") w->fileList()->setCurrentIndex(m->index(i, 0));
    QVERIFY(w->RunCommand(kCmdListStatistics));
    QCOMPARE(w->lastStatistics().section(QLatin1Char('\n'), 0, 0), QString("size: %1  Folders: 0  files: 1").arg(QString::fromStdString(FormatSize(1500))));
    // Tick all: every row of the list and the whole tree.
    QVERIFY(w->RunCommand(kCmdTickAll));
    QCOMPARE(int(w->fileModel()->CheckedRows().size()), w->fileModel()->Count());
    QCOMPARE(w->folderModel()->Root()->check, Qt::Checked);
    QVERIFY(w->RunCommand(kCmdListTickedStatistics));
    QCOMPARE(w->lastStatistics().section(QLatin1Char('\n'), 0, 0), QString("size: %1  Folders: 1  files: %2")
                                      .arg(QString::fromStdString(FormatSize(docsBytes)))
                                      .arg(docsFiles));
    QVERIFY(w->RunCommand(kCmdUntickAll));
    QVERIFY(w->fileModel()->CheckedRows().empty());
    // Ticking one folder of the tree makes its parent partly ticked; the walk descends there.
    FolderTreeModel* t = w->folderModel();
    FolderTreeModel::Node* photos = Child(Child(t->Root(), "Root"), "photos");
    QVERIFY(t->setData(t->IndexOf(photos), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(Child(t->Root(), "Root")->check, Qt::PartiallyChecked);
    QVERIFY(w->RunCommand(kCmdTreeTickedStatistics));
    QCOMPARE(w->lastStatistics().section(QLatin1Char('\n'), 0, 0),
             QString("size: %1  Folders: 1  Files: 2").arg(QString::fromStdString(FormatSize(5000 + 3000))));
    QVERIFY(!w->RunCommand(12345));
  }

  void filterOneKbToTwoMbWithoutDeleted() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    SettingDialog form([&] { return w.get(); });
    form.sizeBox()->setChecked(true);
    form.minSizeEdit()->setText("1");
    form.minUnit()->setCurrentIndex(1);  // KB
    form.maxSizeEdit()->setText("2");
    form.maxUnit()->setCurrentIndex(2);  // MB
    form.deletedBox()->setChecked(false);
    QSignalSpy filtered(w.get(), &ResultWindow::filterFinished);
    QTest::mouseClick(form.applyButton(), Qt::LeftButton);
    QVERIFY(filtered.wait(30000));
    QCOMPARE(w->filterSettings().minSize, uint64_t{1024});
    QCOMPARE(w->filterSettings().maxSize, uint64_t{2097152});
    QCOMPARE(w->filterSettings().ShowDeleted(), false);
    QCOMPARE(w->filterMark(), 1u);
    QVERIFY(Select(*w, {"docs"}));
    QStringList names;
    for (auto& [n, r] : Rows(*w)) names << n;
    // A folder matches by itself (its size is not compared): "sub" stays, empty.
    QCOMPARE(names, QStringList({"edge1k.bin", "edge2m.bin", "mid.dat", "sub"}));
    QVERIFY(Select(*w, {"docs", "sub"}));
    QCOMPARE(w->fileModel()->Count(), 0);
    QVERIFY(Select(*w, {"photos"}));
    names.clear();
    for (auto& [n, r] : Rows(*w)) names << n;
    QCOMPARE(names, QStringList({"p1.jpg"}));
    QVERIFY(sink_.Has("filter: " + disk_->displayName + ": " + part_->name + " files completed", kInfo));

    // Both filters off again: everything is back, in a third generation.
    form.sizeBox()->setChecked(false);
    form.deletedBox()->setChecked(true);
    QTest::mouseClick(form.applyButton(), Qt::LeftButton);
    QVERIFY(filtered.wait(30000));
    QCOMPARE(w->filterSettings().maxSize, UINT64_MAX);
    QCOMPARE(w->filterSettings().maxTime, int64_t{-1});
    QVERIFY(Select(*w, {"photos"}));
    QVERIFY(Rows(*w).count("gone.png"));

    // The time pickers give seconds since 1970 in UTC.
    form.timeBox()->setChecked(true);
    form.minTimeEdit()->setDateTime(QDateTime(QDate(2001, 9, 9), QTime(1, 46, 40), Qt::UTC));
    form.maxTimeEdit()->setDateTime(QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC));
    FilterSettings timed;
    QVERIFY(form.BuildSettings(timed));
    QCOMPARE(timed.minTime, int64_t{1000000000});
    QCOMPARE(timed.maxTime, int64_t{4294967295});
    form.timeBox()->setChecked(false);

    // A size that is not a number is refused with a line, the filter stays.
    form.sizeBox()->setChecked(true);
    form.minSizeEdit()->setText("12abc");
    QTest::mouseClick(form.applyButton(), Qt::LeftButton);
    QCOMPARE(w->filterMark(), 2u);
    QVERIFY(sink_.Lines().back().level == kWarning);
  }

  void headerClicksSortFoldersFirst() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    QVERIFY(Select(*w, {"docs"}));
    FileListModel* m = w->fileModel();
    auto names = [m] {
      QStringList out;
      for (int i = 0; i < m->Count(); ++i) out << m->RowAt(i).name;
      return out;
    };
    QHeaderView* header = w->fileList()->header();
    // Until a header is clicked the list keeps the folder's order, with no arrow.
    QCOMPARE(m->sortColumn(), -1);
    auto click = [&](int column) {
      const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    struct Case {
      int column;
      Qt::SortOrder order;
      QStringList want;
    };
    const Case cases[] = {
        {FileListModel::kSize, Qt::AscendingOrder,
         {"sub", "a.txt", "edge1k.bin", "mid.dat", "gone.txt", "edge2m.bin", "big.bin"}},
        {FileListModel::kSize, Qt::DescendingOrder,
         {"sub", "big.bin", "edge2m.bin", "gone.txt", "mid.dat", "edge1k.bin", "a.txt"}},
        {FileListModel::kName, Qt::AscendingOrder,
         {"sub", "a.txt", "big.bin", "edge1k.bin", "edge2m.bin", "gone.txt", "mid.dat"}},
        {FileListModel::kName, Qt::DescendingOrder,
         {"sub", "mid.dat", "gone.txt", "edge2m.bin", "edge1k.bin", "big.bin", "a.txt"}},
    };
    // Ticks and the focus follow their rows.
    int big = names().indexOf("big.bin");
    m->setData(m->index(big, 0), Qt::Checked, Qt::CheckStateRole);
    w->fileList()->setCurrentIndex(m->index(big, 0));
    int lastColumn = -1;
    for (const Case& c : cases) {
      if (c.column == lastColumn)
        click(c.column);  // the second click turns the order round
      else
        header->setSortIndicator(c.column, c.order);
      lastColumn = c.column;
      QCOMPARE(header->sortIndicatorSection(), c.column);
      QCOMPARE(header->sortIndicatorOrder(), c.order);
      QCOMPARE(names(), c.want);
      QCOMPARE(m->CheckedRows(), std::vector<int>{static_cast<int>(c.want.indexOf("big.bin"))});
      QCOMPARE(m->RowAt(w->fileList()->currentIndex().row()).name, QString("big.bin"));
    }
    // Modification time: ties keep the name order they had; the folder stays on top.
    header->setSortIndicator(FileListModel::kModifyTime, Qt::AscendingOrder);
    QCOMPARE(names().front(), QString("sub"));
    for (int i = 2; i < m->Count(); ++i) QVERIFY(m->RowAt(i - 1).modifyTime <= m->RowAt(i).modifyTime);
    // Another folder lists in the chosen order too.
    header->setSortIndicator(FileListModel::kName, Qt::DescendingOrder);
    QVERIFY(Select(*w, {"photos"}));
    QCOMPARE(names(), QStringList({"p1.jpg", "gone.png"}));
  }

  void enterOnAFolderRowOpensIt() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    QVERIFY(Select(*w, {"docs"}));
    FileListModel* m = w->fileModel();
    int sub = -1;
    for (int i = 0; i < m->Count(); ++i)
      if (m->RowAt(i).name == "sub") sub = i;
    QVERIFY(sub >= 0);
    w->fileList()->setFocus();
    w->fileList()->setCurrentIndex(m->index(sub, 0));
    QTest::keyClick(w->fileList(), Qt::Key_Return);
    QCOMPARE(w->folderModel()->NodeOf(w->folderTree()->currentIndex())->name, QString("sub"));
    QCOMPARE(m->Count(), 1);
    QCOMPARE(m->RowAt(0).name, QString("inner.txt"));
  }

  void nameRulesTakeWhatPeopleType() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    SettingDialog form([&] { return w.get(); });
    QSignalSpy filtered(w.get(), &ResultWindow::filterFinished);
    struct Case {
      int rule;  // 1 extension, 2 whole name, 3 contains
      const char* typed;
      QStringList files;  // the files of docs that pass
    };
    const Case cases[] = {
        {1, "bin", {"big.bin", "edge1k.bin", "edge2m.bin"}},
        {1, ".bin", {"big.bin", "edge1k.bin", "edge2m.bin"}},
        {1, "*.BIN", {"big.bin", "edge1k.bin", "edge2m.bin"}},
        {1, " txt ", {"a.txt", "gone.txt"}},
        {2, "A.TXT", {"a.txt"}},
        {3, "EDGE", {"edge1k.bin", "edge2m.bin"}},
        {3, "Mid", {"mid.dat"}},
        {3, "e1K", {"edge1k.bin"}},
    };
    for (const Case& c : cases) {
      form.nameRule()->setCurrentIndex(c.rule);
      form.nameText()->setText(QString::fromUtf8(c.typed));
      QTest::mouseClick(form.applyButton(), Qt::LeftButton);
      QVERIFY(filtered.wait(30000));
      QVERIFY(Select(*w, {"docs"}));
      QStringList files;
      for (auto& [n, r] : Rows(*w))
        if (!r.folder) files << n;
      QVERIFY2(files == c.files, qPrintable(QString::fromUtf8(c.typed) + ": " + files.join(",")));
    }
  }

  void timePickersOfferTheResultsOwnRange() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    int64_t oldest = 0, newest = 0;
    QVERIFY(w->TimeRange(oldest, newest));
    QVERIFY(oldest > 0 && oldest <= newest);
    QVERIFY(Select(*w, {"docs"}));
    for (int i = 0; i < w->fileModel()->Count(); ++i) {
      const int64_t t = w->fileModel()->RowAt(i).modifyTime;
      QVERIFY(t >= oldest && t <= newest);
    }
    SettingDialog form([&] { return w.get(); });
    form.ShowTimeRange(w.get());
    QCOMPARE(form.minTimeEdit()->dateTime().toSecsSinceEpoch(), oldest);
    QCOMPARE(form.maxTimeEdit()->dateTime().toSecsSinceEpoch(), newest);
    // A range the operator set is left alone.
    form.timeBox()->setChecked(true);
    form.minTimeEdit()->setDateTime(QDateTime(QDate(2001, 9, 9), QTime(1, 46, 40), Qt::UTC));
    form.ShowTimeRange(w.get());
    QCOMPARE(form.minTimeEdit()->dateTime().toSecsSinceEpoch(), int64_t{1000000000});
  }

  void findByNameAcrossTheResult() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    struct Case {
      const char* pattern;
      QStringList want;  // "folder/name"
    };
    const Case cases[] = {
        {"*.BIN", {"Root/docs/big.bin", "Root/docs/edge1k.bin", "Root/docs/edge2m.bin"}},
        {"?.txt", {"Root/docs/a.txt"}},
        {"gone*", {"Root/docs/gone.txt", "Root/photos/gone.png"}},
        {"inner.txt", {"Root/docs/sub/inner.txt"}},
        {"nothing*here", {}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
      QStringList got;
      for (const ResultWindow::Found& f : w->FindByName(QString::fromUtf8(c.pattern))) got << f.folderPath + "/" + f.name;
      got.sort();
      QVERIFY2(got == c.want, qPrintable(QString::fromUtf8(c.pattern) + ": " + got.join(",")));
    }
    // Ctrl+F opens the dialog; Enter on a result goes to its folder and selects it.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->folderTree()->setFocus();
    QTest::keyClick(w->folderTree(), Qt::Key_F, Qt::ControlModifier);
    auto* dialog = w->findChild<FindDialog*>("find");
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    dialog->Find("INNER*");
    QCOMPARE(dialog->results()->topLevelItemCount(), 1);
    QCOMPARE(dialog->results()->topLevelItem(0)->text(1), QString("Root/docs/sub"));
    emit dialog->results()->itemActivated(dialog->results()->topLevelItem(0), 0);
    QCOMPARE(w->folderModel()->NodeOf(w->folderTree()->currentIndex())->path, QString("Root/docs/sub"));
    QCOMPARE(w->fileModel()->RowAt(w->fileList()->currentIndex().row()).name, QString("inner.txt"));
  }

  void secondAnalysisWhileOneRunsIsRefused() {
    auto w = std::make_unique<ResultWindow>(ResultServices{&sink_, nullptr}, disk_, part_, "a");
    w->show();
    // The first analysis holds the busy flag from its command on (its options dialog is open).
    QTRY_VERIFY_WITH_TIMEOUT(w->optionsDialog() != nullptr, 10000);
    ResultWindow other(ResultServices{&sink_, nullptr}, disk_, part_, "b");
    QTest::qWait(50);  // the analysis "other" starts on opening is refused
    QVERIFY(other.RunCommand(kCmdAnalyse));
    QVERIFY(w->RunCommand(kCmdAnalyse));
    int refusals = 0;
    for (const OutputLine& l : sink_.Lines())
      if (l.title == "warning" && l.text == "The other threads is working,please wait..." && l.level == kWarning)
        ++refusals;
    QCOMPARE(refusals, 3);
    QVERIFY(other.optionsDialog() == nullptr);
    // And while its worker runs: the operator clicks Analyse again as the first line arrives.
    ResultWindow* win = w.get();
    sink_.SetHook([win](const OutputLine& l) {
      if (l.text.rfind("Analyse:", 0) != 0) return;
      QMetaObject::invokeMethod(win, [win] { win->RunCommand(kCmdAnalyse); }, Qt::BlockingQueuedConnection);
    });
    QSignalSpy done(w.get(), &ResultWindow::analysisFinished);
    w->optionsDialog()->accept();
    QVERIFY(done.wait(60000));
    sink_.SetHook(nullptr);
    int after = 0;
    for (const OutputLine& l : sink_.Lines())
      if (l.text == "The other threads is working,please wait...") ++after;
    QCOMPARE(after, refusals + 1);
    QCOMPARE(g_busyFlag.load(), 0);
    // The timer-started analysis of "other" ran into the busy flag too: its tree is the root alone.
    QCOMPARE(int(other.folderModel()->Root()->children.size()), 0);
  }

  void cancelMidAnalysisStillGivesATree() {
    auto w = std::make_unique<ResultWindow>(ResultServices{&sink_, nullptr}, disk_, part_, "c");
    w->show();
    ResultWindow* win = w.get();
    // The moment the task starts, the operator presses the progress dialog's cancel button.
    sink_.SetHook([win](const OutputLine& l) {
      if (l.text.find(",please wait...") == std::string::npos || l.text.rfind("Analyse:", 0) != 0) return;
      QMetaObject::invokeMethod(
          win, [win] { QTest::mouseClick(win->progressDialog()->cancelButton(), Qt::LeftButton); },
          Qt::BlockingQueuedConnection);
    });
    QSignalSpy done(w.get(), &ResultWindow::analysisFinished);
    AcceptOptions(*w);
    QVERIFY(done.wait(60000));
    sink_.SetHook(nullptr);
    std::string dev = disk_->displayName, part = part_->name;
    QVERIFY(sink_.Has("Analyse: " + dev + ": " + part + " is canceled", kInfo));
    QVERIFY(sink_.Has(dev + ": " + part + " Analyse and Mount completed", kInfo));
    QVERIFY(w->folderModel()->Root() != nullptr);
    QCOMPARE(w->folderModel()->Root()->name, QString::fromStdString(part));
    QCOMPARE(g_busyFlag.load(), 0);
  }

  void closingDuringAnalysisOrOptionsLeavesNothingRunning() {
    {
      // Closed while its options dialog is open: the busy flag it claimed is given back.
      ResultWindow w(ResultServices{&sink_, nullptr}, disk_, part_, "d");
      w.show();
      QTRY_VERIFY_WITH_TIMEOUT(w.optionsDialog() != nullptr, 10000);
      QCOMPARE(g_busyFlag.load(), 1);
    }
    QCOMPARE(g_busyFlag.load(), 0);
    {
      // Closed right after the task started: the window waits for its worker, answering it.
      ResultWindow w(ResultServices{&sink_, nullptr}, disk_, part_, "e");
      w.show();
      AcceptOptions(w);
      QVERIFY(w.taskRunning());
    }
    QCOMPARE(g_busyFlag.load(), 0);
  }

  void thePartitionListMayGrowWhileTheWindowIsOpen() {
    // The window's own device list: a scan adds partitions to it, and the vector that held
    // the partition when the window opened is gone by the time the analysis reads it.
    DeviceList devices;
    Status added = OpenImageFile(image_, devices);
    QVERIFY2(added.ok(), added.message().c_str());
    DiskInfo& disk = devices.back();
    PartInfo* opened = &disk.partitions.front();
    const std::string name = opened->name;
    ResultWindow w(ResultServices{&sink_, nullptr}, &disk, opened, "grown");
    QCOMPARE(w.PartitionId(), static_cast<quint64>(reinterpret_cast<quintptr>(opened)));
    disk.partitions.reserve(disk.partitions.capacity() * 2 + 8);
    disk.partitions.push_back(PartInfo{});
    QVERIFY(&disk.partitions.front() != opened);
    w.resize(1000, 600);
    w.show();
    QSignalSpy done(&w, &ResultWindow::analysisFinished);
    AcceptOptions(w);
    QVERIFY(done.wait(60000));
    QCOMPARE(w.partition()->name, name);
    FolderTreeModel::Node* root = w.folderModel()->Root();
    QCOMPARE(root->name, QString::fromStdString(name));
    QVERIFY(Child(root, "Root") != nullptr);
    QVERIFY(Select(w, {"docs"}));
    QVERIFY(w.fileModel()->Count() > 0);
  }

  void recoverTickedRowsToFolderByteExact() {
    auto w = OpenAnalysed();
    QVERIFY(w);
    QVERIFY(Select(*w, {"docs"}));
    FileListModel* m = w->fileModel();
    std::set<QString> want = {"a.txt", "big.bin", "sub"};
    for (int i = 0; i < m->Count(); ++i)
      if (want.count(m->RowAt(i).name)) QVERIFY(m->setData(m->index(i, 0), Qt::Checked, Qt::CheckStateRole));
    std::string out = *tmp_ / "recovered";
    QSignalSpy done(w.get(), &ResultWindow::recoveryFinished);
    QVERIFY(w->RecoverTo(QString::fromStdString(out)));
    QVERIFY(w->progressDialog() != nullptr && w->progressDialog()->counts() != nullptr);  // files, rate, time left
    QVERIFY(done.wait(60000));
    for (const char* p : {"docs/a.txt", "docs/big.bin", "docs/sub/inner.txt"}) {
      size_t size = 0;
      for (const FileSpec& f : kFiles)
        if (std::string(f.path) == p) size = f.size;
      std::string name = std::string(p).substr(5);
      QVERIFY2(delver::test::ReadFile(out + "/" + name) == Content(p, size), p);
    }
    QVERIFY(!QFileInfo::exists(QString::fromStdString(out + "/mid.dat")));
    bool summary = false;
    for (const OutputLine& l : sink_.Lines())
      if (l.title == "Recover" && l.text.rfind("Recovered into ", 0) == 0) summary = true;
    QVERIFY(summary);
    // Again into the same folder: nothing is overwritten, the new copies get other names.
    QVERIFY(w->RecoverTo(QString::fromStdString(out)));
    QVERIFY(done.wait(60000));
    QVERIFY(QFileInfo::exists(QString::fromStdString(out + "/a.txt~1")) ||
            QDir(QString::fromStdString(out)).entryList(QDir::Files).size() > 2);
    // From the tree: the selected folder and everything below it.
    QVERIFY(Select(*w, {"photos"}));
    std::string fromTree = *tmp_ / "from-tree";
    QVERIFY(w->RecoverTo(QString::fromStdString(fromTree), true));
    QVERIFY(done.wait(60000));
    QVERIFY(delver::test::ReadFile(fromTree + "/photos/p1.jpg") == Content("photos/p1.jpg", 5000));
    QCOMPARE(g_busyFlag.load(), 0);
  }

  void everyTextKeyIsInEveryPack() {
    // The keys the window's sources use, found in the sources themselves.
    QStringList keys;
    QDir dir(DELVER_SOURCE_DIR "/src/ui/result");
    QRegularExpression text(QStringLiteral("UiText\\(\"([^\"]+)\"\\)")), number(QStringLiteral("UiString\\((\\d+)\\)"));
    for (const QString& f : dir.entryList({"*.cpp"}, QDir::Files)) {
      QFile file(dir.filePath(f));
      QVERIFY(file.open(QIODevice::ReadOnly));
      QString src = QString::fromUtf8(file.readAll());
      for (auto it = text.globalMatch(src); it.hasNext();) keys << it.next().captured(1);
      for (auto it = number.globalMatch(src); it.hasNext();) keys << it.next().captured(1);
    }
    // Keys built in loops and menus.
    for (int id = 10032; id <= 10036; ++id) keys << QString::number(id);
    for (int id = 10067; id <= 10070; ++id) keys << QString::number(id);
    for (int id : {kCmdTreeStatistics, kCmdTreeTickedStatistics, kCmdListStatistics, kCmdListTickedStatistics,
                   kCmdHexView, kCmdPreview, kCmdRecoverToFolder})
      keys << QString("cmd.%1").arg(id);  // the context menus' items
    keys.removeDuplicates();
    QVERIFY(keys.size() > 30);
    for (const char* pack : {"DelverLe.lang", "DelverLf.lang", "DelverLz.lang"}) {
      QFile file(QString(DELVER_SOURCE_DIR "/src/ui/lang/") + pack);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QSet<QString> have;
      for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#') && line.contains('\t')) have.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
      for (const QString& k : keys) QVERIFY2(have.contains(k), qPrintable(QString("%1 lacks %2").arg(pack, k)));
    }
  }

  void eachPackNamesTheWindow() {
    for (const char* pack : {"DelverLf.lang", "DelverLz.lang", "DelverLe.lang"}) {
      ClearPackTexts();
      QVERIFY(LoadLanguagePack(std::string(DELVER_SOURCE_DIR "/src/ui/lang/") + pack));
      auto w = OpenAnalysed();
      QVERIFY(w);
      QString heading = w->fileModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
      QCOMPARE(heading, QString::fromStdString(ResourceString(10032)));
      QVERIFY(heading != "10032");
      SettingDialog form([&] { return w.get(); });
      QCOMPARE(form.applyButton()->text(), QString::fromStdString(PackText("dlg.133.32667")));
      // The progress dialog's cancel button comes from the pack.
      ProgressDialog progress("Analyse File system");
      QCOMPARE(progress.cancelButton()->text(), QString::fromStdString(PackText("dlg.141.335")));
      // So does its label; the English pack keeps the program's own wording.
      QCOMPARE(progress.label()->text(), QString::fromStdString(PackText("progress.wait")).arg("Analyse File system"));
      if (std::string(pack) == "DelverLe.lang")
        QCOMPARE(progress.label()->text(), QString("Analyse File system,please wait..."));
    }
  }

  void recoveryProgressCountsFilesRateAndTimeLeft() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
      uint32_t done, total;
      qint64 ms;
      QString want;
    };
    const QString of = UiText("progress.files");
    const Case cases[] = {
        {0, 200000, 0, of.arg("0", "200,000")},  // nothing to go by yet
        {500, 1000, 500, of.arg("500", "1,000")},
        {500, 1000, 5000, of.arg("500", "1,000") + " · " + UiText("progress.rate").arg("100") + " · " +
                              UiText("progress.left").arg("0:05")},
        {57406, 200000, 10000, of.arg("57,406", "200,000") + " · " + UiText("progress.rate").arg("5,741") + " · " +
                                   UiText("progress.left").arg("0:25")},
        {1, 10000, 1000, of.arg("1", "10,000") + " · " + UiText("progress.rate").arg("1") + " · " +
                             UiText("progress.left").arg("2:46:39")},
        {10, 10, 2000, of.arg("10", "10") + " · " + UiText("progress.rate").arg("5") + " · " +
                           UiText("progress.left").arg("0:00")},
    };
    for (const Case& c : cases) QCOMPARE(ProgressDialog::FileCountsText(c.done, c.total, c.ms), c.want);
    // The recovery reports bytes: 1.0 GB of 1.2 GB is 83%, not the share of its files.
    const QString bytes = UiText("progress.bytes");
    auto size = [](uint64_t n) { return QString::fromStdString(FormatSize(n)); };
    QCOMPARE(ProgressDialog::ByteCountsText(0, 1200000000, 0), bytes.arg(size(0), size(1200000000)));
    QCOMPARE(ProgressDialog::ByteCountsText(1000000000, 1200000000, 10000),
             bytes.arg(size(1000000000), size(1200000000)) + " · " + UiText("progress.byterate").arg(size(100000000)) +
                 " · " + UiText("progress.left").arg("0:02"));
    QLocale::setDefault(QLocale::system());
  }

  void columnsTheOperatorSizedAreKept() {
    int before = 0;
    {
      auto w = OpenAnalysed();
      QVERIFY(w);
      w->resize(900, 500);
      w->show();
      QHeaderView* h = w->fileList()->header();
      // The window sizes its columns itself: that is not kept.
      QTRY_VERIFY(h->sectionSize(FileListModel::kName) > 0);
      QVERIFY(QSettings().value("result/columns").isNull());
      // A drag on the header is the operator's choice.
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), h->viewport()->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(h->viewport(), &press);
      h->resizeSection(FileListModel::kName, 123);
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), h->viewport()->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(h->viewport(), &release);
      before = h->sectionSize(FileListModel::kName);
      QCOMPARE(before, 123);
    }
    auto w = OpenAnalysed();
    QVERIFY(w);
    w->resize(1200, 600);
    w->show();
    QHeaderView* h = w->fileList()->header();
    QTRY_VERIFY(w->fileList()->viewport()->width() > 800);
    QCOMPARE(h->sectionSize(FileListModel::kName), before);
    QVERIFY(h->isSectionHidden(FileListModel::kId));
    QSettings().remove("result/columns");
  }

  void recoveryProgressDialogShowsBytes() {
    ProgressDialog progress("Recover to folder");
    progress.ShowFileCounts();
    progress.ProgressBytes(600, 1200);
    QTRY_COMPARE(progress.bar()->value(), 600);
    QCOMPARE(progress.bar()->maximum(), 1200);
    QVERIFY(progress.counts()->text().startsWith(UiText("progress.bytes").arg(
        QString::fromStdString(FormatSize(600)), QString::fromStdString(FormatSize(1200)))));
    // The files join the bytes, and the file at hand shows as plain text (names come from the
    // disk and may look like markup).
    std::thread worker([&] { progress.ProgressItems(3, 7, "Root/<b>odd</b>.txt"); });
    worker.join();
    QTRY_VERIFY(progress.counts()->text().startsWith(UiText("progress.files").arg("3", "7") + " · "));
    QCOMPARE(progress.current()->textFormat(), Qt::PlainText);
    QVERIFY(progress.current()->toolTip().contains("Root/<b>odd</b>.txt"));
    progress.Finish();
  }

  void progressDialogRangeStepAndBusyPicture() {
    ProgressDialog progress("Analyse File system");
    progress.show();
    QVERIFY(progress.picture()->movie()->isValid());
    QVERIFY(progress.picture()->movie()->frameCount() > 1);
    std::thread worker([&] {
      progress.ProgressRange(200);
      progress.ProgressStep(50);
    });
    worker.join();
    QTRY_COMPARE(progress.bar()->maximum(), 200);
    QTRY_COMPARE(progress.bar()->value(), 50);
    TaskCancel().Reset();
    progress.close();  // closing while a task runs asks to cancel instead
    QVERIFY(TaskCancel().Cancelled());
    QVERIFY(progress.isVisible());
    TaskCancel().Reset();
  }
};

QTEST_MAIN(ResultWindowTest)
#include "result_window_uitest.moc"
