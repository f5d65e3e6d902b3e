#include "tet/surface/stereo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "curved_fixtures.hpp"
#include "geom/vec.hpp"
#include "tet/surface/map.hpp"

namespace tolvex::tet::surface {
namespace {

using testing::dist;
using testing::kPi;
using testing::V3;
using Facet = std::array<Point, 3>;

// The sphere of radius 2 about (1, -1, 0.5).
const V3 kCentre{1, -1, 0.5};
constexpr double kR = 2.0;

V3 on_sphere(double lon, double lat) {
  return {kCentre[0] + kR * std::cos(lat) * std::cos(lon), kCentre[1] + kR * std::cos(lat) * std::sin(lon),
          kCentre[2] + kR * std::sin(lat)};
}

// Facets of the sphere between two latitudes (in degrees), as a latitude-longitude grid.
std::vector<Facet> zone(double lat0, double lat1, int rows = 12, int cols = 24) {
  std::vector<Facet> out;
  for (int i = 0; i < rows; ++i) {
    const double a = (lat0 + (lat1 - lat0) * i / rows) * kPi / 180;
    const double b = (lat0 + (lat1 - lat0) * (i + 1) / rows) * kPi / 180;
    for (int j = 0; j < cols; ++j) {
      const double u = 2 * kPi * j / cols;
      const double v = 2 * kPi * (j + 1) / cols;
      out.push_back({on_sphere(u, a), on_sphere(v, a), on_sphere(v, b)});
      out.push_back({on_sphere(u, a), on_sphere(v, b), on_sphere(u, b)});
    }
  }
  return out;
}

std::vector<Point> circle(double lat_deg, int n = 24) {
  std::vector<Point> out;
  for (int k = 0; k < n; ++k) out.push_back(on_sphere(2 * kPi * k / n, lat_deg * kPi / 180));
  return out;
}

brep::Surface::Sphere sphere() { return {kCentre, {1, 0, 0}, {0, 0, 1}, kR}; }

TEST(Stereo, PoleChoiceByFaceShape) {
  struct Case {
    std::string name;
    std::vector<Facet> facets;
    std::vector<std::vector<Point>> loops;
    std::optional<V3> pole;  // none: no chart
  };
  const std::vector<Case> cases = {
      // A cap above latitude 30: the pole goes opposite its facets.
      {"cap", zone(30, 90), {circle(30)}, V3{0, 0, -1}},
      // A cap down to latitude -80 leaves no candidate 15 degrees clear of its facets.
      {"cap reaching past 165 degrees", zone(-80, 90), {circle(-80)}, std::nullopt},
      // A zone between two circles: its facet directions nearly cancel, and the
      // direction through the narrower hole wins.
      {"zone", zone(-50, 35), {circle(35), circle(-50)}, V3{0, 0, 1}},
      {"whole sphere", zone(-90, 90), {}, std::nullopt},
      // Facets of the whole ball but for a cap 40 degrees wide, as a fan of a few wide
      // facets about a point leaves between their centroids: still the whole sphere.
      {"whole sphere with a gap between its facets' centroids", zone(-90, 50), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto st = Stereo::of(sphere(), c.facets, c.loops);
    ASSERT_EQ(st.has_value(), c.pole.has_value()) << c.name;
    if (!st) continue;
    EXPECT_LE(dist(st->pole, *c.pole), 1e-9) << c.name;
    // A right-handed orthonormal frame.
    EXPECT_LE(dist(geom::vec::cross(st->e1, st->e2), st->pole), 1e-12) << c.name;
    EXPECT_NEAR(geom::vec::dot(st->e1, st->pole), 0.0, 1e-12) << c.name;
  }
}

TEST(Stereo, FrameOfThePoleAndTheAntipodeAtTheOrigin) {
  // No facets and a square loop above the centre: both directions through it tie (no
  // facet to come near), and the earlier, up through the loop, is kept exactly.
  const std::vector<std::vector<Point>> loops = {{{kCentre[0] + 1, kCentre[1], kCentre[2] + 1.5},
                                                  {kCentre[0], kCentre[1] + 1, kCentre[2] + 1.5},
                                                  {kCentre[0] - 1, kCentre[1], kCentre[2] + 1.5},
                                                  {kCentre[0], kCentre[1] - 1, kCentre[2] + 1.5}}};
  const auto st = Stereo::of(sphere(), {}, loops);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->pole, (V3{0, 0, 1}));
  EXPECT_EQ(st->e1, (V3{0, 1, 0}));
  EXPECT_EQ(st->e2, (V3{-1, 0, 0}));
  const P2 q = st->to_chart(on_sphere(0, -kPi / 2));
  EXPECT_LE(std::hypot(q[0], q[1]), 1e-12);
  EXPECT_LE(dist(st->lift(0, 0), {kCentre[0], kCentre[1], kCentre[2] - kR}), 1e-15);
}

TEST(Stereo, SpherePointsLiftBackFromTheChart) {
  const auto st = Stereo::of(sphere(), zone(-10, 90), std::vector<std::vector<Point>>{circle(-10)});
  ASSERT_TRUE(st);
  const Map map{*st};
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 24; ++j) {
      const V3 p = on_sphere(2 * kPi * j / 24 + 0.1, (-75.0 + 165.0 * i / 29) * kPi / 180);
      const P2 q = map.to_chart(p);
      EXPECT_LE(dist(map.lift(q), p), 1e-12);
      // The chart is conformal: its stretch is the ratio of a small step's lengths.
      const P2 q2{q[0] + 1e-6, q[1]};
      EXPECT_NEAR(1e-6 / dist(map.lift(q2), map.lift(q)), map.stretch(q), 1e-5 * map.stretch(q));
    }
  }
  // Near the antipode a chart distance is the radius times the angle.
  const V3 a = geom::vec::add(kCentre, geom::vec::scale(geom::vec::add(geom::vec::scale(st->pole, -std::cos(1e-4)),
                                                                        geom::vec::scale(st->e1, std::sin(1e-4))),
                                                          kR));
  EXPECT_NEAR(std::hypot(map.to_chart(a)[0], map.to_chart(a)[1]), kR * 1e-4, 1e-12);
  // The centre itself and the pole stay finite in the chart.
  for (const V3& p : {kCentre, on_sphere(0, kPi / 2)}) {
    const P2 q = map.to_chart(p);
    EXPECT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]));
  }
  EXPECT_TRUE(std::isinf(map.cap({0, 0})));
}

}  // namespace
}  // namespace tolvex::tet::surface
