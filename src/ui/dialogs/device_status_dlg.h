// The device picker: every device of the list and its partitions; the one chosen becomes a
// source or destination range (its description, path, start and size).
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "storage/records.h"
#include "ui/dialogs/dialog_support.h"

namespace delver::ui {

class TreeList;

// A range of a device picked for a copy.
struct PickedRange {
  QString description;
  std::string path;       // the partition's deviceName, or the device's devicePath
  uint64_t start = 0;
  uint64_t size = 0;
  DiskInfo* disk = nullptr;  // the device it lies on
};

// The description texts of a device and of a partition of it.
QString RangeDescription(const DiskInfo& disk);
QString RangeDescription(const DiskInfo& disk, const PartInfo& part);
PickedRange RangeOf(DiskInfo& disk);
PickedRange RangeOf(DiskInfo& disk, const PartInfo& part);

class DeviceStatusDlg : public QDialog {
  Q_OBJECT
 public:
  DeviceStatusDlg(DeviceList& devices, MessageFn message, QWidget* parent = nullptr);

  TreeList* tree() const { return tree_; }
  const PickedRange& picked() const { return picked_; }

 public slots:
  // Without a selection "Please select correct device" and the dialog stays open.
  void accept() override;

 private:
  DeviceList& devices_;
  MessageFn message_;
  TreeList* tree_;
  PickedRange picked_;
};

}  // namespace delver::ui
