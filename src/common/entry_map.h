// An ordered map from 64-bit keys to entries whose addresses never change, for results of
// tens of millions of entries.
//
// A node-based map pays a tree node and an allocation per entry. Here the entries sit in
// large blocks and the order is a sorted array of pointers with the keys beside them: keys
// that arrive in ascending order (the inode scan, which is nearly all of them) are appended
// at no cost. Keys that arrive out of order (made-up folders, a folder walk across
// allocation groups) wait unsorted, found through a small hash index, so that insertion and
// lookup stay cheap whatever order a disk produces; they are merged into the array when they
// grow past a sixteenth of it, or when a writer calls Compact() (an analysis does once it is
// done).
//
// Reading never changes the map, so several threads may read one map at once (as long as
// none writes): an iteration that starts while keys wait walks a sorted copy of their
// pointers beside the array instead of merging them.
//
// Iteration runs in key order. An iterator survives insertions and merges (it finds its
// place again by key). An entry inserted while an iteration runs is met by it when its key
// lies ahead of the iterator and it went into the array (a larger key than any before) or a
// merge happened since; otherwise it may be missed. Callers that insert while iterating must
// not rely on meeting what they insert.
#pragma once

#include <cstddef>
#include <type_traits>
#include <cstdint>
#include <memory>
#include <new>
#include <iterator>
#include <algorithm>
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
    // At sorted position i, or at an entry still waiting outside the array (direct).
    Iter(const EntryMap* m, size_t i, value_type* direct) : m_(m), i_(i), version_(m->version_), direct_(direct) {
      Remember();
    }
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& o)
        : m_(o.m_),
          i_(o.i_),
          version_(o.version_),
          key_(o.key_),
          end_(o.end_),
          direct_(o.direct_),
          waiting_(o.waiting_),
          j_(o.j_) {}

    reference operator*() const { return *Current(); }
    pointer operator->() const { return Current(); }
    Iter& operator++() {
      if (m_ == nullptr || end_) return *this;
      if (direct_ != nullptr) {
        // Stepping on from a waiting entry: go on from the next larger key, in the array or
        // among the entries still waiting.
        direct_ = nullptr;
        version_ = m_->version_;
        i_ = m_->UpperIndex(key_);
        waiting_ = m_->SortedWaiting();
        j_ = waiting_ ? static_cast<size_t>(std::upper_bound(waiting_->begin(), waiting_->end(), key_, KeyBefore) -
                                            waiting_->begin())
                      : 0;
      } else {
        Resync();
        if (OnWaiting())
          ++j_;
        else
          ++i_;
      }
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
    Iter(const EntryMap* m, std::shared_ptr<const std::vector<value_type*>> waiting)
        : m_(m), i_(0), version_(m->version_), waiting_(std::move(waiting)) {
      Remember();
    }
    static bool KeyBefore(uint64_t key, const value_type* node) { return key < node->first; }
    // After a merge the position is stale: the waiting entries walked beside the array are in
    // it now (or gone, after clear), so find the entry held (or the next one) in the array.
    void Resync() const {
      if (version_ == m_->version_) return;
      version_ = m_->version_;
      i_ = m_->LowerIndex(key_);
      waiting_.reset();
      j_ = 0;
    }
    // Whether the position is the next waiting entry rather than the array's (keys are never
    // in both).
    bool OnWaiting() const {
      return waiting_ && j_ < waiting_->size() &&
             (i_ >= m_->keys_.size() || (*waiting_)[j_]->first < m_->keys_[i_]);
    }
    void Remember() {
      if (m_ == nullptr) return;
      if (direct_ != nullptr) {
        key_ = direct_->first;
        end_ = false;
      } else if (OnWaiting()) {
        key_ = (*waiting_)[j_]->first;
        end_ = false;
      } else if (i_ < m_->keys_.size()) {
        key_ = m_->keys_[i_];
        end_ = false;
      } else {
        end_ = true;
      }
    }
    value_type* Current() const {
      if (m_ == nullptr || end_) return nullptr;
      if (direct_ != nullptr) return direct_;
      Resync();
      if (OnWaiting()) return (*waiting_)[j_];
      return i_ < m_->sorted_.size() ? m_->sorted_[i_] : nullptr;
    }
    const EntryMap* m_ = nullptr;
    mutable size_t i_ = 0;
    mutable uint64_t version_ = 0;
    uint64_t key_ = 0;
    bool end_ = true;
    value_type* direct_ = nullptr;
    // The entries that waited when the walk began (or stepped on from a waiting entry),
    // sorted; j_ is the next of them.
    mutable std::shared_ptr<const std::vector<value_type*>> waiting_;
    mutable size_t j_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  EntryMap() = default;
  EntryMap(const EntryMap&) = delete;
  EntryMap& operator=(const EntryMap&) = delete;
  ~EntryMap() { DestroyNodes(); }

  // Iteration sees every entry in key order, the waiting ones too, without merging them.
  iterator begin() { return iterator(this, SortedWaiting()); }
  iterator end() { return iterator(this, SIZE_MAX, nullptr); }
  const_iterator begin() const { return const_iterator(this, SortedWaiting()); }
  const_iterator end() const { return const_iterator(this, SIZE_MAX, nullptr); }

  size_t size() const { return sorted_.size() + pending_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    ++version_;
    sorted_.clear();
    sorted_.shrink_to_fit();
    keys_.clear();
    keys_.shrink_to_fit();
    pending_.clear();
    pending_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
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
    if (keys_.empty() || keys_.back() < key) {
      // Larger than every key in the array, so not waiting either (waiting keys are all
      // smaller): append, the common case, without a search.
      sorted_.push_back(NewNode(key, std::forward<V>(value)));
      keys_.push_back(key);
      return {iterator(this, sorted_.size() - 1, nullptr), true};
    }
    size_t i = LowerIndex(key);
    if (i < keys_.size() && keys_[i] == key) return {iterator(this, i, nullptr), false};
    if (value_type* waiting = FindPending(key)) return {iterator(this, 0, waiting), false};
    value_type* node = NewNode(key, std::forward<V>(value));
    pending_.push_back(node);
    IndexPending(node);
    if (pending_.size() > kMergeAt && pending_.size() > sorted_.size() / 16) Compact();
    return {iterator(this, 0, node), true};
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

  // Merges the waiting keys into the sorted array (entries do not move). The merge runs from
  // the back inside the array itself, so no second array is needed. A writer's step: a map
  // that is read on several threads is compacted before they start, or never.
  void Compact() {
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end(),
              [](const value_type* a, const value_type* b) { return a->first < b->first; });
    size_t r = sorted_.size();
    size_t w = r + pending_.size();
    sorted_.resize(w);
    keys_.resize(w);
    for (size_t j = pending_.size(); j > 0;) {
      --w;
      if (r > 0 && keys_[r - 1] > pending_[j - 1]->first) {
        --r;
        sorted_[w] = sorted_[r];
        keys_[w] = keys_[r];
      } else {
        --j;
        sorted_[w] = pending_[j];
        keys_[w] = pending_[j]->first;
      }
    }
    pending_.clear();
    index_.clear();
    index_.shrink_to_fit();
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
    return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
  }
  size_t UpperIndex(uint64_t key) const {
    return static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
  }

  // The waiting entries in key order, for one iteration (nothing when none waits): a copy, so
  // that reading leaves the map as it was.
  std::shared_ptr<const std::vector<value_type*>> SortedWaiting() const {
    if (pending_.empty()) return nullptr;
    auto sorted = std::make_shared<std::vector<value_type*>>(pending_);
    std::sort(sorted->begin(), sorted->end(),
              [](const value_type* a, const value_type* b) { return a->first < b->first; });
    return sorted;
  }

  iterator Find(uint64_t key) const {
    auto* self = const_cast<EntryMap*>(this);
    size_t i = LowerIndex(key);
    if (i < keys_.size() && keys_[i] == key) return iterator(self, i, nullptr);
    if (value_type* waiting = FindPending(key)) return iterator(self, 0, waiting);
    return self->end();
  }

  // The hash index of the waiting entries: open addressing over node pointers, at most half
  // full.
  static size_t Slot(uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & mask; }
  value_type* FindPending(uint64_t key) const {
    if (index_.empty()) return nullptr;
    size_t mask = index_.size() - 1;
    for (size_t s = Slot(key, mask);; s = (s + 1) & mask) {
      value_type* node = index_[s];
      if (node == nullptr) return nullptr;
      if (node->first == key) return node;
    }
  }
  void IndexPending(value_type* node) {
    if (pending_.size() * 2 > index_.size()) {
      std::vector<value_type*> grown(std::max<size_t>(64, index_.size() * 2), nullptr);
      index_.swap(grown);
      for (value_type* p : pending_) Place(p);
    } else {
      Place(node);
    }
  }
  void Place(value_type* node) {
    size_t mask = index_.size() - 1;
    size_t s = Slot(node->first, mask);
    while (index_[s] != nullptr) s = (s + 1) & mask;
    index_[s] = node;
  }

  static constexpr size_t kMergeAt = 4096;  // waiting entries below which no merge is worth it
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
  // The order: changed only by the writers (emplace, Compact, clear), never by reading.
  std::vector<value_type*> sorted_;
  std::vector<uint64_t> keys_;       // sorted_[i]->first, side by side: searches stay in one array
  std::vector<value_type*> pending_;  // out-of-order entries, unsorted
  std::vector<value_type*> index_;    // hash index of pending_
  uint64_t version_ = 0;              // changes whenever sorted positions go stale
};

}  // namespace delver
