#pragma once
// The arrangement of a triangle soup: every triangle is cut, exactly, along every place
// where other triangles of the soup meet it and triangulated with those cuts as
// constraints. Also the candidate-pair search (a median-split box tree), the test that
// settles pairs meeting only at shared vertices, and the clipping of a coplanar edge,
// which the arrangement of planar facets shares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "csg/constraint.hpp"
#include "csg/tri.hpp"
#include "csg/triangulate.hpp"

namespace tolvex::csg {

// min x, min y, min z, max x, max y, max z.
using Box6 = std::array<double, 6>;
using ItemPair = std::pair<std::uint32_t, std::uint32_t>;

// One constrained triangulation per input item and the constraints it was given.
struct Arrangement {
  std::vector<FacetTriangulation> triangulations;
  std::vector<std::vector<Constraint>> constraints;
};

// The failure of one item's triangulation.
struct ArrangeError {
  std::string message;
  std::size_t facet = 0;
  // "facet {index}: {message}"
  std::string display() const;
};

// The box tree of the pair search: a node's box is the union of the boxes below it; a
// leaf holds at most four item indices, an inner node two children.
struct Bvh {
  Box6 box{};
  std::vector<std::uint32_t> items;
  std::unique_ptr<Bvh> first, second;
  bool is_leaf() const { return first == nullptr; }
};

// The least and greatest vertex coordinate per axis, NaN coordinates ignored.
Box6 tri_box(const Tri& t);
// Whether two boxes meet (touching counts). Inline: the pair search asks it for every
// pair of nodes and items it visits.
inline bool boxes_meet(const Box6& a, const Box6& b) {
  return a[0] <= b[3] && b[0] <= a[3] && a[1] <= b[4] && b[1] <= a[4] && a[2] <= b[5] && b[2] <= a[5];
}
// Whether p lies in the closed box (a NaN coordinate never does).
inline bool point_in_box(const Vec3& p, const Box6& b) {
  return b[0] <= p[0] && p[0] <= b[3] && b[1] <= p[1] && p[1] <= b[4] && b[2] <= p[2] && p[2] <= b[5];
}

// Builds the tree over items (reordered in place). Throws InternalError "non-empty" for no
// items and "finite" for a box centre that is not a number.
Bvh build_bvh(std::span<std::uint32_t> items, const std::vector<Box6>& boxes);
// Appends every pair (smaller, larger) of distinct items under the node whose boxes meet.
void self_pairs(const Bvh& node, const std::vector<Box6>& boxes, std::vector<ItemPair>& out);
// Appends every pair (one item from each node) whose boxes meet.
void cross_pairs(const Bvh& p, const Bvh& q, const std::vector<Box6>& boxes, std::vector<ItemPair>& out);
// All candidate pairs of a list of boxes, in the tree's traversal order; with `groups`
// (one per box), those of two boxes of one group are left out.
std::vector<ItemPair> candidate_pairs(const std::vector<Box6>& boxes, std::span<const std::uint32_t> groups = {});

// True when the pair needs no exact intersection: the triangles meet at most in their
// shared vertices, or (coplanar) a line through an edge separates them.
bool adjacency_skip(const Tri& a, const Tri& b);

// The part of the segment p -> q (in t's plane) inside t: its first and last point along
// p -> q, possibly coincident; none when the segment misses t.
std::optional<std::pair<Point3, Point3>> clip_coplanar_edge(const Tri& t, const Vec3& p, const Vec3& q);

// The first triangle with a coordinate outside the kernel's range (facet: its index), or
// a soup whose box is too small for it (facet 0); exact/range.hpp says why.
std::optional<ArrangeError> range_error(std::span<const Tri> tris);

// Refuses a soup outside the kernel's range with range_error's error.
std::expected<Arrangement, ArrangeError> arrange(const std::vector<Tri>& tris);

}  // namespace tolvex::csg
