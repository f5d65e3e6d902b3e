/*
 * Tests of feature-edge extraction on TetMesh and of per-triangle sizes on SurfaceMesh. box_mesh
 * turns the box surface fixture into a one-region mesh with one plane per box face, and
 * box_side_edges finds the expected feature edges from coordinates alone, independent of the mesh
 * code. two_triangles gives a pair of faces sharing edge 1-2, and each case changes one attribute
 * to decide whether that edge separates them. strip lays out separated right triangles whose sizes
 * and centroids are known in closed form.
 */
#include "tet/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "tet/box_fixtures.hpp"

namespace {

using tolvex::geom::SurfaceKind;
using tolvex::tet::EdgeSegment;
using tolvex::tet::kNoId;
using tolvex::tet::SurfaceFace;
using tolvex::tet::SurfaceMesh;
using tolvex::tet::TetMesh;
using Edge = std::array<std::uint64_t, 2>;

// The boundary of the unit box as a single-region TetMesh, each face split into n x n
// squares; face k of the box is model face k on plane surface k.
TetMesh box_mesh(int n) {
  const auto s = tolvex::tet::testing::box_surface({0, 0, 0}, {1, 1, 1}, n);
  TetMesh m;
  m.points = s.points;
  for (std::uint32_t f = 0; f < 6; ++f) {
    const auto& bf = tolvex::tet::testing::kBoxFaces[f];
    std::array<double, 3> origin{}, normal{};
    // bf.side serves both as the coordinate of the face (0 or 1) and as the outward sign: side 1
    // gives normal +1 on the axis, side 0 gives -1.
    origin[bf.axis] = bf.side;
    normal[bf.axis] = bf.side ? 1 : -1;
    m.surfaces.push_back(SurfaceKind::Plane{origin, normal});
  }
  for (std::size_t t = 0; t < s.tris.size(); ++t) {
    SurfaceFace f;
    f.tri = {s.tris[t][0], s.tris[t][1], s.tris[t][2]};
    // Sorting drops the triangle's orientation but makes t[0] < t[1] < t[2], which the tests below
    // rely on when they build expected pairs.
    std::sort(f.tri.begin(), f.tri.end());
    f.regions = {1, kNoId};
    f.face = s.face_of[t];
    f.surface = s.face_of[t];
    m.faces.push_back(f);
  }
  return m;
}

// The edges of the box's twelve sides: both ends on the same two box faces.
std::vector<Edge> box_side_edges(const TetMesh& m) {
  // Returns the (axis, side) pairs of box faces the point lies on, compared exactly against 0 and
  // 1.
  auto on = [&](std::uint64_t p) {
    std::set<std::pair<int, int>> faces;
    for (int d = 0; d < 3; ++d) {
      if (m.points[p][d] == 0.0) faces.insert({d, 0});
      if (m.points[p][d] == 1.0) faces.insert({d, 1});
    }
    return faces;
  };
  std::set<Edge> out;
  for (const auto& f : m.faces) {
    for (int k = 0; k < 3; ++k) {
      Edge e{std::min(f.tri[k], f.tri[(k + 1) % 3]), std::max(f.tri[k], f.tri[(k + 1) % 3])};
      const auto a = on(e[0]);
      const auto b = on(e[1]);
      std::vector<std::pair<int, int>> common;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
      // Two shared box faces put the edge on a box side: ends (0, 0, 0.5) and (0, 0, 1) share {(0,
      // 0), (1, 0)}, while a face diagonal such as (0, 0, 0)-(0, 1, 1) shares only (0, 0).
      if (common.size() >= 2) out.insert(e);
    }
  }
  return {out.begin(), out.end()};
}

TEST(FeatureEdges, ClosedBoxGivesItsTwelveSidesSplitIntoSegments) {
  for (int n : {1, 2, 3}) {
    const TetMesh m = box_mesh(n);
    const auto want = box_side_edges(m);
    // Each of the 12 sides is cut into n segments.
    EXPECT_EQ(want.size(), 12u * n) << n;
    EXPECT_EQ(m.feature_edges(), want) << n;
  }
}

TEST(FeatureEdges, ModelEdgeSegmentsCountOnlyWhenTheyAreFaceEdges) {
  TetMesh m = box_mesh(2);
  const auto base = m.feature_edges();
  // A diagonal inside face 0 (an edge of its first triangle, not a feature) and a pair
  // of points that no face joins.
  const auto& t = m.faces[0].tri;
  // The segment is given reversed, but t[0] < t[2] after the sort, so the expected pair is {t[0],
  // t[2]}. Point 0 and the last point are joined by no face, so their segment adds nothing.
  m.edge_segments.push_back(EdgeSegment{t[2], t[0], 4});
  m.edge_segments.push_back(EdgeSegment{0, m.points.size() - 1, 5});
  auto want = base;
  want.push_back({t[0], t[2]});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(m.feature_edges(), want);
}

// Two triangles (0, 1, 2) and (1, 3, 2) sharing the edge 1-2, on one surface.
TetMesh two_triangles(const SurfaceKind& kind) {
  TetMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  m.surfaces = {kind, kind};
  // The faces differ only in the middle id, the one the "one model face" case sets back to 0.
  m.faces = {SurfaceFace{{0, 1, 2}, {1, kNoId}, 0, 0, 0}, SurfaceFace{{1, 2, 3}, {1, kNoId}, 0, 1, 0}};
  return m;
}

bool has_shared_edge(const TetMesh& m) {
  const auto e = m.feature_edges();
  return std::find(e.begin(), e.end(), Edge{1, 2}) != e.end();
}

TEST(FeatureEdges, SurfaceKindDecidesWhetherModelFacesAloneSeparate) {
  const SurfaceKind cylinder = SurfaceKind::cylinder({0, 0, 0}, {0, 0, 1}, 1);
  const SurfaceKind plane = SurfaceKind::Plane{{0, 0, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    SurfaceKind kind;
    void (*edit)(TetMesh&);
    bool feature;
  };
  const std::vector<Case> cases{
      {"cylinder, two model faces", cylinder, [](TetMesh&) {}, false},
      {"plane, two model faces", plane, [](TetMesh&) {}, true},
      {"plane, one model face", plane, [](TetMesh& m) { m.faces[1].face = 0; }, false},
      {"polyhedral, two model faces", SurfaceKind::Facets{}, [](TetMesh&) {}, true},
      {"cylinder, other tag", cylinder, [](TetMesh& m) { m.faces[1].tag = 3; }, true},
      {"cylinder, other regions", cylinder, [](TetMesh& m) { m.faces[1].regions = {1, 2}; }, true},
      {"cylinder, regions in the other order", cylinder,
       [](TetMesh& m) { m.faces[0].regions = {kNoId, 1}; }, false},
      {"cylinder, other surface index", cylinder, [](TetMesh& m) { m.faces[1].surface = 1; }, true},
      {"surface index beyond the list counts as curved", plane,
       [](TetMesh& m) { m.faces[0].surface = m.faces[1].surface = 9; }, false},
  };
  for (const Case& c : cases) {
    TetMesh m = two_triangles(c.kind);
    c.edit(m);
    EXPECT_EQ(has_shared_edge(m), c.feature) << c.name;
    // The outer edges are used once each: always features.
    EXPECT_EQ(m.feature_edges().size(), 4u + (c.feature ? 1 : 0)) << c.name;
  }
}

TEST(FeatureEdges, AnEdgeOfThreeFacesIsAFeature) {
  TetMesh m = two_triangles(SurfaceKind::cylinder({0, 0, 0}, {0, 0, 1}, 1));
  m.points.push_back({0.5, 0.5, 1});
  // This third face matches face 0 in every id, so only the count of faces on edge 1-2 makes it a
  // feature.
  m.faces.push_back(SurfaceFace{{1, 2, 4}, {1, kNoId}, 0, 0, 0});
  EXPECT_TRUE(has_shared_edge(m));
}

SurfaceMesh strip(const std::vector<double>& lengths) {
  // One right isosceles triangle per length, legs of that length, apart along x.
  SurfaceMesh m;
  double x = 0;
  for (double l : lengths) {
    const auto base = m.points.size();
    m.points.push_back({x, 0, 0});
    m.points.push_back({x + l, 0, 0});
    m.points.push_back({x, l, 0});
    m.faces.push_back(SurfaceFace{{base, base + 1, base + 2}, {1, kNoId}, 0, 0, 0});
    // Advancing by 2l leaves a gap of l between triangles, so no two share a point.
    x += 2 * l;
  }
  return m;
}

TEST(SurfaceMeshSizes, LocalSizeIsTheMeanEdgeLength) {
  SurfaceMesh m;
  m.points = {{0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0), 0}};
  m.faces = {SurfaceFace{{0, 1, 2}, {1, kNoId}, 0, 0, 0}};
  EXPECT_DOUBLE_EQ(m.tri_local_h()[0], 2.0);
  const auto h = strip({3}).tri_local_h();
  // Legs 3, 3 and hypotenuse 3√2 average to (6 + 3√2) / 3.
  EXPECT_DOUBLE_EQ(h[0], (3 * std::sqrt(2.0) + 6) / 3);
}

TEST(SurfaceMeshSizes, DorflerSizePointsAtMarkedCentroids) {
  const SurfaceMesh m = strip({1, 2, 3});
  const auto h = m.tri_local_h();
  struct Case {
    const char* name;
    std::vector<double> eta;
    double h_min;
    std::vector<std::uint32_t> marked;
    std::vector<double> sizes;
  };
  // With eta {1, 3, 2} the squares are 1, 9, 4 out of 14, and 9 reaches half of it, so only
  // triangle 1 is marked, at h / 2. With {1, 3, 3} the tie takes index 2 first (9 of 19), then
  // index 1, reaching 18. A floor of 10 lifts both sizes to it.
  const std::vector<Case> cases{
      {"no floor: h / factor", {1, 3, 2}, 0, {1}, {h[1] / 2}},
      {"floor below every size", {1, 3, 2}, 1e-3, {1}, {h[1] / 2}},
      {"floor above every size", {1, 3, 3}, 10, {1, 2}, {10, 10}},
      {"all indicators zero", {0, 0, 0}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // The arguments after eta are theta 0.5, the factor 2.0 that divides the local size, and the
    // floor h_min.
    const auto r = m.dorfler_size_points(c.eta, 0.5, 2.0, c.h_min);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->marked, c.marked) << c.name;
    EXPECT_EQ(r->sizes, c.sizes) << c.name;
    ASSERT_EQ(r->centroids.size(), c.marked.size()) << c.name;
    for (std::size_t k = 0; k < c.marked.size(); ++k) {
      const auto& t = m.faces[c.marked[k]].tri;
      for (int d = 0; d < 3; ++d) {
        EXPECT_DOUBLE_EQ(r->centroids[k][d], (m.points[t[0]][d] + m.points[t[1]][d] + m.points[t[2]][d]) / 3) << c.name;
      }
    }
  }
  EXPECT_FALSE(m.dorfler_size_points(std::vector<double>{1, NAN, 2}, 0.5, 2.0, 0).has_value());
}

TEST(SurfaceMeshSizes, AFaceNamingAMissingPointIsABrokenInvariant) {
  SurfaceMesh m = strip({1});
  // Index 99 lies past the three points of the strip.
  m.faces[0].tri[2] = 99;
  EXPECT_THROW(m.tri_local_h(), tolvex::InternalError);
}

}  // namespace
