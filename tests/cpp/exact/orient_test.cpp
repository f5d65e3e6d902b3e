#include "exact/orient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "exact/orient_internal.hpp"
#include "exact/proj.hpp"
#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

using testing::Gen;
using testing::Q;
using testing::Q3;
using testing::q3;

Sign exact_orient(const Q3& a, const Q3& b, const Q3& c, const Q3& d) {
  return testing::sign_q(testing::qdet3(testing::qsub(a, d), testing::qsub(b, d), testing::qsub(c, d)));
}

double naive_orient(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const double ax = a[0] - d[0], ay = a[1] - d[1], az = a[2] - d[2];
  const double bx = b[0] - d[0], by = b[1] - d[1], bz = b[2] - d[2];
  const double cx = c[0] - d[0], cy = c[1] - d[1], cz = c[2] - d[2];
  return ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
}

Point3 lpi(Vec3 p, Vec3 q, Vec3 r, Vec3 s, Vec3 t) { return Point3(Point3::Lpi{p, q, r, s, t}); }

TEST(Orient3d, UnitTetrahedronSigns) {
  const Point3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  EXPECT_EQ(orient3d(a, b, c, Point3(0, 0, -1)), Sign::Positive);
  EXPECT_EQ(orient3d(a, b, c, Point3(0, 0, 1)), Sign::Negative);
  EXPECT_EQ(orient3d(b, a, c, Point3(0, 0, 1)), Sign::Positive);
  EXPECT_EQ(orient3d(a, b, c, Point3(0.3, 0.2, 0)), Sign::Zero);
}

// Points one or a few units in the last place off a plane, where the plain double
// determinant often gets the sign wrong; the table keeps only such cases.
TEST(Orient3d, NearDegenerateExplicitPointsGetTheExactSign) {
  Gen g(7);
  int naive_wrong = 0, checked = 0;
  for (int i = 0; i < 4000 && naive_wrong < 200; ++i) {
    const Vec3 a = g.point(), b = g.point(), c = g.point();
    const double s = g.general(), t = g.general();
    Vec3 d{a[0] + s * (b[0] - a[0]) + t * (c[0] - a[0]), a[1] + s * (b[1] - a[1]) + t * (c[1] - a[1]),
           a[2] + s * (b[2] - a[2]) + t * (c[2] - a[2])};
    const int k = g.pick(3);
    for (int step = g.pick(3); step > 0; --step) d[k] = std::nextafter(d[k], g.coin(0.5) ? INFINITY : -INFINITY);
    const Sign want = exact_orient(q3(a), q3(b), q3(c), q3(d));
    const Sign got = *orient3d(Point3(a), Point3(b), Point3(c), Point3(d));
    ASSERT_EQ(got, want);
    ++checked;
    if (sign_of(naive_orient(a, b, c, d)) != want) ++naive_wrong;
  }
  EXPECT_GT(naive_wrong, 20) << "the table should hold cases the plain determinant gets wrong";
  EXPECT_GT(checked, 0);
}

TEST(Orient3d, ImplicitPointOnThePlaneIsZeroForBothWeightSigns) {
  const Vec3 r{0.1, 0.2, 0.7}, s{1.3, -0.1, 0.5}, t{-0.2, 1.1, 0.9};
  const Vec3 p{0.3, 0.3, -2}, q{0.2, 0.4, 3};
  const Point3 up = lpi(p, q, r, s, t), down = lpi(q, p, r, s, t);
  ASSERT_EQ(flip(up.w_sign()), down.w_sign());
  for (const Point3& x : {up, down}) {
    EXPECT_EQ(orient3d(Point3(r), Point3(s), Point3(t), x), Sign::Zero);
    EXPECT_EQ(orient3d(x, Point3(r), Point3(s), Point3(t)), Sign::Zero);
  }
  // Off the plane, the same side for both weights.
  const Point3 above(0.2, 0.3, 10), below(0.2, 0.3, -10);
  for (const Point3& e : {above, below}) {
    EXPECT_EQ(orient3d(Point3(r), Point3(s), up, e), orient3d(Point3(r), Point3(s), down, e));
    EXPECT_NE(orient3d(Point3(r), Point3(s), up, e), Sign::Zero);
  }
}

TEST(Orient3d, ZeroWeightHasNoSignEvenWhenCoplanar) {
  const Point3 parallel = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  const Point3 a(0, 0, 0), b(1, 0, 0), c(2, 0, 0);  // collinear with anything
  EXPECT_EQ(orient3d(a, b, c, parallel), std::nullopt);
  EXPECT_EQ(orient3d(parallel, a, b, c), std::nullopt);
  EXPECT_EQ(orient3d(a, b, Point3(0, 1, 0), parallel), std::nullopt);
  Prepared3 q = Prepared3::prepare(parallel);
  EXPECT_EQ(orient3d_explicit({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, q), std::nullopt);
}

TEST(Orient3d, ImplicitPointsEqualToExplicitOnesAgree) {
  // The crossing of the z axis with the plane z = 5, and three coordinate planes
  // through (1, 2, 3), against the explicit points.
  const Point3 lp = lpi({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  Point3::Tpi t;
  t.planes = {Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{1, 0, 1}, Vec3{0, 2, 0}, Vec3{0, 2, 1},
              Vec3{1, 2, 0}, Vec3{0, 0, 3}, Vec3{1, 0, 3}, Vec3{0, 1, 3}};
  const Point3 tp(t);
  const Point3 tri(Point3::TriParam{{0, 0, 5}, {2, 0, 5}, {0, 2, 5}, 0.0, 0.0});
  const std::vector<std::pair<Point3, Point3>> pairs = {{lp, Point3(0, 0, 5)}, {tp, Point3(1, 2, 3)},
                                                        {tri, Point3(0, 0, 5)}};
  Gen g(1);
  for (const auto& [imp, exp] : pairs) {
    for (int i = 0; i < 50; ++i) {
      const Point3 a(g.grid_point()), b(g.grid_point()), c(g.grid_point());
      EXPECT_EQ(orient3d(a, b, c, imp), orient3d(a, b, c, exp));
      EXPECT_EQ(orient3d(imp, a, b, c), orient3d(exp, a, b, c));
      const Prepared3 q = Prepared3::prepare(imp);
      EXPECT_EQ(orient3d_explicit(*a.explicit_coords(), *b.explicit_coords(), *c.explicit_coords(), q),
                orient3d(a, b, c, exp));
    }
  }
}

TEST(Orient3d, PreparedQueriesMatchTheGeneralTest) {
  Gen g(2);
  for (int i = 0; i < 600; ++i) {
    const Point3 q = g.any_point();
    const Prepared3 pq = Prepared3::prepare(q);
    EXPECT_EQ(pq.explicit_coords.has_value(), q.is_explicit());
    EXPECT_EQ(pq.box.has_value(), q.unit_weight());
    for (int j = 0; j < 4; ++j) {
      const Vec3 a = g.coin(0.5) ? g.grid_point() : g.point();
      const Vec3 b = g.coin(0.5) ? g.grid_point() : g.point();
      const Vec3 c = g.coin(0.5) ? g.grid_point() : g.point();
      ASSERT_EQ(orient3d_explicit(a, b, c, pq), orient3d(Point3(a), Point3(b), Point3(c), q));
    }
  }
}

TEST(Orient3d, BoxQueryExactlyOnThePlaneFallsThroughToZero) {
  // A TriParam on the plane of a, b, c: the midpoint and box filters cannot decide.
  const Vec3 a{0.1, 0.2, 0.3}, b{1.7, -0.4, 0.2}, c{-0.3, 1.9, 0.8};
  const Point3 on(Point3::TriParam{a, b, c, 0.3, 0.45});
  const Prepared3 q = Prepared3::prepare(on);
  ASSERT_TRUE(q.box);
  EXPECT_FALSE(q.exact);
  EXPECT_EQ(orient3d_explicit(a, b, c, q), Sign::Zero);
  // Its own corners lie on the plane, which settles it without the exact form.
  EXPECT_FALSE(q.exact) << "decided from the corners of the query's triangle";
  EXPECT_EQ(orient3d_explicit(b, a, c, q), Sign::Zero);
  EXPECT_EQ(orient3d_explicit(a, b, {0, 0, 5}, q), orient3d(Point3(a), Point3(b), Point3(0, 0, 5), on));

  // On the plane z = 0 halfway between corners below and above it: the corners' terms
  // disagree, so the exact form decides, and is kept for later tests.
  const Point3 mid(Point3::TriParam{{0.25, 0.5, -1}, {0.25, 0.5, 1}, {3, 1, -1}, 0.5, 0.0});
  const Prepared3 m = Prepared3::prepare(mid);
  const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  EXPECT_EQ(orient3d_explicit(o, x, y, m), Sign::Zero);
  EXPECT_TRUE(m.exact) << "the exact form is kept for later tests";
  EXPECT_EQ(orient3d_explicit(x, o, y, m), Sign::Zero);
}

// The shortcut by the query's own points (a centroid's three points, a triangle point's
// corners with their weights) beside the general exact test, on queries made to lie on or
// next to the plane: the same sign every time.
TEST(Orient3d, QueriesSettledByTheirOwnPointsMatchTheExactForm) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> k(-4, 4);
  int zeros = 0;
  for (int n = 0; n < 3000; ++n) {
    // A plane through a, b, c, and points on it (affine combinations with dyadic weights
    // of integer points, so that they lie on it exactly) or off it.
    const Vec3 a{double(k(rng)), double(k(rng)), 0}, b{double(k(rng)), double(k(rng)), 0}, c{double(k(rng)), 1, 0};
    auto near_plane = [&] { return Vec3{double(k(rng)), double(k(rng)), n % 3 == 0 ? 0.0 : 0.25 * k(rng)}; };
    const Vec3 p = near_plane(), q = near_plane(), r = near_plane();
    const Point3 cen(Point3::Centroid{{Point3(p), Point3(q), Point3(r)}});
    const Point3 tri(Point3::TriParam{p, q, r, 0.125 * k(rng), 0.25 * k(rng)});
    for (const Point3* query : {&cen, &tri}) {
      const Prepared3 pq = Prepared3::prepare(*query);
      const auto fast = detail::orient3d_prepared_exact(a, b, c, pq);
      ASSERT_EQ(fast, orient3d(Point3(a), Point3(b), Point3(c), *query)) << n;
      zeros += fast == Sign::Zero;
    }
  }
  EXPECT_GT(zeros, 500);
}

TEST(Orient2d, ProjectionsKeepTheCyclicOrder) {
  struct Case {
    Vec3 a, b, c;
    Axis axis;
  };
  const Case cases[] = {
      {{0, 0, 5}, {1, 0, 7}, {0, 1, 9}, Axis::Z},
      {{5, 0, 0}, {7, 1, 0}, {9, 0, 1}, Axis::X},
      {{0, 5, 0}, {0, 7, 1}, {1, 9, 0}, Axis::Y},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orient2d(Point3(c.a), Point3(c.b), Point3(c.c), c.axis), Sign::Positive);
    EXPECT_EQ(orient2d(Point3(c.b), Point3(c.a), Point3(c.c), c.axis), Sign::Negative);
    const Projected pa(Point3(c.a), c.axis), pb(Point3(c.b), c.axis), pc(Point3(c.c), c.axis);
    EXPECT_EQ(orient2d(pa, pb, pc), Sign::Positive);
    // The same points as implicit ones (weight-one TriParams and a line-plane crossing).
    const Point3 ta(Point3::TriParam{c.a, c.b, c.c, 0, 0});
    const Projected pta(ta, c.axis);
    EXPECT_EQ(orient2d(ta, Point3(c.b), Point3(c.c), c.axis), Sign::Positive);
    EXPECT_EQ(orient2d(pta, pb, pc), Sign::Positive);
  }
}

TEST(Orient2d, ZeroWeightGivesNoneEvenWithCoincidentPoints) {
  const Point3 parallel = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  const Point3 a(1, 1, 1);
  EXPECT_EQ(orient2d(parallel, a, a, Axis::Z), std::nullopt);
  EXPECT_EQ(orient2d(a, a, parallel, Axis::X), std::nullopt);
  const Projected pp(parallel, Axis::Z), pa(a, Axis::Z);
  EXPECT_FALSE(pp.box);
  EXPECT_EQ(orient2d(pp, pa, pa), std::nullopt);
  EXPECT_EQ(incircle2d(pp, pa, pa, pa), std::nullopt);
  EXPECT_EQ(incircle2d(parallel, a, a, a, Axis::Y), std::nullopt);
}

TEST(Orient2d, PointsCutFromOneSegmentAreCollinearWithoutExactForms) {
  // Crossings of the segment pq with three planes, in the plane z = 0.
  const Vec3 p{0.1, 0.3, 0}, q{2.9, 1.7, 0};
  const Point3 x1 = lpi(p, q, {1, 0, 0}, {1, 1, 0}, {1, 0, 1});
  const Point3 x2 = lpi(q, p, {1.5, 0, 0}, {1.3, 1, 0}, {1.5, 0, 1});
  const Point3 x3 = lpi(p, q, {2, 0, 0}, {2.2, 1, 0}, {2, 0, 1});
  const Projected a(x1, Axis::Z), b(x2, Axis::Z), c(x3, Axis::Z), e(Point3(q), Axis::Z);
  EXPECT_EQ(orient2d(a, b, c), Sign::Zero);
  EXPECT_EQ(orient2d(a, e, c), Sign::Zero);
  EXPECT_FALSE(a.exact_cache || b.exact_cache || c.exact_cache);
  // The same through the general test, and with a point off the line.
  EXPECT_EQ(orient2d(x1, x2, x3, Axis::Z), Sign::Zero);
  const Projected off(Point3(1, 1, 0), Axis::Z);
  EXPECT_EQ(orient2d(a, b, off), Sign::Positive);  // above the line, left of travel
}

TEST(Orient2d, ImplicitPointWithoutABoxStillGetsTheExactSign) {
  // A line nearly parallel to its plane: W is tiny and its interval contains zero.
  const Vec3 r{0.1, 0.2, 0.3}, s{0.7, 0.5, 0.35}, t{0.2, 0.9, 0.1};
  const Vec3 p{0.3, 0.3, 0.3};
  const Vec3 q{p[0] + (s[0] - r[0]), p[1] + (s[1] - r[1]), p[2] + (s[2] - r[2]) + 0x1p-80};
  const Point3 x = lpi(p, q, r, s, t);
  ASSERT_NE(x.w_sign(), Sign::Zero);
  const Projected px(x, Axis::Z);
  ASSERT_FALSE(px.box) << "the construction must leave W undecided by intervals";
  const auto pos = testing::position(x);
  ASSERT_TRUE(pos);
  for (const auto& [b, c] : std::vector<std::pair<Vec3, Vec3>>{{{0, 0, 0}, {1, 0, 0}}, {{5, 1, 0}, {-3, 2, 0}}}) {
    const Q3 qb = q3(b), qc = q3(c);
    const Sign want = testing::sign_q(((*pos)[0] - qc[0]) * (qb[1] - qc[1]) - ((*pos)[1] - qc[1]) * (qb[0] - qc[0]));
    EXPECT_EQ(orient2d(px, Projected(Point3(b), Axis::Z), Projected(Point3(c), Axis::Z)), want);
    EXPECT_EQ(orient2d(x, Point3(b), Point3(c), Axis::Z), want);
  }
}

// Crossing points of lines with one plane that lie within a few units in the last place
// of one line in it, so that the interval filters cannot decide them: the filter on the
// exact forms cut to two components each against the rational sign, then the whole test.
TEST(Orient2d, CutFilterOnNearlyCollinearCrossingsMatchesTheRationalSign) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec3 r{0.1, 0.2, 0.3}, s{1.1, 0.25, 0.4}, t{0.2, 1.3, 0.1};
  int decided = 0, cases = 0, hard = 0;
  for (int n = 0; n < 600; ++n) {
    // Three points within rounding of the line from o along d, each the crossing of the
    // plane with the vertical line through it: their (x, y) are the rounded points, and
    // their heights follow the plane, so they are nearly collinear in every projection.
    const double k[3] = {u(rng), u(rng), u(rng)};
    const Vec3 o{0.3 + 0.1 * u(rng), 0.4 + 0.1 * u(rng), 0}, d{0.5 + 0.1 * u(rng), 0.2 * u(rng), 0};
    std::array<Point3, 3> x;
    for (int i = 0; i < 3; ++i) {
      const double cx = o[0] + k[i] * d[0], cy = o[1] + k[i] * d[1];
      x[i] = lpi({cx, cy, 1}, {cx, cy, -1}, r, s, t);
    }
    const auto pa = testing::position(x[0]), pb = testing::position(x[1]), pc = testing::position(x[2]);
    ASSERT_TRUE(pa && pb && pc);
    for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      const auto [iu, iv] = kept_axes(axis);
      const auto U = [&](const Q3& p) { return p[static_cast<std::size_t>(iu)]; };
      const auto V = [&](const Q3& p) { return p[static_cast<std::size_t>(iv)]; };
      const Sign want = testing::sign_q((U(*pa) - U(*pc)) * (V(*pb) - V(*pc)) - (V(*pa) - V(*pc)) * (U(*pb) - U(*pc)));
      const auto ha = x[0].hom2(axis), hb = x[1].hom2(axis), hc = x[2].hom2(axis);
      ++cases;
      const Projected ia(x[0], axis), ib(x[1], axis), ic(x[2], axis);
      hard += !det3_rows(ia.hom, ib.hom, ic.hom).sign().has_value();
      if (const auto cut = detail::orient2d_cut_filter(ha, hb, hc)) {
        ASSERT_EQ(*cut, want) << n;
        ++decided;
      }
      ASSERT_EQ(detail::orient2d_exact(ha, hb, hc), want) << n;
      const Projected a(x[0], axis), b(x[1], axis), c(x[2], axis);
      ASSERT_EQ(orient2d(a, b, c), want) << n;
      ASSERT_EQ(orient2d(x[0], x[1], x[2], axis), want) << n;
    }
  }
  EXPECT_GT(hard, cases / 2) << "the table should hold cases the interval forms cannot decide";
  EXPECT_GT(decided, cases * 9 / 10) << "the cut forms should settle nearly all of them";
}

TEST(Orient2d, CutFilterLeavesZeroWeightsAndExactZerosUndecided) {
  const Point3 parallel = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  const Point3 a(1, 1, 1), b(2, 3, 1);
  EXPECT_EQ(detail::orient2d_cut_filter(parallel.hom2(Axis::Z), a.hom2(Axis::Z), b.hom2(Axis::Z)), std::nullopt);
  // Three crossings of one plane on one line in it, by lines that are not that line.
  const Vec3 r{0, 0, 0}, s{1, 0, 0}, t{0, 1, 0};
  const Point3 x1 = lpi({0.1, 0.1, 1}, {0.1, 0.1, -1}, r, s, t);
  const Point3 x2 = lpi({0.3, 0.3, 2}, {0.3, 0.3, -3}, r, s, t);
  const Point3 x3 = lpi({0.7, 0.7, 1}, {0.7, 0.7, -0.5}, r, s, t);
  EXPECT_EQ(detail::orient2d_cut_filter(x1.hom2(Axis::Z), x2.hom2(Axis::Z), x3.hom2(Axis::Z)), std::nullopt);
  EXPECT_EQ(orient2d(x1, x2, x3, Axis::Z), Sign::Zero);
}

// A crossing point tested against the plane that cut it, or against a plane through its
// line, is Zero by its definition; other planes through two of those points still get
// the exact sign. Both beside the rational sign.
TEST(Orient3d, CrossingPointsLieInThePlanesOfTheirDefinition) {
  Gen g(9);
  int shortcuts = 0;
  for (int n = 0; n < 300; ++n) {
    const Vec3 p = g.point(), q = g.point(), r = g.point(), s = g.point(), t = g.point();
    const Point3 x = lpi(p, q, r, s, t);
    const auto pos = testing::position(x);
    const Q3 normal = testing::qcross(testing::qsub(q3(s), q3(r)), testing::qsub(q3(t), q3(r)));
    if (!pos || (normal[0] == 0 && normal[1] == 0 && normal[2] == 0)) continue;
    const Vec3 other = g.point();
    const std::array<Vec3, 3> planes[] = {{r, s, t}, {t, r, s}, {s, r, t}, {p, q, other}, {other, q, p}, {r, s, other}};
    for (const auto& pl : planes) {
      const Sign want = exact_orient(q3(pl[0]), q3(pl[1]), q3(pl[2]), *pos);
      const Prepared3 pq = Prepared3::prepare(x);
      ASSERT_EQ(orient3d_explicit(pl[0], pl[1], pl[2], pq), want) << n;
      ASSERT_EQ(orient3d(Point3(pl[0]), Point3(pl[1]), Point3(pl[2]), x), want) << n;
      if (want == Sign::Zero && !pq.exact) ++shortcuts;
    }
  }
  EXPECT_GT(shortcuts, 500) << "planes of the definition should not need the exact forms";
}

TEST(Incircle2d, CocircularPointsAreZeroExplicitAndImplicit) {
  // (3, 4), (-4, 3), (-5, 0) and (0, -5) lie on the circle of radius 5.
  const Vec3 a{3, 4, 1}, b{-4, 3, 2}, c{-5, 0, 3}, d{0, -5, 4};
  const Projected pa(Point3(a), Axis::Z), pb(Point3(b), Axis::Z), pc(Point3(c), Axis::Z), pd(Point3(d), Axis::Z);
  EXPECT_EQ(incircle2d_filtered(pa, pb, pc, pd), Sign::Zero);
  EXPECT_EQ(incircle2d(Point3(a), Point3(b), Point3(c), Point3(d), Axis::Z), Sign::Zero);
  // The same positions as line-plane crossings (vertical lines met with slanted planes).
  auto crossing = [](const Vec3& v) {
    return lpi({v[0], v[1], -1}, {v[0], v[1], 2}, {0, 0, 0.5}, {1, 0, 0.7}, {0, 1, 0.1});
  };
  const Point3 ia = crossing(a), ib = crossing(b), ic = crossing(c), id = crossing(d);
  const Projected qa(ia, Axis::Z), qb(ib, Axis::Z), qc(ic, Axis::Z), qd(id, Axis::Z);
  EXPECT_EQ(incircle2d_filtered(qa, qb, qc, qd), std::nullopt);
  EXPECT_EQ(incircle2d(qa, qb, qc, qd), Sign::Zero);
  EXPECT_EQ(incircle2d(ia, ib, ic, id, Axis::Z), Sign::Zero);
  // Inside and outside, one unit in the last place away.
  const Vec3 in{0, std::nextafter(-5.0, 0.0), 0}, out{0, std::nextafter(-5.0, -6.0), 0};
  EXPECT_EQ(incircle2d(Point3(a), Point3(b), Point3(c), Point3(in), Axis::Z), Sign::Positive);
  EXPECT_EQ(incircle2d(Point3(a), Point3(b), Point3(c), Point3(out), Axis::Z), Sign::Negative);
  EXPECT_EQ(incircle2d(qa, qb, qc, Projected(crossing(in), Axis::Z)), Sign::Positive);
  EXPECT_EQ(incircle2d(ia, ib, ic, crossing(out), Axis::Z), Sign::Negative);
}

// Points of one tilted plane, built every way a facet's triangulation builds them: two
// points coincide in an axis projection of the plane exactly when they coincide in
// space, one-ulp misses, cut points built alike and crossings of two cuts included.
TEST(Projected, PointsOfOnePlaneCoincideInProjectionExactlyWhenInSpace) {
  // The plane through a, b, c, and lines crossing it.
  const Vec3 a{0.1, 0.2, 0.3}, b{3.7, 0.4, 1.9}, c{0.6, 2.9, -1.1};
  const Point3 x = lpi({1, 1, -5}, {1.3, 0.9, 5}, a, b, c);
  const Point3 x_alike = lpi({1.3, 0.9, 5}, {1, 1, -5}, a, b, c);           // the line reversed
  const Point3 x_rotated = lpi({1, 1, -5}, {1.3, 0.9, 5}, b, c, a);         // the plane's points rotated
  const Point3 x_other = lpi({1, 1, -5}, {1.3, std::nextafter(0.9, 1.0), 5}, a, b, c);
  // The same point as the crossing of three planes: the facet's and two through the line.
  const Point3 x_tpi(Point3::Tpi{{a, b, c, {1, 1, -5}, {1.3, 0.9, 5}, {2, 1, 0}, {1, 1, -5}, {1.3, 0.9, 5}, {1, 3, 0}}});
  const Point3 corner(a), corner_again(Vec3{0.1, 0.2, 0.3});
  const Point3 near_corner = lpi(a, {0.1, 0.2, 7}, a, b, c);               // a itself, built
  const std::vector<Point3> pts{x, x_alike, x_rotated, x_other, x_tpi, corner, corner_again, near_corner};
  for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    std::vector<Projected> pr;
    for (const Point3& p : pts) pr.emplace_back(p, axis);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      for (std::size_t j = 0; j < pts.size(); ++j) {
        EXPECT_EQ(coincide_in_plane(pr[i], pr[j]), Point3::coincides(pts[i], pts[j])) << i << " " << j;
      }
    }
  }
  EXPECT_TRUE(Point3::coincides(x, x_tpi));
  EXPECT_FALSE(Point3::coincides(x, x_other));
  EXPECT_TRUE(Point3::coincides(corner, near_corner));
}

}  // namespace
}  // namespace tolvex::exact
