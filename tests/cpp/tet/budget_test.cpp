#include "tet/sizing/budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tet/box_fixtures.hpp"
#include "brep/model.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/sizing_fixtures.hpp"

namespace tolvex::tet {
namespace {

using testing::add_box;
using testing::V3;
using testing::model_of;

TEST(Budget, MeasuresAndTheSizesTheyGiveForACount) {
  geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 1, 0);
  add_box(plc, {5, 5, 5}, {7, 6, 6}, 2, 1);
  const auto model = model_of(plc);
  const Measures m = measures(*model);
  EXPECT_NEAR(m.area, 6.0 + 10.0, 1e-12);
  EXPECT_NEAR(m.volume, 3.0, 1e-12);
  EXPECT_NEAR(*size_for_count(*model, 3000, false), std::cbrt(kTetsPerCube * 3.0 / 3000), 1e-15);
  EXPECT_NEAR(*size_for_count(*model, 1600, true), std::sqrt(kTrianglesPerSquare * 16.0 / 1600), 1e-15);
  EXPECT_FALSE(size_for_count(*model, 0, false).has_value());
  // Sheets alone enclose no volume.
  geom::TaggedPlc sheet = plc;
  for (auto& r : sheet.regions) r = {0, 0};
  EXPECT_FALSE(size_for_count(*model_of(sheet), 1000, false).has_value());
  EXPECT_TRUE(size_for_count(*model_of(sheet), 1000, true).has_value());
}

TEST(Budget, TheTreeRefusesTetrahedraBeyondTheMemory) {
  DomainTree tree;
  tree.cubes = 1e6;  // about 8.5 million tetrahedra, 680 MB
  EXPECT_NO_THROW(check_tree_memory(tree, 0.0, 1e9));
  // The boundary's triangles beside them tip the balance.
  try {
    check_tree_memory(tree, 1e6, 1e9);
    FAIL() << "no refusal";
  } catch (const TooMuchMesh& e) {
    EXPECT_EQ(std::string(e.what()),
              "the sizes ask for about 8.5 million tetrahedra, about 1.2 GB, more than the 1 GB this process can use");
    EXPECT_NEAR(e.tets, 1e6 * kTetsPerCube, 1e-6);
  }
}

TEST(Budget, EstimatesCountBytesOfTetrahedraOnlyForVolumeRuns) {
  geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 1, 0);
  MeshParams p;
  p.maxh = 0.01;
  const SizingEstimate e = estimate_sizing(*model_of(plc), p);
  EXPECT_NEAR(e.tets, kTetsPerCube * 1e6, 1e-3 * e.tets);
  EXPECT_NEAR(e.triangles, kTrianglesPerSquare * 6e4, 1e-3 * e.triangles);
  EXPECT_NEAR(e.bytes(false), kBytesPerRun + e.tets * kBytesPerTet + e.triangles * kBytesPerTriangle, 1.0);
  EXPECT_NEAR(e.bytes(true), kBytesPerRun + e.triangles * kBytesPerTriangle, 1.0);
}

// The estimate exists to refuse runs that would run out of memory, and should not refuse
// many that would not: against the growth of the address space that runs of these
// scenes were measured to take (on one and four threads, the larger), it may lie at most
// 10 % below and 40 % above. Volume runs of boxes, where the tetrahedra of the interior
// size dominate, and a surface run, where the boundary triangles do.
TEST(Budget, EstimatesLieWithinABandOfTheMeasuredPeaks) {
  struct Case {
    const char* name;
    V3 size;
    double maxh;
    bool surface_only;
    double measured;  // bytes
  };
  const std::vector<Case> cases{
      {"unit box at 0.01", {1, 1, 1}, 0.01, false, 0.671e9},
      {"2 x 1 x 1 box at 0.008", {2, 1, 1}, 0.008, false, 2.652e9},
      {"unit box surface at 0.004", {1, 1, 1}, 0.004, true, 0.818e9},
  };
  for (const Case& c : cases) {
    geom::TaggedPlc plc;
    add_box(plc, {0, 0, 0}, c.size, 1, 0);
    MeshParams p;
    p.maxh = c.maxh;
    const double bytes = estimate_sizing(*model_of(plc), p).bytes(c.surface_only);
    EXPECT_GE(bytes, 0.9 * c.measured) << c.name;
    EXPECT_LE(bytes, 1.4 * c.measured) << c.name;
  }
}

// The unit box in region 1 whose model edge 0 runs along x between the faces y = 0 and z = 0.
std::shared_ptr<const brep::Model> box_with_an_edge() {
  geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 1, 0);
  brep::Brep b;
  b.faces.resize(plc.surface_kinds.size());
  for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
    auto& f = b.faces[plc.surfaces[t]];
    f.facets.push_back(static_cast<std::uint32_t>(t));
    f.region_front = plc.regions[t][0];
    f.region_back = plc.regions[t][1];
  }
  brep::Edge e;
  e.points = {{0, 0, 0}, {1, 0, 0}};
  e.coedges = {0, 1};
  b.edges.push_back(e);
  b.coedges = {{0, 2, true}, {0, 4, false}};
  return std::make_shared<const brep::Model>(std::move(plc), std::move(b));
}

// An edge size counts its points and the graded field about it, which the sizing tree
// then measures: the estimate does not fall below the tree's count. The global edge size
// counts as the same size on every edge, and each is named as the user sets it.
TEST(Budget, EdgeSizesCountTheirGradedFieldAndTheGlobalOneIsASizeOnEveryEdge) {
  const auto model = box_with_an_edge();
  MeshParams plain;
  plain.maxh = 0.2;
  const SizingEstimate without = estimate_sizing(*model, plain);
  MeshParams global = plain;
  global.maxh_edge = 1e-3;
  MeshParams listed = plain;
  listed.maxh_edges = {{0, 1e-3}};
  const SizingEstimate a = estimate_sizing(*model, global);
  const SizingEstimate b = estimate_sizing(*model, listed);
  EXPECT_NEAR(a.edge_points, 1000, 1e-9);
  EXPECT_GT(a.triangles, 10 * without.triangles);
  EXPECT_GT(a.tets, 10 * without.tets);
  EXPECT_GE(a.tets, build_sizing_domain(*model, global).cubes * kTetsPerCube);
  EXPECT_EQ(a.tets, b.tets);
  EXPECT_EQ(a.triangles, b.triangles);
  EXPECT_EQ(a.edge_points, b.edge_points);
  EXPECT_EQ(a.setting, "maxh_edge");
  EXPECT_EQ(b.setting, "the edge sizes");
  // At or above the global size it asks for nothing more.
  global.maxh_edge = 0.2;
  const SizingEstimate same = estimate_sizing(*model, global);
  EXPECT_EQ(same.tets, without.tets);
  EXPECT_EQ(same.triangles, without.triangles);
  EXPECT_EQ(same.edge_points, 0.0);
}

// The volume bound caps the boundary's sizes and the surface floor raises them.
TEST(Budget, TheVolumeBoundAndTheSurfaceFloorCountOnTheBoundary) {
  geom::TaggedPlc plc;
  add_box(plc, {0, 0, 0}, {1, 1, 1}, 1, 0);
  const auto model = model_of(plc);
  MeshParams p;
  p.maxh = 0.1;
  MeshParams fine = p;
  fine.maxh_vol = 0.01;
  const SizingEstimate e = estimate_sizing(*model, fine);
  EXPECT_NEAR(e.triangles, kTrianglesPerSquare * 6e4, 1e-3 * e.triangles);
  MeshParams floored = fine;
  floored.min_h_surf = 0.05;
  const SizingEstimate f = estimate_sizing(*model, floored);
  EXPECT_NEAR(f.triangles, kTrianglesPerSquare * 6 / 0.0025, 1e-3 * f.triangles);
  EXPECT_EQ(f.tets, e.tets);
}

}  // namespace
}  // namespace tolvex::tet
