#include "front/naming.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tolvex::front {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct G4Case {
  double x;
  const char* want;
};

class FmtG4 : public testing::TestWithParam<G4Case> {};

TEST_P(FmtG4, WritesFourSignificantDigits) { EXPECT_EQ(fmt_g4(GetParam().x), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtG4,
    testing::Values(G4Case{0.0, "0"}, G4Case{-0.0, "-0"}, G4Case{1.0, "1"}, G4Case{12.5, "12.5"},
                    G4Case{1234.5678, "1235"}, G4Case{1000.0, "1000"}, G4Case{-2.5, "-2.5"}, G4Case{0.5, "0.5"},
                    G4Case{0.000123456, "0.0001235"}, G4Case{0.0001234, "0.0001234"}, G4Case{1.5e-7, "1.5e-07"},
                    G4Case{0.00001234, "1.234e-05"}, G4Case{2.0e10, "2e+10"}, G4Case{123456.0, "1.235e+05"},
                    // Rounding lifts the exponent: 9999.6 has four digits only as 1.000e4.
                    G4Case{9999.6, "1e+04"}, G4Case{-1.0e100, "-1e+100"},
                    G4Case{std::numeric_limits<double>::infinity(), "inf"},
                    G4Case{-std::numeric_limits<double>::infinity(), "-inf"},
                    G4Case{std::numeric_limits<double>::quiet_NaN(), "NaN"}));

struct NameCase {
  const char* name;
  const char* foam;
  const char* inp;
};

class CleanNames : public testing::TestWithParam<NameCase> {};

TEST_P(CleanNames, KeepTheAllowedCharactersAndStartRight) {
  EXPECT_EQ(foam_word(GetParam().name), GetParam().foam);
  EXPECT_EQ(inp_name(GetParam().name), GetParam().inp);
}

INSTANTIATE_TEST_SUITE_P(Cases, CleanNames,
                         testing::Values(NameCase{"inlet wall", "inlet_wall", "inlet_wall"},
                                         NameCase{"2nd", "_2nd", "_2nd"}, NameCase{"", "_", "_"},
                                         NameCase{"Solid-1", "Solid-1", "Solid_1"},
                                         NameCase{"_x", "_x", "__x"}, NameCase{"3d", "_3d", "_3d"},
                                         NameCase{"a.b", "a.b", "a_b"},
                                         // One code point of two or three bytes is one character.
                                         NameCase{"\xc3\xa9", "_", "__"},
                                         NameCase{"x\xe2\x82\xacy\xc3\xa9", "x_y_", "x_y_"}));

struct WordsCase {
  std::vector<std::string> names;
  std::vector<std::string> words;  // by inp_name
};

class DistinctWords : public testing::TestWithParam<WordsCase> {};

// Regression: different names that clean to one word used to be written under that one
// word, so Abaqus merged their sets and OpenFOAM refused the repeated patch.
TEST_P(DistinctWords, EqualNamesShareAWordAndDifferentNamesNever) {
  EXPECT_EQ(distinct_words(GetParam().names, inp_name), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctWords,
    testing::Values(WordsCase{{"a b", "a_b", "a-b"}, {"a_b", "a_b_2", "a_b_3"}},
                    WordsCase{{"wall", "inlet", "wall"}, {"wall", "inlet", "wall"}},
                    // A suffix never takes a word that a later name has of its own.
                    WordsCase{{"x y", "x_y", "x_y_2"}, {"x_y", "x_y_3", "x_y_2"}},
                    WordsCase{{"x y", "x_y", "x y"}, {"x_y", "x_y_2", "x_y"}},
                    WordsCase{{"\xc3\xa9", "\xc3\xa8", "__"}, {"__", "___2", "___"}}, WordsCase{{}, {}}));

TEST(LogText, LinesCarryPaddedSecondsLevelStageAndMessage) {
  using exact::log::Event;
  using exact::log::Level;
  const std::vector<Event> events{{"mesh.total", "0.013s", 0.0125, Level::Info},
                                  {"surface.rounds", "face 3 needs a split", 12.5, Level::Warn},
                                  {"volume", "x", 1234.5, Level::Debug},
                                  {"finish", "bad", 0.0, Level::Error}};
  EXPECT_EQ(log_text(events),
            "[   0.013s  info mesh.total] 0.013s\n"
            "[  12.500s  warn surface.rounds] face 3 needs a split\n"
            "[1234.500s debug volume] x\n"
            "[   0.000s error finish] bad");
  EXPECT_EQ(log_text({}), "");
}

TEST(GroupBy, ListsThePositionsOfEachKeyAndSkipsNone) {
  const std::vector<std::uint32_t> keys{5, kNone, 2, 5};
  const std::map<std::uint32_t, std::vector<std::uint32_t>> want{{2, {2}}, {5, {0, 3}}};
  EXPECT_EQ(group_by(keys), want);
  EXPECT_TRUE(group_by({}).empty());
}

TEST(NamedSets, FillFacesAndEdgesByNameAndReplacePatchesAndCurves) {
  Labels labels;
  labels.face_names = {{"inlet", {7, 3}}, {"ghost", {99}}, {"wall", {3}}};
  labels.edge_names = {{"rim", {1}}};
  Sets sets;
  sets.cells = {{"fluid", {0, 1}}};
  sets.faces = {{"wall", {42}}, {"stale", {1}}};  // "wall" is replaced, "stale" stays
  sets.patches = {{100, {9}}};
  const std::vector<std::uint32_t> face_keys{3, kNone, 7, 3, 8};
  const std::vector<std::uint32_t> edge_keys{1, 0, 1};
  named_sets(labels, face_keys, edge_keys, sets);

  Sets want;
  want.cells = {{"fluid", {0, 1}}};
  want.faces = {{"ghost", {}}, {"inlet", {0, 2, 3}}, {"stale", {1}}, {"wall", {0, 3}}};
  want.edges = {{"rim", {0, 2}}};
  want.patches = {{3, {0, 3}}, {7, {2}}, {8, {4}}};
  want.curves = {{0, {1}}, {1, {0, 2}}};
  EXPECT_EQ(sets, want);
}

TEST(NamedSets, ALaterRecordOfANameWins) {
  Labels labels;
  labels.face_names = {{"w", {1}}, {"w", {2}}};
  Sets sets;
  named_sets(labels, std::vector<std::uint32_t>{1, 2}, {}, sets);
  EXPECT_EQ(sets.faces.at("w"), (std::vector<std::uint32_t>{1}));
}

TEST(EdgesOnLine, KeepBoundaryEdgesWithBothEndsOnTheLineWithinTolerance) {
  const std::vector<std::array<double, 3>> points{
      {0, 0.2, 0}, {1e-8, 0.9, 0}, {0, 1.5, 0}, {0, -1e-8, 0}, {0.5, 0.5, 0}, {0, 1.0 + 2e-7, 0}};
  const std::vector<std::array<std::uint32_t, 3>> edges{
      {0, 1, 0},  // kept: x within tol of 0, y inside [0, 1]
      {0, 2, 0},  // dropped: y = 1.5 past hi
      {3, 0, 1},  // kept: y = -1e-8 inside lo - tol
      {4, 0, 2},  // dropped: x = 0.5 off the line
      {1, 5, 3},  // dropped: y past hi + tol
  };
  const std::vector<std::array<std::uint32_t, 2>> want{{0, 1}, {3, 0}};
  EXPECT_EQ(edges_on_line(points, edges, 0, 0.0, 0.0, 1.0, 1e-7), want);
  // Along axis 1 the line y = 0.5 runs in x; of its points only (0.5, 0.5) lies on it, so
  // no edge has both ends there.
  EXPECT_TRUE(edges_on_line(points, edges, 1, 0.5, 0.0, 1.0, 1e-7).empty());
  EXPECT_THROW(edges_on_line(points, edges, 3, 0.0, 0.0, 1.0, 1e-7), InternalError);
}

TEST(SelectRegions, KeepTheTetrahedraOfTheSelectedRegionsInOrder) {
  const std::vector<std::uint32_t> regions{1, 2, 3, 2, 1, 4};
  EXPECT_EQ(select_regions(regions, std::vector<std::uint32_t>{2, 4}), (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_TRUE(select_regions(regions, {}).empty());
}

TEST(CellZones, OneZonePerGroupWithCellsUnderItsFoamName) {
  const std::vector<NamedIds> groups{{"fluid zone", {1}}, {"empty", {2}}, {"2solid", {3}}};
  const std::vector<std::uint32_t> zone_of_cell{0, 2, 0, 2, 2};
  const std::vector<NamedIds> want{{"fluid_zone", {0, 2}}, {"_2solid", {1, 3, 4}}};
  EXPECT_EQ(cell_zones(groups, zone_of_cell), want);
}

using Point = std::array<double, 3>;
using Tet10 = std::array<std::uint32_t, 10>;
constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

// The ten nodes of the tetrahedron with the given corners, midside nodes at the midpoints.
std::vector<Point> straight_nodes(const std::array<Point, 4>& c) {
  std::vector<Point> nodes(c.begin(), c.end());
  for (const auto& e : kEdges) {
    const Point& a = c[e[0]];
    const Point& b = c[e[1]];
    nodes.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
  }
  return nodes;
}

// The position at barycentric coordinates l of the quadratic element over `x`, from the
// shape functions themselves.
Point position(const std::vector<Point>& x, const std::array<double, 4>& l) {
  Point p{};
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) p[c] += l[i] * (2 * l[i] - 1) * x[i][c];
  }
  for (int e = 0; e < 6; ++e) {
    for (int c = 0; c < 3; ++c) p[c] += 4 * l[kEdges[e][0]] * l[kEdges[e][1]] * x[4 + e][c];
  }
  return p;
}

// An independent reference: the Jacobian determinant of the map (L2, L3, L4) -> x by
// central differences (exact for the quadratic map up to rounding), integrated through
// the collapsed (Duffy) coordinates with four Gauss-Legendre points per direction, exact
// for the cubic determinant.
double reference_volume(const std::vector<Point>& x) {
  const double g[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
  const double w[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
  auto at = [&](double s2, double s3, double s4) { return position(x, {1 - s2 - s3 - s4, s2, s3, s4}); };
  double total = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) {
        const double u = (g[i] + 1) / 2, v = (g[j] + 1) / 2, t = (g[k] + 1) / 2;
        const double s2 = u, s3 = (1 - u) * v, s4 = (1 - u) * (1 - v) * t;
        const double h = 1e-3;
        std::array<Point, 3> col;
        for (int d = 0; d < 3; ++d) {
          const double dp[3] = {d == 0 ? h : 0, d == 1 ? h : 0, d == 2 ? h : 0};
          const Point a = at(s2 + dp[0], s3 + dp[1], s4 + dp[2]);
          const Point b = at(s2 - dp[0], s3 - dp[1], s4 - dp[2]);
          for (int c = 0; c < 3; ++c) col[d][c] = (a[c] - b[c]) / (2 * h);
        }
        const double det = col[0][0] * (col[1][1] * col[2][2] - col[1][2] * col[2][1]) -
                           col[0][1] * (col[1][0] * col[2][2] - col[1][2] * col[2][0]) +
                           col[0][2] * (col[1][0] * col[2][1] - col[1][1] * col[2][0]);
        total += w[i] * w[j] * w[k] / 8 * det * (1 - u) * (1 - u) * (1 - v);
      }
    }
  }
  return total;
}

TEST(SecondOrderVolumes, AStraightElementHasItsCornersVolume) {
  const auto nodes = straight_nodes({Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}});
  const Tet10 tet{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Corners 1 and 2 exchanged: the same element turned inside out.
  const Tet10 flipped{0, 2, 1, 3, 6, 5, 4, 7, 9, 8};
  const auto v = second_order_volumes(nodes, std::vector<Tet10>{tet, flipped});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(v[0], 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(v[1], -1.0 / 6.0, 1e-15);
  EXPECT_TRUE(second_order_volumes(nodes, {}).empty());
}

TEST(SecondOrderVolumes, CurvedElementsMatchAnIndependentQuadrature) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> bump(-0.08, 0.08);
  for (int trial = 0; trial < 20; ++trial) {
    auto nodes = straight_nodes({Point{0, 0, 0}, Point{1.5, 0.1, 0}, Point{0.2, 1.2, 0.1}, Point{0.1, 0.3, 0.9}});
    for (int m = 4; m < 10; ++m) {
      for (double& c : nodes[m]) c += bump(rng);
    }
    const Tet10 tet{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double v = second_order_volumes(nodes, std::vector<Tet10>{tet})[0];
    EXPECT_NEAR(v, reference_volume(nodes), 1e-9) << "trial " << trial;
  }
}

TEST(SecondOrderVolumes, ANodePastThePointsIsABrokenInvariant) {
  const auto nodes = straight_nodes({Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}});
  const Tet10 bad{0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  EXPECT_THROW(second_order_volumes(nodes, std::vector<Tet10>{bad}), InternalError);
}

}  // namespace
}  // namespace tolvex::front
