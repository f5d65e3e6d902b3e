// The B-rep rebuilt from assembled complexes: face grouping, edges, vertices, loops,
// recovered curves, carriers and the canonical numbering.

#include "brep/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "brep/build_internal.hpp"
#include "exact/log.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "platform/parallel.hpp"

namespace tolvex::brep {
namespace {

using geom::Faceted;
using geom::Vec3;
using K = geom::SurfaceKind;
namespace log = exact::log;

geom::TaggedPlc assemble(std::vector<std::pair<Faceted, std::uint32_t>> solids) {
  return geom::testing::assembled(geom::testing::scene_of(std::move(solids)));
}

Brep checked_build(const geom::TaggedPlc& plc) {
  Brep b = build::from_plc(plc);
  const auto broken = validate(b, plc);
  EXPECT_FALSE(broken.has_value()) << *broken;
  return b;
}

std::size_t count_curves(const Brep& b, Curve::Tag tag) {
  return static_cast<std::size_t>(
      std::count_if(b.edges.begin(), b.edges.end(), [&](const Edge& e) { return e.curve.tag() == tag; }));
}

double dist(const V3& a, const V3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

TEST(Construction, ClosedBoxHasSixFacesTwelveLinesEightVertices) {
  const auto plc = assemble({{geom::solid_box({0, 0, 0}, {1, 2, 3}).value(), 1}});
  const Brep b = checked_build(plc);
  ASSERT_EQ(b.faces.size(), 6u);
  EXPECT_EQ(b.edges.size(), 12u);
  EXPECT_EQ(b.vertices.size(), 8u);
  EXPECT_EQ(b.coedges.size(), 24u);
  EXPECT_EQ(count_curves(b, Curve::kLine), 12u);
  for (const Face& f : b.faces) {
    ASSERT_EQ(f.loops.size(), 1u);
    EXPECT_EQ(f.loops[0].coedges.size(), 4u);
    EXPECT_EQ(b.surfaces[f.carrier].tag(), Surface::kPlane);
  }
  for (const Edge& e : b.edges) {
    ASSERT_EQ(e.coedges.size(), 2u);
    EXPECT_NE(b.coedges[e.coedges[0]].face, b.coedges[e.coedges[1]].face);
  }
  for (const Vertex& v : b.vertices) EXPECT_EQ(v.faces.size(), 3u);
}

TEST(Construction, ClosedSphereIsOneFaceWithoutBoundary) {
  const auto plc = assemble({{geom::icosphere({1, 2, 3}, 2, 2.0).value(), 1}});
  const Brep b = checked_build(plc);
  ASSERT_EQ(b.faces.size(), 1u);
  EXPECT_TRUE(b.faces[0].loops.empty());
  EXPECT_TRUE(b.edges.empty());
  EXPECT_TRUE(b.vertices.empty());
  EXPECT_EQ(b.surfaces[0].tag(), Surface::kSphere);
  EXPECT_EQ(b.faces[0].facets.size(), plc.triangles.size());
}

TEST(Construction, CylinderRimsAreClosedCircles) {
  const double r = 1.5;
  const auto plc = assemble({{geom::frustum({0, 0, 0}, {0, 0, 4}, 32, r, r).value(), 1}});
  const Brep b = checked_build(plc);
  ASSERT_EQ(b.faces.size(), 3u);
  ASSERT_EQ(b.edges.size(), 2u);
  std::size_t side = 0;
  for (std::size_t f = 0; f < 3; ++f) {
    if (b.surfaces[f].tag() == Surface::kCylinder) {
      side = f;
      ASSERT_EQ(b.faces[f].loops.size(), 2u);
    } else {
      ASSERT_EQ(b.faces[f].loops.size(), 1u);
    }
    for (const Loop& l : b.faces[f].loops) EXPECT_EQ(l.coedges.size(), 1u);
  }
  EXPECT_EQ(side, 0u);  // the side is the solid's first surface kind, role 0
  for (const Edge& e : b.edges) {
    EXPECT_EQ(e.start, e.end);
    EXPECT_EQ(e.points.front(), e.points.back());
    const auto* c = e.curve.as<Curve::Circle>();
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->radius, r, 1e-12);
    EXPECT_NEAR(std::fabs(c->normal[2]), 1.0, 1e-12);
    EXPECT_NEAR(c->centre[0], 0.0, 1e-12);
    EXPECT_NEAR(c->centre[1], 0.0, 1e-12);
    EXPECT_NEAR(std::hypot(c->reference[0], c->reference[1]), 1.0, 1e-12);
  }
}

TEST(Construction, AFrustumSideListsItsLongerRimFirst) {
  const auto plc = assemble({{geom::frustum({0, 0, 0}, {0, 0, 2}, 40, 1.0, 2.0).value(), 1}});
  const Brep b = checked_build(plc);
  ASSERT_EQ(b.surfaces[0].tag(), Surface::kCone);
  const Face& side = b.faces[0];
  ASSERT_EQ(side.loops.size(), 2u);
  const auto rim_radius = [&](const Loop& l) {
    const Edge& e = b.edges[b.coedges[l.coedges[0]].edge];
    return e.curve.as<Curve::Circle>()->radius;
  };
  EXPECT_NEAR(rim_radius(side.loops[0]), 2.0, 1e-12);
  EXPECT_NEAR(rim_radius(side.loops[1]), 1.0, 1e-12);
}

TEST(Construction, PlaneCuttingACylinderAtFortyFiveDegreesMakesAnEllipse) {
  const double r = 1.0;
  Faceted cyl = geom::frustum({0, 0, 0}, {0, 0, 4}, 48, r, r).value();
  // A void box whose lower face is the plane through (0, 0, 2) tilted 45 degrees about x.
  Faceted cut = geom::solid_box({-5, -5, 0}, {5, 5, 10}).value();
  cut = cut.rotated({0, 0, 0}, {1, 0, 0}, std::numbers::pi / 4).value();
  cut = cut.transformed({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 2});
  const auto plc = assemble({{std::move(cyl), 1}, {std::move(cut), 0}});
  const Brep b = checked_build(plc);
  ASSERT_EQ(count_curves(b, Curve::kEllipse), 1u);
  for (const Edge& e : b.edges) {
    if (const auto* el = e.curve.as<Curve::Ellipse>()) {
      EXPECT_NEAR(el->major_radius, std::sqrt(2.0) * r, 1e-9);
      EXPECT_NEAR(el->minor_radius, r, 1e-15);
      EXPECT_NEAR(dist(el->centre, {0, 0, 2}), 0.0, 1e-9);
      EXPECT_NEAR(std::fabs(el->minor[0]), 1.0, 1e-12);
      // Every polyline point lies on the ellipse, up to the faceting of the cylinder (its
      // chords sag by 1 - cos(pi / 48) < 2.2e-3).
      for (const V3& p : e.points) {
        const V3 d{p[0] - el->centre[0], p[1] - el->centre[1], p[2] - el->centre[2]};
        const double x = d[0] * el->major[0] + d[1] * el->major[1] + d[2] * el->major[2];
        const double y = d[0] * el->minor[0] + d[1] * el->minor[1] + d[2] * el->minor[2];
        EXPECT_NEAR(x * x / (el->major_radius * el->major_radius) + y * y, 1.0, 5e-3);
      }
    }
  }
}

TEST(Construction, CylinderMeetingASphereOffItsAxisMakesAnIntersection) {
  Faceted cyl = geom::frustum({0, 0, -3}, {0, 0, 6}, 40, 1.0, 1.0).value();
  Faceted ball = geom::icosphere({0.6, 0, 0}, 3, 1.2).value();
  const auto plc = assemble({{std::move(cyl), 1}, {std::move(ball), 2}});
  const Brep b = checked_build(plc);
  std::size_t n = 0;
  for (const Edge& e : b.edges) {
    const auto* x = e.curve.as<Curve::Intersection>();
    if (x == nullptr) continue;
    ++n;
    const Face& fa = b.faces[x->face_a];
    const Face& fb = b.faces[x->face_b];
    EXPECT_LT(fa.surface, fb.surface);
    EXPECT_EQ(b.surfaces[x->face_a].tag(), Surface::kCylinder);
    EXPECT_EQ(b.surfaces[x->face_b].tag(), Surface::kSphere);
  }
  EXPECT_GT(n, 0u);
}

// A solid resting with one point on another's face or edge: the point is a vertex of the
// faces that touch there, so that each of their meshes keeps it; on an edge it splits the
// edge. A solid that only comes near gives none.
struct PointContact {
  const char* name;
  bool enclosed;
  V3 at;      // the point of the solid below the block that touches it (or nearly)
  bool ball;  // a ball touching with its pole, else a cone with its tip
  std::vector<Surface::Tag> faces;  // of the vertex there, by carrier kind; none for no vertex
  std::size_t edge_ends;            // of edges at the vertex
};

void PrintTo(const PointContact& c, std::ostream* os) { *os << c.name; }

class PointContacts : public ::testing::TestWithParam<PointContact> {};

TEST_P(PointContacts, AreVerticesOfTheFacesThatTouchThere) {
  const PointContact& c = GetParam();
  std::vector<std::pair<Faceted, std::uint32_t>> solids;
  if (c.enclosed) solids.push_back({geom::solid_box({-1, -1, -1}, {1, 1, 1}).value(), 1});
  const V3& p = c.at;
  solids.push_back({c.ball ? geom::icosphere({p[0], p[1], p[2] - 0.4}, 2, 0.4).value()
                           : geom::frustum({p[0], p[1], p[2] - 0.5}, {0, 0, 0.5}, 24, 0.5, 0.0).value(),
                    2});
  solids.push_back({geom::solid_box({-0.3, -0.3, 0}, {0.3, 0.3, 0.4}).value(), 3});
  const Brep b = checked_build(assemble(std::move(solids)));
  std::vector<VertexId> there;
  for (VertexId v = 0; v < b.vertices.size(); ++v) {
    if (b.vertices[v].point == p) there.push_back(v);
  }
  if (c.faces.empty()) {
    EXPECT_TRUE(there.empty());
    return;
  }
  ASSERT_EQ(there.size(), 1u);
  std::vector<Surface::Tag> tags;
  for (const FaceId f : b.vertices[there[0]].faces) tags.push_back(b.surfaces[b.faces[f].carrier].tag());
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, c.faces);
  std::size_t ends = 0;
  for (const Edge& e : b.edges) ends += (e.start == there[0] ? 1 : 0) + (e.end == there[0] ? 1 : 0);
  EXPECT_EQ(ends, c.edge_ends);
}

constexpr auto kPlane = Surface::kPlane;

INSTANTIATE_TEST_SUITE_P(
    Construction, PointContacts,
    ::testing::Values(
        PointContact{"cone_tip_on_a_block_in_a_box", true, {0, 0, 0}, false, {kPlane, Surface::kCone}, 0},
        PointContact{"cone_tip_on_a_block", false, {0, 0, 0}, false, {kPlane, Surface::kCone}, 0},
        PointContact{"ball_on_a_block_in_a_box", true, {0, 0, 0}, true, {kPlane, Surface::kSphere}, 0},
        // The block's edge along x = 0.3 is split at the tip.
        PointContact{"cone_tip_on_a_block_edge", true, {0.3, 0.1, 0}, false, {kPlane, kPlane, Surface::kCone}, 2},
        PointContact{"cone_tip_just_below_a_block_in_a_box", true, {0, 0, -0.001}, false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring round a rod that touches it all round the ring's inner equator: the rod takes the
// ring's corners on the circle as a row of its own, and the two faces meet along one closed
// edge through them, which starts and ends at the only vertex on the circle. Elsewhere on
// it (where the two facetings would cross, every 45 degrees for 24 and 32 segments) a
// vertex would pin both meshes to one point.
TEST(Construction, ARingTouchingARodAllRoundMeetsItAlongOneClosedEdge) {
  std::vector<std::pair<Faceted, std::uint32_t>> solids;
  solids.push_back({geom::solid_box({-1, -1, -1}, {1, 1, 1}).value(), 1});
  solids.push_back({geom::torus({0, 0, 0}, {0, 0, 1}, 32, 16, 0.5, 0.15).value(), 2});
  solids.push_back({geom::frustum({0, 0, -0.6}, {0, 0, 1.2}, 24, 0.35, 0.35).value(), 3});
  const Brep b = checked_build(assemble(std::move(solids)));
  const auto on_circle = [](const V3& p) {
    return std::fabs(std::hypot(p[0], p[1]) - 0.35) < 1e-9 && std::fabs(p[2]) < 1e-9;
  };
  std::vector<VertexId> there;
  for (VertexId v = 0; v < b.vertices.size(); ++v) {
    if (on_circle(b.vertices[v].point)) there.push_back(v);
  }
  ASSERT_EQ(there.size(), 1u);
  std::size_t along = 0;
  for (const Edge& e : b.edges) {
    if (!std::all_of(e.points.begin(), e.points.end(), on_circle)) continue;
    ++along;
    EXPECT_EQ(e.start, there[0]);
    EXPECT_EQ(e.end, there[0]);
    EXPECT_EQ(e.points.size(), 33u);
  }
  EXPECT_EQ(along, 1u);
}

// An edge through a cone's apex, along the cone's face on both sides: the apex is a
// corner, which ends the edge there, since the cone's mesh always has a point at its apex.
struct ApexOnAnEdge {
  const char* name;
  bool cut;  // a block over half the cone, its face through the axis; else a second cone
};

void PrintTo(const ApexOnAnEdge& c, std::ostream* os) { *os << c.name; }

class ApexesOnEdges : public ::testing::TestWithParam<ApexOnAnEdge> {};

TEST_P(ApexesOnEdges, EndTheEdgesThere) {
  const ApexOnAnEdge& c = GetParam();
  std::vector<std::pair<Faceted, std::uint32_t>> solids;
  solids.push_back({geom::solid_box({-1, -1, -0.5}, {1, 1, 1.5}).value(), 1});
  solids.push_back({geom::frustum({0, 0, 0}, {0, 0, 1}, 24, 0.5, 0.0).value(), 2});
  V3 apex{0, 0, 1};
  if (c.cut) {
    // The block's face x = 0 cuts the cone in two generators meeting at its tip.
    solids.push_back({geom::solid_box({0, -1, -0.5}, {1, 1, 1.5}).value(), 3});
  } else {
    // A cone inside, 0.01 off the axis with the same slope, touches the wall along a
    // line up to its tip; its facets beside the line poke through the wall's, and the
    // strip between them ends in an edge that runs up to the tip and down again.
    solids.push_back({geom::frustum({0.01, 0, 0}, {0, 0, 0.98}, 24, 0.49, 0.0).value(), 3});
    apex = {0.01, 0, 0.98};
  }
  const Brep b = checked_build(assemble(std::move(solids)));
  std::vector<VertexId> there;
  for (VertexId v = 0; v < b.vertices.size(); ++v) {
    if (dist(b.vertices[v].point, apex) < 1e-12) there.push_back(v);
  }
  ASSERT_EQ(there.size(), 1u);
  std::size_t ends = 0;
  for (const Edge& e : b.edges) {
    ends += (e.start == there[0] ? 1 : 0) + (e.end == there[0] ? 1 : 0);
    // No edge passes through the apex.
    for (std::size_t i = 1; i + 1 < e.points.size(); ++i) EXPECT_GT(dist(e.points[i], apex), 1e-12) << c.name;
  }
  EXPECT_GE(ends, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Construction, ApexesOnEdges,
    ::testing::Values(ApexOnAnEdge{"cone_cut_through_its_axis", true},
                      ApexOnAnEdge{"cone_tip_on_the_wall_of_a_cone_it_touches_along_a_line", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::brep
