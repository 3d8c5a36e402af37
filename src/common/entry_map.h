// An ordered map from 64-bit keys to entries whose addresses never change, for results of
// tens of millions of entries.
//
// A node-based map pays a tree node and an allocation per entry. Here the entries sit in
// large blocks (a deque) and the order is a sorted array of pointers: keys that arrive in
// ascending order (the inode scan, which is nearly all of them) are appended at no cost.
// The few that arrive out of order (made-up folders) wait in a small side map, so every
// insertion and lookup stays logarithmic whatever order a damaged disk produces; Compact()
// merges them into the array.
//
// Iteration runs in key order over both. An entry inserted while an iteration runs is met by
// it when its key lies ahead of the iterator and it went into the array (a larger key than
// any before); one that went into the side map may be missed. Callers that insert while
// iterating must not rely on meeting what they insert.
#pragma once

#include <cstddef>
#include <type_traits>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace delver {

template <class T>
class EntryMap {
 public:
  using key_type = uint64_t;
  using mapped_type = T;
  using value_type = std::pair<const uint64_t, T>;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = EntryMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    Iter(const EntryMap* m, size_t i, typename std::map<uint64_t, value_type*>::const_iterator j)
        : m_(m), i_(i), j_(j) {}
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : m_(other.m_), i_(other.i_), j_(other.j_) {}

    reference operator*() const { return *Current(); }
    pointer operator->() const { return Current(); }
    Iter& operator++() {
      if (FromArray())
        ++i_;
      else
        ++j_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const { return Current() == o.Current(); }
    bool operator!=(const Iter& o) const { return !(*this == o); }

   private:
    friend class EntryMap;
    friend class Iter<!Const>;
    // Whether the next entry in key order is the array's (keys are unique across both).
    bool FromArray() const {
      bool a = i_ < m_->sorted_.size(), b = j_ != m_->late_.end();
      if (a && b) return m_->sorted_[i_]->first < j_->first;
      return a;
    }
    value_type* Current() const {
      if (m_ == nullptr) return nullptr;
      if (FromArray()) return m_->sorted_[i_];
      return j_ != m_->late_.end() ? j_->second : nullptr;
    }
    const EntryMap* m_ = nullptr;
    size_t i_ = 0;
    typename std::map<uint64_t, value_type*>::const_iterator j_;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  EntryMap() = default;
  EntryMap(const EntryMap&) = delete;
  EntryMap& operator=(const EntryMap&) = delete;

  iterator begin() { return iterator(this, 0, late_.begin()); }
  iterator end() { return iterator(this, sorted_.size(), late_.end()); }
  const_iterator begin() const { return const_iterator(this, 0, late_.begin()); }
  const_iterator end() const { return const_iterator(this, sorted_.size(), late_.end()); }

  size_t size() const { return sorted_.size() + late_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    sorted_.clear();
    sorted_.shrink_to_fit();
    late_.clear();
    nodes_.clear();
    nodes_.shrink_to_fit();
  }

  iterator find(uint64_t key) { return Find(key); }
  const_iterator find(uint64_t key) const { return Find(key); }
  size_t count(uint64_t key) const { return find(key) != end() ? 1 : 0; }
  T& at(uint64_t key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("EntryMap::at");
    return it->second;
  }
  const T& at(uint64_t key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("EntryMap::at");
    return it->second;
  }

  // Inserts value under key unless the key is present; like std::map::emplace.
  template <class V>
  std::pair<iterator, bool> emplace(uint64_t key, V&& value) {
    auto it = find(key);
    if (it != end()) return {it, false};
    value_type* node = &nodes_.emplace_back(key, std::forward<V>(value));
    if (sorted_.empty() || sorted_.back()->first < key) {
      sorted_.push_back(node);
      return {iterator(this, sorted_.size() - 1, late_.lower_bound(key)), true};
    }
    auto j = late_.emplace(key, node).first;
    return {iterator(this, LowerIndex(key), j), true};
  }

  template <class V>
  std::pair<iterator, bool> insert_or_assign(uint64_t key, V&& value) {
    auto it = find(key);
    if (it != end()) {
      it->second = std::forward<V>(value);
      return {it, false};
    }
    return emplace(key, std::forward<V>(value));
  }

  // Merges the out-of-order keys into the sorted array (entries do not move).
  void Compact() {
    if (late_.empty()) return;
    std::vector<value_type*> merged;
    merged.reserve(size());
    auto j = late_.begin();
    for (value_type* node : sorted_) {
      while (j != late_.end() && j->first < node->first) merged.push_back((j++)->second);
      merged.push_back(node);
    }
    for (; j != late_.end(); ++j) merged.push_back(j->second);
    sorted_ = std::move(merged);
    late_.clear();
  }

  // The key an entry of this map is stored under.
  static uint64_t KeyOf(const T& entry) { return NodeOf(entry).first; }

 private:
  // The node that holds entry: entries live only inside nodes of this map.
  static const value_type& NodeOf(const T& entry) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    constexpr std::size_t kOffset = offsetof(value_type, second);
#pragma GCC diagnostic pop
    return *reinterpret_cast<const value_type*>(reinterpret_cast<const unsigned char*>(&entry) - kOffset);
  }

  size_t LowerIndex(uint64_t key) const {
    size_t lo = 0, hi = sorted_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (sorted_[mid]->first < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  iterator Find(uint64_t key) const {
    auto* self = const_cast<EntryMap*>(this);
    size_t i = LowerIndex(key);
    if (i < sorted_.size() && sorted_[i]->first == key) return iterator(self, i, late_.lower_bound(key));
    auto j = late_.find(key);
    if (j != late_.end()) return iterator(self, i, j);
    return self->end();
  }

  std::deque<value_type> nodes_;
  std::vector<value_type*> sorted_;
  std::map<uint64_t, value_type*> late_;
};

}  // namespace delver
