// Abaqus INP files of volume results: nodes, element sets by region group, node sets and
// element surfaces by face name and tag label, in first and second order.

#include "front/inp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "builder.hpp"
#include "front/second_order.hpp"
#include "read_all.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using testing::face_record;
using Lines = std::vector<std::string>;

class InpFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  // The text written for `mesh` at `order`, or the error's text.
  std::string write(const Mesh& mesh, std::int64_t order) {
    const auto done = write_inp(mesh, path_, order);
    if (!done) return "error: " + done.error().message();
    return slurp();
  }
  std::string slurp() const { return tolvex::testing::read_all(path_); }
  static Lines lines_of(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The lines that follow the line `header`, up to the next keyword line.
  static Lines block(const std::string& text, const std::string& header) {
    const Lines all = lines_of(text);
    Lines out;
    bool in = false;
    for (const std::string& line : all) {
      if (in && !line.empty() && line[0] == '*') break;
      if (in) out.push_back(line);
      if (line == header) in = true;
    }
    return out;
  }

  std::string path_ = (std::filesystem::temp_directory_path() / ("tolvex_inp_" + std::to_string(::getpid()) + ".inp")).string();
};

// Tetrahedron A = (0, 1, 2, 3) in region 1 and B = (1, 2, 3, 4) in region 2 sharing the
// face (1, 2, 3), which carries tag 7; A's bottom (0, 1, 2) is model face 0.
Mesh two_tets() {
  Mesh m;
  m.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  m.mesh.tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
  m.mesh.tet_regions = {1, 2};
  m.mesh.faces = {face_record({0, 1, 2}, 0, {0, 1}, 0), face_record({1, 2, 3}, 7, {1, 2}, 1)};
  return m;
}

TEST_F(InpFile, WritesNodesElementSetsNodeSetsAndSurfaces) {
  Mesh m = two_tets();
  // Region 5 holds no element and writes nothing; region 2 is in no group.
  m.labels.solids = {{{}, "a b", 1}, {{}, std::nullopt, 5}};
  m.labels.face_names = {{"bottom", {0}}, {"none", {9}}};
  m.labels.tag_labels = {{7, "mid"}};
  EXPECT_EQ(write(m, 1),
            "** tolvex: 5 nodes, 2 C3D4 elements\n"
            "*NODE\n"
            "1, 0.0, 0.0, 0.0\n"
            "2, 1.0, 0.0, 0.0\n"
            "3, 0.0, 1.0, 0.0\n"
            "4, 0.0, 0.0, 1.0\n"
            "5, 1.0, 1.0, 1.0\n"
            "*ELEMENT, TYPE=C3D4, ELSET=a_b\n"
            "1, 1, 2, 3, 4\n"
            "*ELEMENT, TYPE=C3D4, ELSET=rest\n"
            "2, 2, 3, 4, 5\n"
            // The bottom is a boundary face opposite A's fourth corner.
            "*NSET, NSET=bottom\n"
            "1, 2, 3\n"
            "*SURFACE, NAME=bottom, TYPE=ELEMENT\n"
            "1, S1\n"
            // The shared face gives its nodes but, lying inside, no surface.
            "*NSET, NSET=mid\n"
            "2, 3, 4\n"
            // A name that matches no face still has its node set.
            "*NSET, NSET=none\n");
}

TEST_F(InpFile, SecondOrderElementsTakeOneLineAndFacesTheirMidsideNodes) {
  Mesh m = two_tets();
  m.labels.tag_labels = {{7, "mid"}};
  const std::string text = write(m, 2);
  const Lines all = lines_of(text);
  ASSERT_FALSE(all.empty());
  // Five points and the nine edges of the two tetrahedra.
  EXPECT_EQ(all[0], "** tolvex: 14 nodes, 2 C3D10 elements");
  EXPECT_EQ(block(text, "*ELEMENT, TYPE=C3D10, ELSET=rest"),
            (Lines{"1, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11", "2, 2, 3, 4, 5, 7, 11, 10, 12, 13, 14"}));
  // The face (1, 2, 3) is face S3 of A: corners 2, 4, 3 and the nodes of 2-4, 4-3, 3-2.
  EXPECT_EQ(block(text, "*NSET, NSET=mid"), (Lines{"2, 3, 4, 7, 10, 11"}));
}

TEST_F(InpFile, NegativeTetrahedraHaveTheirSecondAndThirdCornersSwapped) {
  Mesh m = testing::one_tet();
  m.mesh.tets = {{0, 2, 1, 3}};
  EXPECT_EQ(c3d4_elements(m.mesh), (std::vector<std::array<std::uint32_t, 4>>{{0, 1, 2, 3}}));
  const Mesh& box = testing::unit_box_mesh();
  const auto elements = c3d4_elements(box.mesh);
  ASSERT_EQ(elements.size(), box.mesh.tets.size());
  for (std::size_t t = 0; t < elements.size(); ++t) {
    const auto& p = box.mesh.points;
    const auto& c = elements[t];
    const auto d = [&](int k, int i) { return p[c[k]][i] - p[c[0]][i]; };
    const double volume = d(1, 0) * (d(2, 1) * d(3, 2) - d(2, 2) * d(3, 1)) -
                          d(1, 1) * (d(2, 0) * d(3, 2) - d(2, 2) * d(3, 0)) +
                          d(1, 2) * (d(2, 0) * d(3, 1) - d(2, 1) * d(3, 0));
    EXPECT_GT(volume, 0.0) << t;
  }
}

TEST_F(InpFile, CoordinatesAreShortestTextWithExponentsForTinyAndHugeValues) {
  Mesh m = testing::one_tet();
  m.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, -2.5, 0}, {1e-5, 1e16, 0.0001}};
  EXPECT_EQ(block(write(m, 1), "*NODE"),
            (Lines{"1, 0.0, 0.0, 0.0", "2, 1.0, 0.0, 0.0", "3, 0.0, -2.5, 0.0", "4, 1e-5, 1e16, 0.0001"}));
}

// Which face of the element each face of one tetrahedron is.
TEST_F(InpFile, FacesAreNumberedByTheCornerOppositeThem) {
  struct Case {
    std::array<std::uint64_t, 3> face;
    const char* entry;
  };
  const Case cases[] = {{{1, 2, 3}, "1, S3"}, {{0, 2, 3}, "1, S4"}, {{0, 1, 3}, "1, S2"}, {{0, 1, 2}, "1, S1"}};
  for (const Case& c : cases) {
    Mesh m = testing::one_tet();
    m.mesh.faces = {face_record(c.face, 3, {0, 1}, 0)};
    m.labels.tag_labels = {{3, "wall"}};
    EXPECT_EQ(block(write(m, 1), "*SURFACE, NAME=wall, TYPE=ELEMENT"), (Lines{c.entry})) << c.entry;
  }
}

// An open fan of 15 triangles around point 0 on z = 0, each the bottom of a tetrahedron
// up to an apex: 17 nodes on the bottom.
Mesh fan() {
  Mesh m;
  m.mesh.points.push_back({0, 0, 0});
  for (int i = 0; i <= 15; ++i) {
    const double a = 0.2 * i;
    m.mesh.points.push_back({std::cos(a), std::sin(a), 0});
  }
  m.mesh.points.push_back({0, 0, 1});
  for (std::uint64_t i = 1; i <= 15; ++i) {
    m.mesh.tets.push_back({0, i, i + 1, 17});
    m.mesh.tet_regions.push_back(1);
    m.mesh.faces.push_back(face_record({0, i, i + 1}, 0, {0, 1}, 0));
  }
  m.labels.face_names = {{"bottom", {0}}};
  return m;
}

TEST_F(InpFile, NodeSetsTakeSixteenNumbersALine) {
  const std::string text = write(fan(), 1);
  EXPECT_EQ(block(text, "*NSET, NSET=bottom"),
            (Lines{"1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16", "17"}));
  const Lines surface = block(text, "*SURFACE, NAME=bottom, TYPE=ELEMENT");
  ASSERT_EQ(surface.size(), 15u);
  for (std::size_t e = 0; e < 15; ++e) EXPECT_EQ(surface[e], std::to_string(e + 1) + ", S1");
}

TEST_F(InpFile, ElementSetsFollowTheRegionGroups) {
  struct Case {
    std::vector<SolidInfo> solids;
    Lines headers;
  };
  const std::vector<Case> cases = {
      {{}, {"*ELEMENT, TYPE=C3D4, ELSET=rest"}},
      {{{{}, "a", 1}, {{}, "2b", 2}}, {"*ELEMENT, TYPE=C3D4, ELSET=a", "*ELEMENT, TYPE=C3D4, ELSET=_2b"}},
      // Two labels on one region: the element is defined once, under the first.
      {{{{}, "x", 1}, {{}, "y", 1}}, {"*ELEMENT, TYPE=C3D4, ELSET=x", "*ELEMENT, TYPE=C3D4, ELSET=rest"}},
      {{{{}, std::nullopt, 2}, {{}, "void", 0}}, {"*ELEMENT, TYPE=C3D4, ELSET=region_2", "*ELEMENT, TYPE=C3D4, ELSET=rest"}},
  };
  for (const Case& c : cases) {
    Mesh m = two_tets();
    m.labels.solids = c.solids;
    const Lines all = lines_of(write(m, 1));
    Lines headers;
    std::size_t elements = 0;
    for (const std::string& line : all) {
      if (line.starts_with("*ELEMENT")) headers.push_back(line);
      if (!line.empty() && line[0] != '*' && std::count(line.begin(), line.end(), ',') == 4) ++elements;
    }
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(elements, 2u);
  }
}

TEST_F(InpFile, RefusesOtherOrdersAndReportsFileErrors) {
  const Mesh m = testing::one_tet();
  for (const std::int64_t order : {0, 3, -1}) {
    EXPECT_EQ(write(m, order), "error: order " + std::to_string(order) + ", expected 1 or 2");
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
  const auto missing = write_inp(m, path_ + ".d/none/x.inp", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  const auto nul = write_inp(m, std::string("a\0b.inp", 7), 2);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "file name contained an unexpected NUL byte");
}

TEST_F(InpFile, ElementListsThatDoNotMatchTheResultAreBrokenInvariants) {
  const Mesh m = two_tets();
  const std::vector<std::array<std::uint32_t, 4>> three(3, {0, 1, 2, 3});
  EXPECT_THROW((void)write_inp_of(m, path_, m.mesh.points, three, "C3D4"), InternalError);
  const std::vector<std::array<std::uint32_t, 4>> past = {{0, 1, 2, 3}, {1, 2, 3, 5}};
  EXPECT_THROW((void)write_inp_of(m, path_, m.mesh.points, past, "C3D4"), InternalError);
  Mesh named = two_tets();
  named.labels.face_names = {{"bottom", {0}}};
  const std::vector<std::array<std::uint32_t, 4>> none;  // face (0, 1, 2) lies on a tetrahedron without element
  EXPECT_THROW((void)write_inp_of(named, path_, m.mesh.points, none, "C3D4"), InternalError);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace tolvex::front
