#include "tet/mesher/region_faces.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

}  // namespace
