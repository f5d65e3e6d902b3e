#pragma once
// Where a face lies while it is remeshed on its facets: the face's own facets, always
// kept, and its carrier surface when the face has a smooth one. Every edit of the
// remeshing asks it whether a candidate triangle still lies on the face with the face's
// orientation (`fits`) and where the face is nearest a point (`project`). Without a
// carrier surface both questions go to the facets through a hashed grid.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brep/surface.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/hash_grid.hpp"

namespace tolvex::tet::surface::remesh {

using Point = std::array<double, 3>;
using Facet = std::array<Point, 3>;

// The point of the closed triangle abc nearest p.
Point closest_on_tri(const Point& p, const Point& a, const Point& b, const Point& c);

// The unit normal of k, or (0, 0, 1) when |k| is 0, infinite or NaN.
Point unit_or_up(const Point& k);

class Reference {
 public:
  // Built once per remeshing call; `surface`, when given, is copied (its curve and surface
  // data shared) and answers every query instead of the facets. Throws InternalError for
  // an empty facet list.
  Reference(std::vector<Facet> facets, const brep::Surface* surface);

  // Whether the triangle (corners in order) lies on the face with the face's orientation:
  // not degenerate, its centroid within a quarter of its longest side of the surface (or
  // of a facet), and its normal within 60 degrees of the surface normal (times `sign`) or
  // of that facet's normal.
  bool fits(const Facet& tri) const;
  // Whether the triangle faces against the face where it lies: its normal against the
  // surface normal (times `sign`) at the point nearest its centroid, or, without a surface,
  // a facet facing away from it lies nearer its centroid than any facet facing it. A
  // degenerate triangle faces no way.
  bool faces_against(const Facet& tri) const;
  // The point of the face nearest p: the surface's nearest point, or the nearest point of
  // the facets within two grid rings of p that face n (dot product > 0); p itself when
  // no such facet is near. Only the sign of dot products with n is used.
  Point project(const Point& p, const Point& n) const;

  const std::optional<brep::Surface>& surface() const { return surface_; }
  // +1 or -1: the carrier surface's normals against the facets (only with a surface).
  double sign() const { return sign_; }
  const std::vector<Facet>& facets() const { return facets_; }
  const std::vector<Point>& normals() const { return normals_; }
  // Facets by grid cell: every facet whose box spans at most kWideCells cells on each
  // axis, in every cell its box touches.
  const geom::HashGrid<std::uint32_t, 3>& grid() const { return grid_; }
  // The wider facets, which a facet soup of very uneven sizes would otherwise spread over
  // unboundedly many cells: kept in a box tree and found by the same cell rule.
  const std::vector<std::uint32_t>& wide() const { return wide_; }

  static constexpr std::int64_t kWideCells = 8;

 private:
  // The facet point nearest p among the facets whose normal `accept` takes, searched within
  // two grid rings of p, with its distance; none when no such facet is near.
  template <class Accept>
  std::optional<std::pair<Point, double>> nearest_facet_point(const Point& p, Accept&& accept) const;
  // Calls f(facet) for every wide facet whose cell box lies within Chebyshev key distance
  // `rings` of k, with that distance.
  template <class F>
  void near_wide(const geom::CellKey<3>& k, std::uint64_t rings, F&& f) const;

  std::optional<brep::Surface> surface_;
  double sign_ = 1.0;
  std::vector<Facet> facets_;
  std::vector<Point> normals_;
  geom::HashGrid<std::uint32_t, 3> grid_;
  std::vector<std::uint32_t> wide_;
  std::vector<std::array<geom::CellKey<3>, 2>> wide_keys_;  // cell box of each wide facet
  geom::Bvh wide_tree_;
};

}  // namespace tolvex::tet::surface::remesh
