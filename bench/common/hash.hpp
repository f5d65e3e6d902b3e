#pragma once
// The hash the benchmarks print beside their results, so that a faster build can be shown
// to give the same output bit for bit: words mixed in order (a boost-style combine, then a
// SplitMix64 multiply and shift).

#include <bit>
#include <cstdint>
#include <span>
#include <type_traits>

namespace tolvex::bench {

struct Hash {
  std::uint64_t h = 0x243F6A8885A308D3ULL;
  void add(std::uint64_t w) {
    h ^= w + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  void add(double x) { add(std::bit_cast<std::uint64_t>(x)); }
  // Every element of a list of plain values (numbers or fixed arrays of them), element by
  // element, each field widened to 64 bits.
  template <class T>
  void add_all(std::span<const T> items) {
    for (const T& x : items) add_value(x);
  }

 private:
  template <class T>
  void add_value(const T& x) {
    if constexpr (std::is_floating_point_v<T>) {
      add(static_cast<double>(x));
    } else if constexpr (std::is_integral_v<T>) {
      add(static_cast<std::uint64_t>(x));
    } else {
      for (const auto& y : x) add_value(y);
    }
  }
};

}  // namespace tolvex::bench
