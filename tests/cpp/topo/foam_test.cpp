// Finite-volume meshes of the tetrahedra and of their median dual, and their quality
// figures.

#include "topo/foam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "internal_error_of.hpp"
#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

using Ring = std::vector<std::uint32_t>;

using tolvex::testing::internal_error_of;

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Point& a) { return std::sqrt(dot(a, a)); }

void expect_near(const Point& got, const Point& want, double tol = 1e-12) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

// A tetrahedral mesh with its topology and one zone and one patch per element.
struct Case {
  const char* name;
  tet::TetMesh mesh;
  std::vector<std::uint32_t> zones;  // per tetrahedron
};

TetTopology topology_of(const tet::TetMesh& m) { return TetTopology::make(m.tets, m.points.size()); }

// Patch of a boundary face: the axis and side of the cube it lies on, else 0.
std::vector<std::uint32_t> patches_of(const TetTopology& t) { return std::vector<std::uint32_t>(t.faces.size(), 0); }

tet::TetMesh two_tets() {
  tet::TetMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};
  m.tets = {{0, 1, 2, 3}, {0, 2, 1, 4}};
  m.tet_regions = {1, 1};
  return m;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"one_tet", testing::one_tet(), {0}});
  out.push_back({"two_tets", two_tets(), {0, 0}});
  const auto cube = testing::cube().mesh;
  out.push_back({"cube_one_zone", cube, std::vector<std::uint32_t>(cube.tets.size(), 5)});
  out.push_back({"cube_two_zones", cube, std::vector<std::uint32_t>(cube.tet_regions.begin(), cube.tet_regions.end())});
  // Every one of the eight sub-cubes its own zone: the centre node meets all eight.
  std::vector<std::uint32_t> checker(cube.tets.size());
  for (std::size_t t = 0; t < checker.size(); ++t) checker[t] = static_cast<std::uint32_t>(t / 6);
  out.push_back({"cube_eight_zones", cube, checker});
  return out;
}

double total_volume(const tet::TetMesh& m) {
  double v = 0.0;
  for (const auto& t : m.tets) {
    v += std::abs(testing::usual_volume6(m.points[t[0]], m.points[t[1]], m.points[t[2]], m.points[t[3]])) / 6.0;
  }
  return v;
}

// What every finite-volume mesh must be, whichever construction made it: valid, every
// cell closed and of positive volume, the cells filling the mesh, the boundary closed,
// every point used, every face turned from its owner's centre towards its neighbour's.
void expect_sound(const PolyMesh& pm, double volume) {
  ASSERT_EQ(pm.validate(), std::nullopt);
  const auto [centres, volumes] = pm.cells();
  for (std::size_t c = 0; c < volumes.size(); ++c) EXPECT_GT(volumes[c], 0.0) << "cell " << c;
  EXPECT_NEAR(std::accumulate(volumes.begin(), volumes.end(), 0.0), volume, 1e-12);
  EXPECT_LT(pm.quality().max_openness, 1e-12);
  Point boundary{0, 0, 0};
  std::vector<bool> used(pm.points.size(), false);
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    for (const std::uint32_t p : pm.faces[f]) used[p] = true;
    const FaceGeometry g = face_geometry(pm.points, pm.faces[f]);
    const Point& from = centres[pm.owner[f]];
    const Point to = pm.neighbour[f] == kNone ? g.centre : centres[pm.neighbour[f]];
    EXPECT_GT(dot(g.area, sub(to, from)), 0.0) << "face " << f;
    if (pm.neighbour[f] == kNone) {
      for (int i = 0; i < 3; ++i) boundary[i] += g.area[i];
    }
  }
  EXPECT_LT(norm(boundary), 1e-12);
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

class FiniteVolumeOf : public ::testing::TestWithParam<Case> {};

TEST_P(FiniteVolumeOf, TetrahedraAsCellsAreClosedAndFillTheMesh) {
  const Case& c = GetParam();
  const TetTopology t = topology_of(c.mesh);
  const PolyMesh pm = PolyMesh::from_tets(c.mesh.points, t, c.zones, patches_of(t));
  expect_sound(pm, total_volume(c.mesh));
  EXPECT_EQ(pm.points, c.mesh.points);
  EXPECT_EQ(pm.cell_zone, c.zones);
  ASSERT_EQ(pm.faces.size(), t.faces.size());
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    Ring sorted = pm.faces[f];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Ring{t.faces[f].begin(), t.faces[f].end()}));
  }
  // Each tetrahedron is a cell at its own centroid with its own volume.
  const auto [centres, volumes] = pm.cells();
  for (std::size_t k = 0; k < c.mesh.tets.size(); ++k) {
    const auto& v = c.mesh.tets[k];
    Point centroid{0, 0, 0};
    for (const auto id : v) {
      for (int i = 0; i < 3; ++i) centroid[i] += 0.25 * c.mesh.points[id][i];
    }
    expect_near(centres[k], centroid);
    EXPECT_NEAR(volumes[k],
                std::abs(testing::usual_volume6(c.mesh.points[v[0]], c.mesh.points[v[1]], c.mesh.points[v[2]],
                                                c.mesh.points[v[3]])) / 6.0,
                1e-15);
  }
}

TEST_P(FiniteVolumeOf, DualCellsAreClosedFillTheMeshAndKeepToOneZone) {
  const Case& c = GetParam();
  const TetTopology t = topology_of(c.mesh);
  const PolyMesh pm = PolyMesh::dual(c.mesh.points, t, c.zones, patches_of(t));
  expect_sound(pm, total_volume(c.mesh));
  // One cell per node and zone meeting there, node by node, zones ascending.
  std::vector<std::uint32_t> want_zones;
  for (std::size_t n = 0; n < t.n_nodes; ++n) {
    std::set<std::uint32_t> zs;
    for (const std::uint32_t k : t.node_tets.row(n)) zs.insert(c.zones[k]);
    want_zones.insert(want_zones.end(), zs.begin(), zs.end());
  }
  EXPECT_EQ(pm.cell_zone, want_zones);
  for (const auto& ring : pm.faces) EXPECT_GE(ring.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Meshes, FiniteVolumeOf, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FiniteVolume, WithoutTetrahedraTheTetMeshKeepsThePointsAndTheDualIsEmpty) {
  tet::TetMesh m = testing::one_tet();
  m.tets.clear();
  m.tet_regions.clear();
  const TetTopology t = topology_of(m);
  const PolyMesh cells = PolyMesh::from_tets(m.points, t, {}, {});
  EXPECT_EQ(cells.points, m.points);
  EXPECT_TRUE(cells.faces.empty());
  EXPECT_EQ(cells.n_cells(), 0u);
  const PolyMesh dual = PolyMesh::dual(m.points, t, {}, {});
  EXPECT_TRUE(dual.points.empty());
  EXPECT_TRUE(dual.faces.empty());
  EXPECT_EQ(dual.n_cells(), 0u);
}

TEST(FiniteVolume, OneTetrahedronGivesFourBoundaryTrianglesWithTheirPatches) {
  const auto m = testing::one_tet();
  const TetTopology t = topology_of(m);
  const PolyMesh pm = PolyMesh::from_tets(m.points, t, Ring{7}, std::vector<std::uint32_t>{3, 1, 4, 1});
  EXPECT_EQ(pm.n_cells(), 1u);
  EXPECT_EQ(pm.cell_zone, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(pm.owner, (std::vector<std::uint32_t>(4, 0)));
  EXPECT_EQ(pm.neighbour, (std::vector<std::uint32_t>(4, kNone)));
  EXPECT_EQ(pm.patch, (std::vector<std::uint32_t>{3, 1, 4, 1}));
}

TEST(FiniteVolume, TwoTetrahedraShareOneFaceFromTheLowerCell) {
  const auto m = two_tets();
  const TetTopology t = topology_of(m);
  const PolyMesh pm = PolyMesh::from_tets(m.points, t, Ring{0, 0}, patches_of(t));
  std::size_t internal = 0;
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.neighbour[f] == kNone) continue;
    ++internal;
    EXPECT_EQ(pm.owner[f], 0u);
    EXPECT_EQ(pm.neighbour[f], 1u);
    EXPECT_EQ(pm.patch[f], kNone);
    // The shared face z = 0 points from the upper tetrahedron down into the lower one.
    EXPECT_LT(face_geometry(pm.points, pm.faces[f]).area[2], 0.0);
  }
  EXPECT_EQ(internal, 1u);
}

// The quadrilateral of a ring that is (edge midpoint, face centroid, tet centroid, face
// centroid) in one turning or the other.
bool is_edge_quad(const PolyMesh& pm, const Ring& ring, const Point& mid, const Point& tet_centre) {
  if (ring.size() != 4) return false;
  for (std::size_t start = 0; start < 4; ++start) {
    if (pm.points[ring[start]] != mid) continue;
    return norm(sub(pm.points[ring[(start + 2) % 4]], tet_centre)) < 1e-15;
  }
  return false;
}

TEST(FiniteVolume, DualOfOneTetrahedronHasOneCellPerCornerAndAQuadrilateralPerEdge) {
  const auto m = testing::one_tet();
  const TetTopology t = topology_of(m);
  const PolyMesh pm = PolyMesh::dual(m.points, t, Ring{0}, std::vector<std::uint32_t>{0, 1, 2, 3});
  EXPECT_EQ(pm.n_cells(), 4u);
  const Point centre{0.25, 0.25, 0.25};
  std::size_t internal = 0;
  std::size_t boundary = 0;
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.neighbour[f] == kNone) {
      ++boundary;
      continue;
    }
    // Internal faces come one per edge, in edge order, between the cells of its ends.
    const auto& e = t.edges[internal];
    EXPECT_EQ(pm.owner[f], e[0]);
    EXPECT_EQ(pm.neighbour[f], e[1]);
    Point mid{};
    for (int i = 0; i < 3; ++i) mid[i] = 0.5 * m.points[e[0]][i] + 0.5 * m.points[e[1]][i];
    EXPECT_TRUE(is_edge_quad(pm, pm.faces[f], mid, centre)) << "face " << f;
    ++internal;
  }
  EXPECT_EQ(internal, 6u);
  EXPECT_EQ(boundary, 12u);
  // Each boundary triangle's three quadrilaterals carry its patch.
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.neighbour[f] == kNone) {
      EXPECT_EQ(pm.patch[f], (f - 6) / 3);
    }
  }
}

TEST(FiniteVolume, InteriorEdgeGivesOneClosedRingWithATetCentroidPerTetrahedron) {
  // The cube's diagonal from the corner (0, 0, 0) to the centre is inside one zone and
  // has all six tetrahedra of its sub-cube around it.
  const auto m = testing::cube().mesh;
  const TetTopology t = topology_of(m);
  const std::vector<std::uint32_t> zones(m.tets.size(), 0);
  const PolyMesh pm = PolyMesh::dual(m.points, t, zones, patches_of(t));
  const std::uint32_t a = 0;
  const std::uint32_t b = 13;  // the centre of the cube
  const auto cell_of = [](std::uint32_t node) { return node; };  // one zone: cell i is node i
  std::size_t rings = 0;
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.owner[f] != cell_of(a) || pm.neighbour[f] != cell_of(b)) continue;
    ++rings;
    EXPECT_EQ(pm.faces[f].size(), 12u);  // six face centroids and six tet centroids
    for (const std::uint32_t p : pm.faces[f]) {
      EXPECT_NE(pm.points[p], (Point{0.25, 0.25, 0.25})) << "the edge midpoint is not on a closed ring";
    }
  }
  EXPECT_EQ(rings, 1u);
}

TEST(FiniteVolume, NodeWhereTwoZonesMeetGetsACellInEachJoinedByItsInterfaceQuadrilaterals) {
  const auto m = testing::cube().mesh;
  const TetTopology t = topology_of(m);
  const std::vector<std::uint32_t> zones(m.tet_regions.begin(), m.tet_regions.end());
  const PolyMesh pm = PolyMesh::dual(m.points, t, zones, patches_of(t));
  // Nodes 0..3 have one zone each; node 4 = (0.5, 0.5, 0) lies on the interface x = 0.5.
  // Cells: node 0 -> 0, node 1 (x = 0.5) -> 1 and 2, node 2 -> 3, node 3 -> 4, node 4 -> 5, 6.
  EXPECT_EQ((std::vector<std::uint32_t>(pm.cell_zone.begin(), pm.cell_zone.begin() + 7)),
            (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1, 2}));
  std::size_t between = 0;
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.owner[f] != 5 || pm.neighbour[f] != 6) continue;
    ++between;
    // They lie in the plane x = 0.5 and point from zone 1 (cell 5) into zone 2 (cell 6).
    const FaceGeometry g = face_geometry(pm.points, pm.faces[f]);
    EXPECT_GT(g.area[0], 0.0);
    EXPECT_NEAR(g.centre[0], 0.5, 1e-15);
  }
  // The interface triangles at node 4: one in the quarter square below it in y, two in the
  // one above, whose diagonal starts at the node.
  EXPECT_EQ(between, 3u);
}

TEST(FiniteVolume, DualPointsAreMadeOnceInOrderOfRequest) {
  const auto m = testing::one_tet();
  const TetTopology t = topology_of(m);
  DualPoints dp(m.points, t);
  EXPECT_EQ(dp.get(At::Tet, 0), 0u);
  EXPECT_EQ(dp.get(At::Edge, 5), 1u);  // edge (2, 3)
  EXPECT_EQ(dp.get(At::Node, 5 - 4), 2u);
  EXPECT_EQ(dp.get(At::Face, 3), 3u);  // face (0, 1, 2)
  EXPECT_EQ(dp.get(At::Edge, 5), 1u);
  EXPECT_EQ(dp.get(At::Tet, 0), 0u);
  ASSERT_EQ(dp.points().size(), 4u);
  expect_near(dp.points()[0], {0.25, 0.25, 0.25});
  expect_near(dp.points()[1], {0.5, 0, 0.5});
  expect_near(dp.points()[2], {0, 1, 0});
  expect_near(dp.points()[3], {1.0 / 3, 1.0 / 3, 0});
  EXPECT_EQ(internal_error_of([&] { (void)dp.get(At::Face, 4); }), "index out of range: face 4 of 4");
  EXPECT_EQ(dp.points().size(), 4u);
  EXPECT_EQ(dp.get(At::Face, 0), 4u);  // a failed request left no trace
}

TEST(FiniteVolume, ListsOfTheWrongLengthAreBrokenInvariants) {
  const auto m = testing::one_tet();
  const TetTopology t = topology_of(m);
  for (const bool dual : {false, true}) {
    const auto build = dual ? &PolyMesh::dual : &PolyMesh::from_tets;
    EXPECT_EQ(internal_error_of([&] { (void)build(m.points, t, {}, std::vector<std::uint32_t>(4, 0)); }),
              "index out of range: 0 zones for 1 tetrahedra");
    EXPECT_EQ(internal_error_of([&] { (void)build(m.points, t, std::vector<std::uint32_t>{0}, {}); }),
              "index out of range: 0 patches for 4 faces");
    EXPECT_EQ(internal_error_of([&] {
                (void)build(std::span(m.points).first(3), t, std::vector<std::uint32_t>{0},
                            std::vector<std::uint32_t>(4, 0));
              }).rfind("index out of range: point 3 of 3", 0),
              0u);
  }
}

TEST(FaceGeometry, TrianglesPolygonsAndFlatFans) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}};
  FaceGeometry g = face_geometry(pts, Ring{0, 1, 3});
  expect_near(g.centre, {1.0 / 3, 1.0 / 3, 0});
  expect_near(g.area, {0, 0, 0.5});
  g = face_geometry(pts, Ring{0, 3, 2, 1});
  expect_near(g.centre, {0.5, 0.5, 0});
  expect_near(g.area, {0, 0, -1});
  // An L-shaped hexagon: the area-weighted centre, not the vertex average.
  const std::vector<Point> l{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  g = face_geometry(l, Ring{0, 1, 2, 3, 4, 5});
  expect_near(g.area, {0, 0, 3});
  expect_near(g.centre, {5.0 / 6, 5.0 / 6, 0});
  // Collinear points have no area: the centre is their average.
  g = face_geometry(pts, Ring{0, 1, 4, 5});
  expect_near(g.area, {0, 0, 0});
  expect_near(g.centre, {1.5, 0, 0});
  g = face_geometry(pts, Ring{});
  expect_near(g.area, {0, 0, 0});
  expect_near(g.centre, {0, 0, 0});
}

TEST(FvmQuality, OneTetrahedronHasItsCentroidVolumeAndNoInternalFace) {
  tet::TetMesh m = testing::one_tet();
  const TetTopology t = topology_of(m);
  const PolyMesh pm = PolyMesh::from_tets(m.points, t, Ring{0}, patches_of(t));
  const auto [centres, volumes] = pm.cells();
  expect_near(centres[0], {0.25, 0.25, 0.25});
  EXPECT_NEAR(volumes[0], 1.0 / 6, 1e-16);
  const FvmQuality q = pm.quality();
  EXPECT_EQ(q.non_orthogonality, std::vector<double>(4, 0.0));
  EXPECT_EQ(q.skewness, std::vector<double>(4, 0.0));
  EXPECT_EQ(q.max_non_orthogonality, 0.0);
  EXPECT_EQ(q.mean_non_orthogonality, 0.0);
  EXPECT_EQ(q.max_skewness, 0.0);
  EXPECT_EQ(q.severely_non_orthogonal, 0u);
  EXPECT_LT(q.max_openness, 1e-15);
}

TEST(FvmQuality, MirroredTetrahedraMeetOrthogonallyWithTheirCentroidsOffTheFaceCentre) {
  const auto m = two_tets();
  const TetTopology t = topology_of(m);
  const PolyMesh pm = PolyMesh::from_tets(m.points, t, Ring{0, 0}, patches_of(t));
  const FvmQuality q = pm.quality();
  for (std::size_t f = 0; f < pm.faces.size(); ++f) {
    if (pm.neighbour[f] != kNone) {
      EXPECT_NEAR(q.non_orthogonality[f], 0.0, 1e-5);  // acos near 1 magnifies rounding
      // The centres (1/4, 1/4, +-1/4) cross the face at (1/4, 1/4, 0), 1/12 * sqrt(2) from
      // its centroid, over a distance of 1/2.
      EXPECT_NEAR(q.skewness[f], std::sqrt(2.0) / 6, 1e-15);
    } else {
      EXPECT_EQ(q.non_orthogonality[f], 0.0);
      EXPECT_EQ(q.skewness[f], 0.0);
    }
  }
  EXPECT_NEAR(q.max_skewness, std::sqrt(2.0) / 6, 1e-15);
}

// Two hexahedral cells side by side across the face x = 1, the second sheared along y by
// `shear` per unit of x: the line between the centres leans by atan(shear / 2).
PolyMesh sheared_pair(double shear) {
  PolyMesh pm;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 2; ++k) {
      for (int j = 0; j < 2; ++j) {
        const double x = i;
        pm.points.push_back({x, j + (i == 2 ? shear : 0.0), static_cast<double>(k)});
      }
    }
  }
  // Point (i, j, k) is 4i + 2k + j.
  auto id = [](int i, int j, int k) { return static_cast<std::uint32_t>(4 * i + 2 * k + j); };
  auto add = [&pm](Ring ring, std::uint32_t own, std::uint32_t nbr) {
    pm.faces.push_back(std::move(ring));
    pm.owner.push_back(own);
    pm.neighbour.push_back(nbr);
    pm.patch.push_back(nbr == kNone ? 0 : kNone);
  };
  add({id(1, 0, 0), id(1, 1, 0), id(1, 1, 1), id(1, 0, 1)}, 0, 1);
  for (int c = 0; c < 2; ++c) {
    const auto cell = static_cast<std::uint32_t>(c);
    if (c == 0) add({id(0, 0, 0), id(0, 0, 1), id(0, 1, 1), id(0, 1, 0)}, cell, kNone);
    if (c == 1) add({id(2, 0, 0), id(2, 1, 0), id(2, 1, 1), id(2, 0, 1)}, cell, kNone);
    add({id(c, 0, 0), id(c + 1, 0, 0), id(c + 1, 0, 1), id(c, 0, 1)}, cell, kNone);  // y low
    add({id(c, 1, 0), id(c, 1, 1), id(c + 1, 1, 1), id(c + 1, 1, 0)}, cell, kNone);  // y high
    add({id(c, 0, 0), id(c, 1, 0), id(c + 1, 1, 0), id(c + 1, 0, 0)}, cell, kNone);  // z low
    add({id(c, 0, 1), id(c + 1, 0, 1), id(c + 1, 1, 1), id(c, 1, 1)}, cell, kNone);  // z high
  }
  pm.cell_zone = {0, 0};
  return pm;
}

TEST(FvmQuality, NonOrthogonalityAndSkewnessOfALeaningPair) {
  struct Lean {
    double degrees;
    std::uint64_t severe;
  };
  for (const Lean lean : {Lean{0.0, 0}, Lean{30.0, 0}, Lean{69.0, 0}, Lean{71.0, 1}, Lean{80.0, 1}}) {
    const double shear = 2 * std::tan(lean.degrees / 57.29577951308232);
    const PolyMesh pm = sheared_pair(shear);
    ASSERT_EQ(pm.validate(), std::nullopt);
    const auto [centres, volumes] = pm.cells();
    EXPECT_NEAR(volumes[0], 1.0, 1e-12);
    EXPECT_NEAR(volumes[1], 1.0, 1e-12);
    expect_near(centres[1], {1.5, 0.5 + shear / 2, 0.5}, 1e-12);
    const FvmQuality q = pm.quality();
    EXPECT_NEAR(q.non_orthogonality[0], lean.degrees, 1e-5);  // acos near 1 magnifies rounding
    EXPECT_EQ(q.max_non_orthogonality, q.non_orthogonality[0]);
    EXPECT_EQ(q.mean_non_orthogonality, q.non_orthogonality[0]);
    EXPECT_EQ(q.severely_non_orthogonal, lean.severe) << lean.degrees;
    // The line crosses x = 1 at y = 0.5 + shear / 4, a quarter of the shear off the centre.
    EXPECT_NEAR(q.skewness[0], (shear / 4) / std::hypot(1.0, shear / 2), 1e-12);
    EXPECT_LT(q.max_openness, 1e-14);
    for (std::size_t f = 1; f < pm.faces.size(); ++f) {
      EXPECT_EQ(q.non_orthogonality[f], 0.0);
      EXPECT_EQ(q.skewness[f], 0.0);
    }
  }
}

TEST(FvmQuality, AFlatCellKeepsItsEstimatedCentreAndAnOpenCellShowsItsGap) {
  PolyMesh flat;
  flat.points = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
  flat.faces = {{0, 1, 2}, {0, 2, 1}};
  flat.owner = {0, 0};
  flat.neighbour = {kNone, kNone};
  flat.patch = {0, 0};
  flat.cell_zone = {0};
  const auto [centres, volumes] = flat.cells();
  EXPECT_EQ(volumes[0], 0.0);
  expect_near(centres[0], {1, 1, 0});

  // One face of a tetrahedron missing: the gap is that face's area over all four.
  const auto m = testing::one_tet();
  const TetTopology t = topology_of(m);
  PolyMesh open = PolyMesh::from_tets(m.points, t, Ring{0}, patches_of(t));
  open.faces.pop_back();
  open.owner.pop_back();
  open.neighbour.pop_back();
  open.patch.pop_back();
  const double gap = 0.5;                       // the face (0, 1, 2) in the plane z = 0
  const double areas = 0.5 * 3 + std::sqrt(3.0) / 2;
  EXPECT_NEAR(open.quality().max_openness, gap / (areas - gap), 1e-15);
}

}  // namespace
}  // namespace tolvex::topo
