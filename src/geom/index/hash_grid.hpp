#pragma once
// Uniform hashed grid in 2D or 3D: space cut into equal square or cubic cells addressed by
// integer keys, only occupied cells stored. Iteration never follows the hash map's order:
// `cells` and `ring` walk keys lexicographically, so results are deterministic.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/cast.hpp"
#include "platform/hash.hpp"

namespace tolvex::geom {

template <std::size_t D>
using CellKey = std::array<std::int64_t, D>;

using CellKeyHash = tolvex::WordsHash;

// Word-by-word key equality: std::equal_to on the arrays compiles to a memcmp call, which
// cost as much as the hashing itself in the lookups of the weld and the T-junction index.
struct CellKeyEq {
  template <std::size_t D>
  bool operator()(const CellKey<D>& a, const CellKey<D>& b) const noexcept {
    bool same = true;
    for (std::size_t k = 0; k < D; ++k) same &= a[k] == b[k];
    return same;
  }
};

// Calls f(key) for every key with min <= key <= max on every axis, first axis outermost,
// each ascending; nothing for an empty box. Safe up to the ends of the 64-bit range.
template <std::size_t D, class F>
void keys(const CellKey<D>& min, const CellKey<D>& max, F&& f) {
  for (std::size_t a = 0; a < D; ++a) {
    if (max[a] < min[a]) return;
  }
  CellKey<D> k = min;
  while (true) {
    f(static_cast<const CellKey<D>&>(k));
    std::size_t a = D;
    while (a > 0) {
      --a;
      if (k[a] < max[a]) {
        ++k[a];
        break;
      }
      k[a] = min[a];
      if (a == 0) return;
    }
  }
}

// Chebyshev distance between two keys, without overflow.
template <std::size_t D>
std::uint64_t key_distance(const CellKey<D>& a, const CellKey<D>& b) {
  std::uint64_t d = 0;
  for (std::size_t k = 0; k < D; ++k) {
    const std::uint64_t e = a[k] >= b[k] ? static_cast<std::uint64_t>(a[k]) - static_cast<std::uint64_t>(b[k])
                                         : static_cast<std::uint64_t>(b[k]) - static_cast<std::uint64_t>(a[k]);
    if (e > d) d = e;
  }
  return d;
}

// Calls f(key) for every key at Chebyshev distance exactly r from centre, in the order of
// `keys` (first axis outermost, each ascending), while f returns true; returns false when f
// stopped the walk. Only the shell is walked, about (2r + 1)^(D - 1) keys, not the whole
// box. Keys beyond the 64-bit range do not exist; nothing for a negative r.
template <std::size_t D, class F>
bool shell_keys(const CellKey<D>& centre, std::int64_t r, F&& f) {
  if (r < 0) return true;
  const auto want = static_cast<std::uint64_t>(r);
  CellKey<D> lo;
  CellKey<D> hi;
  for (std::size_t a = 0; a < D; ++a) {
    std::int64_t x;
    lo[a] = __builtin_sub_overflow(centre[a], r, &x) ? std::numeric_limits<std::int64_t>::min() : x;
    hi[a] = __builtin_add_overflow(centre[a], r, &x) ? std::numeric_limits<std::int64_t>::max() : x;
  }
  auto dist = [&](std::size_t a, std::int64_t x) {
    return x >= centre[a] ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(centre[a])
                          : static_cast<std::uint64_t>(centre[a]) - static_cast<std::uint64_t>(x);
  };
  CellKey<D> k{};
  // Axis a onward; `on` when an earlier axis already lies at distance r.
  auto walk = [&](auto&& self, std::size_t a, bool on) -> bool {
    if (a == D) return !on || f(static_cast<const CellKey<D>&>(k));
    if (!on && a + 1 == D) {
      // Only the two ends of the last axis can reach the shell.
      for (int end = 0; end < 2; ++end) {
        const std::int64_t x = end == 0 ? lo[a] : hi[a];
        if (dist(a, x) != want || (end == 1 && hi[a] == lo[a])) continue;
        k[a] = x;
        if (!f(static_cast<const CellKey<D>&>(k))) return false;
      }
      return true;
    }
    for (std::int64_t x = lo[a];; ++x) {
      k[a] = x;
      if (!self(self, a + 1, on || dist(a, x) == want)) return false;
      if (x == hi[a]) break;
    }
    return true;
  };
  return walk(walk, 0, false);
}

// The most cells one insert_box may fill by default.
inline constexpr std::uint64_t kMaxBoxCells = std::uint64_t{1} << 20;

template <class T, std::size_t D = 3>
class HashGrid {
  static_assert(D == 2 || D == 3);

 public:
  using Key = CellKey<D>;
  using Pos = std::array<double, D>;
  using Map = std::unordered_map<Key, std::vector<T>, CellKeyHash, CellKeyEq>;

  HashGrid(const Pos& origin, double cell) : origin_(origin), cell_(cell) {
    min_key_.fill(std::numeric_limits<std::int64_t>::max());
    max_key_.fill(std::numeric_limits<std::int64_t>::min());
  }

  // floor((p - origin) / cell) per axis, saturated to the 64-bit range; NaN gives 0.
  Key key_of(const Pos& p) const {
    Key k;
    for (std::size_t a = 0; a < D; ++a) k[a] = tolvex::saturating_cast<std::int64_t>(std::floor((p[a] - origin_[a]) / cell_));
    return k;
  }

  void insert(const Pos& p, T item) { at_mut(key_of(p)).push_back(std::move(item)); }

  // The items of a cell; empty when the cell does not exist. Changes nothing.
  std::span<const T> at(const Key& key) const {
    const auto it = cells_.find(key);
    if (it == cells_.end()) return {};
    return it->second;
  }

  // The cell's items for writing, created empty when absent; widens the key bounds either way.
  std::vector<T>& at_mut(const Key& key) {
    widen(key);
    return cells_[key];
  }

  // Appends id to every cell the 2D box covers (a maximum on a cell boundary also enters
  // the cell above it). A box with a non-finite coordinate, or one covering more than
  // max_cells cells, is refused (false) and changes nothing: a finite box far larger than
  // the cells (a stray coordinate of 1e300 over cells of 1e-3) would otherwise create cells
  // without bound.
  [[nodiscard]] bool insert_box(const T& id, const Pos& min, const Pos& max, std::uint64_t max_cells = kMaxBoxCells)
    requires(D == 2)
  {
    for (std::size_t a = 0; a < D; ++a) {
      if (!std::isfinite(min[a]) || !std::isfinite(max[a])) return false;
    }
    const Key lo = key_of(min);
    const Key hi = key_of(max);
    std::uint64_t count = 1;
    for (std::size_t a = 0; a < D; ++a) {
      if (hi[a] < lo[a]) return true;  // an inverted box covers nothing
      // hi - lo + 1 in unsigned arithmetic cannot overflow below 2^64 unless the box spans
      // the whole key range, which saturates at the maximum anyway.
      const std::uint64_t side = static_cast<std::uint64_t>(hi[a]) - static_cast<std::uint64_t>(lo[a]);
      if (side >= max_cells || __builtin_mul_overflow(count, side + 1, &count) || count > max_cells) return false;
    }
    keys<D>(lo, hi, [&](const Key& k) { at_mut(k).push_back(id); });
    return true;
  }

  // Items of every existing cell in the key box, in key order.
  std::vector<T> cells(const Key& min, const Key& max) const {
    std::vector<T> out;
    visit_box(min, max, [&](std::span<const T> c) {
      out.insert(out.end(), c.begin(), c.end());
      return true;
    });
    return out;
  }

  // Calls f(items) for every existing cell in the key box, in key order, while f returns
  // true; returns false when f stopped the walk. The box is first cut to the keys in use,
  // and one that still holds more keys than the grid has cells walks the cells instead:
  // a box far wider than the cells (a reach of a tenth of the model over the cells of a
  // face a thousandth across) costs no more than the grid's own size.
  template <class F>
  bool visit_box(Key min, Key max, F&& f) const {
    double n = 1.0;
    for (std::size_t a = 0; a < D; ++a) {
      min[a] = std::max(min[a], min_key_[a]);
      max[a] = std::min(max[a], max_key_[a]);
      if (max[a] < min[a]) return true;
      n *= static_cast<double>(max[a]) - static_cast<double>(min[a]) + 1.0;
    }
    if (n > static_cast<double>(cells_.size())) {
      std::vector<const typename Map::value_type*> in;
      for (const auto& cell : cells_) {
        bool inside = true;
        for (std::size_t a = 0; a < D; ++a) inside = inside && min[a] <= cell.first[a] && cell.first[a] <= max[a];
        if (inside) in.push_back(&cell);
      }
      std::sort(in.begin(), in.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
      for (const auto* cell : in) {
        if (!f(std::span<const T>(cell->second))) return false;
      }
      return true;
    }
    bool go = true;
    keys<D>(min, max, [&](const Key& k) {
      if (!go) return;
      const auto it = cells_.find(k);
      if (it != cells_.end()) go = f(std::span<const T>(it->second));
    });
    return go;
  }

  // Items of every existing cell at Chebyshev key distance exactly r from centre (r = 0:
  // the centre cell); nothing for a negative r.
  std::vector<T> ring(const Key& centre, std::int64_t r) const {
    std::vector<T> out;
    visit_ring(centre, r, [&](std::span<const T> c) {
      out.insert(out.end(), c.begin(), c.end());
      return true;
    });
    return out;
  }

  // Calls f(items) for every existing cell of the ring, in the order of `ring`, while f
  // returns true; returns false when f stopped the walk. Keys outside the box of used keys
  // are skipped without a look-up.
  template <class F>
  bool visit_ring(const Key& centre, std::int64_t r, F&& f) const {
    return shell_keys<D>(centre, r, [&](const Key& k) {
      for (std::size_t a = 0; a < D; ++a) {
        if (k[a] < min_key_[a] || k[a] > max_key_[a]) return true;
      }
      const auto it = cells_.find(k);
      return it == cells_.end() || f(std::span<const T>(it->second));
    });
  }

  const Map& cell_map() const { return cells_; }
  const Pos& origin() const { return origin_; }
  double cell() const { return cell_; }
  const Key& min_key() const { return min_key_; }
  const Key& max_key() const { return max_key_; }

 private:
  void widen(const Key& key) {
    for (std::size_t a = 0; a < D; ++a) {
      if (key[a] < min_key_[a]) min_key_[a] = key[a];
      if (key[a] > max_key_[a]) max_key_[a] = key[a];
    }
  }

  Map cells_;
  Pos origin_;
  double cell_;
  Key min_key_;
  Key max_key_;
};

}  // namespace tolvex::geom
