/*
 * Tests that sample a NURBS surface into a triangulated sheet and that sweep a sheet along a
 * vector into a closed prism. The sheet tests check the vertex order, surface membership, winding
 * against the surface normal and the dropping of triangles at a pole. The extrusion tests check
 * counts, closure, volume and that every cap and wall faces outward, including hole walls and a
 * supplied side surface.
 */
#include "geom/build/nurbs_sheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "geom/faceted_checks.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/sheet.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;
using K = SurfaceKind;

// The bilinear patch through (0,0,0), (0,1,0), (1,0,0), (1,1,0.5); controls u-major.
NurbsSurface bilinear() {
  // Degree 1 in both directions with clamped knots and unit weights, so the patch interpolates its
  // four controls; u-major means control i*2+j, so u runs along x and v along y.
  return NurbsSurface::make({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}}, {2, 2},
                            {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0.5}}, {1, 1, 1, 1});
}

// A biquadratic patch whose v = vmin edge collapses into the point (0, 0, 0).
NurbsSurface with_pole() {
  std::vector<Vec3> c;
  for (int i = 0; i < 3; ++i) {
    // Column j = 0 is the origin for every i, which collapses that edge; the 0.2*i*j lift keeps
    // the rest from being planar.
    for (int j = 0; j < 3; ++j) c.push_back(j == 0 ? Vec3{0, 0, 0} : Vec3{double(i), double(j), 0.2 * i * j});
  }
  const std::vector<double> k{0, 0, 0, 1, 1, 1};
  return NurbsSurface::make({2, 2}, {k, k}, {3, 3}, std::move(c), std::vector<double>(9, 1.0));
}

TEST(SheetNurbs, OneCellOfABilinearPatchIsTwoTrianglesAndFourCorners) {
  const NurbsSurface s = bilinear();
  // A 1 x 1 grid is one cell; the corners come out (u0,v0), (u1,v0), (u1,v1), (u0,v1),
  // counterclockwise seen from +z.
  const auto f = sheet_nurbs(s, {1, 1});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->tris.size(), 2u);
  ASSERT_EQ(f->points.size(), 4u);
  expect_near3(f->points[0], {0, 0, 0}, 0);
  expect_near3(f->points[1], {1, 0, 0}, 0);
  expect_near3(f->points[2], {1, 1, 0.5}, 0);
  expect_near3(f->points[3], {0, 1, 0}, 0);
  ASSERT_EQ(f->surfaces.size(), 1u);
  const auto* kind = f->surfaces[0].as<K::Nurbs>();
  ASSERT_NE(kind, nullptr);
  // The sheet holds its own copy of the surface rather than pointing at the caller's.
  EXPECT_NE(kind->surface.get(), &s);  // a copy, shared by the kind
  EXPECT_EQ(kind->surface->controls(), s.controls());
  EXPECT_TRUE(f->flats.empty() && f->features.empty() && f->curves.empty());
  EXPECT_EQ(f->frame, Frame::identity());
}

TEST(SheetNurbs, GridSamplesTheSurfaceAndDropsTheTrianglesOfACollapsedEdge) {
  const NurbsSurface s = with_pole();
  const std::size_t su = 5, sv = 4;
  const auto f = sheet_nurbs(s, {su, sv});
  ASSERT_TRUE(f.has_value());
  // Each cell along the pole keeps only its second triangle.
  EXPECT_EQ(f->tris.size(), 2 * su * sv - su);
  // The four patch corners, with the two at the pole merged into one, leave three points.
  EXPECT_EQ(f->points.size(), 3u);
  EXPECT_TRUE(testing::is_consistent(*f));
  // Every corner is a surface point, and every triangle faces along S_u × S_v.
  for (const csg::Tri& t : f->tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      const auto uv = s.closest_param(p);
      // Projecting each vertex back and re-evaluating checks it lies on the surface within 1e-9.
      expect_near3(s.eval(uv[0], uv[1]), p, 1e-9);
    }
    const Vec3 ab{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
    const Vec3 ac{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
    // Cross product of two edges gives the triangle's normal from its winding.
    const Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const Vec3 centre{(t.a[0] + t.b[0] + t.c[0]) / 3, (t.a[1] + t.b[1] + t.c[1]) / 3, (t.a[2] + t.b[2] + t.c[2]) / 3};
    const auto uv = s.closest_param(centre);
    const Vec3 sn = s.normal(uv[0], uv[1]);
    EXPECT_GT(n[0] * sn[0] + n[1] * sn[1] + n[2] * sn[2], 0.0);
  }
  // Interior edges are shared by exactly two triangles running them opposite ways.
  std::map<std::pair<testing::Key, testing::Key>, int> directed;
  for (const csg::Tri& t : f->tris) {
    const std::array<Vec3, 3> c{t.a, t.b, t.c};
    for (int i = 0; i < 3; ++i) ++directed[{testing::key_of(c[i]), testing::key_of(c[(i + 1) % 3])}];
  }
  // Each directed edge appearing once means no two triangles run a shared edge the same way.
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1);
  }
}

TEST(ExtrudeSheet, UnitSquareBothWaysIsAUnitCube) {
  const Faceted sheet = sheet_rect({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  for (const double dz : {1.0, -1.0}) {
    // With no side surface given, every wall gets its own plane.
    const auto f = extrude_sheet(sheet, {0, 0, dz}, std::nullopt);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ(f->tris.size(), 12u);
    EXPECT_EQ(f->surfaces.size(), 6u);
    EXPECT_EQ(f->flats.size(), 2u);
    EXPECT_EQ(f->points.size(), 8u);
    // Point 1 is the sheet's first corner moved by the vector.
    expect_near3(f->points[1], {0, 0, dz}, 0);
    // Volume is +1 for both signs, so the cap and wall orientation follows the vector's direction.
    EXPECT_DOUBLE_EQ(signed_volume(f->tris), 1.0);
    EXPECT_TRUE(testing::is_closed(f->tris));
    EXPECT_TRUE(testing::is_consistent(*f));
    // Cap planes face out: the bottom against the vector, the top along it.
    const auto bottom = f->surfaces[0].plane(), top = f->surfaces[1].plane();
    ASSERT_TRUE(bottom && top);
    expect_near3(bottom->second, {0, 0, -dz}, 0);
    expect_near3(top->second, {0, 0, dz}, 0);
    expect_near3(top->first, {0, 0, dz}, 0);
    // Every side plane faces out of the cube through its own wall.
    for (std::size_t s = 2; s < 6; ++s) {
      const auto pl = f->surfaces[s].plane();
      ASSERT_TRUE(pl.has_value());
      // Offset of the wall's plane point from the square's centre line, used to check the normal
      // points away from it.
      const Vec3 mid{pl->first[0] - 0.5, pl->first[1] - 0.5, 0};
      EXPECT_GT(pl->second[0] * mid[0] + pl->second[1] * mid[1], -1e-12) << s;
    }
    if (dz < 0) {
      EXPECT_EQ(f->tris[0], sheet.tris[0]);  // the bottom cap is the sheet itself
      EXPECT_EQ(f->tris[1], sheet.tris[1]);
    }
  }
}

TEST(ExtrudeSheet, DiscWithItsCylinderPutsEveryOuterWallOnIt) {
  const auto disc = sheet_disk({0, 0, 1}, {2, 0, 0}, {0, 2, 0}, 24);
  ASSERT_TRUE(disc.has_value());
  // The cylinder runs through the disc's rim, so every outer wall can lie on it.
  const auto f = extrude_sheet(*disc, {0, 0, 3}, K::cylinder({0, 0, 1}, {0, 0, 1}, 2.0));
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->surfaces.size(), 3u);
  EXPECT_EQ(f->surfaces[2].tag(), K::kCylinder);
  // 24 rim segments, each one quad of two triangles, give 48 triangles on the cylinder.
  EXPECT_EQ(std::count(f->tri_surface.begin(), f->tri_surface.end(), 2u), 48);
  EXPECT_TRUE(testing::is_closed(f->tris));
  // Area of the inscribed 24-gon, 0.5 * n * sin(2π/n) * r² with r² = 4, times height 3.
  EXPECT_NEAR(signed_volume(f->tris), 0.5 * 24 * std::sin(2 * 3.141592653589793 / 24) * 4.0 * 3.0, 1e-12);
}

TEST(ExtrudeSheet, HoleWallsGetTheirOwnPlanesFacingIntoTheHole) {
  const Ring outer{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<Ring> holes{{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
  const auto sheet = sheet_polygon(outer, holes, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  ASSERT_TRUE(sheet.has_value());
  // The side is only for the outer loop; a slanted vector still gives a valid prism.
  const auto f = extrude_sheet(*sheet, {0.5, 0, 2}, K::cylinder({2, 2, 0}, {0, 0, 1}, 1.0));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->surfaces.size(), 3u + 4u);
  EXPECT_TRUE(testing::is_closed(f->tris));
  EXPECT_TRUE(testing::is_consistent(*f));
  EXPECT_NEAR(signed_volume(f->tris), 12.0 * 2.0, 1e-12);
  for (std::size_t s = 3; s < 7; ++s) {
    const auto pl = f->surfaces[s].plane();
    ASSERT_TRUE(pl.has_value());
    // Towards the hole's centre line.
    const Vec3 to_axis{2 - pl->first[0], 2 - pl->first[1], 0};
    // A positive dot product means the wall's normal points toward x = y = 2, into the hole.
    EXPECT_GT(pl->second[0] * to_axis[0] + pl->second[1] * to_axis[1], 0.0) << s;
  }
  ASSERT_EQ(f->flats.size(), 2u);
  EXPECT_EQ(f->flats[1].polygon.holes().size(), 1u);
  // The top flat's first corner is the sheet origin moved by (0.5, 0, 2).
  expect_near3(f->flats[1].polygon.outer()[0], {0.5, 0, 2}, 1e-15);
}

}  // namespace
}  // namespace tolvex::geom
