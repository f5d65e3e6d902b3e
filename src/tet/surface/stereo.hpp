#pragma once
// The stereographic chart of a sphere face: the sphere is projected from a pole chosen
// away from the face's facets onto the plane through the centre perpendicular to the
// pole, scaled so that near the antipode a chart distance is the radius times the angle.
// The projection is conformal, so the two-dimensional mesher only has to scale its sizes
// by the chart's isotropic stretch, which grows without bound towards the pole.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "brep/surface.hpp"
#include "geom/cdt2.hpp"
#include "tet/surface/face_mesh.hpp"

namespace tolvex::tet::surface {

struct Stereo {
  Point centre{};
  double radius = 1.0;
  Point e1{};    // first unit axis of the chart plane
  Point e2{};    // second unit axis, pole × e1
  Point pole{};  // unit direction from the centre to the point projected from

  // The chart of a sphere face, its pole chosen among the opposite of the facets' mean
  // direction and the directions through each loop's centroid (both ways) as the one
  // farthest from every facet; none when no candidate keeps every facet at least 15
  // degrees from the pole, or no frame can be built; none for a face without loops, the
  // whole sphere, which no chart of the plane holds whatever its facets. `facets` are the
  // face's facets as three corners each, `loops` its boundary loops as positions.
  static std::optional<Stereo> of(const brep::Surface::Sphere& sphere, std::span<const std::array<Point, 3>> facets,
                                  std::span<const std::vector<Point>> loops);

  geom::P2 to_chart(const Point& p) const;
  Point lift(double x, double y) const;
  Point lift(const geom::P2& q) const { return lift(q[0], q[1]); }
  // How much the chart stretches lengths of the sphere at q.
  double stretch(const geom::P2& q) const;
};

}  // namespace tolvex::tet::surface
