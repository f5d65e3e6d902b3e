#include "csg/classify.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "exact/orient.hpp"

namespace tolvex::csg {
namespace {

using exact::Prepared3;

std::vector<Tri> unit_cube() {
  auto v = [](int i) { return Vec3{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)}; };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Tri> out;
  for (const auto& q : quads) {
    out.push_back({v(q[0]), v(q[1]), v(q[2])});
    out.push_back({v(q[0]), v(q[2]), v(q[3])});
  }
  return out;
}

const Box6 kUnitBox{0, 0, 0, 1, 1, 1};

Prepared3 prep(Vec3 p) { return Prepared3::prepare(Point3(p)); }

TEST(Classify, CubeTrianglesFollowTheInsideIsPositiveConvention) {
  for (const Tri& t : unit_cube()) {
    EXPECT_EQ(exact::orient3d_explicit(t.a, t.b, t.c, prep({0.5, 0.5, 0.5})), Sign::Positive);
  }
}

TEST(Classify, PointsInsideAndOutsideACube) {
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 1e-6);
  const struct {
    Vec3 p;
    bool inside;
  } cases[] = {{{0.5, 0.5, 0.5}, true},  {{0.1, 0.9, 0.2}, true},  {{0.5, 0.5, 0.0001}, true},
               {{1.5, 0.5, 0.5}, false}, {{-0.5, 0.5, 0.5}, false}, {{0.5, 0.5, 1.0001}, false},
               {{0.5, 0.5, 0.5000001}, true}, {{0.5, 0.5, 7}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(point_inside_solid(prep(c.p), c.p, cube, grid, kUnitBox), c.inside) << c.p[0] << " " << c.p[2];
  }
  // An implicit query point: the centroid of three points inside.
  const Point3 cen(Point3::Centroid{{Point3(0.1, 0.1, 0.1), Point3(0.9, 0.2, 0.3), Point3(0.2, 0.8, 0.9)}});
  EXPECT_TRUE(point_inside_solid(Prepared3::prepare(cen), *cen.approx(), cube, grid, kUnitBox));
}

TEST(Classify, RayTargetsFollowTheGenerator) {
  const Vec3 p{0.5, 0.5, 0.5};
  const Vec3 t0 = ray_target(0, p, kUnitBox);
  EXPECT_NEAR(t0[0], 1.0 + 0.86 + 0.5, 0.01);
  EXPECT_NEAR(t0[1], 0.5 + 0.02 * (0.39 - 0.5), 0.001);
  EXPECT_NEAR(t0[2], 0.5 + 0.02 * (0.48 - 0.5), 0.001);
  EXPECT_NEAR(ray_target(1, p, kUnitBox)[0], 1.0 + 0.72 + 0.5, 0.01);
  const Box6 wide{-3, 0, 0, 5, 1, 1};
  for (std::uint32_t k = 0; k < 32; ++k) {
    const Vec3 t = ray_target(k, p, wide);
    EXPECT_GE(t[0], 5 + 0.5 * 8);
    EXPECT_LT(t[0], 5 + 1.5 * 8);
    EXPECT_EQ(t, ray_target(k, p, wide));
  }
}

TEST(Classify, EmptySolidHasNothingNearAndNothingInside) {
  const std::vector<Tri> none;
  const auto grid = TriBoxes::build(none, 0.1);
  EXPECT_EQ(grid.cells.size(), 1u);
  EXPECT_TRUE(grid.at({0, 0, 0}).empty());
  EXPECT_TRUE(grid.near({-1, -1, -1}, {1, 1, 1}).empty());
  EXPECT_FALSE(point_inside_solid(prep({0, 0, 0}), {0, 0, 0}, none, grid, kUnitBox));
  EXPECT_FALSE(on_solid_boundary(prep({0, 0, 0}), {0, 0, 0}, none, grid).first);
}

TEST(Classify, GridLookupsFilterByThePaddedBoxes) {
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 0.01);
  EXPECT_EQ(grid.dims[0], 3u);  // ceil(cbrt(12))
  EXPECT_TRUE(grid.at({2, 0.5, 0.5}).empty());
  EXPECT_TRUE(grid.near({5, 5, 5}, {6, 6, 6}).empty());
  EXPECT_TRUE(grid.near({-9, -9, -9}, {-8, -8, -8}).empty());
  // The corner (0, 0, 0) is in the boxes of every triangle touching it.
  const auto hit = grid.at({0, 0, 0});
  EXPECT_TRUE(std::is_sorted(hit.begin(), hit.end()));
  EXPECT_EQ(hit.size(), 6u);
  const auto all = grid.near({-1, -1, -1}, {2, 2, 2});
  EXPECT_EQ(all.size(), 12u);
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  // A flat solid still gets cells of positive size.
  const std::vector<Tri> flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const auto g2 = TriBoxes::build(flat, 0.0);
  EXPECT_GE(g2.cell_size[2], 0x1p-1022);
  EXPECT_EQ(g2.at({0.2, 0.2, 0}).size(), 1u);
}

TEST(Classify, SignedCrossingCountsInteriorCrossingsAndRejectsGrazes) {
  const Tri t{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};  // Positive side is z < 0
  EXPECT_EQ(signed_crossing(prep({0.5, 0.5, -1}), {0.5, 0.5, 1}, t), std::make_pair(true, 1));
  EXPECT_EQ(signed_crossing(prep({0.5, 0.5, 1}), {0.5, 0.5, -1}, t), std::make_pair(true, -1));
  EXPECT_EQ(signed_crossing(prep({3, 3, 1}), {3, 3, -1}, t), std::make_pair(true, 0));
  EXPECT_EQ(signed_crossing(prep({0.5, 0.5, 1}), {0.5, 0.5, 2}, t), std::make_pair(true, 0));
  EXPECT_EQ(signed_crossing(prep({0.5, 0.5, 0}), {0.5, 0.5, 2}, t), std::make_pair(true, 0));
  // Through an edge, through a vertex, ending in the plane: not generic.
  EXPECT_FALSE(signed_crossing(prep({1, 0, 1}), {1, 0, -1}, t).first);
  EXPECT_FALSE(signed_crossing(prep({0, 0, 1}), {0, 0, -1}, t).first);
  EXPECT_FALSE(signed_crossing(prep({0.5, 0.5, 1}), {0.5, 0.5, 0}, t).first);
}

TEST(Classify, WindingBesideAFaceOfTheCube) {
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 1e-6);
  const Vec3 p{0.3, 0.4, 1.0};  // on the top face
  const auto on = on_solid_boundary(prep(p), p, cube, grid);
  ASSERT_TRUE(on.first);
  const Tri& f = cube[on.second];
  EXPECT_EQ(winding_beside(prep(p), p, f, cube, grid, kUnitBox), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  // Reversing f swaps the sides.
  const Tri rf{f.a, f.c, f.b};
  EXPECT_EQ(winding_beside(prep(p), p, rf, cube, grid, kUnitBox), std::make_pair(std::int64_t{1}, std::int64_t{0}));
  EXPECT_FALSE(on_solid_boundary(prep({0.5, 0.5, 0.5}), {0.5, 0.5, 0.5}, cube, grid).first);
}

TEST(Classify, CoincidentOppositeFacesCancel) {
  auto cube = unit_cube();
  // A zero-volume sheet on the top face, both ways round.
  const Tri top{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  cube.push_back(top);
  cube.push_back({top.a, top.c, top.b});
  const auto grid = TriBoxes::build(cube, 1e-6);
  const Vec3 p{0.2, 0.6, 1.0};  // off the diagonal of the cube's top face
  const auto w = winding_beside(prep(p), p, top, cube, grid, kUnitBox);
  EXPECT_EQ(w, std::make_pair(std::int64_t{0}, std::int64_t{1}));
}

TEST(Classify, WindingBesideCountsEachCoplanarLayerOnceOnSharedEdgesAndVertices) {
  // Points on the diagonal that splits the top face into two triangles, at the face's
  // corner-free centre and at a vertex shared by two of the face's triangles: the face is
  // one layer, so the winding numbers are (0 outside, 1 inside) as anywhere on the face.
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 1e-6);
  const Tri piece{{0.25, 0.25, 1.0}, {0.75, 0.25, 1.0}, {0.5, 1.0, 1.0}};  // a facet piece in the top face
  for (const Vec3& p : {Vec3{0.5, 0.5, 1.0}, Vec3{0.2, 0.2, 1.0}, Vec3{0.7, 0.7, 1.0}}) {
    EXPECT_EQ(winding_beside(prep(p), p, piece, cube, grid, kUnitBox), std::make_pair(std::int64_t{0}, std::int64_t{1}))
        << p[0] << "," << p[1];
    const Tri reversed{piece.a, piece.c, piece.b};
    EXPECT_EQ(winding_beside(prep(p), p, reversed, cube, grid, kUnitBox),
              std::make_pair(std::int64_t{1}, std::int64_t{0}));
  }
  // A fan of four triangles meeting at the face centre: still one layer.
  std::vector<Tri> fan_cube;
  for (const Tri& t : cube) {
    if (t.a[2] == 1.0 && t.b[2] == 1.0 && t.c[2] == 1.0) continue;
    fan_cube.push_back(t);
  }
  const Vec3 c{0.5, 0.5, 1.0};
  const Vec3 corners[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int k = 0; k < 4; ++k) fan_cube.push_back({c, corners[k], corners[(k + 1) % 4]});
  const auto fan_grid = TriBoxes::build(fan_cube, 1e-6);
  EXPECT_EQ(winding_beside(prep(c), c, piece, fan_cube, fan_grid, kUnitBox),
            std::make_pair(std::int64_t{0}, std::int64_t{1}));
}

TEST(Classify, CoplanarSameNormal) {
  const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(coplanar_same_normal(t, t));
  EXPECT_FALSE(coplanar_same_normal(t, {t.b, t.a, t.c}));
  EXPECT_TRUE(coplanar_same_normal(t, {{5, 5, 0}, {6, 5, 0}, {5, 7, 0}}));
}

}  // namespace
}  // namespace tolvex::csg
