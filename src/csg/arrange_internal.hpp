#pragma once
// Helpers shared by the arrangements and the self-intersection check of this folder.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

// arrange for a soup that range_error has passed; without keep_constraints, the
// arrangement's constraint lists are left empty (each freed once its item is cut up).
// With uncut, the triangulation of an item that nothing cut is left empty instead, and
// (*uncut)[item] is 1 (0 for the others): a caller that knows the triangle is then spared
// copies of its corners.
std::expected<Arrangement, ArrangeError> arrange_in_range(const std::vector<Tri>& tris, bool keep_constraints,
                                                          std::vector<std::uint8_t>* uncut);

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

}  // namespace tolvex::csg::detail
