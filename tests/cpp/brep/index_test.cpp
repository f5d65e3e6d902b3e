/*
 * Checks the facet index against brute-force scans over random triangle soups, then pins its edge
 * cases: ray crossings, an empty index, inclusive cut-off and radius bounds, ties, point-triangle
 * distance by region, the one-value-per-facet rule, NaN in node minima, and a model's index shared
 * across threads. Targets pairs one value per facet with an index and feeds the graded and radius
 * queries. Nearly every comparison uses EXPECT_EQ, so each query must reproduce the free functions
 * point_tri_dist2 and crossing_along bit for bit, not just closely.
 */
#include "brep/index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "brep/model.hpp"
#include "platform/error.hpp"

namespace tolvex::brep {
namespace {

using P3 = std::array<double, 3>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each triangle has its corners within 1 of a centre drawn from [-10, 10]³, so the same n and seed
// always give the same soup. For i % 7 == 5, corner C = 2B − A puts C beyond B on the line AB; for
// example, A = (0,0,0) and B = (1,0,0) give C = (2,0,0).
std::vector<Triangle> random_triangles(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(-10.0, 10.0);
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  std::vector<Triangle> tris(n);
  for (std::size_t i = 0; i < n; ++i) {
    const P3 c{pos(rng), pos(rng), pos(rng)};
    for (P3& v : tris[i]) v = {c[0] + off(rng), c[1] + off(rng), c[2] + off(rng)};
    // Every seventh facet degenerate: a repeated corner or three collinear corners.
    if (i % 7 == 3) tris[i][2] = tris[i][0];
    if (i % 7 == 5) {
      for (int k = 0; k < 3; ++k) tris[i][2][k] = 2.0 * tris[i][1][k] - tris[i][0][k];
    }
  }
  return tris;
}

// Points range over ±13, beyond the soup's ±11 extent, so some queries start outside every box.
std::vector<P3> random_points(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(-13.0, 13.0);
  std::vector<P3> pts(n);
  for (P3& p : pts) p = {pos(rng), pos(rng), pos(rng)};
  return pts;
}

struct Case {
  std::size_t facets;
  unsigned seed;
};

class IndexAgainstBruteForce : public ::testing::TestWithParam<Case> {};

// Every query against a scan over all facets with the same facet measure: the values
// agree exactly, and the facet returned has the value returned.
TEST_P(IndexAgainstBruteForce, EveryQueryMatchesAFullScan) {
  const auto tris = random_triangles(GetParam().facets, GetParam().seed);
  const FacetBvh index = FacetBvh::build(tris);
  // Seeds offset by 1 and 2 keep the values and query points on streams separate from the
  // triangles.
  std::mt19937 rng(GetParam().seed + 1);
  std::uniform_real_distribution<double> val(0.1, 5.0);
  std::vector<double> values(tris.size());
  for (double& v : values) v = val(rng);
  const Targets targets(index, values);

  for (const P3& p : random_points(200, GetParam().seed + 2)) {
    // Both minima hold squared distances; best_even repeats the scan under the same even-id
    // predicate that is given to nearest_where.
    double best = kInf;
    double best_even = kInf;
    for (std::size_t i = 0; i < tris.size(); ++i) {
      const double d2 = point_tri_dist2(p, tris[i]);
      best = std::fmin(best, d2);
      if (i % 2 == 0) best_even = std::fmin(best_even, d2);
    }
    const auto hit = index.nearest(p);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->value, std::sqrt(best));
    // Only the distance of the returned facet is checked, so any facet tied at the minimum passes.
    EXPECT_EQ(point_tri_dist2(p, tris[hit->facet]), best);

    const auto even = index.nearest_where(p, [](std::uint32_t id) { return id % 2 == 0; });
    ASSERT_TRUE(even.has_value());
    EXPECT_EQ(even->facet % 2, 0u);
    EXPECT_EQ(even->value, std::sqrt(best_even));

    for (double cutoff : {0.5, 2.0, 8.0}) {
      // The cut-off wins unless the distance is strictly below it: a distance of 2 against a
      // cut-off of 2 yields 2 either way.
      const double want = std::sqrt(best) < cutoff ? std::sqrt(best) : cutoff;
      EXPECT_EQ(index.nearest_dist_within(p, cutoff), want);
    }

    for (double grade : {0.0, 0.3, 2.0}) {
      for (double cap : {kInf, 3.0}) {
        // Starting at the cap means only values strictly under the cap count; if none does, the
        // query must return nothing.
        double want = cap;
        bool found = false;
        for (std::size_t i = 0; i < tris.size(); ++i) {
          // The graded measure is the facet value plus grade times distance; with grade 0 it is
          // just the smallest value.
          const double v = values[i] + grade * std::sqrt(point_tri_dist2(p, tris[i]));
          if (v < want) {
            want = v;
            found = true;
          }
        }
        const auto g = index.graded_min_within(targets, p, grade, cap);
        ASSERT_EQ(g.has_value(), found);
        if (found) {
          EXPECT_EQ(g->value, want);
          EXPECT_EQ(values[g->facet] + grade * std::sqrt(point_tri_dist2(p, tris[g->facet])), want);
        }
      }
    }

    // A ray toward the middle of the model: the first even facet it crosses within reach.
    const double away = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // Unit direction from p toward the origin.
    const P3 d{-p[0] / away, -p[1] / away, -p[2] / away};
    for (double reach : {1.0, 30.0}) {
      double want = kInf;
      for (std::size_t i = 0; i < tris.size(); i += 2) {
        const auto at = crossing_along(p, d, tris[i]);
        // The reach bound is inclusive, and a crossing further out is ignored.
        if (at && *at <= reach) want = std::fmin(want, *at);
      }
      const auto first = index.first_along(p, d, reach, [](std::uint32_t id) { return id % 2 == 0; });
      ASSERT_EQ(first.has_value(), want < kInf);
      if (first) {
        EXPECT_EQ(first->value, want);
        EXPECT_EQ(first->facet % 2, 0u);
        EXPECT_EQ(crossing_along(p, d, tris[first->facet]), want);
      }
    }

    for (double radius : {0.0, 1.0, 4.0}) {
      double want = kInf;
      for (std::size_t i = 0; i < tris.size(); ++i) {
        // The radius is compared inclusively against squared distance; a radius of 0 admits only
        // facets that touch p.
        if (point_tri_dist2(p, tris[i]) <= radius * radius) want = std::fmin(want, values[i]);
      }
      const auto m = index.min_target_within(targets, p, radius);
      ASSERT_EQ(m.has_value(), want < kInf);
      if (m) {
        EXPECT_EQ(m->value, want);
        EXPECT_LE(point_tri_dist2(p, tris[m->facet]), radius * radius);
      }
    }
  }
}

// Models range from a single facet up to 700, each with its own seed.
INSTANTIATE_TEST_SUITE_P(RandomModels, IndexAgainstBruteForce,
                         ::testing::Values(Case{1, 1}, Case{5, 2}, Case{64, 3}, Case{700, 4}));

TEST(FacetIndex, ARayCrossesATriangleAheadOfItsStartOnly) {
  const Triangle t{P3{0.0, 0.0, 2.0}, P3{4.0, 0.0, 2.0}, P3{0.0, 4.0, 2.0}};
  // Upward from z = 0 the ray meets the plane z = 2 at t = 2; downward from z = 5 it meets it at t
  // = 3.
  EXPECT_EQ(crossing_along({1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, t), 2.0);
  EXPECT_EQ(crossing_along({1.0, 1.0, 5.0}, {0.0, 0.0, -1.0}, t), 3.0);
  EXPECT_FALSE(crossing_along({1.0, 1.0, 5.0}, {0.0, 0.0, 1.0}, t));  // behind the start
  EXPECT_FALSE(crossing_along({3.0, 3.0, 0.0}, {0.0, 0.0, 1.0}, t));  // beside the triangle
  EXPECT_FALSE(crossing_along({1.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, t));  // along its plane
  const FacetBvh index = FacetBvh::build(std::vector<Triangle>{t});
  // A reach of 1.5 stops short of the hit at 2. The next query finds nothing because the predicate
  // rejects every facet.
  EXPECT_FALSE(index.first_along({1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, 1.5, [](std::uint32_t) { return true; }));
  EXPECT_FALSE(index.first_along({1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, 3.0, [](std::uint32_t) { return false; }));
  const auto hit = index.first_along({1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, 3.0, [](std::uint32_t) { return true; });
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->facet, 0u);
  EXPECT_EQ(hit->value, 2.0);
}

TEST(FacetIndex, AnIndexOverNoTrianglesFindsNothing) {
  const FacetBvh index = FacetBvh::build({});
  const Targets targets(index, {});
  const P3 p{1.0, 2.0, 3.0};
  EXPECT_FALSE(index.nearest(p).has_value());
  EXPECT_FALSE(index.nearest_where(p, [](std::uint32_t) { return true; }).has_value());
  // With no facets, the cut-off itself comes back, infinite or not.
  EXPECT_EQ(index.nearest_dist_within(p, 4.0), 4.0);
  EXPECT_EQ(index.nearest_dist_within(p, kInf), kInf);
  EXPECT_FALSE(index.graded_min_within(targets, p, 1.0, kInf).has_value());
  EXPECT_FALSE(index.min_target_within(targets, p, 100.0).has_value());
}

TEST(FacetIndex, CutOffAndRadiusBoundsAreExact) {
  // One unit triangle in z = 0; the query point stands 2 above its interior.
  const std::vector<Triangle> tris{{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}};
  const FacetBvh index = FacetBvh::build(tris);
  const Targets targets(index, {7.0});
  const P3 p{1.0, 1.0, 2.0};
  EXPECT_EQ(index.nearest_dist_within(p, 2.0), 2.0);   // at the cut-off: the cut-off
  EXPECT_EQ(index.nearest_dist_within(p, 1.5), 1.5);   // beyond it: the cut-off
  EXPECT_EQ(index.nearest_dist_within(p, 2.5), 2.0);   // nearer: the distance
  // A NaN cut-off does not block the answer: the true distance 2 is returned.
  EXPECT_EQ(index.nearest_dist_within(p, std::nan("")), 2.0);
  EXPECT_EQ(index.nearest_dist_within(p, -1.0), -1.0);  // nothing lies nearer than a negative distance
  // A facet exactly at the radius counts, and so does a box exactly at it.
  const auto at = index.min_target_within(targets, p, 2.0);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->value, 7.0);
  // 1.999² is below 4, the squared distance, so the facet falls outside.
  EXPECT_FALSE(index.min_target_within(targets, p, 1.999).has_value());
  EXPECT_FALSE(index.min_target_within(targets, p, -1.0).has_value());
  EXPECT_FALSE(index.min_target_within(targets, p, std::nan("")).has_value());
  // Graded: 7 + 0.5 × 2 = 8, found only under a cap above it.
  EXPECT_EQ(index.graded_min_within(targets, p, 0.5, 9.0)->value, 8.0);
  // The cap is exclusive: a graded value equal to it is not found.
  EXPECT_FALSE(index.graded_min_within(targets, p, 0.5, 8.0).has_value());
}

TEST(FacetIndex, EqualValuesKeepTheFacetMetFirst) {
  // Two identical facets: the first in leaf order wins every tie.
  const Triangle t{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const FacetBvh index = FacetBvh::build(std::vector<Triangle>{t, t});
  const Targets targets(index, {3.0, 3.0});
  const P3 p{0.2, 0.2, 1.0};
  // perm()[0] is the facet id held in the first leaf slot, which is the expected winner of every
  // tie.
  const std::uint32_t first = index.bvh().perm()[0];
  EXPECT_EQ(index.nearest(p)->facet, first);
  EXPECT_EQ(index.graded_min_within(targets, p, 1.0, kInf)->facet, first);
  EXPECT_EQ(index.min_target_within(targets, p, 5.0)->facet, first);
}

TEST(FacetIndex, PointTriangleDistanceByRegion) {
  const Triangle t{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
  struct Probe {
    P3 p;
    double d2;
  };
  // The probes cover each region: interior 0, 3 above gives 9, past corner (0,0) gives 1+1, past
  // corner (2,0) gives 1, below edge AB gives 2², and past the hypotenuse from (1,1) gives 1+1.
  for (const Probe& c : {Probe{{0.5, 0.5, 0.0}, 0.0}, Probe{{0.5, 0.5, 3.0}, 9.0}, Probe{{-1.0, -1.0, 0.0}, 2.0},
                         Probe{{3.0, 0.0, 0.0}, 1.0}, Probe{{1.0, -2.0, 0.0}, 4.0}, Probe{{2.0, 2.0, 0.0}, 2.0}}) {
    EXPECT_EQ(point_tri_dist2(c.p, t), c.d2) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
  // A segment stored as the triangle (A, B, A).
  const Triangle seg{{{0, 0, 0}, {2, 0, 0}, {0, 0, 0}}};
  // Degenerate (A, B, A): distance to the segment interior and past each end, each 1.
  EXPECT_EQ(point_tri_dist2({1, 1, 0}, seg), 1.0);
  EXPECT_EQ(point_tri_dist2({-1, 0, 0}, seg), 1.0);
  EXPECT_EQ(point_tri_dist2({3, 0, 0}, seg), 1.0);
}

TEST(FacetIndex, TargetsNeedOneValuePerFacet) {
  const FacetBvh index = FacetBvh::build(random_triangles(10, 9));
  try {
    // Ten facets but only nine values must throw.
    Targets t(index, std::vector<double>(9, 1.0));
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "one value per facet");
  }
}

TEST(FacetIndex, NodeMinimaIgnoreNan) {
  const FacetBvh index = FacetBvh::build(random_triangles(20, 11));
  // Every value is NaN except facet 13's.
  std::vector<double> values(20, std::nan(""));
  values[13] = 2.0;
  const Targets targets(index, values);
  // Entry 0 must be the lone real value, so NaNs do not win or poison the minimum.
  EXPECT_EQ(targets.node_minima()[0], 2.0);
  // A radius of 1e9 encloses every facet, so only facet 13's real value can be the minimum.
  EXPECT_EQ(index.min_target_within(targets, {0, 0, 0}, 1e9)->facet, 13u);
}

TEST(ModelIndex, FirstCallersShareOneIndexOverTheTriangles) {
  geom::TaggedPlc plc;
  plc.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  plc.triangles = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  const auto model = std::make_shared<const Model>(plc, Brep{});
  std::vector<std::shared_ptr<const FacetBvh>> got(8);
  std::vector<std::thread> threads;
  // Eight threads call index() at once; each writes only its own slot i.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = model->index(); });
  for (auto& t : threads) t.join();
  // All pointers equal means one shared index, not one per caller.
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  ASSERT_EQ(got[0]->triangles().size(), 4u);
  // Triangle 1 is (0, 1, 3), whose third corner is vertex 3 = (0, 0, 1): facet order follows the
  // complex.
  EXPECT_EQ(got[0]->triangles()[1][2], (P3{0, 0, 1}));
  // The triangle (0, 2, 3) lies in x = 0.
  const auto hit = got[0]->nearest_where({-1.0, 0.2, 0.2}, [](std::uint32_t id) { return id != 0; });
  EXPECT_EQ(hit->facet, 2u);
  EXPECT_EQ(hit->value, 1.0);
}

}  // namespace
}  // namespace tolvex::brep
