/*
 * Tests extract_topology on a shared two-box model and on hand-built degenerate records, and tests
 * the resolvers that turn region, face, edge and scope filters into id lists. The two-box model is
 * built once and reused, and each test extracts its own Topology from it. Most expected lists are
 * computed from the topology's own face fields (regions, normals), so they check each filter's
 * meaning rather than a fixed face numbering.
 */
#include "brep/topology.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"

namespace tolvex::brep {
namespace {

// Serves as the expected empty bounding box: min at +inf and max at -inf.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two unit boxes side by side along x: region 1 in [0, 1], region 2 in [1, 2].
const Model& two_boxes() {
  // The static lambda runs once, so every test reuses one assembled model; solid i gets region
  // s.regions[i].
  static const std::shared_ptr<const Model> model = [] {
    geom::Scene s;
    s.solids = {geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), geom::solid_box({1, 0, 0}, {2, 1, 1}).value()};
    s.regions = {1, 2};
    geom::TaggedPlc plc = s.try_assemble().value();
    Brep b = build::from_plc(plc);
    return std::make_shared<const Model>(std::move(plc), std::move(b));
  }();
  return *model;
}

std::vector<FaceId> all_ids(std::size_t n) {
  std::vector<FaceId> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<FaceId>(i);
  return v;
}

TEST(Topology, RecordsTheModelsFacesEdgesAndRegions) {
  const Topology t = extract_topology(two_boxes());
  ASSERT_EQ(t.regions, (std::vector<std::uint32_t>{1, 2}));
  // Each box has 6 faces, and the shared square at x = 1 is one face, so 6 + 6 - 1 = 11; every
  // face is a unit square, which gives the area of 11 checked below.
  ASSERT_EQ(t.faces.size(), 11u);
  EXPECT_EQ(t.region_boxes[0], (std::pair<V3, V3>{{0, 0, 0}, {1, 1, 1}}));
  EXPECT_EQ(t.region_boxes[1], (std::pair<V3, V3>{{1, 0, 0}, {2, 1, 1}}));
  double area = 0.0;
  for (const FaceTopo& f : t.faces) {
    area += f.area;
    EXPECT_NEAR(std::hypot(f.normal[0], f.normal[1], f.normal[2]), 1.0, 1e-15);
    for (EdgeId e : f.edge_ids) {
      const auto& fs = t.edges[e].face_ids;
      // Each edge must list the face back, which makes face-to-edge and edge-to-face links agree.
      EXPECT_TRUE(std::find(fs.begin(), fs.end(), static_cast<FaceId>(&f - t.faces.data())) != fs.end());
    }
  }
  EXPECT_NEAR(area, 11.0, 1e-12);
  for (const EdgeTopo& e : t.edges) {
    EXPECT_EQ(e.kind, EdgeKind::Line);
    EXPECT_NEAR(e.length, 1.0, 1e-15);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.midpoint[k], 0.5 * (e.p0[k] + e.p1[k]), 1e-15);
  }
}

TEST(Topology, ResolvesSelectionsByTheirFilters) {
  const Topology t = extract_topology(two_boxes());
  // A face belongs to region r when r is on either side of it.
  const auto faces_with = [&](std::uint32_t r) {
    std::vector<FaceId> out;
    for (FaceId f = 0; f < t.faces.size(); ++f) {
      if (t.faces[f].region_front == r || t.faces[f].region_back == r) out.push_back(f);
    }
    return out;
  };
  // Only the shared square at x = 1 has a nonzero region on both sides; outer faces face region 0.
  const std::vector<FaceId> interface = [&] {
    std::vector<FaceId> out;
    for (FaceId f = 0; f < t.faces.size(); ++f) {
      if (t.faces[f].region_front != 0 && t.faces[f].region_back != 0) out.push_back(f);
    }
    return out;
  }();
  ASSERT_EQ(interface.size(), 1u);

  EXPECT_EQ(t.resolve_regions(std::nullopt), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(t.resolve_regions(2u), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(t.resolve_regions(7u).empty());

  struct FaceCase {
    std::string name;
    std::optional<std::uint32_t> region;
    FaceFilter filter;
    std::vector<FaceId> want;
  };
  FaceFilter up;
  // The filter is given a length-2 vector, yet the expected result is the faces whose normal z
  // exceeds 0.5.
  up.normal = V3{0, 0, 2};
  std::vector<FaceId> tops;
  for (FaceId f = 0; f < t.faces.size(); ++f) {
    if (t.faces[f].normal[2] > 0.5) tops.push_back(f);
  }
  FaceFilter zero;
  // A zero normal matches nothing at the default tolerance, but every face when normal_tol is 0.
  zero.normal = V3{0, 0, 0};
  FaceFilter zero_open = zero;
  zero_open.normal_tol = 0.0;
  FaceFilter nan_normal;
  nan_normal.normal = V3{std::nan(""), 0, 0};
  FaceFilter near_tie;  // equidistant from the two top faces
  // The top faces' centroids are (0.5, 0.5, 1) and (1.5, 0.5, 1), both at the same distance from
  // this point, so the case expects tops[0].
  near_tie.near = V3{1, 0.5, 5};
  FaceFilter nowhere;
  // Face id 999 is outside the 11 faces, so near has no candidate to pick from.
  nowhere.id = 999;
  nowhere.near = V3{0, 0, 0};
  FaceFilter nan_near;
  nan_near.near = V3{0, std::nan(""), 0};
  FaceFilter solid1;
  solid1.solid = 1;
  const std::vector<FaceCase> cases{
      {"no filters", std::nullopt, {}, all_ids(t.faces.size())},
      {"region only", 1u, {}, faces_with(1)},
      {"normal along +z", std::nullopt, up, tops},
      {"zero normal", std::nullopt, zero, {}},
      {"zero normal, tolerance 0", std::nullopt, zero_open, all_ids(t.faces.size())},
      {"NaN normal passes", std::nullopt, nan_normal, all_ids(t.faces.size())},
      {"near tie takes the lower id", std::nullopt, near_tie, {tops[0]}},
      {"near without candidates", std::nullopt, nowhere, {}},
      {"NaN near is ignored", 2u, nan_near, faces_with(2)},
  };
  ASSERT_EQ(tops.size(), 2u);
  for (const FaceCase& c : cases) EXPECT_EQ(t.resolve_faces(c.region, c.filter), c.want) << c.name;
  // Every face belongs to one of the two solids.
  FaceFilter solid0;
  solid0.solid = 0;
  // solid0 and solid1 split the faces between them with none missed or counted twice.
  EXPECT_EQ(t.resolve_faces(std::nullopt, solid0).size() + t.resolve_faces(std::nullopt, solid1).size(), 11u);

  // Edges between regions 1 and 2: where faces of both meet, and the interface's own.
  EdgeFilter between;
  between.between = std::array<std::uint32_t, 2>{1, 2};
  const auto across = t.resolve_edges(std::nullopt, std::nullopt, between);
  EXPECT_EQ(across, t.faces[interface[0]].edge_ids);
  EXPECT_EQ(across.size(), 4u);
  // Region 1 is the first box, with all 12 of its edges, including the four it shares with the
  // interface.
  EXPECT_EQ(t.resolve_edges(1u, std::nullopt, {}).size(), 12u);
  EdgeFilter circles;
  circles.kind = EdgeKind::Circle;
  EXPECT_TRUE(t.resolve_edges(std::nullopt, std::nullopt, circles).empty());
  // Face filters on edges: edges of some face facing +z.
  EXPECT_EQ(t.resolve_edges(std::nullopt, up, {}).size(), 7u);
  EdgeFilter near;
  // The vertical edge at x = 1, y = 0 has its midpoint at (1, 0, 0.5), 0.1 away, which is closer
  // than any other edge's midpoint.
  near.near = V3{1, 0, 0.4};
  const auto one = t.resolve_edges(std::nullopt, std::nullopt, near);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(t.edges[one[0]].midpoint, (V3{1, 0, 0.5}));

  // The level of a scope picks the resolver.
  Scope s;
  // Edge level resolves through the edge filter, Surf through the region and face filter, and
  // Region to region ids.
  s.level = Scope::Level::Edge;
  s.edge = between;
  EXPECT_EQ(t.resolve(s), across);
  s.level = Scope::Level::Surf;
  s.region = 2;
  EXPECT_EQ(t.resolve(s), faces_with(2));
  s.level = Scope::Level::Region;
  EXPECT_EQ(t.resolve(s), (std::vector<std::uint32_t>{2}));
}

TEST(Topology, EdgeKindNamesParseExactly) {
  // Kinds 0 through 6 each round-trip through their name.
  for (std::uint8_t k = 0; k < 7; ++k) {
    const auto kind = static_cast<EdgeKind>(k);
    EXPECT_EQ(parse_edge_kind(edge_kind_name(kind)), kind);
  }
  EXPECT_EQ(edge_kind_name(EdgeKind::Intersection), "intersection");
  EXPECT_EQ(parse_edge_kind("polyline"), EdgeKind::Polyline);
  // Parsing needs the exact lowercase name, with no plural, padding or alias.
  for (const char* bad : {"Line", "lines", "", " line", "arc"}) EXPECT_FALSE(parse_edge_kind(bad).has_value()) << bad;
  EXPECT_EQ(edge_kind_of(Curve::Ellipse{}), EdgeKind::Ellipse);
  EXPECT_EQ(edge_kind_of(Curve::Spline{}), EdgeKind::Spline);
}

TEST(Topology, DegenerateRecordsKeepTheirFallbacks) {
  // A face without facets on region 0 alone, and edges of one point and of repeated points.
  geom::TaggedPlc plc;
  Brep b;
  // The face has no facets and its surface is default-built, so the face fields below fall back.
  b.faces.push_back(Face{});
  b.surfaces.push_back(Surface{});
  Edge single;
  single.points = {{1, 2, 3}};
  Edge repeated;
  repeated.points = {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}};
  Edge bent;
  // Lengths 0 + 3 + 1 = 4, so half-length 2 lies on the second segment, at (2, 0, 0).
  bent.points = {{0, 0, 0}, {0, 0, 0}, {3, 0, 0}, {3, 1, 0}};
  b.edges = {single, repeated, bent};
  const Topology t = extract_topology(plc, b);
  EXPECT_TRUE(t.regions.empty());
  EXPECT_TRUE(t.region_boxes.empty());
  // With no facets, the centroid and normal stay zero and the box stays inverted at infinity.
  EXPECT_EQ(t.faces[0].centroid, (V3{0, 0, 0}));
  EXPECT_EQ(t.faces[0].normal, (V3{0, 0, 0}));
  EXPECT_EQ(t.faces[0].bbox_min, (V3{kInf, kInf, kInf}));
  EXPECT_EQ(t.faces[0].bbox_max, (V3{-kInf, -kInf, -kInf}));
  EXPECT_EQ(t.edges[0].p0, (V3{1, 2, 3}));
  EXPECT_EQ(t.edges[0].p1, (V3{1, 2, 3}));
  EXPECT_EQ(t.edges[0].midpoint, (V3{1, 2, 3}));
  EXPECT_EQ(t.edges[0].length, 0.0);
  EXPECT_EQ(t.edges[1].midpoint, (V3{4, 5, 6}));
  EXPECT_EQ(t.edges[2].length, 4.0);
  EXPECT_EQ(t.edges[2].midpoint, (V3{2, 0, 0}));
  EdgeFilter between;
  // None of these edges touches a face, so no edge has regions on either side to match.
  between.between = std::array<std::uint32_t, 2>{0, 0};
  EXPECT_TRUE(t.resolve_edges(std::nullopt, std::nullopt, between).empty());  // edges without faces
}

}  // namespace
}  // namespace tolvex::brep
