// OpenFOAM patches and finite-volume meshes of volume results, from their labels.

#include "front/foam.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "builder.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using testing::face_record;
using Ids = std::vector<std::uint32_t>;
using Names = std::vector<std::string>;

// One tetrahedron whose topology face k lies on model face k, with tags 5, 5, 6, 6.
Mesh tagged_tet() {
  Mesh m = testing::one_tet();
  // The topology numbers the faces (1, 2, 3), (0, 2, 3), (0, 1, 3), (0, 1, 2).
  m.mesh.faces = {face_record({1, 2, 3}, 5, {0, 1}, 0), face_record({0, 2, 3}, 5, {0, 1}, 1),
                  face_record({0, 1, 3}, 6, {0, 1}, 2), face_record({0, 1, 2}, 6, {0, 1}, 3)};
  return m;
}

TEST(FoamPatches, WithoutNamesEveryFaceIsInTheBoundaryPatch) {
  const FoamPatches p = foam_patches(tagged_tet());
  EXPECT_EQ(p.names, (Names{"boundary"}));
  EXPECT_EQ(p.face_patch, (Ids{0, 0, 0, 0}));
}

TEST(FoamPatches, NamedFacesComeFirstThenTagLabelsThenTheCatchAll) {
  Mesh m = tagged_tet();
  m.labels.face_names = {{"inlet wall", {2}}, {"2nd", {2, 0}}, {"inlet?wall", {3}}};
  m.labels.tag_labels = {{6, "six"}, {5, "tag five"}, {9, "é"}};
  const FoamPatches p = foam_patches(m);
  // Every name makes a patch, whether or not it gets a face; different names that clean to
  // one word take distinct words.
  EXPECT_EQ(p.names, (Names{"inlet_wall", "_2nd", "inlet_wall_2", "tag_five", "six", "_", "boundary"}));
  // Face 2 is named twice and keeps the first; face 1 has no name and goes by its tag;
  // face 3 is named although its tag is labelled.
  EXPECT_EQ(p.face_patch, (Ids{1, 3, 0, 2}));
}

TEST(FoamPatches, AResultWithoutFacesStillNamesEveryPatch) {
  Mesh m = testing::one_tet();
  m.mesh.tets.clear();
  m.mesh.tet_regions.clear();
  m.labels.face_names = {{"a", {0}}};
  m.labels.tag_labels = {{1, "b"}};
  const FoamPatches p = foam_patches(m);
  EXPECT_EQ(p.names, (Names{"a", "b", "boundary"}));
  EXPECT_TRUE(p.face_patch.empty());
}

TEST(FoamPolyMesh, CellZonesFollowTheRegionGroupsWithUngroupedCellsLast) {
  Mesh m = tagged_tet();
  m.mesh.points.push_back({1, 1, 1});
  m.mesh.tets.push_back({1, 2, 3, 4});
  m.mesh.tet_regions = {1, 2};
  m.mesh.faces.clear();
  for (const bool polyhedral : {false, true}) {
    const Mesh bare = m;  // no solids: no groups, every cell in the one extra zone
    const Ids zones = poly_mesh(bare, polyhedral).cell_zone;
    EXPECT_EQ(zones, Ids(polyhedral ? 5 : 2, 0));
    Mesh grouped = m;
    grouped.labels.solids = {SolidInfo{{}, "rock", 2}};
    const topo::PolyMesh pm = poly_mesh(grouped, polyhedral);
    EXPECT_EQ(pm.validate(), std::nullopt);
    if (!polyhedral) {
      EXPECT_EQ(pm.cell_zone, (Ids{1, 0}));
    } else {
      // Nodes 1, 2, 3 lie in both tetrahedra and so in both zones; node 0 only in the first
      // and node 4 only in the second.
      EXPECT_EQ(pm.cell_zone, (Ids{1, 0, 1, 0, 1, 0, 1, 0}));
    }
  }
}

// Two unit boxes side by side along x, labelled "left" and "right", the face x = 0 named
// "inlet", meshed once per test binary.
const Mesh& two_boxes() {
  static const Mesh m = [] {
    Geometry g = testing::ok(Geometry::make(0.5, std::nullopt));
    testing::add_box(g, {0, 0, 0}, {1, 1, 1});
    testing::add_box(g, {1, 0, 0}, {2, 1, 1});
    g.label_solid(0, "left");
    g.label_solid(1, "right");
    testing::ok(g.name(testing::face_near({0, 0.5, 0.5}), "inlet"));
    return testing::ok(g.mesh(MeshOptions{}));
  }();
  return m;
}

TEST(FoamPolyMesh, TwoTouchingBoxesGiveClosedCellsInTheirOwnZones) {
  const Mesh& m = two_boxes();
  const FoamPatches patches = foam_patches(m);
  EXPECT_EQ(patches.names, (Names{"inlet", "boundary"}));
  for (const bool polyhedral : {false, true}) {
    const topo::PolyMesh pm = poly_mesh(m, polyhedral);
    ASSERT_EQ(pm.validate(), std::nullopt);
    const auto [centres, volumes] = pm.cells();
    EXPECT_NEAR(std::accumulate(volumes.begin(), volumes.end(), 0.0), 2.0, 1e-9);
    for (std::size_t c = 0; c < pm.n_cells(); ++c) {
      EXPECT_GT(volumes[c], 0.0);
      // Zone 0 is "left" (x < 1), zone 1 "right".
      ASSERT_LT(pm.cell_zone[c], 2u);
      if (pm.cell_zone[c] == 0) {
        EXPECT_LT(centres[c][0], 1.0);
      } else {
        EXPECT_GT(centres[c][0], 1.0);
      }
    }
    EXPECT_LT(pm.quality().max_openness, 1e-9);
    // The inlet's boundary faces lie on x = 0, and only they.
    for (std::size_t f = 0; f < pm.faces.size(); ++f) {
      if (pm.neighbour[f] != topo::kNone) continue;
      const bool on_inlet = topo::face_geometry(pm.points, pm.faces[f]).centre[0] < 1e-12;
      EXPECT_EQ(pm.patch[f], on_inlet ? 0u : 1u);
    }
  }
  // Every node on the shared face x = 1 has a dual cell on each side.
  const topo::PolyMesh dual = poly_mesh(m, true);
  std::size_t on_interface = 0;
  for (const auto& p : m.mesh.points) on_interface += p[0] == 1.0;
  EXPECT_EQ(dual.n_cells(), m.mesh.points.size() + on_interface);
}

// Two tetrahedra sharing the face (1, 2, 3), which carries tag 7 on model face 9; the
// other faces are boundary faces of tag 5 on model face 2.
Mesh two_tets_with_an_inner_face() {
  Mesh m = testing::one_tet();
  m.mesh.points.push_back({1, 1, 1});
  m.mesh.tets.push_back({1, 2, 3, 4});
  m.mesh.tet_regions = {1, 2};
  m.mesh.faces = {face_record({1, 2, 3}, 7, {1, 2}, 9), face_record({0, 1, 2}, 5, {0, 1}, 2)};
  return m;
}

TEST(FoamFaceZones, NamedInnerFacesThenLabelledTagsEachOnceAndNoBoundaryFace) {
  Mesh m = two_tets_with_an_inner_face();
  const TetView& v = m.view();
  std::uint32_t inner = topo::kNone;
  for (std::size_t f = 0; f < v.topology.faces.size(); ++f) {
    if (v.topology.face_tets[f][1] != topo::kNone) inner = static_cast<std::uint32_t>(f);
  }
  ASSERT_NE(inner, topo::kNone);
  // A name of boundary faces only ("outer") and a labelled tag that only boundary faces
  // carry (5) make no zone; a name or a tag of the inner face makes one each.
  m.labels.face_names = {{"outer", {2}}, {"inner wall", {9, 2}}};
  m.labels.tag_labels = {{7, "seven"}, {5, "five"}};
  const std::vector<topo::FoamZone> zones = face_zones(m);
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].name, "inner_wall");
  EXPECT_EQ(zones[0].labels, (Ids{inner}));
  EXPECT_EQ(zones[1].name, "seven");
  EXPECT_EQ(zones[1].labels, (Ids{inner}));
}

TEST(FoamFaceZones, WriteFoamListsFaceZonesForTetrahedralCellsOnly) {
  Mesh m = two_tets_with_an_inner_face();
  m.labels.tag_labels = {{7, "seven"}};
  m.labels.solids = {SolidInfo{{}, "a", 1}, SolidInfo{{}, "b", 2}};
  const std::string dir = ::testing::TempDir() + "/tolvex_write_foam_zones_" + std::to_string(::getpid());
  for (const bool polyhedral : {false, true}) {
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(write_foam(m, dir, polyhedral).has_value());
    EXPECT_TRUE(std::filesystem::exists(dir + "/cellZones"));
    EXPECT_EQ(std::filesystem::exists(dir + "/faceZones"), !polyhedral);
  }
  std::filesystem::remove_all(dir);
  // The polyMesh writer's failures come back unchanged.
  const auto failed = write_foam(m, std::string("bad\0dir", 7), false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
}

}  // namespace
}  // namespace tolvex::front
