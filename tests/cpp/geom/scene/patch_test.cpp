// The winding numbers of a solid asked once per patch of clean triangles, against every
// piece asking for itself: the whole complex comes out the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geom/build/prim.hpp"
#include "csg/classify.hpp"
#include "geom/io/import.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"

namespace tolvex::geom {
namespace {

using testing::scene_of;

std::vector<csg::Tri> reversed(std::vector<csg::Tri> tris) {
  for (csg::Tri& t : tris) std::swap(t.b, t.c);
  return tris;
}

std::vector<csg::Tri> joined(std::vector<csg::Tri> a, const std::vector<csg::Tri>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The four outward faces of the tetrahedron a, b, c, d (d above the plane of a, b, c
// turning counterclockwise).
std::vector<csg::Tri> tetrahedron(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  return {{a, c, b}, {a, b, d}, {b, c, d}, {c, a, d}};
}

// A prism over a toothed outline whose caps fan out from their centres through a ring of
// quads, as a soup of single triangles: the thin radial triangles of the caps have boxes
// that cover much of a cap, so that every edge of a cap has many near it that it misses.
std::vector<csg::Tri> fanned_prism(const Vec3& centre, int n, double radius, double height) {
  const double pi = 3.14159265358979323846;
  const auto at = [&](double r, int i, double z) {
    const double a = 2.0 * pi * (i % n) / n;
    const double s = r * (i % 4 < 2 ? 1.0 : 1.2);
    return Vec3{centre[0] + s * std::cos(a), centre[1] + s * std::sin(a), centre[2] + z};
  };
  std::vector<csg::Tri> out;
  const Vec3 top{centre[0], centre[1], centre[2] + height};
  for (int i = 0; i < n; ++i) {
    out.push_back({top, at(radius / 2, i, height), at(radius / 2, i + 1, height)});
    out.push_back({centre, at(radius / 2, i + 1, 0.0), at(radius / 2, i, 0.0)});
    out.push_back({at(radius / 2, i, height), at(radius, i, height), at(radius, i + 1, height)});
    out.push_back({at(radius / 2, i, height), at(radius, i + 1, height), at(radius / 2, i + 1, height)});
    out.push_back({at(radius / 2, i, 0.0), at(radius, i + 1, 0.0), at(radius, i, 0.0)});
    out.push_back({at(radius / 2, i, 0.0), at(radius / 2, i + 1, 0.0), at(radius, i + 1, 0.0)});
    out.push_back({at(radius, i, 0.0), at(radius, i + 1, 0.0), at(radius, i + 1, height)});
    out.push_back({at(radius, i, 0.0), at(radius, i + 1, height), at(radius, i, height)});
  }
  return out;
}

struct Case {
  std::string name;
  Scene scene;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const Faceted ball = icosphere({0, 0, 0}, 3, 1.0).value();
  out.push_back({"lone sphere", scene_of({{ball, 1}})});
  out.push_back({"lone torus", scene_of({{torus({0, 0, 0}, {0, 0, 1}, 24, 12, 1.0, 0.3).value(), 2}})});
  out.push_back({"two spheres", scene_of({{ball, 1}, {icosphere({0.5, 0.2, 0.1}, 3, 1.0).value(), 2}})});
  out.push_back({"sphere in a box", scene_of({{ball, 1}, {solid_box({-0.5, -0.5, -0.5}, {2, 2, 2}).value(), 3}})});
  const std::vector<csg::Tri> outer = icosphere({0, 0, 0}, 2, 1.0).value().tris;
  const std::vector<csg::Tri> inner = icosphere({0.1, 0, 0}, 2, 0.5).value().tris;
  // One solid of two shells: a cavity, and a shell inside a shell turned the same way.
  out.push_back({"cavity", scene_of({{faceted_from_tris(joined(outer, reversed(inner)), 40.0), 1}})});
  out.push_back({"nested shells", scene_of({{faceted_from_tris(joined(outer, inner), 40.0), 1}})});
  // Two tetrahedra of one solid touching along part of an edge: (1, 0, 0) to (2, 0, 0)
  // lies on an edge of each, and no vertex of one lies on the other.
  const auto a = tetrahedron({0, 0, 0}, {2, 0, 0}, {1, 1, 0.25}, {1, 0.5, 1});
  const auto b = tetrahedron({3, 0, 0}, {1, 0, 0}, {2, -1, 0.25}, {2, -0.5, 1});
  out.push_back({"touching edges", scene_of({{faceted_from_tris(joined(a, b), 40.0), 1}})});
  // Flat faces made of single triangles, whose neighbours in the plane meet an edge's
  // line at its ends; and two such boxes of one solid meeting over part of a face.
  const std::vector<csg::Tri> box1 = solid_box({0, 0, 0}, {1, 1, 1}).value().tris;
  const std::vector<csg::Tri> box2 = solid_box({0.25, 0.5, 1}, {1.5, 1.25, 2}).value().tris;
  out.push_back({"box soup", scene_of({{faceted_from_tris(box1, 40.0), 1}})});
  out.push_back({"boxes meeting", scene_of({{faceted_from_tris(joined(box1, box2), 40.0), 1}})});
  // Many solids, each piece among a few of their boxes: touching cubes of their own
  // regions, and a plate with voids through it and a solid over part of it.
  std::vector<std::pair<Faceted, RegionTag>> blocks;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k)
        blocks.push_back({solid_box({double(i), double(j), double(k)}, {i + 1.0, j + 1.0, k + 1.0}).value(),
                          static_cast<RegionTag>(1 + i + 3 * j + 9 * k)});
  out.push_back({"block of cubes", scene_of(blocks)});
  std::vector<std::pair<Faceted, RegionTag>> plate{{solid_box({0, 0, 0}, {4, 4, 1}).value(), 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      plate.push_back({solid_box({i + 0.3, j + 0.3, -0.5}, {i + 0.7, j + 0.7, 1.5}).value(), 0});
  plate.push_back({solid_box({1.5, 1.5, 0.5}, {3.5, 2.5, 2}).value(), 2});
  plate.insert(plate.begin() + 5, {icosphere({2.0, 2.0, 1.0}, 2, 0.8).value(), 3});
  out.push_back({"plate with voids", scene_of(plate)});
  // Fanned caps alone, and two such prisms of one solid whose caps share a plane and
  // overlap, so that triangles of one cross edges of the other.
  const std::vector<csg::Tri> fan = fanned_prism({0, 0, 0}, 96, 1.0, 0.5);
  out.push_back({"fanned caps", scene_of({{faceted_from_tris(fan, 40.0), 1}})});
  out.push_back({"fanned caps overlapping",
                 scene_of({{faceted_from_tris(joined(fan, fanned_prism({0.7, 0.3, 0}, 80, 0.9, 0.5)), 40.0), 1}})});
  return out;
}

TEST(SidesByPatch, GiveTheComplexOfPieceByPieceClassification) {
  for (const Case& c : cases()) {
    const auto fast = c.scene.assemble_exact();
    std::expected<TaggedPlc, AssembleError> plain;
    {
      detail::PieceByPiece guard;
      plain = c.scene.assemble_exact();
    }
    ASSERT_TRUE(fast.has_value()) << c.name;
    ASSERT_TRUE(plain.has_value()) << c.name;
    EXPECT_FALSE(fast->triangles.empty()) << c.name;
    EXPECT_EQ(fast->vertices, plain->vertices) << c.name;
    EXPECT_EQ(fast->triangles, plain->triangles) << c.name;
    EXPECT_EQ(fast->tags, plain->tags) << c.name;
    EXPECT_EQ(fast->surfaces, plain->surfaces) << c.name;
    EXPECT_EQ(fast->regions, plain->regions) << c.name;
    EXPECT_EQ(fast->features, plain->features) << c.name;
    EXPECT_EQ(fast->corners, plain->corners) << c.name;
  }
}

// The triangles that meet a segment, found through the grid of the cells they meet,
// through the tree of their boxes and through the grid of their boxes: the same, for
// every edge of solids of thin fanned triangles, of overlapping ones, of round ones and
// of a prism of many sides, and for segments across them.
TEST(EdgeGridAndBoxTree, FindTheTrianglesTheGridOfBoxesFinds) {
  const std::vector<csg::Tri> fan = fanned_prism({0, 0, 0}, 96, 1.0, 0.5);
  const std::vector<std::pair<std::string, std::vector<csg::Tri>>> solids{
      {"fanned prism", fan},
      {"fanned prisms overlapping", joined(fan, fanned_prism({0.7, 0.3, 0.25}, 80, 0.9, 0.5))},
      {"torus", torus({0, 0, 0}, {0.3, 0.2, 1}, 40, 16, 1.0, 0.3).value().tris},
      {"box soup", solid_box({0, 0, 0}, {1, 2, 3}).value().tris},
      {"prism of 400 sides", frustum({0, 0, 0}, {0, 0, 1}, 400, 0.5, 0.5).value().tris},
  };
  std::mt19937 rng(7);
  for (const auto& [name, tris] : solids) {
    const csg::TriBoxes boxes = csg::TriBoxes::build(tris, 1e-6);
    const detail::EdgeGrid grid(tris, boxes.boxes);
    const Bvh tree = detail::box_tree(boxes.boxes);
    std::vector<std::pair<Vec3, Vec3>> segments;
    for (const csg::Tri& t : tris) {
      segments.emplace_back(t.a, t.b);
      segments.emplace_back(t.b, t.c);
      segments.emplace_back(t.c, t.a);
    }
    std::uniform_int_distribution<std::size_t> pick(0, tris.size() - 1);
    for (int k = 0; k < 500; ++k) segments.emplace_back(tris[pick(rng)].a, tris[pick(rng)].b);
    std::size_t met = 0;
    std::vector<std::uint32_t> near;
    for (const auto& [u, v] : segments) {
      const auto meets = [&](std::uint32_t h) {
        return detail::meets_open_edge(tris[h], u, v, [&] { return tris[h].projection_axis(); });
      };
      const Vec3 lo{std::fmin(u[0], v[0]), std::fmin(u[1], v[1]), std::fmin(u[2], v[2])};
      const Vec3 hi{std::fmax(u[0], v[0]), std::fmax(u[1], v[1]), std::fmax(u[2], v[2])};
      std::vector<std::uint32_t> by_boxes, by_cells;
      for (const std::uint32_t h : boxes.near(lo, hi))
        if (meets(h)) by_boxes.push_back(h);
      grid.near(u, v, near);
      for (const std::uint32_t h : near)
        if (meets(h)) by_cells.push_back(h);
      std::sort(by_cells.begin(), by_cells.end());
      ASSERT_EQ(by_cells, by_boxes) << name;
      std::vector<std::uint32_t> by_tree;
      near.clear();
      tree.along_segment(u, v, near, 0.0);
      for (const std::uint32_t h : near)
        if (meets(h)) by_tree.push_back(h);
      std::sort(by_tree.begin(), by_tree.end());
      ASSERT_EQ(by_tree, by_boxes) << name;
      met += by_boxes.size();
    }
    EXPECT_GT(met, segments.size()) << name;
  }
}

// The unit square z = 0 (turned up) as a facet of two triangles, facing the triangles of
// one solid near it.
struct UniformCase {
  std::string name;
  std::vector<csg::Tri> others;  // the solid's triangles besides the square's own
  bool uniform;
};

TEST(FacetUniform, SeesTheSolidTouchOnlyAlongTheBorder) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
  const std::vector<csg::Tri> own{{a, b, c}, {a, c, d}};
  const csg::PlanarInput square{csg::PlanarFacet({a, b, c, d}), own};
  // The same square with its two far sides cut into many short edges, which no case
  // touches: a loop that large is searched through a grid of its edges, and must answer
  // as the four-sided one does.
  std::vector<Vec3> loop{a, b, c};
  for (int k = 1; k < 50; ++k) loop.push_back({1 - k / 50.0, 1, 0});
  loop.push_back(d);
  for (int k = 1; k < 50; ++k) loop.push_back({0, 1 - k / 50.0, 0});
  const csg::PlanarInput many_sided{csg::PlanarFacet(loop), own};
  const std::vector<UniformCase> cases{
      {"alone", {}, true},
      {"wall on the border", {{b, a, {0, 0, -1}}, {b, {0, 0, -1}, {1, 0, -1}}}, true},
      {"corner on the border", {{{0.5, 0, 0}, {0.5, -1, -1}, {0.7, -1, -1}}}, true},
      {"corner at a loop point", {{c, {2, 2, 1}, {3, 1, 1}}}, true},
      {"off the plane", {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}}, true},
      {"in the plane, overlapping", {{{0.2, 0.2, 0}, {3, 0.2, 0}, {0.2, 3, 0}}}, true},
      {"corner inside", {{{0.5, 0.5, 0}, {0.5, 0, -1}, {1, 0.5, -1}}}, false},
      {"edge across the inside", {{{0.5, -1, 0}, {0.5, 2, 0}, {0.5, 0, -1}}}, false},
      {"edge from border to border over two edges", {{{0.5, 0, 0}, {1, 0.5, 0}, {1, 0, -1}}}, false},
      {"through the plane", {{{0.5, 0.5, -1}, {0.6, 0.5, 1}, {0.5, 0.6, 1}}}, false},
  };
  for (const UniformCase& c : cases) {
    std::vector<csg::Tri> tris = own;
    tris.insert(tris.end(), c.others.begin(), c.others.end());
    // Many copies of a far triangle make the solid large enough to go through its grid.
    std::vector<csg::Tri> large = tris;
    large.resize(large.size() + 100, csg::Tri{{10, 10, 10}, {11, 10, 10}, {10, 11, 10}});
    for (const auto* list : {&tris, &large}) {
      const csg::TriBoxes grid = csg::TriBoxes::build(*list, 1e-6);
      EXPECT_EQ(detail::facet_uniform(square, own[0], *list, grid), c.uniform) << c.name;
      EXPECT_EQ(detail::facet_uniform(many_sided, own[0], *list, grid), c.uniform) << c.name << ", many sides";
    }
  }
}

// The shortcut for a lifted centroid whose arithmetic is exact gives approx()'s doubles,
// bit for bit (zeros of either sign come out +0), and declines where roundoff occurs:
// small dyadic grids (exact), thirds (inexact), signed zeros, and values far apart.
TEST(ExactTriParam, AgreesWithTheExactRounding) {
  using TriParam = exact::Point3::TriParam;
  std::vector<TriParam> cases = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.25, 0.5},
      {{-0.0, 2, -0.0}, {-0.0, 3, 1}, {1, 2, -0.0}, 0.5, 0.125},
      {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, 1.0 / 3.0, 1.0 / 3.0},
      {{0x1p60, 1, 0}, {0x1p60, 2, 0}, {0, 1, 1}, 0x1p-60, 0.5},
      {{1e-300, 0, 0}, {2e-300, 0, 0}, {1e-300, 1e-300, 0}, 0.5, 0.5},
      {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, -0.0, 0.0},
      {{-0.0, 0, 0}, {1, 0, 0}, {1, 1, 0}, -0.0, -0.0},
  };
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> grid(-8, 8);
  std::uniform_int_distribution<int> den(0, 3);
  for (int k = 0; k < 400; ++k) {
    auto at = [&] { return Vec3{grid(rng) * 0.5, grid(rng) * 0.25, double(grid(rng))}; };
    // Parameters with denominators 1, 2, 4 and 3, so that some sums round.
    auto param = [&] {
      const int d = den(rng);
      return d == 3 ? grid(rng) / 3.0 : grid(rng) / double(1 << d);
    };
    cases.push_back({at(), at(), at(), param(), param()});
  }
  // Full-width parameters against power-of-two differences: exact products whose sums
  // round, where two roundings in turn may miss the nearest double.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> power(-2, 3);
  for (int k = 0; k < 1000; ++k) {
    const Vec3 a{grid(rng) * 0.25, grid(rng) * 0.25, grid(rng) * 0.25};
    Vec3 b = a, c = a;
    b[k % 3] += std::ldexp(1.0, power(rng));
    c[(k + 1) % 3] -= std::ldexp(1.0, power(rng));
    c[k % 3] += std::ldexp(1.0, power(rng));
    cases.push_back({a, b, c, unit(rng), unit(rng)});
  }
  std::size_t exact = 0, declined = 0;
  for (const TriParam& tp : cases) {
    const std::optional<Vec3> fast = detail::exact_tri_param(tp);
    const std::optional<Vec3> general = exact::Point3(tp).approx();
    ASSERT_TRUE(general.has_value());
    if (!fast) {
      ++declined;
      continue;
    }
    ++exact;
    for (int d = 0; d < 3; ++d)
      ASSERT_EQ(std::bit_cast<std::uint64_t>((*fast)[d]), std::bit_cast<std::uint64_t>((*general)[d]))
          << d << " " << (*fast)[d] << " " << (*general)[d];
  }
  EXPECT_GT(exact, 100u);
  EXPECT_GT(declined, 50u);
}

}  // namespace
}  // namespace tolvex::geom
