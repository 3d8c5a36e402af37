/*
 * Shows a task's progress and passes a wish to cancel on to it. The reporting methods store their
 * values in atomics, or under a mutex for the file name, and ScheduleUpdate queues one Update on
 * the dialog's thread, which alone touches the widgets for them. Until Finish is called, closing
 * the dialog only presses the cancel button, because the worker still holds a pointer to it.
 * ShowFileCounts is optional; without it Update moves the bar alone.
 */
#include "progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "common/format.h"

#include "ui/ui_text.h"
#include "tasks/device_commands.h"

namespace delver::ui {

BusyPicture::BusyPicture(QWidget* parent) : QWidget(parent) {
  label_ = new QLabel(this);
  movie_ = new QMovie(QStringLiteral(":/delver/busy.gif"), QByteArray(), this);
  label_->setMovie(movie_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  movie_->start();
}

QSize BusyPicture::sizeHint() const { return QSize(32, 32); }

ProgressDialog::ProgressDialog(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  label_ = new QLabel(UiText("progress.wait").arg(title), this);
  label_->setAttribute(Qt::WA_TranslucentBackground);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);  // moving until the task gives a range
  bar_->setTextVisible(true);
  bar_->setMinimumWidth(320);
  cancel_ = new QPushButton(UiText("dlg.141.335"), this);
  cancel_->setObjectName(QStringLiteral("button335"));
  picture_ = new BusyPicture(this);

  auto* top = new QHBoxLayout;
  top->addWidget(picture_);
  top->addWidget(label_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(bar_);
  layout->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    TaskCancel().Cancel();
    cancel_->setEnabled(false);  // pressed once; the task stops at its next check
  });
}

void ProgressDialog::ShowFileCounts() {
  // A second call must neither add the lines twice nor restart the clock the rate is measured by.
  if (counts_ != nullptr) return;
  counts_ = new QLabel(this);
  // The layout holds the picture row at 0 and the bar at 1, so 2 and 3 put the new lines between
  // the bar and the button.
  static_cast<QVBoxLayout*>(layout())->insertWidget(2, counts_);
  // The file at hand, its path cut in the middle to the dialog's width.
  current_ = new QLabel(this);
  current_->setObjectName(QStringLiteral("currentFile"));
  current_->setTextFormat(Qt::PlainText);  // names come from the disk: never markup
  // With the ignored width policy this keeps a long path from widening the dialog.
  current_->setMinimumWidth(1);
  current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  static_cast<QVBoxLayout*>(layout())->insertWidget(3, current_);
  started_.start();
}

namespace {

// text, then the rate and the time left once there is something to go by.
QString WithRate(QString text, double done, double total, qint64 elapsedMs,
                 const std::function<QString(double perSecond)>& rate) {
  // No rate in the first second or before anything is done; this also keeps perSecond above zero
  // for the division below.
  if (done <= 0 || elapsedMs < 1000) return text;
  const double perSecond = done * 1000.0 / static_cast<double>(elapsedMs);
  // Rounded to whole seconds: 50 of 200 after 10000 ms is 5 per second, so 150 / 5 gives 30
  // seconds left, shown as 0:30.
  const qint64 left = total > done ? static_cast<qint64>((total - done) / perSecond + 0.5) : 0;
  // Hours appear only from 3600 seconds on: 3725 gives 1:02:05, while 125 gives 2:05.
  const QString clock = left >= 3600 ? QStringLiteral("%1:%2:%3")
                                           .arg(left / 3600)
                                           .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                                           .arg(left % 60, 2, 10, QLatin1Char('0'))
                                     : QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
  return text + QStringLiteral(" · ") + rate(perSecond) + QStringLiteral(" · ") + UiText("progress.left").arg(clock);
}

}  // namespace

QString ProgressDialog::FileCountsText(uint32_t done, uint32_t total, qint64 elapsedMs) {
  QLocale locale;
  return WithRate(UiText("progress.files").arg(locale.toString(done), locale.toString(total)), done, total, elapsedMs,
                  [&](double perSecond) { return UiText("progress.rate").arg(locale.toString(perSecond, 'f', 0)); });
}

QString ProgressDialog::ByteCountsText(uint64_t done, uint64_t total, qint64 elapsedMs) {
  auto size = [](double bytes) { return QString::fromStdString(FormatSize(static_cast<uint64_t>(bytes))); };
  return WithRate(UiText("progress.bytes").arg(size(done), size(total)), static_cast<double>(done),
                  static_cast<double>(total), elapsedMs,
                  [&](double perSecond) { return UiText("progress.byterate").arg(size(perSecond)); });
}

void ProgressDialog::ProgressBytes(uint64_t done, uint64_t total) {
  bytesDone_ = std::min(done, total);
  bytesTotal_ = total;
  // Set after both counts, so an Update that sees the flag also finds counts to show.
  inBytes_ = true;
  ProgressSink::ProgressBytes(done, total);
}

void ProgressDialog::ProgressItems(uint64_t done, uint64_t total, const std::string& current) {
  filesDone_ = std::min(done, total);
  filesTotal_ = total;
  {
    // The string cannot be atomic; the lock keeps Update from copying it half written.
    std::lock_guard<std::mutex> lock(currentMutex_);
    currentFile_ = current;
  }
  inFiles_ = true;
  ScheduleUpdate();
}

void ProgressDialog::Finish() {
  // Has to be set before close(), or closeEvent would ignore the request and press cancel instead.
  finished_ = true;
  close();
  deleteLater();
}

// Escape arrives here. While the task runs it counts as a press of cancel, and once that button is
// disabled a further click() does nothing.
void ProgressDialog::reject() {
  if (finished_) {
    QDialog::reject();
    return;
  }
  cancel_->click();
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::ProgressRange(uint32_t total) {
  range_ = total;
  position_ = 0;
  ScheduleUpdate();
}

void ProgressDialog::ProgressStep(uint32_t position) {
  position_ = position;
  ScheduleUpdate();
}

void ProgressDialog::ScheduleUpdate() {
  // Only the caller that turns the flag from false to true queues an Update; reports made while
  // one is waiting just leave newer values for it to read.
  if (pending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { Update(); }, Qt::QueuedConnection);
}

void ProgressDialog::Update() {
  // Cleared before the values are read: a report arriving after the read then queues another
  // Update. Clearing it afterwards could lose the last value.
  pending_ = false;
  uint32_t range = range_, pos = position_;
  // QProgressBar counts in int: large ranges are shown in proportion.
  int shift = 0;
  while ((range >> shift) > 0x7FFFFFFFu) ++shift;
  // A range of 3000000000 is above the int limit and is halved once to 1500000000; the position is
  // shifted alike, so the proportion holds. A range of 0 leaves the bar in its moving state.
  bar_->setRange(0, static_cast<int>(range >> shift));
  bar_->setValue(static_cast<int>(std::min(pos, range) >> shift));
  if (counts_ != nullptr) {
    QString text = inBytes_ ? ByteCountsText(bytesDone_, bytesTotal_, started_.elapsed())
                            : FileCountsText(std::min(pos, range), range, started_.elapsed());
    // When the task reports both, the file counts go in front and the rate and time left still
    // come from the bytes.
    if (inBytes_ && inFiles_) {
      QLocale locale;
      text = UiText("progress.files").arg(locale.toString(static_cast<qulonglong>(filesDone_.load())),
                                          locale.toString(static_cast<qulonglong>(filesTotal_.load()))) +
             QStringLiteral(" · ") + text;
    }
    counts_->setText(text);
  }
  if (current_ != nullptr && inFiles_) {
    std::string name;
    {
      // Held just for the copy, so the worker does not wait while the text is measured and drawn.
      std::lock_guard<std::mutex> lock(currentMutex_);
      name = currentFile_;
    }
    const QString shown = UiText("progress.current").arg(QString::fromStdString(name));
    current_->setToolTip(shown);
    // The tooltip keeps the whole path. The floor of 300 leaves readable text while the label is
    // still narrow, as before its first layout.
    current_->setText(current_->fontMetrics().elidedText(shown, Qt::ElideMiddle, std::max(current_->width(), 300)));
  }
}

}  // namespace delver::ui

namespace delver::ui {

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (finished_) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the dialog open until the task ends and calls Finish.
  event->ignore();
  if (cancel_->isEnabled()) cancel_->click();
}

}  // namespace delver::ui
