/*
 * Tests the VTU writer by writing meshes to a temporary file and reading the text back. One
 * tetrahedron is pinned byte for byte. Other cases pull the ascii DataArray bodies by name and
 * parse them as integers, checking cell counts, offsets, VTK cell types and the region, patch and
 * face_tag columns. Volume meshes must list their tetrahedra before their face triangles. A full
 * device must give back an error carrying ENOSPC, while a face naming a missing point throws.
 */
#include "topo/export.hpp"

#include <gtest/gtest.h>

#include "read_all.hpp"
#include "temp_path.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

using tolvex::testing::read_all;

using tolvex::testing::temp_path;

std::string vtu_text(const Parts& parts) {
  // Every call writes to the same temporary path, so the text is read back before the next write.
  const std::string path = temp_path("vtu_text.vtu");
  const auto done = write_vtu_file(path, parts);
  EXPECT_TRUE(done.has_value()) << done.error().display();
  return read_all(path);
}

// The body of the DataArray named `name`, one entry per line.
std::string array_body(const std::string& text, const std::string& name) {
  // The match includes the closing > and the newline, so the body starts at the first value.
  const std::string open = "Name=\"" + name + "\" format=\"ascii\">\n";
  const auto at = text.find(open);
  if (at == std::string::npos) return "<missing>";
  const auto begin = at + open.size();
  return text.substr(begin, text.find("</DataArray>", begin) - begin);
}

const char* const kHead =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
    "<UnstructuredGrid>\n";
const char* const kTail = "</CellData>\n</Piece>\n</UnstructuredGrid>\n</VTKFile>\n";

TEST(Vtu, OneTetrahedronFileByteForByte) {
  auto mesh = testing::one_tet();
  // Setting region 2 shows that the region column is read from tet_regions.
  mesh.tet_regions = {2};
  // Type 10 is the VTK tetrahedron; offsets hold each cell's end in the connectivity, here 4; a
  // tetrahedron has no patch or face tag and writes -1 for both.
  EXPECT_EQ(vtu_text(Parts::of(mesh)),
            std::string(kHead) +
                "<Piece NumberOfPoints=\"4\" NumberOfCells=\"1\">\n"
                "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n"
                "0 0 0\n0 1 0\n1 0 0\n0 0 1\n"
                "</DataArray></Points>\n"
                "<Cells>\n"
                "<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n0 1 3 2\n</DataArray>\n"
                "<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n4\n</DataArray>\n"
                "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n10\n</DataArray>\n"
                "</Cells>\n"
                "<CellData Scalars=\"region\">\n"
                "<DataArray type=\"Int64\" Name=\"region\" format=\"ascii\">\n2\n</DataArray>\n"
                "<DataArray type=\"Int64\" Name=\"patch\" format=\"ascii\">\n-1\n</DataArray>\n"
                "<DataArray type=\"Int64\" Name=\"face_tag\" format=\"ascii\">\n-1\n</DataArray>\n" +
                kTail);
}

std::vector<long> array_values(const std::string& text, const std::string& name) {
  std::istringstream in(array_body(text, name));
  std::vector<long> out;
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(Vtu, SurfaceAndEmptyMeshes) {
  struct Case {
    const char* name;
    Parts parts;
    std::size_t cells;
    std::vector<long> connectivity, offsets, types, region, patch, face_tag;
  };
  tet::SurfaceMesh two;
  two.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  two.point_class.assign(4, tet::PointClass::interior());
  tet::SurfaceFace a, b;
  a.tri = {0, 1, 2};
  a.face = 0;
  a.tag = 5;
  // b keeps its default face and tag, which the writer emits as patch -1 and face_tag 0.
  b.tri = {1, 3, 2};
  two.faces = {a, b};
  const tet::TetMesh empty;
  const Case cases[] = {
      {"surface", Parts::of(two), 2, {0, 1, 2, 1, 3, 2}, {3, 6}, {5, 5}, {-1, -1}, {0, -1}, {5, 0}},
      {"empty", Parts::of(empty), 0, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = vtu_text(c.parts);
    EXPECT_TRUE(text.contains("NumberOfCells=\"" + std::to_string(c.cells) + "\""));
    EXPECT_TRUE(text.starts_with(kHead));
    EXPECT_TRUE(text.ends_with(kTail));
    EXPECT_EQ(array_values(text, "connectivity"), c.connectivity);
    EXPECT_EQ(array_values(text, "offsets"), c.offsets);
    EXPECT_EQ(array_values(text, "types"), c.types);
    EXPECT_EQ(array_values(text, "region"), c.region);
    EXPECT_EQ(array_values(text, "patch"), c.patch);
    EXPECT_EQ(array_values(text, "face_tag"), c.face_tag);
  }
  // Even with no points, the Points array is opened and closed around an empty body.
  EXPECT_TRUE(vtu_text(Parts::of(empty)).contains(
      "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n</DataArray></Points>\n"));
}

TEST(Vtu, VolumeMeshWritesItsFaceCellsAfterEveryTetrahedron) {
  const auto cube = testing::cube().mesh;
  const std::string text = vtu_text(Parts::of(cube));
  const std::size_t t = cube.tets.size(), f = cube.faces.size();
  // One cell for each tetrahedron plus one for each stored face.
  EXPECT_TRUE(text.contains("NumberOfCells=\"" + std::to_string(t + f) + "\""));
  const auto offsets = array_values(text, "offsets");
  const auto types = array_values(text, "types");
  const auto region = array_values(text, "region");
  const auto patch = array_values(text, "patch");
  const auto tag = array_values(text, "face_tag");
  ASSERT_EQ(offsets.size(), t + f);
  for (const auto* v : {&types, &region, &patch, &tag}) ASSERT_EQ(v->size(), t + f);
  // Each tetrahedron takes four connectivity entries, so the last one ends at 4t, and the faces
  // add three each, up to 4t+3f.
  EXPECT_EQ(offsets[t - 1], static_cast<long>(4 * t));
  EXPECT_EQ(offsets.back(), static_cast<long>(4 * t + 3 * f));
  for (std::size_t c = 0; c < t + f; ++c) {
    const bool is_tet = c < t;
    EXPECT_EQ(types[c], is_tet ? 10 : 5);
    EXPECT_EQ(region[c], is_tet ? long{cube.tet_regions[c]} : -1);
    EXPECT_EQ(patch[c], is_tet ? -1 : long{cube.faces[c - t].face});
    EXPECT_EQ(tag[c], is_tet ? -1 : long{cube.faces[c - t].tag});
  }
}

TEST(Vtu, WriteFailuresAndBrokenMeshes) {
  const auto cube = testing::cube().mesh;
  // Writing to /dev/full fails for lack of space, and the failure comes back as a value carrying
  // the OS error.
  const auto full = write_vtu_file("/dev/full", Parts::of(cube));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().os_error(), ENOSPC);
  auto broken = testing::one_tet();
  // A face naming point 4 in a four-point mesh is a broken mesh, reported by throwing
  // InternalError instead of as a returned error.
  broken.faces.push_back({});
  broken.faces.back().tri = {0, 1, 4};
  EXPECT_THROW((void)write_vtu_file(temp_path("broken.vtu"), Parts::of(broken)), InternalError);
}

}  // namespace
}  // namespace tolvex::topo
