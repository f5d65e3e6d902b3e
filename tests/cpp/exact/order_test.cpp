#include "exact/order.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

Point3 lpi(Vec3 p, Vec3 q, Vec3 r, Vec3 s, Vec3 t) { return Point3(Point3::Lpi{p, q, r, s, t}); }

TEST(Order, LexCmpOfExplicitAndImplicitPoints) {
  EXPECT_EQ(lex_cmp(Point3(1, 2, 3), Point3(1, 2, 4)), std::strong_ordering::less);
  EXPECT_EQ(lex_cmp(Point3(1, 2, 3), Point3(0, 9, 9)), std::strong_ordering::greater);
  EXPECT_EQ(lex_cmp(Point3(1, 2, 3), Point3(1, 2, 3)), std::strong_ordering::equal);
  EXPECT_EQ(lex_cmp(Point3(-0.0, 2, 3), Point3(0, 2, 3)), std::strong_ordering::equal);
  const Point3 lp = lpi({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  EXPECT_EQ(lex_cmp(lp, Point3(0, 0, 5)), std::strong_ordering::equal);
  EXPECT_EQ(lex_cmp(Point3(0, 0, std::nextafter(5.0, 6.0)), lp), std::strong_ordering::greater);
  const Point3 flat = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  EXPECT_EQ(lex_cmp(flat, Point3(0, 0, 0)), std::nullopt);
}

TEST(Order, CmpAlongFlipsWithDirectionAndOperands) {
  const Point3 p(0, 0, 0), q(1, 1, 0), a(0.2, 0.1, 7), b(0.5, 0.3, -2);
  EXPECT_EQ(cmp_along(p, q, a, b), Sign::Positive);
  EXPECT_EQ(cmp_along(q, p, a, b), Sign::Negative);
  EXPECT_EQ(cmp_along(p, q, b, a), Sign::Negative);
  // Same plane perpendicular to the direction.
  EXPECT_EQ(cmp_along(p, q, Point3(1, 0, 0), Point3(0, 1, 5)), Sign::Zero);
  // A direction of length zero.
  for (const Point3& x : {a, b, Point3(9, 9, 9)}) EXPECT_EQ(cmp_along(a, a, x, b), Sign::Zero);
  // Implicit points along the segment, with weights of both signs.
  const Vec3 s0{0.1, 0.3, 0.2}, s1{2.9, 1.7, -0.4};
  const Point3 x1 = lpi(s0, s1, {1, 0, 0}, {1, 1, 0}, {1, 0, 1});
  const Point3 x2 = lpi(s1, s0, {2, 0, 0}, {2, 1, 0}, {2, 0, 1});
  EXPECT_EQ(cmp_along(Point3(s0), Point3(s1), x1, x2), Sign::Positive);
  EXPECT_EQ(cmp_along(Point3(s1), Point3(s0), x1, x2), Sign::Negative);
  const Point3 flat = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  EXPECT_EQ(cmp_along(p, q, flat, a), std::nullopt);
}

// The sign of (q - p) . (b - a) from exact rationals; none when a point has no position.
std::optional<Sign> along_reference(const Point3& p, const Point3& q, const Point3& a, const Point3& b) {
  const auto pp = testing::position(p), pq = testing::position(q), pa = testing::position(a),
             pb = testing::position(b);
  if (!pp || !pq || !pa || !pb) return std::nullopt;
  return testing::sign_q(testing::qdot(testing::qsub(*pq, *pp), testing::qsub(*pb, *pa)));
}

// b built alike a (line reversed, or equal) takes the shortcut; the same point built
// with its plane's points rotated takes the general exact path. Both agree with rationals,
// zero weights included.
TEST(Order, CmpAlongOfPointsBuiltAlikeMatchesGeneralPath) {
  const Vec3 e0{0.7, 0.3, 1.5}, e1{0.3, 0.3, -0.5}, r{0.1, 0.2, 0.3}, s{9.7, 10.1, 0.35}, t{10.3, 0.2, 0.29};
  const Point3 cut = lpi(e0, e1, r, s, t);
  const Point3 flat = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  struct Case {
    const char* name;
    Point3 p, q, a, b, b_general;
  };
  const Case cases[] = {
      {"line reversed", Point3(0.3, 0.3, 0.1), Point3(0.71, 0.29, 0.3), cut, lpi(e1, e0, r, s, t),
       lpi(e1, e0, s, t, r)},
      {"structurally equal", cut, Point3(1, 2, 3), cut, cut, lpi(e0, e1, t, r, s)},
      {"direction of weight zero", flat, Point3(1, 2, 3), cut, lpi(e1, e0, r, s, t), lpi(e1, e0, s, t, r)},
      {"ends of weight zero", Point3(0, 0, 0), Point3(1, 2, 3), flat,
       lpi({1, 0, 0}, {0, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}),
       lpi({1, 0, 0}, {0, 0, 0}, {1, 0, 5}, {0, 1, 5}, {0, 0, 5})},
      {"one ulp apart", Point3(0.3, 0.3, 0.1), Point3(0.71, 0.29, 0.3), cut,
       lpi(e1, e0, r, s, {10.3, 0.2, std::nextafter(0.29, 1.0)}), lpi(e1, e0, s, {10.3, 0.2, std::nextafter(0.29, 1.0)}, r)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = along_reference(c.p, c.q, c.a, c.b);
    EXPECT_EQ(cmp_along(HomForms(c.p), HomForms(c.q), HomForms(c.a), HomForms(c.b)), want);
    EXPECT_EQ(cmp_along(HomForms(c.p), HomForms(c.q), HomForms(c.a), HomForms(c.b_general)), want);
    EXPECT_EQ(cmp_along(c.p, c.q, c.b, c.a), want ? std::optional(flip(*want)) : std::nullopt);
  }
}

// Collinearity on the points and on their prepared forms, which the pieces of a facet's
// constraints reuse over many segments: the same answers, implicit points, one-ulp misses
// and zero weights included.
TEST(Order, CollinearOfPointsAndOfTheirPreparedFormsAgree) {
  const Point3 flat = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  // Implicit points on the line x = y = z: a line-plane point, and the common point of
  // three planes.
  const Point3 on = lpi({0, 0, 0}, {3, 3, 3}, {0, 0, 0.7}, {1, 0, 0.7}, {0, 1, 0.7});
  const Point3 three(Point3::Tpi{{{{0, 0, 0.3}, {1, 0, 0.3}, {0, 1, 0.3}, {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 0},
                                  {1, 1, 1}, {0, 1, 0}}}});
  const Point3 off = lpi({0, 0, 0}, {3, 3, std::nextafter(3.0, 4.0)}, {0, 0, 0.7}, {1, 0, 0.7}, {0, 1, 0.7});
  // Two points of one cut line, built alike, with its end.
  const Point3 cut1 = lpi({0.7, 0.3, 1.5}, {0.3, 0.3, -0.5}, {0.1, 0.2, 0.3}, {9.7, 10.1, 0.35}, {10.3, 0.2, 0.29});
  const Point3 cut2 = lpi({0.7, 0.3, 1.5}, {0.3, 0.3, -0.5}, {0.1, 0.2, 0.9}, {9.7, 10.1, 0.95}, {10.3, 0.2, 0.89});
  const struct {
    const char* name;
    Point3 a, b, c;
    std::optional<bool> want;
  } cases[] = {
      {"explicit", Point3(1, 1, 1), Point3(2, 2, 2), Point3(5, 5, 5), true},
      {"explicit, one ulp off", Point3(1, 1, 1), Point3(2, 2, 2), Point3(5, 5, std::nextafter(5.0, 6.0)), false},
      {"weight zero", Point3(1, 1, 1), Point3(1, 1, 1), flat, std::nullopt},
      {"line-plane point", Point3(1, 1, 1), on, Point3(2, 2, 2), true},
      {"three-plane point", three, Point3(1, 1, 1), on, true},
      {"one ulp off the line", Point3(1, 1, 1), Point3(2, 2, 2), off, false},
      {"cut points and their line's end", cut1, cut2, Point3(0.7, 0.3, 1.5), true},
      {"cut points and another point", cut1, cut2, Point3(0.7, 0.3, 1.4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collinear(c.a, c.b, c.c), c.want);
    EXPECT_EQ(collinear(HomForms(c.a), HomForms(c.b), HomForms(c.c)), c.want);
  }
}

}  // namespace
}  // namespace tolvex::exact
