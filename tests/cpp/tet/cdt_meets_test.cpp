#include <gtest/gtest.h>

#include <vector>

#include "tet/volume/cdt.hpp"

namespace {

using tolvex::tet::volume::FaceIds;
using tolvex::tet::volume::Point;
using tolvex::tet::volume::seg_meets_tri;
using tolvex::tet::volume::strictly_inside;

// The triangle (0, 1, 2) in the plane z = 0 and a point 3 on the line through 1 and 0
// beyond 1 (for a collinear triangle), then free points from 4 on.
const std::vector<Point> kPoints{
    {0, 0, 0},          // 0
    {1, 0, 0},          // 1
    {0, 1, 0},          // 2
    {2, 0, 0},          // 3
    {0.2, 0.2, 1},      // 4 above the interior
    {0.2, 0.2, 0},      // 5 in the interior
    {0.2, 0.2, -1},     // 6 below the interior
    {-1, 0.5, 0},       // 7 in the plane, outside, beside vertex 0
    {0.5, 0, 0},        // 8 on the edge (0, 1)
    {0.5, 0, 1},        // 9 above it
    {1, 0, -1},         // 10 below vertex 1
    {1, 0, 1},          // 11 above vertex 1
    {0.5, 0.5, -1},     // 12 below the midpoint of edge (1, 2)
    {0.5, 0.5, 1},      // 13 above it
    {2, 2, -1},         // 14 beside the triangle, below
    {2, 2, 1},          // 15 above
    {0.5, -0.5, -0.5},  // 16
    {0.7, 0.5, 0.5},    // 17
    {-0.5, 0.5, 0},     // 18 in the plane, left of edge (2, 0)
    {0.5, -0.2, 0},     // 19 in the plane, below edge (0, 1)
    {-0.5, -0.5, 0},    // 20 in the plane, behind vertex 0
};

struct SegCase {
  const char* name;
  std::uint32_t p, q;
  FaceIds tri;
  bool meets;
};

class SegMeetsTri : public ::testing::TestWithParam<SegCase> {};

TEST_P(SegMeetsTri, DecidesBothDirectionsAlike) {
  const SegCase& c = GetParam();
  EXPECT_EQ(seg_meets_tri(kPoints, c.p, c.q, c.tri), c.meets) << c.name;
  EXPECT_EQ(seg_meets_tri(kPoints, c.q, c.p, c.tri), c.meets) << c.name << " reversed";
  // The triangle's orientation does not matter either.
  const FaceIds flipped{c.tri[0], c.tri[2], c.tri[1]};
  EXPECT_EQ(seg_meets_tri(kPoints, c.p, c.q, flipped), c.meets) << c.name << " flipped";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegMeetsTri,
    ::testing::Values(SegCase{"an edge of the triangle", 0, 1, {0, 1, 2}, false},
                      SegCase{"two vertices", 2, 1, {0, 1, 2}, false},
                      SegCase{"from a vertex out of the plane", 0, 4, {0, 1, 2}, false},
                      SegCase{"from a vertex into the interior in the plane", 0, 5, {0, 1, 2}, true},
                      SegCase{"from a vertex outside in the plane", 0, 7, {0, 1, 2}, false},
                      SegCase{"from a vertex backwards in the plane", 0, 20, {0, 1, 2}, false},
                      SegCase{"endpoint in the interior", 5, 4, {0, 1, 2}, true},
                      SegCase{"endpoint on an edge", 8, 9, {0, 1, 2}, true},
                      SegCase{"through a vertex", 10, 11, {0, 1, 2}, true},
                      SegCase{"through an edge", 12, 13, {0, 1, 2}, true},
                      SegCase{"through the interior", 6, 4, {0, 1, 2}, true},
                      SegCase{"beside the triangle", 14, 15, {0, 1, 2}, false},
                      SegCase{"one side only", 4, 9, {0, 1, 2}, false},
                      SegCase{"coplanar crossing an edge", 18, 5, {0, 1, 2}, true},
                      SegCase{"coplanar crossing two edges", 18, 19, {0, 1, 2}, true},
                      SegCase{"coplanar outside", 7, 20, {0, 1, 2}, false},
                      SegCase{"collinear triangle, box overlap", 16, 17, {0, 1, 3}, true},
                      SegCase{"collinear triangle, box apart", 14, 15, {0, 1, 3}, false}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

TEST(StrictlyInside, OnlyTheOpenInteriorCounts) {
  // A positive tetrahedron.
  const std::array<Point, 4> t{Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 0, 1}, Point{0, 1, 0}};
  EXPECT_TRUE(strictly_inside(t, {0.1, 0.1, 0.1}));
  EXPECT_FALSE(strictly_inside(t, {0.1, 0.1, 0}));      // on a face
  EXPECT_FALSE(strictly_inside(t, {0.5, 0, 0}));        // on an edge
  EXPECT_FALSE(strictly_inside(t, {0, 0, 0}));          // a vertex
  EXPECT_FALSE(strictly_inside(t, {0.5, 0.5, 0.5}));    // beyond the slanted face
  EXPECT_FALSE(strictly_inside(t, {-0.1, 0.1, 0.1}));   // beside
  // The same tetrahedron with two vertices exchanged is not positive: never inside.
  const std::array<Point, 4> neg{t[1], t[0], t[2], t[3]};
  EXPECT_FALSE(strictly_inside(neg, {0.1, 0.1, 0.1}));
}

TEST(SegMeetsTri, AnIdBeyondThePointsIsAnInternalError) {
  EXPECT_THROW(seg_meets_tri(kPoints, 0, 99, {0, 1, 2}), std::logic_error);
}

}  // namespace
