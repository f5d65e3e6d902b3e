// The atlas of a curved face: tracing each piece's loops, checking the cuts in every
// chart, and whole atlases of faces from models.

#include "tet/surface/atlas/atlas.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "tet/surface/atlas_fixtures.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;

const brep::Surface kFloor = brep::Surface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A domain of model points at the given chart positions with the given segments.
Domain2 domain_of(const std::vector<P2>& at, const std::vector<std::pair<std::size_t, std::size_t>>& segments) {
  Domain2 d;
  for (std::size_t i = 0; i < at.size(); ++i) d.add_point(Slot::model(static_cast<std::uint32_t>(i)), at[i]);
  for (const auto& [a, b] : segments) d.add_segment(a, b);
  return d;
}

TEST(TraceLoops, PrunesDanglingSegmentsAndKeepsClosedWalks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    std::vector<std::size_t> sizes;  // of the loops traced
  };
  const std::vector<P2> at{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}, {3, 2}, {3, 3}};
  const std::vector<Case> cases = {
      {"square with a tail", {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 4}, {4, 5}}, {4}},
      {"only dangling", {{0, 1}, {1, 2}, {2, 4}}, {}},
      {"two rings", {{0, 1}, {1, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 4}}, {3, 3}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    Domain2 d = domain_of(at, c.segments);
    EXPECT_EQ(trace_loops(d), c.sizes.size()) << c.what;
    std::vector<std::size_t> sizes;
    for (const auto& loop : d.loops) sizes.push_back(loop.size());
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

// One piece whose domain holds a cut of `samples` made points along y = 0 from x = 0,
// crossed along its whole length by a boundary segment lying on it.
struct Crossed {
  std::vector<Piece> pieces;
  std::vector<SampledCut> sampled;
  std::vector<Chain> chains;

  Crossed(std::size_t samples, std::size_t chain_points) {
    Piece p{Domain2{}, {}, Chart::plane({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})};
    SampledCut cut{{0, 0}, {}};
    for (std::size_t k = 0; k < samples; ++k) {
      const Point q{static_cast<double>(k), 0, 0};
      p.domain.made.push_back(q);
      cut.samples.emplace_back(Slot::made(static_cast<std::uint32_t>(k)), q);
      const std::size_t i = p.domain.add_point(cut.samples.back().first, {q[0], 0});
      if (k > 0) p.domain.add_segment(i - 1, i);
    }
    const std::size_t a = p.domain.add_point(Slot::model(0), {-1, 0});
    const std::size_t b = p.domain.add_point(Slot::model(1), {static_cast<double>(samples) + 1, 0});
    p.domain.add_segment(a, b);
    pieces.push_back(std::move(p));
    sampled.push_back(std::move(cut));
    Chain chain;
    for (std::size_t k = 0; k < chain_points; ++k) chain.points.push_back({static_cast<double>(k), 0, 0});
    chain.verts = {100, 101};
    chains.push_back(std::move(chain));
  }
};

TEST(CheckCuts, DoublesACutOnceHoweverManyOfItsSegmentsCross) {
  // 65 crossing segments: doubling once per crossing segment would take the factor
  // through 2^64 to 0, and a factor of 0 gives the cut no samples to refine with.
  const Crossed c(66, 200);
  std::vector<std::size_t> factors{1};
  for (const std::size_t expected : {2u, 4u, 8u}) {
    const CutCheck check = check_cuts(c.pieces, c.sampled, c.chains, {}, constant_size(1), factors);
    EXPECT_TRUE(check.requests.empty());
    EXPECT_EQ(check.doubled, std::vector<std::size_t>{0});
    EXPECT_EQ(factors, std::vector<std::size_t>{expected});
  }
  // A factor at the top of its range stays there.
  factors = {std::numeric_limits<std::size_t>::max() - 1};
  (void)check_cuts(c.pieces, c.sampled, c.chains, {}, constant_size(1), factors);
  EXPECT_EQ(factors[0], std::numeric_limits<std::size_t>::max());
  // A cut with as many samples as its chain has points is left as it is.
  const Crossed full(66, 66);
  factors = {1};
  EXPECT_TRUE(check_cuts(full.pieces, full.sampled, full.chains, {}, constant_size(1), factors).doubled.empty());
  EXPECT_EQ(factors, std::vector<std::size_t>{1});
  // As many samples, spaced evenly off a chain that bends: doubled once, which lays the
  // cut on the chain's own vertices, and then left.
  Crossed bent(66, 66);
  bent.chains[0].points[1][1] = 0.25;
  for (const std::size_t expected : {2u, 2u}) {
    (void)check_cuts(bent.pieces, bent.sampled, bent.chains, {}, constant_size(1), factors);
    EXPECT_EQ(factors, std::vector<std::size_t>{expected});
  }
}

TEST(CheckCuts, AsksForASampleWhereACrossingCutEndSitsOffItsEdge) {
  // A cut from boundary sample 5 (chart (0, 0)) to a made point, crossed by a boundary
  // segment; the chain's first vertex (model point 42, on edge 3 at arc length 2.5) lies
  // `off` sizes away from the sample it snapped to.
  for (const double off : {1e-3, 1e-7}) {
    SCOPED_TRACE(off);
    Piece p{Domain2{}, {}, Chart::plane({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})};
    p.domain.made = {{1, 0, 0}};
    const std::size_t a = p.domain.add_point(Slot::model(5), {0, 0});
    const std::size_t b = p.domain.add_point(Slot::made(0), {1, 0});
    p.domain.add_segment(a, b);
    p.domain.add_segment(p.domain.add_point(Slot::model(6), {0.5, -1}), p.domain.add_point(Slot::model(7), {0.5, 1}));
    const std::vector<Piece> pieces{std::move(p)};
    const std::vector<SampledCut> sampled{{{0, 1}, {{Slot::model(5), Point{0, 0, 0}}, {Slot::made(0), Point{1, 0, 0}}}}};
    Chain chain;
    chain.points = {{0, off * 2, 0}, {0.5, 0, 0}, {1, 0, 0}};
    chain.verts = {42, 43};
    const std::vector<Chain> chains{chain};
    const OnEdge on_edge{{42, {3u, 2.5}}};
    std::vector<std::size_t> factors{1};
    const CutCheck check = check_cuts(pieces, sampled, chains, on_edge, constant_size(2), factors);
    if (off > 1e-6) {
      EXPECT_EQ(check.requests, (SampleRequests{{3u, 2.5}}));
      EXPECT_TRUE(check.doubled.empty());
    } else {
      EXPECT_TRUE(check.requests.empty());
      EXPECT_EQ(check.doubled, std::vector<std::size_t>{0});
    }
  }
}

TEST(Atlas, LaysAGentlyCurvedFaceInOnePieceWithItsOwnLoop) {
  const auto g = grid_face(steps_of(-1, 1, 6), steps_of(-1, 1, 6),
                           [](double x, double y) { return 0.1 * (x * x + y * y); }, kFloor);
  auto a = atlas(g.face(constant_size(0.3)));
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->pieces.size(), 1u);
  EXPECT_TRUE(a->made.empty());
  const Domain2& d = a->pieces[0].domain;
  EXPECT_EQ(d.validate(), std::nullopt);
  ASSERT_EQ(d.loops.size(), 1u);
  EXPECT_EQ(d.loops[0].size(), g.loops[0].size());
  EXPECT_EQ(d.points.size(), g.loops[0].size());
}

TEST(Atlas, DrawsFacetsStoredTheOtherWayRoundFacingTheirPiece) {
  // Every other facet stored with its corners and regions swapped: the same surface,
  // seen from the same side. Taken as they are stored, those facets would face away from
  // the chart, and their tilt (clamped at a quarter) would shrink the sizes over them.
  auto g = grid_face(steps_of(-1, 1, 6), steps_of(-1, 1, 6), [](double x, double y) { return 0.1 * (x * x + y * y); },
                     kFloor);
  geom::TaggedPlc plc = g.model->plc;
  for (std::size_t t = 0; t < plc.triangles.size(); t += 2) {
    std::swap(plc.triangles[t][1], plc.triangles[t][2]);
    plc.regions[t] = {1, 0};
  }
  brep::Brep b = g.model->brep;
  g.model = std::make_unique<const brep::Model>(std::move(plc), std::move(b));
  auto a = atlas(g.face(constant_size(0.3)));
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->pieces.size(), 1u);
  for (const ChartFacet& f : *a->pieces[0].chart.facets) EXPECT_GT(f.cosine, 0.8);
}

TEST(Atlas, RefusesAFaceWithoutFacets) {
  auto g = grid_face(steps_of(0, 1, 1), steps_of(0, 1, 1), [](double, double) { return 0.0; }, kFloor);
  geom::TaggedPlc plc = g.model->plc;
  brep::Brep b = g.model->brep;
  b.faces[0].facets.clear();
  g.model = std::make_unique<const brep::Model>(std::move(plc), std::move(b));
  auto a = atlas(g.face(constant_size(1)));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(std::get<std::string>(a.error()), "no facets");
}

// A face folded back over itself: a flat part A (z = 0, y from -1 to 0) turns at the fold
// y = 0 and runs back above it as part B, rising to z = 0.15 at y = -1.5, beyond A's far
// side. Model vertex 1 sits at the middle of A's far side, where two model edges of the
// outline meet; A's facets around it are large, while B passes 0.1 above it with a long
// thin strip whose facet centroids lie nearer to it than A's. Returns the face with the
// global points taken to be its own points.
GridFace folded_face() {
  GridFace g;
  geom::TaggedPlc plc;
  plc.vertices = {{-1, -1, 0},       {0, -1, 0}, {1, -1, 0},  // 0-2: A's far side
                  {-1, 0, 0},        {1, 0, 0},                // 3-4: the fold
                  {-1, -0.95, 0.095}, {1, -0.95, 0.095},       // 5-6: B's thin strip
                  {-1, -1.05, 0.105}, {1, -1.05, 0.105},       // 7-8
                  {-1, -1.5, 0.15},   {1, -1.5, 0.15}};        // 9-10: B's far side
  // A counter-clockwise seen from +z; B, turned over by the fold, clockwise.
  plc.triangles = {{0, 1, 3}, {1, 4, 3}, {1, 2, 4},                                        // A
                   {3, 4, 6}, {3, 6, 5}, {5, 6, 8}, {5, 8, 7}, {7, 8, 10}, {7, 10, 9}};  // B
  plc.regions.assign(plc.triangles.size(), {0, 1});
  brep::Brep b;
  brep::Face face;
  for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) face.facets.push_back(t);
  face.region_front = 0;
  face.region_back = 1;
  face.carrier = 0;
  // The outline: A's far side in two edges meeting at vertex 1, then round B and back.
  const std::vector<std::vector<std::uint32_t>> sides = {{0, 1}, {1, 2}, {2, 4, 6, 8, 10}, {10, 9}, {9, 7, 5, 3, 0}};
  const std::vector<std::uint32_t> corners = {0, 1, 2, 10, 9};
  face.loops = {add_outline(b, plc, sides, corners)};
  b.surfaces = {brep::Surface::Discrete{std::make_shared<const geom::DiscreteSurface>(brep::facet_surface(plc, face))}};
  b.faces = {face};
  g.points = plc.vertices;
  g.chains = sides;
  g.vertices = corners;
  g.loops = {{}};
  for (const auto& side : sides) g.loops[0].insert(g.loops[0].end(), side.begin(), side.end() - 1);
  g.model = std::make_unique<const brep::Model>(std::move(plc), std::move(b));
  return g;
}

TEST(Atlas, DrawsAModelVertexOnlyInThePiecesWhoseOutlineRunsThroughIt) {
  const GridFace g = folded_face();
  const SizeAt size = constant_size(0.5);
  // The case in hand: the fold divides the face in two pieces, and the facet centroid
  // nearest vertex 1 lies in the piece that does not hold it.
  const AtlasFacets facets = atlas_facets(*g.model, 0);
  const Pieces p = grow_pieces(facets.tris, facets.verts, facets.normals, facets.edge_facets, g.model->plc.vertices,
                               g.points, g.loops, size);
  ASSERT_EQ(p.normals.size(), 2u);
  ASSERT_NE(p.piece_of[0], p.piece_of[3]);
  std::size_t nearest = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t f = 0; f < facets.tris.size(); ++f) {
    const Corners& t = facets.tris[f];
    const Point c = geom::vec::scale(geom::vec::add(geom::vec::add(t[0], t[1]), t[2]), 1.0 / 3.0);
    const Point d = geom::vec::sub(c, g.points[1]);
    if (const double d2 = geom::vec::dot(d, d); d2 < best) {
      best = d2;
      nearest = f;
    }
  }
  ASSERT_EQ(p.piece_of[nearest], p.piece_of[3]);

  auto a = atlas(g.face(size));
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->pieces.size(), 2u);
  for (const Piece& piece : a->pieces) {
    EXPECT_EQ(piece.domain.validate(), std::nullopt);
    EXPECT_EQ(piece.domain.loops.size(), 1u);
  }
  // Drawn loose in a piece its outline does not pass through, vertex 1 would lie inside
  // B's chart, 0.1 off its place, and be meshed into B across the fold.
  for (const std::uint32_t v : g.vertices) {
    std::set<std::size_t> on_outline;
    std::set<std::size_t> drawn;
    for (std::size_t k = 0; k < a->pieces.size(); ++k) {
      const Domain2& d = a->pieces[k].domain;
      for (std::size_t i = 0; i < d.slots.size(); ++i) {
        if (d.slots[i] == Slot::model(v)) drawn.insert(k);
      }
      for (const auto& [i, j] : d.sorted_segments()) {
        if (d.slots[i] == Slot::model(v) || d.slots[j] == Slot::model(v)) on_outline.insert(k);
      }
    }
    EXPECT_FALSE(on_outline.empty()) << "vertex " << v;
    EXPECT_EQ(drawn, on_outline) << "vertex " << v;
  }
}

// The atlas of the first face of `kind` in the model, from the inputs the surface mesher
// gives that face.
std::optional<std::expected<Atlas, AtlasFailure>> atlas_of(const brep::Model& model, brep::Surface::Tag kind,
                                                           double h) {
  std::uint32_t face = 0;
  while (face < model.brep.faces.size() && model.brep.surfaces[model.brep.faces[face].carrier].tag() != kind) ++face;
  std::optional<std::expected<Atlas, AtlasFailure>> out;
  std::mutex lock;
  (void)look_at_face(model, h, face, [&](const FaceInputs& in) {
    const Outline outline = face_outline(in);
    const FaceCtx ctx = face_ctx(in);
    auto a = atlas(AtlasFace{in.model, in.face, in.points, outline.loops, outline.chains, outline.chain_edges, in.chains,
                             in.vertices, in.inside, ctx.size});
    const std::lock_guard guard(lock);
    out.emplace(std::move(a));
  });
  return out;
}

TEST(Atlas, CutsABandIntoPiecesThatShareTheirCutSamples) {
  const auto model = model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 1}});
  const auto got = atlas_of(*model, brep::Surface::kCylinder, 0.3);
  ASSERT_TRUE(got && got->has_value()) << (got ? "atlas failed" : "face not met");
  const Atlas& a = **got;
  ASSERT_GE(a.pieces.size(), 2u);
  EXPECT_FALSE(a.made.empty());
  // Every made point (a cut sample: the band's cuts run from loop to loop) lies in
  // exactly the two pieces on its cut, at the same index; every piece closes its loops.
  std::map<std::uint32_t, std::set<std::size_t>> held;
  std::map<std::uint32_t, std::set<std::size_t>> model_held;
  for (std::size_t p = 0; p < a.pieces.size(); ++p) {
    const Domain2& d = a.pieces[p].domain;
    EXPECT_EQ(d.validate(), std::nullopt);
    EXPECT_FALSE(d.loops.empty());
    EXPECT_EQ(d.made, a.made);
    for (const Slot& s : d.slots) (s.kind == Slot::Kind::Made ? held : model_held)[s.id].insert(p);
  }
  EXPECT_EQ(held.size(), a.made.size());
  for (const auto& [i, pieces] : held) EXPECT_EQ(pieces.size(), 2u) << "made point " << i;
  // The ends of the cuts are boundary samples that two pieces hold.
  std::size_t shared_ends = 0;
  for (const auto& [id, pieces] : model_held) shared_ends += pieces.size() >= 2 ? 1 : 0;
  EXPECT_GE(shared_ends, 4u);
}

}  // namespace
}  // namespace tolvex::tet::surface
