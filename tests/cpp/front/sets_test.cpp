// Named sets of results: which cells, faces and edges each name holds, and which name
// wins where two sources give one.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "front/mesh.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using testing::face_record;
using testing::ok;
using Ids = std::vector<std::uint32_t>;
using Tri = std::array<std::uint32_t, 3>;

// Two tetrahedra sharing the face (1, 2, 3): (0, 1, 2, 3) in region 1 and (1, 2, 3, 4) in
// region 2. Boundary records carry tags 1, 2, 2, 3, 0, 0 on model faces 10, 11, 11, 13,
// 13, 13; the shared face is model face 12 with tag 0. Segments lie on model edges 20
// (points 0-1) and 21 (points 1-2).
Mesh two_tets() {
  Mesh m;
  m.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  m.mesh.tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
  m.mesh.tet_regions = {1, 2};
  // Faces 3 (1,2,3) and 4 onwards carry region pairs {1,2} and {0,2}, so only (1,2,3) lacks a
  // region 0 side.
  m.mesh.faces = {face_record({0, 1, 2}, 1, {0, 1}, 10), face_record({0, 1, 3}, 2, {0, 1}, 11),
                  face_record({0, 2, 3}, 2, {0, 1}, 11), face_record({1, 2, 3}, 0, {1, 2}, 12),
                  face_record({1, 2, 4}, 3, {0, 2}, 13), face_record({1, 3, 4}, 0, {0, 2}, 13),
                  face_record({2, 3, 4}, 0, {0, 2}, 13)};
  // Each segment is written as two points and a model edge id.
  m.mesh.edge_segments = {{0, 1, 20}, {1, 2, 21}};
  // Solid 2 has no name, so its cell set takes the fallback name "region_2".
  m.labels.solids = {SolidInfo{{}, "A", 1}, SolidInfo{{}, std::nullopt, 2}};
  return m;
}

// The view face ids of the triangles, ascending.
Ids face_ids(const TetView& v, std::vector<Tri> tris) {
  Ids out;
  for (const Tri& t : tris) {
    // View faces are stored as sorted vertex triples, so the key is sorted before the search. An
    // unknown triangle throws instead of yielding the end position as an id.
    const Tri key = topo::sorted3(t[0], t[1], t[2]);
    const auto it = std::find(v.topology.faces.begin(), v.topology.faces.end(), key);
    if (it == v.topology.faces.end()) throw std::runtime_error("no such face");
    out.push_back(static_cast<std::uint32_t>(it - v.topology.faces.begin()));
  }
  // Sorted because each set lists its ids in ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

// The six faces with a region 0 side; the shared face (1,2,3) is left out.
const std::vector<Tri> kOuter{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}};

struct FaceSetCase {
  const char* what;
  std::map<std::uint32_t, std::string> tag_labels;
  std::vector<NamedIds> face_names;
  std::map<std::string, std::vector<Tri>> want;  // every face set, "boundary" included
};

TEST(MeshSets, FaceSetsByTagLabelFaceNameAndBoundary) {
  // In case two, tag 1 gives (0,1,2) and the face name on model face 13 adds that face's three
  // triangles to the same "inlet" set. In case three, the tag labelled "boundary" is dropped and
  // the set stays kOuter. In case four, a face name "boundary" replaces the set, even with an
  // interior face. Names that match nothing still appear, as empty sets.
  const std::vector<FaceSetCase> cases{
      {"two tags with one label share its set", {{1, "walls"}, {2, "walls"}}, {},
       {{"walls", {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}}}, {"boundary", kOuter}}},
      {"a face name equal to a tag label adds its faces", {{1, "inlet"}}, {{"inlet", {13}}},
       {{"inlet", {{0, 1, 2}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}}}, {"boundary", kOuter}}},
      {"a tag labelled boundary gives way to the boundary set", {{2, "boundary"}, {3, "top"}}, {},
       {{"boundary", kOuter}, {"top", {{1, 2, 4}}}}},
      {"a face name boundary replaces the boundary set", {}, {{"boundary", {12}}}, {{"boundary", {{1, 2, 3}}}}},
      {"a label or name matching nothing is an empty set", {{9, "none"}}, {{"nothing", {99}}},
       {{"none", {}}, {"nothing", {}}, {"boundary", kOuter}}},
  };
  for (const FaceSetCase& c : cases) {
    Mesh m = two_tets();
    m.labels.tag_labels = c.tag_labels;
    m.labels.face_names = c.face_names;
    const Sets s = m.sets();
    std::map<std::string, Ids> want;
    // Expected triangles become ids through the same view whose ids the sets use.
    for (const auto& [name, tris] : c.want) want[name] = face_ids(m.view(), tris);
    EXPECT_EQ(s.faces, want) << c.what;
  }
}

TEST(MeshSets, CellsEdgesPatchesAndCurves) {
  Mesh m = two_tets();
  m.labels.edge_names = {{"rim", {21}}, {"gone", {}}};
  const Sets s = m.sets();
  const TetView& v = m.view();
  EXPECT_EQ(s.cells, (std::map<std::string, Ids>{{"A", {0}}, {"region_2", {1}}}));

  auto edge_id = [&](std::uint32_t a, std::uint32_t b) {
    // Edges are looked up as ordered pairs, smaller point first.
    const auto it = std::find(v.topology.edges.begin(), v.topology.edges.end(), std::array<std::uint32_t, 2>{a, b});
    return static_cast<std::uint32_t>(it - v.topology.edges.begin());
  };
  // The name "gone" with no model edges still gives an empty set; "rim" on model edge 21 holds the
  // edge 1-2.
  EXPECT_EQ(s.edges, (std::map<std::string, Ids>{{"gone", {}}, {"rim", {edge_id(1, 2)}}}));
  EXPECT_EQ(s.curves, (std::map<std::uint32_t, Ids>{{20, {edge_id(0, 1)}}, {21, {edge_id(1, 2)}}}));
  // Patches group face ids by model face, and the interior face 12 is included.
  const std::map<std::uint32_t, Ids> patches{{10, face_ids(v, {{0, 1, 2}})},
                                             {11, face_ids(v, {{0, 1, 3}, {0, 2, 3}})},
                                             {12, face_ids(v, {{1, 2, 3}})},
                                             {13, face_ids(v, {{1, 2, 4}, {1, 3, 4}, {2, 3, 4}})}};
  EXPECT_EQ(s.patches, patches);
}

// Here the ids equal the record positions. Tag 0's "boundary" label gives record 3, and the face
// name "boundary" on model face 10 adds record 0. The set "w" merges tags 1 and 2 with model face
// 12.
TEST(SurfaceMeshSets, NoCellsNoReservedBoundaryAndSharedNamesMerge) {
  SurfaceMesh s;
  s.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.mesh.faces = {face_record({0, 2, 1}, 1, {0, 1}, 10), face_record({0, 1, 3}, 2, {0, 1}, 11),
                  face_record({0, 3, 2}, 2, {0, 1}, 11), face_record({1, 2, 3}, 0, {0, 1}, 12)};
  s.labels.tag_labels = {{1, "w"}, {2, "w"}, {0, "boundary"}};
  s.labels.face_names = {{"w", {12}}, {"boundary", {10}}};
  const Sets sets = s.sets();
  EXPECT_TRUE(sets.cells.empty());
  EXPECT_EQ(sets.faces, (std::map<std::string, Ids>{{"boundary", {0, 3}}, {"w", {0, 1, 2, 3}}}));
  EXPECT_EQ(sets.patches, (std::map<std::uint32_t, Ids>{{10, {0}}, {11, {1, 2}}, {12, {3}}}));
}

TEST(MeshSets, StackedBoxesGiveRegionCellsBoundaryFacesAndANamedSide) {
  Geometry g = ok(Geometry::make(0.5, std::nullopt));
  testing::add_box(g, {0, 0, 0}, {1, 1, 1});
  testing::add_box(g, {0, 0, 1}, {1, 1, 2});
  // Solid 0 is the lower box, which meshes as region 1 (see the check below).
  g.label_solid(0, "lower");
  // Names the minus-x side of box 0 "inlet".
  testing::ok(g.name(testing::faces_of_role(testing::kMinusX, 0), "inlet"));
  const Mesh m = ok(g.mesh(MeshOptions{}));
  const Sets s = m.sets();
  const TetView& v = m.view();

  ASSERT_EQ(s.cells.size(), 2u);
  for (const auto& [name, region] : std::map<std::string, std::uint32_t>{{"lower", 1}, {"region_2", 2}}) {
    for (const std::uint32_t t : s.cells.at(name)) EXPECT_EQ(m.mesh.tet_regions[t], region);
  }
  EXPECT_EQ(s.cells.at("lower").size() + s.cells.at("region_2").size(), m.mesh.tets.size());

  // The outer skin: every record but those of the interface between the boxes.
  std::size_t outer = 0;
  // Counts the records with a region 0 side, so the shared wall between the boxes is left out.
  for (const auto& f : m.mesh.faces) outer += f.regions[0] == 0 || f.regions[1] == 0;
  EXPECT_EQ(s.faces.at("boundary").size(), outer);

  ASSERT_FALSE(s.faces.at("inlet").empty());
  for (const std::uint32_t f : s.faces.at("inlet")) {
    // Each inlet corner lies on x=0 and at or below z=1, so only the lower box's side was named.
    for (const std::uint32_t p : v.topology.faces[f]) {
      EXPECT_EQ(m.mesh.points[p][0], 0.0);
      EXPECT_LE(m.mesh.points[p][2], 1.0);
    }
  }
  std::size_t in_patches = 0;
  for (const auto& [face, ids] : s.patches) in_patches += ids.size();
  // The patch sizes add up to the face record count, so the patches hold every face record once in
  // total.
  EXPECT_EQ(in_patches, m.mesh.faces.size());
  EXPECT_FALSE(s.curves.empty());
}

}  // namespace
}  // namespace tolvex::front
