// The OpenFOAM polyMesh writer: file layouts, face order, validation and file errors.
// OpenFOAM's own checkMesh reads meshed boxes in tests/python/test_foam_files.py.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal_error_of.hpp"
#include "read_all.hpp"
#include "temp_path.hpp"
#include "topo/foam.hpp"
#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

namespace fs = std::filesystem;
using tolvex::testing::temp_path;

using tolvex::testing::read_all;

// A fresh directory path of the running test (not created).
std::string fresh_dir(const std::string& name) {
  const std::string dir = temp_path(name);
  // Removing whatever an earlier run left keeps every test starting from a missing directory,
  // which the refusal tests rely on when they check that nothing was created.
  fs::remove_all(dir);
  return dir;
}

// Builds the expected FoamFile header text; the location line is fixed to "constant/polyMesh" even
// when the directory written is elsewhere, as in the "order" test.
std::string header(const std::string& cls, const std::string& object, const std::string& note = "") {
  std::string s =
      "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       " + cls + ";\n";
  // The note line appears only when a note is given; in these tests only owner and neighbour carry
  // one, with the point, cell, face and internal face counts.
  if (!note.empty()) s += "    note        \"" + note + "\";\n";
  return s + "    location    \"constant/polyMesh\";\n    object      " + object + ";\n}\n\n";
}

using tolvex::testing::internal_error_of;

PolyMesh one_tet_cells() {
  const auto m = testing::one_tet();
  const TetTopology t = TetTopology::make(m.tets, m.points.size());
  // One tetrahedron as one cell: the last vector puts its faces 0 and 2 in patch 0 and faces 1 and
  // 3 in patch 1, which the expected face order below depends on.
  return PolyMesh::from_tets(m.points, t, std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{0, 1, 0, 1});
}

TEST(FoamWriter, OneTetrahedronDirectoryFileByFile) {
  const std::string dir = fresh_dir("one_tet") + "/constant/polyMesh";
  const PolyMesh pm = one_tet_cells();
  // "unused" has no face, so the boundary file below lists only two patches.
  const std::vector<std::string> names{"walls", "floor", "unused"};
  const std::vector<FoamZone> cells{{"solid", {0}}};
  const auto done = write_poly_mesh(dir, pm, names, cells, {});
  ASSERT_TRUE(done.has_value()) << done.error().display();

  EXPECT_EQ(read_all(dir + "/points"),
            header("vectorField", "points") + "4\n(\n(0.0 0.0 0.0)\n(0.0 1.0 0.0)\n(1.0 0.0 0.0)\n(0.0 0.0 1.0)\n)\n");
  // Boundary faces by patch, then owner, then mesh order: faces 0 and 2 in "walls", 1 and
  // 3 in "floor"; each turned out of the tetrahedron.
  std::string faces = header("faceList", "faces") + "4\n(\n";
  // Rewrites faces 0, 2, 1, 3 in that order, giving walls first, then floor, with each ring's
  // points copied as the mesh holds them.
  for (const int f : {0, 2, 1, 3}) {
    const auto& r = pm.faces[f];
    faces += "3(" + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + ")\n";
  }
  EXPECT_EQ(read_all(dir + "/faces"), faces + ")\n");
  // Owner and neighbour share one note; with no internal face the neighbour list is empty.
  const std::string note = "nPoints:4 nCells:1 nFaces:4 nInternalFaces:0";
  EXPECT_EQ(read_all(dir + "/owner"), header("labelList", "owner", note) + "4\n(\n0\n0\n0\n0\n)\n");
  EXPECT_EQ(read_all(dir + "/neighbour"), header("labelList", "neighbour", note) + "0\n(\n)\n");
  EXPECT_EQ(read_all(dir + "/boundary"), header("polyBoundaryMesh", "boundary") +
                                             "2\n(\n"
                                             "    walls\n    {\n        type            patch;\n"
                                             "        nFaces          2;\n        startFace       0;\n    }\n"
                                             "    floor\n    {\n        type            patch;\n"
                                             "        nFaces          2;\n        startFace       2;\n    }\n"
                                             ")\n");
  EXPECT_EQ(read_all(dir + "/cellZones"), header("regIOobject", "cellZones") +
                                              "1\n(\nsolid\n{\n    type cellZone;\n"
                                              "    cellLabels List<label> 1\n    (\n        0\n    );\n}\n)\n");
  // No face zone was given, so no faceZones file is written.
  EXPECT_FALSE(fs::exists(dir + "/faceZones"));
}

// Faces given out of order: internal (2, 3), boundary in patch 1 of cell 0, internal
// (0, 1), boundary in patch 0 of cell 3, internal (0, 2), boundary in patch 0 of cell 1,
// internal (0, 1) again.
TEST(FoamWriter, PointsNoFaceUsesAreLeftOutAndTheFacesRenumbered) {
  const PolyMesh plain = one_tet_cells();
  // The same cell with stray points before, between and after its own.
  PolyMesh stray = plain;
  // Stray points go in at indices 0, 3 and 6, so the tetrahedron's points 0 and 1 move to 1 and 2,
  // and points 2 and 3 move to 4 and 5, as the loop below remaps.
  stray.points = {{9, 9, 9}, plain.points[0], plain.points[1], {8, 8, 8}, plain.points[2], plain.points[3], {7, 7, 7}};
  for (auto& ring : stray.faces) {
    // For example, point 3 of a ring becomes 5, the new index of the same coordinates.
    for (auto& p : ring) p = p < 2 ? p + 1 : p + 2;
  }
  const std::vector<std::string> names{"walls", "floor"};
  const std::vector<FoamZone> cells{{"solid", {0}}};
  const std::vector<FoamZone> faces{{"top", {1, 3}}};
  const std::string a = fresh_dir("plain"), b = fresh_dir("stray");
  ASSERT_TRUE(write_poly_mesh(a, plain, names, cells, faces).has_value());
  ASSERT_TRUE(write_poly_mesh(b, stray, names, cells, faces).has_value());
  // Byte-equal files for every output show that unused points are dropped and the remaining ones
  // renumbered in their existing order.
  for (const char* file : {"points", "faces", "owner", "neighbour", "boundary", "cellZones", "faceZones"}) {
    EXPECT_EQ(read_all(b + "/" + file), read_all(a + "/" + file)) << file;
  }
}

// Four points, seven faces, four cells: faces 0, 2, 4 and 6 are internal, and faces 1, 3 and 5 are
// boundary faces in patches 1, 0 and 0, owned by cells 0, 3 and 1.
PolyMesh scrambled() {
  PolyMesh pm;
  // A tiny, a huge and a negative-zero coordinate, used by the number formatting test.
  pm.points = {{0, 0, 0}, {1e-5, 0.5, 3}, {-0.25, 2.5e16, -0.0}, {1, 1, 1}};
  pm.faces = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {3, 2, 1, 0}, {0, 3, 2}, {2, 1, 0}};
  pm.owner = {2, 0, 0, 3, 0, 1, 0};
  // Faces 2 and 6 both join cells 0 and 1, so their written order must come from mesh order as the
  // tie-break.
  pm.neighbour = {3, kNone, 1, kNone, 2, kNone, 1};
  pm.patch = {kNone, 1, kNone, 0, kNone, 0, kNone};
  pm.cell_zone = {0, 0, 1, 1};
  return pm;
}

TEST(FoamWriter, FacesGoInternalByOwnerAndNeighbourThenBoundaryByPatchAndOwner) {
  const std::string dir = fresh_dir("order");
  const std::vector<std::string> names{"a", "b", "c"};
  // Face zones name faces in the mesh's order and are written in the file's.
  const std::vector<FoamZone> face_zones{{"z", {6, 1, 0}}, {"empty", {}}};
  const std::vector<FoamZone> cell_zones{{"left", {0, 1}}, {"right", {2, 3}}};
  ASSERT_TRUE(write_poly_mesh(dir, scrambled(), names, cell_zones, face_zones).has_value());
  // Written order: 2 (0,1), 6 (0,1), 4 (0,2), 0 (2,3) | 5 (a, cell 1), 3 (a, cell 3), 1 (b).
  EXPECT_EQ(read_all(dir + "/faces"), header("faceList", "faces") +
                                          "7\n(\n3(0 2 3)\n3(2 1 0)\n4(3 2 1 0)\n3(0 1 2)\n3(0 3 2)\n3(1 2 3)\n"
                                          "3(0 1 3)\n)\n");
  const std::string note = "nPoints:4 nCells:4 nFaces:7 nInternalFaces:4";
  // Owners in the written order: 0, 0, 0, 2 for the internal faces, then 1, 3, 0 for faces 5, 3
  // and 1.
  EXPECT_EQ(read_all(dir + "/owner"), header("labelList", "owner", note) + "7\n(\n0\n0\n0\n2\n1\n3\n0\n)\n");
  // Only the four internal faces have a neighbour entry.
  EXPECT_EQ(read_all(dir + "/neighbour"), header("labelList", "neighbour", note) + "4\n(\n1\n1\n2\n3\n)\n");
  // "c" has no face and is left out; the starts stay contiguous.
  const std::string boundary = read_all(dir + "/boundary");
  // Patch starts follow the internal faces: "a" starts at 4, the internal face count, and "b" at 4
  // + 2.
  EXPECT_NE(boundary.find("2\n(\n    a\n    {\n        type            patch;\n        nFaces          2;\n"
                          "        startFace       4;\n    }\n    b\n    {\n        type            patch;\n"
                          "        nFaces          1;\n        startFace       6;\n    }\n)\n"),
            std::string::npos)
      << boundary;
  EXPECT_EQ(boundary.find("    c\n"), std::string::npos);
  // Zone "z" lists mesh faces 6, 1 and 0, which land at written positions 1, 6 and 3; the labels
  // keep the zone's own order rather than being sorted, and an empty zone is still written.
  EXPECT_EQ(read_all(dir + "/faceZones"), header("regIOobject", "faceZones") +
                                              "2\n(\n"
                                              "z\n{\n    type faceZone;\n    faceLabels List<label> 3\n    (\n"
                                              "        1\n        6\n        3\n    );\n"
                                              "    flipMap List<bool> 3 (\n        0\n        0\n        0\n    );\n}\n"
                                              "empty\n{\n    type faceZone;\n    faceLabels List<label> 0\n    (\n"
                                              "    );\n    flipMap List<bool> 0 (\n    );\n}\n"
                                              ")\n");
  EXPECT_NE(read_all(dir + "/cellZones").find("right\n{\n    type cellZone;\n    cellLabels List<label> 2\n    (\n"
                                              "        2\n        3\n    );\n}\n)\n"),
            std::string::npos);
}

TEST(FoamWriter, CoordinatesAreShortestRoundTripWithExponentsOnlyWhenTinyOrHuge) {
  const std::string dir = fresh_dir("numbers");
  // Two patch names cover patches 0 and 1, the only ones scrambled() uses.
  ASSERT_TRUE(write_poly_mesh(dir, scrambled(), std::vector<std::string>{"a", "b"}, {}, {}).has_value());
  // 3 is written as "3.0", 1e-5 and 2.5e16 keep exponents, and negative zero keeps its sign.
  EXPECT_NE(read_all(dir + "/points").find("4\n(\n(0.0 0.0 0.0)\n(1e-5 0.5 3.0)\n(-0.25 2.5e16 -0.0)\n(1.0 1.0 1.0)\n)\n"),
            std::string::npos);
}

TEST(FoamWriter, AnEmptyMeshWritesEmptyListsAndNoPatch) {
  const std::string dir = fresh_dir("empty");
  // The patch name is given but no face uses it, so it is left out of the boundary.
  ASSERT_TRUE(write_poly_mesh(dir, PolyMesh{}, std::vector<std::string>{"walls"}, {}, {}).has_value());
  EXPECT_EQ(read_all(dir + "/faces"), header("faceList", "faces") + "0\n(\n)\n");
  const std::string note = "nPoints:0 nCells:0 nFaces:0 nInternalFaces:0";
  EXPECT_EQ(read_all(dir + "/owner"), header("labelList", "owner", note) + "0\n(\n)\n");
  EXPECT_EQ(read_all(dir + "/boundary"), header("polyBoundaryMesh", "boundary") + "0\n(\n)\n");
  // With no zones given, no zone file is made.
  EXPECT_FALSE(fs::exists(dir + "/cellZones"));
}

TEST(FoamWriter, RewritingTruncatesTheFilesAndLeavesZoneFilesItDoesNotWrite) {
  const std::string dir = fresh_dir("rewrite");
  const std::vector<std::string> names{"a", "b"};
  // The first write has seven faces; the second has four, so a file not truncated would keep old
  // lines.
  ASSERT_TRUE(write_poly_mesh(dir, scrambled(), names, std::vector<FoamZone>{{"all", {0, 1, 2, 3}}}, {}).has_value());
  const std::string zones = read_all(dir + "/cellZones");
  ASSERT_TRUE(write_poly_mesh(dir, one_tet_cells(), names, {}, {}).has_value());
  const std::string note = "nPoints:4 nCells:1 nFaces:4 nInternalFaces:0";
  EXPECT_EQ(read_all(dir + "/owner"), header("labelList", "owner", note) + "4\n(\n0\n0\n0\n0\n)\n");
  EXPECT_EQ(read_all(dir + "/neighbour"), header("labelList", "neighbour", note) + "0\n(\n)\n");
  // The second write gives no cell zone, so it leaves the earlier cellZones file untouched instead
  // of removing it.
  EXPECT_EQ(read_all(dir + "/cellZones"), zones);
}

TEST(FoamWriter, AMeshOutOfOrderOrWithAFaceInNoPatchIsRefusedBeforeAnythingIsCreated) {
  struct Fault {
    const char* text;
    void (*spoil)(PolyMesh&);
    std::size_t names;
  };
  // These faults come back as returned errors of kind Io, not as exceptions; each spoils
  // scrambled() and gives how many patch names to pass.
  const Fault faults[] = {
      {"face 2: owner not below neighbour", [](PolyMesh& m) { m.owner[2] = 1; }, 2},
      {"face 0: owner not below neighbour", [](PolyMesh& m) { m.owner[0] = 3; }, 2},
      {"boundary face 3 in no patch", [](PolyMesh& m) { m.patch[3] = kNone; }, 2},
      {"boundary face 1 in no patch", [](PolyMesh&) {}, 1},  // patch 1 past the one name
      // The first offending face decides.
      {"boundary face 1 in no patch", [](PolyMesh& m) { m.owner[2] = 1, m.patch[1] = kNone; }, 2},
  };
  // Each case gets its own removed directory, so an earlier case cannot leave it behind.
  for (const Fault& fault : faults) {
    const std::string dir = fresh_dir("refused");
    PolyMesh pm = scrambled();
    fault.spoil(pm);
    // fault.names copies of "p"; with one name, face 1's patch 1 has no name and counts as in no
    // patch.
    const std::vector<std::string> names(fault.names, "p");
    // The nested path shows that not even the parent directory is created once the mesh is
    // refused.
    const auto done = write_poly_mesh(dir + "/constant/polyMesh", pm, names, {}, {});
    ASSERT_FALSE(done.has_value()) << fault.text;
    EXPECT_EQ(done.error().kind(), Error::Kind::Io);
    EXPECT_EQ(done.error().display(), fault.text);
    EXPECT_FALSE(fs::exists(dir)) << fault.text;
  }
}

TEST(FoamWriter, BrokenMeshesAndZoneLabelsOutOfRangeThrowBeforeAnythingIsCreated) {
  struct Fault {
    const char* text;
    void (*spoil)(PolyMesh&, std::vector<FoamZone>&, std::vector<FoamZone>&);
  };
  // These faults throw instead, and internal_error_of catches the message; face 1's neighbour is
  // kNone, which the message prints as 4294967295.
  const Fault faults[] = {
      {"index out of range: face 7 of 7 in zone f",
       [](PolyMesh&, std::vector<FoamZone>&, std::vector<FoamZone>& f) { f.push_back({"f", {0, 7}}); }},
      {"index out of range: cell 4 of 4 in zone c",
       [](PolyMesh&, std::vector<FoamZone>& c, std::vector<FoamZone>&) { c.push_back({"c", {4}}); }},
      {"index out of range: face 1 between cells 4 and 4294967295 of 4",
       [](PolyMesh& m, std::vector<FoamZone>&, std::vector<FoamZone>&) { m.owner[1] = 4; }},
      {"index out of range: face 5 point 4 of 4",
       [](PolyMesh& m, std::vector<FoamZone>&, std::vector<FoamZone>&) { m.faces[5][1] = 4; }},
      {"face 3 has 2 points", [](PolyMesh& m, std::vector<FoamZone>&, std::vector<FoamZone>&) { m.faces[3].pop_back(); }},
      {"index out of range: 7 faces, 6 owners, 7 neighbours, 7 patches",
       [](PolyMesh& m, std::vector<FoamZone>&, std::vector<FoamZone>&) { m.owner.pop_back(); }},
  };
  // Zones are filled only by the spoil functions, so every case but the first two passes no zone.
  for (const Fault& fault : faults) {
    const std::string dir = fresh_dir("broken");
    PolyMesh pm = scrambled();
    std::vector<FoamZone> cells;
    std::vector<FoamZone> faces;
    fault.spoil(pm, cells, faces);
    // The result is discarded on purpose: only the thrown message is checked.
    EXPECT_EQ(internal_error_of([&] {
                (void)write_poly_mesh(dir, pm, std::vector<std::string>{"a", "b"}, cells, faces);
              }),
              fault.text);
    // As with refused meshes, the checks run before any directory is made.
    EXPECT_FALSE(fs::exists(dir)) << fault.text;
  }
}

TEST(FoamWriter, FileErrorsComeBackWithTheSystemsText) {
  // The fresh path is used as a plain file, so a directory cannot be made under it.
  const std::string file = fresh_dir("plain_file");
  { std::ofstream(file) << "x"; }
  const std::vector<std::string> names{"a", "b"};
  // A directory that cannot be made under a plain file.
  auto done = write_poly_mesh(file + "/polyMesh", scrambled(), names, {}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), Error::Kind::Io);
  EXPECT_EQ(done.error().os_error(), ENOTDIR);
  // A NUL inside the name.
  done = write_poly_mesh(std::string_view("poly\0Mesh", 9), scrambled(), names, {}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "file name contained an unexpected NUL byte");
  // A file the directory already holds as a directory cannot be created: the files
  // before it stay written, the ones after it are not created.
  const std::string dir = fresh_dir("blocked");
  // A directory named "owner" blocks the third file written.
  fs::create_directories(dir + "/owner");
  done = write_poly_mesh(dir, scrambled(), names, {}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().os_error(), EISDIR);
  // Files are written in the order points, faces, owner, neighbour, boundary, and writing stops at
  // the first failure, so the first two exist and the last two do not.
  EXPECT_TRUE(fs::exists(dir + "/points"));
  EXPECT_TRUE(fs::exists(dir + "/faces"));
  EXPECT_FALSE(fs::exists(dir + "/neighbour"));
  EXPECT_FALSE(fs::exists(dir + "/boundary"));
}

}  // namespace
}  // namespace tolvex::topo
