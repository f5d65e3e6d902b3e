#include "csg/classify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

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
  EXPECT_EQ(grid.n_cells(), 1u);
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
  // The visitor sees the same triangles in the same order, and stops where told.
  std::vector<std::uint32_t> seen;
  EXPECT_TRUE(grid.any_at({0, 0, 0}, [&](std::uint32_t i) {
    seen.push_back(i);
    return seen.size() == 4;
  }));
  EXPECT_EQ(seen, std::vector<std::uint32_t>(hit.begin(), hit.begin() + 4));
  EXPECT_FALSE(grid.any_at({2, 0.5, 0.5}, [](std::uint32_t) { return true; }));
  const auto all = grid.near({-1, -1, -1}, {2, 2, 2});
  EXPECT_EQ(all.size(), 12u);
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  // A flat solid still gets cells of positive size.
  const std::vector<Tri> flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const auto g2 = TriBoxes::build(flat, 0.0);
  EXPECT_GE(g2.cell_size[2], 0x1p-1022);
  EXPECT_EQ(g2.at({0.2, 0.2, 0}).size(), 1u);
}

// A large solid with one finely tessellated corner (a fillet in a large part): thousands
// of small triangles crowd one cell, which gets a finer grid of its own, crossed by a few
// long slivers. The look-ups answer as a scan of every padded box does, for points and
// boxes in, across and between the cells and sub-cells.
TEST(Classify, CrowdedCellsAnswerAsAScanOfEveryBox) {
  std::vector<Tri> tris;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 60; ++j) {
      const double x = 0.3 + 0.001 * i, y = 0.3 + 0.001 * j;
      tris.push_back({{x, y, 0.3}, {x + 0.001, y, 0.3 + 0.0005 * i / 60}, {x, y + 0.001, 0.3}});
    }
  }
  for (int k = 0; k < 8; ++k) {
    const double z = 0.1 * k;
    tris.push_back({{0, 0, z}, {10, 0.5, z}, {0, 0.31 + 0.01 * k, z + 0.001}});
  }
  tris.push_back({{0, 0, 0}, {10, 10, 10}, {0, 10, 0}});
  // A cap of 3000 sides fanned out from its centre: the cells round the centre are
  // crowded with slivers that span them, and keep their own lists.
  const std::size_t fan = tris.size();
  for (int k = 0; k < 3000; ++k) {
    const double a = 2 * std::numbers::pi * k / 3000, b = 2 * std::numbers::pi * (k + 1) / 3000;
    tris.push_back({{7, 7, 7}, {7 + 2 * std::cos(a), 7 + 2 * std::sin(a), 7}, {7 + 2 * std::cos(b), 7 + 2 * std::sin(b), 7}});
  }
  const double pad = 1e-6;
  const auto grid = TriBoxes::build(tris, pad);
  ASSERT_FALSE(grid.subgrids.empty());
  std::size_t kept_whole = 0;
  for (std::size_t c = 0; c < grid.n_cells(); ++c)
    kept_whole += grid.cell(c).size() > TriBoxes::kCrowdedCell && grid.subgrid_of[c] == TriBoxes::kNoSubgrid;
  EXPECT_GT(kept_whole, 0u);
  const auto scan = [&](const Vec3& lo, const Vec3& hi) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < grid.boxes.size(); ++i) {
      const Box6& b = grid.boxes[i];
      if (b[0] <= hi[0] && b[1] <= hi[1] && b[2] <= hi[2] && b[3] >= lo[0] && b[4] >= lo[1] && b[5] >= lo[2])
        out.push_back(i);
    }
    return out;
  };
  std::uint64_t s = 7;
  const auto draw = [&](double lo, double hi) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1p-53;
  };
  std::vector<Vec3> points;
  for (int k = 0; k < 400; ++k) points.push_back({draw(0.29, 0.37), draw(0.29, 0.37), draw(0.29, 0.31)});
  // Corners of the small triangles lie on sub-cell boundaries and in several boxes.
  for (int k = 0; k < 50; ++k) points.push_back(tris[static_cast<std::size_t>(k * 70)].b);
  for (int k = 0; k < 200; ++k) points.push_back({draw(6.5, 7.5), draw(6.5, 7.5), draw(6.99, 7.01)});
  for (int k = 0; k < 20; ++k) points.push_back(tris[fan + static_cast<std::size_t>(k * 150)].b);
  for (const Vec3& p : points) {
    const auto want = scan(p, p);
    EXPECT_EQ(grid.at(p), want);
    std::vector<std::uint32_t> seen;
    grid.any_at(p, [&](std::uint32_t i) {
      seen.push_back(i);
      return false;
    });
    EXPECT_EQ(seen, want);
    const Vec3 hi{p[0] + draw(0, 0.02), p[1] + draw(0, 0.002), p[2] + draw(0, 0.5)};
    const auto near = scan(p, hi);
    EXPECT_EQ(grid.near(p, hi), near);
    // any_near visits the same triangles, some more than once, and stops at the first yes.
    std::vector<std::uint32_t> visited;
    EXPECT_FALSE(grid.any_near(p, hi, [&](std::uint32_t i) {
      visited.push_back(i);
      return false;
    }));
    std::sort(visited.begin(), visited.end());
    visited.erase(std::unique(visited.begin(), visited.end()), visited.end());
    EXPECT_EQ(visited, near);
    if (near.empty()) continue;
    const std::uint32_t wanted = near[near.size() / 2];
    std::size_t after = 0;
    bool found = false;
    EXPECT_TRUE(grid.any_near(p, hi, [&](std::uint32_t i) {
      after += found;
      found = found || i == wanted;
      return i == wanted;
    }));
    EXPECT_EQ(after, 0u);
  }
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

// A point built on a triangle (p + s (q - p) + t (r - p)) at the same place as an explicit
// point: the classifications agree, whether the triangle lies in an axis plane (settled
// on its coordinates) or not, and whether the point lies on the cube's faces or off them.
TEST(Classify, PointsBuiltOnATriangleClassifyAsTheirExplicitTwins) {
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 1e-6);
  const struct {
    Tri base;
    double s, t;
  } cases[] = {
      {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0.25, 0.5},        // on the top face, in its plane
      {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 1.5, 0.25},        // top plane, beside the cube
      {{{0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}}, 0.25, 0.5},  // inside, a plane through it
      {{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}, 0.5, 0.25},        // on the face x = 1
      {{{0, 0, 0}, {1, 1, 0}, {0, 0, 1}}, 0.5, 0.25},        // a diagonal plane through the cube
      {{{0, 0, 1}, {1, 0, 2}, {0, 1, 1}}, 0.0, 0.5},         // a tilted plane, on the top face
  };
  for (const auto& c : cases) {
    const Point3 built(Point3::TriParam{c.base.a, c.base.b, c.base.c, c.s, c.t});
    const Vec3 at = *built.approx();
    const Prepared3 q = Prepared3::prepare(built);
    const auto on_built = on_solid_boundary(q, at, cube, grid);
    const auto on_twin = on_solid_boundary(prep(at), at, cube, grid);
    EXPECT_EQ(on_built.first, on_twin.first) << at[0] << " " << at[1] << " " << at[2];
    if (on_built.first && on_twin.first) {
      EXPECT_EQ(on_built.second, on_twin.second);
    }
    EXPECT_EQ(point_inside_solid(q, at, cube, grid, kUnitBox), point_inside_solid(prep(at), at, cube, grid, kUnitBox));
    EXPECT_EQ(winding_beside(q, at, c.base, cube, grid, kUnitBox),
              winding_beside(prep(at), at, c.base, cube, grid, kUnitBox));
  }
}

// A lookup over a whole box of points answers only where every point of the box gets that
// answer: held to the lookups at the box's corners and middle, over boxes that straddle
// cell and padded-box borders and boxes well inside them.
TEST(Classify, LookupsOverABoxAgreeWithThoseAtItsPoints) {
  const auto cube = unit_cube();
  const auto grid = TriBoxes::build(cube, 1e-6);
  std::size_t decided = 0, undecided = 0;
  for (int i = -1; i <= 9; ++i) {
    for (int j = -1; j <= 9; ++j) {
      for (const double z : {0.0, 1e-7, 0.25, 0.5, 1.0, 1.000001, 1.5}) {
        for (const double w : {0.0, 1e-9, 2e-6, 0.1}) {
          const Vec3 c{0.125 * i, 0.125 * j, z};
          const Vec3 lo{c[0] - w, c[1] - w, c[2] - w}, hi{c[0] + w, c[1] + w, c[2] + w};
          const Vec3 probes[] = {lo, hi, c, {lo[0], hi[1], lo[2]}, {hi[0], lo[1], hi[2]}};
          const auto all = grid.at_all(lo, hi);
          const auto on = on_solid_boundary_within(prep(c), lo, hi, cube, grid);
          (all ? decided : undecided) += 1;
          for (const Vec3& p : probes) {
            if (all) {
              EXPECT_EQ(*all, grid.at(p)) << c[0] << " " << c[1] << " " << c[2] << " " << w;
            }
            if (on) {
              const auto at_p = on_solid_boundary(prep(c), p, cube, grid);
              EXPECT_EQ(on->first, at_p.first);
              if (on->first && at_p.first) {
                EXPECT_EQ(on->second, at_p.second);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(decided, 1000u);
  EXPECT_GT(undecided, 100u);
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

// A closed solid given as its triangles and the box that holds it.
struct Solid {
  const char* name;
  std::vector<Tri> tris;
};

std::vector<Tri> moved_cube(const Vec3& lo, double size, bool inward) {
  std::vector<Tri> out;
  for (Tri t : unit_cube()) {
    for (Vec3* v : {&t.a, &t.b, &t.c}) {
      for (int d = 0; d < 3; ++d) (*v)[d] = lo[d] + size * (*v)[d];
    }
    if (inward) std::swap(t.b, t.c);
    out.push_back(t);
  }
  return out;
}

// An octahedron subdivided `level` times with every new vertex pushed out to the sphere
// and rounded to doubles: many small facets, none axis-aligned but the first eight's.
std::vector<Tri> faceted_sphere(int level) {
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, nx{-1, 0, 0}, ny{0, -1, 0}, nz{0, 0, -1};
  // Counterclockwise seen from outside, so that the inside is on the Positive side.
  std::vector<Tri> tris{{x, z, y}, {y, z, nx}, {nx, z, ny}, {ny, z, x}, {x, y, nz}, {y, nx, nz}, {nx, ny, nz}, {ny, x, nz}};
  const auto mid = [](const Vec3& a, const Vec3& b) {
    Vec3 m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    const double r = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    return Vec3{m[0] / r, m[1] / r, m[2] / r};
  };
  for (int k = 0; k < level; ++k) {
    std::vector<Tri> next;
    for (const Tri& t : tris) {
      const Vec3 ab = mid(t.a, t.b), bc = mid(t.b, t.c), ca = mid(t.c, t.a);
      next.push_back({t.a, ab, ca});
      next.push_back({ab, t.b, bc});
      next.push_back({ca, bc, t.c});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  return tris;
}

std::vector<Solid> closed_solids() {
  std::vector<Solid> out;
  out.push_back({"cube", unit_cube()});
  // A cube inside a cube, both outward: winding 2 in the inner one.
  auto nested = unit_cube();
  const auto inner = moved_cube({0.25, 0.25, 0.25}, 0.5, false);
  nested.insert(nested.end(), inner.begin(), inner.end());
  out.push_back({"nested", nested});
  // A cube with a cavity: the inner cube turned inward.
  auto hollow = unit_cube();
  const auto cavity = moved_cube({0.25, 0.25, 0.25}, 0.5, true);
  hollow.insert(hollow.end(), cavity.begin(), cavity.end());
  out.push_back({"hollow", hollow});
  // Two overlapping cubes in one list, sharing the planes of three faces and touching
  // the first along part of them.
  auto overlap = unit_cube();
  const auto second = moved_cube({0.5, 0.0, 0.0}, 1.0, false);
  overlap.insert(overlap.end(), second.begin(), second.end());
  out.push_back({"overlap", overlap});
  // A cube with a doubled face: the top face twice more, both ways round.
  auto doubled = unit_cube();
  for (const Tri& t : unit_cube()) {
    if (t.a[2] == 1.0 && t.b[2] == 1.0 && t.c[2] == 1.0) {
      doubled.push_back(t);
      doubled.push_back({t.a, t.c, t.b});
    }
  }
  out.push_back({"doubled", doubled});
  out.push_back({"sphere", faceted_sphere(3)});
  return out;
}

Box6 box_of(const std::vector<Tri>& tris) {
  Box6 b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (const Tri& t : tris) {
    for (const Vec3* v : {&t.a, &t.b, &t.c}) {
      for (int d = 0; d < 3; ++d) {
        b[d] = std::fmin(b[d], (*v)[d]);
        b[d + 3] = std::fmax(b[d + 3], (*v)[d]);
      }
    }
  }
  return b;
}

// The short rays across the facet's plane and the far targets alone give the same pair at
// points inside every triangle of a solid (explicit and constructed), at edge midpoints and
// at corners, each with the triangle standing for the facet both ways round.
TEST(Classify, ShortRaysAgreeWithTheFarTargetsOnClosedSolids) {
  for (const Solid& s : closed_solids()) {
    const auto grid = TriBoxes::build(s.tris, 1e-6);
    const Box6 box = box_of(s.tris);
    std::size_t checked = 0;
    for (const Tri& t : s.tris) {
      std::vector<Point3> points{Point3(Point3::TriParam{t.a, t.b, t.c, 1.0 / 3.0, 1.0 / 3.0}),
                                 Point3(Point3::TriParam{t.a, t.b, t.c, 0.7, 0.1}),
                                 Point3(Point3::Centroid{{Point3(t.a), Point3(t.b), Point3(t.c)}})};
      // Edge midpoints where only triangles in t's plane meet (the diagonals of the cube's
      // faces): the winding just beside is defined there, as at every piece's point.
      for (const auto& [u, v] : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}}) {
        const Vec3 m{(u[0] + v[0]) / 2, (u[1] + v[1]) / 2, (u[2] + v[2]) / 2};
        if (exact::orient3d_explicit(t.a, t.b, t.c, prep(m)) != Sign::Zero) continue;
        const bool only_coplanar = std::all_of(s.tris.begin(), s.tris.end(), [&](const Tri& o) {
          if (exact::orient3d_explicit(o.a, o.b, o.c, prep(m)) != Sign::Zero) return true;
          const auto [axis, sign] = o.projection_axis();
          if (!o.contains_coplanar(Point3(m), axis, sign)) return true;
          return exact::orient3d_explicit(t.a, t.b, t.c, prep(o.a)) == Sign::Zero &&
                 exact::orient3d_explicit(t.a, t.b, t.c, prep(o.b)) == Sign::Zero &&
                 exact::orient3d_explicit(t.a, t.b, t.c, prep(o.c)) == Sign::Zero;
        });
        if (only_coplanar) points.emplace_back(m);
      }
      for (const Point3& q : points) {
        const Vec3 p = *q.approx();
        for (const Tri& f : {t, Tri{t.a, t.c, t.b}}) {
          const Prepared3 q1 = Prepared3::prepare(q), q2 = Prepared3::prepare(q);
          EXPECT_EQ(winding_beside(q1, p, f, s.tris, grid, box), winding_beside_far(q2, p, f, s.tris, grid, box))
              << s.name << " at " << p[0] << " " << p[1] << " " << p[2];
          ++checked;
        }
      }
    }
    EXPECT_GE(checked, 6 * s.tris.size()) << s.name;
  }
}

// Centroids of constructed points (where lines through points near a triangle meet its
// plane, or another solid triangle's plane) are placed by the signs at their three points
// and by what their construction puts on a plane; the answers match those of the
// centroid's own exact form on every solid, for the winding beside, the boundary test and
// the inside test.
TEST(Classify, CentroidsOfConstructedPointsMatchTheirExactForm) {
  for (const Solid& s : closed_solids()) {
    const auto grid = TriBoxes::build(s.tris, 1e-6);
    const Box6 box = box_of(s.tris);
    for (std::size_t i = 0; i < s.tris.size(); ++i) {
      const Tri& t = s.tris[i];
      const Tri& other = s.tris[(i * 7 + 3) % s.tris.size()];
      // Three points inside t, each put back onto t's plane along a slanted line through it.
      std::array<Point3, 3> corners;
      const double st[3][2] = {{0.2, 0.3}, {0.3, 0.2}, {0.25, 0.25}};
      for (int k = 0; k < 3; ++k) {
        Vec3 x{};
        for (int d = 0; d < 3; ++d) x[d] = t.a[d] + st[k][0] * (t.b[d] - t.a[d]) + st[k][1] * (t.c[d] - t.a[d]);
        const Vec3 up{x[0] + 0.31, x[1] + 0.57, x[2] + 0.77}, down{x[0] - 0.31, x[1] - 0.57, x[2] - 0.77};
        corners[k] = Point3(Point3::Lpi{up, down, t.a, t.b, t.c});
      }
      const Point3 on_t(Point3::Centroid{corners});
      // The same corners met with another triangle's plane: mostly off t's plane.
      std::array<Point3, 3> off;
      for (int k = 0; k < 3; ++k) {
        const Point3::Lpi& l = *corners[k].lpi();
        off[k] = Point3(Point3::Lpi{l.p, l.q, other.a, other.b, other.c});
      }
      const Point3 elsewhere(Point3::Centroid{off});
      const auto answers = [&] {
        std::vector<std::int64_t> out;
        const Vec3 p = *on_t.approx();
        const auto [w0, w1] = winding_beside(Prepared3::prepare(on_t), p, t, s.tris, grid, box);
        out.push_back(w0);
        out.push_back(w1);
        const auto [on, k] = on_solid_boundary(Prepared3::prepare(on_t), p, s.tris, grid);
        out.push_back(on);
        if (const auto pe = elsewhere.approx(); pe && elsewhere.w_sign() != Sign::Zero) {
          out.push_back(on_solid_boundary(Prepared3::prepare(elsewhere), *pe, s.tris, grid).first);
          out.push_back(point_inside_solid(Prepared3::prepare(elsewhere), *pe, s.tris, grid, box));
        }
        return out;
      };
      const auto fast = answers();
      std::vector<std::int64_t> plain;
      {
        detail::PlainQueries guard;
        plain = answers();
      }
      EXPECT_EQ(fast, plain) << s.name << " triangle " << i;
      EXPECT_EQ(fast[2], 1) << s.name << " triangle " << i;
    }
  }
}

// On the nested cubes the pair is (1, 2) beside the inner cube's faces and (0, 1) beside
// the outer's; the cavity's inward walls have the empty cavity on their Negative side.
TEST(Classify, WindingBesideNestedShellsCountsEveryShell) {
  const auto solids = closed_solids();
  for (const Solid& s : solids) {
    if (std::string_view(s.name) != "nested" && std::string_view(s.name) != "hollow") continue;
    const auto grid = TriBoxes::build(s.tris, 1e-6);
    const Box6 box = box_of(s.tris);
    const bool nested = std::string_view(s.name) == "nested";
    for (std::size_t i = 0; i < s.tris.size(); ++i) {
      const Tri& t = s.tris[i];
      const Point3 q(Point3::TriParam{t.a, t.b, t.c, 0.3, 0.3});
      const auto w = winding_beside(Prepared3::prepare(q), *q.approx(), t, s.tris, grid, box);
      const bool outer = i < 12;
      const std::pair<std::int64_t, std::int64_t> want =
          outer ? std::pair<std::int64_t, std::int64_t>{0, 1}
                : nested ? std::pair<std::int64_t, std::int64_t>{1, 2} : std::pair<std::int64_t, std::int64_t>{0, 1};
      EXPECT_EQ(w, want) << s.name << " triangle " << i;
    }
  }
}

TEST(Classify, CoplanarSameNormal) {
  const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(coplanar_same_normal(t, t));
  EXPECT_FALSE(coplanar_same_normal(t, {t.b, t.a, t.c}));
  EXPECT_TRUE(coplanar_same_normal(t, {{5, 5, 0}, {6, 5, 0}, {5, 7, 0}}));
}

}  // namespace
}  // namespace tolvex::csg
