/*
 * Builds solids with the primitive and extrusion builders and checks each resulting Faceted for
 * closed, consistently oriented triangles, the expected signed volume and the expected surface
 * kinds. A parameterised suite runs a table of SolidCase rows through one shared check. That check
 * also requires every triangle of a flat facet to lie on its plane kind and to wind along that
 * plane's normal. Separate tests cover what the table cannot: sample-driven triangle counts, cone
 * apex and slope, ring order and facet ranges of a small cylinder grid, shared icosphere
 * midpoints, orthonormal_basis handedness, the sign of signed_volume, and how mesh_solid reorients
 * an inside-out mesh.
 */
#include "geom/build/prim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "geom/faceted_checks.hpp"
#include "geom/build/profile.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;
using testing::is_closed;
using testing::is_consistent;
using K = SurfaceKind;

constexpr double kPi = 3.141592653589793;

// The area of a regular n-gon of circumradius 1: what the faceted circles enclose.
double ngon(double n) { return n / 2.0 * std::sin(2.0 * kPi / n); }

// Volume of a frustum whose caps are regular n-gons of circumradius r1 and r2 over height h, by
// h/3 · (A1 + √(A1·A2) + A2). With r2 = 0 it is a pyramid and with r1 = r2 a prism. Example: n =
// 4, h = 3, r1 = r2 = 1 gives ngon(4) = 2, so 3/3 · (2 + 2 + 2) = 6.
double frustum_volume(double n, double h, double r1, double r2) {
  const double a1 = ngon(n) * r1 * r1, a2 = ngon(n) * r2 * r2;
  return h / 3.0 * (a1 + std::sqrt(a1 * a2) + a2);
}

// One row of the builder table. The builder is held as a std::function and only runs inside the
// test, and its failure comes back as the Error alternative.
struct SolidCase {
  const char* name;
  std::function<std::expected<Faceted, Error>()> build;
  double volume;     // what the faceted solid should enclose
  double rel_tol;    // relative faceting error allowed
  // Expected tag of each surface kind, compared in order against the built solid's surfaces.
  std::vector<K::Tag> kinds;
  // Expected number of flat facet ranges.
  std::size_t flats;
  std::size_t tris;  // 0: not checked here
};

// Lets gtest name a failing parameter by its name field.
void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

class ClosedSolid : public ::testing::TestWithParam<SolidCase> {};

TEST_P(ClosedSolid, IsClosedOutwardWithItsKindsAndFaces) {
  const SolidCase& c = GetParam();
  const auto f = c.build();
  // The message is evaluated only on failure, and ASSERT returns before f is dereferenced below.
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_TRUE(is_closed(f->tris));
  EXPECT_TRUE(is_consistent(*f));
  // The tolerance is relative: rel_tol · volume. The 1e-15 rows allow only rounding, while rows
  // compared against exact curved volumes allow up to 0.5 % for faceting.
  EXPECT_NEAR(signed_volume(f->tris), c.volume, c.rel_tol * c.volume);
  std::vector<K::Tag> tags;
  for (const SurfaceKind& k : f->surfaces) tags.push_back(k.tag());
  EXPECT_EQ(tags, c.kinds);
  EXPECT_EQ(f->flats.size(), c.flats);
  // Rows with tris = 0 have counts that depend on curve sampling, so no count is asserted for them
  // here.
  if (c.tris != 0) {
    EXPECT_EQ(f->tris.size(), c.tris);
  }
  // These builders fill only triangles, surfaces and flats, and leave the frame at identity.
  EXPECT_TRUE(f->points.empty());
  EXPECT_TRUE(f->features.empty());
  EXPECT_TRUE(f->curves.empty());
  EXPECT_EQ(f->frame, Frame::identity());
  // Every triangle of a flat face lies on its plane kind, whose normal points out.
  for (const FlatFacet& ff : f->flats) {
    // A flat's surface index must name a plane kind, whose plane() yields its origin and normal.
    const auto plane = f->surfaces[ff.surface].plane();
    ASSERT_TRUE(plane.has_value());
    const auto [o, n] = *plane;
    for (std::size_t i = ff.first; i < ff.end; ++i) {
      const csg::Tri& t = f->tris[i];
      for (const Vec3& p : {t.a, t.b, t.c}) {
        EXPECT_NEAR((p[0] - o[0]) * n[0] + (p[1] - o[1]) * n[1] + (p[2] - o[2]) * n[2], 0.0, 1e-9);
      }
      const Vec3 e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
      const Vec3 e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
      // w = e1 × e2 follows the triangle's winding. A positive dot with n means the triangle faces
      // the same way as its plane's outward normal.
      const Vec3 w{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      EXPECT_GT(w[0] * n[0] + w[1] * n[1] + w[2] * n[2], 0.0) << "flat triangle against its plane normal";
    }
  }
}

const Vec3 kTilted{0.3, -0.4, 1.2};  // length 1.3
const double kTiltLen = 1.3;
// The icosahedron of circumradius 1: edge a = 4 / sqrt(10 + 2·sqrt 5), volume 5/12 (3 + sqrt 5) a^3.
const double kIcoEdge = 4.0 / std::sqrt(10.0 + 2.0 * std::sqrt(5.0));
const double kIcosahedron = 5.0 / 12.0 * (3.0 + std::sqrt(5.0)) * kIcoEdge * kIcoEdge * kIcoEdge;

// Row volumes follow from the inputs. The box spans 1 × 2 × 3 = 6. The frustum rows use
// frustum_volume of the n-gon, so they hold to 1e-12. The torus is 2π²·R·r² with R = 2 and r =
// 0.5. icosphere_4 is compared with the exact sphere 4/3·π·2³ and has 20·4⁴ triangles. The holed
// prism is (16 − 4)·2 = 24. The bulging profile is (1 + π/8)·2, a unit square plus a half disc of
// radius 1/2. The wing is 0.0822 · chord² · span with chord 2 and span 3.
INSTANTIATE_TEST_SUITE_P(
    Builders, ClosedSolid,
    ::testing::Values(
        SolidCase{"box", [] { return solid_box({-1, 0, 1}, {0, 2, 4}); }, 6.0, 1e-15,
                  std::vector<K::Tag>(6, K::kPlane), 6, 12},
        SolidCase{"wedge_triangular", [] { return wedge({1, 2, 3}, 2, 3, 1, 0); }, 3.0, 1e-15,
                  std::vector<K::Tag>(5, K::kPlane), 5, 8},
        SolidCase{"wedge_trapezoid", [] { return wedge({0, 0, 0}, 2, 3, 1, 1); }, 4.5, 1e-15,
                  std::vector<K::Tag>(6, K::kPlane), 6, 12},
        SolidCase{"frustum_cone_side", [] { return frustum({1, 1, 1}, kTilted, 40, 1.0, 0.5); },
                  frustum_volume(40, kTiltLen, 1.0, 0.5), 1e-12, {K::kCone, K::kPlane, K::kPlane}, 2, 160},
        SolidCase{"frustum_cylinder", [] { return frustum({0, 0, 0}, {0, 0, 2}, 32, 0.5, 0.5); },
                  frustum_volume(32, 2, 0.5, 0.5), 1e-12, {K::kCylinder, K::kPlane, K::kPlane}, 2, 128},
        SolidCase{"frustum_cone", [] { return frustum({0, 0, 0}, kTilted, 24, 1.0, 0.0); },
                  frustum_volume(24, kTiltLen, 1.0, 0.0), 1e-12, {K::kCone, K::kPlane}, 1, 48},
        SolidCase{"torus", [] { return torus({1, 2, 3}, {0, 0.6, 0.8}, 96, 48, 2.0, 0.5); },
                  2.0 * kPi * kPi * 2.0 * 0.25, 5e-3, {K::kTorus}, 0, 2 * 96 * 48},
        SolidCase{"icosphere_0", [] { return icosphere({0, 0, 0}, 0, 1.0); }, kIcosahedron, 1e-12,
                  {K::kSphere}, 0, 20},
        SolidCase{"icosphere_4", [] { return icosphere({1, -1, 2}, 4, 2.0); }, 4.0 / 3.0 * kPi * 8.0, 5e-3,
                  {K::kSphere}, 0, 20 * 256},
        SolidCase{"cylinder_iso", [] { return cylinder_iso({0, 0, 0}, kTilted, 30, 5, 0.7); },
                  frustum_volume(30, kTiltLen, 0.7, 0.7), 1e-12, {K::kCylinder, K::kPlane, K::kPlane}, 2,
                  2 * 30 * 5 + 60},
        SolidCase{"frustum_iso", [] { return frustum_iso({0, 0, 0}, kTilted, 30, 4, 0.5, 1.0); },
                  frustum_volume(30, kTiltLen, 0.5, 1.0), 1e-12, {K::kCone, K::kPlane, K::kPlane}, 2,
                  2 * 30 * 4 + 60},
        SolidCase{"frustum_iso_apex", [] { return frustum_iso({0, 0, 0}, {0, 0, 3}, 16, 3, 1.0, 0.0); },
                  frustum_volume(16, 3, 1.0, 0.0), 1e-12, {K::kCone, K::kPlane}, 1, 2 * 16 * 2 + 16 + 16},
        SolidCase{"prism_with_hole",
                  [] {
                    // Here the outer ring runs clockwise and the hole counter-clockwise, so the
                    // positive volume of 24 also shows that ring direction does not turn the solid
                    // inside out.
                    return extrude_polygon(Ring{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, std::vector<Ring>{{{1, 1}, {3, 1}, {3, 3}, {1, 3}}},
                                           {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2});
                  },
                  24.0, 1e-15, std::vector<K::Tag>(10, K::kPlane), 10, 16 + 16},
        SolidCase{"profile_arc_and_lines",
                  [] {
                    // A unit square whose top edge bulges out into a half circle.
                    const std::vector<Point2> v{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                    // Default edges give plane walls (kinds 0, 1 and 3 of the row). Edge 2, from
                    // (1, 1) to (0, 1), becomes an arc of bulge 1.
                    std::vector<ProfileEdge> e(4);
                    e[2].kind = ProfileEdge::Arc{1.0};
                    // With no target size, the 0.01 chord tolerance alone sets the number of arc
                    // steps.
                    return extrude_profile(v, e, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, std::nullopt, 0.01);
                  },
                  2.0 * (1.0 + kPi / 8.0), 5e-3, {K::kPlane, K::kPlane, K::kCylinder, K::kPlane, K::kPlane, K::kPlane},
                  2, 0},
        SolidCase{"naca_wing",
                  [] {
                    // The row's volume takes the second argument as the chord, 2.
                    const auto c = naca0012_profile(40, 2.0);
                    // A failed profile is passed on as this builder's error, which the shared test
                    // then prints in its ASSERT.
                    if (!c) return std::expected<Faceted, Error>(std::unexpected(c.error()));
                    // The section is open at the trailing edge, so the solid gets a closing plane
                    // after the extrusion kind, four kinds and three flats in all.
                    return extrude_spline_profile(*c, 200, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3});
                  },
                  // The NACA 0012 section encloses about 0.0822 of the chord squared.
                  0.0822 * 4.0 * 3.0, 1e-2, {K::kPlane, K::kPlane, K::kExtrusion, K::kPlane}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedSolidCounts, ProfileAndWingTriangleCountsFollowTheirSamples) {
  // Half circle with tolerance 0.01: 23 steps per turn, 12 samples; three line edges.
  const std::vector<Point2> v{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<ProfileEdge> e(4);
  e[2].kind = ProfileEdge::Arc{1.0};
  const auto f = extrude_profile(v, e, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, std::nullopt, 0.01);
  ASSERT_TRUE(f.has_value());
  // 3 line edges contribute one sample each and the arc 12, giving 15 boundary points. The walls
  // give 2 triangles per boundary edge (30), and each 15-corner cap triangulates into 13, so the
  // total is 30 + 26 = 56.
  const std::size_t ring = 3 + 12;
  EXPECT_EQ(f->tris.size(), 2 * ring + 2 * (ring - 2));
  // The arc's wall is a cylinder of radius 1/2 about the chord midpoint, axis along +z.
  const auto* cyl = f->surfaces[2].as<K::Cylinder>();
  ASSERT_NE(cyl, nullptr);
  EXPECT_DOUBLE_EQ(cyl->radius, 0.5);
  expect_near3(cyl->origin, {0.5, 1.0, 0.0}, 1e-15);
  expect_near3(cyl->axis, {0, 0, 1});
}

TEST(Frustum, ConeKindSitsAtTheApexWithItsSlope) {
  // Each tuple holds the radii, then the expected apex and axis. For r1 = 1, r2 = 0.5 over height
  // 2, the radius 1 − 0.25·z reaches zero at z = 4, and the axis runs back to the base as (0, 0,
  // −4). Swapped radii put the apex at z = −2. Both give slope 0.5 / 2 = 0.25.
  for (const auto& [r1, r2, apex, axis] :
       {std::tuple{1.0, 0.5, Vec3{0, 0, 4}, Vec3{0, 0, -4}}, std::tuple{0.5, 1.0, Vec3{0, 0, -2}, Vec3{0, 0, 2}}}) {
    // frustum and frustum_iso must produce the same cone kind.
    for (const bool iso : {false, true}) {
      const auto f = iso ? frustum_iso({0, 0, 0}, {0, 0, 2}, 8, 2, r1, r2) : frustum({0, 0, 0}, {0, 0, 2}, 8, r1, r2);
      ASSERT_TRUE(f.has_value());
      const auto* cone = f->surfaces[0].as<K::Cone>();
      ASSERT_NE(cone, nullptr);
      expect_near3(cone->origin, apex);
      expect_near3(cone->axis, axis);
      EXPECT_DOUBLE_EQ(cone->slope, 0.25);
    }
  }
}

TEST(CylinderIso, RingsKindsAndFacetRangesOfTheSmallGrid) {
  const auto f = cylinder_iso({0, 0, 0}, {0, 0, 2}, 4, 2, 1.0);
  ASSERT_TRUE(f.has_value());
  // That is 2·4·2 = 16 side triangles, then 4 per cap. The flat ranges below show the caps come
  // last, as half-open ranges [16, 20) and [20, 24).
  ASSERT_EQ(f->tris.size(), 24u);
  // Ring points (0, 1, z), (-1, 0, z), (0, -1, z), (1, 0, z): the first side triangle
  // starts at ring 0's first point.
  expect_near3(f->tris[0].a, {0, 1, 0}, 1e-15);
  expect_near3(f->tris[0].b, {-1, 0, 0}, 1e-15);
  const auto* cyl = f->surfaces[0].as<K::Cylinder>();
  ASSERT_NE(cyl, nullptr);
  // The kind keeps the input axis's length, (0, 0, 2), not a unit vector. The plane normals below
  // do the same.
  expect_near3(cyl->axis, {0, 0, 2});
  // The reference is the direction of the ring's first point, (0, 1, 0).
  expect_near3(cyl->reference, {0, 1, 0});
  EXPECT_EQ(cyl->radius, 1.0);
  const auto* top = f->surfaces[1].as<K::Plane>();
  const auto* bottom = f->surfaces[2].as<K::Plane>();
  ASSERT_TRUE(top && bottom);
  expect_near3(top->origin, {0, 0, 2});
  expect_near3(top->normal, {0, 0, 2});
  expect_near3(bottom->normal, {0, 0, -2});
  ASSERT_EQ(f->flats.size(), 2u);
  EXPECT_EQ(f->flats[0].first, 16u);
  EXPECT_EQ(f->flats[0].end, 20u);
  EXPECT_EQ(f->flats[1].first, 20u);
  EXPECT_EQ(f->flats[1].end, 24u);
}

TEST(Icosphere, SharesEdgeMidpointsAndPutsEveryPointOnTheSphere) {
  const auto f = icosphere({1, 2, 3}, 1, 2.0);
  ASSERT_TRUE(f.has_value());
  // One subdivision turns 20 triangles into 20 · 4 = 80.
  ASSERT_EQ(f->tris.size(), 80u);
  std::set<testing::Key> distinct;
  for (const csg::Tri& t : f->tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      distinct.insert(testing::key_of(p));
      // Midpoints are pushed out to radius 2 about the centre, not left on the chords.
      EXPECT_NEAR(testing::dist(p, {1, 2, 3}), 2.0, 1e-14);
    }
  }
  // The icosahedron has 12 vertices and 30 edges. If both triangles at an edge share its midpoint,
  // there are 12 + 30 = 42 distinct points; duplicated midpoints would give more.
  EXPECT_EQ(distinct.size(), 42u);
  const auto* s = f->surfaces[0].as<K::Sphere>();
  ASSERT_NE(s, nullptr);
  // The sphere kind carries fixed world directions, not ones taken from the triangles.
  expect_near3(s->axis, {0, 0, 1});
  expect_near3(s->reference, {0, 1, 0});
}

TEST(OrthonormalBasis, TiesGoToXAndTheFrameIsRightHanded) {
  const auto b = orthonormal_basis({0, 0, 5});
  ASSERT_TRUE(b.has_value());
  // Here u × v = (0, 1, 0) × (−1, 0, 0) = (0, 0, 1), the axis direction.
  expect_near3(b->first, {0, 1, 0});
  expect_near3(b->second, {-1, 0, 0});
  // For each axis, u × v must equal the normalised axis, so every returned frame is right-handed,
  // including for a very short axis.
  for (const Vec3& axis : {Vec3{1, 2, 3}, Vec3{-5, 0.1, 0.2}, Vec3{0, -1e-150, 0}}) {
    const auto basis = orthonormal_basis(axis);
    ASSERT_TRUE(basis.has_value());
    const auto [u, v] = *basis;
    const Vec3 w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    expect_near3(w, {axis[0] / l, axis[1] / l, axis[2] / l}, 1e-15);
  }
}

TEST(SignedVolume, IsNegativeInsideOutAndZeroForNothing) {
  auto box = solid_box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(signed_volume(box->tris), 1.0);
  // Swapping b and c reverses every triangle's winding, which negates the volume.
  for (csg::Tri& t : box->tris) std::swap(t.b, t.c);
  EXPECT_DOUBLE_EQ(signed_volume(box->tris), -1.0);
  EXPECT_EQ(signed_volume({}), 0.0);
}

TEST(MeshSolid, TurnsTheWholeMeshOutwardByItsVolume) {
  const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Outward tetrahedron, then the same one given inside out.
  const std::vector<std::array<std::uint32_t, 3>> out{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  std::vector<std::array<std::uint32_t, 3>> in = out;
  // Swapping two indices flips each face.
  for (auto& t : in) std::swap(t[1], t[2]);
  const auto a = mesh_solid(p, out);
  const auto b = mesh_solid(p, in);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(signed_volume(a->tris), 1.0 / 6.0, 1e-15);
  // Both inputs yield the identical outward triangle list.
  EXPECT_EQ(a->tris, b->tris);
  EXPECT_TRUE(is_closed(a->tris));
  EXPECT_TRUE(is_consistent(*a));
  // Four faces meeting at sharp edges: four plane kinds.
  EXPECT_EQ(a->surfaces.size(), 4u);
  for (const SurfaceKind& k : a->surfaces) EXPECT_EQ(k.tag(), K::kPlane);
}

}  // namespace
}  // namespace tolvex::geom
