// The dialog of create image: a source range (a device, a partition or a file) and a
// destination (a new file; a device or partition of the list can be picked, but the output
// check refuses every device and all storage under examination).
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "storage/records.h"
#include "ui/dialogs/device_status_dlg.h"
#include "ui/dialogs/dialog_support.h"

class QLabel;
class QLineEdit;

namespace delver::ui {

class CreateVmdkDlg : public QDialog {
  Q_OBJECT
 public:
  // source: the range prefilled from the selection of the device tree.
  CreateVmdkDlg(DeviceList& devices, const PickedRange& source, MessageFn message, AskFn ask, QWidget* parent = nullptr);

  enum DestinationKind : uint8_t { kDestinationDevice = 0, kDestinationFile = 1, kDestinationNone = 255 };

  // The source picked (disk null for a file chosen with the open dialog).
  const PickedRange& source() const { return source_; }
  const std::string& destinationPath() const { return destinationPath_; }
  uint8_t destinationKind() const { return destinationKind_; }
  uint64_t sourceOffset() const { return sourceOffset_; }
  uint64_t length() const { return length_; }

  // The buttons' work, also for tests.
  void chooseSourceFile();
  void chooseSourceDevice();
  void chooseDestinationFile();
  void chooseDestinationDevice();

 public slots:
  // OK: both paths ("path error"), the ranges ("start position or size error"), the output
  // check (its reason), then the question naming the target; the dialog stays open on any no.
  void accept() override;

 private:
  void setSource(const PickedRange& source);

  DeviceList& devices_;
  MessageFn message_;
  AskFn ask_;
  PickedRange source_;
  uint64_t destinationSize_ = 0;
  std::string destinationPath_;
  uint8_t destinationKind_ = kDestinationNone;
  uint64_t sourceOffset_ = 0, destinationOffset_ = 0, length_ = 0;
  QLabel* description_;   // 32673
  QLabel* destination_;   // 32647
  QLineEdit* sourceOffsetEdit_;       // 32674
  QLineEdit* destinationOffsetEdit_;  // 32657
  QLineEdit* lengthEdit_;             // 32660
};

}  // namespace delver::ui
