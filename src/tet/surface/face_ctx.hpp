#pragma once
// What every face mesher reads and returns. A face is described by its outline (the
// loops of its boundary and the chains of the edges lying inside it, as global point
// ids), a size function capped for the face, the orientation of its carrier surface
// against its facets and the area vector of its facets; its mesh comes back as a
// FaceOut of slots, made points and triangles.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "brep/brep.hpp"
#include "geom/index/hash_grid.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/domain2.hpp"
#include "tet/surface/face_mesh.hpp"
#include "tet/surface/map.hpp"

namespace tolvex::brep {
class Model;
class Surface;
}  // namespace tolvex::brep

namespace tolvex::tet {
struct MeshParams;
}  // namespace tolvex::tet

namespace tolvex::tet::surface {

// Two global point ids as (smaller, larger).
using IdPair = std::pair<std::uint32_t, std::uint32_t>;
struct IdPairHash {
  std::size_t operator()(const IdPair& p) const noexcept { return geom::CellKeyHash{}(geom::CellKey<2>{p.first, p.second}); }
};
inline IdPair id_pair(std::uint32_t a, std::uint32_t b) { return a < b ? IdPair{a, b} : IdPair{b, a}; }

// Every gap between two consecutive points of an edge chain: the edge and the arc length
// of the middle of the gap, where a new sample would split it.
using SegmentEdges = std::unordered_map<IdPair, std::pair<std::uint32_t, double>, IdPairHash>;

// Where new samples are wanted: (model edge id, arc length along the edge's polyline).
using SampleRequests = std::vector<std::pair<std::uint32_t, double>>;

// A fixed reason text and the point of the face where the layout step gave up, so that
// the refusal can name it rather than somewhere else on the face.
struct PlacedReason {
  std::string reason;
  Point at{};
  friend bool operator==(const PlacedReason&, const PlacedReason&) = default;
};

// Why a layout step of one face (the atlas, remeshing on the facets) gave up: a fixed
// reason text, sample requests, or a reason text with its place.
using LayoutFailure = std::variant<std::string, SampleRequests, PlacedReason>;

// The mesh of one face (or one piece of a face): one slot per vertex, the positions of
// the points the mesher made, and triangles over the slots oriented as the face.
struct FaceOut {
  std::vector<Slot> slots;
  std::vector<Point> made;
  std::vector<std::array<std::size_t, 3>> tris;
};

// The target size at a point of space for one face: the sizing field's leaf size raised
// to the field's floor, then capped by the face's own size bound. NaN operands are ignored.
struct FaceSize {
  const DomainTree* tree = nullptr;
  double cap = 0.0;
  // When set, the look-ups go through this compact copy of the tree over the face, which
  // answers the same bits; it belongs to the one thread that meshes the face.
  std::shared_ptr<DomainTree::Reader> reader{};
  double operator()(const Point& p) const;
};

// The face's size bound: the least of its own size (first entry in the per-face list),
// the global size and the global surface size, each +inf when unset; NaN ignored.
double size_cap(const MeshParams& params, std::uint32_t face);

// The inputs of meshing one face, all shared and read-only while faces are meshed in
// parallel.
struct FaceInputs {
  const brep::Model& model;
  std::uint32_t face = 0;
  std::span<const Point> points;                       // global boundary points by id
  std::span<const std::vector<std::uint32_t>> chains;  // per model edge, start vertex first
  const SegmentEdges& segment_edges;
  std::span<const std::uint32_t> coedges;   // the face's co-edge ids, ascending
  std::span<const std::uint32_t> vertices;  // global ids of the model vertices to keep on the face
  std::span<const Point> inside;            // points the rounds want inside the face
  const DomainTree& tree;
  const MeshParams& params;
  // Mesh the face on its facets whatever its surface kind: its chart drew the boundary
  // crossing itself however finely the edges were sampled.
  bool on_facets = false;
};

// The per-face context that the two-dimensional mesher reads.
struct FaceCtx {
  std::span<const Point> points;
  const SegmentEdges& segment_edges;
  const brep::Surface& surface;
  FaceSize size;
  const MeshParams& params;
  std::uint32_t face = 0;
  // +1 when the carrier surface's normals agree with the face's facets, -1 when not (and
  // for a face without facets), NaN when their sum is NaN.
  double sign = 1.0;
  Point front{};  // face_front of the face
};

// The face's boundary as global point ids: every loop in the face's loop order, each
// co-edge contributing its points from its own start up to (not including) its own end;
// and every co-edge of the face that lies in none of its loops, as its edge's chain in
// the edge's direction with the edge id.
struct Outline {
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::uint32_t> chain_edges;
};
// Throws InternalError for an empty chain or an id beyond the model's lists.
Outline face_outline(const FaceInputs& in);

// An edge's chain of global point ids, start vertex first; throws InternalError when it
// is empty or beyond the list.
const std::vector<std::uint32_t>& edge_chain(std::span<const std::vector<std::uint32_t>> chains, std::uint32_t edge);

// One loop of co-edges as global point ids: each co-edge's edge chain from the co-edge's
// own start up to (not including) its own end, which the next co-edge starts with.
// Throws InternalError for an empty chain or an id beyond the model's lists.
std::vector<std::uint32_t> loop_points(const brep::Brep& brep, std::span<const std::uint32_t> coedges,
                                       std::span<const std::vector<std::uint32_t>> chains);

// The sum over the face's facets of (b − a) × (c − a), negated for a facet whose ordered
// region pair differs from the face's: the face's area vector, (0, 0, 0) without facets.
Point face_front(const brep::Model& model, std::uint32_t face);

// The sum over the face's facets of n · the facet's region-oriented cross product: how
// far a fixed normal n agrees with the face's facets.
double facing_sum(const brep::Model& model, std::uint32_t face, const Point& n);

// The orientation of the carrier surface against the face: the sign of the sum (from
// -0) of the surface normal at each facet's centroid dotted with the facet's
// region-oriented cross product.
double face_sign(const brep::Model& model, std::uint32_t face, const brep::Surface& surface);

// The context of one face (its carrier surface, capped size, sign and front).
FaceCtx face_ctx(const FaceInputs& in);

// The face drawn into a chart: every loop, then every inner chain, then every model
// vertex of the face as a lone point, each point at the map's chart position of its
// global point.
Domain2 draw(const Map& map, const Outline& outline, std::span<const Point> points,
             std::span<const std::uint32_t> vertices);

}  // namespace tolvex::tet::surface
