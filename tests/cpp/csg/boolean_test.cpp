#include "csg/boolean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "csg/boolean_internal.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg {
namespace {

// An axis-aligned box as twelve triangles, counterclockwise seen from outside.
std::vector<Tri> box_mesh(Vec3 lo, Vec3 hi) {
  auto v = [&](int i) { return Vec3{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]}; };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Tri> out;
  for (const auto& q : quads) {
    out.push_back({v(q[0]), v(q[1]), v(q[2])});
    out.push_back({v(q[0]), v(q[2]), v(q[3])});
  }
  return out;
}

Vec3 at(const BooleanResult& r, std::size_t i) { return *r.points[i].approx(); }

// Six times the enclosed volume, from the rounded points (exact for the dyadic
// coordinates of these fixtures).
double volume(const BooleanResult& r) {
  double six = 0.0;
  for (const auto& t : r.tris) {
    const Vec3 a = at(r, t[0]), b = at(r, t[1]), c = at(r, t[2]);
    six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return six / 6.0;
}

// Every directed edge is matched by its reversal as often as it occurs.
bool closed(const BooleanResult& r) {
  std::map<std::pair<std::size_t, std::size_t>, int> count;
  for (const auto& t : r.tris)
    for (int k = 0; k < 3; ++k) {
      const std::size_t a = t[k], b = t[(k + 1) % 3];
      if (a == b) return false;
      count[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
    }
  for (const auto& [e, c] : count)
    if (c != 0) return false;
  return true;
}

struct CubeCase {
  const char* name;
  Vec3 lo, hi;
  double v_union, v_inter, v_diff;
};

const CubeCase kCubeCases[] = {
    {"overlapping", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, 1.875, 0.125, 0.875},
    {"sharing_a_face", {1, 0, 0}, {2, 1, 1}, 2.0, 0.0, 1.0},
    {"sharing_part_of_a_face", {1, 0.5, 0.5}, {2, 1.5, 1.5}, 2.0, 0.0, 1.0},
    {"overlapping_across_a_face", {0.5, 0, 0}, {1.5, 1, 1}, 1.5, 0.5, 0.5},
    {"sharing_an_edge", {1, 1, 0}, {2, 2, 1}, 2.0, 0.0, 1.0},
    {"sharing_a_corner", {1, 1, 1}, {2, 2, 2}, 2.0, 0.0, 1.0},
    {"identical", {0, 0, 0}, {1, 1, 1}, 1.0, 1.0, 0.0},
    {"disjoint", {3, 3, 3}, {4, 4, 4}, 2.0, 0.0, 1.0},
    {"one_inside_the_other", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, 1.0, 0.125, 0.875},
};

class CubeBoolean : public ::testing::TestWithParam<CubeCase> {};

TEST_P(CubeBoolean, GivesTheExactVolumeAndAClosedSurface) {
  const CubeCase& c = GetParam();
  const auto a = box_mesh({0, 0, 0}, {1, 1, 1});
  const auto b = box_mesh(c.lo, c.hi);
  const double expected[3] = {c.v_union, c.v_inter, c.v_diff};
  for (std::uint8_t op : {kUnion, kIntersection, kDifference, std::uint8_t{3}}) {
    SCOPED_TRACE(int(op));
    const auto r = boolean(a, b, op);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(volume(*r), expected[std::min<int>(op, 2)]);
    EXPECT_TRUE(closed(*r));
    ASSERT_EQ(r->sources.size(), r->tris.size());
    for (std::size_t s : r->sources) EXPECT_LT(s, a.size() + b.size());
    if (expected[std::min<int>(op, 2)] == 0.0) { EXPECT_TRUE(r->tris.empty()); }
  }
}

INSTANTIATE_TEST_SUITE_P(Cubes, CubeBoolean, ::testing::ValuesIn(kCubeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Boolean, UnionOfCubesSharingAFaceDropsTheSharedFace) {
  const auto a = box_mesh({0, 0, 0}, {1, 1, 1});
  const auto b = box_mesh({1, 0, 0}, {2, 1, 1});
  const auto r = boolean(a, b, kUnion);
  ASSERT_TRUE(r.has_value());
  for (const auto& t : r->tris) {
    const bool on_shared = at(*r, t[0])[0] == 1 && at(*r, t[1])[0] == 1 && at(*r, t[2])[0] == 1;
    EXPECT_FALSE(on_shared);
  }
  // The difference keeps A's copy of the shared face.
  const auto d = boolean(a, b, kDifference);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->tris.size(), 12u);
  for (std::size_t s : d->sources) EXPECT_LT(s, 12u);
}

TEST(Boolean, DifferenceWithAnInnerCubeKeepsItReversed) {
  const auto a = box_mesh({0, 0, 0}, {1, 1, 1});
  const auto b = box_mesh({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75});
  const auto r = boolean(a, b, kDifference);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->tris.size(), 24u);
  for (std::size_t k = 12; k < 24; ++k) {
    EXPECT_EQ(r->sources[k], k);
    const Tri& src = b[k - 12];
    // Reversed: the first corner stays, the other two swap.
    EXPECT_EQ(at(*r, r->tris[k][0]), src.a);
    EXPECT_EQ(at(*r, r->tris[k][1]), src.c);
    EXPECT_EQ(at(*r, r->tris[k][2]), src.b);
  }
}

TEST(Boolean, EmptySecondOperandReturnsTheFirstWithSharedVertices) {
  const auto a = box_mesh({0, 0, 0}, {1, 1, 1});
  for (std::uint8_t op : {kUnion, kDifference}) {
    const auto r = boolean(a, {}, op);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->points.size(), 8u);
    EXPECT_EQ(r->tris.size(), 12u);
  }
  const auto r = boolean(a, {}, kIntersection);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->tris.empty());
  EXPECT_TRUE(r->points.empty());
}

// A sphere of icosahedral refinement, radius 1 about c, rotated so that no two spheres'
// facets share planes.
std::vector<Tri> sphere(Vec3 c, int levels, double angle) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  auto norm = [](Vec3 p) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return Vec3{p[0] / l, p[1] / l, p[2] / l};
  };
  for (auto& p : v) p = norm(p);
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto m = [&](int a, int b) {
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      if (auto it = mid.find(key); it != mid.end()) return it->second;
      v.push_back(norm({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2}));
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> g;
    for (auto [a, b, cc] : f) {
      const int ab = m(a, b), bc = m(b, cc), ca = m(cc, a);
      g.push_back({a, ab, ca});
      g.push_back({b, bc, ab});
      g.push_back({cc, ca, bc});
      g.push_back({ab, bc, ca});
    }
    f = std::move(g);
  }
  const double cs = std::cos(angle), sn = std::sin(angle);
  std::vector<Tri> out;
  auto place = [&](Vec3 p) {
    return Vec3{c[0] + cs * p[0] - sn * p[1], c[1] + sn * p[0] + cs * p[1], c[2] + p[2]};
  };
  // The icosahedron above winds its faces counterclockwise seen from outside.
  for (auto [a, b, cc] : f) out.push_back({place(v[a]), place(v[b]), place(v[cc])});
  return out;
}

// A box whose faces are cut into n x n squares, each as two triangles, counterclockwise
// seen from outside: many coplanar triangles, shared edges and vertices on the faces.
std::vector<Tri> grid_box(Vec3 lo, Vec3 hi, int n) {
  std::vector<Tri> out;
  for (int d = 0; d < 3; ++d)
    for (int side = 0; side < 2; ++side) {
      const int u = (d + 1) % 3, w = (d + 2) % 3;
      auto p = [&](int i, int j) {
        Vec3 q;
        q[d] = side ? hi[d] : lo[d];
        q[u] = lo[u] + (hi[u] - lo[u]) * i / n;
        q[w] = lo[w] + (hi[w] - lo[w]) * j / n;
        return q;
      };
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const Vec3 a = p(i, j), b = p(i + 1, j), c = p(i + 1, j + 1), e = p(i, j + 1);
          if (side) {
            out.push_back({a, b, c});
            out.push_back({a, c, e});
          } else {
            out.push_back({a, c, b});
            out.push_back({a, e, c});
          }
        }
    }
  return out;
}

// The boolean classifies one piece per group of pieces joined at corners off the other
// solid; every piece must get what it would get on its own. Lattice boxes touch along
// faces, edges and corners, share coplanar faces in part and whole, and cut each other's
// edges at vertices; spheres add cuts at general positions.
TEST(Boolean, GroupsOfPiecesAreClassifiedAsEachPieceAlone) {
  std::mt19937_64 rng(7);
  auto q = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) * 0.25; };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::size_t grouped_pieces = 0;
  for (int k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    std::vector<Tri> a, b;
    switch (k % 4) {
      case 0: {
        const Vec3 lo{q(0, 4), q(0, 4), q(0, 4)}, lo2{q(0, 4), q(0, 4), q(0, 4)};
        a = grid_box(lo, {lo[0] + q(1, 4), lo[1] + q(1, 4), lo[2] + q(1, 4)}, 1 + k % 3);
        b = grid_box(lo2, {lo2[0] + q(1, 4), lo2[1] + q(1, 4), lo2[2] + q(1, 4)}, 1 + (k / 4) % 3);
        break;
      }
      case 1:
        a = sphere({0, 0, 0}, 2, 0.0);
        b = sphere({real(-1.2, 1.2), real(-1.2, 1.2), real(-1.2, 1.2)}, 2, real(0, 3));
        break;
      case 2:
        a = grid_box({q(-4, 0), q(-4, 0), q(-4, 0)}, {q(1, 4), q(1, 4), q(1, 4)}, 2);
        b = sphere({q(-2, 2), q(-2, 2), q(-2, 2)}, 2, (k / 4) % 2 ? 0.0 : real(0, 3));
        break;
      default:
        // The same sphere, turned a quarter (sharing all its vertices) or not at all.
        a = sphere({0, 0, 0}, 2, 0.0);
        b = sphere({0, 0, 0}, 2, (k / 4) % 2 ? std::numbers::pi / 2 : 0.0);
        break;
    }
    for (const bool swap : {false, true}) {
      const auto& x = swap ? b : a;
      const auto& y = swap ? a : b;
      const auto grouped = detail::piece_places(x, y, true);
      const auto alone = detail::piece_places(x, y, false);
      ASSERT_TRUE(grouped.has_value() && alone.has_value());
      ASSERT_EQ(grouped->size(), alone->size());
      for (std::size_t i = 0; i < alone->size(); ++i) ASSERT_EQ((*grouped)[i], (*alone)[i]) << "piece " << i;
      grouped_pieces += alone->size();
    }
  }
  EXPECT_GT(grouped_pieces, 5000u);
}

// The grouping rests on the other solid being closed: across a corner off a closed
// surface nothing changes sides. Inputs that are not closed (a box without its lid, a
// sphere with a hole, a lone sheet) must still get, piece by piece, what each piece gets
// on its own.
TEST(Boolean, GroupsOfPiecesOnOpenInputsAreClassifiedAsEachPieceAlone) {
  const auto without = [](std::vector<Tri> t, auto drop) {
    std::erase_if(t, drop);
    return t;
  };
  const auto lid_off = [&](std::vector<Tri> t, double z) {
    return without(std::move(t), [z](const Tri& x) { return x.a[2] == z && x.b[2] == z && x.c[2] == z; });
  };
  const auto holed = [&](std::vector<Tri> t) {
    return without(std::move(t), [](const Tri& x) { return x.a[2] > 0.8 && x.b[2] > 0.8 && x.c[2] > 0.8; });
  };
  const std::vector<Tri> sheet{{{-3, -3, 0.1}, {3, -3, 0.1}, {3, 3, 0.1}}, {{-3, -3, 0.1}, {3, 3, 0.1}, {-3, 3, 0.1}}};
  struct Case {
    const char* name;
    std::vector<Tri> a, b;
  };
  const std::vector<Case> cases{
      {"cup and sphere", lid_off(grid_box({-1, -1, -1}, {1, 1, 0.5}, 3), 0.5), sphere({0.2, 0.1, 0.3}, 2, 0.4)},
      {"cup and box", lid_off(grid_box({-1, -1, -1}, {1, 1, 1}, 2), 1.0), grid_box({-0.5, -0.5, 0}, {0.5, 0.5, 2}, 2)},
      {"holed sphere and box", holed(sphere({0, 0, 0}, 2, 0.0)), grid_box({-0.25, -0.25, -2}, {0.25, 0.25, 2}, 1)},
      {"two holed spheres", holed(sphere({0, 0, 0}, 2, 0.0)), holed(sphere({0.3, 0.2, 0.6}, 2, 0.5))},
      {"sheet and sphere", sheet, sphere({0, 0, 0}, 2, 0.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool swap : {false, true}) {
      const auto& x = swap ? c.b : c.a;
      const auto& y = swap ? c.a : c.b;
      const auto grouped = detail::piece_places(x, y, true);
      const auto alone = detail::piece_places(x, y, false);
      ASSERT_TRUE(grouped.has_value() && alone.has_value());
      ASSERT_EQ(grouped->size(), alone->size());
      std::size_t differ = 0;
      for (std::size_t i = 0; i < alone->size(); ++i) differ += (*grouped)[i] != (*alone)[i];
      EXPECT_EQ(differ, 0u) << "of " << alone->size() << " pieces, swapped " << swap;
    }
  }
}

TEST(Boolean, SpheresGiveTheSameResultOnOneThreadAndMany) {
  // The spheres of 20480 triangles each run the numbering and closedness test in several
  // blocks on the pool; the small ones take every operation.
  struct Case {
    int levels;
    std::vector<std::uint8_t> ops;
  };
  for (const Case& c : {Case{5, {kUnion, kDifference}}, Case{3, {kUnion, kIntersection, kDifference}}}) {
    const auto a = sphere({0, 0, 0}, c.levels, 0.0);
    const auto b = sphere({0.6, 0.3, 0.2}, c.levels, 0.3);
    for (const std::uint8_t op : c.ops) {
      SCOPED_TRACE(testing::Message() << "levels " << c.levels << " op " << int(op));
      std::optional<BooleanResult> one;
      {
        tolvex::ThreadLimit limit(1);
        auto r = boolean(a, b, op);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        one = std::move(*r);
      }
      auto many = boolean(a, b, op);
      ASSERT_TRUE(many.has_value());
      EXPECT_TRUE(closed(*many));
      EXPECT_GT(many->tris.size(), 500u);
      EXPECT_EQ(many->tris, one->tris);
      EXPECT_EQ(many->sources, one->sources);
      EXPECT_TRUE(many->points == one->points);
    }
  }
  // The pieces of the union and the intersection together are the two spheres cut up.
  const auto a = sphere({0, 0, 0}, 3, 0.0);
  const auto b = sphere({0.6, 0.3, 0.2}, 3, 0.3);
  const auto u = boolean(a, b, kUnion);
  const auto i = boolean(a, b, kIntersection);
  const double va = volume(*boolean(a, {}, kUnion)), vb = volume(*boolean(b, {}, kUnion));
  EXPECT_NEAR(volume(*u) + volume(*i), va + vb, 1e-12);
  EXPECT_GT(volume(*i), 0.1);
}

}  // namespace
}  // namespace tolvex::csg
