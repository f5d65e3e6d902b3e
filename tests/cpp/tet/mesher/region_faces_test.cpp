#include "tet/mesher/region_faces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolvex::tet::join_coincident_faces;
using tolvex::tet::PointClass;
using tolvex::tet::region_faces_beyond;
using tolvex::tet::RegionFace;
using Tri = std::array<std::uint32_t, 3>;
using Tris = std::vector<std::vector<Tri>>;

std::vector<tolvex::brep::Face> faces_between(std::vector<std::pair<std::uint32_t, std::uint32_t>> sides) {
  std::vector<tolvex::brep::Face> out;
  for (auto [front, back] : sides) {
    tolvex::brep::Face f;
    f.region_front = front;
    f.region_back = back;
    out.push_back(f);
  }
  return out;
}

TEST(RegionFaces, EachSideSeesTheFaceTurnedTowardsIt) {
  const auto faces = faces_between({{1, 2}});
  const Tris tris{{{0, 1, 2}, {2, 1, 3}}};
  EXPECT_EQ(region_faces_beyond(faces, tris, 2), (std::vector<RegionFace>{{{0, 1, 2}, 1}, {{2, 1, 3}, 1}}));
  EXPECT_EQ(region_faces_beyond(faces, tris, 1), (std::vector<RegionFace>{{{0, 2, 1}, 2}, {{2, 3, 1}, 2}}));
  EXPECT_TRUE(region_faces_beyond(faces, tris, 3).empty());
}

TEST(RegionFaces, ASheetInsideARegionComesBothWaysReversedFirst) {
  const auto faces = faces_between({{4, 4}});
  const Tris tris{{{5, 6, 7}}};
  EXPECT_EQ(region_faces_beyond(faces, tris, 4), (std::vector<RegionFace>{{{5, 7, 6}, 4}, {{5, 6, 7}, 4}}));
}

struct DropCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;  // per face
  Tris tris;
  std::size_t kept;  // of region 1's entries
};

class RegionFacesDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(RegionFacesDrop, OnlyAnOpposedPairFromTwoFacesCancels) {
  const DropCase& c = GetParam();
  EXPECT_EQ(region_faces_beyond(faces_between(c.sides), c.tris, 1).size(), c.kept) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionFacesDrop,
    ::testing::Values(
        // Both faces have region 1 behind them: (7, 8, 9) and (7, 9, 8) are opposed.
        DropCase{"opposed pair", {{0, 1}, {0, 1}}, {{{7, 8, 9}, {1, 2, 3}}, {{7, 9, 8}}}, 1},
        DropCase{"opposed pair rotated", {{0, 1}, {0, 1}}, {{{9, 7, 8}}, {{8, 7, 9}}}, 0},
        DropCase{"same orientation", {{0, 1}, {0, 1}}, {{{7, 8, 9}}, {{8, 9, 7}}}, 2},
        DropCase{"three faces", {{0, 1}, {0, 1}, {0, 1}}, {{{7, 8, 9}}, {{7, 9, 8}}, {{7, 8, 9}}}, 3},
        DropCase{"both sides of one sheet", {{1, 1}}, {{{7, 8, 9}}}, 2},
        DropCase{"one of them reversed for region 1", {{1, 0}, {0, 1}}, {{{7, 8, 9}}, {{7, 8, 9}}}, 0}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

TEST(RegionFaces, FacesBeyondTheShorterListAreNotRead) {
  const auto faces = faces_between({{0, 1}, {0, 1}, {0, 1}});
  const Tris tris{{{0, 1, 2}}, {{3, 4, 5}}};
  EXPECT_EQ(region_faces_beyond(faces, tris, 1).size(), 2u);
  EXPECT_EQ(region_faces_beyond(std::span(faces).first(1), tris, 1).size(), 1u);
}

using Face = tolvex::tet::finish::Face;

struct JoinCase {
  const char* name;
  std::vector<Face> faces;     // regions (front, back), vertices, label
  std::vector<Face> expected;
};

class JoinCoincidentFaces : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinCoincidentFaces, TwoFacesWithARegionOfNoThicknessBetweenBecomeOneBetweenTheRegionsBeyond) {
  const JoinCase& c = GetParam();
  // Points 0 to 9 lie on model edges, point 10 inside a face.
  std::vector<PointClass> classes(10, PointClass::edge(0));
  classes.push_back(PointClass::face(0));
  std::vector<Face> faces = c.faces;
  join_coincident_faces(faces, classes);
  EXPECT_EQ(faces, c.expected) << c.name;
}

// (7, 8, 9) and (8, 9, 7) turn alike, (7, 9, 8) the other way.
const Face kOther{{0, 3}, {1, 2, 3}, 5};

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinCoincidentFaces,
    ::testing::Values(
        // A ball touching the inside of a cylinder: region 1 pinched to nothing between the
        // cylinder's face (outside 0 | 1) and the ball's (1 | ball 2).
        JoinCase{"pinched region", {{{0, 1}, {7, 8, 9}, 0}, kOther, {{1, 2}, {8, 9, 7}, 3}},
                 {{{0, 2}, {7, 8, 9}, 0}, kOther}},
        JoinCase{"pinched region, second face turned",
                 {{{0, 1}, {7, 8, 9}, 0}, {{2, 1}, {7, 9, 8}, 3}},
                 {{{0, 2}, {7, 8, 9}, 0}}},
        JoinCase{"pinched region in front of the first face",
                 {{{1, 2}, {7, 8, 9}, 4}, {{3, 1}, {7, 8, 9}, 6}},
                 {{{3, 2}, {7, 8, 9}, 4}}},
        // Two solids a hair apart whose meshes meet: they touch there.
        JoinCase{"outside pinched between two solids", {{{1, 0}, {7, 8, 9}, 0}, {{0, 2}, {7, 8, 9}, 1}},
                 {{{1, 2}, {7, 8, 9}, 0}}},
        // A fin of region 1 in the outside, or a crack of the outside in region 1: region 1
        // fills through the place or leaves it, and nothing bounds anything there.
        JoinCase{"one region beyond both", {{{0, 1}, {7, 8, 9}, 0}, {{0, 1}, {7, 9, 8}, 1}}, {}},
        JoinCase{"two regions each between the other", {{{1, 2}, {7, 8, 9}, 0}, {{1, 2}, {7, 9, 8}, 1}}, {}},
        // Both faces put region 1 on the same side: they overlap, and stay for the checks.
        JoinCase{"same side", {{{0, 1}, {7, 8, 9}, 0}, {{0, 1}, {8, 9, 7}, 1}},
                 {{{0, 1}, {7, 8, 9}, 0}, {{0, 1}, {8, 9, 7}, 1}}},
        JoinCase{"a sheet", {{{1, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 1}},
                 {{{1, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 1}}},
        JoinCase{"one face", {{{0, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 0}},
                 {{{0, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 0}}},
        JoinCase{"three faces",
                 {{{0, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 1}, {{2, 3}, {7, 8, 9}, 2}},
                 {{{0, 1}, {7, 8, 9}, 0}, {{1, 2}, {7, 8, 9}, 1}, {{2, 3}, {7, 8, 9}, 2}}},
        JoinCase{"a corner inside a face", {{{0, 1}, {7, 8, 10}, 0}, {{1, 2}, {7, 8, 10}, 1}},
                 {{{0, 1}, {7, 8, 10}, 0}, {{1, 2}, {7, 8, 10}, 1}}}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

}  // namespace
