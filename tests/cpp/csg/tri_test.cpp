#include "csg/tri.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "csg/facet.hpp"
#include "csg/tri_tri.hpp"
#include "platform/error.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {
namespace {

using Kind = TriTriIsect::Kind;

std::string internal_message(auto&& f) {
  try {
    f();
  } catch (const InternalError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Tri, ProjectionAxisDropsTheLargestNormalComponentWithExactSign) {
  struct Case {
    Tri t;
    Axis axis;
    Sign sign;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, Axis::Z, Sign::Positive},
      {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, Axis::Z, Sign::Negative},
      // |n_x| = |n_y| > |n_z|: the tie goes to x.
      {{{0, 0, 0}, {0, 0, 1}, {1, -1, 0}}, Axis::X, Sign::Positive},
      {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Axis::X, Sign::Positive},
      {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, Axis::Y, Sign::Positive},
  };
  for (const Case& c : cases) {
    const auto [axis, sign] = c.t.projection_axis();
    EXPECT_EQ(axis, c.axis) << debug_text(c.t);
    EXPECT_EQ(sign, c.sign) << debug_text(c.t);
    EXPECT_FALSE(c.t.is_degenerate());
  }
}

TEST(Tri, CollinearTriangleIsDegenerateAndHasNoProjectionAxis) {
  const Tri t{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  EXPECT_TRUE(t.is_degenerate());
  EXPECT_EQ(internal_message([&] { (void)t.projection_axis(); }),
            "degenerate (zero-area) triangle: [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0], [2.0, 2.0, 2.0]]");
  const Tri bad{{0, 0, 0}, {std::nan(""), 0, 0}, {0, 1, 0}};
  EXPECT_EQ(internal_message([&] { (void)bad.projection_axis(); }), "finite coordinates");
}

TEST(Tri, ContainsCoplanarCountsEdgesAndVerticesAsInside) {
  const Tri t{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const auto [axis, s] = t.projection_axis();
  EXPECT_TRUE(t.contains_coplanar(Point3(1, 1, 0), axis, s));    // on the hypotenuse
  EXPECT_TRUE(t.contains_coplanar(Point3(2, 0, 0), axis, s));    // a vertex
  EXPECT_TRUE(t.contains_coplanar(Point3(0.5, 0.5, 0), axis, s));
  EXPECT_FALSE(t.contains_coplanar(Point3(1.5, 1, 0), axis, s));
  EXPECT_FALSE(t.contains_coplanar(Point3(-1e-300, 0.5, 0), axis, s));
}

// A point given by its doubles takes the predicate on them directly; the same position as
// a line-plane crossing takes the general forms. Both must agree, on and off the edges.
TEST(Tri, ContainsCoplanarAgreesForExplicitAndConstructedPoints) {
  const std::vector<Tri> tris = {
      {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
      {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}},
      {{0.1, 0.3, 1}, {0.1, 0.3, 4}, {0.1, 2.7, 1}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Tri& t : tris) {
    const auto [axis, s] = t.projection_axis();
    const Vec3 n{(t.b[1] - t.a[1]) * (t.c[2] - t.a[2]) - (t.b[2] - t.a[2]) * (t.c[1] - t.a[1]),
                 (t.b[2] - t.a[2]) * (t.c[0] - t.a[0]) - (t.b[0] - t.a[0]) * (t.c[2] - t.a[2]),
                 (t.b[0] - t.a[0]) * (t.c[1] - t.a[1]) - (t.b[1] - t.a[1]) * (t.c[0] - t.a[0])};
    std::vector<Vec3> probes = {t.a, t.b, t.c};
    for (double u : {-0.25, 0.0, 0.25, 0.5, 1.0, 1.25})
      for (double v : {-1e-300, 0.0, 0.5, 1.0 / 3.0})
        probes.push_back({t.a[0] + u * (t.b[0] - t.a[0]) + v * (t.c[0] - t.a[0]),
                          t.a[1] + u * (t.b[1] - t.a[1]) + v * (t.c[1] - t.a[1]),
                          t.a[2] + u * (t.b[2] - t.a[2]) + v * (t.c[2] - t.a[2])});
    for (const Vec3& p : probes) {
      // The line from p along the normal meets the plane through p parallel to t at p.
      const Vec3 q{p[0] + n[0], p[1] + n[1], p[2] + n[2]};
      const Vec3 r{p[0] + (t.b[0] - t.a[0]), p[1] + (t.b[1] - t.a[1]), p[2] + (t.b[2] - t.a[2])};
      const Vec3 w{p[0] + (t.c[0] - t.a[0]), p[1] + (t.c[1] - t.a[1]), p[2] + (t.c[2] - t.a[2])};
      const Point3 built(Point3::Lpi{p, q, p, r, w});
      ASSERT_FALSE(built.is_explicit());
      ASSERT_TRUE(Point3::coincides(built, Point3(p)));
      EXPECT_EQ(t.contains_coplanar(Point3(p), axis, s), t.contains_coplanar(built, axis, s))
          << debug_text(t) << " " << debug_points(&p, 1);
    }
  }
}

// The intersection table: each case names what the two triangles share.
struct IsectCase {
  const char* name;
  Tri t1, t2;
  Kind kind;
  int explicit_points;  // how many of the reported points are input vertices
};

class TriTriTable : public ::testing::TestWithParam<IsectCase> {};

TEST_P(TriTriTable, ReportsTheCommonPart) {
  const IsectCase& c = GetParam();
  for (bool swapped : {false, true}) {
    const TriTriIsect r = swapped ? tri_tri_intersection(c.t2, c.t1) : tri_tri_intersection(c.t1, c.t2);
    ASSERT_EQ(r.kind, c.kind) << c.name << (swapped ? " (swapped)" : "");
    int n_explicit = 0;
    std::vector<const Point3*> pts;
    if (r.kind == Kind::Point) pts = {&r.a};
    if (r.kind == Kind::Segment) pts = {&r.a, &r.b};
    for (const Point3* p : pts) {
      n_explicit += p->is_explicit();
      // Every reported point lies in both triangles' planes and inside both.
      for (const Tri* t : {&c.t1, &c.t2}) {
        const auto [axis, s] = t->projection_axis();
        EXPECT_TRUE(t->contains_coplanar(*p, axis, s)) << c.name;
      }
    }
    EXPECT_EQ(n_explicit, c.explicit_points) << c.name;
    if (r.kind == Kind::Segment) {
      EXPECT_FALSE(Point3::coincides(r.a, r.b));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriTriTable,
    ::testing::Values(
        IsectCase{"shared vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {-1, 0, 1}, {0, -1, 1}},
                  Kind::Point, 1},
        IsectCase{"shared edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                  Kind::Segment, 2},
        IsectCase{"edge pierces the interior", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
                  {{1, 1, -1}, {1, 1, 1}, {10, 10, -1}}, Kind::Segment, 0},
        IsectCase{"edge meets the other edge", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
                  {{2, 2, -1}, {2, 2, 1}, {10, 10, 0}}, Kind::Point, 0},
        IsectCase{"interiors cross", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, -1, -1}, {1, 5, -1}, {1, 1, 2}},
                  Kind::Segment, 0},
        IsectCase{"vertex on the plane inside", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, 1, 0}, {1, 1, 3}, {2, 1, 3}},
                  Kind::Point, 1},
        IsectCase{"touching the plane outside", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 2, 0}, {2, 2, 1}, {3, 2, 1}},
                  Kind::None, 0},
        IsectCase{"separated", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}, Kind::None, 0},
        IsectCase{"coplanar overlapping", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}},
                  Kind::Coplanar, 0},
        IsectCase{"coplanar disjoint", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}},
                  Kind::Coplanar, 0}),
    [](const ::testing::TestParamInfo<IsectCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (ch == ' ') ch = '_';
      }
      return n;
    });

TEST(TriTri, PiercingPointIsTheExactLinePlaneCrossing) {
  const Tri t1{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Tri t2{{2, 2, -1}, {2, 2, 1}, {10, 10, 0}};
  const TriTriIsect r = tri_tri_intersection(t1, t2);
  ASSERT_EQ(r.kind, Kind::Point);
  ASSERT_EQ(r.a.kind(), Point3::Kind::Lpi);
  EXPECT_TRUE(Point3::coincides(r.a, Point3(2, 2, 0)));
  // t2's edge is found first: the line of that edge with t1's plane.
  EXPECT_EQ(r.a.lpi()->p, (Vec3{2, 2, -1}));
}

// The crossings of t's edges that boundary_candidates keeps, against the containment of
// each crossing point (made exactly) in u: on a small integer grid edges pass through u's
// corners and along its edge lines exactly, where the decision is closest.
// plane_side answers corners, shared axis planes and lines along an axis edge of t by
// comparisons; every answer must be the exact orient3d sign. Triangles on a coarse
// lattice with an edge along an axis (or two equal corners), and points that share one,
// two or three coordinates with a corner, put every shortcut and the test beside it to work.
TEST(TriTri, PlaneSideIsTheExactOrientationOnAxisAlignedInput) {
  std::uint64_t x = 0x2545f4914f6cdd1dull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  auto coord = [&] { return static_cast<double>(next() % 4) * 0.1 + 0.3; };
  auto point = [&] { return Vec3{coord(), coord(), coord()}; };
  std::array<int, 3> seen{};  // Negative, Zero, Positive
  for (int trial = 0; trial < 20000; ++trial) {
    Vec3 a = point(), b = point(), c = point();
    // An edge along axis k: b takes a's other two coordinates.
    const int k = static_cast<int>(next() % 4);
    if (k < 3) {
      b[(k + 1) % 3] = a[(k + 1) % 3];
      b[(k + 2) % 3] = a[(k + 2) % 3];
    }
    const Tri t = next() % 2 ? Tri{a, b, c} : Tri{c, a, b};
    Vec3 q = point();
    const Vec3& corner = next() % 3 == 0 ? a : next() % 2 ? b : c;
    for (int d = 0; d < 3; ++d) {
      if (next() % 2) q[d] = corner[d];
    }
    const double r = tolvex::orient3d(t.a.data(), t.b.data(), t.c.data(), q.data());
    const Sign want = r > 0.0 ? Sign::Positive : r < 0.0 ? Sign::Negative : Sign::Zero;
    ASSERT_EQ(plane_side(t, q), want) << trial;
    ++seen[static_cast<std::size_t>(want)];
  }
  EXPECT_GT(seen[0], 1000);
  EXPECT_GT(seen[1], 1000);
  EXPECT_GT(seen[2], 1000);
}

TEST(TriTri, CrossingsKeptAreThoseInTheClosedTriangle) {
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  auto coord = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x % 5);
  };
  auto point = [&] { return Vec3{coord(), coord(), coord()}; };
  int crossings = 0, kept = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Tri t{point(), point(), point()}, u{point(), point(), point()};
    if (u.is_degenerate()) continue;
    const auto proj = u.projection_axis();
    const std::array<Sign, 3> signs = plane_signs(u, t);
    std::vector<Point3> got;
    boundary_candidates(t, signs, u, got);
    std::vector<Point3> want;
    const Vec3* v[3] = {&t.a, &t.b, &t.c};
    for (int k = 0; k < 3; ++k) {
      const Sign p = signs[k], q = signs[(k + 1) % 3];
      if (p == Sign::Zero || q == Sign::Zero || p == q) continue;
      ++crossings;
      Point3 c(Point3::Lpi{*v[k], *v[(k + 1) % 3], u.a, u.b, u.c});
      if (u.contains_coplanar(c, proj.first, proj.second)) want.push_back(std::move(c));
    }
    kept += static_cast<int>(want.size());
    // The crossings come after the corners that boundary_candidates keeps.
    ASSERT_GE(got.size(), want.size()) << trial;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(got[got.size() - want.size() + i] == want[i]) << trial;
    for (std::size_t i = 0; i + want.size() < got.size(); ++i) EXPECT_TRUE(got[i].explicit_coords()) << trial;
  }
  EXPECT_GT(crossings, 1000);
  EXPECT_GT(kept, 100);
}

TEST(PlanarFacet, RefusesShortLoopsWithTheirMessages) {
  std::vector<Vec3> two{{0, 0, 0}, {1, 0, 0}};
  std::vector<Vec3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(internal_message([&] { PlanarFacet f(two); }), "planar facet needs at least 3 vertices");
  EXPECT_EQ(internal_message([&] { (void)PlanarFacet::with_holes(sq, {two}); }), "hole loop needs at least 3 vertices");
  EXPECT_EQ(internal_message([&] { (void)PlanarFacet::with_holes(two, {two}); }),
            "planar facet needs at least 3 vertices");
  // Three collinear points are a facet; only its projection fails.
  const PlanarFacet line({{0, 0, 0}, {1, 1, 1}, {3, 3, 3}});
  EXPECT_EQ(internal_message([&] { (void)line.projection_axis(); }),
            "degenerate (collinear) planar facet: [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0], [3.0, 3.0, 3.0]]");
}

TEST(PlanarFacet, WindingReversalAndProjection) {
  const std::vector<Vec3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> hole_ccw{{0.25, 0.25, 0}, {0.75, 0.25, 0}, {0.75, 0.75, 0}};
  const PlanarFacet f = PlanarFacet::with_holes(sq, {hole_ccw});
  EXPECT_EQ(f.reversed().outer(), (std::vector<Vec3>{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(f.reversed().reversed(), f);

  const PlanarFacet up = f.wound_about({0, 0, 1});
  EXPECT_EQ(up.outer(), sq);
  EXPECT_EQ(up.holes()[0], (std::vector<Vec3>{hole_ccw.rbegin(), hole_ccw.rend()}));
  EXPECT_EQ(f.wound_about({0, 0, -1}).outer(), f.reversed().outer());
  // A direction in the facet's plane: the outer loop is reversed and the hole kept.
  const PlanarFacet side = f.wound_about({1, 0, 0});
  EXPECT_EQ(side.outer(), f.reversed().outer());
  EXPECT_EQ(side.holes()[0], hole_ccw);

  EXPECT_EQ(PlanarFacet(sq).projection_axis(), std::pair(Axis::Z, Sign::Positive));
  EXPECT_EQ(PlanarFacet(sq).reversed().projection_axis(), std::pair(Axis::Z, Sign::Negative));
  // In the plane x = y: |N.x| = |N.y| > |N.z| = 0, so x is tried first.
  const PlanarFacet diag({{0, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}});
  EXPECT_EQ(diag.projection_axis().first, Axis::X);
}

// Whenever the floating-point area filter decides, it gives the exact sign; it decides
// plain loops and stays silent where rounding could mislead it (cancellation, underflow,
// overflow, an exact zero).
TEST(PlanarFacet, AreaFilterAgreesWithTheExactSign) {
  const double big = 0x1p40, ulp = std::nextafter(1.0, 2.0) - 1.0;
  struct Case {
    const char* name;
    std::vector<Vec3> loop;
    bool decides;
  };
  const std::vector<Case> cases = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}}, false},
      {"one ulp off a line far out", {{big, big, 0}, {big + 1, big + 1, 0}, {big + 2, big + 2 + 2 * big * ulp, 0}}, false},
      {"products underflow", {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}}, false},
      {"subnormal products", {{0, 0, 0}, {3e-160, 0, 0}, {0, 3e-160, 0}}, true},
      {"products overflow", {{0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}}, false},
      {"pentagon", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0.5, 1.5, 1}, {0, 1, 1}}, true},
      {"pentagon far out", {{1e8, 1e8, 1}, {1e8 + 1, 1e8, 1}, {1e8 + 1, 1e8 + 1, 1}, {1e8 + 0.5, 1e8 + 1.5, 1}, {1e8, 1e8 + 1, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      const auto filtered = detail::loop_area_sign_filtered(c.loop, axis);
      const Sign exact = detail::loop_area_sign_exact(c.loop, axis);
      if (filtered) {
        EXPECT_EQ(*filtered, exact);
      }
      if (axis == Axis::Z) {
        EXPECT_EQ(filtered.has_value(), c.decides);
      }
    }
  }
  // Random triangles from plain to nearly collinear: decided or not, never wrong.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1, 1);
  int decided = 0, undecided = 0;
  for (int i = 0; i < 2000; ++i) {
    const Vec3 a{d(rng), d(rng), d(rng)}, b{d(rng), d(rng), d(rng)};
    const double t = d(rng);
    Vec3 c{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
    c[0] += d(rng) * std::pow(10.0, -(i % 18));
    const std::vector<Vec3> loop{a, b, c};
    for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      const auto filtered = detail::loop_area_sign_filtered(loop, axis);
      if (!filtered) {
        ++undecided;
        continue;
      }
      ++decided;
      EXPECT_EQ(*filtered, detail::loop_area_sign_exact(loop, axis));
    }
  }
  EXPECT_GT(decided, 100);
  EXPECT_GT(undecided, 100);
}

TEST(PlanarFacet, ConvexityFollowsTheLoopsOwnOrientation) {
  const std::vector<Vec3> sq_mid{{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> ell{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  EXPECT_TRUE(PlanarFacet(sq_mid).is_convex());
  EXPECT_TRUE(PlanarFacet(sq_mid).reversed().is_convex());
  EXPECT_FALSE(PlanarFacet(ell).is_convex());
  EXPECT_FALSE(PlanarFacet(ell).reversed().is_convex());
  EXPECT_FALSE(PlanarFacet::with_holes(sq_mid, {{{0.2, 0.2, 0}, {0.4, 0.2, 0}, {0.3, 0.4, 0}}}).is_convex());
}

TEST(PlanarFacet, FanFromTheFirstPoint) {
  const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
  const std::vector<Tri> fan = PlanarFacet(p).fan_tris();
  EXPECT_EQ(fan, (std::vector<Tri>{{p[0], p[1], p[2]}, {p[0], p[2], p[3]}, {p[0], p[3], p[4]}}));
}

}  // namespace
}  // namespace tolvex::csg
