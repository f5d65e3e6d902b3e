#include "tet/sizing/domain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "brep/index.hpp"
#include "brep/model.hpp"
#include "csg/classify.hpp"
#include "geom/build/prim.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene_fixtures.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "tet/box_fixtures.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain_internal.hpp"
#include "tet/sizing/edge_sizes.hpp"
#include "tet/sizing/region.hpp"
#include "tet/sizing_fixtures.hpp"

namespace {

using tolvex::tet::build_sizing_domain;
using tolvex::tet::DomainTree;
using tolvex::tet::MeshParams;
using tolvex::tet::Point;
using tolvex::tet::SizePoint;
using tolvex::tet::Walls;
using namespace tolvex::tet::testing;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- region query --------------------------------------------------------------------

Walls walls_of(const tolvex::geom::TaggedPlc& plc) {
  std::vector<tolvex::brep::Triangle> tris;
  for (const auto& t : plc.triangles) tris.push_back({plc.vertices[t[0]], plc.vertices[t[1]], plc.vertices[t[2]]});
  return Walls{plc.regions, std::make_shared<const tolvex::brep::FacetBvh>(tolvex::brep::FacetBvh::build(tris))};
}

// Box [0, 10]³ in region 1 around box [3, 7]³ in region 2 (its walls have region 1 outside).
tolvex::geom::TaggedPlc nested_boxes() {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {10, 10, 10}, 1, 0, 2);
  const std::size_t first_inner = plc.triangles.size();
  add_box(plc, {3, 3, 3}, {7, 7, 7}, 2, 1, 3);
  for (std::size_t t = first_inner; t < plc.triangles.size(); ++t) plc.regions[t] = {1, 2};
  return plc;
}

TEST(RegionAt, NestedRegionsAnswerTheInnermost) {
  auto plc = nested_boxes();
  // A wall with region 1 on both sides, across the rays from the shell: never counts.
  const auto v = static_cast<std::uint32_t>(plc.vertices.size());
  plc.vertices.insert(plc.vertices.end(), {{8.5, 0.5, 0.5}, {8.5, 9.5, 0.5}, {8.5, 5, 9.5}});
  plc.triangles.push_back({v, v + 1, v + 2});
  plc.regions.push_back({1, 1});
  const Walls w = walls_of(plc);
  const Point lo{0, 0, 0}, hi{10, 10, 10};
  struct Case {
    Point p;
    std::uint32_t want;
  };
  const std::vector<Case> cases{
      {{5, 5, 5}, 2},  {{3.5, 6.9, 4.2}, 2}, {{1, 1, 1}, 1},   {{5, 5, 8}, 1},   {{2, 9, 5}, 1},
      {{-1, 5, 5}, 0}, {{12, 5, 5}, 0},      {{5, 50, 5}, 0},  {{5, 5, -0.5}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tolvex::tet::region_at(w, lo, hi, c.p), c.want) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
}

TEST(RegionAt, SeveralOddRegionsGiveTheSmallest) {
  // A box in region 5 whose walls also claim region 3 inside: both are crossed once.
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 5, 0);
  for (auto& r : plc.regions) r = {0, 5};
  plc.regions[0] = {3, 5};  // one wall also names region 3
  add_box(plc, {0, 0, 2}, {1, 1, 3}, 3, 1);
  const Walls w = walls_of(plc);
  EXPECT_EQ(tolvex::tet::region_at(w, {0, 0, 0}, {1, 1, 3}, {0.5, 0.5, 0.5}), 5u);
  plc.regions.assign(plc.regions.size(), {0, 0});
  for (std::size_t t = 0; t < 12; ++t) plc.regions[t] = {0, 5};
  for (std::size_t t = 0; t < 12; ++t) {
    if (plc.vertices[plc.triangles[t][0]][0] == 1 && plc.vertices[plc.triangles[t][1]][0] == 1) plc.regions[t] = {3, 5};
  }
  // Every ray leaves through the x = 1 wall, which counts for regions 3 and 5.
  EXPECT_EQ(tolvex::tet::region_at(walls_of(plc), {0, 0, 0}, {1, 1, 3}, {0.5, 0.5, 0.5}), 3u);
}

// A small wall in region 4 (sides 0 and 4) with one corner exactly on the ray of attempt
// k from the origin: its midpoint, which halving makes exact.
void add_grazing_wall(tolvex::geom::TaggedPlc& plc, std::uint32_t k, const tolvex::csg::Box6& box) {
  const auto t = tolvex::csg::ray_target(k, {0, 0, 0}, box);
  const Point v{t[0] / 2, t[1] / 2, t[2] / 2};
  const auto base = static_cast<std::uint32_t>(plc.vertices.size());
  plc.vertices.insert(plc.vertices.end(), {v, {v[0], v[1] + 1e-4, v[2] + 1e-4}, {v[0], v[1] - 1e-4, v[2] + 1e-4}});
  plc.triangles.push_back({base, base + 1, base + 2});
  plc.regions.push_back({0, 4});
}

TEST(RegionAt, AGrazingRayIsDrawnAgainAndThirtyTwoFail) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {-1, -1, -1}, {1, 1, 1}, 1, 0);
  const Point lo{-3, -3, -3}, hi{3, 3, 3};
  const tolvex::csg::Box6 box{-3, -3, -3, 3, 3, 3};
  EXPECT_EQ(tolvex::tet::region_at(walls_of(plc), lo, hi, {0, 0, 0}), 1u);
  add_grazing_wall(plc, 0, box);
  EXPECT_EQ(tolvex::tet::region_at(walls_of(plc), lo, hi, {0, 0, 0}), 1u);
  for (std::uint32_t k = 1; k < 32; ++k) add_grazing_wall(plc, k, box);
  try {
    tolvex::tet::region_at(walls_of(plc), lo, hi, {0, 0, 0});
    FAIL() << "no error";
  } catch (const tolvex::InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "no generic ray target found in 32 attempts");
  }
}

// ---- curved feature edges ------------------------------------------------------------

TEST(EdgeSizes, ACircleWhereACylinderMeetsAPlaneSizesItsSegmentsByTheRadius) {
  tolvex::geom::TaggedPlc plc;
  const double rho = 2.0;
  const int n = 64;
  add_half_cylinder(plc, rho, 3.0, n, 1, 0);
  const double tol = 0.01;
  const auto segments = tolvex::tet::edge_sizing_segments(plc, tol, 0.3);
  // The two arcs make 2n curved feature edges; the two rulings where the cylinder meets
  // the cut plane are straight (no segment), and plane-plane edges are no curved features.
  ASSERT_EQ(segments.size(), 2u * n);
  for (const auto& [tri, size] : segments) {
    EXPECT_EQ(tri[0], tri[2]);
    EXPECT_NEAR(tri[0][0] * tri[0][0] + tri[0][1] * tri[0][1], rho * rho, 1e-9);
    EXPECT_NEAR(tri[0][2], tri[1][2], 0.0);  // along an arc, not a ruling
    EXPECT_NEAR(size, std::sqrt(8 * tol) * rho, 1e-9);
  }
  // Ascending by vertex pair: the bottom arc first.
  EXPECT_EQ(segments.front().first[0][2], 0.0);
  EXPECT_EQ(segments.back().first[0][2], 3.0);
}

// A walk along a chain found by the runs' summed lengths ends where the walker stepping
// edge by edge ends: on open arcs (a half cylinder), closed circles finely cut (a cylinder
// of 2000 segments) and circles broken by junctions (a cylinder through a box), for steps
// that fall on a vertex's distance to the rounding (whole multiples of a chord) or between.
TEST(EdgeSizes, WalksByTheRunsSumsEndWhereTheStepwiseWalksEnd) {
  using tolvex::geom::testing::assembled;
  using tolvex::geom::testing::scene_of;
  tolvex::geom::TaggedPlc arcs;
  add_half_cylinder(arcs, 2.0, 3.0, 700, 1, 0);
  const tolvex::geom::TaggedPlc& half = arcs;
  const auto circles = assembled(scene_of({{tolvex::geom::frustum({0, 0, 0}, {0, 0, 1}, 2000, 0.5, 0.5).value(), 1}}));
  const auto crossed = assembled(scene_of({{tolvex::geom::solid_box({-0.3, -1, 0.2}, {0.3, 1, 0.8}).value(), 1},
                                           {tolvex::geom::frustum({0, 0, 0}, {0, 0, 1}, 300, 0.5, 0.3).value(), 2}}));
  const double chord = 2 * 0.5 * std::sin(std::acos(-1.0) / 2000);
  for (const tolvex::geom::TaggedPlc* plc : {&half, &circles, &crossed}) {
    for (const double step : {1e-9, chord, 3 * chord, 7 * chord, 0.01, 0.0137, 0.3, 1.7, 100.0}) {
      const auto summed = tolvex::tet::detail::chain_walks(*plc, step, false);
      const auto stepwise = tolvex::tet::detail::chain_walks(*plc, step, true);
      ASSERT_FALSE(summed.empty());
      EXPECT_EQ(summed, stepwise) << step;
    }
  }
  // The walks do go past the first vertex, and on a circle never round to where they began.
  const auto far = tolvex::tet::detail::chain_walks(circles, 0.3, false);
  for (const auto& [v, a, b] : far) {
    EXPECT_NE(a, v);
    EXPECT_NE(b, v);
    EXPECT_NE(a, b);
  }
}

// A box and two cylinders apart, of radii 0.5 and 0.2 and 200 segments: the segments of
// each one's circles take the size of that radius, wherever their vertices lie in the
// complex's list (the box's corners and the caps' centres lie on no curved feature edge).
TEST(EdgeSizes, CirclesOfTwoRadiiSizeTheirSegmentsEachByItsOwn) {
  using tolvex::geom::testing::assembled;
  using tolvex::geom::testing::scene_of;
  const auto plc = assembled(scene_of({{tolvex::geom::solid_box({-3, -1, 0}, {-2, 1, 1}).value(), 3},
                                       {tolvex::geom::frustum({0, 0, 0}, {0, 0, 1}, 200, 0.5, 0.5).value(), 1},
                                       {tolvex::geom::frustum({3, 0, 0}, {0, 0, 1}, 200, 0.2, 0.2).value(), 2}}));
  const double tol = 0.01;
  const auto segments = tolvex::tet::edge_sizing_segments(plc, tol, 0.05);
  ASSERT_EQ(segments.size(), 4u * 200);
  for (const auto& [tri, size] : segments) {
    const double radius = tri[0][0] < 1 ? 0.5 : 0.2;
    EXPECT_NEAR(size, std::sqrt(8 * tol) * radius, 1e-3 * radius) << tri[0][0] << " " << tri[0][1];
  }
}

TEST(EdgeSizes, OnlyFlatSurfacesGiveNoSegments) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 2, 3}, 1, 0, 2);
  EXPECT_TRUE(tolvex::tet::edge_sizing_segments(plc, 0.01, 0.1).empty());
}

// ---- per-facet targets ---------------------------------------------------------------

TEST(FacetSizes, SphereFacetsTakeTheSagittaSizeAndPlanesNone) {
  tolvex::geom::TaggedPlc plc;
  const double rho = 1.5;
  add_icosphere(plc, {0, 0, 0}, rho, 1, 0);
  const std::size_t sphere_facets = plc.triangles.size();
  add_box(plc, {3, 0, 0}, {4, 1, 1}, 2, 1);
  MeshParams p;
  const double g = 0.4;
  for (const double tau : {1e-4, 1e-3}) {
    const std::vector<double> tols(plc.triangles.size(), tau);
    const auto s = tolvex::tet::detail::facet_sizes(plc, p, g, {}, tols);
    for (std::size_t i = 0; i < plc.triangles.size(); ++i) {
      const double want = i < sphere_facets ? std::fmin(g, std::sqrt(8 * tau) * rho) : g;
      EXPECT_NEAR(s.graded[i], want, 1e-12) << i;
      EXPECT_EQ(s.direct[i], kInf) << i;  // the base size g is not below g
    }
  }
}

// Two icospheres of one orientation in a model 2 wide, so cut into chords of 0.25 (the
// size g) that sag 1/128. Concentric and 0.001 apart, their facets face each other across
// a layer of one width far below that sag, and the chords of both walls are held to half
// of it; 0.01 apart, the layer is wider than half the sag and both keep their tolerance;
// moved up until they nearly touch, the layer closes in a wedge, and both keep it too.
TEST(FaceTargets, WallsOfALayerFarBelowTheirSagSagHalfOfItAndOfAWiderLayerOrAWedgeAsBefore) {
  // The inradius of the icosahedron in the unit sphere.
  const double inradius = std::sqrt(3.0) * (3 + std::sqrt(5.0)) / (3 * std::sqrt(10 + 2 * std::sqrt(5.0)));
  struct Case {
    double gap;
    double shift;
    bool held;
  };
  for (const Case c : {Case{0.001, 0.0, true}, Case{0.01, 0.0, false}, Case{0.001, 0.0009, false}}) {
    tolvex::geom::TaggedPlc plc;
    add_icosphere(plc, {0, 0, 0}, 1.0, 1, 0);
    const std::size_t outer = plc.triangles.size();
    add_icosphere(plc, {0, 0, c.shift}, 1.0 - c.gap, 2, 1);
    const MeshParams p;
    const auto t = tolvex::tet::detail::face_targets(*model_of(plc), p);
    ASSERT_EQ(t.tolerances.size(), plc.triangles.size());
    for (std::size_t i = 0; i < plc.triangles.size(); ++i) {
      const double rho = i < outer ? 1.0 : 1.0 - c.gap;
      const double want = c.held ? 0.5 * c.gap * inradius / rho : p.tol_surf;
      EXPECT_NEAR(t.tolerances[i], want, 1e-9) << "gap " << c.gap << " shift " << c.shift << " facet " << i;
    }
  }
}

TEST(FacetSizes, DiscreteSurfacesTakeTheirStoredRadiusAboveAQuarterOfTheBaseSize) {
  // The icosahedron's own triangles as a discrete surface under its facets.
  tolvex::geom::TaggedPlc plc;
  add_icosphere(plc, {0, 0, 0}, 1.0, 1, 0);
  std::vector<std::array<std::uint32_t, 3>> tris(plc.triangles.begin(), plc.triangles.end());
  const auto surface = std::make_shared<const tolvex::geom::DiscreteSurface>(plc.vertices, tris);
  plc.surface_kinds[0] = tolvex::geom::SurfaceKind::Discrete{surface};
  const double g = 0.4;
  for (const double tau : {1e-12, 1e-4, 10.0}) {
    const std::vector<double> tols(plc.triangles.size(), tau);
    const auto s = tolvex::tet::detail::facet_sizes(plc, MeshParams{}, g, {}, tols);
    for (std::size_t i = 0; i < plc.triangles.size(); ++i) {
      const double r = surface->radii()[i];  // each centroid lies on its own facet
      ASSERT_TRUE(std::isfinite(r));
      EXPECT_EQ(s.graded[i], std::fmin(g, std::fmax(std::sqrt(8 * tau) * r, 0.25 * g))) << tau << " " << i;
    }
  }
}

TEST(FacetSizes, BaseSizesComeFromSheetSolidOrRegionsAndOnlySmallOnesAreDirect) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 1, 0);
  add_box(plc, {2, 0, 0}, {3, 1, 1}, 2, 1);
  for (std::size_t t = 12; t < 24; ++t) plc.tags[t] = 7;  // as if a sheet tagged 7
  struct Case {
    const char* name;
    void (*edit)(MeshParams&);
    double first, second;  // graded size of each box's facets
  };
  const double g = 1.0;
  const std::vector<Case> cases{
      {"nothing set", [](MeshParams&) {}, g, g},
      {"region sizes", [](MeshParams& p) { p.maxh_regions = {{2, 0.2}, {1, 0.3}, {1, 0.1}}; }, 0.3, 0.2},
      {"a region size above g", [](MeshParams& p) { p.maxh_regions = {{1, 5.0}}; }, g, g},
      {"solid over region", [](MeshParams& p) {
         p.maxh_regions = {{1, 0.3}};
         p.maxh_solids = {{0, 0.6}};
       }, 0.6, g},
      {"sheet over solid", [](MeshParams& p) {
         p.maxh_solids = {{1, 0.6}};
         p.maxh_sheets = {{7, 0.25}};
       }, g, 0.25},
      {"surface bound", [](MeshParams& p) { p.maxh_surf = 0.5; }, 0.5, 0.5},
      {"global size", [](MeshParams& p) { p.maxh = 0.75; }, 0.75, 0.75},
      {"unset global sizes", [](MeshParams& p) { p.maxh = -2; }, g, g},
  };
  for (const Case& c : cases) {
    MeshParams p;
    c.edit(p);
    const auto s = tolvex::tet::detail::facet_sizes(plc, p, g, {}, {});
    for (std::size_t i = 0; i < 24; ++i) {
      const double want = i < 12 ? c.first : c.second;
      EXPECT_EQ(s.graded[i], want) << c.name << " " << i;
      EXPECT_EQ(s.direct[i], want < g ? want : kInf) << c.name << " " << i;
    }
  }
  // A per-facet face target lowers both.
  std::vector<double> targets(24, kInf);
  targets[3] = 0.05;
  const auto s = tolvex::tet::detail::facet_sizes(plc, MeshParams{}, g, targets, {});
  EXPECT_EQ(s.graded[3], 0.05);
  EXPECT_EQ(s.direct[3], 0.05);
  EXPECT_EQ(s.direct[4], kInf);
}

// ---- per-edge size points ------------------------------------------------------------

TEST(EdgeSizePoints, OnePointPerSizeAlongEachSegmentAndOneAtTheEnd) {
  const std::vector<Point> polyline{{0, 0, 0}, {3, 0, 0}, {3, 1, 0}};
  struct Case {
    const char* name;
    double size;
    std::size_t count;
  };
  const std::vector<Case> cases{
      {"a third of the first segment", 1.0, 3 + 1 + 1},
      {"longer than both segments: their starts and the end", 10.0, 1 + 1 + 1},
      {"NaN: one per segment", kNaN, 3},
      {"negative: one per segment", -1.0, 3},
      {"infinite: one per segment", kInf, 3},
  };
  for (const Case& c : cases) {
    std::vector<SizePoint> out;
    tolvex::tet::detail::edge_size_points(polyline, c.size, 1e-5, out);
    ASSERT_EQ(out.size(), c.count) << c.name;
    EXPECT_EQ(out.front().point, polyline.front()) << c.name;
    EXPECT_EQ(out.back().point, polyline.back()) << c.name;
    for (const auto& sp : out) EXPECT_EQ(std::bit_cast<std::uint64_t>(sp.size), std::bit_cast<std::uint64_t>(c.size));
  }
  std::vector<SizePoint> one;
  tolvex::tet::detail::edge_size_points({{1, 2, 3}}, 0.5, 1e-5, one);
  ASSERT_EQ(one.size(), 1u);
}

TEST(EdgeSizePoints, ZeroOrTinySizesStayBoundedByTheFinestCell) {
  const std::vector<Point> polyline{{0, 0, 0}, {1, 0, 0}};
  for (const double size : {0.0, 1e-300}) {
    std::vector<SizePoint> out;
    tolvex::tet::detail::edge_size_points(polyline, size, 0.01, out);
    EXPECT_EQ(out.size(), 101u) << size;
    EXPECT_EQ(out[1].point[0], 0.01);
    EXPECT_EQ(out[1].size, size);
  }
}

// ---- cones ---------------------------------------------------------------------------

// In a box [-1, 1]² × [-0.5, 1.5], a cone of base radius 0.5 and height 1 on z = 0 (a
// frustum with a top of radius `top`) and, when `inner`, one inside it of radius 0.49 and
// height 0.98 set 0.01 off its axis, with the same slope: it touches the wall along a line
// up to its tip at (0.01, 0, 0.98).
std::shared_ptr<const tolvex::brep::Model> cones(double top, bool inner) {
  namespace geom = tolvex::geom;
  std::vector<std::pair<geom::Faceted, std::uint32_t>> solids;
  solids.push_back({geom::solid_box({-1, -1, -0.5}, {1, 1, 1.5}).value(), 1});
  solids.push_back({geom::frustum({0, 0, 0}, {0, 0, 1}, 24, 0.5, top).value(), 2});
  if (inner) solids.push_back({geom::frustum({0.01, 0, 0}, {0, 0, 0.98}, 24, 0.49, 0.0).value(), 3});
  auto plc = geom::testing::assembled(geom::testing::scene_of(std::move(solids)));
  tolvex::brep::Brep b = tolvex::brep::build::from_plc(plc);
  return std::make_shared<const tolvex::brep::Model>(std::move(plc), std::move(b));
}

// A cone's facets run from its base to its apex, and their centroids, a third of the way
// up, tell nothing of how round its narrow end is. The tip of a cone resting on the wall
// of another is a vertex there: it takes the chord of the wall's curvature at it, and the
// field is about that fine at the tip. A lone cone, whose one vertex sits on its base
// circle, where its facets are flatter, and a frustum, whose vertex on its top circle is
// no more than half again as round as the facets that reach it, give no size point.
TEST(SizingDomain, AVertexOnTheNarrowEndOfAConeTakesTheChordOfItsCurvatureThere) {
  struct Case {
    const char* name;
    double top;
    bool inner;
    double g;
  };
  const Point tip{0.01, 0, 0.98};
  MeshParams p;
  // The wall's radius of curvature at the tip: its distance from the axis over the cosine
  // of the half-angle atan(1/2).
  const double chord = std::sqrt(8 * p.tol_surf) * 0.01 * std::sqrt(1.25);
  for (const Case c : {Case{"lone cone", 0.0, false, 0.2}, Case{"frustum", 0.3, false, 1.0},
                       Case{"cone on a cone", 0.0, true, 0.2}}) {
    SCOPED_TRACE(c.name);
    const auto model = cones(c.top, c.inner);
    const std::vector<double> tolerances(model->plc.triangles.size(), p.tol_surf);
    const auto points = tolvex::tet::detail::cone_vertex_size_points(*model, tolerances, c.g, p.tol_edge);
    if (!c.inner) {
      EXPECT_TRUE(points.empty());
      continue;
    }
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(std::hypot(points[0].point[0] - tip[0], points[0].point[1] - tip[1], points[0].point[2] - tip[2]), 0.0,
                1e-12);
    EXPECT_NEAR(points[0].size, chord, 1e-9);
    p.maxh = c.g;
    // A leaf holds the size graded out to its centre, short of the cell edge it is split to.
    EXPECT_LT(build_sizing_domain(*model, p).size_at(tip), 2 * chord);
  }
}

// A block [0, 8]² × [0, 4] drilled from above by a slender point (half-angle 10 degrees)
// whose tip lies 0.2 below the floor: the cone meets the floor along a circle of radius
// 0.2 tan 10° round its narrow end, far rounder than the facets that reach it. The
// circle's edge asks for its own chord there, a hair below the cone's: the vertex asks
// for nothing new, and the field is the one of the facets and edges alone. (A point there
// was the smallest size of the model and set the finest cell of the whole tree.)
TEST(SizingDomain, ADrillPointBreakingThroughAFloorAddsNoSizeAtTheCircleItCuts) {
  namespace geom = tolvex::geom;
  const double depth = 6.2;
  std::vector<std::pair<geom::Faceted, std::uint32_t>> solids;
  solids.push_back({geom::solid_box({0, 0, 0}, {8, 8, 4}).value(), 1});
  solids.push_back(
      {geom::frustum({4, 4, 6}, {0, 0, -depth}, 24, depth * std::tan(10 * std::acos(-1.0) / 180), 0.0).value(), 0});
  auto plc = geom::testing::assembled(geom::testing::scene_of(std::move(solids)));
  tolvex::brep::Brep b = tolvex::brep::build::from_plc(plc);
  const auto model = std::make_shared<const tolvex::brep::Model>(std::move(plc), std::move(b));
  MeshParams p;
  const auto [targets, tolerances] = tolvex::tet::detail::face_targets(*model, p);
  EXPECT_TRUE(tolvex::tet::detail::cone_vertex_size_points(*model, tolerances, 1.0, p.tol_edge).empty());
  EXPECT_TRUE(build_sizing_domain(*model, p) == DomainTree::build(*model, model->index(), p, targets, tolerances));
}

// ---- the whole field -----------------------------------------------------------------

std::vector<Point> sample_points(const Point& lo, const Point& hi, int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<Point> out;
  for (int k = 0; k < n; ++k) {
    Point p;
    for (int d = 0; d < 3; ++d) p[d] = std::uniform_real_distribution<double>(lo[d], hi[d])(rng);
    out.push_back(p);
  }
  return out;
}

TEST(SizingDomain, WithoutSizesEveryLeafHoldsTheBaseSizeOfAnEighthOfTheExtent) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {8, 4, 2}, 1, 0, 2);
  const auto model = model_of(plc);
  for (const double maxh : {kInf, 0.0, -1.0, kNaN}) {
    MeshParams p;
    p.maxh = maxh;
    const DomainTree t = build_sizing_domain(*model, p);
    for (const Point& q : sample_points({-1, -1, -1}, {9, 5, 3}, 200, 3)) {
      ASSERT_EQ(t.size_at(q), 1.0) << maxh;
    }
    EXPECT_EQ(t.min, (Point{0, 0, 0}));
    EXPECT_EQ(t.max, (Point{8, 4, 2}));
    EXPECT_EQ(t.depth(), 4u);  // 0.125 E stops splitting once the cell edge is below it
  }
}

TEST(SizingDomain, RegionSizesBoundTheInteriorAndOutsideTakesTheGlobalSize) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {8, 4, 2}, 1, 0, 2);
  MeshParams p;
  p.maxh_regions = {{1, 0.3}};
  p.min_h_surf = 0.01;
  const DomainTree t = build_sizing_domain(*model_of(plc), p);
  EXPECT_EQ(t.floor, 0.01);
  for (const Point& q : sample_points({0.01, 0.01, 0.01}, {7.99, 3.99, 1.99}, 200, 5)) ASSERT_EQ(t.size_at(q), 0.3);
  const double outside = t.size_at({4, 5.9, 7.9});  // in the root cube, far from the box
  EXPECT_GT(outside, 0.3);
  EXPECT_LE(outside, 1.0);
}

TEST(SizingDomain, GradingOfZeroOrBelowBehavesAsAHalf) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {4, 4, 4}, 1, 0);
  const auto model = model_of(plc);
  MeshParams p;
  p.size_points = {SizePoint{{1, 1, 1}, 0.02}};
  p.grading = 0.5;
  const DomainTree want = build_sizing_domain(*model, p);
  EXPECT_LT(want.size_at({1, 1, 1}), 0.05);
  for (const double grading : {0.0, -3.0, kNaN}) {
    p.grading = grading;
    EXPECT_TRUE(build_sizing_domain(*model, p) == want) << grading;
  }
}

TEST(SizingDomain, PerEdgeSizesActAsSizePointsAndLeaveTheCallersParameters) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {4, 4, 4}, 1, 0);
  const std::vector<Point> edge{{0, 0, 0}, {4, 0, 0}};
  const auto model = model_of(plc, {{}, edge});  // edge 0 has no points, edge 1 a side
  MeshParams p;
  p.maxh_edges = {{1, 0.5}, {0, 0.7}};
  const MeshParams before = p;
  const DomainTree with_edges = build_sizing_domain(*model, p);
  EXPECT_EQ(p, before);
  MeshParams q;
  for (int j = 0; j <= 8; ++j) q.size_points.push_back(SizePoint{{0.5 * j, 0, 0}, 0.5});
  EXPECT_TRUE(with_edges == build_sizing_domain(*model, q));
  EXPECT_LE(with_edges.size_at({2, 0.01, 0.01}), 0.5);
}

// The global edge size is a size on every edge below the global size: the tree is the one
// of the same size listed for each edge (a smaller listed size stays), and a global edge
// size at or above the global size changes nothing.
TEST(SizingDomain, TheGlobalEdgeSizeGradesLikeASizeOnEveryEdge) {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {4, 4, 4}, 1, 0);
  const std::vector<Point> side{{0, 0, 0}, {4, 0, 0}};
  const std::vector<Point> rise{{0, 0, 0}, {0, 0, 4}};
  const auto model = model_of(plc, {side, rise});
  MeshParams global;
  global.maxh = 1;
  global.maxh_edge = 0.25;
  global.maxh_edges = {{1, 0.1}};
  MeshParams listed = global;
  listed.maxh_edge = kInf;
  listed.maxh_edges = {{0, 0.25}, {1, 0.1}};
  const DomainTree tree = build_sizing_domain(*model, global);
  EXPECT_TRUE(tree == build_sizing_domain(*model, listed));
  // A leaf holds the size at its centre, graded from the edge.
  EXPECT_LT(tree.size_at({2, 0.01, 0.01}), 2 * 0.25);
  EXPECT_LT(tree.size_at({0.01, 0.01, 2}), 2 * 0.1);

  MeshParams plain;
  plain.maxh = 1;
  EXPECT_GE(build_sizing_domain(*model, plain).size_at({2, 0.01, 0.01}), 0.5);
  for (const double above : {1.0, 2.0, kInf}) {
    MeshParams q = plain;
    q.maxh_edge = above;
    EXPECT_TRUE(build_sizing_domain(*model, q) == build_sizing_domain(*model, plain)) << above;
  }
}

// Calls f(centre, half, node) for every leaf.
template <class F>
void for_each_leaf(const DomainTree::Node& n, const Point& c, double h, F&& f) {
  if (n.is_leaf()) {
    f(c, h, n);
    return;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    Point cc = c;
    for (int d = 0; d < 3; ++d) cc[d] += ((i >> d) & 1) ? h / 2 : -h / 2;
    for_each_leaf((*n.children)[i], cc, h / 2, f);
  }
}

TEST(SizingDomain, LeavesTakeTheSmallestGradedSizePointSizeBelowTheRegionBound) {
  // On a box without sizes, facets grade from g and no leaf is lowered: every leaf holds
  // min(g, min over points of size + grading × distance) at its centre, searched here
  // point by point.
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {4, 4, 4}, 1, 0);
  MeshParams p;
  p.grading = 0.3;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> where(-0.5, 4.5), size(0.01, 0.7);
  for (int k = 0; k < 300; ++k) p.size_points.push_back(SizePoint{{where(rng), where(rng), where(rng)}, size(rng)});
  p.size_points.push_back(SizePoint{{1, 1, 1}, kNaN});
  const double g = 0.5;
  const DomainTree t = build_sizing_domain(*model_of(plc), p);
  std::size_t leaves = 0;
  for_each_leaf(t.root, t.centre(), t.root_half(), [&](const Point& c, double, const DomainTree::Node& n) {
    double want = kInf;
    for (const auto& sp : p.size_points) {
      const double dx = c[0] - sp.point[0], dy = c[1] - sp.point[1], dz = c[2] - sp.point[2];
      want = std::fmin(want, sp.size + p.grading * std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    ASSERT_EQ(n.size, std::fmin(g, want)) << c[0] << " " << c[1] << " " << c[2];
    ++leaves;
  });
  EXPECT_GT(leaves, 1000u);
}

TEST(SizingDomain, SameTreeForOneThreadAndMany) {
  tolvex::geom::TaggedPlc plc;
  add_half_cylinder(plc, 1.0, 2.0, 48, 1, 0);
  add_box(plc, {1.5, -1, 0}, {3, 1, 1}, 2, 1, 3);
  add_icosphere(plc, {-2.5, 0, 1}, 0.8, 3, 2);
  const auto model = model_of(plc);
  MeshParams p;
  p.tol_surf = 1e-3;
  p.tol_edge = 1e-3;
  p.maxh_regions = {{2, 0.2}};
  p.size_points = {SizePoint{{0, 0.5, 1}, 0.03}};
  DomainTree one;
  {
    tolvex::ThreadLimit limit(1);
    one = build_sizing_domain(*model, p);
  }
  const DomainTree many = build_sizing_domain(*model, p);
  EXPECT_GT(one.node_count(), 1000u);
  EXPECT_TRUE(one == many);
}

// Where nothing asks for less than the global bound, the tree is built as an even split
// without searches; it must be the tree the general build makes, on one thread and on
// many. The table mixes such fields with others that must go the general way.
TEST(SizingDomain, UniformFieldsGiveTheTreeOfTheGeneralBuild) {
  tolvex::geom::TaggedPlc two;
  add_half_cylinder(two, 1.0, 2.0, 48, 1, 0);
  add_box(two, {1.5, -1, 0}, {3, 1, 1}, 2, 1, 3);
  add_icosphere(two, {-2.5, 0, 1}, 0.8, 3, 2);
  tolvex::geom::TaggedPlc nested = nested_boxes();
  struct Case {
    const char* name;
    double maxh;
    double maxh_vol;
    tolvex::tet::IdList regions;
    tolvex::tet::IdList faces;
    std::vector<SizePoint> points;
    double tol;
  };
  const std::vector<Case> cases{
      {"uniform", 0.2, kInf, {}, {}, {}, 0.05},
      {"a region coarser", 0.2, kInf, {{1, 0.4}, {2, kNaN}}, {}, {}, 0.05},
      {"large size points", 0.2, kInf, {}, {}, {SizePoint{{0, 0.5, 1}, 0.2}, SizePoint{{2, 0, 0.5}, 0.25}}, 0.05},
      {"a volume size below a face size", 0.3, 0.15, {}, {{1, 0.2}}, {}, 0.05},
      {"a negative volume size", 0.3, -1, {}, {}, {}, 0.05},
      {"a region finer", 0.3, kInf, {{2, 0.1}}, {}, {}, 0.05},
      {"a face finer", 0.3, kInf, {}, {{1, 0.1}}, {}, 0.05},
      {"a small size point", 0.3, kInf, {}, {}, {SizePoint{{0, 0.5, 1}, 0.1}}, 0.05},
      {"curvature below the size", 0.3, kInf, {}, {}, {}, 1e-3},
      {"no global size", kInf, kInf, {{1, 0.3}}, {}, {}, 0.05},
  };
  for (const tolvex::geom::TaggedPlc* plc : {&two, &nested}) {
    const auto model = model_of(*plc);
    for (const Case& c : cases) {
      // The nested boxes are eight times larger.
      const double scale = plc == &nested ? 8 : 1;
      MeshParams p;
      p.maxh = scale * c.maxh;
      p.maxh_vol = scale * c.maxh_vol;
      for (const auto& [id, size] : c.regions) p.maxh_regions.emplace_back(id, scale * size);
      for (const auto& [id, size] : c.faces) p.maxh_faces.emplace_back(id, scale * size);
      for (const SizePoint& sp : c.points) p.size_points.push_back({sp.point, scale * sp.size});
      p.tol_surf = c.tol;
      const DomainTree general = tolvex::tet::detail::sizing_domain(*model, p, false);
      DomainTree one;
      {
        tolvex::ThreadLimit limit(1);
        one = tolvex::tet::detail::sizing_domain(*model, p, true);
      }
      const DomainTree many = tolvex::tet::detail::sizing_domain(*model, p, true);
      EXPECT_GT(general.node_count(), 500u) << c.name;
      EXPECT_TRUE(general == one) << c.name;
      EXPECT_TRUE(general == many) << c.name;
    }
  }
}

// Long parts: the tree follows the model, not the cube of its longest side (which would
// take (1000 / 2)^3 and (200 / 0.25)^3 cells), so that it stays small; uniform and general
// fields give the same tree, and sizes inside are those asked. Where the size is well below
// the thickness, the cubes count the model's volume.
TEST(SizingDomain, LongPartsGiveTreesOfTheirVolume) {
  struct Case {
    Point hi;
    double maxh;
    double max_nodes;
    bool thick;
  };
  const std::vector<Case> cases{{{1000, 1, 1}, 2.0, 1e5, false}, {{200, 2, 2}, 0.25, 4e5, true}};
  for (const Case& c : cases) {
    tolvex::geom::TaggedPlc plc;
    add_box(plc, {0, 0, 0}, c.hi, 1, 0);
    const auto model = model_of(plc);
    MeshParams p;
    p.maxh = c.maxh;
    const DomainTree uniform = tolvex::tet::detail::sizing_domain(*model, p, true);
    const DomainTree general = tolvex::tet::detail::sizing_domain(*model, p, false);
    EXPECT_TRUE(uniform == general) << c.hi[0];
    EXPECT_LT(static_cast<double>(uniform.node_count()), c.max_nodes) << c.hi[0];
    for (const Point& q : sample_points({0, 0, 0}, c.hi, 100, 4)) ASSERT_EQ(uniform.size_at(q), c.maxh) << c.hi[0];
    if (!c.thick) continue;
    const double cubes = c.hi[0] * c.hi[1] * c.hi[2] / (c.maxh * c.maxh * c.maxh);
    EXPECT_NEAR(uniform.cubes, cubes, 0.3 * cubes);
    EXPECT_NEAR(general.cubes, cubes, 0.3 * cubes);
  }
}

TEST(SizingDomain, CurvedFeatureEdgesLimitSizesAlongThem) {
  tolvex::geom::TaggedPlc plc;
  add_half_cylinder(plc, 1.0, 2.0, 48, 1, 0);
  const auto model = model_of(plc);
  MeshParams p;  // the default tolerances leave every curvature size above g
  const Point on_arc{0, 1, 0};
  const double loose = build_sizing_domain(*model, p).size_at(on_arc);
  EXPECT_EQ(loose, 0.25);  // g, an eighth of the extent 2
  p.tol_edge = 1e-3;
  const DomainTree t = build_sizing_domain(*model, p);
  const double edge_size = std::sqrt(8 * 1e-3);
  // The leaf grades from the segment by at most grading times its half-diagonal.
  const double at = t.size_at(on_arc);
  EXPECT_GE(at, edge_size);
  EXPECT_LE(at, edge_size + 0.5 * std::sqrt(3.0) * edge_size);
  EXPECT_GT(t.size_at({0, 0.3, 1}), 2 * edge_size);  // away from the arcs
}

}  // namespace
