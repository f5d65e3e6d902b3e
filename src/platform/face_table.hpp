#pragma once
// A hash table keyed by three vertex ids, for the face lookups of the constrained
// tetrahedralization and the refinement and the triangle lists of the scene assembly:
// open addressing with linear probing and backward-shift deletion (Knuth 1998, 6.4
// Algorithm R), so that a table that keeps opening and closing faces never fills up with
// tombstones.

#include <array>
#include <cstdint>
#include <vector>

namespace tolvex {

using FaceIds = std::array<std::uint32_t, 3>;

template <class V>
class FaceTable {
 public:
  // Makes room for n keys without growing.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  std::size_t size() const { return count_; }

  // The value under `key`, or nullptr.
  V* find(const FaceIds& key) {
    if (count_ == 0) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (same(s.key, key)) return &s.value;
    }
  }
  const V* find(const FaceIds& key) const { return const_cast<FaceTable*>(this)->find(key); }
  bool contains(const FaceIds& key) const { return find(key) != nullptr; }

  // Stores `value` under `key`, replacing an earlier value; returns the stored value.
  V& put(const FaceIds& key, const V& value) {
    if (2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{key, value, true};
        ++count_;
        return s.value;
      }
      if (same(s.key, key)) {
        s.value = value;
        return s.value;
      }
    }
  }

  // f(key, value) for every entry, in table order.
  template <class F>
  void for_each(F&& f) {
    for (Slot& s : slots_) {
      if (s.used) f(static_cast<const FaceIds&>(s.key), s.value);
    }
  }
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.used) f(s.key, s.value);
    }
  }

  // Removes `key`; false when it was absent.
  bool erase(const FaceIds& key) {
    if (count_ == 0) return false;
    std::size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].used) return false;
      if (same(slots_[i].key, key)) break;
    }
    // Shift later members of the probe run back into the hole, as long as that does not
    // move one before its home slot.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (!slots_[j].used) break;
      const std::size_t h = home(slots_[j].key);
      // The entry at j may fill the hole when its home does not lie cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole].used = false;
    --count_;
    return true;
  }

 private:
  // Three compares rather than the memcmp that array equality becomes.
  static bool same(const FaceIds& a, const FaceIds& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
  struct Slot {
    FaceIds key{};
    V value{};
    bool used = false;
  };

  std::size_t home(const FaceIds& k) const {
    std::uint64_t h = (std::uint64_t{k[0]} << 32 | k[1]) ^ (std::uint64_t{k[2]} * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & mask_;
  }

  void rehash(std::size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    count_ = 0;
    for (const Slot& s : old) {
      if (s.used) put(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tolvex
