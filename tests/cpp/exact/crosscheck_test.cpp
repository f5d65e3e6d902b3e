// Every predicate of the exact layer against plain rational evaluation (GMP) of the
// Cartesian positions, on random points of all kinds. Half of the points are implicit
// points placed exactly on small grid points, so coplanar, collinear, cocircular and
// coincident configurations, and weights of both signs, are common.

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "exact/orient.hpp"
#include "exact/order.hpp"
#include "exact/proj.hpp"
#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

using testing::Gen;
using testing::Q;
using testing::Q3;
using testing::qsub;
using testing::sign_q;

using Pos = std::optional<Q3>;

// Returns a + k·b component by component; with the default k = 1 it is a plain sum, and add(v, d,
// -1) gives v − d.
Vec3 add(const Vec3& a, const Vec3& b, double k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }

// A point of some kind whose exact position is the grid point v (or no position, when the
// random defining points happen to be degenerate).
Point3 same_as(Gen& g, const Vec3& v) {
  // Draws grid points until one is nonzero, so every extra defining point differs from v.
  auto dir = [&g] {
    Vec3 d{};
    while (d == Vec3{}) d = g.grid_point();
    return d;
  };
  // Picks one of five constructions, each built so that its exact position is v.
  switch (g.pick(5)) {
    case 0:
      return Point3(v);
    // Three planes, each through v and two more points v + d1 and v + d2; if the chosen directions
    // leave the planes without a single common point, the result has no position.
    case 1: {
      Point3::Tpi t;
      for (int i = 0; i < 3; ++i) {
        t.planes[3 * i] = v;
        t.planes[3 * i + 1] = add(v, dir());
        t.planes[3 * i + 2] = add(v, dir());
      }
      return Point3(t);
    }
    // The line runs from v − d to v + 2d, so it passes through v, and the plane passes through v
    // too; swapping the two line points is what yields weights of both signs.
    case 2: {
      const Vec3 d = dir();
      const bool flip_line = g.coin(0.5);  // weights of both signs
      const Vec3 p = add(v, d, -1), q = add(v, d, 2);
      return Point3(Point3::Lpi{flip_line ? q : p, flip_line ? p : q, v, add(v, dir()), add(v, dir())});
    }
    // The centroid of v − w, v and v + w is v, e.g. v = (1,1,1), w = (0,0,1) gives
    // ((1,1,0)+(1,1,1)+(1,1,2))/3 = (1,1,1); the first vertex recurses, so it can be a point of
    // any kind.
    case 3: {
      const Vec3 w = dir();
      return Point3(Point3::Centroid{{same_as(g, add(v, w, -1)), Point3(v), Point3(add(v, w))}});
    }
    default:
      return Point3(Point3::TriParam{v, g.grid_point(), g.grid_point(), 0.0, 0.0});
  }
}

// Anchors on a 3x3x3 lattice, often repeated, make degenerate sets frequent.
Point3 random_point(Gen& g, Vec3& last) {
  // 30% of points are arbitrary; of the rest, 75% move the anchor to a new lattice point in
  // {0,1,2}³ and 25% reuse the previous anchor, so successive points often coincide.
  if (g.coin(0.3)) return g.any_point();
  if (g.coin(0.75)) last = Vec3{static_cast<double>(g.pick(3)), static_cast<double>(g.pick(3)),
                                static_cast<double>(g.pick(3))};
  return same_as(g, last);
}

// Keeps the two coordinates that kept_axes names for the projection axis, in that order.
std::array<Q, 2> uv(const Q3& p, Axis axis) {
  const auto [u, v] = kept_axes(axis);
  return {p[static_cast<std::size_t>(u)], p[static_cast<std::size_t>(v)]};
}

std::optional<Sign> ref_orient2d(const Pos& a, const Pos& b, const Pos& c, Axis axis) {
  if (!a || !b || !c) return std::nullopt;
  const auto pa = uv(*a, axis), pb = uv(*b, axis), pc = uv(*c, axis);
  // Sign of det[a − c; b − c] in the projected plane, e.g. a = (1,0), b = (0,1), c = (0,0) gives
  // 1·1 − 0·0 = 1, positive.
  return sign_q((pa[0] - pc[0]) * (pb[1] - pc[1]) - (pa[1] - pc[1]) * (pb[0] - pc[0]));
}

std::optional<Sign> ref_incircle2d(const Pos& a, const Pos& b, const Pos& c, const Pos& d, Axis axis) {
  if (!a || !b || !c || !d) return std::nullopt;
  const auto pd = uv(*d, axis);
  // Lifts each point relative to d onto (du, dv, du² + dv²); the sign of the 3×3 determinant of
  // the three rows is the incircle answer.
  auto row = [&](const Pos& p) {
    const auto pp = uv(*p, axis);
    const Q du = pp[0] - pd[0], dv = pp[1] - pd[1];
    return Q3{du, dv, du * du + dv * dv};
  };
  return sign_q(testing::qdet3(row(a), row(b), row(c)));
}

TEST(CrossCheck, EveryPredicateMatchesRationalArithmetic) {
  // A fixed seed keeps the cases reproducible, and SCOPED_TRACE(n) below names the failing case.
  Gen g(2024);
  std::map<std::string, std::array<int, 4>> seen;  // per predicate: negative, zero, positive, none
  auto count = [&seen](const std::string& name, std::optional<Sign> s) {
    // Slot 3 counts undefined results; the other slots rely on the Sign values converting to 0, 1
    // and 2 in the order given above.
    seen[name][s ? static_cast<int>(*s) : 3]++;
  };
  constexpr int kCases = 2500;
  for (int n = 0; n < kCases; ++n) {
    std::array<Point3, 4> p;
    std::array<Pos, 4> pos;
    // Each case starts from its own grid anchor, so degeneracy comes from points within one case.
    Vec3 last = g.grid_point();
    for (int i = 0; i < 4; ++i) {
      p[i] = random_point(g, last);
      pos[i] = testing::position(p[i]);
    }
    const bool all_valid = pos[0] && pos[1] && pos[2] && pos[3];
    SCOPED_TRACE(n);

    // orient3d on four points, and on explicit a, b, c with a prepared query.
    const std::optional<Sign> o3 = orient3d(p[0], p[1], p[2], p[3]);
    // The reference is the sign of the determinant of the first three points taken relative to
    // pos[3]; if any position is missing the expected answer is undefined.
    const std::optional<Sign> want3 =
        all_valid ? std::optional<Sign>(sign_q(testing::qdet3(qsub(*pos[0], *pos[3]), qsub(*pos[1], *pos[3]),
                                                               qsub(*pos[2], *pos[3]))))
                  : std::nullopt;
    ASSERT_EQ(o3, want3);
    count("orient3d", o3);
    {
      std::array<Vec3, 3> e;
      for (int i = 0; i < 3; ++i)
        e[i] = g.coin(0.7) ? Vec3{double(g.pick(3)), double(g.pick(3)), double(g.pick(3))} : g.point();
      // The prepared query must agree both with the general orient3d on wrapped points and with
      // the rational determinant.
      const Prepared3 q = Prepared3::prepare(p[3]);
      const std::optional<Sign> oe = orient3d_explicit(e[0], e[1], e[2], q);
      ASSERT_EQ(oe, orient3d(Point3(e[0]), Point3(e[1]), Point3(e[2]), p[3]));
      if (pos[3]) {
        const Q3 a = testing::q3(e[0]), b = testing::q3(e[1]), c = testing::q3(e[2]);
        ASSERT_EQ(oe, sign_q(testing::qdet3(qsub(a, *pos[3]), qsub(b, *pos[3]), qsub(c, *pos[3]))));
      } else {
        ASSERT_EQ(oe, std::nullopt);
      }
      count("orient3d_explicit", oe);
    }

    // Projected predicates, both families, every axis.
    for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      const std::optional<Sign> want2 = ref_orient2d(pos[0], pos[1], pos[2], axis);
      ASSERT_EQ(orient2d(p[0], p[1], p[2], axis), want2);
      const Projected a(p[0], axis), b(p[1], axis), c(p[2], axis), d(p[3], axis);
      ASSERT_EQ(orient2d(a, b, c), want2);
      count("orient2d", want2);
      const std::optional<Sign> wantc = ref_incircle2d(pos[0], pos[1], pos[2], pos[3], axis);
      ASSERT_EQ(incircle2d(p[0], p[1], p[2], p[3], axis), wantc);
      ASSERT_EQ(incircle2d(a, b, c, d), wantc);
      // The filtered version may decline to answer; it is compared with the reference only when it
      // gives a sign.
      const std::optional<Sign> filtered = incircle2d_filtered(a, b, c, d);
      if (filtered) { ASSERT_EQ(filtered, wantc); }
      count("incircle2d", wantc);
    }

    // Ordering and coincidence.
    const std::optional<Sign> along = cmp_along(p[0], p[1], p[2], p[3]);
    if (all_valid) {
      // Sign of the dot product (p1 − p0)·(p3 − p2).
      ASSERT_EQ(along, sign_q(testing::qdot(qsub(*pos[1], *pos[0]), qsub(*pos[3], *pos[2]))));
    } else {
      ASSERT_EQ(along, std::nullopt);
    }
    count("cmp_along", along);
    const auto lex = lex_cmp(p[0], p[1]);
    if (pos[0] && pos[1]) {
      ASSERT_TRUE(lex);
      const auto& a = *pos[0];
      const auto& b = *pos[1];
      // Lexicographic on the exact coordinates: x decides first, then y, then z.
      const auto want = a[0] != b[0] ? (a[0] < b[0] ? std::strong_ordering::less : std::strong_ordering::greater)
                        : a[1] != b[1] ? (a[1] < b[1] ? std::strong_ordering::less : std::strong_ordering::greater)
                        : a[2] != b[2] ? (a[2] < b[2] ? std::strong_ordering::less : std::strong_ordering::greater)
                                       : std::strong_ordering::equal;
      ASSERT_EQ(*lex, want);
      ASSERT_EQ(Point3::coincides(p[0], p[1]), want == std::strong_ordering::equal);
      // Equality is recorded as Zero and any strict order as Positive, which only tracks how often
      // coincidences occur.
      count("lex_cmp", want == std::strong_ordering::equal ? Sign::Zero : Sign::Positive);
    } else {
      ASSERT_EQ(lex, std::nullopt);
    }
    const std::optional<bool> col = collinear(p[0], p[1], p[2]);
    if (pos[0] && pos[1] && pos[2]) {
      const Q3 c = testing::qcross(qsub(*pos[1], *pos[0]), qsub(*pos[2], *pos[0]));
      ASSERT_EQ(col, c[0] == 0 && c[1] == 0 && c[2] == 0);
      // col is engaged here, since the assertion above compared it with a bool.
      count("collinear", *col ? Sign::Zero : Sign::Positive);
    } else {
      ASSERT_EQ(col, std::nullopt);
    }
    const Sign w = p[0].w_sign();
    // A zero weight must occur exactly when the point has no position.
    ASSERT_EQ(w == Sign::Zero, !pos[0]);
    count("w_sign", w);
  }
  // The random configurations must reach every answer, degenerate ones included.
  for (const char* name : {"orient3d", "orient3d_explicit", "orient2d", "incircle2d", "cmp_along"}) {
    const auto& c = seen[name];
    EXPECT_GT(c[0], 50) << name;
    EXPECT_GT(c[1], 50) << name;
    EXPECT_GT(c[2], 50) << name;
    EXPECT_GT(c[3], 5) << name;
  }
  EXPECT_GT(seen["w_sign"][0], 50) << "negative weights";
  EXPECT_GT(seen["lex_cmp"][1], 50) << "coincident points of different kinds";
  EXPECT_GT(seen["collinear"][1], 50);
}

}  // namespace
}  // namespace tolvex::exact
