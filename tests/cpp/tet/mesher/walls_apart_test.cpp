// Whether a mesh of the sizes asked can follow a hair between the walls of two bodies: a
// face, a body or a tip a hair wide up to a thousand times its width, a gap between curved
// walls up to twice the size its chords keep to a quarter of it; never where the facets
// stray across it or the walls bend more sharply than it is wide, nor, in a volume run, a
// layer of a region that goes on past it. Past 1e-6 of the model's size only gaps and
// layers are judged. The sizes are those asked (on the walls' faces, of their regions, by
// size points and edge sizes), not what the field makes of them. The size advised is half
// the largest that follows, where the walls are flat and a mesh with it on the two faces
// fits what a run holds.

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

// Two facets, of surfaces 0 and 1 (faces 0 and 1, each on a plane carrier), a hair apart
// across the plane z = 0, with the given record of the assembly.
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
  brep::Brep b;
  b.faces.resize(2);
  for (std::uint32_t f = 0; f < 2; ++f) {
    b.faces[f].facets = {f};
    b.faces[f].surface = f;
    b.faces[f].carrier = f;
    b.faces[f].owner = f;
    b.faces[f].region_front = f + 1;
    b.surfaces.emplace_back(brep::Surface::Plane{});
    // The facet's sides, each an edge of one loop.
    brep::Loop loop;
    const auto& t = plc.triangles[f];
    for (int k = 0; k < 3; ++k) {
      brep::Edge e;
      e.points = {plc.vertices[t[k]], plc.vertices[t[(k + 1) % 3]]};
      e.coedges = {static_cast<brep::CoEdgeId>(b.coedges.size())};
      loop.coedges.push_back(static_cast<brep::CoEdgeId>(b.coedges.size()));
      b.coedges.push_back({static_cast<brep::EdgeId>(b.edges.size()), f, true});
      b.edges.push_back(std::move(e));
    }
    b.faces[f].loops.push_back(std::move(loop));
  }
  return std::make_shared<const brep::Model>(std::move(plc), std::move(b));
}

struct Case {
  const char* name;
  geom::WallsApart walls;
  MeshParams params;
  // Refused, with the size advised (0 where none is) and how far apart the asked size
  // would follow it.
  std::optional<std::pair<double, double>> refused;
  bool surface_only = false;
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

// The hair moved to 1e-5 from the facets' side along the x axis.
geom::WallsApart beside_an_edge(geom::WallsApart w) {
  w.at[1] = 1e-5;
  return w;
}

MeshParams sized(double maxh, IdList faces = {}, std::vector<SizePoint> points = {}) {
  MeshParams p;
  p.maxh = maxh;
  p.maxh_faces = std::move(faces);
  p.size_points = std::move(points);
  return p;
}

MeshParams sized_on_volumes(double maxh, double maxh_vol) {
  MeshParams p = sized(maxh);
  p.maxh_vol = maxh_vol;
  return p;
}

MeshParams sized_on_edges(double maxh, double maxh_edge) {
  MeshParams p = sized(maxh);
  p.maxh_edge = maxh_edge;
  return p;
}

class FollowsTheHair : public ::testing::TestWithParam<Case> {};

TEST_P(FollowsTheHair, WhereTheSizesAskedThereCan) {
  const Case& c = GetParam();
  const auto model = hair_of(c.walls);
  const std::optional<MeshError> fault = walls_apart_fault(*model, c.params, c.surface_only);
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
        // A step 1e-7 high: a size up to 1e-4 follows it. The faces, half a unit each, would
        // ask for a hundred million triangles at half that: no size is advised.
        Case{"step_at_a_tenth", hair(1e-7, Between::Step, true), sized(0.1), std::pair{0.0, 1e-2}},
        Case{"step_on_its_faces", hair(1e-7, Between::Step, true), sized(0.1, {{1, 5e-5}})},
        Case{"step_by_a_size_point", hair(1e-7, Between::Step, true), sized(0.1, {}, {{{0.25, 0.25, 0.0}, 5e-5}})},
        Case{"step_by_a_far_size_point", hair(1e-7, Between::Step, true), sized(0.1, {}, {{{0.25, 2.25, 0.0}, 5e-5}}),
             std::pair{0.0, 1e-2}},
        // The volume size holds on the faces of a region, and an edge's size grades out to
        // the hair as a size point's.
        Case{"step_by_the_volume_size", hair(1e-7, Between::Step, true), sized_on_volumes(0.1, 5e-5)},
        Case{"step_by_the_edge_size", beside_an_edge(hair(1e-7, Between::Step, true)), sized_on_edges(0.1, 5e-5)},
        Case{"step_by_a_far_edge_size", hair(1e-7, Between::Step, true), sized_on_edges(0.1, 5e-5),
             std::pair{0.0, 1e-2}},
        // Past 1e-6 of the model's size, a step is met as it stands, a gap with a face in it
        // judged as within. Half the size that follows it, on the faces there, would ask for
        // 400 times the run's triangles: it is not advised.
        Case{"step_past_the_hair", hair(1e-5, Between::Step, false), sized(0.1)},
        Case{"gap_past_the_hair", hair(1e-5, Between::Gap, false), sized(0.1), std::pair{0.0, 1e-2}},
        Case{"gap_past_the_hair_at_its_size", hair(1e-5, Between::Gap, false), sized(5e-3)},
        // A gap of 1e-3 at the size 2: half the largest size that follows it, on the two
        // faces, asks for a few triangles and is advised.
        Case{"gap_advised", hair(1e-3, Between::Gap, false), sized(2.0), std::pair{0.5, 0.2}},
        // A gap of 1e-4 between balls of radius 0.5: chords of 0.01 sag a quarter of it, and
        // up to twice that size follows it. No size is advised: set on the two faces alone,
        // it leaves the chords beside them at the run's size.
        Case{"gap_of_balls", hair(1e-4, Between::Gap, false, 0.5), sized(0.1), std::pair{0.0, 0.01}},
        Case{"gap_of_balls_at_half_the_size", hair(1e-4, Between::Gap, false, 0.5), sized(0.05),
             std::pair{0.0, 0.0025}},
        Case{"gap_of_balls_at_twice_its_size", hair(1e-4, Between::Gap, false, 0.5), sized(0.02)},
        // Facets that stray across the hair, or walls bent more sharply than it is wide, at
        // any size.
        Case{"facets_across", hair(1e-7, Between::Overlap, true, 0.5, 3e-3), sized(1e-9), std::pair{0.0, 6e-3}},
        Case{"at_an_apex", hair(1e-7, Between::Gap, true, 0.0), sized(0.1), std::pair{0.0, 0.1}},
        // A layer a hair thick between curved walls: up to its width's thousand times and
        // its chords' twice, in either run.
        Case{"layer_of_tubes", hair(1e-7, Between::Thin, true, 0.5), sized(5e-5)},
        Case{"layer_of_tubes_on_their_surfaces", hair(1e-7, Between::Thin, true, 0.5), sized(5e-5), std::nullopt,
             true},
        Case{"layer_of_tubes_coarser", hair(1e-7, Between::Thin, true, 0.5), sized(2e-4), std::pair{0.0, 2e-5}},
        Case{"layer_of_tubes_coarser_on_their_surfaces", hair(1e-7, Between::Thin, true, 0.5), sized(2e-4),
             std::pair{0.0, 2e-5}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A run towards a target scales its sizes no further than they follow every hair: a step
// 1e-4 high follows sizes up to 0.1, so from 0.05 the scale stops at two.
TEST(FollowingScale, StopsWhereTheSizesNoLongerFollowAHair) {
  const auto model = hair_of(hair(1e-4, Between::Step, true));
  const MeshParams params = sized(0.05);
  EXPECT_EQ(following_scale(*model, params, 1.0, 1.5), 1.5);
  EXPECT_NEAR(following_scale(*model, params, 1.0, 4.0), 2.0, 1e-5);
  EXPECT_NEAR(following_scale(*model, params, 1.0, 4.0, true), 2.0, 1e-5);
  EXPECT_FALSE(walls_apart_fault(*model, params.scaled(following_scale(*model, params, 1.0, 4.0))));
  // Finer is never held.
  EXPECT_EQ(following_scale(*model, params, 1.0, 0.5), 0.5);
}

}  // namespace
}  // namespace tolvex::tet
