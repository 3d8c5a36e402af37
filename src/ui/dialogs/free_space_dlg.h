// The dialog of extract free space: the output file and its layout (compact or positioned).
#pragma once

#include <QDialog>

#include <cstdint>

#include "storage/records.h"
#include "ui/dialogs/dialog_support.h"

class QCheckBox;
class QLineEdit;

namespace delver::ui {

class FreeSpaceDlg : public QDialog {
  Q_OBJECT
 public:
  FreeSpaceDlg(const DeviceList& devices, const QString& partition, MessageFn message, AskFn ask,
               QWidget* parent = nullptr);

  QString path() const;
  // 0 compact (the box ticked), 1 positioned.
  uint8_t option() const;
  // The user agreed to replace the existing file the path names.
  bool replace() const { return replace_; }

  QLineEdit* pathEdit() const { return path_; }
  QCheckBox* compactBox() const { return compact_; }
  void browse();

 public slots:
  // OK: an empty path says "Please select correct path"; a path the output check refuses says
  // why; an existing file is replaced only when the user says so. The dialog stays open.
  void accept() override;

 private:
  const DeviceList& devices_;
  MessageFn message_;
  AskFn ask_;
  QLineEdit* path_;
  QCheckBox* compact_;
  QString confirmed_;  // the existing file the save dialog agreed to replace
  bool replace_ = false;
};

}  // namespace delver::ui
