#include "tet/volume/cdt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <numbers>
#include <random>
#include <set>

#include "exact/log.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/volume/delaunay.hpp"
#include "tet/volume/tets.hpp"
#include "tet/volume_fixtures.hpp"

namespace {

using namespace tolvex::tet::volume;
namespace testing = tolvex::tet::testing;
using testing::boundary_of;
using testing::canonical;
using testing::region_volume;
using testing::sphere_points;

// The filling with its Steiner points appended to the points, checked as a tiling.
void expect_filled(const std::vector<Point>& points, const std::vector<FaceIds>& faces, const Filled& f) {
  std::vector<Point> all = points;
  all.insert(all.end(), f.steiner_points.begin(), f.steiner_points.end());
  std::vector<Tet4> tets = f.tets;
  for (Tet4& t : tets) {
    for (std::uint32_t& v : t) {
      if (v & kSteinerTag) {
        ASSERT_LT(v - kSteinerTag, f.steiner_points.size());
        v = static_cast<std::uint32_t>(points.size() + (v - kSteinerTag));
      }
    }
  }
  testing::expect_tiling(all, tets, faces);
}

TEST(Cdt, ARegionOfDelaunayFacesGetsExactlyItsDelaunayTets) {
  // A half ball of points on the sphere: the Delaunay tetrahedra of a vertex set with
  // centroid x < 0.15, shrunk until every vertex belongs to one of them, so that the
  // region's vertices are exactly those of its tetrahedra.
  const std::vector<Point> all = sphere_points(300, 7);
  std::vector<std::uint32_t> verts(all.size());
  std::iota(verts.begin(), verts.end(), 0u);
  std::vector<Tet4> region;
  for (;;) {
    std::vector<Point> sub;
    for (std::uint32_t v : verts) sub.push_back(all[v]);
    const delaunay::Delaunay d(sub);
    region.clear();
    std::set<std::uint32_t> used;
    for (const auto& t : d.tets()) {
      double cx = 0;
      for (std::uint32_t v : t) cx += sub[v][0] / 4;
      if (cx < 0.15) {
        region.push_back({verts[t[0]], verts[t[1]], verts[t[2]], verts[t[3]]});
        used.insert(region.back().begin(), region.back().end());
      }
    }
    if (used.size() == verts.size()) break;
    verts.assign(used.begin(), used.end());
  }
  const std::vector<FaceIds> faces = boundary_of(region);
  tolvex::exact::log::clear();
  const auto filled = tetrahedralize_on(all, faces, std::nullopt);
  ASSERT_TRUE(filled.has_value()) << filled.error().display();
  EXPECT_TRUE(filled->steiner_points.empty());
  EXPECT_EQ(canonical(filled->tets), canonical(region));
  expect_filled(all, faces, *filled);
  const auto log = tolvex::exact::log::take();
  ASSERT_EQ(log.stats.size(), 1u);
  EXPECT_EQ(log.stats[0], (std::pair<std::string, double>{"volume.cdt_searched", 0.0}));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].message, tolvex::format("{} points, tetrahedralized afresh", verts.size()));
}

// A triangular prism whose top is turned by `twist` degrees against its bottom, each side
// quadrilateral split along the diagonal from bottom i to top i + 1. Turned by 30 degrees
// that diagonal is a reflex edge (Schönhardt's polyhedron, 1928), which no
// tetrahedralization of the six corners alone can keep.
std::vector<FaceIds> twisted_prism(std::vector<Point>& points, double twist, double z0 = 0) {
  points.clear();
  for (int level = 0; level < 2; ++level) {
    for (int i = 0; i < 3; ++i) {
      const double a = (120.0 * i + (level ? twist : 0.0)) * std::numbers::pi / 180;
      points.push_back({std::cos(a), std::sin(a), z0 + level});
    }
  }
  // Outward seen counterclockwise: the bottom (z = z0) seen from below, the top from above.
  std::vector<FaceIds> faces{{0, 2, 1}, {3, 4, 5}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t j = (i + 1) % 3;
    faces.push_back({i, j, 3 + j});
    faces.push_back({i, 3 + j, 3 + i});
  }
  return faces;
}

TEST(Cdt, SchoenhardtsPrismNeedsASteinerPointAndKeepsEveryFace) {
  std::vector<Point> points;
  const auto faces = twisted_prism(points, 30);
  ASSERT_GT(region_volume(points, faces), 0);
  tolvex::exact::log::clear();
  const auto filled = tetrahedralize_on(points, faces, std::nullopt);
  ASSERT_TRUE(filled.has_value()) << filled.error().display();
  EXPECT_FALSE(filled->steiner_points.empty());
  expect_filled(points, faces, *filled);
  const auto log = tolvex::exact::log::take();
  int no_apex = 0;
  for (const auto& e : log.events) no_apex += e.message.starts_with("no apex for open face");
  EXPECT_EQ(no_apex, 1);
  ASSERT_EQ(log.stats.size(), 1u);
  EXPECT_GT(log.stats[0].second, 0.0);
  // Output ids with the Steiner bit name exactly the Steiner points.
  std::set<std::uint32_t> tagged;
  for (const Tet4& t : filled->tets) {
    for (std::uint32_t v : t) {
      if (v & kSteinerTag) tagged.insert(v);
    }
  }
  ASSERT_EQ(tagged.size(), filled->steiner_points.size());
  EXPECT_EQ(*tagged.begin(), kSteinerTag);
  // The same prism turned the other way round is convex along its diagonals.
  const auto mild = twisted_prism(points, -30);
  const auto easy = tetrahedralize_on(points, mild, std::nullopt);
  ASSERT_TRUE(easy.has_value());
  EXPECT_TRUE(easy->steiner_points.empty());
  expect_filled(points, mild, *easy);
}

TEST(Cdt, ARegionWithoutFacesGivesNothing) {
  const std::vector<Point> points{{0, 0, 0}};
  for (bool with_kept : {false, true}) {
    std::optional<Kept> kept;
    if (with_kept) kept.emplace();
    const auto filled = tetrahedralize_on(points, {}, std::move(kept));
    ASSERT_TRUE(filled.has_value());
    EXPECT_TRUE(filled->tets.empty());
    EXPECT_TRUE(filled->steiner_points.empty());
  }
}

// The region's boundary from a Delaunay tetrahedralization of a cloud on a sphere: all of
// its tetrahedra, offset into a global point list with unused points around them.
struct Ball {
  std::vector<Point> points;  // global: 5 unused points, then the sphere's
  std::vector<Point> sphere;
  std::vector<FaceIds> faces;
};
Ball ball() {
  Ball b;
  b.sphere = sphere_points(60, 3);
  b.points.assign(5, Point{9, 9, 9});
  b.points.insert(b.points.end(), b.sphere.begin(), b.sphere.end());
  const delaunay::Delaunay d(b.sphere);
  for (FaceIds f : boundary_of(d.tets())) {
    for (std::uint32_t& v : f) v += 5;
    b.faces.push_back(f);
  }
  return b;
}

TEST(Cdt, AKeptTetrahedralizationIsReusedOnlyForExactlyTheRegionsPoints) {
  const Ball b = ball();
  struct Case {
    const char* name;
    bool permute, nudge;
    const char* how;
  };
  for (const Case& c : {Case{"same order", false, false, "the check's tetrahedralization"},
                        Case{"another order", true, false, "the check's tetrahedralization"},
                        Case{"one bit off", false, true, "tetrahedralized afresh"}}) {
    Kept kept;
    kept.points = b.sphere;
    if (c.permute) std::reverse(kept.points.begin(), kept.points.end());
    if (c.nudge) kept.points[7][1] = std::nextafter(kept.points[7][1], 2.0);
    kept.delaunay = delaunay::Delaunay(kept.points);
    tolvex::exact::log::clear();
    const auto filled = tetrahedralize_on(b.points, b.faces, std::move(kept));
    ASSERT_TRUE(filled.has_value()) << c.name;
    expect_filled(b.points, b.faces, *filled);
    for (const Tet4& t : filled->tets) {
      for (std::uint32_t v : t) {
        EXPECT_GE(v, 5u) << c.name;
      }
    }
    const auto log = tolvex::exact::log::take();
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events[0].message, tolvex::format("60 points, {}", c.how)) << c.name;
  }
}

TEST(Cdt, TwoKeptPointsAtOneVertexAreNotReused) {
  const Ball b = ball();
  Kept kept;
  kept.points = b.sphere;
  kept.points[3] = kept.points[4];  // vertex 3's place is empty, vertex 4's taken twice
  kept.delaunay = delaunay::Delaunay(kept.points);
  tolvex::exact::log::clear();
  const auto filled = tetrahedralize_on(b.points, b.faces, std::move(kept));
  ASSERT_TRUE(filled.has_value());
  expect_filled(b.points, b.faces, *filled);
  EXPECT_EQ(tolvex::exact::log::take().events[0].message, "60 points, tetrahedralized afresh");
}

TEST(Cdt, AFailingRegionNamesThePoppedFaceAndItsFirstVertex) {
  // A lone collinear triangle: no point on its open side, and no normal for a Steiner point.
  const std::vector<Point> points{{7, 7, 7}, {0, 0, 0}, {1, 0.5, 0}, {2, 1, 0}};
  const std::vector<FaceIds> faces{{2, 1, 3}};
  const auto filled = tetrahedralize_on(points, faces, std::nullopt);
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error().face, (FaceIds{2, 1, 3}));
  EXPECT_EQ(filled.error().at, (Point{1, 0.5, 0}));
  EXPECT_EQ(filled.error().display(), "no apex for the open face [2, 1, 3] at [1.0, 0.5, 0.0]");
}

TEST(Cdt, AnErrorShowsSteinerPointsByTheirTaggedIds) {
  const CdtError e{{kSteinerTag + 2, 4, 9}, {0.5, 1e-7, 2.25}};
  EXPECT_EQ(e.display(), "no apex for the open face [1073741826, 4, 9] at [0.5, 1e-7, 2.25]");
}

}  // namespace

namespace {

// The surface of the box [0, n0 h0] x [0, n1 h1] x [0, n2 h2] on its lattice of n0 x n1
// x n2 cells, each square split along one diagonal (alternating by parity when `alternate`),
// faces counterclockwise seen from outside.
std::vector<FaceIds> box_surface(std::vector<Point>& points, std::array<int, 3> n, std::array<double, 3> h,
                                 bool alternate) {
  points.clear();
  std::map<std::array<int, 3>, std::uint32_t> id;
  auto at = [&](std::array<int, 3> c) {
    auto [it, fresh] = id.try_emplace(c, static_cast<std::uint32_t>(points.size()));
    if (fresh) points.push_back({c[0] * h[0], c[1] * h[1], c[2] * h[2]});
    return it->second;
  };
  std::vector<FaceIds> faces;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;  // (u, v, axis) is right-handed
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < n[u]; ++i) {
        for (int j = 0; j < n[v]; ++j) {
          std::array<int, 3> c00{}, c10{}, c11{}, c01{};
          for (auto* c : {&c00, &c10, &c11, &c01}) (*c)[axis] = side * n[axis];
          c00[u] = i, c00[v] = j;
          c10[u] = i + 1, c10[v] = j;
          c11[u] = i + 1, c11[v] = j + 1;
          c01[u] = i, c01[v] = j + 1;
          std::uint32_t q[4] = {at(c00), at(c10), at(c11), at(c01)};  // counterclockwise about +axis
          if (side == 0) std::swap(q[1], q[3]);                        // outward is -axis
          if (alternate && (i + j) % 2 == 1) {
            faces.push_back({q[0], q[1], q[3]});
            faces.push_back({q[1], q[2], q[3]});
          } else {
            faces.push_back({q[0], q[1], q[2]});
            faces.push_back({q[0], q[2], q[3]});
          }
        }
      }
    }
  }
  return faces;
}

// Twisted prisms stacked along z, every layer turned further: a column of reflex edges.
std::vector<FaceIds> twisted_column(std::vector<Point>& points, int layers, double twist) {
  points.clear();
  for (int level = 0; level <= layers; ++level) {
    for (int i = 0; i < 3; ++i) {
      const double a = (120.0 * i + twist * level) * std::numbers::pi / 180;
      points.push_back({std::cos(a), std::sin(a), static_cast<double>(level)});
    }
  }
  const auto top = static_cast<std::uint32_t>(3 * layers);
  std::vector<FaceIds> faces{{0, 2, 1}, {top, top + 1, top + 2}};
  for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(layers); ++l) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::uint32_t j = (i + 1) % 3, b = 3 * l, t = 3 * l + 3;
      faces.push_back({b + i, b + j, t + j});
      faces.push_back({b + i, t + j, t + i});
    }
  }
  return faces;
}

struct FillCase {
  const char* name;
  std::function<std::vector<FaceIds>(std::vector<Point>&)> make;
};

class CdtFills : public ::testing::TestWithParam<FillCase> {};

TEST_P(CdtFills, KeepsEveryFaceWithPositiveTetsThatAddUpToTheVolume) {
  std::vector<Point> points;
  const auto faces = GetParam().make(points);
  ASSERT_GT(region_volume(points, faces), 0);
  const auto filled = tetrahedralize_on(points, faces, std::nullopt);
  ASSERT_TRUE(filled.has_value()) << filled.error().display();
  expect_filled(points, faces, *filled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdtFills,
    ::testing::Values(
        FillCase{"unit_cube", [](auto& p) { return box_surface(p, {1, 1, 1}, {1, 1, 1}, false); }},
        FillCase{"cube_grid_2", [](auto& p) { return box_surface(p, {2, 2, 2}, {1, 1, 1}, false); }},
        // Every square's diagonal differs from the Delaunay one: the faces are missing, and
        // tetrahedra found by searching the cavities reach beyond them, next to kept ones.
        FillCase{"searched_tets_beside_kept_ones",
                 [](auto& p) { return box_surface(p, {4, 4, 4}, {1, 1, 1}, false); }},
        FillCase{"flat_slab", [](auto& p) { return box_surface(p, {9, 7, 1}, {1, 1, 0.05}, true); }},
        FillCase{"long_bar", [](auto& p) { return box_surface(p, {1, 1, 12}, {0.3, 0.2, 1}, false); }},
        FillCase{"prism_twist_10", [](auto& p) { return twisted_column(p, 1, 10); }},
        FillCase{"column_of_8_twists", [](auto& p) { return twisted_column(p, 8, 35); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
