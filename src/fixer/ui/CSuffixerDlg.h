// The fixer's main dialog: choose a folder, start the walk on a worker thread, see one row
// per file with its success or failure, stop at any time.
#pragma once

#include <QDialog>
#include <QUrl>
#include <atomic>
#include <functional>
#include <thread>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace delver {

struct FixReport;

class CSuffixerDlg : public QDialog {
  Q_OBJECT

 public:
  // Returns the chosen folder as a URL; an empty URL means the picker was cancelled.
  using FolderPicker = std::function<QUrl(QWidget* parent)>;

  explicit CSuffixerDlg(QWidget* parent = nullptr);
  ~CSuffixerDlg() override;

  // Replaces the system folder picker (tests drive the dialog without a native window).
  void setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

  QTreeWidget* resultList() const { return list_; }
  QLineEdit* pathEdit() const { return pathEdit_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* aboutButton() const { return about_; }
  bool isWalking() const { return walking_.load(); }

 public slots:
  void onBrowse();
  void onStart();
  void onStop();
  void onAbout();
  void done(int result) override;

 signals:
  void walkFinished();

 private:
  void walkThread(QByteArray folder);
  void addRow(const FixReport& report);
  void finishWalk();
  // Asks a running walk to stop and waits for it while still serving its row requests.
  void stopAndWait();

  QTreeWidget* list_ = nullptr;
  QLineEdit* pathEdit_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* about_ = nullptr;

  int rowCounter_ = 0;
  std::atomic<int> stopFlag_{0};
  QString folderPath_;
  FolderPicker picker_;
  std::thread worker_;
  std::atomic<bool> walking_{false};
};

}  // namespace delver
