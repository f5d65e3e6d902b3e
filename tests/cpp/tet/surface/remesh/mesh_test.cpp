// The editable mesh of remeshing: its queries, its local edits and their acceptance tests
// on small hand-made meshes.

#include "tet/surface/remesh/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geom/vec.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface::remesh {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A mesh whose reference is its own triangles, or `far` facets nothing fits.
Mesh mesh_of(const std::vector<Point>& points, const std::vector<Tri>& tris, bool far = false) {
  std::vector<Facet> facets;
  for (const Tri& t : tris) facets.push_back({points[t[0]], points[t[1]], points[t[2]]});
  if (far) facets = {{{{100, 100, 100}, {101, 100, 100}, {100, 101, 100}}}};
  return Mesh(Reference(std::move(facets), nullptr), points, tris);
}

// A regular hexagon of radius 1 about point 0 in the plane z = 0, triangles (0, i, i + 1)
// counterclockwise seen from +z.
std::vector<Point> hexagon_points() {
  std::vector<Point> p{{0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    const double a = i * std::numbers::pi / 3;
    p.push_back({std::cos(a), std::sin(a), 0});
  }
  return p;
}
std::vector<Tri> hexagon_tris() {
  std::vector<Tri> t;
  for (std::uint32_t i = 1; i <= 6; ++i) t.push_back({0, i, i % 6 + 1});
  return t;
}
Mesh hexagon(bool far = false) { return mesh_of(hexagon_points(), hexagon_tris(), far); }

void expect_valid(const Mesh& m) { EXPECT_EQ(m.validate(), std::nullopt); }

TEST(RemeshMesh, QueriesAnswerFromTheLiveTriangles) {
  Mesh m = hexagon();
  expect_valid(m);
  EXPECT_EQ(m.neighbours(0), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.neighbours(1), (std::vector<std::uint32_t>{0, 2, 6}));
  EXPECT_EQ(m.on_edge(0, 1), (std::vector<std::uint32_t>{0, 5}));
  EXPECT_TRUE(m.on_edge(1, 4).empty());
  const std::vector<Edge> edges = m.edges();
  EXPECT_EQ(edges.size(), 12u);  // six spokes, six rim edges, each once
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
  for (std::uint32_t t = 0; t < 6; ++t) m.kill(t);
  EXPECT_TRUE(m.edges().empty());
  EXPECT_TRUE(m.neighbours(0).empty());
  expect_valid(m);
  EXPECT_THROW((void)m.neighbours(7), InternalError);
  EXPECT_THROW(m.add({0, 1, 9}), InternalError);
}

TEST(RemeshMesh, OutlineAnswersFromEdgesUntilTheMarksAreFilled) {
  Mesh m = hexagon();
  EXPECT_FALSE(m.on_outline(1));
  m.mark_outline(1, 2);
  EXPECT_TRUE(m.on_outline(1));
  EXPECT_TRUE(m.on_outline(2));
  EXPECT_FALSE(m.on_outline(0));
  m.fill_outline_marks();
  ASSERT_EQ(m.outline_marks().size(), 7u);
  // A point made after the marks is off the outline even on an outline edge.
  const std::uint32_t v = m.split(1, 2, {0.75, 0.433, 0}, std::nullopt);
  EXPECT_TRUE(m.outline().contains(1, v));
  EXPECT_FALSE(m.on_outline(v));
  EXPECT_EQ(m.outline_marks().size(), 8u);
  expect_valid(m);
}

TEST(RemeshMesh, MobilityIsFixedForSlotsAndOutlineAndSeamForCreasePoints) {
  struct Case {
    const char* what;
    bool slot, outline, seam;
    Mobility want;
  };
  const std::vector<Case> cases = {
      {"free", false, false, false, Mobility::Free},
      {"seam", false, false, true, Mobility::Seam},
      {"outline", false, true, true, Mobility::Fixed},
      {"slot", true, false, true, Mobility::Fixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m = hexagon();
    if (c.slot) m.set_slot(0, Slot::model(3));
    if (c.outline) m.mark_outline(0, 2);
    if (c.seam) m.mark_seam(0, 4);
    EXPECT_EQ(m.mobility(0), c.want);
  }
}

TEST(RemeshMesh, SplitHalvesEveryTriangleOnTheEdgeAndPassesItsMarks) {
  struct Case {
    const char* what;
    std::uint32_t a, b;
    std::size_t live;  // live triangles after the split
  };
  for (const Case& c : std::vector<Case>{{"inside edge", 0, 1, 8}, {"rim edge", 1, 2, 7}}) {
    SCOPED_TRACE(c.what);
    for (int marks = 0; marks < 2; ++marks) {
      Mesh m = hexagon();
      if (marks == 1) {
        m.mark_outline(c.a, c.b);
        m.mark_seam(c.a, c.b);
      }
      const Point p = geom::vec::scale(geom::vec::add(m.point(c.a), m.point(c.b)), 0.5);
      const Point before = Mesh::tri_normal(m.points(), m.tri(m.on_edge(c.a, c.b)[0]));
      const std::uint32_t v = m.split(c.a, c.b, p, Slot::made(0));
      expect_valid(m);
      std::size_t live = 0;
      for (std::uint32_t t = 0; t < m.n_tris(); ++t) {
        if (!m.alive(t)) continue;
        ++live;
        EXPECT_GT(geom::vec::dot(m.tri_normal(m.tri(t)), before), 0.0);  // orientation kept
      }
      EXPECT_EQ(live, c.live);
      EXPECT_TRUE(m.on_edge(c.a, c.b).empty());
      EXPECT_EQ(m.slot(v), Slot::made(0));
      for (const EdgeSet* set : {&m.outline(), &m.seams()}) {
        EXPECT_EQ(set->size(), marks == 1 ? 2u : 0u);
        EXPECT_EQ(set->contains(c.a, v), marks == 1);
        EXPECT_EQ(set->contains(v, c.b), marks == 1);
      }
    }
  }
}

TEST(RemeshMesh, CollapseTestsRefuseByLinkNormalLengthAndFit) {
  const std::vector<Point> p = hexagon_points();
  struct Case {
    const char* what;
    std::uint32_t a, b;
    double min_cos, max_len, fit_tol;
    bool far, ok;
  };
  const std::vector<Case> cases = {
      {"no common triangle", 1, 4, -1, kInf, kInf, false, false},
      {"centre onto a corner", 0, 1, 0.5, kInf, 0.5, false, true},
      // Point 0 onto point 1 stretches the spoke 0-4 to length 2.
      {"too long afterwards", 0, 1, 0.5, 1.9, kInf, false, false},
      {"just long enough", 0, 1, 0.5, 2.0, kInf, false, true},
      // The reference lies elsewhere: only an infinite tolerance skips it.
      {"reference far, tolerance infinite", 0, 1, 0.5, kInf, kInf, true, true},
      {"reference far, tolerance finite", 0, 1, 0.5, kInf, 10.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Mesh m = mesh_of(p, hexagon_tris(), c.far);
    EXPECT_EQ(m.collapse_ok(c.a, c.b, c.min_cos, c.max_len, c.fit_tol), c.ok);
  }
  // The centre lifted by 0.05 stays that far from the flat triangles it would join.
  std::vector<Point> low = p;
  low[0] = {0, 0, 0.05};
  const Mesh tent = mesh_of(low, hexagon_tris());
  EXPECT_FALSE(tent.collapse_ok(0, 1, 0.5, kInf, 0.04));
  EXPECT_TRUE(tent.collapse_ok(0, 1, 0.5, kInf, 0.06));
  // A tall pyramid: merging the apex 0 into the corner 1 lays the side (0, 3, 4) flat, a
  // turn of 66.6 degrees.
  std::vector<Point> pyramid = p;
  pyramid[0] = {0, 0, 2};
  const Mesh tall = mesh_of(pyramid, hexagon_tris());
  EXPECT_FALSE(tall.collapse_ok(0, 1, 0.5, kInf, kInf));
  EXPECT_TRUE(tall.collapse_ok(0, 1, 0.3, kInf, kInf));
  // Point 3 almost at the centre: merging 4 into it shrinks (0, 4, 5) to a sliver.
  std::vector<Point> pinched = p;
  pinched[3] = {-1e-13, 1e-13, 0};
  const Mesh sliver = mesh_of(pinched, hexagon_tris());
  EXPECT_FALSE(sliver.collapse_ok(4, 3, -1, kInf, kInf));
  EXPECT_TRUE(sliver.collapse_ok(4, 5, -1, kInf, kInf));
}

TEST(RemeshMesh, CollapseRefusesAPinchThroughAThirdCommonNeighbour) {
  // The hexagon with point 7 beyond the rim joined to 1 and 4: 0 and 1 then share the
  // neighbour 4 besides the corners 2 and 6 of their two triangles.
  std::vector<Point> p = hexagon_points();
  p.push_back({0.3, -1.5, 0});
  std::vector<Tri> t = hexagon_tris();
  t.push_back({1, 7, 4});
  const Mesh m = mesh_of(p, t);
  EXPECT_FALSE(m.collapse_ok(0, 1, -1, kInf, kInf));
  EXPECT_TRUE(m.collapse_ok(0, 2, -1, kInf, kInf));
}

TEST(RemeshMesh, APointWhoseTrianglesAllHoldTheOtherCollapsesOnlyWithoutAFitTolerance) {
  // Two triangles (0, 1, 2), (0, 2, 3): point 1 lies in one triangle only, which holds 0.
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Mesh m = mesh_of(p, {{0, 1, 2}, {0, 2, 3}});
  EXPECT_TRUE(m.collapse_ok(1, 0, 0.5, kInf, kInf));
  EXPECT_FALSE(m.collapse_ok(1, 0, 0.5, kInf, 1e9));
}

TEST(RemeshMesh, CollapseMergesIntoTheOtherPointAndMovesTheMarks) {
  Mesh m = hexagon();
  // The rim 6-1-2 as outline: merging 1 into 2 leaves 6-2 marked and neither 1-2 nor 6-1.
  m.mark_outline(6, 1);
  m.mark_outline(1, 2);
  m.mark_seam(0, 1);
  ASSERT_TRUE(m.collapse_ok(1, 2, -1, kInf, kInf));
  m.collapse(1, 2);
  expect_valid(m);
  EXPECT_TRUE(m.around(1).empty());
  EXPECT_EQ(m.point(1), (Point{1, 0, 0}));  // the merged point keeps its position
  EXPECT_EQ(m.outline().sorted(), (std::vector<Edge>{{2, 6}}));
  EXPECT_EQ(m.seams().sorted(), (std::vector<Edge>{{0, 2}}));
  EXPECT_EQ(m.neighbours(2), (std::vector<std::uint32_t>{0, 3, 6}));
  std::size_t live = 0;
  for (std::uint32_t t = 0; t < m.n_tris(); ++t) live += m.alive(t);
  EXPECT_EQ(live, 5u);
}

TEST(RemeshMesh, FlipProposesOnlyAcceptableFlips) {
  // The square (0, 1, 2, 3) split by the diagonal 0-2.
  const std::vector<Point> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Tri> two{{0, 1, 2}, {0, 2, 3}};
  {
    Mesh m = mesh_of(sq, two);
    const auto f = m.flip_of(0, 2, 0.5, kInf);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, (Flip{1, 0, 3, 1}));  // (0, 2, 3) runs 0 then 2
    m.apply(0, 2, *f);
    expect_valid(m);
    EXPECT_EQ(m.on_edge(1, 3).size(), 2u);
    EXPECT_TRUE(m.on_edge(0, 2).empty());
  }
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::vector<Tri> tris;
    bool outline, seam;
  };
  const std::vector<Case> cases = {
      {"outline edge", sq, two, true, false},
      {"seam edge", sq, two, false, true},
      {"one triangle", sq, {{0, 1, 2}}, false, false},
      {"inconsistent orientation", sq, {{0, 1, 2}, {0, 3, 2}}, false, false},
      // 1 and 3 already joined through a third triangle.
      {"opposite corners joined",
       {sq[0], sq[1], sq[2], sq[3], {2, 2, 1}},
       {{0, 1, 2}, {0, 2, 3}, {1, 4, 3}},
       false,
       false},
      // A non-convex quadrilateral: the new triangle (3, 0, 1) turns over.
      {"new triangle folds", {{0, 0, 0}, {1, 0, 0}, {0.2, 0.2, 0}, {0, 1, 0}}, two, false, false},
      // Three triangles on 0-2.
      {"three triangles", {sq[0], sq[1], sq[2], sq[3], {0.5, 0.5, 1}}, {{0, 1, 2}, {0, 2, 3}, {0, 2, 4}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m = mesh_of(c.points, c.tris);
    if (c.outline) m.mark_outline(0, 2);
    if (c.seam) m.mark_seam(2, 0);
    EXPECT_EQ(m.flip_of(0, 2, 0.5, kInf), std::nullopt);
  }
  // A flip whose new edge leaves the reference: refused with a finite tolerance only.
  const Mesh off = mesh_of(sq, two, true);
  EXPECT_TRUE(off.flip_of(0, 2, 0.5, kInf).has_value());
  EXPECT_FALSE(off.flip_of(0, 2, 0.5, 1.0).has_value());
  // A bent square: the old and new diagonals 0.5 apart, more than a tolerance of 0.1.
  const std::vector<Point> bent{{0, 0, 0}, {1, 0, 0.5}, {1, 1, 0}, {0, 1, 0.5}};
  std::vector<Facet> flat{{{{0, 0, 0.25}, {1, 0, 0.25}, {1, 1, 0.25}}}, {{{0, 0, 0.25}, {1, 1, 0.25}, {0, 1, 0.25}}}};
  const Mesh roof(Reference(flat, nullptr), bent, two);
  EXPECT_TRUE(roof.flip_of(0, 2, 0.5, 0.6).has_value());
  EXPECT_FALSE(roof.flip_of(0, 2, 0.5, 0.1).has_value());
}

}  // namespace
}  // namespace tolvex::tet::surface::remesh
