#include "tet/surface/crossings.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::tet::surface {
namespace {

using geom::P2;
using Seg = std::pair<std::size_t, std::size_t>;

TEST(Crossings, SmallPictures) {
  struct Case {
    const char* name;
    std::vector<P2> points;
    std::vector<Seg> segments;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"no segment", {{0, 0}, {1, 1}}, {}, {}},
      {"one segment", {{0, 0}, {1, 1}}, {{0, 1}}, {}},
      {"X", {{0, 0}, {2, 2}, {0, 2}, {2, 0}}, {{0, 1}, {2, 3}}, {0, 1}},
      {"T: a foot on the inside of the other", {{0, 0}, {2, 0}, {1, 0}, {1, 3}}, {{0, 1}, {2, 3}}, {0, 1}},
      {"shared end point index at a right angle", {{0, 0}, {2, 0}, {0, 2}}, {{0, 1}, {0, 2}}, {}},
      {"shared end point index, folded back collinear", {{0, 0}, {2, 0}, {1, 0}}, {{0, 1}, {0, 2}}, {}},
      {"collinear overlap, four indices", {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {{0, 1}, {2, 3}}, {0, 1}},
      {"collinear, meeting at one point under two indices", {{0, 0}, {1, 0}, {1, 0}, {2, 0}}, {{0, 1}, {2, 3}}, {}},
      {"corners touching under two indices", {{0, 0}, {1, 1}, {1, 1}, {2, 0}}, {{0, 1}, {2, 3}}, {}},
      {"apart", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 1}, {2, 3}}, {}},
      // One long segment across a fan of short ones: listed once, in ascending order.
      {"one across many",
       {{0, 0.5}, {10, 0.5}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {20, 0}, {20, 1}},
       {{2, 3}, {8, 9}, {4, 5}, {0, 1}, {6, 7}},
       {0, 2, 3, 4}},
      {"non-finite end point crosses nothing", {{0, 0}, {2, 2}, {0, 2}, {NAN, 0}}, {{0, 1}, {2, 3}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(crossings(c.points, c.segments), c.expected) << c.name;
}

TEST(Crossings, ExactOnNearlyTouchingSegments) {
  // The second segment comes down to one unit in the last place above the first: no
  // touch; then exactly onto it: a T.
  const double y = 0.1 * 3;
  const double above = std::nextafter(y, 1.0);
  EXPECT_TRUE(crossings(std::vector<P2>{{0, y}, {1, y}, {0.5, 5}, {0.5, above}}, std::vector<Seg>{{0, 1}, {2, 3}}).empty());
  EXPECT_EQ(crossings(std::vector<P2>{{0, y}, {1, y}, {0.5, 5}, {0.5, y}}, std::vector<Seg>{{0, 1}, {2, 3}}),
            (std::vector<std::size_t>{0, 1}));
}

// The grid only chooses which pairs to test: the answer must be that of every pair,
// including segments hundreds of cells long and ones far from the others.
TEST(Crossings, GridAnswersAsEveryPairWould) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 100.0), small(-1.0, 1.0);
    std::vector<P2> pts;
    std::vector<Seg> segs;
    for (int k = 0; k < 240; ++k) {
      const P2 a{u(rng), u(rng)};
      pts.push_back(a);
      // Mostly short segments, a few long ones, and a few sharing an end point.
      if (k % 40 == 0) {
        pts.push_back({u(rng), u(rng)});
      } else if (k % 40 == 1) {
        pts.push_back({a[0] * 1e4, a[1]});
      } else {
        pts.push_back({a[0] + small(rng), a[1] + small(rng)});
      }
      segs.push_back({pts.size() - 2, pts.size() - 1});
      if (k % 17 == 0) segs.push_back({pts.size() - 1, pts.size() / 2});
    }
    std::vector<std::size_t> brute;
    const auto all = [&](std::size_t i) {
      for (std::size_t j = 0; j < segs.size(); ++j) {
        if (j == i) continue;
        const auto one = crossings(pts, std::vector<Seg>{segs[i], segs[j]});
        if (!one.empty()) return true;
      }
      return false;
    };
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (all(i)) brute.push_back(i);
    }
    EXPECT_EQ(crossings(pts, segs), brute) << "seed " << seed;
    EXPECT_FALSE(brute.empty());
  }
}

TEST(Crossings, AnIndexBeyondThePointsIsAnInternalError) {
  EXPECT_THROW(crossings(std::vector<P2>{{0, 0}, {1, 1}}, std::vector<Seg>{{0, 1}, {1, 2}}), InternalError);
}

}  // namespace
}  // namespace tolvex::tet::surface
