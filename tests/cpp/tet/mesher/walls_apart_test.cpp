// Whether a mesh of the sizes asked can follow a hair between the walls of two bodies: a
// face, a layer or a tip a hair wide up to a thousand times its width, a gap between curved
// walls where a size its chords keep to a quarter of it is within eight times the asked one;
// never where the facets stray across it or the walls bend more sharply than it is wide.
// Past 1e-6 of the model's size only gaps and layers are judged. The sizes are those asked
// (on the walls' faces, by size points), not what the field makes of them.

#include "tet/mesher/walls_apart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tet/params.hpp"
#include "tet/sizing_fixtures.hpp"

namespace tolvex::tet {
namespace {

using Between = geom::WallsApart::Between;

// Two facets, of surfaces 0 and 1 (faces 0 and 1), a hair apart across the plane z = 0, with
// the given record of the assembly.
std::shared_ptr<const brep::Model> hair_of(const geom::WallsApart& w) {
  geom::TaggedPlc plc;
  plc.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, w.apart}, {1, 0, w.apart}, {0, 1, w.apart}};
  plc.triangles = {{0, 1, 2}, {3, 5, 4}};
  plc.surfaces = {0, 1};
  plc.tags = {0, 0};
  plc.regions = {{{1, 0}}, {{2, 0}}};
  plc.surface_kinds = {geom::SurfaceKind::Plane{{0, 0, 0}, {0, 0, 1}}, geom::SurfaceKind::Plane{{0, 0, 0}, {0, 0, -1}}};
  plc.surface_solids = {0, 1};
  plc.surface_roles = {0, 0};
  plc.apart = {w};
  return testing::model_of(std::move(plc));
}

struct Case {
  const char* name;
  geom::WallsApart walls;
  MeshParams params;
  // Refused, with the size that follows the hair and how far apart the asked size would.
  std::optional<std::pair<double, double>> refused;
};

geom::WallsApart hair(double apart, Between between, bool within, double radius = kUnbounded, double across = 0.0) {
  geom::WallsApart w;
  w.solid = 0;
  w.other = 1;
  w.surface = 0;
  w.other_surface = 1;
  w.apart = apart;
  w.at = {0.25, 0.25, apart / 2};
  w.between = between;
  w.hair = within;
  w.radius = radius;
  w.across = across;
  return w;
}

MeshParams sized(double maxh, IdList faces = {}, std::vector<SizePoint> points = {}) {
  MeshParams p;
  p.maxh = maxh;
  p.maxh_faces = std::move(faces);
  p.size_points = std::move(points);
  return p;
}

class FollowsTheHair : public ::testing::TestWithParam<Case> {};

TEST_P(FollowsTheHair, WhereTheSizesAskedThereCan) {
  const Case& c = GetParam();
  const auto model = hair_of(c.walls);
  const std::optional<MeshError> fault = walls_apart_fault(*model, c.params);
  if (!c.refused) {
    EXPECT_FALSE(fault.has_value()) << (fault ? fault->display() : "");
    return;
  }
  ASSERT_TRUE(fault.has_value());
  const auto* e = fault->as<MeshError::WallsApart>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->walls, c.walls);
  EXPECT_NEAR(e->fitting, c.refused->first, 1e-12);
  EXPECT_NEAR(e->enough, c.refused->second, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Hairs, FollowsTheHair,
    ::testing::Values(
        // A step 1e-7 high: a size below 1e-4 follows it; the size named is ten times its height.
        Case{"step_at_a_tenth", hair(1e-7, Between::Step, true), sized(0.1), std::pair{1e-6, 1e-2}},
        Case{"step_on_its_faces", hair(1e-7, Between::Step, true), sized(0.1, {{1, 5e-5}})},
        Case{"step_by_a_size_point", hair(1e-7, Between::Step, true), sized(0.1, {}, {{{0.25, 0.25, 0.0}, 5e-5}})},
        Case{"step_by_a_far_size_point", hair(1e-7, Between::Step, true), sized(0.1, {}, {{{0.25, 2.25, 0.0}, 5e-5}}),
             std::pair{1e-6, 1e-2}},
        // Past 1e-6 of the model's size, a step is met as it stands, a gap with a face in it
        // judged as within.
        Case{"step_past_the_hair", hair(1e-5, Between::Step, false), sized(0.1)},
        Case{"gap_past_the_hair", hair(1e-5, Between::Gap, false), sized(0.1), std::pair{1e-4, 1e-2}},
        Case{"gap_past_the_hair_at_its_size", hair(1e-5, Between::Gap, false), sized(5e-3)},
        // A gap of 1e-4 between balls of radius 0.5: chords of 0.01 sag a quarter of it; eight
        // times that follows through the run's finer gaps.
        Case{"gap_of_balls", hair(1e-4, Between::Gap, false, 0.5), sized(0.1), std::pair{0.01, 0.01}},
        Case{"gap_of_balls_at_half_the_size", hair(1e-4, Between::Gap, false, 0.5), sized(0.05)},
        // Facets that stray across the hair, or walls bent more sharply than it is wide, at
        // any size.
        Case{"facets_across", hair(1e-7, Between::Overlap, true, 0.5, 3e-3), sized(1e-9), std::pair{0.0, 6e-3}},
        Case{"at_an_apex", hair(1e-7, Between::Gap, true, 0.0), sized(0.1), std::pair{0.0, 0.1}},
        // A layer between curved walls: no more than its width's or its chords' size.
        Case{"layer_of_tubes", hair(1e-7, Between::Thin, true, 0.5), sized(5e-5)},
        Case{"layer_of_tubes_coarser", hair(1e-7, Between::Thin, true, 0.5), sized(2e-4), std::pair{1e-6, 2e-5}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::tet
