/*
 * Checks what msh::build makes of parsed MSH text, reached through read_msh. It covers the message
 * when elements name missing nodes, repeat a node, sit outside any volume or include no tet. It
 * also covers how tets are turned and points ordered and classified, which boundary and interface
 * faces are generated, how triangles from the file replace them, and how physical groups become
 * tags and names. Faces carry their regions as a pair: regions[0] lies in front of the right-hand
 * normal, regions[1] behind, and 0 means nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msh_files.hpp"
#include "platform/predicates.hpp"

namespace tolvex::front {
namespace {

using testing::kFormat22;
using testing::kFormat41;
using testing::kNodes22;
using testing::msh_error;
using testing::read_msh;

// Wraps element lines in a 2.2 $Elements section, writing count as given without checking it
// against the lines. A 2.2 line reads tag, type, number of tags, the tags, then node tags. So "1 4
// 2 1 7 1 2 3 4" is tet 1 with physical tag 1, entity 7 and nodes 1 to 4.
std::string elements22(const std::string& lines, int count) {
  return "$Elements\n" + std::to_string(count) + "\n" + lines + "$EndElements\n";
}

// orient3d of a face and the point opposite it: positive when the face's right-hand
// normal points away from that point.
double facing(const tet::TetMesh& m, const std::array<std::uint64_t, 3>& f, std::uint64_t o) {
  return orient3d(m.points[f[0]].data(), m.points[f[1]].data(), m.points[f[2]].data(), m.points[o].data());
}

// Sign of orient3d over a tet's four corners in stored order; every built tet must give a positive
// value.
double orientation(const tet::TetMesh& m, const std::array<std::uint64_t, 4>& t) {
  return orient3d(m.points[t[0]].data(), m.points[t[1]].data(), m.points[t[2]].data(), m.points[t[3]].data());
}

// The point of tetrahedron t that is not on face f.
std::uint64_t opposite(const std::array<std::uint64_t, 4>& t, const std::array<std::uint64_t, 3>& f) {
  for (std::uint64_t v : t) {
    if (std::find(f.begin(), f.end(), v) == f.end()) return v;
  }
  return tet::kNoId;
}

// Sorts a copy, so two faces on the same three points compare equal whatever their turn.
std::array<std::uint64_t, 3> sorted(std::array<std::uint64_t, 3> t) {
  std::sort(t.begin(), t.end());
  return t;
}

// One build failure: name becomes the test's suffix, text is a whole MSH file that parses, and
// want is the exact message.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string want;
};

// Every text here parses, so each message comes from the build. A point or line element with an
// unknown node fails the file even beside a sound tet, and a node error anywhere outranks the
// missing-tets message. A tet with a single tag has entity 0 and is refused as outside every
// volume.
const std::vector<ErrorCase> kBuildErrors{
    {"UnknownNode", kFormat22 + kNodes22 + elements22("1 4 2 1 7 1 2 3 99\n", 1), "element node 99 is not in $Nodes"},
    {"UnknownNodeOfAPoint", kFormat22 + kNodes22 + elements22("1 15 2 1 7 99\n1 4 2 1 7 1 2 3 4\n", 2),
     "element node 99 is not in $Nodes"},
    {"TetOutsideVolumes", kFormat22 + kNodes22 + elements22("1 4 1 7 1 2 3 4\n", 1),
     "a tet outside every volume entity"},
    // The first failing element decides; within one the node check comes first.
    {"NodeBeforeEntity", kFormat22 + kNodes22 + elements22("1 4 0 1 2 3 42\n1 4 0 1 2 3 4\n", 2),
     "element node 42 is not in $Nodes"},
    {"NoElements", kFormat22 + kNodes22, "the file has no tets"},
    {"OnlyTriangles", kFormat22 + kNodes22 + elements22("1 2 2 1 1 1 2 3\n", 1), "the file has no tets"},
    {"NoTetsBeforeALateNodeError", kFormat22 + kNodes22 + elements22("1 2 2 1 1 1 2 3\n2 1 2 1 1 1 77\n", 2),
     "element node 77 is not in $Nodes"},
    // A tetrahedron on three points has no volume and no four faces: refused, not kept.
    {"TetRepeatsANode", kFormat22 + kNodes22 + elements22("1 4 2 1 7 1 2 3 2\n", 1), "a tet names node 2 twice"},
};

class BuildError : public ::testing::TestWithParam<ErrorCase> {};

// msh_error turns an unexpected success into "(no error)", so it shows as a plain mismatch.
TEST_P(BuildError, GivesTheMessage) { EXPECT_EQ(msh_error(read_msh(GetParam().text)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Files, BuildError, ::testing::ValuesIn(kBuildErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Node 5 is on no element yet is still one of the five points. The tet's entity 7 is its region,
// and the dimension-3 physical tag 1, named "fluid", gives the solid its name. 2.2 nodes carry no
// entity, so every point is interior. Nothing of a meshing run is filled in.
TEST(MshBuild, MakesAResultWithoutModelRunOrTime) {
  const auto r = read_msh(kFormat22 + kNodes22 + "$PhysicalNames\n1\n3 1 \"fluid\"\n$EndPhysicalNames\n" +
                          elements22("1 4 2 1 7 1 2 3 4\n", 1));
  ASSERT_TRUE(r) << r.error();
  const tet::TetMesh& m = r->mesh;
  EXPECT_EQ(m.points.size(), 5u);
  EXPECT_EQ(m.tet_regions, std::vector<std::uint32_t>{7});
  ASSERT_EQ(r->labels.solids.size(), 1u);
  EXPECT_EQ(r->labels.solids[0], (SolidInfo{{}, "fluid", 7}));
  for (const auto& c : m.point_class) EXPECT_EQ(c, tet::PointClass::interior());
  ASSERT_EQ(m.surfaces.size(), 1u);
  EXPECT_EQ(m.surfaces[0].tag(), geom::SurfaceKind::kFacets);
  EXPECT_EQ(m.surface_owners, std::vector<std::uint32_t>{tet::kNoId});
  EXPECT_TRUE(m.periodic_points.empty());
  EXPECT_TRUE(m.exempt_faces.empty());
  EXPECT_EQ(m.plc_points, 0u);
  EXPECT_EQ(r->quality, tet::quality_stats(m));
  ASSERT_EQ(r->quality.regions.size(), 1u);
  EXPECT_EQ(r->quality.regions[0].region, 7u);
  EXPECT_TRUE(r->run.timings.empty());
  EXPECT_TRUE(r->run.stats.empty());
  EXPECT_TRUE(r->run.events.empty());
  EXPECT_EQ(r->millis, 0u);
  EXPECT_EQ(r->model, nullptr);
  EXPECT_EQ(r->view_cell.peek(), nullptr);
}

TEST(MshBuild, TurnsEveryTetTheMeshersWay) {
  // The same tetrahedron in both turns, and a sliver so flat that the rounded triple
  // product of its corners has the wrong sign: read it the mesher's way all the same.
  const std::string nodes =
      "$Nodes\n8\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
      "5 0.8539424884226802 0.9898060149215813 0.08851809310972836\n"
      "6 0.8005953212575019 0.41046182734590886 0.15076537445280958\n"
      "7 0.2938912468190622 0.7687918872773446 0.8727670246282013\n"
      "8 0.5074153682345127 0.828384389155102 0.5732152831618434\n$EndNodes\n";
  const auto r =
      read_msh(kFormat22 + nodes + elements22("1 4 2 1 1 1 2 3 4\n2 4 2 1 2 1 2 4 3\n3 4 2 1 3 5 6 7 8\n", 3));
  ASSERT_TRUE(r) << r.error();
  const tet::TetMesh& m = r->mesh;
  ASSERT_EQ(m.tets.size(), 3u);
  // Checked with orient3d, the mesher's own test, rather than a rounded triple product.
  for (const auto& t : m.tets) EXPECT_GT(orientation(m, t), 0.0);
  // Only the last two corners change places.
  EXPECT_EQ(m.tets[0], (std::array<std::uint64_t, 4>{0, 1, 3, 2}));
  EXPECT_EQ(m.tets[1], (std::array<std::uint64_t, 4>{0, 1, 3, 2}));
  EXPECT_EQ(m.tets[2], (std::array<std::uint64_t, 4>{4, 5, 7, 6}));
}

// A lone tet gives four boundary faces, each turned so the opposite corner is behind it, with 0 in
// front and region 7 behind. No file triangle stands for them, so face is kNoId and tag is 0.
TEST(MshBuild, GivesALoneTetFourOutwardBoundaryFacesInOrder) {
  const auto r = read_msh(kFormat22 + kNodes22 + elements22("1 4 2 1 7 1 2 3 4\n", 1));
  ASSERT_TRUE(r) << r.error();
  const tet::TetMesh& m = r->mesh;
  ASSERT_EQ(m.faces.size(), 4u);
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    const tet::SurfaceFace& f = m.faces[i];
    EXPECT_GT(facing(m, f.tri, opposite(m.tets[0], f.tri)), 0.0) << i;
    EXPECT_EQ(f.regions, (std::array<std::uint32_t, 2>{0, 7}));
    EXPECT_EQ(f.tag, 0u);
    EXPECT_EQ(f.face, tet::kNoId);
    EXPECT_EQ(f.surface, 0u);
    if (i > 0) {
      EXPECT_LT(m.faces[i - 1].tri, f.tri);
    }
  }
}

// Two tets share the face on nodes 2, 3 and 4. With regions 1 and 2, that face is one interface
// among 4 + 4 - 1 = 7 faces. With both in region 1, it is dropped, leaving 6 boundary faces.
TEST(MshBuild, MakesAnInterfaceBetweenRegionsAndNoneInsideOne) {
  for (const std::uint32_t second : {2u, 1u}) {
    SCOPED_TRACE(second);
    const auto r = read_msh(kFormat22 + kNodes22 +
                            elements22("1 4 2 1 1 1 2 3 4\n2 4 2 1 " + std::to_string(second) + " 2 3 4 5\n", 2));
    ASSERT_TRUE(r) << r.error();
    const tet::TetMesh& m = r->mesh;
    ASSERT_EQ(m.faces.size(), second == 2 ? 7u : 6u);
    std::size_t interfaces = 0;
    for (const tet::SurfaceFace& f : m.faces) {
      // A 0 in front marks a boundary face; only interfaces are checked further.
      if (f.regions[0] == 0) continue;
      ++interfaces;
      EXPECT_EQ(f.regions, (std::array<std::uint32_t, 2>{2, 1}));
      // Outward from the first tetrahedron, which lies behind it.
      EXPECT_GT(facing(m, f.tri, 0), 0.0);
    }
    EXPECT_EQ(interfaces, second == 2 ? 1u : 0u);
  }
}

TEST(MshBuild, KeepsFileTrianglesAsWrittenWithTheRegionsOnTheirSides) {
  const auto bare = read_msh(kFormat22 + kNodes22 + elements22("1 4 2 1 7 1 2 3 4\n", 1));
  ASSERT_TRUE(bare) << bare.error();
  // The outward face away from the origin, as the lone tetrahedron gives it.
  tet::SurfaceFace out;
  // Picks the face without index 0, the one on nodes 2, 3 and 4.
  for (const tet::SurfaceFace& f : bare->mesh.faces) {
    if (std::find(f.tri.begin(), f.tri.end(), 0u) == f.tri.end()) out = f;
  }
  auto line = [](std::array<std::uint64_t, 3> t) {
    return "2 2 2 1 3 " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) +
           "\n";
  };
  struct Case {
    std::array<std::uint64_t, 3> tri;
    std::array<std::uint32_t, 2> regions;
  };
  const auto [a, b, c] = out.tri;
  // The file's turn decides the pair. a, b, c and its rotation b, c, a match the outward face and
  // keep 0 in front, while a, c, b is reversed and gives {7, 0}.
  for (const Case& k : {Case{{a, b, c}, {0, 7}}, Case{{b, c, a}, {0, 7}}, Case{{a, c, b}, {7, 0}}}) {
    const auto r = read_msh(kFormat22 + kNodes22 + elements22("1 4 2 1 7 1 2 3 4\n" + line(k.tri), 2));
    ASSERT_TRUE(r) << r.error();
    const auto& faces = r->mesh.faces;
    ASSERT_EQ(faces.size(), 4u);  // the matching generated face is left out
    // File triangles come first, in file order, each with face 2.
    EXPECT_EQ(faces[0].tri, k.tri);
    EXPECT_EQ(faces[0].regions, k.regions);
    EXPECT_EQ(faces[0].face, 2u);
    for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_NE(sorted(faces[i].tri), sorted(k.tri)) << i;
  }
  // A triangle on no tetrahedron, and one given twice: each a face of its own.
  const auto r = read_msh(kFormat22 + kNodes22 +
                          elements22("1 4 2 1 7 1 2 3 4\n" + line({1, 2, 4}) + line({a, b, c}) + line({a, b, c}), 4));
  ASSERT_TRUE(r) << r.error();
  // Indices 1, 2, 4 (nodes 2, 3, 5) bound no tet and get {0, 0}. Both copies of a, b, c stay and
  // together replace the one outward face, so 3 file faces plus 3 generated make 6.
  ASSERT_EQ(r->mesh.faces.size(), 6u);
  EXPECT_EQ(r->mesh.faces[0].regions, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(r->mesh.faces[1], r->mesh.faces[2]);
}

TEST(MshBuild, LetsTheLastTetOnASideOfAFaceGiveItsRegion) {
  // Tetrahedra 1 and 3 are one tetrahedron in two regions; 2 lies across their face
  // (2, 3, 4). The later of two tetrahedra on one side names that side.
  const auto bare = read_msh(kFormat22 + kNodes22 + elements22("1 4 2 1 1 1 2 3 4\n", 1));
  ASSERT_TRUE(bare) << bare.error();
  std::array<std::uint64_t, 3> out{};  // the outward face of the first, away from the origin
  for (const tet::SurfaceFace& f : bare->mesh.faces) {
    if (std::find(f.tri.begin(), f.tri.end(), 0u) == f.tri.end()) out = f.tri;
  }
  auto tri = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return "2 2 2 1 3 " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
  };
  // Region 2's tet lies in front of out, away from the origin, and tets 1 and 3 lie behind it. Tet
  // 3 is the later, so out reads {2, 3} and its reverse {3, 2}; region 1 ends on no face.
  const auto r = read_msh(kFormat22 + kNodes22 +
                          elements22("1 4 2 1 1 1 2 3 4\n2 4 2 1 2 2 3 4 5\n3 4 2 1 3 1 2 3 4\n" +
                                         tri(out[0], out[1], out[2]) + tri(out[0], out[2], out[1]),
                                     5));
  ASSERT_TRUE(r) << r.error();
  const auto& faces = r->mesh.faces;
  EXPECT_EQ(faces[0].regions, (std::array<std::uint32_t, 2>{2, 3}));
  EXPECT_EQ(faces[1].regions, (std::array<std::uint32_t, 2>{3, 2}));
  // The three other faces of the twin tetrahedra part regions 1 and 3: faces between
  // regions, with 3 (the later) behind and nothing in front; the three outer faces of the
  // tetrahedron in region 2 follow.
  ASSERT_EQ(faces.size(), 8u);
  std::size_t twin_faces = 0;
  for (std::size_t i = 2; i < faces.size(); ++i) {
    if (faces[i].regions == std::array<std::uint32_t, 2>{0, 3}) {
      ++twin_faces;
    } else {
      EXPECT_EQ(faces[i].regions, (std::array<std::uint32_t, 2>{0, 2})) << i;
    }
  }
  EXPECT_EQ(twin_faces, 3u);
}

// The entities give curve 4 group 4, curve 6 groups 4 and 8, surface 3 groups 5, 9 and 3, surface
// 8 groups 5 and 9, and volume 2 group 1. The elements are one tet on volume 2, one triangle on
// surface 3 and one line on curve 6.
TEST(MshBuild, TagsFacesByTheirSurfacesFirstGroupAndListsTheOthersAsNames) {
  const auto r = read_msh(kFormat41 +
                          "$PhysicalNames\n4\n2 5 \"wall\"\n2 9 \"probe\"\n3 1 \"solid\"\n2 3 \"spare\"\n"
                          "$EndPhysicalNames\n"
                          "$Entities\n0 2 2 1\n"
                          "4 0 0 0 1 1 1 1 4 0\n"
                          "6 0 0 0 1 1 1 2 4 8 0\n"
                          "3 0 0 0 1 1 1 3 5 9 3 0\n"
                          "8 0 0 0 1 1 1 2 5 9 0\n"
                          "2 0 0 0 1 1 1 1 1 0\n"
                          "$EndEntities\n"
                          "$Nodes\n1 5 1 5\n3 2 0 5\n1\n2\n3\n4\n5\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 1 1\n$EndNodes\n"
                          "$Elements\n3 3 1 3\n"
                          "3 2 4 1\n1 1 2 3 4\n"
                          "2 3 2 1\n2 2 3 4\n"
                          "1 6 1 1\n3 1 2\n"
                          "$EndElements\n");
  ASSERT_TRUE(r) << r.error();
  const tet::TetMesh& m = r->mesh;
  EXPECT_EQ(m.tet_regions, std::vector<std::uint32_t>{2});
  EXPECT_EQ(r->labels.solids, (std::vector<SolidInfo>{{{}, "solid", 2}}));
  // The triangle's tag is surface 3's first group, 5; only such first groups reach tag_labels.
  EXPECT_EQ(m.faces[0].tag, 5u);
  EXPECT_EQ(m.faces[0].face, 2u);
  EXPECT_EQ(r->labels.tag_labels, (std::map<std::uint32_t, std::string>{{5, "wall"}}));
  // Groups in order of (dimension, tag): curves 4 and 8 (no name), then surfaces 3 and 9.
  const std::vector<NamedIds> faces{{"spare", {2}}, {"probe", {2, 7}}};
  const std::vector<NamedIds> edges{{"group_1_4", {3, 5}}, {"group_1_8", {5}}};
  EXPECT_EQ(r->labels.face_names, faces);
  EXPECT_EQ(r->labels.edge_names, edges);
  ASSERT_EQ(m.edge_segments.size(), 1u);
  // The line on nodes 1 and 2 becomes a segment between indices 0 and 1 with curve 6's id 5.
  EXPECT_EQ(m.edge_segments[0], (tet::EdgeSegment{0, 1, 5}));
}

// There is no $Entities, so a node's class comes from its block. Dimension 1 entity 3 gives
// edge(2), dimension 0 entity 2 gives vertex(1), and dimension 2 entity 4 gives face(3). Both the
// dimension-3 block and the dimension-2 block of entity 0 give interior.
TEST(MshBuild, ClassifiesPointsByTheEntityOfTheirNode) {
  const auto r = read_msh(kFormat41 +
                          "$Nodes\n5 6 1 6\n"
                          "1 3 0 1\n1\n0 0 0\n"
                          "3 1 0 1\n2\n1 0 0\n"
                          "2 0 0 1\n3\n0 1 0\n"
                          "0 2 0 2\n4\n6\n0 0 1\n5 5 5\n"
                          "2 4 0 1\n5\n1 1 1\n"
                          "$EndNodes\n"
                          "$Elements\n1 1 1 1\n3 1 4 1\n1 1 2 3 4\n$EndElements\n");
  ASSERT_TRUE(r) << r.error();
  // Node 6 is on no element and still a point.
  const std::vector<tet::PointClass> want{tet::PointClass::edge(2),      tet::PointClass::interior(),
                                          tet::PointClass::interior(),   tet::PointClass::vertex(1),
                                          tet::PointClass::face(3),      tet::PointClass::vertex(1)};
  EXPECT_EQ(r->mesh.point_class, want);
}

// Points are indexed by ascending node tag, so the order the nodes are listed in changes nothing
// that is built.
TEST(MshBuild, OrdersPointsByNodeTagWhateverTheFileOrder) {
  const std::string elements = elements22("1 4 2 1 7 1 2 3 4\n2 2 2 1 3 2 3 4\n", 2);
  const auto sorted = read_msh(kFormat22 + kNodes22 + elements);
  const auto shuffled = read_msh(kFormat22 + "$Nodes\n5\n4 0 0 1\n2 1 0 0\n5 1 1 1\n1 0 0 0\n3 0 1 0\n$EndNodes\n" +
                                 elements);
  ASSERT_TRUE(sorted) << sorted.error();
  ASSERT_TRUE(shuffled) << shuffled.error();
  EXPECT_EQ(sorted->mesh.points, shuffled->mesh.points);
  EXPECT_EQ(sorted->mesh.tets, shuffled->mesh.tets);
  EXPECT_EQ(sorted->mesh.faces, shuffled->mesh.faces);
}

// Two nodes share tag 4 and one has tag 0. Points sort by tag, with both tag-4 nodes kept in file
// order. The tet's node 4 means the later one, index 5, so nodes 1 2 3 4 become 1, 2, 3, 5 and
// after turning read 1, 2, 5, 3.
TEST(MshBuild, KeepsNodesOfOneTagAndNamesTheLastOfThem) {
  const auto r = read_msh(kFormat22 + "$Nodes\n6\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 9 9 9\n4 0 0 1\n0 5 5 5\n$EndNodes\n" +
                          elements22("1 4 2 1 7 1 2 3 4\n", 1));
  ASSERT_TRUE(r) << r.error();
  const std::vector<tet::Point> points{{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}, {0, 0, 1}};
  EXPECT_EQ(r->mesh.points, points);
  EXPECT_EQ(r->mesh.tets[0], (std::array<std::uint64_t, 4>{1, 2, 5, 3}));
}

// Tags 4294967295, the largest 32-bit value, and 4000000000 are both read. Quality regions come
// out in ascending tag order, and the two regions still give the seven faces of the shared-face
// layout.
TEST(MshBuild, ReadsRegionTagsAtTheTopOfTheRangeWithoutATablePerTag) {
  const auto r = read_msh(kFormat22 + kNodes22 +
                          elements22("1 4 2 1 4294967295 1 2 3 4\n2 4 2 1 4000000000 2 3 4 5\n", 2));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->quality.regions.size(), 2u);
  EXPECT_EQ(r->quality.regions[0].region, 4000000000u);
  EXPECT_EQ(r->quality.regions[1].region, 4294967295u);
  ASSERT_EQ(r->labels.solids.size(), 2u);
  EXPECT_EQ(r->labels.region_groups().size(), 2u);
  EXPECT_EQ(r->view().classes.face_regions.size(), 7u);
}

}  // namespace
}  // namespace tolvex::front
