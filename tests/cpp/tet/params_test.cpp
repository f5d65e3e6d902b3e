/*
 * Tests MeshParams, the mesher's size and tolerance settings, on a scene of three equal cubes and
 * on params built by hand. with_thickness_caps limits each region's size to its thickness divided
 * by cells_across, keeping the listed order and adding regions that are not listed. scaled
 * multiplies sizes by the factor and tolerances by its square. h_floor picks the smallest size in
 * use, with a floor and a bound tied to the extent, and global_size and check decide which values
 * count as unset or are refused.
 */
#include "tet/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geom/scene/plc.hpp"
#include "tet/box_fixtures.hpp"

namespace {

using tolvex::tet::IdList;
using tolvex::tet::MeshParams;
using tolvex::tet::SizePoint;
using tolvex::tet::testing::add_box;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three separate cubes of side 9 (thickness 2V/A = 3) in regions 1, 2 and 3.
tolvex::geom::TaggedPlc three_cubes() {
  tolvex::geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {9, 9, 9}, 1, 0);
  add_box(plc, {20, 0, 0}, {29, 9, 9}, 2, 1);
  add_box(plc, {40, 0, 0}, {49, 9, 9}, 3, 2);
  return plc;
}

TEST(MeshParams, ThicknessCapsLowerListedSizesAndAppendUnlistedRegions) {
  const auto plc = three_cubes();
  ASSERT_EQ(plc.region_thickness().size(), 3u);
  MeshParams p;
  // The cap is the thickness 3 divided by 2 cells, that is 1.5.
  p.cells_across = 2;
  // Region 3 first and region 2 listed twice: the list keeps its order, only the first
  // entry of region 2 is capped, and region 1 is appended at the end.
  p.maxh_regions = {{3, 1.0}, {2, 2.0}, {2, 0.5}};
  // Region 3's 1.0 is below the cap and stays, region 2's first entry of 2.0 falls to 1.5, its
  // second entry of 0.5 is left alone, and region 1 is added with 1.5.
  const MeshParams c = p.with_thickness_caps(plc);
  ASSERT_EQ(c.maxh_regions.size(), 4u);
  EXPECT_EQ(c.maxh_regions[0], (std::pair<std::uint32_t, double>{3, 1.0}));
  EXPECT_EQ(c.maxh_regions[1].first, 2u);
  EXPECT_NEAR(c.maxh_regions[1].second, 1.5, 1e-12);
  EXPECT_EQ(c.maxh_regions[2], (std::pair<std::uint32_t, double>{2, 0.5}));
  EXPECT_EQ(c.maxh_regions[3].first, 1u);
  EXPECT_NEAR(c.maxh_regions[3].second, 1.5, 1e-12);
  // Every size is now at or below its cap and every region is listed, so a second pass changes
  // nothing.
  EXPECT_EQ(c.with_thickness_caps(plc), c);  // idempotent
  // lookup returns the first entry for a region, the capped 1.5 and not the later 0.5, and nothing
  // for a region that is not listed.
  EXPECT_EQ(*tolvex::tet::lookup(c.maxh_regions, 2), c.maxh_regions[1].second);
  EXPECT_FALSE(tolvex::tet::lookup(c.maxh_regions, 7).has_value());
}

TEST(MeshParams, ThicknessCapsReplaceANaNSize) {
  MeshParams p;
  p.cells_across = 2;
  p.maxh_regions = {{1, kNaN}};
  const MeshParams c = p.with_thickness_caps(three_cubes());
  EXPECT_NEAR(c.maxh_regions[0].second, 1.5, 1e-12);
}

// Zero, negative and NaN counts of cells leave the sizes alone. The whole params are compared only
// when the count is not NaN, because NaN never compares equal.
TEST(MeshParams, ThicknessCapsAreOffUnlessCellsAcrossIsPositive) {
  for (double cells : {0.0, -1.0, kNaN}) {
    MeshParams p;
    p.cells_across = cells;
    p.maxh_regions = {{1, 5.0}};
    const MeshParams c = p.with_thickness_caps(three_cubes());
    EXPECT_EQ(c.maxh_regions, p.maxh_regions) << cells;
    if (!std::isnan(cells)) {
      EXPECT_EQ(c, p) << cells;
    }
  }
}

TEST(MeshParams, ScaledMultipliesSizesAndSquaresTheFactorForTolerances) {
  MeshParams p;
  p.maxh_regions = {{1, 1.0}};
  p.maxh_sheets = {{2, 2.0}};
  p.maxh_solids = {{3, 3.0}};
  p.maxh_edges = {{4, 4.0}};
  p.maxh_faces = {{5, 5.0}};
  p.tol_edges = {{6, 0.1}};
  p.tol_faces = {{7, 0.2}};
  p.size_points = {SizePoint{{1, 2, 3}, 0.5}};
  p.periodic = {{{1, 0, 0}, 1, 2}};
  p.maxh = 10;
  p.maxh_edge = 11;
  p.maxh_surf = 12;
  p.maxh_vol = kInf;
  p.tol_edge = 0.05;
  p.tol_surf = 0.25;
  p.grading = 0.3;
  p.min_h_surf = 0.01;
  p.max_points = 1000;
  p.min_angle = 20;
  p.target_triangles = 77;
  p.cells_across = 4;

  // Sizes double, for example 1 becomes 2, and tolerances grow by 4, for example 0.05 becomes 0.2.
  // The infinite volume size, periodic pairs, grading, min_h_surf, the limits, the target and
  // cells_across stay as they were.
  const MeshParams s = p.scaled(2);
  MeshParams want = p;
  want.maxh_regions = {{1, 2.0}};
  want.maxh_sheets = {{2, 4.0}};
  want.maxh_solids = {{3, 6.0}};
  want.maxh_edges = {{4, 8.0}};
  want.maxh_faces = {{5, 10.0}};
  want.tol_edges = {{6, 0.4}};
  want.tol_faces = {{7, 0.8}};
  want.size_points = {SizePoint{{1, 2, 3}, 1.0}};
  want.maxh = 20;
  want.maxh_edge = 22;
  want.maxh_surf = 24;
  want.tol_edge = 0.2;
  want.tol_surf = 1.0;
  EXPECT_EQ(s, want);
  EXPECT_EQ(p.maxh, 10);  // the source stays
}

TEST(MeshParams, HFloorFollowsTheGlobalSizeListedSizesAndTheFloor) {
  struct Case {
    const char* name;
    double maxh;
    IdList faces;
    double min_h_surf;
    double extent;
    double want;
  };
  // Without sizes the floor is extent / 64. Otherwise it is the smallest listed size, but at most
  // maxh / 8 (1 / 8 = 0.125), raised to min_h_surf when that is larger, and never below 1e-12
  // times the extent (64e-12 for an extent of 64).
  const std::vector<Case> cases{
      {"nothing set gives extent / 64", kInf, {}, 0, 64, 1},
      {"NaN maxh counts as unset", kNaN, {}, 0, 64, 1},
      {"a face size below maxh / 8", 1, {{0, 0.01}}, 0, 64, 0.01},
      {"a face size above maxh / 8 gives maxh / 8", 1, {{0, 0.5}}, 0, 64, 0.125},
      {"a NaN face size is ignored", 1, {{0, kNaN}}, 0, 64, 0.125},
      {"the floor wins when larger", 1, {{0, 0.01}}, 0.5, 64, 0.5},
      {"never below 1e-12 of the extent", 1, {{0, 1e-20}}, 0, 64, 64e-12},
      {"a zero maxh meets the bound", 0, {}, 0, 64, 64e-12},
      {"the bound of a small model is as small", 1e-15, {{0, 1e-40}}, 0, 1e-14, 1e-26},
  };
  for (const Case& c : cases) {
    MeshParams p;
    p.maxh = c.maxh;
    p.maxh_faces = c.faces;
    p.min_h_surf = c.min_h_surf;
    p.tol_surf = 1e-30;  // tolerances play no part
    EXPECT_DOUBLE_EQ(p.h_floor(c.extent), c.want) << c.name;
  }
  // Every kind of listed size, the size points and the global edge size take part.
  MeshParams p;
  p.maxh = 8;
  // Each kind of size in turn is set to 0.001, below maxh / 8 = 1 and above 1e-12 * 100, so it
  // alone sets the floor.
  for (int which = 0; which < 7; ++which) {
    MeshParams q = p;
    IdList small{{9, 0.001}};
    switch (which) {
      case 0: q.maxh_edges = small; break;
      case 1: q.maxh_faces = small; break;
      case 2: q.maxh_sheets = small; break;
      case 3: q.maxh_solids = small; break;
      case 4: q.maxh_regions = small; break;
      case 5: q.maxh_edge = 0.001; break;
      default: q.size_points = {SizePoint{{0, 0, 0}, 0.001}}; break;
    }
    EXPECT_DOUBLE_EQ(q.h_floor(100), 0.001) << which;
  }
}

// Zero, negative, infinite and NaN values all read as no global size, reported as infinity.
TEST(MeshParams, GlobalSizeTreatsZeroNegativeInfiniteAndNaNAsUnset) {
  for (double maxh : {0.0, -0.0, -2.0, kInf, -kInf, kNaN}) {
    MeshParams p;
    p.maxh = maxh;
    EXPECT_EQ(p.global_size(), kInf) << maxh;
  }
  MeshParams p;
  p.maxh = 0.25;
  EXPECT_EQ(p.global_size(), 0.25);
}

// maxh = 0 passes as unset, but a per-edge size that is not positive and finite is refused as
// Invalid, with the offending edge named in the message.
TEST(MeshParams, CheckRefusesPerEdgeSizesThatAskForUnboundedSizePoints) {
  MeshParams p;
  p.maxh = 0;  // unset, not refused
  p.maxh_edges = {{3, 0.5}, {4, 1e-3}};
  EXPECT_TRUE(p.check().has_value());
  for (double bad : {0.0, -0.0, -1.0, kInf, -kInf, kNaN}) {
    MeshParams q = p;
    q.maxh_edges.push_back({7, bad});
    const auto r = q.check();
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), tolvex::Error::Kind::Invalid);
    EXPECT_NE(r.error().message().find("edge 7"), std::string::npos) << r.error().message();
  }
}

}  // namespace
