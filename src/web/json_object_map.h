// The object type of JsonObject's documents: members keep the order they were added in (a
// document is written back in that order) and are found through a hash index, so that
// reading an object of n members takes time in proportion to n, however many there are.
//
// Shaped for the ObjectType parameter of nlohmann::basic_json, whose insertion-ordered map
// searches its members one by one.  An object of a few members is searched the same way; the
// index is built once it has more than kLinearMembers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using Container = std::vector<value_type, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using allocator_type = Allocator;
  // Not transparent: the JSON library converts every key to key_type before a look-up.
  using key_compare = std::equal_to<Key>;

  static constexpr size_type kLinearMembers = 8;

  IndexedOrderedMap() = default;
  explicit IndexedOrderedMap(const Allocator& alloc) : items_(alloc) {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc) {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : items_(alloc) {
    insert(init.begin(), init.end());
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  size_type size() const noexcept { return items_.size(); }
  size_type max_size() const noexcept { return items_.max_size(); }
  bool empty() const noexcept { return items_.empty(); }
  void reserve(size_type n) { items_.reserve(n); }

  void clear() noexcept {
    items_.clear();
    slots_.clear();
  }

  iterator find(const key_type& key) {
    const size_type at = Locate(key);
    return at == kNone ? end() : begin() + static_cast<difference_type>(at);
  }
  const_iterator find(const key_type& key) const {
    const size_type at = Locate(key);
    return at == kNone ? end() : begin() + static_cast<difference_type>(at);
  }
  size_type count(const key_type& key) const { return Locate(key) == kNone ? 0 : 1; }

  T& at(const key_type& key) {
    const size_type at = Locate(key);
    if (at == kNone) throw std::out_of_range("key not found");
    return items_[at].second;
  }
  const T& at(const key_type& key) const {
    const size_type at = Locate(key);
    if (at == kNone) throw std::out_of_range("key not found");
    return items_[at].second;
  }

  // A key that is already there keeps its place and its value.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    const key_type& k = key;
    const size_type at = Locate(k);
    if (at != kNone) return {begin() + static_cast<difference_type>(at), false};
    items_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    Indexed();
    return {std::prev(end()), true};
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  T& operator[](key_type&& key) { return emplace(std::move(key), T{}).first->second; }
  const T& operator[](const key_type& key) const { return at(key); }

  std::pair<iterator, bool> insert(const value_type& value) {
    return emplace(value.first, value.second);
  }
  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(value.first, std::move(value.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  size_type erase(const key_type& key) {
    const size_type at = Locate(key);
    if (at == kNone) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  // Members keep their order; the keys are const, so the members after the gap are rebuilt.
  iterator erase(iterator first, iterator last) {
    const difference_type offset = first - begin();
    if (first == last) return first;
    Container kept(items_.get_allocator());
    kept.reserve(items_.size() - static_cast<size_type>(last - first));
    for (iterator it = begin(); it != end(); ++it) {
      if (it < first || it >= last) kept.emplace_back(std::move(*it));
    }
    items_.swap(kept);
    Reindex();
    return begin() + offset;
  }

  void swap(IndexedOrderedMap& other) noexcept {
    items_.swap(other.items_);
    slots_.swap(other.slots_);
  }

  friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.items_ == b.items_;
  }
  friend bool operator!=(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return !(a == b);
  }
  friend bool operator<(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.items_ < b.items_;
  }

 private:
  static constexpr size_type kNone = static_cast<size_type>(-1);

  // A slot holds a member's position + 1 in its low half (0: free) and the low half of the
  // member's hash in its high half, so that a probe rarely has to look at a member's name and
  // a rebuild never hashes a name again.
  using Slot = uint64_t;

  static uint32_t HashOf(const key_type& key) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(std::string_view(key)));
  }
  static Slot MakeSlot(size_type position, uint32_t hash) {
    return (Slot{hash} << 32) | static_cast<uint32_t>(position + 1);
  }

  size_type Locate(const key_type& key) const {
    if (slots_.empty()) {
      for (size_type i = 0; i < items_.size(); ++i)
        if (items_[i].first == key) return i;
      return kNone;
    }
    const uint32_t hash = HashOf(key);
    const size_t mask = slots_.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
      const Slot slot = slots_[s];
      const uint32_t position = static_cast<uint32_t>(slot);
      if (position == 0) return kNone;
      if (static_cast<uint32_t>(slot >> 32) == hash && items_[position - 1].first == key)
        return position - 1;
    }
  }

  // Enters the member just appended.
  void Indexed() {
    if (slots_.empty()) {
      if (items_.size() > kLinearMembers) Reindex();
      return;
    }
    if (items_.size() * 2 > slots_.size()) {
      try {
        std::vector<Slot> wider(slots_.size() * 2, 0);
        for (const Slot slot : slots_)
          if (static_cast<uint32_t>(slot) != 0) Place(wider, slot);
        slots_.swap(wider);
      } catch (...) {
        slots_.clear();  // searched one by one, but never wrongly
        throw;
      }
    }
    Place(slots_, MakeSlot(items_.size() - 1, HashOf(items_.back().first)));
  }

  static void Place(std::vector<Slot>& slots, Slot slot) {
    const size_t mask = slots.size() - 1;
    size_t s = static_cast<uint32_t>(slot >> 32) & mask;
    while (static_cast<uint32_t>(slots[s]) != 0) s = (s + 1) & mask;
    slots[s] = slot;
  }

  // Builds the index afresh.  It is either empty (members searched one by one) or complete,
  // also when an allocation fails half-way.
  void Reindex() {
    slots_.clear();
    if (items_.size() <= kLinearMembers) return;
    size_t capacity = 16;
    while (capacity < items_.size() * 2) capacity *= 2;
    std::vector<Slot> fresh(capacity, 0);
    for (size_type i = 0; i < items_.size(); ++i)
      Place(fresh, MakeSlot(i, HashOf(items_[i].first)));
    slots_.swap(fresh);
  }

  Container items_;
  std::vector<Slot> slots_;
};

}  // namespace mv::json
