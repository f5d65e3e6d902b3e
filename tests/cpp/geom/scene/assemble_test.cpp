// The exact assembly of scenes of solids and sheets: which pieces survive, which regions
// they separate, and that every region's boundary is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "csg/selfcheck.hpp"
#include "exact/log.hpp"
#include "exact/log_contents.hpp"
#include "geom/build/prim.hpp"
#include "geom/io/import.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "geom/build/sheet.hpp"
#include "geom/build/sweep.hpp"
#include "geom/scene/sides.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::geom {
namespace {

namespace log = exact::log;
using Tri3 = std::array<std::uint32_t, 3>;

Faceted box(const Vec3& lo, const Vec3& hi) { return solid_box(lo, hi).value(); }

using testing::scene_of;
TaggedPlc assemble(const Scene& s) { return testing::assembled(s); }

// The volume enclosed by region r's boundary, each triangle counted with the sign of the
// side r lies on.
double region_volume(const TaggedPlc& plc, RegionTag r) {
  double v = 0.0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    const auto [r0, r1] = plc.regions[k];
    if (r0 == r1) continue;
    const Vec3& a = plc.vertices[plc.triangles[k][0]];
    const Vec3& b = plc.vertices[plc.triangles[k][1]];
    const Vec3& c = plc.vertices[plc.triangles[k][2]];
    const double t = (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                      a[2] * (b[0] * c[1] - b[1] * c[0])) /
                     6.0;
    if (r1 == r) v += t;
    if (r0 == r) v -= t;
  }
  return v;
}

// Region r's boundary, every triangle turned to face out of r, runs each directed edge
// exactly as often as its reverse: the boundary is closed and conforming.
::testing::AssertionResult region_closed(const TaggedPlc& plc, RegionTag r) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> m;
  std::size_t faces = 0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    const auto [r0, r1] = plc.regions[k];
    if (r0 == r1 || (r0 != r && r1 != r)) continue;
    ++faces;
    Tri3 t = plc.triangles[k];
    if (r0 == r) std::swap(t[1], t[2]);
    for (int i = 0; i < 3; ++i) ++m[{t[i], t[(i + 1) % 3]}];
  }
  if (faces == 0) return ::testing::AssertionFailure() << "region " << r << " has no boundary";
  for (const auto& [e, n] : m) {
    const auto back = m.find({e.second, e.first});
    if (back == m.end() || back->second != n)
      return ::testing::AssertionFailure() << "region " << r << ": edge " << e.first << "," << e.second
                                           << " is not matched";
  }
  return ::testing::AssertionSuccess();
}

// The record's own invariants.
::testing::AssertionResult well_formed(const TaggedPlc& plc) {
  const std::size_t n = plc.triangles.size();
  if (plc.tags.size() != n || plc.surfaces.size() != n || plc.regions.size() != n)
    return ::testing::AssertionFailure() << "per-triangle lists differ in length";
  if (plc.surface_solids.size() != plc.surface_kinds.size() || plc.surface_roles.size() != plc.surface_kinds.size())
    return ::testing::AssertionFailure() << "per-surface lists differ in length";
  for (std::size_t k = 0; k < n; ++k) {
    const Tri3& t = plc.triangles[k];
    for (const std::uint32_t v : t) {
      if (v >= plc.vertices.size()) return ::testing::AssertionFailure() << "vertex id out of range";
    }
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return ::testing::AssertionFailure() << "repeated corner";
    if (plc.surfaces[k] >= plc.surface_kinds.size()) return ::testing::AssertionFailure() << "surface out of range";
    // A solid face never separates a region from itself.
    if (plc.surface_solids[plc.surfaces[k]] != kNoSolid && plc.regions[k][0] == plc.regions[k][1])
      return ::testing::AssertionFailure() << "solid triangle " << k << " inside one region";
  }
  if (!std::is_sorted(plc.features.begin(), plc.features.end()) ||
      std::adjacent_find(plc.features.begin(), plc.features.end()) != plc.features.end())
    return ::testing::AssertionFailure() << "features not sorted and distinct";
  for (const auto& [a, b] : plc.features) {
    if (!(a < b) || b >= plc.vertices.size()) return ::testing::AssertionFailure() << "bad feature edge";
  }
  if (!std::is_sorted(plc.corners.begin(), plc.corners.end()) ||
      std::adjacent_find(plc.corners.begin(), plc.corners.end()) != plc.corners.end())
    return ::testing::AssertionFailure() << "corners not sorted and distinct";
  if (!csg::improper_pairs(plc.vertices, plc.triangles).empty())
    return ::testing::AssertionFailure() << "triangles meet improperly";
  return ::testing::AssertionSuccess();
}

std::size_t warnings(const log::Contents& c) {
  return static_cast<std::size_t>(std::count_if(c.events.begin(), c.events.end(), [](const log::Event& e) {
    return e.level == log::Level::Warn;
  }));
}

std::vector<double> stats(const log::Contents& c, const std::string& name) { return exact::testing::stats_named(c, name); }

bool has_stage(const log::Contents& c, const std::string& name) {
  return std::any_of(c.timings.begin(), c.timings.end(), [&](const auto& t) { return t.first == name; });
}

// -- scenes -----------------------------------------------------------------

TEST(Assemble, EmptySceneGivesAnEmptyComplexAndItsLogRecords) {
  log::clear();
  const TaggedPlc plc = assemble(Scene{});
  const log::Contents c = log::take();
  EXPECT_TRUE(plc.vertices.empty() && plc.triangles.empty() && plc.tags.empty() && plc.surfaces.empty() &&
              plc.regions.empty() && plc.surface_kinds.empty() && plc.surface_solids.empty() &&
              plc.surface_roles.empty() && plc.frames.empty() && plc.features.empty() && plc.corners.empty() &&
              plc.edge_curves.empty());
  EXPECT_EQ(stats(c, "assemble.input_facets"), std::vector<double>{0.0});
  EXPECT_EQ(stats(c, "plc.vertices"), std::vector<double>{0.0});
  EXPECT_EQ(stats(c, "plc.triangles"), std::vector<double>{0.0});
  EXPECT_EQ(stats(c, "plc.features"), std::vector<double>{0.0});
  for (const char* s : {"assemble.arrange", "assemble.classify_emit", "assemble.check"}) EXPECT_TRUE(has_stage(c, s)) << s;
  EXPECT_EQ(warnings(c), 0u);
  EXPECT_TRUE(plc.region_thickness().empty());
}

TEST(Assemble, OneCubeKeepsItsFacesWithOutsideThenInside) {
  Faceted cube = box({0, 0, 0}, {1, 1, 1});
  // Corner points and edge segments, so that corners and features are rebuilt.
  for (int i = 0; i < 8; ++i) cube.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) cube.features.push_back({cube.points[i], cube.points[i | bit]});
  cube.features.push_back({Vec3{0, 0, 0}, Vec3{1, 1, 1}});  // along no mesh edge
  cube.points.push_back({0.5, 0.5, 3});                      // near no vertex
  log::clear();
  const TaggedPlc plc = assemble(scene_of({{std::move(cube), 1}}));
  const log::Contents c = log::take();
  ASSERT_TRUE(well_formed(plc));
  EXPECT_EQ(plc.vertices.size(), 8u);
  EXPECT_EQ(plc.triangles.size(), 12u);
  for (const auto& r : plc.regions) EXPECT_EQ(r, (std::array<RegionTag, 2>{0, 1}));
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_NEAR(region_volume(plc, 1), 1.0, 1e-12);
  const auto th = plc.region_thickness();
  ASSERT_EQ(th.size(), 1u);
  EXPECT_EQ(th[0].first, 1u);
  EXPECT_NEAR(th[0].second, 1.0 / 3.0, 1e-12);
  EXPECT_EQ(plc.features.size(), 12u);
  EXPECT_EQ(plc.corners.size(), 8u);
  EXPECT_EQ(plc.frames.size(), 1u);
  EXPECT_EQ(plc.surface_kinds.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(plc.surface_solids[k], 0u);
    EXPECT_EQ(plc.surface_roles[k], k);
  }
  EXPECT_EQ(stats(c, "assemble.input_facets"), std::vector<double>{6.0});
  EXPECT_EQ(stats(c, "plc.features"), std::vector<double>{12.0});
  EXPECT_EQ(warnings(c), 0u);
}

TEST(Assemble, CubesSharingAFaceKeepItOnceOrientedOutOfTheFirst) {
  Faceted first = box({0, 0, 0}, {1, 1, 1});
  // A feature segment along both cubes' bottom edges becomes the chain of its two edges.
  first.features.push_back({Vec3{0, 0, 0}, Vec3{2, 0, 0}});
  const TaggedPlc plc = assemble(scene_of({{std::move(first), 1}, {box({1, 0, 0}, {2, 1, 1}), 2}}));
  ASSERT_TRUE(well_formed(plc));
  ASSERT_EQ(plc.features.size(), 2u);
  for (const auto& [a, b] : plc.features) {
    EXPECT_EQ(plc.vertices[a][1], 0.0);
    EXPECT_EQ(plc.vertices[b][2], 0.0);
    EXPECT_EQ(std::fabs(plc.vertices[a][0] - plc.vertices[b][0]), 1.0);
  }
  EXPECT_EQ(plc.triangles.size(), 22u);
  std::size_t shared = 0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    if (plc.regions[k][0] == 0 || plc.regions[k][1] == 0) continue;
    ++shared;
    EXPECT_EQ(plc.regions[k], (std::array<RegionTag, 2>{2, 1}));
    EXPECT_EQ(plc.surface_solids[plc.surfaces[k]], 0u);
    for (const std::uint32_t v : plc.triangles[k]) EXPECT_EQ(plc.vertices[v][0], 1.0);
  }
  EXPECT_EQ(shared, 2u);
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_TRUE(region_closed(plc, 2));
  const auto th = plc.region_thickness();
  ASSERT_EQ(th.size(), 2u);
  EXPECT_NEAR(th[0].second, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(th[1].second, 1.0 / 3.0, 1e-12);
}

struct OverlapCase {
  const char* name;
  bool big_first;
  double volume1, volume2;
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

// Cubes [0, 2]^3 (region 1) and [1, 3]^3 (region 2) overlap in a unit cube, which goes to
// whichever comes later.
TEST_P(Overlap, LaterSolidOwnsTheOverlap) {
  const OverlapCase& c = GetParam();
  Scene s = c.big_first ? scene_of({{box({0, 0, 0}, {2, 2, 2}), 1}, {box({1, 1, 1}, {3, 3, 3}), 2}})
                        : scene_of({{box({1, 1, 1}, {3, 3, 3}), 2}, {box({0, 0, 0}, {2, 2, 2}), 1}});
  const TaggedPlc plc = assemble(s);
  ASSERT_TRUE(well_formed(plc));
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_TRUE(region_closed(plc, 2));
  EXPECT_NEAR(region_volume(plc, 1), c.volume1, 1e-12);
  EXPECT_NEAR(region_volume(plc, 2), c.volume2, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Overlap,
                         ::testing::Values(OverlapCase{"region1_first", true, 7.0, 8.0},
                                           OverlapCase{"region2_first", false, 8.0, 7.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Assemble, VoidListedLaterEmptiesItsOverlapAndListedEarlierDoesNothing) {
  {
    const TaggedPlc plc = assemble(scene_of({{box({0, 0, 0}, {3, 3, 3}), 1}, {box({1, 1, 1}, {2, 2, 2}), 0}}));
    ASSERT_TRUE(well_formed(plc));
    EXPECT_EQ(plc.triangles.size(), 24u);
    EXPECT_TRUE(region_closed(plc, 1));
    EXPECT_NEAR(region_volume(plc, 1), 26.0, 1e-12);
    for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
      if (plc.surface_solids[plc.surfaces[k]] == 1u) {
        EXPECT_EQ(plc.regions[k], (std::array<RegionTag, 2>{1, 0}));
      }
    }
  }
  {
    const TaggedPlc plc = assemble(scene_of({{box({1, 1, 1}, {2, 2, 2}), 0}, {box({0, 0, 0}, {3, 3, 3}), 1}}));
    ASSERT_TRUE(well_formed(plc));
    EXPECT_EQ(plc.triangles.size(), 12u);
    EXPECT_NEAR(region_volume(plc, 1), 27.0, 1e-12);
  }
  {
    // A void crossing the solid's side: the solid's faces inside the void go.
    const TaggedPlc plc = assemble(scene_of({{box({0, 0, 0}, {2, 2, 2}), 1}, {box({1, 0.5, 0.5}, {3, 1.5, 1.5}), 0}}));
    ASSERT_TRUE(well_formed(plc));
    EXPECT_TRUE(region_closed(plc, 1));
    EXPECT_NEAR(region_volume(plc, 1), 7.0, 1e-12);
  }
}

TEST(Assemble, SheetsKeepTheirTagAndTheRegionsAroundThem) {
  // Inside the cube: both sides region 3.
  {
    Scene s = scene_of({{box({0, 0, 0}, {2, 2, 2}), 3}});
    s.sheets.emplace_back(sheet_rect({0.5, 0.5, 1}, {1, 0, 0}, {0, 1, 0}), 7);
    const TaggedPlc plc = assemble(s);
    ASSERT_TRUE(well_formed(plc));
    std::size_t sheet = 0;
    for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
      if (plc.surface_solids[plc.surfaces[k]] != kNoSolid) {
        EXPECT_EQ(plc.tags[k], 0u);
        continue;
      }
      ++sheet;
      EXPECT_EQ(plc.tags[k], 7u);
      EXPECT_EQ(plc.regions[k], (std::array<RegionTag, 2>{3, 3}));
      EXPECT_EQ(plc.surface_roles[plc.surfaces[k]], 0u);
    }
    EXPECT_EQ(sheet, 2u);
    EXPECT_NEAR(region_volume(plc, 3), 8.0, 1e-12);
    // The sheet adds nothing to the region's thickness.
    ASSERT_EQ(plc.region_thickness().size(), 1u);
    EXPECT_NEAR(plc.region_thickness()[0].second, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(plc.corners.size(), 4u);  // the sheet's corner points
  }
  // Crossing it: cut along the cube's sides, (3, 3) inside and (0, 0) outside.
  {
    Scene s = scene_of({{box({0, 0, 0}, {2, 2, 2}), 3}});
    s.sheets.emplace_back(sheet_rect({-1, -1, 1}, {4, 0, 0}, {0, 4, 0}), 9);
    const TaggedPlc plc = assemble(s);
    ASSERT_TRUE(well_formed(plc));
    EXPECT_TRUE(region_closed(plc, 3));
    EXPECT_NEAR(region_volume(plc, 3), 8.0, 1e-12);
    double inside = 0.0, outside = 0.0;
    for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
      if (plc.tags[k] != 9) continue;
      const Vec3& a = plc.vertices[plc.triangles[k][0]];
      const Vec3& b = plc.vertices[plc.triangles[k][1]];
      const Vec3& c = plc.vertices[plc.triangles[k][2]];
      const double area = 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
      const Vec3 m{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, 1};
      const bool in = m[0] > 0 && m[0] < 2 && m[1] > 0 && m[1] < 2;
      EXPECT_EQ(plc.regions[k], (in ? std::array<RegionTag, 2>{3, 3} : std::array<RegionTag, 2>{0, 0}));
      (in ? inside : outside) += area;
    }
    EXPECT_NEAR(inside, 4.0, 1e-12);
    EXPECT_NEAR(outside, 12.0, 1e-12);
  }
  // On the cube's top face, facing the same way: kept once with the solid's surface and
  // regions and the sheet's tag.
  {
    Scene s = scene_of({{box({0, 0, 0}, {2, 2, 2}), 3}});
    s.sheets.emplace_back(sheet_rect({0, 0, 2}, {2, 0, 0}, {0, 2, 0}), 5);
    const TaggedPlc plc = assemble(s);
    ASSERT_TRUE(well_formed(plc));
    EXPECT_TRUE(region_closed(plc, 3));
    std::size_t tagged = 0;
    for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
      if (plc.tags[k] != 5) continue;
      ++tagged;
      EXPECT_EQ(plc.regions[k], (std::array<RegionTag, 2>{0, 3}));
      EXPECT_EQ(plc.surface_solids[plc.surfaces[k]], 0u);
    }
    EXPECT_GT(tagged, 0u);
    EXPECT_NEAR(region_volume(plc, 3), 8.0, 1e-12);
  }
}

// Two 64-segment cylinders crossing at right angles, slightly off centre so that no
// symmetry helps: every curved triangle is cut exactly and both regions stay closed.
Scene crossing_cylinders() {
  return scene_of({{frustum({-2, 0, 0}, {4, 0, 0}, 64, 1, 1).value(), 1},
                   {frustum({0.1, -2, 0.05}, {0, 4, 0}, 64, 0.9, 0.9).value(), 2}});
}

TEST(Assemble, CrossingCylindersAreCutExactlyIntoClosedRegions) {
  log::clear();
  const TaggedPlc plc = assemble(crossing_cylinders());
  const log::Contents c = log::take();
  ASSERT_TRUE(well_formed(plc));
  EXPECT_EQ(warnings(c), 0u);
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_TRUE(region_closed(plc, 2));
  // The later cylinder keeps its whole volume; the earlier one loses the overlap (about
  // 4.6 for radii 1 and 0.9).
  const Scene s = crossing_cylinders();
  const double v1_alone = signed_volume(s.solids[0].tris);
  const double v2_alone = signed_volume(s.solids[1].tris);
  EXPECT_NEAR(region_volume(plc, 2), v2_alone, 1e-9);
  const double v1 = region_volume(plc, 1);
  EXPECT_GT(v1_alone - v1, 4.0);
  EXPECT_LT(v1_alone - v1, 5.2);
  // Cut pieces of both cylinders' sides exist, and no piece keeps the region of the
  // later cylinder on both sides.
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) EXPECT_NE(plc.regions[k][0], plc.regions[k][1]);
}

// A solid and a copy of itself turned by a hair about an axis through a generic point,
// the copy listed later (it owns what they share). Where the two surfaces come closer
// than the weld tolerance, the rounding flattens the sliver of the first solid between
// them, and its layers with it: the complex must still close every region with the
// volumes of the exact arrangement (the copy whole, the first solid's rest a sliver), or
// the assembly must fail with its error, never hand on open regions with a warning.
// Turned by no more than the weld tolerance, the sliver is gone and nothing meets
// improperly.
TEST(Assemble, TurnedCopyOfASolidClosesEveryRegionOrFails) {
  const std::vector<std::pair<const char*, Faceted>> shapes{
      {"box", box({0, 0, 0}, {1, 1, 1})}, {"icosphere", icosphere({0, 0, 0}, 2, 1.0).value()}};
  const std::vector<Vec3> axes{{1, 2, 3}, {0.3, -0.7, 0.2}, {-0.6, 0.1, 0.9}};
  for (const auto& [name, a] : shapes) {
    const double whole = signed_volume(a.tris);
    for (const double angle : {1e-9, 1e-12, 1e-15}) {
      for (const Vec3& axis : axes) {
        SCOPED_TRACE(::testing::Message() << name << " turned by " << angle << " about " << axis[0] << ","
                                          << axis[1] << "," << axis[2]);
        const Scene s = scene_of({{a, 1}, {a.rotated({0.1, 0.2, 0.3}, axis, angle).value(), 2}});
        log::clear();
        const auto r = s.try_assemble();
        const log::Contents c = log::take();
        if (!r) {
          EXPECT_TRUE(r.error().message.find("rounded to doubles") != std::string::npos ||
                      r.error().message.find("do not stack") != std::string::npos)
              << r.error().display();
          continue;
        }
        const TaggedPlc& plc = *r;
        EXPECT_TRUE(region_closed(plc, 2));
        const bool has_1 = std::any_of(plc.regions.begin(), plc.regions.end(), [](const auto& rr) {
          return rr[0] != rr[1] && (rr[0] == 1 || rr[1] == 1);
        });
        if (has_1) {
          EXPECT_TRUE(region_closed(plc, 1));
        }
        EXPECT_NEAR(region_volume(plc, 2), whole, 1e-9);
        EXPECT_NEAR(region_volume(plc, 1), 0.0, 1e-7);
        if (angle <= 1e-12) {
          EXPECT_FALSE(has_1);
          EXPECT_TRUE(well_formed(plc));
          EXPECT_EQ(warnings(c), 0u);
        }
      }
    }
  }
}

// Two solids touching face to face: a small box on a large one, a box across another
// (the outlines of the two faces cross), and a pin through a plate, in a hole of its
// cylinder (drilled by a frustum on the pin's generators, as long as the plate is thick);
// and two that overlap flush, faces of one lying on faces of the other the same way round:
// a box half into another level with four of its sides, and a block sunk into a box level
// with its sides, its bottom tilted across the box's top.
struct Touching {
  const char* name;
  Faceted first, second;
};

// A unit block standing on the unit box, its bottom tilted from z = 0.9 at x = 0 to 1.01 at
// x = 1: it sinks into the box up to x = 0.91, level with the box's sides.
Faceted tilted_block() {
  const std::vector<Vec3> v{{0, 0, 0.9}, {1, 0, 1.01}, {1, 1, 1.01}, {0, 1, 0.9},
                            {0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}};
  const std::vector<std::array<int, 3>> t{{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<csg::Tri> tris;
  for (const auto& [a, b, c] : t) tris.push_back({v[a], v[b], v[c]});
  return faceted_from_tris(std::move(tris), 30.0);
}

std::vector<Touching> touching_pairs() {
  const Faceted drill = frustum({0, 0, 0}, {0, 0, 1}, 16, 0.5, 0.5).value();
  return {{"small_on_large", box({0, 0, 0}, {2, 2, 1}), box({0.5, 0.5, 1}, {1.5, 1.5, 2})},
          {"across", box({0, 0, 0}, {2, 1, 1}), box({0.5, -0.5, 1}, {1.5, 1.5, 2})},
          {"pin_in_hole", Faceted::boolean(box({-2, -2, 0}, {2, 2, 1}), drill, 2).value(),
           frustum({0, 0, -1}, {0, 0, 3}, 16, 0.5, 0.5).value()},
          {"flush_overlap", box({0, 0, 0}, {2, 1, 1}), box({1, 0, 0}, {3, 1, 1})},
          {"sunk_level", box({0, 0, 0}, {1, 1, 1}), tilted_block()}};
}

// The area of the triangles between regions a and b.
double interface_area(const TaggedPlc& plc, RegionTag a, RegionTag b) {
  double area = 0.0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    const auto [r0, r1] = plc.regions[k];
    if (!((r0 == a && r1 == b) || (r0 == b && r1 == a))) continue;
    const Vec3& p = plc.vertices[plc.triangles[k][0]];
    const Vec3& q = plc.vertices[plc.triangles[k][1]];
    const Vec3& r = plc.vertices[plc.triangles[k][2]];
    const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    area += std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) + std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                      std::pow(u[0] * v[1] - u[1] * v[0], 2)) /
            2.0;
  }
  return area;
}

// Turned off the model axes, the touching faces lie on one plane only to the rounding.
// Their facets crossed in slivers (the pin and its hole met improperly) or stood apart
// with a film of no region between them, the contact lost. Now the two solids share the
// same facets there and assemble as they do along the axes: no improper pair, both
// regions closed, the volumes and the contact's area as there. Along the axes nothing is
// shared, the arrangement cutting the faces as they are.
TEST(Assemble, SolidsTouchingOffTheModelAxesShareTheirContactFacets) {
  for (const Touching& t : touching_pairs()) {
    SCOPED_TRACE(t.name);
    const Scene along = scene_of({{t.first, 1}, {t.second, 2}});
    EXPECT_FALSE(detail::shared_contacts(along.snapped()).has_value());
    const TaggedPlc straight = assemble(along);
    const double contact = interface_area(straight, 1, 2);
    EXPECT_GT(contact, 0.9);
    const Scene turned = scene_of({{t.first.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value(), 1},
                                   {t.second.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value(), 2}});
    EXPECT_TRUE(detail::shared_contacts(turned.snapped()).has_value());
    log::clear();
    const TaggedPlc plc = assemble(turned);
    EXPECT_EQ(warnings(log::take()), 0u);
    EXPECT_TRUE(well_formed(plc));
    for (const RegionTag r : {1u, 2u}) {
      EXPECT_TRUE(region_closed(plc, r));
      EXPECT_NEAR(region_volume(plc, r), region_volume(straight, r), 1e-9 * region_volume(straight, r)) << r;
    }
    EXPECT_NEAR(interface_area(plc, 1, 2), contact, 1e-9 * contact);
  }
}

// A plate 16 wide with a hole of 32 sides, and a plate 4 wide on it round the same hole:
// the faces they touch on are fans of thin triangles from the hole's rim to the corners.
// Turned, moved 4e5 out and every coordinate rounded to the 13 digits a file writes, a
// thin triangle's plane tilts by its corners' rounding over its width: carried across a
// triangle of the other plate it leaves that one's corners farther off it than the snap's
// tolerance either way, though the two lie on one another where they overlap. Such pairs
// were not taken for a contact: their facets crossed in slivers, the assembly warned of
// them and left a complex that was not well formed, and part of the contact was lost.
TEST(Assemble, ThinContactFacetsRoundedFarOutStillShareTheirContact) {
  const Faceted drill = frustum({0, 0, -1}, {0, 0, 4}, 32, 0.5, 0.5).value();
  const auto plate = [&](double z, double lo, double hi) {
    return Faceted::boolean(box({lo, lo, z}, {hi, hi, z + 1}), drill, 2).value();
  };
  const Faceted lower = plate(0, -8, 8), upper = plate(1, -1, 3);
  const TaggedPlc straight = assemble(scene_of({{lower, 1}, {upper, 2}}));
  const Vec3 at{2e5, -4e5, 1e5};
  const auto far_out = [&](const Faceted& body) {
    return body.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value().with_points([&](const Vec3& p) {
      Vec3 q{};
      for (std::size_t k = 0; k < 3; ++k) {
        const double x = p[k] + at[k];
        const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 12);
        q[k] = std::round(x / unit) * unit;
      }
      return q;
    });
  };
  log::clear();
  TaggedPlc plc = assemble(scene_of({{far_out(lower), 1}, {far_out(upper), 2}}));
  EXPECT_EQ(warnings(log::take()), 0u);
  EXPECT_TRUE(well_formed(plc));
  // Volumes summed about the origin would cancel in coordinates 4e5 out.
  for (Vec3& p : plc.vertices) p = {p[0] - at[0], p[1] - at[1], p[2] - at[2]};
  for (const RegionTag r : {1u, 2u}) {
    EXPECT_TRUE(region_closed(plc, r));
    EXPECT_NEAR(region_volume(plc, r), region_volume(straight, r), 1e-6 * region_volume(straight, r)) << r;
  }
  const double contact = interface_area(straight, 1, 2);
  EXPECT_NEAR(interface_area(plc, 1, 2), contact, 1e-6 * contact);
}

// A solid inside another whose face lies on the other's face to the rounding, both facing
// the same way: a cylinder touching the inside of a larger one along a line, cut at the
// same angles (the facets on either side of the line lie in one plane, the inner one's a
// strip of the outer one's), and a box in a corner of a larger box, turned off the axes.
// The facets crossed in slivers, or left a film of the outer region over the inner solid;
// now they are shared, the inner solid's region against the outside where they coincide.
TEST(Assemble, ASolidFlushInsideAnotherSharesTheFacetsItTouchesWith) {
  struct Case {
    const char* name;
    Faceted outer, inner;
  };
  const double d = 0.01;
  const Case cases[] = {
      {"cylinder touching the inside of a cylinder", frustum({0, 0, -0.5}, {0, 0, 1}, 24, 0.5, 0.5).value(),
       frustum({d, 0, -0.5}, {0, 0, 1}, 24, 0.5 - d, 0.5 - d).value()},
      {"box in a corner of a box, turned", box({0, 0, 0}, {2, 2, 2}).rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value(),
       box({0, 0, 0}, {1, 1, 1}).rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = scene_of({{box({-3, -3, -3}, {3, 3, 3}), 1}, {c.outer, 2}, {c.inner, 3}});
    log::clear();
    const TaggedPlc plc = assemble(s);
    EXPECT_EQ(warnings(log::take()), 0u);
    EXPECT_TRUE(well_formed(plc));
    const double outer = signed_volume(c.outer.tris), inner = signed_volume(c.inner.tris);
    for (const RegionTag r : {1u, 2u, 3u}) EXPECT_TRUE(region_closed(plc, r)) << r;
    EXPECT_NEAR(region_volume(plc, 1), 216.0 - outer, 1e-9);
    EXPECT_NEAR(region_volume(plc, 2), outer - inner, 1e-9);
    EXPECT_NEAR(region_volume(plc, 3), inner, 1e-9);
    // The inner solid meets the outside where the two touch.
    EXPECT_GT(interface_area(plc, 1, 3), 0.0);
  }
}

// The area of the triangles lying on a round wall over heights `from` to `height` along the
// axis of `k` from its origin (a cylinder's, or a cone's apex), within `sag` inside the wall's
// radius there: those with the outside on a side, and those between regions 1 and 2.
struct WallAreas {
  double outside = 0.0;
  double shared = 0.0;
};
WallAreas wall_areas(const TaggedPlc& plc, const Vec3& origin, const Vec3& axis, double radius, double slope,
                     double height, double sag, double from = 0.0) {
  const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  WallAreas out;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    Vec3 m{};
    for (const std::uint32_t v : plc.triangles[k]) {
      for (std::size_t d = 0; d < 3; ++d) m[d] += plc.vertices[v][d] / 3.0;
    }
    const Vec3 d{m[0] - origin[0], m[1] - origin[1], m[2] - origin[2]};
    const double h = (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]) / l;
    const double r = std::sqrt(std::max(0.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - h * h));
    const double wall = slope > 0.0 ? slope * h : radius;
    if (!(h > from + 1e-6 && h < height - 1e-6 && r > wall - 1.01 * sag * wall && r < wall + 1e-9)) continue;
    const Tri3& t = plc.triangles[k];
    const Vec3 &a = plc.vertices[t[0]], &b = plc.vertices[t[1]], &e = plc.vertices[t[2]];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    const double area = std::sqrt(std::pow(u[1] * w[2] - u[2] * w[1], 2) + std::pow(u[2] * w[0] - u[0] * w[2], 2) +
                                  std::pow(u[0] * w[1] - u[1] * w[0], 2)) /
                        2.0;
    const auto [r0, r1] = plc.regions[k];
    if (r0 == 0 || r1 == 0) out.outside += area;
    if ((r0 == 1 && r1 == 2) || (r0 == 2 && r1 == 1)) out.shared += area;
  }
  return out;
}

// How far, as a share of the radius, the chords of the coarser of two facetings of a round
// of `segments` sides sag.
double sag_share(std::uint64_t segments) { return 1.0 - std::cos(std::numbers::pi / static_cast<double>(segments)); }

// A rod of radius 0.5 standing half its length in a plate's bore of the same radius, the
// two cut into their own numbers of sides, along the axes and turned off them: their
// facets cross one another all round the wall where the rod sits in the bore. The
// arrangement cut that wall into slivers of the rod standing beyond the bore's facets and
// gaps of the outside between them, as thick as the chords sag, which no mesh of the one
// cylinder can tell apart. Now both carry one faceting of the wall there, through the
// corners of both: the rod meets the plate over all of it, with no outside between.
TEST(Assemble, ARodInABoreCutAtOtherAnglesSharesTheWallWithIt) {
  struct Case {
    const char* name;
    std::uint64_t bore, rod;
    bool turned;
  };
  const Case cases[] = {{"bore of 32 sides, rod of 20", 32, 20, false},
                        {"bore of 16 sides, rod of 64", 16, 64, false},
                        {"bore of 24 sides, rod of 32, turned", 24, 32, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Faceted drill = frustum({0, 0, -1}, {0, 0, 3}, c.bore, 0.5, 0.5).value();
    Faceted plate = Faceted::boolean(box({-1, -1, 0}, {1, 1, 1}), drill, 2).value();
    Faceted rod = frustum({0, 0, 0.5}, {0, 0, 1}, c.rod, 0.5, 0.5).value();
    if (c.turned) {
      plate = plate.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value();
      rod = rod.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value();
    }
    const Scene s = scene_of({{plate, 1}, {rod, 2}});
    EXPECT_TRUE(detail::shared_contacts(s.snapped()).has_value());
    log::clear();
    const TaggedPlc plc = assemble(s);
    EXPECT_EQ(warnings(log::take()), 0u);
    EXPECT_TRUE(well_formed(plc));
    for (const RegionTag r : {1u, 2u}) EXPECT_TRUE(region_closed(plc, r)) << r;
    // The rod's axis, from its foot; the wall in the bore lies between heights 0 and 0.5,
    // within the coarser chords' sag inside radius 0.5.
    const SurfaceKind::Cylinder* axis = nullptr;
    for (const SurfaceKind& k : rod.surfaces) axis = axis != nullptr ? axis : k.as<SurfaceKind::Cylinder>();
    ASSERT_NE(axis, nullptr);
    const WallAreas areas =
        wall_areas(plc, axis->origin, axis->axis, 0.5, 0.0, 0.5, sag_share(std::min(c.bore, c.rod)));
    EXPECT_EQ(areas.outside, 0.0);
    // Over the whole band, half the round's height, to within its chords.
    EXPECT_NEAR(areas.shared, std::numbers::pi / 2.0, 0.01 * std::numbers::pi / 2.0);
  }
}

// The solid with each cylinder face cut in two half faces along the generators at angles 0
// and pi about the z axis (as a CAD file writes a cylinder), then turned by `turn` about it.
Faceted in_halves(Faceted f, double turn) {
  const std::size_t n = f.surfaces.size();
  for (std::size_t s = 0; s < n; ++s) {
    if (f.surfaces[s].as<SurfaceKind::Cylinder>() == nullptr) continue;
    const auto other = f.push_surface(f.surfaces[s]);
    for (std::size_t k = 0; k < f.tris.size(); ++k) {
      const csg::Tri& t = f.tris[k];
      if (f.tri_surface[k] == s && t.a[1] + t.b[1] + t.c[1] < 0.0) f.tri_surface[k] = other;
    }
  }
  return f.rotated({0, 0, 0}, {0, 0, 1}, turn).value();
}

// Walls on one round surface where the two end level at a ring (a rod as long as its bore, or
// level with a blind bore's end), and walls on one cone (a countersunk head in its seat). The
// chords of the two rings cross in the end plane: the walls' shared faceting was given up
// there, and both stood as they were, the one beyond the other with gaps of the outside
// between them. Cones were never shared: the seat's facets stood beyond the head's. Now each
// ring is cut where the other's chords cross it, the two walls carry one faceting up to their
// ends, and a cone's is laid flat as a cylinder's is.
// A rod a hair wider than its bore, or off its axis (radii and placements written to their
// last digits), stood apart from it as from a bore of another radius; and where its ends and
// the bore's, fanned from centres a hair apart, lie on one another, their fans cut each other
// into a cloud of points that the weld's repair of T-junctions could not settle. A head a hair
// wider than its seat, or off its axis, was not shared either: the seat's corners lie a hair
// off the head's generators, and the two tips a hair apart, which no triangulation of the
// round view keeps apart. A boss
// standing on a blind bore's floor and running past its top into a flange, each wall two half
// faces with its seams elsewhere (a press's base and the part above it), crossed in the view
// where one's seams pass the other's rings, and the two walls stood as they were.
TEST(Assemble, WallsOnOneRoundSurfaceEndingLevelOrOnOneConeShareTheirFacets) {
  struct Case {
    const char* name;
    Faceted drill, inserted;
    Vec3 origin, axis;
    double radius, slope, height;
    std::uint64_t coarser;
    // The drill a void solid in a box of side 2 about the origin, not cut out of the plate.
    bool void_drill = false;
  };
  const Vec3 turn_at{0, 0, 0}, z{0, 0, 1};
  const Case cases[] = {
      {"rod as long as its bore", frustum({0, 0, -1}, {0, 0, 3}, 32, 0.5, 0.5).value(),
       frustum({0, 0, 0}, {0, 0, 1}, 20, 0.5, 0.5).value().rotated(turn_at, z, 0.3).value(), {0, 0, 0}, z, 0.5, 0.0,
       1.0, 20},
      {"rod level with a blind bore's end", frustum({0, 0, -1}, {0, 0, 1.6}, 32, 0.5, 0.5).value(),
       frustum({0, 0, 0.2}, {0, 0, 0.4}, 20, 0.5, 0.5).value().rotated(turn_at, z, 0.3).value(), {0, 0, 0.2}, z, 0.5,
       0.0, 0.4, 20},
      {"head in its seat", frustum({0, 0, 1}, {0, 0, -1}, 24, 0.5, 0.0).value(),
       frustum({0, 0, 1.3}, {0, 0, -1.3}, 32, 0.65, 0.0).value(), {0, 0, 0}, z, 0.0, 0.5, 1.0, 24},
      {"head in its seat, turned", frustum({0, 0, 1}, {0, 0, -1}, 24, 0.5, 0.0).value(),
       frustum({0, 0, 1.3}, {0, 0, -1.3}, 24, 0.65, 0.0).value().rotated(turn_at, z, 0.1).value(), {0, 0, 0}, z, 0.0,
       0.5, 1.0, 24},
      {"head a hair wider than its seat", frustum({0, 0, 1}, {0, 0, -1}, 24, 0.5, 0.0).value(),
       frustum({0, 0, 1.3}, {0, 0, -1.3}, 32, 0.65 + 1e-9, 0.0).value(), {0, 0, 0}, z, 0.0, 0.5, 1.0, 24},
      {"head a hair off its seat's axis", frustum({0, 0, 1}, {0, 0, -1}, 24, 0.5, 0.0).value(),
       frustum({0, 1e-9, 1.3}, {0, 0, -1.3}, 32, 0.65, 0.0).value(), {0, 0, 0}, z, 0.0, 0.5, 1.0, 24},
      {"rod a hair wider than its bore", frustum({0, 0, -1}, {0, 0, 3}, 32, 0.5, 0.5).value(),
       frustum({0, 0, 0}, {0, 0, 1}, 20, 0.5 + 1e-9, 0.5 + 1e-9).value().rotated(turn_at, z, 0.3).value(), {0, 0, 0},
       z, 0.5, 0.0, 1.0, 20},
      {"boss on a blind bore's floor into a flange, in half faces",
       in_halves(frustum({0, 0, 0.5}, {0, 0, 1}, 32, 0.5, 0.5).value(), 0.0),
       in_halves(revolve(std::vector<Point2>{{0.0, 0.5}, {0.5, 0.5}, {0.5, 1.05}, {0.8, 1.05}, {0.8, 1.3}, {0.0, 1.3}},
                         std::vector<ProfileEdge>(6), {0, 0, 0}, z, 1.0, 32, 2 * std::numbers::pi, 0.01)
                     .value(),
                 std::numbers::pi / 6),
       {0, 0, 0.5}, z, 0.5, 0.0, 0.5, 32},
      {"rod a hair off the axis of a void as long as it", frustum({0, 0, -0.4}, {0, 0, 0.8}, 32, 0.3, 0.3).value(),
       frustum({1e-9, 0, -0.4}, {0, 0, 0.8}, 20, 0.3, 0.3).value().rotated(turn_at, z, 0.3).value(), {0, 0, -0.4}, z,
       0.3, 0.0, 0.8, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.void_drill ? scene_of({{box({-1, -1, -1}, {1, 1, 1}), 1}, {c.drill, 0}, {c.inserted, 2}})
                                 : scene_of({{Faceted::boolean(box({-1, -1, 0}, {1, 1, 1}), c.drill, 2).value(), 1},
                                             {c.inserted, 2}});
    EXPECT_TRUE(detail::shared_contacts(s.snapped()).has_value());
    log::clear();
    const TaggedPlc plc = assemble(s);
    EXPECT_EQ(warnings(log::take()), 0u);
    EXPECT_TRUE(well_formed(plc));
    for (const RegionTag r : {1u, 2u}) EXPECT_TRUE(region_closed(plc, r)) << r;
    const WallAreas areas = wall_areas(plc, c.origin, c.axis, c.radius, c.slope, c.height, sag_share(c.coarser));
    EXPECT_EQ(areas.outside, 0.0);
    // The whole wall in the plate, to within its chords.
    const double wall = c.slope > 0.0 ? std::numbers::pi * c.slope * c.height * std::hypot(c.slope * c.height, c.height)
                                      : 2.0 * std::numbers::pi * c.radius * c.height;
    EXPECT_NEAR(areas.shared, wall, 0.015 * wall);
  }
}

// The area of the triangles lying flat at height z between regions a and b.
double level_area(const TaggedPlc& plc, double z, RegionTag a, RegionTag b) {
  double area = 0.0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    const auto [r0, r1] = plc.regions[k];
    if (std::minmax(r0, r1) != std::minmax(a, b)) continue;
    const Vec3 &p = plc.vertices[plc.triangles[k][0]], &q = plc.vertices[plc.triangles[k][1]],
               &e = plc.vertices[plc.triangles[k][2]];
    if (std::fabs(p[2] - z) > 1e-12 || std::fabs(q[2] - z) > 1e-12 || std::fabs(e[2] - z) > 1e-12) continue;
    area += std::fabs((q[0] - p[0]) * (e[1] - p[1]) - (e[0] - p[0]) * (q[1] - p[1])) / 2.0;
  }
  return area;
}

// Walls on one round surface that end a little apart along it, each cut at its own angles: a
// rod standing a little above its blind bore's floor or sunk a little into it, and a plug on
// its countersink's cone a little above the countersink's floor. The chords of the ring where
// one wall ends passed those of the other's ring in the round view, and the two walls stood as
// they were, their facets crossing each other all along. Now they carry one faceting from the
// upper ring on, and the foot of the solid ending inside the other covers the floor below it:
// the strip of the other's wall between the two rings does not lean in over the floor.
TEST(Assemble, WallsOnOneRoundSurfaceEndingALittleApartShareTheirFacets) {
  struct Case {
    const char* name;
    bool cone;
    double dz;  // the foot above the floor
    std::uint64_t drill, inserted;
  };
  const Case cases[] = {{"rod 1e-3 above its bore's floor", false, 1e-3, 32, 20},
                        {"rod 1e-5 above its bore's floor", false, 1e-5, 32, 20},
                        {"rod 1e-3 into its bore's floor", false, -1e-3, 32, 20},
                        {"plug 1e-4 above its countersink's floor", true, 1e-4, 24, 32},
                        {"plug cut coarser 1e-4 above its countersink's floor", true, 1e-4, 32, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Void drills in a box of side 2 about the origin; the countersink's cone has its apex at
    // z = -0.8 and a slope of 0.5. The floors lie at z = -0.4.
    const Faceted drill = c.cone ? frustum({0, 0, 0.2}, {0, 0, -0.6}, c.drill, 0.5, 0.2).value()
                                 : frustum({0, 0, -0.4}, {0, 0, 1.5}, c.drill, 0.3, 0.3).value();
    const Faceted inserted =
        c.cone ? frustum({0, 0, 0.5}, {0, 0, -(0.9 - c.dz)}, c.inserted, 0.65, 0.2 + 0.5 * c.dz).value()
               : frustum({0, 0, -0.4 + c.dz}, {0, 0, 1.2 - c.dz}, c.inserted, 0.3, 0.3).value();
    const Scene s = scene_of({{box({-1, -1, -1}, {1, 1, 1}), 1}, {drill, 0}, {inserted, 2}});
    log::clear();
    const TaggedPlc plc = assemble(s);
    EXPECT_EQ(warnings(log::take()), 0u);
    EXPECT_TRUE(well_formed(plc));
    for (const RegionTag r : {1u, 2u}) EXPECT_TRUE(region_closed(plc, r)) << r;
    // The walls where both stand, from the upper ring to the drill's top or the rod's.
    const double from = std::fmax(c.dz, 0.0);
    const WallAreas areas =
        c.cone ? wall_areas(plc, {0, 0, -0.8}, {0, 0, 1}, 0.0, 0.5, 1.0, sag_share(std::min(c.drill, c.inserted)),
                            0.4 + from)
               : wall_areas(plc, {0, 0, -0.4}, {0, 0, 1}, 0.3, 0.0, 1.2, sag_share(std::min(c.drill, c.inserted)),
                            from);
    EXPECT_EQ(areas.outside, 0.0);
    const double wall = c.cone ? std::numbers::pi * 0.5 * std::hypot(1.0, 0.5) * (1.0 - std::pow(0.4 + from, 2.0))
                               : 2.0 * std::numbers::pi * 0.3 * (1.2 - from);
    EXPECT_NEAR(areas.shared, wall, 0.015 * wall);
    if (c.dz > 0.0) {
      EXPECT_GE(level_area(plc, -0.4 + c.dz, 0, 2), level_area(plc, -0.4, 0, 1));
    }
  }
}

// A tube and a half rod filling half its bore, both ending level, turned out of their profiles
// at sizes where the tube's chords straddle the corners at which the rod's flat side meets its
// wall: each such corner stands beyond a chord of the tube, its generator crossing that chord
// in the round view, and the walls are not triangulated once. Their facets stay as they were:
// the points where the rings' chords cross are not taken on them either, which only recut
// both walls and their end faces for nothing (and at some sizes left the rod's region
// unfillable).
TEST(Assemble, RoundContactLeftAsItIsKeepsItsFacets) {
  const std::vector<ProfileEdge> lines(4);
  const std::vector<Point2> tube_profile{{0.4, -0.6}, {0.8, -0.6}, {0.8, 0.6}, {0.4, 0.6}};
  const std::vector<Point2> rod_profile{{0.0, -0.6}, {0.4, -0.6}, {0.4, 0.6}, {0.0, 0.6}};
  for (const double size : {0.15, 0.25}) {
    SCOPED_TRACE(size);
    const Faceted tube = revolve(tube_profile, lines, {0, 0, 0}, {0, 0, 1}, size, 24, 2 * std::numbers::pi, 0.01).value();
    const Faceted rod = revolve(rod_profile, lines, {0, 0, 0}, {0, 0, 1}, size, 12, std::numbers::pi, 0.01).value();
    const Scene s = scene_of({{box({-1, -1, -1}, {1, 1, 1}), 1}, {tube, 2}, {rod, 3}}).snapped();
    const std::optional<Scene> shared = detail::shared_contacts(s);
    ASSERT_TRUE(shared.has_value());
    ASSERT_EQ(shared->solids.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(shared->solids[k].tris.size(), s.solids[k].tris.size()) << k;
  }
}

TEST(Assemble, ResultDoesNotDependOnTheNumberOfThreads) {
  const Scene s = crossing_cylinders();
  Scene s2 = scene_of({{box({0, 0, 0}, {2, 2, 2}), 1}, {box({1, 1, 1}, {3, 3, 3}), 2}});
  s2.sheets.emplace_back(sheet_rect({-1, -1, 1.5}, {5, 0, 0}, {0, 5, 0}), 4);
  // Flattened layers and pockets, stacked and removed.
  const Faceted ball = icosphere({0, 0, 0}, 2, 1.0).value();
  const Scene s3 = scene_of({{ball, 1}, {ball.rotated({0.1, 0.2, 0.3}, {0.3, -0.7, 0.2}, 3e-12).value(), 2}});
  // Contact facets shared between solids turned off the axes.
  const Touching pin = touching_pairs().back();
  const Scene s4 = scene_of({{pin.first.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value(), 1},
                             {pin.second.rotated({0.1, 0.2, 0.3}, {1, 1, 1}, 0.3).value(), 2}});
  // Sheets sharing facets with a turned box: one on its face, one ending on another face.
  const auto turned = [](const Faceted& f) { return f.rotated({0.3, 0.4, 0.5}, {0.3, 0.47, -0.83}, 1.08).value(); };
  Scene s5 = scene_of({{turned(box({0, 0, 0}, {1, 1, 1})), 1}});
  s5.sheets.emplace_back(turned(sheet_rect({-0.5, -0.5, 1}, {2, 0, 0}, {0, 2, 0})), 4);
  s5.sheets.emplace_back(turned(sheet_rect({0.3, 0.2, 0.5}, {0.7, 0, 0}, {0, 0.6, 0})), 5);
  // A rod sharing the wall of a bore of its radius cut at other angles.
  const Faceted drill = frustum({0, 0, -1}, {0, 0, 3}, 32, 0.5, 0.5).value();
  const Scene s6 = scene_of({{Faceted::boolean(box({-1, -1, 0}, {1, 1, 1}), drill, 2).value(), 1},
                             {frustum({0, 0, 0.5}, {0, 0, 1}, 20, 0.5, 0.5).value(), 2}});
  for (const Scene* sc : std::array<const Scene*, 6>{&s, &s2, &s3, &s4, &s5, &s6}) {
    TaggedPlc one, many;
    {
      ThreadLimit limit(1);
      one = assemble(*sc);
    }
    {
      ThreadLimit limit(8);
      many = assemble(*sc);
    }
    ASSERT_EQ(one.vertices.size(), many.vertices.size());
    for (std::size_t i = 0; i < one.vertices.size(); ++i) {
      for (int d = 0; d < 3; ++d) EXPECT_EQ(std::bit_cast<std::uint64_t>(one.vertices[i][d]), std::bit_cast<std::uint64_t>(many.vertices[i][d]));
    }
    EXPECT_EQ(one.triangles, many.triangles);
    EXPECT_EQ(one.tags, many.tags);
    EXPECT_EQ(one.surfaces, many.surfaces);
    EXPECT_EQ(one.regions, many.regions);
    EXPECT_EQ(one.features, many.features);
    EXPECT_EQ(one.corners, many.corners);
  }
}

TEST(Assemble, WeldMovesIntersectionPointsOntoInputVerticesNeverTheReverse) {
  // A sheet 1e-14 inside the cube's face x = 1 meets the cube's sides in points far
  // closer than the weld tolerance to the cube's corners. Without the snap (the exact
  // assembly alone) only the weld brings them together.
  Scene s = scene_of({{box({0, 0, 0}, {1, 1, 1}), 1}});
  const double x = 1 - 1e-14;
  s.sheets.emplace_back(sheet_rect({x, -1, -1}, {0, 3, 0}, {0, 0, 3}), 6);
  auto r = s.assemble_exact();
  ASSERT_TRUE(r);
  const TaggedPlc& plc = *r;
  ASSERT_TRUE(well_formed(plc));
  std::size_t at_one = 0;
  for (const Vec3& v : plc.vertices) {
    if (v[1] >= 0 && v[1] <= 1 && v[2] >= 0 && v[2] <= 1) {
      EXPECT_NE(v[0], x);
      if (v[0] == 1.0) ++at_one;
    }
  }
  EXPECT_EQ(at_one, 4u);
  // The sheet's piece inside the cube now coincides with the face x = 1: it is kept once,
  // as the cube's face with the sheet's tag.
  std::size_t on_face = 0;
  for (std::size_t k = 0; k < plc.triangles.size(); ++k) {
    if (plc.tags[k] == 6 && plc.regions[k][0] != plc.regions[k][1]) {
      ++on_face;
      EXPECT_EQ(plc.regions[k], (std::array<RegionTag, 2>{0, 1}));
      EXPECT_EQ(plc.surface_solids[plc.surfaces[k]], 0u);
    }
  }
  EXPECT_EQ(on_face, 2u);
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_NEAR(region_volume(plc, 1), 1.0, 1e-12);
}

// Region sides of hand-made pieces in the plane z = 0.5 through the cube [0, 1]^3 of
// region 3: one ordinary piece and a sliver whose rounded centroid lies on its long
// edge, so that only the exact centroid stands for it.
TEST(RegionSides, SliverFallsBackToTheExactCentroidAndAgrees) {
  Scene scene = scene_of({{box({0, 0, 0}, {1, 1, 1}), 3}});
  const std::vector<csg::Tri>& tris = scene.solids[0].tris;
  csg::FacetTriangulation ft;
  ft.points = {exact::Point3(0.1, 0.1, 0.5), exact::Point3(0.9, 0.9, 0.5), exact::Point3(0.5, 0.5 + 1e-16, 0.5),
               exact::Point3(0.9, 0.1, 0.5)};
  ft.tris = {{0, 1, 2}, {0, 3, 1}};
  csg::Arrangement arr;
  arr.triangulations.push_back(ft);
  arr.constraints.emplace_back();
  const std::vector<Src> srcs{Src{std::nullopt, 5, 0}};
  const std::vector<csg::Tri> reps{csg::Tri{{0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}}};
  const std::vector<csg::TriBoxes> boxes{csg::TriBoxes::build(tris, 1e-6)};
  const std::vector<csg::Box6> padded{csg::Box6{-1e-6, -1e-6, -1e-6, 1 + 1e-6, 1 + 1e-6, 1 + 1e-6}};
  SideInputs in;
  in.arrangement = &arr;
  in.srcs = &srcs;
  in.reps = &reps;
  in.scene = &scene;
  in.tri_boxes = &boxes;
  in.bounds = {0, 0, 0, 1, 1, 1};
  in.padded = &padded;
  EXPECT_EQ(classify_sides(0, 0, in), (std::array<RegionTag, 2>{3, 3}));
  EXPECT_EQ(classify_sides(0, 1, in), (std::array<RegionTag, 2>{3, 3}));
  // The same with the corners' nearest doubles from a table, as the assembly passes them.
  std::vector<std::vector<std::optional<Vec3>>> approx(1);
  for (const exact::Point3& p : ft.points) approx[0].push_back(p.approx());
  in.approx = &approx;
  EXPECT_EQ(classify_sides(0, 0, in), (std::array<RegionTag, 2>{3, 3}));
  EXPECT_EQ(classify_sides(0, 1, in), (std::array<RegionTag, 2>{3, 3}));
  in.approx = nullptr;
  // Outside the cube's box: nothing claims either side.
  arr.triangulations[0].points = {exact::Point3(2.1, 0.1, 0.5), exact::Point3(2.9, 0.9, 0.5),
                                  exact::Point3(2.5, 0.5 + 1e-16, 0.5), exact::Point3(2.9, 0.1, 0.5)};
  EXPECT_EQ(classify_sides(0, 0, in), (std::array<RegionTag, 2>{0, 0}));
  EXPECT_THROW((void)classify_sides(0, 2, in), InternalError);
  EXPECT_THROW((void)classify_sides(1, 0, in), InternalError);
}

TEST(Assemble, NonPlanarFlatFacetIsArrangedTriangleByTriangle) {
  Faceted cube = box({0, 0, 0}, {1, 1, 1});
  // Lift one outline point of the first flat face off its plane.
  std::vector<Vec3> outer = cube.flats[0].polygon.outer();
  outer[0][0] += 1e-3;
  outer[0][1] += 1e-3;
  outer[0][2] += 1e-3;
  cube.flats[0].polygon = csg::PlanarFacet(outer);
  log::clear();
  const TaggedPlc plc = assemble(scene_of({{std::move(cube), 1}}));
  const log::Contents c = log::take();
  EXPECT_EQ(stats(c, "assemble.nonplanar_flats"), std::vector<double>{1.0});
  EXPECT_EQ(stats(c, "assemble.input_facets"), std::vector<double>{7.0});
  EXPECT_TRUE(region_closed(plc, 1));
  EXPECT_NEAR(region_volume(plc, 1), 1.0, 1e-12);
}

TEST(Assemble, BrokenFacetRangesAndMissingSurfacesAreInvariantFailures) {
  const auto expect_internal = [](Faceted f) {
    EXPECT_THROW((void)scene_of({{std::move(f), 1}}).try_assemble(), InternalError);
  };
  Faceted empty_range = box({0, 0, 0}, {1, 1, 1});
  empty_range.flats[0].end = empty_range.flats[0].first;
  expect_internal(std::move(empty_range));
  Faceted beyond = box({0, 0, 0}, {1, 1, 1});
  beyond.flats[0].end = beyond.tris.size() + 1;
  expect_internal(std::move(beyond));
  Faceted reversed = box({0, 0, 0}, {1, 1, 1});
  reversed.flats[0].first = reversed.flats[0].end + 1;
  expect_internal(std::move(reversed));
  Faceted no_surface = box({0, 0, 0}, {1, 1, 1});
  no_surface.flats.clear();
  no_surface.tri_surface.pop_back();
  expect_internal(std::move(no_surface));
}

TEST(Assemble, NonFiniteCoordinatesAreRefusedNamingTheirSolidOrSheet) {
  Faceted bad = box({0, 0, 0}, {1, 1, 1});
  bad.tris[3].b[1] = std::nan("");
  Scene s = scene_of({{box({5, 5, 5}, {6, 6, 6}), 1}, {std::move(bad), 2}});
  auto r = s.try_assemble();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "solid 1 does not assemble: a coordinate is not finite");

  Faceted sheet = sheet_rect({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  sheet.tris[0].a[2] = INFINITY;
  Scene t;
  t.sheets.emplace_back(std::move(sheet), 42);
  auto q = t.try_assemble();
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().display(), "sheet 42 does not assemble: a coordinate is not finite");
}

// Every point of the body times f (the builders refuse such boxes themselves).
Faceted scaled_by(const Faceted& body, double f) {
  return body.with_points([f](const Vec3& p) { return Vec3{p[0] * f, p[1] * f, p[2] * f}; });
}

struct RangeCase {
  const char* name;
  double scale;
  const char* want;  // after "solid 0 does not assemble: "
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class OutOfRange : public ::testing::TestWithParam<RangeCase> {};

const char* const kTooLarge =
    "coordinate 1e300 is beyond 2^128 (about 3.4e38) in magnitude, where the kernel's arithmetic does not reach: "
    "scale the model down";

TEST_P(OutOfRange, AssemblyAndBooleansRefuseAModelTheKernelCannotTake) {
  // Two overlapping boxes and a box with an icosphere: at 1e300 the assembly returned an
  // empty complex without an error, at 2^-300 and 1e-300 the booleans and the assembly
  // ran without end or stopped on a zero-area triangle or a false arrangement failure.
  const RangeCase& c = GetParam();
  const Faceted a = scaled_by(box({0, 0, 0}, {1, 1, 1}), c.scale);
  const std::vector<Faceted> others{scaled_by(box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}), c.scale),
                                    scaled_by(*icosphere({0.5, 0.3, 0.4}, 2, 0.7), c.scale)};
  for (const Faceted& b : others) {
    auto r = scene_of({{a, 1}, {b, 2}}).try_assemble();
    auto u = Faceted::boolean(a, b, 0);
    if (std::string(c.want).empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_GT(r->triangles.size(), 12u);
      ASSERT_TRUE(u) << u.error().display();
      EXPECT_GT(u->tris.size(), 12u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("solid 0 does not assemble: ") + c.want);
    ASSERT_FALSE(u);
    // The boolean measures both solids together.
    const std::string& m = u.error().message;
    if (std::string(c.want).starts_with("it spans")) {
      EXPECT_TRUE(m.starts_with("the model spans only ") && m.ends_with("scale the model up")) << m;
    } else {
      EXPECT_EQ(m, c.want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, OutOfRange,
    ::testing::Values(RangeCase{"at_2_128", 0x1p128 / 2, ""}, RangeCase{"at_2_minus_128", 0x1p-128 * 2, ""},
                      RangeCase{"at_1e300", 1e300, kTooLarge},
                      RangeCase{"at_1e_minus_300", 1e-300,
                                "it spans only 1e-300 (the largest side of its box), below 2^-128 (about 2.9e-39), "
                                "where the kernel's arithmetic does not reach: scale the model up"},
                      RangeCase{"at_2_minus_300", 0x1p-300,
                                "it spans only 4.909093465297727e-91 (the largest side of its box), below 2^-128 "
                                "(about 2.9e-39), where the kernel's arithmetic does not reach: scale the model up"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::geom
