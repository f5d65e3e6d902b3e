#pragma once
// Where a point lies relative to a closed solid given as oriented triangles: inside or
// outside, on its boundary, and the solid's winding number just beside a facet. Rays from
// the point to targets beyond the solid are tested exactly against the triangles; a ray
// that grazes an edge, a vertex or a triangle's plane at its far end is thrown away and
// another is drawn. A uniform grid of padded triangle boxes keeps each ray to the
// triangles near it.
//
// Solids are closed and oriented so that orient3d(a, b, c, x) is Positive for points x
// just inside each triangle: the winding number is 1 inside and 0 outside. Being closed,
// a solid gives every generic ray from a point the same count, which lets the winding
// beside a facet take the shortest ray across its plane.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "csg/tri.hpp"
#include "platform/prefetch.hpp"

namespace tolvex::exact {
struct Prepared3;
}

namespace tolvex::csg {

// min x, min y, min z, max x, max y, max z.
using Box6 = std::array<double, 6>;

// How many entries of a cell's list ahead of its test a box is fetched.
inline constexpr std::size_t kBoxPrefetch = 8;

// The uniform grid, at most 64 cells per axis, of a solid's padded triangle boxes.
// Immutable once built; shared read-only between threads.
struct TriBoxes {
  std::vector<Box6> boxes;
  // The triangles of cell c (at ix + dims.x * (iy + dims.y * iz)), ascending, are
  // cell_items[cell_start[c] .. cell_start[c + 1]): one array for all cells, which is
  // built and freed at once instead of one list per cell.
  std::vector<std::size_t> cell_start;
  std::vector<std::uint32_t> cell_items;
  Vec3 origin{0.0, 0.0, 0.0};
  Vec3 cell_size{1.0, 1.0, 1.0};
  std::array<std::size_t, 3> dims{1, 1, 1};
  // A cell crowded with triangles far smaller than itself (a finely tessellated fillet in
  // a large model puts thousands in one cell) is split again into k x k x k sub-cells of
  // its own, which the look-ups below visit instead of its whole list (not where most of
  // its triangles would span most sub-cells, as a fan's slivers do). subgrid_of[c] is
  // the index of cell c's subgrid, all bits set for a cell without one; the triangles of
  // sub-cell s of subgrid g, ascending, are sub_items[sub_start[g.first + s] ..
  // sub_start[g.first + s + 1]). The answers are those of the cells alone.
  struct Subgrid {
    std::uint32_t k = 1;
    std::size_t first = 0;
  };
  std::vector<std::uint32_t> subgrid_of;
  std::vector<Subgrid> subgrids;
  std::vector<std::size_t> sub_start;
  std::vector<std::uint32_t> sub_items;

  // Cells with more triangles than this get a subgrid, of at most this many sub-cells
  // per axis.
  static constexpr std::size_t kCrowdedCell = 64;
  static constexpr std::uint32_t kMaxSubdivision = 16;
  static constexpr std::uint32_t kNoSubgrid = 0xffffffffu;

  static TriBoxes build(const std::vector<Tri>& tris, double pad);
  std::size_t n_cells() const { return cell_start.size() - 1; }
  std::span<const std::uint32_t> cell(std::size_t c) const {
    return {cell_items.data() + cell_start[c], cell_items.data() + cell_start[c + 1]};
  }
  // Ascending indices of the triangles whose padded box holds p (boundary included).
  std::vector<std::uint32_t> at(const Vec3& p) const;
  // f(i) for the indices of at(p) in their order until f returns true; whether it did.
  // Without the list: the classifications ask it for every point of a large boolean.
  template <class F>
  bool any_at(const Vec3& p, F&& f) const {
    if (boxes.empty()) return false;
    std::array<std::size_t, 3> c{};
    for (int d = 0; d < 3; ++d) {
      if (p[d] < origin[d] || p[d] > origin[d] + cell_size[d] * static_cast<double>(dims[d])) return false;
      c[d] = cell_index(p[d], d);
    }
    for (std::uint32_t i : items_at(c, p)) {
      const Box6& b = boxes[i];
      if (b[0] <= p[0] && p[0] <= b[3] && b[1] <= p[1] && p[1] <= b[4] && b[2] <= p[2] && p[2] <= b[5] && f(i)) return true;
    }
    return false;
  }
  // The cell of coordinate v along axis d, clamped to the grid; NaN falls to cell 0.
  std::size_t cell_index(double v, int d) const;
  // The sub-cell of coordinate v along axis d in cell c_d of that axis, split k times,
  // clamped to the cell.
  std::size_t sub_index(double v, std::size_t c_d, std::uint32_t k, int d) const;
  // The lower corner along axis d of cell c_d of that axis, where its sub-cells start.
  double sub_origin(std::size_t c_d, int d) const;
  // The triangles listed where p lies in cell c: its sub-cell's when the cell has a
  // subgrid, else the cell's; ascending.
  std::span<const std::uint32_t> items_at(const std::array<std::size_t, 3>& c, const Vec3& p) const;
  // Ascending, distinct indices of the triangles whose padded box meets [lo, hi].
  std::vector<std::uint32_t> near(const Vec3& lo, const Vec3& hi) const;
  // f(i) for the same indices, in no order and some of them more than once, until f
  // returns true; whether it did. Without the list: a test that any of them does
  // something needs neither the order nor the sorting.
  template <class F>
  bool any_near(const Vec3& lo, const Vec3& hi, F&& f) const {
    return any_list_near(lo, hi, [&](std::span<const std::uint32_t> items) {
      // The boxes lie far apart in memory: each is asked for a few entries ahead of its test.
      for (std::size_t j = 0; j < std::min<std::size_t>(kBoxPrefetch, items.size()); ++j)
        tolvex::prefetch_for_read(boxes.data() + items[j]);
      for (std::size_t j = 0; j < items.size(); ++j) {
        if (j + kBoxPrefetch < items.size()) tolvex::prefetch_for_read(boxes.data() + items[j + kBoxPrefetch]);
        const std::uint32_t i = items[j];
        const Box6& b = boxes[i];
        if (b[0] <= hi[0] && b[1] <= hi[1] && b[2] <= hi[2] && b[3] >= lo[0] && b[4] >= lo[1] && b[5] >= lo[2] && f(i))
          return true;
      }
      return false;
    });
  }
  // How many entries any_near(lo, hi, f) looks at when f never returns true: the cost of
  // the look-up, which a caller with another way to the same answer weighs against its own.
  std::size_t near_entries(const Vec3& lo, const Vec3& hi) const {
    std::size_t total = 0;
    any_list_near(lo, hi, [&](std::span<const std::uint32_t> items) {
      total += items.size();
      return false;
    });
    return total;
  }
  // at(p) for every p of the box [lo, hi] where that is one list; none where it depends on
  // where p lies in the box.
  std::optional<std::vector<std::uint32_t>> at_all(const Vec3& lo, const Vec3& hi) const;

 private:
  // f(list) for the list of every cell, or of every sub-cell of a cell with a subgrid,
  // that may hold a triangle whose box meets [lo, hi], until f returns true; whether it did.
  template <class F>
  bool any_list_near(const Vec3& lo, const Vec3& hi, F&& f) const {
    if (boxes.empty()) return false;
    std::array<std::size_t, 3> first{}, last{};
    if (!near_cells(lo, hi, first, last)) return false;
    for (std::size_t x = first[0]; x <= last[0]; ++x)
      for (std::size_t y = first[1]; y <= last[1]; ++y)
        for (std::size_t z = first[2]; z <= last[2]; ++z) {
          const std::size_t c = x + dims[0] * (y + dims[1] * z);
          const std::uint32_t g = subgrid_of.empty() ? kNoSubgrid : subgrid_of[c];
          if (g == kNoSubgrid) {
            if (f(cell(c))) return true;
            continue;
          }
          // A triangle whose box meets the query box at a point x of this cell is listed
          // in x's sub-cell, which lies in the block of sub-cells of the query's box.
          const Subgrid& sg = subgrids[g];
          const std::size_t cx[3] = {x, y, z};
          std::array<std::size_t, 3> s0{}, s1{};
          for (int d = 0; d < 3; ++d) {
            s0[d] = sub_index(lo[d], cx[d], sg.k, d);
            s1[d] = sub_index(hi[d], cx[d], sg.k, d);
          }
          for (std::size_t sx = s0[0]; sx <= s1[0]; ++sx)
            for (std::size_t sy = s0[1]; sy <= s1[1]; ++sy)
              for (std::size_t sz = s0[2]; sz <= s1[2]; ++sz) {
                const std::size_t s = sg.first + sx + sg.k * (sy + sg.k * sz);
                if (f(std::span<const std::uint32_t>{sub_items.data() + sub_start[s], sub_items.data() + sub_start[s + 1]}))
                  return true;
              }
        }
    return false;
  }
  void build_subgrids();
  // The block of cells [first, last] that the box [lo, hi] meets; false when it misses the grid.
  bool near_cells(const Vec3& lo, const Vec3& hi, std::array<std::size_t, 3>& first,
                  std::array<std::size_t, 3>& last) const;
};

// The crossing of the segment from q to target with triangle t: (generic, crossing), the
// crossing +1 when the segment passes through t's interior from its Positive side, -1
// from its Negative side, else 0. Not generic when the target lies in t's plane or the
// segment meets an edge line or a vertex of t; the caller then draws another target.
std::pair<bool, int> signed_crossing(const exact::Prepared3& q, const Vec3& target, const Tri& t);

// The longest side of box, the length that the pads and ray reaches around a solid are
// relative to, so that a model classifies alike at any scale; 0 for a point or an empty box.
double longest_side(const Box6& box);

// The target of ray attempt k (0..31) from p beyond the +x side of box.
Vec3 ray_target(std::uint32_t k, const Vec3& p, const Box6& box);

// (true, index of a triangle holding q) when q lies on the solid's boundary.
std::pair<bool, std::size_t> on_solid_boundary(const exact::Prepared3& q, const Vec3& p, const std::vector<Tri>& tris,
                                               const TriBoxes& grid);

// on_solid_boundary for a q whose nearest doubles lie in the box [lo, hi], without them:
// none where the answer could depend on where in the box they lie.
std::optional<std::pair<bool, std::size_t>> on_solid_boundary_within(const exact::Prepared3& q, const Vec3& lo,
                                                                     const Vec3& hi, const std::vector<Tri>& tris,
                                                                     const TriBoxes& grid);

// Whether q (p its nearest doubles) lies inside the solid; box contains the solid.
bool point_inside_solid(const exact::Prepared3& q, const Vec3& p, const std::vector<Tri>& tris, const TriBoxes& grid,
                        const Box6& box);

// (winding number just beside f on its Negative side, on its Positive side) for q in the
// plane of the facet triangle f. Short rays across f's plane are tried first, then the
// far targets of ray_target.
std::pair<std::int64_t, std::int64_t> winding_beside(const exact::Prepared3& q, const Vec3& p, const Tri& f,
                                                     const std::vector<Tri>& tris, const TriBoxes& grid,
                                                     const Box6& box);

// winding_beside with the far targets of ray_target alone: the general form, against
// which the short rays are checked.
std::pair<std::int64_t, std::int64_t> winding_beside_far(const exact::Prepared3& q, const Vec3& p, const Tri& f,
                                                         const std::vector<Tri>& tris, const TriBoxes& grid,
                                                         const Box6& box);

// Whether the coplanar triangle t2 faces the same way as t1.
bool coplanar_same_normal(const Tri& t1, const Tri& t2);

namespace detail {

// While one lives, the classifications on this thread place a query point that is the
// centroid of constructed points by its own exact form alone, not first by the signs at
// its three points: the general form that tests hold the faster one to.
class PlainQueries {
 public:
  PlainQueries();
  ~PlainQueries();
  PlainQueries(const PlainQueries&) = delete;
  PlainQueries& operator=(const PlainQueries&) = delete;
  static bool active();

 private:
  bool was_;
};

}  // namespace detail

}  // namespace tolvex::csg
