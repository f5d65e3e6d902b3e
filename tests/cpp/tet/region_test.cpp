#include "tet/volume/region.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "brep/brep.hpp"
#include "exact/log.hpp"
#include "tet/volume/tets.hpp"
#include "tet/volume_fixtures.hpp"

namespace {

using tolvex::brep::Brep;
using tolvex::tet::Boundary;
using tolvex::tet::volume::Check;
using tolvex::tet::volume::check_keeping;
using tolvex::tet::volume::Kept;
using Point = std::array<double, 3>;
using Tri = std::array<std::uint32_t, 3>;

// A boundary whose faces all bound region 1 (region 0 beyond), each with a plane carrier
// unless listed in `curved`, and one model edge per chain, used by face 0.
struct Model {
  Boundary boundary;
  Brep brep;
};
Model model(std::vector<Point> points, std::vector<std::vector<Tri>> faces, std::vector<std::vector<std::uint32_t>> chains,
            std::set<std::uint32_t> curved = {}) {
  Model m;
  m.boundary.points = std::move(points);
  m.boundary.face_tris = std::move(faces);
  m.boundary.chains = std::move(chains);
  for (std::uint32_t i = 0; i < m.boundary.face_tris.size(); ++i) {
    tolvex::brep::Face f;
    f.region_front = 0;
    f.region_back = 1;
    f.carrier = i;
    m.brep.faces.push_back(f);
    m.brep.surfaces.push_back(curved.contains(i) ? tolvex::brep::Surface(tolvex::brep::Surface::Cylinder{})
                                                 : tolvex::brep::Surface());
  }
  for (std::uint32_t e = 0; e < m.boundary.chains.size(); ++e) {
    m.brep.edges.emplace_back();
    m.brep.edges.back().coedges = {e};
    m.brep.coedges.push_back({e, 0, true});
  }
  return m;
}

using tolvex::tet::testing::sphere_points;

// The hull triangles of points on a sphere, as one face.
std::vector<Tri> hull(const std::vector<Point>& points) {
  return tolvex::tet::testing::boundary_of(tolvex::tet::volume::delaunay::Delaunay(points).tets());
}

// Tetrahedra as a set of sorted vertex-position quadruples.
std::set<std::array<Point, 4>> tet_set(const Kept& k) {
  std::set<std::array<Point, 4>> out;
  for (const auto& t : k.delaunay.tets()) {
    std::array<Point, 4> q{k.points[t[0]], k.points[t[1]], k.points[t[2]], k.points[t[3]]};
    std::sort(q.begin(), q.end());
    out.insert(q);
  }
  return out;
}

std::vector<std::string> events() {
  std::vector<std::string> out;
  for (const auto& e : tolvex::exact::log::take().events) out.push_back(e.stage + ": " + e.message);
  return out;
}

TEST(RegionCheck, TheFirstRoundBuildsAfreshWithoutAnEvent) {
  const auto pts = sphere_points(20, 1);
  const Model m = model(pts, {hull(pts)}, {});
  tolvex::exact::log::clear();
  auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(kept.points, pts);  // the region's points in ascending id order
  EXPECT_EQ(kept.delaunay.validate(), std::nullopt);
  EXPECT_EQ(kept.delaunay.tets().size() > 0, true);
  // Another region has no points at all.
  auto [none, empty] = check_keeping(m.boundary, m.brep, 2, std::nullopt);
  EXPECT_TRUE(empty.points.empty());
  EXPECT_TRUE(empty.delaunay.tets().empty());
}

struct RoundCase {
  const char* name;
  int points;
  int replaced;     // points moved to new places in the second round
  bool outside;     // the first of them just beyond the kept box
  const char* event;
};

class RegionRounds : public ::testing::TestWithParam<RoundCase> {};

// Whatever the check does, the kept tetrahedralization is the Delaunay tetrahedralization
// of the new round's points; the event says whether it was updated or built afresh.
TEST_P(RegionRounds, KeepOrRebuildAndSaySo) {
  const RoundCase& c = GetParam();
  auto pts = sphere_points(c.points, 11);
  const Model first = model(pts, {hull(pts)}, {});
  auto kept = check_keeping(first.boundary, first.brep, 1, std::nullopt).second;
  const auto box_max = kept.delaunay.box_max;
  auto moved = sphere_points(c.replaced, 99);
  for (int i = 0; i < c.replaced; ++i) {
    for (double& x : moved[i]) x *= 0.9;  // inside the box
    pts[2 * i + 1] = moved[i];
  }
  if (c.outside) pts[1][0] = std::nextafter(box_max[0], 10.0);
  std::vector<Tri> tris = hull(pts);
  // Shuffle the ids: points are matched by position, not by id.
  std::vector<std::uint32_t> perm(pts.size());
  std::iota(perm.begin(), perm.end(), 0u);
  std::shuffle(perm.begin(), perm.end(), std::mt19937(5));
  std::vector<Point> shuffled(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) shuffled[perm[i]] = pts[i];
  for (Tri& t : tris) {
    for (auto& v : t) v = perm[v];
  }
  const Model second = model(shuffled, {tris}, {});
  tolvex::exact::log::clear();
  auto [check, updated] = check_keeping(second.boundary, second.brep, 1, std::move(kept));
  EXPECT_EQ(events(), std::vector<std::string>{std::string("volume.check: ") + c.event}) << c.name;
  ASSERT_EQ(updated.delaunay.validate(), std::nullopt);
  Kept fresh;
  fresh.points = pts;
  fresh.delaunay = tolvex::tet::volume::delaunay::Delaunay(pts);
  EXPECT_EQ(tet_set(updated), tet_set(fresh)) << c.name;
  EXPECT_EQ(std::set<Point>(updated.points.begin(), updated.points.end()), std::set<Point>(pts.begin(), pts.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRounds,
    ::testing::Values(RoundCase{"unchanged", 16, 0, false, "region 1: 0 points gone, 0 new, kept"},
                      RoundCase{"two_of_ten_gone", 10, 2, false, "region 1: 2 of 10 points gone, made afresh"},
                      RoundCase{"two_of_sixteen_gone", 16, 2, false, "region 1: 2 points gone, 2 new, kept"},
                      // A new point beyond the kept box is not inserted into the kept
                      // tetrahedralization, and the event says it was built afresh.
                      RoundCase{"new_point_beyond_the_box", 16, 1, true,
                                "region 1: 1 of 16 points gone, made afresh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionCheck, ANewPointOnTheKeptBoxIsInserted) {
  auto pts = sphere_points(16, 11);
  const Model first = model(pts, {hull(pts)}, {});
  auto kept = check_keeping(first.boundary, first.brep, 1, std::nullopt).second;
  pts[3] = {kept.delaunay.box_max[0], 0.0, 0.0};
  const Model second = model(pts, {hull(pts)}, {});
  tolvex::exact::log::clear();
  auto updated = check_keeping(second.boundary, second.brep, 1, std::move(kept)).second;
  EXPECT_EQ(events(), std::vector<std::string>{"volume.check: region 1: 1 points gone, 1 new, kept"});
  EXPECT_EQ(updated.points.back(), pts[3]);
}

// The unit cube's corners: faces 0 (z = 0, corners 0 1 2 3 counterclockwise from above),
// then the other five; face 0 split along the diagonal (0, 2) or (1, 3).
std::vector<Point> cube() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}; }
std::vector<std::vector<Tri>> cube_faces(bool diagonal02) {
  std::vector<std::vector<Tri>> f;
  f.push_back(diagonal02 ? std::vector<Tri>{{0, 2, 1}, {0, 3, 2}} : std::vector<Tri>{{0, 3, 1}, {1, 3, 2}});
  f.push_back({{4, 5, 6}, {4, 6, 7}});
  f.push_back({{0, 1, 5}, {0, 5, 4}});
  f.push_back({{1, 2, 6}, {1, 6, 5}});
  f.push_back({{2, 3, 7}, {2, 7, 6}});
  f.push_back({{3, 0, 4}, {3, 4, 7}});
  return f;
}

bool tet_edge(const Kept& k, const Point& a, const Point& b) {
  for (const auto& t : k.delaunay.tets()) {
    int hits = 0;
    for (std::uint32_t v : t) hits += k.points[v] == a || k.points[v] == b;
    if (hits == 2) return true;
  }
  return false;
}

TEST(RegionCheck, ACurvedFaceListsTheDiagonalThatTheTetrahedralizationLacks) {
  // The cube's corners are cospherical: the tetrahedralization takes one diagonal of the
  // bottom square, so exactly one of the two splits lacks its diagonal, and a flip mends it.
  int listed = 0;
  for (bool d02 : {true, false}) {
    const Model m = model(cube(), cube_faces(d02), {}, {0});
    auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
    const std::uint32_t a = d02 ? 0 : 1, b = d02 ? 2 : 3;
    const bool lacks = !tet_edge(kept, cube()[a], cube()[b]);
    if (lacks) {
      ASSERT_EQ(check.face_edges.size(), 1u);
      EXPECT_EQ(check.face_edges[0], (Check::FaceEdge{a, b, 0, true}));
      ++listed;
    } else {
      EXPECT_TRUE(check.face_edges.empty());
    }
    EXPECT_TRUE(check.missing.empty());
  }
  EXPECT_EQ(listed, 1);
}

TEST(RegionCheck, AFlatPlaneFaceListsNothingAndOneVertexOffItsPlaneMakesItListed) {
  // A point inside the cube above the bottom square's centre.
  auto model_of = [](double lift, bool d02) {
    auto pts = cube();
    pts[3][2] = lift;
    pts.push_back({0.5, 0.5, 0.2});
    auto faces = cube_faces(d02);
    faces.push_back({{8, 4, 5}});
    return model(pts, faces, {});
  };
  int lacking = 0;
  for (bool d02 : {true, false}) {
    const Model m = model_of(0.0, d02);
    auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
    lacking += !tet_edge(kept, m.boundary.points[d02 ? 0 : 1], m.boundary.points[d02 ? 2 : 3]);
    EXPECT_TRUE(check.face_edges.empty());
  }
  EXPECT_EQ(lacking, 1);
  // Corner 3 lifted off the plane: the face is checked, and it lacks (1, 3).
  const Model m = model_of(1e-3, false);
  auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
  ASSERT_FALSE(tet_edge(kept, m.boundary.points[1], m.boundary.points[3]));
  EXPECT_EQ(check.face_edges, (std::vector<Check::FaceEdge>{{1, 3, 0, true}}));
}

// The cube and point above turned off the model axes, each face on its turned carrier
// plane: its corners are rounded off their planes, but a face is as flat as along the
// axes, and no edge inside it is listed, though the tetrahedralization lacks one of the
// bottom's two diagonals as before. One corner lifted off the bottom's plane by far more
// than the rounding makes the bottom listed again.
struct Turn {
  const char* name;
  Point axis;
  double angle;
};

class RegionTurned : public ::testing::TestWithParam<Turn> {};

TEST_P(RegionTurned, APlaneFaceTurnedOffTheAxesIsFlat) {
  const Turn& turn = GetParam();
  const double n = std::sqrt(turn.axis[0] * turn.axis[0] + turn.axis[1] * turn.axis[1] + turn.axis[2] * turn.axis[2]);
  const Point k{turn.axis[0] / n, turn.axis[1] / n, turn.axis[2] / n};
  const double c = std::cos(turn.angle), s = std::sin(turn.angle);
  // Rodrigues' rotation of p about k.
  auto turned = [&](const Point& p) {
    const double kp = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
    const Point x{k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
    Point out;
    for (int i = 0; i < 3; ++i) out[i] = p[i] * c + x[i] * s + k[i] * kp * (1 - c);
    return out;
  };
  // Per face of cube_faces: a corner on it and its outward normal.
  const std::vector<std::pair<Point, Point>> planes{{{0, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, 0, 1}},
                                                    {{0, 0, 0}, {0, -1, 0}}, {{1, 0, 0}, {1, 0, 0}},
                                                    {{0, 1, 0}, {0, 1, 0}},  {{0, 0, 0}, {-1, 0, 0}}};
  auto model_of = [&](double lift, bool d02) {
    std::vector<Point> pts = cube();
    pts[3][2] = lift;
    pts.push_back({0.5, 0.5, 0.2});
    for (Point& p : pts) p = turned(p);
    auto faces = cube_faces(d02);
    faces.push_back({{8, 4, 5}});
    Model m = model(pts, faces, {});
    for (std::size_t f = 0; f < planes.size(); ++f) {
      const Point nrm = turned(planes[f].second);
      // Any unit direction in the plane will do for the chart axes.
      const Point u = turned(f < 2 ? Point{1, 0, 0} : f % 2 == 0 ? Point{1, 0, 0} : Point{0, 0, 1});
      const Point v{nrm[1] * u[2] - nrm[2] * u[1], nrm[2] * u[0] - nrm[0] * u[2], nrm[0] * u[1] - nrm[1] * u[0]};
      m.brep.surfaces[f] = tolvex::brep::Surface(tolvex::brep::Surface::Plane{turned(planes[f].first), u, v, nrm});
    }
    return m;
  };
  int lacking = 0;
  for (bool d02 : {true, false}) {
    const Model m = model_of(0.0, d02);
    auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
    lacking += !tet_edge(kept, m.boundary.points[d02 ? 0 : 1], m.boundary.points[d02 ? 2 : 3]);
    EXPECT_TRUE(check.face_edges.empty()) << "diagonal (0, 2): " << d02;
  }
  EXPECT_EQ(lacking, 1);
  const Model m = model_of(1e-3, false);
  auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
  ASSERT_FALSE(tet_edge(kept, m.boundary.points[1], m.boundary.points[3]));
  EXPECT_EQ(check.face_edges, (std::vector<Check::FaceEdge>{{1, 3, 0, true}}));
}

INSTANTIATE_TEST_SUITE_P(RegionCheck, RegionTurned,
                         ::testing::Values(Turn{"AboutX", {1, 0, 0}, 0.7}, Turn{"AboutADiagonal", {1, 1, 1}, 0.3},
                                           Turn{"AboutASkewAxis", {1, 2, 3}, 1.9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegionCheck, ModelEdgeSegmentsAreListedOnlyAsMissingAndOnce) {
  for (bool d02 : {true, false}) {
    const std::uint32_t a = d02 ? 0 : 1, b = d02 ? 2 : 3;
    // Cube edges that are tetrahedralization edges, the diagonal as a chain of its own, and
    // the same diagonal again backwards.
    const Model m = model(cube(), cube_faces(d02), {{0, 1, 2}, {4, 5}, {a, b}, {b, a}}, {0});
    auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
    EXPECT_TRUE(check.face_edges.empty());
    if (tet_edge(kept, cube()[a], cube()[b])) {
      EXPECT_TRUE(check.missing.empty());
    } else {
      EXPECT_EQ(check.missing, (std::vector<std::array<std::uint32_t, 2>>{{a, b}}));
    }
  }
}

TEST(RegionCheck, AnEdgeOnTheBorderOfAFacesTrianglesIsNoDiagonal) {
  // Face 0 curved and holding one triangle of the bottom square; the other triangle is a
  // face of its own, so the diagonal borders face 0.
  int listed = 0;
  for (bool d02 : {true, false}) {
    auto faces = cube_faces(d02);
    faces.push_back({faces[0][1]});
    faces[0].pop_back();
    const Model m = model(cube(), faces, {}, {0});
    const auto check = check_keeping(m.boundary, m.brep, 1, std::nullopt).first;
    for (const auto& e : check.face_edges) {
      EXPECT_EQ(e.face, 0u);
      EXPECT_FALSE(e.diagonal);
    }
    listed += static_cast<int>(check.face_edges.size());
  }
  EXPECT_EQ(listed, 1);
}

// A spike through a triangle: F = (0, 1, 2) in the plane z = 0 (face 0), and the apex 3
// just above F joined to 4, 5, 6 below it, so that the edges (3, 4), (3, 5) and (3, 6)
// pass through F. Every edge of the hull and of the spike is an edge of the
// tetrahedralization and F is not a face of it, which no edge test can see.
std::vector<Point> spike() {
  return {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, 0.1}, {0.8, 0.8, -1}, {1.6, 0.8, -1}, {0.8, 1.6, -1},
          {1, 2, 1}, {2, 1, 1}};
}

struct Pierced {
  const char* name;
  std::vector<std::vector<Tri>> faces;
  std::vector<std::vector<std::uint32_t>> chains;
  std::set<std::uint32_t> curved;
  std::vector<std::array<std::uint32_t, 2>> missing;
  std::vector<Check::FaceEdge> face_edges;
  friend void PrintTo(const Pierced& p, std::ostream* os) { *os << p.name; }
};

class RegionPierced : public ::testing::TestWithParam<Pierced> {};

TEST_P(RegionPierced, ATriangleThatABoundaryEdgePassesThroughHasBothSplit) {
  const Pierced& c = GetParam();
  const Model m = model(spike(), c.faces, c.chains, c.curved);
  auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
  const auto& pts = m.boundary.points;
  for (const auto& t : kept.delaunay.tets()) {
    std::set<Point> corners{kept.points[t[0]], kept.points[t[1]], kept.points[t[2]], kept.points[t[3]]};
    ASSERT_FALSE(corners.contains(pts[0]) && corners.contains(pts[1]) && corners.contains(pts[2]));
  }
  for (const auto& tris : c.faces) {
    for (const Tri& t : tris) {
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(tet_edge(kept, pts[t[k]], pts[t[(k + 1) % 3]]));
    }
  }
  EXPECT_EQ(check.missing, c.missing);
  EXPECT_EQ(check.face_edges, c.face_edges);
}

INSTANTIATE_TEST_SUITE_P(
    RegionCheck, RegionPierced,
    ::testing::Values(
        // Both faces curved: the pierced triangle's sides and the three edges through it.
        Pierced{"SpikeThroughATriangle",
                {{{0, 1, 2}}, {{3, 4, 5}, {3, 5, 6}, {3, 6, 4}}},
                {},
                {0, 1},
                {},
                {{0, 1, 0, false}, {0, 2, 0, false}, {1, 2, 0, false}, {3, 4, 1, false}, {3, 5, 1, false},
                 {3, 6, 1, false}}},
        // A side of the pierced triangle on a model edge goes with the missing segments; a
        // flat face's edges lie on its plane already and only the spike is split.
        Pierced{"ModelEdgeSegmentsAsMissingAndFlatFacesLeftOut",
                {{{0, 1, 2}}, {{3, 4, 5}, {3, 5, 6}, {3, 6, 4}}},
                {{0, 1}},
                {1},
                {{0, 1}},
                {{3, 4, 1, false}, {3, 5, 1, false}, {3, 6, 1, false}}},
        // The apex's triangles stay above F: only tetrahedralization edges that bound
        // nothing pass through F, which the fill recovers, so nothing is listed.
        Pierced{"OnlyInnerEdgesThroughATriangle",
                {{{0, 1, 2}}, {{4, 5, 6}}, {{3, 7, 8}}},
                {},
                {0, 1, 2},
                {},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A face mesh whose new point fell exactly on a corner another face keeps (point 8 on
// corner 6, as a new point of a spline face folded onto a model vertex): the later id
// stands for both in the tetrahedralization, so every side at the earlier one is listed
// missing, and the test for pierced triangles skips the triangles that lack those sides
// instead of stopping the run.
TEST(RegionCheck, ACornerTwiceAtOnePlaceListsTheSidesAtTheEarlierOne) {
  auto pts = cube();
  pts.push_back(pts[6]);
  auto faces = cube_faces(true);
  faces[1] = {{4, 5, 8}, {4, 8, 7}};
  const Model m = model(pts, faces, {}, {3, 4});
  auto [check, kept] = check_keeping(m.boundary, m.brep, 1, std::nullopt);
  std::set<std::array<std::uint32_t, 3>> at_six;
  for (const auto& e : check.face_edges) {
    if (e.a == 6 || e.b == 6) at_six.insert({e.a, e.b, e.face});
  }
  EXPECT_EQ(at_six, (std::set<std::array<std::uint32_t, 3>>{{1, 6, 3}, {2, 6, 3}, {5, 6, 3}, {2, 6, 4}, {6, 7, 4}}));
}

}  // namespace
