// The mesh files of results: the order check of MSH files, the second-order VTK grid's
// text, the files of surface results, and the checks of a result taken together.

#include "front/writers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "builder.hpp"
#include "front/diagnostics.hpp"
#include "read_all.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

// Each test gets its own path in the test temp directory, named after the test, and the file is
// removed afterwards. remove on a path that was never written just returns false.
class ResultFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }
  std::string slurp() const { return tolvex::testing::read_all(path_); }
  // One file per test: ctest runs the tests of this binary in parallel processes.
  std::string path_ = ::testing::TempDir() + "/tolvex_writers_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".out";
};

TEST_F(ResultFile, AnOrderOtherThanOneOrTwoIsRefusedBeforeTheFileIsTouched) {
  Mesh m = testing::one_tet();
  m.mesh.point_class.assign(4, tet::PointClass::interior());
  // Each bad order is refused as Invalid with the order in the text, and no file may exist
  // afterwards, because the check comes before the file is opened.
  for (const std::int64_t order : {0, 3, 255, -1}) {
    const auto done = write_msh(m, path_, order);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(done.error().message(), "order " + std::to_string(order) + ", expected 1 or 2");
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
  for (const std::int64_t order : {1, 2}) {
    ASSERT_TRUE(write_msh(m, path_, order).has_value());
    // In the MSH element section the block line reads: dimension 3, entity tag 1, element type,
    // count 1. Type 4 is the four-node tetrahedron written for order 1, and type 11 the ten-node
    // one written for order 2.
    EXPECT_NE(slurp().find(order == 1 ? "\n3 1 4 1\n" : "\n3 1 11 1\n"), std::string::npos) << slurp();
  }
}

TEST_F(ResultFile, TheSecondOrderGridOfOneTetrahedronReadsLineForLine) {
  Mesh m = testing::one_tet();
  // 4294967295 is the largest uint32_t. The region array is Int64, so the value must come out as
  // is and not as -1.
  m.mesh.tet_regions = {4294967295u};  // written as the unsigned value it is
  {
    // The 20000 bytes are longer than the expected text, so any leftover after the written output
    // would break the exact comparison.
    std::ofstream(path_) << std::string(20000, 'x');  // truncated, not overwritten in place
  }
  ASSERT_TRUE(write_vtu_second_order(m, path_).has_value());
  // Ten points: four corners, then one midside node per edge, for example (0.5, 0.5, 0) for edge
  // 1-2. Connectivity lists 0 to 9, offset 10 closes the one cell, and type 24 is VTK's quadratic
  // tetrahedron.
  EXPECT_EQ(slurp(),
            "<?xml version=\"1.0\"?>\n"
            "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
            "<UnstructuredGrid>\n"
            "<Piece NumberOfPoints=\"10\" NumberOfCells=\"1\">\n"
            "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n"
            "0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
            // Midside nodes in the order of the edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3.
            "0.5 0 0\n0.5 0.5 0\n0 0.5 0\n0 0 0.5\n0.5 0 0.5\n0 0.5 0.5\n"
            "</DataArray></Points>\n"
            "<Cells>\n"
            "<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n"
            "0 1 2 3 4 5 6 7 8 9\n"
            "</DataArray>\n"
            "<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n"
            "10\n"
            "</DataArray>\n"
            "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n"
            "24\n"
            "</DataArray>\n"
            "</Cells>\n"
            "<CellData Scalars=\"region\">\n"
            "<DataArray type=\"Int64\" Name=\"region\" format=\"ascii\">\n"
            "4294967295\n"
            "</DataArray>\n"
            "</CellData>\n"
            "</Piece>\n"
            "</UnstructuredGrid>\n"
            "</VTKFile>\n");
}

// A sheet face (0, 1, 4) that hangs from the tetrahedron's edge 0-1 keeps its midside
// nodes among the points, but the grid's cells are the ten-node tetrahedra alone.
TEST_F(ResultFile, TheSecondOrderGridHoldsOnlyTheTetrahedraBesideAFaceThatNoTetrahedronHas) {
  Mesh m = testing::one_tet();
  // Point 4 at (0, 0, -1), below the base, is the far corner of the sheet face hung from edge 0-1.
  m.mesh.points.push_back({0, 0, -1});
  m.mesh.faces = {testing::face_record({0, 2, 1}, 0), testing::face_record({0, 1, 4}, 1, {0, 0})};
  ASSERT_TRUE(write_vtu_second_order(m, path_).has_value());
  const std::string text = slurp();
  // 13 points: 5 corners, the tetrahedron's 6 midside nodes, and 2 more for the sheet's edges 1-4
  // and 4-0 (0-1 is shared). Still only one cell.
  EXPECT_NE(text.find("NumberOfPoints=\"13\" NumberOfCells=\"1\""), std::string::npos) << text;
  // Connectivity skips index 4, the sheet's corner, so the tetrahedron's midside nodes are
  // numbered 5 to 10.
  EXPECT_NE(text.find("\n0 1 2 3 5 6 7 8 9 10\n</DataArray>"), std::string::npos) << text;
  // The offset, type and region arrays each hold a single entry, so no cell was written for the
  // sheet.
  EXPECT_NE(text.find(">\n10\n</DataArray>"), std::string::npos) << text;
  EXPECT_NE(text.find(">\n24\n</DataArray>"), std::string::npos) << text;
  EXPECT_NE(text.find(">\n1\n</DataArray>"), std::string::npos) << text;
}

TEST_F(ResultFile, CoordinatesAreShortestDigitsWithoutAnExponentAndAGridLargerThanTheBufferIsWhole) {
  SecondOrder second;
  // These values would print in exponent form by default. Instead 1e-7 must come out as 0.0000001,
  // 2.5e20 as all 21 digits, and -0.0 must keep its sign.
  second.points = {{1e-7, -0.0, 0.1}, {123456789.5, 2.5e20, -3}};
  // 2000 ten-node cells give 20000 connectivity entries, whose offsets end 19990 and 20000. That
  // is enough text to pass the writer's buffer while the file must still end whole.
  second.tets.assign(2000, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
  const std::vector<std::uint32_t> regions(2000, 3);
  {
    // finish() must succeed, and the writer's scope ends, before the file is read back below.
    auto out = FileWriter::create(path_);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(write_vtu_second_order(second, regions, *out).has_value());
    ASSERT_TRUE(out->finish().has_value());
  }
  const std::string text = slurp();
  EXPECT_NE(text.find("\n0.0000001 -0 0.1\n123456789.5 250000000000000000000 -3\n"), std::string::npos);
  EXPECT_NE(text.find("\n19990\n20000\n</DataArray>\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("3\n3\n</DataArray>\n</CellData>\n</Piece>\n</UnstructuredGrid>\n</VTKFile>\n"));
}

TEST_F(ResultFile, ARegionCountThatDiffersFromTheCellsIsABrokenInvariant) {
  SecondOrder second;
  second.points.assign(10, {0, 0, 0});
  second.tets = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  auto out = FileWriter::create(path_);
  ASSERT_TRUE(out.has_value());
  // An empty region list for one cell breaks the one-region-per-cell rule and throws, rather than
  // returning an error.
  EXPECT_THROW((void)write_vtu_second_order(second, {}, *out), InternalError);
  // Index 10 names a point past the ten that exist. With the region count now correct, it is the
  // bad index that throws.
  second.tets[0][9] = 10;
  const std::vector<std::uint32_t> one{1};
  EXPECT_THROW((void)write_vtu_second_order(second, one, *out), InternalError);
}

TEST_F(ResultFile, SurfaceResultsWriteTheirTriangles) {
  const SurfaceMesh& s = testing::unit_box_surface();
  // Surface results go through the same write_msh and write_vtu overloads. The MSH header is
  // version 4.1, ASCII (0), with 8-byte sizes, and the VTK grid has one cell per face record.
  ASSERT_TRUE(write_msh(s, path_).has_value());
  EXPECT_TRUE(slurp().starts_with("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"));
  ASSERT_TRUE(write_vtu(s, path_).has_value());
  EXPECT_NE(slurp().find("NumberOfCells=\"" + std::to_string(s.mesh.faces.size()) + "\""), std::string::npos);
}

TEST(ResultDiagnostics, TheFidelityIsMeasuredOnlyAgainstAModelAndItsDefectsComeLast) {
  const Mesh& box = testing::unit_box_mesh();
  // The box mesh carries its model, so fidelity is measured, and the combined list has exactly the
  // diagnosis defects plus the fidelity ones.
  const Diagnostics with_model = diagnostics(box);
  ASSERT_TRUE(with_model.fidelity.has_value());
  EXPECT_TRUE(with_model.diagnosis.watertight);
  EXPECT_EQ(with_model.defects().size(), with_model.diagnosis.defects.size() + with_model.fidelity->defects.size());

  // Without its model (as read from a file) and without tetrahedra nothing is measured.
  Mesh bare = testing::one_tet();
  // one_tet has no model, so there is nothing to measure fidelity against.
  EXPECT_FALSE(diagnostics(bare).fidelity.has_value());
  Mesh empty;
  // An empty mesh given the box's model still has no tetrahedra, so fidelity stays unmeasured.
  empty.model = box.model;
  EXPECT_FALSE(diagnostics(empty).fidelity.has_value());

  // A sliver: the diagnosis locates it, and the list keeps it.
  Mesh flat = testing::one_tet();
  // The fourth corner sits only 1e-4 above the base, making a nearly flat tetrahedron that comes
  // back as the single sliver defect.
  flat.mesh.points[3] = {0.3, 0.3, 1e-4};
  const Diagnostics d = diagnostics(flat);
  ASSERT_EQ(d.defects().size(), 1u);
  EXPECT_EQ(d.defects()[0].kind, tet::DefectKind::Sliver);
}

}  // namespace
}  // namespace tolvex::front
