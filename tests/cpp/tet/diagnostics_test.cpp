// The diagnosis of finished meshes: edge use per region, triangles that stray from the
// curved model surfaces, the order of the located defects, and meshed models.

#include "tet/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/parallel.hpp"
#include "tet/assess_fixtures.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet {
namespace {

using K = geom::SurfaceKind;

// Builds a SurfaceFace from three point ids, the pair of regions on its two sides and a surface
// index that defaults to 0, the plane kind in both fixtures.
SurfaceFace face(std::array<std::uint64_t, 3> tri, std::array<std::uint32_t, 2> regions, std::uint32_t surface = 0) {
  SurfaceFace f;
  f.tri = tri;
  f.regions = regions;
  f.surface = surface;
  return f;
}

// The unit corner tetrahedron (region 1) with its four outer faces on a plane kind.
TetMesh corner_tet() {
  TetMesh m;
  // The fifth point, (0.5, -1, 0), belongs to no tetrahedron; the edge cases use it to add a face
  // that hangs off edge (0, 1).
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, -1, 0}};
  m.tets = {{0, 1, 2, 3}};
  m.tet_regions = {1};
  // Every face has region 0 on one side and region 1 on the other, so each of the six edges is
  // used exactly twice under each region and the mesh starts watertight.
  m.faces = {face({0, 1, 2}, {0, 1}), face({0, 1, 3}, {0, 1}), face({0, 2, 3}, {0, 1}), face({1, 2, 3}, {0, 1})};
  m.surfaces = {K::Plane{{0, 0, 0}, {0, 0, 1}}};
  m.point_class.assign(m.points.size(), PointClass::interior());
  return m;
}

// Keeps the defects of one kind in the order diagnose listed them, so the expected lists must
// follow that order.
std::vector<Defect> of_kind(const Diagnosis& d, DefectKind kind) {
  std::vector<Defect> out;
  for (const Defect& x : d.defects) {
    if (x.kind == kind) out.push_back(x);
  }
  return out;
}

struct EdgeCase {
  std::string name;
  std::function<void(TetMesh&)> edit;
  bool watertight;
  // (midpoint, count) of every non-manifold edge, by ascending point pair.
  std::vector<std::pair<Point, double>> marked;
};

// Pop removes face (1, 2, 3), leaving edges (1,2), (1,3) and (2,3) used once each, listed by
// ascending point pair. Adding face (0, 1, 4) gives edge (0,1) three uses and the new edges (0,4)
// and (1,4) one use each.
TEST(Diagnose, CountsEdgeUsesPerRegion) {
  // kNoId stands for a missing side, and the last case expects it to be counted like any other
  // region.
  const std::uint32_t none = kNoId;
  const std::vector<EdgeCase> cases{
      {"closed region", [](TetMesh&) {}, true, {}},
      {"hole", [](TetMesh& m) { m.faces.pop_back(); }, false,
       {{{0.5, 0.5, 0}, 1}, {{0.5, 0, 0.5}, 1}, {{0, 0.5, 0.5}, 1}}},
      {"three faces on an edge", [](TetMesh& m) { m.faces.push_back(face({0, 1, 4}, {0, 1})); }, false,
       {{{0.5, 0, 0}, 3}, {{0.25, -0.5, 0}, 1}, {{0.75, -0.5, 0}, 1}}},
      {"one region on both sides takes no part", [](TetMesh& m) { m.faces.push_back(face({0, 1, 4}, {1, 1})); }, true,
       {}},
      {"closed between two regions",
       [](TetMesh& m) {
         for (SurfaceFace& f : m.faces) f.regions = {1, 2};
       },
       true, {}},
      {"a missing side counts as a region",
       [](TetMesh& m) {
         for (SurfaceFace& f : m.faces) f.regions = {0, none};
         m.faces.push_back(face({0, 1, 4}, {1, none}));
       },
       // Edge (0, 1) is used three times under none and once under region 1: the larger
       // count stands for it.
       false, {{{0.5, 0, 0}, 3}, {{0.25, -0.5, 0}, 1}, {{0.75, -0.5, 0}, 1}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesh m = corner_tet();
    c.edit(m);
    const Diagnosis d = diagnose(m);
    EXPECT_EQ(d.watertight, c.watertight);
    std::vector<std::pair<Point, double>> got;
    for (const Defect& x : of_kind(d, DefectKind::NonmanifoldEdge)) got.push_back({x.pos, x.value});
    EXPECT_EQ(d.n_nonmanifold_edges, c.marked.size());
    // Exact equality on midpoints is expected, which holds here because every coordinate is a half
    // or quarter.
    EXPECT_EQ(got, c.marked);
  }
}

// Faces on a unit sphere about the origin (surface 1): a large one whose corners are on
// the sphere and whose centroid is not (a bridge), one with a corner a unit off (a
// straddler), a degenerate one two units off, and a small one on the sphere.
TetMesh sphere_faces() {
  TetMesh m;
  // Point (s, s, 0) lies on the unit sphere, so the small face (0, 5, 6) stays close to the sphere
  // at its corners and its centroid.
  const double s = std::sqrt(0.5);
  m.points = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {s, s, 0}, {0.99, 0.1, 0.0995}};
  m.faces = {face({0, 1, 2}, {0, 1}, 1), face({0, 1, 3}, {0, 1}, 1), face({4, 4, 4}, {0, 1}, 1),
             face({0, 5, 6}, {0, 1}, 1)};
  m.surfaces = {K::Plane{{0, 0, 0}, {0, 0, 1}}, K::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}};
  m.point_class.assign(m.points.size(), PointClass::interior());
  return m;
}

struct DeviationCase {
  std::string name;
  std::function<void(TetMesh&)> edit;
  std::vector<DefectKind> kinds;  // of the straddler and bridge defects, in order
  double max_deviation;
};

TEST(Diagnose, TellsStraddlersFromBridgeFacesAgainstAllCurvedSurfaces) {
  // Face (0, 1, 2) has corners on the unit sphere and centroid (1/3, 1/3, 1/3) at distance
  // 1/sqrt(3), so its gap is 1 - 0.577 = 0.423.
  const double bridge = 1 - 1 / std::sqrt(3.0);
  // In the first case the maximum of 2.0 comes from the degenerate face at (0, 0, 3), yet that
  // face adds no straddler or bridge defect. Exempting it drops the maximum to the bridge gap, not
  // the straddler's unit offset, and the out-of-range id 99 in the exempt list must not throw. A
  // radius-2 sphere passes through (0, 0, 2), so the straddler disappears and the degenerate face
  // is 1 from it.
  const std::vector<DeviationCase> cases{
      {"one sphere", [](TetMesh&) {}, {DefectKind::BridgeFace, DefectKind::Straddler}, 2.0},
      {"the degenerate face exempt", [](TetMesh& m) { m.exempt_faces = {2, 99}; },
       {DefectKind::BridgeFace, DefectKind::Straddler}, bridge},
      {"a second sphere through the far corner",
       [](TetMesh& m) { m.surfaces.push_back(K::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0}); },
       {DefectKind::BridgeFace}, 1.0},
      {"all faces on the plane",
       [](TetMesh& m) {
         // Pointing every face at the plane, or turning surface 1 into a plane, must leave no
         // deviation at all.
         for (SurfaceFace& f : m.faces) f.surface = 0;
       },
       {}, 0.0},
      {"no curved surface",
       [](TetMesh& m) { m.surfaces[1] = K::Plane{{0, 0, 0}, {1, 0, 0}}; }, {}, 0.0},
  };
  for (const DeviationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesh m = sphere_faces();
    c.edit(m);
    const Diagnosis d = diagnose(m);
    std::vector<DefectKind> kinds;
    for (const Defect& x : d.defects) {
      if (x.kind == DefectKind::Straddler || x.kind == DefectKind::BridgeFace) kinds.push_back(x.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_NEAR(d.max_surface_deviation, c.max_deviation, 1e-12);
    EXPECT_EQ(d.n_straddlers, std::size_t(std::count(kinds.begin(), kinds.end(), DefectKind::Straddler)));
    EXPECT_EQ(d.n_bridge_faces, std::size_t(std::count(kinds.begin(), kinds.end(), DefectKind::BridgeFace)));
  }
  const Diagnosis d = diagnose(sphere_faces());
  const auto bridges = of_kind(d, DefectKind::BridgeFace);
  const auto straddlers = of_kind(d, DefectKind::Straddler);
  ASSERT_EQ(bridges.size(), 1u);
  ASSERT_EQ(straddlers.size(), 1u);
  EXPECT_NEAR(bridges[0].value, bridge, 1e-12);
  // The reported position is the face centroid: 1/3 in x for the bridge, and (0 + 0 + 2) / 3 = 2/3
  // in z for the straddler face (0, 1, 3).
  EXPECT_NEAR(bridges[0].pos[0], 1.0 / 3, 1e-15);
  EXPECT_NEAR(straddlers[0].value, 1.0, 1e-12);
  EXPECT_NEAR(straddlers[0].pos[2], 2.0 / 3, 1e-15);
}

TEST(Diagnose, ListsSliversThenOpenEdgesThenStraddlers) {
  TetMesh m = sphere_faces();
  // A flat tetrahedron and a good one: one sliver.
  m.points.push_back({0.5, 0.5, 0.0});
  // Points 0, 1, 5 and 7 all have z = 0, so the first tetrahedron has zero volume and is the one
  // sliver. The open sphere faces supply the other defects.
  m.tets = {{0, 1, 5, 7}, {0, 1, 2, 4}};
  m.tet_regions = {1, 1};
  const Diagnosis d = diagnose(m);
  EXPECT_EQ(d.quality.slivers, (std::vector<std::size_t>{0}));
  ASSERT_FALSE(d.defects.empty());
  EXPECT_EQ(d.defects[0].kind, DefectKind::Sliver);
  // The sliver's position is the mean of its four corners and its value is 0 for the flat
  // tetrahedron.
  EXPECT_EQ(d.defects[0].pos, (Point{(1 + 0 + std::sqrt(0.5) + 0.5) * 0.25, (0 + 1 + std::sqrt(0.5) + 0.5) * 0.25, 0}));
  EXPECT_EQ(d.defects[0].value, 0.0);
  std::vector<DefectKind> kinds;
  for (const Defect& x : d.defects) {
    // Collapses runs of equal kinds so the check sees the order of the groups: slivers, then
    // non-manifold edges, then bridge faces, then straddlers.
    if (kinds.empty() || kinds.back() != x.kind) kinds.push_back(x.kind);
  }
  EXPECT_EQ(kinds, (std::vector<DefectKind>{DefectKind::Sliver, DefectKind::NonmanifoldEdge, DefectKind::BridgeFace,
                                            DefectKind::Straddler}));
  EXPECT_EQ(d.n_points, m.points.size());
  EXPECT_EQ(d.n_faces, m.faces.size());
  EXPECT_EQ(d.quality, quality_stats(m));
}

TEST(Diagnose, NamesTheKindsInTheirOrder) {
  const std::vector<std::string> names{"sliver",    "nonmanifold_edge", "straddler",      "bridge_face",
                                       "uncovered", "excess",           "feature_missed", "mislabeled"};
  // kind_name is checked against each enum value cast from 0 to 7, so the names follow the
  // enumerator order.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(kind_name(static_cast<DefectKind>(i)), names[i]);
}

TEST(Diagnose, RefusesAPointIdOutOfRange) {
  TetMesh m = corner_tet();
  // Point id 99 is past the five points and must raise InternalError rather than read out of
  // bounds.
  m.faces[0].tri[2] = 99;
  EXPECT_THROW(diagnose(m), InternalError);
  m = corner_tet();
  // With a sphere added there are two surfaces, so surface index 5 is out of range and must also
  // throw.
  m.faces[0].surface = 5;
  m.surfaces.push_back(K::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0});
  EXPECT_THROW(diagnose(m), InternalError);
}

TEST(Diagnose, MeshedModelsAreWatertightAndOnTheirSurfacesOnAnyThreadCount) {
  for (const auto& c : testing::meshed_cases()) {
    SCOPED_TRACE(c.name);
    const TetMesh& mesh = testing::meshed(c).mesh;
    const Diagnosis d = diagnose(mesh);
    EXPECT_TRUE(d.watertight);
    EXPECT_EQ(d.n_nonmanifold_edges, 0u);
    EXPECT_EQ(d.n_straddlers, 0u);
    EXPECT_EQ(d.n_bridge_faces, 0u);
    // On a meshed model the only defects allowed are slivers, one defect for each.
    EXPECT_EQ(d.defects.size(), d.quality.slivers.size());
    bool curved = false;
    for (const K& k : mesh.surfaces) curved = curved || !k.is_flat();
    if (curved) {
      EXPECT_GT(d.max_surface_deviation, 0.0);
      // A curved model must show some chordal deviation, but less than a tenth of the mesh size h
      // of that case.
      EXPECT_LT(d.max_surface_deviation, 0.1 * c.h);
    } else {
      EXPECT_EQ(d.max_surface_deviation, 0.0);
    }
    // Holding the result in an optional lets the single-thread run sit inside its own scope. The
    // ThreadLimit then ends before the comparison, which demands an identical Diagnosis.
    std::optional<Diagnosis> one;
    {
      ThreadLimit limit(1);
      one = diagnose(mesh);
    }
    EXPECT_EQ(*one, d);
  }
}

}  // namespace
}  // namespace tolvex::tet
