// The object type of our JSON documents: members keep document order, as in
// nlohmann's ordered_map, but lookups in a large object go through a hash
// index, so parsing or updating a document of n members costs O(n) instead of
// O(n^2). Small objects (most of them) keep the plain linear search.
#pragma once

#include <nlohmann/ordered_map.hpp>
#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace vorn {
namespace ssoCustomization {

// The inherited vector holds the members and mIndex maps each key to its position there. The index
// is either empty or covers every member, so whatever changes the vector must also bring the index
// up to date.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct indexedOrderedMap : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Container = typename base::Container;
  using iterator = typename base::iterator;
  using const_iterator = typename base::const_iterator;
  using size_type = typename base::size_type;
  using value_type = typename base::value_type;
  using key_type = Key;

  indexedOrderedMap() = default;
  template <class It>
  indexedOrderedMap(It first, It last) {
    insert(first, last);
  }
  indexedOrderedMap(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  // A key already present keeps its value: t is dropped and the bool is false.
  std::pair<iterator, bool> emplace(const key_type& key, T&& t) {
    auto found = find(key);
    if (found != this->end()) return {found, false};
    Container::emplace_back(key, std::forward<T>(t));
    noteAppended();
    return {std::prev(this->end()), true};
  }
  // A missing key is appended with a default T. For a present key the reference leads to the old
  // member, so assigning through it replaces the value without moving it.
  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  const T& operator[](const key_type& key) const { return at(key); }

  T& at(const key_type& key) {
    auto found = find(key);
    if (found == this->end()) throw std::out_of_range("key not found");
    return found->second;
  }
  const T& at(const key_type& key) const {
    auto found = find(key);
    if (found == this->end()) throw std::out_of_range("key not found");
    return found->second;
  }

  iterator find(const key_type& key) {
    if (!indexed()) {
      return std::find_if(this->begin(), this->end(),
                          [&](const value_type& m) { return m.first == key; });
    }
    auto found = mIndex.find(key);
    // Positions are stored rather than iterators because growth of the vector moves the members
    // but keeps their positions.
    return found == mIndex.end() ? this->end() : this->begin() + found->second;
  }
  const_iterator find(const key_type& key) const {
    // The const_cast is sound because the other find changes neither the members nor the index.
    return const_cast<indexedOrderedMap*>(this)->find(key);
  }
  size_type count(const key_type& key) const { return find(key) == this->end() ? 0 : 1; }

  size_type erase(const key_type& key) {
    size_type erased = base::erase(key);
    // Members after the erased one have moved down, so their indexed positions are stale and the
    // index is rebuilt.
    if (erased != 0) reindex();
    return erased;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    // The offset is taken before erasing, which invalidates first. Erasing positions 2 and 3
    // returns begin() + 2, now the member that stood at 4.
    size_t at = static_cast<size_t>(first - this->begin());
    base::erase(first, last);
    reindex();
    return this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  void clear() noexcept {
    Container::clear();
    mIndex.clear();
  }

  std::pair<iterator, bool> insert(value_type&& value) {
    // The key is const inside the pair and gets copied; only the mapped value can be moved.
    return emplace(value.first, std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    auto found = find(value.first);
    if (found != this->end()) return {found, false};
    Container::push_back(value);
    noteAppended();
    return {std::prev(this->end()), true};
  }
  template <typename InputIt>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  // With 15 members there is no index. The 16th append builds it, the 17th adds position 16 to it,
  // and an erase that leaves 15 drops it again.
  static constexpr size_t kIndexFrom = 16;

  bool indexed() const { return !mIndex.empty(); }
  // Call this after the append: it takes back() as the new member and size() - 1 as its position.
  void noteAppended() {
    if (indexed()) {
      mIndex.emplace(this->back().first, this->size() - 1);
    } else if (this->size() >= kIndexFrom) {
      reindex();
    }
  }
  void reindex() {
    mIndex.clear();
    if (this->size() < kIndexFrom) return;
    for (size_t i = 0; i < this->size(); ++i) mIndex.emplace((this->begin() + i)->first, i);
  }

  std::unordered_map<Key, size_t> mIndex;
};

}  // namespace ssoCustomization
}  // namespace vorn
