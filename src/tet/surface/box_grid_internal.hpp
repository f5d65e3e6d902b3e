#pragma once
// Boxes of ids (segments, diametral circles) bucketed in a uniform hashed grid, for the
// proximity tests of the planar mesher. An id is listed in every cell its box covers, as
// a plain bucket grid does, except that a box covering many cells (a segment far longer
// than the cell) is kept on a short list of wide boxes instead: their cell ranges are
// compared directly. A query therefore reports exactly the ids whose box shares a cell
// with the query's cells, as the plain grid would, without a cost that grows with the
// ratio of a box to the cell; a query window wider than the whole grid scans the ranges.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom/index/hash_grid.hpp"
#include "platform/cast.hpp"

namespace tolvex::tet::surface {

class BoxGrid {
 public:
  using Key = geom::CellKey<2>;
  // A box of this many cells or more goes to the wide list.
  static constexpr std::uint64_t kWideCells = 64;

  explicit BoxGrid(double cell) : grid_({0.0, 0.0}, cell), cell_(cell) {}

  double cell() const { return cell_; }
  // floor(x / cell) per axis, saturated; NaN gives 0.
  Key key_of(double x, double y) const {
    return {saturating_cast<std::int64_t>(std::floor(x / cell_)), saturating_cast<std::int64_t>(std::floor(y / cell_))};
  }

  // Lists id in every cell of the key range lo..hi (both inclusive); nothing for an empty range.
  void insert(std::uint32_t id, const Key& lo, const Key& hi) {
    if (hi[0] < lo[0] || hi[1] < lo[1]) return;
    ranges_.push_back({id, lo, hi});
    if (cells_of(lo, hi) >= kWideCells) {
      wide_.push_back(ranges_.size() - 1);
      return;
    }
    geom::keys<2>(lo, hi, [&](const Key& k) { grid_.at_mut(k).push_back(id); });
  }

  // Calls f(id) for every id whose range shares a cell with lo..hi; an id listed in
  // several of those cells may come several times. Nothing for an empty window.
  template <class F>
  void visit(const Key& lo, const Key& hi, F&& f) const {
    if (hi[0] < lo[0] || hi[1] < lo[1]) return;
    if (cells_of(lo, hi) > 4 * ranges_.size() + 16) {
      for (const Range& r : ranges_) {
        if (meets(r, lo, hi)) f(r.id);
      }
      return;
    }
    geom::keys<2>(lo, hi, [&](const Key& k) {
      for (const std::uint32_t id : grid_.at(k)) f(id);
    });
    for (const std::size_t w : wide_) {
      if (meets(ranges_[w], lo, hi)) f(ranges_[w].id);
    }
  }

  // Calls f(i, j) once per pair of listed ids that share a cell, at least once per such
  // pair (a pair sharing several narrow cells comes once per cell); i != j as entries,
  // though the caller's ids may repeat.
  template <class F>
  void pairs(F&& f) const {
    for (const auto& [key, list] : grid_.cell_map()) {
      for (std::size_t a = 0; a < list.size(); ++a) {
        for (std::size_t b = a + 1; b < list.size(); ++b) f(list[a], list[b]);
      }
    }
    // A wide box against every other entry: the narrow ones through their cells, the
    // wide ones after it on the list directly.
    for (std::size_t wi = 0; wi < wide_.size(); ++wi) {
      const Range& w = ranges_[wide_[wi]];
      if (cells_of(w.lo, w.hi) > 4 * ranges_.size() + 16) {
        for (std::size_t r = 0; r < ranges_.size(); ++r) {
          if (!is_wide(r) && meets(ranges_[r], w.lo, w.hi)) f(w.id, ranges_[r].id);
        }
      } else {
        geom::keys<2>(w.lo, w.hi, [&](const Key& k) {
          for (const std::uint32_t id : grid_.at(k)) f(w.id, id);
        });
      }
      for (std::size_t wj = wi + 1; wj < wide_.size(); ++wj) {
        const Range& v = ranges_[wide_[wj]];
        if (meets(v, w.lo, w.hi)) f(w.id, v.id);
      }
    }
  }

 private:
  struct Range {
    std::uint32_t id;
    Key lo, hi;
  };

  // The number of cells of a range, saturated at 2^64 - 1.
  static std::uint64_t cells_of(const Key& lo, const Key& hi) {
    const std::uint64_t w = static_cast<std::uint64_t>(hi[0]) - static_cast<std::uint64_t>(lo[0]) + 1;
    const std::uint64_t h = static_cast<std::uint64_t>(hi[1]) - static_cast<std::uint64_t>(lo[1]) + 1;
    // A full 64-bit span wraps to 0 cells; count it as the most there can be.
    if (w == 0 || h == 0) return UINT64_MAX;
    std::uint64_t n;
    if (__builtin_mul_overflow(w, h, &n)) return UINT64_MAX;
    return n;
  }
  static bool meets(const Range& r, const Key& lo, const Key& hi) {
    return r.lo[0] <= hi[0] && lo[0] <= r.hi[0] && r.lo[1] <= hi[1] && lo[1] <= r.hi[1];
  }
  bool is_wide(std::size_t r) const { return cells_of(ranges_[r].lo, ranges_[r].hi) >= kWideCells; }

  geom::HashGrid<std::uint32_t, 2> grid_;
  double cell_;
  std::vector<Range> ranges_;
  std::vector<std::size_t> wide_;
};

}  // namespace tolvex::tet::surface
