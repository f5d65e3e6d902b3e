// Merging of points that lie on one another, on a hand-made tip of a wedge: point A on
// one wall and point B a rounding above it on the other, a flat ring of six tetrahedra of
// region 1 round the edge AB, and a hexagonal bipyramid closing the two off above and
// below. Contracting AB takes the ring away and leaves a sound complex; an edge on a face,
// an end that may not go, a layer with nothing beyond and two points farther apart stay.

#include "tet/finish/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <vector>

#include "tet/finish/complex.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::add_positive;

// Point names: the two ends, the hexagon round them, the apexes below and above.
enum : std::uint32_t { A, B, H0, H1, H2, H3, H4, H5, Below, Above };
// Model faces: the wall through A (the plane z = 0 of the flat shape), the wall through B,
// the hull below and above (which the flat shape does not know).
enum : std::uint32_t { kWallA = 0, kWallB = 2, kHullBelow, kHullAbove };
constexpr double kRise = 1e-17;

enum class Beyond {
  OneTetEach,  // one tetrahedron of region 2 below A and one of region 3 above B, region 1 elsewhere
  Walls,       // region 2 all below A and region 3 all above B: the walls' triangles face each other across the ring
  Nothing,     // the ring alone
};

struct Case {
  const char* name;
  Beyond beyond;
  bool ring_tet_apart = false;  // one tetrahedron of the ring in region 4, so faces hold AB
  bool b_on_segment = false;
  std::vector<std::uint32_t> pinned;
  double tolerance = 1e-12;
  std::size_t merged = 0;
  std::uint32_t gone = A;  // the end used by nothing afterwards, when merged
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::uint32_t h(std::size_t i) { return H0 + static_cast<std::uint32_t>(i % 6); }

Complex wedge_tip(const Case& k) {
  Complex c;
  c.points = {{0, 0, 0}, {0, 0, kRise}};
  for (int i = 0; i < 6; ++i) {
    const double a = std::numbers::pi / 3 * i;
    c.points.push_back({std::cos(a), std::sin(a), 0.0});
  }
  c.points.push_back({0, 0, -1});
  c.points.push_back({0, 0, 1});
  c.point_class.assign(c.points.size(), PointClass::interior());
  c.point_class[A] = PointClass::face(kWallA);
  c.point_class[B] = PointClass::face(kWallB);
  for (std::size_t i = 0; i < 6; ++i) {
    const bool apart = k.ring_tet_apart && i == 0;
    add_positive(c, {A, B, h(i), h(i + 1)}, apart ? 4 : 1);
    if (apart) {
      c.faces.push_back({{1, 4}, {A, B, h(i)}, kNoId});
      c.faces.push_back({{1, 4}, {A, B, h(i + 1)}, kNoId});
    }
  }
  if (k.beyond == Beyond::Nothing) {
    for (std::size_t i = 0; i < 6; ++i) {
      c.faces.push_back({{1, 0}, {A, h(i), h(i + 1)}, kWallA});
      c.faces.push_back({{1, 0}, {B, h(i), h(i + 1)}, kWallB});
    }
  } else {
    for (std::size_t i = 0; i < 6; ++i) {
      const bool walls = k.beyond == Beyond::Walls;
      const std::uint32_t below = walls || i == 0 ? 2 : 1;
      const std::uint32_t above = walls || i == 3 ? 3 : 1;
      add_positive(c, {A, h(i), h(i + 1), Below}, below);
      add_positive(c, {B, h(i), h(i + 1), Above}, above);
      c.faces.push_back({{below, 0}, {h(i), h(i + 1), Below}, kHullBelow});
      c.faces.push_back({{above, 0}, {h(i), h(i + 1), Above}, kHullAbove});
      const std::uint32_t ring = k.ring_tet_apart && i == 0 ? 4 : 1;
      if (below != ring) c.faces.push_back({{ring, below}, {A, h(i), h(i + 1)}, kWallA});
      if (above != ring) c.faces.push_back({{ring, above}, {B, h(i), h(i + 1)}, kWallB});
    }
    if (k.beyond == Beyond::OneTetEach) {
      // The sides of the lone tetrahedra below and above.
      for (const std::uint32_t i : {0u, 1u}) c.faces.push_back({{1, 2}, {A, h(i), Below}, kWallA});
      for (const std::uint32_t i : {3u, 4u}) c.faces.push_back({{1, 3}, {B, h(i), Above}, kWallB});
    }
  }
  if (k.b_on_segment) c.edge_segments.push_back({B, Above, 0});
  return c;
}

bool used(const Complex& c, std::uint32_t v) {
  const auto holds = [&](const auto& list) { return std::find(list.begin(), list.end(), v) != list.end(); };
  return std::any_of(c.tets.begin(), c.tets.end(), holds) ||
         std::any_of(c.faces.begin(), c.faces.end(), [&](const Face& f) { return holds(f.vertices); });
}

// The volume of each region, by region id.
std::vector<double> volumes(const Complex& c) {
  std::vector<double> out(5, 0.0);
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    const auto& k = c.tets[t];
    const Point& a = c.points[k[0]];
    const auto d = [&](int i) {
      const Point& p = c.points[k[i]];
      return std::array<double, 3>{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    };
    const auto u = d(1), v = d(2), w = d(3);
    out[c.tet_regions[t]] += std::fabs(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                                       u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
  }
  return out;
}

class MergeCoincident : public ::testing::TestWithParam<Case> {};

TEST_P(MergeCoincident, ContractsTheShortEdgeOnlyWhereTheComplexStaysSound) {
  const Case& k = GetParam();
  const Complex before = wedge_tip(k);
  ASSERT_FALSE(validate(before).has_value()) << *validate(before);
  Complex c = before;
  EXPECT_EQ(merge_coincident(c, k.pinned, k.tolerance), k.merged);
  const auto broken = validate(c);
  EXPECT_FALSE(broken.has_value()) << *broken;
  if (k.merged == 0) {
    EXPECT_EQ(c, before);
    return;
  }
  EXPECT_EQ(c.points, before.points);
  EXPECT_EQ(c.edge_segments, before.edge_segments);
  EXPECT_EQ(c.tets.size(), before.tets.size() - 6);
  EXPECT_FALSE(used(c, k.gone));
  EXPECT_TRUE(used(c, k.gone == A ? B : A));
  // Every region keeps its volume: the ring held none.
  const auto before_volumes = volumes(before);
  const auto after_volumes = volumes(c);
  for (std::uint32_t r = 0; r < before_volumes.size(); ++r) EXPECT_NEAR(after_volumes[r], before_volumes[r], 1e-15) << r;
  if (k.beyond == Beyond::Walls) {
    // The walls' triangles became one face each, between the regions beyond them.
    std::size_t between = 0;
    for (const Face& f : c.faces) {
      const auto r = f.regions;
      between += (r[0] == 2 && r[1] == 3) || (r[0] == 3 && r[1] == 2) ? 1 : 0;
      EXPECT_FALSE(r[0] == 1 || r[1] == 1);
    }
    EXPECT_EQ(between, 6u);
    EXPECT_EQ(c.faces.size(), before.faces.size() - 6);
  } else {
    EXPECT_EQ(c.faces.size(), before.faces.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Finish, MergeCoincident,
    ::testing::Values(
        // Of two face points the larger id goes.
        Case{"flat_ring_at_the_tip_of_a_wedge", Beyond::OneTetEach, false, false, {}, 1e-12, 1, B},
        Case{"walls_facing_each_other_across_the_ring", Beyond::Walls, false, false, {}, 1e-12, 1, B},
        // The end on a model edge stays, and so does a pinned one.
        Case{"the_end_on_an_edge_stays", Beyond::OneTetEach, false, true, {}, 1e-12, 1, A},
        Case{"a_pinned_end_stays", Beyond::OneTetEach, false, false, {B}, 1e-12, 1, A},
        Case{"both_ends_pinned", Beyond::OneTetEach, false, false, {A, B}, 1e-12, 0},
        Case{"an_edge_on_a_face", Beyond::OneTetEach, true, false, {}, 1e-12, 0},
        // Both ends on the hull, the edge inside: contracted, the layer would close up.
        Case{"a_layer_with_nothing_beyond", Beyond::Nothing, false, false, {}, 1e-12, 0},
        Case{"ends_farther_apart_than_the_tolerance", Beyond::OneTetEach, false, false, {}, kRise / 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Finish, MergesCoincidentPointsBeforeItMeasuresAnything) {
  // The ring's tetrahedra are flat beyond mending by flips or moves; finishing takes them
  // away and hands back a complex without them.
  Complex c = wedge_tip({"", Beyond::OneTetEach});
  const testing::FlatShape shape;
  finish::finish(c, shape, {});
  EXPECT_FALSE(validate(c).has_value());
  for (const auto& k : c.tets) {
    EXPECT_FALSE(std::find(k.begin(), k.end(), A) != k.end() && std::find(k.begin(), k.end(), B) != k.end());
  }
  EXPECT_EQ(c.points.size(), 10u);
}

}  // namespace
}  // namespace tolvex::tet::finish
