/*
 * Tests the Faceted record's building blocks one at a time: plane fitting and cylinder references
 * in SurfaceKind, inverse mapping in Frame, facet bookkeeping in push_flat and with_points, the
 * affine, scaling, rotating and mirroring moves, and the boolean. every_kind builds one record
 * holding each surface kind in tag order and each edge-curve kind, so the Transformed and Scaled
 * tests can check every kind's mapping from a single call. kM and kT are the affine map those
 * tests share, and affine applies it by hand to give the expected points.
 */
#include "geom/faceted.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "geom/index/discrete.hpp"
#include "geom/faceted_checks.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/build/prim.hpp"
#include "geom/index/tube.hpp"

namespace tolvex::geom {
namespace {

using csg::PlanarFacet;
using csg::Tri;
using testing::expect_near3;
using K = SurfaceKind;
using C = EdgeCurve;

TEST(SurfaceKindPlane, FitsPlanarRingsAndRefusesTheRest) {
  const std::vector<Vec3> square{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}};
  const SurfaceKind p = SurfaceKind::plane_or_facets(square);
  // The fitted normal is not unit length: for this unit square the test expects length 2, twice
  // the enclosed area.
  ASSERT_EQ(p.tag(), K::kPlane);
  expect_near3(p.as<K::Plane>()->origin, {0.5, 0.5, 5});
  expect_near3(p.as<K::Plane>()->normal, {0, 0, 2});
  // 2e-9 off the fitted plane is more than 1e-9 of the largest offset (0.5).
  std::vector<Vec3> bent = square;
  bent[2][2] += 2e-9;
  EXPECT_EQ(SurfaceKind::plane_or_facets(bent).tag(), K::kFacets);
  // A ring that repeats a point encloses no area, so it has no normal to fit and falls back to
  // facets.
  EXPECT_EQ(SurfaceKind::plane_or_facets(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}).tag(), K::kFacets);
  EXPECT_EQ(SurfaceKind::plane_or_facets({}).tag(), K::kFacets);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN coordinate must also give facets rather than a plane with NaN in it.
  EXPECT_EQ(SurfaceKind::plane_or_facets(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {nan, 0, 0}}).tag(),
            K::kFacets);

  // plane() returns a point and a unit normal, so the stored (0,0,2) comes back as (0,0,1).
  const auto unit = p.plane();
  ASSERT_TRUE(unit.has_value());
  expect_near3(unit->second, {0, 0, 1});
  // A zero or infinite normal cannot be scaled to unit length, so no plane is returned; a
  // non-plane kind never returns one.
  EXPECT_FALSE(SurfaceKind(K::Plane{{0, 0, 0}, {0, 0, 0}}).plane().has_value());
  EXPECT_FALSE(SurfaceKind(K::Plane{{0, 0, 0}, {0, 0, INFINITY}}).plane().has_value());
  EXPECT_FALSE(SurfaceKind::cylinder({0, 0, 0}, {0, 0, 1}, 1).plane().has_value());
}

TEST(SurfaceKindCylinder, TakesItsReferenceFromTheAuxiliaryAxis) {
  struct Case {
    Vec3 axis, reference;
  };
  // Each expected reference is a unit vector perpendicular to its axis, for example (0,1,0) for an
  // axis along z.
  for (const Case& c : {Case{{0, 0, 2}, {0, 1, 0}}, Case{{1, 0, 0}, {0, 0, 1}}, Case{{0.8, 0.6, 0}, {0, 0, -1}}}) {
    const SurfaceKind kind = SurfaceKind::cylinder({1, 2, 3}, c.axis, 0.5);
    const auto* cyl = kind.as<K::Cylinder>();
    ASSERT_NE(cyl, nullptr);
    // The axis is kept exactly as given, unnormalised: (0,0,2) stays (0,0,2).
    EXPECT_EQ(cyl->axis, c.axis);
    expect_near3(cyl->reference, c.reference);
  }
  // A zero axis gives a zero reference instead of an arbitrary perpendicular.
  expect_near3(SurfaceKind::cylinder({0, 0, 0}, {0, 0, 0}, 1).as<K::Cylinder>()->reference, {0, 0, 0});
}

TEST(FrameLocal, InvertsComposedMapsAndLeavesSingularFramesAlone) {
  const Vec3 p{1.5, -2, 7};
  // The identity frame and a frame with a zero row both leave a point unchanged; the singular one
  // cannot be inverted.
  EXPECT_EQ(Frame::identity().to_local(p), p);
  Frame singular;
  singular.rows[2] = {0, 0, 0};
  EXPECT_EQ(singular.to_local(p), p);
  Frame f;
  f.rows = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 2}}};
  f.origin = {1, 2, 3};
  const Mat3 m{{{1, 2, 0.5}, {-1, 3, 0.25}, {0.5, -0.5, 2}}};
  const Vec3 t{10, 20, 30};
  // then(m, t) composes the move into f, so g's local coordinates of m·q+t must equal f's local
  // coordinates of q.
  const Frame g = f.then(m, t);
  const Vec3 q{0.25, -3, 4};
  const Vec3 mq{m[0][0] * q[0] + m[0][1] * q[1] + m[0][2] * q[2] + t[0],
                m[1][0] * q[0] + m[1][1] * q[1] + m[1][2] * q[2] + t[1],
                m[2][0] * q[0] + m[2][1] * q[1] + m[2][2] * q[2] + t[2]};
  expect_near3(g.to_local(mq), f.to_local(q), 1e-12);
}

TEST(PushFlat, WindsThePolygonAboutItsTriangles) {
  Faceted f;
  // One triangle is pushed first so the facet's range starts at 1, not 0, proving first counts
  // earlier triangles.
  f.push_tri(Tri{{9, 9, 9}, {8, 9, 9}, {9, 8, 9}}, 0);  // something before the face
  const std::vector<Tri> tris{Tri{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, Tri{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  // Seen from +z this ring runs clockwise while both triangles run counter-clockwise, so push_flat
  // must store the polygon reversed.
  const std::vector<Vec3> clockwise{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  f.push_flat(PlanarFacet(clockwise), tris, 3);
  ASSERT_EQ(f.flats.size(), 1u);
  EXPECT_EQ(f.flats[0].first, 1u);
  EXPECT_EQ(f.flats[0].end, 3u);
  EXPECT_EQ(f.flats[0].surface, 3u);
  EXPECT_EQ(f.flats[0].polygon, PlanarFacet(clockwise).reversed());
  // The surface index passed to push_flat is written for each of the facet's triangles, giving {0,
  // 3, 3} after the first one.
  EXPECT_EQ(f.tri_surface, (std::vector<std::uint32_t>{0, 3, 3}));
}

TEST(WithPoints, IdentityKeepsTheSolidAndCollapsesDropTrianglesAndFacets) {
  const Faceted box = *solid_box({0, 0, 0}, {1, 2, 3});
  // The identity map must leave triangles, surface indices and every facet's polygon and range
  // bit-for-bit equal.
  const Faceted same = box.with_points([](const Vec3& p) { return p; });
  EXPECT_EQ(same.tris, box.tris);
  EXPECT_EQ(same.tri_surface, box.tri_surface);
  ASSERT_EQ(same.flats.size(), box.flats.size());
  for (std::size_t i = 0; i < box.flats.size(); ++i) {
    EXPECT_EQ(same.flats[i].polygon, box.flats[i].polygon);
    EXPECT_EQ(same.flats[i].first, box.flats[i].first);
    EXPECT_EQ(same.flats[i].end, box.flats[i].end);
  }

  // A square face as a fan of four about its centre, then one corner moved onto the next.
  Faceted f;
  const std::vector<Vec3> sq{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  const Vec3 c{1, 0.5, 0};  // off the diagonals, so only the squeezed triangle collapses
  std::vector<Tri> fan;
  for (int i = 0; i < 4; ++i) fan.push_back({c, sq[i], sq[(i + 1) % 4]});
  f.push_surface(K::Plane{c, {0, 0, 1}});
  // The lone triangle comes before the fan, so the fan's facet covers the range [1, 5).
  f.push_tri(Tri{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, 0);
  f.push_flat(PlanarFacet(sq), fan, 0);
  // Moving (2,0,0) onto (2,2,0) turns triangle {c,(2,0,0),(2,2,0)} into one with two equal
  // corners, which is dropped, leaving 4 of 5; a facet that loses a triangle is dropped entirely.
  const Faceted g = f.with_points([](const Vec3& p) { return p == Vec3{2, 0, 0} ? Vec3{2, 2, 0} : p; });
  EXPECT_EQ(g.tris.size(), 4u);
  EXPECT_TRUE(g.flats.empty());
  EXPECT_EQ(g.tri_surface, (std::vector<std::uint32_t>{0, 0, 0, 0}));

  // Moving the lone triangle keeps the facet with its range shifted by nothing.
  const Faceted h = f.with_points([](const Vec3& p) { return p == Vec3{6, 5, 5} ? Vec3{5, 5, 5} : p; });
  ASSERT_EQ(h.flats.size(), 1u);
  EXPECT_EQ(h.flats[0].first, 0u);
  EXPECT_EQ(h.flats[0].end, 4u);
}

// One solid holding every kind of surface and of edge curve, over a one-triangle body.
Faceted every_kind() {
  Faceted f;
  f.push_tri(Tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0);
  const std::vector<std::array<double, 2>> prof{{1, 0}, {1.5, 0.5}, {1.2, 1}, {1, 1.5}};
  auto curve = std::make_shared<const NurbsCurve<2>>(*NurbsCurve<2>::interpolate(prof));
  // The surfaces are listed in tag order, Plane 0 through Nurbs 10, which the tag check in the
  // Transformed test relies on.
  f.surfaces = {
      K::Plane{{0, 0, 1}, {0, 0, 2}},
      K::Facets{},
      K::Discrete{std::make_shared<const DiscreteSurface>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                          std::vector<DiscreteSurface::Tri>{{0, 1, 2}})},
      K::Cylinder{{1, 1, 1}, {0, 0, 1}, {1, 0, 0}, 0.5},
      K::Sphere{{1, 1, 1}, {0, 0, 1}, {1, 0, 0}, 0.75},
      K::Cone{{0, 0, 4}, {0, 0, -4}, {0, 1, 0}, 0.25},
      K::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0, 0.5},
      K::Extrusion{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, curve},
      K::Tube{0.1, std::make_shared<const TubePath>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})},
      K::Revolution{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, curve},
      K::Nurbs{std::make_shared<const NurbsSurface>(NurbsSurface::make(
          {1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}}, {2, 2},
          {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}}, {1, 1, 1, 1}))},
  };
  auto spline = std::make_shared<const NurbsCurve<3>>(*NurbsCurve<3>::try_from_parts(
      1, {0, 0, 1, 1}, {Vec3{0, 0, 0}, Vec3{1, 1, 1}}, {1, 1}));
  // Each edge curve carries its two end points as its polyline; circle and ellipse are the kinds a
  // non-uniform scale drops.
  f.curves = {C{C::Line{{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}},
              C{C::Circle{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.5}, {{1.5, 0, 0}, {0, 1.5, 0}}},
              C{C::Ellipse{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2.0, 1.0}, {{2, 0, 0}, {0, 1, 0}}},
              C{C::Spline{spline}, {{0, 0, 0}, {1, 1, 1}}}};
  f.points = {{1, 0, 0}};
  f.features = {{Vec3{0, 0, 0}, Vec3{0, 0, 1}}};
  return f;
}

// A general, non-orthogonal linear part, so lengths and angles change and normals must be mapped
// differently from directions.
const Mat3 kM{{{1, 2, 0.5}, {-1, 3, 0.25}, {0.5, -0.5, 2}}};
const Vec3 kT{10, 20, 30};

Vec3 affine(const Vec3& p) {
  return {kM[0][0] * p[0] + kM[0][1] * p[1] + kM[0][2] * p[2] + kT[0],
          kM[1][0] * p[0] + kM[1][1] * p[1] + kM[1][2] * p[2] + kT[1],
          kM[2][0] * p[0] + kM[2][1] * p[1] + kM[2][2] * p[2] + kT[2]};
}

TEST(Transformed, MapsEverySurfaceKindAndEdgeCurve) {
  const Faceted f = every_kind();
  // Expected directions are columns of kM: (1,0,0) maps to (1,-1,0.5), (0,1,0) to (2,3,-0.5) and
  // (0,0,1) to (0.5,0.25,2), with no translation.
  const Faceted g = f.transformed(kM, kT);
  ASSERT_EQ(g.surfaces.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(g.surfaces[i].tag(), i);
  expect_near3(g.surfaces[0].as<K::Plane>()->origin, affine({0, 0, 1}));
  // The normal is mapped by the cofactor matrix, not by kM: for (0,0,2) that is twice kM's third
  // cofactor column (-1, 1.5, 5), giving (-2,3,10).
  expect_near3(g.surfaces[0].as<K::Plane>()->normal, {-2, 3, 10});
  const auto* disc = g.surfaces[2].as<K::Discrete>();
  expect_near3(disc->surface->points()[1], affine({1, 0, 0}));
  // The discrete surface is rebuilt with moved points, so its pointer differs from the original's.
  EXPECT_NE(disc->surface, f.surfaces[2].as<K::Discrete>()->surface);
  const auto* cyl = g.surfaces[3].as<K::Cylinder>();
  expect_near3(cyl->origin, affine({1, 1, 1}));
  expect_near3(cyl->axis, {0.5, 0.25, 2});
  // The cylinder reference is kM·(1,0,0) = (1,-1,0.5) divided by its length 1.5; it is not made
  // perpendicular to the new axis.
  expect_near3(cyl->reference, {2.0 / 3.0, -2.0 / 3.0, 1.0 / 3.0}, 1e-15);
  // Radii, slopes and torus radii are copied unchanged even though kM is not a similarity.
  EXPECT_EQ(cyl->radius, 0.5);
  const auto* sph = g.surfaces[4].as<K::Sphere>();
  const double l = std::sqrt(0.25 + 0.0625 + 4.0);
  // Unlike the cylinder's axis, the sphere's axis is rescaled to unit length, by l = sqrt(4.3125).
  expect_near3(sph->axis, {0.5 / l, 0.25 / l, 2 / l}, 1e-15);
  EXPECT_EQ(sph->radius, 0.75);
  const auto* cone = g.surfaces[5].as<K::Cone>();
  expect_near3(cone->origin, affine({0, 0, 4}));
  // The cone axis (0,0,-4) maps to -4 times kM's third column, giving (-2,-1,-8), unnormalised.
  expect_near3(cone->axis, {-2, -1, -8});
  EXPECT_EQ(cone->slope, 0.25);
  const auto* tor = g.surfaces[6].as<K::Torus>();
  expect_near3(tor->axis, {0.5, 0.25, 2});
  EXPECT_EQ(tor->major_radius, 2.0);
  const auto* ext = g.surfaces[7].as<K::Extrusion>();
  expect_near3(ext->u, {1, -1, 0.5});
  expect_near3(ext->h, {0.5, 0.25, 2});
  EXPECT_EQ(ext->profile, f.surfaces[7].as<K::Extrusion>()->profile);  // shared, not copied
  const auto* tube = g.surfaces[8].as<K::Tube>();
  expect_near3(tube->path->nodes()[2], affine({1, 1, 0}));
  EXPECT_EQ(tube->radius, 0.1);
  const auto* rev = g.surfaces[9].as<K::Revolution>();
  expect_near3(rev->axis, {0.5, 0.25, 2});  // not normalised
  // The revolution reference stays unnormalised at (1,-1,0.5), unlike the cylinder's.
  expect_near3(rev->reference, {1, -1, 0.5});
  const auto* nurbs = g.surfaces[10].as<K::Nurbs>();
  expect_near3(nurbs->surface->controls()[3], affine({1, 1, 1}));

  const auto& line = std::get<C::Line>(g.curves[0].kind);
  expect_near3(line.point, affine({1, 0, 0}));
  expect_near3(line.direction, {2, 3, -0.5});
  const auto& circ = std::get<C::Circle>(g.curves[1].kind);
  // The circle's centre is the origin, so it maps to the translation alone.
  expect_near3(circ.centre, kT);
  expect_near3(circ.axis, {0.5, 0.25, 2});
  EXPECT_EQ(circ.radius, 1.5);
  const auto& sp = std::get<C::Spline>(g.curves[3].kind);
  expect_near3(sp.curve->controls()[1], affine({1, 1, 1}));
  expect_near3(std::get<C::Spline>(f.curves[3].kind).curve->controls()[1], {1, 1, 1});  // old one untouched
  expect_near3(g.curves[1].polyline[0], affine({1.5, 0, 0}));
  expect_near3(g.points[0], affine({1, 0, 0}));
  expect_near3(g.features[0][1], affine({0, 0, 1}));
  expect_near3(g.tris[0].b, affine({1, 0, 0}));
  // The record's frame stores the map that was applied.
  EXPECT_EQ(g.frame.rows, kM);
  EXPECT_EQ(g.frame.origin, kT);
}

TEST(Transformed, DropsTrianglesWhoseCornersTheMoveLaysOntoOneDouble) {
  // A tetrahedron whose edge B-A holds a corner A' a unit in the last place short of A, as a
  // boolean's rounding leaves them; moved by 1 along x, A' rounds onto A.
  const Vec3 b{0, 0, 0}, a{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
  // a2 is the largest double below 1. Adding 1 gives 2 - 2^-53, exactly halfway between
  // neighbouring doubles, which rounds to even, that is 2.0, the same value as a moved by 1.
  const Vec3 a2{std::nextafter(1.0, 0.0), 0, 0};
  Faceted f;
  f.push_surface(K::Facets{});
  for (const Tri& t : {Tri{b, c, a2}, Tri{a2, c, a}, Tri{b, a2, d}, Tri{a2, a, d}, Tri{b, d, c}, Tri{a, c, d}})
    f.push_tri(t, 0);
  ASSERT_TRUE(testing::is_closed(f.tris));
  const Mat3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const Faceted moved = f.transformed(identity, {1, 0, 0});
  // The two triangles holding both a2 and a collapse, leaving the four faces of the tetrahedron
  // b,a,c,d with volume 1/6.
  ASSERT_EQ(moved.tris.size(), 4u);
  for (const Tri& t : moved.tris) EXPECT_FALSE(t.is_degenerate());
  EXPECT_TRUE(testing::is_closed(moved.tris));
  EXPECT_TRUE(testing::is_consistent(moved));
  EXPECT_NEAR(signed_volume(moved.tris), 1.0 / 6.0, 1e-15);
  // A move that parts every corner keeps every triangle, in order.
  EXPECT_EQ(f.transformed(identity, {0, 0, 1}).tris.size(), f.tris.size());
}

TEST(Scaled, UniformScaleRepairsRadiiAndProfiles) {
  const Faceted f = every_kind();
  // Points scale about the centre (1,1,1): (1,0,0) goes to (1, 1-2, 1-2) = (1,-1,-1).
  const auto g = f.scaled({2, 2, 2}, {1, 1, 1});
  ASSERT_TRUE(g.has_value());
  expect_near3(g->points[0], {1, -1, -1});
  EXPECT_EQ(g->surfaces[3].as<K::Cylinder>()->radius, 1.0);
  EXPECT_EQ(g->surfaces[4].as<K::Sphere>()->radius, 1.5);
  EXPECT_EQ(g->surfaces[5].as<K::Cone>()->slope, 0.25);
  EXPECT_EQ(g->surfaces[6].as<K::Torus>()->major_radius, 4.0);
  EXPECT_EQ(g->surfaces[6].as<K::Torus>()->minor_radius, 1.0);
  // The test expects the extrusion to become facets even under this uniform scale, while the
  // revolution profile is scaled instead.
  EXPECT_EQ(g->surfaces[7].tag(), K::kFacets);
  EXPECT_EQ(g->surfaces[8].as<K::Tube>()->radius, 0.2);
  const auto* rev = g->surfaces[9].as<K::Revolution>();
  const auto& old_controls = f.surfaces[9].as<K::Revolution>()->profile->controls();
  for (std::size_t i = 0; i < old_controls.size(); ++i) {
    EXPECT_EQ(rev->profile->controls()[i][0], 2 * old_controls[i][0]);
    EXPECT_EQ(rev->profile->controls()[i][1], 2 * old_controls[i][1]);
  }
  // The revolution axis stays the unit (0,0,1) instead of growing to length 2.
  expect_near3(rev->axis, {0, 0, 1});
  // The circle and ellipse edge curves follow the scale like their polylines.
  EXPECT_EQ(std::get<C::Circle>(g->curves[1].kind).radius, 3.0);
  EXPECT_EQ(std::get<C::Ellipse>(g->curves[2].kind).major_radius, 4.0);
  EXPECT_EQ(std::get<C::Ellipse>(g->curves[2].kind).minor_radius, 2.0);
  expect_near3(g->curves[1].polyline[0], {2, -1, -1});

  // Scaling by -2 on every axis reflects, yet radii stay positive (0.5 becomes 1, not -1).
  const auto r = f.scaled({-2, -2, -2}, {0, 0, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->surfaces[3].as<K::Cylinder>()->radius, 1.0);
  // The corners map to (0,0,0), (-2,0,0), (0,-2,0), and the last two swap so the triangle still
  // faces outward.
  EXPECT_EQ(r->tris[0], (Tri{{0, 0, 0}, {0, -2, 0}, {-2, 0, 0}}));
}

TEST(Scaled, NonUniformScaleDropsTheKindsAndCurvesItDestroys) {
  const Faceted f = every_kind();
  const auto g = f.scaled({1, 2, 3}, {0, 0, 0});
  ASSERT_TRUE(g.has_value());
  for (std::size_t i = 3; i <= 9; ++i) EXPECT_EQ(g->surfaces[i].tag(), K::kFacets) << i;
  expect_near3(g->surfaces[0].as<K::Plane>()->normal, {0, 0, 4});
  EXPECT_EQ(g->surfaces[2].tag(), K::kDiscrete);
  EXPECT_EQ(g->surfaces[10].tag(), K::kNurbs);
  ASSERT_EQ(g->curves.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<C::Line>(g->curves[0].kind));
  EXPECT_TRUE(std::holds_alternative<C::Spline>(g->curves[1].kind));
}

TEST(Scaled, AReflectingScaleTurnsTrianglesAndFacetsRound) {
  Faceted f;
  f.push_surface(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const std::vector<Tri> tris{Tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  f.push_flat(PlanarFacet({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), tris, 0);
  f.push_surface(K::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1});
  const auto g = f.scaled({-1, 1, 1}, {0, 0, 0});
  ASSERT_TRUE(g.has_value());
  // Mirrored in x the triangle would run (0,0,0), (-1,0,0), (0,1,0); its last two corners swap to
  // keep it outward.
  EXPECT_EQ(g->tris[0], (Tri{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}));
  // The facet polygon's mapped points are stored in reverse order so it winds with its triangle.
  EXPECT_EQ(g->flats[0].polygon.outer(), (std::vector<Vec3>{{0, 1, 0}, {-1, 0, 0}, {0, 0, 0}}));
  // The test expects the cylinder to become facets even though every factor has magnitude 1.
  EXPECT_EQ(g->surfaces[1].tag(), K::kFacets);

  // A reflected box is still closed and outward.
  const auto box = solid_box({0, 0, 0}, {1, 2, 3})->scaled({-1, 2, 1}, {0, 0, 0});
  ASSERT_TRUE(box.has_value());
  EXPECT_TRUE(testing::is_closed(box->tris));
  // The 1×2×3 box has volume 6; factors of magnitude 1, 2 and 1 double it to 12, and it must stay
  // positive.
  EXPECT_NEAR(signed_volume(box->tris), 12.0, 1e-12);
}

TEST(RotatedMirrored, MovePointsAndKeepSolidsOutward) {
  const Faceted box = *solid_box({1, 0, 0}, {2, 1, 1});
  // The axis (0,0,3) is not unit length; a quarter turn about (1,0,0) takes (2,0,0) to (1,1,0).
  const auto r = box.rotated({1, 0, 0}, {0, 0, 3}, std::numbers::pi / 2);
  ASSERT_TRUE(r.has_value());
  // (2, 0, 0) goes to (1, 1, 0).
  bool found = false;
  for (const Tri& t : r->tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) found = found || testing::dist(p, {1, 1, 0}) < 1e-15;
  }
  EXPECT_TRUE(found);
  EXPECT_NEAR(signed_volume(r->tris), 1.0, 1e-12);

  // The expected corners make the mirror plane x = 0: (2,0,0) gives its normal and (0,5,5) lies on
  // it, so x is negated and each triangle's b takes the mirrored c.
  const auto m = box.mirrored({2, 0, 0}, {0, 5, 5});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->tris[0].a, (Vec3{-box.tris[0].a[0], box.tris[0].a[1], box.tris[0].a[2]}));
  EXPECT_EQ(m->tris[0].b, (Vec3{-box.tris[0].c[0], box.tris[0].c[1], box.tris[0].c[2]}));
  EXPECT_TRUE(testing::is_closed(m->tris));
  EXPECT_NEAR(signed_volume(m->tris), 1.0, 1e-12);
  // Each flat polygon still winds with its triangles.
  for (const FlatFacet& ff : m->flats) {
    // A polygon already wound about its own Newell normal is unchanged by wound_about, and its
    // first triangle's normal must point the same way.
    EXPECT_EQ(ff.polygon, ff.polygon.wound_about(csg::newell_normal(ff.polygon.outer())));
    const Tri& t = m->tris[ff.first];
    const Vec3 n = csg::newell_normal(ff.polygon.outer());
    const Vec3 e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
    const Vec3 e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
    const Vec3 w{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(w[0] * n[0] + w[1] * n[1] + w[2] * n[2], 0.0);
  }
}

TEST(Boolean, KeepsEachTrianglesSourceKindAndTheFirstSolidsPlacement) {
  Faceted a = *solid_box({0, 0, 0}, {1, 1, 1});
  a.frame.origin = {5, 6, 7};
  a.points = {{0, 0, 0}};
  const Faceted b = *solid_box({3, 0, 0}, {4, 1, 1});
  // Op 0 on disjoint boxes keeps both boxes' 12 triangles, giving 24, and lists both boxes' 6
  // surface kinds, giving 12.
  const auto u = Faceted::boolean(a, b, 0);
  ASSERT_TRUE(u.has_value()) << u.error().display();
  ASSERT_EQ(u->tris.size(), 24u);
  ASSERT_EQ(u->surfaces.size(), 12u);
  for (std::size_t i = 0; i < u->tris.size(); ++i) {
    const bool from_b = u->tris[i].a[0] >= 3.0;
    // The second solid's surfaces follow the first's, so triangles from b carry indices 6 and up.
    EXPECT_EQ(u->tri_surface[i] >= 6, from_b);
    // Each box's plane kinds are listed in face order, two triangles per face.
    const auto plane = u->surfaces[u->tri_surface[i]].plane();
    ASSERT_TRUE(plane.has_value());
    for (const Vec3& p : {u->tris[i].a, u->tris[i].b, u->tris[i].c}) {
      const Vec3 d{p[0] - plane->first[0], p[1] - plane->first[1], p[2] - plane->first[2]};
      // Each corner must lie on its plane exactly, with a dot product of 0.0, not just near it.
      EXPECT_EQ(d[0] * plane->second[0] + d[1] * plane->second[1] + d[2] * plane->second[2], 0.0);
    }
  }
  // The result takes the first solid's frame and points, and drops every flat facet.
  EXPECT_EQ(u->frame, a.frame);
  EXPECT_EQ(u->points, a.points);
  EXPECT_TRUE(u->flats.empty());

  // Overlapping boxes: closed results with the expected volumes.
  const Faceted c = *solid_box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
  // The boxes share a 0.5 cube of volume 0.125, so union is 1 + 1 - 0.125 = 1.875, intersection
  // 0.125 and difference 1 - 0.125 = 0.875.
  for (const auto& [op, volume] : {std::pair{std::uint8_t{0}, 1.875}, std::pair{std::uint8_t{1}, 0.125},
                                   std::pair{std::uint8_t{2}, 0.875}}) {
    const auto r = Faceted::boolean(a, c, op);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(testing::is_consistent(*r));
    EXPECT_NEAR(signed_volume(r->tris), volume, 1e-12) << int(op);
  }
}

}  // namespace
}  // namespace tolvex::geom
