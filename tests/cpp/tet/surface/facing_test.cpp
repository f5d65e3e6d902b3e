// Walls of one region facing each other across a thin void, or across a thin part of the
// region itself: which points of one wall the round edits give partners on the other.

#include "tet/surface/facing_internal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "brep/brep.hpp"

namespace tolvex::tet::surface {
namespace {

// Face 0 is the triangle of points 0, 1, 2 in the plane z = 0, its normal up; face 1 is
// the triangle of points 3, 4, 5 just above it (or standing upright), its normal up
// unless turned. Points 0 and 1 form a model edge's chain.
struct Case {
  const char* what;
  std::uint32_t front0, back0, front1, back1;
  bool turned;   // face 1's normal down
  bool upright;  // face 1 stands on its edge 3-4 across face 0
  bool touch;    // the two faces share a model vertex
  bool across;
  bool inside;   // across when the walls of a thin part of a region face each other too
};

TEST(FacingWalls, PairOnlyWallsOfAVoidClosingInToTheirContact) {
  const std::vector<Case> cases = {
      // Region 1 below face 0 and above face 1: a void between them.
      {"walls of a void", 0, 1, 1, 0, false, false, true, true, true},
      {"walls of a void, one turned", 0, 1, 0, 1, true, false, true, true, true},
      // Region 1 between the faces: a thin wall of the region, whose tetrahedra must fit
      // between them; its walls touching, the horn of a crescent.
      {"a thin wall", 1, 0, 0, 1, false, false, true, false, true},
      {"a thin wall, one turned", 1, 0, 1, 0, true, false, true, false, true},
      {"walls of a slot that never touch", 0, 1, 1, 0, false, false, false, false, false},
      {"a thin wall that never touches", 1, 0, 0, 1, false, false, false, false, false},
      {"a wall across a corner", 0, 1, 1, 0, false, true, true, false, false},
      {"a wall of another region", 0, 1, 2, 0, false, false, true, false, false},
      {"a face with the region on both sides", 1, 1, 1, 0, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boundary b;
    b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0.01}, {0.8, 0.2, 0.01}, {0.2, 0.8, 0.01}};
    if (c.upright) b.points[5] = {0.2, 0.2, 0.6};
    b.chains = {{0, 1}};
    b.face_tris = {{{0, 1, 2}}, {c.turned ? std::array<std::uint32_t, 3>{3, 5, 4} : std::array<std::uint32_t, 3>{3, 4, 5}}};
    brep::Brep brep;
    brep.faces.resize(2);
    brep.faces[0].region_front = c.front0;
    brep.faces[0].region_back = c.back0;
    brep.faces[1].region_front = c.front1;
    brep.faces[1].region_back = c.back1;
    const std::vector<std::vector<std::uint32_t>> vertices = {{0, 7}, c.touch ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{8}};
    for (const bool inside : {false, true}) {
      const FacingWalls walls(b, brep, vertices, inside);
      const auto normal = walls.normal_on(0, 1, 2);
      ASSERT_TRUE(normal.has_value());
      EXPECT_GT((*normal)[2], 0.0);
      EXPECT_EQ(walls.across(0, *normal, {0.2, 0.2, 0.0}, 3), inside ? c.inside : c.across) << inside;
      // A point of the face itself faces nothing on it.
      EXPECT_FALSE(walls.across(0, *normal, {1.0, 0.0, 0.0}, 1));
    }
  }
}

TEST(FacingWalls, KnowTheTrianglesOnAnEdgeAndThePointsOnModelEdges) {
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  b.chains = {{0, 1}, {}};
  b.face_tris = {{{0, 1, 2}}, {{1, 3, 2}}};
  brep::Brep brep;
  brep.faces.resize(2);
  const std::vector<std::vector<std::uint32_t>> vertices = {{}, {}};
  const FacingWalls walls(b, brep, vertices);
  EXPECT_EQ(walls.normal_on(0, 0, 1), (Point{0, 0, 1}));
  EXPECT_EQ(walls.normal_on(1, 2, 1), (Point{0, 0, 1}));
  EXPECT_EQ(walls.normal_on(0, 1, 3), std::nullopt);
  EXPECT_EQ(walls.normal_on(1, 0, 1), std::nullopt);
  EXPECT_TRUE(walls.chained(0) && walls.chained(1));
  EXPECT_FALSE(walls.chained(2) || walls.chained(3) || walls.chained(9));
}

}  // namespace
}  // namespace tolvex::tet::surface
