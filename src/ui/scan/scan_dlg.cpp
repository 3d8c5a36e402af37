/*
 * Shows a partition scan as a grid with a legend beneath it. Reports reach ScanProgress, which
 * turns them into Reset and SetCell calls on the grid; a resize lays out the grid and legend
 * again. Reports of reached cells carry no cell number, so the reset must come first and the rest
 * must arrive in order.
 */
#include "ui/scan/scan_dlg.h"

#include <QMessageBox>

#include "ui/scan/scan_map_geometry.h"
#include "ui/ui_text.h"

namespace delver::ui {

using namespace scanmap;

CScanDlg::CScanDlg(QWidget* parent) : QWidget(parent), grid_(new CDeviceScanCtrl(this)) {
  // The legend explains the images a cell can have besides "nothing found"; the current cell
  // is the one that moves.
  static const int kLegendImages[3] = {1, 2, 3};
  static const char* const kLegendKeys[3] = {"scanmap.dirs", "scanmap.inodes", "scanmap.both"};
  for (int i = 0; i < 3; ++i) {
    icons_[i] = new QLabel(this);
    icons_[i]->setPixmap(CDeviceScanCtrl::Images()[kLegendImages[i]]);
    icons_[i]->setFixedSize(kCellSize, kCellSize);
    texts_[i] = new QLabel(UiText(kLegendKeys[i]), this);
  }
  grid_->setToolTip(UiText("scanmap.tip"));
  connect(grid_, &CDeviceScanCtrl::cellDoubleClicked, this, [this](int cell) {
    const QString text = QString::number(cell);
    // The hook is tested at each double-click, so it can be set at any time after construction.
    if (message_)
      message_(text);
    else
      QMessageBox::information(this, QString(), text);
  });
}

void CScanDlg::SetScanned(const QString& device, const QString& partition) {
  // The tip is built from the base text each time, so a second scan replaces the names of the
  // first.
  grid_->setToolTip(UiText("scanmap.tip") + QStringLiteral("\n") + device + QStringLiteral(" - ") + partition);
}

void CScanDlg::ScanProgress(uint64_t value, uint8_t kind, uint8_t state) {
  if (kind == 1) {
    grid_->Reset(static_cast<uint32_t>(value));
    reported_ = 0;
  } else if (kind == 0) {
    // The running count is the cell's position: after a reset, the first three reports of kind 0
    // fill cells 0, 1 and 2.
    grid_->SetCell(static_cast<int>(reported_), state);
    ++reported_;
  }
}

void CScanDlg::resizeEvent(QResizeEvent*) { layOut(); }

void CScanDlg::layOut() {
  const int gridHeight = GridHeight(height());
  grid_->setGeometry(0, 0, width(), gridHeight);
  std::array<int, 3> pairWidths{};
  for (int i = 0; i < 3; ++i) pairWidths[i] = kCellSize + kLegendTextGap + texts_[i]->sizeHint().width();
  const auto xs = LegendPairX(width(), pairWidths);
  // A page too narrow for the three side by side (a long text in some language) stacks them.
  const bool stacked = xs[0] < kLegendMinGap;
  int y = gridHeight + kLegendGap;
  for (int i = 0; i < 3; ++i) {
    const int textHeight = texts_[i]->sizeHint().height();
    // The taller of icon and text sets the row height and the other is centred in it: beside a
    // 20-pixel text, a 16-pixel icon moves down by 2.
    const int rowHeight = std::max(kCellSize, textHeight);
    const int x = stacked ? kLegendMinGap : xs[i];
    icons_[i]->move(x, y + (rowHeight - kCellSize) / 2);
    texts_[i]->setGeometry(x + kCellSize + kLegendTextGap, y + (rowHeight - textHeight) / 2,
                           texts_[i]->sizeHint().width(), textHeight);
    // Side by side, the three pairs share one y; only stacked pairs move down.
    if (stacked) y += rowHeight + 2;
  }
}

}  // namespace delver::ui
