// What every analyser target does with a result: follow the tree the front ends show, and
// read the contents and link targets of its entries, all through the view of a result the
// commands use. A reference into freed or moved memory, or a piece of contents pointing
// past its buffer, shows up here under the address sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/result_view.h"
#include "analysis/result_walk.h"
#include "storage/reader.h"

namespace delver::fuzz {

// Bytes read per file: enough to cross the mapping structures of a small image, small
// enough that one execution stays short; and how many entries are read at most.
constexpr uint64_t kFileByteCap = 256 * 1024;
constexpr size_t kMaxEntriesRead = 4096;

// Walks the tree from the top folders as the commands do, each folder once, reading every
// name on the way; returns the bytes of the names read.
inline size_t WalkResult(const ResultView& view) {
  size_t seen = 0;
  TreeWalk walk(view);
  walk.visit = [&](ResultEntry&, const std::string& name, const std::string&, int) {
    seen += name.size();
    return WalkStep::kEnter;
  };
  for (ResultEntry* top : view.TopFolders()) walk.Walk(*top, view.Name(*top), 0, true);
  return seen;
}

// Reads the first kMaxEntriesRead entries of a family's map (every entry, reachable or
// not), except those skip names; no read may deliver more than the cap or the size, and
// no link target more than maxTarget bytes.
template <class Map>
void ReadEntries(const ResultView& view, const Map& entries, size_t maxTarget,
                 const std::function<bool(const ResultEntry&)>& skip = {}) {
  DiskHandle h;
  h.disk = view.analysis().disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) __builtin_trap();
  size_t read = 0;
  for (const auto& [key, entry] : entries) {
    if (skip && skip(entry)) continue;
    if (read++ >= kMaxEntriesRead) break;
    uint64_t touched = 0;
    ContentReport report;
    view.ReadContents(
        h, entry,
        [&](const uint8_t* bytes, size_t length) {
          // Touch both ends of every piece so that a piece pointing past its buffer is caught.
          if (length > 0) touched += static_cast<uint64_t>(bytes[0]) + bytes[length - 1];
          return true;
        },
        report, kFileByteCap);
    if (report.bytesDelivered > kFileByteCap || report.bytesDelivered > view.Size(entry)) __builtin_trap();
    if (view.IsSymlink(entry)) {
      std::string error;
      if (view.ReadSymlinkTarget(h, entry, &error).size() > maxTarget) __builtin_trap();
    }
    (void)touched;
  }
  CloseDisk(&h);
}

}  // namespace delver::fuzz
