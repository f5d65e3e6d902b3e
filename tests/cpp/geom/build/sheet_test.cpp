/*
 * Tests the flat sheet builders sheet_disk, sheet_rect and sheet_polygon. checked_area asserts
 * that each result has a single plane surface and a single flat spanning every triangle, and it
 * returns the total area. The tests then compare triangle counts, plane normals, the corner points
 * each builder records and the areas.
 */
#include "geom/build/sheet.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "geom/faceted_checks.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;

// The sheet's triangles all wind counter-clockwise about its plane normal; returns their
// total area.
double checked_area(const Faceted& f) {
  EXPECT_TRUE(testing::is_consistent(f));
  EXPECT_EQ(f.surfaces.size(), 1u);
  EXPECT_EQ(f.flats.size(), 1u);
  EXPECT_EQ(f.flats[0].first, 0u);
  EXPECT_EQ(f.flats[0].end, f.tris.size());
  const auto* plane = f.surfaces[0].as<SurfaceKind::Plane>();
  const Vec3 n = plane->normal;
  // The plane normal need not be a unit vector (the disk below has length 4), so its length is
  // kept to scale the projection.
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  double area = 0.0;
  for (const csg::Tri& t : f.tris) {
    const Vec3 e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
    const Vec3 e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
    const Vec3 w{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // The cross product is twice the triangle's area along the normal. Projecting onto n/|n| gives
    // a positive value only for a counter-clockwise triangle and a negative one for a clockwise
    // triangle.
    const double along = (w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / nl;
    EXPECT_GT(along, 0.0);
    area += along / 2.0;
  }
  return area;
}

TEST(SheetDisk, IsAFanAboutItsCentreWithoutCorners) {
  // The normal is u × v = (0,2,0) × (0,0,2) = (4,0,0), which the test expects unnormalised. Three
  // segments give a fan of three triangles.
  const auto f = sheet_disk({1, 2, 3}, {0, 2, 0}, {0, 0, 2}, 3);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->tris.size(), 3u);
  EXPECT_TRUE(f->points.empty());
  expect_near3(f->surfaces[0].as<SurfaceKind::Plane>()->normal, {4, 0, 0});
  const auto round = sheet_disk({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 64);
  // A unit 64-gon fanned about its centre is 64 triangles of apex angle 2π/64, each of area
  // ½·sin(2π/64), totalling 32·sin(2π/64).
  EXPECT_NEAR(checked_area(*round), 32.0 * std::sin(2.0 * 3.141592653589793 / 64.0), 1e-12);
}

TEST(SheetRect, KeepsItsFourCornersInRingOrder) {
  const Faceted f = sheet_rect({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(f.tris.size(), 2u);
  expect_near3(f.surfaces[0].as<SurfaceKind::Plane>()->normal, {0, 0, 1});
  // The corners are o, o+u, o+u+v, o+v: the ring walks u first, then v.
  EXPECT_EQ(f.points, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_DOUBLE_EQ(checked_area(f), 1.0);
}

TEST(SheetPolygon, RecordsTheCornersWhereTheOutlineTurnsMoreThanTwentyDegrees) {
  const Vec3 o{0, 0, 7}, u{1, 0, 0}, v{0, 1, 0};
  {  // a square with a straight extra vertex on one side
    const auto f = sheet_polygon(Ring{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, {}, o, u, v);
    ASSERT_TRUE(f.has_value());
    // The vertex (1,0) sits on a straight side, a turn of 0°, so it is left out of the corners.
    EXPECT_EQ(f->points, (std::vector<Vec3>{{0, 0, 7}, {2, 0, 7}, {2, 2, 7}, {0, 2, 7}}));
    EXPECT_DOUBLE_EQ(checked_area(*f), 4.0);
  }
  {  // turns of 10 and 30 degrees at vertex 1
    for (const auto& [deg, corner] : {std::pair{10.0, false}, std::pair{30.0, true}}) {
      const double a = deg * 3.141592653589793 / 180.0;
      // The outline turns by a at vertex 1. A 10° turn stays under the 20° threshold and a 30°
      // turn exceeds it.
      const Ring ring{{0, 0}, {1, 0}, {1 + std::cos(a), std::sin(a)}, {0, 3}};
      const auto f = sheet_polygon(ring, {}, o, u, v);
      ASSERT_TRUE(f.has_value());
      bool has = false;
      for (const Vec3& p : f->points) has = has || p == Vec3{1, 0, 7};
      EXPECT_EQ(has, corner) << deg;
    }
  }
  {  // a square hole: the outer four corners first, then the hole's
    // The hole ring runs clockwise. Eight corners come back, outer first, so index 4 is the hole's
    // first vertex, and the area is 16 − 4 = 12.
    const auto f = sheet_polygon(Ring{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, std::vector<Ring>{{{1, 1}, {1, 3}, {3, 3}, {3, 1}}},
                                 o, u, v);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->points.size(), 8u);
    EXPECT_EQ(f->points[4], (Vec3{1, 1, 7}));
    EXPECT_DOUBLE_EQ(checked_area(*f), 12.0);
    EXPECT_EQ(f->flats[0].polygon.holes().size(), 1u);
  }
  {  // a block cut plane across the z axis faces +z
    // A 3 × 4 rectangle offset to z = 0.5 still gets the normal u × v = +z.
    const auto f = sheet_polygon(Ring{{-1, -1}, {2, -1}, {2, 3}, {-1, 3}}, {}, {0, 0, 0.5}, {1, 0, 0}, {0, 1, 0});
    ASSERT_TRUE(f.has_value());
    expect_near3(f->surfaces[0].as<SurfaceKind::Plane>()->normal, {0, 0, 1});
    EXPECT_DOUBLE_EQ(checked_area(*f), 12.0);
  }
}

}  // namespace
}  // namespace tolvex::geom
