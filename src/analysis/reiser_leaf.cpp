// ReiserFS leaf items: stat data, directory entries, direct and indirect items, in both key
// formats (3.5: offset and uniqueness; 3.6: one word with the type in its top four bits).
#include "analysis/reiser_internal.h"

namespace delver {

using namespace reiser_format;

namespace reiser_detail {

ReiserStat ReadReiserStat(Bytes body, bool newFormat) {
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
  return stat;
}

}  // namespace reiser_detail

namespace {

using namespace reiser_detail;

void AddStat(FsAnalysis& analysis, uint64_t key, const ReiserStat& stat) {
  // Copies of one leaf (a scan finds stale ones) must not multiply an object.
  auto range = analysis.reiserStats.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const ReiserStat& old = it->second;
    if (old.kind == kKindFolder && stat.kind == kKindFolder) return;
    if (old.size == stat.size && old.kind == stat.kind) return;
  }
  analysis.reiserStats.emplace(key, stat);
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
  ForEachLeafItem(Bytes(bytes, length), [&](const LeafItemView& item) {
    switch (item.type) {
      case ItemType::kStatData:
        AddStat(analysis, item.key, ReadReiserStat(item.body, item.newFormat));
        break;
      case ItemType::kDirectory:
        ForEachDirName(analysis, item.body, item.entryCount, [&](uint64_t key, std::string&& name) {
          analysis.reiserNames.try_emplace(key, std::move(name));  // an existing name stays
        });
        break;
      case ItemType::kDirect:
      case ItemType::kIndirect: {
        ReiserItemRef ref;
        ref.kind = item.type == ItemType::kDirect ? 1 : 0;
        ref.fileOffset = item.offset;
        ref.devicePosition = position + item.location;
        ref.length = static_cast<uint32_t>(item.body.size());
        AddItemRef(item.type == ItemType::kDirect ? analysis.reiserTails : analysis.reiserIndirects, item.key, ref);
        break;
      }
      case ItemType::kOther:
        break;
    }
  });
}

}  // namespace delver
