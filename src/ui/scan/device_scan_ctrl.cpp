/*
 * Draws a scrolling grid of scan cells from a sparse map of states. SetCell fills the map and
 * marks the current cell, Reset empties it for a new scan, and painting and double-clicks both
 * count cells from top_, the first visible one. The scroll bar holds the same position in rows, so
 * the two must move together: the bar's signal sets top_, while ScrollRows and updateScrollBar set
 * top_ and then the bar with its signals blocked.
 */
#include "ui/scan/device_scan_ctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

#include "ui/scan/scan_map_geometry.h"

namespace delver::ui {

using namespace scanmap;

namespace {

QPixmap CellImage(const QColor& fill, const QColor& edge) {
  QPixmap image(kCellSize, kCellSize);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // With a one-pixel pen drawRect covers one pixel more than the size it is given: for a 16-pixel
  // cell, 13 from position 1 reaches pixel 14, leaving pixels 0 and 15 clear.
  p.setPen(edge);
  p.setBrush(fill);
  // One pixel of the window's colour around each cell keeps neighbours apart.
  p.drawRect(1, 1, kCellSize - 3, kCellSize - 3);
  return image;
}

}  // namespace

const std::array<QPixmap, CDeviceScanCtrl::kImageCount>& CDeviceScanCtrl::Images() {
  // Built on the first call, not at program start, because a QPixmap needs the GUI application to
  // exist. ImageOf uses the position in this array, so the order is fixed.
  static const std::array<QPixmap, kImageCount> images = {
      CellImage(QColor(232, 232, 232), QColor(190, 190, 190)),  // nothing found
      CellImage(QColor(52, 120, 230), QColor(25, 70, 160)),     // folder blocks
      CellImage(QColor(50, 175, 80), QColor(25, 110, 45)),      // inode tables or leaf nodes
      CellImage(QColor(150, 70, 190), QColor(95, 35, 125)),     // both
      CellImage(QColor(230, 45, 45), QColor(140, 20, 20)),      // the current cell
  };
  return images;
}

CDeviceScanCtrl::CDeviceScanCtrl(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this)) {
  setObjectName(QStringLiteral("scanctrl"));
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  bar_->setSingleStep(1);
  // The bar counts rows; every way of moving it (arrows, page, thumb, wheel) moves the grid.
  connect(bar_, &QScrollBar::valueChanged, this, [this](int row) {
    top_ = row * cellsPerRow();
    update();
  });
  updateScrollBar();
}

int CDeviceScanCtrl::cellsPerRow() const {
  return CellsPerRow(width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
}

int CDeviceScanCtrl::visibleRows() const { return VisibleRows(height()); }

void CDeviceScanCtrl::Reset(uint32_t cellCount) {
  states_.clear();
  // No cell has number -1, so nothing is drawn as current until the first SetCell.
  current_ = -1;
  currentState_ = 0;
  cellCount_ = cellCount;
  top_ = 0;
  bar_->setValue(0);
  updateScrollBar();
  update();
}

void CDeviceScanCtrl::SetCell(int cell, uint8_t state) {
  current_ = cell;
  currentState_ = state;
  // The cell that was current before needs no update of its own: its state is still in the map,
  // and the next paint draws it from there.
  states_[cell] = state;
  update();
}

uint8_t CDeviceScanCtrl::StateOf(int cell) const {
  auto it = states_.find(cell);
  return it == states_.end() ? 0 : it->second;
}

int CDeviceScanCtrl::ImageOf(int cell) const {
  if (cell == current_) return kCurrentImage;
  // Only the low two bits choose the picture, so a state of 6 draws image 2, and no state can
  // reach the current cell's image 4.
  return StateOf(cell) & 3;
}

void CDeviceScanCtrl::ScrollRows(int rows) {
  const int perRow = cellsPerRow();
  top_ = ScrollByRows(top_, rows, cellCount_, perRow);
  const QSignalBlocker quiet(bar_);
  bar_->setValue(top_ / perRow);
  update();
}

void CDeviceScanCtrl::updateScrollBar() {
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  bar_->setGeometry(width() - barWidth, 0, barWidth, height());
  const int perRow = cellsPerRow();
  // setRange can clamp the bar's value and signal it, and the handler would then overwrite top_
  // before the old position is used below. For example, top_ 60 at 16 cells per row is in row 3,
  // so the grid then starts at cell 48.
  const QSignalBlocker quiet(bar_);
  bar_->setRange(0, ScrollMaximum(cellCount_, perRow));
  bar_->setPageStep(std::max(1, visibleRows()));
  // The first visible cell starts a row at the new width too.
  top_ = std::min(top_ / perRow, bar_->maximum()) * perRow;
  bar_->setValue(top_ / perRow);
}

void CDeviceScanCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& images = Images();
  const int perRow = cellsPerRow();
  // Every visible position gets a cell, past the cell count too (drawn as nothing found).
  for (int row = 0; row <= visibleRows(); ++row)
    for (int column = 0; column < perRow; ++column) {
      const int cell = CellAt(top_, row, column, perRow);
      p.drawPixmap(column * kCellSize, row * kCellSize, images[ImageOf(cell)]);
    }
}

void CDeviceScanCtrl::resizeEvent(QResizeEvent*) { updateScrollBar(); }

void CDeviceScanCtrl::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units. Turning it away from the user gives +120, one step, and so
  // ScrollRows(-3), three rows up.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) ScrollRows(-steps * 3);
  event->accept();
}

void CDeviceScanCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (at.x() >= width() - bar_->width()) return;
  emit cellDoubleClicked(CellAtPoint(at.x(), at.y(), top_, cellsPerRow()));
}

}  // namespace delver::ui
