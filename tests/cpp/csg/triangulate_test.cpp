#include "csg/triangulate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "csg/triangulate_store.hpp"
#include "exact/orient.hpp"
#include "exact/order.hpp"
#include "exact/proj.hpp"
#include "platform/error.hpp"

namespace tolvex::csg {
namespace {

using Edge = std::pair<std::size_t, std::size_t>;

std::set<Edge> edges_of(const FacetTriangulation& ft) {
  std::set<Edge> out;
  for (const auto& t : ft.tris) {
    for (int k = 0; k < 3; ++k) out.insert({std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])});
  }
  return out;
}

// The index of the result point at exactly p.
std::size_t index_of(const FacetTriangulation& ft, const Point3& p) {
  for (std::size_t i = 0; i < ft.points.size(); ++i) {
    if (Point3::coincides(ft.points[i], p)) return i;
  }
  ADD_FAILURE() << "no point at the position";
  return 0;
}

bool has_edge(const FacetTriangulation& ft, const Point3& a, const Point3& b) {
  const std::size_t i = index_of(ft, a), j = index_of(ft, b);
  return edges_of(ft).contains({std::min(i, j), std::max(i, j)});
}

double projected_area(const FacetTriangulation& ft) {
  const auto [u, v] = exact::kept_axes(ft.axis);
  double sum = 0;
  for (const auto& t : ft.tris) {
    const auto a = *ft.points[t[0]].approx(), b = *ft.points[t[1]].approx(), c = *ft.points[t[2]].approx();
    sum += 0.5 * std::fabs((b[u] - a[u]) * (c[v] - a[v]) - (b[v] - a[v]) * (c[u] - a[u]));
  }
  return sum;
}

// Every triangle has the facet's orientation, and no triangle edge crosses a constraint
// strictly (so every constraint is a chain of edges).
void expect_conforming(const FacetTriangulation& ft, const std::vector<Constraint>& cons) {
  for (const auto& t : ft.tris) {
    EXPECT_EQ(exact::orient2d(ft.points[t[0]], ft.points[t[1]], ft.points[t[2]], ft.axis), ft.orientation);
  }
  for (const auto& [i, j] : edges_of(ft)) {
    for (const Constraint& c : cons) {
      const auto o1 = exact::orient2d(c.a, c.b, ft.points[i], ft.axis);
      const auto o2 = exact::orient2d(c.a, c.b, ft.points[j], ft.axis);
      const auto o3 = exact::orient2d(ft.points[i], ft.points[j], c.a, ft.axis);
      const auto o4 = exact::orient2d(ft.points[i], ft.points[j], c.b, ft.axis);
      const bool cross = *o1 != Sign::Zero && *o2 != Sign::Zero && *o1 != *o2 && *o3 != Sign::Zero &&
                         *o4 != Sign::Zero && *o3 != *o4;
      EXPECT_FALSE(cross) << "edge " << i << "-" << j << " crosses a constraint";
    }
  }
}

// Every edge not lying on a constraint is locally Delaunay; a cocircular quadrilateral has
// its diagonal at its lexicographically smallest corner.
void expect_delaunay(const FacetTriangulation& ft, const std::vector<Constraint>& cons) {
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> third;  // directed edge -> opposite corner
  for (const auto& t : ft.tris) {
    for (int k = 0; k < 3; ++k) third[{t[k], t[(k + 1) % 3]}] = t[(k + 2) % 3];
  }
  auto on_constraint = [&](std::size_t i, std::size_t j) {
    for (const Constraint& c : cons) {
      if (*exact::collinear(c.a, c.b, ft.points[i]) && *exact::collinear(c.a, c.b, ft.points[j])) return true;
    }
    return false;
  };
  for (const auto& [e, g] : third) {
    const auto [x, y] = e;
    if (x > y) continue;
    const auto back = third.find({y, x});
    if (back == third.end() || on_constraint(x, y)) continue;
    const std::size_t h = back->second;
    const auto& P = ft.points;
    const Sign s = *exact::incircle2d(P[x], P[y], P[g], P[h], ft.axis);
    EXPECT_NE(s, ft.orientation) << "edge " << x << "-" << y << " is not Delaunay";
    if (s == Sign::Zero) {
      std::size_t m = x;
      for (std::size_t q : {y, g, h}) {
        if (*exact::lex_cmp(P[q], P[m]) < 0) m = q;
      }
      EXPECT_TRUE(m == x || m == y) << "cocircular edge " << x << "-" << y;
    }
  }
}

Constraint line_constraint(const Vec3& a, const Vec3& b) { return Constraint::on_line(a, b, Point3(a), Point3(b)); }

const Tri kBig{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};

TEST(TriangulateFacet, WithoutInputItIsTheTriangleItself) {
  const auto r = triangulate_facet(kBig, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tris, (std::vector<std::array<std::size_t, 3>>{{0, 1, 2}}));
  EXPECT_EQ(r->points.size(), 3u);
  EXPECT_EQ(r->axis, Axis::Z);
  EXPECT_EQ(r->orientation, Sign::Positive);
}

// The arrangement does not send a triangle the crossing points that are its own corners,
// and leaves a triangle with nothing else uncut: corners given as extra points must change
// nothing, alone or among other input.
TEST(TriangulateFacet, ExtraPointsAtTheCornersChangeNothing) {
  const Tri tilted{{0.1, 0.2, 0.3}, {4.7, 0.9, 1.3}, {1.1, 3.9, -0.7}};
  for (const Tri& t : {kBig, tilted}) {
    const std::vector<Point3> corners{Point3(t.c), Point3(t.a), Point3(t.b), Point3(t.a)};
    const Point3 mid((t.a[0] + t.b[0]) / 2, (t.a[1] + t.b[1]) / 2, (t.a[2] + t.b[2]) / 2);
    const Point3 inner(Point3::Centroid{{Point3(t.a), Point3(t.b), Point3(t.c)}});
    const std::vector<Constraint> none;
    const std::vector<Constraint> cut{Constraint::on_line(t.a, t.c, Point3(t.a), Point3(t.c))};
    const std::vector<std::vector<Point3>> others{{}, {inner}, {mid, inner}};
    for (const auto& cons : {none, cut}) {
      for (const auto& other : others) {
        std::vector<Point3> with = corners;
        with.insert(with.begin() + 1, other.begin(), other.end());
        const auto a = triangulate_facet(t, other, cons);
        const auto b = triangulate_facet(t, with, cons);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->points, b->points);
        EXPECT_EQ(a->tris, b->tris);
        if (other.empty() && cons.empty()) {
          const auto [axis, orientation] = t.projection_axis();
          EXPECT_EQ(b->points, (std::vector<Point3>{Point3(t.a), Point3(t.b), Point3(t.c)}));
          EXPECT_EQ(b->tris, (std::vector<std::array<std::size_t, 3>>{{0, 1, 2}}));
          EXPECT_EQ(b->axis, axis);
          EXPECT_EQ(b->orientation, orientation);
        }
      }
    }
  }
}

TEST(TriangulateFacet, PointOnABoundaryEdgeSplitsTheTriangleInTwo) {
  // -0.0 pools with the corner's +0.0, so only the edge point is new.
  const auto r = triangulate_facet(kBig, {Point3(5, 0, 0), Point3(-0.0, 0, 0), Point3(0, -0.0, 0)}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->points.size(), 4u);
  EXPECT_EQ(r->tris.size(), 2u);
  expect_conforming(*r, {});
}

TEST(TriangulateFacet, PointOutsideFailsWithTheThreeLineMessage) {
  const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const auto r = triangulate_facet(t, {Point3(0.25, 0.25, 0), Point3(2, 1e-5, 0)}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "vertex 4 lies outside the facet\n"
            "  vertex: [2.0, 1e-5, 0.0] axis Z orientation Positive\n"
            "  seed corners: [0.0, 0.0, 0.0] | [1.0, 0.0, 0.0] | [0.0, 1.0, 0.0] (3 tris)");
}

// Two crossing constraints of every pair of carrier kinds: the crossing point splits both.
TEST(TriangulateFacet, StrictlyCrossingConstraintsMeetInANewVertex) {
  const Vec3 a{1, 1, 0}, b{4, 4, 0}, c{1, 4, 0}, d{4, 1, 0};
  const Constraint l1 = line_constraint(a, b);
  const Constraint l2 = line_constraint(c, d);
  const Constraint p1 = Constraint::on_plane({0, 0, -1}, {5, 5, -1}, {0, 0, 1}, Point3(a), Point3(b));
  const Constraint p2 = Constraint::on_plane({5, 0, -1}, {0, 5, -1}, {5, 0, 1}, Point3(c), Point3(d));
  for (const auto& [c1, c2] : {std::pair{l1, l2}, std::pair{p1, p2}, std::pair{l1, p2}, std::pair{p1, l2}}) {
    const auto r = triangulate_facet(kBig, {}, {c1, c2});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->points.size(), 8u);
    const Point3 x(2.5, 2.5, 0);
    EXPECT_TRUE(Point3::coincides(r->points[7], x));
    for (const Vec3& end : {a, b, c, d}) EXPECT_TRUE(has_edge(*r, Point3(end), x));
    expect_conforming(*r, {c1, c2});
    // The nearest doubles it hands over are the points' own.
    ASSERT_EQ(r->approx.size(), r->points.size());
    for (std::size_t i = 0; i < r->points.size(); ++i) EXPECT_EQ(r->approx[i], r->points[i].approx()) << i;
  }
}

TEST(TriangulateFacet, CoincidentAndDegenerateConstraintsNeedNoCrossing) {
  // Two overlapping pieces of one line, a constraint ending at a corner, and one whose ends
  // coincide (an implicit point at the explicit one).
  const Constraint c1 = line_constraint({1, 1, 0}, {4, 4, 0});
  const Constraint c2 = line_constraint({2, 2, 0}, {4.5, 4.5, 0});
  const Constraint c3 = line_constraint({0, 0, 0}, {3, 1, 0});
  const auto on_x = *Point3::lli_coplanar({0, 7, 0}, {8, 7, 0}, {1, 0, 0}, {1, 9, 0});
  const Constraint c4 = Constraint::on_line({1, 0, 0}, {1, 9, 0}, Point3(1, 7, 0), on_x);
  const std::vector<Constraint> cons{c1, c2, c3, c4};
  const auto r = triangulate_facet(kBig, {}, cons);
  ASSERT_TRUE(r) << r.error().message;
  // Corners, the four ends on x = y, the far end of c3 and the single point of c4.
  EXPECT_EQ(r->points.size(), 3u + 4u + 1u + 1u);
  EXPECT_EQ(index_of(*r, Point3(0, 0, 0)), 0u);
  for (const auto& [p, q] : std::vector<std::pair<Vec3, Vec3>>{
           {{1, 1, 0}, {2, 2, 0}}, {{2, 2, 0}, {4, 4, 0}}, {{4, 4, 0}, {4.5, 4.5, 0}}, {{0, 0, 0}, {3, 1, 0}}}) {
    EXPECT_TRUE(has_edge(*r, Point3(p), Point3(q)));
  }
  expect_conforming(*r, cons);
}

TEST(TriangulateFacet, PointOnAConstraintSplitsItOnlyBetweenItsEnds) {
  const Constraint c = line_constraint({1, 1, 0}, {3, 3, 0});
  const auto r = triangulate_facet(kBig, {Point3(2, 2, 0), Point3(5, 5, 0), Point3(1, 3, 0)}, {c});
  ASSERT_TRUE(r);
  EXPECT_TRUE(has_edge(*r, Point3(1, 1, 0), Point3(2, 2, 0)));
  EXPECT_TRUE(has_edge(*r, Point3(2, 2, 0), Point3(3, 3, 0)));
  expect_conforming(*r, {c});
}

// Four cocircular points inserted in every order: the square's final diagonal always
// touches its lexicographically smallest corner.
TEST(TriangulateFacet, CocircularQuadTakesTheDiagonalThroughTheSmallestCorner) {
  const Tri big{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}};
  std::vector<Point3> sq{Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
  std::vector<int> order{0, 1, 2, 3};
  do {
    std::vector<Point3> pts;
    for (int i : order) pts.push_back(sq[i]);
    const auto r = triangulate_facet(big, pts, {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(has_edge(*r, sq[0], sq[2]));
    EXPECT_FALSE(has_edge(*r, sq[1], sq[3]));
  } while (std::next_permutation(order.begin(), order.end()));
  // Mirrored (smallest corner now (0, 0) of the other diagonal) and seeded with either one.
  const std::vector<Point3> kite{Point3(0, 1, 0), Point3(1, 0, 0), Point3(2, 1, 0), Point3(1, 2, 0)};
  for (const auto& seeds : {std::vector<std::array<std::size_t, 3>>{{0, 1, 2}, {0, 2, 3}},
                            std::vector<std::array<std::size_t, 3>>{{0, 1, 3}, {1, 2, 3}}}) {
    for (bool exact_delaunay : {true, false}) {
      const auto r = triangulate_seeded(Axis::Z, Sign::Positive, Tri{{0, 1, 0}, {1, 0, 0}, {2, 1, 0}}, kite, seeds,
                                        {}, {}, exact_delaunay);
      ASSERT_TRUE(r);
      EXPECT_TRUE(has_edge(*r, kite[0], kite[2]));
    }
  }
}

// A grid is full of cocircular squares; the result, taken as triangles of positions, must
// not depend on the insertion order.
TEST(TriangulateFacet, GridResultDoesNotDependOnInsertionOrder) {
  const Tri big{{-0.5, -0.5, 0}, {12, -0.5, 0}, {-0.5, 12, 0}};
  std::vector<Point3> grid;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; i + j < 10; ++j) grid.emplace_back(i, j, 0.0);
  }
  auto shape = [](const FacetTriangulation& ft) {
    std::set<std::array<std::array<double, 3>, 3>> out;
    for (auto t : ft.tris) {
      std::array<std::array<double, 3>, 3> tri{*ft.points[t[0]].approx(), *ft.points[t[1]].approx(),
                                               *ft.points[t[2]].approx()};
      std::sort(tri.begin(), tri.end());
      out.insert(tri);
    }
    return out;
  };
  const auto first = triangulate_facet(big, grid, {});
  ASSERT_TRUE(first);
  expect_delaunay(*first, {});
  std::mt19937 rng(9);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(grid.begin(), grid.end(), rng);
    const auto r = triangulate_facet(big, grid, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(shape(*r), shape(*first));
  }
}

// The same kite given by implicit points: the in-circle filters cannot decide an exact
// zero, so without exact_delaunay the seed diagonal stays.
TEST(TriangulateSeeded, UndecidedFilterKeepsTheDiagonalWithoutExactDelaunay) {
  auto at = [](double x, double y) { return Point3(Point3::TriParam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, x, y}); };
  const std::vector<Point3> kite{at(0, 1), at(1, 0), at(2, 1), at(1, 2)};
  const std::vector<std::array<std::size_t, 3>> seeds{{0, 1, 3}, {1, 2, 3}};
  const Tri plane{{0, 1, 0}, {1, 0, 0}, {2, 1, 0}};
  const auto kept = triangulate_seeded(Axis::Z, Sign::Positive, plane, kite, seeds, {}, {}, false);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(has_edge(*kept, kite[1], kite[3]));
  const auto exact = triangulate_seeded(Axis::Z, Sign::Positive, plane, kite, seeds, {}, {}, true);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(has_edge(*exact, kite[0], kite[2]));
}

// The ring between two squares, with collinear runs on the outer loop, given as its own
// triangles; holes stay holes.
struct Ring {
  std::vector<Point3> pts;
  std::vector<std::array<std::size_t, 3>> seeds;
  Ring() {
    const std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0},
                              {0, 4, 0}, {0, 2, 0}, {1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}};
    for (const Vec3& p : v) pts.emplace_back(p);
    seeds = {{0, 1, 8}, {1, 9, 8},  {1, 2, 9},  {2, 3, 9}, {3, 10, 9}, {3, 4, 10},
             {4, 5, 10}, {5, 11, 10}, {5, 6, 11}, {6, 7, 11}, {7, 8, 11}, {7, 0, 8}};
  }
};

TEST(TriangulateSeeded, FacetWithAHoleKeepsItsHoleAndItsConstraints) {
  Ring ring;
  const Constraint c = line_constraint({0.5, 0.25, 0}, {3.5, 0.75, 0});
  const Constraint d = line_constraint({3.5, 0.5, 0}, {3.5, 3.5, 0});
  const std::vector<Point3> extra{Point3(2, 0.5, 0), Point3(0.5, 3.5, 0), Point3(4, 3, 0)};
  const auto r = triangulate_seeded(Axis::Z, Sign::Positive, Tri{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, ring.pts,
                                    ring.seeds, extra, {c, d}, true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NEAR(projected_area(*r), 12.0, 1e-12);
  expect_conforming(*r, {c, d});
  expect_delaunay(*r, {c, d});
  // No triangle covers the hole's centre.
  for (const auto& t : r->tris) {
    const Point3 centre(2, 2, 0);
    int inside = 0;
    for (int k = 0; k < 3; ++k) {
      inside += *exact::orient2d(r->points[t[k]], r->points[t[(k + 1) % 3]], centre, Axis::Z) == Sign::Positive;
    }
    EXPECT_LT(inside, 3);
  }
}

TEST(TriangulateSeeded, ConstraintAcrossTheHoleLeavesTheFacet) {
  Ring ring;
  const Constraint c = line_constraint({0.5, 2, 0}, {3.5, 2, 0});
  const auto r = triangulate_seeded(Axis::Z, Sign::Positive, Tri{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, ring.pts,
                                    ring.seeds, {}, {c}, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "constraint 12-13 leaves the facet");
}

TEST(TriangulateSeeded, ClockwiseFacetInAnotherAxis) {
  // The triangle in the plane x = 1, clockwise seen from +x.
  const Tri t{{1, 0, 0}, {1, 0, 4}, {1, 4, 0}};
  const auto [axis, orientation] = t.projection_axis();
  ASSERT_EQ(axis, Axis::X);
  ASSERT_EQ(orientation, Sign::Negative);
  const Constraint c = line_constraint({1, 0.5, 0.5}, {1, 2.5, 1});
  const auto r = triangulate_facet(t, {Point3(1, 1, 1), Point3(1, 0.5, 2)}, {c});
  ASSERT_TRUE(r);
  expect_conforming(*r, {c});
  expect_delaunay(*r, {c});
  EXPECT_NEAR(projected_area(*r), 8.0, 1e-12);
}

// Random crossing constraints on a triangle: the result tiles the triangle with the
// facet's orientation and no edge crosses any constraint.
TEST(TriangulateFacet, RandomCrossingConstraintsConform) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.05, 0.45);
  for (int round = 0; round < 20; ++round) {
    const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Constraint> cons;
    std::vector<Point3> pts;
    for (int i = 0; i < 12; ++i) {
      // Carriers are tilted planes through both ends, so crossings are three-plane points.
      const Vec3 pa{u(rng), u(rng), 0}, pb{u(rng), u(rng), 0};
      cons.push_back(Constraint::on_plane(pa, pb, {pa[0] + 0.3, pa[1] - 0.2, 7}, Point3(pa), Point3(pb)));
    }
    for (int i = 0; i < 10; ++i) pts.emplace_back(Point3::TriParam{t.a, t.b, t.c, u(rng), u(rng)});
    const auto r = triangulate_facet(t, pts, cons);
    ASSERT_TRUE(r) << r.error().message;
    expect_conforming(*r, cons);
    expect_delaunay(*r, cons);
  }
}

// Line-plane points rounded once for several runs: a run that reads the shared rounding
// gives what a run rounding its own points gives, and the table finds a point by either
// order of its line's ends.
TEST(TriangulateFacet, SharedRoundingOfLinePlanePointsChangesNothing) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.05, 0.4);
  const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // A line from below to above the facet's plane, within the plane x = c (or y = c when
  // across), meets the facet a third of the way: a point that is not a double.
  auto cut = [&](double c, bool across, bool swap) {
    const double s = u(rng), d = u(rng) * 0.3;
    const Vec3 p = across ? Vec3{s, c, -1} : Vec3{c, s, -1};
    const Vec3 q = across ? Vec3{s + d, c, 2} : Vec3{c, s + d, 2};
    return Point3(Point3::Lpi{swap ? q : p, swap ? p : q, t.a, t.b, t.c});
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<Constraint> cons;
    std::vector<Point3> pts;
    for (int i = 0; i < 8; ++i) {
      const bool across = i % 2 == 1;
      const double c = u(rng);
      const Vec3 c0 = across ? Vec3{0, c, 0} : Vec3{c, 0, 0};
      const Vec3 c1 = across ? Vec3{1, c, 0} : Vec3{c, 1, 0};
      const Vec3 c2 = across ? Vec3{0, c, 1} : Vec3{c, 0, 1};
      cons.push_back(Constraint::on_plane(c0, c1, c2, cut(c, across, false), cut(c, across, true)));
    }
    for (int i = 0; i < 6; ++i) pts.push_back(cut(u(rng), i % 3 == 0, i % 2 == 0));
    // The same points again with their lines' ends swapped: the table holds one entry each.
    std::vector<Point3> swapped;
    for (const Point3& p : pts) {
      const Point3::Lpi& l = *p.lpi();
      swapped.emplace_back(Point3::Lpi{l.q, l.p, l.r, l.s, l.t});
    }
    std::vector<const Point3*> given{};
    for (const Point3& p : pts) given.push_back(&p);
    for (const Point3& p : swapped) given.push_back(&p);
    for (const Constraint& c : cons) {
      given.push_back(&c.a);
      given.push_back(&c.b);
    }
    const Point3 plain(0.25, 0.25, 0);
    given.push_back(&plain);
    const LpiRounding rounding = LpiRounding::make(given);
    EXPECT_EQ(rounding.size(), pts.size() + 2 * cons.size());
    for (const Point3& p : swapped) {
      const auto* r = rounding.find(lpi_key(*p.lpi()));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(*r, p.approx());
    }
    const auto own = triangulate_facet(t, pts, cons);
    const auto shared = triangulate_facet(t, pts, cons, &rounding);
    ASSERT_TRUE(own) << own.error().message;
    ASSERT_TRUE(shared) << shared.error().message;
    EXPECT_EQ(own->points, shared->points);
    EXPECT_EQ(own->tris, shared->tris);
    EXPECT_EQ(own->approx, shared->approx);
    expect_conforming(*shared, cons);
  }
}

TEST(TriangulatePool, AddMergesEqualAndCoincidentPoints) {
  Pool pool(Axis::Z);
  EXPECT_EQ(pool.push(Point3(0, 0, 0)), 0u);
  EXPECT_EQ(pool.push(Point3(0, 0, 0)), 1u);  // seeds are not merged
  EXPECT_EQ(pool.add(Point3(-0.0, 0, -0.0)), 0u);
  EXPECT_EQ(pool.add(Point3(2, 2, 0)), 2u);
  // The crossing of two lines at (2, 2, 0), an implicit point.
  const auto x = Point3::lli_coplanar({0, 0, 0}, {4, 4, 0}, {0, 4, 0}, {4, 0, 0});
  ASSERT_TRUE(x);
  EXPECT_EQ(pool.add(*x), 2u);
  EXPECT_EQ(pool.size(), 3u);
  // Distinct points that round alike get their own indices.
  const Point3 tiny(Point3::TriParam{{0, 0, 0}, {1, 0, 0}, {0, 1e-300, 0}, 0.5, 1e-300});
  const Point3 half(0.5, 0, 0);
  EXPECT_EQ(pool.add(half), 3u);
  EXPECT_EQ(pool.add(tiny), 4u);
  EXPECT_EQ(pool.add(tiny), 4u);
}

// A small pool is scanned, a large one chained by rounded position, and line-plane points
// are remembered by definition: the answers must not depend on which path gives them.
TEST(TriangulatePool, AddAnswersAlikeInSmallAndLargePools) {
  const Vec3 o0{0, 0, 0}, ox{1, 0, 0}, oy{0, 1, 0};
  const Point3 l1(Point3::Lpi{{0, 0, -1}, {4, 4, 1}, o0, ox, oy});  // (2, 2, 0)
  const Point3 l2(Point3::Lpi{{4, 4, 1}, {0, 0, -1}, o0, ox, oy});  // the same, ends swapped
  const Point3 m1(Point3::Lpi{{0, 0, -1}, {2, 6, 1}, o0, ox, oy});  // (1, 3, 0)
  const Point3 m2(Point3::Lpi{{2, 6, 1}, {0, 0, -1}, o0, ox, oy});
  const Point3 par(Point3::Lpi{{0, 0, 1}, {1, 0, 1}, o0, ox, oy});  // parallel: no position
  for (std::size_t filler : {0u, 40u}) {
    SCOPED_TRACE(filler);
    Pool pool(Axis::Z);
    for (std::size_t i = 0; i < filler; ++i) pool.push(Point3(10.0 + static_cast<double>(i), 10, 0));
    const std::size_t o = filler;
    EXPECT_EQ(pool.add(Point3(2, 2, 0)), o);
    EXPECT_EQ(pool.add(l1), o);
    EXPECT_EQ(pool.add(l2), o);
    EXPECT_EQ(pool.add(m2), o + 1);
    EXPECT_EQ(pool.add(m1), o + 1);
    EXPECT_EQ(pool.add(Point3(1, 3, 0)), o + 1);
    EXPECT_EQ(pool.add(par), o + 2);
    EXPECT_EQ(pool.add(par), o + 2);
    // Grow past the scanned size and ask again.
    for (int i = 0; i < 40; ++i) pool.add(Point3(-1.0 - i, 5, 0));
    EXPECT_EQ(pool.add(l2), o);
    EXPECT_EQ(pool.add(Point3(1, 3, 0)), o + 1);
    EXPECT_EQ(pool.add(par), o + 2);
    EXPECT_EQ(pool.add(Point3(-3, 5, 0)), o + 5);
    EXPECT_EQ(pool.size(), o + 43);
  }
}

TEST(TriangulatePool, OrientIsZeroForRepeatedIndicesAndSharedLines) {
  Pool pool(Axis::Z);
  for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}) pool.push(p);
  EXPECT_EQ(pool.orient(0, 1, 2), Sign::Positive);
  EXPECT_EQ(pool.orient(0, 2, 1), Sign::Negative);
  EXPECT_EQ(pool.orient(0, 1, 1), Sign::Zero);
  // A shared line id answers Zero without looking at the points.
  for (std::size_t i : {0u, 1u, 2u}) pool.on_line(i, 7);
  pool.on_line(0, 7);
  EXPECT_EQ(pool.lines(0).size(), 1u);
  EXPECT_EQ(pool.orient(0, 1, 2), Sign::Zero);
}

// Points whose projection is read off their definition (explicit points, line-plane
// points on lines along the dropped axis) are oriented by the plain predicate; every
// triple must get the sign of the general projected test, collinear and one-ulp cases
// included. A weight of zero stops both alike.
TEST(TriangulatePool, OrientOfPlainProjectionsMatchesTheGeneralTest) {
  const Vec3 r{0, 0, 0.25}, s{10, 10, 0.25}, t{10, 0, 0.25};
  auto wall = [&](double x, double y) { return Point3(Point3::Lpi{{x, y, 1.5}, {x, y, -0.5}, r, s, t}); };
  for (Axis axis : {Axis::Z, Axis::X}) {
    SCOPED_TRACE(static_cast<int>(axis));
    Pool pool(axis);
    const std::vector<Point3> pts = {
        Point3(0, 0, 0.25), Point3(10, 10, 0.25), wall(4.3, 4.3), wall(4.7, 4.7),
        wall(4.3, std::nextafter(4.3, 5.0)), Point3(3.7, 3.7, 0.25),
        // Slanted: the general path.
        Point3(Point3::Lpi{{0.3, 0.3, 1.5}, {0.7, 0.7, -0.5}, r, s, t}),
        // Along the dropped axis, X: the line's y and z are equal.
        Point3(Point3::Lpi{{-1, 4.3, 4.3}, {2, 4.3, 4.3}, {0.5, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}}),
        Point3(Point3::Lpi{{-1, 4.7, 4.7}, {2, 4.7, 4.7}, {0.5, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}})};
    for (const Point3& p : pts) pool.push(p);
    std::size_t plain = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) plain += pool.has_plain_uv(i);
    EXPECT_GE(plain, 5u);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      for (std::size_t j = 0; j < pts.size(); ++j) {
        for (std::size_t k = 0; k < pts.size(); ++k) {
          if (i == j || j == k || i == k) continue;
          const exact::Projected a(pts[i], axis), b(pts[j], axis), c(pts[k], axis);
          EXPECT_EQ(pool.orient(i, j, k), exact::orient2d(a, b, c)) << i << " " << j << " " << k;
        }
      }
    }
  }
  // A line along the dropped axis inside the plane: no position, no plain projection.
  Pool pool(Axis::Z);
  pool.push(Point3(0, 0, 0));
  pool.push(Point3(1, 0, 0));
  pool.push(Point3(Point3::Lpi{{0.5, 0.5, 1}, {0.5, 0.5, -1}, {0, 0, 0}, {1, 1, 0}, {0, 0, 1}}));
  EXPECT_FALSE(pool.has_plain_uv(2));
  EXPECT_THROW(pool.orient(0, 1, 2), InternalError);
}

// Four corners of an axis-aligned rectangle are cocircular by their coordinates alone;
// wherever the pool says so, the exact in-circle test must say Zero, and near misses
// (one ulp, a repeated corner, a rotated square, two corners sharing both values) must
// not be taken for rectangles.
TEST(TriangulatePool, AxisRectanglesAreCocircularByTheExactTest) {
  const double up = std::nextafter(2.0, 3.0);
  auto wall = [](double x, double y) {
    return Point3(Point3::Lpi{{x, y, 1}, {x, y, -1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
  };
  const std::vector<Point3> pts = {Point3(0, 0, 0.5), Point3(2, 0, 0.5), Point3(2, 3, 0.5), Point3(0, 3, 0.5),
                                   Point3(up, 3, 0.5), Point3(1, -1, 0.5), Point3(3, 1, 0.5), Point3(1, 3, 0.5),
                                   wall(2, 3), wall(0, 3), Point3(-0.0, 0, 0.5)};
  Pool pool(Axis::Z);
  for (const Point3& p : pts) pool.push(p);
  struct Case {
    std::array<std::size_t, 4> q;
    bool rect, rect_explicit;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, true, true},   {{0, 2, 1, 3}, true, true},     {{1, 3, 0, 2}, true, true},
      {{0, 1, 4, 3}, false, false},  // one ulp off
      {{0, 1, 2, 2}, false, false},  // a corner twice
      {{0, 5, 2, 7}, false, false},  // not along the axes
      {{5, 6, 7, 0}, false, false},  {{0, 1, 8, 9}, true, false},   // two corners from walls
      {{10, 1, 2, 3}, true, true},   // -0 and +0 are one value
      {{0, 1, 3, 7}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.q));
    const auto [a, b, d, e] = c.q;
    EXPECT_EQ(pool.axis_rectangle(a, b, d, e, false), c.rect);
    EXPECT_EQ(pool.axis_rectangle(a, b, d, e, true), c.rect_explicit);
    if (c.rect) {
      EXPECT_EQ(exact::incircle2d(pool.projected(a), pool.projected(b), pool.projected(d), pool.projected(e)),
                Sign::Zero);
    }
  }
}

TEST(TriangulateTris, StarEdgeAndFlipKeepLinksConsistent) {
  // A hexagon fan around point 0 (closed) from six triangles.
  Tris t;
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t n = kNoTri;
    t.put(k, {0, 1 + k, 1 + (k + 1) % 6}, {n, n, n});
  }
  for (std::size_t k = 0; k < 6; ++k) {
    t.nbrs[k][0] = (k + 5) % 6;
    t.nbrs[k][2] = (k + 1) % 6;
  }
  ASSERT_EQ(t.validate(), std::nullopt);
  // edge() walks the stars of both ends in turns: it answers as a scan of every triangle
  // does, for every ordered pair of points (and one point of none), and a star walked a
  // step at a time is star()'s.
  const auto agrees_with_scan = [](const Tris& tris) {
    for (std::size_t a = 0; a < 8; ++a) {
      for (std::size_t b = 0; b < 8; ++b) {
        std::optional<std::pair<std::size_t, int>> scanned;
        for (std::size_t u = 0; u < tris.size(); ++u) {
          for (int k = 0; k < 3; ++k) {
            if (tris.verts[u][k] == a && tris.verts[u][(k + 1) % 3] == b) scanned = std::pair{u, k};
          }
        }
        EXPECT_EQ(tris.edge(a, b), scanned) << a << "->" << b;
      }
      std::vector<std::size_t> walked;
      Tris::StarWalk walk(tris, a);
      while (const auto step = walk.next()) walked.push_back(step->first);
      EXPECT_EQ(walked, tris.star(a)) << a;
    }
  };
  agrees_with_scan(t);
  auto star = t.star(0);
  std::sort(star.begin(), star.end());
  EXPECT_EQ(star, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(t.star(3).size(), 2u);   // an open fan on the boundary
  EXPECT_TRUE(t.star(42).empty());
  ASSERT_TRUE(t.edge(0, 2));
  EXPECT_EQ(*t.edge(0, 2), (std::pair<std::size_t, int>{1, 0}));
  EXPECT_FALSE(t.edge(2, 4));
  // Flip the spoke 0-2 (triangles 1 holds 0->2 and 0 holds 2->0).
  t.flip(1, 0, 0, 2);
  EXPECT_EQ(t.validate(), std::nullopt);
  EXPECT_FALSE(t.edge(0, 2) || t.edge(2, 0));
  EXPECT_TRUE(t.edge(1, 3) || t.edge(3, 1));
  EXPECT_EQ(t.star(0).size(), 5u);
  agrees_with_scan(t);
}

}  // namespace
}  // namespace tolvex::csg
