// Dividing the facets of a curved face into pieces, and stringing the facet edges
// between pieces into cut chains with their ends fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "exact/log.hpp"
#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "tet/surface/atlas/atlas.hpp"
#include "tet/surface/atlas_fixtures.hpp"
#include "tet/surface/curved_fixtures.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;

const brep::Surface kFloor = brep::Surface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

Pieces pieces_of(const brep::Model& model, std::uint32_t face, const std::vector<std::vector<std::uint32_t>>& loops,
                 double h) {
  const AtlasFacets f = atlas_facets(model, face);
  return grow_pieces(f.tris, f.verts, f.normals, f.edge_facets, model.plc.vertices, model.plc.vertices, loops,
                     constant_size(h));
}

// Piece numbers run 0.. without gaps, in the order of each piece's first facet.
void expect_numbered_in_order(const Pieces& p) {
  std::size_t next = 0;
  for (const std::size_t k : p.piece_of) {
    ASSERT_LE(k, next);
    if (k == next) ++next;
  }
  EXPECT_EQ(next, p.normals.size());
}

// Also far from the origin, where a part sits in assembly coordinates.
TEST(GrowPieces, GivesAGentlyCurvedFaceOnePieceOnItsFirstFacetsNormal) {
  for (const double by : {0.0, 1e5}) {
    const auto g = grid_face(steps_of(by - 1, by + 1, 8), steps_of(by - 1, by + 1, 8), [by](double x, double y) {
      return by + 0.1 * ((x - by) * (x - by) + (y - by) * (y - by));
    }, kFloor);
    const Pieces p = pieces_of(*g.model, 0, g.loops, 0.3);
    ASSERT_EQ(p.normals.size(), 1u) << "moved by " << by;
    EXPECT_TRUE(std::all_of(p.piece_of.begin(), p.piece_of.end(), [](std::size_t k) { return k == 0; }));
    EXPECT_EQ(p.normals[0], atlas_facets(*g.model, 0).normals[0]);
  }
}

TEST(GrowPieces, CutsAClosedBandIntoPiecesNumberedWithoutGaps) {
  const auto model = model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 1}});
  ASSERT_TRUE(model);
  std::size_t bands = 0;
  for (std::uint32_t f = 0; f < model->brep.faces.size(); ++f) {
    if (model->brep.surfaces[model->brep.faces[f].carrier].tag() != brep::Surface::kCylinder) continue;
    ++bands;
    const Pieces p = pieces_of(*model, f, {}, 0.3);
    EXPECT_GE(p.normals.size(), 2u);
    expect_numbered_in_order(p);
    // Every piece keeps its facets within 50 degrees of its seed.
    const AtlasFacets facets = atlas_facets(*model, f);
    for (std::size_t k = 0; k < p.piece_of.size(); ++k) {
      const Point& n = p.normals[p.piece_of[k]];
      const Point& m = facets.normals[k];
      EXPECT_GE(n[0] * m[0] + n[1] * m[1] + n[2] * m[2], 0.6427876096865394 - 1e-12);
    }
  }
  EXPECT_EQ(bands, 1u);
}

// A floor of unit cells with a strip 0.01 wide along its far side, turned up by `angle`.
GridFace floor_with_strip(double angle) {
  std::vector<double> xs = steps_of(0, 1, 4);
  xs.push_back(1.01);
  return grid_face(xs, steps_of(0, 1, 4), [angle](double x, double) { return x > 1 ? (x - 1) * std::tan(angle) : 0.0; },
                   kFloor);
}

TEST(GrowPieces, MergesAThinStripIntoItsNeighbourOnlyWithin60Degrees) {
  const double deg = testing::kPi / 180;
  struct Case {
    double angle;
    std::size_t pieces;
  };
  for (const Case c : {Case{55 * deg, 1}, Case{65 * deg, 2}}) {
    const GridFace g = floor_with_strip(c.angle);
    const Pieces p = pieces_of(*g.model, 0, {}, 0.5);
    EXPECT_EQ(p.normals.size(), c.pieces) << c.angle / deg;
    expect_numbered_in_order(p);
  }
}

// A floor folded 70 degrees along y = 2, so that it grows two pieces, with a strip `width`
// wide along its far side x = 1 standing up 80 degrees from it: a sliver face the floor took
// in. A strip far narrower than the size goes to the floor pieces it touches, each facet to
// its own; a wider one stays a piece, as a turned strip must.
TEST(GrowPieces, SharesAStripFarNarrowerThanTheSizeAmongThePiecesItStandsOn) {
  const double deg = testing::kPi / 180;
  struct Case {
    double width;
    std::size_t pieces;
  };
  for (const Case c : {Case{1e-3, 2}, Case{2e-2, 3}}) {
    std::vector<double> xs = steps_of(0, 1, 4);
    xs.push_back(1 + c.width);
    const GridFace g = grid_face(xs, steps_of(0, 4, 4), [&](double x, double y) {
      const double floor = y > 2 ? (y - 2) * std::tan(70 * deg) : 0.0;
      return floor + (x > 1 ? (x - 1) * std::tan(80 * deg) : 0.0);
    }, kFloor);
    const Pieces p = pieces_of(*g.model, 0, {}, 0.5);
    ASSERT_EQ(p.normals.size(), c.pieces) << c.width;
    expect_numbered_in_order(p);
    if (c.pieces != 2) continue;
    EXPECT_NE(p.piece_of[g.cell(0, 0).front()], p.piece_of[g.cell(0, g.ny - 2).front()]);
    // The strip's end cells lie in the pieces of the floor cells beside them, one on
    // either side of the fold.
    for (const std::size_t j : {std::size_t{0}, g.ny - 2}) {
      const std::size_t floor = p.piece_of[g.cell(g.nx - 3, j).front()];
      for (const std::size_t f : g.cell(g.nx - 2, j)) EXPECT_EQ(p.piece_of[f], floor) << j;
    }
  }
}

// A wall facing -y, slit along z = 0 for x < 2 by a narrow ledge that is not part of the
// face: below the slit the wall stands at y = 0, above it at y = 0.05 (2 - x), and the two
// meet at the ledge's tip (2, 0, 0) and beyond. Seen along y the two sides of the slit lie
// along each other; one piece over both would draw the outline on itself there, however
// finely sampled. The slit must divide them.
TEST(GrowPieces, KeepsTheTwoSidesOfASlitInDifferentPieces) {
  const std::vector<double> xs = steps_of(0, 3, 6);
  const std::vector<double> zs = steps_of(-1, 1, 4);
  std::vector<Point> points;
  std::map<std::array<std::size_t, 3>, std::uint32_t> ids;  // (i, j, side above the slit)
  auto id = [&](std::size_t i, std::size_t j, bool above) {
    const double x = xs[i];
    const double z = zs[j];
    const bool split = z == 0.0 && x < 2.0;
    above = above && (z > 0.0 || split);
    const double y = (z > 0.0 || (split && above)) && x < 2.0 ? 0.05 * (2.0 - x) : 0.0;
    const auto [it, fresh] = ids.try_emplace({i, j, above ? 1u : 0u}, static_cast<std::uint32_t>(points.size()));
    if (fresh) points.push_back({x, y, z});
    return it->second;
  };
  std::vector<Corners> tris;
  std::vector<std::array<std::uint32_t, 3>> verts;
  std::vector<Point> normals;
  EdgeFacets edge_facets;
  std::vector<std::size_t> below_slit;
  std::vector<std::size_t> above_slit;
  for (std::size_t j = 0; j + 1 < zs.size(); ++j) {
    const bool above = zs[j] >= 0.0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      const std::uint32_t a = id(i, j, above), b = id(i + 1, j, above), c = id(i + 1, j + 1, above),
                          d = id(i, j + 1, above);
      for (const auto& t : {std::array<std::uint32_t, 3>{a, b, c}, std::array<std::uint32_t, 3>{a, c, d}}) {
        const Corners corners{points[t[0]], points[t[1]], points[t[2]]};
        const Point n = geom::vec::cross(geom::vec::sub(corners[1], corners[0]), geom::vec::sub(corners[2], corners[0]));
        const double len = geom::vec::norm(n);
        const std::size_t f = tris.size();
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t u = t[k], v = t[(k + 1) % 3];
          edge_facets[{std::min(u, v), std::max(u, v)}].push_back(f);
        }
        tris.push_back(corners);
        verts.push_back(t);
        normals.push_back({n[0] / len, n[1] / len, n[2] / len});
        if (xs[i] < 2.0 && zs[j + 1] == 0.0) below_slit.push_back(f);
        if (xs[i] < 2.0 && zs[j] == 0.0) above_slit.push_back(f);
      }
    }
  }
  const Pieces p = grow_pieces(tris, verts, normals, edge_facets, points, points, {}, constant_size(0.5));
  expect_numbered_in_order(p);
  ASSERT_FALSE(below_slit.empty());
  ASSERT_FALSE(above_slit.empty());
  for (const std::size_t f : below_slit) {
    for (const std::size_t g : above_slit) {
      EXPECT_NE(p.piece_of[f], p.piece_of[g]) << "facets " << f << " and " << g;
    }
  }
}

TEST(GrowPieces, AFacetEdgeMissingFromTheEdgeMapBreaksAnInvariant) {
  const auto g = grid_face(steps_of(0, 1, 2), steps_of(0, 1, 2), [](double, double) { return 0.0; }, kFloor);
  AtlasFacets f = atlas_facets(*g.model, 0);
  f.edge_facets.erase(f.edge_facets.begin());
  try {
    (void)grow_pieces(f.tris, f.verts, f.normals, f.edge_facets, g.model->plc.vertices, g.points, g.loops,
                      constant_size(1));
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "no entry found for key");
  }
}

// A 4 x 4 grid of unit cells on the floor, its pieces given cell by cell.
struct Split {
  GridFace g;
  std::vector<std::size_t> piece_of;
  AtlasFacets facets;

  template <class F>
  Split(GridFace grid, F&& piece_of_cell) : g(std::move(grid)) {
    facets = atlas_facets(*g.model, 0);
    piece_of.resize(facets.verts.size());
    for (std::size_t j = 0; j + 1 < g.ny; ++j) {
      for (std::size_t i = 0; i + 1 < g.nx; ++i) {
        for (const std::size_t f : g.cell(i, j)) piece_of[f] = piece_of_cell(i, j);
      }
    }
  }
  Cuts cuts() const { return cut_chains(*g.model, 0, facets.verts, facets.edge_facets, piece_of); }
  std::expected<Measured, SampleRequests> measure(const Cuts& c, double h = 1.0) const {
    return measure_cuts(g.face(constant_size(h)), c, facets.edge_facets, piece_of, kFloor);
  }
};

GridFace unit_grid(const std::vector<std::vector<std::uint32_t>>& inner = {}) {
  return grid_face(steps_of(0, 4, 4), steps_of(0, 4, 4), [](double, double) { return 0.0; }, kFloor, inner);
}

TEST(CutChains, RunBetweenTwoOutlinePointsFromTheSmallerTerminal) {
  const Split s(unit_grid(), [](std::size_t i, std::size_t) { return i < 2 ? 0 : 1; });
  const Cuts c = s.cuts();
  EXPECT_EQ(c.vertex_chains, (std::vector<std::vector<std::uint32_t>>{{2, 7, 12, 17, 22}}));
  EXPECT_EQ(c.outline_edges.size(), 16u);
  auto m = s.measure(c);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->chains.size(), 1u);
  const Chain& chain = m->chains[0];
  EXPECT_EQ(chain.start.first, Slot::model(2));
  EXPECT_EQ(chain.end.first, Slot::model(22));
  EXPECT_EQ(chain.arc, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(chain.pieces, (std::array<std::size_t, 2>{0, 1}));
  EXPECT_EQ(chain.verts, (std::array<std::uint32_t, 2>{2, 22}));
  EXPECT_TRUE(m->made.empty());
}

TEST(CutChains, ThreePiecesAtAnInnerVertexGiveThreeChainsSharingOneMadePoint) {
  const Split s(unit_grid(), [](std::size_t i, std::size_t j) -> std::size_t { return j < 2 ? 0 : (i < 2 ? 1 : 2); });
  const Cuts c = s.cuts();
  EXPECT_EQ(c.vertex_chains, (std::vector<std::vector<std::uint32_t>>{{10, 11, 12}, {12, 13, 14}, {12, 17, 22}}));
  auto m = s.measure(c);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->chains.size(), 3u);
  ASSERT_EQ(m->made.size(), 1u);
  EXPECT_EQ(m->made[0], (Point{2, 2, 0}));
  EXPECT_EQ(m->chains[0].end.first, Slot::made(0));
  EXPECT_EQ(m->chains[1].start.first, Slot::made(0));
  EXPECT_EQ(m->chains[2].start.first, Slot::made(0));
  EXPECT_EQ(m->chains[0].start.first, Slot::model(10));
}

TEST(CutChains, AClosedRingInsideTheFaceBeginsAndEndsAtOneMadePoint) {
  // The middle four cells in a piece of their own, enclosed by the other.
  const Split s(unit_grid(), [](std::size_t i, std::size_t j) -> std::size_t {
    return (i == 1 || i == 2) && (j == 1 || j == 2) ? 1 : 0;
  });
  const Cuts c = s.cuts();
  ASSERT_EQ(c.vertex_chains.size(), 1u);
  EXPECT_EQ(c.vertex_chains[0].size(), 9u);
  EXPECT_EQ(c.vertex_chains[0].front(), c.vertex_chains[0].back());
  auto m = s.measure(c);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->chains[0].start.first, Slot::made(0));
  EXPECT_EQ(m->chains[0].end.first, Slot::made(0));
  EXPECT_EQ(m->made.size(), 1u);
}

TEST(CutChains, NeverCutAlongAModelEdgeInsideTheFace) {
  // An inner model edge along x = 2 from the bottom to the top, where the pieces meet.
  const Split s(unit_grid({{2, 7, 12, 17, 22}}), [](std::size_t i, std::size_t) { return i < 2 ? 0 : 1; });
  const Cuts c = s.cuts();
  EXPECT_TRUE(c.vertex_chains.empty());
  EXPECT_EQ(c.feature_segments.at(4).size(), 4u);
  EXPECT_TRUE(c.feature_vertices.contains(12));
  // The same edge stops a cut that crosses it: the pieces split along y = 2 are cut on
  // both sides of x = 2, and not through it.
  const Split t(unit_grid({{2, 7, 12, 17, 22}}), [](std::size_t, std::size_t j) { return j < 2 ? 0 : 1; });
  EXPECT_EQ(t.cuts().vertex_chains, (std::vector<std::vector<std::uint32_t>>{{10, 11, 12}, {12, 13, 14}}));
}

TEST(MeasureCuts, DropsAChainOfNoLength) {
  // Columns at x = 0, 1, 1, 2: points 1 and 2 (and 5 and 6) coincide.
  const Split s(grid_face({0, 1, 1, 2}, {0, 1, 2}, [](double, double) { return 0.0; }, kFloor),
                [](std::size_t i, std::size_t) { return i; });
  Cuts c;
  c.vertex_chains = {{5, 6}, {6, 7}};
  auto m = s.measure(c);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->chains.size(), 1u);
  EXPECT_EQ(m->chains[0].verts, (std::array<std::uint32_t, 2>{6, 7}));
  EXPECT_EQ(m->made.size(), 2u);  // only the kept chain's ends
}

// Cut ends 0.001 apart on the bottom edge, which has few samples, so that both snap to one
// of them: those of cuts between three columns, or of one cut leaving the edge and coming
// back round the cell between them.
TEST(MeasureCuts, AsksForASampleWhereCutEndsCrowdOntoOneEdgeSampleTooFarOffToShareIt) {
  struct Case {
    const char* what;
    std::vector<double> xs;             // of the grid's columns; the cuts run along the middle two
    std::vector<std::uint32_t> bottom;  // the bottom edge's samples
    std::function<std::size_t(std::size_t, std::size_t)> piece_of_cell;
    double h;
    std::vector<double> asks;  // arc lengths along the bottom edge
  };
  const auto columns = [](std::size_t i, std::size_t) { return i; };
  const auto ring = [](std::size_t i, std::size_t j) -> std::size_t { return i == 1 && j == 0 ? 1 : 0; };
  const std::vector<double> at_half{0, 0.5, 0.501, 1};
  const std::vector<Case> cases = {
      {"two cuts, a fifth of the size off", at_half, {0, 1, 3}, columns, 0.005, {0.501}},
      // A sample of its own would stand a thousandth of the size from the other.
      {"two cuts, a thousandth of the size off", at_half, {0, 1, 3}, columns, 1.0, {}},
      // Both far off the corner they snap to, but one sample serves them both.
      {"two cuts far off, a thousandth of the size apart", {0, 0.3, 0.301, 1}, {0, 3}, columns, 1.0, {0.3}},
      {"one cut coming back, a thousandth of the size off", at_half, {0, 1, 3}, ring, 1.0, {0.501}},
      {"one cut coming back, a millionth of the size off", at_half, {0, 1, 3}, ring, 2000.0, {}},
  };
  for (const Case& c : cases) {
    GridFace g = grid_face(c.xs, {0, 0.5, 1}, [](double, double) { return 0.0; }, kFloor);
    g.chains[0] = c.bottom;
    g.reloop();
    const Split s(std::move(g), c.piece_of_cell);
    exact::log::clear();
    auto m = s.measure(s.cuts(), c.h);
    const auto log = exact::log::take();
    std::vector<std::string> refine;
    for (const auto& e : log.events) {
      if (e.stage == "surface.refine") refine.push_back(e.message);
    }
    if (c.asks.empty()) {
      EXPECT_TRUE(m.has_value()) << c.what;
      EXPECT_TRUE(refine.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.what;
    ASSERT_EQ(m.error().size(), c.asks.size()) << c.what;
    for (std::size_t k = 0; k < c.asks.size(); ++k) {
      EXPECT_EQ(m.error()[k].first, 0u) << c.what;
      EXPECT_NEAR(m.error()[k].second, c.asks[k], 1e-15) << c.what;
    }
    EXPECT_EQ(refine, std::vector<std::string>{"face 0: 1 cut ends snapped together"}) << c.what;
  }
}

TEST(MeasureCuts, ASingleEndSnappingAloneNeverAsks) {
  GridFace g = grid_face({0, 0.5, 0.501, 1}, {0, 0.5, 1}, [](double, double) { return 0.0; }, kFloor);
  g.chains[0] = {0, 1, 3};
  g.reloop();
  // One cut only, along x = 0.501.
  const Split s(std::move(g), [](std::size_t i, std::size_t) -> std::size_t { return i < 2 ? 0 : 1; });
  auto m = s.measure(s.cuts());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->chains[0].start.first, Slot::model(1));
}

// Eight by eight unit cells with a model edge inside the face along y = 4; the pieces
// are given cell by cell. A part of a piece that lies within half the size of the model
// edges it touches goes to the piece across its cut, and with it the cut round it; a
// part reaching farther stays.
TEST(AbsorbEdgePockets, GivesAPartOfAPieceAlongAModelEdgeToThePieceAcrossItsCut) {
  struct Case {
    const char* what;
    std::function<std::size_t(std::size_t, std::size_t)> piece_of_cell;
    double h;
    bool moves;
    std::vector<std::vector<std::uint32_t>> chains_after;
  };
  const auto tongue = [](std::size_t i, std::size_t j) -> std::size_t {
    return (j < 4 && !(i == 3 && j == 3)) ? 0 : 1;
  };
  // The lower half cut along x = 4, with a cell of its left piece alone on the outline
  // beyond the cut.
  const auto island = [](std::size_t i, std::size_t j) -> std::size_t {
    return j >= 4 ? 2 : (i < 4 || (i == 5 && j == 0) ? 0 : 1);
  };
  const auto halves = [](std::size_t, std::size_t j) -> std::size_t { return j < 4 ? 0 : 1; };
  const std::vector<Case> cases = {
      {"a cell of the upper piece reaching across the inner edge", tongue, 2.5, true, {}},
      {"the same cell at a size that it reaches beyond half of", tongue, 1.5, false, {{39, 30, 31, 40}}},
      {"a cell alone on the outline", island, 2.5, true, {{4, 13, 22, 31, 40}}},
      {"halves meeting along the inner edge", halves, 2.5, false, {}},
  };
  for (const Case& c : cases) {
    const Split s(grid_face(steps_of(0, 8, 8), steps_of(0, 8, 8), [](double, double) { return 0.0; }, kFloor,
                            {{36, 37, 38, 39, 40, 41, 42, 43, 44}}),
                  c.piece_of_cell);
    Pieces pieces;
    pieces.piece_of = s.piece_of;
    pieces.normals.assign(*std::max_element(s.piece_of.begin(), s.piece_of.end()) + 1, Point{0, 0, 1});
    const std::size_t before = pieces.normals.size();
    EXPECT_EQ(absorb_edge_pockets(s.facets, s.cuts(), s.g.model->plc.vertices, constant_size(c.h), pieces), c.moves)
        << c.what;
    EXPECT_EQ(pieces.normals.size(), before) << c.what;
    expect_numbered_in_order(pieces);
    if (!c.moves) EXPECT_EQ(pieces.piece_of, s.piece_of) << c.what;
    const Cuts after = cut_chains(*s.g.model, 0, s.facets.verts, s.facets.edge_facets, pieces.piece_of);
    EXPECT_EQ(after.vertex_chains, c.chains_after) << c.what;
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
