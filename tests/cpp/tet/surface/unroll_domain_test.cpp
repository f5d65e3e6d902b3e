// Faces drawn in their unrolled charts: seams, windings, cone apices and whole tori.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "curved_fixtures.hpp"
#include "tet/surface/crossings.hpp"
#include "tet/surface/unroll.hpp"

namespace tolvex::tet::surface {
namespace {

using testing::dist;
using testing::kPi;
using testing::V3;
using Ids = std::vector<std::uint32_t>;

// The points of a face outline laid on a surface by its parameters.
struct Outline {
  const brep::Surface* surface;
  std::vector<V3> points{};
  std::vector<Ids> loops{};
  std::vector<Ids> chains{};
  Ids inner{};

  std::uint32_t add(double u, double v) {
    points.push_back(surface->eval_uv({u, v}));
    return static_cast<std::uint32_t>(points.size() - 1);
  }
  // n points at height v from angle a0 through the signed sweep, the last left out when
  // the sweep closes the circle.
  Ids arc(double a0, double sweep, double v, int n, bool closed) {
    Ids ids;
    for (int k = 0; k < (closed ? n : n + 1); ++k) ids.push_back(add(a0 + sweep * k / n, v));
    return ids;
  }
  // n points at angle u from height v0 to v1, both ends included.
  Ids line(double u, double v0, double v1, int n) {
    Ids ids;
    for (int k = 0; k <= n; ++k) ids.push_back(add(u, v0 + (v1 - v0) * k / n));
    return ids;
  }
};

Ids join(std::initializer_list<Ids> parts) {
  Ids out;
  for (const Ids& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The rectangle between angles a0 < a1 and heights v0 < v1, counterclockwise in (u, v).
Ids patch(Outline& o, double a0, double a1, double v0, double v1, int n) {
  const Ids bottom = o.arc(a0, a1 - a0, v0, n, false);
  const Ids right = o.line(a1, v0, v1, n);
  const Ids top = o.arc(a1, a0 - a1, v1, n, false);
  const Ids left = o.line(a0, v1, v0, n);
  Ids loop;
  for (const Ids* side : {&bottom, &right, &top, &left}) loop.insert(loop.end(), side->begin(), side->end() - 1);
  return loop;
}

SizeAt uniform(double h) {
  return [h](const Point&) { return h; };
}

// Every domain point lifts back onto the space point of its slot, the record is sound,
// no two of its segments cross, and no segment is much longer in the chart than in space
// (a segment jumping across the seam would be).
void expect_maps_back(const Unroll& u, const Domain2& d, const std::vector<V3>& points, double tol = 1e-9) {
  EXPECT_EQ(d.validate(), std::nullopt);
  ASSERT_EQ(d.slots.size(), d.points.size());
  auto space = [&](const Slot& s) { return s.kind == Slot::Kind::Model ? points.at(s.id) : d.made.at(s.id); };
  for (std::size_t i = 0; i < d.points.size(); ++i) {
    EXPECT_LE(dist(u.lift(d.points[i]), space(d.slots[i])), tol) << "domain point " << i;
  }
  EXPECT_TRUE(crossings(d.points, d.sorted_segments()).empty());
  for (const auto& [a, b] : d.sorted_segments()) {
    const P2 mid{(d.points[a][0] + d.points[b][0]) / 2, (d.points[a][1] + d.points[b][1]) / 2};
    const double chart = std::hypot(d.points[a][0] - d.points[b][0], d.points[a][1] - d.points[b][1]);
    EXPECT_LE(chart, 1.5 * u.stretch(mid) * dist(space(d.slots[a]), space(d.slots[b])) + 1e-9)
        << "segment " << a << "-" << b;
  }
}

TEST(UnrollDomain, ACylinderBandIsCutIntoAStripWithTwoCopiesOfItsSeam) {
  for (const bool bottom_ccw : {true, false}) {
    SCOPED_TRACE(bottom_ccw ? "bottom counterclockwise" : "bottom clockwise");
    const brep::Surface s = testing::cylinder(1.0);
    Outline o{&s};
    const double dir = bottom_ccw ? 1 : -1;
    o.loops.push_back(o.arc(0.3, dir * 2 * kPi, 0.0, 24, true));
    o.loops.push_back(o.arc(0.3, -dir * 2 * kPi, 2.0, 24, true));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.25));
    ASSERT_TRUE(d);
    EXPECT_TRUE(u->full_turn);
    EXPECT_EQ(u->ring_radius, 0.0);
    // A seam of length 2 at size 0.25: 8 pieces, 7 made points, each drawn on both sides.
    ASSERT_EQ(d->made.size(), 7u);
    for (std::uint32_t j = 0; j < 7; ++j) {
      const auto& copies = d->by_slot.at(Slot::made(j));
      ASSERT_EQ(copies.size(), 2u);
      EXPECT_NEAR(std::fabs(d->points[copies[1]][0] - d->points[copies[0]][0]), 2 * kPi, 1e-9);
    }
    EXPECT_EQ(d->points.size(), 25u + 25u + 14u);
    EXPECT_EQ(d->loops.size(), 1u);
    for (const P2& p : d->points) {
      EXPECT_GE(p[0], -1e-9);
      EXPECT_LE(p[0], 2 * kPi + 1e-9);
    }
    expect_maps_back(*u, *d, o.points);
  }
}

TEST(UnrollDomain, APatchIsCentredOnItsAngularRangeWithoutASeam) {
  struct Case {
    double a0, a1;
  };
  // The second patch straddles the angle ±π of the surface's own parameters.
  for (const Case c : {Case{1.0, 2.5}, Case{2.5, 4.0}}) {
    const brep::Surface s = testing::cylinder(2.0);
    Outline o{&s};
    o.loops.push_back(patch(o, c.a0, c.a1, 0.0, 1.0, 6));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.2));
    ASSERT_TRUE(d) << c.a0;
    EXPECT_FALSE(u->full_turn);
    EXPECT_NEAR(std::remainder(u->start - (c.a0 + c.a1) / 2, 2 * kPi), 0.0, 1e-12);
    EXPECT_TRUE(d->made.empty());
    EXPECT_EQ(d->points.size(), o.points.size() - 4);  // each side's last point is the next one's first
    for (const P2& p : d->points) EXPECT_LE(std::fabs(p[0]), 2.0 * (c.a1 - c.a0) / 2 + 1e-9);
    expect_maps_back(*u, *d, o.points);
  }
}

TEST(UnrollDomain, FacesThatCannotBeUnrolled) {
  struct Case {
    std::string name;
    brep::Surface surface;
    std::function<void(Outline&)> build;
  };
  const std::vector<Case> cases = {
      {"patch wider than a full turn", testing::cylinder(1),
       [](Outline& o) {
         // Out along z = 0 for 1.2 turns and back along z = 1: it winds zero times.
         o.loops.push_back(join({o.arc(0, 2.4 * kPi, 0, 40, false), o.arc(2.4 * kPi, -2.4 * kPi, 1, 40, false)}));
       }},
      {"three circles around one cylinder", testing::cylinder(1),
       [](Outline& o) {
         o.loops.push_back(o.arc(0, 2 * kPi, 0, 16, true));
         o.loops.push_back(o.arc(0, -2 * kPi, 1, 16, true));
         o.loops.push_back(o.arc(0, 2 * kPi, 2, 16, true));
       }},
      {"one circle on a cylinder", testing::cylinder(1), [](Outline& o) { o.loops.push_back(o.arc(0, 2 * kPi, 0, 16, true)); }},
      {"a loop winding twice", testing::cylinder(1),
       [](Outline& o) {
         o.loops.push_back(o.arc(0, 2 * kPi, 0, 16, true));
         o.loops.push_back(o.arc(0, -4 * kPi, 1, 32, true));
       }},
      {"hole reaching across the whole strip", testing::cylinder(1),
       [](Outline& o) {
         o.loops.push_back(o.arc(0, 2 * kPi, 0, 24, true));
         o.loops.push_back(o.arc(0, -2 * kPi, 2, 24, true));
         o.loops.push_back(join({o.arc(0, 2.2 * kPi, 0.8, 40, false), o.arc(2.2 * kPi, -2.2 * kPi, 1.2, 40, false)}));
       }},
      {"whole torus too fat", testing::torus(3, 1), [](Outline&) {}},
      {"whole torus with an inner chain", testing::torus(4, 1),
       [](Outline& o) { o.chains.push_back({o.add(0, 0), o.add(0.5, 0)}); }},
      {"torus tube between two of its circles", testing::torus(4, 1),
       [](Outline& o) {
         Ids near = o.line(0, -kPi, kPi, 16);
         Ids far = o.line(1, kPi, -kPi, 16);
         near.pop_back();
         far.pop_back();
         o.loops.push_back(near);
         o.loops.push_back(far);
       }},
      {"cylinder face without a boundary", testing::cylinder(1), [](Outline&) {}},
  };
  for (const Case& c : cases) {
    Outline o{&c.surface};
    c.build(o);
    auto u = Unroll::of(c.surface);
    ASSERT_TRUE(u) << c.name;
    EXPECT_FALSE(u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3)).has_value()) << c.name;
  }
}

TEST(UnrollDomain, AConeClosesAtANewApexWithTwoPointsAroundIt) {
  for (const double dir : {1.0, -1.0}) {
    const brep::Surface s = testing::cone(kPi / 6);
    Outline o{&s};
    o.loops.push_back(o.arc(0.7, dir * 2 * kPi, 1.0, 24, true));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3));
    ASSERT_TRUE(d);
    EXPECT_TRUE(u->full_turn);
    // The apex first, then the seam from the circle down to it (slant 1 / cos 30° at
    // size 0.3: 4 pieces, 3 points), then the two points around the apex.
    ASSERT_EQ(d->made.size(), 1u + 3u + 2u);
    EXPECT_LE(dist(d->made[0], {0, 0, 0}), 1e-15);
    const double h_ring = 0.25;  // the seam point next to the apex
    EXPECT_NEAR(u->ring_radius, h_ring / std::cos(kPi / 6), 1e-12);
    for (const std::size_t k : {4u, 5u}) EXPECT_NEAR(d->made[k][2], h_ring, 1e-12);
    expect_maps_back(*u, *d, o.points);
  }
}

TEST(UnrollDomain, AConePatchFarFromTheOriginIsDrawnAsAtIt) {
  // A band of a 45-degree cone between heights 1 and 1.5 over two radians, its apex at the
  // origin and 1e6 out: no point of it is the apex. Sought within 1e-6 of the largest
  // coordinate, the apex took in the whole lower arc 1e6 out, which was drawn as one point.
  std::vector<P2> drawn;
  for (const V3 apex : {V3{0, 0, 0}, V3{5e5, -1e6, 2.5e5}}) {
    SCOPED_TRACE(apex[1]);
    const brep::Surface s = brep::Surface::Cone{apex, {0, 0, 1}, {1, 0, 0}, kPi / 4};
    Outline o{&s};
    o.loops.push_back(patch(o, 0.0, 2.0, 1.0, 1.5, 8));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.1));
    ASSERT_TRUE(d);
    EXPECT_FALSE(u->full_turn);
    EXPECT_TRUE(d->made.empty());
    EXPECT_EQ(d->points.size(), o.points.size() - 4);
    expect_maps_back(*u, *d, o.points);
    if (drawn.empty()) {
      drawn = d->points;
    } else {
      ASSERT_EQ(d->points.size(), drawn.size());
      for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(d->points[i][0], drawn[i][0], 1e-9) << i;
        EXPECT_NEAR(d->points[i][1], drawn[i][1], 1e-9) << i;
      }
    }
  }
}

TEST(UnrollDomain, AConeApexGivenAsAFacePointIsUsedAndNotDrawnTwice) {
  const brep::Surface s = testing::cone(kPi / 4);
  Outline o{&s};
  o.loops.push_back(o.arc(0.0, 2 * kPi, 2.0, 24, true));
  o.inner.push_back(o.add(0.0, 0.0));
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.5));
  ASSERT_TRUE(d);
  const auto& apex = d->by_slot.at(Slot::model(o.inner[0]));
  EXPECT_EQ(apex.size(), 1u);
  // No made apex: only seam points and the two around the apex.
  for (const V3& p : d->made) EXPECT_GT(p[2], 0.1);
  expect_maps_back(*u, *d, o.points);
}

TEST(UnrollDomain, AConeLoopThroughTheApexUsesItsOwnEdgeAsTheSeam) {
  for (const bool reversed : {false, true}) {
    // The cone less a wedge of 0.3 radians between two generators.
    const brep::Surface s = testing::cone(kPi / 3);
    Outline o{&s};
    const std::uint32_t apex = o.add(0, 0);
    const Ids up = o.line(0.2, 0.0, 1.0, 4);
    const Ids arc = o.arc(0.2, 2 * kPi - 0.3, 1.0, 30, false);
    const Ids down = o.line(0.2 + 2 * kPi - 0.3, 1.0, 0.0, 4);
    Ids loop = {apex};
    loop.insert(loop.end(), up.begin() + 1, up.end() - 1);
    loop.insert(loop.end(), arc.begin(), arc.end() - 1);
    loop.insert(loop.end(), down.begin(), down.end() - 1);
    if (reversed) std::reverse(loop.begin(), loop.end());
    o.loops.push_back(loop);
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.2));
    ASSERT_TRUE(d) << reversed;
    EXPECT_TRUE(u->full_turn);
    // No seam points: the made points are the two around the apex alone.
    EXPECT_EQ(d->made.size(), 2u);
    EXPECT_EQ(d->by_slot.at(Slot::model(apex)).size(), 1u);
    // The seam leaves from the loop's point next to the apex in walking order, on the
    // generator at 0.2 whichever way the loop runs.
    EXPECT_NEAR(std::remainder(u->start - 0.2, 2 * kPi), 0.0, 1e-9);
    expect_maps_back(*u, *d, o.points);
  }
}

// A sector of a cone between two generators from its apex (a cone cut through its axis):
// the loop runs through the apex but not round it. The size cap, a third of the way round
// the cone, held three triangles round an apex the face does not go round, and fell to
// nothing there. On a slender cone, where a third of the way round is shorter than the
// way to the apex, it is held about the apex at half the distance of the nearer loop
// point beside it; on a wide one, whose triangles reaching the apex meet it, it stays.
TEST(UnrollDomain, AConeSectorThroughItsApexHoldsTheCapOfASlenderConeAtTheLoopPointsBesideIt) {
  for (const double half : {kPi / 8, kPi / 3}) {
    SCOPED_TRACE(half);
    const brep::Surface s = testing::cone(half);
    Outline o{&s};
    const std::uint32_t apex = o.add(0, 0);
    const Ids up = o.line(0.0, 0.0, 1.0, 4);
    const Ids arc = o.arc(0.0, 2.0, 1.0, 10, false);
    const Ids down = o.line(2.0, 1.0, 0.0, 5);
    Ids loop = {apex};
    loop.insert(loop.end(), up.begin() + 1, up.end() - 1);
    loop.insert(loop.end(), arc.begin(), arc.end() - 1);
    loop.insert(loop.end(), down.begin(), down.end() - 1);
    o.loops.push_back(loop);
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.25));
    ASSERT_TRUE(d);
    EXPECT_FALSE(u->full_turn);
    EXPECT_TRUE(d->made.empty());
    expect_maps_back(*u, *d, o.points);
    // A third of the way round at chart radius r.
    const auto third = [&](double r) { return 2 * kPi * std::sin(half) * r / 3; };
    if (third(1.0) >= 1.0) {
      EXPECT_EQ(u->ring_radius, 0.0);
      EXPECT_EQ(u->cap({0.0, 0.0}), 0.0);
      continue;
    }
    // The nearer of the two points beside the apex lies at height 1/5 on the generator at
    // 2, 0.2 / cos(half) from the apex.
    const double beside = 0.2 / std::cos(half);
    EXPECT_NEAR(u->cap({0.0, 0.0}), beside / 2, 1e-12);
    EXPECT_NEAR(u->cap({0.01, 0.0}), beside / 2, 1e-12);
    EXPECT_NEAR(u->cap({beside, 0.0}), third(beside), 1e-12);
  }
}

TEST(UnrollDomain, ASeamAvoidsAHoleInTheBand) {
  const brep::Surface s = testing::cylinder(1.0);
  Outline o{&s};
  o.loops.push_back(o.arc(0.0, 2 * kPi, 0.0, 32, true));
  o.loops.push_back(o.arc(0.0, -2 * kPi, 2.0, 32, true));
  // A hole across angle 0, where the first candidate's straight seam would run.
  Ids hole = patch(o, -0.4, 0.6, 0.5, 1.5, 4);
  std::reverse(hole.begin(), hole.end());
  o.loops.push_back(hole);
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.25));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->loops.size(), 2u);
  // The hole lies strictly inside the strip.
  for (const P2& p : d->loops[1]) {
    EXPECT_GT(p[0], 0.0);
    EXPECT_LT(p[0], 2 * kPi);
  }
  expect_maps_back(*u, *d, o.points);
}

// Each hole lies inside the outer polygon: its points are strictly inside, or on the
// outer loop where they share a point with it.
void expect_holes_inside(const Domain2& d) {
  ASSERT_FALSE(d.loops.empty());
  const std::vector<P2>& outer = d.loops[0];
  auto inside = [&](const P2& q) {
    bool in = false;
    for (std::size_t i = 0, j = outer.size() - 1; i < outer.size(); j = i++) {
      const P2& a = outer[i];
      const P2& b = outer[j];
      if ((a[1] > q[1]) != (b[1] > q[1]) && q[0] < (b[0] - a[0]) * (q[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
    }
    return in;
  };
  for (std::size_t l = 1; l < d.loops.size(); ++l) {
    for (const P2& q : d.loops[l]) {
      const bool shared = std::find(outer.begin(), outer.end(), q) != outer.end();
      EXPECT_TRUE(shared || inside(q)) << "hole " << l << " point (" << q[0] << ", " << q[1] << ")";
    }
  }
}

// The top loop has only four points, so that the seam runs slanted to the nearest one,
// and a chain around the band leaves room for a seam only near angle 0. A small hole
// near the top just right of the seam's far end must then go where the strip holds the
// face around it: one turn before the centre of the strip, not at its far end beyond the
// slanted seam, where the mesher would fill the hole and leave the face around it bare.
TEST(UnrollDomain, AHoleBesideASlantedSeamGoesWhereTheStripHoldsIt) {
  const brep::Surface s = testing::cylinder(1.0);
  for (const double corner : {-0.5, -0.4}) {
    SCOPED_TRACE(corner);
    Outline o{&s};
    o.loops.push_back(o.arc(0.0, 2 * kPi, 0.0, 48, true));
    o.loops.push_back(o.arc(corner, -2 * kPi, 3.0, 4, true));
    Ids hole = patch(o, -0.25, -0.05, 2.6, 2.9, 2);
    std::reverse(hole.begin(), hole.end());
    o.loops.push_back(hole);
    o.chains.push_back(o.arc(0.3, 2 * kPi - 0.6, 1.5, 24, false));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.25));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->loops.size(), 2u);
    expect_holes_inside(*d);
    expect_maps_back(*u, *d, o.points);
  }
}

// A sheet through a cylinder crosses its side along a closed curve round the axis (flat
// or tilted), and two sheets crossing each other inside along two curves that meet twice,
// four chains between the two meeting points; on a cone the curve runs round above the
// apex. Every seam from the bottom to the top (or the apex) meets such chains: it runs
// through chain points instead of crossing them, and each chain is drawn from one copy of
// such a point to the other, whole, with nothing crossing. A curve sampled at the very
// angles of the loops (a sheet's curve between two cuts of a block split, all across the
// same facets) puts a chain point on every seam line.
TEST(UnrollDomain, ChainsRoundTheBandAreDrawnThroughPointsOfTheSeam) {
  struct Case {
    const char* name;
    bool cone;
    bool crossing;                                       // two curves meeting at angles 0 and pi
    std::vector<std::function<double(double)>> heights;  // the curves' heights by angle
    double first = 0.05;                                 // a closed curve's first angle
    int n = 20;                                          // and its number of points
  };
  const Case cases[] = {
      {"flat", false, false, {[](double) { return 0.8; }}},
      {"tilted", false, false, {[](double a) { return 1.0 + 0.4 * std::sin(a + 0.3); }}},
      {"two flat", false, false, {[](double) { return 0.7; }, [](double) { return 1.3; }}},
      {"crossing",
       false,
       true,
       {[](double a) { return 1.0 + 0.4 * std::sin(a); }, [](double a) { return 1.0 - 0.3 * std::sin(a); }}},
      {"cone", true, false, {[](double a) { return 0.6 + 0.1 * std::sin(a); }}},
      {"flat at the loops' angles", false, false, {[](double) { return 0.8; }}, 0.1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const brep::Surface s = c.cone ? testing::cone(kPi / 6) : testing::cylinder(1.0);
    Outline o{&s};
    o.loops.push_back(o.arc(0.1, 2 * kPi, c.cone ? 1.0 : 0.0, 24, true));
    if (!c.cone) o.loops.push_back(o.arc(0.1, -2 * kPi, 2.0, 24, true));
    if (c.crossing) {
      const std::uint32_t x0 = o.add(0.0, 1.0);
      const std::uint32_t x1 = o.add(kPi, 1.0);
      for (const auto& h : c.heights) {
        for (const double from : {0.0, kPi}) {
          Ids chain{from == 0.0 ? x0 : x1};
          for (int k = 1; k < 12; ++k) {
            const double a = from + kPi * k / 12;
            chain.push_back(o.add(a, h(a)));
          }
          chain.push_back(from == 0.0 ? x1 : x0);
          o.chains.push_back(chain);
        }
      }
    } else {
      for (const auto& h : c.heights) {
        Ids chain;
        for (int k = 0; k < c.n; ++k) {
          const double a = c.first + 2 * kPi * k / c.n;
          chain.push_back(o.add(a, h(a)));
        }
        chain.push_back(chain.front());
        o.chains.push_back(chain);
      }
    }
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.25));
    ASSERT_TRUE(d);
    expect_maps_back(*u, *d, o.points);
    // Every chain edge is a segment of the domain between copies of its two points.
    const auto segments = d->sorted_segments();
    std::size_t twice = 0;
    for (const Ids& chain : o.chains) {
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        bool found = false;
        for (const std::size_t p : d->by_slot.at(Slot::model(chain[i]))) {
          for (const std::size_t q : d->by_slot.at(Slot::model(chain[i + 1]))) {
            const std::pair<std::size_t, std::size_t> seg{std::min(p, q), std::max(p, q)};
            found = found || std::binary_search(segments.begin(), segments.end(), seg);
          }
        }
        EXPECT_TRUE(found) << "chain edge " << chain[i] << "-" << chain[i + 1];
      }
      for (const std::uint32_t id : chain) twice += d->by_slot.at(Slot::model(id)).size() == 2 ? 1 : 0;
    }
    // The seam runs through a point of every chain round the band.
    EXPECT_GE(twice, c.heights.size());
  }
}

TEST(UnrollDomain, AWholeTorusIsCutIntoARectangle) {
  const brep::Surface s = testing::torus(4, 1);
  Outline o{&s};
  o.inner.push_back(o.add(1.0, 2.0));
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.5));
  ASSERT_TRUE(d);
  EXPECT_TRUE(u->full_turn);
  EXPECT_EQ(u->start, 0.0);
  // n_u = ceil(2π · 5 / 0.5) = 63 around, n_v = ceil(2π / 0.5) = 13 across.
  const std::size_t nu = 63;
  const std::size_t nv = 13;
  ASSERT_EQ(d->made.size(), 1 + (nu - 1) + (nv - 1));
  EXPECT_EQ(d->by_slot.at(Slot::made(0)).size(), 4u);
  for (std::uint32_t k = 1; k < d->made.size(); ++k) EXPECT_EQ(d->by_slot.at(Slot::made(k)).size(), 2u);
  EXPECT_EQ(d->points.size(), 4 + 2 * (nu - 1) + 2 * (nv - 1) + 1);
  expect_maps_back(*u, *d, o.points);
}

TEST(UnrollDomain, ATorusBandTurnsConformalAboutItsMeanMinorAngle) {
  const brep::Surface s = testing::torus(4, 1);
  Outline o{&s};
  o.loops.push_back(o.arc(0.0, 2 * kPi, -0.6, 24, true));
  o.loops.push_back(o.arc(0.0, -2 * kPi, 0.8, 24, true));
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3));
  ASSERT_TRUE(d);
  const auto* conformal = std::get_if<Unroll::TorusConformal>(&u->kind);
  ASSERT_NE(conformal, nullptr);
  EXPECT_NEAR(conformal->psi0, 0.1, 1e-12);
  EXPECT_NEAR(u->scale, 4 + std::cos(0.1), 1e-12);
  expect_maps_back(*u, *d, o.points);
}

// Facets over the cells of an n x n grid of the torus's (u, v) square that `keep` takes
// by their centres: the face the loops bound, as the model's facets show it.
std::vector<std::array<Point, 3>> grid_facets(const brep::Surface& s, int n,
                                              const std::function<bool(double, double)>& keep) {
  std::vector<std::array<Point, 3>> out;
  const double step = 2 * kPi / n;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double u = i * step, v = -kPi + j * step;
      if (!keep(u + step / 2, v + step / 2)) continue;
      const Point a = s.eval_uv({u, v}), b = s.eval_uv({u + step, v}), c = s.eval_uv({u + step, v + step}),
                  d = s.eval_uv({u, v + step});
      out.push_back({a, b, c});
      out.push_back({a, c, d});
    }
  }
  return out;
}

// The loops of a torus face do not say which side of them the face lies on: the same
// loops bound a patch or the rest of the torus around a drilled hole, and the same two
// circles bound the band between them on the outer side or on the inner one. The facets
// say it: the chart is centred on the face they cover, and a face that covers every minor
// angle, the torus around a hole, is left to the atlas, as the chart would draw the hole
// itself.
TEST(UnrollDomain, ATorusFaceIsDrawnOnlyWhereItsFacetsLie) {
  const brep::Surface s = testing::torus(4, 1);
  struct Case {
    std::string name;
    bool band;  // two circles, else one small patch loop
    std::function<bool(double, double)> facets;
    bool drawn;
  };
  auto in_patch = [](double u, double v) { return u > 0.2 && u < 0.6 && v > -0.3 && v < 0.3; };
  auto in_band = [](double, double v) { return v > -0.6 && v < 0.8; };
  const std::vector<Case> cases = {
      {"patch", false, in_patch, true},
      {"torus around a hole", false, [&](double u, double v) { return !in_patch(u, v); }, false},
      {"band on the outer side", true, in_band, true},
      {"band on the inner side", true, [&](double u, double v) { return !in_band(u, v); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outline o{&s};
    if (c.band) {
      o.loops.push_back(o.arc(0.0, 2 * kPi, -0.6, 48, true));
      o.loops.push_back(o.arc(0.0, -2 * kPi, 0.8, 48, true));
    } else {
      o.loops.push_back(patch(o, 0.2, 0.6, -0.3, 0.3, 6));
    }
    const auto facets = grid_facets(s, 60, c.facets);
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3), facets);
    EXPECT_EQ(d.has_value(), c.drawn);
    if (!d) continue;
    const auto* conformal = std::get_if<Unroll::TorusConformal>(&u->kind);
    ASSERT_NE(conformal, nullptr);
    EXPECT_TRUE(c.facets(0.4, conformal->psi0)) << conformal->psi0;
    expect_maps_back(*u, *d, o.points);
  }
}

// The conformal chart of a torus is cut along the circle of the tube opposite its centre.
// A face that leaves some of the tube's circle free is drawn however far round the tube it
// wraps, centred on its own middle where its boundary samples crowd on one rim and pull
// their mean far from it.
TEST(UnrollDomain, ATorusFaceIsDrawnHoweverFarRoundItsTubeItWraps) {
  const brep::Surface s = testing::torus(36.5, 0.5);
  const double lip = -0.4276;  // a groove wrapped 155.5 degrees, from v = pi down to here
  struct Case {
    std::string name;
    std::function<void(Outline&)> build;
    std::function<bool(double, double)> facets;  // by (u, v); none: no facets given
    double low, high;                            // the face's minor angles
  };
  const std::vector<Case> cases = {
      {"groove wrapped 155 degrees, one rim sampled twice as finely",
       [&](Outline& o) {
         o.loops.push_back(o.arc(0.0, 2 * kPi, kPi, 96, true));
         o.loops.push_back(o.arc(0.0, -2 * kPi, lip, 48, true));
       },
       [&](double, double v) { return v < lip; }, -kPi, lip},
      {"half tube split in half turns, its upper rim sampled three times as finely",
       [](Outline& o) {
         Ids loop;
         for (const Ids& side : {o.arc(0, kPi, -kPi / 2, 12, false), o.line(kPi, -kPi / 2, kPi / 2, 4),
                                 o.arc(kPi, -kPi, kPi / 2, 36, false), o.line(0, kPi / 2, -kPi / 2, 4)}) {
           loop.insert(loop.end(), side.begin(), side.end() - 1);
         }
         o.loops.push_back(loop);
       },
       [](double u, double v) { return u < kPi && std::fabs(v) < kPi / 2; }, -kPi / 2, kPi / 2},
      {"patch reaching past a quarter turn of the tube either side",
       [](Outline& o) { o.loops.push_back(patch(o, 0, 1, -1.7, 1.7, 8)); }, nullptr, -1.7, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outline o{&s};
    c.build(o);
    const auto facets = c.facets ? grid_facets(s, 60, c.facets) : std::vector<std::array<Point, 3>>{};
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3), facets);
    ASSERT_TRUE(d);
    const auto* conformal = std::get_if<Unroll::TorusConformal>(&u->kind);
    ASSERT_NE(conformal, nullptr);
    EXPECT_GT(conformal->psi0, c.low);
    EXPECT_LT(conformal->psi0, c.high);
    expect_maps_back(*u, *d, o.points);
  }
}

TEST(UnrollDomain, ExtrusionAndTubeFacesMapBack) {
  {
    const brep::Surface s = testing::extrusion(testing::circle2(1.0, 32));
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    // The profile's own closed curve at two heights, through its parameters.
    Outline o{&s};
    const auto& pr = *u->profile;
    for (const double z : {0.0, 1.5}) {
      Ids loop;
      for (int k = 0; k < 40; ++k) loop.push_back(o.add(pr.params[0] + (pr.params.back() - pr.params[0]) * k / 40, z));
      if (z > 0) std::reverse(loop.begin(), loop.end());
      o.loops.push_back(loop);
    }
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.3));
    ASSERT_TRUE(d);
    EXPECT_TRUE(u->full_turn);
    expect_maps_back(*u, *d, o.points, 1e-6);
  }
  {
    const brep::Surface s = testing::tube(0.3, {{0, 0, 0}, {0, 0, 3}, {0, 0, 6}});
    auto u = Unroll::of(s);
    ASSERT_TRUE(u);
    Outline o{&s};
    // Circles around the straight path at its ends, through the frames.
    for (const double at : {0.0, 6.0}) {
      Ids loop;
      for (int k = 0; k < 24; ++k) {
        o.points.push_back(u->frames->point((at > 0 ? -1 : 1) * 2 * kPi * k / 24, at, 0.3));
        loop.push_back(static_cast<std::uint32_t>(o.points.size() - 1));
      }
      o.loops.push_back(loop);
    }
    const auto d = u->domain(o.points, o.loops, o.chains, o.inner, uniform(0.5));
    ASSERT_TRUE(d);
    expect_maps_back(*u, *d, o.points);
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
