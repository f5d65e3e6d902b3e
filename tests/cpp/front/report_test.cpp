// The text report of a volume result, line by line.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "front/mesh.hpp"
#include "front/naming.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using exact::log::Event;
using exact::log::Level;

// A result with two regions, two stages (one with a name longer than its column) and
// the given events.
Mesh reported(std::vector<Event> events) {
  Mesh m;
  // Only the count of points reaches the report, so five default points suffice.
  m.mesh.points.resize(5);
  m.mesh.tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
  // The headline rounds this to one decimal (12.3) and the quality block to two (12.35).
  m.quality.min_dihedral_deg = 12.3456;
  m.quality.worst_region = 2;
  // Exercises fmt_g4: 123456 prints as 1.235e+05 and -1e-4 as -0.0001.
  m.quality.worst_location = {0.5, 123456, -1e-4};
  m.quality.max_radius_edge = 1.5;
  // Region 12 has two digits, which shows how the region column pads: "region 1   " against
  // "region 12  ".
  m.quality.regions = {{.region = 1, .min_dihedral_deg = 12.3456, .n_tets = 1},
                       {.region = 12, .min_dihedral_deg = 80, .n_tets = 1}};
  m.millis = 7;
  // The second name is wider than the name column; the report prints it whole and pushes its value
  // right. Seconds print with three decimals.
  m.run.timings = {{"assemble.total", 0.0012}, {"abcdefghij0123456789abcdefghij", 12.5}};
  m.run.events = std::move(events);
  return m;
}

// The report has a headline, then timings, then quality, separated by blank lines, with no
// trailing newline.
const std::string kBody =
    "Mesh(2 tets, 5 points, min dihedral 12.3 deg, 7 ms)\n"
    "\n"
    "timings (s):\n"
    "  assemble.total            0.001\n"
    "  abcdefghij0123456789abcdefghij   12.500\n"
    "\n"
    "quality:\n"
    "  min dihedral 12.35 deg in region 2 near (0.5, 1.235e+05, -0.0001)\n"
    "  max radius/edge 1.50\n"
    "  region 1   min dihedral  12.35 deg (1 tets)\n"
    "  region 12  min dihedral  80.00 deg (1 tets)";

TEST(MeshReport, WithoutWarnEventsEndsWithTheLastRegionLine) {
  // Info and Debug events add nothing; only Warn events produce a warnings section.
  const std::vector<Event> quiet{{"metrics", "mesh: 2 tets", 0.1, Level::Info}, {"surface", "round 1", 0.2, Level::Debug}};
  EXPECT_EQ(reported(quiet).report(), kBody);
  EXPECT_EQ(reported({}).report(), kBody);
}

TEST(MeshReport, WarnEventsFollowInLogOrder) {
  const std::vector<Event> events{{"surface", "3 faces coarsened", 0.1, Level::Warn},
                                  {"metrics", "mesh: 2 tets", 0.2, Level::Info},
                                  {"finish", "12 slivers left", 0.3, Level::Warn}};
  // Warnings follow one blank line, each printed as "[stage] message" in the order the events were
  // logged.
  EXPECT_EQ(reported(events).report(),
            kBody + "\n\nwarnings:\n  [surface] 3 faces coarsened\n  [finish] 12 slivers left");
}

TEST(MeshReport, AMeshWithoutTetrahedraGivesNoDihedralAngle) {
  Mesh m;  // the quality record of no tetrahedra: the largest double as its smallest angle
  m.mesh.points.resize(3);
  m.millis = 4;
  // With no tetrahedra, both dihedral fields read None, and the radius/edge ratio prints 0.00.
  EXPECT_EQ(m.report(),
            "Mesh(0 tets, 3 points, min dihedral None, 4 ms)\n\ntimings (s):\n\nquality:\n"
            "  min dihedral None\n  max radius/edge 0.00");
  EXPECT_EQ(m.headline(), "Mesh(0 tets, 3 points, min dihedral None, 4 ms)");
}

TEST(MeshReport, MeshedBoxStartsWithItsCountsAndListsItsStages) {
  const Mesh& m = testing::unit_box_mesh();
  const std::string r = m.report();
  const std::string head = "Mesh(" + std::to_string(m.mesh.tets.size()) + " tets, " +
                           std::to_string(m.mesh.points.size()) + " points, min dihedral ";
  EXPECT_EQ(r.substr(0, head.size()), head);
  EXPECT_NE(r.find("\n  mesh.total "), std::string::npos);
  // The report ends without a newline here as well.
  EXPECT_NE(r.back(), '\n');
}

// The four-digit numbers of the worst element's place.
TEST(MeshReport, NumbersOfTheWorstPlaceKeepFourSignificantDigits) {
  // Each finite case gives the same text as printf "%.4g". For example, 9999.7 rounds to 1e+04 at
  // four digits, and -0.0 keeps its sign; NaN prints as "NaN".
  const std::vector<std::pair<double, std::string>> cases{
      {-0.5, "-0.5"},       {9999.7, "1e+04"},    {1e-4, "0.0001"},      {123456, "1.235e+05"},
      {0.00001, "1e-05"},   {12.3456, "12.35"},   {100, "100"},          {0.001234, "0.001234"},
      {std::nan(""), "NaN"}, {-0.0, "-0"}};
  for (const auto& [x, want] : cases) EXPECT_EQ(fmt_g4(x), want) << x;
}

}  // namespace
}  // namespace tolvex::front
