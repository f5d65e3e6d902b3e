#include "tet/surface/rounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "tet/params.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using testing::V3;

// Appends an edge through `pts` from model vertex s to model vertex e.
void add_edge(brep::Brep& b, std::vector<V3> pts, std::uint32_t s, std::uint32_t e) {
  brep::Edge x;
  x.points = std::move(pts);
  x.start = s;
  x.end = e;
  b.edges.push_back(std::move(x));
}

// Five model vertices and six edges over two faces:
//   edge 0  v0 -> v1, straight, 10 long             faces 0
//   edge 1  v1 -> v2, straight                       faces 0, 1
//   edge 2  v2 -> v1, bent: twin of edge 1           face 1
//   edge 3  v3 -> v3, a closed thin triangle         face 1
//   edge 4  v4 -> v4, one point only: no curve       face 1
//   edge 5  v0 -> v2, used twice by face 0           face 0, 0
// The complex's points span 10 along x.
brep::Model two_faces() {
  geom::TaggedPlc plc;
  plc.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {5, 5, 0}, {2, 2, 1}};
  brep::Brep b;
  b.vertices.resize(5);
  for (std::size_t v = 0; v < 5; ++v) b.vertices[v].point = plc.vertices[v];
  b.vertices[0].faces = {0};
  b.vertices[1].faces = {0, 1};
  b.vertices[2].faces = {0, 1};
  b.vertices[3].faces = {1};
  b.vertices[4].faces = {1};
  const auto edge = [&](std::vector<V3> pts, std::uint32_t s, std::uint32_t e) { add_edge(b, std::move(pts), s, e); };
  edge({{0, 0, 0}, {10, 0, 0}}, 0, 1);
  edge({{10, 0, 0}, {10, 1, 0}}, 1, 2);
  edge({{10, 1, 0}, {10.5, 0.5, 0}, {10, 0, 0}}, 2, 1);
  edge({{5, 5, 0}, {6, 5, 0}, {6, 5.2, 0}, {5, 5, 0}}, 3, 3);
  edge({{2, 2, 1}}, 4, 4);
  edge({{0, 0, 0}, {10, 1, 0}}, 0, 2);
  // Co-edges in id order: (edge, face).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> uses = {{5, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1},
                                                                      {3, 1}, {4, 1}, {5, 0}};
  b.faces.resize(2);
  for (std::uint32_t c = 0; c < uses.size(); ++c) {
    b.coedges.push_back({uses[c].first, uses[c].second, true});
    b.edges[uses[c].first].coedges.push_back(c);
  }
  return brep::Model(std::move(plc), std::move(b));
}

const DomainTree kUnit = testing::uniform_field(1.0, {0, 0, 0}, {10, 10, 10});

TEST(Rounds, BuildsTheIncidenceListsAndEmptyStateFromTheModel) {
  const brep::Model model = two_faces();
  const MeshParams params;
  const Rounds r = Rounds::make(model, kUnit, params);
  EXPECT_EQ(r.extent, 10.0);
  EXPECT_EQ(r.tol, 10.0 * 1e-9);
  EXPECT_EQ(r.face_coedges, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 7}, {3, 4, 5, 6}}));
  EXPECT_EQ(r.face_edges, (std::vector<std::vector<std::size_t>>{{5, 0, 1, 5}, {1, 2, 3, 4}}));
  EXPECT_EQ(r.face_vertices, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {1, 2, 3, 4}}));
  EXPECT_EQ(r.edge_faces, (std::vector<std::vector<std::size_t>>{{0}, {0, 1}, {1}, {1}, {1}, {0, 0}}));
  ASSERT_EQ(r.meshes.size(), 2u);
  EXPECT_FALSE(r.meshes[0].has_value());
  EXPECT_FALSE(r.meshes[1].has_value());
  EXPECT_EQ(r.inside, (std::vector<std::vector<Point>>(2)));
  EXPECT_TRUE(r.segments_seen.empty());
  EXPECT_TRUE(r.kept_regions.empty());
  EXPECT_TRUE(r.region_missing.empty());
  EXPECT_EQ(r.retries, 0u);
  EXPECT_EQ(&r.model, &model);
  EXPECT_EQ(r.validate(), std::nullopt);
}

TEST(Rounds, ValidateNamesTheFirstBrokenInvariant) {
  const brep::Model model = two_faces();
  const MeshParams params;
  const Rounds fresh = Rounds::make(model, kUnit, params);
  struct Case {
    const char* want;
    void (*spoil)(Rounds&);
  };
  const std::vector<Case> cases = {
      {"samples has 5 entries for 6 edges", [](Rounds& r) { r.samples.pop_back(); }},
      {"inside has 3 entries for 2 faces", [](Rounds& r) { r.inside.emplace_back(); }},
      {"edge 4 has samples but no curve", [](Rounds& r) { r.samples[4] = {0.5}; }},
      {"sample 2 of edge 0 lies within 0.00000001 of its predecessor",
       [](Rounds& r) { r.samples[0] = {1, 3, 2}; }},
      {"sample 10 of edge 0 lies within 0.00000001 of its end", [](Rounds& r) { r.samples[0] = {5, 10}; }},
      {"edge 1 follows edge 3, which is no root",
       [](Rounds& r) { r.classes.edges[1] = EdgeClass{3, 1.0, 0.0, EdgeClass::Open}; }},
      {"face 1 is represented by face 5 of 2", [](Rounds& r) { r.composites.rep[1] = 5; }},
      {"edge 0 lies inside a composite but has samples", [](Rounds& r) { r.composites.inner[0] = true; }},
      {"face 1 is meshed with face 0 but does not hold an empty mesh", [](Rounds& r) { r.composites.rep[1] = 0; }},
      {"mesh of face 1: triangle 0 names vertex 0 of 0",
       [](Rounds& r) {
         r.meshes[1].emplace();
         r.meshes[1]->tris.push_back({0, 1, 2});
       }},
  };
  for (const Case& c : cases) {
    Rounds r = fresh;
    c.spoil(r);
    EXPECT_EQ(r.validate(), std::optional<std::string>(c.want));
  }
}

TEST(Rounds, SamplesEveryEdgeWithItsMinimums) {
  const brep::Model model = two_faces();
  MeshParams params;
  params.tol_edge = 100.0;  // the bends ask for nothing
  const DomainTree coarse = testing::uniform_field(100.0, {0, 0, 0}, {10, 10, 10});
  const Rounds r = Rounds::make(model, coarse, params);
  ASSERT_EQ(r.curves.size(), 6u);
  EXPECT_FALSE(r.curves[4].has_value());
  EXPECT_TRUE(r.samples[0].empty());
  EXPECT_EQ(r.samples[1], std::vector<double>{r.curves[1]->length() / 2});  // twin of edge 2
  EXPECT_EQ(r.samples[2], std::vector<double>{r.curves[2]->length() / 2});
  const double l3 = r.curves[3]->length();
  EXPECT_EQ(r.samples[3], (std::vector<double>{l3 / 3, 2 * l3 / 3}));
  EXPECT_TRUE(r.samples[4].empty());
  EXPECT_TRUE(r.samples[5].empty());
}

TEST(Rounds, SamplesDoNotDependOnTheThreadCount) {
  const brep::Model model = two_faces();
  const MeshParams params;
  const DomainTree field = testing::step_field(0.2, 2.0);
  std::vector<std::vector<double>> one;
  {
    ThreadLimit limit(1);
    one = Rounds::make(model, field, params).samples;
  }
  EXPECT_EQ(Rounds::make(model, field, params).samples, one);
  EXPECT_GT(one[0].size(), 25u);
}

TEST(Rounds, GradingNotAboveZeroCountsAsOneHalf) {
  const brep::Model model = two_faces();
  const DomainTree field = testing::step_field(0.2, 2.0);
  MeshParams half;
  const auto reference = Rounds::make(model, field, half).samples;
  for (const double g : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    MeshParams params;
    params.grading = g;
    EXPECT_EQ(Rounds::make(model, field, params).samples, reference) << g;
  }
  MeshParams steep;
  steep.grading = 3.0;
  EXPECT_NE(Rounds::make(model, field, steep).samples, reference);
}

TEST(Rounds, MinimumSamplesWithinTheToleranceOfAnEndAreDropped) {
  // In a model 10 long samples keep 1e-8 apart: two edges 1e-8 long between v0 and v1
  // lose their middles, two edges 3e-8 long between v2 and v3 keep theirs.
  geom::TaggedPlc plc;
  plc.vertices = {{0, 0, 0}, {1e-8, 0, 0}, {10, 0, 0}, {10, 3e-8, 0}};
  brep::Brep b;
  b.vertices.resize(4);
  const auto edge = [&](std::vector<V3> pts, std::uint32_t s, std::uint32_t e) { add_edge(b, std::move(pts), s, e); };
  edge({{0, 0, 0}, {1e-8, 0, 0}}, 0, 1);
  edge({{0, 0, 0}, {0.5e-8, 1e-9, 0}, {1e-8, 0, 0}}, 1, 0);
  edge({{10, 0, 0}, {10, 3e-8, 0}}, 2, 3);
  edge({{10, 0, 0}, {10 + 1e-9, 1.5e-8, 0}, {10, 3e-8, 0}}, 2, 3);
  const brep::Model model(std::move(plc), std::move(b));
  MeshParams params;
  params.tol_edge = 100.0;  // the bends ask for nothing
  const Rounds r = Rounds::make(model, kUnit, params);
  EXPECT_EQ(r.tol, 1e-8);
  EXPECT_TRUE(r.samples[0].empty());
  EXPECT_TRUE(r.samples[1].empty());
  EXPECT_EQ(r.samples[2], std::vector<double>{1.5e-8});
  EXPECT_EQ(r.samples[3], std::vector<double>{r.curves[3]->length() / 2});
}

// Two rims leave the vertex at the origin, one to x = 10 along y = t x + 0.001 x^2, the
// other to x = 9.3 along y = -(t x + 0.001 x^2), and a chord joins their far ends.
struct Rims {
  const char* name;
  double t;       // the tangent of half the angle between the rims at the origin
  bool reversed;  // the second rim runs towards the origin
  bool matched;   // its samples lie at the first rim's distances from the origin
  friend void PrintTo(const Rims& r, std::ostream* os) { *os << r.name; }
};

class TangentRims : public ::testing::TestWithParam<Rims> {};

TEST_P(TangentRims, AreSampledAtTheSameDistancesFromTheVertexTheyLeave) {
  const Rims& c = GetParam();
  const auto rim = [&](double sign, double to) {
    std::vector<V3> pts;
    for (int k = 0; k <= 200; ++k) {
      const double x = to * k / 200;
      pts.push_back({x, sign * (c.t * x + 0.001 * x * x), 0});
    }
    return pts;
  };
  const std::vector<V3> upper = rim(1, 10);
  std::vector<V3> lower = rim(-1, 9.3);
  geom::TaggedPlc plc;
  plc.vertices = {upper.front(), upper.back(), lower.back()};
  brep::Brep b;
  b.vertices.resize(3);
  for (std::size_t v = 0; v < 3; ++v) b.vertices[v].point = plc.vertices[v];
  add_edge(b, upper, 0, 1);
  if (c.reversed) {
    std::reverse(lower.begin(), lower.end());
    add_edge(b, lower, 2, 0);
  } else {
    add_edge(b, lower, 0, 2);
  }
  add_edge(b, {upper.back(), plc.vertices[2]}, 1, 2);
  const brep::Model model(std::move(plc), std::move(b));
  const Rounds r = Rounds::make(model, kUnit, MeshParams{});
  const auto distances = [&](std::size_t e) {
    std::vector<double> out;
    for (const double s : r.samples[e]) {
      const V3 p = r.curves[e]->point_at(s);
      out.push_back(std::hypot(p[0], p[1], p[2]));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<double> first = distances(0);
  const std::vector<double> second = distances(1);
  ASSERT_EQ(first.size(), 9u);
  ASSERT_FALSE(second.empty());
  if (c.matched) {
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t k = 0; k < second.size(); ++k) EXPECT_NEAR(second[k], first[k], 1e-9) << k;
  } else {
    // Rims that part at an angle keep their own spacing: 9.3 in nine.
    EXPECT_GT(std::fabs(second[0] - first[0]), 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TangentRims,
    ::testing::Values(Rims{"LeavingTheirCommonStartTangent", 0.0, false, true},
                      Rims{"OneEndingWhereTheOtherStarts", 0.0, true, true},
                      Rims{"PartingAtThirtyDegrees", 0.2679491924311227, false, false}),
    [](const ::testing::TestParamInfo<Rims>& info) { return std::string(info.param.name); });

TEST(Rounds, RespaceSortsAndThinsTheListedEdgesOnly) {
  const brep::Model model = two_faces();
  const MeshParams params;
  Rounds r = Rounds::make(model, kUnit, params);
  const double l = r.curves[0]->length();
  r.samples[0] = {0.3, 0.1, 0.1 + r.tol / 2, l - r.tol / 2};
  r.samples[1] = {0.5, 0.2};
  r.samples[4] = {0.7, 0.1};  // no curve: left as it is
  const std::vector<std::size_t> edges = {0, 4};
  r.respace(edges);
  EXPECT_EQ(r.samples[0], (std::vector<double>{0.1, 0.3}));
  EXPECT_EQ(r.samples[1], (std::vector<double>{0.5, 0.2}));
  EXPECT_EQ(r.samples[4], (std::vector<double>{0.7, 0.1}));
  const std::vector<std::size_t> outside = {6};
  EXPECT_THROW(r.respace(outside), InternalError);
}

}  // namespace
}  // namespace tolvex::tet::surface
