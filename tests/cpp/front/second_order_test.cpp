// Ten-node tetrahedra of volume results: midside nodes shared per edge, projected onto
// curved walls, and put back on their midpoints where an element would fold.

#include "front/second_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "builder.hpp"
#include "front/geometry.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "results.hpp"
#include "values.hpp"

namespace tolvex::front {
namespace {

using testing::face_record;
using tet::Point;

constexpr std::array<std::array<int, 2>, 6> kEdges = {{{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}}};

Point midpoint(const Point& p, const Point& q) {
  return {0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
}

double signed_volume(const Point& a, const Point& b, const Point& c, const Point& d) {
  const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const Point w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

std::size_t distinct_edges(const tet::TetMesh& m) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (const auto& t : m.tets) {
    for (const auto& [a, b] : kEdges) edges.insert(std::minmax(t[a], t[b]));
  }
  return edges.size();
}

// Every element's corners are its tetrahedron's, positively ordered, and its midside
// nodes are those of its corner pairs, one node per edge across elements; the faces
// keep their vertex order and take the nodes of their edges.
void expect_consistent(const tet::TetMesh& m, const SecondOrder& s) {
  ASSERT_EQ(s.tets.size(), m.tets.size());
  ASSERT_EQ(s.faces.size(), m.faces.size());
  EXPECT_EQ(s.points.size(), m.points.size() + distinct_edges(m));
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> node_of;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    const auto& e = s.tets[t];
    std::multiset<std::uint64_t> corners(e.begin(), e.begin() + 4);
    EXPECT_EQ(corners, std::multiset<std::uint64_t>(m.tets[t].begin(), m.tets[t].end()));
    EXPECT_GE(signed_volume(s.points[e[0]], s.points[e[1]], s.points[e[2]], s.points[e[3]]), 0.0) << t;
    for (std::size_t k = 0; k < 6; ++k) {
      const auto key = std::minmax(e[kEdges[k][0]], e[kEdges[k][1]]);
      const auto [it, fresh] = node_of.try_emplace(key, e[4 + k]);
      EXPECT_EQ(it->second, e[4 + k]) << "edge of element " << t;
      EXPECT_GE(e[4 + k], m.points.size());
    }
  }
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const auto& q = s.faces[f];
    const auto& tri = m.faces[f].tri;
    EXPECT_EQ((std::array<std::uint64_t, 3>{q[0], q[1], q[2]}), tri);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[3 + k], node_of.at(std::minmax(q[k], q[(k + 1) % 3])));
  }
}

TEST(SecondOrder, PlanarWallsKeepEveryNodeOnItsMidpoint) {
  const Mesh& box = testing::unit_box_mesh();
  const SecondOrder s = second_order(box);
  expect_consistent(box.mesh, s);
  EXPECT_EQ(s.curved, 0u);
  EXPECT_EQ(s.straightened, 0u);
  for (const auto& e : s.tets) {
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(s.points[e[4 + k]], midpoint(s.points[e[kEdges[k][0]]], s.points[e[kEdges[k][1]]]));
    }
  }
  const auto volumes = s.volumes();
  double total = 0.0;
  for (const double v : volumes) total += v;
  EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(SecondOrder, ANegativeTetrahedronHasItsSecondAndThirdCornersSwapped) {
  Mesh m = testing::one_tet();
  m.mesh.points.push_back({5, 5, 5});  // used by no tetrahedron
  m.mesh.tets = {{0, 2, 1, 3}};
  const SecondOrder s = second_order(m);
  ASSERT_EQ(s.tets.size(), 1u);
  // The unused point keeps its id; the six nodes follow it in the swapped corners' order.
  EXPECT_EQ(s.tets[0], (std::array<std::uint32_t, 10>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(s.points.size(), 11u);
  EXPECT_EQ(s.points[4], (Point{5, 5, 5}));
  EXPECT_EQ(s.points[5], (Point{0.5, 0, 0}));   // c0 c1 = 0 1
  EXPECT_EQ(s.points[6], (Point{0.5, 0.5, 0}));  // c1 c2 = 1 2
  EXPECT_EQ(s.points[10], (Point{0, 0.5, 0.5}));  // c2 c3 = 2 3
}

TEST(SecondOrder, APointPastThePointsIsABrokenInvariant) {
  Mesh past = testing::one_tet();
  past.mesh.tets[0][3] = 4;
  EXPECT_THROW(second_order(past), InternalError);
}

// A sheet that sticks out of a solid keeps boundary faces on no tetrahedron; their edges
// get midside nodes after the tetrahedra's, in face order: straight on a plane, on the
// surface of a curved face. A sheet face (0, 1, 4) hangs from the tetrahedron's edge 0-1.
TEST(SecondOrder, AFaceOnNoTetrahedronGetsMidsideNodesOnItsSurface) {
  for (const bool curved : {false, true}) {
    SCOPED_TRACE(curved ? "on a sphere" : "on a plane");
    Mesh m = testing::one_tet();
    // The sphere through 0, 1 and 4 about (0.5, 0, -0.5).
    const double r = std::sqrt(0.5);
    m.mesh.points.push_back({0, 0, -1});
    m.mesh.surfaces = {geom::SurfaceKind::Plane{{0, 0, 0}, {0, 1, 0}},
                       geom::SurfaceKind::Sphere{{0.5, 0, -0.5}, {0, 0, 1}, {1, 0, 0}, r}};
    m.mesh.faces = {face_record({0, 1, 4}, 1, {0, 0}, 0, curved ? 1 : 0)};
    const SecondOrder s = second_order(m);
    ASSERT_EQ(s.points.size(), 5u + 6u + 2u);
    // Edge 0-1 has the tetrahedron's node; 1-4 and 4-0 get the next two.
    EXPECT_EQ(s.faces.at(0), (std::array<std::uint32_t, 6>{0, 1, 4, 5, 11, 12}));
    for (const auto& [node, a, b] : {std::tuple{11u, 1u, 4u}, std::tuple{12u, 4u, 0u}}) {
      const Point mid = midpoint(s.points[a], s.points[b]);
      if (curved) {
        const Point& x = s.points[node];
        EXPECT_NEAR(std::hypot(x[0] - 0.5, x[1], x[2] + 0.5), r, 1e-12) << node;
        EXPECT_NE(x, mid);
      } else {
        EXPECT_EQ(s.points[node], mid) << node;
      }
    }
    // The shared edge 0-1 lies on the sphere as well.
    EXPECT_EQ(s.curved, curved ? 3u : 0u);
  }
}

// Points on a sphere bulging above a thin tetrahedron (0, 1, 2, 3), apex height 0.02,
// sharing edge 0-1 with a tall one (0, 5, 1, 4); both have their bottom face on the sphere.
// The bulge is 0.05 at the middle of edge 0-1.
Mesh two_tets_under_a_sphere() {
  Mesh m;
  m.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.3, 0.02}, {0.5, -0.5, 1}, {0.5, -1, 0}};
  m.mesh.tets = {{0, 1, 2, 3}, {0, 5, 1, 4}};
  m.mesh.tet_regions = {1, 1};
  m.mesh.surfaces = {geom::SurfaceKind::Sphere{{0.5, 0, 5}, {0, 0, 1}, {1, 0, 0}, 4.95}};
  m.mesh.faces = {face_record({0, 1, 2}, 0, {0, 1}, 0, 0), face_record({0, 1, 5}, 0, {0, 1}, 0, 0)};
  return m;
}

TEST(SecondOrder, AFoldedElementPutsItsMovedNodesBackOnceEvenWhereANeighbourIsFine) {
  const Mesh m = two_tets_under_a_sphere();
  const SecondOrder s = second_order(m);
  expect_consistent(m.mesh, s);
  // The five bottom edges moved; the thin element's three went back, the shared one too.
  EXPECT_EQ(s.curved, 5u);
  EXPECT_EQ(s.straightened, 3u);
  const auto& thin = s.tets[0];
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s.points[thin[4 + k]], midpoint(s.points[thin[kEdges[k][0]]], s.points[thin[kEdges[k][1]]]));
  }
  const auto& tall = s.tets[1];  // corners 0 5 1 4: nodes 0-5 and 5-1 stay on the sphere
  for (const int k : {0, 1}) {
    const Point& x = s.points[tall[4 + k]];
    EXPECT_NEAR(std::hypot(x[0] - 0.5, x[1], x[2] - 5), 4.95, 1e-12);
    EXPECT_GT(x[2], 0.01);
  }
  for (const double v : s.volumes()) EXPECT_GT(v, 0.0);
}

// The unit-radius cylinder of height 2 meshed at size 0.3.
const Mesh& cylinder_mesh() {
  static const Mesh m = [] {
    using namespace testing;
    Geometry g = ok(Geometry::make(0.3, std::nullopt));
    ok(g.add_solid("cylinder", D({{"radius", I(1)}, {"height", I(2)}}), std::nullopt, false));
    return ok(g.mesh(MeshOptions{}));
  }();
  return m;
}

TEST(SecondOrder, MidsideNodesOfCylinderEdgesLieOnTheCylinderAndNoElementFolds) {
  const Mesh& cyl = cylinder_mesh();
  const SecondOrder s = second_order(cyl);
  expect_consistent(cyl.mesh, s);
  EXPECT_GT(s.curved, 0u);
  std::size_t on_wall = 0;
  for (std::size_t f = 0; f < cyl.mesh.faces.size(); ++f) {
    const tet::SurfaceFace& face = cyl.mesh.faces[f];
    if (cyl.mesh.surfaces.at(face.surface).tag() != geom::SurfaceKind::kCylinder) continue;
    for (int k = 3; k < 6; ++k) {
      const Point& x = s.points[s.faces[f][k]];
      EXPECT_NEAR(std::hypot(x[0], x[1]), 1.0, 1e-9) << "face " << f;
      ++on_wall;
    }
  }
  EXPECT_GT(on_wall, 100u);
  for (const auto& e : s.tets) {
    std::array<Point, 10> x;
    for (int i = 0; i < 10; ++i) x[i] = s.points[e[i]];
    for (int c = 0; c < 4; ++c) {
      std::array<double, 4> l{};
      l[c] = 1.0;
      EXPECT_GT(tet10_jacobian(x, l), 0.0);
    }
  }
}

TEST(SecondOrder, DoesNotDependOnTheThreadCount) {
  const Mesh& cyl = cylinder_mesh();
  const auto on = [&](std::size_t threads) {
    ThreadLimit limit(threads);
    return second_order(cyl);
  };
  const SecondOrder one = on(1);
  const SecondOrder many = on(8);
  EXPECT_EQ(one.points, many.points);
  EXPECT_EQ(one.tets, many.tets);
  EXPECT_EQ(one.faces, many.faces);
  EXPECT_EQ(one.curved, many.curved);
  EXPECT_EQ(one.straightened, many.straightened);
}

}  // namespace
}  // namespace tolvex::front
