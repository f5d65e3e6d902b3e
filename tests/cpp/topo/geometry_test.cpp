/*
 * Checks the geometry and classification arrays built on top of a tetrahedral or triangle
 * topology. Each test first builds the topology with `make`, then passes it with the points to
 * `build` (or `build_3d`). The results are read by the topology's own tetrahedron, face and edge
 * indices, so both steps must use the same mesh. The cube from meshes.hpp is the shared case for
 * gradients, normals and model classification.
 */
#include "topo/classes.hpp"
#include "topo/math.hpp"
#include "topo/tet.hpp"
#include "topo/tri.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

using Tets = std::vector<std::array<std::uint64_t, 4>>;
using Tris = std::vector<std::array<std::uint64_t, 3>>;

// Compares coordinate by coordinate and names the failing axis; the default tolerance is near
// double rounding, for values that should come out exact.
void expect_near(const Point& got, const Point& want, double tol = 1e-15) {
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tol) << "component " << a;
}

TEST(TetGeometry, ReferenceTetrahedronInBothOrders) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    std::array<std::uint64_t, 4> tet;
    std::array<Point, 4> grad;
  };
  // The second case swaps vertices 2 and 3, which turns the orientation around. The gradients
  // follow their vertices, so rows 2 and 3 swap too, while the volume stays 1/6 in both orders.
  const Case cases[] = {
      {{0, 1, 2, 3}, {{{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {{0, 1, 3, 2}, {{{-1, -1, -1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}},
  };
  for (const auto& c : cases) {
    const TetTopology t = TetTopology::make(Tets{c.tet}, 4);
    const TetGeometry g = TetGeometry::build(t, pts);
    EXPECT_DOUBLE_EQ(g.volume[0], 1.0 / 6.0);
    for (int i = 0; i < 4; ++i) expect_near(g.grad[0][i], c.grad[i]);
  }
  const TetTopology t = TetTopology::make(Tets{{0, 1, 2, 3}}, 4);
  const TetGeometry g = TetGeometry::build(t, pts);
  // Face 0 is (1, 2, 3), opposite vertex 0.
  EXPECT_DOUBLE_EQ(g.face_area[0], std::sqrt(3.0) / 2.0);
  const double s = 1.0 / std::sqrt(3.0);
  // The unit normal of the plane x + y + z = 1, pointing away from vertex 0 at the origin.
  expect_near(g.face_normal[0], {s, s, s});
  expect_near(g.face_centroid[0], {1.0 / 3, 1.0 / 3, 1.0 / 3});
  // Face 3 is (0, 1, 2) on z = 0: its normal points away from vertex 3.
  expect_near(g.face_normal[3], {0, 0, -1});
  // Exact equality: the distance from (0, 1, 0) to (0, 0, 1) is expected to round exactly like
  // sqrt(2).
  EXPECT_EQ(g.edge_length[5], std::sqrt(2.0));  // edge (2, 3)
}

TEST(TetGeometry, FlatTetrahedronHasNoVolumeButItsFacesHaveNormals) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const TetTopology t = TetTopology::make(Tets{{0, 1, 2, 3}}, 4);
  const TetGeometry g = TetGeometry::build(t, pts);
  // All four points lie in z = 0, so the volume is 0 and the gradients are expected to be zero
  // rather than infinite. Each face leaves out one corner of the unit square, so it is a right
  // triangle of area 0.5 with normal +z or -z.
  EXPECT_EQ(g.volume[0], 0.0);
  for (const auto& v : g.grad[0]) EXPECT_EQ(v, (Point{0, 0, 0}));
  for (std::size_t f = 0; f < 4; ++f) {
    EXPECT_DOUBLE_EQ(g.face_area[f], 0.5);
    EXPECT_DOUBLE_EQ(std::abs(g.face_normal[f][2]), 1.0);
  }
}

// On every tetrahedron of the cube, the gradients are those of the barycentric
// coordinates (g_i . (p_j - p_0) = [i = j] - [i = 0]) and every face normal points out
// of its first tetrahedron.
TEST(TetGeometry, CubeGradientsAreBarycentricAndNormalsPointOut) {
  auto cube = testing::cube().mesh;
  // A linear map with determinant 3 * 0.5 * 2 - 0.1 * 0 = 3, so every tetrahedron keeps its shape
  // class and the total volume becomes 3.
  for (auto& p : cube.points) p = {p[0] * 3.0 + 0.1 * p[1], p[1] * 0.5, p[2] * 2.0 - 0.3 * p[0]};  // shear
  const TetTopology t = TetTopology::make(cube.tets, cube.points.size());
  const TetGeometry g = TetGeometry::build(t, cube.points);
  double total = 0;
  for (std::size_t e = 0; e < t.tets.size(); ++e) {
    total += g.volume[e];
    const auto& v = t.tets[e];
    const Point& p0 = cube.points[v[0]];
    for (int i = 0; i < 4; ++i) {
      for (int j = 1; j < 4; ++j) {
        const Point& pj = cube.points[v[j]];
        const double dot = g.grad[e][i][0] * (pj[0] - p0[0]) + g.grad[e][i][1] * (pj[1] - p0[1]) +
                           g.grad[e][i][2] * (pj[2] - p0[2]);
        // For i = 0 every j >= 1 gives 0 - 1 = -1; for i >= 1 the product is 1 only at j = i.
        EXPECT_NEAR(dot, (i == j ? 1.0 : 0.0) - (i == 0 ? 1.0 : 0.0), 1e-12);
      }
    }
  }
  EXPECT_NEAR(total, 3.0 * 0.5 * 2.0, 1e-12);  // the shear keeps the volume
  for (std::size_t f = 0; f < t.faces.size(); ++f) {
    // Takes the first tetrahedron of the face. Its one vertex not on the face must lie behind the
    // normal, and the normal must have unit length.
    const auto& v = t.tets[t.face_tets[f][0]];
    for (std::uint32_t p : v) {
      if (std::ranges::count(t.faces[f], p)) continue;
      const Point& q = cube.points[p];
      const Point& c = g.face_centroid[f];
      const Point& n = g.face_normal[f];
      EXPECT_GT(n[0] * (c[0] - q[0]) + n[1] * (c[1] - q[1]) + n[2] * (c[2] - q[2]), 0.0);
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-15);
    }
  }
}

TEST(TriGeometry, ReferenceAndDegenerateTriangles) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  // The second triangle repeats point (0, 0, 0) as point 3, so it has a zero-length edge. Both
  // triangles carry tag 0.
  const TriTopology t = TriTopology::make(Tris{{0, 1, 2}, {0, 3, 2}}, std::vector<std::uint32_t>{0, 0}, 4);
  const TriGeometry g = TriGeometry::build_3d(t, pts);
  EXPECT_EQ(g.area[0], 0.5);
  EXPECT_EQ(g.normal[0], (Point{0, 0, 1}));
  expect_near(g.grad[0][0], {-1, -1, 0});
  expect_near(g.grad[0][1], {1, 0, 0});
  expect_near(g.grad[0][2], {0, 1, 0});
  // min_angle is in degrees: the right isosceles triangle has two 45 degree corners.
  EXPECT_NEAR(g.min_angle[0], 45.0, 1e-12);
  expect_near(g.centroid[0], {1.0 / 3, 1.0 / 3, 0});
  // Points 0 and 3 coincide: no area, no gradients, right angles at both ends of the
  // zero-length edge and none at the third corner.
  EXPECT_EQ(g.area[1], 0.0);
  for (const auto& v : g.grad[1]) EXPECT_EQ(v, (Point{0, 0, 0}));
  EXPECT_EQ(g.min_angle[1], 0.0);
  // Edge (0, 1) and (1, 2) of the first triangle.
  EXPECT_EQ(g.edge_length[0], 1.0);
  EXPECT_EQ(g.edge_midpoint[1], (Point{0.5, 0.5, 0}));
}

TEST(EdgeGeom, LengthsAndMidpointsInOrder) {
  const std::vector<Point> pts{{0, 0, 0}, {3, 4, 0}, {1, 1, 1}};
  const std::vector<std::array<std::uint32_t, 2>> edges{{0, 1}, {2, 1}};
  // Edges are given directly as point pairs. (0, 1) runs from the origin to (3, 4, 0), length 5.
  // (2, 1) has difference (2, 3, -1), so its length is sqrt(4 + 9 + 1) = sqrt(14).
  const EdgeGeom eg = edge_geom(edges, pts);
  EXPECT_EQ(eg.lengths, (std::vector<double>{5.0, std::sqrt(14.0)}));
  EXPECT_EQ(eg.midpoints[0], (Point{1.5, 2, 0}));
  EXPECT_EQ(eg.midpoints[1], (Point{2, 2.5, 0.5}));
  const std::vector<std::array<std::uint32_t, 2>> bad{{0, 3}};
  // Point index 3 is past the three points, which throws instead of reading out of range.
  EXPECT_THROW((void)edge_geom(bad, pts), InternalError);
}

TEST(Classification, CubeFacesEdgesAndRegions) {
  auto cube = testing::cube().mesh;
  // A record off the topology is skipped; a second record on a face overwrites the first.
  auto stray = cube.faces[0];
  // Points 0 and 26 are opposite corners of the cube, so {0, 1, 26} is no face of the topology.
  stray.tri = {0, 1, 26};
  cube.faces.push_back(stray);
  auto again = cube.faces[3];
  again.face = 40;
  again.tag = 41;
  cube.faces.push_back(again);
  const TetTopology t = TetTopology::make(cube.tets, cube.points.size());
  const Classification c = Classification::build(cube, t);
  std::size_t boundary = 0, interface = 0, inner = 0;
  for (std::size_t f = 0; f < t.faces.size(); ++f) {
    const auto& s = t.faces[f];
    const auto& r = c.face_regions[f];
    // A face with no second tetrahedron is on the boundary. There are 6 sides * 4 squares * 2
    // triangles = 48 of them, and 8 on the interface x = 0.5.
    if (t.face_tets[f][1] == kNone) {
      ++boundary;
      EXPECT_TRUE(c.face_patch[f] < 6 || c.face_patch[f] == 40);
      EXPECT_EQ(r[1], 0u);
      // The three x coordinates summing below 1.5 means a centroid with x < 0.5, which is region
      // 1. The outside is region 0.
      EXPECT_EQ(r[0], cube.points[s[0]][0] + cube.points[s[1]][0] + cube.points[s[2]][0] < 1.5 ? 1u : 2u);
    } else if (c.face_patch[f] == 6) {
      ++interface;
      EXPECT_EQ(c.face_tag[f], 3u);
      EXPECT_NE(r[0], r[1]);
    } else {
      ++inner;
      EXPECT_EQ(c.face_patch[f], kNone);
      EXPECT_EQ(c.face_tag[f], 0u);
      EXPECT_EQ(r[0], r[1]);
    }
  }
  EXPECT_EQ(boundary, 48u);
  EXPECT_EQ(interface, 8u);
  EXPECT_GT(inner, 0u);
  const auto key = cube.faces[3].tri;
  for (std::size_t f = 0; f < t.faces.size(); ++f) {
    // Finds the face with the same vertex triple as the duplicated record; it must carry the later
    // record's patch 40 and tag 41.
    if (t.faces[f] == std::array<std::uint32_t, 3>{std::uint32_t(key[0]), std::uint32_t(key[1]), std::uint32_t(key[2])}) {
      EXPECT_EQ(c.face_patch[f], 40u);
      EXPECT_EQ(c.face_tag[f], 41u);
    }
  }
  std::size_t on_curves = 0;
  for (std::size_t e = 0; e < t.edges.size(); ++e) {
    if (c.edge_curve[e] == kNone) continue;
    ++on_curves;
    const auto& a = cube.points[t.edges[e][0]];
    const auto& b = cube.points[t.edges[e][1]];
    // Model edges are numbered four per axis, so id / 4 is the axis. Both ends must share the
    // other two coordinates, each 0 or 1.
    const int axis = static_cast<int>(c.edge_curve[e] / 4);
    for (int s = 0; s < 3; ++s) {
      if (s == axis) continue;
      EXPECT_TRUE(a[s] == b[s] && (a[s] == 0 || a[s] == 1));
    }
  }
  // 12 model edges, each split into two segments.
  EXPECT_EQ(on_curves, 24u);
}

TEST(TriClassification, PatchesAsStoredAndCurvesOfSegments) {
  const auto cube = testing::cube();
  auto surface = cube.surface;
  // A record without a model face: tri_patch must copy it as kNone instead of filling it in.
  surface.faces[5].face = kNone;
  std::vector<std::array<std::uint64_t, 3>> tris;
  std::vector<std::uint32_t> tags;
  for (const auto& f : surface.faces) {
    tris.push_back(f.tri);
    tags.push_back(f.tag);
  }
  const TriTopology t = TriTopology::make(tris, tags, surface.points.size());
  const TriClassification c = TriClassification::build(surface, t);
  for (std::size_t i = 0; i < surface.faces.size(); ++i) EXPECT_EQ(c.tri_patch[i], surface.faces[i].face);
  EXPECT_EQ(std::ranges::count_if(c.edge_curve, [](std::uint32_t e) { return e != kNone; }), 24);
  // A closed surface: every edge has exactly two triangles.
  for (std::size_t e = 0; e < t.edges.size(); ++e) EXPECT_EQ(t.edge_tris.row(e).size(), 2u);
}

}  // namespace
}  // namespace tolvex::topo
