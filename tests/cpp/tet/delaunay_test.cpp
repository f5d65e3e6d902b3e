#include "tet/volume/delaunay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/predicates.hpp"
#include "tet/predicates.hpp"
#include "tet/volume_fixtures.hpp"

namespace tolvex::tet::volume::delaunay {

// Inserts points one by one into a Delaunay tetrahedralization with a chosen cavity filler
// and records, per insertion, the link the filler made: every new tetrahedron with the
// tetrahedron across each of its faces, by vertices, sorted.
struct FillerProbe {
  using Link = std::vector<std::array<Tet, 5>>;
  using Filler = Delaunay::Filler;
  static std::vector<Link> links(std::span<const Point> seed, std::span<const Point> added, Delaunay::Filler f,
                                 std::size_t& largest_boundary) {
    Delaunay d(seed);
    d.filler_ = f;
    std::vector<Link> out;
    for (const Point& p : added) {
      // As every insertion does: a point off the seed's grid ends the plain grid tests.
      if (d.on_grid_ && !d.fits_grid(p)) d.on_grid_ = false;
      d.points.push_back(p);
      const auto v = static_cast<std::uint32_t>(d.points.size() - 1);
      if (!d.insert_assuming_symbolic_delaunay(v)) throw tolvex::InternalError("store stopped being Delaunay");
      largest_boundary = std::max(largest_boundary, d.boundary.size());
      Link link;
      for (const std::uint32_t t : d.fresh) {
        std::array<Tet, 5> row{};
        row[0] = d.store.tets[t];
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t r = d.store.nbrs[t][k];
          row[k + 1] = r == tets::kNone ? Tet{tets::kNone, tets::kNone, tets::kNone, tets::kNone}
                                        : d.store.tets[r >> 2];
        }
        link.push_back(row);
      }
      std::sort(link.begin(), link.end());
      out.push_back(std::move(link));
    }
    if (const auto broken = d.validate()) throw tolvex::InternalError(*broken);
    return out;
  }
};

}  // namespace tolvex::tet::volume::delaunay

namespace {

using namespace tolvex::tet::volume;
using delaunay::Delaunay;
using delaunay::Point;
using tets::FACES;
using tets::kNone;
using tets::Tet;

double volume(const Point& a, const Point& b, const Point& c, const Point& d) {
  return tolvex::orient3d(a.data(), b.data(), c.data(), d.data()) / 6.0;
}

// Every check a correct Delaunay tetrahedralization passes: the store's invariants and
// positive tetrahedra (validate), tetrahedra that tile the super tetrahedron (their
// volumes add up to its volume), every face locally Delaunay under the exact in-sphere
// rule, and, for small sets, no live vertex inside any circumsphere.
void expect_delaunay(const Delaunay& d, bool brute_force) {
  ASSERT_EQ(d.validate(), std::nullopt);
  const auto& s = d.store;
  double total = 0;
  std::set<std::uint32_t> live_vertices;
  for (std::uint32_t t = 0; t < s.size(); ++t) {
    if (!s.alive[t]) continue;
    const auto c = d.corners(t);
    total += volume(c[0], c[1], c[2], c[3]);
    live_vertices.insert(s.tets[t].begin(), s.tets[t].end());
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t r = s.nbrs[t][k];
      if (r == kNone) continue;
      const std::uint32_t opposite = s.tets[r >> 2][r & 3];
      ASSERT_FALSE(tolvex::tet::predicates::inside(c, d.points[opposite]))
          << "tet " << t << " face " << k << " is not locally Delaunay";
    }
  }
  const double super = volume(d.points[0], d.points[1], d.points[2], d.points[3]);
  // Volumes are measured in doubles, which hold them only for sets of moderate size.
  if (std::fabs(super) > 1e-250 && std::fabs(super) < 1e250) {
    EXPECT_NEAR(total, std::fabs(super), 1e-9 * std::fabs(super));
  }
  if (!brute_force) return;
  for (std::uint32_t t = 0; t < s.size(); ++t) {
    if (!s.alive[t]) continue;
    const auto c = d.corners(t);
    for (std::uint32_t v : live_vertices) {
      if (std::find(s.tets[t].begin(), s.tets[t].end(), v) != s.tets[t].end()) continue;
      ASSERT_FALSE(tolvex::tet::predicates::inside(c, d.points[v])) << "vertex " << v << " inside tet " << t;
    }
  }
}

using tolvex::tet::testing::canonical;

std::vector<Point> random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = {u(rng), u(rng), u(rng)};
  return pts;
}

std::vector<Point> lattice(int n) {
  std::vector<Point> pts;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) pts.push_back({double(i), double(j), double(k)});
    }
  }
  return pts;
}

// Integer points on spheres of radius 5 about two centres, plus their centres.
std::vector<Point> cospherical() {
  std::vector<Point> pts;
  for (const Point& c : {Point{0, 0, 0}, Point{3, 1, 2}}) {
    for (int x = -5; x <= 5; ++x) {
      for (int y = -5; y <= 5; ++y) {
        for (int z = -5; z <= 5; ++z) {
          if (x * x + y * y + z * z == 25) pts.push_back({c[0] + x, c[1] + y, c[2] + z});
        }
      }
    }
    pts.push_back(c);
  }
  return pts;
}

TEST(Delaunay, NoPointsLeaveOnlyTheSuperTetrahedron) {
  const Delaunay d(std::vector<Point>{});
  EXPECT_EQ(std::count(d.store.alive.begin(), d.store.alive.end(), 1), 1);
  EXPECT_TRUE(d.tets().empty());
  // The extent floor puts a tiny super tetrahedron around the origin.
  EXPECT_LT(std::fabs(d.points[1][0]), 1e-290);
  EXPECT_EQ(d.store.validate(), std::nullopt);
}

TEST(Delaunay, FourPointsMakeOnePositiveTetrahedron) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Delaunay d(pts);
  const auto t = d.tets();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_GT(volume(pts[t[0][0]], pts[t[0][1]], pts[t[0][2]], pts[t[0][3]]), 0.0);
  expect_delaunay(d, true);
}

TEST(Delaunay, UnitCubeCornersGiveSixPositiveTetrahedraOfTotalVolumeOne) {
  std::vector<Point> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  const Delaunay d(pts);
  const auto t = d.tets();
  ASSERT_EQ(t.size(), 6u);
  double total = 0;
  for (const Tet& x : t) {
    const double v = volume(pts[x[0]], pts[x[1]], pts[x[2]], pts[x[3]]);
    EXPECT_GT(v, 0.0);
    total += v;
  }
  EXPECT_DOUBLE_EQ(total, 1.0);
  expect_delaunay(d, true);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(Delaunay(pts).tets(), t);
}

struct PointSet {
  const char* name;
  std::vector<Point> pts;
  bool brute_force;
};

class DelaunayOf : public ::testing::TestWithParam<int> {};

std::vector<PointSet> point_sets() {
  std::vector<Point> plane;  // coplanar points with a few off the plane
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> c(0, 20);
  for (int i = 0; i < 150; ++i) plane.push_back({c(rng) * 0.1, c(rng) * 0.1, 0.0});
  std::sort(plane.begin(), plane.end());
  plane.erase(std::unique(plane.begin(), plane.end()), plane.end());
  for (int i = 0; i < 5; ++i) plane.push_back({c(rng) * 0.1, c(rng) * 0.1, 1.0 + i});
  std::vector<Point> near_sphere;  // rounded points on a sphere: near-cospherical
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 300; ++i) {
    double v[3] = {u(rng), u(rng), u(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    near_sphere.push_back({0.1 + v[0] / len, 0.2 + v[1] / len, 0.3 + v[2] / len});
  }
  return {
      {"random300", random_points(300, 1), true},
      {"random5000", random_points(5000, 2), false},
      {"lattice6", lattice(6), true},
      {"lattice12", lattice(12), false},
      {"cospherical", cospherical(), true},
      {"coplanar", plane, true},
      {"near_sphere", near_sphere, true},
  };
}

TEST_P(DelaunayOf, IsADeterministicDelaunayTetrahedralization) {
  const PointSet set = point_sets()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(set.name);
  const Delaunay d(set.pts);
  expect_delaunay(d, set.brute_force);
  // Every input point is a vertex (no input duplicates here).
  std::vector<char> used(set.pts.size() + 4, 0);
  for (std::uint32_t t = 0; t < d.store.size(); ++t) {
    if (d.store.alive[t]) {
      for (std::uint32_t v : d.store.tets[t]) used[v] = 1;
    }
  }
  EXPECT_EQ(std::count(used.begin() + 4, used.end(), 1), static_cast<long>(set.pts.size()));
  EXPECT_EQ(Delaunay(set.pts).tets(), d.tets());

  // Neighbours list positions in the tetrahedron list, symmetric across shared faces.
  const auto [list, nbrs] = d.tets_and_neighbours();
  ASSERT_EQ(list, d.tets());
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t j = nbrs[i][k];
      if (j == kNone) continue;
      ASSERT_LT(j, list.size());
      EXPECT_EQ(std::count(nbrs[j].begin(), nbrs[j].end(), static_cast<std::uint32_t>(i)), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PointSets, DelaunayOf, ::testing::Range(0, 7));

// The three cavity fillers (the store's cone with its edge map, coning by local numbers,
// coning by edge lists) run on the same cavities and must make the same links. The seed's
// box corners fix the enclosing tetrahedron; the added points include near-cospherical
// ones and, last, a centre whose cavity is the whole ball, too large for local numbers.
TEST(Delaunay, TheThreeCavityFillersMakeTheSameLinks) {
  using delaunay::FillerProbe;
  const std::vector<Point> seed{{-2, -2, -2}, {2, -2, -2}, {-2, 2, -2}, {2, 2, -2},
                                {-2, -2, 2},  {2, -2, 2},  {-2, 2, 2},  {2, 2, 2}};
  for (const auto& set : point_sets()) {
    if (set.pts.size() > 400) continue;
    SCOPED_TRACE(set.name);
    std::vector<Point> added;
    for (const Point& p : set.pts) added.push_back({p[0] * 0.5, p[1] * 0.5, p[2] * 0.5});
    if (std::string(set.name) == "near_sphere") added.push_back({0.05, 0.1, 0.15});
    std::size_t largest = 0;
    const auto fastest = FillerProbe::links(seed, added, FillerProbe::Filler::Fastest, largest);
    for (const auto f : {FillerProbe::Filler::StoreCone, FillerProbe::Filler::LocalNumbers, FillerProbe::Filler::EdgeLists}) {
      std::size_t ignored = 0;
      const auto other = FillerProbe::links(seed, added, f, ignored);
      ASSERT_EQ(other.size(), fastest.size());
      for (std::size_t i = 0; i < other.size(); ++i) ASSERT_EQ(other[i], fastest[i]) << "insertion " << i;
    }
    if (std::string(set.name) == "near_sphere") {
      EXPECT_GT(largest, std::size_t{508});  // past local numbers' 256 vertices
    }
  }
}

// Points on a small grid take plain-double predicates; moving every point by 2^-30 leaves
// every exact decision as it was but takes them off the grid, through the filtered
// predicates. Both must give the same store, and so must an update that leaves the grid.
TEST(Delaunay, GridPointsDecideAsTheFilteredPredicates) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> small(0, 4);
  std::vector<Point> dense;  // many repeated and cospherical points
  for (int i = 0; i < 400; ++i) dense.push_back({double(small(rng)), double(small(rng)), double(small(rng))});
  std::uniform_int_distribution<int> wide(0, 511);
  std::vector<Point> full_width;  // extent just below 2^9 units
  for (int i = 0; i < 2000; ++i) full_width.push_back({double(wide(rng)), double(wide(rng)), double(wide(rng))});
  struct GridCase {
    std::string name;
    std::vector<Point> pts;
    double scale, offset;
  };
  const std::vector<GridCase> cases = {
      {"lattice12", lattice(12), 1.0, 0.0},
      {"lattice9 fine", lattice(9), 0x1p-7, 0.0},
      {"lattice7 far out", lattice(7), 1.0, 1e6},
      {"dense", dense, 0x1p3, -64.0},
      {"full width", full_width, 1.0, 0.0},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> on, off;
    for (const Point& p : c.pts) {
      Point q;
      for (int a = 0; a < 3; ++a) q[a] = c.offset + p[a] * c.scale;
      on.push_back(q);
      for (int a = 0; a < 3; ++a) q[a] += 0x1p-30;
      off.push_back(q);
    }
    Delaunay d_on(on), d_off(off);
    ASSERT_EQ(d_on.validate(), std::nullopt);
    EXPECT_EQ(d_on.store.tets, d_off.store.tets);
    EXPECT_EQ(d_on.store.nbrs, d_off.store.nbrs);
    // Removals stay on the grid; the added points leave it at their scale.
    std::vector<std::uint32_t> gone;
    for (std::uint32_t i = 1; i < on.size(); i += 9) gone.push_back(i);
    std::vector<Point> add_on, add_off;
    for (std::size_t i = 0; i + 1 < on.size(); i += 13) {
      Point q;
      for (int a = 0; a < 3; ++a) q[a] = (on[i][a] + on[i + 1][a]) / 2 + c.scale * 0x1p-12;
      add_on.push_back(q);
      for (int a = 0; a < 3; ++a) q[a] += 0x1p-30;
      add_off.push_back(q);
    }
    ASSERT_TRUE(d_on.update(gone, add_on));
    ASSERT_TRUE(d_off.update(gone, add_off));
    ASSERT_EQ(d_on.validate(), std::nullopt);
    EXPECT_EQ(d_on.store.tets, d_off.store.tets);
    EXPECT_EQ(d_on.store.nbrs, d_off.store.nbrs);
  }
}

TEST(Delaunay, LaterDuplicateTakesTheEarlierPointsPlace) {
  std::vector<Point> pts = random_points(50, 4);
  pts.push_back(pts[7]);  // index 50 equals index 7
  const Delaunay d(pts);
  bool has7 = false, has50 = false;
  for (const Tet& t : d.tets()) {
    has7 |= std::count(t.begin(), t.end(), 7u) > 0;
    has50 |= std::count(t.begin(), t.end(), 50u) > 0;
  }
  EXPECT_FALSE(has7);
  EXPECT_TRUE(has50);
  expect_delaunay(d, true);
}

std::vector<Point> all_zeros_positive(std::vector<Point> pts) {
  for (Point& p : pts) {
    for (double& c : p) c = c == 0 ? 0.0 : c;
  }
  return pts;
}

bool has_negative_zero(const std::vector<Point>& pts) {
  return std::any_of(pts.begin(), pts.end(), [](const Point& p) {
    return std::any_of(p.begin(), p.end(), [](double c) { return c == 0 && std::signbit(c); });
  });
}

// The 3x3x3 grid over {-1, 0, 1}, the same 27 points with every zero written as -0.0,
// then 20 points on half-integer coordinates off the grid points, some zeros negative.
// The symbolic rule ranks -0.0 below +0.0, so unless the two zeros are one value a twin is
// a distinct point at an occupied place, forced into the mesh beside its original (which
// once corrupted the store and later hung the walk).
std::vector<Point> grid_with_negative_zero_twins() {
  std::vector<Point> pts;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k) pts.push_back({double(i), double(j), double(k)});
    }
  }
  for (std::size_t i = 0; i < 27; ++i) {
    Point p = pts[i];
    for (double& c : p) c = c == 0 ? -0.0 : c;
    pts.push_back(p);
  }
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> half(-1, 1), sign(0, 1);
  for (int i = 0; i < 20; ++i) {
    Point p{0.5 * half(rng), 0.5 * half(rng), 0.5 * half(rng)};
    if (p == Point{0, 0, 0}) p[0] = 0.5;  // off the grid points
    for (double& c : p) c = (c == 0 && sign(rng)) ? -0.0 : c;
    pts.push_back(p);
  }
  return pts;
}

TEST(Delaunay, PointsDifferingOnlyInTheSignOfAZeroAreDuplicates) {
  const std::vector<Point> pts = grid_with_negative_zero_twins();
  const std::vector<Point> positive = all_zeros_positive(pts);
  const Delaunay d(pts);
  expect_delaunay(d, true);
  EXPECT_FALSE(has_negative_zero(d.points));
  const Delaunay e(positive);
  EXPECT_EQ(d.tets(), e.tets());
  // Each twin took its original's place, as a later duplicate does.
  std::set<std::uint32_t> used;
  for (const Tet& t : d.tets()) used.insert(t.begin(), t.end());
  for (std::uint32_t i = 0; i < 27; ++i) {
    EXPECT_FALSE(used.count(i)) << i;
    EXPECT_TRUE(used.count(i + 27)) << i;
  }

  // The same through insertion into a kept grid, one point at a time and by an update.
  Delaunay one_by_one(std::vector<Point>(pts.begin(), pts.begin() + 27));
  for (std::size_t i = 27; i < pts.size(); ++i) {
    one_by_one.points.push_back(pts[i]);
    one_by_one.insert(static_cast<std::uint32_t>(one_by_one.points.size() - 1));
  }
  expect_delaunay(one_by_one, true);
  EXPECT_FALSE(has_negative_zero(one_by_one.points));
  EXPECT_EQ(canonical(one_by_one.tets()), canonical(e.tets()));
  Delaunay updated(std::vector<Point>(pts.begin(), pts.begin() + 27));
  ASSERT_TRUE(updated.update({}, std::vector<Point>(pts.begin() + 27, pts.end())));
  expect_delaunay(updated, true);
  EXPECT_FALSE(has_negative_zero(updated.points));
  EXPECT_EQ(canonical(updated.tets()), canonical(e.tets()));
}

// Random sets on a coarse grid with zeros of both signs build and update to exactly the
// tetrahedra of the same sets with every zero positive.
TEST(Delaunay, MixedSignZerosGiveTheTetrahedraOfPositiveZeros) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(-2, 2), sign(0, 1);
    auto draw = [&](std::size_t n) {
      std::vector<Point> pts(n);
      for (Point& p : pts) {
        p = {0.5 * coord(rng), 0.5 * coord(rng), 0.5 * coord(rng)};
        for (double& c : p) c = (c == 0 && sign(rng)) ? -0.0 : c;
      }
      return pts;
    };
    std::vector<Point> pts = draw(150);
    const std::vector<Point> added = draw(40);
    std::vector<std::uint32_t> gone;
    for (std::uint32_t i = 2; i < pts.size(); i += 5) gone.push_back(i);

    Delaunay d(pts);
    Delaunay e(all_zeros_positive(pts));
    expect_delaunay(d, true);
    EXPECT_EQ(d.tets(), e.tets());
    ASSERT_TRUE(d.update(gone, added));
    ASSERT_TRUE(e.update(gone, all_zeros_positive(added)));
    expect_delaunay(d, true);
    EXPECT_EQ(d.tets(), e.tets());
    EXPECT_EQ(d.points, e.points);
  }
}

TEST(Delaunay, MortonKeysQuantizeOntoTheBoxAndClamp) {
  const Point m{0, 0, 0}, M{1, 2, 4};
  using delaunay::morton_key;
  EXPECT_EQ(morton_key(M, m, M), (std::uint64_t{1} << 30) - 1);  // q = 1023 on every axis
  EXPECT_EQ(morton_key(m, m, M), 0u);
  // Points that differ only in the last bits share a key.
  EXPECT_EQ(morton_key({0.3, 0.7, 1.1}, m, M), morton_key({std::nextafter(0.3, 1.0), 0.7, 1.1}, m, M));
  // Beyond the box and non-numbers clamp (the conversion saturates, never overflows).
  EXPECT_EQ(morton_key({5, 1e300, INFINITY}, m, M), (std::uint64_t{1} << 30) - 1);
  EXPECT_EQ(morton_key({-5, -1e300, NAN}, m, M), 0u);
  // x goes to bit 0, y to bit 1, z to bit 2.
  EXPECT_EQ(morton_key({1.0 / 1023, 0, 0}, m, M), 1u);
  EXPECT_EQ(morton_key({0, 2.0 / 1023, 0}, m, M), 2u);
  EXPECT_EQ(morton_key({0, 0, 4.0 / 1023}, m, M), 4u);
}

TEST(Delaunay, CopiesOfOnePointGiveNoTetrahedra) {
  // Around copies of a point away from the origin the enclosing tetrahedron once rounded
  // flat, and the in-sphere rule stopped on it.
  const Point places[] = {{0.3, 0.7, 1.1}, {0, 0, 0}, {1e6, -2.5, 3}, {-7, 0, 1e-9}, {1e-300, 0, 0}, {0x1p100, 1, 1}};
  for (const Point& p : places) {
    for (const std::size_t n : {1, 2, 3, 4, 5, 50}) {
      const Delaunay d(std::vector<Point>(n, p));
      expect_delaunay(d, true);
      EXPECT_TRUE(d.tets().empty()) << n << " copies of (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
    // With three more points the copies count as one vertex of one tetrahedron (where a
    // unit step still moves the point).
    if (std::fabs(p[0]) > 1e15) continue;
    std::vector<Point> more(7, p);
    for (int a = 0; a < 3; ++a) {
      Point q = p;
      q[a] += 1;
      more.push_back(q);
    }
    const Delaunay d(more);
    expect_delaunay(d, true);
    EXPECT_EQ(d.tets().size(), 1u);
  }
}

// The points of the set scaled by 2^k (exact while nothing leaves the normal range).
std::vector<Point> scaled(std::vector<Point> pts, int k) {
  for (Point& p : pts) {
    for (double& x : p) x = std::ldexp(x, k);
  }
  return pts;
}

TEST(Delaunay, ScalingByAPowerOfTwoChangesNothing) {
  // Every decision is a sign of a homogeneous polynomial in the coordinates, so a set
  // scaled by a power of two has the same tetrahedralization, however small or large:
  // scaled by 2^200 the construction never ended, by 2^-500 or 2^500 it stopped on
  // "a positive tet has a nonzero cofactor".
  std::vector<Point> base = random_points(50, 21);
  const std::vector<Point> sphere = cospherical();
  base.insert(base.end(), sphere.begin(), sphere.end());
  const std::set<Tet> want = canonical(Delaunay(base).tets());
  ASSERT_GT(want.size(), 100u);
  for (const int k : {-900, -129, 200, 900}) {
    const Delaunay d(scaled(base, k));
    expect_delaunay(d, false);
    EXPECT_EQ(canonical(d.tets()), want) << k;
  }
  // Not powers of two, and points of wildly different size in one set: only valid.
  for (const double f : {1e300, 1e-300}) {
    std::vector<Point> pts = base;
    for (Point& p : pts) {
      for (double& x : p) x *= f;
    }
    expect_delaunay(Delaunay(pts), false);
  }
  std::vector<Point> mixed = base;
  for (std::size_t i = 0; i < 10; ++i) {
    for (double& x : mixed[i]) x *= 1e100;
  }
  expect_delaunay(Delaunay(mixed), false);
  // A lattice of subnormal points.
  expect_delaunay(Delaunay(scaled(lattice(3), -1070)), true);
}

TEST(Delaunay, RefusesNonFiniteInputAndPointsOutsideTheSuperTetrahedron) {
  EXPECT_THROW(Delaunay(std::vector<Point>{{0, 0, 0}, {NAN, 0, 0}}), tolvex::InternalError);
  EXPECT_THROW(Delaunay(std::vector<Point>{{0, 0, 0}, {INFINITY, 0, 0}}), tolvex::InternalError);
  Delaunay d(random_points(20, 6));
  d.points.push_back({1e6, 1e6, 1e6});
  EXPECT_THROW(d.insert(static_cast<std::uint32_t>(d.points.size() - 1)), tolvex::InternalError);
}

TEST(Delaunay, MakeAndUpdateRefuseCoordinatesBeyondTheRange) {
  // Inside the range everything is accepted, at any extent; beyond it a caller's points
  // are refused with the point's number before anything is built or changed.
  const double top = 0x1p128;
  for (const Point& p : {Point{top, -top, 0}, Point{1e-320, 0, 0}, Point{0, 0, 0}}) {
    std::vector<Point> pts = random_points(10, 3);
    pts.push_back(p);
    const auto d = Delaunay::make(pts);
    ASSERT_TRUE(d) << d.error().message();
    expect_delaunay(*d, true);
  }
  struct Case {
    Point p;
    std::string want;
  };
  const Case cases[] = {
      {{0, std::nextafter(top, INFINITY), 0},
       "delaunay: point 2: coordinate 3.4028236692093854e38 is beyond 2^128 (about 3.4e38) in magnitude, where the "
       "kernel's arithmetic does not reach: scale the model down"},
      {{0, 0, -1e300}, "delaunay: point 2: coordinate -1e300 is beyond 2^128 (about 3.4e38) in magnitude, where the "
                       "kernel's arithmetic does not reach: scale the model down"},
      {{NAN, 0, 0}, "delaunay: point 2: coordinate NaN is not a finite number"},
      {{0, -INFINITY, 0}, "delaunay: point 2: coordinate -inf is not a finite number"},
  };
  for (const Case& c : cases) {
    const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, c.p, {0, 1, 0}};
    const auto d = Delaunay::make(pts);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), tolvex::Error::Kind::Invalid);
    EXPECT_EQ(d.error().message(), c.want);
  }
  // An update refuses new points beyond the range or beyond the enclosing tetrahedron,
  // and leaves the record as it was.
  Delaunay d(random_points(30, 8));
  const auto before = canonical(d.tets());
  const std::vector<std::uint32_t> gone{3, 7};
  for (const Point& p : {Point{0.5, 0.5, 1e200}, Point{0.5, 0.5, 1e6}, Point{NAN, 0.5, 0.5}}) {
    const auto r = d.update(gone, std::vector<Point>{{0.5, 0.5, 0.5}, p});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), tolvex::Error::Kind::Invalid);
    EXPECT_NE(r.error().message().find("new point 1"), std::string::npos) << r.error().message();
    EXPECT_EQ(canonical(d.tets()), before);
    EXPECT_EQ(d.points.size(), 34u);
  }
}

TEST(DelaunayUpdate, NothingToChangeKeepsEverything) {
  const auto pts = random_points(200, 8);
  Delaunay d(pts);
  const auto before = d.tets();
  const auto points_before = d.points;
  ASSERT_TRUE(d.update({}, {}));
  EXPECT_EQ(d.tets(), before);
  EXPECT_EQ(d.points, points_before);
  expect_delaunay(d, false);
}

// With the box corners kept, the super tetrahedron of a fresh build is the same, and
// the Delaunay tetrahedralization is unique under the symbolic rule, so the update and
// the fresh build must agree tetrahedron for tetrahedron.
std::vector<Point> with_box_corners(std::vector<Point> pts) {
  for (int i = 0; i < 8; ++i) pts.insert(pts.begin(), {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  return pts;
}

struct UpdateCase {
  const char* name;
  std::vector<Point> pts;
  std::vector<std::uint32_t> gone;
  std::vector<Point> added;
};

std::vector<UpdateCase> update_cases() {
  std::vector<UpdateCase> cases;
  {
    UpdateCase c{"random", with_box_corners(random_points(400, 10)), {}, random_points(60, 11)};
    for (std::uint32_t i = 8; i < 400; i += 9) c.gone.push_back(i);
    cases.push_back(c);
  }
  {
    // A lattice, cospherical everywhere: removals must re-fill stars consistently.
    std::vector<Point> pts;
    for (const Point& p : lattice(6)) pts.push_back({p[0] / 5, p[1] / 5, p[2] / 5});
    UpdateCase c{"lattice", pts, {}, {}};
    for (std::uint32_t i = 1; i + 1 < pts.size(); i += 7) c.gone.push_back(i);
    for (const Point& p : lattice(3)) c.added.push_back({0.1 + p[0] * 0.3, 0.1 + p[1] * 0.3, 0.1 + p[2] * 0.3});
    cases.push_back(c);
  }
  {
    // Consecutive removals, the second found under its old number.
    UpdateCase c{"adjacent", with_box_corners(random_points(100, 12)), {20, 21, 22, 23}, {}};
    cases.push_back(c);
  }
  return cases;
}

class UpdateOf : public ::testing::TestWithParam<int> {};

TEST_P(UpdateOf, MatchesAFreshBuild) {
  const UpdateCase c = update_cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  Delaunay d(c.pts);
  ASSERT_TRUE(d.update(c.gone, c.added));
  expect_delaunay(d, false);
  std::vector<Point> expected;
  for (std::uint32_t i = 0; i < c.pts.size(); ++i) {
    if (!std::binary_search(c.gone.begin(), c.gone.end(), i)) expected.push_back(c.pts[i]);
  }
  expected.insert(expected.end(), c.added.begin(), c.added.end());
  ASSERT_EQ(std::vector<Point>(d.points.begin() + 4, d.points.end()), expected);
  const Delaunay fresh(expected);
  ASSERT_EQ(fresh.box_min, d.box_min);
  ASSERT_EQ(fresh.box_max, d.box_max);
  EXPECT_EQ(canonical(d.tets()), canonical(fresh.tets()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateOf, ::testing::Range(0, 3));

// Points in [0, 1)^3, on four planes per axis for a third each.
std::vector<Point> points_on_planes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> k(0, 3);
  std::vector<Point> pts(n);
  for (auto& p : pts) {
    p = {u(rng), u(rng), u(rng)};
    const int a = k(rng);
    if (a < 3) p[a] = 0.25 * k(rng);
  }
  return pts;
}

// The round a region check makes: every 7th point goes, the midpoints of edges between
// neighbouring points come. Some removed vertices have a link whose re-filling needs a
// tetrahedron with a circumsphere far larger than the link (these sets hit such stars).
class UpdateWithMidpointsOf : public ::testing::TestWithParam<int> {};

TEST_P(UpdateWithMidpointsOf, MatchesAFreshBuild) {
  const std::pair<const char*, std::vector<Point>> sets[] = {
      {"uniform", with_box_corners(random_points(10000, 1))},
      {"planes", with_box_corners(points_on_planes(5000, 6))},
  };
  const auto& [name, pts] = sets[GetParam()];
  SCOPED_TRACE(name);
  Delaunay d(pts);
  std::vector<std::uint32_t> gone;
  for (std::uint32_t i = 8; i < pts.size(); i += 7) gone.push_back(i);
  std::vector<Point> added;
  const auto list = d.tets();
  for (std::size_t i = 0; i < list.size(); i += 13) {
    const Point& a = pts[list[i][0]];
    const Point& b = pts[list[i][1]];
    added.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
  }
  ASSERT_TRUE(d.update(gone, added));
  expect_delaunay(d, false);
  std::vector<Point> expected;
  for (std::uint32_t i = 0; i < pts.size(); ++i) {
    if (!std::binary_search(gone.begin(), gone.end(), i)) expected.push_back(pts[i]);
  }
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(canonical(d.tets()), canonical(Delaunay(expected).tets()));
}

INSTANTIATE_TEST_SUITE_P(Sets, UpdateWithMidpointsOf, ::testing::Range(0, 2));

TEST(DelaunayUpdate, RemovingAPointWhoseStarTouchesTheSuperTetrahedron) {
  const auto pts = random_points(100, 13);
  Delaunay d(pts);
  // The point with the smallest x is on the hull, so its star reaches a super vertex.
  const auto lowest = static_cast<std::uint32_t>(
      std::min_element(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a[0] < b[0]; }) -
      pts.begin());
  ASSERT_TRUE(d.update(std::vector<std::uint32_t>{lowest}, {}));
  expect_delaunay(d, true);
  EXPECT_EQ(d.points.size(), pts.size() + 3);
}

// An input duplicate whose place the later copy took lies in no live tetrahedron;
// removing it must leave the tetrahedralization whole and keep the copy.
TEST(DelaunayUpdate, RemovingADuplicateThatIsInNoTetrahedronIsSkipped) {
  std::vector<Point> pts = random_points(80, 14);
  pts.push_back(pts[30]);  // index 80 replaces index 30
  Delaunay d(pts);
  const auto slots_before = d.store.size();
  ASSERT_TRUE(d.update(std::vector<std::uint32_t>{30}, {}));
  expect_delaunay(d, true);
  EXPECT_EQ(d.store.size(), slots_before);
  // The copy, now index 79, is still a vertex.
  bool found = false;
  for (const Tet& t : d.tets()) found |= std::count(t.begin(), t.end(), 79u) > 0;
  EXPECT_TRUE(found);
}

// Removing the copy that holds a place leaves the earlier copies, which are in no
// tetrahedron; the last of them must take the place back, as in a fresh build.
TEST(DelaunayUpdate, RemovingTheLiveCopyOfADuplicateBringsBackTheLastSurvivingCopy) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> c(0, 3);
    auto draw = [&](int n) {
      std::vector<Point> pts(static_cast<std::size_t>(n));
      for (Point& p : pts) p = {double(c(rng)), double(c(rng)), double(c(rng))};
      return pts;
    };
    std::vector<Point> pts;  // the box corners stay, so a fresh build has the same box
    for (int i = 0; i < 8; ++i) pts.push_back({3.0 * (i & 1), 3.0 * ((i >> 1) & 1), 3.0 * ((i >> 2) & 1)});
    for (const Point& p : draw(100)) pts.push_back(p);
    const std::vector<Point> added = draw(20);
    std::vector<std::uint32_t> gone;
    for (std::uint32_t i = 8 + seed % 5; i < pts.size(); i += 5) gone.push_back(i);
    Delaunay d(pts);
    ASSERT_TRUE(d.update(gone, added));
    expect_delaunay(d, true);
    std::vector<Point> expected;
    for (std::uint32_t i = 0; i < pts.size(); ++i) {
      if (!std::binary_search(gone.begin(), gone.end(), i)) expected.push_back(pts[i]);
    }
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(canonical(d.tets()), canonical(Delaunay(expected).tets()));
  }
}

TEST(DelaunayUpdate, RefusesBadGoneIndices) {
  Delaunay d(random_points(10, 15));
  EXPECT_THROW(d.update(std::vector<std::uint32_t>{10}, {}), tolvex::InternalError);
  EXPECT_THROW(d.update(std::vector<std::uint32_t>{4, 2}, {}), tolvex::InternalError);
}

TEST(Delaunay, PointCountStaysBelowTheIdTagBits) {
  // Every vertex id (index + 4) must leave bits 30 and 31 free for later tags.
  EXPECT_EQ(delaunay::kMaxPoints + 4, std::size_t{1} << 30);
  EXPECT_NO_THROW(delaunay::check_point_count(delaunay::kMaxPoints));
  EXPECT_THROW(delaunay::check_point_count(delaunay::kMaxPoints + 1), tolvex::InternalError);
}

}  // namespace
