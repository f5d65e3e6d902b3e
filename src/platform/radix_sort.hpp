#pragma once
// Sorting (key, item) pairs of integers by their bits. The pairs are totally ordered, so
// the result is exactly std::sort's; it takes a few passes over the data where a
// comparison sort of tens of millions of pairs takes seconds.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvex {

// Sorts v ascending by first, then by second, in stable least-significant-first passes
// over windows of 11 bits. Only the bits that differ between the pairs are passed over
// (packed cell keys leave most of theirs alike), and a v already ascending by second
// (lists filled in item order) needs no pass over it.
inline void radix_sort(std::vector<std::pair<std::uint64_t, std::uint32_t>>& v) {
  using Pair = std::pair<std::uint64_t, std::uint32_t>;
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = v.size();
  if (n < 4096) {
    std::sort(v.begin(), v.end());
    return;
  }
  std::uint64_t first_varies = 0, second_varies = 0;
  bool by_second = true;
  for (std::size_t i = 1; i < n; ++i) {
    first_varies |= v[i].first ^ v[0].first;
    second_varies |= std::uint64_t{v[i].second ^ v[0].second};
    by_second = by_second && v[i - 1].second <= v[i].second;
  }
  // The windows, least significant first: (is it first's, lowest bit).
  std::vector<std::pair<bool, int>> windows;
  const auto cover = [&](std::uint64_t varies, bool of_first) {
    for (int lo = 0; lo < 64;) {
      if (((varies >> lo) & 1) == 0) {
        ++lo;
        continue;
      }
      windows.emplace_back(of_first, lo);
      lo += kBits;
    }
  };
  if (!by_second) cover(second_varies, false);
  cover(first_varies, true);
  if (windows.empty()) return;
  const auto digit = [](const Pair& p, bool of_first, int lo) {
    return static_cast<std::size_t>(((of_first ? p.first : std::uint64_t{p.second}) >> lo) & (kBuckets - 1));
  };
  std::vector<std::array<std::size_t, kBuckets>> counts(windows.size());
  for (auto& c : counts) c.fill(0);
  for (const Pair& p : v)
    for (std::size_t w = 0; w < windows.size(); ++w) ++counts[w][digit(p, windows[w].first, windows[w].second)];
  std::vector<Pair> buf(n);
  std::vector<Pair>* src = &v;
  std::vector<Pair>* dst = &buf;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    auto& c = counts[w];
    std::size_t at = 0;
    for (std::size_t& k : c) at += std::exchange(k, at);
    const auto [of_first, lo] = windows[w];
    for (const Pair& p : *src) (*dst)[c[digit(p, of_first, lo)]++] = p;
    std::swap(src, dst);
  }
  if (src != &v) v.swap(buf);
}

}  // namespace tolvex
