// The arithmetic of the scan map: cells of 16 pixels in rows as wide as the grid less its
// scroll bar, the first visible cell moving by whole rows, and the legend under the grid.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace delver::ui::scanmap {

inline constexpr int kCellSize = 16;

// Cells in one row; at least one, so that a grid narrower than a cell still has rows.
inline int CellsPerRow(int clientWidth, int scrollBarWidth) {
  return std::max(1, (clientWidth - scrollBarWidth) / kCellSize);
}

inline int VisibleRows(int clientHeight) { return std::max(0, clientHeight / kCellSize); }

// The scroll bar's largest position (in rows): cell count / cells per row.
inline int ScrollMaximum(uint32_t cellCount, int cellsPerRow) {
  return static_cast<int>(cellCount / static_cast<uint32_t>(std::max(1, cellsPerRow)));
}

// The cell drawn at a row and column of the visible grid.
inline int CellAt(int topIndex, int row, int column, int cellsPerRow) {
  return topIndex + row * cellsPerRow + column;
}

struct Place {
  int column = 0;
  int row = 0;
};
// Where a cell is drawn (row counted from the first visible cell, which starts a row).
inline Place PlaceOf(int cell, int topIndex, int cellsPerRow) {
  const int n = cell - topIndex;
  return {n % cellsPerRow, n / cellsPerRow};
}

// The cell under a point of the grid.
inline int CellAtPoint(int x, int y, int topIndex, int cellsPerRow) {
  return CellAt(topIndex, y / kCellSize, std::min(x / kCellSize, cellsPerRow - 1), cellsPerRow);
}

// The first visible cell after scrolling by rows (a line is one row): never before the first
// cell, never past the last row the scroll bar can reach.
inline int ScrollByRows(int topIndex, int rows, uint32_t cellCount, int cellsPerRow) {
  const int last = ScrollMaximum(cellCount, cellsPerRow) * cellsPerRow;
  return std::clamp(topIndex + rows * cellsPerRow, 0, std::max(0, last));
}

// The legend's three pairs (an icon and its text) spread evenly over width: the room the pairs
// leave is shared into four equal gaps (before, between and after them). Returns the x of
// each pair; with pairs of one width w the gap is (width - 3w) / 4.
inline std::array<int, 3> LegendPairX(int width, const std::array<int, 3>& pairWidths) {
  const int gap = (width - pairWidths[0] - pairWidths[1] - pairWidths[2]) / 4;
  return {gap, 2 * gap + pairWidths[0], 3 * gap + pairWidths[0] + pairWidths[1]};
}
// Below this gap the pairs no longer fit side by side and stand one under the other.
inline constexpr int kLegendMinGap = 6;

// The grid's height in a scan map of height clientHeight: four fifths; the legend sits
// kLegendGap pixels below it.
inline int GridHeight(int clientHeight) { return clientHeight * 4 / 5; }
inline constexpr int kLegendGap = 20;
// Between a legend icon and its text.
inline constexpr int kLegendTextGap = 3;

}  // namespace delver::ui::scanmap
