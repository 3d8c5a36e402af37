// The scan map's grid: one 16-pixel cell per reported piece of a partition scan, drawn with
// the image of what the scan found there (nothing, folder blocks, inode tables or leaf nodes,
// both) and the current cell marked; a scroll bar along the right edge moves it by rows.
#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>

namespace delver::ui {

class CDeviceScanCtrl : public QWidget {
  Q_OBJECT
 public:
  // Images by number: 0 nothing, 1 folder blocks, 2 inode tables or leaf nodes, 3 both,
  // 4 the current cell.
  static constexpr int kImageCount = 5;
  static constexpr int kCurrentImage = 4;
  static constexpr uint32_t kDefaultCells = 1000;

  explicit CDeviceScanCtrl(QWidget* parent = nullptr);

  // A new scan: cellCount cells, no states, no current cell.
  void Reset(uint32_t cellCount);
  // The cell cell was reached with state (its hits); it becomes the current cell.
  void SetCell(int cell, uint8_t state);

  uint32_t cellCount() const { return cellCount_; }
  int currentCell() const { return current_; }
  uint8_t currentState() const { return currentState_; }
  // A cell's state; 0 for a cell with none recorded.
  uint8_t StateOf(int cell) const;
  // The image a cell is drawn with.
  int ImageOf(int cell) const;
  int cellsPerRow() const;
  int visibleRows() const;
  int topIndex() const { return top_; }
  QScrollBar* scrollBar() const { return bar_; }
  // Moves the first visible cell by rows (negative: up).
  void ScrollRows(int rows);

  // The five cell images, drawn here (coloured squares).
  static const std::array<QPixmap, kImageCount>& Images();

 signals:
  // A double-click on a cell.
  void cellDoubleClicked(int cell);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void updateScrollBar();

  QScrollBar* bar_;
  int top_ = 0;
  int current_ = -1;
  uint8_t currentState_ = 0;
  uint32_t cellCount_ = kDefaultCells;
  std::map<int32_t, uint8_t> states_;
};

}  // namespace delver::ui
