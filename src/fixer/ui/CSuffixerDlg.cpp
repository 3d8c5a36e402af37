/*
 * Runs the folder walk on a worker thread and shows its results in a list. Widgets are touched
 * only on the dialog's thread: the worker hands over each report, and finally the end of the walk,
 * through blocking queued calls. The two threads share the atomics stopFlag_ and walking_. Because
 * the worker can be blocked waiting for the dialog's thread, that thread must keep handling events
 * until walking_ is cleared, and only then join.
 */
#include "ui/CSuffixerDlg.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/folder_walk.h"
#include "ui/CAboutDlg.h"
#include "ui/fixer_text.h"

namespace delver {

namespace {

// A lower bound in pixels: a result word 40 pixels wide asks for 40 + 16 = 56 and widens the
// column, one of 30 leaves it at 50.
constexpr int kStatusColumnWidth = 50;

QUrl PickFolderWithSystemDialog(QWidget* parent) {
  // Only the file scheme is offered, yet onBrowse still checks for a local file, because the
  // picker can be replaced.
  return QFileDialog::getExistingDirectoryUrl(parent, Text(FixerText::kPickFolder),
                                              QUrl(), QFileDialog::ShowDirsOnly,
                                              {QStringLiteral("file")});
}

}  // namespace

CSuffixerDlg::CSuffixerDlg(QWidget* parent) : QDialog(parent), picker_(PickFolderWithSystemDialog) {
  setWindowTitle(Text(FixerText::kTitle));
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  // Its own taskbar entry and a minimise button, as a main window has.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  resize(480, 318);

  auto* layout = new QVBoxLayout(this);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel(Text(FixerText::kPathLabel), this));
  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName(QStringLiteral("pathEdit"));
  pathEdit_->setEnabled(false);  // only the browse button fills it
  pathRow->addWidget(pathEdit_, 1);
  browse_ = new QPushButton(QStringLiteral("..."), this);
  browse_->setObjectName(QStringLiteral("browseButton"));
  browse_->setMaximumWidth(browse_->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  pathRow->addWidget(browse_);
  layout->addLayout(pathRow);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("resultList"));
  list_->setColumnCount(2);
  list_->setHeaderLabels({Text(FixerText::kPathColumn), Text(FixerText::kStatusColumn)});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d9d9d9; }"));
  // The status column keeps its width; the path column takes the rest of the list.
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  // Wide enough for the longer result word of the language ("Failed" needs more than 失败).
  const int statusWidth = std::max({kStatusColumnWidth,
                                    list_->fontMetrics().horizontalAdvance(Text(FixerText::kFailure)) + 16,
                                    list_->fontMetrics().horizontalAdvance(Text(FixerText::kSuccess)) + 16});
  list_->header()->resizeSection(1, statusWidth);
  layout->addWidget(list_, 1);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  start_ = new QPushButton(Text(FixerText::kStart), this);
  start_->setObjectName(QStringLiteral("startButton"));
  stop_ = new QPushButton(Text(FixerText::kStop), this);
  stop_->setObjectName(QStringLiteral("stopButton"));
  about_ = new QPushButton(Text(FixerText::kAbout), this);
  about_->setObjectName(QStringLiteral("aboutButton"));
  for (QPushButton* button : {start_, stop_, about_}) {
    // In a dialog, push buttons are auto-default, so Enter could press one of them unasked.
    button->setAutoDefault(false);
    buttonRow->addWidget(button);
  }
  browse_->setAutoDefault(false);
  layout->addLayout(buttonRow);

  connect(browse_, &QPushButton::clicked, this, &CSuffixerDlg::onBrowse);
  connect(start_, &QPushButton::clicked, this, &CSuffixerDlg::onStart);
  connect(stop_, &QPushButton::clicked, this, &CSuffixerDlg::onStop);
  connect(about_, &QPushButton::clicked, this, &CSuffixerDlg::onAbout);
}

// Destroying a joinable std::thread terminates the program, and the worker also uses this object's
// members.
CSuffixerDlg::~CSuffixerDlg() { stopAndWait(); }

void CSuffixerDlg::onBrowse() {
  QUrl url = picker_ ? picker_(this) : QUrl();
  if (url.isEmpty()) {
    // Cancelling also forgets the earlier choice, so Start then has no folder to walk.
    pathEdit_->clear();
    return;
  }
  if (!url.isLocalFile()) {
    QMessageBox::critical(this, windowTitle(), QStringLiteral("Fail   to   get   directory!"));
    return;
  }
  QString path = url.toLocalFile();
  if (path.isEmpty()) {
    QMessageBox::critical(this, windowTitle(), QStringLiteral("Fail   to   get   directory"));
    return;
  }
  // One trailing separator goes; the root folder keeps its only one.
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  pathEdit_->setText(path);
}

void CSuffixerDlg::onStart() {
  if (walking_.load()) return;
  // A finished walk leaves its thread joinable, and assigning a new thread over it would terminate
  // the program. With walking_ already cleared, this join is short.
  if (worker_.joinable()) worker_.join();
  rowCounter_ = 0;
  list_->clear();
  // Reset here because Stop may have been pressed while nothing was running.
  stopFlag_.store(0);
  folderPath_ = pathEdit_->text();
  if (folderPath_.isEmpty()) return;
  start_->setEnabled(false);
  walking_.store(true);
  // encodeName gives the bytes the file system uses, which addRow reverses with decodeName. The
  // thread gets its own copy, so it does not read folderPath_.
  worker_ = std::thread(&CSuffixerDlg::walkThread, this, QFile::encodeName(folderPath_));
}

// Only raises the flag. Start stays disabled until the walk has noticed it and finishWalk has run.
void CSuffixerDlg::onStop() { stopFlag_.store(1); }

void CSuffixerDlg::onAbout() {
  CAboutDlg about(this);
  about.exec();
}

// OK, Escape and the window's close button end up here, so the walk is over before the dialog
// hides.
void CSuffixerDlg::done(int result) {
  stopAndWait();
  QDialog::done(result);
}

void CSuffixerDlg::walkThread(QByteArray folder) {
  // Each row is handed over and waited for, so the list never lags far behind the walk.
  WalkFolder(folder.toStdString(), stopFlag_, SuffixerOptions{}, [this](const FixReport& report) {
    // The report can be captured by reference because the worker stays blocked until addRow
    // returns. This kind of call deadlocks when made from the receiver's own thread, so walkThread
    // must run on the worker.
    QMetaObject::invokeMethod(
        this, [this, &report] { addRow(report); }, Qt::BlockingQueuedConnection);
  });
  QMetaObject::invokeMethod(this, [this] { finishWalk(); }, Qt::BlockingQueuedConnection);
}

void CSuffixerDlg::addRow(const FixReport& report) {
  QString path = QFile::decodeName(QByteArray::fromStdString(report.path));
  if (report.kind == FixReport::Kind::kFolder) path += QLatin1Char('/');
  auto* item = new QTreeWidgetItem;
  item->setText(0, path);
  item->setText(1, Text(report.success ? FixerText::kSuccess : FixerText::kFailure));
  if (!report.success) item->setToolTip(1, QString::fromStdString(report.reason));
  // rowCounter_ equals the number of rows, so this appends; onStart must reset it together with
  // the list. The list takes ownership of the item.
  list_->insertTopLevelItem(rowCounter_, item);
  list_->scrollToItem(item);
  ++rowCounter_;
}

// Runs on the dialog's thread while the worker waits for it to return. A slot connected directly
// to walkFinished therefore runs before the worker is released and must not join it.
void CSuffixerDlg::finishWalk() {
  // Cleared here, before the button comes back, so that a start clicked at once is taken.
  walking_.store(false);
  start_->setEnabled(true);
  emit walkFinished();
}

void CSuffixerDlg::stopAndWait() {
  // True before the first walk and after a join, so the destructor's call following done returns
  // at once.
  if (!worker_.joinable()) return;
  stopFlag_.store(1);
  // The worker may be waiting for this thread to add its last row: keep serving it.
  while (walking_.load()) {
    // Joining straight away would deadlock with a worker waiting in addRow or finishWalk; handling
    // events lets those calls run, and finishWalk ends this loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker_.join();
}

}  // namespace delver
