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
  for (const Turn& turn : {upright, Turn{"about_x", {1, 0, 0}, 0.3}}) {
    // At 26 degrees the facets cross within a tenth of their size of the surfaces'
    // crossing, and the band of the rim a little below it, inside the cylinder by less
    // than the facets' sags, keeps its facets inside the cylinder's as well: refined, its
    // mesh lost five degrees of its smallest angle.
    auto [t, c] = torus_and_cylinder(0.42, turn);
    std::vector<GrazingContact> unplaced;
    EXPECT_FALSE(detail::refined_grazing(scene_of({{t, 1}, {c, 1}}).snapped(), &unplaced)) << turn.name;
    EXPECT_TRUE(unplaced.empty()) << turn.name;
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

struct Contact {
  const char* name;
  double radius;
  double degrees;  // the angle where the surfaces cross
  double height;   // of the crossing circle
  double off;      // how far from it the walk may end: the gap of surfaces that touch falls as the square
};

class Tangent : public ::testing::TestWithParam<Contact> {};

// A cylinder tangent to the rim of the torus along a circle, or reaching a millionth into
// it, where the walls cross at 0.18 degrees 6.3e-4 above and below the rim: facets that
// place that crossing are a hundred times finer than the torus' own, all along two
// circles. They were refined to twenty times the facets of the scene, and the mesher then
// took half a minute to refuse the model. They stay as they are, and the circle is told
// where the surfaces cross, at their angle.
TEST_P(Tangent, ACylinderTouchingTheRimOfATorusLeavesItsFacetsAndTellsWhereTheWallsMeet) {
  const Contact& want = GetParam();
  auto [t, c] = torus_and_cylinder(want.radius, Turn{"upright", {0, 0, 1}, 0.0});
  std::vector<GrazingContact> unplaced;
  EXPECT_FALSE(detail::refined_grazing(scene_of({{t, 1}, {c, 1}}).snapped(), &unplaced));
  ASSERT_FALSE(unplaced.empty());
  double least_angle = 360.0;
  double most_angle = 0.0;
  for (const GrazingContact& g : unplaced) {
    EXPECT_EQ(g.solid, 0u);
    EXPECT_EQ(g.other, 1u);
    EXPECT_EQ(g.region, 1u);
    // Where no crossing was found, at the point of the facets that tells them wrong.
    EXPECT_NEAR(from_axis(g.at, {0, 0, 0}, {0, 0, 1}), want.radius, g.met ? 1e-6 : 4e-3);
    if (!g.met) continue;
    EXPECT_NEAR(std::fabs(g.at[2]), want.height, want.off);
    least_angle = std::fmin(least_angle, g.degrees);
    most_angle = std::fmax(most_angle, g.degrees);
  }
  // The walk onto the crossing reaches it from every facet of the circle but those that
  // meet the surfaces where they are parallel.
  EXPECT_NEAR(least_angle, want.degrees, 0.01);
  EXPECT_NEAR(most_angle, want.degrees, 0.01);
  // Around the whole circle, some facets' size apart.
  EXPECT_GE(unplaced.size(), 8u);
  // The assembled complex carries them.
  EXPECT_EQ(testing::assembled(scene_of({{t, 1}, {c, 1}})).grazing, unplaced);
}

INSTANTIATE_TEST_SUITE_P(Rims, Tangent,
                         ::testing::Values(Contact{"tangent", 0.4, 0.0, 0.0, 1e-4},
                                           Contact{"a_millionth_in", 0.400001, 0.1812, 6.3245e-4, 1e-6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::geom
