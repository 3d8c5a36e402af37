// The scan map page of the device window: the grid of a partition scan's progress and
// findings, and under it the legend of the cell images.
#pragma once

#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

#include "ui/scan/device_scan_ctrl.h"

namespace delver::ui {

class CScanDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CScanDlg(QWidget* parent = nullptr);

  CDeviceScanCtrl* grid() const { return grid_; }
  // The partition being scanned, shown above nothing but kept for the page's tooltip.
  void SetScanned(const QString& device, const QString& partition);
  // A scan's report: kind 1 resets the grid to value cells; kind 0 is the next cell, reached
  // with state (the hits at or after its position). Other kinds are ignored.
  void ScanProgress(uint64_t value, uint8_t kind, uint8_t state);
  // The reports of kind 0 since the last reset.
  uint32_t reported() const { return reported_; }
  // How a double-clicked cell's number is shown (default: a message box without a title).
  void setMessageHook(std::function<void(const QString&)> hook) { message_ = std::move(hook); }
  // The legend's icons and texts, pair by pair.
  QLabel* legendIcon(int pair) const { return icons_[pair]; }
  QLabel* legendText(int pair) const { return texts_[pair]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();

  CDeviceScanCtrl* grid_;
  std::array<QLabel*, 3> icons_{};
  std::array<QLabel*, 3> texts_{};
  uint32_t reported_ = 0;
  std::function<void(const QString&)> message_;
};

}  // namespace delver::ui
