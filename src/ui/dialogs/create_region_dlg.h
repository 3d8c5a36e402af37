// The dialog of create region: a start and a size, each a number and a unit, on one device.
#pragma once

#include <QDialog>

#include <cstdint>

#include "storage/records.h"
#include "ui/dialogs/dialog_support.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace delver::ui {

class CreateRegionDlg : public QDialog {
  Q_OBJECT
 public:
  CreateRegionDlg(const DiskInfo& disk, MessageFn message, QWidget* parent = nullptr);

  // The units of both lists, in list order.
  enum Unit { kBytes, kKB, kMB, kGB, kTB, kSectors };
  // The bytes a number typed in a unit stands for; false when the number is negative or the
  // product does not fit in 64 bits (a number of TB too large is refused, not cut short).
  static bool BytesOf(int64_t typed, int unit, uint32_t sectorSize, uint64_t& bytes);

  // The range chosen, once the dialog closed with OK.
  uint64_t start() const { return start_; }
  uint64_t size() const { return size_; }

  QLineEdit* startEdit() const { return startEdit_; }
  QLineEdit* sizeEdit() const { return sizeEdit_; }
  QComboBox* startUnit() const { return startUnit_; }
  QComboBox* sizeUnit() const { return sizeUnit_; }

 public slots:
  // OK: the range must not be empty and must end before the device's end; otherwise
  // "parameter error!" and the dialog stays open.
  void accept() override;

 private:
  const DiskInfo& disk_;
  MessageFn message_;
  QLabel* sizeLabel_;
  QLineEdit* startEdit_;
  QLineEdit* sizeEdit_;
  QComboBox* startUnit_;
  QComboBox* sizeUnit_;
  uint64_t start_ = 0, size_ = 0;
};

}  // namespace delver::ui
