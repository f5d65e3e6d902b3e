// Remeshing on the facets: the set-up (welding, outline, seams, model points, outline
// clean-up), the inside points, the passes and their thresholds on hand-made meshes, and
// whole runs on facet soups with every pass checked.

#include "tet/surface/remesh/remesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tet/surface/remesh/remesh_fixtures.hpp"
#include "tet/surface/remesh/remesh_internal.hpp"

namespace tolvex::tet::surface::remesh {
namespace {

using namespace testing;

// A failure as text: the reason, or how many samples it asks for.
std::string reason(const Failure& f) {
  if (const auto* text = std::get_if<std::string>(&f)) return *text;
  if (const auto* placed = std::get_if<PlacedReason>(&f)) return placed->reason;
  return std::to_string(std::get<SampleRequests>(f).size()) + " sample requests";
}

// The mesh after one named pass of the set-up.
std::optional<Mesh> after_pass(const Input& in, std::string_view pass) {
  std::optional<Mesh> got;
  (void)set_up(in, [&](const Mesh& m, std::string_view p) {
    if (p == pass && !got) got = m;
  });
  return got;
}

std::vector<std::uint32_t> live_points(const Mesh& m) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t v = 0; v < m.n_points(); ++v) {
    if (!m.around(v).empty()) out.push_back(v);
  }
  return out;
}

std::size_t live_tris(const Mesh& m) {
  std::size_t n = 0;
  for (std::uint32_t t = 0; t < m.n_tris(); ++t) n += m.alive(t);
  return n;
}

// The mesh point at exactly p, if any.
std::optional<std::uint32_t> point_at(const Mesh& m, const Point& p) {
  for (std::uint32_t v = 0; v < m.n_points(); ++v) {
    if (!m.around(v).empty() && m.point(v) == p) return v;
  }
  return std::nullopt;
}

const Facet kA{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
const Facet kB{{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};

TEST(RemeshSetUp, WeldsCornersByTheirBitsAndDropsDegenerateFacets) {
  struct Case {
    const char* what;
    std::vector<Facet> facets;
    std::size_t points, tris, outline;
  };
  Facet shifted = kB;
  shifted[0][0] = std::nextafter(1.0, 2.0);
  Facet negative_zero = kB;
  negative_zero[2][0] = -0.0;
  const std::vector<Case> cases = {
      {"two facets sharing a side", {kA, kB}, 4, 2, 4},
      {"and a facet with two equal corners", {kA, {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, kB}, 4, 2, 4},
      {"a corner off by one unit in the last place", {kA, shifted}, 5, 2, 5},
      {"-0.0 is not 0.0", {kA, negative_zero}, 5, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in;
    in.facets = c.facets;
    in.size = [](const Point&) { return 1.0; };
    const std::optional<Mesh> m = after_pass(in, "outline");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->n_points(), c.points);
    EXPECT_EQ(live_tris(*m), c.tris);
    // A side that is not welded counts once on each facet.
    EXPECT_EQ(m->outline().size(), c.outline + (c.points == 5 ? 1 : 0));
  }
  Input none;
  none.size = [](const Point&) { return 1.0; };
  EXPECT_EQ(reason(set_up(none).error()), kNoFacets);
  EXPECT_EQ(reason(remesh(none).error()), kNoFacets);
}

// Two facets hinged on the side (0, 0, 0)-(1, 0, 0), the second turned by `turn` radians.
std::vector<Facet> hinge(double turn) {
  return {{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}}}, {{{1, 0, 0}, {0, 0, 0}, {0.5, -std::cos(turn), std::sin(turn)}}}};
}

TEST(RemeshSetUp, CreasesBecomeSeamsByTheirTurnAndTheirRadiusAgainstTheSize) {
  // At 45 degrees the centroids are 0.616 apart: a radius of 0.784, a seam for sizes above
  // 1.569.
  struct Case {
    double degrees, size;
    bool seam;
  };
  const std::vector<Case> cases = {{45, 1.6, true}, {45, 1.5, false}, {61, 1e-9, true}, {89, 1e-9, true},
                                   {29, 1e9, false}, {0, 1e9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    SCOPED_TRACE(c.size);
    const std::vector<Facet> facets = hinge(c.degrees * std::numbers::pi / 180);
    Input in;
    in.facets = facets;
    in.size = [&](const Point&) { return c.size; };
    const std::optional<Mesh> m = after_pass(in, "outline");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->seams().contains(0, 1), c.seam);
    EXPECT_EQ(m->seams().size(), c.seam ? 1u : 0u);
  }
  // Along a given model edge the side is outline, never a seam.
  const std::vector<Facet> facets = hinge(std::numbers::pi / 2);
  const std::vector<std::vector<Point>> lines{{{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}};
  Input in;
  in.facets = facets;
  in.polylines = lines;
  in.size = [](const Point&) { return 1.0; };
  const std::optional<Mesh> m = after_pass(in, "outline");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->seams().empty());
  EXPECT_TRUE(m->outline().contains(0, 1));
}

TEST(RemeshSetUp, PolylinesMarkOnlyTheFacetSidesTheyRunAlong) {
  const Patch p = patch(4, 0, [](double, double) { return 0.0; });
  // y = 0.5 across the patch through the grid corners, and a second line whose points
  // halfway between corners are no facet corners.
  const std::vector<std::vector<Point>> lines{
      {{0, 0.5, 0}, {0.25, 0.5, 0}, {0.5, 0.5, 0}, {0.75, 0.5, 0}, {1, 0.5, 0}},
      {{0, 0.25, 0}, {0.125, 0.25, 0}, {0.25, 0.25, 0}, {0.5, 0.25, 0}}};
  Input in = input_of(p, 1.0);
  in.polylines = lines;
  const std::optional<Mesh> m = after_pass(in, "outline");
  ASSERT_TRUE(m.has_value());
  // 16 boundary sides, 4 along y = 0.5, 1 along y = 0.25 from 0.25 to 0.5.
  EXPECT_EQ(m->outline().size(), 21u);
}

TEST(RemeshSetUp, ModelPointsTakeCornersOrSplitTheOutlineAtTheirOwnPositions) {
  Patch p = patch(2, 3, [](double, double) { return 0.0; });
  // Every side of the 2 x 2 patch (length 0.5) carries 3 samples between its corners.
  const std::optional<Mesh> m = after_pass(input_of(p, 1.0), "embed");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->validate(), std::nullopt);
  for (std::uint32_t id = 0; id < p.points.size(); ++id) {
    const auto v = point_at(*m, p.points[id]);
    ASSERT_TRUE(v.has_value()) << id;
    EXPECT_EQ(m->slot(*v), Slot::model(id));
  }
  // The outline runs through the samples in order.
  const auto& loop = p.loops[0];
  for (std::size_t k = 0; k < loop.size(); ++k) {
    const auto a = *point_at(*m, p.points[loop[k]]);
    const auto b = *point_at(*m, p.points[loop[(k + 1) % loop.size()]]);
    EXPECT_TRUE(m->outline().contains(a, b)) << k;
  }
  EXPECT_EQ(m->outline().size(), loop.size());

  // A sample 1e-7 of the side's length off it is inserted where it is; 1e-5 is refused.
  for (const double off : {1e-7, 1e-5}) {
    Patch q = p;
    q.points[1][1] -= off * 0.5;
    const auto got = set_up(input_of(q, 1.0));
    if (off < 1e-6) {
      ASSERT_TRUE(got.has_value());
      const auto v = point_at(*got, q.points[1]);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(got->slot(*v), Slot::model(1));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), Failure(PlacedReason{std::string(kSampleOffFacets), q.points[1]}));
    }
  }
}

TEST(RemeshSetUp, AModelPointOffItsCornerByRoundingTakesTheCorner) {
  // A flat 2 x 2 patch; its loop runs (0, 0), (0.5, 0), (1, 0), (1, 0.5), ... as ids 0 to
  // 7. Pinned onto its plane, a model point lies a few units in the last place off its
  // facet corner. Inside the face (the middle, a vertex at the junction of a composite's
  // members) no outline edge can take it; where a model edge runs into the face from the
  // loop (at id 1) splitting an edge next to the junction would let the corner merge
  // along the wrong edge; on a plain stretch of the loop (id 3) the edge is split there
  // as before and the corner merges into the new point.
  const Patch p = patch(2, 0, [](double, double) { return 0.0; });
  const Point middle{0.5, 0.5, 0.0};
  const std::vector<std::vector<std::uint32_t>> inner{{1, 8}};
  const std::vector<std::vector<Point>> inner_line{{p.points[1], middle}};
  struct Case {
    std::uint32_t moved;  // the id whose point moves off its corner (8: the middle)
    double off;
    bool chain;           // the inner model edge from id 1 to the middle
    bool takes_corner;    // no new point: the corner stands for the model point
  };
  for (const Case& c : {Case{8, 1.7e-14, false, true}, Case{8, 1e-9, false, true}, Case{1, 1.7e-14, true, true},
                        Case{3, 1.7e-14, true, false}, Case{8, 1e-5, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.moved << " " << c.off);
    Patch q = p;
    q.points.push_back(middle);  // id 8
    q.points[c.moved][2] += c.off;
    const std::vector<std::uint32_t> vertices{8};
    Input in = input_of(q, 1.0);
    in.vertices = vertices;
    if (c.chain) {
      in.chains = inner;
      in.polylines = inner_line;
    }
    if (c.off > 1e-6 * 0.5) {
      const auto got = set_up(in);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), Failure(PlacedReason{std::string(kSampleOffFacets), q.points[c.moved]}));
      continue;
    }
    const std::optional<Mesh> m = after_pass(in, "embed");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->validate(), std::nullopt);
    const auto v = point_at(*m, q.points[c.moved]);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(m->slot(*v), Slot::model(c.moved));
    EXPECT_EQ(m->n_points(), 9u + (c.takes_corner ? 0u : 1u));
    const auto got = set_up(in);
    ASSERT_TRUE(got.has_value()) << reason(got.error());
    EXPECT_EQ(got->validate(), std::nullopt);
  }
}

TEST(RemeshSetUp, TheLargerOfTwoIdsAtOnePositionKeepsTheCorner) {
  Patch p = patch(2, 0, [](double, double) { return 0.0; });
  p.points.push_back(p.points[0]);  // id 8, where id 0 is
  const std::vector<std::uint32_t> vertices{8};
  Input in = input_of(p, 1.0);
  in.vertices = vertices;
  const auto m = set_up(in);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->slot(*point_at(*m, p.points[0])), Slot::model(8));
}

TEST(RemeshSetUp, FreeOutlineCornersMergeSoTheOutlineRunsFromModelPointToModelPoint) {
  const Patch p = patch(4, 0);
  // Only the four corners of the patch are model points.
  Patch q = p;
  q.loops = {{0, 4, 8, 12}};
  const auto m = set_up(input_of(q, 1.0));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->validate(), std::nullopt);
  EXPECT_EQ(m->outline().sorted().size(), 4u);
  for (const auto& [a, b] : m->outline().sorted()) {
    EXPECT_TRUE(m->slot(a).has_value());
    EXPECT_TRUE(m->slot(b).has_value());
  }
  for (const std::uint32_t v : live_points(*m)) {
    EXPECT_EQ(m->on_outline(v), m->slot(v).has_value()) << v;
  }
}

TEST(RemeshSetUp, FreeOutlineCornersMergeWhereNoTriangleTurnsOver) {
  // A patch with a wave along its side y = 0 that dies away inwards, with only its four
  // corners as model points: merging a free corner of that side into its first outline
  // neighbour would turn a tilted triangle of the wave over; the neighbour on its other
  // side keeps every triangle facing the way the facets face.
  const double pi = std::numbers::pi;
  Patch p = patch(4, 0, [&](double x, double y) { return 0.5 * std::sin(2 * pi * x) * std::exp(-2 * y) + 0.15 * x * y; },
                  false);
  p.loops = {{0, 4, 8, 12}};
  const auto m = set_up(input_of(p, 1.0));
  ASSERT_TRUE(m.has_value()) << reason(m.error());
  EXPECT_EQ(m->validate(), std::nullopt);
  EXPECT_EQ(m->outline().sorted().size(), 4u);
  for (std::uint32_t t = 0; t < m->n_tris(); ++t) {
    if (!m->alive(t)) continue;
    const Tri& c = m->tri(t);
    EXPECT_FALSE(m->reference().faces_against({m->point(c[0]), m->point(c[1]), m->point(c[2])})) << t;
  }
}

TEST(RemeshSetUp, ALongDiagonalOutlineSideAmongShortOnesTakesItsSample) {
  // A fan of 2000 slivers from a base of sides 0.001 to an apex 10000 away along a
  // diagonal: a grid of twice the mean outline side would list each long side in the
  // (500)³ cells of its box; listed along its length it takes about 500.
  const Point apex{6000, 5000, 6000};
  std::vector<Point> base;
  for (int i = 0; i <= 2000; ++i) base.push_back({i * 1e-3, 0, 0});
  std::vector<Facet> facets;
  for (int i = 0; i < 2000; ++i) facets.push_back({base[i], base[i + 1], apex});
  const Point middle = scale(geom::vec::add(base[0], apex), 0.5);
  const std::vector<Point> points{base[0], base[2000], apex, middle};
  const std::vector<std::vector<std::uint32_t>> loops{{0, 1, 2, 3}};
  const Input in{.facets = facets, .loops = loops, .points = points, .size = [](const Point&) { return 1.0; }};
  const auto m = set_up(in);
  ASSERT_TRUE(m.has_value()) << reason(m.error());
  EXPECT_EQ(m->validate(), std::nullopt);
  const auto v = point_at(*m, middle);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(m->slot(*v), Slot::model(3));
  EXPECT_EQ(m->outline().size(), 4u);
}

// ---------------------------------------------------------------------------------------

TEST(RemeshInside, InsertsOnEdgesInsideTrianglesOrDropsByTheRules) {
  // A flat 4 x 4 patch, sides 0.25, every boundary corner a model point; size 0.5, so
  // points within 0.05 of a fixed point are dropped.
  const Patch p = patch(4, 0, [](double, double) { return 0.0; });
  struct Case {
    const char* what;
    std::vector<Point> inside;
    std::vector<Point> placed;  // the made points, in order
  };
  const std::vector<Case> cases = {
      {"at a model point", {{0.25, 0, 0}}, {}},
      {"near the middle of an inside side", {{0.37, 0.26, 0.01}}, {{0.37, 0.25, 0}}},
      {"near the end of an inside side", {{0.27, 0.252, 0}}, {{0.275, 0.25, 0}}},
      {"near an outline side", {{0.37, 0.01, 0}}, {}},
      {"far from every point", {{5, 5, 5}}, {}},
      {"inside a triangle", {{0.62, 0.7, 0.02}}, {{0.62, 0.7, 0}}},
      {"a second one too close to the first", {{0.62, 0.7, 0}, {0.63, 0.7, 0}, {0.37, 0.26, 0}},
       {{0.62, 0.7, 0}, {0.37, 0.25, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in = input_of(p, 0.5);
    in.inside = c.inside;
    auto m = set_up(in);
    ASSERT_TRUE(m.has_value());
    const std::size_t before = live_points(*m).size();
    std::vector<Point> made;
    insert_inside(*m, in, made);
    EXPECT_EQ(m->validate(), std::nullopt);
    ASSERT_EQ(made.size(), c.placed.size());
    EXPECT_EQ(live_points(*m).size(), before + made.size());
    for (std::uint32_t k = 0; k < made.size(); ++k) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(made[k][i], c.placed[k][i], 1e-15);
      const auto v = point_at(*m, made[k]);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(m->slot(*v), Slot::made(k));
      EXPECT_EQ(m->mobility(*v), Mobility::Fixed);
    }
  }
}

TEST(RemeshInside, AHugeSizeSearchesOnlyTheCellsThatExist) {
  // A size of 1e12 asks for fixed points within 1e11 of the inside point: 1e12 cells
  // around it on each axis, of which the grid holds a few dozen.
  const Patch p = patch(4, 0, [](double, double) { return 0.0; });
  const std::vector<Point> inside{{0.62, 0.7, 0}};
  Input in = input_of(p, 1e12);
  in.inside = inside;
  auto m = set_up(in);
  ASSERT_TRUE(m.has_value());
  std::vector<Point> made;
  insert_inside(*m, in, made);
  EXPECT_TRUE(made.empty());
}

// ---------------------------------------------------------------------------------------

// A rhombus (0, 0, 0), (len, 0, 0) with apexes above and below: the inside diagonal 0-1
// has length `len` and the four corners are model points.
struct Rhombus {
  std::vector<Facet> facets;
  std::vector<Point> points;
  std::vector<std::vector<std::uint32_t>> loops{{0, 3, 1, 2}};
  explicit Rhombus(double len) {
    points = {{0, 0, 0}, {len, 0, 0}, {len / 2, 0.3, 0}, {len / 2, -0.3, 0}};
    facets = {{points[0], points[1], points[2]}, {points[1], points[0], points[3]}};
  }
  Input input() const {
    return {.facets = facets, .loops = loops, .points = points};
  }
};

TEST(RemeshPasses, SplitOnlyAboveFourThirdsOfTheSize) {
  const Rhombus r(0.25);
  const double h = 0.1875;
  ASSERT_EQ(1.3333333333333333 * h, 0.25);
  for (const double size : {h, std::nextafter(h, 0.0)}) {
    auto m = set_up(r.input());
    ASSERT_TRUE(m.has_value());
    split_pass(*m, [&](const Point&) { return size; });
    EXPECT_EQ(m->validate(), std::nullopt);
    // The outline sides (0.325 long) are never split.
    EXPECT_EQ(live_points(*m).size(), size == h ? 4u : 5u);
    EXPECT_EQ(m->outline().size(), 4u);
  }
}

TEST(RemeshPasses, CollapseOnlyBelowFourFifthsOfTheSize) {
  // Free point 0 at the origin inside a ring; its side to 1 is exactly 0.2, its others
  // shorter.
  const std::vector<Point> pts{{0, 0, 0}, {0.2, 0, 0}, {0.12, 0.13, 0}, {-0.05, 0.12, 0}, {-0.05, -0.12, 0},
                               {0.12, -0.13, 0}};
  std::vector<Facet> facets;
  for (int i = 1; i <= 5; ++i) facets.push_back({pts[0], pts[i], pts[i % 5 + 1]});
  const std::vector<std::vector<std::uint32_t>> loops{{1, 2, 3, 4, 5}};
  const Input in{.facets = facets, .loops = loops, .points = pts};
  const double h = 0.25;
  ASSERT_EQ(0.8 * h, 0.2);
  for (const double size : {h, std::nextafter(h, 1.0)}) {
    auto m = set_up(in);
    ASSERT_TRUE(m.has_value());
    // Global point i is mesh point i here.
    for (std::uint32_t v = 1; v <= 5; ++v) ASSERT_EQ(m->slot(v), Slot::model(v));
    collapse_pass(*m, [&](const Point&) { return size; });
    EXPECT_EQ(m->validate(), std::nullopt);
    EXPECT_TRUE(m->around(0).empty());
    // Merged into 1 the centre leaves 1 joined to 4; merged into 2 (the next side) it
    // does not.
    const auto n1 = m->neighbours(1);
    EXPECT_EQ(std::count(n1.begin(), n1.end(), 4u), size == h ? 0 : 1);
  }
}

TEST(RemeshPasses, AngleFlipsMakeTheDiagonalDelaunayOnlyBeyondRounding) {
  struct Case {
    const char* what;
    double apex;  // half the height of the kite across the diagonal 0-1 of length 2
    bool flips;
  };
  // A square's opposite angles sum to pi exactly: no flip.
  for (const Case& c : std::vector<Case>{{"flat kite", 0.3, true}, {"square", 1.0, false}, {"tall kite", 1.5, false}}) {
    SCOPED_TRACE(c.what);
    const std::vector<Point> pts{{-1, 0, 0}, {1, 0, 0}, {0, c.apex, 0}, {0, -c.apex, 0}};
    const std::vector<Facet> facets{{pts[0], pts[1], pts[2]}, {pts[1], pts[0], pts[3]}};
    const std::vector<std::vector<std::uint32_t>> loops{{0, 3, 1, 2}};
    const Input in{.facets = facets, .loops = loops, .points = pts};
    auto m = set_up(in);
    ASSERT_TRUE(m.has_value());
    const bool flipped = angle_flip_pass(*m, [](const Point&) { return 10.0; });
    EXPECT_EQ(flipped, c.flips);
    EXPECT_EQ(m->on_edge(2, 3).size(), c.flips ? 2u : 0u);
    EXPECT_EQ(m->validate(), std::nullopt);
  }
}

TEST(RemeshPasses, CapRemovalFlipsAwayNeedlesOrCollapsesTheirShortestSide) {
  // A needle (0, 1, 2) over the diagonal 0-1 of a quadrilateral: its apex 2 lies 0.02
  // above the diagonal, the fourth corner 3 well below.
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0.5, 0.02, 0}, {0.5, -0.8, 0}};
  const std::vector<Facet> facets{{pts[0], pts[1], pts[2]}, {pts[1], pts[0], pts[3]}};
  for (const bool seam : {false, true}) {
    SCOPED_TRACE(seam);
    const std::vector<std::vector<std::uint32_t>> loops{{0, 3, 1, 2}};
    const Input in{.facets = facets, .loops = loops, .points = pts};
    auto m = set_up(in);
    ASSERT_TRUE(m.has_value());
    if (seam) m->mark_seam(0, 1);
    EXPECT_TRUE(cap_pass(*m, [](const Point&) { return 1.0; }));
    EXPECT_EQ(m->validate(), std::nullopt);
    EXPECT_EQ(m->on_edge(2, 3).size(), 2u);
    EXPECT_TRUE(m->seams().empty());  // a flipped crease keeps no mark
  }
  // A sliver at the outline: free point 4 sits 0.01 from corner 0, the needle (0, 1, 4)
  // has its longest side on the outline, so its shortest side 0-4 collapses, 4 into 0.
  const std::vector<Point> fan{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.01, 0.001, 0}};
  const std::vector<Facet> f2{{fan[0], fan[1], fan[4]}, {fan[1], fan[2], fan[4]}, {fan[2], fan[3], fan[4]},
                              {fan[3], fan[0], fan[4]}};
  const std::vector<std::vector<std::uint32_t>> l2{{0, 1, 2, 3}};
  const Input in{.facets = f2, .loops = l2, .points = fan};
  auto m = set_up(in);
  ASSERT_TRUE(m.has_value());
  const std::uint32_t free_point = *point_at(*m, fan[4]);
  EXPECT_TRUE(cap_pass(*m, [](const Point&) { return 1.0; }));
  EXPECT_EQ(m->validate(), std::nullopt);
  EXPECT_TRUE(m->around(free_point).empty());
  EXPECT_EQ(live_tris(*m), 2u);
}

// ---------------------------------------------------------------------------------------
// Whole runs.

struct Quality {
  double min_angle = 180;  // degrees
  double min_turn_cos = 1;  // least cosine between a triangle and its nearest facet
  double max_off = 0;      // largest distance of a point from the facets
  double median_edge = 0;
};

Quality quality_of(const FaceOut& out, std::span<const Point> global, const std::vector<Facet>& facets) {
  Quality q;
  auto pos = [&](std::size_t i) {
    const Slot& s = out.slots[i];
    return s.kind == Slot::Kind::Model ? global[s.id] : out.made[s.id];
  };
  for (std::size_t i = 0; i < out.slots.size(); ++i) q.max_off = std::fmax(q.max_off, to_facets(facets, pos(i)));
  std::set<std::pair<std::size_t, std::size_t>> edges;
  for (const auto& t : out.tris) {
    const Point a = pos(t[0]), b = pos(t[1]), c = pos(t[2]);
    for (int i = 0; i < 3; ++i) {
      const Point o = pos(t[i]), x = pos(t[(i + 1) % 3]), y = pos(t[(i + 2) % 3]);
      const double cs = dot(sub(x, o), sub(y, o)) / (norm(sub(x, o)) * norm(sub(y, o)));
      q.min_angle = std::fmin(q.min_angle, std::acos(std::clamp(cs, -1.0, 1.0)) * 180 / std::numbers::pi);
      edges.insert(std::minmax(t[i], t[(i + 1) % 3]));
    }
    const Point n = cross(sub(b, a), sub(c, a));
    const Point g = scale(geom::vec::add(geom::vec::add(a, b), c), 1.0 / 3);
    double best = std::numeric_limits<double>::infinity();
    Point fn{};
    for (const Facet& f : facets) {
      const double d = norm(sub(g, closest_on_tri(g, f[0], f[1], f[2])));
      if (d < best) best = d, fn = cross(sub(f[1], f[0]), sub(f[2], f[0]));
    }
    q.min_turn_cos = std::fmin(q.min_turn_cos, dot(n, fn) / (norm(n) * norm(fn)));
  }
  std::vector<double> lengths;
  for (const auto& [i, j] : edges) lengths.push_back(norm(sub(pos(i), pos(j))));
  std::sort(lengths.begin(), lengths.end());
  if (!lengths.empty()) q.median_edge = lengths[lengths.size() / 2];
  return q;
}

// The output's boundary sides (used by one triangle) as pairs of slots.
std::set<std::pair<std::uint32_t, std::uint32_t>> boundary_of(const FaceOut& out) {
  std::map<std::pair<std::size_t, std::size_t>, int> uses;
  for (const auto& t : out.tris) {
    for (int i = 0; i < 3; ++i) ++uses[std::minmax(t[i], t[(i + 1) % 3])];
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> sides;
  for (const auto& [e, n] : uses) {
    if (n != 1) continue;
    const Slot& a = out.slots[e.first];
    const Slot& b = out.slots[e.second];
    EXPECT_EQ(a.kind, Slot::Kind::Model);
    EXPECT_EQ(b.kind, Slot::Kind::Model);
    sides.insert(std::minmax(a.id, b.id));
  }
  return sides;
}

std::expected<FaceOut, std::string> checked_remesh(const Input& in) {
  auto r = run(in, expect_sound);
  if (!r) return std::unexpected(reason(r.error()));
  return output(r->mesh, std::move(r->made));
}

TEST(Remesh, AnOutlineCornerThatWillNotMergeAsksForASampleAtItsPlace) {
  // The outline peaks at a facet corner v between the model points a and b; the face's
  // own model points p1 and p2 sit between v and the chord a-b (a ledge narrower than the
  // size), so merging v into either neighbour turns triangles over, whatever is flipped.
  const Point a{-2, -0.2, 0}, b{2, -0.2, 0}, c{0, -3, 0}, p1{-0.1, -0.05, 0}, p2{0.1, -0.05, 0}, v{0, 0, 0};
  const std::vector<Facet> facets{{a, p1, v}, {p1, p2, v}, {p2, b, v}, {a, c, p1}, {p1, c, p2}, {p2, c, b}};
  const std::vector<Point> points{a, b, c, p1, p2, v};
  const std::vector<std::vector<std::uint32_t>> loops{{0, 1, 2}};
  const std::vector<std::uint32_t> vertices{3, 4};
  Input in{.facets = facets, .loops = loops, .vertices = vertices, .points = points};
  in.size = [](const Point&) { return 1.0; };
  // Without places on the model edges the reason stands, at the corner.
  EXPECT_EQ(remesh(in).error(), Failure(PlacedReason{std::string(kOutlineStuck), v}));
  // With them, a sample at the corner's place on its edge.
  in.place = [&](const Point& q) -> std::optional<std::pair<std::uint32_t, double>> {
    if (q == v) return std::pair<std::uint32_t, double>{7, 2.01};
    if (q == a) return std::pair<std::uint32_t, double>{7, 0.0};
    return std::nullopt;
  };
  const auto asked = remesh(in);
  ASSERT_FALSE(asked.has_value());
  ASSERT_TRUE(std::holds_alternative<SampleRequests>(asked.error()));
  EXPECT_EQ(std::get<SampleRequests>(asked.error()), (SampleRequests{{7, 2.01}}));
  // Once the edge has that sample the outline runs through it and the face meshes.
  const std::vector<std::vector<std::uint32_t>> sampled{{0, 5, 1, 2}};
  in.loops = sampled;
  const auto meshed = checked_remesh(in);
  ASSERT_TRUE(meshed.has_value()) << meshed.error();
  EXPECT_EQ(boundary_of(*meshed), (std::set<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {1, 5}, {1, 2}, {0, 2}}));
}

TEST(Remesh, ClosedIcosphereRemeshesToTheSizeOnItsFacets) {
  const std::vector<Facet> facets = icosphere(3);  // sides near 0.13
  for (const double h : {0.35, 0.07}) {
    SCOPED_TRACE(h);
    Input in;
    in.facets = facets;
    in.size = [h](const Point&) { return h; };
    const auto out = checked_remesh(in);
    ASSERT_TRUE(out.has_value()) << out.error();
    const Quality q = quality_of(*out, {}, facets);
    EXPECT_LT(q.max_off, 1e-12);
    EXPECT_GT(q.min_turn_cos, 0.5);
    EXPECT_GT(q.min_angle, 10.0);
    EXPECT_GT(q.median_edge, 0.8 * h);
    EXPECT_LT(q.median_edge, 1.2 * h);
    EXPECT_TRUE(boundary_of(*out).empty());
  }
}

TEST(Remesh, BumpyPatchKeepsItsBoundarySamplesExactly) {
  // 24 x 24 cells (sides 0.042) with boundary samples at the facet corners and between
  // them, or spaced to the size along straight sides whose facet corners are then merged
  // away.
  const Patch fine = patch(24, 0);
  struct Case {
    const char* what;
    Patch p;
    double h;
  };
  const std::vector<Case> cases = {
      {"two samples between facet corners", patch(24, 2), 0.02},
      {"coarse samples", resampled(fine, 6), 0.15},
      {"fine samples", resampled(fine, 33), 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Patch& p = c.p;
    const auto out = checked_remesh(input_of(p, c.h));
    ASSERT_TRUE(out.has_value()) << out.error();
    const Quality q = quality_of(*out, p.points, p.facets);
    EXPECT_LT(q.max_off, 1e-12);
    EXPECT_GT(q.min_turn_cos, 0.5);
    EXPECT_GT(q.min_angle, 10.0);
    EXPECT_GT(q.median_edge, 0.8 * c.h);
    EXPECT_LT(q.median_edge, 1.2 * c.h);
    // The boundary is the loop, side by side, and every model point is a loop point.
    std::set<std::pair<std::uint32_t, std::uint32_t>> want;
    const auto& loop = p.loops[0];
    for (std::size_t k = 0; k < loop.size(); ++k) want.insert(std::minmax(loop[k], loop[(k + 1) % loop.size()]));
    EXPECT_EQ(boundary_of(*out), want);
    std::set<std::uint32_t> model;
    for (const Slot& s : out->slots) {
      if (s.kind == Slot::Kind::Model) model.insert(s.id);
    }
    EXPECT_EQ(model.size(), loop.size());
  }
}

TEST(Remesh, MeshWithinTheSizeBandKeepsItsPoints) {
  // Sides 0.125 and diagonals 0.177 all lie between 0.8 and 4/3 of 0.14.
  const Patch p = patch(8, 0, [](double, double) { return 0.0; }, false);
  auto r = run(input_of(p, 0.14), expect_sound);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(live_points(r->mesh).size(), 81u);
  EXPECT_EQ(live_tris(r->mesh), 128u);
}

TEST(Remesh, CreaseOfARoofStaysOnItsRidge) {
  // Two planes meeting at 90 degrees along the ridge y = 0.5, z = 0.5.
  const Patch p = patch(16, 0, [](double, double y) { return 0.5 - std::fabs(y - 0.5); });
  for (const double h : {0.2, 0.04}) {
    SCOPED_TRACE(h);
    const auto out = checked_remesh(input_of(p, h));
    ASSERT_TRUE(out.has_value()) << out.error();
    // The points on the ridge, ordered along it, are joined side by side.
    std::map<double, std::size_t> ridge;
    for (std::size_t i = 0; i < out->slots.size(); ++i) {
      const Slot& s = out->slots[i];
      const Point x = s.kind == Slot::Kind::Model ? p.points[s.id] : out->made[s.id];
      if (x[1] == 0.5 && x[2] == 0.5) ridge[x[0]] = i;
    }
    ASSERT_GE(ridge.size(), 2u);
    EXPECT_EQ(ridge.begin()->first, 0.0);
    EXPECT_EQ(ridge.rbegin()->first, 1.0);
    std::set<std::pair<std::size_t, std::size_t>> sides;
    for (const auto& t : out->tris) {
      for (int i = 0; i < 3; ++i) sides.insert(std::minmax(t[i], t[(i + 1) % 3]));
    }
    for (auto it = ridge.begin(); std::next(it) != ridge.end(); ++it) {
      EXPECT_TRUE(sides.contains(std::minmax(it->second, std::next(it)->second))) << it->first;
    }
    const Quality q = quality_of(*out, p.points, p.facets);
    EXPECT_GT(q.min_turn_cos, 0.5);
  }
}

TEST(Remesh, InsidePointsOpenTheMadeListAndNumberingFollowsTheTriangles) {
  const Patch p = patch(12, 0);
  const std::vector<Point> inside{{0.41, 0.52, 0.2}, {0.7, 0.33, 0.1}};
  Input in = input_of(p, 0.2);
  in.inside = inside;
  auto r = run(in, expect_sound);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->made.size(), 2u);
  const std::vector<Point> placed = r->made;
  const FaceOut out = output(r->mesh, std::move(r->made));
  ASSERT_GE(out.made.size(), 2u);
  EXPECT_EQ(out.made[0], placed[0]);
  EXPECT_EQ(out.made[1], placed[1]);
  // The inserted points never moved and stay in the mesh.
  std::set<std::uint32_t> made_slots;
  for (const Slot& s : out.slots) {
    if (s.kind == Slot::Kind::Made) made_slots.insert(s.id);
  }
  EXPECT_TRUE(made_slots.contains(0) && made_slots.contains(1));
  EXPECT_EQ(made_slots.size(), out.made.size());
  // Output points are numbered by first appearance.
  ASSERT_FALSE(out.tris.empty());
  EXPECT_EQ(out.tris[0], (std::array<std::size_t, 3>{0, 1, 2}));
  std::size_t next = 0;
  for (const auto& t : out.tris) {
    for (const std::size_t v : t) {
      EXPECT_LE(v, next);
      if (v == next) ++next;
    }
  }
  EXPECT_EQ(next, out.slots.size());
}

TEST(Remesh, SmoothNurbsFaceStaysOnItsSurface) {
  const auto nurbs = bumpy_nurbs();
  const brep::Surface surface = brep::Surface::Nurbs{nurbs};
  const Patch p = nurbs_patch(*nurbs, 10);
  for (const double h : {0.25, 0.06}) {
    SCOPED_TRACE(h);
    const auto out = checked_remesh(input_of(p, h, &surface));
    ASSERT_TRUE(out.has_value()) << out.error();
    double off = 0;
    for (std::size_t i = 0; i < out->slots.size(); ++i) {
      const Slot& s = out->slots[i];
      if (s.kind != Slot::Kind::Made) continue;
      const Point& x = out->made[s.id];
      off = std::fmax(off, norm(sub(x, surface.closest(x).first)));
    }
    EXPECT_LT(off, 1e-9);
    const Quality q = quality_of(*out, p.points, p.facets);
    EXPECT_GT(q.min_turn_cos, 0.5);
    EXPECT_GT(q.min_angle, 5.0);
  }
}

}  // namespace
}  // namespace tolvex::tet::surface::remesh
