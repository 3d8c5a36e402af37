// The result window of one partition: the folder tree on the left, the file list on the
// right, the analysis and filter tasks on a worker thread, statistics, ticking, and recovery
// of the chosen entries to a folder. SettingDialog is the filter form of the properties pane.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/filter.h"
#include "analysis/result_view.h"
#include "storage/records.h"
#include "tasks/analysis_task.h"
#include "report/output.h"
#include "report/prompt.h"
#include "tasks/recover_folder.h"
#include "expand_dialog.h"
#include "find_dialog.h"
#include "progress_dialog.h"

class QTreeView;
class QSplitter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QDateTimeEdit;
class QPushButton;
class QMenu;
class QDialog;

namespace delver::ui {

class FolderTreeModel;
class FileListModel;

// Command ids of a result window (menu 134, the toolbar and the context menus).
enum ResultCommand : int {
  kCmdAnalyse = 32850,
  kCmdTreeStatistics = 32783,        // the selected folder of the tree
  kCmdTreeTickedStatistics = 32784,  // the ticked folders of the tree
  kCmdListStatistics = 32785,        // the focused row of the file list
  kCmdListTickedStatistics = 32786,  // the ticked rows of the file list
  kCmdTickAll = 32801,
  kCmdUntickAll = 32802,
  kCmdHexView = 32796,     // the focused file in the hex view
  kCmdPreview = 32798,     // the focused file in the preview
  // "Recover to folder...": the ticked or selected rows of the file list, else the ticked or
  // selected folders of the tree.
  kCmdRecoverToFolder = 32900,
};

// What the main window lends a result window.
struct ResultServices {
  OutputSink* output = nullptr;   // the output pane; Post() may be called from any thread
                                  // (the pane marshals with a blocking queued connection)
  PromptSink* prompt = nullptr;   // modal boxes for worker prompts (may be null)
};

class ResultWindow : public QWidget, private TreePublisher {
  Q_OBJECT
 public:
  // disk lives in the main window's device list (a list: it stays where it is). The window
  // works on its own copy of part: the device's partition list may grow or be replaced while
  // the window is open, and the analysis points at the partition for the window's lifetime.
  // The analysis starts at once (asynchronously), as a result window's creation does.
  ResultWindow(const ResultServices& services, DiskInfo* disk, PartInfo* part, const QString& title,
               QWidget* parent = nullptr);
  ~ResultWindow() override;

  // Runs a result-window command; false when the id is not one of its commands.
  bool RunCommand(int commandId);
  bool IsCommandEnabled(int commandId) const;
  quint64 PartitionId() const;

  // Applies filter settings: a new filter generation, then the tree is published again
  // (the settings pane's Apply). Refused with the busy warning while a task runs.
  void ApplyFilter(const FilterSettings& settings);
  // Recovers the chosen entries (see kCmdRecoverToFolder; fromTree: the tree's context menu)
  // into outDir on a worker with the progress dialog. False when nothing was chosen or the
  // busy flag refused it.
  bool RecoverTo(const QString& outDir, bool fromTree = false);

  // Find by name: the entries the filter shows whose name matches pattern (* and ?, any case),
  // at most kFindLimit, in tree order.
  struct Found {
    QString name, folderPath;  // folderPath from the top folder ("Root/docs")
    uint64_t size = 0;
    bool deleted = false;
  };
  static constexpr size_t kFindLimit = 10000;
  std::vector<Found> FindByName(const QString& pattern) const;
  // Shows a folder (a path from its top folder) in the tree and selects a row of it by name.
  bool GoToEntry(const QString& folderPath, const QString& name);
  // Opens the find dialog (Ctrl+F).
  void ShowFind();

  // Gives up a task that has not started its worker yet (the analysis options dialog is
  // open): the dialog goes and the busy flag is given back. A running worker is left alone.
  void DropPendingTask();

  // For the panes and tests.
  QTreeView* folderTree() const { return tree_; }
  QTreeView* fileList() const { return list_; }
  FolderTreeModel* folderModel() const { return treeModel_; }
  FileListModel* fileModel() const { return listModel_; }
  ProgressDialog* progressDialog() const { return progress_; }
  ExpandDialog* optionsDialog() const { return expand_; }
  const FilterSettings& filterSettings() const { return control_.filter; }
  uint32_t filterMark() const { return control_.filterMark; }
  bool taskRunning() const { return taskRunning_; }
  enum TaskKind { kNoTask, kAnalysing, kFiltering, kRecovering, kLoadingViewer };
  // What this window's worker does (kNoTask when none runs).
  TaskKind runningTask() const { return taskRunning_ ? taskKind_ : kNoTask; }
  DiskInfo* disk() const { return disk_; }
  PartInfo* partition() const { return part_.get(); }
  // The oldest and newest modification times of the analysed result (seconds since 1970,
  // UTC); false before a result is there or when it has no times.
  bool TimeRange(int64_t& oldest, int64_t& newest) const;
  // The text of the last statistics box.
  QString lastStatistics() const { return lastStatistics_; }
  const ResultServices& services() const { return services_; }
  // The viewer the last hex view or preview command opened (null once closed).
  QDialog* lastViewer() const { return viewer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void analysisFinished();  // the tree was published (after success, cancel or failure)
  void filterFinished();    // a filter's tree was published
  void recoveryFinished();
  void viewerLoaded();      // a viewer's content was read (the viewer is open, or nothing was there)

 private:
  void RestoreLayout();
  // TreePublisher, called on the worker thread.
  void PublishTree() override;
  void CloseProgress() override;

  // The busy flag for a new task of this window, or the refusal line.
  bool ClaimForTask();
  void Analyse();
  void StartAnalysis(uint8_t options);
  void RestartFilter();
  void StartWorker(std::function<void()> body, void (ResultWindow::*finished)());
  void WorkerDone(void (ResultWindow::*finished)());
  void ShowProgress(const QString& title);
  void OnPublished();
  void ListFolderOf(const QModelIndex& index);
  // A folder row of the list opens that folder in the tree.
  void OpenListRow(const QModelIndex& index);
  // belowOnly: entries is one folder, counted without itself.
  void ShowStatistics(const std::vector<ResultEntry*>& entries, bool folderTree, bool belowOnly = false);
  std::vector<RecoveryChoice> ChosenForRecovery(bool fromTree) const;
  void AskRecoverTo(bool fromTree);
  // The hex view or the preview of the focused file: its content is read on the worker, then
  // the viewer opens here.
  void OpenViewer(int commandId);
  void ShowLoadedViewer();
  // The focused row of the list when it is a file; null otherwise.
  const ResultEntry* FocusedFile(QString* name = nullptr) const;
  void AddMenuCommand(QMenu& menu, int id, std::function<void()> run);
  void TreeContextMenu(const QPoint& pos);
  void ListContextMenu(const QPoint& pos);

  ResultServices services_;
  DiskInfo* disk_;
  std::unique_ptr<PartInfo> part_;  // the copy taken at opening (null when none was given)
  quint64 partitionId_;              // the identifier of the list entry it was taken from
  QString title_;
  AnalysisControl control_;
  std::unique_ptr<ResultView> view_;
  QSplitter* splitter_ = nullptr;
  QTreeView* tree_ = nullptr;
  QTreeView* list_ = nullptr;
  FolderTreeModel* treeModel_ = nullptr;
  FileListModel* listModel_ = nullptr;
  QPointer<ProgressDialog> progress_;
  QPointer<ExpandDialog> expand_;
  QPointer<FindDialog> find_;
  std::thread worker_;
  bool taskRunning_ = false;   // this window's worker runs (or its options dialog is open)
  TaskKind taskKind_ = kNoTask;
  bool userColumns_ = false;   // the operator sized the columns: they no longer follow the width
  bool sizingColumns_ = false;  // the window itself is sizing them
  bool headerPressed_ = false;  // a mouse button is down on the header (a drag)
  bool holdsBusy_ = false;     // the busy flag is claimed for a task not yet started
  bool resultReady_ = false;   // an analysis has published a result
  QString lastStatistics_;
  // What the viewer worker read, handed to the viewer on this thread.
  struct LoadedContent {
    int command = 0;
    std::vector<uint8_t> buffer;
    uint64_t fileSize = 0;
    bool read = false;
    QString name;
  } loaded_;
  QPointer<QDialog> viewer_;
  int64_t oldest_ = -1, newest_ = -1;  // TimeRange, found once per analysis
};

// The settings (filter) form of the properties pane; the shell places one in the pane and
// shows it for result tabs. It applies to the result window activeResult() returns.
class SettingDialog : public QWidget {
  Q_OBJECT
 public:
  SettingDialog(std::function<ResultWindow*()> activeResult, QWidget* parent = nullptr);

  // The record Apply would copy (for tests and the pane).
  bool BuildSettings(FilterSettings& out, QString* error = nullptr) const;
  void Apply();
  // Offers the result's own time range in the time pickers while the time filter is off (the
  // pickers would otherwise start at now..now, which matches nothing).
  void ShowTimeRange(const ResultWindow* window);
  // The pattern the filter gets for a name rule (1 extension, 2 whole name, 3 contains) from
  // what was typed.
  static QString NamePattern(int rule, const QString& typed);

  QCheckBox* box330() const { return box330_; }
  QCheckBox* deletedBox() const { return deleted_; }
  QCheckBox* foundBox() const { return found_; }
  QCheckBox* existingBox() const { return existing_; }
  QCheckBox* sizeBox() const { return sizeOn_; }
  QCheckBox* timeBox() const { return timeOn_; }
  QLineEdit* minSizeEdit() const { return minSize_; }
  QLineEdit* maxSizeEdit() const { return maxSize_; }
  QComboBox* minUnit() const { return minUnit_; }
  QComboBox* maxUnit() const { return maxUnit_; }
  QDateTimeEdit* minTimeEdit() const { return minTime_; }
  QDateTimeEdit* maxTimeEdit() const { return maxTime_; }
  QComboBox* nameRule() const { return nameRule_; }
  QLineEdit* nameText() const { return nameText_; }
  QPushButton* applyButton() const { return apply_; }

 private:
  void FollowBoxes();

  std::function<ResultWindow*()> activeResult_;
  FilterSettings settings_;  // kept between applies: bits the form does not set keep their value
  QCheckBox *box330_, *deleted_, *found_, *existing_, *sizeOn_, *timeOn_;
  QLineEdit *minSize_, *maxSize_, *nameText_;
  QComboBox *minUnit_, *maxUnit_, *nameRule_;
  QDateTimeEdit *minTime_, *maxTime_;
  QPushButton* apply_;
};

}  // namespace delver::ui
