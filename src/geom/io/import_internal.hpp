#pragma once
// Dense numbering of keys for the mesh readers and the soup welding: an open-addressing
// table that gives every new key the next id, so ids follow first appearance and no
// hash order ever reaches a result.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tolvex::geom::import_detail {

inline std::uint64_t mix64(std::uint64_t x) {
  // The finaliser of SplitMix64 (Steele, Lea and Flood 2014).
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

struct KeyHash {
  std::uint64_t operator()(std::uint64_t k) const { return mix64(k); }
  template <class T, std::size_t N>
  std::uint64_t operator()(const std::array<T, N>& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const T& v : k) h = mix64(h ^ static_cast<std::uint64_t>(v));
    return h;
  }
};

// The three coordinates of a point by their bit patterns.
using PointBits = std::array<std::uint64_t, 3>;

inline PointBits point_bits(const std::array<double, 3>& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

template <class Key>
class IdTable {
 public:
  explicit IdTable(std::size_t expected = 0) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.assign(cap, 0);
    keys_.reserve(expected);
  }

  // The id of k and whether k was new (then its id is size() - 1).
  std::pair<std::uint32_t, bool> insert(const Key& k) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = KeyHash{}(k) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) {
        keys_.push_back(k);
        slots_[i] = static_cast<std::uint32_t>(keys_.size());
        return {static_cast<std::uint32_t>(keys_.size() - 1), true};
      }
      if (keys_[s - 1] == k) return {s - 1, false};
    }
  }

  // The id of k, if it has one. Changes nothing.
  std::optional<std::uint32_t> find(const Key& k) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = KeyHash{}(k) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return std::nullopt;
      if (keys_[s - 1] == k) return s - 1;
    }
  }

  std::size_t size() const { return keys_.size(); }
  const std::vector<Key>& keys() const { return keys_; }

 private:
  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t s : old) {
      if (s == 0) continue;
      std::size_t i = KeyHash{}(keys_[s - 1]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<std::uint32_t> slots_;  // id + 1; 0 marks an empty slot
  std::vector<Key> keys_;
};

}  // namespace tolvex::geom::import_detail
