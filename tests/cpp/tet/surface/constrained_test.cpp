#include "tet/surface/constrained.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "platform/error.hpp"
#include "tet/surface/level_grid.hpp"
#include "tet/surface/planar_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using fixtures::Picture;
using fixtures::Seg;

const SizeFn kUnit = [](const P2&) { return 1.0; };

TEST(MeshConstrained, FewerThanThreePointsComeBackWithoutTriangles) {
  for (const std::vector<P2>& pts : {std::vector<P2>{}, std::vector<P2>{{0, 0}}, std::vector<P2>{{0, 0}, {1, 0}}}) {
    const std::vector<Seg> segs = pts.size() == 2 ? std::vector<Seg>{{0, 1}} : std::vector<Seg>{};
    const PlanarMesh m = mesh_constrained(1.0, 28, pts, segs, kUnit, [](const P2&) { return true; });
    EXPECT_EQ(m.points, pts);
    EXPECT_TRUE(m.triangles.empty());
  }
}

TEST(MeshConstrained, ASegmentBeyondThePointsIsAnInternalError) {
  EXPECT_THROW(mesh_constrained(1.0, 28, {{0, 0}, {1, 0}, {0, 1}}, {{0, 3}}, kUnit, [](const P2&) { return true; }),
               InternalError);
}

// An equilateral triangle of side L cut into four by its side midpoints: the three
// corner triangles' circumcentres lie inside the diametral circles of the half sides and
// never get a point; the middle one's (the centroid) does exactly when its circumradius
// R = L / (2 sqrt 3) exceeds 0.8 times the size.
TEST(MeshConstrained, CircumradiusRuleAtTheDefaultAngle) {
  const double l = 2.0, s = std::sqrt(3.0);
  const std::vector<P2> pts = {{0, 0}, {l, 0}, {l / 2, l * s / 2}, {l / 2, 0}, {3 * l / 4, l * s / 4}, {l / 4, l * s / 4}};
  const std::vector<Seg> segs = {{0, 3}, {0, 5}, {1, 3}, {1, 4}, {2, 4}, {2, 5}};
  const double r = l / (2 * s);
  const P2 centroid{l / 2, l * s / 6};
  const PipRows rows = PipRows::build({{pts[0], pts[1], pts[2]}});
  const auto inside = [&](const P2& q) { return rows.contains(q); };
  struct Case {
    double ratio;
    std::size_t points, triangles;
  };
  for (const Case& c : {Case{0.8, 6, 4}, Case{0.81, 7, 6}}) {
    // A hair more size than R / ratio keeps rounding from tipping the good case over.
    const double h = r / c.ratio * (c.ratio == 0.8 ? 1 + 1e-12 : 1.0);
    const PlanarMesh m = mesh_constrained(NAN, 28, pts, segs, [&](const P2&) { return h; }, inside);
    ASSERT_EQ(m.points.size(), c.points) << "ratio " << c.ratio;
    EXPECT_EQ(m.triangles.size(), c.triangles) << "ratio " << c.ratio;
    if (c.points == 7) {
      EXPECT_NEAR(m.points[6][0], centroid[0], 1e-12);
      EXPECT_NEAR(m.points[6][1], centroid[1], 1e-12);
    }
  }
}

struct DomainCase {
  const char* name;
  std::vector<fixtures::Loop> polygons;
  SizeFn size;
};

std::vector<DomainCase> domain_cases() {
  const SizeFn uniform = [](const P2&) { return 0.5; };
  const SizeFn graded = [](const P2& p) { return 0.15 + 0.12 * std::hypot(p[0] - 1, p[1] - 1); };
  const fixtures::Loop ell{{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}, false};
  return {
      {"square, uniform", {fixtures::rectangle_loop(0, 0, 10, 10)}, uniform},
      {"square, graded", {fixtures::rectangle_loop(0, 0, 10, 10)}, graded},
      {"annulus, uniform", {fixtures::circle(5, 5, 5), fixtures::circle(5.5, 5, 2)}, uniform},
      {"annulus, graded", {fixtures::circle(5, 5, 5), fixtures::circle(5.5, 5, 2)}, graded},
      {"L-shape, uniform", {ell}, uniform},
      {"L-shape, graded", {ell}, graded},
  };
}

class MeshConstrainedDomain : public ::testing::TestWithParam<int> {};

TEST_P(MeshConstrainedDomain, KeepsTheBoundaryFillsTheInsideAndReachesTheMinimumAngle) {
  const DomainCase c = domain_cases()[static_cast<std::size_t>(GetParam())];
  const Picture pic = fixtures::sampled(c.polygons, c.size);
  const PipRows rows = PipRows::build(pic.loops);
  const auto inside = [&](const P2& q) { return rows.contains(q); };
  double h0 = INFINITY;
  for (const P2& p : pic.points) h0 = std::fmin(h0, c.size(p));
  const PlanarMesh m = mesh_constrained(h0, 28, pic.points, pic.segments, c.size, inside);

  // Input points unchanged and first; every added point inside and off the segments.
  ASSERT_GE(m.points.size(), pic.points.size());
  for (std::size_t i = 0; i < pic.points.size(); ++i) ASSERT_EQ(m.points[i], pic.points[i]) << c.name;
  for (std::size_t i = pic.points.size(); i < m.points.size(); ++i) {
    const P2& p = m.points[i];
    ASSERT_TRUE(inside(p)) << c.name << ": point " << i;
    for (const auto& [a, b] : pic.segments) {
      ASSERT_GT(fixtures::segment_distance(p, pic.points[a], pic.points[b]), 0.05 * c.size(p)) << c.name;
    }
  }
  // Counterclockwise triangles that tile the domain exactly: none in a hole or outside a
  // concave corner, and every segment an edge of exactly one of them.
  double area = 0;
  std::map<Seg, int> edges;
  for (const auto& t : m.triangles) {
    const double a = fixtures::signed_area(m.points[t[0]], m.points[t[1]], m.points[t[2]]);
    ASSERT_GT(a, 0) << c.name;
    area += a;
    for (int k = 0; k < 3; ++k) {
      const std::size_t x = t[k], y = t[(k + 1) % 3];
      ++edges[{std::min(x, y), std::max(x, y)}];
    }
  }
  EXPECT_NEAR(area, pic.area, 1e-9 * pic.area) << c.name;
  for (const Seg& s : pic.segments) EXPECT_EQ(edges[s], 1) << c.name << ": segment " << s.first << "-" << s.second;
  for (const auto& [e, count] : edges) {
    if (!std::binary_search(pic.segments.begin(), pic.segments.end(), e)) {
      ASSERT_EQ(count, 2) << c.name << ": inner edge " << e.first << "-" << e.second;
    }
  }
  EXPECT_GE(fixtures::min_angle_deg(m.points, m.triangles), 28.0) << c.name;
  // Refinement went as far as the size asks: no edge much longer than the size.
  double worst = 0;
  for (const auto& [e, count] : edges) {
    const P2& a = m.points[e.first];
    const P2& b = m.points[e.second];
    const P2 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
    worst = std::max(worst, std::hypot(a[0] - b[0], a[1] - b[1]) / c.size(mid));
  }
  EXPECT_LT(worst, 2.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Domains, MeshConstrainedDomain, ::testing::Range(0, 6));

TEST(MeshConstrained, NoUsableSmallestSizeSkipsTheFillButStillRefines) {
  const Picture pic = fixtures::sampled({fixtures::rectangle_loop(0, 0, 4, 4)}, kUnit);
  const PipRows rows = PipRows::build(pic.loops);
  const auto inside = [&](const P2& q) { return rows.contains(q); };
  const PlanarMesh filled = mesh_constrained(1.0, 28, pic.points, pic.segments, kUnit, inside);
  for (const double h0 : {double(INFINITY), 0.0, -1.0, double(NAN)}) {
    const PlanarMesh m = mesh_constrained(h0, 28, pic.points, pic.segments, kUnit, inside);
    EXPECT_GT(m.points.size(), pic.points.size()) << h0;
    EXPECT_NE(m.points, filled.points) << h0;
    EXPECT_GE(fixtures::min_angle_deg(m.points, m.triangles), 28.0) << h0;
  }
}

struct SpreadCase {
  double edge;  // the size along the border
  double inner;  // the size inside, where the grading reaches it
};

class MeshConstrainedSpread : public ::testing::TestWithParam<SpreadCase> {};

// Sizes from a fine border up to a coarse inside: every point refinement adds keeps its
// distance from the others however far the sizes spread, so that no patch far finer than
// the size grows in the middle.
TEST_P(MeshConstrainedSpread, TheInsideKeepsItsSizeBesideAFineBorder) {
  const SpreadCase c = GetParam();
  const SizeFn size = [&](const P2& p) {
    const double d = std::fmin(std::fmin(p[0], 1 - p[0]), std::fmin(p[1], 1 - p[1]));
    return std::fmin(c.edge + 0.5 * std::fmax(d, 0.0), c.inner);
  };
  const Picture pic = fixtures::sampled({fixtures::rectangle_loop(0, 0, 1, 1)}, size);
  const PipRows rows = PipRows::build(pic.loops);
  const auto inside = [&](const P2& q) { return rows.contains(q); };
  const PlanarMesh m = mesh_constrained(c.edge, 28, pic.points, pic.segments, size, inside);
  double finest = INFINITY;
  for (const auto& t : m.triangles) {
    const P2 &a = m.points[t[0]], &b = m.points[t[1]], &d = m.points[t[2]];
    const P2 mid{(a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3};
    if (size(mid) < c.inner) continue;
    const double longest = std::fmax(std::fmax(std::hypot(a[0] - b[0], a[1] - b[1]), std::hypot(b[0] - d[0], b[1] - d[1])),
                                     std::hypot(d[0] - a[0], d[1] - a[1]));
    finest = std::fmin(finest, longest / c.inner);
  }
  EXPECT_GT(finest, 0.45);
}

INSTANTIATE_TEST_SUITE_P(Spreads, MeshConstrainedSpread,
                         ::testing::Values(SpreadCase{1e-4, 0.08}, SpreadCase{5e-4, 0.05}));

}  // namespace
}  // namespace tolvex::tet::surface
