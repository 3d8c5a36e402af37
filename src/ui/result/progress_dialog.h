// The progress dialog of a result window's tasks: caption, "TITLE,please wait...", a progress
// bar, the animated busy picture and a cancel button that sets the cancel flag. Closing it
// destroys it; the next task makes a new one.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <string>

#include "report/output.h"

class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;

namespace delver::ui {

// The busy picture: the animated GIF shipped with the program, played with QMovie.
class BusyPicture : public QWidget {
  Q_OBJECT
 public:
  explicit BusyPicture(QWidget* parent = nullptr);
  QMovie* movie() const { return movie_; }
  QSize sizeHint() const override;

 private:
  QLabel* label_;
  QMovie* movie_;
};

class ProgressDialog : public QDialog, public ProgressSink {
  Q_OBJECT
 public:
  ProgressDialog(const QString& title, QWidget* parent = nullptr);
  ~ProgressDialog() override;

  // Called from the worker: the values are kept in atomics and the bar is brought up to date
  // on the user-interface thread at most once per pending update, so a fast worker never
  // waits on the window and the last value always shows.
  void ProgressRange(uint32_t total) override;
  void ProgressStep(uint32_t position) override;
  // Work in bytes (the recovery): the line below the bar shows bytes done of the total.
  void ProgressBytes(uint64_t done, uint64_t total) override;
  // The files of the recovery: "N of M files" joins the bytes, and the file at hand shows
  // on a line of its own.
  void ProgressItems(uint64_t done, uint64_t total, const std::string& current) override;

  // Shows a line below the bar with the files done of the total, the rate and the time left
  // (the recovery, whose steps are files).
  void ShowFileCounts();
  // That line's text for done of total files after elapsedMs milliseconds.
  static QString FileCountsText(uint32_t done, uint32_t total, qint64 elapsedMs);
  // The same for bytes ("1.0 GB of 1.2 GB · 50 MB/s · about 0:04 left").
  static QString ByteCountsText(uint64_t done, uint64_t total, qint64 elapsedMs);

  // Lets the task's end close the dialog; until then closing it asks to cancel (the worker
  // still reports to it).
  void Finish();
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:

  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* label() const { return label_; }
  QLabel* counts() const { return counts_; }
  QLabel* current() const { return current_; }
  BusyPicture* picture() const { return picture_; }

 private:
  void ScheduleUpdate();
  void Update();

  QLabel* label_;
  QLabel* counts_ = nullptr;
  QLabel* current_ = nullptr;
  QElapsedTimer started_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  BusyPicture* picture_;
  std::atomic<uint32_t> range_{0}, position_{0};
  std::atomic<uint64_t> bytesDone_{0}, bytesTotal_{0};
  std::atomic<bool> inBytes_{false};
  std::atomic<uint64_t> filesDone_{0}, filesTotal_{0};
  std::atomic<bool> inFiles_{false};
  std::mutex currentMutex_;
  std::string currentFile_;  // guarded by currentMutex_
  std::atomic<bool> pending_{false};
  bool finished_ = false;
};

}  // namespace delver::ui
