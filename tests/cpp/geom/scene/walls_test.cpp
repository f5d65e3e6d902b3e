// Walls of two bodies on one plane, cylinder, cone, sphere or torus a hair apart, and
// corners a hair through the wall of another body: within 1e-9 of the model's size the
// assembly makes them one wall (lays the corner on the wall), and past that, up to 1e-6 of
// it, tells those whose hair a mesh would have to follow (a face of the complex in it, a
// region filling it, or two curved walls that both bound regions), as a gap, an overlap, a
// step or a thin layer, measured where they face each other; an open gap between two planes
// is left as it stands. The widths are the model's size's wherever it stands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/build/sheet.hpp"
#include "csg/selfcheck.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "geom/vec.hpp"

namespace tolvex::geom {
namespace {

using testing::assembled;
using testing::scene_of;

// A box of side 2 about the origin (region 1).
Faceted box2() { return solid_box({-1, -1, -1}, {1, 1, 1}).value(); }

// A plate (region 1) and a unit box (region 2) standing on it with its bottom at z = dz.
Scene box_on_plate(double dz) {
  return scene_of({{solid_box({-1, -1, -1}, {1, 1, 0}).value(), 1},
                   {solid_box({-0.3, -0.4, dz}, {0.7, 0.6, 1 + dz}).value(), 2}});
}

// Two unit boxes side by side along x (regions 1 and 2), the second's top dz higher.
Scene boxes_side_by_side(double dz) {
  return scene_of({{solid_box({-1, 0, 0}, {0, 1, 1}).value(), 1}, {solid_box({0, 0, 0}, {1, 1, 1 + dz}).value(), 2}});
}

// In the box, a void bore of radius 0.3 in 32 sides up through the top from z = -0.4, and a
// rod of that radius in 20 sides (region 2) standing dz above the bore's floor.
Scene rod_on_floor(double dz) {
  return scene_of({{box2(), 1},
                   {frustum({0, 0, -0.4}, {0, 0, 1.5}, 32, 0.3, 0.3).value(), 0},
                   {frustum({0, 0, -0.4 + dz}, {0, 0, 1.2 - dz}, 20, 0.3, 0.3).value(), 2}});
}

// In the box, a void conical seat (tip down at z = -0.8, 24 sides) and a plug of its angle
// in 32 sides (region 2) lifted 2 e along the axis.
Scene plug_lifted(double e) {
  return scene_of({{box2(), 1},
                   {frustum({0, 0, 0.2}, {0, 0, -1}, 24, 0.5, 0).value(), 0},
                   {frustum({0, 0, 0.5}, {0, 0, -1.3 + 2 * e}, 32, 0.65 - e, 0).value(), 2}});
}

// In the box, a void ball of radius 0.5 and a ball (region 2) of radius 0.5 + dr in it.
Scene ball_in_pocket(double dr) {
  return scene_of({{box2(), 1}, {icosphere({0, 0, 0}, 3, 0.5).value(), 0}, {icosphere({0, 0, 0}, 3, 0.5 + dr).value(), 2}});
}

// In the box, a void torus (radii 0.5 and 0.25) and a torus (region 2) of tube radius
// 0.25 + dr in it, lifted along the axis.
Scene torus_in_seat(double dr, double lift) {
  return scene_of({{box2(), 1},
                   {torus({0, 0, 0}, {0, 0, 1}, 32, 16, 0.5, 0.25).value(), 0},
                   {torus({0, 0, lift}, {0, 0, 1}, 32, 16, 0.5, 0.25 + dr).value(), 2}});
}

// A plate (region 1) with its top at z = 0 and a cone (region 2) standing on its tip at z = dz.
Scene cone_on_tip(double dz) {
  return scene_of({{solid_box({-1, -1, -0.5}, {1, 1, 0}).value(), 1},
                   {frustum({0, 0, 0.8 + dz}, {0, 0, -0.8}, 24, 0.4, 0).value(), 2}});
}

// In the box, a cube (region 2) and a sheet lying dz above its top.
Scene sheet_on_cube(double dz) {
  Scene s = scene_of({{box2(), 1}, {solid_box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}).value(), 2}});
  s.sheets.emplace_back(sheet_rect({-0.5, -0.5, 0.5 + dz}, {1, 0, 0}, {0, 1, 0}), 7);
  return s;
}

// In the box, two rods (regions 2 and 3) end to end, gap apart.
Scene rods_end_to_end(double gap) {
  return scene_of({{box2(), 1},
                   {frustum({0, 0, -0.8}, {0, 0, 0.8}, 24, 0.3, 0.3).value(), 2},
                   {frustum({0, 0, gap}, {0, 0, 0.8}, 24, 0.3, 0.3).value(), 3}});
}

// A plate and a layer (region 2) t thick lying on it.
Scene layer_on_plate(double t) {
  return scene_of({{solid_box({-1, -1, -1}, {1, 1, 0}).value(), 1},
                   {solid_box({-0.3, -0.4, 0}, {0.7, 0.6, t}).value(), 2}});
}

// In the box, a slab (region 2) t thick.
Scene slab(double t) { return scene_of({{box2(), 1}, {solid_box({-0.5, -0.5, 0}, {0.5, 0.5, t}).value(), 2}}); }

// In the box, a cube (region 2) and an upright sheet whose lower edge lies dz above its top.
Scene sheet_edge_over_cube(double dz) {
  Scene s = scene_of({{box2(), 1}, {solid_box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}).value(), 2}});
  s.sheets.emplace_back(sheet_rect({-0.3, 0.1, 0.5 + dz}, {0.6, 0, 0}, {0, 0, 0.4}), 7);
  return s;
}

// In the box, a rod (region 2, 32 sides, one side's edge at x = 0.3) and an upright sheet
// along it at x = 0.3 + dx.
Scene sheet_by_rod(double dx) {
  Scene s = scene_of({{box2(), 1}, {frustum({0, 0, -0.5}, {0, 0, 1}, 32, 0.3, 0.3).value(), 2}});
  s.sheets.emplace_back(sheet_rect({0.3 + dx, -0.5, -0.7}, {0, 1, 0}, {0, 0, 1.4}), 7);
  return s;
}

// A plate (region 1) with its top at z = 0, and a rod (region 2) lying on it dz above it.
Scene rod_lying(double dz) {
  return scene_of({{solid_box({-1, -1, -0.5}, {1, 1, 0}).value(), 1},
                   {frustum({-0.6, 0, 0.3 + dz}, {1.2, 0, 0}, 32, 0.3, 0.3).value(), 2}});
}

// A plate (region 1) with its top at z = 0, and a torus (region 2) lying on it dz above it.
Scene torus_lying(double dz) {
  return scene_of({{solid_box({-1, -1, -0.5}, {1, 1, 0}).value(), 1},
                   {torus({0, 0, 0.2 + dz}, {0, 0, 1}, 32, 16, 0.5, 0.2).value(), 2}});
}

// In the box, a void rod whose side touches the box's top at z = 1, dz through it.
Scene void_rod_by_top(double dz) {
  return scene_of({{box2(), 1}, {frustum({-0.5, 0, 0.7 + dz}, {1, 0, 0}, 32, 0.3, 0.3).value(), 0}});
}

struct Case {
  const char* name;
  std::function<Scene()> scene;
  // Joined: no corner of the complex lies strictly within 1e-6 beside the height `level`
  // on the axis `level_axis`, where the two walls are one.
  std::optional<double> level;
  // Told: the kind of the walls, how far apart and whether a gap.
  std::optional<SurfaceKind::Tag> kind;
  double apart = 0.0;
  WallsApart::Between between = WallsApart::Between::Gap;
  bool corner = false;
  std::uint8_t thin = 0;  // for a thin layer: of the earlier body (1), the later (2), another (0)
  bool short_of = false;  // a corner short of the wall
  int level_axis = 2;
};

class OneWalls : public ::testing::TestWithParam<Case> {};

TEST_P(OneWalls, WallsAHairApartAreOneOrToldWhereAMeshWouldFollowTheHair) {
  const Case& c = GetParam();
  const TaggedPlc plc = assembled(c.scene());
  if (c.level) {
    for (const Vec3& v : plc.vertices) {
      const double off = std::fabs(v[static_cast<std::size_t>(c.level_axis)] - *c.level);
      EXPECT_FALSE(off > 0.0 && off < 1e-6) << v[0] << " " << v[1] << " " << v[2];
    }
  }
  if (!c.kind) {
    EXPECT_TRUE(plc.apart.empty());
    return;
  }
  ASSERT_EQ(plc.apart.size(), 1u);
  const WallsApart& w = plc.apart.front();
  EXPECT_EQ(w.kind, *c.kind);
  EXPECT_NEAR(w.apart, c.apart, 1e-3 * c.apart);
  EXPECT_EQ(w.between, c.between);
  EXPECT_EQ(w.corner, c.corner);
  EXPECT_EQ(w.short_of, c.short_of);
  if (w.between == WallsApart::Between::Thin) EXPECT_EQ(w.thin, c.thin);
  if (!w.corner && !w.sheet[1]) EXPECT_LE(w.solid, w.other);
  // 1e-9 of the scene's diagonal, a little more than the complex's where a void reaches out
  // of the box.
  Vec3 lo = plc.vertices.front(), hi = lo;
  for (const Vec3& v : plc.vertices) vec::grow(lo, hi, v);
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  EXPECT_GE(w.joined, 1e-9 * diagonal * (1 - 1e-12));
  EXPECT_LE(w.joined, 1.1e-9 * diagonal);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, OneWalls,
    ::testing::Values(
        // Faces a hair apart, made one.
        Case{"box_2e_9_into_its_plate", [] { return box_on_plate(-2e-9); }, 0.0},
        Case{"rod_1e_10_off_its_floor", [] { return rod_on_floor(1e-10); }, -0.4},
        Case{"rod_3e_9_into_its_floor", [] { return rod_on_floor(-3e-9); }, -0.4},
        Case{"plug_1e_9_up_its_seat", [] { return plug_lifted(5e-10); }, std::nullopt},
        // Past the tolerance, with the side of the bore or of the box in the hair, or two
        // curved walls that both bound regions.
        Case{"rod_1e_7_off_its_floor", [] { return rod_on_floor(1e-7); }, std::nullopt, SurfaceKind::kPlane, 1e-7},
        Case{"box_1e_7_into_its_plate", [] { return box_on_plate(-1e-7); }, std::nullopt, SurfaceKind::kPlane, 1e-7,
             WallsApart::Between::Overlap},
        Case{"plug_2e_8_up_its_seat", [] { return plug_lifted(1e-8); }, std::nullopt, SurfaceKind::kCone, 2e-8},
        Case{"ball_1e_7_smaller_than_its_pocket", [] { return ball_in_pocket(-1e-7); }, std::nullopt,
             SurfaceKind::kSphere, 1e-7},
        // Two boxes side by side, the second's top 1e-7 higher: the strip of its side above
        // the first's top lies in the hair.
        Case{"box_1e_7_higher_than_its_neighbour", [] { return boxes_side_by_side(1e-7); }, std::nullopt,
             SurfaceKind::kPlane, 1e-7, WallsApart::Between::Step},
        // A box a hair above the plate keeps its gap: nothing lies in it. A ball a hair
        // larger than its pocket swallows the pocket's wall.
        Case{"box_1e_7_above_its_plate", [] { return box_on_plate(1e-7); }},
        Case{"ball_1e_7_larger_than_its_pocket", [] { return ball_in_pocket(1e-7); }},
        // Tori, sheets and corners alike: a hair within the width is one, past it told.
        Case{"torus_1e_10_up_its_seat", [] { return torus_in_seat(0, 1e-10); }},
        Case{"torus_1e_10_thinner_than_its_seat", [] { return torus_in_seat(-1e-10, 0); }},
        Case{"torus_1e_7_thinner_than_its_seat", [] { return torus_in_seat(-1e-7, 0); }, std::nullopt,
             SurfaceKind::kTorus, 1e-7},
        Case{"sheet_1e_10_above_the_cube", [] { return sheet_on_cube(1e-10); }, 0.5},
        Case{"sheet_1e_8_inside_the_cube", [] { return sheet_on_cube(-1e-8); }, std::nullopt, SurfaceKind::kPlane,
             1e-8, WallsApart::Between::Thin, false, 1},
        Case{"tip_1e_10_into_the_plate", [] { return cone_on_tip(-1e-10); }, 0.0},
        Case{"tip_1e_9_into_the_plate", [] { return cone_on_tip(-1e-9); }, 0.0},
        Case{"tip_1e_8_into_the_plate", [] { return cone_on_tip(-1e-8); }, std::nullopt, SurfaceKind::kPlane, 1e-8,
             WallsApart::Between::Overlap, true},
        // A tip a hair above the plate has nothing in the hair to follow.
        Case{"tip_1e_8_above_the_plate", [] { return cone_on_tip(1e-8); }},
        // A layer of a third body between two walls, and a body a hair thick.
        Case{"rods_1e_7_apart", [] { return rods_end_to_end(1e-7); }, std::nullopt, SurfaceKind::kPlane, 1e-7,
             WallsApart::Between::Thin, false, 0},
        Case{"layer_1e_7_thick", [] { return layer_on_plate(1e-7); }, std::nullopt, SurfaceKind::kPlane, 1e-7,
             WallsApart::Between::Thin, false, 2},
        // A body a hair thick on its own: told past one wall's width, gone within it.
        Case{"slab_1e_7_thick", [] { return slab(1e-7); }, std::nullopt, SurfaceKind::kPlane, 1e-7,
             WallsApart::Between::Thin, false, 1},
        Case{"slab_1e_10_thick", [] { return slab(1e-10); }, 0.0},
        // A sheet's edge a hair above a face, the box's region between them.
        Case{"sheet_edge_1e_8_above_the_cube", [] { return sheet_edge_over_cube(1e-8); }, std::nullopt,
             SurfaceKind::kPlane, 1e-8, WallsApart::Between::Thin, true, 0, true},
        // Curved walls touching a plane: laid on it within one wall's width whichever body
        // came first, and told up to 1e-4 of the size across it, or within 1e-6 short of it
        // with a region between.
        Case{"rod_3_5e_10_through_the_sheet", [] { return sheet_by_rod(-3.5e-10); }, 0.3 - 3.5e-10, std::nullopt, 0.0,
             WallsApart::Between::Gap, false, 0, false, 0},
        Case{"rod_7e_6_through_the_sheet", [] { return sheet_by_rod(-6.93e-6); }, std::nullopt, SurfaceKind::kPlane,
             6.93e-6, WallsApart::Between::Thin, true, 0},
        Case{"rod_1e_6_short_of_the_sheet", [] { return sheet_by_rod(1e-6); }, std::nullopt, SurfaceKind::kPlane, 1e-6,
             WallsApart::Between::Thin, true, 0, true},
        Case{"rod_lying_3e_5_into_the_plate", [] { return rod_lying(-3.03e-5); }, std::nullopt, SurfaceKind::kPlane,
             3.03e-5, WallsApart::Between::Thin, true, 2},
        Case{"torus_6e_6_into_the_plate", [] { return torus_lying(-6e-6); }, std::nullopt, SurfaceKind::kPlane, 6e-6,
             WallsApart::Between::Thin, true, 2},
        Case{"void_rod_1e_8_through_the_top", [] { return void_rod_by_top(1.04e-8); }, std::nullopt,
             SurfaceKind::kPlane, 1.04e-8, WallsApart::Between::Gap, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Where the walls face each other, the distance and place are theirs there: a plug 1e-7
// wider at its top than its seat (of its own angle, reaching 0.3 above it) lies 1e-7 x
// 0.6 / 0.9 wider where the seat ends, at z = 0.2, not at its own rim above the seat.
TEST(OneWallsPlace, IsWhereTheWallsFaceEachOther) {
  const Scene plug = scene_of({{box2(), 1},
                               {frustum({0, 0, 0.2}, {0, 0, -0.6}, 24, 0.5, 0.2).value(), 0},
                               {frustum({0, 0, 0.5}, {0, 0, -0.9}, 32, 0.65 + 1e-7, 0.2).value(), 2}});
  const TaggedPlc plc = assembled(plug);
  ASSERT_EQ(plc.apart.size(), 1u);
  const WallsApart& w = plc.apart.front();
  EXPECT_NEAR(w.apart, 1e-7 * 0.6 / 0.9 * 2 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(w.at[2], 0.2, 1e-7);
  // The seat's 24 facets stray across the hair to the plug's 32.
  EXPECT_GT(w.across, 1e-3);
}

// The widths are fractions of the model's size wherever it stands, never below what the
// rounding of its coordinates asks (the snap's 1e-12 of their reach, 1e-7 at 1e5 out): moved
// up to 1e5 out, a box on a plate is one with it, told or left as at the origin.
TEST(OneWallsFar, AMovedSceneIsJoinedToldOrLeftAsAtTheOrigin) {
  struct Told {
    bool joined;
    std::optional<WallsApart::Between> between;
  };
  const auto outcome = [](double x, double gap) {
    const Scene s = scene_of({{solid_box({-1 + x, -1, -1}, {1 + x, 1, 0}).value(), 1},
                              {solid_box({-0.3 + x, -0.4, gap}, {0.7 + x, 0.6, 1 + gap}).value(), 2}});
    const TaggedPlc plc = assembled(s);
    // One wall: the plate's top and the box's bottom at one height, wherever the snap put it.
    std::vector<double> heights;
    for (const Vec3& v : plc.vertices) {
      if (std::fabs(v[2]) < 1e-6) heights.push_back(v[2]);
    }
    std::sort(heights.begin(), heights.end());
    const bool one = std::unique(heights.begin(), heights.end()) - heights.begin() <= 1;
    return Told{one, plc.apart.empty() ? std::nullopt : std::optional(plc.apart.front().between)};
  };
  for (const double gap : {-1e-10, 2e-9, -2e-7, 1e-6, -1e-6, -3e-6, -1e-3}) {
    const Told home = outcome(0.0, gap);
    for (const double x : {1e3, 1e4, 1e5}) {
      const Told far = outcome(x, gap);
      EXPECT_EQ(far.joined, home.joined) << x << " " << gap;
      EXPECT_EQ(far.between, home.between) << x << " " << gap;
    }
  }
  EXPECT_TRUE(outcome(0.0, -1e-10).joined);
  EXPECT_EQ(outcome(0.0, -1e-6).between, WallsApart::Between::Overlap);
  // At the origin a hair of 1e-8 is told; 1e4 out it lies within the rounding and is one.
  EXPECT_EQ(outcome(0.0, -1e-8).between, WallsApart::Between::Overlap);
  EXPECT_TRUE(outcome(1e4, -1e-8).joined);
}

// The walls made one take the earlier solid's surface: the rod's floor the bore's plane,
// the plug's wall the seat's cone.
TEST(OneWallsKinds, TheLaterWallTakesTheEarliersSurface) {
  const TaggedPlc plc = assembled(plug_lifted(5e-10));
  const auto kind_of = [&](std::uint32_t solid, SurfaceKind::Tag tag) -> const SurfaceKind* {
    for (std::size_t s = 0; s < plc.surface_kinds.size(); ++s) {
      if (plc.surface_solids[s] == solid && plc.surface_kinds[s].tag() == tag) return &plc.surface_kinds[s];
    }
    return nullptr;
  };
  const auto* seat = kind_of(1, SurfaceKind::kCone);
  const auto* plug = kind_of(2, SurfaceKind::kCone);
  ASSERT_TRUE(seat != nullptr && plug != nullptr);
  const auto* a = seat->as<SurfaceKind::Cone>();
  const auto* b = plug->as<SurfaceKind::Cone>();
  EXPECT_EQ(a->origin, b->origin);
  EXPECT_EQ(a->axis, b->axis);
  EXPECT_EQ(a->slope, b->slope);
  EXPECT_TRUE(plc.apart.empty());
}

// Every hair is told, however many: nine pairs of rods end to end, the last 1e-6 apart,
// the first eight a gap a mesh follows.
TEST(OneWallsCount, EveryHairIsTold) {
  Scene s = scene_of({{solid_box({-2, -2, -1}, {2, 2, 1}).value(), 1}});
  RegionTag region = 1;
  for (int k = 0; k < 9; ++k) {
    const double x = -1.2 + 1.2 * (k / 3), y = -1.2 + 1.2 * (k % 3);
    s.solids.push_back(frustum({x, y, -0.8}, {0, 0, 0.8}, 24, 0.2, 0.2).value());
    s.regions.push_back(++region);
    s.solids.push_back(frustum({x, y, k == 8 ? 1e-6 : 2e-4}, {0, 0, 0.8}, 24, 0.2, 0.2).value());
    s.regions.push_back(++region);
  }
  const TaggedPlc plc = assembled(s);
  ASSERT_EQ(plc.apart.size(), 9u);
  EXPECT_EQ(std::count_if(plc.apart.begin(), plc.apart.end(), [](const WallsApart& w) { return w.hair; }), 1);
}

// A turned and moved scene whose bodies touch exactly assembles as at the origin: a plug in
// its seat on one cone far out, their facets shared; a cube standing on its edge on a plate,
// turned, the edge in the plate's face.
TEST(ExactScenes, AssembleFarOutAndTurnedAsAtTheOrigin) {
  const auto plug = [](const Vec3& at) {
    const Vec3 down = vec::scale(Vec3{-1, -2, -3}, 1 / std::sqrt(14.0));
    const auto on = [&](double s) { return vec::add(at, vec::scale(down, -s)); };
    return scene_of({{solid_box(vec::sub(at, {1, 1, 1}), vec::add(at, {1, 1, 1})).value(), 1},
                     {frustum(on(0.2), vec::scale(down, 0.6), 24, 0.5, 0.2).value(), 0},
                     {frustum(on(0.5), vec::scale(down, 0.9), 32, 0.65, 0.2).value(), 2}});
  };
  const TaggedPlc home = assembled(plug({0, 0, 0}));
  const TaggedPlc far = assembled(plug({1e5, -4e4, 2e4}));
  EXPECT_TRUE(csg::improper_pairs(far.vertices, far.triangles).empty());
  EXPECT_EQ(far.triangles.size(), home.triangles.size());

  const auto cube_on_edge = [](bool turned) {
    Faceted plate = solid_box({-1, -1, -0.5}, {1, 1, 0}).value();
    Faceted cube = solid_box({-0.3, -0.3, -0.3}, {0.3, 0.3, 0.3}).value().rotated({0, 0, 0}, {1, 0, 0}, M_PI / 4).value();
    cube = cube.transformed(Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0.3 * std::sqrt(2.0)});
    if (turned) {
      plate = plate.rotated({0.2, -0.1, 0.05}, {1, 2, 3}, 1.1).value();
      cube = cube.rotated({0.2, -0.1, 0.05}, {1, 2, 3}, 1.1).value();
    }
    return scene_of({{std::move(plate), 1}, {std::move(cube), 2}});
  };
  for (const bool turned : {false, true}) {
    const TaggedPlc plc = assembled(cube_on_edge(turned));
    // The cube's edge lies in the plate's face: its ends, and any point where it crosses an
    // edge of the plate's triangles, corners of both solids' triangles.
    std::vector<std::uint8_t> of(plc.vertices.size(), 0);
    for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
      for (const std::uint32_t v : plc.triangles[t]) of[v] |= plc.surface_solids[plc.surfaces[t]] == 0 ? 1 : 2;
    }
    EXPECT_GE(std::count(of.begin(), of.end(), 3), 2) << turned;
  }
}

}  // namespace
}  // namespace tolvex::geom
