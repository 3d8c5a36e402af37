#include "storage/raid_grid.h"

#include "common/decimal.h"

#include <algorithm>
#include <limits>

namespace delver {

uint32_t RaidBlockSizeOfIndex(int index) {
  return index >= 0 && index < kRaidBlockIndexCount ? 512u << index : 0;
}

int RaidBlockIndexOfSize(uint64_t bytes) {
  for (int i = 0; i < kRaidBlockIndexCount; ++i)
    if (bytes == RaidBlockSizeOfIndex(i)) return i;
  return -1;
}

bool ParseDecimal64(const std::string& text, uint64_t& value) {
  uint64_t v = 0;
  const std::optional<size_t> digits = LeadingDecimal(text, v);
  if (!digits || *digits == 0 || *digits != text.size()) return false;
  value = v;
  return true;
}

namespace {

// Fills one row with single parity at column p (and Q at q when q >= 0): data goes first to
// the columns of `firstRight` side, then to the other side, numbered from next.
// Right side: the columns after the rightmost parity; left side: those before the leftmost.
void FillRow(std::vector<std::string>& row, int p, int q, bool rightFirst, uint32_t& next) {
  const int c = static_cast<int>(row.size());
  row[p] = "P";
  if (q >= 0) row[q] = "Q";
  const int lo = q >= 0 ? std::min(p, q) : p;
  const int hi = q >= 0 ? std::max(p, q) : p;
  auto right = [&] {
    for (int t = hi + 1; t < c; ++t) row[t] = std::to_string(next++);
  };
  auto left = [&] {
    for (int t = 0; t < lo; ++t) row[t] = std::to_string(next++);
  };
  if (rightFirst) {
    right();
    left();
  } else {
    left();
    right();
  }
}

// Single rotating parity: layouts 0 and 1 put P at column c-1-step ("left"), 2 and 3 at
// column step ("right"); layouts 0 and 2 continue the data right of P ("symmetric"), 1 and 3
// restart it at column 0 ("asymmetric").
void FillRotating(std::vector<std::string>& row, int layout, int step, uint32_t& next) {
  const int c = static_cast<int>(row.size());
  const int p = layout <= 1 ? c - 1 - step : step;
  FillRow(row, p, -1, layout == 0 || layout == 2, next);
}

}  // namespace

bool GenerateRaidGrid(uint32_t columns, int level, int layout, uint32_t delay, RaidGrid& grid, std::string* error) {
  grid.clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (level < 0 || level >= kRaidLevelCount) return fail("the RAID level index must be 0 to 4");
  if (layout < 0 || layout >= kRaidLayoutCount) return fail("the parity layout index must be 0 to 3");
  if (columns > kMaxRaidColumns) return fail("at most " + std::to_string(kMaxRaidColumns) + " members");
  uint64_t rows = columns;
  if (level == kRaidDelayedParity && delay != 0) rows = uint64_t(columns) * delay;
  if (rows > kMaxRaidRows || rows * columns > kMaxRaidCells)
    return fail("the layout would need " + std::to_string(rows) + " rows; at most " + std::to_string(kMaxRaidRows) +
                " rows and " + std::to_string(kMaxRaidCells) + " cells");
  grid.assign(rows, std::vector<std::string>(columns, "D"));
  const int c = static_cast<int>(columns);
  if (c < (level == kRaidStripe ? 2 : 3)) return true;
  uint32_t next = 0;
  switch (level) {
    case kRaidStripe:
      for (auto& row : grid)
        for (auto& cell : row) cell = std::to_string(next++);
      break;
    case kRaidFixedParity:
      for (auto& row : grid) {
        for (int t = 0; t < c - 1; ++t) row[t] = std::to_string(next++);
        row[c - 1] = "P";
      }
      break;
    case kRaidRotatingParity:
      for (int r = 0; r < c; ++r) FillRotating(grid[r], layout, r, next);
      break;
    case kRaidDoubleParity:
      for (int r = 0; r + 1 < c; ++r) {
        if (layout <= 1)
          FillRow(grid[r], c - 2 - r, c - 1 - r, layout == 0, next);  // Q at c-1-r, P at c-2-r
        else
          FillRow(grid[r], r, r + 1, layout == 2, next);  // P at r, Q at r+1
      }
      // The last row: Q first, P last, data between.
      grid[c - 1][0] = "Q";
      grid[c - 1][c - 1] = "P";
      for (int t = 1; t < c - 1; ++t) grid[c - 1][t] = std::to_string(next++);
      break;
    case kRaidDelayedParity:
      for (int s = 0; s < c && delay != 0; ++s)
        for (uint32_t k = 0; k < delay; ++k) FillRotating(grid[uint64_t(s) * delay + k], layout, s, next);
      break;
  }
  return true;
}

}  // namespace delver
