// Times the result window on an image: from accepting the analysis options to the tree being
// published, the longest stall of a 10 ms timer on the user-interface thread meanwhile, and
// the listing of one folder into the file list. With --shots DIR it also saves pictures of
// the result window, its progress dialog and the filter form (run under a display, e.g.
// xvfb-run, for real pictures).
//
//   ui_result_bench IMAGE [--folder Root/path] [--shots DIR]
//   ui_result_bench --synthetic N     (lists a made-up folder of N files, no image needed)
#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "expand_dialog.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "progress_dialog.h"
#include "result_window.h"
#include "storage/discovery.h"
#include "tasks/language_pack.h"
#include "detection/attach.h"

using namespace delver;
using namespace delver::ui;

namespace {

class NullSink : public OutputSink {
 public:
  void Post(const OutputLine& line) override {
    if (line.level >= kWarning) std::fprintf(stderr, "%s: %s\n", line.title.c_str(), line.text.c_str());
  }
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Lists a folder of n files made up in memory into a file list shown in a view: the cost of
// the window's listing alone, without an image.
int ListSynthetic(int n) {
  DiskInfo disk;
  PartInfo part;
  part.fsType = "Ext4";
  FsAnalysis analysis;
  analysis.disk = &disk;
  analysis.partition = &part;
  ExtEntry root;
  root.entryKind = kKindFolder;
  root.entryName = "Root";
  ExtEntry& r = analysis.extEntries.emplace(2, root).first->second;
  static const char* const kSuffixes[] = {".txt", ".jpg", ".pdf", ".odt", ".png", ".tar.gz", ""};
  for (int i = 0; i < n; ++i) {
    ExtEntry e;
    e.entryKind = i % 10 == 0 ? kKindDeletedFile : kKindFile;
    e.entryName = "entry" + std::to_string(i) + kSuffixes[i % 7];
    e.fileSize = static_cast<uint64_t>(i) * 37;
    e.modifyTime = e.changeTime = 1600000000u + static_cast<uint32_t>(i);
    r.children.push_back(&analysis.extEntries.emplace(1000 + i, e).first->second);
  }
  ResultView view(analysis);
  FileListModel model;
  QTreeView list;
  list.setUniformRowHeights(true);
  list.setRootIsDecorated(false);
  list.setModel(&model);
  list.resize(900, 600);
  list.show();
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  model.List(view, r, 0, QStringLiteral("Root"));
  qint64 rows = t.elapsed();
  list.viewport()->repaint();
  qint64 ms = t.elapsed();
  std::printf("listing a folder of %d entries into the file list: %lld ms (rows made in %lld ms)\n", model.Count(),
              static_cast<long long>(ms), static_cast<long long>(rows));
  // Scrolling to the end must not cost a walk over every row either.
  t.restart();
  list.scrollToBottom();
  list.viewport()->repaint();
  std::printf("scrolling to its last row: %lld ms\n", static_cast<long long>(t.elapsed()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == "--synthetic") return ListSynthetic(args[2].toInt());
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: ui_result_bench IMAGE [--folder Root/path] [--shots DIR]\n");
    return 2;
  }
  QString folder, shots;
  for (int i = 2; i + 1 < args.size(); ++i) {
    if (args[i] == "--folder") folder = args[i + 1];
    if (args[i] == "--shots") shots = args[i + 1];
  }
  QString packs = QStringLiteral(DELVER_SOURCE_DIR "/src/ui/lang/DelverLe.lang");
  LoadLanguagePack(packs.toStdString());
  DeviceList devices;
  Status opened = OpenImageFile(args[1].toStdString(), devices);
  if (!opened.ok() || devices.back().partitions.empty()) {
    std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(args[1]), opened.message().c_str());
    return 1;
  }
  DiskInfo* disk = &devices.back();
  PartInfo* part = &disk->partitions.front();
  NullSink sink;
  ResultWindow window(ResultServices{&sink, nullptr}, disk, part, QString::fromStdString(part->name));
  window.resize(1100, 650);
  window.show();
  if (!WaitFor([&] { return window.optionsDialog() != nullptr && window.optionsDialog()->isVisible(); }, 10000))
    return 1;
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    window.optionsDialog()->grab().save(shots + "/analysis-options.png");
  }

  // The stall meter: a 10 ms timer whose longest gap shows how long the window did not answer.
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer meter;
  meter.setInterval(10);
  QObject::connect(&meter, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.restart());
  });
  QSignalSpy finished(&window, &ResultWindow::analysisFinished);
  QElapsedTimer analysis;
  analysis.start();
  sinceTick.start();
  meter.start();
  bool shotProgress = false;
  window.optionsDialog()->accept();
  while (finished.isEmpty()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!shots.isEmpty() && !shotProgress && window.progressDialog() && window.progressDialog()->isVisible() &&
        analysis.elapsed() > 300) {
      window.progressDialog()->grab().save(shots + "/progress-dialog.png");
      shotProgress = true;
    }
  }
  qint64 analysed = analysis.elapsed();
  meter.stop();
  std::printf("analysis to published tree: %lld ms\n", static_cast<long long>(analysed));
  std::printf("longest stall of the 10 ms timer during the analysis: %lld ms\n", static_cast<long long>(longest));

  if (!folder.isEmpty()) {
    FolderTreeModel* m = window.folderModel();
    FolderTreeModel::Node* n = m->Root();
    for (const QString& name : folder.split('/')) {
      FolderTreeModel::Node* next = nullptr;
      if (n) {
        m->ExpandFolderItem(m->IndexOf(n));
        for (auto& c : n->children)
          if (c->name == name) next = c.get();
      }
      n = next;
    }
    if (n == nullptr) {
      std::fprintf(stderr, "no folder %s\n", qPrintable(folder));
      return 1;
    }
    QElapsedTimer list;
    list.start();
    window.folderTree()->setCurrentIndex(m->IndexOf(n));
    window.fileList()->viewport()->repaint();  // the rows shown are drawn too
    qint64 listed = list.elapsed();
    std::printf("listing %s (%d rows) into the file list: %lld ms\n", qPrintable(folder), window.fileModel()->Count(),
                static_cast<long long>(listed));
  }
  if (!shots.isEmpty()) {
    QApplication::processEvents();
    window.grab().save(shots + "/result-window.png");
    SettingDialog form([&] { return &window; });
    form.resize(300, 560);
    form.show();
    QApplication::processEvents();
    form.grab().save(shots + "/filter-form.png");
    if (!shotProgress) {
      // The analysis was too quick to be caught: the same dialog halfway through.
      ProgressDialog progress(QStringLiteral("Analyse File system"));
      progress.show();
      progress.ProgressRange(100);
      progress.ProgressStep(40);
      WaitFor([&] { return progress.bar()->value() == 40; }, 2000);
      QElapsedTimer t;
      t.start();
      WaitFor([&] { return t.elapsed() > 200; }, 1000);
      progress.grab().save(shots + "/progress-dialog.png");
    }
  }
  return 0;
}
