/*
 * Tests quality_stats over tetrahedral meshes and the log reports that log_metrics and
 * log_surface_metrics build from such statistics. add_tet gives each tetrahedron four fresh
 * points, so editing one tetrahedron's corners never moves another. tet_with_min_dihedral makes
 * shapes just above or below an angle threshold. capture isolates the log entries of a single
 * report call. The cases check sliver counting below 10 degrees, histogram bins, the worst
 * tetrahedron and its location, sparse region records, tie-breaking by index, independence from
 * the thread count, and exact message formatting.
 */
#include "tet/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact/log.hpp"
#include "platform/parallel.hpp"
#include "tet/measures.hpp"

namespace {

using tolvex::tet::kNoTet;
using tolvex::tet::log_metrics;
using tolvex::tet::log_surface_metrics;
using tolvex::tet::Point;
using tolvex::tet::quality_stats;
using tolvex::tet::QualityStats;
using tolvex::tet::SurfaceFace;
using tolvex::tet::SurfaceMesh;
using tolvex::tet::TetMesh;
namespace log = tolvex::exact::log;

// Degrees per radian (180 / pi); used to turn degree angles into radians and back.
constexpr double kDeg = 57.29577951308232;

// base is the point count before appending, so the new tetrahedron refers only to its own four
// points; tet_regions stays parallel to tets.
void add_tet(TetMesh& m, std::array<Point, 4> p, std::uint32_t region) {
  std::uint64_t base = m.points.size();
  for (const Point& q : p) m.points.push_back(q);
  m.tets.push_back({base, base + 1, base + 2, base + 3});
  m.tet_regions.push_back(region);
}

// The lowest apex over an equilateral base whose smallest dihedral angle reaches `want`
// degrees, found by bisection on the height.
std::array<Point, 4> tet_with_min_dihedral(double want) {
  // An equilateral base of side 1 in z = 0, with the apex above its centroid (0.5, sqrt(3)/6) at
  // height h.
  auto make = [](double h) {
    return std::array<Point, 4>{Point{0, 0, 0}, Point{1, 0, 0}, Point{0.5, 0.8660254037844386, 0},
                                Point{0.5, 0.28867513459481287, h}};
  };
  // hi = sqrt(2/3) makes the regular tetrahedron. Throughout the loop the angle at lo stays below
  // want and the angle at hi stays at or above it.
  double lo = 1e-9, hi = 0.816496580927726;  // the regular tetrahedron: about 70.5 degrees
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    auto p = make(mid);
    if (tolvex::tet::tet_min_dihedral(p[0], p[1], p[2], p[3]) < want) lo = mid; else hi = mid;
  }
  // Returning hi gives an angle at or just above want; the threshold test relies on this, for
  // example 10 degrees becomes a value in [10, 10 + 1e-9).
  return make(hi);
}

// With no tetrahedra, the minimum starts at the largest double, the mean is 0 rather than 0/0, and
// worst_tet is kNoTet.
TEST(QualityStats, EmptyMeshHasTheNeutralRecord) {
  QualityStats s = quality_stats(TetMesh{});
  EXPECT_EQ(s.n_tets, 0u);
  EXPECT_EQ(s.min_dihedral_deg, std::numeric_limits<double>::max());
  EXPECT_EQ(s.mean_min_dihedral_deg, 0.0);
  for (auto c : s.dihedral_histogram) EXPECT_EQ(c, 0u);
  EXPECT_TRUE(s.slivers.empty());
  EXPECT_TRUE(s.regions.empty());
  EXPECT_EQ(s.max_radius_edge, 0.0);
  EXPECT_EQ(s.max_edge, 0.0);
  EXPECT_EQ(s.worst_tet, kNoTet);
  EXPECT_EQ(s.worst_location, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(s.worst_region, 0u);
}

// Bins are 10 degrees wide, and "sliver" means strictly below 10 degrees. The flat tetrahedron has
// angle 0, so it is both a sliver and the worst.
TEST(QualityStats, SliverThresholdAndHistogramBins) {
  TetMesh m;
  auto at10 = tet_with_min_dihedral(10.0);
  double theta10 = tolvex::tet::tet_min_dihedral(at10[0], at10[1], at10[2], at10[3]);
  ASSERT_GE(theta10, 10.0);
  ASSERT_LT(theta10, 10.0 + 1e-9);
  add_tet(m, at10, 1);                                  // exactly at the threshold: bin 1
  add_tet(m, tet_with_min_dihedral(9.999), 1);          // just under: a sliver in bin 0
  add_tet(m, {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{1, 1, 0}}, 1);  // flat
  QualityStats s = quality_stats(m);
  EXPECT_EQ(s.slivers, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(s.dihedral_histogram[0], 2u);
  EXPECT_EQ(s.dihedral_histogram[1], 1u);
  EXPECT_EQ(s.worst_tet, 2u);  // the flat one: angle 0
  EXPECT_EQ(s.min_dihedral_deg, 0.0);
  ASSERT_EQ(s.regions.size(), 1u);
  // The flat tetrahedron adds no volume and no radius-edge ratio.
  double v0 = std::fabs(at10[3][2]) * (0.5 * 0.8660254037844386) / 3.0;
  // Volume is base area (0.5 · 0.866… = sqrt(3)/4) times apex height over 3.
  auto nine = tet_with_min_dihedral(9.999);
  double v1 = std::fabs(nine[3][2]) * (0.5 * 0.8660254037844386) / 3.0;
  EXPECT_NEAR(s.regions[0].volume, v0 + v1, 1e-15);
}

// A tetrahedron whose corners lie on one plane up to the rounding of their coordinates
// (from a finished mesh that was reported at 1.91 degrees while it held four such) is the
// worst of the mesh and a sliver, beside a regular one.
TEST(QualityStats, TetrahedronFlatWithinRoundingIsTheWorst) {
  TetMesh m;
  const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
  // Regular tetrahedron of edge 1, with apex height sqrt(6)/3.
  add_tet(m, {Point{0, 0, 0}, Point{1, 0, 0}, Point{0.5, s3 / 2, 0}, Point{0.5, s3 / 6, s6 / 3}}, 1);
  // Two corners lie at z = 0 and two near z = 28; their rounded coordinates make them nearly
  // coplanar.
  add_tet(m,
          {Point{206.16547307558568, -440.3431386514779, 27.660458873450853},
           Point{179.72738306204212, -466.7812286650218, 0.0}, Point{201.45071960922314, -445.0578921178408, 0.0},
           Point{166.591141936643, -479.91746979042045, 28.153594160613405}},
          1);
  QualityStats s = quality_stats(m);
  EXPECT_EQ(s.worst_tet, 1u);
  EXPECT_LT(s.min_dihedral_deg, 1e-3);
  EXPECT_EQ(s.slivers, (std::vector<std::size_t>{1}));
}

// Regular tetrahedron: min dihedral acos(1/3) ≈ 70.53 degrees, which falls in bin 7. Its
// radius-edge ratio is sqrt(6)/4 ≈ 0.612.
TEST(QualityStats, RegularTetrahedronAndBin17) {
  TetMesh m;
  const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
  add_tet(m, {Point{0, 0, 0}, Point{1, 0, 0}, Point{0.5, s3 / 2, 0}, Point{0.5, s3 / 6, s6 / 3}}, 3);
  QualityStats s = quality_stats(m);
  EXPECT_NEAR(s.min_dihedral_deg, std::acos(1.0 / 3.0) * kDeg, 1e-10);
  EXPECT_NEAR(s.max_radius_edge, std::sqrt(6.0) / 4.0, 1e-12);
  EXPECT_NEAR(s.max_edge, 1.0, 1e-15);
  EXPECT_EQ(s.dihedral_histogram[7], 1u);
  // worst_location is the centroid, whose height is a quarter of the apex height: sqrt(6)/3 / 4 =
  // sqrt(6)/12.
  EXPECT_NEAR(s.worst_location[2], s6 / 12, 1e-15);
  EXPECT_EQ(s.worst_region, 3u);
}

// Tetrahedra are added with region ids 5, 0, 0xFFFFFFFE. The records must come out in ascending id
// order, one per id present.
TEST(QualityStats, RegionsAreListedSparselyEvenForHugeIds) {
  TetMesh m;
  const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
  std::array<Point, 4> regular{Point{0, 0, 0}, Point{1, 0, 0}, Point{0.5, s3 / 2, 0}, Point{0.5, s3 / 6, s6 / 3}};
  add_tet(m, regular, 5);
  add_tet(m, regular, 0);
  add_tet(m, regular, 0xFFFFFFFEu);  // a dense table over region ids would need 4 G entries
  QualityStats s = quality_stats(m);
  ASSERT_EQ(s.regions.size(), 3u);
  EXPECT_EQ(s.regions[0].region, 0u);
  EXPECT_EQ(s.regions[1].region, 5u);
  EXPECT_EQ(s.regions[2].region, 0xFFFFFFFEu);
  EXPECT_EQ(s.regions[1].n_tets, 1u);
}

// 40000 random tetrahedra with regions cycling 0, 1, 2; results with the default thread count and
// with one thread must compare equal.
TEST(QualityStats, TiesAcrossChunksGoToTheLowerIndexAndThreadsDoNotMatter) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  TetMesh m;
  for (int i = 0; i < 40000; ++i) {
    add_tet(m, {Point{u(rng), u(rng), u(rng)}, Point{u(rng), u(rng), u(rng)}, Point{u(rng), u(rng), u(rng)},
                Point{u(rng), u(rng), u(rng)}},
            static_cast<std::uint32_t>(i % 3));
  }
  // The same worst shape in chunk 0 and chunk 2: the first wins.
  auto worst = std::array<Point, 4>{Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{0.5, 0.5, 0}};
  for (std::uint64_t t : {100ull, 35000ull}) {
    // Overwriting through the tetrahedron's own point indices flattens tetrahedra 100 and 35000
    // into the plane z = 0, giving both angle 0.
    for (int k = 0; k < 4; ++k) m.points[m.tets[t][k]] = worst[k];
  }
  QualityStats many = quality_stats(m);
  QualityStats one;
  {
    tolvex::ThreadLimit limit(1);
    // ThreadLimit holds only inside this block, so many is computed unrestricted.
    one = quality_stats(m);
  }
  EXPECT_EQ(many, one);
  EXPECT_EQ(many.worst_tet, 100u);
  std::size_t total = 0;
  for (auto c : many.dihedral_histogram) total += c;
  // Every tetrahedron lands in exactly one bin, flat ones included.
  EXPECT_EQ(total, m.tets.size());
}

struct Captured {
  std::vector<std::pair<std::string, double>> stats;
  std::vector<log::Event> events;
};

// Clearing first keeps entries from earlier tests out; take hands back both the named stats and
// the events.
template <class F>
Captured capture(F&& f) {
  log::clear();
  f();
  log::Contents c = log::take();
  return {c.stats, c.events};
}

// The second argument is the point count shown in the first event.
TEST(QualityReport, VolumeMetricsWithAndWithoutSlivers) {
  QualityStats s;
  s.n_tets = 5000;
  s.min_dihedral_deg = 23.44;
  s.max_radius_edge = 1.2345;
  s.max_edge = 0.123456;
  s.regions = {{1, 23.44, 5000, 1.0}};
  Captured clean = capture([&] { log_metrics(s, 1200); });
  ASSERT_EQ(clean.stats.size(), 6u);
  EXPECT_EQ(clean.stats[0], (std::pair<std::string, double>{"mesh.tets", 5000}));
  EXPECT_EQ(clean.stats[5], (std::pair<std::string, double>{"mesh.slivers", 0}));
  ASSERT_EQ(clean.events.size(), 3u);
  EXPECT_EQ(clean.events[0].message, "tets 5000  points 1200");
  EXPECT_EQ(clean.events[1].message, "min-dihedral 23.4 deg   max-radius-edge 1.23   longest-edge 0.1235");
  // Without slivers there are three events and the sliver line is Info. One sliver in 5000 prints
  // 0.02% and adds the worst and per-region lines at Warn.
  EXPECT_EQ(clean.events[2].message, "slivers 0 / 5000 (0.00%, below 10 deg)");
  EXPECT_EQ(clean.events[2].level, log::Level::Info);
  EXPECT_EQ(clean.events[2].stage, "metrics");

  s.slivers = {7};
  s.min_dihedral_deg = 4.25;
  s.worst_region = 2;
  s.worst_location = {0.5, 1, -0.25};
  s.regions = {{1, 23.4, 5000, 1.0}, {2, 4.25, 12, 0.5}};
  Captured bad = capture([&] { log_metrics(s, 1200); });
  ASSERT_EQ(bad.events.size(), 5u);
  EXPECT_EQ(bad.events[2].message, "slivers 1 / 5000 (0.02%, below 10 deg)");
  EXPECT_EQ(bad.events[2].level, log::Level::Warn);
  // Angles print with one decimal, so 4.25 shows as 4.2; coordinates print with four decimals.
  EXPECT_EQ(bad.events[3].message, "worst 4.2 deg in region 2 near (0.5000, 1.0000, -0.2500)");
  EXPECT_EQ(bad.events[3].level, log::Level::Warn);
  EXPECT_EQ(bad.events[4].message, "regions  r1:23.4deg/5000  r2:4.2deg/12");

  // An empty mesh prints 0 / 0 as 0.00%, not as a division result.
  Captured empty = capture([&] { log_metrics(quality_stats(TetMesh{}), 0); });
  EXPECT_EQ(empty.stats[0].second, 0.0);
  EXPECT_EQ(empty.events[2].message, "slivers 0 / 0 (0.00%, below 10 deg)");
}

TEST(QualityReport, SurfaceMetricsCountThinTriangles) {
  SurfaceMesh m;
  // The corner at (1, 0, 0) has opposite leg t and adjacent leg 1, so its angle is exactly 14.9
  // degrees. That is just under the 15-degree thin limit.
  const double t = std::tan(14.9 / kDeg);
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, t, 0}, {0, 1, 0}};
  m.faces.push_back(SurfaceFace{{0, 1, 2}});  // right triangle with a 14.9 degree corner
  m.faces.push_back(SurfaceFace{{0, 1, 3}});  // right isosceles
  Captured c = capture([&] { log_surface_metrics(m); });
  ASSERT_EQ(c.stats.size(), 4u);
  EXPECT_EQ(c.stats[0], (std::pair<std::string, double>{"surface.faces", 2}));
  EXPECT_EQ(c.stats[1], (std::pair<std::string, double>{"surface.points", 4}));
  EXPECT_NEAR(c.stats[2].second, 14.9, 1e-9);
  EXPECT_EQ(c.stats[3], (std::pair<std::string, double>{"surface.thin", 1}));
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0].message, "faces 2  points 4");
  EXPECT_EQ(c.events[1].message, "min-angle 14.9 deg   1 below 15 deg");
  EXPECT_EQ(c.events[1].level, log::Level::Warn);

  // With no faces, the minimum angle stays at the largest double and the event stays Info.
  Captured none = capture([&] { log_surface_metrics(SurfaceMesh{}); });
  EXPECT_EQ(none.stats[2].second, std::numeric_limits<double>::max());
  EXPECT_EQ(none.events[1].level, log::Level::Info);
}

}  // namespace
