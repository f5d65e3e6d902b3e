#include "geom/build/revolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "geom/faceted_checks.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/sweep.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;
using K = SurfaceKind;

constexpr double kPi = 3.141592653589793;

Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 unit3(const Vec3& a) {
  const double l = std::sqrt(dot3(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

// Height along the unit axis and distance from it of p, the axis through o.
std::pair<double, double> axial(const Vec3& p, const Vec3& o, const Vec3& axis) {
  const Vec3 a = unit3(axis);
  const Vec3 w = sub3(p, o);
  const double h = dot3(w, a);
  const Vec3 radial{w[0] - h * a[0], w[1] - h * a[1], w[2] - h * a[2]};
  return {h, std::sqrt(dot3(radial, radial))};
}

// How far p lies from the exact surface of the kind: every triangle corner of a revolved
// solid is a sample of its piece's curve, so it must lie on the surface up to rounding.
double off_surface(const SurfaceKind& kind, const Vec3& p) {
  if (const auto* s = kind.as<K::Plane>()) return std::fabs(dot3(unit3(s->normal), sub3(p, s->origin)));
  if (const auto* s = kind.as<K::Cylinder>()) return std::fabs(axial(p, s->origin, s->axis).second - s->radius);
  if (const auto* s = kind.as<K::Cone>()) {
    const auto [h, r] = axial(p, s->origin, s->axis);
    return std::fabs(r - s->slope * h) / std::sqrt(1.0 + s->slope * s->slope);
  }
  if (const auto* s = kind.as<K::Sphere>()) return std::fabs(std::sqrt(dot3(sub3(p, s->origin), sub3(p, s->origin))) - s->radius);
  if (const auto* s = kind.as<K::Torus>()) {
    const auto [h, r] = axial(p, s->origin, s->axis);
    return std::fabs(std::hypot(r - s->major_radius, h) - s->minor_radius);
  }
  if (const auto* s = kind.as<K::Revolution>()) {
    const auto [h, r] = axial(p, s->origin, s->axis);
    const NurbsCurve<2>::Point q{r, h};
    const auto c = s->profile->eval(s->profile->closest_param(q));
    return std::hypot(c[0] - r, c[1] - h);
  }
  return 1e300;  // a kind that a revolved solid never carries
}

struct RevolveCase {
  const char* name;
  std::vector<Point2> vertices;
  std::vector<ProfileEdge> edges;
  std::vector<K::Tag> kinds;  // one per piece
  double volume;              // of the exact full-turn solid
};

void PrintTo(const RevolveCase& c, std::ostream* os) { *os << c.name; }

ProfileEdge arc(double bulge) { return ProfileEdge{ProfileEdge::Arc{bulge}}; }
ProfileEdge spline(std::vector<Point2> interior) { return ProfileEdge{ProfileEdge::Spline{std::move(interior)}}; }

// The volume swept by the spline-sided profile, by Pappus over a dense polygon of the
// curve (the closing lines run on the axis and across the ends).
double spline_case_volume() {
  const std::vector<NurbsCurve<2>::Point> through{{1, 0}, {1.4, 0.3}, {1.2, 0.7}, {1, 1}};
  const auto c = NurbsCurve<2>::interpolate(through).value();
  const auto dom = c.domain();
  double v = 0.0;
  const int n = 20000;
  NurbsCurve<2>::Point prev = c.eval(dom[0]);
  for (int i = 1; i <= n; ++i) {
    const auto q = c.eval(dom[0] + (dom[1] - dom[0]) * i / n);
    // π ∫ r² dz over the frustum between consecutive samples.
    v += kPi / 3.0 * (q[1] - prev[1]) * (prev[0] * prev[0] + prev[0] * q[0] + q[0] * q[0]);
    prev = q;
  }
  return v;
}

// The lemon swept by the arc of the given bulge from (0, -1) to (0, 1), whose centre lies
// across the axis at r = -d: π ∫ (√(a² - z²) - d)² dz over [-1, 1].
double lemon_volume(double bulge) {
  const double half = 2.0 * std::atan(bulge);
  const double a = 1.0 / std::sin(half);
  const double d = a * std::cos(half);
  return kPi * (2.0 * a * a - 2.0 / 3.0 - 2.0 * d * a * a * std::asin(1.0 / a));
}

const std::vector<RevolveCase>& cases() {
  static const std::vector<RevolveCase> all{
      {"rectangle", {{0, 0}, {1, 0}, {1, 2}, {0, 2}}, {{}, {}, {}, {}},
       {K::kPlane, K::kCylinder, K::kPlane, K::kFacets}, 2.0 * kPi},
      {"clockwise_rectangle", {{0, 0}, {0, 2}, {1, 2}, {1, 0}}, {{}, {}, {}, {}},
       {K::kFacets, K::kPlane, K::kCylinder, K::kPlane}, 2.0 * kPi},
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {{}, {}, {}}, {K::kPlane, K::kCone, K::kFacets}, kPi / 3.0},
      {"frustum_ring", {{1, 0}, {2, 0}, {1.5, 1}, {1, 1}}, {{}, {}, {}, {}},
       {K::kPlane, K::kCone, K::kPlane, K::kCylinder}, kPi * (9.25 / 3.0 - 1.0)},
      {"half_disc", {{0, -1}, {0, 1}}, {arc(1.0), {}}, {K::kSphere, K::kFacets}, 4.0 * kPi / 3.0},
      // An arc bulging away from a centre across the axis sweeps the inner sheet of a
      // self-crossing torus; a torus of major radius |r| would put its corners off it.
      {"arc_centred_across_the_axis", {{0, -1}, {0, 1}}, {arc(0.9), {}}, {K::kRevolution, K::kFacets},
       lemon_volume(0.9)},
      {"off_axis_circle", {{1.5, 0}, {2.5, 0}}, {arc(1.0), arc(1.0)}, {K::kTorus, K::kTorus}, 2.0 * kPi * kPi * 2.0 * 0.25},
      {"spline_side", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{}, spline({{1.4, 0.3}, {1.2, 0.7}}), {}, {}},
       {K::kPlane, K::kRevolution, K::kPlane, K::kFacets}, spline_case_volume()},
  };
  return all;
}

struct Sweep {
  double angle;
  Vec3 origin;
  Vec3 axis;
};

class Revolved : public ::testing::TestWithParam<std::tuple<RevolveCase, Sweep>> {};

TEST_P(Revolved, IsClosedOutwardWithItsVolumeAndEveryCornerOnItsExactSurface) {
  const auto& [c, sweep] = GetParam();
  const auto r = revolve(c.vertices, c.edges, sweep.origin, sweep.axis, std::nullopt, 0, sweep.angle, 0.01);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Faceted& f = *r;
  EXPECT_TRUE(testing::is_closed(f.tris));
  EXPECT_TRUE(testing::is_consistent(f));
  EXPECT_EQ(f.frame, Frame::identity());
  EXPECT_TRUE(f.points.empty() && f.features.empty() && f.curves.empty());

  const bool full = sweep.angle >= 2.0 * kPi;
  ASSERT_EQ(f.surfaces.size(), c.kinds.size() + (full ? 0 : 2));
  for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(f.surfaces[i].tag(), c.kinds[i]) << "kind " << i;
  EXPECT_EQ(f.flats.size(), full ? 0u : 2u);
  for (std::size_t i = c.kinds.size(); i < f.surfaces.size(); ++i) EXPECT_EQ(f.surfaces[i].tag(), K::kPlane);

  // Positive for a closed surface means outward; a chord tolerance of 1 % in both
  // directions loses at most about 3 % of the volume (a sphere's worst case).
  const double expected = c.volume * sweep.angle / (2.0 * kPi);
  const double v = signed_volume(f.tris);
  EXPECT_GT(v, 0.0);
  EXPECT_NEAR(v, expected, 0.035 * expected);
  EXPECT_LE(v, expected * (1.0 + 1e-9)) << "a faceted solid inscribed in the exact one is smaller";

  double worst = 0.0;
  for (std::size_t t = 0; t < f.tris.size(); ++t) {
    const auto& kind = f.surfaces[f.tri_surface[t]];
    for (const Vec3& p : {f.tris[t].a, f.tris[t].b, f.tris[t].c}) worst = std::fmax(worst, off_surface(kind, p));
  }
  EXPECT_LT(worst, 1e-9);
}

std::string revolved_name(const ::testing::TestParamInfo<Revolved::ParamType>& info) {
  static const std::array<const char*, 4> sweeps{"full_z", "quarter_z", "full_tilted", "partial_tilted"};
  return std::string(std::get<0>(info.param).name) + "_" + sweeps[info.index % 4];
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Revolved,
    ::testing::Combine(::testing::ValuesIn(cases()),
                       ::testing::Values(Sweep{2.0 * kPi, {0, 0, 0}, {0, 0, 1}}, Sweep{kPi / 2.0, {0, 0, 0}, {0, 0, 1}},
                                         Sweep{2.0 * kPi, {1, -2, 3}, {1, 2, -2}}, Sweep{4.0, {1, -2, 3}, {1, 2, -2}})),
    revolved_name);

TEST(RevolveAt, RectangleAboutZGetsItsKindsAndTriangleCounts) {
  const std::vector<Point2> v{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
  const std::vector<ProfileEdge> e(4);
  std::vector<double> angles;
  for (int i = 0; i < 12; ++i) angles.push_back(i * 2.0 * kPi / 12.0);
  const auto r = revolve_at(v, e, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, angles, true, std::nullopt, 0.01);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->surfaces.size(), 4u);
  const auto* bottom = r->surfaces[0].as<K::Plane>();
  ASSERT_NE(bottom, nullptr);
  expect_near3(bottom->origin, {0, 0, 0}, 0);
  expect_near3(bottom->normal, {0, 0, -1}, 0);
  const auto* side = r->surfaces[1].as<K::Cylinder>();
  ASSERT_NE(side, nullptr);
  expect_near3(side->origin, {0, 0, 0}, 0);
  expect_near3(side->axis, {0, 0, 1}, 0);
  expect_near3(side->reference, {0, 1, 0}, 0);
  EXPECT_EQ(side->radius, 1.0);
  const auto* top = r->surfaces[2].as<K::Plane>();
  ASSERT_NE(top, nullptr);
  expect_near3(top->origin, {0, 0, 2}, 0);
  expect_near3(top->normal, {0, 0, 1}, 0);
  EXPECT_EQ(r->surfaces[3].tag(), K::kFacets);
  std::array<int, 4> per{};
  for (const std::uint32_t s : r->tri_surface) ++per[s];
  EXPECT_EQ(per, (std::array<int, 4>{12, 24, 12, 0}));
  EXPECT_TRUE(r->flats.empty());
  EXPECT_NEAR(signed_volume(r->tris), 6.0, 1e-12);  // 12-gon area 3, height 2
  EXPECT_TRUE(testing::is_closed(r->tris));
}

TEST(RevolveAt, QuarterTurnAddsTwoCapPlanesAndFlatFacetsAfterTheSides) {
  const std::vector<Point2> v{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
  const std::vector<ProfileEdge> e(4);
  const std::vector<double> angles{0.0, kPi / 2.0};
  const auto r = revolve_at(v, e, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, angles, false, std::nullopt, 0.01);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->surfaces.size(), 6u);
  const auto* start = r->surfaces[4].as<K::Plane>();
  const auto* end = r->surfaces[5].as<K::Plane>();
  ASSERT_TRUE(start && end);
  expect_near3(start->normal, {1, 0, 0});
  expect_near3(end->normal, {0, -1, 0});
  ASSERT_EQ(r->flats.size(), 2u);
  const std::size_t sides = r->tris.size() - 4;
  EXPECT_EQ(r->flats[0].first, sides);
  EXPECT_EQ(r->flats[0].end, sides + 2);
  EXPECT_EQ(r->flats[0].surface, 4u);
  EXPECT_EQ(r->flats[1].first, sides + 2);
  EXPECT_EQ(r->flats[1].end, sides + 4);
  EXPECT_EQ(r->flats[1].surface, 5u);
  // Each cap faces along its plane normal: start against the sweep, end along it.
  for (const FlatFacet& ff : r->flats) {
    const Vec3 n = unit3(r->surfaces[ff.surface].as<K::Plane>()->normal);
    for (std::size_t t = ff.first; t < ff.end; ++t) {
      const csg::Tri& tr = r->tris[t];
      const Vec3 ab = sub3(tr.b, tr.a), ac = sub3(tr.c, tr.a);
      const Vec3 c{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
      EXPECT_GT(dot3(c, n), 0.0);
    }
  }
  EXPECT_NEAR(signed_volume(r->tris), 1.0, 1e-12);
  EXPECT_TRUE(testing::is_closed(r->tris));
}

TEST(RevolveAt, ClockwiseProfileCoversTheSameSurfaceButItsPlaneNormalsPointIn) {
  const std::vector<Point2> ccw{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
  const std::vector<Point2> cw{{0, 0}, {0, 2}, {1, 2}, {1, 0}};
  const std::vector<ProfileEdge> e(4);
  std::vector<double> angles;
  for (int i = 0; i < 12; ++i) angles.push_back(i * 2.0 * kPi / 12.0);
  const auto a = revolve_at(ccw, e, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, angles, true, std::nullopt, 0.01);
  const auto b = revolve_at(cw, e, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, angles, true, std::nullopt, 0.01);
  ASSERT_TRUE(a && b);
  EXPECT_DOUBLE_EQ(signed_volume(a->tris), signed_volume(b->tris));
  EXPECT_TRUE(testing::is_closed(b->tris));
  // cw pieces: axis, top edge (z = 2), side, bottom edge (z = 0).
  const auto* top = b->surfaces[1].as<K::Plane>();
  const auto* bottom = b->surfaces[3].as<K::Plane>();
  ASSERT_TRUE(top && bottom);
  expect_near3(top->origin, {0, 0, 2}, 0);
  expect_near3(top->normal, {0, 0, -1}, 0);
  expect_near3(bottom->normal, {0, 0, 1}, 0);
  // The same corners (the quads are split along the other diagonal), closed and of the
  // same positive volume: the same solid, facing out.
  std::set<testing::Key> ka, kb;
  for (const auto& t : a->tris) ka.insert({testing::key_of(t.a), testing::key_of(t.b), testing::key_of(t.c)});
  for (const auto& t : b->tris) kb.insert({testing::key_of(t.a), testing::key_of(t.b), testing::key_of(t.c)});
  EXPECT_EQ(ka, kb);
  EXPECT_EQ(ka.size(), 12u * 2u + 2u);
}

TEST(RevolveAt, ArcCentreNearTheAxisGivesASphereWithFixedWorldDirections) {
  struct Case {
    double offset;  // of the profile from the axis, in units of the profile's size d = 2
    K::Tag kind;
  };
  for (const Case c : {Case{0.0, K::kSphere}, Case{1e-12, K::kSphere}, Case{5e-11, K::kTorus}}) {
    const double r = 2.0 * c.offset;
    const std::vector<Point2> v{{r, -1}, {r, 1}};
    const std::vector<ProfileEdge> e{arc(1.0), {}};
    // About the x axis: a sphere keeps the z axis and the y reference anyway.
    const auto f = revolve_at(v, e, {5, 0, 0}, {1, 0, 0}, {0, 1, 0}, std::vector<double>{0, 2, 4}, true,
                              std::nullopt, 0.01);
    ASSERT_TRUE(f.has_value()) << c.offset;
    EXPECT_EQ(f->surfaces[0].tag(), c.kind) << c.offset;
    if (const auto* s = f->surfaces[0].as<K::Sphere>()) {
      expect_near3(s->origin, {5, 0, 0}, 1e-15);
      expect_near3(s->axis, {0, 0, 1}, 0);
      expect_near3(s->reference, {0, 1, 0}, 0);
      EXPECT_DOUBLE_EQ(s->radius, 1.0);
    }
  }
}

TEST(RevolveAt, SlantedLineGivesAConeWithItsApexAxisAndSlope) {
  const std::vector<Point2> v{{0, 0}, {2, 0}, {1.5, 1}, {0, 1}};
  const std::vector<ProfileEdge> e(4);
  const auto f = revolve_at(v, e, {1, 1, 1}, {0, 0, 1}, {0, 1, 0}, std::vector<double>{0, 2, 4}, true, std::nullopt,
                            0.01);
  ASSERT_TRUE(f.has_value());
  const auto* cone = f->surfaces[1].as<K::Cone>();
  ASSERT_NE(cone, nullptr);
  expect_near3(cone->origin, {1, 1, 5}, 0);
  expect_near3(cone->axis, {0, 0, -1}, 0);
  EXPECT_EQ(cone->slope, 0.5);
  expect_near3(cone->reference, reference_direction({0, 0, -1}), 0);
}

TEST(Revolve, PicksItsAngularStepsFromToleranceMinimumAndTargetSize) {
  // The bottom line runs from the axis, so it makes one triangle per angular step.
  const std::vector<Point2> v{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
  const std::vector<ProfileEdge> e(4);
  struct Case {
    double angle;
    std::uint64_t min_segments;
    std::optional<double> size;
    int steps;
  };
  for (const Case c : {Case{2 * kPi, 0, std::nullopt, 23}, Case{2 * kPi, 40, std::nullopt, 40},
                       Case{kPi, 23, std::nullopt, 12}, Case{kPi, 0, 0.1, 48}, Case{0.01, 0, std::nullopt, 1}}) {
    const auto f = revolve(v, e, {0, 0, 0}, {0, 0, 2}, c.size, c.min_segments, c.angle, 0.01);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(std::count(f->tri_surface.begin(), f->tri_surface.end(), 0u), c.steps) << c.angle << " " << c.min_segments;
    EXPECT_EQ(f->flats.size(), c.angle < 2 * kPi ? 2u : 0u);
    EXPECT_TRUE(testing::is_closed(f->tris));
  }
}

}  // namespace
}  // namespace tolvex::geom
