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

// Runs work(k) for every item k in [0, wave.size()), wave by wave in increasing order, the
// items of one wave side by side. Items of one wave must not read what another of them
// writes; a wave then sees exactly the state that running the items one after another in
// wave order would give it, whatever the thread count.
template <class Work>
void run_in_waves(const std::vector<std::uint32_t>& wave, std::uint32_t waves, Work&& work) {
  std::vector<std::uint32_t> start(waves + 1, 0);
  for (std::uint32_t w : wave) ++start[w + 1];
  for (std::uint32_t k = 0; k < waves; ++k) start[k + 1] += start[k];
  std::vector<std::uint32_t> by_wave(wave.size());
  {
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < wave.size(); ++k) by_wave[at[wave[k]]++] = static_cast<std::uint32_t>(k);
  }
  for (std::uint32_t w = 0; w < waves; ++w) {
    parallel_for(start[w + 1] - start[w], [&](std::size_t b, std::size_t e) {
      for (std::size_t j = start[w] + b; j < start[w] + e; ++j) work(by_wave[j]);
    }, 8);
  }
}

// Moves the items i in [0, n) with keep(i) down to the front, keeping their order, and
// answers how many there are. Each chunk first gathers its own at its start on the pool
// (move(from, to, 1)); the chunks' runs then move down in order on the calling thread
// (move(from, to, count)), each onto room the runs before it have left. Every move goes
// from a higher place to a lower one, never onto items not yet moved.
template <class Keep, class Move>
std::size_t compact_in_place(std::size_t n, Keep&& keep, Move&& move, std::size_t chunk = kChunk) {
  const std::size_t chunks = (n + chunk - 1) / chunk;
  const std::vector<std::size_t> kept = parallel_map(chunks, [&](std::size_t k) {
    std::size_t to = k * chunk;
    for (std::size_t i = k * chunk; i < std::min(n, (k + 1) * chunk); ++i) {
      if (!keep(i)) continue;
      if (to != i) move(i, to, std::size_t{1});
      ++to;
    }
    return to - k * chunk;
  });
  std::size_t at = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    if (at != k * chunk && kept[k] > 0) move(k * chunk, at, kept[k]);
    at += kept[k];
  }
  return at;
}

// Sorts v ascending and drops repeats.
inline void sort_unique(std::vector<std::uint32_t>& v) {
  parallel_sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace tolvex::tet::finish
