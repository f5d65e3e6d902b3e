#include "tet/volume/refine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <queue>
#include <cmath>
#include <random>
#include <set>

#include "tet/measures.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/cdt.hpp"
#include "tet/volume/delaunay.hpp"
#include "tet/volume/refine_internal.hpp"
#include "tet/volume_fixtures.hpp"

namespace {

using namespace tolvex::tet::volume;
using tolvex::tet::DomainTree;
namespace testing = tolvex::tet::testing;
using Ids3 = std::array<std::uint32_t, 3>;

// A sizing field of one size everywhere.
DomainTree uniform(double size) {
  DomainTree t;
  t.root.size = size;
  t.min = {-10, -10, -10};
  t.max = {10, 10, 10};
  return t;
}

// The tetrahedron made positive by exchanging its last two vertices where needed.
Tet4 positive(const std::vector<Point>& p, Tet4 t) {
  if (tolvex::orient3d(p[t[0]].data(), p[t[1]].data(), p[t[2]].data(), p[t[3]].data()) < 0) std::swap(t[2], t[3]);
  return t;
}

// The regular tetrahedron of edge 1 centred at the origin.
std::vector<Point> regular() {
  const double s = 1.0 / (2.0 * std::sqrt(2.0));
  return {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
}

// A convex region: the Delaunay tetrahedra of the cube's corners and random points in it,
// bounded by their hull faces.
struct Region {
  std::vector<Point> points;
  std::vector<Tet4> tets;
  std::vector<Ids3> faces;
};
Region cube_region(int inner, std::uint32_t seed) {
  Region r;
  for (int i = 0; i < 8; ++i) r.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  for (int i = 0; i < inner; ++i) r.points.push_back({u(rng), u(rng), u(rng)});
  r.tets = delaunay::Delaunay(r.points).tets();
  r.faces = testing::boundary_of(r.tets);
  return r;
}

std::vector<Point> with_new_points(const std::vector<Point>& points, const Refined& out, std::vector<Tet4>& tets) {
  std::vector<Point> all = points;
  all.insert(all.end(), out.new_points.begin(), out.new_points.end());
  tets = out.tets;
  for (Tet4& t : tets) {
    for (std::uint32_t& v : t) {
      if (v & kNewTag) v = static_cast<std::uint32_t>(points.size() + (v - kNewTag));
    }
  }
  return all;
}

TEST(Refine, ARegionWithoutTetsGivesNothing) {
  const auto tree = uniform(0.1);
  const Refined out = refine({}, {}, {}, {}, tree, 0.1, 100);
  EXPECT_TRUE(out.new_points.empty());
  EXPECT_TRUE(out.tets.empty());
}

struct BadCase {
  double tree_size;
  double cap;
  bool bad;
};

class RefineBadness : public ::testing::TestWithParam<BadCase> {};

// The regular tetrahedron of edge 1 has circumradius sqrt(6)/4: over 0.9 times 0.68, under
// 0.9 times 0.69; the cap bounds the field.
TEST_P(RefineBadness, ARegularTetOfEdgeOne) {
  const BadCase& c = GetParam();
  auto p = regular();
  const std::vector<Tet4> tets{positive(p, {0, 1, 2, 3})};
  const Mesh mesh(p, tets, {}, {});
  const auto tree = uniform(c.tree_size);
  const auto ratio = mesh.badness(0, {tree, c.cap});
  EXPECT_EQ(ratio.has_value(), c.bad);
  if (ratio) {
    EXPECT_NEAR(*ratio, std::sqrt(6.0) / 4 / std::fmin(c.tree_size, c.cap), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefineBadness,
                         ::testing::Values(BadCase{0.68, INFINITY, true}, BadCase{0.69, INFINITY, false},
                                           BadCase{10.0, 0.68, true}, BadCase{10.0, 0.69, false},
                                           BadCase{NAN, 0.68, true}, BadCase{0.68, NAN, true}));

// Refinement keeps a valid tiling of the region with every boundary face, and every
// tetrahedron it leaves too large has its circumcentre within the refusal distance of a
// vertex or beyond the boundary.
TEST(Refine, ReachesTheSizeAndKeepsEveryBoundaryFace) {
  const Region r = cube_region(30, 4);
  const double h = 0.2;
  const auto tree = uniform(h);
  const Refined out = refine(r.tets, r.points, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0), tree, h, 100000);
  std::vector<Tet4> tets;
  const auto all = with_new_points(r.points, out, tets);
  testing::expect_tiling(all, tets, r.faces);
  EXPECT_GT(out.new_points.size(), 50u);
  // Every point keeps its distance: new points lie at least 0.9 h from every other vertex
  // but for the sliver points of the second pass, which keep 0.2 h.
  std::size_t too_large = 0;
  for (const Tet4& t : tets) {
    const auto c = tolvex::tet::tet_circumcenter(all[t[0]], all[t[1]], all[t[2]], all[t[3]]);
    ASSERT_TRUE(c.has_value());
    const double radius = std::sqrt(std::pow((*c)[0] - all[t[0]][0], 2) + std::pow((*c)[1] - all[t[0]][1], 2) +
                                    std::pow((*c)[2] - all[t[0]][2], 2));
    if (radius <= 0.9 * h) continue;
    ++too_large;
    double nearest = INFINITY;
    for (const Point& q : all) {
      nearest = std::fmin(nearest, std::sqrt(std::pow((*c)[0] - q[0], 2) + std::pow((*c)[1] - q[1], 2) +
                                             std::pow((*c)[2] - q[2], 2)));
    }
    const bool inside = (*c)[0] > 0 && (*c)[0] < 1 && (*c)[1] > 0 && (*c)[1] < 1 && (*c)[2] > 0 && (*c)[2] < 1;
    EXPECT_TRUE(nearest < 0.9 * h || !inside) << "a tetrahedron of circumradius " << radius << " left";
  }
  EXPECT_LT(too_large, tets.size());
}

// A sizing field whose eight octants of the cube [0, 1]^3 ask for different sizes.
DomainTree graded() {
  DomainTree t;
  t.min = {0, 0, 0};
  t.max = {1, 1, 1};
  t.root.children = std::make_unique<std::array<DomainTree::Node, 8>>();
  for (int i = 0; i < 8; ++i) (*t.root.children)[i].size = 0.06 + 0.02 * i;
  return t;
}

std::vector<std::array<std::uint64_t, 3>> bits_of(const std::vector<Point>& points) {
  std::vector<std::array<std::uint64_t, 3>> out;
  for (const Point& p : points) {
    out.push_back({std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]),
                   std::bit_cast<std::uint64_t>(p[2])});
  }
  return out;
}

// The straight walk as first written: every face in order, each tested in full. Mesh::walk
// skips tests whose answers geometry fixes; it must stop where this one does.
std::pair<std::pair<bool, std::uint32_t>, std::uint32_t> reference_walk(const Mesh& mesh, std::uint32_t start,
                                                                       const Point& target) {
  using tolvex::tet::predicates::orient_inline;
  using tolvex::tet::volume::tets::FACES;
  using tolvex::tet::volume::tets::kNone;
  const auto& store = mesh.store();
  const auto& pts = mesh.points();
  const auto c = mesh.corners(start);
  Point o;
  for (int k = 0; k < 3; ++k) o[k] = (c[0][k] + c[1][k] + c[2][k] + c[3][k]) / 4.0;
  std::uint32_t t = start, previous = kNone, steps = 0;
  for (;;) {
    const Tet4& tv = store.tets[t];
    int crossed = -1;
    for (int k = 0; k < 4 && crossed < 0; ++k) {
      const std::uint32_t r = store.nbrs[t][k];
      if (r != kNone && (r >> 2) == previous) continue;
      const Point& f0 = pts[tv[FACES[k][0]]];
      const Point& f1 = pts[tv[FACES[k][1]]];
      const Point& f2 = pts[tv[FACES[k][2]]];
      if (orient_inline(f0, f1, f2, target) >= 0) continue;
      const int a = orient_inline(o, target, f0, f1);
      const int b = orient_inline(o, target, f1, f2);
      const int d = orient_inline(o, target, f2, f0);
      if (((a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0)) && (a != 0 || b != 0 || d != 0)) crossed = k;
    }
    if (crossed < 0) return {{true, t}, steps};
    const std::uint32_t r = store.nbrs[t][crossed];
    if (mesh.is_constraint({tv[FACES[crossed][0]], tv[FACES[crossed][1]], tv[FACES[crossed][2]]}) || r == kNone) {
      return {{false, t}, steps};
    }
    previous = t;
    t = r >> 2;
    if (++steps == 4096) return {{false, t}, steps};
  }
}

// Walks from every tetrahedron to targets inside and outside the region, at lattice points
// (on vertices, edges and faces, sharing coordinates with the corners) and at random ones,
// over a mesh of random points and one of lattice points, with a few inner faces made
// boundary faces that walks stop at.
TEST(RefineMesh, TheWalkStopsWhereTheFullWalkStops) {
  for (const bool lattice : {false, true}) {
    Region r;
    if (lattice) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          for (int k = 0; k < 4; ++k) r.points.push_back({i / 3.0, j / 3.0, k / 3.0});
        }
      }
      r.tets = delaunay::Delaunay(r.points).tets();
      r.faces = testing::boundary_of(r.tets);
    } else {
      r = cube_region(60, 11);
    }
    // Inner faces of every seventh tetrahedron become boundary faces.
    std::vector<Ids3> faces = r.faces;
    for (std::size_t t = 0; t < r.tets.size(); t += 7) {
      using tolvex::tet::volume::tets::FACES;
      const Tet4& v = r.tets[t];
      faces.push_back({v[FACES[0][0]], v[FACES[0][1]], v[FACES[0][2]]});
    }
    Mesh mesh(r.points, r.tets, faces, std::vector<std::uint32_t>(faces.size(), 0));
    std::vector<Point> targets;
    for (int i = -1; i <= 7; ++i) {
      for (int j = -1; j <= 7; j += 2) {
        for (int k = -1; k <= 7; k += 3) targets.push_back({i / 6.0, j / 6.0, k / 6.0});
      }
    }
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-0.2, 1.2);
    for (int i = 0; i < 100; ++i) targets.push_back({u(rng), u(rng), u(rng)});
    std::size_t moved = 0;
    for (std::uint32_t start = 0; start < mesh.store().size(); ++start) {
      for (const Point& target : targets) {
        std::uint32_t steps = 0;
        const auto got = mesh.walk(start, target, steps);
        const auto want = reference_walk(mesh, start, target);
        ASSERT_EQ(got, want.first) << "from " << start << " to " << target[0] << " " << target[1] << " " << target[2];
        ASSERT_EQ(steps, want.second);
        moved += steps > 1;
      }
    }
    EXPECT_GT(moved, 1000u);
  }
}

struct MemoryCase {
  int inner;
  std::uint32_t seed;
  double size;  // of a uniform field; 0 for the graded one
  std::uint64_t limit;
};

class RefineMemory : public ::testing::TestWithParam<MemoryCase> {};

// Remembering refusals is a shortcut only: with and without it, refinement makes the same
// points in the same order and the same tetrahedra in the same slots.
TEST_P(RefineMemory, GivesWhatRefinementWithoutItGives) {
  const MemoryCase& c = GetParam();
  const Region r = cube_region(c.inner, c.seed);
  const DomainTree tree = c.size > 0 ? uniform(c.size) : graded();
  const double cap = c.size > 0 ? c.size : 1.0;
  const std::vector<std::uint32_t> beyond(r.faces.size(), 0);
  const Refined with = refine_remembering(r.tets, r.points, r.faces, beyond, tree, cap, c.limit, true);
  const Refined without = refine_remembering(r.tets, r.points, r.faces, beyond, tree, cap, c.limit, false);
  EXPECT_GT(with.new_points.size(), 100u);
  EXPECT_EQ(bits_of(with.new_points), bits_of(without.new_points));
  EXPECT_EQ(with.tets, without.tets);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefineMemory,
                         ::testing::Values(MemoryCase{30, 4, 0.08, 1u << 20}, MemoryCase{200, 5, 0.05, 1u << 20},
                                           MemoryCase{60, 6, 0.0, 1u << 20}, MemoryCase{60, 7, 0.0, 400}));

// A region whose own points are tagged apart from the shared list refines as it does
// with them appended to the list in the same order: the same points and the same
// tetrahedra, tagged ids in place of the appended ones.
TEST(RefineTagged, GivesWhatTheSharedListGives) {
  for (const MemoryCase& c : {MemoryCase{30, 11, 0.08, 1u << 20}, MemoryCase{80, 12, 0.0, 1u << 20}}) {
    const Region r = cube_region(c.inner, c.seed);
    const DomainTree tree = c.size > 0 ? uniform(c.size) : graded();
    const double cap = c.size > 0 ? c.size : 1.0;
    const std::vector<std::uint32_t> beyond(r.faces.size(), 0);
    constexpr std::uint32_t kShared = 8, kTag = 0x40000000u;  // the cube's corners are shared
    const std::vector<Point> shared(r.points.begin(), r.points.begin() + kShared);
    const std::vector<Point> own(r.points.begin() + kShared, r.points.end());
    auto tag = [&](std::uint32_t v) { return v < kShared ? v : v - kShared + kTag; };
    std::vector<Tet4> tagged_tets = r.tets;
    for (Tet4& t : tagged_tets) {
      for (auto& v : t) v = tag(v);
    }
    const Refined whole = refine(r.tets, r.points, r.faces, beyond, tree, cap, c.limit);
    const Refined apart = refine(tagged_tets, shared, r.faces, beyond, tree, cap, c.limit, {own, kTag});
    EXPECT_GT(whole.new_points.size(), 100u);
    EXPECT_EQ(bits_of(whole.new_points), bits_of(apart.new_points)) << c.seed;
    std::vector<Tet4> want = whole.tets;
    for (Tet4& t : want) {
      for (auto& v : t) v = v >= kNewTag ? v : tag(v);
    }
    EXPECT_EQ(want, apart.tets) << c.seed;
  }
}

TEST(RefineMesh, ARefusalRememberedAcrossABoundaryFaceIsInvalid) {
  const Region r = cube_region(20, 8);
  Mesh mesh(r.points, r.tets, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0));
  // Two neighbours across an inner face: remembering is valid; an inner face made a
  // boundary face under the record is not.
  std::uint32_t slot = 0, face = 0;
  for (; slot < mesh.store().size(); ++slot) {
    for (face = 0; face < 4 && mesh.store().nbrs[slot][face] == tolvex::tet::volume::tets::kNone; ++face) {
    }
    if (face < 4) break;
  }
  ASSERT_LT(slot, mesh.store().size());
  const std::uint32_t across = mesh.store().nbrs[slot][face] >> 2;
  mesh.remember_refusal(slot, across, 1);
  EXPECT_EQ(mesh.validate(), std::nullopt);
  const Tet4& t = mesh.store().tets[slot];
  using tolvex::tet::volume::tets::FACES;
  std::vector<Ids3> faces = r.faces;
  faces.push_back({t[FACES[face][0]], t[FACES[face][1]], t[FACES[face][2]]});
  Mesh bounded(r.points, r.tets, faces, std::vector<std::uint32_t>(faces.size(), 0));
  bounded.remember_refusal(slot, across, 1);
  ASSERT_TRUE(bounded.validate().has_value());
  EXPECT_NE(bounded.validate()->find("remembers a refusal"), std::string::npos) << *bounded.validate();
}

// refused_before holds exactly while the tetrahedron that remembered a refusal is still
// in its slot and (for one across a face) so is its neighbour across that face.
TEST(RefineMesh, ARememberedRefusalLastsAsLongAsItsTetrahedraStay) {
  const Region r = cube_region(20, 9);
  Mesh mesh(r.points, r.tets, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0));
  struct Memo {
    std::uint32_t slot;
    Tet4 tet;
    int face;  // -1 for a refusal in place
    Tet4 across;
  };
  std::vector<Memo> memos;
  const auto& store = mesh.store();
  for (std::uint32_t t = 0; t < store.size(); ++t) {
    int face = -1;
    for (int k = 0; k < 4 && t % 2 == 0; ++k) {
      if (store.nbrs[t][k] != tolvex::tet::volume::tets::kNone) {
        face = k;
        break;
      }
    }
    if (face < 0) {
      mesh.remember_refusal(t, t, 0);
      memos.push_back({t, store.tets[t], -1, {}});
    } else {
      const std::uint32_t n = store.nbrs[t][face] >> 2;
      mesh.remember_refusal(t, n, 1);
      memos.push_back({t, store.tets[t], face, store.tets[n]});
    }
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.02, 0.98);
  std::size_t held = 0, lost = 0;
  for (int i = 0; i < 60; ++i) {
    const Point p{u(rng), u(rng), u(rng)};
    std::uint32_t from = 0;
    while (!store.alive[from]) ++from;
    const auto [found, start] = mesh.walk(from, p);
    ASSERT_TRUE(found);
    if (!mesh.insert(start, p, 0.0, 0.0)) continue;
    ASSERT_EQ(mesh.validate(), std::nullopt);
    for (const Memo& m : memos) {
      if (!store.alive[m.slot]) continue;
      bool expected = store.tets[m.slot] == m.tet;
      if (expected && m.face >= 0) expected = store.tets[store.nbrs[m.slot][m.face] >> 2] == m.across;
      EXPECT_EQ(mesh.refused_before(m.slot), expected) << "slot " << m.slot << " after point " << i;
      (expected ? held : lost) += 1;
    }
  }
  // Both outcomes occur.
  EXPECT_GT(held, 0u);
  EXPECT_GT(lost, 0u);
}

TEST(Refine, ALimitBoundsThePointsOfARegion) {
  const Region r = cube_region(10, 2);
  const auto tree = uniform(0.1);
  for (std::uint64_t limit : {0u, 1u, 7u}) {
    const Refined out = refine(r.tets, r.points, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0), tree, 0.1, limit);
    EXPECT_EQ(out.new_points.size(), limit);
  }
}

TEST(Refine, ATetOfTheRightSizeGetsNoPoint) {
  const Region r = cube_region(0, 1);  // the cube's corners alone
  const auto tree = uniform(10.0);
  const Refined out = refine(r.tets, r.points, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0), tree, 10.0, 100);
  EXPECT_TRUE(out.new_points.empty());
  EXPECT_EQ(testing::canonical(out.tets), testing::canonical(r.tets));
}

TEST(Refine, ACircumcentreBeyondTheBoundaryGetsNoPoint) {
  // One flat tetrahedron, its own whole region: its circumcentre lies far outside it.
  std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 0.05}};
  const std::vector<Tet4> tets{positive(p, {0, 1, 2, 3})};
  const auto faces = testing::boundary_of(tets);
  const auto tree = uniform(0.01);
  // Towards two regions beyond, so that the sliver pass leaves it alone too.
  const std::vector<std::uint32_t> beyond{0, 2, 0, 0};
  const Refined out = refine(tets, p, faces, beyond, tree, 0.01, 100);
  EXPECT_TRUE(out.new_points.empty());
  ASSERT_EQ(out.tets.size(), 1u);
}

TEST(Refine, NewPointsCarryTheTagInInsertionOrder) {
  const Region r = cube_region(5, 3);
  const auto tree = uniform(0.3);
  const Refined out = refine(r.tets, r.points, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0), tree, 0.3, 1000);
  std::set<std::uint32_t> tagged;
  for (const Tet4& t : out.tets) {
    for (std::uint32_t v : t) {
      if (v & kNewTag) {
        tagged.insert(v);
      } else {
        EXPECT_LT(v, r.points.size());
      }
    }
  }
  ASSERT_EQ(tagged.size(), out.new_points.size());
  if (!tagged.empty()) {
    EXPECT_EQ(*tagged.begin(), kNewTag);
    EXPECT_EQ(*tagged.rbegin(), kNewTag + out.new_points.size() - 1);
  }
}

// The cube's corners and its centre: the centre's nearest corner lies at sqrt(3)/2.
Mesh centred_cube() {
  std::vector<Point> p;
  for (int i = 0; i < 8; ++i) p.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  p.push_back({0.5, 0.5, 0.5});
  const auto tets = delaunay::Delaunay(p).tets();
  return Mesh(p, tets, testing::boundary_of(tets), std::vector<std::uint32_t>(12, 0));
}

TEST(RefineMesh, APointCloserThanTheMinimumDistanceIsRefusedAndOneAtItIsTaken) {
  const Point p{0.25, 0.5, 0.5};  // 0.25 from the centre
  for (const double min_dist : {std::nextafter(0.25, 1.0), 0.25}) {
    Mesh mesh = centred_cube();
    const std::size_t points = mesh.points().size();
    const auto before = mesh.store().tets;
    std::uint32_t start = 0;
    for (std::uint32_t s = 0; s < mesh.store().size(); ++s) {
      if (mesh.store().alive[s] && mesh.walk(s, p).first) start = mesh.walk(s, p).second;
    }
    const auto fresh = mesh.insert(start, p, min_dist, 0.0);
    ASSERT_EQ(mesh.validate(), std::nullopt);
    if (min_dist > 0.25) {
      EXPECT_FALSE(fresh.has_value());
      EXPECT_EQ(mesh.points().size(), points);
      EXPECT_EQ(mesh.store().tets, before);
    } else {
      ASSERT_TRUE(fresh.has_value());
      EXPECT_EQ(mesh.points().size(), points + 1);
    }
  }
}

TEST(RefineMesh, AnInsertionIsRefusedWhenANewTetIsNotSharpEnough) {
  // The centroid of the regular tetrahedron splits it into four whose smallest dihedral
  // angle is about 35.26 degrees.
  for (const double angle : {35.0, 35.5}) {
    auto p = regular();
    const std::vector<Tet4> tets{positive(p, {0, 1, 2, 3})};
    Mesh mesh(p, tets, {}, {});
    const auto fresh = mesh.insert(0, {0, 0, 0}, 0.0, angle);
    EXPECT_EQ(fresh.has_value(), angle < 35.26) << angle;
    EXPECT_EQ(mesh.validate(), std::nullopt);
  }
}

// The tetrahedra of a region's random points with every face where two of them make a
// convex pair flipped to the three round the segment between their apexes, at most once
// per tetrahedron: a tiling whose flipped tetrahedra are not Delaunay, as the ones a
// constrained fill's searches make need not be beside the Delaunay ones it keeps.
std::vector<Tet4> flipped(const Region& r) {
  using tolvex::tet::predicates::orient_inline;
  using tolvex::tet::volume::tets::FACES;
  std::vector<Tet4> tets = r.tets;
  std::vector<std::uint8_t> used(tets.size(), 0);
  std::map<Ids3, std::pair<std::uint32_t, std::uint32_t>> seen;  // sorted face -> tet, apex
  std::vector<Tet4> out;
  for (std::uint32_t t = 0; t < tets.size(); ++t) {
    for (int k = 0; k < 4; ++k) {
      Ids3 f{tets[t][FACES[k][0]], tets[t][FACES[k][1]], tets[t][FACES[k][2]]};
      std::sort(f.begin(), f.end());
      const auto it = seen.find(f);
      if (it == seen.end()) {
        seen[f] = {t, tets[t][k]};
        continue;
      }
      const auto [u, e] = it->second;
      const std::uint32_t d = tets[t][k];
      if (used[t] || used[u]) continue;
      const auto& P = r.points;
      const int s0 = orient_inline(P[d], P[e], P[f[0]], P[f[1]]);
      const int s1 = orient_inline(P[d], P[e], P[f[1]], P[f[2]]);
      const int s2 = orient_inline(P[d], P[e], P[f[2]], P[f[0]]);
      if (s0 == 0 || s0 != s1 || s1 != s2) continue;
      used[t] = used[u] = 1;
      for (int i = 0; i < 3; ++i) out.push_back(positive(P, {f[i], f[(i + 1) % 3], d, e}));
    }
  }
  for (std::uint32_t t = 0; t < tets.size(); ++t) {
    if (!used[t]) out.push_back(tets[t]);
  }
  return out;
}

// A point inside the circumsphere of a tetrahedron and behind its face towards a neighbour
// whose circumsphere it lies outside has a cavity that is not star-shaped from it. Such
// points were refused, and the tetrahedra they were meant to split stayed: a ball dented by
// a lens kept its first tetrahedra, edges ten times the size long, under 2 degrees. The
// cavity is cut back to what the point sees, and every point goes in.
TEST(RefineMesh, APointWhoseCavityIsNotStarShapedGoesIntoWhatItSees) {
  const Region r = cube_region(60, 11);
  const std::vector<Tet4> tets = flipped(r);
  ASSERT_GT(tets.size(), r.tets.size());
  Mesh mesh(r.points, tets, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.02, 0.98);
  for (int i = 0; i < 200; ++i) {
    const Point p{u(rng), u(rng), u(rng)};
    std::uint32_t start = 0;
    while (!mesh.store().alive[start]) ++start;
    const auto [found, s] = mesh.walk(start, p);
    ASSERT_TRUE(found);
    EXPECT_TRUE(mesh.insert(s, p, 0.0, 0.0, true).has_value()) << "point " << i;
  }
  ASSERT_EQ(mesh.validate(), std::nullopt);
  std::vector<Tet4> after;
  for (std::uint32_t s = 0; s < mesh.store().size(); ++s) {
    if (mesh.store().alive[s]) after.push_back(mesh.store().tets[s]);
  }
  testing::expect_tiling(mesh.points(), after, r.faces);
}

struct PushCase {
  const char* name;
  std::vector<Point> points;
  std::vector<std::uint32_t> beyond;  // per face of boundary_of, or empty for no boundary
  bool pushed;
};

class SliverPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(SliverPush, OnlyTowardsOneRegionAndWhenTheNormalsDoNotCancel) {
  const PushCase& c = GetParam();
  const std::vector<Tet4> tets{positive(c.points, {0, 1, 2, 3})};
  const auto faces = c.beyond.empty() ? std::vector<Ids3>{} : testing::boundary_of(tets);
  const Mesh mesh(c.points, tets, faces, c.beyond);
  const auto d = mesh.push_direction(0);
  EXPECT_EQ(d.has_value(), c.pushed) << c.name;
  if (d) {
    EXPECT_NEAR(std::hypot((*d)[0], (*d)[1], (*d)[2]), 1.0, 1e-12);
  }
}

const std::vector<Point> kSliver{{0, 0, 0}, {1, 0, 0.1}, {1, 1, 0}, {0.2, 1, 0.15}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SliverPush,
    ::testing::Values(PushCase{"towards the outside", kSliver, {0, 0, 0, 0}, true},
                      PushCase{"towards one other region", kSliver, {3, 3, 3, 3}, true},
                      PushCase{"towards two regions", kSliver, {0, 2, 0, 0}, false},
                      PushCase{"no boundary face", kSliver, {}, false},
                      PushCase{"normals that cancel", regular(), {0, 0, 0, 0}, false}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

}  // namespace

namespace {

// The bucketed queue pops in the order a plain heap over (ratio in the IEEE total order,
// slot) would, interleaved pushes, ties, infinities and ratios beyond its buckets included;
// with its buckets sorted as packed words and as entries, slots small enough to pack and
// slots too large for it (mixed in one bucket).
struct QueueCase {
  bool packed;
  std::uint32_t slot_range;
};

class BadQueueOrder : public ::testing::TestWithParam<QueueCase> {};

TEST_P(BadQueueOrder, PopsInTheOrderOfOnePlainHeap) {
  using tolvex::tet::volume::BadQueue;
  auto lower = [](const std::pair<std::int64_t, std::uint32_t>& a, const std::pair<std::int64_t, std::uint32_t>& b) {
    return a < b;
  };
  std::priority_queue<std::pair<std::int64_t, std::uint32_t>, std::vector<std::pair<std::int64_t, std::uint32_t>>,
                      decltype(lower)>
      plain(lower);
  BadQueue queue(GetParam().packed);
  std::mt19937 rng(9);
  const double specials[] = {INFINITY, 1e300, 0x1p64, 0x1p70, 0.9, 0.5, 0.25, 1.0, 1.0};
  std::uniform_real_distribution<double> u(0.9, 3.0);
  for (int round = 0; round < 2000; ++round) {
    const int pushes = static_cast<int>(rng() % 5);
    for (int i = 0; i < pushes; ++i) {
      const double r = rng() % 7 == 0 ? specials[rng() % 9] : (rng() % 3 == 0 ? 1.25 : u(rng));
      const auto slot = static_cast<std::uint32_t>(rng() % GetParam().slot_range);
      queue.push(r, slot);
      plain.push({tolvex::total_key(r), slot});
    }
    if (rng() % 2 == 0 && !plain.empty()) {
      ASSERT_FALSE(queue.empty());
      const auto e = queue.pop();
      EXPECT_EQ(std::make_pair(e.key, e.slot), plain.top());
      plain.pop();
    }
  }
  while (!plain.empty()) {
    const auto e = queue.pop();
    EXPECT_EQ(std::make_pair(e.key, e.slot), plain.top());
    plain.pop();
  }
  EXPECT_TRUE(queue.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadQueueOrder,
                         ::testing::Values(QueueCase{true, 50}, QueueCase{false, 50}, QueueCase{true, 3u << 20},
                                           QueueCase{false, 3u << 20}));

}  // namespace

namespace {

// The unit cube with its top face covered by points about `spacing` apart: a boundary far
// finer than a coarse field asks for, as when the surface rounds split edges to keep them.
// With `layers` above 1, as many lattices lie under it, `spacing` apart, inside.
Region cube_with_fine_top(double spacing, std::uint32_t seed, int layers = 1) {
  Region r = cube_region(0, seed);
  // A jittered lattice of equilateral triangles: clean, and without four points on a circle.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.05 * spacing, 0.05 * spacing);
  const double row = spacing * std::sqrt(3.0) / 2;
  for (int layer = 0; layer < layers; ++layer) {
    for (int j = 0; (j + 1) * row < 1; ++j) {
      for (int i = 0; (i + 1) * spacing < 1; ++i) {
        const double x = (i + ((j + layer) % 2 == 1 ? 1.0 : 0.5)) * spacing;
        const double z = layer == 0 ? 1.0 : 1.0 - layer * spacing + jitter(rng);
        r.points.push_back({x + jitter(rng), (j + 0.5) * row + jitter(rng), z});
      }
    }
  }
  r.tets = delaunay::Delaunay(r.points).tets();
  r.faces = testing::boundary_of(r.tets);
  return r;
}

struct BoundarySizeCase {
  double spacing;
  bool graded;
};

class RefineBoundarySizes : public ::testing::TestWithParam<BoundarySizeCase> {};

// A boundary meshed near the field's size leaves every target size the field's, so that
// such a surface is refined as the field alone asks; only one far finer asks for less.
TEST_P(RefineBoundarySizes, OnlyABoundaryFarFinerThanTheFieldAsksForItsSpacing) {
  const BoundarySizeCase& c = GetParam();
  // A second layer under the top, so that small tetrahedra stand on it.
  const Region r = cube_with_fine_top(c.spacing, 2, 2);
  Mesh mesh(r.points, r.tets, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0));
  const auto tree = uniform(0.3);
  const Sizing sizing(tree, 0.3);
  mesh.grade_from_fine_boundary(r.faces, sizing);
  bool graded = false;
  for (std::uint32_t t = 0; t < mesh.store().size(); ++t) {
    const auto m = mesh.measure(t, sizing);
    if (!m) continue;
    if (m->graded) {
      graded = true;
      EXPECT_LT(m->size, 0.3);
    } else {
      EXPECT_EQ(m->size, 0.3);
    }
  }
  EXPECT_EQ(graded, c.graded);
}

INSTANTIATE_TEST_SUITE_P(Spacings, RefineBoundarySizes,
                         ::testing::Values(BoundarySizeCase{0.02, true}, BoundarySizeCase{0.05, true},
                                           BoundarySizeCase{0.1, false}));

// Next to a boundary far finer than the field, the tetrahedra keep the boundary's scale
// and grow away from it, instead of joining its short edges to vertices the field's size
// apart.
TEST(Refine, GrowsTheInsideFromABoundaryFinerThanTheField) {
  const double spacing = 0.02;
  const Region r = cube_with_fine_top(spacing, 1);
  const auto tree = uniform(0.3);
  const Refined out = refine(r.tets, r.points, r.faces, std::vector<std::uint32_t>(r.faces.size(), 0), tree, 0.3, 100000);
  std::vector<Tet4> tets;
  const auto all = with_new_points(r.points, out, tets);
  testing::expect_tiling(all, tets, r.faces);
  auto in_middle = [&](std::uint32_t v) {
    const Point& q = all[v];
    return q[2] == 1.0 && q[0] > 0.3 && q[0] < 0.7 && q[1] > 0.3 && q[1] < 0.7;
  };
  double longest = 0;
  for (const Tet4& t : tets) {
    if (!(in_middle(t[0]) || in_middle(t[1]) || in_middle(t[2]) || in_middle(t[3]))) continue;
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) longest = std::fmax(longest, std::sqrt(tolvex::geom::vec::dist2(all[t[i]], all[t[j]])));
    }
  }
  // About 3.3 spacings; grown at the field's size it was 20.
  EXPECT_LT(longest, 5 * spacing);
}

struct SheetCase {
  double gap;   // from the sheet's free edge to the cube's face y = 0
  double size;  // the field's
};

class RefineSheet : public ::testing::TestWithParam<SheetCase> {};

// A square sheet inside the unit cube, the cube's region on both sides, with a free edge
// running `gap` from the face y = 0: a cavity that comes round that edge must keep the
// sheet's triangles on its border, each on one tetrahedron on either side.
TEST_P(RefineSheet, KeepsTheTrianglesOfASheetInsideTheRegion) {
  const SheetCase& c = GetParam();
  std::vector<Point> p;
  for (int i = 0; i < 8; ++i) p.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  for (const auto& [x, y] : {std::pair{0.3, c.gap}, {0.7, c.gap}, {0.7, 0.6}, {0.3, 0.6}}) p.push_back({x, y, 0.5});
  auto faces = testing::boundary_of(delaunay::Delaunay(p).tets());
  for (const Ids3& f : {Ids3{8, 9, 10}, Ids3{8, 10, 11}}) {
    faces.push_back(f);
    faces.push_back({f[0], f[2], f[1]});
  }
  const auto filled = tetrahedralize_on(p, faces, std::nullopt);
  ASSERT_TRUE(filled.has_value());
  ASSERT_TRUE(filled->steiner_points.empty());
  const auto tree = uniform(c.size);
  const Refined out = refine(filled->tets, p, faces, std::vector<std::uint32_t>(faces.size(), 1), tree, c.size, 100000);
  std::vector<Tet4> tets;
  const auto all = with_new_points(p, out, tets);
  testing::expect_tiling(all, tets, faces);
}

INSTANTIATE_TEST_SUITE_P(Gaps, RefineSheet,
                         ::testing::Values(SheetCase{0.01, 0.1}, SheetCase{0.001, 0.1}, SheetCase{0.01, 0.05},
                                           SheetCase{0.001, 0.05}));

}  // namespace
