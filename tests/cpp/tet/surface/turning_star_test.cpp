#include "tet/surface/star_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace tolvex::tet::surface {
namespace {

using geom::P2;

// Random points, a lattice full of cocircular quadruples with duplicates, and a
// constrained polyline: for every point (and one beyond them) the star found by turning
// holds the triangles that Cdt::star finds breadth-first, and fails where it fails.
TEST(TurningStar, HoldsTheTrianglesOfTheBreadthFirstStar) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  for (int c = 0; c < 3; ++c) {
    std::vector<P2> pts;
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    if (c == 0) {
      for (int k = 0; k < 800; ++k) pts.push_back({u(rng), u(rng)});
    } else {
      for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 25; ++j) pts.push_back({double(i), double(j)});
      }
      pts.push_back(pts[40]);  // a duplicate is no vertex
      if (c == 2) {
        for (std::size_t i = 0; i + 1 < 25; ++i) segs.push_back({i * 25 + (i % 3), (i + 1) * 25 + ((i + 1) % 3)});
      }
    }
    const auto [cdt, set] = geom::Cdt::new_constrained(pts, segs);
    std::vector<std::size_t> turned, searched;
    for (std::size_t v = 0; v <= pts.size(); ++v) {
      const bool a = turning_star(cdt, v, turned);
      const bool b = cdt.star(v, searched);
      ASSERT_EQ(a, b) << "case " << c << " vertex " << v;
      std::sort(turned.begin(), turned.end());
      std::sort(searched.begin(), searched.end());
      ASSERT_EQ(turned, searched) << "case " << c << " vertex " << v;
    }
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
