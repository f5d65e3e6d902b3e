// Flat images of facets: the overlap test, the flat that accepts facets one by one, and
// the facet chart that locates chart points on its facets and lifts them back.

#include "tet/surface/chart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tet/surface/curved_fixtures.hpp"
#include "tet/surface/map.hpp"

namespace tolvex::tet::surface {
namespace {

using V3 = std::array<double, 3>;

TEST(Overlap, TouchingTrianglesDoNotOverlapAndCrossingOnesDo) {
  const FlatTri a{{{0, 0}, {1, 0}, {0, 1}}};
  struct Case {
    const char* what;
    FlatTri b;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"shares an edge", {{{1, 0}, {0, 1}, {1, 1}}}, false},
      {"shares a corner", {{{1, 0}, {2, 0}, {2, 1}}}, false},
      {"reaches in", {{{0.2, 0.2}, {2, 0}, {2, 1}}}, true},
      {"inside", {{{0.1, 0.1}, {0.2, 0.1}, {0.1, 0.2}}}, true},
      {"clockwise, across", {{{0.5, -1}, {0.5, 2}, {2, 0.5}}}, true},
      {"far", {{{5, 5}, {6, 5}, {5, 6}}}, false},
      {"NaN", {{{std::nan(""), 0}, {6, 5}, {5, 6}}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlap(a, c.b), c.overlaps) << c.what;
    EXPECT_EQ(overlap(c.b, a), c.overlaps) << c.what << " (swapped)";
  }
}

TEST(Flat, AcceptsFacetsUnfoldedAndRefusesOneFoldedBack) {
  Flat flat({1, 0, 0}, {0, 1, 0}, 1.0);
  EXPECT_TRUE(flat.try_add({V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}));
  EXPECT_TRUE(flat.try_add({V3{1, 0, 0}, V3{1, 1, 0.3}, V3{0, 1, 0}}));  // the neighbour, unfolded
  // Folded back over the first facet across their shared edge.
  EXPECT_FALSE(flat.try_add({V3{1, 0, 0}, V3{0, 1, 0}, V3{0.2, 0.2, 0.5}}));
  EXPECT_EQ(flat.tris().size(), 2u);
  // Seen edge-on: a segment in the plane, refused only where it crosses a triangle.
  EXPECT_TRUE(flat.try_add({V3{0, 2, 0}, V3{1, 2, 0}, V3{0.5, 2, 1}}));
  EXPECT_FALSE(flat.try_add({V3{0.2, -1, 0}, V3{0.2, 3, 0}, V3{0.2, 1, 1}}));
  EXPECT_EQ(flat.tris().size(), 3u);
}

// Facets whose images touch without sharing what touches in space: two stretches of a
// piece's outline would lie on each other in its chart, a boundary that crosses itself
// however finely it is sampled. Only a flat that is asked to refuses them.
TEST(Flat, UnderSharedCornersRefusesImagesThatLieAlongEachOtherApartInSpace) {
  // The first facet, below the line y = 0 of the image, on the plane z = 0.
  const std::array<V3, 3> first{V3{0, -1, 0}, V3{2, 0, 0}, V3{0, 0, 0}};
  struct Case {
    const char* what;
    std::array<V3, 3> second;
    bool any;     // accepted under Touch::Any
    bool shared;  // accepted under Touch::SharedCorners
  };
  const std::vector<Case> cases = {
      {"its neighbour across the edge", {V3{0, 0, 0}, V3{2, 0, 0}, V3{1, 1, 0.2}}, true, true},
      // A ledge: above y = 0 one level up, along the first facet's edge in the image.
      {"along its edge, a level up", {V3{0.5, 0, 1}, V3{1.5, 0, 1}, V3{1, 1, 1}}, true, false},
      {"at a corner of its edge, a level up", {V3{2, 0, 1}, V3{3, 0, 1}, V3{2.5, 1, 1}}, true, false},
      {"a level up, clear of it", {V3{0.5, 0.1, 1}, V3{1.5, 0.1, 1}, V3{1, 1, 1}}, true, true},
      {"one corner shared, an edge along its edge", {V3{0, 0, 0}, V3{1, 0, 1}, V3{0.5, 1, 1}}, true, false},
      {"one corner shared, fanned out", {V3{0, 0, 0}, V3{1, 1, 1}, V3{-1, 1, 1}}, true, true},
      {"reaching into it", {V3{0.5, -0.1, 1}, V3{1.5, 0, 1}, V3{1, 1, 1}}, false, false},
  };
  // The same facets far out, where a part sits in assembly coordinates, decide alike.
  auto moved = [](const std::array<V3, 3>& f, double by) {
    std::array<V3, 3> out = f;
    for (V3& p : out) p = {p[0] + by, p[1] + by, p[2] + by};
    return out;
  };
  for (const Case& c : cases) {
    for (const auto touch : {Flat::Touch::Any, Flat::Touch::SharedCorners}) {
      // A coarse and a fine grid: the touching images meet in a cell of both.
      for (const double cell : {0.3, 10.0}) {
        for (const double by : {0.0, 1e5, -3e6}) {
          Flat flat({1, 0, 0}, {0, 1, 0}, cell, touch);
          ASSERT_TRUE(flat.try_add(moved(first, by)));
          EXPECT_EQ(flat.try_add(moved(c.second, by)), touch == Flat::Touch::Any ? c.any : c.shared)
              << c.what << (touch == Flat::Touch::Any ? " (any)" : " (shared corners)") << " cell " << cell
              << " moved by " << by;
        }
      }
    }
  }
}

// The flat tests a new facet against the triangles of the cells its box covers, or
// against every triangle when its box covers too many cells: both must decide alike.
TEST(Flat, DecidesAlikeThroughItsGridAndThroughTheFullScan) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> at(0.0, 10.0);
  std::uniform_real_distribution<double> off(-0.6, 0.6);
  std::vector<std::array<V3, 3>> facets;
  for (int k = 0; k < 400; ++k) {
    const V3 a{at(rng), at(rng), at(rng)};
    // Small facets, and now and then a sliver right across the picture.
    const double s = k % 17 == 0 ? 12.0 : 1.0;
    facets.push_back({a, V3{a[0] + s * off(rng), a[1] + off(rng), a[2]}, V3{a[0] + off(rng), a[1] + s * off(rng), a[2]}});
  }
  // Cells of 0.7 (the grid path), 1e-9 (every box too wide: the scan) and 1e6 (one cell).
  std::vector<std::vector<bool>> got;
  for (const double cell : {0.7, 1e-9, 1e6}) {
    Flat flat({1, 0, 0}, {0, 1, 0}, cell);
    std::vector<bool>& accepted = got.emplace_back();
    for (const auto& f : facets) accepted.push_back(flat.try_add(f));
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_GT(std::count(got[0].begin(), got[0].end(), true), 20);
  EXPECT_GT(std::count(got[0].begin(), got[0].end(), false), 20);
}

TEST(FacetChart, TakesItsFrameFromTheSmallestComponentOfTheNormal) {
  const brep::Surface s = testing::sphere(1);
  const std::vector<Corners> facets{{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}};
  const auto z = Chart::of_facets(s, facets, {0, 0, 1});
  ASSERT_TRUE(z);
  EXPECT_EQ(z->u, (V3{0, 1, 0}));
  EXPECT_EQ(z->v, (V3{-1, 0, 0}));
  EXPECT_EQ(z->facing, (V3{0, 0, 1}));
  EXPECT_EQ(z->origin, (V3{1.0 / 3, 1.0 / 3, 0}));
  const auto x = Chart::of_facets(s, facets, {1, 0, 0});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->u, (V3{0, 0, 1}));
  EXPECT_EQ(x->v, (V3{0, -1, 0}));
  EXPECT_FALSE(Chart::of_facets(s, facets, {0, 0, 0}));
  EXPECT_FALSE(Chart::of_facets(s, facets, {std::nan(""), 0, 1}));
}

TEST(FacetChart, CosinesMeasureEachFacetsTiltAgainstTheNormal) {
  const brep::Surface s = testing::sphere(1);
  const double c = std::cos(testing::kPi / 3);
  const double d = std::sin(testing::kPi / 3);
  const std::vector<Corners> facets{
      {V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}},       // facing the normal
      {V3{0, 0, 0}, V3{1, 0, 0}, V3{0, c, d}},       // 60 degrees off
      {V3{0, 0, 0}, V3{0, 1, 0}, V3{1, 0, 0}},       // turned away
      {V3{0, 0, 0}, V3{1, 0, 0}, V3{2, 0, 0}},       // no normal
  };
  const auto chart = Chart::of_facets(s, facets, {0, 0, 1});
  ASSERT_TRUE(chart && chart->facets);
  const auto& f = *chart->facets;
  EXPECT_EQ(f[0].cosine, 1.0);
  EXPECT_NEAR(f[1].cosine, 0.5, 1e-15);
  EXPECT_EQ(f[2].cosine, -1.0);
  EXPECT_EQ(f[3].cosine, 1.0);
}

// Two facets of a roof folded along x = 1, and one far out.
Chart roof() {
  static const brep::Surface s = testing::sphere(1);
  const std::vector<Corners> facets{{V3{0, 0, 0}, V3{1, 0, 0.5}, V3{1, 1, 0.5}},
                                    {V3{1, 0, 0.5}, V3{2, 0, 0}, V3{1, 1, 0.5}},
                                    {V3{9, 9, 0}, V3{10, 9, 0}, V3{10, 10, 0}}};
  return *Chart::of_facets(s, facets, {0, 0, 1});
}

TEST(FacetChart, LocatesChartPointsOnTheirFacets) {
  const Chart chart = roof();
  const auto& f = *chart.facets;
  auto at = [&](const V3& p) { return chart.to_chart(p); };
  // Inside the first facet, and just across the fold in the second.
  const auto inside = at({0.8, 0.3, 0.4});
  const Location a = chart.locate_full(inside[0], inside[1]);
  EXPECT_EQ(a.facet, 0u);
  EXPECT_TRUE(a.inside);
  EXPECT_NEAR(a.weights[0] + a.weights[1] + a.weights[2], 1.0, 1e-15);
  const auto across = at({1.0 + 1e-6, 0.5, 0.5});
  EXPECT_EQ(chart.locate_full(across[0], across[1]).facet, 1u);
  // Far from every facet: the nearest centroid's facet, taken as inside.
  const auto far = at({60, 60, 0});
  const Location c = chart.locate_full(far[0], far[1]);
  EXPECT_EQ(c.facet, 2u);
  EXPECT_TRUE(c.inside);
  // Beside a facet but within reach of the grid: not inside, weights clamped.
  const auto beside = at({-0.5, 0.2, 0});
  const Location b = chart.locate_full(beside[0], beside[1]);
  EXPECT_EQ(b.facet, 0u);
  EXPECT_FALSE(b.inside);
  for (const double w : b.weights) EXPECT_GE(w, 0.0);
  // The corners of a facet lift to its corners in space; the first facet's interior
  // lifts onto its slanted plane.
  for (std::size_t k = 0; k < f.size(); ++k) {
    for (int i = 0; i < 3; ++i) {
      const V3 p = chart.on_facets(f[k].flat[i][0], f[k].flat[i][1]);
      for (int a3 = 0; a3 < 3; ++a3) EXPECT_NEAR(p[a3], f[k].space[i][a3], 1e-12);
    }
  }
  const V3 lifted = chart.on_facets(inside[0], inside[1]);
  EXPECT_NEAR(lifted[2], 0.4, 1e-12);
  const Chart plane = Chart::plane({{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}});
  EXPECT_EQ(plane.on_facets(1, 2), (V3{1, 3, 5}));
  EXPECT_THROW(plane.locate_full(0, 0), InternalError);
}

TEST(FacetChart, MapsThroughTheFacetsOntoTheCarrierWithTheirTilt) {
  // Facets under a unit sphere's cap: the lift lands on the sphere, the size stretches by
  // the facet's cosine, and the chart covers only its facets.
  const brep::Surface s = testing::sphere(1);
  const double h = 0.3;
  const std::vector<Corners> facets{{V3{0, 0, 1}, V3{h, 0, 1}, V3{0, h, 1}},
                                    {V3{h, 0, 1}, V3{2 * h, 0, 1 - h}, V3{h, h, 1}}};  // slanted
  const Map map{*Chart::of_facets(s, facets, {0, 0, 1})};
  ASSERT_FALSE(map.is_plane_chart());
  const auto q = map.to_chart({0.05, 0.05, 1});
  const V3 p = map.lift(q);
  EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1.0, 1e-12);
  const V3 on = map.size_point(q);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(on[a], (V3{0.05, 0.05, 1})[a], 1e-15);
  EXPECT_EQ(map.stretch(q), 1.0);
  EXPECT_TRUE(map.covers(q));
  const auto slanted = map.to_chart({1.2 * h, 0.2 * h, 1 - 0.3 * h});
  EXPECT_NEAR(map.stretch(slanted), 1 / std::sqrt(2.0), 1e-12);
  EXPECT_FALSE(map.covers(map.to_chart({-0.1, 0.1, 1})));
  EXPECT_EQ(map.cap(q), std::numeric_limits<double>::infinity());
  // A plane chart covers the whole plane.
  const Map plane{Chart::plane({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})};
  EXPECT_TRUE(plane.is_plane_chart());
  EXPECT_TRUE(plane.covers({1e9, -1e9}));
}

TEST(FacetChart, LiftsOntoTheCarrierOverTheChartPoint) {
  // The top half of an octahedron under the unit sphere: its facets stand far off the
  // sphere, so the nearest sphere point to a point of a facet lies well beside the line
  // along the chart's normal; the lift lands on that line.
  const brep::Surface s = testing::sphere(1);
  const std::vector<Corners> facets{{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}},
                                    {V3{0, 1, 0}, V3{-1, 0, 0}, V3{0, 0, 1}},
                                    {V3{-1, 0, 0}, V3{0, -1, 0}, V3{0, 0, 1}},
                                    {V3{0, -1, 0}, V3{1, 0, 0}, V3{0, 0, 1}}};
  const auto chart = Chart::of_facets(s, facets, {0, 0, 1});
  ASSERT_TRUE(chart);
  double nearest_off = 0.0;
  for (double x = -0.6; x <= 0.6; x += 0.15) {
    for (double y = -0.6; y <= 0.6; y += 0.15) {
      const V3 p = chart->lift(x, y);
      EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1.0, 1e-12);
      const auto q = chart->to_chart(p);
      EXPECT_NEAR(q[0], x, 1e-9);
      EXPECT_NEAR(q[1], y, 1e-9);
      const auto r = chart->to_chart(s.closest(chart->on_facets(x, y)).first);
      nearest_off = std::fmax(nearest_off, std::hypot(r[0] - x, r[1] - y));
    }
  }
  EXPECT_GT(nearest_off, 0.05);
  const Chart plane = Chart::plane({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_THROW(plane.lift(0, 0), InternalError);
}

}  // namespace
}  // namespace tolvex::tet::surface
