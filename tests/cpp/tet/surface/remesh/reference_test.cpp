// Where a remeshed face lies: the triangle fit test and the projection, on facets and on
// a carrier surface.

#include "tet/surface/remesh/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tet/surface/remesh/remesh_fixtures.hpp"

namespace tolvex::tet::surface::remesh {
namespace {

using namespace testing;

brep::Surface unit_sphere() { return brep::Surface::Sphere{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1.0}; }
brep::Surface xy_plane() { return brep::Surface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

// Two triangles over [0, 1]² in the plane z = 0, facing +z.
std::vector<Facet> unit_square() { return {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}}; }

TEST(ClosestOnTri, ReturnsTheCornerSideOrFootByTheRegionOfThePoint) {
  const Point a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  struct Case {
    Point p, want;
  };
  const std::vector<Case> cases = {
      {{-1, -1, 3}, a}, {{3, -0.5, 1}, b}, {{-0.5, 3, -1}, c},   // corners
      {{1, -2, 0}, {1, 0, 0}}, {{-3, 1, 2}, {0, 1, 0}}, {{2, 2, 5}, {1, 1, 0}},  // sides
      {{0.5, 0.5, 4}, {0.5, 0.5, 0}},  // above the inside: the foot of the perpendicular
  };
  for (const Case& k : cases) {
    const Point q = closest_on_tri(k.p, a, b, c);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q[i], k.want[i]);
  }
}

// A triangle through the line y = 0.3, z = -0.1 tilted by `angle` radians about x.
Facet tilted(double angle) {
  return {{{0.2, 0.3, -0.1}, {0.6, 0.3, -0.1}, {0.4, 0.3 + 0.4 * std::cos(angle), -0.1 + 0.4 * std::sin(angle)}}};
}

TEST(Reference, FitsRefusesDegenerateFarAndReversedTrianglesInBothModes) {
  const brep::Surface plane = xy_plane();
  struct Case {
    const char* what;
    Facet tri;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"on the face", {{{0.2, 0.2, 0}, {0.6, 0.2, 0}, {0.4, 0.5, 0}}}, true},
      {"slightly lifted", {{{0.2, 0.2, 0.05}, {0.6, 0.2, 0.05}, {0.4, 0.5, 0.05}}}, true},
      {"zero area", {{{0.2, 0.2, 0}, {0.4, 0.4, 0}, {0.6, 0.6, 0}}}, false},
      // The centroid is 0.2 above, a quarter of the longest side is 0.1.
      {"centroid too far", {{{0.2, 0.2, 0.2}, {0.6, 0.2, 0.2}, {0.4, 0.5, 0.2}}}, false},
      {"wound the other way", {{{0.2, 0.2, 0}, {0.4, 0.5, 0}, {0.6, 0.2, 0}}}, false},
      // 50 degrees: within 60 degrees of the normal; 70 degrees: beyond.
      {"tilted", tilted(0.87), true},
      {"steep", tilted(1.22), false},
  };
  const Reference facets(unit_square(), nullptr);
  const Reference surface(unit_square(), &plane);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(facets.fits(k.tri), k.fits);
    EXPECT_EQ(surface.fits(k.tri), k.fits);
  }
}

TEST(Reference, OnlyATriangleTurnedOverFacesAgainstTheFaceInBothModes) {
  const brep::Surface plane = xy_plane();
  struct Case {
    const char* what;
    Facet tri;
    bool against;
  };
  const std::vector<Case> cases = {
      {"on the face", {{{0.2, 0.2, 0}, {0.6, 0.2, 0}, {0.4, 0.5, 0}}}, false},
      {"wound the other way", {{{0.2, 0.2, 0}, {0.4, 0.5, 0}, {0.6, 0.2, 0}}}, true},
      {"zero area", {{{0.2, 0.2, 0}, {0.4, 0.4, 0}, {0.6, 0.6, 0}}}, false},
      // 70 degrees off the normal does not fit but still faces the face; 110 degrees does not.
      {"steep", tilted(1.22), false},
      {"over", tilted(1.92), true},
  };
  const Reference facets(unit_square(), nullptr);
  const Reference surface(unit_square(), &plane);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(facets.faces_against(k.tri), k.against);
    EXPECT_EQ(surface.faces_against(k.tri), k.against);
  }
  // Between two sheets facing each other, the nearer sheet decides.
  std::vector<Facet> sheets = unit_square();
  for (Facet f : unit_square()) {
    for (Point& p : f) p[2] = 0.1;
    std::swap(f[1], f[2]);
    sheets.push_back(f);
  }
  const Reference two(sheets, nullptr);
  const Facet up{{{0.3, 0.3, 0.08}, {0.6, 0.3, 0.08}, {0.45, 0.5, 0.08}}};  // facing +z, near the upper sheet
  const Facet low{{{0.3, 0.3, 0.02}, {0.6, 0.3, 0.02}, {0.45, 0.5, 0.02}}};
  EXPECT_TRUE(two.faces_against(up));
  EXPECT_FALSE(two.faces_against(low));
}

TEST(Reference, SurfaceSignFollowsTheFacetsAgainstTheSurfaceNormals) {
  const brep::Surface sphere = unit_sphere();
  const std::vector<Facet> out = icosphere(1);
  std::vector<Facet> in = out;
  for (Facet& f : in) std::swap(f[1], f[2]);
  const Reference outward(out, &sphere);
  const Reference inward(in, &sphere);
  EXPECT_EQ(outward.sign(), 1.0);
  EXPECT_EQ(inward.sign(), -1.0);
  // A small triangle near the sphere, wound to face outward: it fits the outward facets
  // only.
  const Point n{0, 0, 1};
  const Facet t{{{0.05, 0, 1}, {-0.05, 0.05, 1}, {-0.05, -0.05, 1}}};
  ASSERT_GT(dot(cross(sub(t[1], t[0]), sub(t[2], t[0])), n), 0.0);
  EXPECT_TRUE(outward.fits(t));
  EXPECT_FALSE(inward.fits(t));
}

TEST(Reference, ProjectPicksTheFacingSheetAndLeavesFarPointsAlone) {
  // Two sheets a little apart: the lower one faces +z, the upper one -z.
  std::vector<Facet> facets = unit_square();
  for (Facet f : unit_square()) {
    for (Point& p : f) p[2] = 0.1;
    std::swap(f[1], f[2]);
    facets.push_back(f);
  }
  const Reference ref(facets, nullptr);
  const Point between{0.5, 0.4, 0.08};  // nearer the upper sheet
  struct Case {
    Point p, n, want;
  };
  const std::vector<Case> cases = {
      {between, {0, 0, 1}, {0.5, 0.4, 0.0}},
      {between, {0, 0, -1}, {0.5, 0.4, 0.1}},
      {between, {1, 0, 0}, between},           // every facet faces away
      {{9, 9, 9}, {0, 0, 1}, {9, 9, 9}},       // no facet within two rings
  };
  for (const Case& k : cases) {
    const Point q = ref.project(k.p, k.n);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q[i], k.want[i]);
  }
  // A carrier surface answers alone, whatever n says.
  const brep::Surface sphere = unit_sphere();
  const Reference on_sphere(icosphere(1), &sphere);
  const Point q = on_sphere.project({0, 0, 2}, {0, 0, -1});
  EXPECT_NEAR(q[2], 1.0, 1e-12);
}

TEST(Reference, DegenerateFacetTakesTheUpwardNormal) {
  std::vector<Facet> facets = unit_square();
  facets.push_back({{{0.2, 0.2, 0.5}, {0.4, 0.4, 0.5}, {0.6, 0.6, 0.5}}});
  const Reference ref(facets, nullptr);
  ASSERT_EQ(ref.normals()[2], (Point{0, 0, 1}));
  // The needle faces +z and lies nearer than the square.
  const Point q = ref.project({0.4, 0.4, 0.45}, {0, 0, 1});
  EXPECT_DOUBLE_EQ(q[2], 0.5);
}

// The rule as written, over every facet: fits asks whether any facet within a quarter of
// the longest side faces the triangle; project takes the nearest facing facet among those
// whose cell box lies within two rings of the point, ring by ring until no further ring
// can hold a nearer one.
bool fits_by_scan(const Reference& ref, const Facet& tri) {
  const Point k = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
  if (!(dot(k, k) > 0.0)) return false;
  const Point n = scale(k, 1.0 / norm(k));
  const Point g = scale(geom::vec::add(geom::vec::add(tri[0], tri[1]), tri[2]), 1.0 / 3.0);
  const double r = 0.25 * std::max({norm(sub(tri[0], tri[1])), norm(sub(tri[1], tri[2])), norm(sub(tri[2], tri[0]))});
  for (std::size_t f = 0; f < ref.facets().size(); ++f) {
    const Facet& t = ref.facets()[f];
    if (dot(ref.normals()[f], n) >= 0.5 && norm(sub(g, closest_on_tri(g, t[0], t[1], t[2]))) <= r) return true;
  }
  return false;
}

Point project_by_scan(const Reference& ref, const Point& p, const Point& n) {
  const auto& grid = ref.grid();
  const auto k0 = grid.key_of(p);
  Point best = p;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::uint64_t m = 0; m <= 2; ++m) {
    for (std::size_t f = 0; f < ref.facets().size(); ++f) {
      const Facet& t = ref.facets()[f];
      Point lo = t[0], hi = t[0];
      for (const Point& c : t) {
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
      }
      const auto kl = grid.key_of(lo), kh = grid.key_of(hi);
      std::uint64_t d = 0;
      for (int a = 0; a < 3; ++a) {
        if (k0[a] < kl[a]) d = std::max<std::uint64_t>(d, kl[a] - k0[a]);
        if (k0[a] > kh[a]) d = std::max<std::uint64_t>(d, k0[a] - kh[a]);
      }
      if (d != m || dot(ref.normals()[f], n) <= 0.0) continue;
      const Point q = closest_on_tri(p, t[0], t[1], t[2]);
      if (norm(sub(p, q)) < best_d) best = q, best_d = norm(sub(p, q));
    }
    if (best_d <= static_cast<double>(m) * grid.cell()) break;
  }
  return best;
}

TEST(Reference, GridAndBoxTreeAnswerAsAScanOfEveryFacet) {
  // A fine bumpy patch with a few huge facets in it: the huge ones go to the box tree,
  // which a grid of the mean facet size would have to list in thousands of cells.
  std::vector<Facet> even = patch(12, 0).facets;
  std::vector<Facet> uneven = patch(40, 0).facets;
  uneven.push_back({{{-30, -30, -0.2}, {30, -30, -0.3}, {0, 30, 0.25}}});
  uneven.push_back({{{-20, 25, 5}, {25, -20, -5}, {30, 30, 0.4}}});
  uneven.push_back({{{-20, 25, 5}, {30, 30, 0.4}, {25, -20, -5}}});
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::uniform_real_distribution<double> w(-0.3, 0.3);
  for (const auto* facets : {&even, &uneven}) {
    const Reference ref(*facets, nullptr);
    if (facets == &uneven) {
      EXPECT_EQ(ref.wide().size(), 3u);
    } else {
      EXPECT_TRUE(ref.wide().empty());
    }
    for (int i = 0; i < 400; ++i) {
      const Point p{u(rng), u(rng), w(rng)};
      const Point n{w(rng), w(rng), i % 2 == 0 ? 1.0 : -1.0};
      const Point q = ref.project(p, n);
      const Point want = project_by_scan(ref, p, n);
      EXPECT_EQ(q, want) << i;
      const double s = 0.02 + 0.1 * std::abs(w(rng));
      const Facet tri{p, geom::vec::add(p, Point{s, 0, w(rng) * s}), geom::vec::add(p, Point{0, s, w(rng) * s})};
      EXPECT_EQ(ref.fits(tri), fits_by_scan(ref, tri)) << i;
    }
  }
}

TEST(Reference, FitsOfATriangleWithAnInfiniteCornerEndsAndRefuses) {
  const Reference ref(unit_square(), nullptr);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(ref.fits({{{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}}));
  EXPECT_FALSE(ref.fits({{{0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}}}));
}

}  // namespace
}  // namespace tolvex::tet::surface::remesh
