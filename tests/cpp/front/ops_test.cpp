/*
 * Checks Transform's four moves (translate, rotate, mirror and stretch) in three ways. First,
 * point() maps single points to images worked out by hand. Second, apply() on a solid box refuses
 * degenerate or non-finite parameters with an Invalid error and an exact message. Third, apply()
 * moves each box triangle's first corner the way point() moves that corner and leaves the input
 * box unchanged. Every parameterised case carries a name, which PrintTo prints and which the
 * instantiation lambda uses as the test suffix.
 */
#include "front/ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geom/build/prim.hpp"

namespace tolvex::front {
namespace {

using geom::Vec3;

// Used below to build refusal cases whose offsets, angles, points or stretch factors are infinite
// or NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute (1e-12), which suits these unit-scale cases; the streamed index tells
// which coordinate failed.
void expect_near(const Vec3& a, const Vec3& b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << "component " << i;
}

struct PointCase {
  const char* name;
  Transform move;
  Vec3 p;
  Vec3 expected;
};

// Prints only the case name, so a failing case is reported by name rather than as a raw dump of
// its bytes.
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class TransformPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(TransformPoint, MovesThePointAsTheMoveSays) {
  const PointCase& c = GetParam();
  expect_near(c.move.point(c.p), c.expected);
}

// acos(0) is pi/2, a quarter turn.
const double kHalfPi = std::acos(0.0);

// Worked cases. Rotating (2,0,7) a quarter turn about axis (0,0,5) through (1,0,0) takes offset
// (1,0,7) to (0,1,7), which lands at (1,1,7). Mirroring (4,3,2) in the plane y=1 with normal
// (0,3,0) moves y from 2 above the plane to 2 below it, giving -1. Stretching (2,2,2) by (2,-1,3)
// about (1,1,1) gives (1+2, 1-1, 1+3) = (3,0,4). The axis (0,0,1e300), whose square overflows, is
// expected to turn like the unit z axis.
INSTANTIATE_TEST_SUITE_P(
    Moves, TransformPoint,
    ::testing::Values(
        PointCase{"translate", {Transform::Translate{{1, 2, 3}}}, {1, 1, 1}, {2, 3, 4}},
        PointCase{"rotate_quarter_about_z_through_a_point", {Transform::Rotate{kHalfPi, {0, 0, 5}, {1, 0, 0}}},
                  {2, 0, 7}, {1, 1, 7}},
        PointCase{"rotate_about_a_huge_axis", {Transform::Rotate{kHalfPi, {0, 0, 1e300}, {0, 0, 0}}}, {1, 0, 0},
                  {0, 1, 0}},
        PointCase{"mirror_in_a_plane_with_unnormalised_normal", {Transform::Mirror{{0, 3, 0}, {0, 1, 0}}},
                  {4, 3, 2}, {4, -1, 2}},
        PointCase{"stretch_about_a_centre", {Transform::Stretch{{2, -1, 3}, {1, 1, 1}}}, {2, 2, 2}, {3, 0, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  Transform move;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TransformRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The box must build; only the move may fail, and then with Kind::Invalid and the exact text.
TEST_P(TransformRefusal, RefusesTheMoveWithItsMessage) {
  const RefusalCase& c = GetParam();
  auto box = geom::solid_box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(box);
  auto moved = c.move.apply(*box);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(moved.error().message(), c.message);
}

// An infinite axis gets the nonzero-vector message, not a finiteness one. Finite components print
// with one decimal, and non-finite ones as inf, -inf or NaN.
INSTANTIATE_TEST_SUITE_P(
    Degenerate, TransformRefusal,
    ::testing::Values(
        RefusalCase{"zero_rotation_axis", {Transform::Rotate{1.0, {0, 0, 0}, {0, 0, 0}}},
                    "a rotation axis must be a nonzero vector"},
        RefusalCase{"infinite_rotation_axis", {Transform::Rotate{1.0, {0, kInf, 0}, {0, 0, 0}}},
                    "a rotation axis must be a nonzero vector"},
        RefusalCase{"zero_mirror_normal", {Transform::Mirror{{0, 0, 0}, {1, 1, 1}}},
                    "a mirror normal must be a nonzero vector"},
        RefusalCase{"zero_stretch_factor", {Transform::Stretch{{2, 0, 1}, {0, 0, 0}}},
                    "stretch factors [2.0, 0.0, 1.0] must be finite and nonzero"},
        RefusalCase{"nan_stretch_factor", {Transform::Stretch{{1, 1, kNaN}, {0, 0, 0}}},
                    "stretch factors [1.0, 1.0, NaN] must be finite and nonzero"},
        RefusalCase{"infinite_offset", {Transform::Translate{{kInf, 0, 0}}},
                    "a translation offset must be finite, got [inf, 0.0, 0.0]"},
        RefusalCase{"nan_angle", {Transform::Rotate{kNaN, {0, 0, 1}, {0, 0, 0}}},
                    "a rotation angle must be finite, got NaN"},
        RefusalCase{"infinite_rotation_point", {Transform::Rotate{1.0, {0, 0, 1}, {0, -kInf, 0}}},
                    "a rotation point must be finite, got [0.0, -inf, 0.0]"},
        RefusalCase{"nan_mirror_point", {Transform::Mirror{{0, 0, 1}, {kNaN, 0, 0}}},
                    "a mirror point must be finite, got [NaN, 0.0, 0.0]"},
        RefusalCase{"infinite_stretch_centre", {Transform::Stretch{{1, 1, 1}, {0, 0, kInf}}},
                    "a stretch centre must be finite, got [0.0, 0.0, inf]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks apply() against point(), so both must agree on each move's convention, including the very
// long rotation axis and the negative stretch factor.
TEST(TransformApply, MovesTheBodyLikeItsPointsAndLeavesTheInputAlone) {
  auto box = geom::solid_box({0, 0, 0}, {1, 2, 3});
  ASSERT_TRUE(box);
  const Transform moves[] = {{Transform::Translate{{1, 2, 3}}},
                             {Transform::Rotate{0.7, {1, 1e300, 0}, {1, 0, 0}}},
                             {Transform::Mirror{{1, 1, 0}, {0, 2, 0}}},
                             {Transform::Stretch{{2, -1, 0.5}, {1, 1, 1}}}};
  for (const Transform& move : moves) {
    auto moved = move.apply(*box);
    ASSERT_TRUE(moved) << moved.error().message();
    // A move keeps the triangle count, so triangle i of the result corresponds to triangle i of
    // the input.
    ASSERT_EQ(moved->tris.size(), box->tris.size());
    for (std::size_t i = 0; i < box->tris.size(); ++i) {
      // A reflection may re-orient a triangle, but its first corner stays first.
      const Vec3 want = move.point(box->tris[i].a);
      // The variant index of move.kind identifies which of the four moves failed.
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(moved->tris[i].a[a], want[a], 1e-9) << "move " << move.kind.index();
    }
  }
  // After four applies, the box's first corner is still the origin, which shows apply() builds a
  // new body rather than moving *box.
  EXPECT_EQ(box->tris.front().a, (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace tolvex::front
