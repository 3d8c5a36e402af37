// An ordered map from 64-bit keys to entries whose addresses never change, for results of
// tens of millions of entries.
//
// A node-based map pays a tree node and an allocation per entry. Here the entries sit in
// large blocks and the order is a sorted array of pointers: keys that arrive in
// ascending order (the inode scan, which is nearly all of them) are appended at no cost.
// Keys that arrive out of order (made-up folders, a folder walk) wait in a side map, so every
// insertion and lookup stays logarithmic whatever order a disk produces; the side map is
// merged into the array when it grows past a sixteenth of it (and by Compact()), which keeps
// its cost per entry small.
//
// Iteration runs in key order over both. An iterator survives insertions and merges (it
// finds its place again by key). An entry inserted while an iteration runs is met by it
// when its key lies ahead of the iterator and it went into the array (a larger key than any
// before) or a merge happened since; otherwise it may be missed. Callers that insert while
// iterating must not rely on meeting what they insert.
#pragma once

#include <cstddef>
#include <type_traits>
#include <cstdint>
#include <memory>
#include <new>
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
        : m_(m), i_(i), j_(j), version_(m->version_) {
      Remember();
    }
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& other)
        : m_(other.m_), i_(other.i_), j_(other.j_), version_(other.version_), key_(other.key_), end_(other.end_) {}

    reference operator*() const { return *Current(); }
    pointer operator->() const { return Current(); }
    Iter& operator++() {
      Resync();
      if (FromArray())
        ++i_;
      else if (j_ != m_->late_.end())
        ++j_;
      Remember();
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
    // After a merge the positions are stale: find the entry held (or the next one) again.
    void Resync() const {
      if (m_ == nullptr || version_ == m_->version_) return;
      version_ = m_->version_;
      if (end_) {
        i_ = m_->sorted_.size();
        j_ = m_->late_.end();
      } else {
        i_ = m_->LowerIndex(key_);
        j_ = m_->late_.lower_bound(key_);
      }
    }
    void Remember() {
      value_type* at = CurrentAsIs();
      end_ = at == nullptr;
      if (at) key_ = at->first;
    }
    // Whether the next entry in key order is the array's (keys are unique across both).
    bool FromArray() const {
      bool a = i_ < m_->sorted_.size(), b = j_ != m_->late_.end();
      if (a && b) return m_->keys_[i_] < j_->first;
      return a;
    }
    value_type* CurrentAsIs() const {
      if (m_ == nullptr) return nullptr;
      if (FromArray()) return m_->sorted_[i_];
      return j_ != m_->late_.end() ? j_->second : nullptr;
    }
    value_type* Current() const {
      Resync();
      return CurrentAsIs();
    }
    const EntryMap* m_ = nullptr;
    mutable size_t i_ = 0;
    mutable typename std::map<uint64_t, value_type*>::const_iterator j_;
    mutable uint64_t version_ = 0;
    uint64_t key_ = 0;
    bool end_ = true;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  EntryMap() = default;
  EntryMap(const EntryMap&) = delete;
  EntryMap& operator=(const EntryMap&) = delete;
  ~EntryMap() { DestroyNodes(); }

  iterator begin() { return iterator(this, 0, late_.begin()); }
  iterator end() { return iterator(this, sorted_.size(), late_.end()); }
  const_iterator begin() const { return const_iterator(this, 0, late_.begin()); }
  const_iterator end() const { return const_iterator(this, sorted_.size(), late_.end()); }

  size_t size() const { return sorted_.size() + late_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    ++version_;
    sorted_.clear();
    sorted_.shrink_to_fit();
    keys_.clear();
    keys_.shrink_to_fit();
    late_.clear();
    DestroyNodes();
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

  // Inserts value under key unless the key is present (then value is left as it was, as
  // with std::map::try_emplace).
  template <class V>
  std::pair<iterator, bool> emplace(uint64_t key, V&& value) {
    if (late_.empty() && (keys_.empty() || keys_.back() < key)) {
      // The common case (ascending keys): no search.
      sorted_.push_back(NewNode(key, std::forward<V>(value)));
      keys_.push_back(key);
      return {iterator(this, sorted_.size() - 1, late_.end()), true};
    }
    size_t i = LowerIndex(key);
    auto j = late_.lower_bound(key);
    if (i < keys_.size() && keys_[i] == key) return {iterator(this, i, j), false};
    if (j != late_.end() && j->first == key) return {iterator(this, i, j), false};
    value_type* node = NewNode(key, std::forward<V>(value));
    if (i == sorted_.size()) {  // larger than every key in the array: append
      sorted_.push_back(node);
      keys_.push_back(key);
      return {iterator(this, i, j), true};
    }
    j = late_.emplace_hint(j, key, node);
    if (late_.size() > kMergeAt && late_.size() > sorted_.size() / 16) {
      Compact();
      return {find(key), true};
    }
    return {iterator(this, i, j), true};
  }

  template <class V>
  std::pair<iterator, bool> try_emplace(uint64_t key, V&& value) {
    return emplace(key, std::forward<V>(value));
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

  // Merges the out-of-order keys into the sorted array (entries do not move). The merge
  // runs from the back inside the array itself, so no second array is needed.
  void Compact() {
    if (late_.empty()) return;
    size_t r = sorted_.size();
    size_t w = r + late_.size();
    sorted_.resize(w);
    keys_.resize(w);
    for (auto j = late_.rbegin(); j != late_.rend();) {
      --w;
      if (r > 0 && keys_[r - 1] > j->first) {
        --r;
        sorted_[w] = sorted_[r];
        keys_[w] = keys_[r];
      } else {
        sorted_[w] = j->second;
        keys_[w] = j->first;
        ++j;
      }
    }
    late_.clear();
    ++version_;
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
    size_t lo = 0, hi = keys_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (keys_[mid] < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  iterator Find(uint64_t key) const {
    auto* self = const_cast<EntryMap*>(this);
    size_t i = LowerIndex(key);
    if (i < keys_.size() && keys_[i] == key) return iterator(self, i, late_.lower_bound(key));
    auto j = late_.find(key);
    if (j != late_.end()) return iterator(self, i, j);
    return self->end();
  }

  static constexpr size_t kMergeAt = 4096;  // side-map size below which no merge is worth it
  static constexpr size_t kChunkNodes = 1024;

  // Nodes live in chunks of kChunkNodes, built in place and never moved.
  struct Chunk {
    alignas(value_type) unsigned char bytes[sizeof(value_type) * kChunkNodes];
  };
  template <class V>
  value_type* NewNode(uint64_t key, V&& value) {
    if (nodeCount_ % kChunkNodes == 0) chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));
    void* at = chunks_.back()->bytes + (nodeCount_ % kChunkNodes) * sizeof(value_type);
    value_type* node = new (at) value_type(key, std::forward<V>(value));
    ++nodeCount_;
    return node;
  }
  void DestroyNodes() {
    for (size_t n = 0; n < nodeCount_; ++n)
      reinterpret_cast<value_type*>(chunks_[n / kChunkNodes]->bytes + (n % kChunkNodes) * sizeof(value_type))
          ->~value_type();
    chunks_.clear();
    chunks_.shrink_to_fit();
    nodeCount_ = 0;
  }

  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t nodeCount_ = 0;
  std::vector<value_type*> sorted_;
  std::vector<uint64_t> keys_;  // sorted_[i]->first, side by side: searches stay in one array
  std::map<uint64_t, value_type*> late_;
  uint64_t version_ = 0;  // changes whenever positions in sorted_ or late_ go stale
};

}  // namespace delver
