#include "ui/output_pane.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/ui_text.h"
#include "tasks/language_pack.h"
#include "tasks/log_file.h"

namespace delver::ui {

namespace {

// The engine writes its lines in English. A pack translates a line by its English pattern
// ("out:Quick scan: %s completed" -> "快速扫描：%s 完成", each %s a piece of the line kept as
// it is) and a title by its word ("outtitle:warning"); lines no pattern matches stay English.
struct LineTranslation {
  QRegularExpression english;
  QString local;
};

const std::vector<LineTranslation>& LineTranslations() {
  // Built once per pack: the patterns are compiled for every line otherwise.
  static std::vector<LineTranslation> table;
  static uint64_t builtFor = UINT64_MAX;
  if (builtFor == PackGeneration()) return table;
  builtFor = PackGeneration();
  table = [] {
    std::vector<LineTranslation> out;
    for (const auto& [pattern, local] : PackTextsWithPrefix("out:")) {
      const QStringList literal = QString::fromStdString(pattern).split(QStringLiteral("%s"));
      QStringList escaped;
      for (const QString& piece : literal) escaped << QRegularExpression::escape(piece);
      out.push_back({QRegularExpression(QLatin1Char('^') + escaped.join(QStringLiteral("(.*)")) + QLatin1Char('$'),
                                        QRegularExpression::DotMatchesEverythingOption),
                     QString::fromStdString(local)});
    }
    return out;
  }();
  return table;
}

QString LocalOutputText(const QString& text) {
  for (const LineTranslation& t : LineTranslations()) {
    const QRegularExpressionMatch m = t.english.match(text);
    if (!m.hasMatch()) continue;
    // The pieces go in one by one, so a piece holding "%s" stays as it is.
    QString out;
    const QStringList parts = t.local.split(QStringLiteral("%s"));
    for (int i = 0; i < parts.size(); ++i) {
      out += parts[i];
      if (i + 1 < parts.size()) out += m.captured(i + 1);
    }
    return out;
  }
  return text;
}

QString LocalOutputTitle(const std::string& title) {
  const std::string local = PackText("outtitle:" + title);
  return QString::fromStdString(local.empty() ? title : local);
}

}  // namespace

void OutputModel::append(const OutputLine& line) {
  Row row;
  row.level = line.level;
  row.title = LocalOutputTitle(line.title);
  row.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  row.text = LocalOutputText(QString::fromStdString(line.text));
  rows_.push_back(std::move(row));
}

void OutputModel::publish() {
  if (shown_ == rows_.size()) return;
  beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(rows_.size() - 1));
  shown_ = rows_.size();
  endInsertRows();
}

void OutputModel::clear() {
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  shown_ = 0;
  endResetModel();
}

QColor OutputModel::LevelColor(uint8_t level) {
  switch (level) {
    case kInfo: return QColor(0, 0, 0);
    case kHighlight: return QColor(0, 255, 0);
    case kWarning: return QColor(200, 65, 20);
    case kError: return QColor(255, 0, 0);
    default: return QColor();
  }
}

int OutputModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int OutputModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant OutputModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= shown_) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case 0: return row.title;
      case 1: return row.time;
      case 2: return row.text;
      default: return {};
    }
  }
  if (role == Qt::ForegroundRole) {
    QColor c = LevelColor(row.level);
    return c.isValid() ? QVariant(c) : QVariant();
  }
  return {};
}

QVariant OutputModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section >= 0 && section < 3) return UiString(10062 + static_cast<uint32_t>(section));
  return {};
}

OutputPane::OutputPane(QWidget* parent) : QWidget(parent), model_(new OutputModel(this)), view_(new QTableView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = makeContextMenu();
    if (menu == nullptr) return;
    menu->exec(view_->viewport()->mapToGlobal(pos));
    menu->deleteLater();
  });
  view_->viewport()->installEventFilter(this);
  fitColumns();
}

void OutputPane::Post(const OutputLine& line) {
  if (QThread::currentThread() == thread()) {
    addLine(line);
    return;
  }
  // The worker waits until the line is in the list, as a sent message would; the line may
  // live on its stack meanwhile.
  QMetaObject::invokeMethod(this, [this, &line] { addLine(line); }, Qt::BlockingQueuedConnection);
}

void OutputPane::addLine(const OutputLine& line) {
  model_->append(line);
  // Lines that arrive within a few milliseconds are shown together, then the newest is
  // scrolled into view: a worker posting thousands of lines costs the view one update per
  // batch instead of one per line.
  if (!publishPending_) {
    publishPending_ = true;
    QTimer::singleShot(30, this, [this] {
      publishPending_ = false;
      model_->publish();
      view_->scrollToBottom();
    });
  }
  emit lineAdded();
}

void OutputPane::clear() { model_->clear(); }

bool OutputPane::saveLog(const QString& path, bool replace) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(model_->rows().size());
  for (const OutputModel::Row& r : model_->rows())
    rows.push_back({r.title.toStdString(), r.time.toStdString(), r.text.toStdString()});
  const Status saved = WriteLogFile(path.toStdString(), rows, replace);
  if (saved.ok()) return true;
  PostOutputLine(this, "error", saved.message(), kError);
  return false;
}

void OutputPane::saveLogAs() {
  QString path;
  if (savePicker_) {
    path = savePicker_(this);
  } else {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.setDirectory(LastFolder("log"));
    dialog.selectFile(QStringLiteral("delver"));
    dialog.setNameFilters({QStringLiteral("Log Files (*.log)"), QStringLiteral("All Files (*)")});
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().front();
  }
  if (path.isEmpty()) return;
  RememberFolder("log", path);
  // The save dialog has asked before replacing a file; a refusal is said in the pane.
  saveLog(path, true);
}

QMenu* OutputPane::makeContextMenu() {
  if (!view_->selectionModel()->hasSelection()) return nullptr;
  auto* menu = new QMenu(this);
  menu->addAction(CommandText(32844), this, &OutputPane::clear);
  menu->addAction(CommandText(32846), this, &OutputPane::saveLogAs);
  return menu;
}

bool OutputPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::Resize) fitColumns();
  return QWidget::eventFilter(watched, event);
}

void OutputPane::fitColumns() {
  // Subject and time a quarter each, the message the rest.
  const int width = view_->viewport()->width();
  if (width < 40) return;
  view_->setColumnWidth(0, width / 4);
  view_->setColumnWidth(1, width / 4);
  view_->setColumnWidth(2, width - 2 * (width / 4));
}

void PromptBox::Prompt(std::string_view text) {
  QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  auto show = [this, message] { QMessageBox::information(parent_, QApplication::applicationDisplayName(), message); };
  if (QThread::currentThread() == thread())
    show();
  else
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

}  // namespace delver::ui
