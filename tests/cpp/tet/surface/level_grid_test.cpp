#include "tet/surface/level_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tolvex::tet::surface {
namespace {

TEST(LevelGrid, ClearCountsOnlyAlivePointsStrictlyInsideTheRadius) {
  LevelGrid g(0.5, 4);
  EXPECT_TRUE(g.clear({0, 0}, 1e300, std::nullopt));
  EXPECT_TRUE(g.clear({3, -2}, 0.0, std::nullopt));
  const std::uint32_t a = g.insert({1, 1});
  const std::uint32_t b = g.insert({4, 1});
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  // Exactly at the radius does not block; a hair inside does.
  EXPECT_TRUE(g.clear({1, 3}, 4.0, std::nullopt));
  EXPECT_FALSE(g.clear({1, std::nextafter(3.0, 0.0)}, 4.0, std::nullopt));
  // skip ignores that point only.
  EXPECT_TRUE(g.clear({1, 1}, 1.0, a));
  EXPECT_FALSE(g.clear({1, 1}, 100.0, a));
  // A dead point stays listed but never blocks, even at distance 0.
  g.set_alive(a, false);
  EXPECT_TRUE(g.clear({1, 1}, 1.0, std::nullopt));
  EXPECT_FALSE(g.clear({1, 1}, 9.5, std::nullopt));
  // A NaN radius blocks nothing; an infinite one, far beyond the largest level, every
  // alive point, read without a window of cells.
  EXPECT_TRUE(g.clear({4, 1}, NAN, std::nullopt));
  EXPECT_FALSE(g.clear({1e6, -1e6}, INFINITY, std::nullopt));
  EXPECT_TRUE(g.clear({1e6, -1e6}, INFINITY, b));
}

// Radii from far below the finest cell to far above the coarsest level, against every
// point directly: without a box, with a box around the points (dense levels), and with a
// box that later points leave (dense levels turned into tables on the way).
TEST(LevelGrid, AnswersAsAScanOfEveryPointWould) {
  const std::vector<std::optional<LevelGrid::Box>> boxes = {
      std::nullopt, LevelGrid::Box{-20, -2, 20, 2}, LevelGrid::Box{-5, -1, 5, 1}, LevelGrid::Box{NAN, 0, 1, 1}};
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-20.0, 20.0), e(-8.0, 6.0);
    LevelGrid g(0.125, 6, boxes[b]);
    std::vector<P2> pts;
    const auto add = [&](int count) {
      for (int k = 0; k < count; ++k) {
        // The first points stay near the middle, inside every box.
        const double f = pts.size() < 100 ? 0.2 : 1.0;
        const P2 p{u(rng) * f, u(rng) * 0.1 * f};
        pts.push_back(p);
        g.insert(p);
      }
    };
    const auto check = [&](int queries) {
      int blocked = 0, open = 0;
      for (int q = 0; q < queries; ++q) {
        const P2 p{u(rng), u(rng) * 0.1};
        const double r = std::exp2(e(rng));
        const std::optional<std::uint32_t> skip =
            q % 3 == 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(q % pts.size())) : std::nullopt;
        bool expected = true;
        for (std::uint32_t k = 0; k < pts.size(); ++k) {
          const double dx = p[0] - pts[k][0], dy = p[1] - pts[k][1];
          if (g.alive(k) && !(skip && *skip == k) && dx * dx + dy * dy < r * r) expected = false;
        }
        EXPECT_EQ(g.clear(p, r * r, skip), expected) << "box " << b << " query " << q << " radius " << r;
        (expected ? open : blocked) += 1;
      }
      EXPECT_GT(open, queries / 40) << "box " << b;
      EXPECT_GT(blocked, queries / 40) << "box " << b;
    };
    add(100);
    check(1000);  // fills the levels the radii reach, over the first points
    add(200);
    for (std::uint32_t k = 0; k < pts.size(); k += 7) g.set_alive(k, false);
    check(4000);
  }
}

// A grid reset and filled again answers every query as a new grid with the same points
// would, though its levels keep the cells of the points before.
TEST(LevelGrid, AResetGridAnswersAsANewOne) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-10.0, 10.0), e(-6.0, 4.0);
  LevelGrid reused(0.25, 5);
  for (int k = 0; k < 200; ++k) reused.insert({u(rng), u(rng)});
  for (int q = 0; q < 50; ++q) reused.clear({u(rng), u(rng)}, std::exp2(e(rng)), std::nullopt);  // fills levels
  reused.reset();
  EXPECT_TRUE(reused.points().empty());
  EXPECT_TRUE(reused.clear({0, 0}, 1e6, std::nullopt));
  LevelGrid fresh(0.25, 5);
  for (int k = 0; k < 150; ++k) {
    const P2 p{u(rng) * 0.5, u(rng)};
    EXPECT_EQ(reused.insert(p), fresh.insert(p));
  }
  for (std::uint32_t k = 0; k < 150; k += 5) {
    reused.set_alive(k, false);
    fresh.set_alive(k, false);
  }
  for (int q = 0; q < 3000; ++q) {
    const P2 p{u(rng), u(rng)};
    const double r = std::exp2(e(rng));
    const std::optional<std::uint32_t> skip =
        q % 4 == 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(q % 150)) : std::nullopt;
    ASSERT_EQ(reused.clear(p, r * r, skip), fresh.clear(p, r * r, skip)) << "query " << q;
  }
}

std::vector<P2> square(double x0, double y0, double side) {
  return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

TEST(PipRows, SquareWithAHole) {
  const PipRows rows = PipRows::build({square(0, 0, 4), square(1, 1, 2)});
  struct Case {
    P2 q;
    bool inside;
  };
  for (const Case& c : {Case{{0.5, 0.5}, true}, Case{{3.5, 2}, true}, Case{{2, 2}, false}, Case{{1.5, 2.5}, false},
                        Case{{5, 2}, false}, Case{{-1, 2}, false}, Case{{2, -0.5}, false}, Case{{2, 4.5}, false},
                        Case{{2, NAN}, false}, Case{{0.5, 3.9}, true}}) {
    EXPECT_EQ(rows.contains(c.q), c.inside) << c.q[0] << ", " << c.q[1];
  }
}

TEST(PipRows, UnitSquare) {
  const PipRows rows = PipRows::build({square(0, 0, 1)});
  EXPECT_TRUE(rows.contains({0.5, 0.5}));
  EXPECT_FALSE(rows.contains({1.5, 0.5}));
  EXPECT_FALSE(rows.contains({0.5, -1e-9}));
}

TEST(PipRows, NothingToTestGivesTheEmptyRecord) {
  const std::vector<std::vector<std::vector<P2>>> cases = {
      {},
      {{{0, 0}, {1, 1}}, {{2, 2}}},
      {{{0, 1}, {3, 1}, {5, 1}}, {{0, 1}, {2, 1}, {1, 1}, {4, 1}}},
  };
  for (const auto& loops : cases) {
    const PipRows rows = PipRows::build(loops);
    EXPECT_EQ(rows.bands(), 0u);
    EXPECT_TRUE(rows.edges.empty());
    EXPECT_EQ(rows.y0, 0.0);
    EXPECT_EQ(rows.dy, 1.0);
    for (const P2 q : {P2{0, 1}, P2{1, 1}, P2{0.5, 0.5}}) EXPECT_FALSE(rows.contains(q));
  }
}

// A thin sliver of a loop keeps its bands to at most 4097 plus one, and every test still
// agrees with a crossing count over all edges.
TEST(PipRows, BandsAgreeWithACountOverEveryEdge) {
  std::vector<P2> star;
  for (int k = 0; k < 40; ++k) {
    const double a = 2 * M_PI * k / 40, r = k % 2 ? 1.0 : 0.3;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  const std::vector<std::vector<P2>> loops = {star, {{5, 0}, {6, 0}, {5, 1e-6}}};
  const PipRows rows = PipRows::build(loops);
  EXPECT_LE(rows.bands(), 4098u);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.2, 6.2);
  for (int q = 0; q < 3000; ++q) {
    const P2 p{u(rng), u(rng) / 2.5 - 0.2};
    bool parity = false;
    for (const auto& loop : loops) {
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const P2& a = loop[i];
        const P2& b = loop[(i + 1) % loop.size()];
        if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < a[0] + (p[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) {
          parity = !parity;
        }
      }
    }
    ASSERT_EQ(rows.contains(p), parity) << p[0] << ", " << p[1];
  }
}

// The crossing test decides most edges by their x extent alone; points on and next to the
// crossing of every edge, at random heights and at its ends, on loops of ordinary, huge and tiny coordinates (the last two
// outside the range where the extent is trusted), must count as the division does.
TEST(PipRows, PointsAtTheCrossingCountAsTheDivisionDoes) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const double scale : {1.0, 3e-7, 1e120, 1e-120, 1e100}) {
    std::vector<P2> loop;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * M_PI * k / 24, r = k % 3 ? 1.0 : 0.45;
      loop.push_back({scale * (0.3 + r * std::cos(a)), scale * (r * std::sin(a) - 0.2)});
    }
    const std::vector<std::vector<P2>> loops = {loop};
    const PipRows rows = PipRows::build(loops);
    const auto count = [&](const P2& p) {
      bool parity = false;
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const P2& a = loop[i];
        const P2& b = loop[(i + 1) % loop.size()];
        if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < a[0] + (p[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) {
          parity = !parity;
        }
      }
      return parity;
    };
    int inside = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const P2& a = loop[i];
      const P2& b = loop[(i + 1) % loop.size()];
      // Random heights, and the heights of both ends and just inside them, where the
      // crossing comes to the edge's x extent.
      std::vector<double> heights = {a[1], b[1], std::nextafter(a[1], b[1]), std::nextafter(b[1], a[1])};
      for (int k = 0; k < 40; ++k) heights.push_back(a[1] + (b[1] - a[1]) * u(rng));
      for (const double y : heights) {
        const double x = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        double q = x;
        for (int step = 0; step < 4; ++step) q = std::nextafter(q, -INFINITY);
        for (int step = 0; step < 9; ++step, q = std::nextafter(q, INFINITY)) {
          const P2 p{q, y};
          ASSERT_EQ(rows.contains(p), count(p)) << "scale " << scale << " edge " << i << " x " << q << " y " << y;
          inside += count(p) ? 1 : 0;
        }
      }
    }
    EXPECT_GT(inside, 100) << "scale " << scale;
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
