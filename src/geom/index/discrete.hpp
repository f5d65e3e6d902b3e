#pragma once
// A triangulated patch used as its own exact surface (imported meshes, rebuilt faces): its
// facets with unit normals, a curvature radius estimated per facet from its neighbours,
// and a hierarchy for nearest-facet queries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom/index/bvh.hpp"

namespace tolvex::geom {

// Closest point of the triangle (a, b, c) to q, by the Voronoi regions of its vertices,
// edges and interior (Ericson 2005, Real-Time Collision Detection, 5.1.5).
std::array<double, 3> closest_on_triangle(const std::array<double, 3>& q, const std::array<double, 3>& a,
                                          const std::array<double, 3>& b, const std::array<double, 3>& c);

class DiscreteSurface {
 public:
  using P3 = std::array<double, 3>;
  using Tri = std::array<std::uint32_t, 3>;

  struct Hit {
    P3 point;
    P3 normal;
    std::size_t facet = 0;
  };

  // Throws tolvex::InternalError when a facet names a vertex that does not exist.
  DiscreteSurface(std::vector<P3> points, std::vector<Tri> triangles);

  // Nearest point on the nearest facet with that facet's normal; (q, (0, 0, 1), 0) when
  // there are no facets.
  Hit closest_facet(const P3& q) const;

  const std::vector<P3>& points() const { return points_; }
  const std::vector<Tri>& triangles() const { return triangles_; }
  // Unit facet normals; the zero vector for a degenerate facet.
  const std::vector<P3>& normals() const { return normals_; }
  // Per facet: radius of curvature estimated from the neighbours, +inf where nothing bends.
  const std::vector<double>& radii() const { return radii_; }
  const Bvh& bvh() const { return bvh_; }

 private:
  std::vector<P3> points_;
  std::vector<Tri> triangles_;
  std::vector<P3> normals_;
  std::vector<double> radii_;
  Bvh bvh_;
};

}  // namespace tolvex::geom
