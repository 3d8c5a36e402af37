// The partition scan's options: whether to search file types by their headers in the same
// pass (and which), and whether to save the scan information to a file when done.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "scan/partition_scan.h"
#include "storage/records.h"

namespace delver::ui {

class CScanParaDlg : public QDialog {
  Q_OBJECT
 public:
  CScanParaDlg(const DiskInfo& disk, const PartInfo& part, QWidget* parent = nullptr);

  // The options the dialog was accepted with.
  const ScanOptions& options() const { return options_; }

  // How the dialog's message boxes are shown (default: a message box with OK), and the
  // save-file dialog of Browse (default: a file dialog asking before it replaces a file).
  void setMessageHook(std::function<void(const QString&)> hook) { message_ = std::move(hook); }
  void setSavePicker(std::function<QString(QWidget*)> picker) { pickSave_ = std::move(picker); }

  QPushButton* startButton() const { return start_; }
  QPushButton* cancelButton() const { return cancel_; }
  QCheckBox* fileTypesBox() const { return typesBox_; }
  QPushButton* fileTypesButton() const { return typesButton_; }
  QCheckBox* saveBox() const { return saveBox_; }
  QLineEdit* pathEdit() const { return path_; }
  QPushButton* browseButton() const { return browse_; }
  QLabel* fromLabel() const { return from_; }
  QLabel* sizeLabel() const { return size_; }

 private:
  void start();
  void browse();
  void chooseTypes();

  QLabel* from_;
  QLabel* size_;
  QCheckBox* typesBox_;
  QPushButton* typesButton_;
  QCheckBox* saveBox_;
  QLineEdit* path_;
  QPushButton* browse_;
  QPushButton* start_;
  QPushButton* cancel_;
  ScanOptions options_;
  // The path the save-file dialog chose and confirmed replacing; a typed path replaces nothing.
  QString confirmedPath_;
  std::function<void(const QString&)> message_;
  std::function<QString(QWidget*)> pickSave_;
};

}  // namespace delver::ui
