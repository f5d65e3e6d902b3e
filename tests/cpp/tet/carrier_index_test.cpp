// The index of carrier distances against the scan it stands in for: the same numbers, bit
// for bit, over carriers of every kind (unbounded ones, parameter searches, degenerate
// data), on points near and far, on one thread and many.

#include "tet/carrier_index_internal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "platform/parallel.hpp"
#include "tet/assess_fixtures.hpp"

namespace tolvex::tet {
namespace {

using K = geom::SurfaceKind;
using P3 = std::array<double, 3>;

std::shared_ptr<const geom::NurbsCurve<2>> wavy_profile() {
  std::vector<std::array<double, 2>> pts;
  for (int i = 0; i <= 12; ++i) pts.push_back({1.0 + 0.3 * std::sin(0.7 * i), 0.25 * i});
  return std::make_shared<const geom::NurbsCurve<2>>(*geom::NurbsCurve<2>::interpolate(pts));
}

std::shared_ptr<const geom::NurbsSurface> wavy_patch(P3 at) {
  const std::size_t n = 6;
  std::vector<geom::Vec3> ctrl;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      ctrl.push_back({at[0] + 0.5 * double(i), at[1] + 0.5 * double(j), at[2] + 0.4 * std::sin(1.7 * i) * std::cos(1.1 * j)});
    }
  }
  std::vector<double> k{0, 0, 0, 0, 1.0 / 3, 2.0 / 3, 1, 1, 1, 1};
  return std::make_shared<const geom::NurbsSurface>(
      geom::NurbsSurface::make({3, 3}, {k, k}, {n, n}, std::move(ctrl), std::vector<double>(n * n, 1.0)));
}

std::shared_ptr<const geom::DiscreteSurface> pyramid(P3 at) {
  std::vector<P3> pts{{at[0], at[1], at[2]}, {at[0] + 1, at[1], at[2]}, {at[0], at[1] + 1, at[2]},
                      {at[0] + 0.3, at[1] + 0.3, at[2] + 1}};
  std::vector<std::array<std::uint32_t, 3>> tris{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  return std::make_shared<const geom::DiscreteSurface>(std::move(pts), std::move(tris));
}

// Carriers of every kind spread over a few units, with parallel and crossing axes, and a
// few whose data the index must not trust.
std::vector<brep::Surface> carriers() {
  std::vector<K> kinds;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) kinds.push_back(K::cylinder({3.0 * i, 3.0 * j, 0}, {0, 0, 1}, 0.5 + 0.1 * i));
  }
  kinds.push_back(K::cylinder({0, 1, 2}, {1, 0.2, 0}, 0.7));
  kinds.push_back(K::Sphere{{2, 2, 2}, {0, 0, 1}, {1, 0, 0}, 1.5});
  kinds.push_back(K::Cone{{1, 5, -1}, {0.3, 0, 1}, {1, 0, 0}, 0.4});
  kinds.push_back(K::Torus{{6, 1, 1}, {0, 1, 0}, {1, 0, 0}, 2.0, 0.5});
  kinds.push_back(K::Tube{0.3, std::make_shared<const geom::TubePath>(std::vector<P3>{{0, 0, 3}, {4, 1, 3}, {5, 5, 4}})});
  kinds.push_back(K::Discrete{pyramid({7, 7, 0})});
  kinds.push_back(K::Nurbs{wavy_patch({-2, 6, 1})});
  kinds.push_back(K::Revolution{{8, -2, 0}, {0, 0, 1}, {1, 0, 0}, wavy_profile()});
  kinds.push_back(K::Extrusion{{-3, -3, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.1, 1}, wavy_profile()});
  // Never pruned: a flat cone, a radius that is not a number, an axis without length.
  kinds.push_back(K::Cone{{4, 4, 4}, {0, 0, 1}, {1, 0, 0}, 0.0});
  kinds.push_back(K::cylinder({5, 0, 0}, {0, 0, 1}, std::numeric_limits<double>::quiet_NaN()));
  kinds.push_back(K::Sphere{{9, 9, 9}, {0, 0, 0}, {0, 0, 0}, 1.0});
  std::vector<brep::Surface> out;
  for (const K& k : kinds) out.push_back(brep::Surface::from_kind(k, {}));
  return out;
}

// Random points over the carriers' span, points on each carrier (through its closest
// point from a random start) and points just off it.
std::vector<Point> points_near(const std::vector<brep::Surface>& surfaces) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-4.0, 12.0);
  std::normal_distribution<double> off(0.0, 0.01);
  std::vector<Point> out;
  for (int i = 0; i < 3000; ++i) out.push_back({u(rng), u(rng), u(rng)});
  for (const brep::Surface& s : surfaces) {
    for (int i = 0; i < 200; ++i) {
      const P3 q = s.closest({u(rng), u(rng), u(rng)}).first;
      out.push_back(q);
      out.push_back({q[0] + off(rng), q[1] + off(rng), q[2] + off(rng)});
    }
  }
  out.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
  out.push_back({std::numeric_limits<double>::infinity(), 0, 0});
  return out;
}

TEST(CarrierIndex, MatchesTheScanOnEveryKindOnOneThreadAndMany) {
  const std::vector<brep::Surface> surfaces = carriers();
  const std::vector<Point> pts = points_near(surfaces);
  const std::vector<double> scan = nearest_carrier_distances_by_scan(surfaces, pts);
  std::vector<double> indexed;
  {
    ThreadLimit one(1);
    indexed = nearest_carrier_distances(surfaces, pts);
  }
  ASSERT_EQ(indexed.size(), scan.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(indexed[i]), std::bit_cast<std::uint64_t>(scan[i])) << "point " << i;
  }
  EXPECT_EQ(nearest_carrier_distances(surfaces, pts), indexed);
}

TEST(CarrierIndex, MatchesTheScanOnMeshedCurvedModels) {
  for (const auto& c : testing::meshed_cases()) {
    const TetMesh& mesh = testing::meshed(c).mesh;
    std::vector<brep::Surface> surfaces;
    for (const K& k : mesh.surfaces) {
      if (!k.is_flat()) surfaces.push_back(brep::Surface::from_kind(k, {}));
    }
    EXPECT_EQ(nearest_carrier_distances(surfaces, mesh.points), nearest_carrier_distances_by_scan(surfaces, mesh.points))
        << c.name;
  }
}

TEST(CarrierIndex, WithoutCarriersEveryPointIsInfinitelyFar) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 2, 3}};
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(nearest_carrier_distances({}, pts), (std::vector<double>{inf, inf}));
  EXPECT_TRUE(nearest_carrier_distances(carriers(), {}).empty());
}

}  // namespace
}  // namespace tolvex::tet
