// The DVL reader (RAID editor layouts) on arbitrary bytes, as `--raid FILE.dvl` and the
// window load them: a layout that loads is written again and must load back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "persist/dvl_file.h"

using namespace delver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  DvlLoad load;
  if (!ParseDvl(bytes, load).ok()) return 0;
  uint64_t cells = 0;
  for (const auto& row : load.settings.grid) cells += row.size();
  if (cells > kMaxRaidCells) __builtin_trap();
  if (load.headerFields < 6) return 0;  // a cut header loads what it has; only whole ones round-trip
  DvlLoad again;
  if (!ParseDvl(DvlText(load.settings), again).ok()) __builtin_trap();
  if (!(again.settings == load.settings)) __builtin_trap();
  return 0;
}
