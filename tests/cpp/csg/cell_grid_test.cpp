#include "csg/cell_grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace tolvex::csg {
namespace {

// The segment's own test must answer as the general one does for every segment and box,
// near misses and touches included: the look-ups of the assembly take either's cells.
TEST(SegmentMissesBox, AnswersAsTheGeneralTest) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(-2.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 3);
  std::size_t missed = 0, met = 0;
  for (int k = 0; k < 200000; ++k) {
    const Vec3 h{0.25 + 0.5 * std::abs(coord(rng)), 0.25 + 0.5 * std::abs(coord(rng)), 0.25 + 0.5 * std::abs(coord(rng))};
    std::array<Vec3, 2> p{Vec3{coord(rng), coord(rng), coord(rng)}, Vec3{coord(rng), coord(rng), coord(rng)}};
    // Segments along an axis, along a face of the box, or ending on its corner.
    switch (pick(rng)) {
      case 0:
        p[1] = p[0];
        p[1][static_cast<std::size_t>(k % 3)] += coord(rng);
        break;
      case 1:
        p[0][static_cast<std::size_t>(k % 3)] = h[static_cast<std::size_t>(k % 3)];
        p[1][static_cast<std::size_t>(k % 3)] = h[static_cast<std::size_t>(k % 3)];
        break;
      case 2:
        p[0] = Vec3{-h[0], h[1], -h[2]};
        break;
      default:
        break;
    }
    const bool general = detail::misses_box(p.data(), 2, h);
    ASSERT_EQ(detail::segment_misses_box(p.data(), h), general) << k;
    ++(general ? missed : met);
  }
  // Both answers were asked for often.
  EXPECT_GT(missed, 10000u);
  EXPECT_GT(met, 10000u);
}

}  // namespace
}  // namespace tolvex::csg
