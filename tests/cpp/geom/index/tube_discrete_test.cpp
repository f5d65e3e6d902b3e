/*
 * Tests path projection, triangle projection and discrete surfaces. TubePath is checked for its
 * two-node minimum, for clamping to segment ends, for a global closest-segment search that matches
 * a scan over all segments, and for a local walk from a hint that stops at the first local
 * minimum. closest_on_triangle is compared with dense barycentric sampling. DiscreteSurface is
 * checked for curvature radii on tessellated cylinders, closest-facet hits with unit normals, and
 * index validation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

using P3 = std::array<double, 3>;

double dist(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(TubePath, NeedsTwoNodes) {
  try {
    // Reaching ADD_FAILURE would mean a single node did not throw. The message is also compared
    // exactly.
    TubePath t({{0, 0, 0}});
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "tube path needs at least 2 nodes");
  }
}

TEST(TubePath, ProjectsOntoSegmentsAndEnds) {
  const TubePath one({{0, 0, 0}, {2, 0, 0}});
  // With one segment, even a hint of 50 yields segment 0.
  for (std::size_t hint : {0u, 1u, 50u}) EXPECT_EQ(one.closest_near({5, 1, 0}, hint).segment, 0u);
  // (5, 1, 0) lies past the end, so it clamps to (2, 0, 0), while (1, 3, 0) drops to the interior
  // foot (1, 0, 0).
  EXPECT_EQ(one.closest_with_segment({5, 1, 0}).point, (P3{2, 0, 0}));
  EXPECT_EQ(one.closest_with_segment({1, 3, 0}).point, (P3{1, 0, 0}));
  const TubePath zero({{1, 1, 1}, {1, 1, 1}});
  // A zero-length segment projects every query onto its single point.
  EXPECT_EQ(zero.closest_with_segment({4, 0, 2}).point, (P3{1, 1, 1}));
}

TEST(TubePath, GlobalSearchMatchesBruteForce) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  // A random walk of 401 nodes, with steps of at most 1 per axis, gives 400 segments that may
  // cross themselves.
  std::vector<P3> nodes{{0, 0, 0}};
  for (int i = 0; i < 400; ++i) {
    const P3& l = nodes.back();
    nodes.push_back({l[0] + step(rng), l[1] + step(rng), l[2] + step(rng)});
  }
  const TubePath t(nodes);
  std::uniform_real_distribution<double> pos(-15.0, 15.0);
  for (int i = 0; i < 100; ++i) {
    const P3 q{pos(rng), pos(rng), pos(rng)};
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s + 1 < nodes.size(); ++s) best = std::min(best, project_on_segment(q, nodes[s], nodes[s + 1]).d2);
    const TubePath::Hit h = t.closest_with_segment(q);
    // Squared distances are compared rather than indices, since neighbouring segments share
    // endpoints and can tie.
    EXPECT_EQ(project_on_segment(q, nodes[h.segment], nodes[h.segment + 1]).d2, best);
  }
}

TEST(TubePath, LocalWalkMovesWhileStrictlyNearerAndStopsAtLocalMinima) {
  std::vector<P3> line;
  for (int i = 0; i <= 10; ++i) line.push_back({double(i), 0, 0});
  const TubePath straight(line);
  // Starting from hint 9 the walk moves back to segment 2, whose span x in [2, 3] contains the
  // foot (2.5, 0, 0).
  const TubePath::Hit h = straight.closest_near({2.5, 1, 0}, 9);
  EXPECT_EQ(h.segment, 2u);
  EXPECT_EQ(h.point, (P3{2.5, 0, 0}));
  // A U-turn: from the far arm the walk stops at its own local minimum although the near
  // arm is closer.
  const TubePath u({{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {8, 2, 0}, {4, 2, 0}, {0, 2, 0}, {0, 2.1, 0}});
  const P3 q{3, 1.9, 0};
  // From hint 4 the walk already sits on the nearest segment, at distance 0.1. From hint 0 it
  // stays on segment 0 at distance 1.9, because segment 1's nearest point (4, 0, 0) lies about
  // 2.15 away.
  EXPECT_EQ(u.closest_near(q, 4).segment, 4u);
  EXPECT_EQ(u.closest_near(q, 0).segment, 0u);
  EXPECT_EQ(u.closest_with_segment(q).segment, 4u);
}

TEST(ClosestOnTriangle, MatchesDenseBarycentricSampling) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> pos(-2.0, 2.0);
  for (int i = 0; i < 200; ++i) {
    const P3 a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)}, c{pos(rng), pos(rng), pos(rng)};
    const P3 q{pos(rng), pos(rng), pos(rng)};
    const P3 p = closest_on_triangle(q, a, b, c);
    double dense = std::numeric_limits<double>::infinity();
    const int n = 120;
    for (int s = 0; s <= n; ++s) {
      for (int t = 0; s + t <= n; ++t) {
        // The samples with s + t <= 120 cover the triangle at steps of 1/120 along both edges.
        const double x = double(s) / n, y = double(t) / n;
        const P3 r{a[0] + (b[0] - a[0]) * x + (c[0] - a[0]) * y, a[1] + (b[1] - a[1]) * x + (c[1] - a[1]) * y,
                   a[2] + (b[2] - a[2]) * x + (c[2] - a[2]) * y};
        dense = std::min(dense, dist(r, q));
      }
    }
    EXPECT_LE(dist(p, q), dense + 1e-12);
    // The 0.05 slack allows for the sampling grid's spacing on triangles with vertices in [-2,
    // 2]^3.
    EXPECT_GE(dist(p, q), dense - 0.05);
  }
}

// A closed cylinder band of radius r: `around` facets around, `rows` rows of height h.
DiscreteSurface cylinder(double r, int around, int rows, double h) {
  std::vector<P3> pts;
  std::vector<DiscreteSurface::Tri> tris;
  const double pi = std::acos(-1.0);
  // rows + 1 rings of `around` points each, at heights j*h.
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i < around; ++i) {
      const double a = 2 * pi * i / around;
      pts.push_back({r * std::cos(a), r * std::sin(a), j * h});
    }
  }
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < around; ++i) {
      // ii % around wraps the last column back to the first, which closes the band.
      const auto v = [&](int ii, int jj) { return std::uint32_t(jj * around + (ii % around)); };
      tris.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
      tris.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
    }
  }
  return DiscreteSurface(std::move(pts), std::move(tris));
}

TEST(DiscreteSurface, CurvatureRadiiFollowTheBend) {
  // Fine and coarse facets alike: a coarse tessellation bends as much per facet as the
  // curve it stands for, and a radius raised to a few facet sizes would let the sizing
  // cut across it (a shaft of eight facets around meshed as a square).
  struct Case {
    double r;
    int around;
    int rows;
    double h;
  };
  for (const Case& c : {Case{5.0, 160, 4, 0.15}, Case{1.0, 6, 1, 1.0}, Case{2.0, 8, 2, 1.0}, Case{1.0, 12, 3, 0.3}}) {
    SCOPED_TRACE(c.around);
    const DiscreteSurface cyl = cylinder(c.r, c.around, c.rows, c.h);
    for (std::size_t f = 0; f < cyl.triangles().size(); ++f) {
      // Centroids of neighbours sit closer together than the arc between their facets'
      // middles, so the estimate runs somewhat below r; it never overshoots.
      EXPECT_GT(cyl.radii()[f], 0.6 * c.r) << f;
      EXPECT_LT(cyl.radii()[f], 1.01 * c.r) << f;
      // A cylinder's normals are horizontal, so the x and y parts alone have unit length.
      EXPECT_NEAR(std::hypot(cyl.normals()[f][0], cyl.normals()[f][1]), 1.0, 1e-12);
    }
  }
  // Flat patch and isolated facet: nothing bends.
  const DiscreteSurface flat({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
                             {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
  for (double rad : flat.radii()) EXPECT_EQ(rad, std::numeric_limits<double>::infinity());
}

TEST(DiscreteSurface, ClosestFacetProjectsAndReportsTheUnitNormal) {
  // Facet 0 lies in the plane z = 0 and facet 1 in the plane y = 0. By their winding, the cross
  // products are (0, 0, 4) and (0, -4, 0).
  const DiscreteSurface s({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 0, 0}, {7, 0, 0}, {5, 0, 2}}, {{0, 1, 2}, {3, 4, 5}});
  const DiscreteSurface::Hit h = s.closest_facet({0.5, 0.5, 3});
  EXPECT_EQ(h.facet, 0u);
  EXPECT_EQ(h.point, (P3{0.5, 0.5, 0}));
  EXPECT_EQ(h.normal, (P3{0, 0, 1}));
  const DiscreteSurface::Hit g = s.closest_facet({5.5, 4, 0.5});
  EXPECT_EQ(g.facet, 1u);
  EXPECT_EQ(g.normal, (P3{0, -1, 0}));

  // With no facets, the query point comes back unchanged, with normal +z and facet 0.
  const DiscreteSurface none({}, {});
  const DiscreteSurface::Hit n = none.closest_facet({1, 2, 3});
  EXPECT_EQ(n.point, (P3{1, 2, 3}));
  EXPECT_EQ(n.normal, (P3{0, 0, 1}));
  EXPECT_EQ(n.facet, 0u);

  const DiscreteSurface degenerate({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}});
  // Collinear vertices give a zero cross product, and the normal stays zero instead of being
  // scaled.
  EXPECT_EQ(degenerate.normals()[0], (P3{0, 0, 0}));
}

TEST(DiscreteSurface, RefusesVertexIndicesOutOfRange) {
  // Index 3 refers past the three vertices given.
  EXPECT_THROW(DiscreteSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}), InternalError);
}

}  // namespace
}  // namespace tolvex::geom
