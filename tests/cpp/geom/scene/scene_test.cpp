// The scene records: the coordinate snap, the error texts and the region thickness of a
// complex.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "geom/scene/plc.hpp"
#include "geom/scene/scene.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

const double kEps = std::ldexp(1.0, -52);

// A sheet of the given triangles, all on one facets-kind surface.
Faceted sheet_of(const std::vector<csg::Tri>& tris) {
  Faceted f;
  const std::uint32_t s = f.push_surface(SurfaceKind::Facets{});
  for (const csg::Tri& t : tris) f.push_tri(t, s);
  return f;
}

Scene scene_with_sheet(const std::vector<csg::Tri>& tris) {
  Scene s;
  s.sheets.emplace_back(sheet_of(tris), 1);
  s.last_region = 17;
  return s;
}

// The triangles from `second` on go to a second sheet, tagged 2.
Scene scene_with_sheets(const std::vector<csg::Tri>& tris, std::size_t second) {
  if (second >= tris.size()) return scene_with_sheet(tris);
  Scene s = scene_with_sheet({tris.begin(), tris.begin() + static_cast<std::ptrdiff_t>(second)});
  s.sheets.emplace_back(sheet_of({tris.begin() + static_cast<std::ptrdiff_t>(second), tris.end()}), 2);
  return s;
}

// Every sheet's triangles in order.
std::vector<csg::Tri> tris_of(const Scene& s) {
  std::vector<csg::Tri> out;
  for (const auto& [sheet, tag] : s.sheets) out.insert(out.end(), sheet.tris.begin(), sheet.tris.end());
  return out;
}

std::vector<double> xs(const Scene& s) {
  std::vector<double> out;
  for (const csg::Tri& t : tris_of(s)) {
    out.push_back(t.a[0]);
    out.push_back(t.b[0]);
    out.push_back(t.c[0]);
  }
  return out;
}

struct SnapCase {
  const char* name;
  std::vector<csg::Tri> tris;
  std::vector<double> expected_x;  // per triangle corner, after the snap
  // The triangles from this one on make a second sheet; all in one sheet by default.
  std::size_t second_sheet = std::numeric_limits<std::size_t>::max();
};

class Snap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snap, MovesNearlyEqualValuesOfAnAxisTogether) {
  const SnapCase& c = GetParam();
  const Scene s = scene_with_sheets(c.tris, c.second_sheet);
  const Scene t = s.snapped();
  EXPECT_EQ(t.last_region, 17u);
  ASSERT_EQ(t.sheets.size(), s.sheets.size());
  for (std::size_t k = 0; k < t.sheets.size(); ++k) EXPECT_EQ(t.sheets[k].second, k + 1);
  const std::vector<double> got = xs(t);
  ASSERT_EQ(got.size(), c.expected_x.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected_x[i]) << i;
  // The other axes hold no nearly equal values and stay as they were.
  const std::vector<csg::Tri> tris = tris_of(t);
  for (std::size_t k = 0; k < c.tris.size(); ++k) {
    EXPECT_EQ(tris[k].a[1], c.tris[k].a[1]);
    EXPECT_EQ(tris[k].c[2], c.tris[k].c[2]);
  }
}

// The chain case: its tolerance comes from the y and z extent alone (the x extent is far
// below one part in 1e16 of it).
double chain_tol() { return std::sqrt(0.8 * 0.8 + 0.9 * 0.9) * 1e-12; }

std::vector<SnapCase> snap_cases() {
  const double e = 1.0 + kEps;
  const double t = chain_tol();
  // 4e5 out, where an assembly places a part, a file's 13 digits round a coordinate by up
  // to 5e-8.
  const double far = 400000.1033888;
  return {
      {"two_groups_of_three_tie_to_the_lower",
       {{{1, 0.0, 0.1}, {1, 0.3, 0.2}, {1, 0.6, 0.45}}, {{e, 0.15, 0.7}, {e, 0.45, 0.9}, {e, 0.8, 0.33}}},
       {1, 1, 1, 1, 1, 1}},
      {"a_value_of_two_points_never_moves",
       {{{1, 0.0, 0.1}, {1, 0.3, 0.2}, {1, 0.6, 0.45}}, {{e, 0.15, 0.7}, {e, 0.45, 0.9}, {0.5, 0.8, 0.33}}},
       {1, 1, 1, e, e, 0.5}},
      // Unless another sheet or solid holds a value of its run: a thin part's line held at
      // two points beside a touching part's line held at three joins it.
      {"a_value_of_two_points_joins_the_shared_one_of_another_body",
       {{{1, 0.0, 0.1}, {1, 0.3, 0.2}, {1, 0.6, 0.45}}, {{e, 0.15, 0.7}, {e, 0.45, 0.9}, {0.5, 0.8, 0.33}}},
       {1, 1, 1, 1, 1, 0.5},
       1},
      // No value three points share: the few-point values of two bodies still agree, on
      // the lowest of the most shared.
      {"few_point_values_of_two_bodies_agree_on_the_lowest_of_the_most_shared",
       {{{e, 0.0, 0.1}, {1, 0.3, 0.2}, {e, 0.6, 0.45}}, {{1 - kEps / 2, 0.15, 0.7}, {1, 0.45, 0.9}, {0.5, 0.8, 0.33}}},
       {1, 1, 1, 1, 1, 0.5},
       1},
      // A lone value within tol of a value three points share joins it; one more than tol
      // from it stays, though the run chains it: no few-point value moves farther than tol.
      {"a_few_point_value_moves_no_farther_than_the_tolerance",
       {{{0, 0.0, 0.1}, {0, 0.3, 0.2}, {0.6 * t, 0.6, 0.45}},
        {{1.2 * t, 0.15, 0.0}, {1.2 * t, 0.45, 0.9}, {1.2 * t, 0.8, 0.33}}},
       {0, 0, 1.2 * t, 1.2 * t, 1.2 * t, 1.2 * t},
       1},
      {"a_chain_of_runs_goes_to_the_first_of_equal_counts",
       {{{0, 0.0, 0.1}, {0, 0.3, 0.2}, {0, 0.6, 0.45}},
        {{0.6 * t, 0.15, 0.7}, {0.6 * t, 0.45, 0.9}, {0.6 * t, 0.8, 0.33}},
        {{1.2 * t, 0.05, 0.0}, {1.2 * t, 0.5, 0.8}, {1.2 * t, 0.75, 0.6}}},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Far out, the values of two parts that meet but were placed by their own rounded
      // placements lie their last written digits apart, far more than 1e-12 of the parts'
      // size, and still move together; values farther apart than any rounding stay.
      {"values_far_out_apart_by_their_last_written_digits_move_together",
       {{{far, 0.0, 0.1}, {far, 0.3, 0.2}, {far, 0.6, 0.45}},
        {{far + 3e-8, 0.15, 0.7}, {far + 3e-8, 0.45, 0.9}, {far + 3e-8, 0.8, 0.33}}},
       {far, far, far, far, far, far},
       1},
      {"values_far_out_apart_by_more_than_their_rounding_stay",
       {{{far, 0.0, 0.1}, {far, 0.3, 0.2}, {far, 0.6, 0.45}},
        {{far + 1e-5, 0.15, 0.7}, {far + 1e-5, 0.45, 0.9}, {far + 1e-5, 0.8, 0.33}}},
       {far, far, far, far + 1e-5, far + 1e-5, far + 1e-5},
       1},
      // P = (e, 0.15, 0.7) is a corner of two triangles and counts once: both values are
      // held by three points, and the tie goes to 1.
      {"a_shared_vertex_counts_once",
       {{{1, 0.0, 0.1}, {1, 0.3, 0.2}, {1, 0.6, 0.45}},
        {{e, 0.15, 0.7}, {e, 0.45, 0.9}, {0.5, 0.8, 0.33}},
        {{e, 0.15, 0.7}, {e, 0.05, 0.0}, {0.4, 0.75, 0.6}}},
       {1, 1, 1, 1, 1, 0.5, 1, 1, 0.4}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, Snap, ::testing::ValuesIn(snap_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Snap, SceneWithoutSharedValuesIsCopiedWhole) {
  Scene s = scene_with_sheet({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  s.solids.push_back(sheet_of({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}));
  s.solids[0].points.push_back({7, 7, 7});
  s.regions.push_back(4);
  const Scene t = s.snapped();
  ASSERT_EQ(t.solids.size(), 1u);
  EXPECT_EQ(t.solids[0].tris, s.solids[0].tris);
  EXPECT_EQ(t.solids[0].points, s.solids[0].points);
  EXPECT_EQ(t.regions, s.regions);
  EXPECT_EQ(t.sheets[0].first.tris, s.sheets[0].first.tris);
}

TEST(AssembleErrorText, NamesTheSheetByTagAndTheSolidByIndex) {
  EXPECT_EQ(AssembleError::sheet(42, "boom").display(), "sheet 42 does not assemble: boom");
  EXPECT_EQ(AssembleError::solid(3, "bad facet").display(), "solid 3 does not assemble: bad facet");
  EXPECT_EQ(AssembleError::solid(std::numeric_limits<std::uint64_t>::max(), "x").display(),
            "solid 18446744073709551615 does not assemble: x");
}

// -- region thickness -------------------------------------------------------

// The unit cube [0, 1]^3 wound outward, regions (0, r) on every triangle.
TaggedPlc unit_cube(RegionTag r) {
  TaggedPlc p;
  for (int i = 0; i < 8; ++i) p.vertices.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  p.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  p.regions.assign(p.triangles.size(), {0, r});
  return p;
}

TEST(RegionThickness, CubesSlabsAndSheets) {
  // One cube: 2 · 1 / 6.
  {
    const auto t = unit_cube(1).region_thickness();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].first, 1u);
    EXPECT_NEAR(t[0].second, 1.0 / 3.0, 1e-15);
  }
  // Far from the origin the result is the same: volumes are taken about the box centre.
  {
    TaggedPlc p = unit_cube(1);
    for (Vec3& v : p.vertices) v = {v[0] + 1e9, v[1] - 1e9, v[2] + 1e9};
    EXPECT_NEAR(p.region_thickness().at(0).second, 1.0 / 3.0, 1e-12);
  }
  // Turned inside out: the region drops out.
  {
    TaggedPlc p = unit_cube(2);
    for (auto& r : p.regions) r = {2, 0};
    EXPECT_TRUE(p.region_thickness().empty());
  }
  // Two cubes sharing the face x = 1: the shared face counts for both, with opposite signs.
  {
    TaggedPlc p = unit_cube(5);
    TaggedPlc q = unit_cube(3);
    const auto n = static_cast<std::uint32_t>(p.vertices.size());
    for (const Vec3& v : q.vertices) p.vertices.push_back({v[0] + 1, v[1], v[2]});
    for (std::size_t k = 0; k < q.triangles.size(); ++k) {
      const auto& t = q.triangles[k];
      p.triangles.push_back({t[0] + n, t[1] + n, t[2] + n});
      p.regions.push_back({0, 3});
    }
    // Fold the first cube's face x = 1 (triangles 10 and 11) into the shared face
    // (regions (3, 5)), and drop the second cube's face x = 0 (triangles 20 and 21).
    p.regions[10] = {3, 5};
    p.regions[11] = {3, 5};
    p.triangles.erase(p.triangles.begin() + 20, p.triangles.begin() + 22);
    p.regions.erase(p.regions.begin() + 20, p.regions.begin() + 22);
    // A sheet inside region 3 adds nothing.
    p.triangles.push_back({n + 0, n + 1, n + 7});
    p.regions.push_back({3, 3});
    const auto t = p.region_thickness();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, 3u);
    EXPECT_EQ(t[1].first, 5u);
    EXPECT_NEAR(t[0].second, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(t[1].second, 1.0 / 3.0, 1e-15);
  }
  EXPECT_TRUE(TaggedPlc{}.region_thickness().empty());
}

TEST(RegionThickness, VertexIdBeyondTheListIsABrokenInvariant) {
  TaggedPlc p = unit_cube(1);
  p.triangles[4][1] = 8;
  EXPECT_THROW((void)p.region_thickness(), InternalError);
}

}  // namespace
}  // namespace tolvex::geom
