#include "result_window.h"

#include <QAction>

#include <algorithm>
#include <unordered_set>
#include <QApplication>
#include <QFileDialog>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/format.h"
#include "expand_dialog.h"
#include "find_dialog.h"
#include "file_list_model.h"
#include "folder_tree_model.h"
#include "progress_dialog.h"
#include "storage/reader.h"
#include "ui/ui_text.h"
#include "ui/views/file_view_dlg.h"
#include "ui/views/hex_view_dlg.h"

// The busy picture lives in the library's resources; a static library must load them itself.
static void LoadResultResources() {
  static bool loaded = [] {
    Q_INIT_RESOURCE(result);
    return true;
  }();
  (void)loaded;
}

namespace delver::ui {

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

}  // namespace

ResultWindow::ResultWindow(const ResultServices& services, DiskInfo* disk, PartInfo* part, const QString& title,
                           QWidget* parent)
    : QWidget(parent),
      services_(services),
      disk_(disk),
      part_(part != nullptr ? std::make_unique<PartInfo>(*part) : nullptr),
      partitionId_(static_cast<quint64>(reinterpret_cast<quintptr>(part))),
      title_(title) {
  LoadResultResources();
  setWindowTitle(title);
  control_.publisher = this;
  control_.analysis.outputWindow = services_.output;
  control_.analysis.promptWindow = services_.prompt;
  control_.analysis.disk = disk_;
  control_.analysis.partition = part_.get();

  treeModel_ = new FolderTreeModel(this);
  listModel_ = new FileListModel(this);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  tree_ = new QTreeView(splitter_);
  tree_->setModel(treeModel_);
  tree_->setUniformRowHeights(true);
  tree_->setColumnHidden(1, true);
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_ = new QTreeView(splitter_);
  list_->setModel(listModel_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setColumnHidden(FileListModel::kId, true);
  list_->setColumnHidden(FileListModel::kIsFile, true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A header click sorts by that column; until then the list keeps the folder's own order.
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setSortingEnabled(true);
  list_->header()->setSortIndicatorShown(true);
  list_->viewport()->installEventFilter(this);  // the columns follow the list's width
  splitter_->addWidget(tree_);
  splitter_->addWidget(list_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);
  RestoreLayout();

  // The list always shows the current folder: a click or a key that moves the selection
  // lists the folder it lands on (a click on the folder already listed changes nothing).
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { ListFolderOf(current); });
  connect(tree_, &QWidget::customContextMenuRequested, this, &ResultWindow::TreeContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &ResultWindow::ListContextMenu);
  connect(list_, &QTreeView::doubleClicked, this, &ResultWindow::OpenListRow);
  connect(this, &ResultWindow::viewerLoaded, this, &ResultWindow::ShowLoadedViewer);
  list_->installEventFilter(this);  // Enter opens what a double-click opens
  auto* find = new QShortcut(QKeySequence::Find, this, this, &ResultWindow::ShowFind);
  find->setContext(Qt::WidgetWithChildrenShortcut);

  treeModel_->Reset(QString::fromStdString(part_ ? part_->name : std::string()));
  // The analysis starts once the window is placed (its options dialog needs a shown parent).
  QTimer::singleShot(0, this, [this] { RunCommand(kCmdAnalyse); });
}

ResultWindow::~ResultWindow() {
  if (expand_) {
    expand_->disconnect(this);
    delete expand_.data();
  }
  if (worker_.joinable()) {
    // The worker sends to this window and waits for it: keep answering until it is done.
    TaskCancel().Cancel();
    while (taskRunning_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (!worker_.joinable()) break;
    }
    if (worker_.joinable()) worker_.join();
  }
  if (holdsBusy_) EndTask();
}

void ResultWindow::OpenListRow(const QModelIndex& index) {
  if (!index.isValid() || taskRunning_) return;
  const FileListModel::Row& row = listModel_->RowAt(index.row());
  if (!row.folder) return;
  QModelIndex at = tree_->currentIndex();
  FolderTreeModel::Node* node = treeModel_->NodeOf(at);
  if (node == nullptr) return;
  treeModel_->ExpandFolderItem(treeModel_->IndexOf(node));
  for (auto& child : node->children)
    if (child->entry == row.entry) {
      tree_->expand(treeModel_->IndexOf(node));
      tree_->setCurrentIndex(treeModel_->IndexOf(child.get()));
      return;
    }
}

bool ResultWindow::TimeRange(int64_t& oldest, int64_t& newest) const {
  if (oldest_ < 0) return false;
  oldest = oldest_;
  newest = newest_;
  return true;
}

std::vector<ResultWindow::Found> ResultWindow::FindByName(const QString& pattern) const {
  std::vector<Found> found;
  if (!view_ || !resultReady_ || pattern.trimmed().isEmpty()) return found;
  // Names hold no "/", so the path form of the wildcard matches them as plain names.
  const QRegularExpression match = QRegularExpression::fromWildcard(pattern.trimmed(), Qt::CaseInsensitive);
  // Depth first in tree order; each folder once (damaged folders can list each other).
  std::unordered_set<const ResultEntry*> seen;
  struct Step {
    const ResultEntry* folder;
    QString path;
  };
  std::vector<Step> stack;
  const std::vector<ResultEntry*> top = PublishedTopFolders(*view_);
  for (auto it = top.rbegin(); it != top.rend(); ++it)
    stack.push_back({*it, QString::fromStdString(view_->Name(**it))});
  while (!stack.empty() && found.size() < kFindLimit) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(step.folder).second) continue;
    std::vector<Step> below;
    for (const ListedRow& row : ListFolder(*view_, *step.folder, control_.filterMark)) {
      const QString name = QString::fromStdString(view_->ChildName(*step.folder, row.childIndex));
      if (match.match(name).hasMatch() && found.size() < kFindLimit)
        found.push_back({name, step.path, view_->Size(*row.entry), view_->IsDeleted(*row.entry)});
      if (row.folder) below.push_back({row.entry, step.path + QLatin1Char('/') + name});
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
  return found;
}

bool ResultWindow::GoToEntry(const QString& folderPath, const QString& name) {
  FolderTreeModel::Node* node = treeModel_->Root();
  for (const QString& part : folderPath.split(QLatin1Char('/'))) {
    if (node == nullptr) return false;
    treeModel_->ExpandFolderItem(treeModel_->IndexOf(node));
    FolderTreeModel::Node* next = nullptr;
    for (auto& c : node->children)
      if (c->name == part) next = c.get();
    if (next != nullptr) tree_->expand(treeModel_->IndexOf(node));
    node = next;
  }
  if (node == nullptr) return false;
  tree_->setCurrentIndex(treeModel_->IndexOf(node));
  for (int r = 0; r < listModel_->Count(); ++r)
    if (listModel_->RowAt(r).name == name) {
      list_->setCurrentIndex(listModel_->index(r, 0));
      list_->scrollTo(listModel_->index(r, 0));
      return true;
    }
  return false;
}

void ResultWindow::ShowFind() {
  if (!find_) find_ = new FindDialog(this);
  find_->show();
  find_->raise();
  find_->patternEdit()->setFocus();
}

void ResultWindow::DropPendingTask() {
  if (expand_) {
    expand_->disconnect(this);
    delete expand_.data();
  }
  if (holdsBusy_ && !worker_.joinable()) {
    holdsBusy_ = false;
    taskRunning_ = false;
    EndTask();
  }
}

bool ResultWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && list_->currentIndex().isValid()) {
      OpenListRow(list_->currentIndex());
      return true;
    }
  }
  if (watched == list_->header()->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    headerPressed_ = event->type() == QEvent::MouseButtonPress;
  if (watched == list_->viewport() && event->type() == QEvent::Resize && !userColumns_) {
    // A quarter of the width for the name, the size and the times as wide as their texts (a
    // sixth at least), the rest for the note; the two hidden columns keep 0.
    int w = list_->viewport()->width();
    QHeaderView* h = list_->header();
    const QFontMetrics metrics = list_->fontMetrics();
    const int sizeWidth = std::max(w / 10, metrics.horizontalAdvance(QStringLiteral("99999999999")) + 16);
    const int timeWidth = std::max(w / 6, metrics.horizontalAdvance(QStringLiteral("2026-12-31 23:59:59")) + 16);
    sizingColumns_ = true;  // our own sizing is not the operator's choice
    h->resizeSection(FileListModel::kName, w / 4);
    h->resizeSection(FileListModel::kSize, sizeWidth);
    h->resizeSection(FileListModel::kChangeTime, timeWidth);
    h->resizeSection(FileListModel::kModifyTime, timeWidth);
    sizingColumns_ = true;
    h->resizeSection(FileListModel::kSpare, std::max(w / 6, w - w / 4 - sizeWidth - 2 * timeWidth));
    sizingColumns_ = false;
  }
  return QWidget::eventFilter(watched, event);
}

// The operator's pane sizes and column widths, kept per user between runs: once a column has
// been dragged the columns keep their widths instead of following the window.
void ResultWindow::RestoreLayout() {
  QSettings settings;
  const QByteArray panes = settings.value(QStringLiteral("result/panes")).toByteArray();
  if (!panes.isEmpty()) splitter_->restoreState(panes);
  const QByteArray columns = settings.value(QStringLiteral("result/columns")).toByteArray();
  QHeaderView* h = list_->header();
  if (!columns.isEmpty() && h->restoreState(columns)) {
    userColumns_ = true;
    // The two hidden columns and the folder's own order stay as this window sets them.
    list_->setColumnHidden(FileListModel::kId, true);
    list_->setColumnHidden(FileListModel::kIsFile, true);
    h->setSortIndicator(-1, Qt::AscendingOrder);
  }
  connect(splitter_, &QSplitter::splitterMoved, this,
          [this] { QSettings().setValue(QStringLiteral("result/panes"), splitter_->saveState()); });
  // Only a drag on the header is the operator's: the header also resizes its last column
  // by itself as the list changes size.
  h->viewport()->installEventFilter(this);
  connect(h, &QHeaderView::sectionResized, this, [this, h] {
    if (sizingColumns_ || !headerPressed_) return;
    userColumns_ = true;
    QSettings().setValue(QStringLiteral("result/columns"), h->saveState());
  });
}

quint64 ResultWindow::PartitionId() const { return partitionId_; }

bool ResultWindow::IsCommandEnabled(int id) const {
  bool ready = resultReady_ && !taskRunning_;
  switch (id) {
    case kCmdAnalyse: return disk_ != nullptr && part_ != nullptr && !taskRunning_;
    case kCmdTreeStatistics:
    case kCmdTreeTickedStatistics:
    case kCmdListStatistics:
    case kCmdListTickedStatistics:
    case kCmdRecoverToFolder: return ready;
    case kCmdTickAll:
    case kCmdUntickAll: return true;
    case kCmdHexView:
    case kCmdPreview: return ready && FocusedFile() != nullptr;
    default: return false;
  }
}

bool ResultWindow::RunCommand(int id) {
  switch (id) {
    case kCmdAnalyse:
      Analyse();
      return true;
    case kCmdTreeStatistics: {
      FolderTreeModel::Node* n = treeModel_->NodeOf(tree_->currentIndex());
      if (n == nullptr) return true;  // nothing selected: nothing happens
      std::vector<ResultEntry*> entries;
      if (n->entry)
        entries.push_back(n->entry);
      else
        for (auto& c : n->children) entries.push_back(c->entry);  // the root: its top folders
      // What lies below the selected folder: the folder itself is not one of its folders.
      ShowStatistics(entries, true, n->entry != nullptr);
      return true;
    }
    case kCmdTreeTickedStatistics: {
      std::vector<ResultEntry*> entries;
      for (FolderTreeModel::Node* n : treeModel_->TickedNodes()) entries.push_back(n->entry);
      ShowStatistics(entries, true);
      return true;
    }
    case kCmdListStatistics: {
      std::vector<ResultEntry*> entries;
      QModelIndex focused = list_->currentIndex();
      if (focused.isValid()) entries.push_back(listModel_->RowAt(focused.row()).entry);
      ShowStatistics(entries, false);
      return true;
    }
    case kCmdListTickedStatistics: {
      std::vector<ResultEntry*> entries;
      for (int r : listModel_->CheckedRows()) entries.push_back(listModel_->RowAt(r).entry);
      ShowStatistics(entries, false);
      return true;
    }
    case kCmdTickAll:
    case kCmdUntickAll: {
      bool on = id == kCmdTickAll;
      if (FolderTreeModel::Node* root = treeModel_->Root())
        treeModel_->setData(treeModel_->IndexOf(root), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
      listModel_->SetAllChecked(on);
      return true;
    }
    case kCmdHexView:
    case kCmdPreview:
      OpenViewer(id);
      return true;
    case kCmdRecoverToFolder:
      AskRecoverTo(false);
      return true;
    default:
      return false;
  }
}

bool ResultWindow::ClaimForTask() {
  if (taskRunning_) {
    PostBusyRefusal(services_.output);
    return false;
  }
  return BeginTaskOrRefuse(services_.output, disk_);
}

void ResultWindow::Analyse() {
  if (disk_ == nullptr || part_ == nullptr) return;
  // One atomic test-and-set: a second click, here or in another window, is refused.
  if (!ClaimForTask()) return;
  holdsBusy_ = true;
  taskRunning_ = true;
  taskKind_ = kAnalysing;
  resultReady_ = false;
  listModel_->Clear();
  treeModel_->Reset(QString::fromStdString(part_->name));
  view_.reset();
  control_.filterMark = 0;
  control_.filter.displayFilter = InitialDisplayFilter(*part_);
  expand_ = new ExpandDialog(this);
  expand_->setAttribute(Qt::WA_DeleteOnClose);
  expand_->setWindowModality(Qt::WindowModal);
  connect(expand_, &QDialog::finished, this, [this] {
    // The choice counts whether the dialog was closed with OK or not.
    uint8_t options = expand_ ? expand_->Options() : 0;
    StartAnalysis(options);
  });
  expand_->open();
}

void ResultWindow::StartAnalysis(uint8_t options) {
  ShowProgress(QStringLiteral("Analyse File system"));
  control_.analysis.options = options;
  control_.analysis.outputWindow = services_.output;
  control_.analysis.progressWindow = progress_.data();
  control_.analysis.disk = disk_;
  control_.analysis.partition = part_.get();
  StartWorker([this] { AnalysisTask(control_); }, &ResultWindow::analysisFinished);
}

void ResultWindow::ShowProgress(const QString& title) {
  if (progress_) progress_->Finish();
  progress_ = new ProgressDialog(title, this);
  progress_->setWindowFlag(Qt::Dialog);
  progress_->show();
}

void ResultWindow::StartWorker(std::function<void()> body, void (ResultWindow::*finished)()) {
  if (worker_.joinable()) worker_.join();  // an earlier worker has ended (taskRunning_ was false)
  taskRunning_ = true;
  holdsBusy_ = false;  // the task clears the flag as its last action
  TaskCancel().Reset();
  worker_ = std::thread([this, body = std::move(body), finished] {
    body();
    QMetaObject::invokeMethod(this, [this, finished] { WorkerDone(finished); }, Qt::QueuedConnection);
  });
}

void ResultWindow::WorkerDone(void (ResultWindow::*finished)()) {
  if (worker_.joinable()) worker_.join();
  taskRunning_ = false;
  emit(this->*finished)();
}

void ResultWindow::PublishTree() {
  QMetaObject::invokeMethod(this, [this] { OnPublished(); }, Qt::BlockingQueuedConnection);
}

void ResultWindow::CloseProgress() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (progress_) progress_->Finish();
        control_.analysis.progressWindow = nullptr;
      },
      Qt::BlockingQueuedConnection);
}

void ResultWindow::OnPublished() {
  // The worker waits while this runs: the result may be read.
  const bool fresh = !view_;
  if (!view_) view_ = std::make_unique<ResultView>(control_.analysis);
  resultReady_ = true;
  if (fresh && view_->family() != ResultFamily::kType) {
    // One walk over the whole result for the filter's time range.
    oldest_ = newest_ = -1;
    std::unordered_set<const ResultEntry*> seen;
    std::vector<const ResultEntry*> stack;
    for (ResultEntry* top : view_->TopFolders()) stack.push_back(top);
    while (!stack.empty()) {
      const ResultEntry* e = stack.back();
      stack.pop_back();
      if (e == nullptr || !seen.insert(e).second) continue;
      if (e->modifyTime != 0) {
        const int64_t t = e->modifyTime;
        if (oldest_ < 0 || t < oldest_) oldest_ = t;
        if (t > newest_) newest_ = t;
      }
      for (size_t k = 0; k < view_->ChildCount(*e); ++k) stack.push_back(view_->Child(*e, k));
    }
  }
  treeModel_->Publish(view_.get(), control_.filterMark);
  FolderTreeModel::Node* root = treeModel_->Root();
  if (root == nullptr || root->children.empty()) return;
  QModelIndex rootIndex = treeModel_->RootIndex();
  tree_->expand(rootIndex);
  QModelIndex first = treeModel_->IndexOf(root->children.front().get());
  tree_->setCurrentIndex(first);
  ListFolderOf(first);
}

void ResultWindow::ListFolderOf(const QModelIndex& index) {
  FolderTreeModel::Node* node = treeModel_->NodeOf(index);
  if (node == nullptr || !view_) return;
  if (taskRunning_ && !resultReady_) return;
  if (node->entry == nullptr) {
    listModel_->Clear();
    return;
  }
  // First the folder's sub-folders go below its item, then its rows into the list.
  treeModel_->ExpandFolderItem(treeModel_->IndexOf(node));
  ScopedDisk disk(disk_);
  listModel_->List(*view_, *node->entry, control_.filterMark, node->path,
                   part_ && part_->sizeBytes > 0 ? static_cast<uint64_t>(part_->sizeBytes) : 0,
                   disk.ok() ? disk.handle() : nullptr);
}

void ResultWindow::ShowStatistics(const std::vector<ResultEntry*>& entries, bool folderTree, bool belowOnly) {
  if (taskRunning_ && !resultReady_) {
    // This window's worker is changing the result: counting now would read it half made.
    PostBusyRefusal(services_.output);
    return;
  }
  Totals totals;
  if (view_ && resultReady_) {
    // The bytes on disk come from the inodes: read again, so the device must open.
    ScopedDisk disk(disk_);
    totals = CountEntries(*view_, entries, control_.filterMark, disk.ok() ? disk.handle() : nullptr);
    if (belowOnly && entries.size() == 1 && totals.folders > 0 && view_->IsFolder(*entries.front()) &&
        entries.front()->filterMark == control_.filterMark)
      --totals.folders;
  }
  auto size = [](uint64_t bytes) { return QString::fromStdString(FormatSize(bytes)); };
  QStringList lines{UiText(folderTree ? "stats.tree" : "stats.list")
                        .arg(size(totals.bytes))
                        .arg(static_cast<qulonglong>(totals.folders))
                        .arg(static_cast<qulonglong>(totals.files))};
  // Beside the sizes files claim, what they hold: a sparse file claims more than it has.
  if (totals.onDiskCounted) lines << UiText("stats.onDisk").arg(size(totals.onDisk));
  if (totals.reserved > 0) lines << UiText("stats.reserved").arg(static_cast<qulonglong>(totals.reserved));
  lastStatistics_ = lines.join(QLatin1Char('\n'));
  auto* box = new QMessageBox(QMessageBox::NoIcon, UiText("stats.title"), lastStatistics_, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("statistics"));
  // A message box sizes to its text alone: a short text would cut the title off, and its
  // word wrapping would cut a long line.
  int widest = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 60;
  for (const QString& line : lines) widest = std::max(widest, box->fontMetrics().horizontalAdvance(line) + 24);
  box->setStyleSheet(QStringLiteral("QLabel { min-width: %1px; }").arg(widest));
  box->open();
}

void ResultWindow::ApplyFilter(const FilterSettings& settings) {
  if (!ClaimForTask()) return;
  // A new generation: only entries that pass this filter, and the folders above them, get it.
  ++control_.filterMark;
  control_.filter = settings;
  holdsBusy_ = true;
  RestartFilter();
}

void ResultWindow::RestartFilter() {
  FolderTreeModel::Node* root = treeModel_->Root();
  if (root == nullptr || !resultReady_) {
    EndTask();
    holdsBusy_ = false;
    return;
  }
  QString rootText = root->name;
  treeModel_->Reset(rootText);
  listModel_->Clear();
  resultReady_ = false;
  taskKind_ = kFiltering;
  StartWorker([this] { FilterTask(control_); }, &ResultWindow::filterFinished);
}

std::vector<RecoveryChoice> ResultWindow::ChosenForRecovery(bool fromTree) const {
  std::vector<RecoveryChoice> chosen;
  auto fromRows = [&](const std::vector<int>& rows) {
    for (int r : rows) {
      const FileListModel::Row& row = listModel_->RowAt(r);
      chosen.push_back({row.entry, Str(listModel_->FolderPath() + "/" + row.name)});
    }
  };
  if (!fromTree) {
    std::vector<int> rows = listModel_->CheckedRows();
    if (rows.empty())
      for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    fromRows(rows);
    if (!chosen.empty()) return chosen;
  }
  for (FolderTreeModel::Node* n : treeModel_->TickedNodes()) chosen.push_back({n->entry, Str(n->path)});
  if (!chosen.empty()) return chosen;
  FolderTreeModel::Node* n = treeModel_->NodeOf(tree_->currentIndex());
  if (n != nullptr && n->entry != nullptr) chosen.push_back({n->entry, Str(n->path)});
  return chosen;
}

void ResultWindow::AskRecoverTo(bool fromTree) {
  if (!resultReady_ || taskRunning_) {
    if (taskRunning_) PostBusyRefusal(services_.output);
    return;
  }
  if (ChosenForRecovery(fromTree).empty()) {
    PostOutputLine(services_.output, "warning", Str(UiText("result.recover.nothing")), kWarning);
    return;
  }
  // Qt's own folder dialog: it has the button that makes a new folder for the recovery.
  QString dir = QFileDialog::getExistingDirectory(this, UiText("result.recover.caption"), LastFolder("recover"),
                                                  QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (dir.isEmpty()) return;
  RememberFolder("recover", dir);
  RecoverTo(dir, fromTree);
}

bool ResultWindow::RecoverTo(const QString& outDir, bool fromTree) {
  if (!resultReady_ || !view_) return false;
  std::vector<RecoveryChoice> chosen = ChosenForRecovery(fromTree);
  if (chosen.empty()) return false;
  if (!ClaimForTask()) return false;
  holdsBusy_ = true;
  taskKind_ = kRecovering;
  ShowProgress(QStringLiteral("Recover to folder"));
  progress_->ShowFileCounts();
  RecoverOptions options;
  // What the window shows is what is recovered: deleted entries below the chosen ones come
  // along while the filter shows deleted entries.
  options.deleted = control_.filter.ShowDeleted();
  // The DFXML report goes beside the files, as from the terminal.
  options.report = true;
  options.program = "DelverLinux";
  ProgressDialog* progress = progress_.data();
  std::string dir = Str(outDir);
  std::string device = disk_->displayName, part = part_->name;
  StartWorker(
      [this, chosen = std::move(chosen), options, progress, dir, device, part] {
        OutputSink* out = services_.output;
        const std::string title = Str(UiText("result.recover.title"));
        PostOutputLine(out, title,
                       Str(UiText("result.recover.start")
                               .arg(QString::fromStdString(device), QString::fromStdString(part),
                                    QString::fromStdString(dir))),
                       kInfo);
        DiskHandle h;
        h.disk = disk_;
        RecoverySummary s;
        std::string error;
        bool made = false;
        if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
          error = Str(UiText("result.recover.noopen").arg(QString::fromStdString(device)));
        } else {
          made = RecoverToFolder(*view_, h, chosen, dir, options, progress, s, &error);
          CloseDisk(&h);
        }
        if (!made) {
          PostOutputLine(out, "error", error, kError);
        } else {
          for (const std::string& l : s.renamed)
            PostOutputLine(out, title, Str(UiText("result.recover.renamed").arg(QString::fromStdString(l))), kInfo);
          for (const std::string& l : s.skipped)
            PostOutputLine(out, "warning", Str(UiText("result.recover.skipped").arg(QString::fromStdString(l))),
                           kWarning);
          for (const std::string& l : s.failed)
            PostOutputLine(out, "error", Str(UiText("result.recover.failed").arg(QString::fromStdString(l))),
                           kError);
          QString summary = UiText("result.recover.summary")
                                .arg(QString::fromStdString(dir))
                                .arg(s.files)
                                .arg(QString::fromStdString(FormatSize(s.bytes)))
                                .arg(s.folders)
                                .arg(s.links + s.linkFiles)
                                .arg(static_cast<qulonglong>(s.failed.size()));
          if (s.interrupted) summary += " " + UiText("result.recover.interrupted");
          PostOutputLine(out, s.Clean() ? title : std::string("warning"), Str(summary), s.Clean() ? kInfo : kWarning);
          if (s.outputFailed) PostOutputLine(out, "error", s.stopReason, kError);
          if (s.ownersNotKept + s.xattrsNotKept > 0)
            PostOutputLine(out, "warning",
                           Str(UiText("result.recover.notkept")
                                   .arg(static_cast<qulonglong>(s.ownersNotKept))
                                   .arg(static_cast<qulonglong>(s.xattrsNotKept))),
                           kWarning);
          if (!s.reportWritten.empty())
            PostOutputLine(out, title,
                           Str(UiText("result.recover.report")
                                   .arg(QString::fromStdString(dir + "/" + s.reportWritten))),
                           kInfo);
          if (!s.reportError.empty()) PostOutputLine(out, "error", s.reportError, kError);
        }
        CloseProgress();
        EndTask();
      },
      &ResultWindow::recoveryFinished);
  return true;
}

const ResultEntry* ResultWindow::FocusedFile(QString* name) const {
  const QModelIndex focused = list_->currentIndex();
  if (!focused.isValid() || focused.row() >= listModel_->Count()) return nullptr;
  const FileListModel::Row& row = listModel_->RowAt(focused.row());
  if (row.folder || row.entry == nullptr) return nullptr;
  if (name != nullptr) *name = row.name;
  return row.entry;
}

void ResultWindow::OpenViewer(int commandId) {
  if (!view_ || !resultReady_) return;
  QString name;
  const ResultEntry* entry = FocusedFile(&name);
  if (entry == nullptr) return;  // nothing happens without a focused file
  if (!ClaimForTask()) return;
  holdsBusy_ = true;
  taskKind_ = kLoadingViewer;
  loaded_ = LoadedContent{};
  loaded_.command = commandId;
  loaded_.name = name;
  loaded_.fileSize = view_->Size(*entry);
  ShowProgress(QString::fromUtf8(commandId == kCmdHexView ? "Hex view" : "File preview"));
  control_.analysis.progressWindow = progress_.data();
  StartWorker(
      [this, entry] {
        uint64_t size = 0;
        // The buffer holds the file cut to the viewers' limit; a device that cannot be opened
        // or a file whose data cannot be located has sent its line and leaves it empty.
        const Status read = PrepareContentBuffer(size, control_.analysis, *entry, loaded_.buffer);
        loaded_.read = read.ok();
        CloseProgress();
        EndTask();
      },
      &ResultWindow::viewerLoaded);
}

void ResultWindow::ShowLoadedViewer() {
  if (loaded_.command == 0) return;
  LoadedContent content = std::move(loaded_);
  loaded_ = LoadedContent{};
  // Earlier viewers stay open beside the new one, each with its own buffer.
  QDialog* dialog = nullptr;
  if (content.command == kCmdHexView) {
    dialog = new CHexViewDlg(std::move(content.buffer), content.read ? content.fileSize : 0, content.name, this);
  } else {
    // The extension is what follows the name's first dot.
    const qsizetype dot = content.name.indexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? content.name.mid(dot + 1) : QString();
    dialog = new CFileViewDlg(std::move(content.buffer), content.read ? content.fileSize : 0, extension,
                              content.name, this);
  }
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowFlag(Qt::Window);
  viewer_ = dialog;
  dialog->show();
  dialog->raise();
}

void ResultWindow::AddMenuCommand(QMenu& menu, int id, std::function<void()> run) {
  // The command's text is its pack key "cmd.<id>".
  QByteArray key = "cmd." + QByteArray::number(id);
  QAction* a = menu.addAction(UiText(key.constData()));
  a->setEnabled(IsCommandEnabled(id));
  connect(a, &QAction::triggered, this, std::move(run));
}

void ResultWindow::TreeContextMenu(const QPoint& pos) {
  QModelIndex index = tree_->indexAt(pos);
  FolderTreeModel::Node* node = treeModel_->NodeOf(index);
  if (node == nullptr || node->entry == nullptr) return;  // the root item has no menu
  tree_->setCurrentIndex(index.siblingAtColumn(0));
  QMenu menu(this);
  AddMenuCommand(menu, kCmdTreeStatistics, [this] { RunCommand(kCmdTreeStatistics); });
  AddMenuCommand(menu, kCmdTreeTickedStatistics, [this] { RunCommand(kCmdTreeTickedStatistics); });
  menu.addSeparator();
  AddMenuCommand(menu, kCmdRecoverToFolder, [this] { AskRecoverTo(true); });
  menu.exec(tree_->viewport()->mapToGlobal(pos));
}

void ResultWindow::ListContextMenu(const QPoint& pos) {
  QModelIndex index = list_->indexAt(pos);
  if (!index.isValid()) return;  // a release outside any row does nothing
  QMenu menu(this);
  AddMenuCommand(menu, kCmdListStatistics, [this] { RunCommand(kCmdListStatistics); });
  AddMenuCommand(menu, kCmdListTickedStatistics, [this] { RunCommand(kCmdListTickedStatistics); });
  AddMenuCommand(menu, kCmdHexView, [this] { RunCommand(kCmdHexView); });
  AddMenuCommand(menu, kCmdPreview, [this] { RunCommand(kCmdPreview); });
  menu.addSeparator();
  AddMenuCommand(menu, kCmdRecoverToFolder, [this] { AskRecoverTo(false); });
  menu.exec(list_->viewport()->mapToGlobal(pos));
}

}  // namespace delver::ui
