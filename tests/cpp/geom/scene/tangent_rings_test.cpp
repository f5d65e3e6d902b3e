// A ring of a torus's corners lying on a cylinder or cone that the torus touches all round a
// circle, taken by the cylinder or cone as a row of its own: the wall stays closed, every
// corner on its surface, and holds the ring's corners bit for bit; torus walls that cross,
// stand off or share a region with the other solid, or whose ring the other's facets hold
// already, leave the scene as it is. A ball in a bore of its radius takes the bore's cross-
// section at its centre as a ring of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "geom/analytic.hpp"
#include "geom/build/prim.hpp"
#include "geom/faceted_checks.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"

namespace tolvex::geom {
namespace {

using testing::scene_of;

struct Resting {
  const char* name;
  bool cone;     // a cone of radius 0.9 and height 0.9, tip up; else a rod of radius 0.3
  double off;    // how far the ring's tube stands off the wall
  bool turned;   // both turned off the axes and moved away
  bool taken;
  std::uint64_t columns = 24;  // of the cone or rod
};

// The cone or rod and the ring about the z axis touching it all round, `off` apart.
std::pair<Faceted, Faceted> solids(const Resting& c) {
  Faceted under, ring;
  if (c.cone) {
    under = frustum({0, 0, -0.6}, {0, 0, 0.9}, c.columns, 0.9, 0.0).value();
    ring = torus({0, 0, 0.3 - 0.45 + (0.12 + c.off) * std::sqrt(2.0)}, {0, 0, 1}, 32, 16, 0.45, 0.12).value();
  } else {
    under = frustum({0, 0, -0.8}, {0, 0, 1.6}, c.columns, 0.3, 0.3).value();
    ring = torus({0, 0, 0}, {0, 0, 1}, 32, 16, 0.5 + c.off, 0.2).value();
  }
  if (c.turned) {
    const auto placed = [](const Faceted& f) {
      Faceted r = f.rotated({0, 0, 0}, {1, 2, 3}, 0.7).value();
      return r.transformed({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1e3, -700, 1300});
    };
    under = placed(under);
    ring = placed(ring);
  }
  return {under, ring};
}

class Rings : public ::testing::TestWithParam<Resting> {};

TEST_P(Rings, TheWallTouchedAllRoundTakesTheRingAsARow) {
  const Resting& c = GetParam();
  auto [under, ring] = solids(c);
  const Scene scene = scene_of({{under, 1}, {ring, 2}}).snapped();
  const std::optional<Scene> taken = detail::tangent_rings(scene);
  ASSERT_EQ(taken.has_value(), c.taken);
  if (!taken) return;
  const Faceted& f = taken->solids[0];
  EXPECT_TRUE(testing::is_closed(f.tris));
  EXPECT_TRUE(testing::is_consistent(f));
  EXPECT_EQ(f.flats.size(), scene.solids[0].flats.size());
  EXPECT_TRUE(taken->solids[1].tris == scene.solids[1].tris);
  std::set<testing::Key> corners;
  for (std::size_t k = 0; k < f.tris.size(); ++k) {
    for (const Vec3& p : {f.tris[k].a, f.tris[k].b, f.tris[k].c}) {
      corners.insert(testing::key_of(p));
      if (f.tri_surface[k] == 0) EXPECT_NEAR(*surface_offset(f.surfaces[0], p), 0.0, 1e-12);
    }
  }
  // Every corner of the ring on the wall is one of the wall's.
  std::size_t on = 0;
  for (const csg::Tri& t : scene.solids[1].tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      if (std::fabs(*surface_offset(f.surfaces[0], p)) > 1e-9) continue;
      ++on;
      EXPECT_TRUE(corners.contains(testing::key_of(p)));
    }
  }
  EXPECT_GT(on, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TangentRings, Rings,
    ::testing::Values(Resting{"ring_on_a_cone", true, 0.0, false, true},
                      Resting{"ring_on_a_cone_turned_and_moved", true, 0.0, true, true},
                      Resting{"ring_round_a_rod", false, 0.0, false, true},
                      Resting{"ring_round_a_rod_turned_and_moved", false, 0.0, true, true},
                      // A millionth off, the walls keep apart: a hair, not a contact.
                      Resting{"ring_a_millionth_off_a_cone", true, 1e-6, false, false},
                      // The rod cuts through the ring's tube.
                      Resting{"ring_cut_by_a_rod", false, -0.05, false, false},
                      // Cut at the ring's angles, the rod's facets hold the ring's corners
                      // and chords already.
                      Resting{"ring_round_a_rod_of_its_columns", false, 0.0, true, false, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TangentRings, SolidsOfOneRegionStayAsTheyAre) {
  auto [under, ring] = solids(Resting{"one_region", false, 0.0, false, true});
  EXPECT_FALSE(detail::tangent_rings(scene_of({{under, 1}, {ring, 1}}).snapped()));
}


struct Seated {
  const char* name;
  double radius;  // of the ball in a bore of radius 0.3
  bool rows;      // the bore cut into rows, one of them at the ball's centre
  bool turned;    // both turned off the axes and moved away
  bool taken;
};

class Seats : public ::testing::TestWithParam<Seated> {};

TEST_P(Seats, ABallInABoreOfItsRadiusTakesTheBoresCrossSectionAsARing) {
  const Seated& c = GetParam();
  Faceted bore = c.rows ? cylinder_iso({0, 0, -0.8}, {0, 0, 1.6}, 24, 8, 0.3).value()
                        : frustum({0, 0, -0.8}, {0, 0, 1.6}, 24, 0.3, 0.3).value();
  Faceted ball = icosphere({0, 0, 0}, 3, c.radius).value();
  if (c.turned) {
    const auto placed = [](const Faceted& f) {
      Faceted r = f.rotated({0, 0, 0}, {1, 2, 3}, 0.7).value();
      return r.transformed({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1e3, -700, 1300});
    };
    bore = placed(bore);
    ball = placed(ball);
  }
  const Scene scene = scene_of({{bore, 1}, {ball, 2}}).snapped();
  const std::optional<Scene> taken = detail::tangent_rings(scene);
  ASSERT_EQ(taken.has_value(), c.taken);
  if (!taken) return;
  EXPECT_TRUE(taken->solids[0].tris == scene.solids[0].tris);
  const Faceted& f = taken->solids[1];
  EXPECT_TRUE(testing::is_closed(f.tris));
  EXPECT_TRUE(testing::is_consistent(f));
  const SurfaceKind& wall = scene.solids[0].surfaces[0];
  std::set<testing::Key> on;
  for (const csg::Tri& t : f.tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      EXPECT_NEAR(*surface_offset(f.surfaces[0], p), 0.0, 1e-12);
      // Off the circle, every corner of the ball stands inside the bore's chords.
      const double off = *surface_offset(wall, p);
      if (std::fabs(off) <= 1e-12) {
        on.insert(testing::key_of(p));
      } else {
        EXPECT_LT(off, -0.3 * (1.0 - std::cos(std::numbers::pi / 24)));
      }
    }
  }
  EXPECT_EQ(on.size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(
    TangentRings, Seats,
    ::testing::Values(Seated{"ball_in_a_bore", 0.3, false, false, true},
                      Seated{"ball_in_a_bore_turned_and_moved", 0.3, false, true, true},
                      Seated{"ball_in_a_bore_of_rows", 0.3, true, false, true},
                      // A millionth smaller, the ball stands off the bore all round.
                      Seated{"ball_a_millionth_smaller", 0.3 - 1e-6, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::geom
