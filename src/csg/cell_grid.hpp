#pragma once
// Triangles filed under the cells of a uniform grid that they may meet. A thin
// triangle's box covers many cells that it never comes near (a cap fanned out from its
// centre has each triangle's box cover much of the cap), so that a grid of boxes, or a
// tree of them, hands every edge or triangle of such a cap hundreds of others it misses;
// a triangle filed only where it may be keeps its company to the triangles it may meet.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "csg/classify.hpp"
#include "csg/tri.hpp"

namespace tolvex::csg {

namespace detail {
// Whether the points p[0 .. n) (a triangle or a segment, relative to the box's centre)
// certainly miss the box of half sides h: some axis of the box, of the triangle's plane,
// or across an edge of theirs and one of the box separates them. NaN never separates.
bool misses_box(const Vec3* p, int n, const Vec3& h);

// misses_box(p, 2, h) for a segment of finite points, inline and without the products by
// the zero components of the axes: with no fused multiply-add, a product by zero adds a
// zero and a product by one is exact, so every projection and radius is the same double and the
// answer the same. A look-up along a segment asks it of every cell of the segment's box.
inline bool segment_misses_box(const Vec3* p, const Vec3& h) {
  for (std::size_t d = 0; d < 3; ++d) {
    const double lo = std::fmin(p[0][d], p[1][d]), hi = std::fmax(p[0][d], p[1][d]);
    if (lo > h[d] || hi < -h[d]) return true;
  }
  const Vec3 f{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  // The axis f x e_d has the components (i, j) = (d + 1, d + 2) of (f_j, -f_i), and d's is zero.
  for (std::size_t d = 0; d < 3; ++d) {
    const std::size_t i = (d + 1) % 3, j = (d + 2) % 3;
    const double x0 = f[j] * p[0][i] + -f[i] * p[0][j];
    const double x1 = f[j] * p[1][i] + -f[i] * p[1][j];
    const double lo = std::fmin(x0, x1), hi = std::fmax(x0, x1);
    const double r = h[i] * std::fabs(f[j]) + h[j] * std::fabs(-f[i]);
    if (lo > r || hi < -r) return true;
  }
  return false;
}
}  // namespace detail

// Which triangles one look-up through several cells has handed over already, kept per
// thread: a triangle filed under more than one of the cells is handed over at the first.
// A look-up ends before its thread starts another, so nothing it calls runs on the pool.
class LookupMarks {
 public:
  // This thread's marks, cleared for a new look-up among n triangles.
  static LookupMarks& start(std::size_t n);
  // Whether i was marked in this look-up; marks it.
  bool seen(std::uint32_t i) {
    if (marks_[i] == lookup_) return true;
    marks_[i] = lookup_;
    return false;
  }

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t lookup_ = 0;
};

// Cells of about two triangles' worth of the whole box, at most 1024 along an axis. A
// separating-axis test against each cell of a triangle's box, the cell widened by a
// thousandth of its size, keeps the triangle out of the cells it certainly misses; a
// triangle without certain area goes under every cell of its box. Immutable once built.
class CellGrid {
 public:
  CellGrid() = default;
  // boxes[i] holds tris[i] (it may be padded; the cells looked at are those of the box).
  // With by_triangle, each triangle's own cells are kept too, for cells_of().
  CellGrid(std::span<const Tri> tris, std::span<const Box6> boxes, bool by_triangle = false);

  std::size_t cell_count() const { return start_.size() - 1; }
  // The triangles filed under cell c, ascending.
  std::span<const std::uint32_t> items(std::size_t c) const {
    return {items_.data() + start_[c], items_.data() + start_[c + 1]};
  }
  // The cells triangle t is filed under, each once; empty unless built by_triangle.
  std::span<const std::uint32_t> cells_of(std::size_t t) const {
    if (tri_start_.empty()) return {};
    return {tri_cells_.data() + tri_start_[t], tri_cells_.data() + tri_start_[t + 1]};
  }
  // How many cells the box b spans (a triangle is filed under some of those of its box).
  std::size_t box_cells(const Box6& b) const {
    std::array<std::size_t, 3> first{}, last{};
    cell_range({b[0], b[1], b[2]}, {b[3], b[4], b[5]}, first, last);
    return (last[0] - first[0] + 1) * (last[1] - first[1] + 1) * (last[2] - first[2] + 1);
  }
  // f(c) for every cell c that the closed segment u v may meet, until f returns true;
  // whether it did.
  template <class F>
  bool any_cell(const Vec3& u, const Vec3& v, F&& f) const {
    if (items_.empty()) return false;
    const Vec3 lo{std::fmin(u[0], v[0]), std::fmin(u[1], v[1]), std::fmin(u[2], v[2])};
    const Vec3 hi{std::fmax(u[0], v[0]), std::fmax(u[1], v[1]), std::fmax(u[2], v[2])};
    std::array<std::size_t, 3> first{}, last{};
    cell_range(lo, hi, first, last);
    for (std::size_t x = first[0]; x <= last[0]; ++x)
      for (std::size_t y = first[1]; y <= last[1]; ++y)
        for (std::size_t z = first[2]; z <= last[2]; ++z) {
          Vec3 centre, half;
          cell_box(x, y, z, centre, half);
          const Vec3 p[2] = {Vec3{u[0] - centre[0], u[1] - centre[1], u[2] - centre[2]},
                             Vec3{v[0] - centre[0], v[1] - centre[1], v[2] - centre[2]}};
          if (detail::segment_misses_box(p, half)) continue;
          if (f(x + dims_[0] * (y + dims_[1] * z))) return true;
        }
    return false;
  }

 private:
  void cell_range(const Vec3& lo, const Vec3& hi, std::array<std::size_t, 3>& first,
                  std::array<std::size_t, 3>& last) const;
  // The centre and the widened half sides of cell (x, y, z).
  void cell_box(std::size_t x, std::size_t y, std::size_t z, Vec3& centre, Vec3& half) const;
  Vec3 origin_{0.0, 0.0, 0.0};
  Vec3 size_{1.0, 1.0, 1.0};
  std::array<std::size_t, 3> dims_{1, 1, 1};
  std::vector<std::size_t> start_{0, 0};
  std::vector<std::uint32_t> items_;
  std::vector<std::size_t> tri_start_;
  std::vector<std::uint32_t> tri_cells_;
};

}  // namespace tolvex::csg
