#include "tet/sizing/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tet/box_fixtures.hpp"
#include "tet/params.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/sizing_fixtures.hpp"

namespace tolvex::tet {
namespace {

using testing::add_box;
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
  tree.cubes = 1e6;  // about 8.5 million tetrahedra, 2.1 GB
  EXPECT_NO_THROW(check_tree_memory(tree, 3e9));
  try {
    check_tree_memory(tree, 1e9);
    FAIL() << "no refusal";
  } catch (const TooMuchMesh& e) {
    EXPECT_EQ(std::string(e.what()),
              "the sizes ask for about 8.5 million tetrahedra, about 2.1 GB, more than the 1 GB this process can use");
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
  EXPECT_NEAR(e.bytes(false), e.tets * kBytesPerTet + e.triangles * kBytesPerTriangle, 1.0);
  EXPECT_NEAR(e.bytes(true), e.triangles * kBytesPerTriangle, 1.0);
}

}  // namespace
}  // namespace tolvex::tet
