#pragma once
// Meshing one face directly on its facets, without any two-dimensional parametrisation:
// isotropic remeshing by local edits (Botsch & Kobbelt 2004, "A remeshing approach to
// multiresolution modeling"). The face's facets are welded into an editable mesh whose
// outline is first made to pass exactly through the model points the face shares with
// its neighbours; then edges longer than 4/3 of the target size are split, shorter than
// 4/5 collapsed, flipped towards regular valence, and free points relaxed tangentially,
// eight times over; angle-driven flips and the removal of needle and cap triangles
// finish. Every edit is tested against the reference (the carrier surface of a smooth
// face, else the facets), and the outline and sharp creases survive.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tet/surface/face_ctx.hpp"
#include "tet/surface/remesh/mesh.hpp"

namespace tolvex::brep {
class Surface;
}

namespace tolvex::tet::surface::remesh {

// The reasons the set-up can refuse a face, word for word.
inline constexpr std::string_view kNoFacets = "no facets";
inline constexpr std::string_view kSampleOffFacets = "an edge sample off the facets";
inline constexpr std::string_view kOutlineStuck = "an outline point that would not collapse";

// The target edge length at a point near the face.
using SizeFn = std::function<double(const Point&)>;

// Where a facet corner lies along the face's model edges: (edge id, arc length along the
// edge's polyline), or none for a corner on no model edge.
using PlaceFn = std::function<std::optional<std::pair<std::uint32_t, double>>(const Point&)>;

// Why remeshing gave up: one of the reasons above, or the edge samples that would let the
// outline clear (see remesh).
using Failure = LayoutFailure;

struct Input {
  std::span<const Facet> facets{};  // oriented as the face
  std::span<const std::vector<std::uint32_t>> loops{};   // boundary loops as global point ids
  std::span<const std::vector<std::uint32_t>> chains{};  // further chains of global ids to keep
  std::span<const std::vector<Point>> polylines{};       // per chain, its model edge's polyline
  std::span<const std::uint32_t> vertices{};             // global ids of model vertices to keep
  std::span<const Point> inside{};                       // positions to insert inside the face
  std::span<const Point> points{};                       // global points by id
  SizeFn size{};
  const brep::Surface* surface = nullptr;  // the reference surface of a smooth face, or none
  PlaceFn place{};                         // unset: no corner is placed on an edge
};

// The face's mesh: every output point is a Model slot (a global point of the loops, chains
// or vertex list) or a Made slot (the inserted inside points first, in insertion order,
// then the free points in order of first appearance); triangles keep the facets'
// orientation. Fails only in the set-up, with one of the reasons above; when outline
// corners will not merge away because the chord between the model points around them
// would pass on the wrong side of the face's points, with a request for a sample at each
// such corner that `place` finds on a model edge, so that the outline runs through it.
std::expected<FaceOut, Failure> remesh(const Input& in);

// The output numbering of a finished mesh (see remesh).
FaceOut output(const Mesh& mesh, std::vector<Point> made);

}  // namespace tolvex::tet::surface::remesh
