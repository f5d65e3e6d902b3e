#pragma once
// The flat chart of a face: a plane with an origin, two unit axes and a normal, in which
// the face is drawn and meshed in two dimensions. A planar face's chart is its carrier
// plane's own frame; `facing` is the normal against which the two-dimensional mesher
// orients its triangles, turned to agree with the face's facets by the face mesher.
//
// Only the plane chart exists so far. Charts laid over the facets of a curved face (with
// the facets in chart coordinates, a locating grid and the carrier surface for lifting)
// extend this record when curved faces are meshed.

#include <array>

#include "brep/surface.hpp"
#include "geom/cdt2.hpp"

namespace tolvex::tet::surface {

struct Chart {
  using V3 = std::array<double, 3>;

  V3 origin{};
  V3 u{1.0, 0.0, 0.0};
  V3 v{0.0, 1.0, 0.0};
  V3 normal{0.0, 0.0, 1.0};
  V3 facing{0.0, 0.0, 1.0};

  // The chart of a plane carrier: its origin, axes and normal; facing is the normal.
  static Chart plane(const brep::Surface::Plane& plane);

  // (u · (p − origin), v · (p − origin)).
  geom::P2 to_chart(const V3& p) const;
  // The point of space at chart position (x, y): origin + x u + y v.
  V3 on_facets(double x, double y) const;
};

}  // namespace tolvex::tet::surface
