#include "geom/cdt2.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/error.hpp"
#include "platform/predicates.hpp"

namespace tolvex::geom {
namespace {

using exact::Sign;

// Every alive edge that is not constrained has no neighbour corner strictly inside the
// circumcircle of its triangle.
void expect_constrained_delaunay(const Cdt& c, const ConstrainedSet& set) {
  ASSERT_EQ(c.validate(), std::nullopt);
  for (std::size_t t = 0; t < c.tris.size(); ++t) {
    if (!c.alive[t]) continue;
    for (int k = 0; k < 3; ++k) {
      const std::size_t u = c.nbrs[t][k];
      if (u == Cdt::kNone) continue;
      const std::size_t x = c.tris[t][k], y = c.tris[t][(k + 1) % 3];
      if (set.contains({std::min(x, y), std::max(x, y)})) continue;
      std::size_t h = Cdt::kNone;
      for (std::size_t v : c.tris[u]) {
        if (v != x && v != y) h = v;
      }
      const auto& p = c.points;
      EXPECT_LE(tolvex::incircle(p[c.tris[t][0]].data(), p[c.tris[t][1]].data(), p[c.tris[t][2]].data(), p[h].data()),
                0.0)
          << "edge " << x << "-" << y;
    }
  }
}

std::vector<P2> random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<P2> pts(n);
  for (P2& p : pts) p = {u(rng), u(rng)};
  return pts;
}

// The samples of a planar face as the surface mesher hands them over: each side of the
// square [0, side]^2 as a sorted run of `side` points, then a fill in rows, every
// `step`-th grid point inside.
std::vector<P2> square_runs_and_rows(int side, int step) {
  std::vector<P2> pts;
  for (int k = 0; k < side; ++k) pts.push_back({double(k), 0});
  for (int k = 0; k < side; ++k) pts.push_back({double(side), double(k)});
  for (int k = 0; k < side; ++k) pts.push_back({double(side - k), double(side)});
  for (int k = 0; k < side; ++k) pts.push_back({0, double(side - k)});
  for (int j = step; j < side; j += step) {
    for (int i = step; i < side; i += step) pts.push_back({double(i), double(j)});
  }
  return pts;
}

// The triangles among input points, each as its sorted corner coordinates, sorted: the
// same list for two triangulations of one point set, however each numbered its points.
std::vector<std::array<P2, 3>> triangles_by_place(const std::vector<P2>& pts, const std::vector<CdtTri>& tris) {
  std::vector<std::array<P2, 3>> out;
  for (const CdtTri& t : tris) {
    if (t[0] >= pts.size() || t[1] >= pts.size() || t[2] >= pts.size()) continue;
    std::array<P2, 3> c{pts[t[0]], pts[t[1]], pts[t[2]]};
    std::sort(c.begin(), c.end());
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Cdt, DegenerateInputsGiveNoTriangles) {
  const Cdt empty({});
  EXPECT_EQ(empty.tris.size(), 1u);
  EXPECT_TRUE(empty.triangles().empty());
  for (std::size_t n : {0u, 1u, 2u}) EXPECT_TRUE(delaunay2(random_points(n, 1)).empty());
  const Cdt line({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  EXPECT_EQ(line.validate(), std::nullopt);
  EXPECT_TRUE(line.triangles().empty());
}

// In every order the first copy of a point is the vertex, -0 copying +0.
TEST(Cdt, RepeatedAndNonFinitePointsAreNoVertices) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const Cdt::Order order : {Cdt::Order::adaptive, Cdt::Order::given, Cdt::Order::spread}) {
    const Cdt c({{0, 0}, {1, 0}, {0, 1}, {1, 0}, {inf, 0}, {std::nan(""), 1}, {1, 1}, {-0.0, 1}}, order);
    ASSERT_EQ(c.validate(), std::nullopt);
    std::vector<std::size_t> out;
    for (std::size_t v : {3u, 4u, 5u, 7u}) {
      EXPECT_EQ(c.vert_tri[v], Cdt::kNone);
      EXPECT_FALSE(c.star(v, out));
    }
    const auto tris = c.triangles();
    EXPECT_EQ(tris.size(), 2u);
    for (const auto& t : tris) {
      for (std::size_t v : t) EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == 6);
    }
    // The super-triangle stays near the finite points.
    EXPECT_TRUE(std::isfinite(c.points[8][0]) && std::isfinite(c.points[10][1]));
  }
}

TEST(Cdt, RandomPointsAreDelaunayAndStarsCloseAroundInteriorVertices) {
  const auto pts = random_points(2000, 7);
  const Cdt c(pts);
  expect_constrained_delaunay(c, {});
  // Euler: an interior vertex's star is a closed fan whose triangles all hold it.
  std::vector<std::size_t> out;
  std::size_t total = 0;
  for (std::size_t v = 0; v < pts.size(); ++v) {
    ASSERT_TRUE(c.star(v, out));
    for (std::size_t t : out) EXPECT_NE(std::find(c.tris[t].begin(), c.tris[t].end(), v), c.tris[t].end());
    total += out.size();
  }
  // Each alive triangle is counted once per corner (super corners excluded).
  std::size_t corners = 0;
  for (std::size_t t = 0; t < c.tris.size(); ++t) {
    if (!c.alive[t]) continue;
    for (std::size_t v : c.tris[t]) corners += v < pts.size();
  }
  EXPECT_EQ(total, corners);
}

TEST(Cdt, ForcedEdgesSurviveTheDelaunayRestoration) {
  // A long thin constraint across a random cloud, plus a short one, never crossing.
  auto pts = random_points(500, 3);
  pts.push_back({-1.5, -0.01});
  pts.push_back({1.5, 0.013});
  pts.push_back({-0.9, 0.9});
  pts.push_back({-0.2, 0.95});
  const std::size_t n = pts.size();
  const std::vector<std::pair<std::size_t, std::size_t>> segs{{n - 4, n - 3}, {n - 2, n - 1}};
  const auto [c, set] = Cdt::new_constrained(pts, segs);
  EXPECT_EQ(c.n_unforced, 0u);
  for (const auto& [a, b] : segs) {
    if (c.has_edge(a, b)) continue;
    // A segment through a point is there as parts: every part recorded and present.
    for (const auto& [x, y] : set) EXPECT_TRUE(c.has_edge(x, y) || (x == std::min(a, b) && y == std::max(a, b)));
  }
  expect_constrained_delaunay(c, set);
}

TEST(Cdt, SegmentThroughAnInputPointIsForcedAsItsTwoHalves) {
  // Point 1 lies exactly on 0-2; the triangulation around it is made so that 0-2 is no edge.
  const std::vector<P2> pts{{0, 0}, {2, 0}, {4, 0}, {2, 1}, {2, -1}, {1, 3}, {3, -3}};
  auto [c, set] = Cdt::new_constrained(pts, {{0, 2}});
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_TRUE(c.has_edge(1, 2));
  EXPECT_FALSE(c.has_edge(0, 2));
  EXPECT_EQ(set, (ConstrainedSet{{0, 2}, {0, 1}, {1, 2}}));
  EXPECT_EQ(c.n_unforced, 0u);
  expect_constrained_delaunay(c, set);
}

// A segment along a line of input points is forced through each of them in turn. Each was
// a level of recursion: a loop side of tens of thousands of samples on one parameter line
// overflowed the stack. Here, on a thread with a small stack, three thousand points are
// taken from the far end first, so that every part is split again at its far end.
TEST(Cdt, SegmentThroughThousandsOfCollinearPointsIsForcedOnASmallStack) {
  constexpr std::size_t n = 3000;
  std::vector<P2> pts{{0, 0}, {double(n), 0}};
  for (std::size_t k = n - 1; k >= 1; --k) pts.push_back({double(k), 0});
  pts.push_back({0.5 * n, 0.25 * n});
  pts.push_back({0.5 * n, -0.25 * n});
  struct Job {
    const std::vector<P2>* pts;
    std::size_t unforced = 1;
    bool chained = false;
  } job{&pts};
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    auto [c, set] = Cdt::new_constrained(*j->pts, {{0, 1}});
    j->unforced = c.n_unforced;
    // Along the line: 0 (x 0), then x 1 .. n - 1 at indices n .. 2, then 1 (x n).
    j->chained = c.has_edge(0, n) && c.has_edge(2, 1);
    for (std::size_t i = 2; i + 1 <= n && j->chained; ++i) j->chained = c.has_edge(i, i + 1);
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.unforced, 0u);
  EXPECT_TRUE(job.chained);
}

TEST(Cdt, AnEdgeThatCannotBeForcedIsCountedNotRaised) {
  // Index 3 repeats point 1 and so is no vertex: no edge can end there.
  const std::vector<P2> pts{{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
  auto [c, set] = Cdt::new_constrained(pts, {{3, 2}});
  EXPECT_EQ(c.n_unforced, 1u);
  EXPECT_FALSE(c.has_edge(3, 2));
  EXPECT_TRUE(set.contains({2, 3}));
  EXPECT_THROW((void)Cdt::new_constrained(pts, {{0, 5}}), InternalError);
}

TEST(Cdt, ConstrainedNonDelaunayDiagonalIsKept) {
  // A flat rhombus: the Delaunay diagonal is the short one (2-3); force the long one.
  const std::vector<P2> pts{{-2, 0}, {2, 0}, {0, 0.5}, {0, -0.5}};
  const Cdt plain(pts);
  EXPECT_TRUE(plain.has_edge(2, 3));
  auto [c, set] = Cdt::new_constrained(pts, {{0, 1}});
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_FALSE(c.has_edge(2, 3));
  c.restore_delaunay(set);
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_EQ(c.validate(), std::nullopt);
}

TEST(Cdt, CocircularSquareKeepsWhicheverDiagonalIsPresent) {
  for (bool other : {false, true}) {
    const std::vector<P2> pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Cdt c(pts);
    const bool d02 = c.has_edge(0, 2);
    EXPECT_NE(d02, c.has_edge(1, 3));
    if (other) {
      // Force the other diagonal in, then drop the constraint: restoration keeps it.
      ConstrainedSet set;
      if (d02) {
        c.force_edge(1, 3, set);
      } else {
        c.force_edge(0, 2, set);
      }
      ASSERT_NE(c.has_edge(0, 2), d02);
      c.restore_delaunay({});
      EXPECT_NE(c.has_edge(0, 2), d02);
    } else {
      c.restore_delaunay({});
      EXPECT_EQ(c.has_edge(0, 2), d02);
    }
    EXPECT_EQ(c.validate(), std::nullopt);
  }
}

TEST(Cdt, FlipKeepsNeighbourLinksConsistent) {
  const auto pts = random_points(300, 11);
  Cdt c(pts);
  std::size_t flips = 0;
  for (std::size_t t = 0; t < c.tris.size() && flips < 100; ++t) {
    if (!c.alive[t]) continue;
    for (int k = 0; k < 3; ++k) {
      if (c.flippable(t, k)) {
        c.flip(t, k);
        ++flips;
        ASSERT_EQ(c.validate(), std::nullopt) << "after flip " << flips;
        break;
      }
    }
  }
  EXPECT_EQ(flips, 100u);
  c.restore_delaunay({});
  expect_constrained_delaunay(c, {});
}

TEST(Cdt, GridWithCollinearAndCocircularPointsStaysValid) {
  std::vector<P2> pts;
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) pts.push_back({double(i), double(j)});
  }
  std::mt19937 rng(5);
  std::shuffle(pts.begin(), pts.end(), rng);
  const Cdt c(pts);
  expect_constrained_delaunay(c, {});
  EXPECT_EQ(c.triangles().size(), 2u * 29 * 29);
}

// A plain Bowyer-Watson insertion of the points in the given order that walks from the
// last new triangle every time and keeps its lists as they are: the oracle for the
// triangle numbering, which the real construction must reproduce while it walks from
// nearby hints and works on a compact copy. Points on edges (grids in random order) are
// where the two could part.
struct PlainCdt {
  std::vector<CdtTri> tris, nbrs;
  std::vector<std::size_t> vert_tri;

  PlainCdt(const Cdt& shape, const std::vector<std::size_t>& order) {
    const std::vector<P2>& pts = shape.points;
    const std::size_t n = shape.n_input, none = Cdt::kNone;
    auto o = [&](std::size_t a, std::size_t b, std::size_t c) { return orient(pts[a], pts[b], pts[c]); };
    auto inside = [&](const CdtTri& t, std::size_t p) {
      return tolvex::incircle(pts[t[0]].data(), pts[t[1]].data(), pts[t[2]].data(), pts[p].data()) > 0;
    };
    tris = {o(n, n + 1, n + 2) == Sign::Negative ? CdtTri{n, n + 2, n + 1} : CdtTri{n, n + 1, n + 2}};
    nbrs = {{none, none, none}};
    vert_tri.assign(n + 3, none);
    vert_tri[n] = vert_tri[n + 1] = vert_tri[n + 2] = 0;
    std::size_t start = 0;
    for (const std::size_t p : order) {
      if (!std::isfinite(pts[p][0]) || !std::isfinite(pts[p][1])) continue;
      std::size_t t = start;
      for (bool moved = true; moved;) {
        moved = false;
        for (int k = 0; k < 3 && !moved; ++k) {
          if (o(tris[t][k], tris[t][(k + 1) % 3], p) == Sign::Negative && nbrs[t][k] != none) {
            t = nbrs[t][k];
            moved = true;
          }
        }
      }
      if (!inside(tris[t], p)) continue;
      std::vector<std::size_t> cavity{t}, stack{t};
      std::vector<std::array<std::size_t, 3>> boundary;
      while (!stack.empty()) {
        const std::size_t c = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
          const std::size_t u = nbrs[c][k];
          if (u != none && std::find(cavity.begin(), cavity.end(), u) != cavity.end()) continue;
          if (u != none && inside(tris[u], p)) {
            cavity.push_back(u);
            stack.push_back(u);
          } else {
            boundary.push_back({tris[c][k], tris[c][(k + 1) % 3], u});
          }
        }
      }
      std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, int>>> pending;
      auto link = [&](std::size_t t, int k, std::size_t x, std::size_t y) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
          if (pending[i].first == std::pair{y, x}) {
            nbrs[t][k] = pending[i].second.first;
            nbrs[pending[i].second.first][pending[i].second.second] = t;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            return;
          }
        }
        pending.push_back({{x, y}, {t, k}});
      };
      for (const auto& [a, b, outer] : boundary) {
        std::size_t s = tris.size();
        if (!cavity.empty()) {
          s = cavity.back();
          cavity.pop_back();
        } else {
          tris.emplace_back();
          nbrs.emplace_back();
        }
        tris[s] = {a, b, p};
        nbrs[s] = {outer, none, none};
        if (outer != none) {
          for (int l = 0; l < 3; ++l) {
            if (tris[outer][l] == b && tris[outer][(l + 1) % 3] == a) nbrs[outer][l] = s;
          }
        }
        link(s, 1, b, p);
        link(s, 2, p, a);
        vert_tri[a] = vert_tri[b] = vert_tri[p] = s;
        start = s;
      }
    }
  }
};

TEST(Cdt, NumbersTrianglesAsPlainInsertionWalkingFromTheLastTriangle) {
  std::vector<std::vector<P2>> cases;
  std::mt19937_64 rng(3);
  std::vector<P2> grid;
  for (int j = 0; j < 24; ++j) {
    for (int i = 0; i < 24; ++i) grid.push_back({double(i), double(j)});
  }
  cases.push_back(grid);
  for (int r = 0; r < 3; ++r) {
    std::shuffle(grid.begin(), grid.end(), rng);
    cases.push_back(grid);
  }
  std::vector<P2> circle;  // integer points on x^2 + y^2 = 5525, and the centre
  for (int x = -75; x <= 75; ++x) {
    for (int y = -75; y <= 75; ++y) {
      if (x * x + y * y == 5525) circle.push_back({double(x), double(y)});
    }
  }
  circle.push_back({0, 0});
  std::shuffle(circle.begin(), circle.end(), rng);
  cases.push_back(circle);
  std::vector<P2> coarse(600);  // duplicates and many points on edges
  for (P2& p : coarse) p = {double(rng() % 9) / 4.0, double(rng() % 7) / 4.0};
  cases.push_back(coarse);
  cases.push_back(random_points(500, 4));
  cases.push_back(square_runs_and_rows(50, 12));
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<std::size_t> given(cases[c].size());
    for (std::size_t i = 0; i < given.size(); ++i) given[i] = i;
    for (const Cdt::Order order : {Cdt::Order::given, Cdt::Order::spread}) {
      const Cdt cdt(cases[c], order);
      const PlainCdt plain(cdt, order == Cdt::Order::given ? given : Cdt::spread_order(cases[c]));
      const bool spread = order == Cdt::Order::spread;
      EXPECT_EQ(cdt.tris, plain.tris) << "case " << c << " spread " << spread;
      EXPECT_EQ(cdt.nbrs, plain.nbrs) << "case " << c << " spread " << spread;
      EXPECT_EQ(cdt.vert_tri, plain.vert_tri) << "case " << c << " spread " << spread;
      EXPECT_TRUE(std::all_of(cdt.alive.begin(), cdt.alive.end(), [](std::uint8_t a) { return a == 1; }));
    }
  }
}

// Where the Delaunay triangulation is unique (no four points on a circle), every order
// gives the same triangles: random clouds as given and sorted along x.
TEST(Cdt, OrdersGiveTheSameTrianglesWhereTheyAreUnique) {
  for (unsigned seed : {1u, 2u}) {
    for (bool sorted : {false, true}) {
      auto pts = random_points(3000, seed);
      if (sorted) std::sort(pts.begin(), pts.end());
      const auto given = triangles_by_place(pts, Cdt(pts, Cdt::Order::given).triangles());
      EXPECT_EQ(triangles_by_place(pts, Cdt(pts, Cdt::Order::spread).triangles()), given)
          << "seed " << seed << (sorted ? " sorted" : "");
      EXPECT_EQ(triangles_by_place(pts, Cdt(pts).triangles()), given) << "seed " << seed << (sorted ? " sorted" : "");
    }
  }
}

// A face's samples, its sides as sorted runs and its fill in rows, full of cocircular
// quadruples: in spread order they give the same triangles in whatever order they come,
// Delaunay, with every point a vertex, 2n - 2 - h triangles (h points on the hull) that
// cover the square.
TEST(Cdt, FaceSamplesInSpreadOrderGiveOneCompleteDelaunayTriangulationInAnyOrder) {
  constexpr int side = 300;
  const auto pts = square_runs_and_rows(side, 7);
  const std::size_t n = pts.size(), hull = 4 * side;
  std::vector<std::vector<P2>> orders{pts, std::vector<P2>(pts.rbegin(), pts.rend()), pts};
  std::mt19937_64 rng(8);
  std::shuffle(orders[2].begin(), orders[2].end(), rng);
  std::vector<std::array<P2, 3>> first;
  for (std::size_t o = 0; o < orders.size(); ++o) {
    const Cdt c(orders[o], Cdt::Order::spread);
    expect_constrained_delaunay(c, {});
    for (std::size_t v = 0; v < n; ++v) EXPECT_NE(c.vert_tri[v], Cdt::kNone) << "order " << o << " point " << v;
    const auto tris = c.triangles();
    EXPECT_EQ(tris.size(), 2 * n - 2 - hull) << "order " << o;
    double area = 0;
    for (const CdtTri& t : tris) {
      const P2 &a = c.points[t[0]], &b = c.points[t[1]], &d = c.points[t[2]];
      area += ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])) / 2;
    }
    EXPECT_EQ(area, double(side) * side) << "order " << o;
    const auto placed = triangles_by_place(orders[o], tris);
    if (o == 0) {
      first = placed;
    } else {
      EXPECT_EQ(placed, first) << "order " << o;
    }
  }
}

// The adaptive order keeps the given one where that stays cheap (a small face, a grid in
// random order) and turns to the spread order where the cavities grow with the count: a
// face with 2000 samples a side took a second in the given order.
TEST(Cdt, AdaptiveOrderKeepsTheGivenOneUnlessItsCavitiesGrow) {
  struct Case {
    std::vector<P2> pts;
    Cdt::Order same_as;
  };
  std::vector<P2> grid;
  for (int j = 0; j < 60; ++j) {
    for (int i = 0; i < 60; ++i) grid.push_back({double(i), double(j)});
  }
  std::mt19937_64 rng(2);
  std::shuffle(grid.begin(), grid.end(), rng);
  const std::vector<Case> cases{{square_runs_and_rows(300, 7), Cdt::Order::given},
                                {grid, Cdt::Order::given},
                                {square_runs_and_rows(2000, 7), Cdt::Order::spread}};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Cdt adaptive(cases[k].pts);
    const Cdt same(cases[k].pts, cases[k].same_as);
    ASSERT_EQ(adaptive.validate(), std::nullopt) << "case " << k;
    EXPECT_EQ(adaptive.tris, same.tris) << "case " << k;
    EXPECT_EQ(adaptive.nbrs, same.nbrs) << "case " << k;
    EXPECT_EQ(adaptive.vert_tri, same.vert_tri) << "case " << k;
  }
}

// Lawson passes that test every edge from both sides: the oracle for restore_delaunay,
// which skips edges already found not to flip while their triangles stay as they are.
void plain_restore(Cdt& c, const ConstrainedSet& set) {
  const std::size_t limit = 40 * c.tris.size() + 200;
  std::size_t visits = 0;
  while (true) {
    bool flipped = false;
    for (std::size_t t = 0; t < c.tris.size(); ++t) {
      if (!c.alive[t]) continue;
      ++visits;
      for (int j = 0; j < 3; ++j) {
        const std::size_t x = c.tris[t][j], y = c.tris[t][(j + 1) % 3];
        if (set.contains({std::min(x, y), std::max(x, y)})) continue;
        const std::size_t u = c.nbrs[t][j];
        if (u == Cdt::kNone || !c.alive[u]) continue;
        int l = -1;
        for (int k = 0; k < 3; ++k) {
          if (c.tris[u][k] == y && c.tris[u][(k + 1) % 3] == x) l = k;
        }
        if (l < 0) continue;
        const std::size_t h = c.tris[u][(l + 2) % 3];
        const auto& p = c.points;
        const CdtTri& tt = c.tris[t];
        if (tolvex::incircle(p[tt[0]].data(), p[tt[1]].data(), p[tt[2]].data(), p[h].data()) > 0 && c.flippable(t, j)) {
          c.flip(t, j);
          flipped = true;
        }
      }
    }
    if (!flipped || visits >= limit) return;
  }
}

// Moved points (as the planar mesher's smoothing moves them), grids full of cocircular
// quadruples and constrained polylines: restore_delaunay must flip exactly as testing
// every edge in every pass would.
TEST(Cdt, RestoreDelaunayFlipsAsTestingEveryEdgeWould) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> jitter(-0.45, 0.45);
  for (int c = 0; c < 12; ++c) {
    std::vector<P2> pts;
    if (c % 3 == 0) {
      pts = random_points(1500, static_cast<unsigned>(c));
    } else {
      for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 30; ++j) pts.push_back({double(i), double(j)});
      }
      std::shuffle(pts.begin(), pts.end(), rng);
    }
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    if (c % 2 == 1) {
      for (std::size_t i = 0; i + 1 < 60; ++i) segs.push_back({i, i + 1});
    }
    auto [fast, set] = Cdt::new_constrained(pts, segs);
    // Move every third point by up to half a spacing (on grids, snapped to quarter
    // steps, which keeps many points cocircular), as the triangulation stands.
    for (std::size_t i = 0; i < pts.size(); i += 3) {
      const double s = c % 3 == 0 ? 0.02 : 1.0;
      double dx = jitter(rng) * s, dy = jitter(rng) * s;
      if (c % 3 == 2) {
        dx = std::round(dx * 4) / 4;
        dy = std::round(dy * 4) / 4;
      }
      fast.points[i] = {fast.points[i][0] + dx, fast.points[i][1] + dy};
    }
    // Only moves that keep every triangle counterclockwise, as the smoothing allows.
    Cdt base = fast;
    for (bool undone = true; undone;) {
      undone = false;
      for (std::size_t t = 0; t < base.tris.size(); ++t) {
        const CdtTri& k = base.tris[t];
        if (base.alive[t] && orient(base.points[k[0]], base.points[k[1]], base.points[k[2]]) != Sign::Positive) {
          for (std::size_t v : k) {
            if (v < pts.size() && base.points[v] != pts[v]) {
              base.points[v] = pts[v];
              undone = true;
            }
          }
        }
      }
    }
    Cdt plain = base;
    fast = base;
    fast.restore_delaunay(set);
    plain_restore(plain, set);
    EXPECT_EQ(fast.tris, plain.tris) << "case " << c;
    EXPECT_EQ(fast.nbrs, plain.nbrs) << "case " << c;
    EXPECT_EQ(fast.vert_tri, plain.vert_tri) << "case " << c;
    ASSERT_EQ(fast.validate(), std::nullopt) << "case " << c;
  }
}

TEST(Cdt, OrientIsExact) {
  EXPECT_EQ(orient({0, 0}, {1, 0}, {0, 1}), Sign::Positive);
  EXPECT_EQ(orient({0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}), Sign::Zero);
  EXPECT_EQ(orient({0, 0}, {1, 1e-300}, {2, 2e-300}), Sign::Zero);
  EXPECT_EQ(orient({0, 0}, {1, 0}, {2, -1e-300}), Sign::Negative);
}

}  // namespace
}  // namespace tolvex::geom
