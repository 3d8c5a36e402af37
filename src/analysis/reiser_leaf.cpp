// ReiserFS leaf items: stat data, directory entries, direct and indirect items, in both key
// formats (3.5: offset and uniqueness; 3.6: one word with the type in its top four bits).
#include <vector>

#include "analysis/reiser.h"
#include "common/bytes.h"

namespace delver {

using namespace reiser_format;

namespace {

enum class ItemType { kStatData, kDirectory, kDirect, kIndirect, kOther };

void AddStat(FsAnalysis& analysis, uint64_t key, Bytes body, bool newFormat) {
  ReiserStat stat;
  stat.mode = read_le16(body, kSdMode);
  stat.kind = ReiserKindFromMode(stat.mode);
  if (newFormat) {
    stat.size = read_le64(body, kNewSdSize);
    stat.modifyTime = read_le32(body, kNewSdModifyTime);
    stat.changeTime = read_le32(body, kNewSdChangeTime);
  } else {
    stat.size = read_le32(body, kOldSdSize);
    stat.modifyTime = read_le32(body, kOldSdModifyTime);
    stat.changeTime = read_le32(body, kOldSdChangeTime);
  }
  // Copies of one leaf (a scan finds stale ones) must not multiply an object.
  auto range = analysis.reiserStats.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const ReiserStat& old = it->second;
    if (old.kind == kKindFolder && stat.kind == kKindFolder) return;
    if (old.size == stat.size && old.kind == stat.kind) return;
  }
  analysis.reiserStats.emplace(key, stat);
}

// Names run from the end of the body backwards: entry j's name spans from its location to
// the location of entry j - 1 (entry 0: to the item's end).
void AddNames(FsAnalysis& analysis, Bytes body, uint64_t entryCount) {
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
    uint64_t key = ReiserObjectKey(read_le32(body, head + kDehDirId), read_le32(body, head + kDehObjectId));
    analysis.reiserNames.try_emplace(key, std::move(text));  // an existing name stays
  }
}

void AddItemRef(std::multimap<uint64_t, ReiserItemRef>& refs, uint64_t key, const ReiserItemRef& ref) {
  auto range = refs.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const ReiserItemRef& old = it->second;
    if (old.devicePosition == ref.devicePosition && old.length == ref.length && old.fileOffset == ref.fileOffset &&
        old.kind == ref.kind)
      return;
  }
  refs.emplace(key, ref);
}

}  // namespace

void ParseReiserLeaf(FsAnalysis& analysis, const uint8_t* bytes, size_t length, uint64_t position) {
  if (bytes == nullptr) return;
  Bytes leaf(bytes, length);
  uint64_t itemCount = ReadBlockHead(leaf).itemCount;
  for (uint64_t i = 0; i < itemCount; ++i) {
    if (!ItemHeadInNode(leaf, i)) break;  // the rest of the headers lie outside
    uint64_t header = ItemHeadAt(i);
    uint16_t keyFormat = read_le16(leaf, header + kIhKeyFormat);
    if (keyFormat > 2) continue;
    bool newFormat = keyFormat != 0;
    uint64_t itemLength = read_le16(leaf, header + kIhLength);
    uint64_t location = read_le16(leaf, header + kIhLocation);
    if (!ItemBodyInNode(leaf, location, itemLength)) continue;  // body runs past the block
    Bytes body = SubBytes(leaf, location, itemLength);

    ItemType type = ItemType::kOther;
    uint64_t offset = 0;
    if (newFormat) {
      uint64_t word = read_le64(leaf, header + kIhOffset);
      offset = word & kNewOffsetMask;
      switch (word >> kNewTypeShift) {
        case kNewStatData: type = ItemType::kStatData; break;
        case kNewIndirect: type = ItemType::kIndirect; break;
        case kNewDirect: type = ItemType::kDirect; break;
        case kNewDirectory: type = ItemType::kDirectory; break;
        default: break;
      }
    } else {
      offset = read_le32(leaf, header + kIhOffset);
      switch (read_le32(leaf, header + kIhUniqueness)) {
        case kOldStatData: type = ItemType::kStatData; break;
        case kOldDirectory: type = ItemType::kDirectory; break;
        case kOldDirect: type = ItemType::kDirect; break;
        case kOldIndirect: type = ItemType::kIndirect; break;
        default: break;
      }
    }
    uint64_t key = ReiserObjectKey(read_le32(leaf, header + kIhDirId), read_le32(leaf, header + kIhObjectId));
    switch (type) {
      case ItemType::kStatData:
        if (itemLength < (newFormat ? kNewSdBytes : kOldSdBytes)) break;
        AddStat(analysis, key, body, newFormat);
        break;
      case ItemType::kDirectory:
        AddNames(analysis, body, read_le16(leaf, header + kIhEntryCount));
        break;
      case ItemType::kDirect:
      case ItemType::kIndirect: {
        ReiserItemRef ref;
        ref.kind = type == ItemType::kDirect ? 1 : 0;
        ref.fileOffset = offset;
        ref.devicePosition = position + location;
        ref.length = static_cast<uint32_t>(itemLength);
        AddItemRef(type == ItemType::kDirect ? analysis.reiserTails : analysis.reiserIndirects, key, ref);
        break;
      }
      case ItemType::kOther:
        break;
    }
  }
}

}  // namespace delver
