// How far points lie off the plane and the analytic curved surfaces, with the sign of the
// normal that points away from the axis or centre, on the axis, beyond a cone's apex and on
// a torus's axis included.

#include "geom/analytic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace tolvex::geom {
namespace {

TEST(SurfaceOffset, IsSignedAlongTheNormalAwayFromTheAxisOrCentre) {
  const SurfaceKind plane = SurfaceKind::Plane{{0, 0, 1}, {0, 0, 2}};
  const SurfaceKind cylinder = SurfaceKind::cylinder({1, 0, 0}, {0, 0, 3}, 0.5);
  const SurfaceKind sphere = SurfaceKind::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0};
  // Apex at the origin, opening up the z axis, radius growing half as fast as the height.
  const SurfaceKind cone = SurfaceKind::Cone{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 0.5};
  const double len = std::sqrt(1.25);
  // Centre circle of radius 2 in the plane z = 1, tube radius 0.5.
  const SurfaceKind torus = SurfaceKind::Torus{{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, 2.0, 0.5};
  struct Case {
    const SurfaceKind* kind;
    Vec3 p;
    double offset;
  };
  const Case cases[] = {
      {&plane, {5, -3, 1.25}, 0.25},
      {&plane, {0, 0, 0.5}, -0.5},
      {&cylinder, {1.75, 0, 9}, 0.25},
      {&cylinder, {1, 0, 4}, -0.5},  // on the axis: the radius inside
      {&sphere, {0, 3, 0}, 1.0},
      {&sphere, {0, 0, 0}, -2.0},
      {&cone, {1.0, 0, 1.0}, 0.5 / len},
      {&cone, {0, 0, 2.0}, -1.0 / len},  // on the axis inside: square across to a meridian
      {&cone, {0, 0, 0}, 0.0},           // the apex
      {&cone, {0, 0, -0.25}, 0.25},      // beyond the apex: as far as from it
      {&torus, {0, 2.75, 1}, 0.25},
      {&torus, {1.6, 0, 1.3}, -0.0},     // on the wall, inside the ring
      {&torus, {0, 0, 1}, 1.5},          // on the axis: from the centre circle, less the tube
  };
  for (const Case& c : cases) {
    const std::optional<double> got = surface_offset(*c.kind, c.p);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.offset, 1e-15) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
  EXPECT_FALSE(surface_offset(SurfaceKind::Facets{}, {0, 0, 0}).has_value());
  EXPECT_FALSE(surface_offset(SurfaceKind::Plane{{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}).has_value());
}

}  // namespace
}  // namespace tolvex::geom
