#pragma once
// Hashing of small fixed arrays of integers (cell keys, bit patterns of coordinates) for
// the hash maps. Only lookups depend on it: no output may depend on a hash map's order.

#include <cstddef>
#include <cstdint>

namespace tolvex {

// The splitmix64 finaliser (Steele, Lea & Flood 2014) chained over the words: nearby keys
// differ only in low bits, and the finaliser spreads them over the whole word.
template <class Words>
constexpr std::uint64_t hash_words(const Words& words) noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const auto w : words) {
    std::uint64_t x = h ^ static_cast<std::uint64_t>(w);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    h = x ^ (x >> 31);
  }
  return h;
}

// Hasher of std::array-like keys of integers for std::unordered_map and its kin.
struct WordsHash {
  template <class Words>
  std::size_t operator()(const Words& words) const noexcept {
    return static_cast<std::size_t>(hash_words(words));
  }
};

}  // namespace tolvex
