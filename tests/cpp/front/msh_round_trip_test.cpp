#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "builder.hpp"
#include "msh_files.hpp"
#include "platform/predicates.hpp"
#include "results.hpp"
#include "temp_path.hpp"
#include "topo/export.hpp"

namespace tolvex::front {
namespace {

using namespace testing;

const std::string kData = std::string(TOLVEX_TEST_DATA) + "/msh/";

using Tri = std::array<std::uint64_t, 3>;

Tri sorted(Tri t) {
  std::sort(t.begin(), t.end());
  return t;
}

// What a face record says, keyed by its points: the regions on its sides as a set (a
// missing side 0 either way), its tag and its model face.
using FaceInfo = std::tuple<std::array<std::uint32_t, 2>, std::uint32_t, std::uint32_t>;

std::map<Tri, FaceInfo> face_table(const tet::TetMesh& m) {
  std::map<Tri, FaceInfo> table;
  for (const tet::SurfaceFace& f : m.faces) {
    std::array<std::uint32_t, 2> r = f.regions;
    for (auto& x : r) x = x == tet::kNoId ? 0 : x;
    std::sort(r.begin(), r.end());
    table[sorted(f.tri)] = {r, f.tag, f.face};
  }
  return table;
}

// Every face record's front region is the one its right-hand normal points into: a
// tetrahedron of the back region has the face among its outward faces.
void expect_faces_turned_by_their_regions(const tet::TetMesh& m) {
  std::map<Tri, std::vector<std::size_t>> tets_of;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    const auto& v = m.tets[t];
    for (int i = 0; i < 4; ++i) {
      Tri f{};
      int k = 0;
      for (int j = 0; j < 4; ++j) {
        if (j != i) f[k++] = v[j];
      }
      tets_of[sorted(f)].push_back(t);
    }
  }
  for (const tet::SurfaceFace& f : m.faces) {
    const auto it = tets_of.find(sorted(f.tri));
    if (it == tets_of.end()) continue;
    for (std::size_t t : it->second) {
      const auto& v = m.tets[t];
      std::uint64_t o = 0;
      for (std::uint64_t x : v) {
        if (std::find(f.tri.begin(), f.tri.end(), x) == f.tri.end()) o = x;
      }
      const double s = orient3d(m.points[f.tri[0]].data(), m.points[f.tri[1]].data(), m.points[f.tri[2]].data(),
                                m.points[o].data());
      // s > 0: the tetrahedron is behind the face.
      EXPECT_EQ(f.regions[s > 0 ? 1 : 0], m.tet_regions[t]);
    }
  }
}

void expect_mesher_orientation(const tet::TetMesh& m) {
  for (const auto& t : m.tets) {
    ASSERT_GT(orient3d(m.points[t[0]].data(), m.points[t[1]].data(), m.points[t[2]].data(), m.points[t[3]].data()),
              0.0);
  }
}

Mesh write_and_read(const Mesh& mesh) {
  const std::string path = tolvex::testing::temp_path("round_trip.msh");
  const auto names = mesh.labels.msh_names(true, mesh.mesh.faces);
  if (!names) throw std::runtime_error(names.error().message());
  const auto written = topo::write_msh_file(path, topo::Parts::of(mesh.mesh), *names);
  if (!written) throw std::runtime_error(written.error().message());
  auto read = read_msh_file(path);
  std::remove(path.c_str());
  if (!read) throw std::runtime_error(read.error());
  return std::move(*read);
}

// Two boxes side by side, labelled, with a named face and a labelled sheet tag.
const Mesh& two_boxes_mesh() {
  static const Mesh m = [] {
    Geometry g = ok(Geometry::make(0.5, std::nullopt));
    add_box(g, {0, 0, 0}, {1, 1, 1});
    add_box(g, {1, 0, 0}, {2, 1, 1});
    g.label_solid(0, "left");
    g.label_solid(1, "right");
    ok(g.name(face_near({0, 0.5, 0.5}), "inlet"));
    ok(g.name(face_near({2, 0.5, 0.5}), "outlet"));
    return ok(g.mesh(MeshOptions{}));
  }();
  return m;
}

void expect_round_trip(const Mesh& mesh) {
  const Mesh back = write_and_read(mesh);
  const tet::TetMesh& a = mesh.mesh;
  const tet::TetMesh& b = back.mesh;
  // Every point of the mesher's result is on a tetrahedron, so node tags i + 1 bring the
  // points back in order, and the tetrahedra come back exactly, turned the mesher's way.
  EXPECT_EQ(b.points, a.points);
  EXPECT_EQ(b.tets, a.tets);
  EXPECT_EQ(b.tet_regions, a.tet_regions);
  expect_mesher_orientation(b);
  // The faces the writer keeps (those on a model face) with their regions and model faces;
  // nothing generated beside them, since they close every region.
  std::map<Tri, FaceInfo> want = face_table(a);
  std::erase_if(want, [](const auto& e) { return std::get<2>(e.second) == tet::kNoId; });
  std::map<Tri, FaceInfo> got = face_table(b);
  EXPECT_EQ(b.faces.size(), want.size());
  // A file has no faces' tags apart from their physical groups: the first group of a
  // surface is read as its faces' tag, so a name given to untagged faces comes back as the
  // label of a tag. The faces under each name stay the same (the sets below).
  if (mesh.labels.face_names.empty()) {
    EXPECT_EQ(got, want);
  } else {
    for (auto* table : {&want, &got}) {
      for (auto& [tri, info] : *table) std::get<1>(info) = 0;
    }
    EXPECT_EQ(got, want);
  }
  expect_faces_turned_by_their_regions(b);
  // Points on model vertices, edges and faces keep their classes.
  EXPECT_EQ(b.point_class, a.point_class);
  EXPECT_EQ(b.edge_segments, a.edge_segments);
  EXPECT_EQ(back.labels.region_groups(), mesh.labels.region_groups());
  EXPECT_EQ(back.labels.edge_names, mesh.labels.edge_names);
  EXPECT_EQ(back.sets(), mesh.sets());
  EXPECT_EQ(back.quality, mesh.quality);
}

TEST(MshRoundTrip, ReadsTheWritersFileOfAUnitBoxBack) { expect_round_trip(unit_box_mesh()); }

TEST(MshRoundTrip, ReadsTheWritersFileOfTwoLabelledRegionsBack) {
  const Mesh& mesh = two_boxes_mesh();
  ASSERT_EQ(mesh.labels.face_names.size(), 2u);
  expect_round_trip(mesh);
  const Mesh back = write_and_read(mesh);
  std::vector<std::string> names;
  for (const auto& [tag, name] : back.labels.tag_labels) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"inlet", "outlet"}));
}

// ------------------------------------------------------------ Gmsh files ---

TEST(MshGmsh, ReadsTwoRegionsWithTheirNamesFromBothVersions) {
  for (const char* file : {"gmsh_two_boxes_v22.msh", "gmsh_two_boxes_v41.msh"}) {
    SCOPED_TRACE(file);
    const auto r = read_msh_file(kData + file);
    ASSERT_TRUE(r) << r.error();
    const tet::TetMesh& m = r->mesh;
    expect_mesher_orientation(m);
    expect_faces_turned_by_their_regions(m);
    std::vector<std::string> labels;
    for (const SolidInfo& s : r->labels.solids) labels.push_back(s.label.value_or("-"));
    EXPECT_EQ(labels, (std::vector<std::string>{"left", "right"}));
    ASSERT_EQ(r->quality.regions.size(), 2u);
    // The boxes have equal volume, and every tetrahedron lies in its box.
    EXPECT_NEAR(r->quality.regions[0].volume, 1.0, 1e-12);
    EXPECT_NEAR(r->quality.regions[1].volume, 1.0, 1e-12);
    const std::map<std::uint32_t, std::string> tags{{11, "inlet"}, {12, "outlet"}, {13, "walls"}, {14, "interface"}};
    EXPECT_EQ(r->labels.tag_labels, tags);
    ASSERT_EQ(r->labels.face_names.size(), 1u);
    EXPECT_EQ(r->labels.face_names[0].name, "probe");
    ASSERT_EQ(r->labels.edge_names.size(), 1u);
    EXPECT_EQ(r->labels.edge_names[0].name, "group_1_31");
    EXPECT_EQ(r->labels.edge_names[0].ids.size(), 4u);
    // Every file triangle has its group's tag and lies where the group says; the faces
    // between the boxes have a region on each side, the outside ones on one.
    std::size_t interface = 0;
    for (const tet::SurfaceFace& f : m.faces) {
      ASSERT_NE(f.tag, 0u) << "a face the file did not give";
      double x = 0;
      for (std::uint64_t v : f.tri) x += m.points[v][0] / 3;
      if (f.tag == 11) {
        EXPECT_EQ(x, 0.0);
      }
      if (f.tag == 12) {
        EXPECT_EQ(x, 2.0);
      }
      if (f.tag == 14) {
        ++interface;
        EXPECT_EQ(x, 1.0);
        EXPECT_TRUE(f.regions[0] != 0 && f.regions[1] != 0 && f.regions[0] != f.regions[1]);
      } else {
        EXPECT_TRUE((f.regions[0] == 0) != (f.regions[1] == 0));
      }
      // The inlet's faces lie on the model face that the group "probe" lists.
      if (f.tag == 11) {
        EXPECT_EQ(r->labels.face_names[0].ids, std::vector<std::uint32_t>{f.face});
      }
    }
    EXPECT_GT(interface, 0u);
  }
}

TEST(MshGmsh, ReadsTheSameMeshFromBothVersions) {
  const auto v22 = read_msh_file(kData + "gmsh_two_boxes_v22.msh");
  const auto v41 = read_msh_file(kData + "gmsh_two_boxes_v41.msh");
  ASSERT_TRUE(v22) << v22.error();
  ASSERT_TRUE(v41) << v41.error();
  EXPECT_EQ(v22->mesh.points, v41->mesh.points);
  EXPECT_EQ(v22->mesh.tets, v41->mesh.tets);
  EXPECT_EQ(v22->mesh.tet_regions, v41->mesh.tet_regions);
  EXPECT_EQ(v22->mesh.edge_segments, v41->mesh.edge_segments);
  EXPECT_EQ(v22->labels, v41->labels);
  // 2.2 files write a triangle once per physical group: the inlet's come twice there.
  std::map<Tri, FaceInfo> t22 = face_table(v22->mesh);
  EXPECT_EQ(t22, face_table(v41->mesh));
  EXPECT_GT(v22->mesh.faces.size(), v41->mesh.faces.size());
  // Only 4.1 nodes carry their entities.
  for (const auto& c : v22->mesh.point_class) EXPECT_EQ(c, tet::PointClass::interior());
  EXPECT_TRUE(std::any_of(v41->mesh.point_class.begin(), v41->mesh.point_class.end(),
                          [](const tet::PointClass& c) { return c.kind == tet::PointClass::Vertex; }));
}

TEST(MshGmsh, BuildsTheTopologyViewAndSetsOfAReadMesh) {
  const auto r = read_msh_file(kData + "gmsh_two_boxes_v41.msh");
  ASSERT_TRUE(r) << r.error();
  const TetView& view = r->view();
  EXPECT_EQ(view.topology.tets.size(), r->mesh.tets.size());
  const Sets sets = r->sets();
  EXPECT_EQ(sets.cells.at("left").size() + sets.cells.at("right").size(), r->mesh.tets.size());
  EXPECT_FALSE(sets.faces.at("inlet").empty());
  EXPECT_FALSE(sets.faces.at("probe").empty());
}

}  // namespace
}  // namespace tolvex::front
