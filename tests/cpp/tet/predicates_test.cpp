#include "tet/predicates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/predicates.hpp"
#include "tet/predicates_internal.hpp"

namespace {

using tolvex::tet::predicates::inside;
using tolvex::tet::predicates::orient;
using Point = tolvex::tet::predicates::Point;
using Tet4 = std::array<Point, 4>;

// The twelve even permutations of four positions: every positive reordering of a
// positive tetrahedron.
std::vector<std::array<int, 4>> even_permutations() {
  std::vector<std::array<int, 4>> out;
  std::array<int, 4> p{0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
    }
    if (inversions % 2 == 0) out.push_back(p);
  } while (std::next_permutation(p.begin(), p.end()));
  return out;
}

Tet4 permuted(const Tet4& t, const std::array<int, 4>& p) { return {t[p[0]], t[p[1]], t[p[2]], t[p[3]]}; }

struct InsideCase {
  Point p;
  bool expected;
};

TEST(Inside, DecidesTheUnitCornerTetrahedronForEveryPositiveReordering) {
  const Tet4 tet{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
  ASSERT_EQ(orient(tet[0], tet[1], tet[2], tet[3]), 1);
  const InsideCase cases[] = {
      {{0.5, 0.5, 0.5}, true},  // the centre, decided by the determinant
      {{2, 2, 2}, false},
      // On the sphere: the lexicographically greatest of the five, so outside.
      {{1, 1, 0}, false},
      {{1, 0, 1}, false},
      {{0, 1, 1}, false},
      // Equal to a vertex: the term that removes that vertex decides, inside.
      {{0, 0, 0}, true},
      {{1, 0, 0}, true},
      {{0, 0, 1}, true},
      {{0, 1, 0}, true},
  };
  for (const auto& perm : even_permutations()) {
    const Tet4 t = permuted(tet, perm);
    ASSERT_EQ(orient(t[0], t[1], t[2], t[3]), 1);
    for (const InsideCase& c : cases) {
      EXPECT_EQ(inside(t, c.p), c.expected) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    }
  }
}

// The symbolic rule depends only on the five points: on cospherical lattice points every
// positive reordering of the tetrahedron gives the same answer.
TEST(Inside, CosphericalAnswersDependOnlyOnThePoints) {
  // Integer points on the sphere of radius 3 about the origin.
  std::vector<Point> sphere;
  for (int x = -3; x <= 3; ++x) {
    for (int y = -3; y <= 3; ++y) {
      for (int z = -3; z <= 3; ++z) {
        if (x * x + y * y + z * z == 9) sphere.push_back({double(x), double(y), double(z)});
      }
    }
  }
  ASSERT_EQ(sphere.size(), 30u);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, sphere.size() - 1);
  const auto perms = even_permutations();
  int decided_on_sphere = 0;
  for (int n = 0; n < 400; ++n) {
    Tet4 t{sphere[pick(rng)], sphere[pick(rng)], sphere[pick(rng)], sphere[pick(rng)]};
    const int o = orient(t[0], t[1], t[2], t[3]);
    if (o == 0) continue;
    if (o < 0) std::swap(t[0], t[1]);
    const Point p = sphere[pick(rng)];
    const bool answer = inside(t, p);
    for (const auto& perm : perms) ASSERT_EQ(inside(permuted(t, perm), p), answer);
    ++decided_on_sphere;
  }
  EXPECT_GT(decided_on_sphere, 200);
}

// The plain-double forms for grid points agree with the filtered predicates in sign, and
// the grid form of the symbolic rule with the general one, on grids of several spacings
// and offsets up to the full 9-bit width; small ranges give many zeros and ties.
TEST(Inside, GridFormsAgreeWithTheFilteredPredicates) {
  struct Grid {
    double unit, offset;
    std::vector<int> values;  // grid coordinates, in units
  };
  std::vector<int> full(512);
  for (int i = 0; i < 512; ++i) full[i] = i;
  // Boxes spanning the full width: cospherical, with ties on one axis broken far out on the next.
  const std::vector<int> ends{0, 1, 2, 509, 510, 511};
  const Grid grids[] = {{1.0, 0.0, {0, 1, 2, 3}},  {1.0, 0.0, full},     {0x1p-9, 0.5, {0, 1, 2, 3, 4, 5}},
                        {0x1p20, -0x1p30, full}, {0.25, 1e6, ends},     {0x1p-3, 0.0, ends}};
  std::mt19937 rng(11);
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.unit);
    std::uniform_int_distribution<std::size_t> pick(0, g.values.size() - 1);
    auto k = [&] { return g.values[pick(rng)]; };
    auto point = [&] { return Point{g.offset + k() * g.unit, g.offset + k() * g.unit, g.offset + k() * g.unit}; };
    int zeros = 0, positive_tets = 0;
    for (int n = 0; n < 3000; ++n) {
      Tet4 t{point(), point(), point(), point()};
      const Point p = point();
      const int o = tolvex::tet::predicates::orient_on_grid(t[0], t[1], t[2], t[3]);
      ASSERT_EQ(o, orient(t[0], t[1], t[2], t[3]));
      const double filtered = tolvex::insphere(t[0].data(), t[1].data(), t[2].data(), t[3].data(), p.data());
      const double plain = tolvex::tet::predicates::insphere_on_grid(t[0], t[1], t[2], t[3], p);
      ASSERT_EQ((plain > 0) - (plain < 0), (filtered > 0) - (filtered < 0));
      zeros += plain == 0;
      if (o == 0) continue;
      if (o < 0) std::swap(t[0], t[1]);
      ++positive_tets;
      ASSERT_EQ(tolvex::tet::predicates::inside_on_sphere_grid(t[0], t[1], t[2], t[3], p),
                tolvex::tet::predicates::inside_on_sphere(t[0], t[1], t[2], t[3], p));
    }
    EXPECT_GT(positive_tets, 1000);
    if (g.values.size() < 10) {
      EXPECT_GT(zeros, 100);
    }
  }
}

// The orientation from differences against a shared point agrees with orient_inline on
// lattice points (shared coordinates, coplanar and collinear sets, the zero rule), on
// points a hair off a plane (where the first stage cannot decide) and on random ones.
TEST(Orient, FromDifferencesAgreesWithTheInlineOrientation) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> small(0, 2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto lattice = [&] { return Point{small(rng) * 0.5, small(rng) * 0.5, small(rng) * 0.5}; };
  auto off_plane = [&] {
    const double x = u(rng), y = u(rng);
    return Point{x, y, 0.3 * x - 0.7 * y + 0.1 + (rng() % 3 == 0 ? 0x1p-50 * u(rng) : 0.0)};
  };
  auto random = [&] { return Point{u(rng), u(rng), u(rng)}; };
  int zeros = 0, undecided = 0;
  for (int kind = 0; kind < 3; ++kind) {
    for (int n = 0; n < 20000; ++n) {
      Point q[4];
      for (Point& x : q) x = kind == 0 ? lattice() : kind == 1 ? off_plane() : random();
      auto sub = [&](const Point& a) { return Point{a[0] - q[3][0], a[1] - q[3][1], a[2] - q[3][2]}; };
      const int want = tolvex::tet::predicates::orient_inline(q[0], q[1], q[2], q[3]);
      ASSERT_EQ(tolvex::tet::predicates::orient_from_differences(sub(q[0]), sub(q[1]), sub(q[2]), q[0], q[1], q[2], q[3]),
                want);
      zeros += want == 0;
      undecided += kind == 1 && want != 0;
    }
  }
  EXPECT_GT(zeros, 1000);
  EXPECT_GT(undecided, 1000);
}

// The symbolic rule exists twice: ranked by total-order keys for any points, and ranked by
// one exact weighted key for grid points. On cospherical lattice points, where the rule
// is what decides and ties in coordinates abound, both must agree on every positive
// tetrahedron and fifth point, also shifted and scaled onto other grids.
TEST(Inside, BothSymbolicRulesAgreeOnCosphericalLatticePoints) {
  std::vector<Point> sphere;
  for (int x = -5; x <= 5; ++x) {
    for (int y = -5; y <= 5; ++y) {
      for (int z = -5; z <= 5; ++z) {
        if (x * x + y * y + z * z == 25) sphere.push_back({double(x), double(y), double(z)});
      }
    }
  }
  ASSERT_EQ(sphere.size(), 30u);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, sphere.size() - 1);
  int compared = 0;
  for (const auto& [unit, offset] : {std::pair{1.0, 0.0}, std::pair{0x1p-9, 0.5}, std::pair{0x1p12, -0x1p20}}) {
    auto at = [&](std::size_t i) {
      const Point& q = sphere[i];
      return Point{offset + q[0] * unit, offset + q[1] * unit, offset + q[2] * unit};
    };
    for (int n = 0; n < 4000; ++n) {
      Tet4 t{at(pick(rng)), at(pick(rng)), at(pick(rng)), at(pick(rng))};
      const Point p = at(pick(rng));
      const int o = orient(t[0], t[1], t[2], t[3]);
      if (o == 0) continue;
      if (o < 0) std::swap(t[0], t[1]);
      ASSERT_EQ(tolvex::insphere(t[0].data(), t[1].data(), t[2].data(), t[3].data(), p.data()), 0.0);
      ASSERT_EQ(tolvex::tet::predicates::inside_on_sphere_grid(t[0], t[1], t[2], t[3], p),
                tolvex::tet::predicates::inside_on_sphere(t[0], t[1], t[2], t[3], p));
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
}

TEST(Inside, FlatTetrahedronWithVanishingTermsStops) {
  // Five points in the plane z = 0 on one circle: every term of the rule vanishes.
  const Tet4 flat{{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}};
  try {
    inside(flat, {0.6, 0.8, 0});
    FAIL() << "expected an internal error";
  } catch (const tolvex::InternalError& e) {
    EXPECT_STREQ(e.what(), "internal error: entered unreachable code: a positive tet has a nonzero cofactor");
  }
}

}  // namespace
