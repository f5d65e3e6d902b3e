/*
 * Tests `write_msh_file`, which writes Gmsh MSH 4.1 text, against the one-tetrahedron, square and
 * cube meshes. `msh_text` writes to a temporary file and reads it back. `sections` splits the text
 * into its named sections. `read_blocks` parses the $Nodes and $Elements entity blocks into maps
 * with zero-based node indices. The tests compare whole files or single lines and also cover
 * second order, name checks, I/O errors, broken input and `Parts::homes`.
 */
#include "topo/export.hpp"

#include <gtest/gtest.h>

#include "read_all.hpp"
#include "temp_path.hpp"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

using tet::PointClass;
using tet::SurfaceFace;
using Lines = std::vector<std::string>;

using tolvex::testing::read_all;

using tolvex::testing::temp_path;

std::string msh_text(const Parts& parts, const Names& names = {}) {
  const std::string path = temp_path("msh_text.msh");
  const auto done = write_msh_file(path, parts, names);
  // EXPECT rather than ASSERT, so the file is still read back. gtest streams the message only on
  // failure, so error() is only called then.
  EXPECT_TRUE(done.has_value()) << done.error().display();
  return read_all(path);
}

// The lines between "$Name" and "$EndName".
std::map<std::string, Lines> sections(const std::string& text) {
  std::map<std::string, Lines> out;
  std::istringstream in(text);
  std::string line, open;
  while (std::getline(in, line)) {
    if (line.starts_with("$End")) {
      // Any "$End..." line closes the section, and any other "$" line opens one. `out[open]`
      // creates the entry so an empty section is still present. Lines outside a section are
      // dropped.
      open.clear();
    } else if (line.starts_with("$")) {
      open = line.substr(1);
      out[open];
    } else if (!open.empty()) {
      out[open].push_back(line);
    }
  }
  return out;
}

// The blocks of $Nodes and $Elements read back: entity (dimension, tag) -> node indices,
// and -> (element type, elements as zero-based node lists).
struct Read {
  std::map<std::pair<int, int>, std::vector<long>> nodes;
  std::map<std::pair<int, int>, std::pair<int, std::vector<std::vector<long>>>> elements;
};

Read read_blocks(const std::string& text) {
  auto s = sections(text);
  Read r;
  const Lines& nl = s["Nodes"];
  // Index 0 of each section is its summary header and is skipped.
  std::size_t at = 1;
  while (at < nl.size()) {
    std::istringstream h(nl[at++]);
    int d, k, param;
    std::size_t count;
    // A node block header is entity dimension, entity tag, parametric flag and count. It is
    // followed by count node tags, then count coordinate lines, hence the jump of 2 * count.
    h >> d >> k >> param >> count;
    auto& list = r.nodes[{d, k}];
    // MSH node tags are one-based; subtracting 1 makes them point indices.
    for (std::size_t i = 0; i < count; ++i) list.push_back(std::stol(nl[at + i]) - 1);
    at += 2 * count;
  }
  const Lines& el = s["Elements"];
  at = 1;
  while (at < el.size()) {
    std::istringstream h(el[at++]);
    int d, k, type;
    std::size_t count;
    h >> d >> k >> type >> count;
    auto& block = r.elements[{d, k}];
    block.first = type;
    for (std::size_t i = 0; i < count; ++i) {
      std::istringstream e(el[at++]);
      long tag, v;
      // The leading element tag is read and dropped; the rest are node tags. Blocks with the same
      // entity key would append to one entry.
      e >> tag;
      std::vector<long> nodes;
      while (e >> v) nodes.push_back(v - 1);
      block.second.push_back(nodes);
    }
  }
  return r;
}

TEST(Msh, OneTetrahedronFileByteForByte) {
  const auto mesh = testing::one_tet();
  // The tetrahedron comes out as nodes 1 2 4 3, that is, with its last two vertices swapped.
  // (0,0,0),(0,1,0),(1,0,0),(0,0,1) has usual volume -1, and the swap makes it +1. All four
  // interior points sit in volume entity 1.
  EXPECT_EQ(msh_text(Parts::of(mesh)),
            "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
            "$PhysicalNames\n1\n3 1 \"region_1\"\n$EndPhysicalNames\n"
            "$Entities\n0 0 0 1\n1 0 0 0 1 1 1 1 1 0\n$EndEntities\n"
            "$Nodes\n1 4 1 4\n3 1 0 4\n1\n2\n3\n4\n0 0 0\n0 1 0\n1 0 0\n0 0 1\n$EndNodes\n"
            "$Elements\n1 1 1 1\n3 1 4 1\n1 1 2 4 3\n$EndElements\n");
}

TEST(Msh, CoordinatesAndBoxesInShortestPositionalDigits) {
  auto mesh = testing::one_tet();
  // Expects the shortest round-trip digits and never exponent notation: 1e20 becomes twenty
  // digits, 1e-7 becomes 0.0000001, and -0.0 keeps its sign.
  mesh.points = {{-0.0, 1e-7, 0.1}, {1e20, -2.5, 1.0 / 3.0}, {0, 0, 0}, {0, 0, 0}};
  auto s = sections(msh_text(Parts::of(mesh)));
  // The volume's box is the per-axis minimum, then maximum, over its nodes.
  EXPECT_EQ(s["Entities"][1], "1 -0 -2.5 0 100000000000000000000 0.0000001 0.3333333333333333 1 1 0");
  EXPECT_EQ(s["Nodes"][6], "-0 0.0000001 0.1");
  EXPECT_EQ(s["Nodes"][7], "100000000000000000000 -2.5 0.3333333333333333");
}

TEST(Msh, RegionAndFaceTagsBecomePhysicalGroups) {
  struct Case {
    std::uint32_t tag;
    Names names;
    Lines physical;
    std::string surface_entity_phys;
    std::string volume_entity_phys;
  };
  Names named;
  named.regions = {{1, {7, "core"}}};
  named.tags = {{2, "skin"}};
  const Case cases[] = {
      {2, {}, {"2", "2 2 \"tag_2\"", "3 1 \"region_1\""}, "1 2 0", "1 1 0"},
      {2, named, {"2", "2 2 \"skin\"", "3 7 \"core\""}, "1 2 0", "1 7 0"},
      {0, named, {"1", "3 7 \"core\""}, "0 0", "1 7 0"},
  };
  for (const auto& c : cases) {
    auto mesh = testing::one_tet();
    SurfaceFace f;
    f.tri = {0, 1, 2};
    f.face = 4;
    f.tag = c.tag;
    mesh.faces = {f};
    const std::string text = msh_text(Parts::of(mesh), c.names);
    auto s = sections(text);
    EXPECT_EQ(s["PhysicalNames"], c.physical);
    ASSERT_EQ(s["Entities"].size(), 3u);
    EXPECT_EQ(s["Entities"][0], "0 0 1 1");
    EXPECT_TRUE(s["Entities"][1].starts_with("5 ")) << s["Entities"][1];
    EXPECT_TRUE(s["Entities"][1].ends_with(" " + c.surface_entity_phys)) << s["Entities"][1];
    EXPECT_TRUE(s["Entities"][2].ends_with(" " + c.volume_entity_phys)) << s["Entities"][2];
    const Read r = read_blocks(text);
    EXPECT_EQ(r.elements.at({2, 5}), (std::pair<int, std::vector<std::vector<long>>>{2, {{0, 1, 2}}}));
  }
}

TEST(Msh, PointClassesPlaceNodesAndPointElements) {
  auto mesh = testing::one_tet();
  // Each point lands in the entity of its class: vertex 3 in (0, 4), edge 3 in (1, 4), face 0 in
  // (2, 1), interior in volume (3, 1).
  mesh.point_class = {PointClass::vertex(3), PointClass::edge(3), PointClass::face(0), PointClass::interior()};
  const Read r = read_blocks(msh_text(Parts::of(mesh)));
  EXPECT_EQ(r.nodes, (std::map<std::pair<int, int>, std::vector<long>>{
                         {{0, 4}, {0}}, {{1, 4}, {1}}, {{2, 1}, {2}}, {{3, 1}, {3}}}));
  // Only the model vertex gets an element, a point of type 15, besides the tetrahedron block; the
  // edge and face entities have no segments or triangles here.
  EXPECT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(r.elements.at({0, 4}), (std::pair<int, std::vector<std::vector<long>>>{15, {{0}}}));
  EXPECT_EQ(r.elements.at({3, 1}).first, 4);
}

// The unit square of z = 0 as two triangles, each on the given model face with the given tag.
tet::SurfaceMesh square(std::uint32_t face_a, std::uint32_t tag_a, std::uint32_t face_b, std::uint32_t tag_b) {
  tet::SurfaceMesh surface;
  surface.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  surface.point_class.assign(4, PointClass::interior());
  SurfaceFace a, b;
  a.tri = {0, 1, 2};
  a.face = face_a;
  a.tag = tag_a;
  b.tri = {1, 3, 2};
  b.face = face_b;
  b.tag = tag_b;
  surface.faces = {a, b};
  return surface;
}

TEST(Msh, SurfaceMeshLeavesOutNodesOfFacesWithoutModelFace) {
  // The second triangle has no model face, so it is not written, and point 3, used only by it, is
  // left out of $Nodes.
  const tet::SurfaceMesh surface = square(0, 5, tet::kNoId, 0);
  const std::string text = msh_text(Parts::of(surface));
  auto s = sections(text);
  EXPECT_EQ(s["Nodes"][0], "1 3 1 3");
  EXPECT_EQ(s["Elements"], (Lines{"1 1 1 1", "2 1 2 1", "1 1 2 3"}));
  EXPECT_EQ(s["PhysicalNames"], (Lines{"1", "2 5 \"tag_5\""}));
}

TEST(Msh, LaterRecordOfAPatchGivesItsTag) {
  // Both records are on model face 2 (entity 3); the later one's tag 9 is the one the entity gets.
  const tet::SurfaceMesh surface = square(2, 5, 2, 9);
  auto s = sections(msh_text(Parts::of(surface)));
  EXPECT_EQ(s["Entities"][1], "3 0 0 0 1 1 0 1 9 0");
  EXPECT_EQ(s["PhysicalNames"], (Lines{"1", "2 9 \"tag_9\""}));
}

TEST(Msh, EmptyMeshWritesEmptySectionsThatReadersAccept) {
  const tet::TetMesh empty;
  EXPECT_EQ(msh_text(Parts::of(empty)),
            "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n0\n$EndPhysicalNames\n"
            "$Entities\n0 0 0 0\n$EndEntities\n$Nodes\n0 0 0 0\n$EndNodes\n$Elements\n0 0 1 0\n$EndElements\n");
}

TEST(Msh, NoPhysicalGroupWritesAnEmptySection) {
  tet::SurfaceMesh surface;
  surface.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  surface.point_class.assign(3, PointClass::interior());
  SurfaceFace a;
  a.tri = {0, 1, 2};
  a.face = 0;
  surface.faces = {a};
  // One face with no tag set and no volume gives no physical group, yet the section is written
  // with count 0.
  EXPECT_TRUE(msh_text(Parts::of(surface)).contains("$PhysicalNames\n0\n$EndPhysicalNames\n"));
}

// The cube with its names: every entity kind, boxes from nodes and from elements, region
// names, face tags with and without names, and named face and edge groups.
TEST(Msh, CubeEntitiesBoxesAndPhysicalGroups) {
  const auto cube = testing::cube().mesh;
  const std::string text = msh_text(Parts::of(cube), testing::cube_names());
  auto s = sections(text);
  // Unnamed tag 2 falls back to "tag_2". "floor" (physical 20, dimension 2) holds model face 4;
  // "rim" (physical 21, dimension 1) holds model edges 0 and 4.
  EXPECT_EQ(s["PhysicalNames"], (Lines{"7", "1 21 \"rim\"", "2 1 \"ends\"", "2 2 \"tag_2\"", "2 3 \"interface\"",
                                       "2 20 \"floor\"", "3 1 \"left\"", "3 2 \"right\""}));
  const Lines& e = s["Entities"];
  // 8 corners, 12 edges, 7 faces (six sides and the interface), 2 regions. Their lines follow in
  // that order, so sides start at index 21 and regions at 28.
  EXPECT_EQ(e[0], "8 12 7 2");
  EXPECT_EQ(e[1], "1 0 0 0 0");                      // corner (0,0,0), no physical group
  EXPECT_EQ(e[9], "1 0 0 0 1 0 0 1 21 0");           // edge 0 along x, in "rim"
  EXPECT_EQ(e[10], "2 0 1 0 1 1 0 0 0");             // edge 1, in no group
  EXPECT_EQ(e[21], "1 0 0 0 0 1 1 1 1 0");           // side x = 0
  EXPECT_EQ(e[25], "5 0 0 0 1 1 0 1 20 0");          // side z = 0: no tag, in "floor"
  EXPECT_EQ(e[27], "7 0.5 0 0 0.5 1 1 1 3 0");       // the interface
  // Region 1 holds no node of its own (every cube point lies on a model entity): its box
  // comes from its tetrahedra.
  EXPECT_EQ(e[28], "1 0 0 0 0.5 1 1 1 1 0");
  EXPECT_EQ(e[29], "2 0.5 0 0 1 1 1 1 2 0");
  // Every cube point lies on its own model entity (8 + 12 + 7 = 27), so there are 27 node blocks
  // of one node each.
  EXPECT_EQ(s["Nodes"][0], "27 27 1 27");
  // 8 + 12 + 7 + 2 = 29 blocks. There are 8 points, 24 segments, 48 + 8 triangles and 48
  // tetrahedra: 136 elements.
  EXPECT_EQ(s["Elements"][0], "29 136 1 136");
  const Read r = read_blocks(text);
  for (const auto& [key, block] : r.elements) {
    // First-order types: 15 point, 1 line, 2 triangle, 4 tetrahedron.
    const int want = key.first == 0 ? 15 : key.first == 1 ? 1 : key.first == 2 ? 2 : 4;
    EXPECT_EQ(block.first, want);
  }
  // Every tetrahedron comes out with a positive usual volume.
  for (const int region : {1, 2}) {
    for (const auto& t : r.elements.at({3, region}).second) {
      EXPECT_GT(testing::usual_volume6(cube.points[t[0]], cube.points[t[1]], cube.points[t[2]], cube.points[t[3]]), 0);
    }
  }
}

TEST(Msh, SecondOrderCubePlacesMidEdgeNodes) {
  const auto cube = testing::cube().mesh;
  const auto second = testing::second_order(cube);
  const SecondParts view = second.view();
  Parts parts = Parts::of(cube);
  parts.second = &view;
  const std::string text = msh_text(parts, testing::cube_names());
  const Read r = read_blocks(text);
  auto mid = [&](long a, long b) {
    const Point& p = second.points[a];
    const Point& q = second.points[b];
    return Point{0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
  };
  std::size_t elements = 0;
  for (const auto& [key, block] : r.elements) {
    elements += block.second.size();
    // Second-order types: 15 point, 8 three-node line, 9 six-node triangle, 11 ten-node
    // tetrahedron.
    const int want = key.first == 0 ? 15 : key.first == 1 ? 8 : key.first == 2 ? 9 : 11;
    EXPECT_EQ(block.first, want);
    for (const auto& el : block.second) {
      if (key.first == 3) {
        // Gmsh's mid-edge order: (0,1), (1,2), (2,0), (0,3), (2,3), (1,3).
        static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {2, 3}, {1, 3}};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(second.points[el[4 + k]], mid(el[kEdges[k][0]], el[kEdges[k][1]]));
        EXPECT_GT(testing::usual_volume6(second.points[el[0]], second.points[el[1]], second.points[el[2]],
                                         second.points[el[3]]),
                  0);
      } else if (key.first == 1) {
        EXPECT_EQ(second.points[el[2]], mid(el[0], el[1]));
      }
    }
  }
  EXPECT_EQ(elements, 136u);
  // A mid-edge node on a model edge lies on that edge's line, one on a side in that side's
  // plane, and the rest in a region.
  std::size_t on_edges = 0, on_faces = 0, in_regions = 0;
  for (const auto& [key, nodes] : r.nodes) {
    for (long v : nodes) {
      // Indices below 27 are the corner points copied first; only mid-edge nodes are checked.
      if (v < 27) continue;
      const Point& p = second.points[v];
      int on_boundary = 0;
      // Counts coordinates equal to 0 or 1: two for a point on a model edge, one on a side. Nodes
      // on the interface entity 7 have x = 0.5 instead.
      for (int a = 0; a < 3; ++a) on_boundary += p[a] == 0 || p[a] == 1;
      if (key.first == 1) {
        ++on_edges;
        EXPECT_EQ(on_boundary, 2);
      } else if (key.first == 2) {
        ++on_faces;
        EXPECT_TRUE(on_boundary == 1 || (key.second == 7 && p[0] == 0.5));
      } else {
        ++in_regions;
        EXPECT_EQ(key.first, 3);
      }
    }
  }
  // One mid-edge node per model edge segment: 24.
  EXPECT_EQ(on_edges, 24u);
  EXPECT_GT(on_faces, 0u);
  EXPECT_GT(in_regions, 0u);
  // Every node, corner or mid-edge, is written once.
  const std::string n = std::to_string(second.points.size());
  // The header is blocks, total nodes, minimum tag 1 and maximum tag equal to the total.
  EXPECT_EQ(sections(text)["Nodes"][0], std::to_string(r.nodes.size()) + " " + n + " 1 " + n);
}

// A model of sheets alone has faces and no tetrahedra: its six-node triangles name
// mid-edge nodes that no tetrahedron carries, and each of those is written on its face.
TEST(Msh, SecondOrderFacesWithoutTetrahedraWriteTheirMidEdgeNodes) {
  tet::TetMesh sheet;
  sheet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  sheet.point_class.assign(4, PointClass::face(0));
  sheet.faces = {SurfaceFace{{0, 1, 2}, {0, 0}, 1, 0, 0}, SurfaceFace{{1, 3, 2}, {0, 0}, 1, 0, 0}};
  const auto second = testing::second_order(sheet);
  // 4 corners plus 5 edge nodes, the diagonal (1, 2) being shared by both triangles.
  ASSERT_EQ(second.points.size(), 9u);
  const SecondParts view = second.view();
  Parts parts = Parts::of(sheet);
  parts.second = &view;
  const Read r = read_blocks(msh_text(parts));
  ASSERT_EQ(r.elements.size(), 1u);
  const auto& [type, triangles] = r.elements.at({2, 1});
  EXPECT_EQ(type, 9);
  ASSERT_EQ(triangles.size(), 2u);
  std::set<long> named;
  for (const auto& t : triangles) named.insert(t.begin(), t.end());
  ASSERT_EQ(r.nodes.size(), 1u);
  const std::vector<long>& written = r.nodes.at({2, 1});
  // All nine nodes, mid-edge ones included, are written in the one face block, and they are
  // exactly the nodes the triangles name.
  EXPECT_EQ(named, std::set<long>(written.begin(), written.end()));
  EXPECT_EQ(written.size(), 9u);
}

TEST(Msh, NamesAReaderWouldMisreadAreRefusedBeforeTheFileIsTouched) {
  const auto mesh = testing::one_tet();
  const std::string path = temp_path("refused.msh");
  // The length 5 keeps the embedded NUL, which a plain literal would cut off.
  for (const std::string& bad : {std::string("a\"b"), std::string("two\nlines"), std::string("cr\r"),
                                std::string("nul\0x", 5)}) {
    std::ofstream(path) << "old";
    Names names;
    names.regions = {{1, {1, bad}}};
    const auto done = write_msh_file(path, Parts::of(mesh), names);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), Error::Kind::Invalid);
    EXPECT_TRUE(done.error().message().starts_with("cannot write the physical group name ")) << done.error().message();
    // The file still holds "old", so the names are checked before the file is opened.
    EXPECT_EQ(read_all(path), "old");
  }
  // A name that no written group uses is never written, so it is no obstacle.
  Names unused;
  // Region 5 and tag 9 do not occur in the one-tetrahedron mesh.
  unused.regions = {{5, {5, "a\"b"}}};
  unused.tags = {{9, "x\ny"}};
  EXPECT_TRUE(write_msh_file(path, Parts::of(mesh), unused).has_value());
  // Other characters pass through unchanged.
  Names odd;
  odd.regions = {{1, {1, "Körper 1 'a' \\ \t"}}};
  EXPECT_TRUE(msh_text(Parts::of(mesh), odd).contains("3 1 \"Körper 1 'a' \\ \t\"\n"));
}

TEST(Msh, WriteFailuresReturnTheFirstIoError) {
  const auto cube = testing::cube().mesh;
  // Writing to /dev/full fails with ENOSPC, while opening a file in a missing directory fails with
  // ENOENT. Each error carries its errno.
  const auto full = write_msh_file("/dev/full", Parts::of(cube), testing::cube_names());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().os_error(), ENOSPC);
  const auto missing = write_msh_file(temp_path("missing_dir/x.msh"), Parts::of(cube), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(Msh, BrokenMeshStopsBeforeWriting) {
  auto mesh = testing::one_tet();
  // Vertex 9 is past the four points. A broken mesh throws InternalError instead of returning an
  // error.
  mesh.tets[0][2] = 9;
  EXPECT_THROW((void)write_msh_file(temp_path("broken.msh"), Parts::of(mesh), {}), InternalError);
  mesh = testing::one_tet();
  // No region for the tetrahedron.
  mesh.tet_regions.clear();
  EXPECT_THROW((void)write_msh_file(temp_path("broken.msh"), Parts::of(mesh), {}), InternalError);
}

TEST(MshHomes, LastElementWins) {
  auto mesh = testing::cube().mesh;
  const auto homes = Parts::of(mesh).homes();
  // Point 13, the centre, is used by tetrahedra of both regions; the last one is in region 2.
  EXPECT_EQ(homes[13], (Parts::Home{{3, 2}}));
  const auto surface = testing::cube().surface;
  const auto shomes = Parts::of(surface).homes();
  // The centre is on no side, so no surface face uses it.
  EXPECT_EQ(shomes[13], std::nullopt);
  // The surface faces are stably sorted by model face, so side z = 0 (face 4, entity 5) comes last
  // among the corner's sides.
  EXPECT_EQ(shomes[0], (Parts::Home{{2, 5}}));  // corner (0,0,0): z = 0 is its last side
}

}  // namespace
}  // namespace tolvex::topo
