// Pieces shared by the ReiserFS analyser's source files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/reiser.h"
#include "common/bytes.h"
#include "formats/reiser_format.h"

namespace delver::reiser_detail {

using namespace ::delver::reiser_format;

enum class ItemType : uint8_t { kStatData, kDirectory, kDirect, kIndirect, kOther };

// One item of a leaf as its head describes it, its body known to lie inside the leaf.
struct LeafItemView {
  uint64_t key = 0;  // ReiserObjectKey
  ItemType type = ItemType::kOther;
  uint64_t offset = 0;  // key offset (1-based byte offset of data items)
  bool newFormat = false;
  uint16_t entryCount = 0;  // directory items
  uint64_t location = 0;    // of the body in the leaf
  Bytes body;
};

// Calls f(const LeafItemView&) for each item of a leaf in order. Stops at the first item
// head that does not lie inside the bytes; skips items of an unknown key format and items
// whose body runs past the bytes.
template <class F>
void ForEachLeafItem(Bytes leaf, F&& f) {
  uint64_t itemCount = ReadBlockHead(leaf).itemCount;
  for (uint64_t i = 0; i < itemCount; ++i) {
    if (!ItemHeadInNode(leaf, i)) break;  // the rest of the headers lie outside
    uint64_t header = ItemHeadAt(i);
    uint16_t keyFormat = read_le16(leaf, header + kIhKeyFormat);
    if (keyFormat > 2) continue;
    LeafItemView item;
    item.newFormat = keyFormat != 0;
    uint64_t itemLength = read_le16(leaf, header + kIhLength);
    item.location = read_le16(leaf, header + kIhLocation);
    if (!ItemBodyInNode(leaf, item.location, itemLength)) continue;  // body runs past the block
    item.body = SubBytes(leaf, item.location, itemLength);
    if (item.newFormat) {
      uint64_t word = read_le64(leaf, header + kIhOffset);
      item.offset = word & kNewOffsetMask;
      switch (word >> kNewTypeShift) {
        case kNewStatData: item.type = ItemType::kStatData; break;
        case kNewIndirect: item.type = ItemType::kIndirect; break;
        case kNewDirect: item.type = ItemType::kDirect; break;
        case kNewDirectory: item.type = ItemType::kDirectory; break;
        default: break;
      }
    } else {
      item.offset = read_le32(leaf, header + kIhOffset);
      switch (read_le32(leaf, header + kIhUniqueness)) {
        case kOldStatData: item.type = ItemType::kStatData; break;
        case kOldDirectory: item.type = ItemType::kDirectory; break;
        case kOldDirect: item.type = ItemType::kDirect; break;
        case kOldIndirect: item.type = ItemType::kIndirect; break;
        default: break;
      }
    }
    if (item.type == ItemType::kStatData && itemLength < (item.newFormat ? kNewSdBytes : kOldSdBytes)) continue;
    item.entryCount = read_le16(leaf, header + kIhEntryCount);
    item.key = ReiserObjectKey(read_le32(leaf, header + kIhDirId), read_le32(leaf, header + kIhObjectId));
    f(static_cast<const LeafItemView&>(item));
  }
}

// The stat data of a stat-data item's body (long enough for its format).
ReiserStat ReadReiserStat(Bytes body, bool newFormat);

// Calls f(key, name) for each named entry of a directory item's body: the key of the object
// it names and the decoded name (never empty, "." or ".."). Names run from the end of the
// body backwards: entry j's name spans from its location to the location of entry j - 1
// (entry 0: to the item's end).
template <class F>
void ForEachDirName(const FsAnalysis& analysis, Bytes body, uint64_t entryCount, F&& f) {
  uint64_t previous = body.size();
  for (uint64_t j = 0; j < entryCount; ++j) {
    uint64_t head = j * kDehBytes;
    if (!InBounds(body, head, kDehBytes)) break;
    uint64_t location = read_le16(body, head + kDehLocation);
    if (location >= previous) continue;
    uint64_t nameLength = previous - location;
    previous = location;
    // The name ends at its first zero byte (3.6 pads names to 8 bytes) or at its span's end.
    Bytes stored = SubBytes(body, location, nameLength);
    std::string text = analysis.DecodeName(stored.data(), stored.size());
    if (text.empty() || text == "." || text == "..") continue;
    f(ReiserObjectKey(read_le32(body, head + kDehDirId), read_le32(body, head + kDehObjectId)), std::move(text));
  }
}

// Blocks of the file system: the superblock's count when it is readable and fits the
// partition, else as many as the partition holds.
uint64_t ReiserFsBlocks(const FsAnalysis& analysis, DiskHandle& h);

// Which blocks the block bitmap marks in use, its blocks read as asked. A bitmap block that
// cannot be read counts its blocks as in use (nothing is passed off as free on a guess).
class ReiserBitmap {
 public:
  ReiserBitmap(const FsAnalysis& analysis, DiskHandle& h);
  uint64_t Blocks() const { return blocks_; }
  bool InUse(uint64_t block);
  // The first block at or after block that is in use (inUse) or free (Blocks() when none).
  uint64_t Next(uint64_t block, bool inUse);

 private:
  const std::vector<uint8_t>& Load(uint64_t index);

  DiskHandle& h_;
  uint64_t start_ = 0;
  uint32_t blockSize_ = 0;
  uint64_t blocks_ = 0;
  std::unordered_map<uint64_t, std::vector<uint8_t>> bitmaps_;  // by index; empty: unreadable
};

// Adds the objects of older leaf copies (blocks the bitmap marks free, and the journal area)
// whose keys the tree no longer holds, as deleted facts beside the live ones. Runs after the
// live leaves were parsed (visitedBlocks holds the nodes the walk read). Without candidates
// the free blocks and the journal area are read and tested for leaves.
// (The candidate route reads the candidates that lie in free blocks or the journal area as
// older copies, every other candidate the tree did not reach as a live leaf.)
void AddDeletedReiserObjects(FsAnalysis& analysis, DiskHandle& h, const BlockRunSet* candidates);

// Parses as live every leaf in a block the bitmap marks in use (outside the journal area)
// that the walk did not read: the leaves below internal nodes the walk lost. Says so in one
// warning line and returns how many were found.
uint64_t AddLeavesInUse(FsAnalysis& analysis, DiskHandle& h);

}  // namespace delver::reiser_detail
