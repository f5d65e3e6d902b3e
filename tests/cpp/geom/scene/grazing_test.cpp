// The refinement of curved facets of solids of one region that pass each other at a
// grazing angle: where it refines, the solids stay closed with their new corners on their
// exact surfaces and the complex takes the exact surfaces' crossing; where the faces meet
// at a wide angle, lie on one surface or belong to different regions, the scene stays as
// it is.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/faceted_checks.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "platform/parallel.hpp"

namespace tolvex::geom {
namespace {

using testing::scene_of;

constexpr double kMajor = 0.6;
constexpr double kMinor = 0.2;

struct Turn {
  const char* name;
  Vec3 axis;
  double angle;
};

Faceted turned(const Faceted& f, const Turn& t) {
  return t.angle == 0.0 ? f : f.rotated({0, 0, 0}, t.axis, t.angle).value();
}

// The torus of radii 0.6 and 0.2 about the z axis and the cylinder of the given radius
// and height 0.6 centred on it, both turned alike.
std::pair<Faceted, Faceted> torus_and_cylinder(double radius, const Turn& t) {
  return {turned(torus({0, 0, 0}, {0, 0, 1}, 32, 16, kMajor, kMinor).value(), t),
          turned(frustum({0, 0, -0.3}, {0, 0, 0.6}, 24, radius, radius).value(), t)};
}

// The distance of p from the axis of the solid's first surface kind of the given type.
double from_axis(const Vec3& p, const Vec3& origin, const Vec3& axis) {
  const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const Vec3 w{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
  const double h = (w[0] * axis[0] + w[1] * axis[1] + w[2] * axis[2]) / l;
  return std::sqrt(std::fmax(w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - h * h, 0.0));
}

class Grazing : public ::testing::TestWithParam<Turn> {};

// A cylinder reaching 1e-3 into the inner rim of the torus, whose facets stand off it by
// 3e-3: the facets crossed in small loops around the cylinder's facet edges and left the
// band of the rim inside the cylinder on the boundary.
TEST_P(Grazing, ACylinderAHairIntoTheRimOfATorusTakesTheExactCrossing) {
  constexpr double kRadius = 0.401;
  auto [torus_solid, cylinder_solid] = torus_and_cylinder(kRadius, GetParam());
  const Scene scene = scene_of({{torus_solid, 1}, {cylinder_solid, 1}}).snapped();
  const std::optional<Scene> refined = detail::refined_grazing(scene);
  ASSERT_TRUE(refined);
  for (std::size_t s = 0; s < 2; ++s) {
    const Faceted& f = refined->solids[s];
    EXPECT_GT(f.tris.size(), scene.solids[s].tris.size()) << s;
    EXPECT_TRUE(testing::is_closed(f.tris)) << s;
    EXPECT_TRUE(testing::is_consistent(f)) << s;
    EXPECT_EQ(f.flats.size(), scene.solids[s].flats.size()) << s;
  }
  // Every corner of the torus lies on it, and every corner of the cylinder on its side
  // or on a cap.
  const auto* tk = refined->solids[0].surfaces[0].as<SurfaceKind::Torus>();
  const auto* ck = refined->solids[1].surfaces[0].as<SurfaceKind::Cylinder>();
  ASSERT_TRUE(tk != nullptr && ck != nullptr);
  for (const csg::Tri& t : refined->solids[0].tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      const double r = from_axis(p, tk->origin, tk->axis);
      const Vec3 a = tk->axis;
      const double h = ((p[0] - tk->origin[0]) * a[0] + (p[1] - tk->origin[1]) * a[1] + (p[2] - tk->origin[2]) * a[2]) /
                       std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      EXPECT_NEAR(std::hypot(r - kMajor, h), kMinor, 1e-12);
    }
  }
  for (std::size_t k = 0; k < refined->solids[1].tris.size(); ++k) {
    if (refined->solids[1].tri_surface[k] != 0) continue;
    const csg::Tri& t = refined->solids[1].tris[k];
    for (const Vec3& p : {t.a, t.b, t.c}) EXPECT_NEAR(from_axis(p, ck->origin, ck->axis), kRadius, 1e-12);
  }
  // Assembled, the rim of the torus inside the cylinder has left the boundary but for
  // slivers along the crossing.
  const TaggedPlc plc = testing::assembled(scene_of({{torus_solid, 1}, {cylinder_solid, 1}}));
  double inside = 0.0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    if (plc.surface_solids[plc.surfaces[k]] != 0 || plc.regions[k][0] == plc.regions[k][1]) continue;
    const Vec3& a = plc.vertices[plc.triangles[k][0]];
    const Vec3& b = plc.vertices[plc.triangles[k][1]];
    const Vec3& c = plc.vertices[plc.triangles[k][2]];
    const Vec3 m{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
    if (from_axis(m, tk->origin, tk->axis) > kRadius - 2e-4) continue;
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    inside += 0.5 * std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) + std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                              std::pow(u[0] * v[1] - u[1] * v[0], 2));
  }
  // The band alone is 2 pi 0.4 times 0.04 high.
  EXPECT_LT(inside, 1e-4);
  // The same refinement on one thread as on many.
  {
    const ThreadLimit one(1);
    const std::optional<Scene> alone = detail::refined_grazing(scene);
    ASSERT_TRUE(alone);
    for (std::size_t s = 0; s < 2; ++s) EXPECT_TRUE(alone->solids[s].tris == refined->solids[s].tris) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, Grazing,
                         ::testing::Values(Turn{"upright", {0, 0, 1}, 0.0}, Turn{"about_x", {1, 0, 0}, 0.3},
                                           Turn{"askew", {1, 1, 0.5}, 0.7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoGrazing, FacesThatCrossWideLieOnOneSurfaceOrBoundOtherRegionsStayAsTheyAre) {
  const Turn upright{"upright", {0, 0, 1}, 0.0};
  {
    // Well into the rim, the walls cross at about 30 degrees.
    auto [t, c] = torus_and_cylinder(0.45, upright);
    EXPECT_FALSE(detail::refined_grazing(scene_of({{t, 1}, {c, 1}}).snapped()));
  }
  {
    // A hair into the rim, but the cylinder is a region of its own.
    auto [t, c] = torus_and_cylinder(0.401, upright);
    EXPECT_FALSE(detail::refined_grazing(scene_of({{t, 1}, {c, 2}}).snapped()));
  }
  {
    // Two cylinders crossing at right angles.
    const Faceted a = frustum({-1, 0, 0}, {2, 0, 0}, 24, 0.3, 0.3).value();
    const Faceted b = frustum({0, -1, 0.1}, {0, 2, 0}, 24, 0.3, 0.3).value();
    EXPECT_FALSE(detail::refined_grazing(scene_of({{a, 1}, {b, 1}}).snapped()));
  }
  {
    // Two cylinders of one axis and radius overlapping along it: their sides lie on one
    // surface.
    const Faceted a = frustum({0, 0, 0}, {0, 0, 1}, 24, 0.3, 0.3).value();
    const Faceted b = frustum({0, 0, 0.5}, {0, 0, 1}, 24, 0.3, 0.3).value();
    EXPECT_FALSE(detail::refined_grazing(scene_of({{a, 1}, {b, 1}}).snapped()));
  }
}

}  // namespace
}  // namespace tolvex::geom
