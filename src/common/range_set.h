// A set of disjoint half-open ranges of 64-bit numbers (device blocks or byte positions).
//
// The analysers use it to read every piece of a device at most once per pass: damaged
// metadata can point many owners at the same blocks, and without it the work would grow
// with owners x blocks instead of with the size of the device.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace delver {

class RangeSet {
 public:
  struct Range {
    uint64_t start = 0;
    uint64_t length = 0;
  };

  // Marks [start, start + length) as covered and returns the parts of it that were not
  // covered before, in ascending order. A range running past 2^64 is cut at the top.
  std::vector<Range> Claim(uint64_t start, uint64_t length) {
    std::vector<Range> fresh;
    if (length == 0) return fresh;
    uint64_t end = start + length < start ? UINT64_MAX : start + length;
    // The first stored range that could touch [start, end): the one before start, if it
    // reaches start, else the first at or after start.
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
    uint64_t newStart = start, newEnd = end, cursor = start;
    while (it != ranges_.end() && it->first <= end) {
      if (it->first > cursor) fresh.push_back({cursor, it->first - cursor});
      if (it->second > cursor) cursor = it->second;
      if (it->first < newStart) newStart = it->first;
      if (it->second > newEnd) newEnd = it->second;
      it = ranges_.erase(it);
    }
    if (cursor < end) fresh.push_back({cursor, end - cursor});
    ranges_[newStart] = newEnd;
    return fresh;
  }

  // Marks [start, start + length) as covered when none of it is yet; false (and nothing
  // changed) otherwise. Cheaper than Claim for the common case of a fresh, small range:
  // ranges that touch a neighbour extend it, so consecutive claims keep one node.
  bool ClaimIfFree(uint64_t start, uint64_t length) {
    if (length == 0) return false;
    uint64_t end = start + length < start ? UINT64_MAX : start + length;
    auto next = ranges_.lower_bound(start);
    if (next != ranges_.end() && next->first < end) return false;
    auto prev = next == ranges_.begin() ? ranges_.end() : std::prev(next);
    if (prev != ranges_.end() && prev->second > start) return false;
    bool joinNext = next != ranges_.end() && next->first == end;
    if (prev != ranges_.end() && prev->second == start) {
      prev->second = joinNext ? next->second : end;
      if (joinNext) ranges_.erase(next);
      return true;
    }
    if (joinNext) {
      uint64_t nextEnd = next->second;
      ranges_.erase(next);
      ranges_[start] = nextEnd;
      return true;
    }
    ranges_.emplace_hint(next, start, end);
    return true;
  }

  // True when any number of [start, start + length) is covered.
  bool Overlaps(uint64_t start, uint64_t length) const {
    if (length == 0) return false;
    uint64_t end = start + length < start ? UINT64_MAX : start + length;
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin() && std::prev(it)->second > start) return true;
    return it != ranges_.end() && it->first < end;
  }

  // The end of the first covered range that overlaps [start, start + length); 0 when none
  // does. A search for free room can go on from there.
  uint64_t OverlapEnd(uint64_t start, uint64_t length) const {
    if (length == 0) return 0;
    uint64_t end = start + length < start ? UINT64_MAX : start + length;
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin() && std::prev(it)->second > start) return std::prev(it)->second;
    return it != ranges_.end() && it->first < end ? it->second : 0;
  }

  bool Contains(uint64_t value) const { return Overlaps(value, 1); }
  void Clear() { ranges_.clear(); }
  bool Empty() const { return ranges_.empty(); }

  // The covered ranges in ascending order, and their count and total length.
  std::vector<Range> Ranges() const {
    std::vector<Range> out;
    out.reserve(ranges_.size());
    for (const auto& [start, end] : ranges_) out.push_back({start, end - start});
    return out;
  }
  size_t Count() const { return ranges_.size(); }
  uint64_t Total() const {
    uint64_t total = 0;
    for (const auto& [start, end] : ranges_) total += end - start;
    return total;
  }

  // The covered parts of [start, start + length), in ascending order.
  std::vector<Range> Within(uint64_t start, uint64_t length) const {
    std::vector<Range> out;
    if (length == 0) return out;
    uint64_t end = start + length < start ? UINT64_MAX : start + length;
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin() && std::prev(it)->second > start) --it;
    for (; it != ranges_.end() && it->first < end; ++it) {
      uint64_t from = it->first < start ? start : it->first;
      uint64_t to = it->second > end ? end : it->second;
      if (to > from) out.push_back({from, to - from});
    }
    return out;
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end, disjoint and not touching
};

}  // namespace delver
