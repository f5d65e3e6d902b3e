#pragma once
// The atlas of a curved face: a face that no single chart lays flat (a closed band, a
// strongly curved patch, facets that fold over in every projection) is divided into
// pieces of its facets that each flatten without overlap, and every piece is drawn in a
// facet chart of its own. Where two pieces meet, their common facet edges become cuts;
// each cut is sampled once for both pieces, so that the pieces' separate meshes meet in
// the same points: boundary samples by their global point id, cut samples and other new
// points by their index into the atlas's list of made points.
//
// The steps, in the order the atlas runs them: grow_pieces divides the facets;
// cut_chains strings the facet edges between pieces into chains and measure_cuts fixes
// their ends (snapping onto boundary samples or making new points); sample_cuts spaces
// samples along every cut to the size function, and assign_outline hands every stretch
// of the face's outline and inner chains to a piece. The atlas then draws every piece,
// traces its loops and, while cut samples cross other segments in some chart, samples
// those cuts more densely.
//
// Failures are values: a fixed reason text, or requests for new samples on model edges
// that the boundary rounds add before the face is meshed again. A broken invariant (a
// facet edge missing from the facet-edge map, an index beyond its list) throws
// InternalError.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "geom/index/hash_grid.hpp"
#include "tet/surface/chart.hpp"
#include "tet/surface/domain2.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/unroll.hpp"

namespace tolvex::brep {
class Model;
class Surface;
}  // namespace tolvex::brep

namespace tolvex::tet::surface {

// The reasons the atlas gives up on a face, word for word.
inline constexpr std::string_view kNoFacets = "no facets";
inline constexpr std::string_view kPieceWithoutChart = "a piece without a chart";
inline constexpr std::string_view kOpenPiece = "a piece whose outline closes no loop";
inline constexpr std::string_view kOutlineWithoutFacets = "an outline without facets";

// An undirected facet edge, as its two model point ids (smaller, larger), to the facets
// that have it, in facet order.
using EdgeFacets = std::unordered_map<IdPair, std::vector<std::size_t>, IdPairHash>;

// The face's facets as the atlas reads them, in the face's facet order.
struct AtlasFacets {
  std::vector<Corners> tris;                          // corner positions
  std::vector<std::array<std::uint32_t, 3>> verts;    // corner model point ids
  std::vector<Point> normals;                          // unit normals oriented as the face
  std::vector<bool> reversed;                          // stored against the face's orientation
  EdgeFacets edge_facets;
};

// The facets of a face: a facet whose ordered region pair is not the face's has its
// normal negated; a normal that cannot be normalised is (0, 0, 1).
AtlasFacets atlas_facets(const brep::Model& model, std::uint32_t face);

// The facets listed under a facet edge; throws InternalError("no entry
// found for key") when the edge is not listed.
const std::vector<std::size_t>& facets_of(const EdgeFacets& edge_facets, const IdPair& key);

// ---- Pieces ----------------------------------------------------------------------------

// The piece of every facet (numbered 0.. without gaps, in order of first facet) and the
// chart direction of every piece: the normal of the facet it grew from.
struct Pieces {
  std::vector<std::size_t> piece_of;
  std::vector<Point> normals;
};

// Grows pieces from seed facets over shared facet edges while the facets stay within 50
// degrees of the seed's normal and project onto the seed's tangent plane without overlap;
// then merges pieces narrower than half the local size into a neighbour (one narrower than
// a hundredth of it that no neighbour takes whole goes facet by facet to the pieces it
// touches), and the pieces around a hole whose loop is shorter than four local sizes into one.
Pieces grow_pieces(std::span<const Corners> facet_tris, std::span<const std::array<std::uint32_t, 3>> facet_verts,
                   std::span<const Point> facet_normals, const EdgeFacets& edge_facets,
                   std::span<const Point> model_points, std::span<const Point> outline_points,
                   std::span<const std::vector<std::uint32_t>> loops, const SizeAt& size);

// ---- Cuts ------------------------------------------------------------------------------

// The exact bits of a position's three coordinates: identity of facet vertices and edge
// polyline points, never decided by a distance.
using PositionBits = std::array<std::uint64_t, 3>;
struct PositionBitsHash {
  std::size_t operator()(const PositionBits& b) const noexcept;
};
PositionBits bits_of(const Point& p);

// The facet edges between pieces strung into chains, and what the later steps need of
// the face's facet edges.
struct Cuts {
  // Every facet edge with exactly one facet, with that facet, ascending by edge.
  std::vector<std::pair<IdPair, std::size_t>> outline_edges;
  // The cut chains as model point ids, from first to last vertex.
  std::vector<std::vector<std::uint32_t>> vertex_chains;
  // The model point id of every facet vertex by the exact bits of its position.
  std::unordered_map<PositionBits, std::uint32_t, PositionBitsHash> by_position;
  // Per model edge lying inside the face, its facet edges.
  std::unordered_map<std::uint32_t, std::vector<IdPair>> feature_segments;
  std::unordered_set<std::uint32_t> outline_vertices;
  std::unordered_set<std::uint32_t> feature_vertices;
};

// The cut chains: facet edges whose two facets lie in different pieces and that lie on
// no model edge inside the face, walked from one terminal vertex (an end on the outline
// or on an inside edge, or where other than two cut edges meet) to the next, smaller
// terminals first, then the closed rings without a terminal.
Cuts cut_chains(const brep::Model& model, std::uint32_t face, std::span<const std::array<std::uint32_t, 3>> facet_verts,
                const EdgeFacets& edge_facets, std::span<const std::size_t> piece_of);

// A pocket is a part of a piece, as far as its facets join without crossing a model
// edge, that touches model edges (the outline or an edge inside the face) and lies
// within half the local size of them: a tongue of a piece reaching across an edge inside
// the face, or a strip caught between a cut and an edge. Its cuts would run a hair from
// the edge and end on it a hair from one another. Each pocket goes to the piece across
// its longest cut that takes it within 60 degrees of its chart direction and flat
// without overlap, as thin pieces do; pieces left without facets go and the rest are
// renumbered in order. `cuts` gives the model edges' facet segments. Answers whether any
// facet moved: the cuts are then to be strung again.
bool absorb_edge_pockets(const AtlasFacets& facets, const Cuts& cuts, std::span<const Point> model_points,
                         const SizeAt& size, Pieces& pieces);

// A point shared by the pieces: its slot and position.
using Placed = std::pair<Slot, Point>;

// One cut chain with its ends fixed.
struct Chain {
  std::vector<Point> points;  // model positions of the chain's vertices
  std::vector<double> arc;    // cumulative length, 0 first
  Placed start;
  Placed end;
  std::array<std::size_t, 2> pieces{};   // the pieces on its two sides
  std::array<std::uint32_t, 2> verts{};  // model point ids of its first and last vertex
};

// Where a facet vertex lies on a model edge of the face: (edge, arc length).
using OnEdge = std::unordered_map<std::uint32_t, std::pair<std::uint32_t, double>>;

struct Measured {
  std::vector<Chain> chains;
  std::vector<Point> made;  // the inner cut ends, projected onto the carrier
  OnEdge on_edge;
};

// What the steps after the pieces read of the face.
struct AtlasFace {
  const brep::Model& model;
  std::uint32_t face = 0;
  std::span<const Point> points;                                  // boundary points by global id
  std::span<const std::vector<std::uint32_t>> loops;              // global ids
  std::span<const std::vector<std::uint32_t>> inner;              // inner chains, global ids
  std::span<const std::uint32_t> inner_edges;                     // model edge of each inner chain
  std::span<const std::vector<std::uint32_t>> edge_chains;        // per model edge, its global ids
  std::span<const std::uint32_t> vertices;                        // model vertices to keep
  std::span<const Point> inside;                                  // points wanted inside
  SizeAt size;
};

// The chains with their polylines, arc lengths, pieces and ends: an end on the outline or
// on an inside edge snaps to the nearest boundary sample (of its own model edge when it
// lies on one), any other end becomes a new point on the carrier surface, shared by every
// chain ending there; chains of no length are dropped. Two or more cut ends may share a
// sample while they lie within a tenth of the local size of it; one farther off on a
// model edge asks for a sample at its place (one for ends that near each other on one
// edge), and so do the ends of a chain that would close into a ring through the sample
// when they lie off it by more than 1e-6 of the local size. The requests come back
// instead (after a debug event "surface.refine").
std::expected<Measured, SampleRequests> measure_cuts(const AtlasFace& in, const Cuts& cuts,
                                                     const EdgeFacets& edge_facets,
                                                     std::span<const std::size_t> piece_of,
                                                     const brep::Surface& surface);

// ---- Nearest points --------------------------------------------------------------------

// A hashed grid over points, item i standing for points[i], with cells about one point
// each (extent over the cube root of the count).
geom::HashGrid<std::size_t, 3> near_grid(std::span<const Point> points);

// The item nearest q by `dist2(item)`, searched ring by ring of cells outward until no
// farther ring can hold a nearer item: after ring D the search stops when the best
// squared distance is at most r², r = cell · D − `lag` · cell (and r > 0), or when no
// ring remains. Among equally near items the first met wins; none for an empty grid or
// when every distance is NaN.
std::optional<std::size_t> nearest(const geom::HashGrid<std::size_t, 3>& grid, const Point& q, double lag,
                                   const std::function<double(std::size_t)>& dist2);

// ---- Sampling and outline ----------------------------------------------------------------

struct SampledCut {
  std::array<std::size_t, 2> pieces{};
  std::vector<Placed> samples;  // start, interior samples, end
};

// Samples along every chain (those with a factor): its ends with their slots, and
// interior samples spaced to the size at its middle vertex, times its factor, each
// projected onto the carrier and appended to `made` (cut back to `base` first). A chain
// whose factor asks for at least as many segments as it has uses its own vertices.
std::vector<SampledCut> sample_cuts(std::span<const Chain> chains, std::size_t base,
                                    std::span<const std::size_t> factors, std::vector<Point>& made,
                                    const brep::Surface& surface, const SizeAt& size);

// A segment between two global point ids, as it runs.
using IdSegment = std::pair<std::uint32_t, std::uint32_t>;

// Per piece: the boundary loops' segments it holds (first), the inner-chain segments
// between it and another piece (second), and the inner-chain segments inside it (third).
struct OutlineShares {
  std::vector<std::vector<IdSegment>> first;
  std::vector<std::vector<IdSegment>> second;
  std::vector<std::vector<IdSegment>> third;
};

// The share of every piece in the face's outline and inner chains. Fails with
// kOutlineWithoutFacets when a loop run must be decided by the nearest outline facet
// edge and the face has none.
std::expected<OutlineShares, std::string> assign_outline(const AtlasFace& in, const AtlasFacets& facets,
                                                         std::span<const std::size_t> piece_of,
                                                         std::size_t n_pieces,
                                                         std::span<const SampledCut> sampled, const Cuts& cuts);

// ---- The atlas -----------------------------------------------------------------------------

// One piece: its domain in its facet chart (the atlas's made points copied in, so that a
// Made slot means the same point in every piece), the inside points routed to it, and
// its chart.
struct Piece {
  Domain2 domain;
  std::vector<Point> points;
  Chart chart;
};

struct Atlas {
  std::vector<Point> made;
  std::vector<Piece> pieces;
};

// Why the atlas gave up: a fixed reason text, or sample requests.
using AtlasFailure = LayoutFailure;

// The closed loops traced from the domain's segments after pruning dangling ones: one
// walk from every remaining point in ascending order, taking the last unused neighbour at
// each step; a walk that comes back to its start through more than two distinct points
// is appended to the domain's loops. Returns how many loops were added.
std::size_t trace_loops(Domain2& domain);

// The cuts named by segments that cross in some piece's chart, and requests where such a
// crossing touches a cut end that sits measurably off its place on a model edge. Every
// cut with fewer samples than its chain has vertices, or at factor 1 and not lying on its
// chain's vertices, has its factor doubled once (saturating) however many of its
// segments cross.
struct CutCheck {
  SampleRequests requests;
  std::vector<std::size_t> doubled;  // ascending chain indices
};
CutCheck check_cuts(std::span<const Piece> pieces, std::span<const SampledCut> sampled,
                    std::span<const Chain> chains, const OnEdge& on_edge, const SizeAt& size,
                    std::vector<std::size_t>& factors);

// The atlas of the face (events "surface.refine" at debug level where it asks for
// samples).
std::expected<Atlas, AtlasFailure> atlas(const AtlasFace& in);

}  // namespace tolvex::tet::surface
