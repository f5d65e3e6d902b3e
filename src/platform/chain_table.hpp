#pragma once
// Items filed under keys of three 64-bit words (grid cells, the bit patterns of rounded
// coordinates), for look-ups that file one item or a few per key: an open-addressed table
// of the keys, each holding the chain of its items, latest first. A list per key cost more
// to allocate and free than all the look-ups of a million points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/error.hpp"
#include "platform/hash.hpp"

namespace tolvex {

template <class Word>
class ChainTable {
 public:
  using Key = std::array<Word, 3>;
  static constexpr std::uint32_t kEnd = 0xffffffffu;

  // Makes room for n keys without growing.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // Files the next item (0, 1, 2, ... in the order of the calls) under k; gives its number.
  std::uint32_t add(const Key& k) {
    if (next_.size() >= kEnd) throw InternalError("a chain table holds fewer than 2^32 - 1 items");
    const auto item = static_cast<std::uint32_t>(next_.size());
    if (2 * (keys_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.head == kEnd) {
        s = Slot{k, item};
        ++keys_;
        next_.push_back(kEnd);
        return item;
      }
      if (same(s.key, k)) {
        next_.push_back(s.head);
        s.head = item;
        return item;
      }
    }
  }

  // The latest item filed under k, kEnd when none; next(item) is the one filed before it
  // under the same key.
  std::uint32_t first(const Key& k) const {
    if (keys_ == 0) return kEnd;
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.head == kEnd) return kEnd;
      if (same(s.key, k)) return s.head;
    }
  }
  std::uint32_t next(std::uint32_t item) const { return next_[item]; }

  void clear() {
    slots_.clear();
    next_.clear();
    mask_ = 0;
    keys_ = 0;
  }

 private:
  struct Slot {
    Key key{};
    std::uint32_t head = kEnd;
  };

  // Three compares rather than the memcmp that array equality becomes.
  static bool same(const Key& a, const Key& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
  std::size_t home(const Key& k) const { return static_cast<std::size_t>(hash_words(k)) & mask_; }

  void rehash(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.head == kEnd) continue;
      std::size_t i = home(s.key);
      while (slots_[i].head != kEnd) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> next_;
  std::size_t mask_ = 0;
  std::size_t keys_ = 0;
};

}  // namespace tolvex
