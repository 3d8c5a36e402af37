// The device sector view: 2 MiB of a device or partition in the hex control, from a sector
// number the operator types.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "report/output.h"
#include "storage/records.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace delver::ui {

class CHexEdit;

// Bytes a view reads at once.
constexpr uint32_t kDeviceViewBytes = 0x200000;

// The byte offset of a typed sector number: the decimal digits up to the first other
// character (none: 0) times 512, plus the partition's start when a partition is viewed.
// False when the offset does not fit in 64 bits.
bool DeviceViewOffset(const QString& typed, const PartInfo* part, uint64_t& offset);

// Reads kDeviceViewBytes at offset into buffer (resized to that, the rest zero) through the
// read-only disk reader. A device that cannot be opened sends the "error" line of string
// 10074 and gives false, the buffer as it was; a failed read sends the 10075 line and gives
// true (the zeros are shown anyway).
bool ReadDeviceView(DiskInfo& disk, uint64_t offset, std::vector<uint8_t>& buffer, OutputSink* output);

class CDeviceViewDlg : public QDialog {
  Q_OBJECT
 public:
  // part: null for a whole device. The view starts at the partition's first byte (or 0).
  CDeviceViewDlg(DiskInfo& disk, const PartInfo* part, OutputSink* output, QWidget* parent = nullptr);

  // Go: reads at the sector typed in the sector box.
  void Go();
  void LoadAt(uint64_t offset);

  CHexEdit* hexEdit() const { return hex_; }
  QLineEdit* sectorEdit() const { return sector_; }
  QPushButton* goButton() const { return go_; }
  QLabel* whereLabel() const { return where_; }
  uint64_t loadedOffset() const { return offset_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  DiskInfo& disk_;
  bool partition_;
  PartInfo part_;  // a copy: the device's list may change while the view is open
  OutputSink* output_;
  std::vector<uint8_t> buffer_;
  uint64_t offset_ = 0;
  CHexEdit* hex_;
  QLineEdit* sector_;
  QPushButton* go_;
  QLabel* where_;
};

}  // namespace delver::ui
