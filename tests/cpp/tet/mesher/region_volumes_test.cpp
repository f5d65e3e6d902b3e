// What a region's mesh holds against what its solids enclose: the complex's volume with
// what its facets' chords cut off the curved faces, and the mesh's own chords.

#include "tet/mesher/region_volumes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet {
namespace {

using surface::testing::model_of;
using surface::testing::sized;
constexpr double kPi = std::numbers::pi;

// A ball of eighty facets and a rod of six sides lose a sixth of their volume and more
// to their chords; what those cut off their surfaces is theirs all the same.
TEST(RegionVolumes, WhatTheFacetsChordsCutOffTheCurvedFacesIsEnclosedAllTheSame) {
  struct Case {
    const char* name;
    geom::Faceted solid;
    double exact;
  };
  const Case cases[] = {
      {"ball", geom::icosphere({0, 0, 0}, 1, 1.0).value(), 4.0 / 3.0 * kPi},
      {"rod", geom::frustum({0, 0, 0}, {0, 0, 2}, 6, 1.0, 1.0).value(), 2.0 * kPi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = model_of({{c.solid, 1}});
    ASSERT_TRUE(model);
    const auto regions = enclosed_regions(*model);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_LT(regions[0].facets, 0.9 * c.exact);
    EXPECT_NEAR(regions[0].enclosed, c.exact, 0.01 * c.exact);
  }
}

// A ball in a box, meshed coarsely: the ball's chords cut a few per cent off it, which its
// mesh may lack, and that is all it lacks. A mesh that lacks the ball's tetrahedra altogether lacks far more than its
// chords, and the ball is short beyond them, with sizes on its face.
TEST(RegionVolumes, ARegionIsShortWhereItLacksMoreThanItsChordsCutOff) {
  const auto model = model_of({{geom::solid_box({-2, -2, -2}, {2, 2, 2}).value(), 1},
                               {geom::icosphere({0, 0, 0}, 3, 1.0).value(), 2}});
  ASSERT_TRUE(model);
  const MeshParams params = sized(0.6);
  const DomainTree tree = build_sizing_domain(*model, params);
  auto mesh = mesh_scene(geom::Scene{}, *model, params);
  ASSERT_TRUE(mesh) << mesh.error().display();
  for (const ShortRegion& s : short_regions(*model, *mesh, tree)) {
    EXPECT_EQ(s.why, Shortfall::Chords);
  }

  TetMesh lost = *mesh;
  lost.tets.clear();
  lost.tet_regions.clear();
  for (std::size_t t = 0; t < mesh->tets.size(); ++t) {
    if (mesh->tet_regions[t] == 2) continue;
    lost.tets.push_back(mesh->tets[t]);
    lost.tet_regions.push_back(mesh->tet_regions[t]);
  }
  const auto lacking = short_regions(*model, lost, tree);
  ASSERT_EQ(lacking.size(), 1u);
  EXPECT_EQ(lacking[0].region, 2u);
  EXPECT_EQ(lacking[0].why, Shortfall::Lost);
  EXPECT_EQ(lacking[0].meshed, 0.0);
  EXPECT_NEAR(lacking[0].enclosed, 4.0 / 3.0 * kPi, 0.01 * 4.0 / 3.0 * kPi);
  EXPECT_FALSE(lacking[0].sizes.empty());
}

// A region the complex holds less of than its solids' own facets enclose, where another
// region holds that much more than its own solids do, was given away by the assembly (the
// lens whose neighbours' facets reach across it): it is held to its solids' own volume, with
// their area and a corner of them. A solid that a later one covers loses as much, and no
// region gains it: its region is what the complex holds.
TEST(RegionVolumes, ARegionTheAssemblyGaveAwayIsHeldToItsSolidsOwnVolumeAndACoveredOneIsNot) {
  const geom::Faceted wall = geom::solid_box({0, 0, 0}, {2, 2, 1}).value();
  const geom::Faceted lens = geom::solid_box({0, 0, 1}, {2, 2, 1.1}).value();
  const geom::Faceted both = geom::solid_box({0, 0, 0}, {2, 2, 1.1}).value();
  // The complex as the assembly made it of the wall and the lens: the wall took the lens.
  const auto taken = model_of({{both, 1}});
  ASSERT_TRUE(taken);
  const geom::Scene given = geom::testing::scene_of({{wall, 1}, {lens, 2}});
  const auto held = enclosed_regions(*taken, &given);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_FALSE(held[0].given);
  EXPECT_NEAR(held[0].enclosed, 4.4, 1e-9);
  EXPECT_TRUE(held[1].given);
  EXPECT_EQ(held[1].region, 2u);
  EXPECT_NEAR(held[1].enclosed, 0.4, 1e-9);
  EXPECT_NEAR(held[1].area, 2 * 4 + 4 * 0.2, 1e-9);

  // The lens first and the wall grown over it after: the wall covers it, the region is gone.
  const geom::Scene covered = geom::testing::scene_of({{lens, 2}, {both, 1}});
  const auto model = model_of({{lens, 2}, {both, 1}});
  ASSERT_TRUE(model);
  const auto regions = enclosed_regions(*model, &covered);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].region, 1u);
  EXPECT_FALSE(regions[0].given);
}

}  // namespace
}  // namespace tolvex::tet
