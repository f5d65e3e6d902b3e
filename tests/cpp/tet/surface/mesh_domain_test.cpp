// Meshing one face drawn in its chart: extra points, crossing chords, empty domains,
// axis snapping, orientation and the Delaunay flips in space.

#include "tet/surface/mesh_domain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/predicates.hpp"
#include "tet/params.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

namespace log = exact::log;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;
using Tri = std::array<std::size_t, 3>;

// A plane face in the z = 3 plane (or tilted by `lean` on the u axis) over the given
// global points, with a uniform size field.
struct Face {
  std::vector<Point> points;
  SegmentEdges segment_edges;
  brep::Surface surface;
  DomainTree tree;
  MeshParams params;
  Chart chart;

  Face(std::vector<Point> pts, double size, double lean = 0.0)
      : points(std::move(pts)), tree(testing::uniform_field(size, {-10, -10, -10}, {10, 10, 10})) {
    brep::Surface::Plane plane{{0, 0, 3}, {1, 0, lean}, {0, 1, 0}, {0, 0, 1}};
    surface = plane;
    chart = Chart::plane(plane);
  }
  FaceCtx ctx() const {
    return FaceCtx{points, segment_edges, surface, FaceSize{&tree, kUnbounded, nullptr}, params, 5, 1.0, {0, 0, 1}};
  }
  Domain2 loop(std::vector<std::uint32_t> ids) const {
    Domain2 d;
    std::vector<SlotPoint> items;
    for (const auto id : ids) items.emplace_back(Slot::model(id), chart.to_chart(points[id]));
    d.add_loop(items);
    return d;
  }
  Point at(const FaceOut& out, std::size_t v) const {
    const Slot& s = out.slots[v];
    return s.kind == Slot::Kind::Model ? points[s.id] : out.made[s.id];
  }
};

std::vector<Point> square(double side) { return {{0, 0, 3}, {side, 0, 3}, {side, side, 3}, {0, side, 3}}; }

TEST(MeshDomain, ASmallTriangleIsItsOwnMesh) {
  const Face f({{0, 0, 3}, {0, 1, 3}, {1, 0, 3}}, 10.0);
  const auto out = mesh_domain(f.ctx(), Map{f.chart}, f.loop({0, 1, 2}), {});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->made.empty());
  EXPECT_EQ(out->slots, (std::vector<Slot>{Slot::model(0), Slot::model(1), Slot::model(2)}));
  // Turned to face the chart's facing, whatever the loop's order.
  ASSERT_EQ(out->tris.size(), 1u);
  const Tri& t = out->tris[0];
  EXPECT_EQ(std::set<std::size_t>(t.begin(), t.end()), (std::set<std::size_t>{0, 1, 2}));
  EXPECT_GT(cross(sub(f.points[t[1]], f.points[t[0]]), sub(f.points[t[2]], f.points[t[0]]))[2], 0.0);
}

TEST(MeshDomain, AddsExtraPointsInsideAndNotNearAnyDomainPoint) {
  struct Case {
    Point extra;
    bool added;
  };
  const std::vector<Case> cases = {
      {{0.6, 0.5, 3}, false},        // 0.1 h from the lone point at (0.5, 0.5)
      {{0.6000001, 0.5, 3}, true},   // just beyond
      {{1.5, 0.5, 3}, false},        // outside the loop
  };
  for (const Case& c : cases) {
    Face f(square(1), 1.0);
    f.points.push_back({0.5, 0.5, 3});
    Domain2 d = f.loop({0, 1, 2, 3});
    d.add_point(Slot::model(4), {0.5, 0.5});
    const auto out = mesh_domain(f.ctx(), Map{f.chart}, std::move(d), std::vector<Point>{c.extra});
    ASSERT_TRUE(out.has_value());
    const bool added = !out->made.empty() && out->made[0] == c.extra && out->slots[5] == Slot::made(0);
    EXPECT_EQ(added, c.added) << c.extra[0];
  }
}

TEST(MeshDomain, AnExtraPointOnASeamGoesOntoBothItsSides) {
  // A strip closed on itself, as an unrolled face is: its left and right sides are one
  // seam, drawn twice, from model point 0 to the made point A; bottom and top run 0, 1, 0
  // and A, B, A.
  Face f({{0, 0, 3}, {1, 0, 3}}, 1.0);
  Domain2 d;
  d.made = {{0, 1, 3}, {1, 1, 3}};
  d.add_loop({{Slot::model(0), {0, 0}},
              {Slot::model(1), {1, 0}},
              {Slot::model(0), {2, 0}},
              {Slot::made(0), {2, 1}},
              {Slot::made(1), {1, 1}},
              {Slot::made(0), {0, 1}}});
  const auto out = mesh_domain(f.ctx(), Map{f.chart}, std::move(d), std::vector<Point>{{0, 0.5, 3}});
  ASSERT_TRUE(out.has_value());
  const auto key = [&](std::size_t v) {
    const Slot& s = out->slots[v];
    return std::pair{s.kind == Slot::Kind::Made, s.id};
  };
  std::map<std::pair<std::pair<bool, std::uint32_t>, std::pair<bool, std::uint32_t>>, int> uses;
  for (const Tri& t : out->tris) {
    for (int k = 0; k < 3; ++k) {
      const auto a = key(t[k]), b = key(t[(k + 1) % 3]);
      ++uses[std::minmax(a, b)];
    }
  }
  // The extra point, made point 2, splits the seam on both sides: each half lies on a
  // triangle of each side, and no triangle keeps the whole seam.
  const std::pair zero{false, 0u}, a{true, 0u}, extra{true, 2u};
  EXPECT_EQ(uses[std::minmax(zero, extra)], 2);
  EXPECT_EQ(uses[std::minmax(extra, a)], 2);
  EXPECT_EQ(uses[std::minmax(zero, a)], 0);
}

TEST(MeshDomain, AsksForSamplesOnCrossingChordsOfEdgeChains) {
  // A bow tie: chords 11-12 and 13-10 cross; 11-12 is the gap of edge 7 around arc
  // length 2.5, the other ends at a made point and asks nothing.
  Face f({}, 1.0);
  f.points.resize(14);
  f.points[10] = {0, 0, 3};
  f.points[11] = {1, 0, 3};
  f.points[12] = {0, 1, 3};
  f.segment_edges[{11, 12}] = {7, 2.5};
  Domain2 d;
  d.made.push_back({1, 1, 3});
  d.add_loop({{Slot::model(10), {0, 0}}, {Slot::model(11), {1, 0}}, {Slot::model(12), {0, 1}}, {Slot::made(0), {1, 1}}});
  log::clear();
  const auto out = mesh_domain(f.ctx(), Map{f.chart}, std::move(d), {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), BoundaryError(BoundaryError::Samples{{{7u, 2.5}}}));
  const auto events = log::take().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, "surface.refine");
  EXPECT_EQ(events[0].message, "face 5 (plane): 1 crossing chords of 4 in its chart");
  EXPECT_EQ(events[0].level, log::Level::Debug);

  // Crossings between chords that are no chain gaps are meshed as they are.
  f.segment_edges.clear();
  Domain2 again;
  again.made.push_back({1, 1, 3});
  again.add_loop({{Slot::model(10), {0, 0}}, {Slot::model(11), {1, 0}}, {Slot::model(12), {0, 1}},
                  {Slot::made(0), {1, 1}}});
  const auto meshed = mesh_domain(f.ctx(), Map{f.chart}, std::move(again), {});
  EXPECT_TRUE(meshed.has_value() || meshed.error().tag() == BoundaryError::kEmpty);
}

TEST(MeshDomain, ReportsAnEmptyDomain) {
  Face f({{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, 1.0);
  Domain2 d = f.loop({0, 1});  // a loop of two points bounds nothing
  d.add_point(Slot::model(2), {0, 1});
  log::clear();
  const auto out = mesh_domain(f.ctx(), Map{f.chart}, std::move(d), {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), BoundaryError(BoundaryError::Empty{5}));
  const auto events = log::take().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, "surface.empty");
  EXPECT_EQ(events[0].message, "face 5 (plane): no triangle inside its 1 loops of 3 points");
}

// Every interior edge outside the domain's segments with its two triangles in the plane:
// the far corner is not strictly inside the circumcircle.
std::size_t non_delaunay_edges(const Face& f, const FaceOut& out, const std::set<std::pair<std::size_t, std::size_t>>& segs) {
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> on;
  for (std::size_t t = 0; t < out.tris.size(); ++t) {
    for (int i = 0; i < 3; ++i) {
      const auto a = out.tris[t][i], b = out.tris[t][(i + 1) % 3];
      on[{std::min(a, b), std::max(a, b)}].push_back(t);
    }
  }
  std::size_t bad = 0;
  for (const auto& [e, ts] : on) {
    if (ts.size() != 2 || segs.contains(e)) continue;
    const Tri& t0 = out.tris[ts[0]];
    std::size_t d = 0;
    for (const auto c : out.tris[ts[1]]) {
      if (c != e.first && c != e.second) d = c;
    }
    const Point A = f.at(out, t0[0]), B = f.at(out, t0[1]), C = f.at(out, t0[2]), D = f.at(out, d);
    const double a[2]{A[0], A[1]}, b[2]{B[0], B[1]}, c[2]{C[0], C[1]}, q[2]{D[0], D[1]};
    if (incircle(a, b, c, q) * orient2d(a, b, c) > 0) ++bad;
  }
  return bad;
}

TEST(MeshDomain, KeepsAnAxisPlaneExactOrientsAsTheFaceAndEndsDelaunay) {
  for (const double facing : {1.0, -1.0}) {
    // The chart's u axis leans out of the plane z = 3 by a hair; the face's model points
    // all have z = 3, so every new point gets z = 3 exactly.
    Face f(square(4), 0.7, 1e-12);
    f.chart.facing = {0, 0, facing};
    Domain2 d = f.loop({0, 1, 2, 3});
    std::set<std::pair<std::size_t, std::size_t>> segs;
    for (const auto& s : d.sorted_segments()) segs.insert(s);
    const auto out = mesh_domain(f.ctx(), Map{f.chart}, std::move(d), {});
    ASSERT_TRUE(out.has_value());
    ASSERT_GT(out->made.size(), 10u);
    for (const Point& p : out->made) EXPECT_EQ(p[2], 3.0);
    double area = 0;
    for (const Tri& t : out->tris) {
      const Point n = cross(sub(f.at(*out, t[1]), f.at(*out, t[0])), sub(f.at(*out, t[2]), f.at(*out, t[0])));
      EXPECT_GT(n[2] * facing, 0.0);
      area += std::fabs(n[2]) / 2;
    }
    EXPECT_NEAR(area, 16.0, 1e-9);
    EXPECT_EQ(non_delaunay_edges(f, *out, segs), 0u);
  }
}

TEST(DelaunayFlips, FlipsANonDelaunayPairUnlessItsEdgeIsASegment) {
  // a = 0, b = 1 and two corners close to the edge between them on either side.
  const std::vector<Point> pos{{0, 0, 0}, {2, 0, 0}, {1, 0.2, 0}, {1, -0.2, 0}};
  const std::vector<Tri> start{{0, 1, 2}, {1, 0, 3}};
  for (const bool constrained : {false, true}) {
    std::vector<Tri> tris = start;
    geom::ConstrainedSet segs;
    if (constrained) segs.insert({0, 1});
    delaunay_flips(tris, pos, {0, 0, 5}, segs);
    if (constrained) {
      EXPECT_EQ(tris, start);
      continue;
    }
    EXPECT_EQ(tris, (std::vector<Tri>{{2, 0, 3}, {3, 1, 2}}));
    for (const Tri& t : tris) EXPECT_GT(cross(sub(pos[t[1]], pos[t[0]]), sub(pos[t[2]], pos[t[0]]))[2], 0.0);
  }
  // A pair that is Delaunay already stays.
  std::vector<Tri> tris{{2, 3, 0}, {3, 2, 1}};
  delaunay_flips(tris, pos, {0, 0, 1}, {});
  EXPECT_EQ(tris, (std::vector<Tri>{{2, 3, 0}, {3, 2, 1}}));
}

TEST(DelaunayFlips, MakesAJitteredGridDelaunayOnATiltedPlane) {
  // A 7 x 7 grid jittered in the plane, its cells split along one diagonal whatever the
  // jitter, set in space on the plane spanned by e1 and e2 with normal e1 x e2.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const Point e1{0.6, 0.8, 0.0};
  const Point e2{-0.48, 0.36, 0.8};
  const Point up = cross(e1, e2);
  constexpr std::size_t n = 7;
  std::vector<P2> flat;
  std::vector<Point> pos;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool rim = i == 0 || j == 0 || i == n - 1 || j == n - 1;
      const P2 q{static_cast<double>(i) + (rim ? 0.0 : jitter(rng)), static_cast<double>(j) + (rim ? 0.0 : jitter(rng))};
      flat.push_back(q);
      pos.push_back({q[0] * e1[0] + q[1] * e2[0], q[0] * e1[1] + q[1] * e2[1], q[0] * e1[2] + q[1] * e2[2]});
    }
  }
  std::vector<Tri> tris;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const std::size_t a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  }
  auto bad = [&](const std::vector<Tri>& ts) {
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> on;
    for (std::size_t t = 0; t < ts.size(); ++t) {
      for (int i = 0; i < 3; ++i) on[{std::min(ts[t][i], ts[t][(i + 1) % 3]), std::max(ts[t][i], ts[t][(i + 1) % 3])}].push_back(t);
    }
    std::size_t count = 0;
    for (const auto& [e, list] : on) {
      if (list.size() != 2) continue;
      const Tri& t0 = ts[list[0]];
      std::size_t d = 0;
      for (const auto c : ts[list[1]]) {
        if (c != e.first && c != e.second) d = c;
      }
      if (incircle(flat[t0[0]].data(), flat[t0[1]].data(), flat[t0[2]].data(), flat[d].data()) > 0) ++count;
    }
    return count;
  };
  ASSERT_GT(bad(tris), 0u);
  delaunay_flips(tris, pos, up, {});
  EXPECT_EQ(bad(tris), 0u);
  EXPECT_EQ(tris.size(), 2 * (n - 1) * (n - 1));
  for (const Tri& t : tris) EXPECT_GT(orient2d(flat[t[0]].data(), flat[t[1]].data(), flat[t[2]].data()), 0.0);
}

}  // namespace
}  // namespace tolvex::tet::surface
