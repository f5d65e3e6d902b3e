#pragma once
// The clipping of a coplanar partner's boundary edge against a facet's triangles, decided
// by orientation signs of the explicit corners alone. The general clip builds every
// crossing of the edge's line with a triangle edge as an implicit point and orders those
// points exactly, which on touching, axis-aligned geometry (where nearly every crossing is
// a shared corner) falls through every filter to the expansions. Here a crossing is kept
// as the pair of corners whose line it lies on and is built only when it ends a piece; its
// place along the edge follows from 2D orientations in the facet's plane. The results are
// the same points, in the same order, as the general clip and merge give.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "csg/planar.hpp"
#include "csg/tri.hpp"
#include "csg/tri_tri.hpp"

namespace tolvex::csg::detail {

// A point on the line of an edge p -> q: an explicit point, or the crossing of that line
// with the line c0 -> c1 that lies on the closed segment c0 c1.
struct OnLine {
  bool crossing = false;
  Vec3 c0{}, c1{};
  // Crossing: the sign of the change of the orientation against c0 -> c1 from p to q
  // (never Zero).
  Sign rise = Sign::Zero;
  // The exact point (an explicit one too), built once the point ends a piece.
  Point3 point;
};

// One boundary edge p -> q (p != q) lying in the plane of the facet, axis a projection in
// which that plane does not degenerate.
class EdgeLine {
 public:
  EdgeLine(const Vec3& p, const Vec3& q, Axis axis);

  // Positive when a comes strictly before b going from p to q, Zero when they coincide:
  // the answer of exact::cmp_along(p, q, a, b) on the two points.
  Sign along(const OnLine& a, const OnLine& b) const;

  // The part of the edge in the closed triangle t (coplanar, projected by axis and s as
  // its projection_axis gives them) as its first and last point along the edge; the
  // first and last candidates by the general clip's rule, so the same points.
  std::optional<std::pair<OnLine, OnLine>> clip(const Tri& t, Axis axis, Sign s) const;

  // The union of pieces (each with its points built) as maximal pieces ordered along the
  // edge, as merge_on_line gives them.
  std::vector<std::pair<OnLine, OnLine>> merge(std::vector<std::pair<OnLine, OnLine>> pieces) const;

  const Vec3& p() const { return p_; }
  const Vec3& q() const { return q_; }

 private:
  Sign orient(const Vec3& a, const Vec3& b, const Vec3& c) const { return orient2d_dropped_axis_aware(a, b, c, axis_); }
  OnLine explicit_point(const Vec3& v) const;
  // along() of two explicit points of the line.
  Sign along_explicit(const Vec3& a, const Vec3& b) const;
  // The sign of f(x) for the line c0 -> c1 of a and the crossing x of b, both lines
  // sharing a corner; none when they share none.
  std::optional<Sign> crossing_side(const OnLine& a, const OnLine& b) const;

  Vec3 p_, q_;
  // The edge's box.
  Vec3 lo_{}, hi_{};
  Point3 P_, Q_;
  Axis axis_;
  // A coordinate in which p and q differ, and the sign of q - p in it.
  int k_ = 0;
  Sign dir_ = Sign::Zero;
};

// The clip of the edge e0 e1 against t (coplanar, projected by axis and s as its
// projection_axis gives them) where signs settle it alone: Miss when both ends lie
// strictly outside one edge line of t; Corner0 (Corner1) when e0 (e1) is a corner of t and
// the other end lies outside t's closed angle there, so that the edge leaves the convex t
// at once and meets it in that corner only. EdgeLine::clip gives the same: no candidate,
// or candidates all at that corner, the first of them the edge's end itself.
enum class QuickClip { Unknown, Miss, Corner0, Corner1 };
QuickClip quick_clip(const Tri& t, Axis axis, Sign s, const Vec3& e0, const Vec3& e1);

// What the pair tests of the facets' triangles work out once per triangle: its box and,
// for a triangle whose corners share the coordinate of its projection axis (a face of a
// box, a facet of a planar scene), that axis (else -1), the projection's orientation and
// its corners' ids (equal exactly where the corners' coordinates are equal).
struct PairTri {
  Box6 box{};
  std::array<std::uint32_t, 3> id{};
  int axis = -1;
  Sign s = Sign::Zero;
};
// One PairTri per triangle, proj holding each one's projection where it has one.
std::vector<PairTri> pair_tris(const std::vector<Tri>& tris, const std::vector<std::optional<std::pair<Axis, Sign>>>& proj);

// The record that the pair tests make of a pair: nothing, the common point as the place of
// a corner (0 to 2 in a, 3 to 5 in b, the first place holding it), or coplanar.
struct PairVerdict {
  enum class Kind : std::uint8_t { Unknown, Nothing, Corner, Coplanar };
  Kind kind = Kind::Unknown;
  std::uint8_t corner = 6;
};

// The verdict of skip_with_sides(a, b, s, proj_a) and then tri_tri_intersection(a, b, s,
// proj_a, proj_b) for two axis triangles (pair_tris gave both an axis), settled by
// comparisons of coordinates and the signs of orient2d_dropped_axis_aware: Unknown where
// an edge of either crosses the other's plane strictly or two distinct points are common,
// which the general tests then settle.
PairVerdict axis_pair(const Tri& a, const PairTri& pa, const Tri& b, const PairTri& pb);

// Whether the facet has triangles, the first not degenerate, and every corner and loop
// point lies in that triangle's plane as fit_for_edge_lines says.
bool flat_facet(const PlanarInput& in);

// Whether t0's corners and every point have coordinates zero or between 2^-200 and 2^50
// in magnitude (so the crossing of two non-parallel coplanar lines through them is always
// built, and no predicate on them underflows), and every point lies in t0's plane exactly.
bool fit_for_edge_lines(const Tri& t0, const std::vector<Vec3>& points);

// boxes_meet(tri_box(Tri{e0, e1, e1}), box) for finite coordinates, without building the
// edge's box.
inline bool edge_meets_box(const Vec3& e0, const Vec3& e1, const Box6& box) {
  for (int d = 0; d < 3; ++d) {
    const double lo = e0[d] < e1[d] ? e0[d] : e1[d];
    const double hi = e0[d] < e1[d] ? e1[d] : e0[d];
    if (!(lo <= box[d + 3] && box[d] <= hi)) return false;
  }
  return true;
}

}  // namespace tolvex::csg::detail
