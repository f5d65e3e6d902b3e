#pragma once
// One meshing step of the boundary rounds: every model vertex and edge sample gets its
// global point, the faces asked for are meshed in parallel, and the boundary of all
// faces is assembled from the face meshes the rounds hold. Neighbouring faces share the
// points of their common edges because every edge sample is one global point, known in
// each face mesh by its (edge, arc length) identity.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/face_mesh.hpp"
#include "tet/surface/result.hpp"
#include "tet/surface/rounds.hpp"

namespace tolvex::tet::surface {

// Meshes one face; called for several faces at once.
using FaceMesher = std::function<std::expected<FaceOut, BoundaryError>(const FaceInputs&)>;

// The inputs of meshing one composite face (two or more model faces meshed as one piece),
// shared and read-only while faces are meshed in parallel.
struct CompositeInputs {
  const brep::Model& model;
  const Composites& composites;
  std::uint32_t face = 0;                 // the representative
  std::span<const std::size_t> members;   // the representative first, then the others ascending
  std::span<const Point> points;          // global boundary points by id
  std::span<const std::vector<std::uint32_t>> chains;  // per model edge, start vertex first
  const SegmentEdges& segment_edges;
  std::span<const std::vector<std::uint32_t>> face_coedges;   // per model face
  std::span<const std::vector<std::uint32_t>> face_vertices;  // per model face
  std::span<const std::vector<Point>> inside;                 // per model face
  const DomainTree& tree;
  const MeshParams& params;
};
// Meshes one composite face; called for several faces at once.
using CompositeMesher = std::function<std::expected<FaceOut, BoundaryError>(const CompositeInputs&)>;

// The reason given for a composite face while composites have no mesher.
inline constexpr std::string_view kCompositeReason = "composite faces are not meshed yet";

// Refuses every composite face with Curved, kind "composite".
std::expected<FaceOut, BoundaryError> refuse_composite(const CompositeInputs& in);

// A face mesher's result as the rounds keep it: every slot turned into its identity (a
// Model slot into the Fixed key of its global point, a Made slot i into Free(i)), equal
// identities merged into one local vertex in order of first appearance, the made points
// as the free positions, the triangles over the local vertices. Throws InternalError for
// a global id beyond `point_keys`, a made index beyond the made points or a triangle
// corner beyond the slots.
FaceMesh face_mesh_of(const FaceOut& out, std::span<const Fixed> point_keys);

// Meshes the faces listed (each once, ascending; see Rounds::with_originals) with `mesher`,
// or with `composite` for a representative of two or more faces, and returns the
// boundary of all faces. Periodic copies and the other members of composites are not
// meshed: every periodic copy takes the mesh of its original (copies of copies in turn)
// with its shared points found again, within 1e-7 of the extent of the vertices and
// samples, at their places moved by the pair's shift, and its free points moved; a copy
// whose original's point has no counterpart fails with Periodic. The boundary holds:
// - points: the model vertices (an axis-aligned plane face through a vertex pins that
//   coordinate exactly to its plane), every edge's samples in order (pinned likewise by
//   the axis-aligned plane faces along the edge), then each face's free points;
// - chains: per edge its start vertex, its samples and its end vertex;
// - chains: empty for an edge inside a composite;
// - face_tris: per face its mesh's triangles as global ids.
// Sample requests from any face win over every other outcome and come back as one
// Samples error in face order; otherwise the first error in face order is returned and
// the faces before it keep their new meshes. The face meshes of all faces get their
// global ids, triangle lists and look-up table. Throws InternalError when a face has no
// mesh after the step.
std::expected<Boundary, BoundaryError> faces_on(Rounds& rounds, std::span<const std::size_t> faces,
                                                const FaceMesher& mesher,
                                                const CompositeMesher& composite = refuse_composite);

}  // namespace tolvex::tet::surface
