#pragma once
// Helpers shared by the arrangements and the self-intersection check of this folder.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/tri.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg::detail {

// adjacency_skip, leaving in s the sides of b's corners of a's plane (plane_signs(a, b)),
// which tri_tri_intersection(a, b, s) takes ready-made.
bool skip_with_sides(const Tri& a, const Tri& b, std::array<Sign, 3>& s);
// The same with a's projection_axis() at hand where given.
bool skip_with_sides(const Tri& a, const Tri& b, std::array<Sign, 3>& s, const std::optional<std::pair<Axis, Sign>>& proj_a);

// Whether a and b share exactly one corner and a's other two corners lie strictly on one
// side of b's plane: then a meets b's plane, and so b, only at that corner, which is what
// tri_tri_intersection(a, b) reports as their common point. b's projection_axis() is
// taken where given.
bool meet_only_at_a_shared_corner(const Tri& a, const Tri& b,
                                  const std::optional<std::pair<Axis, Sign>>& proj_b = std::nullopt);

// The arrangement of a soup with only its cut items triangulated: an item that nothing
// cut (no other triangle meets it off its own corners) is its own triangulation, on its
// corners 0, 1, 2, and gets none here.
struct CutArrangement {
  static constexpr std::uint32_t kUncut = 0xffffffff;
  // Per item, the index of its triangulation (and constraints), or kUncut.
  std::vector<std::uint32_t> slot;
  // Those of the cut items, in item order.
  std::vector<FacetTriangulation> triangulations;
  // Empty unless asked for.
  std::vector<std::vector<Constraint>> constraints;
};

// The arrangement of a soup that range_error has passed, cut items only; with
// keep_constraints, each cut item's constraints too (else each is freed once its item is
// cut up).
std::expected<CutArrangement, ArrangeError> arrange_cut(std::span<const Tri> tris, bool keep_constraints);

// f(begin, end) over fixed blocks of [0, n) on the pool, results in block order: the
// blocks do not depend on the thread count, so neither does the concatenated result.
template <class F>
auto map_blocks(std::size_t n, std::size_t block, F&& f) {
  const std::size_t blocks = (n + block - 1) / block;
  return tolvex::parallel_map(blocks, [&](std::size_t b) { return f(b * block, std::min(n, (b + 1) * block)); });
}

template <class T>
std::vector<T> concat(std::vector<std::vector<T>>&& parts) {
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& p : parts) {
    for (auto& x : p) out.push_back(std::move(x));
    std::vector<T>().swap(p);
  }
  return out;
}

// What std::nth_element does for items ordered by (centre[axis], index), which `before`
// must be, by quickselect with a branch-free partition (Lomuto's scheme, as Bentley 1984
// gives it, each item moved whether or not it goes below the pivot): the comparisons of centres along the tree's levels are unpredictable, and
// their mispredicted branches were a large share of the tree's build. The halves are
// sets fixed by the total order, so the tree does not depend on how they are found.
// After 2 * bit_width(n) rounds (pivots that keep splitting badly), std::nth_element
// finishes the range.
template <class Item, class Before>
void select_nth(Item* first, Item* nth, Item* last, int axis, Before before) {
  int budget = 2 * std::bit_width(static_cast<std::size_t>(last - first));
  while (last - first > 32) {
    if (budget-- == 0) break;
    // The median of the first, middle and last items as the pivot, parked at the end.
    Item* m = first + (last - first) / 2;
    Item* e = last - 1;
    if (before(*m, *first)) std::swap(*m, *first);
    if (before(*e, *m)) {
      std::swap(*e, *m);
      if (before(*m, *first)) std::swap(*m, *first);
    }
    std::swap(*m, *e);
    const Item pivot = *e;
    const double pc = pivot.centre[axis];
    const std::uint32_t pi = pivot.index;
    Item* store = first;
    for (Item* it = first; it != e; ++it) {
      const Item x = *it;
      // before(x, pivot) without short cuts, so that it compiles to no branch.
      const double xc = x.centre[axis];
      const std::size_t below =
          static_cast<std::size_t>(xc < pc) | (static_cast<std::size_t>(xc == pc) & static_cast<std::size_t>(x.index < pi));
      *it = *store;
      *store = x;
      store += below;
    }
    std::swap(*store, *e);
    if (nth == store) return;
    if (nth < store) {
      last = store;
    } else {
      first = store + 1;
    }
  }
  std::nth_element(first, nth, last, before);
}

}  // namespace tolvex::csg::detail
