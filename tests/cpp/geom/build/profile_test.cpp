/*
 * Tests profile_pieces, which splits a closed 2D profile of line, arc and spline edges into typed
 * pieces with per-edge sample points, and the builders that extrude such shapes. The sample counts
 * show how the chord tolerance and an optional target size set the arc steps, and how spline
 * samples grow with their interior points. The extrusion tests cover ring direction, hole walls,
 * plane normals, closed versus open spline profiles, and the NACA 0012 curve's endpoints.
 */
#include "geom/build/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "geom/faceted_checks.hpp"
#include "geom/build/prim.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;
using K = SurfaceKind;

constexpr double kPi = 3.141592653589793;

TEST(ProfilePieces, SamplesArcsSplinesAndLinesFromTheirStartPoints) {
  // A 2 × 1 rectangle traversed counter-clockwise. Edge i runs from vertex i to vertex i + 1.
  const std::vector<Point2> v{{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  std::vector<ProfileEdge> e(4);
  e[0].kind = ProfileEdge::Arc{0.0};  // a line
  e[1].kind = ProfileEdge::Spline{{{2.5, 0.3}, {2.5, 0.7}}};
  e[2].kind = ProfileEdge::Arc{1.0};  // half circle over the top edge
  const auto r = profile_pieces(v, e, std::nullopt, 0.01);
  ASSERT_TRUE(r.has_value());
  // Each edge gets one sample list that starts at its first vertex and stops before the next
  // edge's start, so a line keeps a single point.
  ASSERT_EQ(r->samples.size(), 4u);
  EXPECT_EQ(r->samples[0].size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Piece::Line>(r->pieces[0].kind));
  EXPECT_EQ(r->samples[1].size(), 24u);  // min(8·2, 248) + 8
  EXPECT_TRUE(std::holds_alternative<Piece::Spline>(r->pieces[1].kind));
  // Tolerance 0.01: 23 steps per turn, so 12 for the half turn.
  EXPECT_EQ(r->samples[2].size(), 12u);
  const auto& arc = std::get<Piece::Arc>(r->pieces[2].kind);
  EXPECT_DOUBLE_EQ(arc.radius, 1.0);
  // Bulge 1 over the chord from (2, 1) to (0, 1) gives a half circle of radius 1 about the chord
  // midpoint.
  EXPECT_NEAR(arc.centre[0], 1.0, 1e-15);
  EXPECT_NEAR(arc.centre[1], 1.0, 1e-15);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r->samples[i].front(), v[i]);
  // The arc bulges out of the square (counter-clockwise from (2, 1) to (0, 1)).
  for (const Point2& p : r->samples[2]) {
    EXPECT_NEAR(std::hypot(p[0] - 1.0, p[1] - 1.0), 1.0, 1e-15);
    EXPECT_GE(p[1], 1.0);
  }
  // A target size asks for more steps: 3π·R / h per turn.
  const auto fine = profile_pieces(v, e, 0.1, 0.01);
  EXPECT_EQ(fine->samples[2].size(), 48u);  // ceil(3π/0.1) = 95 per turn, 48 for half

  std::vector<ProfileEdge> many(4);
  std::vector<Point2> interior;
  for (int i = 0; i < 31; ++i) interior.push_back({2.0 + 0.3 * std::sin(kPi * (i + 1) / 32.0), (i + 1) / 32.0});
  many[1].kind = ProfileEdge::Spline{interior};
  // Here 8·31 = 248 reaches the cap in the formula above, giving 248 + 8 = 256.
  EXPECT_EQ(profile_pieces(v, many, std::nullopt, 0.01)->samples[1].size(), 256u);
}

TEST(ExtrudePolygon, AClockwiseRingGivesTheSameSolidWithWallsFromItsLastVertex) {
  const Ring ccw{{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  const Ring cw{{0, 1}, {2, 1}, {2, 0}, {0, 0}};
  // Both rings trace the same rectangle in opposite directions, and extruding it by 3 gives volume
  // 6 either way.
  const auto a = extrude_polygon(ccw, {}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3});
  const auto b = extrude_polygon(cw, {}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3});
  ASSERT_TRUE(a && b);
  EXPECT_DOUBLE_EQ(signed_volume(a->tris), 6.0);
  EXPECT_DOUBLE_EQ(signed_volume(b->tris), 6.0);
  // Wall 0 of the clockwise ring runs from its last vertex (0, 0).
  expect_near3(b->surfaces[2].as<K::Plane>()->origin, {1, 1, 1});
  // The normal is not unit: its length 6 is edge length 2 × height 3, pointing −y out of the
  // bottom wall.
  expect_near3(b->surfaces[2].as<K::Plane>()->normal, {0, -6, 0});
}

TEST(ExtrudePolygon, HoleWallsFaceIntoTheHole) {
  const auto f = extrude_polygon(Ring{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, std::vector<Ring>{{{1, 1}, {3, 1}, {3, 3}, {1, 3}}},
                                 {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->surfaces.size(), 10u);
  // Kinds 6–9 follow the 2 caps and 4 outer walls. Each hole-wall normal must point toward the
  // hole centre (2, 2), out of the solid.
  for (std::size_t k = 6; k < 10; ++k) {
    const auto* p = f->surfaces[k].as<K::Plane>();
    const Vec3 to_centre{2 - p->origin[0], 2 - p->origin[1], 0};
    EXPECT_GT(p->normal[0] * to_centre[0] + p->normal[1] * to_centre[1], 0.0) << k;
  }
  // The first flat's polygon keeps the hole.
  EXPECT_EQ(f->flats[0].polygon.holes().size(), 1u);
}

TEST(ExtrudeSplineProfile, ClosedCurvesGetThreeKindsAndOpenOnesAClosingPlane) {
  std::vector<std::array<double, 2>> ring;
  for (int i = 0; i <= 8; ++i) ring.push_back({std::cos(2 * kPi * i / 8), std::sin(2 * kPi * i / 8)});
  // The end point is made exactly equal to the start, because cos and sin of 2π round slightly
  // off.
  ring.back() = ring.front();
  auto closed = std::make_shared<const NurbsCurve<2>>(*NurbsCurve<2>::interpolate(ring));
  const auto f = extrude_spline_profile(closed, 64, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->surfaces.size(), 3u);
  EXPECT_EQ(f->surfaces[2].tag(), K::kExtrusion);
  // Pointer equality: the extrusion kind holds the same curve object, not a copy.
  EXPECT_EQ(f->surfaces[2].as<K::Extrusion>()->profile, closed);
  EXPECT_TRUE(testing::is_consistent(*f));
  EXPECT_TRUE(testing::is_closed(f->tris));
  // The curve follows the unit circle, so the volume is close to π · 1² · 2.
  EXPECT_NEAR(signed_volume(f->tris), 2 * kPi, 0.05);

  // This section is open, so a fourth kind, a plane, closes the gap.
  const auto wing = extrude_spline_profile(*naca0012_profile(8, 1), 40, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_TRUE(wing.has_value());
  ASSERT_EQ(wing->surfaces.size(), 4u);
  EXPECT_EQ(wing->surfaces[3].tag(), K::kPlane);
  EXPECT_TRUE(testing::is_closed(wing->tris));
}

TEST(Naca0012, RunsFromTheUpperToTheLowerTrailingEdge) {
  const auto c = naca0012_profile(4, 1.0);
  ASSERT_TRUE(c.has_value());
  const auto& knots = (*c)->knots();
  // The domain of a clamped B-spline runs from knots[degree] to knots[number of controls].
  const auto first = (*c)->eval(knots[(*c)->degree()]);
  const auto last = (*c)->eval(knots[(*c)->controls().size()]);
  EXPECT_NEAR(first[0], 1.0, 1e-12);
  // At x = 1 the standard 4-digit thickness formula leaves a half-thickness of 0.00126 above and
  // below the chord.
  EXPECT_NEAR(first[1], 0.00126, 1e-9);
  EXPECT_NEAR(last[0], 1.0, 1e-12);
  EXPECT_NEAR(last[1], -0.00126, 1e-9);
  EXPECT_EQ((*c)->controls().size(), 9u);
  const auto nose = (*naca0012_profile(4, 2.0))->eval(0.5);
  EXPECT_LT(nose[0], 0.5);  // the middle parameter sits near the leading edge
}

}  // namespace
}  // namespace tolvex::geom
