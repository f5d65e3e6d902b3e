#pragma once
// Small pool helpers of finishing whose results never depend on the thread count: work is
// cut into chunks of a fixed size and the pieces are joined in chunk order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/parallel.hpp"

namespace tolvex::tet::finish {

inline constexpr std::size_t kChunk = std::size_t{1} << 14;

// The concatenation, in chunk order, of piece(begin, end, out) over the chunks of [0, n);
// each piece appends to its own `out`.
template <class T, class Piece>
std::vector<T> joined(std::size_t n, Piece&& piece, std::size_t chunk = kChunk) {
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<T>> parts(chunks);
  parallel_for_each(chunks, [&](std::size_t k) { piece(k * chunk, std::min(n, (k + 1) * chunk), parts[k]); });
  std::vector<std::size_t> at(chunks + 1, 0);
  for (std::size_t k = 0; k < chunks; ++k) at[k + 1] = at[k] + parts[k].size();
  std::vector<T> out(at[chunks]);
  parallel_for_each(chunks, [&](std::size_t k) {
    std::copy(parts[k].begin(), parts[k].end(), out.begin() + static_cast<std::ptrdiff_t>(at[k]));
  });
  return out;
}

// The i in [0, n) with keep(i), ascending.
template <class Keep>
std::vector<std::uint32_t> ascending_where(std::size_t n, Keep&& keep) {
  return joined<std::uint32_t>(n, [&](std::size_t b, std::size_t e, std::vector<std::uint32_t>& out) {
    for (std::size_t i = b; i < e; ++i) {
      if (keep(i)) out.push_back(static_cast<std::uint32_t>(i));
    }
  });
}

// Sorts v ascending and drops repeats.
inline void sort_unique(std::vector<std::uint32_t>& v) {
  parallel_sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace tolvex::tet::finish
